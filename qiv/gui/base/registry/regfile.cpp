// Registry file import and the environment update files.
#include "qiv/gui/base/registry/regfile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "plat/windows.h"
#include "plat/seclabel.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/faststream.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/registry/regkeys_internal.h"
#include "qiv/gui/base/registry/regpath_internal.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/utf.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/escape.h"

namespace QivGuiBase {

namespace {

// The debugger output: the trace facility itself stands on the registry's options.
void Trace(const char* text) {
  AnsiStr line("QIVGUI regfile: ");
  line += text;
  line += '\n';
  const WideStr wide(line);
  OutputDebugStringW(wide.GetStr());
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsWithNoCase(const char* text, const char* word) {
  for (; *word != '\0'; ++text, ++word) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *word) return false;
  }
  return true;
}

// An open key that closes itself.
class HeldKey {
 public:
  HeldKey(const RegPath& path, KeyAccess access) {
    if (path.root.GetLen() != 0) key_ = OpenRegKey(owned_, path, access);
  }
  ~HeldKey() {
    if (owned_ && key_ != nullptr) {
      QivPlat::LastErrorKeeper keep;
      RegCloseKey(key_);
    }
  }
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  bool owned_ = false;
};

// One run of the importer: the stream, the rewriting and the buffer of a "hex" value.
struct Importer {
  FastReadStream& in;
  const Store<AnsiStr>* from;
  const Store<AnsiStr>* to;
  bool mapKeys;
  bool overwrite;
  unsigned char* bytes;  // kRegFileMaxBinary

  bool Rewrites() const { return from != nullptr && to != nullptr; }
  AnsiStr MapPath(const AnsiStr& path) const {
    AnsiStr mapped = path;
    if (mapKeys && Rewrites()) ApplyMapping(mapped, *from, *to, true);
    return mapped;
  }
  // Unquoted (when it begins with a quote) and, unless keys are mapped, rewritten.
  AnsiStr Text(const AnsiStr& raw) const {
    AnsiStr text = raw[0] == '"' || raw[0] == '\'' ? ExtendedUnQuote(raw) : raw;
    if (!mapKeys && Rewrites()) ApplyMapping(text, *from, *to, false);
    return text;
  }

