// The downloads of a document through the real HTTP operation of a user context, against nginx
// behind the loopback adapter (which adds the server's own headers to nginx's answers). The
// bulletin, the caller's window and the user context's decryption are the client UI's and another
// issue's: a recording context stands in for them, and decrypts with the content cipher.
#include "clients/online/wincx/opening/downloaders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/monitoring/api/apm.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/online/wincx/context/bulletin.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/base/documents/predicates.h"
#include "clients/online/wincx/opening/conflictmarks.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/opening/toolpolicy.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/transfers/contentcipher.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/error.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/mountspace.h"
#include "platform/testing/sessionlock.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

// Every process of this program has places of its own (registry, home, data folders): its suites
// empty and write the configuration and policy keys, which test processes running at once would
// otherwise share.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// The copy goes by length, so an embedded zero byte does not cut it short, and the result no
// longer depends on the lifetime of the text it came from.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

using Files = std::vector<std::pair<std::string, std::string>>;
const AnsiStr kUser("downloader");
// Shared by Encrypted and by RecordingContext's default key. A test that wants a failing
// decryption changes the key on the receiving side and leaves the served bytes alone.
const AnsiStr kKey("content-key-7");

// Holds both the bulletin's feeds and its closes. A close has no details and no warning flag, so
// CloseBulletin fills those two with an empty text and false.
struct Feed {
  LONG time;
  std::string text, details;
  bool warning;
};
// ReplyToCaller fills each member. ReplyToTarget puts the whole unsplit target, such as
// "*4711*cb-3*{}", into window and leaves id and callback empty.
struct Reply {
  std::string window, id, callback, json;
};

// The user context's side that the client UI and later work give: recorded; decryption through the
// content cipher with the test's key.
class RecordingContext final : public CX::IDownloadContext {
 public:
  // The pointer is borrowed, so the user context must outlive this object; TearDown keeps that
  // order. It may be null, as in the serial letter test, and then GetMain and GetDav answer null.
  explicit RecordingContext(CX::QrnUserContext* cx) : cx_(cx) {}

  CX::IUserContextMain* GetMain() override { return cx_; }
  CX::IHttpDAV* GetDav() override { return cx_; }
  // Answers false for each slot, so no download in this fixture counts as interrupted by the user.
  // How the real mark behaves is tested in TheUserContextsDownloadContextUsesItsBulletin.
  bool IsBulletinMarked(uint32_t) override { return false; }
  // The calls can come from an operation's thread while the chain is still running, so each method
  // that adds to a vector holds the lock while it does.
  void SetBulletinNote(uint32_t, const AnsiStr& text) override {
    std::lock_guard<std::mutex> hold(lock);
    notes.push_back(S(text));
  }
  // Progress is not recorded, so no expectation here depends on how many pieces a transfer arrives
  // in. The meter's arithmetic is checked against the real bulletin instead.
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
  HRESULT ReplyToCaller(const AnsiStr& window, const AnsiStr& id, const AnsiStr& callback, const AnsiStr& json) override {
    std::lock_guard<std::mutex> hold(lock);
    replies.push_back({S(window), S(id), S(callback), S(json)});
    return S_OK;
  }
  HRESULT ReplyToTarget(const AnsiStr& target, const AnsiStr& json) override {
    std::lock_guard<std::mutex> hold(lock);
    targets.push_back({S(target), "", "", S(json)});
    return S_OK;
  }
  // The head is stored before anything can fail, so an empty decryptedHead tells a test that this
  // method was not called. The false given to InitCipherStream selects decryption, where Encrypted
  // passes true; if it fails, the file is not touched. The failure text set here is the one that
  // the tests look for in the caller's reply.
  HRESULT DecryptFile(const Monitoring::MonTransaction&, AnsiStr& failure, AnsiStr&, const AnsiStr& head,
                      const AnsiStr& source, const AnsiStr& target) override {
    decryptedHead = S(head);
    CX::CipherStream stream;
    bool cipherFailed = false;
    if (!CX::InitCipherStream(stream, false, key, CX::kCipherBlockSize) ||
        !CX::CopyFileCiphered(stream, source, target, cipherFailed)) {
      failure = "The document decryption has failed (bad block)";
      return E_FAIL;
    }
    return S_OK;
  }
  // The question is recorded even when the answer is a failure. On success the verb changes from
  // "print" to "printto", which is how the print test can tell from the ".meta" file that the
  // chosen verb was used.
  HRESULT ChoosePrinter(const AnsiStr& displayName, AnsiStr& verb) override {
    printerAskedFor = S(displayName);
    if (FAILED(printer)) return printer;
    verb = "printto";
    return S_OK;
  }
  void WakeTracking() override { ++wakes; }

  // A test may replace it between two downloads; DecryptFile reads it anew at each call, so a
  // different key makes the next decryption fail.
  AnsiStr key = kKey;
  HRESULT printer = S_OK;
  std::string printerAskedFor, decryptedHead;
  int wakes = 0;
  // Guards the vectors below against writers on operation threads. Tests read them without it,
  // which holds as long as they do so after a synchronous dispatch has returned or the operation
  // threads have been waited for.
  std::mutex lock;
  std::vector<std::string> notes;
  std::vector<Feed> feeds, closes;
  std::vector<Reply> replies, targets;

 private:
  CX::QrnUserContext* cx_;
};

// The comparison that the second document's download starts: what the file held at that moment.
class RecordingFollowUps final : public CX::IDownloadFollowUps {
 public:
  // The file is read at the moment of the call, not after the test. Were the comparison started
  // before the decryption had finished, content would hold the encrypted bytes and the test would
  // see it.
  HRESULT CompareLocalDocuments(const AnsiStr& first, const AnsiStr&, const AnsiStr&, const AnsiStr&,
                                const CXCommon::FileOwnerKey*, AnsiStr&) override {
    ++compared;
    content = QivTest::ReadHostFile(QivTest::HostPathOf(S(first)));
    return S_OK;
  }
  // One letter into the record.
  HRESULT CreateMergedDocument(AnsiStr&, CX::DocEntry& entry, CX::IUserContextMain*) override {
    // Adds the working file as one part, so a record that was empty before holds exactly one
    // letter to upload. Without a record the call is just counted.
    ++merged;
    if (entry.mailingParts) entry.mailingParts->parts.push_back(entry.file);
    return S_OK;
  }
  HRESULT StartUpload(bool, const CXCommon::FileOwnerKey*, CX::IDownloadContext*, const AnsiStr& callback,
                      const AnsiStr&, const AnsiStr&, const Monitoring::MonTransaction&, int32_t usecase,
                      const CX::DocEntry& entry, const KroBase::WsContext&) override {
    // One line for each upload, with the usecase, the address and the callback in brackets. A
    // merge upload without a callback reads "100 <address> []".
    uploads.push_back(std::to_string(usecase) + " " + S(entry.url) + " [" + S(callback) + "]");
    return S_OK;
  }
  int compared = 0;
  int merged = 0;
  std::string content;
  std::vector<std::string> uploads;
};

