// The HTTP operation against the loopback adapter before nginx (dav, dav-ext with locks): chunked
// uploads with their implicit lock and unlock by mode, the deletion after a cancel, a lost
// connection and the chunk's retries on the manual clock, a body changed during the upload, the
// pre-authentication pass of URL monikers, the response head rules and a failed download.
#include "clients/online/wincx/transfers/httpoperation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <mutex>
#include <regex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/monitoring/api/apm.h"
#include "clients/online/wincx/testing/loopback.h"
#include "plat/clock.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace CX;

// The address only labels the monitoring application and its contexts. The requests go to the
// server each test starts for itself.
const AnsiStr kUrl("http://127.0.0.1:9/");
const AnsiStr kUser("transfertester");

// Counts the references instead of deleting itself. The count starts at 1 for the test's own hold,
// so anything else at teardown means an operation took and gave back unequal numbers. The counters
// are atomic because some tests run the operation on a second thread.
class TestHost final : public IHttpOperationHost {
 public:
  void HostAddRef() override { ++refs; }
  void HostRelease() override { --refs; }
  uint32_t GetMonitoringNumber() override { return app; }
  KroBase::WsContext GetOperationContext() override { return KroBase::WsContext(kUrl, kUser); }
  AnsiStr GetLoginHeaders() override { return AnsiStr(); }
  AnsiStr GetDefaultHeaders(bool curl) override { return CXHttp::GetDefaultRequestHeaders(curl); }
  HWND GetMainWindow() override { return nullptr; }
  // The tests set the flag before they create the operation, so one operation runs over one
  // transport from start to end.
  bool IsCurlEnabled() override { return curl; }
  void NotifyTransferProgress() override { ++pings; }
  std::atomic<int> refs{1}, pings{0};
  uint32_t app = 0;
  bool curl = true;
};

// An upload of a file: its mode, chunking, lock token, resource URL and object address, and what it
// is told.
class Upload final : public IOPair<IOFileReader, IOTextWriter> {
 public:
  bool AllowsChunkedUpload() override { return chunks; }
  int GetImplicitLockMode() override { return mode; }
  // The operation stores the token of its implicit lock here and clears it after the unlock. A
  // token set by the test beforehand stands for a lock that existed before the upload.
  void SetLockToken(const AnsiStr& value) override { token = value; }
  AnsiStr GetLockToken() override { return token; }
  void SetResourceUrl(const AnsiStr& value) override { resource = value; }
  AnsiStr GetResourceUrl() override { return resource; }
  void SetObjectAddress(const AnsiStr& value) override { address = value; }
  AnsiStr GetObjectAddress() override { return address; }
  void OnStatusText(const AnsiStr& text) override {
    // Status texts arrive on the operation's thread while the test thread may be waiting or
    // reading, so the list is touched only under the lock.
    std::lock_guard<std::mutex> hold(lock);
    texts.push_back(text.GetStr());
    shownText.notify_all();
  }
  // Waits up to ms of real time for the end of the operation; whether it ended.
  bool WaitForEnd(unsigned ms) {
    std::unique_lock<std::mutex> hold(lock);
    // Real time, even while the manual clock is installed: this wait paces the loop that moves the
    // manual clock. A wake-up by a status text only checks the flag again.
    return shownText.wait_for(hold, std::chrono::milliseconds(ms), [&] { return ended; });
  }
  void End() {
    // The flag changes under the lock, so a waiter cannot miss it between testing the condition
    // and going to sleep.
    std::lock_guard<std::mutex> hold(lock);
    ended = true;
    shownText.notify_all();
  }
  HRESULT ProvideData(LONG length, void* buffer) override {
    // The bytes are read before the hook runs, so what the hook does to the file or the upload
    // cannot change the piece being handed over now.
    const HRESULT hr = IOFileReader::ProvideData(length, buffer);
    if (afterBytes >= 0 && IOFileReader::done >= afterBytes) {
      // Disarmed before the call, so the hook runs once even if it, or a later repeat of the body,
      // leads to more reads. A negative value means that there is no hook.
      afterBytes = -1;
      if (whenRead) whenRead(*this);
    }
    return hr;
  }
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT hr, AnsiStr& message) override {
    // The base class goes first because it may still change the message, which is copied
    // afterwards. This is the outcome that the tests compare.
    result = IOTextWriter::ResponseLeave(transaction, hr, message);
    text = message.GetStr();
    ++leaves;
    return result;
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> hold(lock);
    return texts;
  }
  bool chunks = true;
  int mode = 3;
  AnsiStr token, resource, address;
  int64_t afterBytes = -1;
  std::function<void(Upload&)> whenRead;
  // Starts as a failure, so an operation that never reaches ResponseLeave cannot pass for a
  // success.
  HRESULT result = E_UNEXPECTED;
  std::string text;
  int leaves = 0;
  std::mutex lock;
  std::condition_variable shownText;
  bool ended = false;
  std::vector<std::string> texts;
};

