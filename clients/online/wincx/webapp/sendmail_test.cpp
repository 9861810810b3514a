// "SendMail" against nginx: the claim of the one message, the attachments fetched into their own
// folders and removed again, the server's own addresses only, the length of an attachment's path, the
// images of a body made local, and what reaches the mail client.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/files/unique.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
namespace fs = std::filesystem;

// Called while the program's globals are set up, ahead of the tests, which write to the registry
// and the temporary directory.
const bool g_placesSet = (plattest::PrivatePlaces(), true);
const AnsiStr kUser("mailtester");

// Started on the first call and shared by the tests of the process. It serves the directory
// "files" below "/qrn/", the same path that the context gets as its domain.
httptest::NginxServer& Nginx() {
  static httptest::NginxServer server("location /qrn/ { alias @DIR@/files/; }\n");
  return server;
}

// A file that can't be opened reads as empty text, so a comparison with the expected content
// fails.
std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// What the mail client got, and a hand-over that may wait until the test lets it go on.
class RecordingMailClient : public CX::IMailClient {
 public:
  void Detect(CX::MailMessage& message) override { message.detected = true; }
  // Copies what it is given while the call is still running: the message is cleared by the next
  // claim, and the attachment files are deleted soon after this returns. The test reads the copies
  // later.
  void Send(CX::MailMessage& message, bool preferSimpleMapi) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++sends;
    simple = preferSimpleMapi;
    subject = message.subject.GetStr();
    plain = message.plainBody.GetStr();
    html = message.htmlBody.GetStr();
    signature = message.appendSignature;
    recipients.clear();
    for (const auto* list : {&message.to, &message.cc, &message.bcc})
      for (const CX::MailRecipient& r : *list)
        recipients.push_back(std::string(r.name.GetStr()) + "|" + r.type.GetStr() + "|" + r.address.GetStr());
    attachments.clear();
    // The content has to be read here, as the file no longer exists once the handler has returned.
    for (const CX::MailAttachment& a : message.attachments)
      attachments.push_back({a.path.GetStr(), Native(a.path), a.displayName.GetStr(), Read(fs::path(Native(a.path)))});
    // Set after the copying, so a test woken by WaitEntered finds the record complete.
    entered = true;
    changed_.notify_all();
    // Waiting gives up the mutex, which lets Release get in. Without a hold the condition is true
    // at once and the call goes straight on.
    changed_.wait(lock, [this] { return !hold; });
    message.error = AnsiStr(error.c_str());
  }
  // The flag is not set back afterwards, so this waits for the first hand-over of a test.
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold = false;
    changed_.notify_all();
  }
  // The host path of a path of the layer (its drive C: is the host's root).
  static std::string Native(const AnsiStr& path) {
    std::string text = path.GetStr();
    // "C:\tmp\a.txt" becomes "/tmp/a.txt": the drive is cut off here and the separators are turned
    // below.
    if (text.size() >= 2 && text[1] == ':') text.erase(0, 2);
    for (char& c : text)
      if (c == '\\') c = '/';
    return text;
  }

  // The path is kept in two forms: as the message had it, for checking its length, and as a host
  // path, for looking at the file.
  struct Attachment {
    std::string path, native, name, content;
  };
  int sends = 0;
  bool simple = false, signature = false, entered = false, hold = false;
  std::string subject, plain, html, error;
  std::vector<std::string> recipients;
  std::vector<Attachment> attachments;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Runs the real handler against a local web server, with a recording client in place of the user's
