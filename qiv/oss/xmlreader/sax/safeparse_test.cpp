// What documents from outside cannot make a parse do: read local files, open connections, expand
// entities without bound.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "qiv/oss/xmlreader/QivOssXml.h"
#include "qiv/oss/xmlreader/testing/eventrecorder.h"

namespace QivOssXml {
namespace {

// The marker both loading tests search for: finding it in events, messages, serialised XML or node
// text means that a parse read the file SetUp wrote.
constexpr const char kSecret[] = "SECRET-CONTENT-41";

// Gives each test its own secret file and its own loopback listener, so a file read shows up as
// the marker in the output and a network fetch as a pending connection.
class SafeParse : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/qiv-secret-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string content = std::string(kSecret) + "\n";
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    // Stored before the socket calls: gtest runs TearDown even after a fatal failure in SetUp, and
    // the file is then still removed.
    secret_ = path;
    // A listener nobody but the parser could connect to.
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one; getsockname below reads it back
    // for the http target.
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // From here on the kernel completes connections into the backlog without an accept, so a test
    // can look for them after the parse has returned.
    ASSERT_EQ(listen(listener_, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  void TearDown() override {
    unlink(secret_.c_str());
    close(listener_);
  }
  // The listener is non-blocking, so accept fails at once when nobody is waiting. A call takes one
  // connection off the queue.
  bool SomeoneConnected() {
    int peer = accept(listener_, nullptr, nullptr);
    if (peer < 0) return false;
    close(peer);
    return true;
  }
  // Documents that name the secret file or the listener in every way a DTD can.
  std::vector<std::string> Hostile() {
    std::string file = "file://" + secret_;
    std::string http = "http://127.0.0.1:" + std::to_string(port_) + "/x";
    std::vector<std::string> texts;
    // Three targets in six documents each give 18 texts: a general entity in content and in an
    // attribute, a parameter entity, an external subset by SYSTEM and by PUBLIC, and an XInclude.
    for (const std::string& target : {file, secret_, http}) {
      texts.push_back("<!DOCTYPE r [<!ENTITY x SYSTEM \"" + target + "\">]><r>&x;</r>");
      texts.push_back("<!DOCTYPE r [<!ENTITY x SYSTEM \"" + target + "\">]><r a=\"&x;\"/>");
      texts.push_back("<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + target + "\"> %p;]><r/>");
      texts.push_back("<!DOCTYPE r SYSTEM \"" + target + "\"><r>&x;</r>");
      texts.push_back("<!DOCTYPE r PUBLIC \"-//Q//x\" \"" + target + "\"><r/>");
      texts.push_back("<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + target +
                      "\" parse=\"text\"/></r>");
    }
    return texts;
  }

  std::string secret_;
  int listener_ = -1;
  int port_ = 0;
};

TEST_F(SafeParse, TheReaderLoadsNoExternalEntity) {
  for (const std::string& text : Hostile()) {
    Testing::EventRecorder handler;
    CSaxReader* reader = nullptr;
    ASSERT_EQ(CSaxReader::Create(XmlLibEncodingUtf8, XmlLibParserDefault, &reader), S_OK);
    reader->SetContentHandler(&handler);
    // The result is left unchecked, since a text may be refused or accepted; what counts is what
    // reached the handler and the listener.
    reader->Parse(text.c_str());
    reader->Release();
    EXPECT_EQ(handler.Joined().find(kSecret), std::string::npos) << text;
    for (const std::string& m : handler.messages) EXPECT_EQ(m.find(kSecret), std::string::npos) << text;
    EXPECT_FALSE(SomeoneConnected()) << text;
  }
}

TEST_F(SafeParse, TheDocumentLoadsNoExternalEntity) {
  for (const std::string& text : Hostile()) {
    CXmlDocument* document = nullptr;
    ASSERT_EQ(CXmlDocument::Create(XmlLibParserDefault, XmlLibEncodingUtf8, &document), S_OK);
    if (SUCCEEDED(document->LoadFromStr(text.c_str(), XmlLibEncodingUtf8))) {
      AnsiStr xml, content;
      EXPECT_EQ(document->GetXml(xml), S_OK);
      EXPECT_EQ(std::string(xml.GetStr()).find(kSecret), std::string::npos) << text;
      CXmlNode* root = nullptr;
      if (document->GetDocumentElement(&root) == S_OK) {
        root->GetText(content);
        EXPECT_EQ(std::string(content.GetStr()).find(kSecret), std::string::npos) << text;
        root->Release();
      }
    }
    // Checked whether or not the load succeeded, as a parser message can quote the text it was
    // reading.
    EXPECT_EQ(std::string(CXmlGetLastErrorText().GetStr()).find(kSecret), std::string::npos) << text;
    document->Release();
    EXPECT_FALSE(SomeoneConnected()) << text;
  }
}

long MaxResidentKb() {
  // On Linux ru_maxrss is the peak in kilobytes and never falls, so a difference of two calls is
  // the growth of the peak.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Ten levels of ten references: a billion copies of the innermost text if it were expanded.
std::string Bomb(const char* use) {
  std::string text = "<!DOCTYPE r [<!ENTITY e0 \"lollollollollollollollollollol\">";
  // Each entity refers ten times to the one below: e1 stands for 10 copies of e0, e2 for 100, e9
  // for 10^9, while the document itself stays a few hundred bytes long.
  for (int level = 1; level < 10; ++level) {
    text += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int n = 0; n < 10; ++n) text += "&e" + std::to_string(level - 1) + ";";
    text += "\">";
  }
  return text + "]>" + use;
}

TEST(EntityBomb, EndsWithoutExpanding) {
  const long before = MaxResidentKb();
  for (const char* use : {"<r>&e9;</r>", "<r a=\"&e9;\"/>", "<r>&e9;&e9;&e9;&e9;</r>"}) {
    std::string text = Bomb(use);
    Testing::EventRecorder handler;
    CSaxReader* reader = nullptr;
    ASSERT_EQ(CSaxReader::Create(XmlLibEncodingUtf8, XmlLibParserDefault, &reader), S_OK);
    reader->SetContentHandler(&handler);
    // Here the parse has to fail, unlike in the loading tests; the size check below bounds what
    // the handler got before that.
    EXPECT_TRUE(FAILED(reader->Parse(text.c_str()))) << use;
    reader->Release();
    EXPECT_LT(handler.Joined().size(), 100000u);

    CXmlDocument* document = nullptr;
    ASSERT_EQ(CXmlDocument::Create(XmlLibParserDefault, XmlLibEncodingUtf8, &document), S_OK);
    EXPECT_TRUE(FAILED(document->LoadFromStr(text.c_str(), XmlLibEncodingUtf8))) << use;
    document->Release();
  }
  // Expanded, the text would need gigabytes; the parses stayed far below that.
  EXPECT_LT(MaxResidentKb() - before, 200L * 1024);
}

}  // namespace
}  // namespace QivOssXml
