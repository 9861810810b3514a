// WinVerifyTrust over Windows Installer packages and the installer's signature query (msi.dll).
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "com/compoundfile.h"
#include "files/authenticode.h"
#include "kernel/pathmap.h"
#include "plat/error.h"
#include "plat/msi.h"
#include "plat/wintrust.h"

using QivPlatInternal::AuthenticodeSignature;
using QivPlatInternal::CompoundNode;

namespace {

// What a verification keeps between WTD_STATEACTION_VERIFY and WTD_STATEACTION_CLOSE.
struct TrustState {
  // Owned by the state and released by WTD_STATEACTION_CLOSE. It stays null when the verification
  // ends before the signer's certificate has been turned into a context.
  PCCERT_CONTEXT signer = nullptr;
};

// Fills root with the parsed element tree of the file. ERROR_INVALID_DATA from the read is treated
// like a failed parse, as both speak of the content. Other read errors keep their own code, so a
// missing file gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
HRESULT LoadPackage(LPCWSTR path, std::shared_ptr<CompoundNode>& root) {
  std::vector<unsigned char> bytes;
  if (!QivPlat::ReadWholeFile(path, QivPlatInternal::kMaxCompoundFileSize, bytes)) {
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_DATA ? TRUST_E_SUBJECT_FORM_UNKNOWN : HRESULT_FROM_WIN32(error);
  }
  uint16_t version = 0;
  if (FAILED(QivPlatInternal::ParseCompoundFile(bytes.data(), bytes.size(), root, version))) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  return S_OK;
}

// The signature of the package; with withDigest the package's digest must be the signed one.
HRESULT CheckPackageSignature(const CompoundNode& root, AuthenticodeSignature& signature, bool withDigest) {
  std::shared_ptr<CompoundNode> stream = QivPlatInternal::FindElement(root, QivPlatInternal::kSignatureStream);
  // A missing stream, a storage under the stream's name and a blob that does not parse all count
  // as unsigned, not as a bad digest.
  if (stream == nullptr || stream->storage || !signature.Parse(stream->data.data(), stream->data.size())) {
    return TRUST_E_NOSIGNATURE;
  }
  // Checked before withDigest is looked at, so a caller that skips the package's digest still
  // learns that the signer signed this blob.
  if (!signature.SignerSignatureHolds()) return TRUST_E_BAD_DIGEST;
  if (!withDigest) return S_OK;
  // The extended form covers the elements' metadata too: its stream holds their digest, which the
  // package's digest begins with.
  std::shared_ptr<CompoundNode> extended = QivPlatInternal::FindElement(root, QivPlatInternal::kSignatureExStream);
  if (extended != nullptr) {
    std::vector<unsigned char> metadata;
    // PackageDigest below is handed the stored bytes, so this comparison is what ties them to the
    // elements as they are now.
    if (extended->storage || !QivPlatInternal::PackageMetadataDigest(root, signature.digestAlgorithm(), metadata) ||
        metadata != extended->data) {
      return TRUST_E_BAD_DIGEST;
    }
  }
  std::vector<unsigned char> digest;
  if (!QivPlatInternal::PackageDigest(root, signature.digestAlgorithm(), digest, extended != nullptr ? &extended->data : nullptr) ||
      digest != signature.digest()) {
    return TRUST_E_BAD_DIGEST;
  }
  return S_OK;
}

// Goes through DER because OpenSSL and the certificate API share no object. With der null,
// i2d_X509 allocates the buffer, so it is released here by OPENSSL_free on both outcomes. The
// caller owns the returned context; null means the encoding or the context failed.
PCCERT_CONTEXT ContextOf(X509* certificate) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(certificate, &der);
  PCCERT_CONTEXT context = size > 0 ? CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(size)) : nullptr;
  OPENSSL_free(der);
  return context;
}

// The chain of the signer for code signing, the blob's other certificates as intermediates.
HRESULT CheckSignerChain(const AuthenticodeSignature& signature, PCCERT_CONTEXT signer, bool revocation) {
  // The store only offers candidates for building the chain. A root put in here does not become
  // trusted by that.
  HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (extra == nullptr) return E_OUTOFMEMORY;
  STACK_OF(X509)* certificates = signature.certificates();
  for (int i = 0; i < sk_X509_num(certificates); ++i) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(sk_X509_value(certificates, i), &der);
    // A certificate that cannot be encoded is left out, and the chain has to be built without it.
    if (size > 0) {
      CertAddEncodedCertificateToStore(extra, X509_ASN_ENCODING, der, static_cast<DWORD>(size), CERT_STORE_ADD_ALWAYS, nullptr);
    }
    OPENSSL_free(der);
  }
  // A failed encoding may leave entries in OpenSSL's error queue for this thread, where a later
  // caller could take them for its own.
  ERR_clear_error();
  char codeSigning[] = "1.3.6.1.5.5.7.3.3";
  LPSTR usages[] = {codeSigning};
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof(parameters);
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The root is left out of the revocation check; without the flag no certificate of the chain is
  // checked for it.
  const DWORD flags = revocation ? CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT : 0;
  HRESULT result = S_OK;
  if (!CertGetCertificateChain(nullptr, signer, nullptr, extra, &parameters, flags, nullptr, &chain)) {
    result = HRESULT_FROM_WIN32(GetLastError());
  } else {
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof(policy);
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    // The return value only tells whether the policy could be evaluated. The verdict on the chain
    // is in status.dwError, where 0 becomes S_OK.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, chain, &policy, &status)) {
      result = TRUST_E_FAIL;
    } else {
      result = static_cast<HRESULT>(status.dwError);
      // The chain's CRYPT_E codes are turned into the CERT_E codes that callers of WinVerifyTrust
      // compare with. An unreachable list and a missing check both end as
      // CERT_E_REVOCATION_FAILURE.
      if (result == CRYPT_E_REVOKED) result = CERT_E_REVOKED;
      if (result == CRYPT_E_REVOCATION_OFFLINE || result == CRYPT_E_NO_REVOCATION_CHECK) result = CERT_E_REVOCATION_FAILURE;
    }
    CertFreeCertificateChain(chain);
  }
  CertCloseStore(extra, 0);
  return result;
}

