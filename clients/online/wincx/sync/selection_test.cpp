// Selecting server objects: the grouping of the
// requests into one file-manager call per folder and one browser call per server parent, object
// queries, the dated "select" tasks, and the whole handler against a real sync engine.
#include "clients/online/wincx/sync/selection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clients/online/wincx/context/bulletin.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/kro/base/KroBase.h"
#include "clients/sync/filesystem/testing/workerfixture.h"
#include "plat/clock.h"
#include "plat/systime.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/filemanagerbus.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"

namespace {

using QivGuiBase::AnsiStr;

std::vector<std::string> Strings(const std::vector<AnsiStr>& texts) {
  std::vector<std::string> out;
  for (const AnsiStr& t : texts) out.emplace_back(t.GetStr());
  return out;
}

TEST(SelectionRequests, TheLocalIdentityTextChoosesTheFolderOrTheContainer) {
  CX::SelectionRequest local = CX::SelectionRequest::FromWsidInfo(AnsiStr("WA"), AnsiStr("F/r/d/a.txt"));
  EXPECT_STREQ(local.itemPath.GetStr(), "/r/d/a.txt");
  EXPECT_STREQ(local.folder.GetStr(), "/r/d");
  EXPECT_STREQ(local.wsid.GetStr(), "WA");
  EXPECT_EQ(local.container.GetLen(), 0u);
  CX::SelectionRequest remote = CX::SelectionRequest::FromWsidInfo(AnsiStr("WA"), AnsiStr("WWP"));
  EXPECT_STREQ(remote.container.GetStr(), "WP");
  EXPECT_STREQ(remote.wsid.GetStr(), "WA");
  for (const char* info : {"", "X", "Q/elsewhere"}) {
    CX::SelectionRequest self = CX::SelectionRequest::FromWsidInfo(AnsiStr("WA"), AnsiStr(info));
    EXPECT_STREQ(self.container.GetStr(), "WA") << info;
    EXPECT_EQ(self.wsid.GetLen() + self.folder.GetLen(), 0u) << info;
  }
}

TEST(SelectionRequests, OneEntryPerFolderAndPerServerParent) {
  const std::string dir = testing::TempDir() + "sel" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p '" + dir + "/d' '" + dir + "/e'").c_str()), 0);
  CX::SelectionList list;
  for (const char* name : {"/d/a", "/d/b", "/e/c", "/d/./x"})
    list.Add(CX::SelectionRequest::FromWsidInfo(AnsiStr("W"), AnsiStr(("F" + dir + name).c_str())));
  list.Add(CX::SelectionRequest::FromWsidInfo(AnsiStr("WA"), AnsiStr("WWP")));
  list.Add(CX::SelectionRequest::FromWsidInfo(AnsiStr("WB"), AnsiStr("WWP")));
  list.Add(CX::SelectionRequest::FromWsidInfo(AnsiStr("WC"), AnsiStr("WWQ")));
  const std::vector<CX::SelectionEntry>& entries = list.GetEntries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(Strings(entries[0].explorerItems),
            (std::vector<std::string>{dir + "/d/a", dir + "/d/b", dir + "/d/./x"}));
  EXPECT_EQ(Strings(entries[1].explorerItems), std::vector<std::string>{dir + "/e/c"});
  EXPECT_EQ(Strings(entries[2].webItems), (std::vector<std::string>{"WA", "WB"}));
  EXPECT_EQ(Strings(entries[3].webItems), std::vector<std::string>{"WC"});
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(SelectionRequests, AnObjectQueryShowsItsLocationOrItsPartsBelow512Characters) {
  const std::string dir = testing::TempDir() + "selq" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p '" + dir + "' && touch '" + dir + "/f.txt'").c_str()), 0);
  // The location is a file: its folder opens with it selected; a gone location walks up.
  CX::SelectionEntry file =
      CX::SelectionEntry::FromObjectQuery('F', AnsiStr("q"), AnsiStr("WP"), AnsiStr((dir + "/f.txt").c_str()));
  EXPECT_STREQ(file.folder.GetStr(), dir.c_str());
  EXPECT_EQ(Strings(file.explorerItems), std::vector<std::string>{dir + "/f.txt"});
  EXPECT_EQ(file.container.GetLen(), 0u);
  CX::SelectionEntry gone =
      CX::SelectionEntry::FromObjectQuery('F', AnsiStr("q"), AnsiStr("WP"), AnsiStr((dir + "/x/y").c_str()));
  EXPECT_STREQ(gone.folder.GetStr(), dir.c_str());
  EXPECT_TRUE(gone.explorerItems.empty());
  // Another kind: the parent with the query's parts while fewer than 512 characters were taken.
  const std::string part(200, 'p');
  CX::SelectionEntry web = CX::SelectionEntry::FromObjectQuery(
      'W', AnsiStr((part + ";" + part + ";" + part + ";" + part).c_str()), AnsiStr("WP"), AnsiStr(dir.c_str()));
  EXPECT_STREQ(web.container.GetStr(), "WP");
  EXPECT_EQ(web.folder.GetLen(), 0u);
  EXPECT_EQ(web.webItems.size(), 3u);
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// The browser, recorded (until the browser issue the opening is a stand-in over a known browser).
// The file manager is the recording one on a private session bus.
class RecordingShell : public CX::ISelectionPeers {
 public:
  HRESULT OpenInBrowser(const AnsiStr& url) override {
    calls.push_back(std::string("browse ") + url.GetStr());
    return S_OK;
  }
  std::vector<std::string> calls;
};

// The local folder's part of the showing, over the file manager and the "explore" verb.
class FolderSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "self" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p '" + dir_ + "/d' && touch '" + dir_ + "/d/a.txt' '" + dir_ + "/d/b.txt'").c_str()), 0);
    CX::SetSelectionPeers(&shell_);
  }
  void TearDown() override {
    CX::SetSelectionPeers(nullptr);
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  AnsiStr Path(const std::string& relative) const { return AnsiStr((dir_ + relative).c_str()); }
  std::string Uri(const std::string& relative) const { return "file://" + dir_ + relative; }
  std::string dir_;
  RecordingShell shell_;
};

TEST_F(FolderSelection, AnItemGoneSinceItWasListedIsLeftOutAndTheOthersAreSelected) {
  QivTest::FileManagerBus bus;
  EXPECT_EQ(CX::OpenFolderAndSelectItems(Path("/d"), {Path("/d/a.txt"), Path("/d/gone.txt"), Path("/d/b.txt")}),
            S_OK);
  // With every item gone the folder alone is shown; a folder gone is an error.
  EXPECT_EQ(CX::OpenFolderAndSelectItems(Path("/d"), {Path("/d/gone.txt")}), S_OK);
  EXPECT_EQ(CX::OpenFolderAndSelectItems(Path("/gone"), {Path("/d/a.txt")}), E_OUTOFMEMORY);
  EXPECT_EQ(bus.Calls(), (std::vector<std::string>{"ShowItems " + Uri("/d/a.txt") + " " + Uri("/d/b.txt"),
                                                   "ShowFolders " + Uri("/d")}));
}

TEST_F(FolderSelection, AFolderWithoutItemsOpensOverTheExploreVerbAndNoFileManagerFallsToTheWebView) {
  CX::SelectionEntry folderOnly;
  folderOnly.folder = Path("/d");
  CX::SelectionEntry both;
  both.folder = Path("/d");
  both.explorerItems = {Path("/d/a.txt")};
  both.container = AnsiStr("WP");
  both.webItems = {AnsiStr("WA")};
  {
    QivTest::FileManagerBus bus;
    EXPECT_TRUE(folderOnly.Show(AnsiStr("https://srv/")));
    EXPECT_TRUE(both.Show(AnsiStr("https://srv/")));
    EXPECT_EQ(bus.Calls(), (std::vector<std::string>{"ShowFolders " + Uri("/d"), "ShowItems " + Uri("/d/a.txt")}));
    EXPECT_TRUE(shell_.calls.empty());
  }
  QivTest::FileManagerBus none(QivTest::FileManagerBus::Peer::kNone);
  EXPECT_EQ(shell_.OpenFolderInExplorer(Path("/d")), HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
  EXPECT_FALSE(folderOnly.Show(AnsiStr("https://srv/")));
  EXPECT_TRUE(both.Show(AnsiStr("https://srv/")));
  EXPECT_EQ(shell_.calls, std::vector<std::string>{
                              "browse https://srv/qrnasp/content/bin/qrnvext.dll?mx=WP&venv_selection=[WA]&cm=1"});
}

TEST(SelectionRequests, AContainerViewIsKeptOnlyWhenItIsAWholeDenotation) {
  RecordingShell shell;
  CX::SetSelectionPeers(&shell);
  for (const char* container : {"WP$QOZ.1.2.3.4", "WP$QOZ.1.2.3", "WP"}) {
    CX::SelectionRequest request;
    request.container = AnsiStr(container);
    request.wsid = AnsiStr("WA");
    EXPECT_TRUE(CX::SelectionEntry(request).Show(AnsiStr("https://srv/")));
  }
  CX::SetSelectionPeers(nullptr);
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{
                "browse https://srv/qrnasp/content/bin/qrnvext.dll?mx=WP&venv_view=QOZ.1.2.3.4&venv_selection=[WA]&cm=1",
                "browse https://srv/qrnasp/content/bin/qrnvext.dll?mx=WP&venv_selection=[WA]&cm=1",
                "browse https://srv/qrnasp/content/bin/qrnvext.dll?mx=WP&venv_selection=[WA]&cm=1"}));
}

// The handler of message 1051 on a context with a real engine over a real root folder.
class SelectObjects : public TyvoTest::WorkerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TyvoTest::WorkerFixture::SetUp());
    cx_ = CX::QrnUserContext::Create(AnsiStr("https://srv.example/"), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
    cx_->SetSyncEngine(engine_);
    key_ = KroBase::GetCXRegistry(cx_->GetWsContext().GetDomainHref(), AnsiStr("tester"));
    key_.RemoveKey();
    CX::SetSelectionPeers(&shell_);
    bus_ = std::make_unique<QivTest::FileManagerBus>();
    QivPlat::ManualClock::Install();
    QivPlat::TestWallClock::Install(133000000000000000ull);
  }
  void TearDown() override {
    QivPlat::TestWallClock::Uninstall();
    QivPlat::ManualClock::Uninstall();
    bus_.reset();
    CX::SetSelectionPeers(nullptr);
    key_.RemoveKey();
    if (cx_ != nullptr) cx_->Release();
    TyvoTest::WorkerFixture::TearDown();
  }
  void Task(const char* wsid, char kind) {
    QivGuiBase::Registry object(key_);
    object.Append(AnsiStr("objs"));
    object.Append(AnsiStr(wsid));
    ASSERT_TRUE(object.Write(AnsiStr(""), AnsiStr("wsid"), AnsiStr(wsid)));
    ASSERT_TRUE(object.Write(AnsiStr(""), AnsiStr("wsname"), AnsiStr(wsid)));
    QivGuiBase::Registry tasks(object);
    tasks.Append(AnsiStr("tasks"));
    ASSERT_TRUE(CX::WriteMark(tasks, AnsiStr("select"), kind));
  }
  CX::QrnUserContext* cx_ = nullptr;
  QivGuiBase::Registry key_;
  RecordingShell shell_;
  std::unique_ptr<QivTest::FileManagerBus> bus_;
};

