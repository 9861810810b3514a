// Scroll bars (stand-alone and a window's own), progress bars, animations and the placeholders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/control/recorder_test.h"
#include "qiv/gui/gui/graphics/resource.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/control_internal.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;
using QivGuiBase::Point;
using QivGuiTest::RecordingWindow;

// Checks the controls against the window system itself: tests put bars, progress bars and
// animation boxes on a fresh RecordingWindow and compare the wrappers' getters with what Info
// reads back. Scroll and wheel messages are sent straight to the parent, whose seen list then
// names the handlers that ran and whose positions list holds the positions they got. An unchanged
// list therefore proves that a message was not handled. The controls are locals of the test body,
// so they are gone before the fixture destroys top_.
class ScrollBars : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs ahead of the first window of each test, as gtest makes a new fixture per test.
    GuiApplicationInit();
    top_ = std::make_unique<RecordingWindow>();
  }
  std::unique_ptr<RecordingWindow> top_;
};

// Reads the bar from the system instead of the wrapper. The handle and bar must match: SB_CTL goes
// with a stand-alone bar's own handle, SB_VERT with the handle of the window that owns the bar.
// GetScrollInfo needs cbSize and fMask filled in first.
SCROLLINFO Info(HWND window, int bar) {
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_ALL;
  EXPECT_TRUE(GetScrollInfo(window, bar, &info));
  return info;
}

TEST_F(ScrollBars, ANewBarStartsAtZeroToOneWithASliderOfOne) {
  VertScrollBar bar(top_.get(), 1, Point(0, 0), Dimension(16, 100));
  ASSERT_NE(bar.GetHandle(), nullptr);
  const SCROLLINFO info = Info(bar.GetHandle(), SB_CTL);
  EXPECT_EQ(info.nMin, 0);
  EXPECT_EQ(info.nMax, 1);
  EXPECT_EQ(info.nPage, 1u);
  EXPECT_EQ(info.nPos, 0);
  EXPECT_TRUE(GetWindowLongW(bar.GetHandle(), GWL_STYLE) & SBS_VERT);
  HorizScrollBar horizontal(top_.get(), 2, Point(0, 0), Dimension(100, 16));
  // SBS_HORZ is 0, so a horizontal bar can only be told by the missing SBS_VERT bit.
  EXPECT_FALSE(GetWindowLongW(horizontal.GetHandle(), GWL_STYLE) & SBS_VERT);
}

// The system stops the thumb at nMax - nPage + 1. For position 100 to stay reachable with a slider
// of 10, nMax has to be 100 + 10 - 1 = 109, and GetRange takes the extra 9 off again. The loop
// checks a stand-alone bar first (own 0), then the window's own bar (own 1).
TEST_F(ScrollBars, TheSliderWidthWidensTheRangeItSeesNot) {
  for (int own = 0; own < 2; ++own) {
    BaseScrollBar* bar = nullptr;
    // Declared outside the branch so that the stand-alone bar outlives it; bar only points to it.
    std::unique_ptr<VertScrollBar> standAlone;
    HWND window = nullptr;
    int which = SB_CTL;
    if (own == 0) {
      standAlone = std::make_unique<VertScrollBar>(top_.get(), 1, Point(0, 0), Dimension(16, 100));
      bar = standAlone.get();
      window = standAlone->GetHandle();
    } else {
      bar = top_->EnableVertScroll(true);
      window = top_->GetHandle();
      which = SB_VERT;
    }
    ASSERT_NE(bar, nullptr) << own;
    bar->SetRange(Range{0, 100});
    bar->SetSliderWidth(10);
    EXPECT_EQ(Info(window, which).nMax, 109) << own;
    EXPECT_EQ(Info(window, which).nPage, 10u) << own;
    EXPECT_EQ(bar->GetRange().minimum, 0);
    EXPECT_EQ(bar->GetRange().maximum, 100) << own;
    EXPECT_EQ(bar->GetSliderWidth(), 10u);
    // A narrower slider gives the range back its old end; 0 counts as 1.
    bar->SetSliderWidth(0);
    EXPECT_EQ(Info(window, which).nMax, 100) << own;
    EXPECT_EQ(bar->GetRange().maximum, 100) << own;
    bar->SetThumbPos(42);
    EXPECT_EQ(bar->GetThumbPos(), 42);
  }
}

