// The path model: drive and share tables, Windows path text resolved to its full form and mapped to
// host paths and back, current directories per drive, and the calls over single paths.
#include "plat/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "kernel/environment.h"
#include "kernel/location.h"
#include "kernel/pathmap.h"
#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/nls.h"
#include "plat/thread.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
// Changes ASCII letters only. Subtracting u'A' from the result gives a table index from 0 to 25,
// provided that the input was checked to be a drive letter.
char16_t UpperLetter(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (UpperLetter(text[i]) != UpperLetter(prefix[i])) return false;
  return true;
}

// Share names are compared in this form, so both the stored name and the one looked up have to
// pass through here.
std::u16string FoldCase(std::u16string_view text) {
  std::u16string folded(text);
  if (!folded.empty()) CharUpperBuffW(folded.data(), static_cast<DWORD>(folded.size()));
  return folded;
}

// ---- Tables ----

struct ShareEntry {
  std::u16string folded;  // \\SERVER\SHARE
  std::string host;
};

// Filled once from the environment and then only read, which is why readers take no lock. Index 0
// is A: and 25 is Z:. Drives connected at run time are kept apart in Connections and looked up
// first.
struct Tables {
  DriveEntry drives[26];
  std::vector<ShareEntry> shares;
};

// A bad entry costs only itself: it is reported to the debug output and reading goes on with the
// next one.
void Skipped(const char* setting, std::string_view entry) {
  std::string line = "qivplat: ";
  line += setting;
  line += " entry skipped: ";
  line += entry;
  OutputDebugStringA(line.c_str());
}

// A host directory without a trailing slash (the root stays "/"); false when not absolute.
bool HostDirectory(std::string_view text, std::string& out) {
  // Text such as /srv/data// comes out as /srv/data. MapFull and FromHostPath rely on this form
  // when they join and compare directories.
  if (text.empty() || text[0] != '/') return false;
  out.assign(text);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return true;
}

// "\\server\share" with both names present and nothing behind them.
bool ShareRoot(std::u16string_view text, std::u16string& out) {
  // The shortest text that can pass is \\a\b, five characters.
  if (text.size() < 5 || !IsSeparator(text[0]) || !IsSeparator(text[1])) return false;
  const size_t serverEnd = text.find_first_of(u"\\/", 2);
  if (serverEnd == std::u16string_view::npos || serverEnd == 2) return false;
  size_t shareEnd = text.find_first_of(u"\\/", serverEnd + 1);
  if (shareEnd == serverEnd + 1) return false;
  if (shareEnd != std::u16string_view::npos && shareEnd + 1 != text.size()) return false;
  if (shareEnd == std::u16string_view::npos) shareEnd = text.size();
  out = u"\\\\";
  out.append(text.substr(2, serverEnd - 2));
  out += u'\\';
  out.append(text.substr(serverEnd + 1, shareEnd - serverEnd - 1));
  return true;
}

// The names are matched in lower case only. An unknown name leaves type as it was.
bool DriveType(std::string_view name, UINT& type) {
  static constexpr std::pair<std::string_view, UINT> kTypes[] = {
      {"unknown", DRIVE_UNKNOWN}, {"removable", DRIVE_REMOVABLE}, {"fixed", DRIVE_FIXED},
      {"remote", DRIVE_REMOTE},   {"cdrom", DRIVE_CDROM},         {"ramdisk", DRIVE_RAMDISK}};
  for (const auto& [text, value] : kTypes)
    if (text == name) {
      type = value;
      return true;
    }
  return false;
}

// Applies one key=value option to the drive being built. False, for an unknown key or a bad value,
// makes ParseDrive drop the whole entry. A label may be empty, a file system name may not.
bool DriveOption(std::string_view option, DriveEntry& drive) {
  const size_t eq = option.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view key = option.substr(0, eq);
  const std::string_view value = option.substr(eq + 1);
  if (key == "type") return DriveType(value, drive.type);
  if (key == "label") {
    drive.label = Utf8ToUtf16(value);
    return true;
  }
  if (key == "fs") {
    drive.fileSystem = Utf8ToUtf16(value);
    return !value.empty();
  }
  if (key == "serial") {
    // Eight hexadecimal digits fill the 32 bits exactly, so the shifts below cannot push a digit
    // out.
    if (value.empty() || value.size() > 8) return false;
    DWORD serial = 0;
    for (char c : value) {
      const int digit = c >= '0' && c <= '9' ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      // Each digit moves the earlier ones up by four bits: 1A2b goes through 1, 1A and 1A2 to
      // 0x1A2B.
      serial = serial << 4 | static_cast<DWORD>(digit);
    }
    drive.serial = serial;
    drive.hasSerial = true;
    return true;
  }
  return false;
}

