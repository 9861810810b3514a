// Command templates, command-line splits against real program files on a test drive, the verb
// choice in a registry of the test's own, and the rundll32 report.
#include "qiv/gui/gui/native/natcmdline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/testing/directoryplaces.h"
#include "qiv/gui/gui/native/traced_test.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivGuiBase::Registry;
using namespace QivGuiGui;
using QivNatTest::KeepLine;
using QivNatTest::CountTraced;

namespace {

namespace fs = std::filesystem;
const bool g_places = (QivTest::Places(), true);
constexpr const char* kAppPaths = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

// A real program (a copy of true) at a path of drive D:, given with backslashes below the drive.
std::string Program(const std::string& relative) {
  std::string host = QivTest::Places().disk + "/" + relative;
  for (char& c : host)
    if (c == '\\') c = '/';
  fs::create_directories(fs::path(host).parent_path());
  fs::copy_file("/bin/true", host, fs::copy_options::overwrite_existing);
  return "D:\\" + relative;
}

void Plain(const std::string& relative) {
  std::string host = QivTest::Places().disk + "/" + relative;
  for (char& c : host)
    if (c == '\\') c = '/';
  fs::create_directories(fs::path(host).parent_path());
  QivTest::WriteHostFile(host, "text");
}

class NatCmdlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QivTest::EmptyDirectories({QivTest::Places().disk});
    QivNatTest::TracedLines().clear();
    QivGuiTrace::TraceSetStrHandler(KeepLine);
  }
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }
};

TEST(NatExpandCmdline, PlaceholdersTable) {
  struct Case {
    const char* command;
    const char* document;
    const char* option;
    const char* expected;
    bool noPlaceholder;
  } cases[] = {
      {"app.exe \"%1\"", "C:\\My Docs\\a.txt", "", "app.exe \"C:\\My Docs\\a.txt\"", false},
      {"app.exe \"%1\" /n %1", "C:\\a b.txt", "", "app.exe \"C:\\a b.txt\" /n C:\\a b.txt", false},
      {"app.exe %1 /o%2", "C:\\a.txt", "", "app.exe C:\\a.txt /o", false},
      {"app.exe \"%2\" x", "C:\\a.txt", "", "app.exe  x", false},  // an empty option quotes nothing
      {"app.exe %3 \"%4\"%5 \"%9\" %1", "d", "", "app.exe    d", false},
      {"app.exe \"%l\" \"%L\" %l%L", "d", "", "app.exe \"d\" \"d\" dd", false},
      {"app.exe \"%*\" %*", "d", "opt", "app.exe \"opt\" opt", false},
      {"app.exe \"%u\" %u!", "d", "", "app.exe \"\" !", false},
      {"app.exe %1", "C:\\100%1%s.txt", "", "app.exe C:\\100%1%s.txt", false},  // inserted text stays literal
      {"app.exe /e \"%V\" %d %% %", "d", "", "app.exe /e \"%V\" %d %% %", true},
      {"plain line", "d", "o", "plain line", true},
      {"\"%2\"%1\"", "doc", "opt", "\"opt\"doc\"", false},  // "%1" enclosed comes first
      {"\"%2\"%1\"%l\"", "doc", "opt", "\"opt\"doc\"doc\"", false},  // "%l" takes the shared quote
      {"\"%1", "doc", "", "\"doc", false},
      {"%", "doc", "", "%", true},
  };
  for (const Case& c : cases) {
    bool flag = !c.noPlaceholder;
    const AnsiStr out = NatExpandCmdline(c.command, c.document, c.option, &flag);
    EXPECT_STREQ(out.GetStr(), c.expected) << c.command;
    EXPECT_EQ(flag, c.noPlaceholder) << c.command;
  }
  // The flag is optional.
  EXPECT_STREQ(NatExpandCmdline("x %1", "d", "").GetStr(), "x d");
}

