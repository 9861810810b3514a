// The extension as the file manager meets it: registered by its installer, its overlay identifiers
// made through their class registrations in another process (tools/qivexplorer) and asked about
// items, with the desktop client of the sync root played by tools/qivpeer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/names/clientnames.h"
#include "plat/winuser.h"
#include "qiv/gui/base/strings/widestr.h"
#include "clients/online/shellx/install/registration.h"
#include "clients/scope/kt/scope.h"
#include "platform/testing/peerprocess.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/registry/registry.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

namespace {

const bool g_privateExplorerPlaces = (plattest::PrivatePlaces(), true);

std::string ExplorerText(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

void ForgetExplorerSetup() {
  for (const char* key : {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft",
                          "HKEY_CURRENT_USER\\Software\\Classes", "HKEY_CURRENT_USER\\Software\\Quendrix"})
    Registry(AnsiStr(key)).RemoveKey();
}

// A host path as the file manager names it: below the drive C:.
std::string ExplorerWindowsPath(const std::filesystem::path& host) {
  std::string path = "C:";
  for (char c : host.string()) path.push_back(c == '/' ? '\\' : c);
  return path;
}

// The desktop client's sync root of https://a.example/ and ann, C:\Roots\Ann unless named; with a
// version, as a root the client has synced.
void RegisterAnnsRoot(const std::string& folder = "C:\\Roots\\Ann", bool synced = false) {
  Registry domain(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
  domain.Append(AnsiStr("[a.example]"));
  ASSERT_TRUE(domain.Write(AnsiStr(), AnsiStr("DomainHref"), AnsiStr("https://a.example/")));
  domain.Append(AnsiStr("ann"));
  ASSERT_TRUE(domain.Write(AnsiStr(), AnsiStr("UserId"), AnsiStr("ann")));
  ASSERT_TRUE(domain.Write(AnsiStr("sync"), AnsiStr("RootFolder"), AnsiStr(folder.c_str())));
  if (synced) {
    ASSERT_TRUE(domain.Write(AnsiStr("sync"), AnsiStr("Version"), 1u, false));
  }
}

// Everything the file manager stand-in wrote, after it installed the extension with the word.
std::vector<std::string> ExplorerRun(const std::string& word, const std::vector<std::string>& paths,
                                     const std::vector<std::string>& environment = {}) {
  std::vector<std::string> arguments{"--install", ExplorerText(SxExt::ExtensionPath()), word};
  arguments.insert(arguments.end(), paths.begin(), paths.end());
  cxtest::ToolProcess explorer(QIVEXPLORER_TOOL, arguments, environment);
  std::vector<std::string> lines;
  std::string line;
  while (explorer.ReadLine(line)) lines.push_back(line);
  EXPECT_EQ(explorer.Wait(), 0);
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines)
    if (line == wanted) return true;
  return false;
}

std::vector<std::string> IconRequestsOf(const std::vector<std::string>& notes) {
  std::vector<std::string> paths;
  for (const std::string& note : notes)
    if (note.rfind("copydata 0 1501 ", 0) == 0) {
      const size_t text = note.find(' ', 16);
      const size_t end = note.rfind(' ');
      paths.push_back(note.substr(text + 1, end - text - 1));
    }
  return paths;
}

// The fake desktop client of Ann's root, answering every icon-state request with the state.
plattest::PeerProcess* AnnsClient(int state) {
  const AnsiStr cls = KroBase::GetCXClassName();
  return new plattest::PeerProcess(QIVPEER_TOOL, {"--answer", std::to_string(state), ExplorerText(cls) + "=https://a.example/|ann"});
}

}  // namespace

TEST(FakeExplorer, TheRegisteredIdentifiersGiveTheirIconsAndPriorities) {
  ForgetExplorerSetup();
  const std::vector<std::string> lines = ExplorerRun("user", {});
  EXPECT_TRUE(HasLine(lines, "installed 00000000"));
  // In the order of their key names, as the file manager takes them.
  const std::vector<std::string> overlays{"overlay ZorelStateDataModifiedKT23 15 4", "overlay ZorelStateErrorKT23 12 1",
                                          "overlay ZorelStateOKKT23 11 0", "overlay ZorelStateUnavailableKT23 17 6"};
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.rfind("overlay ", 0) == 0 || line.rfind("failed ", 0) == 0) found.push_back(line);
  EXPECT_EQ(found, overlays);
  ForgetExplorerSetup();
}

