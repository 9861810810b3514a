// The handle table, CloseHandle and DuplicateHandle.
//
// The table is a two-level array whose chunks are allocated on first use and never freed, guarded by
// a statically initialised mutex: nothing here has a destructor, so handles keep working for threads
// that outlive static destruction.
#include <pthread.h>

#include <new>

#include "kernel/crossprocess.h"
#include "kernel/handle.h"
#include "plat/error.h"
#include "plat/sync.h"

namespace QivPlat {
namespace {

constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSize = 1u << kChunkBits;
constexpr uint32_t kChunkCount = 4096;  // 16M handles, Windows' own per-process limit
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;

struct Slot {
  KernelObject* object;
  uint32_t nextFree;
};

pthread_mutex_t g_tableLock = PTHREAD_MUTEX_INITIALIZER;
Slot* g_chunks[kChunkCount];
uint32_t g_slotsUsed;  // slots ever handed out; those below are in chunks that exist
uint32_t g_freeHead = kNoSlot;

class TableLock {
 public:
  TableLock() { pthread_mutex_lock(&g_tableLock); }
  ~TableLock() { pthread_mutex_unlock(&g_tableLock); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
};

Slot& SlotAt(uint32_t index) { return g_chunks[index >> kChunkBits][index & (kChunkSize - 1)]; }

HANDLE HandleFromIndex(uint32_t index) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(index + 1) * 4);
}

// The slot index of a handle value, or kNoSlot when the value cannot be one of ours.
uint32_t IndexFromHandle(HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || (value & 3) != 0) return kNoSlot;
  uintptr_t index = value / 4 - 1;
  if (index >= static_cast<uintptr_t>(kChunkCount) * kChunkSize) return kNoSlot;
  return static_cast<uint32_t>(index);
}

// Takes the table lock around fork so that the child does not inherit it held.
void LockForFork() { pthread_mutex_lock(&g_tableLock); }
void UnlockAfterFork() { pthread_mutex_unlock(&g_tableLock); }
__attribute__((constructor)) void RegisterForkHandlers() {
  pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork);
}

}  // namespace

void SetInvalidHandleError() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE InsertHandle(KernelObject* object) {
  {
    TableLock lock;
    uint32_t index = g_freeHead;
    if (index != kNoSlot) {
      g_freeHead = SlotAt(index).nextFree;
    } else if (g_slotsUsed < kChunkCount * kChunkSize) {
      index = g_slotsUsed;
      Slot*& chunk = g_chunks[index >> kChunkBits];
      if (!chunk) chunk = new (std::nothrow) Slot[kChunkSize]();
      if (chunk) ++g_slotsUsed;
      else index = kNoSlot;
    }
    if (index != kNoSlot) {
      SlotAt(index) = Slot{object, kNoSlot};
      return HandleFromIndex(index);
    }
  }
  object->Release();
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

KernelObject* ReferenceHandle(HANDLE handle) {
  uint32_t index = IndexFromHandle(handle);
  if (index != kNoSlot) {
    TableLock lock;
    if (index < g_slotsUsed) {
      KernelObject* object = SlotAt(index).object;
      if (object) {
        object->AddRef();
        return object;
      }
    }
  }
  SetInvalidHandleError();
  return nullptr;
}

bool RemoveHandle(HANDLE handle) {
  uint32_t index = IndexFromHandle(handle);
  KernelObject* object = nullptr;
  if (index != kNoSlot) {
    TableLock lock;
    if (index < g_slotsUsed) {
      Slot& slot = SlotAt(index);
      object = slot.object;
      if (object) slot = Slot{nullptr, std::exchange(g_freeHead, index)};
    }
  }
  if (!object) {
    SetInvalidHandleError();
    return false;
  }
  // Outside the lock: the last reference runs the destructor, which may take other locks.
  object->Release();
  return true;
}

}  // namespace QivPlat

using namespace QivPlat;

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (IsPseudoHandle(handle)) return TRUE;
  return RemoveHandle(handle) ? TRUE : FALSE;
}

namespace QivPlat {
namespace {
std::atomic<HandleCarrier> g_carrier{nullptr};
}
void SetHandleCarrier(HandleCarrier carrier) { g_carrier.store(carrier, std::memory_order_release); }

namespace {
std::atomic<InputIdleProbe> g_inputIdleProbe{nullptr};
}  // namespace

void SetInputIdleProbe(InputIdleProbe probe) { g_inputIdleProbe.store(probe, std::memory_order_release); }
InputIdleProbe GetInputIdleProbe() { return g_inputIdleProbe.load(std::memory_order_acquire); }

namespace {
std::atomic<FileManagerCall> g_fileManagerCall{nullptr};
}  // namespace

void SetFileManagerCall(FileManagerCall call) { g_fileManagerCall.store(call, std::memory_order_release); }
FileManagerCall GetFileManagerCall() { return g_fileManagerCall.load(std::memory_order_acquire); }
}  // namespace QivPlat

namespace {

// Only sections go to another process: every other object of ours lives in this process alone.
BOOL DuplicateIntoProcess(HANDLE source, HANDLE targetProcess, PHANDLE target, DWORD options) {
  ProcessTarget process;
  if (!ProcessOfHandle(targetProcess, process)) return FALSE;
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  KernelObject* object = ReferenceHandle(source);
  if (!object) return FALSE;
  BOOL result = FALSE;
  HandleCarrier carrier = g_carrier.load(std::memory_order_acquire);
  if (object->Type() != ObjectType::FileMapping || !carrier) {
    SetLastError(ERROR_NOT_SUPPORTED);
  } else if (carrier(object, process, target)) {
    result = TRUE;
  }
  object->Release();
  if (options & DUPLICATE_CLOSE_SOURCE) {
    LastErrorKeeper keep;
    RemoveHandle(source);
  }
  return result;
}

}  // namespace

// Access masks are not kept per handle, so the duplicate has the same access whatever is asked.
// Duplicating a pseudo handle into a real one needs thread objects, which the table does not hold
// yet: that fails with ERROR_NOT_SUPPORTED. Into another process (a handle of OpenProcess): sections
// only.
BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, PHANDLE target, DWORD access,
                            BOOL inherit, DWORD options) {
  (void)access;
  (void)inherit;
  if (sourceProcess != CurrentProcessPseudoHandle()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (targetProcess != CurrentProcessPseudoHandle()) return DuplicateIntoProcess(source, targetProcess, target, options);
  if (IsPseudoHandle(source)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  KernelObject* object = ReferenceHandle(source);
  if (!object) return FALSE;
  HANDLE duplicate = nullptr;
  if (target) duplicate = InsertHandle(object);
  else object->Release();
  // After the duplicate is made, so that it never takes the source's value; as on Windows, the source
  // is closed even when making the duplicate failed.
  if (options & DUPLICATE_CLOSE_SOURCE) {
    LastErrorKeeper keep;
    RemoveHandle(source);
  }
  if (!target) return TRUE;
  if (!duplicate) return FALSE;
  *target = duplicate;
  return TRUE;
}
