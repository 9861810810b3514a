/*
 * Checks the libcurl back end against live local servers: an nginx with the places below, and
 * small scripted servers that drop, delay or never end their answers. A typical case opens a
 * client, sends, and compares three views of the result: the client's own state, the trace lines
 * kept in g_lines, and what nginx wrote to its log. The connection pool, the nginx server and the
 * debug switch belong to the process, not to a test, so several cases count on a process in which
 * no earlier request ran. Certificate cases first rewrite the ROOT and CA stores under the private
 * home, then force a new handshake. The table cases need no server and compare texts directly.
 */
#include "qiv/oss/httpclient/curl/libcurl_imp_internal.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/wincrypt.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace QivOssHttpCli;
namespace fs = std::filesystem;

// The places nginx serves. The /see and /away places pass the query on, so a case can put its own
// mark in the URL and find the follow-up request in the log by it. /r1 and /r2 drop the query.
// /seen and /sized echo what arrived, which shows whether a body was sent again or cut. /nothing
// closes the connection without a reply, and the 1k body limits let nginx refuse a large upload by
// its announced length.
const char* const kLocations = R"(
    absolute_redirect off;
    location = /hello { add_header X-Test one; add_header X-Other two; return 200 "hello"; }
    location = /chunked { echo_duplicate 1234 "a"; }
    location = /r1 { add_header X-Stage one; return 302 /r2; }
    location = /r2 { add_header X-Stage two; return 302 /final; }
    location = /final { add_header X-Stage final; return 200 "done"; }
    location = /r307 { return 307 /final; }
    location = /see301 { return 301 /seen$is_args$args; }
    location = /see302 { return 302 /seen$is_args$args; }
    location = /see303 { return 303 /seen$is_args$args; }
    location = /see307 { return 307 /seen$is_args$args; }
    location = /see308 { return 308 /seen$is_args$args; }
    location = /away303 { return 303 http://localhost:$server_port/seen$is_args$args; }
    location = /away307 { return 307 http://localhost:$server_port/seen$is_args$args; }
    location = /see303r1 { return 303 /r1; }
    location = /tofile { return 302 file:///etc/passwd; }
    location = /seen { client_max_body_size 1k; echo_read_request_body; echo "[$request_method $request_body]"; }
    location = /basic { auth_basic "tests"; auth_basic_user_file @DIR@/htpasswd; echo "in"; }
    location = /nothing { return 444; }
    location = /upload { client_max_body_size 1k; return 200 "got"; }
    location = /setcookie { add_header Set-Cookie "shared=yes; Path=/"; return 200 "set"; }
    location = /showcookie { echo "[$http_cookie]"; }
    location = /sized { client_max_body_size 1k; echo_read_request_body; echo "[$request_body]"; }
    location = /secret { add_header Set-Cookie "session=SECRETSETCOOKIE"; add_header Location "/next?SECRETLOCATION=1";
                         return 200 "s"; }
)";

// The function-local static is built on the first call and shared by later ones in the process.
// Its log therefore keeps the lines of earlier cases, so a search has to use a text that fits one
// case only.
httptest::NginxServer& Nginx() {
  // Stopped when the test process ends.
  static httptest::NginxServer server(kLocations);
  return server;
}

// The directory of one certificate store below the private home; the callers pass "ROOT" or "CA".
std::string Store(const char* name) { return plattest::PrivatePlaces().home + "/certificates/" + name; }

// The layer's stores hold the test root and, when asked, the intermediate; nothing the machine
// trusts takes part.
void TrustTestRoot(bool withIntermediate) {
  // The error_code overloads do not throw, so a store that cannot be removed does not end the test
  // here. Both stores go first, because an intermediate left by an earlier case would complete a
  // chain that is meant to stay incomplete.
  std::error_code ignored;
  fs::remove_all(Store("ROOT"), ignored);
  fs::remove_all(Store("CA"), ignored);
  // copy_file does not make the parent directory, so it has to exist before the copy.
  fs::create_directories(Store("ROOT"));
  fs::copy_file(httptest::TestCerts() + "/root.pem", Store("ROOT") + "/root.pem");
  // Without the intermediate the CA directory stays away altogether; it is not left as an empty
  // store.
  if (withIntermediate) {
    fs::create_directories(Store("CA"));
    fs::copy_file(httptest::TestCerts() + "/inter.pem", Store("CA") + "/inter.pem");
  }
}

// The trace lines of the running test, in order of arrival. The lock guards them because the
// handler may be called on another thread while the test counts.
std::vector<std::string> g_lines;
std::mutex g_linesLock;
bool KeepLine(const char* line) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  g_lines.emplace_back(line);
  return true;
}

// The number of kept lines that contain the text; a line that holds it twice counts once. Callers
// include the method name and "Retry " in the text, so the two places that repeat a request are
// counted apart.
size_t CountLines(const std::string& needle) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  return static_cast<size_t>(std::count_if(g_lines.begin(), g_lines.end(),
                                           [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

// Gives a test an empty list of trace lines and a certificate root directory of its own, and
// offers helpers that turn the client's results and nginx's log into plain strings for comparison.
class LibCurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string roots = plattest::PrivatePlaces().home + "/../noroots";
    // Nothing here puts a certificate into this directory, so what a test trusts comes from the
    // stores that TrustTestRoot fills.
    fs::create_directories(roots);
    // The last argument replaces a value already set in the environment, so the surroundings of
    // the test run do not decide the outcome.
    setenv("QIVPLAT_CERT_ROOTS", roots.c_str(), 1);
    // The list is emptied before the handler is set. Exact counts such as 10 retry lines hold only
    // if nothing is left over from an earlier test.
    g_lines.clear();
    QivGuiTrace::TraceSetStrHandler(KeepLine);
  }
  // With the handler gone, lines traced after the test no longer reach g_lines.
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }

  // A client of the back end (reuse on), not through the handle, so the tests can read its state.
  static HttpClientLibCurl* NewClient() { return static_cast<HttpClientLibCurl*>(CreateLibCurlClient(true)); }

  // The text is copied into a std::string before the local AnsiStr goes. The copy ends at the
  // first zero byte, so this suits text bodies only; sizes are checked with GetBodySize.
  static std::string Body(HttpClientBase* client) {
    AnsiStr text;
    client->GetResponseText(text);
    return text.GetStr();
  }
  // The result code is dropped, so an absent header and an empty one both come back as "". A test
  // that must tell them apart calls GetResponseHeader itself and looks for S_FALSE.
  static std::string Header(HttpClientBase* client, const char* name) {
    AnsiStr value;
    client->GetResponseHeader(name, value);
    return value.GetStr();
  }
  // Empty after a successful call. It is also streamed into the assertions, so a failed Send shows
  // its reason.
  static std::string LastError(HttpClientBase* client) {
    AnsiStr text;
    client->GetLastErrorMessage(text);
    return text.GetStr();
  }
  // The connection numbers nginx logged for requests of a path, once it logged at least that many.
  static std::vector<std::string> ConnectionsOf(const std::string& path, size_t expected) {
    // The same filter serves twice: inside the wait, to count the matching lines, and on the lines
    // returned, to read out their connections. The two can therefore not disagree about what
    // matches.
    auto of = [&](const std::vector<std::string>& lines) {
      std::vector<std::string> connections;
      for (const std::string& line : lines) {
        std::istringstream fields(line);
        std::string port, connection, method, uri;
        // A log line starts with port, connection number, method and URI, parted by blanks; the
        // rest of the line is not read here.
        fields >> port >> connection >> method >> uri;
        // The whole URI has to match, query included: "/hello" does not find "/hello?x". The port
        // is joined to the number, so requests on two ports do not pass for one connection.
        if (uri == path) connections.push_back(port + "#" + connection);
      }
      return connections;
    };
    return of(Nginx().LogLinesWhen([&](const std::vector<std::string>& lines) { return of(lines).size() >= expected; }));
  }
  static bool Logged(const std::string& text) {
    // nginx may write its line after the client already has the answer, so the log is awaited
    // instead of read once.
    std::vector<std::string> lines = Nginx().LogLinesWhen([&](const std::vector<std::string>& all) {
      for (const std::string& line : all) {
        if (line.find(text) != std::string::npos) return true;
      }
      return false;
    });
    // The wait hands back lines, not a verdict, so they are searched again to learn whether the
    // text is really there.
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The pooled connection of a server goes, so the next request makes a new one (and a handshake).
  static void DropPooled(const std::string& url) {
    // Acquire either takes the kept record of this server out of the pool or makes a new one.
    // Freeing it is right in both cases, so isNew is not looked at. One call removes at most one
    // record.
    bool isNew = false;
    PooledConnection* connection = ConnectionPool::Get()->Acquire(url.c_str(), isNew);
    FreeConnection(connection);
  }
};

// ---- tables ----

TEST(LibCurlTablesTest, CodeNamesAndTexts) {
  // The names are written out as text instead of being built from curl.h, so the table does not
  // move with the installed libcurl. The rows include the edges: 51, 93, 99 and -1 have no name
  // and fall back to "CURLcode: N", while 100 still has one.
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "CURLE_OK/0"},
      {7, "CURLE_COULDNT_CONNECT/7"},
      {20, "CURLE_OBSOLETE20/20"},
      {49, "CURLE_TELNET_OPTION_SYNTAX/49"},
      {50, "CURLE_OBSOLETE50/50"},
      {51, "CURLcode: 51"},
      {52, "CURLE_GOT_NOTHING/52"},
      {57, "CURLE_OBSOLETE57/57"},
      {60, "CURLE_PEER_FAILED_VERIFICATION/60"},
      {62, "CURLE_LDAP_INVALID_URL/62"},
      {75, "CURLE_CONV_FAILED/75"},
      {76, "CURLE_CONV_REQD/76"},
      {92, "CURLE_HTTP2_STREAM/92"},
      {93, "CURLcode: 93"},
      {99, "CURLcode: 99"},
      {100, "CURL_LAST/100"},
      {-1, "CURLcode: -1"},
  };
  for (const Case& c : cases) EXPECT_STREQ(CurlCodeText(c.code).GetStr(), c.text) << c.code;
}

