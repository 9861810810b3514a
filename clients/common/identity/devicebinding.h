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

class CXCOMMON_API HttpAuthenticationCertificate {
 public:
  // Whether the key of the binding exists; the key is freed and the holder cleared in every case.
  static bool Exists(DeviceKeyHolder& holder, const IBindingReport* report, const AnsiStr& bindingId,
                     const AnsiStr& dataLocation);
};

}  // namespace CXCommon
