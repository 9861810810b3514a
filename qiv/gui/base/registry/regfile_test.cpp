// Registry file import and environment update files, against the real registry store and real
// files: each test writes a file, applies it and reads the keys back with the registry calls.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <type_traits>

#include "plat/error.h"
#include "plat/registry.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/registry/regfile.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/gui/base/QivGuiBase.h"

using namespace QivGuiBase;

// The module contexts call it through the umbrella header with exactly this form.
static_assert(std::is_same_v<decltype(&QivGuiBase::UpdateEnv), void (*)(const File&, const File&, bool)>);

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

const std::string kCompany = "Software\\Quendrix\\";

std::u16string Wide(const std::string& text) {
  const WideStr wide(text.c_str());
  return std::u16string(wide.GetStr());
}

bool KeyExists(const std::string& subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(subkey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A value of HKEY_CURRENT_USER\subkey: false when it is missing.
bool GetValue(const std::string& subkey, const std::string& name, DWORD& type, std::string& data) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(subkey).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  LONG result = RegQueryValueExW(key, Wide(name).c_str(), nullptr, &type, nullptr, &size);
  data.assign(size, '\0');
  if (result == ERROR_SUCCESS && size != 0)
    result = RegQueryValueExW(key, Wide(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// The data of a REG_SZ text with its NUL, as the registry stores it.
std::string SzData(const std::string& text) {
  const std::u16string wide = Wide(text);
  return std::string(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * 2);
}

std::string Dword(DWORD value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

void SetText(const std::string& subkey, const std::string& name, const std::string& text) {
  ASSERT_TRUE(RegWriteStr("HKEY_CURRENT_USER", subkey.c_str(), name.c_str(), AnsiStr(text.c_str())));
}

void RemoveTree(const std::string& subkey) { RegDeleteTreeW(HKEY_CURRENT_USER, Wide(subkey).c_str()); }

class RegFileTest : public QivTest::TempFiles {
 protected:
  void TearDown() override {
    RemoveTree("Software\\Quendrix");
    QivTest::TempFiles::TearDown();
  }
  // Writes the text as the file and imports it.
  bool Import(const std::string& text, bool overwrite = true, const char* name = "in.reg") {
    Put(Path(name), text);
    return RegImportFile(File(Path(name).c_str()), nullptr, nullptr, false, overwrite);
  }
  void ExpectValue(const std::string& subkey, const std::string& name, DWORD type, const std::string& data) {
    DWORD gotType = 0;
    std::string got;
    ASSERT_TRUE(GetValue(subkey, name, gotType, got)) << subkey << " " << name;
    EXPECT_EQ(gotType, type) << name;
    EXPECT_EQ(got, data) << name;
  }
  void ExpectNoValue(const std::string& subkey, const std::string& name) {
    DWORD type = 0;
    std::string got;
    EXPECT_FALSE(GetValue(subkey, name, type, got)) << name;
  }
};

TEST_F(RegFileTest, HeaderAndSectionMakeTheKeyWithItsValue) {
  EXPECT_TRUE(Import("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_COMPANY\\Test]\r\n\"A\"=\"x\"\r\n"));
  ExpectValue(kCompany + "Test", "A", REG_SZ, SzData("x"));
}

TEST_F(RegFileTest, MissingFileFailsAndAnEmptyOneSucceeds) {
  EXPECT_FALSE(RegImportFile(File(Path("none.reg").c_str()), nullptr, nullptr, false, true));
  EXPECT_TRUE(Import(""));
}

TEST_F(RegFileTest, KeyLinesSetAndRemoveOptionKeys) {
  EXPECT_TRUE(Import("HKEY_ENVIRONMENT\\LOGTYPE=stdout\n"));
  ExpectValue(kCompany + "Environment\\LOGTYPE", "", REG_SZ, SzData("stdout"));
  EXPECT_TRUE(Import("HKEY_ENVIRONMENT\\LOGTYPE=-\n"));
  EXPECT_FALSE(KeyExists(kCompany + "Environment\\LOGTYPE"));
  EXPECT_TRUE(KeyExists(kCompany + "Environment"));
  // The line kind needs HKEY_ in upper case.
  EXPECT_TRUE(Import("hkey_environment\\LOGTYPE=stdout\n"));
  EXPECT_FALSE(KeyExists(kCompany + "Environment\\LOGTYPE"));
}

TEST_F(RegFileTest, AnOptionKeyThatCannotBeHadGoesToTheProcessEnvironment) {
  unsetenv("REGFILE_DENIED_OPTION");
  setenv("QIVPLAT_REG_DENY", "HKEY_CURRENT_USER\\Software\\Quendrix\\Environment\\REGFILE_DENIED_OPTION", 1);
  EXPECT_TRUE(Import("HKEY_ENVIRONMENT\\REGFILE_DENIED_OPTION=\"on\"\nHKEY_COMPANY\\Other=x\n"));
  unsetenv("QIVPLAT_REG_DENY");
  const char* value = getenv("REGFILE_DENIED_OPTION");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "on");
  ExpectValue(kCompany + "Other", "", REG_SZ, SzData("x"));
}

TEST_F(RegFileTest, SectionWithMinusEmptiesTheKeyFirst) {
  SetText(kCompany + "Test", "Old", "1");
  SetText(kCompany + "Test\\Sub", "Deep", "2");
  EXPECT_TRUE(Import("[HKEY_COMPANY\\Test]-\n\"New\"=\"3\"\n"));
  ExpectValue(kCompany + "Test", "New", REG_SZ, SzData("3"));
  ExpectNoValue(kCompany + "Test", "Old");
  EXPECT_FALSE(KeyExists(kCompany + "Test\\Sub"));
}

TEST_F(RegFileTest, ASectionLineEndsTheSectionBeforeIt) {
  EXPECT_TRUE(Import("[HKEY_COMPANY\\First]\n\"A\"=\"1\"\n[HKEY_COMPANY\\Second]\n\"B\"=\"2\"\n"));
  ExpectValue(kCompany + "First", "A", REG_SZ, SzData("1"));
  ExpectNoValue(kCompany + "First", "B");
  ExpectValue(kCompany + "Second", "B", REG_SZ, SzData("2"));
}

TEST_F(RegFileTest, WithoutOverwriteExistingValuesStay) {
  SetText(kCompany + "Keep", "Set", "old");
  SetText(kCompany + "Keep", "Gone", "still");
  SetText(kCompany + "Keep\\Key", "", "unnamed");
  EXPECT_TRUE(Import("[HKEY_COMPANY\\Keep]\n\"Set\"=\"new\"\n\"Gone\"=-\n\"Added\"=dword:1\n\n"
                     "HKEY_COMPANY\\Keep\\Key=other\n",
                     false));
  ExpectValue(kCompany + "Keep", "Set", REG_SZ, SzData("old"));
  ExpectValue(kCompany + "Keep", "Gone", REG_SZ, SzData("still"));
  ExpectValue(kCompany + "Keep", "Added", REG_DWORD, Dword(1));
  ExpectValue(kCompany + "Keep\\Key", "", REG_SZ, SzData("unnamed"));
  // With overwrite the same file replaces and deletes.
  EXPECT_TRUE(Import("[HKEY_COMPANY\\Keep]\n\"Set\"=\"new\"\n\"Gone\"=-\n", true));
  ExpectValue(kCompany + "Keep", "Set", REG_SZ, SzData("new"));
  ExpectNoValue(kCompany + "Keep", "Gone");
}

TEST_F(RegFileTest, ValueTexts) {
  const std::string zero;
  struct Case {
    const char* line;  // the value text of value V
    bool written;
    DWORD type;
    std::string data;
  } cases[] = {
      {"dword:ff", true, REG_DWORD, Dword(255)},
      {"DWORD : 0000001A", true, REG_DWORD, Dword(26)},
      {"dword:", true, REG_DWORD, Dword(0)},
      {"dword 12", false, 0, ""},
      {"dword:123456789", true, REG_DWORD, Dword(0x23456789)},
      {"hex(7):41,00,00,00", true, REG_MULTI_SZ, std::string("A\0\0\0", 4)},
      {"hex:01,02,\\\n  03", true, REG_BINARY, "\x01\x02\x03"},
      {"hex(2)01", false, 0, ""},
      {"hex:", true, REG_BINARY, ""},
      {"hex:01,,02", true, REG_BINARY, "\x01"},
      {"hex:1ff, x ,", true, REG_BINARY, std::string("\xff\0", 2)},
      {"HEX ( b ):01", true, 11, "\x01"},
      {"hex(b) :01", false, 0, ""},
      {"hex(b:01", false, 0, ""},
      {"\"C:\\\\Prog\\\\bin\"", true, REG_SZ, SzData("C:\\Prog\\bin")},
      {"\"C:\\Prog\\bin\"", true, REG_SZ, SzData("C:Progbin")},
      {"plain text ", true, REG_SZ, SzData("plain text")},
      {"'single'", true, REG_SZ, SzData("single")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    RemoveTree(kCompany + "Values");
    EXPECT_TRUE(Import(std::string("[HKEY_COMPANY\\Values]\n\"V\"=") + c.line + "\n"));
    if (c.written)
      ExpectValue(kCompany + "Values", "V", c.type, c.data);
    else
      ExpectNoValue(kCompany + "Values", "V");
  }
}

TEST_F(RegFileTest, ValueNames) {
  EXPECT_TRUE(Import("[HKEY_COMPANY\\Names]\n@=\"unnamed\"\n\"@\"=\"at\"\n\"a=b\"=\"eq\"\n"
                     "\"q\\\"b\\\\s\"=\"esc\"\nbare=\"b\"\nno equals sign\n\"after\"=\"z\"\n"));
  ExpectValue(kCompany + "Names", "", REG_SZ, SzData("unnamed"));
  ExpectValue(kCompany + "Names", "@", REG_SZ, SzData("at"));
  // Split behind the quoted name, so the name keeps its "=".
  ExpectValue(kCompany + "Names", "a=b", REG_SZ, SzData("eq"));
  ExpectValue(kCompany + "Names", "q\"b\\s", REG_SZ, SzData("esc"));
  ExpectValue(kCompany + "Names", "bare", REG_SZ, SzData("b"));
  ExpectValue(kCompany + "Names", "after", REG_SZ, SzData("z"));
}

TEST_F(RegFileTest, ByteListsStopAtTheCap) {
  std::string line = "[HKEY_COMPANY\\Big]\n\"B\"=hex:";
  for (int i = 0; i < 40000; ++i) line += i == 0 ? "7f" : ",7f";
  EXPECT_TRUE(Import(line + "\n"));
  ExpectValue(kCompany + "Big", "B", REG_BINARY, std::string(kRegFileMaxBinary, '\x7f'));
}

TEST_F(RegFileTest, AContinuationOntoAnEmptyLineEndsTheSection) {
  EXPECT_TRUE(Import("[HKEY_COMPANY\\Cont]\n\"B\"=hex:01,\\\n\n\"Out\"=\"x\"\n"));
  ExpectValue(kCompany + "Cont", "B", REG_BINARY, "\x01");
  ExpectNoValue(kCompany + "Cont", "Out");
}

TEST_F(RegFileTest, ByteOrderMarkHidesTheFirstLineAndUtf16ChangesNothing) {
  EXPECT_TRUE(Import("\xEF\xBB\xBF[HKEY_COMPANY\\Bom]\r\n\"A\"=\"x\"\r\n\r\n[HKEY_COMPANY\\Bom2]\r\n\"A\"=\"y\"\r\n"));
  EXPECT_FALSE(KeyExists(kCompany + "Bom"));
  ExpectValue(kCompany + "Bom2", "A", REG_SZ, SzData("y"));

  const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_COMPANY\\Wide]\r\n\"A\"=\"x\"\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : text) utf16 += std::string(1, c) + '\0';
  EXPECT_TRUE(Import(utf16));
  EXPECT_FALSE(KeyExists(kCompany + "Wide"));
}

TEST(RegUpdateStamp, PacksTimesOf1990To2050AndFoldsOthers) {
  // Nanoseconds since 1601 of a Unix time.
  auto at = [](long long unixSeconds) {
    return static_cast<unsigned long long>(unixSeconds + 11644473600ll) * 1000000000ull;
  };
  EXPECT_EQ(RegUpdateStamp(at(1684312215)), 0x8562878Fu);  // 2023-05-17 08:30:15
  EXPECT_EQ(RegUpdateStamp(at(631152000)), (0u << 26) | (1u << 22) | (1u << 17));           // 1990-01-01
  EXPECT_EQ(RegUpdateStamp(at(2556143999)), (60u << 26) | (12u << 22) | (31u << 17) | (23u << 12) | (59u << 6) | 59u);
  // 2051 and 1989: no packed form, yet distinct stamps for distinct times, never 0.
  const unsigned a = RegUpdateStamp(at(2556144000 + 86400 * 100));
  const unsigned b = RegUpdateStamp(at(2556144000 + 86400 * 100 + 1));
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_NE(RegUpdateStamp(at(631151999)), 0u);
  EXPECT_EQ(RegUpdateStamp(0), 1u);
}

// ---- Environment update files ----

class UpdateEnvTest : public RegFileTest {
 protected:
  void SetUp() override {
    RegFileTest::SetUp();
    update_ = Path("mod.upd");
    Put(update_, "[HKEY_COMPANY\\Applied]\n\"Count\"=\"x\"\n");
  }
  void Touch(const std::string& when) { Shell("touch -d '" + when + "' '" + update_ + "'"); }
  void Run(bool force) { UpdateEnv(File("C:\\Prog\\app.exe"), File(update_.c_str()), force); }
  // Whether the last run applied the file: it writes the value, the test removes it again.
  bool Applied() {
    DWORD type = 0;
    std::string data;
    const bool applied = GetValue(kCompany + "Applied", "Count", type, data);
    RemoveTree(kCompany + "Applied");
    return applied;
  }
  unsigned Stamp() { return RegReadUInt("HKEY_COMPANY", "Update", "MOD", 0, true); }

  std::string update_;
};

TEST_F(UpdateEnvTest, AppliesOncePerChangeOfTheFile) {
  Touch("2023-05-17 08:30:15 UTC");
  Run(false);
  EXPECT_TRUE(Applied());
  EXPECT_EQ(Stamp(), 0x8562878Fu);
  Run(false);
  EXPECT_FALSE(Applied());
  Touch("2023-05-17 08:30:16 UTC");
  Run(false);
  EXPECT_TRUE(Applied());
  EXPECT_EQ(Stamp(), 0x85628790u);
}

TEST_F(UpdateEnvTest, ForcedItAppliesAndKeepsTheStamp) {
  Touch("2023-05-17 08:30:15 UTC");
  Run(false);
  EXPECT_TRUE(Applied());
  Run(true);
  EXPECT_TRUE(Applied());
  EXPECT_EQ(Stamp(), 0x8562878Fu);
  Touch("2024-01-01 00:00:00 UTC");
  Run(true);
  EXPECT_TRUE(Applied());
  EXPECT_EQ(Stamp(), 0x8562878Fu);
}

TEST_F(UpdateEnvTest, AFileDatedBeyond2050AppliesOncePerChange) {
  Touch("2051-03-01 12:00:00 UTC");
  Run(false);
  EXPECT_TRUE(Applied());
  EXPECT_NE(Stamp(), 0u);
  Run(false);
  EXPECT_FALSE(Applied());
  Touch("2051-03-01 12:00:01 UTC");
  Run(false);
  EXPECT_TRUE(Applied());
}

TEST_F(UpdateEnvTest, PlaceholdersAreReplacedAfterUnquoting) {
  Put(update_,
      "[HKEY_COMPANY\\Applied]\n\"Count\"=\"x\"\n\"Bare\"=<~PROGRAMDIRECTORY~>\\bin\n"
      "\"Quoted\"=\"<~PROGRAMDIRECTORY~>\\bin\"\n\"Name\"=<~PROGRAMNAME~>\n\"File\"=<~PROGRAMFILE~>\n\n"
      "HKEY_ENVIRONMENT\\PLACEHOLDER=<~PROGRAMNAME~>.log\n");
  Run(true);
  ExpectValue(kCompany + "Applied", "Bare", REG_SZ, SzData("C:\\Prog\\bin"));
  ExpectValue(kCompany + "Applied", "Quoted", REG_SZ, SzData("C:\\Progbin"));
  ExpectValue(kCompany + "Applied", "Name", REG_SZ, SzData("MOD"));
  ExpectValue(kCompany + "Applied", "File", REG_SZ, SzData("C:\\Prog\\app.exe"));
  ExpectValue(kCompany + "Environment\\PLACEHOLDER", "", REG_SZ, SzData("MOD.log"));
}

TEST_F(UpdateEnvTest, EmptyPathsDoNothing) {
  UpdateEnv(File(), File(update_.c_str()), true);
  UpdateEnv(File("C:\\Prog\\app.exe"), File(), true);
  EXPECT_FALSE(Applied());
}

TEST_F(UpdateEnvTest, AFileOthersMayWriteIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give entries to another account";
  struct Case {
    const char* what;
    mode_t fileMode, dirMode;
    uid_t fileOwner, dirOwner;
  } cases[] = {
      {"group-writable file", 0664, 0700, 0, 0},
      {"world-writable file", 0646, 0700, 0, 0},
      {"file of another account", 0644, 0700, 65534, 0},
      {"group-writable folder", 0644, 0775, 0, 0},
      {"folder of another account", 0644, 0755, 0, 65534},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(chmod(update_.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(dir_.c_str(), c.dirMode), 0);
    ASSERT_EQ(chown(update_.c_str(), c.fileOwner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chown(dir_.c_str(), c.dirOwner, static_cast<gid_t>(-1)), 0);
    Run(true);
    EXPECT_FALSE(Applied());
    Run(false);
    EXPECT_FALSE(Applied());
    EXPECT_EQ(Stamp(), 0u);
  }
  // Put back as it was, it applies.
  ASSERT_EQ(chmod(update_.c_str(), 0644), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  ASSERT_EQ(chown(update_.c_str(), 0, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chown(dir_.c_str(), 0, static_cast<gid_t>(-1)), 0);
  Run(false);
  EXPECT_TRUE(Applied());
}

// The child's part of the next test: it becomes uid 65534 and applies the file root owns.
TEST(UpdateEnvChild, AppliesARootFileAsAnotherUser) {
  if (!respawn::InChild() || getenv("REGFILE_UPDATE_FILE") == nullptr) GTEST_SKIP() << "runs as a child only";
  ASSERT_EQ(setgroups(0, nullptr), 0);
  ASSERT_EQ(setgid(65534), 0);
  ASSERT_EQ(setuid(65534), 0);
  UpdateEnv(File("C:\\Prog\\app.exe"), File(getenv("REGFILE_UPDATE_FILE")), false);
  DWORD type = 0;
  std::string data;
  ASSERT_TRUE(GetValue(kCompany + "Applied", "Count", type, data));
  EXPECT_EQ(data, SzData("x"));
  EXPECT_NE(RegReadUInt("HKEY_COMPANY", "Update", "MOD", 0, true), 0u);
  std::cout << "CHILD APPLIED THE FILE" << std::endl;
}

TEST_F(UpdateEnvTest, ARootFileInARootFolderAppliesForAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a child as another account";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(update_.c_str(), 0644), 0);
  // The child's own home for its hives, which must belong to it.
  const std::string home = Path("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  const respawn::Result result =
      respawn::Run("UpdateEnvChild.AppliesARootFileAsAnotherUser", {},
                   {"QIVPLAT_HOME=" + home + "/h", "QIVPLAT_RUNTIME=" + home + "/r", "REGFILE_UPDATE_FILE=" + update_});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_NE(result.output.find("CHILD APPLIED THE FILE"), std::string::npos) << result.output;
}

}  // namespace
