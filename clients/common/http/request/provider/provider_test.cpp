#include "clients/common/http/request/provider/provider.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "clients/common/http/request/dispatch/dispatch.h"
#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/provider/requestfactory.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;

// The 400 and 401 answers need "always", because nginx otherwise adds headers to certain success
// and redirect statuses only. Prefix locations are compared with case, so /OWN/ needs a block of
// its own to answer like /own/. The echo directive ends its output with a newline, which the
// cookie tests expect in the body.
const char* const kLocations = R"(
    location = /setcookie { add_header Set-Cookie "shared=yes; Path=/"; return 200 "set"; }
    location = /showcookie { echo "[$http_cookie]"; }
    location = /hello { return 200 "hello"; }
    location = /locked { add_header WWW-Authenticate 'Basic realm="files"' always; return 401 "locked"; }
    location /own/ { add_header X-QRN-ERRORID "QOZ.1.1001.1.116758" always; return 400 "expired"; }
    location /other/ { add_header X-QRN-ERRORID "QOZ.1.1001.1.116758" always; return 400 "expired"; }
    location /OWN/ { add_header X-QRN-ERRORID "QOZ.1.1001.1.116758" always; return 400 "expired"; }
)";

// The password file lies in the server's own folder, never in the shared temporary folder, where
// parallel runs rewrote it while nginx read it; nginx reads it at each request and takes "{PLAIN}"
// entries as they stand.
const char* const kBasicLocation =
    "    location = /basic { auth_basic \"files\"; auth_basic_user_file @DIR@/bob-htpasswd; echo \"in\"; }\n";

// One server serves all tests of the process and starts at the first call. The password file can
// be written only after the constructor, since its folder is asked from the server. The second
// static makes the write happen once, before any caller gets the server.
httptest::NginxServer& Nginx() {
  static httptest::NginxServer server(std::string(kLocations) + kBasicLocation);
  static const bool written = (httptest::WriteFile(server.Dir() + "/bob-htpasswd", "bob:{PLAIN}secret\n"), true);
  (void)written;
  return server;
}

// The library is initialized once per process, and later calls check the stored result again. A
// failed ASSERT leaves this function only, not the test that called it.
void Start() {
  static const HRESULT started = HttpRequestInitialize(AnsiStr("QivTest/1.0"));
  ASSERT_EQ(started, S_OK);
}

// The start values differ from what the tests expect of a transfer, so a Perform that leaves
// result or status alone cannot pass for an answer.
struct Outcome {
  HRESULT result = E_UNEXPECTED;
  LONG status = -1;
  std::string body, errorDetail;
};

