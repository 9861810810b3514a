#include "platform/testing/earlyplaces.h"
#include "clients/common/http/request/proxy/pacparser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/provider/provider.h"
#include "clients/common/http/request/proxy/proxysettings.h"
#include "clients/common/http/request/session/session.h"
#include "clients/scope/kt/scope.h"
#include "plat/clock.h"
#include "plat/windows.h"
#include "platform/testing/privatehome.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;
using QivPlat::ManualClock;

const char16_t* const kUserSettings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

void SetUserText(const char16_t* name, const std::string& text) {
  const std::u16string wide(text.begin(), text.end());
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUserSettings, name, REG_SZ, wide.c_str(),
                            static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
}

void SetDword(const char16_t* name, DWORD value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUserSettings, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}

void SystemProxy(const std::string& proxies) {
  SetDword(u"ProxyEnable", 1);
  SetUserText(u"ProxyServer", proxies);
}

// Two scripts and a missing one; the detection address's server answers /wpad.dat.
std::string Locations(bool detection) {
  std::string out =
      "    location = /proxy.pac { default_type text/plain; return 200 'function FindProxyForURL(u, h) { return "
      "\"PROXY configured.example:2\"; }'; }\n"
      "    location = /missing.pac { return 404; }\n";
  if (detection)
    out += "    location = /wpad.dat { default_type text/plain; return 200 'function FindProxyForURL(u, h) { return "
           "\"PROXY detected.example:1\"; }'; }\n";
  return out;
}

struct Provider {
  Provider() {
    EXPECT_EQ(HttpRequestCallbackProviderSystray::Create(&session), S_OK);
    object = HttpRequestCallbackProviderSystray::LinkCallbackProvider(&session);
  }
  ~Provider() {
    object->Release();
    session.SetProvider(nullptr);
    object->Release();
  }
  CXCommon::HttpRequestSystraySession session;
  HttpRequestCallbackProviderSystray* object = nullptr;
};

// The selection of one request, with the provider's host status cache; every script thread has ended
// when it goes.
struct Selection {
  Selection() {
    static const HRESULT started = HttpRequestInitialize(AnsiStr("QivTest/1.0"));
    EXPECT_EQ(started, S_OK);
  }
  ~Selection() {
    settings->Release();
    HttpRequestPACScriptThread::WaitUntilNoneRuns();
    HttpRequestCURL::SetConnectToForTests({});
  }
  // Each entry as "address/type", a direct entry with script hosts as "/0[host,...]".
  std::vector<std::string> Select(const std::string& url) {
    auto* request = new HttpRequestCURL;
    request->SetCallbackProvider(provider.object);
    HttpRequestProxyList servers;
    settings->GetProxyServersForUrl(AnsiStr(url.c_str()), servers, request);
    request->Release();
    std::vector<std::string> out;
    for (const RefPtr<HttpRequestProxyServer>& entry : servers) {
      std::string text = std::string(entry->address.GetStr()) + "/" + std::to_string(entry->type);
      if (!entry->scriptHosts.empty()) {
        text += "[";
        for (const AnsiStr& host : entry->scriptHosts) text += std::string(host.GetStr()) + (&host == &entry->scriptHosts.back() ? "" : ",");
        text += "]";
      }
      out.push_back(text);
    }
    return out;
  }
  Provider provider;
  HttpRequestProxySettingsSystray* settings = new HttpRequestProxySettingsSystray;
};

using Entries = std::vector<std::string>;

std::vector<std::string> Events() {
  const std::string file = plattest::PrivatePlaces().home + "/eventlog/" + scope_dispname_full + ".jsonl";
  FILE* pipe = popen(("jq -r '.message' '" + file + "' 2>/dev/null").c_str(), "r");
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  return lines;
}

// The GETs of the path in nginx's log, once there are at least the given number (nginx writes a line
// after its answer went out).
size_t Fetches(const httptest::NginxServer& nginx, const std::string& path, size_t atLeast) {
  auto count = [&](const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(" GET " + path + " ") != std::string::npos;
    return n;
  };
  return count(nginx.LogLinesWhen([&](const std::vector<std::string>& lines) { return count(lines) >= atLeast; }));
}

const char* const kVersion = " (cxhttprequest_provider_test version: 23.0.3.4)";

