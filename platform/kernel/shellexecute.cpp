// The shell's start of programs, documents and URLs on the layer's program start: the verb's command
// of a type comes from HKEY_CLASSES_ROOT and runs through CreateProcessW, never through a host shell.
#include "plat/shellapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/classtext_internal.h"
#include "kernel/crossprocess.h"
#include "kernel/location.h"
#include "kernel/pathmap.h"
#include "kernel/searchpath.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/path.h"
#include "plat/process.h"
#include "plat/registry.h"

namespace {

using QivPlat::ReadClassText;

// Longest text read from one registry value: a command line cannot be longer on Windows.
constexpr DWORD kMaxValueBytes = 32768 * 2;

HINSTANCE Result(uintptr_t value) { return reinterpret_cast<HINSTANCE>(value); }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}


bool ClassKeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::u16string FirstSubkey(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  char16_t name[256];
  DWORD length = 256;
  std::u16string first;
  if (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) first.assign(name, length);
  RegCloseKey(key);
  return first;
}

// The verb key of a class: the named verb, or the default one (the shell key's default value, its
// first name when it lists several, else "open", else the first verb). Empty when there is none.
std::u16string VerbKey(const std::u16string& cls, const std::u16string& verb) {
  const std::u16string shell = cls + u"\\shell";
  if (!verb.empty()) return ClassKeyExists(shell + u"\\" + verb) ? shell + u"\\" + verb : std::u16string();
  std::u16string listed;
  if (ReadClassText(shell, nullptr, listed)) {
    const size_t end = listed.find_first_of(u", ");
    const std::u16string first = listed.substr(0, end);
    if (!first.empty() && ClassKeyExists(shell + u"\\" + first)) return shell + u"\\" + first;
  }
  if (ClassKeyExists(shell + u"\\open")) return shell + u"\\open";
  const std::u16string first = FirstSubkey(shell);
  return first.empty() ? std::u16string() : shell + u"\\" + first;
}

// The command of the verb for the classes in order: 0 with the command, SE_ERR_ASSOCINCOMPLETE when
// a class names a verb or class without a command, SE_ERR_NOASSOC when none knows the verb.
unsigned ClassCommand(const std::vector<std::u16string>& classes, bool incomplete, const std::u16string& verb,
                      std::u16string& command, bool& expand) {
  for (const std::u16string& cls : classes) {
    if (cls.empty() || !ClassKeyExists(cls)) continue;
    const std::u16string key = VerbKey(cls, verb);
    if (key.empty()) continue;
    if (ReadClassText(key + u"\\command", nullptr, command, &expand)) return 0;
    incomplete = true;
  }
  return incomplete ? SE_ERR_ASSOCINCOMPLETE : SE_ERR_NOASSOC;
}

// The classes of a document's extension: its ProgID and that one's current version, then the
// extension's own key. incomplete becomes true when the extension names a ProgID without a key.
std::vector<std::u16string> ExtensionClasses(const std::u16string& extension, bool& incomplete) {
  std::vector<std::u16string> classes;
  std::u16string progId;
  if (ReadClassText(extension, nullptr, progId)) {
    std::u16string current;
    if (ReadClassText(progId + u"\\CurVer", nullptr, current) && !SameNoCase(current, progId) && ClassKeyExists(current))
      classes.push_back(current);
    if (ClassKeyExists(progId)) classes.push_back(progId);
    else incomplete = true;
  }
  classes.push_back(extension);
  return classes;
}

// The command template with the file, the parameters and the percent escapes put in, in one pass:
// what is put in is never read again.
std::u16string Substitute(const std::u16string& command, const std::u16string& file, const std::u16string& parameters) {
  std::u16string out;
  bool named = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char16_t c = command[i];
    if (c != u'%' || i + 1 >= command.size()) {
      out += c;
      continue;
    }
    const char16_t n = command[i + 1];
    if (n == u'1' || n == u'l' || n == u'L') {
      out += file;
      named = true;
    } else if (n == u'*') {
      out += parameters;
    } else if (n >= u'2' && n <= u'9') {
      // nothing
    } else if (n == u'%') {
      out += u'%';
    } else {
      out += c;
      continue;
    }
    ++i;
  }
  if (!named) out += u" \"" + file + u"\"";
  return out;
}

bool HasForbidden(std::u16string_view text) {
  for (char16_t c : text)
    if (c == u'"' || c < 0x20 || c == 0x7F) return true;
  return false;
}

// A scheme of at least two characters (one is a drive letter) followed by ':'.
bool IsUrl(std::u16string_view text, std::u16string& scheme) {
  size_t i = 0;
  while (i < text.size() && ((text[i] >= u'a' && text[i] <= u'z') || (text[i] >= u'A' && text[i] <= u'Z') ||
                             (i > 0 && ((text[i] >= u'0' && text[i] <= u'9') || text[i] == u'+' || text[i] == u'-' ||
                                        text[i] == u'.'))))
    ++i;
  if (i < 2 || i >= text.size() || text[i] != u':') return false;
  scheme.assign(text.substr(0, i));
  return true;
}