// Each test scripts a loopback server, describes an upload or download, runs the operation to its
// end and then compares three things: the outcome the processor was told, the requests the server
// logged, and the files on both sides.
class Operations : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    // A static initialiser runs once per process, so all tests share one HTTP layer. Its result is
    // kept, and every test fails at the assertion below if the layer did not start.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    // The registration comes first because the transaction below is made with the number it
    // returns.
    host_.app = APMRegisterApplication("Http Client", kUrl.GetStr(), "Http Client", "CX", 0);
    transaction_ = std::make_unique<MonTransaction>(host_.app, KroBase::WsContext(kUrl, kUser), nullptr);
  }
  void TearDown() override {
    transaction_.reset();
    // By now every operation must be destroyed and its host reference returned. An operation that
    // a test forgot to release shows up here as a count above 1.
    EXPECT_EQ(host_.refs.load(), 1);
    QivTest::TempFiles::TearDown();
  }

  // A file of size bytes of a pattern; its path.
  AnsiStr MakeFile(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    // The same size gives the same bytes in every run. Byte 1, for example, is 2654435761 >> 13 =
    // 324027, of which the low eight bits, 187, are kept.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    Put(Path(name), bytes);
    return AnsiStr(Path(name).c_str());
  }

  // Runs the operation on this thread; the upload's result.
  HRESULT Run(const std::string& url, const char* method, Upload& upload, bool body = true) {
    // The new operation carries one reference, the creator's. Run on the caller's thread does not
    // drop it, as Execute would, so the Release below has to.
    auto* operation = new HttpOperation(AnsiStr(url.c_str()), AnsiStr(method), body, false, AnsiStr(), upload.AsProvider(),
                                        upload.AsProcessor(), &host_);
    operation->Run(*transaction_);
    operation->Release();
    // The value that the upload's ResponseLeave returned, not the status of the operation object,
    // which may no longer exist here.
    return upload.result;
  }

  static std::vector<std::string> Methods(const std::vector<cxtest::LoopbackRequest>& requests) {
    std::vector<std::string> methods;
    // The WebDAV method, not the verb on the wire: a PUT is listed as PUT here although its
    // transport is POST.
    for (const auto& r : requests) methods.push_back(r.method);
    return methods;
  }

  TestHost host_;
  std::unique_ptr<MonTransaction> transaction_;
};

using Strings = std::vector<std::string>;

