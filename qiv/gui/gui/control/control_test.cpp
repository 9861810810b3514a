// The control base: kinds, creation styles, identifiers, attaching to dialog items, the common
// operations and destruction; the dialog of a dialog resource; texts and buttons.
#include "qiv/gui/gui/control/control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/gui/control/recorder_test.h"
#include "qiv/gui/gui/graphics/drawtools.h"
#include "qiv/gui/gui/graphics/resource.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/family.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;
using QivGuiBase::Point;
using QivGuiBase::Rect;
using QivGuiTest::PumpAll;
using QivGuiTest::RecordingDialog;
using QivGuiTest::RecordingWindow;

// The tests rely on this template's layout: 101 is a check box in a group of its own, 102, 103 and
// 105 are radio buttons sharing a group with the check box 104, and 106 is a push button. Changing
// the items or their order changes what the focus and group tests prove.
constexpr unsigned short kButtonsDialog = 300;

// GetWindowLongW returns a signed long; the cast makes it unsigned, so that masks and comparisons
// with style constants work on plain bits. An invalid handle gives 0, so check the handle first.
DWORD StyleOf(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)); }

class Controls : public ::testing::Test {
 protected:
  // Runs before each test, so the initialisation has to bear being called again when several tests
  // share one process.
  void SetUp() override { GuiApplicationInit(); }
};

TEST_F(Controls, EachKindAnswersForItselfAndItsBases) {
  // The parent is declared before its controls here and below. Locals are destroyed in reverse
  // order, so each control goes while its parent object still exists.
  AppWindow top;
  DefPushButton def(&top, 1, Point(0, 0), Dimension(10, 10));
  LinkButton link(&top, 2, Point(0, 0), Dimension(10, 10));
  CheckBox check(&top, 3, Point(0, 0), Dimension(10, 10));
  GroupBox group(&top, 4, Point(0, 0), Dimension(10, 10));
  ProgressBar progress(&top, 5, Point(0, 0), Dimension(10, 10));
  for (const Control* c : {static_cast<const Control*>(&def), static_cast<const Control*>(&link),
                           static_cast<const Control*>(&check)}) {
    EXPECT_TRUE(c->IsKindOf(90)) << c->GetKind();
    EXPECT_TRUE(c->IsKindOf(80));
    EXPECT_TRUE(c->IsKindOf(10));
  }
  // A group box derives from BaseText directly and not from BaseButton, so it fails 90, which the
  // three buttons above answer. Close numbers mean nothing by themselves either: link (131) is no
  // push button (130), because only the class chain counts.
  EXPECT_FALSE(group.IsKindOf(90));
  EXPECT_TRUE(group.IsKindOf(150));
  EXPECT_TRUE(group.IsKindOf(10));
  EXPECT_TRUE(def.IsKindOf(130));
  EXPECT_FALSE(link.IsKindOf(130));
  EXPECT_FALSE(check.IsKindOf(140));
  EXPECT_TRUE(progress.IsKindOf(10));
  EXPECT_FALSE(progress.IsKindOf(80));
  EXPECT_EQ(def.GetKind(), 140u);
  EXPECT_EQ(link.GetKind(), 131u);
}