// The extension of the last path element with its dot, empty without one.
std::u16string Extension(std::u16string_view file) {
  const size_t slash = file.find_last_of(u"\\/:");
  const size_t start = slash == std::u16string_view::npos ? 0 : slash + 1;
  const size_t dot = file.rfind(u'.');
  if (dot == std::u16string_view::npos || dot < start || dot + 1 == file.size()) return {};
  return std::u16string(file.substr(dot));
}

bool IsProgramExtension(const std::u16string& extension) { return QivPlat::IsProgramExtension(extension.c_str()); }

bool OnSearchPath(const char* program) {
  for (const std::string& dir : QivPlat::ProcessSearchPath()) {
    const std::string candidate = dir + "/" + program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The Windows value of a failed start.
unsigned StartError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY: return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED: return SE_ERR_ACCESSDENIED;
    case ERROR_BAD_EXE_FORMAT: return QIVPLAT_SE_ERR_BAD_FORMAT;
    default: return error != 0 && error <= 32 ? error : SE_ERR_OOM;
  }
}

BOOL Fail(SHELLEXECUTEINFOW* info, unsigned result, DWORD error) {
  info->hInstApp = Result(result);
  SetLastError(error);
  return FALSE;
}

BOOL Run(SHELLEXECUTEINFOW* info, std::u16string line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = static_cast<WORD>(info->nShow);
  PROCESS_INFORMATION process{};
  const LPCWSTR directory = info->lpDirectory && *info->lpDirectory ? info->lpDirectory : nullptr;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, directory,
                      &startup, &process)) {
    const DWORD error = GetLastError();
    return Fail(info, StartError(error), error);
  }
  CloseHandle(process.hThread);
  if (info->fMask & SEE_MASK_WAITFORINPUTIDLE) WaitForInputIdle(process.hProcess, 60000);
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) info->hProcess = process.hProcess;
  else CloseHandle(process.hProcess);
  info->hInstApp = Result(42);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL RunCommand(SHELLEXECUTEINFOW* info, std::u16string command, bool expand, const std::u16string& target) {
  if (expand) {
    const DWORD need = ExpandEnvironmentStringsW(command.c_str(), nullptr, 0);
    if (need == 0 || need > 32768) return Fail(info, SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY);
    std::u16string expanded(need, u'\0');
    ExpandEnvironmentStringsW(command.c_str(), expanded.data(), need);
    expanded.resize(need - 1);
    command = expanded;
  }
  const std::u16string parameters = info->lpParameters ? info->lpParameters : u"";
  return Run(info, Substitute(command, target, parameters));
}

