// What the certificate area lends the lower areas when the library loads: the client-certificate
// maker of the authentication pool, the key methods' registration of the HTTP layer's start, and the
// certificate work of the request engine's TLS callbacks: the chosen certificate with its key for
// OpenSSL, and the server's chain judged by the platform's chain engine and SSL policy for the
// request's host, with revocation checked over the whole chain.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

#include "clients/common/http/request/certs/clientcert.h"
#include "clients/common/http/request/engine/tlscallbacks.h"
#include "clients/common/http/request/session/session.h"
#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"

namespace CXHttp {

namespace {

// The recorded file and line are those of this helper, so each text has to name the place it comes
// from itself.
void Trace(const AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, text.GetStr()); }
std::string Std(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// The policy codes after which the chain is judged again without revocation checking.
bool IsRevocationOnly(HRESULT code) {
  // These codes say that revocation could not be established, not that a certificate was found
  // revoked. A code such as CERT_E_CN_NO_MATCH gives false.
  return code == CRYPT_E_NO_REVOCATION_CHECK || code == CRYPT_E_REVOCATION_OFFLINE || code == CERT_E_REVOCATION_FAILURE;
}

// The name is decoded to wide text first and narrowed afterwards, since the error texts are built
// as narrow strings.
std::string NameText(const CERT_NAME_BLOB& blob) {
  return CertNarrow(CertificateNameText(X509_ASN_ENCODING, &blob));
}

// The chain described for the error text.
std::string DescribeChain(PCCERT_CONTEXT leaf, PCCERT_CHAIN_CONTEXT chain) {
  // Both arguments must be non-null, because they are read without a test. Each status pair is
  // printed as error bits, then information bits, so 0x00000000 on the left means that no fault
  // was recorded at that level.
  std::string text = "Subject Certificate: " + NameText(leaf->pCertInfo->Subject);
  text += "\nSubject Issuer: " + NameText(leaf->pCertInfo->Issuer);
  text += Std(QivGuiBase::FmtArgs("\nChain validation status: 0x%08X/0x%08X\n",
                                  static_cast<unsigned>(chain->TrustStatus.dwErrorStatus),
                                  static_cast<unsigned>(chain->TrustStatus.dwInfoStatus)));
  for (DWORD i = 0; i < chain->cChain; ++i) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[i];
    text += Std(QivGuiBase::FmtArgs("Chain status: 0x%08X/0x%08X\n", static_cast<unsigned>(simple->TrustStatus.dwErrorStatus),
                                    static_cast<unsigned>(simple->TrustStatus.dwInfoStatus)));
    for (DWORD j = 0; j < simple->cElement; ++j) {
      const CERT_CHAIN_ELEMENT* element = simple->rgpElement[j];
      // The indent equals the element's position. Element 0 is the end certificate and gets no
      // space, its issuer gets one, the next issuer two, so the text reads as a staircase towards
      // the root.
      text += std::string(j, ' ') + NameText(element->pCertContext->pCertInfo->Subject);
      text += Std(QivGuiBase::FmtArgs(" (Certificate status: 0x%08X/0x%08X)\n",
                                      static_cast<unsigned>(element->TrustStatus.dwErrorStatus),
                                      static_cast<unsigned>(element->TrustStatus.dwInfoStatus)));
    }
  }
  return text;
}

// The four usages of a server certificate the chain is asked for.
const char* kServerUsages[] = {"1.3.6.1.5.5.7.3.1", "1.3.6.1.4.1.311.10.3.3", "2.16.840.1.113730.4.1"};

// True means only that a chain was built. An untrusted or expired chain is returned as well, with
// its faults in TrustStatus, so CheckPolicy has to follow. On success the caller owns the chain
// and frees it with CertFreeCertificateChain. The store adds certificates to search for issuers;
// the null time means that validity is judged as of now.
bool BuildChain(PCCERT_CONTEXT leaf, HCERTSTORE store, DWORD flags, PCCERT_CHAIN_CONTEXT* chain) {
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof(parameters);
  // With the OR match a certificate needs just one of the listed usages; an AND match would demand
  // them all at once.
  parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  parameters.RequestedUsage.Usage.cUsageIdentifier = 3;
  parameters.RequestedUsage.Usage.rgpszUsageIdentifier = const_cast<LPSTR*>(kServerUsages);
  // The limit is in milliseconds, so 10 seconds. When the flags hold
  // CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT, it covers all revocation retrievals of the chain
  // together instead of each one.
  parameters.dwUrlRetrievalTimeout = 10000;
  return CertGetCertificateChain(HCCE_CURRENT_USER, leaf, nullptr, store, &parameters, flags, nullptr, chain) != FALSE;
}

// The return value and the error answer different questions. False means that the policy could not
// be evaluated, and the error is left as it was; true means that it was evaluated, and only an
// error of S_OK says that the chain passed. Callers must test both.
bool CheckPolicy(PCCERT_CHAIN_CONTEXT chain, const std::u16string& host, HRESULT* error) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
  extra.cbSize = sizeof(extra);
  extra.dwAuthType = AUTHTYPE_SERVER;
  // Zero waives none of the policy's checks, so a wrong host name or an unknown root is reported
  // in the status.
  extra.fdwChecks = 0;
  // The structure wants a non-const pointer and keeps no copy, so the host string has to live
  // until the policy call returns.
  extra.pwszServerName = const_cast<WCHAR*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &extra;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) return false;
  *error = static_cast<HRESULT>(status.dwError);
  return true;
}