// Runs one GET to its end on the calling thread and keeps the status, the body and the error
// detail. The strings are copied out, so an Outcome stays valid after the request has been
// released.
Outcome Send(HttpRequestCURL* request, const std::string& url) {
  Outcome o;
  AnsiStr text, errorText, errorDetail, second;
  LONG kind = 0;
  o.result = request->Perform(AnsiStr(url.c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, &text, nullptr, nullptr, &o.status, &errorText, &kind, &errorDetail, &second,
                              nullptr, false, 0);
  o.body = text.GetStr();
  o.errorDetail = errorDetail.GetStr();
  return o;
}

// Holds the one reference that new gives and drops it at the end of the scope. Start comes first,
// so the library is initialized before the first request object exists. A copy would release the
// same reference twice, so pass the object pointer on instead.
struct Request {
  Request() {
    Start();
    object = new HttpRequestCURL;
  }
  ~Request() { object->Release(); }
  HttpRequestCURL* operator->() const { return object; }
  HttpRequestCURL* object;
};

// The provider of a session slot of the test's own.
struct Provider {
  // Afterwards the provider has two references, the slot's from Create and this fixture's from the
  // link. The check is an EXPECT because googletest's fatal assertions cannot be used in a
  // constructor.
  Provider() {
    EXPECT_EQ(HttpRequestCallbackProviderSystray::Create(&session), S_OK);
    object = HttpRequestCallbackProviderSystray::LinkCallbackProvider(&session);
  }
  // The first Release cannot destroy the provider, since the slot's reference still counts. The
  // slot is emptied before the last reference goes, so it never names a destroyed object.
  ~Provider() {
    object->Release();
    session.SetProvider(nullptr);
    // The slot's own reference.
    object->Release();
  }
  HttpRequestCallbackProviderSystray* operator->() const { return object; }
  CXCommon::HttpRequestSystraySession session;
  HttpRequestCallbackProviderSystray* object = nullptr;
};

// An authentication that succeeds at once and keeps what it was told.
class Answer final : public HttpAuthentication {
 public:
  // The vector belongs to the test and has to be alive whenever Run is called. The destructor does
  // not touch it, so a test may declare it after the Provider, although it is then destroyed while
  // the pool may still hold an Answer.
  explicit Answer(std::vector<HttpAuthenticationInputData>* seen) : HttpAuthentication(0), seen_(seen) {}
  // Each run adds one copy of its input, so the size of the vector counts the runs and shows when
  // the pool reused an object instead of running a new one.
  bool Run(DWORD, DWORD, const HttpAuthenticationInputData& input, bool& cancelled, bool& withoutAsking) override {
    seen_->push_back(input);
    cancelled = false;
    withoutAsking = false;
    return true;
  }
  void Activate(const HttpAuthenticationInputData&) override {}
  void Cancel() override {}

 private:
  std::vector<HttpAuthenticationInputData>* seen_;
};

// Follows the references through a replacement: the slot lets go of the old provider, while a
// linked pointer to it stays usable.
TEST(HttpRequestCallbackProviderSystray, CreateReplacesTheSlotsProviderAndLinksIt) {
  CXCommon::HttpRequestSystraySession session;
  EXPECT_EQ(HttpRequestCallbackProviderSystray::LinkCallbackProvider(&session), nullptr);
  ASSERT_EQ(HttpRequestCallbackProviderSystray::Create(&session), S_OK);
  HttpRequestCallbackProviderSystray* first = HttpRequestCallbackProviderSystray::LinkCallbackProvider(&session);
  ASSERT_NE(first, nullptr);
  first->AssignIdentity(AnsiStr("alice"));
  ASSERT_EQ(HttpRequestCallbackProviderSystray::Create(&session), S_OK);
  HttpRequestCallbackProviderSystray* second = HttpRequestCallbackProviderSystray::LinkCallbackProvider(&session);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // The old provider lives on for its holders, the new one starts empty.
  EXPECT_STREQ(first->GetIdentity().GetStr(), "alice");
  EXPECT_STREQ(second->GetIdentity().GetStr(), "");
  EXPECT_NE(second->GetPool(), nullptr);
  // One Release is enough for the first provider, because the second Create already gave up the
  // slot's reference to it. The second provider needs two, one for the link and one for the slot,
  // since emptying the slot with SetProvider does not release.
  first->Release();
  session.SetProvider(nullptr);
  second->Release();
  second->Release();
  EXPECT_EQ(HttpRequestCallbackProviderSystray::Create(nullptr), E_INVALIDARG);
}

TEST(CreateHttpRequest, IsBoundToTheSlotsProviderAndFailsWithoutOne) {
  CXCommon::HttpRequestSystraySession session;
  EXPECT_EQ(CreateHttpRequest(&session, nullptr), E_POINTER);
  // The pointer value 1 is never followed. It shows that a failing call sets the result to null
  // itself, so a caller cannot go on with a stale pointer.
  HttpRequest* request = reinterpret_cast<HttpRequest*>(1);
  EXPECT_EQ(CreateHttpRequest(&session, &request), E_FAIL);
  EXPECT_EQ(request, nullptr);
  request = reinterpret_cast<HttpRequest*>(1);
  EXPECT_EQ(CreateHttpRequest(nullptr, &request), E_FAIL);
  EXPECT_EQ(request, nullptr);

  Provider provider;
  ASSERT_EQ(CreateHttpRequest(&provider.session, &request), S_OK);
  ASSERT_NE(request, nullptr);
  // The getter hands out a reference of its own, which is released below. The provider has two
  // base classes, so the comparison is made on the request engine's base.
  HttpRequestCallbackProvider* given = request->GetCallbackProvider();
  EXPECT_EQ(given, static_cast<HttpRequestCallbackProvider*>(provider.object));
  if (given != nullptr) given->Release();
  // Every other option at the request's defaults.
  const HttpRequestCURL::Settings made = static_cast<HttpRequestCURL*>(request)->GetSettings();
  // The expected values come from a new request and not from written numbers, so a changed default
  // does not break the test. An option that the factory sets on its own does.
  HttpRequestCURL* fresh = new HttpRequestCURL;
  const HttpRequestCURL::Settings defaults = fresh->GetSettings();
  fresh->Release();
  EXPECT_TRUE(made.hasProvider);
  EXPECT_EQ(made.connectMs, defaults.connectMs);
  EXPECT_EQ(made.totalMs, defaults.totalMs);
  EXPECT_EQ(made.proxySelection, defaults.proxySelection);
  EXPECT_EQ(made.deviceToken, defaults.deviceToken);
  EXPECT_EQ(made.serverPrompt, defaults.serverPrompt);
  request->Release();
}

// Credentials that succeed at once, for the transfer to send.
class Login final : public HttpAuthentication, public HttpAuthenticationCredentials {
 public:
  // The counter and the password text are borrowed: the counter has to live as long as runs can
  // happen, the text as long as the transfer may ask for it. The tests pass string literals for
  // the password.
  Login(int* runs, const char* password) : HttpAuthentication(0), runs_(runs), password_(password) {}
  // Succeeds even with a wrong password, because the server is the one to judge it. The counter
  // therefore tells how many times the pool was made to produce credentials.
  bool Run(DWORD, DWORD, const HttpAuthenticationInputData&, bool& cancelled, bool& withoutAsking) override {
    ++*runs_;
    cancelled = withoutAsking = false;
    return true;
  }
  void Activate(const HttpAuthenticationInputData&) override {}
  void Cancel() override {}
  AnsiStr GetCredentialUser() override { return AnsiStr("bob"); }
  AnsiStr GetCredentialPassword() override { return AnsiStr(password_); }
  // The scheme stays 0 whatever the transfer sets, as the setter below drops its argument.
  LONG GetCredentialScheme() override { return 0; }
  void SetCredentialScheme(LONG) override {}

 private:
  int* runs_;
  const char* password_;
};

// A 401 is answered by the pool's credentials and retried; confirmed credentials serve the next
// request at once; a server that never accepts them ends the request with its last 401. Over plain
// http a challenge offering only Basic is not answered at all: the password would go in the clear.
TEST(HttpRequestCallbackProviderSystray, TransferRetriesAChallengeWithThePoolsCredentials) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  struct Case {
    const char* path;
    const char* password;
    bool secure;
    HRESULT result;
    LONG status;
    int runsFirst, runsSecond;  // authentications run by the first and by a second request
  };
  // A wrong password is tried with three runs before the last 401 ends the request. Nothing was
  // confirmed, so the second request starts over and the counter goes from 3 to 6. With the right
  // password it stays at 1, since the confirmed object serves both requests. The plain http row
  // ends with S_OK although the status is 401: the unanswered challenge is simply the response.
  const Case cases[] = {
      {"/basic", "secret", true, S_OK, 200, 1, 0},
      {"/basic", "wrong", true, E_FAIL, 401, 3, 3},
      {"/locked", "secret", true, E_FAIL, 401, 3, 3},
      {"/basic", "secret", false, S_OK, 401, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.password + (c.secure ? " https" : " http"));
    auto url = [&c](const std::string& path) { return c.secure ? Nginx().SecureUrl(path) : Nginx().Url(path); };
    // A new provider for each row brings an empty pool, so credentials confirmed in one row cannot
    // answer the challenge of the next.
    Provider provider;
    int runs = 0;
    const char* password = c.password;
    provider->GetPool()->SetFactory(0, [&runs, password] { return new Login(&runs, password); });
    Request first;
    first->SetCallbackProvider(provider.object);
    first->SetVerifyPeer(false);
    const Outcome o = Send(first.object, url(c.path));
    EXPECT_EQ(o.result, c.result) << o.errorDetail;
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(runs, c.runsFirst);
    Request second;
    second->SetCallbackProvider(provider.object);
    second->SetVerifyPeer(false);
    // The query makes the second request recognizable in the log, for example
    // "/basic?second=secret". It does not change which location answers, because nginx matches
    // locations without the query.
    const std::string uri = std::string(c.path) + "?second=" + c.password;
    const Outcome again = Send(second.object, url(uri));
    EXPECT_EQ(again.status, c.status);
    EXPECT_EQ(runs, c.runsFirst + c.runsSecond);
    // The plain http row also ends with S_OK but sends no password, so the log line awaited below
    // would never come.
    if (c.result == S_OK && c.secure) {
      // nginx logs a request after answering it: once the accepted one is there, a challenge round
      // before it would be there too.
      auto ofSecond = [&uri](const std::vector<std::string>& lines) {
        std::vector<std::string> found;
        for (const std::string& line : lines)
          if (line.find(" " + uri + " ") != std::string::npos) found.push_back(line);
        return found;
      };
      const std::vector<std::string> lines = ofSecond(Nginx().LogLinesWhen([&](const std::vector<std::string>& all) {
        for (const std::string& line : ofSecond(all))
          if (line.find("auth=[Basic ") != std::string::npos) return true;
        return false;
      }));
      // A single line means that the password went out with the first try. A challenge round
      // before it would have left a second line with the same target.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("auth=[Basic "), std::string::npos) << lines[0];
    }
  }
}

