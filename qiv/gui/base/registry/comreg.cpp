// COM registration nodes: opening and creating the keys of a registration, its sticky status, GUID
// texts and the helpers every registration class shares.
#include "qiv/gui/base/registry/comreg.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "plat/error.h"
#include "plat/process.h"
#include "qiv/gui/base/registry/comreg_internal.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/utf.h"

namespace QivGuiBase {

// ---- UTF-16 texts for the registry ----

ComWideText::ComWideText(const char* text) {
  if (text == nullptr) return;
  const size_t length = strlen(text);
  if (length == 0) {
    small_[0] = 0;
    text_ = small_;
    return;
  }
  if (length > 0x7FFFFFFFu) {
    ok_ = false;
    return;
  }
  const unsigned bytes = static_cast<unsigned>(length);
  // UTF-8 never needs more UTF-16 units than it has bytes.
  char16_t* target = small_;
  if (bytes >= kSmall) {
    heap_ = new (std::nothrow) char16_t[bytes + 1];
    if (heap_ == nullptr) {
      ok_ = false;
      return;
    }
    target = heap_;
  }
  const unsigned units = UTF8toUTF16(text, bytes, target, bytes);
  if (units == 0) {
    ok_ = false;
    return;
  }
  target[units] = 0;
  text_ = target;
  units_ = units;
}

ComWideText::~ComWideText() { delete[] heap_; }

namespace {

constexpr LONG kNoTranslation = ERROR_NO_UNICODE_TRANSLATION;
constexpr unsigned kNameUnits = 256;
// Deeper than the registry itself lets keys nest on Windows: a tree that goes further is left alone
// rather than followed down the stack.
constexpr unsigned kMaxPurgeDepth = 512;

const char* const kGuidLists[] = {
    "Component Categories",
    "CLSID",
    "Interface",
    "TypeLib",
    "*\\shellex\\ContextMenuHandlers",
    "*\\shellex\\PropertySheetHandlers",
    "Folder\\shellex\\ContextMenuHandlers",
    "Folder\\shellex\\PropertySheetHandlers",
    "Folder\\Background\\shellex\\ContextMenuHandlers",
    "AllFilesystemObjects\\shellex\\ContextMenuHandlers",
    "AllFilesystemObjects\\shellex\\PropertySheetHandlers",
    "Directory\\shellex\\ContextMenuHandlers",
    "Directory\\shellex\\PropertySheetHandlers",
    "Directory\\Background\\shellex\\ContextMenuHandlers",
    "lnkfile\\shellex\\ContextMenuHandlers",
    "lnkfile\\shellex\\PropertySheetHandlers",
    "Microsoft.Website\\shellex\\ContextMenuHandlers",
    "Microsoft.Website\\shellex\\PropertySheetHandlers",
    "InternetShortcut\\shellex\\ContextMenuHandlers",
    "InternetShortcut\\shellex\\PropertySheetHandlers",
    "IE.AssocFile.WEBSITE\\shellex\\ContextMenuHandlers",
    "IE.AssocFile.WEBSITE\\shellex\\PropertySheetHandlers",
    "IE.AssocFile.URL\\shellex\\ContextMenuHandlers",
    "IE.AssocFile.URL\\shellex\\PropertySheetHandlers",
};

AnsiStr GuidPath(const GUID& guid, RegGuidType type) {
  return Concat(RegGuidType2Str(type), GUID2Str(guid, true), '\\');
}

// UTF-16 units as UTF-8; empty when they are not well-formed.
AnsiStr Utf8Of(const char16_t* units, unsigned count) {
  if (count == 0) return AnsiStr();
  const unsigned bytes = UTF16toUTF8(units, count, nullptr, 0);
  if (bytes == 0) return AnsiStr();
  char* buffer = nullptr;
  AnsiStr text(bytes + 1, buffer);
  if (buffer == nullptr) return AnsiStr();
  if (UTF16toUTF8(units, count, buffer, bytes) != bytes) return AnsiStr();
  buffer[bytes] = '\0';
  return text;
}

unsigned UnitsBeforeNul(const char16_t* units, unsigned count) {
  unsigned n = 0;
  while (n < count && units[n] != 0) ++n;
  return n;
}

AnsiStr Expanded(const char16_t* text) {
  const DWORD needed = ExpandEnvironmentStringsW(text, nullptr, 0);
  if (needed == 0) return AnsiStr();
  char16_t* buffer = new (std::nothrow) char16_t[needed];
  if (buffer == nullptr) return AnsiStr();
  const DWORD written = ExpandEnvironmentStringsW(text, buffer, needed);
  AnsiStr result;
  if (written != 0 && written <= needed) result = Utf8Of(buffer, UnitsBeforeNul(buffer, written));
  delete[] buffer;
  return result;
}

// The strings of a multi-string, joined by LF up to the first empty one.
AnsiStr JoinedStrings(const char16_t* units, unsigned count) {
  AnsiStr joined;
  unsigned at = 0;
  bool first = true;
  while (at < count) {
    const unsigned length = UnitsBeforeNul(units + at, count - at);
    if (length == 0) break;
    const AnsiStr part = Utf8Of(units + at, length);
    if (part.IsInvalid()) return AnsiStr();
    if (!first) joined.Append('\n');
    joined.Append(part);
    first = false;
    at += length + 1;
  }
  return joined;
}

LONG Purge(HKEY key, unsigned depth) {
  DWORD index = 0;
  for (;;) {
    char16_t name[kNameUnits];
    const LONG result = RegEnumKeyW(key, index, name, kNameUnits);
    if (result != ERROR_SUCCESS) return result == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : result;
    if (RegDeleteKeyW(key, name) == ERROR_SUCCESS) continue;  // the next subkey moved to index
    // It has subkeys of its own: empty it and try again.
    HKEY sub = nullptr;
    if (depth < kMaxPurgeDepth && RegOpenKeyW(key, name, &sub) == ERROR_SUCCESS) {
      Purge(sub, depth + 1);
      RegCloseKey(sub);
    }
    if (RegDeleteKeyW(key, name) != ERROR_SUCCESS) ++index;  // undeletable: passed over
  }
}

}  // namespace

// ---- ComRegNode ----

ComRegNode::ComRegNode(const GUID& guid, RegGuidType type, DWORD access, bool perUser) {
  Open(HKEY_CLASSES_ROOT, GuidPath(guid, type), access, perUser);
}

ComRegNode::ComRegNode(const AnsiStr& path, DWORD access, bool perUser) {
  Open(HKEY_CLASSES_ROOT, path, access, perUser);
}

ComRegNode::ComRegNode(HKEY root, const char* path, DWORD access, bool perUser) { Open(root, path, access, perUser); }

ComRegNode::ComRegNode(RegGuidType type, DWORD access, bool perUser) {
  Open(HKEY_CLASSES_ROOT, RegGuidType2Str(type), access, perUser);
}

ComRegNode::~ComRegNode() { Close(0); }

ComRegNode& ComRegNode::Open(HKEY root, const char* path, DWORD access, bool perUser) {
  if (key != nullptr) {
    RegCloseKey(key);
    key = nullptr;
  }
  if (root == nullptr) {
    status = ERROR_INVALID_PARAMETER;
    return *this;
  }
  if ((access & KEY_CREATE_SUB_KEY) != 0 && root == HKEY_CLASSES_ROOT) {
    CreateClassKey(path, access, *this, perUser);
    return *this;
  }
  const ComWideText wide(path);
  if (!wide.ok()) {
    status = kNoTranslation;
    return *this;
  }
  HKEY opened = nullptr;
  LONG result;
  if ((access & KEY_CREATE_SUB_KEY) == 0) {
    result = RegOpenKeyExW(root, wide.get(), 0, access, &opened);
  } else {
    result = RegCreateKeyExW(root, wide.get(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &opened, nullptr);
  }
  status = result;
  key = result == ERROR_SUCCESS ? opened : nullptr;
  return *this;
}

ComRegNode& ComRegNode::Close(LONG code) {
  if (key != nullptr) {
    status = RegCloseKey(key);
    key = nullptr;
  }
  if (status == ERROR_SUCCESS) status = code;
  return *this;
}

ComRegNode& ComRegNode::Write(const char* value, const char* name) {
  if (key == nullptr || status != ERROR_SUCCESS || value == nullptr) return *this;
  const ComWideText text(value);
  const ComWideText valueName(name);
  if (!text.ok() || !valueName.ok()) {
    status = kNoTranslation;
    return *this;
  }
  const DWORD size = (text.units() + 1) * static_cast<DWORD>(sizeof(char16_t));
  status = RegSetValueExW(key, valueName.get(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.get()), size);
  return *this;
}

// ---- ComRegGuid ----

ComRegGuid::ComRegGuid(const GUID& value, RegGuidType type, DWORD access)
    : guid(value), node(guid, type, access, false) {}

ComRegGuid::ComRegGuid(const AnsiStr& text, RegGuidType type, DWORD access)
    : guid(ClassIdOfText(text)), node(guid, type, access, false) {}

// ---- Free functions ----

GUID ClassIdOfText(const AnsiStr& text) {
  const unsigned end = text.Find(';');
  const AnsiStr part = CleanStr(end < text.GetLen() ? text.Copy(end) : text);
  GUID guid{};
  const ComWideText wide(part);
  if (!wide.ok() || FAILED(CLSIDFromString(wide.get(), &guid))) guid = GUID{};
  return guid;
}

const char* RegGuidType2Str(RegGuidType type) {
  const int32_t index = static_cast<int32_t>(type);
  if (index < 0 || index >= static_cast<int32_t>(sizeof kGuidLists / sizeof kGuidLists[0])) return kGuidLists[REGGUID_CLASS];
  return kGuidLists[index];
}

AnsiStr GUID2Str(const GUID& guid, bool braces) {
  char text[40];
  snprintf(text, sizeof text, "%s%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X%s", braces ? "{" : "",
           static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2), static_cast<unsigned>(guid.Data3),
           guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
           guid.Data4[7], braces ? "}" : "");
  return AnsiStr(text);
}

namespace {

// count hexadecimal digits at text into value; false (text unmoved) when one is not a digit.
bool ReadHexField(const char*& text, unsigned count, uint32_t& value) {
  uint32_t result = 0;
  for (unsigned i = 0; i < count; ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    result = (result << 4) | digit;
  }
  text += count;
  value = result;
  return true;
}

}  // namespace

GUID Str2GUID(const char* text) {
  GUID guid{};
  if (text == nullptr) return guid;
  if (*text == '{') ++text;
  // Digits per field, and whether a '-' follows it.
  static const struct {
    unsigned digits;
    bool dash;
  } kFields[11] = {{8, true}, {4, true}, {4, true}, {2, false}, {2, true}, {2, false},
                   {2, false}, {2, false}, {2, false}, {2, false}, {2, false}};
  uint32_t values[11];
  for (unsigned i = 0; i < 11; ++i) {
    if (!ReadHexField(text, kFields[i].digits, values[i])) return GUID{};
    if (kFields[i].dash) {
      if (*text != '-') return GUID{};
      ++text;
    }
  }
  guid.Data1 = values[0];
  guid.Data2 = static_cast<uint16_t>(values[1]);
  guid.Data3 = static_cast<uint16_t>(values[2]);
  for (unsigned i = 0; i < 8; ++i) guid.Data4[i] = static_cast<unsigned char>(values[3 + i]);
  return guid;
}

AnsiStr Concat(const AnsiStr& first, const AnsiStr& second, char separator) {
  if (first.IsInvalid()) return second;
  if (second.IsInvalid()) return first;
  AnsiStr joined(first);
  if (separator != '\0') joined.Append(separator);
  joined.Append(second);
  return joined;
}

AnsiStr ReadKeyText(HKEY key, const char16_t* name) {
  if (key == nullptr) return AnsiStr();
  DWORD type = REG_NONE, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return AnsiStr();
  DWORD least;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ:
    case REG_DWORD:
      least = 4;  // a string of one character and its NUL
      break;
    case REG_QWORD:
      least = 8;
      break;
    default:
      return AnsiStr();
  }
  if (size < least) return AnsiStr();
  // Whole UTF-16 units with room for a NUL after them, whatever the stored size.
  const DWORD units = size / 2 + 2;
  char16_t* data = new (std::nothrow) char16_t[units];
  if (data == nullptr) return AnsiStr();
  memset(data, 0, units * sizeof(char16_t));
  DWORD got = size;
  DWORD gotType = REG_NONE;
  AnsiStr result;
  // The value may have changed since its size was asked; then it reads as missing.
  if (RegQueryValueExW(key, name, nullptr, &gotType, reinterpret_cast<BYTE*>(data), &got) == ERROR_SUCCESS &&
      gotType == type) {
    const unsigned count = got / 2;
    if (type == REG_SZ) {
      result = Utf8Of(data, UnitsBeforeNul(data, count));
    } else if (type == REG_EXPAND_SZ) {
      result = Expanded(data);
    } else if (type == REG_MULTI_SZ) {
      result = JoinedStrings(data, count);
    } else if (type == REG_DWORD && got >= 4) {
      uint32_t value;
      memcpy(&value, data, sizeof value);
      char digits[16];
      snprintf(digits, sizeof digits, "%u", value);
      result = digits;
    } else if (type == REG_QWORD && got >= 8) {
      uint64_t value;
      memcpy(&value, data, sizeof value);
      char digits[24];
      snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
      result = digits;
    }
  }
  delete[] data;
  return result;
}

