// Registry key paths: the path text of a Registry object, its resolution into computer, root and
// subkey, and the one place where keys are opened for the registry operations.

#include "qiv/gui/base/registry/registry.h"

#include <cstring>

#include "plat/error.h"
#include "plat/registry.h"
#include "qiv/gui/base/registry/regpath_internal.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

namespace {

struct RootName {
  const char* name;
  HKEY handle;
};

// In the order in which a path's first component is matched.
const RootName kRealRoots[] = {
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    {"HKEY_DYN_DATA", HKEY_DYN_DATA},
};

const char kCompanyKey[] = "Software\\Quendrix";
const char* const kPseudoRoots[] = {"HKEY_COMPANY", "HKEY_ENVIRONMENT", "HKEY_APPLICATION"};

constexpr REGSAM kReadRights = KEY_READ;
constexpr REGSAM kWriteRights = KEY_READ | KEY_WRITE;

// The subkey a pseudo-root stands for below HKEY_CURRENT_USER.
AnsiStr PseudoRootPrefix(unsigned index) {
  AnsiStr prefix(kCompanyKey);
  if (index == RegistryEnvironment) {
    prefix += "\\Environment";
  } else if (index == RegistryApplication) {
    char name[MAX_PATH * 4];
    GetModuleName(nullptr, false, name, sizeof(name));
    prefix += '\\';
    prefix += name;
  }
  return prefix;
}

bool IsComponent(const char* text, size_t length, const char* name) {
  return strlen(name) == length && strncmp(text, name, length) == 0;
}

HKEY RootHandle(const AnsiStr& root) {
  for (const RootName& entry : kRealRoots)
    if (strcmp(root.GetStr(), entry.name) == 0) return entry.handle;
  return nullptr;
}

// Class registrations are grouped by these subtrees: the unit below one of them is the key that
// tells whether the user already has the registration.
const char* const kClassSubtrees[] = {
    "AppID",
    "ClsID",
    "Component Categories",
    "Drive",
    "Drive\\shellex",
    "Drive\\shellex\\ContextMenuHandlers",
    "Drive\\shellex\\PropertyShellHandlers",
    "FileType",
    "Folder",
    "Folder\\shellex",
    "Folder\\shellex\\ColumnHandler",
    "Folder\\shellex\\ContextMenuHandlers",
    "Folder\\shellex\\ExtShellFolderViews",
    "Folder\\shellex\\PropertySheetHandlers",
    "Installer\\Components",
    "Installer\\Features",
    "Installer\\Products",
    "Interface",
    "Mime",
    "Mime\\Database",
    "Mime\\Database\\Charset",
    "Mime\\Database\\Codepage",
    "Mime\\Database\\Content Type",
    "Typelib",
};

LONG CreateKey(HKEY parent, const AnsiStr& subkey, HKEY& key) {
  key = nullptr;
  const WideStr wide(subkey);
  // A name that does not convert would name the parent itself.
  if (subkey.GetLen() != 0 && wide.GetLen() == 0) return ERROR_NO_UNICODE_TRANSLATION;
  const LONG result = RegCreateKeyExW(parent, wide.GetStr(), 0, nullptr, REG_OPTION_NON_VOLATILE, kWriteRights,
                                      nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) key = nullptr;
  return result;
}

LONG OpenKey(HKEY parent, const AnsiStr& subkey, REGSAM rights, HKEY& key) {
  key = nullptr;
  const WideStr wide(subkey);
  // A name that does not convert would name the parent itself.
  if (subkey.GetLen() != 0 && wide.GetLen() == 0) return ERROR_NO_UNICODE_TRANSLATION;
  const LONG result = RegOpenKeyExW(parent, wide.GetStr(), 0, rights, &key);
  if (result != ERROR_SUCCESS) key = nullptr;
  return result;
}

// Where the user already has the registration, else machine-wide, else for the user.
LONG CreateClassKey(const AnsiStr& subkey, HKEY& key) {
  AnsiStr unit, rest;
  SplitClassUnit(subkey, unit, rest);
  AnsiStr text("Software\\Classes\\");
  text += unit;
  HKEY unitKey = nullptr;
  LONG result = OpenKey(HKEY_CURRENT_USER, text, kWriteRights, unitKey);
  if (result == ERROR_SUCCESS) {
    if (rest.GetLen() == 0) {
      key = unitKey;
      return result;
    }
    result = CreateKey(unitKey, rest, key);
    RegCloseKey(unitKey);
    return result;
  }
  if (rest.GetLen() != 0) {
    text += '\\';
    text += rest;
  }
  result = CreateKey(HKEY_LOCAL_MACHINE, text, key);
  if (result != ERROR_SUCCESS) result = CreateKey(HKEY_CURRENT_USER, text, key);
  return result;
}

}  // namespace