// Each state of the desktop client shows its one overlay, or none; an item outside every sync root
// shows none and costs the desktop client no request.
TEST(FakeExplorer, EachStateOfTheDesktopClientShowsItsOverlay) {
  const struct {
    int state;
    const char* shown;
  } cases[] = {{-1, "none"},
               {0, "none"},
               {1, "ZorelStateOKKT23"},
               {2, "ZorelStateErrorKT23"},
               {3, "ZorelStateErrorKT23"},
               {4, "ZorelStateDataModifiedKT23"},
               {5, "ZorelStateDataModifiedKT23"},
               {6, "ZorelStateDataModifiedKT23"},
               {7, "ZorelStateUnavailableKT23"},
               {8, "none"},
               {9, "none"},
               {10, "none"}};
  for (const auto& c : cases) {
    ForgetExplorerSetup();
    RegisterAnnsRoot();
    std::unique_ptr<plattest::PeerProcess> client(AnnsClient(c.state));
    ASSERT_TRUE(client->ready());
    const std::vector<std::string> lines = ExplorerRun("user", {"C:\\Roots\\Ann\\doc.txt", "C:\\Other\\doc.txt"});
    EXPECT_TRUE(HasLine(lines, std::string("item C:\\Roots\\Ann\\doc.txt ") + c.shown)) << c.state;
    EXPECT_TRUE(HasLine(lines, "item C:\\Other\\doc.txt none")) << c.state;
    const std::vector<std::string> asked = IconRequestsOf(client->Quit());
    ASSERT_FALSE(asked.empty()) << c.state;
    for (const std::string& path : asked) EXPECT_EQ(path, "C:\\Roots\\Ann\\doc.txt") << c.state;
  }
  ForgetExplorerSetup();
}

// Items shown side by side are asked about from several threads at once; each gets its overlay and
// the desktop client is asked about each of them.
TEST(FakeExplorer, ItemsAskedFromSeveralThreadsEachGetTheirOverlay) {
  ForgetExplorerSetup();
  RegisterAnnsRoot();
  std::unique_ptr<plattest::PeerProcess> client(AnnsClient(5));
  ASSERT_TRUE(client->ready());
  std::vector<std::string> paths;
  for (int i = 0; i < 24; ++i) paths.push_back("C:\\Roots\\Ann\\folder\\item" + std::to_string(i) + ".txt");
  const std::vector<std::string> lines = ExplorerRun("user", paths);
  for (const std::string& path : paths) EXPECT_TRUE(HasLine(lines, "item " + path + " ZorelStateDataModifiedKT23")) << path;
  const std::vector<std::string> asked = IconRequestsOf(client->Quit());
  for (const std::string& path : paths) EXPECT_NE(std::find(asked.begin(), asked.end(), path), asked.end()) << path;
  ForgetExplorerSetup();
}

