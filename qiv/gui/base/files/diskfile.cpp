/*
 * Wraps Win32 file calls in an object that owns one handle. Each way of opening ends in OpenWith,
 * which closes the old handle first and stores the new handle and path only on success. Reads,
 * writes, skips and truncation share the system's file pointer, so their order matters. Opening,
 * queries, reads, writes, flush and close run inside a report scope, often in a small block of its
 * own so that the report ends with the call.
 */
#include "qiv/gui/base/files/diskfile.h"

#include "plat/error.h"
#include "plat/file.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

bool DiskFileModeArguments(int mode, unsigned& access, unsigned& share, unsigned& disposition, unsigned& flags) {
  constexpr unsigned kRead = GENERIC_READ, kBoth = GENERIC_READ | GENERIC_WRITE;
  constexpr unsigned kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
  constexpr unsigned kSeq = FILE_FLAG_SEQUENTIAL_SCAN, kBackup = FILE_FLAG_BACKUP_SEMANTICS;
  struct Row {
    unsigned access, share, disposition, flags;
  };
  // The mode number is the row index, so the rows must keep the order of the Mode enum: mode 3
  // picks the OPEN_ALWAYS row.
  static constexpr Row kRows[] = {
      {kRead, kShareRW | FILE_SHARE_DELETE, OPEN_EXISTING, kSeq},
      {kRead, kShareRW, OPEN_EXISTING, kSeq},
      {kBoth, FILE_SHARE_READ, CREATE_ALWAYS, kSeq | FILE_ATTRIBUTE_NORMAL},
      {kBoth, FILE_SHARE_READ, OPEN_ALWAYS, kSeq | FILE_ATTRIBUTE_NORMAL},
      {kBoth, FILE_SHARE_READ, CREATE_ALWAYS, kSeq | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NORMAL},
      {0, kShareRW, OPEN_EXISTING, kBackup},
      {kBoth, FILE_SHARE_READ, OPEN_EXISTING, kBackup},
      {kRead, kShareRW, OPEN_EXISTING, kSeq | kBackup},
      {kBoth, FILE_SHARE_READ, CREATE_NEW, kSeq | kBackup | FILE_ATTRIBUTE_NORMAL},
  };
  if (mode < 0 || mode >= static_cast<int>(sizeof(kRows) / sizeof(kRows[0]))) return false;
  access = kRows[mode].access;
  share = kRows[mode].share;
  disposition = kRows[mode].disposition;
  flags = kRows[mode].flags;
  return true;
}

// The report lives until the return value is computed, so it covers the whole call. The caller
// owns the handle and has to compare it with INVALID_HANDLE_VALUE.
HANDLE OpenFileForClass(const AnsiStr& path, unsigned access, unsigned share, unsigned disposition, unsigned flags) {
  OsCallScope report(OsCallOpen, path);
  return CreateFileWithRetry(MakeExtendedLengthPath(path).GetStr(), access, share, nullptr, disposition, flags,
                             nullptr);
}

bool GetFileSizeByHandle(const AnsiStr& path, HANDLE handle, long long& size) {
  LARGE_INTEGER value;
  bool ok;
  {
    ContextOsCallScope report(OsCallInformation, &path);
    ok = GetFileSizeEx(handle, &value) != FALSE;
  }
  if (ok) size = value.QuadPart;
  return ok;
}

bool GetFileInfoByHandle(const AnsiStr& path, HANDLE handle, STATSTG& info) {
  BY_HANDLE_FILE_INFORMATION data;
  bool ok;
  {
    ContextOsCallScope report(OsCallInformation, &path);
    ok = GetFileInformationByHandle(handle, &data) != FALSE;
  }
  if (!ok) return false;
  // The cast must come before the shift, since shifting a 32-bit value by 32 is undefined. High 1
  // and low 5 give 4294967301.
  info.cbSize.QuadPart = static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  info.mtime = data.ftLastWriteTime;
  info.ctime = data.ftCreationTime;
  info.atime = data.ftLastAccessTime;
  return true;
}

DiskFile::~DiskFile() { Close(); }

bool DiskFile::OpenWith(const File& file, unsigned access, unsigned share, unsigned disposition, unsigned flags) {
  Close();
  HANDLE handle = OpenFileForClass(file.GetName(), access, share, disposition, flags);
  if (handle == INVALID_HANDLE_VALUE) return false;
  handle_ = handle;
  path_ = file.GetName();
  return true;
}

