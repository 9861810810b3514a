// The upload through a real user context's HTTP operation and the loopback adapter before nginx: the
// request headers, the encryption for an encrypted room, the retry of a failed PUT, the conflict, the
// error ids of an encrypted room and a lost document, a preparation that fails; and the Office
// add-in state that decides whether the attribute event waits for a PDF companion. The bulletin is
// the client UI's: a recording context stands in for it.
#include "clients/online/wincx/opening/uploader.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/testing/frozenclock.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/monitoring/api/apm.h"
#include "clients/online/wincx/server/cryptclient.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/base/documents/worktests.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/scope/kt/scope.h"
#include "plat/clock.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/oss/zip/doccontent/docpackage.h"
#include "plat/registry.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/peerprocess.h"
#include "platform/testing/sessionlock.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "qiv/gui/base/registry/regentry.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/gui/base/testing/tempfiles.h"

extern "C" char** environ;

namespace {

// The comma expression runs PrivatePlaces() while the statics of this translation unit are
// initialised, thus before main and before any fixture opens a registry key or a file. The bool
// exists just to carry that call and always becomes true.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using worktest::HostOf;

// Builds the string from pointer and length, so the conversion does not depend on a terminating
// zero, and text with a zero inside keeps its full length.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Reads a host path in binary mode, without translating line ends. A file that cannot be opened
// gives "<missing>" and not an empty string, so a comparison tells an absent document from an
// empty one and prints the difference in the failure message.
std::string ReadHost(const std::string& host) {
  FILE* file = fopen(host.c_str(), "rb");
  if (file == nullptr) return "<missing>";
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  fclose(file);
  return out;
}

// One recorded bulletin call. Closes share the type with feeds and are stored with empty details
// and warning false, because CloseBulletin receives neither.
struct Feed {
  LONG time;
  std::string text, details;
  bool warning;
};

// Stands in for the client UI: bulletin texts and replies are appended to vectors in the order in
// which they arrive, while GetMain and GetDav hand out the real user context, so the HTTP work
// under test is not simulated. The calls can come from the operation threads, hence the mutex
// around each append.
class RecordingContext final : public CX::IDownloadContext {
 public:
  explicit RecordingContext(CX::QrnUserContext* cx) : cx_(cx) {}
  CX::IUserContextMain* GetMain() override { return cx_; }
  CX::IHttpDAV* GetDav() override { return cx_; }
  bool IsBulletinMarked(uint32_t) override { return false; }
  void SetBulletinNote(uint32_t, const AnsiStr& text) override {
    std::lock_guard<std::mutex> hold(lock);
    notes.push_back(S(text));
  }
  void SetBulletinMeter(uint32_t, int64_t, int64_t, bool, bool) override {}
  void FeedBulletin(uint32_t, LONG time, const AnsiStr& text, const AnsiStr& details, bool warning) override {
    std::lock_guard<std::mutex> hold(lock);
    feeds.push_back({time, S(text), S(details), warning});
  }
  void CloseBulletin(uint32_t, LONG time, const AnsiStr& text) override {
    std::lock_guard<std::mutex> hold(lock);
    closes.push_back({time, S(text), "", false});
  }
  void HideBulletinProgress(uint32_t) override {}
  void HideBulletinDetailsAction(uint32_t) override {}
  // Keeps the JSON alone, while ReplyToTarget stores the target, a space and the JSON. The split
  // merge test relies on that form when it looks for the prefix "*4711*cb-3*{} ".
  HRESULT ReplyToCaller(const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr& json) override {
    std::lock_guard<std::mutex> hold(lock);
    replies.push_back(S(json));
    return S_OK;
  }
  HRESULT ReplyToTarget(const AnsiStr& target, const AnsiStr& json) override {
    std::lock_guard<std::mutex> hold(lock);
    replies.push_back(S(target) + " " + S(json));
    return S_OK;
  }
  HRESULT DecryptFile(const Monitoring::MonTransaction&, AnsiStr&, AnsiStr&, const AnsiStr&, const AnsiStr&,
                      const AnsiStr&) override {
    return E_NOTIMPL;
  }
  HRESULT ChoosePrinter(const AnsiStr&, AnsiStr&) override { return E_NOTIMPL; }
  void WakeTracking() override {}

  // Guards the four vectors during the upload. The tests read them without the lock, which holds
  // because they do so after Upload() or their own calls of WaitForHttpOperationThreads() have
  // returned.
  std::mutex lock;
  std::vector<std::string> notes, replies;
  std::vector<Feed> feeds, closes;

