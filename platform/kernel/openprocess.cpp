// OpenProcess: a handle to another process of the same user, over a pidfd.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "kernel/crossprocess.h"
#include "kernel/pathmap.h"
#include "kernel/text.h"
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
                           PROCESS_TERMINATE | PROCESS_VM_READ | SYNCHRONIZE;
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

extern "C" BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, PDWORD size) {
  if (name == nullptr || size == nullptr || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD pid = 0;
  ObjectRef<ProcessObject> object;
  if (process == CurrentProcessPseudoHandle()) {
    pid = static_cast<DWORD>(getpid());
  } else {
    object = ReferenceHandleAs<ProcessObject>(process, ObjectType::Process);
    if (!object) return FALSE;
    if ((object->Access() & (PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_QUERY_INFORMATION)) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    pid = object->Id();
  }
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string host(4096, '\0');
  ssize_t n;
  while ((n = readlink(link.c_str(), host.data(), host.size())) == static_cast<ssize_t>(host.size()) && host.size() < (1u << 20))
    host.resize(host.size() * 2);
  if (n <= 0 || n == static_cast<ssize_t>(host.size())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  host.resize(static_cast<size_t>(n));
  // The id may have passed to a later process while the link was read: the pidfd still names the one
  // the handle was opened for, and says whether it is still there.
  if (object && syscall(SYS_pidfd_send_signal, object->Pidfd(), 0, nullptr, 0) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A program replaced or removed while it runs is still the path it was started from.
  static constexpr char kDeleted[] = " (deleted)";
  constexpr size_t kDeletedLen = sizeof kDeleted - 1;
  if (host.size() > kDeletedLen && host.compare(host.size() - kDeletedLen, kDeletedLen, kDeleted) == 0) {
    struct stat st;
    if (stat(host.c_str(), &st) != 0) host.resize(host.size() - kDeletedLen);
  }
  std::u16string windows;
  if (!FromHostPath(host, windows)) windows = Utf8ToUtf16(host);
  if (windows.size() + 1 > *size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(name, windows.c_str(), (windows.size() + 1) * sizeof(char16_t));
  *size = static_cast<DWORD>(windows.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