// The texts are compared byte by byte, spelling and case included, so a change of wording in the
// table shows here. Codes in the gaps, such as 103, 299 and 418, must give the fallback with their
// number.
TEST(LibCurlTablesTest, StatusTexts) {
  struct Case {
    LONG status;
    const char* text;
  } cases[] = {
      {100, "Continue"},       {102, "Processing"},
      {103, "Invalid Status 103"},
      {200, "OK"},             {203, "Non-authorative Information"},
      {207, "MultiStatus"},    {299, "Invalid Status 299"},
      {306, "Unused"},         {307, "Temporary Redirect"},
      {402, "Payment required"}, {416, "Requested Range Not Satisfyable"},
      {417, "Expectation Failed"}, {418, "Invalid Status 418"},
      {422, "Unprocessable Entity"}, {425, "Insufficient Space On Resource"},
      {505, "HTTP Version Not Supported"}, {506, "Invalid Status 506"},
      {507, "Insufficient Storage"}, {0, "Invalid Status 0"},
  };
  for (const Case& c : cases) EXPECT_STREQ(HttpStatusText(c.status).GetStr(), c.text) << c.status;
}

TEST(LibCurlTablesTest, ConnectionKeys) {
  struct Case {
    const char* url;
    const char* key;
  } cases[] = {
      {"http://host:8080/a/b", "host:8080"},
      {"https://host:8080/c", "host:8080"},
      {"http://host", "host"},
      {"HTTP://host/x", "HTTP:"},
      {"host:1/y", "host:1"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(ConnectionKey(c.url).GetStr(), c.key) << c.url;
}

// ---- requests ----

TEST_F(LibCurlTest, StatusHeadersAndBodyOverHttpAndHttps) {
  // Stops the test with nginx's own message when the server did not start; otherwise the requests
  // below would fail with errors that hide the cause.
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  // Needed for the second URL only; without the test root its handshake would be refused.
  TrustTestRoot(true);
  for (const std::string& url : {Nginx().Url("/hello"), Nginx().SecureUrl("/hello")}) {
    SCOPED_TRACE(url);
    HttpClientLibCurl* client = NewClient();
    ASSERT_EQ(client->Open("GET", url.c_str(), false), S_OK);
    ASSERT_EQ(client->Send(), S_OK) << LastError(client);
    LONG status = 0;
    client->GetStatus(&status);
    EXPECT_EQ(status, 200);
    AnsiStr statusText;
    client->GetStatusText(statusText);
    EXPECT_STREQ(statusText.GetStr(), "OK");
    // nginx sends the header as "X-Test"; asking for it in lower case shows that the lookup
    // ignores case.
    EXPECT_EQ(Header(client, "x-test"), "one");
    AnsiStr all;
    client->GetAllResponseHeaders(all);
    // The joined text keeps the spelling, the order and the CRLF line ends that nginx sent.
    EXPECT_NE(std::string(all.GetStr()).find("X-Test: one\r\nX-Other: two\r\n"), std::string::npos) << all.GetStr();
    EXPECT_EQ(Body(client), "hello");
    EXPECT_EQ(LastError(client), "");
    client->Release();
  }
}

TEST_F(LibCurlTest, ABodyWithoutContentLengthGivesItsSize) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  HttpClientLibCurl* client = NewClient();
  // The place repeats "a" 1234 times, so the body is 1234 bytes long, although nginx announces no
  // length.
  client->Open("GET", Nginx().Url("/chunked").c_str(), false);
  ASSERT_EQ(client->Send(), S_OK) << LastError(client);
  AnsiStr value;
  EXPECT_EQ(client->GetResponseHeader("Transfer-Encoding", value), S_OK);  // nginx sent no length
  // The Transfer-Encoding header above proves that no length came over the wire, so this value
  // must stem from the size of the received body.
  EXPECT_EQ(client->GetResponseHeader("content-length", value), S_OK);
  EXPECT_STREQ(value.GetStr(), "1234");
  // The variable still holds "1234" from the call before. The check below therefore also shows
  // that a header not found empties the value instead of leaving it alone.
  EXPECT_EQ(client->GetResponseHeader("X-Absent", value), S_FALSE);
  EXPECT_STREQ(value.GetStr(), "");
  // Open starts afresh: no status, headers or body of the earlier request.
  client->Open("GET", Nginx().Url("/hello").c_str(), false);
  // Starts at -1 so that the 0 expected below must have been written by GetStatus.
  LONG status = -1;
  client->GetStatus(&status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(client->GetResponseHeaders(), nullptr);
  EXPECT_EQ(client->GetBody(), nullptr);
  client->Release();
}

TEST_F(LibCurlTest, TwoRequestsToOneServerShareOneConnection) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  TrustTestRoot(true);
  // The exact idle counts below hold only when no earlier request of this process left a
  // connection in the pool.
  ConnectionPool* pool = ConnectionPool::Get();
  HttpClientLibCurl* client = NewClient();
  client->Open("GET", Nginx().Url("/hello").c_str(), false);
  ASSERT_EQ(client->Send(), S_OK) << LastError(client);
  client->Open("GET", Nginx().Url("/final").c_str(), false);
  ASSERT_EQ(client->Send(), S_OK) << LastError(client);
  // Both requests are done and one record is idle: the second took the record the first gave back
  // and returned it.
  EXPECT_EQ(pool->IdleCount(), 1u);
  std::vector<std::string> first = ConnectionsOf("/hello", 1);
  std::vector<std::string> second = ConnectionsOf("/final", 1);
  // Exactly one line also means that neither request was repeated on the way.
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0], second[0]);
  // Another server (port) gets a connection of its own.
  client->Open("GET", Nginx().SecureUrl("/hello").c_str(), false);
  ASSERT_EQ(client->Send(), S_OK) << LastError(client);
  // The https port makes a different key, so its connection is kept beside the first instead of
  // replacing it.
  EXPECT_EQ(pool->IdleCount(), 2u);
  client->Release();
}