// The chosen object's certificate and key as OpenSSL takes them.
int OfferClientCertificate(HttpAuthentication* object, X509** certificate, EVP_PKEY** key, HRESULT* code) {
  // An object of another kind, or null, gives null here. The certificate then stays empty, and the
  // call ends in the decode failure below.
  auto* held = dynamic_cast<HttpAuthenticationClientCertificate*>(object);
  std::vector<BYTE> der = held != nullptr ? held->GetCertificate() : std::vector<BYTE>();
  // d2i_X509 moves the pointer it is given past the bytes it read, hence a separate cursor. Its
  // length is a long, which has 32 bits on Windows, so larger sizes are turned away before the
  // cast.
  const unsigned char* cursor = der.data();
  X509* decoded = !der.empty() && der.size() <= 2147483647u ? d2i_X509(nullptr, &cursor, static_cast<long>(der.size()))
                                                             : nullptr;
  EVP_PKEY* privateKey = held != nullptr ? held->GetPrivateKey() : nullptr;
  // The answer stays -1 unless both certificate and key are at hand. The two out-parameters are
  // written only together with the answer 1, and from then on both objects belong to the receiver.
  int answer = -1;
  if (decoded == nullptr) {
    Trace("HttpRequestCURL::CURLopenssl_clientcertcb: Request client cert auth: convert PCCERT_CONTEXT to X509* FAILED");
    *code = E_FAIL;
    // The key may have been obtained even though the certificate failed, so it is released here.
    // EVP_PKEY_free accepts null.
    EVP_PKEY_free(privateKey);
  } else if (privateKey == nullptr) {
    Trace("HttpRequestCURL::CURLopenssl_clientcertcb: No EVP_PKEY available");
    X509_free(decoded);
  } else {
    *certificate = decoded;
    *key = privateKey;
    answer = 1;
  }
  // OpenSSL's error queue belongs to the thread and is consulted by SSL_get_error. An entry left
  // by a failed decode could make a later TLS operation on this thread look failed.
  ERR_clear_error();
  return answer;
}

