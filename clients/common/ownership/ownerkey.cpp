// Temporary-file ownership: see ownerkey.h.
#include "clients/common/ownership/ownerkey.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/process.h"

namespace CXCommon {
namespace {

using QivGuiBase::Directory;
using QivGuiBase::File;

constexpr unsigned kTraceCategory = 0x1000;

void Trace(const AnsiStr& text) {
  QivGuiTrace::TraceStr(kTraceCategory, 1, "TEMP", __FILE__, __LINE__, text.GetStr());
}
void TraceError(const AnsiStr& text) {
  QivGuiTrace::TraceLastError(kTraceCategory, 4, "TEMP", __FILE__, __LINE__, text.GetStr());
}

AnsiStr Iso(const datetime& dt) { return QivGuiBase::DateTime2ISOStr(dt, nullptr, nullptr); }

std::vector<AnsiStr> SubkeyNames(const Registry& key) {
  std::vector<AnsiStr> names;
  const unsigned count = key.GetKeyCount();
  for (unsigned i = 0; i < count; ++i) names.push_back(key.GetKey(i));
  return names;
}

std::vector<AnsiStr> ValueNames(const Registry& key) {
  std::vector<AnsiStr> names;
  const unsigned count = key.GetValueNameCount();
  for (unsigned i = 0; i < count; ++i) names.push_back(key.GetValueName(i));
  return names;
}

Registry Child(const Registry& key, const AnsiStr& name) { return Registry(key).Append(name); }

bool Same(const AnsiStr& a, const AnsiStr& b) { return std::strcmp(a.GetStr(), b.GetStr()) == 0; }

AnsiStr ReadPath(const Registry& key, const AnsiStr& name) { return key.Read(AnsiStr(""), name, AnsiStr("")); }

// The real location of an existing directory, links resolved; empty when it cannot be given.
Directory RealDirectory(const Directory& directory) {
  if (!directory.IsValid()) return Directory();
  const QivGuiBase::WideStr wide(directory.GetName());
  HANDLE handle = CreateFileW(wide.GetStr(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Directory();
  char16_t buffer[1024];
  const DWORD n = GetFinalPathNameByHandleW(handle, buffer, 1024, 0);
  CloseHandle(handle);
  if (n == 0 || n >= 1024) return Directory();
  AnsiStr text(buffer);
  if (text.HasPrefix("\\\\?\\UNC\\")) text = AnsiStr("\\\\") + (text + 8);
  else if (text.HasPrefix("\\\\?\\")) text = AnsiStr(text + 4);
  return Directory(text);
}

bool IsPluginFolder(const Directory& directory) { return Same(directory.GetTail(), AnsiStr("quendrix.plugin")); }

// The native documents directory: the folder the named native directories ("Work", "Data",
// "Import") lie in.
Directory NativeBase() { return KroBase::GetNatDir(AnsiStr("Data")).GetDirectory(); }

}  // namespace

datetime GetLocalNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond)) return datetime{};
  return datetime{year, month, day, hour, minute, second};
}