TEST_F(LibCurlTest, NoReleaseThreadBeforeASuccessfulRequest) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  // The check for no release thread below needs a process in which no request has succeeded yet,
  // since the thread belongs to the pool and stays after the client is gone.
  ConnectionPool* pool = ConnectionPool::Get();
  HttpClientLibCurl* client = NewClient();
  httptest::ReservedPort closed;  // nobody listens on it, and nobody takes it meanwhile
  // The port is held by the test but not listened on, so the connection is refused and the failure
  // is sure to be CURLE_COULDNT_CONNECT.
  client->Open("GET", ("http://127.0.0.1:" + std::to_string(closed.port) + "/").c_str(), false);
  EXPECT_EQ(client->Send(), static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult));
  EXPECT_NE(LastError(client).find(" [CURLE_COULDNT_CONNECT/7]"), std::string::npos) << LastError(client);
  EXPECT_FALSE(pool->HasReleaseThread());
  EXPECT_EQ(pool->IdleCount(), 0u);  // a failed request leaves nothing in the pool
  client->Open("GET", Nginx().Url("/hello").c_str(), false);
  ASSERT_EQ(client->Send(), S_OK) << LastError(client);
  EXPECT_TRUE(pool->HasReleaseThread());
  client->Release();
}

// The sweep frees records idle for more than 100000 ms; one idle exactly that long stays.
TEST(LibCurlPoolTest, TheSweepKeepsIdleTimeAtTheLimit) {
  // From here time moves only when the test advances it, which makes the idle times exact to the
  // millisecond. It is installed before the records are made and given back, so that their times
  // of last use come from this clock.
  QivPlat::ManualClock::Install();
  ConnectionPool* pool = ConnectionPool::Get();
  bool isNew = false;
  PooledConnection* older = pool->Acquire("http://older:1/", isNew);
  PooledConnection* newer = pool->Acquire("http://newer:1/", isNew);
  ASSERT_TRUE(isNew);
  // Giving a record back as succeeded keeps it in the pool. The older one is returned 1 ms before
  // the newer one, and that millisecond is the whole difference the sweep has to see.
  pool->Release(older, true);
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  pool->Release(newer, true);
  ASSERT_EQ(pool->IdleCount(), 2u);
  // At the sweep the older record has been idle for 100001 ms and is freed, while the newer one
  // has been idle for exactly 100000 ms and stays, because the rule is "more than" the limit.
  QivPlat::ManualClock::AdvanceMilliseconds(ConnectionPool::kIdleLimitMs);
  pool->Sweep();  // the release thread sweeps too when its wait ends: the same rule, the same result
  EXPECT_EQ(pool->IdleCount(), 1u);
  PooledConnection* kept = pool->Acquire("http://newer:1/", isNew);
  EXPECT_FALSE(isNew);
  // The same pointer comes back, so the record itself was kept and not just rebuilt under the same
  // key. Acquire took it out of the pool, so the test has to free it.
  EXPECT_EQ(kept, newer);
  FreeConnection(kept);
  // The pool is shut down while the manual clock is still in place, because the release thread,
  // which was started when the records were given back, also goes by that clock.
  pool->Shutdown();
  QivPlat::ManualClock::Uninstall();
}

// ---- retries ----

TEST_F(LibCurlTest, EmptyRepliesAreRetriedUntilAnAnswer) {
  // The script drops three requests without a reply and then answers. A GET may be applied twice,
  // so the client is allowed to go on after each empty reply.
  httptest::ScriptServer server("flaky_server.py", {"empty", "3"});
  ASSERT_NE(server.port, 0);
  HttpClientLibCurl* client = NewClient();
  client->Open("GET", server.Url("/").c_str(), false);
  ASSERT_EQ(client->Send(), S_OK) << LastError(client);
  // One line for each of the three empty replies; the answered attempt adds none.
  EXPECT_EQ(CountLines("HttpClientLibCurl::ConnectionPerform: Retry "), 3u);
  EXPECT_EQ(CountLines("HttpClientLibCurl::ConnectionPerform: Retry 2 after "), 1u);
  LONG status = 0;
  client->GetStatus(&status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Body(client), "ok");
  client->Release();
}

TEST_F(LibCurlTest, AServerThatNeverAnswersFailsAfterTenAttempts) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  HttpClientLibCurl* client = NewClient();
  client->Open("GET", Nginx().Url("/nothing").c_str(), false);
  EXPECT_EQ(client->Send(), static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult));
  // Ten attempts leave ten lines, so the last failed attempt is traced as well, although nothing
  // follows it.
  EXPECT_EQ(CountLines("HttpClientLibCurl::ConnectionPerform: Retry "), 10u);
  std::string error = LastError(client);
  EXPECT_NE(error.find("[CURLE_GOT_NOTHING/52]"), std::string::npos) << error;
  // The text is also kept for the returned HRESULT, so a caller that has only the code can still
  // fetch the same message.
  EXPECT_EQ(std::string(QivGuiBase::GetErrorMessage(QivGuiBase::kErrorMessageHResult).GetStr()), error);
  // The wait ends at ten lines or more and the comparison asks for exactly ten, so an eleventh
  // request already logged by then would show.
  EXPECT_EQ(ConnectionsOf("/nothing", 10).size(), 10u);
  client->Release();
}

TEST_F(LibCurlTest, ADroppedReusedConnectionIsTriedOnceMoreOnANewOne) {
  httptest::ScriptServer server("flaky_server.py", {"cut"});
  ASSERT_NE(server.port, 0);
  HttpClientLibCurl* client = NewClient();
  // The first request is answered in full and leaves the kept connection. The server cuts its
  // answer to the second one, which goes over that connection.
  client->Open("GET", server.Url("/one").c_str(), false);
  ASSERT_EQ(client->Send(), S_OK) << LastError(client);
  client->Open("GET", server.Url("/two").c_str(), false);
  ASSERT_EQ(client->Send(), S_OK) << LastError(client);
  // This repetition is traced by SendStreamPers, not by ConnectionPerform as for empty replies:
  // the failed connection is given up and a new one is taken.
  EXPECT_EQ(CountLines("HttpClientLibCurl::SendStreamPers: Retry "), 1u);
  EXPECT_EQ(CountLines("HttpClientLibCurl::SendStreamPers: Retry 0 after "), 1u);
  // Only the answer of the new connection is kept, none of the cut one.
  EXPECT_EQ(Body(client), "ok");
  client->Release();
}

