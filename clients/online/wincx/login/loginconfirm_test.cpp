// The token confirmation against the loopback server: the 30-minute skip on the layer's clock, the
// fallback through XMLHTTP with its cookie in the WinINet store and libcurl recorded as not working,
// the failures and their user texts, the time budget, the thread that does not start; the
// forwarding and the validation with its device-session fallback.
#include "clients/online/wincx/login/loginconfirm.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/http/request/login/loginthread.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/monitoring/api/apm.h"
#include "clients/common/identity/devicebinding.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/online/wincx/login/devicesession.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/testing/loginrecords.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "plat/clock.h"
#include "plat/wininet.h"
#include "qiv/gui/base/time/clocks.h"

namespace {

using QivGuiBase::AnsiStr;

const AnsiStr kUser("confirmer");
const AnsiStr kToken("dG9rZW4tb25l");
const AnsiStr kOtherToken("dG9rZW4tdHdv");

// A user context's domain, in token mode unless asked otherwise.
struct Domain : KroBase::DomainUserContext {
  explicit Domain(const AnsiStr& href, uint32_t useToken = 1) : DomainUserContext(href, kUser) {
    KroBase::TextArray changes;
    PatchUseLoginToken("test", changes, useToken);
  }
  unsigned StoredAccess() const {
    return KroBase::GetCXRegistry(GetDomainHref(), GetUserId()).Read(AnsiStr(), AnsiStr("UserAccess"), 99u, true);
  }
};

uint32_t ClientModule() { return APMRegisterModule("Quendrix Zorel Client (Native Code)"); }

class TokenConfirm : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    CX::InstallTokenConfirmation();
    // The user's cookie store outlives a test and its cookies go by host, not port: a QRN cookie an
    // earlier test's fallback took in would confirm this test's fallback. Ending the browser session
    // takes the session cookies out.
    ASSERT_TRUE(InternetSetOptionW(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0));
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::GetMessageLogKey().RemoveKey();
  }
  void TearDown() override {
    CX::SetFirstTryHook(nullptr);
    CXHttp::SetLoginThreadStartFails(false);
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    // A fallback whose wait ran out still runs: it must end before the server and the process do.
    CXHttp::WaitForLoginThreadsToEnd();
    transaction_.reset();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }

  // The server (script: its answers) and the context of its address.
  void Start(const std::string& script, uint32_t useToken = 1) {
    server_ = std::make_unique<cxtest::LoopbackServer>(script);
    Use(AnsiStr(server_->Url("/").c_str()), useToken);
  }
  void Use(const AnsiStr& href, uint32_t useToken = 1) {
    href_ = href;
    KroBase::GetCXRegistry(href_, kUser).RemoveKey();
    KroBase::GetCXRegistry(href_, kUser).Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 1u, false);
    domain_ = std::make_unique<Domain>(href_, useToken);
    context_ = KroBase::WsContext(href_, kUser);
    app_ = APMRegisterApplication("Login Client", href_.GetStr(), "Login Client", "CX", 0);
    transaction_ = std::make_unique<Monitoring::MonTransaction>(app_, context_, nullptr);
  }
  void CurlOff() { KroBase::GetCXRegistry(href_, kUser).Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 0u, false); }
  unsigned CurlWorking() { return KroBase::GetCXRegistry(href_, kUser).Read(AnsiStr(""), AnsiStr("HttpCurlWorking"), 99u, false); }

  bool Confirm(bool& offline, bool quiet = false) {
    const QivGuiBase::UriReference address(href_ + "login/fork");
    return state_.QrnTokenConfirm(app_, transaction_.get(), address, context_, *domain_, offline, quiet);
  }
  size_t ForkRequests() const {
    size_t n = 0;
    for (const cxtest::LoopbackRequest& r : server_->Requests())
      if (r.target == "/login/fork") ++n;
    return n;
  }
  // The token cookie of the server's address in the WinINet store.
  std::string StoredCookie() {
    QivGuiBase::WideStr value;
    if (FAILED(CX::Tools::GetIECookie("test", QivGuiBase::UriReference(href_ + "login/fork"), QivGuiBase::WideStr(u"QRN"),
                                      &value)))
      return "";
    return AnsiStr(value).GetStr();
  }
  std::vector<std::string> HttpEvents() { return cxtest::ModuleEvents(app_, CX::HttpIOModule()); }
  std::vector<std::string> ClientEvents() { return cxtest::ModuleEvents(app_, ClientModule()); }

  std::unique_ptr<cxtest::LoopbackServer> server_;
  AnsiStr href_;
  std::unique_ptr<Domain> domain_;
  KroBase::WsContext context_;
  uint32_t app_ = 0;
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
  CXHttp::QrnUserCredentials state_;
};

