// The workspace store under the real sync engine against the loopback stand-in of the server: the
// engine's reconnect brings the pinning lists to the worker's pinning state, and its to-do step
// tells an absent folder from a server that cannot be reached and takes a server rename of the
// listed folder itself as its name change. The engine runs with the real file-system store on a
// drive of this program's own and the stand-in worker; the test runs the worker's steps itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/kro/base/sync/sycontext.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/online/wincx/sync/wsstore.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/sync/filesystem/pinning/pinning.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "clients/sync/filesystem/todo/todo.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "clients/sync/filesystem/worker/worker.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::SEntry;

// Drive V on a folder of its own, mapped before the layer reads its drive table.
const std::string& WsEngineTop() {
  // The static's initializer runs once, on the first call; later calls return the same path, so
  // the drive, the tests and the exit handler all work on one folder.
  static const std::string* top = [] {
    // mkdtemp writes the generated name over the X characters in place, so the template has to be
    // a writable array and not a pointer to a literal.
    char made[] = "/tmp/wsengine_drive_XXXXXX";
    if (mkdtemp(made) == nullptr) std::abort();
    const std::string path = made;
    std::filesystem::create_directories(path + "/v");
    const char* before = getenv("QIVPLAT_DRIVES");
    // Drives mapped by the caller's environment stay, and V is appended to them. With the variable
    // unset or empty, C is mapped to the host's root first: the result is then "C=/,V=<folder>/v".
    std::string value = before != nullptr && before[0] != 0 ? std::string(before) + "," : std::string("C=/,");
    value += "V=" + path + "/v";
    setenv("QIVPLAT_DRIVES", value.c_str(), 1);
    // atexit takes a plain function pointer, so the handler cannot capture the path and asks
    // WsEngineTop again, whose static is complete by then. The error_code form of remove_all keeps
    // a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(WsEngineTop(), ignored);
    });
    return new std::string(path);  // never destroyed: the exit handler still reads it
  }();
  return *top;
}
// Initializing this constant calls WsEngineTop before main runs, which puts the drive table into
// the environment ahead of the first test. Its value is true and nothing reads it.
const bool g_wsEngineDriveSet = !WsEngineTop().empty();