FileOwnerKey::FileOwnerKey() : creation_(GetLocalNow()) {
  keyText_ = Iso(creation_) + QivGuiBase::FmtArgs(",%lu,%llu", static_cast<unsigned long>(GetCurrentProcessId()),
                                                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  const Registry root{AnsiStr(kTempFilesKey)};
  const std::vector<AnsiStr> owners = SubkeyNames(root);
  if (owners.empty()) return;
  const LONG retention = static_cast<LONG>(GetNativeClientOptions()->GetDeleteAfterDays());
  for (const AnsiStr& owner : owners) RemoveOwnedItems(Child(root, owner), creation_, retention);
}

FileOwnerKey::FileOwnerKey(const AnsiStr& keyText) : keyText_(keyText) {}

Registry FileOwnerKey::GetKey() const { return Child(Registry(AnsiStr(kTempFilesKey)), keyText_); }

void FileOwnerKey::RemoveOwnedItems(const Registry& ownerKey, const datetime& reference, LONG minimumDays) {
  bool removeKey = true;
  for (const AnsiStr& name : ValueNames(ownerKey)) {
    datetime stamp{};
    // Not a stamp: not ours to judge, and no reason to keep the owner.
    if (QivGuiBase::ISOStr2DateTime(name.GetStr(), stamp, nullptr, nullptr, nullptr) != 0) continue;
    const LONG age = QivGuiBase::CountDays(date{stamp.year, stamp.month, stamp.day},
                                           date{reference.year, reference.month, reference.day});
    if (age < minimumDays) {
      removeKey = false;
      continue;
    }
    const AnsiStr path = ReadPath(ownerKey, name);
    if (ownerKey.Delete(AnsiStr(""), name)) {
      Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|removed|name|%s|from|%s|", name.GetStr(), ownerKey.GetPath().GetStr()));
      if (!RemovePath(path) && ownerKey.Write(AnsiStr(""), name, path)) removeKey = false;
    } else {
      TraceError(
          QivGuiBase::FmtArgs("|TEMP|ownerkey|failed to remove|name|%s|from|%s|", name.GetStr(), ownerKey.GetPath().GetStr()));
      Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|unable to remove|path|%s|", path.GetStr()));
      removeKey = false;
    }
  }
  if (removeKey && ownerKey.IsKey() && ownerKey.RemoveKey())
    Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|removed|key|%s|", ownerKey.GetPath().GetStr()));
}

bool IsRemovablePath(const AnsiStr& path) {
  // The item's own name stays as it is (a link is judged where it lies, not where it points); its
  // folder is taken by its real location.
  const Directory parent = RealDirectory(File(path).GetDirectory());
  if (!parent.IsValid()) return false;
  const Directory roots[] = {RealDirectory(NativeBase()), RealDirectory(Directory(QivGuiBase::DirectoryTemporary))};
  for (Directory folder = parent; folder.IsValid();) {
    if (IsPluginFolder(folder)) return true;
    for (const Directory& root : roots)
      if (root.IsValid() && QivGuiBase::DirectoryEntry::IsEqual(folder, root)) return true;
    const Directory up = folder.GetDirectory();
    if (!up.IsValid() || QivGuiBase::DirectoryEntry::IsEqual(up, folder)) break;
    folder = up;
  }
  return false;
}

bool FileOwnerKey::RemovePath(const AnsiStr& path) {
  if (path.GetLen() == 0) return true;
  const File file(path);
  const Directory directory(path);
  const bool isLink = file.ExistsAsSymLink();
  if (!isLink && !directory.ExistsAsDirectory() && !file.ExistsAsFile()) return true;
  if (!IsRemovablePath(path)) {
    Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|not removed outside the client folders|%s|", path.GetStr()));
    return true;
  }
  if (isLink) {
    // The link itself, whatever it points at.
    const QivGuiBase::WideStr wide(path);
    const bool removed = DeleteFileW(wide.GetStr()) || RemoveDirectoryW(wide.GetStr());
    if (removed) Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|removed|file|%s|", path.GetStr()));
    else TraceError(QivGuiBase::FmtArgs("|TEMP|ownerkey|failed to remove|file|%s|", path.GetStr()));
    return removed;
  }
  if (directory.ExistsAsDirectory()) {
    if (directory.Remove(true, true)) {
      Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|removed|directory|%s|", path.GetStr()));
      return true;
    }
    TraceError(QivGuiBase::FmtArgs("|TEMP|ownerkey|failed to remove|directory|%s|", path.GetStr()));
    return false;
  }
  if (file.Remove(true)) {
    Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|removed|file|%s|", path.GetStr()));
    return true;
  }
  TraceError(QivGuiBase::FmtArgs("|TEMP|ownerkey|failed to remove|file|%s|", path.GetStr()));
  return false;
}

bool IsClientDataPath(AnsiStr& path) {
  const File file(path);
  Directory current = file.ExistsAsFile() ? file.GetDirectory() : Directory(path);
  const Directory data = KroBase::GetNatDir(AnsiStr("Data"));
  while (current.IsValid()) {
    const Directory parent = current.GetDirectory();
    if (!parent.IsValid() || QivGuiBase::DirectoryEntry::IsEqual(parent, current)) return false;
    if (IsPluginFolder(parent) || (data.IsValid() && QivGuiBase::DirectoryEntry::IsEqual(parent, data))) {
      path = current.GetName();
      return true;
    }
    current = parent;
  }
  return false;
}

HRESULT FileOwnerKey::UpdateOwnership(bool add, const FileOwnerKey& owner, const AnsiStr& path, bool dataFolderOnly) {
  if (add && (path.GetLen() == 0 || (!File(path).ExistsAsFile() && !Directory(path).ExistsAsDirectory())))
    return E_FAIL;
  AnsiStr value = path;
  if (dataFolderOnly && !IsClientDataPath(value)) return E_FAIL;
  const Registry root{AnsiStr(kTempFilesKey)};
  const Registry mine = owner.GetKey();
  if (add) {
    for (const AnsiStr& other : SubkeyNames(root)) {
      const Registry key = Child(root, other);
      const std::vector<AnsiStr> names = ValueNames(key);
      size_t conflicts = 0;
      for (const AnsiStr& name : names) {
        if (!Same(ReadPath(key, name), path)) continue;
        if (!key.Delete(AnsiStr(""), name)) continue;
        ++conflicts;
        Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|unregistered conflict|owner|%s|", other.GetStr()));
        Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|unregistered conflict|stamp|%s|", name.GetStr()));
        Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|unregistered conflict|value|%s|", value.GetStr()));
      }
      if (conflicts > 0 && conflicts == names.size() && key.RemoveKey())
        Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|removed conflicting|key|%s|", key.GetPath().GetStr()));
    }
    datetime now = GetLocalNow();
    AnsiStr stamp = Iso(now);
    while (mine.IsValueName(stamp)) {
      QivGuiBase::AddSeconds(now, 1);
      stamp = Iso(now);
    }
    if (!mine.Write(AnsiStr(""), stamp, value)) return E_FAIL;
    Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|registered|owner|%s|", owner.GetKeyText().GetStr()));
    Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|registered|stamp|%s|", stamp.GetStr()));
    Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|registered|value|%s|", value.GetStr()));
    return S_OK;
  }
  const std::vector<AnsiStr> names = ValueNames(mine);
  size_t matched = 0;
  for (const AnsiStr& name : names) {
    if (!Same(ReadPath(mine, name), value)) continue;
    if (!mine.Delete(AnsiStr(""), name)) return E_FAIL;
    ++matched;
    Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|unregistered|owner|%s|", owner.GetKeyText().GetStr()));
    Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|unregistered|stamp|%s|", name.GetStr()));
    Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|unregistered|value|%s|", value.GetStr()));
  }
  if (matched > 0 && matched == names.size() && mine.RemoveKey())
    Trace(QivGuiBase::FmtArgs("|TEMP|ownerkey|removed|key|%s|", mine.GetPath().GetStr()));
  return S_OK;
}

void RemoveFileOrDefer(const File& file) {
  if (file.GetName().GetLen() == 0 || !file.ExistsAsFile()) return;
  if (!file.Remove(true)) UpdateRemoveLists(file.GetName(), true);
}

void RemoveDirectoryOrDefer(const Directory& directory) {
  if (directory.GetName().GetLen() == 0 || !directory.ExistsAsDirectory()) return;
  if (!directory.Remove(true, true)) UpdateRemoveLists(directory.GetName(), false);
}

void UpdateRemoveLists(const AnsiStr& path, bool isFile) {
  void* mutex = QivGuiBase::CreateMutexA(false, kRemoveListsMutex);
  if (mutex != nullptr) QivGuiBase::WaitForMutex(mutex, INFINITE);
  const Registry key{AnsiStr(kPendingRemovesKey)};
  QivGuiBase::Store<AnsiStr> files, dirs;
  bool hadFiles = false, hadDirs = false;
  if (key.IsKey()) {
    QivGuiBase::Store<AnsiStr> oldFiles, oldDirs;
    key.Read(AnsiStr(""), AnsiStr("files"), oldFiles, nullptr);
    key.Read(AnsiStr(""), AnsiStr("dirs"), oldDirs, nullptr);
    hadFiles = key.IsValueName(AnsiStr("files"));
    hadDirs = key.IsValueName(AnsiStr("dirs"));
    for (unsigned i = 1; i <= oldFiles.GetCount(); ++i) {
      const File file(oldFiles.GetValue(i));
      if (file.ExistsAsFile() && !file.Remove(true)) files.Append(oldFiles.GetValue(i));
    }
    for (unsigned i = 1; i <= oldDirs.GetCount(); ++i) {
      const Directory directory(oldDirs.GetValue(i));
      if (directory.ExistsAsDirectory() && !directory.Remove(true, true)) dirs.Append(oldDirs.GetValue(i));
    }
  }
  if (path.GetLen() > 0) (isFile ? files : dirs).Append(path);
  // The new lists are written before the old ones are dropped: a failed write keeps what was pending.
  const auto write = [&](const char* name, const QivGuiBase::Store<AnsiStr>& list, bool had, const char* what) {
    if (list.GetCount() > 0) {
      if (!key.Write(AnsiStr(""), AnsiStr(name), list)) {
        DWORD code = GetLastError();
        const AnsiStr message = code != 0 ? QivGuiBase::GetErrorMessage(code) : AnsiStr(std::strerror(errno));
        Trace(QivGuiBase::FmtArgs("UpdateRemoveLists: unable to register %s for delayed deletion (%s)", what,
                                  message.GetStr()));
      }
    } else if (had) {
      key.Delete(AnsiStr(""), AnsiStr(name));
    }
  };
  write("files", files, hadFiles, "files");
  write("dirs", dirs, hadDirs, "directories");
  if (key.IsKey() && !key.IsFull()) key.RemoveKey();
  if (mutex != nullptr) {
    QivGuiBase::DropMutex(mutex);
    QivGuiBase::CloseMutex(mutex);
  }
}

}  // namespace CXCommon