// The login state's marks of its token reach the client's cookie trace: by length, never the text.
TEST_F(TokenConfirm, TheMarksOfTheTokenAreTracedByTheClientsCookieTraceWithItsLength) {
  const AnsiStr host("srv.example");
  state_.SetToken(host, kToken);
  state_.ForgetToken(host);
  const std::string length = std::to_string(kToken.GetLen());
  EXPECT_EQ(cxtest::CountTraceLines("|CC|srv.example|-update-| token [QRN] has length " + length), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("|CC|srv.example|-forget-| token [QRN] has length " + length), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("[HTTP][WAIT]"), 0u);
  EXPECT_EQ(cxtest::CountTraceLines(kToken.GetStr()), 0u);
}

TEST_F(TokenConfirm, ASuccessIsNotAskedAgainFor30MinutesUnlessADifferentTokenCame) {
  QivPlat::ManualClock::Install();
  Start("");
  const AnsiStr host = QivGuiBase::UriReference(href_).GetHost();
  state_.SetToken(host, kToken);
  bool offline = true;
  ASSERT_TRUE(Confirm(offline));
  EXPECT_FALSE(offline);
  // The confirmation and its forwarding.
  ASSERT_EQ(ForkRequests(), 2u);
  state_.QrnTokenSetConfirmed(host, context_, kToken);

  // The same token handed over again while confirmed: answered from the skip, with the elapsed time.
  QivPlat::ManualClock::AdvanceMilliseconds(5000);
  state_.SetToken(host, kToken);
  ASSERT_FALSE(state_.GetMustCheck());
  EXPECT_TRUE(Confirm(offline));
  EXPECT_EQ(ForkRequests(), 2u);
  EXPECT_TRUE(cxtest::HasEvent(ClientEvents(), "token handling skipped (last success 5000 milliseconds ago)"));
  EXPECT_EQ(cxtest::CountTraceLines("token handling skipped (last success 5000 milliseconds ago)"), 1u);

  // Still within the 30 minutes, but another token: the server is asked.
  QivPlat::ManualClock::AdvanceMilliseconds(60000);
  state_.SetToken(host, kOtherToken);
  EXPECT_TRUE(Confirm(offline));
  ASSERT_EQ(ForkRequests(), 4u);
  EXPECT_EQ(server_->Requests().back().body, kOtherToken.GetStr());

  // 30 minutes after that success: asked again, although the token is the same.
  state_.QrnTokenSetConfirmed(host, context_, kOtherToken);
  state_.SetToken(host, kOtherToken);
  QivPlat::ManualClock::AdvanceMilliseconds(1800000);
  EXPECT_TRUE(Confirm(offline));
  EXPECT_EQ(ForkRequests(), 6u);
}

TEST_F(TokenConfirm, A401OfLibcurlGoesToXmlHttpWhoseCookieConfirmsAndDisablesLibcurl) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet);
    CX::GetMessageLogKey().RemoveKey();
    Start(R"({"answers": {"POST /login/fork": [{"status": 401, "reason": "Unauthorized"}, {"status": 200, "cookie": true}]}})");
    state_.SetToken(QivGuiBase::UriReference(href_).GetHost(), kToken);
    bool offline = true;
    EXPECT_TRUE(Confirm(offline, quiet));
    EXPECT_FALSE(offline);
    // The first try and the fallback, no forwarding after.
    const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const cxtest::LoopbackRequest& r : requests) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.body, kToken.GetStr());
      EXPECT_EQ(r.Header("X-QRN-USEFBAUTH"), "noredirect");
    }
    EXPECT_EQ(StoredCookie(), kToken.GetStr());
    EXPECT_EQ(CurlWorking(), 0u);
    EXPECT_TRUE(cxtest::HasEvent(HttpEvents(), "3999,0,16,Disable cURL: Unauthorized"));
    EXPECT_FALSE(cxtest::HasEvent(HttpEvents(), "3990,"));
    const auto messages = cxtest::UserMessages();
    if (quiet) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_FALSE(messages.empty());
      EXPECT_EQ(messages[0].first, 10u);
      EXPECT_EQ(messages[0].second, "Unauthorized");
    }
  }
}