// The leaf of the verification context with a memory store of it and what the server sent; null when
// the leaf cannot be added.
PCCERT_CONTEXT CreateCertContextWithChain(X509_STORE_CTX* context, X509** leaf, HCERTSTORE* store) {
  *leaf = nullptr;
  *store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
  if (*store == nullptr) {
    Trace("HttpRequestCURL:CreateCertContextWithChain: failed creating context store");
    return nullptr;
  }
  // A get0 function lends its result without raising the reference count, so the certificate must
  // not be freed here. The same holds for the list of sent certificates below.
  X509* certificate = X509_STORE_CTX_get0_cert(context);
  *leaf = certificate;
  PCCERT_CONTEXT result = nullptr;
  unsigned char* der = nullptr;
  // With a null output pointer i2d_X509 allocates the buffer itself, which is why it is released
  // with OPENSSL_free after use. A missing certificate is turned into length -1 and skips the add.
  int length = certificate != nullptr ? i2d_X509(certificate, &der) : -1;
  if (length > 0) {
    // The returned context is the caller's to free. The store is handed over in every case where
    // it was opened, also when this add fails and the result is null.
    CertAddEncodedCertificateToStore(*store, X509_ASN_ENCODING, der, static_cast<DWORD>(length), CERT_STORE_ADD_ALWAYS,
                                     &result);
  }
  OPENSSL_free(der);
  if (result != nullptr) {
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
    // sk_X509_num gives -1 for a null list, so the loop does not run when nothing was sent.
    for (int i = 0; i < sk_X509_num(sent); ++i) {
      unsigned char* bytes = nullptr;
      int size = i2d_X509(sk_X509_value(sent, i), &bytes);
      // ADD_ALWAYS keeps duplicates, so a list that repeats the leaf causes no failure. A
      // certificate that cannot be added is only traced, since the chain engine may still find the
      // issuer in the system's own stores.
      if (size <= 0 || !CertAddEncodedCertificateToStore(*store, X509_ASN_ENCODING, bytes, static_cast<DWORD>(size),
                                                         CERT_STORE_ADD_ALWAYS, nullptr)) {
        Trace("HttpRequestCURL:CreateCertContextWithChain: failed parsing intermediate certificate");
      }
      OPENSSL_free(bytes);
    }
  }
  ERR_clear_error();
  return result;
}