 private:
  // Borrowed: this class neither adds a reference nor releases one. The fixture therefore destroys
  // the recording context before it releases the user context.
  CX::QrnUserContext* cx_;
};

// The room's encryption: the file rewritten with a mark, or left plain when the room does not encrypt.
class RecordingEncryption final : public CX::IUploadPeers {
 public:
  // Scripted by the two flags below. The object head is recorded in every case; then a failure
  // wins over the rest and returns E_FAIL with a text and no output file; a room without
  // encryption returns S_OK with notApplicable set and again no output; otherwise the output holds
  // "sealed:" and the input's content.
  HRESULT EncryptFile(CX::ICrypt*, const Monitoring::MonTransaction&, const AnsiStr& objectHead, const AnsiStr& input,
                      const AnsiStr& output, AnsiStr& failure, bool& notApplicable) override {
    heads.push_back(S(objectHead));
    notApplicable = !applies;
    if (fails) {
      failure = AnsiStr("The room key is not available");
      return E_FAIL;
    }
    if (applies) {
      const std::string plain = ReadHost(HostOf(input));
      FILE* file = fopen(HostOf(output).c_str(), "wb");
      const std::string sealed = "sealed:" + plain;
      fwrite(sealed.data(), 1, sealed.size(), file);
      fclose(file);
    }
    return S_OK;
  }
  // True means that the room encrypts. False makes EncryptFile succeed with notApplicable set,
  // which the upload must answer by sending the plain content.
  bool applies = true;
  // Checked before applies, so a test that sets it gets the failure whatever the room's state is.
  bool fails = false;
  std::vector<std::string> heads;
};

// Every upload here runs through real parts: a user context, its HTTP operation threads, the
// loopback server that records and may answer each request, and behind it an nginx that stores the
// document. A test calls Serve(), then Entry(), then Upload(), and checks three places afterwards:
// the requests the loopback server saw, the file in nginx's folder and the entry's registry key.
class Uploads : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    // The HTTP layer belongs to the process, not to a test: the local static installs and
    // initialises it on the first SetUp and keeps the result, so each later test still asserts the
    // same HRESULT without initialising again.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    // Tests compare exact counts of trace lines, so lines kept from an earlier test in the same
    // process have to go first.
    cxtest::ClearTraceLines();
    CX::ActiveDocumentsRoot().RemoveKey();
    KroBase::ScopedKeyConfig().RemoveKey();
    // The context's own workspace differs from the domain of the entries, which comes from the
    // loopback server's URL. That is why TearDown removes the key of contextUrl_ and also those
    // collected in domains_.
    contextUrl_ = AnsiStr("http://127.0.0.1:9/");
    KroBase::GetCXRegistry(contextUrl_, kUser).RemoveKey();
    cx_ = CX::QrnUserContext::Create(contextUrl_, kUser);
    ASSERT_NE(cx_, nullptr);
    // Has to come after the RemoveKey() above, which would otherwise delete the value again.
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(contextUrl_, kUser));
    app_ = APMRegisterApplication("Uploads", contextUrl_.GetStr(), "Uploads", "CX", 0);
    transaction_ = std::make_unique<Monitoring::MonTransaction>(app_, KroBase::WsContext(contextUrl_, kUser), nullptr);
    context_ = std::make_unique<RecordingContext>(cx_);
    // Switched on before the first upload, because Upload() depends on
    // WaitForHttpOperationThreads() to know that the work has ended.
    CX::TrackHttpOperationThreads(true);
    // The served document starts as "old". A test that still reads "old" from Served() after an
    // upload has shown that no new content reached the server.
    nginx_ = std::make_unique<QivDavCli::Testing::DavNginx>(
        std::vector<std::pair<std::string, std::string>>{{"doc/report.qivnotype", "old"}}, true);
    ASSERT_TRUE(nginx_->Running());
    // Hands out the address of a fixture member. TearDown must take it back before the fixture is
    // destroyed, and a test that wants the context's own encryption sets nullptr itself.
    CX::SetUploadPeers(&encryption_);
  }
  void TearDown() override {
    CX::WaitForHttpOperationThreads();
    CX::TrackHttpOperationThreads(false);
    CX::SetUploadPeers(nullptr);
    KroBase::ScopedKeyConfig().RemoveKey();
    context_.reset();
    transaction_.reset();
    if (cx_ != nullptr) cx_->Release();
    KroBase::GetCXRegistry(contextUrl_, kUser).RemoveKey();
    for (const AnsiStr& domain : domains_) KroBase::GetCXRegistry(domain, kUser).RemoveKey();
    CX::ActiveDocumentsRoot().RemoveKey();
    server_.reset();
    nginx_.reset();
    QivTest::TempFiles::TearDown();
  }
  // Starts the loopback server in front of nginx. The script is JSON that names answers by method
  // and path; with an empty script the requests are passed on to nginx. Must be called before
  // Entry(), Puts() or anything else that uses server_.
  void Serve(const std::string& script = "") {
    server_ = std::make_unique<cxtest::LoopbackServer>(script, false, nginx_->Url(""));
  }
  // A registered edit entry of the served document, its work file in "work" holding text.
  CX::DocEntry Entry(const std::string& text = "new content") {
    // Takes the address from the running loopback server, so Serve() has to come first. The id in
    // the mx parameter turns up again as "root" in the attribute event that the browser window
    // receives.
    const std::string url = server_->Url("/doc/report.qivnotype") + "?mx=QOZ.1.1001.1.119001&name=report.qivnotype";
    CX::DocEntry entry(AnsiStr("edit"), CX::WsidReference(false, AnsiStr(url.c_str()), kUser));
    entry.AssignDocumentName(AnsiStr("report"), AnsiStr("qivnotype"), AnsiStr("Quarterly report"));
    entry.file = work_.Write("report.qivnotype", text);
    entry.bulletin.id = 5;
    // Registration gives the entry its keyName, and with it the registry key that Stored() and
    // Reloaded() read. The work file and the bulletin are set before, so that the registered entry
    // is complete.
    entry.RegisterActiveDocument();
    EXPECT_GT(entry.keyName.GetLen(), 0u);
    // Remembered so that TearDown can remove the workspace key of this domain, including settings
    // a test wrote there.
    domains_.push_back(entry.domainHref);
    return entry;
  }
  // Returns what Dispatch() returned, which tells whether the upload was started and not whether
  // it succeeded: a missing work file still gives S_OK. The wait afterwards makes the requests,
  // feeds and stored values final when the caller looks at them.
  HRESULT Upload(const CX::DocEntry& entry, CX::Usecase usecase = CX::kUsecaseUpload) {
    const HRESULT started = CX::DocumentUploader::Dispatch(false, nullptr, context_.get(), AnsiStr("onUploaded"),
                                                           AnsiStr(), AnsiStr(), QivGuiBase::KVMap(), *transaction_,
                                                           usecase, entry, KroBase::WsContext(entry.domainHref, kUser));
    CX::WaitForHttpOperationThreads();
    return started;
  }
  // Copies the PUT requests in the order of arrival and leaves out others, such as the POST of the
  // changed fields. The server keeps its requests for the whole test, so the counts grow from
  // upload to upload.
  std::vector<cxtest::LoopbackRequest> Puts() const {
    std::vector<cxtest::LoopbackRequest> puts;
    for (const auto& request : server_->Requests())
      if (request.method == "PUT") puts.push_back(request);
    return puts;
  }
  // Looks at the file in nginx's document folder directly and not over HTTP, so the check adds no
  // request to those the tests count.
  std::string Served() const { return ReadHost(nginx_->Dir() + "/root/doc/report.qivnotype"); }
  // Reads one value of the entry's registry key; a value that was never written comes back as an
  // empty string.
  static std::string Stored(const CX::DocEntry& entry, const char* item) {
    return S(entry.GetActiveKey().Read(AnsiStr(item), AnsiStr()));
  }
  // Builds a second entry from the registry alone, as the next upload round would, so that state
  // living just in the test's own object cannot carry over. keyName is set by hand, which ties the
  // copy to the same key.
  static CX::DocEntry Reloaded(const CX::DocEntry& entry) {
    CX::DocEntry loaded(AnsiStr("edit"), CX::WsidReference(false, entry.url, entry.userId));
    CX::DocEntry::Load(entry.GetActiveKey(), loaded);
    loaded.keyName = entry.keyName;
    return loaded;
  }

  const AnsiStr kUser{"uploader"};
  AnsiStr contextUrl_;
  CX::QrnUserContext* cx_ = nullptr;
  uint32_t app_ = 0;
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
  std::unique_ptr<RecordingContext> context_;
  std::vector<AnsiStr> domains_;
  RecordingEncryption encryption_;
  std::unique_ptr<QivDavCli::Testing::DavNginx> nginx_;
  std::unique_ptr<cxtest::LoopbackServer> server_;
  // Time stands still for the whole test, so stored times can be compared exactly: the conflict
  // test expects "2026-03-10T12:00:00". A wait on this clock ends when a test advances it and not
  // by itself.
  CXTest::FrozenClock clock_{datetime{2026, 3, 10, 12, 0, 0}};
  worktest::WorkFolder work_{"uploads"};
};

