// Selecting server objects: the URL of the web view with every value encoded, the grouping of the
// requests into one file-manager call per folder and one browser call per server parent, object
// queries, the dated "select" tasks, and the whole handler against a real sync engine.
#include "clients/online/wincx/selection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clients/online/wincx/synccommands.h"
#include "clients/online/wincx/usercontext.h"
#include "clients/sync/filesystem/testing/workerfixture.h"
#include "plat/clock.h"
#include "plat/systime.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;

std::vector<AnsiStr> Items(std::initializer_list<const char*> texts) {
  std::vector<AnsiStr> out;
  for (const char* t : texts) out.emplace_back(t);
  return out;
}

std::vector<std::string> Strings(const std::vector<AnsiStr>& texts) {
  std::vector<std::string> out;
  for (const AnsiStr& t : texts) out.emplace_back(t.GetStr());
  return out;
}

TEST(ShowWsid, TheUrlSelectsTheItemsAndEncodesEveryValue) {
  const struct {
    const char* wsid;
    const char* view;
    std::vector<AnsiStr> items;
    const char* url;
  } cases[] = {
      {"W1", "", Items({"a", "b"}), "https://srv/qrnasp/content/bin/qrnvext.dll?mx=W1&venv_selection=[a,b]&cm=1"},
      {"W1", "QOZ.1.2.3.4", {}, "https://srv/qrnasp/content/bin/qrnvext.dll?mx=W1&venv_view=QOZ.1.2.3.4&cm=1"},
      {"", "", {}, "https://srv/&cm=1"},
      // A value cannot add arguments or end the URL: "&", "#", "=", "," and blanks are encoded.
      {"W1&mx=W2#x", "v=1", Items({"a,b", "c d"}),
       "https://srv/qrnasp/content/bin/qrnvext.dll?mx=W1%26mx%3DW2%23x&venv_view=v%3D1"
       "&venv_selection=[a%2Cb,c%20d]&cm=1"},
      {"W$(1):~x", "", {}, "https://srv/qrnasp/content/bin/qrnvext.dll?mx=W$(1):~x&cm=1"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(CX::MakeShowWsidUrl(AnsiStr("https://srv/"), AnsiStr(c.wsid), AnsiStr(c.view), c.items).GetStr(),
                 c.url);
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

// The file manager and the browser, recorded.
class RecordingShell : public CX::ISelectionPeers {
 public:
  HRESULT OpenFolderAndSelectItems(const AnsiStr& folder, const std::vector<AnsiStr>& items) override {
    std::string line = std::string("select ") + folder.GetStr();
    for (const AnsiStr& item : items) line += std::string(" ") + item.GetStr();
    calls.push_back(line);
    return S_OK;
  }
  HRESULT OpenFolderInExplorer(const AnsiStr& folder) override {
    calls.push_back(std::string("explore ") + folder.GetStr());
    return S_OK;
  }
  HRESULT OpenInBrowser(const AnsiStr& url) override {
    calls.push_back(std::string("browse ") + url.GetStr());
    return S_OK;
  }
  std::vector<std::string> calls;
};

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
    QivPlat::ManualClock::Install();
    QivPlat::TestWallClock::Install(133000000000000000ull);
  }
  void TearDown() override {
    QivPlat::TestWallClock::Uninstall();
    QivPlat::ManualClock::Uninstall();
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
    ASSERT_TRUE(CX::WriteMark(object, AnsiStr("select"), kind));
  }
  CX::QrnUserContext* cx_ = nullptr;
  QivGuiBase::Registry key_;
  RecordingShell shell_;
};

TEST_F(SelectObjects, ThreeLocalCopiesInOneFolderOpenItOnceWithThreeItems) {
  for (const char* wsid : {"WA", "WB", "WC"}) {
    Document(std::string(wsid) + ".txt", wsid, 0);
    ASSERT_NO_FATAL_FAILURE(Task(wsid, 'F'));
  }
  EXPECT_EQ(cx_->SelectObjects('F'), 1);
  EXPECT_EQ(shell_.calls, std::vector<std::string>{"select " + root_ + " " + root_ + "/WA.txt " + root_ +
                                                   "/WB.txt " + root_ + "/WC.txt"});
  // The tasks were consumed.
  EXPECT_EQ(cx_->SelectObjects('F'), 0);
}

TEST_F(SelectObjects, KindWShowsTheObjectsInTheWebApplicationUnderTheirServerParent) {
  for (const char* wsid : {"a", "b"}) {
    Document(std::string(wsid) + ".txt", wsid, 0);
    ASSERT_NO_FATAL_FAILURE(Task(wsid, 'W'));
  }
  EXPECT_EQ(cx_->SelectObjects('W'), 1);
  ASSERT_EQ(shell_.calls.size(), 1u);
  EXPECT_EQ(shell_.calls[0], "browse https://srv.example/qrnasp/content/bin/qrnvext.dll?mx=W1&venv_selection=[a,b]&cm=1");
}

TEST_F(SelectObjects, ATaskOlderThan15MinutesIsDroppedAndTheAnswerIsFalse) {
  Document("a.txt", "WA", 0);
  ASSERT_NO_FATAL_FAILURE(Task("WA", 'F'));
  QivPlat::ManualClock::AdvanceMilliseconds(15 * 60 * 1000 + 1000);
  EXPECT_EQ(cx_->SelectObjects('F'), 0);
  EXPECT_TRUE(shell_.calls.empty());
  QivGuiBase::Registry object(key_);
  object.Append(AnsiStr("objs"));
  object.Append(AnsiStr("WA"));
  EXPECT_FALSE(object.IsValueName(AnsiStr("select")));
}

}  // namespace
