// The credentials object against real servers: Apache's Basic and Digest logins, tinyproxy's Basic
// proxy login and a server offering NTLM, with the credential prompt found, filled and pressed as a
// user would, and the credential store looked at on disk.
#include "platform/testing/earlyplaces.h"

#include "clients/common/http/request/auth/credentialprompt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/provider/provider.h"
#include "clients/common/http/request/testing/apacheauth.h"
#include "clients/scope/kt/scope.h"
#include "plat/dialog.h"
#include "plat/registry.h"
#include "plat/urlzone.h"
#include "plat/thread.h"
#include "plat/wincred.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;

// Stored logins go to the program's own file store, never to the desktop keyring of a session the
// tests happen to run in.
const bool g_withoutBus = unsetenv("DBUS_SESSION_BUS_ADDRESS") == 0;

const std::string kAnswerScript = QIV_SOURCE_DIR "/clients/common/http/request/testing/answer_server.py";
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7L);

// A file of this process alone, beside its private places and removed with them at exit: the
// temporary folder is shared by the parallel runs of this program, other builds' too, whose servers
// would write into the same log.
std::string PrivateFile(const char* name) {
  return (std::filesystem::path(plattest::PrivatePlaces().home).parent_path() / name).string();
}

httptest::ApacheAuthServer& Apache() {
  static httptest::ApacheAuthServer server;
  return server;
}

void Start() {
  static const HRESULT started = HttpRequestInitialize(AnsiStr("QivTest/1.0"));
  ASSERT_EQ(started, S_OK);
}

struct Provider {
  Provider() {
    EXPECT_EQ(HttpRequestCallbackProviderSystray::Create(&session), S_OK);
    object = HttpRequestCallbackProviderSystray::LinkCallbackProvider(&session);
    object->AssignIdentity(AnsiStr("zoe"));
  }
  ~Provider() {
    object->Release();
    session.SetProvider(nullptr);
    object->Release();
  }
  HttpRequestCallbackProviderSystray* operator->() const { return object; }
  CXCommon::HttpRequestSystraySession session;
  HttpRequestCallbackProviderSystray* object = nullptr;
};

struct Outcome {
  HRESULT result = E_UNEXPECTED;
  LONG status = -1;
  std::string body;
};

