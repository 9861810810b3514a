// Program search along search paths and App Paths, and the editing of search-path variables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat/windows.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/registry/option.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "platform/testing/earlyplaces.h"  // App Paths are written into a registry of the test's own
#include "qiv/gui/base/testing/directoryplaces.h"

using namespace QivGuiBase;

namespace {

namespace fs = std::filesystem;
const bool g_places = (QivTest::Places(), true);
constexpr const char* kAppPaths = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

class FileSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QivTest::EmptyDirectories({QivTest::Places().disk});
    saved_ = GetProcessEnvValue("PATH");
  }
  void TearDown() override { PutProcessEnv("PATH", saved_); }
  static void Program(const std::string& relative) {
    const std::string host = QivTest::Places().disk + "/" + relative;
    fs::create_directories(fs::path(host).parent_path());
    QivTest::WriteHostFile(host, "MZ");
  }
  AnsiStr saved_;
};

TEST_F(FileSearchTest, AddPathAndDelPathEditWholeEntriesWithoutCase) {
  struct Case {
    const char* before;  // null: unset
    bool add;
    const char* directory;
    const char* after;
  } cases[] = {
      {"C:\\a;C:\\b", true, "C:\\b", "C:\\b;C:\\a"},
      {"C:\\a;C:\\b", true, "C:\\c", "C:\\c;C:\\a;C:\\b"},
      {"C:\\a;C:\\B;C:\\c", false, "C:\\b", "C:\\a;C:\\c"},
      {"C:\\a;C:\\B;C:\\c", false, "C:\\x", "C:\\a;C:\\B;C:\\c"},
      {nullptr, true, "C:\\d", "C:\\d"},
      {nullptr, false, "C:\\d", ""},
      {"C:\\dir\\;C:\\DIR", true, "C:\\dir", "C:\\dir;C:\\dir\\"},  // the slashed entry is another one
      {"C:\\dir\\;C:\\DIR", false, "C:\\dir", "C:\\dir\\"},
      {";C:\\a;;C:\\b;", false, "C:\\b", ";C:\\a;"},  // empty entries stay, a final separator adds none
      {";C:\\a;;C:\\b;", true, "C:\\a", "C:\\a;;;C:\\b"},
  };
  for (const Case& c : cases) {
    if (c.before == nullptr) {
      ASSERT_TRUE(DelProcessEnv("QIVSEARCHTEST"));
    } else {
      ASSERT_TRUE(PutProcessEnv("QIVSEARCHTEST", c.before));
    }
    const Directory dir(c.directory);
    EXPECT_TRUE(c.add ? AddPath(dir, "QIVSEARCHTEST") : DelPath(dir, "QIVSEARCHTEST"));
    EXPECT_STREQ(GetProcessEnvValue("QIVSEARCHTEST").GetStr(), c.after) << (c.before ? c.before : "(unset)");
  }
  EXPECT_FALSE(AddPath(Directory(), "QIVSEARCHTEST"));
  EXPECT_FALSE(DelPath(Directory(), "QIVSEARCHTEST"));
  // The one-argument forms edit PATH.
  ASSERT_TRUE(PutProcessEnv("PATH", "C:\\a"));
  EXPECT_TRUE(AddPath(Directory("D:\\bin")));
  EXPECT_STREQ(GetProcessEnvValue("PATH").GetStr(), "D:\\bin;C:\\a");
  EXPECT_TRUE(DelPath(Directory("d:\\BIN")));
  EXPECT_STREQ(GetProcessEnvValue("PATH").GetStr(), "C:\\a");
}