// The chain is judged in up to two rounds. The first includes revocation; the second, without it,
// runs only when the first failed and revocation status was unavailable. Failures to build a chain
// or evaluate the policy in the first round end the judgement at once. Error texts are appended to
// the verdict, and the resources of both rounds are released at the end.
void JudgeServerChain(X509_STORE_CTX* context, const std::string& hostName, const std::string& hostKeyText, bool marksHost,
                      HttpServerChainVerdict* verdict) {
  X509* leafX509 = nullptr;
  HCERTSTORE store = nullptr;
  PCCERT_CONTEXT leaf = CreateCertContextWithChain(context, &leafX509, &store);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool accepted = false;
  HRESULT policyError = S_OK;
  // Converted once and kept for the whole function, because both policy checks point into this
  // string.
  const std::u16string host = CertWide(hostName);
  const char* hostKey = hostKeyText.c_str();
  if (leaf != nullptr) {
    const DWORD withRevocation = CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT |
                                 CERT_CHAIN_CACHE_END_CERT;
    if (!BuildChain(leaf, store, withRevocation, &chain)) {
      Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Failed creating certificate chain (with revocation check) 0x%08lX",
                                static_cast<unsigned long>(GetLastError())));
    } else if (!CheckPolicy(chain, host, &policyError)) {
      Trace("HttpRequestCURL::VerifyCert: Failed validating certificate chain (with revociation check)");
    } else if (policyError == S_OK) {
      accepted = true;
      verdict->hostState = 1;
    } else {
      Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Certificate validation policy state (with revocation check) failed, error 0x%08lX",
                                static_cast<unsigned long>(policyError)));
      bool again = IsRevocationOnly(policyError);
      if (!again) {
        Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Certificate validation policy state (with revocation check) failed, chain trust status 0x%08lX/0x%08lX",
                                  static_cast<unsigned long>(chain->TrustStatus.dwErrorStatus),
                                  static_cast<unsigned long>(chain->TrustStatus.dwInfoStatus)));
        // The policy reports a single code, which may hide a revocation problem behind another
        // fault, so the chain's own bits are asked too. With an untrusted root and an unknown
        // revocation status the second round runs, and still fails on the root.
        again = (chain->TrustStatus.dwErrorStatus &
                 (CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION)) != 0;
      }
      if (again) {
        // The second policy check overwrites policyError, but the host's mark depends on why the
        // first round failed.
        const HRESULT first = policyError;
        CertFreeCertificateChain(chain);
        // Cleared so that the release at the end cannot free the first chain again if no second
        // one is built.
        chain = nullptr;
        if (!BuildChain(leaf, store, CERT_CHAIN_CACHE_END_CERT, &chain)) {
          Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Failed creating certificate chain (without revocation check) 0x%08lX",
                                    static_cast<unsigned long>(GetLastError())));
          // The first round's code is dropped, so that the error text below comes from the failed
          // call's last error and not from the earlier policy result.
          policyError = S_OK;
        } else if (!CheckPolicy(chain, host, &policyError)) {
          Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Failed validating certificate chain (without revociation check) 0x%08lX",
                                    static_cast<unsigned long>(GetLastError())));
          policyError = S_OK;
        } else if (policyError != S_OK) {
          Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Certificate validation policy state (without revocation check) failed, error 0x%08lX",
                                    static_cast<unsigned long>(policyError)));
        } else {
          Trace("HttpRequestCURL::VerifyCert: Certificate validation policy state (without revocation check) succeeded");
          accepted = true;
          // This flag governs only the mark. The chain is accepted either way, and without the
          // flag hostState keeps the value it came with.
          if (marksHost) {
            // CRYPT_E_NO_REVOCATION_CHECK gives state 1, as a full pass does. Any other first
            // code, for example CRYPT_E_REVOCATION_OFFLINE, gives state 2.
            if (first == CRYPT_E_NO_REVOCATION_CHECK) {
              Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Mark connection to %s as secure as revocation check failed with CRYPT_E_NO_REVOCATION_CHECK",
                                        hostKey));
              verdict->hostState = 1;
            } else {
              Trace(QivGuiBase::FmtArgs("HttpRequestCURL::VerifyCert: Mark connection to %s as CRL insecure", hostKey));
              verdict->hostState = 2;
            }
          }
        }
      }
    }
  }
  if (!accepted) {
    // A policy code is explained together with the chain it was found on, which after a second
    // round is the one built without revocation. All other failures fall back to the thread's last
    // error.
    if (FAILED(policyError) && policyError != E_FAIL && chain != nullptr && leaf != nullptr) {
      verdict->errorTexts.push_back(Std(QivGuiBase::GetErrorMessage(static_cast<DWORD>(policyError))));
      verdict->errorTexts.push_back(DescribeChain(leaf, chain));
    } else {
      const DWORD last = GetLastError();
      // HRESULT_FROM_WIN32 turns error 5 into 0x80070005, while a value that already is an HRESULT
      // stays unchanged. A last error of zero or E_FAIL adds no text.
      if (last != 0 && HRESULT_FROM_WIN32(last) != E_FAIL) {
        verdict->errorTexts.push_back(Std(QivGuiBase::GetErrorMessage(last)));
        if (leaf != nullptr) verdict->errorTexts.push_back("Certificate: " + Std(CertificateDisplayName(leaf)));
      }
    }
  }
  if (leaf != nullptr) CertFreeCertificateContext(leaf);
  // With flag 0 the store's memory remains until the last context from it is released, so closing
  // it before the chain is freed is allowed.
  if (store != nullptr) CertCloseStore(store, 0);
  if (chain != nullptr) CertFreeCertificateChain(chain);
  verdict->accepted = accepted;
}

// The hooks are lent by address, so the table needs static storage; as a constant it is filled
// before any constructor runs.
constexpr HttpRequestTlsHooks kTlsHooks{&OfferClientCertificate, &JudgeServerChain};

// At load, before anything can make a pool, start the layer or run a request: what is lent is stored in
// constant-initialised slots, so no start-up order of this library's files can lose it.
__attribute__((constructor)) void LendCertificateWork() {
  LendClientCertificateMaker(&CreateHttpClientCertificateAuthentication);
  LendKeyMethodsRegistration(&RegisterKeyMethods);
  LendTlsHooks(&kTlsHooks);
}

}  // namespace

}  // namespace CXHttp
