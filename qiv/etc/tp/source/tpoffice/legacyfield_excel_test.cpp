// Legacy fields in a workbook of the stand-in Excel: only the macro-enabled and the old binary
// formats take them.
#include <gtest/gtest.h>

#include "qiv/etc/tp/source/tpexcel/excelauto.h"
#include "qiv/etc/tp/source/tpoffice/legacyfield.h"
#include "qiv/etc/tp/source/tprunning/officetesting.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTest::S;

class LegacyFieldsExcel : public QivTest::OfficeFixture {};

TEST_F(LegacyFieldsExcel, AnOpenXmlWorkbookTakesNoneWithTheUnsupportedFormatTrace) {
  QivTP::ExcelRun run(2);
  run.Begin();
  QivTP::ExcelDoc workbook;
  // An xlsx workbook reports format 51, which is neither 52 nor 56.
  workbook.Open(run, AnsiStr(File("book.xlsx", "a,b\n1,2\n").c_str()), false);
  ASSERT_TRUE(workbook.IsValid()) << S(workbook.GetMessage());
  QivGuiBase::KVMap field;
  // Prefix and value type are both valid, so the 0 below comes from the workbook's format and not
  // from a rejected field.
  field.Set("name", QivGuiBase::Val("QRN#A"));
  field.Set("value", QivGuiBase::Val("x"));
  QivGuiBase::Array<QivGuiBase::Val> list;
  list.Append(QivGuiBase::Val(field));
  // Drops the calls made while opening, so only those of the write are counted.
  hosts_->ClearCalls();
  EXPECT_EQ(QivTP::ComAddIn::WriteLegacyFieldsForHost(4, workbook, list), 0u);
  EXPECT_TRUE(Traced("|legacyfield|unsupported document format 51|"));
  EXPECT_EQ(Calls("Excel.Workbook", 288).size(), 1u);
  // The format is read once and the property collection is never asked for.
  EXPECT_TRUE(Calls("Excel.Workbook", 1177).empty());
}

}  // namespace
