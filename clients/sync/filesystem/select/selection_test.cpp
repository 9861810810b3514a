// The work selection over a real store and folder with the ten transfer threads running; the
// processing of picked entries is recorded by the test's parts.
#include "clients/sync/filesystem/select/selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/testing/workerfixture.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::ContextWorkerSync;
using Tyvo::SEntry;

// The processing of picked entries as the tests see it; all of it runs on the test's thread.
class RecordingParts : public Tyvo::WorkerParts {
 public:
  // Notes the path in every case, then hands back a copy of hot when a test has filled it. With
  // hot left empty the answer is false, so a test that wants an entry from a touched path must set
  // hot before it selects.
  bool TouchPath(ContextWorkerSync&, const Tyvo::WorkerStores&, const AnsiStr& path, Tyvo::DBXOps&,
                 SEntry& entry) override {
    touched.push_back(path.GetStr());
    if (!hot.HasFSSide()) return false;
    entry = hot;
    return true;
  }
  // Only the index is noted: the row in the store keeps its to-do bits, so the next step finds the
  // same entry again. The expected list with 100 twice relies on this.
  HRESULT ProcessToDo(ContextWorkerSync&, const Tyvo::WorkerStores&, Tyvo::MonTransaction*, SEntry& entry) override {
    todos.push_back(entry.fsid);
    return 1;
  }
  // As with to-dos, the move bits stay in the row; a test that wants the next kind of work has to
  // drop the row itself.
  HRESULT ProcessMove(ContextWorkerSync&, const Tyvo::WorkerStores&, SEntry& entry) override {
    moves.push_back(entry.fsid);
    return 1;
  }
  HRESULT ProcessCopy(ContextWorkerSync&, const Tyvo::WorkerStores&, SEntry& entry) override {
    copies.push_back(entry.fsid);
    return 1;
  }
  // Adds the number of entries, not of calls, and changes no row, so whatever happens to the rows'
  // move bits in a test comes from the selection itself.
  HRESULT TouchAmbiguousParents(ContextWorkerSync&, const Tyvo::WorkerStores&, const Tyvo::EntryList& entries) override {
    ambiguous += entries.GetCount();
    return 1;
  }

  SEntry hot;
  std::vector<std::string> touched;
  std::vector<uint64_t> todos;
  std::vector<uint64_t> moves;
  std::vector<uint64_t> copies;
  unsigned ambiguous = 0;
};

// The entry store as the selection sees it, counting the transfer queries it is asked.
class CountingStore : public Tyvo::IUBase<Tyvo::IDBStore> {
 public:
  // Takes a reference of its own, given back in the destructor, so the wrapped store stays valid
  // for as long as this object lives, whoever else lets go of it.
  explicit CountingStore(Tyvo::IDBStore* inner) : inner_(inner) { inner_->AddRef(); }
  ~CountingStore() override { inner_->Release(); }
  // Both counters rise before the call is passed on, so a query that fails is counted too; the
  // other store methods here only forward.
  unsigned uploadQueries = 0;
  unsigned downloadQueries = 0;

