// The key-server exchange against the key-server fakes and the loopback product server, which hands
// out the tokens, over the HTTP client's libcurl back end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "clients/online/wincx/testing/loopback.h"
#include "qiv/etc/mivdra/cryptcli/clientaccess_test.h"
#include "qiv/etc/mivdra/testing/transports.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetime.h"

namespace {

using mivdratest::A;
using mivdratest::CurlTransport;
using mivdratest::KeyServerFakes;
using mivdratest::KeyServerRequest;
using mivdratest::S;
using mivdratest::TestClient;
using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// The product server's tokens t1, t2, ... in order.
std::string TokenScript(int count = 12) {
  std::string list;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) list += ",";
    list += "{\"status\": 200, \"body\": \"{\\\"authztoken\\\": \\\"t" + std::to_string(i) + "\\\"}\"}";
  }
  return "{\"answers\": {\"POST /crypt/authztoken/obj1\": [" + list + "]}}";
}

class KeyServerExchange : public ::testing::Test {
 protected:
  void Start(const std::string& servers, const std::string& productScript = TokenScript()) {
    fakes_ = std::make_unique<KeyServerFakes>("{\"servers\": " + servers + "}");
    product_ = std::make_unique<cxtest::LoopbackServer>(productScript);
  }
  std::unique_ptr<TestClient> Client(const std::vector<std::string>& names) {
    auto client = std::make_unique<TestClient>(&http_, A(product_->Url("")), A("user"), A("obj1"));
    Array<Val> urls;
    for (const std::string& name : names) urls.Append(Val(A(fakes_->KeyServerUrl(name))));
    client->SetKeyServer(urls);
    return client;
  }
  // A decryption request of the client's object, the payload's type being all that is checked.
  bool Decrypt(TestClient& client, KVMap* payload = nullptr) {
    KVMap members;
    members.Set(A("algorithm"), Val("RSAES-PKCS1-v1_5"));
    KVMap answer;
    const bool done = client.ExchangeWithKeyServers(TestClient::MakeEnvelope(TestClient::RequestDecrypt, members),
                                                    TestClient::RequestDecrypt, A("obj1"), KVMap(), answer, nullptr);
    if (payload != nullptr) *payload = answer;
    return done;
  }
  std::vector<KeyServerRequest> Requests(const std::string& method) const {
    std::vector<KeyServerRequest> found;
    for (const KeyServerRequest& request : fakes_->Requests()) {
      if (request.method == method) found.push_back(request);
    }
    return found;
  }
  std::vector<cxtest::LoopbackRequest> TokenRequests() const { return product_->Requests(); }

  CurlTransport http_;
  std::unique_ptr<KeyServerFakes> fakes_;
  std::unique_ptr<cxtest::LoopbackServer> product_;
};

TEST_F(KeyServerExchange, TheRequestIsTheGoldenEnvelopeWithItsOwnToken) {
  Start(R"({"A": {"answers": [{"payload": {"type": "decryptResponse", "plainData": ["k"]}}]}})");
  auto client = Client({"A"});
  KVMap payload;
  ASSERT_TRUE(Decrypt(*client, &payload)) << S(client->GetErrorMessage());
  EXPECT_EQ(S(payload.Get(A("plainData")).GetVec().Get(0).GetStr()), "k");
  const std::vector<KeyServerRequest> posts = Requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/rest/json");
  EXPECT_EQ(posts[0].body,
            "{\r\n \"header\":{\"type\":\"standardVornHoldHeader\",\"commandId\":\"\",\"sessionId\":\"\",\r\n "
            "\"path\":[\"java-api-instance\"],\"protocolVersion\":\"2.0\"},\r\n "
            "\"payload\":{\"type\":\"decryptRequest\",\"algorithm\":\"RSAES-PKCS1-v1_5\"}}");
  EXPECT_EQ(posts[0].Header("X-SEC-AUTHZTOKEN"), "t1");
  EXPECT_EQ(posts[0].Header("Content-Type"), "text/json");
  EXPECT_EQ(S(client->authzToken), "");
}

