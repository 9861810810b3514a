// The device-token manager's own state and the table of stored bindings: see devicetokenmgr.h. The
// session and binding exchanges are the desktop client's (wincx).
#include "clients/common/identity/devicetokenmgr.h"

#include <cinttypes>

#include "clients/common/identity/devicebinding.h"
#include "clients/common/identity/machineid.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/sync/synclist.h"
#include "plat/process.h"
#include "plat/sysinfo.h"

namespace CXCommon {
namespace {

void Trace(const IBindingReport* transaction, const AnsiStr& text) {
  if (transaction != nullptr) transaction->Report(text);
}

AnsiStr ReadBindingId(const AnsiStr& domainHref, const AnsiStr& user) {
  KroBase::SyncDirContext context;
  context.LoadFromRegistry(domainHref, user);
  return context.LoadDeviceBindingID();
}

void StoreBindingId(const AnsiStr& domainHref, const AnsiStr& user, const AnsiStr& id) {
  KroBase::SyncDirContext context;
  context.LoadFromRegistry(domainHref, user);
  context.SaveDeviceBindingID(id);
}

bool HasPrefix(const AnsiStr& text, const AnsiStr& prefix) {
  return text.GetLen() >= prefix.GetLen() && memcmp(text.GetStr(), prefix.GetStr(), prefix.GetLen()) == 0;
}

// The section covers whole sessions, whose HTTP exchanges take seconds: other threads spin a little
// before they sleep on it.
void InitLock(CRITICAL_SECTION* lock) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  if (info.dwNumberOfProcessors > 1) {
    InitializeCriticalSectionAndSpinCount(lock, 4000);
  } else {
    InitializeCriticalSection(lock);
  }
}

class Locked {
 public:
  explicit Locked(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
  ~Locked() { LeaveCriticalSection(lock_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CRITICAL_SECTION* lock_;
};

}  // namespace

DeviceTokenAuthMgr::DeviceTokenAuthMgr() {
  InitLock(&lock_);
  macAddress_ = GetMACAddress();
  computerName_ = QivGuiBase::Account::GetComputerNameA();
  deviceText_ = macAddress_ + ";" + computerName_ + ";400";
}

DeviceTokenAuthMgr::~DeviceTokenAuthMgr() {
  FreeKey();
  IDeviceAuthentication* context = context_.exchange(nullptr, std::memory_order_acq_rel);
  if (context != nullptr) context->Release();
  DeleteCriticalSection(&lock_);
}

void DeviceTokenAuthMgr::FreeKey() { key_.Free(); }

void DeviceTokenAuthMgr::SetPrimary(const AnsiStr& domainHref, const AnsiStr& user) {
  contexts_.clear();
  contexts_.push_back(domainHref);
  userId_ = user;
  host_ = GetServerHost(domainHref);
}

void DeviceTokenAuthMgr::SetUserContext(IDeviceAuthentication* context) {
  Locked locked(&lock_);
  if (context != nullptr) context->AddRef();
  IDeviceAuthentication* previous = context_.exchange(context, std::memory_order_acq_rel);
  if (previous != nullptr) previous->Release();
  if (context != nullptr) {
    const KroBase::WsContext& ws = context->GetWsContext();
    SetPrimary(ws.GetDomainHref(), ws.GetUserId());
  }
}

void DeviceTokenAuthMgr::SetDomainUserContext(const AnsiStr& domainHref, const AnsiStr& user) {
  Locked locked(&lock_);
  SetPrimary(domainHref, user);
}

#define QIV_LOCKED_COPY(expression) \
  Locked locked(&lock_);            \
  return expression

AnsiStr DeviceTokenAuthMgr::GetDeviceText() const { return deviceText_; }
AnsiStr DeviceTokenAuthMgr::GetDomainHref() const { QIV_LOCKED_COPY(contexts_.empty() ? AnsiStr() : contexts_[0]); }
AnsiStr DeviceTokenAuthMgr::GetUser() const { QIV_LOCKED_COPY(userId_); }
AnsiStr DeviceTokenAuthMgr::GetHost() const { QIV_LOCKED_COPY(host_); }
std::vector<AnsiStr> DeviceTokenAuthMgr::GetContexts() const { QIV_LOCKED_COPY(contexts_); }
uint32_t DeviceTokenAuthMgr::GetState() const { QIV_LOCKED_COPY(state_); }
bool DeviceTokenAuthMgr::IsKeyLoaded() const { QIV_LOCKED_COPY(key_.IsLoaded()); }
#undef QIV_LOCKED_COPY

void DeviceTokenAuthMgr::SetDataLocation(const AnsiStr& location) {
  Locked locked(&lock_);
  dataLocation_ = location;
}

AnsiStr DeviceTokenAuthMgr::StateName(uint32_t state) {
  static const char* const kNames[] = {"Empty", "Fatal Error", "No Certificate", "Preparing", "Loaded"};
  return AnsiStr(state < 5 ? kNames[state] : "Unknown");
}

void DeviceTokenAuthMgr::TraceResult(const IBindingReport* transaction, const char* name, HRESULT hr,
                                     uint32_t state) const {
  if (transaction == nullptr) return;
  transaction->Report(QivGuiBase::FmtArgs("DeviceTokenAuthMgr::%s hr->0x%08x, state->%s", name,
                                          static_cast<unsigned>(hr), StateName(state).GetStr()));
}

void DeviceTokenAuthMgr::LoadComplementaryContexts(const IBindingReport* transaction, bool force) {
  if (!force && complementaryLoaded_) return;
  complementaryLoaded_ = true;
  KroBase::SyncDirContextList list;
  list.LoadContextList();
  SetComplementaryContextList(transaction, list);
}

void DeviceTokenAuthMgr::SetComplementaryContextList(const IBindingReport* transaction,
                                                     const KroBase::SyncDirContextList& list) {
  Locked locked(&lock_);
  if (contexts_.empty()) return;
  KroBase::SyncDirContext primary;
  primary.LoadFromRegistry(contexts_[0], userId_);
  if (primary.GetDomainHref().GetLen() == 0 || primary.GetUserId().GetLen() == 0) return;
  contexts_.resize(1);
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    const KroBase::SyncDirContext& context = list.Get(i);
    if (!context.IsComplementary(primary)) continue;
    Trace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::SetComplementaryContextList -> %s",
                                           context.MakeRegistryKey__LEGACY__DOESNOTWORKONUNIX(
                                               context.GetDomainHref(), context.GetUserId()).GetStr()));
    contexts_.push_back(context.GetDomainHref());
  }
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
    Trace(report, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::HasExistingBinding, %s check %s %s, secretid %s",
                                      i == 0 ? "primary" : "complementary", contexts[i].first.GetStr(),
                                      contexts[0].second.GetStr(), id.GetStr()));
    DeviceKeyHolder holder;
    found = id.GetLen() > 0 && HttpAuthenticationCertificate::Exists(holder, report, id, location);
  }
  Trace(report, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::HasExistingBinding -> %d", found ? 1 : 0));
  return found;
}

