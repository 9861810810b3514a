// The folder-state commands over real folders of a sync root in the registry: what reaches the
// client UI process (tools/qivui), how a UI program that is not running is started, and the error
// box when there is neither (answered by a thread as a user would).
#include "clients/online/shellx/objects/offlinecommands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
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
#include "plat/clock.h"
#include "plat/dialog.h"
#include "plat/winuser.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/privatehome.h"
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
    ASSERT_TRUE(shares.Write(AnsiStr(), "LastModified", 1u, false));
  }
  void TearDown() override {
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

  fs::path place;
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