class Downloads : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    // The static makes the HTTP layer start once in the process, at the first test. Its result is
    // kept, so a failed start fails each later test at the assertion as well, not just the first.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    // The user context has an address of its own. The documents lie at the adapter's address
    // instead, so their registry keys belong to another domain, which Entry notes for TearDown.
    contextUrl_ = AnsiStr("http://127.0.0.1:9/");
    // Clears what an aborted earlier run may have left for this user. It has to come before Create
    // and before the WriteHttpCurlWorking below, whose value it would otherwise delete.
    KroBase::GetCXRegistry(contextUrl_, kUser).RemoveKey();
    cx_ = CX::QrnUserContext::Create(contextUrl_, kUser);
    ASSERT_NE(cx_, nullptr);
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(contextUrl_, kUser));
    app_ = APMRegisterApplication("Downloads", contextUrl_.GetStr(), "Downloads", "CX", 0);
    transaction_ = std::make_unique<Monitoring::MonTransaction>(app_, KroBase::WsContext(contextUrl_, kUser), nullptr);
    context_ = std::make_unique<RecordingContext>(cx_);
    // The setter is given the address of a fixture member, so TearDown must take it back before
    // the fixture is destroyed.
    CX::SetDownloadFollowUps(&followUps_);
    std::filesystem::create_directories(Path("work"));
  }
  // Runs even when an assertion in SetUp failed, hence the null test on cx_. The order matters:
  // the follow-ups are unhooked first, then the recording context goes, which borrows cx_, and
  // then the transaction, before the user context is released.
  void TearDown() override {
    CX::SetDownloadFollowUps(nullptr);
    context_.reset();
    transaction_.reset();
    if (cx_ != nullptr) cx_->Release();
    KroBase::GetCXRegistry(contextUrl_, kUser).RemoveKey();
    for (const AnsiStr& domain : domains_) KroBase::GetCXRegistry(domain, kUser).RemoveKey();
    QivTest::TempFiles::TearDown();
  }

  // A document of the server at path (below the adapter), its object named by the "mx" argument.
  CX::DocEntry Entry(const cxtest::LoopbackServer& server, const std::string& path, const char* extension) {
    // For the path "/doc/secret" and the extension "txt" the query is
    // "?mx=QOZ.1.1001.1.117003&name=report.txt". The "mx" argument is the same for each path, so
    // the entries of one server name the same object although their content differs.
    const std::string url = server.Url(path) + "?mx=QOZ.1.1001.1.117003&name=report." + extension;
    const CX::WsidReference reference(false, AnsiStr(url.c_str()), kUser);
    CX::DocEntry entry(AnsiStr(""), reference);
    entry.AssignDocumentName(AnsiStr("report"), AnsiStr(extension), AnsiStr("Quarterly report"));
    // The path depends on the extension alone. Two "txt" entries of one test therefore write to
    // the same file, and a test that must tell them apart sets file itself.
    entry.file = AnsiStr(Path(std::string("work/report.") + extension).c_str());
    entry.bulletin.id = 3;
    // Remembered so that TearDown can delete the registry keys that downloads of this domain
    // wrote. An entry made without this helper would leave its keys behind.
    domains_.push_back(entry.domainHref);
    return entry;
  }

  // The file encrypted with the test's key.
  std::string Encrypted(const std::string& plain) {
    // Both helper files lie outside "work" and are overwritten by the next call. The result is the
    // raw cipher output as the server would hold it, so a test serves it unchanged.
    Put(Path("plain.bin"), plain);
    CX::CipherStream stream;
    bool cipherFailed = false;
    EXPECT_TRUE(CX::InitCipherStream(stream, true, kKey, CX::kCipherBlockSize));
    EXPECT_TRUE(CX::CopyFileCiphered(stream, AnsiStr(Path("plain.bin").c_str()), AnsiStr(Path("cipher.bin").c_str()),
                                     cipherFailed));
    return Read(Path("cipher.bin"));
  }

  // The first argument makes the dispatch synchronous. The result says how the start went, not how
  // the download ended, so a failed transfer can still return S_OK here and has to be looked for
  // in replies, feeds and stamps. The callback, window "4711" and id "call-9" are what a reply
  // must carry back.
  HRESULT Download(CX::Usecase usecase, const CX::DocEntry& entry) {
    return CX::DocumentDownloader::Dispatch(false, nullptr, context_.get(), AnsiStr("onLoaded"), AnsiStr("4711"),
                                            AnsiStr("call-9"), *transaction_, usecase, entry,
                                            KroBase::WsContext(entry.domainHref, kUser), nullptr);
  }

  // The stamp of an operation in the object place of the entry.
  static bool Stamped(const CX::DocEntry& entry, const char* operation, const char* stamp) {
    // A stamp is a subkey, not a value: objectKey, then the operation, then for example
    // "Succeeded". Several stamps of one operation can exist side by side.
    Registry key(entry.objectKey);
    key.Append(AnsiStr(operation));
    return key.IsKey(AnsiStr(stamp));
  }

  AnsiStr contextUrl_;
  CX::QrnUserContext* cx_ = nullptr;
  uint32_t app_ = 0;
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
  std::unique_ptr<RecordingContext> context_;
  RecordingFollowUps followUps_;
  std::vector<AnsiStr> domains_;
};

TEST_F(Downloads, AnEncryptedAnswerIsDecryptedInPlaceBeforeTheComparisonStarts) {
  const std::string plain = "Quarterly figures, not for everyone\n";
  const std::string served = Encrypted(plain);
  // Both paths serve the same encrypted bytes, so the different outcomes below come from the key
  // in the context and not from the content.
  QivDavCli::Testing::DavNginx nginx(Files{{"doc/secret", served}, {"doc/wrongkey", served}});
  ASSERT_TRUE(nginx.Running());
  // nginx does not send X-QRN-ENCRYPT by itself; the adapter adds it. The entry has no content
  // key, so this header is what leads to the decryption after the transfer.
  cxtest::LoopbackServer server(R"({"answers": {
      "/doc/secret": {"proxy": true, "headers": {"X-QRN-ENCRYPT": "7"}},
      "/doc/wrongkey": {"proxy": true, "headers": {"X-QRN-ENCRYPT": "7"}}}})",
                                false, nginx.Url(""));
  const CX::DocEntry entry = Entry(server, "/doc/secret", "txt");
  ASSERT_EQ(Download(CX::kUsecaseCompareSecond, entry), S_OK);
  EXPECT_EQ(followUps_.compared, 1);
  EXPECT_EQ(followUps_.content, plain) << "the comparison sees the decrypted file";
  EXPECT_EQ(Read(S(entry.file)), plain);
  // The decryption writes beside the file and then takes its place, so the ".decrypted" name must
  // be gone after success. After a failure it must be gone too, which is checked at the end of the
  // test.
  EXPECT_FALSE(std::filesystem::exists(S(entry.file) + ".decrypted"));
  EXPECT_EQ(context_->decryptedHead, S(entry.wsidHead));
  EXPECT_EQ(context_->notes, (std::vector<std::string>{"Downloading", "Decrypting", "Decrypted", "Carrying out a document comparison"}));
  // A comparison that has started sends the caller nothing from the download; a reply would mean
  // that the chain had ended early.
  EXPECT_TRUE(context_->replies.empty());
  // The object now says it is encrypted.
  EXPECT_EQ(Registry(entry.objectKey).Read(AnsiStr(""), AnsiStr("predicates"), 0u, true) & CX::kEncryptionPredicateMask,
            CX::EncryptionPredicates(false, true).values);
  EXPECT_TRUE(Stamped(entry, "download", "Succeeded"));

  // A decryption that fails ends the chain with its text; the comparison never starts.
  context_->key = AnsiStr("another key");
  // This entry uses the same working file as the first, which now holds the plain text. Finding
  // the served bytes there at the end therefore proves that the second download arrived and was
  // not replaced.
  const CX::DocEntry other = Entry(server, "/doc/wrongkey", "txt");
  // A synchronous dispatch answers what the start gave; the outcome is in the replies.
  EXPECT_EQ(Download(CX::kUsecaseCompareSecond, other), S_OK);
  // Still the count of the first download, so the failed decryption did not reach the comparison.
  EXPECT_EQ(followUps_.compared, 1);
  ASSERT_EQ(context_->replies.size(), 1u);
  EXPECT_NE(context_->replies[0].json.find("\"retok\":false"), std::string::npos) << context_->replies[0].json;
  EXPECT_NE(context_->replies[0].json.find("The document decryption has failed (bad block)"), std::string::npos);
  ASSERT_EQ(context_->feeds.size(), 1u);
  // A failure stays in the bulletin for 120, against the 10 of an ordinary "Downloaded" in the
  // bulletin test.
  EXPECT_EQ(context_->feeds[0].time, 120);
  EXPECT_EQ(context_->feeds[0].text, "Unable to load the content of the document \"Quarterly report\" from the web server.");
  EXPECT_TRUE(Stamped(other, "download", "Failed"));
  EXPECT_EQ(Read(S(other.file)), served) << "the received file stays as it came";
  EXPECT_FALSE(std::filesystem::exists(S(other.file) + ".decrypted"));
}

