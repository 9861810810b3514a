// The device-binding check: see devicebinding.h.
#include "clients/common/identity/devicebinding.h"

#include <atomic>

namespace CXCommon {
namespace {
std::atomic<IDeviceKeyLoader*> g_loader{nullptr};

void ReportTo(const IBindingReport* report, const AnsiStr& text) {
  if (report != nullptr) report->Report(text);
}
}  // namespace

void SetDeviceKeyLoader(IDeviceKeyLoader* loader) { g_loader.store(loader, std::memory_order_release); }

bool HttpAuthenticationCertificate::Exists(DeviceKeyHolder& holder, const IBindingReport* report,
                                           const AnsiStr& bindingId, const AnsiStr& dataLocation) {
  ReportTo(report, QivGuiBase::FmtArgs("HttpAuthenticationCertificate::Exists, secretid %s%s", bindingId.GetStr(),
                                       dataLocation.GetLen() > 0 ? (", datalocation " + dataLocation).GetStr() : ""));
  IDeviceKeyLoader* loader = g_loader.load(std::memory_order_acquire);
  const bool loaded = loader != nullptr && loader->Load(holder, bindingId, dataLocation);
  const bool exists = loaded && holder.handle != 0;
  // The check leaves no key open.
  if (loader != nullptr && holder.handle != 0) loader->Free(holder.handle);
  holder.handle = 0;
  ReportTo(report, QivGuiBase::FmtArgs("HttpAuthenticationCertificate::Exists %d", exists ? 1 : 0));
  return exists;
}

}  // namespace CXCommon
