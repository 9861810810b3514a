#include "clients/online/shellx/objects/shellobjects.h"

#include <atomic>
#include <new>

#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/objects/downloadtrigger.h"
#include "clients/online/shellx/objects/movelistener.h"
#include "clients/online/shellx/objects/navigationlistener.h"
#include "clients/online/shellx/objects/offlinemenu.h"
#include "clients/online/shellx/objects/onlinemenu.h"
#include "clients/online/shellx/objects/refreshmarker.h"
#include "plat/interlocked.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace SxExt {

namespace {

LONG volatile g_placeholdersAlive[kShellObjectKindCount] = {};

LockCount CountOfKind(ShellObjectKind kind) {
  switch (kind) {
    case kObjectOfflineUI:
    case kObjectDownloadTrigger:
      return kLockOffline;
    case kObjectOnlineActionMenu:
      return kLockOnline;
    case kObjectNavigationListener:
      return kLockNavigation;
    default:
      return kLockMove;
  }
}

// Answers IUnknown and, for the hooks, IClassFactory: creating through it gives the object itself,
// and LockServer moves its own count, as the hooks do.
class Placeholder final : public IClassFactory {
 public:
  explicit Placeholder(ShellObjectKind kind) : kind_(kind) {
    LockUp(CountOfKind(kind_));
    InterlockedIncrement(&g_placeholdersAlive[kind_]);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    const bool hook = kind_ == kObjectNavigationListener || kind_ == kObjectMoveListener;
    if (riid != IID_IUnknown && !(hook && riid == IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(references_.fetch_add(1) + 1); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = references_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) LockUp(CountOfKind(kind_));
    else LockDown(CountOfKind(kind_));
    return S_OK;
  }

 private:
  ~Placeholder() {
    InterlockedDecrement(&g_placeholdersAlive[kind_]);
    LockDown(CountOfKind(kind_));
  }

  ShellObjectKind kind_;
  std::atomic<LONG> references_{1};
};

class PlaceholderObjects final : public ShellObjects {
 public:
  IUnknown* Create(ShellObjectKind kind) override {
    if (kind == kObjectNavigationListener) return static_cast<IClassFactory*>(new (std::nothrow) NavigationListener());
    if (kind == kObjectMoveListener) return static_cast<IClassFactory*>(new (std::nothrow) MoveListener());
    if (kind == kObjectOnlineActionMenu) return static_cast<IObjectWithSite*>(new (std::nothrow) OnlineActionMenu());
    if (kind == kObjectOfflineUI) return static_cast<IObjectWithSite*>(new (std::nothrow) OfflineUI());
    if (kind == kObjectDownloadTrigger) return static_cast<IObjectWithSite*>(new (std::nothrow) DownloadTrigger());
    return static_cast<IClassFactory*>(new (std::nothrow) Placeholder(kind));
  }
  void RegisterRefreshSink() override { RefreshMarker::RegisterSink(); }
  void UnregisterRefreshSink() override { RefreshMarker::UnregisterSink(); }
};

PlaceholderObjects g_placeholderObjects;
std::atomic<ShellObjects*> g_shellObjects{nullptr};

}  // namespace

ShellObjects& GetShellObjects() {
  ShellObjects* objects = g_shellObjects.load();
  return objects != nullptr ? *objects : g_placeholderObjects;
}

void SetShellObjects(ShellObjects* objects) { g_shellObjects.store(objects); }

LONG PlaceholdersAlive(ShellObjectKind kind) { return __atomic_load_n(&g_placeholdersAlive[kind], __ATOMIC_SEQ_CST); }

}  // namespace SxExt
