// Directory: locations, path changes, creation, removal, moves, unique names, tests and access.
#include "qiv/gui/base/files/directory.h"

#include <cstdlib>

#include "plat/com.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/path.h"
#include "plat/shlobj.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/files/attributes_internal.h"
#include "qiv/gui/base/files/device.h"
#include "qiv/gui/base/files/dirlist.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/system/access.h"
#include "qiv/gui/base/system/system.h"

namespace QivGuiBase {
namespace {

// The bits the system refuses in a write, with read-only: what a forced removal clears.
constexpr DWORD kForceRemoveMask = 0xFFFEB1AEu;

WideStr SystemPath(const AnsiStr& path) { return MakeExtendedLengthPath(path); }
DWORD AttributesOf(const AnsiStr& path) { return GetFileAttributesW(SystemPath(path)); }

bool IsInUseError(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_USER_MAPPED_FILE;
}

using Internal::HasEntryAttribute;
using Internal::SetEntryAttribute;

// CleanStr, then every byte through MapNameChar.
AnsiStr CleanExtension(const AnsiStr& extension) {
  AnsiStr cleaned = CleanStr(extension);
  AnsiStr mapped;
  for (unsigned i = 0; i < cleaned.GetLen(); ++i) mapped += MapNameChar(cleaned[i]);
  return mapped;
}

AnsiStr JoinName(const AnsiStr& directory, const AnsiStr& name) {
  if (!directory.IsValid() || !name.IsValid()) return AnsiStr();
  return NormalizePath(GetSlashedPath(directory) + name, false);
}

int CsidlOf(DirectoryType type) {
  switch (type) {
    case DirectoryDesktop: return CSIDL_DESKTOPDIRECTORY;
    case DirectoryStartMenu: return CSIDL_STARTMENU;
    case DirectoryPrograms: return CSIDL_PROGRAMS;
    case DirectoryStartup: return CSIDL_STARTUP;
    case DirectoryCommonDesktop: return CSIDL_COMMON_DESKTOPDIRECTORY;
    case DirectoryCommonStartMenu: return CSIDL_COMMON_STARTMENU;
    case DirectoryCommonPrograms: return CSIDL_COMMON_PROGRAMS;
    case DirectoryCommonStartup: return CSIDL_COMMON_STARTUP;
    case DirectoryDocuments: return CSIDL_PERSONAL;
    case DirectoryFavorites: return CSIDL_FAVORITES;
    case DirectoryTemplates: return CSIDL_TEMPLATES;
    case DirectoryCommonDocuments: return CSIDL_COMMON_DOCUMENTS;
    case DirectoryCommonFavorites: return CSIDL_COMMON_FAVORITES;
    case DirectoryCommonTemplates: return CSIDL_COMMON_TEMPLATES;
    case DirectoryAppData: return CSIDL_APPDATA;
    case DirectoryLocalAppData: return CSIDL_LOCAL_APPDATA;
    case DirectoryCommonAppData: return CSIDL_COMMON_APPDATA;
    case DirectoryProgramFiles: return CSIDL_PROGRAM_FILES;
    case DirectoryProgramFilesCommon: return CSIDL_PROGRAM_FILES_COMMON;
    case DirectoryProgramFilesCommonX86: return CSIDL_PROGRAM_FILES_COMMONX86;
    default: return -1;
  }
}

// The shell folder with COM initialised for the call, as the shell wants it.
AnsiStr ShellFolder(int csidl) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (hr == RPC_E_CHANGED_MODE) hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return AnsiStr();
  WCHAR buffer[MAX_PATH + 1] = {};
  AnsiStr path;
  if (SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE)) path = AnsiStr(buffer);
  CoUninitialize();
  return path;
}

AnsiStr ProfileVariable(const char16_t* name) {
  WCHAR buffer[MAX_PATH + 1];
  const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return AnsiStr();
  return NormalizePath(AnsiStr(buffer), false);
}