unsigned AnnsOfflineState() {
  Registry sync(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
  sync.Append(AnsiStr("[a.example]"));
  sync.Append(AnsiStr("ann"));
  return sync.Read(AnsiStr("sync"), AnsiStr("Offline"), 0u, false);
}

// The registered copy hook as the file manager asks it before deleting folders: a sync root goes to
// the recycle bin with its state recorded, its deletion for good goes to its desktop client instead,
// and any other folder goes on.
TEST(FakeExplorer, TheCopyHookHandsADeletionOfARootForGoodToItsDesktopClient) {
  ForgetExplorerSetup();
  RegisterAnnsRoot();
  std::vector<std::string> lines = ExplorerRun("user", {"--recycle", "C:\\Roots\\Ann", "--recycle", "C:\\Other"});
  EXPECT_TRUE(HasLine(lines, "copyhook ZorelCopyHookKT23 C:\\Roots\\Ann 6"));
  EXPECT_TRUE(HasLine(lines, "copyhook ZorelCopyHookKT23 C:\\Other 6"));
  EXPECT_EQ(AnnsOfflineState(), 13u);

  std::unique_ptr<plattest::PeerProcess> client(AnnsClient(1));
  ASSERT_TRUE(client->ready());
  lines = ExplorerRun("user", {"--delete", "C:\\Roots\\Ann", "--delete", "C:\\Roots\\Ann\\Docs"});
  EXPECT_TRUE(HasLine(lines, "copyhook ZorelCopyHookKT23 C:\\Roots\\Ann 2"));
  EXPECT_TRUE(HasLine(lines, "copyhook ZorelCopyHookKT23 C:\\Roots\\Ann\\Docs 6"));
  EXPECT_EQ(AnnsOfflineState(), 14u);
  size_t removals = 0;
  for (const std::string& note : client->Quit()) removals += note.rfind("copydata 0 3199 ", 0) == 0;
  EXPECT_EQ(removals, 1u);
  ForgetExplorerSetup();
}

// The command menu's verbs are there for file managers before build 22000 only.
TEST(FakeExplorer, TheCommandMenuIsOfferedOnlyBelowBuild22000) {
  for (const char* build : {"10.0.21999", "10.0.22000"}) {
    ForgetExplorerSetup();
    const std::vector<std::string> lines = ExplorerRun("-", {}, {std::string("QIVPLAT_WINVER=") + build});
    EXPECT_TRUE(HasLine(lines, "installed 00000000")) << build;
    EXPECT_EQ(HasLine(lines, "command ZorelMenuKT23.filesystem {69DA1E80-9176-46B2-AA76-60172F49645F}"),
              std::string(build) == "10.0.21999")
        << build;
  }
  ForgetExplorerSetup();
}

// The online action menu as the file manager shows it for a synchronised folder in one window: its
// entries from the folder's "actions.json", a click that reaches the client UI process (qivui), and
// the window's refresh marker, which the desktop client's "SX-Refresh" of the folder's object id
// makes refresh the folder in the file manager, until the window closes.
TEST(FakeExplorer, TheOnlineMenuOpensItsActionAndTheWindowsMarkerRefreshesTheFolder) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/qiv-sxexplorer-XXXXXX";
  const fs::path place = mkdtemp(pattern);
  const auto windows = ExplorerWindowsPath;
  const auto write = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  };
  const fs::path root = place / "Root";
  const fs::path docs = root / "Docs";
  write(root / ".meta.KT23" / "qozaddr.qrn", "QOZ.root");
  write(docs / ".meta.KT23" / "qozaddr.qrn", "QOZ.docs");
  write(docs / ".meta.KT23" / "qozuser.qrn", "ann");
  write(docs / "report.txt", "text");
  write(docs / ".meta.KT23" / "actions.json",
        R"([{"label": "Open on the web", "default": true, "explain": "Opens the folder's page",
             "uri": "https://a.example/qrnasp/app?step=web"},
            {"label": "Read the report", "uri": "file:///C:)" + (docs / "report.txt").string() + R"("}])");
  ForgetExplorerSetup();
  ASSERT_NO_FATAL_FAILURE(RegisterAnnsRoot(windows(root)));

  cxtest::ToolProcess ui(QIVUI_TOOL, {"--answer", "2201=1"});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  cxtest::ToolProcess explorer(QIVEXPLORER_TOOL, {"--install", ExplorerText(SxExt::ExtensionPath()), "user", "--menu",
                                                  windows(docs), "--invoke", "0", "--serve"});
  std::vector<std::string> lines;
  std::string line;
  while (explorer.ReadLine(line) && line != "serving") lines.push_back(line);
  ASSERT_EQ(line, "serving");
  std::vector<std::string> entries;
  for (const std::string& shown : lines)
    if (shown.rfind("entry ", 0) == 0 || shown.rfind("default ", 0) == 0) entries.push_back(shown);
  EXPECT_EQ(entries, (std::vector<std::string>{"entry 1001 Read the report", "entry 1000 Open on the web", "default 1000"}));
  // Each entry's help text, as the handler answers it for the entry's offset.
  std::vector<std::string> helps;
  for (const std::string& shown : lines)
    if (shown.rfind("help ", 0) == 0) helps.push_back(shown);
  EXPECT_EQ(helps, (std::vector<std::string>{"help 1001 ", "help 1000 Opens the folder's page"}));
  EXPECT_TRUE(HasLine(lines, "invoked 0 00000000"));
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line.rfind("copydata 2201 \"https://a.example/|ann|||||\" ", 0), 0u) << line;
  EXPECT_NE(line.find("qrnvext.dll?step=web&venv_parent=QOZ.root&venv_object=QOZ.docs"), std::string::npos) << line;

  // The desktop client's refreshes: the object id of the folder, then (as after an upload) a
  // document's address, which no marker lists.
  const QivGuiBase::WideStr sinkClass(KroBase::GetSXClassName());
  ASSERT_NE(FindWindowW(sinkClass.GetStr(), u"https://a.example/|ann"), nullptr);
  KroBase::RunActionInWindows(4200, sinkClass, AnsiStr("QOZ.docs"));
  KroBase::RunActionInWindows(4200, sinkClass, AnsiStr("https://a.example/qrndav/Docs/report.txt"));
  ASSERT_TRUE(explorer.Send("quit"));
  std::vector<std::string> after;
  while (explorer.ReadLine(line)) after.push_back(line);
  EXPECT_EQ(explorer.Wait(), 0);
  EXPECT_EQ(after, (std::vector<std::string>{"notify 2000 " + windows(docs), "notify 1000 " + windows(root), "closed 0"}));
  EXPECT_EQ(FindWindowW(sinkClass.GetStr(), nullptr), nullptr);

  // The folder's background asked for its default entry only, as a double click asks.
  cxtest::ToolProcess background(QIVEXPLORER_TOOL, {"--background", windows(docs), "--flags", "1"});
  std::vector<std::string> shown;
  while (background.ReadLine(line))
    if (line.rfind("entry ", 0) == 0 || line.rfind("default ", 0) == 0 || line.rfind("closed ", 0) == 0) shown.push_back(line);
  EXPECT_EQ(background.Wait(), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"entry 1000 Open on the web", "default 1000", "closed 0"}));
  ForgetExplorerSetup();
  std::error_code ignored;
  fs::remove_all(place, ignored);
}

