// File: the operations on a file as a whole, and the retrying open.
#include "qiv/gui/base/files/file.h"

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/path.h"
#include "qiv/gui/base/files/device.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/files/attributes_internal.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

// The attributes the system refuses in a write, cleared from a value read before it is written.
constexpr DWORD kUnwritable = Internal::kUnwritableAttributes;

// Gives the extended-length form, which is not bound by the usual MAX_PATH limit. The result is a
// temporary that lives until the call it is passed to returns, so its pointer must not be kept
// beyond that.
WideStr SystemPath(const AnsiStr& path) { return MakeExtendedLengthPath(path); }

DWORD AttributesOf(const AnsiStr& path) { return GetFileAttributesW(SystemPath(path)); }

using Internal::HasEntryAttribute;
using Internal::SetEntryAttribute;

// Carries what the callback needs through the single pointer that the system passes on. It lives
// on the stack of Copy, which is enough because the callback runs only while the copy call does.
struct CopyContext {
  FileCopyProgress progress;
  void* context;
  BOOL* cancel;
};

DWORD CALLBACK CopyProgress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                            DWORD, HANDLE, HANDLE, LPVOID data) {
  auto* copy = static_cast<CopyContext*>(data);
  // The function is not null here, because Copy takes the plain system call when no progress
  // function is given.
  if (copy->progress(total.QuadPart, transferred.QuadPart, copy->context)) {
    *copy->cancel = TRUE;
    return PROGRESS_CANCEL;
  }
  return PROGRESS_CONTINUE;
}

}  // namespace

HANDLE CreateFileWithRetry(const WCHAR* path, unsigned access, unsigned share, SECURITY_ATTRIBUTES* security,
                           unsigned disposition, unsigned flagsAndAttributes, void* templateFile) {
  HANDLE handle = CreateFileW(path, access, share, security, disposition, flagsAndAttributes, templateFile);
  // One call and up to five more, so a name that stays blocked costs about 50 milliseconds before
  // the failure comes back. Other dispositions, and errors that waiting is not expected to cure,
  // return after a single call.
  for (int retry = 0; retry < 5 && handle == INVALID_HANDLE_VALUE && disposition == CREATE_ALWAYS; ++retry) {
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION &&
        error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
      break;
    Sleep(10);
    // The sleep may change the last error, so the one from the failed call is put back.
    SetLastError(error);
    handle = CreateFileW(path, access, share, security, disposition, flagsAndAttributes, templateFile);
  }
  return handle;
}

HANDLE CreateFileWithRetry(const unsigned short* path, unsigned access, unsigned share, SECURITY_ATTRIBUTES* security,
                           unsigned disposition, unsigned flagsAndAttributes, void* templateFile) {
  // Both element types must be 16 bits wide for this cast to keep the text as it is.
  return CreateFileWithRetry(reinterpret_cast<const WCHAR*>(path), access, share, security, disposition,
                             flagsAndAttributes, templateFile);
}

File::File(const AnsiStr& path) : DirectoryEntry(NormalizePath(path, true)) {}

File::File(const Directory& directory, const AnsiStr& name) {
  if (directory.GetName().IsValid() && name.IsValid())
    path_ = NormalizePath(Directory::GetSlashedPath(directory) + name, true);
}

File::File(const Directory& directory, const AnsiStr& name, OutsideNameTag) {
  // The name is checked alone, before it is joined: once normalised, a climbing "..\x.txt" would
  // have been folded into the path and could no longer be seen. The tag parameter only selects
  // this overload.
  if (directory.GetName().IsValid() && CheckPathComponent(name, kMaxPathComponent))
    path_ = NormalizePath(Directory::GetSlashedPath(directory) + name, true);
}

