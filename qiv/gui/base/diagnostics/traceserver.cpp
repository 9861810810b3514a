// The trace server: the listening thread, one reader per connected process, the viewer's callback and
// the server's own lines.
#include "qiv/gui/base/diagnostics/traceserver.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/mapping.h"
#include "plat/pipe.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/diagnostics/tracedebug_internal.h"
#include "qiv/gui/base/diagnostics/tracepipe_internal.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/system/thread.h"

namespace QivGuiTrace {

namespace {

using QivGuiBase::AnsiStr;

constexpr const char16_t* kPipeName = u"\\\\.\\pipe\\QozTracePipe";
constexpr const char* kPipeText = "\\\\.\\pipe\\QozTracePipe";
constexpr const char16_t* kMappingName = u"QozTraceMap";
constexpr unsigned kLine = kTraceLineBytes;
constexpr DWORD kMessageBytes = kLine + 1;
constexpr unsigned kOwnState = 0x6004;
// After a failed pass the server waits this long (or until it is stopped) before the next, so that a
// lasting failure does not spin.
constexpr DWORD kRetryMs = 100;

std::atomic<TraceLineCallback> g_callback{nullptr};
std::atomic<bool> g_startAllowed{true};
std::atomic<unsigned*> g_fields{nullptr};
HANDLE g_mapping = nullptr;
void* g_view = nullptr;

// The text of the last error (or of errno when that is 0), for the server's messages.
AnsiStr LastErrorText() {
  DWORD code = GetLastError();
  if (code == 0 && errno != 0) code = QivPlat::ErrorFromErrno(errno);
  return QivGuiBase::GetErrorMessage(code);
}

void Deliver(const char* line, unsigned length) {
  if (TraceLineCallback callback = g_callback.load(std::memory_order_acquire)) {
    callback(true, true, line, length + 1, kOwnState);
    return;
  }
  Internal::SendLineToPipe(line, length);
}

void PrintLine(DWORD processId, DWORD threadId, AnsiStr* text, const char* format, va_list arguments) {
  QivPlat::LastErrorKeeper keep;
  const int savedErrno = errno;
  char body[kLine + 1];
  vsnprintf(body, sizeof body, format != nullptr ? format : "", arguments);
  if (text != nullptr) *text = body;
  const unsigned* fields = g_fields.load(std::memory_order_acquire);
  const unsigned word = fields != nullptr ? __atomic_load_n(fields, __ATOMIC_RELAXED) : ~0u;
  char line[kLine + 1];
  int used = snprintf(line, sizeof line, "II");
  if (word & TraceFieldProcessId) used += snprintf(line + used, sizeof line - used, "|0x%X", processId);
  if (word & TraceFieldThreadId) used += snprintf(line + used, sizeof line - used, "|0x%X", threadId);
  used += snprintf(line + used, sizeof line - used, ": ");
  // At most kLine bytes: what does not fit is cut.
  size_t count = strlen(body);
  if (count > kLine - static_cast<size_t>(used)) count = kLine - static_cast<size_t>(used);
  memcpy(line + used, body, count);
  line[used + count] = '\0';
  Deliver(line, static_cast<unsigned>(used + count));
  errno = savedErrno;
}

// ---------------------------------------------------------------------------------------------------
// Threads

class TraceThread : public QivGuiBase::Thread {
 public:
  explicit TraceThread(const AnsiStr& name) : Thread(name), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~TraceThread() {
    if (stop_ != nullptr) CloseHandle(stop_);
  }

  bool Stopping() const { return WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }
  bool SetStop() {
    if (stop_ != nullptr && SetEvent(stop_)) return true;
    TracePrint("TraceThread::Terminate: Could not set condition (%s)", LastErrorText().GetStr());
    return false;
  }
  bool Terminate(bool wait);

