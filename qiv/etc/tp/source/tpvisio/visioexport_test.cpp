// Visio's export and window activation against the stand-in Visio: the export call's arguments for a
// range and for all pages, and the activation of the drawing window that shows the document.
#include "qiv/etc/tp/source/tpvisio/visioexport.h"

#include <gtest/gtest.h>

#include "qiv/etc/tp/source/tprunning/officetesting.h"
#include "qiv/etc/tp/source/tpvisio/visioauto.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTest::S;

// Checks the member numbers and arguments that the export and the window activation send to the
// fixture's Visio host, as recorded in its call list. Both tests start a run, open drawings and
// then clear the list, so the counts cover only the steps that follow. The second test reaches the
// activation through Leave on a document rather than by calling it, and then saves the document
// that was not left.
class VisioExport : public QivTest::OfficeFixture {};

TEST_F(VisioExport, RangesAndAllPagesGoAsVisiosArgumentTable) {
  QivTP::VisioRun run(1);
  run.Begin();
  QivTP::VisioDoc drawing;
  drawing.Open(run, AnsiStr(File("plan.vsdx", "drawing").c_str()), false);
  ASSERT_TRUE(drawing.IsValid()) << S(drawing.GetMessage());
  hosts_->ClearCalls();
  AnsiStr error;
  QivTP::VISIO_Export(error, drawing, Path("range.pdf").c_str(), 2, 4);
  QivTP::VISIO_Export(error, drawing, Path("all.pdf").c_str(), 2, 0);
  const auto exports = Calls("Visio.Document", 0x600200E2);
  ASSERT_EQ(exports.size(), 2u);
  const std::string range = S(QivGuiBase::File(AnsiStr(Path("range.pdf").c_str())).GetName());
  // Arguments that were not set are recorded as missing, so the text pins positions as well as
  // values: 7, 8 and 10 to 12 stay unset, and the true belongs to argument 9.
  EXPECT_EQ(Args(exports[0]), "long:1,text:" + range +
                                  ",long:1,long:1,long:2,long:4,missing,missing,bool:true,missing,missing,missing");
  const std::string all = S(QivGuiBase::File(AnsiStr(Path("all.pdf").c_str())).GetName());
  // The first page 2 was passed here too, but with a last page of 0 it must not show up: arguments
  // 5 and 6 are missing.
  EXPECT_EQ(Args(exports[1]),
            "long:1,text:" + all + ",long:1,long:0,missing,missing,missing,missing,bool:true,missing,missing,missing");
  EXPECT_TRUE(Traced("Export[Visio]: saving pages 2..4 to ["));
  EXPECT_TRUE(Traced("Export[Visio]: saving all pages to ["));
}

TEST_F(VisioExport, LeavingActivatesTheWindowThatShowsTheDrawing) {
  QivTP::VisioRun run(1);
  run.Begin();
  QivTP::VisioDoc other;
  other.Open(run, AnsiStr(File("other.vsdx", "drawing").c_str()), false);
  QivTP::VisioDoc drawing;
  drawing.Open(run, AnsiStr(File("plan.vsdx", "drawing").c_str()), false);
  ASSERT_TRUE(drawing.IsValid()) << S(drawing.GetMessage());
  hosts_->ClearCalls();
  drawing.Leave(2);
  EXPECT_EQ(drawing.GetStatus(), CO_E_RELEASED);
  // The walk stops at its match, so two type reads with one activation mean that the first window
  // was looked at and passed over, and the second was the drawing's.
  EXPECT_EQ(Calls("Visio.Window", 0x4).size(), 2u);
  EXPECT_EQ(Calls("Visio.Window", 0x3).size(), 1u);
  EXPECT_TRUE(Calls("Visio.Document", 0x17).empty());  // left open
  // Visio saves with the path alone and puts its saved flag as a bool.
  hosts_->ClearCalls();
  // Only drawing was left, so other can still be saved. The counts below are totals over both
  // saves.
  other.Save(AnsiStr(Path("saved.vsdx").c_str()));
  other.Save();
  const auto saveAs = Calls("Visio.Document", 0xD);
  ASSERT_EQ(saveAs.size(), 1u);
  EXPECT_EQ(saveAs[0].arguments.size(), 1u);
  const auto flag = Calls("Visio.Document", 0x60020072);
  ASSERT_EQ(flag.size(), 1u);
  EXPECT_EQ(flag[0].arguments[0], "bool:false");
}

}  // namespace
