// Test helper: the office suite for the comparison and mail-merge tests. LibreOffice runs headless
// (the svp plug-in, no display) in a throw-away profile that holds the Basic library "Quendrix" of
// testing/data/quendrix-basic, a stand-in of the product extension's macros: they note their
// arguments in a record file, compare and merge real odt files. The suite's "program" is a small
// script that starts soffice with that profile, or one that only exits with a given code.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clients/online/wincx/opening/officesuite.h"

namespace cxtest {

class OfficeSuite final : public CX::IOfficeSuite {
 public:
  // dir: a private folder of the test; it holds the profile, the program and the record.
  explicit OfficeSuite(const std::string& dir) : dir_(dir) {
    setenv("SAL_USE_VCLPLUGIN", "svp", 1);
    setenv("QRN_RECORD", Record().c_str(), 1);
    Write(dir_ + "/soffice", "#!/bin/sh\nexec /usr/bin/soffice -env:UserInstallation=file://" + dir_ +
                                 "/profile \"$@\" 2>/dev/null\n");
    chmod((dir_ + "/soffice").c_str(), 0755);
    program_ = dir_ + "/soffice";
  }
  ~OfficeSuite() override { unsetenv("QRN_RECORD"); }

  // The profile with the library; false when LibreOffice could not make one.
  bool Prepare() {
    const std::string profile = dir_ + "/profile";
    const std::string make = "SAL_USE_VCLPLUGIN=svp /usr/bin/soffice -env:UserInstallation=file://" + profile +
                             " --headless --terminate_after_init >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return false;
    const std::string basic = profile + "/user/basic";
    std::error_code error;
    std::filesystem::copy(QIV_SOURCE_DIR "/clients/online/wincx/testing/data/quendrix-basic", basic + "/Quendrix",
                          std::filesystem::copy_options::recursive, error);
    if (error) return false;
    for (const char* kind : {"script", "dialog"}) {
      const std::string list = basic + "/" + kind + ".xlc";
      std::string text = Read(list);
      const std::string standard = "<library:library library:name=\"Standard\" library:link=\"false\"/>";
      const size_t at = text.find(standard);
      if (at == std::string::npos) return false;
      text.insert(at + standard.size(), std::string("\n <library:library library:name=\"Quendrix\" xlink:href=\"$(USER)"
                                                    "/basic/Quendrix/") + kind +
                                            ".xlb/\" xlink:type=\"simple\" library:link=\"false\"/>");
      Write(list, text);
    }
    return true;
  }
  // A program that notes its start and exits with the code instead of the suite.
  void ExitWith(int code) {
    Write(dir_ + "/failing", "#!/bin/sh\necho started >> '" + Record() + "'\nexit " + std::to_string(code) + "\n");
    chmod((dir_ + "/failing").c_str(), 0755);
    program_ = dir_ + "/failing";
  }
  void NoProgram() { program_.clear(); }

  QivGuiBase::AnsiStr GetStarOfficeDirectory() override { return QivGuiBase::AnsiStr(program_.c_str()); }
  int32_t GetStarOfficeExtensionStatus() override { return status; }

  std::string Record() const { return dir_ + "/record.txt"; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(Record());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  int32_t status = CX::kOfficeExtensionReady;

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::string dir_;
  std::string program_;
};

}  // namespace cxtest
