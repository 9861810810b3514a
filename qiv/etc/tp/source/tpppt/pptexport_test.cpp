// PowerPoint's export against the stand-in PowerPoint: a slide range set up in the print options and
// taken out again, the export call's arguments, and a range that cannot be set up.
#include "qiv/etc/tp/source/tpppt/pptexport.h"

#include <gtest/gtest.h>

#include "qiv/etc/tp/source/tpppt/pptauto.h"
#include "qiv/etc/tp/source/tprunning/officetesting.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTest::S;

class PowerPointExport : public QivTest::OfficeFixture {
 protected:
  void SetUp() override {
    OfficeFixture::SetUp();
    run_.Begin();
    slides_.Open(run_, AnsiStr(File("talk.pptx", "slides").c_str()), false);
    ASSERT_TRUE(slides_.IsValid()) << S(slides_.GetMessage());
    hosts_->ClearCalls();
  }
  void TearDown() override {
    slides_.Close();
    run_.End();
    OfficeFixture::TearDown();
  }
  // The ranges left in the presentation's print options.
  long RangesLeft() {
    QivGuiBase::Invocation options(slides_, 0x7F1, nullptr, 0, false, 0x400);
    IDispatch* print = nullptr;
    options.Get(&print);
    IDispatch* ranges = nullptr;
    QivGuiBase::Invocation(print, 0x7DC, nullptr, 0, false, 0x400).Get(&ranges);
    long count = -1;
    QivGuiBase::Invocation(ranges, 0xB, nullptr, 0, false, 0x400).Get(count);
    if (ranges != nullptr) ranges->Release();
    if (print != nullptr) print->Release();
    return count;
  }
  QivTP::PowerPointRun run_{1};
  QivTP::PowerPointDoc slides_;
};

TEST_F(PowerPointExport, ARangeGoesThroughThePrintOptionsAndLeavesThem) {
  // The stand-in's export itself fails without LibreOffice's Impress: the calls are what is checked.
  QivGuiBase::AnsiStr error;
  QivTP::PPT_Export(error, slides_, Path("range.pdf").c_str(), 2, 3);
  const auto added = Calls("PowerPoint.PrintRanges", 0x7D1);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(Args(added[0]), "long:2,long:3");
  const auto exports = Calls("PowerPoint.Presentation", 0x830);
  ASSERT_EQ(exports.size(), 1u);
  const auto& a = exports[0].arguments;
  EXPECT_EQ(a[1] + " " + a[7] + " " + a[8] + " " + a[10], "long:2 object long:4 bool:true");
  EXPECT_TRUE(Traced("Export[PowerPoint]: saving pages 2..3 to ["));
  EXPECT_EQ(RangesLeft(), 0);
  // All slides: no range object and the range type 1.
  hosts_->ClearCalls();
  QivTP::PPT_Export(error, slides_, Path("all.pdf").c_str(), 5, 0);
  const auto all = Calls("PowerPoint.Presentation", 0x830);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].arguments[7] + " " + all[0].arguments[8], "null-object long:1");
  EXPECT_TRUE(Calls("PowerPoint.PrintRanges", 0x7D1).empty());
  EXPECT_TRUE(Traced("Export[PowerPoint]: saving all pages to ["));
}

TEST_F(PowerPointExport, ARangeThatCannotBeSetUpExportsNothing) {
  hosts_->Fail("PowerPoint.PrintRanges", 0x7D3, E_ACCESSDENIED, nullptr);
  slides_.Export(Path("range.pdf").c_str(), 1, 2);
  EXPECT_EQ(slides_.GetStatus(), E_ACCESSDENIED);
  EXPECT_TRUE(Calls("PowerPoint.Presentation", 0x830).empty());
  EXPECT_TRUE(Calls("PowerPoint.PrintRanges", 0x7D1).empty());
  EXPECT_FALSE(Traced("Export[PowerPoint]: saving all pages"));
}

}  // namespace