  void STDMETHODCALLTYPE SetUserFlag1(bool on) override { inner_->SetUserFlag1(on); }
  bool STDMETHODCALLTYPE GetUserFlag1() override { return inner_->GetUserFlag1(); }
  void STDMETHODCALLTYPE SetUserFlag2(bool on) override { inner_->SetUserFlag2(on); }
  bool STDMETHODCALLTYPE GetUserFlag2() override { return inner_->GetUserFlag2(); }
  bool STDMETHODCALLTYPE GetLastErrorText(AnsiStr& text) override { return inner_->GetLastErrorText(text); }
  HRESULT STDMETHODCALLTYPE Open(Tyvo::MonTransaction* tx, AnsiStr& error, const QivGuiBase::Directory& folder,
                                 SEntry& root) override {
    return inner_->Open(tx, error, folder, root);
  }
  HRESULT STDMETHODCALLTYPE Create(Tyvo::MonTransaction* tx, AnsiStr& error, const QivGuiBase::Directory& folder,
                                   const Tyvo::FSInformation& fsRoot, const Tyvo::WSInformation& wsRoot) override {
    return inner_->Create(tx, error, folder, fsRoot, wsRoot);
  }
  HRESULT STDMETHODCALLTYPE Remove(Tyvo::MonTransaction* tx, AnsiStr& error) override { return inner_->Remove(tx, error); }
  HRESULT STDMETHODCALLTYPE Insert(const SEntry& entry) override { return inner_->Insert(entry); }
  HRESULT STDMETHODCALLTYPE InsertRows(const SEntry* entries, unsigned count) override {
    return inner_->InsertRows(entries, count);
  }
  HRESULT STDMETHODCALLTYPE SelectTreeRows(const uint64_t* fsids, unsigned count, Tyvo::EntryList& out) override {
    return inner_->SelectTreeRows(fsids, count, out);
  }
  HRESULT STDMETHODCALLTYPE Delete(uint64_t keySet, const SEntry& entry) override { return inner_->Delete(keySet, entry); }
  HRESULT STDMETHODCALLTYPE Update(uint64_t keySet, const SEntry& entry, uint64_t changed) override {
    return inner_->Update(keySet, entry, changed);
  }
  HRESULT STDMETHODCALLTYPE AddMoveBits(const Tyvo::FsSyncId* fsIds, const Tyvo::WsSyncId* wsIds, unsigned count,
                                        uint32_t bits) override {
    return inner_->AddMoveBits(fsIds, wsIds, count, bits);
  }
  HRESULT STDMETHODCALLTYPE AddTodoBits(const Tyvo::FsSyncId* fsIds, const Tyvo::WsSyncId* wsIds, unsigned count,
                                        uint32_t bits) override {
    return inner_->AddTodoBits(fsIds, wsIds, count, bits);
  }
  HRESULT STDMETHODCALLTYPE UpdateFsIds(const Tyvo::IdUpdate* updates, unsigned count) override {
    return inner_->UpdateFsIds(updates, count);
  }
  HRESULT STDMETHODCALLTYPE SelectByField(const uint64_t* values, const AnsiStr* texts, unsigned count, unsigned field,
                                          Tyvo::EntryList& out) override {
    return inner_->SelectByField(values, texts, count, field, out);
  }
  HRESULT STDMETHODCALLTYPE SelectTodo(uint32_t limit, bool blue, Tyvo::EntryList& out) override {
    return inner_->SelectTodo(limit, blue, out);
  }
  HRESULT STDMETHODCALLTYPE SelectMovesToTarget(uint32_t limit, bool blue, Tyvo::EntryList& out) override {
    return inner_->SelectMovesToTarget(limit, blue, out);
  }
  HRESULT STDMETHODCALLTYPE SelectMovesWithoutTarget(uint32_t limit, bool blue, Tyvo::EntryList& out) override {
    return inner_->SelectMovesWithoutTarget(limit, blue, out);
  }
  HRESULT STDMETHODCALLTYPE SelectMoveSources(uint32_t limit, bool blue, Tyvo::EntryList& out) override {
    return inner_->SelectMoveSources(limit, blue, out);
  }
  HRESULT STDMETHODCALLTYPE SelectUploads(uint32_t limit, bool blue, Tyvo::EntryList& out) override {
    ++uploadQueries;
    return inner_->SelectUploads(limit, blue, out);
  }
  HRESULT STDMETHODCALLTYPE SelectDownloads(uint32_t limit, bool blue, Tyvo::EntryList& out) override {
    ++downloadQueries;
    return inner_->SelectDownloads(limit, blue, out);
  }
  HRESULT STDMETHODCALLTYPE CountTodo(uint32_t& count) override { return inner_->CountTodo(count); }
  HRESULT STDMETHODCALLTYPE CountLoad(uint32_t& count) override { return inner_->CountLoad(count); }
  HRESULT STDMETHODCALLTYPE CountMove(uint32_t& count) override { return inner_->CountMove(count); }
  HRESULT STDMETHODCALLTYPE SelectWithoutFsid(uint32_t limit, bool blue, Tyvo::EntryList& out) override {
    return inner_->SelectWithoutFsid(limit, blue, out);
  }
  HRESULT STDMETHODCALLTYPE SelectPending(uint32_t limit, Tyvo::EntryList& out) override {
    return inner_->SelectPending(limit, out);
  }
  HRESULT STDMETHODCALLTYPE SelectBlocked(uint32_t limit, Tyvo::EntryList& out) override {
    return inner_->SelectBlocked(limit, out);
  }
  HRESULT STDMETHODCALLTYPE CountBlocked(uint32_t& count) override { return inner_->CountBlocked(count); }
  HRESULT STDMETHODCALLTYPE GetKnownWsids(Tyvo::TextList& wsids, uint64_t& latest) override {
    return inner_->GetKnownWsids(wsids, latest);
  }
  HRESULT STDMETHODCALLTYPE SelectAll(Tyvo::EntryList& out) override { return inner_->SelectAll(out); }
  HRESULT STDMETHODCALLTYPE BeginTransaction() override { return inner_->BeginTransaction(); }
  HRESULT STDMETHODCALLTYPE EndTransaction(HRESULT result, uint32_t count) override {
    return inner_->EndTransaction(result, count);
  }

