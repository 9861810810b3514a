// Slim reader/writer locks over pthread read-write locks. glibc's initial lock state is all zero, so
// SRWLOCK_INIT and InitializeSRWLock give the same ready lock, and a static lock needs no call.
#include <pthread.h>

#include <cstring>
#include <new>

#include "plat/sync.h"

namespace {

static_assert(sizeof(pthread_rwlock_t) <= sizeof(SRWLOCK::Storage), "the lock's storage holds a pthread lock");
static_assert(alignof(pthread_rwlock_t) <= 8, "the lock's storage is aligned for a pthread lock");

pthread_rwlock_t* Native(PSRWLOCK lock) { return reinterpret_cast<pthread_rwlock_t*>(lock->Storage); }

}  // namespace

extern "C" {

void WINAPI InitializeSRWLock(PSRWLOCK lock) {
  if (lock == nullptr) return;
  std::memset(lock->Storage, 0, sizeof(lock->Storage));
  pthread_rwlock_init(new (lock->Storage) pthread_rwlock_t, nullptr);
}

void WINAPI AcquireSRWLockShared(PSRWLOCK lock) {
  if (lock != nullptr) pthread_rwlock_rdlock(Native(lock));
}

void WINAPI AcquireSRWLockExclusive(PSRWLOCK lock) {
  if (lock != nullptr) pthread_rwlock_wrlock(Native(lock));
}

void WINAPI ReleaseSRWLockShared(PSRWLOCK lock) {
  if (lock != nullptr) pthread_rwlock_unlock(Native(lock));
}

void WINAPI ReleaseSRWLockExclusive(PSRWLOCK lock) {
  if (lock != nullptr) pthread_rwlock_unlock(Native(lock));
}

BOOLEAN WINAPI TryAcquireSRWLockShared(PSRWLOCK lock) {
  return lock != nullptr && pthread_rwlock_tryrdlock(Native(lock)) == 0 ? 1 : 0;
}

BOOLEAN WINAPI TryAcquireSRWLockExclusive(PSRWLOCK lock) {
  return lock != nullptr && pthread_rwlock_trywrlock(Native(lock)) == 0 ? 1 : 0;
}

}  // extern "C"
