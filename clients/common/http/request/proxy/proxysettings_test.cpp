#include "platform/testing/earlyplaces.h"
#include "clients/common/http/request/proxy/proxysettings.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "clients/common/http/request/proxy/hoststatus.h"
#include "plat/windows.h"
#include "platform/testing/spawnself.h"

namespace {

using namespace CXHttp;

const char16_t* const kUserSettings = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

void SetText(const char16_t* name, const std::string& text) {
  const std::u16string wide(text.begin(), text.end());
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUserSettings, name, REG_SZ, wide.c_str(),
                            static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
}

void SetDword(const char16_t* name, DWORD value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kUserSettings, name, REG_DWORD, &value, sizeof value), ERROR_SUCCESS);
}

void Remove(const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUserSettings, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

// The user's system settings as the tests give them; empty texts are left out.
void System(const std::string& proxies, const std::string& bypass = "", const std::string& script = "",
            bool detect = false) {
  SetDword(u"ProxyEnable", proxies.empty() ? 0 : 1);
  if (proxies.empty()) Remove(u"ProxyServer"); else SetText(u"ProxyServer", proxies);
  if (bypass.empty()) Remove(u"ProxyOverride"); else SetText(u"ProxyOverride", bypass);
  if (script.empty()) Remove(u"AutoConfigURL"); else SetText(u"AutoConfigURL", script);
  SetDword(u"AutoDetect", detect ? 1 : 0);
}

struct Settings {
  Settings() : object(new HttpRequestProxySettingsSystray) {}
  ~Settings() { object->Release(); }
  HttpRequestProxySettingsSystray* operator->() const { return object; }
  HttpRequestProxySettingsSystray* object;
};

std::string HostPort(const ProxySchemeSettings& record) {
  return record.host.GetLen() == 0 ? "" : std::string(record.host.GetStr()) + ":" + std::to_string(record.port);
}

TEST(ProxySchemeSettings, LoadTable) {
  struct Case {
    const char* proxies;
    const char* http;
    const char* https;
    const char* socks;
  };
  const Case cases[] = {
      {"proxy.example:3128", "proxy.example:3128", "proxy.example:3128", ""},
      {"http=hp:8080;https=sp:8443", "hp:8080", "sp:8443", ""},
      {"https=sp:8443", "", "sp:8443", ""},
      {"https://both:81", "both:81", "both:81", ""},
      {"http://both:82", "both:82", "both:82", ""},
      {"socks=so:1081", "", "", "so:1081"},
      {"socks://so", "", "", "so:0"},
      {"ftp=fp:21;gopher://gp:70", "", "", ""},
      {"HTTP=upper:1", "upper:1", "", ""},
      {"first:1;second:2", "second:2", "second:2", ""},
      {"http=a:1 http=b:2\thttps=c:3\nsocks=d:4\re:5", "e:5", "e:5", "d:4"},
      {"hp:port", "hp:0", "hp:0", ""},
      {"hp:99999999999", "hp:0", "hp:0", ""},
      {"bare", "bare:0", "bare:0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxies);
    System(c.proxies);
    Settings settings;
    settings->Load();
    EXPECT_EQ(HostPort(settings->GetHttp()), c.http);
    EXPECT_EQ(HostPort(settings->GetHttps()), c.https);
    EXPECT_EQ(HostPort(settings->GetSocks()), c.socks);
    EXPECT_EQ(std::string(settings->GetSettingsText().GetStr()), std::string("PROXIES: ") + c.proxies + ";");
  }
}

TEST(ProxySchemeSettings, BypassListsGoToAllThreeRecords) {
  struct Case {
    const char* bypass;
    bool local, loopback;
    std::vector<std::string> exceptions;  // "scheme:pattern"
  };
  const Case cases[] = {
      {"<local>", true, false, {}},
      {"<LOCAL>", true, false, {}},
      {"<-loopback>", false, true, {}},
      {"<-LOOPBACK>", false, false, {":<-LOOPBACK>"}},
      {"*.example.com;http://intra:8080 https://secure\t10/8\n\r;;", false, false,
       {":*.example.com", "http:intra:8080", "https:secure", ":10/8"}},
      {"http://<local>", true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bypass);
    System("proxy:1", c.bypass);
    Settings settings;
    settings->Load();
    for (const ProxySchemeSettings& record : {settings->GetHttp(), settings->GetHttps(), settings->GetSocks()}) {
      EXPECT_EQ(record.bypassLocal, c.local);
      EXPECT_EQ(record.loopbackRules, c.loopback);
      std::vector<std::string> exceptions;
      for (size_t i = 0; i < record.exceptionHosts.size(); ++i)
        exceptions.push_back(std::string(record.exceptionSchemes[i].GetStr()) + ":" + record.exceptionHosts[i].GetStr());
      EXPECT_EQ(exceptions, c.exceptions);
    }
    EXPECT_EQ(std::string(settings->GetSettingsText().GetStr()),
              std::string("BYPASS: ") + c.bypass + ";PROXIES: proxy:1;");
  }
}

TEST(ProxySchemeSettings, ScriptAndDetectionReachAllThreeRecordsAlsoWithoutAManualProxy) {
  System("", "", "http://config.example/proxy.pac", true);
  Settings settings;
  settings->Load();
  for (const ProxySchemeSettings& record : {settings->GetHttp(), settings->GetHttps(), settings->GetSocks()}) {
    EXPECT_TRUE(record.autoDetect);
    EXPECT_STREQ(record.scriptUrl.GetStr(), "http://config.example/proxy.pac");
    EXPECT_EQ(record.host.GetLen(), 0u);
  }
  EXPECT_STREQ(settings->Describe().GetStr(), "Proxy settings: HTTPS>AUTO:true;PACURL[http://config.example/proxy.pac];");
}

TEST(ProxySchemeSettings, DescribeTable) {
  struct Case {
    const char* proxies;
    const char* bypass;
    const char* described;
  };
  const Case cases[] = {
      {"", "", "Proxy settings: HTTPS>"},
      {"sp:8443", "<local>;http://a.example",
       "Proxy settings: HTTPS>HOST:sp:8443;;BYPASSLOCAL:true;BYPASSIMPLICIT:false;EXCEPTIONS[[http:a.example]];"
       "BYPASS: <local>;http://a.example;PROXIES: sp:8443;"},
      {"http=hp:1", "<-loopback>", "Proxy settings: HTTPS>;BYPASS: <-loopback>;PROXIES: http=hp:1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxies);
    System(c.proxies, c.bypass);
    Settings settings;
    settings->Load();
    EXPECT_STREQ(settings->Describe().GetStr(), c.described);
  }
}

// The writer of the watch test: sets one value of the user's settings, in a process of its own.
TEST(ProxySettingsWatchChild, WritesAValue) {
  if (std::getenv("I101_WATCH_CHILD") == nullptr) GTEST_SKIP() << "run by the watch test";
  SetText(u"ProxyServer", "written.by.child:1");
}

int RunChild(const char* test) {
  const pid_t pid = plattest::SpawnSelf(test, {"I101_WATCH_CHILD=1"});
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A watch of the test's own on the user's key, asked after the settings armed theirs: the registry
// signals the events of one change in the order they were asked, so once this one is signalled the
// settings' is too.
struct LaterWatch {
  LaterWatch() {
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kUserSettings, 0, KEY_NOTIFY, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  }
  ~LaterWatch() {
    RegCloseKey(key);
    CloseHandle(event);
  }
  void Wait() const { EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0); }
  HANDLE event = nullptr;
  HKEY key = nullptr;
};

TEST(ProxySettingsWatch, AnotherProcessesWriteIsSeenOnce) {
  System("");
  Settings settings;
  ASSERT_TRUE(settings->IsWatching());
  // The first selection reads the settings; nothing changed after that.
  EXPECT_TRUE(settings->HasChanged());
  EXPECT_FALSE(settings->HasChanged());
  {
    LaterWatch watch;
    ASSERT_EQ(RunChild("ProxySettingsWatchChild.WritesAValue"), 0);
    watch.Wait();
  }
  EXPECT_TRUE(settings->HasChanged());
  EXPECT_FALSE(settings->HasChanged());
  settings->Load();
  EXPECT_EQ(HostPort(settings->GetHttp()), "");  // ProxyEnable is 0: only the write was seen
  {
    LaterWatch watch;
    SetDword(u"ProxyEnable", 1);
    watch.Wait();
  }
  EXPECT_TRUE(settings->HasChanged());
  EXPECT_FALSE(settings->HasChanged());
  settings->Load();
  EXPECT_EQ(HostPort(settings->GetHttp()), "written.by.child:1");
}

TEST(ProxySettingsWatch, AMissingKeyMakesEverySelectionReadTheSettings) {
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"),
            ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"),
            ERROR_FILE_NOT_FOUND);
  System("first:1");
  Settings settings;
  EXPECT_FALSE(settings->IsWatching());
  HttpRequestProxyList servers;
  settings->GetProxyServersForUrl(AnsiStr("http://host.example/"), servers, nullptr);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_STREQ(servers[0]->address.GetStr(), "first:1");
  EXPECT_TRUE(settings->HasChanged());
  EXPECT_TRUE(settings->HasChanged());
  // No notification could tell of this one; the next selection reads it all the same.
  SetText(u"ProxyServer", "second:2");
  servers.clear();
  settings->GetProxyServersForUrl(AnsiStr("http://host.example/"), servers, nullptr);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_STREQ(servers[0]->address.GetStr(), "second:2");
}

}  // namespace
