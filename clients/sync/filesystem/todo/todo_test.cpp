// The to-do processing over the real store, the real folder and the workspace in memory: the road of one
// local change, the choice of the folder to look at, the blocking that moves down, the bits a run leaves, and
// the creation and change steps it delegates.
#include "clients/sync/filesystem/todo/todo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/create/create.h"
#include "clients/sync/filesystem/select/selection.h"
#include "clients/sync/filesystem/testing/workerfixture.h"
#include "plat/clock.h"
#include "qiv/gui/base/files/dirwatch.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::SEntry;

class ToDoTest : public TyvoTest::WorkerFixture {
 protected:
  void SetUp() override {
    QivPlat::ManualClock::Install();
    WorkerFixture::SetUp();
  }
  void TearDown() override {
    TearDownDump();
    WorkerFixture::TearDown();
    QivPlat::ManualClock::Uninstall();
  }
  HRESULT Process(const SEntry& entry) {
    Tyvo::MonTransaction tx(engine_->GetMonitoringApplication(), engine_->GetWsContext(), nullptr);
    return Tyvo::ProcessToDoEntry(*worker_, stores_, &tx, entry);
  }
  SEntry RootRow() { return Row(rootId_.index); }
  // The place of the first line that starts with head, from the line at "from" on; npos when none.
  size_t LineAt(const std::string& head, size_t from = 0) const {
    const std::vector<std::string> lines = Lines();
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].rfind(head, 0) == 0) return i;
    return std::string::npos;
  }
  size_t CallAt(const TyvoTest::CallRecord& record, const std::string& head, size_t from = 0) const {
    const std::vector<std::string> calls = record.Calls();
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i].rfind(head, 0) == 0) return i;
    return std::string::npos;
  }
  void TearDownDump() {
    if (::testing::Test::HasFailure() && getenv("TODO_DUMP") != nullptr) {
      for (const std::string& l : Lines()) std::printf("%s\n", l.c_str());
      for (const std::string& l : ws_->Calls()) std::printf("WS %s\n", l.c_str());
      for (const std::string& l : fs_->Calls()) std::printf("FS %s\n", l.c_str());
    }
  }
};

TEST_F(ToDoTest, ASavedDocumentIsUploadedAfterTwoSecondsOfSilenceAndItsStatesGoBlueThenClean) {
  SEntry doc = Document("saved.txt", "WS1", 0);
  StartThreads();
  Put(root_ + "/saved.txt", "the document as saved again, longer");
  worker_->RecordEvent(root_.c_str(), "saved.txt", QivGuiBase::DirectoryWatcher::ChangeModified);
  Tyvo::WorkerParts& parts = worker_->GetParts();
  QivPlat::ManualClock::AdvanceMilliseconds(1999);
  ASSERT_TRUE(SUCCEEDED(parts.FsEvents(*worker_, stores_)));
  EXPECT_EQ(Row(doc.fsid).todo, 0u);
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  ASSERT_TRUE(SUCCEEDED(parts.FsEvents(*worker_, stores_)));
  EXPECT_EQ(Row(doc.fsid).todo, static_cast<uint32_t>(Tyvo::TODO_FS_BLOB));

  // The to-do is picked; the folder is refreshed and the document marked for upload.
  ASSERT_TRUE(SUCCEEDED(Tyvo::SelectWork(*worker_, stores_, false)));
  SEntry row = Row(doc.fsid);
  EXPECT_EQ(row.todo, 0u);
  EXPECT_EQ(row.load, static_cast<uint32_t>(Tyvo::LOAD_UPLOAD));
  // The upload is handed out, carried out and its result taken.
  ASSERT_TRUE(SUCCEEDED(Tyvo::SelectWork(*worker_, stores_, false)));
  ASSERT_TRUE(AwaitResult({worker_->GetTransfers().Uploader(0)}));
  ASSERT_TRUE(SUCCEEDED(parts.CollectResults(*worker_, stores_)));
  row = Row(doc.fsid);
  EXPECT_EQ(row.load, 0u);
  EXPECT_EQ(row.todo, 0u);
  EXPECT_NE(CallAt(*ws_, "Upload WS1 "), std::string::npos);

  // The overlays: the document and its folder became blue (to-do, then upload), and clean once the upload was
  // done.
  const std::vector<std::string> calls = fs_->Calls();
  const std::vector<std::string> states(calls.begin() + static_cast<long>(CallAt(*fs_, "NotifyStates", 0)),
                                        calls.end());
  const auto blue = std::find(states.begin(), states.end(), "NotifyStates 0 2 0");
  ASSERT_NE(blue, states.end());
  EXPECT_NE(std::find(blue, states.end(), "NotifyStates 0 0 2"), states.end());

  // The road's trace lines in its order.
  const size_t event = LineAt("|work| EVENT     ");
  const size_t doing = LineAt("|work| >>doing>> ", event);
  const size_t sibling = LineAt("|work|           check every sibling as well", doing);
  const size_t up = LineAt("|work| up to     ", sibling);
  const size_t done = LineAt("|work| <<doing<< ", up);
  const size_t result = LineAt("|work| UP result ", done);
  EXPECT_NE(event, std::string::npos);
  EXPECT_NE(doing, std::string::npos);
  EXPECT_NE(sibling, std::string::npos);
  EXPECT_NE(up, std::string::npos);
  EXPECT_NE(done, std::string::npos);
  EXPECT_NE(result, std::string::npos);
}

