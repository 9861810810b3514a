// How the layer's buttons and statics look when painted: push buttons with a raised edge (the default
// one inside a black frame), check boxes and radio buttons with their box before the text, group
// boxes as an etched frame under their title (their inside left to the items in it), statics as text or their icon,
// progress bars as their filled share in the colour of their state.
#include <cstdint>
#include <string>

#include "plat/commctrl.h"
#include "plat/dialog.h"
#include "plat/draw.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/screen.h"
#include "plat/winctrl.h"
#include "plat/winuser.h"
#include "windows/controlpaint_internal.h"

namespace QivPlat {
namespace {

// FillRect takes a system colour index plus one in place of a real brush handle. The one added
// keeps colour 0 from turning into a null handle. No GDI object is made, so there is nothing to
// delete.
HBRUSH SystemBrush(int index) { return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(index + 1)); }

// The right and bottom sides are exclusive. An empty or inverted rectangle is dropped here, so
// Edge and DrawButton can shrink their rectangles on a tiny control without checking them first.
void Band(HDC context, int left, int top, int right, int bottom, int color) {
  if (right <= left || bottom <= top) return;
  RECT r{left, top, right, bottom};
  FillRect(context, &r, SystemBrush(color));
}

// Draws four one-pixel lines just inside r. The bottom and right lines come last and so own the
// two shared corners: for 0,0,10,5 the pixels (9,0) and (0,4) end up in the bottomRight colour.
void Edge(HDC context, const RECT& r, int topLeft, int bottomRight) {
  Band(context, r.left, r.top, r.right, r.top + 1, topLeft);
  Band(context, r.left, r.top, r.left + 1, r.bottom, topLeft);
  Band(context, r.left, r.bottom - 1, r.right, r.bottom, bottomRight);
  Band(context, r.right - 1, r.top, r.right, r.bottom, bottomRight);
}

std::u16string TextOf(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  // One unit more than the length leaves room for the terminator that GetWindowTextW writes. The
  // resize below cuts the string to the units really copied, so an empty or failed read gives an
  // empty string.
  std::u16string text(static_cast<size_t>(length > 0 ? length : 0) + 1, u'\0');
  const int got = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

// The control's font, colours and background mode for the time of one paint.
class TextState {
 public:
  TextState(HWND hwnd, HDC context, bool enabled) : context_(context) {
    // A control that was given no font answers null. The context then keeps the font it has, and
    // oldFont_ stays null to tell the destructor that there is none to put back.
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    if (font != nullptr) oldFont_ = SelectObject(context, font);
    oldMode_ = SetBkMode(context, TRANSPARENT);
    oldColor_ = SetTextColor(context, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  }
  // Has to run while the context is still valid. The objects are locals of DrawButton and
  // DrawStatic, which return before their callers reach EndPaint.
  ~TextState() {
    SetTextColor(context_, oldColor_);
    SetBkMode(context_, oldMode_);
    if (oldFont_ != nullptr) SelectObject(context_, oldFont_);
  }
  // A copy would restore the old font and colours a second time, possibly in the middle of another
  // paint.
  TextState(const TextState&) = delete;
  TextState& operator=(const TextState&) = delete;

 private:
  HDC context_;
  HGDIOBJ oldFont_ = nullptr;
  int oldMode_ = 0;
  COLORREF oldColor_ = 0;
};

// The parent's background for a static or a check box (WM_CTLCOLORSTATIC), the button face without one.
void FillBackground(HWND hwnd, HDC context, const RECT& area) {
  // The brush in the answer remains the parent's, so it is used for this one fill and not deleted.
  HWND parent = GetParent(hwnd);
  HBRUSH brush = parent != nullptr ? reinterpret_cast<HBRUSH>(SendMessageW(parent, WM_CTLCOLORSTATIC,
                                                                            reinterpret_cast<WPARAM>(context),
                                                                            reinterpret_cast<LPARAM>(hwnd)))
                                   : nullptr;
  FillRect(context, &area, brush != nullptr ? brush : SystemBrush(COLOR_BTNFACE));
}

void DrawButton(HWND hwnd, HDC context, const RECT& area) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  const UINT type = style & BS_TYPEMASK;
  const bool enabled = !(style & WS_DISABLED);
  const std::u16string text = TextOf(hwnd);
  if (type == BS_GROUPBOX) {
    // The inside is left alone: the items of the group stand there.
    TextState state(hwnd, context, enabled);
    // The metrics are those of the font selected in the context, so TextState has to be in place
    // before this call.
    TEXTMETRICW metrics{};
    GetTextMetricsW(context, &metrics);
    // The frame starts half a text line down, so that its top line runs through the middle of the
    // title: with a height of 16 it begins 8 pixels below the top of the area.
    const int middle = static_cast<int>(metrics.tmHeight) / 2;
    RECT frame{area.left, area.top + middle, area.right, area.bottom};
    Edge(context, frame, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    Edge(context, RECT{frame.left + 1, frame.top + 1, frame.right, frame.bottom}, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW);
    if (!text.empty()) {
      RECT title{area.left + 8, area.top, area.right - 8, area.top + static_cast<int>(metrics.tmHeight)};
      // DT_CALCRECT draws nothing and only fits the rectangle to the text. The band then clears
      // the frame line with 2 pixels to spare on both sides: a title 40 wide at left 0 measures 8
      // to 48, is cleared from 6 to 50 and is drawn from 8. Clearing after drawing would wipe the
      // title out.
      DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &title, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
      title.right += 2;
      title.left -= 2;
      Band(context, title.left, title.top, title.right, title.bottom, COLOR_BTNFACE);
      title.left += 2;
      DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &title, DT_LEFT | DT_SINGLELINE);
    }
    return;
  }
  const bool check = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
  const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
  if (check || radio) {
    FillBackground(hwnd, context, area);
    const int side = 13;
    // Centres the box in the height of the control: in an area 20 high it starts at (20 - 13) / 2
    // = 3 and ends at 16.
    const int top = area.top + (area.bottom - area.top - side) / 2;
    RECT box{area.left, top, area.left + side, top + side};
    Band(context, box.left, box.top, box.right, box.bottom, enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    Edge(context, box, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT);
    Edge(context, RECT{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1}, COLOR_3DDKSHADOW, COLOR_3DLIGHT);
    const LRESULT checked = SendMessageW(hwnd, BM_GETCHECK, 0, 0);
    // The mark keeps 3 pixels away from the box on every side, which leaves a square of 7 by 7
    // inside the two edges of one pixel each. The third state differs from the checked one only by
    // its colour.
    if (checked != BST_UNCHECKED)
      Band(context, box.left + 3, box.top + 3, box.right - 3, box.bottom - 3,
           checked == BST_INDETERMINATE ? COLOR_BTNSHADOW : COLOR_WINDOWTEXT);
    TextState state(hwnd, context, enabled);
    RECT label{box.right + 4, area.top, area.right, area.bottom};
    DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    return;
  }
  // Push buttons, and what the layer shows as one (owner-drawn and command links alike).
  Band(context, area.left, area.top, area.right, area.bottom, COLOR_BTNFACE);
  RECT face = area;
  // The black frame takes the outermost pixel, and face shrinks by one so that the raised edge and
  // the label fit inside it.
  if (type == BS_DEFPUSHBUTTON || type == BS_DEFCOMMANDLINK) {
    Edge(context, face, COLOR_WINDOWFRAME, COLOR_WINDOWFRAME);
    face = RECT{face.left + 1, face.top + 1, face.right - 1, face.bottom - 1};
  }
  const bool pushed = (SendMessageW(hwnd, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
  if (pushed) {
    Edge(context, face, COLOR_3DDKSHADOW, COLOR_BTNHIGHLIGHT);
  } else {
    Edge(context, face, COLOR_BTNHIGHLIGHT, COLOR_3DDKSHADOW);
    Edge(context, RECT{face.left + 1, face.top + 1, face.right - 1, face.bottom - 1}, COLOR_3DLIGHT, COLOR_BTNSHADOW);
  }
  TextState state(hwnd, context, enabled);
  RECT label = face;
  // The label moves one pixel right and down together with the sunken edge.
  if (pushed) label = RECT{label.left + 1, label.top + 1, label.right + 1, label.bottom + 1};
  DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &label, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void DrawStatic(HWND hwnd, HDC context, const RECT& area, HICON icon) {
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  const UINT type = style & 0x1Fu;
  FillBackground(hwnd, context, area);
  if (type == SS_ICON) {
    // Without an icon the control shows just the background filled above.
    if (icon != nullptr) DrawIcon(context, area.left, area.top, icon);
    return;
  }
  if (type > SS_RIGHT) return;  // frames, rectangles and bitmaps show the background only
  const std::u16string text = TextOf(hwnd);
  TextState state(hwnd, context, !(style & WS_DISABLED));
  RECT box = area;
  UINT format = DT_WORDBREAK | (type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT);
  // Without DT_NOPREFIX an ampersand is not shown but underlines the character after it.
  if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
  DrawTextW(context, text.c_str(), static_cast<int>(text.size()), &box, format);
}

// Takes any RGB value, unlike Band, and therefore needs a real brush, which is deleted after the
// fill. An empty rectangle returns before the brush is made; PaintProgress counts on that when
// nothing is filled.
void FillColor(HDC context, const RECT& r, COLORREF color) {
  if (r.right <= r.left || r.bottom <= r.top) return;
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(context, &r, brush);
  DeleteObject(brush);
}

}  // namespace

LRESULT PaintProgress(HWND hwnd, const ProgressLook& look) {
  PAINTSTRUCT paint{};
  HDC context = BeginPaint(hwnd, &paint);
  if (context == nullptr) return 0;
  RECT area{};
  GetClientRect(hwnd, &area);
  // The whole area is filled here because the progress bar's procedure answers WM_ERASEBKGND
  // without painting.
  FillColor(context, area, look.background == CLR_DEFAULT ? GetSysColor(COLOR_BTNFACE) : look.background);
  // Worked out in 64 bits, since the difference of two int limits can exceed an int.
  const int64_t span = static_cast<int64_t>(look.high) - look.low;
  const int64_t done = static_cast<int64_t>(look.position) - look.low;
  const int width = area.right - area.left;
  // Multiplying before dividing keeps the fraction: position 25 of 0 to 100 in a width of 200
  // gives 25 * 200 / 100 = 50 pixels. An empty or inverted range, or a position at or below low,
  // fills nothing and avoids a division by zero.
  const int filled = span > 0 && done > 0 ? static_cast<int>(done * width / span) : 0;
  COLORREF bar = look.bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : look.bar;
  // The paused and error colours win over a bar colour set by the program.
  if (look.state == PBST_PAUSED) bar = RGB(218, 203, 38);
  if (look.state == PBST_ERROR) bar = RGB(218, 38, 38);
  FillColor(context, RECT{area.left, area.top, area.left + filled, area.bottom}, bar);
  EndPaint(hwnd, &paint);
  return 0;
}

// BeginPaint also marks the window as painted; without it WM_PAINT would keep coming. EndPaint is
// owed only when BeginPaint gave a context.
LRESULT PaintButton(HWND hwnd) {
  PAINTSTRUCT paint{};
  HDC context = BeginPaint(hwnd, &paint);
  if (context == nullptr) return 0;
  RECT area{};
  GetClientRect(hwnd, &area);
  DrawButton(hwnd, context, area);
  EndPaint(hwnd, &paint);
  return 0;
}

// The icon comes in as a parameter because the static's procedure keeps it in its window extra
// bytes. It is only drawn here, not destroyed.
LRESULT PaintStatic(HWND hwnd, HICON icon) {
  PAINTSTRUCT paint{};
  HDC context = BeginPaint(hwnd, &paint);
  if (context == nullptr) return 0;
  RECT area{};
  GetClientRect(hwnd, &area);
  DrawStatic(hwnd, context, area, icon);
  EndPaint(hwnd, &paint);
  return 0;
}

}  // namespace QivPlat