TEST_F(Operations, AChunkedPutLocksSendsThreeChunksAndUnlocks) {
  // Declared before the adapter and so destroyed after it: the adapter passes requests on to nginx
  // and must not outlive it.
  QivDavCli::Testing::DavNginx nginx({}, true);
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer adapter("", false, nginx.Url(""));
  Upload upload;
  upload.SetSource(MakeFile("doc.bin", 10000000), AnsiStr(), false);
  // Mode 0 takes the lock only because the body needs several chunks; the table of modes below
  // shows a small body going out without one.
  upload.mode = 0;
  ASSERT_EQ(Run(adapter.Url("/doc.bin"), "PUT", upload), S_OK) << upload.text;
  const auto requests = adapter.Requests();
  ASSERT_EQ(Methods(requests), (Strings{"LOCK", "PUT", "PUT", "PUT", "UNLOCK"}));
  EXPECT_EQ(requests[0].body.size(), 140u);
  EXPECT_EQ(requests[0].Header("Content-Length"), "140");
  const std::string token = requests[4].Header("Lock-Token");
  // The header holds the token in angle brackets, so more than two characters means that there is
  // something between them.
  ASSERT_GT(token.size(), 2u);
  // Both ends of a range are inclusive, and the total follows the slash. Two full chunks take
  // 8388608 bytes, which leaves 10000000 - 8388608 = 1611392 for the last one, ending at 9999999.
  const char* ranges[] = {"0-4194303/10000000", "4194304-8388607/10000000", "8388608-9999999/10000000"};
  const char* lengths[] = {"4194304", "4194304", "1611392"};
  // One id ties the chunks of an upload together, so it is taken from the first chunk and must be
  // the same in all three.
  const std::string id = requests[1].Header("X-QRN-CONTENTID");
  EXPECT_EQ(id.size(), 40u);
  for (int i = 0; i < 3; ++i) {
    const auto& chunk = requests[1 + i];
    EXPECT_EQ(chunk.transport, "POST");
    EXPECT_NE(chunk.target.find("method=PUT"), std::string::npos) << chunk.target;
    EXPECT_EQ(chunk.Header("X-HTTP-METHOD-OVERRIDE"), "PUT");
    EXPECT_EQ(chunk.Header("X-QRN-CONTENTRANGE"), ranges[i]);
    EXPECT_EQ(chunk.Header("Content-Length"), lengths[i]);
    EXPECT_EQ(chunk.body.size(), std::stoul(lengths[i]));
    EXPECT_EQ(chunk.Header("X-QRN-CONTENTID"), id);
    // The file is locked by now, so each chunk has to present the token. The brackets are already
    // part of it, and the parentheses make it the list that the If header wants.
    EXPECT_EQ(chunk.Header("If"), "(" + token + ")");
  }
  EXPECT_EQ(requests[4].transport, "GET");
  EXPECT_EQ(std::system(("cmp -s " + Path("doc.bin") + " " + nginx.Dir() + "/root/doc.bin").c_str()), 0);
  // The implicit lock is gone again, on the server as in the provider.
  EXPECT_STREQ(upload.token.GetStr(), "");
  EXPECT_STREQ(upload.resource.GetStr(), "");
  // Five requests went out, but the processor hears of the end once, for the transfer as a whole.
  EXPECT_EQ(upload.leaves, 1);
}

// The method list is the exact sequence expected, so a surplus request fails a case just as a
// missing one does.
struct ModeCase {
  const char* name;
  int mode;
  size_t size;
  const char* path;
  bool failing;
  bool withToken;  // the provider knows a lock token from before
  Strings methods;
};