// A folder of the root as the store holds it (no WSID when wsid is empty), with its pinning.
SEntry ToDoTestFolder(ToDoTest&, const SEntry& listed, const char* wsid, uint32_t flags) {
  SEntry e = listed;
  if (*wsid != 0) {
    e.wsid = wsid;
    e.wsname = e.fsname;
    e.wstype = Tyvo::TYPE_FOLDER;
  }
  e.fsflags = flags;
  return e;
}

TEST_F(ToDoTest, ANewDocumentUnderAFolderWithoutWsidClimbsToACompleteFolderWhichCreatesTheFolder) {
  ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
  SEntry sub = ToDoTestFolder(*this, Listed(root_, "sub"), "", Tyvo::FLAG_PINNED);
  sub.todo = Tyvo::TODO_FS_NEW;
  ASSERT_EQ(store_->Insert(sub), S_OK);
  Put(root_ + "/sub/new.txt", "new");
  SEntry doc = Listed(root_ + "/sub", "new.txt");
  doc.todo = Tyvo::TODO_FS_NEW;
  ASSERT_EQ(store_->Insert(doc), S_OK);
  ASSERT_TRUE(SUCCEEDED(Process(doc)));
  const size_t sibling = LineAt("|work|           check every sibling as well");
  const size_t first = LineAt("|work| up to     ", sibling);
  const size_t complete = LineAt("|work|           complete parent required", first);
  const size_t second = LineAt("|work| up to     ", complete);
  ASSERT_NE(second, std::string::npos);
  EXPECT_NE(Lines()[first].find("{sub}"), std::string::npos);
  EXPECT_NE(Lines()[second].find("{root}"), std::string::npos);
  // The root creates its local-only folder on the server; a folder under the pinned root in a user root keeps
  // its pinning and gets "W+pin".
  EXPECT_NE(CallAt(*ws_, "CreateObject W1 sub"), std::string::npos);
  const SEntry made = Row(sub.fsid);
  EXPECT_TRUE(made.wsid.IsValid());
  EXPECT_NE(made.todo & Tyvo::TODO_WS_PIN, 0u);
  EXPECT_FALSE(made.IsPurged());
  EXPECT_EQ(RootRow().todo, 0u);
}

TEST_F(ToDoTest, ANewFolderUnderAnUnpinnedParentBecomesPurgedOnTheServerSide) {
  ASSERT_EQ(mkdir((root_ + "/cold").c_str(), 0755), 0);
  Put(root_ + "/cold/desktop.ini", "unfirm");
  SEntry cold = ToDoTestFolder(*this, Listed(root_, "cold"), "WC", Tyvo::FLAG_UNFIRM);
  ASSERT_EQ(store_->Insert(cold), S_OK);
  ws_->Put("WC", "W1", "cold", Tyvo::TYPE_FOLDER);
  ASSERT_EQ(mkdir((root_ + "/cold/fresh").c_str(), 0755), 0);
  SEntry fresh = Listed(root_ + "/cold", "fresh");
  fresh.todo = Tyvo::TODO_FS_NEW;
  ASSERT_EQ(store_->Insert(fresh), S_OK);
  ASSERT_TRUE(SUCCEEDED(Process(fresh)));
  EXPECT_NE(CallAt(*ws_, "CreateObject WC fresh"), std::string::npos);
  const SEntry made = Row(fresh.fsid);
  EXPECT_TRUE(made.wsid.IsValid());
  EXPECT_TRUE(made.IsPurged());
  EXPECT_EQ(made.todo & Tyvo::TODO_WS_PIN, 0u);
}

