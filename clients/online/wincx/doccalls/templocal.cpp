// The local file of "TempFileOperation": see templocal.h.
#include "clients/online/wincx/doccalls/templocal.h"

#include <string>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/common/logs/cxtrace.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/systime.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/time/datetext.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::FmtArgs;
using QivGuiBase::WideStr;

// Turns the calling thread's last error into a failing HRESULT, so it must run before any other
// call that may change that error. A last error of 0 becomes E_FAIL, because HRESULT_FROM_WIN32(0)
// is S_OK and the failure would pass as success. Error 5, for example, gives 0x80070005.
HRESULT LastError() {
  const DWORD error = GetLastError();
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

AnsiStr SystemText(HRESULT result) { return KroBase::GetCleanErrorMessage(result, 0); }

// An open directory handle, closed with its owner.
class DirectoryHandle {
 public:
  explicit DirectoryHandle(const Directory& directory) {
    const WideStr path(directory.GetName());
    // FILE_FLAG_BACKUP_SEMANTICS is required, since CreateFileW does not open a directory without
    // it. The wide sharing mode lets others read, write, rename or delete in the meantime.
    handle_ = CreateFileW(path.GetStr(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  ~DirectoryHandle() {
    if (IsOpen()) CloseHandle(handle_);
  }
  // Copying is disabled because two owners would close the same handle twice.
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// True when the path lies strictly below the folder, with at least one character after the
// separator. The separator test keeps siblings out: with folder "C:\Temp", the path "C:\Temp2\a"
// has '2' at index 7 and is refused, while "C:\Temp\a" passes.
bool StartsWithFolder(const std::string& path, const std::string& folder) {
  if (path.size() <= folder.size() + 1) return false;
  if (AnsiStr(path.substr(0, folder.size()).c_str()).IsEqual(AnsiStr(folder.c_str()), true) &&
      (path[folder.size()] == '\\' || path[folder.size()] == '/'))
    return true;
  return false;
}

// Splits at both kinds of slash and drops empty parts, so doubled or trailing separators add
// nothing: "a\\b/" gives "a" and "b".
std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  std::string part;
  for (const char c : relative) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

bool IsDotName(const AnsiStr& name) { return name == "." || name == ".."; }

// The caller's target below the base: checked, its sub-folder made and the file opened (created when
// missing, its content left alone) beneath the base.
HRESULT PlaceCallerPath(const Directory& base, const AnsiStr& absolutePath, AnsiStr& target, AnsiStr& errorText) {
  const File full(absolutePath);
  // A null string pointer is mapped to an empty string, as building a std::string from null is
  // undefined. The empty value is then refused below.
  const std::string path = full.GetName().GetStr() != nullptr ? full.GetName().GetStr() : "";
  const std::string folder = base.GetName().GetStr() != nullptr ? base.GetName().GetStr() : "";
  if (path.empty() || folder.empty() || !StartsWithFolder(path, folder)) {
    errorText = AnsiStr("DocLocal: absolutepath is outside temporary directory");
    return E_ACCESSDENIED;
  }
  // The prefix check guarantees a separator at folder.size(), so the remainder starts one
  // character later. With base "C:\T", the path "C:\T\a\b.txt" leaves "a\b.txt", which is two
  // parts.
  const std::vector<std::string> parts = Components(path.substr(folder.size() + 1));
  // Reached when the remainder holds nothing but separators, so there is no file name to open.
  if (parts.empty()) {
    errorText = AnsiStr("DocLocal: absolutepath is outside temporary directory");
    return E_ACCESSDENIED;
  }
  // Two parts mean one sub-folder and a file name. "a\b\c.txt" has three and is refused before
  // anything is created.
  if (parts.size() > 2) {
    errorText = AnsiStr("DocLocal: max one sub-directory within temporary directory allowed");
    return E_ACCESSDENIED;
  }
  DirectoryHandle handle(base);
  if (!handle.IsOpen()) {
    const HRESULT result = LastError();
    errorText = FmtArgs("DocLocal: unable to create file to overwrite [%s] (%s)", path.c_str(),
                        SystemText(result).GetStr());
    return result;
  }
  // The last part is the file name. With two parts, the sub-folder is made first and then put in
  // front, so the open below goes through it, still relative to the base handle.
  std::string relative = parts.back();
  if (parts.size() == 2) {
    const WideStr sub(AnsiStr(parts.front().c_str()));
    if (!CreateDirectoryBeneathW(handle.Get(), sub.GetStr())) {
      const HRESULT result = LastError();
      errorText = FmtArgs("DocLocal: unable to append sub-directory [%s] in [%s] (%s)", parts.front().c_str(),
                          folder.c_str(), SystemText(result).GetStr());
      return result;
    }
    relative = parts.front() + "\\" + parts.back();
  }
  const WideStr name(AnsiStr(relative.c_str()));
  const HANDLE file = CreateFileBeneathW(handle.Get(), name.GetStr(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS, 0);
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    const HRESULT result = LastError();
    errorText = FmtArgs("DocLocal: unable to create file to overwrite [%s] (%s)", path.c_str(),
                        SystemText(result).GetStr());
    return result;
  }
  // The handle must be closed before DocLocal fills the target: WriteText opens the file sharing
  // read access alone, which would fail while this write handle is open.
  CloseHandle(file);
  target = full.GetName();
  return S_OK;
}

// A new file, in a new sub-folder when asked; registered for removal when asked.
HRESULT PlaceNewFile(const CXCommon::FileOwnerKey& owner, const Directory& base, const AnsiStr& nameHint,
                     const AnsiStr& folderHint, bool createFolder, bool removeOnRelease, bool useDataDir,
                     AnsiStr& target, AnsiStr& errorText) {
  // Works on a copy, because AppendUnique changes the folder while the error text still needs the
  // base's name.
  Directory folder = base;
  bool madeFolder = false;
  if (createFolder) {
    AnsiStr name = QivGuiBase::MakeName(folderHint);
    if (IsDotName(name)) {
      errorText = FmtArgs("DocLocal: invalid folderhint [%s]", folderHint.GetStr());
      return E_INVALIDARG;
    }
    // An empty hint falls back to a fixed name. With no hint, useDataDir false and removeOnRelease
    // false, the name is "plg" and the suffix "caller".
    if (name.GetLen() == 0) name = AnsiStr(useDataDir ? "separated" : "plg");
    const char* suffix = removeOnRelease ? "tmp" : "caller";
    if (!folder.AppendUnique(name, AnsiStr(suffix), true)) {
      const HRESULT result = LastError();
      errorText = FmtArgs("DocLocal: unable to create sub-directory [%s.%s] in [%s] (%s)", name.GetStr(), suffix,
                          base.GetName().GetStr(), SystemText(result).GetStr());
      return result;
    }
    madeFolder = true;
  }
  const AnsiStr fileName = QivGuiBase::MakeName(nameHint);
  if (IsDotName(fileName)) {
    // The sub-folder was made before the file name was checked, so it is removed again to leave no
    // empty folder behind.
    if (madeFolder) folder.Remove(true, true);
    errorText = FmtArgs("DocLocal: invalid namehint [%s]", nameHint.GetStr());
    return E_INVALIDARG;
  }
  AnsiStr baseName = fileName;
  AnsiStr extension;
  // Splits at the last dot: "report.tar.gz" becomes "report.tar" and "gz". The test below relies
  // on FindLast returning at least the length when there is no dot.
  const unsigned dot = fileName.FindLast('.');
  if (dot < fileName.GetLen()) {
    baseName = fileName.Copy(0, dot);
    extension = fileName.GetTail(dot + 1);
  }
  // Each missing half gets its own default, so ".txt" becomes "utf8" plus "txt", and "notes" or
  // "notes." becomes "notes" plus "bin".
  if (baseName.GetLen() == 0) baseName = AnsiStr("utf8");
  if (extension.GetLen() == 0) extension = AnsiStr("bin");
  const File file(QivGuiBase::FileTypeUnique, folder, baseName, extension, true);
  bool ok = file.GetName().GetLen() != 0 && file.Exists();
  // Registers the new sub-folder when there is one, otherwise the file itself. A failed
  // registration is traced and does not fail the call, so the file is still delivered.
  if (ok && removeOnRelease &&
      FAILED(CXCommon::FileOwnerKey::UpdateOwnership(true, owner, madeFolder ? folder.GetName() : file.GetName(), false)))
    Trace(kTraceError, FmtArgs("|TEMPFILE|not registered [%s]", file.GetName().GetStr()));
  if (ok) ok = file.SetAccess(QivGuiBase::FileRead | QivGuiBase::FileWrite);
  if (!ok) {
    // The error is read before the folder is removed, since the removal may overwrite it.
    const HRESULT result = LastError();
    if (madeFolder) folder.Remove(true, true);
    errorText = FmtArgs("DocLocal: unable to create file [%s] (%s)", File(folder, fileName).GetName().GetStr(),
                        SystemText(result).GetStr());
    return result;
  }
  target = file.GetName();
  return S_OK;
}

// The download in place of the target with one rename; across file systems through a copy beside the
// target, which is then renamed. The target stays as it was on every failure.
bool PutInPlace(const AnsiStr& download, const AnsiStr& target) {
  const WideStr from(download), to(target);
  if (MoveFileExW(from.GetStr(), to.GetStr(), MOVEFILE_REPLACE_EXISTING)) return true;
  // Without MOVEFILE_COPY_ALLOWED, a rename across volumes fails with this error, and that is the
  // case the copy below handles. Other errors go back to the caller with the last error still set.
  if (GetLastError() != ERROR_NOT_SAME_DEVICE) return false;
  // The unique file sits in the target's own directory, so the second rename stays on one volume
  // and can replace the target in a single step.
  const File beside(QivGuiBase::FileTypeUnique, File(target).GetDirectory(), AnsiStr(".download"), AnsiStr("part"),
                    false);
  if (beside.GetName().GetLen() == 0) return false;
  const WideStr side(beside.GetName());
  if (!CopyFileW(from.GetStr(), side.GetStr(), FALSE) ||
      !MoveFileExW(side.GetStr(), to.GetStr(), MOVEFILE_REPLACE_EXISTING)) {
    // The error is saved and restored around the clean-up, because DocLocal reads it through
    // LastError after this function returns false.
    const DWORD error = GetLastError();
    beside.Remove(true);
    SetLastError(error);
    return false;
  }
  // Completes the move by deleting the source. The result is ignored, as the target is already in
  // place.
  File(download).Remove(true);
  return true;
}

// The text into the target (replacing its content), then the times.
HRESULT WriteText(const AnsiStr& target, const AnsiStr& text, const AnsiStr& fileModifiedAt, bool callerPath,
                  uint64_t expectedSize, AnsiStr& errorText) {
  const WideStr path(target);
  // CREATE_ALWAYS empties an existing file, so no old tail survives a shorter text. An empty text
  // skips WriteFile and leaves an empty file.
  const HANDLE file = CreateFileW(path.GetStr(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  // A short write counts as a failure too. If it left no last error, LastError supplies E_FAIL.
  if (file == INVALID_HANDLE_VALUE ||
      (text.GetLen() != 0 && (!WriteFile(file, text.GetStr(), text.GetLen(), &written, nullptr) ||
                              written != text.GetLen()))) {
    const HRESULT result = LastError();
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    errorText = FmtArgs("DocLocal: unable to write to file [%s] (%s)", target.GetStr(), SystemText(result).GetStr());
    return result;
  }
  CloseHandle(file);
  if (fileModifiedAt.GetLen() == 0) return S_OK;
  // For a caller's path, a size that differs from the expected one leaves the times alone and
  // still succeeds: expecting 10 bytes with 8 written returns S_OK here, before the date is
  // parsed. An expectedSize of 0 turns the check off.
  if (callerPath && expectedSize != 0 && static_cast<uint64_t>(File(target).GetSize()) != expectedSize) return S_OK;
  datetime universal{};
  const bool parsed = QivGuiBase::ISOStr2UniversalDateTime(fileModifiedAt.GetStr(), universal) == 0;
  // Opened even when the date did not parse, because the fallback below needs the handle as well.
  const HANDLE times = CreateFileW(path.GetStr(), FILE_WRITE_ATTRIBUTES | GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  bool set = false;
  if (times != INVALID_HANDLE_VALUE) {
    if (parsed) {
      SYSTEMTIME system{};
      system.wYear = static_cast<WORD>(universal.year);
      system.wMonth = static_cast<WORD>(universal.month);
      system.wDay = static_cast<WORD>(universal.day);
      system.wHour = static_cast<WORD>(universal.hour);
      system.wMinute = static_cast<WORD>(universal.minute);
      system.wSecond = static_cast<WORD>(universal.second);
      FILETIME stamp{};
      // Sets creation and last write time to the given UTC moment. The null in the middle leaves
      // the access time unchanged.
      set = SystemTimeToFileTime(&system, &stamp) && SetFileTime(times, &stamp, nullptr, &stamp);
    }
    // When the date is unusable or could not be set, the creation time is aligned with the file's
    // own modification time.
    if (!set) {
      FILETIME creation{}, access{}, modified{};
      if (GetFileTime(times, &creation, &access, &modified)) SetFileTime(times, &modified, nullptr, nullptr);
    }
    CloseHandle(times);
  }
  // Reported last, so an invalid date returns E_INVALIDARG although the text is already written. A
  // valid date that could not be set is no error.
  if (!parsed) {
    errorText = FmtArgs("DocLocal: invalid filemodifiedat [%s]", fileModifiedAt.GetStr());
    return E_INVALIDARG;
  }
  return S_OK;
}

}  // namespace

Directory GetDocLocalBase(bool useDataDir, HRESULT& result, AnsiStr& errorText) {
  Directory base;
  AnsiStr error;
  result = S_OK;
  if (useDataDir) {
    base = KroBase::CreateNatDir(AnsiStr("Data"), &result, &error);
    if (result < 0) base = Directory();
  } else {
    result = KroBase::CreateScratchDirectory(base, AnsiStr("quendrix.plugin"));
  }
  if (result < 0 || base.GetName().GetLen() == 0) {
    // A success code with an empty folder name is turned into E_FAIL, because DocLocal tests the
    // result and not the returned directory.
    if (result >= 0) result = E_FAIL;
    errorText = FmtArgs("DocLocal: unable to create base temp directory [%s] (%s)", "quendrix.plugin",
                        SystemText(result).GetStr());
    return Directory();
  }
  return base;
}

// Runs in a fixed order: check the mode, get the base, create or open the target, then fill it.
// Each step returns its own failure, with errorText already set, and the next one relies on its
// success.
HRESULT DocLocal(const CXCommon::FileOwnerKey& owner, const AnsiStr& absolutePath, const AnsiStr& nameHint,
                 const AnsiStr& folderHint, bool createFolder, int32_t mode, bool removeOnRelease, const AnsiStr& text,
                 int32_t, const AnsiStr& downloadedFile, const AnsiStr& fileModifiedAt, bool useDataDir,
                 uint64_t expectedSize, AnsiStr& path, AnsiStr& outText, AnsiStr& errorText) {
  outText.Clear();
  if (mode != 0) {
    errorText = FmtArgs("DocLocal: mode %d is not supported", static_cast<int>(mode));
    return E_NOTIMPL;
  }
  HRESULT result = S_OK;
  const Directory base = GetDocLocalBase(useDataDir, result, errorText);
  if (result < 0) return result;

  AnsiStr target;
  // A non-empty absolutePath takes precedence: the name and folder hints, createFolder and
  // removeOnRelease are then not used, and nothing is registered for removal.
  const bool callerPath = absolutePath.GetLen() != 0;
  result = callerPath ? PlaceCallerPath(base, absolutePath, target, errorText)
                      : PlaceNewFile(owner, base, nameHint, folderHint, createFolder, removeOnRelease, useDataDir,
                                     target, errorText);
  if (result < 0) return result;

  // A downloaded file takes precedence over the text. In that branch text, fileModifiedAt and
  // expectedSize have no effect.
  if (downloadedFile.GetLen() != 0) {
    if (!PutInPlace(downloadedFile, target)) {
      result = LastError();
      errorText = FmtArgs("DocLocal: unable to move downloaded file from [%s] to [%s] (%s)", downloadedFile.GetStr(),
                          target.GetStr(), SystemText(result).GetStr());
      return result;
    }
  } else {
    result = WriteText(target, text, fileModifiedAt, callerPath, expectedSize, errorText);
    if (result < 0) return result;
  }
  // Set on success alone, so a failed call leaves the caller's path variable unchanged.
  path = target;
  return S_OK;
}

}  // namespace CX
