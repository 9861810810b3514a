// Threads made by the layer: creation over pthreads, the suspension gate, exit codes, priorities as
// nice values, descriptions as kernel thread names, and the carried impersonation tokens and OpenThread. See plat/thread.h.
//
// Every thread the layer knows has a ThreadObject: those made by CreateThread from the start, any
// other thread (the main thread, a std::thread) from the moment it names or prioritises itself
// through the current-thread pseudo handle. The thread itself holds one reference until it ends; each
// handle holds another.
#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/message.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "kernel/text.h"
#include "kernel/threadtoken.h"
#include "kernel/waitable.h"

namespace QivPlat {
namespace {

// The kernel keeps 15 bytes of a thread's name (16 with the terminator).
constexpr size_t kKernelNameBytes = 15;

class ThreadObject;

// The process's live threads by kernel id, for OpenThread. A thread enters on its first step and
// leaves before it ends, so a reused id never finds the thread that had it before.
//
// A child of fork lists only the forking thread. It must not get there by freeing and allocating in
// fork's child handler: another thread may have been inside the allocator at the fork, holding a lock
// that nobody releases in the child (the sanitizers' allocators do not reset theirs), and the child
// would wait on it for ever. So the handler only notes the fork, and the first use of the table in
// the child rebuilds it.
struct LiveThreads {
  std::mutex lock;
  std::unordered_map<pid_t, ThreadObject*> byId;  // use through Listed
  pid_t owner = getpid();          // the process whose threads byId holds
  ThreadObject* forker = nullptr;  // in a child of fork not rebuilt yet: the thread that forked
  pid_t forkerId = 0;
};
LiveThreads& TheLiveThreads() {
  static LiveThreads* threads = new LiveThreads;  // threads end during static destruction too
  return *threads;
}

// Under live.lock: the threads of the calling process.
std::unordered_map<pid_t, ThreadObject*>& Listed(LiveThreads& live) {
  const pid_t self = getpid();
  if (live.owner != self) {
    live.byId.clear();
    if (live.forker != nullptr) live.byId[live.forkerId] = live.forker;
    live.forker = nullptr;
    live.owner = self;
  }
  return live.byId;
}

int NiceOfPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      return 19;
    case THREAD_PRIORITY_LOWEST:
      return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return -5;
    case THREAD_PRIORITY_HIGHEST:
      return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return -20;
    default:
      return 0;
  }
}

// The nearest priority of a nice value that was not set through the layer (inherited, or set by
// another program).
int PriorityOfNice(int nice) {
  if (nice >= 15) return THREAD_PRIORITY_IDLE;
  if (nice >= 8) return THREAD_PRIORITY_LOWEST;
  if (nice >= 3) return THREAD_PRIORITY_BELOW_NORMAL;
  if (nice >= -2) return THREAD_PRIORITY_NORMAL;
  if (nice >= -7) return THREAD_PRIORITY_ABOVE_NORMAL;
  if (nice >= -14) return THREAD_PRIORITY_HIGHEST;
  return THREAD_PRIORITY_TIME_CRITICAL;
}

bool IsSettablePriority(int priority) {
  return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
         (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
}

// Lowering a nice value needs CAP_SYS_NICE or room under RLIMIT_NICE. Windows lets any thread of a
// normal process go up to time critical, so a refused value becomes the lowest one the thread may
// have, rather than a failure the callers never expect.
void ApplyNice(pid_t tid, int nice) {
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0) return;
  if (errno != EACCES && errno != EPERM) return;
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return;
  int reachable = current;
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) == 0) {
    const rlim_t room = limit.rlim_cur == RLIM_INFINITY ? 40 : std::min<rlim_t>(limit.rlim_cur, 40);
    reachable = std::min(current, 20 - static_cast<int>(room));
  }
  const int target = std::max(nice, reachable);
  if (target != current) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), target);
}