AnsiStr DownloadsFolder() {
  PWSTR text = nullptr;
  AnsiStr path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE | KF_FLAG_INIT, nullptr, &text)) &&
      text != nullptr)
    path = AnsiStr(text);
  CoTaskMemFree(text);
  if (path.IsValid()) {
    const DWORD attributes = GetFileAttributesW(WideStr(path));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return path;
  }
  return GetTempDirectory();
}

AnsiStr Location(DirectoryType type) {
  WCHAR buffer[MAX_PATH + 1];
  switch (type) {
    case DirectoryTemporary: return GetTempDirectory();
    case DirectoryWindows: {
      const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
      return n == 0 || n > MAX_PATH ? AnsiStr() : AnsiStr(buffer);
    }
    case DirectorySystem: {
      const UINT n = GetSystemDirectoryW(buffer, MAX_PATH + 1);
      return n == 0 || n > MAX_PATH ? AnsiStr() : AnsiStr(buffer);
    }
    case DirectoryProgram: {
      AnsiStr path = GetModulePath(nullptr);
      return path.IsValid() && ReducePath(path) ? path : AnsiStr();
    }
    case DirectoryUserProfile: return ProfileVariable(u"USERPROFILE");
    case DirectoryAllUsersProfile: return ProfileVariable(u"ALLUSERSPROFILE");
    case DirectoryCurrent: {
      const DWORD n = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
      return n == 0 || n > MAX_PATH ? AnsiStr() : AnsiStr(buffer);
    }
    case DirectoryDownloads: return DownloadsFolder();
    default: {
      const int csidl = CsidlOf(type);
      return csidl < 0 ? AnsiStr() : ShellFolder(csidl);
    }
  }
}

}  // namespace

Directory::Directory(const Device& device, bool root) {
  const AnsiStr name = device.GetName();
  if (!name.IsValid()) return;
  path_ = root ? name + "\\" : GetDeviceDirectory(name);
}

Directory::Directory(const Device& device, const AnsiStr& name, bool root) {
  const Directory base(device, root);
  path_ = JoinName(base.path_, name);
}

Directory::Directory(DirectoryType type) : DirectoryEntry(Location(type)) {}

bool Directory::Append(const AnsiStr& name) {
  const AnsiStr joined = JoinName(path_, name);
  if (!joined.IsValid()) return false;
  path_ = joined;
  return true;
}

bool Directory::Reduce() {
  AnsiStr parent = path_;
  if (!parent.IsValid() || !ReducePath(parent)) return false;
  parent = NormalizePath(parent, false);
  if (!parent.IsValid()) return false;
  path_ = parent;
  return true;
}

bool Directory::Create(bool withParents, bool mustBeNew) const {
  {
    OsCallScope report(OsCallCreate, path_);
    if (CreateDirectoryW(SystemPath(path_), nullptr)) return true;
  }
  const DWORD error = GetLastError();
  if (!withParents && mustBeNew) return false;
  if (IsInUseError(error)) {
    const DWORD attributes = AttributesOf(path_);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      SetLastError(error);
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    } else {
      const DWORD readError = GetLastError();
      SetLastError(error);
      if (readError != ERROR_FILE_NOT_FOUND && readError != ERROR_PATH_NOT_FOUND) return false;
    }
  }
  if (!withParents) return false;
  Directory parent(*this);
  if (!parent.Reduce() || !parent.Create(true, true)) return false;
  return Create(false, false);
}

