// The key methods over Windows-held keys. Only OpenSSL's RSA_METHOD and DSA_METHOD let a key's private
// operations leave OpenSSL while the key stays an ordinary EVP_PKEY that libssl signs with; both are
// deprecated in OpenSSL 3, and this unit alone uses them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "clients/common/http/request/certs/keymethods.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "clients/common/http/request/session/session.h"
#include "plat/error.h"
#include "qiv/gui/base/strings/format.h"

namespace CXHttp {

void HttpKeyOwnerLink::Cut() {
  std::lock_guard<std::mutex> hold(lock_);
  owner_ = nullptr;
}

void HttpKeyOwnerLink::ReportFailure(const QivGuiBase::AnsiStr& text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (owner_ != nullptr) owner_->ReportKeyFailure(text);
}

void HttpKeyOwnerLink::ReportOutOfMemory() {
  std::lock_guard<std::mutex> hold(lock_);
  if (owner_ != nullptr) owner_->ReportKeyOutOfMemory();
}

void HttpKeyOwnerLink::SetLegacyTlsNeeded() {
  std::lock_guard<std::mutex> hold(lock_);
  if (owner_ != nullptr) owner_->SetLegacyTlsNeeded();
}

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

struct CapiRecord {
  HCRYPTPROV provider = 0;
  HCRYPTKEY key = 0;  // the certificate choice leaves it empty: a TLS client never decrypts
  DWORD keySpec = 0;
  HttpKeyOwnerLink* owner = nullptr;
};

struct CngRecord {
  NCRYPT_KEY_HANDLE key = 0;
  HttpKeyOwnerLink* owner = nullptr;
};

struct Methods {
  RSA_METHOD* capiRsa = nullptr;
  DSA_METHOD* capiDsa = nullptr;
  RSA_METHOD* cngRsa = nullptr;
  int capiRsaIndex = -1, cngRsaIndex = -1, capiDsaIndex = -1;
  bool ready = false;
};
Methods g_methods;
std::once_flag g_once;

void Report(HttpKeyOwnerLink* owner, const AnsiStr& text) {
  if (owner != nullptr) owner->ReportFailure(text);
}

void FreeCapi(CapiRecord* record) {
  if (record == nullptr) return;
  if (record->key != 0) CryptDestroyKey(record->key);
  if (record->provider != 0) CryptReleaseContext(record->provider, 0);
  if (record->owner != nullptr) record->owner->Release();
  delete record;
}

void FreeCng(CngRecord* record) {
  if (record == nullptr) return;
  if (record->key != 0) NCryptFreeObject(record->key);
  if (record->owner != nullptr) record->owner->Release();
  delete record;
}

CapiRecord* CapiOf(RSA* rsa) { return static_cast<CapiRecord*>(RSA_get_ex_data(rsa, g_methods.capiRsaIndex)); }
CngRecord* CngOf(RSA* rsa) { return static_cast<CngRecord*>(RSA_get_ex_data(rsa, g_methods.cngRsaIndex)); }

// ---- CryptoAPI RSA ----

int CapiRsaPrivateEncrypt(int, const unsigned char*, unsigned char*, RSA* rsa, int) {
  // CryptoAPI has no raw private operation: the next handshake must do without it.
  CapiRecord* record = CapiOf(rsa);
  if (record != nullptr && record->owner != nullptr) record->owner->SetLegacyTlsNeeded();
  return -1;
}

int CapiRsaPrivateDecrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  CapiRecord* record = CapiOf(rsa);
  if (record == nullptr || length < 0) return -1;
  if (padding != RSA_PKCS1_PADDING) {
    Report(record->owner, FmtArgs("RSA Decode: unsupported padding %d (expected RSA_PKCS1_PADDING)", padding));
    return -1;
  }
  std::vector<unsigned char> buffer(from, from + length);
  std::reverse(buffer.begin(), buffer.end());
  DWORD size = static_cast<DWORD>(length);
  if (record->key == 0 || !CryptDecrypt(record->key, 0, TRUE, 0, buffer.data(), &size)) {
    Report(record->owner, AnsiStr());
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return -1;
  }
  std::memcpy(to, buffer.data(), size);
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return static_cast<int>(size);
}

