// The resumable upload of a synchronised file against the loopback server's upload protocol: the
// chunks and their headers, the state file and its bytes, resuming and restarting, the failures and
// their texts, and the UNLOCK after every upload that locked. Both ways of sending where they differ.
#include "clients/online/wincx/server/cxupload.h"

#include <gtest/gtest.h>
#include <chrono>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clients/common/singletons/lazystatics.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/sync/filesystem/async/interfaces.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/shell.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/oss/sec/digest/digest.h"
#include "qiv/oss/zip/doccontent/docpackage.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// Passed both to the session opened in Start and to the workspace context of each Upload call.
const AnsiStr kUser("uploadtester");
// The same value as CX::kUploadChunkSize, written out on its own. The ranges below are literals
// built on it (0-4194303, then 4194304 onwards), so changing the chunk size means changing those
// too.
constexpr uint64_t kChunk = 4194304;
// The angle brackets belong to the token as the server hands it out in Lock-Token. A PUT's If
// header is therefore this text in round brackets, and the UNLOCK repeats it unchanged.
const std::string kToken = "<opaquelocktoken:6b1f0c1e-0000-4000-8000-000000000112>";

using QivTest::RunShell;

// Records what the upload reports, for comparison afterwards. ReportProgress stores (total,
// position) and then runs onProgress while the upload is still inside the call, which lets a test
// alter the file between two chunks.
struct Callback : CX::ITransferCallback {
  void ReportProgress(void*, int64_t total, int64_t position, int64_t) override {
    progress.emplace_back(total, position);
    if (onProgress) onProgress(position);
  }
  void ReportMessage(void*, const AnsiStr& text) override { messages.push_back(text.GetStr()); }
  std::vector<std::pair<int64_t, int64_t>> progress;
  std::vector<std::string> messages;
  std::function<void(int64_t)> onProgress;
};

// A cancel request that is already set when the upload first asks. The object lives on the test's
// stack, so the reference counts are constants and Release destroys nothing.
struct Running : Tyvo::ISyncRunning {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE IsAlive() override { return S_OK; }
  bool STDMETHODCALLTYPE IsCancelled() override { return true; }
};