TEST_F(Operations, TheModesDecideTheImplicitLockAndUnlock) {
  QivDavCli::Testing::DavNginx nginx({{"x/importcontent/", ""}}, true);
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer adapter(R"({"answers": {"PUT /fail.bin": {"status": 500, "reason": "Boom"}}})", false,
                                 nginx.Url(""));
  // The order matters, since all cases share one server: mode 1 leaves /keep.bin locked and mode 4
  // later releases that lock. Modes 3 and 7 send a small body without a lock. After a failure with
  // a known token, mode 7 unlocks and mode 3 does not. A body of exactly 4194304 bytes still fits
  // in one request and therefore needs no lock in mode 0.
  const ModeCase cases[] = {
      {"4 MB exactly is one request", 0, 4194304, "/exact.bin", false, false, {"PUT"}},
      {"mode 0 small", 0, 1000, "/small0.bin", false, false, {"PUT"}},
      {"mode 0 failing", 0, 1000, "/fail.bin", true, true, {"PUT", "UNLOCK"}},
      {"mode 1 keeps the lock", 1, 1000, "/keep.bin", false, false, {"LOCK", "PUT"}},
      // The lock of a missing file made it: the failure deletes it before the unlock.
      {"mode 1 failing", 1, 1000, "/fail.bin", true, false, {"LOCK", "PUT", "DELETE", "UNLOCK"}},
      {"mode 3", 3, 1000, "/three.bin", false, false, {"PUT"}},
      {"mode 3 failing", 3, 1000, "/fail.bin", true, true, {"PUT"}},
      {"mode 4", 4, 1000, "/keep.bin", false, true, {"PUT", "UNLOCK"}},
      {"mode 7 failing", 7, 1000, "/fail.bin", true, true, {"PUT", "UNLOCK"}},
      {"mode 7", 7, 1000, "/seven.bin", false, false, {"PUT"}},
      {"an import URL takes no lock", 0, 10000000, "/x/importcontent/doc.bin", false, false, {"PUT", "PUT", "PUT"}},
  };
  AnsiStr kept;  // the token that mode 1 leaves
  // The adapter's log grows over all cases. Cutting it at this index leaves the requests of the
  // current case.
  size_t seen = 0;
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Upload upload;
    upload.SetSource(MakeFile("body.bin", c.size), AnsiStr(), false);
    upload.mode = c.mode;
    // Before mode 1 has run there is no real token, so a made-up one is used. The failing upload
    // must send its UNLOCK all the same and still report its own failure.
    if (c.withToken) upload.token = kept.GetLen() > 0 ? kept : AnsiStr("urn:unknown");
    const HRESULT hr = Run(adapter.Url(c.path), "PUT", upload);
    EXPECT_EQ(FAILED(hr), c.failing) << upload.text;
    const auto requests = adapter.Requests();
    const std::vector<cxtest::LoopbackRequest> mine(requests.begin() + static_cast<std::ptrdiff_t>(seen), requests.end());
    seen = requests.size();
    EXPECT_EQ(Methods(mine), c.methods);
    for (const auto& r : mine) {
      // A body sent in one piece must not look like a chunk. The import case with its 10000000
      // bytes is left out, as its ranges are expected.
      if (r.method == "PUT" && c.size <= 4194304) {
        EXPECT_FALSE(r.Has("X-QRN-CONTENTRANGE"));
      }
    }
    if (std::string(c.name) == "mode 1 keeps the lock") {
      // Success in mode 1 leaves the token with the provider, from where a later transfer can
      // release the lock.
      EXPECT_GT(upload.token.GetLen(), 0u);
      kept = upload.token;
    }
  }
}

TEST_F(Operations, ACancelAfterACreatingChunkDeletesAndUnlocks) {
  QivDavCli::Testing::DavNginx nginx({}, true);
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer adapter("", false, nginx.Url(""));
  Upload upload;
  upload.SetSource(MakeFile("doc.bin", 10000000), AnsiStr(), false);
  upload.mode = 0;
  // The cancel comes with the read that completes the first chunk. That chunk still goes out, and
  // the second is never sent.
  upload.afterBytes = 4194304;
  upload.whenRead = [](Upload& u) { u.Cancel(); };
  EXPECT_EQ(Run(adapter.Url("/cancel.bin"), "PUT", upload), kOperationCancelled);
  const auto requests = adapter.Requests();
  EXPECT_EQ(Methods(requests), (Strings{"LOCK", "PUT", "DELETE", "UNLOCK"}));
  ASSERT_EQ(requests.size(), 4u);
  // The DELETE needs the lock token because the file is still locked. For the same reason it goes
  // before the UNLOCK, which ends the token's use.
  EXPECT_EQ(requests[2].Header("If"), requests[1].Header("If"));
  EXPECT_GT(upload.text.size(), 0u);
}