AnsiStr ReadKeyText(HKEY key) { return ReadKeyText(key, nullptr); }

LONG PurgeKey(HKEY key) { return Purge(key, 0); }

LONG CreateClassKey(const char* path, DWORD access, ComRegNode& node, bool perUser) {
  if (node.key != nullptr) {
    RegCloseKey(node.key);
    node.key = nullptr;
  }
  const ComWideText wide(path);
  LONG result = ERROR_SUCCESS;
  if (path == nullptr || *path == '\0') {
    result = ERROR_INVALID_PARAMETER;
  } else if (!wide.ok()) {
    result = kNoTranslation;
  }
  if (result != ERROR_SUCCESS) {
    node.status = result;
    return result;
  }
  const ComWideText userPath(Concat("Software\\Classes", path, '\\'));
  const ComWideText machinePath(Concat("SOFTWARE\\Classes", path, '\\'));
  if (!userPath.ok() || !machinePath.ok()) {
    node.status = kNoTranslation;
    return kNoTranslation;
  }
  // An earlier per-user registration is emptied, and removed so that it no longer hides the
  // machine-wide one.
  HKEY user = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, userPath.get(), 0, access, &user) == ERROR_SUCCESS) {
    PurgeKey(user);
    RegCloseKey(user);
    if (!perUser) RegDeleteKeyW(HKEY_CURRENT_USER, userPath.get());
  }
  HKEY created = nullptr;
  result = ERROR_ACCESS_DENIED;
  if (!perUser) {
    DWORD disposition = 0;
    result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, machinePath.get(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                             nullptr, &created, &disposition);
    if (result == ERROR_SUCCESS && disposition == REG_OPENED_EXISTING_KEY) PurgeKey(created);
  }
  if (perUser || result != ERROR_SUCCESS) {
    // A user without the rights for the machine registers for himself.
    created = nullptr;
    result = RegCreateKeyExW(HKEY_CURRENT_USER, userPath.get(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                             &created, nullptr);
  }
  node.key = result == ERROR_SUCCESS ? created : nullptr;
  node.status = result;
  return result;
}

}  // namespace QivGuiBase
