// The association object: default icons of file types and folders from HKEY_CLASSES_ROOT, with the
// layer's own icons where the registry names none; the other strings from HKEY_CLASSES_ROOT, then
// from the desktop's shared MIME database and its desktop entries.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "com/unknown_internal.h"
#include "kernel/classtext_internal.h"
#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/shlwapi.h"

namespace QivPlat {
namespace {



// ---- the desktop's MIME database and desktop entries (XDG base directories) ----

constexpr std::streamsize kMaxDesktopFile = 1 << 20;

// A variable that is set but empty counts as unset, as the XDG base directory rules ask.
std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? std::string(value) : fallback;
}

std::string UserHome() { return EnvOr("HOME", "/"); }

// The data directories, the user's first.
std::vector<std::string> DataDirectories() {
  // The order is the precedence: callers search from the front, so a user's file is found before a
  // system one.
  std::vector<std::string> dirs{EnvOr("XDG_DATA_HOME", UserHome() + "/.local/share")};
  std::stringstream list(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"));
  // Empty and relative entries are left out: "/a::b:/c" adds just /a and /c.
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
  return dirs;
}

// A small text file whole; false when missing or too large.
bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(static_cast<size_t>(kMaxDesktopFile), '\0');
  in.read(text.data(), kMaxDesktopFile);
  const std::streamsize got = in.gcount();
  // A full buffer means the file has at least kMaxDesktopFile bytes and may go on, so it is
  // refused rather than used cut short. The text must not be used after a false result.
  if (got >= kMaxDesktopFile) return false;
  text.resize(static_cast<size_t>(got));
  return true;
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// stay as they are.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The content type of an extension ("." first) by the database's weighted globs; "inode/directory"
// for folders.
std::string MimeTypeOf(const std::string& assoc) {
  if (assoc == "Folder" || assoc == "Directory") return "inode/directory";
  // A ProgID or other name without a leading dot has no content type here. The empty result makes
  // MimeComment and DefaultApplication give up at once.
  if (assoc.size() < 2 || assoc[0] != '.') return {};
  // GCC 12 at -O3 reports an overlapping or oversized memcpy of impossible sizes inside the
  // inlined std::string insert that this operator+ calls (GCC bug 105651, a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
  const std::string wanted = "*" + Lower(assoc);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  std::string best;
  // Below any real weight, so that a glob of weight 0 can still be chosen.
  int bestWeight = -1;
  for (const std::string& dir : DataDirectories()) {
    std::string text;
    if (!ReadText(dir + "/mime/globs2", text)) continue;
    std::stringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      // A line reads weight:type:glob, with optional flags after a third colon. In
      // "50:text/plain:*.txt" a is 2 and b is 13, c is not found, and the glob runs to the end of
      // the line.
      const size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      const size_t c = line.find(':', b + 1);
      const std::string glob = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
      const bool caseSensitive = c != std::string::npos && line.find("cs", c) != std::string::npos;
      // The whole glob has to equal the star and the extension; patterns are not expanded. With
      // the "cs" flag the case counts too, so "*.C" answers ".C" but not ".c". Without it both
      // sides are compared in lower case.
      if (caseSensitive ? glob != "*" + assoc : Lower(glob) != wanted) continue;
      const int weight = std::atoi(line.substr(0, a).c_str());
      // Strictly greater, so the earlier of two lines with equal weight stays.
      if (weight > bestWeight) {
        bestWeight = weight;
        best = line.substr(a + 1, b - a - 1);
      }
    }
    if (!best.empty()) break;  // the first directory that knows the extension answers
  }
  return best;
}

// "&amp;" is decoded last, so that "&amp;lt;" ends as the text "&lt;" and is not decoded twice
// into "<". The search goes on behind each replaced character. Numeric references are left alone.
void DecodeEntities(std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'},
                                                           {"&apos;", '\''}, {"&amp;", '&'}};
  for (const auto& [entity, ch] : kEntities)
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, std::strlen(entity), 1, ch);
}