TEST_F(KeyServerExchange, AWalkFromIndexTwoTriesCThenAThenBAndReportsB) {
  Start(R"({"A": {"answers": [{"payload": {"type": "status", "code": 600}}]},
            "B": {"answers": [{"payload": {"type": "status", "code": 609}}]},
            "C": {"answers": [{"payload": {"type": "status", "code": 607}}]}})");
  TestClient::SetKeyServerIndex(2);
  auto client = Client({"A", "B", "C"});
  EXPECT_FALSE(Decrypt(*client));
  EXPECT_EQ(S(client->GetErrorMessage()), "609 Auth Failed");
  std::vector<std::string> order;
  for (const KeyServerRequest& post : Requests("POST")) order.push_back(post.server);
  EXPECT_EQ(order, (std::vector<std::string>{"C", "A", "B"}));
  // Each attempt asked for its own token, for the key server it then went to.
  const std::vector<cxtest::LoopbackRequest> tokens = TokenRequests();
  ASSERT_EQ(tokens.size(), 3u);
  const char* expected[] = {"C", "A", "B"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tokens[i].target, "/crypt/authztoken/obj1");
    EXPECT_EQ(tokens[i].body, "{\"keyserver\":\"" + fakes_->KeyServerUrl(expected[i]) +
                                  "\",\"operation\":\"decryptRequest\"}");
  }
  // The process goes on from the key server it tried last.
  EXPECT_EQ(TestClient::GetKeyServerIndex(), 1u);
  EXPECT_EQ(Client({"A", "B", "C"})->keyServers.start, 1u);
}

TEST_F(KeyServerExchange, AnEntryThatIsNoTextIsPassedOver) {
  Start(R"({"A": {"answers": [{"payload": {"type": "decryptResponse"}}]}})");
  TestClient::SetKeyServerIndex(0);
  auto client = Client({});
  Array<Val> urls;
  urls.Append(Val(42));
  urls.Append(Val(A(fakes_->KeyServerUrl("A"))));
  client->SetKeyServer(urls);
  ASSERT_TRUE(Decrypt(*client)) << S(client->GetErrorMessage());
  EXPECT_EQ(S(client->GetErrorMessage()).rfind("Could not connect to key server: ", 0), 0u) << S(client->GetErrorMessage());
  ASSERT_EQ(Requests("POST").size(), 1u);
  EXPECT_EQ(TokenRequests().size(), 1u);
}

TEST_F(KeyServerExchange, StatusChecksAreSentOncePerClientOrOncePerKeyServerWithCertificateAuthentication) {
  Start(R"({"A": {"answers": [{"payload": {"type": "status", "code": 607}}]},
            "B": {"answers": [{"payload": {"type": "status", "code": 607}}]}})");
  TestClient::SetKeyServerIndex(0);
  {
    auto client = Client({"A", "B"});
    EXPECT_FALSE(Decrypt(*client));
    EXPECT_FALSE(Decrypt(*client));
    EXPECT_EQ(S(client->GetErrorMessage()), "607 Key Not Found");
  }
  const std::vector<KeyServerRequest> without = Requests("GET");
  ASSERT_EQ(without.size(), 1u);
  EXPECT_EQ(without[0].server, "A");
  EXPECT_EQ(without[0].path.rfind("/status?", 0), 0u);
  EXPECT_EQ(Requests("POST").size(), 4u);

  TestClient::SetKeyServerIndex(0);
  auto client = Client({"A", "B"});
  client->certAuth = true;
  EXPECT_FALSE(Decrypt(*client));
  EXPECT_FALSE(Decrypt(*client));
  const std::vector<KeyServerRequest> with = Requests("GET");
  ASSERT_EQ(with.size(), 3u);
  EXPECT_EQ(with[1].server, "A");
  EXPECT_EQ(with[2].server, "B");
  // The query keeps caches away: no two status requests are the same.
  EXPECT_NE(with[1].path, with[0].path);
}

TEST_F(KeyServerExchange, AStatusAnswerWithoutDateFailsAndNoTokenIsAskedFor) {
  Start(R"({"A": {"nodate": true, "answers": [{"payload": {"type": "decryptResponse"}}]}})");
  auto client = Client({"A"});
  EXPECT_FALSE(Decrypt(*client));
  EXPECT_EQ(S(client->GetErrorMessage()), "Invalid key server time []");
  EXPECT_TRUE(TokenRequests().empty());
  EXPECT_TRUE(Requests("POST").empty());
}