bool DiskFile::Open(const File& file) {
  return OpenWith(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
}

bool DiskFile::Open(const File& file, Mode mode) { return Open(file, mode, 0); }

bool DiskFile::Open(const File& file, Mode mode, unsigned long flags) {
  unsigned access, share, disposition, modeFlags;
  if (!DiskFileModeArguments(mode, access, share, disposition, modeFlags)) {
    // The system's answer to the empty arguments of an unknown mode.
    Close();
    // Set after Close, whose own system call could change the last error.
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return OpenWith(file, access, share, disposition, modeFlags | static_cast<unsigned>(flags));
}

bool DiskFile::Create(const File& file) {
  return OpenWith(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL);
}

bool DiskFile::Create(const File& file, long long size) {
  if (!Create(file)) return false;
  // CREATE_ALWAYS already leaves an empty file, so size 0 needs no Init.
  return size == 0 || Init(size, 0);
}

bool DiskFile::MoveTo(long long pos) {
  LARGE_INTEGER distance;
  distance.QuadPart = pos;
  return SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN) != FALSE;
}

bool DiskFile::Init(long long size, long long pos) {
  long long end;
  // Checked before the pointer moves, so an overflow leaves file and position as they were.
  if (__builtin_add_overflow(size, pos, &end)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // SetEndOfFile cuts or extends at the current pointer, hence the two moves: Init(100, 20) goes
  // to 120, ends the file there, then returns to 20.
  return MoveTo(end) && SetEndOfFile(handle_) != FALSE && MoveTo(pos);
}

bool DiskFile::Read(void* buffer, unsigned count, unsigned& read) {
  DWORD done = 0;
  bool ok;
  {
    ContextOsCallScope report(OsCallRead);
    ok = ReadFile(handle_, buffer, count, &done, nullptr) != FALSE;
  }
  if (ok) read = done;
  return ok;
}

bool DiskFile::Read(void* buffer, unsigned count) {
  unsigned read = 0;
  if (!Read(buffer, count, read)) return false;
  if (read != count) {
    // A short read is a success to ReadFile, so the error has to be set here. The pointer stays
    // after the bytes that came.
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  return true;
}

bool DiskFile::Write(const void* buffer, unsigned count, unsigned& written) {
  DWORD done = 0;
  bool ok;
  {
    ContextOsCallScope report(OsCallWrite);
    ok = WriteFile(handle_, buffer, count, &done, nullptr) != FALSE;
  }
  if (ok) written = done;
  return ok;
}

bool DiskFile::Write(const void* buffer, unsigned count) {
  unsigned written = 0;
  if (!Write(buffer, count, written)) return false;
  if (written != count) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  return true;
}

bool DiskFile::Skip(unsigned count) {
  LARGE_INTEGER distance;
  distance.QuadPart = count;
  return SetFilePointerEx(handle_, distance, nullptr, FILE_CURRENT) != FALSE;
}

bool DiskFile::Skip(unsigned count, unsigned& moved) {
  LARGE_INTEGER zero, from;
  zero.QuadPart = 0;
  if (SetFilePointerEx(handle_, zero, &from, FILE_CURRENT) == FALSE) return false;
  if (Skip(count)) {
    moved = count;
    return true;
  }
  LARGE_INTEGER end;
  if (SetFilePointerEx(handle_, zero, &end, FILE_END) == FALSE) return false;
  // From 100 with the end at 130, moved is 30. A start beyond the end gives a negative distance,
  // so moved is 0 though the pointer went back to the end.
  const long long distance = end.QuadPart - from.QuadPart;
  moved = distance > 0 ? static_cast<unsigned>(distance) : 0;
  return true;
}

bool DiskFile::Unread(unsigned count) {
  LARGE_INTEGER distance;
  // Widened before the minus: negating an unsigned 5 would give 4294967291, a move forward.
  distance.QuadPart = -static_cast<long long>(count);
  return SetFilePointerEx(handle_, distance, nullptr, FILE_CURRENT) != FALSE;
}

bool DiskFile::Unread(unsigned count, unsigned& moved) {
  LARGE_INTEGER zero, from;
  zero.QuadPart = 0;
  if (SetFilePointerEx(handle_, zero, &from, FILE_CURRENT) == FALSE) return false;
  // At 10, Unread(4) goes to 6 and moved is 4. At 3, Unread(5) is not tried: the pointer goes to 0
  // and moved is 3.
  if (from.QuadPart >= static_cast<long long>(count) && Unread(count)) {
    moved = count;
    return true;
  }
  if (!MoveTo(0)) return false;
  moved = static_cast<unsigned>(from.QuadPart < static_cast<long long>(count) ? from.QuadPart : count);
  return true;
}

bool DiskFile::Reset(long long pos) { return MoveTo(pos); }

// A pos past the end lengthens the file, as SetEndOfFile works both ways.
bool DiskFile::Trunc(long long pos) { return MoveTo(pos) && SetEndOfFile(handle_) != FALSE; }

long long DiskFile::GetPos() const {
  LARGE_INTEGER zero, at;
  zero.QuadPart = 0;
  // A move by zero reads the position without changing it. 0 is also the answer at the start of
  // the file, so it alone does not tell a failure.
  return SetFilePointerEx(handle_, zero, &at, FILE_CURRENT) != FALSE ? at.QuadPart : 0;
}

long long DiskFile::GetSize() const {
  long long size = 0;
  return GetFileSizeByHandle(path_, handle_, size) ? size : 0;
}

bool DiskFile::Flush() {
  ContextOsCallScope report(OsCallFlush, &path_);
  return FlushFileBuffers(handle_) != FALSE;
}

bool DiskFile::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return true;
  bool ok;
  {
    ContextOsCallScope report(OsCallClose, &path_);
    ok = CloseHandle(handle_) != FALSE;
  }
  // Cleared only after the block, since the report was given the address of path_. The handle is
  // forgotten even when CloseHandle fails, so a later Close does not try it again.
  path_ = AnsiStr();
  handle_ = INVALID_HANDLE_VALUE;
  return ok;
}

}  // namespace QivGuiBase