 private:
  Tyvo::IDBStore* inner_;
};

// Keeps the recording parts in place around the whole run of the worker fixture and offers helpers
// for rows, states and single selection steps. Transfers run on their own threads, so a test that
// looks at running ones holds them and waits first.
class SelectionTest : public TyvoTest::WorkerFixture {
 protected:
  void SetUp() override {
    Tyvo::SetWorkerParts(&parts_);
    WorkerFixture::SetUp();
  }
  void TearDown() override {
    WorkerFixture::TearDown();
    // Only after the base tear-down: until then something may still call the parts. The pointer
    // has to go before the fixture dies, as parts_ is a member and the pointer would outlive it.
    Tyvo::SetWorkerParts(nullptr);
  }
  HRESULT Select(bool red = false) { return Tyvo::SelectWork(*worker_, stores_, red); }
  // Asks every upload thread in turn; the id that IsBusy fills in is not used here. The count is
  // steady only while transfers are held, since a thread may finish between two questions.
  unsigned BusyUploaders() {
    unsigned busy = 0;
    Tyvo::FsSyncId id;
    for (unsigned i = 0; i < Tyvo::TransferThreads::kPerKind; ++i)
      busy += worker_->GetTransfers().Uploader(i)->IsBusy(id) ? 1 : 0;
    return busy;
  }
  void States(int32_t& red, int32_t& blue) {
    uint32_t cycles = 0;
    worker_->GetWorkState(red, blue, cycles);
  }
  // A row of the store alone, with no file behind it.
  SEntry Row(uint64_t fsid, uint32_t todo, uint32_t load, uint32_t move, uint64_t target = 0, int32_t red = 0,
             uint64_t parent = 0) {
    // Identity is derived from fsid, so related rows fit together without looking each other up:
    // Row(500) gets the creation time 5000, and a row with parent 500 gets fsixparent 5000. A
    // parent of 0 means the root of the fixture, a target of 0 leaves both target fields 0.
    SEntry e;
    e.fsid = fsid;
    e.fscreatedat = fsid * 10;
    e.fsidparent = parent != 0 ? parent : rootId_.index;
    e.fsixparent = parent != 0 ? parent * 10 : rootId_.createdAt;
    e.fstype = e.wstype = Tyvo::TYPE_DOCUMENT;
    e.fsname = e.wsname = ("r" + std::to_string(fsid)).c_str();
    e.wsid = ("WR" + std::to_string(fsid)).c_str();
    e.todo = todo;
    e.load = load;
    e.move = move;
    e.fsidtarget = target;
    e.fsixtarget = target * 10;
    e.red = red;
    EXPECT_EQ(store_->Insert(e), S_OK);
    return e;
  }
  void Drop(uint64_t fsid) {
    // Only fsid is needed, as kKeyFsid makes it the whole condition. Deleting an index that has no
    // row succeeds, which lets callers drop a list of possible rows.
    SEntry e;
    e.fsid = fsid;
    EXPECT_GE(store_->Delete(Tyvo::kKeyFsid, e), 0);
  }
  // The row's field (by its number) takes the entry's value.
  void Change(const SEntry& e, unsigned field) { EXPECT_GE(store_->Update(Tyvo::kKeyFsid, e, SEntry::FLDNUM2SET(field)), 0); }

  RecordingParts parts_;
};

