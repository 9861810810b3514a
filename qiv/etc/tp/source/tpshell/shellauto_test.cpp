// The shell's automation objects against the stand-in shell and Word: the run object on
// "Shell.Application", the window object's own running-object lookup by short directory, and the Word
// members it issues on what it holds, with the shell's differences.
#include "qiv/etc/tp/source/tpshell/shellauto.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/path.h"
#include "qiv/etc/tp/source/tprunning/officetesting.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTest::S;

std::string Windows(const std::string& host) {
  char16_t buffer[1024];
  const QivGuiBase::WideStr wide(AnsiStr(host.c_str()));
  const DWORD n = GetFullPathNameW(wide.GetStr(), 1024, buffer, nullptr);
  return n > 0 && n < 1024 ? S(AnsiStr(QivGuiBase::WideStr(buffer))) : host;
}

class ShellAutomation : public QivTest::OfficeFixture {
 protected:
  void TearDown() override {
    QivPlat::SetShortPathAlias(nullptr, nullptr);
    OfficeFixture::TearDown();
  }
};

TEST(ShellFormats, WordsFormatsByExtensionInAnyCaseAndTheDefaultOtherwise) {
  struct Case {
    const char* extension;
    long format;
  };
  for (const Case& c : {Case{"DOCX", 12}, Case{"doc", 0}, Case{"DocM", 13}, Case{"txt", -1}, Case{"", -1}})
    EXPECT_EQ(QivTP::EXPLORER_format_FromExtension(c.extension, -1), c.format) << c.extension;
  EXPECT_EQ(QivTP::EXPLORER_format_FromExtension(nullptr, 7), 7);
  EXPECT_EQ(QivTP::EXPLORER_format_FromExtension("odt", 5), 5);
  EXPECT_FALSE(QivTP::EXPLORER_GetActiveFile(nullptr).IsValid());
  EXPECT_FALSE(QivTP::EXPLORER_GetActiveName(nullptr).IsValid());
}

TEST_F(ShellAutomation, TheRunObjectHoldsTheShellAndLeavingWithModeZeroOnlyReleases) {
  QivTP::ShellRun run;
  run.Begin();
  ASSERT_TRUE(run.IsValid()) << S(run.GetMessage());
  hosts_->ClearCalls();
  run.Leave(0);
  EXPECT_EQ(run.GetStatus(), CO_E_RELEASED);
  EXPECT_TRUE(hosts_->Calls().empty());
  run.Begin();
  run.End();
  const auto quit = Calls("Shell.Application", 0x451);
  ASSERT_EQ(quit.size(), 1u);
  EXPECT_EQ(Args(quit[0]), "bool:false,missing,missing");
}

TEST_F(ShellAutomation, TheWindowFindsADocumentByTheShortFormOfItsDirectoryAndDrivesItAsWord) {
  const std::string file = Windows(Docx("Memo.docx", {"Memo"}));
  const std::string folder = file.substr(0, file.rfind('\\'));
  const std::string shortFolder = folder.substr(0, folder.rfind('\\')) + "\\MEMO~1";
  QivPlat::SetShortPathAlias(QivGuiBase::WideStr(AnsiStr(folder.c_str())).GetStr(),
                             QivGuiBase::WideStr(AnsiStr(shortFolder.c_str())).GetStr());
  QivTP::WordRun word(0);
  word.Begin();
  QivTP::WordDoc open;
  open.Open(word, AnsiStr(file.c_str()), false);
  ASSERT_TRUE(open.IsValid()) << S(open.GetMessage());
  for (const std::string& item : {shortFolder + "\\Memo.docx", file}) {
    SCOPED_TRACE(item);
    QivTP::ShellWindow window;
    window.FromRunning(item.c_str());
    ASSERT_NE(static_cast<IDispatch*>(window), nullptr) << std::hex << window.GetStatus();
    EXPECT_EQ(S(window.GetName()), file);
    EXPECT_EQ(S(window.GetFile().GetName()), S(QivGuiBase::File(AnsiStr(file.c_str())).GetName()));
    window.Leave(0);
  }
  EXPECT_TRUE(Traced("ShellWindow: attached to running ["));

  QivTP::ShellWindow window;
  window.FromRunning(file.c_str());
  ASSERT_TRUE(window.IsValid());
  hosts_->ClearCalls();
  // An extension the shell's table does not know goes as -1.
  window.Save(AnsiStr((folder + "\\copy.txt").c_str()));
  const auto saves = Calls("Word.Document", 0x178);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].arguments[1], "long:-1");
  EXPECT_TRUE(Traced("ShellWindow: saving as ["));
  IDispatch* application = nullptr;
  window.GetApplication(&application);
  EXPECT_NE(application, nullptr);
  if (application != nullptr) application->Release();
  // No file: nothing happens and the status stays.
  const long before = window.GetStatus();
  hosts_->ClearCalls();
  window.Export("", 1, 2);
  EXPECT_EQ(window.GetStatus(), before);
  EXPECT_TRUE(hosts_->Calls().empty());
  // A range without the protection check and without argument 9.
  window.Export((folder + "\\memo.pdf").c_str(), 1, 1);
  const auto exports = Calls("Word.Document", 0x228);
  ASSERT_EQ(exports.size(), 1u);
  EXPECT_EQ(exports[0].arguments[8], "missing");
  EXPECT_EQ(exports[0].arguments[4] + " " + exports[0].arguments[5] + " " + exports[0].arguments[6],
            "long:3 long:1 long:1");
  EXPECT_TRUE(Calls("Word.Document", 0x57).empty());
  EXPECT_TRUE(Traced("ShellWindow: saving pages 1..1 to ["));
  window.Leave(0);
  // Nothing registered under another name is found, and nothing is said about it.
  QivTP::ShellWindow none;
  none.FromRunning((folder + "\\other.docx").c_str());
  EXPECT_EQ(static_cast<IDispatch*>(none), nullptr);
}

}  // namespace