TEST_F(Uploads, TheHeadersOfTheTable) {
  Serve();
  // One row is one upload. The strings in present have the form "Name: value", and the check below
  // depends on the ": "; those in absent are bare header names.
  struct Case {
    const char* name;
    CX::Usecase usecase;
    const char* serverModified;
    bool versioned;
    const char* key;
    std::vector<std::string> present, absent;
  };
  const Case cases[] = {
      {"plain versioned", CX::kUsecaseUpload, "", true, "", {},
       {"X-QRN-CONTENTCHANGEDAT", "X-QRN-DONOTSHARE", "X-QRN-FIXVERSION", "X-QRN-ENCRYPT"}},
      {"changed at, unversioned", CX::kUsecaseUpload, "2026-03-10T11:00:00Z", false, "",
       {"X-QRN-CONTENTCHANGEDAT: 2026-03-10T11:00:00Z", "X-QRN-FIXVERSION: true"}, {"X-QRN-DONOTSHARE"}},
      {"split letter", CX::kUsecaseMergeSplit, "", true, "", {"X-QRN-DONOTSHARE: true"}, {"X-QRN-FIXVERSION"}},
      {"one letter", CX::kUsecaseMergeOne, "", true, "", {}, {"X-QRN-DONOTSHARE"}},
      {"content key", CX::kUsecaseEncrypt, "", true, "content-key-7", {"X-QRN-ENCRYPT: 1025601"}, {}},
      {"content key, saved work", CX::kUsecaseUpload, "", true, "content-key-7", {"X-QRN-ENCRYPT: 1025601"}, {}},
  };
  // Each row registers a fresh entry with the loopback server of the whole test, so the flags set
  // for one row do not leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CX::DocEntry entry = Entry();
    entry.serverModifiedAt = AnsiStr(c.serverModified);
    entry.isVersioned = c.versioned;
    entry.AssignResponseText(AnsiStr(c.key));
    const size_t before = Puts().size();
    EXPECT_EQ(Upload(entry, c.usecase), S_OK);
    const auto puts = Puts();
    // Exactly one PUT per row, compared with the count before it. It also guarantees that
    // puts.back() below belongs to this row and not to an earlier one.
    ASSERT_EQ(puts.size(), before + 1);
    const auto& put = puts.back();
    for (const std::string& line : c.present) {
      // For "X-QRN-FIXVERSION: true" the colon is at index 16, so the name is the first 16
      // characters and the value starts at 18, after the colon and the space.
      const size_t colon = line.find(": ");
      const std::string name = colon == std::string::npos ? line : line.substr(0, colon);
      EXPECT_EQ(put.Header(name), line.substr(colon + 2)) << name;
    }
    for (const std::string& name : c.absent) EXPECT_FALSE(put.Has(name)) << name;
    // The saved work goes out through the content cipher.
    if (c.usecase == CX::kUsecaseUpload) {
      // Checks both directions in one comparison. With an empty key the right side is true and the
      // plain text must have arrived; with "content-key-7" it is false and the stored content must
      // differ from the plain text.
      EXPECT_EQ(Served() == "new content", c.key[0] == 0);
    }
  }
}

TEST_F(Uploads, AWorkFileGrownWhileItIsCopiedIsNotSentAndTheNextRoundSendsIt) {
  Serve();
  // Asks for two quiet seconds before a work file is taken. The wait for them is the gap in which
  // this test lets the file grow.
  ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("UPLOAD_handsoffseconds"), 2u, false));
  CX::DocEntry entry = Entry("half");
  // Gives the file the frozen present as its time, so the upload finds 0 silent seconds, fewer
  // than 2, and has to wait.
  worktest::Touch(entry.file, datetime{2026, 3, 10, 12, 0, 0});
  // Taken before the thread starts, since other threads may already be waiting on the manual
  // clock. The new waiter is recognised by the count going up by one.
  const unsigned waiting = QivPlat::ManualClock::WaiterCount();
  // Upload() blocks until the operation is finished, and the operation waits for a clock that this
  // thread has to advance. Run on the test's own thread it would never return.
  std::thread round([&] { Upload(entry); });
  // The size is taken before the quiet time is traced.
  while (cxtest::CountTraceLines("work unstable (silent seconds = 0 < 2)") == 0) std::this_thread::yield();
  // Appends nine characters to the four of "half", which gives the "size 4 => 13" expected in the
  // trace below.
  ASSERT_EQ(std::system(("printf ' and more' >> '" + HostOf(entry.file) + "'").c_str()), 0);
  // Advancing before the upload waits would be lost on it, and the wait would then begin after the
  // jump and not end. Hence the clock moves once the additional waiter is there.
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(waiting + 1));
  QivPlat::ManualClock::AdvanceMilliseconds(2000);
  round.join();
  // The size was taken before the quiet time and compared after it; the difference ends the round
  // before any PUT, and one feed reports it.
  EXPECT_TRUE(Puts().empty());
  ASSERT_EQ(context_->feeds.size(), 1u);
  EXPECT_EQ(context_->feeds[0].time, 180);
  EXPECT_EQ(cxtest::CountTraceLines("|work unstable (size 4 => 13)"), 1u);
  EXPECT_EQ(Served(), "old");

  // With zero quiet seconds the next round needs no waiting, so it can run on this thread although
  // the clock is frozen.
  ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("UPLOAD_handsoffseconds"), 0u, false));
  EXPECT_EQ(Upload(Reloaded(entry)), S_OK);
  EXPECT_EQ(Puts().size(), 1u);
  EXPECT_EQ(Served(), "half and more");
}

TEST_F(Uploads, AnEncryptedRoomGetsTheEncryptedContentAndARoomWithoutEncryptionThePlainOne) {
  Serve();
  CX::DocEntry entry = Entry("secret plan");
  // Marks the room as encrypted for this entry; the upload then asks the encryption peer and adds
  // the X-QRN-ENCRYPT header.
  entry.encryptedV2 = true;
  ASSERT_EQ(Upload(entry), S_OK);
  auto puts = Puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].Header("X-QRN-ENCRYPT"), "7");
  EXPECT_EQ(Served(), "sealed:secret plan");
  EXPECT_EQ(encryption_.heads.size(), 1u);
  EXPECT_EQ(ReadHost(HostOf(entry.file)), "secret plan") << "only the copy is encrypted";

  // The entry still says encrypted while the room says it is not. The upload has to follow the
  // room: plain content, no encryption header, and a stored EncryptedV2 that becomes "false".
  encryption_.applies = false;
  entry.encryptedV2 = true;
  entry.SetFlags(0xFFFFFFFF);
  ASSERT_EQ(Upload(entry), S_OK);
  puts = Puts();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_FALSE(puts[1].Has("X-QRN-ENCRYPT"));
  EXPECT_EQ(Served(), "secret plan");
  EXPECT_EQ(Stored(entry, "EncryptedV2"), "false");

  // A failed encryption sends no content.
  encryption_.fails = true;
  // Back to an encrypting room, so the failure is what differs from the first upload of this test.
  encryption_.applies = true;
  entry.encryptedV2 = true;
  // Text that has not been uploaded before. Had the plain file been sent in spite of the failure,
  // Served() would show "newer plan".
  work_.Write("report.qivnotype", "newer plan");
  Upload(entry);
  EXPECT_EQ(Served(), "secret plan");
  EXPECT_EQ(context_->feeds.back().text, "Upload will be repeated later on");
  EXPECT_EQ(context_->feeds.back().details, "The room key is not available");
}

