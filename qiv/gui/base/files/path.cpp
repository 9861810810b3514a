#include "qiv/gui/base/files/path.h"

#include "plat/error.h"
#include "plat/path.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/utf.h"

namespace QivGuiBase {
namespace {

bool g_extendedLengthPaths = false;

// The error of a text too long for the 32-bit counts of the wide conversion.
constexpr DWORD kDispOverflow = 0x8002000Au;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Separator, separator, "?", separator.
bool HasExtendedPrefix(const char* text) {
  return IsSeparator(text[0]) && IsSeparator(text[1]) && text[2] == '?' && IsSeparator(text[3]);
}

const char* FindLastSeparator(const char* text) {
  const char* last = nullptr;
  for (; *text != '\0'; ++text)
    if (IsSeparator(*text)) last = text;
  return last;
}

// A text the system writes into a buffer of room units (room at most 1024): a query returns the
// length without the terminator, or the size needed with it when the buffer is too small, or 0 on
// failure. A longer text is asked for again with the size needed; empty when the system fails.
template <typename Query>
AnsiStr QueryWideText(DWORD room, Query query) {
  char16_t first[1024];
  DWORD got = query(first, room);
  if (got == 0) return AnsiStr();
  if (got < room) return AnsiStr(first, got);
  // The text may grow between the calls; one more try covers a change that races the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD size = got;
    char16_t* buffer = nullptr;
    WideStr text(size, buffer);
    if (buffer == nullptr) return AnsiStr();
    got = query(buffer, size);
    if (got == 0) return AnsiStr();
    if (got < size) return AnsiStr(buffer, got);
  }
  return AnsiStr();
}

bool IsInvalidNameByte(unsigned char c) {
  if (c >= 1 && c <= 31) return true;
  switch (c) {
    case '?': case '*': case '<': case '>': case '|': case '"': case ':': case '\\': case '/': return true;
    default: return false;
  }
}

// The shared part of the name checks: at most maxLength characters and no byte a name may not hold.
// dotsOnly tells whether every byte is a dot.
bool CheckNameBytes(const char* name, unsigned n, unsigned maxLength, bool& dotsOnly) {
  dotsOnly = true;
  unsigned characters = 0;
  unsigned char previous = 0;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (IsInvalidNameByte(c)) return false;
    if (c != '.') dotsOnly = false;
    // A continuation byte belongs to the character of the byte from 0x80 on in front of it.
    const bool continues = (c & 0xC0) == 0x80 && previous >= 0x80;
    if (!continues && ++characters > maxLength) return false;
    previous = c;
  }
  return true;
}

// The drive letter behind an optional extended prefix: its position, or null.
const char* FindDrive(const char* text) {
  const char* at = HasExtendedPrefix(text) ? text + 4 : text;
  return IsLetter(at[0]) && at[1] == ':' ? at : nullptr;
}

// Where the server of a UNC text begins, or null when the text does not begin as a UNC path.
const char* FindServer(const char* text) {
  if (!IsSeparator(text[0]) || !IsSeparator(text[1])) return nullptr;
  if (text[2] != '?') return text + 2;
  const bool unc = IsSeparator(text[3]) && (text[4] | 0x20) == 'u' && (text[5] | 0x20) == 'n' &&
                   (text[6] | 0x20) == 'c' && IsSeparator(text[7]);
  return unc ? text + 8 : nullptr;
}

const char* SkipName(const char* text) {
  while (*text != '\0' && !IsSeparator(*text)) ++text;
  return text;
}

unsigned Span(const char* from, const char* to) { return static_cast<unsigned>(to - from); }

// Cuts the last component off a normalised base; false when nothing follows the root or nothing would
// be left.
bool RemoveLastComponent(AnsiStr& base) {
  const char* text = base.GetStr();
  const char* behind = SkipPathRoot(text);
  if (*behind == '\0') return false;
  const char* separator = FindLastSeparator(behind);
  const unsigned keep = Span(text, separator != nullptr ? separator : behind);
  if (keep == 0) return false;
  base.Trunc(keep);
  return true;
}

bool EndsInSeparator(const AnsiStr& path) {
  const unsigned n = path.GetLen();
  return n > 0 && IsSeparator(path[n - 1]);
}