// The command menu as a file manager before build 22000 asks it for the folder a window shows: no
// item array, only the window as the site, whose view gives the folder. The folder's item
// information comes from its desktop client (qivpeer), a click on "Keep Folder Up to Date" reaches the
// client UI process (qivui); a window that builds its "New" menu without items offers nothing.
TEST(FakeExplorer, TheCommandMenuOfAFolderShownTakesTheFolderFromItsWindow) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/qiv-sxcommand-XXXXXX";
  const fs::path place = mkdtemp(pattern);
  const auto windows = ExplorerWindowsPath;
  const fs::path root = place / "Root";
  const fs::path docs = root / "Docs";
  fs::create_directories(docs);
  ForgetExplorerSetup();
  ASSERT_NO_FATAL_FAILURE(RegisterAnnsRoot(windows(root), true));
  // A folder not kept up to date, in the extension's own scope.
  const std::string flags = std::to_string(0x08 | (scope_per_user ? 0x01 : 0));
  const AnsiStr cls = KroBase::GetCXClassName();
  plattest::PeerProcess client(QIVPEER_TOOL, {"--buffer", "1502=1 \"QOZ.docs\" \"\" " + flags,
                                              ExplorerText(cls) + "=https://a.example/|ann"});
  ASSERT_TRUE(client.ready());
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  const std::string verb = "ZorelMenuKT23.filesystem";
  const std::vector<std::string> lines =
      ExplorerRun("-", {"--command", windows(docs), "--invoke", "5"}, {"QIVPLAT_WINVER=10.0.21999"});
  std::vector<std::string> shown;
  for (const std::string& line : lines)
    if (line.rfind("commandmenu ", 0) == 0 || line.rfind("subcommand ", 0) == 0 || line.rfind("invoked ", 0) == 0)
      shown.push_back(line);
  const std::string title = scope_per_user ? "Cloud Folder" : "Zorel Folder";
  EXPECT_EQ(shown, (std::vector<std::string>{"commandmenu " + verb + " 1 0 " + title, "subcommand 0 Show in Zorel Web Client",
                                             "subcommand 1 Show Properties in Zorel Web Client", "subcommand 2 -",
                                             "subcommand 3 Copy link", "subcommand 4 -",
                                             "subcommand 5 Keep Folder Up to Date", "subcommand 6 Remove Local Files",
                                             "invoked 5 00000000"}));
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "copydata 3002 0:" + windows(docs));

  // The "New" menu's window without items: the parent is a separator, hidden, with nothing below.
  const std::vector<std::string> newMenu =
      ExplorerRun("-", {"--command", windows(docs), "--new-menu", "2"}, {"QIVPLAT_WINVER=10.0.21999"});
  EXPECT_TRUE(HasLine(newMenu, "commandmenu " + verb + " 8 2 ")) << newMenu.size();
  for (const std::string& one : newMenu) EXPECT_NE(one.rfind("subcommand ", 0), 0u) << one;
  const std::vector<std::string> notes = client.Quit();
  EXPECT_FALSE(notes.empty());
  ForgetExplorerSetup();
  std::error_code ignored;
  fs::remove_all(place, ignored);
}