TEST_F(ToDoTest, AnIncompleteEntryUnderABlockingParentBecomesBlockingWithTheParentsNoteAndNothingElseHappens) {
  ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
  SEntry sub = ToDoTestFolder(*this, Listed(root_, "sub"), "", Tyvo::FLAG_PINNED);
  sub.red = Tyvo::RED_BLOCKING;
  sub.note = "the server refused the folder";
  sub.redseenat = 5;
  ASSERT_EQ(store_->Insert(sub), S_OK);
  Put(root_ + "/sub/new.txt", "new");
  SEntry doc = Listed(root_ + "/sub", "new.txt");
  doc.todo = Tyvo::TODO_FS_NEW;
  ASSERT_EQ(store_->Insert(doc), S_OK);
  const size_t callsBefore = ws_->Calls().size();
  ASSERT_TRUE(SUCCEEDED(Process(doc)));
  const size_t incomplete = LineAt("|work| incomplete blocked paren");
  const size_t blocked = LineAt("|work| blocked   ", incomplete);
  const size_t propagated = LineAt("|work|           propagated blocking downwards", blocked);
  EXPECT_NE(propagated, std::string::npos);
  const SEntry row = Row(doc.fsid);
  EXPECT_EQ(row.red, Tyvo::RED_BLOCKING);
  EXPECT_STREQ(row.note, "the server refused the folder");
  EXPECT_EQ(row.todo, 0u);
  EXPECT_EQ(ws_->Calls().size(), callsBefore);
}

TEST_F(ToDoTest, TheRootEndsWithNothingToDoAndAFolderWithServerNameAndMetadataChangedKeepsOnlyWmeta) {
  SEntry root = RootRow();
  root.todo = Tyvo::TODO_WS_LOOK | Tyvo::TODO_FS_NAME | Tyvo::TODO_WS_META;
  Store(root);
  ASSERT_TRUE(SUCCEEDED(Process(root)));
  EXPECT_EQ(RootRow().todo, 0u);

  SEntry folder = Folder("docs", "WD");
  ws_->Put("WD", "W1", "docs", Tyvo::TYPE_FOLDER);
  struct Case {
    uint32_t todo;
    uint32_t left;
  } cases[] = {
      {Tyvo::TODO_WS_LOOK | Tyvo::TODO_WS_NAME | Tyvo::TODO_WS_META, Tyvo::TODO_WS_META},
      {Tyvo::TODO_WS_LOOK | Tyvo::TODO_WS_NAME | Tyvo::TODO_WS_META | Tyvo::TODO_FS_META,
       Tyvo::TODO_WS_META | Tyvo::TODO_FS_META},
      {Tyvo::TODO_WS_LOOK | Tyvo::TODO_WS_NAME, Tyvo::TODO_WS_NAME},
      {Tyvo::TODO_WS_LOOK | Tyvo::TODO_WS_NAME | Tyvo::TODO_FS_NAME, Tyvo::TODO_WS_NAME | Tyvo::TODO_FS_NAME},
      {Tyvo::TODO_WS_LOOK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.todo);
    folder = Row(folder.fsid);
    folder.todo = c.todo;
    Store(folder);
    ASSERT_TRUE(SUCCEEDED(Process(folder)));
    EXPECT_NE(LineAt("|work| to do     "), std::string::npos);
    EXPECT_EQ(Row(folder.fsid).todo, c.left);
  }
}

TEST_F(ToDoTest, AFolderWhoseWsidHoldsADollarSignNeverCountsAServerChange) {
  SEntry folder = Folder("virt", "$WV");
  ws_->Put("$WV", "W1", "virt", Tyvo::TYPE_FOLDER);
  folder.todo = Tyvo::TODO_WS_LOOK;
  folder.wsname = "a name the server no longer has";
  folder.wschangedat = 99;
  Store(folder);
  ASSERT_TRUE(SUCCEEDED(Process(folder)));
  const SEntry row = Row(folder.fsid);
  EXPECT_EQ(row.todo, 0u);
  EXPECT_EQ(row.wschangedat, 99);
}