std::string E(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
// The host's view of drive V: what the engine is told as V:\root is OnV("root") here. OnV("")
// names the whole drive, which Open and TearDown remove.
std::string OnV(const std::string& relative) { return WsEngineTop() + "/v/" + relative; }

// Quotes and backslashes are the characters escaped, so a text passed here must hold no line
// breaks or other control characters. The XML built below keeps to one line and puts its
// attributes in single quotes.
std::string EngineJson(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string EngineAnswer(int status, const std::string& body) {
  return "{\"status\": " + std::to_string(status) + ", \"body\": " + EngineJson(body) + "}";
}

// The text begins with a space so that it can follow an element name directly, as in "<feed" and
// "<app:service".
const char kEngineNamespaces[] =
    " xmlns='http://www.w3.org/2005/Atom' xmlns:app='http://www.w3.org/2007/app'"
    " xmlns:cmisra='http://docs.oasis-open.org/ns/cmis/restatom/200908/'"
    " xmlns:cmis='http://docs.oasis-open.org/ns/cmis/core/200908/'";

// The id and the value go into the XML unescaped, so callers pass plain text without markup
// characters.
std::string EngineProperty(const std::string& id, const std::string& value) {
  return "<cmis:propertyString propertyDefinitionId='" + id + "'><cmis:value>" + value +
         "</cmis:value></cmis:propertyString>";
}

// The text is made before the server has started and its address is known, which is why the links
// hold @ORIGIN@ in the address's place. The root folder id has to equal the F-root that Open
// stores in the database, or the reconnect would no longer meet a known root.
std::string EngineService() {
  return std::string("<app:service") + kEngineNamespaces +
         "><app:workspace><app:collection href='@ORIGIN@/cmis/F-root/children'><cmisra:collectionType>root"
         "</cmisra:collectionType></app:collection><app:collection href='@ORIGIN@/cmis/sync'><cmisra:collectionType>"
         "synchronize</cmisra:collectionType></app:collection><cmisra:repositoryInfo><cmis:repositoryName>Team"
         "</cmis:repositoryName><cmis:rootFolderId>F-root</cmis:rootFolderId><cmis:properties>" +
         EngineProperty("qrn:userName", "Ada Team") + EngineProperty("qrn:userAddress", "ada@example.org") +
         "</cmis:properties></cmisra:repositoryInfo></app:workspace></app:service>";
}

// Returns the inner pairs without enclosing braces, so a test can append ", \"GET ...\": answer"
// for a folder before Open wraps the whole. The feed without entries leaves both pinning lists
// empty.
std::string ServiceAnswers() {
  return "\"GET /cmis\": " + EngineAnswer(200, EngineService()) + ", \"GET /cmis/sync\": " +
         EngineAnswer(200, "<feed xmlns='http://www.w3.org/2005/Atom'/>");
}

// An entry of the pinning feed or of a folder's children (a folder object).
std::string EngineEntry(const std::string& id, const std::string& name, const std::string& synchronize = "") {
  std::string properties = EngineProperty("qrn:objectId", id) + EngineProperty("cmis:name", name);
  // An entry of a children listing is made without this argument and then lacks the property
  // altogether, rather than carrying an empty one.
  if (!synchronize.empty()) properties += EngineProperty("qrn:synchronize", synchronize);
  return "<entry><cmisra:object><cmis:properties>" + properties + "</cmis:properties></cmisra:object></entry>";
}

// The head lands in front of the entries, directly below the feed element; the rename test puts
// the folder's title there.
std::string EngineFeed(const std::string& head, const std::vector<std::string>& entries) {
  std::string text = std::string("<feed") + kEngineNamespaces + ">" + head;
  for (const std::string& entry : entries) text += entry;
  return text + "</feed>";
}

// The engine's client: the real stores; the requests sent and the workspace store's operations
// reported by the desktop client's own sync side; the rest recorded.
class EngineClient : public TyvoTest::RecordingClient {
 public:
  // The side has to implement IHttpSync as well: the cast gives null otherwise, and the request
  // methods below use the pointer without testing it.
  explicit EngineClient(CX::QrnUserContextSync& side)
      : TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), nullptr, nullptr),
        side_(side),
        http_(dynamic_cast<Tyvo::IHttpSync*>(&side)) {}
  HRESULT STDMETHODCALLTYPE EnterWS(uint32_t kind, CX::CurrentOperationWS* record, const AnsiStr& first,
                                    const AnsiStr& second, const AnsiStr& objectKey, const AnsiStr& wsid,
                                    const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                    const AnsiStr& documentType, bool registerFlag) override {
    // The note precedes the forwarded call, so the log shows the start of an operation even when
    // the side refuses it.
    Note("EnterWS " + std::to_string(kind));
    return static_cast<Tyvo::IUserContextSync&>(side_).EnterWS(kind, record, first, second, objectKey, wsid, update,
                                                               displayName, documentType, registerFlag);
  }
  HRESULT STDMETHODCALLTYPE LeaveWS(HRESULT result, CX::CurrentOperationWS* record, const CX::ObjPredicateUpdate& update,
                                    const AnsiStr& displayName, const AnsiStr& documentType, bool drop) override {
    // The result is logged in decimal: S_OK gives "LeaveWS 0", S_FALSE gives "LeaveWS 1" and a
    // failure gives a negative number.
    Note("LeaveWS " + std::to_string(result));
    return static_cast<Tyvo::IUserContextSync&>(side_).LeaveWS(result, record, update, displayName, documentType,
                                                               drop);
  }
  // The caller receives the new store's reference and has to release it. A null target is refused
  // before anything is allocated.
  HRESULT STDMETHODCALLTYPE CreateFSStore(Tyvo::IFSStore** store, Tyvo::ISyncSystem* engine, uint32_t) override {
    if (store == nullptr) return E_POINTER;
    *store = new CX::FSStore(engine);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWSStore(Tyvo::IWSStore** store, Tyvo::ISyncSystem* engine, uint32_t) override {
    if (store == nullptr) return E_POINTER;
    *store = new CX::WSStore(engine);
    return S_OK;
  }
  // The request methods pass everything through and note nothing, so a test counts requests at the
  // server and not in this client's log.
  HRESULT STDMETHODCALLTYPE HttpGet(const AnsiStr& url, AnsiStr& response, QivGuiBase::KVMap& values) override {
    return http_->HttpGet(url, response, values);
  }
  HRESULT STDMETHODCALLTYPE HttpSend(const AnsiStr& url, const AnsiStr& text, const AnsiStr& contentType,
                                     AnsiStr& response, QivGuiBase::KVMap& values) override {
    return http_->HttpSend(url, text, contentType, response, values);
  }
  HRESULT STDMETHODCALLTYPE HttpPostBuffer(const AnsiStr& url, const QivGuiBase::Blob& buffer, bool gzip,
                                           bool ignoreConflict, AnsiStr& response, QivGuiBase::KVMap& values) override {
    return http_->HttpPostBuffer(url, buffer, gzip, ignoreConflict, response, values);
  }
  HRESULT STDMETHODCALLTYPE HttpDelete(const AnsiStr& url, bool unshare, const AnsiStr& parent, AnsiStr& response,
                                       QivGuiBase::KVMap& values) override {
    return http_->HttpDelete(url, unshare, parent, response, values);
  }

 private:
  // Borrowed from the fixture's context, so the client must be released before the base fixture is
  // torn down; TearDown keeps that order.
  CX::QrnUserContextSync& side_;
  Tyvo::IHttpSync* http_;
};

// The fixture holds raw references and lets a test call TearDown and Open again in the middle. For
// that reason TearDown tests the members it releases and sets them back to null.
class WSEngineTest : public cxtest::ServerContextTest<> {
 protected:
  // The loopback server with the answers, and an engine started on V:\root whose known server root
  // is F-root with its root collection on the server.
  void Open(const std::string& answers) {
    OpenOnLoopback("{\"answers\": {" + answers + "}}", AnsiStr("wsenginetester"), true);
    std::error_code ignored;
    // Removes the v folder itself with whatever an earlier pass left in it; the next two calls
    // create it again together with their own folder.
    std::filesystem::remove_all(OnV(""), ignored);
    std::filesystem::create_directories(OnV("root"));
    std::filesystem::create_directories(OnV("data"));
    // File-system ids are inode numbers here, so the folder must exist before this is read. The
    // context, the database's root record and the worker all get this same value and have to
    // agree.
    rootIndex_ = Inode(OnV("root"));
    Tyvo::SetWorkerFactory(&Tyvo::StandInWorker::Make);
    client_ = new EngineClient(cx_->GetSyncSide());
    context_ = new KroBase::SyncDirContext(AnsiStr(server_->Url("/").c_str()), AnsiStr("ada@example.org"),
                                           QivGuiBase::Registry());
    context_->RootFolder = "V:\\root";
    context_->DataLocation = QivGuiBase::Directory("V:\\data");
    context_->Tracker = 0;
    context_->RootId = rootIndex_;
    // Clears settings an interrupted earlier run may have left under the same key, so the engine
    // starts from its defaults.
    context_->GetRegistry().RemoveKey();
    Tyvo::ISyncEngine* made = nullptr;
    // A failed ASSERT returns from Open but not from the test that called it. The members after
    // that point are still null, which the checks in TearDown allow for.
    ASSERT_EQ(Tyvo::CreateSyncEngine(&made, client_, app_), S_OK);
    engine_ = static_cast<Tyvo::ISyncSystem*>(made);
    ASSERT_EQ(Tyvo::NewDBStore(&db_, engine_, context_->DataLocation), S_OK);
    Tyvo::FSInformation fsRoot;
    fsRoot.FsAssign(0, "V:\\root", rootIndex_, 0);
    Tyvo::WSInformation wsRoot;
    wsRoot.texts[0] = AnsiStr(server_->Url("/cmis/F-root/children").c_str());
    wsRoot.texts[4] = "F-root";
    AnsiStr error;
    // The root record, with both its local and its server side, is written before the engine
    // starts. This is what makes F-root a known root: the first test checks that the reconnect
    // reports neither a new nor an initial one.
    ASSERT_EQ(db_->Create(nullptr, error, context_->DataLocation, fsRoot, wsRoot), S_OK) << E(error);
    uint32_t flags = 0;
    ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags))) << E(error);
    Tyvo::IContextWorker* worker = nullptr;
    // This worker belongs to the test and is driven by hand; the test calls its steps directly
    // with the stores in stores_.
    ASSERT_EQ(Tyvo::ContextWorkerSync::Make(&worker, engine_, "V:\\root", "", rootIndex_), S_OK);
    worker_ = static_cast<Tyvo::ContextWorkerSync*>(worker);
    worker_->UseConfiguredRoot();
    // These stores are handed to the worker's steps, while db_ is a separate reference through
    // which the test prepares and reads rows. Each is released on its own in TearDown.
    ASSERT_EQ(engine_->CreateDbStore(&stores_.db), S_OK);
    ASSERT_EQ(engine_->CreateFSStore(&stores_.fs, 0), S_OK);
    ASSERT_EQ(engine_->CreateWSStore(&stores_.ws, 0), S_OK);
  }
  void TearDown() override {
    // With WSENGINE_DUMP set, a failed test prints the client's information lines and the requests
    // the server saw. It has to happen first, while client and server still exist.
    if (::testing::Test::HasFailure() && getenv("WSENGINE_DUMP") != nullptr && client_ != nullptr) {
      for (const std::string& line : client_->InformationLines()) std::printf("%s\n", line.c_str());
      for (const cxtest::LoopbackRequest& request : server_->Requests()) std::printf("REQ %s\n", request.target.c_str());
    }
    // Teardown runs against the order of Open: the worker ends its transfers and goes before the
    // stores it uses, the stores before the engine that made them, and the engine before the
    // client and the context it was started with.
    if (worker_ != nullptr) {
      worker_->GetTransfers().End();
      worker_->Release();
      worker_ = nullptr;
    }
    if (stores_.ws != nullptr) stores_.ws->Release();
    if (stores_.fs != nullptr) stores_.fs->Release();
    if (stores_.db != nullptr) stores_.db->Release();
    // Without the reset a second TearDown would release the same stores again; the loop over cases
    // calls it once by hand, and the framework calls it after the test.
    stores_ = Tyvo::WorkerStores();
    if (db_ != nullptr) db_->Release();
    db_ = nullptr;
    if (engine_ != nullptr) {
      engine_->Shutdown(nullptr);
      engine_->Release();
      engine_ = nullptr;
    }
    if (client_ != nullptr) client_->Release();
    client_ = nullptr;
    // The engine was started with a reference to this context, so it is deleted after the engine's
    // shutdown and release.
    if (context_ != nullptr) {
      context_->GetRegistry().RemoveKey();
      delete context_;
      context_ = nullptr;
    }
    // The factory is a setting of the whole process; left in place it would reach the next test in
    // this program.
    Tyvo::SetWorkerFactory(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(OnV(""), ignored);
    cxtest::ServerContextTest<>::TearDown();
  }

  // Answers 0 when the path cannot be read.
  static uint64_t Inode(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
  }
  // The folder's row below the parent as the file-system store lists it, with its server object.
  SEntry FolderRow(const std::string& relative, uint64_t parent, const char* name, const char* wsid) {
    // The folder is made on disk first and then looked up through the store's listing of its
    // parent, so the row carries the id the engine itself would find.
    std::filesystem::create_directories(OnV("root/" + relative));
    std::string windows = "V:\\root";
    // The listing is of the parent: "sub/inner" has its slash at 3 and gives V:\root\sub, while
    // "sub" has none and gives V:\root.
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos) windows += "\\" + relative.substr(0, slash);
    SEntry folder;
    folder.fstype = Tyvo::TYPE_FOLDER;
    folder.fsid = parent;
    Tyvo::EntryList children;
    bool skip = false;
    EXPECT_EQ(stores_.fs->ListFolder(nullptr, AnsiStr(windows.c_str()), folder, children, skip), S_OK);
    // Iterates by value because the match is completed with its server side before it is inserted;
    // the listing's own entry stays untouched.
    for (SEntry child : children) {
      if (E(child.fsname) != name) continue;
      child.wsid = wsid;
      child.wsname = name;
      child.wstype = Tyvo::TYPE_FOLDER;
      EXPECT_EQ(db_->Insert(child), S_OK);
      return child;
    }
    // A missing folder fails the test without stopping it, and the caller goes on with an empty
    // entry.
    ADD_FAILURE() << "no " << name << " in " << windows;
    return SEntry();
  }
  // The engine's reconnect against the standard service document: the store's object base becomes
  // the server's root collection.
  HRESULT Reconnect(Tyvo::TextList& inclusions, Tyvo::TextList& exclusions) {
    Tyvo::MonTransaction tx(engine_->GetMonitoringApplication(), engine_->GetWsContext(), nullptr);
    AnsiStr text;
    bool nuking = false;
    // The lists are filled by the engine from the synchronize feed. The text and the nuking flag
    // are checked here, so a test that reconnects need only look at the result and its lists.
    const HRESULT hr = engine_->ReconnectWS(&tx, stores_.ws, text, inclusions, exclusions, nuking);
    EXPECT_FALSE(nuking);
    EXPECT_EQ(E(text), "") << "the known root is the server's";
    return hr;
  }
  // Reads the row afresh from the database, so a test sees what was stored and not its own copy.
  // When nothing is found the answer is an empty entry, which is why callers compare fields such
  // as the id.
  SEntry Row(uint64_t fsid) {
    Tyvo::EntryList found;
    EXPECT_EQ(db_->SelectByField(&fsid, nullptr, 1, 1, found), S_OK);
    return found.GetCount() != 0 ? found[found.GetCount() - 1] : SEntry();
  }
  HRESULT Process(const SEntry& entry) {
    Tyvo::MonTransaction tx(engine_->GetMonitoringApplication(), engine_->GetWsContext(), nullptr);
    return Tyvo::ProcessToDoEntry(*worker_, stores_, &tx, entry);
  }
  bool HasLine(const std::string& text) const {
    for (const std::string& line : client_->InformationLines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  uint64_t rootIndex_ = 0;
  EngineClient* client_ = nullptr;
  KroBase::SyncDirContext* context_ = nullptr;
  Tyvo::ISyncSystem* engine_ = nullptr;
  Tyvo::IDBStore* db_ = nullptr;
  Tyvo::ContextWorkerSync* worker_ = nullptr;
  Tyvo::WorkerStores stores_;
};

TEST_F(WSEngineTest, TheEnginesReconnectBringsThePinningListsToThePinningState) {
  // P1 is listed twice and P2 has its mark in capitals. The inclusions below must still be exactly
  // P1 and P2, so a repeated id counts once and the mark is compared without regard to case.
  Open("\"GET /cmis\": " + EngineAnswer(200, EngineService()) + ", \"GET /cmis/sync\": " +
       EngineAnswer(200, EngineFeed("", {EngineEntry("P1", "One", "included"), EngineEntry("P2", "Two", "INCLUDED"),
                                         EngineEntry("P1", "One again", "included"),
                                         EngineEntry("X1", "Ex", "excluded")})));
  Tyvo::TextList inclusions;
  Tyvo::TextList exclusions;
  ASSERT_EQ(Reconnect(inclusions, exclusions), S_OK);
  ASSERT_EQ(inclusions.GetCount(), 2u);
  EXPECT_EQ(E(inclusions[0]), "P1");
  EXPECT_EQ(E(inclusions[1]), "P2");
  ASSERT_EQ(exclusions.GetCount(), 1u);
  EXPECT_EQ(E(exclusions[0]), "X1");
  EXPECT_FALSE(HasLine("new root seen"));
  EXPECT_FALSE(HasLine("initial root seen"));
  EXPECT_EQ(engine_->GetOfflineState(), 0u);

  // The worker takes the lists as its reconnect step does: the pinning state now holds them.
  Tyvo::MonTransaction tx(engine_->GetMonitoringApplication(), engine_->GetWsContext(), nullptr);
  worker_->GetParts().TakePinLists(*worker_, tx, stores_, inclusions, exclusions);
  EXPECT_TRUE(worker_->GetPinning().IsIncluded(AnsiStr("P1")));
  EXPECT_TRUE(worker_->GetPinning().IsIncluded(AnsiStr("P2")));
  EXPECT_TRUE(worker_->GetPinning().IsExcluded(AnsiStr("X1")));
  EXPECT_FALSE(worker_->GetPinning().IsIncluded(AnsiStr("X1")));
  // The service document and the synchronize collection, each once.
  std::vector<std::string> paths;
  // Cuts the query off. A target without one is kept whole, because find then answers npos and
  // substr takes everything.
  for (const cxtest::LoopbackRequest& request : server_->Requests())
    paths.push_back(request.target.substr(0, request.target.find('?')));
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/cmis"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/cmis/sync"), 1);
}

