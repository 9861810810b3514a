// The engine's queries and user commands over the real store and the real folder: the local and server
// identity of items, the description of a document's local copy, the blocked entries, the transfer state
// of the overlays, and a stress run of client queries beside a running worker.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/sync/sycontext.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/testing/folderstore.h"
#include "clients/sync/filesystem/testing/keptthreads.h"
#include "clients/sync/filesystem/testing/memoryworkspace.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "clients/sync/filesystem/testing/rootstore.h"
#include "clients/sync/filesystem/testing/workerfixture.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/tempfiles.h"
#include "plat/storage.h"
#include "plat/variant.h"
#include "qiv/gui/base/time/datetext.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::SEntry;
using Tyvo::TextStore;

// Seeds the store with entries in chosen states, asks the engine about them and checks results,
// output values, log lines and the calls that reached the recording client. QueriesTest works on
// the fixture's engine and, for the not-running answers, on a second engine that is never started.
// QueryStressTest builds its own engine with a real worker and transfer threads, so there the
// order of setup and teardown matters: the threads must have ended before the client, the folder
// and the workspace they use are released.
constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040005);  // OLE_E_NOTRUNNING
constexpr const char* kCleanPoint = "2026-01-02T03:04:05Z";

class QueriesTest : public TyvoTest::WorkerFixture {
 protected:
  // Positions in a TextStore start at 1. Empty texts are kept, so the tests can check that an
  // answer stands at the same place as its question.
  static std::vector<std::string> Texts(const TextStore& store) {
    std::vector<std::string> out;
    for (const auto* node = store.Get(1); node != nullptr; node = node->next) out.push_back(node->value.GetStr());
    return out;
  }
  // A document whose local copy is current as of the clean point.
  SEntry Current(const std::string& name, const std::string& wsid) {
    // The stored clean point goes through the same conversion as the text the tests pass in, and
    // the hash derives from the WSID, \"WCL\" giving \"hash-WCL\". Tests change one property of
    // the returned entry and store it again, so that property alone explains the answer.
    SEntry doc = Document(name, wsid, 0);
    uint64_t clean = 0;
    EXPECT_EQ(QivGuiBase::ISOStr2TimeStamp(kCleanPoint, clean), 0);
    doc.wscleanpoint = static_cast<int64_t>(clean);
    doc.wsblobhash = ("hash-" + wsid).c_str();
    Store(doc);
    return doc;
  }
  // An engine of the same client that was never started: it has no stores and no worker.
  Tyvo::ISyncEngine* Unstarted() {
    // The caller owns the returned engine and has to release it. It shares client_, so its log
    // lines are counted together with those of the fixture's engine.
    Tyvo::ISyncEngine* engine = nullptr;
    EXPECT_EQ(Tyvo::CreateSyncEngine(&engine, client_, 77), S_OK);
    return engine;
  }
};

TEST_F(QueriesTest, TwoWsidsOfWhichTheFirstIsUnknownGiveTwoTextsTheFirstEmpty) {
  Document("a.txt", "WA", 0);
  SEntry folder = Folder("f", "WF");
  // A server object known without a local item: its parent's WSID answers.
  SEntry placeOnly;
  // Only the parent's id pair links this entry to the folder; no fsid of its own is set, which
  // makes it a server-only object.
  placeOnly.fsidparent = folder.fsid;
  placeOnly.fsixparent = folder.fscreatedat;
  placeOnly.wsid = "WP";
  placeOnly.wsname = "p.txt";
  placeOnly.wstype = Tyvo::TYPE_DOCUMENT;
  ASSERT_EQ(store_->Insert(placeOnly), S_OK);
  TextStore asked;
  asked.Append(AnsiStr("WUNKNOWN"));
  asked.Append(AnsiStr("WA"));
  asked.Append(AnsiStr("WF"));
  asked.Append(AnsiStr("WP"));
  TextStore texts;
  ASSERT_TRUE(SUCCEEDED(engine_->GetWsidInfo(nullptr, false, false, asked, texts)));
  // Each question gets one text: empty for the unknown WSID, \"F\" and the path for a local item,
  // \"W\" and the parent's WSID for the server-only one, so \"WP\" below \"WF\" gives \"WWF\".
  EXPECT_EQ(Texts(texts),
            (std::vector<std::string>{"", "F" + root_ + "/a.txt", "F" + root_ + "/f", "WWF"}));
  // Without paths the document answers with its parent, the root.
  ASSERT_TRUE(SUCCEEDED(engine_->GetWsidInfo(nullptr, true, false, asked, texts)));
  // The same texts store is passed again. Had the call appended to it, position 1 would still hold
  // the path of a.txt, so this also checks that old answers are replaced.
  EXPECT_EQ(Texts(texts)[1], "WW1");
  ASSERT_TRUE(SUCCEEDED(engine_->GetWsidInfo(nullptr, true, true, asked, texts)));
  EXPECT_EQ(Texts(texts)[1], "");

  TextStore names;
  ASSERT_TRUE(SUCCEEDED(engine_->GetWsidNames(asked, names)));
  EXPECT_EQ(Texts(names), (std::vector<std::string>{"", "a.txt", "f", "p.txt"}));
}

