// The user context's start-up: the data folder of the previous layout, the leftover "read" key, the
// device binding's effect on the offline state, and the wait for the context-list mutex.
#include "clients/online/wincx/context/startup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "clients/common/http/request/provider/provider.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/identity/devicebinding.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/online/wincx/context/usercontext.h"
#include "platform/testing/earlyplaces.h"
#include "plat/sync.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

const AnsiStr kUrl("http://127.0.0.1:9/");
const AnsiStr kUser("tester");

class RecordingPeers : public CX::IStartupPeers {
 public:
  bool CreateContainer(CX::QrnUserContext&, const QivGuiBase::Directory& vapp) override {
    containerVapp = vapp.GetName().GetStr();
    return true;
  }
  void AssignHttpContext(const AnsiStr&, const KroBase::SyncDirContext&) override {}
  bool CreateWorker(CX::WorkerKind kind, CX::QrnUserContext&, const AnsiStr& mac) override {
    ++workers;
    (void)kind;
    macAddress = mac.GetStr();
    return true;
  }
  void SyncDeviceCheck(CX::QrnUserContext&, Monitoring::MonTransaction&, int kind, bool flag) override {
    deviceChecks.push_back(kind * 10 + (flag ? 1 : 0));
  }
  void StartMonitoring(CX::QrnUserContext&) override { ++monitoring; }
  std::string containerVapp, macAddress;
  int workers = 0, monitoring = 0;
  std::vector<int> deviceChecks;
};

// Keys that exist for the ids it was given.
class KeyStore : public CXCommon::IDeviceKeyLoader {
 public:
  bool Load(CXCommon::DeviceKeyHolder& holder, const AnsiStr& id, const AnsiStr&) override {
    if (std::string(id.GetStr()) != present) return false;
    holder.handle = 42;
    ++open;
    return true;
  }
  void Free(uintptr_t handle) override {
    if (handle == 42) --open;
  }
  std::string present;
  int open = 0;
};