TEST(HttpRequestCallbackProviderSystray, AnswersOfTheOperationsWithoutOwnState) {
  Provider provider;
  // The start value 1 differs from all three answers, so the total of 0 is shown to be written and
  // not just left over.
  DWORD connect = 1, stall = 1, total = 1;
  EXPECT_EQ(provider->GetTimeouts(&connect, &stall, &total), S_OK);
  EXPECT_EQ(connect, 10000u);
  EXPECT_EQ(stall, 670000u);
  EXPECT_EQ(total, 0u);
  // Handles of the dispatch windows: bound to this thread's window, or detached (without one).
  HttpRequestDispatchHandle* bound = provider->CreateDispatchHandle();
  HttpRequestDispatchHandle* detached = provider->CreateDetachedDispatchHandle();
  ASSERT_NE(bound, nullptr);
  ASSERT_NE(detached, nullptr);
  EXPECT_NE(static_cast<HttpRequestDispatchHandleSystray*>(bound)->GetWindow(), nullptr);
  EXPECT_EQ(static_cast<HttpRequestDispatchHandleSystray*>(detached)->GetWindow(), nullptr);
  EXPECT_FALSE(provider->SkipsDetachedDispatch());
  // A detached handle has no window to post to, and a null handle names none either, so both
  // dispatches fail and do not run on the calling thread instead.
  EXPECT_EQ(provider->Dispatch(nullptr, HttpRequestNotificationFinished, true, nullptr, detached), E_FAIL);
  EXPECT_EQ(provider->Dispatch(nullptr, HttpRequestNotificationFinished, false, nullptr, nullptr), E_FAIL);
  // A send on the window's own thread runs at once; without a sink it answers S_OK.
  EXPECT_EQ(provider->Dispatch(nullptr, HttpRequestNotificationFinished, false, nullptr, bound), S_OK);
  bound->Release();
  detached->Release();
  // The call has to accept null for both the authentication and the request.
  EXPECT_EQ(provider->ApplyDeviceToken(nullptr, nullptr), S_OK);
  // The process's own cache, one reference for each caller.
  HttpRequestHostStatusCache* cache = provider->GetHostStatusCache();
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(provider->GetHostStatusCache(), cache);
  cache->Release();
  cache->Release();
  // Without system proxies the settings describe an empty https record.
  EXPECT_STREQ(provider->DescribeProxies(nullptr).GetStr(), "Proxy settings: HTTPS>");
  Request request;
  // A request that went nowhere names no scheme and no proxy.
  EXPECT_STREQ(provider->DescribeProxies(request.object).GetStr(), "USEDPROXY[://];Proxy settings: HTTPS>");
}