  void KeyLine(const AnsiStr& line);
  // true when next holds a line that the file loop has still to look at.
  bool Section(const AnsiStr& line, AnsiStr& next);
  enum class After { Continue, EndOfSection, EndOfFile };
  After ValueLine(HKEY key, const AnsiStr& line);
  // The bytes of a list beginning at text; reads continuation lines. count is the number kept.
  After ByteList(const char* text, unsigned& count);
};

void Importer::KeyLine(const AnsiStr& line) {
  const unsigned eq = line.Find('=');
  if (eq >= line.GetLen()) return;
  const AnsiStr path = MapPath(CleanStr(line.Copy(eq)));
  const AnsiStr value = CleanStr(line.GetTail(eq + 1));
  RegPath resolved = RegPath::Resolve(path.GetStr(), nullptr);

  if (strcmp(value.GetStr(), "-") == 0) {
    if (resolved.root.GetLen() == 0) return;
    const AnsiStr last = resolved.SplitLast();
    if (last.GetLen() == 0) return;
    HeldKey parent(resolved, KeyAccess::Modify);
    if (parent.get() != nullptr) DeleteKeyTree(parent.get(), last.GetStr());
    return;
  }

  {
    HeldKey key(resolved, KeyAccess::Create);
    if (key.get() != nullptr) {
      if (!overwrite && HasRegValue(key.get(), nullptr)) return;
      SetRegString(key.get(), nullptr, Text(value));
      return;
    }
  }
  HeldKey existing(resolved, KeyAccess::Read);
  if (existing.get() != nullptr) return;
  // An option whose key cannot be had still takes effect for this process.
  static const char kEnvironment[] = "HKEY_ENVIRONMENT\\";
  const unsigned prefix = sizeof(kEnvironment) - 1;
  if (strncmp(path.GetStr(), kEnvironment, prefix) != 0) return;
  const unsigned end = path.Find('\\', prefix);
  const AnsiStr name = path.Copy(prefix, end >= path.GetLen() ? 0xFFFFFFFFu : end - prefix);
  if (name.GetLen() == 0 || !IsValidUTF8(name.GetStr())) return;
  const AnsiStr text = Text(value);
  if (!IsValidUTF8(text.GetStr())) return;
  const WideStr wideName(name);
  const WideStr wideText(text);
  SetEnvironmentVariableW(wideName.GetStr(), wideText.GetStr());
}

bool Importer::Section(const AnsiStr& line, AnsiStr& next) {
  const unsigned close = line.Find(']');
  if (close >= line.GetLen()) return in.ReadLn(next);
  const AnsiStr path = MapPath(line.Copy(1, close - 1));
  const AnsiStr suffix = line.GetTail(close + 1);
  const RegPath resolved = RegPath::Resolve(path.GetStr(), nullptr);
  if (resolved.root.GetLen() == 0) return in.ReadLn(next);
  if (strcmp(suffix.GetStr(), "-") == 0) RemoveRegPath(resolved);

  HeldKey key(resolved, KeyAccess::Create);
  if (key.get() == nullptr) return in.ReadLn(next);
  AnsiStr value;
  for (;;) {
    if (!in.ReadLn(value)) return false;
    if (value.GetLen() == 0) return in.ReadLn(next);
    // A section line ends the section even without an empty line before it, so that its values
    // land in its own key.
    if (value[0] == '[') {
      next = value;
      return true;
    }
    switch (ValueLine(key.get(), value)) {
      case After::Continue:
        break;
      case After::EndOfSection:
        return in.ReadLn(next);
      case After::EndOfFile:
        return false;
    }
  }
}

// Where NAME ends: the first "=" behind a quoted name, so that a name holding "=" comes back whole;
// the first "=" for a bare name (or a quote that is never closed).
unsigned SplitPoint(const AnsiStr& line) {
  const char* text = line.GetStr();
  const unsigned length = line.GetLen();
  unsigned at = 0;
  while (at < length && IsBlank(text[at])) ++at;
  if (at < length && (text[at] == '"' || text[at] == '\'')) {
    const char quote = text[at];
    for (unsigned i = at + 1; i < length; ++i) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == quote) {
        const unsigned eq = line.Find('=', i + 1);
        if (eq < length) return eq;
        break;
      }
    }
  }
  return line.Find('=');
}

Importer::After Importer::ByteList(const char* text, unsigned& count) {
  count = 0;
  AnsiStr line;
  for (;;) {
    bool more = false;
    const char* item = text;
    for (;;) {
      const char* comma = strchr(item, ',');
      const unsigned length = comma != nullptr ? static_cast<unsigned>(comma - item) : static_cast<unsigned>(strlen(item));
      const AnsiStr part = CleanStr(AnsiStr(item, length));
      if (part.GetLen() == 0) {
        // Two commas in a row, or one at the start, end the line's items; one at the end does not
        // make an item at all.
        break;
      }
      if (strcmp(part.GetStr(), "\\") == 0) {
        more = true;
      } else if (count < kRegFileMaxBinary) {
        const char* p = part.GetStr();
        while (IsBlank(*p)) ++p;
        unsigned value = 0;
        for (int digit; (digit = HexDigit(*p)) >= 0; ++p) value = ((value << 4) | static_cast<unsigned>(digit)) & 0xFF;
        bytes[count++] = static_cast<unsigned char>(value);
      }
      if (comma == nullptr) break;
      item = comma + 1;
      if (*item == '\0') break;
    }
    if (!more) return After::Continue;
    if (!in.ReadLn(line)) return After::EndOfFile;
    if (line.GetLen() == 0) return After::EndOfSection;
    text = line.GetStr();
  }
}