TEST_F(Operations, ALostConnectionSendsNeitherDeleteNorUnlockButForgetsTheLock) {
  QivDavCli::Testing::DavNginx nginx({}, true);
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer adapter(R"({"answers": {"PUT /drop.bin": {"drop": true}}})", false, nginx.Url(""));
  Upload upload;
  upload.SetSource(MakeFile("doc.bin", 1000), AnsiStr(), false);
  upload.mode = 1;
  // Set beforehand so that the check at the end proves it was cleared rather than never filled.
  upload.address = AnsiStr("7$1");
  EXPECT_TRUE(FAILED(Run(adapter.Url("/drop.bin"), "PUT", upload)));
  // The clean-up requests could not reach the server either, so none is tried. Only what the
  // provider remembers about the lock and the object is reset.
  EXPECT_EQ(Methods(adapter.Requests()), (Strings{"LOCK", "PUT"}));
  EXPECT_EQ(upload.text, "No network connection.");
  EXPECT_STREQ(upload.token.GetStr(), "");
  EXPECT_STREQ(upload.resource.GetStr(), "");
  EXPECT_STREQ(upload.address.GetStr(), "");
}

TEST_F(Operations, AChunkIsSentAgainAfterFiveThenSixSecondsWhileTheConnectionIsLost) {
  QivDavCli::Testing::DavNginx nginx({}, true);
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer adapter(
      R"({"answers": {"PUT /retry.bin": [{"proxy": true}, {"drop": true}, {"drop": true}, {"proxy": true}]}})", false,
      nginx.Url(""));
  Upload upload;
  upload.SetSource(MakeFile("doc.bin", 10000000), AnsiStr(), false);
  upload.mode = 3;
  // Installed before the thread starts, so every wait of the operation runs on the manual clock
  // and the eleven seconds of countdown take little real time.
  QivPlat::ManualClock::Install();
  std::thread runner([&] {
    Run(adapter.Url("/retry.bin"), "PUT", upload);
    // Comes after Run, so once the wait below sees the end, the result is already in place.
    upload.End();
  });
  // The clock moves on in quarter seconds until the upload has ended; the countdown it showed is
  // checked afterwards, so no step depends on when the operation went to sleep.
  while (!upload.WaitForEnd(5)) QivPlat::ManualClock::AdvanceMilliseconds(250);
  // The thread must be finished before the clock is taken away, and the join also makes its
  // results readable without the lock.
  runner.join();
  QivPlat::ManualClock::Uninstall();
  EXPECT_EQ(upload.result, S_OK) << upload.text;
  // Picks the seconds out of the countdown texts, where they stand as one digit at offset 29. A
  // new wording of that text moves the digit and breaks this check.
  Strings countdown;
  for (const std::string& text : upload.Texts())
    if (text.rfind("Connection lost", 0) == 0) countdown.push_back(text.substr(29, 1));
  EXPECT_EQ(countdown, (Strings{"5", "4", "3", "2", "1", "6", "5", "4", "3", "2", "1"}));
  const auto requests = adapter.Requests();
  // The first chunk passes, the second is dropped twice and passes at the third try, then the
  // third chunk follows: 1 + 3 + 1 = 5.
  EXPECT_EQ(Methods(requests), (Strings{"PUT", "PUT", "PUT", "PUT", "PUT"}));
  // The first and the last try of the second chunk: a repeat must cover the same bytes, not move
  // on.
  EXPECT_EQ(requests[1].Header("X-QRN-CONTENTRANGE"), requests[3].Header("X-QRN-CONTENTRANGE"));
  EXPECT_EQ(std::system(("cmp -s " + Path("doc.bin") + " " + nginx.Dir() + "/root/retry.bin").c_str()), 0);
}

