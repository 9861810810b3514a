// Search-path lists and SearchPathW: the program's directory, the system directories and PATH, never
// the current directory, so a program planted there is not found.
#include "kernel/searchpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include "kernel/environment.h"
#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/path.h"
#include "plat/shlobj.h"

namespace QivPlat {

std::vector<std::string> SearchPathDirectories(std::string_view list) {
  std::vector<std::string> directories;
  const bool hostForm = list.find(';') == std::string_view::npos && !list.empty() && list[0] == '/';
  const char separator = hostForm ? ':' : ';';
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(separator, start);
    const std::string_view entry = list.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!entry.empty()) {
      if (hostForm) {
        if (entry[0] == '/') directories.emplace_back(entry);
      } else {
        LastErrorKeeper keep;
        std::string host;
        const std::u16string wide = Utf8ToUtf16(entry);
        // Only full paths: a relative entry would be read against the current directory.
        const bool full = (wide.size() >= 3 && IsDriveLetter(wide[0]) && wide[1] == u':' &&
                           (wide[2] == u'\\' || wide[2] == u'/')) ||
                          (wide.size() >= 2 && (wide[0] == u'\\' || wide[0] == u'/') && (wide[1] == u'\\' || wide[1] == u'/'));
        if (full && ToHostPath(std::u16string_view(wide), host)) directories.push_back(std::move(host));
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return directories;
}

std::vector<std::string> ProcessSearchPath() {
  std::string value;
  if (!ReadEnvironment("PATH", value)) return {};
  return SearchPathDirectories(value);
}

}  // namespace QivPlat

using namespace QivPlat;

namespace {

// The directory of a Windows path returned by a layer call (module or system folders).
bool HostDirectoryOf(const std::u16string& windows, bool stripName, std::string& host) {
  std::u16string dir = windows;
  if (stripName) {
    const size_t slash = dir.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return false;
    dir.resize(slash);
  }
  LastErrorKeeper keep;
  return ToHostPath(std::u16string_view(dir), host);
}

bool IsFullName(std::u16string_view name) {
  return (name.size() >= 3 && IsDriveLetter(name[0]) && name[1] == u':' && (name[2] == u'\\' || name[2] == u'/')) ||
         (!name.empty() && (name[0] == u'\\' || name[0] == u'/'));
}

bool Exists(const std::string& host) {
  struct stat st{};
  return stat(host.c_str(), &st) == 0;
}

}  // namespace

extern "C" DWORD WINAPI SearchPathW(LPCWSTR pathList, LPCWSTR fileName, LPCWSTR extension, DWORD size, LPWSTR buffer,
                                    LPWSTR* filePart) {
  if (fileName == nullptr || *fileName == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string name(fileName);
  const size_t lastSeparator = name.find_last_of(u"\\/");
  const std::u16string_view last =
      lastSeparator == std::u16string::npos ? std::u16string_view(name) : std::u16string_view(name).substr(lastSeparator + 1);
  const std::u16string bare = name;
  const bool extended = extension != nullptr && *extension != 0 && last.find(u'.') == std::u16string_view::npos;
  if (extended) name += extension;
  const std::string hostName = Utf16ToUtf8(std::u16string_view(name));

  std::string found;
  if (IsFullName(name)) {
    std::string host;
    if (ToHostPath(std::u16string_view(name), host) && Exists(host)) found = host;
    // A host program carries no extension: the full name as given, when it is an executable file.
    struct stat st{};
    if (found.empty() && extended && ToHostPath(std::u16string_view(bare), host) && stat(host.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0)
      found = host;
  } else {
    std::vector<std::string> directories;
    if (pathList != nullptr) {
      directories = SearchPathDirectories(Utf16ToUtf8(pathList));
    } else {
      WCHAR text[4096];
      std::string host;
      DWORD n = GetModuleFileNameW(nullptr, text, 4096);
      if (n > 0 && n < 4096 && HostDirectoryOf(std::u16string(text, n), true, host)) directories.push_back(host);
      UINT m = GetSystemDirectoryW(text, 4096);
      if (m > 0 && m < 4096 && HostDirectoryOf(std::u16string(text, m), false, host)) directories.push_back(host);
      m = GetWindowsDirectoryW(text, 4096);
      if (m > 0 && m < 4096 && HostDirectoryOf(std::u16string(text, m), false, host)) directories.push_back(host);
      for (std::string& dir : ProcessSearchPath()) directories.push_back(std::move(dir));
    }
    std::string relative = hostName;
    for (char& c : relative)
      if (c == '\\') c = '/';
    for (const std::string& dir : directories) {
      std::string candidate = dir;
      if (candidate.empty() || candidate.back() != '/') candidate += '/';
      candidate += relative;
      if (Exists(candidate)) {
        found = candidate;
        break;
      }
    }
  }
  std::u16string windows;
  if (found.empty() || !FromHostPath(found, windows)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (size <= windows.size() || buffer == nullptr) return static_cast<DWORD>(windows.size() + 1);
  windows.copy(buffer, windows.size());
  buffer[windows.size()] = 0;
  if (filePart != nullptr) {
    const size_t slash = windows.find_last_of(u'\\');
    *filePart = buffer + (slash == std::u16string::npos ? 0 : slash + 1);
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(windows.size());
}