// mail program. SetUp installs the client and creates the context; Send then calls the handler
// directly and returns its failure value.
class SendMail : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static runs the setup of the HTTP layer once per process. Its result is kept, so a
    // failure stops the later tests too.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
    files_ = fs::path(Nginx().Dir()) / "files";
    fs::create_directories(files_ / "img");
    for (const char* name : {"a.txt", "b.txt"}) std::ofstream(files_ / name) << "content of " << name;
    CX::SetMailClient(&client_);
    domain_ = AnsiStr(Nginx().Url("/qrn/").c_str());
    // Removes what is stored in the registry for this server and user, so that a test doesn't
    // depend on earlier runs.
    KroBase::GetCXRegistry(domain_, kUser).RemoveKey();
    cx_ = CX::QrnUserContext::Create(domain_, kUser);
    ASSERT_NE(cx_, nullptr);
    // The folder in which FetchAttachmentFile makes its "plg" folders, as a host path.
    scratch_ = fs::path(RecordingMailClient::Native(QivGuiBase::GetTempDirectory())) / "quendrix.plugin";
  }
  void TearDown() override {
    // The client is a member of the fixture, so it is taken out of use here, after the context and
    // before it is destroyed. The context is null if SetUp stopped early.
    if (cx_ != nullptr) cx_->Release();
    CX::SetMailClient(nullptr);
  }
  Val Send(const std::string& indata) {
    // The parsed input is used both inside the request and as the argument of its own that the
    // handler reads.
    const KVMap in = cxtest::ParseRequest(indata);
    KVMap request;
    request.SetEntry(AnsiStr("method"), Val(AnsiStr("SendMail")));
    request.SetEntry(AnsiStr("indata"), Val(in));
    Val outdata, faildata;
    CX::NativeArgs args{request, in, outdata, faildata};
    cx_->MsgSend_SendMail(args);
    EXPECT_EQ(outdata.GetType(), QivGuiBase::VAL_NIL);
    return faildata;
  }
  std::set<std::string> ScratchFolders() const {
    std::set<std::string> names;
    std::error_code ignored;
    // With the error code a folder that doesn't exist yet gives an empty set and no exception.
    for (const auto& entry : fs::directory_iterator(scratch_, ignored)) names.insert(entry.path().filename().string());
    return names;
  }
  std::string Url(const std::string& path) const { return Nginx().Url("/qrn/" + path); }
  // Puts the texts into the JSON unescaped, so they must not contain quotes or backslashes.
  std::string Attachment(const std::string& path, const std::string& name, const std::string& extension) const {
    return R"({"url": ")" + Url(path) + R"(", "name": ")" + name + R"(", "extension": ")" + extension + R"("})";
  }

  RecordingMailClient client_;
  CX::QrnUserContext* cx_ = nullptr;
  AnsiStr domain_;
  fs::path files_, scratch_;
};