void SplitClassUnit(const AnsiStr& subkey, AnsiStr& unit, AnsiStr& rest) {
  const unsigned length = subkey.GetLen();
  const unsigned firstBackslash = subkey.Find('\\');
  if (firstBackslash == length) {
    unit = subkey;
    rest.Clear();
    return;
  }
  unsigned searchFrom = 0;
  for (size_t i = sizeof(kClassSubtrees) / sizeof(kClassSubtrees[0]); i-- > 0;) {
    const unsigned entryLength = static_cast<unsigned>(strlen(kClassSubtrees[i]));
    if (entryLength > length) continue;
    if (AnsiStr::NCompare(subkey.GetStr(), kClassSubtrees[i], entryLength, true) == 0) {
      searchFrom = entryLength + 1;
      break;
    }
  }
  const unsigned end = searchFrom <= length ? subkey.Find('\\', searchFrom) : length;
  if (end >= length) {
    unit = subkey;
    rest.Clear();
    return;
  }
  unit = subkey.Copy(end);
  rest = subkey.GetTail(end + 1);
}

// ---------------------------------------------------------------------------------------------------
// Registry

Registry::Registry(RegistryType type) { SetPath(type); }

Registry::Registry(RegistryType type, const AnsiStr& sub) {
  SetPath(type);
  if (path_.GetLen() != 0 && sub.GetLen() != 0) {
    path_ += '\\';
    path_ += sub;
  }
}

Registry& Registry::SetPath(const AnsiStr& path) {
  path_ = path;
  return *this;
}

Registry& Registry::SetPath(RegistryType type) {
  const unsigned index = static_cast<unsigned>(type);
  if (index < sizeof(kPseudoRoots) / sizeof(kPseudoRoots[0]))
    path_ = kPseudoRoots[index];
  else
    path_.Clear();
  return *this;
}

Registry& Registry::Append(const AnsiStr& name) {
  if (path_.GetLen() != 0 && name.GetLen() != 0) {
    path_ += '\\';
    path_ += name;
  }
  return *this;
}

Registry& Registry::Reduce() {
  const unsigned length = path_.GetLen();
  const unsigned last = path_.FindLast('\\');
  if (last >= length)
    path_.Clear();
  else
    path_.Trunc(last);
  return *this;
}

// ---------------------------------------------------------------------------------------------------
// RegPath

void AppendKeyName(AnsiStr& path, const char* name) {
  if (name == nullptr || name[0] == '\0') return;
  const unsigned length = path.GetLen();
  if (length != 0 && path[length - 1] != '\\') path += '\\';
  path += name;
}

RegPath::RegPath(const RegPath& parent, const char* name)
    : machine(parent.machine), root(parent.root), subkey(parent.subkey) {
  AppendKeyName(subkey, name);
}

