// The real engine over the real sync side of a user context on the loopback stand-in of the server:
// the engine's download thread takes a server document through the sync side's workspace store and
// the context's ranged download, and the engine hands the result to the sync side's file-system
// store to put in place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/online/wincx/server/blobstate.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/create/create.h"
#include "clients/sync/filesystem/loader/contextloader.h"
#include "clients/sync/filesystem/loader/transferthreads.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "clients/sync/filesystem/worker/worker.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/shell.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using QivGuiBase::AnsiStr;

std::string E(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::string EndJson(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class WSEndToEnd : public cxtest::ServerContextTest<> {
 protected:
  // answers: the loopback server's scripted answers; more: further members of its script.
  void Start(const std::string& answers, const std::string& more = "") {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
    OpenOnLoopback("{\"answers\": {" + answers + "}" + more + "}", AnsiStr("endtoendtester"), true);
    MakeFolder("wsendtoend");
    root_ = dir_ + "/root";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    // The root as the file-system store finds it again: its file index and creation time.
    const QivGuiBase::File folder(AnsiStr(root_.c_str()));
    rootIndex_ = folder.GetIndexNumber();
    ASSERT_NE(rootIndex_, 0u);
    ASSERT_TRUE(folder.GetTimeStamps(&rootCreated_, nullptr, nullptr));
    Tyvo::SetWorkerFactory(&Tyvo::StandInWorker::Make);
    context_ = new KroBase::SyncDirContext(url_, user_, QivGuiBase::Registry());
    context_->RootFolder = root_.c_str();
    context_->RecycleBin = (dir_ + "/bin").c_str();
    context_->DataLocation = QivGuiBase::Directory((dir_ + "/data").c_str());
    context_->Tracker = 0;
    context_->RootId = rootIndex_;
    Tyvo::ISyncEngine* made = nullptr;
    ASSERT_EQ(Tyvo::CreateSyncEngine(&made, &cx_->GetSyncSide(), app_), S_OK);
    engine_ = static_cast<Tyvo::ISyncSystem*>(made);
    ASSERT_EQ(Tyvo::NewDBStore(&store_, engine_, context_->DataLocation), S_OK);
    Tyvo::FSInformation fsRoot;
    fsRoot.FsAssign(0, root_.c_str(), rootIndex_, rootCreated_);
    Tyvo::WSInformation wsRoot;
    wsRoot.texts[4] = "F-root";
    AnsiStr error;
    ASSERT_EQ(store_->Create(nullptr, error, context_->DataLocation, fsRoot, wsRoot), S_OK) << E(error);
    uint32_t flags = 0;
    ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags))) << E(error);
    Tyvo::IContextWorker* worker = nullptr;
    ASSERT_EQ(Tyvo::ContextWorkerSync::Make(&worker, engine_, root_.c_str(), "", rootIndex_), S_OK);
    worker_ = static_cast<Tyvo::ContextWorkerSync*>(worker);
    worker_->UseConfiguredRoot();
    ASSERT_EQ(engine_->CreateDbStore(&stores_.db), S_OK);
    ASSERT_EQ(engine_->CreateFSStore(&stores_.fs, 0), S_OK);
    ASSERT_EQ(engine_->CreateWSStore(&stores_.ws, 0), S_OK);
    // The root collection as a discovery of the server's root would give it.
    Tyvo::WSInformation discovered;
    discovered.texts[0] = AnsiStr(server_->Url("/cmis/F-root/children").c_str());
    discovered.texts[4] = "F-root";
    ASSERT_EQ(stores_.ws->Initialize(AnsiStr(server_->Url("/").c_str()), discovered), S_OK);
    ASSERT_EQ(worker_->GetTransfers().Start(*worker_), S_OK);
  }
  void TearDown() override {
    if (worker_ != nullptr) {
      worker_->GetTransfers().End();
      worker_->Release();
    }
    if (stores_.ws != nullptr) stores_.ws->Release();
    if (stores_.fs != nullptr) stores_.fs->Release();
    if (stores_.db != nullptr) stores_.db->Release();
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) {
      engine_->Shutdown(nullptr);
      engine_->Release();
    }
    delete context_;
    Tyvo::SetWorkerFactory(nullptr);
    cxtest::ServerContextTest<>::TearDown();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // A local folder or document whose name holds a full-width colon goes to the server under the
  // name with the ASCII colon, and the engine's next steps ask the server for no rename.
  void CreatesWithoutRename(bool document) {
    const char kFullWidthColon[] = "\xEF\xBC\x9A";
    const std::string localName = std::string("a") + kFullWidthColon + (document ? "b.txt" : "b");
    const std::string serverName = document ? "a:b.txt" : "a:b";
    const std::string nameProperty = document ? "cmis:contentStreamFileName" : "cmis:name";
    const std::string answer =
        "<entry xmlns='http://www.w3.org/2005/Atom' xmlns:cmisra='http://docs.oasis-open.org/ns/cmis/restatom/200908/'"
        " xmlns:cmis='http://docs.oasis-open.org/ns/cmis/core/200908/'><cmisra:object><cmis:properties>"
        "<cmis:propertyString propertyDefinitionId='qrn:objectId'><cmis:value>WF9</cmis:value></cmis:propertyString>"
        "<cmis:propertyString propertyDefinitionId='" + nameProperty + "'><cmis:value>" + serverName +
        "</cmis:value></cmis:propertyString></cmis:properties></cmisra:object></entry>";
    Start(EndJson("POST /cmis/F-root/children") + ": {\"status\": 201, \"body\": " + EndJson(answer) + "}");
    const std::string path = root_ + "/" + localName;
    if (document) {
      QivTest::WriteHostFile(path, "some text");
    } else {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    const QivGuiBase::File local(AnsiStr(path.c_str()));
    Tyvo::SEntry parent;
    parent.fsid = rootIndex_;
    parent.fscreatedat = static_cast<int64_t>(rootCreated_);
    parent.fstype = Tyvo::TYPE_FOLDER;
    parent.wsid = AnsiStr("F-root");
    parent.wstype = Tyvo::TYPE_FOLDER;
    parent.SetPinned();
    Tyvo::SEntry child;
    child.fsid = local.GetIndexNumber();
    ASSERT_NE(child.fsid, 0u);
    uint64_t created = 0;
    ASSERT_TRUE(local.GetTimeStamps(&created, nullptr, nullptr));
    child.fscreatedat = static_cast<int64_t>(created);
    child.fsname = AnsiStr(localName.c_str());
    child.fstype = document ? Tyvo::TYPE_DOCUMENT : Tyvo::TYPE_FOLDER;
    if (document) child.fsblobsize = 9;
    child.fsidparent = rootIndex_;
    child.fsixparent = rootCreated_;
    ASSERT_EQ(store_->Insert(child), S_OK);

    Tyvo::DBXOps batch(engine_);
    Tyvo::StepCounters counters;
    bool made = false, skip = false;
    ASSERT_EQ(Tyvo::CreateOnServer(*worker_, stores_, nullptr, AnsiStr(root_.c_str()), parent, child, false, batch,
                                   counters, made, skip),
              S_OK);
    EXPECT_TRUE(made);
    EXPECT_FALSE(skip);
    EXPECT_EQ(E(child.wsname), serverName);
    EXPECT_EQ(E(child.wsid), "WF9");
    // Whatever the engine then does with the two names, the server hears of no rename.
    bool nameChanged = false;
    Tyvo::ApplyChanges(*worker_, stores_, nullptr, AnsiStr(root_.c_str()), parent, child, false, batch, counters,
                       nameChanged);
    const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // A document's title is its base name.
    EXPECT_NE(requests[0].body.find("<title>a:b</title>"), std::string::npos) << requests[0].body;
    EXPECT_NE(requests[0].body.find(serverName), std::string::npos) << requests[0].body;
    EXPECT_EQ(requests[0].body.find(kFullWidthColon), std::string::npos) << requests[0].body;
    EXPECT_TRUE(std::filesystem::exists(path));
  }

  // Until the thread has its result (false after 60 s: a guard against a hang, not a measure).
  static bool AwaitResult(Tyvo::ContextLoaderSync* thread) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!thread->HasResult()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::string root_;
  uint64_t rootIndex_ = 0, rootCreated_ = 0;
  KroBase::SyncDirContext* context_ = nullptr;
  Tyvo::ISyncSystem* engine_ = nullptr;
  Tyvo::IDBStore* store_ = nullptr;
  Tyvo::ContextWorkerSync* worker_ = nullptr;
  Tyvo::WorkerStores stores_;
};

