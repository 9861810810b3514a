// "CryptContents" through a real user context whose transfers download from nginx: one transfer per
// listed document in order, the first failure to start ending the list with code 1008, and the
// direction of each transfer. The page's report and the upload that follows a download belong to the
// client UI and the upload work: a recording context and follow-up stand in for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/doccalls/cryptcontents.h"
#include "clients/base/documents/docentry.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/opening/downloadcontext.h"
#include "clients/online/wincx/transfers/contentcipher.h"
#include "clients/online/wincx/context/usercontext.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
const AnsiStr kUser("crypter");

KVMap Dic(const std::string& json) {
  Val value;
  AnsiStr error;
  EXPECT_TRUE(QivGuiBase::JSON2Val(AnsiStr(json.c_str()), value, error)) << json;
  return value.GetType() == QivGuiBase::VAL_DIC ? value.GetDic() : KVMap();
}

class SilentContext final : public CX::IDownloadContext {
 public:
  explicit SilentContext(CX::QrnUserContext* cx) : cx_(cx) {}
  CX::IUserContextMain* GetMain() override { return cx_; }
  CX::IHttpDAV* GetDav() override { return cx_; }
  bool IsBulletinMarked(uint32_t) override { return false; }
  void SetBulletinNote(uint32_t, const AnsiStr&) override {}
  void SetBulletinMeter(uint32_t, int64_t, int64_t, bool, bool) override {}
  void FeedBulletin(uint32_t, LONG, const AnsiStr&, const AnsiStr&, bool) override {}
  void CloseBulletin(uint32_t, LONG, const AnsiStr&) override {}
  void HideBulletinProgress(uint32_t) override {}
  void HideBulletinDetailsAction(uint32_t) override {}
  HRESULT ReplyToCaller(const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&) override { return S_OK; }
  HRESULT ReplyToTarget(const AnsiStr&, const AnsiStr&) override { return S_OK; }
  HRESULT DecryptFile(const Monitoring::MonTransaction&, AnsiStr&, AnsiStr&, const AnsiStr&, const AnsiStr&,
                      const AnsiStr&) override {
    return E_NOTIMPL;
  }
  HRESULT ChoosePrinter(const AnsiStr&, AnsiStr&) override { return E_NOTIMPL; }
  void WakeTracking() override {}

 private:
  CX::QrnUserContext* cx_;
};

// The upload that follows each finished download: what it was given.
class RecordingUploads final : public CX::IDownloadFollowUps {
 public:
  struct Upload {
    int32_t usecase;
    std::string url, file, callback, window, id, key;
  };
  HRESULT StartUpload(bool, const CXCommon::FileOwnerKey*, CX::IDownloadContext*, const AnsiStr& callback,
                      const AnsiStr& window, const AnsiStr& id, const Monitoring::MonTransaction&, int32_t usecase,
                      const CX::DocEntry& entry, const KroBase::WsContext&) override {
    std::lock_guard<std::mutex> hold(lock_);
    uploads_.push_back({usecase, S(entry.url), S(entry.file), S(callback), S(window), S(id), S(entry.encryptionKeyRef)});
    changed_.notify_all();
    return S_OK;
  }
  std::vector<Upload> WaitFor(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(60), [&] { return uploads_.size() >= count; });
    return uploads_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Upload> uploads_;
};

class CryptContents : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    CX::TrackHttpOperationThreads(true);
    ASSERT_TRUE(nginx_.Running()) << nginx_.Error();
    std::filesystem::create_directories(nginx_.Dir() + "/doc");
    for (const char* name : {"one", "two", "three"}) httptest::WriteFile(nginx_.Dir() + "/doc/" + name, name);
    contextUrl_ = AnsiStr(nginx_.Url("/").c_str());
    KroBase::GetCXRegistry(contextUrl_, kUser).RemoveKey();
    cx_ = CX::QrnUserContext::Create(contextUrl_, kUser);
    ASSERT_NE(cx_, nullptr);
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(contextUrl_, kUser));
    context_ = std::make_unique<SilentContext>(cx_);
    CX::SetDownloadFollowUps(&uploads_);
    for (const char* name : {"Encrypt", "Decrypt"})
      std::filesystem::remove_all(QivTest::HostPathOf(S(KroBase::GetNatDir(AnsiStr(name)).GetName())));
  }
  void TearDown() override {
    CX::WaitForHttpOperationThreads();
    CX::SetDownloadFollowUps(nullptr);
    context_.reset();
    if (cx_ != nullptr) cx_->Release();
    KroBase::GetCXRegistry(contextUrl_, kUser).RemoveKey();
  }

  // The document on the server, encrypted with the key.
  void Encrypt(const char* name, const std::string& plain, const char* key) {
    const std::string clear = nginx_.Dir() + "/clear.bin";
    httptest::WriteFile(clear, plain);
    CX::CipherStream stream;
    bool cipherFailed = false;
    ASSERT_TRUE(CX::InitCipherStream(stream, true, AnsiStr(key), CX::kCipherBlockSize));
    ASSERT_TRUE(CX::CopyFileCiphered(stream, AnsiStr(clear.c_str()),
                                     AnsiStr((nginx_.Dir() + "/doc/" + name).c_str()), cipherFailed));
  }
  std::string Entry(const char* name, const std::string& extension) {
    return R"({"url": ")" + nginx_.Url(std::string("/doc/") + name) + R"(?mx=QOZ.1.2.3.)" + std::to_string(++object_) +
           R"(", "hint": ")" + name + R"(", "extension": ")" + extension + R"(", "objaddress": "ignored"})";
  }
  void Run(const std::string& indata, Val& outdata, Val& faildata) {
    const KVMap request = Dic(R"({"method": "CryptContents", "src": "4711", "srcid": "cb-3", "indata": )" + indata + "}");
    const KVMap input = Dic(indata);
    CX::NativeArgs args{request, input, outdata, faildata};
    CX::CryptContents(*cx_, context_.get(), args);
  }
  // The documents asked for, once the log names at least count of them: nginx logs a request after
  // answering it, so a download the client has already finished may not be in the log yet.
  std::vector<std::string> Requested(size_t count = 0) const {
    std::vector<std::string> paths;
    nginx_.LogLinesWhen([&](const std::vector<std::string>& lines) {
      paths.clear();
      for (const std::string& line : lines) {
        const size_t at = line.find(" /doc/");
        if (at != std::string::npos) paths.push_back(line.substr(at + 1, line.find('?', at) - at - 1));
      }
      return paths.size() >= count;
    });
    return paths;
  }

  httptest::NginxServer nginx_{"location /doc/ { alias @DIR@/doc/; }\n"};
  AnsiStr contextUrl_;
  CX::QrnUserContext* cx_ = nullptr;
  std::unique_ptr<SilentContext> context_;
  RecordingUploads uploads_;
  int object_ = 0;
};