RegPath RegPath::Resolve(const char* path, const char* sub) {
  RegPath resolved;
  if (path == nullptr || path[0] == '\0') {
    path = sub;
    sub = nullptr;
  }
  if (path == nullptr || path[0] == '\0') return resolved;

  const char* at = path;
  if (at[0] == '\\' && at[1] == '\\') {
    const char* name = at + 2;
    const char* end = strchr(name, '\\');
    const size_t nameLength = end != nullptr ? static_cast<size_t>(end - name) : strlen(name);
    if (!(nameLength == 1 && name[0] == '.')) resolved.machine = AnsiStr(name, static_cast<unsigned>(nameLength));
    at = end != nullptr ? end + 1 : name + nameLength;
  }

  // A component that is only the beginning of a root name names no root.
  const char* componentEnd = strchr(at, '\\');
  const size_t componentLength = componentEnd != nullptr ? static_cast<size_t>(componentEnd - at) : strlen(at);
  AnsiStr prefix;
  bool found = false;
  for (const RootName& entry : kRealRoots) {
    if (IsComponent(at, componentLength, entry.name)) {
      resolved.root = entry.name;
      found = true;
      break;
    }
  }
  if (!found) {
    for (unsigned i = 0; i < sizeof(kPseudoRoots) / sizeof(kPseudoRoots[0]); ++i) {
      if (IsComponent(at, componentLength, kPseudoRoots[i])) {
        resolved.root = "HKEY_CURRENT_USER";
        prefix = PseudoRootPrefix(i);
        found = true;
        break;
      }
    }
  }
  if (!found) {
    resolved.machine.Clear();
    return resolved;
  }

  AppendKeyName(resolved.subkey, prefix.GetStr());
  if (componentEnd != nullptr) AppendKeyName(resolved.subkey, componentEnd + 1);
  AppendKeyName(resolved.subkey, sub);
  const unsigned length = resolved.subkey.GetLen();
  if (length != 0 && resolved.subkey[length - 1] == '\\') resolved.subkey.Trunc(length - 1);
  return resolved;
}

AnsiStr RegPath::GetMachinePrefix() const {
  if (machine.GetLen() == 0) return AnsiStr();
  AnsiStr prefix("\\\\");
  prefix += machine;
  return prefix;
}

AnsiStr RegPath::GetFullPath() const {
  if (root.GetLen() == 0 || subkey.GetLen() == 0) return AnsiStr();
  AnsiStr full = GetMachinePrefix();
  if (full.GetLen() != 0) full += '\\';
  full += root;
  full += '\\';
  full += subkey;
  return full;
}

AnsiStr RegPath::SplitLast() {
  const unsigned length = subkey.GetLen();
  const unsigned last = subkey.FindLast('\\');
  if (last >= length) {
    AnsiStr all = subkey;
    subkey.Clear();
    return all;
  }
  AnsiStr tail = subkey.GetTail(last + 1);
  subkey.Trunc(last);
  return tail;
}

HKEY DirectRoot(const RegPath& path) {
  if (path.machine.GetLen() != 0 || path.subkey.GetLen() == 0) return nullptr;
  HKEY root = RootHandle(path.root);
  return root == HKEY_CLASSES_ROOT ? nullptr : root;
}

HKEY OpenRegKey(bool& owned, const RegPath& path, KeyAccess access) {
  owned = false;
  HKEY root = RootHandle(path.root);
  if (root == nullptr) return nullptr;

  HKEY remote = nullptr;
  if (path.machine.GetLen() != 0) {
    const WideStr computer(path.GetMachinePrefix());
    const LONG result = RegConnectRegistryW(computer.GetStr(), root, &remote);
    SetLastError(static_cast<DWORD>(result));
    if (result != ERROR_SUCCESS) return nullptr;
    root = remote;
  }
  if (path.subkey.GetLen() == 0) {
    owned = remote != nullptr;
    return root;
  }

  HKEY key = nullptr;
  LONG result;
  if (access != KeyAccess::Create)
    result = OpenKey(root, path.subkey, access == KeyAccess::Read ? kReadRights : kWriteRights, key);
  else if (remote == nullptr && root == HKEY_CLASSES_ROOT)
    result = CreateClassKey(path.subkey, key);
  else
    result = CreateKey(root, path.subkey, key);
  if (remote != nullptr) RegCloseKey(remote);
  SetLastError(static_cast<DWORD>(result));
  if (result != ERROR_SUCCESS) return nullptr;
  owned = true;
  return key;
}

void ApplyMapping(AnsiStr& text, const Store<AnsiStr>& from, const Store<AnsiStr>& to, bool prefixOnly) {
  const StringNode* a = from.Get(1);
  const StringNode* b = to.Get(1);
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
    const AnsiStr& find = a->value;
    const unsigned findLength = find.GetLen();
    if (findLength == 0) continue;
    if (prefixOnly) {
      if (text.GetLen() < findLength) continue;
      if (AnsiStr::NCompare(text.GetStr(), find.GetStr(), findLength, true) != 0) continue;
      AnsiStr mapped = b->value;
      mapped += text.GetStr() + findLength;
      text = mapped;
    } else {
      text.Replace(find, b->value);
    }
  }
}

}  // namespace QivGuiBase