// The parameter is the way of sending, handed to Start as curlOn. A test calls Start, then
// MakeFile, then Upload, and compares the requests the loopback server recorded.
class SyncUpload : public cxtest::ServerContextTest<::testing::TestWithParam<bool>> {
 protected:
  // Builds the server's script by splicing in upload, which must be a complete JSON object such as
  // {"faults": {...}}. address_ is set first because the script names it as the object's address
  // and Upload later sends the same one.
  void Start(const std::string& upload = "{}", bool curlOn = true, const std::string& address = "4711$ws.7") {
    // Each process its own addresses: the state files of all test processes share one folder.
    address_ = std::to_string(getpid()) + address;
    const std::string script = R"({"answers": {"LOCK /ws/doc": {"headers": {"Lock-Token": ")" + kToken +
                               R"("}}, "/qrndav/CALL": {"status": 200, "body": ""}}, "objaddress": ")" + address_ +
                               R"(", "upload": )" + upload + "}";
    OpenOnLoopback(script, kUser, curlOn);
    if (cx_ == nullptr) return;
    cx_->SetTransferCallback(&callback_);
    MakeFolder("qiv_upload");
  }
  // The state files lie in the Sync folder, not in the test's own, so each path noted by Upload is
  // removed here. After a completed upload the file is already gone; the error_code overload keeps
  // that from throwing.
  void TearDown() override {
    ServerContextTest::TearDown();
    std::error_code ignored;
    for (const std::string& state : states_) std::filesystem::remove(state, ignored);
  }

  // A file of size bytes of a fixed pattern with a fixed modification time.
  std::string MakeFile(const std::string& name, uint64_t size) {
    const std::string path = dir_ + "/" + name;
    std::string data(size, '\0');
    // The i / 4096 term shifts the pattern by one per 4096 bytes: byte 1 is 7, byte 4096 is 1. The
    // whole repeats after 256 * 4096 bytes, which divides the chunk size, so full chunks have
    // equal contents and are told apart by their ranges, not their bodies.
    for (uint64_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
    // The temporary stream is closed at the end of this statement. That must come before Stamp,
    // since a later flush would set a new modification time.
    std::ofstream(path, std::ios::binary) << data;
    Stamp(path, 1766145600);
    return path;
  }
  // The file clock may count from another epoch than the system clock, so the Unix seconds are
  // converted rather than used directly.
  static void Stamp(const std::string& path, time_t seconds) {
    std::filesystem::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
  }

  // The starting status is no HTTP status, so a call that never writes one can be told from a call
  // that does.
  struct Outcome {
    HRESULT hr = E_UNEXPECTED;
    LONG status = -5;
    std::string error, warning, digest, userChanged, contentDate;
    KVMap headers, responseHeaders;
  };
  // Runs one HttpPutFile_X and copies its results out. The initialiser is positional and must
  // follow the order of PutFileCall's members. An empty address means address_. contentDate goes
  // both ways: it is sent as X-QRN-CONTENTDATE and holds the server's date after a completed
  // upload.
  Outcome Upload(const std::string& path, const std::string& address = "", const std::string& document = "",
                 Tyvo::ISyncRunning* running = nullptr) {
    Outcome o;
    AnsiStr error, warning, digest, userChanged, contentDate("2026-01-01T00:00:00Z");
    const KroBase::WsContext workspace(url_, kUser);
    CX::PutFileCall call{&error,
                         &warning,
                         transaction_.get(),
                         AnsiStr(server_->Url("/ws/doc").c_str()),
                         &o.headers,
                         &o.responseHeaders,
                         &o.status,
                         AnsiStr((address.empty() ? address_ : address).c_str()),
                         &digest,
                         &userChanged,
                         &contentDate,
                         AnsiStr("2026-12-19T09:00:00Z"),
                         AnsiStr(path.c_str()),
                         static_cast<CX::IUserContextMain*>(cx_),
                         &workspace,
                         AnsiStr(""),
                         AnsiStr(document.c_str()),
                         running,
                         &operation_};
    // Noted before the call, so that TearDown also finds the state of an upload that failed.
    // states_.back() is thus the state path of the latest Upload.
    states_.push_back(StatePath(path, address.empty() ? address_ : address));
    o.hr = cx_->HttpPutFile_X(call);
    o.error = error.GetStr();
    o.warning = warning.GetStr();
    o.digest = digest.GetStr();
    o.userChanged = userChanged.GetStr();
    o.contentDate = contentDate.GetStr();
    return o;
  }
  // Derives the path with the same UploadStateName the header declares, from the address and the
  // file's index number. The file must exist by then. Tests that append to a file or restamp it
  // between two uploads rely on that number staying the same.
  static std::string StatePath(const std::string& file, const std::string& address) {
    const QivGuiBase::Directory sync = KroBase::CreateNatDir(AnsiStr("Sync"));
    const AnsiStr name = CX::UploadStateName(AnsiStr(address.c_str()), QivGuiBase::File(file.c_str()).GetIndexNumber());
    return QivTest::HostPathOf(std::string(QivGuiBase::GetSlashedPath(sync.GetName()).GetStr()) + name.GetStr());
  }
  // Keeps the order of arrival, so puts[0] is the first chunk. Callers that take at(0) get an
  // exception, and so a failed test, when there was no such request.
  std::vector<cxtest::LoopbackRequest> Of(const std::string& method) {
    std::vector<cxtest::LoopbackRequest> chosen;
    for (const cxtest::LoopbackRequest& r : server_->Requests())
      if (r.method == method) chosen.push_back(r);
    return chosen;
  }
  // The whole conversation in order, for tests in which an extra or missing request is itself the
  // failure.
  std::vector<std::string> Methods() {
    std::vector<std::string> methods;
    for (const cxtest::LoopbackRequest& r : server_->Requests()) methods.push_back(r.method);
    return methods;
  }
  bool HasEvent(const std::string& event) {
    for (const std::string& e : Events())
      if (e == event) return true;
    return false;
  }
  // The last request is the UNLOCK of the held token.
  void ExpectUnlockedLast() {
    const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "UNLOCK");
    EXPECT_EQ(requests.back().Header("Lock-Token"), kToken);
  }

  std::string address_;
  std::vector<std::string> states_;
  Callback callback_;
  int operation_ = 0;
};