TEST_F(ToDoTest, WhileATouchedPathIsHeldLocalOnlyChildrenAreNotCreatedAndTheFolderKeepsItsNewMark) {
  Put(root_ + "/local.txt", "only here");
  SEntry local = Listed(root_, "local.txt");
  local.todo = Tyvo::TODO_FS_NEW;
  ASSERT_EQ(store_->Insert(local), S_OK);
  SEntry root = RootRow();
  root.todo = Tyvo::TODO_FS_NEW;
  Store(root);
  worker_->Touch((root_ + "/elsewhere").c_str());
  ASSERT_TRUE(worker_->GetEvents().HasLastTouched());
  ASSERT_TRUE(SUCCEEDED(Process(root)));
  EXPECT_EQ(CallAt(*ws_, "CreateObject "), std::string::npos);
  EXPECT_NE(RootRow().todo & Tyvo::TODO_FS_NEW, 0u);
  EXPECT_FALSE(Row(local.fsid).wsid.IsValid());
}

TEST_F(ToDoTest, ADocumentChangedOnBothSidesPrefersTheLocalContentAndIsUploaded) {
  SEntry doc = Document("both.txt", "WB", 0);
  doc.todo = Tyvo::TODO_FS_BLOB | Tyvo::TODO_WS_BLOB;
  Store(doc);
  ASSERT_TRUE(SUCCEEDED(Process(doc)));
  EXPECT_NE(LineAt("|work|           conflicting changes, preferring FS"), std::string::npos);
  const SEntry row = Row(doc.fsid);
  EXPECT_EQ(row.load, static_cast<uint32_t>(Tyvo::LOAD_UPLOAD));
  EXPECT_EQ(row.todo, 0u);
}

TEST_F(ToDoTest, WithTheWorkspaceAwayWhileNukingARenameIsAbandonedAndItsToDoKept) {
  SEntry doc = Document("old.txt", "WO", 0);
  ASSERT_EQ(rename((root_ + "/old.txt").c_str(), (root_ + "/new.txt").c_str()), 0);
  doc.todo = Tyvo::TODO_FS_NAME;
  Store(doc);
  SetOffline(16);
  ASSERT_TRUE(SUCCEEDED(Process(doc)));
  EXPECT_EQ(CallAt(*ws_, "Rename "), std::string::npos);
  bool abandoned = false;
  for (const std::string& line : Lines())
    abandoned = abandoned || line.find("rename-op abandoned (WS unavailable while nuking)") != std::string::npos;
  EXPECT_TRUE(abandoned);
  EXPECT_NE(Row(doc.fsid).todo & Tyvo::TODO_FS_NAME, 0u);
}

TEST_F(ToDoTest, TwelveThousandNewServerDocumentsAreCreatedLocallyInAtLeastThreeCommits) {
  for (int i = 0; i < 12000; ++i) {
    TyvoTest::MemoryWorkspace::Object object;
    object.wsid = "WM" + std::to_string(i);
    object.parent = "W1";
    object.name = "m" + std::to_string(i) + ".txt";
    object.type = Tyvo::TYPE_DOCUMENT;
    object.content = "c";
    object.changedAt = 3;
    ws_->Put(object);
  }
  SEntry root = RootRow();
  root.todo = Tyvo::TODO_WS_LOOK;
  Store(root);
  ASSERT_TRUE(SUCCEEDED(Process(root)));
  const size_t begin = CallAt(*fs_, "BeginCreate ");
  const size_t end = CallAt(*fs_, "EndCreate ", begin);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(fs_->Calls()[begin], "BeginCreate root 12000 0");
  // Each commit of the creation batch merges the state tree and tells the store the new states.
  size_t commits = 0;
  const std::vector<std::string> calls = fs_->Calls();
  for (size_t i = begin; i < end; ++i) commits += calls[i].rfind("NotifyStates", 0) == 0 ? 1 : 0;
  EXPECT_GE(commits, 3u);
  Tyvo::EntryList rows;
  ASSERT_EQ(RowsOf("WM11999", rows).GetCount(), 1u);
  EXPECT_TRUE(rows[0].HasFSSide());
  EXPECT_EQ(rows[0].load, static_cast<uint32_t>(Tyvo::LOAD_DOWNLOAD));
  struct stat info;
  EXPECT_EQ(stat((root_ + "/m11999.txt").c_str(), &info), 0);
}

