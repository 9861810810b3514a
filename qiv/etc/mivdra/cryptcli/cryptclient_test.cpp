/*
 * Drives the encryption client's HTTP layer without a network: each test lends a client a
 * transport that plays back the answers placed in its answers list and keeps each request in sent.
 * The client is a test type through which protected operations and fields can be called and read
 * directly. Checks therefore fall on three sides: what the call returned, what reached the
 * transport, and what the client kept, such as response headers, error text and server time. Trace
 * tests also capture the log output. The transport is declared before the client in each test
 * because the client releases its reference on it when destroyed.
 */
#include "qiv/etc/mivdra/cryptcli/cryptclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/clock.h"
#include "qiv/etc/mivdra/cryptcli/clientaccess_test.h"
#include "qiv/etc/mivdra/testing/transports.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetime.h"

namespace {

using mivdratest::A;
using mivdratest::RecordingHttp;
using mivdratest::S;
using mivdratest::ScriptedAnswer;
using mivdratest::TestClient;
using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// Has a path but no closing slash; the URL test uses bases of its own to cover the other shapes.
const AnsiStr kBase("http://product.test/qrn");

// Sets only body and headers; the result and status keep their defaults, which the client accepts
// as a success with status 200.
ScriptedAnswer Ok(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  ScriptedAnswer answer;
  answer.body = body;
  answer.headers = std::move(headers);
  return answer;
}

TEST(CryptClientTransport, TheClientHoldsOneReferenceForItsLifeAndNoneWithoutTransport) {
  RecordingHttp http;
  {
    // The inner block ends the client's life before the transport's, so the counts after it show
    // the reference given back exactly once.
    TestClient client(&http, kBase, A("user"), A("room"));
    EXPECT_EQ(http.references, 1u);
    EXPECT_EQ(http.releases, 0u);
  }
  EXPECT_EQ(http.references, 0u);
  EXPECT_EQ(http.releases, 1u);

  // With a null transport both a bare request and a JSON post must fail with the same reason,
  // since the post has no other way out than the request.
  TestClient none(nullptr, kBase, A("user"), A("room"));
  QivMivdra::ICryptClientHttp::Response response;
  EXPECT_FALSE(none.HttpRequest(A("GET"), A("http://x/"), KVMap(), AnsiStr(), response));
  EXPECT_EQ(S(none.GetErrorMessage()), "No HTTP service");
  KVMap result;
  EXPECT_FALSE(none.HttpPost(A("http://x/"), KVMap(), KVMap(), result));
  EXPECT_EQ(S(none.GetErrorMessage()), "No HTTP service");
}

TEST(CryptClientTransport, OnlyStatus200SucceedsAndOnlyItReplacesTheLowerCasedHeaders) {
  RecordingHttp http;
  TestClient client(&http, kBase, A("user"), A("room"));
  // Mixed-case names go in on purpose: the client stores them in lower case, and the map's lookup
  // is case-sensitive, so "Date" is no longer found while "date" is.
  http.answers = {Ok("{}", {{"Date", "Tue, 29 Dec 2026 10:00:00 GMT"}, {"X-Mixed-Case", "one"}})};
  AnsiStr text;
  ASSERT_TRUE(client.HttpGetText(A("http://k/a"), KVMap(), text));
  EXPECT_EQ(S(client.responseHeaders.Get(A("date")).GetStr()), "Tue, 29 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(S(client.responseHeaders.Get(A("x-mixed-case")).GetStr()), "one");
  EXPECT_FALSE(client.responseHeaders.Has(A("Date")));

  struct Row {
    HRESULT result;
    uint32_t status;
    std::string errorText, expected;
  };
  // The first two rows fail by HRESULT and pass on the transport's own text. The others report
  // S_OK, so the client itself must judge the status: even 201 and 204, successes by the
  // transport's contract, are refused and named "HTTP 201" and "HTTP 204" for want of a text.
  const Row rows[] = {
      {E_FAIL, 0, "connection refused by the test", "connection refused by the test"},
      {E_FAIL, 404, "Not found here", "Not found here"},
      {S_OK, 201, "", "HTTP 201"},
      {S_OK, 204, "", "HTTP 204"},
      {S_OK, 302, "", "HTTP 302"},
  };
  for (const Row& row : rows) {
    // Each failing answer carries a different Date, so a client that took over headers before
    // judging the result would show "changed" below. The key-server time is derived from this
    // header, so a failed answer must not disturb it.
    ScriptedAnswer answer = Ok("{}", {{"Date", "changed"}});
    answer.result = row.result;
    answer.status = row.status;
    answer.errorText = row.errorText;
    http.answers = {answer};
    EXPECT_FALSE(client.HttpGetText(A("http://k/b"), KVMap(), text)) << row.expected;
    EXPECT_EQ(S(client.GetErrorMessage()), row.expected);
    EXPECT_EQ(S(client.responseHeaders.Get(A("date")).GetStr()), "Tue, 29 Dec 2026 10:00:00 GMT") << row.expected;
  }
}

TEST(CryptClientTransport, AnswersAreReadAsJsonObjects) {
  RecordingHttp http;
  TestClient client(&http, kBase, A("user"), A("room"));
  KVMap result;
  // A leftover member shows whether the result is replaced or merely added to; it is put back
  // before each call that is expected to empty the map.
  result.Set(A("stale"), Val(1));

  // An empty POST answer is an empty object; an empty GET answer is no JSON.
  http.answers = {Ok("")};
  ASSERT_TRUE(client.HttpPost(A("http://k/p"), KVMap(), KVMap(), result));
  EXPECT_FALSE(result.IsValid());
  result.Set(A("stale"), Val(1));
  EXPECT_FALSE(client.HttpGet(A("http://k/g"), KVMap(), result));
  EXPECT_EQ(S(client.GetErrorMessage()).rfind("Could not parse response: ", 0), 0u) << S(client.GetErrorMessage());
  // Longer than the bare prefix, so the parser's own reason must follow it.
  EXPECT_GT(client.GetErrorMessage().GetLen(), std::string("Could not parse response: ").size());

  // The base library's reader takes objects and arrays only: a bare number is no JSON answer here.
  for (const char* body : {"[1, 2]", "[]"}) {
    // An array is well-formed JSON, so the call succeeds, but it has no members to offer: the map
    // comes back empty instead of keeping the stale one.
    http.answers = {Ok(body)};
    result.Set(A("stale"), Val(1));
    ASSERT_TRUE(client.HttpGet(A("http://k/g"), KVMap(), result)) << body;
    EXPECT_FALSE(result.IsValid()) << body;
    result.Set(A("stale"), Val(1));
    ASSERT_TRUE(client.HttpPost(A("http://k/p"), KVMap(), KVMap(), result)) << body;
    EXPECT_FALSE(result.IsValid()) << body;
  }

  // The closing brace is missing, so this is a parse failure, unlike the empty body that a post
  // accepts.
  http.answers = {Ok("{\"a\": \"b\"")};
  EXPECT_FALSE(client.HttpPost(A("http://k/p"), KVMap(), KVMap(), result));
  EXPECT_EQ(S(client.GetErrorMessage()).rfind("Could not parse response: ", 0), 0u);

  http.answers = {Ok("{\"a\": [\"b\"]}")};
  ASSERT_TRUE(client.HttpGet(A("http://k/g"), KVMap(), result));
  EXPECT_EQ(result.Get(A("a")).GetVec().GetCount(), 1u);
}

TEST(CryptClientTransport, PostsGoAsTextJsonInACopyOfTheHeadersAndFilesGoToTheTransport) {
  RecordingHttp http;
  TestClient client(&http, kBase, A("user"), A("room"));
  KVMap headers;
  headers.Set(A("X-SEC-AUTHZTOKEN"), Val("t"));
  KVMap request;
  // "b" is set before "a" so that the expected body can prove that members are sent in insertion
  // order and not sorted.
  request.Set(A("b"), Val(2)).Set(A("a"), Val("x"));
  KVMap result;
  ASSERT_TRUE(client.HttpPost(A("http://k/p"), request, headers, result));
  // The content type goes into a copy, so a caller can use the same header map again for a request
  // of another kind.
  EXPECT_FALSE(headers.Has(A("Content-Type")));
  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "POST");
  EXPECT_EQ(S(http.sent[0].headers.Get(A("Content-Type")).GetStr()), "text/json");
  EXPECT_EQ(S(http.sent[0].headers.Get(A("X-SEC-AUTHZTOKEN")).GetStr()), "t");
  EXPECT_EQ(http.sent[0].body, "{\"b\":2,\"a\":\"x\"}");

  // The process id in the name keeps test runs going on at the same time from writing to the same
  // file.
  const std::string path = std::filesystem::temp_directory_path() / ("qiv_mivdra_body_" + std::to_string(getpid()));
  http.answers = {Ok("the answer's body")};
  QivGuiBase::TempFile file(QivGuiBase::File(path.c_str()));
  ASSERT_TRUE(client.HttpPost(A("http://k/f"), request, KVMap(), file));
  // The client hands over only the file's name; the transport writes the body, so a large answer
  // need not pass through a string.
  EXPECT_EQ(http.sent.back().bodyFile, S(file.GetName()));
  EXPECT_EQ(httptest::ReadFile(mivdratest::HostPath(S(file.GetName()))), "the answer's body");
  file.Cleanup();
}

TEST(CryptClientUrls, ServerUrlsStopAtTheFirstEmptySegmentAndEscapeEach) {
  RecordingHttp http;
  struct Row {
    std::string base;
    std::vector<std::string> segments;
    std::string expected;
  };
  // The first row drops "third" because an empty segment stands before it, and the last drops
  // "ignored", leaving the bare "crypt" address. A base ending in a slash gains no second one. A
  // space becomes %20, and the slash in "g/1" becomes %2F, so a name cannot add a path level.
  const Row rows[] = {
      {"http://h/qrn", {"authztoken", "", "third", ""}, "http://h/qrn/crypt/authztoken"},
      {"http://h/qrn/", {"authztoken", "room 1", "", ""}, "http://h/qrn/crypt/authztoken/room%201"},
      {"http://h", {"certlist", "g/1", "integrity", "sha256"}, "http://h/crypt/certlist/g%2F1/integrity/sha256"},
      {"http://h/", {"", "ignored", "", ""}, "http://h/crypt"},
  };
  for (const Row& row : rows) {
    TestClient client(&http, A(row.base), A("user"), A("room"));
    EXPECT_EQ(S(client.MakeServerUrl(A(row.segments[0]), A(row.segments[1]), A(row.segments[2]), A(row.segments[3]))),
              row.expected);
  }
  TestClient empty(&http, AnsiStr(), A("user"), A("room"));
  EXPECT_EQ(S(empty.MakeServerUrl(A("key"), A("room"), AnsiStr(), AnsiStr())), "");
  EXPECT_EQ(S(empty.GetErrorMessage()), "Invalid URL");

  TestClient client(&http, kBase, A("user"), A("room"));
  EXPECT_EQ(S(client.MakeKeyServerUrl(A("status"))), "");
  // Set directly, without a walk, to try both endings: a slash is added only where the address
  // lacks one. Unlike server URL segments, the path is not escaped, so "a b" keeps its space.
  client.keyServers.current = A("http://ks/a/");
  EXPECT_EQ(S(client.MakeKeyServerUrl(A("rest/json"))), "http://ks/a/rest/json");
  client.keyServers.current = A("http://ks/b");
  EXPECT_EQ(S(client.MakeKeyServerUrl(A("a b"))), "http://ks/b/a b");
}

// What the transport carries is the secret; the trace keeps the member names only.
TEST(CryptClientTrace, NoSecretMemberValueReachesTheTrace) {
  RecordingHttp http;
  TestClient client(&http, kBase, A("user"), A("room"));
  KVMap key;
  // The secrets sit at different depths, in a nested object, at the top level and in an array, so
  // a filter that looks at top-level texts alone would let some through.
  key.Set(A("type"), Val("handle")).Set(A("encodedKey"), Val("ENCODEDKEYVALUE"));
  Array<Val> plainData;
  plainData.Append(Val("PLAINDATAVALUE"));
  KVMap request;
  request.Set(A("groupId"), Val("g")).Set(A("password"), Val("PASSWORDVALUE")).Set(A("nested"), Val(key));
  request.Set(A("plainData"), Val(plainData));
  // The server's own layout: the secret list spread over lines.
  http.answers = {Ok("{\"plain\": \"PLAINVALUE\",\n \"authztoken\": \"TOKENVALUE\", \"encodedPrivateKey\":\n"
                     " \"PRIVATEVALUE\", \"plainData\": [\n\"PLAINDATA2\"\n], \"room\": \"r1\"}")};
  // The capture must be in place before the first post, since request and response are traced
  // during the call.
  mivdratest::TraceCapture trace;
  KVMap result;
  ASSERT_TRUE(client.HttpPost(A("http://k/p"), request, KVMap(), result));
  // An answer that is no JSON is traced only up to its first secret member.
  http.answers = {Ok("{\"room\": \"r2\",\n\"plain\": \"BROKENPLAIN\n\"password\": \"BROKENPASSWORD\"\n]")};
  EXPECT_FALSE(client.HttpPost(A("http://k/p"), request, KVMap(), result));
  const std::string all = trace.All();
  // Names must survive while their values vanish: this rules out a filter that passes by tracing
  // nothing, as do the checks for the harmless "groupId" and "room" below.
  for (const char* name : {"password", "encodedKey", "plainData", "plain", "authztoken", "encodedPrivateKey"}) {
    EXPECT_NE(all.find(std::string("\"") + name + "\""), std::string::npos) << name << "\n" << all;
  }
  for (const char* value : {"PASSWORDVALUE", "ENCODEDKEYVALUE", "PLAINDATAVALUE", "PLAINVALUE", "TOKENVALUE",
                            "PRIVATEVALUE", "PLAINDATA2", "BROKENPLAIN", "BROKENPASSWORD"}) {
    EXPECT_EQ(all.find(value), std::string::npos) << value << "\n" << all;
  }
  EXPECT_NE(all.find("\"groupId\":\"g\""), std::string::npos) << all;
  EXPECT_NE(all.find("\"room\":\"r1\""), std::string::npos) << all;
  EXPECT_NE(all.find("CryptClient::HttpPost: request[00] = {"), std::string::npos) << all;
  EXPECT_NE(all.find("CryptClient::HttpPost: response[00] = {\"room\": \"r2\","), std::string::npos) << all;
  EXPECT_NE(all.find("CryptClient::HttpPost: response[01] = \"plain\": (left out)"), std::string::npos) << all;
  // The value that goes out is whole.
  EXPECT_NE(http.sent[0].body.find("PASSWORDVALUE"), std::string::npos);
}

TEST(CryptClientTrace, ErrorsAndSuccessesAreTracedWithTheirLevels) {
  RecordingHttp http;
  TestClient client(&http, kBase, A("user"), A("room"));
  mivdratest::TraceCapture trace;
  AnsiStr text;
  // Nothing is scripted here; the transport then answers with a success of its own, enough for a
  // text request.
  ASSERT_TRUE(client.HttpGetText(A("http://k/ok"), KVMap(), text));
  ScriptedAnswer failed;
  failed.result = E_FAIL;
  failed.errorText = "refused";
  http.answers = {failed};
  EXPECT_FALSE(client.HttpGetText(A("http://k/no"), KVMap(), text));
  const std::string all = trace.All();
  EXPECT_NE(all.find("CryptClient::HttpRequest: GET http://k/ok"), std::string::npos) << all;
  EXPECT_NE(all.find("CryptClient: GET http://k/no"), std::string::npos) << all;
  EXPECT_NE(all.find("CryptClient: Error: refused"), std::string::npos) << all;
}

TEST(CryptClientSigning, SigningWaitsForTheKeyHandleRequests) {
  RecordingHttp http;
  TestClient client(&http, kBase, A("user"), A("room"));
  mivdratest::TraceCapture trace;
  QivGuiBase::Blob signature;
  const unsigned char digest[64] = {};
  EXPECT_FALSE(client.SignHash(QivGuiBase::BlobConst(digest, sizeof(digest)), signature));
  EXPECT_NE(trace.All().find("[WAIT]"), std::string::npos);
  EXPECT_TRUE(http.sent.empty());
}

class KeyServerClock : public ::testing::Test {
 protected:
  // A clock that moves only when told makes the counter in the URL and the elapsed seconds exact.
  // It is process-wide, so TearDown has to remove it, which also happens after a failed ASSERT.
  void SetUp() override { QivPlat::ManualClock::Install(7000000000ull); }
  void TearDown() override { QivPlat::ManualClock::Uninstall(); }
};

TEST_F(KeyServerClock, TheStatusUrlCarriesTheCounterAndTheServerTimeRunsOnWholeSeconds) {
  RecordingHttp http;
  TestClient client(&http, kBase, A("user"), A("room"));
  Array<Val> urls;
  urls.Append(Val("http://ks/a"));
  client.SetKeyServer(urls);
  // The status check asks the current key server, so one step of the walk must come first. With a
  // single address the step lands on it wherever the process-wide index stands.
  ASSERT_TRUE(client.NextKeyServer());
  // No Date has been received yet, so there is no time to count on from and the result is an
  // invalid date.
  EXPECT_FALSE(QivGuiBase::IsValidDateTime(client.GetKeyServerTime()));
  http.answers = {Ok("{}", {{"Date", "Tue, 29 Dec 2026 10:00:00 GMT"}})};
  ASSERT_TRUE(client.CheckKeyServer()) << S(client.GetErrorMessage());
  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "GET");
  EXPECT_EQ(http.sent[0].url, "http://ks/a/status?7000000000");
  // The URL carries the full counter, 7000000000, while the stored tick value is that divided by a
  // million, 7000. It marks the moment from which elapsed time is counted.
  EXPECT_EQ(client.serverTimeTicks, 7000u);
  const datetime received{2026, 12, 29, 10, 0, 0};
  EXPECT_EQ(QivGuiBase::DateTime2SimpleTime(client.GetKeyServerTime()), QivGuiBase::DateTime2SimpleTime(received));
  // Elapsed time is cut down to whole seconds, not rounded: 2999 ms give 10:00:02, and one more
  // millisecond makes 3000 and gives 10:00:03.
  QivPlat::ManualClock::AdvanceMilliseconds(2999);
  EXPECT_EQ(QivGuiBase::DateTime2SimpleTime(client.GetKeyServerTime()), QivGuiBase::DateTime2SimpleTime(received) + 2);
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  EXPECT_EQ(QivGuiBase::DateTime2SimpleTime(client.GetKeyServerTime()), QivGuiBase::DateTime2SimpleTime(received) + 3);
}

}  // namespace