TEST_F(QueriesTest, FsidInfoWithParentsLeavesOutItemsWhoseParentHasNoServerSideSoTheListsStayAligned) {
  SEntry a = Document("a.txt", "WA", 0);
  SEntry localFolder = Folder("n", "");
  SEntry b = Document("b.txt", "WB", 0, "n");
  SEntry serverFolder = Folder("g", "WG");
  SEntry c = Document("c.txt", "WC", 0, "g");
  SEntry noWsid = Document("d.txt", "", 0);
  Tyvo::IndexStore indexes;
  // Five indexes are asked and two answer: b.txt lies in a folder without a WSID, d.txt has none
  // itself, and the last index matches nothing. An item is dropped from all three lists at once,
  // since a gap in one list would shift the following answers against each other.
  for (const SEntry* e : {&a, &b, &c, &noWsid}) indexes.Append(e->fsid);
  indexes.Append(123456789);  // no such item
  TextStore wsids;
  TextStore names;
  TextStore parents;
  ASSERT_TRUE(SUCCEEDED(engine_->GetFsidInfo(indexes, wsids, names, &parents)));
  EXPECT_EQ(Texts(wsids), (std::vector<std::string>{"WA", "WC"}));
  EXPECT_EQ(Texts(names).size(), 2u);
  EXPECT_EQ(Texts(parents), (std::vector<std::string>{"WW1", "WWG"}));
  // Without the parents every item with a WSID answers.
  ASSERT_TRUE(SUCCEEDED(engine_->GetFsidInfo(indexes, wsids, names, nullptr)));
  EXPECT_EQ(Texts(wsids), (std::vector<std::string>{"WA", "WB", "WC"}));
  (void)localFolder;
  (void)serverFolder;
}

TEST_F(QueriesTest, PathInfoDescribesOnlyACurrentReadableDocument) {
  SEntry folder = Folder("f", "WF");
  SEntry clean = Current("clean.txt", "WCL");
  SEntry loading = Current("loading.txt", "WLO");
  // From here each document differs from a current one in a single respect: a pending download,
  // the vornhold mark, a scheduled content update or a missing hash.
  loading.load = Tyvo::LOAD_DOWNLOAD;
  Store(loading);
  SEntry sealed = Current("sealed.txt", "WSE");
  sealed.SetVornholdWS(true);
  Store(sealed);
  SEntry stale = Current("stale.txt", "WST");
  stale.todo = Tyvo::TODO_WS_BLOB;
  Store(stale);
  SEntry blank = Current("blank.txt", "WBL");
  blank.wsblobhash.Clear();
  Store(blank);
  struct Case {
    const char* wsid;
    const char* cleanPoint;
    HRESULT expected;
  };
  // The last time case is one second after the stored clean point and is already refused as not
  // current. An empty WSID is an invalid argument, while an unknown one is a file not found.
  const Case cases[] = {
      {"WF", kCleanPoint, DISP_E_TYPEMISMATCH},  {"WLO", kCleanPoint, STG_E_NOTCURRENT},
      {"WSE", kCleanPoint, STG_E_ACCESSDENIED},  {"WST", kCleanPoint, STG_E_NOTCURRENT},
      {"WBL", kCleanPoint, static_cast<HRESULT>(0x80040007)},  // OLE_E_BLANK
      {"WCL", "2026-01-02T03:04:06Z", STG_E_NOTCURRENT},     {"WCL", "not a time", E_INVALIDARG},
      {"", kCleanPoint, E_INVALIDARG},                       {"WNONE", kCleanPoint, STG_E_FILENOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wsid) + " " + c.cleanPoint);
    AnsiStr hash;
    // Starts as true so that the check below proves a failing call resets it; the other two
    // outputs must come back unset as well.
    bool flag = true;
    AnsiStr path;
    EXPECT_EQ(engine_->GetPathInfo(nullptr, c.wsid, c.cleanPoint, hash, flag, path), c.expected);
    EXPECT_FALSE(hash.IsValid());
    EXPECT_FALSE(flag);
    EXPECT_FALSE(path.IsValid());
  }
  AnsiStr hash;
  bool flag = true;
  AnsiStr path;
  ASSERT_EQ(engine_->GetPathInfo(nullptr, "WCL", kCleanPoint, hash, flag, path), S_OK);
  EXPECT_STREQ(hash.GetStr(), "hash-WCL");
  EXPECT_EQ(std::string(path.GetStr()), root_ + "/clean.txt");
  EXPECT_FALSE(flag);
  // Cleared first, so the value checked next can only come from the short form of the query.
  hash.Clear();
  ASSERT_EQ(engine_->GetPathInfoShort(nullptr, "WCL", kCleanPoint, hash), S_OK);
  EXPECT_STREQ(hash.GetStr(), "hash-WCL");

  Tyvo::ISyncEngine* unstarted = Unstarted();
  // This query reports a stopped engine with an error code of its own, unlike the queries of the
  // next test, which return S_FALSE.
  EXPECT_EQ(unstarted->GetPathInfo(nullptr, "WCL", kCleanPoint, hash, flag, path), kNotRunning);
  unstarted->Release();
  (void)folder;
  (void)clean;
}