// A call on a kept connection: the time-out ends it within its limit, and a request that may have
// reached the server goes again only when its method may be applied twice. The server counts what
// it read; the first request of each case makes the kept connection.
TEST_F(LibCurlTest, AFailedKeptConnectionIsTriedAgainOnlyWhenThatIsSafe) {
  // The expected count includes /first where it is sent. For the cut GET that makes 3: /first,
  // /second, and /second again on a new connection. The POST in the same place stays at 2, because
  // the server may already have acted on it. The /count request itself is not in the number.
  struct Case {
    const char* what;
    std::vector<std::string> server;
    bool keptFirst;
    const char* method;
    const char* body;  // null: none
    const char* error;  // null: the call succeeds
    int requests;       // what the server read, the repetition included
  } cases[] = {
      {"a GET the server does not answer in time", {"silent"}, true, "GET", nullptr,
       "[CURLE_OPERATION_TIMEDOUT/28]", 2},
      {"a POST the server does not answer in time", {"silent"}, true, "POST", "data",
       "[CURLE_OPERATION_TIMEDOUT/28]", 2},
      {"a POST whose answer was cut short", {"cut"}, true, "POST", "data", "[CURLE_PARTIAL_FILE/18]", 2},
      {"a GET whose answer was cut short", {"cut"}, true, "GET", nullptr, nullptr, 3},
      {"a POST that got no answer at all", {"empty", "1"}, false, "POST", "data", "[CURLE_GOT_NOTHING/52]", 1},
      {"a PUT that got no answer at all", {"empty", "1"}, false, "PUT", "data", nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    httptest::ScriptServer server("flaky_server.py", c.server);
    ASSERT_NE(server.port, 0);
    HttpClientLibCurl* client = NewClient();
    // Without this request /second goes out on a new connection, which is what the two empty-reply
    // rows need.
    if (c.keptFirst) {
      client->Open("GET", server.Url("/first").c_str(), false);
      ASSERT_EQ(client->Send(), S_OK) << LastError(client);
    }
    // Only the call under test has a time limit, and only where the server is silent: a limit on
    // the others could end them on a slow machine.
    const bool silent = c.server[0] == "silent";
    // Set after /first, so that the request making the kept connection is not under the 2000 ms
    // limit.
    if (silent) client->SetTimeouts(2000, 2000, 2000, 2000);
    client->Open(c.method, server.Url("/second").c_str(), false);
    HRESULT result = c.body != nullptr ? client->SendText(c.body) : client->Send();
    // The client is used again for /count, which must not fall under the short limit.
    if (silent) client->SetTimeouts(300000, 300000, 300000, 300000);
    if (c.error == nullptr) {
      EXPECT_EQ(result, S_OK) << LastError(client);
      // Exactly "ok" also proves that nothing of a cut answer was left in front of the repeated
      // one.
      EXPECT_EQ(Body(client), "ok");
    } else {
      EXPECT_EQ(result, static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult));
      EXPECT_NE(LastError(client).find(c.error), std::string::npos) << LastError(client);
    }
    // Asked with the same client after the call under test, so the server has by then read the
    // repetition, if there was one.
    client->Open("GET", server.Url("/count").c_str(), false);
    ASSERT_EQ(client->Send(), S_OK) << LastError(client);
    EXPECT_EQ(Body(client), std::to_string(c.requests));
    client->Release();
  }
}

// An answer without end is broken off at the body limit with an error that says so; the limit is
// the platform's request objects' own.
TEST_F(LibCurlTest, AnEndlessAnswerEndsAtTheBodyLimit) {
  HttpClientLibCurl* client = NewClient();
  // Read before the test lowers it, because this is the check of the default.
  EXPECT_EQ(client->GetBodyLimit(), 1ull << 30);
  httptest::ScriptServer server("endless_server.py", {});
  ASSERT_NE(server.port, 0);
  // 8 << 20 is 8388608, the number expected in the error text below. The limit is a setting of the
  // client and outlives Open, so it also holds for the second request.
  client->SetBodyLimit(8ull << 20);
  client->Open("GET", server.Url("/endless").c_str(), false);
  EXPECT_EQ(client->Send(), static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult));
  // The code is CURLE_WRITE_ERROR because the transfer is broken off from the client's side, by
  // the function that takes in the data. The text in front names the limit, which the code alone
  // would not tell.
  EXPECT_EQ(LastError(client), "The response body is larger than 8388608 bytes [CURLE_WRITE_ERROR/23]");
  // What was received before the break may be kept, but never more than the limit.
  EXPECT_LE(client->GetBodySize(), 8ull << 20);
  // An answer of the limit's size exactly is whole.
  client->Open("GET", server.Url("/sized?8388608").c_str(), false);
  // Together with the endless answer this fixes the edge: 8388608 bytes pass, and only a body
  // beyond that is refused.
  ASSERT_EQ(client->Send(), S_OK) << LastError(client);
  EXPECT_EQ(client->GetBodySize(), 8ull << 20);
  client->Release();
}

// ---- certificates ----

enum TlsServer { kWithIntermediate, kLeafOnly, kSelfSigned, kExpired };

// One server certificate and one state of the stores. A verifyError of 0 means that the request
// must succeed; another value is both the expected GetVerifyError and the source of the expected
// error text.
struct TlsCase {
  const char* what;
  TlsServer server;
  bool withIntermediate;
  LONG verifyError;
};

TEST_F(LibCurlTest, ServerCertificatesAreJudgedByThePlatformsChains) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  // The four rows about the intermediate cover sent or not sent against stored or not stored. One
  // source is enough to build the chain; with neither, it cannot be completed.
  const TlsCase cases[] = {
      {"test CA in the layer's stores", kWithIntermediate, true, 0},
      {"intermediate only from the server", kWithIntermediate, false, 0},
      {"intermediate only in the layer's CA store", kLeafOnly, true, 0},
      {"intermediate neither sent nor stored", kLeafOnly, false, CERT_E_CHAINING},
      {"self-signed", kSelfSigned, true, CERT_E_UNTRUSTEDROOT},
      {"expired", kExpired, true, CERT_E_EXPIRED},
  };
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The stores are rewritten before the handshake, as each row needs its own state of the CA
    // store.
    TrustTestRoot(c.withIntermediate);
    HttpClientLibCurl* client = NewClient();
    // Indexed by the TlsServer value of the case, so the order here has to be that of the
    // enumerators: with intermediate, leaf only, self-signed, expired.
    const int ports[] = {Nginx().httpsPort, Nginx().leafOnlyPort, Nginx().selfPort, Nginx().expiredPort};
    int port = ports[c.server];
    // The first two rows use the same port. Without this call the second would run over the
    // connection the first left in the pool, and its certificate would not be judged again.
    DropPooled(Nginx().SecureUrl("/", port));
    client->Open("GET", Nginx().SecureUrl("/hello", port).c_str(), false);
    HRESULT result = client->Send();
    EXPECT_EQ(client->GetVerifyError(), c.verifyError);
    if (c.verifyError == 0) {
      EXPECT_EQ(result, S_OK) << LastError(client);
    } else {
      EXPECT_EQ(result, static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult));
      // 60 is libcurl's CURLE_PEER_FAILED_VERIFICATION; the platform's finer reason is kept apart
      // in GetVerifyError.
      EXPECT_EQ(client->GetLastCurlResult(), 60);
      std::string expected = std::string("SSL certificate problem: ") +
                             QivGuiBase::GetErrorMessage(static_cast<DWORD>(c.verifyError), 0, 1).GetStr();
      std::string error = LastError(client);
      // rfind with start 0 asks whether the error begins with the expected text; what follows it
      // is checked separately below.
      EXPECT_EQ(error.rfind(expected, 0), 0u) << error;
      EXPECT_NE(error.find("[CURLE_PEER_FAILED_VERIFICATION/60]"), std::string::npos) << error;
      // Starts as true, so the false expected below must have been written by the call.
      bool certificateError = true;
      client->IsCertificateError(certificateError);
      EXPECT_FALSE(certificateError);  // a refused server certificate is not a handshake failure
    }
    client->Release();
  }
}

