// The sync engine's requests through the user context against nginx on loopback and a server of odd
// status lines: DELETE and PUT with their headers, the status rule, the post whose compression does
// not pay, and the engine's own slots of the sync side.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clients/base/documents/worktests.h"
#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/sync/filesystem/client/usercontext.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

// A namespace-scope initialiser runs before main, so PrivatePlaces has been called before any test
// or fixture starts. The comma expression exists to run the call and yield a value to store.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

// Builds the string from pointer and length, so a zero byte inside the text would not cut it
// short.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// The post location echoes the request's Content-Encoding between brackets, so "[]" proves that
// the header was absent. nginx appends the whole URI to root, which is why the blob is later
// written under files inside the server's folder.
const char kLocations[] =
    "    location /obj/ { return 204; }\n"
    "    location /post { return 200 \"[$http_content_encoding]\"; }\n"
    "    location /files/ { root @DIR@; }\n"
    "    location /text { return 200 \"some text\"; }\n";

// Gives each test its own nginx and an open context that points at it.
class EngineRequests : public cxtest::ServerContextTest<> {
 protected:
  void SetUp() override {
    nginx_ = std::make_unique<httptest::NginxServer>(kLocations);
    // A fatal failure in SetUp keeps the test body from running against a server that did not
    // start.
    ASSERT_TRUE(nginx_->Running()) << nginx_->Error();
    OpenContext(AnsiStr(nginx_->Url("/").c_str()), AnsiStr("enginetester"), true);
  }
  // The access log's line of the request, once it is there.
  std::string Logged(const std::string& request) {
    // One search serves twice: as the condition to wait for and to pick the line afterwards.
    // Without a match it yields an empty string, so the callers' EXPECT_NE against npos fails
    // instead of crashing. Callers end the URL with a space so that "/obj/1 " cannot match a
    // longer path.
    const auto find = [&](const std::vector<std::string>& lines) {
      for (const std::string& line : lines)
        if (line.find(request) != std::string::npos) return line;
      return std::string();
    };
    // nginx logs a request after answering it, so the line may not exist yet when the client call
    // returns; hence the wait.
    return find(nginx_->LogLinesWhen([&](const std::vector<std::string>& lines) { return !find(lines).empty(); }));
  }
  Tyvo::IHttpSync& Engine() { return cx_->GetSyncSide(); }

  std::unique_ptr<httptest::NginxServer> nginx_;
};

TEST_F(EngineRequests, ADeleteWithAnEmptyParentStillCarriesBothHeadersAnd204IsASuccess) {
  // The response starts non-empty, so the later check shows that the call cleared it rather than
  // left it alone.
  AnsiStr error, response("not emptied");
  KVMap headers;
  LONG status = 0;
  ASSERT_EQ(cx_->HttpDelete(error, *transaction_, AnsiStr(nginx_->Url("/obj/1").c_str()), AnsiStr(""), headers,
                            response, status),
            S_OK)
      << S(error);
  EXPECT_EQ(status, 204);
  EXPECT_EQ(S(response), "");
  ASSERT_TRUE(headers.Has(AnsiStr("X-QRN-UNSHARE")));
  EXPECT_EQ(S(headers.Get(AnsiStr("X-QRN-UNSHARE")).ToStr()), "true");
  // Presence is asserted apart from the value, because an expected empty value alone would not
  // tell a sent header from a missing one.
  ASSERT_TRUE(headers.Has(AnsiStr("X-QRN-PARENT")));
  EXPECT_EQ(S(headers.Get(AnsiStr("X-QRN-PARENT")).ToStr()), "");
  EXPECT_NE(Logged("DELETE /obj/1 ").find("unshare=[true]"), std::string::npos);
}

TEST_F(EngineRequests, APutSendsItsBodyWithItsContentTypeAnd204IsASuccessWithAnEmptyText) {
  AnsiStr error, response("not emptied");
  KVMap headers;
  LONG status = 0;
  ASSERT_EQ(cx_->HttpSend(error, *transaction_, AnsiStr(nginx_->Url("/obj/2").c_str()), AnsiStr("text/xml"),
                          AnsiStr("<entry/>"), headers, response, status),
            S_OK)
      << S(error);
  EXPECT_EQ(status, 204);
  EXPECT_EQ(S(response), "");
  EXPECT_EQ(S(headers.Get(AnsiStr("Content-Type")).ToStr()), "text/xml");
  // "<entry/>" is 8 bytes long, so the log confirms that the whole body arrived.
  EXPECT_NE(Logged("PUT /obj/2 ").find("length=[8]"), std::string::npos);
}

