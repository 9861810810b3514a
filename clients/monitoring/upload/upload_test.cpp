// Monitoring data and support files against the loopback upload peer.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/persistence/apmpersist.h"
#include "clients/monitoring/persistence/monpersistence.h"
#include "clients/monitoring/upload/httppost.h"
#include "clients/monitoring/upload/monhttp.h"
#include "clients/monitoring/upload/sender.h"
#include "plat/clock.h"
#include "platform/testing/uploadpeer.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/family.h"

using namespace Monitoring;
namespace fs = std::filesystem;

namespace {

std::string BodyOf(const std::string& request) {
  const size_t end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

std::string LineOf(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// The value of the request header (the first of that name, matched with case as curl writes it).
std::string HeaderOf(const std::string& request, const std::string& name) {
  const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "<none>";
  const size_t from = at + 4 + name.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

class UploadTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    TempFiles::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    fs::create_directory(Path("data"));
    fs::create_directory(Path("support"));
  }
  void TearDown() override {
    if (app_) APMUnregisterApplication(app_);
    mon_.reset();
    CoUninitialize();
    TempFiles::TearDown();
  }
  // The persistence on the data folder with its application.
  void Make(const std::string& url) {
    mon_ = std::make_unique<MonPersistence>(Directory(Path("data").c_str()), Directory(Path("support").c_str()),
                                            AnsiStr(url.c_str()));
    app_ = APMRegisterApplicationPersist(mon_->persistence, "P", "https://upload.example/", "k", "CX", 0);
    ASSERT_NE(app_, 0u);
  }
  int64_t Upload(IMonitoringHttp* http = nullptr) { return mon_->Upload(app_, http, nullptr, nullptr, nullptr); }

  std::string Jq(const std::string& document, const std::string& filter) {
    Put(Path("doc.json"), document);
    std::string out = Shell("jq -e -c '" + filter + "' " + Path("doc.json"));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Read and write positions of the application's ring, from its record file.
  std::pair<uint32_t, uint32_t> Ring() {
    for (const auto& entry : fs::directory_iterator(Path("data"))) {
      if (entry.path().extension() != ".evt") continue;
      uint32_t header[3] = {};
      std::ifstream(entry.path(), std::ios::binary).read(reinterpret_cast<char*>(header), sizeof header);
      return {header[1], header[2]};
    }
    ADD_FAILURE() << "no record file";
    return {0, 0};
  }

  std::unique_ptr<MonPersistence> mon_;
  uint32_t app_ = 0;
};

TEST_F(UploadTest, TheBuiltInSenderPostsTheBatchAndTheAnswerCommitsIt) {
  QivTest::UploadPeer peer(R"([{"body":"{}"}])");
  Make(peer.Url("/apm"));
  ASSERT_NE(APMTxCreateContext(0, app_, "user"), 0u);
  ASSERT_NE(Ring().first, Ring().second);

  const int64_t sent = Upload();
  ASSERT_GT(sent, 0);
  std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(LineOf(requests[0]), "POST /apm HTTP/1.1");
  EXPECT_EQ(HeaderOf(requests[0], "User-Agent"),
            std::string("Quendrix Zorel 2023 Client/23.0.3.4 (") + QivGuiBase::System::GetName().GetStr() + ")");
  const std::string body = BodyOf(requests[0]);
  EXPECT_EQ(static_cast<int64_t>(body.size()), sent);
  EXPECT_EQ(Jq(body, ".apm|length"), "3");
  EXPECT_EQ(Jq(body, ".apm[1][1]"), "\"P\"");
  // The answer was applied: everything sent is committed.
  EXPECT_EQ(Ring().first, Ring().second);

  // Nothing new: no request at all.
  EXPECT_EQ(Upload(), 0);
  EXPECT_EQ(peer.Requests().size(), 1u);
}

TEST_F(UploadTest, TheStatusControlsShowTheStateTheBatchAndClearTheRest) {
  QivTest::UploadPeer peer(R"([{"body":"{}"}])");
  Make(peer.Url("/apm"));
  ASSERT_NE(APMTxCreateContext(0, app_, "user"), 0u);
  QivGuiGui::GuiApplicationInit();
  QivGuiGui::AppWindow top;
  const QivGuiBase::Point at(0, 0);
  const QivGuiBase::Dimension size(200, 10);
  QivGuiGui::FixedText state(&top, 1, at, size), data(&top, 2, at, size), result(&top, 3, at, size);
  result.SetText(QivGuiBase::AnsiStr("old"));
  ASSERT_GT(mon_->Upload(app_, nullptr, &state, &data, &result), 0);
  EXPECT_STREQ(state.GetText().GetStr(), "Uploaded");
  EXPECT_NE(std::strstr(data.GetText().GetStr(), "\"apm\""), nullptr) << data.GetText().GetStr();
  // Nothing left to send: the state says so and the other two are emptied.
  EXPECT_EQ(mon_->Upload(app_, nullptr, &state, &data, &result), 0);
  EXPECT_STREQ(state.GetText().GetStr(), "Idle");
  EXPECT_EQ(data.GetTextLen(), 0u);
  EXPECT_EQ(result.GetTextLen(), 0u);
}

TEST_F(UploadTest, DefinitionsMadeBeforeTheFirstUploadSendOneMoreFullDocument) {
  QivTest::UploadPeer peer(R"([{"body":"{}"}])");
  Make(peer.Url("/apm"));
  const uint32_t module = APMRegisterModule("UploadTestModule");
  APMModuleRegisterEvent(module, 3, "three", "");
  APMTxCreateContext(0, app_, "user");
  EXPECT_GT(Upload(), 0);
  EXPECT_EQ(Ring().first, Ring().second);
  EXPECT_GT(Upload(), 0);
  EXPECT_EQ(Upload(), 0);
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Jq(BodyOf(requests[0]), ".apm|length"), "3");
  EXPECT_EQ(Jq(BodyOf(requests[1]), ".apm|length"), "2");
  EXPECT_EQ(Jq(BodyOf(requests[1]), "[.apm[1][6][][1]]|index(\"UploadTestModule\")!=null"), "true");
  APMUnregisterModule(module);
}

TEST_F(UploadTest, ANotFoundIsReportedWithTheHostAndTheSameDataGoOutNextTime) {
  QivTest::UploadPeer peer(R"([{"status":404,"reason":"Not Found"},{"status":404,"reason":"Not Found"},{"body":"{}"}])");
  AnsiStr response;
  AnsiStr error;
  EXPECT_FALSE(SendMonitoringData(peer.Url("/apm").c_str(), "{}", response, error));
  EXPECT_STREQ(error.GetStr(), "upload failed: HTTP 404 (127.0.0.1)");

  Make(peer.Url("/apm"));
  const uint64_t context = APMTxCreateContext(0, app_, "user");
  APMTxEventStr(context, 9, 77, 0, 0, "kept until the server takes it");
  EXPECT_EQ(Upload(), 0);
  EXPECT_NE(Ring().first, Ring().second);
  EXPECT_GT(Upload(), 0);
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Jq(BodyOf(requests[2]), ".apm[2]"), Jq(BodyOf(requests[1]), ".apm[2]"));
  EXPECT_EQ(Jq(BodyOf(requests[2]), ".apm[2]|length"), "2");
  EXPECT_EQ(Ring().first, Ring().second);
}

// A pair as an ended process leaves it: a snapshot of application "A" and a ring with one record.
void LeaveRecoveredPair(const std::string& directory) {
  const std::string snapshot = "[[\"21.0.52\",\"g\"],[\"tok\",\"A\",\"B\",\"C\",\"D\",{\"f\":\"v\"},"
                               "[[3,\"M\",[[1,\"e\"]]]],[[\"n\",\"d\",\"v\"]]]]";
  std::string ring(4096, '\0');
  const std::string record = "7,1,2,3,3,1,0,0";
  const uint32_t header[3] = {4096 - 12, 0, static_cast<uint32_t>(4 + record.size())};
  std::memcpy(ring.data(), header, 12);
  const uint32_t size = static_cast<uint32_t>(record.size());
  std::memcpy(ring.data() + 12, &size, 4);
  std::memcpy(ring.data() + 16, record.data(), record.size());
  std::ofstream(directory + "/1.apm", std::ios::binary) << snapshot;
  std::ofstream(directory + "/1.evt", std::ios::binary) << ring;
}

TEST_F(UploadTest, RecoveredDataWaitForTheFirstRegularSuccessThenGoFirst) {
  LeaveRecoveredPair(Path("data"));
  QivTest::UploadPeer peer(R"([{"status":500},{"body":"{}"}])");
  Make(peer.Url("/apm"));
  APMTxCreateContext(0, app_, "user");
  // A failed regular upload does not open the recovery phase.
  EXPECT_EQ(Upload(), 0);
  EXPECT_GT(Upload(), 0);
  EXPECT_GT(Upload(), 0);
  APMTxCreateContext(0, app_, "later");
  EXPECT_GT(Upload(), 0);
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(Jq(BodyOf(requests[0]), ".apm[1][1]"), "\"P\"");
  EXPECT_EQ(Jq(BodyOf(requests[1]), ".apm[1][1]"), "\"P\"");
  EXPECT_EQ(Jq(BodyOf(requests[2]), ".apm[1][1]"), "\"A\"");
  EXPECT_EQ(Jq(BodyOf(requests[2]), ".apm[2]"), "[[7,1,2,3,3,1,0,0]]");
  EXPECT_EQ(Jq(BodyOf(requests[3]), ".apm[1][1]"), "\"P\"");
  EXPECT_FALSE(fs::exists(Path("data/1.apm")));
  EXPECT_FALSE(fs::exists(Path("data/1.evt")));
}

// The process's transport: answers as told and keeps what it was given.
class FakeHttp final : public IMonitoringHttp {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Post(AnsiStr& error, const AnsiStr& url, const AnsiStr& body, AnsiStr& response) override {
    ++posts;
    lastUrl = url.GetStr();
    bodies.emplace_back(body.GetStr(), body.GetLen());
    if (FAILED(result)) error = "refused";
    else response = "{}";
    return result;
  }
  std::atomic<ULONG> refs{0};
  std::atomic<int> posts{0};
  HRESULT result = S_OK;
  std::string lastUrl;
  std::vector<std::string> bodies;
};

TEST_F(UploadTest, AnInterfaceHandedOverCarriesTheBatchAndItsFailureCommitsNothing) {
  Make("https://upload.example/apm");
  APMTxCreateContext(0, app_, "user");
  FakeHttp http;
  http.result = E_FAIL;
  EXPECT_EQ(Upload(&http), 0);
  EXPECT_NE(Ring().first, Ring().second);
  http.result = S_FALSE;  // not negative: taken
  const int64_t sent = Upload(&http);
  ASSERT_EQ(http.bodies.size(), 2u);
  EXPECT_EQ(sent, static_cast<int64_t>(http.bodies[1].size()));
  EXPECT_EQ(http.lastUrl, "https://upload.example/apm");
  EXPECT_EQ(Ring().first, Ring().second);
  EXPECT_EQ(http.refs, 0u);
}

// ---- support files ----

class SupportTest : public UploadTest {
 protected:
  void Report(const std::string& name, const std::string& key) {
    fs::create_directory(Path("support/" + name));
    if (!key.empty()) Put(Path("support/" + name + "/upload.json"), "{\"key\":\"" + key + "\"}");
  }
  std::string Status(const std::string& name) {
    const std::string text = Read(Path("support/" + name));
    if (text.size() < 3) return "<none>";
    return Jq(text.substr(3), "[.files,.bytes,.error]");
  }
};

TEST_F(SupportTest, FilesGoOutWithTheirQueryAndHeadersAndAreRemoved) {
  QivTest::UploadPeer peer(R"([{"status":200}])");
  Make(peer.Url("/up"));
  Report("r1", "k 1");
  Put(Path("support/r1/a b.txt"), "hello");
  Put(Path("support/r1/c.zip"), std::string("PK\x03\x04\0\0zip", 10));
  Put(Path("support/r1/d.png"), "\x89PNG");
  Put(Path("support/r1/e.log"), "not uploaded");
  Report("r2", "");  // no upload.json
  Put(Path("support/r2/x.txt"), "stays");

  EXPECT_EQ(mon_->Support(nullptr), 5 + 10 + 4);
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(LineOf(requests[0]), "POST /up?ReportContent&filename=c.zip&mimetype=application%2Fzip&reportkey=k%201 HTTP/1.1");
  EXPECT_EQ(LineOf(requests[1]), "POST /up?ReportContent&filename=a%20b.txt&mimetype=text%2Fplain&reportkey=k%201 HTTP/1.1");
  EXPECT_EQ(LineOf(requests[2]), "POST /up?ReportContent&filename=d.png&mimetype=image%2Fpng&reportkey=k%201 HTTP/1.1");
  EXPECT_EQ(HeaderOf(requests[1], "Content-Length"), "5");
  EXPECT_EQ(HeaderOf(requests[1], "Content-Type"), "text/plain");
  EXPECT_EQ(HeaderOf(requests[0], "Content-Type"), "application/zip");
  EXPECT_EQ(BodyOf(requests[0]), std::string("PK\x03\x04\0\0zip", 10));
  EXPECT_EQ(BodyOf(requests[1]), "hello");
  EXPECT_FALSE(fs::exists(Path("support/r1/a b.txt")));
  EXPECT_FALSE(fs::exists(Path("support/r1/c.zip")));
  EXPECT_FALSE(fs::exists(Path("support/r1/d.png")));
  EXPECT_TRUE(fs::exists(Path("support/r1/e.log")));
  EXPECT_TRUE(fs::exists(Path("support/r2/x.txt")));
  EXPECT_FALSE(fs::exists(Path("support/red.json")));
  EXPECT_EQ(Status("blue.json"), "[3,19,\"\"]");
  // Nothing left: the next round sends nothing.
  EXPECT_EQ(mon_->Support(nullptr), 0);
  EXPECT_EQ(peer.Requests().size(), 3u);
}

TEST_F(SupportTest, TheFirstErrorDetailReachesRedAndTheFilesStay) {
  QivTest::UploadPeer peer(
      R"([{"status":500,"reason":"Boom","headers":[["X-QRN-ERRORDETAIL","disk%20full "]]},)"
      R"({"status":503,"reason":"Later","headers":[["X-QRN-ERRORDETAIL","second"]]}])");
  Make(peer.Url("/up"));
  Report("r1", "key");
  Put(Path("support/r1/1.txt"), "one");
  Put(Path("support/r1/2.txt"), "two");
  EXPECT_EQ(mon_->Support(nullptr), 0);
  EXPECT_EQ(peer.Requests().size(), 2u);
  EXPECT_TRUE(fs::exists(Path("support/r1/1.txt")));
  EXPECT_TRUE(fs::exists(Path("support/r1/2.txt")));
  EXPECT_EQ(Status("red.json"), "[0,0,\"disk full\"]");
}

TEST_F(SupportTest, TheStatusOverrideIsTakenOnlyFromTwoHundredToFiveNinetyNine) {
  struct Case {
    int line;
    const char* override;
    uint32_t status;
    bool sent;
  } cases[] = {{200, "204", 204, true}, {200, "600", 200, true}, {200, "abc", 200, true},
               {500, "204", 204, true}, {200, "404", 404, false}, {200, "12345678901", 200, true}};
  Put(Path("f.txt"), "body");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override);
    QivTest::UploadPeer peer(std::string("[{\"status\":") + std::to_string(c.line) +
                             ",\"headers\":[[\"X-HTTP-STATUS-OVERRIDE\",\"" + c.override + "\"]]}]");
    auto* post = new HttpPost(QivGuiBase::File(Path("f.txt").c_str()), "text/plain", peer.Url("/").c_str());
    AnsiStr error;
    EXPECT_EQ(post->Send(error), c.sent) << error.GetStr();
    EXPECT_EQ(post->GetHttpStatus(), c.status);
    post->Release();
  }
}

