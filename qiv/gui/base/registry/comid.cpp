// COM identifiers: ProgID syntax, the kind of a class name and its resolution through the registry.
#include "qiv/gui/base/registry/comid.h"

#include "plat/error.h"
#include "plat/registry.h"
#include "qiv/gui/base/registry/comreg.h"
#include "qiv/gui/base/registry/comreg_internal.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/strings/strutil.h"

namespace QivGuiBase {

namespace {

constexpr unsigned kMaxDepth = 50;
constexpr unsigned kNameUnits = 256;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII only, so that no locale's case rules (a dotless i) change what "CLSID" matches.
bool IsClsidWord(const char* text, unsigned length) {
  static const char kWord[] = "CLSID";
  if (length != sizeof kWord - 1) return false;
  for (unsigned i = 0; i < length; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kWord[i]) return false;
  }
  return true;
}

// A key below HKEY_CLASSES_ROOT, open for reading while the object lives.
class ReadKey {
 public:
  explicit ReadKey(const AnsiStr& path) : node_(path, KEY_READ, false) {}
  ReadKey(HKEY parent, const char* path) : node_(parent, path, KEY_READ, false) {}
  HKEY get() const { return node_.key; }
  bool IsOpen() const { return node_.key != nullptr; }

 private:
  ComRegNode node_;
};

HRESULT Fail(GUID& clsid) {
  clsid = GUID{};
  return REGDB_E_KEYMISSING;
}

// The unnamed value of the subkey sub of key.
AnsiStr SubKeyText(HKEY key, const char* sub) {
  const ReadKey subKey(key, sub);
  return ReadKeyText(subKey.get());
}

HRESULT ResolveMime(const AnsiStr& text, GUID& clsid, unsigned depth) {
  const ReadKey key(GetMimeKey(text));
  if (!key.IsOpen()) return Fail(clsid);
  HRESULT result = ResolveClassId(ReadKeyText(key.get(), u"CLSID"), ComClass::ID_CLSID, clsid, depth + 1);
  if (FAILED(result) && depth + 1 < kMaxDepth)
    result = ResolveClassId(ReadKeyText(key.get(), u"Extension"), ComClass::ID_EXTENSION, clsid, depth + 2);
  return result;
}

HRESULT ResolveProgId(const AnsiStr& text, GUID& clsid, unsigned depth) {
  const ReadKey key(text);
  if (!key.IsOpen()) return Fail(clsid);
  HRESULT result = ResolveClassId(SubKeyText(key.get(), "CLSID"), ComClass::ID_CLSID, clsid, depth + 1);
  if (FAILED(result) && depth + 1 < kMaxDepth)
    result = ResolveClassId(SubKeyText(key.get(), "CurVer"), ComClass::ID_PROGID, clsid, depth + 2);
  return result;
}

HRESULT ResolveExtension(const AnsiStr& text, GUID& clsid, unsigned depth) {
  AnsiStr path(text);
  if (text[0] != '.') path = Concat(".", text, '\0');
  const ReadKey key(path);
  if (!key.IsOpen()) return Fail(clsid);
  const AnsiStr value = ReadKeyText(key.get());
  HRESULT result = REGDB_E_KEYMISSING;
  unsigned n = depth;
  if (value.IsValid()) {
    const unsigned slash = value.Find('\\');
    if (IsClsidWord(value, slash)) {
      result = ResolveClassId(value.GetTail(slash < value.GetLen() ? slash + 1 : slash), ComClass::ID_CLSID, clsid,
                              depth + 1);
    } else {
      result = ResolveClassId(value, ComClass::ID_PROGID, clsid, depth + 1);
    }
    n = depth + 1;
  }
  // The extension's subkeys may name the ProgIDs that handle it.
  for (DWORD index = 0; FAILED(result) && n < kMaxDepth; ++index, ++n) {
    char16_t name[kNameUnits];
    if (RegEnumKeyW(key.get(), index, name, kNameUnits) != ERROR_SUCCESS) break;
    result = ResolveClassId(AnsiStr(name), ComClass::ID_PROGID, clsid, n + 1);
  }
  return result;
}

}  // namespace