TEST_F(EngineRequests, AStatusOutsideOneTo999Is900AndAFailure) {
  httptest::ScriptServer odd("status_server.py", {});
  ASSERT_GT(odd.port, 0);
  // The two values just outside the accepted range of 1 to 999, one at either end.
  for (const char* code : {"0", "1000"}) {
    SCOPED_TRACE(code);
    const AnsiStr url(odd.Url(std::string("/status/") + code).c_str());
    AnsiStr error, response;
    KVMap headers, responseHeaders;
    LONG status = 0;
    EXPECT_TRUE(FAILED(cx_->GetSyncSide().HttpGet(error, *transaction_, url, headers, response, responseHeaders, status)));
    // 900 is the value that the code under test stores as kHttpNoStatus.
    EXPECT_EQ(status, 900);
    EXPECT_FALSE(S(error).empty());
    // Reset so that the DELETE check cannot pass on the 900 left by the GET.
    status = 0;
    EXPECT_TRUE(FAILED(cx_->HttpDelete(error, *transaction_, url, AnsiStr("p"), headers, response, status)));
    EXPECT_EQ(status, 900);
  }
}

TEST_F(EngineRequests, ABodyThatCompressionDoesNotShrinkGoesUncompressed) {
  const struct {
    std::string body;
    // The bracketed echo expected from the post location: one byte cannot shrink under gzip, 10000
    // equal letters do.
    const char* encoding;
  } cases[] = {{"x", "[]"}, {std::string(10000, 'a'), "[gzip]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    AnsiStr error, response;
    LONG status = 0;
    // The last two arguments are ignoreConflict, off, and compress, on; both cases ask for
    // compression, so the body alone decides the result.
    ASSERT_EQ(cx_->GetSyncSide().HttpPostBuffer(error, *transaction_, AnsiStr(nginx_->Url("/post").c_str()),
                                                AnsiStr("text/xml"), AnsiStr(c.body.c_str()), KVMap(), response,
                                                status, false, true),
              S_OK)
        << S(error);
    EXPECT_EQ(S(response), c.encoding);
  }
}

// The last request a helper made, kept for its settings.
std::atomic<CXHttp::HttpRequest*> g_made{nullptr};
void KeepMade(CXHttp::HttpRequest* request) {
  // The global holds a reference of its own, so the request survives the helper that made it.
  // Exchanging before releasing keeps just the latest request and frees the former one.
  request->AddRef();
  if (CXHttp::HttpRequest* former = g_made.exchange(request)) former->Release();
}

TEST_F(EngineRequests, TheEnginesGetTakesItsOwnTimeoutsInPlaceOfTheProviders) {
  CX::SetRequestMadeHook(&KeepMade);
  AnsiStr response;
  KVMap values;
  const HRESULT hr = Engine().HttpGet(AnsiStr(nginx_->Url("/text").c_str()), response, values);
  // The hook is removed before the first assertion; a failing ASSERT leaves the test at once and
  // would otherwise keep the hook set for later tests.
  CX::SetRequestMadeHook(nullptr);
  ASSERT_EQ(hr, S_OK);
  // Takes over the reference kept by KeepMade, so this test has to release it.
  CXHttp::HttpRequest* made = g_made.exchange(nullptr);
  ASSERT_NE(made, nullptr);
  // The cast holds only while the context runs on the curl engine. The settings are copied out, so
  // the request can be released before they are checked.
  const CXHttp::HttpRequestCURL::Settings settings = static_cast<CXHttp::HttpRequestCURL*>(made)->GetSettings();
  made->Release();
  EXPECT_EQ(settings.connectMs, 10000u);
  EXPECT_EQ(settings.lowSpeedSeconds, 670u);
  EXPECT_EQ(settings.totalMs, 0u);
  EXPECT_FALSE(settings.providerTimeouts);
}

TEST_F(EngineRequests, TheEngineSlotsReachTheContextsRequests) {
  AnsiStr response;
  KVMap values;
  ASSERT_EQ(Engine().HttpGet(AnsiStr(nginx_->Url("/text").c_str()), response, values), S_OK);
  EXPECT_EQ(S(response), "some text");
  // The engine's slots return the status as text inside the value map instead of through a LONG.
  EXPECT_EQ(S(values.Get(AnsiStr("status")).ToStr()), "200");
  EXPECT_TRUE(values.Has(AnsiStr("headers")));

  KVMap deleted;
  ASSERT_EQ(Engine().HttpDelete(AnsiStr(nginx_->Url("/obj/3").c_str()), true, AnsiStr("parent-id"), response, deleted),
            S_OK);
  EXPECT_EQ(S(deleted.Get(AnsiStr("status")).ToStr()), "204");
  EXPECT_NE(Logged("DELETE /obj/3 ").find("unshare=[true]"), std::string::npos);

  KVMap put;
  // The slot takes the body before the content type, the reverse of the context's own HttpSend.
  ASSERT_EQ(Engine().HttpSend(AnsiStr(nginx_->Url("/obj/4").c_str()), AnsiStr("<a/>"), AnsiStr("text/xml"), response,
                              put),
            S_OK);
  EXPECT_EQ(S(put.Get(AnsiStr("status")).ToStr()), "204");

  // The context's range of a file: appended to what the file holds unless it starts at 0.
  std::filesystem::create_directories(nginx_->Dir() + "/files");
  QivTest::WriteHostFile(nginx_->Dir() + "/files/blob", "0123456789");
  worktest::WorkFolder work("enginerange");
  const AnsiStr windows = work.Below("part");
  AnsiStr rangeError;
  LONG rangeStatus = 0;
  // Both ends of a range are inclusive: 0 to 3 brings "0123", then 4 to 9 appends "456789", which
  // together give the ten digits.
  ASSERT_EQ(cx_->HttpDownloadRange(rangeError, *transaction_, AnsiStr(nginx_->Url("/files/blob").c_str()), 0, 3,
                                   windows, rangeStatus),
            S_OK);
  ASSERT_EQ(cx_->HttpDownloadRange(rangeError, *transaction_, AnsiStr(nginx_->Url("/files/blob").c_str()), 4, 9,
                                   windows, rangeStatus),
            S_OK);
  EXPECT_EQ(QivTest::ReadHostFile(worktest::HostOf(windows)), "0123456789");
  EXPECT_NE(Logged("GET /files/blob ").find("range=[bytes=0-3]"), std::string::npos);
  // The engine's download slot: the caller's headers go with the request, the blob lands in a file
  // of its own whose path comes back.
  AnsiStr error, contentDate, lastChanged, path;
  KVMap requestHeaders, responseHeaders;
  requestHeaders.Set(AnsiStr("X-QRN-CANSETFIELDS"), QivGuiBase::Val(AnsiStr("true")));
  LONG status = 0;
  ASSERT_EQ(Engine().HttpDownload(error, transaction_.get(), AnsiStr(nginx_->Url("/files/blob").c_str()),
                                  requestHeaders, responseHeaders, status, AnsiStr("W-slot"), 10, AnsiStr(""), 0,
                                  contentDate, lastChanged, false, 77, path, nullptr, nullptr),
            S_OK)
      << S(error);
  // 206 and not 200, because the download slot asks for a range even for a whole file; the range
  // reaches past the ten bytes, so the complete blob comes back.
  EXPECT_EQ(status, 206);
  EXPECT_EQ(QivTest::ReadHostFile(worktest::HostOf(path)), "0123456789");
  // The log already holds other GETs of this blob, so the line is looked up by its range and then
  // checked for the path.
  EXPECT_NE(Logged("range=[bytes=0-4194305]").find("GET /files/blob "), std::string::npos);
  // A file as the body of a post, streamed as it is.
  const AnsiStr body = work.Write("body", std::string(5000, 'b'));
  ASSERT_EQ(Engine().HttpPostFile(AnsiStr(nginx_->Url("/post?file").c_str()), body, response), S_OK);
  // Empty brackets show that the file went out without a Content-Encoding.
  EXPECT_EQ(S(response), "[]");
  EXPECT_NE(Logged("POST /post?file ").find("length=[5000]"), std::string::npos);
}

}  // namespace
