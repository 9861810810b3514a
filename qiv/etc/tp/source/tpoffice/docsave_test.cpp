// The add-in server's save and touch requests on documents the stand-in hosts opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qiv/etc/tp/source/tpoffice/addintesting.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;
using QivPlat::Office::Host;
using tpoffice::Recorder;
using tpoffice::S;

class DocumentSave : public tpoffice::HostsFixture {
 protected:
  void SetUp() override {
    HostsFixture::SetUp();
    char pattern[] = "/tmp/docsave-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    HostsFixture::TearDown();
    std::filesystem::remove_all(folder_);
  }
  // A file opened through the host's document collection (its DISPID, its Open's and count).
  IDispatch* Open(IDispatch* application, long collection, long open, unsigned declared, const std::string& name) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path) << "text\n";
    IDispatch* documents = nullptr;
    Invocation(application, collection, nullptr, 0, false, 1024).Get(&documents);
    IDispatch* document = nullptr;
    Invocation(documents, open, nullptr, declared, false, 1024).Arg(1, AnsiStr(path.c_str())).Call().Res(&document);
    QivGuiBase::Drop(documents);
    return document;
  }
  std::string folder_;
};

TEST_F(DocumentSave, WordSavesByExtensionAndAFailedSaveInPlaceHasAReason) {
  Recorder* server = Load(Host::Word);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  const std::string docm = folder_ + "/b.DOCM";
  const std::string rtf = folder_ + "/c.rtf";
  AnsiStr failed;
  OnHosts([&] {
    IDispatch* document = Open(server->GetApplication(), 6, 0x13, 16, "a.txt");
    ASSERT_NE(document, nullptr);
    hosts_->ClearCalls();
    AnsiStr error;
    server->Save(document, error, AnsiStr(docm.c_str()));
    server->Save(document, error, AnsiStr(rtf.c_str()));
    // A failure of Word's own number carries no text of the system or of the host.
    hosts_->Fail("Word.Document", 108, static_cast<HRESULT>(0x800A1066), nullptr);
    server->Save(document, failed, AnsiStr(""));
    document->Release();
  });
  std::vector<std::string> formats;
  for (const auto& call : CallsOf("Word.Document"))
    if (call.dispid == 376) formats.push_back(call.arguments.size() > 1 ? call.arguments[1] : "");
  EXPECT_EQ(formats, (std::vector<std::string>{"long:13", "long:12"}));
  // The flag went down before the save in place.
  bool touched = false;
  for (const auto& call : CallsOf("Word.Document"))
    touched = touched || (call.dispid == 40 && (call.flags & DISPATCH_PROPERTYPUT) != 0 &&
                          !call.arguments.empty() && call.arguments.back() == "bool:false");
  EXPECT_TRUE(touched);
  // The base library's call always names a reason (the system's text, else "Unknown error"), so the
  // failed save in place is never left without one.
  EXPECT_EQ(S(failed), "Unknown error");
}

TEST_F(DocumentSave, PowerPointIsMarkedUnchangedWithMinusOne) {
  Recorder* server = Load(Host::PowerPoint);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  AnsiStr error;
  OnHosts([&] {
    IDispatch* presentation = Open(server->GetApplication(), 0x7D1, 0x7D8, 5, "a.pptx");
    ASSERT_NE(presentation, nullptr);
    hosts_->ClearCalls();
    server->UnTouch(presentation, error);
    presentation->Release();
  });
  const auto calls = CallsOf("PowerPoint.Presentation");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].dispid, 2027);
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"long:-1"});
  EXPECT_EQ(S(error), "");
}

TEST_F(DocumentSave, ExportsGoToTheApplicationsExportAndOutlookExportsNothing) {
  Recorder* server = Load(Host::Word);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  const std::string pdf = folder_ + "/a.pdf";
  AnsiStr error;
  OnHosts([&] {
    IDispatch* document = Open(server->GetApplication(), 6, 0x13, 16, "a.txt");
    ASSERT_NE(document, nullptr);
    server->ExportDocument(document, error, AnsiStr(pdf.c_str()), 0, 0);
    document->Release();
  });
  EXPECT_EQ(S(error), "");
  EXPECT_TRUE(std::filesystem::exists(pdf));

  Recorder* outlook = Load(Host::Outlook);
  ASSERT_NE(outlook, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  hosts_->ClearCalls();
  AnsiStr kept("kept");
  OnHosts([&] { outlook->ExportDocument(outlook->GetApplication(), kept, AnsiStr((folder_ + "/b.pdf").c_str()), 0, 0); });
  EXPECT_EQ(S(kept), "kept");
  EXPECT_TRUE(hosts_->Calls().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/b.pdf"));
}

}  // namespace
