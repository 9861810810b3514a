// Mutexes (unnamed ones in the process, named ones in a segment shared by this user's processes) and
// unnamed semaphores, as waitable objects of the dispatcher.
//
// A mutex's state is a slot: owner (process and thread id), recursion depth, whether it was left
// abandoned, and a sequence word bumped at every release. Named slots sit in one table in the runtime
// directory's "mutexes" file, mapped by every process that uses a name, under a robust process-shared
// lock; the dispatcher takes that lock around every check-and-take (LockSharedObjectsLocked), so a
// wait for several mutexes takes all of them at once or none. A release in this process satisfies
// the waits here at once; a release in another process bumps the sequence word, on which a watcher
// thread of every process with a blocked wait sleeps (a shared futex). The watcher also looks every
// 50 ms whether the owner thread still exists: a mutex whose owner ended is free, and the wait that
// takes it gets WAIT_ABANDONED.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "kernel/namedtable.h"
#include "kernel/waitable.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"

namespace QivPlat {
namespace {

struct MutexState {
  uint32_t ownerPid;
  uint32_t ownerTid;
  uint32_t recursion;
  uint32_t abandoned;
};
using Slot = NamedSlot<MutexState>;
using MutexTable = NamedTable<MutexState>;
constinit MutexTable g_mutexes("mutexes", 0x514D5458 /* "QMTX" */, 1);

// A thread that has ended but whose process is not yet reaped still takes signals: its state in
// /proc tells.
bool ThreadAlive(uint32_t pid, uint32_t tid) {
  if (syscall(SYS_tgkill, static_cast<pid_t>(pid), static_cast<pid_t>(tid), 0) != 0 && errno != EPERM) return false;
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/task/%u/stat", pid, tid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT && errno != ESRCH;
  char buffer[512];
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return false;
  buffer[n] = 0;
  const char* end = strrchr(buffer, ')');
  if (!end || end[1] != ' ') return true;
  return end[2] != 'Z' && end[2] != 'X' && end[2] != 'x';
}

struct MutexWatch;

class MutexObject final : public Waitable {
 public:
  // A named mutex over its slot in the table, or an unnamed one over a slot of its own.
  MutexObject(Slot* slot, int index) : Waitable(ObjectType::Mutex), slot_(slot), index_(index) {}

  Slot* GetSlot() const { return slot_; }
  int Index() const { return index_; }

  bool IsSignalledForLocked(DWORD threadId) const override;
  bool AcquireLocked(DWORD threadId) override;
  // Under the dispatcher lock and the shared lock when named.
  bool FreeForLocked(DWORD threadId) const {
    if (slot_->state.ownerTid == 0) return true;
    if (slot_->state.ownerPid == Pid() && slot_->state.ownerTid == threadId) return true;
    return !ThreadAlive(slot_->state.ownerPid, slot_->state.ownerTid);
  }
  // The watcher's look, and its end.
  void WatchedLocked(MutexWatch* watch) { watch_ = watch; }
  MutexWatch* WatchLocked() const { return watch_; }
  static uint32_t Pid() { return CurrentPid(); }

 private:
  ~MutexObject() override;
  void StartWatchLocked() const;