int CapiRsaSign(int type, const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
                unsigned int* signatureLength, const RSA* rsa) {
  CapiRecord* record = CapiOf(const_cast<RSA*>(rsa));
  if (record == nullptr) return -1;
  ALG_ID algorithm;
  switch (type) {
    case NID_md5: algorithm = CALG_MD5; break;
    case NID_sha1: algorithm = CALG_SHA1; break;
    case NID_md5_sha1: algorithm = CALG_SSL3_SHAMD5; break;
    case NID_sha256: algorithm = CALG_SHA_256; break;
    case NID_sha384: algorithm = CALG_SHA_384; break;
    case NID_sha512: algorithm = CALG_SHA_512; break;
    default: return -1;
  }
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(record->provider, algorithm, 0, 0, &hash)) {
    Report(record->owner, AnsiStr());
    return -1;
  }
  int result = -1;
  DWORD size = static_cast<DWORD>(RSA_size(rsa));
  if (CryptSetHashParam(hash, HP_HASHVAL, digest, 0) &&
      CryptSignHashW(hash, record->keySpec, nullptr, 0, signature, &size)) {
    (void)digestLength;
    std::reverse(signature, signature + size);
    *signatureLength = size;
    result = 1;
  } else {
    Report(record->owner, AnsiStr());
  }
  CryptDestroyHash(hash);
  return result;
}

int CapiRsaFinish(RSA* rsa) {
  FreeCapi(CapiOf(rsa));
  RSA_set_ex_data(rsa, g_methods.capiRsaIndex, nullptr);
  return 1;
}

// ---- CryptoAPI DSA ----

DSA_SIG* CapiDsaSign(const unsigned char* digest, int length, DSA* dsa) {
  CapiRecord* record = static_cast<CapiRecord*>(DSA_get_ex_data(dsa, g_methods.capiDsaIndex));
  if (record == nullptr) return nullptr;
  if (length != 20) {
    if (record->owner != nullptr) record->owner->ReportFailure(FmtArgs("DSA DoSign: unsupported dlen %d (expected 20)", length));
    return nullptr;
  }
  HCRYPTHASH hash = 0;
  unsigned char signature[40];
  DSA_SIG* result = nullptr;
  if (!CryptCreateHash(record->provider, CALG_SHA1, 0, 0, &hash)) {
    Report(record->owner, AnsiStr());
    return nullptr;
  }
  DWORD size = sizeof(signature);
  if (CryptSetHashParam(hash, HP_HASHVAL, digest, 0) &&
      CryptSignHashW(hash, record->keySpec, nullptr, 0, signature, &size) && size == 40) {
    std::reverse(signature, signature + 20);
    std::reverse(signature + 20, signature + 40);
    BIGNUM* r = BN_bin2bn(signature, 20, nullptr);
    BIGNUM* s = BN_bin2bn(signature + 20, 20, nullptr);
    if (r == nullptr || s == nullptr) {
      BN_free(r);
      BN_free(s);
      Report(record->owner, AnsiStr("DSA DoSign: BN_bin2bn failed"));
    } else if ((result = DSA_SIG_new()) == nullptr || DSA_SIG_set0(result, r, s) != 1) {
      DSA_SIG_free(result);
      result = nullptr;
      BN_free(r);
      BN_free(s);
      if (record->owner != nullptr) record->owner->ReportOutOfMemory();
    }
  } else {
    Report(record->owner, AnsiStr());
  }
  OPENSSL_cleanse(signature, sizeof(signature));
  CryptDestroyHash(hash);
  return result;
}

int CapiDsaFinish(DSA* dsa) {
  FreeCapi(static_cast<CapiRecord*>(DSA_get_ex_data(dsa, g_methods.capiDsaIndex)));
  DSA_set_ex_data(dsa, g_methods.capiDsaIndex, nullptr);
  return 1;
}