AnsiStr CurrentDirectory() {
  return QueryWideText(MAX_PATH + 1, [](char16_t* buffer, DWORD room) { return GetCurrentDirectoryW(room, buffer); });
}

// The first count bytes of a piece; a cut that splits a character drops what is left of it.
AnsiStr CutPiece(const AnsiStr& piece, unsigned count) {
  if (piece.GetLen() <= count) return piece;
  return EnsureUTF8(piece.Copy(count), 0);
}

// MapNameChar on every byte of the cleaned text. AnsiStr::Modify would leave a byte that stray
// continuation bytes follow as it is, and "\\\x80" or "/\x80" would keep a separator in a name.
AnsiStr MapNameBytes(const AnsiStr& text) {
  const AnsiStr clean = CleanStr(text);
  const unsigned n = clean.GetLen();
  unsigned i = 0;
  while (i < n && MapNameChar(clean[i]) == clean[i]) ++i;
  if (i == n) return clean;
  char* buffer = nullptr;
  AnsiStr mapped(n, buffer);
  if (buffer == nullptr) return AnsiStr();
  for (unsigned j = 0; j < n; ++j) buffer[j] = MapNameChar(clean[j]);
  buffer[n] = 0;
  return mapped;
}

AnsiStr MakeSafeExtension(const AnsiStr& extension) { return MapNameBytes(extension); }

}  // namespace

// ---- Path form ----

AnsiStr NormalizePath(const AnsiStr& path, bool asFile) {
  if (!path.IsValid()) return AnsiStr();
  AnsiStr root;
  const char* behindRoot = SplitPathDevice(path, root);
  const char* rest = behindRoot != nullptr ? behindRoot : path.GetStr();

  AnsiStr base;
  if (IsSeparator(*rest)) {
    while (IsSeparator(*rest)) ++rest;
    base = root.IsValid() ? root : GetCurrentDrive();
    base.Append('\\');
  } else {
    base = root.IsValid() ? GetDeviceDirectory(root) : CurrentDirectory();
  }

  while (*rest != '\0') {
    if (!base.IsValid()) return AnsiStr();
    const char* end = SkipName(rest);
    const unsigned n = Span(rest, end);
    const bool dots = rest[0] == '.' && (n == 1 || (n == 2 && rest[1] == '.'));
    if (dots) {
      if (n == 2 && !RemoveLastComponent(base)) return AnsiStr();
    } else {
      bool dotsOnly = false;
      if (n == 0 || !CheckNameBytes(rest, n, kMaxPathComponent, dotsOnly)) return AnsiStr();
      if (!EndsInSeparator(base)) base.Append('\\');
      base.Append(AnsiSubStr(rest, n));
    }
    rest = end;
    while (IsSeparator(*rest)) ++rest;
    // A path that ends in a separator, "." or ".." names a directory.
    if (*rest == '\0' && (dots || rest != end)) return asFile ? AnsiStr() : base;
  }
  return base;
}

const char* SplitPathDevice(const AnsiStr& path, AnsiStr& root) {
  root.Clear();
  const char* text = path.GetStr();
  if (const char* drive = FindDrive(text)) {
    const char name[3] = {static_cast<char>(drive[0] & ~0x20), ':', '\0'};
    root = name;
    return drive + 2;
  }
  const char* server = FindServer(text);
  if (server == nullptr) return nullptr;
  const char* serverEnd = SkipName(server);
  if (!CheckShareName(AnsiStr(server, Span(server, serverEnd)), kMaxPathComponent)) return nullptr;
  if (*serverEnd == '\0') return nullptr;
  const char* share = serverEnd + 1;
  const char* shareEnd = SkipName(share);
  if (!CheckShareName(AnsiStr(share, Span(share, shareEnd)), kMaxPathComponent)) return nullptr;
  AnsiStrBuilder builder(root);
  builder.Append("\\\\");
  builder.Append(AnsiSubStr(server, Span(server, serverEnd)));
  builder.Append("\\");
  builder.Append(AnsiSubStr(share, Span(share, shareEnd)));
  return shareEnd;
}