TEST_F(ScrollBars, AnEmptyRangeDisablesAWindowsOwnBar) {
  WndVertScrollBar* bar = top_->EnableVertScroll(true);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(top_->GetVertScroll(), bar);
  EXPECT_TRUE(bar->IsKindOf(50));
  EXPECT_EQ(bar->GetKind(), 60u);
  EXPECT_TRUE(bar->IsEnabled());
  // A range from 5 to 5 leaves nothing to scroll, so setting it disables the bar, and the wider
  // range below enables it again without a call of Enable.
  bar->SetRange(Range{5, 5});
  EXPECT_FALSE(bar->IsEnabled());
  // A disabled bar's scroll messages are answered unhandled.
  SendMessageW(top_->GetHandle(), WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
  EXPECT_TRUE(top_->seen.empty());
  bar->SetRange(Range{0, 10});
  EXPECT_TRUE(bar->IsEnabled());
  SendMessageW(top_->GetHandle(), WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
  // One entry for two messages: only the one sent after the bar was enabled again reached the
  // handler.
  EXPECT_EQ(top_->seen, std::vector<std::string>{"VertScroll"});
  bar->Enable(false);
  EXPECT_FALSE(bar->IsEnabled());
  EXPECT_EQ(top_->EnableVertScroll(false), nullptr);
  EXPECT_EQ(top_->GetVertScroll(), nullptr);
}

// The expected position is the old one plus lines times unit: with a system setting of 3 lines it
// is 50 + 3 * 2 = 56.
TEST_F(ScrollBars, TheWheelScrollsTheWindowsOwnBarByItsUnit) {
  WndVertScrollBar* bar = top_->EnableVertScroll(true);
  ASSERT_NE(bar, nullptr);
  bar->SetRange(Range{0, 100});
  bar->SetThumbPos(50);
  bar->SetUnit(2);
  UINT lines = 0;
  // The number of lines is a user setting, so it is read here and not assumed.
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
  // The wheel distance travels in the high word as a signed 16-bit value. A negative one means the
  // wheel turned towards the user, which scrolls down and raises the position.
  SendMessageW(top_->GetHandle(), WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), 0);
  EXPECT_EQ(top_->positions, std::vector<int>{50 + static_cast<int>(lines) * 2});
}

TEST_F(ScrollBars, ADisabledStandAloneBarsMessagesAreNotHandled) {
  VertScrollBar bar(top_.get(), 1, Point(0, 0), Dimension(16, 100));
  bar.SetRange(Range{0, 10});
  // A stand-alone bar's message carries the bar's handle in lParam; 0 there, as in the tests of
  // the window's own bar, means the window's bar.
  const LPARAM from = reinterpret_cast<LPARAM>(bar.GetHandle());
  SendMessageW(top_->GetHandle(), WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), from);
  EXPECT_EQ(top_->positions, std::vector<int>{1});
  bar.Enable(false);
  EXPECT_FALSE(bar.IsEnabled());
  SendMessageW(top_->GetHandle(), WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), from);
  // Still the single entry from before, 0 plus a unit of 1: the second message added nothing.
  EXPECT_EQ(top_->positions, std::vector<int>{1});
  bar.Enable(true);
  EXPECT_TRUE(bar.IsEnabled());
}

// The wrappers here take only a parent and a control id, and pick up controls the dialog already
// has. An attached bar must start like a created one, with range 0 to 1 and slider 1.
TEST_F(ScrollBars, ADialogsBarIsStartedWhenAttachedAndScrollsItsDialog) {
  QivGuiTest::RecordingDialog dialog(nullptr, ResID(301));
  ASSERT_NE(dialog.GetHandle(), nullptr);
  VertScrollBar bar(&dialog, 113);
  ASSERT_NE(bar.GetHandle(), nullptr);
  EXPECT_EQ(bar.GetRange().minimum, 0);
  EXPECT_EQ(bar.GetRange().maximum, 1);
  EXPECT_EQ(bar.GetSliderWidth(), 1u);
  bar.SetRange(Range{0, 500});
  bar.Scroll(321);
  EXPECT_EQ(dialog.positions, std::vector<int>{321});
  SingleLineEdit edit(&dialog, 110);
  ListBox list(&dialog, 111);
  EditComboBox combo(&dialog, 112);
  // The casts give the list a single element type, which a braced list needs for the loop to
  // compile.
  for (const Control* c : {static_cast<const Control*>(&edit), static_cast<const Control*>(&list),
                           static_cast<const Control*>(&combo)})
    EXPECT_NE(c->GetHandle(), nullptr) << c->GetKind();
}