// ---- CNG RSA ----

int CngRsaPrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
  CngRecord* record = CngOf(rsa);
  if (record == nullptr || length < 0) return -1;
  if (padding != RSA_NO_PADDING) {
    Report(record->owner, FmtArgs("RSA PrivEnc: unsupported padding %d", padding));
    return -1;
  }
  DWORD size = 0;
  if (NCryptDecrypt(record->key, from, static_cast<DWORD>(length), nullptr, nullptr, 0, &size, NCRYPT_NO_PADDING_FLAG) != 0) {
    return 0;
  }
  LONG status = NCryptDecrypt(record->key, from, static_cast<DWORD>(length), nullptr, to, size, &size, NCRYPT_NO_PADDING_FLAG);
  if (status != 0) {
    Report(record->owner, FmtArgs("RSA PrivEnc: decrypt error: 0x%x", static_cast<unsigned>(status)));
    return -1;
  }
  return static_cast<int>(size);
}

int CngRsaSign(int type, const unsigned char* digest, unsigned int digestLength, unsigned char* signature,
               unsigned int* signatureLength, const RSA* rsa) {
  CngRecord* record = CngOf(const_cast<RSA*>(rsa));
  if (record == nullptr) return 0;
  BCRYPT_PKCS1_PADDING_INFO padding{};
  switch (type) {
    case NID_sha1: padding.pszAlgId = BCRYPT_SHA1_ALGORITHM; break;
    case NID_md5_sha1: padding.pszAlgId = nullptr; break;
    case NID_sha256: padding.pszAlgId = BCRYPT_SHA256_ALGORITHM; break;
    case NID_sha384: padding.pszAlgId = BCRYPT_SHA384_ALGORITHM; break;
    case NID_sha512: padding.pszAlgId = BCRYPT_SHA512_ALGORITHM; break;
    default:
      Report(record->owner, FmtArgs("RSA Sign: unsupported algorithm %d", type));
      return 0;
  }
  DWORD size = 0;
  if (NCryptSignHash(record->key, &padding, digest, digestLength, nullptr, 0, &size, BCRYPT_PAD_PKCS1) != 0) return 0;
  LONG status = NCryptSignHash(record->key, &padding, digest, digestLength, signature, size, &size, BCRYPT_PAD_PKCS1);
  if (status != 0) {
    Report(record->owner, FmtArgs("RSA Sign: NCryptSignHash failed: 0x%x", static_cast<unsigned>(status)));
    return 0;
  }
  *signatureLength = size;
  return 1;
}

int CngRsaFinish(RSA* rsa) {
  FreeCng(CngOf(rsa));
  RSA_set_ex_data(rsa, g_methods.cngRsaIndex, nullptr);
  return 1;
}

