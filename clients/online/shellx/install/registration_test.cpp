// The extension's registration as the installer runs it (DllInstall through the registration
// helper), read back with registry exports: the keys of each install mode, what stays of other
// programs' entries and earlier setups, and the pending requests for the desktop client.
#include "clients/online/shellx/install/registration.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clients/kro/base/names/scoped.h"
#include "clients/online/shellx/module/factories.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/spawnself.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/registry/comreg.h"
#include "qiv/gui/base/registry/regentry.h"
#include "qiv/gui/base/registry/registry.h"

using namespace SxExt;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

namespace {

// Runs plattest::PrivatePlaces() during static initialization, so before any test body or fixture
// touches the registry. The comma expression only gives the call a variable to initialize.
const bool g_privateSetupPlaces = (plattest::PrivatePlaces(), true);

// A handler's approval is a value below this key, named by its class id and holding its key name,
// for example ZorelCopyHookKT23 for the copy hook.
constexpr const char* kApproved = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
constexpr const char* kOverlays =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";

std::string Text(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::string Clsid(REFCLSID clsid) { return Text(QivGuiBase::GUID2Str(clsid, true)); }

// A file that cannot be opened reads as an empty string, so a caller for whom a missing file
// matters has to check for that.
std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every key the registration may touch, as registry-file blocks without their headers, the
// extension's path written as <LIBRARY>.
std::string ExportedSetup() {
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's export.
  const std::string out = std::filesystem::temp_directory_path() / ("shellx-setup-" + std::to_string(getpid()) + ".reg");
  // The order of these trees is the order of the blocks in the result, and so part of what the
  // golden files are compared with.
  const struct {
    const char* parent;
    const char* name;
  } trees[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE", "Classes"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE", "Microsoft"},
      {"HKEY_CURRENT_USER\\Software", "Classes"},
      {"HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\Systray", "ZorelExpExt23"},
  };
  std::string all;
  for (const auto& tree : trees) {
    std::filesystem::remove(out);
    // A tree that cannot be exported adds nothing to the result and is no error here. The file was
    // removed just before, so an export of the previous tree cannot be read a second time.
    if (!Registry(AnsiStr(tree.parent)).Export(QivGuiBase::File(out.c_str()), AnsiStr(tree.name))) continue;
    std::string text = ReadWhole(out);
    // The file header ends at the first blank line. Skipping its four characters (CR LF CR LF)
    // makes the kept text start at the opening bracket of the first key.
    const size_t body = text.find("\r\n\r\n");
    all += body == std::string::npos ? std::string() : text.substr(body + 4);
  }
  std::filesystem::remove(out);
  std::string library;
  // Registry files double each backslash in string data, so the path is doubled before the search:
  // C:\a\b.dll is looked for as C:\\a\\b.dll.
  for (const char c : Text(ExtensionPath())) {
    library += c;
    if (c == '\\') library += '\\';
  }
  // An empty path would be found at every position and the loop would not end, hence the test for
  // it. The search resumes at the start of the placeholder just written, which must therefore not
  // contain the path itself.
  for (size_t at = all.find(library); !library.empty() && at != std::string::npos; at = all.find(library, at))
    all.replace(at, library.size(), "<LIBRARY>");
  return all;
}

// The blocks of an export that hold a value: what an uninstallation must not leave behind (empty
// keys may stay, as other programs' entries may share them).
std::string KeysWithValues(const std::string& exported) {
  std::string kept;
  for (size_t at = 0; at < exported.size();) {
    size_t end = exported.find("\r\n\r\n", at);
    // A block includes its closing blank line, so the next one starts at its bracket. The last
    // block may lack that line and then runs to the end of the text.
    end = end == std::string::npos ? exported.size() : end + 4;
    const std::string block = exported.substr(at, end - at);
    // Compares the end of the key line with the start of the closing blank line. "[K]" CR LF CR LF
    // has 7 characters: 2 + 3 is not below 7 - 2, so the key is empty and dropped. With @="x" and
    // its line end the block has 14, and 5 < 12 keeps it.
    if (block.find("]\r\n") + 3 < block.size() - 2) kept += block;
    at = end;
  }
  return kept;
}

// Deletes four whole trees, entries of other programs included, so it must never run against a
// registry whose contents matter.
void ForgetSetup() {
  for (const char* key : {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft",
                          "HKEY_CURRENT_USER\\Software\\Classes", "HKEY_CURRENT_USER\\Software\\Quendrix"})
    Registry(AnsiStr(key)).RemoveKey();
}

// Passes word on as the command line of the installation. The HRESULT comes back through the
// reference argument, so tests compare with S_OK or look for a negative value.
long Installed(const char* word) {
  long result = 0;
  QivGuiBase::DLLRegister(result, ExtensionPath(), AnsiStr(word));
  return result;
}

// The trace handler is a plain function that gets nothing but the line, so the lines are collected
// in a global. Tests that go through several cases empty it between them.
std::vector<std::string> g_setupLines;

bool KeepSetupLine(const char* line) {
  g_setupLines.emplace_back(line);
  return true;
}

// Counts lines, not occurrences: a line that holds the text twice counts once.
size_t SetupLinesWith(const std::string& text) {
  size_t n = 0;
  for (const std::string& line : g_setupLines) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace

// Gives each test empty setup trees and a fresh collection of trace lines, and takes the trace
// handler away again afterwards.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    ForgetSetup();
    g_setupLines.clear();
    // Tracing is switched on after ForgetSetup, so the lines a test counts do not include those of
    // the clearing.
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    QivGuiTrace::TraceSetStrHandler(KeepSetupLine);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    // Unset here and not in the test that sets it, because a failed ASSERT leaves the test body
    // early and the variable would then reach later tests. It has to go before ForgetSetup, which
    // deletes machine-wide keys.
    unsetenv("QIVPLAT_HKLM_READONLY");
    ForgetSetup();
  }
};

