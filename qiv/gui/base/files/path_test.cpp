// Path text: the normalised form against real current directories of the platform's drives, the
// parts of paths, name checks, names made from text and the system forms of paths.
//
// The platform reads its drive and share tables once, so main starts the program again with a
// private top directory holding drive D:, a share \\srv\shr and the runtime and home directories.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/error.h"
#include "plat/path.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace QivGuiBase;

namespace {

constexpr const char* kTopVariable = "QIV_PATH_TEST_TOP";

// The host directory of everything this program makes.
std::string Top() {
  const char* top = getenv(kTopVariable);
  return top != nullptr ? top : "";
}

// The Windows text of a host path on drive C:, the host root.
std::string OnC(const std::string& host) {
  std::string windows = "C:" + host;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

bool SetCurrent(const std::string& windowsPath) {
  return SetCurrentDirectoryW(WideStr(AnsiStr(windowsPath.c_str())).GetStr()) != FALSE;
}

std::string Text(const AnsiStr& text) { return text.GetStr(); }

std::string Normalized(const std::string& path, bool asFile) {
  return Text(NormalizePath(AnsiStr(path.c_str()), asFile));
}

// ---- Roots ----

TEST(PathRoot, SkipPathRootSkipsTheRootAsWritten) {
  struct Case {
    const char* path;
    const char* root;  // what GetPathRoot gives: the bytes SkipPathRoot skips
  };
  const Case cases[] = {
      {"C:\\dir", "C:\\"},
      {"c:dir", "c:"},
      {"C:", "C:"},
      {"C:/dir", "C:/"},
      {"\\\\?\\C:\\dir", "\\\\?\\C:\\"},
      {"\\\\srv\\shr\\dir", "\\\\srv\\shr\\"},
      {"//srv/shr/dir", "//srv/shr/"},
      {"\\\\srv\\shr", "\\\\srv\\shr"},
      {"\\\\srv", "\\\\srv"},  // two separators and a server alone: a root up to the end
      {"\\\\?\\UNC\\srv\\shr\\dir", "\\\\?\\UNC\\srv\\shr\\"},
      {"\\\\?\\unc\\srv\\shr", "\\\\?\\unc\\srv\\shr"},
      {"\\\\?\\xyz\\dir", "\\"},  // the prefix without a drive or UNC behind it
      {"\\\\?x", "\\"},
      {"\\dir", "\\"},
      {"/dir", "/"},
      {"dir", ""},
      {".\\dir", ""},
      {"", ""},
      {"1:\\dir", ""},  // no letter
  };
  for (const Case& c : cases) {
    const AnsiStr path(c.path);
    EXPECT_EQ(Text(GetPathRoot(path)), c.root) << c.path;
    EXPECT_EQ(CheckPathRoot(path), c.root[0] != '\0') << c.path;
  }
  EXPECT_EQ(SkipPathRoot(nullptr), nullptr);
}

TEST(PathRoot, SplitPathDeviceGivesDriveOrShare) {
  struct Case {
    const char* path;
    const char* device;  // empty: no device, null result
    int behind;          // offset of the result when there is a device
  };
  const Case cases[] = {
      {"c:\\dir", "C:", 2},
      {"C:", "C:", 2},
      {"z:x", "Z:", 2},
      {"\\\\?\\d:\\dir", "D:", 6},
      {"\\\\srv\\shr\\dir", "\\\\srv\\shr", 9},
      {"\\\\srv\\shr", "\\\\srv\\shr", 9},
      {"//Srv/Shr/dir", "\\\\Srv\\Shr", 9},
      {"\\\\?\\UNC\\srv\\shr\\dir", "\\\\srv\\shr", 15},
      {"\\\\?\\uNc\\srv\\shr", "\\\\srv\\shr", 15},
      {"\\\\srv", "", 0},              // no separator behind the server
      {"\\\\srv\\", "", 0},            // empty share
      {"\\\\.\\pipe\\x", "", 0},       // a server of dots only
      {"\\\\..\\shr", "", 0},
      {"\\\\srv\\...", "", 0},         // a share of dots only
      {"\\\\srv\\sh*r\\x", "", 0},     // invalid character
      {"\\\\s:v\\shr", "", 0},
      {"\\\\?\\UNCsrv\\shr", "", 0},
      {"\\\\?\\x\\y", "", 0},
      {"\\dir", "", 0},
      {"dir", "", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    const AnsiStr path(c.path);
    AnsiStr device("stale");
    const char* behind = SplitPathDevice(path, device);
    EXPECT_EQ(Text(device), c.device) << c.path;
    if (c.device[0] == '\0') {
      EXPECT_EQ(behind, nullptr) << c.path;
    } else {
      EXPECT_EQ(behind, path.GetStr() + c.behind) << c.path;
    }
  }
}

TEST(PathRoot, ServerAndShareNamesHaveAtMost256Characters) {
  const std::string name256(256, 's');
  AnsiStr device;
  EXPECT_NE(SplitPathDevice(AnsiStr(("\\\\" + name256 + "\\" + name256).c_str()), device), nullptr);
  EXPECT_EQ(SplitPathDevice(AnsiStr(("\\\\" + name256 + "s\\shr").c_str()), device), nullptr);
  EXPECT_EQ(SplitPathDevice(AnsiStr(("\\\\srv\\" + name256 + "s").c_str()), device), nullptr);
}

// ---- Components ----

struct ComponentCase {
  const char* path;
  const char* root;
  const char* tail;
  const char* base;
  const char* extension;
  const char* parent;
};

void ExpectComponents(const ComponentCase& c) {
  const AnsiStr path(c.path);
  EXPECT_EQ(Text(GetPathRoot(path)), c.root) << c.path;
  EXPECT_EQ(Text(GetPathTail(path)), c.tail) << c.path;
  EXPECT_EQ(Text(GetPathBasename(path)), c.base) << c.path;
  EXPECT_EQ(Text(GetPathExtension(path)), c.extension) << c.path;
  EXPECT_EQ(Text(GetPathParent(path)), c.parent) << c.path;
}

// Rows as tools/ntpath_components.py prints them from Python's ntpath.
TEST(PathComponents, AgreeWithNtpathOnOrdinaryPaths) {
  const ComponentCase cases[] = {
      {"C:\\dir\\file.txt", "C:\\", "file.txt", "file", "txt", "C:\\dir"},
      {"C:/dir/sub/file.tar.gz", "C:/", "file.tar.gz", "file.tar", "gz", "C:/dir/sub"},
      {"c:\\file", "c:\\", "file", "file", "", "c:\\"},
      {"C:file.txt", "C:", "file.txt", "file", "txt", "C:"},
      {"C:dir\\file", "C:", "file", "file", "", "C:dir"},
      {"\\dir\\file.txt", "\\", "file.txt", "file", "txt", "\\dir"},
      {"/usr/bin/tool", "/", "tool", "tool", "", "/usr/bin"},
      {"dir\\file", "", "file", "file", "", "dir"},
      {"file.txt", "", "file.txt", "file", "txt", ""},
      {"dir/sub/", "", "", "", "", "dir/sub"},
      {"C:\\dir\\", "C:\\", "", "", "", "C:\\dir"},
      {"\\\\srv\\shr\\dir\\file.doc", "\\\\srv\\shr\\", "file.doc", "file", "doc", "\\\\srv\\shr\\dir"},
      {"\\\\srv\\shr\\file", "\\\\srv\\shr\\", "file", "file", "", "\\\\srv\\shr\\"},
      {"//srv/shr/a/b.c", "//srv/shr/", "b.c", "b", "c", "//srv/shr/a"},
      {".profile", "", ".profile", ".profile", "", ""},
      {"dir\\.git", "", ".git", ".git", "", "dir"},
      {"a.b.c", "", "a.b.c", "a.b", "c", ""},
      {"noext", "", "noext", "noext", "", ""},
      {"trailing.", "", "trailing.", "trailing", "", ""},
      {"C:\\a b\\c d.e f", "C:\\", "c d.e f", "c d", "e f", "C:\\a b"},
      {"mixed\\dir/name.txt", "", "name.txt", "name", "txt", "mixed\\dir"},
      {"C:\\dir.d\\file", "C:\\", "file", "file", "", "C:\\dir.d"},
      {"C:\\caf\xC3\xA9\\r\xC3\xA9sum\xC3\xA9.d\xC3\xB6""c", "C:\\", "r\xC3\xA9sum\xC3\xA9.d\xC3\xB6""c",
       "r\xC3\xA9sum\xC3\xA9", "d\xC3\xB6""c", "C:\\caf\xC3\xA9"},
  };
  for (const ComponentCase& c : cases) ExpectComponents(c);
}

// Where ntpath answers otherwise, the path rules of the system hold.
TEST(PathComponents, DotsAndBareRootsFollowTheSystemRules) {
  const ComponentCase cases[] = {
      // ntpath takes leading dots as part of the name: ("..x", "") and ("...", "").
      {"..x", "", "..x", ".", "x", ""},
      {"C:\\dir\\...", "C:\\", "...", "..", "", "C:\\dir"},
      {"C:\\dir\\..", "C:\\", "..", ".", "", "C:\\dir"},
      // ntpath gives a bare root as its own parent.
      {"C:\\", "C:\\", "", "", "", ""},
      {"\\\\srv\\shr\\", "\\\\srv\\shr\\", "", "", "", ""},
      {"\\\\srv\\shr", "\\\\srv\\shr", "", "", "", ""},
      {"\\", "\\", "", "", "", ""},
      {"C:", "C:", "", "", "", ""},
      // The parent is the text before the last separator, doubled separators and all.
      {"C:\\a\\\\b", "C:\\", "b", "b", "", "C:\\a\\"},
      {"C:\\a\\b\\", "C:\\", "", "", "", "C:\\a\\b"},
      {"a", "", "a", "a", "", ""},
      {"C:name", "C:", "name", "name", "", "C:"},
      {"\\\\?\\C:\\a\\b.txt", "\\\\?\\C:\\", "b.txt", "b", "txt", "\\\\?\\C:\\a"},
      {"\\\\?\\UNC\\srv\\shr\\a", "\\\\?\\UNC\\srv\\shr\\", "a", "a", "", "\\\\?\\UNC\\srv\\shr\\"},
      {"", "", "", "", "", ""},
  };
  for (const ComponentCase& c : cases) ExpectComponents(c);
}

TEST(PathComponents, ReducePathStopsAtTheRoot) {
  AnsiStr path("C:\\a\\b");
  EXPECT_TRUE(ReducePath(path));
  EXPECT_EQ(Text(path), "C:\\a");
  EXPECT_TRUE(ReducePath(path));
  EXPECT_EQ(Text(path), "C:\\");
  EXPECT_FALSE(ReducePath(path));
  EXPECT_EQ(Text(path), "C:\\");

  AnsiStr relative("name");
  EXPECT_FALSE(ReducePath(relative));
  EXPECT_EQ(Text(relative), "name");
}

TEST(PathComponents, GetSlashedPathAddsOneBackslash) {
  const struct {
    const char* path;
    const char* slashed;
  } cases[] = {
      {"C:\\a", "C:\\a\\"}, {"C:\\a\\", "C:\\a\\"}, {"C:/a/", "C:/a/"}, {"", ""}, {"caf\xC3\xA9", "caf\xC3\xA9\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(GetSlashedPath(AnsiStr(c.path))), c.slashed) << c.path;
}

// ---- Names ----

TEST(PathNames, ComponentAndShareChecks) {
  const std::string name256(256, 'n');
  std::string wide256;
  for (int i = 0; i < 256; ++i) wide256 += "\xC3\xA9";  // 256 characters in 512 bytes
  const struct {
    std::string name;
    bool component;
    bool share;
  } cases[] = {
      {"file.txt", true, true},
      {"...", true, false},
      {"..x", true, true},
      {".git", true, true},
      {"name.", true, true},
      {"a.txt ", true, true},
      {".", false, false},
      {"..", false, false},
      {"", false, false},
      {"a:b", false, false},
      {"a\\b", false, false},
      {"a/b", false, false},
      {"a?", false, false},
      {"a*", false, false},
      {"<a>", false, false},
      {"a|b", false, false},
      {"\"a\"", false, false},
      {"tab\there", false, false},
      {"\x1F", false, false},
      {"del\x7F", true, true},
      {name256, true, true},
      {name256 + "n", false, false},
      {wide256, true, true},
      {wide256 + "\xC3\xA9", false, false},
  };
  for (const auto& c : cases) {
    const AnsiStr name(c.name.c_str());
    EXPECT_EQ(CheckPathComponent(name, 256), c.component) << c.name;
    EXPECT_EQ(CheckName(name), c.component) << c.name;
    EXPECT_EQ(CheckShareName(name, 256), c.share) << c.name;
  }
  EXPECT_TRUE(CheckPathComponent(AnsiStr("abc"), 3));
  EXPECT_FALSE(CheckPathComponent(AnsiStr("abcd"), 3));
  EXPECT_FALSE(CheckShareName(AnsiStr("abcd"), 3));
}

TEST(PathNames, MapNameCharReplacesWhatANameMayNotHold) {
  for (int c = 1; c < 32; ++c) EXPECT_EQ(MapNameChar(static_cast<char>(c)), '$') << c;
  for (char c : std::string("?*<>|\":\\/")) EXPECT_EQ(MapNameChar(c), '-') << c;
  for (char c : std::string("aZ09 .-_$+,;=[]{}~'")) EXPECT_EQ(MapNameChar(c), c) << c;
  EXPECT_EQ(MapNameChar('\0'), '\0');
  EXPECT_EQ(MapNameChar(static_cast<char>(0xC3)), static_cast<char>(0xC3));
  EXPECT_EQ(MapNameChar(static_cast<char>(0xFF)), static_cast<char>(0xFF));
}

TEST(PathNames, MakeNameAndDeviceSafeName) {
  const struct {
    const char* text;
    const char* name;
    const char* deviceSafe;
  } cases[] = {
      {"  a/b:c\t", "a-b-c", "a-b-c"},
      {"line\x01two", "line$two", "line$two"},
      {"con", "con", "con_"},
      {"CON", "CON", "CON_"},
      {"Prn", "Prn", "Prn_"},
      {"aux", "aux", "aux_"},
      {"NUL", "NUL", "NUL_"},
      {"com1", "com1", "com1_"},
      {"LPT9", "LPT9", "LPT9_"},
      {"com0", "com0", "com0_"},
      {"con.txt", "con.txt", "con.txt"},
      {"com10", "com10", "com10"},
      {"comx", "comx", "comx"},
      {"console", "console", "console"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"", "", ""},
      // White space around a device name is cleaned away, so the name is still made safe.
      {" con ", "con", "con_"},
      // Every byte is mapped, also one that stray continuation bytes follow: no separator or
      // control character survives in a name.
      {"a\\\x80", "a-\x80", "a-\x80"},
      {"..\\\x80..\\\x80x", "..-\x80..-\x80x", "..-\x80..-\x80x"},
      {"/\x80\xBF", "-\x80\xBF", "-\x80\xBF"},
      {"x\x1B\x81:\x82", "x$\x81-\x82", "x$\x81-\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(MakeName(AnsiStr(c.text))), c.name) << c.text;
    EXPECT_EQ(Text(MakeDeviceSafeName(AnsiStr(c.text))), c.deviceSafe) << c.text;
  }
}

TEST(PathNames, MakeTailFromBaseAndExtension) {
  const struct {
    const char* base;
    const char* extension;
    unsigned maxLength;
    const char* tail;
  } cases[] = {
      {"report", "docx", 8, "rep.docx"},
      {"report", "docx", 4, "r.do"},
      {"report", "docx", 1, "r"},
      {"report", "docx", 0, ""},
      {"report", "docx", 11, "report.docx"},
      {"report", "docx", 255, "report.docx"},
      {"report", "docx", 6, "r.docx"},
      {"report", "docx", 5, "r.doc"},
      {"report", "", 3, "rep"},
      {"", "", 255, "file"},
      {"", "", 2, "fi"},
      {"", "txt", 255, ".txt"},
      {"", "txt", 3, ".tx"},
      {"con", "txt", 255, "con_.txt"},
      {"a/b:c", "", 255, "a-b-c"},
      {"name", " t:x ", 255, "name.t-x"},
      // A cut inside a character drops the rest of it.
      {"\xC3\xA9\xC3\xA9", "", 3, "\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9", "txt", 7, "\xC3\xA9.txt"},
      {"\xC3\xA9", "docx", 4, ".do"},
      {"x", "\xC3\xA9\xC3\xA9", 4, "x.\xC3\xA9"},
      {"a\\\x80", "t\x1B\x81/\x82", 255, "a-\x80.t$\x81-\x82"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(MakeTail(AnsiStr(c.base), AnsiStr(c.extension), c.maxLength)), c.tail)
        << c.base << " / " << c.extension << " / " << c.maxLength;
  }
}

TEST(PathNames, MakeTailOfANameSplitsItFirst) {
  EXPECT_EQ(Text(MakeTail(AnsiStr("report.docx"), 8)), "rep.docx");
  EXPECT_EQ(Text(MakeTail(AnsiStr("C:\\dir\\con.txt"), 255)), "con_.txt");
  EXPECT_EQ(Text(MakeTail(AnsiStr(".profile"), 255)), ".profile");
  EXPECT_EQ(Text(MakeTail(AnsiStr(""), 255)), "file");
}

// ---- System forms ----

class ExtendedLength : public testing::Test {
 protected:
  void SetUp() override { SetExtendedLengthPathOption(true); }
  void TearDown() override { SetExtendedLengthPathOption(false); }
};

TEST(ExtendedLengthOption, IsOffAtLoadAndSharedByReference) {
  EXPECT_FALSE(GetExtendedLengthPathOption());
  GetExtendedLengthPathOption() = true;
  EXPECT_EQ(MakeExtendedLengthPath(AnsiStr("C:\\x")), WideStr(u"\\\\?\\C:\\x"));
  SetExtendedLengthPathOption(false);
  EXPECT_FALSE(GetExtendedLengthPathOption());
  EXPECT_EQ(MakeExtendedLengthPath(AnsiStr("C:\\x")), WideStr(u"C:\\x"));
}

TEST_F(ExtendedLength, OnlyAbsoluteDrivePathsGetThePrefix) {
  const struct {
    const char* path;
    const char16_t* system;
  } cases[] = {
      {"C:\\x", u"\\\\?\\C:\\x"},
      {"d:\\", u"\\\\?\\d:\\"},
      {"C:/x/y", u"\\\\?\\C:/x/y"},  // slashes stay; normalised paths have none
      {"\\\\srv\\shr\\x", u"\\\\srv\\shr\\x"},
      {"C:x", u"C:x"},
      {"C:", u"C:"},
      {"\\x", u"\\x"},  // a rooted path without a drive is no volume path: unchanged
      {"/x", u"/x"},
      {"x\\y", u"x\\y"},
      {"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
      {"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeExtendedLengthPath(AnsiStr(c.path)), WideStr(c.system)) << c.path;
}

TEST_F(ExtendedLength, TextThatIsNotUTF8GivesNoPath) {
  const char* refused[] = {"C:\\a\xE2\x82", "C:\\\xC0\xAF", "C:\\\xED\xA0\x80", "C:\\\xF4\x90\x80\x80"};
  for (const char* path : refused) {
    SetLastError(0);
    const WideStr system = MakeExtendedLengthPath(AnsiStr(path));
    EXPECT_TRUE(system.IsEmpty()) << path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << path;
  }
  const char16_t expected[] = {u'\\', u'\\', u'?', u'\\', u'C', u':', u'\\', 0xD83D, 0xDE00, 0};
  EXPECT_EQ(MakeExtendedLengthPath(AnsiStr("C:\\\xF0\x9F\x98\x80")), WideStr(expected));
}

// ---- Against the platform's drives and current directories ----

class PathsOnDrives : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Top().empty()) << "main sets up the drives";
    work_ = OnC(Top() + "/work");
    ASSERT_TRUE(SetCurrent("D:\\sub\\deeper"));
    ASSERT_TRUE(SetCurrent(work_));
  }

  std::string work_;
};

TEST_F(PathsOnDrives, NormalizePathTable) {
  const std::string long256(256, 'x');
  std::string wide256;
  for (int i = 0; i < 256; ++i) wide256 += "\xC3\xA9";
  const struct {
    std::string path;
    std::string asDirectory;
    std::string asFile;
  } cases[] = {
      {"", "", ""},
      {"c:/a//b/./c/../d", "C:\\a\\b\\d", "C:\\a\\b\\d"},
      {"C:\\a\\b\\", "C:\\a\\b", ""},
      {"C:\\a\\b\\.", "C:\\a\\b", ""},
      {"C:\\a\\b\\..", "C:\\a", ""},
      {"C:\\a\\b\\..\\", "C:\\a", ""},
      {"C:\\", "C:\\", "C:\\"},
      {"C:\\..", "", ""},
      {"C:\\a\\..\\..", "", ""},
      {"C:\\a\\..\\..\\b", "", ""},
      {"\\\\srv\\shr\\..", "", ""},
      {"\\\\?\\C:\\a", "C:\\a", "C:\\a"},
      {"\\\\?\\UNC\\srv\\shr\\x", "\\\\srv\\shr\\x", "\\\\srv\\shr\\x"},
      {"//srv/shr/a", "\\\\srv\\shr\\a", "\\\\srv\\shr\\a"},
      {"\\\\srv\\shr", "\\\\srv\\shr\\", "\\\\srv\\shr\\"},
      {"\\\\srv\\shr\\", "\\\\srv\\shr\\", "\\\\srv\\shr\\"},
      {"\\\\srv\\shr\\a\\..\\b", "\\\\srv\\shr\\b", "\\\\srv\\shr\\b"},
      {"\\\\.\\pipe\\x", "C:\\pipe\\x", "C:\\pipe\\x"},  // no share: a rooted path on the current drive
      {"\\\\srv", "C:\\srv", "C:\\srv"},
      {"\\\\srv\\sh*r", "", ""},
      {"\\a\\\\b", "C:\\a\\b", "C:\\a\\b"},
      {"C:\\" + long256, "C:\\" + long256, "C:\\" + long256},
      {"C:\\" + long256 + "x", "", ""},
      {"C:\\" + wide256, "C:\\" + wide256, "C:\\" + wide256},
      {"C:\\a\\b*c", "", ""},
      {"C:\\a\\b?", "", ""},
      {"C:\\a\\b\x01", "", ""},
      {"C:\\dir\\a:b", "", ""},
      {"C:\\dir\\<x>", "", ""},
      {"C:\\...", "C:\\...", "C:\\..."},
      {"C:\\..x\\name.", "C:\\..x\\name.", "C:\\..x\\name."},
      {"C:\\a.txt ", "C:\\a.txt ", "C:\\a.txt "},
      {"C:\\Mixed\\CASE", "C:\\Mixed\\CASE", "C:\\Mixed\\CASE"},
      {"d:\\x", "D:\\x", "D:\\x"},
      // Relative paths against the current directory and the current directory of another drive.
      {"rel\\file.txt", work_ + "\\rel\\file.txt", work_ + "\\rel\\file.txt"},
      {".\\rel", work_ + "\\rel", work_ + "\\rel"},
      {"..\\up", GetPathParent(AnsiStr(work_.c_str())).GetStr() + std::string("\\up"),
       GetPathParent(AnsiStr(work_.c_str())).GetStr() + std::string("\\up")},
      {".", work_, ""},
      {"rel\\", work_ + "\\rel", ""},
      {"C:", work_, work_},
      {"C:x", work_ + "\\x", work_ + "\\x"},
      {"D:", "D:\\sub\\deeper", "D:\\sub\\deeper"},
      {"D:x\\y", "D:\\sub\\deeper\\x\\y", "D:\\sub\\deeper\\x\\y"},
      {"d:..\\z", "D:\\sub\\z", "D:\\sub\\z"},
      {"\\top", "C:\\top", "C:\\top"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Normalized(c.path, false), c.asDirectory) << c.path;
    EXPECT_EQ(Normalized(c.path, true), c.asFile) << c.path;
  }
}

TEST_F(PathsOnDrives, RelativePathsFollowTheCurrentDrive) {
  ASSERT_TRUE(SetCurrent("D:\\sub"));
  EXPECT_EQ(Text(GetCurrentDrive()), "D:");
  EXPECT_EQ(Normalized("c:/a//b/./c/../d", true), "C:\\a\\b\\d");
  EXPECT_EQ(Normalized("\\x", false), "D:\\x");
  EXPECT_EQ(Normalized("y", false), "D:\\sub\\y");
  // Drive C: keeps the directory it had when the current drive changed.
  EXPECT_EQ(Normalized("C:y", false), work_ + "\\y");
  EXPECT_EQ(Text(GetDeviceDirectory(AnsiStr("C:"))), work_);
  EXPECT_EQ(Text(GetDeviceDirectory(AnsiStr("d:"))), "D:\\sub");
}

TEST_F(PathsOnDrives, AUncCurrentDirectoryHasNoDrive) {
  ASSERT_TRUE(SetCurrent("\\\\srv\\shr\\in"));
  EXPECT_EQ(Text(GetCurrentDrive()), "");
  EXPECT_EQ(Normalized("\\x", false), "\\x");
  EXPECT_EQ(Normalized("\\x\\..", false), "\\");
  EXPECT_EQ(Normalized("\\..", false), "");
  EXPECT_EQ(Normalized("y", true), "\\\\srv\\shr\\in\\y");
  EXPECT_EQ(Normalized("..\\..", false), "");
  EXPECT_EQ(Normalized("..", false), "\\\\srv\\shr\\");
}

TEST_F(PathsOnDrives, DeviceDirectories) {
  EXPECT_EQ(Text(GetCurrentDrive()), "C:");
  EXPECT_EQ(Text(GetDeviceDirectory(AnsiStr("C:"))), work_);
  EXPECT_EQ(Text(GetDeviceDirectory(AnsiStr("D:"))), "D:\\sub\\deeper");
  EXPECT_EQ(Text(GetDeviceDirectory(AnsiStr("\\\\srv\\shr"))), "\\\\srv\\shr\\");
  EXPECT_EQ(Text(GetDeviceDirectory(AnsiStr(""))), "");
}

TEST_F(PathsOnDrives, CanonicalNameOfAnExistingAndAMissingFile) {
  const std::string host = Top() + "/work/Canonical.Name.txt";
  std::ofstream(host) << "x";
  const std::string windows = OnC(host);
  EXPECT_EQ(Text(GetCanonicalName(WideStr(AnsiStr(windows.c_str())).GetStr())), windows);

  const std::string missing = OnC(Top() + "/work/missing.txt");
  EXPECT_EQ(Text(GetCanonicalName(WideStr(AnsiStr(missing.c_str())).GetStr())), missing);
  EXPECT_EQ(Text(GetCanonicalName(nullptr)), "");
}

TEST_F(PathsOnDrives, CanonicalNameLongerThanTheFirstBuffer) {
  // Past the first 1024 units the name is asked for again with the size the system needs.
  std::string host = Top() + "/work";
  for (int i = 0; i < 6; ++i) host += "/" + std::string(200, static_cast<char>('a' + i));
  std::filesystem::create_directories(host);
  const std::string windows = OnC(host);
  ASSERT_GT(windows.size(), 1024u);
  EXPECT_EQ(Text(GetCanonicalName(WideStr(AnsiStr(windows.c_str())).GetStr())), windows);
}

TEST_F(PathsOnDrives, ShortNameInfo) {
  const std::string host = Top() + "/work/A Long Name.text";
  std::ofstream(host) << "x";
  const std::string windows = OnC(host);

  unsigned length = 99;
  EXPECT_TRUE(GetShortNameInfo(AnsiStr(windows.c_str()), length, nullptr));
  EXPECT_EQ(length, WideStr(AnsiStr(windows.c_str())).GetLen());

  AnsiStr shortName("stale");
  length = 99;
  ASSERT_TRUE(GetShortNameInfo(AnsiStr(windows.c_str()), length, &shortName));
  // The host has no 8.3 names: the short form is the long one.
  EXPECT_EQ(Text(shortName), windows);
  EXPECT_EQ(length, shortName.GetLen());

  length = 99;
  shortName = "stale";
  EXPECT_FALSE(GetShortNameInfo(AnsiStr(OnC(Top() + "/work/none").c_str()), length, &shortName));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(Text(shortName), "");
}

}  // namespace

// Starts the tests again in a private top directory: drive D: and the share \\srv\shr live in it,
// and so do the platform's runtime and home directories.
int main(int argc, char** argv) {
  if (getenv(kTopVariable) == nullptr) {
    char pattern[] = "/tmp/qiv_path_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const std::string top = pattern;
    std::error_code failed;
    for (const char* sub : {"/d/sub/deeper", "/share/in", "/work", "/home", "/runtime"})
      std::filesystem::create_directories(top + sub, failed);
    if (failed) return 2;
    setenv(kTopVariable, top.c_str(), 1);
    setenv("QIVPLAT_DRIVES", ("C=/,D=" + top + "/d").c_str(), 1);
    setenv("QIVPLAT_SHARES", ("\\\\srv\\shr=" + top + "/share").c_str(), 1);
    setenv("QIVPLAT_HOME", (top + "/home").c_str(), 1);
    setenv("QIVPLAT_RUNTIME", (top + "/runtime").c_str(), 1);
    const pid_t child = fork();
    if (child == 0) {
      execv("/proc/self/exe", argv);
      _exit(127);
    }
    int status = 0;
    const bool waited = child > 0 && waitpid(child, &status, 0) == child;
    std::filesystem::remove_all(top, failed);
    if (!waited) return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