// The content type's comment without a language.
std::string MimeComment(const std::string& type) {
  // The type becomes part of a file path below, so it must have the form media/subtype and may not
  // step up a directory.
  if (type.empty() || type.find("..") != std::string::npos || type.find('/') == std::string::npos) return {};
  for (const std::string& dir : DataDirectories()) {
    std::string text;
    if (!ReadText(dir + "/mime/" + type + ".xml", text)) continue;
    // The bare tag is searched for, so translated comments, which carry an xml:lang attribute, are
    // passed over. A file without a bare one sends the search on to the next directory.
    const size_t open = text.find("<comment>");
    if (open == std::string::npos) continue;
    const size_t start = open + 9, end = text.find("</comment>", start);
    if (end == std::string::npos) continue;
    std::string comment = text.substr(start, end - start);
    DecodeEntities(comment);
    if (!comment.empty()) return comment;
  }
  return {};
}

// The ids listed for type in a section of a desktop list file ("type=a.desktop;b.desktop;").
std::vector<std::string> ListedApplications(const std::string& path, const char* section, const std::string& type) {
  std::vector<std::string> ids;
  std::string text;
  if (!ReadText(path, text)) return ids;
  std::stringstream lines(text);
  bool inSection = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inSection = line == std::string("[") + section + "]";
      continue;
    }
    // The "=" is part of the comparison, so a line for "text/plain-x" is not taken for
    // "text/plain". If the key occurs on several lines, their ids are gathered in file order.
    if (!inSection || line.compare(0, type.size() + 1, type + "=") != 0) continue;
    std::stringstream values(line.substr(type.size() + 1));
    // An id is later joined to a directory as a file name, so one containing a slash is dropped,
    // as are the empty pieces between semicolons.
    for (std::string id; std::getline(values, id, ';');)
      if (!id.empty() && id.find('/') == std::string::npos) ids.push_back(id);
  }
  return ids;
}

// The values of the desktop entry's main group that have no language.
struct DesktopEntry {
  std::string name, exec, icon;
};

// The first directory with a readable file of this id decides, even if that entry turns out
// unusable, so a user's entry hides the system's. Keys such as "Name[de]=" do not match "Name=",
// and groups such as "[Desktop Action new]" are skipped.
bool ReadDesktopEntry(const std::string& id, DesktopEntry& entry) {
  for (const std::string& dir : DataDirectories()) {
    std::string text;
    if (!ReadText(dir + "/applications/" + id, text)) continue;
    std::stringstream lines(text);
    bool main = false;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '[') {
        main = line == "[Desktop Entry]";
        continue;
      }
      if (!main) continue;
      if (line.compare(0, 5, "Name=") == 0) entry.name = line.substr(5);
      else if (line.compare(0, 5, "Exec=") == 0) entry.exec = line.substr(5);
      else if (line.compare(0, 5, "Icon=") == 0) entry.icon = line.substr(5);
    }
    // A name or a command is enough here; callers check for themselves that the value they need is
    // not empty.
    return !entry.exec.empty() || !entry.name.empty();
  }
  return false;
}

// The default application of a content type: the user's choice, the system's, then the first that
// declares the type.
bool DefaultApplication(const std::string& type, DesktopEntry& entry) {
  if (type.empty()) return false;
  std::vector<std::string> lists{EnvOr("XDG_CONFIG_HOME", UserHome() + "/.config") + "/mimeapps.list"};
  for (const std::string& dir : DataDirectories()) lists.push_back(dir + "/applications/mimeapps.list");
  // An id counts only if its desktop entry can be read, so a choice that names a removed program
  // falls through to the next id or list. All the mimeapps.list files come before any cache.
  for (const std::string& list : lists)
    for (const std::string& id : ListedApplications(list, "Default Applications", type))
      if (ReadDesktopEntry(id, entry)) return true;
  for (const std::string& dir : DataDirectories())
    for (const std::string& id : ListedApplications(dir + "/applications/mimeinfo.cache", "MIME Cache", type))
      if (ReadDesktopEntry(id, entry)) return true;
  return false;
}