// A request bound to the provider takes its share handle, an empty proxy list and its time-outs.
TEST(HttpRequestCallbackProviderSystray, RequestsOfOneProviderShareCookies) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  Provider provider;
  {
    // The first request is gone before the second one is made, so the cookie can only have
    // survived in the share that the provider holds.
    Request first;
    first->SetCallbackProvider(provider.object);
    EXPECT_EQ(Send(first.object, Nginx().Url("/setcookie")).body, "set");
  }
  Request second;
  second->SetCallbackProvider(provider.object);
  const Outcome o = Send(second.object, Nginx().Url("/showcookie"));
  EXPECT_EQ(o.result, S_OK) << o.errorDetail;
  EXPECT_EQ(o.body, "[shared=yes]\n");
  // The used proxy reads scheme, "://", proxy address. This request went to nginx directly over
  // http, so the scheme is filled in and the address after it stays empty.
  EXPECT_STREQ(provider->DescribeProxies(second.object).GetStr(), "USEDPROXY[http://];Proxy settings: HTTPS>");
  // A provider in another slot has a share of its own, so the cookie of the first one must not
  // show up here.
  Provider other;
  Request third;
  third->SetCallbackProvider(other.object);
  EXPECT_EQ(Send(third.object, Nginx().Url("/showcookie")).body, "[]\n");
}

// The reset of the logout: the next request gets a new share handle without the old cookies, while
// a request that holds the old handle keeps it.
TEST(ResetHttpSession, TheNextRequestStartsWithoutTheSharedCookies) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  // A missing session and a session with an empty slot are told apart from success, but not from
  // each other.
  EXPECT_EQ(ResetHttpSession(nullptr), E_FAIL);
  CXCommon::HttpRequestSystraySession empty;
  EXPECT_EQ(ResetHttpSession(&empty), E_FAIL);
  Provider provider;
  {
    Request first;
    first->SetCallbackProvider(provider.object);
    EXPECT_EQ(Send(first.object, Nginx().Url("/setcookie")).body, "set");
  }
  // Holding the old handle keeps its memory in use, so the new handle cannot get the same address
  // and the comparison of the two pointers below is meaningful.
  HttpRequestCURLShareHandle* old = nullptr;
  ASSERT_EQ(provider->GetShareHolder()->GetHandle(&old), S_OK);
  EXPECT_EQ(ResetHttpSession(&provider.session), S_OK);
  HttpRequestCURLShareHandle* renewed = nullptr;
  // After the reset the holder makes a new handle when it is next asked. The reset itself does not
  // leave the session without a share.
  ASSERT_EQ(provider->GetShareHolder()->GetHandle(&renewed), S_OK);
  EXPECT_NE(renewed, old);
  renewed->Release();
  old->Release();
  Request second;
  second->SetCallbackProvider(provider.object);
  EXPECT_EQ(Send(second.object, Nginx().Url("/showcookie")).body, "[]\n");
  // Releasing an empty holder again changes nothing.
  HttpRequestCURLShare::ReleaseHandle(nullptr);
  EXPECT_EQ(ResetHttpSession(&provider.session), S_OK);
}

TEST(HttpRequestCallbackProviderSystray, CredentialsComeFromThePoolWithinTheBudget) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  Provider provider;
  provider->AssignIdentity(AnsiStr("alice@home"));
  std::vector<HttpAuthenticationInputData> seen;
  provider->GetPool()->SetFactory(0, [&seen] { return new Answer(&seen); });
  Request request;
  // This request has no provider, so nothing answers the 401. It only leaves the address and the
  // realm in the request object, from which the direct calls below build the input of the
  // authentication.
  const Outcome o = Send(request.object, Nginx().Url("/locked"));
  ASSERT_EQ(o.status, 401);
  struct Case {
    DWORD attempt, supplied;
    bool asks;
  };
  // The attempts and the credentials already supplied are limited separately. Attempt 4 with 1
  // supplied still runs an authentication, attempt 5 is refused, and so is attempt 1 once 5 were
  // supplied.
  const Case cases[] = {{5, 1, false}, {4, 1, true}, {1, 5, false}};
  for (const Case& c : cases) {
    bool cancelled = true, without = true;
    HRESULT code = S_FALSE;
    HttpAuthentication* got = provider->GetCredentials(request.object, false, c.attempt, c.supplied, true,
                                                       &cancelled, &without, &code, nullptr);
    SCOPED_TRACE(std::to_string(c.attempt) + " " + std::to_string(c.supplied));
    EXPECT_EQ(got != nullptr, c.asks);
    if (got != nullptr) {
      // Confirmed, the object serves the next request to the host without a challenge.
      EXPECT_EQ(provider->GetConfirmedCredentials(request->GetUrl()), nullptr);
      provider->ConfirmAuthentication(got);
      // The lookup uses another path than the one that was challenged, which shows that confirmed
      // credentials go by the server and not by the full address.
      HttpAuthentication* confirmed = provider->GetConfirmedCredentials(AnsiStr(Nginx().Url("/hello").c_str()));
      EXPECT_EQ(confirmed, got);
      if (confirmed != nullptr) confirmed->Release();
      // Discarding makes the pool forget the object, but the caller's reference stays valid and
      // still has to be released.
      provider->DiscardAuthentication(got);
      EXPECT_EQ(provider->GetConfirmedCredentials(request->GetUrl()), nullptr);
      got->Release();
    }
  }
  // Only the middle row reached the factory's object. The refused rows ended before any
  // authentication ran.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_STREQ(seen[0].url.GetStr(), Nginx().Url("/locked").c_str());
  EXPECT_STREQ(seen[0].realm.GetStr(), request->GetServerRealm().GetStr());
  EXPECT_STREQ(seen[0].identity.GetStr(), "alice@home");
  EXPECT_EQ(seen[0].scheme, 0);
  EXPECT_TRUE(seen[0].interactive);
  EXPECT_FALSE(seen[0].proxy);
  // The HTTP abort closes the pool: nothing is handed out after.
  provider->CancelAllAuthentications();
  HRESULT code = S_OK;
  EXPECT_EQ(provider->GetCredentials(request.object, false, 1, 0, true, nullptr, nullptr, &code, nullptr), nullptr);
  EXPECT_EQ(provider->GetAutomaticLogon(request.object, false, &code), nullptr);
  EXPECT_EQ(code, E_OUTOFMEMORY);
}

