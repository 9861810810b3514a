// The path search: lists of directories, PATH in the layer's form or inherited from Linux, the
// default extension, and never the current directory; CreateProcessW reads PATH the same way.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/windows.h"

namespace {

namespace fs = std::filesystem;

class SearchPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char top[] = "/tmp/plat_search_XXXXXX";
    ASSERT_NE(mkdtemp(top), nullptr);
    top_ = top;
    const char* path = std::getenv("PATH");
    saved_ = path != nullptr ? path : "";
  }
  void TearDown() override {
    setenv("PATH", saved_.c_str(), 1);
    ASSERT_EQ(chdir("/"), 0);
    fs::remove_all(top_);
  }
  // The Windows text of a place below the test's directory.
  std::u16string W(const std::string& relative) const {
    std::string host = top_ + (relative.empty() ? "" : "/" + relative);
    std::u16string text = u"C:";
    for (char c : host) text += c == '/' ? u'\\' : static_cast<char16_t>(c);
    return text;
  }
  std::string A(const std::string& relative) const {
    std::string text;
    for (char16_t c : W(relative)) text += static_cast<char>(c);
    return text;
  }
  void Program(const std::string& relative, const char* body = "#!/bin/sh\nexit 7\n") const {
    const std::string host = top_ + "/" + relative;
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream(host) << body;
    chmod(host.c_str(), 0755);
  }
  static std::u16string Search(const char16_t* list, const char16_t* name, const char16_t* extension = u".exe") {
    WCHAR buffer[1024];
    const DWORD n = SearchPathW(list, name, extension, 1024, buffer, nullptr);
    return n == 0 || n >= 1024 ? std::u16string() : std::u16string(buffer, n);
  }
  std::string top_, saved_;
};

TEST_F(SearchPathTest, ListsDefaultExtensionAndBufferSizes) {
  Program("a/tool.exe");
  Program("b/tool.exe");
  Program("b/plain");
  const std::u16string list = W("none") + u";" + W("b") + u";" + W("a");
  EXPECT_EQ(Search(list.c_str(), u"tool"), W("b/tool.exe"));
  EXPECT_EQ(Search(list.c_str(), u"tool.exe"), W("b/tool.exe"));
  EXPECT_EQ(Search(list.c_str(), u"plain"), u"");  // ".exe" added: no such file
  EXPECT_EQ(Search(list.c_str(), u"plain", nullptr), W("b/plain"));
  EXPECT_EQ(Search(nullptr, W("a/tool.exe").c_str()), W("a/tool.exe"));  // a full path is only checked
  SetLastError(0);
  EXPECT_EQ(Search(list.c_str(), u"missing"), u"");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  WCHAR small[4];
  const DWORD needed = SearchPathW(list.c_str(), u"tool", u".exe", 4, small, nullptr);
  EXPECT_EQ(needed, W("b/tool.exe").size() + 1);
  WCHAR buffer[512];
  LPWSTR part = nullptr;
  ASSERT_EQ(SearchPathW(list.c_str(), u"tool", u".exe", 512, buffer, &part), needed - 1);
  EXPECT_EQ(std::u16string(part), u"tool.exe");
}

TEST_F(SearchPathTest, AFullPathWithoutExtensionFindsAnExecutableHostProgram) {
  Program("c/both");
  Program("c/both.exe");
  Program("c/program");
  Program("c/data");
  chmod((top_ + "/c/data").c_str(), 0644);
  fs::create_directories(top_ + "/c/folder");
  EXPECT_EQ(Search(nullptr, W("c/both").c_str()), W("c/both.exe")) << "the extended name first";
  EXPECT_EQ(Search(nullptr, W("c/program").c_str()), W("c/program"));
  EXPECT_EQ(Search(nullptr, W("c/data").c_str()), u"") << "not executable";
  EXPECT_EQ(Search(nullptr, W("c/folder").c_str()), u"");
  const std::u16string list = W("c");
  EXPECT_EQ(Search(list.c_str(), u"program"), u"") << "a bare name keeps the extension";
}

TEST_F(SearchPathTest, PathInEitherFormButNeverTheCurrentDirectory) {
  Program("bin/onpath.exe");
  Program("cwd/planted.exe");
  ASSERT_EQ(chdir((top_ + "/cwd").c_str()), 0);
  setenv("PATH", (";" + A("bin") + ";.;relative").c_str(), 1);
  EXPECT_EQ(Search(nullptr, u"onpath"), W("bin/onpath.exe"));
  EXPECT_EQ(Search(nullptr, u"planted"), u"");
  setenv("PATH", ("/nonexistent:" + top_ + "/bin").c_str(), 1);  // inherited from Linux
  EXPECT_EQ(Search(nullptr, u"onpath"), W("bin/onpath.exe"));
  setenv("PATH", ("::" + top_ + "/bin").c_str(), 1);  // empty host entries name nothing either
  EXPECT_EQ(Search(nullptr, u"planted"), u"");
}

TEST_F(SearchPathTest, CreateProcessFindsProgramsAlongTheSamePath) {
  Program("bin/seven");
  Program("cwd/eight", "#!/bin/sh\nexit 8\n");
  ASSERT_EQ(chdir((top_ + "/cwd").c_str()), 0);
  setenv("PATH", (A("bin") + ";.").c_str(), 1);
  auto run = [](const char16_t* name, DWORD& code) {
    std::u16string command(name);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      return false;
    WaitForSingleObject(info.hProcess, INFINITE);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
  };
  DWORD code = 0;
  ASSERT_TRUE(run(u"seven", code));
  EXPECT_EQ(code, 7u);
  EXPECT_FALSE(run(u"eight", code));  // only in the current directory
  setenv("PATH", ("/nonexistent:" + top_ + "/bin").c_str(), 1);
  ASSERT_TRUE(run(u"seven", code));
  EXPECT_EQ(code, 7u);
}

}  // namespace