Outcome Send(HttpRequestCallbackProviderSystray* provider, const std::string& url, bool interactive = true,
             const std::string& proxy = "") {
  Start();
  auto* request = new HttpRequestCURL;
  request->SetCallbackProvider(provider);
  request->SetVerifyPeer(false);
  request->SetInteractive(interactive, interactive, false);
  if (!proxy.empty()) {
    request->SetProxySelection(false);
    auto* entry = new HttpRequestProxyServer;
    entry->address = AnsiStr(proxy.c_str());
    request->SetProxies({RefPtr<HttpRequestProxyServer>::Adopt(entry)});
  }
  Outcome o;
  AnsiStr text, errorText, errorDetail, second;
  LONG kind = 0;
  o.result = request->Perform(AnsiStr(url.c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &text, nullptr, nullptr, &o.status, &errorText, &kind, &errorDetail, &second,
                              nullptr, false, 0);
  o.body = text.GetStr();
  request->Release();
  return o;
}

std::u16string Wide(const std::string& text) { return std::u16string(QivGuiBase::WideStr(AnsiStr(text.c_str())).GetStr()); }
std::string Narrow(const std::u16string& text) { return AnsiStr(text.c_str()).GetStr(); }

std::u16string Caption() { return Wide(scope_dispname_full); }

// The prompt once it shows; null when the request ended first.
HWND WaitForPrompt(const std::atomic<bool>& done) {
  for (;;) {
    HWND dialog = FindWindowW(u"#32770", Caption().c_str());
    if (dialog != nullptr && IsWindowVisible(dialog)) return dialog;
    if (done) return nullptr;
    Sleep(1);
  }
}

std::u16string ItemText(HWND dialog, int id) {
  char16_t text[1024] = {};
  GetWindowTextW(GetDlgItem(dialog, id), text, 1024);
  return text;
}

struct Answer {
  bool press = true;  // OK, else Cancel
  std::string user = "alice", password = "wonderland";
  int save = -1;  // -1 leaves the box, 0 clears it, 1 checks it
};

// What the prompt showed.
struct Shown {
  bool shown = false;
  std::string message, user, password;
  bool saveChecked = false;
  bool userReadOnly = false;
  bool ownerIsPromptWindow = false;
};

Shown AnswerPrompt(const std::atomic<bool>& done, const Answer& answer) {
  Shown shown;
  HWND dialog = WaitForPrompt(done);
  if (dialog == nullptr) return shown;
  shown.shown = true;
  shown.message = Narrow(ItemText(dialog, CREDUI_ID_MESSAGE));
  shown.user = Narrow(ItemText(dialog, CREDUI_ID_USER));
  shown.password = Narrow(ItemText(dialog, CREDUI_ID_PASSWORD));
  shown.saveChecked = IsDlgButtonChecked(dialog, CREDUI_ID_SAVE) == BST_CHECKED;
  shown.userReadOnly = (GetWindowLongPtrW(GetDlgItem(dialog, CREDUI_ID_USER), GWL_STYLE) & ES_READONLY) != 0;
  char16_t cls[256] = {};
  GetClassNameW(GetWindow(dialog, GW_OWNER), cls, 256);
  shown.ownerIsPromptWindow = std::u16string(cls) == std::u16string(PromptWindowClassName().GetStr());
  if (!answer.press) {
    SendMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    return shown;
  }
  SetWindowTextW(GetDlgItem(dialog, CREDUI_ID_USER), Wide(answer.user).c_str());
  SetWindowTextW(GetDlgItem(dialog, CREDUI_ID_PASSWORD), Wide(answer.password).c_str());
  if (answer.save >= 0)
    SendDlgItemMessageW(dialog, CREDUI_ID_SAVE, BM_SETCHECK, answer.save ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  return shown;
}

// A request on a thread of its own, its prompt answered here.
struct Prompted {
  Outcome outcome;
  Shown shown;
};

Prompted SendAnswering(HttpRequestCallbackProviderSystray* provider, const std::string& url, const Answer& answer,
                       const std::string& proxy = "") {
  Prompted p;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    p.outcome = Send(provider, url, true, proxy);
    done = true;
  });
  p.shown = AnswerPrompt(done, answer);
  runner.join();
  return p;
}

std::string StoreBytes() {
  std::string all;
  const std::string folder = plattest::PrivatePlaces().home + "/credentials";
  std::error_code ignored;
  if (!std::filesystem::exists(folder, ignored)) return all;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    all += bytes.str();
  }
  return all;
}

std::string Stored(const std::string& target) {
  AnsiStr secret;
  return ReadServiceCredential(AnsiStr(target.c_str()), AnsiStr(), secret) ? std::string(secret.GetStr()) : "<none>";
}

int Count(const std::vector<std::string>& lines, const std::string& status) {
  int n = 0;
  for (const std::string& line : lines)
    if (line.size() >= status.size() && line.compare(line.size() - status.size(), status.size(), status) == 0) ++n;
  return n;
}

// Lines the default site writes to the trace while it is asked.
std::vector<std::string>& DefaultSiteLines() {
  static std::vector<std::string> lines;
  return lines;
}
bool KeepDefaultSiteLine(const char* line) {
  DefaultSiteLines().emplace_back(line);
  return false;
}

// Without the desktop client's site no helper is there to start: the prompt's request to let this
// process take the foreground does nothing, and nothing waits for it.
TEST(CredentialPrompt, TheDefaultSiteAllowsTheForegroundWithoutAHelperAndWritesNothing) {
  SetCredentialPromptSite(nullptr);
  DefaultSiteLines().clear();
  QivGuiTrace::TraceSetStrHandler(&KeepDefaultSiteLine);
  GetCredentialPromptSite().AllowForeground();
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_TRUE(DefaultSiteLines().empty()) << DefaultSiteLines().front();
  EXPECT_STREQ(GetCredentialPromptSite().GetPromptText(1, AnsiStr("on %1$s as %2$s"), AnsiStr("h"), AnsiStr("u")).GetStr(),
               "on h as u");
}