// The program of a command line: the quoted or the first word.
std::string CommandProgram(const std::string& command) {
  // "viewer %U" gives "viewer", and a quoted "/opt/My App/run" gives the path without its quotes,
  // blanks kept. A blank command or an unclosed quote gives an empty string, which callers treat
  // as no program.
  size_t start = command.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  if (command[start] == '"') {
    const size_t end = command.find('"', start + 1);
    return end == std::string::npos ? std::string() : command.substr(start + 1, end - start - 1);
  }
  const size_t end = command.find_first_of(" \t", start);
  return command.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A desktop entry's program as a Windows path: an absolute one as it is, a bare name along PATH.
std::u16string ProgramPath(const std::string& exec) {
  const std::string program = CommandProgram(exec);
  if (program.empty()) return {};
  std::string host;
  // An absolute path is not checked for existence. A relative one with a slash, such as
  // "bin/viewer", matches neither branch, leaves host empty and fails below.
  if (program[0] == '/') host = program;
  else if (program.find('/') == std::string::npos) {
    std::stringstream path(EnvOr("PATH", "/usr/bin:/bin"));
    for (std::string dir; std::getline(path, dir, ':');) {
      struct stat st {};
      const std::string candidate = dir + "/" + program;
      // stat follows symbolic links, so a link to a program is accepted, while a directory of the
      // same name is not. The first match along PATH wins.
      if (!dir.empty() && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        host = candidate;
        break;
      }
    }
  }
  std::u16string windows;
  if (host.empty() || !FromHostPath(host, windows)) return {};
  return windows;
}

// A desktop entry's command line in the registry's form: the program found as ProgramPath does,
// quoted, and its arguments with the file and URL codes as "%1"; the other field codes are dropped.
std::u16string DesktopCommand(const std::string& exec) {
  const std::u16string program = ProgramPath(exec);
  if (program.empty()) return {};
  std::u16string command = u"\"" + program + u"\"";
  // A program was found, so exec has a character that is not blank and start is a valid index. The
  // branches below move start just past the program, which keeps the blank before the first
  // argument.
  size_t start = exec.find_first_not_of(" \t");
  if (exec[start] == '"') {
    start = exec.find('"', start + 1);
    start = start == std::string::npos ? exec.size() : start + 1;
  } else {
    start = exec.find_first_of(" \t", start);
    if (start == std::string::npos) start = exec.size();
  }
  std::string arguments;
  for (size_t i = start; i < exec.size(); ++i) {
    // A percent sign at the very end has no code after it and is copied as it is. For "viewer
    // --new %U" the loop yields the arguments --new "%1", while "%%" becomes one percent sign and
    // "%i" vanishes.
    if (exec[i] != '%' || i + 1 == exec.size()) {
      arguments += exec[i];
      continue;
    }
    const char code = exec[++i];
    if (code == '%') arguments += '%';
    else if (code == 'f' || code == 'F' || code == 'u' || code == 'U') arguments += "\"%1\"";
  }
  return command + Utf8ToUtf16(arguments);
}

// Accepts both separators, since a registered command may use either. A path that ends in one
// gives an empty name.
std::u16string FileNameOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Looks up the module that contains AssocCreate by its load address, so the icons come from
// whichever binary this code is linked into. A path that fills the buffer may be cut short and is
// refused. The result has the registry's "path,index" form.
std::u16string LayerIcon(int which) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&AssocCreate), &info) == 0 || info.dli_fbase == nullptr) return {};
  char16_t path[1024];
  const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(info.dli_fbase), path, 1024);
  if (n == 0 || n >= 1024) return {};
  return std::u16string(path, n) + (which == 0 ? u",0" : u",1");
}

