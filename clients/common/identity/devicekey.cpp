// The device key over the key storage provider: see devicebinding.h.
// The public key goes out as PKCS#1 RSAPublicKey, which only the RSA interface writes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "clients/common/identity/devicebinding.h"
#include "plat/ncrypt.h"

namespace CXCommon {
namespace {

constexpr LONG kNoMemory = static_cast<LONG>(0x8009000EL);
constexpr LONG kInvalidParameter = static_cast<LONG>(0x80090027L);
constexpr LONG kBadKeyset = static_cast<LONG>(0x80090016L);
// The NT status in HRESULT form.
constexpr ULONG kFacilityNtBit = 0x10000000u;

void ReportTo(const IBindingReport* report, const AnsiStr& text) {
  if (report != nullptr) report->Report(text);
}

AnsiStr Where(const AnsiStr& dataLocation) {
  return dataLocation.GetLen() > 0 ? AnsiStr(", datalocation ") + dataLocation : AnsiStr("");
}

// Opens the key of that name: 0 with the handle, else the provider's status.
LONG OpenKey(const AnsiStr& secretId, NCRYPT_KEY_HANDLE& key) {
  key = 0;
  NCRYPT_PROV_HANDLE provider = 0;
  LONG status = NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0);
  if (status != 0) return status;
  const QivGuiBase::WideStr name(secretId);
  status = NCryptOpenKey(provider, &key, name.GetStr(), 0, NCRYPT_SILENT_FLAG);
  if (status != 0) key = 0;
  NCryptFreeObject(provider);
  return status;
}

class KeyStorageLoader final : public IDeviceKeyLoader {
 public:
  bool Load(DeviceKeyHolder& holder, const AnsiStr& bindingId, const AnsiStr&) override {
    NCRYPT_KEY_HANDLE key = 0;
    if (OpenKey(bindingId, key) != 0) return false;
    holder.handle = key;
    return true;
  }
  void Free(uintptr_t handle) override { NCryptFreeObject(handle); }
};

}  // namespace

HRESULT HrFromNCrypt(LONG status) {
  if (status == 0) return S_OK;
  if (status == kNoMemory) return E_OUTOFMEMORY;
  if (status == kInvalidParameter) return E_INVALIDARG;
  return E_FAIL;
}

IDeviceKeyLoader* GetKeyStorageDeviceKeyLoader() {
  static KeyStorageLoader loader;
  return &loader;
}

HttpAuthenticationCertificate::~HttpAuthenticationCertificate() { Free(); }

void HttpAuthenticationCertificate::Free() {
  if (key_ != 0) NCryptFreeObject(key_);
  key_ = 0;
}

HRESULT HttpAuthenticationCertificate::Load(const IBindingReport* report, const AnsiStr& secretId,
                                            const AnsiStr& dataLocation) {
  ReportTo(report, QivGuiBase::FmtArgs("HttpAuthenticationCertificate::Load, secretid %s%s", secretId.GetStr(),
                                       Where(dataLocation).GetStr()));
  Free();
  NCRYPT_KEY_HANDLE key = 0;
  const LONG status = OpenKey(secretId, key);
  HRESULT hr = S_OK;
  if (status == 0) {
    key_ = key;
  } else {
    hr = status == kBadKeyset ? S_FALSE : HrFromNCrypt(status);
  }
  ReportTo(report, QivGuiBase::FmtArgs("HttpAuthenticationCertificate::Load hr->0x%08x", static_cast<unsigned>(hr)));
  return hr;
}

HRESULT HttpAuthenticationCertificate::Delete(const IBindingReport* report, const AnsiStr& secretId,
                                              const AnsiStr& dataLocation) {
  ReportTo(report, QivGuiBase::FmtArgs("HttpAuthenticationCertificate::Delete, secretid %s%s", secretId.GetStr(),
                                       Where(dataLocation).GetStr()));
  if (key_ == 0) Load(nullptr, secretId, dataLocation);
  HRESULT hr = S_OK;
  if (key_ != 0) {
    const LONG status = NCryptDeleteKey(key_, NCRYPT_SILENT_FLAG);
    // On success the provider has freed the handle itself.
    if (status != 0) NCryptFreeObject(key_);
    key_ = 0;
    hr = HrFromNCrypt(status);
  }
  ReportTo(report, QivGuiBase::FmtArgs("HttpAuthenticationCertificate::Delete hr->0x%08x", static_cast<unsigned>(hr)));
  return hr;
}

