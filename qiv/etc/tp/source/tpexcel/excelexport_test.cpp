// Excel's export against the stand-in Excel: the export call's arguments for a range and for all
// pages, the PDF LibreOffice made (pdfinfo) and the refusal of a protected workbook.
#include "qiv/etc/tp/source/tpexcel/excelexport.h"

#include <gtest/gtest.h>

#include "qiv/etc/tp/source/tpexcel/excelauto.h"
#include "qiv/etc/tp/source/tprunning/officetesting.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTest::S;

// Opens small CSV files through ExcelRun and ExcelDoc, exports them, and checks the outcome from
// the calls the fixture recorded, the trace lines and the returned status. Each test clears the
// recorded calls after opening, so that what it finds comes from the export alone.
class ExcelExport : public QivTest::OfficeFixture {};

TEST_F(ExcelExport, RangesAndAllPagesGoAsExcelsArgumentTable) {
  QivTP::ExcelRun run(2);
  run.Begin();
  QivTP::ExcelDoc workbook;
  workbook.Open(run, AnsiStr(File("sheet.csv", "a,b\n1,2\n").c_str()), true);
  ASSERT_TRUE(workbook.IsValid()) << S(workbook.GetMessage());
  hosts_->ClearCalls();
  workbook.Export(Path("range.pdf").c_str(), 1, 1);
  EXPECT_EQ(workbook.GetStatus(), S_OK) << S(workbook.GetMessage());
  // The first page of 2 must have no effect, because last is 0; the arguments checked below are
  // missing in both page positions.
  workbook.Export(Path("all.pdf").c_str(), 2, 0);
  EXPECT_EQ(workbook.GetStatus(), S_OK) << S(workbook.GetMessage());
  const auto exports = Calls("Excel.Workbook", 0x9BD);
  ASSERT_EQ(exports.size(), 2u);
  const std::string range = S(QivGuiBase::File(AnsiStr(Path("range.pdf").c_str())).GetName());
  EXPECT_EQ(Args(exports[0]), "long:0,text:" + range + ",long:1,bool:true,missing,long:1,long:1,missing,missing");
  const std::string all = S(QivGuiBase::File(AnsiStr(Path("all.pdf").c_str())).GetName());
  EXPECT_EQ(Args(exports[1]), "long:0,text:" + all + ",long:1,bool:true,missing,missing,missing,missing,missing");
  EXPECT_TRUE(Traced("Export[Excel]: saving pages 1..1 to ["));
  EXPECT_TRUE(Traced("Export[Excel]: saving all pages to ["));
  // The skip comes last, so the argument and trace checks have run even where no PDF can be made.
  if (!QivPlat::Office::Hosts::CanConvert()) GTEST_SKIP() << "LibreOffice is missing";
  int status = -1;
  QivTest::RunShell("/usr/bin/pdfinfo '" + Path("all.pdf") + "' >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
}

TEST_F(ExcelExport, AProtectedWorkbookIsRefused) {
  QivTP::ExcelRun run(2);
  run.Begin();
  QivTP::ExcelDoc workbook;
  const std::string book = File("locked.csv", "a\n");
  workbook.Open(run, AnsiStr(book.c_str()), false);
  hosts_->Protect(book);
  hosts_->ClearCalls();
  workbook.Export(Path("x.pdf").c_str(), 0, 0);
  EXPECT_EQ(workbook.GetStatus(), E_ACCESSDENIED);
  // No recorded export call shows that the refusal came before anything was sent.
  EXPECT_TRUE(Calls("Excel.Workbook", 0x9BD).empty());
  // The preset text proves that the early return for an empty file name, S_FALSE or 1, leaves
  // error alone.
  AnsiStr error("kept");
  EXPECT_EQ(QivTP::EXCEL_Export(error, workbook, "", 0, 0), 1);
  EXPECT_EQ(S(error), "kept");
}

}  // namespace