TEST_F(TokenConfirm, A403SkipsTheFallbackAndTheRefreshRefusesTheToken) {
  Start(R"({"answers": {"POST /login/fork": {"status": 403, "reason": "Forbidden"}}})");
  const AnsiStr host = QivGuiBase::UriReference(href_).GetHost();
  state_.SetToken(host, kToken);
  state_.Refresh(app_, transaction_.get(), context_, *domain_, true, false);
  EXPECT_EQ(ForkRequests(), 1u);
  EXPECT_EQ(domain_->StoredAccess(), 21u);
  EXPECT_FALSE(state_.IsConfirmed());
  EXPECT_EQ(state_.GetStoredToken(), kToken);
  EXPECT_EQ(CurlWorking(), 1u);
  const auto messages = cxtest::UserMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].first, 10u);
  const std::string& text = messages[0].second;
  EXPECT_EQ(text.substr(text.size() >= 15 ? text.size() - 15 : 0), "HTTP status 403") << text;
}

TEST_F(TokenConfirm, NoAnswerOnEitherPathIsOfflineAndKeepsTheToken) {
  Use(AnsiStr("http://127.0.0.1:9/"));
  const AnsiStr host("127.0.0.1");
  state_.SetToken(host, kToken);
  state_.Refresh(app_, transaction_.get(), context_, *domain_, true, true);
  EXPECT_EQ(domain_->StoredAccess(), 20u);
  EXPECT_EQ(state_.GetStoredToken(), kToken);
  EXPECT_TRUE(cxtest::HasEvent(HttpEvents(), "3998,0,16,fallback offline"));
  // A failed fallback never disables libcurl.
  EXPECT_EQ(CurlWorking(), 1u);
}

TEST_F(TokenConfirm, AFallback200WithoutCookieFailsWithTheCookieText) {
  Start(R"({"answers": {"POST /login/fork": [{"status": 401}, {"status": 200}]}})");
  state_.SetToken(QivGuiBase::UriReference(href_).GetHost(), kToken);
  bool offline = true;
  EXPECT_FALSE(Confirm(offline));
  EXPECT_FALSE(offline);
  EXPECT_EQ(ForkRequests(), 2u);
  bool found = false;
  for (const auto& [type, text] : cxtest::UserMessages())
    found = found || (type == 10 && text.rfind("No log-in cookie could be determined.", 0) == 0);
  EXPECT_TRUE(found);
}

TEST_F(TokenConfirm, WithoutLoginTokensASuccessfulFallbackSkipsTheTokenStore) {
  Start(R"({"answers": {"POST /login/fork": [{"status": 401}, {"status": 200}]}})", 0);
  state_.SetToken(QivGuiBase::UriReference(href_).GetHost(), kToken);
  bool offline = true;
  EXPECT_TRUE(Confirm(offline));
  EXPECT_TRUE(cxtest::HasEvent(ClientEvents(), "skip token-store lookup"));
}

// The first try used up the 15 s: the fallback's wait ends at once and the confirmation is offline.
TEST_F(TokenConfirm, AFirstTryThatUsedTheBudgetLeavesTheFallbackNoTime) {
  QivPlat::ManualClock::Install();
  Start(R"({"answers": {"POST /login/fork": [{"status": 401}, {"status": 200, "cookie": true}]}})");
  CX::SetFirstTryHook([] { QivPlat::ManualClock::AdvanceMilliseconds(15001); });
  state_.SetToken(QivGuiBase::UriReference(href_).GetHost(), kToken);
  bool offline = false;
  EXPECT_FALSE(Confirm(offline, true));
  EXPECT_TRUE(offline);
  EXPECT_EQ(CurlWorking(), 1u);
  EXPECT_TRUE(cxtest::HasEvent(HttpEvents(), "3998,0,16,fallback offline"));
}