// Null when the file cannot be opened or holds no PEM certificate. The caller owns the result and
// frees it with X509_free.
X509* ReadCert(const std::string& name) {
  FILE* file = std::fopen((httptest::TestCerts() + "/" + name).c_str(), "rb");
  X509* cert = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
  if (file != nullptr) std::fclose(file);
  return cert;
}

// What OpenSSL is told: the verification error of the chain's fault.
TEST_F(LibCurlTest, TheVerifyCallbackSetsOpenSslsError) {
  TrustTestRoot(true);
  struct Case {
    const char* cert;
    int opensslError;
    LONG verifyError;
    int accepted;
  } cases[] = {
      {"self.pem", X509_V_ERR_INVALID_CA, CERT_E_UNTRUSTEDROOT, 0},
      {"expired.pem", X509_V_ERR_CERT_HAS_EXPIRED, CERT_E_EXPIRED, 0},
      {"direct.pem", X509_V_OK, 0, 1},
  };
  // Pins the numbers behind the two OpenSSL names, so a library with other values shows here and
  // not in the rows above.
  EXPECT_EQ(X509_V_ERR_INVALID_CA, 79);
  EXPECT_EQ(X509_V_ERR_CERT_HAS_EXPIRED, 10);
  HttpClientLibCurl* client = NewClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    X509* cert = ReadCert(c.cert);
    ASSERT_NE(cert, nullptr);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    // The store is empty and no further certificates are passed. That direct.pem is accepted can
    // therefore only come from the platform's ROOT store.
    ASSERT_EQ(X509_STORE_CTX_init(context, store, cert, nullptr), 1);
    EXPECT_EQ(HttpClientLibCurl::VerifyCallback(context, client), c.accepted);
    EXPECT_EQ(X509_STORE_CTX_get_error(context), c.opensslError);
    EXPECT_EQ(client->GetVerifyError(), c.verifyError);
    // The context goes first, because it refers to the store and the certificate without owning
    // them.
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    X509_free(cert);
  }
  // No client: refused, with OpenSSL's error for a call that cannot be made.
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  EXPECT_EQ(HttpClientLibCurl::VerifyCallback(context, nullptr), 0);
  EXPECT_EQ(X509_STORE_CTX_get_error(context), X509_V_ERR_INVALID_CALL);
  // No certificate at all: refused with OpenSSL's own text kept as the reason.
  X509_STORE* store = X509_STORE_new();
  // The same context is now set up with a store but a null certificate, and this time the client
  // is there to take the reason.
  X509_STORE_CTX_init(context, store, nullptr, nullptr);
  EXPECT_EQ(HttpClientLibCurl::VerifyCallback(context, client), 0);
  // The marker code says that the reason is a text and not a platform code; the text is fetched
  // with the same code below.
  EXPECT_EQ(client->GetVerifyError(), static_cast<LONG>(QivGuiBase::kErrorMessageCode));
  EXPECT_NE(std::string(QivGuiBase::GetErrorMessage(QivGuiBase::kErrorMessageCode).GetStr()).find("no cert set"),
            std::string::npos);
  X509_STORE_CTX_free(context);
  X509_STORE_free(store);
  client->Release();
}

// A CA file: OpenSSL verifies against it, and the platform's chains take no part.
TEST_F(LibCurlTest, ACaFileIsVerifiedByOpenSslAlone) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  std::error_code ignored;
  // With both stores gone the platform cannot build a chain, so a later success can only come from
  // the CA file.
  fs::remove_all(Store("ROOT"), ignored);
  fs::remove_all(Store("CA"), ignored);
  HttpClientLibCurl* client = NewClient();
  client->Open("GET", Nginx().SecureUrl("/hello").c_str(), false);
  EXPECT_EQ(client->Send(), static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult));
  EXPECT_EQ(client->GetVerifyError(), CERT_E_CHAINING);
  // Set on the same client after the refusal. The failed request left nothing in the pool, so the
  // next one makes a new handshake under the new option.
  client->SetOption(HttpOptionCaFile, AnsiStr((httptest::TestCerts() + "/root.pem").c_str()));
  client->Open("GET", Nginx().SecureUrl("/hello").c_str(), false);
  EXPECT_EQ(client->Send(), S_OK) << LastError(client);
  // The CERT_E_CHAINING of the first request is gone: the value belongs to the latest request and
  // does not pile up.
  EXPECT_EQ(client->GetVerifyError(), 0);
  EXPECT_EQ(Body(client), "hello");
  // The file does not hold the root of the self-signed server: OpenSSL refuses it with its own text.
  client->Open("GET", Nginx().SecureUrl("/hello", Nginx().selfPort).c_str(), false);
  EXPECT_EQ(client->Send(), static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult));
  // Still 0 although the server was refused: the platform's check did not run, and only curl's
  // code 60 tells of the failure.
  EXPECT_EQ(client->GetVerifyError(), 0);
  EXPECT_EQ(client->GetLastCurlResult(), 60);
  client->Release();
}

// An empty client certificate passed on (option 5 with an empty option 4) fails the handshake as
// a certificate error.
TEST_F(LibCurlTest, AnEmptyClientCertificateIsACertificateError) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  TrustTestRoot(true);
  HttpClientLibCurl* client = NewClient();
  client->SetOption(HttpOptionPassEmptyCertificate, true);
  // Both options are needed for this case: one holds the empty certificate and the other has it
  // passed on instead of left out.
  client->SetOption(HttpOptionClientCertificate, AnsiStr(""));
  client->Open("GET", Nginx().SecureUrl("/hello").c_str(), false);
  EXPECT_EQ(client->Send(), static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult));
  // 58 is libcurl's CURLE_SSL_CERTPROBLEM, a fault of the client's own certificate, unlike the 60
  // for a refused server certificate.
  EXPECT_EQ(client->GetLastCurlResult(), 58) << LastError(client);
  // Starts as false, the opposite of what is expected, so the call must have set it.
  bool certificateError = false;
  client->IsCertificateError(certificateError);
  EXPECT_TRUE(certificateError);
  client->Release();
}

// ---- mended behaviour ----