TEST(CredentialPrompt, TargetsHostTextsAndMessages) {
  struct TargetCase {
    const char* url;
    const char* realm;
    const char* identity;
    bool proxy;
    const char* target;
  };
  const TargetCase targets[] = {
      {"https://Server.example/x", "R", "zoe", false, "Server.example:443|R|zoe"},
      {"http://server.example/x", "R", "zoe", false, "server.example:80|R|zoe"},
      {"http://server.example:8080/x", "", "", false, "server.example:8080|"},
      {"http://proxy.example:3128", "tinyproxy", "zoe", true, "proxy.example:3128|tinyproxy"},
  };
  for (const TargetCase& c : targets)
    EXPECT_STREQ(BuildCredentialTarget(AnsiStr(c.url), AnsiStr(c.realm), AnsiStr(c.identity), c.proxy).GetStr(),
                 c.target)
        << c.url;
  const std::pair<const char*, const char*> hosts[] = {
      {"http://server:80/", "server"},          {"https://server:443/", "server"},
      {"https://server:80/", "server:80"},      {"http://server:8080/", "server:8080"},
      {"HTTPS://server:443/", "server"},        {"ftp://server:21/", "server:21"},
      {"http://server/", "server"},
  };
  for (const auto& [url, text] : hosts) EXPECT_STREQ(BuildPromptHostText(AnsiStr(url)).GetStr(), text) << url;
  const std::string warning =
      "\n\nWarning: Your user name and password will be sent using basic authentication on a connection that isn't "
      "secure.";
  EXPECT_EQ(std::string(BuildPromptMessage(AnsiStr("https://h:8443/"), AnsiStr("R"), 0).GetStr()),
            "The server h:8443 is asking for your user name and password. The server reports that it is from R.");
  EXPECT_EQ(std::string(BuildPromptMessage(AnsiStr("http://h/"), AnsiStr(), 0).GetStr()),
            "The server h is asking for your user name and password." + warning);
  EXPECT_EQ(std::string(BuildPromptMessage(AnsiStr("http://h/"), AnsiStr(), 3).GetStr()),
            "The server h is asking for your user name and password.");
  // The secret's members in their order, read back; anything else is nothing stored.
  const AnsiStr secret = BuildCredentialSecret(AnsiStr("a\"b"), AnsiStr("p\\w"));
  EXPECT_STREQ(secret.GetStr(), "{\"username\":\"a\\\"b\",\"password\":\"p\\\\w\"}");
  AnsiStr user, password;
  ASSERT_TRUE(ParseCredentialSecret(secret, user, password));
  EXPECT_STREQ(user.GetStr(), "a\"b");
  EXPECT_STREQ(password.GetStr(), "p\\w");
  for (const char* bad : {"", "[]", "{\"username\":1,\"password\":\"x\"}", "{\"username\":\"x\"}", "{"})
    EXPECT_FALSE(ParseCredentialSecret(AnsiStr(bad), user, password)) << bad;
}