TEST_F(Controls, TheTypeCodeChoosesClassAndStyle) {
  AppWindow top;
  const Point at(0, 0);
  const Dimension size(40, 12);
  struct Case {
    Control* control;
    const char16_t* cls;
    DWORD style;
  };
  CheckBox checkRight(&top, 1, at, size, AlignRight);
  CheckBox checkLeft(&top, 2, at, size, AlignLeft);
  RadioButton radioRight(&top, 3, at, size, AlignRight);
  TripleBox triple(&top, 4, at, size);
  GroupBox groupRight(&top, 5, at, size, AlignRight);
  PushButton push(&top, 6, at, size);
  DefPushButton def(&top, 7, at, size);
  FixedText centred(&top, 8, at, size, AlignCenter, true);
  FixedText right(&top, 9, at, size, AlignRight);
  ProgressBar progress(&top, 10, at, size);
  LinkButton link(&top, 11, at, size);
  // The expected styles follow the alignment rule for boxes: AlignRight puts the text left of the
  // box and needs both BS_LEFTTEXT and BS_RIGHT, while AlignLeft sets neither. Static texts keep
  // their alignment in the style's low bits instead, as SS_CENTER or SS_RIGHT.
  const Case cases[] = {
      {&checkRight, u"button", 0x50030000 | BS_AUTOCHECKBOX | BS_LEFTTEXT | BS_RIGHT},
      {&checkLeft, u"button", 0x50030000 | BS_AUTOCHECKBOX},
      {&radioRight, u"button", 0x50030000 | BS_AUTORADIOBUTTON | BS_LEFTTEXT | BS_RIGHT},
      {&triple, u"button", 0x50030000 | BS_AUTO3STATE},
      {&groupRight, u"button", 0x50020000 | BS_GROUPBOX | BS_LEFTTEXT | BS_RIGHT},
      {&push, u"button", 0x50030000 | BS_PUSHBUTTON},
      {&def, u"button", 0x50030000 | BS_DEFPUSHBUTTON},
      {&centred, u"static", 0x50020000 | SS_CENTER | WS_BORDER},
      {&right, u"static", 0x50020000 | SS_RIGHT},
      {&progress, u"msctls_progress32", 0x50020000},
      {&link, u"SysLink", 0x50030000},
  };
  // The style check below masks with the asked bits plus the low four and the two alignment bits,
  // so a wrong type or an unasked alignment fails too. For checkLeft the mask is 0x5003022F and
  // the expected value 0x50030003; a stray BS_RIGHT would give 0x50030203.
  for (const Case& c : cases) {
    HWND handle = c.control->GetHandle();
    ASSERT_NE(handle, nullptr) << c.control->GetKind();
    char16_t cls[64] = {};
    GetClassNameW(handle, reinterpret_cast<LPWSTR>(cls), 64);
    std::u16string name(cls);
    // Window class names ignore case, and the system returns them as they were registered, so both
    // sides are folded to lower case. The expected name needs it too, because of "SysLink".
    for (char16_t& ch : name)
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    std::u16string want(c.cls);
    for (char16_t& ch : want)
      if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    EXPECT_EQ(name, want) << c.control->GetKind();
    // The layer may add bits of its own (WS_CLIPSIBLINGS): the asked ones are there.
    EXPECT_EQ(StyleOf(handle) & (c.style | 0x0F | BS_LEFTTEXT | BS_RIGHT), c.style) << c.control->GetKind();
    EXPECT_EQ(GetDlgCtrlID(handle), static_cast<int>(c.control->GetID()));
    EXPECT_EQ(GuiApp::FindControl(handle), c.control);
    EXPECT_EQ(::GetParent(handle), top.GetHandle());
  }
  EXPECT_EQ(checkRight.GetAlign(), AlignRight);
  // Going back to the left must clear both alignment bits on the live window, not just one.
  checkRight.SetAlign(AlignLeft);
  EXPECT_EQ(checkRight.GetAlign(), AlignLeft);
  EXPECT_EQ(StyleOf(checkRight.GetHandle()) & (BS_LEFTTEXT | BS_RIGHT), 0u);
  EXPECT_EQ(centred.GetAlign(), AlignCenter);
  EXPECT_EQ(right.GetAlign(), AlignRight);
  right.SetAlign(AlignLeft);
  EXPECT_EQ(right.GetAlign(), AlignLeft);
}

TEST_F(Controls, AButtonWithoutIdentifierGetsAFreeOneFrom5000) {
  DialogWindow dialog(nullptr, ResID(kButtonsDialog));
  ASSERT_NE(dialog.GetHandle(), nullptr);
  // Identifier 0 asks for a generated one. The first button still exists when the second is made,
  // so the search has to step over the number already taken.
  PushButton first(&dialog, 0, Point(0, 0), Dimension(20, 10));
  PushButton second(&dialog, 0, Point(0, 0), Dimension(20, 10));
  for (const PushButton* b : {&first, &second}) {
    EXPECT_GE(b->GetID(), 5000u);
    EXPECT_LT(b->GetID(), 30000u);
    // No other item of the dialog has it.
    EXPECT_EQ(GetDlgItem(dialog.GetHandle(), static_cast<int>(b->GetID())), b->GetHandle());
  }
  EXPECT_NE(first.GetID(), second.GetID());
}

