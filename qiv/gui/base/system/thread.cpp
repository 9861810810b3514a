// The thread base: starting a run, the thread procedure, suspension, priorities, debugger names and
// the waits for a set of threads.
#include "qiv/gui/base/system/thread.h"

#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

// Debuggers here show the kernel's name of a thread, which the thread description sets. A thread is
// only ever named by itself, first thing, so a name for any other thread id is not given. Naming
// must leave no trace for the caller, the last error included.
void SetThreadDebugName(DWORD threadId, const AnsiStr& name) {
  if (threadId == 0 || !name.IsValid() || threadId != GetCurrentThreadId()) return;
  QivPlat::LastErrorKeeper keep;
  const WideStr wide(name);
  SetThreadDescription(GetCurrentThread(), wide);
}

int WindowsPriority(Priority priority) {
  switch (priority) {
    case PriorityIdle:
      return THREAD_PRIORITY_IDLE;
    case PriorityBelowNormal:
      return THREAD_PRIORITY_BELOW_NORMAL;
    case PriorityAboveNormal:
      return THREAD_PRIORITY_ABOVE_NORMAL;
    case PriorityTimeCritical:
      return THREAD_PRIORITY_TIME_CRITICAL;
    default:
      return THREAD_PRIORITY_NORMAL;
  }
}

Priority ScalePriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      return PriorityIdle;
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
      return PriorityBelowNormal;
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
      return PriorityAboveNormal;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return PriorityTimeCritical;
    default:
      return PriorityNormal;
  }
}

// Hands the calling thread's impersonation token to the new thread. A caller that does not
// impersonate has no token, and the new thread then runs as the process does.
bool CarryImpersonation(HANDLE thread) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &token)) return GetLastError() == ERROR_NO_TOKEN;
  HANDLE target = thread;
  const bool given = SetThreadToken(&target, token) != FALSE;
  QivPlat::LastErrorKeeper keep;
  CloseHandle(token);
  return given;
}

}  // namespace

Thread::Thread(AnsiStr const& name)
    : startEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), name_(name), threadId_(0), threadHandle_(nullptr) {}

Thread::~Thread() {
  if (threadHandle_ != nullptr) CloseHandle(threadHandle_);
  if (startEvent_ != nullptr) CloseHandle(startEvent_);
}

bool Thread::ReleaseEndedRun() {
  if (threadHandle_ == nullptr) return true;
  DWORD code = 0;
  if (!GetExitCodeThread(threadHandle_, &code) || code == STILL_ACTIVE) return false;
  CloseHandle(threadHandle_);
  threadHandle_ = nullptr;
  return true;
}

bool Thread::Start() {
  if (!ReleaseEndedRun()) return false;
  threadHandle_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadProc, this, 0, &threadId_));
  if (threadHandle_ == nullptr) return false;
  return SetEvent(startEvent_) != FALSE;
}

bool Thread::Start(bool impersonate, bool suspended) {
  if (!ReleaseEndedRun()) return false;
  threadHandle_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadProc, this, CREATE_SUSPENDED, &threadId_));
  if (threadHandle_ == nullptr) return false;
  bool started = !impersonate || CarryImpersonation(threadHandle_);
  if (started) started = SetEvent(startEvent_) != FALSE;
  if (started && !suspended) started = ResumeThread(threadHandle_) != static_cast<DWORD>(-1);
  if (started) return true;
  AbandonSuspendedThread();
  return false;
}

void Thread::AbandonSuspendedThread() {
  QivPlat::LastErrorKeeper keep;
  // The thread still waits in front of its procedure, where ending it is safe: it leaves without
  // running ThreadProc, so it never touches this object.
  TerminateThread(threadHandle_, 0);
  CloseHandle(threadHandle_);
  threadHandle_ = nullptr;
}

unsigned WINAPI Thread::ThreadProc(void* argument) {
  auto* self = static_cast<Thread*>(argument);
  SetThreadDebugName(self->threadId_, self->name_);
  const DWORD waited = WaitForSingleObject(self->startEvent_, INFINITE);
  if (waited == WAIT_TIMEOUT)
    SetLastError(ERROR_TIMEOUT);
  else if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
    self->Execute();
  // The object may be gone once Execute has returned.
  DoThreadExitHandler(static_cast<unsigned long>(GetCurrentThreadId()));
  return 0;
}

bool Thread::Suspend() { return threadHandle_ != nullptr && SuspendThread(threadHandle_) != static_cast<DWORD>(-1); }

bool Thread::Resume() { return threadHandle_ != nullptr && ResumeThread(threadHandle_) != static_cast<DWORD>(-1); }

bool Thread::SetPriority(Priority priority) {
  return threadHandle_ != nullptr && SetThreadPriority(threadHandle_, WindowsPriority(priority)) != FALSE;
}

Priority Thread::GetPriority() {
  if (threadHandle_ == nullptr) return PriorityNormal;
  return ScalePriority(GetThreadPriority(threadHandle_));
}

bool Thread::IsStarted() const { return threadHandle_ != nullptr; }

bool Thread::IsTerminated() const {
  DWORD code = 0;
  return threadHandle_ != nullptr && GetExitCodeThread(threadHandle_, &code) && code != STILL_ACTIVE;
}

bool Wait(unsigned count, Thread** threads) { return Wait(count, threads, INFINITE); }

bool Wait(unsigned count, Thread** threads, unsigned milliseconds) {
  if (count == 0) return true;
  if (threads == nullptr) return false;
  HANDLE batch[MAXIMUM_WAIT_OBJECTS];
  for (unsigned first = 0; first < count;) {
    const unsigned size = count - first < MAXIMUM_WAIT_OBJECTS ? count - first : MAXIMUM_WAIT_OBJECTS;
    for (unsigned i = 0; i < size; ++i) {
      Thread* thread = threads[first + i];
      if (thread == nullptr || thread->threadHandle_ == nullptr) return false;
      batch[i] = thread->threadHandle_;
    }
    const DWORD result = WaitForMultipleObjects(size, batch, TRUE, milliseconds);
    if (result == WAIT_TIMEOUT) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    const bool ended =
        result < WAIT_OBJECT_0 + size || (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + size);
    if (!ended) return false;
    first += size;
  }
  return true;
}

}  // namespace QivGuiBase
