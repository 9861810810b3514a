// Thread and process identities and their pseudo handles.
#include "plat/thread.h"

#include <pthread.h>
#include <unistd.h>

#include "kernel/handle.h"

namespace {

// gettid is a system call; the id is kept per thread. No destructor, so it serves late calls too.
thread_local DWORD t_threadId;

// The child of fork runs on a thread of its own id.
void ForgetThreadIdInChild() { t_threadId = 0; }
__attribute__((constructor)) void RegisterForkHandler() { pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild); }

}  // namespace

DWORD WINAPI GetCurrentThreadId() {
  DWORD id = t_threadId;
  if (id == 0) t_threadId = id = static_cast<DWORD>(gettid());
  return id;
}

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

HANDLE WINAPI GetCurrentProcess() { return QivPlat::CurrentProcessPseudoHandle(); }

HANDLE WINAPI GetCurrentThread() { return QivPlat::CurrentThreadPseudoHandle(); }
