#include "clients/kro/base/files/tempfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "plat/com.h"
#include "plat/comerror.h"
#include "plat/shellitem.h"
#include "qiv/gui/base/files/file.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/scope/kt/scope.h"

namespace KroBase {

namespace {

constexpr const char* kMaker = "Quendrix";
constexpr const char* kScratch = "quendrix.plugin";
constexpr unsigned kPathLimit = 260;

unsigned Units(const AnsiStr& text) { return WideStr(text).GetLen(); }

// The first count UTF-16 units, never half of a surrogate pair.
AnsiStr CutUnits(const AnsiStr& text, unsigned count) {
  const WideStr wide(text);
  if (wide.GetLen() <= count) return text;
  const char16_t* units = reinterpret_cast<const char16_t*>(wide.GetStr());
  if (count != 0 && units[count - 1] >= 0xD800 && units[count - 1] <= 0xDBFF) --count;
  return AnsiStr(WideStr(units, count));
}

// The last system error as an HRESULT; 0 stays 0.
HRESULT LastErrorResult() {
  const DWORD code = GetLastError();
  return code == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
}

// A new uniquely named file whose path keeps within the limit with room for the suffix.
HRESULT CreateUniqueIn(AnsiStr& error, AnsiStr& path, const Directory& directory, const AnsiStr& name,
                       const AnsiStr& extension, bool lastErrorOnly) {
  const unsigned used = Units(directory.GetName()) + (extension.GetLen() != 0 ? Units(extension) + 14 : 13);
  if (used >= kPathLimit) {
    SetLastError(static_cast<DWORD>(CO_E_PATHTOOLONG));
    return lastErrorOnly ? CO_E_PATHTOOLONG : HrFromSystem(error);
  }
  const QivGuiBase::File file(QivGuiBase::FileTypeUnique, directory, CutUnits(name, kPathLimit - used), extension,
                              true);
  if (file.GetName().GetLen() != 0 && file.Exists() && file.SetAccess(QivGuiBase::FileWrite)) {
    path = file.GetName();
    return S_OK;
  }
  return lastErrorOnly ? LastErrorResult() : HrFromSystem(error);
}

// "[area], context [tail], root [local data]" or "[full path]" when the context lies nowhere below the
// local data folder.
void AssignDataDirError(const char* head, const Directory& dir, const AnsiStr& area, HRESULT* result,
                        AnsiStr* error) {
  const DWORD code = GetLastError();
  const Directory local(QivGuiBase::DirectoryLocalAppData);
  Directory context = dir;
  if (area.GetLen() != 0) context.Reduce();
  const AnsiStr tail = context.GetTail(local);
  AnsiStr message = head;
  message += ' ';
  if (tail.GetLen() != 0) {
    if (area.GetLen() != 0) {
      message += '[';
      message += area;
      message += "], context ";
    }
    message += '[';
    message += tail;
    message += "], root [";
    message += local.GetName();
    message += ']';
  } else {
    message += '[';
    message += dir.GetName();
    message += ']';
  }
  AssignErrorInfo(result, error, code, message.GetStr());
}

}  // namespace

Directory GetCXDataDir(const AnsiStr& area, const AnsiStr& href, const AnsiStr& user, HRESULT* result,
                       AnsiStr* error) {
  Directory dir(QivGuiBase::DirectoryLocalAppData);
  if (dir.GetName().GetLen() == 0) {
    AssignErrorInfo(result, error, GetLastError(), "No local data directory root");
    return Directory();
  }
  dir.Append(kMaker);
  dir.Append(scope_techname_vers);
  dir.Append(MakeDomainKey(href));
  dir.Append(MakeObjectKey(user));
  if (area.GetLen() != 0) dir.Append(area);
  return dir;
}

Directory CreateCXDataDir(const AnsiStr& area, const AnsiStr& href, const AnsiStr& user, HRESULT* result,
                          AnsiStr* error) {
  const Directory dir = GetCXDataDir(area, href, user, result, error);
  if (dir.GetName().GetLen() == 0 || dir.Exists()) return dir;
  if (!dir.Create(true, false)) AssignDataDirError("Unable to create local data directory", dir, area, result, error);
  return dir;
}

Directory RemoveCXDataDir(const AnsiStr& area, const AnsiStr& href, const AnsiStr& user, HRESULT* result,
                          AnsiStr* error) {
  const Directory dir = GetCXDataDir(area, href, user, result, error);
  if (dir.GetName().GetLen() == 0 || !dir.Exists()) return dir;
  if (!dir.Remove(true, true)) AssignDataDirError("Unable to remove local data directory", dir, area, result, error);
  return dir;
}

Directory GetCXDataDir_Deprecated(const AnsiStr& href, const AnsiStr& user) {
  Directory dir(QivGuiBase::DirectoryLocalAppData);
  if (dir.GetName().GetLen() == 0) return dir;
  dir.Append(kMaker);
  dir.Append(MakeDeprecatedKey(href));
  dir.Append(MakeObjectKey(user));
  dir.Append("sync");
  return dir;
}

namespace {

void ReportDocDir(DWORD id, const AnsiStr& text) {
  QivGuiBase::ReportEventA(AnsiStr("THIRDPARTY"), id, text, QivGuiBase::ReportEventError,
                           static_cast<QivGuiBase::ReportEventCategory>(5));
}

}  // namespace

Directory GetDocDir(AnsiStr& subfolder, HRESULT* result, AnsiStr* error) {
  AssignErrorInfo(result, error);
  const AnsiStr setting = ScopedKeyConfig().Read(AnsiStr::GetEmpty(), AnsiStr("DocDir"), AnsiStr());
  if (setting.GetLen() == 0) return Directory();
  Directory base;
  bool invalid = false;
  if (setting.GetStr()[0] == '<') {
    AnsiStr lower = setting;
    lower.ToLower();
    if (lower == "<local>") {
      base = Directory(QivGuiBase::DirectoryLocalAppData);
    } else if (lower == "<roaming>") {
      base = Directory(QivGuiBase::DirectoryAppData);
    } else if (lower == "<temp>") {
      base = Directory(QivGuiBase::DirectoryTemporary);
    } else {
      invalid = true;
    }
    if (!invalid) subfolder = kMaker;
  } else {
    SetLastError(0);
    errno = 0;
    base = Directory(setting);
    if (base.GetName().GetLen() != 0) subfolder.Clear();
  }
  if (base.GetName().GetLen() != 0) return base;
  AnsiStr text;
  if (invalid) {
    text = "Invalid document directory setting \"";
    text += setting;
    text += '"';
    ReportDocDir(4, text);
  } else {
    const DWORD code = GetLastError();
    const int number = errno;
    text = "Unusable document directory setting \"";
    text += setting;
    text += "\": ";
    text += code != 0 ? QivGuiBase::GetErrorMessage(code, nullptr, nullptr, false, 0, 1) : AnsiStr(strerror(number));
    ReportDocDir(3, text);
  }
  return Directory();
}

Directory GetNatDir(const AnsiStr& name, HRESULT* result, AnsiStr* error) {
  AnsiStr subfolder;
  Directory base = GetDocDir(subfolder, result, error);
  if (base.GetName().GetLen() == 0) {
    base = Directory(QivGuiBase::DirectoryTemporary);
    subfolder = kMaker;
  }
  if (base.GetName().GetLen() == 0) {
    AssignErrorInfo(result, error, GetLastError(), "Unable to get temporary directory");
    return Directory();
  }
  Directory dir = base;
  if ((subfolder.GetLen() != 0 && !dir.Append(subfolder)) || (name.GetLen() != 0 && !dir.Append(name))) {
    char text[1024];
    snprintf(text, sizeof text, "Unable to combine [%s]+[%s]+[%s]", base.GetName().GetStr(), subfolder.GetStr(),
             name.GetStr());
    if (result != nullptr) *result = E_FAIL;
    if (error != nullptr) *error = text;
    return Directory();
  }
  return dir;
}

Directory CreateNatDir(const AnsiStr& name, HRESULT* result, AnsiStr* error) {
  const Directory dir = GetNatDir(name, result, error);
  if (dir.GetName().GetLen() == 0 || dir.Exists()) return dir;
  if (!dir.Create(true, false)) {
    AnsiStr message = "Unable to create directory [";
    message += dir.GetName();
    message += ']';
    AssignErrorInfo(result, error, GetLastError(), message.GetStr());
  }
  return dir;
}

Directory RemoveNatDir(const AnsiStr& name, HRESULT* result, AnsiStr* error) {
  const Directory dir = GetNatDir(name, result, error);
  if (dir.GetName().GetLen() == 0 || !dir.Exists()) return dir;
  if (!dir.Remove(true, true)) {
    AnsiStr message = "Unable to remove directory [";
    message += dir.GetName();
    message += ']';
    AssignErrorInfo(result, error, GetLastError(), message.GetStr());
  }
  return dir;
}

Directory GetWorkDir(const QivGuiBase::UriReference&, const AnsiStr&, HRESULT* result, AnsiStr* error) {
  return GetNatDir("Work", result, error);
}

HRESULT CreateWorkFile(AnsiStr& error, AnsiStr& path, const Directory& directory, const AnsiStr& name,
                       const AnsiStr& extension) {
  return CreateUniqueIn(error, path, directory, name, extension, false);
}

HRESULT CreateWorkFile(AnsiStr& error, AnsiStr& path, const AnsiStr& name, const AnsiStr& extension,
                       const QivGuiBase::UriReference& server, const AnsiStr& text) {
  HRESULT result = S_OK;
  const Directory dir = GetWorkDir(server, text, &result, &error);
  if (result < 0 || dir.GetName().GetLen() == 0) return result < 0 ? result : E_FAIL;
  return CreateWorkFile(error, path, dir, name, extension);
}

HRESULT CreateNatFile(AnsiStr& error, AnsiStr& path, const AnsiStr& name, const AnsiStr& extension,
                      const AnsiStr& directoryName) {
  HRESULT result = S_OK;
  const Directory dir = CreateNatDir(directoryName, &result, &error);
  if (dir.GetName().GetLen() == 0) return result < 0 ? result : E_FAIL;
  return CreateWorkFile(error, path, dir, name, extension);
}

HRESULT CreateScratchDirectory(Directory& directory, const AnsiStr& name) {
  directory = Directory(QivGuiBase::DirectoryTemporary);
  if (directory.GetName().GetLen() == 0) return HrFromSystem(GetLastError());
  if (name.GetLen() != 0 && !directory.Append(name)) return HrFromSystem(GetLastError());
  if (directory.Exists() || directory.Create(true, false)) return S_OK;
  const HRESULT result = HrFromSystem(GetLastError());
  if (result < 0) {
    directory = Directory();
    return result;
  }
  return S_OK;
}

HRESULT CreateScratchFile(AnsiStr& path, const AnsiStr& name, const AnsiStr& extension) {
  Directory dir;
  const HRESULT made = CreateScratchDirectory(dir, kScratch);
  if (made < 0) return made;
  const unsigned used = Units(dir.GetName()) + (extension.GetLen() != 0 ? Units(extension) + 2 : 1);
  if (used >= kPathLimit) return CO_E_PATHTOOLONG;
  AnsiStr fileName = CutUnits(name, kPathLimit - used);
  if (extension.GetLen() != 0) {
    fileName += '.';
    fileName += extension;
  }
  const QivGuiBase::File file(dir, fileName);
  if (file.GetName().GetLen() != 0 && file.Create() && file.SetAccess(QivGuiBase::FileWrite)) {
    path = file.GetName();
    return S_OK;
  }
  return LastErrorResult();
}

HRESULT CreateScratchFileUnique(AnsiStr& path, const AnsiStr& name, const AnsiStr& extension, bool ownFolder) {
  Directory dir;
  const HRESULT made = CreateScratchDirectory(dir, kScratch);
  if (made < 0) return made;
  if (ownFolder && !dir.AppendUnique(AnsiStr("plg"), false)) return LastErrorResult();
  AnsiStr unused;
  return CreateUniqueIn(unused, path, dir, name, extension, true);
}

namespace {
AnsiStr Prefixed(char head, const AnsiStr& name) {
  AnsiStr tail;
  tail += head;
  tail += name;
  return tail;
}
}  // namespace

AnsiStr GetDataTail(const AnsiStr& name) { return Prefixed('~', name); }
AnsiStr GetEtagTail(const AnsiStr& name) { return Prefixed('+', name); }
AnsiStr GetWscpTail(const AnsiStr& name) { return Prefixed('.', name); }

AnsiStr GetTempTail(const AnsiStr& name, uint64_t number) {
  AnsiStr tail;
  for (unsigned i = 0; i < name.GetLen(); ++i) tail += name.GetStr()[i] == ':' ? '-' : name.GetStr()[i];
  char digits[24];
  snprintf(digits, sizeof digits, "-%llu", static_cast<unsigned long long>(number));
  tail += digits;
  return tail;
}

AnsiStr GetIdMapTail() { return ".idmap.json"; }
AnsiStr GetTrackingTail() { return ".tracking.json"; }
AnsiStr GetRootTail() { return "desktop.ini"; }
AnsiStr GetPinnedTail() { return GetRootTail(); }

AnsiStr GetPendingTail(bool download) {
  WideStr bullets(u"\u2022\u2022\u2022");
  if (!download) bullets += WideStr(u"\u2022");
  AnsiStr tail(bullets);
  tail += MakeFileId(download ? ".download^" : ".removing^");
  return tail;
}

Directory GetRescueFolder() { return Directory(Directory(QivGuiBase::DirectoryDocuments), "My Recovered Documents"); }

AnsiStr CreateDeviceId() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return AnsiStr();
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(guid.Data1),
           guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
           guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

bool CheckDirectoryIdentity(uint64_t indexNumber, Directory& directory, Directory& other, bool handOver) {
  if (!directory.Exists() || directory.GetIndexNumber() != indexNumber) return false;
  if (handOver) {
    other = directory;
    directory = Directory();
  } else {
    other = Directory();
  }
  return true;
}

bool TrackDirectoryIdentity(uint64_t indexNumber, Directory& directory, Directory& recycled) {
  const Directory before = directory;
  if (!directory.Track(indexNumber)) return false;
  // A number freed by a removed root can come back as a file's: that is no root found.
  if (!directory.Exists()) {
    directory = before;
    return false;
  }
  if (HasDirectoryBeenTrashed(directory)) {
    recycled = directory;
    directory = Directory();
  } else {
    recycled = Directory();
  }
  return true;
}

bool HasDirectoryBeenTrashed(const Directory& directory) {
  const WideStr path(directory.GetName());
  bool trashed = false;
  PIDLIST_ABSOLUTE list = nullptr;
  if (path.GetLen() != 0 && SUCCEEDED(SHParseDisplayName(path.GetStr(), nullptr, &list, 0, nullptr)) &&
      list != nullptr) {
    IPersist* parent = nullptr;
    PCUITEMID_CHILD last = nullptr;
    if (SUCCEEDED(SHBindToParent(list, IID_IPersist, reinterpret_cast<void**>(&parent), &last)) && parent != nullptr) {
      CLSID classId{};
      trashed = SUCCEEDED(parent->GetClassID(&classId)) && classId == CLSID_RecycleBin;
      parent->Release();
    }
    ILFree(list);
  }
  if (trashed) return true;
  // Whatever lies in the Windows directory counts as thrown away too.
  const AnsiStr mine = QivGuiBase::File::GetCanonicalName(path.GetStr());
  const AnsiStr windows =
      QivGuiBase::File::GetCanonicalName(WideStr(Directory(QivGuiBase::DirectoryWindows).GetName()).GetStr());
  if (windows.GetLen() == 0 || mine.GetLen() < windows.GetLen()) return false;
  return AnsiStr::Compare(AnsiStr(mine.GetStr(), windows.GetLen()), windows, true) == 0;
}

}  // namespace KroBase
