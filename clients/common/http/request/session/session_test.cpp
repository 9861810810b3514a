#include "clients/common/http/request/session/session.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/session/connectionpool.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using namespace CXHttp;
using QivGuiBase::AnsiStr;

std::string Version() { return curl_version_info(CURLVERSION_NOW)->version; }

TEST(HttpSession, SuffixOfTheClientDescription) {
  struct Case {
    const char* description;
    std::string suffix;
  };
  const Case cases[] = {{"", " cURL/" + Version()}, {"Desk/2 (x)", " Desk/2 (x) cURL/" + Version()}};
  for (const Case& c : cases) {
    ASSERT_EQ(HttpRequestInitialize(AnsiStr(c.description)), S_OK);
    EXPECT_EQ(std::string(GetUserAgentSuffix().GetStr()), c.suffix);
    EXPECT_NE(GetConnectionPool(), nullptr);
  }
  HttpRequestTerminate();
  EXPECT_EQ(GetUserAgentSuffix().GetLen(), 0u);
  EXPECT_EQ(GetConnectionPool(), nullptr);
}

int g_registrations = 0;
HRESULT CountRegistration() {
  ++g_registrations;
  return S_OK;
}

TEST(HttpSession, KeyMethodsAreRegisteredOnceLibcurlRuns) {
  SetKeyMethodsRegistration(&CountRegistration);
  ASSERT_EQ(HttpRequestInitialize(AnsiStr("x")), S_OK);
  EXPECT_EQ(g_registrations, 1);
  // A second start finds libcurl running.
  ASSERT_EQ(HttpRequestInitialize(AnsiStr("y")), S_OK);
  EXPECT_EQ(g_registrations, 1);
  SetKeyMethodsRegistration(nullptr);
}

// Lines written while the layer starts.
std::vector<std::string>& StartLines() {
  static std::vector<std::string> lines;
  return lines;
}
bool KeepStartLine(const char* line) {
  StartLines().emplace_back(line);
  return false;
}

// A process that set no registration of its own starts with nothing registered, and nothing waits.
TEST(HttpSession, WithoutARegistrationTheStartRegistersNothingAndWritesNoWait) {
  SetKeyMethodsRegistration(nullptr);
  QivGuiTrace::TraceSetStrHandler(&KeepStartLine);
  const HRESULT started = HttpRequestInitialize(AnsiStr("x"));
  QivGuiTrace::TraceSetStrHandler(nullptr);
  ASSERT_EQ(started, S_OK);
  for (const std::string& line : StartLines()) EXPECT_EQ(line.find("[WAIT]"), std::string::npos) << line;
}