// An absent folder is a race the store reports with its flag set and no children; a server that
// does not answer takes the root offline. Neither listing is a picture of the server: the folder's
// children stay, locally and in the store.
TEST_F(WSEngineTest, TheToDoStepTellsAnAbsentFolderFromAServerThatCannotBeReached) {
  struct Case {
    const char* answer;
    bool offline;
  } cases[] = {
      {"{\"status\": 404, \"reason\": \"Not Found\"}", false},
      {"{\"status\": 503, \"reason\": \"Unavailable\"}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Drops what the fixture or the previous pass set up, since Open needs a fresh server with
    // this case's answer.
    TearDown();
    Open(ServiceAnswers() + ", \"GET /cmis/WS1/children\": " + c.answer);
    Tyvo::TextList inclusions, exclusions;
    ASSERT_EQ(Reconnect(inclusions, exclusions), S_OK);
    const SEntry sub = FolderRow("sub", rootIndex_, "sub", "WS1");
    const SEntry inner = FolderRow("sub/inner", sub.fsid, "inner", "WI");
    // The row is read back, marked and stored again, so the database and the entry handed to the
    // step agree on the pending look at the server.
    SEntry work = Row(sub.fsid);
    work.todo = Tyvo::TODO_WS_LOOK;
    ASSERT_EQ(db_->Update(Tyvo::kKeyFsid, work, ~0ull), S_OK);

    // Both cases count as success for the step; what tells them apart is the offline state checked
    // below.
    EXPECT_TRUE(SUCCEEDED(Process(work)));
    const SEntry kept = Row(inner.fsid);
    EXPECT_EQ(kept.fsid, inner.fsid);
    EXPECT_EQ(E(kept.wsid), "WI");
    EXPECT_EQ(kept.move, 0u) << "not marked as gone on the server";
    EXPECT_TRUE(std::filesystem::is_directory(OnV("root/sub/inner")));
    // The root's state as the engine hands it to its client to keep: "no connection" after a 503.
    size_t offline = 0;
    // The space at the end of the prefix keeps a longer number that begins with 20 from matching.
    for (const std::string& call : client_->Calls()) offline += call.rfind("PersistOffline 20 ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(offline, c.offline ? 1u : 0u);
    EXPECT_NE(Row(sub.fsid).red, 0) << "the folder's listing failed";
    size_t listings = 0;
    for (const cxtest::LoopbackRequest& request : server_->Requests())
      listings += request.target.rfind("/cmis/WS1/children", 0) == 0 ? 1 : 0;
    // One request means that the failed listing was not repeated within the step.
    EXPECT_EQ(listings, 1u);
  }
}

// The folder's own name comes with its listing: a server rename counts as its name change (and is
// taken into the store) although the folder had no name mark.
TEST_F(WSEngineTest, AServerRenameOfTheListedFolderIsItsNameChangeWithoutANameMark) {
  // The feed's title names the listed folder, and its one entry names the child as it is already
  // known, so the folder's own name is the sole difference.
  Open(ServiceAnswers() + ", \"GET /cmis/WS1/children\": " +
       EngineAnswer(200, EngineFeed("<title>Renamed</title>", {EngineEntry("WI", "inner")})));
  Tyvo::TextList inclusions, exclusions;
  ASSERT_EQ(Reconnect(inclusions, exclusions), S_OK);
  const SEntry sub = FolderRow("sub", rootIndex_, "sub", "WS1");
  const SEntry inner = FolderRow("sub/inner", sub.fsid, "inner", "WI");
  SEntry work = Row(sub.fsid);
  work.todo = Tyvo::TODO_WS_LOOK;
  ASSERT_EQ(db_->Update(Tyvo::kKeyFsid, work, ~0ull), S_OK);
  // Makes sure the row starts without the name mark; the mark found after the step then comes from
  // the listing.
  ASSERT_EQ(work.todo & Tyvo::TODO_WS_NAME, 0u);

  ASSERT_TRUE(SUCCEEDED(Process(work)));
  const SEntry after = Row(sub.fsid);
  EXPECT_EQ(E(after.wsname), "Renamed");
  EXPECT_EQ(E(after.fsname), "sub") << "the local rename is the name change's follow-up";
  EXPECT_NE(after.todo & Tyvo::TODO_WS_NAME, 0u);
  EXPECT_EQ(after.red, 0);
  // A child listed under its known name keeps it; the folder's new name does not spill over.
  EXPECT_EQ(E(Row(inner.fsid).wsname), "inner");
}

}  // namespace
