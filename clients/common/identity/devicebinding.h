// The check whether this machine already holds a device binding of a user context: the binding id
// stored with the context and the key of the device certificate for that id. The certificate's keys
// belong to the device-key work; until it lands, a loader installed here answers for them, and
// without one no key exists.
#pragma once

#include <cstdint>

#include "clients/common/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

using QivGuiBase::AnsiStr;

// Where the checks report (event 3000 of the module "KRO HttpIO" in the caller's transaction).
class IBindingReport {
 public:
  virtual ~IBindingReport() = default;
  virtual void Report(const AnsiStr& text) const = 0;
};

// The key of a device certificate, while it is open.
struct DeviceKeyHolder {
  uintptr_t handle = 0;
};

// Opens and frees device-certificate keys.
class IDeviceKeyLoader {
 public:
  virtual ~IDeviceKeyLoader() = default;
  // True with the key's handle in the holder when the certificate of that id has a key here.
  virtual bool Load(DeviceKeyHolder& holder, const AnsiStr& bindingId, const AnsiStr& dataLocation) = 0;
  virtual void Free(uintptr_t handle) = 0;
};
// Null: no device key exists.
CXCOMMON_API void SetDeviceKeyLoader(IDeviceKeyLoader* loader);

// The device key of a binding: an RSA key of the key storage provider, opened by its name (the
// secret id), which signs, gives its public half and can be deleted. The report, when given, gets the
// trace lines; the data location only appears in them.
class CXCOMMON_API HttpAuthenticationCertificate {
 public:
  // Whether the key of the binding exists; the key is freed and the holder cleared in every case.
  static bool Exists(DeviceKeyHolder& holder, const IBindingReport* report, const AnsiStr& bindingId,
                     const AnsiStr& dataLocation);

  HttpAuthenticationCertificate() = default;
  ~HttpAuthenticationCertificate();
  HttpAuthenticationCertificate(const HttpAuthenticationCertificate&) = delete;
  HttpAuthenticationCertificate& operator=(const HttpAuthenticationCertificate&) = delete;

  // S_OK with the key open, S_FALSE when the provider has no key of that name, else the failure.
  HRESULT Load(const IBindingReport* report, const AnsiStr& secretId, const AnsiStr& dataLocation);
  // S_OK also when there is no such key.
  HRESULT Delete(const IBindingReport* report, const AnsiStr& secretId, const AnsiStr& dataLocation);
  // PKCS#1 v1.5 over the SHA-512 digest of data, as BASE64URL. Without a key E_FAIL and an empty
  // signature; 0x10000000 (the NT form of success) after a full success.
  HRESULT Sign(const IBindingReport* report, const AnsiStr& data, AnsiStr& signature);
  // Does nothing: E_FAIL, the key stays open.
  HRESULT Unload(const IBindingReport* report);
  // The PKCS#1 RSAPublicKey of the open key as PEM; empty on any failure.
  AnsiStr GetPublicKeyPem();
  bool IsLoaded() const { return key_ != 0; }
  // Closes the open key (the key stays in the store).
  void Free();

 private:
  uintptr_t key_ = 0;
};

// The key storage provider's results as HRESULTs: 0 S_OK, NTE_NO_MEMORY E_OUTOFMEMORY,
// NTE_INVALID_PARAMETER E_INVALIDARG, every other E_FAIL.
CXCOMMON_API HRESULT HrFromNCrypt(LONG status);
// The loader of the binding check over the key storage provider (never null).
CXCOMMON_API IDeviceKeyLoader* GetKeyStorageDeviceKeyLoader();

}  // namespace CXCommon
