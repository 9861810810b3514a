// The device-binding check: see devicebinding.h.
#include "clients/common/identity/devicebinding.h"

#include <atomic>

#include "clients/common/singletons/lazyobjects.h"
#include "clients/kro/base/KroBase.h"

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

bool DeviceTokenAuthMgr::HasExistingBinding(const IBindingReport* report) {
  EnterCriticalSection(&lock_);
  std::vector<std::pair<AnsiStr, AnsiStr>> contexts;
  for (const AnsiStr& href : contexts_) {
    if (href.GetLen() > 0) contexts.emplace_back(href, userId_);
  }
  const AnsiStr location = dataLocation_;
  LeaveCriticalSection(&lock_);
  bool found = false;
  for (size_t i = 0; i < contexts.size() && !found; ++i) {
    KroBase::SyncDirContext context;
    context.LoadFromRegistry(contexts[i].first, contexts[i].second);
    const AnsiStr id = context.LoadDeviceBindingID();
    ReportTo(report, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::HasExistingBinding, %s check %s %s, secretid %s",
                                         i == 0 ? "primary" : "complementary", contexts[i].first.GetStr(),
                                         contexts[0].second.GetStr(), id.GetStr()));
    DeviceKeyHolder holder;
    found = id.GetLen() > 0 && HttpAuthenticationCertificate::Exists(holder, report, id, location);
  }
  ReportTo(report, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::HasExistingBinding -> %d", found ? 1 : 0));
  return found;
}

}  // namespace CXCommon
