// The sync side's ranged blob download against nginx on loopback, which answers ranges, checks
// "If-Match" against its entity tags and sends the content date as a header: the rounds and their
// ranges, the state files of an item, resuming, reuse within the hour, and the checks of content
// that comes from another origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/online/wincx/server/blobstate.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/sync/filesystem/async/interfaces.h"
#include "plat/clock.h"
#include "plat/file.h"
#include "plat/systime.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/shell.h"
#include "qiv/gui/gui/native/traced_test.h"
#include "qiv/oss/httpclient/testing/servers.h"
#include "qiv/oss/sec/digest/digest.h"

namespace {

// The constant exists for the call in its initializer: the comma operator runs PrivatePlaces while
// the globals of the file are initialized, so before a test body opens files or a context.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

// 4 MiB plus 2 bytes. A range's last byte counts as part of it, so the first round asks for
// 0-4194305 and the second for 4194306-8388611.
constexpr uint64_t kRound = 4194306;
// The default blob time of Download. A finished file is reused only under an unchanged blob time,
// so repeated calls of one test must agree on it.
constexpr uint64_t kBlobTime = 134100000000000000ull;
const char kContentDate[] = "2026-12-01T10:00:00Z";

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// The letters repeat every 26 bytes, and a round is no multiple of 26 (4194306 = 26 * 161319 +
// 12). The second round therefore starts with 'g', not 'a', and a round that is missing, doubled
// or put at the wrong offset shows when the whole content is compared.
std::string Content(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7) % 26);
  return bytes;
}

std::string Locations() {
  // With "root" nginx appends the whole request path, so /blob/ten is the file blob/ten of the
  // directory. "alias" replaces the location's prefix instead, so the other two locations serve
  // the same files that Put writes, only with other headers or without ranges.
  return "    location /blob/ { root @DIR@; add_header X-QRN-CONTENTDATE \"" + std::string(kContentDate) + "\"; }\n"
         // The content date changes with every request's range.
         "    location /changing/ { alias @DIR@/blob/; add_header X-QRN-CONTENTDATE \"d-$http_range\"; }\n"
         // Ranges ignored: the whole content with 200.
         "    location /whole/ { alias @DIR@/blob/; max_ranges 0; add_header X-QRN-CONTENTDATE \"" +
         std::string(kContentDate) + "\"; }\n";
}