 protected:
  HANDLE stop_;
};

// A fresh connection to the pipe, closed at once: it ends a server's wait for a client whatever the
// process's own trace client is connected to.
void WakeServer() {
  HANDLE client =
      CreateFileW(kPipeName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
}

// Ends a blocking pipe call of the thread until the thread has ended: a cancellation that finds no
// call in progress (the thread is between two calls) is tried again.
void CancelUntilEnded(HANDLE thread, bool wakeServer) {
  for (;;) {
    if (wakeServer) WakeServer();
    if (CancelSynchronousIo(thread)) {
      // The call in progress ends now; the thread then sees its stop event.
      WaitForSingleObject(thread, INFINITE);
      return;
    }
    if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) return;
    // Real time, not the layer's clock: a test's manual clock must not hold the stop.
    usleep(1000);
  }
}

bool TraceThread::Terminate(bool wait) {
  if (!SetStop()) return false;
  WakeServer();
  if (!wait) return true;
  if (threadHandle_ == nullptr) return true;
  CancelUntilEnded(threadHandle_, true);
  if (WaitForSingleObject(threadHandle_, INFINITE) != WAIT_OBJECT_0) {
    TracePrint("TraceThread::Terminate: Could not wait for thread 0x%llX",
               static_cast<unsigned long long>(threadId_));
    return false;
  }
  return true;
}

class TraceWorkerThread;

struct WorkerSet {
  WorkerSet() { InitializeCriticalSectionAndSpinCount(&lock, QivGuiBase::System::GetProcessorCount() > 1 ? 4000 : 0); }
  CRITICAL_SECTION lock;
  QivGuiBase::Set<TraceWorkerThread*> workers;
  // Handles of the threads of workers that deleted themselves: such a thread lives on a little after
  // its object, and the stop waits for it too. Each goes once its thread has ended.
  QivGuiBase::Set<HANDLE> ending;
};

// Made on first use and kept to the process's end: a worker may still leave after static destructors.
WorkerSet& Workers() {
  static WorkerSet* set = new WorkerSet;
  return *set;
}

// Under the set's lock: lets go of the handles of threads that have ended.
void ForgetEndedLocked(WorkerSet& set) {
  for (auto* node = set.ending.GetFirst(); node != nullptr;) {
    const HANDLE thread = node->key;
    if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
      node = node->next;
      continue;
    }
    set.ending.Delete(thread);
    CloseHandle(thread);
    node = set.ending.GetFirst();
  }
}

AnsiStr WorkerName(HANDLE pipe) {
  ULONG client = 0;
  if (!GetNamedPipeClientProcessId(pipe, &client)) return AnsiStr("TraceWorkerThread");
  char name[64];
  snprintf(name, sizeof name, "TraceWorkerThread (%lu)", static_cast<unsigned long>(client));
  return AnsiStr(name);
}

class TraceWorkerThread final : public QivGuiBase::ParticleAllocator, public TraceThread {
 public:
  TraceWorkerThread(HANDLE pipe, const AnsiStr& name) : TraceThread(name), pipe_(pipe) {}

  HANDLE Handle() const { return threadHandle_; }

  void Execute() override {
    TraceStop();
    char buffer[kMessageBytes + 1];
    while (!Stopping()) {
      DWORD read = 0;
      if (!ReadFile(pipe_, buffer, kMessageBytes, &read, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) break;
        if (error == ERROR_OPERATION_ABORTED && Stopping()) break;
        TracePrint("Could not read from named pipe %s (%s)", kPipeText, LastErrorText().GetStr());
        break;
      }
      if (read == 0) continue;
      const size_t length = strnlen(buffer, read);
      if (length == 0) continue;  // the wake-up line
      buffer[length] = '\0';
      if (TraceLineCallback callback = g_callback.load(std::memory_order_acquire))
        callback(true, false, buffer, read, TraceGetState(buffer));
    }
    if (!DisconnectNamedPipe(pipe_))
      TracePrint("Could not disconnect named pipe %s (%s)", kPipeText, LastErrorText().GetStr());
    if (!CloseHandle(pipe_)) TracePrint("Could not close named pipe %s (%s)", kPipeText, LastErrorText().GetStr());
    pipe_ = INVALID_HANDLE_VALUE;
    // The thread's own handle goes with the object: a copy outlives it.
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), threadHandle_, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
      own = nullptr;
    WorkerSet& set = Workers();
    EnterCriticalSection(&set.lock);
    const bool mine = set.workers.Delete(this);
    if (mine && own != nullptr) {
      ForgetEndedLocked(set);
      if (set.ending.InsertInternal(own, true) != nullptr) own = nullptr;
    }
    LeaveCriticalSection(&set.lock);
    if (own != nullptr) CloseHandle(own);
    // Still in the set: the client went away and nobody else owns this worker. Otherwise the stop
    // owns it and destroys it once this thread has ended.
    if (mine) delete this;
  }