TEST(HttpSession, LockCallbacksTakeTheKindsLock) {
  HttpRequestCURLShare holder;
  HttpRequestCURLShareHandle* handle = nullptr;
  EXPECT_EQ(HttpRequestCURLShare::CreateHandle(&holder, nullptr), E_POINTER);
  EXPECT_EQ(holder.GetHandle(nullptr), E_POINTER);
  ASSERT_EQ(holder.GetHandle(&handle), S_OK);
  HttpRequestCURLShareHandle* again = nullptr;
  ASSERT_EQ(holder.GetHandle(&again), S_OK);
  EXPECT_EQ(again, handle);
  again->Release();
  ASSERT_NE(handle->GetShare(), nullptr);
  // Kinds outside 1..7 and a call without the handle leave every lock free.
  for (int kind : {0, 8}) {
    LockShareData(nullptr, static_cast<curl_lock_data>(kind), CURL_LOCK_ACCESS_SINGLE, handle);
    UnlockShareData(nullptr, static_cast<curl_lock_data>(kind), handle);
  }
  LockShareData(nullptr, CURL_LOCK_DATA_COOKIE, CURL_LOCK_ACCESS_SINGLE, nullptr);
  EXPECT_EQ(handle->GetLock(0), nullptr);
  EXPECT_EQ(handle->GetLock(8), nullptr);
  for (int kind = 1; kind <= 7; ++kind) {
    HttpRequestCURLShareHandle::LockRecord* record = handle->GetLock(kind);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(TryAcquireSRWLockExclusive(&record->lock)) << kind;
    ReleaseSRWLockExclusive(&record->lock);
  }
  HttpRequestCURLShareHandle::LockRecord* cookie = handle->GetLock(CURL_LOCK_DATA_COOKIE);
  LockShareData(nullptr, CURL_LOCK_DATA_COOKIE, CURL_LOCK_ACCESS_SINGLE, handle);
  EXPECT_TRUE(cookie->exclusive);
  std::thread([&] { EXPECT_FALSE(TryAcquireSRWLockShared(&cookie->lock)); }).join();
  UnlockShareData(nullptr, CURL_LOCK_DATA_COOKIE, handle);
  EXPECT_FALSE(cookie->exclusive);
  LockShareData(nullptr, CURL_LOCK_DATA_COOKIE, CURL_LOCK_ACCESS_SHARED, handle);
  EXPECT_FALSE(cookie->exclusive);
  std::thread([&] {
    EXPECT_TRUE(TryAcquireSRWLockShared(&cookie->lock));
    ReleaseSRWLockShared(&cookie->lock);
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&cookie->lock));
  }).join();
  UnlockShareData(nullptr, CURL_LOCK_DATA_COOKIE, handle);
  EXPECT_TRUE(TryAcquireSRWLockExclusive(&cookie->lock));
  ReleaseSRWLockExclusive(&cookie->lock);
  handle->Release();
}

TEST(HttpSession, LibcurlResultTexts) {
  struct Case {
    int code;
    const char* text;
  };
  const Case forms[] = {{1, "Could not add multipart/form-data: Out of memory"},
                        {2, "Could not add multipart/form-data: Option was passed twice"},
                        {3, "Could not add multipart/form-data: Option is NULL"},
                        {4, "Could not add multipart/form-data: Option is unknown"},
                        {5, "Could not add multipart/form-data: Option incomplete"},
                        {6, "Could not add multipart/form-data: Option contains illegal array"},
                        {7, "Could not add multipart/form-data: Not supported by this cURL build"},
                        {8, "Could not add multipart/form-data"}};
  for (const Case& c : forms) {
    std::string text;
    EXPECT_EQ(HrFromCurlForm(static_cast<CURLFORMcode>(c.code), &text), E_FAIL);
    EXPECT_EQ(text, c.text);
  }
  std::string text = "kept";
  EXPECT_EQ(HrFromCurl(CURLE_OK, &text), S_OK);
  EXPECT_EQ(HrFromCurlMulti(CURLM_OK, &text), S_OK);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(HrFromCurl(CURLE_PARTIAL_FILE, &text), E_FAIL);
  EXPECT_EQ(text, curl_easy_strerror(CURLE_PARTIAL_FILE));
  EXPECT_EQ(HrFromCurlMulti(CURLM_BAD_HANDLE, &text), E_FAIL);
  EXPECT_EQ(text, curl_multi_strerror(CURLM_BAD_HANDLE));
}

TEST(HttpSession, HeaderLines) {
  struct Case {
    const char* name;
    const char* value;
    const char* line;
  };
  const Case cases[] = {{"A", "b", "A: b\r\n"}, {"", "b", ""}, {"A", "", ""}, {"X-Y", "1 2", "X-Y: 1 2\r\n"}};
  for (const Case& c : cases) EXPECT_STREQ(MakeHeaderLine(AnsiStr(c.name), AnsiStr(c.value)).GetStr(), c.line);
}

TEST(HttpSession, RunningRequestsPerThread) {
  auto* a = reinterpret_cast<HttpRequestCURL*>(0x10);
  auto* b = reinterpret_cast<HttpRequestCURL*>(0x20);
  EXPECT_EQ(GetCurrentRequest(), nullptr);
  AppendRunningRequest(a);
  AppendRunningRequest(b);
  EXPECT_EQ(GetCurrentRequest(), b);
  std::thread([&] { EXPECT_EQ(GetCurrentRequest(), nullptr); }).join();
  RemoveRunningRequestIfLast(a);  // not the last: stays
  EXPECT_EQ(GetCurrentRequest(), b);
  RemoveRunningRequest(b);
  EXPECT_EQ(GetCurrentRequest(), a);
  RemoveRunningRequestIfLast(a);
  EXPECT_EQ(GetCurrentRequest(), nullptr);
}