TEST_F(SendMail, ASecondCallWhileTheFirstWaitsForTheMailClientGets4001WithoutCause) {
  // Set before the thread starts, otherwise the first call could pass the client without stopping.
  client_.hold = true;
  Val first;
  std::thread sending([&] { first = Send(R"({"subject": "first", "attachmenturls": [)" + Attachment("a.txt", "a", "txt") + "]}"); });
  // From here on the first call is known to own the message. Without the wait the second call
  // might win the claim.
  client_.WaitEntered();
  // Made on the test's own thread: it has to come back while the first call is still held, or
  // Release would not be reached.
  const Val second = Send(R"({"subject": "second"})");
  ASSERT_EQ(second.GetType(), QivGuiBase::VAL_DIC);
  EXPECT_EQ(second.GetDic().GetPtr(AnsiStr("code"))->GetInt(), 4001);
  EXPECT_EQ(second.GetDic().GetPtr(AnsiStr("cause")), nullptr) << cxtest::JsonText(second);
  EXPECT_NE(second.GetDic().GetPtr(AnsiStr("request")), nullptr);
  client_.Release();
  sending.join();
  EXPECT_EQ(first.GetType(), QivGuiBase::VAL_NIL) << cxtest::JsonText(first);
  // The refused call never reached the client, and the subject checked next shows that it did not
  // change the first call's message.
  EXPECT_EQ(client_.sends, 1);
  EXPECT_EQ(client_.subject, "first");
  ASSERT_EQ(client_.attachments.size(), 1u);
  EXPECT_EQ(client_.attachments[0].content, "content of a.txt");
  EXPECT_FALSE(fs::exists(client_.attachments[0].native)) << "removed after the hand-over";
  EXPECT_FALSE(fs::exists(fs::path(client_.attachments[0].native).parent_path()));
  // The message is free again.
  EXPECT_EQ(Send(R"({"subject": "third"})").GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(client_.sends, 2);
}

TEST_F(SendMail, AFailingThirdAttachmentSendsNothingAndRemovesTheFirstTwo) {
  // Folders may be there already, so the test compares before and after instead of expecting none.
  const std::set<std::string> before = ScratchFolders();
  const Val failure = Send(R"({"subject": "s", "attachmenturls": [)" + Attachment("a.txt", "a", "txt") + ", " +
                           Attachment("b.txt", "b", "txt") + ", " + Attachment("missing.txt", "m", "txt") + "]}");
  ASSERT_EQ(failure.GetType(), QivGuiBase::VAL_DIC);
  const KVMap map = failure.GetDic();
  EXPECT_EQ(map.GetPtr(AnsiStr("code"))->GetInt(), 4002);
  ASSERT_NE(map.GetPtr(AnsiStr("cause")), nullptr);
  // The cause carries the server's 404 for the third file, so the failure comes from the download
  // and not from the check of the address.
  EXPECT_NE(std::string(map.GetPtr(AnsiStr("cause"))->GetStr().GetStr()).find("404"), std::string::npos)
      << cxtest::JsonText(failure);
  EXPECT_EQ(client_.sends, 0);
  EXPECT_EQ(ScratchFolders(), before) << "the files and their folders are gone";
  // The server may write its log a little after it has answered, so this waits for the line to
  // appear.
  const std::vector<std::string> log = Nginx().LogLinesWhen([](const std::vector<std::string>& lines) {
    return !lines.empty() && lines.back().find("missing.txt") != std::string::npos;
  });
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("missing.txt"), std::string::npos);
  // The message was given up and cleared: the next call sends only its own.
  EXPECT_EQ(Send(R"({"plainbody": "p"})").GetType(), QivGuiBase::VAL_NIL);
  // The failed call had the subject "s" and two attachments fetched; neither may show up in the
  // next mail.
  EXPECT_EQ(client_.subject, "");
  EXPECT_TRUE(client_.attachments.empty());
}

TEST_F(SendMail, AnAttachmentOfAnotherServerIsNotFetched) {
  // The same server and file under another host name. The comparison goes by the name in the
  // address, not by the machine it leads to.
  const std::string other = "http://localhost:" + std::to_string(Nginx().httpPort) + "/qrn/a.txt";
  for (const std::string& url :
       {other, Nginx().Url("/a.txt"), Nginx().Url("/qrn/../qrn2/a.txt"), Nginx().Url("/qrn/%2e%2e/x"),
        Nginx().SecureUrl("/qrn/a.txt")}) {
    const size_t logged = Nginx().LogLines().size();
    const Val failure = Send(R"({"attachmenturls": [{"url": ")" + url + R"(", "name": "a", "extension": "txt"}]})");
    ASSERT_EQ(failure.GetType(), QivGuiBase::VAL_DIC) << url;
    EXPECT_EQ(failure.GetDic().GetPtr(AnsiStr("code"))->GetInt(), 4002);
    EXPECT_NE(std::string(failure.GetDic().GetPtr(AnsiStr("cause"))->GetStr().GetStr()).find("is not on the server"),
              std::string::npos);
    // An unchanged log shows that the address was refused before a request was made, so the user's
    // login was not sent.
    EXPECT_EQ(Nginx().LogLines().size(), logged) << url << ": no request";
  }
  EXPECT_EQ(client_.sends, 0);
}