TEST_F(Controls, TheDialogOfAResourceHasTheTemplatesItemsAndTheLibrarysProcedure) {
  RecordingDialog dialog(nullptr, ResID(kButtonsDialog));
  HWND handle = dialog.GetHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(GuiApp::FindWindowA(handle), &dialog);
  EXPECT_FALSE(IsWindowVisible(handle));  // modeless and not shown yet
  for (int id : {101, 102, 103, 104, 105, 106, 120}) EXPECT_NE(GetDlgItem(handle, id), nullptr) << id;
  char16_t title[32] = {};
  GetWindowTextW(handle, reinterpret_cast<LPWSTR>(title), 32);
  EXPECT_EQ(std::u16string(title), u"Buttons");
  // Its notifications reach the object's operations.
  PushButton push(&dialog, 106);
  // The control was only attached to the item, yet its click arrives through the dialog's own
  // dispatch. Comparing the whole list also shows that creating the dialog and attaching reported
  // nothing.
  push.Click();
  EXPECT_EQ(dialog.seen, std::vector<std::string>{"ButtonClk 106"});
  // A resource that is not there gives a dialog object without window.
  DialogWindow missing(nullptr, ResID(999));
  EXPECT_EQ(missing.GetHandle(), nullptr);
}

TEST_F(Controls, DisablingOrHidingTheFocusedControlMovesTheFocusOn) {
  DialogWindow dialog(nullptr, ResID(kButtonsDialog));
  ASSERT_NE(dialog.GetHandle(), nullptr);
  dialog.Window::Show();
  CheckBox check(&dialog, 101);
  RadioButton one(&dialog, 102);
  PushButton push(&dialog, 106);
  // The focus moves 101, 102, 106. When 102 is hidden it cannot return to 101, which is still
  // disabled at that point.
  check.SetFocus();
  ASSERT_TRUE(check.HasFocus());
  check.Enable(false);
  EXPECT_FALSE(check.IsEnabled());
  EXPECT_TRUE(one.HasFocus());
  one.Hide();
  EXPECT_FALSE(one.IsVisible());
  EXPECT_TRUE(push.HasFocus());
  check.Enable(true);
  EXPECT_TRUE(check.IsEnabled());
}

TEST_F(Controls, DestroyingAnAttachedControlLeavesTheItemAndAnOwnedOneTakesItsWindow) {
  DialogWindow dialog(nullptr, ResID(kButtonsDialog));
  HWND item = GetDlgItem(dialog.GetHandle(), 101);
  ASSERT_NE(item, nullptr);
  {
    // The inner scope ends the control's life while the dialog lives on, so the item can be
    // examined afterwards. The lookup must then give null, or it would hand out a pointer to a
    // dead object.
    CheckBox check(&dialog, 101);
    EXPECT_EQ(check.GetHandle(), item);
    EXPECT_EQ(GuiApp::FindControl(item), &check);
  }
  EXPECT_TRUE(IsWindow(item));
  EXPECT_EQ(GuiApp::FindControl(item), nullptr);
  {
    // With owns false the wrapper takes its identifier from the window and leaves the window alone
    // when destroyed.
    Control wrapped(&dialog, item, false);
    EXPECT_EQ(wrapped.GetID(), 101u);
    EXPECT_EQ(GuiApp::FindControl(item), &wrapped);
  }
  EXPECT_TRUE(IsWindow(item));
  // Kept outside the scope, because the handle is needed after the object that owned the window is
  // gone.
  HWND made = nullptr;
  {
    PushButton push(&dialog, 77, Point(0, 0), Dimension(20, 10));
    made = push.GetHandle();
    ASSERT_TRUE(IsWindow(made));
  }
  EXPECT_FALSE(IsWindow(made));
  // An item that is not there leaves the control without a window.
  CheckBox none(&dialog, 4242);
  EXPECT_EQ(none.GetHandle(), nullptr);
  // Queries must also work for a control without a window; this one answers as if unchecked.
  EXPECT_FALSE(none.IsChecked());
}

