// How the base library comes up and goes down in a process. This file also holds the ordered list of
// the library's process-wide objects and, right after it, the library's entry point, so that process
// attach follows their construction and process detach precedes their destruction.

#include "qiv/gui/base/system/startup.h"

#include <cxxabi.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/interlocked.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/diagnostics/callstack.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/system/startorder_internal.h"
#include "qiv/gui/base/system/startupdiag_internal.h"
#include "qiv/gui/base/diagnostics/exceptionfilter_internal.h"
#include "qiv/gui/base/diagnostics/tracestart_internal.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/module/instancelist.h"

extern "C" {
extern void* __dso_handle;
}

namespace QivGuiBase {

// ---------------------------------------------------------------------------------------------------
// Lazily built objects

void* LazyStaticBase::Build() {
  int32_t expected = 0;
  if (once_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    builder_.store(GetCurrentThreadId(), std::memory_order_relaxed);
    void* object = create_();
    if (object == nullptr) {
      // Nothing to keep; a later call tries again.
      builder_.store(0, std::memory_order_relaxed);
      once_.store(0, std::memory_order_release);
      return nullptr;
    }
    object_.store(object, std::memory_order_release);
    int32_t notBuilt = LifeNotBuilt;
    state_.compare_exchange_strong(notBuilt, LifeAlive, std::memory_order_acq_rel);
    // Registered now, so it runs in the reverse order of construction among the library's statics.
    abi::__cxa_atexit(&LazyStaticBase::DestroyAtExit, this, &__dso_handle);
    once_.store(2, std::memory_order_release);
    return object;
  }
  if (expected == 2) return object_.load(std::memory_order_acquire);
  // Asked again by its own constructor: there is no object yet.
  if (builder_.load(std::memory_order_relaxed) == GetCurrentThreadId()) return nullptr;
  for (unsigned attempt = 0; once_.load(std::memory_order_acquire) == 1; ++attempt) {
    if (attempt < 1000)
      YieldProcessor();
    else
      Sleep(0);
  }
  return object_.load(std::memory_order_acquire);
}

void LazyStaticBase::DestroyAtExit(void* self) {
  auto* lazy = static_cast<LazyStaticBase*>(self);
  lazy->state_.store(LifeDestroyed, std::memory_order_release);
  void* object = lazy->object_.exchange(nullptr, std::memory_order_acq_rel);
  if (object != nullptr) lazy->destroy_(object);
}

// ---------------------------------------------------------------------------------------------------
// Per-thread record slots

namespace {

// The thread whose exit handlers the calling thread is running (0: none), and whether the handler
// just run left its work to that thread because it could not reach the thread's record.
thread_local DWORD t_runningHandlersFor = 0;
thread_local bool t_handlerDeferred = false;

bool RunningForCallingThread() {
  return t_runningHandlersFor == 0 || t_runningHandlersFor == GetCurrentThreadId();
}

// Marks the handlers run in its scope as run for the given thread.
class RunningHandlersFor {
 public:
  explicit RunningHandlersFor(DWORD threadId) : previous_(t_runningHandlersFor) { t_runningHandlersFor = threadId; }
  ~RunningHandlersFor() { t_runningHandlersFor = previous_; }
  RunningHandlersFor(const RunningHandlersFor&) = delete;
  RunningHandlersFor& operator=(const RunningHandlersFor&) = delete;