TEST_F(SendMail, ALongNameIsShortenedWithinTheLimitAndAnEmptyExtensionAddsNone) {
  // With ".docx" the name has 305 characters, more than the limit of 250 for the whole path.
  const std::string name(300, 'n');
  ASSERT_EQ(Send(R"({"attachmenturls": [)" + Attachment("a.txt", name, "docx") + ", " + Attachment("b.txt", "plain", "") +
                 "]}")
                .GetType(),
            QivGuiBase::VAL_NIL);
  ASSERT_EQ(client_.attachments.size(), 2u);
  const RecordingMailClient::Attachment& longer = client_.attachments[0];
  EXPECT_LE(longer.path.size(), 250u) << longer.path;
  // The lower bound shows that the name is cut no more than needed.
  EXPECT_GE(longer.path.size(), 240u) << longer.path;
  EXPECT_EQ(fs::path(longer.native).extension(), ".docx");
  // The shortening applies to the file on disk; the name shown to the recipient stays whole.
  EXPECT_EQ(longer.name, name + ".docx");
  EXPECT_EQ(longer.content, "content of a.txt");
  EXPECT_EQ(fs::path(client_.attachments[1].native).filename(), "plain");
  EXPECT_EQ(client_.attachments[1].name, "plain");
  // A search that may match only at position 0 is a test for the beginning of the text.
  EXPECT_EQ(fs::path(longer.native).parent_path().filename().string().rfind("plg", 0), 0u);
}

TEST_F(SendMail, ABodyWithFortyImagesIsLocalisedWhole) {
  std::string html = "<html><body>";
  for (int i = 0; i < 40; ++i) {
    const std::string file = "img/picture number " + std::to_string(i) + ".png";
    std::ofstream(files_ / file) << "png " << i;
    // The attribute is written "SRC", so this also covers finding it whatever its letter case. The
    // blanks are escaped in the address but not in the file's name.
    html += "<p>" + std::to_string(i) + R"(<img alt="x" SRC=")" + Url("img/picture%20number%20" + std::to_string(i) + ".png") +
            R"(" width="1"></p>)";
  }
  // Three images that must keep their address: two with schemes that are not fetched, and one that
  // names the server by another host.
  html += R"(<img src="data:image/png;base64,AAAA"><img src="cid:part1"><img src="http://localhost:)" +
          std::to_string(Nginx().httpPort) + R"(/qrn/img/x.png"></body></html>)";
  std::string escaped;
  // The body goes into a JSON string, so its quotes need a backslash.
  for (char c : html) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  ASSERT_EQ(Send(R"({"htmlbody": ")" + escaped + R"(", "localizehtmlbody": true, "subject": "pictures"})").GetType(),
            QivGuiBase::VAL_NIL);
  const std::string& sent = client_.html;
  size_t local = 0;
  for (size_t at = 0; (at = sent.find("SRC=\"file://", at)) != std::string::npos; ++at) {
    const size_t start = at + 5, end = sent.find('"', start);
    std::string path = sent.substr(start + 7, end - start - 7);
    std::string plain;
    for (size_t i = 0; i < path.size(); ++i) {
      // Turns "%3A" back into ":" and leaves other characters as they are.
      if (path[i] == '%' && i + 2 < path.size()) {
        plain += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        plain += path[i];
      }
    }
    // "file:///C%3A/dir/..." names the layer's path "C:\dir\...".
    if (!plain.empty() && plain[0] == '/') plain.erase(0, 1);
    const std::string native = RecordingMailClient::Native(AnsiStr(plain.c_str()));
    // The counter is also the number expected in the file, so this checks the order of the images
    // as well. That the files can still be read shows that they are not removed along with the
    // attachments.
    EXPECT_EQ(Read(native), "png " + std::to_string(local)) << native;
    ++local;
  }
  EXPECT_EQ(local, 40u) << sent;
  EXPECT_NE(sent.find(R"(<img src="data:image/png;base64,AAAA">)"), std::string::npos);
  EXPECT_NE(sent.find(R"(<img src="cid:part1">)"), std::string::npos);
  EXPECT_NE(sent.find("src=\"http://localhost:"), std::string::npos) << "another server's image stays";
  // Looks at the last of the forty, where a body cut short or shifted by the many replacements
  // would show.
  EXPECT_EQ(sent.find("<p>39<img alt=\"x\" SRC=\"file://"), sent.find("<p>39<img"));
  // The beginning and the end, 15 and 14 characters long, show that the text around the images was
  // copied whole.
  EXPECT_EQ(sent.substr(0, 15), "<html><body><p>");
  EXPECT_EQ(sent.substr(sent.size() - 14), "</body></html>");
  EXPECT_EQ(client_.subject, "pictures");
}