TEST_F(LibCurlTest, ARedirectChainLeavesTheFinalResponsesHeaders) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  HttpClientLibCurl* client = NewClient();
  client->SetOption(HttpOptionFollowRedirects, true);
  // The cast picks the number form of SetOption, beside the forms for a bool and for a text.
  client->SetOption(HttpOptionMaxRedirects, static_cast<LONG>(5));
  // /r1 leads to /r2 and then to /final, two redirects within the limit of five. All three answers
  // carry X-Stage, so the value left at the end tells whose headers were kept.
  client->Open("GET", Nginx().Url("/r1").c_str(), false);
  ASSERT_EQ(client->Send(), S_OK) << LastError(client);
  EXPECT_EQ(Header(client, "X-Stage"), "final");
  AnsiStr all;
  client->GetAllResponseHeaders(all);
  std::string headers = all.GetStr();
  EXPECT_EQ(headers.find("X-Stage: one"), std::string::npos) << headers;
  // Only the redirects carry a Location, so finding one would mean that headers of an earlier
  // answer were left in.
  EXPECT_EQ(headers.find("Location"), std::string::npos) << headers;
  EXPECT_EQ(Body(client), "done");
  // Without the greatest number of redirects, none is followed.
  HttpClientLibCurl* plain = NewClient();
  plain->SetOption(HttpOptionFollowRedirects, true);
  plain->Open("GET", Nginx().Url("/r1").c_str(), false);
  ASSERT_EQ(plain->Send(), S_OK);
  LONG status = 0;
  plain->GetStatus(&status);
  // The redirect itself is the result then, with its own status and headers, and the call still
  // succeeds.
  EXPECT_EQ(status, 302);
  EXPECT_EQ(Header(plain, "X-Stage"), "one");
  plain->Release();
  client->Release();
}

// A body that libcurl sends again itself (a 307 redirect) is rewound, not cut or refused.
TEST_F(LibCurlTest, ABodyResentOnARedirectIsRewound) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  HttpClientLibCurl* client = NewClient();
  client->SetOption(HttpOptionFollowRedirects, true);
  client->SetOption(HttpOptionMaxRedirects, static_cast<LONG>(5));
  // A 307 keeps the method and the body, and the first transfer has already read the stream.
  // Without going back to its start, the second transfer would have nothing left to send.
  client->Open("POST", Nginx().Url("/r307").c_str(), false);
  ASSERT_EQ(client->SendText("a body sent twice"), S_OK) << LastError(client);
  LONG status = 0;
  client->GetStatus(&status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(Body(client), "done");
  client->Release();
}

// The follow-up of a 303 is a GET without the body (a HEAD for a HEAD), whatever the method was;
// the other redirects keep the method and send the body again.
TEST_F(LibCurlTest, RedirectsKeepOrChangeTheMethodByTheirStatus) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  // The "@" in followUp stands for the mark of the case. The first row runs as r1: it asks for
  // /see303?r1, and "GET /seen?r1 auth=[-] length=[-]" must be logged. "length=[-]" means that no
  // Content-Length was sent, so the body was left out, not sent empty.
  struct Case {
    const char* method;
    int status;
    const char* body;      // null: none
    const char* followUp;  // the method and the length nginx saw at the new place
  } cases[] = {
      {"PUT", 303, "data", "GET /seen?@ auth=[-] length=[-]"},
      {"POST", 303, "data", "GET /seen?@ auth=[-] length=[-]"},
      {"POST", 303, nullptr, "GET /seen?@ auth=[-] length=[-]"},
      {"HEAD", 303, nullptr, "HEAD /seen?@ auth=[-] length=[-]"},
      {"GET", 303, nullptr, "GET /seen?@ auth=[-] length=[-]"},
      {"PUT", 301, "data", "PUT /seen?@ auth=[-] length=[4]"},
      {"POST", 301, "data", "POST /seen?@ auth=[-] length=[4]"},
      {"POST", 302, "data", "POST /seen?@ auth=[-] length=[4]"},
      {"PUT", 307, "data", "PUT /seen?@ auth=[-] length=[4]"},
      {"POST", 308, "data", "POST /seen?@ auth=[-] length=[4]"},
      {"DELETE", 303, nullptr, "GET /seen?@ auth=[-] length=[-]"},
      {"PROPFIND", 303, "data", "GET /seen?@ auth=[-] length=[-]"},
      {"MOVE", 303, nullptr, "GET /seen?@ auth=[-] length=[-]"},
      {"GET", 303, "data", "GET /seen?@ auth=[-] length=[-]"},
      {"DELETE", 301, nullptr, "DELETE /seen?@ auth=[-] length=[-]"},
      {"DELETE", 302, nullptr, "DELETE /seen?@ auth=[-] length=[-]"},
      {"DELETE", 307, nullptr, "DELETE /seen?@ auth=[-] length=[-]"},
      {"PROPFIND", 301, "data", "PROPFIND /seen?@ auth=[-] length=[4]"},
      {"PROPFIND", 307, "data", "PROPFIND /seen?@ auth=[-] length=[4]"},
      {"PROPPATCH", 308, "data", "PROPPATCH /seen?@ auth=[-] length=[4]"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A mark of its own for each row, because rows with the same method and follow-up would
    // otherwise find each other's log lines.
    const std::string query = "r" + std::to_string(++n);
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + " " + query);
    HttpClientLibCurl* client = NewClient();
    client->SetOption(HttpOptionFollowRedirects, true);
    client->SetOption(HttpOptionMaxRedirects, static_cast<LONG>(5));
    client->Open(c.method, Nginx().Url("/see" + std::to_string(c.status) + "?" + query).c_str(), false);
    ASSERT_EQ(c.body != nullptr ? client->SendText(c.body) : client->Send(), S_OK) << LastError(client);
    LONG status = 0;
    client->GetStatus(&status);
    EXPECT_EQ(status, 200);
    std::string followUp = c.followUp;
    followUp.replace(followUp.find('@'), 1, query);
    EXPECT_TRUE(Logged(followUp)) << followUp;
    // The method nginx should have seen is the first word of the expected log text.
    const std::string seen = std::string(c.followUp).substr(0, std::string(c.followUp).find(' '));
    // An answer to HEAD has no body, so for that row the log line is the only evidence.
    if (seen != "HEAD") {
      // A PUT redirected by 301 gives "[PUT data]" and a line end. After a 303 the method has
      // become GET and nothing follows the blank: "[GET ]".
      const bool bodyKept = c.status != 303 && c.body != nullptr;
      EXPECT_EQ(Body(client), "[" + seen + " " + (bodyKept ? c.body : "") + "]\n");
    }
    client->Release();
  }
}