TEST_F(Operations, ABodyChangedDuringTheUploadIsReportedAndNotTriedAgain) {
  QivDavCli::Testing::DavNginx nginx({}, true);
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer adapter(
      R"({"answers": {"PUT /changed.bin": [{"proxy": true}, {"status": 500, "reason": "Boom"}]}})", false, nginx.Url(""));
  Upload upload;
  upload.SetSource(MakeFile("doc.bin", 10000000), AnsiStr(), false);
  upload.mode = 3;
  upload.afterBytes = 4194304;
  const std::string path = Path("doc.bin");
  upload.whenRead = [path](Upload&) {
    // Opened for reading and writing because opening for output alone would empty the file. The
    // size stays the same, and offset 9000000 lies in the third chunk, which has not been read
    // yet.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(9000000);
    file.put('!');
  };
  host_.curl = false;  // URL monikers would try again, but for the changed body
  EXPECT_TRUE(FAILED(Run(adapter.Url("/changed.bin"), "PUT", upload)));
  EXPECT_EQ(upload.text, "At least one file has been changed in the file system during the upload. Upload the files once again.");
  // The first chunk made the file: it goes again.
  EXPECT_EQ(Methods(adapter.Requests()), (Strings{"PUT", "PUT", "DELETE"}));
}

// The implicit deletion after the failure is the operation's own request: a DELETE that gets no
// answer (its server gone) changes neither the message nor the lost-connection verdict of the upload,
// over either engine.
TEST_F(Operations, ADeletionThatLosesItsConnectionLeavesTheUploadsOutcome) {
  // There is no nginx behind the adapter here. The scripted 201 for the first chunk tells the
  // operation that it created the file, which is what makes it send the DELETE.
  for (bool curl : {true, false}) {
    SCOPED_TRACE(curl ? "curl" : "monikers");
    cxtest::LoopbackServer adapter(
        R"({"answers": {"PUT /changed.bin": [{"status": 201}, {"status": 500, "reason": "Boom"}],)"
        R"( "DELETE /changed.bin": {"drop": true}}})");
    Upload upload;
    upload.SetSource(MakeFile("doc.bin", 10000000), AnsiStr(), false);
    upload.mode = 3;
    upload.afterBytes = 4194304;
    const std::string path = Path("doc.bin");
    upload.whenRead = [path](Upload&) {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(9000000);
      file.put('!');
    };
    host_.curl = curl;
    EXPECT_TRUE(FAILED(Run(adapter.Url("/changed.bin"), "PUT", upload)));
    EXPECT_EQ(upload.text,
              "At least one file has been changed in the file system during the upload. Upload the files once again.");
    // libcurl sends a request once more on a fresh connection when a reused one dies unanswered.
    const Strings methods = Methods(adapter.Requests());
    // Over libcurl the number of DELETE requests may vary, so the first three requests are fixed
    // and anything after them may only be another DELETE.
    ASSERT_GE(methods.size(), 3u);
    EXPECT_EQ(Strings(methods.begin(), methods.begin() + 3), (Strings{"PUT", "PUT", "DELETE"}));
    for (size_t i = 3; i < methods.size(); ++i) {
      EXPECT_EQ(methods[i], "DELETE");
    }
    if (!curl) {
      EXPECT_EQ(methods.size(), 3u);
    }
  }
}