bool IsProgId(const AnsiStr& text) { return IsProgId(text, nullptr, nullptr); }

bool IsProgId(const AnsiStr& text, const char** lastLetter, const char** lastDot) {
  const char* const begin = text.GetStr();
  const unsigned length = text.GetLen();
  const char* letter = nullptr;
  const char* dot = nullptr;
  bool valid = length == 0 || IsAsciiLetter(begin[0]);
  if (length != 0 && valid) {
    bool afterDot = false;
    for (unsigned i = 0; i < length; ++i) {
      const char c = begin[i];
      if (IsAsciiLetter(c)) {
        letter = begin + i;
        afterDot = false;
      } else if (IsAsciiDigit(c)) {
        afterDot = false;
      } else if (c == '.') {
        if (afterDot) valid = false;  // two dots in a row
        dot = begin + i;
        afterDot = true;
      } else {
        valid = false;
      }
    }
  }
  if (lastLetter != nullptr) *lastLetter = letter;
  if (lastDot != nullptr) *lastDot = letter != nullptr ? dot : nullptr;
  return valid;
}

AnsiStr GetMimeKey(const char* type) {
  // Made once for the process; never destroyed, so a late call while the process ends still has it.
  static const AnsiStr* const prefix = new AnsiStr("MIME\\Database\\Content Type\\");
  AnsiStr key(*prefix);
  key.Append(type);
  return key;
}

ComClass::IdType GetIdType(const AnsiStr& text) {
  // The empty text would open the classes root itself and pass for a ProgID.
  if (text.IsInvalid()) return ComClass::ID_UNKNOWN;
  if (text[0] == '{') {
    const GUID guid = Id2GUID(text, ComClass::ID_CLSID);
    if (guid != GUID{}) {
      const ComRegNode classKey(guid, REGGUID_CLASS, KEY_READ, false);
      if (classKey.key != nullptr) return ComClass::ID_CLSID;
    }
  }
  if (ReadKey(GetMimeKey(text)).IsOpen()) return ComClass::ID_MIMETYPE;
  if (!ReadKey(text).IsOpen()) return ComClass::ID_UNKNOWN;
  if (text[0] == '.') return ComClass::ID_EXTENSION;
  return IsProgId(text) ? ComClass::ID_PROGID : ComClass::ID_UNKNOWN;
}

HRESULT ResolveClassId(const AnsiStr& text, ComClass::IdType type, GUID& clsid, unsigned depth) {
  clsid = GUID{};
  if (text.IsInvalid()) return Fail(clsid);
  HRESULT result;
  switch (type) {
    case ComClass::ID_CLSID: {
      const ComWideText wide(text);
      result = CLSIDFromString(wide.ok() ? wide.get() : u"", &clsid);
      break;
    }
    case ComClass::ID_MIMETYPE:
      result = ResolveMime(text, clsid, depth);
      break;
    case ComClass::ID_PROGID:
      result = ResolveProgId(text, clsid, depth);
      break;
    case ComClass::ID_EXTENSION:
      result = ResolveExtension(text, clsid, depth);
      break;
    default:
      result = REGDB_E_KEYMISSING;
      break;
  }
  if (FAILED(result)) clsid = GUID{};
  return result;
}

GUID Id2GUID(const AnsiStr& text, ComClass::IdType type) {
  const unsigned end = text.Find(';');
  const AnsiStr part = CleanStr(end < text.GetLen() ? text.Copy(end) : text);
  GUID clsid{};
  ResolveClassId(part, type, clsid, 0);
  return clsid;
}

GUID Id2GUID(const AnsiStr& list) {
  SliceIterator parts(list, ";");
  while (parts.ToNext()) {
    const AnsiStr part = CleanStr(parts.GetSlice());
    const GUID clsid = Id2GUID(part, GetIdType(part));
    if (clsid != GUID{}) return clsid;
  }
  return GUID{};
}

}  // namespace QivGuiBase