HRESULT DeviceTokenAuthMgr::LoadBinding(const IBindingReport* transaction) {
  Locked locked(&lock_);
  LoadComplementaryContexts(transaction, false);
  HRESULT result = S_FALSE;
  switch (state_) {
    case kStateEmpty:
    case kStateFatalError: {
      state_ = kStateNoCertificate;
      const AnsiStr prefix = KroBase::ScopedIdComdotSP();
      for (const AnsiStr& domainHref : contexts_) {
        const AnsiStr id = ReadBindingId(domainHref, userId_);
        Trace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::LoadBinding: %s %s, secretid %s",
                                               domainHref.GetStr(), userId_.GetStr(), id.GetStr()));
        if (id.GetLen() == 0 || !HasPrefix(id, prefix)) continue;
        result = key_.Load(transaction, id, dataLocation_);
        if (FAILED(result)) {
          state_ = kStateFatalError;
          continue;
        }
        if (key_.IsLoaded()) {
          Trace(transaction, AnsiStr("DeviceTokenAuthMgr::LoadBinding: successfully loaded"));
          state_ = kStateLoaded;
          break;
        }
        Trace(transaction, AnsiStr("DeviceTokenAuthMgr::LoadBinding: no certificate"));
        if (state_ != kStateFatalError) state_ = kStateNoCertificate;
      }
      break;
    }
    case kStateNoCertificate:
    case kStatePreparing:
    case kStateLoaded:
      if (key_.IsLoaded()) {
        Trace(transaction, AnsiStr("DeviceTokenAuthMgr::LoadBinding: already loaded, skip"));
        result = S_OK;
      } else {
        Trace(transaction, AnsiStr("DeviceTokenAuthMgr::LoadBinding: already loaded, no binding"));
      }
      break;
    default:
      break;
  }
  TraceResult(transaction, "LoadBinding", result, state_);
  return result;
}

void DeviceTokenAuthMgr::UnloadBinding(const IBindingReport* transaction) {
  Locked locked(&lock_);
  const HRESULT result = key_.Unload(transaction);
  TraceResult(transaction, "UnloadBinding", result, state_);
}

void DeviceTokenAuthMgr::ClearLoadedBinding(const IBindingReport* transaction) {
  Locked locked(&lock_);
  Trace(transaction, AnsiStr("DeviceTokenAuthMgr::ClearLoadedBinding"));
  FreeKey();
}

HRESULT DeviceTokenAuthMgr::RemoveBinding(const IBindingReport* transaction, bool force) {
  Locked locked(&lock_);
  Trace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::RemoveBinding, force %d", force ? 1 : 0));
  FreeKey();
  HRESULT result = S_OK;
  if (force) LoadComplementaryContexts(transaction, false);
  if (force || state_ != kStateEmpty) {
    state_ = kStateEmpty;
    const AnsiStr prefix = KroBase::ScopedIdComdotSP();
    size_t count = force ? contexts_.size() : 1;
    if (contexts_.empty() || (!force && contexts_[0].GetLen() == 0)) count = 0;
    for (size_t i = 0; i < count; ++i) {
      const AnsiStr domainHref = contexts_[i];
      Trace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::RemoveBinding, %s %s", domainHref.GetStr(),
                                             userId_.GetStr()));
      const AnsiStr id = ReadBindingId(domainHref, userId_);
      if (id.GetLen() == 0) continue;
      if (HasPrefix(id, prefix)) {
        Trace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::RemoveBinding, %s %s, secretid %s",
                                               domainHref.GetStr(), userId_.GetStr(), id.GetStr()));
        const HRESULT deleted = key_.Delete(transaction, id, dataLocation_);
        if (!force) {
          result = deleted;
        } else if (SUCCEEDED(result)) {
          result = deleted;
        }
      }
      Trace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::RemoveBinding, %s %s, clear stored secretid %s",
                                             domainHref.GetStr(), userId_.GetStr(), id.GetStr()));
      StoreBindingId(domainHref, userId_, AnsiStr());
    }
  }
  TraceResult(transaction, "RemoveBinding", result, state_);
  return result;
}

}  // namespace CXCommon
