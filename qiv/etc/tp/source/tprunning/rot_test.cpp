// Running documents against the stand-in hosts, which register their documents in the process's
// running-object table: long, short (through the layer's alias hook) and case variants of a name,
// the type a class asks for, Outlook's special items and what a miss reports.
#include "qiv/etc/tp/source/tprunning/rot.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/path.h"
#include "qiv/etc/tp/source/tpexcel/excelauto.h"
#include "qiv/etc/tp/source/tprunning/officetesting.h"
#include "qiv/etc/tp/source/tprunning/runningdoc.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTest::S;

// The Windows form of a host path, as the suite names files.
std::string Windows(const std::string& host) {
  char16_t buffer[1024];
  const QivGuiBase::WideStr wide(AnsiStr(host.c_str()));
  const DWORD n = GetFullPathNameW(wide.GetStr(), 1024, buffer, nullptr);
  return n > 0 && n < 1024 ? S(AnsiStr(QivGuiBase::WideStr(buffer))) : host;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return text;
}

class RunningDocuments : public QivTest::OfficeFixture {
 protected:
  void SetUp() override {
    OfficeFixture::SetUp();
    run_.Begin();
    ASSERT_TRUE(run_.IsValid());
    file_ = Windows(Docx("Report.docx", {"Open"}));
    document_.Open(run_, AnsiStr(file_.c_str()), false);
    ASSERT_TRUE(document_.IsValid()) << S(document_.GetMessage());
  }
  void TearDown() override {
    QivPlat::SetShortPathAlias(nullptr, nullptr);
    document_.Close();
    run_.End();
    OfficeFixture::TearDown();
  }
  std::string Folder() const { return file_.substr(0, file_.rfind('\\')); }

  QivTP::WordRun run_{2};
  QivTP::WordDoc document_;
  std::string file_;
};

TEST_F(RunningDocuments, LongShortAndCaseVariantsOfTheNameMatch) {
  const std::string shortFolder = Folder().substr(0, Folder().rfind('\\')) + "\\OFFICE~1";
  QivPlat::SetShortPathAlias(QivGuiBase::WideStr(AnsiStr(Folder().c_str())).GetStr(),
                             QivGuiBase::WideStr(AnsiStr(shortFolder.c_str())).GetStr());
  for (const std::string& item : {file_, Upper(file_), shortFolder + "\\Report.docx"}) {
    SCOPED_TRACE(item);
    QivTP::WordDoc found;
    found.FromRunning(item.c_str());
    ASSERT_EQ(found.GetStatus(), S_OK) << S(found.GetMessage());
    EXPECT_EQ(S(found.GetName()), file_);
    found.Leave(0);
  }
  EXPECT_TRUE(Traced("LookupRunningObjectTable: taking file ["));
  // Registered under the short form, the document is found by its long name.
  QivTP::WordDoc again;
  again.Open(run_, AnsiStr((shortFolder + "\\Other.docx").c_str()), false);
  EXPECT_FALSE(again.IsValid());  // no such file yet: the alias maps to the long folder
  const std::string other = Windows(Docx("Other.docx", {"Second"}));
  again.Open(run_, AnsiStr((shortFolder + "\\Other.docx").c_str()), false);
  ASSERT_TRUE(again.IsValid()) << S(again.GetMessage());
  QivTP::WordDoc byLong;
  byLong.FromRunning(other.c_str());
  EXPECT_EQ(byLong.GetStatus(), S_OK) << S(byLong.GetMessage());
  byLong.Leave(0);
}

TEST_F(RunningDocuments, AClassTakesWhateverIsOpenUnderTheNameAndAnyTypeOnlyDocuments) {
  QivTP::ExcelDoc workbook;
  workbook.FromRunning(file_.c_str());
  EXPECT_EQ(workbook.GetStatus(), S_OK) << S(workbook.GetMessage());
  EXPECT_NE(static_cast<IDispatch*>(workbook), nullptr);
  workbook.Leave(0);
  {
    QivTP::RunningDoc running;
    running.FromRunning(file_.c_str());
    EXPECT_EQ(running.GetStatus(), S_OK) << S(running.GetMessage());
    EXPECT_EQ(running.GetHostType(), 3);
  }
  // The destructor left the document open.
  EXPECT_EQ(run_.GetDocCount(), 1u);
  long status = S_OK;
  IDispatch* object = nullptr;
  int type = 1;
  QivTP::LookupRunningObjectTable(nullptr, status, object, type);
  EXPECT_EQ(object, nullptr);
  int other = 2;
  EXPECT_FALSE(QivTP::HasWellknownDocumentType(document_, other));
  EXPECT_EQ(other, 2);
  int any = 1;
  EXPECT_TRUE(QivTP::HasWellknownDocumentType(document_, any));
  EXPECT_EQ(any, 3);
}