// The command's exit status.
int ExitOf(const std::string& command) { return std::system(command.c_str()); }

// A store that cannot reach the server answers the listing with S_FALSE, its flag set and no
// children. That is no picture of the server: compared with it, every child would count as gone
// there and be removed from the disk. The folder goes red as for a failed listing, nothing local is
// touched, and the run after the server answers again lists and syncs.
TEST_F(ToDoTest, AListingThatFindsTheServerUnreachableLeavesTheLocalTreeByteForByteAndTheFolderRed) {
  StartThreads();
  const SEntry doc = Document("a.txt", "WA", 0);
  const SEntry sub = Folder("sub", "WS");
  ws_->Put("WS", "W1", "sub", Tyvo::TYPE_FOLDER);
  const SEntry inner = Document("b.txt", "WB", 0, "sub");
  ws_->Put("WB", "WS", "b.txt", Tyvo::TYPE_DOCUMENT, "server bytes of b.txt");
  const std::string before = Path("before");
  ASSERT_EQ(ExitOf("cp -a '" + root_ + "' '" + before + "'"), 0);

  ws_->SetUnreachable(true);
  SEntry root = RootRow();
  root.todo = Tyvo::TODO_WS_LOOK;
  Store(root);
  ASSERT_TRUE(SUCCEEDED(Process(root)));
  EXPECT_EQ(ws_->Count("ListChildren W1"), 1u);
  // The worker's passes that would carry out what the run recorded, blue and red.
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(SUCCEEDED(Tyvo::SelectWork(*worker_, stores_, false)));
    ASSERT_TRUE(SUCCEEDED(Tyvo::SelectWork(*worker_, stores_, true)));
  }
  EXPECT_EQ(ExitOf("diff -r '" + before + "' '" + root_ + "'"), 0);
  for (const SEntry& e : {doc, sub, inner}) {
    SCOPED_TRACE(e.fsname.GetStr());
    const SEntry row = Row(e.fsid);
    EXPECT_EQ(row.fsid, e.fsid);
    EXPECT_STREQ(row.wsid, e.wsid);
    EXPECT_EQ(row.move, 0u) << "marked as gone on the server";
    EXPECT_EQ(row.fsidparent, e.fsidparent);
  }
  EXPECT_EQ(RootRow().red, Tyvo::RED_BLOCKING);
  EXPECT_STREQ(RootRow().note, "the server cannot be reached");
  EXPECT_EQ(ws_->Count("Delete") + ws_->Count("Move") + ws_->Count("CreateObject"), 0u);

  // The server answers again: the next run lists, creates the server's new document and is clean.
  ws_->SetUnreachable(false);
  ws_->Put("WC", "W1", "c.txt", Tyvo::TYPE_DOCUMENT, "new on the server");
  root = RootRow();
  root.todo = Tyvo::TODO_WS_LOOK;
  Store(root);
  ASSERT_TRUE(SUCCEEDED(Process(root)));
  EXPECT_EQ(ws_->Count("ListChildren W1"), 2u);
  Tyvo::EntryList rows;
  ASSERT_EQ(RowsOf("WC", rows).GetCount(), 1u);
  EXPECT_TRUE(rows[0].HasFSSide());
  struct stat info;
  EXPECT_EQ(stat((root_ + "/c.txt").c_str(), &info), 0);
  EXPECT_EQ(RootRow().red, 0);
  EXPECT_EQ(Row(doc.fsid).move, 0u);
  EXPECT_EQ(stat((root_ + "/a.txt").c_str(), &info), 0);
}

