#include "platform/testing/earlyplaces.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clients/common/http/request/auth/credentialprompt.h"
#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/provider/provider.h"
#include "clients/common/http/request/proxy/proxysettings.h"
#include "clients/common/http/request/session/session.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/scope/kt/scope.h"
#include "plat/windows.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;

const char16_t* const kUserSettings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

void SetUserText(const char16_t* name, const std::string& text) {
  const std::u16string wide(text.begin(), text.end());
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUserSettings, name, REG_SZ, wide.c_str(),
                            static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
}

void SystemProxy(const std::string& proxies, const std::string& bypass = "") {
  const DWORD on = 1;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUserSettings, u"ProxyEnable", REG_DWORD, &on, sizeof on), ERROR_SUCCESS);
  SetUserText(u"ProxyServer", proxies);
  if (!bypass.empty()) SetUserText(u"ProxyOverride", bypass);
}

void Policy(const std::string& text) {
  const std::string key = std::string("SOFTWARE\\Policies\\Quendrix\\NativeClient\\") + scope_subkey;
  const std::u16string wideKey(key.begin(), key.end()), wide(text.begin(), text.end());
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, wideKey.c_str(), u"PROXYSERVER", REG_SZ, wide.c_str(),
                            static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
}

struct Settings {
  Settings() : object(new HttpRequestProxySettingsSystray) {}
  ~Settings() { object->Release(); }
  HttpRequestProxySettingsSystray* operator->() const { return object; }
  HttpRequestProxySettingsSystray* object;
};

// Each entry as "address/type".
std::vector<std::string> Select(Settings& settings, const char* url) {
  HttpRequestProxyList servers;
  settings->GetProxyServersForUrl(AnsiStr(url), servers, nullptr);
  std::vector<std::string> out;
  for (const RefPtr<HttpRequestProxyServer>& entry : servers)
    out.push_back(std::string(entry->address.GetStr()) + "/" + std::to_string(entry->type));
  return out;
}

