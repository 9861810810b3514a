// Test helper: a private directory per test with host files, the peers (zip, unzip, zipinfo, bsdtar,
// python3 zipfile) run on them, and archives made by python3's zipfile from a short script.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/oss/zip/QivOssZip.h"

namespace QivTest {

class ZipFiles : public TempFiles {
 protected:
  // Runs python3 with the script; argv[1] is the test's directory.
  std::string Python(const std::string& script) {
    const std::string file = Path("script.py");
    Put(file, script);
    return Shell("python3 " + file + " " + dir_);
  }
  void MakeDir(const std::string& name) { std::filesystem::create_directories(Path(name)); }
  void MakeFile(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    Put(Path(name), content);
  }
  // The entry names in archive order, one per element.
  std::vector<std::string> EntryNames(const std::string& archive) {
    const std::string out = Python(
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1] + '/" + archive + "').infolist(): print(i.filename)\n");
    std::vector<std::string> names;
    size_t start = 0;
    while (start < out.size()) {
      const size_t end = out.find('\n', start);
      names.push_back(out.substr(start, end - start));
      start = end == std::string::npos ? out.size() : end + 1;
    }
    return names;
  }
  std::vector<std::string> Listing(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(directory)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Message() {
    return std::string(QivGuiBase::GetErrorMessage(QivGuiBase::kErrorMessageCode).GetStr());
  }
};

}  // namespace QivTest