// Reads an entry such as d=/srv/data;type=cdrom;label=Disc. The drive is built in a local and
// enters the table only when every part was good, so a refused entry leaves the letter as it was.
// A later good entry for the same letter replaces the earlier one.
bool ParseDrive(std::string_view entry, Tables& tables) {
  if (entry.size() < 3 || !IsDriveLetter(static_cast<char16_t>(entry[0])) || entry[1] != '=') return false;
  DriveEntry drive;
  std::string_view rest = entry.substr(2);
  const size_t semi = rest.find(';');
  const std::string_view target = rest.substr(0, semi);
  if (target.empty()) return false;
  // A leading slash means a host directory, anything else has to be a share root. Each sets its
  // usual type before the options are read, so a type option can still change it.
  if (target[0] == '/') {
    if (!HostDirectory(target, drive.host)) return false;
    drive.type = DRIVE_FIXED;
  } else {
    if (!ShareRoot(Utf8ToUtf16(target), drive.share)) return false;
    drive.type = DRIVE_REMOTE;
  }
  // A semicolon at the very end is accepted, since nothing is left to read, but an empty option
  // between two semicolons has no key and refuses the entry.
  for (rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1); !rest.empty();) {
    const size_t next = rest.find(';');
    if (!DriveOption(rest.substr(0, next), drive)) return false;
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  drive.present = true;
  tables.drives[UpperLetter(static_cast<char16_t>(entry[0])) - u'A'] = std::move(drive);
  return true;
}

// Reads an entry such as \\srv\data=/mnt/data, split at the first equals sign.
bool ParseShare(std::string_view entry, Tables& tables) {
  const size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return false;
  std::u16string root;
  ShareEntry share;
  if (!ShareRoot(Utf8ToUtf16(entry.substr(0, eq)), root) || !HostDirectory(entry.substr(eq + 1), share.host))
    return false;
  share.folded = FoldCase(root);
  // A share named again, in whatever case, takes the newer host directory, so the list holds one
  // entry per name.
  for (ShareEntry& known : tables.shares)
    if (known.folded == share.folded) {
      known.host = std::move(share.host);
      return true;
    }
  tables.shares.push_back(std::move(share));
  return true;
}

