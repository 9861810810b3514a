// Word's export and page picture against the stand-in Word: the export call's arguments for a range
// and for all pages, the PDF LibreOffice made of them (pdfinfo), the refusal of a protected document,
// and the picture of the first page that Word can picture.
#include "qiv/etc/tp/source/tpword/wordexport.h"

#include <gtest/gtest.h>

#include <string>

#include "qiv/etc/tp/source/tprunning/officetesting.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/strutil.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTest::S;

// Checks the export and the page picture through WordDoc and, for the null cases, through the free
// functions. Each test opens the same three-page document, clears the recorded calls, acts, and
// then compares Word's calls, the trace and the files written. Checks that need a real conversion
// are skipped where LibreOffice is missing.
class WordExport : public QivTest::OfficeFixture {
 protected:
  // The pages of a PDF as pdfinfo reads them; -1 when it cannot.
  static int Pages(const std::string& pdf) {
    int status = -1;
    // sed prints just the number, so "Pages:   3" comes back as 3. A damaged or absent PDF gives
    // no output, and the test for empty text keeps stoi from throwing.
    const std::string out = QivTest::RunShell("/usr/bin/pdfinfo '" + pdf + "' 2>/dev/null | sed -n 's/^Pages: *//p'", &status);
    return status == 0 && !out.empty() ? std::stoi(out) : -1;
  }
  // ASSERT_TRUE can stand only in a function that returns void, so the caller's run and document
  // are filled by reference.
  void Open(QivTP::WordRun& run, QivTP::WordDoc& document) {
    run.Begin();
    document.Open(run, AnsiStr(Docx("three.docx", {"Page one", "Page two", "Page three"}).c_str()), false);
    ASSERT_TRUE(document.IsValid()) << S(document.GetMessage());
  }
};

TEST_F(WordExport, RangesAndAllPagesGoAsWordsArgumentTable) {
  QivTP::WordRun run(2);
  QivTP::WordDoc document;
  Open(run, document);
  // Cleared after opening, so that the calls counted below belong to the exports.
  hosts_->ClearCalls();
  document.Export(Path("range.pdf").c_str(), 2, 3);
  EXPECT_EQ(document.GetStatus(), S_OK) << S(document.GetMessage());
  // A target named like a Word document still receives PDF.
  document.Export(Path("all.docx").c_str(), 3, 0);
  EXPECT_EQ(document.GetStatus(), S_OK) << S(document.GetMessage());
  const auto exports = Calls("Word.Document", 0x228);
  ASSERT_EQ(exports.size(), 2u);
  const std::string range = "text:" + S(QivGuiBase::File(AnsiStr(Path("range.pdf").c_str())).GetName());
  // All fifteen places are compared, which pins each value to its position: the mode is fifth, the
  // first page sixth, the last page seventh.
  EXPECT_EQ(Args(exports[0]),
            range + ",long:17,missing,missing,long:3,long:2,long:3,missing,bool:true,missing,missing,missing,missing,"
                    "missing,missing");
  const std::string all = "text:" + S(QivGuiBase::File(AnsiStr(Path("all.docx").c_str())).GetName());
  EXPECT_EQ(Args(exports[1]),
            all + ",long:17,missing,missing,long:0,missing,missing,missing,bool:true,missing,missing,missing,missing,"
                  "missing,missing");
  EXPECT_TRUE(Traced("Export[Word]: saving pages 2..3 to ["));
  EXPECT_TRUE(Traced("Export[Word]: saving all pages to ["));
  // The argument and trace checks stand above this line because the skip leaves the test; they run
  // without LibreOffice too.
  if (!QivPlat::Office::Hosts::CanConvert()) GTEST_SKIP() << "LibreOffice is missing";
  // Pages 2 to 3 make two pages. The other export was given first 3 but last 0, so all three pages
  // are expected.
  EXPECT_EQ(Pages(Path("range.pdf")), 2);
  EXPECT_EQ(Pages(Path("all.docx")), 3);
}

TEST_F(WordExport, AProtectedDocumentIsRefusedAndNothingIsWritten) {
  QivTP::WordRun run(2);
  QivTP::WordDoc document;
  Open(run, document);
  // Protected only after opening, so the refusal must come from what Export itself asks of the
  // document.
  hosts_->Protect(Path("three.docx"));
  hosts_->ClearCalls();
  document.Export(Path("refused.pdf").c_str(), 0, 0);
  EXPECT_EQ(document.GetStatus(), E_ACCESSDENIED);
  EXPECT_EQ(S(document.GetMessage()),
            S(QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(E_ACCESSDENIED)))));
  // Both sides are checked: no save call reached Word, and no file stands at the target.
  EXPECT_TRUE(Calls("Word.Document", 0x228).empty());
  EXPECT_FALSE(QivGuiBase::File(AnsiStr(Path("refused.pdf").c_str())).Exists());
}

TEST_F(WordExport, NoDocumentOrNoFileAnswersOneAndLeavesTheText) {
  QivTP::WordRun run(2);
  QivTP::WordDoc document;
  Open(run, document);
  // A preset text tells an untouched error from one that was cleared.
  AnsiStr error("kept");
  EXPECT_EQ(QivTP::WORD_Export(error, nullptr, Path("x.pdf").c_str(), 0, 0), 1);
  EXPECT_EQ(QivTP::WORD_Export(error, document, nullptr, 0, 0), 1);
  EXPECT_EQ(QivTP::WORD_Export(error, document, "", 0, 0), 1);
  EXPECT_EQ(S(error), "kept");
  document.Export("", 0, 0);
  EXPECT_EQ(document.GetStatus(), 1);
}

TEST_F(WordExport, ThePictureIsOfTheFirstPageThatCanBePictured) {
  if (!QivPlat::Office::Hosts::CanConvert()) GTEST_SKIP() << "LibreOffice is missing";
  QivTP::WordRun run(2);
  QivTP::WordDoc document;
  Open(run, document);
  // The next two picture calls fail, so pages one and two are passed over and the third call
  // delivers: three calls and two numbered failures in the trace.
  hosts_->FailNext("Word.Page", 0x8, E_FAIL, u"The page is not laid out yet.", 2);
  hosts_->ClearCalls();
  const QivGuiGui::Metafile picture = document.GetPage();
  ASSERT_TRUE(static_cast<bool>(picture));
  EXPECT_EQ(picture.GetSize().width, 21000);
  EXPECT_EQ(Calls("Word.Page", 0x8).size(), 3u);
  EXPECT_TRUE(Traced("WordDoc::GetPage: [1] failed: Stand-in: The page is not laid out yet"));
  EXPECT_TRUE(Traced("WordDoc::GetPage: [2] failed: Stand-in: The page is not laid out yet"));
  EXPECT_FALSE(Traced("WordDoc::GetPage: [3]"));
  EXPECT_FALSE(static_cast<bool>(QivTP::WORD_GetPage(nullptr)));
}

}  // namespace