const char* SkipPathRoot(const char* path) {
  if (path == nullptr) return nullptr;
  if (const char* drive = FindDrive(path)) return drive + (IsSeparator(drive[2]) ? 3 : 2);
  if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    const char* server = FindServer(path);
    // "\\?" without UNC behind it: only the first separator is a root.
    if (server == nullptr) return path + 1;
    const char* at = SkipName(server);
    if (*at == '\0') return at;
    at = SkipName(at + 1);
    return *at != '\0' ? at + 1 : at;
  }
  return IsSeparator(path[0]) ? path + 1 : path;
}

AnsiStr GetPathRoot(const AnsiStr& path) {
  const char* text = path.GetStr();
  return AnsiStr(text, Span(text, SkipPathRoot(text)));
}

bool CheckPathRoot(const AnsiStr& path) {
  const char* text = path.GetStr();
  return SkipPathRoot(text) != text;
}

AnsiStr GetCurrentDrive() {
  const AnsiStr directory = CurrentDirectory();
  if (!IsLetter(directory[0])) return AnsiStr();
  const char drive[3] = {directory[0], ':', '\0'};
  return AnsiStr(drive);
}

AnsiStr GetDeviceDirectory(const AnsiStr& device) {
  if (!device.IsValid()) return AnsiStr();
  if (!IsLetter(device[0])) return device + "\\";
  const WideStr current(device + ".");
  if (current.IsEmpty()) return AnsiStr();
  return QueryWideText(MAX_PATH + 1, [&current](char16_t* buffer, DWORD room) {
    return GetFullPathNameW(current.GetStr(), room, buffer, nullptr);
  });
}

// ---- Components ----

AnsiStr GetPathTail(const AnsiStr& path) {
  const char* behind = SkipPathRoot(path.GetStr());
  const char* separator = FindLastSeparator(behind);
  return AnsiStr(separator != nullptr ? separator + 1 : behind);
}

namespace {

// The tail's last dot that ends a base name: not its first byte. Null when there is none.
const char* FindExtensionDot(const char* tail, unsigned n) {
  for (unsigned at = n; at > 1; --at)
    if (tail[at - 1] == '.') return tail + at - 1;
  return nullptr;
}

}  // namespace

AnsiStr GetPathBasename(const AnsiStr& path) {
  const AnsiStr tail = GetPathTail(path);
  const char* dot = FindExtensionDot(tail.GetStr(), tail.GetLen());
  return dot != nullptr ? tail.Copy(Span(tail.GetStr(), dot)) : tail;
}

AnsiStr GetPathExtension(const AnsiStr& path) {
  const AnsiStr tail = GetPathTail(path);
  const char* dot = FindExtensionDot(tail.GetStr(), tail.GetLen());
  return dot != nullptr ? AnsiStr(dot + 1) : AnsiStr();
}

AnsiStr GetPathParent(const AnsiStr& path) {
  const char* text = path.GetStr();
  const char* behind = SkipPathRoot(text);
  if (*behind == '\0') return AnsiStr();
  const char* separator = FindLastSeparator(behind);
  return AnsiStr(text, Span(text, separator != nullptr ? separator : behind));
}

bool ReducePath(AnsiStr& path) {
  AnsiStr parent = GetPathParent(path);
  if (!parent.IsValid()) return false;
  path = static_cast<AnsiStr&&>(parent);
  return true;
}

AnsiStr GetSlashedPath(const AnsiStr& path) {
  if (!path.IsValid() || EndsInSeparator(path)) return path;
  return path.ConcatChar('\\');
}

// ---- Names ----

bool CheckPathComponent(const AnsiStr& name, unsigned maxLength) {
  const char* text = name.GetStr();
  const unsigned n = name.GetLen();
  bool dotsOnly = false;
  if (n == 0 || !CheckNameBytes(text, n, maxLength, dotsOnly)) return false;
  return !(dotsOnly && n <= 2);
}

bool CheckName(const AnsiStr& name) { return CheckPathComponent(name, kMaxPathComponent); }

bool CheckShareName(const AnsiStr& name, unsigned maxLength) {
  bool dotsOnly = false;
  const unsigned n = name.GetLen();
  return n > 0 && CheckNameBytes(name.GetStr(), n, maxLength, dotsOnly) && !dotsOnly;
}

char MapNameChar(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= 1 && byte <= 31) return '$';
  return IsInvalidNameByte(byte) ? '-' : c;
}

AnsiStr MakeName(const AnsiStr& text) { return MapNameBytes(text); }