TEST_F(RunningDocuments, AMissSaysWhereItLooked) {
  const std::string missing = Folder() + "\\a.docx";
  QivTP::WordDoc found;
  found.FromRunning(missing.c_str());
  EXPECT_EQ(found.GetStatus(), STG_E_FILENOTFOUND);
  EXPECT_EQ(S(found.GetMessage()), "[a.docx] lookup: not a running object, path [" + Folder() + "]");
  EXPECT_TRUE(Traced("|find running document|[a.docx] lookup: not a running object"));
  EXPECT_TRUE(Traced("LookupRunningObjectTable: not present ["));
  QivTP::RunningDoc running;
  running.FromRunning(missing.c_str());
  EXPECT_EQ(running.GetStatus(), STG_E_FILENOTFOUND);
  EXPECT_EQ(S(running.GetMessage()), "[a.docx] lookup: not a running object, path [" + Folder() + "]");
}

TEST_F(RunningDocuments, OutlooksSpecialItems) {
  IDispatch* outlook = nullptr;
  const CLSID kOutlook = {0x0006F03Au, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  ASSERT_EQ(CoCreateInstance(kOutlook, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&outlook)), S_OK);
  {
    QivTP::RunningDoc window;
    window.FromRunning("/");
    EXPECT_EQ(window.GetStatus(), S_OK) << S(window.GetMessage());
    EXPECT_EQ(window.GetHostType(), 2);
    EXPECT_TRUE(Traced("LookupRunningObjectTable: taking item [/]"));
  }
  // Outlook's window is no workbook.
  QivTP::ExcelDoc workbook;
  workbook.FromRunning("/");
  EXPECT_EQ(workbook.GetStatus(), E_NOINTERFACE);
  EXPECT_EQ(S(workbook.GetMessage()), "running object [] does not support document interface");
  // "." and "/n/" ask for the inline editor, which the explorer has not open; "/0/" and ".x" are names.
  for (const char* item : {".", "/123/"}) {
    QivTest::TraceLines().clear();
    QivTP::WordDoc editor;
    editor.FromRunning(item);
    EXPECT_EQ(editor.GetStatus(), STG_E_FILENOTFOUND) << item;
    EXPECT_TRUE(Traced("LookupRunningObjectTable: ITEMMONIKER !{")) << item;
  }
  const auto editors = Calls("Outlook.Explorer", 0xFC94);
  EXPECT_EQ(editors.size(), 2u);
  // With a reply written inline, "." and "/n/" take its Word document.
  hosts_->SetWordEditor(document_);
  for (const char* item : {".", "/7/"}) {
    QivTP::WordDoc editor;
    editor.FromRunning(item);
    EXPECT_EQ(editor.GetStatus(), S_OK) << item << " " << S(editor.GetMessage());
    EXPECT_EQ(S(editor.GetName()), file_) << item;
    editor.Leave(0);
  }
  {
    QivTP::RunningDoc reply;
    reply.FromRunning(".");
    EXPECT_EQ(reply.GetHostType(), 3);
  }
  hosts_->SetWordEditor(nullptr);
  for (const char* item : {"/0/", ".x", "/x"}) {
    QivTest::TraceLines().clear();
    QivTP::WordDoc named;
    named.FromRunning(item);
    EXPECT_EQ(named.GetStatus(), STG_E_FILENOTFOUND) << item;
    EXPECT_FALSE(Traced("ITEMMONIKER")) << item;
  }
  QivGuiBase::Invocation(outlook, 0x113, nullptr, 0, true, 0x400).Call();
  outlook->Release();
}

}  // namespace