TEST_F(QueriesTest, AnEngineThatIsNotRunningAnswersEveryQueryWithItsLineAndEveryCommandWithUnexpected) {
  Tyvo::ISyncEngine* engine = Unstarted();
  TextStore asked;
  asked.Append(AnsiStr("WA"));
  TextStore a;
  TextStore b;
  TextStore c;
  Tyvo::IndexStore indexes;
  indexes.Append(5);
  EXPECT_EQ(engine->GetWsidInfo(nullptr, false, false, asked, a), S_FALSE);
  EXPECT_EQ(engine->GetWsidNames(asked, a), S_FALSE);
  EXPECT_EQ(engine->GetFsidInfo(indexes, a, b, &c), S_FALSE);
  EXPECT_EQ(engine->GetRedEntries(10, a, b, c, nullptr), S_FALSE);
  // Both flags start as the opposite of what is expected, which proves that the call writes them
  // even when the engine is not running.
  bool handled = true;
  bool refused = false;
  EXPECT_EQ(engine->ResolveWsidPath(nullptr, "open", "WA", "[W1]", handled, refused), S_FALSE);
  EXPECT_TRUE(refused);
  EXPECT_FALSE(handled);
  EXPECT_EQ(engine->ForceTouch(root_.c_str()), E_UNEXPECTED);
  EXPECT_EQ(engine->ForcePin(root_.c_str()), E_UNEXPECTED);
  EXPECT_EQ(engine->ForceUnpin(root_.c_str()), E_UNEXPECTED);
  engine->Release();
  // Five queries, five different lines, each exactly once. The three commands are checked by their
  // result alone.
  for (const char* line : {"|tyvo| unable to retrieve WSID information (engine not running)",
                           "|tyvo| unable to retrieve WSID names (engine not running)",
                           "|tyvo| unable to retrieve FSID information (engine not running)",
                           "|tyvo| unable to retrieve error information (engine not running)",
                           "|tyvo| unable to retrieve WSID path information (engine not running)"})
    EXPECT_EQ(CountLines(line), 1u) << line;
}