// Whichever way a redirect is followed, the caller's credentials stay with the host they were
// given for, the greatest number of redirects holds and a Location of another scheme is refused.
TEST_F(LibCurlTest, FollowedRedirectsKeepCredentialsLimitsAndSchemes) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  // The limits are set around the length of the chains. /r1 needs two redirects, so 1 fails and 2
  // arrives. /see303r1 needs three, so 2 fails and 3 arrives; its follow-up stays a GET through
  // the two 302 answers after the 303. GET and DELETE are paired on the same places to cover both
  // ways of following.
  struct Case {
    const char* method;
    const char* path;
    LONG maxRedirects;
    const char* followUp;  // what nginx logged at the last place; null: the call fails
  } cases[] = {
      {"GET", "/away307", 5, "GET /seen?@ auth=[-]"},
      {"DELETE", "/away307", 5, "DELETE /seen?@ auth=[-]"},
      {"DELETE", "/away303", 5, "GET /seen?@ auth=[-]"},
      {"GET", "/see307", 5, "GET /seen?@ auth=[Bearer token]"},
      {"DELETE", "/see307", 5, "DELETE /seen?@ auth=[Bearer token]"},
      {"DELETE", "/see303", 5, "GET /seen?@ auth=[Bearer token]"},
      {"GET", "/r1", 1, nullptr},
      {"DELETE", "/r1", 1, nullptr},
      {"DELETE", "/r1", 2, "DELETE /final auth=[Bearer token]"},
      {"DELETE", "/see303r1", 2, nullptr},
      {"DELETE", "/see303r1", 3, "GET /final auth=[Bearer token]"},
      {"DELETE", "/see307", 0, nullptr},
      {"GET", "/tofile", 5, nullptr},
      {"DELETE", "/tofile", 5, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string query = "c" + std::to_string(++n);
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + query);
    HttpClientLibCurl* client = NewClient();
    client->SetOption(HttpOptionFollowRedirects, true);
    client->SetOption(HttpOptionMaxRedirects, c.maxRedirects);
    client->Open(c.method, Nginx().Url(std::string(c.path) + "?" + query).c_str(), false);
    // Set after Open, which starts the request afresh.
    client->SetRequestHeader("Authorization", "Bearer token");
    const HRESULT sent = client->Send();
    if (c.followUp == nullptr) {
      EXPECT_TRUE(FAILED(sent));
      const int code = client->GetLastCurlResult();
      // Either code may come: too many redirects for the rows that run out of them, an unsupported
      // protocol for the rows sent to a file: address.
      EXPECT_TRUE(code == CURLE_TOO_MANY_REDIRECTS || code == CURLE_UNSUPPORTED_PROTOCOL) << code;
    } else {
      ASSERT_EQ(sent, S_OK) << LastError(client);
      LONG status = 0;
      client->GetStatus(&status);
      EXPECT_EQ(status, 200);
      std::string followUp = c.followUp;
      const size_t at = followUp.find('@');
      // The rows that end at /final have no mark, because /r1 and /r2 do not pass the query on.
      if (at != std::string::npos) followUp.replace(at, 1, query);
      EXPECT_TRUE(Logged(followUp)) << followUp;
    }
    client->Release();
  }
}

TEST_F(LibCurlTest, BasicCredentialsGoOnlyOverHttps) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  TrustTestRoot(true);
  struct Case {
    bool secure;
    LONG status;
    bool sent;
  } cases[] = {{false, 401, false}, {true, 200, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secure ? "https" : "http");
    HttpClientLibCurl* client = NewClient();
    client->SetCredentials("alice", "wonderland");
    client->Open("GET", (c.secure ? Nginx().SecureUrl("/basic") : Nginx().Url("/basic")).c_str(), false);
    // A 401 is an answer like others: Send succeeds and the refusal shows only in the status.
    ASSERT_EQ(client->Send(), S_OK) << LastError(client);
    LONG status = 0;
    client->GetStatus(&status);
    EXPECT_EQ(status, c.status);
    client->Release();
    std::string port = std::to_string(c.secure ? Nginx().httpsPort : Nginx().httpPort);
    // Both cases ask for the same path and share one log, so the port at the start of the line
    // tells them apart. The blank after it keeps a longer port number from matching.
    auto isBasic = [&](const std::string& line) {
      return line.rfind(port + " ", 0) == 0 && line.find(" /basic ") != std::string::npos;
    };
    // "sent" alone would also be false if no line had been found; "any" makes sure that a request
    // was really looked at.
    bool sent = false, any = false;
    for (const std::string& line : Nginx().LogLinesWhen([&](const std::vector<std::string>& lines) {
           return std::any_of(lines.begin(), lines.end(), isBasic);
         })) {
      if (!isBasic(line)) continue;
      any = true;
      // Gathers over the lines of this port, so credentials in any one of them count as sent.
      sent |= line.find("auth=[Basic ") != std::string::npos;
    }
    EXPECT_TRUE(any);
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(LibCurlTest, AContentLengthBeyond32BitsIsTheUploadSize) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  HttpClientLibCurl* client = NewClient();
  client->Open("PUT", Nginx().Url("/upload").c_str(), false);
  // 3000000000 lies above 2147483647, the greatest signed 32-bit number, so a size passed through
  // such a type would not reach the server unchanged.
  client->SetRequestHeader("Content-Length", "3000000000");
  // nginx refuses the body by its announced size before reading it.
  client->SendText("short");
  EXPECT_TRUE(Logged("length=[3000000000]"));
  client->Release();
}

// What the request set-up makes of a Content-Length header, of the body and of the method.
TEST_F(LibCurlTest, UploadSizesAndMethods) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  // The number after /sized? in the logged text is the place of the row in the table, so a row put
  // in between shifts the ones after it. A null body uses Send and an empty one uses SendText,
  // which still announces length 0.
  struct Case {
    const char* what;
    const char* method;
    const char* contentLength;  // null: no header
    const char* body;           // null: no body
    const char* logged;         // the method and the length nginx saw
    const char* answer;
  } cases[] = {
      {"a header in lower case gives the size", "PUT", "5", "12345", "PUT /sized?1 auth=[-] length=[5]", "[12345]\n"},
      {"the header's size wins over the body's", "POST", "3", "abcdef", "POST /sized?2 auth=[-] length=[3]", "[abc]\n"},
      {"a size that is no number is 0", "POST", "x1", "abc", "POST /sized?3 auth=[-] length=[0]", "[]\n"},
      {"an empty body is sent with size 0", "POST", nullptr, "", "POST /sized?4 auth=[-] length=[0]", "[]\n"},
      {"the body's own size without the header", "PUT", nullptr, "hello", "PUT /sized?5 auth=[-] length=[5]", "[hello]\n"},
      {"HEAD asks for no body", "HEAD", nullptr, nullptr, "HEAD /sized?6 auth=[-] length=[-]", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpClientLibCurl* client = NewClient();
    // The query is the row number, counted from 1, and has to agree with the logged text of that
    // row.
    client->Open(c.method, Nginx().Url("/sized?" + std::to_string(++n)).c_str(), false);
    if (c.contentLength != nullptr) client->SetRequestHeader("content-length", c.contentLength);
    // With "3" announced and "abcdef" given, only "abc" goes out. The rest must not reach the
    // connection, where it would be read as the start of the next request.
    HRESULT result = c.body != nullptr ? client->SendText(c.body) : client->Send();
    EXPECT_EQ(result, S_OK) << LastError(client);
    EXPECT_TRUE(Logged(c.logged)) << c.logged;
    // An empty answer in the table means that there is no body to compare, as for HEAD.
    if (c.answer[0] != 0) {
      EXPECT_EQ(Body(client), c.answer);
    }
    client->Release();
  }
}

