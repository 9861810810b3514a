// The user context's monitoring: the modules it registers, the telemetry settings of "Init", the
// monitor kept for the same address, and the upload against the loopback server.
#include "clients/online/wincx/app/cxmonitor.h"


#include <gtest/gtest.h>

#include <map>
#include <string>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/identity/machineid.h"
#include "clients/common/options/clientoptions.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/sync.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// Checks monitoring from the outside: one test reads the registered modules back from the
// process-wide ApmAgent, the others create a user context with Make and look at the settings, the
// monitor or the HTTP request that follow from it. Init builds the maps that stand in for the web
// application's data. Trace lines show when the monitor starts over or goes away, so the fixture
// collects them in a buffer and the tests count them. Each test that makes a context releases it
// at its end.
const AnsiStr kUrl("http://Server.Example:8080/qrn/");
const AnsiStr kUser("tester");

class CxMonitoring : public ::testing::Test {
 protected:
  // The buffer is emptied for each test because the counts below are exact; lines left by an
  // earlier test would be counted too.
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
  }
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }
  // Removes the registry key of this address and user before the context is created, so that
  // settings stored by an earlier test or run cannot decide the result. The caller checks for null
  // and releases the context.
  CX::QrnUserContext* Make(const AnsiStr& url) {
    KroBase::GetCXRegistry(url, kUser).RemoveKey();
    return CX::QrnUserContext::Create(url, kUser);
  }
  // An empty list gives an empty map, which is how the cases below express an Init without any
  // flag.
  static KVMap Init(std::initializer_list<std::pair<const char*, Val>> entries) {
    KVMap map;
    for (const auto& [key, value] : entries) map.SetEntry(AnsiStr(key), value);
    return map;
  }
};

TEST_F(CxMonitoring, TheModulesAndEventsCarryTheirNames) {
  CX::RegisterCxMonitoringModules(true);
  const CX::CxMonitoringModules modules = CX::GetCxMonitoringModules();
  const std::map<std::string, std::map<uint64_t, std::string>> expected = {
      {"Quendrix Zorel Client (Native Code)", {{2, "Logs 2009"}, {3, "Cred 2009"}, {500, "Native Method"}}},
      {"KRO CX (Sync)", {{1101, "CX|root|"}, {1102, "CX| LAN|"}, {1301, "CX|stWS|"}, {1201, "CX|stFS|"}}},
      {"Quendrix Zorel Client (Document Management)", {{610, "WK|main|"}, {710, "TP|exec|"}}},
      {"KRO HttpIO",
       {{3000, "IO|    |"}, {3151, "IO|get |"}, {3152, "IO|put |"}, {3153, "IO|post|"}, {3154, "IO|del |"},
        {3155, "IO|getf|"}, {3156, "IO|putf|"}, {3157, "IO|cryp|"}, {3990, "IO|vapp|"}, {3997, "IO|info|"},
        {3998, "IO|sick|"}, {3999, "IO|dead|"}}},
      {"Quendrix Zorel Client (Integration for Quendrix Mivdra)", {{4000, "Quendrix Mivdra"}}},
      {"KRO CX (vApp)", {{1401, "CX|vApp|"}}},
      {"KRO Import", {{820, "|Import|"}}},
  };
  // The modules are looked up by the ids the registration gave, so an id stored under the wrong
  // member still passes here if it belongs to the expected set; the comparison goes by module
  // name.
  const uint32_t ids[] = {modules.client, modules.sync,  modules.documents, modules.http,
                          modules.integration, modules.vapp, modules.import};
  std::map<std::string, std::map<uint64_t, std::string>> found;
  Monitoring::ApmAgent::Instance().WithModules([&](std::map<uint32_t, Monitoring::ApmModuleRecord>& all) {
    for (uint32_t id : ids) {
      // Inside the lambda a failed ASSERT leaves only the lambda. The comparison after it still
      // runs, and then fails as well because found is incomplete.
      ASSERT_NE(id, 0u);
      auto& events = found[all.at(id).name];
      for (const auto& [event, definition] : all.at(id).events) events[event] = definition.name;
    }
  });
  // Whole maps are compared, so a missing event, an additional one and a changed name or padding
  // blank all fail.
  EXPECT_EQ(found, expected);
  // Set ids are kept: a second registration makes no module of its own.
  CX::RegisterCxMonitoringModules(true);
  EXPECT_EQ(CX::GetCxMonitoringModules().http, modules.http);
  EXPECT_EQ(CX::GetCxMonitoringModules().import, modules.import);
}