TEST_F(KeyServerExchange, RefusalsGiveTheTextsOfTheirCodes) {
  Start(R"({"s607": {"answers": [{"payload": {"type": "status", "code": 607}}]},
            "s600": {"answers": [{"payload": {"type": "status", "code": 600}}]},
            "s620": {"answers": [{"payload": {"type": "status", "code": 620}}]},
            "s619": {"answers": [{"payload": {"type": "status", "code": 619}}]},
            "text": {"answers": [{"payload": {"type": "status", "code": "607"}}]},
            "none": {"answers": [{"payload": {"type": "status"}}]},
            "getkey": {"answers": [{"payload": {"type": "getKeyResponse"}}]},
            "empty": {"answers": [{"payload": {}}]},
            "nopayload": {"answers": [{"body": "{\"type\": \"decryptResponse\"}"}]},
            "broken": {"answers": [{"body": "{\"payload\": "}]}})");
  const std::pair<std::string, std::string> rows[] = {
      {"s607", "607 Key Not Found"},
      {"s600", "600 Unknown Error"},
      {"s620", "620 Unknown Error"},
      {"s619", "619 Service Temporary Unavailable"},
      {"text", "0 Unknown Error"},
      {"none", "0 Unknown Error"},
      {"getkey", "Unexpected response type getKeyResponse"},
      {"empty", "Invalid payload"},
      {"nopayload", "Invalid payload"},
  };
  for (const auto& [name, text] : rows) {
    auto client = Client({name});
    EXPECT_FALSE(Decrypt(*client)) << name;
    EXPECT_EQ(S(client->GetErrorMessage()), text) << name;
  }
  auto client = Client({"broken"});
  EXPECT_FALSE(Decrypt(*client));
  EXPECT_EQ(S(client->GetErrorMessage()).rfind("Could not parse response: ", 0), 0u) << S(client->GetErrorMessage());
}

TEST_F(KeyServerExchange, TwoRequestsFetchTwoTokens) {
  Start(R"({"A": {"answers": [{"payload": {"type": "decryptResponse"}}]}})");
  auto client = Client({"A"});
  ASSERT_TRUE(Decrypt(*client)) << S(client->GetErrorMessage());
  ASSERT_TRUE(Decrypt(*client)) << S(client->GetErrorMessage());
  const std::vector<KeyServerRequest> posts = Requests("POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].Header("X-SEC-AUTHZTOKEN"), "t1");
  EXPECT_EQ(posts[1].Header("X-SEC-AUTHZTOKEN"), "t2");
  EXPECT_EQ(TokenRequests().size(), 2u);
}

TEST_F(KeyServerExchange, OnlyATokenFailureEndsTheWalk) {
  Start(R"({"A": {"answers": [{"payload": {"type": "decryptResponse"}}]},
            "B": {"answers": [{"payload": {"type": "decryptResponse"}}]}})",
        R"({"answers": {"POST /crypt/authztoken/obj1": [{"status": 200, "body": "{\"other\": 1}"}]}})");
  TestClient::SetKeyServerIndex(0);
  auto client = Client({"A", "B"});
  client->certAuth = true;
  EXPECT_FALSE(Decrypt(*client));
  EXPECT_EQ(S(client->GetErrorMessage()), "Invalid authorization token");
  const std::vector<KeyServerRequest> all = fakes_->Requests();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].server, "A");
  EXPECT_EQ(all[0].method, "GET");
}

TEST_F(KeyServerExchange, AKeyServerTwentyMinutesOffIsTakenAndTraced) {
  Start(R"({"A": {"dateoffset": 1200, "answers": [{"payload": {"type": "decryptResponse"}}]},
            "B": {"answers": [{"payload": {"type": "decryptResponse"}}]}})");
  {
    mivdratest::TraceCapture trace;
    auto client = Client({"B"});
    ASSERT_TRUE(Decrypt(*client)) << S(client->GetErrorMessage());
    EXPECT_EQ(trace.All().find("off the local clock"), std::string::npos) << trace.All();
  }
  mivdratest::TraceCapture trace;
  auto client = Client({"A"});
  ASSERT_TRUE(Decrypt(*client)) << S(client->GetErrorMessage());
  EXPECT_NE(trace.All().find("CryptClient: key server " + fakes_->KeyServerUrl("A") + " is 1"), std::string::npos)
      << trace.All();
  EXPECT_NE(trace.All().find("seconds off the local clock"), std::string::npos) << trace.All();
  // The key server's time is the one the client goes by.
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  QivGuiBase::GetCurrentUniversalDateTime(day, month, year, hour, minute, second, millisecond);
  const int64_t now = QivGuiBase::DateTime2SimpleTime(datetime{year, month, day, hour, minute, second});
  const int64_t ahead = QivGuiBase::DateTime2SimpleTime(client->GetKeyServerTime()) - now;
  EXPECT_GT(ahead, 15 * 60);
  EXPECT_LE(ahead, 20 * 60);
}

