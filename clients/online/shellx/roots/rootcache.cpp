#include "clients/online/shellx/roots/rootcache.h"

#include <mutex>
#include <vector>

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
    const KroBase::SyncDirContext* found = FindRoot(path, exact);
    if (found == nullptr) return false;
    out.AssignAll(*found);
    return true;
  }

 private:
  // The list's own search (the root that is the path, else the first one above it, in list order)
  // over the root folders made once per load: every item the file manager shows comes through here
  // four times.
  const KroBase::SyncDirContext* FindRoot(const QivGuiBase::Directory& path, bool exact) const {
    for (const Root& root : roots_)
      if (QivGuiBase::DirectoryEntry::IsEqual(root.folder, path)) return root.context;
    if (exact) return nullptr;
    for (const Root& root : roots_)
      if (path.GetTail(root.folder).GetLen() != 0) return root.context;
    return nullptr;
  }

  void Load() {
    list_.LoadContextList();
    roots_.clear();
    for (unsigned i = 0; i < list_.GetCount(); ++i) {
      const KroBase::SyncDirContext& context = list_.Get(i);
      if (context.RootFolder.GetLen() != 0) roots_.push_back(Root{&context, QivGuiBase::Directory(context.RootFolder)});
    }
  }

  void Refresh() {
    const DWORD now = GetTickCount();
    if (!loaded_) {
      Load();
      loaded_ = true;
      checked_ = now;
      return;
    }
    if (static_cast<DWORD>(now - checked_) <= kRootCheckIntervalMs) return;
    const unsigned stamp = KroBase::ScopedKeyLegacy().Read(QivGuiBase::AnsiStr("Shares"), QivGuiBase::AnsiStr("LastModified"), 1u, false);
    if (stamp != stamp_) {
      stamp_ = stamp;
      Load();
    }
    checked_ = now;
  }

  struct Root {
    const KroBase::SyncDirContext* context;
    QivGuiBase::Directory folder;
  };

  KroBase::SyncDirContextList list_;
  std::vector<Root> roots_;  // the list's contexts with a root folder, in list order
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