// The folder shown by the file manager: a folder's "explore" verb has no command here.
BOOL Explore(SHELLEXECUTEINFOW* info, const std::u16string& file) {
  char16_t full[32768];
  const DWORD length = GetFullPathNameW(file.c_str(), 32768, full, nullptr);
  if (length == 0 || length >= 32768) return Fail(info, SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
  const std::u16string path(full, length);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return Fail(info, error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF, error);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Fail(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
  std::string host;
  if (!QivPlat::ToHostPath(std::u16string_view(path), host)) return Fail(info, SE_ERR_PNF, GetLastError());
  const QivPlat::FileManagerCall showInFileManager = QivPlat::GetFileManagerCall();
  const HRESULT shown = showInFileManager != nullptr ? showInFileManager("ShowFolders", {host})
                                                     : HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION);
  if (shown == HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION)) return Fail(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
  if (FAILED(shown)) return Fail(info, SE_ERR_DDEFAIL, ERROR_DDE_FAIL);
  info->hInstApp = Result(42);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void AppendRunAsJson(std::string& line, const char* name, const std::u16string& value) {
  line += line.size() > 1 ? ",\"" : "\"";
  line += name;
  line += "\":\"";
  for (const unsigned char c : QivPlat::Utf16ToUtf8(value)) {
    if (c == '"' || c == '\\') {
      line += '\\';
      line += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      line += "\\u00";
      line += kHex[c >> 4];
      line += kHex[c & 15];
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '"';
}

// Elevation does not exist here: the request is written down for whoever checks it, and the stand-in
// for the elevated program ends at once with 0.
BOOL RecordRunAs(SHELLEXECUTEINFOW* info, const std::u16string& file, const std::u16string& verb) {
  const std::string& home = QivPlat::HomeDirectory();
  if (home.empty()) return Fail(info, SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED);
  const std::string folder = home + "/shell";
  mkdir(home.c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  std::string line = "{";
  AppendRunAsJson(line, "file", file);
  AppendRunAsJson(line, "parameters", info->lpParameters ? info->lpParameters : u"");
  AppendRunAsJson(line, "verb", verb);
  line += "}\n";
  const int fd = open((folder + "/runas.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(info, SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED);
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  if (!written) return Fail(info, SE_ERR_ACCESSDENIED, ERROR_WRITE_FAULT);
  return Run(info, u"true");
}

}  // namespace

extern "C" BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  const std::u16string file = info->lpFile ? info->lpFile : u"";
  const std::u16string verb = info->lpVerb ? info->lpVerb : u"";
  if (file.empty() || HasForbidden(file)) return Fail(info, SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
  const bool open = verb.empty() || SameNoCase(verb, u"open");

  std::u16string scheme;
  if (IsUrl(file, scheme)) {
    std::u16string command;
    bool expand = false;
    const unsigned found = ClassCommand({scheme}, false, verb, command, expand);
    if (found == 0) return RunCommand(info, command, expand, file);
    if (found == SE_ERR_NOASSOC && open && OnSearchPath("xdg-open")) return Run(info, u"xdg-open \"" + file + u"\"");
    return Fail(info, found, ERROR_NO_ASSOCIATION);
  }

  if (SameNoCase(verb, u"explore")) return Explore(info, file);
  if (SameNoCase(verb, u"runas")) return RecordRunAs(info, file, verb);

  const std::u16string extension = Extension(file);
  if (IsProgramExtension(extension) && open) {
    // The program as one quoted argument, then the parameters as they stand: they are the program's
    // own command line, split by the Windows rules.
    std::u16string line = u"\"" + file + u"\"";
    if (info->lpParameters && *info->lpParameters) line += u" " + std::u16string(info->lpParameters);
    return Run(info, line);
  }
  if (extension.empty()) return Fail(info, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);

  char16_t full[32768];
  const DWORD length = GetFullPathNameW(file.c_str(), 32768, full, nullptr);
  if (length == 0 || length >= 32768) return Fail(info, SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
  const std::u16string path(full, length);
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return Fail(info, error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF, error);
  }
  bool incomplete = false;
  const std::vector<std::u16string> classes = ExtensionClasses(extension, incomplete);
  std::u16string command;
  bool expand = false;
  const unsigned found = ClassCommand(classes, incomplete, verb, command, expand);
  if (found != 0) return Fail(info, found, ERROR_NO_ASSOCIATION);
  return RunCommand(info, command, expand, path);
}

extern "C" HINSTANCE WINAPI ShellExecuteW(HWND__* owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                                          LPCWSTR directory, INT show) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.hwnd = owner;
  info.lpVerb = operation;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  ShellExecuteExW(&info);
  return info.hInstApp;
}

extern "C" BOOL WINAPI ShellExecuteExA(SHELLEXECUTEINFOA* info) {
  if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto wide = [](LPCSTR text) { return text ? QivPlat::Utf8ToUtf16(text) : std::u16string(); };
  const std::u16string verb = wide(info->lpVerb), file = wide(info->lpFile), parameters = wide(info->lpParameters),
                       directory = wide(info->lpDirectory), cls = wide(info->lpClass);
  SHELLEXECUTEINFOW w{};
  w.cbSize = sizeof w;
  w.fMask = info->fMask;
  w.hwnd = info->hwnd;
  w.lpVerb = info->lpVerb ? verb.c_str() : nullptr;
  w.lpFile = info->lpFile ? file.c_str() : nullptr;
  w.lpParameters = info->lpParameters ? parameters.c_str() : nullptr;
  w.lpDirectory = info->lpDirectory ? directory.c_str() : nullptr;
  w.nShow = info->nShow;
  w.lpIDList = info->lpIDList;
  w.lpClass = info->lpClass ? cls.c_str() : nullptr;
  w.hkeyClass = info->hkeyClass;
  w.dwHotKey = info->dwHotKey;
  w.hIcon = info->hIcon;
  const BOOL done = ShellExecuteExW(&w);
  const DWORD error = GetLastError();
  info->hInstApp = w.hInstApp;
  info->hProcess = w.hProcess;
  SetLastError(error);
  return done;
}

extern "C" HINSTANCE WINAPI ShellExecuteA(HWND__* owner, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                                          LPCSTR directory, INT show) {
  const std::u16string wideOperation = operation ? QivPlat::Utf8ToUtf16(operation) : u"";
  const std::u16string wideFile = file ? QivPlat::Utf8ToUtf16(file) : u"";
  const std::u16string wideParameters = parameters ? QivPlat::Utf8ToUtf16(parameters) : u"";
  const std::u16string wideDirectory = directory ? QivPlat::Utf8ToUtf16(directory) : u"";
  return ShellExecuteW(owner, operation ? wideOperation.c_str() : nullptr, wideFile.c_str(), wideParameters.c_str(),
                       directory ? wideDirectory.c_str() : nullptr, show);
}

namespace QivPlat {

bool IsProgramExtension(const char16_t* extension) {
  if (extension == nullptr || *extension == 0) return true;
  for (const char16_t* known : {u".exe", u".com", u".bat", u".cmd"})
    if (SameNoCase(extension, known)) return true;
  return false;
}

bool ReadClassText(const std::u16string& path, const char16_t* name, std::u16string& value, bool* expand) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  bool ok = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ) && size >= 2 && size <= kMaxValueBytes;
  if (ok) {
    std::u16string text(size / 2, u'\0');
    ok = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size) == ERROR_SUCCESS;
    if (ok) {
      text.resize(std::min<size_t>(text.size(), size / 2));
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      value = text;
      if (expand) *expand = type == REG_EXPAND_SZ;
      ok = !value.empty();
    }
  }
  RegCloseKey(key);
  return ok;
}

}  // namespace QivPlat
