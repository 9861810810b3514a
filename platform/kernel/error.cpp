// The thread's last error and the one translation from errno to Windows error codes.
#include "plat/error.h"

#include <errno.h>

namespace {

// A plain thread-local word: it has no destructor, so calls from thread-exit and static-destruction
// code still find it.
thread_local DWORD t_lastError;

}  // namespace

DWORD WINAPI GetLastError() { return t_lastError; }

void WINAPI SetLastError(DWORD code) { t_lastError = code; }

namespace QivPlat {

// Only ENOENT and EEXIST depend on what the caller knows: a missing parent makes ENOENT a missing path,
// and an existing directory makes EEXIST "already exists". An errno with no Windows counterpart gives
// ERROR_INVALID_FUNCTION, the code Windows itself reports for an operation it cannot place.
DWORD ErrorFromErrno(int err, ErrnoContext context) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return context == ErrnoContext::PathMissing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:  // Windows refuses a directory opened as a file with access denied
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return context == ErrnoContext::Directory ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBUSY:
    case ETXTBSY:
      return ERROR_SHARING_VIOLATION;
    // Here EAGAIN mostly comes from a lock that a non-blocking call could not take (fcntl and flock
    // locks), which Windows reports as a lock violation. Callers with another source map it themselves.
    case EAGAIN:
      return ERROR_LOCK_VIOLATION;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case ECANCELED:
      return ERROR_OPERATION_ABORTED;
    case ENOSYS:
      return ERROR_CALL_NOT_IMPLEMENTED;
    case EOPNOTSUPP:  // also ENOTSUP
      return ERROR_NOT_SUPPORTED;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case EILSEQ:
      return ERROR_NO_UNICODE_TRANSLATION;
    case EOVERFLOW:
    case ERANGE:
      return ERROR_ARITHMETIC_OVERFLOW;
    case EFAULT:
      return ERROR_INVALID_ADDRESS;
    case EIO:
      return ERROR_IO_DEVICE;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

DWORD SetLastErrorFromErrno(int err, ErrnoContext context) {
  DWORD code = ErrorFromErrno(err, context);
  SetLastError(code);
  return code;
}

}  // namespace QivPlat
