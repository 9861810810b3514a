// The installed office suite's extension list: the real package tool of LibreOffice found through a
// seeded install path and run through the layer, captured lists of two nesting levels, the status
// table, and a per-user edition that runs nothing.
#include "clients/online/wincx/opening/staroffice.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "clients/online/wincx/testing/scratchfolder.h"
#include "clients/scope/kt/scope.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

namespace fs = std::filesystem;
using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// Checks how the suite's programs are found, how the package tool's output is parsed and how the
// extension's status follows from it. The fixture's tests prepare a scratch folder, environment
// variables and registry values, and some run the real LibreOffice tool through them. The
// remaining tests feed fixed texts straight to the parser and need no installed suite. Registry
// values decide which program is found, so the fixture removes the install path key before and
// after each of its tests. One test starts this program again in a child process to run under
// another edition. This initializer calls PrivatePlaces() during static initialization.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// The same key that FindStarOfficeProgram() reads its "InstallPath" value from; the two texts must
// agree.
constexpr const char* kUnoKey = "HKEY_CURRENT_USER\\Software\\OpenOffice.org\\UNO";
// The tests that run the real tool need LibreOffice installed at this host path.
constexpr const char* kLibreOfficeUnopkg = "/usr/lib/libreoffice/program/unopkg";

std::string Str(const AnsiStr& text) { return text.GetStr() != nullptr ? text.GetStr() : ""; }
// Gives the path the form that the code under test returns: "/tmp/s" becomes "C:\tmp\s".
std::string Windows(const std::string& host) {
  std::string path = "C:";
  for (char c : host) path += c == '/' ? '\\' : c;
  return path;
}

// A member's text of a parsed block.
std::string Text(Val block, const char* name) {
  const KVMap map = block.GetDic();
  const Val* value = map.GetPtr(AnsiStr(name));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_STR ? Str(value->GetStr()) : "<none>";
}
Array<Val> Vector(Val block, const char* name) {
  const KVMap map = block.GetDic();
  const Val* value = map.GetPtr(AnsiStr(name));
  // A missing member or one of another type gives an empty array, so the tests check the count
  // before they index.
  return value != nullptr && value->GetType() == QivGuiBase::VAL_VEC ? value->GetVec() : Array<Val>();
}

// rest may be left null by tests that do not care about the text after a closing line.
Array<Val> Parse(const std::string& text, std::string* rest = nullptr) {
  AnsiStr left;
  Array<Val> list = CX::ParseExtensionList(AnsiStr(text.c_str()), left);
  if (rest != nullptr) *rest = Str(left);
  return list;
}

// The suite's package tool as the installation path's "unopkg.com": a link to LibreOffice's own, whose
// shared extensions lie in the test's folder.
class SuiteExtension : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = cxtest::ScratchFolder("staroffice");
    fs::create_directories(folder_ + "/program");
    fs::create_directories(folder_ + "/home");
    // Points the home folder into the scratch folder, so that what the tool keeps for the user
    // does not come from the real home.
    setenv("HOME", (folder_ + "/home").c_str(), 1);
    setenv("UNO_SHARED_PACKAGES_CACHE", ("file://" + folder_ + "/shared").c_str(), 1);
    // An install path left behind would be found by the tests that expect no suite.
    QivGuiBase::Registry(AnsiStr(kUnoKey)).RemoveKey();
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    // The key lies outside the scratch folder and has to be removed separately.
    QivGuiBase::Registry(AnsiStr(kUnoKey)).RemoveKey();
    unsetenv("UNO_SHARED_PACKAGES_CACHE");
  }
  // Makes the tool findable under the Windows name "unopkg.com". It may run once per folder,
  // because creating a link that already exists fails.
  void SeedInstallPath() {
    fs::create_symlink(kLibreOfficeUnopkg, folder_ + "/program/unopkg.com");
    // The braces matter: with parentheses this line would declare a function taking an AnsiStr
    // parameter called kUnoKey.
    const QivGuiBase::Registry uno{AnsiStr(kUnoKey)};
    ASSERT_TRUE(uno.CreateKey());
    ASSERT_TRUE(uno.Write(AnsiStr(""), AnsiStr("InstallPath"), AnsiStr(Windows(folder_ + "/program").c_str())));
  }
  // The product's extension, a Basic library "Quendrix", added to the shared extensions.
  void AddSharedExtension() {
    const std::string build = folder_ + "/oxt";
    fs::create_directories(build + "/META-INF");
    fs::copy(std::string(QIV_SOURCE_DIR) + "/clients/online/wincx/testing/data/quendrix-basic", build + "/Quendrix");
    // The full path "Quendrix/" in the manifest becomes the end of the package's URL, which is
    // what the status check looks for.
    QivTest::WriteHostFile(build + "/META-INF/manifest.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<manifest:manifest xmlns:manifest=\"http://openoffice.org/2001/manifest\">\n"
                           " <manifest:file-entry manifest:media-type=\"application/vnd.sun.star.basic-library\""
                           " manifest:full-path=\"Quendrix/\"/>\n</manifest:manifest>\n");
    const std::string oxt = folder_ + "/quendrix.oxt";
    // zip runs inside the build folder so that the archive's entries begin with "META-INF" and
    // "Quendrix" and not with the scratch path.
    ASSERT_EQ(std::system(("cd '" + build + "' && zip -qr '" + oxt + "' META-INF Quendrix").c_str()), 0);
    // Added with the real tool directly, not through the code under test. The file name
    // "quendrix.oxt" reappears at the end of the extension's identifier.
    ASSERT_EQ(std::system((std::string(kLibreOfficeUnopkg) + " add --shared '" + oxt + "' >/dev/null 2>&1").c_str()), 0);
  }

  std::string folder_;
};