TEST_F(NatCmdlineTest, UnquotedPathWithBlanksRunsTheLongestProgramHead) {
  const std::string app = Program("T\\Program Files\\App\\app.exe");
  File tool;
  AnsiStr arguments;
  AnsiStr line = NatSplitCmdline("D:\\T\\Program Files\\App\\app -x", tool, arguments, false);
  EXPECT_STREQ(tool.GetName().GetStr(), app.c_str());
  EXPECT_STREQ(arguments.GetStr(), "-x");
  EXPECT_EQ(std::string(line.GetStr()), "\"" + app + "\" -x");

  // A program planted under a shorter head does not take over the line.
  Program("T\\Program.exe");
  tool = File();
  line = NatSplitCmdline("D:\\T\\Program Files\\App\\app -x", tool, arguments, true);
  EXPECT_STREQ(tool.GetName().GetStr(), app.c_str());
  EXPECT_EQ(std::string(line.GetStr()), "\"" + app + "\" -x");
  // Without arguments the rebuilt line is the quoted path alone.
  line = NatSplitCmdline("D:\\T\\Program Files\\App\\app.exe ", tool, arguments, true);
  EXPECT_STREQ(tool.GetName().GetStr(), app.c_str());
  EXPECT_EQ(std::string(line.GetStr()), "\"" + app + "\"");
  EXPECT_STREQ(arguments.GetStr(), "");
}

TEST_F(NatCmdlineTest, ShortHeadsAndAppPathsAndDocuments) {
  const std::string app = Program("Elsewhere\\app.exe");
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kAppPaths, "app.exe", nullptr, app.c_str()));
  File tool;
  AnsiStr arguments;
  AnsiStr line = NatSplitCmdline("app -x \"%1\"", tool, arguments, false);
  EXPECT_STREQ(tool.GetName().GetStr(), app.c_str());
  EXPECT_STREQ(arguments.GetStr(), "-x \"%1\"");
  EXPECT_EQ(std::string(line.GetStr()), "\"" + app + "\" -x \"%1\"");
  EXPECT_EQ(CountTraced("Invalid command"), 0u);

  // A quoted document as first value is accepted: the search takes any existing file.
  Plain("Docs\\my letter.txt");
  const AnsiStr expanded = NatExpandCmdline("\"%1\" %*", "D:\\Docs\\my letter.txt", "");
  line = NatSplitCmdline(expanded, tool, arguments, false);
  EXPECT_STREQ(tool.GetName().GetStr(), "D:\\Docs\\my letter.txt");
  EXPECT_STREQ(line.GetStr(), "\"D:\\Docs\\my letter.txt\"");
  ASSERT_TRUE(Registry(kAppPaths).RemoveKey("app.exe"));
}

TEST_F(NatCmdlineTest, HeadGrowsOverPlainFilesAndFailuresAreTraced) {
  // No executable head: the Part's order, growing over existing files of any kind, line unchanged.
  Plain("My Docs\\note.txt");
  File tool;
  AnsiStr arguments("keep");
  AnsiStr line = NatSplitCmdline("D:\\My Docs\\note.txt /p", tool, arguments, false);
  EXPECT_STREQ(tool.GetName().GetStr(), "D:\\My Docs\\note.txt");
  EXPECT_STREQ(arguments.GetStr(), "/p");
  EXPECT_STREQ(line.GetStr(), "D:\\My Docs\\note.txt /p");
  EXPECT_EQ(CountTraced("NatSplitCmdline: Invalid command head [D:\\My]"), 1u);

  QivNatTest::TracedLines().clear();
  arguments = "keep";
  line = NatSplitCmdline("D:\\none here", tool, arguments, false);
  EXPECT_FALSE(line.IsValid() && line.GetLen() != 0);
  EXPECT_FALSE(tool.IsValid());
  EXPECT_STREQ(arguments.GetStr(), "keep");
  EXPECT_EQ(CountTraced("NatSplitCmdline: Invalid command head [D:\\none here]"), 1u);
  EXPECT_EQ(CountTraced("NatSplitCmdline: Invalid command line [D:\\none here]"), 1u);

  QivNatTest::TracedLines().clear();
  line = NatSplitCmdline("   ", tool, arguments, false);
  EXPECT_EQ(line.GetLen(), 0u);
  EXPECT_EQ(CountTraced("NatSplitCmdline: Empty command line"), 1u);
  QivNatTest::TracedLines().clear();
  NatSplitCmdline("", tool, arguments, true);
  NatSplitCmdline("D:\\none here", tool, arguments, true);
  EXPECT_EQ(CountTraced("NatSplitCmdline"), 0u);
}

