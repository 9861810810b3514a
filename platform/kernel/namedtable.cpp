// The shared tables of named kernel objects: mapping them and telling their holders apart.
#include "kernel/namedtable.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "kernel/location.h"
#include "kernel/process_internal.h"

namespace QivPlat {

NamedTableHead* MapNamedTable(const char* file, size_t size, uint32_t magic, uint32_t version) {
  std::string directory;
  if (!RuntimeDirectory(directory)) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  int fd = -1;
  void* map = MapLockedTableFile(directory + "/" + file, size, fd);
  if (map == nullptr) return nullptr;
  auto* head = static_cast<NamedTableHead*>(map);
  // The file's lock is held while the table is made, so two first users cannot both make it.
  if (head->magic.load(std::memory_order_acquire) != magic || head->version != version) {
    memset(map, 0, size);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&head->lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    head->version = version;
    head->magic.store(magic, std::memory_order_release);
  }
  UnlockTableFile(fd);
  return head;
}

void LockNamedTable(NamedTableHead* head) {
  // A holder that died inside the lock leaves the slots as they were between two whole steps.
  if (pthread_mutex_lock(&head->lock) == EOWNERDEAD) pthread_mutex_consistent(&head->lock);
}

uint32_t CurrentPid() { return static_cast<uint32_t>(getpid()); }

bool NamedHolderAlive(const NamedHolder& holder) {
  unsigned long long start = 0;
  return ProcessStartTicks(holder.pid, start) && start == holder.start;
}

uint64_t CurrentStartTicks() {
  unsigned long long start = 0;
  ProcessStartTicks(CurrentPid(), start);
  return start;
}

bool StartWatchThread(void* (*thread)(void*), void* parameter) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t id;
  const bool started = pthread_create(&id, &attributes, thread, parameter) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

}  // namespace QivPlat