TEST_F(Controls, TheCanvasRectOfABorderedControlGrowsTheWindowByTheBorder) {
  AppWindow top;
  FixedText plain(&top, 1, Point(5, 6), Dimension(10, 10));
  FixedText bordered(&top, 2, Point(5, 6), Dimension(10, 10), true);
  plain.SetCanvasRect(Rect(0, 0, 50, 20));
  bordered.SetCanvasRect(Rect(0, 0, 50, 20));
  EXPECT_EQ(plain.GetSize().width, 50);
  EXPECT_EQ(plain.GetSize().height, 20);
  const Rect canvas = bordered.GetCanvasRect();
  EXPECT_EQ(canvas.right - canvas.left, 50);
  EXPECT_EQ(canvas.bottom - canvas.top, 20);
  EXPECT_GT(bordered.GetSize().width, 50);
  // The border adds the same amount in both directions: if it is one pixel wide, the window
  // becomes 52 by 22 for a canvas of 50 by 20.
  EXPECT_EQ(bordered.GetSize().width - 50, bordered.GetSize().height - 20);
  // The position stays, in the parent's client coordinates.
  EXPECT_EQ(bordered.GetPosition().x, 5);
  EXPECT_EQ(bordered.GetPosition().y, 6);
  // The rectangle holds edges, not a size: 1, 2, 31, 22 makes a window 30 wide and 20 high.
  bordered.SetWindowRect(Rect(1, 2, 31, 22));
  EXPECT_EQ(bordered.GetWindowRect().left, 1);
  EXPECT_EQ(bordered.GetWindowRect().bottom, 22);
}

TEST_F(Controls, OnlyListBoxesRedrawByChoice) {
  AppWindow top;
  PushButton push(&top, 1, Point(0, 0), Dimension(10, 10));
  push.SetRePaintMode(true);
  EXPECT_FALSE(push.IsRePaintMode());
}

TEST_F(Controls, ATabStopAndTheZOrderCanBeChanged) {
  AppWindow top;
  PushButton a(&top, 1, Point(0, 0), Dimension(10, 10));
  PushButton b(&top, 2, Point(0, 0), Dimension(10, 10));
  EXPECT_TRUE(a.HasTabStop());
  a.SetTabStop(false);
  EXPECT_FALSE(a.HasTabStop());
  b.ToTop();
  EXPECT_TRUE(b.IsTop());
  a.ToTop();
  EXPECT_TRUE(a.IsTop());
  EXPECT_FALSE(b.IsTop());
}

TEST_F(Controls, AControlLosesAFontThatIsDestroyed) {
  AppWindow top;
  PushButton push(&top, 1, Point(0, 0), Dimension(20, 10));
  // On the heap, because the test has to destroy the font while the control is still using it.
  auto* font = new Font(static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT)), true);
  ASSERT_NE(font->GetHandle(), nullptr);
  EXPECT_EQ(push.SetFont(font), nullptr);
  EXPECT_EQ(push.GetFont(), font);
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(push.GetHandle(), WM_GETFONT, 0, 0)), font->GetHandle());
  delete font;
  // Both places must be cleared: the control's pointer, which would otherwise dangle, and the
  // window's font, where 0 means the system font.
  EXPECT_EQ(push.GetFont(), nullptr);
  EXPECT_EQ(SendMessageW(push.GetHandle(), WM_GETFONT, 0, 0), 0);
}

// --- Texts and buttons ---