TEST_F(SelectObjects, ThreeLocalCopiesInOneFolderOpenItOnceWithThreeItems) {
  for (const char* wsid : {"WA", "WB", "WC"}) {
    Document(std::string(wsid) + ".txt", wsid, 0);
    ASSERT_NO_FATAL_FAILURE(Task(wsid, 'F'));
  }
  EXPECT_EQ(cx_->SelectObjects('F'), 1);
  EXPECT_EQ(bus_->Calls(), std::vector<std::string>{"ShowItems file://" + root_ + "/WA.txt file://" + root_ +
                                                    "/WB.txt file://" + root_ + "/WC.txt"});
  EXPECT_TRUE(shell_.calls.empty());
  // The tasks were consumed.
  EXPECT_EQ(cx_->SelectObjects('F'), 0);
  EXPECT_EQ(bus_->Calls().size(), 1u);
}

TEST_F(SelectObjects, WithoutAFileManagerLocalCopiesAreNotShownAndTheAnswerIsFalse) {
  bus_ = std::make_unique<QivTest::FileManagerBus>(QivTest::FileManagerBus::Peer::kNone);
  Document("a.txt", "WA", 0);
  ASSERT_NO_FATAL_FAILURE(Task("WA", 'F'));
  EXPECT_EQ(cx_->SelectObjects('F'), 0);
  EXPECT_TRUE(shell_.calls.empty());
}

