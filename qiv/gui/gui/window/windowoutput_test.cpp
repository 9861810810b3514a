// A window's drawing: the background fill of WM_ERASEBKGND, flowing paragraphs on the window's
// context, and the items of owner-drawn list boxes that the dispatcher draws and measures.
#include "qiv/gui/gui/window/window.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/windows.h"
#include "qiv/gui/gui/graphics/drawtools.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/control_internal.h"
#include "qiv/gui/gui/window/wintable.h"

namespace QivGuiGui {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Color;
using QivGuiBase::Rect;

// Sends erase, measure and draw messages to a bare window and reads single pixels back to see what
// was painted. The expected numbers rest on FixedFont, whose cells are 4 by 8 pixels, and on
// System for the colours. The list box test also needs a ListStandIn entered in the control table,
// because the window answers draw messages only for lists found there.
class Plain final : public Window {
 public:
  // The comma expression runs GuiApplicationInit while the base's arguments are evaluated, so the
  // library is set up before the Window constructor starts.
  Plain() : Window((GuiApplicationInit(), nullptr), WS_OVERLAPPEDWINDOW, nullptr, ProcKind::Created) {}
};

// A negative lfHeight asks for the character height without internal leading. copy writes no
// terminator; the zeroed structure supplies it. The caller has to delete the font.
HFONT FixedFont() {
  LOGFONTW f{};
  f.lfHeight = -8;
  f.lfWidth = 4;
  const std::u16string face = u"QivPlat Fixed";
  face.copy(f.lfFaceName, face.size());
  return CreateFontIndirectW(&f);
}

COLORREF System(int index) { return GetSysColor(index) & 0xFFFFFF; }

TEST(WindowOutput, EraseFillsWithTheBackgroundBrushElseTheClassBrush) {
  Plain w;
  HDC dc = GetDC(w.GetHandle());
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  EXPECT_EQ(GetPixel(dc, 0, 0), System(COLOR_WINDOW));  // the class brush: COLOR_WINDOW + 1
  // The brushes are declared after the window and so destroyed before it, which is why the
  // background is set back to null at the end.
  Brush red(Color(255, 0, 0), StdHatchSolid);
  w.SetBackground(&red);
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
  RECT client{};
  GetClientRect(w.GetHandle(), &client);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 0, 0));
  // The client's right and bottom are exclusive, so the last filled pixel is one less in both
  // directions.
  EXPECT_EQ(GetPixel(dc, client.right - 1, client.bottom - 1), RGB(255, 0, 0));
  // A hollow brush paints nothing.
  Brush hollow(StdBrushHollow);
  w.SetBackground(&hollow);
  // A blue mark on the red left by the last fill: it survives only if the erase paints nothing.
  SetPixelV(dc, 3, 3, RGB(0, 0, 255));
  SendMessageW(w.GetHandle(), WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  EXPECT_EQ(GetPixel(dc, 3, 3), RGB(0, 0, 255));
  w.SetBackground(nullptr);
  ReleaseDC(w.GetHandle(), dc);
}

TEST(WindowOutput, ParagraphsStackOnTheWindowToo) {
  Plain w;
  Font font(FixedFont(), false);
  HDC dc = GetDC(w.GetHandle());
  w.SetDC(dc);
  w.SetFont(&font);
  Brush white(Color(255, 255, 255), StdHatchSolid);
  Pen black(Color(0, 0, 0), StdLineSolid, 0);
  w.SetBackground(&white);
  w.SetPen(&black);
  w.Erase();
  Rect area(0, 0, 40, 20);
  // Five characters of 4 pixels take 20 of the 40 available, so one line is enough: 8 pixels of
  // height plus 1 of spacing move the top from 0 to 9.
  w.Draw(AnsiStr("ab cd"), 1, area, AlignLeft, false);
  EXPECT_EQ(area.top, 9);
  // Fourteen characters need 56 pixels and wrap at 40. Starting at 9, two lines of 8 would already
  // end at 25, past the bottom of 20, so the top stops at 20.
  w.Draw(AnsiStr("ef gh ij kl mn"), 1, area, AlignLeft, false);
  EXPECT_EQ(area.top, 20);  // two lines do not fit the rest: the area is used up
  // Row 10 lies in the second paragraph, which starts at 9; row 8 is the spacing below the first
  // and keeps the background.
  EXPECT_EQ(GetPixel(dc, 1, 10), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 8), RGB(255, 255, 255));
  // The text itself is only 8 * 4 = 32 pixels wide; centred, it reports the full width it was
  // given.
  EXPECT_EQ(w.GetTextSize(AnsiStr("ab cd ef"), 100, AlignCenter).width, 100);
  w.SetDC(nullptr);
  w.SetFont(nullptr);
  w.SetBackground(nullptr);
  w.SetPen(nullptr);
  ReleaseDC(w.GetHandle(), dc);
}