// The user context's key-server client, sealing the file it is given in place.
struct SealScript {
  // What the next Encrypt() does. Both flags make it return false, but refused also sets the out
  // parameter, and the upload treats the two differently: after a refusal the plain content is
  // sent, after a failure nothing is.
  bool refused = false;
  bool fails = false;
  std::vector<std::string> objects;
};
// Global because the factory is a plain function and the clients are created inside the upload,
// where the test has no object to configure. The test resets it before use.
SealScript g_seal;
class SealingCryptClient final : public QivMivdra::ICryptClient {
 public:
  // The refusal is reported through the out parameter before the function returns false, since the
  // caller needs it to tell a refusal from an error.
  bool Encrypt(const QivGuiBase::File& source, const QivGuiBase::File& target, bool& refused) override {
    refused = g_seal.refused;
    if (refused || g_seal.fails) return false;
    // Source and target may be the same file. The content is read completely before the fopen()
    // below, whose "wb" mode empties the target.
    const std::string plain = ReadHost(HostOf(source.GetName()));
    const std::string sealed = "sealed-by-context:" + plain;
    FILE* file = fopen(HostOf(target.GetName()).c_str(), "wb");
    fwrite(sealed.data(), 1, sealed.size(), file);
    fclose(file);
    return true;
  }
  bool Decrypt(const QivGuiBase::File&, const QivGuiBase::File&, bool&, bool&) override { return false; }
  // The test finds this text again in parentheses at the end of the feed's details.
  AnsiStr GetErrorMessage() const override { return AnsiStr("not for this room"); }
};
// Records the object for which a client is requested, then returns a new client on each call. The
// test compares that object with the entry's wsidHead.
QivMivdra::ICryptClient* MakeSealing(QivMivdra::ICryptClientHttp*, const AnsiStr&, const AnsiStr&,
                                     const AnsiStr& object) {
  g_seal.objects.push_back(object.GetStr());
  return new SealingCryptClient;
}

TEST_F(Uploads, TheUserContextEncryptsTheContentOfAnEncryptedRoom) {
  Serve();
  CX::SetUploadPeers(nullptr);
  QivMivdra::SetCryptClientFactory(&MakeSealing);
  g_seal = SealScript{};
  CX::DocEntry entry = Entry("secret plan");
  entry.encryptedV2 = true;
  EXPECT_EQ(Upload(entry), S_OK);
  auto puts = Puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].Header("X-QRN-ENCRYPT"), "7");
  EXPECT_EQ(Served(), "sealed-by-context:secret plan");
  // One upload of an encrypted room asks for one client, and asks for it with the head of this
  // document.
  ASSERT_EQ(g_seal.objects.size(), 1u);
  EXPECT_EQ(g_seal.objects[0], S(entry.wsidHead));
  EXPECT_EQ(ReadHost(HostOf(entry.file)), "secret plan");

  // The client's refusal: the room does not encrypt, the plain content goes.
  g_seal.refused = true;
  entry.encryptedV2 = true;
  EXPECT_EQ(Upload(entry), S_OK);
  puts = Puts();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_FALSE(puts[1].Has("X-QRN-ENCRYPT"));
  EXPECT_EQ(Served(), "secret plan");
  EXPECT_EQ(Stored(entry, "EncryptedV2"), "false");

  // When the client fails, nothing is sent.
  g_seal.refused = false;
  g_seal.fails = true;
  entry.encryptedV2 = true;
  work_.Write("report.qivnotype", "newer plan");
  Upload(entry);
  // Still the two PUTs of the earlier steps: the failed encryption ended the round before the
  // request.
  EXPECT_EQ(Puts().size(), 2u);
  EXPECT_EQ(Served(), "secret plan");
  EXPECT_EQ(context_->feeds.back().details, "The document encryption has failed (not for this room)");
}

TEST_F(Uploads, TheFieldsChangedInTheDocumentFollowThePutToTheServersCall) {
  // The entry's workspace base is the document's folder on this server.
  Serve(R"({"answers": {"POST /doc/report.qivnotype/qrndav/CALL": {"status": 200, "body": "{}"}}})");
  CX::SetUploadPeers(nullptr);
  CX::DocEntry entry = Entry();
  // A Word document whose fields part says the user changed field "a".
  entry.file = work_.Write("report.docx", "");
  const std::string doc = HostOf(entry.file);
  // Write() above was called for the path of a .docx in the work folder. Its empty file has to go,
  // because copy_file() without options throws when the target exists.
  std::filesystem::remove(doc);
  std::filesystem::copy_file(QIV_SOURCE_DIR "/qiv/oss/zip/testing/data/packages/pandoc.docx", doc);
  // Two editable fields, of which just "a" carries dirty="true". The call to the server must
  // therefore name "a" and leave out "b".
  const std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<f:fields xmlns:f=\"") +
                          QivTP::kFieldsNamespace +
                          "\" autoupdate=\"true\"><f:record><f:field ref=\"a\" text=\"Changed\" edit=\"true\" "
                          "dirty=\"true\"/><f:field ref=\"b\" text=\"Same\" edit=\"true\"/></f:record></f:fields>";
  {
    // The block ends the package's lifetime before the upload opens the same file.
    QivOssZip::DocPackage package(QivGuiBase::File(entry.file.GetStr()));
    ASSERT_NE(package.CreateDataStore(AnsiStr(QivTP::kFieldsItemId), AnsiStr(QivTP::kFieldsNamespace),
                                      AnsiStr(xml.c_str())),
              nullptr);
  }
  entry.setFields = true;
  EXPECT_EQ(Upload(entry), S_OK);
  const auto requests = server_->Requests();
  // The number of requests serves as "not found", so the two ASSERT_LT below prove that both
  // requests exist before their positions are compared.
  size_t put = requests.size(), call = requests.size();
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].method == "PUT") put = i;
    if (requests[i].method == "POST" && requests[i].target.find("/qrndav/CALL") != std::string::npos) call = i;
  }
  ASSERT_LT(put, requests.size());
  ASSERT_LT(call, requests.size());
  EXPECT_LT(put, call) << "the fields follow the content";
  // The PUT itself says that it sets no fields; the changed ones travel in the separate call after
  // it.
  EXPECT_EQ(requests[put].Header("X-QRN-SETFIELDS"), "false");
  const std::string head = S(entry.wsidHead);
  // rfind() with position 0 tests for a prefix, so the expectation covers the address, the object,
  // the action and the start of the input argument, and leaves the rest of the target open.
  EXPECT_EQ(requests[call].target.rfind("/doc/report.qivnotype/qrndav/CALL?OBJ=" + head + "&ACTION=QOZ.1.1001.1.185149&INP=ARG1", 0), 0u)
      << requests[call].target;
  ASSERT_EQ(requests[call].body.rfind(head + "|", 0), 0u) << requests[call].body;
  // The quotes belong to the search: a bare letter a or b would be found in other words of the
  // body.
  EXPECT_NE(requests[call].body.find("\"a\""), std::string::npos) << requests[call].body;
  EXPECT_EQ(requests[call].body.find("\"b\""), std::string::npos) << requests[call].body;
}

