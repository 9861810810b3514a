// The icon of a file's type, from the association object's default icon of the type, and indirect
// strings.
#include <cstring>
#include <string>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/icon.h"
#include "plat/path.h"
#include "plat/process.h"
#include "plat/shellapi.h"
#include "plat/shlwapi.h"

namespace {

// The association object's default icon of the type ("path,index" or a path), empty when none.
std::u16string DefaultIcon(const std::u16string& type) {
  // The query object is released on the one path out, whether Init or GetString succeeds or not. A
  // failure of either leaves icon empty, which SHGetFileInfoW reads as no default icon.
  IQueryAssociations* query = nullptr;
  if (AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&query)) != S_OK) return {};
  std::u16string icon;
  if (query->Init(0, type.c_str(), nullptr, nullptr) == S_OK) {
    char16_t text[2048];
    // Capacity of text in characters, not bytes; the call may overwrite it with the length it
    // used.
    DWORD length = 2048;
    if (query->GetString(0, ASSOCSTR_DEFAULTICON, nullptr, text, &length) == S_OK) icon = text;
  }
  query->Release();
  return icon;
}

// An icon location split into its file (quotes and environment references resolved) and index.
void SplitLocation(const std::u16string& location, std::u16string& file, int& index) {
  // Until a valid index is found after the last comma, the whole text counts as the file with
  // index 0. So "C:\a,b.ico" stays one path, while "x.dll, -5" gives file "x.dll" and index -5.
  file = location;
  index = 0;
  const size_t comma = location.rfind(u',');
  if (comma != std::u16string::npos) {
    size_t i = comma + 1;
    while (i < location.size() && location[i] == u' ') ++i;
    bool negative = false;
    if (i < location.size() && location[i] == u'-') {
      negative = true;
      ++i;
    }
    const size_t digits = i;
    long value = 0;
    // The bound keeps value within six significant digits. A longer number leaves i short of the
    // end, so the test below fails and the comma stays part of the file name.
    while (i < location.size() && location[i] >= u'0' && location[i] <= u'9' && value < 100000)
      value = value * 10 + (location[i++] - u'0');
    if (i == location.size() && i > digits) {
      index = static_cast<int>(negative ? -value : value);
      file = location.substr(0, comma);
    }
  }
  while (!file.empty() && file.back() == u' ') file.pop_back();
  // Two characters at least, so a lone quote is not taken for both ends of a pair.
  if (file.size() >= 2 && file.front() == u'"' && file.back() == u'"') file = file.substr(1, file.size() - 2);
  // The first call only asks for the size, which counts the closing null; that is why 1 means an
  // empty result and the string is cut to need - 1 below.
  const DWORD need = ExpandEnvironmentStringsW(file.c_str(), nullptr, 0);
  if (need > 1 && need <= 32768) {
    std::u16string expanded(need, u'\0');
    ExpandEnvironmentStringsW(file.c_str(), expanded.data(), need);
    expanded.resize(need - 1);
    file = expanded;
  }
}

// Only the wanted size is asked for; the other pointer is null. The icon returned belongs to the
// caller, who has to destroy it.
HICON__* Extract(const std::u16string& location, bool small) {
  std::u16string file;
  int index = 0;
  SplitLocation(location, file, index);
  if (file.empty()) return nullptr;
  HICON__* icon = nullptr;
  if (ExtractIconExW(file.c_str(), index, small ? nullptr : &icon, small ? &icon : nullptr, 1) == 0) return nullptr;
  return icon;
}

}  // namespace

extern "C" DWORD_PTR WINAPI SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags) {
  constexpr UINT kKnown = SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES;
  if (path == nullptr || info == nullptr || size < sizeof(SHFILEINFOW) || (flags & ~kKnown) != 0 ||
      (flags & SHGFI_ICON) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Cleared once the arguments are accepted, so the later failures leave a zeroed structure
  // behind.
  std::memset(info, 0, sizeof(SHFILEINFOW));
  // With SHGFI_USEFILEATTRIBUTES the caller's attributes decide between file and folder and the
  // path need not exist; without it a missing file ends the call.
  if ((flags & SHGFI_USEFILEATTRIBUTES) == 0) {
    attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  }
  const std::u16string name = path;
  const bool small = (flags & SHGFI_SMALLICON) != 0;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::u16string type = folder ? u"Folder" : u".";
  if (!folder) {
    // A dot counts only in the last path component, and neither directly after the slash nor at
    // the end: "C:\a.b\readme" and "C:\x." both keep the type ".".
    const size_t slash = name.find_last_of(u"\\/");
    const size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash + 1) && dot + 1 < name.size())
      type = name.substr(dot);
  }
  std::u16string location = DefaultIcon(type);
  // A default icon of "%1" says that each file of the type carries its own icon, so the file
  // itself is searched.
  if (location == u"%1") location = name;
  HICON__* icon = location.empty() ? nullptr : Extract(location, small);
  // A type without a usable icon falls back to that of ".", unless that was the type just tried.
  if (icon == nullptr && type != u"Folder" && type != u".") icon = Extract(DefaultIcon(u"."), small);
  if (icon == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  info->hIcon = icon;
  info->dwAttributes = attributes;
  return 1;
}

extern "C" HRESULT WINAPI SHLoadIndirectString(LPCWSTR source, LPWSTR buffer, UINT size, void**) {
  if (source == nullptr || buffer == nullptr || size == 0) return E_POINTER;
  buffer[0] = 0;
  // Indirect references fail, with the buffer already emptied.
  if (source[0] == u'@') return E_FAIL;
  UINT n = 0;
  // One place is kept for the closing null: a size of 4 turns "abcdef" into "abc", still with
  // S_OK.
  while (source[n] != 0 && n + 1 < size) {
    buffer[n] = source[n];
    ++n;
  }
  buffer[n] = 0;
  return S_OK;
}