TEST(InstallWords, TheFirstTokenChoosesTheMode) {
  // The less obvious cases: "users" shows that the whole token must match, not its beginning;
  // "global extension" is two tokens, and the first, "global", is no known word, so the mode is
  // per machine.
  const struct {
    const char16_t* line;
    InstallMode mode;
  } cases[] = {
      {nullptr, kInstallPerMachine},
      {u"", kInstallPerMachine},
      {u"   ", kInstallPerMachine},
      {u"user", kInstallPerUser},
      {u"USER", kInstallPerUser},
      {u"\"User\" globalextension", kInstallPerUser},
      {u"globalextension", kInstallGlobal},
      {u"GlobalExtension user", kInstallGlobal},
      {u"'globalextension'", kInstallGlobal},
      {u"users", kInstallPerMachine},
      {u"machine", kInstallPerMachine},
      {u"global extension", kInstallPerMachine},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InstallModeOf(c.line), c.mode) << (c.line != nullptr ? Text(AnsiStr(QivGuiBase::WideStr(c.line))) : "null");
}

TEST(InstallWords, OverlayKeysBeginWithATabOrInTheFormerFormAFullStop) {
  EXPECT_EQ(Text(HandlerKeyName("ZorelStateOK", kTypeOverlay, true)), "\tZorelStateOKKT23");
  EXPECT_EQ(Text(HandlerKeyName("ZorelStateOK", kTypeOverlay, false)), ".ZorelStateOKKT23");
  // The tab argument matters for overlay identifiers only; a copy hook gets no prefix even when it
  // is true. A null name gives an empty key name, not the bare edition code.
  EXPECT_EQ(Text(HandlerKeyName("ZorelCopyHook", kTypeCopyHook, true)), "ZorelCopyHookKT23");
  EXPECT_EQ(Text(HandlerKeyName(nullptr, kTypeCopyHook, true)), "");
}

