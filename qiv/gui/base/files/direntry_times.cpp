// DirectoryEntry: time stamps, the index number and identity, each read or written through one
// handle opened for the call.
#include "plat/error.h"
#include "plat/file.h"
#include "plat/sync.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/files/direntry.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

enum class Which { Creation, Modification, Access };

// For reading: no access, sharing read and write; for writing the times: the attribute rights,
// sharing read. Directories open too.
HANDLE OpenForTimes(const AnsiStr& path, bool write) {
  return CreateFileW(MakeExtendedLengthPath(path), write ? (FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES) : 0,
                     write ? FILE_SHARE_READ : (FILE_SHARE_READ | FILE_SHARE_WRITE), nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

void CloseKeepingError(HANDLE handle) {
  QivPlat::LastErrorKeeper keep;
  CloseHandle(handle);
}

datetime ReadTime(const AnsiStr& path, Which which) {
  const datetime zero{};
  HANDLE handle = OpenForTimes(path, false);
  if (handle == INVALID_HANDLE_VALUE) return zero;
  FILETIME time{};
  const BOOL ok = GetFileTime(handle, which == Which::Creation ? &time : nullptr,
                              which == Which::Access ? &time : nullptr, which == Which::Modification ? &time : nullptr);
  CloseKeepingError(handle);
  return ok ? FileTime2DateTime(time) : zero;
}

bool WriteTimes(const AnsiStr& path, const FILETIME* creation, const FILETIME* access, const FILETIME* modification) {
  HANDLE handle = OpenForTimes(path, true);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = SetFileTime(handle, creation, access, modification) != FALSE;
  CloseKeepingError(handle);
  return ok;
}

bool WriteTime(const AnsiStr& path, Which which, const datetime& value) {
  const FILETIME time = DateTime2FileTime(value);
  // The file time 0 would leave the time as it is and still succeed: a date the system refuses
  // (before 1601) must fail instead.
  if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return WriteTimes(path, which == Which::Creation ? &time : nullptr, which == Which::Access ? &time : nullptr,
                    which == Which::Modification ? &time : nullptr);
}

bool ReadInformation(const AnsiStr& path, BY_HANDLE_FILE_INFORMATION& information) {
  HANDLE handle = OpenForTimes(path, false);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok;
  {
    OsCallScope report(OsCallInformation, path);
    ok = GetFileInformationByHandle(handle, &information) != FALSE;
  }
  CloseKeepingError(handle);
  return ok;
}

}  // namespace

datetime DirectoryEntry::GetCreationTime() const { return ReadTime(path_, Which::Creation); }
datetime DirectoryEntry::GetModificationTime() const { return ReadTime(path_, Which::Modification); }
datetime DirectoryEntry::GetAccessTime() const { return ReadTime(path_, Which::Access); }

bool DirectoryEntry::SetCreationTime(const datetime& value) const { return WriteTime(path_, Which::Creation, value); }
bool DirectoryEntry::SetModificationTime(const datetime& value) const {
  return WriteTime(path_, Which::Modification, value);
}
bool DirectoryEntry::SetAccessTime(const datetime& value) const { return WriteTime(path_, Which::Access, value); }

bool DirectoryEntry::GetTimeStamps(uint64_t* creation, uint64_t* modification, uint64_t* access) const {
  HANDLE handle = OpenForTimes(path_, false);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILETIME c{}, a{}, m{};
  const bool ok = GetFileTime(handle, creation ? &c : nullptr, access ? &a : nullptr, modification ? &m : nullptr);
  CloseKeepingError(handle);
  if (!ok) return false;
  if (creation) *creation = FileTime2UHyper(c) * 100;
  if (modification) *modification = FileTime2UHyper(m) * 100;
  if (access) *access = FileTime2UHyper(a) * 100;
  return true;
}

bool DirectoryEntry::SetTimeStamps(const uint64_t* creation, const uint64_t* modification,
                                   const uint64_t* access) const {
  const FILETIME c = UHyper2FileTime(creation ? *creation / 100 : 0);
  const FILETIME m = UHyper2FileTime(modification ? *modification / 100 : 0);
  const FILETIME a = UHyper2FileTime(access ? *access / 100 : 0);
  return WriteTimes(path_, creation ? &c : nullptr, access ? &a : nullptr, modification ? &m : nullptr);
}

uint64_t DirectoryEntry::GetIndexNumber() const {
  BY_HANDLE_FILE_INFORMATION information;
  if (!ReadInformation(path_, information)) return 0;
  return static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
}

bool DirectoryEntry::Identify(uint64_t& indexNumber, uint64_t& creation, uint64_t* modification) const {
  BY_HANDLE_FILE_INFORMATION information;
  if (!ReadInformation(path_, information)) return false;
  const uint64_t index = static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  if (index == 0) return false;
  indexNumber = index;
  creation = FileTime2UHyper(information.ftCreationTime) * 100;
  if (modification) *modification = FileTime2UHyper(information.ftLastWriteTime) * 100;
  return true;
}

}  // namespace QivGuiBase
