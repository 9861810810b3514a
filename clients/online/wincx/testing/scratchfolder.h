// Test helper: a fresh folder under the temporary folder, removed with all it holds when the test
// program ends, so runs do not pile folders up there; and a drive of the layer on one.
#pragma once

#include <stdlib.h>

#include <cctype>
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

// A drive of the layer on a fresh scratch folder: the drive letter's root is the folder's subfolder
// named by the letter in lower case, added to the drive table (QIVPLAT_DRIVES) before the layer reads
// it, so call it from a static initialiser. The scratch folder's path.
inline std::string ScratchDrive(char letter, const std::string& prefix) {
  const std::string path = ScratchFolder(prefix);
  const std::string root = path + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  std::filesystem::create_directories(root);
  const char* before = getenv("QIVPLAT_DRIVES");
  std::string value = before != nullptr && before[0] != 0 ? std::string(before) + "," : std::string("C=/,");
  value += std::string(1, letter) + "=" + root;
  setenv("QIVPLAT_DRIVES", value.c_str(), 1);
  return path;
}

}  // namespace cxtest