TEST_F(WSEndToEnd, AServerDocumentComesThroughTheEnginesDownloadThreadByteForByte) {
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('A' + (i * 7) % 26);
  Start(EndJson("/qrndav/DAV") + ": {\"status\": 200, \"headers\": {\"X-QRN-CONTENTDATE\": \"2026-12-07T10:00:00Z\"}, " +
        "\"body\": " + EndJson(content) + "}");
  // The document is in the sync folder in an older version.
  QivTest::WriteHostFile(root_ + "/report.txt", "the older local version");
  const QivGuiBase::File local(AnsiStr((root_ + "/report.txt").c_str()));
  Tyvo::SEntry entry;
  entry.fsid = local.GetIndexNumber();
  ASSERT_NE(entry.fsid, 0u);
  uint64_t created = 0, modified = 0;
  ASSERT_TRUE(local.GetTimeStamps(&created, &modified, nullptr));
  entry.fscreatedat = static_cast<int64_t>(created);
  entry.fschangedat = static_cast<int64_t>(modified);
  entry.fsblobsize = 23;
  entry.wsid = AnsiStr("WD1");
  entry.wstype = Tyvo::TYPE_DOCUMENT;
  entry.wsname = AnsiStr("report.txt");
  entry.fsname = AnsiStr("report.txt");
  entry.fstype = Tyvo::TYPE_DOCUMENT;
  entry.fsidparent = rootIndex_;
  entry.fsixparent = rootCreated_;
  entry.wsblobsize = static_cast<int64_t>(content.size());
  entry.load = Tyvo::LOAD_DOWNLOAD;
  Tyvo::ContextLoaderSync* thread = worker_->GetTransfers().Downloader(0);
  thread->Assign(entry);
  ASSERT_TRUE(AwaitResult(thread));

  // The server's content lies in the item's data file of the "Sync" folder, as the context's ranged
  // download left it.
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/qrndav/DAV?OBJ=WD1&tz=0");
  EXPECT_EQ(requests[0].Header("Range"), "bytes=0-4194305");
  const AnsiStr sync = KroBase::CreateNatDir(AnsiStr("Sync")).GetName();
  const std::string data = QivTest::HostPathOf(E(QivGuiBase::GetSlashedPath(sync)) +
                                               E(KroBase::GetDataTail(CX::DownloadStateName(AnsiStr("WD1"), entry.fsid))));
  QivTest::WriteHostFile(dir_ + "/expected", content);
  int status = -1;
  QivTest::RunShell("cmp '" + dir_ + "/expected' '" + data + "'", &status);
  EXPECT_EQ(status, 0) << data;

  // The engine hands the file to the file-system store, which puts it in place.
  worker_->GetTransfers().CollectResults(*worker_, stores_);
  status = -1;
  QivTest::RunShell("cmp '" + dir_ + "/expected' '" + root_ + "/report.txt'", &status);
  EXPECT_EQ(status, 0) << "the document in the sync folder";
  QivTest::RunShell("rm -f '" + data + "'");
}