bool Directory::Remove(bool force, bool recursive) const {
  if (force) {
    const DWORD attributes = AttributesOf(path_);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    } else if (attributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(SystemPath(path_), attributes & kForceRemoveMask);
    }
  }
  DWORD reported = GetLastError();
  bool childFailed = false;
  if (recursive) {
    for (FileIterator files(*this); files.ToNext();) {
      if (!files.GetFile().Remove(force)) {
        reported = GetLastError();
        childFailed = true;
      }
    }
    for (DirectoryIterator directories(*this); directories.ToNext();) {
      const Directory child = directories.GetDirectory();
      const DWORD attributes = AttributesOf(child.GetName());
      const bool link = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
      if (!child.Remove(force, !link)) {
        reported = GetLastError();
        childFailed = true;
      }
    }
  }
  bool removed;
  {
    OsCallScope report(OsCallDelete, path_);
    removed = RemoveDirectoryW(SystemPath(path_)) != FALSE;
  }
  if (removed) {
    SetLastError(reported);
    return true;
  }
  // With every child gone, the directory's own error says why it stays; a child's error says more
  // when one of them stayed.
  if (recursive && childFailed) SetLastError(reported);
  return false;
}

bool Directory::Move(const Directory& target, bool failIfExists) const {
  {
    OsCallScope report(OsCallMove, path_, target.path_);
    if (MoveFileExW(SystemPath(path_), SystemPath(target.path_),
                    MOVEFILE_COPY_ALLOWED | (failIfExists ? 0 : MOVEFILE_REPLACE_EXISTING)))
      return true;
  }
  DWORD error = GetLastError();
  if (error == ERROR_CALL_NOT_IMPLEMENTED) {
    bool moved;
    {
      OsCallScope report(OsCallMove, path_, target.path_);
      moved = MoveFileW(SystemPath(path_), SystemPath(target.path_)) != FALSE;
    }
    if (moved) return true;
    error = GetLastError();
    if (IsInUseError(error) && !failIfExists && target.Remove(false, true)) {
      OsCallScope report(OsCallMove, path_, target.path_);
      if (MoveFileW(SystemPath(path_), SystemPath(target.path_))) return true;
    }
    error = GetLastError();
  }
  SetLastError(error == ERROR_NOT_SAME_DEVICE ? static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED) : error);
  return false;
}

bool Directory::Copy(const Directory&, bool) const {
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return false;
}

bool Directory::Change() const { return SetCurrentDirectoryW(SystemPath(path_)) != FALSE; }

bool Directory::CreateUnique(Directory& result, const AnsiStr& basename, UniqueNameCallback nameCallback,
                             UniqueValidationCallback validationCallback, void* context) const {
  result.Clear();
  if (!Create(true, true)) return false;
  AnsiStr base = MakeDeviceSafeName(basename);
  AnsiStr extension;
  AnsiStr created;
  if (!CreateUniqueEntry(created, false, GetSlashedPath(*this), base, extension, true, AnsiStr(), nameCallback,
                         validationCallback, context))
    return false;
  result = Directory(created);
  return true;
}

bool Directory::CreateUnique(File& result, const AnsiStr& name, UniqueNameCallback nameCallback,
                             UniqueValidationCallback validationCallback, void* context) const {
  result.Clear();
  if (!Create(true, true)) return false;
  const unsigned dot = name.FindLast('.');
  AnsiStr base = name;
  AnsiStr extension;
  if (dot != 0 && dot < name.GetLen()) {
    base = name.GetHead(dot);
    extension = name.GetTail(dot + 1);
  }
  base = MakeDeviceSafeName(base);
  extension = CleanExtension(extension);
  AnsiStr created;
  if (!CreateUniqueEntry(created, true, GetSlashedPath(*this), base, extension, true, AnsiStr(), nameCallback,
                         validationCallback, context))
    return false;
  result = File(created);
  return true;
}

bool Directory::AppendUnique(const AnsiStr& basename, const AnsiStr& extension, bool useName) {
  if (!Create(true, true)) return false;
  AnsiStr base = basename;
  AnsiStr cleaned = extension;
  if (useName) {
    base = MakeDeviceSafeName(basename);
    cleaned = CleanExtension(extension);
  }
  AnsiStr created;
  if (!CreateUniqueEntry(created, false, GetSlashedPath(*this), base, cleaned, useName, AnsiStr(), nullptr, nullptr,
                         nullptr))
    return false;
  path_ = created;
  return true;
}

