// The add-in server's document lookup in the stand-in hosts it is loaded into.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qiv/etc/tp/source/tpoffice/addintesting.h"

namespace {

using QivPlat::Office::Host;
using tpoffice::Recorder;

class DocumentLookup : public tpoffice::HostsFixture {};

TEST_F(DocumentLookup, WordCountsOneWindowBesideItsDocuments) {
  Recorder* server = Load(Host::Word);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  // Starting at 7 shows that both numbers are written, the zero included.
  unsigned windows = 7;
  unsigned documents = 7;
  bool counted = false;
  OnHosts([&] { counted = server->DocumentCounts(windows, documents); });
  EXPECT_TRUE(counted);
  // No document was opened, yet one window is reported, because GetDocumentCounts uses a fixed 1
  // outside Outlook.
  EXPECT_EQ(windows, 1u);
  EXPECT_EQ(documents, 0u);
}

TEST_F(DocumentLookup, OutlookTakesAZeroWindowNameForAFileNameAndTheDotForTheActiveWindow) {
  Recorder* server = Load(Host::Outlook);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  hosts_->ClearCalls();
  IDispatch* found = nullptr;
  // Starts as true, so that the false expected below must come from the lookup.
  bool answer = true;
  OnHosts([&] { answer = server->SpecificDocument(&found, QivGuiBase::File(QivGuiBase::AnsiStr("")), "/0/"); });
  EXPECT_FALSE(answer);
  EXPECT_EQ(found, nullptr);
  // Neither window collection was searched: the name went the way of a file, which is no item file.
  for (const auto& call : CallsOf("Outlook.Application")) EXPECT_TRUE(call.dispid != 281 && call.dispid != 282) << call.dispid;

  OnHosts([&] {
    answer = server->SpecificDocument(&found, QivGuiBase::File(QivGuiBase::AnsiStr("")), ".");
    if (found != nullptr) found->Release();
  });
  EXPECT_TRUE(answer);
  bool asked = false;
  // Member 287 is the active window, so the dot was answered by asking the host for it.
  for (const auto& call : CallsOf("Outlook.Application")) asked = asked || call.dispid == 287;
  EXPECT_TRUE(asked);
}

}  // namespace

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;
using QivPlat::Office::Host;
using tpoffice::Recorder;
using tpoffice::S;

class DocumentNames : public tpoffice::HostsFixture {
 protected:
  void SetUp() override {
    HostsFixture::SetUp();
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/doclookup-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    // The hosts go first, so that the folder is not removed while they may still have its files
    // open.
    HostsFixture::TearDown();
    std::filesystem::remove_all(folder_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder_ + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the path is handed out.
    std::ofstream(path) << text;
    return path;
  }
  std::string folder_;
};

TEST_F(DocumentNames, PowerPointReportsPptxForAnyPresentationWordItsFormat) {
  struct Case {
    Host host;
    // The application's member for its document collection, and that collection's member for
    // opening a file.
    long collection, open;
    // The number of parameters the open call declares. The test fills only the first, the path.
    unsigned declared;
    const char* file;
    const char* extension;
  };
  // "a.ppt" has to come back as "pptx", since LookupExtension gives every presentation that
  // constant. "b.doc" keeps "doc", which is asked of the document.
  const Case cases[] = {
      {Host::PowerPoint, 0x7D1, 0x7D8, 5, "a.ppt", "pptx"},
      {Host::Word, 6, 0x13, 16, "b.doc", "doc"},
  };
  for (const Case& c : cases) {
    Recorder* server = Load(c.host);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
    const std::string path = Write(c.file, "text\n");
    // Has to be overwritten by the lookup; left alone, it would fail the comparison below.
    AnsiStr extension("stale");
    AnsiStr nameExtension;
    std::string file;
    std::string name;
    OnHosts([&] {
      IDispatch* documents = nullptr;
      Invocation(server->GetApplication(), c.collection, nullptr, 0, false, 1024).Get(&documents);
      IDispatch* document = nullptr;
      Invocation(documents, c.open, nullptr, c.declared, false, 1024).Arg(1, AnsiStr(path.c_str())).Call().Res(&document);
      QivGuiBase::Drop(documents);
      ASSERT_NE(document, nullptr);
      file = S(server->GetDocumentFile(document, &extension).GetName());
      // Takes no document: the one just opened has to be the active one for its name to come back.
      name = S(server->GetActiveName(&nameExtension));
      document->Release();
    });
    EXPECT_EQ(S(extension), c.extension) << c.file;
    EXPECT_EQ(S(nameExtension), c.extension) << c.file;
    EXPECT_NE(file.find(c.file), std::string::npos) << file;
    EXPECT_NE(name.find(c.file), std::string::npos) << name;
  }
}

TEST_F(DocumentNames, OutlookNamesItsActiveWindowByHandleAndOpensAnItemFile) {
  Recorder* server = Load(Host::Outlook);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  const std::string item = Write("filed.msg", "Subject: Filed offer\r\nMessage-Class: IPM.Note\r\n");
  // Differs from the item above in its extension, which alone is enough for the lookup to refuse
  // it.
  const std::string other = Write("filed.txt", "Subject: Not an item\r\n");
  std::string name;
  AnsiStr extension;
  HWND window = nullptr;
  AnsiStr subject;
  bool otherFound = true;
  OnHosts([&] {
    name = S(server->GetActiveName(&extension));
    window = server->GetActiveHwnd();
    IDispatch* document = nullptr;
    if (server->SpecificDocument(&document, QivGuiBase::File(AnsiStr(item.c_str())), "")) {
      Invocation(document, 0x37, nullptr, 0, false, 1024).Get(subject);
      document->Release();
    }
    // The pointer still holds the released item, but the lookup nulls it before anything else. As
    // false is expected, there is nothing to release afterwards.
    otherFound = server->SpecificDocument(&document, QivGuiBase::File(AnsiStr(other.c_str())), "");
  });
  ASSERT_NE(window, nullptr);
  // Ties name and window together: a handle of 12 would have to give "/12/".
  EXPECT_EQ(name, "/" + std::to_string(reinterpret_cast<uintptr_t>(window)) + "/");
  EXPECT_EQ(S(extension), ".");
  EXPECT_EQ(S(subject), "Filed offer");
  EXPECT_FALSE(otherFound);
}

}  // namespace