// A range names its first and last byte inclusively, which cannot express zero bytes, so the
// single PUT goes without one.
TEST_P(SyncUpload, AnEmptyFileIsOnePutWithoutRange) {
  Start("{}", GetParam());
  const std::string path = MakeFile("empty.txt", 0);
  const Outcome o = Upload(path);
  ASSERT_EQ(o.hr, S_OK) << o.error;
  EXPECT_EQ(Methods(), (std::vector<std::string>{"LOCK", "PUT", "UNLOCK"}));
  const cxtest::LoopbackRequest put = Of("PUT").at(0);
  EXPECT_FALSE(put.Has("X-QRN-CONTENTRANGE"));
  EXPECT_EQ(put.Header("Content-Length"), "0");
  EXPECT_EQ(put.Header("X-QRN-CONTENTID"), o.digest);
  // The SHA-256 of no bytes at all, which is why it can be written out here.
  EXPECT_EQ(o.digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Both dates come from the server's answer: contentDate went in as 2026-01-01T00:00:00Z and has
  // been replaced.
  EXPECT_EQ(o.userChanged, "2026-12-19T12:00:00Z");
  EXPECT_EQ(o.contentDate, "2026-12-19T12:00:00Z");
  EXPECT_FALSE(std::filesystem::exists(states_.back()));
  ExpectUnlockedLast();
}

// The smallest file that needs a second chunk: 4194305 bytes give bytes 0 to 4194303 and then the
// single byte 4194304, whose range starts and ends at the same number.
TEST_P(SyncUpload, OneByteMoreThanAChunkGoesAsTwoRangesWithTheHeadersInOrder) {
  Start("{}", GetParam());
  const std::string path = MakeFile("two.bin", kChunk + 1);
  const Outcome o = Upload(path);
  ASSERT_EQ(o.hr, S_OK) << o.error;
  const std::vector<cxtest::LoopbackRequest> puts = Of("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].Header("X-QRN-CONTENTRANGE"), "0-4194303/4194305");
  EXPECT_EQ(puts[1].Header("X-QRN-CONTENTRANGE"), "4194304-4194304/4194305");
  EXPECT_EQ(puts[0].body.size(), kChunk);
  EXPECT_EQ(puts[1].body.size(), 1u);
  for (const cxtest::LoopbackRequest& put : puts) {
    EXPECT_EQ(put.Header("If"), "(" + kToken + ")");
    EXPECT_EQ(put.Header("X-QRN-CONTENTDATE"), "2026-01-01T00:00:00Z");
    EXPECT_EQ(put.Header("X-QRN-MODIFIEDAT"), "2026-12-19T09:00:00Z");
    EXPECT_EQ(put.Header("X-QRN-EXPECTCHANGED"), "true");
    EXPECT_EQ(put.Header("X-QRN-OBJADDRESS"), address_);
    EXPECT_FALSE(put.Has("X-QRN-ENCRYPT"));
    // The upload's headers in their order.
    std::vector<std::string> order;
    // Walks the headers as they arrived and keeps the wanted ones under one spelling, so letter
    // case does not matter. A header sent twice would appear twice and fail the comparison, while
    // unrelated headers in between are ignored.
    for (const auto& [name, value] : put.headers)
      for (const char* wanted : {"If", "X-QRN-CONTENTDATE", "X-QRN-MODIFIEDAT", "X-QRN-EXPECTCHANGED", "X-QRN-CONTENTID",
                                 "X-QRN-OBJADDRESS", "X-QRN-CONTENTRANGE"})
        if (strcasecmp(name.c_str(), wanted) == 0) order.push_back(wanted);
    EXPECT_EQ(order, (std::vector<std::string>{"If", "X-QRN-CONTENTDATE", "X-QRN-MODIFIEDAT", "X-QRN-EXPECTCHANGED",
                                               "X-QRN-CONTENTID", "X-QRN-OBJADDRESS", "X-QRN-CONTENTRANGE"}));
  }
  // One report after each chunk, with the position counted from the start of the file: 4194304 and
  // then 4194305, both out of 4194305.
  EXPECT_EQ(callback_.progress, (std::vector<std::pair<int64_t, int64_t>>{{kChunk + 1, kChunk}, {kChunk + 1, kChunk + 1}}));
  EXPECT_FALSE(std::filesystem::exists(states_.back()));
  ExpectUnlockedLast();
}

INSTANTIATE_TEST_SUITE_P(BothWays, SyncUpload, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Curl" : "Fallback"; });

// These tests are TEST_F, so they run once and must not call GetParam, which needs a parameterised
// test. Start's default gives them Curl.
class SyncUploadEngine : public SyncUpload {};

// The third PUT carries bytes 8388608 to 12582911. Its loss leaves two chunks confirmed, so the
// state says 2 * 4194304 = 8388608 and the next call starts there.
TEST_F(SyncUploadEngine, ADroppedThirdChunkKeepsTheStateAndTheNextCallResumesThereWithTheLockItHeld) {
  // The server takes the whole chunk before it closes: the request then always fails on the answer's
  // side, which is never sent again. A close in the middle of the body fails as a send error when the
  // client is still writing (sent again on a new connection, as a stale reused one is) and as a receive
  // error when it sees the close first, so how many requests the drop took hung on the scheduler.
  Start(R"({"faults": {"3": {"drop": 4194304}}})");
  const std::string path = MakeFile("three.bin", 3 * kChunk + 100);
  const Outcome first = Upload(path);
  EXPECT_TRUE(FAILED(first.hr));
  EXPECT_EQ(first.error, "No network connection") << first.error;
  const std::string state = states_.back();
  ASSERT_TRUE(std::filesystem::exists(state));
  EXPECT_TRUE(HasEvent("3156,0,0,keep upload state in order to keep lock token"));
  ExpectUnlockedLast();
  // Upload id (the SHA-256 of the content in hex) and zero, size 12583012, offset 8388608, token and
  // zero, the last-write time as the base library counts it.
  const std::string dump = RunShell("od -An -tx1 -v '" + state + "' | tr -s ' \\n' ' '");
  const std::string fixture = QivTest::ReadHostFile(QIV_SOURCE_DIR "/clients/online/wincx/testing/data/uploadstate.hex");
  EXPECT_EQ(dump, fixture);
  // A digest computed outside the code under test. It is expected in the outcome although the
  // upload failed.
  const std::string digest = RunShell("sha256sum " + path + " | cut -c1-64 | tr -d '\\n'");
  EXPECT_EQ(first.digest, digest);

  // The server's list grows over both calls; this count cuts off the first call's requests.
  const size_t before = server_->Requests().size();
  const Outcome second = Upload(path);
  ASSERT_EQ(second.hr, S_OK) << second.error;
  std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
  // Two PUTs and the UNLOCK. There is no LOCK, because the token comes from the state file.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "PUT");
  // Of 12583012 bytes 4194404 remain after offset 8388608: one full chunk and a last one of 100.
  EXPECT_EQ(requests[0].Header("X-QRN-CONTENTRANGE"), "8388608-12582911/12583012");
  EXPECT_EQ(requests[1].Header("X-QRN-CONTENTRANGE"), "12582912-12583011/12583012");
  EXPECT_EQ(requests[0].Header("If"), "(" + kToken + ")");
  EXPECT_TRUE(HasEvent("3156,0,0,historical lock token |" + kToken + "|"));
  EXPECT_FALSE(std::filesystem::exists(state));
  ExpectUnlockedLast();
}

// The first call confirms one chunk of 8388608 bytes and loses the second. Four more bytes make
// the stored offset useless, as the chunk already sent belongs to other content, but the lock
// token is still taken from the state.
TEST_F(SyncUploadEngine, AChangedSizeRestartsAtZeroWithTheStoredToken) {
  // The whole chunk before the close: see the dropped third chunk.
  Start(R"({"faults": {"2": {"drop": 4194304}}})");
  const std::string path = MakeFile("grow.bin", 2 * kChunk);
  EXPECT_TRUE(FAILED(Upload(path).hr));
  ASSERT_TRUE(std::filesystem::exists(states_.back()));
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  // Puts the old time back, so that the restart is owed to the changed file itself and not to its
  // modification time.
  Stamp(path, 1766145600);
  const size_t before = server_->Requests().size();
  const Outcome again = Upload(path);
  ASSERT_EQ(again.hr, S_OK) << again.error;
  std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  requests.erase(requests.begin(), requests.begin() + static_cast<long>(before));
  // Three PUTs cover 8388612 bytes from zero, the last with the 4 appended bytes, and then the
  // UNLOCK. Again no LOCK is sent.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].Header("X-QRN-CONTENTRANGE"), "0-4194303/8388612");
  EXPECT_EQ(requests[0].Header("If"), "(" + kToken + ")");
  EXPECT_EQ(requests[1].Header("X-QRN-CONTENTRANGE"), "4194304-8388607/8388612");
  EXPECT_EQ(requests[2].Header("X-QRN-CONTENTRANGE"), "8388608-8388611/8388612");
  EXPECT_EQ(requests[3].method, "UNLOCK");
}

// The two carets in the file name alone bring the header, and each chunk must carry it, not just
// the first. The file in the two-range test has a plain name and is sent without it.
TEST_F(SyncUploadEngine, ANameWithTwoCaretsIsSentEncrypted) {
  Start();
  const std::string path = MakeFile("^^secret.bin", kChunk + 5);
  ASSERT_EQ(Upload(path).hr, S_OK);
  const std::vector<cxtest::LoopbackRequest> puts = Of("PUT");
  ASSERT_EQ(puts.size(), 2u);
  for (const cxtest::LoopbackRequest& put : puts) EXPECT_EQ(put.Header("X-QRN-ENCRYPT"), "7");
}

// A 202 is in the success class, yet the upload takes it as a failure and passes the status on.
// Unlike a dropped connection it leaves no state behind, so a later call has nothing to resume.
TEST_F(SyncUploadEngine, A202FailsAndRemovesTheState) {
  Start(R"({"faults": {"2": {"status": 202}}})");
  const std::string path = MakeFile("accepted.bin", 2 * kChunk);
  const Outcome o = Upload(path);
  EXPECT_EQ(o.hr, E_FAIL);
  EXPECT_EQ(o.status, 202);
  EXPECT_FALSE(std::filesystem::exists(states_.back()));
  ExpectUnlockedLast();
}

// The first answer names another object. The upload stops there although a second chunk is
// waiting, and drops the state, so that no later call resumes against the wrong object.
TEST_F(SyncUploadEngine, AnotherIdentityInTheAnswerIsUnexpected) {
  Start(R"({"faults": {"1": {"objaddress": "999$ws.7"}}})");
  const std::string path = MakeFile("other.bin", 2 * kChunk);
  const Outcome o = Upload(path);
  EXPECT_EQ(o.hr, E_UNEXPECTED);
  // The message shows the part of each address before the "$", so the expected text is cut from
  // address_, which begins with the process number.
  EXPECT_EQ(o.error, "Identity changed from [" + address_.substr(0, address_.find('$')) + "] to [999]");
  EXPECT_EQ(Of("PUT").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(states_.back()));
  ExpectUnlockedLast();
}

TEST_F(SyncUploadEngine, SavingTheFileBetweenChunksEndsWithText539) {
  Start();
  const std::string path = MakeFile("saved.bin", 3 * kChunk);
  // Runs inside the Upload call, after the first chunk is reported, and moves the modification
  // time on by 3600 seconds without touching the content.
  callback_.onProgress = [&](int64_t position) {
    if (position == static_cast<int64_t>(kChunk)) Stamp(path, 1766149200);
  };
  const Outcome o = Upload(path);
  EXPECT_EQ(o.hr, static_cast<HRESULT>(0x8000000CL));
  EXPECT_EQ(o.error, "Awaiting file modification required.");
  // The second chunk still goes out after the change; the third does not.
  EXPECT_EQ(Of("PUT").size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(states_.back()));
  ExpectUnlockedLast();
}

// A null here makes the server leave the date out of its completing answer. The bytes have
// arrived, but the call still fails, and contentDate keeps the value it went in with.
TEST_F(SyncUploadEngine, ACompletionWithoutTheUserChangeDateIsUnexpected) {
  Start(R"({"userchangedat": null})");
  const std::string path = MakeFile("nodate.bin", 10);
  const Outcome o = Upload(path);
  EXPECT_EQ(o.hr, E_UNEXPECTED);
  EXPECT_EQ(o.error, "X-QRN-USERCHANGEDAT missing");
  EXPECT_EQ(o.contentDate, "2026-01-01T00:00:00Z");
  ExpectUnlockedLast();
}

// The lock is taken before the cancel is noticed, so it has to be released even though no PUT was
// sent.
TEST_F(SyncUploadEngine, ACancelEndsBeforeTheFirstChunkWithText333) {
  Start();
  const std::string path = MakeFile("cancel.bin", 10);
  Running running;
  const Outcome o = Upload(path, "", "", &running);
  // The HRESULT form of ERROR_CANCELLED: 1223 is 0x4C7.
  EXPECT_EQ(o.hr, static_cast<HRESULT>(0x800704C7L));
  EXPECT_EQ(o.error, "Upload has been cancelled");
  EXPECT_EQ(callback_.messages, std::vector<std::string>{"Canceled download"});
  EXPECT_EQ(Methods(), (std::vector<std::string>{"LOCK", "UNLOCK"}));
}

// Passing the document's path as well as the file's makes the upload look for edited fields. They
// go in a POST between LOCK and PUT, and the PUT then says false for X-QRN-SETFIELDS so that the
// server does not apply them a second time.
TEST_F(SyncUploadEngine, TheChangedFieldsGoFirstUnderTheLockAndThePutDoesNotSetThemAgain) {
  Start();
  const std::string doc = dir_ + "/edited.docx";
  // Works on a copy, because the data store is written into the package and the sample in the
  // source tree must stay as it is.
  std::filesystem::copy_file(QIV_SOURCE_DIR "/qiv/oss/zip/testing/data/packages/pandoc.docx", doc);
  const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<f:fields xmlns:f=\"") +
                          QivTP::kFieldsNamespace +
                          "\" autoupdate=\"true\"><f:record><f:field ref=\"a\" text=\"Changed\" edit=\"true\" "
                          "dirty=\"true\"/></f:record></f:fields>";
  {
    // The package lives in its own block so that it is destroyed before Upload reads the file.
    QivOssZip::DocPackage package(QivGuiBase::File(doc.c_str()));
    ASSERT_NE(package.CreateDataStore(AnsiStr(QivTP::kFieldsItemId), AnsiStr(QivTP::kFieldsNamespace),
                                      AnsiStr(xml.c_str())),
              nullptr);
  }
  const Outcome o = Upload(doc, "", doc);
  ASSERT_EQ(o.hr, S_OK) << o.error;
  EXPECT_EQ(Methods(), (std::vector<std::string>{"LOCK", "POST", "PUT", "UNLOCK"}));
  const cxtest::LoopbackRequest call = Of("POST").at(0);
  // rfind with position 0 tests for a prefix. What follows "tz=" is left open.
  EXPECT_EQ(call.target.rfind("/qrndav/CALL?OBJ=" + address_ + "&ACTION=QOZ.1.1001.1.185149&INP=ARG1&tz=", 0), 0u)
      << call.target;
  EXPECT_EQ(call.Header("If"), "(<" + kToken + ">)");
  EXPECT_EQ(Of("PUT").at(0).Header("X-QRN-SETFIELDS"), "false");
  // The header also appears in the map the caller passed in, not just on the wire.
  EXPECT_EQ(o.headers.Get(AnsiStr("X-QRN-SETFIELDS")).GetStr(), AnsiStr("false"));
}

TEST_F(SyncUploadEngine, AnAddressWithASlashKeepsItsStateUnderAHashedNameInsideTheSyncFolder) {
  // A close after 10 bytes can come while the client is still writing, and the chunk may then be
  // sent again; two drops cover that second try as well. The address would climb out of the folder
  // if it were used as a file name.
  Start(R"({"faults": {"2": {"drop": 10, "times": 2}}})", true, "/../../escape$ws.7");
  const std::string path = MakeFile("slash.bin", 2 * kChunk);
  EXPECT_TRUE(FAILED(Upload(path).hr));
  const std::string state = states_.back();
  ASSERT_TRUE(std::filesystem::exists(state)) << state;
  const std::string folder = QivTest::HostPathOf(KroBase::CreateNatDir(AnsiStr("Sync")).GetName().GetStr());
  // The state must lie directly in the Sync folder, not in a folder below or above it.
  EXPECT_EQ(std::filesystem::path(state).parent_path(), std::filesystem::path(folder));
  const std::string digest = QivOssSec::CreateDigest(AnsiStr(address_.c_str()), QivOssSec::SecDigestSha256,
                                                     QivOssSec::SecEncodingHex).GetStr();
  // The digest is taken over the whole address, process number included, and the file's index
  // number follows the "-".
  EXPECT_EQ(std::filesystem::path(state).filename().string().rfind("^" + digest + "-", 0), 0u) << state;
  ExpectUnlockedLast();
}

TEST(UploadState, AnAddressThatIsNoPlainNameIsHashed) {
  struct Case {
    std::string address;
    bool plain;
  };
  // Covers both sides of the length limit, 100 and 101 letters, and every permitted kind of
  // character. The empty address also counts as not plain and is hashed, so its name is never just
  // "^-42".
  const std::vector<Case> cases = {{"4711$ws.7", true},     {"a-b_c.d$E", true},  {std::string(100, 'a'), true},
                                   {std::string(101, 'a'), false}, {"../../x", false}, {"a/b", false},
                                   {"a\\b", false},         {"a b", false},       {"", false}};
  for (const Case& c : cases) {
    const std::string name = CX::UploadStateName(AnsiStr(c.address.c_str()), 42).GetStr();
    const std::string key = c.plain ? c.address
                                    : std::string(QivOssSec::CreateDigest(AnsiStr(c.address.c_str()),
                                                                          QivOssSec::SecDigestSha256,
                                                                          QivOssSec::SecEncodingHex)
                                                      .GetStr());
    EXPECT_EQ(name, "^" + key + "-42") << c.address;
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << c.address;
  }
}

TEST(UploadState, TheFieldsComeBackAndATruncatedStateIsInvalid) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/qiv_upstate_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/^x-1";
  // Each byte of the time is different, so a swapped or lost byte would show when it is read back.
  ASSERT_EQ(CX::PersistUploadState(QivGuiBase::File(path.c_str()), AnsiStr("id"), 5, 3, AnsiStr("<t>"), 0x0102030405060708ull),
            S_OK);
  const std::string bytes = QivTest::ReadHostFile(path);
  // "id" and its zero are 3 bytes, the size and the offset 8 each, "<t>" and its zero 4, and the
  // time 8: 31 in all.
  ASSERT_EQ(bytes.size(), 3u + 8 + 8 + 4 + 8);
  AnsiStr id, token;
  uint64_t size = 0, offset = 0, time = 0;
  ASSERT_EQ(CX::ReadUploadState(QivGuiBase::File(path.c_str()), id, size, offset, token, time), S_OK);
  EXPECT_EQ(std::string(id.GetStr()), "id");
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(offset, 3u);
  EXPECT_EQ(std::string(token.GetStr()), "<t>");
  EXPECT_EQ(time, 0x0102030405060708ull);
  // Tries every proper prefix, from 0 to 30 bytes. A cut at 2 leaves the id without its zero byte,
  // and a cut at 30 leaves the time one byte short; both must be refused, not read past the end.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(CX::ParseUploadState(reinterpret_cast<const unsigned char*>(bytes.data()), cut, id, size, offset, token,
                                   time),
              HRESULT_FROM_WIN32(ERROR_INVALID_DATA))
        << cut;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
