// Test helper: registry trees as sorted text lines, so a test can compare what a registration wrote
// with a golden list or with the tree before it.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "plat/registry.h"

namespace plattest {

// UTF-16 registry text as UTF-8.
inline std::string RegistryText(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) {
    char32_t c = *text;
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
      ++text;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Every key below key as "path", every value as "path|name=text".
inline void Dump(HKEY key, const std::string& path, std::vector<std::string>& lines) {
  if (!path.empty()) lines.push_back(path);
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD units = 256;
    char16_t data[1024] = {};
    DWORD size = sizeof data - 2, type = 0;
    if (RegEnumValueW(key, i, name, &units, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS) {
      break;
    }
    lines.push_back(path + "|" + RegistryText(name) + "=" + (type == REG_SZ ? RegistryText(data) : "<not text>"));
  }
  for (DWORD i = 0; RegEnumKeyW(key, i, name, 256) == ERROR_SUCCESS; ++i) {
    HKEY sub = nullptr;
    if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    Dump(sub, path.empty() ? RegistryText(name) : path + "\\" + RegistryText(name), lines);
    RegCloseKey(sub);
  }
}

// The classes of both hives, sorted, each line prefixed with its hive.
inline std::vector<std::string> Classes() {
  std::vector<std::string> lines;
  const struct {
    HKEY root;
    const char16_t* path;
    const char* prefix;
  } hives[] = {{HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes", "HKLM:"}, {HKEY_CURRENT_USER, u"Software\\Classes", "HKCU:"}};
  for (const auto& hive : hives) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive.root, hive.path, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    std::vector<std::string> part;
    Dump(key, "", part);
    RegCloseKey(key);
    for (const std::string& line : part) lines.push_back(hive.prefix + line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The lines of after that before lacks; both sorted.
inline std::vector<std::string> Added(const std::vector<std::string>& before, const std::vector<std::string>& after) {
  std::vector<std::string> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  return added;
}

}  // namespace plattest
