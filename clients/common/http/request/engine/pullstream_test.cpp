/*
 * Runs pull streams against local servers and checks byte counts, result codes and notifications.
 * Pull starts a GET whose Perform returns once the headers are in, leaving the body to be fetched
 * by the test's own Read calls. Pulled carries the stream, request and notification sink through a
 * test and releases them at its end. The nginx server and its gigabyte file are made on the first
 * call to Nginx and shared by the tests that use it, while the trickle test starts a scripted
 * server of its own.
 */
#include "clients/common/http/request/engine/pullstream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;

// The process id in the name keeps test processes running at the same time from sharing, or
// deleting, each other's file.
const std::string kGigFile = httptest::TestCerts() + "/pullstream-gig-" + std::to_string(getpid()) + ".bin";
constexpr uint64_t kGig = 1ull << 30;

std::string GigLocations() {
  // A sparse file: nginx sends it from the page cache of zeros.
  const std::string make = "truncate -s 1G '" + kGigFile + "'";
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
  // returning a string cannot do.
  EXPECT_EQ(std::system(make.c_str()), 0);
  return "    location = /gig { alias " + kGigFile + "; }\n"
         "    location = /hello { return 200 \"hello\"; }\n"
         "    location = /missing { return 404 \"none\"; }\n";
}

httptest::NginxServer& Nginx() {
  // Built on the first call, so the file is created once per process, even when only the small
  // locations are used.
  static httptest::NginxServer server(GigLocations());
  return server;
}

// Statics are destroyed in reverse order of construction. The server is built later, during a
// test, so it goes first, then this object removes the file, and the path string defined above is
// still alive for that.
struct GigCleanup {
  ~GigCleanup() { std::remove(kGigFile.c_str()); }
} gigCleanup;

// Counts the notifications that the request finished.
class FinishCounter final : public IHttpRequestNotification {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone after the delete.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE OnHttpRequestNotification(HttpRequest*, HttpRequestNotificationType type) override {
    if (type == HttpRequestNotificationFinished) ++finished;
    if (type == HttpRequestNotificationHeadersReceived) ++headers;
    return S_OK;
  }
  int finished = 0, headers = 0;

 private:
  // Starts at 1 for the creator; Pulled gives that reference back.
  std::atomic<ULONG> count_{1};
};

struct Pulled {
  // Stays a failure if Pull stops at its own assertion, which leaves only Pull and not the test;
  // the caller's check of the result then ends the test.
  HRESULT result = E_UNEXPECTED;
  LONG status = 0;
  IStream* stream = nullptr;
  HttpRequestCURL* request = nullptr;
  FinishCounter* sink = nullptr;
  // Runs on early exits from failed assertions too, so each pointer may still be null.
  ~Pulled() {
    if (stream != nullptr) stream->Release();
    if (request != nullptr) request->Release();
    if (sink != nullptr) sink->Release();
  }
};

void Pull(Pulled& p, const std::string& url) {
  // Static, so the library is initialized once and later calls check the same stored result.
  static const HRESULT started = HttpRequestInitialize(AnsiStr("QivTest/1.0"));
  ASSERT_EQ(started, S_OK);
  p.request = new HttpRequestCURL;
  p.sink = new FinishCounter;
  p.result = p.request->Perform(AnsiStr(url.c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, &p.stream, &p.status, nullptr, nullptr, nullptr, nullptr,
                                p.sink, false, 0);
}

TEST(PullStream, AGigabyteInReadsOfEitherSize) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  Pulled p;
  Pull(p, Nginx().Url("/gig"));
  ASSERT_EQ(p.result, S_OK);
  ASSERT_EQ(p.status, 200);
  ASSERT_NE(p.stream, nullptr);
  EXPECT_EQ(p.sink->headers, 1);
  EXPECT_EQ(p.sink->finished, 0) << "the request finishes with its body";
  STATSTG stat{};
  ASSERT_EQ(p.stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, kGig);
  std::vector<char> buffer(16384);
  uint64_t total = 0;
  // Reads of the engine's buffer size take what is there; others wait for all they asked for.
  for (int i = 0; i < 2000; ++i) {
    ULONG read = 0;
    // 2000 reads of at most 16384 bytes take no more than 32,768,000 of the 1,073,741,824, so the
    // body cannot end here and each read must bring something.
    ASSERT_EQ(p.stream->Read(buffer.data(), 16384, &read), S_OK);
    ASSERT_GT(read, 0u);
    ASSERT_LE(read, 16384u);
    total += read;
  }
  uint64_t queuedMost = 0;
  for (;;) {
    ULONG read = 0;
    const HRESULT result = p.stream->Read(buffer.data(), 16000, &read);
    ASSERT_EQ(result, S_OK) << total;
    total += read;
    // Sampled after each read, when whatever the transfer delivered beyond the caller's buffer is
    // still queued.
    const uint64_t queued = static_cast<HttpRequestCURLPullStream*>(p.stream)->GetQueuedBytes();
    if (queued > queuedMost) queuedMost = queued;
    if (read < 16000) {
      ASSERT_EQ(total, kGig) << "only the last read is short";
      break;
    }
  }
  EXPECT_EQ(p.sink->finished, 1);
  // Starts nonzero to show that a read past the end writes the 0 itself.
  ULONG read = 7;
  EXPECT_EQ(p.stream->Read(buffer.data(), 16000, &read), S_OK);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(p.sink->finished, 1) << "notification 4 once";
  // What one round of libcurl hands over beyond the waiting read is queued (at most what the socket
  // held), never the body as a whole.
  EXPECT_LT(queuedMost, 64u * 1024u * 1024u);
  EXPECT_EQ(p.request->GetStatus(), 200);
  EXPECT_EQ(p.request->GetResult(), S_OK);
}