HANDLE g_waitingSeen = nullptr;
bool SignalWaiting(const char* line) {
  if (std::strstr(line, "[CX][START] waiting for the context list") != nullptr) SetEvent(g_waitingSeen);
  return true;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::TracedLines().clear();
    CX::SetStartupPeers(&peers_);
    CXCommon::SetDeviceKeyLoader(&keys_);
    CXCommon::GetDeviceTokenAuthMgr()->SetDomainUserContext(kUrl, kUser);
    UserKey().RemoveKey();
    cx_ = CX::QrnUserContext::Create(kUrl, kUser);
    ASSERT_NE(cx_, nullptr);
  }
  void TearDown() override {
    cx_->Release();
    UserKey().RemoveKey();
    CX::SetStartupPeers(nullptr);
    CXCommon::SetDeviceKeyLoader(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  static Registry UserKey() { return KroBase::GetCXRegistry(kUrl, kUser); }
  static Registry SyncKey() { return Registry(UserKey()).Append(AnsiStr("sync")); }
  RecordingPeers peers_;
  KeyStore keys_;
  CX::QrnUserContext* cx_ = nullptr;
};

TEST_F(Startup, TheFoldersAndPartsAreMade) {
  cx_->Startup();
  EXPECT_STREQ(cx_->GetSyncDataDir().GetName().GetStr(),
               KroBase::GetCXDataDir(AnsiStr("sync"), kUrl, kUser).GetName().GetStr());
  EXPECT_STREQ(cx_->GetSyncContext().DataLocation.GetName().GetStr(), cx_->GetSyncDataDir().GetName().GetStr());
  EXPECT_EQ(peers_.containerVapp, KroBase::GetCXDataDir(AnsiStr("vapp"), kUrl, kUser).GetName().GetStr());
  EXPECT_TRUE(cx_->HasContainer());
  EXPECT_EQ(peers_.workers, 3);
  EXPECT_EQ(peers_.monitoring, 1);
  EXPECT_TRUE(peers_.deviceChecks.empty());
}

// The HTTP start-up puts the request engine's provider into the session slot; the start-up of the
// user context gives it the user.
TEST_F(Startup, TheHttpSessionsProviderGetsTheUser) {
  CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
  ASSERT_EQ(CXCommon::HttpInitialize(AnsiStr("QivTest/1.0")), S_OK);
  CXHttp::HttpRequestCallbackProviderSystray* provider =
      CXHttp::HttpRequestCallbackProviderSystray::LinkCallbackProvider(CXCommon::GetGlobalHttpRequestSystraySession());
  ASSERT_NE(provider, nullptr);
  EXPECT_STREQ(provider->GetIdentity().GetStr(), "");
  CX::SetStartupPeers(nullptr);
  cx_->Startup();
  EXPECT_STREQ(provider->GetIdentity().GetStr(), kUser.GetStr());
  EXPECT_STREQ(provider->GetContext().GetStr(), cx_->GetSyncContext().GetUserLogName().GetStr());
  EXPECT_EQ(QivNatTest::CountTraced("[CX][WAIT] HttpRequestSystraySession::AssignContext"), 0u);
  provider->Release();
  CXCommon::SetHttpLayer(nullptr);
}

// The forced close of the HTTP layer reaches the provider's pool: nothing is handed out after it.
TEST_F(Startup, TheHttpAbortClosesTheProvidersPool) {
  CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
  ASSERT_EQ(CXCommon::HttpInitialize(AnsiStr("QivTest/1.0")), S_OK);
  CXHttp::HttpRequestCallbackProviderSystray* provider =
      CXHttp::HttpRequestCallbackProviderSystray::LinkCallbackProvider(CXCommon::GetGlobalHttpRequestSystraySession());
  ASSERT_NE(provider, nullptr);
  CXHttp::HttpAuthenticationPoolSystray* pool = provider->GetPool();
  ASSERT_NE(pool, nullptr);
  // The logged-on user's own credentials: nothing to ask.
  class OwnLogon final : public CXHttp::HttpAuthentication {
   public:
    OwnLogon() : HttpAuthentication(0) {}
    bool Run(DWORD, DWORD, const CXHttp::HttpAuthenticationInputData&, bool&, bool&) override { return true; }
    void Activate(const CXHttp::HttpAuthenticationInputData&) override {}
    void Cancel() override {}
  };
  pool->SetFactory(0, [] { return new OwnLogon; });
  CXHttp::HttpAuthentication* before = pool->CreateAutomaticLogon("server:80", 0);
  ASSERT_NE(before, nullptr);
  before->Release();
  CXCommon::AbortHttpActivity();
  EXPECT_EQ(pool->CreateAutomaticLogon("server:80", 0), nullptr);
  provider->Release();
  CXCommon::SetHttpLayer(nullptr);
}

TEST_F(Startup, AFolderOfThePreviousLayoutIsUsedAndReported) {
  const QivGuiBase::Directory previous = KroBase::GetCXDataDir_Deprecated(kUrl, kUser);
  ASSERT_TRUE(previous.Create(true, false));
  cx_->Startup();
  EXPECT_STREQ(cx_->GetSyncDataDir().GetName().GetStr(), previous.GetName().GetStr());
  EXPECT_STREQ(cx_->GetSyncContext().DataLocation.GetName().GetStr(), previous.GetName().GetStr());
  EXPECT_EQ(QivNatTest::CountTraced(std::string("|amTX|") + "           |" + previous.GetName().GetStr()), 1u);
  previous.Remove(true, true);
}

TEST_F(Startup, TheReadSubkeyIsGone) {
  ASSERT_TRUE(Registry(UserKey()).Append(AnsiStr("read")).Write(AnsiStr("inner"), AnsiStr("x"), AnsiStr("y")));
  ASSERT_TRUE(UserKey().Write(AnsiStr(""), AnsiStr("keep"), AnsiStr("me")));
  cx_->Startup();
  EXPECT_FALSE(UserKey().IsKey(AnsiStr("read")));
  EXPECT_STREQ(UserKey().Read(AnsiStr(""), AnsiStr("keep"), AnsiStr("")).GetStr(), "me");
}

TEST_F(Startup, OnlyAUsableBindingTakesTheContextOffline) {
  struct Case {
    const char* name;
    const char* bindingId;
    const char* keyPresent;
    const char* rootFolder;
    DWORD version;
    bool offline;
  } cases[] = {
      {"binding with its key", "{B1}", "{B1}", "C:\\root", 1, true},
      {"binding whose key is missing", "{B1}", "{OTHER}", "C:\\root", 1, false},
      {"no binding", "", "", "C:\\root", 1, false},
      {"version other than 1", "{B1}", "{B1}", "C:\\root", 2, false},
      {"no root folder", "{B1}", "{B1}", "", 1, false},
  };
  for (const Case& c : cases) {
    UserKey().RemoveKey();
    peers_.deviceChecks.clear();
    ASSERT_TRUE(UserKey().Write(AnsiStr(""), AnsiStr("DeviceBindingID"), AnsiStr(c.bindingId)));
    ASSERT_TRUE(SyncKey().Write(AnsiStr(""), AnsiStr("RootFolder"), AnsiStr(c.rootFolder)));
    ASSERT_TRUE(SyncKey().Write(AnsiStr(""), AnsiStr("Version"), static_cast<unsigned long>(c.version), false));
    ASSERT_TRUE(SyncKey().Write(AnsiStr(""), AnsiStr("Offline"), 3ul, false));
    keys_.present = c.keyPresent;
    CX::QrnUserContext* cx = CX::QrnUserContext::Create(kUrl, kUser);
    ASSERT_NE(cx, nullptr);
    cx->Startup();
    EXPECT_EQ(SyncKey().Read(AnsiStr(""), AnsiStr("Offline"), 0ul, false), c.offline ? 21ul : 3ul) << c.name;
    EXPECT_EQ(cx->GetSyncContext().Offline, c.offline ? 21u : 3u) << c.name;
    EXPECT_EQ(peers_.deviceChecks, c.offline ? std::vector<int>{41} : std::vector<int>{}) << c.name;
    EXPECT_EQ(keys_.open, 0) << c.name;  // every key looked at is freed again
    cx->Release();
  }
  EXPECT_EQ(QivNatTest::CountTraced("DeviceTokenAuthMgr::HasExistingBinding, primary check http://127.0.0.1:9/ tester, secretid {B1}"), 4u);
  EXPECT_EQ(QivNatTest::CountTraced("|bind device"), 1u);
}

TEST_F(Startup, TheContextIsLoadedOnlyOnceTheListIsFree) {
  // Another holder of the list mutex changes the stored context while start-up waits for it; what
  // start-up loads and writes is the changed context.
  ASSERT_TRUE(UserKey().Write(AnsiStr(""), AnsiStr("UseLoginToken"), 0ul, false));
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE waiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    void* mutex = QivGuiBase::CreateMutexA(false, CX::kContextListMutex);
    ASSERT_TRUE(QivGuiBase::WaitForMutex(mutex, INFINITE));
    SetEvent(held);
    WaitForSingleObject(waiting, INFINITE);
    UserKey().Write(AnsiStr(""), AnsiStr("UseLoginToken"), 1ul, false);
    QivGuiBase::DropMutex(mutex);
    QivGuiBase::CloseMutex(mutex);
  });
  WaitForSingleObject(held, INFINITE);
  // Start-up says when it begins to wait; the holder goes on from there.
  g_waitingSeen = waiting;
  QivGuiTrace::TraceSetStrHandler(&SignalWaiting);
  std::thread starter([&] { cx_->Startup(); });
  starter.join();
  holder.join();
  EXPECT_EQ(cx_->GetSyncContext().GetUseLoginToken(), 1u);
  EXPECT_EQ(UserKey().Read(AnsiStr(""), AnsiStr("UserAccess"), 0u, true), 10u);
  CloseHandle(held);
  CloseHandle(waiting);
}

}  // namespace
