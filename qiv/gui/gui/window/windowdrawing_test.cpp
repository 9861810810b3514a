// What a window's own drawing objects decide: the colours its children are asked to paint with, its
// background and font as searched up the parents, the icon it is dragged by, the scrolling of its
// contents, the visibility asked during a paint and the pointer's position over one of its controls.
#include "qiv/gui/gui/window/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/snapshot.h"
#include "plat/windows.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/graphics/drawtools.h"
#include "qiv/gui/gui/graphics/icon.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::Color;
using QivGuiBase::Point;

constexpr UINT kCtlColorMsgBox = 0x0132, kCtlColorBtn = 0x0135, kCtlColorDlg = 0x0136, kQueryDragIcon = 0x0037;

class Plain final : public Window {
 public:
  explicit Plain(DWORD style = WS_OVERLAPPEDWINDOW, Window* parent = nullptr)
      : Window(parent, style, nullptr, ProcKind::Created) {}
  ~Plain() = default;

  // What Expose saw of the visibility of these points and areas.
  std::vector<POINT> points;
  std::vector<RECT> areas;
  std::vector<bool> seen;

 protected:
  void Expose(ExposeEvt& e) override {
    seen.clear();
    for (const POINT& p : points) seen.push_back(e.IsVisible(p));
    for (const RECT& r : areas) seen.push_back(e.IsVisible(r));
  }
};

class WindowDrawing : public ::testing::Test {
 protected:
  void SetUp() override { GuiApplicationInit(); }
};

// A memory context whose modes and colours show what the colour message set.
struct Context {
  HDC dc = CreateCompatibleDC(nullptr);
  Context() {
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, RGB(1, 2, 3));
    SetTextColor(dc, RGB(4, 5, 6));
  }
  ~Context() { DeleteDC(dc); }
};