TEST(HttpSession, HostPortKeys) {
  struct Case {
    const char* url;
    const char* key;
  };
  const Case cases[] = {{"https://h.example/x", "h.example:443"},
                        {"https://h.example:443/y", "h.example:443"},
                        {"http://h.example/", "h.example:80"},
                        {"HTTPS://h.example:8443", "h.example:8443"}};
  for (const Case& c : cases) EXPECT_EQ(BuildHostPortKey(c.url), c.key) << c.url;
}

TEST(HttpSession, PoolHandsBackTheIdleConnectionOfTheSameKey) {
  ConnectionPool pool;
  HRESULT result = E_FAIL;
  std::string text;
  bool reused = true;
  PooledConnection* first = pool.AcquireConnection("https://h.example/a", false, nullptr, nullptr, nullptr, nullptr, &result, &text, &reused);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(result, S_OK);
  EXPECT_FALSE(reused);
  pool.ReleaseConnection(first, true);
  EXPECT_EQ(pool.IdleCount(), 1u);
  PooledConnection* other = pool.AcquireConnection("http://h.example/", false, nullptr, nullptr, nullptr, nullptr, &result, &text, &reused);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(reused);
  PooledConnection* again = pool.AcquireConnection("https://h.example:443/b", false, nullptr, nullptr, nullptr, nullptr, &result, &text, &reused);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(reused);
  EXPECT_TRUE(pool.ResetForReuse(again));
  pool.ReleaseConnection(again, false);
  pool.DiscardConnection(other);
  EXPECT_EQ(pool.IdleCount(), 0u);
  pool.Close();
  EXPECT_TRUE(pool.IsClosed());
  EXPECT_EQ(pool.AcquireConnection("http://h.example/", false, nullptr, nullptr, nullptr, nullptr, &result, &text, &reused), nullptr);
  EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_CANCELLED));
}

TEST(HttpSession, PoolKeepsAHandleToTheShareKindItWasMadeFor) {
  HttpRequestCURLShare holder;
  HttpRequestCURLShareHandle* share = nullptr;
  ASSERT_EQ(holder.GetHandle(&share), S_OK);
  ConnectionPool pool;
  HRESULT result = E_FAIL;
  std::string text;
  bool reused = true;
  // A peer's request runs without the share; the server's next one to the same address takes a
  // handle of its own, and each kind gets its own handle back.
  PooledConnection* peer = pool.AcquireConnection("http://h.example/a", false, nullptr, nullptr, nullptr, nullptr,
                                                  &result, &text, &reused);
  ASSERT_NE(peer, nullptr);
  pool.ReleaseConnection(peer, true);
  PooledConnection* server = pool.AcquireConnection("http://h.example/b", false, nullptr, nullptr, nullptr, share,
                                                    &result, &text, &reused);
  ASSERT_NE(server, nullptr);
  EXPECT_NE(server, peer);
  EXPECT_FALSE(reused);
  pool.ReleaseConnection(server, true);
  EXPECT_EQ(pool.IdleCount(), 2u);
  EXPECT_EQ(pool.AcquireConnection("http://h.example/c", false, nullptr, nullptr, nullptr, share, &result, &text,
                                   &reused),
            server);
  EXPECT_TRUE(reused);
  EXPECT_EQ(pool.AcquireConnection("http://h.example/d", false, nullptr, nullptr, nullptr, nullptr, &result, &text,
                                   &reused),
            peer);
  EXPECT_TRUE(reused);
  pool.DiscardConnection(server);
  pool.DiscardConnection(peer);
  pool.Close();
  share->Release();
}

}  // namespace