std::string ReadAll(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

using Entries = std::vector<std::string>;

TEST(ProxySelection, ThePolicyHostServesEverySchemeOnThreePortsAndIsReadOnce) {
  Policy("127.0.0.1");
  SystemProxy("system.example:1");
  const std::string trace = plattest::PrivatePlaces().home + "/selection-trace.log";
  QivGuiTrace::TraceToFile(QivGuiBase::File(trace.c_str()));
  Settings settings;
  const Entries three = {"127.0.0.1:8080/0", "127.0.0.1:3128/0", "127.0.0.1:80/0"};
  EXPECT_EQ(Select(settings, "http://server.example/a"), three);
  Policy("changed.example:1");
  EXPECT_EQ(Select(settings, "https://server.example/a"), three);
  EXPECT_EQ(Select(settings, "ftp://server.example/a"), three);
  QivGuiTrace::TraceToConsole();
  const std::string line = "HttpRequestProxySettingsSystray: ProxyServerFromPolicy: PROXYSERVER -> [127.0.0.1]";
  // The trace line, and the event's own line in the trace.
  const std::string traced = ReadAll("grep -F '" + line + "' '" + trace + "'");
  EXPECT_EQ(ReadAll("grep -c -F '" + line + "' '" + trace + "'"), "2\n") << traced;
  const std::string events = plattest::PrivatePlaces().home + "/eventlog/" + scope_dispname_full + ".jsonl";
  EXPECT_EQ(ReadAll("jq -c '[.level, .message]' '" + events + "'"), "[\"information\",\"" + line + "\"]\n");
}

TEST(ProxySelection, APolicyWithAPortIsOneEntry) {
  Policy("proxy.example:9000");
  Settings settings;
  EXPECT_EQ(Select(settings, "https://server.example/"), (Entries{"proxy.example:9000/0"}));
}

TEST(ProxySelection, StaticProxiesBySchemeWithTheSocksProxyAfterThem) {
  SystemProxy("http=hp;https=sp:8443;socks=sk");
  Settings settings;
  EXPECT_EQ(Select(settings, "http://server.example/"),
            (Entries{"hp:8080/0", "hp:3128/0", "hp:80/0", "sk:1080/4"}));
  EXPECT_EQ(Select(settings, "HTTPS://server.example/"), (Entries{"sp:8443/0", "sk:1080/4"}));
  EXPECT_EQ(Select(settings, "ftp://server.example/"), Entries{});
}

TEST(ProxySelection, ABypassedHostGetsNeitherTheSchemesNorTheSocksProxy) {
  SystemProxy("proxy:3128;socks=sk:1081", "*.Intra.Example;<local>;http://plain.example:8080");
  Settings settings;
  EXPECT_EQ(Select(settings, "http://a.intra.example/"), Entries{});
  EXPECT_EQ(Select(settings, "https://intranet/"), Entries{});
  EXPECT_EQ(Select(settings, "http://plain.example:8080/"), Entries{});
  EXPECT_EQ(Select(settings, "https://plain.example:8080/"), (Entries{"proxy:3128/0", "sk:1081/4"}));
  EXPECT_EQ(Select(settings, "http://www.example/"), (Entries{"proxy:3128/0", "sk:1081/4"}));
}

TEST(ProxySelection, WithoutAnyProxyEveryListIsEmpty) {
  Settings settings;
  for (const char* url : {"http://server.example/", "https://server.example/", "ftp://server.example/"})
    EXPECT_EQ(Select(settings, url), Entries{}) << url;
}

// Without a request to fetch it with, the script loader gives no script: the static step decides.
TEST(ProxySelection, AScriptAddressWithoutScriptEngineLeavesTheStaticStep) {
  SystemProxy("proxy:3128");
  SetUserText(u"AutoConfigURL", "http://config.example/proxy.pac");
  Settings settings;
  EXPECT_EQ(Select(settings, "http://server.example/"), (Entries{"proxy:3128/0"}));
  EXPECT_STREQ(settings->Describe().GetStr(),
               "Proxy settings: HTTPS>PACURL[http://config.example/proxy.pac];HOST:proxy:3128;;BYPASSLOCAL:false;"
               "BYPASSIMPLICIT:false;EXCEPTIONS[];PROXIES: proxy:3128;");
}

TEST(ProxySelection, AutomaticLogonFollowsThePolicyOverTheUsersValue) {
  const std::string policyKey = std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Quendrix\\NativeClient\\") + scope_subkey;
  QivGuiBase::Registry policy{AnsiStr(policyKey.c_str())};
  const QivGuiBase::Registry legacy = KroBase::ScopedKeyLegacy();
  EXPECT_FALSE(IsProxyAutoLoginEnabled());
  ASSERT_TRUE(legacy.Write(AnsiStr(), AnsiStr("HTTP_PROXY_AUTOLOGIN"), 1u, false));
  EXPECT_TRUE(IsProxyAutoLoginEnabled());
  ASSERT_TRUE(policy.Write(AnsiStr(), AnsiStr("AUTOLOGIN_PROXY"), 0u, false));
  EXPECT_FALSE(IsProxyAutoLoginEnabled());
  ASSERT_TRUE(policy.Write(AnsiStr(), AnsiStr("AUTOLOGIN_PROXY"), 7u, false));
  ASSERT_TRUE(legacy.Write(AnsiStr(), AnsiStr("HTTP_PROXY_AUTOLOGIN"), 0u, false));
  EXPECT_TRUE(IsProxyAutoLoginEnabled());
}

bool Listens(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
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

// libcurl's texts of the request's attempts, as the event ring keeps them.
std::string Fetch(HttpRequestCallbackProviderSystray* provider, const std::string& url, std::string& events) {
  auto* request = new HttpRequestCURL;
  request->SetCallbackProvider(provider);
  request->SetDebugLevel(1);
  AnsiStr text;
  LONG status = 0;
  request->Perform(AnsiStr(url.c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &text,
                   nullptr, nullptr, &status, nullptr, nullptr, nullptr, nullptr, nullptr, false, 0);
  std::vector<AnsiStr> lines;
  request->GetEventLog(lines);
  events.clear();
  for (const AnsiStr& line : lines) events += std::string(line.GetStr()) + "\n";
  request->Release();
  return std::to_string(status) + " " + text.GetStr();
}

// The system proxy without a port: 8080 refuses, 3128 is the proxy. The first request finds it,
// the next one passes over 8080, which the host status cache now knows as unreachable.
TEST(ProxySelection, ASystemProxyWithoutPortIsFoundOnItsSecondPortAndTheFirstIsPassedOverNext) {
  static const HRESULT started = HttpRequestInitialize(AnsiStr("QivTest/1.0"));
  ASSERT_EQ(started, S_OK);
  httptest::NginxServer nginx("    location = /hello { return 200 \"hello\"; }\n");
  ASSERT_TRUE(nginx.Running()) << nginx.Error();
  ASSERT_FALSE(Listens(8080)) << "the test needs nothing listening on 127.0.0.1:8080";
  httptest::TinyProxy proxy("", "", 3128);
  ASSERT_TRUE(proxy.Running()) << "tinyproxy on 127.0.0.1:3128";
  SystemProxy("127.0.0.1");
  Provider provider;
  std::string events;
  EXPECT_EQ(Fetch(provider.object, nginx.Url("/hello"), events), "200 hello");
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_NE(events.find("8080"), std::string::npos) << events;
  EXPECT_EQ(Fetch(provider.object, nginx.Url("/hello"), events), "200 hello");
  EXPECT_EQ(proxy.Requests().size(), 2u);
  EXPECT_EQ(events.find("8080"), std::string::npos) << events;
  EXPECT_NE(events.find("3128"), std::string::npos) << events;
}

}  // namespace

namespace {

// A request that reached nothing at all leaves the proxies it marked unmarked when its last attempt
// failed on a proxy, and the script hosts its entries carried in any case.
TEST(ProxySelection, ARequestThatReachedNothingForgetsTheHostsItMarked) {
  static const HRESULT started = HttpRequestInitialize(AnsiStr("QivTest/1.0"));
  ASSERT_EQ(started, S_OK);
  // Nobody listens on them, and nobody takes them meanwhile.
  httptest::ReservedPort closedFirst, closedSecond, closedTarget;
  const std::string first = "127.0.0.1:" + std::to_string(closedFirst.port);
  const std::string second = "127.0.0.1:" + std::to_string(closedSecond.port);
  const std::string target = "http://127.0.0.1:" + std::to_string(closedTarget.port) + "/";
  struct Case {
    bool directLast;
    bool proxiesForgotten;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.directLast ? "direct last" : "proxies only");
    Provider provider;
    RefPtr<HttpRequestHostStatusCache> cache =
        RefPtr<HttpRequestHostStatusCache>::Adopt(provider.object->GetHostStatusCache());
    ASSERT_TRUE(cache);
    cache->HostWasUnreachable(AnsiStr("wpad:80"), 1800000, AnsiStr(), nullptr);
    HttpRequestProxyList entries;
    for (const std::string& address : {first, second}) {
      auto* entry = new HttpRequestProxyServer;
      entry->address = AnsiStr(address.c_str());
      entry->scriptHosts.emplace_back("WPAD:80");
      entries.push_back(RefPtr<HttpRequestProxyServer>::Adopt(entry));
    }
    if (c.directLast) entries.push_back(RefPtr<HttpRequestProxyServer>::Adopt(new HttpRequestProxyServer));
    auto* request = new HttpRequestCURL;
    request->SetCallbackProvider(provider.object);
    request->SetProxySelection(false);
    request->SetProviderTimeouts(false);
    request->SetTimeouts(500, 0, 1000);
    request->SetProxies(entries);
    LONG status = -1;
    EXPECT_TRUE(FAILED(request->Perform(AnsiStr(target.c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, false, 0)));
    request->Release();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(cache->IsHostUnreachable(AnsiStr(first.c_str())), !c.proxiesForgotten);
    EXPECT_EQ(cache->IsHostUnreachable(AnsiStr(second.c_str())), !c.proxiesForgotten);
    EXPECT_FALSE(cache->IsHostUnreachable(AnsiStr("wpad:80")));
  }
}

}  // namespace
