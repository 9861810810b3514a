// The user context's start-up: see QrnUserContext::Startup and startup.h.
#include "clients/online/wincx/context/startup.h"

#include <atomic>

#include "clients/common/http/request/provider/provider.h"
#include "clients/common/identity/devicebinding.h"
#include "clients/common/identity/machineid.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/context/symaworker.h"
#include "clients/online/wincx/context/usercontext.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;

class WaitingPeers : public IStartupPeers {
 public:
  void AssignHttpContext(const AnsiStr& user, const KroBase::SyncDirContext& context) override {
    CXHttp::HttpRequestCallbackProviderSystray* provider =
        CXHttp::HttpRequestCallbackProviderSystray::LinkCallbackProvider(CXCommon::GetGlobalHttpRequestSystraySession());
    if (provider == nullptr) return;
    provider->AssignIdentity(user);
    provider->AssignContext(context.GetUserLogName());
    provider->Release();
  }
  bool CreateWorker(WorkerKind kind, QrnUserContext& cx, const AnsiStr& macAddress) override {
    // The context keeps the reference each worker starts with.
    const QivGuiBase::UriReference url(cx.GetUrl());
    switch (kind) {
      case WorkerKind::Syma: cx.SetSymaWorker(new UserContextSymaWorker(url, cx.GetUser(), &cx)); return true;
      case WorkerKind::Track: cx.SetTrackWorker(new UserContextTrackWorker(url, cx.GetUser(), &cx)); return true;
      case WorkerKind::Move:
        cx.SetMoveWorker(new UserContextMoveWorker(url, cx.GetUser(), macAddress, &cx));
        return true;
    }
    return false;
  }
  void SyncDeviceCheck(QrnUserContext& cx, Monitoring::MonTransaction& transaction, int kind, bool flag) override {
    cx.SyncDeviceCheck(transaction, kind, flag ? 1 : 0);
  }
  void StartMonitoring(QrnUserContext& cx) override { cx.StartMonitoring(); }
};

WaitingPeers g_waiting;
std::atomic<IStartupPeers*> g_peers{nullptr};

struct Modules {
  uint32_t sync = APMRegisterModule("KRO CX (Sync)");
  uint32_t http = APMRegisterModule("KRO HttpIO");
};
const Modules& TheModules() {
  static const Modules modules;
  return modules;
}

// Reported into the transaction, and as a trace line of it.
void Report(const Monitoring::MonTransaction& transaction, uint32_t module, uint64_t event, const AnsiStr& text) {
  transaction.Fire(module, event, 0, 8, text);
}

class TransactionReport : public CXCommon::IBindingReport {
 public:
  explicit TransactionReport(const Monitoring::MonTransaction& transaction) : transaction_(transaction) {}
  void Report(const AnsiStr& text) const override { CX::Report(transaction_, TheModules().http, 3000, text); }

 private:
  const Monitoring::MonTransaction& transaction_;
};

}  // namespace

void SetStartupPeers(IStartupPeers* peers) { g_peers.store(peers, std::memory_order_release); }

IStartupPeers& GetStartupPeers() {
  IStartupPeers* peers = g_peers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_waiting;
}

HRESULT QrnUserContext::Startup() {
  IStartupPeers& peers = GetStartupPeers();
  const Monitoring::MonTransaction transaction(kMonitoringApplication, KroBase::WsContext(url_, user_), nullptr);
  const Modules& modules = TheModules();

  const Directory previous = KroBase::GetCXDataDir_Deprecated(url_, user_);
  if (previous.IsValid() && previous.ExistsAsDirectory()) {
    syncDataDir_ = previous;
    Report(transaction, modules.sync, 1101, previous.GetName());
  } else {
    syncDataDir_ = KroBase::GetCXDataDir(AnsiStr("sync"), url_, user_);
  }
  vappDir_ = KroBase::GetCXDataDir(AnsiStr("vapp"), url_, user_);
  hasContainer_ = peers.CreateContainer(*this, vappDir_);

  void* mutex = QivGuiBase::CreateMutexA(false, kContextListMutex);
  Trace(kTraceInfo, "[CX][START] waiting for the context list");
  if (mutex != nullptr) QivGuiBase::WaitForMutex(mutex, INFINITE);
  syncContext_.LoadFromRegistry(url_, user_);
  syncContext_.DataLocation = syncDataDir_;
  syncContext_.SaveValueUserAccess("Startup", syncContext_.GetUseLoginToken() == 1 ? 10 : 0);
  if (mutex != nullptr) {
    QivGuiBase::DropMutex(mutex);
    QivGuiBase::CloseMutex(mutex);
  }

  const QivGuiBase::Registry contextKey = syncContext_.GetRegistry();
  if (contextKey.IsKey(AnsiStr("read"))) contextKey.RemoveKey(AnsiStr("read"));

  if (CXCommon::GetGlobalHttpRequestSystraySession()->GetProvider() != nullptr)
    peers.AssignHttpContext(user_, syncContext_);

  const AnsiStr mac = CXCommon::GetMACAddress();
  hasTrackWorker_ = peers.CreateWorker(WorkerKind::Track, *this, mac);
  hasMoveWorker_ = peers.CreateWorker(WorkerKind::Move, *this, mac);
  hasSymaWorker_ = peers.CreateWorker(WorkerKind::Syma, *this, mac);

  CXCommon::DeviceTokenAuthMgr* manager = CXCommon::GetDeviceTokenAuthMgr();
  const TransactionReport report(transaction);
  manager->LoadComplementaryContexts(&report, false);
  if (manager->HasExistingBinding(&report) && syncContext_.RootFolder.GetLen() > 0 && syncContext_.Version == 1) {
    syncContext_.Offline = kOfflineMissingCredentials;
    syncContext_.MergeUserOffline(kOfflineMissingCredentials);
    syncContext_.SaveIntoRegistry();
    Report(transaction, modules.sync, 1101, AnsiStr("bind device"));
    peers.SyncDeviceCheck(*this, const_cast<Monitoring::MonTransaction&>(transaction), 4, true);
  }
  peers.StartMonitoring(*this);
  return S_OK;
}

}  // namespace CX