// Two targets that differ only late keep two records; a short target is kept as it is.
TEST(CredentialPrompt, LongTargetsThatDifferLateKeepTwoRecords) {
  const std::string stem = "host.example:443|" + std::string(330, 'r');
  const std::string first = stem + std::string(400 - stem.size() - 1, 'a') + "1";
  const std::string second = stem + std::string(400 - stem.size() - 1, 'a') + "2";
  ASSERT_EQ(first.size(), 400u);
  const QivGuiBase::WideStr a = StoredCredentialTarget(AnsiStr(first.c_str()));
  const QivGuiBase::WideStr b = StoredCredentialTarget(AnsiStr(second.c_str()));
  EXPECT_EQ(a.GetLen(), 337u);
  EXPECT_EQ(b.GetLen(), 337u);
  EXPECT_NE(std::u16string(a.GetStr()), std::u16string(b.GetStr()));
  EXPECT_EQ(std::u16string(a.GetStr()).substr(0, 273), Wide(first.substr(0, 272) + "#"));
  EXPECT_EQ(std::u16string(StoredCredentialTarget(AnsiStr("short|t")).GetStr()), u"short|t");
  ASSERT_TRUE(WriteServiceCredential(AnsiStr(first.c_str()), AnsiStr(), AnsiStr("one"), 1));
  ASSERT_TRUE(WriteServiceCredential(AnsiStr(second.c_str()), AnsiStr(), AnsiStr("two"), 1));
  EXPECT_EQ(Stored(first), "one");
  EXPECT_EQ(Stored(second), "two");
  // The user name must be the one expected. Session records are the whole logon session's: the
  // target is this process's own.
  const std::string named = "named|" + std::to_string(getpid());
  ASSERT_TRUE(WriteServiceCredential(AnsiStr(named.c_str()), AnsiStr("svc"), AnsiStr("three"), 0));
  AnsiStr secret;
  EXPECT_FALSE(ReadServiceCredential(AnsiStr(named.c_str()), AnsiStr(), secret));
  EXPECT_TRUE(ReadServiceCredential(AnsiStr(named.c_str()), AnsiStr("svc"), secret));
  EXPECT_STREQ(secret.GetStr(), "three");
  for (const std::string& target : {first, second, named}) DeleteServiceCredential(AnsiStr(target.c_str()));
  EXPECT_EQ(Stored(first), "<none>");
}

// Basic over https and Digest over http and https: the prompt tells host and realm, OK with the save
// box checked stores the login (never in the clear) and the next request needs no prompt and, for
// Basic, no challenge round.
TEST(CredentialPrompt, ApacheLoginsThroughThePromptAreStoredAndServeTheNextRequest) {
  ASSERT_TRUE(Apache().Running()) << Apache().Error();
  struct Case {
    const char* area;
    bool secure;
    const char* realm;
  };
  const Case cases[] = {
      {"basic", true, httptest::ApacheAuthServer::kBasicRealm},
      {"digest", false, httptest::ApacheAuthServer::kDigestRealm},
      {"digest", true, httptest::ApacheAuthServer::kDigestRealm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.area) + (c.secure ? " https" : " http"));
    Provider provider;
    const std::string first = "/" + std::string(c.area) + "/index.txt";
    const std::string second = "/" + std::string(c.area) + "/second.txt?again=" + (c.secure ? "s" : "p");
    const std::string url = c.secure ? Apache().SecureUrl(first) : Apache().Url(first);
    const std::string host = std::string(c.secure ? "localhost:" : "127.0.0.1:") +
                             std::to_string(c.secure ? Apache().httpsPort : Apache().httpPort);
    const std::string target = host + "|" + c.realm + "|zoe";
    DeleteServiceCredential(AnsiStr(target.c_str()));
    Answer answer;
    answer.save = 1;
    const Prompted p = SendAnswering(provider.object, url, answer);
    ASSERT_TRUE(p.shown.shown);
    EXPECT_EQ(p.shown.message, "The server " + host +
                                   " is asking for your user name and password. The server reports that it is from " +
                                   c.realm + ".");
    EXPECT_TRUE(p.shown.user.empty());
    EXPECT_FALSE(p.shown.saveChecked);
    EXPECT_FALSE(p.shown.userReadOnly);
    EXPECT_TRUE(p.shown.ownerIsPromptWindow);
    EXPECT_EQ(p.outcome.result, S_OK);
    EXPECT_EQ(p.outcome.status, 200);
    EXPECT_EQ(p.outcome.body, "in\n");
    EXPECT_EQ(Stored(target), "{\"username\":\"alice\",\"password\":\"wonderland\"}");
    EXPECT_EQ(StoreBytes().find("wonderland"), std::string::npos);
    EXPECT_EQ(std::system(("grep -rq wonderland " + plattest::PrivatePlaces().home + "/credentials").c_str()) == 0, false);
    // The confirmed login serves the next request without a prompt.
    std::atomic<bool> done{false};
    Outcome again;
    std::thread runner([&] {
      again = Send(provider.object, c.secure ? Apache().SecureUrl(second) : Apache().Url(second));
      done = true;
    });
    const Shown unexpected = AnswerPrompt(done, Answer{false});
    runner.join();
    EXPECT_FALSE(unexpected.shown);
    EXPECT_EQ(again.status, 200);
    const std::vector<std::string> lines =
        Apache().LinesOfWhen(second, [](const std::vector<std::string>& l) { return Count(l, " 200") == 1; });
    EXPECT_EQ(Count(lines, " 200"), 1);
    if (std::string(c.area) == "basic") {
      EXPECT_EQ(Count(lines, " 401"), 0);
    }
    DeleteServiceCredential(AnsiStr(target.c_str()));
  }
}