TEST_F(TokenConfirm, AThreadThatCannotStartFailsAtOnce) {
  Start("");
  CurlOff();
  CXHttp::SetLoginThreadStartFails(true);
  LONG status = -1;
  AnsiStr error;
  const HRESULT started = state_.StartLoginStateThread(
      AnsiStr("POST"), href_ + "login/fork", kToken, QivGuiBase::GetHighResolutionClockTicks(),
      QivGuiBase::GetHighResolutionClockFrequency(), 15000, status, error, app_, 3998, context_, AnsiStr(""));
  EXPECT_TRUE(FAILED(started)) << std::hex << started;
  EXPECT_EQ(status, -1);

  state_.SetToken(QivGuiBase::UriReference(href_).GetHost(), kToken);
  bool offline = false;
  EXPECT_FALSE(Confirm(offline, true));
  EXPECT_EQ(ForkRequests(), 0u);
  EXPECT_TRUE(cxtest::HasEvent(HttpEvents(), "3998,0,16,"));
}

TEST_F(TokenConfirm, WithLibcurlOffTheFallbackAloneConfirms) {
  Start("");
  CurlOff();
  state_.SetToken(QivGuiBase::UriReference(href_).GetHost(), kToken);
  bool offline = true;
  EXPECT_TRUE(Confirm(offline));
  ASSERT_EQ(ForkRequests(), 1u);
  EXPECT_EQ(StoredCookie(), kToken.GetStr());
  EXPECT_FALSE(cxtest::HasEvent(HttpEvents(), "3999,"));
}

TEST_F(TokenConfirm, ASuccessOfLibcurlIsForwardedToTheCookieStore) {
  Start("");
  state_.SetToken(QivGuiBase::UriReference(href_).GetHost(), kToken);
  bool offline = true;
  EXPECT_TRUE(Confirm(offline));
  // The confirmation, then the forwarding through XMLHTTP.
  EXPECT_EQ(ForkRequests(), 2u);
  EXPECT_EQ(StoredCookie(), kToken.GetStr());
  EXPECT_TRUE(cxtest::HasEvent(HttpEvents(), "3990,0,0,forwarded token to browser hosting infrastructure"));
}