// Proxy mode 2 connects directly, whatever the environment or the proxy text says; mode 0 follows
// the environment's proxy (here one where nobody listens).
TEST_F(LibCurlTest, ProxyModeNoneConnectsDirectly) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  httptest::ReservedPort closed;  // nobody listens on it, and nobody takes it meanwhile
  std::string proxy = "http://127.0.0.1:" + std::to_string(closed.port);
  setenv("http_proxy", proxy.c_str(), 1);
  // An exception in the environment could take the local server out of the proxy's reach, and mode
  // 0 would then connect directly and seem to ignore the proxy.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  struct Case {
    _HttpClientProxyMode mode;
    bool direct;
  } cases[] = {{HttpClientProxyNone, true}, {HttpClientProxyDefault, false}};
  // The direct case runs first and leaves a kept connection to nginx in the pool. The second must
  // go to the dead proxy all the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    HttpClientLibCurl* client = NewClient();
    // Both modes get the same proxy text, so the mode alone makes the difference.
    client->SetProxy(c.mode, proxy.c_str(), "");
    client->Open("GET", Nginx().Url("/hello").c_str(), false);
    HRESULT result = client->Send();
    if (c.direct) {
      EXPECT_EQ(result, S_OK) << LastError(client);
      EXPECT_EQ(Body(client), "hello");
    } else {
      EXPECT_EQ(result, static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult));
      EXPECT_NE(LastError(client).find("[CURLE_COULDNT_CONNECT/7]"), std::string::npos) << LastError(client);
    }
    client->Release();
  }
  // Later requests in this process would otherwise still find the dead proxy in the environment.
  unsetenv("http_proxy");
}

// With option 13 two easy handles share one cookie store: a cookie one of them received goes out
// with the other. Without it, a new handle has no cookie.
TEST_F(LibCurlTest, SharedCachesCarryCookiesAcrossHandles) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  struct Case {
    bool share;
    const char* seen;
  } cases[] = {{true, "[shared=yes]\n"}, {false, "[]\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.share);
    HttpClientLibCurl* first = NewClient();
    if (c.share) first->SetOption(HttpOptionShareCaches, true);
    first->Open("GET", Nginx().Url("/setcookie").c_str(), false);
    ASSERT_EQ(first->Send(), S_OK) << LastError(first);
    // The first handle stays out of the pool, so the second request runs on a handle of its own.
    bool isNew = true;
    // Takes out the record the first request gave back and holds it, so the second request finds
    // no idle one. That isNew is false proves that it really is the first one's record.
    PooledConnection* held = ConnectionPool::Get()->Acquire(Nginx().Url("/").c_str(), isNew);
    ASSERT_FALSE(isNew);
    if (c.share) {
      ASSERT_NE(held->share, nullptr);
      EXPECT_EQ(held->share->GetReferenceCount(), 2);  // the process's watcher and this record
    } else {
      EXPECT_EQ(held->share, nullptr);
    }
    HttpClientLibCurl* second = NewClient();
    if (c.share) second->SetOption(HttpOptionShareCaches, true);
    second->Open("GET", Nginx().Url("/showcookie").c_str(), false);
    ASSERT_EQ(second->Send(), S_OK) << LastError(second);
    EXPECT_EQ(Body(second), c.seen);
    // Freed instead of given back, so it does not return to the pool.
    FreeConnection(held);
    // The second request's record goes too. Left in the pool, it would be found by the next case,
    // whose cookies and share would then come from this one.
    DropPooled(Nginx().Url("/"));
    first->Release();
    second->Release();
  }
}

// The switch is read once, on the first request set-up, and only "yes" in any case turns it on.
TEST_F(LibCurlTest, TheDebugSwitchIsReadOnce) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  // The value begins with "yes" but is more than that, so the switch is read as off. This works
  // only if no request was set up earlier in the process.
  setenv("QIV_OSS_HTTPCLI_DEBUG", "yes please", 1);
  HttpClientLibCurl* client = NewClient();
  client->Open("GET", Nginx().Url("/hello").c_str(), false);
  ASSERT_EQ(client->Send(), S_OK);
  // A value that would turn the trace on, set after the first request; the count of 0 below shows
  // that it is not looked at again.
  setenv("QIV_OSS_HTTPCLI_DEBUG", "YES", 1);
  client->Open("GET", Nginx().Url("/hello").c_str(), false);
  ASSERT_EQ(client->Send(), S_OK);
  EXPECT_EQ(CountLines("QIVHTTPCLI/CURL"), 0u);
  unsetenv("QIV_OSS_HTTPCLI_DEBUG");
  client->Release();
}

TEST_F(LibCurlTest, TheDebugTraceShowsNoSecret) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  TrustTestRoot(true);
  // Set before the first request set-up of the process, the only moment when it is read. The mixed
  // case shows that case does not matter.
  setenv("QIV_OSS_HTTPCLI_DEBUG", "YeS", 1);
  HttpClientLibCurl* client = NewClient();
  client->SetCredentials("alice", "wonderland");
  // The place answers 200, so its Location header is not followed; it is there to bring a Location
  // with a query through the trace.
  client->Open("GET", Nginx().SecureUrl("/secret?SECRETQUERY=1").c_str(), false);
  client->SetRequestHeader("Cookie", "SECRETCOOKIE=1");
  ASSERT_EQ(client->Send(), S_OK) << LastError(client);
  EXPECT_EQ(Header(client, "Set-Cookie"), "session=SECRETSETCOOKIE");  // the caller still gets it
  // These counts show that the trace ran. Without them the search for secrets below would also
  // pass on an empty trace.
  EXPECT_GT(CountLines("QIVHTTPCLI/CURL CURLINFO_HEADER_OUT: GET /secret?*** HTTP/1.1"), 0u);
  EXPECT_GT(CountLines("QIVHTTPCLI/CURL CURLINFO_HEADER_IN: "), 0u);
  EXPECT_GT(CountLines("QIVHTTPCLI/CURL CURLINFO_???: ["), 0u);  // TLS blocks, by size only
  // The texts come from the credentials, the query, the request's cookie and the two headers set
  // by the place, so both directions of the traffic are covered.
  for (const char* secret : {"wonderland", "YWayI7H1s05wSZMoyNDxWE", "SECRETQUERY", "SECRETCOOKIE",
                             "SECRETSETCOOKIE", "SECRETLOCATION"}) {
    EXPECT_EQ(CountLines(secret), 0u) << secret;
  }
  unsetenv("QIV_OSS_HTTPCLI_DEBUG");
  client->Release();
}

TEST(LibCurlTraceTest, MaskedTraceTexts) {
  struct Case {
    int kind;
    const char* block;
    const char* shown;
  } cases[] = {
      {2, "GET /a?x=1&y=2 HTTP/1.1\r\nHost: h\r\nAuthorization: Basic abc\r\n\r\n",
       "GET /a?*** HTTP/1.1\r\nHost: h\r\nAuthorization: ***\r\n\r\n"},
      {1, "HTTP/1.1 302 Found\r\n", "HTTP/1.1 302 Found\r\n"},
      {1, "set-cookie: a=b\r\n", "set-cookie: ***\r\n"},
      {1, "Location: https://h/p?q=secret\r\n", "Location: https://h/p?***\r\n"},
      {2, "Proxy-Authorization: Basic x\r\nCookie: c\r\n", "Proxy-Authorization: ***\r\nCookie: ***\r\n"},
      {0, "Issue another request to this URL: 'http://h/p?token=abc'\n",
       "Issue another request to this URL: 'http://h/p?***'\n"},
      {0, "Connected to localhost (127.0.0.1) port 80 (#0)\n", "Connected to localhost (127.0.0.1) port 80 (#0)\n"},
      {3, "secret body", "[11 bytes]"},
      {4, "up", "[2 bytes]"},
      {5, "\x16\x03", "[2 bytes]"},
      {6, "", "[0 bytes]"},
  };
  for (const Case& c : cases) {
    // The block is passed with its length, as libcurl hands over trace data without a closing
    // zero.
    EXPECT_STREQ(MaskedTraceText(c.kind, c.block, std::strlen(c.block)).GetStr(), c.shown) << c.block;
  }
}

}  // namespace
