// The offline commands over real folders of a sync root in the registry, with the desktop client's
// item information played by a table: what reaches the client UI process (tools/qivui), how a UI
// program that is not running is started, the error box when there is neither, the addresses that
// reach a stand-in browser on the search path, and the error dialog (boxes answered by a thread as
// a user would).
#include "clients/online/shellx/objects/offlinecommands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/testing/closewindow.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/online/shellx/link/syncinfo.h"
#include "clients/online/shellx/objects/actcontext.h"
#include "plat/actctx.h"
#include "plat/clock.h"
#include "plat/desktop.h"
#include "plat/dialog.h"
#include "plat/winuser.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace SxExt;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
namespace fs = std::filesystem;

namespace {

const bool g_privateCommandPlaces = (plattest::PrivatePlaces(), true);

std::string CommandWindowsPath(const fs::path& host) {
  std::string path = "C:";
  for (char c : host.string()) path.push_back(c == '/' ? '\\' : c);
  return path;
}

std::string CommandUtf8Of(HWND window) {
  char16_t text[512] = {};
  GetWindowTextW(window, text, 512);
  const AnsiStr utf8{QivGuiBase::WideStr(text)};
  return std::string(utf8.GetStr(), utf8.GetLen());
}

// Presses OK on each box with the product's caption, keeping the texts it showed.
class BoxAnswerer {
 public:
  BoxAnswerer() : thread_([this] { Run(); }) {}
  ~BoxAnswerer() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  void Run() {
    while (!stop_) {
      HWND box = FindWindowW(u"#32770", u"Quendrix Zorel 2023");
      if (box == nullptr || !IsWindowVisible(box)) {
        usleep(2000);
        continue;
      }
      std::string shown;
      for (HWND child = FindWindowExW(box, nullptr, u"Static", nullptr); child != nullptr;
           child = FindWindowExW(box, child, u"Static", nullptr))
        shown += CommandUtf8Of(child);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(shown);
      }
      PostMessageW(FindWindowExW(box, nullptr, u"Button", u"OK"), BM_CLICK, 0, 0);
      while (IsWindow(box)) usleep(1000);
    }
  }
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The desktop client's item information by path: object text and error text; unknown paths get none.
class CommandSyncInfo final : public SyncInfo {
 public:
  int32_t GetIconState(const KroBase::SyncDirContext&, const AnsiStr&) override { return 0; }
  int32_t GetItemInfo(const KroBase::SyncDirContext&, const AnsiStr& path, AnsiStr& object, AnsiStr& error, int32_t& flags) override {
    const auto found = infos.find(std::string(path.GetStr(), path.GetLen()));
    if (found == infos.end()) return 0;
    object = AnsiStr(found->second.first.c_str());
    error = AnsiStr(found->second.second.c_str());
    flags = 0x08;
    return 1;
  }
  std::map<std::string, std::pair<std::string, std::string>> infos;
};

std::vector<std::string> g_commandLines;
bool KeepCommandLine(const char* line) {
  g_commandLines.emplace_back(line);
  return true;
}

class OfflineCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv-sxcommands-XXXXXX";
    place = mkdtemp(pattern);
    fs::create_directories(place / "Ann" / "Docs");
    fs::create_directories(place / "Ann" / "Kept");
    std::ofstream(place / "Ann" / "Docs" / "a.txt") << "x";
    QivPlat::ManualClock::Install();
    Registry domain(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
    domain.Append(AnsiStr("[a.example]"));
    ASSERT_TRUE(domain.CreateKey());
    ASSERT_TRUE(domain.Write(AnsiStr(), "DomainHref", AnsiStr("https://a.example/")));
    Registry user = domain;
    user.Append(AnsiStr("ann"));
    ASSERT_TRUE(user.CreateKey());
    ASSERT_TRUE(user.Write(AnsiStr(), "UserId", AnsiStr("ann")));
    ASSERT_TRUE(user.Write(AnsiStr("sync"), "RootFolder", AnsiStr(Win("Ann").c_str())));
    Registry shares = KroBase::ScopedKeyLegacy();
    shares.Append(AnsiStr("Shares"));
    ASSERT_TRUE(shares.CreateKey());
    // A new stamp and a later time per test, so that a process running several of them reads each
    // test's roots instead of the last one's.
    static unsigned stamp = 0;
    ASSERT_TRUE(shares.Write(AnsiStr(), "LastModified", ++stamp, false));
    QivPlat::ManualClock::AdvanceMilliseconds(600000ull * stamp);
    SetSyncInfo(&table);
  }
  void TearDown() override {
    SetSyncInfo(nullptr);
    if (!savedPath.empty()) setenv("PATH", savedPath.c_str(), 1);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivPlat::ManualClock::Uninstall();
    Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()).RemoveKey();
    Registry(QivGuiBase::RegistryCompany, KroBase::GetUIProcessName()).RemoveKey();
    KroBase::ScopedKeyLegacy().RemoveKey();
    unsetenv("QIVUI_LOG");
    std::error_code ignored;
    fs::remove_all(place, ignored);
  }

  std::string Win(const char* name) const { return CommandWindowsPath(place / name); }

  SelectedItems ItemsOf(const std::vector<std::string>& paths) {
    std::vector<std::u16string> wide;
    for (const std::string& path : paths) wide.push_back(std::u16string(QivGuiBase::WideStr(AnsiStr(path.c_str())).GetStr()));
    plattest::TestDataObject* data = plattest::DroppedFiles(wide);
    SelectedItems items;
    items.Init(nullptr, data);
    data->Release();
    return items;
  }

  // A browser on the search path that writes each address it is given to a file of its own; the
  // default handlers are removed so that the search path decides.
  void InstallBrowser() {
    const fs::path bin = place / "bin";
    fs::create_directories(bin);
    fs::create_directories(place / "opened");
    const fs::path browser = bin / "chrome.exe";
    const std::string opened = "'" + (place / "opened").string() + "'";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > " << opened << "/$$.part\nmv " << opened << "/$$.part " << opened
                           << "/$$.url\n";
    chmod(browser.c_str(), 0755);
    for (const char* key : {"HKEY_CLASSES_ROOT\\https", "HKEY_CLASSES_ROOT\\http"}) Registry(AnsiStr(key)).RemoveKey();
    const char* path = getenv("PATH");
    savedPath = path != nullptr ? path : "/usr/bin:/bin";
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    g_commandLines.clear();
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    QivGuiTrace::TraceSetStrHandler(KeepCommandLine);
  }
  // The addresses given to the browser so far, one per start: the trace names each start, the
  // stand-in's files (written on its own) are awaited until there are as many.
  std::vector<std::string> OpenedAddresses() {
    std::vector<std::string> traced;
    for (const std::string& line : g_commandLines) {
      const size_t at = line.find("ProcessLog: <SH> executing [");
      if (at != std::string::npos) traced.push_back(line.substr(at + 28, line.rfind(']') - at - 28));
    }
    std::vector<std::string> opened;
    for (;;) {
      opened.clear();
      for (const auto& entry : fs::directory_iterator(place / "opened"))
        if (entry.path().extension() == ".url") {
          std::ifstream in(entry.path());
          std::string address;
          std::getline(in, address);
          opened.push_back(address);
        }
      if (opened.size() >= traced.size()) break;
      usleep(5000);
    }
    std::sort(opened.begin(), opened.end());
    std::sort(traced.begin(), traced.end());
    EXPECT_EQ(opened, traced);
    return traced;
  }
  void ForgetOpened() {
    for (const auto& entry : fs::directory_iterator(place / "opened")) fs::remove(entry.path());
    g_commandLines.clear();
  }

  fs::path place;
  CommandSyncInfo table;
  std::string savedPath;
};

}  // namespace