class ThreadObject final : public Waitable {
 public:
  // A thread about to be made by CreateThread: it stops at the gate until CreateThread has written
  // its id and, with CREATE_SUSPENDED, until it is resumed.
  ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter)
      : Waitable(ObjectType::Thread), start_(start), parameter_(parameter), suspendCount_(1) {}
  // The calling thread, which the layer did not make.
  ThreadObject() : Waitable(ObjectType::Thread), suspendCount_(0), passedGate_(true) { Begin(); }

  bool IsSignalledForLocked(DWORD) const override { return ended_; }
  bool AcquireLocked(DWORD) override { return false; }

  // On the thread itself, first thing.
  void Begin() {
    Hold hold(this);
    tid_ = static_cast<pid_t>(GetCurrentThreadId());
    pthread_ = pthread_self();
    pid_ = getpid();
    alive_ = true;
    begun_ = true;
    pthread_cond_broadcast(&changed_);
    LiveThreads& live = TheLiveThreads();
    std::lock_guard<std::mutex> listed(live.lock);
    Listed(live)[tid_] = this;
  }

  // By CreateThread: the id, once the thread has published it.
  DWORD WaitBegun() {
    Hold hold(this);
    while (!begun_) pthread_cond_wait(&changed_, &lock_);
    return static_cast<DWORD>(tid_);
  }

  // On the thread: waits at the gate; false when the thread was ended there.
  bool PassGate() {
    Hold hold(this);
    while (suspendCount_ > 0 && !cancelled_) pthread_cond_wait(&changed_, &lock_);
    passedGate_ = true;
    if (cancelled_) exitCode_ = cancelCode_;
    return !cancelled_;
  }

  DWORD Run() { return start_(parameter_); }

  DWORD Resume() {
    Hold hold(this);
    const DWORD previous = suspendCount_;
    if (previous > 0 && --suspendCount_ == 0) pthread_cond_broadcast(&changed_);
    return previous;
  }

  // Only a thread still at the gate can be held there longer.
  DWORD Suspend() {
    Hold hold(this);
    if (suspendCount_ == 0 || cancelled_) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return static_cast<DWORD>(-1);
    }
    return suspendCount_++;
  }

  bool Terminate(DWORD code) {
    Hold hold(this);
    if (cancelled_) return true;
    if (suspendCount_ == 0) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return false;
    }
    cancelled_ = true;
    cancelCode_ = code;
    suspendCount_ = 0;
    pthread_cond_broadcast(&changed_);
    return true;
  }

  DWORD Id() {
    Hold hold(this);
    return static_cast<DWORD>(tid_);
  }

  void SetPriority(int priority) {
    Hold hold(this);
    priority_ = priority;
    prioritySet_ = true;
    if (KernelThreadLocked()) ApplyNice(tid_, NiceOfPriority(priority));
  }

  int GetPriority() {
    Hold hold(this);
    if (prioritySet_) return priority_;
    if (KernelThreadLocked()) {
      errno = 0;
      const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid_));
      if (errno == 0) return PriorityOfNice(nice);
    }
    return THREAD_PRIORITY_NORMAL;
  }

  HRESULT SetDescription(std::u16string description) {
    const std::string utf8 = Utf16ToUtf8(std::u16string_view(description));
    const std::string kernelName = utf8.substr(0, Utf8CutPoint(utf8, kKernelNameBytes));
    Hold hold(this);
    description_ = std::move(description);
    if (!KernelThreadLocked()) return S_OK;
    const int rc = pthread_setname_np(pthread_, kernelName.c_str());
    return rc == 0 ? S_OK : HRESULT_FROM_WIN32(ErrorFromErrno(rc));
  }

  HRESULT CopyDescription(LPWSTR* out) {
    Hold hold(this);
    const size_t bytes = (description_.size() + 1) * sizeof(WCHAR);
    auto* copy = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, bytes));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::copy(description_.begin(), description_.end(), copy);
    copy[description_.size()] = 0;
    *out = copy;
    return S_OK;
  }

  // On the thread, after every other thread-local destructor of it has run.
  void Finish() {
    KernelObject* token = nullptr;
    {
      LiveThreads& live = TheLiveThreads();
      std::lock_guard<std::mutex> listed(live.lock);
      auto& byId = Listed(live);
      auto at = byId.find(tid_);
      if (at != byId.end() && at->second == this) byId.erase(at);
    }
    {
      Hold hold(this);
      alive_ = false;
      token = std::exchange(token_, nullptr);
    }
    if (token != nullptr) token->Release();
    DispatcherLock lock;
    endedCode_ = exitCode_;
    ended_ = true;
    SatisfyWaitersLocked();
  }

  DWORD ExitCode() {
    DispatcherLock lock;
    return ended_ ? endedCode_ : STILL_ACTIVE;
  }

  // The child of fork goes on with the forking thread only, under a new id; the other threads do not
  // exist there, and their kernel ids must not be used (pid_ tells them apart).
  // The id comes from the kernel: the layer's own memo of it may still hold the parent's here.
  void AdoptInChild(pid_t tid) {
    pthread_mutex_init(&lock_, nullptr);
    pthread_cond_init(&changed_, nullptr);
    tid_ = tid;
    pid_ = getpid();
  }

  // On the thread itself: what its procedure returned or ExitThread gave.
  void SetExitCode(DWORD code) { exitCode_ = code; }

  KernelObject* Token() {
    Hold hold(this);
    if (token_ != nullptr) token_->AddRef();
    return token_;
  }
  void SetToken(KernelObject* token) {
    if (token != nullptr) token->AddRef();
    KernelObject* previous;
    {
      Hold hold(this);
      previous = std::exchange(token_, token);
    }
    if (previous != nullptr) previous->Release();
  }

 private:
  ~ThreadObject() override {
    if (token_ != nullptr) token_->Release();
    pthread_cond_destroy(&changed_);
    pthread_mutex_destroy(&lock_);
  }

  class Hold {
   public:
    explicit Hold(ThreadObject* object) : object_(object) { pthread_mutex_lock(&object_->lock_); }
    ~Hold() { pthread_mutex_unlock(&object_->lock_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    ThreadObject* object_;
  };

  // Under lock_: whether tid_ and pthread_ name a thread that exists. The thread clears alive_ under
  // the lock before it ends, so a kernel call made under the lock never reaches a reused id.
  bool KernelThreadLocked() const { return alive_ && pid_ == getpid(); }

  const LPTHREAD_START_ROUTINE start_ = nullptr;
  LPVOID const parameter_ = nullptr;

  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
  // Under lock_.
  pid_t tid_ = 0;
  pid_t pid_ = 0;
  pthread_t pthread_{};
  bool begun_ = false;
  bool alive_ = false;
  DWORD suspendCount_;
  bool passedGate_ = false;
  bool cancelled_ = false;
  DWORD cancelCode_ = 0;
  int priority_ = THREAD_PRIORITY_NORMAL;
  bool prioritySet_ = false;
  std::u16string description_;
  KernelObject* token_ = nullptr;  // the impersonation token, referenced
  DWORD exitCode_ = 0;  // touched by the thread only
  // Under the dispatcher lock.
  bool ended_ = false;
  DWORD endedCode_ = STILL_ACTIVE;
};

// The calling thread's object, when it has one; plain data, so it serves until the thread is gone.
thread_local ThreadObject* t_self;
thread_local bool t_finished;

// Ends the thread's object. The first thread-local with a destructor that a layer-made thread
// touches, so it is destroyed last: destructors registered meanwhile, even by other destructors,
// run before it.
struct ThreadEnd {
  bool armed = false;
  ~ThreadEnd() {
    t_finished = true;
    ThreadObject* self = t_self;
    if (self == nullptr) return;
    self->Finish();
    t_self = nullptr;
    self->Release();
  }
};
thread_local ThreadEnd t_end;

void Adopt(ThreadObject* object) {
  t_self = object;
  t_end.armed = true;  // the first touch registers the destructor
}

// The calling thread's object, made on first use for a thread the layer did not make; null (with
// the last error) when it cannot be made, or while the thread ends.
ThreadObject* CurrentThreadObject() {
  if (t_self != nullptr) return t_self;
  if (t_finished) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* object = new (std::nothrow) ThreadObject();
  if (object == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Adopt(object);
  return object;
}

// The thread object a handle names, with a reference; the pseudo handle names the calling thread.
ObjectRef<ThreadObject> ReferenceThread(HANDLE handle) {
  if (handle == CurrentThreadPseudoHandle()) {
    ThreadObject* self = CurrentThreadObject();
    if (self == nullptr) return {};
    self->AddRef();
    return ObjectRef<ThreadObject>(self);
  }
  return ReferenceHandleAs<ThreadObject>(handle, ObjectType::Thread);
}


void* ThreadMain(void* argument) {
  auto* self = static_cast<ThreadObject*>(argument);
  Adopt(self);
  self->Begin();
  if (self->PassGate()) self->SetExitCode(self->Run());
  return nullptr;
}

// The pthread stack size for a Windows stack size; 0 keeps the default. Without the reservation flag
// Windows takes the size as what the stack commits at first and keeps the default reservation, so
// only a larger size matters.
size_t StackBytes(SIZE_T stackSize, bool reservation) {
  if (stackSize == 0) return 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  size_t defaultBytes = 0;
  pthread_attr_getstacksize(&attr, &defaultBytes);
  pthread_attr_destroy(&attr);
  if (!reservation && stackSize <= defaultBytes) return 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = std::max<size_t>(stackSize, static_cast<size_t>(PTHREAD_STACK_MIN));
  return (bytes + page - 1) / page * page;
}

int StartThread(ThreadObject* object, size_t stackBytes) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins: the handle's wait is the join.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = stackBytes != 0 ? pthread_attr_setstacksize(&attr, stackBytes) : 0;
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, &ThreadMain, object);
  pthread_attr_destroy(&attr);
  // A stack too small for the thread's own thread-local data is refused; the default one holds it.
  if (rc == EINVAL && stackBytes != 0) return StartThread(object, 0);
  return rc;
}