// The keys each mode writes, compared whole with what an installation must leave. An unknown word
// installs per machine.
TEST_F(Registration, EachInstallModeWritesItsKeyLayout) {
  const struct {
    const char* word;
    const char* golden;
  } cases[] = {
      {"user", "user.reg"},
      {"", "machine.reg"},
      {"globalextension", "globalextension.reg"},
      {"somewhere", "machine.reg"},
  };
  for (const auto& c : cases) {
    // Without this the keys of the previous mode would show up in the export of the next one.
    ForgetSetup();
    EXPECT_EQ(Installed(c.word), S_OK) << c.word;
    const std::string golden = ReadWhole(std::string(SXEXT_SETUP_DATA) + "/" + c.golden);
    // A missing golden file would read as empty and would match an empty export, so it has to stop
    // the test here.
    ASSERT_FALSE(golden.empty()) << c.golden;
    EXPECT_EQ(ExportedSetup(), golden) << c.word;
  }
}

TEST_F(Registration, UninstallLeavesNothingOfTheExtensionBehind) {
  for (const char* word : {"user", "", "globalextension"}) {
    ForgetSetup();
    // An ASSERT, because uninstalling after a failed installation could find nothing to remove and
    // pass without having tested anything.
    ASSERT_EQ(Installed(word), S_OK) << word;
    long result = 0;
    QivGuiBase::DLLUnRegister(result, ExtensionPath(), AnsiStr(word));
    EXPECT_EQ(result, S_OK) << word;
    EXPECT_EQ(KeysWithValues(ExportedSetup()), "") << word;
  }
}