TEST_F(OfflineCommands, FolderStateRequestsGoOutPerPathInSelectionOrder) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  std::string line;
  // The command menu: keep up to date, flag 0 for every path.
  EXPECT_EQ(InvokeOfflineCommand(ItemsOf({Win("Ann/Docs"), Win("Ann/Kept")}), nullptr, 6), S_OK);
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "copydata 3002 0:" + Win("Ann/Docs"));
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "copydata 3002 0:" + Win("Ann/Kept"));
  // The classic menu: remove local files, an existing file marked with flag 1.
  EXPECT_EQ(InvokeClassicOfflineCommand(ItemsOf({Win("Ann/Docs/a.txt"), Win("Ann/Kept")}), nullptr, 7), S_OK);
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "copydata 3003 1:" + Win("Ann/Docs/a.txt"));
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "copydata 3003 0:" + Win("Ann/Kept"));
  // A selection outside every root does nothing in the command menu.
  EXPECT_EQ(InvokeOfflineCommand(ItemsOf({"C:\\nowhere"}), nullptr, 8), S_FALSE);
  EXPECT_EQ(InvokeOfflineCommand(SelectedItems(), nullptr, 6), S_FALSE);
  EXPECT_EQ(InvokeClassicOfflineCommand(SelectedItems(), nullptr, 6), S_FALSE);
}