// The colour messages answer with the asking child's own brush and pen where it has them, else with
// the window's; the brush's kind decides the background mode and colour.
TEST_F(WindowDrawing, ColourMessagesTakeTheChildsOwnObjectsElseTheWindows) {
  Plain top;
  Plain child(WS_CHILD | WS_VISIBLE, &top);
  Plain grandchild(WS_CHILD | WS_VISIBLE, &child);
  ASSERT_NE(grandchild.GetHandle(), nullptr);
  Brush green(Color(0, 200, 0), StdHatchSolid), red(Color(200, 0, 0), StdHatchSolid);
  Brush hollow(StdBrushHollow), hatched(Color(0, 0, 200), StdHatchCross);
  Brush face(reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1)), false);
  Pen blue(Color(0, 0, 220), StdLineSolid, 1), yellow(Color(220, 220, 0), StdLineSolid, 1);
  top.GetImp()->background = &green;
  top.GetImp()->pen = &blue;

  struct Case {
    const char* name;
    UINT message;
    HWND asking;
    Brush* childBrush;
    Pen* childPen;
    Brush* topBrush;
    HBRUSH answer;  // null: the default procedure's answer (none) stands
    int mode;
    COLORREF background, text;
  } cases[] = {
      {"the child's own", WM_CTLCOLORSTATIC, child.GetHandle(), &red, &yellow, &green, red.GetHandle(), OPAQUE,
       RGB(200, 0, 0), RGB(220, 220, 0)},
      {"the window's for a child without", kCtlColorBtn, child.GetHandle(), nullptr, nullptr, &green,
       green.GetHandle(), OPAQUE, RGB(0, 200, 0), RGB(0, 0, 220)},
      {"the window's for one that is no direct child", kCtlColorDlg, grandchild.GetHandle(), nullptr, nullptr,
       &green, green.GetHandle(), OPAQUE, RGB(0, 200, 0), RGB(0, 0, 220)},
      {"a hollow brush", kCtlColorMsgBox, child.GetHandle(), &hollow, nullptr, &green,
       hollow.GetHandle(), TRANSPARENT, 0, RGB(0, 0, 220)},
      {"a hatched brush", WM_CTLCOLORSTATIC, child.GetHandle(), &hatched, nullptr, &green, hatched.GetHandle(),
       OPAQUE, GetSysColor(COLOR_WINDOW) & 0xFFFFFF, RGB(0, 0, 220)},
      {"a system colour", WM_CTLCOLORSTATIC, child.GetHandle(), nullptr, nullptr, &face, face.GetHandle(), OPAQUE,
       GetSysColor(COLOR_BTNFACE) & 0xFFFFFF, RGB(0, 0, 220)},
      {"no brush for an edit, the pen still", WM_CTLCOLOREDIT, child.GetHandle(), &red, &yellow, &green, nullptr,
       OPAQUE, RGB(1, 2, 3), RGB(220, 220, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    child.GetImp()->background = c.childBrush;
    child.GetImp()->pen = c.childPen;
    top.GetImp()->background = c.topBrush;
    Context context;
    const LRESULT answer =
        SendMessageW(top.GetHandle(), c.message, reinterpret_cast<WPARAM>(context.dc), reinterpret_cast<LPARAM>(c.asking));
    EXPECT_EQ(reinterpret_cast<HBRUSH>(answer), c.answer);
    EXPECT_EQ(GetBkMode(context.dc), c.mode);
    EXPECT_EQ(GetBkColor(context.dc) & 0xFFFFFF, c.background);
    EXPECT_EQ(GetTextColor(context.dc) & 0xFFFFFF, c.text);
  }
  child.GetImp()->background = nullptr;
  child.GetImp()->pen = nullptr;
  top.GetImp()->background = nullptr;
  top.GetImp()->pen = nullptr;
}

COLORREF PixelAt(const QivPlat::WindowPicture& picture, HWND window, HWND child, int x, int y) {
  POINT at{x, y};
  MapWindowPoints(child, nullptr, &at, 1);
  RECT frame{};
  GetWindowRect(window, &frame);
  const int px = at.x - frame.left, py = at.y - frame.top;
  if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) return CLR_INVALID;
  const uint32_t v = picture.pixels[static_cast<size_t>(py) * static_cast<size_t>(picture.width) + static_cast<size_t>(px)];
  return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// In the window's picture a static text of the layer stands on the window's own background brush,
// which its parent's answer gives it.
TEST_F(WindowDrawing, APictureShowsAStaticOnTheWindowsOwnBackground) {
  Plain top(WS_POPUP | WS_VISIBLE);
  SetWindowPos(top.GetHandle(), nullptr, 0, 0, 120, 80, SWP_NOZORDER);
  HWND text = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 10, 10, 60, 30, top.GetHandle(), nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(text, nullptr);
  Brush rose(Color(230, 40, 120), StdHatchSolid);
  top.GetImp()->background = &rose;
  QivPlat::WindowPicture picture;
  ASSERT_TRUE(QivPlat::PictureWindow(top.GetHandle(), picture));
  EXPECT_EQ(PixelAt(picture, top.GetHandle(), text, 30, 15), RGB(230, 40, 120));
  top.GetImp()->background = nullptr;
  ASSERT_TRUE(QivPlat::PictureWindow(top.GetHandle(), picture));
  EXPECT_NE(PixelAt(picture, top.GetHandle(), text, 30, 15), RGB(230, 40, 120));
  DestroyWindow(text);
}

// The background and the font are the window's own (copies), else lent from the parents' answers,
// which outlive the objects handed out.
TEST_F(WindowDrawing, SearchedBackgroundAndFontComeFromTheWindowElseItsParents) {
  Plain top;
  Plain child(WS_CHILD | WS_VISIBLE, &top);
  Brush green(Color(0, 200, 0), StdHatchSolid), red(Color(200, 0, 0), StdHatchSolid);
  Font arial("Arial", StdFamilyAny, QivGuiBase::Dimension(0, 10), StdWeightAny, 0, StdPitchDefault);
  Font courier("Courier", StdFamilyAny, QivGuiBase::Dimension(0, 12), StdWeightAny, 0, StdPitchDefault);

  child.GetImp()->background = &red;
  child.GetImp()->font = &courier;
  EXPECT_EQ(child.SearchBackground().GetHandle(), red.GetHandle());
  EXPECT_EQ(child.SearchFont().GetHandle(), courier.GetHandle());

  child.GetImp()->background = nullptr;
  child.GetImp()->font = nullptr;
  top.GetImp()->background = &green;
  top.SetFont(&arial);
  {
    const Brush searched = child.SearchBackground();
    const Font font = child.SearchFont();
    EXPECT_EQ(searched.GetHandle(), green.GetHandle());
    EXPECT_EQ(font.GetHandle(), arial.GetHandle());
  }
  // Lent, not owned: the parent's objects are still there.
  LOGBRUSH brush{};
  EXPECT_EQ(GetObjectW(green.GetHandle(), sizeof brush, &brush), static_cast<int>(sizeof brush));
  LOGFONTW font{};
  EXPECT_EQ(GetObjectW(arial.GetHandle(), sizeof font, &font), static_cast<int>(sizeof font));

  top.GetImp()->background = nullptr;
  top.SetFont(nullptr);
  EXPECT_EQ(top.SearchBackground().GetHandle(),
            reinterpret_cast<HBRUSH>(GetClassLongPtrW(top.GetHandle(), GCLP_HBRBACKGROUND)));
  EXPECT_FALSE(static_cast<bool>(top.SearchFont()));
}

// A window is dragged by its pointer's shape, else by its icon, else as the system decides.
TEST_F(WindowDrawing, TheDragIconIsThePointerElseTheIcon) {
  Plain top;
  Pointer hand(StdPointerHand);
  Icon warning(StdIconWarning);
  ASSERT_NE(hand.GetHandle(), nullptr);
  ASSERT_NE(warning.GetHandle(), nullptr);
  const LRESULT byDefault = DefWindowProcW(top.GetHandle(), kQueryDragIcon, 0, 0);
  EXPECT_EQ(SendMessageW(top.GetHandle(), kQueryDragIcon, 0, 0), byDefault);
  top.GetImp()->icon = &warning;
  const HICON large = warning.GetHandle(1) != nullptr ? warning.GetHandle(1) : warning.GetHandle(2);
  EXPECT_EQ(SendMessageW(top.GetHandle(), kQueryDragIcon, 0, 0), reinterpret_cast<LRESULT>(large));
  top.GetImp()->pointer = &hand;
  EXPECT_EQ(SendMessageW(top.GetHandle(), kQueryDragIcon, 0, 0), reinterpret_cast<LRESULT>(hand.GetHandle()));
  top.GetImp()->pointer = nullptr;
  top.GetImp()->icon = nullptr;
}

// Scrolling the contents leaves the scrolled area to be painted again.
TEST_F(WindowDrawing, ScrollingLeavesTheScrolledAreaToPaint) {
  Plain top(WS_POPUP | WS_VISIBLE);
  SetWindowPos(top.GetHandle(), nullptr, 0, 0, 100, 80, SWP_NOZORDER);
  struct Case {
    const char* name;
    RECT area;
    bool clip;
    RECT update;
  } cases[] = {{"clipped", {10, 10, 60, 40}, true, {10, 10, 60, 40}},
               {"unclipped", {10, 10, 60, 40}, false, {10, 10, 60, 40}},
               {"beyond the client", {50, 50, 500, 500}, true, {50, 50, 100, 80}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValidateRect(top.GetHandle(), nullptr);
    top.Scroll(POINT{0, 5}, c.area, c.clip);
    RECT waiting{};
    ASSERT_TRUE(GetUpdateRect(top.GetHandle(), &waiting, FALSE));
    EXPECT_EQ(waiting.left, c.update.left);
    EXPECT_EQ(waiting.top, c.update.top);
    EXPECT_EQ(waiting.right, c.update.right);
    EXPECT_EQ(waiting.bottom, c.update.bottom);
  }
}

// During a paint the event tells which points and areas of the client can be seen.
TEST_F(WindowDrawing, APaintAsksWhatIsVisible) {
  Plain top(WS_POPUP | WS_VISIBLE);
  SetWindowPos(top.GetHandle(), nullptr, 0, 0, 100, 80, SWP_NOZORDER);
  top.points = {{5, 5}, {99, 79}, {100, 5}, {-1, 5}};
  top.areas = {{90, 70, 200, 200}, {100, 0, 120, 10}, {-20, -20, 0, 0}};
  Context context;
  SendMessageW(top.GetHandle(), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(context.dc), PRF_CLIENT);
  EXPECT_EQ(top.seen, (std::vector<bool>{true, true, false, false, true, false, false}));
}

// The pointer's position over a control is in the control's client coordinates.
TEST_F(WindowDrawing, ThePointersPositionOverAControl) {
  Plain top(WS_POPUP | WS_VISIBLE);
  SetWindowPos(top.GetHandle(), nullptr, 40, 30, 200, 150, SWP_NOZORDER);
  HWND inner = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE, 25, 15, 60, 40, top.GetHandle(), nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(inner, nullptr);
  Control control(&top, inner, true);
  Pointer::SetPosition(&control, Point(5, 6));
  POINT screen{};
  ASSERT_TRUE(GetCursorPos(&screen));
  POINT expected{5, 6};
  ClientToScreen(inner, &expected);
  EXPECT_EQ(screen.x, expected.x);
  EXPECT_EQ(screen.y, expected.y);
  const Point over = Pointer::GetPosition(&control);
  EXPECT_EQ(over.x, 5);
  EXPECT_EQ(over.y, 6);
  const Point inTop = Pointer::GetPosition(&top);
  EXPECT_EQ(inTop.x, 30);
  EXPECT_EQ(inTop.y, 21);
  // Without a control the screen's coordinates.
  Pointer::SetPosition(static_cast<const Control*>(nullptr), Point(7, 8));
  const Point plain = Pointer::GetPosition(static_cast<const Control*>(nullptr));
  EXPECT_EQ(plain.x, 7);
  EXPECT_EQ(plain.y, 8);
}

}  // namespace