TEST_F(FileSearchTest, SearchAlongAListAddsExeToANameWithoutExtension) {
  Program("one/tool.exe");
  Program("two/tool.exe");
  Program("two/tool.cmd");
  fs::create_directories(QivTest::Places().disk + "/one/folder.exe");
  EXPECT_STREQ(File::Search("D:\\none;D:\\two;D:\\one", "tool").GetName().GetStr(), "D:\\two\\tool.exe");
  EXPECT_STREQ(File::Search("D:\\one;D:\\two", "tool.cmd").GetName().GetStr(), "D:\\two\\tool.cmd");
  EXPECT_FALSE(File::Search("D:\\one", "tool.cmd").IsValid());
  EXPECT_FALSE(File::Search("D:\\one", "folder").IsValid());  // a directory is no program
  EXPECT_FALSE(File::Search("", "tool").IsValid());
}

TEST_F(FileSearchTest, FindInPathGivesTheFullPathOrTheName) {
  Program("win/notepad.exe");
  ASSERT_TRUE(PutProcessEnv("PATH", "D:\\elsewhere;D:\\win"));
  EXPECT_STREQ(FindInPath("notepad").GetStr(), "D:\\win\\notepad.exe");
  ASSERT_TRUE(PutProcessEnv("QIVSEARCHTEST", "D:\\elsewhere"));
  EXPECT_STREQ(FindInPath("notepad", "QIVSEARCHTEST").GetStr(), "notepad");
  ASSERT_TRUE(PutProcessEnv("PATH", "D:\\elsewhere"));
  EXPECT_STREQ(FindInPath("notepad").GetStr(), "notepad");
}

TEST_F(FileSearchTest, SearchByNameUsesPathThenAppPathsButNeverTheCurrentDirectory) {
  Program("path/onpath.exe");
  Program("apps/registered.exe");
  Program("apps/my.tool");
  Program("cur/planted.exe");
  ASSERT_TRUE(PutProcessEnv("PATH", "D:\\path"));
  EXPECT_STREQ(File::Search("onpath").GetName().GetStr(), "D:\\path\\onpath.exe");

  ASSERT_TRUE(RegWriteStr(kAppPaths, "registered.exe", nullptr, "D:\\apps\\registered.exe"));
  ASSERT_TRUE(RegWriteStr(kAppPaths, "my.tool", nullptr, "D:\\apps\\my.tool"));
  ASSERT_TRUE(RegWriteStr(kAppPaths, "quoted.exe", nullptr, "\"D:\\apps\\registered.exe\""));
  ASSERT_TRUE(RegWriteStr(kAppPaths, "gone.exe", nullptr, "D:\\apps\\gone.exe"));
  EXPECT_STREQ(File::Search("registered").GetName().GetStr(), "D:\\apps\\registered.exe");
  EXPECT_STREQ(File::Search("C:\\somewhere\\registered").GetName().GetStr(), "D:\\apps\\registered.exe");
  EXPECT_STREQ(File::Search("my.tool").GetName().GetStr(), "D:\\apps\\my.tool");  // no ".exe" added
  EXPECT_FALSE(File::Search("quoted").IsValid());  // a quoted value names no file
  EXPECT_FALSE(File::Search("gone").IsValid());
  EXPECT_FALSE(File::Search("unknown").IsValid());

  ASSERT_TRUE(Directory("D:\\cur").Change());
  EXPECT_FALSE(File::Search("planted").IsValid());
  EXPECT_FALSE(File::Search("planted.exe").IsValid());
  ASSERT_TRUE(PutProcessEnv("PATH", ";D:\\path;."));  // empty and relative entries do not bring it back
  EXPECT_FALSE(File::Search("planted").IsValid());
  EXPECT_STREQ(File::Search("onpath").GetName().GetStr(), "D:\\path\\onpath.exe");
  ASSERT_TRUE(Directory("C:\\").Change());
}

TEST_F(FileSearchTest, APathInheritedFromLinuxIsReadAsHostDirectories) {
  Program("host/hosted.exe");
  const std::string value = "/nonexistent:" + QivTest::Places().disk + "/host";
  ASSERT_TRUE(PutProcessEnv("PATH", value.c_str()));
  EXPECT_STREQ(File::Search("hosted").GetName().GetStr(), "D:\\host\\hosted.exe");
}

}  // namespace