TEST_F(ScrollBars, StepsOfZeroAreKeptAsOne) {
  HorizScrollBar bar(top_.get(), 1, Point(0, 0), Dimension(100, 16));
  EXPECT_EQ(bar.GetBlock(), 1u);
  bar.SetBlock(0);
  EXPECT_EQ(bar.GetBlock(), 1u);
  bar.SetBlock(20);
  EXPECT_EQ(bar.GetBlock(), 20u);
  bar.SetUnit(0);
  EXPECT_EQ(bar.GetUnit(), 1u);
  bar.SetUnit(3);
  EXPECT_EQ(bar.GetUnit(), 3u);
}

// A scroll message has 16 bits for the position, so Scroll also leaves the whole number in
// scrollRequest for the handler to read.
TEST_F(ScrollBars, AScrollDeliversTheWholePositionBeyondSixteenBits) {
  VertScrollBar bar(top_.get(), 1, Point(0, 0), Dimension(16, 100));
  bar.SetRange(Range{0, 100000});
  bar.Scroll(70000);
  WndHorizScrollBar* own = top_->EnableHorizScroll(true);
  ASSERT_NE(own, nullptr);
  own->SetRange(Range{0, 100000});
  own->Scroll(70000);
  EXPECT_EQ(top_->seen, (std::vector<std::string>{"VertScroll", "HorizScroll"}));
  // The message's high word holds 70000 & 0xFFFF = 4464; the handler reads the request.
  EXPECT_EQ(top_->positions, (std::vector<int>{70000, 70000}));
  // Back at -1, the request is used up and cannot be taken for the position of a later message.
  EXPECT_EQ(bar.GetImp()->scrollRequest, -1);
  bar.SetThumbPos(77);
  // Without an argument Scroll delivers the current thumb position.
  bar.Scroll();
  EXPECT_EQ(top_->positions.back(), 77);
}

TEST_F(ScrollBars, HidingAStandAloneBarRecordsIt) {
  VertScrollBar bar(top_.get(), 1, Point(0, 0), Dimension(16, 100));
  top_->Show(true);
  EXPECT_TRUE(bar.IsVisible());
  bar.Hide();
  EXPECT_FALSE(bar.IsVisible());
  bar.Show();
  EXPECT_TRUE(bar.IsVisible());
}

TEST_F(ScrollBars, AProgressBarKeepsTheLow16BitsOfItsRange) {
  ProgressBar progress(top_.get(), 1, Point(0, 0), Dimension(100, 10));
  ASSERT_NE(progress.GetHandle(), nullptr);
  // The maximum loses what does not fit in 16 bits: 70000 - 65536 = 4464.
  progress.SetRange(Range{0, 70000});
  EXPECT_EQ(progress.GetRange().minimum, 0);
  EXPECT_EQ(progress.GetRange().maximum, 4464);
  progress.SetRange(Range{10, 200});
  progress.SetPos(50);
  EXPECT_EQ(progress.GetPos(), 50u);
  progress.SetInc(5);
  progress.Step();
  EXPECT_EQ(progress.GetPos(), 55u);
  progress.Step(20);
  EXPECT_EQ(progress.GetPos(), 75u);
  // Step() used the increment of 5 to go from 50 to 55, but after Step(20) the increment reads 0.
  EXPECT_EQ(progress.GetInc(), 0u);
  progress.SetText(AnsiStr("ignored"));
  EXPECT_EQ(progress.GetText().GetLen(), 0u);
}

TEST_F(ScrollBars, AnAnimationFailsOnAFileThatIsNoAnimation) {
  WNDCLASSEXW known{};
  known.cbSize = sizeof(known);
  // Checked first so that a missing window class shows up as such and not as a failure to open the
  // clip.
  ASSERT_TRUE(GetClassInfoExW(nullptr, u"SysAnimate32", &known)) << "the layer lost its animation class";
  AnimationBox animation(top_.get(), 1, Point(0, 0), Dimension(40, 40));
  ASSERT_NE(animation.GetHandle(), nullptr);
  EXPECT_FALSE(animation.Open(AnsiStr("/nonexistent/clip.avi")));
  // With nothing opened, Play has to report failure and Stop has to return quietly.
  EXPECT_FALSE(animation.Play(1));
  animation.Stop();
}

// The web control makes no window and answers a script with an empty text, and the image box
// starts without an image.
TEST_F(ScrollBars, ThePlaceholdersOnlyAttach) {
  WebControl web(top_.get(), 99);
  ImageBox image(top_.get(), 98);
  EXPECT_EQ(web.GetHandle(), nullptr);
  EXPECT_EQ(web.EvaluateScript(AnsiStr("1+1")).GetLen(), 0u);
  EXPECT_EQ(image.GetImage(), nullptr);
  EXPECT_EQ(web.GetKind(), 320u);
  EXPECT_EQ(image.GetKind(), 330u);
}

}  // namespace
