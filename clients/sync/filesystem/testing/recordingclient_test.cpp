// The client's stand-in keeps its contract: it records, persists the offline state, reports the
// engine's end and hands out the stores it was given.
#include "clients/sync/filesystem/testing/recordingclient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "clients/sync/filesystem/testing/folderstore.h"
#include "clients/sync/filesystem/testing/memoryworkspace.h"
#include "plat/sync.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using TyvoTest::RecordingClient;

// Checks the recording client by calling it as the engine would, through its interfaces, and
// reading the effects back from the call record, the registry, the event and the reference counts.
// Each test starts with an emptied key, two stores and a new client over them, and the fixture
// gives them all back afterwards. The process id in the key's path keeps test processes running at
// the same time out of each other's values.
Registry TestKey() {
  return Registry(AnsiStr(("HKEY_CURRENT_USER\\Software\\QivTyvoTest\\" + std::to_string(getpid())).c_str()));
}

class RecordingClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A key of this test alone: what an earlier process of the same id left is gone first.
    key_.RemoveKey();
    ASSERT_TRUE(key_.CreateKey());
    // The paths need not exist: these tests only pass the store around and count its references,
    // without listing a folder.
    fs_ = new TyvoTest::FolderStore("/nonexistent", "/nonexistent");
    ws_ = new TyvoTest::MemoryWorkspace("/tmp");
    client_ = new RecordingClient(KroBase::WsContext(), key_, fs_, ws_);
  }
  // Gives back just the references the fixture got from new; those the client holds on the stores
  // are its own to release.
  void TearDown() override {
    client_->Release();
    fs_->Release();
    ws_->Release();
    key_.RemoveKey();
  }

  Registry key_ = TestKey();
  TyvoTest::FolderStore* fs_ = nullptr;
  TyvoTest::MemoryWorkspace* ws_ = nullptr;
  RecordingClient* client_ = nullptr;
};

TEST_F(RecordingClientTest, InformationLinesAreKeptAsGivenAndEveryCallIsRecorded) {
  Tyvo::IUserContextSync* sync = client_;
  sync->SHInformation("|tyvo| started");
  sync->SHInformation("");
  sync->SHInformation("!!!! retrying {a.txt}|    -    -    -    ||???");
  EXPECT_EQ(client_->InformationLines(),
            (std::vector<std::string>{"|tyvo| started", "", "!!!! retrying {a.txt}|    -    -    -    ||???"}));
  // Both start at 1, a value the call never gives, so 0 and 100 must have come from it.
  int32_t low = 1, high = 1;
  sync->GetProgressRange(low, high);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 100);
  EXPECT_FALSE(sync->StopRequested());
  EXPECT_EQ(client_->Count("SHInformation"), 3u);
  // GetProgressRange came earlier, so the last entry shows that the record keeps the order of the
  // calls.
  EXPECT_EQ(client_->Calls().back(), "StopRequested");
}

TEST_F(RecordingClientTest, TheHttpInterfaceIsTheSameObjectsSecond) {
  Tyvo::IHttpSync* http = client_;
  QivGuiBase::KVMap values;
  AnsiStr response;
  EXPECT_EQ(http->HttpDelete("entry/W1", true, "W0", response, values), S_OK);
  // Applies to one coming HttpGet only; the HttpDelete before it has already succeeded.
  client_->FailNext("HttpGet", HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT), 1, "timed out");
  EXPECT_EQ(http->HttpGet("children/W0", response, values), HRESULT_FROM_WIN32(ERROR_SEM_TIMEOUT));
  // The request that failed is listed too, after the one that succeeded.
  EXPECT_EQ(client_->Calls(), (std::vector<std::string>{"HttpDelete entry/W1 unshare W0", "HttpGet children/W0"}));
  // Both interfaces count the one object.
  http->AddRef();
  // 1 from new, plus 1 through IHttpSync, minus 1 here leaves the 1 that TearDown releases.
  EXPECT_EQ(client_->Release(), 1u);
}