TEST(HttpRequestCallbackProviderSystray, DeviceTokenOnlyForKindTwoAndTheFirstAttempts) {
  Provider provider;
  std::vector<HttpAuthenticationInputData> seen;
  provider->GetPool()->SetFactory(2, [&seen] { return new Answer(&seen); });
  // A factory for kind 1 is registered as well, so the refused row {1, 1} below shows the
  // provider's own choice and not a missing factory. The client certificate further down is what
  // uses this factory.
  provider->GetPool()->SetFactory(1, [&seen] { return new Answer(&seen); });
  Request request;
  struct Case {
    LONG kind;
    DWORD attempt;
    bool gives;
  };
  // For kind 2 the attempts 0 and 1 give a token and attempt 2 does not. The other kinds give none
  // even at attempt 1.
  const Case cases[] = {{2, 0, true}, {2, 1, true}, {2, 2, false}, {1, 1, false}, {0, 1, false}};
  for (const Case& c : cases) {
    HttpAuthentication* got = provider->GetDeviceToken(request.object, c.kind, c.attempt, nullptr, nullptr);
    EXPECT_EQ(got != nullptr, c.gives) << c.kind << " " << c.attempt;
    if (got != nullptr) got->Release();
  }
  // One object for the host: the second call reuses the first one's result.
  ASSERT_EQ(seen.size(), 1u);
  // A device token is asked for without interaction, while the certificate request below passes on
  // the caller's true together with the issuers the server accepts.
  EXPECT_FALSE(seen[0].interactive);
  const std::vector<AnsiStr> issuers = {AnsiStr("CN=Root")};
  HttpAuthentication* certificate =
      provider->GetClientCertificate(request.object, 1, 0, true, issuers, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(certificate, nullptr);
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[1].acceptableIssuers.size(), 1u);
  EXPECT_STREQ(seen[1].acceptableIssuers[0].GetStr(), "CN=Root");
  EXPECT_TRUE(seen[1].interactive);
  certificate->Release();
}

// The user context's own server comes from the command line's "url" and "user" options.
TEST(HttpRequestCallbackProviderSystray, DeviceTokenKindForTheOwnServerOnly) {
  // The options are read from the command line of the process, so the test starts itself again in
  // a child that has them. The parent only provides the server and judges the child's output.
  if (!respawn::InChild()) {
    ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
    const respawn::Result result =
        respawn::Run("HttpRequestCallbackProviderSystray.DeviceTokenKindForTheOwnServerOnly",
                     {"-URL=" + Nginx().Url("/own/"), "-user=alice"}, {});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // A test filter that matches nothing also exits with 0. Counting the line for one passed test
    // catches a name above that no longer fits this test.
    EXPECT_EQ(respawn::CountOf(result.output, "[  PASSED  ] 1 test"), 1u) << result.output;
    return;
  }
  // The child asks the parent's server, whose own part the option names.
  const std::string own = QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr("")).GetStr();
  // The last five characters are "/own/", and cutting them leaves the scheme, host and port. The
  // length check keeps the unsigned subtraction below from wrapping around. The child must not
  // call Nginx(), which would start a second server that the option does not name.
  ASSERT_GT(own.size(), 5u);
  const std::string server = own.substr(0, own.size() - 5);
  Provider provider;
  struct Case {
    const char* path;
    bool needs;
    LONG kind;
  };
  // /own/ and /OWN/ both give kind 2, so the comparison with the option's path ignores case.
  // /other/ sends the same error header, which is enough for true, but it lies outside the own
  // server's part and the kind stays -1. /locked has no such header and gives false.
  const Case cases[] = {{"/own/file", true, 2}, {"/OWN/file", true, 2}, {"/other/file", true, -1},
                        {"/locked", false, -1}};
  for (const Case& c : cases) {
    Request request;
    Send(request.object, server + c.path);
    LONG kind = -1;
    EXPECT_EQ(provider->NeedsDeviceToken(request.object, 1, &kind), c.needs) << c.path;
    EXPECT_EQ(kind, c.kind) << c.path;
  }
}