Importer::After Importer::ValueLine(HKEY key, const AnsiStr& line) {
  const unsigned eq = SplitPoint(line);
  if (eq >= line.GetLen()) return After::Continue;
  const AnsiStr rawName = CleanStr(line.Copy(eq));
  const AnsiStr value = CleanStr(line.GetTail(eq + 1));
  AnsiStr name;
  if (strcmp(rawName.GetStr(), "@") != 0)
    name = rawName[0] == '"' || rawName[0] == '\'' ? ExtendedUnQuote(rawName) : rawName;
  const char* valueName = name.GetLen() != 0 ? name.GetStr() : nullptr;

  // The whole value is read before anything is decided, so that the continuation lines of a value
  // that is kept are never taken for value lines.
  enum class Kind { None, Delete, Dword, Data, Text } kind = Kind::None;
  unsigned number = 0, type = REG_BINARY, count = 0;
  After after = After::Continue;
  const char* p = value.GetStr();
  if (strcmp(p, "-") == 0) {
    kind = Kind::Delete;
  } else if (StartsWithNoCase(p, "dword")) {
    p += 5;
    while (IsBlank(*p)) ++p;
    if (*p == ':') {
      ++p;
      while (IsBlank(*p)) ++p;
      for (int digit; (digit = HexDigit(*p)) >= 0; ++p) number = (number << 4) | static_cast<unsigned>(digit);
      kind = Kind::Dword;
    }
  } else if (StartsWithNoCase(p, "hex")) {
    p += 3;
    while (IsBlank(*p)) ++p;
    bool header = true;
    if (*p == '(') {
      ++p;
      while (IsBlank(*p)) ++p;
      type = 0;
      for (int digit; (digit = HexDigit(*p)) >= 0; ++p) type = (type << 4) | static_cast<unsigned>(digit);
      while (IsBlank(*p)) ++p;
      if (*p == ')')
        ++p;
      else
        header = false;
    }
    if (header && *p == ':') {
      after = ByteList(p + 1, count);
      kind = Kind::Data;
    }
  } else {
    kind = Kind::Text;
  }
  if (kind == Kind::None) return after;
  if (!overwrite && HasRegValue(key, valueName)) return after;

  switch (kind) {
    case Kind::Delete: {
      if (valueName != nullptr && !IsValidUTF8(valueName)) break;
      const WideStr wide(name);
      RegDeleteValueW(key, valueName != nullptr ? wide.GetStr() : u"");
      break;
    }
    case Kind::Dword:
      SetRegDword(key, valueName, static_cast<int>(number));
      break;
    case Kind::Data:
      SetRegData(key, valueName, bytes, count, type);
      break;
    case Kind::Text:
      SetRegString(key, valueName, Text(value));
      break;
    case Kind::None:
      break;
  }
  return after;
}

// The SIDs that may own and write an update file.
class TrustedOwners {
 public:
  TrustedOwners() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      DWORD length = 0;
      if (GetTokenInformation(token, TokenUser, user_, sizeof user_, &length)) {
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_)->User.Sid;
        haveUser_ = IsValidSid(sid) && CopySid(sizeof self_, self_, sid);
      }
      CloseHandle(token);
    }
    // Root is the machine's account of id 0: the user's SID with the last part 0.
    if (haveUser_ && self_[1] == 5 && self_[7] == 5) {
      DWORD first;
      memcpy(&first, self_ + 8, 4);
      if (first == 21) {
        memcpy(root_, self_, sizeof root_);
        memset(root_ + 8 + 4 * 4, 0, 4);
        haveRoot_ = true;
      }
    }
  }

  bool Has(PSID sid) const {
    static const BYTE kSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    static const BYTE kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    if (sid == nullptr || !IsValidSid(sid)) return false;
    if (haveUser_ && EqualSid(sid, const_cast<BYTE*>(self_))) return true;
    if (haveRoot_ && EqualSid(sid, const_cast<BYTE*>(root_))) return true;
    return EqualSid(sid, const_cast<BYTE*>(kSystem)) || EqualSid(sid, const_cast<BYTE*>(kAdministrators));
  }

 private:
  alignas(8) BYTE user_[256] = {};
  alignas(4) BYTE self_[SECURITY_MAX_SID_SIZE] = {};
  alignas(4) BYTE root_[SECURITY_MAX_SID_SIZE] = {};
  bool haveUser_ = false;
  bool haveRoot_ = false;
};

// Rights that change a file's content, or a folder's entries, or who may.
constexpr ACCESS_MASK kWriting = FILE_WRITE_DATA | FILE_APPEND_DATA | 0x40u /* delete child */ | DELETE | WRITE_DAC |
                                 WRITE_OWNER | GENERIC_WRITE | 0x10000000u /* generic all */;

}  // namespace

