// The login state: its token table, the refresh over a scripted confirmation, the trusted hosts in
// the registry, the login header lines (the command line and the options of child processes), and the
// login notification that a window of the native-messaging class in another process (qivapp) receives.
#include "clients/common/http/request/login/loginstate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/scope/kt/scope.h"
#include "plat/sync.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/registry/option.h"
#include "qiv/gui/base/testing/respawn.h"

namespace {

// The trusted sites and the user access live in a registry of this program's own.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using namespace CXHttp;
using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

const char* const kHref = "https://srv.example.test/";
const char* const kUser = "alice";

// A user context's domain, in token mode unless asked otherwise.
struct Domain : KroBase::DomainUserContext {
  explicit Domain(uint32_t useToken = 1, const char* href = kHref) : DomainUserContext(AnsiStr(href), AnsiStr(kUser)) {
    KroBase::TextArray changes;
    PatchUseLoginToken("test", changes, useToken);
  }
  // The "UserAccess" value the registry holds for the context (99 without one).
  unsigned StoredAccess() const {
    return KroBase::GetCXRegistry(GetDomainHref(), GetUserId()).Read(AnsiStr(), AnsiStr("UserAccess"), 99u, true);
  }
};

std::mutex g_marksLock;
std::vector<std::string> g_marks;

void RecordMark(const AnsiStr& host, const char* mark, const AnsiStr& name, size_t length) {
  std::lock_guard<std::mutex> hold(g_marksLock);
  g_marks.push_back(S(host) + "|" + mark + "|" + S(name) + "|" + std::to_string(length));
}

std::vector<std::string> TakeMarks() {
  std::lock_guard<std::mutex> hold(g_marksLock);
  std::vector<std::string> marks;
  marks.swap(g_marks);
  return marks;
}

// A confirmation that answers as scripted and notes its calls and whether two ever ran at once.
class ScriptedConfirmation final : public ITokenConfirmation {
 public:
  struct Answer {
    bool confirmed;
    bool offline;
  };
  bool QrnTokenConfirm(LoginState&, DWORD requestId, Monitoring::MonTransaction*, const QivGuiBase::UriReference& address,
                       const KroBase::WsContext&, KroBase::DomainUserContext&, bool& offline, bool quiet) override {
    const int running = ++inFlight;
    int seen = mostAtOnce.load();
    while (running > seen && !mostAtOnce.compare_exchange_weak(seen, running)) {
    }
    Answer answer{true, false};
    {
      std::lock_guard<std::mutex> hold(lock);
      ++calls;
      lastAddress = S(address.GetScheme()) + "://" + S(address.GetAuthority()) + S(address.GetPath());
      lastRequest = requestId;
      lastQuiet = quiet;
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
    }
    if (holdEachCall) Sleep(1);
    --inFlight;
    offline = answer.offline;
    return answer.confirmed;
  }

  std::mutex lock;
  std::deque<Answer> answers;
  int calls = 0;
  std::string lastAddress;
  DWORD lastRequest = 0;
  bool lastQuiet = false;
  bool holdEachCall = false;
  std::atomic<int> inFlight{0};
  std::atomic<int> mostAtOnce{0};
};

class LoginStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KroBase::ScopedKeyTrusted().RemoveKey();
    KroBase::GetCXRegistry(AnsiStr(kHref), AnsiStr(kUser)).RemoveKey();
    SetCookieMarkLogger(&RecordMark);
    SetTokenConfirmation(&confirmation_);
    TakeMarks();
  }
  void TearDown() override {
    SetTokenConfirmation(nullptr);
    SetCookieMarkLogger(nullptr);
    LoginState::SetScopeTokenDefault(0);
  }
  static std::vector<std::string> TrustedValues() {
    std::vector<std::string> names;
    const QivGuiBase::Registry key = KroBase::ScopedKeyTrusted();
    for (unsigned i = 0;; ++i) {
      const AnsiStr name = key.GetValueName(i);
      if (name.GetLen() == 0) break;
      names.push_back(S(name));
    }
    return names;
  }

  ScriptedConfirmation confirmation_;
  KroBase::WsContext context_{AnsiStr(kHref), AnsiStr(kUser)};
};