 private:
  HANDLE pipe_;
};

// Under nothing: takes the workers lock itself, so a stop never misses a worker being started.
bool StartWorker(HANDLE pipe) {
  WorkerSet& set = Workers();
  EnterCriticalSection(&set.lock);
  bool started = false;
  const AnsiStr name = WorkerName(pipe);
  void* memory = QivGuiBase::AllocParticle(sizeof(TraceWorkerThread));
  if (memory == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } else {
    auto* worker = new (memory) TraceWorkerThread(pipe, name);
    if (set.workers.InsertInternal(worker, true) == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      delete worker;
    } else if (!worker->Start()) {
      set.workers.Delete(worker);
      delete worker;
    } else {
      started = true;
    }
  }
  LeaveCriticalSection(&set.lock);
  if (!started) TracePrint("Could not start worker thread (%s)", LastErrorText().GetStr());
  return started;
}

class TraceServerThread final : public QivGuiBase::ParticleAllocator, public TraceThread {
 public:
  TraceServerThread() : TraceThread(AnsiStr("TraceServerThread")) {}

  void Execute() override {
    TraceStop();
    while (!Stopping()) {
      if (!Pass() && !Stopping()) WaitForSingleObject(stop_, kRetryMs);
    }
  }

 private:
  // One instance and its client; false when the pass failed.
  bool Pass() {
    HANDLE pipe = CreateNamedPipeW(kPipeName, PIPE_ACCESS_INBOUND,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                   PIPE_UNLIMITED_INSTANCES, 0, 0, 100, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      TracePrint("Could not create named pipe %s (%s)", kPipeText, LastErrorText().GetStr());
      return false;
    }
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
      // A cancelled wait of the stop is no failure.
      const bool stopping = GetLastError() == ERROR_OPERATION_ABORTED && Stopping();
      if (!stopping) TracePrint("Could not connect to named pipe %s (%s)", kPipeText, LastErrorText().GetStr());
      if (!CloseHandle(pipe)) TracePrint("Could not close named pipe %s (%s)", kPipeText, LastErrorText().GetStr());
      return stopping;
    }
    if (!Stopping() && StartWorker(pipe)) return true;
    if (!DisconnectNamedPipe(pipe))
      TracePrint("Could not disconnect named pipe %s (%s)", kPipeText, LastErrorText().GetStr());
    if (!CloseHandle(pipe)) TracePrint("Could not close named pipe %s (%s)", kPipeText, LastErrorText().GetStr());
    return true;
  }
};

TraceServerThread* g_server = nullptr;

}  // namespace

bool TraceInitServer(unsigned*& fields, TraceLineCallback callback) {
  fields = nullptr;
  if (!g_startAllowed.exchange(false, std::memory_order_acq_rel)) return false;
  QivPlat::LastErrorKeeper keep;
  g_callback.store(callback, std::memory_order_release);
  // The word stays the user's own, as the trace facility made it (the runtime directory is private).
  g_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(uint32_t), kMappingName);
  if (g_mapping != nullptr) {
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    g_view = MapViewOfFile(g_mapping, FILE_MAP_WRITE, 0, 0, sizeof(uint32_t));
    if (g_view != nullptr) {
      if (created) __atomic_store_n(static_cast<uint32_t*>(g_view), TraceFieldsDefault, __ATOMIC_RELAXED);
      g_fields.store(static_cast<unsigned*>(g_view), std::memory_order_release);
    }
  }
  void* memory = QivGuiBase::AllocParticle(sizeof(TraceServerThread));
  if (memory != nullptr) {
    g_server = new (memory) TraceServerThread();
    if (!g_server->Start()) TracePrint("Could not start server thread (%s)", LastErrorText().GetStr());
  }
  fields = g_fields.load(std::memory_order_acquire);
  return true;
}