TEST_F(NatCmdlineTest, Rundll32ReportsItsDll) {
  Plain("Lib\\x.dll");
  struct Case {
    const char* arguments;
    const char* reported;
  } cases[] = {
      {"D:\\Lib\\x.dll,Entry arg", "D:\\Lib\\x.dll"},
      {"  \"D:\\Lib\\x.dll\" ,Entry", "D:\\Lib\\x.dll"},
      {"'D:\\Lib\\a,b.dll',Entry", "D:\\Lib\\a,b.dll"},  // not found: the name as it stands
  };
  for (const Case& c : cases)
    EXPECT_STREQ(NatResolveTool(File("C:\\Windows\\System32\\RUNDLL32.EXE"), c.arguments).GetName().GetStr(), c.reported)
        << c.arguments;
  EXPECT_EQ(CountTraced("NatResolveTool: dll host [C:\\Windows\\System32\\RUNDLL32.EXE]"), 3u);
  const File other("D:\\Lib\\tool.exe");
  EXPECT_STREQ(NatResolveTool(other, "D:\\Lib\\x.dll,Entry").GetName().GetStr(), "D:\\Lib\\tool.exe");
  EXPECT_STREQ(NatSearchTool("nowhere-to-be-found").GetName().GetStr(), File("nowhere-to-be-found").GetName().GetStr());
}

TEST_F(NatCmdlineTest, VerbChoice) {
  const char* root = "HKEY_CURRENT_USER\\Software\\Classes";
  const Registry classes(root);
  for (const char* verb : {"open", "edit", "print"})
    ASSERT_TRUE(QivGuiBase::RegWriteStr(root, (std::string("Nat.Doc\\shell\\") + verb + "\\command").c_str(), nullptr,
                                        "x.exe"));
  EXPECT_STREQ(NatSelectCommandVerb(classes, "Nat.Doc", "").GetPath().GetStr(),
               "HKEY_CURRENT_USER\\Software\\Classes\\Nat.Doc\\shell\\open");
  // A named verb is taken whether or not it exists.
  EXPECT_STREQ(NatSelectCommandVerb(classes, "Nat.Doc", "missing").GetPath().GetStr(),
               "HKEY_CURRENT_USER\\Software\\Classes\\Nat.Doc\\shell\\missing");
  // The shell key's list replaces the built-in one.
  ASSERT_TRUE(QivGuiBase::RegWriteStr(root, "Nat.Doc\\shell", nullptr, " print,edit , open "));
  EXPECT_STREQ(NatSelectCommandVerb(classes, "Nat.Doc", "").GetPath().GetStr(),
               "HKEY_CURRENT_USER\\Software\\Classes\\Nat.Doc\\shell\\print");
  ASSERT_TRUE(QivGuiBase::RegWriteStr(root, "Nat.Doc\\shell", nullptr, "edit,open"));
  ASSERT_TRUE(QivGuiBase::RegWriteStr(root, "Nat.Doc\\shell\\edit", "ProgrammaticAccessOnly", ""));
  EXPECT_STREQ(NatSelectCommandVerb(classes, "Nat.Doc", "").GetPath().GetStr(),
               "HKEY_CURRENT_USER\\Software\\Classes\\Nat.Doc\\shell\\open");
  EXPECT_EQ(CountTraced("Command verb [HKEY_CURRENT_USER\\Software\\Classes\\Nat.Doc\\shell\\edit] ignored"), 1u);
  EXPECT_STREQ(NatSelectCommandVerb(classes, "Nat.Doc", "edit").GetPath().GetStr(),
               "HKEY_CURRENT_USER\\Software\\Classes\\Nat.Doc\\shell\\edit");
  ASSERT_TRUE(QivGuiBase::RegWriteStr(root, "Nat.Doc\\shell", nullptr, "play"));
  EXPECT_EQ(NatSelectCommandVerb(classes, "Nat.Doc", "").GetPath().GetLen(), 0u);
}

}  // namespace