// A host status cache that keeps what the transfer told it.
class RecordingCache final : public HttpRequestHostStatusCache {
 public:
  // The settings are copied at the time of the report, so the test can look at them after the
  // probe request itself is gone.
  struct Call {
    std::string host, url;
    DWORD milliseconds = 0;
    bool probe = false;
    HttpRequestCURL::Settings settings;
  };
  // Every question is noted, also one answered with false. The tests use this to tell which
  // entries were looked up before they were tried.
  bool IsHostUnreachable(const AnsiStr& host) override {
    asked.push_back(host.GetStr());
    return unreachable.count(host.GetStr()) != 0;
  }
  // The probe is neither kept nor sent, so no second transfer disturbs the count of proxy
  // requests. A null probe makes the cast give null, and the settings stay at their defaults.
  bool HostWasUnreachable(const AnsiStr& host, DWORD milliseconds, const AnsiStr& url, HttpRequest* probe) override {
    Call call{host.GetStr(), url.GetStr(), milliseconds, probe != nullptr, {}};
    if (auto* curl = dynamic_cast<HttpRequestCURL*>(probe)) call.settings = curl->GetSettings();
    calls.push_back(call);
    return records;
  }
  void ForgetHost(const AnsiStr& host) override { forgotten.push_back(host.GetStr()); }
  bool IsUrlFresh(const AnsiStr&) override { return false; }
  void MarkUrlFresh(const AnsiStr&, DWORD) override {}
  void ResetUrlStates() override {}
  LONG GetSecurityState(const AnsiStr&) override { return 0; }
  void SetSecurityState(const AnsiStr&, LONG) override {}
  void ReportError(const AnsiStr&, const AnsiStr&, bool) override {}
  std::vector<Call> calls;
  std::vector<std::string> forgotten;
  // What HostWasUnreachable answers. With false the transfer takes the entry as reachable after
  // all and does not go on to the next one.
  bool records = true;
  std::set<std::string> unreachable;
  std::vector<std::string> asked;
};

// Accepts connections into its backlog and never answers.
struct SilentPort {
  // Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
  // kernel completes connections into the backlog without any accept, so a client connects and
  // then waits for an answer. If a step fails, port stays 0, which the test checks before use.
  SilentPort() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentPort() { close(fd); }
  int fd = -1;
  int port = 0;
};

// Adopt takes over the reference that new gives, so no Release is needed here. The order of the
// addresses is kept, and it is the order in which the transfer tries them.
HttpRequestProxyList Proxies(const std::vector<std::string>& addresses) {
  HttpRequestProxyList list;
  for (const std::string& address : addresses) {
    auto* entry = new HttpRequestProxyServer;
    entry->address = AnsiStr(address.c_str());
    list.push_back(RefPtr<HttpRequestProxyServer>::Adopt(entry));
  }
  return list;
}

TEST(HttpRequestCallbackProviderSystray, ProxyThatFailedIsReportedAndProbedOnlyAfterATimeOutAmongSeveral) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  httptest::TinyProxy proxy;
  ASSERT_TRUE(proxy.Running());
  SilentPort silent;
  ASSERT_NE(silent.port, 0);
  httptest::ReservedPort closed;  // nobody listens on it, and nobody takes it meanwhile
  const std::string refused = "127.0.0.1:" + std::to_string(closed.port);
  const std::string quiet = "127.0.0.1:" + std::to_string(silent.port);
  struct Case {
    std::vector<std::string> entries;
    bool records;
    bool probe;
    bool through;  // the request reaches nginx through the next entry
  };
  // A probe is made when the entry timed out and another entry follows: the silent proxy before a
  // working one gets a probe, the refused one and the silent one standing alone do not. In the
  // last row the cache answers false, so the request fails although a working proxy comes next.
  const Case cases[] = {
      {{quiet, proxy.Address()}, true, true, true},
      {{refused, proxy.Address()}, true, false, true},
      {{quiet}, true, false, false},
      {{quiet, proxy.Address()}, false, true, false},
  };
  RecordingCache* cache = new RecordingCache;
  // Each call adds a reference for the provider that takes the result. The test keeps the one from
  // new, so it can still read the cache after a provider has gone.
  HttpRequestCallbackProviderSystray::SetHostStatusCacheFactory([cache] {
    cache->AddRef();
    return cache;
  });
  Provider provider;
  // The factory is shared by the process and holds a plain pointer to this cache. Init has already
  // used it, so it is taken out at once, before a later provider could call it with a dead
  // pointer.
  HttpRequestCallbackProviderSystray::SetHostStatusCacheFactory(nullptr);
  HttpRequestHostStatusCache* given = provider->GetHostStatusCache();
  EXPECT_EQ(given, cache);
  if (given != nullptr) given->Release();
  // The proxy's list of requests grows over all rows, so the expected size is a running sum: 1, 2,
  // 2 and 2 after the four rows.
  size_t proxied = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.front() + (c.records ? " recorded" : " reached"));
    cache->calls.clear();
    cache->records = c.records;
    Request request;
    request->SetCallbackProvider(provider.object);
    // Without these two switches the provider would choose the proxies and the time-outs itself,
    // in place of the list and the short times set below.
    request->SetProxySelection(false);
    request->SetProviderTimeouts(false);
    // The silent proxy ends the transfer by the total time-out; a refused one gets no second round.
    request->SetTimeouts(500, 0, 1000);
    request->SetProxies(Proxies(c.entries));
    const Outcome o = Send(request.object, Nginx().Url("/hello"));
    EXPECT_EQ(o.body == "hello", c.through) << o.errorDetail;
    if (c.through) ++proxied;
    EXPECT_EQ(proxy.Requests().size(), proxied);
    ASSERT_FALSE(cache->calls.empty());
    // A failing request may report the same entry more than once, so only the first report is
    // compared. Its host is the entry's address with the port, and the 1800000 milliseconds are 30
    // minutes.
    const RecordingCache::Call& call = cache->calls.front();
    EXPECT_EQ(call.host, c.entries.front());
    EXPECT_EQ(call.milliseconds, 1800000u);
    EXPECT_EQ(call.url, Nginx().Url("/hello"));
    EXPECT_EQ(call.probe, c.probe);
    if (c.probe) {
      // The probe goes through the failed proxy alone and does not take over the request's short
      // times of 500 and 1000 milliseconds. It has no provider, so it asks for no login, share or
      // cache, and its own failure cannot start another probe.
      const HttpRequestCURL::Settings& s = call.settings;
      EXPECT_FALSE(s.hasProvider);
      ASSERT_EQ(s.proxies.size(), 1u);
      EXPECT_STREQ(s.proxies[0]->address.GetStr(), quiet.c_str());
      EXPECT_EQ(s.connectMs, 10000u);
      EXPECT_EQ(s.lowSpeedSeconds, 5u);
      EXPECT_EQ(s.totalMs, 15000u);
      EXPECT_FALSE(s.serverChallenge || s.serverLogon || s.proxyChallenge || s.proxyLogon);
      EXPECT_FALSE(s.shareAttachment || s.proxySelection || s.providerTimeouts || s.hostStatus);
      EXPECT_TRUE(s.certificateRetry);
    }
  }
  cache->Release();
}