// Represents a list box that was created directly through the system. Its identifier 7 agrees with
// the child's menu id and with the CtlID in the messages.
class ListStandIn : public ControlImp {
 public:
  ListStandIn(HWND handle, HWND parent) : handle_(handle), parent_(parent) {}
  Control* GetOwner() override { return nullptr; }
  HWND GetHandle() const override { return handle_; }
  unsigned TypeCode() const override { return 20; }
  unsigned Identifier() const override { return 7; }
  bool NotifySuppressed() const override { return false; }
  bool IsEnabled() const override { return true; }
  HWND ParentHandle() const override { return parent_; }

 private:
  HWND handle_, parent_;
};

TEST(WindowOutput, OwnerDrawnListItemsAreDrawnAndMeasuredByTheDispatcher) {
  Plain w;
  HFONT font = FixedFont();
  // LBS_HASSTRINGS makes the box keep the text itself, so "ab" can be drawn although the item data
  // in the message is 0.
  HWND list = CreateWindowExW(0, u"ListBox", u"", WS_CHILD | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, 0, 0, 60, 40,
                              w.GetHandle(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(7)), nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"ab"));
  ListStandIn standIn(list, w.GetHandle());
  ControlTable().Insert(list, &standIn);

  // The measure structure carries no window handle, only the id 7. The width starts at 99 to show
  // that the handler really writes 0, and the height becomes the font's 8.
  MEASUREITEMSTRUCT measure{ODT_LISTBOX, 7, 0, 99, 0, 0};
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_MEASUREITEM, 7, reinterpret_cast<LPARAM>(&measure)), 1);
  EXPECT_EQ(measure.itemWidth, 0u);
  EXPECT_EQ(measure.itemHeight, 8u);

  HDC dc = GetDC(list);
  HGDIOBJ old = SelectObject(dc, font);
  DRAWITEMSTRUCT item{ODT_LISTBOX, 7, 0, ODA_DRAWENTIRE, ODS_SELECTED, list, dc, RECT{0, 0, 40, 8}, 0};
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_DRAWITEM, 7, reinterpret_cast<LPARAM>(&item)), 1);
  EXPECT_EQ(GetPixel(dc, 0, 0), System(COLOR_HIGHLIGHT));
  EXPECT_EQ(GetPixel(dc, 3, 1), System(COLOR_HIGHLIGHTTEXT));  // the first block starts 2 pixels in
  EXPECT_EQ(GetPixel(dc, 2, 1), System(COLOR_HIGHLIGHT));
  EXPECT_EQ(GetPixel(dc, 39, 7), System(COLOR_HIGHLIGHT));
  // Unselected, with the focus: window colours and the dotted frame.
  item.itemState = ODS_FOCUS;
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_DRAWITEM, 7, reinterpret_cast<LPARAM>(&item)), 1);
  EXPECT_EQ(GetPixel(dc, 3, 1), System(COLOR_WINDOWTEXT));
  // The frame is dotted, so along the top row (0, 0) carries a dot while (1, 0) keeps the window
  // colour.
  EXPECT_EQ(GetPixel(dc, 1, 0), System(COLOR_WINDOW));
  EXPECT_NE(GetPixel(dc, 0, 0), System(COLOR_WINDOW));
  // Item -1 fills the rectangle alone.
  item.itemID = static_cast<UINT>(-1);
  item.itemState = 0;
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_DRAWITEM, 7, reinterpret_cast<LPARAM>(&item)), 1);
  // This pixel held text a moment ago; window colour here shows that the rectangle was refilled
  // and no text followed.
  EXPECT_EQ(GetPixel(dc, 3, 1), System(COLOR_WINDOW));
  // The font must be out of the context before DeleteObject below can free it.
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  // The table holds a bare pointer to the local standIn, so the entry has to go before the test
  // returns. It also makes the same list box unknown for the next message.
  ControlTable().RemoveKey(list);
  // A list box that is none of the library's controls is left to the default.
  DRAWITEMSTRUCT foreign{ODT_LISTBOX, 7, 0, ODA_DRAWENTIRE, 0, list, nullptr, RECT{0, 0, 1, 1}, 0};
  EXPECT_EQ(SendMessageW(w.GetHandle(), WM_DRAWITEM, 7, reinterpret_cast<LPARAM>(&foreign)), 0);
  DestroyWindow(list);
  DeleteObject(font);
}

}  // namespace
}  // namespace QivGuiGui