TEST_F(RecordingClientTest, PersistOfflineWritesTheStateAndTheAccessHrefUnderTheContextListMutex) {
  Tyvo::IUserContextSync* sync = client_;
  ASSERT_EQ(sync->PersistOffline(5, ""), S_OK);
  // The default is 0, so a 5 can only come from the stored value.
  EXPECT_EQ(key_.Read(AnsiStr(), "Offline", 0u, false), 5u);
  EXPECT_FALSE(key_.Read(AnsiStr(), "DomainPublicAccessHref", AnsiStr()).IsValid());
  // While another holder has the mutex, nothing is written.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"UpdateContextList");
  // TRUE made this thread the owner at creation. A mutex lets its owner in again, so only a call
  // from another thread is held back.
  ASSERT_NE(mutex, nullptr);
  HRESULT persisted = E_FAIL;
  std::thread writer([&] { persisted = sync->PersistOffline(2, "https://public.example/x"); });
  EXPECT_EQ(key_.Read(AnsiStr(), "Offline", 0u, false), 5u);
  // Has to come before the join: the writer waits for the mutex, and joining first would hang the
  // test.
  ReleaseMutex(mutex);
  writer.join();
  CloseHandle(mutex);
  // Read only after the join, since the writer thread sets it by reference. It began as E_FAIL, so
  // S_OK must come from the call.
  ASSERT_EQ(persisted, S_OK);
  EXPECT_EQ(key_.Read(AnsiStr(), "Offline", 0u, false), 2u);
  EXPECT_STREQ(key_.Read(AnsiStr(), "DomainPublicAccessHref", AnsiStr()), "https://public.example/x");
}

TEST_F(RecordingClientTest, EngineGoneSetsTheEventTheClientWaitsOn) {
  // A timeout of 0 asks for the state without waiting: not signalled before EngineGone, signalled
  // after it.
  EXPECT_EQ(WaitForSingleObject(client_->EngineGoneEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  static_cast<Tyvo::IUserContextSync*>(client_)->EngineGone();
  EXPECT_EQ(WaitForSingleObject(client_->EngineGoneEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST_F(RecordingClientTest, TheStoresComeWithAReferenceEach) {
  Tyvo::IFSStore* fs = nullptr;
  Tyvo::IWSStore* ws = nullptr;
  // Each store had 2 references, one from new and one of the client's; this makes 3, so the
  // Release below returns 2.
  ASSERT_EQ(client_->CreateFSStore(&fs, nullptr, 0), S_OK);
  ASSERT_EQ(client_->CreateWSStore(&ws, nullptr, 0), S_OK);
  EXPECT_EQ(fs, static_cast<Tyvo::IFSStore*>(fs_));
  EXPECT_EQ(ws, static_cast<Tyvo::IWSStore*>(ws_));
  // The test's, the client's and the engine's.
  EXPECT_EQ(fs->Release(), 2u);
  EXPECT_EQ(ws->Release(), 2u);
  auto* bare = new RecordingClient(KroBase::WsContext(), key_, nullptr, nullptr);
  // fs still holds the earlier pointer here, so the null checked next shows that a failed call
  // clears it.
  EXPECT_EQ(bare->CreateFSStore(&fs, nullptr, 0), E_NOINTERFACE);
  EXPECT_EQ(fs, nullptr);
  bare->Release();
}

TEST_F(RecordingClientTest, StatusCallsAreDroppedWhileTheClientCloses) {
  Tyvo::IUserContextSync* sync = client_;
  sync->NotifyText(1, "first");
  client_->SetClosing(true);
  sync->NotifyText(1, "second");
  // The client double never reads the predicate update it is handed.
  alignas(8) const unsigned char update[8] = {};
  sync->EnterFS(3, nullptr, "", "", "", "W1", *reinterpret_cast<const CX::ObjPredicateUpdate*>(update), "", "", false);
  EXPECT_TRUE(sync->ReportShutdown());
  // Neither "second" nor the EnterFS call appears, though both were made; ReportShutdown does,
  // despite the closing state.
  EXPECT_EQ(client_->Calls(), (std::vector<std::string>{"NotifyText 1 first", "ReportShutdown"}));
}

}  // namespace