// A refused PUT starts the login of a per-user edition only; the child runs with that edition of the
// product scope in place of the default one, from a link of this program in a folder of its own where
// the login program records the arguments it is started with.
TEST_F(Uploads, AnAccessDeniedInAPerUserBuildStartsTheLoginWithTheMasterGroup) {
  // The server's answer of a lost login.
  Serve(R"({"answers": {"PUT /doc/report.qivnotype": {"override": 409}}})");
  CX::DocEntry entry = Entry();
  // The value contains a space on purpose. It must reach the login program as one argument, which
  // shows below as a single line "-udmastergroup=dark theme".
  ASSERT_TRUE(KroBase::GetCXRegistry(entry.domainHref, kUser)
                  .Write(AnsiStr(""), AnsiStr("UDMasterGroup"), AnsiStr("dark theme")));
  Upload(entry);
  ASSERT_EQ(Puts().size(), 1u);
  EXPECT_EQ(Served(), "old");
  const size_t logins = cxtest::CountTraceLines("| starting neutral process");
  // The test body runs twice. In the parent, with the default scope, the refused PUT must start no
  // login. The parent then runs this one test again in a child process, which enters this branch
  // and expects exactly one login.
  if (respawn::InChild()) {
    ASSERT_TRUE(scope_per_user) << "the child runs with the per-user edition";
    EXPECT_EQ(logins, 1u);
    EXPECT_EQ(cxtest::CountTraceLines(("|" + S(entry.domainHref) + "|uploader| starting neutral process").c_str()), 1u);
    // The child was started through the link in the temporary folder, and /proc/self/exe names a
    // hard link by its own path, so the record is looked for beside the link. A symbolic link
    // would be resolved to the original program's folder.
    const std::string arguments = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "arguments";
    // The started program is not waited for; the layer's clock is frozen here, so the pause is real time.
    while (!std::filesystem::exists(arguments)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ReadHost(arguments), "-url=" + S(entry.domainHref) + "\n-user=" + S(kUser) + "\n-udmastergroup=dark theme\n");
    return;
  }
  ASSERT_FALSE(scope_per_user);
  EXPECT_EQ(logins, 0u);
  // The folder lies beside this program, so that a hard link can be made (a copy where it cannot).
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // mkdtemp() replaces the six X characters in the buffer it is given, so the string has to be
  // writable and holds the real folder name afterwards.
  std::string pattern = (self.parent_path() / "peruser_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  std::error_code failed;
  std::filesystem::create_hard_link(self, folder / self.filename(), failed);
  if (failed) std::filesystem::copy_file(self, folder / self.filename());
  // The program that the child will start as the login, placed beside the linked test program
  // under the name the upload looks for.
  const std::filesystem::path login = folder / (S(KroBase::GetINProcessName()) + ".exe");
  const std::string record = (folder / "arguments").string();
  // The script prints each argument on a line of its own, first into a ".new" file that it then
  // renames. The child waits for the final name to exist, so it cannot read a record that is half
  // written.
  std::ofstream(login) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record << ".new'\nmv '" << record << ".new' '" << record
                       << "'\n";
  // A file written through a stream has no execute permission, and without it the script could not
  // be started.
  std::filesystem::permissions(login, std::filesystem::perms::owner_all);
  // Runs this test alone, with the library path pointing to the per-user edition. The folder can
  // be removed afterwards because the child has read the record by then.
  const respawn::Result child =
      respawn::RunProgram((folder / self.filename()).string(), "Uploads.AnAccessDeniedInAPerUserBuildStartsTheLoginWithTheMasterGroup",
                          {}, {std::string("LD_LIBRARY_PATH=") + SCOPE_PER_USER_DIR});
  std::filesystem::remove_all(folder);
  EXPECT_EQ(child.exitStatus, 0) << child.output;
  // Exit status 0 is not enough, since GoogleTest also exits with 0 when the filter matches no
  // test. The text proves that one test ran and passed.
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST_F(Uploads, APutAnswered500KeepsFixVersionForTheRetry) {
  // The answers of the list are taken in order: the first PUT gets the 500, the second is passed
  // on to nginx.
  Serve(R"({"answers": {"PUT /doc/report.qivnotype": [{"status": 500, "reason": "Internal Server Error"},
                                                       {"proxy": true}]}})");
  CX::DocEntry entry = Entry("first save");
  // An unversioned document is what makes the upload send X-QRN-FIXVERSION: true. The flag must
  // survive the failed PUT and change to versioned after the successful one.
  entry.isVersioned = false;
  entry.SetFlags(0xFFFFFFFF);
  Upload(entry);
  EXPECT_EQ(Stored(entry, "IsVersioned"), "false");
  EXPECT_EQ(context_->feeds.back().text, "Upload will be repeated later on");
  EXPECT_EQ(Served(), "old");

  // The next round takes the entry from its key.
  CX::DocEntry retry = Reloaded(entry);
  EXPECT_FALSE(retry.isVersioned);
  EXPECT_EQ(Upload(retry), S_OK);
  EXPECT_EQ(Served(), "first save");
  EXPECT_EQ(Stored(entry, "IsVersioned"), "true");
  EXPECT_FALSE(Stored(entry, "SaveAt").empty());
  ASSERT_EQ(Puts().size(), 2u);
  EXPECT_EQ(Puts()[0].Header("X-QRN-FIXVERSION"), "true");
  EXPECT_EQ(Puts()[1].Header("X-QRN-FIXVERSION"), "true");
  EXPECT_EQ(context_->closes.back().text, "Uploaded");

  // After the successful retry the key says versioned, so this third upload of the same document
  // must not ask for a fixed version again.
  CX::DocEntry later = Reloaded(entry);
  EXPECT_EQ(Upload(later), S_OK);
  EXPECT_FALSE(Puts().back().Has("X-QRN-FIXVERSION"));
}

TEST_F(Uploads, AConflictWarningIsRecordedThoughThePutSucceeded) {
  // The PUT is passed on to nginx and succeeds, and the script adds the two headers to its answer.
  // The conflict is therefore known from the headers and not from the status.
  Serve(R"({"answers": {"PUT /doc/report.qivnotype": {"proxy": true,
            "headers": {"X-QRN-WARNINGID": "QOZ.1.1001.1.115757", "X-QRN-LASTCHANGED": "2026-03-10T11:59:00Z"}}}})");
  CX::DocEntry entry = Entry("mine");
  EXPECT_EQ(Upload(entry), S_OK);
  EXPECT_EQ(Served(), "mine");
  const Registry conflict(entry.objectKey + AnsiStr("\\conflict"));
  EXPECT_TRUE(conflict.IsKey());
  // The server's X-QRN-LASTCHANGED value is kept as it came, with its Z, while "time" below is the
  // moment of the upload from the frozen clock.
  EXPECT_EQ(S(conflict.Read(AnsiStr(), AnsiStr("cleanpoint"), AnsiStr())), "2026-03-10T11:59:00Z");
  EXPECT_EQ(S(conflict.Read(AnsiStr(), AnsiStr("time"), AnsiStr())), "2026-03-10T12:00:00");
}