TEST(PullStream, AReadOfTheBufferSizeReturnsWithWhatArrived) {
  const std::string gate = httptest::TestCerts() + "/pullstream-gate-" + std::to_string(getpid());
  // A gate left over from an earlier run would open the server at once and spoil the first read.
  std::remove(gate.c_str());
  httptest::ScriptServer server(QIV_SOURCE_DIR "/clients/common/http/request/testing/trickle_server.py", {gate});
  Pulled p;
  // The gate is still closed, so this returns only because Perform does not wait for the whole
  // body.
  Pull(p, server.Url("/trickle"));
  ASSERT_EQ(p.result, S_OK);
  ASSERT_NE(p.stream, nullptr);
  std::vector<char> buffer(20100);
  ULONG read = 0;
  // The server holds the rest back until the gate opens: the read returns with the first 100 bytes.
  ASSERT_EQ(p.stream->Read(buffer.data(), 16384, &read), S_OK);
  EXPECT_EQ(read, 100u);
  EXPECT_EQ(std::string(buffer.data(), read), std::string(100, 'a'));
  httptest::WriteFile(gate, "open");
  // Any other size waits for all of it.
  ASSERT_EQ(p.stream->Read(buffer.data(), 16000, &read), S_OK);
  EXPECT_EQ(read, 16000u);
  EXPECT_EQ(std::string(buffer.data(), read), std::string(16000, 'b'));
  // After the 100 bytes of 'a' come 20000 of 'b': 16000 went to the previous read, so this one
  // meets the end of the body with 4000.
  ASSERT_EQ(p.stream->Read(buffer.data(), 16000, &read), S_OK);
  EXPECT_EQ(read, 4000u);
  EXPECT_EQ(p.sink->finished, 1);
  std::remove(gate.c_str());
}

TEST(PullStream, SkipsOrCopiesButNotBoth) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  // Each order needs a fresh request, since the first read fixes the mode for the request.
  for (const bool firstWithBuffer : {true, false}) {
    Pulled p;
    Pull(p, Nginx().Url("/hello"));
    ASSERT_EQ(p.result, S_OK);
    ASSERT_NE(p.stream, nullptr);
    char buffer[2];
    ULONG read = 0;
    ASSERT_EQ(p.stream->Read(firstWithBuffer ? buffer : nullptr, 2, &read), S_OK);
    EXPECT_EQ(read, 2u);
    // The refused read takes no bytes and leaves the mode alone, so the reads below carry on at
    // the third byte.
    EXPECT_EQ(p.stream->Read(firstWithBuffer ? nullptr : buffer, 2, &read), E_FAIL) << firstWithBuffer;
    // The kind it began with goes on to the end.
    ULONG rest = 0;
    ASSERT_EQ(p.stream->Read(firstWithBuffer ? buffer : nullptr, 2, &read), S_OK);
    rest += read;
    // Of the five bytes of "hello", two went to the first read and two to the one before this; one
    // is left, and asking for two runs into the end of the body.
    ASSERT_EQ(p.stream->Read(firstWithBuffer ? buffer : nullptr, 2, &read), S_OK);
    rest += read;
    EXPECT_EQ(rest, 3u);
    EXPECT_EQ(p.sink->finished, 1);
  }
}

TEST(PullStream, SizeSeekAndADetachedStream) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  Pulled p;
  // An HTTP error status is not a failed request: Perform succeeds and the error page's four bytes
  // can be read like any other body.
  Pull(p, Nginx().Url("/missing"));
  ASSERT_EQ(p.result, S_OK);
  EXPECT_EQ(p.status, 404);
  ASSERT_NE(p.stream, nullptr);
  STATSTG stat{};
  ASSERT_EQ(p.stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 4u);
  EXPECT_EQ(p.stream->Stat(nullptr, STATFLAG_NONAME), E_POINTER);
  ULARGE_INTEGER size;
  size.QuadPart = 9;
  // The size was already set from the response, as Stat has just shown, so a second value is
  // refused.
  EXPECT_EQ(p.stream->SetSize(size), E_FAIL) << "the announced size stays";
  LARGE_INTEGER move;
  move.QuadPart = 0;
  EXPECT_EQ(p.stream->Seek(move, STREAM_SEEK_SET, nullptr), E_NOTIMPL);
  // The request's next Perform gives the stream up: it reads nothing more.
  LONG status = 0;
  // Runs on the same request while p.stream is still held, and passes no stream pointer of its
  // own.
  ASSERT_EQ(p.request->Perform(AnsiStr(Nginx().Url("/hello").c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr, nullptr, nullptr,
                               nullptr, nullptr, false, 0),
            S_OK);
  char buffer[8];
  // Starts nonzero: a detached stream must clear the count as well as fail.
  ULONG read = 5;
  EXPECT_EQ(p.stream->Read(buffer, 8, &read), E_FAIL);
  EXPECT_EQ(read, 0u);
  // The missing count pointer is checked before the missing request, hence E_POINTER and not
  // E_FAIL.
  EXPECT_EQ(p.stream->Read(buffer, 8, nullptr), E_POINTER);

  // A pull stream and an asynchronous request do not go together.
  IStream* stream = nullptr;
  // The second to last argument asks for the asynchronous run; together with a stream pointer it
  // is refused, and the pointer stays null.
  EXPECT_EQ(p.request->Perform(AnsiStr(Nginx().Url("/hello").c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, &stream, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, true, 0),
            E_INVALIDARG);
  EXPECT_EQ(stream, nullptr);
}

}  // namespace