// The first failing step decides the result: reading, then signature and digest, then the chain.
// An altered package from an untrusted signer is therefore TRUST_E_BAD_DIGEST.
HRESULT VerifyPackage(LPCWSTR path, bool revocation, TrustState* state) {
  std::shared_ptr<CompoundNode> root;
  HRESULT result = LoadPackage(path, root);
  if (FAILED(result)) return result;
  AuthenticodeSignature signature;
  result = CheckPackageSignature(*root, signature, true);
  if (FAILED(result)) return result;
  PCCERT_CONTEXT signer = ContextOf(signature.signer());
  if (signer == nullptr) return TRUST_E_NOSIGNATURE;
  result = CheckSignerChain(signature, signer, revocation);
  // The signer is handed over even when the chain was refused, and CLOSE frees it then. Without a
  // state nobody else would free it.
  if (state != nullptr) {
    state->signer = signer;
  } else {
    CertFreeCertificateContext(signer);
  }
  return result;
}

}  // namespace

extern "C" {

LONG WINAPI WinVerifyTrust(HWND window, GUID* action, void* data) {
  (void)window;  // no user interface is shown
  // The action is judged before data is touched, so an unknown action gets its own error whatever
  // data holds.
  if (action == nullptr || std::memcmp(action, &WINTRUST_ACTION_GENERIC_VERIFY_V2, sizeof(GUID)) != 0) {
    return TRUST_E_ACTION_UNKNOWN;
  }
  auto* trust = static_cast<WINTRUST_DATA*>(data);
  // Accepts shorter forms of the structure that end before pwszURLReference. No field from there
  // on may be read in this function.
  if (trust == nullptr || trust->cbStruct < offsetof(WINTRUST_DATA, pwszURLReference)) return E_INVALIDARG;
  // Handled before the file is checked, as closing needs nothing but the state. The handle is
  // cleared afterwards, so a second CLOSE finds nothing to free.
  if (trust->dwStateAction == WTD_STATEACTION_CLOSE) {
    auto* state = static_cast<TrustState*>(trust->hWVTStateData);
    if (state != nullptr) {
      CertFreeCertificateContext(state->signer);
      delete state;
    }
    trust->hWVTStateData = nullptr;
    return 0;
  }
  if (trust->dwStateAction != WTD_STATEACTION_VERIFY && trust->dwStateAction != WTD_STATEACTION_IGNORE) return E_INVALIDARG;
  if (trust->dwUnionChoice != WTD_CHOICE_FILE || trust->pFile == nullptr || trust->pFile->pcwszFilePath == nullptr) {
    return TRUST_E_SUBJECT_FORM_UNKNOWN;
  }
  TrustState* state = nullptr;
  // The state is stored before the verdict is known, so a VERIFY must be followed by a CLOSE even
  // when it fails. WTD_STATEACTION_IGNORE keeps nothing and needs none.
  if (trust->dwStateAction == WTD_STATEACTION_VERIFY) {
    state = new (std::nothrow) TrustState{};
    if (state == nullptr) return E_OUTOFMEMORY;
    trust->hWVTStateData = state;
  }
  return VerifyPackage(trust->pFile->pcwszFilePath, trust->fdwRevocationChecks == WTD_REVOKE_WHOLECHAIN, state);
}

HRESULT WINAPI MsiGetFileSignatureInformationW(LPCWSTR path, DWORD flags, PCCERT_CONTEXT* certificate, BYTE* hash,
                                               DWORD* hashSize) {
  // Cleared before the arguments are checked, so the caller finds null after every failure,
  // E_INVALIDARG included.
  if (certificate != nullptr) *certificate = nullptr;
  if (path == nullptr || certificate == nullptr || (flags & ~MSI_INVALID_HASH_IS_FATAL) != 0 ||
      (hash != nullptr && hashSize == nullptr)) {
    return E_INVALIDARG;
  }
  std::shared_ptr<CompoundNode> root;
  HRESULT result = LoadPackage(path, root);
  if (FAILED(result)) return result;
  AuthenticodeSignature signature;
  // Without the flag the signature must hold but the package may differ from it. The signer's
  // chain is not checked here in either case.
  result = CheckPackageSignature(*root, signature, (flags & MSI_INVALID_HASH_IS_FATAL) != 0);
  if (FAILED(result)) return result;
  if (hashSize != nullptr) {
    const DWORD needed = static_cast<DWORD>(signature.digest().size());
    // The caller's room is read before hashSize is overwritten with the needed size. With room 4
    // and a 32-byte digest the caller gets 32 and ERROR_MORE_DATA, and no certificate. A null hash
    // just asks for the size.
    const DWORD room = *hashSize;
    *hashSize = needed;
    if (hash != nullptr) {
      if (room < needed) return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
      std::memcpy(hash, signature.digest().data(), needed);
    }
  }
  *certificate = ContextOf(signature.signer());
  return *certificate != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // extern "C"