TEST_F(OfflineCommands, CopyLinkSendsOneRequestWithTheQuotedDomainAndUserAndTheIndexNumbers) {
  std::ofstream(place / "Ann" / "Docs" / "b.txt") << "y";
  const uint64_t numberA = QivGuiBase::File(AnsiStr(Win("Ann/Docs/a.txt").c_str())).GetIndexNumber();
  const uint64_t numberB = QivGuiBase::File(AnsiStr(Win("Ann/Docs/b.txt").c_str())).GetIndexNumber();
  ASSERT_NE(numberA, 0u);
  ASSERT_NE(numberA, numberB);
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  const SelectedItems items = ItemsOf({Win("Ann/Docs/a.txt"), Win("Ann/Docs/b.txt")});
  EXPECT_EQ(InvokeOfflineCommand(items, nullptr, 5), S_OK);
  EXPECT_EQ(InvokeClassicOfflineCommand(items, nullptr, 5), S_OK);
  for (int menu = 0; menu < 2; ++menu) {
    std::string line;
    ASSERT_TRUE(ui.ReadLine(line));
    EXPECT_EQ(line, "copydata 3004 0:\"https://a.example/\" \"ann\" " + std::to_string(numberA) + " " + std::to_string(numberB));
  }
}

TEST_F(OfflineCommands, AUIProgramThatIsNotRunningIsStartedAndGetsTheRequest) {
  const fs::path program = place / "QuendrixZorelUI23.exe";
  fs::create_symlink(QIVUI_TOOL, program);
  ASSERT_TRUE(Registry(QivGuiBase::RegistryCompany, KroBase::GetUIProcessName())
                  .Write(AnsiStr(), AnsiStr("Path"), AnsiStr(program.string().c_str())));
  const fs::path log = place / "ui.log";
  setenv("QIVUI_LOG", log.c_str(), 1);
  EXPECT_EQ(InvokeOfflineCommand(ItemsOf({Win("Ann/Docs")}), nullptr, 6), S_OK);
  HWND window = FindWindowW(QivGuiBase::WideStr(KroBase::GetUIClassName()).GetStr(), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(cxtest::CloseWindowAndWaitForItsProcess(window));
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("copydata 3002 0:" + Win("Ann/Docs")), std::string::npos) << text.str();
}

TEST_F(OfflineCommands, WithoutTheUIProcessAndItsProgramOneBoxSaysSoAndNothingIsSent) {
  BoxAnswerer answerer;
  EXPECT_TRUE(FAILED(InvokeOfflineCommand(ItemsOf({Win("Ann/Docs"), Win("Ann/Kept")}), nullptr, 6)));
  EXPECT_TRUE(FAILED(InvokeClassicOfflineCommand(ItemsOf({Win("Ann/Docs"), Win("Ann/Kept")}), nullptr, 8)));
  const std::vector<std::string> texts = answerer.Texts();
  ASSERT_EQ(texts.size(), 2u);
  for (const std::string& text : texts) EXPECT_NE(text.find("Unable to start Quendrix Zorel Notification."), std::string::npos) << text;
}

