// Operations at the next start of the system: registrations of the system's delayed move, with a
// temporary file beside the target where the system cannot move or make the file itself.
#include "qiv/gui/base/files/file.h"

#include "plat/error.h"
#include "plat/fileops.h"
#include "plat/path.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/files/attributes_internal.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

constexpr DWORD kRestartFlags = MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING;

// The device of a path on a fixed local drive; empty (with ERROR_INVALID_DRIVE) for anything else.
AnsiStr FixedDevice(const char* path) {
  AnsiStr root;
  SplitPathDevice(AnsiStr(path), root);
  if (!root.IsValid() || GetDriveTypeW(WideStr(root + "\\")) != DRIVE_FIXED) {
    SetLastError(ERROR_INVALID_DRIVE);
    return AnsiStr();
  }
  return root;
}

// A new file beside the target: in directory, under the file's own last component tried first.
File TemporaryBeside(const Directory& directory, const AnsiStr& name) {
  File temporary;
  if (directory.Create(true, true)) temporary.InitUnique(FileTypeUnique, directory, GetPathTail(name), true);
  return temporary;
}

// Deletes a temporary file of a failed call (made writable first: the copy took the source's
// attributes), keeping the error that made the call fail.
void DropTemporary(const File& temporary) {
  QivPlat::LastErrorKeeper keep;
  temporary.Remove(true);
}

}  // namespace

bool ScheduleFileOperationOnRestart(const char* source, const char* target) {
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_DRIVE);
    return false;
  }
  const AnsiStr sourceDevice = FixedDevice(source);
  if (!sourceDevice.IsValid()) return false;
  if (target != nullptr) {
    const AnsiStr targetDevice = FixedDevice(target);
    if (!targetDevice.IsValid()) return false;
    if (!sourceDevice.IsEqual(targetDevice, true)) {
      SetLastError(ERROR_NOT_SAME_DEVICE);
      return false;
    }
  }
  const AnsiStr from(source), to(target != nullptr ? target : "");
  OsCallScope report(OsCallMove, from, to);
  const WideStr wideSource(from), wideTarget(to);
  return MoveFileExW(wideSource, target != nullptr ? static_cast<const WCHAR*>(wideTarget) : nullptr,
                     kRestartFlags) != FALSE;
}

bool File::RemoveOnRestart(bool force) const {
  if (force) {
    const WideStr system = MakeExtendedLengthPath(path_);
    const DWORD attributes = GetFileAttributesW(system);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    } else if (attributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(system, attributes & ~(Internal::kUnwritableAttributes | FILE_ATTRIBUTE_READONLY));
    }
  }
  return ScheduleFileOperationOnRestart(path_.GetStr(), nullptr);
}

bool File::MoveOnRestart(const File& target) const {
  if (ScheduleFileOperationOnRestart(path_.GetStr(), target.path_.GetStr())) return true;
  if (!IsValid() || !target.IsValid()) return false;
  const File temporary = TemporaryBeside(target.GetDirectory(), path_);
  if (!temporary.IsValid()) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  if (!Copy(temporary, false)) {
    DropTemporary(temporary);
    return false;
  }
  if (!ScheduleFileOperationOnRestart(temporary.path_.GetStr(), target.path_.GetStr())) {
    DropTemporary(temporary);
    return false;
  }
  if (Remove(false)) return true;
  // The registration must go before the temporary file does: its name is this file's last
  // component, so a later file of that name beside the target would otherwise replace the target
  // at the restart.
  {
    QivPlat::LastErrorKeeper keep;
    const WideStr wideTemporary(temporary.path_), wideTarget(target.path_);
    QivPlat::WithdrawPendingFileRename(wideTemporary, wideTarget, kRestartFlags);
  }
  DropTemporary(temporary);
  return false;
}

bool File::CopyOnRestart(const File& target) const {
  if (!IsValid() || !target.IsValid()) return false;
  const File temporary = TemporaryBeside(target.GetDirectory(), path_);
  if (!temporary.IsValid()) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  if (Copy(temporary, false) && ScheduleFileOperationOnRestart(temporary.path_.GetStr(), target.path_.GetStr()))
    return true;
  DropTemporary(temporary);
  return false;
}

bool File::CreateOnRestart() const {
  if (!IsValid()) return false;
  const File temporary = TemporaryBeside(GetDirectory(), path_);
  if (!temporary.IsValid()) {
    SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  if (ScheduleFileOperationOnRestart(temporary.path_.GetStr(), path_.GetStr())) return true;
  DropTemporary(temporary);
  return false;
}

}  // namespace QivGuiBase