bool File::Exists() const {
  // A query that fails for whatever reason counts as not existing, so false does not prove that
  // the name is free.
  const DWORD attributes = AttributesOf(path_);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

long long File::GetSize() const {
  // Access 0 asks for the file's metadata only, so the size can be had without the right to read
  // the content.
  HANDLE handle = CreateFileW(SystemPath(path_), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size;
  const bool ok = GetFileSizeEx(handle, &size) != FALSE;
  CloseHandle(handle);
  return ok ? size.QuadPart : 0;
}

bool File::SetSize(long long size) const {
  // Shares reading only, so the call fails while another handle has the file open for writing.
  HANDLE handle = CreateFileW(SystemPath(path_), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER position;
  position.QuadPart = size;
  // SetEndOfFile cuts or extends at the pointer, so the pointer must be moved first. A negative
  // size already fails at that move and leaves the file as it is.
  const bool ok = SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
  // Closing the handle could change the last error; the keeper holds the one that belongs to the
  // result until the function returns.
  QivPlat::LastErrorKeeper keep;
  CloseHandle(handle);
  return ok;
}

bool File::Create() const {
  HANDLE handle;
  {
    OsCallScope report(OsCallCreate, path_);
    // A single attempt, without the retries of CreateFileWithRetry. The report scope ends right
    // after it, so closing the handle is not part of the reported call.
    handle = CreateFileW(SystemPath(path_), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  return handle != INVALID_HANDLE_VALUE && CloseHandle(handle);
}

bool File::Copy(const File& target, bool failIfExists) const { return Copy(target, failIfExists, nullptr, nullptr); }

bool File::Copy(const File& target, bool failIfExists, FileCopyProgress progress, void* context) const {
  bool ok;
  {
    OsCallScope report(OsCallCopy, path_, target.path_);
    if (progress == nullptr) {
      ok = CopyFileW(SystemPath(path_), SystemPath(target.path_), failIfExists) != FALSE;
    } else {
      // The callback sets this flag through the context, and the system call gets the same
      // address, so it must outlive the copy.
      BOOL cancel = FALSE;
      CopyContext copy{progress, context, &cancel};
      ok = CopyFileExW(SystemPath(path_), SystemPath(target.path_), CopyProgress, &copy, &cancel,
                       failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0) != FALSE;
    }
  }
  if (ok) return true;
  // From here on only the error is refined; the copy has failed either way. With failIfExists a
  // refusal is passed on as it came.
  if (GetLastError() != ERROR_ACCESS_DENIED || failIfExists) return false;
  DWORD error = ERROR_ACCESS_DENIED;
  {
    // This block must end before SetLastError below: the keeper puts the saved error back when it
    // goes and would otherwise undo ERROR_DISK_FULL.
    QivPlat::LastErrorKeeper keep;
    if (target.Exists()) {
      Device device;
      SplitPathDevice(target.path_, device);
      // With 4000 bytes free and a source of 5000 the error becomes disk full; with exactly 5000
      // free it stays access denied. Space the old target would give back is not counted. A source
      // whose size cannot be read counts as 0 and so leaves the error alone.
      if (device.GetAvailableSpace() < static_cast<uint64_t>(GetSize())) error = ERROR_DISK_FULL;
    }
  }
  SetLastError(error);
  return false;
}

bool File::Move(const File& target, bool failIfExists) const {
  bool ok;
  {
    OsCallScope report(OsCallMove, path_, target.path_);
    // Without the replace flag an existing target makes the move fail, which is how failIfExists
    // is kept.
    ok = MoveFileExW(SystemPath(path_), SystemPath(target.path_),
                     MOVEFILE_COPY_ALLOWED | (failIfExists ? 0 : MOVEFILE_REPLACE_EXISTING)) != FALSE;
  }
  // The platform always has the extended move, which also covers the copy across volumes: the
  // plain-rename fallback for systems without it is not needed here.
  return ok;
}

bool File::Remove(bool force) const {
  if (force) {
    const DWORD attributes = AttributesOf(path_);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      // Only these two errors mean that the file is gone. After another one the delete below is
      // still tried and supplies the error the caller sees.
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    } else if (attributes & FILE_ATTRIBUTE_READONLY) {
      // The result is not checked: if the attribute stays, the delete fails and reports it.
      SetFileAttributesW(SystemPath(path_), attributes & ~(kUnwritable | FILE_ATTRIBUTE_READONLY));
    }
  }
  OsCallScope report(OsCallDelete, path_);
  return DeleteFileW(SystemPath(path_)) != FALSE;
}

bool File::CreateHardLinkA(const File& link, bool failIfExists) const {
  bool ok;
  {
    OsCallScope report(OsCallCopy, path_, link.path_);
    // The new name comes first and the existing file second, the reverse of the copy call. Both
    // must lie on one volume, as hard links cannot cross volumes.
    ok = CreateHardLinkW(SystemPath(link.path_), SystemPath(path_), nullptr) != FALSE;
  }
  // The order of the tests matters: the old link is removed only when replacing is allowed and a
  // taken name was the reason for the failure. If the removal fails, ok is still false and is
  // returned.
  if (ok || failIfExists || GetLastError() != ERROR_ALREADY_EXISTS || !link.Remove(true)) return ok;
  OsCallScope report(OsCallCopy, path_, link.path_);
  return CreateHardLinkW(SystemPath(link.path_), SystemPath(path_), nullptr) != FALSE;
}

bool File::IsArchive() const { return HasEntryAttribute(path_, FILE_ATTRIBUTE_ARCHIVE); }
bool File::IsHidden() const { return HasEntryAttribute(path_, FILE_ATTRIBUTE_HIDDEN); }
bool File::IsSystem() const { return HasEntryAttribute(path_, FILE_ATTRIBUTE_SYSTEM); }
bool File::SetArchive(bool on) const { return SetEntryAttribute(path_, FILE_ATTRIBUTE_ARCHIVE, on); }
bool File::SetHidden(bool on) const { return SetEntryAttribute(path_, FILE_ATTRIBUTE_HIDDEN, on); }
bool File::SetSystem(bool on) const { return SetEntryAttribute(path_, FILE_ATTRIBUTE_SYSTEM, on); }

bool File::SetAccess(unsigned access, unsigned, unsigned) const {
  // Only the write bit counts: 3 (read and write) makes the file writable, 1 makes it read-only,
  // and the execute bit has no effect.
  return Internal::SetEntryWritable(path_, (access & FileWrite) != 0);
}

unsigned File::GetAccess(unsigned) const {
  const DWORD attributes = AttributesOf(path_);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return 0;
  // Read is granted to a file that exists without trying to open it; the access list is not
  // consulted. A writable program gives 1 + 2 + 8 = 11, a read-only one 9.
  unsigned access = FileRead;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) access |= FileWrite;
  DWORD type = 0;
  if (GetBinaryTypeW(SystemPath(path_), &type)) access |= FileExecute;
  return access;
}

// Each of these three asks the system afresh, the program test included. To check several bits of
// one file at one moment, call GetAccess once and test its result.
bool File::IsReadable(unsigned unused) const { return (GetAccess(unused) & FileRead) != 0; }
bool File::IsWritable(unsigned unused) const { return (GetAccess(unused) & FileWrite) != 0; }
bool File::IsExecutable(unsigned unused) const { return (GetAccess(unused) & FileExecute) != 0; }

}  // namespace QivGuiBase