bool Directory::AppendUnique(const AnsiStr& name, bool useName) {
  return AppendUnique(GetPathBasename(name), GetPathExtension(name), useName);
}

bool Directory::MoveUnique(Directory& result, const Directory& targetParent, const AnsiStr& basename,
                           UniqueNameCallback nameCallback, UniqueValidationCallback validationCallback,
                           void* context) const {
  result.Clear();
  if (!targetParent.IsValid()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  AnsiStr base = MakeDeviceSafeName(basename);
  AnsiStr extension;
  AnsiStr moved;
  if (!CreateUniqueEntry(moved, false, GetSlashedPath(targetParent), base, extension, true, path_, nameCallback,
                         validationCallback, context))
    return false;
  result = Directory(moved);
  return true;
}

bool Directory::MoveUnique(Directory& target, UniqueNameCallback nameCallback,
                           UniqueValidationCallback validationCallback, void* context) const {
  const Directory parent = target.GetDirectory();
  if (!parent.IsValid()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  AnsiStr base = target.GetTail();
  AnsiStr extension;
  AnsiStr moved;
  if (!CreateUniqueEntry(moved, false, GetSlashedPath(parent), base, extension, true, path_, nameCallback,
                         validationCallback, context))
    return false;
  target = Directory(moved);
  return true;
}

bool Directory::Exists() const { return ExistsAsDirectory(); }
bool Directory::IsHidden() const { return HasEntryAttribute(path_, FILE_ATTRIBUTE_HIDDEN); }
bool Directory::IsArchive() const { return HasEntryAttribute(path_, FILE_ATTRIBUTE_ARCHIVE); }
bool Directory::IsSystem() const { return HasEntryAttribute(path_, FILE_ATTRIBUTE_SYSTEM); }
bool Directory::SetArchive(bool on) const { return SetEntryAttribute(path_, FILE_ATTRIBUTE_ARCHIVE, on); }
bool Directory::SetHidden(bool on) const { return SetEntryAttribute(path_, FILE_ATTRIBUTE_HIDDEN, on); }
bool Directory::SetSystem(bool on) const { return SetEntryAttribute(path_, FILE_ATTRIBUTE_SYSTEM, on); }

bool Directory::SetAccess(unsigned access, unsigned, unsigned) const {
  return Internal::SetEntryWritable(path_, (access & FileWrite) != 0);
}

unsigned Directory::GetAccess(unsigned, bool quick) const {
  const DeviceType type = GetDevice().GetType();
  if (type == DeviceNone) return 0;
  if (type == DeviceCdRom) return 5;
  DWORD oldMode = 0;
  const BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &oldMode);
  unsigned access;
  if (quick) {
    const DWORD attributes = AttributesOf(path_);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) access = 0;
    else access = (attributes & FILE_ATTRIBUTE_READONLY) ? 5 : 7;
  } else {
    WCHAR temp[MAX_PATH + 1];
    if (GetTempFileNameW(SystemPath(path_), u"$@{}", 0, temp) != 0) {
      DeleteFileW(temp);
      access = 7;
    } else {
      access = 5;
    }
  }
  if (modeSet) SetThreadErrorMode(oldMode, nullptr);
  return access;
}

bool Directory::IsReadable(unsigned flags) const { return (GetAccess(flags, true) & 1) != 0; }
bool Directory::IsWritable(unsigned flags) const { return (GetAccess(flags, true) & 2) != 0; }
bool Directory::IsSearchable(unsigned) const { return Exists(); }

}  // namespace QivGuiBase

namespace QivGuiBase {

// The integrity label is left as it is: a lowered label would let low-integrity processes write
// into the directory, and the everyone entry is read and listing only (see access.h).
bool Directory::AllowAccess() const { return ModifyObjectAccess(nullptr, path_, true, true); }

bool Directory::RestrictAccess() const { return ModifyObjectAccess(nullptr, path_, true, false); }

}  // namespace QivGuiBase