TEST_F(SendMail, TheMembersReachTheMailClientAsTheyAreRead) {
  struct Case {
    const char* extra;
    bool signature;
  };
  // A missing member and null both ask for the signature, while a string is not taken for true.
  const Case cases[] = {{"", true}, {R"(, "appendsignature": null)", true}, {R"(, "appendsignature": "yes")", false},
                        {R"(, "appendsignature": false)", false}, {R"(, "appendsignature": true)", true}};
  for (const Case& c : cases) {
    ASSERT_EQ(Send(std::string(R"({"subject": "s", "plainbody": "p")") + c.extra + "}").GetType(), QivGuiBase::VAL_NIL);
    EXPECT_EQ(client_.signature, c.signature) << c.extra;
  }
  ASSERT_EQ(Send(R"({"to": [{"name": "Ann", "type": "SMTP", "addr": "ann@example.org"}, {"name": "", "addr": ""}, 5],
                   "cc": [{"addr": "cc@example.org"}], "bcc": [{"name": "Bo"}], "htmlbody": "<b>h</b>"})")
                .GetType(),
            QivGuiBase::VAL_NIL);
  // The entry with neither name nor address and the number 5 add no recipient, but a name alone is
  // enough, as "Bo" shows. The order is that of to, cc and bcc.
  EXPECT_EQ(client_.recipients,
            (std::vector<std::string>{"Ann|SMTP|ann@example.org", "||cc@example.org", "Bo||"}));
  EXPECT_EQ(client_.html, "<b>h</b>");
  EXPECT_FALSE(client_.simple);
  const QivGuiBase::Registry config = KroBase::ScopedKeyConfig();
  // Written in capitals to show that the comparison with "yes" ignores letter case. The call
  // before ran without the value and got the default "no".
  ASSERT_TRUE(config.Write(AnsiStr(""), AnsiStr("PREFERSIMPLEMAPI"), AnsiStr("YES")));
  client_.error = "The mail client refused the message";
  const Val failure = Send(R"({"subject": "s", "attachmenturls": [)" + Attachment("a.txt", "a", "txt") + "]}");
  // Removed before the assertions, so that a failing one doesn't leave the setting behind for
  // other tests.
  config.Delete(AnsiStr(""), AnsiStr("PREFERSIMPLEMAPI"));
  EXPECT_TRUE(client_.simple);
  ASSERT_EQ(failure.GetType(), QivGuiBase::VAL_DIC);
  // An error from the client is answered with the general code 1010 and the client's own text, not
  // with the 4002 of a failed attachment.
  EXPECT_EQ(failure.GetDic().GetPtr(AnsiStr("code"))->GetInt(), 1010);
  EXPECT_STREQ(failure.GetDic().GetPtr(AnsiStr("cause"))->GetStr().GetStr(), "The mail client refused the message");
  ASSERT_EQ(client_.attachments.size(), 1u);
  EXPECT_FALSE(fs::exists(client_.attachments[0].native)) << "removed after a refusal too";
}

}  // namespace