TEST_F(SelectionTest, SevenUploadsFillTheFiveFreeThreadsAndWithAllBusyNoUploadIsAskedFor) {
  StartThreads();
  for (int i = 0; i < 7; ++i) Document("u" + std::to_string(i) + ".txt", "WU" + std::to_string(i), Tyvo::LOAD_UPLOAD);
  // Held before the selection, or a quick upload could end and free its thread for a sixth
  // document, and the count of five would depend on timing.
  ws_->HoldTransfers();
  ASSERT_EQ(Select(), 1);
  // The uploads start on other threads; without this wait the checks below could run before all
  // five are under way.
  ASSERT_TRUE(ws_->AwaitHeld(5));
  EXPECT_EQ(BusyUploaders(), 5u);
  uint32_t uploads = 0, downloads = 0;
  worker_->GetBegun(uploads, downloads);
  EXPECT_EQ(uploads, 5u);
  EXPECT_EQ(downloads, 0u);
  int32_t red = 0, blue = 0;
  States(red, blue);
  EXPECT_EQ(red, Tyvo::WORK_LOAD);
  EXPECT_EQ(blue, Tyvo::WORK_LOAD);

  // All five busy: no upload query, the downloads are still asked for.
  CountingStore counting(stores_.db);
  Tyvo::WorkerStores stores = stores_;
  stores.db = &counting;
  ASSERT_EQ(Tyvo::SelectWork(*worker_, stores, false), 1);
  EXPECT_EQ(counting.uploadQueries, 0u);
  EXPECT_EQ(counting.downloadQueries, 1u);
  States(red, blue);
  EXPECT_EQ(red, Tyvo::WORK_LOAD);
  EXPECT_EQ(blue, Tyvo::WORK_LOAD);
  worker_->GetBegun(uploads, downloads);
  EXPECT_EQ(uploads, 5u);
  EXPECT_EQ(CountCalls(*client_, "SignalOffline"), 0u);
}

TEST_F(SelectionTest, AnEntryAThreadHoldsIsNotPickedAgainAlsoWithoutItsCreationTime) {
  StartThreads();
  const SEntry a = Document("a.txt", "WA", Tyvo::LOAD_UPLOAD);
  ws_->HoldTransfers();
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(ws_->AwaitHeld(1));
  SEntry weak = a;
  weak.fscreatedat = 0;
  // Field 2 is fscreatedat. The row now carries 0 there while the thread holds the id with the
  // real time, so a comparison of both parts would miss the match and start the same upload twice.
  Change(weak, 2);
  const SEntry b = Document("b.txt", "WB", Tyvo::LOAD_UPLOAD);
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(ws_->AwaitHeld(2));
  Tyvo::FsSyncId held;
  ASSERT_TRUE(worker_->GetTransfers().Uploader(1)->IsBusy(held));
  EXPECT_EQ(held.index, b.fsid);
  EXPECT_EQ(BusyUploaders(), 2u);
  uint32_t uploads = 0, downloads = 0;
  worker_->GetBegun(uploads, downloads);
  EXPECT_EQ(uploads, 2u);
}

TEST_F(SelectionTest, AnUnavailableSideHandsOutNothingOfItsKindAndAPendingTransferKeepsTheWorkerBusy) {
  // The cases build on each other, since held transfers go on from one to the next. The counts in
  // uploads and downloads are those begun in the case alone: the third expects 0 uploads although
  // the upload of the second is still held.
  struct Case {
    uint32_t offline;
    uint32_t uploads, downloads;
    unsigned held;  // transfers running since the first case
  } cases[] = {{1, 0, 0, 0}, {10, 1, 0, 1}, {0, 0, 1, 2}};
  StartThreads();
  Document("a.txt", "WA", Tyvo::LOAD_UPLOAD);
  Document("d.txt", "WD", Tyvo::LOAD_DOWNLOAD);
  ws_->HoldTransfers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offline);
    SetOffline(c.offline);
    worker_->Push();
    ASSERT_EQ(Select(), 1);
    ASSERT_TRUE(ws_->AwaitHeld(c.held));
    uint32_t uploads = 0, downloads = 0;
    worker_->GetBegun(uploads, downloads);
    EXPECT_EQ(uploads, c.uploads);
    EXPECT_EQ(downloads, c.downloads);
    int32_t red = 0, blue = 0;
    States(red, blue);
    // In the first case nothing is handed out at all, yet the waiting rows keep the state at load
    // work rather than idle.
    EXPECT_EQ(blue, Tyvo::WORK_LOAD);
    EXPECT_EQ(CountCalls(*client_, "SignalOffline"), 0u);
  }
}