TEST_F(SuiteExtension, TheInstallPathsPackageToolIsFoundAndQuoted) {
  // Before seeding, neither the registry nor the search yields the tool, and the result is empty,
  // not a pair of quotes.
  EXPECT_EQ(Str(CX::GetStarOfficeDirectory(true)), "");
  SeedInstallPath();
  const std::string unopkg = Windows(folder_ + "/program/unopkg.com");
  EXPECT_EQ(Str(CX::GetStarOfficeDirectory(true)), "\"" + unopkg + "\"");
  EXPECT_EQ(Str(CX::FindStarOfficeProgram(true)), unopkg);
  // The folder holds no "soffice.exe": with a folder the search path is not asked.
  EXPECT_EQ(Str(CX::GetStarOfficeDirectory(false)), "");
  // An empty file is enough, since the lookup tests for existence and does not start the program.
  QivTest::WriteHostFile(folder_ + "/program/soffice.exe", "");
  EXPECT_EQ(Str(CX::InstalledOfficeSuite().GetStarOfficeDirectory()), Windows(folder_ + "/program/soffice.exe"));
}

// Both sources are present at once and point to different folders, so the returned path shows
// which one won.
TEST_F(SuiteExtension, TheRegisteredServiceManagersFolderComesBeforeTheInstallPath) {
  SeedInstallPath();
  const std::string registered = folder_ + "/registered";
  fs::create_directories(registered);
  QivTest::WriteHostFile(registered + "/soffice.exe", "");
  // The registration names "soffice.exe" alone; the package tool is expected in the same folder,
  // so both files have to exist there.
  QivTest::WriteHostFile(registered + "/unopkg.com", "");
  const std::string classText = "{82154420-0FBF-11D4-8313-005004526AB4}";
  const QivGuiBase::Registry classes{AnsiStr("HKEY_CURRENT_USER\\Software\\Classes")};
  ASSERT_TRUE(classes.CreateKey(AnsiStr("com.sun.star.ServiceManager\\CLSID")));
  ASSERT_TRUE(classes.Write(AnsiStr("com.sun.star.ServiceManager\\CLSID"), AnsiStr(classText.c_str())));
  const AnsiStr server = AnsiStr(("CLSID\\" + classText + "\\LocalServer32").c_str());
  ASSERT_TRUE(classes.CreateKey(server));
  // Written as a command line with a quoted path and an argument. The lookup must reduce it to the
  // folder of the program.
  ASSERT_TRUE(classes.Write(server, AnsiStr(("\"" + Windows(registered + "/soffice.exe") + "\" -nodefault").c_str())));
  const std::string soffice = Str(CX::FindStarOfficeProgram(false));
  const std::string unopkg = Str(CX::FindStarOfficeProgram(true));
  // The results are taken before and compared after the removal, so a failing comparison finds the
  // registration already gone.
  classes.RemoveKey(AnsiStr("com.sun.star.ServiceManager"));
  classes.RemoveKey(AnsiStr(("CLSID\\" + classText).c_str()));
  EXPECT_EQ(soffice, Windows(registered + "/soffice.exe"));
  EXPECT_EQ(unopkg, Windows(registered + "/unopkg.com"));
  // With the registration removed, the same call falls back to the seeded install path.
  EXPECT_EQ(Str(CX::FindStarOfficeProgram(true)), Windows(folder_ + "/program/unopkg.com"));
}

