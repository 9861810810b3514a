// The root folder's watcher.
#include "clients/sync/filesystem/events/rootwatcher.h"

#include "clients/sync/filesystem/detect/paths.h"
#include "clients/sync/filesystem/worker/contextworker.h"

namespace Tyvo {

RootDirectoryWatcher::RootDirectoryWatcher(const AnsiStr& rootPath, ContextWorkerSync* worker,
                                           const AnsiStr& idMapName, const AnsiStr& pinnedName,
                                           const AnsiStr& pendingName)
    : DirectoryWatcher(QivGuiBase::Directory(rootPath), true),
      root_(rootPath),
      worker_(worker),
      ignored_{idMapName, pinnedName, pendingName} {}

// The worker thread must not call into a half-destroyed watcher.
RootDirectoryWatcher::~RootDirectoryWatcher() { Exit(); }

bool RootDirectoryWatcher::IsIgnored(const AnsiStr& relative) const {
  const unsigned length = relative.GetLen();
  for (const AnsiStr& name : ignored_) {
    const unsigned n = name.GetLen();
    if (n == 0 || length <= n) continue;
    const char before = relative[length - n - 1];
    if ((before == '\\' || before == '/') && AnsiStr::IsEqual(relative.GetStr() + (length - n), name.GetStr()))
      return true;
  }
  return false;
}

void RootDirectoryWatcher::OnChange(ChangeType type, const AnsiStr& name) {
  if (!name.IsValid()) {
    worker_->RecordRootEvent(root_, type);
    return;
  }
  if (IsIgnored(name)) return;
  const AnsiStr path = JoinPath(root_, name);
  worker_->RecordEvent(PathParent(path), PathTail(path), type);
}

void RootDirectoryWatcher::OnError(ErrorType type) {
  if (type == ErrorOverflow)
    worker_->OnWatcherOverflow();
  else if (type == ErrorContinue)
    worker_->OnWatcherContinue();
}

}  // namespace Tyvo