// Splits the variable at commas and hands each entry to parse. Empty entries are passed over in
// silence. As there is no escape for a comma, no path or label in a setting can contain one. The
// entries are views into value, so parse has to copy what it keeps.
template <typename Parse>
void ReadSetting(const char* name, Tables& tables, Parse parse) {
  std::string value;
  if (!ReadEnvironment(name, value)) return;
  for (std::string_view rest = value; !rest.empty();) {
    const size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    if (!entry.empty() && !parse(entry, tables)) Skipped(name, entry);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
}

// Built on the first call, once even when several threads arrive together. Changes to the two
// variables after that have no effect.
const Tables& TheTables() {
  static const Tables* tables = [] {
    Tables* made = new Tables;  // never destroyed: paths are mapped until the last thread ends
    made->drives[u'C' - u'A'].present = true;
    // A fill, not a copy of "/": at -O3 the copy of a literal into a fresh string is misread as overlapping.
    made->drives[u'C' - u'A'].host.assign(1, '/');
    made->drives[u'C' - u'A'].type = DRIVE_FIXED;
    // C: is set up before this, so that an entry can replace it. The order of the two settings is
    // free: a drive on a share keeps only the share's name, which is looked up at each mapping.
    ReadSetting("QIVPLAT_DRIVES", *made, ParseDrive);
    ReadSetting("QIVPLAT_SHARES", *made, ParseShare);
    return made;
  }();
  return *tables;
}

// ---- Current directories ----

struct CurrentState {
  // Held over chdir as well as over the texts below, so that a reader going through this state
  // never sees the new directory with the old text.
  std::mutex lock;
  std::u16string current;       // the text set last; used while it still names the host's directory
  std::u16string perDrive[26];  // "=X:": the last directory of each drive
};

CurrentState& Current() {
  static CurrentState* state = new CurrentState;  // never destroyed
  return *state;
}

// Declared ahead because the remembered current directory is mapped to compare it with the host's.
bool MapFull(std::u16string_view full, std::string& host);

// False also when the directory has been removed or its path does not fit the buffer.
bool HostCurrentDirectory(std::string& host) {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return false;
  host = buffer;
  return true;
}

// The process's current directory as Windows text. The caller holds the state's lock.
bool ProcessCurrentLocked(CurrentState& state, std::u16string& out) {
  std::string host;
  if (!HostCurrentDirectory(host)) {
    // A removed current directory still has the name it was set by.
    if (state.current.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    out = state.current;
    return true;
  }
  std::string mapped;
  // The remembered text is used only while it maps to where the process really is, which keeps a
  // share path or the caller's spelling. After a chdir made elsewhere, or when the directory was
  // entered through a symbolic link that getcwd resolves, the text is made from the host path
  // instead.
  if (!state.current.empty() && MapFull(state.current, mapped) && mapped == host) {
    out = state.current;
    return true;
  }
  return FromHostPath(host, out);
}

// Takes the state's lock, which is not recursive: code that already holds it has to call
// ProcessCurrentLocked.
bool ProcessCurrent(std::u16string& out) {
  CurrentState& state = Current();
  std::lock_guard<std::mutex> hold(state.lock);
  return ProcessCurrentLocked(state, out);
}

// The letter has to be an upper-case one, as it is compared and used as an index without further
// checks.
bool DriveCurrent(char16_t letter, std::u16string& out) {
  CurrentState& state = Current();
  std::lock_guard<std::mutex> hold(state.lock);
  std::u16string process;
  LastErrorKeeper keep;
  // The process's own directory comes first, as it is the newest for its drive. Failing to get it
  // is no error here, because the drive's entry answers instead.
  if (ProcessCurrentLocked(state, process) && process.size() >= 2 && process[1] == u':' &&
      UpperLetter(process[0]) == letter) {
    out = std::move(process);
    return true;
  }
  // A drive never visited starts at its root, as in D:\.
  out = state.perDrive[letter - u'A'];
  if (out.empty()) {
    out = letter;
    out += u":\\";
  }
  return true;
}

// ---- Full paths ----

// Resolves "." and ".." of an absolute text (drive or UNC root) lexically into out; never above the root.
bool NormalizeAbsolute(std::u16string_view text, std::u16string& out) {
  // Expects non-empty text with backslashes only, which ToFullWindowsPath provides. The text
  // C:\a\..\..\b goes through C:\a and C: to C:\b, the second step up having no effect.
  out.clear();
  size_t pos;
  if (IsDriveLetter(text[0])) {
    // Later code counts on the upper-case letter: SetCurrentDirectoryW takes its table index
    // straight from it.
    out += UpperLetter(text[0]);
    out += u':';
    pos = 2;
  } else {
    // The search starts behind the two leading backslashes. An empty server name is an invalid
    // name, while a missing or empty share, as in \\srv or \\srv\, is a bad network path.
    const size_t serverEnd = text.find(u'\\', 2);
    if (serverEnd == 2 || text.size() <= 2) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    size_t shareEnd = serverEnd == std::u16string_view::npos ? serverEnd : text.find(u'\\', serverEnd + 1);
    if (shareEnd == std::u16string_view::npos) shareEnd = text.size();
    if (serverEnd == std::u16string_view::npos || shareEnd == serverEnd + 1) {
      SetLastError(ERROR_BAD_NETPATH);
      return false;
    }
    out.append(text.substr(0, shareEnd));
    pos = shareEnd;
  }
  // The root stands without its trailing backslash, and each part is added with one in front. So
  // whenever out is longer than the root, the last backslash marks where the last part begins, and
  // cutting there cannot reach into the root.
  const size_t rootLength = out.size();
  while (pos < text.size()) {
    size_t end = text.find(u'\\', pos);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view part = text.substr(pos, end - pos);
    pos = end + 1;
    // Doubled backslashes give empty parts. Callers rely on their being dropped when they join
    // texts without looking at the end.
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (out.size() > rootLength) out.resize(out.rfind(u'\\'));
      continue;
    }
    out += u'\\';
    out.append(part);
  }
  if (out.size() == rootLength && rootLength == 2) out += u'\\';
  else if (!text.empty() && text.back() == u'\\' && out.back() != u'\\') out += u'\\';
  return true;
}

// ---- Mapping ----

bool ValidNameChar(char16_t c) {
  // Refuses control characters and the reserved punctuation. The colon is among them, so a stream
  // name such as file.txt:data cannot be mapped.
  return c >= 32 && c != u'<' && c != u'>' && c != u':' && c != u'"' && c != u'|' && c != u'?' && c != u'*';
}

// Appends one component as UTF-8, refusing what no Windows name can hold and unpaired surrogates.
bool AppendComponent(std::string& host, std::u16string_view part) {
  // The whole component is checked before anything is added, so host never ends in part of a name.
  for (size_t i = 0; i < part.size(); ++i) {
    const char16_t c = part[i];
    if (!ValidNameChar(c)) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    // A high surrogate followed by a low one is a single character; the extra step keeps the low
    // half from being taken for a lone one.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < part.size() && part[i + 1] >= 0xDC00 && part[i + 1] <= 0xDFFF) {
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
  }
  // A host of / already ends in a slash: it and usr give /usr, while /srv and a give /srv/a.
  if (host.empty() || host.back() != '/') host += '/';
  AppendUtf8(host, part);
  return true;
}

bool MapFull(std::u16string_view full, std::string& host) {
  const size_t rootLength = FullPathRootLength(full);
  // A root of two characters can only be a drive, since a share root such as \\a\b has at least
  // five.
  if (rootLength == 2) {
    if (!DriveHost(full[0], host)) return false;
  } else if (!FindShare(full.substr(0, rootLength), host)) {
    return false;
  }
  for (size_t pos = rootLength + 1; pos < full.size();) {
    size_t end = full.find(u'\\', pos);
    if (end == std::u16string_view::npos) end = full.size();
    // The empty piece after a trailing backslash is passed over, so the host path does not end in
    // an added slash.
    if (end > pos && !AppendComponent(host, full.substr(pos, end - pos))) return false;
    pos = end + 1;
  }
  // PATH_MAX counts the terminator, so a path of exactly that length is already too long.
  if (host.size() >= PATH_MAX) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

// For /a/b/c this asks whether /a/b is a directory. A name directly under the root always has its
// parent.
bool ParentMissing(const std::string& host) {
  const size_t slash = host.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st{};
  return stat(host.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

}  // namespace

namespace {

// The connected drives: readers take an entry without a lock, so an entry that leaves the table is
// kept (never freed) for whoever still holds it.
struct Connections {
  // Taken by the calls that connect and disconnect. Readers go through the atomic pointers alone.
  std::mutex lock;
  // Null means that no drive is connected here and the table's entry for the letter counts.
  std::atomic<const DriveEntry*> drives[26] = {};
  std::vector<const DriveEntry*> ended;
};

Connections& TheConnections() {
  static Connections* connections = new Connections;  // never destroyed, as the tables
  return *connections;
}

}  // namespace

// A connected drive comes before the table's. The pointer stays valid for good, as neither kind of
// entry is ever freed. Null means no such drive, and the last error is left alone, so callers set
// their own.
const DriveEntry* FindDrive(char16_t letter) {
  if (!IsDriveLetter(letter)) return nullptr;
  const int index = UpperLetter(letter) - u'A';
  if (const DriveEntry* connected = TheConnections().drives[index].load(std::memory_order_acquire)) return connected;
  const DriveEntry& drive = TheTables().drives[index];
  return drive.present ? &drive : nullptr;
}

bool ConnectDrive(char16_t letter, const DriveEntry& drive) {
  if (!IsDriveLetter(letter)) return false;
  Connections& connections = TheConnections();
  std::lock_guard<std::mutex> hold(connections.lock);
  // A letter that the table already uses is refused as well. The check and the store share one
  // lock, so two threads cannot both take a letter; FindDrive can be called here because it takes
  // no lock.
  if (FindDrive(letter) != nullptr) return false;
  DriveEntry* entered = new DriveEntry(drive);
  entered->present = true;
  // The entry is complete before it is published: the release store pairs with the acquire load in
  // FindDrive, so a reader that sees the pointer sees the filled entry.
  connections.drives[UpperLetter(letter) - u'A'].store(entered, std::memory_order_release);
  return true;
}

// Ends only drives made by ConnectDrive. For one that comes from the settings it returns false and
// the drive stays.
bool DisconnectDrive(char16_t letter) {
  if (!IsDriveLetter(letter)) return false;
  Connections& connections = TheConnections();
  std::lock_guard<std::mutex> hold(connections.lock);
  const DriveEntry* gone = connections.drives[UpperLetter(letter) - u'A'].exchange(nullptr, std::memory_order_acq_rel);
  if (gone == nullptr) return false;
  connections.ended.push_back(gone);
  return true;
}

bool IsConnectedDrive(char16_t letter) {
  return IsDriveLetter(letter) &&
         TheConnections().drives[UpperLetter(letter) - u'A'].load(std::memory_order_acquire) != nullptr;
}

// The root has to come without a trailing backslash, as FullPathRootLength cuts it, since the
// whole folded text is compared.
bool FindShare(std::u16string_view root, std::string& host) {
  const std::u16string folded = FoldCase(root);
  for (const ShareEntry& share : TheTables().shares)
    if (share.folded == folded) {
      host = share.host;
      return true;
    }
  SetLastError(ERROR_BAD_NETPATH);
  return false;
}

bool DriveHost(char16_t letter, std::string& host) {
  const DriveEntry* drive = FindDrive(letter);
  if (drive == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // A drive normally has either a host directory or a share to look up. One marked webDav can name
  // a share and still be reached through its own host directory.
  if (drive->share.empty() || drive->webDav) {
    host = drive->host;
    return true;
  }
  return FindShare(drive->share, host);
}

// Gives 2 for C:\a and 10 for \\srv\data\x, the length of \\srv\data. The backslash after the root
// is not counted. The input has to be a full path.
size_t FullPathRootLength(std::u16string_view full) {
  if (full.size() >= 2 && full[1] == u':') return 2;
  const size_t serverEnd = full.find(u'\\', 2);
  if (serverEnd == std::u16string_view::npos) return full.size();
  const size_t shareEnd = full.find(u'\\', serverEnd + 1);
  return shareEnd == std::u16string_view::npos ? full.size() : shareEnd;
}

// Brings each form of path to absolute text and leaves the dots and doubled backslashes to
// NormalizeAbsolute. A relative path depends on the current directory at the time of the call, so
// the result should be kept if the same file is needed later.
bool ToFullWindowsPath(std::u16string_view path, std::u16string& full) {
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::u16string text(path);
  for (char16_t& c : text)
    if (c == u'/') c = u'\\';
  std::u16string absolute;
  if (StartsWithIgnoringCase(text, u"\\\\?\\") || StartsWithIgnoringCase(text, u"\\\\.\\")) {
    // Drops the four characters of the prefix, so \\?\UNC\srv\data becomes \\srv\data and \\?\C:\a
    // becomes C:\a. Dots in such paths are resolved like in others.
    const std::u16string_view rest = std::u16string_view(text).substr(4);
    if (StartsWithIgnoringCase(rest, u"UNC\\")) {
      absolute = u"\\\\";
      absolute.append(rest.substr(4));
    } else if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == u':' && (rest.size() == 2 || rest[2] == u'\\')) {
      absolute = rest;
    } else {
      // "\\.\" names devices, of which only pipes exist, and they have calls of their own.
      SetLastError(text[2] == u'.' ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_NAME);
      return false;
    }
  } else if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\') {
    absolute = std::move(text);
  } else if (text.size() >= 2 && text[1] == u':') {
    if (!IsDriveLetter(text[0])) {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    if (text.size() > 2 && text[2] == u'\\') {
      absolute = std::move(text);
    } else {
      // A drive without a backslash is relative to that drive's own directory: with D:\work
      // remembered, D:sub becomes D:\work\sub.
      DriveCurrent(UpperLetter(text[0]), absolute);
      absolute += u'\\';
      absolute.append(std::u16string_view(text).substr(2));
      // For D: alone the backslash just added goes again, so the result is D:\work and not
      // D:\work\.
      if (text.size() == 2) absolute.pop_back();
    }
  } else {
    // Relative to the process's directory. A leading backslash keeps only its drive or share: from
    // \\srv\data\a, the path \x leads to \\srv\data\x.
    if (!ProcessCurrent(absolute)) return false;
    if (text[0] == u'\\') absolute.resize(FullPathRootLength(absolute));
    else absolute += u'\\';
    absolute += text;
  }
  return NormalizeAbsolute(absolute, full);
}

namespace {

// The short aliases of long paths that tests give (SetShortPathAlias): few, read on every mapping.
struct ShortAlias {
  std::u16string longPath;
  std::u16string shortPath;
};
// Guards the list below, which can be changed while other threads map paths.
std::mutex g_aliasLock;
std::vector<ShortAlias> g_aliases;
// Lets a mapping skip the lock altogether as long as no alias is set, which is the usual case.
std::atomic<bool> g_haveAliases{false};

char16_t Folded(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// Whether text begins with prefix (ignoring case) at a component boundary.
bool StartsWithPath(std::u16string_view text, std::u16string_view prefix) {
  // An alias for C:\Long applies to C:\Long and C:\Long\x, but not to C:\Longer.
  if (prefix.empty() || text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Folded(text[i]) != Folded(prefix[i])) return false;
  return text.size() == prefix.size() || text[prefix.size()] == u'\\' || prefix.back() == u'\\';
}

}  // namespace

// The text with its aliased part replaced: toShort gives the short form, else the long one. An
// extended-length prefix stays where it was.
std::u16string ApplyShortAlias(std::u16string_view text, bool toShort) {
  if (!g_haveAliases.load()) return std::u16string(text);
  size_t skip = 0;
  if (text.substr(0, 4) == u"\\\\?\\") skip = 4;
  const std::u16string_view rest = text.substr(skip);
  std::lock_guard<std::mutex> hold(g_aliasLock);
  // The first alias that fits, in the order they were set, is applied once; the result is not
  // looked up again.
  for (const ShortAlias& alias : g_aliases) {
    const std::u16string& from = toShort ? alias.longPath : alias.shortPath;
    const std::u16string& to = toShort ? alias.shortPath : alias.longPath;
    if (!StartsWithPath(rest, from)) continue;
    return std::u16string(text.substr(0, skip)) + to + std::u16string(rest.substr(from.size()));
  }
  return std::u16string(text);
}

// The alias is replaced after the path was made full, so a relative path that leads below a short
// name is found too.
bool ToHostPath(std::u16string_view path, std::string& host) {
  std::u16string full;
  return ToFullWindowsPath(path, full) && MapFull(ApplyShortAlias(full, false), host);
}

// A null or empty text in either place clears all aliases; otherwise the pair is added to those
// already set.
void SetShortPathAlias(const char16_t* longPath, const char16_t* shortPath) {
  std::lock_guard<std::mutex> hold(g_aliasLock);
  if (longPath == nullptr || shortPath == nullptr || *longPath == 0 || *shortPath == 0) {
    g_aliases.clear();
    g_haveAliases = false;
    return;
  }
  g_aliases.push_back(ShortAlias{longPath, shortPath});
  g_haveAliases = true;
}

bool ToHostPath(LPCWSTR path, std::string& host) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return ToHostPath(std::u16string_view(path), host);
}

// Reads a regular file of at most limit bytes. The buffer is emptied first, so no earlier content
// is left in it after a failure.
bool ReadWholeFile(LPCWSTR path, uint64_t limit, std::vector<unsigned char>& bytes) {
  bytes.clear();
  std::string host;
  if (!ToHostPath(path, host)) return false;
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetPathError(errno, host);
    return false;
  }
  struct stat st;
  // Checked on the open descriptor, so the size and kind belong to the very file that is read,
  // even if the path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  // If the file shrank after its size was taken, only the bytes that arrived are kept.
  bytes.resize(done);
  return true;
}

// Picks the drive whose directory covers the most of the path. With C: at / and D: at /srv/data,
// the path /srv/data/x becomes D:\x, while /srv/database is not under D: and becomes
// C:\srv\database. It fails when no drive covers the path or the path is not absolute.
bool FromHostPath(std::string_view host, std::u16string& windows) {
  int best = -1;
  size_t bestLength = 0;
  std::string directory;
  for (int i = 0; i < 26; ++i) {
    if (FindDrive(static_cast<char16_t>(u'A' + i)) == nullptr) continue;
    LastErrorKeeper keep;
    // A drive whose share has no host directory cannot cover anything and is passed over.
    if (!DriveHost(static_cast<char16_t>(u'A' + i), directory)) continue;
    const bool covers = directory == "/" || (host.substr(0, directory.size()) == directory &&
                                             (host.size() == directory.size() || host[directory.size()] == '/'));
    if (covers && (best < 0 || directory.size() > bestLength)) {
      best = i;
      bestLength = directory == "/" ? 0 : directory.size();
    }
  }
  if (best < 0 || host.empty() || host[0] != '/') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  windows.clear();
  windows += static_cast<char16_t>(u'A' + best);
  windows += u':';
  std::string_view rest = host.substr(bestLength);
  if (rest.empty()) rest = "/";
  AppendUtf16(windows, rest);
  for (size_t i = 2; i < windows.size(); ++i)
    if (windows[i] == u'/') windows[i] = u'\\';
  return true;
}

// Windows tells a missing directory from a missing file, while the host reports ENOENT for both,
// so the parent is looked at. The error number comes in as a value because that look may change
// errno.
void SetPathError(int err, const std::string& host) {
  SetLastErrorFromErrno(err, err == ENOENT && ParentMissing(host) ? ErrnoContext::PathMissing
                                                                   : ErrnoContext::FileMissing);
}

}  // namespace QivPlat

using namespace QivPlat;

namespace {

// With room, the text and its length; without, the size needed with the terminator.
DWORD CopyOut(std::u16string_view text, DWORD size, LPWSTR buffer) {
  // For C:\a, a buffer of 5 is filled and 4 is returned; a buffer of 4 is left untouched and 5 is
  // returned. Callers with a buffer tell the two apart by comparing the result with the size.
  if (buffer == nullptr || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// As CopyOut, but sizes count bytes in the ANSI code page. The text is converted twice, first for
// the length and then for the bytes. A result of 0 means that it could not be converted.
DWORD CopyOutA(std::u16string_view text, DWORD size, LPSTR buffer, size_t* tailOffset) {
  std::string narrow;
  if (!text.empty()) {
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0) return 0;
    narrow.resize(static_cast<size_t>(n));
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
  }
  // Measured in the converted text, because a character may take more than one byte there. Without
  // a backslash the sum wraps round to 0, the start of the text.
  if (tailOffset) *tailOffset = narrow.rfind('\\') + 1;
  if (buffer == nullptr || narrow.size() + 1 > size) return static_cast<DWORD>(narrow.size() + 1);
  narrow.copy(buffer, narrow.size());
  buffer[narrow.size()] = 0;
  return static_cast<DWORD>(narrow.size());
}

bool Widen(LPCSTR text, std::u16string& wide) {
  // The length of -1 takes the terminator along, so n counts it and pop_back removes it below.
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return false;
  wide.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  wide.pop_back();
  return true;
}

bool StatPath(LPCWSTR path, std::string& host, struct stat& st) {
  if (!ToHostPath(path, host)) return false;
  if (stat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return false;
  }
  return true;
}

// Only checks that the path exists and hands back the caller's own text, neither made full nor
// corrected in case. A null path fails in StatPath with its error set, before the text is used.
DWORD ExistingPathAsGiven(LPCWSTR path, LPWSTR buffer, DWORD size) {
  std::string host;
  struct stat st{};
  if (!StatPath(path, host, st)) return 0;
  return CopyOut(path, size, buffer);
}

std::atomic<UINT> g_processErrorMode{0};
// Each thread has its own value, so it needs no atomic, unlike the process's mode above.
thread_local DWORD t_threadErrorMode = 0;

}  // namespace

DWORD WINAPI GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  if (filePart) *filePart = nullptr;
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string full;
  if (!ToFullWindowsPath(path, full)) return 0;
  const DWORD result = CopyOut(full, size, buffer);
  // For C:\a\b.txt this points at b.txt. A path that ends in a backslash names a directory and has
  // no file part.
  if (filePart && result < size && full.back() != u'\\') *filePart = buffer + full.rfind(u'\\') + 1;
  return result;
}

DWORD WINAPI GetFullPathNameA(LPCSTR path, DWORD size, LPSTR buffer, LPSTR* filePart) {
  if (filePart) *filePart = nullptr;
  std::u16string wide, full;
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!Widen(path, wide) || !ToFullWindowsPath(wide, full)) return 0;
  size_t tail = 0;
  const DWORD result = CopyOutA(full, size, buffer, &tail);
  // Uses the offset in the converted text, not the one in the wide path, as the two can differ. A
  // result of 0 is a failed conversion.
  if (filePart && result != 0 && result < size && full.back() != u'\\') *filePart = buffer + tail;
  return result;
}

