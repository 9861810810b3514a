// DirectoryWatcher: reports changes of the names and contents of a directory (and optionally of its
// subtree) to a derived class, on a worker thread the watcher owns.
//
// OnChange and OnError run on the worker thread, one at a time, never together; the derived class
// guards what it shares with its other threads. Exit must not be called from them (it would wait for
// its own thread). A derived class calls Exit in its own destructor: once the derived part is gone
// the worker must no longer call into it.
//
// Errors:
// - ErrorOverflow: changes were lost (more came than the watcher could keep while the derived class
//   was busy, or the system's own queue overflowed). Watching goes on; a caller that keeps a picture
//   of the directory should read it again.
// - ErrorContinue: watching has ended (the directory could not be read any more); Exit, then Init,
//   starts again.
#pragma once

#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class DirectoryWatcherImp;

class QIVGUI_API DirectoryWatcher : public ParticleAllocator {
 public:
  enum ChangeType {
    ChangeAdded = 0,
    ChangeRemoved = 1,
    ChangeModified = 2,
    ChangeRenamedOld = 3,  // a rename is reported as its old name, then its new name
    ChangeRenamedNew = 4,
  };
  enum ErrorType { ErrorOverflow = 0, ErrorContinue = 1 };

  DirectoryWatcher(const Directory& directory, bool watchSubtree)
      : worker_(nullptr), directory_(directory), watchSubtree_(watchSubtree) {}
  // Calls Exit when a worker is still attached.
  virtual ~DirectoryWatcher();
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;

  // Starts watching. False when a worker is already attached, or with the error of the failing open
  // or start; the worker then stays attached until Exit.
  bool Init();
  // Stops watching and waits (at most 5000 ms) for the worker thread; no report comes after it
  // returns true. True when nothing was attached; false with ERROR_TIMEOUT when the thread did not end.
  bool Exit();

  // name: the path of the changed entry relative to the directory, with backslashes.
  virtual void OnChange(ChangeType type, const AnsiStr& name) = 0;
  virtual void OnError(ErrorType type) = 0;

 private:
  friend class DirectoryWatcherImp;
  DirectoryWatcherImp* worker_;
  Directory directory_;
  bool watchSubtree_;
};

}  // namespace QivGuiBase