TEST_F(QueriesTest, ATrashedRootRefusesToResolveAPathAndAnUnknownPathIsRefusedWithItsLines) {
  SEntry folder = Folder("g", "WG");
  bool handled = true;
  bool refused = false;
  // With this state set the path is refused although it names the known folder WG, and the server
  // is not asked for any object settings.
  SetOffline(13);
  EXPECT_EQ(engine_->ResolveWsidPath(nullptr, "open", "WX", "[WG]", handled, refused), S_FALSE);
  EXPECT_TRUE(refused);
  EXPECT_EQ(client_->Count("ReadObjectSettings"), 0u);
  SetOffline(0);
  EXPECT_EQ(engine_->ResolveWsidPath(nullptr, "open", "WX", "[WM1, WM2]", handled, refused), S_FALSE);
  EXPECT_TRUE(refused);
  EXPECT_EQ(CountLines("|tyvo| path \"[WM1, WM2]\" does not point"), 1u);
  EXPECT_EQ(CountLines("|tyvo| from \"WX\" to any known folder"), 1u);
  // A known folder on the way: the missing ancestors after the object are walked into in order,
  // then the object is looked for below the known folder.
  EXPECT_EQ(engine_->ResolveWsidPath(nullptr, "open", "WX", "[ WM1 ,WM2, WG]", handled, refused), E_UNEXPECTED);
  // WX is not found below WG, so the call fails, but the path itself was good and therefore not
  // refused.
  EXPECT_FALSE(refused);
  const std::vector<std::string> calls = client_->Calls();
  std::vector<std::string> settings;
  for (const std::string& call : calls)
    if (call.rfind("ReadObjectSettings ", 0) == 0) settings.push_back(call);
  // The blanks around the ids in the path are gone in the calls. The list covers the whole test,
  // so it also shows that the two refused attempts above read no settings.
  EXPECT_EQ(settings, (std::vector<std::string>{"ReadObjectSettings walk F WM1", "ReadObjectSettings walk F WM2",
                                                "ReadObjectSettings open F WX"}));
  (void)folder;
}

TEST_F(QueriesTest, EditingALocalObjectRunsTheVerbWithoutATouch) {
  Document("a.txt", "WA", 0);
  bool handled = true;
  // S_FALSE with handled unset is the normal outcome here; that the verb ran on the local path
  // shows only in the client's calls.
  EXPECT_EQ(engine_->ResolveWsid(nullptr, "edit", "WA", "", handled), S_FALSE);
  EXPECT_FALSE(handled);
  EXPECT_EQ(client_->Count("ReadObjectSettings edit F WA"), 1u);
  EXPECT_EQ(client_->Count("ExecuteVerb edit F " + root_ + "/a.txt"), 1u);
  EXPECT_FALSE(HasLine("|UI| TOUCHED"));
  // An unknown WSID is an error, an empty one merely S_FALSE.
  EXPECT_EQ(engine_->ResolveWsid(nullptr, "open", "WNONE", "", handled), E_UNEXPECTED);
  EXPECT_EQ(engine_->ResolveWsid(nullptr, "open", "", "", handled), S_FALSE);
  // The injected failure hits the next settings read, and its code must reach the caller
  // unchanged.
  client_->FailNext("ReadObjectSettings", E_ACCESSDENIED, 0, "");
  EXPECT_EQ(engine_->ResolveWsid(nullptr, "open", "WA", "", handled), E_ACCESSDENIED);
}

TEST_F(QueriesTest, TheTransferStateComesFromTheTreeFirstAndThenFromTheStore) {
  uint64_t index = 0;
  AnsiStr wsid;
  // The outputs start with values no answer below gives for index 0, so the S_FALSE case also
  // proves that kind and isRoot are reset.
  uint32_t kind = 9;
  bool pinned = true;
  bool isRoot = true;
  AnsiStr error;
  EXPECT_EQ(engine_->GetTransferState(0, 0, wsid, kind, pinned, isRoot, error), S_FALSE);
  EXPECT_EQ(kind, 0u);
  EXPECT_FALSE(isRoot);

  SEntry clean = Document("clean.txt", "WC", 0);
  SEntry loading = Document("loading.txt", "WL", Tyvo::LOAD_UPLOAD);
  SEntry red = Document("red.txt", "WR", 0);
  red.red = Tyvo::RED_BLOCKING;
  red.redseenat = 5;
  red.note = "the server refused it";
  Store(red);
  SEntry pinnedFolder = Folder("p", "WP");
  pinnedFolder.fsflags = Tyvo::FLAG_PINNED;
  Store(pinnedFolder);
  SEntry purged = Folder("u", "WU");
  purged.fsflags = Tyvo::FLAG_PURGED;
  Store(purged);
  struct Case {
    const SEntry* entry;
    uint32_t kind;
    bool pinned;
    const char* error;
  };
  // The expected kinds as the store yields them: 3 for an item with nothing pending, 2 for a
  // pending upload, 4 for a blocked entry with its note as the error, 1 for a purged folder.
  // Pinning leaves the kind at 3 and shows only in its own flag.
  const Case cases[] = {{&clean, 3, false, ""},
                        {&loading, 2, false, ""},
                        {&red, 4, false, "the server refused it"},
                        {&pinnedFolder, 3, true, ""},
                        {&purged, 1, false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry->fsname.GetStr());
    index = c.entry->fsid;
    ASSERT_EQ(engine_->GetTransferState(0, index, wsid, kind, pinned, isRoot, error), S_OK);
    EXPECT_STREQ(wsid.GetStr(), c.entry->wsid.GetStr());
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(pinned, c.pinned);
    EXPECT_STREQ(error.GetStr(), c.error);
    EXPECT_FALSE(isRoot);
  }
  ASSERT_EQ(engine_->GetTransferState(0, rootId_.index, wsid, kind, pinned, isRoot, error), S_OK);
  EXPECT_TRUE(isRoot);

  // Once the tree is built it answers for what it holds: the upload stays pending there.
  ASSERT_TRUE(SUCCEEDED(engine_->ApplyStateTree(stores_.db, stores_.fs)));
  // The same kinds as before are expected, now with the tree applied, so switching the source must
  // not change the answer for an item.
  ASSERT_EQ(engine_->GetTransferState(0, loading.fsid, wsid, kind, pinned, isRoot, error), S_OK);
  EXPECT_EQ(kind, 2u);
  ASSERT_EQ(engine_->GetTransferState(0, red.fsid, wsid, kind, pinned, isRoot, error), S_OK);
  EXPECT_EQ(kind, 4u);
  EXPECT_STREQ(error.GetStr(), "the server refused it");
}