// Each case makes one step over rows of three structural kinds: 300 moves to a target, 301 has
// none and 302 is only a source. A step that is allowed structural work takes just one entry, so
// 301 is expected in no case.
TEST_F(SelectionTest, ToDosHoldBackStructuralWorkButNotDeferredMovesNorTheRedPassWithErrors) {
  struct Case {
    const char* name;
    bool todo;
    int32_t todoRed;
    bool red;
    uint32_t offline;
    bool deferred;
    std::vector<uint64_t> moves;
    const char* line;
  } cases[] = {
      {"blue pass with a to-do", true, 0, false, 0, false, {}, nullptr},
      {"red pass, no errors", true, 0, true, 0, false, {}, nullptr},
      {"red pass, the to-do in error", true, 1, true, 0, false, {300},
       "|work|           allow structural changes in red cycle despite pending TODOs"},
      {"no to-do", false, 0, false, 0, false, {300}, nullptr},
      {"a deferred move while nuking", true, 0, false, 14, true, {500},
       "|work|           prefer structural changes in keen sub-trees"},
  };
  StartThreads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left behind; rows that it did not insert are dropped without
    // error.
    for (uint64_t fsid : {100, 300, 301, 302, 500, 501}) Drop(fsid);
    parts_.todos.clear();
    parts_.moves.clear();
    parts_.copies.clear();
    if (c.todo) Row(100, Tyvo::TODO_FS_NEW, 0, 0, 0, c.todoRed);
    Row(300, 0, 0, Tyvo::MOVE_FS_GONE, 400);
    Row(301, 0, 0, Tyvo::MOVE_WS_GONE);
    Row(302, 0, 0, Tyvo::MOVE_WS_SOURCE);
    if (c.deferred) {
      // An upload below a folder that leaves: the folder's move comes first.
      Row(500, 0, 0, Tyvo::MOVE_FS_GONE, 600);
      // The parent 500 ties the upload to the moving folder above: its parent fields become 500
      // and 5000, the very identity of that row.
      Row(501, 0, Tyvo::LOAD_UPLOAD, 0, 0, 0, 500);
    }
    SetOffline(c.offline);
    // The log runs on through all cases, so the count before the step is the base to compare with.
    const size_t lines = c.line != nullptr ? CountLines(c.line) : 0;
    ASSERT_GE(Select(c.red), 0);
    EXPECT_EQ(parts_.todos, c.todo ? std::vector<uint64_t>{100} : std::vector<uint64_t>{});
    // One structural entry a step at most.
    EXPECT_EQ(parts_.moves, c.moves);
    EXPECT_TRUE(parts_.copies.empty());
    if (c.line != nullptr) {
      EXPECT_EQ(CountLines(c.line), lines + 1);
    }
    if (c.deferred) {
      EXPECT_EQ(CountLines("|work| defer UPL "), 1u);
      EXPECT_EQ(CountLines("|work| will move "), 1u);
    }
  }
  // Without to-do and move the copy is the structural entry.
  for (uint64_t fsid : {100, 300, 301, 500, 501}) Drop(fsid);
  parts_.moves.clear();
  ASSERT_GE(Select(), 0);
  // Row 302 was there in every case, but is taken only once neither a to-do nor a move is left.
  EXPECT_EQ(parts_.copies, std::vector<uint64_t>{302});
}

TEST_F(SelectionTest, ABluePassWithNothingToDoSetsOnlyTheBlueStateIdle) {
  StartThreads();
  ASSERT_EQ(Select(false), 1);
  int32_t red = 0, blue = 0;
  States(red, blue);
  // Red has not had a pass yet and keeps its starting state; the red pass below then sets it idle
  // and leaves blue as it was.
  EXPECT_EQ(red, Tyvo::WORK_INIT);
  EXPECT_EQ(blue, Tyvo::WORK_IDLE);
  ASSERT_EQ(Select(true), 1);
  States(red, blue);
  EXPECT_EQ(red, Tyvo::WORK_IDLE);
  EXPECT_EQ(blue, Tyvo::WORK_IDLE);
}