// Cancel ends the request as cancelled and nothing more is sent.
TEST(CredentialPrompt, CancelEndsTheRequestWithoutAnotherRound) {
  ASSERT_TRUE(Apache().Running()) << Apache().Error();
  Provider provider;
  const std::string path = "/digest/second.txt?cancel=1";
  const Prompted p = SendAnswering(provider.object, Apache().Url(path), Answer{false});
  ASSERT_TRUE(p.shown.shown);
  EXPECT_EQ(p.outcome.result, kCancelled);
  // Any later round would be logged after the first one: a second request marks the log's end.
  Send(provider.object, Apache().Url("/index.txt?after=cancel"), false);
  Apache().LinesOfWhen("/index.txt?after=cancel", [](const std::vector<std::string>& l) { return !l.empty(); });
  const std::vector<std::string> lines = Apache().LinesOfWhen(path, [](const std::vector<std::string>&) { return true; });
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(Count(lines, " 401"), 1);
}

// A stored record prefills the prompt with the box checked; clearing the box deletes the record. Not
// interactive with nothing stored, the request ends with the 401 and no prompt.
TEST(CredentialPrompt, AStoredRecordPrefillsThePromptAndAClearedBoxDeletesIt) {
  ASSERT_TRUE(Apache().Running()) << Apache().Error();
  const std::string target = "localhost:" + std::to_string(Apache().httpsPort) + "|" +
                             httptest::ApacheAuthServer::kBasicRealm + "|zoe";
  ASSERT_TRUE(WriteServiceCredential(AnsiStr(target.c_str()), AnsiStr(),
                                     BuildCredentialSecret(AnsiStr("alice"), AnsiStr("old-password")), 1));
  {
    Provider provider;
    Answer answer;
    answer.save = 0;
    const Prompted p = SendAnswering(provider.object, Apache().SecureUrl("/basic/index.txt?prefill=1"), answer);
    ASSERT_TRUE(p.shown.shown);
    EXPECT_EQ(p.shown.user, "alice");
    EXPECT_EQ(p.shown.password, "old-password");
    EXPECT_TRUE(p.shown.saveChecked);
    EXPECT_EQ(p.outcome.status, 200);
    EXPECT_EQ(Stored(target), "<none>");
  }
  {
    Provider provider;
    std::atomic<bool> done{false};
    Outcome o;
    std::thread runner([&] {
      o = Send(provider.object, Apache().SecureUrl("/basic/index.txt?quiet=1"), false);
      done = true;
    });
    const Shown shown = AnswerPrompt(done, Answer{false});
    runner.join();
    EXPECT_FALSE(shown.shown);
    EXPECT_EQ(o.status, 401);
  }
}

