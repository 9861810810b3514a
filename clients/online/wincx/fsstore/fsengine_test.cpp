// The store under the real engine: the engine's creation of a listed server folder's documents and
// its upload of a document of an encrypted service, over a root on a drive of this program's own,
// with the engine's entry store, the workspace in memory and the recording client that hands out
// this store.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/online/wincx/testing/scratchfolder.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/create/create.h"
#include "clients/sync/filesystem/loader/transferthreads.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/testing/memoryworkspace.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "clients/sync/filesystem/testing/rootstore.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "qiv/gui/base/files/file.h"

namespace fsengine_test {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;

// Drive R on a scratch folder of its own, mapped before the layer reads its drive table.
const std::string& EngineTop() {
  // The string is allocated once, at the first call, and never deleted, so references to it stay
  // valid even while other statics are being destroyed. ScratchDrive runs only in this
  // initialiser, so there is one mapping for the whole process.
  static const std::string& top = *new std::string(cxtest::ScratchDrive('R', "fsengine_drive"));
  return top;
}
// Initialising this variable forces the first EngineTop call, and with it the mapping, to happen
// during static initialisation instead of inside the first test.
const bool g_engineDriveSet = !EngineTop().empty();

// Gives the host's path of what the store sees on drive R: OnR("root/X.docx") is the file behind
// R:\root\X.docx. An empty argument names the drive's own folder.
std::string OnR(const std::string& relative) { return EngineTop() + "/r/" + relative; }

// The inode number is what the tests expect as the store's index number (fsid). A path that cannot
// be read gives 0, so a test that compares against it first makes sure that the file exists.
uint64_t InodeOf(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}
// The parent folders come first because a stream does not create them. The temporary stream closes
// at the end of its statement, so the content is complete on disk when this returns.
void WriteHost(const std::string& host, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  std::ofstream(host, std::ios::binary) << content;
}

// The engine's client that gives out this store.
class StoreClient : public TyvoTest::RecordingClient {
 public:
  StoreClient(const KroBase::WsContext& context, Tyvo::IWSStore* ws)
      : TyvoTest::RecordingClient(context, QivGuiBase::Registry(), nullptr, ws) {}
  // Each call makes a new store bound to the engine that asks. The caller owns it: TearDown
  // releases the one that SetUp requested.
  HRESULT STDMETHODCALLTYPE CreateFSStore(Tyvo::IFSStore** store, Tyvo::ISyncSystem* engine, uint32_t) override {
    if (store == nullptr) return E_POINTER;
    *store = new CX::FSStore(engine);
    return S_OK;
  }
};

// Builds a whole engine for each test: a root and a workspace folder on R, the configuration, the
// client, the entry store, and a worker with its three stores. SetUp can stop at a failed
// assertion, which is why TearDown tests most pointers before it uses them.
class FSEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tyvo::SetWorkerFactory(&Tyvo::StandInWorker::Make);
    std::filesystem::create_directories(OnR("root"));
    std::filesystem::create_directories(OnR("ws"));
    // The folder has to exist by now, or the index would be 0. Index and creation time together
    // identify the root in the configuration, in RootEntry and in the parent fields of the rows
    // that the tests insert.
    rootIndex_ = InodeOf(OnR("root"));
    uint64_t created = 0;
    ASSERT_TRUE(QivGuiBase::File(AnsiStr("R:\\root")).GetTimeStamps(&created, nullptr, nullptr));
    rootCreated_ = created;
    // The process id in the address keeps two runs at the same time from using the same service
    // address.
    context_ = new KroBase::SyncDirContext(
        AnsiStr(("https://fsengine" + std::to_string(getpid()) + ".example").c_str()), "u1", QivGuiBase::Registry());
    context_->RootFolder = "R:\\root";
    context_->DataLocation = Directory("R:\\data");
    context_->Tracker = 0;
    context_->RootId = rootIndex_;
    // Settings left by a run that ended before its TearDown must not reach the engine, so the key
    // goes before the engine starts.
    context_->GetRegistry().RemoveKey();
    ws_ = new TyvoTest::MemoryWorkspace(OnR("ws"));
    // The server's side of the root. RootEntry names this W1 as its server object, and the upload
    // test puts its document under it.
    TyvoTest::MemoryWorkspace::Object object;
    object.wsid = "W1";
    object.name = "Root";
    object.type = Tyvo::TYPE_FOLDER;
    ws_->Put(object);
    client_ = new StoreClient(KroBase::WsContext(), ws_);
    // A fatal assertion inside a helper returns only from the helper, so this wrapper is needed to
    // stop SetUp as well.
    ASSERT_NO_FATAL_FAILURE(
        TyvoTest::MakeEngineAndRootStore(client_, 0, *context_, "R:\\root", rootIndex_, rootCreated_, engine_, db_));
    AnsiStr error;
    uint32_t flags = 0;
    ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags))) << error.GetStr();
    Tyvo::IContextWorker* made = nullptr;
    ASSERT_EQ(Tyvo::ContextWorkerSync::Make(&made, engine_, "R:\\root", "", rootIndex_), S_OK);
    // Make hands out the interface, while the fixture needs the class itself for UseConfiguredRoot
    // and GetTransfers.
    worker_ = static_cast<Tyvo::ContextWorkerSync*>(made);
    worker_->UseConfiguredRoot();
    ASSERT_EQ(engine_->CreateDbStore(&stores_.db), S_OK);
    ASSERT_EQ(engine_->CreateFSStore(&stores_.fs, 0), S_OK);
    ASSERT_EQ(engine_->CreateWSStore(&stores_.ws, 0), S_OK);
  }
  // Takes things down from the users to what they use: transfers and worker, threads, stores,
  // engine, then client and workspace. Releasing a store or the engine earlier could pull it from
  // under a thread that is still running.
  void TearDown() override {
    if (worker_ != nullptr) {
      ws_->ReleaseTransfers();
      worker_->GetTransfers().End();
      worker_->Release();
    }
    // These are the fixture's own duplicates, so they can still be waited on after the worker is
    // released. The limit of 60 s turns a stuck thread into a failed test.
    for (HANDLE thread : threads_) {
      EXPECT_EQ(WaitForSingleObject(thread, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
      CloseHandle(thread);
    }
    if (stores_.ws != nullptr) stores_.ws->Release();
    if (stores_.fs != nullptr) stores_.fs->Release();
    if (stores_.db != nullptr) stores_.db->Release();
    if (db_ != nullptr) db_->Release();
    if (engine_ != nullptr) {
      engine_->Shutdown(nullptr);
      engine_->Release();
      if (client_ != nullptr) {
        // The client may go only once the engine is gone, which this event reports. The engine's
        // last reference need not be the one released just above.
        EXPECT_EQ(WaitForSingleObject(client_->EngineGoneEvent(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
      }
    }
    if (client_ != nullptr) client_->Release();
    ws_->Release();
    context_->GetRegistry().RemoveKey();
    delete context_;
    Tyvo::SetWorkerFactory(nullptr);
    // The copies made for uploads lie in this folder, as the ^^WX of the upload test does, and
    // must not be found by the next test.
    KroBase::GetNatDir(AnsiStr("Sync")).Remove(true, true);
    std::error_code ignored;
    // This removes the drive's folder itself. It is created again at once because the mapping is
    // made only once per process and the next test needs the folder behind it. The error code
    // keeps a failed cleanup from throwing.
    std::filesystem::remove_all(OnR(""), ignored);
    std::filesystem::create_directories(OnR(""), ignored);
  }

  Tyvo::SEntry RootEntry() const {
    Tyvo::SEntry root;
    root.fstype = Tyvo::TYPE_FOLDER;
    root.fsid = rootIndex_;
    root.fscreatedat = rootCreated_;
    root.wsid = "W1";
    root.wstype = Tyvo::TYPE_FOLDER;
    root.SetPinned();
    return root;
  }
  // Uses EXPECT because ASSERT needs a function that returns void. After a failed query the caller
  // goes on with whatever the list holds, so it checks the count before it reads a row.
  Tyvo::EntryList& RowsOf(const char* wsid, Tyvo::EntryList& found) {
    const AnsiStr text(wsid);
    EXPECT_EQ(db_->SelectByField(nullptr, &text, 1, 11, found), S_OK);
    return found;
  }
  // Starts the transfer threads and keeps a duplicate of each handle, two for each index: one
  // uploader and one downloader. TearDown needs them after the worker that owns the threads has
  // been released.
  void StartThreads() {
    Tyvo::TransferThreads& transfers = worker_->GetTransfers();
    ASSERT_EQ(transfers.Start(*worker_), S_OK);
    for (unsigned i = 0; i < Tyvo::TransferThreads::kPerKind; ++i) {
      for (Tyvo::ContextLoaderSync* thread : {transfers.Uploader(i), transfers.Downloader(i)}) {
        HANDLE copy = nullptr;
        ASSERT_TRUE(thread != nullptr && DuplicateHandle(GetCurrentProcess(), thread->GetHandle(), GetCurrentProcess(),
                                                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
        threads_.push_back(copy);
      }
    }
  }
  // Until the thread has its result (false after 20 s: a guard against a hang, not a measure).
  static bool AwaitResult(Tyvo::ContextLoaderSync* thread) {
    // The steady clock is not moved by changes of the system time, so the limit holds.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!thread->HasResult()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  uint64_t rootIndex_ = 0;
  uint64_t rootCreated_ = 0;
  KroBase::SyncDirContext* context_ = nullptr;
  TyvoTest::MemoryWorkspace* ws_ = nullptr;
  StoreClient* client_ = nullptr;
  Tyvo::ISyncSystem* engine_ = nullptr;
  // The entry store through which the tests insert and read rows. The code under test gets
  // stores_.db instead, and each of the two is released on its own.
  Tyvo::IDBStore* db_ = nullptr;
  Tyvo::ContextWorkerSync* worker_ = nullptr;
  Tyvo::WorkerStores stores_;
  std::vector<HANDLE> threads_;
};

TEST_F(FSEngineTest, AListedServerFolderGetsItsDocumentsWithTheirIdsAndTheirDownloadsAsked) {
  // The rows know the server's side and their local parent, but have no fsid or fsname yet. The
  // same entries go into the database and into the list given to CreateLocally.
  Tyvo::EntryList children;
  for (const char* name : {"first.txt", "second.txt"}) {
    Tyvo::SEntry child;
    // The id is built from the name, W-first.txt for first.txt, so that the row can be selected by
    // it later.
    child.wsid = AnsiStr("W-") + name;
    child.wsname = name;
    child.wstype = Tyvo::TYPE_DOCUMENT;
    child.wsblobsize = 12;
    child.fsidparent = rootIndex_;
    child.fsixparent = rootCreated_;
    ASSERT_EQ(db_->Insert(child), S_OK);
    ASSERT_TRUE(children.Add(child));
  }
  Tyvo::DBXOps outer(engine_);
  Tyvo::StepCounters counters;
  // The flags and the count start at the opposite of what is expected, so the checks below pass
  // only if the call has set them.
  bool interrupted = true, documentCreated = false;
  unsigned created = 0;
  ASSERT_TRUE(SUCCEEDED(Tyvo::CreateLocally(*worker_, stores_, nullptr, AnsiStr("R:\\root"), RootEntry(), children,
                                            false, outer, counters, interrupted, documentCreated, created)));
  ASSERT_TRUE(SUCCEEDED(outer.Commit(stores_.db, stores_.fs)));
  EXPECT_FALSE(interrupted);
  EXPECT_TRUE(documentCreated);
  EXPECT_EQ(created, 2u);
  for (const char* name : {"first.txt", "second.txt"}) {
    ASSERT_TRUE(std::filesystem::is_regular_file(OnR(std::string("root/") + name))) << name;
    Tyvo::EntryList rows;
    RowsOf((std::string("W-") + name).c_str(), rows);
    ASSERT_EQ(rows.GetCount(), 1u) << name;
    // The file is known to exist here, so InodeOf is not 0 and a row that never got its fsid
    // fails.
    EXPECT_EQ(rows[0].fsid, InodeOf(OnR(std::string("root/") + name))) << name;
    EXPECT_EQ(std::string(rows[0].fsname.GetStr()), name);
    EXPECT_EQ(rows[0].load, Tyvo::LOAD_DOWNLOAD) << name;
  }
}

TEST_F(FSEngineTest, AnEncryptedServicesDocxIsUploadedAsItsCopyWhichAloneIsRemoved) {
  // The threads must run before Uploader(0) is asked for below.
  StartThreads();
  WriteHost(OnR("root/X.docx"), "the document's package");
  Tyvo::SEntry entry;
  // Index and creation time are the real file's: the store accepts a path only when the file there
  // has the index of the entry.
  entry.fsid = InodeOf(OnR("root/X.docx"));
  ASSERT_TRUE(QivGuiBase::File(AnsiStr("R:\\root\\X.docx")).GetTimeStamps(&entry.fscreatedat, nullptr, nullptr));
  entry.fsname = "X.docx";
  entry.fstype = Tyvo::TYPE_DOCUMENT;
  entry.fsidparent = rootIndex_;
  entry.fsixparent = rootCreated_;
  entry.wsid = "WX";
  entry.wsname = "X.docx";
  entry.wstype = Tyvo::TYPE_DOCUMENT;
  entry.wsflags |= 0x2;
  entry.load = Tyvo::LOAD_UPLOAD;
  ASSERT_EQ(db_->Insert(entry), S_OK);
  TyvoTest::MemoryWorkspace::Object object;
  object.wsid = "WX";
  object.parent = "W1";
  object.name = "X.docx";
  ws_->Put(object);

  int workable = 0, blocked = 0, loads = 1;
  Tyvo::ContextLoaderSync* thread = worker_->GetTransfers().Uploader(0);
  ASSERT_GE(thread->PrepareUpload(nullptr, stores_.db, stores_.fs, rootIndex_, entry, workable, blocked), 0);
  // The copy is named after the server id, not the document: WX gives ^^WX. It has to exist after
  // PrepareUpload and before the thread gets the entry.
  const QivGuiBase::File copy(KroBase::GetNatDir(AnsiStr("Sync")), AnsiStr("^^WX"));
  EXPECT_TRUE(copy.Exists());
  thread->Assign(entry);
  ASSERT_TRUE(AwaitResult(thread));
  Tyvo::DBXOps batch(engine_);
  AnsiStr folder;
  Tyvo::SEntry out;
  // The result is taken only after AwaitResult has seen it. The copy must still be there before
  // this call and gone after it.
  thread->TakeUploadResult(nullptr, batch, stores_.db, stores_.fs, rootIndex_, folder, out, workable, blocked, loads);
  bool uploadedCopy = false;
  // Without an upload call of WX the flag stays false, so a missing upload fails too. If there are
  // several, the last one decides.
  for (const std::string& call : ws_->Calls())
    if (call.rfind("Upload WX", 0) == 0) uploadedCopy = call.find("^^WX") != std::string::npos;
  EXPECT_TRUE(uploadedCopy);
  EXPECT_FALSE(copy.Exists());
  EXPECT_TRUE(std::filesystem::exists(OnR("root/X.docx")));
  // Existence alone would not show that the original was left alone, so its content is compared as
  // well.
  std::ifstream in(OnR("root/X.docx"));
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "the document's package");
}

}  // namespace fsengine_test