TEST_F(QueriesTest, TheBlockedEntriesComeWithTheirNamesAndNotes) {
  SEntry red = Document("red.txt", "WR", 0);
  red.red = Tyvo::RED_BLOCKING;
  red.redseenat = 5;
  red.note = "refused";
  Store(red);
  SEntry unseen = Document("unseen.txt", "WU", 0);
  // redseenat stays 0 here, and this is the only relevant difference from red.txt: a blocked entry
  // not yet seen is left out of the answer.
  unseen.red = Tyvo::RED_BLOCKING;
  Store(unseen);
  TextStore wsids;
  TextStore names;
  TextStore notes;
  TextStore fourth;
  // The leftover text shows that the optional fourth list is emptied even though nothing is put
  // into it.
  fourth.Append(AnsiStr("left over"));
  ASSERT_TRUE(SUCCEEDED(engine_->GetRedEntries(10, wsids, names, notes, &fourth)));
  EXPECT_EQ(Texts(wsids), (std::vector<std::string>{"WR"}));
  EXPECT_EQ(Texts(names), (std::vector<std::string>{"red.txt"}));
  EXPECT_EQ(Texts(notes), (std::vector<std::string>{"refused"}));
  EXPECT_EQ(fourth.GetCount(), 0u);
}

TEST_F(QueriesTest, AUserRootHasNoRoleQuery) {
  // The old text must be cleared although the function returns false, so a caller cannot go on
  // with a stale query.
  AnsiStr text("stale");
  EXPECT_FALSE(engine_->GetRoleQuery(text));
  EXPECT_FALSE(text.IsValid());
  EXPECT_TRUE(engine_->IsUserRoot());
  EXPECT_FALSE(engine_->IsObjectRoot());
}

// The factory is a plain function without access to the fixture, so the worker it makes is handed
// over through this global. TearDown needs it to keep hold of the worker's thread.
Tyvo::ContextWorkerSync* g_stressWorker = nullptr;
HRESULT MakeStressWorker(Tyvo::IContextWorker** worker, Tyvo::ISyncSystem* engine, const AnsiStr& root,
                         const AnsiStr& recycle, uint64_t index) {
  const HRESULT hr = Tyvo::ContextWorkerSync::Make(worker, engine, root, recycle, index);
  g_stressWorker = static_cast<Tyvo::ContextWorkerSync*>(*worker);
  return hr;
}