void Build() {
  Methods& m = g_methods;
  m.capiRsaIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  m.cngRsaIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  m.capiDsaIndex = DSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  m.capiRsa = RSA_meth_new("CryptoAPI RSA method", 0);
  m.capiDsa = DSA_meth_new("CryptoAPI DSA method", 0);
  m.cngRsa = RSA_meth_new("Cryptograpy Next Generation (CNG) RSA method", 0);
  bool ok = m.capiRsaIndex >= 0 && m.cngRsaIndex >= 0 && m.capiDsaIndex >= 0 && m.capiRsa != nullptr &&
            m.capiDsa != nullptr && m.cngRsa != nullptr;
  // The public operations stay OpenSSL's own, so that a key can also verify what it signed.
  const RSA_METHOD* plain = RSA_PKCS1_OpenSSL();
  const DSA_METHOD* plainDsa = DSA_OpenSSL();
  ok = ok && RSA_meth_set_pub_enc(m.capiRsa, RSA_meth_get_pub_enc(plain)) == 1 &&
       RSA_meth_set_pub_dec(m.capiRsa, RSA_meth_get_pub_dec(plain)) == 1 &&
       RSA_meth_set_priv_enc(m.capiRsa, CapiRsaPrivateEncrypt) == 1 &&
       RSA_meth_set_priv_dec(m.capiRsa, CapiRsaPrivateDecrypt) == 1 && RSA_meth_set_sign(m.capiRsa, CapiRsaSign) == 1 &&
       RSA_meth_set_finish(m.capiRsa, CapiRsaFinish) == 1;
  ok = ok && RSA_meth_set_pub_enc(m.cngRsa, RSA_meth_get_pub_enc(plain)) == 1 &&
       RSA_meth_set_pub_dec(m.cngRsa, RSA_meth_get_pub_dec(plain)) == 1 &&
       RSA_meth_set_priv_enc(m.cngRsa, CngRsaPrivateEncrypt) == 1 && RSA_meth_set_sign(m.cngRsa, CngRsaSign) == 1 &&
       RSA_meth_set_finish(m.cngRsa, CngRsaFinish) == 1;
  ok = ok && DSA_meth_set_sign(m.capiDsa, CapiDsaSign) == 1 &&
       DSA_meth_set_verify(m.capiDsa, DSA_meth_get_verify(plainDsa)) == 1 &&
       DSA_meth_set_finish(m.capiDsa, CapiDsaFinish) == 1;
  m.ready = ok;
  ERR_clear_error();
}

bool Ready() {
  std::call_once(g_once, Build);
  return g_methods.ready;
}

// The little-endian number of a CryptoAPI blob as a big number.
BIGNUM* Reversed(const BYTE* data, size_t length) {
  std::vector<BYTE> copy(data, data + length);
  std::reverse(copy.begin(), copy.end());
  return BN_bin2bn(copy.data(), static_cast<int>(copy.size()), nullptr);
}

}  // namespace

HRESULT RegisterKeyMethods() { return Ready() ? S_OK : E_OUTOFMEMORY; }

EVP_PKEY* HttpRequest_CNG_GetPKEY(NCRYPT_KEY_HANDLE key, HttpKeyOwnerLink* owner) {
  if (!Ready()) {
    if (owner != nullptr) owner->ReportOutOfMemory();
    return nullptr;
  }
  DWORD size = 0;
  LONG status = NCryptExportKey(key, 0, BCRYPT_PUBLIC_KEY_BLOB, nullptr, nullptr, 0, &size, 0);
  if (status != 0) {
    Report(owner, FmtArgs("HttpRequest_CNG_GetPKEY: NCryptExportKey (get size) failed: 0x%x", static_cast<unsigned>(status)));
    return nullptr;
  }
  BYTE* blob = static_cast<BYTE*>(OPENSSL_zalloc(size));
  if (blob == nullptr) {
    Report(owner, AnsiStr("HttpRequest_CNG_GetPKEY: OPENSSL_zalloc failed"));
    return nullptr;
  }
  EVP_PKEY* result = nullptr;
  status = NCryptExportKey(key, 0, BCRYPT_PUBLIC_KEY_BLOB, nullptr, blob, size, &size, 0);
  if (status != 0) {
    Report(owner, FmtArgs("HttpRequest_CNG_GetPKEY: NCryptExportKey failed: 0x%x", static_cast<unsigned>(status)));
  } else if (size < sizeof(BCRYPT_KEY_BLOB)) {
    Report(owner, AnsiStr("HttpRequest_CNG_GetPKEY: NCryptExportKey failed: 0x0"));
  } else {
    BCRYPT_RSAKEY_BLOB header{};
    std::memcpy(&header, blob, std::min<size_t>(sizeof(header), size));
    if (header.Magic != BCRYPT_RSAPUBLIC_MAGIC) {
      Report(owner, FmtArgs("HttpRequest_CNG_GetPKEY: Unsupported key type - magic: %lx",
                            static_cast<unsigned long>(header.Magic)));
    } else if (size >= sizeof(header) && static_cast<uint64_t>(header.cbPublicExp) + header.cbModulus <= size - sizeof(header)) {
      const BYTE* exponent = blob + sizeof(header);
      BIGNUM* e = BN_bin2bn(exponent, static_cast<int>(header.cbPublicExp), nullptr);
      BIGNUM* n = BN_bin2bn(exponent + header.cbPublicExp, static_cast<int>(header.cbModulus), nullptr);
      RSA* rsa = RSA_new();
      CngRecord* record = new (std::nothrow) CngRecord();
      bool ok = e != nullptr && n != nullptr && rsa != nullptr && record != nullptr &&
                RSA_set_method(rsa, g_methods.cngRsa) == 1 && RSA_set0_key(rsa, n, e, nullptr) == 1;
      if (ok) {
        n = e = nullptr;  // the key owns them
        record->key = key;
        record->owner = owner;
        if (owner != nullptr) owner->AddRef();
        ok = RSA_set_ex_data(rsa, g_methods.cngRsaIndex, record) == 1;
        if (!ok) {
          record->key = 0;  // the handle stays the caller's
          FreeCng(record);
          record = nullptr;
        }
      } else {
        delete record;
        record = nullptr;
      }
      result = ok ? EVP_PKEY_new() : nullptr;
      if (result != nullptr && EVP_PKEY_assign_RSA(result, rsa) != 1) {
        EVP_PKEY_free(result);
        result = nullptr;
      }
      if (result == nullptr) {
        // Freed without its record's handle, which is the caller's again.
        if (CngRecord* attached = rsa != nullptr ? CngOf(rsa) : nullptr) attached->key = 0;
        RSA_free(rsa);
        if (owner != nullptr) owner->ReportOutOfMemory();
      }
      BN_free(n);
      BN_free(e);
    } else {
      Report(owner, FmtArgs("HttpRequest_CNG_GetPKEY: Unsupported key type - magic: %lx",
                            static_cast<unsigned long>(header.Magic)));
    }
  }
  OPENSSL_free(blob);
  ERR_clear_error();
  return result;
}