 private:
  DWORD previous_;
};

// Every record handed to a thread and not yet released. A thread that ends while the process ends
// may find its slot already gone and cannot release its record; kept here, the record stays reachable
// rather than lost with the thread's storage, so leak checkers do not take it for a leak. Plain C
// memory under a plain mutex: records are made inside the allocator's own slow path.
pthread_mutex_t g_liveRecordsLock = PTHREAD_MUTEX_INITIALIZER;
void** g_liveRecords = nullptr;
size_t g_liveRecordCount = 0;
size_t g_liveRecordCapacity = 0;

bool NoteLiveRecord(void* record) {
  pthread_mutex_lock(&g_liveRecordsLock);
  bool noted = true;
  if (g_liveRecordCount == g_liveRecordCapacity) {
    const size_t capacity = g_liveRecordCapacity == 0 ? 64 : g_liveRecordCapacity * 2;
    auto* grown = static_cast<void**>(realloc(g_liveRecords, capacity * sizeof(void*)));
    if (grown == nullptr) {
      noted = false;
    } else {
      g_liveRecords = grown;
      g_liveRecordCapacity = capacity;
    }
  }
  if (noted) g_liveRecords[g_liveRecordCount++] = record;
  pthread_mutex_unlock(&g_liveRecordsLock);
  return noted;
}

void ForgetLiveRecord(void* record) {
  pthread_mutex_lock(&g_liveRecordsLock);
  for (size_t i = g_liveRecordCount; i > 0; --i) {
    if (g_liveRecords[i - 1] == record) {
      g_liveRecords[i - 1] = g_liveRecords[--g_liveRecordCount];
      break;
    }
  }
  pthread_mutex_unlock(&g_liveRecordsLock);
}

}  // namespace

ThreadSlotBase::Core::Core() {
  DWORD allocated = TlsAlloc();
  index = allocated;
}

ThreadSlotBase::Core::~Core() {
  if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
}

void ThreadSlotBase::Build() {
  QivPlat::LastErrorKeeper keep;
  slot_.Get();
}

DWORD ThreadSlotBase::Index() {
  if (slot_.IsDestroyed()) return TLS_OUT_OF_INDEXES;
  Core* core = slot_.Get();
  return core != nullptr ? core->index : TLS_OUT_OF_INDEXES;
}

void* ThreadSlotBase::GetFallbackRecord() {
  if (fallback_.IsDestroyed()) return nullptr;
  return fallback_.Get();
}

void* ThreadSlotBase::PeekOwnRecord() {
  QivPlat::LastErrorKeeper keep;
  DWORD index = Index();
  if (index == TLS_OUT_OF_INDEXES) return nullptr;
  void* value = TlsGetValue(index);
  return value == kTornDownRecord ? nullptr : value;
}

void ThreadSlotBase::ProcessEndAction(void* self) {
  auto* slot = static_cast<ThreadSlotBase*>(self);
  DoThreadExitHandler(static_cast<unsigned long>(GetCurrentThreadId()), slot->exitHandler_);
}

void* ThreadSlotBase::GetRecord() {
  QivPlat::LastErrorKeeper keep;
  DWORD index = Index();
  if (index == TLS_OUT_OF_INDEXES) return GetFallbackRecord();
  void* value = TlsGetValue(index);
  if (value == kTornDownRecord) return GetFallbackRecord();
  if (value != nullptr) return value;

  void* record = ops_.create(GetCurrentThreadId());
  if (record == nullptr) return GetFallbackRecord();
  if (!NoteLiveRecord(record)) {
    ops_.release(record);
    return GetFallbackRecord();
  }
  if (!TlsSetValue(index, record)) {
    ForgetLiveRecord(record);
    ops_.release(record);
    return GetFallbackRecord();
  }
  if (!processEndRegistered_.exchange(true, std::memory_order_acq_rel)) {
    // Registered after the slot was built, so it runs before the slot is destroyed: the thread that
    // carries out the process end gets its record released like any other thread.
    abi::__cxa_atexit(&ThreadSlotBase::ProcessEndAction, this, &__dso_handle);
  }
  if (!SetThreadExitHandler(exitHandler_, priority_)) {
    TlsSetValue(index, nullptr);
    ForgetLiveRecord(record);
    ops_.release(record);
    return GetFallbackRecord();
  }
  return record;
}

void ThreadSlotBase::ReleaseThreadRecord() {
  // Records live in the storage of their own thread. Run on behalf of another thread, this handler
  // would release the calling thread's record instead; it stays registered for that thread's own end.
  if (!RunningForCallingThread()) {
    t_handlerDeferred = true;
    return;
  }
  QivPlat::LastErrorKeeper keep;
  DWORD index = Index();
  if (index == TLS_OUT_OF_INDEXES) return;
  void* value = TlsGetValue(index);
  TlsSetValue(index, kTornDownRecord);
  if (value != nullptr && value != kTornDownRecord) {
    ForgetLiveRecord(value);
    ops_.release(value);
  }
}

// ---------------------------------------------------------------------------------------------------
// Module handle and the thread detach of threads that use the library

namespace {

std::atomic<HINSTANCE> g_libraryInstance{nullptr};
std::atomic<bool> g_processDetached{false};
// A thread that registered exit handlers before process attach (the loading thread); it is noted for
// thread detach once the module is attached.
std::atomic<DWORD> g_pendingThreadUse{0};
thread_local bool t_threadUseNoted = false;

void StoreLibraryInstance(HINSTANCE module) { g_libraryInstance.store(module, std::memory_order_release); }

// Linux has no thread detach of its own: a thread that will need its records released at its end is
// made known to the platform, which then delivers thread detach to the library's entry point.
void NoteThreadForDetach() {
  if (t_threadUseNoted) return;
  HINSTANCE library = g_libraryInstance.load(std::memory_order_acquire);
  if (library == nullptr) {
    g_pendingThreadUse.store(GetCurrentThreadId(), std::memory_order_relaxed);
    return;
  }
  if (g_processDetached.load(std::memory_order_acquire)) return;
  t_threadUseNoted = true;
  QivPlat::LastErrorKeeper keep;
  QivPlat::NoteThreadUse(library);
}

}  // namespace

HINSTANCE GetLibraryInstance() { return g_libraryInstance.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------------------------------
// Thread-exit handlers

namespace {

struct HandlerEntry {
  void (*handler)();
  int32_t priority;
  HandlerEntry* next;
};

struct ThreadEntry {
  uint32_t threadId;
  HandlerEntry* handlers;
  ThreadEntry* next;
};

static_assert(sizeof(HandlerEntry) == 24 && sizeof(ThreadEntry) == 24, "entries are 24 bytes each");

struct ThreadExitHandlerList {
  ~ThreadExitHandlerList() {
    for (ThreadEntry* thread = threads; thread != nullptr;) {
      ThreadEntry* nextThread = thread->next;
      for (HandlerEntry* entry = thread->handlers; entry != nullptr;) {
        HandlerEntry* nextEntry = entry->next;
        free(entry);
        entry = nextEntry;
      }
      free(thread);
      thread = nextThread;
    }
  }

  void Lock() {
    for (unsigned attempt = 0;; ++attempt) {
      if (__atomic_load_n(&lockWord, __ATOMIC_RELAXED) == -1 && InterlockedIncrement(&lockWord) == 0) return;
      if (attempt < 1001)
        YieldProcessor();
      else
        Sleep(0);
    }
  }
  void Unlock() { __atomic_store_n(&lockWord, -1, __ATOMIC_RELEASE); }

  ThreadEntry** Find(uint32_t threadId) {
    ThreadEntry** link = &threads;
    while (*link != nullptr && (*link)->threadId != threadId) link = &(*link)->next;
    return link;
  }

  LONG volatile lockWord = -1;
  ThreadEntry* threads = nullptr;  // newest first
};

constinit LazyStatic<ThreadExitHandlerList> g_exitHandlers;

void FreeThreadEntry(ThreadEntry* thread) {
  for (HandlerEntry* entry = thread->handlers; entry != nullptr;) {
    HandlerEntry* next = entry->next;
    free(entry);
    entry = next;
  }
  free(thread);
}

}  // namespace

void BuildThreadExitHandlerList() { g_exitHandlers.Get(); }

bool SetThreadExitHandler(void (*handler)(), int priority) {
  if (g_exitHandlers.IsDestroyed()) return true;
  ThreadExitHandlerList* list = g_exitHandlers.Get();
  if (list == nullptr) return g_exitHandlers.IsDestroyed();
  if (priority == INT_MAX) priority = 0;
  const uint32_t threadId = GetCurrentThreadId();

  // Allocated outside the lock; whatever is not used is freed after it.
  auto* entry = static_cast<HandlerEntry*>(malloc(sizeof(HandlerEntry)));
  if (entry == nullptr) return false;
  entry->handler = handler;
  entry->priority = priority;
  entry->next = nullptr;
  ThreadEntry* spare = nullptr;

  list->Lock();
  ThreadEntry* thread = *list->Find(threadId);
  if (thread == nullptr) {
    list->Unlock();
    spare = static_cast<ThreadEntry*>(malloc(sizeof(ThreadEntry)));
    if (spare == nullptr) {
      free(entry);
      return false;
    }
    spare->threadId = threadId;
    spare->handlers = nullptr;
    list->Lock();
    thread = *list->Find(threadId);
    if (thread == nullptr) {
      thread = spare;
      spare = nullptr;
      thread->next = list->threads;
      list->threads = thread;
    }
  }
  HandlerEntry** link = &thread->handlers;
  while (*link != nullptr && (*link)->priority >= priority) link = &(*link)->next;
  entry->next = *link;
  *link = entry;
  list->Unlock();
  free(spare);

  NoteThreadForDetach();
  return true;
}

void DoThreadExitHandler(unsigned long threadId) {
  if (g_exitHandlers.IsDestroyed()) return;
  ThreadExitHandlerList* list = g_exitHandlers.Get();
  if (list == nullptr) return;
  const auto id = static_cast<uint32_t>(threadId);
  // One handler at a time, taken off the list under the lock and run outside it: a handler may
  // register further handlers of the thread (a record created while another is released), and those
  // run in their place of the order too.
  HandlerEntry* deferred = nullptr;  // in run order
  HandlerEntry** deferredEnd = &deferred;
  for (;;) {
    list->Lock();
    ThreadEntry* thread = *list->Find(id);
    HandlerEntry* entry = thread != nullptr ? thread->handlers : nullptr;
    if (entry != nullptr) thread->handlers = entry->next;
    list->Unlock();
    if (entry == nullptr) break;
    t_handlerDeferred = false;
    {
      RunningHandlersFor scope(id);
      // A handler that faults is given up; the thread's other handlers still run.
      GuardedBlock("ThreadExitData::dtor", 1, [entry] { entry->handler(); });
    }
    if (t_handlerDeferred) {
      t_handlerDeferred = false;
      entry->next = nullptr;
      *deferredEnd = entry;
      deferredEnd = &entry->next;
    } else {
      free(entry);
    }
    if (g_exitHandlers.IsDestroyed()) return;
  }
  list->Lock();
  ThreadEntry** link = list->Find(id);
  ThreadEntry* thread = *link;
  if (thread != nullptr && deferred != nullptr) {
    // Handlers that only the thread itself can run go back in their order.
    while (deferred != nullptr) {
      HandlerEntry* entry = deferred;
      deferred = entry->next;
      HandlerEntry** place = &thread->handlers;
      while (*place != nullptr && (*place)->priority >= entry->priority) place = &(*place)->next;
      entry->next = *place;
      *place = entry;
    }
    thread = nullptr;
  } else if (thread != nullptr) {
    *link = thread->next;
  }
  list->Unlock();
  if (thread != nullptr) FreeThreadEntry(thread);
  for (HandlerEntry* entry = deferred; entry != nullptr;) {
    HandlerEntry* next = entry->next;
    free(entry);
    entry = next;
  }
}

void DoThreadExitHandler(unsigned long threadId, void (*handler)()) {
  if (g_exitHandlers.IsDestroyed()) return;
  ThreadExitHandlerList* list = g_exitHandlers.Get();
  if (list == nullptr) return;
  list->Lock();
  ThreadEntry* thread = *list->Find(static_cast<uint32_t>(threadId));
  HandlerEntry* found = nullptr;
  if (thread != nullptr) {
    for (HandlerEntry** link = &thread->handlers; *link != nullptr; link = &(*link)->next) {
      if ((*link)->handler == handler) {
        found = *link;
        *link = found->next;
        break;
      }
    }
  }
  list->Unlock();
  if (found == nullptr) return;
  t_handlerDeferred = false;
  {
    RunningHandlersFor scope(static_cast<DWORD>(threadId));
    GuardedBlock("ThreadExitData::dtor", 1, [found] { found->handler(); });
  }
  if (t_handlerDeferred) {
    // Only the thread itself can run it: back in its place.
    t_handlerDeferred = false;
    list->Lock();
    ThreadEntry* owner = *list->Find(static_cast<uint32_t>(threadId));
    if (owner != nullptr) {
      HandlerEntry** place = &owner->handlers;
      while (*place != nullptr && (*place)->priority >= found->priority) place = &(*place)->next;
      found->next = *place;
      *place = found;
      found = nullptr;
    }
    list->Unlock();
  }
  free(found);
}

void DoThreadExitHandler() { DoThreadExitHandler(static_cast<unsigned long>(GetCurrentThreadId())); }

void DoThreadExitHandler(void (*handler)()) {
  DoThreadExitHandler(static_cast<unsigned long>(GetCurrentThreadId()), handler);
}

// ---------------------------------------------------------------------------------------------------
// Init section

namespace {

void ReleaseInitSectionRecordOfThread();
constinit ThreadSlot<InitSectionRecord> g_initSectionSlot(&ReleaseInitSectionRecordOfThread, INT_MAX);
void ReleaseInitSectionRecordOfThread() { g_initSectionSlot.ReleaseThreadRecord(); }

}  // namespace

InitSectionRecord::InitSectionRecord() : threadId(GetCurrentThreadId()), inside(false) {}

InitSectionRecord* InitSectionRecord::CreateRecord(DWORD threadId) {
  auto* record = new (std::nothrow) InitSectionRecord();
  if (record != nullptr) record->threadId = threadId;
  return record;
}

void InitSectionRecord::ReleaseRecord(InitSectionRecord* record) { delete record; }

void BuildInitSectionSlot() { g_initSectionSlot.Build(); }

namespace {

// The flag of the threads whose own record is gone. Threads that end while the process ends still
// mark their module calls in it, so it is never destroyed (the slot's own fallback is, with the
// library's statics), and several ending threads write it at once.
InitSectionRecord* SharedInitSectionRecord() {
  static InitSectionRecord* const shared = new (std::nothrow) InitSectionRecord();
  return shared;
}

InitSectionRecord* InitSectionRecordOfThread() {
  InitSectionRecord* record = g_initSectionSlot.Get();
  if (record == nullptr || record != g_initSectionSlot.Fallback()) return record;
  return SharedInitSectionRecord();
}

}  // namespace

void EnterInitSection() {
  if (InitSectionRecord* record = InitSectionRecordOfThread())
    std::atomic_ref<bool>(record->inside).store(true, std::memory_order_relaxed);
}

void LeaveInitSection() {
  if (InitSectionRecord* record = InitSectionRecordOfThread())
    std::atomic_ref<bool>(record->inside).store(false, std::memory_order_relaxed);
}

bool IsInitSection() {
  InitSectionRecord* record = InitSectionRecordOfThread();
  return record != nullptr && std::atomic_ref<bool>(record->inside).load(std::memory_order_relaxed);
}

InitSectionRecord* DiagInitSectionFallback() { return SharedInitSectionRecord(); }
bool DiagHasOwnInitSectionRecord() { return g_initSectionSlot.PeekOwn() != nullptr; }

// ---------------------------------------------------------------------------------------------------
// Lazy-static lock

namespace {

struct LazyStaticLockObject {
  TimedCriticalSection lock{"LazyStatic", true};
};
constinit LazyStatic<LazyStaticLockObject> g_lazyStaticLock;

}  // namespace

TimedCriticalSection& GetLazyStaticLock() {
  LazyStaticLockObject* object = g_lazyStaticLock.Get();
  if (object == nullptr) {
    // Only when the lock could not be allocated or is gone at process end: callers still need a lock
    // to hold, and one that is never destroyed serves them.
    static TimedCriticalSection* lastResort = new (std::nothrow) TimedCriticalSection("LazyStatic", true);
    return *lastResort;
  }
  return object->lock;
}

// ---------------------------------------------------------------------------------------------------
// Start-up

namespace {

bool g_startupDone = false;  // the loading thread runs the start-up; a plain flag

}  // namespace

bool DiagStartupDone() { return g_startupDone; }

BaseInitializer::BaseInitializer() {
  if (g_startupDone) return;
  g_startupDone = true;

  SeedCollectionRandom(GetTickCount());
  g_initSectionSlot.Get();
  GetParticleSwitch().Trace();
  { WideStr taken; }  // the shared empty body of the wide strings exists from now on
  GetCmdLine();
  // The performance-counter frequency is fetched here once the clock functions exist.
  GetCachedVersionInfo();
  GetCachedVersionInfo();
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  GetProcessorCoreCount();
  GetCoresPerPackage();
  GetProcessorCoreCount();
  Setup::GetTimeZoneBias();
  LockInfo::InitShortCriticalSectionThreshold();
  LockInfo::InitMediumCriticalSectionThreshold();
  LockInfo::InitLongCriticalSectionThreshold();
  LockInfo::InitUnknownCriticalSectionThreshold();
}

}  // namespace QivGuiBase

// ---------------------------------------------------------------------------------------------------
// DllGetVersion

extern "C" HRESULT DllGetVersion(DLLVERSIONINFO2* info) {
  if (info == nullptr) return E_POINTER;
  info->info1.dwMajorVersion = 23;
  info->info1.dwMinorVersion = 0;
  info->info1.dwBuildNumber = 3;
  info->info1.dwPlatformID = DLLVER_PLATFORM_WINDOWS;
  if (info->info1.cbSize == sizeof(DLLVERSIONINFO2)) {
    info->dwFlags = 0;
    info->ullVersion = (23ull << 48) | (0ull << 32) | (3ull << 16) | 0ull;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// The library's process-wide objects, in the order they must exist. Built before the dynamic
// initialisation of every other file of the library; destroyed in the reverse order.

namespace {

using namespace QivGuiBase;

struct Step {
  explicit Step(void (*build)()) { build(); }
};

struct StartupOrder {
  BaseInitializer first;  // runs the start-up
  BaseInitializer second;
  Step particleSwitch{&BuildParticleSwitch};
  Step particlePools{&BuildParticlePools};
  Step appWaitEvent{[] { GetAppWaitEvent(); }};
  Step accountNameCache{[] { GetAccountNameCache(); }};
  Step errorMessageSlot{&Internal::BuildErrorMessageSlot};
  // Here comes the list of event sources with its critical section, with the event reports.
  Step initSectionSlot{&BuildInitSectionSlot};
  Step timeZoneSlot{&BuildTimeZoneSlot};
  Step timingDataList{&BuildTimingDataList};
  Step exitHandlerList{&BuildThreadExitHandlerList};
  Step callStackLock{&BuildCallStackLock};
  Step lazyStaticLock{[] { GetLazyStaticLock(); }};
  // Here comes the critical section of the event configuration, with the event reports.
  Step traceFileLock{&QivGuiTrace::Internal::BuildTraceFileLock};
  Step traceSwitch{&QivGuiTrace::Internal::BuildTraceSwitch};
  Step traceContext{&QivGuiTrace::Internal::BuildTraceProcessContext};
  BaseInitializer third;
  BaseInitializer fourth;
  Step ddeClientList{[] { QivGuiGui::GetInstanceList(QivGuiGui::InstanceClass::DdeClientImp); }};
  Step helpThreadStateSlot{[] { QivGuiGui::GetHelpThreadStateSlot().Build(); }};
  Step windowingLists{[] {
    for (int which = static_cast<int>(QivGuiGui::InstanceClass::WindowImp); which < QivGuiGui::kInstanceClassCount;
         ++which)
      QivGuiGui::GetInstanceList(static_cast<QivGuiGui::InstanceClass>(which));
  }};
  // Here come, with the windowing library: its critical section and list; with the native
  // application integration: the process table (a critical section and an empty list).
  BaseInitializer fifth;
  // Here comes the release, at process end, of the particle lists of the module contexts AppContext
  // and DllContext, with the module contexts.
  BaseInitializer sixth;
};

StartupOrder g_startupOrder __attribute__((init_priority(1000)));

BOOL LibraryEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  BOOL result = QivGuiGui::ModuleEntry<&QivGuiGui::GuiApp::Start, &QivGuiGui::GuiApp::Idle, &QivGuiGui::GuiApp::Open,
                                       &StoreLibraryInstance>(module, reason, reserved);
  if (reason == DLL_PROCESS_DETACH) g_processDetached.store(true, std::memory_order_release);
  return result;
}

QIVPLAT_MODULE_ENTRY(LibraryEntry);

// The loading thread registered its exit handlers before the module was attached; now that it is, the
// thread is noted so that its records are released by thread detach like those of every other thread.
struct LoadingThreadNote {
  LoadingThreadNote() {
    if (g_pendingThreadUse.load(std::memory_order_relaxed) == GetCurrentThreadId()) NoteThreadForDetach();
  }
};
LoadingThreadNote g_loadingThreadNote;

}  // namespace