TEST_F(SelectObjects, KindWShowsTheObjectsInTheWebApplicationUnderTheirServerParent) {
  for (const char* wsid : {"a", "b"}) {
    Document(std::string(wsid) + ".txt", wsid, 0);
    ASSERT_NO_FATAL_FAILURE(Task(wsid, 'W'));
  }
  EXPECT_EQ(cx_->SelectObjects('W'), 1);
  ASSERT_EQ(shell_.calls.size(), 1u);
  EXPECT_EQ(shell_.calls[0], "browse https://srv.example/qrnasp/content/bin/qrnvext.dll?mx=W1&venv_selection=[a,b]&cm=1");
  // Only the browser: the local copies are not shown.
  EXPECT_TRUE(bus_->Calls().empty());
}

// With the client's own peers the web application opens in the browser registered for https: a
// known browser (one named msedge, here a recorder of its arguments) gets the one URL.
TEST_F(SelectObjects, TheWebApplicationOpensInTheBrowserRegisteredForHttps) {
  CX::SetSelectionPeers(nullptr);
  const std::string dir = testing::TempDir() + "browser" + std::to_string(getpid());
  const std::string host = dir + "/Edge/msedge.exe";
  ASSERT_EQ(system(("mkdir -p '" + dir + "/Edge'").c_str()), 0);
  std::ofstream(host) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << host << ".part'\nmv '"
                      << host << ".part' '" << host << ".record'\n";
  ASSERT_EQ(chmod(host.c_str(), 0755), 0);
  std::string windows = "C:" + host;
  for (char& c : windows)
    if (c == '/') c = '\\';
  QivGuiBase::Registry("HKEY_CLASSES_ROOT\\https").RemoveKey();
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\https\\shell\\open\\command", nullptr, nullptr,
                                      ("\"" + windows + "\" --single-argument %1").c_str()));
  for (const char* wsid : {"a", "b"}) {
    Document(std::string(wsid) + ".txt", wsid, 0);
    ASSERT_NO_FATAL_FAILURE(Task(wsid, 'W'));
  }
  EXPECT_EQ(cx_->SelectObjects('W'), 1);
  const std::string record = host + ".record";
  for (int i = 0; i < 3000 && access(record.c_str(), F_OK) != 0; ++i) usleep(10000);
  std::vector<std::string> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "--single-argument",
                       "https://srv.example/qrnasp/content/bin/qrnvext.dll?mx=W1&venv_selection=[a,b]&cm=1"}));
  EXPECT_TRUE(bus_->Calls().empty());
  QivGuiBase::Registry("HKEY_CLASSES_ROOT\\https").RemoveKey();
  ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A task WSID of an object query (beginning with X) is read from the query's saved state in the
