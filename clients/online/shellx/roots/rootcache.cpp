#include "clients/online/shellx/roots/rootcache.h"

#include <mutex>

#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/sync/synclist.h"
#include "plat/clock.h"

namespace SxExt {

namespace {

// A change check reads the registry; more than this many milliseconds lie between two.
constexpr DWORD kRootCheckIntervalMs = 1000;

class SyncDirContextCache {
 public:
  bool Find(const QivGuiBase::Directory& path, bool exact, bool reload, KroBase::SyncDirContext& out) {
    std::lock_guard<std::mutex> hold(lock_);
    if (reload) Refresh();
    if (!loaded_ || path.GetName().GetLen() == 0) return false;
    const KroBase::SyncDirContext* found = list_.FindByNodeFolder(path, exact);
    if (found == nullptr) return false;
    out.AssignAll(*found);
    return true;
  }

 private:
  void Refresh() {
    const DWORD now = GetTickCount();
    if (!loaded_) {
      list_.LoadContextList();
      loaded_ = true;
      checked_ = now;
      return;
    }
    if (static_cast<DWORD>(now - checked_) <= kRootCheckIntervalMs) return;
    const unsigned stamp = KroBase::ScopedKeyLegacy().Read(QivGuiBase::AnsiStr("Shares"), QivGuiBase::AnsiStr("LastModified"), 1u, false);
    if (stamp != stamp_) {
      stamp_ = stamp;
      list_.LoadContextList();
    }
    checked_ = now;
  }

  KroBase::SyncDirContextList list_;
  std::mutex lock_;
  DWORD checked_ = 0;
  unsigned stamp_ = 0;
  bool loaded_ = false;
};

SyncDirContextCache& RootCache() {
  static SyncDirContextCache cache;
  return cache;
}

// Made when the library loads, as the first lookup would.
[[maybe_unused]] const bool g_rootCacheMade = (RootCache(), true);

}  // namespace

bool HasSyncDirContext(const QivGuiBase::Directory& path, bool exact, bool reload, KroBase::SyncDirContext& out) {
  return RootCache().Find(path, exact, reload, out);
}

}  // namespace SxExt
