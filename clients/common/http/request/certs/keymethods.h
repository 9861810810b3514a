// OpenSSL keys over Windows-held private keys: the public half comes from Windows, and the key's
// method sends every private operation back to Windows (a CryptoAPI provider or a CNG key). Failures
// are told to the key's owner, the client-certificate object.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <mutex>

#include "clients/common/http/request/export.h"
#include "plat/ncrypt.h"
#include "plat/types.h"
#include "plat/wincrypt.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

// What a key tells its owner.
class CXHTTPREQUEST_API HttpKeyOwner {
 public:
  // The owner's error text becomes text; its code E_FAIL unless it holds a failure already (a
  // positive code there is a Windows error and becomes its HRESULT).
  virtual void ReportKeyFailure(const QivGuiBase::AnsiStr& text) = 0;
  // No text; the code becomes E_OUTOFMEMORY.
  virtual void ReportKeyOutOfMemory() = 0;
  // The key cannot do the raw private operation the handshake asked for.
  virtual void SetLegacyTlsNeeded() = 0;

 protected:
  virtual ~HttpKeyOwner() = default;
};

// The key's way back to its owner. The owner holds the key and the key would hold the owner: a
// reference each way would keep both alive for ever. So both hold this link, and the owner cuts it
// when it goes; a key that outlives its owner (OpenSSL may keep it in a connection) reports nothing.
class CXHTTPREQUEST_API HttpKeyOwnerLink {
 public:
  explicit HttpKeyOwnerLink(HttpKeyOwner* owner) : owner_(owner) {}
  void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  void Cut();
  void ReportFailure(const QivGuiBase::AnsiStr& text);
  void ReportOutOfMemory();
  void SetLegacyTlsNeeded();

 private:
  ~HttpKeyOwnerLink() = default;
  std::mutex lock_;
  HttpKeyOwner* owner_;
  std::atomic<int> references_{1};
};

// Their registration: the three methods and the ex-data indexes of the key methods, once per process.
// The area lends it to the HTTP layer's start, which runs it (session.h).
CXHTTPREQUEST_API HRESULT RegisterKeyMethods();

// An RSA key over a CNG key; on success the OpenSSL key owns the key handle, else it stays the caller's.
CXHTTPREQUEST_API EVP_PKEY* HttpRequest_CNG_GetPKEY(NCRYPT_KEY_HANDLE key, HttpKeyOwnerLink* owner);
// An RSA or DSA key over a CryptoAPI provider from its PUBLICKEYBLOB; the provider passes to the key
// only when it was made.
CXHTTPREQUEST_API EVP_PKEY* HttpRequest_CAPI_GetPKEY(const BYTE* blob, DWORD size, HCRYPTPROV provider, DWORD keySpec,
                                                    HttpKeyOwnerLink* owner);

}  // namespace CXHttp