TEST_F(Operations, URLMonikersFollowADeniedPassWithAPreAuthenticationAndAThirdPass) {
  cxtest::LoopbackServer server(R"({"answers": {"/auth": {"status": 200, "preauth": true, "body": "fine"}}})");
  host_.curl = false;
  IOPair<IOTextReader, IOTextWriter>* text = new IOPair<IOTextReader, IOTextWriter>();
  text->SetSource(AnsiStr("<save/>"));
  // The URL already has a query, so the method must be joined with an ampersand. All three passes
  // are checked for that.
  auto* operation = new HttpOperation(AnsiStr(server.Url("/auth?x=1").c_str()), AnsiStr("PUT"), true, false, AnsiStr(),
                                      text->AsProvider(), text->AsProcessor(), &host_);
  operation->Run(*transaction_);
  // Read before the Release, which may destroy the operation.
  EXPECT_FALSE(FAILED(operation->GetStatus()));
  operation->Release();
  EXPECT_STREQ(text->GetText().GetStr(), "fine");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_NE(r.target.find("?x=1&method=PUT"), std::string::npos) << r.target;
  EXPECT_EQ(requests[0].Header("X-HTTP-METHOD-OVERRIDE"), "PUT");
  EXPECT_EQ(requests[0].body, "<save/>");
  // The middle pass only settles the authentication: it goes as GET without body, length or method
  // override, so the server cannot take it for the PUT itself. The third pass then sends the whole
  // body again, which the provider must be able to supply twice.
  EXPECT_EQ(requests[1].Header("QRN-PREAUTHENTICATE"), "1");
  EXPECT_EQ(requests[1].Header("X-QRN-NOCONTENT"), "true");
  EXPECT_FALSE(requests[1].Has("X-HTTP-METHOD-OVERRIDE"));
  EXPECT_FALSE(requests[1].Has("Content-Length"));
  EXPECT_EQ(requests[1].transport, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[2].body, "<save/>");
  EXPECT_EQ(requests[2].transport, "POST");
  text->Unlink();
}

TEST_F(Operations, AURLMonikerPassThatTimedOutIsNotTriedAgain) {
  cxtest::LoopbackServer server(R"({"answers": {"/silent": {"hang": 20}}})");
  host_.curl = false;
  Upload upload;
  upload.SetNoBody(true);
  // Each round of the loop below adds a minute, so the five-minute limit is reached after a few
  // rounds of at most 5 ms real time each.
  QivPlat::ManualClock::Install();
  std::thread runner([&] {
    Run(server.Url("/silent"), "", upload, false);
    upload.End();
  });
  // Five minutes without a signal end the pass; the clock moves on until the operation has ended.
  while (!upload.WaitForEnd(5)) QivPlat::ManualClock::AdvanceMilliseconds(60000);
  runner.join();
  QivPlat::ManualClock::Uninstall();
  EXPECT_EQ(upload.result, kOperationTimedOut);
  // One request proves that the timeout ended the operation, where a denied pass would have led to
  // further ones.
  EXPECT_EQ(server.Requests().size(), 1u);
}

// A null message or body is not checked, while an empty string demands that it be empty.
struct HeadCase {
  const char* script;
  HRESULT result;
  const char* message;
  const char* body;
};

TEST_F(Operations, TheResponseHeadRules) {
  // The override counts instead of the HTTP status, and one that is not a number fails the
  // transfer. The error detail arrives percent-encoded and is shown decoded, and a 409 is reported
  // as a failed login. A 204 is a success with an empty text.
  const HeadCase cases[] = {
      {R"({"override": 200, "nolength": true, "body": "whole"})", S_OK, "", "whole"},
      {R"({"override": "4x", "body": "x"})", MK_E_SYNTAX, "Invalid status override [4x]", nullptr},
      // libcurl refuses the length itself: the message is then the engine's error text.
      {R"({"status": 200, "headers": {"Content-Length": "12abc"}, "nolength": true, "body": "x"})", MK_E_SYNTAX, nullptr,
       nullptr},
      {R"({"override": 404, "headers": {"X-QRN-ERRORDETAIL": "Gone%20away"}})", E_FAIL, "Gone away", nullptr},
      {R"({"override": 409})", E_ACCESSDENIED, "Authorization failed. Please login again.", nullptr},
      {R"({"status": 204, "reason": "No Content"})", S_OK, "", ""},
  };
  for (bool curl : {true, false}) {
    for (const HeadCase& c : cases) {
      SCOPED_TRACE(std::string(c.script) + (curl ? " curl" : " monikers"));
      cxtest::LoopbackServer server(std::string(R"({"answers": {"/head": )") + c.script + "}}");
      host_.curl = curl;
      Upload upload;
      upload.SetNoBody(true);
      if (FAILED(c.result)) host_.curl = true;  // one pass: the retries of URL monikers are another test's
      EXPECT_EQ(Run(server.Url("/head"), "", upload, false), c.result);
      if (c.message != nullptr) {
        EXPECT_EQ(upload.text, c.message);
      }
      if (c.body != nullptr) {
        EXPECT_STREQ(upload.GetText().GetStr(), c.body);
      }
      EXPECT_EQ(server.Requests().size(), 1u);
    }
  }
}