// A file selected in a synced folder, asked as a file manager before build 22000 asks it: every overlay
// identifier answers for itself and only the one of the desktop client's state claims the file, with
// the extension's own icon; the command menu, handed the file as the selection, offers a file's
// commands with their tooltips and no folder command.
TEST(FakeExplorer, ASelectedFileGetsTheOverlayAndTheCommandsOfItsState) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/qiv-sxfile-XXXXXX";
  const fs::path place = mkdtemp(pattern);
  const auto windows = ExplorerWindowsPath;
  const fs::path root = place / "Root";
  fs::create_directories(root / "Docs");
  const fs::path report = root / "Docs" / "report.txt";
  std::ofstream(report) << "a synced file\n";
  ForgetExplorerSetup();
  ASSERT_NO_FATAL_FAILURE(RegisterAnnsRoot(windows(root), true));
  // A file with an upload to do (state 5), in the extension's own scope.
  const std::string flags = std::to_string(scope_per_user ? 0x01 : 0);
  const AnsiStr cls = KroBase::GetCXClassName();
  plattest::PeerProcess client(QIVPEER_TOOL, {"--answer", "5", "--buffer", "1502=5 \"QOZ.report\" \"\" " + flags,
                                              ExplorerText(cls) + "=https://a.example/|ann"});
  ASSERT_TRUE(client.ready());
  const std::string file = windows(report);
  const std::vector<std::string> lines =
      ExplorerRun("user", {"--members", "--command-item", file, file}, {"QIVPLAT_WINVER=10.0.21999"});
  std::vector<std::string> members, shown, icons;
  for (const std::string& line : lines) {
    if (line.rfind("member ", 0) == 0) members.push_back(line);
    if (line.rfind("commandmenu ", 0) == 0 || line.rfind("subcommand ", 0) == 0 || line.rfind("subtip ", 0) == 0)
      shown.push_back(line);
    if (line.rfind("overlayinfo ", 0) == 0) icons.push_back(line);
  }
  std::sort(members.begin(), members.end());
  const std::string member = "member " + file + " ";
  EXPECT_EQ(members, (std::vector<std::string>{member + "ZorelStateDataModifiedKT23 00000000", member + "ZorelStateErrorKT23 00000001",
                                               member + "ZorelStateOKKT23 00000001",
                                               member + "ZorelStateUnavailableKT23 00000001"}));
  EXPECT_TRUE(HasLine(lines, "item " + file + " ZorelStateDataModifiedKT23"));
  ASSERT_EQ(icons.size(), 4u);
  for (const std::string& icon : icons) EXPECT_NE(icon.find(" 3 " + ExplorerText(SxExt::ExtensionPath())), std::string::npos) << icon;
  const std::string title = scope_per_user ? "Cloud Folder" : "Zorel Folder";
  EXPECT_EQ(shown, (std::vector<std::string>{"commandmenu ZorelMenuKT23.filesystem 1 0 " + title,
                                             "subcommand 0 Show in Zorel Web Client", "subtip 0 Opens the item in the browser",
                                             "subcommand 1 Show Properties in Zorel Web Client",
                                             "subtip 1 Shows the properties of the item in the browser", "subcommand 2 -",
                                             "subcommand 3 Copy link", "subtip 3 Copy link", "subcommand 4 -"}));
  client.Quit();
  ForgetExplorerSetup();
  std::error_code ignored;
  fs::remove_all(place, ignored);
}