TEST(PacScriptLoading, TheDetectionAddressIsTriedFirstAndItsFailuresAreNeverReported) {
  httptest::NginxServer detecting(Locations(true));
  ASSERT_TRUE(detecting.Running()) << detecting.Error();
  httptest::NginxServer plain(Locations(false));
  ASSERT_TRUE(plain.Running()) << plain.Error();
  SetDword(u"AutoDetect", 1);
  SetUserText(u"AutoConfigURL", plain.Url("/proxy.pac"));
  {
    Selection selection;
    HttpRequestCURL::SetConnectToForTests({"wpad:80:127.0.0.1:" + std::to_string(detecting.httpPort)});
    EXPECT_EQ(selection.Select("http://server.example/"), (Entries{"detected.example:1/0", "/0"}));
    EXPECT_EQ(Fetches(detecting, "/wpad.dat", 1), 1u);
    EXPECT_EQ(Fetches(plain, "/proxy.pac", 0), 0u);
  }
  {
    // The detection address answers 404, then nothing at all: the configured script serves.
    Selection selection;
    HttpRequestCURL::SetConnectToForTests({"wpad:80:127.0.0.1:" + std::to_string(plain.httpPort)});
    EXPECT_EQ(selection.Select("https://server.example/"), (Entries{"configured.example:2/0", "/0"}));
    EXPECT_EQ(Fetches(plain, "/wpad.dat", 1), 1u);
  }
  {
    Selection selection;
    httptest::ReservedPort closed;  // nobody listens on it, and nobody takes it meanwhile
    HttpRequestCURL::SetConnectToForTests({"wpad:80:127.0.0.1:" + std::to_string(closed.port)});
    EXPECT_EQ(selection.Select("http://server.example/"), (Entries{"configured.example:2/0", "/0"}));
  }
  EXPECT_EQ(Events(), std::vector<std::string>{});
}

TEST(PacScriptLoading, AConfiguredAddressAnswering404IsReportedOnceAnHour) {
  httptest::NginxServer nginx(Locations(false));
  ASSERT_TRUE(nginx.Running()) << nginx.Error();
  SystemProxy("static.example:3");
  const std::string url = nginx.Url("/missing.pac");
  SetUserText(u"AutoConfigURL", url);
  ManualClock::Install();
  {
    Selection selection;
    EXPECT_EQ(selection.Select("http://server.example/"), (Entries{"static.example:3/0"}));
    EXPECT_EQ(selection.Select("http://server.example/"), (Entries{"static.example:3/0"}));
    const std::string line = "Load PAC script: " + url + ": Error while fetching PAC script: HTTP 404" + kVersion;
    EXPECT_EQ(Events(), (std::vector<std::string>{line}));
    ManualClock::AdvanceMilliseconds(3600000);
    EXPECT_EQ(selection.Select("http://server.example/"), (Entries{"static.example:3/0"}));
    EXPECT_EQ(Events(), (std::vector<std::string>{line, line}));
    // A 404 is an answer: the script server is not marked.
    EXPECT_EQ(Fetches(nginx, "/missing.pac", 3), 3u);
  }
  ManualClock::Uninstall();
}

TEST(PacScriptLoading, AScriptIsFetchedOnceInThirtyMinutesAndAClosedScriptPortIsSkippedAsLong) {
  auto nginx = std::make_unique<httptest::NginxServer>(Locations(false));
  ASSERT_TRUE(nginx->Running()) << nginx->Error();
  SystemProxy("static.example:3");
  const std::string url = nginx->Url("/proxy.pac");
  const std::string key = "127.0.0.1:" + std::to_string(nginx->httpPort);
  SetUserText(u"AutoConfigURL", url);
  ManualClock::Install();
  {
    Selection selection;
    const Entries scripted = {"configured.example:2/0", "/0"};
    EXPECT_EQ(selection.Select("http://server.example/"), scripted);
    ManualClock::AdvanceMilliseconds(1799999);
    EXPECT_EQ(selection.Select("http://server.example/"), scripted);
    EXPECT_EQ(Fetches(*nginx, "/proxy.pac", 1), 1u);
    ManualClock::AdvanceMilliseconds(2);  // past the deadline
    EXPECT_EQ(selection.Select("http://server.example/"), scripted);
    EXPECT_EQ(Fetches(*nginx, "/proxy.pac", 2), 2u);
    // The server goes: the refresh fails, the script is dropped, and only this selection carries the
    // script host in its direct entry.
    nginx.reset();
    ManualClock::AdvanceMilliseconds(1800001);
    // The download retries the refused connection within its 3 s connect time-out, a second apart on
    // the layer's clock: the clock moves while the selection waits.
    Entries failing;
    std::atomic<bool> done{false};
    std::thread select([&] {
      failing = selection.Select("http://server.example/");
      done = true;
    });
    while (!done) {
      if (ManualClock::WaitForWaiters(1, 50)) ManualClock::AdvanceMilliseconds(1000);
    }
    select.join();
    EXPECT_EQ(failing, (Entries{"/0[" + key + "]", "static.example:3/0"}));
    EXPECT_EQ(selection.Select("http://server.example/"), (Entries{"static.example:3/0"}));
    ManualClock::AdvanceMilliseconds(1799999);
    EXPECT_EQ(selection.Select("http://server.example/"), (Entries{"static.example:3/0"}));
    const std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("Load PAC script: " + url + ": Error while fetching PAC script: HTTP 0 (", 0), 0u)
        << events[0];
  }
  ManualClock::Uninstall();
}