// The engine with its own worker and every default part: the worker's loop, its ten transfer threads
// and the periodic workspace rescan, on the real clock. The parts only keep the threads' handles.
class QueryStressTest : public QivTest::TempFiles {
 protected:
  // The factory and the parts are installed before the engine is made, so that no worker can be
  // created without them.
  void SetUp() override {
    plattest::PrivatePlaces();
    QivTest::TempFiles::SetUp();
    g_stressWorker = nullptr;
    Tyvo::SetWorkerFactory(&MakeStressWorker);
    Tyvo::SetWorkerParts(&parts_);
    root_ = Path("root");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_, rootId_));
    // The process id in the host name keeps test processes running at the same time apart.
    // Removing the registry key further down clears what an earlier process with the same id may
    // have left.
    context_ = new KroBase::SyncDirContext(
        AnsiStr(("https://stress" + std::to_string(getpid()) + ".example").c_str()), "u1", QivGuiBase::Registry());
    context_->RootFolder = root_.c_str();
    context_->DataLocation = QivGuiBase::Directory(Path("data").c_str());
    context_->Tracker = 3;
    context_->RootId = rootId_.index;
    context_->GetRegistry().RemoveKey();
    fs_ = new TyvoTest::FolderStore(root_, Path("rescue"));
    ws_ = new TyvoTest::MemoryWorkspace(Path("ws"));
    ws_->Put("W1", "", "Root", Tyvo::TYPE_FOLDER);
    client_ = new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), fs_, ws_);
    // A fatal failure inside the helper only leaves the helper; this macro makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(TyvoTest::MakeEngineAndRootStore(client_, 77, *context_, root_, rootId_.index,
                                                             rootId_.createdAt, engine_, store_));
  }
  // The order is essential. The worker's thread is kept before the shutdown, while the engine
  // still holds the worker. The client owns the event that reports the engine's end, so it is
  // released only after that wait and after the threads have finished. The folder and the
  // workspace follow the client, and the context goes last because the engine was given a
  // reference to it.
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
    parts_.Keep(g_stressWorker);  // the last run's thread, which the engine's worker still holds
    engine_->Shutdown(nullptr);
    engine_->Release();
    EXPECT_EQ(WaitForSingleObject(client_->EngineGoneEvent(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    // The worker's threads still run a little after they let the engine go.
    EXPECT_TRUE(parts_.AwaitThreads());
    client_->Release();
    fs_->Release();
    ws_->Release();
    context_->GetRegistry().RemoveKey();
    delete context_;
    // parts_ is a member and dies with the fixture, so the global pointer to it has to be
    // withdrawn here.
    Tyvo::SetWorkerParts(nullptr);
    Tyvo::SetWorkerFactory(nullptr);
    QivTest::TempFiles::TearDown();
  }
  // A document of the root on disk, in the store and on the server, with the pending work given.
  void Item(const std::string& name, const std::string& wsid, uint32_t load, int32_t red = 0) {
    Put(root_ + "/" + name, "bytes of " + name);
    // The folder is listed to obtain the identity of the file just written. The matching child
    // then gets its server side and is inserted, so the store holds the same ids a later listing
    // finds.
    Tyvo::SEntry self(rootId_);
    Tyvo::EntryList children;
    bool skip = false;
    ASSERT_EQ(fs_->ListFolder(nullptr, root_.c_str(), self, children, skip), S_OK);
    for (Tyvo::SEntry& child : children) {
      if (std::string(child.fsname.GetStr()) != name) continue;
      child.wsid = wsid.c_str();
      child.wsname = name.c_str();
      child.wstype = Tyvo::TYPE_DOCUMENT;
      child.load = load;
      child.red = red;
      // A blocked entry needs a nonzero time to be reported by GetRedEntries, as the test of the
      // blocked entries shows.
      child.redseenat = red != 0 ? 5 : 0;
      child.note = red != 0 ? "refused" : "";
      ASSERT_EQ(store_->Insert(child), S_OK);
      indexes_.push_back(child.fsid);
    }
    // The server's bytes differ from the local ones, so uploads and downloads really have
    // different content to carry.
    ws_->Put(wsid, "W1", name, Tyvo::TYPE_DOCUMENT, "server bytes of " + name);
  }

  TyvoTest::KeptThreadsParts parts_;
  std::string root_;
  Tyvo::FsSyncId rootId_;
  KroBase::SyncDirContext* context_ = nullptr;
  TyvoTest::FolderStore* fs_ = nullptr;
  TyvoTest::MemoryWorkspace* ws_ = nullptr;
  TyvoTest::RecordingClient* client_ = nullptr;
  Tyvo::ISyncSystem* engine_ = nullptr;
  Tyvo::IDBStore* store_ = nullptr;
  // Filled by Item before the client threads start and only read by them afterwards, which is why
  // it needs no lock.
  std::vector<uint64_t> indexes_;
};

// A deadlock shows as a hang in the joins or in TearDown, whose waits have no time limit in the
// case of the engine's end.
TEST_F(QueryStressTest, ClientQueriesBesideARunningWorkerAndItsThreadsEndWithoutDeadlock) {
  for (int i = 0; i < 6; ++i) Item("u" + std::to_string(i) + ".txt", "WU" + std::to_string(i), Tyvo::LOAD_UPLOAD);
  for (int i = 0; i < 6; ++i) Item("d" + std::to_string(i) + ".txt", "WD" + std::to_string(i), Tyvo::LOAD_DOWNLOAD);
  Item("red.txt", "WR", 0, Tyvo::RED_BLOCKING);
  uint32_t flags = 0;
  AnsiStr error;
  ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags))) << error.GetStr();

  std::atomic<unsigned> failures{0};
  // The threads only count; the checks are made on the test's own thread after the joins.
  std::atomic<unsigned> touches{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; everything else
    // outlives the joins and is taken by reference.
    clients.emplace_back([&, t] {
      TextStore asked;
      asked.Append(AnsiStr("WU0"));
      asked.Append(AnsiStr("WD1"));
      asked.Append(AnsiStr("WNONE"));
      Tyvo::IndexStore indexes;
      for (uint64_t index : indexes_) indexes.Append(index);
      for (int n = 0; n < 150; ++n) {
        TextStore a;
        TextStore b;
        TextStore c;
        if (FAILED(engine_->GetWsidInfo(nullptr, false, false, asked, a))) ++failures;
        if (FAILED(engine_->GetWsidNames(asked, a))) ++failures;
        if (FAILED(engine_->GetFsidInfo(indexes, a, b, &c))) ++failures;
        if (FAILED(engine_->GetRedEntries(10, a, b, c, nullptr))) ++failures;
        AnsiStr wsid;
        AnsiStr text;
        uint32_t kind = 0;
        bool pinned = false;
        bool isRoot = false;
        // With 13 items, thread 0 starts at item 0 and thread 3 at item 3, and each wraps around,
        // so the threads ask for different items at the same time.
        const uint64_t index = indexes_[static_cast<size_t>(n + t) % indexes_.size()];
        if (FAILED(engine_->GetTransferState(0, index, wsid, kind, pinned, isRoot, text))) ++failures;
        AnsiStr hash;
        bool flag = false;
        // The result is not counted, since WU1 has a pending upload and its answer depends on how
        // far the worker has come. The call is here for its locking beside the others.
        engine_->GetPathInfo(nullptr, "WU1", kCleanPoint, hash, flag, text);
        bool handled = false;
        engine_->ResolveWsid(nullptr, "edit", "WD2", "", handled);
        // True for n = 0, 25, 50, 75, 100 and 125, so six touches per thread and 24 for the four
        // threads, the number checked below.
        if (n % 25 == 0) {
          if (engine_->ForceTouch(root_.c_str()) == S_OK) ++touches;
        }
      }
    });
  }
  // Starts the engine again while it is running and being queried; each repeated start must
  // succeed.
  std::thread pusher([&] {
    for (int n = 0; n < 5; ++n) {
      uint32_t pushFlags = 0;
      AnsiStr pushError;
      if (FAILED(engine_->Start(nullptr, pushError, *context_, pushFlags))) ++failures;
      std::this_thread::yield();
    }
  });
  for (std::thread& thread : clients) thread.join();
  pusher.join();
  EXPECT_EQ(failures.load(), 0u);
  EXPECT_EQ(touches.load(), 24u);
  // The commands reach the worker's sets and wake it.
  EXPECT_EQ(engine_->ForcePin((root_ + "/p").c_str()), S_OK);
  EXPECT_EQ(engine_->ForceUnpin((root_ + "/q").c_str()), S_OK);
  size_t pinned = 0;
  size_t unpinned = 0;
  for (const std::string& line : client_->InformationLines()) {
    // The sum binds before the comparison and the comparison before the conditional, so each
    // matching line adds exactly 1.
    pinned += line == "|UI| PINNED    [" + root_ + "/p]" ? 1 : 0;
    unpinned += line == "|UI| UNPINNED  [" + root_ + "/q]" ? 1 : 0;
  }
  EXPECT_EQ(pinned, 1u);
  EXPECT_EQ(unpinned, 1u);
  // Four threads with 150 rounds each resolve \"edit\" once per round, which makes 600 verbs.
  EXPECT_GE(client_->Count("ExecuteVerb edit F"), 600u);
}

}  // namespace
