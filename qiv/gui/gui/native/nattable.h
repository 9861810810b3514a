// The tracker of started document applications: one process-wide table with an entry per tracked
// application, the preparation that finds an entry's windows (or settles for its file's lock or its
// process alone) right after the start, and the one background thread that looks at every entry
// once a second and reports seen saves and closes to the caller.
#pragma once

#include "plat/com.h"
#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/gui/native/native.h"
#include "qiv/gui/gui/native/natwindow.h"
#include "qiv/gui/gui/native/nattrack.h"

struct HWND__;

namespace QivGuiBase {
class Condition;
}

namespace QivGuiGui {

using NatWindowCallback = void (*)(void* context, unsigned long processId, HWND__* window);
using NatTrackingCallback = void (*)(unsigned trackingId);

class QIVGUI_API ProcessTableEntry {
 public:
  ProcessTableEntry(unsigned trackingId, unsigned long processId, HANDLE process, const QivGuiBase::AnsiStr& configId,
                    const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& verb,
                    const QivGuiBase::AnsiStr& title, const QivGuiBase::Condition* stop, NatTrackingCallback closed,
                    NatTrackingCallback saved, IOleCommandTarget* target, bool deleteFile);
  // Closes the process handle; deletes the document when asked to.
  ~ProcessTableEntry();
  ProcessTableEntry(const ProcessTableEntry&) = delete;
  ProcessTableEntry& operator=(const ProcessTableEntry&) = delete;

  // The class chain joined with "/" up to its first empty level.
  QivGuiBase::AnsiStr GetWindowPath() const;
  void TrackLockedFile(const QivGuiBase::AnsiStr& prefix, const QivGuiBase::AnsiStr& suffix,
                       const QivGuiBase::AnsiStr& pattern, unsigned roundsToSkip);
  void TrackAppWindow(HWND__* window, const QivGuiBase::AnsiStr& classPatterns,
                      const QivGuiBase::AnsiStr& windowPatterns);
  void ReportAppWindowNotFound(const QivGuiBase::AnsiStr& classPatterns, const QivGuiBase::AnsiStr& windowPatterns);
  void TrackDocWindow(HWND__* window, const QivGuiBase::AnsiStr& className, const NatClassChain& chain);
  void TrackProcess();

  unsigned trackingId;
  unsigned long processId;
  HANDLE process;
  QivGuiBase::AnsiStr configId;
  QivGuiBase::AnsiStr document;
  QivGuiBase::AnsiStr verb;
  QivGuiBase::AnsiStr title;
  const QivGuiBase::Condition* stop;
  NatTrackingCallback closed;
  NatTrackingCallback saved;
  NatNotify notify;
  bool deleteFile;
  datetime remembered;
  QivGuiBase::AnsiStr lockPrefix, lockSuffix, lockPattern;
  QivGuiBase::AnsiStr docWindowClass;
  NatClassChain chain;
  HWND__* window = nullptr;
  unsigned roundsToSkip = 0;
  bool watchProcess = true;
  bool lockedFileMode = false;
  ProcessTableEntry* next = nullptr;  // the table's link, newest first
};

// Top-level windows in z-order that are visible and have no child style.
QIVGUI_API void NatListAppWindows(QivGuiBase::PtrQueue<HWND__>& windows);

// The gate of exclusive preparation: entered by the thread that starts a program, left by the one
// that finished preparing it, so it is a binary semaphore rather than a lock bound to its owner.
class QIVGUI_API WindowSnapshot {
 public:
  static void Snap();
  static void Drop();
};

// The next tracking id, from 1, under the table lock.
QIVGUI_API unsigned NatNewTrackingId();

// Prepares and inserts one entry: on a thread of its own for an asynchronous start (neither
// synchronous nor already on its own thread), else on the caller's.
QIVGUI_API void NatInitProcessTableEntry(unsigned trackingId, unsigned long processId, HANDLE process,
                                         const QivGuiBase::AnsiStr& configId, const QivGuiBase::AnsiStr& document,
                                         const QivGuiBase::AnsiStr& verb, const QivGuiBase::AnsiStr& title,
                                         HWND__* window, const QivGuiBase::PtrQueue<HWND__>& windowsBefore,
                                         NatNotify& notify, const QivGuiBase::Condition* stop,
                                         NatWindowCallback windowCallback, void* context, NatTrackingCallback closed,
                                         NatTrackingCallback saved, IOleCommandTarget* target, bool deleteFile,
                                         bool synchronous, bool ownThread, bool snapshotTaken);

// Starts (process id 0 and no window) or attaches to an application for the document and tracks it.
// True with the entry's tracking id; with a stop condition only once the document was closed.
QIVGUI_API bool NatExecAndTrack(unsigned long processId, HWND__* window, const QivGuiBase::AnsiStr& command,
                                const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& verb,
                                NatStatus* status, const QivGuiBase::Condition* stop, NatWindowCallback windowCallback,
                                void* context, NatTrackingCallback closed, NatTrackingCallback saved,
                                IOleCommandTarget* target, unsigned* trackingId);

// One look at every entry; true while the table still holds entries.
QIVGUI_API bool NatTrackProcessTable();

namespace NatInternal {
// Calls f(entry) for the entry of the tracking id under the table lock; false when none has it.
QIVGUI_API bool WithTrackedEntry(unsigned trackingId, void (*f)(ProcessTableEntry& entry, void* context),
                                 void* context);
// For tests: how many tracking threads were started so far, and whether one runs now.
QIVGUI_API unsigned TrackingThreadStarts();
QIVGUI_API bool TrackingThreadRunning();
// The most tracking threads that ever ran at once.
QIVGUI_API unsigned TrackingThreadPeak();
QIVGUI_API unsigned TrackedEntryCount();
// For tests, once the table is empty and no start is under way: waits until every tracking and
// preparation thread started so far has ended (a tracking thread ends by itself with the table empty).
QIVGUI_API void AwaitTrackerThreads();
}  // namespace NatInternal

}  // namespace QivGuiGui