TEST_F(Controls, CheckingARadioButtonUnchecksTheGroupsRadioButtonsOnly) {
  DialogWindow dialog(nullptr, ResID(kButtonsDialog));
  ASSERT_NE(dialog.GetHandle(), nullptr);
  dialog.Window::Show();  // the group walk passes over hidden items, as the system's does
  HWND d = dialog.GetHandle();
  // BM_SETCHECK changes only the button it is sent to, so 103 and 105 start out checked together.
  // Both must be cleared by SetState, which shows that it walks the whole group.
  for (int id : {103, 104, 105}) SendMessageW(GetDlgItem(d, id), BM_SETCHECK, BST_CHECKED, 0);
  SendMessageW(GetDlgItem(d, 101), BM_SETCHECK, BST_CHECKED, 0);
  RadioButton one(&dialog, 102);
  one.SetState(true);
  EXPECT_TRUE(one.GetState());
  EXPECT_EQ(SendMessageW(GetDlgItem(d, 103), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(GetDlgItem(d, 105), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessageW(GetDlgItem(d, 104), BM_GETCHECK, 0, 0), BST_CHECKED);  // a check box in the group
  EXPECT_EQ(SendMessageW(GetDlgItem(d, 101), BM_GETCHECK, 0, 0), BST_CHECKED);  // another group
  one.SetState(false);
  EXPECT_FALSE(one.GetState());
}

TEST_F(Controls, ATripleBoxValueOutsideTheTableIsIndeterminate) {
  AppWindow top;
  TripleBox box(&top, 1, Point(0, 0), Dimension(20, 10));
  // The enumeration does not match the system's values: Checked is 0 but BST_CHECKED is 1, and
  // Unchecked is 1 but BST_UNCHECKED is 0. Passing a state straight through would swap the two, so
  // each case checks the raw message value as well as GetState.
  struct Case {
    int value;
    TripleState state;
    LRESULT check;
  } cases[] = {
      {Checked, Checked, BST_CHECKED}, {Unchecked, Unchecked, BST_UNCHECKED},
      {Indeterminate, Indeterminate, BST_INDETERMINATE}, {7, Indeterminate, BST_INDETERMINATE},
      {-1, Indeterminate, BST_INDETERMINATE},
  };
  for (const Case& c : cases) {
    // Resets the box first; otherwise the indeterminate state left by the previous case would let
    // an ignored value pass.
    box.SetState(Unchecked);
    box.SetState(static_cast<TripleState>(c.value));
    EXPECT_EQ(box.GetState(), c.state) << c.value;
    EXPECT_EQ(SendMessageW(box.GetHandle(), BM_GETCHECK, 0, 0), c.check) << c.value;
  }
}

TEST_F(Controls, ClickReachesButtonClkOnceAndLinksClickToo) {
  RecordingWindow top;
  PushButton push(&top, 55, Point(0, 0), Dimension(20, 10));
  CheckBox check(&top, 56, Point(0, 0), Dimension(20, 10));
  push.Click();
  EXPECT_EQ(top.seen, std::vector<std::string>{"ButtonClk 55"});
  check.Check(true);
  EXPECT_TRUE(check.IsChecked());
  check.Click();
  EXPECT_EQ(top.seen.back(), "ButtonClk 56");
  // Emptied so that the comparison below can demand exactly one report for the link.
  top.seen.clear();
  LinkButton link(&top, 57, Point(0, 0), Dimension(60, 10));
  link.SetText(AnsiStr("see <A HREF=\"x\">this</A>"));
  SendMessageW(link.GetHandle(), LM_CLICKLINK, 0, 0);
  PumpAll();
  EXPECT_EQ(top.seen, std::vector<std::string>{"ButtonClk 57"});
}

TEST_F(Controls, TextsCrossAsUtf8AndPrefixModeFollowsTheStyle) {
  AppWindow top;
  FixedText text(&top, 1, Point(0, 0), Dimension(40, 10));
  // Six bytes in UTF-8 but four UTF-16 units, since the last two letters take two bytes each. The
  // length below is therefore 4.
  text.SetText(AnsiStr("Gr\xC3\xBC\xC3\x9F"));
  EXPECT_STREQ(text.GetText().GetStr(), "Gr\xC3\xBC\xC3\x9F");
  EXPECT_EQ(text.GetTextLen(), 4u);
  text.Clear();
  EXPECT_EQ(text.GetTextLen(), 0u);
  EXPECT_TRUE(text.HasPrefixMode());
  // The style bit has the opposite sense: turning the prefix mode off sets SS_NOPREFIX.
  text.SetPrefixMode(false);
  EXPECT_FALSE(text.HasPrefixMode());
  EXPECT_TRUE(StyleOf(text.GetHandle()) & SS_NOPREFIX);
}

}  // namespace
