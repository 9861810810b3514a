// OpenProcess: a handle to another process of the same user, over a pidfd.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "kernel/crossprocess.h"
#include "kernel/process_internal.h"
#include "plat/error.h"
#include "plat/process.h"

namespace QivPlat {

bool ProcessOfHandle(HANDLE handle, ProcessTarget& target, DWORD needed) {
  ObjectRef<ProcessObject> process = ReferenceHandleAs<ProcessObject>(handle, ObjectType::Process);
  if (!process) return false;
  if ((process->Access() & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  target.processId = process->Id();
  target.pidfd = process->Pidfd();  // the handle keeps it open while the caller's call lasts
  return true;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" HANDLE WINAPI OpenProcess(DWORD access, BOOL inherit, DWORD processId) {
  (void)inherit;
  constexpr DWORD kKnown = PROCESS_DUP_HANDLE | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION |
                           PROCESS_VM_READ | SYNCHRONIZE;
  if (processId == 0 || processId > 0x3FFFFFFFu || access == 0 || (access & ~kKnown) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
  if (pidfd < 0) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The process's owner, checked after the pidfd is held so the id cannot change hands in between.
  struct stat st;
  const std::string proc = "/proc/" + std::to_string(processId);
  if (stat(proc.c_str(), &st) != 0 || st.st_uid != geteuid()) {
    close(pidfd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  auto* object = new (std::nothrow) ProcessObject(processId, pidfd, false, access);
  if (!object) {
    close(pidfd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = InsertHandle(object);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}