// litmus's verdict on each test ("basic 3. put_get pass") and its summaries.
Strings LitmusResults(const std::string& url) {
  std::string out;
  // litmus leaves child.log and debug.log in its working folder: one of the test's own.
  char folder[] = "/tmp/qiv_litmus_XXXXXX";
  if (mkdtemp(folder) == nullptr) return Strings();
  // With -k litmus goes on to its next suite after a failure; otherwise the list would end at the
  // first suite that fails.
  if (FILE* pipe = popen(("cd '" + std::string(folder) + "' && litmus -k " + url + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    // All output is collected before it is searched, since a line may be split between two reads.
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  std::filesystem::remove_all(folder);
  Strings results;
  // Drops the dots that pad a test's name, whose number depends on the layout, so that two runs
  // can be compared as text.
  static const std::regex verdict(R"((\d+)\. (\w+)\.+ (pass|FAIL|SKIPPED))");
  static const std::regex summary(R"(<- summary for `(\w+)': of (\d+) tests run: (\d+) passed, (\d+) failed)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), verdict); it != std::sregex_iterator(); ++it)
    results.push_back((*it)[1].str() + ". " + (*it)[2].str() + " " + (*it)[3].str());
  for (auto it = std::sregex_iterator(out.begin(), out.end(), summary); it != std::sregex_iterator(); ++it)
    results.push_back((*it)[0].str());
  return results;
}

TEST_F(Operations, LitmusFindsTheAdapterAsItFindsNginx) {
  // Two folders keep the runs apart, so files left by the first cannot change the verdicts of the
  // second.
  QivDavCli::Testing::DavNginx nginx({{"direct/", ""}, {"adapted/", ""}}, true);
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer adapter("", false, nginx.Url(""));
  const Strings direct = LitmusResults(nginx.Url("/direct/"));
  // Without this, a litmus that did not start would give two empty lists, and the comparison below
  // would pass.
  ASSERT_GT(direct.size(), 45u);
  // Failures count too: the adapter has to give the same verdicts as nginx, not a perfect score.
  EXPECT_EQ(LitmusResults(adapter.Url("/adapted/")), direct);
}

class Download final : public IOPair<IOTextReader, IOFileWriter> {};

TEST_F(Operations, AFailedDownloadLeavesNoFileAndWritesNoErrorBody) {
  cxtest::LoopbackServer server(R"({"answers": {"/missing": {"status": 404, "reason": "Not Found", "body": "sorry"},
                                                "/there": {"status": 200, "body": "content"}}})");
  // The missing document comes first, so a file found after it cannot be left over from the
  // successful download to the same path.
  for (const char* path : {"/missing", "/there"}) {
    auto* download = new Download();
    download->SetTarget(AnsiStr(Path("target.bin").c_str()));
    auto* operation = new HttpOperation(AnsiStr(server.Url(path).c_str()), AnsiStr(), false, false, AnsiStr(),
                                        download->AsProvider(), download->AsProcessor(), &host_);
    operation->Run(*transaction_);
    operation->Release();
    const bool missing = std::string(path) == "/missing";
    EXPECT_EQ(QivGuiBase::File(AnsiStr(Path("target.bin").c_str())).Exists(), !missing) << path;
    if (!missing) {
      EXPECT_EQ(Read(Path("target.bin")), "content");
    }
    // Comes last, after the operation that used the pair has been released.
    download->Unlink();
  }
}

}  // namespace