// A caller's running check that fails once the item's validator file exists, that is between the
// first and the second round.
class StopAfterFirstRound final : public Tyvo::ISyncRunning {
 public:
  explicit StopAfterFirstRound(std::string validator) : validator_(std::move(validator)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the test's stack. The counts are constants and Release deletes nothing, so
  // a caller may take and drop references freely while the test function runs.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Checks before the end of the first round find no validator and go on. IsCancelled stays false,
  // so the stop reaches the download through this HRESULT alone.
  HRESULT STDMETHODCALLTYPE IsAlive() override { return std::filesystem::exists(validator_) ? E_ABORT : S_OK; }
  bool STDMETHODCALLTYPE IsCancelled() override { return false; }

 private:
  std::string validator_;
};

class BlobDownload : public cxtest::ServerContextTest<> {
 protected:
  void SetUp() override {
    // The handler goes in before the context opens, and lines kept from an earlier test are
    // dropped, so CountTraced sees lines of this test only.
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
    nginx_ = std::make_unique<httptest::NginxServer>(Locations());
    ASSERT_TRUE(nginx_->Running()) << nginx_->Error();
    QivTest::RunShell("mkdir -p '" + nginx_->Dir() + "/blob'");
    // The loopback URL of the server becomes the context's domain. Downloads from nginx_->Url are
    // thus of the own origin, which gets the login headers.
    OpenContext(AnsiStr(nginx_->Url("/").c_str()), AnsiStr("blobtester"), true);
    sync_ = S(KroBase::CreateNatDir(AnsiStr("Sync")).GetName());
    QivTest::RunShell("rm -rf '" + QivTest::HostPathOf(sync_) + "'/*");
  }
  void TearDown() override {
    // The base class closes down first, while the trace handler is still set; only then is the
    // handler taken away.
    cxtest::ServerContextTest<>::TearDown();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  void Put(const std::string& name, const std::string& bytes) {
    QivTest::WriteHostFile(nginx_->Dir() + "/blob/" + name, bytes);
  }
  // The host path of one of the item's files ("~" data, "+" validator, "." clean point).
  std::string StateFile(char kind, const std::string& key, uint64_t id) {
    // The name comes from DownloadStateName, so a test need not know whether the key is hashed.
    // Kind '~', key "ws:obj" and id 7 give "~ws-obj-7" in the Sync folder, turned into a host path
    // for the std::filesystem checks.
    return QivTest::HostPathOf(S(QivGuiBase::GetSlashedPath(AnsiStr(sync_.c_str()))) + std::string(1, kind) +
                               S(CX::DownloadStateName(AnsiStr(key.c_str()), id)));
  }

  struct Outcome {
    // The starting values are ones a finished download does not leave: a status still at -1
    // afterwards means that no answer came in, as when a finished file is reused.
    HRESULT hr = E_UNEXPECTED;
    AnsiStr error, path, contentDate, lastChanged;
    LONG status = -1;
    KVMap responseHeaders;
  };
  Outcome Download(const std::string& url, const std::string& key, uint64_t id, uint64_t size, bool dateMode,
                   const std::string& hash = "h", Tyvo::ISyncRunning* running = nullptr, const KVMap* headers = nullptr,
                   uint64_t blobTime = kBlobTime) {
    Outcome o;
    // The initializer is positional and must follow the field order of BlobDownloadCall. The
    // outputs are pointers into the Outcome, which outlives the call, so its fields are filled
    // when HttpDownload returns.
    CX::BlobDownloadCall call{&o.error,       transaction_.get(), AnsiStr(url.c_str()), headers,
                              &o.responseHeaders, &o.status,   AnsiStr(key.c_str()), size,
                              AnsiStr(hash.c_str()), blobTime,  &o.contentDate,     &o.lastChanged,
                              dateMode,       id,                &o.path,            running,
                              nullptr};
    o.hr = cx_->HttpDownload(call);
    return o;
  }
  // The access log's lines of the path, once there are at least count of them.
  std::vector<std::string> Requests(const std::string& path, size_t count) {
    // The blanks around the path make the match exact: "/blob/ten" does not count a request for
    // "/blob/tenth".
    const auto mine = [&](const std::vector<std::string>& lines) {
      std::vector<std::string> out;
      for (const std::string& line : lines)
        if (line.find(" GET " + path + " ") != std::string::npos) out.push_back(line);
      return out;
    };
    // A log line can appear after the client already has its answer, hence the wait. More lines
    // than count may come back, so the tests compare the exact size to notice a needless request.
    return mine(nginx_->LogLinesWhen([&](const std::vector<std::string>& lines) { return mine(lines).size() >= count; }));
  }

  std::unique_ptr<httptest::NginxServer> nginx_;
  std::string sync_;
};

TEST_F(BlobDownload, TenBytesTakeOneRequestAndLeaveTheCleanPointOfTheFixture) {
  Put("ten", "0123456789");
  const Outcome o = Download(nginx_->Url("/blob/ten"), "ws:obj", 7, 10, true, "a-hash");
  ASSERT_EQ(o.hr, S_OK) << S(o.error);
  // The answer is partial content even for ten bytes, because each request carries a range.
  EXPECT_EQ(o.status, 206);
  EXPECT_EQ(QivTest::HostPathOf(S(o.path)), StateFile('~', "ws:obj", 7));
  EXPECT_EQ(QivTest::ReadHostFile(StateFile('~', "ws:obj", 7)), "0123456789");
  EXPECT_EQ(S(o.contentDate), kContentDate);
  EXPECT_EQ(S(o.lastChanged), kContentDate) << "no last-changed date: the content date";
  // The validator serves resuming only; once the download is complete the clean point takes its
  // place.
  EXPECT_FALSE(std::filesystem::exists(StateFile('+', "ws:obj", 7)));
  const std::vector<std::string> lines = Requests("/blob/ten", 1);
  ASSERT_EQ(lines.size(), 1u);
  // The range is a full round and is not cut to the expected size of 10.
  EXPECT_NE(lines[0].find("range=[bytes=0-4194305]"), std::string::npos) << lines[0];
  const std::string dump = QivTest::RunShell("xxd '" + StateFile('.', "ws:obj", 7) + "'");
  // Comparing the dumps pins the clean point byte for byte. The size 10, "a-hash", kBlobTime and
  // the dates go into it, so changing one of them here needs a new cleanpoint.xxd.
  EXPECT_EQ(dump, QivTest::ReadHostFile(QIV_SOURCE_DIR "/clients/online/wincx/testing/data/cleanpoint.xxd"));
}

TEST_F(BlobDownload, ARoundIs4194306BytesAndTheNextStartsWhereItEnded) {
  // A blob of exactly one round must end without a second, empty request. One byte more takes a
  // second request, whose range still spans a full round, and in ETag mode that request carries
  // the tag of the first answer.
  const struct {
    uint64_t size;
    std::vector<std::string> ranges;
  } cases[] = {
      {kRound, {"range=[bytes=0-4194305]"}},
      {kRound + 1, {"range=[bytes=0-4194305]", "range=[bytes=4194306-8388611] ifmatch=[\\x22"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Each case has a blob and an item key of its own, so neither the log lines nor the state
    // files of the first case count in the second.
    const std::string name = "blob" + std::to_string(++n);
    const std::string bytes = Content(c.size);
    Put(name, bytes);
    const Outcome o = Download(nginx_->Url("/blob/" + name), "item" + std::to_string(n), 1, c.size, false);
    ASSERT_EQ(o.hr, S_OK) << S(o.error);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of content.
    EXPECT_TRUE(QivTest::ReadHostFile(QivTest::HostPathOf(S(o.path))) == bytes);
    const std::vector<std::string> lines = Requests("/blob/" + name, c.ranges.size());
    ASSERT_EQ(lines.size(), c.ranges.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(c.ranges[i]), std::string::npos) << lines[i];
    }
    EXPECT_EQ(S(o.contentDate), "") << "ETag mode";
  }
}

TEST_F(BlobDownload, AStopBetweenRoundsKeepsTheStateAndTheNextCallResumesWithIfMatch) {
  // 8389612 bytes, that is three rounds: 0-4194305, 4194306-8388611 and a last one of which 1000
  // bytes exist.
  const std::string bytes = Content(2 * kRound + 1000);
  Put("big", bytes);
  StopAfterFirstRound stop(StateFile('+', "big", 3));
  const Outcome stopped = Download(nginx_->Url("/blob/big"), "big", 3, bytes.size(), false, "h", &stop);
  EXPECT_EQ(stopped.hr, E_ABORT);
  EXPECT_EQ(S(stopped.error), "Download thread has been stopped");
  // The stop comes only after the first round is fully in the file, so its size is the offset at
  // which the next call resumes.
  EXPECT_EQ(QivTest::ReadHostFile(StateFile('~', "big", 3)).size(), kRound);
  const std::string tag = QivTest::ReadHostFile(StateFile('+', "big", 3));
  ASSERT_FALSE(tag.empty());
  EXPECT_EQ(tag.front(), '"') << "the entity tag as nginx sent it";

  // The same key and id lead to the same state files. Without a running check this call goes
  // through to the end: it adds two requests to the one of the stopped call, three in all.
  const Outcome resumed = Download(nginx_->Url("/blob/big"), "big", 3, bytes.size(), false);
  ASSERT_EQ(resumed.hr, S_OK) << S(resumed.error);
  EXPECT_TRUE(QivTest::ReadHostFile(QivTest::HostPathOf(S(resumed.path))) == bytes);
  const std::vector<std::string> lines = Requests("/blob/big", 3);
  ASSERT_EQ(lines.size(), 3u);
  // nginx writes the quotes of the tag as \x22.
  std::string logged = tag;
  // Each pass replaces one quote with text that holds no quote, so the loop ends.
  for (size_t at; (at = logged.find('"')) != std::string::npos;) logged.replace(at, 1, "\\x22");
  // The log shows "-" for a header that was not sent: the first request has no tag yet, the two
  // after it must repeat the stored one.
  EXPECT_NE(lines[0].find("range=[bytes=0-4194305] ifmatch=[-]"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("range=[bytes=4194306-8388611] ifmatch=[" + logged + "]"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("range=[bytes=8388612-12582917] ifmatch=[" + logged + "]"), std::string::npos) << lines[2];
  EXPECT_FALSE(std::filesystem::exists(StateFile('+', "big", 3)));
}

TEST_F(BlobDownload, TheFallbackClientTakesTheSameRoundsAndCopiesItsHeadersAtCompletion) {
  // The switch is stored under the URL and user of the open context and has to be written before
  // the download, which then takes the fallback client.
  CXCommon::WriteHttpCurlWorking(false, KroBase::GetCXRegistry(url_, user_));
  const std::string bytes = Content(kRound + 3);
  Put("fallback", bytes);
  const Outcome o = Download(nginx_->Url("/blob/fallback"), "fallback", 4, bytes.size(), true);
  ASSERT_EQ(o.hr, S_OK) << S(o.error);
  EXPECT_EQ(o.status, 206);
  EXPECT_TRUE(QivTest::ReadHostFile(QivTest::HostPathOf(S(o.path))) == bytes);
  const std::vector<std::string> lines = Requests("/blob/fallback", 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("range=[bytes=0-4194305]"), std::string::npos) << lines[0];
  // In content-date mode the rounds are tied together by comparing the date of the answers, so the
  // second request has no If-Match.
  EXPECT_NE(lines[1].find("range=[bytes=4194306-8388611] ifmatch=[-]"), std::string::npos) << "content-date mode";
  // Only the headers the callers look for, the content date among them.
  EXPECT_EQ(S(CX::FindHeader(o.responseHeaders, AnsiStr("X-QRN-CONTENTDATE"))), kContentDate);
  // A 206 answer to a single range does carry Content-Range; its absence here shows that the
  // headers are picked, not copied as a whole.
  EXPECT_EQ(S(CX::FindHeader(o.responseHeaders, AnsiStr("Content-Range"))), "");
  EXPECT_FALSE(std::filesystem::exists(StateFile('+', "fallback", 4)));

  // Another origin gets none of the login on this path either.
  KVMap login;
  login.Set(AnsiStr("Authorization"), QivGuiBase::Val(AnsiStr("Basic c2VjcmV0")));
  Put("far", "far");
  // Same port and same server, but another host name than the domain's, which is enough to make it
  // another origin.
  const std::string far = "http://localhost:" + std::to_string(nginx_->httpPort) + "/blob/far";
  ASSERT_EQ(Download(far, "far", 1, 3, true, "h", nullptr, &login).hr, S_OK);
  const std::vector<std::string> farLines = Requests("/blob/far", 1);
  ASSERT_EQ(farLines.size(), 1u);
  EXPECT_NE(farLines[0].find("auth=[-]"), std::string::npos) << farLines[0];
  EXPECT_NE(farLines[0].find("usefb=[-]"), std::string::npos) << farLines[0];

  // A content date that changes keeps the state for the next call on this path.
  Put("moving", Content(kRound + 5));
  // The date repeats the requested range: "d-bytes=0-4194305" in round one,
  // "d-bytes=4194306-8388611" in round two. The five bytes beyond a round are what makes a second
  // round, and so a second date, happen.
  const Outcome moved = Download(nginx_->Url("/changing/moving"), "moving", 1, kRound + 5, true);
  EXPECT_EQ(moved.hr, E_FAIL);
  EXPECT_TRUE(std::filesystem::exists(StateFile('~', "moving", 1)));
  EXPECT_TRUE(std::filesystem::exists(StateFile('+', "moving", 1)));
}

TEST_F(BlobDownload, AContentDateThatChangesInRoundTwoFailsAndDropsTheState) {
  Put("moving", Content(kRound + 5));
  const Outcome o = Download(nginx_->Url("/changing/moving"), "moving", 1, kRound + 5, true);
  // The main client notices the changed date like the fallback client does, but removes both data
  // and validator, so its next call starts at byte 0 instead of resuming.
  EXPECT_EQ(o.hr, E_FAIL);
  EXPECT_EQ(S(o.error), "Awaiting file modification required.");
  EXPECT_FALSE(std::filesystem::exists(StateFile('~', "moving", 1)));
  EXPECT_FALSE(std::filesystem::exists(StateFile('+', "moving", 1)));
}

TEST_F(BlobDownload, AnAnswerThatIgnoresTheRangeReplacesThePartialDataInOneRequest) {
  const std::string bytes = Content(kRound + 10);
  Put("whole", bytes);
  // These 18 bytes and a validator equal to the date the server sends look like a download that
  // stopped early. The request therefore starts at 18 and ends at 18 + 4194306 - 1 = 4194323.
  QivTest::WriteHostFile(StateFile('~', "whole", 2), "stale partial data");
  QivTest::WriteHostFile(StateFile('+', "whole", 2), kContentDate);
  const Outcome o = Download(nginx_->Url("/whole/whole"), "whole", 2, bytes.size(), true);
  ASSERT_EQ(o.hr, S_OK) << S(o.error);
  EXPECT_EQ(o.status, 200);
  // The 200 answer holds the content from its first byte, so it must overwrite the old data;
  // appended to it, the file would be 18 bytes too long.
  EXPECT_TRUE(QivTest::ReadHostFile(StateFile('~', "whole", 2)) == bytes);
  const std::vector<std::string> lines = Requests("/whole/whole", 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("range=[bytes=18-4194323]"), std::string::npos) << "resumed at the data's size";
}

TEST_F(BlobDownload, AFinishedFileIsTakenWithinTheHourWithTheSameSizeAndBlobTime) {
  Put("kept", "0123456789");
  ASSERT_EQ(Download(nginx_->Url("/blob/kept"), "kept", 5, 10, true).hr, S_OK);
  ASSERT_EQ(Requests("/blob/kept", 1).size(), 1u);
  // The data file's last write so many seconds before the test's wall clock, which stands still.
  const auto age = [&](uint64_t seconds) {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // File times count 100-nanosecond ticks, 10000000 to the second, so 3599 seconds are
    // 35990000000 ticks. The two 32-bit halves are joined for the subtraction and split again, low
    // half first.
    const uint64_t ticks = ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - seconds * 10000000;
    const FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const QivGuiBase::WideStr name(AnsiStr((S(QivGuiBase::GetSlashedPath(AnsiStr(sync_.c_str()))) + "~" + S(CX::DownloadStateName(AnsiStr("kept"), 5))).c_str()));
    // OPEN_EXISTING without truncation leaves the ten bytes alone: only the last write time may
    // differ, or the size check would decide instead of the age.
    HANDLE file = CreateFileW(name.GetStr(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
  };
  QivPlat::ManualClock::Install();
  FILETIME start{};
  GetSystemTimeAsFileTime(&start);
  // With the wall clock frozen at its present value, the time the test itself takes cannot turn
  // 3599 seconds into 3600, the first age that is too old.
  QivPlat::TestWallClock::Install((static_cast<uint64_t>(start.dwHighDateTime) << 32) | start.dwLowDateTime);
  age(3599);
  const Outcome taken = Download(nginx_->Url("/blob/kept"), "kept", 5, 10, true);
  // The clocks are put back before the first ASSERT that could leave the test, so a failure does
  // not hand a frozen clock to the tests after it.
  QivPlat::TestWallClock::Uninstall();
  QivPlat::ManualClock::Uninstall();
  ASSERT_EQ(taken.hr, S_OK);
  EXPECT_EQ(taken.status, -1) << "no request, no status";
  EXPECT_EQ(S(taken.contentDate), kContentDate) << "the stored dates";
  EXPECT_EQ(QivNatTest::CountTraced("|host|       take|age 3599|"), 1u);

  age(3600);
  ASSERT_EQ(Download(nginx_->Url("/blob/kept"), "kept", 5, 10, true).hr, S_OK);
  EXPECT_EQ(Requests("/blob/kept", 2).size(), 2u) << "an hour old: downloaded again";

  // A size one byte off drops the file; the seen blob shows no time then.
  const Outcome other = Download(nginx_->Url("/blob/kept"), "kept", 5, 11, true);
  EXPECT_EQ(other.hr, S_OK);
  EXPECT_EQ(Requests("/blob/kept", 3).size(), 3u);
  EXPECT_EQ(QivNatTest::CountTraced("|host|  seen blob|size 11||"), 1u);
}

// A finished data file that another file replaced (a crash while the file was put in place can leave
// the file it replaced there, under its clean point) is not what its clean point tells: it is
// downloaded again, never taken.
TEST_F(BlobDownload, AFinishedFileOfAnotherSizeThanItsCleanPointIsDownloadedAgain) {
  Put("swapped", "0123456789");
  ASSERT_EQ(Download(nginx_->Url("/blob/swapped"), "swapped", 5, 10, true).hr, S_OK);
  ASSERT_EQ(Requests("/blob/swapped", 1).size(), 1u);
  const QivGuiBase::WideStr data(AnsiStr((S(QivGuiBase::GetSlashedPath(AnsiStr(sync_.c_str()))) + "~" +
                                           S(CX::DownloadStateName(AnsiStr("swapped"), 5))).c_str()));
  // Leaves three bytes under a clean point that says ten. Key, id, size and blob time of the next
  // call all match and the write time is fresh, so only the data file's real size can reveal the
  // swap.
  HANDLE file = CreateFileW(data.GetStr(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(file, "old", 3, &n, nullptr));
  CloseHandle(file);
  const Outcome again = Download(nginx_->Url("/blob/swapped"), "swapped", 5, 10, true);
  ASSERT_EQ(again.hr, S_OK);
  EXPECT_EQ(Requests("/blob/swapped", 2).size(), 2u) << "downloaded again";
  file = CreateFileW(data.GetStr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The buffer is larger than the ten expected bytes, so anything left over behind them would show
  // in the comparison.
  char buffer[32] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &n, nullptr));
  CloseHandle(file);
  EXPECT_EQ(std::string(buffer, n), "0123456789");
}

TEST_F(BlobDownload, ContentOfAnotherOriginGetsNoLoginAndIsCheckedAgainstItsHash) {
  const std::string bytes = "peer content";
  Put("peer", bytes);
  const std::string sha1 = S(QivOssSec::CreateDigest(bytes.data(), bytes.size(), QivOssSec::SecDigestSha1,
                                                     QivOssSec::SecEncodingHex));
  KVMap login;
  login.Set(AnsiStr("Authorization"), QivGuiBase::Val(AnsiStr("Basic c2VjcmV0")));
  login.Set(AnsiStr("X-QRN-AUTHZTOKEN"), QivGuiBase::Val(AnsiStr("token")));
  // "localhost" is another host than the domain's 127.0.0.1, though the same server.
  const std::string other = "http://localhost:" + std::to_string(nginx_->httpPort) + "/blob/peer";
  // kept tells whether the data file is there after the call, login whether the login headers
  // reached the server. The own origin passes with a hash of zeros, so its content is not checked;
  // from elsewhere the hex SHA-1 counts in either case, and a hash of another form is traced but
  // does not fail the download.
  const struct {
    const char* name;
    std::string url, hash;
    HRESULT hr;
    bool kept;
    bool login;
  } cases[] = {
      {"own origin", nginx_->Url("/blob/peer"), "0000000000000000000000000000000000000000", S_OK, true, true},
      {"right hash", other, sha1, S_OK, true, false},
      {"upper-case hash", other, [&] { std::string u = sha1; std::transform(u.begin(), u.end(), u.begin(), ::toupper); return u; }(), S_OK, true, false},
      {"wrong hash", other, "0000000000000000000000000000000000000000", E_FAIL, false, false},
      {"hash of another form", other, "sha256:abc", S_OK, true, false},
  };
  // Each case takes a new local id and with it new state files; otherwise the second case could
  // reuse the finished file of the first and send nothing.
  uint64_t id = 0;
  // The log grows over the cases, one request for each, so the newest line belongs to the present
  // case.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QivNatTest::ClearTraced();
    const Outcome o = Download(c.url, "peer", ++id, bytes.size(), true, c.hash, nullptr, &login);
    EXPECT_EQ(o.hr, c.hr) << S(o.error);
    EXPECT_EQ(std::filesystem::exists(StateFile('~', "peer", id)), c.kept);
    if (FAILED(c.hr)) {
      EXPECT_EQ(S(o.error), "content hash mismatch");
    }
    EXPECT_EQ(QivNatTest::CountTraced("| CX | hash not comparable"), c.hash == "sha256:abc" ? 1u : 0u);
    const std::vector<std::string> lines = Requests("/blob/peer", ++seen);
    ASSERT_EQ(lines.size(), seen);
    const std::string& line = lines.back();
    EXPECT_EQ(line.find("auth=[Basic c2VjcmV0]") != std::string::npos, c.login) << line;
    EXPECT_EQ(line.find("authz=[token]") != std::string::npos, c.login) << line;
    // Turned round against the two checks above: "[-]" stands for a header that was not sent, so
    // it must be missing exactly when the login is expected.
    EXPECT_EQ(line.find("usefb=[-]") == std::string::npos, c.login) << line;
  }
}

TEST_F(BlobDownload, AnItemKeyThatIsNoPlainNameGetsAHashedStateNameInsideTheSyncFolder) {
  Put("odd", "odd");
  const Outcome o = Download(nginx_->Url("/blob/odd"), "../x", 9, 3, true);
  ASSERT_EQ(o.hr, S_OK) << S(o.error);
  const std::string path = QivTest::HostPathOf(S(o.path));
  EXPECT_EQ(path, StateFile('~', "../x", 9));
  // The folder part must equal the Sync folder itself: with the key used as it is, "../x" would
  // lead to the folder above.
  EXPECT_EQ(path.substr(0, path.rfind('/')), QivTest::HostPathOf(sync_));
  EXPECT_EQ(path.find(".."), std::string::npos) << path;
}

}  // namespace