// The server found unreachable by the pinning step's request is so for the rest of the run: the
// folder is not listed, and its pinning is not taken as done.
TEST_F(ToDoTest, APinRequestThatFindsTheServerUnreachableIsNotTakenAsDoneAndNothingIsListed) {
  const SEntry folder = ToDoTestFolder(*this, Folder("docs", "WD"), "WD", Tyvo::FLAG_UNFIRM);
  ws_->Put("WD", "W1", "docs", Tyvo::TYPE_FOLDER);
  const SEntry doc = Document("d.txt", "WX", 0, "docs");
  ws_->Put("WX", "WD", "d.txt", Tyvo::TYPE_DOCUMENT, "server bytes of d.txt");
  SEntry row = folder;
  row.todo = Tyvo::TODO_FS_PIN | Tyvo::TODO_WS_LOOK;
  Store(row);
  const std::string before = Path("before");
  ASSERT_EQ(ExitOf("cp -a '" + root_ + "' '" + before + "'"), 0);
  ws_->SetUnreachable(true);
  ASSERT_TRUE(SUCCEEDED(Process(row)));
  EXPECT_EQ(ws_->Count("SetOffline WD 1"), 1u);
  EXPECT_EQ(ws_->Count("ListChildren"), 0u);
  EXPECT_TRUE(ws_->Requests().empty());
  row = Row(folder.fsid);
  EXPECT_FALSE(row.IsPinned());
  EXPECT_EQ(row.red, Tyvo::RED_BLOCKING);
  EXPECT_EQ(Row(doc.fsid).move, 0u);
  EXPECT_EQ(ExitOf("diff -r '" + before + "' '" + root_ + "'"), 0);
}

// While the root is offline a folder's server side is not looked at, so a run cannot take the work
// that asks for it as done: the folder keeps the bit, and the first pass once the root is online
// lists it (a server document arrives) or creates its new local document on the server.
TEST_F(ToDoTest, AFolderPassedOverWhileTheRootIsOfflineKeepsItsWorkForTheFirstPassOnline) {
  struct Case {
    const char* name;
    uint32_t bit;
  } cases[] = {{"server content", Tyvo::TODO_WS_LOOK}, {"new local document", Tyvo::TODO_FS_NEW}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("d") + std::to_string(c.bit);
    const std::string wsid = "WD" + std::to_string(c.bit);
    SEntry row = ToDoTestFolder(*this, Folder(name, wsid), wsid.c_str(), Tyvo::FLAG_PINNED);
    row.todo = c.bit;
    Store(row);
    ws_->Put(wsid, "W1", name, Tyvo::TYPE_FOLDER);
    const bool serverSide = c.bit == Tyvo::TODO_WS_LOOK;
    if (serverSide) {
      ws_->Put("WX" + wsid, wsid, "s.txt", Tyvo::TYPE_DOCUMENT, "server bytes of s.txt");
    } else {
      Put(root_ + "/" + name + "/n.txt", "new local bytes");
      ASSERT_EQ(store_->Insert(Listed(root_ + "/" + name, "n.txt")), S_OK);
    }
    SetOffline(20);
    ASSERT_TRUE(SUCCEEDED(Process(row)));
    EXPECT_EQ(ws_->Count("ListChildren " + wsid), 0u);
    EXPECT_EQ(ws_->Count("CreateObject " + wsid), 0u);
    const SEntry kept = Row(row.fsid);
    EXPECT_EQ(kept.todo & c.bit, c.bit);
    EXPECT_EQ(kept.red, 0);

    SetOffline(0);
    ASSERT_TRUE(SUCCEEDED(Tyvo::SelectWork(*worker_, stores_, false)));
    EXPECT_EQ(ws_->Count("ListChildren " + wsid), 1u);
    struct stat info;
    if (serverSide) {
      Tyvo::EntryList rows;
      ASSERT_EQ(RowsOf(("WX" + wsid).c_str(), rows).GetCount(), 1u);
      EXPECT_TRUE(rows[0].HasFSSide());
      EXPECT_EQ(rows[0].load, static_cast<uint32_t>(Tyvo::LOAD_DOWNLOAD));
      EXPECT_EQ(stat((root_ + "/" + name + "/s.txt").c_str(), &info), 0);
    } else {
      EXPECT_EQ(ws_->Count("CreateObject " + wsid + " n.txt"), 1u);
    }
    EXPECT_EQ(Row(row.fsid).todo & c.bit, 0u);
  }
}

// The file-system store of the root that records a touch of the user while it creates a document.
class TouchingStore : public TyvoTest::FolderStore {
 public:
  TouchingStore(const std::string& root, const std::string& rescue, Tyvo::ContextWorkerSync* worker)
      : FolderStore(root, rescue), worker_(worker) {}
  HRESULT STDMETHODCALLTYPE CreateDocument(Tyvo::MonTransaction* tx, const AnsiStr& folder, const SEntry& parent,
                                           SEntry& child, bool& cancel, HRESULT& subResult) override {
    ++created;
    if (created == 2) worker_->Touch(AnsiStr(folder) + "/touched");
    return FolderStore::CreateDocument(tx, folder, parent, child, cancel, subResult);
  }
  int created = 0;