TEST_F(LoginStateTest, TokenTable) {
  LoginState state;
  const AnsiStr host("srv.example.test");
  state.SetToken(host, AnsiStr("T-one"));
  EXPECT_EQ(S(state.GetStoredToken()), "T-one");
  EXPECT_FALSE(state.IsConfirmed());
  EXPECT_TRUE(state.GetMustCheck());
  // Unconfirmed: nothing to hand out.
  EXPECT_EQ(S(state.GetToken()), "");
  EXPECT_FALSE(state.HasToken());
  EXPECT_EQ(TakeMarks(), (std::vector<std::string>{"srv.example.test|-update-|QRN|5"}));

  state.QrnTokenSetConfirmed(host, context_, AnsiStr("T-one"));
  EXPECT_EQ(S(state.GetToken()), "T-one");
  EXPECT_TRUE(state.HasToken());
  EXPECT_TRUE(state.GetMustCheck()) << "a confirmation leaves mustCheck as it was";
  EXPECT_EQ(TakeMarks(), (std::vector<std::string>{"srv.example.test|+ firm +|QRN|5"}));

  // The confirmed token handed over unchanged: mustCheck and the confirmation go.
  state.SetToken(host, AnsiStr("T-one"));
  EXPECT_FALSE(state.GetMustCheck());
  EXPECT_FALSE(state.IsConfirmed());
  EXPECT_FALSE(state.HasToken());
  EXPECT_EQ(TakeMarks(), (std::vector<std::string>{"srv.example.test|-unfirm-|QRN|5"}));
  // Once more before a confirmation: the state is no longer confirmed, so mustCheck is set.
  state.SetToken(host, AnsiStr("T-one"));
  EXPECT_TRUE(state.GetMustCheck());
  EXPECT_TRUE(TakeMarks().empty());

  // A different token while confirmed.
  state.QrnTokenSetConfirmed(host, context_, AnsiStr("T-one"));
  state.ForgetToken(host);  // forgetting keeps mustCheck
  EXPECT_TRUE(state.GetMustCheck());
  EXPECT_EQ(S(state.GetStoredToken()), "");
  state.QrnTokenSetConfirmed(host, context_, AnsiStr("T-one"));
  state.SetToken(host, AnsiStr("T-second"));
  EXPECT_TRUE(state.GetMustCheck());
  TakeMarks();
  state.QrnTokenSetConfirmed(host, context_, AnsiStr("T-second"));
  state.SetToken(host, AnsiStr("T-three"));
  EXPECT_EQ(TakeMarks(), (std::vector<std::string>{"srv.example.test|+ firm +|QRN|8", "srv.example.test|-update-|QRN|7",
                                                   "srv.example.test|-unfirm-|QRN|7"}));
  EXPECT_TRUE(state.GetMustCheck());

  // Denied: the token stays, unconfirmed.
  state.QrnTokenSetConfirmed(host, context_, AnsiStr("T-three"));
  TakeMarks();
  state.DenyToken(host);
  EXPECT_EQ(S(state.GetStoredToken()), "T-three");
  EXPECT_FALSE(state.IsConfirmed());
  EXPECT_EQ(S(state.GetToken()), "");
  EXPECT_EQ(TakeMarks(), (std::vector<std::string>{"srv.example.test|-unfirm-|QRN|7", "srv.example.test|-denied-|QRN|7"}));

  // Forgotten: no token; mustCheck as it was (false now after this hand-over).
  state.QrnTokenSetConfirmed(host, context_, AnsiStr("T-three"));
  state.SetToken(host, AnsiStr("T-three"));
  ASSERT_FALSE(state.GetMustCheck());
  TakeMarks();
  state.ForgetToken(host);
  EXPECT_EQ(S(state.GetStoredToken()), "");
  EXPECT_FALSE(state.IsConfirmed());
  EXPECT_FALSE(state.GetMustCheck());
  EXPECT_EQ(TakeMarks(), (std::vector<std::string>{"srv.example.test|-forget-|QRN|7"}));
  state.ForgetToken(host);
  EXPECT_TRUE(TakeMarks().empty()) << "nothing to forget, nothing traced";

  // A confirmation of another token than the stored one traces the replacement with the old length.
  state.SetToken(host, AnsiStr("abc"));
  TakeMarks();
  state.QrnTokenSetConfirmed(host, context_, AnsiStr("abcdef"));
  EXPECT_EQ(S(state.GetToken()), "abcdef");
  EXPECT_EQ(TakeMarks(), (std::vector<std::string>{"srv.example.test|-update-|QRN|3", "srv.example.test|+ firm +|QRN|6"}));
}