// The table is held across the fork so that the child never sees it half changed; the child's
// handler calls nothing that may allocate.
void LockForFork() { TheLiveThreads().lock.lock(); }
void UnlockInParent() { TheLiveThreads().lock.unlock(); }
void AdoptInChild() {
  LiveThreads& live = TheLiveThreads();
  const pid_t tid = gettid();
  if (t_self != nullptr) t_self->AdoptInChild(tid);
  live.forker = t_self;
  live.forkerId = tid;
  live.lock.unlock();
}
__attribute__((constructor)) void RegisterForkHandler() { pthread_atfork(LockForFork, UnlockInParent, AdoptInChild); }

}  // namespace

ObjectRef<KernelObject> CarriedThreadToken(HANDLE thread, bool& ok) {
  ObjectRef<ThreadObject> object = ReferenceThread(thread);
  ok = static_cast<bool>(object);
  if (!ok) return {};
  return ObjectRef<KernelObject>(object->Token());
}

bool CarryThreadToken(HANDLE thread, KernelObject* token) {
  ObjectRef<ThreadObject> object = ReferenceThread(thread);
  if (!object) return false;
  object->SetToken(token);
  return true;
}

}  // namespace QivPlat

using namespace QivPlat;

namespace {
std::atomic<bool> g_creationFails{false};
}  // namespace