TEST_F(Uploads, ErrorIdsMarkAnEncryptedRoomAndRescueALostDocument) {
  Serve(R"({"answers": {"PUT /doc/report.qivnotype": [
      {"status": 403, "headers": {"X-QRN-ERRORID": "QOZ.1.1001.1.115880"}},
      {"status": 404, "headers": {"X-QRN-ERRORID": "QOZ.1.1.1.505"}}]}})");
  // Turns the folder name into a host path by dropping the first two characters, the drive and its
  // colon, and turning the backslashes round: "C:\a\b" becomes "/a/b".
  std::string rescue = S(KroBase::GetRescueFolder().GetName()).substr(2);
  for (char& c : rescue)
    if (c == '\\') c = '/';
  // A file left by an earlier run would spoil the check below that nothing has been rescued yet.
  std::filesystem::remove_all(rescue);
  CX::DocEntry entry = Entry("work of a day");
  Upload(entry);
  EXPECT_EQ(Stored(entry, "EncryptedV2"), "true");

  // The server lost the document while its tool runs: only traced.
  CX::DocEntry lost = Reloaded(entry);
  // This test's own process id stands for the tool, as a process that is certainly running during
  // the upload.
  lost.execProcess = static_cast<uint64_t>(getpid());
  Upload(lost);
  EXPECT_EQ(cxtest::CountTraceLines("[ZORELIO]DocumentUploader: [Quarterly report] under tool control while server "
                                    "returned 404"),
            1u);
  EXPECT_TRUE(entry.GetActiveKey().IsKey());
  EXPECT_FALSE(std::filesystem::exists(rescue + "/report.qivnotype"));

  // Once the tool is gone the work is rescued and the entry ends.
  lost.execWindow = 0x7777;
  // The process id is still that of the running test; the window handle is what changed since the
  // last upload, and it makes the upload regard the tool as gone. Now the 404 leads to the rescue
  // copy, a warning and the end of the entry.
  Upload(lost);
  ASSERT_FALSE(context_->feeds.empty());
  EXPECT_EQ(context_->feeds.back().text, "Moved");
  EXPECT_TRUE(context_->feeds.back().warning);
  EXPECT_EQ(ReadHost(rescue + "/report.qivnotype"), "work of a day") << context_->feeds.back().details;
  EXPECT_FALSE(entry.GetActiveKey().IsKey()) << "the entry is finalised";
}

TEST_F(Uploads, AFailedPreparationSendsNothing) {
  Serve();
  CX::DocEntry entry = Entry();
  // The entry stays registered while its work file is gone, so the round fails before there is
  // anything to send.
  std::filesystem::remove(HostOf(entry.file));
  // The dispatch itself succeeds. The failure appears in one feed and one trace line, and SaveAt
  // stays unwritten.
  EXPECT_EQ(Upload(entry), S_OK);
  EXPECT_TRUE(Puts().empty());
  ASSERT_EQ(context_->feeds.size(), 1u);
  EXPECT_EQ(context_->feeds[0].time, 180);
  EXPECT_FALSE(context_->feeds[0].text.empty());
  EXPECT_EQ(cxtest::CountTraceLines("[ZORELIO]DocumentUploader: unable to prepare upload ("), 1u);
  EXPECT_EQ(Stored(entry, "SaveAt"), "");
}

TEST_F(Uploads, TheLettersOfASplitMergeGoOneAfterTheOtherToTheirPartUris) {
  for (const bool qozroot : {false, true}) {
    SCOPED_TRACE(qozroot);
    // A server of its own for each round, without script or nginx, so the list of requests starts
    // empty and holds the letters of this round alone.
    server_ = std::make_unique<cxtest::LoopbackServer>();
    // The recording context lives as long as the test, so the replies and closes of the first
    // round would otherwise be counted in the second.
    context_->replies.clear();
    context_->closes.clear();
    const std::string url = server_->Url("/qrndav/main.docx") + "?mx=QOZ.1.1001.1.119002&name=main.docx";
    const AnsiStr domain = CX::WsidReference(false, AnsiStr(url.c_str()), kUser).GetDomainHref();
    domains_.push_back(domain);
    const Registry workspace = KroBase::GetCXRegistry(domain, kUser);
    workspace.RemoveKey();
    if (qozroot) {
      ASSERT_TRUE(workspace.Write(AnsiStr("advertised"), AnsiStr("webdav_qozroot"), 1u, false));
    }
    // The record is shared by the letters of one mailing: it holds the files, the name for the
    // part addresses and the caller's parameters for the final reply.
    auto record = std::make_shared<CX::SplitMailing>();
    record->parameters = AnsiStr("*4711*cb-3*{}");
    record->baseName = AnsiStr("Letter");
    record->extension = AnsiStr("docx");
    for (int i = 1; i <= 3; ++i)
      record->parts.push_back(work_.Write("letter" + std::to_string(i) + ".docx", "letter " + std::to_string(i)));
    // The index counts from 0 while the part addresses count from 1: index 0 goes with the address
    // of part 1, which is built below for the first letter.
    record->index = 0;
    const AnsiStr first = KroBase::MakePartUri(AnsiStr(url.c_str()), 1, record->baseName, record->extension,
                                               qozroot ? "[qozroot]" : nullptr);
    CX::DocBulletin bulletin;
    bulletin.id = 6;
    const CX::DocEntry letter(AnsiStr(), domain, kUser, first, bulletin, record);
    ASSERT_EQ(CX::DocumentUploader::Dispatch(true, nullptr, context_.get(), AnsiStr(), AnsiStr(), AnsiStr(),
                                             QivGuiBase::KVMap(), *transaction_, CX::kUsecaseMergeSplit, letter,
                                             KroBase::WsContext(domain, kUser)),
              S_OK);
    // One wait for each letter. The letters go out one after the other, so the operation of a
    // later letter may not have started yet when the first wait begins.
    for (int link = 0; link < 3; ++link) CX::WaitForHttpOperationThreads();
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
      const std::string part = S(KroBase::MakePartUri(AnsiStr(url.c_str()), i + 1, AnsiStr("Letter"), AnsiStr("docx"),
                                                      qozroot ? "[qozroot]" : nullptr));
      EXPECT_EQ(requests[i].method, "PUT");
      // Cuts the server's address off the full part address and keeps everything from "/webdav",
      // the form in which a request target is recorded. For i = 0 this is part 1, whose body must
      // be "letter 1".
      const std::string path = part.substr(part.find("/webdav"));
      EXPECT_EQ(requests[i].target.substr(0, path.size()), path) << i;
      EXPECT_EQ(requests[i].body, "letter " + std::to_string(i + 1));
      EXPECT_EQ(requests[i].Header("X-QRN-DONOTSHARE"), "true");
      // The comparison works for both rounds: the marker must be in the target when the workspace
      // advertises it, and must be missing when it does not.
      EXPECT_EQ(qozroot, requests[i].target.find("[qozroot]") != std::string::npos) << requests[i].target;
    }
    // Three letters give a single reply, sent to the target that the record's parameters name.
    ASSERT_EQ(context_->replies.size(), 1u) << "one reply to the caller";
    EXPECT_EQ(context_->replies[0].rfind("*4711*cb-3*{} ", 0), 0u) << context_->replies[0];
    ASSERT_FALSE(context_->closes.empty());
    EXPECT_EQ(context_->closes.back().text, "Uploaded (3 serial letters)");
    workspace.RemoveKey();
  }
}