TEST_F(KeyServerExchange, ARequestWithoutKeyServersFailsAtOnce) {
  Start("{}");
  auto client = Client({});
  EXPECT_FALSE(Decrypt(*client));
  EXPECT_EQ(S(client->GetErrorMessage()), "Invalid key server URL");
  EXPECT_TRUE(TokenRequests().empty());
}

// The first index of a process: drawn once from the random source; rand stays the caller's.
uint32_t g_drawn = 0;
unsigned g_draws = 0;
bool FixedSource(void* buffer, size_t count) {
  ++g_draws;
  const uint32_t value = 0x12345677u;
  std::memcpy(buffer, &value, count < sizeof(value) ? count : sizeof(value));
  g_drawn = value;
  return true;
}

TEST(KeyServerIndex, TheFirstIndexIsDrawnOnceFromTheRandomSourceAndRandIsLeftAlone) {
  std::srand(77);
  const int first = std::rand();
  const int second = std::rand();
  std::srand(77);
  TestClient::SetKeyServerRandomSource(&FixedSource);
  TestClient one(nullptr, A("http://h"), A("u"), A("o"));
  TestClient two(nullptr, A("http://h"), A("u"), A("o"));
  EXPECT_EQ(g_draws, 1u);
  EXPECT_EQ(one.keyServers.start, 0x12345677u);
  EXPECT_EQ(two.keyServers.start, 0x12345677u);
  EXPECT_EQ(std::rand(), first);
  EXPECT_EQ(std::rand(), second);
  // 0x12345677 mod 3 is 2: the walk of three begins at the third.
  Array<Val> urls;
  for (const char* url : {"a", "b", "c"}) urls.Append(Val(url));
  one.SetKeyServer(urls);
  ASSERT_TRUE(one.NextKeyServer());
  EXPECT_EQ(S(one.keyServers.current), "c");
}

std::atomic<unsigned> g_concurrentDraws{0};
bool CountingSource(void* buffer, size_t count) {
  ++g_concurrentDraws;
  std::memset(buffer, 0x5A, count);
  return true;
}

TEST(KeyServerIndex, ClientsMadeAtOnceOnManyThreadsDrawTheIndexOnce) {
  TestClient::SetKeyServerRandomSource(&CountingSource);
  std::vector<std::thread> threads;
  std::vector<uint32_t> starts(8, 0);
  for (size_t i = 0; i < starts.size(); ++i) {
    threads.emplace_back([&starts, i] { starts[i] = TestClient(nullptr, A("http://h"), A("u"), A("o")).keyServers.start; });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(g_concurrentDraws.load(), 1u);
  for (uint32_t start : starts) EXPECT_EQ(start, 0x5A5A5A5Au);
}

TEST(KeyServerIndex, AnIndexSetFirstIsKeptAndNothingIsDrawnOverIt) {
  TestClient::SetKeyServerRandomSource(&FixedSource);
  TestClient::SetKeyServerIndex(5);
  TestClient client(nullptr, A("http://h"), A("u"), A("o"));
  EXPECT_EQ(client.keyServers.start, 5u);
  EXPECT_EQ(TestClient::GetKeyServerIndex(), 5u);
}

TEST(KeyServerIndex, TheSystemSourceGivesTheFirstIndexWithoutTouchingRand) {
  std::srand(3);
  const int expected = std::rand();
  std::srand(3);
  TestClient client(nullptr, A("http://h"), A("u"), A("o"));
  EXPECT_EQ(client.keyServers.start, TestClient::GetKeyServerIndex());
  EXPECT_EQ(std::rand(), expected);
}

TEST(KeyServerNames, TheTypeNamesFollowTheirIndexAndNoneOutsideIt) {
  EXPECT_EQ(S(TestClient::GetRequestName(0)), "configGroupRequest");
  EXPECT_EQ(S(TestClient::GetResponseName(6)), "decryptResponse");
  EXPECT_EQ(S(TestClient::GetRequestName(10)), "deleteKeyRequest");
  EXPECT_EQ(S(TestClient::GetResponseName(8)), "getKeyResponse");
  EXPECT_EQ(S(TestClient::GetRequestName(11)), "");
  EXPECT_EQ(S(TestClient::GetResponseName(-1)), "");
}

}  // namespace