void QivPlat::SetThreadCreationFails(bool fail) { g_creationFails.store(fail, std::memory_order_relaxed); }

bool QivPlat::OtherThreadsRun() {
  const auto self = static_cast<pid_t>(GetCurrentThreadId());
  LiveThreads& live = TheLiveThreads();
  std::lock_guard<std::mutex> listed(live.lock);
  for (const auto& entry : Listed(live))
    if (entry.first != self) return true;
  return false;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD threadId) {
  (void)attributes;
  if (start == nullptr || (flags & ~(CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (g_creationFails.load(std::memory_order_relaxed)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* object = new (std::nothrow) ThreadObject(start, parameter);
  if (object == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  object->AddRef();  // the thread's own
  HANDLE handle = InsertHandle(object);
  if (handle == nullptr) {
    object->Release();
    return nullptr;
  }

  const int rc = StartThread(object, StackBytes(stackSize, (flags & STACK_SIZE_PARAM_IS_A_RESERVATION) != 0));
  if (rc != 0) {
    RemoveHandle(handle);
    object->Release();
    // Windows reports a thread it cannot make for want of resources as lack of memory.
    SetLastError(rc == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY : ErrorFromErrno(rc));
    return nullptr;
  }
  const DWORD id = object->WaitBegun();
  if (threadId != nullptr) *threadId = id;
  if ((flags & CREATE_SUSPENDED) == 0) object->Resume();
  return handle;
}

void WINAPI ExitThread(DWORD exitCode) {
  if (ThreadObject* self = t_self) self->SetExitCode(exitCode);
  pthread_exit(nullptr);
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (thread == CurrentThreadPseudoHandle()) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  ObjectRef<ThreadObject> object = ReferenceHandleAs<ThreadObject>(thread, ObjectType::Thread);
  if (!object) return FALSE;
  *exitCode = object->ExitCode();
  return TRUE;
}

DWORD WINAPI GetThreadId(HANDLE thread) {
  if (thread == CurrentThreadPseudoHandle()) return GetCurrentThreadId();
  ObjectRef<ThreadObject> object = ReferenceHandleAs<ThreadObject>(thread, ObjectType::Thread);
  return object ? object->Id() : 0;
}

// The calling thread runs, so it is not suspended.
DWORD WINAPI ResumeThread(HANDLE thread) {
  if (thread == CurrentThreadPseudoHandle()) return 0;
  ObjectRef<ThreadObject> object = ReferenceHandleAs<ThreadObject>(thread, ObjectType::Thread);
  return object ? object->Resume() : static_cast<DWORD>(-1);
}

DWORD WINAPI SuspendThread(HANDLE thread) {
  if (thread == CurrentThreadPseudoHandle()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return static_cast<DWORD>(-1);
  }
  ObjectRef<ThreadObject> object = ReferenceHandleAs<ThreadObject>(thread, ObjectType::Thread);
  return object ? object->Suspend() : static_cast<DWORD>(-1);
}

BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode) {
  if (thread == CurrentThreadPseudoHandle()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  ObjectRef<ThreadObject> object = ReferenceHandleAs<ThreadObject>(thread, ObjectType::Thread);
  return object && object->Terminate(exitCode) ? TRUE : FALSE;
}

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
  if (!IsSettablePriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ObjectRef<ThreadObject> object = ReferenceThread(thread);
  if (!object) return FALSE;
  object->SetPriority(priority);
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread) {
  ObjectRef<ThreadObject> object = ReferenceThread(thread);
  return object ? object->GetPriority() : THREAD_PRIORITY_ERROR_RETURN;
}

HRESULT WINAPI SetThreadDescription(HANDLE thread, LPCWSTR description) {
  if (description == nullptr) return E_INVALIDARG;
  ObjectRef<ThreadObject> object = ReferenceThread(thread);
  if (!object) return HRESULT_FROM_WIN32(GetLastError());
  return object->SetDescription(std::u16string(description));
}

HRESULT WINAPI GetThreadDescription(HANDLE thread, LPWSTR* description) {
  if (description == nullptr) return E_INVALIDARG;
  *description = nullptr;
  ObjectRef<ThreadObject> object = ReferenceThread(thread);
  if (!object) return HRESULT_FROM_WIN32(GetLastError());
  return object->CopyDescription(description);
}

HANDLE WINAPI OpenThread(DWORD access, BOOL inherit, DWORD threadId) {
  (void)access;
  (void)inherit;
  ThreadObject* found = nullptr;
  {
    LiveThreads& live = TheLiveThreads();
    std::lock_guard<std::mutex> listed(live.lock);
    auto& byId = Listed(live);
    auto at = byId.find(static_cast<pid_t>(threadId));
    if (at != byId.end() && at->second->TryAddRef()) found = at->second;
  }
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE handle = InsertHandle(found);
  if (handle == nullptr) found->Release();
  return handle;
}

uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* start)(void*), void* argument,
                         unsigned flags, unsigned* threadId) {
  HANDLE handle =
      CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stackSize, start, argument, flags, threadId);
  if (handle == nullptr) {
    errno = GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? EAGAIN : EINVAL;
    return 0;
  }
  return reinterpret_cast<uintptr_t>(handle);
}

void _endthreadex(unsigned exitCode) { ExitThread(exitCode); }
