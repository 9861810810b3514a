// The sync and login-token methods of the web application: the sync state of a workspace id from a
// real engine over a real root folder, the ignored boot, the validated token of the device-token
// method against the loopback server with its reply, and the hand-over of a token string.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/agent/apmring.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/sync/filesystem/testing/workerfixture.h"
#include "plat/winuser.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

const AnsiStr kUser("syncmethods");

struct Outcome {
  std::string out, fail;
};

Outcome Handle(CX::QrnUserContext& cx, void (CX::QrnUserContext::*handler)(CX::NativeArgs&), const std::string& json) {
  const KVMap request = cxtest::ParseRequest(json);
  const Val* in = request.GetPtr(AnsiStr("indata"));
  const KVMap indata = in != nullptr && in->GetType() == QivGuiBase::VAL_DIC ? in->GetDic() : KVMap();
  Val out, fail;
  CX::NativeArgs args{request, indata, out, fail};
  (cx.*handler)(args);
  return {cxtest::JsonText(out), cxtest::JsonText(fail)};
}

// ---- the sync state over an engine ----

class SyncStates : public TyvoTest::WorkerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TyvoTest::WorkerFixture::SetUp());
    cx_ = CX::QrnUserContext::Create(AnsiStr("http://127.0.0.1:9/"), kUser);
    ASSERT_NE(cx_, nullptr);
    cx_->SetSyncEngine(engine_);
  }
  void TearDown() override {
    if (cx_ != nullptr) {
      cx_->SetSyncEngine(nullptr);
      cx_->Release();
    }
    TyvoTest::WorkerFixture::TearDown();
  }
  CX::QrnUserContext* cx_ = nullptr;
};

TEST_F(SyncStates, TheFirstLocalPathOfTheIdGivesItsTransferStateAndNote) {
  Document("clean.txt", "WC", 0);
  Document("loading.txt", "WL", Tyvo::LOAD_UPLOAD);
  Tyvo::SEntry red = Document("red.txt", "WR", 0);
  red.red = Tyvo::RED_BLOCKING;
  red.redseenat = 5;
  red.note = "the server refused it";
  Store(red);
  const struct {
    const char* wsid;
    const char* out;
  } cases[] = {
      {"WC", "{\"state\":3}"},
      {"WL", "{\"state\":2}"},
      {"WR", "{\"state\":4,\"note\":\"the server refused it\"}"},
      {"unknown", "{\"state\":0}"},
  };
  for (const auto& c : cases) {
    const Outcome outcome =
        Handle(*cx_, &CX::QrnUserContext::MsgSend_SyncState, std::string("{\"indata\":{\"wsid\":\"") + c.wsid + "\"}}");
    EXPECT_EQ(outcome.out, c.out) << c.wsid;
    EXPECT_EQ(outcome.fail, "[null]") << c.wsid;
  }
}

// ---- the methods of a plain context ----

class SyncMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    CXCommon::GetNativeClientOptions()->Update(QivGuiBase::Array<Val>());
    CXCommon::RecordHttpCurlWorking(true);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::SetSyncCommandPeers(&peers_);
  }
  void Open(const AnsiStr& url, uint32_t useToken = 0) {
    url_ = url;
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
    if (useToken != 0) {
      ASSERT_TRUE(KroBase::GetCXRegistry(url_, kUser).Write(AnsiStr(""), AnsiStr("UseLoginToken"), 1ul, false));
    }
    cx_ = CX::QrnUserContext::Create(url_, kUser);
    ASSERT_NE(cx_, nullptr);
    app_ = APMRegisterApplication("Sync Methods", url_.GetStr(), "Sync Methods", "CX", 0);
    cx_->SetMonitoringNumber(app_);
    cx_->ReloadContextList();
  }
  void TearDown() override {
    if (cx_ != nullptr) cx_->Release();
    CX::SetSyncCommandPeers(nullptr);
    CX::SetSyncSidePeers(nullptr);
    CX::SetNativePeers(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
  }
  // The texts of the sync module's events.
  std::vector<std::string> SyncEvents() {
    std::vector<std::string> records;
    Monitoring::ApmAgent::Instance().WithApplication(
        app_, [&](Monitoring::ApmApplicationRecord& r) { records = Monitoring::ApmRingRecords(*r.ringHeader, r.ringData); });
    const std::string module = std::to_string(APMRegisterModule("KRO CX (Sync)")) + ",1101,";
    std::vector<std::string> events;
    for (const std::string& record : records) {
      size_t p = 0;
      for (int i = 0; i < 4; ++i) p = record.find(',', p) + 1;
      const std::string tail = record.substr(p);
      if (tail.rfind(module, 0) != 0) continue;
      const size_t quote = tail.find('"');
      events.push_back(quote == std::string::npos ? tail : tail.substr(quote + 1, tail.size() - quote - 2));
    }
    return events;
  }

  class Peers : public CX::ISyncCommandPeers {
   public:
    void PushExports(CX::QrnUserContext&, int kind, bool flag) override {
      calls.push_back("PushExports " + std::to_string(kind) + (flag ? " 1" : " 0"));
    }
    bool SyncDeviceCheck(CX::QrnUserContext&, int kind, bool flag) override {
      calls.push_back("SyncDeviceCheck " + std::to_string(kind) + (flag ? " 1" : " 0"));
      return true;
    }
    std::vector<std::string> calls;
  };

  Peers peers_;
  AnsiStr url_;
  CX::QrnUserContext* cx_ = nullptr;
  uint32_t app_ = 0;
};

TEST_F(SyncMethods, TheSyncStateNeedsAnIdAndWithoutEngineIsZero) {
  Open(AnsiStr("http://127.0.0.1:9/"));
  Outcome outcome = Handle(*cx_, &CX::QrnUserContext::MsgSend_SyncState, "{\"method\":\"SyncState\",\"indata\":{\"wsid\":7}}");
  EXPECT_EQ(outcome.out, "[null]");
  EXPECT_EQ(outcome.fail,
            "{\"code\":3001,\"cause\":\"wsid\",\"request\":{\"method\":\"SyncState\",\"indata\":{\"wsid\":7}}}");
  outcome = Handle(*cx_, &CX::QrnUserContext::MsgSend_SyncState, "{\"indata\":{\"wsid\":\"W\"}}");
  EXPECT_EQ(outcome.out, "{\"state\":0}");
  EXPECT_EQ(outcome.fail, "[null]");
}

TEST_F(SyncMethods, ABootWithoutA2015SyncRootIsIgnoredWithoutFailure) {
  Open(AnsiStr("http://127.0.0.1:9/"));
  const std::string root = std::string(testing::TempDir()) + "/syncboot_root_" + std::to_string(getpid());
  const struct {
    const char* root;
    uint32_t version;
  } cases[] = {{"", 1}, {root.c_str(), 2}, {root.c_str(), 0}};
  for (const auto& c : cases) {
    cxtest::ClearTraceLines();
    cx_->GetSyncRootContext().RootFolder = c.root;
    cx_->GetSyncRootContext().Version = c.version;
    const Outcome outcome = Handle(*cx_, &CX::QrnUserContext::MsgSend_SyncBoot, "{\"method\":\"SyncBoot\"}");
    EXPECT_EQ(outcome.out, "[null]") << c.version;
    EXPECT_EQ(outcome.fail, "[null]") << c.version;
    EXPECT_EQ(cxtest::CountTraceLines("| CX |ignore boot|no 2015 sync root assigned|"), 1u) << c.version;
    EXPECT_EQ(cxtest::CountTraceLines(std::string("sync version|") + (c.version == 1 ? "2015" : "2011") + "|"), 1u);
  }
  EXPECT_TRUE(peers_.calls.empty());
}

// The main side's push of the sync roots, answered as the test says.
class SidePeers : public CX::ISyncSidePeers {
 public:
  bool SyncRoot(CX::QrnUserContextSync&, Monitoring::MonTransaction&, int a, int b) override {
    pushes.push_back(std::to_string(a) + " " + std::to_string(b));
    return pushed;
  }
  bool pushed = true;
  std::vector<std::string> pushes;
};

