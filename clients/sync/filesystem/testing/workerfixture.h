// Test helper: a worker whose steps the test runs itself, on its own thread, over an engine started
// on a real root folder (the engine's own worker is the stand-in), the file-system store over that
// folder, the workspace in memory and the recording client; the worker's ten transfer threads run
// for real. Rows go into the store through a second store object; documents are made in the folder
// and described as the file-system store lists them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/sync/sycontext.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/testing/folderstore.h"
#include "clients/sync/filesystem/testing/memoryworkspace.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "clients/sync/filesystem/testing/rootstore.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace TyvoTest {

class WorkerFixture : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    plattest::PrivatePlaces();
    QivTest::TempFiles::SetUp();
    Tyvo::SetWorkerFactory(&Tyvo::StandInWorker::Make);
    root_ = Path("root");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("ws").c_str(), 0755), 0);
    ASSERT_TRUE(FolderStore::ReadId(root_, rootId_));
    context_ = new KroBase::SyncDirContext(
        AnsiStr(("https://xfer" + std::to_string(getpid()) + ".example").c_str()), "u1", QivGuiBase::Registry());
    context_->RootFolder = root_.c_str();
    context_->DataLocation = QivGuiBase::Directory(Path("data").c_str());
    context_->Tracker = 3;
    context_->RootId = rootId_.index;
    context_->GetRegistry().RemoveKey();
    fs_ = new FolderStore(root_, Path("rescue"));
    ws_ = new MemoryWorkspace(Path("ws"));
    MemoryWorkspace::Object object;
    object.wsid = "W1";
    object.name = "Root";
    object.type = Tyvo::TYPE_FOLDER;
    ws_->Put(object);
    client_ = new RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), fs_, ws_);
    ASSERT_NO_FATAL_FAILURE(MakeEngineAndRootStore(client_, 77, *context_, root_, rootId_.index,
                                                   rootId_.createdAt, engine_, store_));
    AnsiStr error;
    uint32_t flags = 0;
    ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags))) << error.GetStr();

    Tyvo::IContextWorker* made = nullptr;
    ASSERT_EQ(Tyvo::ContextWorkerSync::Make(&made, engine_, root_.c_str(), "", rootId_.index), S_OK);
    worker_ = static_cast<Tyvo::ContextWorkerSync*>(made);
    worker_->UseConfiguredRoot();
    ASSERT_EQ(engine_->CreateDbStore(&stores_.db), S_OK);
    ASSERT_EQ(engine_->CreateFSStore(&stores_.fs, 0), S_OK);
    ASSERT_EQ(engine_->CreateWSStore(&stores_.ws, 0), S_OK);
  }
  void TearDown() override {
    if (worker_ != nullptr) {
      ws_->ReleaseTransfers();
      worker_->GetTransfers().End();
      worker_->Release();
    }
    // The transfer threads end by themselves once stopped; the test waits for that, so that none of
    // them still lets go of its object while the process ends.
    for (HANDLE thread : threads_) {
      EXPECT_EQ(WaitForSingleObject(thread, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
      CloseHandle(thread);
    }
    threads_.clear();
    if (stores_.ws != nullptr) stores_.ws->Release();
    if (stores_.fs != nullptr) stores_.fs->Release();
    if (stores_.db != nullptr) stores_.db->Release();
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) {
      engine_->Shutdown(nullptr);
      engine_->Release();
      // The transfer threads end on their own after End and hold the engine until then: the test
      // ends only once the last of them let it go, not while one still runs into the process's exit.
      if (client_ != nullptr) {
        EXPECT_EQ(WaitForSingleObject(client_->EngineGoneEvent(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
      }
    }
    if (client_ != nullptr) client_->Release();
    fs_->Release();
    ws_->Release();
    context_->GetRegistry().RemoveKey();
    delete context_;
    Tyvo::SetWorkerFactory(nullptr);
    QivTest::TempFiles::TearDown();
  }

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

  // A document of the root folder (or of the folder at parent) with its server object, described as
  // the file-system store lists it; load, todo and move as given, stored unless store is false.
  Tyvo::SEntry Document(const std::string& name, const std::string& wsid, uint32_t load, const std::string& folder = "",
                        bool store = true, const std::string& content = "local bytes",
                        const std::string& hash = "") {
    const std::string dir = folder.empty() ? root_ : root_ + "/" + folder;
    Put(dir + "/" + name, content);
    Tyvo::SEntry entry = Listed(dir, name);
    entry.wsid = wsid.c_str();
    entry.wsname = name.c_str();
    entry.wstype = Tyvo::TYPE_DOCUMENT;
    entry.load = load;
    // The server's content hash, without which no other client on the network is asked for it.
    entry.wsblobhash = hash.c_str();
    if (store) {
      EXPECT_EQ(store_->Insert(entry), S_OK);
    }
    MemoryWorkspace::Object object;
    object.wsid = wsid;
    object.parent = "W1";
    object.name = name;
    object.content = "server bytes of " + name;
    object.changedAt = 7;
    ws_->Put(object);
    return entry;
  }
  Tyvo::SEntry Folder(const std::string& name, const std::string& wsid) {
    EXPECT_EQ(mkdir((root_ + "/" + name).c_str(), 0755), 0);
    Tyvo::SEntry entry = Listed(root_, name);
    entry.wsid = wsid.c_str();
    entry.wsname = name.c_str();
    entry.wstype = Tyvo::TYPE_FOLDER;
    EXPECT_EQ(store_->Insert(entry), S_OK);
    return entry;
  }
  // The item of the folder as the file-system store lists it, with its parent.
  Tyvo::SEntry Listed(const std::string& dir, const std::string& name) {
    Tyvo::FsSyncId id;
    EXPECT_TRUE(FolderStore::ReadId(dir, id));
    Tyvo::SEntry folder(id);
    Tyvo::EntryList children;
    bool skip = false;
    EXPECT_EQ(fs_->ListFolder(nullptr, dir.c_str(), folder, children, skip), S_OK);
    for (const Tyvo::SEntry& child : children)
      if (std::string(child.fsname.GetStr()) == name) return child;
    ADD_FAILURE() << "no " << name << " in " << dir;
    return Tyvo::SEntry();
  }
  // The entry's row takes every field of the entry.
  void Store(const Tyvo::SEntry& e) { ASSERT_EQ(store_->Update(Tyvo::kKeyFsid, e, ~0ull), S_OK); }
  // Whether any line written so far holds the text.
  bool HasLine(const std::string& text) const {
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // The store's row of the file index (the last one when there are several).
  Tyvo::SEntry Row(uint64_t fsid) {
    Tyvo::EntryList found;
    EXPECT_EQ(store_->SelectByField(&fsid, nullptr, 1, 1, found), S_OK);
    return found.GetCount() != 0 ? found[found.GetCount() - 1] : Tyvo::SEntry();
  }
  Tyvo::EntryList& RowsOf(const char* wsid, Tyvo::EntryList& found) {
    const AnsiStr text(wsid);
    EXPECT_EQ(store_->SelectByField(nullptr, &text, 1, 11, found), S_OK);
    return found;
  }

  // Until every one of the threads has its result (false after 20 s: a guard against a hang, not a
  // measure).
  static bool AwaitResult(const std::vector<Tyvo::ContextLoaderSync*>& threads) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      bool all = true;
      for (Tyvo::ContextLoaderSync* thread : threads) all = all && thread->HasResult();
      if (all) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Until the thread holds no entry (an item dropped without result); false after 20 s.
  static bool AwaitIdle(Tyvo::ContextLoaderSync* thread) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Tyvo::FsSyncId id;
    while (thread->IsBusy(id)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Until a line starting with head was written; false after 20 s.
  bool AwaitLine(const std::string& head) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (CountLines(head) == 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  std::vector<std::string> Lines() const { return client_->InformationLines(); }
  size_t CountLines(const std::string& head) const {
    const std::vector<std::string> lines = Lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; }));
  }
  size_t CountCalls(const CallRecord& record, const std::string& head) const {
    const std::vector<std::string> calls = record.Calls();
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(head, 0) == 0; }));
  }
  // The offline state of the root as the engine reads it.
  void SetOffline(uint32_t state) {
    context_->Offline = ~state;  // the save skips a state it takes for written
    ASSERT_TRUE(context_->SaveValueSyncOffline("test", state));
    ASSERT_EQ(engine_->GetOfflineState(), state);
  }

  std::string root_;
  Tyvo::FsSyncId rootId_;
  KroBase::SyncDirContext* context_ = nullptr;
  FolderStore* fs_ = nullptr;
  MemoryWorkspace* ws_ = nullptr;
  RecordingClient* client_ = nullptr;
  Tyvo::ISyncSystem* engine_ = nullptr;
  Tyvo::IDBStore* store_ = nullptr;
  Tyvo::ContextWorkerSync* worker_ = nullptr;
  std::vector<HANDLE> threads_;  // of the ten transfer threads, to wait for their end
  Tyvo::WorkerStores stores_;
};

}  // namespace TyvoTest