EVP_PKEY* HttpRequest_CAPI_GetPKEY(const BYTE* blob, DWORD size, HCRYPTPROV provider, DWORD keySpec,
                                   HttpKeyOwnerLink* owner) {
  if (!Ready()) {
    if (owner != nullptr) owner->ReportOutOfMemory();
    return nullptr;
  }
  BLOBHEADER header{};
  if (blob == nullptr || size < sizeof(header) + 8) {
    Report(owner, FmtArgs("Certificate uses unsupported blob header type %llu (expected PUBLICKEYBLOB)", 0ull));
    return nullptr;
  }
  std::memcpy(&header, blob, sizeof(header));
  if (header.bType != PUBLICKEYBLOB) {
    Report(owner, FmtArgs("Certificate uses unsupported blob header type %llu (expected PUBLICKEYBLOB)",
                          static_cast<unsigned long long>(header.bType)));
    return nullptr;
  }
  const BYTE* body = blob + sizeof(header);
  const size_t left = size - sizeof(header);
  DWORD magic = 0, bits = 0;
  std::memcpy(&magic, body, 4);
  std::memcpy(&bits, body + 4, 4);
  const size_t width = (static_cast<size_t>(bits) + 7) / 8;
  EVP_PKEY* result = nullptr;
  CapiRecord* record = new (std::nothrow) CapiRecord();
  if (record == nullptr) {
    if (owner != nullptr) owner->ReportOutOfMemory();
    return nullptr;
  }
  record->keySpec = keySpec;
  record->owner = owner;
  if (header.aiKeyAlg == CALG_RSA_SIGN || header.aiKeyAlg == CALG_RSA_KEYX) {
    if (magic != 0x31415352u) {
      Report(owner, FmtArgs("Certificate has unexpected magic 0x%llx (expected 0x31415352)", static_cast<unsigned long long>(magic)));
      delete record;
      return nullptr;
    }
    DWORD exponentWord = 0;
    if (left >= 12) std::memcpy(&exponentWord, body + 8, 4);
    BIGNUM* e = BN_new();
    if (e == nullptr || BN_set_word(e, exponentWord) != 1) {
      BN_free(e);
      Report(owner, AnsiStr("RSA: BN_set_word failed"));
      delete record;
      return nullptr;
    }
    BIGNUM* n = left >= 12 + width ? Reversed(body + 12, width) : nullptr;
    if (n == nullptr) {
      BN_free(e);
      Report(owner, AnsiStr("RSA: BN_bin2bn failed"));
      delete record;
      return nullptr;
    }
    RSA* rsa = RSA_new();
    bool ok = rsa != nullptr && RSA_set_method(rsa, g_methods.capiRsa) == 1 && RSA_set0_key(rsa, n, e, nullptr) == 1;
    if (ok) {
      n = e = nullptr;
      ok = RSA_set_ex_data(rsa, g_methods.capiRsaIndex, record) == 1;
    }
    if (ok) {
      record->provider = provider;
      if (owner != nullptr) owner->AddRef();
      result = EVP_PKEY_new();
      if (result != nullptr && EVP_PKEY_assign_RSA(result, rsa) != 1) {
        EVP_PKEY_free(result);
        result = nullptr;
      }
      if (result == nullptr) {
        record->provider = 0;  // the provider stays the caller's when no key was made
        RSA_free(rsa);          // frees the record through the finish operation
        record = nullptr;
      }
    } else {
      RSA_free(rsa);
    }
    BN_free(n);
    BN_free(e);
  } else if (header.aiKeyAlg == CALG_DSS_SIGN) {
    if (magic != 0x31535344u) {
      Report(owner, FmtArgs("Certificate has unexpected magic 0x%llx (expected 0x31535344)", static_cast<unsigned long long>(magic)));
      delete record;
      return nullptr;
    }
    const BYTE* at = body + 8;
    const size_t needed = 8 + width + 20 + width + width;
    BIGNUM *p = nullptr, *q = nullptr, *g = nullptr, *y = nullptr;
    if (left >= needed) {
      p = Reversed(at, width);
      q = Reversed(at + width, 20);
      g = Reversed(at + width + 20, width);
      y = Reversed(at + width + 20 + width, width);
    }
    if (p == nullptr || q == nullptr || g == nullptr || y == nullptr) {
      BN_free(p);
      BN_free(q);
      BN_free(g);
      BN_free(y);
      Report(owner, AnsiStr("DSA: BN_bin2bn failed"));
      delete record;
      return nullptr;
    }
    DSA* dsa = DSA_new();
    bool ok = dsa != nullptr && DSA_set_method(dsa, g_methods.capiDsa) == 1 && DSA_set0_pqg(dsa, p, q, g) == 1;
    if (ok) {
      p = q = g = nullptr;
      ok = DSA_set0_key(dsa, y, nullptr) == 1;
      if (ok) y = nullptr;
    }
    ok = ok && DSA_set_ex_data(dsa, g_methods.capiDsaIndex, record) == 1;
    if (ok) {
      record->provider = provider;
      if (owner != nullptr) owner->AddRef();
      result = EVP_PKEY_new();
      if (result != nullptr && EVP_PKEY_assign_DSA(result, dsa) != 1) {
        EVP_PKEY_free(result);
        result = nullptr;
      }
      if (result == nullptr) {
        record->provider = 0;
        DSA_free(dsa);
        record = nullptr;
      }
    } else {
      DSA_free(dsa);
    }
    BN_free(p);
    BN_free(q);
    BN_free(g);
    BN_free(y);
  } else {
    Report(owner, FmtArgs("Certificate uses unsupported key algorithm %llu (expected CALG_RSA_SIGN, CALG_RSA_KEYX, "
                          "CALG_DSS_SIGN)",
                          static_cast<unsigned long long>(header.aiKeyAlg)));
    delete record;
    return nullptr;
  }
  if (result == nullptr) {
    if (record != nullptr && record->provider == 0) delete record;
    if (owner != nullptr) owner->ReportOutOfMemory();
  }
  ERR_clear_error();
  return result;
}

}  // namespace CXHttp