TEST_F(LoginStateTest, RefreshWithoutTokenRecordsTenWithoutACall) {
  LoginState state;
  Domain domain;
  state.Refresh(7, nullptr, context_, domain, true, true);
  EXPECT_EQ(confirmation_.calls, 0);
  EXPECT_EQ(domain.GetUserAccess(), 10u);
  EXPECT_EQ(domain.StoredAccess(), 10u);
}

TEST_F(LoginStateTest, RefreshOfAConfirmedTokenWithoutForceDoesNothing) {
  LoginState state;
  Domain domain;
  state.QrnTokenSetConfirmed(AnsiStr("srv.example.test"), context_, AnsiStr("T"));
  ASSERT_TRUE(domain.SaveValueUserAccess("test", 20));
  state.Refresh(7, nullptr, context_, domain, false, true);
  EXPECT_EQ(confirmation_.calls, 0);
  EXPECT_EQ(domain.StoredAccess(), 20u);
  EXPECT_TRUE(state.HasToken());
}

TEST_F(LoginStateTest, WithoutTokenModeOnlyTheTokenDefaultOfTheProductRecordsZero) {
  LoginState state;
  state.SetToken(AnsiStr("h"), AnsiStr("T"));
  for (uint32_t useToken : {0u, 2u}) {
    SCOPED_TRACE(useToken);
    Domain domain(useToken);
    ASSERT_TRUE(domain.SaveValueUserAccess("test", 10));
    // This product's default is 0: nothing is recorded.
    LoginState::SetScopeTokenDefault(scope_token_default);
    ASSERT_EQ(LoginState::GetScopeTokenDefault(), 0u);
    state.Refresh(1, nullptr, context_, domain, true, false);
    EXPECT_EQ(domain.StoredAccess(), 10u);
    // A product whose default is token mode records "standard".
    LoginState::SetScopeTokenDefault(1);
    state.Refresh(1, nullptr, context_, domain, true, false);
    EXPECT_EQ(domain.StoredAccess(), 0u);
    EXPECT_EQ(confirmation_.calls, 0);
  }
}

TEST_F(LoginStateTest, ASuccessRecordsOneAndTrustsTheHostOnceWithItsTime) {
  LoginState state;
  Domain domain;
  state.SetToken(AnsiStr("srv.example.test"), AnsiStr("T-one"));
  TakeMarks();
  state.Refresh(42, nullptr, context_, domain, false, true);
  EXPECT_EQ(confirmation_.calls, 1);
  EXPECT_EQ(confirmation_.lastAddress, "https://srv.example.test/login/fork");
  EXPECT_EQ(confirmation_.lastRequest, 42u);
  EXPECT_TRUE(confirmation_.lastQuiet);
  EXPECT_EQ(domain.StoredAccess(), 1u);
  EXPECT_TRUE(state.HasToken());
  EXPECT_EQ(TakeMarks(), (std::vector<std::string>{"srv.example.test|+ firm +|QRN|5"}));
  ASSERT_EQ(TrustedValues(), (std::vector<std::string>{"srv.example.test"}));
  // The value is the UTC time of the trust, as ISO 8601 text.
  const std::string when =
      S(KroBase::ScopedKeyTrusted().Read(AnsiStr(), AnsiStr("srv.example.test"), AnsiStr("missing")));
  ASSERT_EQ(when.size(), 20u) << when;
  EXPECT_EQ(when[4], '-');
  EXPECT_EQ(when[10], 'T');
  EXPECT_EQ(when.back(), 'Z');

  // A forced refresh of the confirmed token asks again and writes nothing again.
  ASSERT_TRUE(KroBase::ScopedKeyTrusted().Write(AnsiStr(), AnsiStr("srv.example.test"), AnsiStr("kept")));
  state.Refresh(43, nullptr, context_, domain, true, true);
  EXPECT_EQ(confirmation_.calls, 2);
  EXPECT_EQ(S(KroBase::ScopedKeyTrusted().Read(AnsiStr(), AnsiStr("srv.example.test"), AnsiStr())), "kept");

  // Another letter case is the same host, also for a new state that reads the key.
  LoginState later;
  Domain upper(1, "https://SRV.Example.TEST/");
  later.SetToken(AnsiStr("SRV.Example.TEST"), AnsiStr("T"));
  later.Refresh(44, nullptr, context_, upper, false, true);
  EXPECT_EQ(TrustedValues(), (std::vector<std::string>{"srv.example.test"}));
  EXPECT_EQ(later.GetTrustedHosts().size(), 1u);
  EXPECT_EQ(upper.StoredAccess(), 1u);
}