TEST_F(TokenConfirm, ForwardingPostsThroughXmlHttpAndFindsTheCookie) {
  Start("");
  EXPECT_TRUE(CX::ForwardToken(state_, app_, transaction_.get(), context_, *domain_, kToken));
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/login/fork");
  EXPECT_EQ(requests[0].body, kToken.GetStr());
  // Without Referer and Origin.
  EXPECT_FALSE(requests[0].Has("Referer"));
  EXPECT_FALSE(requests[0].Has("Origin"));
  EXPECT_EQ(StoredCookie(), kToken.GetStr());
  // A domain without login tokens sends nothing.
  Domain plain(href_, 0);
  EXPECT_TRUE(CX::ForwardToken(state_, app_, transaction_.get(), context_, plain, kToken));
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(TokenConfirm, ErrorTexts) {
  struct Case {
    const char* text;
    HRESULT hr;
    LONG status;
    bool noNetwork;
    const char* expected;
  } const cases[] = {
      {"x", S_OK, 500, true, "No network connection."},
      {"x", S_OK, 401, false, "Authorization failed. Please login again."},
      {"", S_OK, 407, false, "Authorization failed. Please login again."},
      {"", S_OK, 409, false, "Authorization failed. Please login again."},
      {"", S_OK, 403, false, "HTTP status 403"},
      {"Forbidden", S_OK, 403, false, "Forbidden\nHTTP status 403"},
      {"kept", E_FAIL, 0, false, "kept"},
  };
  for (const Case& c : cases) {
    AnsiStr text(c.text);
    CX::MakeLoginErrorText(text, c.hr, c.status, c.noNetwork);
    EXPECT_EQ(std::string(text.GetStr()), c.expected) << c.status;
  }
  AnsiStr empty;
  CX::MakeLoginErrorText(empty, E_ACCESSDENIED, 0, false);
  EXPECT_GT(empty.GetLen(), 0u);
}

TEST_F(TokenConfirm, TheProxyDescriptionIsGatheredBelow750CharactersThenLineByLine) {
  Use(AnsiStr("http://127.0.0.1:9/"));
  std::string description = "first\r\n\r\nsecond\n";
  for (int i = 0; i < 10; ++i) description += std::string(100, static_cast<char>('a' + i)) + "\n";
  CX::ReportProxyDescription(*transaction_, AnsiStr(description.c_str()));
  std::vector<std::string> events = HttpEvents();
  ASSERT_GE(events.size(), 2u);
  // first (5+2), second (6+2), then seven of 102 each stay below 750; the eighth would not.
  EXPECT_EQ(events[0].rfind("3997,0,8,1..9 [first][second][aaaa", 0), 0u) << events[0];
  EXPECT_NE(events[0].find("[" + std::string(100, 'g') + "]"), std::string::npos);
  EXPECT_EQ(events.size(), 1u + 3u);
  EXPECT_EQ(events[1], "3997,0,8,10 [" + std::string(100, 'h') + "]");
  EXPECT_EQ(events[3], "3997,0,8,12 [" + std::string(100, 'j') + "]");
}

// The user context as the device-token manager sees it: the sessions handed over.
class DeviceContextStandIn final : public CXCommon::IUserContextDeviceAuthentication {
 public:
  DeviceContextStandIn(const AnsiStr& href, const AnsiStr& user) : ws_(href, user) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SetDeviceToken(const AnsiStr& session) override {
    sessions.emplace_back(session.GetStr());
    return S_OK;
  }
  const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() override { return ws_; }
  HWND STDMETHODCALLTYPE GetMainWindow() override { return nullptr; }
  std::vector<std::string> sessions;

 private:
  KroBase::WsContext ws_;
};

int Shell(const std::string& command) { return std::system(command.c_str()); }
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The validation with the process's device-token manager: a device key in the key store and a
// computer certificate of a test authority in the machine's store, which the loopback server knows
// as the user's binding when asked to.
class TokenValidation : public TokenConfirm {
 protected:
  void SetUp() override {
    TokenConfirm::SetUp();
    // The process's user context is the one of the command line.
    CXCommon::GetNativeClientOptions()->Update(QivGuiBase::Array<QivGuiBase::Val>());
    CXCommon::RecordHttpCurlWorking(true);
    setenv("QIVPLAT_DNS_DOMAIN", "", 1);
    dir_ = std::string(testing::TempDir()) + "/validation_" + std::to_string(getpid());
    const std::string& d = dir_;
    std::string computer = QivGuiBase::Account::GetComputerNameA().GetStr();
    for (char& c : computer) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(Shell("mkdir -p " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -subj '/CN=Validation Authority' -days 2 "
                    "-keyout " + d + "/ca.key -out " + d + "/ca.pem 2>/dev/null && openssl req -newkey rsa:2048 -nodes -subj '/CN=" +
                    computer + "' -keyout " + d + "/computer.key -out " + d + "/computer.csr 2>/dev/null && openssl x509 -req -in " +
                    d + "/computer.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -out " + d +
                    "/computer.pem 2>/dev/null && openssl x509 -in " + d + "/computer.pem -outform der | base64 -w0 > " + d +
                    "/computer.b64 && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=device -days 2 -keyout " + d +
                    "/device.key -out " + d + "/device.pem 2>/dev/null && openssl rsa -in " + d + "/device.key -RSAPublicKey_out -out " +
                    d + "/device.rsa.pem 2>/dev/null"),
              0);
    secret_ = std::string(KroBase::ScopedIdComdotSP().GetStr()) + ".validation-1";
    ASSERT_EQ(Shell(std::string(QIVCERT_TOOL) + " add-cng MY " + d + "/device.pem " + d + "/device.key " + secret_ + " >/dev/null"), 0);
    ASSERT_EQ(Shell(std::string(QIVCERT_TOOL) + " add machine:My " + d + "/computer.pem >/dev/null"), 0);
    CXCommon::SetDeviceKeyLoader(CXCommon::GetKeyStorageDeviceKeyLoader());
  }
  void TearDown() override {
    CXCommon::GetDeviceTokenAuthMgr()->SetUserContext(nullptr);
    Shell("rm -rf " + dir_);
    TokenConfirm::TearDown();
  }
  // The server (answers: its "answers" member) knows the device key as the user's binding.
  void StartBound(const std::string& answers) {
    std::string pem;
    for (const char c : ReadAll(dir_ + "/device.rsa.pem")) pem += c == '\n' ? std::string("\\n") : std::string(1, c);
    Start("{\"bindings\": {\"" + std::string(kUser.GetStr()) + "\": {\"publickey\": \"" + pem + "\", \"devicecert\": \"" +
          ReadAll(dir_ + "/computer.b64") + "\"}}, \"answers\": " + answers + "}");
    // The context of the binding: its id and the issuer of its computer certificate.
    const QivGuiBase::Registry userKey = KroBase::GetCXRegistry(href_, kUser);
    QivGuiBase::Registry domainKey = userKey;
    domainKey.Reduce();
    const std::string authority = "Validation Authority";
    ASSERT_TRUE(domainKey.Write(AnsiStr(""), AnsiStr("DomainHref"), href_));
    ASSERT_TRUE(userKey.Write(AnsiStr(""), AnsiStr("UserId"), kUser));
    ASSERT_TRUE(userKey.Write(AnsiStr(""), AnsiStr("DeviceBindingID"), AnsiStr(secret_.c_str())));
    ASSERT_TRUE(userKey.Write(AnsiStr(""), AnsiStr(CX::kIssuerEntriesValue),
                              QivGuiBase::Binary2B64Str(authority.data(), static_cast<unsigned>(authority.size()))));
    CXCommon::DeviceTokenAuthMgr* manager = CXCommon::GetDeviceTokenAuthMgr();
    device_ = std::make_unique<DeviceContextStandIn>(href_, kUser);
    manager->SetUserContext(device_.get());
    manager->SetDomainUserContext(href_, kUser);
  }
  void Confirmed() {
    const AnsiStr host = QivGuiBase::UriReference(href_).GetHost();
    state_.SetToken(host, kToken);
    state_.QrnTokenSetConfirmed(host, context_, kToken);
  }
  size_t SessionRequests() const {
    size_t n = 0;
    for (const cxtest::LoopbackRequest& r : server_->Requests())
      if (r.target == "/login/session") ++n;
    return n;
  }

  std::string dir_;
  std::string secret_;
  std::unique_ptr<DeviceContextStandIn> device_;
};

TEST_F(TokenValidation, WithLibcurlOffItIsTrueWithoutRequest) {
  StartBound("{}");
  Confirmed();
  CXCommon::RecordHttpCurlWorking(false);
  AnsiStr token;
  EXPECT_TRUE(CX::ValidateToken(state_, transaction_.get(), *domain_, &token, true));
  EXPECT_TRUE(server_->Requests().empty());
  CXCommon::RecordHttpCurlWorking(true);
}

TEST_F(TokenValidation, AnAcceptedTokenIsValidAndAnExpiredLoginGoesToADeviceSession) {
  StartBound(R"({"POST /login/fork": [{"status": 204},
               {"status": 409, "headers": {"X-QRN-ERRORID": "QOZ.1.1001.1.116758"}}, {"status": 500}]})");
  Confirmed();
  AnsiStr token;
  EXPECT_TRUE(CX::ValidateToken(state_, transaction_.get(), *domain_, &token, true));
  EXPECT_EQ(token, kToken);
  ASSERT_EQ(server_->Requests().size(), 1u);
  EXPECT_EQ(server_->Requests()[0].body, kToken.GetStr());

  // The server refuses the login as expired: a new device session takes its place.
  token = AnsiStr();
  EXPECT_TRUE(CX::ValidateToken(state_, transaction_.get(), *domain_, &token, true));
  EXPECT_EQ(SessionRequests(), 1u);
  ASSERT_EQ(device_->sessions.size(), 1u);
  EXPECT_GT(token.GetLen(), 0u);
  EXPECT_EQ(std::string(token.GetStr()), device_->sessions[0]);

  // Any other refusal is no demand for a login: false, without a device session.
  EXPECT_FALSE(CX::ValidateToken(state_, transaction_.get(), *domain_, &token, true));
  EXPECT_EQ(SessionRequests(), 1u);
}

TEST_F(TokenValidation, AFailedDeviceSessionRecords21WithATokenElse10) {
  // The server knows no binding of this device: the session is refused.
  Start(R"({"bindings": {}, "answers": {"POST /login/fork": {"status": 409, "headers": {"X-QRN-ERRORID": "QOZ.1.1001.1.116758"}}}})");
  CXCommon::GetDeviceTokenAuthMgr()->SetDomainUserContext(href_, kUser);
  Confirmed();
  EXPECT_FALSE(CX::ValidateToken(state_, transaction_.get(), *domain_, nullptr, true));
  EXPECT_EQ(domain_->StoredAccess(), 21u);
  state_.ForgetToken(QivGuiBase::UriReference(href_).GetHost());
  EXPECT_FALSE(CX::ValidateToken(state_, transaction_.get(), *domain_, nullptr, true));
  EXPECT_EQ(domain_->StoredAccess(), 10u);
  // Without a token only the device session was tried.
  EXPECT_EQ(server_->Requests().size(), 1u);
}

}  // namespace