 private:
  Tyvo::ContextWorkerSync* worker_;
};

TEST_F(ToDoTest, ATouchDuringLocalCreationStopsAfterTheCurrentChild) {
  for (int i = 0; i < 5; ++i) {
    ws_->Put("WT" + std::to_string(i), "W1", "t" + std::to_string(i) + ".txt", Tyvo::TYPE_DOCUMENT);
  }
  auto* touching = new TouchingStore(root_, Path("rescue2"), worker_);
  Tyvo::WorkerStores stores = stores_;
  stores.fs = touching;
  SEntry root = RootRow();
  root.todo = Tyvo::TODO_WS_LOOK;
  Store(root);
  Tyvo::MonTransaction tx(engine_->GetMonitoringApplication(), engine_->GetWsContext(), nullptr);
  ASSERT_TRUE(SUCCEEDED(Tyvo::ProcessToDoEntry(*worker_, stores, &tx, root)));
  EXPECT_EQ(touching->created, 2);
  unsigned made = 0;
  for (int i = 0; i < 5; ++i) {
    Tyvo::EntryList rows;
    RowsOf(("WT" + std::to_string(i)).c_str(), rows);
    made += rows.GetCount() == 1 && rows[0].HasFSSide() ? 1 : 0;
  }
  EXPECT_EQ(made, 2u);
  EXPECT_NE(RootRow().todo & Tyvo::TODO_FS_NEW, 0u);
  touching->Release();
}

// Keeps the names of the children each id-map write is given.
class MapRecordingStore : public TyvoTest::FolderStore {
 public:
  MapRecordingStore(const std::string& root, const std::string& rescue) : FolderStore(root, rescue) {}
  HRESULT STDMETHODCALLTYPE ApplyIdMap(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, const SEntry& folder,
                                       const Tyvo::EntryList& children, bool& missing) override {
    for (const SEntry& child : children) mapped.push_back(std::string(child.fsname.GetStr()) + "|" + child.wsid.GetStr());
    return FolderStore::ApplyIdMap(tx, folderPath, folder, children, missing);
  }
  std::vector<std::string> mapped;
};

TEST_F(ToDoTest, AFolderThatNeedsAnIdMapHasItWrittenFromItsChildren) {
  SEntry folder = Folder("mapped", "WM");
  ws_->Put("WM", "W1", "mapped", Tyvo::TYPE_FOLDER);
  Document("inside.txt", "WI", 0, "mapped");
  folder = Row(folder.fsid);
  folder.RequireIdMapWS(true);
  folder.todo = Tyvo::TODO_WS_LOOK;
  Store(folder);
  auto* recording = new MapRecordingStore(root_, Path("rescue3"));
  Tyvo::WorkerStores stores = stores_;
  stores.fs = recording;
  Tyvo::MonTransaction tx(engine_->GetMonitoringApplication(), engine_->GetWsContext(), nullptr);
  ASSERT_TRUE(SUCCEEDED(Tyvo::ProcessToDoEntry(*worker_, stores, &tx, folder)));
  EXPECT_EQ(recording->mapped, (std::vector<std::string>{"inside.txt|WI"}));
  recording->Release();
}

// The listing brings the folder's own server name into the run's view of it: a server rename of the
// listed folder is its name change, kept in the store and followed up, without a name mark before.
TEST_F(ToDoTest, AServerRenameOfTheListedFolderIsKeptAndFollowedUpWithoutANameMark) {
  const SEntry sub = Folder("sub", "WS");
  ws_->Put("WS", "W1", "Renamed", Tyvo::TYPE_FOLDER);
  SEntry row = Row(sub.fsid);
  row.todo = Tyvo::TODO_WS_LOOK;
  Store(row);
  ASSERT_TRUE(SUCCEEDED(Process(row)));
  EXPECT_EQ(ws_->Count("ListChildren WS"), 1u);
  const SEntry after = Row(sub.fsid);
  EXPECT_STREQ(after.wsname, "Renamed");
  EXPECT_STREQ(after.fsname, "sub");
  EXPECT_EQ(after.todo, static_cast<uint32_t>(Tyvo::TODO_WS_NAME));
}

}  // namespace