// Basic over plain http: the 401 ends the request, no prompt shows.
TEST(CredentialPrompt, BasicOverPlainHttpEndsWithTheChallengeAndNoPrompt) {
  ASSERT_TRUE(Apache().Running()) << Apache().Error();
  Provider provider;
  std::atomic<bool> done{false};
  Outcome o;
  std::thread runner([&] {
    o = Send(provider.object, Apache().Url("/basic/index.txt?plain=1"));
    done = true;
  });
  const Shown shown = AnswerPrompt(done, Answer{false});
  runner.join();
  EXPECT_FALSE(shown.shown);
  EXPECT_EQ(o.result, S_OK);
  EXPECT_EQ(o.status, 401);
}

void SetAutomaticProxyLogon(DWORD on) {
  const std::string key = std::string("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Quendrix\\NativeClient\\") + scope_subkey;
  QivGuiBase::Registry policy{AnsiStr(key.c_str())};
  ASSERT_TRUE(policy.Write(AnsiStr(), AnsiStr("AUTOLOGIN_PROXY"), on, false));
}

// With automatic proxy logon a stored proxy record answers the first challenge silently (tinyproxy);
// a wrong one gives the prefilled prompt in the second round (a stand-in that always answers 407:
// tinyproxy answers a wrong login with a 401 of its own). Proxy records carry no identity.
TEST(CredentialPrompt, AutomaticProxyLogonTakesTheStoredRecordThenPrompts) {
  ASSERT_TRUE(Apache().Running()) << Apache().Error();
  SetAutomaticProxyLogon(1);
  {
    httptest::TinyProxy proxy("alice", "wonderland");
    ASSERT_TRUE(proxy.Running());
    const std::string target = "127.0.0.1:" + std::to_string(proxy.port) + "|tinyproxy";
    ASSERT_TRUE(WriteServiceCredential(AnsiStr(target.c_str()), AnsiStr(),
                                       BuildCredentialSecret(AnsiStr("alice"), AnsiStr("wonderland")), 1));
    Provider provider;
    const Prompted p = SendAnswering(provider.object, Apache().Url("/index.txt?proxy=silent"), Answer{false},
                                     proxy.Address());
    EXPECT_FALSE(p.shown.shown);
    EXPECT_EQ(p.outcome.status, 200);
    EXPECT_EQ(p.outcome.body, "in\n");
    DeleteServiceCredential(AnsiStr(target.c_str()));
  }
  const std::string log = PrivateFile("proxy.log");
  httptest::ScriptServer proxy(QIV_SOURCE_DIR "/clients/common/http/request/testing/status_proxy.py",
                               {"407 Proxy Authentication Required", log});
  ASSERT_GT(proxy.port, 0);
  const std::string target = "127.0.0.1:" + std::to_string(proxy.port) + "|proxy";
  ASSERT_TRUE(WriteServiceCredential(AnsiStr(target.c_str()), AnsiStr(),
                                     BuildCredentialSecret(AnsiStr("alice"), AnsiStr("wrong")), 1));
  Provider provider;
  const Prompted p = SendAnswering(provider.object, Apache().Url("/index.txt?proxy=wrong"), Answer{false},
                                   "127.0.0.1:" + std::to_string(proxy.port));
  ASSERT_TRUE(p.shown.shown);
  EXPECT_EQ(p.shown.user, "alice");
  EXPECT_EQ(p.shown.password, "wrong");
  EXPECT_TRUE(p.shown.saveChecked);
  EXPECT_EQ(p.shown.message,
            "The server 127.0.0.1:" + std::to_string(proxy.port) +
                " is asking for your user name and password. The server reports that it is from proxy.\n\n"
                "Warning: Your user name and password will be sent using basic authentication on a connection "
                "that isn't secure.");
  EXPECT_EQ(p.outcome.result, kCancelled);
  // Without a challenge round the proxy saw the request twice: bare, then with the stored login.
  std::ifstream in(log);
  size_t rounds = 0;
  for (std::string line; std::getline(in, line);) ++rounds;
  EXPECT_EQ(rounds, 2u);
  DeleteServiceCredential(AnsiStr(target.c_str()));
  SetAutomaticProxyLogon(0);
}

