// The clipboard's three requests through the real HTTP operations of a user context: the property
// request against Apache's mod_dav_fs behind the loopback adapter (which logs what was sent), the
// content download and the link text against the loopback server. The user context's decryption is
// the key server's: a stand-in decrypts with the content cipher and a key of the test's own.
#include "clients/online/wincx/server/cliploaders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/testing/apachedav.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "clients/online/wincx/transfers/contentcipher.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivGuiBase::AnsiStr;

const AnsiStr kClipUser("clipper");
const AnsiStr kClipKey("clip-key-7");

std::string ClipS(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Decrypts with the content cipher and the test's key; notes what it was asked.
class CipherContext final : public cxtest::UserContextMainStub {
 public:
  // The key argument is the object's address, which is just recorded; the cipher works with key_.
  // A failure may come from setting up the stream or from copying, and both give the same text and
  // E_FAIL.
  HRESULT STDMETHODCALLTYPE Decrypt(const Monitoring::MonTransaction&, AnsiStr& error, AnsiStr&, const AnsiStr& key,
                                    const AnsiStr& source, const AnsiStr& target) override {
    ++calls;
    askedKey = ClipS(key);
    askedSource = ClipS(source);
    CX::CipherStream stream;
    bool failed = false;
    // The second argument picks the direction: false decrypts here, true encrypts in Encrypted
    // below.
    if (!CX::InitCipherStream(stream, false, key_, CX::kCipherBlockSize) ||
        !CX::CopyFileCiphered(stream, source, target, failed)) {
      error = AnsiStr("The document decryption has failed");
      return E_FAIL;
    }
    return S_OK;
  }
  void UseKey(const AnsiStr& key) { key_ = key; }
  int calls = 0;
  std::string askedKey, askedSource;

 private:
  // Starts as the key that Encrypted uses, so a fresh context can decrypt the fixture's files
  // until UseKey changes it.
  AnsiStr key_ = kClipKey;
};

// Joins temporary files with an open user context. The context's own base address is not the
// server under test: each test passes the full URL of its loopback server to the verb it calls.
class ClipLoaders : public cxtest::ServerContextTest<QivTest::TempFiles> {
 protected:
  // The directory for temporary files is set up before the context is opened, and TearDown goes
  // the opposite way.
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    OpenContext(AnsiStr("http://127.0.0.1:9/"), kClipUser, true);
  }
  void TearDown() override {
    cxtest::ServerContextTest<QivTest::TempFiles>::TearDown();
    QivTest::TempFiles::TearDown();
  }

  // Returns the cipher bytes of the text by way of two files, plain.bin and cipher.bin. The names
  // are fixed, so a second call in one test overwrites the files of the first.
  std::string Encrypted(const std::string& plain) {
    Put(Path("plain.bin"), plain);
    CX::CipherStream stream;
    bool failed = false;
    EXPECT_TRUE(CX::InitCipherStream(stream, true, kClipKey, CX::kCipherBlockSize));
    EXPECT_TRUE(CX::CopyFileCiphered(stream, AnsiStr(Path("plain.bin").c_str()), AnsiStr(Path("cipher.bin").c_str()),
                                     failed));
    return Read(Path("cipher.bin"));
  }
};

// The expected texts are spelled out, so a changed space, order or tag in the body fails the test.
// The namespace is taken from the constant, and its ending is checked separately below.
TEST(ClipPropfindBody, TheTwoAndTheFivePropertyFormsByteForByte) {
  const std::string head = std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\">  ") +
                           "<D:prop xmlns:qrn=\"" + CX::kQrnDavNamespace + "\">";
  EXPECT_EQ(ClipS(CX::MakeClipPropfindBody(true)), head + "<D:displayname /><D:isfolder /></D:prop></D:propfind>");
  EXPECT_EQ(ClipS(CX::MakeClipPropfindBody(false)),
            head + "<D:displayname /><D:creationdate /><D:getlastmodified /><D:isfolder />"
                   "<qrn:QOZDESK_1_1_objprohibitdownload /></D:prop></D:propfind>");
  EXPECT_EQ(std::string(CX::kQrnDavNamespace).substr(std::string(CX::kQrnDavNamespace).size() - 5), "/swc/");
}