// The peer program with its windows, in a process of its own; its notes once it has quit.
class Peer : public plattest::PeerProcess {
 public:
  // Each string describes one window of the peer process as class name, equals sign and title. The
  // position in the list is the number by which the peer's notes refer to the window.
  explicit Peer(const std::vector<std::string>& windows) : plattest::PeerProcess(QIVPEER_TOOL, windows) {}
};

std::string BX() { return S(KroBase::GetBXClassName()); }
std::string SX() { return S(KroBase::GetSXClassName()); }

TEST_F(Uploads, ASavedUploadTellsTheMatchingBrowserWindowsAndTheShellExtension) {
  Serve();
  // Taken before the peer opens its windows and held until the test ends, so that windows of the
  // same classes in another test do not take part.
  QivTest::HostClassLock lock;
  CX::DocEntry entry = Entry("saved");
  const std::string title = S(entry.domainHref) + "|" + S(kUser);
  // Window 0 has the title of this domain and user, window 1 the same domain with another user,
  // window 2 another class with any title. Messages are expected at 0 and 2 and none at 1.
  Peer peer({BX() + "=" + title, BX() + "=" + S(entry.domainHref) + "|someone", SX() + "=any"});
  ASSERT_TRUE(peer.ready());
  ASSERT_EQ(Upload(entry), S_OK);
  // The event's JSON runs over lines; each message starts one with "copydata".
  std::vector<std::string> sorted;
  for (const std::string& note : peer.Quit()) {
    // A note that starts with "copydata" opens a new message and the following ones are added to
    // it without a line break. Notes before the first message are dropped.
    if (note.rfind("copydata ", 0) == 0) sorted.push_back(note);
    else if (!sorted.empty()) sorted.back() += note;
  }
  ASSERT_EQ(sorted.size(), 2u);
  // The order in which the two windows are told is not part of the expectation. Sorting puts the
  // message of window 0 before that of window 2.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted[0].rfind("copydata 0 101 ", 0), 0u) << sorted[0];
  EXPECT_NE(sorted[0].find(" QrnPluginCB({"), std::string::npos) << sorted[0];
  EXPECT_NE(sorted[0].find("\"AttrChanged\""), std::string::npos) << sorted[0];
  EXPECT_NE(sorted[0].find("\"root\":\"QOZ.1.1001.1.119001\""), std::string::npos) << sorted[0];
  EXPECT_EQ(sorted[1].rfind("copydata 2 4200 ", 0), 0u) << sorted[1];
  EXPECT_NE(sorted[1].find(S(entry.url)), std::string::npos) << sorted[1];
}

TEST_F(Uploads, AConflictPostsItsMessageToTheClientUi) {
  Serve(R"({"answers": {"PUT /doc/report.qivnotype": {"proxy": true,
            "headers": {"X-QRN-WARNINGID": "QOZ.1.1001.1.115757"}}}})");
  QivTest::HostClassLock lock;
  Peer peer({S(KroBase::GetUIClassName()) + "=any title"});
  ASSERT_TRUE(peer.ready());
  CX::DocEntry entry = Entry("mine");
  EXPECT_EQ(Upload(entry), S_OK);
  // Other work of the context posts its own notices too; 1060 is among them.
  bool posted = false;
  // Reads one note at a time and at most eight, and stops early when a read brings nothing, so a
  // missing message ends in a failed expectation and not in an endless loop.
  for (int i = 0; i < 8 && !posted; ++i) {
    const std::vector<std::string> note = peer.Read(1);
    if (note.empty()) break;
    posted = note[0] == "posted 0 1060 0";
  }
  EXPECT_TRUE(posted);
}

TEST_F(Uploads, AWordDocumentWhoseAddInMakesTheCompanionLeavesTheAttributeEventToIt) {
  Serve();
  QivTest::HostClassLock lock;
  const Registry classKey("HKEY_CLASSES_ROOT\\CLSID\\{F4D1BDB3-11FF-4288-A7D5-43723E19AEDF}");
  const Registry addIns(AnsiStr("HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\Word\\AddIns"));
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\CLSID\\{F4D1BDB3-11FF-4288-A7D5-43723E19AEDF}",
                                      "InprocServer32", nullptr, "C:\\addins\\oxword.dll"));
  // The value 3 stands for an add-in that Office loads, 2 for one that is registered but not
  // loaded. The other settings are the same in both rounds, so this value decides whether the
  // browser window is told.
  for (const unsigned loadBehavior : {3u, 2u}) {
    SCOPED_TRACE(loadBehavior);
    ASSERT_TRUE(addIns.Write(KroBase::MakeProgId(".OxWord"), AnsiStr("LoadBehavior"), loadBehavior, false));
    CX::DocEntry entry = Entry("saved");
    entry.file = work_.Write("report.docx", "word");
    const Registry workspace = KroBase::GetCXRegistry(entry.domainHref, kUser);
    // This setting and the one below are the workspace's part of the condition: conversion is
    // accepted and the PDF is wanted. Without them the add-in's state would make no difference.
    ASSERT_TRUE(workspace.Write(AnsiStr("advertised"), AnsiStr("acceptconversion"), 1u, false));
    ASSERT_TRUE(workspace.Write(AnsiStr("config"), AnsiStr("QRNVAPP@1.1001:krocfgcreatepdfprevunencrypted"), AnsiStr("1")));
    const std::string title = S(entry.domainHref) + "|" + S(kUser);
    Peer peer({BX() + "=" + title});
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(Upload(entry), S_OK);
    EXPECT_EQ(Served(), "word");
    size_t messages = 0;
    // Counts the attribute messages of window 0. With the add-in loaded there is none, since the
    // event is left to the companion; otherwise the upload sends one.
    for (const std::string& note : peer.Quit()) messages += note.rfind("copydata 0 101 ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(messages, loadBehavior == 3u ? 0u : 1u);
  }
  // These keys do not belong to a document or a workspace, so the fixture's TearDown does not
  // remove them, and the add-in tests below would find them.
  classKey.RemoveKey();
  addIns.RemoveKey();
}

// ---- The attribute event and the Office add-ins ----

class AddIns : public ::testing::Test {
 protected:
  // Cleared before as well as after each test: the expectations start from an add-in that is not
  // registered, even when an earlier run was interrupted.
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    Registry("HKEY_CLASSES_ROOT\\CLSID\\{F4D1BDB3-11FF-4288-A7D5-43723E19AEDF}").RemoveKey();
    Registry("HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\Word\\AddIns").RemoveKey();
  }
  // Writes both halves that the state is read from: the class with its server file and Word's own
  // entry with LoadBehavior. A second call overwrites the value, so a test can switch between 2
  // and 3.
  static void RegisterWordAddIn(DWORD loadBehavior) {
    ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\CLSID\\{F4D1BDB3-11FF-4288-A7D5-43723E19AEDF}",
                                        "InprocServer32", nullptr, "C:\\addins\\oxword.dll"));
    const AnsiStr progId = KroBase::MakeProgId(".OxWord");
    ASSERT_TRUE(Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\Word\\AddIns"))
                    .Write(progId, AnsiStr("LoadBehavior"), static_cast<unsigned>(loadBehavior), false));
  }
};