bool RegImportFile(const File& file, const Store<AnsiStr>* from, const Store<AnsiStr>* to, bool mapKeys,
                   bool overwrite) {
  FastReadStream in(file);
  if (in.GetState() != FastStreamGood || !in.IsOpen()) return false;
  unsigned char* bytes = new (std::nothrow) unsigned char[kRegFileMaxBinary];
  if (bytes == nullptr) {
    in.Close();
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  Importer importer{in, from, to, mapKeys, overwrite, bytes};
  AnsiStr line;
  bool have = in.ReadLn(line);
  while (have) {
    if (strncmp(line.GetStr(), "HKEY_", 5) == 0) {
      importer.KeyLine(line);
      have = in.ReadLn(line);
    } else if (line[0] == '[') {
      AnsiStr next;
      have = importer.Section(line, next);
      line = next;
    } else {
      have = in.ReadLn(line);
    }
  }
  delete[] bytes;
  in.Close();
  return true;
}

unsigned RegUpdateStamp(unsigned long long fileTime) {
  const unsigned long long seconds = fileTime / 1000000000ull;
  // Civil date of the day count since 1970 (proleptic Gregorian).
  const long long unixSeconds = static_cast<long long>(seconds) - 11644473600ll;
  long long days = unixSeconds / 86400;
  long long rest = unixSeconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long mp = (5 * dayOfYear + 2) / 153;
  const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  if (year >= 1990 && year <= 2050) {
    return static_cast<unsigned>(year - 1990) << 26 | static_cast<unsigned>(month) << 22 |
           static_cast<unsigned>(day) << 17 | static_cast<unsigned>(rest / 3600) << 12 |
           static_cast<unsigned>(rest / 60 % 60) << 6 | static_cast<unsigned>(rest % 60);
  }
  // Outside the packed range every change of the time still changes the stamp.
  const unsigned folded = static_cast<unsigned>(seconds ^ (seconds >> 32));
  return folded != 0 ? folded : 1;
}

bool IsTrustedUpdateEntry(const AnsiStr& path) {
  if (path.GetLen() == 0 || !IsValidUTF8(path.GetStr())) return false;
  const WideStr wide(path);
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = GetNamedSecurityInfoW(wide.GetStr(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                             &dacl, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return false;
  }
  const TrustedOwners trusted;
  // No DACL at all lets everyone write.
  bool ok = trusted.Has(owner) && dacl != nullptr;
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) {
      ok = false;
      break;
    }
    ACCESS_ALLOWED_ACE ace;
    memcpy(&ace, entry, offsetof(ACCESS_ALLOWED_ACE, SidStart));
    if (ace.Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace.Mask & kWriting) == 0) continue;
    if (!trusted.Has(static_cast<BYTE*>(entry) + offsetof(ACCESS_ALLOWED_ACE, SidStart))) ok = false;
  }
  LocalFree(descriptor);
  return ok;
}

void UpdateEnv(const File& program, const File& update, bool force) {
  if (program.GetName().GetLen() == 0 || update.GetName().GetLen() == 0) return;
  AnsiStr module = GetPathBasename(update.GetName());
  module.ToUpper();
  if (module.GetLen() == 0) return;

  uint64_t written = 0;
  if (!update.GetTimeStamps(nullptr, &written, nullptr)) return;
  const unsigned stamp = RegUpdateStamp(written);
  if (!force && stamp == RegReadUInt("HKEY_COMPANY", "Update", module.GetStr(), 0, true)) return;

  // The file may write any key of this user, so only its owner (or the system) may have written it.
  const Directory folder = update.GetDirectory();
  if (!IsTrustedUpdateEntry(update.GetName()) || !IsTrustedUpdateEntry(folder.GetName())) {
    AnsiStr text("environment update file not applied, since others may write it or its folder: ");
    text += update.GetName();
    Trace(text.GetStr());
    return;
  }

  Store<AnsiStr> from;
  Store<AnsiStr> to;
  from.Append(AnsiStr("<~PROGRAMNAME~>"));
  to.Append(module);
  from.Append(AnsiStr("<~PROGRAMFILE~>"));
  to.Append(program.GetName());
  from.Append(AnsiStr("<~PROGRAMDIRECTORY~>"));
  to.Append(program.GetDirectory().GetName());
  from.Append(AnsiStr("<~TEMPORARYDIRECTORY~>"));
  to.Append(Directory(DirectoryTemporary).GetName());
  if (RegImportFile(update, &from, &to, false, true) && !force)
    RegWriteUInt("HKEY_COMPANY", "Update", module.GetStr(), stamp, true);
}

}  // namespace QivGuiBase