TEST_F(OfflineCommands, ShowingTheSelectionOpensTheFolderOnceWithEveryItemSelected) {
  for (const char* name : {"b.txt", "c.txt"}) std::ofstream(place / "Ann" / "Docs" / name) << "x";
  table.infos[Win("Ann/Docs")] = {"QOZ.DOCS$QOZ.V1", ""};
  table.infos[Win("Ann/Docs/a.txt")] = {"QOZ.A", ""};
  table.infos[Win("Ann/Docs/b.txt")] = {"QOZ.B$QOZ.VB", ""};
  table.infos[Win("Ann/Docs/c.txt")] = {"QOZ.C", ""};
  InstallBrowser();
  const SelectedItems items = ItemsOf({Win("Ann/Docs/a.txt"), Win("Ann/Docs/b.txt"), Win("Ann/Docs/c.txt")});
  const std::string base = "https://a.example/qrnasp/content/bin/qrnvext.dll?";
  // Type 2: the folder's object and view, the items' objects (without their views) as the selection.
  EXPECT_EQ(InvokeOfflineCommand(items, nullptr, 2), S_OK);
  EXPECT_EQ(OpenedAddresses(), std::vector<std::string>{base + "mx=QOZ.DOCS&venv_view=QOZ.V1&venv_selection=[QOZ.A,QOZ.B,QOZ.C]&cm=1"});
  ForgetOpened();
  // The classic menu's offset 2 opens the same address and answers S_FALSE.
  EXPECT_EQ(InvokeClassicOfflineCommand(items, nullptr, 2), S_FALSE);
  EXPECT_EQ(OpenedAddresses(), std::vector<std::string>{base + "mx=QOZ.DOCS&venv_view=QOZ.V1&venv_selection=[QOZ.A,QOZ.B,QOZ.C]&cm=1"});
  ForgetOpened();
  // Type 1 opens the first item alone; the classic offset 1 every item.
  EXPECT_EQ(InvokeOfflineCommand(items, nullptr, 1), S_OK);
  EXPECT_EQ(OpenedAddresses(), std::vector<std::string>{base + "mx=QOZ.A&cm=1"});
  ForgetOpened();
  EXPECT_EQ(InvokeClassicOfflineCommand(items, nullptr, 1), S_FALSE);
  EXPECT_EQ(OpenedAddresses(), (std::vector<std::string>{base + "mx=QOZ.A&cm=1", base + "mx=QOZ.B&venv_view=QOZ.VB&cm=1",
                                                         base + "mx=QOZ.C&cm=1"}));
  ForgetOpened();
  // Type 3: the properties of each item that has an object.
  table.infos[Win("Ann/Docs/b.txt")] = {"", ""};
  EXPECT_EQ(InvokeOfflineCommand(items, nullptr, 3), S_OK);
  const std::string properties = base + "ax=FXH.7.9784.2.23469&venv_object=";
  EXPECT_EQ(OpenedAddresses(), (std::vector<std::string>{properties + "QOZ.A&cm=1", properties + "QOZ.C&cm=1"}));
  ForgetOpened();
  // Without an object for the first item or the folder, nothing opens.
  table.infos.erase(Win("Ann/Docs"));
  EXPECT_EQ(InvokeOfflineCommand(items, nullptr, 2), S_FALSE);
  table.infos.erase(Win("Ann/Docs/a.txt"));
  EXPECT_EQ(InvokeOfflineCommand(items, nullptr, 1), S_FALSE);
  EXPECT_TRUE(OpenedAddresses().empty());
}

