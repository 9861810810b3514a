// Test helper: host files written and read directly, and directories emptied between tests.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "plat/hostpath.h"

namespace QivTest {

inline void WriteHostFile(const std::string& host, const std::string& content) {
  std::ofstream(host, std::ios::binary) << content;
}

inline std::string ReadHostFile(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The host path of a layer path of the form "C:\\dir\\name" (the drive letter dropped, the
// backslashes turned): where a test reads what the code under test wrote.
inline std::string HostPathOf(const std::string& windows) {
  std::string path = windows;
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// The host path of a layer path as the layer resolves it (mapped drives too); empty when it does not map.
inline std::string ResolvedHostPath(const std::string& path) {
  char host[4096];
  const DWORD n = GetHostPathA(path.c_str(), host, sizeof host);
  return n == 0 || n >= sizeof host ? std::string() : std::string(host, n);
}

// Everything below each directory goes, read-only entries too.
inline void EmptyDirectories(std::initializer_list<std::string> dirs) {
  for (const std::string& dir : dirs)
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      chmod(entry.path().c_str(), 0755);
      std::filesystem::remove_all(entry.path());
    }
}

}  // namespace QivTest