TEST_F(CxMonitoring, TheSettingsOfInit) {
  CX::QrnUserContext* cx = Make(kUrl);
  ASSERT_NE(cx, nullptr);
  KroBase::TextArray changes;
  // These are the values the cases fall back on: the default address, 10 for telemetry and 1 for
  // feedback. The flags use the same numbers, true giving 1 and false giving 10, so the second
  // case turns 10 and 1 into 1 and 10.
  cx->GetSyncRootContext().Patch(changes, AnsiStr(""), AnsiStr(""), AnsiStr(""), AnsiStr("http://server.example/default"),
                                 AnsiStr(""), AnsiStr(""), 10, 1);
  struct Case {
    KVMap init;
    const char* url;
    uint32_t telemetry, feedback;
  } const cases[] = {
      // Without the flags the sync-root context decides, also the address.
      {Init({}), "http://server.example/default", 10, 1},
      {Init({{"telemetryisactive", Val(true)}, {"showfeedbackbranch", Val(false)}}), "http://server.example/default", 1, 10},
      // A flag that is no boolean is no flag.
      {Init({{"telemetryisactive", Val("true")}}), "http://server.example/default", 10, 1},
      {Init({{"currenturl", Val("http://server.example:8080/qrn/app/index.html")}}), "http://server.example/default", 10, 1},
      // Relative to the page's folder, dot segments kept; the host in any case.
      {Init({{"currenturl", Val("http://SERVER.example:8080/qrn/app/index.html")}, {"telemetryurl", Val("../tm/up")}}),
       "http://SERVER.example:8080/qrn/app/../tm/up", 10, 1},
      // A page on another host, or an empty text: no telemetry, not the default either.
      {Init({{"currenturl", Val("http://other.example/app/x")}, {"telemetryurl", Val("up")}}), "", 10, 1},
      {Init({{"currenturl", Val("")}, {"telemetryurl", Val("up")}}), "", 10, 1},
      {Init({{"currenturl", Val("http://server.example/app/x")}, {"telemetryurl", Val("")}}), "", 10, 1},
  };
  for (const Case& c : cases) {
    AnsiStr url;
    // Zero is neither of the two expected values, so an output that GetMonitoringSettings leaves
    // unset shows up as a failure.
    uint32_t telemetry = 0, feedback = 0;
    cx->GetMonitoringSettings(c.init, url, telemetry, feedback);
    EXPECT_STREQ(url.GetStr(), c.url) << cxtest::JsonText(Val(c.init));
    EXPECT_EQ(telemetry, c.telemetry) << cxtest::JsonText(Val(c.init));
    EXPECT_EQ(feedback, c.feedback) << cxtest::JsonText(Val(c.init));
  }
  cx->Release();
}

// Follows one monitor from its start through a repeated Init to its end, which happens on the
// monitor's own thread.
TEST_F(CxMonitoring, ASecondInitWithTheSameAddressKeepsTheMonitor) {
  CX::QrnUserContext* cx = Make(kUrl);
  ASSERT_NE(cx, nullptr);
  const KVMap on = Init({{"telemetryisactive", Val(true)},
                         {"currenturl", Val("http://server.example:8080/qrn/index.html")},
                         {"telemetryurl", Val("telemetry")}});
  cx->InitializeMonitoring(on);
  CX::CxMonitor* first = cx->GetMonitor();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->GetUploadTarget(0).GetStr(), "http://server.example:8080/qrn/telemetry");
  cx->InitializeMonitoring(on);
  EXPECT_EQ(cx->GetMonitor(), first);
  // Two Init calls have run by now, yet one exit line is expected; a monitor replaced by the
  // second call would raise the count.
  EXPECT_EQ(cxtest::CountTraceLines("|amCX|exit    |"), 1u);
  // Off: the monitor goes; its thread ends it and lets the context go. The thread lives on a little
  // after the monitor is gone, so its own handle (the monitor's closes with it) tells when it ended:
  // the process must not end under it.
  HANDLE thread = nullptr;
  // The duplicate has to be made before monitoring is switched off, because first may be deleted
  // at any moment after that and must not be used again.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), first->GetHandle(), GetCurrentProcess(), &thread, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  cx->InitializeMonitoring(Init({{"telemetryisactive", Val(false)}}));
  EXPECT_EQ(cx->GetMonitor(), nullptr);
  // The wait also makes the count below reliable: the destructor's trace line is written on the
  // monitor's thread, which has ended once this returns.
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(cxtest::CountTraceLines("|amCX|   monitor~|"), 1u);
  cx->Release();
}

// The server answers with a Basic challenge. One recorded request without an Authorization header
// shows that the upload reported the 401 instead of asking for a login or trying again.
TEST_F(CxMonitoring, TheUploadSendsItsHeadersAndNeverPrompts) {
  // A static initialised by a lambda sets up the HTTP layer once per process, even when the test
  // is repeated.
  static const HRESULT layer = [] {
    CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
    return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
  }();
  ASSERT_EQ(layer, S_OK);
  cxtest::LoopbackServer server(R"({"answers": {"/up": {"status": 401, "reason": "Unauthorized",
                                                        "headers": {"WWW-Authenticate": "Basic realm=\"t\""}}}})");
  // The context takes its address from the running server, so the server has to exist before Make
  // is called.
  const AnsiStr site(server.Url("/qrn/").c_str());
  CX::QrnUserContext* cx = Make(site);
  ASSERT_NE(cx, nullptr);
  AnsiStr error, response;
  const HRESULT hr = static_cast<Monitoring::IMonitoringHttp*>(cx)->Post(error, AnsiStr(server.Url("/up").c_str()),
                                                                         AnsiStr("{\"a\":1}"), response);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(std::string(error.GetStr()).find("HTTP 401"), std::string::npos) << error.GetStr();
  const auto requests = server.Requests();
  // This one is an ASSERT because the checks after it read requests[0].
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\"a\":1}");
  EXPECT_EQ(requests[0].Header("X-QRN-USEFBAUTH"), "noredirect");
  EXPECT_EQ(requests[0].Header("QrnMAC"), std::string(CXCommon::GetMACAddress().GetStr()));
  EXPECT_EQ(requests[0].Header("Referer"), server.Url("/qrn/"));
  EXPECT_EQ(requests[0].Header("Origin"), server.Url(""));
  EXPECT_FALSE(requests[0].Has("Authorization"));
  cx->Release();
}

}  // namespace
