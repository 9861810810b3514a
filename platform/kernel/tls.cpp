// Thread-local storage indexes.
//
// Each thread keeps its values in a fixed thread-local array. It has no destructor and is released
// only with the thread itself, so TlsGetValue and TlsSetValue work from thread-exit code and during
// static destruction. Freeing an index must make it read null in every thread once it is allocated
// again, without visiting the threads: every index has a generation, odd while allocated, bumped by
// TlsAlloc and TlsFree, and a thread's value counts only when it was stored under the index's current
// generation.
#include <pthread.h>

#include <atomic>

#include "plat/error.h"
#include "plat/sync.h"

namespace {

// As many as Windows gives a process (64 plus 1024 expansion slots).
constexpr DWORD kIndexCount = 1088;

pthread_mutex_t g_allocLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint32_t> g_generation[kIndexCount];

struct ThreadValues {
  void* value[kIndexCount];
  uint32_t generation[kIndexCount];
};
thread_local ThreadValues t_values;

bool Allocated(uint32_t generation) { return (generation & 1) != 0; }

}  // namespace

DWORD WINAPI TlsAlloc() {
  pthread_mutex_lock(&g_allocLock);
  for (DWORD index = 0; index < kIndexCount; ++index) {
    uint32_t generation = g_generation[index].load(std::memory_order_relaxed);
    if (!Allocated(generation)) {
      g_generation[index].store(generation + 1, std::memory_order_release);
      pthread_mutex_unlock(&g_allocLock);
      return index;
    }
  }
  pthread_mutex_unlock(&g_allocLock);
  SetLastError(ERROR_NO_MORE_ITEMS);
  return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD index) {
  BOOL freed = FALSE;
  if (index < kIndexCount) {
    pthread_mutex_lock(&g_allocLock);
    uint32_t generation = g_generation[index].load(std::memory_order_relaxed);
    if (Allocated(generation)) {
      g_generation[index].store(generation + 1, std::memory_order_release);
      freed = TRUE;
    }
    pthread_mutex_unlock(&g_allocLock);
  }
  if (!freed) SetLastError(ERROR_INVALID_PARAMETER);
  return freed;
}

LPVOID WINAPI TlsGetValue(DWORD index) {
  if (index >= kIndexCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint32_t generation = g_generation[index].load(std::memory_order_acquire);
  if (!Allocated(generation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ThreadValues& values = t_values;
  SetLastError(ERROR_SUCCESS);
  return values.generation[index] == generation ? values.value[index] : nullptr;
}

BOOL WINAPI TlsSetValue(DWORD index, LPVOID value) {
  if (index >= kIndexCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t generation = g_generation[index].load(std::memory_order_acquire);
  if (!Allocated(generation)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ThreadValues& values = t_values;
  values.value[index] = value;
  values.generation[index] = generation;
  return TRUE;
}