void SetZone(const char16_t* range, DWORD zone) {
  const std::u16string key =
      std::u16string(u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Ranges\\") + range;
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
            ERROR_SUCCESS);
  const std::u16string address = u"127.0.0.1";
  RegSetValueExW(opened, u":Range", 0, REG_SZ, reinterpret_cast<const BYTE*>(address.c_str()),
                 static_cast<DWORD>((address.size() + 1) * 2));
  RegSetValueExW(opened, u"*", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zone), sizeof zone);
  RegCloseKey(opened);
}

// NTLM: an intranet host whose policy allows silent logon gets the logged-on user's round first and
// the prompt only in the next; an internet host gets the prompt at once. The HTTP abort from another
// thread closes a showing prompt as cancelled.
TEST(CredentialPrompt, NtlmPromptsFollowTheZonesPolicy) {
  const std::string log = PrivateFile("ntlm.log");
  httptest::ScriptServer server(kAnswerScript, {log});
  ASSERT_GT(server.port, 0);
  struct Case {
    DWORD zone;
    size_t roundsBeforePrompt;
  };
  for (const Case& c : {Case{URLZONE_INTRANET, 2}, Case{URLZONE_INTERNET, 1}}) {
    SCOPED_TRACE(c.zone);
    SetZone(u"i103", c.zone);
    Provider provider;
    const std::string path = "/answer?status=401&reason=No&header=WWW-Authenticate:NTLM&zone=" + std::to_string(c.zone);
    std::atomic<bool> done{false};
    Outcome o;
    std::thread runner([&] {
      o = Send(provider.object, server.Url(path));
      done = true;
    });
    HWND dialog = WaitForPrompt(done);
    ASSERT_NE(dialog, nullptr);
    std::ifstream in(log);
    size_t rounds = 0;
    for (std::string line; std::getline(in, line);)
      if (line.find("zone=" + std::to_string(c.zone)) != std::string::npos) ++rounds;
    EXPECT_EQ(rounds, c.roundsBeforePrompt);
    EXPECT_EQ(Narrow(ItemText(dialog, CREDUI_ID_MESSAGE)),
              "The server 127.0.0.1:" + std::to_string(server.port) + " is asking for your user name and password.");
    std::thread aborting([&] { provider->CancelAllAuthentications(); });
    aborting.join();
    runner.join();
    EXPECT_EQ(o.result, kCancelled);
    EXPECT_EQ(FindWindowW(u"#32770", Caption().c_str()), nullptr);
  }
}

}  // namespace

namespace {

// Negotiate against Apache's mod_auth_gssapi with a loopback KDC: with a ticket an intranet request
// succeeds without a prompt (the logged-on user's round answers the challenge); without one the
// prompt follows.
TEST(CredentialPrompt, NegotiateWithATicketNeedsNoPromptAndWithoutOneAsks) {
  httptest::KerberosRealm realm;
  ASSERT_TRUE(realm.Running()) << realm.Log();
  httptest::ApacheAuthServer server(realm.Keytab());
  ASSERT_TRUE(server.Running()) << server.Error();
  const std::string url = "http://localhost:" + std::to_string(server.httpPort) + "/negotiate/index.txt";
  ASSERT_TRUE(realm.Kinit());
  {
    Provider provider;
    const Prompted p = SendAnswering(provider.object, url + "?ticket=1", Answer{false});
    EXPECT_FALSE(p.shown.shown);
    EXPECT_EQ(p.outcome.status, 200) << server.Error();
    EXPECT_EQ(p.outcome.body, "in\n");
    const std::vector<std::string> lines = server.LinesOfWhen(
        "/negotiate/index.txt?ticket=1", [](const std::vector<std::string>& l) { return Count(l, " 200") == 1; });
    EXPECT_EQ(Count(lines, " 401"), 1);
    EXPECT_EQ(Count(lines, " 200"), 1);
  }
  realm.Kdestroy();
  Provider provider;
  const Prompted p = SendAnswering(provider.object, url + "?ticket=0", Answer{false});
  EXPECT_TRUE(p.shown.shown);
  EXPECT_EQ(p.outcome.result, kCancelled);
}

}  // namespace