  Slot* const slot_;
  const int index_;  // -1: unnamed, the slot is the object's own
  mutable MutexWatch* watch_ = nullptr;  // under the dispatcher lock
};

struct MutexWatch {
  std::atomic<int> refs{2};
  MutexObject* object;  // null once the object is gone; under the dispatcher lock
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

// The process's one object per named slot, so every handle to a name in the process shares it.
MutexObject* g_named[kNamedSlots];

void* Watch(void* parameter) {
  auto* watch = static_cast<MutexWatch*>(parameter);
  for (;;) {
    std::atomic<uint32_t>* word;
    uint32_t seen;
    {
      DispatcherLock lock;
      MutexObject* object = watch->object;
      if (!object || !object->HasWaitersLocked()) {
        if (object) {
          object->WatchedLocked(nullptr);
          watch->Release();  // the object's share: it no longer knows the watch
        }
        break;
      }
      word = &object->GetSlot()->sequence;
      seen = word->load(std::memory_order_acquire);
      object->SatisfyWaitersLocked();
      if (!object->HasWaitersLocked()) {
        object->WatchedLocked(nullptr);
        watch->Release();
        break;
      }
      // An unnamed slot may go with its object: keep watching only the shared table's words.
      if (object->Index() < 0) word = nullptr;
    }
    const timespec pause{0, 50 * 1000 * 1000};
    if (word) syscall(SYS_futex, word, FUTEX_WAIT, seen, &pause, nullptr, 0);
    else nanosleep(&pause, nullptr);
  }
  watch->Release();
  return nullptr;
}

void MutexObject::StartWatchLocked() const {
  auto* watch = new (std::nothrow) MutexWatch;
  if (!watch) return;
  watch->object = const_cast<MutexObject*>(this);
  if (StartWatchThread(Watch, watch)) watch_ = watch;
  else delete watch;
}

bool MutexObject::IsSignalledForLocked(DWORD threadId) const {
  if (FreeForLocked(threadId)) return true;
  if (!watch_) StartWatchLocked();
  return false;
}

bool MutexObject::AcquireLocked(DWORD threadId) {
  if (slot_->state.ownerTid != 0 && slot_->state.ownerPid == Pid() && slot_->state.ownerTid == threadId) {
    ++slot_->state.recursion;
    return false;
  }
  const bool abandoned = slot_->state.abandoned != 0 || slot_->state.ownerTid != 0;  // free, or its owner ended
  slot_->state.ownerPid = Pid();
  slot_->state.ownerTid = threadId;
  slot_->state.recursion = 1;
  slot_->state.abandoned = 0;
  return abandoned;
}

MutexObject::~MutexObject() {
  DispatcherLock lock;
  if (watch_) {
    watch_->object = nullptr;
    watch_->Release();
  }
  if (index_ < 0) {
    delete slot_;
    return;
  }
  // A new object may already stand for the name (made while this one was going): it keeps the
  // process's place among the holders.
  if (g_named[index_] != this) return;
  g_named[index_] = nullptr;
  // Handles closed by the owner leave it owned, as on Windows; the next taker finds it abandoned
  // only once the owner thread is gone.
  MutexTable::Table* table = g_mutexes.Loaded();
  LockNamedTable(&table->head);
  MutexTable::ReleaseLocked(*slot_);
  UnlockNamedTable(&table->head);
}

class SemaphoreObject final : public Waitable {
 public:
  SemaphoreObject(LONG count, LONG maximum) : Waitable(ObjectType::Semaphore), count_(count), maximum_(maximum) {}
  bool IsSignalledForLocked(DWORD) const override { return count_ > 0; }
  bool AcquireLocked(DWORD) override {
    --count_;
    return false;
  }
  bool ReleaseLocked(LONG n, LONG* previous) {
    if (n <= 0 || n > maximum_ - count_) {
      SetLastError(n <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
      return false;
    }
    if (previous) *previous = count_;
    count_ += n;
    SatisfyWaitersLocked();
    return true;
  }

 private:
  LONG count_;
  const LONG maximum_;
};

// The slot of a name, made when create and no process holds it; with a new reference to the
// process's object. Under nothing; takes the table lock.
MutexObject* FindNamed(std::u16string_view name, bool create, bool& existed) {
  existed = false;
  MutexTable::Table* table = g_mutexes.Open();
  if (!table) return nullptr;
  DispatcherLock dispatcher;
  return g_mutexes.FindObjectLocked(
      table, name, create, g_named, [](Slot&) {},
      [](Slot& slot, int index) { return new (std::nothrow) MutexObject(&slot, index); }, existed);
}

ObjectRef<MutexObject> ReferenceMutex(HANDLE handle) { return ReferenceHandleAs<MutexObject>(handle, ObjectType::Mutex); }

}  // namespace

void LockSharedObjectsLocked() {
  g_mutexes.LockShared();
  LockSharedEventsLocked();
}

void UnlockSharedObjectsLocked() {
  UnlockSharedEventsLocked();
  g_mutexes.UnlockShared();
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) {
  (void)attributes;
  MutexObject* object = nullptr;
  bool existed = false;
  if (name && *name) {
    const std::u16string_view text(name);
    if (text.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    object = FindNamed(text, true, existed);
  } else {
    auto* slot = new (std::nothrow) Slot();
    object = slot ? new (std::nothrow) MutexObject(slot, -1) : nullptr;
    if (!object) {
      delete slot;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
  }
  if (!object) return nullptr;
  if (initialOwner && !existed) {
    Waitable* waitable = object;
    WaitForObjects(&waitable, 1, false, INFINITE);
  }
  HANDLE handle = InsertHandle(object);
  if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

extern "C" HANDLE WINAPI OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name) {
  (void)access;
  (void)inherit;
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::u16string_view text(name);
  if (text.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  bool existed = false;
  MutexObject* object = FindNamed(text, false, existed);
  if (!object) return nullptr;
  HANDLE handle = InsertHandle(object);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

extern "C" BOOL WINAPI ReleaseMutex(HANDLE mutex) {
  ObjectRef<MutexObject> object = ReferenceMutex(mutex);
  if (!object) return FALSE;
  const DWORD self = GetCurrentThreadId();
  DispatcherLock lock;
  LockSharedObjectsLocked();
  Slot* slot = object->GetSlot();
  bool released = false;
  if (slot->state.ownerTid != self || slot->state.ownerPid != MutexObject::Pid()) {
    UnlockSharedObjectsLocked();
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--slot->state.recursion == 0) {
    slot->state.ownerTid = slot->state.ownerPid = 0;
    slot->sequence.fetch_add(1, std::memory_order_release);
    released = true;
  }
  UnlockSharedObjectsLocked();
  if (released) {
    if (object->Index() >= 0) syscall(SYS_futex, &slot->sequence, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0);
    object->SatisfyWaitersLocked();
  }
  return TRUE;
}

extern "C" HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                                          LPCWSTR name) {
  (void)attributes;
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* object = new (std::nothrow) SemaphoreObject(initialCount, maximumCount);
  if (!object) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = InsertHandle(object);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

extern "C" BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  ObjectRef<SemaphoreObject> object = ReferenceHandleAs<SemaphoreObject>(semaphore, ObjectType::Semaphore);
  if (!object) return FALSE;
  DispatcherLock lock;
  return object->ReleaseLocked(releaseCount, previousCount) ? TRUE : FALSE;
}