TEST_F(Registration, EntriesOfOthersAndOfEarlierSetupsStay) {
  // The three entries written first bear exactly the names the extension uses itself, so the test
  // covers a clash of names: the existing data must win, and the installation must still report
  // S_OK. HKEY_CLASSES_ROOT is the merged view of both Classes trees, so ForgetSetup reaches this
  // key too.
  const std::string copyHook = "HKEY_CLASSES_ROOT\\Directory\\Shellex\\CopyHookHandlers\\ZorelCopyHookKT23";
  ASSERT_TRUE(Registry(AnsiStr(copyHook.c_str())).Write(AnsiStr(), AnsiStr(), AnsiStr("{11111111-2222-3333-4444-555555555555}")));
  ASSERT_TRUE(Registry(AnsiStr(kApproved)).Write(AnsiStr(), AnsiStr(Clsid(kClsidNavigationHook).c_str()), AnsiStr("approved by an admin")));
  const std::string tabOverlay = std::string(kOverlays) + "\\\tZorelStateErrorKT23";
  ASSERT_TRUE(Registry(AnsiStr(tabOverlay.c_str())).Write(AnsiStr(), AnsiStr(), AnsiStr("{AAAAAAAA-2222-3333-4444-555555555555}")));
  ASSERT_EQ(Installed(""), S_OK);
  EXPECT_EQ(Text(Registry(AnsiStr(copyHook.c_str())).Read(AnsiStr(), AnsiStr(), AnsiStr())), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(Text(Registry(AnsiStr(kApproved)).Read(AnsiStr(), AnsiStr(Clsid(kClsidNavigationHook).c_str()), AnsiStr())),
            "approved by an admin");
  EXPECT_EQ(Text(Registry(AnsiStr(tabOverlay.c_str())).Read(AnsiStr(), AnsiStr(), AnsiStr())), "{AAAAAAAA-2222-3333-4444-555555555555}");
  // The other handlers got their entries.
  EXPECT_EQ(Text(Registry(AnsiStr(kApproved)).Read(AnsiStr(), AnsiStr(Clsid(kClsidCopyHook).c_str()), AnsiStr())), "ZorelCopyHookKT23");
}

TEST_F(Registration, OverlayKeysOfTheFormerFormAreReplacedByTheTabForm) {
  const char* names[] = {"ZorelStateError", "ZorelStateDataModified", "ZorelStateUnavailable", "ZorelStateOK"};
  for (const char* name : names) {
    const std::string former = std::string(kOverlays) + "\\." + name + "KT23";
    ASSERT_TRUE(Registry(AnsiStr(former.c_str())).Write(AnsiStr(), AnsiStr(), AnsiStr("{old}")));
  }
  // Overlay identifiers stand under HKEY_LOCAL_MACHINE even for a per-user installation, so the
  // "user" mode has to replace the former keys as well.
  ASSERT_EQ(Installed("user"), S_OK);
  const Registry overlays{AnsiStr(kOverlays)};
  for (const char* name : names) {
    EXPECT_FALSE(overlays.IsKey(AnsiStr((std::string(".") + name + "KT23").c_str()))) << name;
    EXPECT_TRUE(overlays.IsKey(AnsiStr((std::string("\t") + name + "KT23").c_str()))) << name;
  }
}

// A handler's successful registration asks for an Explorer restart once: a request already standing
// (in either of the forms the desktop client writes) is left as it is, without a trace.
TEST_F(Registration, AStandingExplorerRestartRequestStaysWithoutTrace) {
  const Registry pending = KroBase::ScopedKeyExpExt();
  // Form 0 has no request standing, form 1 has one stored as a number, form 2 one stored as a
  // string.
  for (const int form : {0, 1, 2}) {
    ForgetSetup();
    g_setupLines.clear();
    if (form == 1) {
      ASSERT_TRUE(pending.Write(AnsiStr(), AnsiStr("ExplorerPID"), 4711u, true));
    }
    if (form == 2) {
      ASSERT_TRUE(pending.Write(AnsiStr(), AnsiStr("ExplorerPID"), AnsiStr("815")));
    }
    EXPECT_TRUE(RegisterServer(kInstallPerMachine, ExtensionPath(), kClsidCopyHook, "ZorelCopyHook", kTypeCopyHook)) << form;
    EXPECT_EQ(SetupLinesWith("| SX |   register|scheduled explorer termination|"), form == 0 ? 1u : 0u) << form;
    // What a string read gives for each form: the "1" the registration wrote itself, the empty
    // default because form 1 holds a number, and the untouched "815". The numeric read below is
    // the counterpart: it gives 4711 for form 1 and the default 0 for the two strings.
    const char* const kept[] = {"1", "", "815"};
    EXPECT_EQ(Text(pending.Read(AnsiStr(), AnsiStr("ExplorerPID"), AnsiStr())), kept[form]) << form;
    EXPECT_EQ(pending.Read(AnsiStr(), AnsiStr("ExplorerPID"), 0u, true), form == 1 ? 4711u : 0u) << form;
  }
}

// Without rights on the machine's keys a standard registration leaves the elevated overlay
// declaration to the desktop client and does not fail; the elevated step itself does fail.
TEST_F(Registration, AFailedMachineWriteSchedulesTheElevatedDeclarationExceptWhenElevated) {
  const Registry pending = KroBase::ScopedKeyExpExt();
  setenv("QIVPLAT_HKLM_READONLY", "1", 1);
  EXPECT_EQ(Installed("user"), S_OK);
  EXPECT_EQ(Text(pending.Read(AnsiStr(), AnsiStr("LibPath"), AnsiStr())), Text(ExtensionPath()));
  EXPECT_FALSE(pending.IsValueName(AnsiStr(), AnsiStr("ExplorerPID")));
  // At least one and not exactly one, since several handlers of the same run can fail and each may
  // leave its line.
  EXPECT_GE(SetupLinesWith("| SX |   register|failed in standard mode|"), 1u);
  EXPECT_GE(SetupLinesWith("| SX |   register|scheduled elevated overlay declaration|"), 1u);
  // The per-user keys were still written.
  EXPECT_TRUE(Registry(AnsiStr(("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\" + Clsid(kClsidStateOK) + "\\InprocServer32").c_str())).IsKey());

  // Also drops the LibPath request of the first run, which the check after the elevated step would
  // otherwise find.
  ForgetSetup();
  g_setupLines.clear();
  EXPECT_LT(Installed("globalextension"), 0);
  EXPECT_FALSE(pending.IsValueName(AnsiStr(), AnsiStr("LibPath")));
  EXPECT_EQ(SetupLinesWith("| SX |   register|failed even in elevated mode|"), 1u);
}

// A failed registration revokes a standing restart request once its elevated declaration is
// scheduled: the restart waits for the declaration.
TEST_F(Registration, ScheduledDeclarationRevokesAStandingRestartRequest) {
  const Registry pending = KroBase::ScopedKeyExpExt();
  ASSERT_TRUE(pending.Write(AnsiStr(), AnsiStr("ExplorerPID"), AnsiStr("1")));
  // The registration is passed in as failed, yet the outcome is true: in standard mode, scheduling
  // the declaration counts as having dealt with the failure.
  EXPECT_TRUE(HandlePendingActions(kInstallPerUser, false, AnsiStr("C:\\ext.dll")));
  EXPECT_FALSE(pending.IsValueName(AnsiStr(), AnsiStr("ExplorerPID")));
  EXPECT_EQ(Text(pending.Read(AnsiStr(), AnsiStr("LibPath"), AnsiStr())), "C:\\ext.dll");
  EXPECT_EQ(SetupLinesWith("| SX |   register|revoked pending explorer termination|"), 1u);
  // Starts as true because CleanupPendingActions only ever turns it to false. The restart request
  // is already gone here, so this also shows that an absent request is not a failure.
  bool ok = true;
  CleanupPendingActions(ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(pending.IsValueName(AnsiStr(), AnsiStr("LibPath")));
  EXPECT_EQ(SetupLinesWith("| SX |    cleanup|revoked pending elevated overlay declaration|"), 1u);
}

// The command menu is for Explorers before build 22000: a run of the registration as such a
// Windows writes its verbs, one as build 22000 does not.
TEST_F(Registration, TheCommandMenuIsRegisteredOnlyBelowBuild22000) {
  // The spawned process runs this same test, and the variable sends it into this branch; without
  // it the child would go on to spawn children of its own. _exit skips TearDown, whose ForgetSetup
  // would delete the keys the parent is about to read.
  if (const char* build = std::getenv("SXEXT_SETUP_CHILD")) {
    (void)build;
    _exit(Installed("") == S_OK ? 0 : 1);
  }
  const std::string verb = "HKEY_CLASSES_ROOT\\AllFilesystemObjects\\shell\\ZorelMenuKT23.filesystem";
  const std::string background = "HKEY_CLASSES_ROOT\\Directory\\background\\shell\\ZorelMenuKT23.background";
  for (const char* build : {"10.0.21999", "10.0.22000"}) {
    ForgetSetup();
    const pid_t child = plattest::SpawnSelf("Registration.TheCommandMenuIsRegisteredOnlyBelowBuild22000",
                                            {std::string("QIVPLAT_WINVER=") + build, "SXEXT_SETUP_CHILD=1"}, "QIVPLAT_WINVER=");
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child's exit code 0 stands for S_OK. A child ended by a signal fails here too, before
    // its keys are looked at.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << build;
    const bool older = std::string(build) == "10.0.21999";
    // Build 21999 must have the verb point to the offline menu's class; for 22000 the value is
    // absent and the read gives its empty default.
    EXPECT_EQ(Text(Registry(AnsiStr(verb.c_str())).Read(AnsiStr(), AnsiStr("ExplorerCommandHandler"), AnsiStr())),
              older ? Clsid(kClsidOfflineMenu) : "")
        << build;
    EXPECT_EQ(Registry(AnsiStr(background.c_str())).IsKey(), older) << build;
    EXPECT_EQ(Registry(AnsiStr(kApproved)).IsValueName(AnsiStr(), AnsiStr(Clsid(kClsidOfflineMenu).c_str())), older) << build;
  }
}