// user's "sync" data folder: kind F opens the query's local folder, another kind the web
// application at the query's parent with the queried objects selected. A query without saved state
// shows nothing.
TEST_F(SelectObjects, AnObjectQueryIsShownFromItsSavedState) {
  const QivGuiBase::Directory sync =
      KroBase::GetCXDataDir(AnsiStr("sync"), cx_->GetWsContext().GetDomainHref(), AnsiStr("tester"));
  ASSERT_TRUE(QivGuiBase::Directory(sync, AnsiStr("X-5")).Create(true, false));
  KroBase::ObjQuery saved(AnsiStr("X-5"), sync);
  saved.queryText = AnsiStr("WA;WB");
  saved.parent = AnsiStr("WP");
  saved.displayText = AnsiStr("two objects");
  AnsiStr error;
  ASSERT_TRUE(saved.InitializeState(error)) << error.GetStr();
  const std::string location = root_ + "/export";
  ASSERT_EQ(mkdir(location.c_str(), 0755), 0);
  ASSERT_TRUE(saved.ActivateState(error, QivGuiBase::Directory(AnsiStr(location.c_str())))) << error.GetStr();

  ASSERT_NO_FATAL_FAILURE(Task("X-5", 'W'));
  EXPECT_EQ(cx_->SelectObjects('W'), 1);
  EXPECT_EQ(shell_.calls, std::vector<std::string>{
                              "browse https://srv.example/qrnasp/content/bin/qrnvext.dll?mx=WP&venv_selection=[WA,WB]&cm=1"});
  ASSERT_NO_FATAL_FAILURE(Task("X-5", 'F'));
  EXPECT_EQ(cx_->SelectObjects('F'), 1);
  EXPECT_EQ(bus_->Calls(), std::vector<std::string>{"ShowFolders file://" + location});

  ASSERT_NO_FATAL_FAILURE(Task("X-9", 'W'));
  EXPECT_EQ(cx_->SelectObjects('W'), 0);
  EXPECT_EQ(shell_.calls.size(), 1u);
  EXPECT_EQ(bus_->Calls().size(), 1u);
  EXPECT_TRUE(sync.Remove(true, true));
}