DWORD WINAPI GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  std::u16string current;
  if (!ProcessCurrent(current)) return 0;
  return CopyOut(current, size, buffer);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  std::u16string current;
  if (!ProcessCurrent(current)) return 0;
  return CopyOutA(current, size, buffer, nullptr);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string full;
  std::string host;
  if (!ToFullWindowsPath(path, full) || !MapFull(full, host)) return FALSE;
  if (full.size() > FullPathRootLength(full) + 1 && full.back() == u'\\') full.pop_back();
  struct stat st{};
  // Checked before chdir so that a missing path and a path to a file each get their own error.
  if (stat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  CurrentState& state = Current();
  // Held until the end, so that the directory and the remembered texts change together for others
  // who take the lock.
  std::lock_guard<std::mutex> hold(state.lock);
  std::u16string old;
  {
    LastErrorKeeper keep;
    // Has to be read before chdir, after which the host only knows the new directory.
    if (!ProcessCurrentLocked(state, old)) old.clear();
  }
  if (chdir(host.c_str()) != 0) {
    SetPathError(errno, host);
    return FALSE;
  }
  // The directory being left is remembered for its drive, so that a later D:sub still finds it
  // from another drive.
  if (old.size() >= 2 && old[1] == u':') state.perDrive[UpperLetter(old[0]) - u'A'] = old;
  // Written after the old one, so that a move within one drive leaves the new directory there. A
  // share has no drive letter and no entry.
  if (full[1] == u':') state.perDrive[full[0] - u'A'] = full;
  state.current = std::move(full);
  return TRUE;
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR path) {
  std::u16string wide;
  if (path == nullptr) return SetCurrentDirectoryW(nullptr);
  return Widen(path, wide) ? SetCurrentDirectoryW(wide.c_str()) : FALSE;
}