TEST_F(SyncMethods, A2015SyncRootBootsAndMakesTheContextCurrentOrFailsWithAnEmptyCause) {
  const std::string root = std::string(testing::TempDir()) + "/bootroot_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p '" + root + "'").c_str()), 0);
  cxtest::RecordingNativePeers native;
  CX::SetNativePeers(&native);
  SidePeers side;
  CX::SetSyncSidePeers(&side);
  for (const bool pushed : {true, false}) {
    Open(AnsiStr("http://127.0.0.1:9/"));
    const QivGuiBase::Registry key = KroBase::GetCXRegistry(url_, kUser);
    key.Write(AnsiStr("sync"), AnsiStr("RootFolder"), AnsiStr(root.c_str()));
    key.Write(AnsiStr("sync"), AnsiStr("Version"), 1u, false);
    cx_->ReloadContextList();
    side.pushed = pushed;
    side.pushes.clear();
    native.Clear();
    cxtest::ClearTraceLines();
    const Outcome outcome = Handle(*cx_, &CX::QrnUserContext::MsgSend_SyncBoot, "{\"method\":\"SyncBoot\"}");
    EXPECT_EQ(side.pushes.size(), 1u) << pushed;
    EXPECT_EQ(outcome.out, "[null]");
    if (pushed) {
      EXPECT_EQ(outcome.fail, "[null]");
      EXPECT_EQ(native.Texts(), std::vector<std::string>{"SwitchToSelf"});
      EXPECT_EQ(cxtest::CountTraceLines("| CX |  sync boot|started|"), 1u);
    } else {
      EXPECT_EQ(outcome.fail, "{\"code\":1010,\"cause\":\"\",\"request\":{\"method\":\"SyncBoot\"}}");
      EXPECT_TRUE(native.Texts().empty());
      EXPECT_EQ(cxtest::CountTraceLines("| CX |  sync boot|did not start|"), 1u);
    }
    EXPECT_EQ(cxtest::CountTraceLines("sync version|2015|"), 1u);
    // The push made the context's engine, which holds the context through its sync side until the
    // exit shuts it down.
    cx_->Exit(false);
    cx_->Release();
    cx_ = nullptr;
  }
  CX::SetSyncSidePeers(nullptr);
  CX::SetNativePeers(nullptr);
  EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST_F(SyncMethods, WithoutATokenTheDeviceTokenMethodIsDeniedWithAnEmptyRequest) {
  Open(AnsiStr("http://127.0.0.1:9/"));
  for (const char* request : {"{\"method\":\"QueryDeviceTokenAuthSession\"}",
                              "{\"method\":\"QueryDeviceTokenAuthSession\",\"indata\":{\"validate\":true}}"}) {
    const Outcome outcome = Handle(*cx_, &CX::QrnUserContext::MsgSend_QueryDeviceTokenAuthSession, request);
    EXPECT_EQ(outcome.out, "[null]") << request;
    EXPECT_EQ(outcome.fail, "{\"code\":1010,\"cause\":\"Access denied\",\"request\":null}") << request;
  }
}

std::vector<std::pair<ULONG_PTR, std::string>> g_copied;
LRESULT CALLBACK KeepCopies(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_COPYDATA) return DefWindowProcW(window, message, wParam, lParam);
  const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  g_copied.emplace_back(copy->dwData, std::string(static_cast<const char*>(copy->lpData), copy->cbData - 1));
  return 1;
}