TEST_F(WSEndToEnd, ALocalChangeGoesUpThroughTheEnginesUploadThread) {
  // The server's lock and upload answers name the object that goes up.
  Start(EndJson("/qrndav/CALL") + ": {\"status\": 200, \"body\": \"\"}",
        ", \"objaddress\": \"WU1\", \"upload\": {\"objaddress\": \"WU1\"}");
  QivTest::WriteHostFile(root_ + "/notes.txt", "changed here");
  const QivGuiBase::File local(AnsiStr((root_ + "/notes.txt").c_str()));
  Tyvo::SEntry entry;
  entry.fsid = local.GetIndexNumber();
  ASSERT_NE(entry.fsid, 0u);
  uint64_t created = 0, modified = 0;
  ASSERT_TRUE(local.GetTimeStamps(&created, &modified, nullptr));
  entry.fscreatedat = static_cast<int64_t>(created);
  entry.fschangedat = static_cast<int64_t>(modified);
  entry.fsname = AnsiStr("notes.txt");
  entry.fstype = Tyvo::TYPE_DOCUMENT;
  entry.fsblobsize = 12;
  entry.fsidparent = rootIndex_;
  entry.fsixparent = rootCreated_;
  entry.wsid = AnsiStr("WU1");
  entry.wstype = Tyvo::TYPE_DOCUMENT;
  entry.wsname = AnsiStr("notes.txt");
  entry.load = Tyvo::LOAD_UPLOAD;
  ASSERT_EQ(store_->Insert(entry), S_OK);
  Tyvo::ContextLoaderSync* thread = worker_->GetTransfers().Uploader(0);
  int workable = 0, blocked = 0;
  thread->PrepareUpload(nullptr, stores_.db, stores_.fs, rootIndex_, entry, workable, blocked);
  thread->Assign(entry);
  ASSERT_TRUE(AwaitResult(thread));
  // The context's upload sent the local bytes to the content address.
  bool sent = false;
  for (const cxtest::LoopbackRequest& request : server_->Requests())
    sent = sent || (request.method == "PUT" && request.target.rfind("/qrndav/DAV?OBJ=WU1&tz=0", 0) == 0 &&
                    request.body == "changed here");
  EXPECT_TRUE(sent);
}

// A local folder or document whose name holds a full-width colon goes to the server under the name
// with the ASCII colon, and the engine's next steps ask the server for no rename.
TEST_F(WSEndToEnd, AFolderWhoseLocalNameHoldsAFullWidthColonIsCreatedAndAsksForNoRenameAfterwards) {
  CreatesWithoutRename(false);
}

TEST_F(WSEndToEnd, ADocumentWhoseLocalNameHoldsAFullWidthColonIsCreatedAndAsksForNoRenameAfterwards) {
  CreatesWithoutRename(true);
}

}  // namespace