TEST_F(SuiteExtension, TheRealPackageToolsListParsesAndTellsTheSharedExtensionIsRegistered) {
  SeedInstallPath();
  AnsiStr output, errors;
  Array<Val> none = CX::GetStarOfficeExtensionInformation(output, errors, true);
  EXPECT_NE(Str(output).find("All deployed shared extensions"), std::string::npos) << Str(output) << Str(errors);
  // Two blocks come back although no extension is installed. The heading line ends in a colon and
  // forms a block of its own, so the count does not tell how many extensions there are.
  ASSERT_EQ(none.GetCount(), 2u) << Str(output);
  EXPECT_EQ(CX::GetStarOfficeExtensionStatus(), CX::kOfficeExtensionMissing);
  // The shared list is read second and its output replaces the user's, which is why the shared
  // heading appears in the trace.
  EXPECT_EQ(QivNatTest::CountTraced("GetStarOfficeExtensionStatus: NOT AVAILABLE [All deployed shared extensions"), 1u);

  AddSharedExtension();
  Array<Val> shared = CX::GetStarOfficeExtensionInformation(output, errors, true);
  ASSERT_EQ(shared.GetCount(), 2u) << Str(output);
  // Index 0 is the heading's block; the extension follows it.
  const Val extension = shared[1];
  EXPECT_EQ(Text(extension, "Identifier"), "org.openoffice.legacy.quendrix.oxt") << Str(output);
  EXPECT_EQ(Text(extension, "is registered"), "yes");
  // A real nested block: "bundled Packages" arrives as a vector with one dictionary per package.
  Array<Val> packages = Vector(extension, "bundled Packages");
  ASSERT_EQ(packages.GetCount(), 1u) << Str(output);
  const std::string url = Text(packages[0], "URL");
  // "/Quendrix/" has 10 characters; the real tool prints the URL with the closing slash.
  EXPECT_EQ(url.substr(url.size() - 10), "/Quendrix/") << url;
  EXPECT_EQ(Text(packages[0], "Media-Type"), "application/vnd.sun.star.basic-library");
  // The user's list adds no match, so the shared extension alone is enough for the ready state.
  EXPECT_EQ(CX::GetStarOfficeExtensionStatus(), CX::kOfficeExtensionReady) << Str(output);
  EXPECT_EQ(CX::InstalledOfficeSuite().GetStarOfficeExtensionStatus(), CX::kOfficeExtensionReady);
}

TEST_F(SuiteExtension, WithoutThePackageToolNothingRunsAndTheStatusIsNotAvailable) {
  EXPECT_EQ(CX::GetStarOfficeExtensionStatus(), CX::kOfficeExtensionMissing);
  // Two lines, one for the user's list and one for the shared list. The code is 0 and the texts
  // are empty because no process was started.
  EXPECT_EQ(QivNatTest::CountTraced("GetStarOfficeExtensionInformation: unopkg failed: 0  / "), 2u);
  EXPECT_EQ(QivNatTest::CountTraced("GetStarOfficeExtensionStatus: NOT AVAILABLE [][]"), 1u);
  // A tool that fails has its output traced, not parsed.
  QivTest::WriteHostFile(folder_ + "/program/unopkg.com", "#!/bin/sh\necho 'Identifier: x'\necho broken >&2\nexit 3\n");
  // The written file needs the execute permission before it can be run as a program.
  fs::permissions(folder_ + "/program/unopkg.com", fs::perms::owner_all);
  const QivGuiBase::Registry uno{AnsiStr(kUnoKey)};
  ASSERT_TRUE(uno.CreateKey());
  ASSERT_TRUE(uno.Write(AnsiStr(""), AnsiStr("InstallPath"), AnsiStr(Windows(folder_ + "/program").c_str())));
  AnsiStr output, errors;
  EXPECT_EQ(CX::GetStarOfficeExtensionInformation(output, errors, false).GetCount(), 0u);
  EXPECT_EQ(QivNatTest::CountTraced("GetStarOfficeExtensionInformation: unopkg failed: 3 Identifier: x"), 1u);
  // The error stream is handed back to the caller even though the call failed.
  EXPECT_EQ(Str(errors), "broken\n");
}