TEST_F(AddIns, TheAddInIsRegisteredWithItsServerAndLoadedOnlyWithLoadBehaviorThree) {
  // The argument 3 selects Word. Before registration the server is empty; with LoadBehavior 2 the
  // server and the registration are there but loaded stays false, and 3 changes just that.
  EXPECT_TRUE(S(CX::GetOfficeAddInState(3).server).empty());
  EXPECT_FALSE(CX::GetOfficeAddInState(3).registered);
  RegisterWordAddIn(2);
  CX::OfficeAddInState state = CX::GetOfficeAddInState(3);
  EXPECT_FALSE(S(state.server).empty());
  EXPECT_TRUE(state.registered);
  EXPECT_FALSE(state.loaded);
  RegisterWordAddIn(3);
  EXPECT_TRUE(CX::GetOfficeAddInState(3).loaded);
  EXPECT_FALSE(CX::GetOfficeAddInState(4).registered) << "Excel's add-in is another";
  EXPECT_FALSE(CX::GetOfficeAddInState(1).registered);
}

#ifdef OXADDIN_MODULE
TEST_F(AddIns, AfterAPerUserInstallOfTheModuleEveryHostFindsItsServerRegisteredAndLoaded) {
  // Starts with a value other than 0, so the 0 expected below must have come from the
  // registration.
  long result = 1;
  ASSERT_TRUE(QivGuiBase::DLLRegister(result, AnsiStr(OXADDIN_MODULE), AnsiStr("user")));
  EXPECT_EQ(result, 0);
  for (int host = 3; host <= 6; ++host) {
    const CX::OfficeAddInState state = CX::GetOfficeAddInState(host);
    EXPECT_NE(S(state.server).find("liboxQuendrixZorel2364.so"), std::string::npos) << host << " " << S(state.server);
    EXPECT_TRUE(state.registered) << host;
    EXPECT_TRUE(state.loaded) << host;
  }
  // Undoes the registration for all hosts. Clear() removes just the keys used for Word and would
  // leave the others behind.
  ASSERT_TRUE(QivGuiBase::DLLUnRegister(result, AnsiStr(OXADDIN_MODULE), AnsiStr("user")));
  EXPECT_FALSE(CX::GetOfficeAddInState(3).registered);
}
#endif

// Calls the decision directly, without a server or an upload. It starts with every condition met
// and then breaks one at a time, restoring it before the next.
TEST_F(AddIns, AWordDocumentWaitsForItsCompanionOnlyWhenTheAddInLoadsAndPdfAutosaveIsOn) {
  const Registry workspace = KroBase::GetCXRegistry(AnsiStr("https://srv.example/"), AnsiStr("anna"));
  workspace.RemoveKey();
  ASSERT_TRUE(workspace.Write(AnsiStr("advertised"), AnsiStr("acceptconversion"), 1u, false));
  ASSERT_TRUE(workspace.Write(AnsiStr("config"), AnsiStr("QRNVAPP@1.1001:krocfgcreatepdfprevunencrypted"), AnsiStr("1")));
  CX::DocEntry entry(AnsiStr("edit"), CX::WsidReference(false, AnsiStr("https://srv.example/x?name=a.docx"), AnsiStr("anna")));
  entry.file = AnsiStr("C:\\work\\a.docx");
  RegisterWordAddIn(3);
  EXPECT_TRUE(CX::AwaitsPdfCompanion(entry, workspace));
  RegisterWordAddIn(2);
  EXPECT_FALSE(CX::AwaitsPdfCompanion(entry, workspace));
  // The add-in loads again, so the PDF file set next is the one reason for the answer to change.
  RegisterWordAddIn(3);
  entry.pdfFile = AnsiStr("C:\\work\\a.pdf");
  EXPECT_FALSE(CX::AwaitsPdfCompanion(entry, workspace)) << "the companion is there";
  // Takes the companion away again, which leaves the setting written below as the reason for the
  // last answer.
  entry.pdfFile.Clear();
  ASSERT_TRUE(workspace.Write(AnsiStr("config"), AnsiStr("QRNVAPP@1.1001:krocfgcreatepdfprevunencrypted"), AnsiStr("0")));
  EXPECT_FALSE(CX::AwaitsPdfCompanion(entry, workspace));
  workspace.RemoveKey();
}

TEST(UploadTexts, TheTimeZoneOfTheUrlAndTheAttributeEvent) {
  CX::DocEntry zoned(AnsiStr("edit"),
                     CX::WsidReference(false, AnsiStr("https://srv.example/x?name=a.docx&tz=Europe%2FBerlin"), AnsiStr("a")));
  // The value in the URL is percent-encoded: "Europe%2FBerlin" has to come out as "Europe/Berlin".
  EXPECT_EQ(S(CX::GetTimeZoneText(zoned)), "Europe/Berlin");
  CX::DocEntry plain(AnsiStr("edit"), CX::WsidReference(false, AnsiStr("https://srv.example/x?name=a.docx&TZ="), AnsiStr("a")));
  // A zone parameter without a value counts as none, and the text is then the real time zone bias
  // as a decimal number.
  EXPECT_EQ(S(CX::GetTimeZoneText(plain)), std::to_string(QivGuiBase::Setup::GetRealTimeZoneBias()));
  QivGuiBase::Val event;
  AnsiStr error;
  // The event is parsed and not compared as text, so the order of its members and its line breaks
  // do not matter.
  ASSERT_TRUE(QivGuiBase::JSON2Val(CX::FormatAttrChangedEvent(AnsiStr("QOZ.1.1001.1.5"), AnsiStr("/a/b"), AnsiStr("b")),
                                   event, error));
  EXPECT_EQ(S(event.GetDic().Get(AnsiStr("_")).GetStr()), "AttrChanged");
  EXPECT_EQ(S(event.GetDic().Get(AnsiStr("root")).GetStr()), "QOZ.1.1001.1.5");
  EXPECT_EQ(S(event.GetDic().Get(AnsiStr("path")).GetStr()), "/a/b");
  EXPECT_EQ(S(event.GetDic().Get(AnsiStr("disp")).GetStr()), "b");
  // Without a root the event leaves out the path as well, although "/a" was passed, and is reduced
  // to a message that something changed.
  const std::string bare = S(CX::FormatAttrChangedEvent(AnsiStr(), AnsiStr("/a"), AnsiStr("a")));
  EXPECT_NE(bare.find("\"AttrChanged\""), std::string::npos);
  EXPECT_EQ(bare.find("root"), std::string::npos);
  EXPECT_EQ(bare.find("path"), std::string::npos);
}

}  // namespace