TEST_F(LoginStateTest, AnUnreachableServerRecordsTwentyAndKeepsTheTokenAsItWas) {
  for (bool wasConfirmed : {false, true}) {
    SCOPED_TRACE(wasConfirmed);
    LoginState state;
    Domain domain;
    if (wasConfirmed)
      state.QrnTokenSetConfirmed(AnsiStr("srv.example.test"), context_, AnsiStr("T-one"));
    else
      state.SetToken(AnsiStr("srv.example.test"), AnsiStr("T-one"));
    TakeMarks();
    const std::vector<std::string> trustedBefore = TrustedValues();
    confirmation_.answers.push_back({false, true});
    state.Refresh(1, nullptr, context_, domain, true, false);
    EXPECT_EQ(domain.StoredAccess(), 20u);
    EXPECT_EQ(S(state.GetStoredToken()), "T-one");
    EXPECT_EQ(state.IsConfirmed(), wasConfirmed);
    EXPECT_EQ(TakeMarks(), (std::vector<std::string>{"srv.example.test|noconnec|QRN|5"}));
    EXPECT_EQ(TrustedValues(), trustedBefore);
  }
}

TEST_F(LoginStateTest, ARefusalRecordsTwentyOneAndKeepsTheTokenUnconfirmed) {
  LoginState state;
  Domain domain;
  state.QrnTokenSetConfirmed(AnsiStr("srv.example.test"), context_, AnsiStr("T-one"));
  TakeMarks();
  confirmation_.answers.push_back({false, false});
  state.Refresh(1, nullptr, context_, domain, true, false);
  EXPECT_EQ(domain.StoredAccess(), 21u);
  EXPECT_EQ(S(state.GetStoredToken()), "T-one");
  EXPECT_FALSE(state.IsConfirmed());
  EXPECT_EQ(TakeMarks(), (std::vector<std::string>{"srv.example.test|-unfirm-|QRN|5", "srv.example.test|-denied-|QRN|5"}));
}

TEST_F(LoginStateTest, WithoutAConfirmationInstalledTheRefreshCountsAsOffline) {
  SetTokenConfirmation(nullptr);
  LoginState state;
  Domain domain;
  state.SetToken(AnsiStr("srv.example.test"), AnsiStr("T-one"));
  state.Refresh(1, nullptr, context_, domain, false, false);
  EXPECT_EQ(domain.StoredAccess(), 20u);
  EXPECT_EQ(S(state.GetStoredToken()), "T-one");
}

TEST_F(LoginStateTest, RefreshesOfSeveralThreadsNeverOverlap) {
  LoginState state;
  Domain domain;
  state.SetToken(AnsiStr("srv.example.test"), AnsiStr("T-one"));
  confirmation_.holdEachCall = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) state.Refresh(static_cast<DWORD>(i), nullptr, context_, domain, true, true);
    });
  }
  // Meanwhile the window thread's operations go on without waiting for the refreshes.
  for (int i = 0; i < 200; ++i) {
    state.SetTokenFilter(AnsiStr("QRN;other"));
    (void)state.GetToken();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(confirmation_.calls, 100);
  EXPECT_EQ(confirmation_.mostAtOnce.load(), 1);
  EXPECT_EQ(domain.StoredAccess(), 1u);
  EXPECT_EQ(S(state.GetTokenFilter()), "QRN;other");
}