DWORD WINAPI GetLongPathNameW(LPCWSTR path, LPWSTR buffer, DWORD size) {
  if (path == nullptr) return ExistingPathAsGiven(path, buffer, size);
  // The alias is replaced in the text as given, so a relative path comes back unchanged unless an
  // alias is itself its beginning.
  const std::u16string given = QivPlat::ApplyShortAlias(path, false);
  return ExistingPathAsGiven(given.c_str(), buffer, size);
}

DWORD WINAPI GetShortPathNameW(LPCWSTR path, LPWSTR buffer, DWORD size) {
  if (path == nullptr) return ExistingPathAsGiven(path, buffer, size);
  const std::u16string given = QivPlat::ApplyShortAlias(path, true);
  return ExistingPathAsGiven(given.c_str(), buffer, size);
}

DWORD WINAPI GetTempPathW(DWORD size, LPWSTR buffer) {
  std::string runtime;
  if (!RuntimeDirectory(runtime)) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  // The runtime directory is the user's own (0700, checked), so nobody else can plant this one; it is
  // still taken only as a real directory of ours.
  const std::string host = runtime + "/tmp";
  // A directory that is already there is fine at this point; whether it is one of ours is checked
  // next.
  if (mkdir(host.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  struct stat st{};
  // lstat does not follow a symbolic link, so a link put in this place is refused even when it
  // leads to a directory.
  if (lstat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // Takes away rights that the group or others have on an existing directory. If that fails, the
  // path is not given out.
  if ((st.st_mode & 077) != 0 && chmod(host.c_str(), 0700) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  std::u16string windows;
  if (!FromHostPath(host, windows)) return 0;
  // Callers append a file name directly, so the path ends in a backslash.
  windows += u'\\';
  return CopyOut(windows, size, buffer);
}

UINT WINAPI GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR buffer) {
  if (path == nullptr || buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string directory(path);
  if (directory.empty() || !IsSeparator(directory.back())) directory += u'\\';
  // At most three characters of the prefix go into the name.
  if (prefix != nullptr) directory.append(std::u16string_view(prefix).substr(0, 3));
  // A given number only builds the name, without looking at the directory.
  const bool create = (unique & 0xFFFF) == 0;
  std::string hostDirectory;
  struct stat st{};
  if (create && !StatPath(path, hostDirectory, st)) return 0;
  if (create && !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  // Time and process id spread the starting points, so that processes seldom try the same names.
  // It is only a start: O_EXCL below decides who gets a name.
  UINT number = create ? ((GetTickCount() ^ GetCurrentProcessId()) & 0xFFFF) : (unique & 0xFFFF);
  for (unsigned tries = 0; tries < 0x10000; ++tries, number = (number + 1) & 0xFFFF) {
    // Zero is no usable number, as it is the value by which a caller asks for a new file and the
    // result of a failure.
    if (number == 0) continue;
    char digits[8];
    // Upper-case hexadecimal without leading zeros: the prefix abc and the number 31 give
    // abc1F.tmp.
    snprintf(digits, sizeof digits, "%X", number);
    std::u16string name = directory;
    AppendUtf16(name, digits);
    name += u".tmp";
    // The buffer's size is not passed in; callers provide MAX_PATH characters, and the terminator
    // has to fit too.
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return 0;
    }
    if (create) {
      std::string host;
      if (!ToHostPath(name, host)) return 0;
      // O_EXCL makes the test and the creation one step, so two callers cannot both get a name. A
      // name already taken leads on to the next number.
      const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        SetPathError(errno, host);
        return 0;
      }
      // The empty file stays behind and holds the name for the caller.
      close(fd);
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    // A given number comes back whole although only its low 16 bits are in the name: 0x1000A
    // builds a name with A and returns 0x1000A.
    return create ? number : unique;
  }
  // Reached only when creating, after every number from 1 to 0xFFFF was found taken.
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

BOOL WINAPI SetThreadErrorMode(DWORD mode, LPDWORD oldMode) {
  // An unknown flag refuses the whole call, with the mode and oldMode untouched.
  if (mode & ~(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (oldMode) *oldMode = t_threadErrorMode;
  t_threadErrorMode = mode;
  return TRUE;
}

DWORD WINAPI GetThreadErrorMode() { return t_threadErrorMode; }

// The swap is one step, so each of several concurrent callers gets the mode that its own call
// replaced.
UINT WINAPI SetErrorMode(UINT mode) { return g_processErrorMode.exchange(mode); }

UINT WINAPI GetErrorMode() { return g_processErrorMode.load(); }

// Gives the share behind a drive such as Z:. The name must be exactly a letter and a colon; it is
// tested from left to right, so a shorter text is not read past its terminator. A drive on a host
// directory counts as not connected.
DWORD WINAPI WNetGetConnectionW(LPCWSTR localName, LPWSTR remoteName, LPDWORD length) {
  DWORD result = NO_ERROR;
  const DriveEntry* drive = nullptr;
  if (localName == nullptr || length == nullptr) {
    result = ERROR_INVALID_PARAMETER;
  } else if (!(IsDriveLetter(localName[0]) && localName[1] == u':' && localName[2] == 0)) {
    result = ERROR_BAD_DEVICE;
  } else if ((drive = FindDrive(localName[0])) == nullptr || drive->share.empty()) {
    result = ERROR_NOT_CONNECTED;
  } else if (remoteName == nullptr || *length < drive->share.size() + 1) {
    *length = static_cast<DWORD>(drive->share.size() + 1);
    // Only in this case is length changed, to the characters needed with the terminator, so the
    // caller can try again with that much room.
    result = ERROR_MORE_DATA;
  } else {
    // The branch before has made sure that the text fits, so the result needs no check.
    CopyOut(drive->share, *length, remoteName);
  }
  // The code is both returned and set as the last error, on success too, where it replaces an
  // older one with NO_ERROR.
  SetLastError(result);
  return result;
}