TEST_F(SyncMethods, AValidatedTokenIsAnsweredWithTheDomainAndTravelsAsAFork) {
  cxtest::LoopbackServer server(R"({"answers": {"POST /login/fork": {"status": 204}}})");
  Open(AnsiStr(server.Url("/").c_str()), 1);
  KroBase::GetCXRegistry(url_, kUser).Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 1u, false);
  cx_->GetCredentials().QrnTokenSetConfirmed(QivGuiBase::UriReference(url_).GetHost(), cx_->GetWsContext(),
                                             AnsiStr("dG9rZW4="));
  WNDCLASSW wc{};
  wc.lpfnWndProc = &KeepCopies;
  wc.lpszClassName = u"QivForkReceiver";
  RegisterClassW(&wc);
  HWND receiver = CreateWindowExW(0, u"QivForkReceiver", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(receiver, nullptr);
  const std::string request = "{\"method\":\"QueryDeviceTokenAuthSession\",\"callid\":\"c1\",\"src\":\"" +
                              std::to_string(reinterpret_cast<uintptr_t>(receiver)) + "\",\"indata\":{\"validate\":true}}";
  const KVMap map = cxtest::ParseRequest(request);
  const Val* in = map.GetPtr(AnsiStr("indata"));
  Val out, fail;
  CX::NativeArgs args{map, in->GetDic(), out, fail};
  cx_->MsgSend_QueryDeviceTokenAuthSession(args);
  EXPECT_EQ(cxtest::JsonText(out), "{\"domainhref\":\"" + std::string(url_.GetStr()) + "\",\"token\":\"dG9rZW4=\"}");
  EXPECT_EQ(cxtest::JsonText(fail), "[null]");
  const std::vector<cxtest::LoopbackRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/login/fork");
  g_copied.clear();
  ASSERT_TRUE(CX::MarshalResults(map, out, fail));
  ASSERT_EQ(g_copied.size(), 1u);
  EXPECT_EQ(g_copied[0].first, 109u);
  EXPECT_NE(g_copied[0].second.find("\"fork\":true"), std::string::npos) << g_copied[0].second;
  DestroyWindow(receiver);
}

TEST_F(SyncMethods, ATokenStringReachesTheLoginStateAndAnOfflineContextReconnects) {
  const struct {
    const char* tokens;
    uint32_t offline;
    bool root;
    std::vector<std::string> events;
    std::vector<std::string> calls;
  } cases[] = {
      {"", 20, false,
       {"process token string", "process token string: empty", "reconnecting on token string processing"},
       {"PushExports 4 1"}},
      {"", 21, true,
       {"process token string", "process token string: empty", "reconnecting on token string processing"},
       {"PushExports 4 1", "SyncDeviceCheck 4 1"}},
      {"", 0, false,
       {"process token string", "process token string: empty", "reconnecting on token string processing"},
       {"PushExports 4 1"}},
      {"", 1, true, {"process token string", "process token string: empty"}, {}},
      {"QRN=dG9r;other=1", 20, false, {"process token string", "reconnecting on token string processing"},
       {"PushExports 4 1"}},
  };
  const std::string root = std::string(testing::TempDir()) + "/tokenroot_" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p '" + root + "'").c_str()), 0);
  for (const auto& c : cases) {
    Open(AnsiStr("http://127.0.0.1:9/"));
    const QivGuiBase::Registry key = KroBase::GetCXRegistry(url_, kUser);
    key.Write(AnsiStr("sync"), AnsiStr("Offline"), static_cast<unsigned>(c.offline), false);
    if (c.root) {
      key.Write(AnsiStr("sync"), AnsiStr("RootFolder"), AnsiStr(root.c_str()));
      key.Write(AnsiStr("sync"), AnsiStr("Version"), 1u, false);
    }
    peers_.calls.clear();
    Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
    cx_->ProcessTokenString(transaction, AnsiStr(c.tokens));
    EXPECT_EQ(SyncEvents(), c.events) << c.tokens << " " << c.offline;
    EXPECT_EQ(peers_.calls, c.calls) << c.tokens << " " << c.offline;
    if (*c.tokens != 0) {
      EXPECT_EQ(std::string(cx_->GetCredentials().GetStoredToken().GetStr()), "dG9r");
    }
    cx_->Release();
    cx_ = nullptr;
  }
  EXPECT_EQ(system(("rm -rf '" + root + "'").c_str()), 0);
}

TEST_F(SyncMethods, ACloudLoginWithoutTokenAfterTheStringStopsAndForgetsTheHandOver) {
  Open(AnsiStr("http://127.0.0.1:9/"), 1);
  KroBase::GetCXRegistry(url_, kUser).Write(AnsiStr("sync"), AnsiStr("Offline"), 20u, false);
  cx_->GetCredentials().SetTokenProvided(true);
  Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
  cx_->ProcessTokenString(transaction, AnsiStr("other=1"));
  EXPECT_FALSE(cx_->GetCredentials().IsTokenProvided());
  EXPECT_EQ(SyncEvents(), std::vector<std::string>{"process token string"});
  EXPECT_TRUE(peers_.calls.empty());
}

}  // namespace
