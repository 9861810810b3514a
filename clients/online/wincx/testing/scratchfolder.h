// Test helper: a fresh folder under the temporary folder, removed with all it holds when the test
// program ends, so runs do not pile folders up there.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace cxtest {

inline std::vector<std::string>& MadeScratchFolders() {
  static std::vector<std::string> made;
  return made;
}

inline void RemoveScratchFolders() {
  std::error_code ignored;
  for (const std::string& folder : MadeScratchFolders()) std::filesystem::remove_all(folder, ignored);
}

// prefix: the start of the folder's name.
inline std::string ScratchFolder(const std::string& prefix) {
  // The list is made before the removal is registered, so it still stands when the removal runs.
  std::vector<std::string>& made = MadeScratchFolders();
  static const bool registered = std::atexit(RemoveScratchFolders) == 0;
  (void)registered;
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  made.push_back(pattern);
  return pattern;
}

}  // namespace cxtest