// Both forms reach the WebDAV server as they were made, with "Depth: 0", on a thread of their own;
// busy clears once the answer is in, and the status and body are the server's.
TEST_F(ClipLoaders, ThePropertyRequestSendsItsBodyWithDepthZeroAndClearsBusyWithTheAnswer) {
  cxtest::ApacheDavServer apache;
  ASSERT_TRUE(apache.Running()) << apache.Error();
  apache.MakeFolder("Reports");
  cxtest::LoopbackServer server("", false, apache.Url(""));
  CX::IHttpDAV* dav = cx_;
  // Switched on before the first asynchronous call, so that the threads started below are known to
  // WaitForHttpOperationThreads.
  CX::TrackHttpOperationThreads(true);
  int n = 0;
  for (const bool namesOnly : {true, false}) {
    // Created on the heap because the destructor is private: the object ends through its count,
    // and the test gives up its own reference with Unlink.
    auto* propfind = new CX::NatClipPropfind(namesOnly);
    // busy_ starts as true, so a waiter that looks before the request has even begun does not take
    // it for finished.
    EXPECT_TRUE(propfind->IsBusy());
    // n runs in step with namesOnly: pass 0 asks for the folder with the short form, pass 1 for
    // doc.txt with the long form.
    const std::string url = server.Url(n == 0 ? "/Reports/" : "/doc.txt");
    // With the asynchronous flag, S_OK just means that the thread was started. The request's own
    // outcome is read from the propfind object after the wait.
    ASSERT_EQ(dav->PropFind(*transaction_, AnsiStr(url.c_str()), propfind->AsProvider(), propfind->AsProcessor(), true,
                            false),
              S_OK);
    CX::WaitForHttpOperationThreads();
    EXPECT_FALSE(propfind->IsBusy());
    EXPECT_EQ(propfind->GetResult(), S_OK);
    // 207 is WebDAV's Multi-Status, the usual answer to a PROPFIND.
    EXPECT_EQ(propfind->GetStatus(), 207u);
    const std::string body = ClipS(propfind->GetBody());
    EXPECT_NE(body.find(n == 0 ? "Reports" : "doc.txt"), std::string::npos) << body;
    if (!namesOnly) {
      EXPECT_NE(body.find("getlastmodified"), std::string::npos) << body;
    }
    propfind->Unlink();
    ++n;
  }
  CX::TrackHttpOperationThreads(false);
  const std::vector<cxtest::LoopbackRequest> requests = server.Requests();
  // An assertion that ends the test, since the loop below indexes both entries.
  ASSERT_EQ(requests.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].method, "PROPFIND");
    EXPECT_EQ(requests[i].Header("Depth"), "0");
    // i == 0 gives back the namesOnly value of the first pass, so each logged body is compared
    // with the form that was sent.
    EXPECT_EQ(requests[i].body, ClipS(CX::MakeClipPropfindBody(i == 0)));
  }
}

// A plain answer is left as downloaded; an answer marked "X-QRN-ENCRYPT: 7" is decrypted in place
// through the user context with the object's address; a failed download leaves no file behind.
TEST_F(ClipLoaders, TheContentDownloadDecryptsAMarkedAnswerAndLeavesNothingAfterAFailure) {
  // The doubled backslash leaves an escape for the JSON parser, which turns it into the newline
  // expected in the first case. The second answer carries the header with 6, to show that the
  // header's presence alone does not start a decryption.
  cxtest::LoopbackServer server(std::string(R"({"answers": {
      "/doc/plain": {"status": 200, "body": )") + "\"Minutes of the board\\n\"" + R"(},
      "/doc/marked-plain": {"status": 200, "body": "not encrypted at all", "headers": {"X-QRN-ENCRYPT": "6"}},
      "/doc/gone": {"status": 404, "reason": "Not Found", "body": "no such object"}}})");
  CX::IHttpDAV* dav = cx_;
  CipherContext context;
  struct Case {
    const char* path;
    HRESULT result;
    const char* content;  // null: no file
  };
  const Case cases[] = {
      {"/doc/plain", S_OK, "Minutes of the board\n"},
      {"/doc/marked-plain", S_OK, "not encrypted at all"},
      {"/doc/gone", E_FAIL, nullptr},
  };
  CX::TrackHttpOperationThreads(true);
  for (const Case& c : cases) {
    // substr(5) cuts off "/doc/", so "/doc/gone" is downloaded to "contentgone" and each case has
    // a file of its own.
    const std::string file = Path(std::string("content") + std::string(c.path).substr(5));
    auto* loader = new CX::NatClipDataLoader(AnsiStr(file.c_str()), AnsiStr("QOZ.1.1001.1.7"), &context,
                                             KroBase::WsContext(AnsiStr("http://127.0.0.1:9/"), kClipUser));
    EXPECT_TRUE(loader->IsBusy());
    ASSERT_EQ(dav->Get(*transaction_, AnsiStr(server.Url(c.path).c_str()), loader->AsProvider(), loader->AsProcessor(),
                       true, false),
              S_OK);
    CX::WaitForHttpOperationThreads();
    EXPECT_FALSE(loader->IsBusy()) << c.path;
    // For the 404 the request was still started with S_OK; the failure shows up here, as E_FAIL
    // from the file writer's ResponseLeave.
    EXPECT_EQ(loader->GetResult(), c.result) << c.path;
    if (c.content != nullptr) {
      EXPECT_EQ(Read(file), c.content) << c.path;
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << c.path;
    }
    loader->Unlink();
  }
  CX::TrackHttpOperationThreads(false);
  // One context serves all three cases, so a decryption in any of them would show in this count.
  EXPECT_EQ(context.calls, 0) << "only the value 7 asks for a decryption";
}