// A download into a work folder whose disk is full (a tmpfs of 1 MiB, in a mount namespace of the test's
// own) tells the caller and the bulletin the system's text of the full disk, not the status line of
// the answer, and leaves no partial file. The larger document is written to disk as it arrives; the
// smaller one is mapped in full before its first byte.
TEST_F(Downloads, ADownloadOntoAFullDiskTellsThatTheDiskIsFull) {
  // The helper answers with an error text, so the empty string means success. The mount that
  // follows is then seen in this namespace and not by other test processes.
  ASSERT_EQ(QivTest::EnterOwnMountSpace(), "");
  // Covers the "work" folder that SetUp created, which is where Entry places the working file. The
  // helper files in the folder above stay on the normal disk.
  ASSERT_EQ(QivTest::MountTmpfs(Path("work")), "");
  // 6u << 20 is 6291456 bytes and 3u << 20 is 3145728; both exceed the 1048576 bytes of the disk,
  // so each download must fail, the one while writing and the other while reserving its space.
  const std::string large(6u << 20, 'x'), small(3u << 20, 'y');
  QivDavCli::Testing::DavNginx nginx(Files{{"doc/large", large}, {"doc/small", small}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server("", false, nginx.Url(""));
  for (const char* path : {"/doc/large", "/doc/small"}) {
    SCOPED_TRACE(path);
    // Both rounds use one recording context. Without the clearing, the second round would count
    // the first one's reply and feed, and its size checks would fail.
    context_->replies.clear();
    context_->feeds.clear();
    const CX::DocEntry entry = Entry(server, path, "txt");
    EXPECT_EQ(Download(CX::kUsecaseCompareSecond, entry), S_OK);
    EXPECT_EQ(followUps_.compared, 0);
    EXPECT_FALSE(std::filesystem::exists(S(entry.file)));
    ASSERT_EQ(context_->replies.size(), 1u);
    const std::string& json = context_->replies[0].json;
    EXPECT_NE(json.find("\"retok\":false"), std::string::npos) << json;
    EXPECT_NE(json.find("There is not enough space on the disk"), std::string::npos) << json;
    ASSERT_EQ(context_->feeds.size(), 1u);
    EXPECT_NE(context_->feeds[0].details.find("There is not enough space on the disk"), std::string::npos)
        << context_->feeds[0].details;
    EXPECT_TRUE(Stamped(entry, "download", "Failed"));
  }
  // umount refuses a file system on which a file is still open, so the 0 also shows that the
  // failed downloads have closed their files.
  EXPECT_EQ(umount(Path("work").c_str()), 0);
}

// A load that gives the content key receives the body through the decrypting cipher, as it arrives.
TEST_F(Downloads, AContentKeyDecryptsTheBodyAsItArrives) {
  const std::string plain(250000, 'q');
  const std::string small = Encrypted("short text");
  QivDavCli::Testing::DavNginx nginx(Files{{"doc/keyed", Encrypted(plain)}, {"doc/small", small}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server("", false, nginx.Url(""));
  CX::DocEntry entry = Entry(server, "/doc/keyed", "txt");
  // The response text carries the content key. With it the body is decrypted during the transfer,
  // and no X-QRN-ENCRYPT header is needed.
  entry.AssignResponseText(kKey);
  ASSERT_EQ(Download(CX::kUsecaseCompareSecond, entry), S_OK);
  EXPECT_EQ(followUps_.compared, 1);
  EXPECT_EQ(followUps_.content, plain);
  // RecordingContext stores the head as its first step, so an empty one proves that DecryptFile
  // was not called and the content was not deciphered twice.
  EXPECT_TRUE(context_->decryptedHead.empty()) << "no decryption after the transfer";

  // With the wrong key the transfer fails and leaves no file.
  CX::DocEntry wrong = Entry(server, "/doc/small", "txt");
  // A name of its own, because the successful download above has left its file at the default path
  // and the test below expects that no file exists.
  wrong.file = AnsiStr(Path("work/wrong.txt").c_str());
  wrong.AssignResponseText(AnsiStr("not the key"));
  ASSERT_EQ(Download(CX::kUsecaseCompareSecond, wrong), S_OK);
  // Unchanged from the first download. Unlike a decryption after the transfer, which keeps the
  // received file, a failure during it leaves nothing that a comparison could read.
  EXPECT_EQ(followUps_.compared, 1);
  EXPECT_FALSE(std::filesystem::exists(S(wrong.file)));
  ASSERT_EQ(context_->replies.size(), 1u);
  EXPECT_NE(context_->replies[0].json.find("\"retok\":false"), std::string::npos);
}

// The context of a real user context: its bulletin takes the note and the meter; what is not there
// yet fails clearly.
TEST_F(Downloads, TheUserContextsDownloadContextUsesItsBulletin) {
  // This is the production context and not the recording one, so the effects are read back from
  // the user context's own bulletins.
  const std::unique_ptr<CX::IDownloadContext> context = CX::MakeDownloadContext(cx_);
  EXPECT_EQ(context->GetMain(), static_cast<CX::IUserContextMain*>(cx_));
  unsigned slot = 0;
  cx_->DeclareBulletin(slot, AnsiStr("Quarterly report"), AnsiStr("Word document"), AnsiStr(""), 0, 0, AnsiStr(""),
                       AnsiStr(""));
  ASSERT_EQ(slot, 31u) << "a bulletin without key takes the first transient slot";
  context->SetBulletinNote(slot, AnsiStr("Downloading 2 KB"));
  // The total comes first and the done part second: 50 of 200 is a quarter, shown as 2500 on a
  // scale where 10000 is complete.
  context->SetBulletinMeter(slot, 200, 50, true, false);
  CX::BulletinEntry shown = cx_->GetBulletins().GetEntry(slot);
  EXPECT_EQ(S(shown.GetNote()), "Downloading 2 KB");
  EXPECT_EQ(shown.progress, 2500);
  EXPECT_TRUE(shown.cancellable);
  // With -1 for both amounts there is nothing to divide, and the bulletin's progress becomes -1
  // instead of a share.
  context->SetBulletinMeter(slot, -1, -1, false, false);
  EXPECT_EQ(cx_->GetBulletins().GetEntry(slot).progress, -1);
  context->FeedBulletin(slot, 120, AnsiStr("Loading data failed"), AnsiStr("gone"), false);
  shown = cx_->GetBulletins().GetEntry(slot);
  EXPECT_EQ(S(shown.GetDetailTitle()), "Loading data failed");
  EXPECT_EQ(S(shown.GetDetailTextA()), "gone");
  // The countdown is one more than the time given: 120 becomes 121 here, and the 10 of the close
  // below becomes 11.
  EXPECT_EQ(shown.countdown, 121);
  // "Downloaded" for 10 seconds: a note, shown for 11 ticks.
  context->CloseBulletin(slot, 10, AnsiStr("Downloaded"));
  shown = cx_->GetBulletins().GetEntry(slot);
  EXPECT_EQ(S(shown.GetShownText()), "Downloaded");
  // The close replaces the failure that was fed before it, so its title and text must not remain
  // reachable behind the "Downloaded" note.
  EXPECT_FALSE(shown.HasDetails());
  EXPECT_EQ(shown.countdown, 11);
  // A bulletin the user interrupted (the final note marks it) cancels the download behind it.
  EXPECT_FALSE(context->IsBulletinMarked(slot));
  cx_->GetBulletins().ShowFinalNote(slot, AnsiStr("Cancelled"));
  EXPECT_TRUE(context->IsBulletinMarked(slot));
  EXPECT_TRUE(context->IsBulletinMarked(slot)) << "asking leaves the mark";
  AnsiStr failure, warning, verb("print");
  // The context's own decryption: the encryption library's client, which cannot read a missing file.
  EXPECT_EQ(context->DecryptFile(*transaction_, failure, warning, AnsiStr("QOZ.1"), AnsiStr("a"), AnsiStr("b")),
            E_FAIL);
  EXPECT_NE(S(failure).find("The document decryption has failed (Could not parse encrypted file: "), std::string::npos)
      << S(failure);
  // The default printer's verb asks nothing and stays.
  EXPECT_EQ(context->ChoosePrinter(AnsiStr("Quarterly report"), verb), S_FALSE);
  EXPECT_EQ(S(verb), "print");
  // The target is a file path and not an asterisk with a window, so it names no caller, as the
  // ReplyTargets test shows. The call still answers S_OK, and a chain does not fail for want of a
  // listener.
  EXPECT_EQ(context->ReplyToTarget(AnsiStr("C:\\merge\\source.docx"), AnsiStr("{}")), S_OK);
}

TEST_F(Downloads, APlainAnswerToAnEncryptedEntryWarnsTheCallerAndStillOpens) {
  QivDavCli::Testing::DavNginx nginx(Files{{"doc/plain", "not encrypted at all"}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server("", false, nginx.Url(""));
  CX::DocEntry entry = Entry(server, "/doc/plain", "txt");
  // The entry expects encrypted content, but the answer comes without the encryption header. This
  // mismatch produces the warning; the content is taken as it is.
  entry.encryptedV2 = true;
  ASSERT_EQ(Download(CX::kUsecaseCompareSecond, entry), S_OK);
  EXPECT_EQ(followUps_.compared, 1) << "the document goes on to its tool";
  EXPECT_EQ(followUps_.content, "not encrypted at all");
  ASSERT_EQ(context_->replies.size(), 1u);
  // The window, the id and the callback are the ones that Download passes in, so these checks show
  // that the three are not mixed up on their way through the operation.
  const Reply& reply = context_->replies[0];
  EXPECT_EQ(reply.window, "4711");
  EXPECT_EQ(reply.id, "call-9");
  EXPECT_EQ(reply.callback, "onLoaded");
  // A warning also carries "retok":false, although the document goes on to its tool. A caller
  // tells it from a failure by the caption "Warning".
  EXPECT_NE(reply.json.find("\"retok\":false"), std::string::npos) << reply.json;
  EXPECT_NE(reply.json.find("\"retcaption\":\"Warning\""), std::string::npos) << reply.json;
  EXPECT_NE(reply.json.find("\"retmsg\":\"The document is not yet encrypted\""), std::string::npos) << reply.json;
  EXPECT_TRUE(context_->feeds.empty()) << "a warning does not finish the bulletin as a failure";
  EXPECT_EQ(context_->notes,
            (std::vector<std::string>{"Downloading", "Downloaded", "Carrying out a document comparison"}));
}

TEST_F(Downloads, ABrowserDocumentWritesNoDownloadStamps) {
  QivDavCli::Testing::DavNginx nginx(Files{{"doc/page", "<html></html>"}, {"doc/text", "text"}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server("", false, nginx.Url(""));
  struct Case {
    const char* path;
    const char* extension;
    bool stamped;
  };
  // The upper-case "HTM" checks that browser types are recognised whatever the case, and in the
  // short form as well as the long one. The docx is the counterexample, which must be stamped.
  for (const Case& c : {Case{"/doc/page", "html", false}, Case{"/doc/page", "HTM", false}, Case{"/doc/text", "docx", true}}) {
    // The cases share one object and so one key. Without the removal, stamps written earlier would
    // still be there, and an html case could seem to have written them itself.
    Registry(Entry(server, c.path, c.extension).objectKey).RemoveKey();
    const CX::DocEntry entry = Entry(server, c.path, c.extension);
    ASSERT_EQ(Download(CX::kUsecaseCompareSecond, entry), S_OK) << c.extension;
    EXPECT_EQ(Stamped(entry, "download", "Started"), c.stamped) << c.extension;
    EXPECT_EQ(Stamped(entry, "download", "Succeeded"), c.stamped) << c.extension;
    EXPECT_FALSE(Stamped(entry, "download", "Failed")) << c.extension;
  }
  // The request of the docx asked the server to fill fields and text modules, where no office suite
  // opens docx files.
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // This entry has no lock token, so the request carries no condition. With a token the header
  // appears, as the edit test below shows.
  EXPECT_FALSE(requests[0].Has("If"));
  EXPECT_EQ(requests[0].Has("X-QRN-CANSETFIELDS"), !CX::IsOfficeSuiteDocument(AnsiStr("html")));
}

TEST_F(Downloads, TheServersSetFieldsFillsTheFieldsPartOfADocx) {
  const std::string docx = Read(QIV_SOURCE_DIR "/qiv/oss/zip/testing/data/packages/pandoc.docx");
  // The same package is served under both paths, and just the first answer gets X-QRN-SETFIELDS.
  // The header, not the file or the entry's fields, decides whether the client fills them in.
  QivDavCli::Testing::DavNginx nginx(Files{{"doc/fields", docx}, {"doc/nofields", docx}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server(R"({"answers": {
      "/doc/fields": {"proxy": true, "headers": {"X-QRN-SETFIELDS": "true"}}}})",
                                false, nginx.Url(""));
  // A minimal record with one field, "customer", whose text "Anna Berg" is searched for in the
  // package afterwards. The namespace comes from the production constant, so the two cannot drift
  // apart.
  const std::string fields =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<f:fields xmlns:f=\"") + QivTP::kFieldsNamespace +
      "\" autoupdate=\"TRUE\"><f:record><f:field ref=\"customer\" text=\"Anna Berg\"/></f:record></f:fields>";
  CX::DocEntry entry = Entry(server, "/doc/fields", "docx");
  entry.fields = AnsiStr(fields.c_str());
  ASSERT_EQ(Download(CX::kUsecaseCompareSecond, entry), S_OK);
  // A docx is a ZIP package, and its custom XML parts lie under customXml. Printing each item
  // avoids relying on the number that the new part is given.
  const std::string items = Shell("unzip -p " + S(entry.file) + " 'customXml/item*.xml'");
  EXPECT_NE(items.find("{4E8A9591-F074-446B-902F-511FF79C122F}"), std::string::npos) << items;
  EXPECT_NE(items.find("Anna Berg"), std::string::npos) << items;

  // Without the header the document stays as the server sent it.
  CX::DocEntry plain = Entry(server, "/doc/nofields", "docx");
  // A separate file, since the default docx path holds the filled document of the first half.
  plain.file = AnsiStr(Path("work/plain.docx").c_str());
  plain.fields = AnsiStr(fields.c_str());
  ASSERT_EQ(Download(CX::kUsecaseCompareSecond, plain), S_OK);
  // Byte equality is stricter than finding no field text: even unpacking and packing the document
  // again without a change would be noticed.
  EXPECT_EQ(Read(S(plain.file)), docx);
}

TEST_F(Downloads, APrintDownloadMovesTheFileIntoTheTrackingFolderBesideItsMeta) {
  QivDavCli::Testing::DavNginx nginx(Files{{"doc/print", "printed page"}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server("", false, nginx.Url(""));
  CX::DocEntry entry = Entry(server, "/doc/print", "txt");
  entry.verb = AnsiStr("print");
  // The older of the two encryption flags that the tests set; encryptedV2 stays unset. In the
  // ".meta" this comes out as "wsenc" False and "wsenc1" True, so a swap of the two would be seen.
  entry.encrypted = true;
  // The tracking folder depends on the domain and the user, and the file system path is built from
  // it by hand. It is emptied first, because files of an earlier run would break the count of two.
  const std::string dc =
      QivTest::HostPathOf(S(KroBase::GetCXDataDir(AnsiStr("track"), entry.domainHref, entry.userId).GetName())) + "/dc";
  std::filesystem::remove_all(dc);
  ASSERT_EQ(Download(CX::kUsecasePrint, entry), S_OK);
  EXPECT_FALSE(std::filesystem::exists(S(entry.file)));
  EXPECT_EQ(context_->printerAskedFor, "Quarterly report");
  EXPECT_EQ(context_->wakes, 1);
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dc)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  // The sorting puts a name before the same name with ".meta" added, so index 0 is the document
  // and index 1 its description.
  EXPECT_EQ(names[1], names[0] + ".meta");
  EXPECT_EQ(Read(dc + "/" + names[0]), "printed page");
  const std::string meta = Read(dc + "/" + names[1]);
  ASSERT_GE(meta.size(), 3u);
  // The description starts with the UTF-8 byte order mark. That is why the Python check below
  // opens it as "utf-8-sig"; read as plain UTF-8, the mark would make the JSON parser refuse the
  // text.
  EXPECT_EQ(meta.substr(0, 3), "\xEF\xBB\xBF");
  // A foreign parser reads the file, so the check covers valid JSON as well as the values. chr(92)
  // is the backslash: the path in "data" is brought to forward slashes and must end in the name of
  // the moved document.
  const std::string check = Shell(
      "python3 -c 'import json,sys; d=json.loads(open(sys.argv[1],encoding=\"utf-8-sig\").read());"
      " print(sorted(d)); print(d[\"verb\"], d[\"wsid\"], d[\"wsenc\"], d[\"wsenc1\"], d[\"wsname\"]);"
      " print(d[\"data\"].replace(chr(92), \"/\").endswith(\"/" + names[0] + "\"))' '" + dc + "/" + names[1] + "'");
  EXPECT_EQ(check, "['data', 'verb', 'wsenc', 'wsenc1', 'wsid', 'wsname']\nprintto " + S(entry.wsid) +
                       " False True Quarterly report\nTrue\n");
  EXPECT_TRUE(context_->feeds.empty());

  // A display name from the server that walks up stays a name inside "dc".
  std::filesystem::remove_all(dc);
  CX::DocEntry hostile = Entry(server, "/doc/print", "txt");
  // The name mixes both kinds of separators with steps upwards. Taken as a path it would put the
  // files outside "dc", and the listing below would not find the document and its description
  // there.
  hostile.AssignDocumentName(AnsiStr("report"), AnsiStr("txt"), AnsiStr("..\\..\\..\\escaped/../x"));
  ASSERT_EQ(Download(CX::kUsecasePrint, hostile), S_OK);
  names.clear();
  for (const auto& item : std::filesystem::directory_iterator(dc)) names.push_back(item.path().filename().string());
  EXPECT_EQ(names.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(S(hostile.file)));
  // The counter runs on from the first print, so 2 means one wake for each download.
  EXPECT_EQ(context_->wakes, 2);
  std::filesystem::remove_all(dc);
}

TEST_F(Downloads, ADeclinedPrinterEndsWithNoEditingContext) {
  QivDavCli::Testing::DavNginx nginx(Files{{"doc/print", "printed page"}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server("", false, nginx.Url(""));
  CX::DocEntry entry = Entry(server, "/doc/print", "txt");
  entry.verb = AnsiStr("print");
  // ERROR_CANCELLED turned into an HRESULT is a failure, so ChoosePrinter returns before it sets a
  // verb, as when a user closes the dialog.
  context_->printer = HRESULT_FROM_WIN32(ERROR_CANCELLED);
  // The transfer was started and has succeeded; the declined printer comes later in the chain and
  // shows in the feed and the reply.
  EXPECT_EQ(Download(CX::kUsecasePrint, entry), S_OK);
  ASSERT_EQ(context_->feeds.size(), 1u);
  EXPECT_EQ(context_->feeds[0].text, "No editing context detected");
  EXPECT_EQ(context_->feeds[0].time, 120);
  EXPECT_FALSE(context_->feeds[0].details.empty()) << "the cancel message";
  ASSERT_EQ(context_->replies.size(), 1u);
  EXPECT_NE(context_->replies[0].json.find("\"retok\":false"), std::string::npos);
  EXPECT_EQ(context_->wakes, 0);
  EXPECT_EQ(Read(S(entry.file)), "printed page") << "nothing was moved";
}

// What opening a document calls of later work: recorded, and no tool can start through it.
class RecordingOpening final : public CX::IOpeningPeers {
 public:
  // Counts the attempt before it answers, so tools tells whether the chain came this far even when
  // the answer is the default failure. One test sets toolThread to S_OK to let the start succeed.
  HRESULT StartToolThread(CX::IUserContextMain&, const Monitoring::MonTransaction&, AnsiStr&, const CX::DocEntry&,
                          bool) override {
    ++tools;
    return toolThread;
  }
  IOleCommandTarget* CreateTrackedDocument(CX::IUserContextMain*, const CX::DocEntry&, bool) override {
    ++tools;
    return nullptr;
  }
  // Kept as the state number and the text in one string, such as "600 !! TEST !! file removed !!",
  // so that one comparison covers both.
  void CloseBulletin(CX::IUserContextMain*, uint32_t, uint32_t state, const AnsiStr& text) override {
    closed.push_back(std::to_string(state) + " " + S(text));
  }
  HRESULT PrepareOpenProject(CX::DocEntry&, AnsiStr&) override { return S_FALSE; }
  HRESULT AddOfficeDataSource(AnsiStr&, CX::DocEntry&) override { return E_NOTIMPL; }
  HRESULT UpdateRibbonConfig(AnsiStr&, const QivGuiBase::Val&, const AnsiStr&, const AnsiStr&) override {
    return S_OK;
  }
  HRESULT toolThread = E_NOTIMPL;
  int tools = 0;
  std::vector<std::string> closed;
};

TEST_F(Downloads, WithoutToolExecutionAReadDownloadRemovesItsCopyAndStartsNothing) {
  // The client configuration key is one for every test process; its other writers take this lock.
  QivTest::SessionLock configuration{u"QivTestPdfOptions"};
  const Registry config = KroBase::ScopedKeyConfig();
  // A process-wide setting that stops documents from being opened. It must be deleted again, or
  // the later edit tests would start no tool either.
  ASSERT_TRUE(config.Write(AnsiStr(""), AnsiStr("TEST_NOTOOLEXECUTION"), AnsiStr("True")));
  RecordingOpening opening;
  CX::SetOpeningPeers(&opening);
  QivDavCli::Testing::DavNginx nginx(Files{{"doc/read", "read me"}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server("", false, nginx.Url(""));
  CX::DocEntry entry = Entry(server, "/doc/read", "txt");
  entry.read = true;
  // The result is kept and asserted further down. A failing assertion leaves the test at once, and
  // the pointer to the local opening and the configuration value would then stay in place for the
  // following tests.
  const HRESULT dispatched = Download(CX::kUsecaseRead, entry);
  CX::SetOpeningPeers(nullptr);
  config.Delete(AnsiStr(""), AnsiStr("TEST_NOTOOLEXECUTION"));
  ASSERT_EQ(dispatched, S_OK);
  EXPECT_EQ(server.Requests().size(), 1u) << "the document was downloaded";
  // The request count above shows that the file did arrive, so its absence here means that it was
  // removed and not that it was missing from the start.
  EXPECT_FALSE(std::filesystem::exists(S(entry.file))) << "the read copy is gone";
  EXPECT_EQ(opening.tools, 0);
  EXPECT_EQ(opening.closed, (std::vector<std::string>{"600 !! TEST !! file removed !!"}));
  EXPECT_TRUE(context_->replies.empty());
  EXPECT_TRUE(context_->feeds.empty());
  EXPECT_TRUE(Stamped(entry, "download", "Succeeded"));
}

TEST_F(Downloads, AnEditDownloadWhoseToolCannotStartEndsWithNoEditingContext) {
  RecordingOpening opening;
  CX::SetOpeningPeers(&opening);
  QivDavCli::Testing::DavNginx nginx(Files{{"doc/edit", "edit me"}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server("", false, nginx.Url(""));
  // No program opens this type.
  CX::DocEntry entry = Entry(server, "/doc/edit", "qivnotype");
  // The token of the lock held for editing. The request must repeat it in the If header, in the
  // WebDAV form with parentheses and angle brackets that is checked below.
  entry.lockToken = AnsiStr("opaquelocktoken:117c");
  const HRESULT dispatched = Download(CX::kUsecaseEdit, entry);
  CX::SetOpeningPeers(nullptr);
  ASSERT_EQ(dispatched, S_OK);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("If"), "(<opaquelocktoken:117c>)");
  // The chain ends while it looks for a program, before a tool thread is asked for, so the default
  // E_NOTIMPL of the recording opening plays no part in this failure.
  EXPECT_EQ(opening.tools, 0);
  ASSERT_EQ(context_->feeds.size(), 1u);
  EXPECT_EQ(context_->feeds[0].text, "No editing context detected");
  EXPECT_EQ(context_->feeds[0].time, 120);
  EXPECT_EQ(context_->feeds[0].details,
            "To open the document \"report.qivnotype\", install an associated third party application.");
  ASSERT_EQ(context_->replies.size(), 1u);
  EXPECT_NE(context_->replies[0].json.find("install an associated third party application"), std::string::npos);
  EXPECT_TRUE(Stamped(entry, "download", "Succeeded")) << "the transfer itself succeeded";
  // The stamps do not replace each other: an attempt that failed has both "Started" and "Failed".
  // The download's own "Succeeded" is unaffected by it.
  EXPECT_TRUE(Stamped(entry, "toolexecution", "Started"));
  EXPECT_TRUE(Stamped(entry, "toolexecution", "Failed"));
}

TEST_F(Downloads, AnEditDownloadWhoseToolStartsClearsTheConflictAndThePendingAction) {
  // A private desktop whose program opens the type; the policy key is one for every test process.
  QivTest::SessionLock policy{u"QivTestToolDesktop"};
  const std::string root = std::string(std::getenv("QIVPLAT_HOME")) + "/downloadedit";
  std::filesystem::remove_all(root);
  for (const char* dir : {"/share/mime", "/share/applications", "/config", "/bin", "/none"})
    std::filesystem::create_directories(root + dir);
  // The desktop's lookups of types and programs follow these variables. Pointing them at the
  // private folders, with an empty one for the system's data, keeps the programs installed on the
  // machine out of the result.
  setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  // The fields are the weight, the type and the name pattern, so "report.qivedit" gets the type
  // application/x-qiv-edit, for which the desktop file below names the program.
  QivTest::WriteHostFile(root + "/share/mime/globs2", "50:application/x-qiv-edit:*.qivedit\n");
  // The script ends at once with success. It merely has to exist and be executable for the lookup,
  // since the start of the tool goes to the recording opening.
  QivTest::WriteHostFile(root + "/bin/qivtool", "#!/bin/sh\nexit 0\n");
  chmod((root + "/bin/qivtool").c_str(), 0755);
  QivTest::WriteHostFile(root + "/share/applications/qiv-tool.desktop",
                         "[Desktop Entry]\nType=Application\nName=qivtool\nExec=" + root +
                             "/bin/qivtool %f\nMimeType=application/x-qiv-edit;\n");
  // Makes the desktop file the default for the type. The variables are given again on the command
  // line, so the choice is written below the private folder and not into the user's own settings.
  ASSERT_EQ(std::system(("XDG_CONFIG_HOME='" + root + "/config' XDG_DATA_HOME='" + root +
                         "/share' xdg-mime default qiv-tool.desktop application/x-qiv-edit")
                            .c_str()),
            0);
  // Finding a program is not enough: the policy must also allow it to run. The value is deleted
  // after the dispatch, because the key is shared.
  ASSERT_TRUE(CX::ToolPolicyKey().Write(AnsiStr("qivtool"), AnsiStr("AllowRun"), 1u, false));

  RecordingOpening opening;
  opening.toolThread = S_OK;
  CX::SetOpeningPeers(&opening);
  QivDavCli::Testing::DavNginx nginx(Files{{"doc/edit", "edit me"}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server("", false, nginx.Url(""));
  const CX::DocEntry entry = Entry(server, "/doc/edit", "qivedit");
  const Registry object(entry.objectKey);
  // Prepares an object with an unresolved conflict. The clean point must not be empty, since
  // HasPendingConflict takes an empty one for no conflict.
  ASSERT_TRUE(object.Write(AnsiStr("conflict"), AnsiStr("cleanpoint"), AnsiStr("2026-12-19T10:00:00")));
  ASSERT_TRUE(object.Write(AnsiStr(""), AnsiStr("detailsaction"), AnsiStr("resconf")));
  ASSERT_TRUE(object.Write(AnsiStr(""), AnsiStr("detailsactionargument"), AnsiStr("cp|message")));
  const HRESULT dispatched = Download(CX::kUsecaseEdit, entry);
  CX::SetOpeningPeers(nullptr);
  // The policy value, the environment and the private folders are put back before the first
  // assertion on the outcome, so that a failure there cannot carry them over into other tests.
  CX::ToolPolicyKey().Delete(AnsiStr("qivtool"), AnsiStr("AllowRun"));
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME"}) unsetenv(name);
  std::filesystem::remove_all(root);
  ASSERT_EQ(dispatched, S_OK);
  EXPECT_EQ(opening.tools, 1) << "the tool thread was started";
  EXPECT_TRUE(context_->feeds.empty());
  EXPECT_TRUE(context_->replies.empty());
  // A fresh copy from the server opened for editing settles the old conflict, so the mark and the
  // action that pointed to it both go. Leaving one of them would offer to resolve something that
  // is no longer there.
  EXPECT_FALSE(CX::HasPendingConflict(entry.objectKey));
  EXPECT_FALSE(object.IsKey(AnsiStr("conflict")));
  EXPECT_FALSE(object.IsValueName(AnsiStr("detailsaction")));
  EXPECT_FALSE(object.IsValueName(AnsiStr("detailsactionargument")));
  EXPECT_FALSE(Stamped(entry, "toolexecution", "Failed"));
}

// The messages of the message log that hold the text.
int LoggedWith(const std::string& text) {
  const Registry log = CX::GetMessageLogKey();
  int found = 0;
  // The loop has no bound of its own; it ends at the first index for which the key gives an empty
  // name, so an empty log yields 0.
  for (unsigned i = 0;; ++i) {
    const AnsiStr name = log.GetKey(i);
    if (name.GetLen() == 0) break;
    if (S(log.Read(name, AnsiStr("Message"), AnsiStr())).find(text) != std::string::npos) ++found;
  }
  return found;
}

TEST_F(Downloads, AFailedMailMergeDataDownloadRepliesToItsCallerAndRemovesTheRecordsFiles) {
  // Each path has a detail text of its own, so the messages of the two cases can be told apart in
  // the log. The checks below expect this text in the bulletin, not the reason "Not Found".
  cxtest::LoopbackServer server(R"({"answers": {
      "/data/merge": {"status": 404, "reason": "Not Found", "headers": {"X-QRN-ERRORDETAIL": "merge data 117-c gone"}},
      "/data/read": {"status": 404, "reason": "Not Found", "headers": {"X-QRN-ERRORDETAIL": "read data 117-c gone"}}}})");
  struct Case {
    CX::Usecase usecase;
    const char* path;
    const char* detail;
  };
  // The same failure with two usecases: a merge answers its caller and removes the record's files,
  // whereas a data download before reading writes to the message log and leaves the files alone.
  for (const Case& c : {Case{CX::kUsecaseMergeOne, "/data/merge", "merge data 117-c gone"},
                        Case{CX::kUsecaseDataThenRead, "/data/read", "read data 117-c gone"}}) {
    context_->feeds.clear();
    context_->targets.clear();
    CX::DocEntry entry = Entry(server, "/doc/main", "docx");
    entry.datasourceUrl = AnsiStr(server.Url(c.path).c_str());
    entry.datasource = AnsiStr(Path("work/addresses.csv").c_str());
    // Written anew in each round, since the merge case is expected to delete both files. The
    // second round could otherwise not show that they are kept.
    Put(Path("work/main.docx"), "main");
    Put(Path("work/merge.csv"), "Name\nAnna\n");
    // The entry holds the record through a shared pointer, so the operation's copy of the entry
    // and the test see the same record.
    auto record = std::make_shared<CX::SplitMailing>();
    // The text doubles as the reply target: "*4711*cb-3*" names window 4711 and id cb-3, and what
    // follows the third asterisk is the caller's own data.
    record->parameters = AnsiStr("*4711*cb-3*{\"letters\":true}");
    record->mainFile = AnsiStr(Path("work/main.docx").c_str());
    record->datasource = AnsiStr(Path("work/merge.csv").c_str());
    record->baseName = AnsiStr("Letter");
    record->extension = AnsiStr("docx");
    entry.mailingParts = record;
    // The message log is the test home's and keeps the messages of earlier runs.
    const int logged = LoggedWith(c.detail);
    EXPECT_EQ(CX::DataDownloader::Dispatch(false, nullptr, context_.get(), AnsiStr("onMerged"), *transaction_,
                                           c.usecase, entry, KroBase::WsContext(entry.domainHref, kUser)),
              S_OK);
    ASSERT_EQ(context_->feeds.size(), 1u);
    EXPECT_EQ(context_->feeds[0].text, "Loading data failed");
    EXPECT_EQ(context_->feeds[0].time, 120);
    EXPECT_EQ(context_->feeds[0].details, c.detail);
    EXPECT_FALSE(std::filesystem::exists(Path("work/addresses.csv"))) << "no partial data file";
    if (c.usecase == CX::kUsecaseMergeOne) {
      ASSERT_EQ(context_->targets.size(), 1u);
      // The target arrives whole, not yet split into window and id. The splitting is tested on its
      // own in ReplyTargets.
      EXPECT_EQ(context_->targets[0].window, "*4711*cb-3*{\"letters\":true}");
      const std::string& json = context_->targets[0].json;
      EXPECT_NE(json.find("\"retok\":false"), std::string::npos) << json;
      EXPECT_NE(json.find("\"mailmergeparams\":{ \"_\":\"MailMergeParams\""), std::string::npos) << json;
      EXPECT_FALSE(std::filesystem::exists(Path("work/main.docx")));
      EXPECT_FALSE(std::filesystem::exists(Path("work/merge.csv")));
      EXPECT_EQ(LoggedWith(c.detail), logged) << "a mail merge logs nothing";
    } else {
      EXPECT_TRUE(context_->targets.empty());
      EXPECT_TRUE(std::filesystem::exists(Path("work/main.docx"))) << "not a mail merge: the record stays";
      // Measured against the count taken before the dispatch, so that messages from earlier runs
      // do not matter.
      EXPECT_EQ(LoggedWith(c.detail), logged + 1);
    }
    EXPECT_TRUE(Stamped(entry, "dataload", "Failed"));
  }
}

TEST_F(Downloads, AMailMergeLoadsItsDataThenItsDocumentAndUploadsTheFirstLetter) {
  QivDavCli::Testing::DavNginx nginx(Files{{"data/addresses", "Name\nAnna\n"}, {"doc/main", "main document"}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server("", false, nginx.Url(""));
  CX::DocEntry entry = Entry(server, "/doc/main", "docx");
  entry.datasourceUrl = AnsiStr(server.Url("/data/addresses").c_str());
  entry.datasource = AnsiStr(Path("work/addresses.csv").c_str());
  auto record = std::make_shared<CX::SplitMailing>();
  record->parameters = AnsiStr("*4711*cb-3*{}");
  record->baseName = AnsiStr("Letter");
  record->extension = AnsiStr("docx");
  entry.mailingParts = record;
  // The first operation starts further ones, which may run on threads of their own. The tracking
  // has to be on before the dispatch, or a thread started early would not be waited for.
  CX::TrackHttpOperationThreads(true);
  const HRESULT dispatched = CX::DataDownloader::Dispatch(false, nullptr, context_.get(), AnsiStr("onMerged"),
                                                          *transaction_, CX::kUsecaseMergeOne, entry,
                                                          KroBase::WsContext(entry.domainHref, kUser));
  // The synchronous dispatch covers the first operation and not necessarily the rest of the chain.
  // Without this wait the checks below could run while the document or the upload is still under
  // way.
  CX::WaitForHttpOperationThreads();
  CX::TrackHttpOperationThreads(false);
  ASSERT_EQ(dispatched, S_OK);
  EXPECT_EQ(Read(Path("work/addresses.csv")), "Name\nAnna\n");
  EXPECT_EQ(Read(S(entry.file)), "main document");
  EXPECT_EQ(followUps_.merged, 1);
  // Parts count from 1, so the first letter has its own address derived from the main document's.
  // The expected text is built with the same function as the production code, which leaves its
  // format to other tests.
  const std::string part = S(KroBase::MakePartUri(entry.url, 1, AnsiStr("Letter"), AnsiStr("docx"), nullptr));
  // 100 is kUsecaseMergeOne, so the upload keeps the usecase of the chain. The brackets are empty
  // because the callback "onMerged" is not passed on to it.
  EXPECT_EQ(followUps_.uploads, (std::vector<std::string>{"100 " + part + " []"}));
  EXPECT_NE(std::find(context_->notes.begin(), context_->notes.end(), "Uploading (serial letter)"),
            context_->notes.end());
  EXPECT_TRUE(context_->targets.empty()) << "the caller hears of the merge when its letters are uploaded";
  EXPECT_TRUE(context_->feeds.empty());
  EXPECT_TRUE(Stamped(entry, "dataload", "Succeeded"));
  EXPECT_TRUE(Stamped(entry, "download", "Succeeded"));
}

TEST(DownloadResults, TheDocumentAndTheMailMergeRepliesByteForByte) {
  const CX::WsidReference reference(true, AnsiStr("https://srv.example/qrndav/x?name=a.txt"), AnsiStr("anna"));
  CX::DocEntry entry(AnsiStr(""), reference);
  entry.AssignDocumentName(AnsiStr("a"), AnsiStr("txt"), AnsiStr("A"));
  CX::DocResult result;
  // A text together with S_OK makes a warning: the reply gets "retok":false and the caption
  // "Warning" although no operation failed.
  result.TrapFailure(AnsiStr("Careful"), S_OK);
  result.httpStatus = 200;
  // The page's script reads this text, so the order of the members, the CRLF after each comma and
  // the following space are fixed here. The member "httpstatus" appears because a status was set;
  // the results below have none and omit it.
  EXPECT_EQ(S(CX::MakeDocumentResultText(result, entry)),
            "{ \"_\":\"CB\",\r\n \"retok\":false,\r\n \"retcaption\":\"Warning\",\r\n \"retmsg\":\"Careful\",\r\n"
            " \"httpstatus\":200,\r\n \"final\":true,\r\n \"doc\":{ \"_\":\"Doc\",\r\n \"key\":\"\",\r\n"
            " \"url\":\"https://srv.example/qrndav/x?name=a.txt\",\r\n \"name\":\"a\",\r\n \"dispname\":\"A\",\r\n"
            " \"file\":\"\",\r\n \"state\":\"None\",\r\n \"size\":0}}");
  CX::DocResult ok;
  ok.Set(S_OK, AnsiStr());
  auto record = std::make_shared<CX::SplitMailing>();
  record->parameters = AnsiStr("*12*x");
  record->baseName = AnsiStr("L");
  record->extension = AnsiStr("odt");
  record->datasource = AnsiStr("d.csv");
  record->letterAddresses = {AnsiStr("A1"), AnsiStr("A2")};
  entry.mailingParts = record;
  // The record's parameters come out as "sourcefile", and the two addresses are joined to "A1;A2"
  // without a trailing semicolon. Options were not set and are still written, as an empty text.
  EXPECT_EQ(S(CX::MakeMailMergeResultText(ok, entry)),
            "{ \"_\":\"CB\",\r\n \"retok\":true,\r\n \"final\":true,\r\n \"mailmergeparams\":{ \"_\":"
            "\"MailMergeParams\",\r\n \"sourcefile\":\"*12*x\",\r\n \"name\":\"L\",\r\n \"extension\":\"odt\",\r\n"
            " \"options\":\"\",\r\n \"datasource\":\"d.csv\"},\r\n \"serialletteraddresses\":\"A1;A2\"}");
  // Without a record both merge members disappear, instead of being written empty.
  entry.mailingParts.reset();
  EXPECT_EQ(S(CX::MakeMailMergeResultText(ok, entry)), "{ \"_\":\"CB\",\r\n \"retok\":true,\r\n \"final\":true}");
}

TEST(DownloadResults, TheLastUploadedLetterClosesTheBulletinWithTheCount) {
  const CX::WsidReference reference(true, AnsiStr("https://srv.example/qrndav/x?name=a.docx"), AnsiStr("anna"));
  CX::DocEntry entry(AnsiStr(""), reference);
  auto record = std::make_shared<CX::SplitMailing>();
  // The number of parts is the number of letters to upload. The number of recorded addresses says
  // how many are done, so the merge is complete at three of each.
  record->parts = {AnsiStr("l1"), AnsiStr("l2"), AnsiStr("l3")};
  entry.mailingParts = record;
  RecordingContext context(nullptr);
  EXPECT_FALSE(CX::AllLettersUploaded(entry, &context));
  CX::LetterUploaded(entry, &context, AnsiStr("OBJ1"));
  CX::LetterUploaded(entry, &context, AnsiStr("OBJ2"));
  // Two of three letters are uploaded, so the answer is still false and the bulletin stays open.
  EXPECT_FALSE(CX::AllLettersUploaded(entry, &context));
  CX::LetterUploaded(entry, &context, AnsiStr("OBJ3"));
  // Recording the last address does not close the bulletin. The next call does, so
  // AllLettersUploaded is a question with an effect and is not to be repeated freely.
  EXPECT_TRUE(context.closes.empty());
  EXPECT_TRUE(CX::AllLettersUploaded(entry, &context));
  ASSERT_EQ(context.closes.size(), 1u);
  EXPECT_EQ(context.closes[0].time, 120);
  EXPECT_EQ(context.closes[0].text, "Uploaded (3 serial letters)");
  // The addresses stand in the order of the uploads, and the mail merge reply joins them in this
  // order.
  EXPECT_EQ(record->letterAddresses, (std::vector<AnsiStr>{AnsiStr("OBJ1"), AnsiStr("OBJ2"), AnsiStr("OBJ3")}));
}

TEST(ReplyTargets, OnlyAnAsteriskAndAWindowNameACaller) {
  struct Case {
    const char* target;
    bool names;
    const char* window;
    const char* id;
  };
  // The window must be digits directly after the asterisk, so "*47a1" and a lone "*" name nobody.
  // The id is optional and may be empty, as in "*4711**x", and anything after the third asterisk
  // is ignored.
  const Case cases[] = {
      {"*4711", true, "4711", ""},         {"*4711*cb-3", true, "4711", "cb-3"},
      {"*4711*cb-3*{\"j\":1}", true, "4711", "cb-3"}, {"*4711**x", true, "4711", ""},
      {"4711", false, "", ""},             {"*", false, "", ""},
      {"*47a1", false, "", ""},            {"", false, "", ""},
      {"C:\\merge\\source.docx", false, "", ""},
  };
  for (const Case& c : cases) {
    // The outputs start with other texts to show that they are emptied when the target names no
    // caller. A caller of the function therefore sees no leftover of an earlier target.
    AnsiStr window("x"), id("y");
    EXPECT_EQ(CX::SplitReplyTarget(AnsiStr(c.target), window, id), c.names) << c.target;
    EXPECT_EQ(S(window), c.window) << c.target;
    EXPECT_EQ(S(id), c.id) << c.target;
  }
  // An empty window is a failure, while a well-formed number without a window behind it is
  // S_FALSE. The latter is a success code, so a caller that closed its window meanwhile does not
  // break the chain.
  EXPECT_EQ(CX::ReplyToWindow(AnsiStr(""), AnsiStr(""), AnsiStr("cb"), AnsiStr("{}")), E_FAIL);
  EXPECT_EQ(CX::ReplyToWindow(AnsiStr("987654321"), AnsiStr(""), AnsiStr("cb"), AnsiStr("{}")), S_FALSE)
      << "no such window: nothing is sent";
}

TEST(ConflictMarks, TheConflictAndThePendingActionOfAnObjectKeyGoOnlyWhereAsked) {
  const AnsiStr key("HKEY_CURRENT_USER\\Software\\Quendrix\\QivTestConflictMarks\\obj");
  const Registry object(key);
  // A run that was aborted may have left the key with a conflict in it, and the first expectation
  // needs an object without one.
  object.RemoveKey();
  EXPECT_FALSE(CX::HasPendingConflict(key));
  ASSERT_TRUE(object.Write(AnsiStr("conflict"), AnsiStr("cleanpoint"), AnsiStr("")));
  EXPECT_FALSE(CX::HasPendingConflict(key)) << "an empty clean point is no conflict";
  ASSERT_TRUE(object.Write(AnsiStr("conflict"), AnsiStr("cleanpoint"), AnsiStr("2026-12-19T10:00:00")));
  ASSERT_TRUE(object.Write(AnsiStr(""), AnsiStr("detailsaction"), AnsiStr("resconf")));
  ASSERT_TRUE(object.Write(AnsiStr(""), AnsiStr("detailsactionargument"), AnsiStr("cp|message")));
  ASSERT_TRUE(object.Write(AnsiStr(""), AnsiStr("recent"), AnsiStr("download now")));
  EXPECT_TRUE(CX::HasPendingConflict(key));
  // Removes the action and its argument together, as the argument means nothing alone. The
  // conflict has to survive, because an action can be reset while the conflict is still open.
  CX::UnmarkDetailsAction(key);
  EXPECT_TRUE(CX::HasPendingConflict(key)) << "the action's reset keeps the conflict";
  EXPECT_FALSE(object.IsValueName(AnsiStr("detailsaction")));
  EXPECT_FALSE(object.IsValueName(AnsiStr("detailsactionargument")));
  CX::UnmarkConflict(key);
  EXPECT_FALSE(object.IsKey(AnsiStr("conflict")));
  // An unrelated value of the same key, which shows that the two functions delete what they name
  // and not the object's whole key.
  EXPECT_EQ(S(object.Read(AnsiStr(""), AnsiStr("recent"), AnsiStr())), "download now") << "the rest stays";
  // An empty key path touches nothing.
  CX::UnmarkConflict(AnsiStr());
  CX::UnmarkDetailsAction(AnsiStr());
  // The empty path must be answered without opening a key, since an entry may have no object key.
  EXPECT_FALSE(CX::HasPendingConflict(AnsiStr()));
  Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\QivTestConflictMarks")).RemoveKey();
}

}  // namespace