// Init has to succeed before GetString answers. The strings are looked up anew at each call and
// not cached, so a change in the registry or the desktop's files shows at the next call.
class Associations final : public QivPlatInternal::Unknown<IQueryAssociations> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IQueryAssociations});
  }
  HRESULT STDMETHODCALLTYPE Init(ASSOCF, LPCWSTR assoc, HKEY__* progid, HWND__*) override {
    if (assoc == nullptr && progid == nullptr) return E_INVALIDARG;
    if (progid != nullptr) return E_NOTIMPL;  // only associations by name
    assoc_ = assoc;
    if (assoc_.empty() || assoc_.size() > 255) return E_INVALIDARG;
    ready_ = true;
    return S_OK;
  }
  // The verb argument is ignored: commands are those of the class's default verb. Sizes in length
  // count UTF-16 units including the terminating zero.
  HRESULT STDMETHODCALLTYPE GetString(ASSOCF flags, ASSOCSTR which, LPCWSTR, LPWSTR out, DWORD* length) override {
    if (!ready_) return E_UNEXPECTED;
    if (length == nullptr) return E_POINTER;
    // Holds whichever string was asked for, not just icons.
    std::u16string icon;
    switch (which) {
      case ASSOCSTR_DEFAULTICON:
        if (!DefaultIcon(icon)) return HRESULT_FROM_WIN32(1155) /* ERROR_NO_ASSOCIATION */;
        break;
      case ASSOCSTR_FRIENDLYDOCNAME:
        if (!DocName(icon)) return HRESULT_FROM_WIN32(1155);
        break;
      case ASSOCSTR_COMMAND:
        if (!CommandLine(icon)) return HRESULT_FROM_WIN32(1155);
        break;
      case ASSOCSTR_EXECUTABLE:
        if (!Executable(icon)) return HRESULT_FROM_WIN32(1155);
        break;
      case ASSOCSTR_FRIENDLYAPPNAME:
        if (!AppName(icon)) return HRESULT_FROM_WIN32(1155);
        break;
      case ASSOCSTR_APPICONREFERENCE:
        if (!AppIcon(icon)) return HRESULT_FROM_WIN32(1155);
        break;
      default:
        return E_NOTIMPL;
    }
    const DWORD need = static_cast<DWORD>(icon.size() + 1);
    // Without a buffer the call is a size query: S_FALSE with the needed length.
    if (out == nullptr) {
      *length = need;
      return S_FALSE;
    }
    if (*length < need) {
      // For "abcdef", which needs 7, a buffer of 4 receives "abc" and S_OK. With ASSOCF_NOTRUNCATE
      // it gets E_POINTER and the length 7 instead. A length of 0 has no room even for the
      // terminator and would wrap around in the subtraction below.
      if ((flags & ASSOCF_NOTRUNCATE) || *length == 0) {
        *length = need;
        return E_POINTER;
      }
      icon.resize(*length - 1);
    }
    std::memcpy(out, icon.c_str(), (icon.size() + 1) * sizeof(char16_t));
    *length = static_cast<DWORD>(icon.size() + 1);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetKey(ASSOCF, DWORD, LPCWSTR, HKEY__** key) override {
    // Cleared although the call fails, so the caller is not left with a stale handle.
    if (key != nullptr) *key = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetData(ASSOCF, DWORD, LPCWSTR, void*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetEnum(ASSOCF, DWORD, LPCWSTR, REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  ~Associations() override = default;

  // The registered class of the association: an extension's ProgID, else the name itself.
  std::u16string ProgId() const {
    // If ".txt" has the default value "txtfile", the result is "txtfile"; an unregistered ".txt"
    // comes back unchanged, which DocName uses to tell the two cases apart.
    std::u16string progid;
    if (assoc_[0] == u'.' && ReadClassText(assoc_, nullptr, progid)) return progid;
    return assoc_;
  }

  std::string MimeType() const { return MimeTypeOf(Utf16ToUtf8(assoc_)); }

  bool DocName(std::u16string& name) const {
    const std::u16string progid = ProgId();
    // The default value of an extension's own key is a ProgID and not a description, so an
    // extension that leads to no other class goes straight to the MIME comment.
    if (progid != assoc_ || assoc_[0] != u'.') {
      if (ReadClassText(progid, nullptr, name)) return true;
    }
    name = Utf8ToUtf16(MimeComment(MimeType()));
    return !name.empty();
  }

  // The command of the class's default verb ("open" when it names none).
  bool Command(std::u16string& command) const {
    const std::u16string progid = ProgId();
    std::u16string verb;
    // For a class "txtfile" that names no verb, this reads the default value of
    // txtfile\shell\open\command.
    if (!ReadClassText(progid + u"\\shell", nullptr, verb)) verb = u"open";
    return ReadClassText(progid + u"\\shell\\" + verb + u"\\command", nullptr, command);
  }

  // A registered command is returned as it stands; only without one is a command built from the
  // desktop entry.
  bool CommandLine(std::u16string& command) const {
    if (Command(command)) return true;
    DesktopEntry entry;
    if (!DefaultApplication(MimeType(), entry)) return false;
    command = DesktopCommand(entry.exec);
    return !command.empty();
  }

  bool Executable(std::u16string& path) const {
    std::u16string command;
    if (Command(command)) {
      path = Utf8ToUtf16(CommandProgram(Utf16ToUtf8(command)));
      // A command without a usable program, such as one with an unclosed quote, falls through to
      // the desktop's application.
      if (!path.empty()) return true;
    }
    DesktopEntry entry;
    if (!DefaultApplication(MimeType(), entry)) return false;
    path = ProgramPath(entry.exec);
    return !path.empty();
  }

  bool AppName(std::u16string& name) const {
    std::u16string command;
    if (Command(command)) {
      const std::u16string program = Utf8ToUtf16(CommandProgram(Utf16ToUtf8(command)));
      const std::u16string file = FileNameOf(program);
      // A registered friendly name comes first, then the file name without its last extension:
      // "C:\Tools\viewer.exe" gives "viewer". A name whose only dot comes first is kept whole.
      if (!file.empty() && ReadClassText(u"Applications\\" + file, u"FriendlyAppName", name)) return true;
      const size_t dot = file.rfind(u'.');
      name = dot == std::u16string::npos || dot == 0 ? file : file.substr(0, dot);
      if (!name.empty()) return true;
    }
    DesktopEntry entry;
    if (!DefaultApplication(MimeType(), entry)) return false;
    name = Utf8ToUtf16(entry.name);
    return !name.empty();
  }

  // Tries the class's ApplicationIcon, then the first icon of the program in its command, then the
  // desktop entry's Icon value. That last one is passed on as written and may be an icon theme
  // name rather than a path.
  bool AppIcon(std::u16string& icon) const {
    if (ReadClassText(ProgId() + u"\\Application", u"ApplicationIcon", icon)) return true;
    std::u16string command;
    if (Command(command)) {
      icon = Utf8ToUtf16(CommandProgram(Utf16ToUtf8(command)));
      if (!icon.empty()) {
        icon += u",0";
        return true;
      }
    }
    DesktopEntry entry;
    if (!DefaultApplication(MimeType(), entry)) return false;
    icon = Utf8ToUtf16(entry.icon);
    return !icon.empty();
  }

  // The name's own DefaultIcon key goes before that of its ProgID. Unlike the other strings, this
  // one does not consult the desktop's database.
  bool DefaultIcon(std::u16string& icon) const {
    if (ReadClassText(assoc_ + u"\\DefaultIcon", nullptr, icon)) return true;
    std::u16string progid;
    if (assoc_[0] == u'.' && ReadClassText(assoc_, nullptr, progid) && ReadClassText(progid + u"\\DefaultIcon", nullptr, icon)) return true;
    // Only "." and "Folder" have a built-in icon to fall back on.
    if (assoc_ == u".") icon = LayerIcon(0);
    else if (assoc_ == u"Folder") icon = LayerIcon(1);
    return !icon.empty();
  }

  std::u16string assoc_;
  bool ready_ = false;
};

}  // namespace
}  // namespace QivPlat

extern "C" {

HRESULT WINAPI AssocCreate(CLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == CLSID_QueryAssociations)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* made = new (std::nothrow) QivPlat::Associations;
  if (made == nullptr) return E_OUTOFMEMORY;
  // QueryInterface takes the caller's reference, and Release then gives up the one from creation.
  // If the interface is refused, that Release drops the last reference and the object goes away.
  const HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

}  // extern "C"