TEST_F(CryptContents, ASecondEntryThatCannotStartEndsTheListAfterTheFirstAndBeforeTheThird) {
  // No work file can be made for an extension longer than any path.
  const std::string unusable(300, 'x');
  Encrypt("one", "one, in the clear", "key-ref-9");
  Val outdata, faildata;
  Run(R"({"encrypt": "true", "jsin": "{\"cb\":1}", "enckey": "key-ref-9", "entries": [)" + Entry("one", "docx") + ", " +
          Entry("two", unusable) + ", " + Entry("three", "docx") + "]}",
      outdata, faildata);
  ASSERT_EQ(faildata.GetType(), QivGuiBase::VAL_DIC);
  const KVMap failure = faildata.GetDic();
  EXPECT_EQ(failure.GetPtr(AnsiStr("code"))->GetInt(), 1008);
  const KVMap detail = failure.GetPtr(AnsiStr("detail"))->GetDic();
  EXPECT_EQ(detail.GetPtr(AnsiStr("retok"))->GetType(), QivGuiBase::VAL_BOOL);
  EXPECT_FALSE(detail.GetPtr(AnsiStr("retok"))->GetBool());
  EXPECT_EQ(S(detail.GetPtr(AnsiStr("retcaption"))->GetStr()), "Error");
  EXPECT_FALSE(S(detail.GetPtr(AnsiStr("retmsg"))->GetStr()).empty());
  EXPECT_EQ(S(failure.GetPtr(AnsiStr("request"))->GetDic().GetPtr(AnsiStr("method"))->GetStr()), "CryptContents");
  EXPECT_EQ(outdata.GetType(), QivGuiBase::VAL_NIL);

  // The first ran to its upload, as a decryption ("encrypt" was a text) with the key reference,
  // reporting to the page; its work file in "Decrypt" holds the plain content.
  const std::vector<RecordingUploads::Upload> uploads = uploads_.WaitFor(1);
  CX::WaitForHttpOperationThreads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].usecase, 80);
  EXPECT_EQ(uploads[0].url.find(nginx_.Url("/doc/one")), 0u);
  EXPECT_EQ(uploads[0].callback, R"({"cb":1})");
  EXPECT_EQ(uploads[0].window, "4711");
  EXPECT_EQ(uploads[0].id, "cb-3");
  EXPECT_EQ(std::filesystem::path(QivTest::HostPathOf(uploads[0].file)).parent_path().filename(), "Decrypt");
  EXPECT_EQ(QivTest::ReadHostFile(QivTest::HostPathOf(uploads[0].file)), "one, in the clear");
  // The third was never asked for.
  EXPECT_EQ(Requested(1), std::vector<std::string>{"/doc/one"});
}

TEST_F(CryptContents, AnEncryptionStartsEachTransferWithTheKeyReference) {
  Val outdata, faildata;
  Run(R"({"encrypt": true, "enckey": "key-ref-9", "entries": [)" + Entry("one", "txt") + ", " + Entry("two", "txt") + "]}",
      outdata, faildata);
  EXPECT_EQ(faildata.GetType(), QivGuiBase::VAL_NIL);
  const std::vector<RecordingUploads::Upload> uploads = uploads_.WaitFor(2);
  CX::WaitForHttpOperationThreads();
  ASSERT_EQ(uploads.size(), 2u);
  // Each transfer runs on a thread of its own: nginx logs them in the order they end.
  std::vector<std::string> asked = Requested(2);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"/doc/one", "/doc/two"}));
  for (const RecordingUploads::Upload& upload : uploads) {
    EXPECT_EQ(upload.usecase, 70);
    EXPECT_EQ(upload.callback, "");
    EXPECT_EQ(upload.window, "4711");
    EXPECT_EQ(upload.id, "cb-3");
    EXPECT_EQ(upload.key, "key-ref-9");
    EXPECT_EQ(std::filesystem::path(QivTest::HostPathOf(upload.file)).parent_path().filename(), "Encrypt");
  }
}

TEST_F(CryptContents, NoEntriesNoFailure) {
  for (const char* indata : {R"({"encrypt": true, "entries": []})", R"({"entries": "none"})", "{}"}) {
    Val outdata, faildata;
    Run(indata, outdata, faildata);
    EXPECT_EQ(faildata.GetType(), QivGuiBase::VAL_NIL) << indata;
    EXPECT_EQ(outdata.GetType(), QivGuiBase::VAL_NIL) << indata;
  }
  EXPECT_TRUE(Requested().empty());
}

}  // namespace