TEST(PacScriptLoading, ScriptsAreNeverFetchedThroughAProxy) {
  httptest::NginxServer nginx(Locations(false));
  ASSERT_TRUE(nginx.Running()) << nginx.Error();
  httptest::TinyProxy proxy;
  ASSERT_TRUE(proxy.Running());
  SystemProxy("127.0.0.1:" + std::to_string(proxy.port));
  SetUserText(u"AutoConfigURL", nginx.Url("/proxy.pac"));
  Selection selection;
  EXPECT_EQ(selection.Select("http://server.example/"), (Entries{"configured.example:2/0", "/0"}));
  EXPECT_EQ(Fetches(nginx, "/proxy.pac", 1), 1u);
  EXPECT_EQ(proxy.Requests(), std::vector<std::string>{});
}

// A script above 1 MiB is refused and reported; the static settings decide.
TEST(PacScriptLoading, AScriptAboveOneMebibyteIsRefused) {
  const std::string big = plattest::PrivatePlaces().home + "/big.pac";
  {
    std::ofstream out(big);
    out << "function FindProxyForURL(u, h) { return 'PROXY big.example:1'; }\n//" << std::string(1 << 20, 'x') << "\n";
  }
  httptest::NginxServer nginx(Locations(false) + "    location = /big.pac { default_type text/plain; alias " + big + "; }\n");
  ASSERT_TRUE(nginx.Running()) << nginx.Error();
  SystemProxy("static.example:3");
  const std::string url = nginx.Url("/big.pac");
  SetUserText(u"AutoConfigURL", url);
  Selection selection;
  EXPECT_EQ(selection.Select("http://server.example/"), (Entries{"static.example:3/0"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"Load PAC script: " + url +
                                                ": Error while fetching PAC script: HTTP 200 (script larger than 1 MiB)" +
                                                kVersion}));
}

// The diagnostics of a request that asks for them: the call trace, and the script itself at level 2.
TEST(PacScriptLoading, DiagnosticsFollowTheDebugLevel) {
  auto* parser = new HttpRequestProxySettingsSystrayPACParser(nullptr);
  const std::string text = "function FindProxyForURL(u, h) { alert('hi'); return 'DIRECT'; }";
  parser->SetScript(AnsiStr(text.c_str()), AnsiStr("https://127.0.0.1:9000/local.pac"));
  EXPECT_TRUE(parser->IsLocalTestSource());
  const std::string source = "PACSRC[https://127.0.0.1:9000/local.pac][" + text + "]";
  struct Row {
    LONG level;
    std::string diagnostics;
  };
  for (const Row& row : {Row{0, ""}, Row{1, "Alert[hi];" + source}, Row{2, "Alert[hi];" + source}}) {
    auto* request = new HttpRequestCURL;
    request->SetDebugLevel(row.level);
    HttpRequestProxyList servers;
    AnsiStr result, diagnostics;
    EXPECT_TRUE(parser->EvaluateScript(AnsiStr("http://h/"), servers, request, result, diagnostics));
    EXPECT_EQ(std::string(diagnostics.GetStr()), row.diagnostics) << row.level;
    EXPECT_EQ(std::string(result.GetStr()), "DIRECT");
    request->Release();
  }
  parser->SetScript(AnsiStr(text.c_str()), AnsiStr("https://127.0.0.1:900/other.pac"));
  EXPECT_FALSE(parser->IsLocalTestSource());
  auto* request = new HttpRequestCURL;
  request->SetDebugLevel(1);
  HttpRequestProxyList servers;
  AnsiStr result, diagnostics;
  EXPECT_TRUE(parser->EvaluateScript(AnsiStr("http://h/"), servers, request, result, diagnostics));
  EXPECT_EQ(std::string(diagnostics.GetStr()), "Alert[hi];");
  request->Release();
  parser->Release();
  HttpRequestPACScriptThread::WaitUntilNoneRuns();
}

}  // namespace