bool TraceExitServer() {
  QivPlat::LastErrorKeeper keep;
  if (g_server != nullptr && g_server->IsStarted()) g_server->Terminate(true);

  WorkerSet& set = Workers();
  EnterCriticalSection(&set.lock);
  unsigned count = 0;
  for (auto* node = set.workers.GetFirst(); node != nullptr; node = node->next) ++count;
  TraceWorkerThread** taken =
      count > 0 ? static_cast<TraceWorkerThread**>(QivGuiBase::AllocParticle(count * sizeof(TraceWorkerThread*)))
                : nullptr;
  unsigned at = 0;
  if (taken != nullptr) {
    for (auto* node = set.workers.GetFirst(); node != nullptr; node = node->next) taken[at++] = node->key;
    set.workers.Clear();
  }
  LeaveCriticalSection(&set.lock);
  if (count > 0 && taken == nullptr) {
    // No room for the list: stop the workers one by one, each leaving the set itself.
    for (;;) {
      EnterCriticalSection(&set.lock);
      auto* node = set.workers.GetFirst();
      TraceWorkerThread* worker = node != nullptr ? node->key : nullptr;
      if (worker != nullptr) set.workers.Delete(worker);
      LeaveCriticalSection(&set.lock);
      if (worker == nullptr) break;
      worker->SetStop();
      CancelUntilEnded(worker->Handle(), false);
      delete worker;
    }
  }
  for (unsigned i = 0; i < at; ++i) taken[i]->SetStop();
  for (unsigned i = 0; i < at; ++i) {
    CancelUntilEnded(taken[i]->Handle(), false);
    delete taken[i];
  }
  if (taken != nullptr) QivGuiBase::FreeParticle(count * sizeof(TraceWorkerThread*), taken);
  // Workers whose clients went away have deleted themselves; their threads may still be ending.
  for (;;) {
    EnterCriticalSection(&set.lock);
    auto* node = set.ending.GetFirst();
    const HANDLE thread = node != nullptr ? node->key : nullptr;
    if (thread != nullptr) set.ending.Delete(thread);
    LeaveCriticalSection(&set.lock);
    if (thread == nullptr) break;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }

  g_fields.store(nullptr, std::memory_order_release);
  if (g_view != nullptr) UnmapViewOfFile(g_view);
  if (g_mapping != nullptr) CloseHandle(g_mapping);
  g_view = nullptr;
  g_mapping = nullptr;
  g_callback.store(nullptr, std::memory_order_release);
  return true;
}

bool TraceServerLine(const char* line, unsigned length, unsigned state) {
  TraceLineCallback callback = g_callback.load(std::memory_order_acquire);
  if (callback == nullptr) return false;
  callback(true, true, line, length + 1, state);
  return true;
}

void TracePrint(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintLine(GetCurrentProcessId(), GetCurrentThreadId(), nullptr, format, arguments);
  va_end(arguments);
}

void TracePrintFor(const DEBUG_EVENT* event, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintLine(event != nullptr ? event->dwProcessId : GetCurrentProcessId(),
            event != nullptr ? event->dwThreadId : GetCurrentThreadId(), nullptr, format, arguments);
  va_end(arguments);
}

void TracePrintFor(AnsiStr& text, const DEBUG_EVENT* event, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintLine(event != nullptr ? event->dwProcessId : GetCurrentProcessId(),
            event != nullptr ? event->dwThreadId : GetCurrentThreadId(), &text, format, arguments);
  va_end(arguments);
}

}  // namespace QivGuiTrace