// The per-user edition runs again in a child with that edition of the product scope.
TEST_F(SuiteExtension, APerUserEditionGivesNotAvailableWithoutRunningAnything) {
  // The same test body serves two processes: the child takes this branch and the parent starts it
  // below.
  if (respawn::InChild()) {
    ASSERT_TRUE(scope_per_user);
    SeedInstallPath();
    // The tool and a registered extension are in place, so a missing state can come from the
    // edition alone.
    AddSharedExtension();
    // Drops what the preparation may have traced, so the counts below belong to the status call.
    QivNatTest::ClearTraced();
    EXPECT_EQ(CX::GetStarOfficeExtensionStatus(), CX::kOfficeExtensionMissing);
    // A failed or absent tool would leave this line; its absence shows that the function returned
    // before that point.
    EXPECT_EQ(QivNatTest::CountTraced("unopkg failed"), 0u);
    EXPECT_EQ(QivNatTest::CountTraced("GetStarOfficeExtensionStatus: NOT AVAILABLE [][]"), 1u);
    return;
  }
  ASSERT_FALSE(scope_per_user);
  // The text must repeat this test's full name, so renaming the test means changing it here too.
  // The library path makes the child load the per-user scope library.
  const respawn::Result child =
      respawn::Run("SuiteExtension.APerUserEditionGivesNotAvailableWithoutRunningAnything", {},
                   {std::string("LD_LIBRARY_PATH=") + SCOPE_PER_USER_DIR});
  EXPECT_EQ(child.exitStatus, 0) << child.output;
  // Looks for one passed test in the child's output as well, because an exit status alone does not
  // show that the test was selected.
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(ExtensionList, NestedBlocksOfTwoLevelsGiveVectorsAtBothLevels) {
  // Mixes CR LF, LF and bare CR line ends, two nesting levels, a blank line inside a nested block,
  // an empty value and a line without a colon.
  const std::string captured =
      "All deployed user extensions:\r\n"
      "\r\n"
      "Identifier: org.openoffice.legacy.quendrix.oxt\r\n"
      "  URL: vnd.sun.star.expand:$UNO_USER_PACKAGES_CACHE/uno_packages/a.tmp_/quendrix.oxt\r\n"
      "  is registered: yes\r\n"
      "  bundled Packages: {\r\n"
      "      URL: vnd.sun.star.expand:$UNO_USER_PACKAGES_CACHE/uno_packages/a.tmp_/quendrix.oxt/Quendrix/\r\n"
      "      is registered: yes\r\n"
      "      parts: {\n"
      "          Name: first\n"
      "\n"
      "          Name: second\n"
      "          Note: a: b\n"
      "      }\n"
      "      Description: \n"
      "\n"
      "      URL: second.xcu\r"
      "      is registered: no\r"
      "  }\r\n"
      "\r\n"
      "Identifier: other\n"
      "no colon here\n";
  const Array<Val> list = Parse(captured);
  // The heading, the extension with all its nested lines, and "other". The blank lines inside the
  // braces separate nested blocks and do not add to this count.
  ASSERT_EQ(list.GetCount(), 3u);
  Array<Val> all(list);
  EXPECT_EQ(Text(all[0], "All deployed user extensions"), "");
  EXPECT_EQ(Text(all[1], "Identifier"), "org.openoffice.legacy.quendrix.oxt");
  Array<Val> packages = Vector(all[1], "bundled Packages");
  ASSERT_EQ(packages.GetCount(), 2u);
  EXPECT_EQ(Text(packages[0], "is registered"), "yes");
  // "Description" stands after the closing line of "parts" and still belongs to the first package,
  // so the parser resumes the outer block where it left it.
  EXPECT_EQ(Text(packages[0], "Description"), "");
  Array<Val> parts = Vector(packages[0], "parts");
  ASSERT_EQ(parts.GetCount(), 2u);
  EXPECT_EQ(Text(parts[0], "Name"), "first");
  EXPECT_EQ(Text(parts[1], "Name"), "second");
  EXPECT_EQ(Text(parts[1], "Note"), "a: b");
  // This package's lines end in a bare CR, which has to count as a line end by itself.
  EXPECT_EQ(Text(packages[1], "URL"), "second.xcu");
  EXPECT_EQ(Text(all[2], "Identifier"), "other");
  // The line belongs to the block of "Identifier: other", since no blank line stands between them.
  EXPECT_EQ(Text(all[2], "no colon here"), "");
  // A closing line ends the list and hands the rest back.
  std::string rest;
  EXPECT_EQ(Parse("a: 1\n}\nb: 2\n", &rest).GetCount(), 1u);
  EXPECT_EQ(rest, "b: 2\n");
  // Nesting beyond its bound is passed over, and what follows it still parses.
  std::string deep = "x: {\n";
  // With the bound of 16 this opens 48 blocks inside "x", 49 in all, which is far past the parsed
  // depth.
  for (unsigned i = 0; i < 3 * CX::kExtensionListDepth; ++i) deep += "y: {\n";
  // 49 closing lines match the 49 opened blocks. One too few would put "after" inside a nested
  // block, and one too many would end the list before it.
  for (unsigned i = 0; i < 3 * CX::kExtensionListDepth + 1; ++i) deep += "}\n";
  deep += "after: yes\n";
  Array<Val> bounded = Parse(deep);
  // "x" and "after" share one block, as no blank line separates them.
  ASSERT_EQ(bounded.GetCount(), 1u);
  EXPECT_EQ(Text(bounded[0], "after"), "yes");
}

TEST(ExtensionList, TheStatusTableCountsOnlyTheProductsPackageOfALegacyExtension) {
  // Ends with a blank line, so two results can be joined and still parse as two extensions.
  auto block = [](const std::string& identifier, const std::string& registered, const std::string& url) {
    return "Identifier: " + identifier + "\nis registered: " + registered + "\nbundled Packages: {\nURL: " + url +
           "\n}\n\n";
  };
  // The rows vary one condition at a time: the end of the URL, the identifier's prefix, the
  // registration text, then two extensions together. An empty registration counts as missing, not
  // as disabled, and in the last row the packages are plain text instead of a nested block.
  struct Case {
    std::string text;
    int32_t status;
  } const cases[] = {
      {block("org.openoffice.legacy.", "yes", "x/Quendrix"), CX::kOfficeExtensionReady},
      {block("org.openoffice.legacy.q.oxt", "yes", "x/Quendrix/"), CX::kOfficeExtensionReady},
      {block("org.openoffice.legacy.q.oxt", "yes", "x/QuendrixX"), CX::kOfficeExtensionMissing},
      {block("org.openoffice.legacy.q.oxt", "yes", "x/Quendrix/more"), CX::kOfficeExtensionMissing},
      {block("org.openoffice.legac", "yes", "x/Quendrix"), CX::kOfficeExtensionMissing},
      {block("com.example.q", "yes", "x/Quendrix"), CX::kOfficeExtensionMissing},
      {block("org.openoffice.legacy.q.oxt", "no", "x/Quendrix"), CX::kOfficeExtensionDisabled},
      {block("org.openoffice.legacy.q.oxt", "", "x/Quendrix"), CX::kOfficeExtensionMissing},
      // The user's unregistered one, then the shared registered one.
      {block("org.openoffice.legacy.u.oxt", "no", "u/Quendrix") + block("org.openoffice.legacy.s.oxt", "yes", "s/Quendrix"),
       CX::kOfficeExtensionReady},
      {block("org.openoffice.legacy.u.oxt", "no", "u/Quendrix") + block("org.openoffice.legacy.s.oxt", "no", "s/Quendrix"),
       CX::kOfficeExtensionDisabled},
      {"Identifier: org.openoffice.legacy.q.oxt\nis registered: yes\nbundled Packages: x/Quendrix\n",
       CX::kOfficeExtensionMissing},
  };
  // Goes through the real parser, so the rows are written in the tool's text form and also depend
  // on how blocks are split.
  for (const Case& c : cases) EXPECT_EQ(CX::StarOfficeExtensionStatusOf(Parse(c.text)), c.status) << c.text;
}

}  // namespace
