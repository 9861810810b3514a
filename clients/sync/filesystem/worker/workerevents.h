// What the sync worker is told between its passes: the folders where the file system changed, the
// paths the user touched, pinned and unpinned, and when the last change came. The root watcher's
// thread and the engine's thread record; the worker's thread takes. One lock guards it all.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/async/enginelock.h"
#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/export.h"
#include "clients/sync/filesystem/worker/pathset.h"
#include "plat/sync.h"

namespace Tyvo {

class RootDirectoryWatcher;

class TYVO_API WorkerEvents {
 public:
  // The file system counts as quiet this long after its last change.
  static constexpr DWORD kSilence = 2000;

  WorkerEvents();
  ~WorkerEvents();
  WorkerEvents(const WorkerEvents&) = delete;
  WorkerEvents& operator=(const WorkerEvents&) = delete;

  // A change in the folder: events pending, the time now, the folder in the set.
  void RecordFolder(const AnsiStr& folder);
  void Pin(const AnsiStr& path);
  void Unpin(const AnsiStr& path);
  // The previous last touched path (when there is one) joins the touched set; path is held back.
  void Touch(const AnsiStr& path);
  // The test hook of the worker: pending without a folder.
  void SetPending(bool pending);

  // Due when pending and quiet for 2000 ms: then pending is cleared and the folders are taken out
  // (sorted). False when not due.
  bool TakeDue(TextList& folders);
  // 2050 minus the milliseconds since the last change while pending and not yet quiet, else 0.
  DWORD SilenceTime();

  // The sets of the user's commands, sorted; each take empties its set.
  bool TakeTouched(TextList& paths);
  bool TakePinned(TextList& paths);
  bool TakeUnpinned(TextList& paths);
  // Paths taken from a set go back into it (a command step whose batch was lost).
  void PutBackTouched(const TextList& paths) { PutBack(TOUCHED, paths); }
  void PutBackPinned(const TextList& paths) { PutBack(PINNED, paths); }
  void PutBackUnpinned(const TextList& paths) { PutBack(UNPINNED, paths); }
  // The last touched path, which taking clears; empty when none is held.
  AnsiStr TakeLastTouched();
  bool HasLastTouched();

  // The root watcher, owned; used by the worker's thread alone.
  RootDirectoryWatcher* watcher = nullptr;

 private:
  enum Set { FOLDERS = 0, TOUCHED = 1, PINNED = 2, UNPINNED = 3, kSets = 4 };
  bool Take(Set set, TextList& paths);
  void PutBack(Set set, const TextList& paths);

  EngineLock lock_;
  bool pending_ = false;
  DWORD lastEventTime_;
  PathSet sets_[kSets];
  AnsiStr lastTouched_;
};

}  // namespace Tyvo
