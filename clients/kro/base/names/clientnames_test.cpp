#include "clients/kro/base/names/clientnames.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "clients/kro/base/names/concat_internal.h"

namespace {

using namespace KroBase;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

TEST(ClientNames, WindowClassesAreTheHeadAndTheScope) {
  struct Case {
    AnsiStr (*make)();
    const char* name;
  } cases[] = {
      {GetCXClassName, "ZORELCXKT23"},       {GetUIClassName, "ZORELUIKT23"},
      {GetOXClassName, "ZORELOXKT23"},       {GetHotSwitchClassName, "ZORELHSKT23"},
      {GetSXClassName, "ZORELSXKT23"},       {GetBXClassName, "ZORELBXKT23"},
      {GetINClassName, "ZORELINKT23"},       {GetMapiConvClassName, "ZORELCVKT23"},
      {GetMapiMoveClassName, "ZORELMVKT23"}, {GetMapiSyncClassName, "ZORELSYKT23"},
      {GetSapClassName, "QuendrixSapKT23"},  {GetOXPaneName, "QuendrixPaneKT23"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(c.make()), c.name);
  const WideStr bulletin = GetBulletinClassW();
  EXPECT_EQ(std::u16string(bulletin.GetStr(), bulletin.GetLen()), u"BulltinHostKT23");
}

TEST(ClientNames, ProcessNamesAndHeads) {
  EXPECT_EQ(S(GetCXProcessName()), "QuendrixZorelCX23");
  EXPECT_EQ(S(GetUIProcessName()), "QuendrixZorelUI23");
  EXPECT_EQ(S(GetINProcessName()), "QuendrixZorelIN23");
  EXPECT_EQ(S(GetCXProcessHeadKT()), "QuendrixZorelCX");
  EXPECT_EQ(S(GetCXProcessHeadKW()), "QuendrixCloudCX");
  // The head matches the process name of this version over its own length.
  EXPECT_EQ(AnsiStr::NCompare(GetCXProcessName(), GetCXProcessHeadKT(), GetCXProcessHeadKT().GetLen(), true), 0);
  EXPECT_TRUE(Is64BitOS());
}

TEST(ClientNames, PredicatesCompareBaseNamesWithoutCase) {
  struct Case {
    const char* text;
    bool cx, ui, process;
  } cases[] = {
      {"C:\\Program Files\\Any\\QUENDRIXZORELCX23.EXE", true, false, false},
      {"C:\\Program Files\\Any\\QuendrixZorelCX22.exe", false, false, false},
      {"QuendrixZorelCX23.exe", true, false, false},  // a bare name takes no extension
      {"D:\\x\\quendrixzorelui23.exe", false, true, false},
      {"QuendrixZorelCX23", true, false, true},
      {"quendrixzorelui23", false, true, true},
      {"QUENDRIXZORELIN23", false, false, true},
      {"QuendrixZorelCX23x", false, false, false},
      {"C:\\QuendrixZorelCX23.exe\\other.exe", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsZorelCXProcess(c.text), c.cx) << c.text;
    EXPECT_EQ(IsZorelUIProcess(c.text), c.ui) << c.text;
    EXPECT_EQ(IsZorelProcess(c.text), c.process) << c.text;
  }
}

TEST(ClientNames, TheRunningProgramIsOneOfTheSuiteByItsName) {
  if (const char* marker = std::getenv("KRO_EXPECT_ZOREL_PROCESS")) {
    // The copy below runs this test under the desktop client's name, and leaves a marker that it did.
    EXPECT_TRUE(IsZorelProcess());
    EXPECT_TRUE(IsZorelPluginProcess());
    std::ofstream(marker) << "ran";
    return;
  }
  EXPECT_FALSE(IsZorelProcess());
  EXPECT_FALSE(IsZorelPluginProcess());

  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kro-names-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path copy = dir / "QuendrixZorelCX23";
  std::filesystem::copy_file(self, copy, std::filesystem::copy_options::overwrite_existing);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("KRO_EXPECT_ZOREL_PROCESS", (dir / "marker").c_str(), 1);
    execl(copy.c_str(), copy.c_str(), "--gtest_filter=ClientNames.TheRunningProgramIsOneOfTheSuiteByItsName",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const bool ran = std::filesystem::exists(dir / "marker");
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(ran);
}

TEST(ScopedConcat, NullPartsAreEmptyAndAnOverlongSumOverflows) {
  EXPECT_EQ(S(Internal::Concat({Internal::Part("ZORELCX"), Internal::Part(nullptr)})), "ZORELCX");
  EXPECT_EQ(S(Internal::Concat({Internal::Part(nullptr)})), "");
  // Lengths that add up to 2^32: refused before anything is read or allocated.
  static const char byte = 'x';
  const QivGuiBase::AnsiSubStr half(&byte, 0x80000000u);
  SetLastError(0);
  EXPECT_EQ(Internal::Concat({half, half}).GetLen(), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(DISP_E_OVERFLOW));
  // Short parts join and leave the last error alone.
  const QivGuiBase::AnsiSubStr small(&byte, 1);
  SetLastError(0);
  EXPECT_EQ(S(Internal::Concat({small, small})), "xx");
  EXPECT_EQ(GetLastError(), 0u);
}

}  // namespace
