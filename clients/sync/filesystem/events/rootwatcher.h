// The watcher of a sync root's whole folder tree: it hands every change to the worker as the folder
// it happened in, except changes of the engine's own marker files, and tells the worker when
// changes were lost or watching ended.
#pragma once

#include "clients/sync/filesystem/export.h"
#include "qiv/gui/base/files/dirwatch.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace Tyvo {

using QivGuiBase::AnsiStr;
class ContextWorkerSync;

class TYVO_API RootDirectoryWatcher : public QivGuiBase::DirectoryWatcher {
 public:
  // The worker owns the watcher and outlives it: it is held without a reference. The three names
  // are the last components whose changes are not reported.
  RootDirectoryWatcher(const AnsiStr& rootPath, ContextWorkerSync* worker, const AnsiStr& idMapName,
                       const AnsiStr& pinnedName, const AnsiStr& pendingName);
  ~RootDirectoryWatcher() override;

  void OnChange(ChangeType type, const AnsiStr& name) override;
  void OnError(ErrorType type) override;

  // Whether the relative path ends in one of the ignored names as its last component.
  bool IsIgnored(const AnsiStr& relative) const;

 private:
  AnsiStr root_;
  ContextWorkerSync* worker_;
  AnsiStr ignored_[3];
};

}  // namespace Tyvo