// The native-messaging host's window in another process, which notes every coded text it receives.
class HostWindow {
 public:
  HostWindow() {
    const std::string command = std::string(QIVAPP_TOOL) + " '" + S(KroBase::GetBXClassName()) + "=any title' </dev/null";
    pipe_ = popen(command.c_str(), "r");
    const std::string first = Line();
    void* handle = nullptr;
    if (sscanf(first.c_str(), "window %p", &handle) == 1) window_ = static_cast<HWND>(handle);
  }
  ~HostWindow() {
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (pipe_ != nullptr) {
      while (Line().rfind("close ", 0) != 0 && !feof(pipe_)) {
      }
      pclose(pipe_);
    }
  }
  HWND Window() const { return window_; }
  // The next line the window's process wrote, without its line break.
  std::string Line() {
    char buffer[4096];
    if (pipe_ == nullptr || fgets(buffer, sizeof(buffer), pipe_) == nullptr) return std::string();
    std::string line(buffer);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

 private:
  FILE* pipe_ = nullptr;
  HWND window_ = nullptr;
};

TEST_F(LoginStateTest, TheNativeMessagingHostHearsOfAConfirmationButNotOfARefreshOfAConfirmedToken) {
  HostWindow host;
  ASSERT_NE(host.Window(), nullptr);
  const std::string notification =
      "copydata 100 LoginNotification|{\"domainhref\":\"https://srv.example.test/\",\"userid\":\"alice\"}";
  LoginState state;
  Domain domain;
  state.SetToken(AnsiStr("srv.example.test"), AnsiStr("T-one"));
  state.Refresh(1, nullptr, context_, domain, false, true);
  EXPECT_EQ(host.Line(), notification);

  // Still confirmed: the forced refresh talks to the server but tells nobody. The marker sent after
  // it is the next line the host wrote.
  state.Refresh(2, nullptr, context_, domain, true, true);
  EXPECT_EQ(confirmation_.calls, 2);
  KroBase::RunActionInWindow(7, host.Window(), AnsiStr("marker"));
  EXPECT_EQ(host.Line(), "copydata 7 marker");

  // The same token handed over again: the next confirmation tells again.
  state.SetToken(AnsiStr("srv.example.test"), AnsiStr("T-one"));
  state.Refresh(3, nullptr, context_, domain, false, true);
  EXPECT_EQ(host.Line(), notification);
  // A refusal tells nothing either.
  confirmation_.answers.push_back({false, false});
  state.Refresh(4, nullptr, context_, domain, true, true);
  KroBase::RunActionInWindow(7, host.Window(), AnsiStr("second marker"));
  EXPECT_EQ(host.Line(), "copydata 7 second marker");
}

// Prints the login header lines of a state in a child process with its own command line and options.
TEST(LoginHeadersChild, Print) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in the children of LoginHeaderLines";
  LoginState state;
  std::string text = S(state.GetRequestHeaders());
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "|");
  printf("HEADERS<<%s>>\n", text.c_str());
}

TEST(LoginHeaderLines, AuthorizationOnlyWithBothOptionsAndAnHttpsServer) {
  const std::string plain = "X-QRN-USEFBAUTH: noredirect|";
  const struct {
    const char* name;
    const char* url;     // the "url" option of the command line, none when null
    const char* user;    // the process environment's "httpusername", none when null
    const char* password;
    const char* registryPassword;  // "httppassword" only below HKEY_ENVIRONMENT
    std::string expected;
  } cases[] = {
      {"both over https", "https://srv.example.test/", "user", "password", nullptr,
       plain + "Authorization: Basic dXNlcjpwYXNzd29yZA==|"},
      {"a colon in the user", "https://srv.example.test/", "dom:user", "pw", nullptr,
       plain + "Authorization: Basic ZG9tOnVzZXI6cHc=|"},
      {"the user alone", "https://srv.example.test/", "user", nullptr, nullptr, plain},
      {"the password alone", "https://srv.example.test/", nullptr, "password", nullptr, plain},
      {"the password below HKEY_ENVIRONMENT", "HTTPS://srv.example.test/", "user", nullptr, "password",
       plain + "Authorization: Basic dXNlcjpwYXNzd29yZA==|"},
      // The mend: no Basic credentials to a server without TLS.
      {"both over http", "http://srv.example.test/", "user", "password", nullptr, plain},
      {"both without server", nullptr, "user", "password", nullptr, plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QivGuiBase::DelEnv(AnsiStr("httppassword"));
    if (c.registryPassword != nullptr) {
      ASSERT_TRUE(QivGuiBase::PutEnv(AnsiStr("httppassword"), AnsiStr(c.registryPassword)));
    }
    std::vector<std::string> args;
    if (c.url != nullptr) args = {"-url", c.url, "-user", "alice"};
    std::vector<std::string> env{"httpusername", "httppassword", "HTTPUSERNAME", "HTTPPASSWORD"};
    if (c.user != nullptr) env.push_back(std::string("httpusername=") + c.user);
    if (c.password != nullptr) env.push_back(std::string("httppassword=") + c.password);
    const respawn::Result result = respawn::Run("LoginHeadersChild.Print", args, env);
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    const size_t begin = result.output.find("HEADERS<<");
    const size_t end = result.output.find(">>", begin);
    ASSERT_NE(begin, std::string::npos) << result.output;
    EXPECT_EQ(result.output.substr(begin + 9, end - begin - 9), c.expected);
  }
  QivGuiBase::DelEnv(AnsiStr("httppassword"));
}

}  // namespace