TEST_F(SupportTest, AStalledServerEndsAfterTheWaitsAndTheFileStays) {
  QivTest::UploadPeer peer(R"([{"stall":true}])");
  Make(peer.Url("/up"));
  Report("r1", "key");
  Put(Path("support/r1/1.txt"), "one");
  QivPlat::ManualClock::Install();
  std::atomic<bool> done{false};
  int64_t bytes = -1;
  std::thread round([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bytes = mon_->Support(nullptr);
    CoUninitialize();
    done = true;
  });
  while (peer.Requests().empty()) std::this_thread::yield();
  unsigned advanced = 0;
  while (!done) {
    if (QivPlat::ManualClock::WaitForWaiters(1, 200)) {
      QivPlat::ManualClock::AdvanceMilliseconds(1000);
      ++advanced;
    }
  }
  round.join();
  QivPlat::ManualClock::Uninstall();
  EXPECT_EQ(bytes, 0);
  EXPECT_GE(advanced, HttpPost::kWaits);
  EXPECT_TRUE(fs::exists(Path("support/r1/1.txt")));
  const std::string red = Status("red.json");
  EXPECT_NE(red, "<none>");
  EXPECT_EQ(red.find("[0,0,\"\""), std::string::npos) << red;
}

TEST_F(SupportTest, AFileTooLargeForTheBindIsNotSentCutShortAndStays) {
  QivTest::UploadPeer peer(R"([{"status":200}])");
  Make(peer.Url("/up"));
  Report("r1", "key");
  // Sparse: 4 GiB and one byte, none of it written.
  Put(Path("support/r1/big.zip"), "");
  fs::resize_file(Path("support/r1/big.zip"), (1ull << 32) + 1);
  EXPECT_EQ(mon_->Support(nullptr), 0);
  EXPECT_TRUE(peer.Requests().empty());
  EXPECT_EQ(fs::file_size(Path("support/r1/big.zip")), (1ull << 32) + 1);
  const std::string red = Status("red.json");
  EXPECT_EQ(red.rfind("[0,0,\"", 0), 0u) << red;
  EXPECT_NE(red, "[0,0,\"\"]");
}