AnsiStr MakeDeviceSafeName(const AnsiStr& text) {
  static const char* const kReserved[] = {"con", "prn", "aux", "nul", "com[0-9]", "lpt[0-9]"};
  AnsiStr name = MakeName(text);
  // The cleaned name is what ends up on disk, so it is what must not be a device.
  for (const char* pattern : kReserved)
    if (MatchStr(name.GetStr(), pattern, false, true, '\0', '\0', false)) return name.ConcatChar('_');
  return name;
}

AnsiStr MakeTail(const AnsiStr& base, const AnsiStr& extension, unsigned maxLength) {
  AnsiStr safeBase = MakeDeviceSafeName(base);
  AnsiStr safeExtension = MakeSafeExtension(extension);
  if (!safeBase.IsValid() && !safeExtension.IsValid()) safeBase = "file";
  if (!safeExtension.IsValid() || maxLength < 2) return CutPiece(safeBase, maxLength);
  safeExtension.Insert('.');
  if (!safeBase.IsValid()) return CutPiece(safeExtension, maxLength);
  const unsigned extensionLength = safeExtension.GetLen();
  if (extensionLength > maxLength - 1) return CutPiece(safeBase, 1) + CutPiece(safeExtension, maxLength - 1);
  if (static_cast<unsigned long long>(safeBase.GetLen()) + extensionLength <= maxLength)
    return safeBase + safeExtension;
  return CutPiece(safeBase, maxLength - extensionLength) + safeExtension;
}

AnsiStr MakeTail(const AnsiStr& name, unsigned maxLength) {
  return MakeTail(GetPathBasename(name), GetPathExtension(name), maxLength);
}

// ---- System forms ----

void SetExtendedLengthPathOption(bool on) { g_extendedLengthPaths = on; }

bool& GetExtendedLengthPathOption() { return g_extendedLengthPaths; }

WideStr MakeExtendedLengthPath(const AnsiStr& path) {
  const char* text = path.GetStr();
  const unsigned n = path.GetLen();
  if (n > 0xFFFFFFFFu - 4) {
    SetLastError(kDispOverflow);
    return WideStr();
  }
  // Only an absolute drive path takes the prefix: "\\?\" in front of a rooted path without a drive
  // would name no volume at all.
  if (!g_extendedLengthPaths || !IsLetter(text[0]) || text[1] != ':' || !IsSeparator(text[2])) return WideStr(path);
  const unsigned units = UTF8toUTF16(text, n, nullptr, 0);
  if (units == 0) return WideStr();
  static constexpr char16_t kPrefix[] = u"\\\\?\\";
  constexpr unsigned kPrefixLength = 4;
  char16_t* buffer = nullptr;
  WideStr result(units + kPrefixLength, buffer);
  if (buffer == nullptr) return WideStr();
  for (unsigned i = 0; i < kPrefixLength; ++i) buffer[i] = kPrefix[i];
  const unsigned written = UTF8toUTF16(text, n, buffer + kPrefixLength, units);
  if (written == 0) return WideStr();
  buffer[kPrefixLength + written] = 0;
  return result;
}

AnsiStr GetCanonicalName(const WCHAR* path) {
  if (path == nullptr) return AnsiStr();
  const AnsiStr longName = QueryWideText(1024, [path](char16_t* buffer, DWORD room) {
    return GetLongPathNameW(path, buffer, room);
  });
  return longName.IsValid() ? longName : AnsiStr(path);
}

bool GetShortNameInfo(const AnsiStr& path, unsigned& length, AnsiStr* shortName) {
  length = 0;
  if (shortName != nullptr) shortName->Clear();
  const WideStr systemPath = MakeExtendedLengthPath(path);
  const DWORD size = GetShortPathNameW(systemPath.GetStr(), nullptr, 0);
  if (size == 0) return false;
  length = size - 1;
  if (shortName == nullptr) return true;
  char16_t* buffer = nullptr;
  WideStr text(size, buffer);
  if (buffer == nullptr) return false;
  if (GetShortPathNameW(systemPath.GetStr(), buffer, size) != length) return false;
  buffer[length] = 0;
  *shortName = AnsiStr(buffer, length);
  return true;
}

}  // namespace QivGuiBase