TEST_F(OfflineCommands, ShowErrorsShowsTheFirstItemThatHasAnErrorWithItsName) {
  std::ofstream(place / "Ann" / "Docs" / "report.txt") << "x";
  table.infos[Win("Ann/Docs/a.txt")] = {"QOZ.A", ""};
  table.infos[Win("Ann/Docs/report.txt")] = {"QOZ.R", "The server refused the upload."};
  const SelectedItems items = ItemsOf({Win("Ann/Docs/a.txt"), Win("Ann/Docs/report.txt")});
  {
    BoxAnswerer answerer;
    EXPECT_EQ(InvokeOfflineCommand(items, nullptr, 4), S_OK);
    const std::vector<std::string> texts = answerer.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "reportThe server refused the upload.");
  }
  // The classic menu shows the first item's error (quoted and unquoted again) with its name.
  table.infos[Win("Ann/Docs/a.txt")] = {"QOZ.A", "Name \"a\" is taken."};
  // The windowing library's box is shown only on an interactive desktop.
  const QivPlat::DesktopState before = QivPlat::GetDesktopState();
  QivPlat::DesktopState interactive = before;
  interactive.interactive = interactive.visible = true;
  QivPlat::SetDesktopState(interactive);
  {
    BoxAnswerer answerer;
    EXPECT_EQ(InvokeClassicOfflineCommand(items, nullptr, 4), S_FALSE);
    const std::vector<std::string> texts = answerer.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "aName \"a\" is taken.");
  }
  QivPlat::SetDesktopState(before);
  // Without any error text nothing is shown.
  table.infos[Win("Ann/Docs/a.txt")] = {"QOZ.A", ""};
  table.infos[Win("Ann/Docs/report.txt")] = {"QOZ.R", ""};
  EXPECT_EQ(InvokeOfflineCommand(items, nullptr, 4), OLE_E_BLANK);
}

namespace {

// What the dialog's own thread runs in while the dialog is up, seen from a timer of that thread.
struct ContextSeen {
  bool seen = false;
  HANDLE context = nullptr;
  std::u16string dpiAware;
};
ContextSeen g_contextSeen;

// Only a loop of this thread dispatches the probe window's message: the first is the dialog's own. The
// dialog is closed from here once it was seen, so it cannot end before.
LRESULT CALLBACK SeeActivationContext(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_APP) return DefWindowProcW(window, message, wParam, lParam);
  HWND box = FindWindowW(u"#32770", u"Quendrix Zorel 2023");
  if (box == nullptr) {
    PostMessageW(window, WM_APP, 0, 0);
    return 0;
  }
  g_contextSeen.seen = true;
  GetCurrentActCtx(&g_contextSeen.context);
  char16_t text[16] = {};
  SIZE_T written = 0;
  if (QueryActCtxSettingsW(0, nullptr, nullptr, u"dpiAware", text, 16, &written)) g_contextSeen.dpiAware = text;
  PostMessageW(FindWindowExW(box, nullptr, u"Button", u"OK"), BM_CLICK, 0, 0);
  return 0;
}

}  // namespace

// The error dialog runs in the extension's own activation context, made from its manifest: DPI aware,
// whatever the caller had active; afterwards the caller's context is back.
TEST_F(OfflineCommands, TheErrorDialogRunsInTheExtensionsActivationContext) {
  HANDLE extension = ExtensionActivationContext();
  ASSERT_NE(extension, nullptr);
  char16_t text[16] = {};
  SIZE_T written = 0;
  ASSERT_TRUE(QueryActCtxSettingsW(0, extension, nullptr, u"dpiAware", text, 16, &written));
  EXPECT_EQ(std::u16string(text), u"true");
  table.infos[Win("Ann/Docs/a.txt")] = {"QOZ.A", "The server refused the upload."};
  const SelectedItems items = ItemsOf({Win("Ann/Docs/a.txt")});
  g_contextSeen = ContextSeen();
  WNDCLASSW probeClass{};
  probeClass.lpfnWndProc = &SeeActivationContext;
  probeClass.lpszClassName = u"QivActivationProbe";
  ASSERT_NE(RegisterClassW(&probeClass), 0);
  HWND probe = CreateWindowExW(0, u"QivActivationProbe", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(probe, nullptr);
  ASSERT_TRUE(PostMessageW(probe, WM_APP, 0, 0));
  EXPECT_EQ(InvokeOfflineCommand(items, nullptr, 4), S_OK);
  DestroyWindow(probe);
  UnregisterClassW(u"QivActivationProbe", nullptr);
  ASSERT_TRUE(g_contextSeen.seen);
  EXPECT_EQ(g_contextSeen.context, extension);
  EXPECT_EQ(g_contextSeen.dpiAware, u"true");
  if (g_contextSeen.context != nullptr) ReleaseActCtx(g_contextSeen.context);
  HANDLE after = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(GetCurrentActCtx(&after));
  EXPECT_EQ(after, nullptr);
}