TEST_F(SelectObjects, ATaskOlderThan15MinutesIsDroppedAndTheAnswerIsFalse) {
  Document("a.txt", "WA", 0);
  ASSERT_NO_FATAL_FAILURE(Task("WA", 'F'));
  QivPlat::ManualClock::AdvanceMilliseconds(16 * 60 * 1000);
  EXPECT_EQ(cx_->SelectObjects('F'), 0);
  EXPECT_TRUE(shell_.calls.empty());
  EXPECT_TRUE(bus_->Calls().empty());
  QivGuiBase::Registry object(key_);
  object.Append(AnsiStr("objs"));
  object.Append(AnsiStr("WA"));
  EXPECT_FALSE(object.IsValueName(AnsiStr("tasks"), AnsiStr("select")));
}

TEST(ResolveTasks, TheTaskThatABulletinWritesIsFoundOnceWithoutConsumingItStopsAtTheFirst) {
  const QivGuiBase::Registry root(AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\ResolveTasks"));
  root.RemoveKey();
  for (const char* wsid : {"QOZ.1.1", "QOZ.1.2"}) {
    QivGuiBase::Registry object(root);
    object.Append(AnsiStr("objs")).Append(KroBase::MakeWsidKey(AnsiStr(wsid)));
    ASSERT_TRUE(object.Write(AnsiStr(""), AnsiStr("wsid"), AnsiStr(wsid)));
    ASSERT_TRUE(object.Write(AnsiStr(""), AnsiStr("wsname"), AnsiStr((std::string(wsid) + ".docx").c_str())));
    CX::BulletinEntry entry;
    entry.Bind(object, AnsiStr(wsid));
    ASSERT_TRUE(entry.SelectDocument(AnsiStr("copy"), 'W'));
  }
  std::vector<AnsiStr> wsids{AnsiStr("left over")}, names;
  EXPECT_TRUE(CX::ResolveTasks(root, "copy", 'W', wsids, names, false));
  ASSERT_EQ(wsids.size(), 1u) << "the lists start empty and the walk stops at the first";
  EXPECT_EQ(std::string(names[0].GetStr()), std::string(wsids[0].GetStr()) + ".docx");
  EXPECT_FALSE(CX::ResolveTasks(root, "copy", 'F', wsids, names, true)) << "another letter";
  EXPECT_TRUE(CX::ResolveTasks(root, "copy", 'W', wsids, names, true));
  EXPECT_EQ(wsids.size(), 2u);
  EXPECT_FALSE(CX::ResolveTasks(root, "copy", 'W', wsids, names, true)) << "consumed";
  root.RemoveKey();
}

}  // namespace