// An entry the cache knows as unreachable is not tried, unless it is the last one.
TEST(HttpRequestCallbackProviderSystray, ProxyKnownAsUnreachableIsPassedOver) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  httptest::TinyProxy proxy;
  ASSERT_TRUE(proxy.Running());
  httptest::ReservedPort closed;  // nobody listens on it, and nobody takes it meanwhile
  const std::string refused = "127.0.0.1:" + std::to_string(closed.port);
  struct Case {
    std::vector<std::string> entries;
    bool through;
    bool reported;  // the failure is told to the cache (once per connect retry)
  };
  const Case cases[] = {
      {{refused, proxy.Address()}, true, false},
      {{refused}, false, true},
  };
  RecordingCache* cache = new RecordingCache;
  // The cache knows the address before any request is sent, so the first row never connects to it
  // and has no failure to report.
  cache->unreachable.insert(refused);
  HttpRequestCallbackProviderSystray::SetHostStatusCacheFactory([cache] {
    cache->AddRef();
    return cache;
  });
  Provider provider;
  HttpRequestCallbackProviderSystray::SetHostStatusCacheFactory(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.size());
    cache->calls.clear();
    cache->asked.clear();
    Request request;
    request->SetCallbackProvider(provider.object);
    request->SetProxySelection(false);
    request->SetProviderTimeouts(false);
    request->SetTimeouts(500, 0, 1000);
    request->SetProxies(Proxies(c.entries));
    const Outcome o = Send(request.object, Nginx().Url("/hello"));
    EXPECT_EQ(o.body == "hello", c.through) << o.errorDetail;
    EXPECT_EQ(!cache->calls.empty(), c.reported);
    for (const RecordingCache::Call& call : cache->calls) EXPECT_EQ(call.host, refused);
    // The last entry is not looked up, as there is nothing left to pass on to. Two entries give
    // one question, a single entry gives none and is tried although it is known as unreachable.
    EXPECT_EQ(cache->asked.size(), c.entries.size() - 1);
  }
  cache->Release();
}

// A proxy that wants a login gets the pool's credentials in the next round.
TEST(HttpRequestCallbackProviderSystray, ProxyChallengeIsAnsweredWithThePoolsCredentials) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  httptest::TinyProxy proxy("bob", "secret");
  ASSERT_TRUE(proxy.Running());
  struct Case {
    const char* password;
    LONG status;
    int runs;
  };
  // tinyproxy answers wrong credentials with a 401 of its own, so only the accepted login is shown here.
  const Case cases[] = {{"secret", 200, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    Provider provider;
    int runs = 0;
    const char* password = c.password;
    // The same kind of factory serves the server's and the proxy's challenge. Unlike a server that
    // offers only Basic over plain http, the proxy does get its answer here: one run, then status
    // 200.
    provider->GetPool()->SetFactory(0, [&runs, password] { return new Login(&runs, password); });
    Request request;
    request->SetCallbackProvider(provider.object);
    request->SetProxySelection(false);
    request->SetProxies(Proxies({proxy.Address()}));
    const Outcome o = Send(request.object, Nginx().Url("/hello"));
    EXPECT_EQ(o.status, c.status) << o.errorDetail;
    EXPECT_EQ(o.body == "hello", c.status == 200);
    EXPECT_EQ(runs, c.runs);
  }
}

