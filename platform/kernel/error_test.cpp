/*
 * Checks the errno translation row by row, then the thread's last-error word and the HRESULT built
 * from a Windows code. The last-error tests run on the same thread-local word and leave their
 * values in it, so each one sets the word itself before it reads it, and none depends on the order
 * in which they run.
 */
#include <errno.h>

#include <thread>

#include <gtest/gtest.h>

#include "plat/error.h"

using QivPlat::ErrnoContext;
using QivPlat::ErrorFromErrno;

namespace {

// One row of the table: the input pair and the code it must give. The context changes the result
// for ENOENT and EEXIST alone, so other rows pass Default.
struct ErrnoCase {
  int err;
  ErrnoContext context;
  DWORD expected;
};

TEST(ErrorFromErrno, MapsEveryListedErrno) {
  // ENOENT with Directory and EEXIST with PathMissing pin that a context meant for one errno
  // leaves the other at its plain code. The last three rows, ECHILD, -1 and 100000, have no case
  // in the switch and reach its default.
  const ErrnoCase cases[] = {
      {0, ErrnoContext::Default, ERROR_SUCCESS},
      {ENOENT, ErrnoContext::Default, ERROR_FILE_NOT_FOUND},
      {ENOENT, ErrnoContext::FileMissing, ERROR_FILE_NOT_FOUND},
      {ENOENT, ErrnoContext::PathMissing, ERROR_PATH_NOT_FOUND},
      {ENOENT, ErrnoContext::Directory, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ErrnoContext::Default, ERROR_PATH_NOT_FOUND},
      {EACCES, ErrnoContext::Default, ERROR_ACCESS_DENIED},
      {EPERM, ErrnoContext::Default, ERROR_ACCESS_DENIED},
      {EROFS, ErrnoContext::Default, ERROR_ACCESS_DENIED},
      {EISDIR, ErrnoContext::Default, ERROR_ACCESS_DENIED},
      {EEXIST, ErrnoContext::Default, ERROR_FILE_EXISTS},
      {EEXIST, ErrnoContext::Directory, ERROR_ALREADY_EXISTS},
      {EEXIST, ErrnoContext::PathMissing, ERROR_FILE_EXISTS},
      {ENOTEMPTY, ErrnoContext::Default, ERROR_DIR_NOT_EMPTY},
      {ENOSPC, ErrnoContext::Default, ERROR_DISK_FULL},
      {EDQUOT, ErrnoContext::Default, ERROR_DISK_FULL},
      {ENAMETOOLONG, ErrnoContext::Default, ERROR_FILENAME_EXCED_RANGE},
      {EBADF, ErrnoContext::Default, ERROR_INVALID_HANDLE},
      {ENOMEM, ErrnoContext::Default, ERROR_NOT_ENOUGH_MEMORY},
      {EINVAL, ErrnoContext::Default, ERROR_INVALID_PARAMETER},
      {EMFILE, ErrnoContext::Default, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ErrnoContext::Default, ERROR_TOO_MANY_OPEN_FILES},
      {EBUSY, ErrnoContext::Default, ERROR_SHARING_VIOLATION},
      {ETXTBSY, ErrnoContext::Default, ERROR_SHARING_VIOLATION},
      {EAGAIN, ErrnoContext::Default, ERROR_LOCK_VIOLATION},
      {EPIPE, ErrnoContext::Default, ERROR_BROKEN_PIPE},
      {ETIMEDOUT, ErrnoContext::Default, ERROR_TIMEOUT},
      {ECANCELED, ErrnoContext::Default, ERROR_OPERATION_ABORTED},
      {ENOSYS, ErrnoContext::Default, ERROR_CALL_NOT_IMPLEMENTED},
      {EOPNOTSUPP, ErrnoContext::Default, ERROR_NOT_SUPPORTED},
      {ENOTSUP, ErrnoContext::Default, ERROR_NOT_SUPPORTED},
      {EXDEV, ErrnoContext::Default, ERROR_NOT_SAME_DEVICE},
      {ELOOP, ErrnoContext::Default, ERROR_CANT_RESOLVE_FILENAME},
      {EFBIG, ErrnoContext::Default, ERROR_FILE_TOO_LARGE},
      {EILSEQ, ErrnoContext::Default, ERROR_NO_UNICODE_TRANSLATION},
      {EOVERFLOW, ErrnoContext::Default, ERROR_ARITHMETIC_OVERFLOW},
      {EFAULT, ErrnoContext::Default, ERROR_INVALID_ADDRESS},
      {EIO, ErrnoContext::Default, ERROR_IO_DEVICE},
      {ECHILD, ErrnoContext::Default, ERROR_INVALID_FUNCTION},
      {-1, ErrnoContext::Default, ERROR_INVALID_FUNCTION},
      {100000, ErrnoContext::Default, ERROR_INVALID_FUNCTION},
  };
  for (const ErrnoCase& c : cases) {
    // The rows share this one check, so the message has to name the errno and context that failed;
    // EXPECT lets the remaining rows run.
    EXPECT_EQ(ErrorFromErrno(c.err, c.context), c.expected)
        << "errno " << c.err << " context " << static_cast<int>(c.context);
  }
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts as neither expected code, so the check below passes only if the new thread really read
  // its own zero-initialized word.
  DWORD seenInOther = 12345;
  DWORD afterSetInOther = 0;
  std::thread other([&] {
    seenInOther = GetLastError();
    SetLastError(ERROR_DISK_FULL);
    afterSetInOther = GetLastError();
  });
  // The lambda writes the locals by reference; they may be read only after the join.
  other.join();
  EXPECT_EQ(seenInOther, ERROR_SUCCESS);
  EXPECT_EQ(afterSetInOther, ERROR_DISK_FULL);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, IsIndependentOfErrno) {
  errno = EACCES;
  SetLastError(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(errno, EACCES);
  // ENOENT would translate to ERROR_FILE_NOT_FOUND, so a last error derived from errno would show
  // here.
  errno = ENOENT;
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(errno, ENOENT);
}

TEST(LastError, SetFromErrnoSetsAndReturnsTheMappedCode) {
  // Clears what an earlier test may have left, so the second check sees this call's store.
  SetLastError(0);
  EXPECT_EQ(QivPlat::SetLastErrorFromErrno(EEXIST, ErrnoContext::Directory), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(LastError, KeeperRestoresAcrossAScope) {
  SetLastError(ERROR_MORE_DATA);
  {
    // Lives in its own block so that its destructor has run before the check.
    QivPlat::LastErrorKeeper keep;
    SetLastError(ERROR_NOT_FOUND);
  }
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
}

TEST(Hresult, FromWin32) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  // 44444 is 0xAD9C, placed in the low 16 bits under 0x8007, the failure bit with the Win32
  // facility; zero alone stays S_OK.
  EXPECT_EQ(HRESULT_FROM_WIN32(44444), static_cast<HRESULT>(0x8007AD9Cu));
}

}  // namespace
