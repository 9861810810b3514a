#include "qiv/gui/gui/native/nattable.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/system/thread.h"
#include "qiv/gui/gui/native/natassoc.h"
#include "qiv/gui/gui/native/natcmdline.h"
#include "qiv/gui/gui/native/natsave.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivGuiBase::PtrQueue;

namespace QivGuiGui {

namespace {

using NatInternal::Trace;

AnsiStr ErrorText() { return QivGuiBase::GetErrorMessage(GetLastError()); }

// The table: entries newest first, the tracking-id counter and whether a tracking thread runs, all
// under one recursive lock. The thread clears the running flag itself, under the lock, in the same
// step in which it sees the table empty, so an insertion never starts a second thread beside one
// that is still working off its last lists.
struct Table {
  CRITICAL_SECTION lock;
  ProcessTableEntry* head = nullptr;
  unsigned nextId = 1;
  bool running = false;
  unsigned starts = 0;
  // One pass at a time: the tracking thread's, or that of a synchronous start's wait while no
  // thread runs.
  CRITICAL_SECTION pass;
  // Handles of the tracking and preparation threads that may still run: each thread lives on a
  // little after it last touched the table. Each goes once its thread has ended.
  std::vector<HANDLE> threads;
  Table() {
    InitializeCriticalSection(&lock);
    InitializeCriticalSection(&pass);
  }
};

// Never destroyed: the tracking thread may still be in a pass while the process exits.
Table& GetTable() {
  static Table* const table = new Table;
  return *table;
}

struct TableLock {
  TableLock() { EnterCriticalSection(&GetTable().lock); }
  ~TableLock() { LeaveCriticalSection(&GetTable().lock); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

void Report(DWORD id, const char* message, const QivGuiBase::Internal::EventField* fields, unsigned count) {
  QivGuiBase::Internal::RaiseEvent("QIVGUI", id, message, QivGuiBase::ReportCategoryInternal,
                                   QivGuiBase::ReportEventInformation, fields, count);
}

void ReportWindowEvent(DWORD id, const char* message, const ProcessTableEntry& e) {
  const AnsiStr path = e.GetWindowPath();
  const QivGuiBase::Internal::EventField fields[] = {{"configid", 0, e.configId.GetStr()},
                                                     {"processid", static_cast<long long>(e.processId), nullptr},
                                                     {"window", 0, path.GetStr()}};
  Report(id, message, fields, 3);
}

DWORD WINAPI TrackingThreadProc(void*);

// Under the table lock: takes the handle of a thread just started.
void KeepThreadLocked(HANDLE thread) {
  std::erase_if(GetTable().threads, [](HANDLE kept) {
    if (WaitForSingleObject(kept, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(kept);
    return true;
  });
  GetTable().threads.push_back(thread);
}

// Under the table lock: starts the tracking thread when none runs. A failed start leaves the flag
// clear, so the next insertion (or a synchronous start's own wait) tries again.
void StartTrackingThreadLocked() {
  Table& t = GetTable();
  if (t.running) return;
  HANDLE thread = CreateThread(nullptr, 0, TrackingThreadProc, nullptr, 0, nullptr);
  if (thread == nullptr) {
    Trace(1, "| NAT| tracking thread cannot be started (%s)", ErrorText().GetStr());
    return;
  }
  KeepThreadLocked(thread);
  t.running = true;
  ++t.starts;
}

std::atomic<unsigned> g_active{0};
std::atomic<unsigned> g_peak{0};

DWORD WINAPI TrackingThreadProc(void*) {
  const unsigned active = ++g_active;
  for (unsigned peak = g_peak.load(); active > peak && !g_peak.compare_exchange_weak(peak, active);) {
  }
  for (;;) {
    Sleep(1000);
    NatTrackProcessTable();
    TableLock lock;
    if (GetTable().head == nullptr) {
      GetTable().running = false;
      --g_active;
      return 0;
    }
  }
}

// Whether the entry's process still runs and still owns the window the search began with.
class EntryAlive : public NatAliveTest {
 public:
  explicit EntryAlive(const ProcessTableEntry& entry) : entry_(entry) {}
  bool IsAlive() override {
    ++asked;
    if (entry_.process != nullptr && WaitForSingleObject(entry_.process, 0) != WAIT_TIMEOUT) return false;
    return entry_.window == nullptr || NatIsProcessWindow(entry_.window, entry_.processId);
  }
  unsigned asked = 0;

 private:
  const ProcessTableEntry& entry_;
};

bool HandleGone(HANDLE process) {
  return process == nullptr || process == INVALID_HANDLE_VALUE || WaitForSingleObject(process, 0) != WAIT_TIMEOUT;
}

// Under the table lock: whether the entry ends in this pass; false also for an entry that goes on to
// the save check, which is answered in saveCheck.
bool InspectEntry(ProcessTableEntry& e, bool& saveCheck) {
  saveCheck = false;
  if (e.roundsToSkip != 0) {
    --e.roundsToSkip;
    return false;
  }
  if (e.watchProcess && HandleGone(e.process)) return true;
  const File document(e.document);
  if (e.lockedFileMode) {
    if (!document.Exists()) return true;
    return !NatInternal::DocumentStillLocked(e.configId, document, e.lockPrefix, e.lockSuffix, e.lockPattern);
  }
  if (e.window != nullptr) {
    bool alive = false;
    if (NatIsProcessWindow(e.window, e.processId)) {
      if (e.docWindowClass.GetLen() == 0) {
        alive = IsWindowVisible(e.window) != FALSE;
      } else if (NatHasWindowClass(e.window, e.docWindowClass)) {
        alive = e.document.GetLen() == 0 ? IsWindowVisible(e.window) != FALSE
                                         : NatIsDocumentWindow(e.window, e.document, e.title, 1);
      }
    }
    if (!alive) {
      if (e.docWindowClass.GetLen() == 0 || e.document.GetLen() == 0) return true;
      AnsiStr found;
      HWND again = NatFindDocWindow(e.processId, found, e.chain, 0, e.document, e.title, 1, nullptr);
      if (again == nullptr) {
        if (document.Exists() && document.IsWritable()) {
          // Still open in a window we can no longer recognise: follow the file instead.
          e.watchProcess = true;
          e.lockedFileMode = true;
          e.roundsToSkip = 1;
          return false;
        }
        return true;
      }
      e.window = again;
    }
  }
  saveCheck = NatInternal::IsDocumentSaved(e.saved != nullptr, e.remembered, document) &&
              !NatFileInUse(document, e.lockPrefix, e.lockSuffix, e.lockPattern);
  return false;
}

class InitThread final : public QivGuiBase::Thread {
 public:
  InitThread(unsigned trackingId, unsigned long processId, HANDLE process, const AnsiStr& configId,
             const AnsiStr& document, const AnsiStr& verb, const AnsiStr& title, HWND window, NatNotify& notify,
             NatWindowCallback windowCallback, void* context, NatTrackingCallback closed, NatTrackingCallback saved,
             IOleCommandTarget* target, bool deleteFile, bool snapshotTaken)
      : trackingId_(trackingId),
        processId_(processId),
        process_(process),
        configId_(configId),
        document_(document),
        verb_(verb),
        title_(title),
        window_(window),
        notify_(notify),
        windowCallback_(windowCallback),
        context_(context),
        closed_(closed),
        saved_(saved),
        target_(target),
        deleteFile_(deleteFile),
        snapshotTaken_(snapshotTaken) {
    if (target_ != nullptr) target_->AddRef();
  }
  ~InitThread() {
    if (target_ != nullptr) target_->Release();
  }
  bool CloneWindows(const PtrQueue<HWND__>& windows) { return windows.Clone(windowsBefore_); }

  void Execute() override {
    Trace(1, "NatInitProcessTableEntryThread: [%s] init", configId_.GetStr());
    NatInitProcessTableEntry(trackingId_, processId_, process_, configId_, document_, verb_, title_, window_,
                             windowsBefore_, notify_, nullptr, windowCallback_, context_, closed_, saved_, target_,
                             deleteFile_, true, true, snapshotTaken_);
    Trace(1, "NatInitProcessTableEntryThread: [%s] done", configId_.GetStr());
    // The object ends with its own run: nobody else holds it.
    delete this;
  }

 private:
  unsigned trackingId_;
  unsigned long processId_;
  HANDLE process_;
  AnsiStr configId_, document_, verb_, title_;
  HWND window_;
  PtrQueue<HWND__> windowsBefore_;
  NatNotify notify_;
  NatWindowCallback windowCallback_;
  void* context_;
  NatTrackingCallback closed_, saved_;
  IOleCommandTarget* target_;
  bool deleteFile_;
  bool snapshotTaken_;
};

HANDLE SnapshotGate() {
  static HANDLE gate = CreateSemaphoreW(nullptr, 1, 1, nullptr);
  return gate;
}

PtrQueue<HWND__>& SnapshotList() {
  static PtrQueue<HWND__> list;
  return list;
}

}  // namespace

ProcessTableEntry::ProcessTableEntry(unsigned trackingId_, unsigned long processId_, HANDLE process_,
                                     const AnsiStr& configId_, const AnsiStr& document_, const AnsiStr& verb_,
                                     const AnsiStr& title_, const QivGuiBase::Condition* stop_,
                                     NatTrackingCallback closed_, NatTrackingCallback saved_,
                                     IOleCommandTarget* target, bool deleteFile_)
    : trackingId(trackingId_),
      processId(processId_),
      process(process_),
      configId(configId_),
      document(document_),
      verb(verb_),
      title(title_),
      stop(stop_),
      closed(closed_),
      saved(saved_),
      notify(target),
      deleteFile(deleteFile_) {
  std::memset(&remembered, 0, sizeof remembered);
}

ProcessTableEntry::~ProcessTableEntry() {
  if (process != nullptr && process != INVALID_HANDLE_VALUE) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
  }
  if (deleteFile && document.GetLen() != 0) {
    const File file(document);
    if (file.Exists()) {
      if (file.Remove(true)) {
        Trace(1, "ProcessTableEntry::dtor: removed [%s]", document.GetStr());
      } else {
        Trace(1, "ProcessTableEntry::dtor: unable to remove [%s] (%s)", document.GetStr(),
              ErrorText().GetStr());
      }
    }
  }
}

AnsiStr ProcessTableEntry::GetWindowPath() const {
  AnsiStr path;
  for (unsigned i = 0; i < 5 && chain.levels[i].GetLen() != 0; ++i) {
    if (i != 0) path += "/";
    path += chain.levels[i];
  }
  return path;
}

void ProcessTableEntry::TrackLockedFile(const AnsiStr& prefix, const AnsiStr& suffix, const AnsiStr& pattern,
                                        unsigned skip) {
  lockPrefix = prefix;
  lockSuffix = suffix;
  lockPattern = pattern;
  watchProcess = false;
  lockedFileMode = true;
  roundsToSkip = skip;
  const QivGuiBase::Internal::EventField fields[] = {{"configid", 0, configId.GetStr()},
                                                     {"processid", static_cast<long long>(processId), nullptr},
                                                     {"file", 0, document.GetStr()}};
  Report(2115, "Locked file will be tracked", fields, 3);
}

void ProcessTableEntry::TrackAppWindow(HWND w, const AnsiStr& classPatterns, const AnsiStr& windowPatterns) {
  window = w;
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  const AnsiStr patterns = NatBracketList(classPatterns, windowPatterns);
  const AnsiStr caption = NatGetWindowText(w);
  if (owner == processId) {
    const QivGuiBase::Internal::EventField fields[] = {{"configid", 0, configId.GetStr()},
                                                       {"processid", static_cast<long long>(processId), nullptr},
                                                       {"window", 0, patterns.GetStr()},
                                                       {"windowtitle", 0, caption.GetStr()}};
    Report(2113, "App window found in known process", fields, 4);
    return;
  }
  const QivGuiBase::Internal::EventField fields[] = {{"configid", 0, configId.GetStr()},
                                                     {"processid", static_cast<long long>(processId), nullptr},
                                                     {"newprocessid", static_cast<long long>(owner), nullptr},
                                                     {"window", 0, patterns.GetStr()},
                                                     {"windowtitle", 0, caption.GetStr()}};
  Report(2112, "App window found after process switch", fields, 5);
  if (process != nullptr && process != INVALID_HANDLE_VALUE) CloseHandle(process);
  processId = owner;
  process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, owner);
}

void ProcessTableEntry::ReportAppWindowNotFound(const AnsiStr& classPatterns, const AnsiStr& windowPatterns) {
  if (classPatterns.GetLen() == 0 && windowPatterns.GetLen() == 0) return;
  const AnsiStr patterns = NatBracketList(classPatterns, windowPatterns);
  const QivGuiBase::Internal::EventField fields[] = {{"configid", 0, configId.GetStr()},
                                                     {"processid", static_cast<long long>(processId), nullptr},
                                                     {"window", 0, patterns.GetStr()}};
  Report(2114, "App window not found", fields, 3);
}

void ProcessTableEntry::TrackDocWindow(HWND w, const AnsiStr& className, const NatClassChain& found) {
  window = w;
  docWindowClass = className;
  chain = found;
  const AnsiStr path = GetWindowPath();
  const AnsiStr caption = NatGetWindowText(w);
  const QivGuiBase::Internal::EventField fields[] = {{"configid", 0, configId.GetStr()},
                                                     {"processid", static_cast<long long>(processId), nullptr},
                                                     {"window", 0, path.GetStr()},
                                                     {"windowtitle", 0, caption.GetStr()}};
  Report(2117, "Doc window will be tracked", fields, 4);
}

void ProcessTableEntry::TrackProcess() {
  const QivGuiBase::Internal::EventField fields[] = {{"configid", 0, configId.GetStr()},
                                                     {"processid", static_cast<long long>(processId), nullptr}};
  Report(2116, "Process will be tracked", fields, 2);
}

void NatListAppWindows(PtrQueue<HWND__>& windows) {
  windows.Clear();
  // Kept in z-order: the list is pushed at its front, so it is built backwards from a reversed walk.
  PtrQueue<HWND__> reversed;
  for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
    if (IsWindowVisible(w) && (static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & WS_CHILD) == 0)
      reversed.PushFront(w);
  }
  for (auto* node = reversed.GetFirst(); node != nullptr; node = node->next) windows.PushFront(node->value);
}

void WindowSnapshot::Snap() {
  Trace(1, "Exclusive preparation: thread ready to enter");
  WaitForSingleObject(SnapshotGate(), INFINITE);
  NatListAppWindows(SnapshotList());
  Trace(1, "Exclusive preparation: found %u app windows", SnapshotList().GetCount());
}

void WindowSnapshot::Drop() {
  Trace(1, "Exclusive preparation: thread ready to leave");
  SnapshotList().Clear();
  ReleaseSemaphore(SnapshotGate(), 1, nullptr);
}

unsigned NatNewTrackingId() {
  TableLock lock;
  return GetTable().nextId++;
}

void NatInitProcessTableEntry(unsigned trackingId, unsigned long processId, HANDLE process, const AnsiStr& configId,
                              const AnsiStr& documentFile, const AnsiStr& verb, const AnsiStr& title, HWND window,
                              const PtrQueue<HWND__>& windowsBefore, NatNotify& notify,
                              const QivGuiBase::Condition* stop, NatWindowCallback windowCallback, void* context,
                              NatTrackingCallback closed, NatTrackingCallback saved, IOleCommandTarget* target,
                              bool deleteFile, bool synchronous, bool ownThread, bool snapshotTaken) {
  if (!synchronous && !ownThread && stop == nullptr) {
    auto* thread = new InitThread(trackingId, processId, process, configId, documentFile, verb, title, window, notify,
                                  windowCallback, context, closed, saved, target, deleteFile, snapshotTaken);
    // Held at its gate until its handle is kept: once it ran, it deletes itself, handle and all.
    if (thread->CloneWindows(windowsBefore) && thread->Start(false, true)) {
      HANDLE kept = nullptr;
      if (DuplicateHandle(GetCurrentProcess(), thread->GetHandle(), GetCurrentProcess(), &kept, 0, FALSE,
                          DUPLICATE_SAME_ACCESS)) {
        TableLock lock;
        KeepThreadLocked(kept);
      }
      if (thread->Resume()) return;
      // Still at the gate: it ends there without running.
      TerminateThread(thread->GetHandle(), 0);
      WaitForSingleObject(thread->GetHandle(), INFINITE);
    }
    delete thread;
  }
  auto* e = new ProcessTableEntry(trackingId, processId, process, configId, documentFile, verb, title, stop, closed,
                                  saved, target, deleteFile);
  Trace(1, "NatInitProcessTableEntry: [%s] init", configId.GetStr());
  const File document(documentFile);
  if (configId.GetLen() != 0 && documentFile.GetLen() != 0) {
    e->remembered = document.GetModificationTime();
    AnsiStr prefix, suffix, pattern;
    int wait = 0;
    if (NatPrepareLockTracking(prefix, suffix, pattern, wait, configId, document, verb, ownThread))
      e->TrackLockedFile(prefix, suffix, pattern, static_cast<unsigned>(wait));
  }
  bool withoutWindow = true;
  if (configId.GetLen() != 0 && !e->lockedFileMode) {
    if (window != nullptr &&
        !(IsWindowVisible(window) && (static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & WS_CHILD) == 0))
      window = nullptr;
    if (window != nullptr) Trace(1, "NatInitProcessTableEntry: found known app window %p", static_cast<void*>(window));
    AnsiStr classPatterns, windowPatterns;
    if (window == nullptr)
      NatFindAppWindow(window, classPatterns, windowPatterns, configId, windowsBefore, true, notify, ownThread);
    notify.SetPosition(notify.GetLimit());
    const unsigned long long wanted = 1ull * notify.GetRounds() * notify.GetStep();
    notify.SetLimit(wanted < notify.GetMaximum() ? static_cast<unsigned>(wanted) : notify.GetMaximum());
    notify.Progress();
    if (window == nullptr)
      NatFindAppWindow(window, classPatterns, windowPatterns, configId, windowsBefore, false, notify, ownThread);
    notify.SetPosition(notify.GetLimit());
    notify.SetLimit(notify.GetMaximum());
    notify.Progress();
    if (window != nullptr) {
      e->TrackAppWindow(window, classPatterns, windowPatterns);
      withoutWindow = false;
    } else {
      e->ReportAppWindowNotFound(classPatterns, windowPatterns);
    }
    if (documentFile.GetLen() != 0) {
      EntryAlive alive(*e);
      HWND found = nullptr;
      AnsiStr foundClass;
      NatClassChain chain;
      if (NatSearchDocWindow(e->processId, configId, documentFile, title, notify, alive, ownThread, found, foundClass,
                             chain)) {
        e->TrackDocWindow(found, foundClass, chain);
        withoutWindow = false;
      } else if (alive.asked > 0) {
        withoutWindow = true;  // the application window stays the entry's window
      }
    }
  }
  if (configId.GetLen() != 0 && !e->lockedFileMode && withoutWindow) {
    e->TrackProcess();
    // A start that left no process to watch and no window (the shell handed the document to a
    // program already running) would end at once: follow the file's use instead.
    if (HandleGone(e->process) && e->window == nullptr && documentFile.GetLen() != 0) {
      e->watchProcess = false;
      e->lockedFileMode = true;
      e->roundsToSkip = 1;
    }
  }
  Trace(1, "NatInitProcessTableEntry: [%s] done", configId.GetStr());
  if (snapshotTaken) WindowSnapshot::Drop();
  TableLock lock;
  Table& t = GetTable();
  e->next = t.head;
  t.head = e;
  if (windowCallback != nullptr) windowCallback(context, e->processId, e->window);
  AnsiStr key;
  if (notify.Notify(kNatCommandInserted, nullptr, key)) NatWriteTrackingKey(key, e->processId, e->window);
  // The new thread sleeps a second before its first pass, so it may as well start after the caller
  // heard of the entry; it starts also when an earlier start of it failed.
  StartTrackingThreadLocked();
}

bool NatTrackProcessTable() {
  Table& t = GetTable();
  EnterCriticalSection(&t.pass);
  ProcessTableEntry* saves[64];
  unsigned saveCount = 0;
  ProcessTableEntry* closes = nullptr;
  {
    TableLock lock;
    for (ProcessTableEntry** link = &t.head; *link != nullptr;) {
      ProcessTableEntry* e = *link;
      bool saveCheck = false;
      if (InspectEntry(*e, saveCheck)) {
        *link = e->next;
        e->next = closes;
        closes = e;
        continue;
      }
      // Entries stay in the table while they are saved, so only the first 64 saves of a pass are
      // reported; the rest are seen again in the next pass, as their remembered time did not move.
      if (saveCheck && saveCount < 64) saves[saveCount++] = e;
      link = &e->next;
    }
  }
  for (unsigned i = 0; i < saveCount; ++i) {
    ProcessTableEntry* e = saves[i];
    ReportWindowEvent(2108, "Save seen", *e);
    if (e->saved != nullptr) {
      e->remembered = File(e->document).GetModificationTime();
      e->saved(e->trackingId);
    }
    AnsiStr ignored;
    e->notify.Notify(kNatCommandSaved, nullptr, ignored);
  }
  while (closes != nullptr) {
    ProcessTableEntry* e = closes;
    closes = e->next;
    ReportWindowEvent(2110, "Close seen", *e);
    if (e->stop != nullptr) {
      e->stop->Set();
    } else if (e->closed != nullptr) {
      e->closed(e->trackingId);
    }
    AnsiStr key;
    if (e->notify.Notify(kNatCommandEnded, nullptr, key)) NatDeleteTrackingKey(key);
    delete e;
  }
  LeaveCriticalSection(&t.pass);
  TableLock lock;
  return t.head != nullptr;
}

bool NatExecAndTrack(unsigned long processId, HWND window, const AnsiStr& command, const AnsiStr& documentText,
                     const AnsiStr& verb, NatStatus* status, const QivGuiBase::Condition* stop,
                     NatWindowCallback windowCallback, void* context, NatTrackingCallback closed,
                     NatTrackingCallback saved, IOleCommandTarget* target, unsigned* trackingIdOut) {
  bool exclusive = false;
  if (status != nullptr) {
    exclusive = *status == kNatExclusive;
    *status = kNatStarted;
  }
  NatInternal::TracePhase("process");
  PtrQueue<HWND__> before;
  bool snapshot = false;
  if (processId == 0 && window == nullptr) {
    if (exclusive || target != nullptr) {
      WindowSnapshot::Snap();
      snapshot = true;
    }
    NatListAppWindows(before);
  }
  NatNotify notify(target);
  AnsiStr title;
  const AnsiStr document = NatDecodeTitle(documentText, title);
  unsigned long started = 0;
  HANDLE process = nullptr;
  AnsiStr configId;
  File file;
  unsigned trackingId = 0;
  if (!NatProcess(processId, window, notify, command, document, verb, status, true, &started, &process, configId,
                  file)) {
    if (snapshot) WindowSnapshot::Drop();
    NatInternal::TracePhase("failed");
  } else {
    if (processId == 0 && window == nullptr) {
      NatInternal::TracePhase("prepare");
    } else {
      NatInternal::TracePhase("attach");
      before.Clear();
    }
    trackingId = NatNewTrackingId();
    NatInitProcessTableEntry(trackingId, started, process, configId, file.GetName(), verb, title, window, before,
                             notify, stop, windowCallback, context, closed, saved, target, exclusive, stop != nullptr,
                             false, snapshot);
    if (stop != nullptr) {
      NatInternal::TracePhase("track");
      // A tracking thread that could not be started must not leave this wait without end: every
      // second without one, the pass runs here.
      while (!QivGuiBase::App::Wait(true, *stop, 1000u)) {
        bool running;
        {
          TableLock lock;
          StartTrackingThreadLocked();
          running = GetTable().running;
        }
        if (!running) NatTrackProcessTable();
      }
    }
    NatInternal::TracePhase("done");
  }
  if (trackingIdOut != nullptr) *trackingIdOut = trackingId;
  if (status != nullptr && *status == kNatStarted && trackingId == 0) *status = kNatStartFailed;
  return trackingId != 0;
}

namespace NatInternal {

bool WithTrackedEntry(unsigned trackingId, void (*f)(ProcessTableEntry& entry, void* context), void* context) {
  TableLock lock;
  for (ProcessTableEntry* e = GetTable().head; e != nullptr; e = e->next) {
    if (e->trackingId != trackingId) continue;
    f(*e, context);
    return true;
  }
  return false;
}

unsigned TrackingThreadStarts() {
  TableLock lock;
  return GetTable().starts;
}

unsigned TrackingThreadPeak() { return g_peak.load(); }

void AwaitTrackerThreads() {
  std::vector<HANDLE> threads;
  {
    TableLock lock;
    threads.swap(GetTable().threads);
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

bool TrackingThreadRunning() {
  TableLock lock;
  return GetTable().running;
}

unsigned TrackedEntryCount() {
  TableLock lock;
  unsigned n = 0;
  for (ProcessTableEntry* e = GetTable().head; e != nullptr; e = e->next) ++n;
  return n;
}

}  // namespace NatInternal

}  // namespace QivGuiGui
