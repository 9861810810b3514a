// The shell's folders over the XDG user directories and the machine-wide folder.
#include "kernel/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/shlobj.h"

namespace QivPlat {
namespace {

// An unset variable and one set to nothing both come back empty, so callers need a single test.
// The null check matters because a std::string cannot be built from a null pointer.
std::string EnvironmentValue(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// Only absolute values count, as the XDG rules say.
std::string XdgBase(const char* variable, const char* fallback) {
  std::string value = EnvironmentValue(variable);
  if (!value.empty() && value[0] == '/') return value;
  const std::string home = UserHome();
  // Empty means that neither the variable nor a home directory gave a base; callers test for it
  // before they append a subfolder.
  return home.empty() ? std::string() : home + "/" + fallback;
}

// One entry of user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop"), else HOME/fallback.
std::string UserDirectory(const char* key, const char* fallback) {
  const std::string home = UserHome();
  const std::string config = XdgBase("XDG_CONFIG_HOME", ".config");
  std::ifstream file(config + "/user-dirs.dirs");
  std::string line;
  const std::string prefix = std::string(key) + "=\"";
  while (file && std::getline(file, line)) {
    // The size test demands a closing quote distinct from the opening one. For a line that ends
    // right after the opening quote, back() is that opening quote, and the length computed below
    // would wrap below zero.
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    // Checked after $HOME is replaced, since the raw text starts with a dollar sign. A relative
    // value or one containing ".." is passed over and the search goes on, so a later line with the
    // same key can still answer.
    if (!value.empty() && value[0] == '/' && value.find("..") == std::string::npos) return value;
  }
  return home.empty() ? std::string() : home + "/" + fallback;
}

// Maps a CSIDL to a host path without touching the disk, apart from reading user-dirs.dirs for
// some user folders. An empty result means an unknown CSIDL or a user folder with no base to build
// on.
std::string HostFolder(int csidl) {
  const std::string common = CommonFolder();
  switch (csidl) {
    case CSIDL_DESKTOPDIRECTORY: return UserDirectory("XDG_DESKTOP_DIR", "Desktop");
    case CSIDL_PERSONAL: return UserDirectory("XDG_DOCUMENTS_DIR", "Documents");
    case CSIDL_TEMPLATES: return UserDirectory("XDG_TEMPLATES_DIR", "Templates");
    case CSIDL_APPDATA: return XdgBase("XDG_CONFIG_HOME", ".config");
    case CSIDL_LOCAL_APPDATA: return XdgBase("XDG_DATA_HOME", ".local/share");
    case CSIDL_STARTMENU:
    case CSIDL_PROGRAMS: {
      const std::string data = XdgBase("XDG_DATA_HOME", ".local/share");
      // Without the empty test a missing base would turn into /applications at the root of the
      // file system.
      return data.empty() ? data : data + "/applications";
    }
    case CSIDL_STARTUP: {
      const std::string config = XdgBase("XDG_CONFIG_HOME", ".config");
      return config.empty() ? config : config + "/autostart";
    }
    case CSIDL_FAVORITES: {
      const std::string data = XdgBase("XDG_DATA_HOME", ".local/share");
      return data.empty() ? data : data + "/favorites";
    }
    case CSIDL_COMMON_DESKTOPDIRECTORY: return common + "/Desktop";
    case CSIDL_COMMON_STARTMENU: return common + "/Start Menu";
    case CSIDL_COMMON_PROGRAMS: return common + "/Start Menu/Programs";
    case CSIDL_COMMON_STARTUP: return common + "/Start Menu/Programs/Startup";
    case CSIDL_COMMON_DOCUMENTS: return common + "/Documents";
    case CSIDL_COMMON_FAVORITES: return common + "/Favorites";
    case CSIDL_COMMON_TEMPLATES: return common + "/Templates";
    case CSIDL_COMMON_APPDATA: return common + "/ProgramData";
    case CSIDL_PROGRAM_FILES: return common + "/Program Files";
    case CSIDL_PROGRAM_FILES_COMMON: return common + "/Program Files/Common Files";
    case CSIDL_PROGRAM_FILES_COMMONX86: return common + "/Program Files (x86)/Common Files";
    default: return std::string();
  }
}

// Creates each missing parent, then the folder itself: for /a/b it calls mkdir on /a at index 2
// and on /a/b at index 4. Starting at 1 steps over the leading slash, which would give an empty
// name. EEXIST is passed over because the upper levels usually exist; any other error stops the
// walk, and the levels already made stay.
bool MakeTree(const std::string& host) {
  for (size_t at = 1; at <= host.size(); ++at) {
    if (at != host.size() && host[at] != '/') continue;
    const std::string part = host.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      SetPathError(errno, part);
      return false;
    }
  }
  return true;
}

bool WindowsFolder(const std::string& host, std::u16string& windows) {
  if (host.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return FromHostPath(host, windows);
}

// Returns the length without the terminator after a copy, but the size needed with it when the
// buffer is null or too small. A text of 10 characters returns 11 for a size of 10, and is copied
// and returns 10 for a size of 11.
UINT CopyFolder(const std::u16string& text, LPWSTR buffer, UINT size) {
  if (buffer == nullptr || text.size() + 1 > size) return static_cast<UINT>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<UINT>(text.size());
}

UINT LayerDirectory(const char* below, LPWSTR buffer, UINT size) {
  std::u16string windows;
  if (!WindowsFolder(CommonFolder() + below, windows)) return 0;
  return CopyFolder(windows, buffer, size);
}

}  // namespace

std::string CommonFolder() {
  std::string value = EnvironmentValue("QIVPLAT_COMMON");
  // A relative value is ignored like a missing one, so the result is never empty and starts with a
  // slash. Trailing slashes are cut because callers append "/Name"; a lone "/" is kept.
  if (value.empty() || value[0] != '/') value = "/var/lib/qivplat";
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return value;
}

std::string UserHome() {
  std::string home = EnvironmentValue("HOME");
  if (!home.empty() && home[0] == '/') return home;
  // The account is looked up by effective user id. The entry belongs to the C library, so its
  // directory is copied into the returned string.
  if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
  return std::string();
}

bool DefaultProfileVariable(std::string_view name, std::string& value) {
  // Compares without regard to ASCII case by raising only the name's letters, so wanted must be
  // written in capitals: "UserProfile" matches "USERPROFILE".
  auto same = [name](const char* wanted) {
    if (name.size() != std::strlen(wanted)) return false;
    for (size_t i = 0; i < name.size(); ++i)
      if ((name[i] >= 'a' && name[i] <= 'z' ? name[i] - 32 : name[i]) != wanted[i]) return false;
    return true;
  };
  std::string host;
  if (same("USERPROFILE")) host = UserHome();
  else if (same("ALLUSERSPROFILE")) host = CommonFolder();
  else return false;
  std::u16string windows;
  // Failure leaves value untouched, since it is assigned only after the conversion has succeeded.
  if (host.empty() || !FromHostPath(host, windows)) return false;
  value = Utf16ToUtf8(windows);
  return true;
}

}  // namespace QivPlat

using namespace QivPlat;

BOOL WINAPI SHGetSpecialFolderPathW(void* window, LPWSTR path, int csidl, BOOL create) {
  (void)window;
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Cleared first, so that the failures below leave the caller an empty string.
  path[0] = 0;
  const std::string host = HostFolder(csidl);
  if (host.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Without create the path is returned whether or not the folder exists.
  if (create && !MakeTree(host)) return FALSE;
  std::u16string windows;
  if (!WindowsFolder(host, windows)) return FALSE;
  // The terminator needs a place too, so the longest path that fits has MAX_PATH - 1 characters.
  if (windows.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  CopyFolder(windows, path, MAX_PATH);
  return TRUE;
}

HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  if ((id != FOLDERID_Downloads && id != FOLDERID_Links) || token != nullptr) return E_INVALIDARG;
  // The user directories have no links folder: it is the home folder's "Links", as on Windows.
  const std::string home = UserHome();
  const std::string host = id == FOLDERID_Links ? (home.empty() ? home : home + "/Links")
                                                : UserDirectory("XDG_DOWNLOAD_DIR", "Downloads");
  // Catches a missing home for both folders before stat sees an empty path.
  if (host.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  struct stat st{};
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // Unlike SHGetSpecialFolderPathW, this call reports a folder that is absent, unless the flag
    // asks for it to be made.
    if (!(flags & KF_FLAG_CREATE)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!MakeTree(host)) return HRESULT_FROM_WIN32(GetLastError());
  }
  std::u16string windows;
  if (!WindowsFolder(host, windows)) return HRESULT_FROM_WIN32(GetLastError());
  // The block passes to the caller, who must free it. It is stored in *path only once filled, so
  // *path stays null on failure.
  auto* text = static_cast<PWSTR>(malloc((windows.size() + 1) * sizeof(WCHAR)));
  if (text == nullptr) return E_OUTOFMEMORY;
  windows.copy(text, windows.size());
  text[windows.size()] = 0;
  *path = text;
  return S_OK;
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return LayerDirectory("/Windows", buffer, size); }
UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size) { return LayerDirectory("/Windows/System32", buffer, size); }