TEST_F(SelectionTest, TheFirstPickAfterAPushIsReportedWithItsNoteAndTheNextIdleStepWithTheCounts) {
  StartThreads();
  SEntry todo = Row(100, Tyvo::TODO_FS_NEW, 0, 0);
  todo.note = "waiting for the parent";
  Change(todo, 23);
  worker_->Push();
  ASSERT_EQ(Select(), 1);
  EXPECT_EQ(CountCalls(*client_, "SignalState 0 waiting for the parent"), 1u);
  ASSERT_EQ(Select(), 1);
  // The search text is now the bare call name, so one match means the second pick of the same row
  // was not reported.
  EXPECT_EQ(CountCalls(*client_, "SignalState "), 1u);
  EXPECT_EQ(parts_.todos, (std::vector<uint64_t>{100, 100}));
  // Nothing left: the idle step reports the transfers begun and the next pick is reported again.
  Drop(100);
  ASSERT_EQ(Select(true), 1);
  EXPECT_EQ(CountCalls(*client_, "SignalOffline 0 0"), 1u);
  Row(101, Tyvo::TODO_FS_NEW, 0, 0);
  ASSERT_EQ(Select(), 1);
  // The idle step armed the report again: two calls in all, without another Push in between.
  EXPECT_EQ(CountCalls(*client_, "SignalState "), 2u);
  (void)todo;
}

TEST_F(SelectionTest, TheTouchedFolderIsTakenFirstAndTheToDoQueryWaits) {
  StartThreads();
  Row(100, Tyvo::TODO_FS_NEW, 0, 0);
  // The row is in the store as well as in hot, so the entry could come either way; the touched
  // path and the trace lines below show which way was taken.
  parts_.hot = Row(200, Tyvo::TODO_FS_NEW, 0, 0);
  // Touched through the worker's recording: the earlier path joins the touched set, the last one is
  // held back for the selection.
  worker_->Touch((root_ + "/warm").c_str());
  worker_->Touch((root_ + "/hot").c_str());
  ASSERT_TRUE(worker_->GetEvents().HasLastTouched());
  ASSERT_EQ(Select(), 1);
  EXPECT_EQ(parts_.touched, std::vector<std::string>{root_ + "/hot"});
  EXPECT_FALSE(worker_->GetEvents().HasLastTouched());
  Tyvo::TextList earlier;
  ASSERT_TRUE(worker_->GetEvents().TakeTouched(earlier));
  ASSERT_EQ(earlier.GetCount(), 1u);
  EXPECT_STREQ(earlier[0], (root_ + "/warm").c_str());
  EXPECT_EQ(parts_.todos, std::vector<uint64_t>{200});
  EXPECT_EQ(CountLines("|work| >>DOING>> "), 1u);
  EXPECT_EQ(CountLines("|work| <<DOING<< "), 1u);
  EXPECT_EQ(CountLines("|work| >>doing>> "), 0u);
  // Taking the path cleared it: the next pass asks the store.
  ASSERT_EQ(Select(), 1);
  // Still one touch: hot is still filled, but without a held path it is not asked for, and row
  // 100, inserted first, comes from the to-do query.
  EXPECT_EQ(parts_.touched.size(), 1u);
  EXPECT_EQ(parts_.todos, (std::vector<uint64_t>{200, 100}));
}

TEST_F(SelectionTest, NewLocationsAreLookedAtOnlyInAQuietRedPass) {
  StartThreads();
  // Built by hand because Row gives its rows an fsid: this one has a wsid, a name and a parent,
  // but no file index.
  SEntry place;
  place.wsid = "WNEW";
  place.wsname = "new.txt";
  place.wstype = Tyvo::TYPE_DOCUMENT;
  place.fsidparent = rootId_.index;
  place.move = Tyvo::MOVE_WS_TARGET;
  ASSERT_EQ(store_->Insert(place), S_OK);
  ASSERT_EQ(Select(false), 1);
  EXPECT_EQ(parts_.ambiguous, 0u);
  ASSERT_GE(Select(true), 0);
  EXPECT_EQ(parts_.ambiguous, 1u);
  EXPECT_EQ(CountLines("|work| un-relate "), 1u);
  Tyvo::EntryList rows;
  ASSERT_EQ(RowsOf("WNEW", rows).GetCount(), 1u);
  // Only the selection can have cleared the move field: the recording parts just count the entry.
  EXPECT_EQ(rows[0].move, 0u);
}

}  // namespace