TEST_F(ClipLoaders, AnEncryptedAnswerIsReplacedByItsDecryptionAndAFailedOneStaysAsItCame) {
  const std::string plain = "Minutes of the board\n";
  // nginx serves the raw cipher bytes, and the loopback server passes them on with the header that
  // marks them as encrypted.
  const std::string cipher = Encrypted(plain);
  QivDavCli::Testing::DavNginx nginx({{"doc/secret", cipher}});
  ASSERT_TRUE(nginx.Running());
  cxtest::LoopbackServer server(R"({"answers": {
      "/doc/secret": {"proxy": true, "headers": {"X-QRN-ENCRYPT": "7"}}}})",
                                false, nginx.Url(""));
  CX::IHttpDAV* dav = cx_;
  CipherContext context;
  const std::string file = Path("secret.txt");
  auto* loader = new CX::NatClipDataLoader(AnsiStr(file.c_str()), AnsiStr("QOZ.1.1001.1.7"), &context,
                                           KroBase::WsContext(AnsiStr("http://127.0.0.1:9/"), kClipUser));
  // Synchronous this time: ResponseLeave, decryption included, has run when Get returns, so no
  // wait is needed before the checks.
  ASSERT_EQ(dav->Get(*transaction_, AnsiStr(server.Url("/doc/secret").c_str()), loader->AsProvider(),
                     loader->AsProcessor(), false, false),
            S_OK);
  EXPECT_FALSE(loader->IsBusy());
  EXPECT_EQ(loader->GetResult(), S_OK);
  EXPECT_EQ(Read(file), plain);
  EXPECT_EQ(context.calls, 1);
  EXPECT_EQ(context.askedKey, "QOZ.1.1001.1.7");
  // The received file is the source. The target was a second file beside it, which the move then
  // put in its place, so the last check finds no ".decrypted" left.
  EXPECT_EQ(context.askedSource, file);
  EXPECT_FALSE(std::filesystem::exists(file + ".decrypted"));
  loader->Unlink();

  // Another key fails the decryption: the download's own result stands and the file stays as it came.
  const std::string other = Path("other.txt");
  CipherContext wrong;
  // The server still sends the same cipher bytes, but the context now decrypts with a key that
  // does not fit and returns E_FAIL.
  wrong.UseKey(AnsiStr("another key"));
  auto* second = new CX::NatClipDataLoader(AnsiStr(other.c_str()), AnsiStr("QOZ.1.1001.1.8"), &wrong,
                                           KroBase::WsContext(AnsiStr("http://127.0.0.1:9/"), kClipUser));
  ASSERT_EQ(dav->Get(*transaction_, AnsiStr(server.Url("/doc/secret").c_str()), second->AsProvider(),
                     second->AsProcessor(), false, false),
            S_OK);
  // The decryption's failure goes into the message alone, so GetResult still tells of the
  // download. The content equals the cipher text, which shows that the source was not written to.
  EXPECT_EQ(second->GetResult(), S_OK);
  EXPECT_EQ(wrong.calls, 1);
  EXPECT_EQ(Read(other), cipher);
  EXPECT_FALSE(std::filesystem::exists(other + ".decrypted"));
  second->Unlink();
}

// The link text comes back on the calling thread with no body sent.
TEST_F(ClipLoaders, TheLinkLoaderCollectsTheAnswerTextAndSendsNoBody) {
  cxtest::LoopbackServer server(R"({"answers": {"/link": {"status": 200, "body": "<a href=\"x\">Report</a>"}}})");
  CX::IHttpDAV* dav = cx_;
  auto* link = new CX::LinkLoader();
  ASSERT_EQ(dav->Get(*transaction_, AnsiStr(server.Url("/link").c_str()), link->AsProvider(), link->AsProcessor(),
                     false, false),
            S_OK);
  EXPECT_EQ(ClipS(link->GetText()), "<a href=\"x\">Report</a>");
  EXPECT_EQ(link->GetStatus(), 200u);
  // Asked through the provider interface, which is how an operation sees the object, so the
  // virtual call has to reach the override.
  EXPECT_FALSE(static_cast<CX::IHttpRequestProvider*>(link)->IsCancelled());
  link->Unlink();
  const std::vector<cxtest::LoopbackRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // LinkLoader sets no source text, and Get passes no body flag to the operation.
  EXPECT_TRUE(requests[0].body.empty());
}

}  // namespace
