// Test helper: an engine started on a root folder whose store holds the root row (index 42,
// created 420), with the stand-in worker, a file-system store over the folder and a recording
// client; a second store object on the same database for the test's own batches, and the sqlite3
// command line on the database file. A derived fixture may give the client a workspace store, a
// user and the number of a registered monitoring application.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clients/kro/base/sync/sycontext.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/testing/folderstore.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "clients/sync/filesystem/testing/rootstore.h"
#include "clients/sync/filesystem/worker/worker.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace TyvoTest {

class StartedEngine : public QivTest::TempFiles {
 protected:
  static constexpr uint64_t kRoot = 42;
  static constexpr uint64_t kRootCreated = 420;

  void SetUp() override {
    plattest::PrivatePlaces();
    QivTest::TempFiles::SetUp();
    Tyvo::SetWorkerFactory(&Tyvo::StandInWorker::Make);
    root_ = Path("root");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    context_ = new KroBase::SyncDirContext(
        AnsiStr(("https://tyvo" + std::to_string(getpid()) + ".example").c_str()), "u1", QivGuiBase::Registry());
    context_->RootFolder = root_.c_str();
    context_->RecycleBin = Path("bin").c_str();
    context_->DataLocation = QivGuiBase::Directory(Path("data").c_str());
    context_->Tracker = 3;
    context_->GetRegistry().RemoveKey();
    fs_ = new FolderStore(root_, Path("rescue"));
    client_ = new RecordingClient(wsContext_, QivGuiBase::Registry(), fs_, MakeWorkspace());
    ASSERT_NO_FATAL_FAILURE(MakeEngineAndRootStore(client_, monitoringApplication_, *context_, root_, kRoot,
                                                   kRootCreated, engine_, store_));
    AnsiStr error;
    uint32_t flags = 0;
    ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags))) << error.GetStr();
  }
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) {
      engine_->Shutdown(nullptr);
      engine_->Release();
    }
    client_->Release();
    fs_->Release();
    context_->GetRegistry().RemoveKey();
    delete context_;
    Tyvo::SetWorkerFactory(nullptr);
    QivTest::TempFiles::TearDown();
  }

  // The client's workspace store; none unless a derived fixture makes one (it keeps the reference).
  virtual Tyvo::IWSStore* MakeWorkspace() { return nullptr; }
  void StoreOffline(uint32_t state) {
    ASSERT_TRUE(context_->GetRegistry().Write(AnsiStr(context_->MakeSyncKey()), "Offline", state, false));
  }

  std::string DbFile() const { return Path("data") + "/data.db"; }
  std::string Cli(const std::string& sql) const { return Shell("sqlite3 '" + DbFile() + "' \"" + sql + "\""); }

  // A row written straight into the store.
  void Put(uint64_t fsid, uint64_t parent, uint32_t type, int32_t red = 0, uint32_t todo = 0, uint32_t load = 0,
           uint32_t move = 0, const char* wsid = "") {
    Tyvo::SEntry e;
    e.fsid = fsid;
    e.fscreatedat = fsid * 10;
    e.fsidparent = parent;
    e.fsixparent = parent * 10;
    e.fstype = type;
    e.wstype = type;
    e.fsname = ("n" + std::to_string(fsid)).c_str();
    e.wsname = e.fsname;
    e.wsid = wsid;
    e.red = red;
    e.todo = todo;
    e.load = load;
    e.move = move;
    ASSERT_EQ(store_->Insert(e), S_OK);
  }
  // The row's entry as the store has it.
  Tyvo::SEntry Get(uint64_t fsid) {
    Tyvo::EntryList found;
    EXPECT_EQ(store_->SelectByField(&fsid, nullptr, 1, 1, found), S_OK);
    return found.GetCount() != 0 ? found[0] : Tyvo::SEntry();
  }

  std::vector<std::string> Lines() const { return client_->InformationLines(); }
  std::vector<std::string> LinesFrom(size_t first, const std::string& head) const {
    std::vector<std::string> out;
    const std::vector<std::string> lines = Lines();
    for (size_t i = first; i < lines.size(); ++i)
      if (lines[i].rfind(head, 0) == 0) out.push_back(lines[i]);
    return out;
  }

  KroBase::WsContext wsContext_;
  uint32_t monitoringApplication_ = 77;
  std::string root_;
  KroBase::SyncDirContext* context_ = nullptr;
  FolderStore* fs_ = nullptr;
  RecordingClient* client_ = nullptr;
  Tyvo::ISyncSystem* engine_ = nullptr;
  Tyvo::IDBStore* store_ = nullptr;
};

}  // namespace TyvoTest