TEST_F(SupportTest, AnAbortCountsAsSuccessOnlyAfterACompleteAnswer) {
  Put(Path("f.txt"), "body");
  const QivGuiBase::File file(Path("f.txt").c_str());
  {
    auto* post = new HttpPost(file, "text/plain", "http://127.0.0.1:9/");
    post->OnStopBinding(E_ABORT, nullptr);
    EXPECT_EQ(post->GetStatus(), E_ABORT);
    EXPECT_TRUE(post->GetErrorText().IsValid());
    post->Release();
  }
  {
    auto* post = new HttpPost(file, "text/plain", "http://127.0.0.1:9/");
    LPWSTR extra = nullptr;
    post->OnResponse(201, u"HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", nullptr, &extra);
    post->OnStopBinding(E_ABORT, nullptr);
    EXPECT_EQ(post->GetStatus(), S_OK);
    EXPECT_EQ(post->GetHttpStatus(), 200u);
    post->Release();
  }
  {
    auto* post = new HttpPost(file, "text/plain", "http://127.0.0.1:9/");
    LPWSTR extra = nullptr;
    post->OnResponse(403, u"HTTP/1.1 403 Forbidden\r\n\r\n", nullptr, &extra);
    post->OnStopBinding(E_ABORT, nullptr);
    EXPECT_LT(post->GetStatus(), 0);
    EXPECT_STREQ(post->GetErrorText().GetStr(), "Forbidden");
    post->Release();
  }
}

}  // namespace