HRESULT HttpAuthenticationCertificate::Sign(const IBindingReport* report, const AnsiStr& data, AnsiStr& signature) {
  ReportTo(report, QivGuiBase::FmtArgs("HttpAuthenticationCertificate::Sign: data length %u", data.GetLen()));
  signature = AnsiStr("");
  HRESULT hr = E_FAIL;
  if (key_ != 0) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<BYTE> object, digest;
    ULONG objectLength = 0, digestLength = 0, got = 0;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA512_ALGORITHM, nullptr, 0);
    if (status == 0)
      status = BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<BYTE*>(&objectLength),
                                 sizeof(objectLength), &got, 0);
    if (status == 0)
      status = BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<BYTE*>(&digestLength),
                                 sizeof(digestLength), &got, 0);
    if (status == 0) {
      object.resize(objectLength);
      digest.resize(digestLength);
      status = BCryptCreateHash(algorithm, &hash, object.data(), objectLength, nullptr, 0, 0);
    }
    if (status == 0) status = BCryptHashData(hash, reinterpret_cast<const BYTE*>(data.GetStr()), data.GetLen(), 0);
    if (status == 0) status = BCryptFinishHash(hash, digest.data(), digestLength, 0);
    LONG signStatus = 0;
    if (status == 0) {
      BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA512_ALGORITHM};
      DWORD size = 0;
      signStatus = NCryptSignHash(key_, &padding, digest.data(), digestLength, nullptr, 0, &size, BCRYPT_PAD_PKCS1);
      if (signStatus == 0) {
        std::vector<BYTE> bytes(size);
        signStatus = NCryptSignHash(key_, &padding, digest.data(), digestLength, bytes.data(), size, &size, BCRYPT_PAD_PKCS1);
        if (signStatus == 0) signature = QivGuiBase::Binary2B64UrlStr(bytes.data(), size);
      }
    }
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    hr = signStatus != 0 ? HrFromNCrypt(signStatus) : static_cast<HRESULT>(static_cast<ULONG>(status) | kFacilityNtBit);
  }
  ReportTo(report, QivGuiBase::FmtArgs("HttpAuthenticationCertificate::Sign hr->0x%08x, signature length %u",
                                       static_cast<unsigned>(hr), signature.GetLen()));
  return hr;
}

HRESULT HttpAuthenticationCertificate::Unload(const IBindingReport* report) {
  ReportTo(report, AnsiStr("HttpAuthenticationCertificate::Unload: no-op"));
  return E_FAIL;
}

AnsiStr HttpAuthenticationCertificate::GetPublicKeyPem() {
  if (key_ == 0) return AnsiStr("");
  DWORD size = 0;
  if (NCryptExportKey(key_, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0) != 0 || size < sizeof(BCRYPT_RSAKEY_BLOB))
    return AnsiStr("");
  std::vector<BYTE> blob(size);
  if (NCryptExportKey(key_, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size, &size, 0) != 0) return AnsiStr("");
  BCRYPT_RSAKEY_BLOB header;
  memcpy(&header, blob.data(), sizeof(header));
  // The numbers must lie inside the blob the provider gave.
  if (static_cast<uint64_t>(header.cbPublicExp) + header.cbModulus > size - sizeof(header)) return AnsiStr("");
  const BYTE* exponent = blob.data() + sizeof(header);
  const BYTE* modulus = exponent + header.cbPublicExp;
  AnsiStr pem("");
  BIGNUM* e = BN_bin2bn(exponent, static_cast<int>(header.cbPublicExp), nullptr);
  BIGNUM* n = BN_bin2bn(modulus, static_cast<int>(header.cbModulus), nullptr);
  RSA* rsa = RSA_new();
  if (e != nullptr && n != nullptr && rsa != nullptr && RSA_set0_key(rsa, n, e, nullptr) == 1) {
    n = nullptr;
    e = nullptr;
    BIO* out = BIO_new(BIO_s_mem());
    if (out != nullptr && PEM_write_bio_RSAPublicKey(out, rsa) == 1) {
      const size_t pending = BIO_ctrl_pending(out);
      std::vector<char> text(pending + 1, '\0');
      if (BIO_read(out, text.data(), static_cast<int>(pending)) == static_cast<int>(pending))
        pem = AnsiStr(text.data(), static_cast<unsigned>(pending));
    }
    BIO_free(out);
  }
  RSA_free(rsa);
  BN_free(n);
  BN_free(e);
  return pem;
}

}  // namespace CXCommon