// The systray provider, except that the server takes the first token it is sent: only the first
// answer wants one.
class AcceptingProvider final : public HttpRequestCallbackProvider {
 public:
  // The inner provider is not referenced, so it has to outlive this object. In the test below the
  // fixture that owns it is declared first and destroyed last.
  explicit AcceptingProvider(HttpRequestCallbackProviderSystray* inner) : inner_(inner) {}
  HRESULT GetTimeouts(DWORD* c, DWORD* s, DWORD* t) override { return inner_->GetTimeouts(c, s, t); }
  HttpAuthentication* GetConfirmedCredentials(const AnsiStr& u) override { return inner_->GetConfirmedCredentials(u); }
  HttpAuthentication* GetConfirmedDeviceToken(const AnsiStr& u) override { return inner_->GetConfirmedDeviceToken(u); }
  HttpAuthentication* GetCredentials(HttpRequest* r, bool p, DWORD a, DWORD s, bool i, bool* c, bool* w, HRESULT* e,
                                     AnsiStr* t) override {
    return inner_->GetCredentials(r, p, a, s, i, c, w, e, t);
  }
  HttpAuthentication* GetAutomaticLogon(HttpRequest* r, bool p, HRESULT* e) override {
    return inner_->GetAutomaticLogon(r, p, e);
  }
  HttpAuthentication* GetConfirmedClientCertificate(const AnsiStr& u) override {
    return inner_->GetConfirmedClientCertificate(u);
  }
  HttpAuthentication* GetClientCertificate(HttpRequest* r, DWORD a, DWORD s, bool i, const std::vector<AnsiStr>& x,
                                           bool* c, bool* w, HRESULT* e, AnsiStr* t) override {
    return inner_->GetClientCertificate(r, a, s, i, x, c, w, e, t);
  }
  // From the second check on the inner provider is not asked and the kind is left as it was. The
  // transfer then takes the token as accepted, although the server still answers 400.
  bool NeedsDeviceToken(HttpRequest* r, DWORD a, LONG* k) override {
    ++checks;
    return checks == 1 && inner_->NeedsDeviceToken(r, a, k);
  }
  HttpAuthentication* GetDeviceToken(HttpRequest* r, LONG k, DWORD a, HRESULT* e, AnsiStr* t) override {
    return inner_->GetDeviceToken(r, k, a, e, t);
  }
  HRESULT ApplyDeviceToken(HttpAuthentication* a, HttpRequest* r) override {
    ++applied;
    return inner_->ApplyDeviceToken(a, r);
  }
  void DiscardAuthentication(HttpAuthentication* a) override { inner_->DiscardAuthentication(a); }
  void ConfirmAuthentication(HttpAuthentication* a) override { inner_->ConfirmAuthentication(a); }
  HRESULT SelectProxies(HttpRequest* r) override { return inner_->SelectProxies(r); }
  HRESULT AttachShareHandle(HttpRequest* r) override { return inner_->AttachShareHandle(r); }
  HttpRequestDispatchHandle* CreateDispatchHandle() override { return inner_->CreateDispatchHandle(); }
  HttpRequestDispatchHandle* CreateDetachedDispatchHandle() override { return inner_->CreateDetachedDispatchHandle(); }
  bool SkipsDetachedDispatch() override { return inner_->SkipsDetachedDispatch(); }
  HRESULT Dispatch(HttpRequest* r, HttpRequestNotificationType c, bool p, IHttpRequestNotification* s,
                   HttpRequestDispatchHandle* h) override {
    return inner_->Dispatch(r, c, p, s, h);
  }
  HttpRequestHostStatusCache* GetHostStatusCache() override { return inner_->GetHostStatusCache(); }
  AnsiStr DescribeProxies(HttpRequest* r) override { return inner_->DescribeProxies(r); }
  int checks = 0, applied = 0;

 private:
  // With a private destructor the object can neither stand on the stack nor be deleted from
  // outside. It is made with new and ends with its last Release.
  ~AcceptingProvider() override = default;
  HttpRequestCallbackProviderSystray* inner_;
};

// A kind-2 answer of the own server asks the pool for the device token and sends the request again;
// a second such answer ends the request, since the token is asked for once.
TEST(HttpRequestCallbackProviderSystray, DeviceTokenAnswerRetriesWithTheToken) {
  if (!respawn::InChild()) {
    ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
    const respawn::Result result = respawn::Run("HttpRequestCallbackProviderSystray.DeviceTokenAnswerRetriesWithTheToken",
                                                {"-URL=" + Nginx().Url("/own/"), "-user=alice"}, {});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(respawn::CountOf(result.output, "[  PASSED  ] 1 test"), 1u) << result.output;
    return;
  }
  const std::string own = QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr("")).GetStr();
  struct Case {
    const char* path;
    size_t runs;
  };
  // The option ends in "/own/", so the first row asks for /own/file: the first 400 runs one
  // authentication, the repeated request gets 400 again and fails. The second row resolves to
  // /hello, which answers 200 and needs no token.
  const Case cases[] = {{"file", 1}, {"../hello", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Provider provider;
    std::vector<HttpAuthenticationInputData> seen;
    provider->GetPool()->SetFactory(2, [&seen] { return new Answer(&seen); });
    Request request;
    request->SetCallbackProvider(provider.object);
    const Outcome o = Send(request.object, own + c.path);
    EXPECT_EQ(seen.size(), c.runs);
    EXPECT_EQ(o.status, c.runs != 0 ? 400 : 200);
    EXPECT_EQ(FAILED(o.result), c.runs != 0) << o.errorDetail;
  }
  // A token the server took is confirmed and kept: the request ends after that attempt.
  Provider provider;
  std::vector<HttpAuthenticationInputData> seen;
  provider->GetPool()->SetFactory(2, [&seen] { return new Answer(&seen); });
  // The test keeps the reference from new beyond the request's scope, so the counters can be read
  // after the request has let go of the provider.
  AcceptingProvider* accepting = new AcceptingProvider(provider.object);
  {
    Request request;
    request->SetCallbackProvider(accepting);
    Send(request.object, own + "file");
  }
  EXPECT_EQ(seen.size(), 1u);
  // Two checks stand for two answers, the one that wanted a token and the one to the repeated
  // request. The token was applied once, in between.
  EXPECT_EQ(accepting->checks, 2);
  EXPECT_EQ(accepting->applied, 1);
  // The lookup goes to the inner provider's pool, where the confirmed token has to be found by the
  // address alone. The reference it returns belongs to the test.
  HttpAuthentication* kept = provider->GetConfirmedDeviceToken(AnsiStr((own + "file").c_str()));
  EXPECT_NE(kept, nullptr);
  if (kept != nullptr) kept->Release();
  accepting->Release();
}

}  // namespace
