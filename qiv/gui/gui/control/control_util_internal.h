// What the control families share: the text conversions at the window, style access and the
// messages of the built-in control classes, named here so that they never meet the platform's own
// macros of the same messages.
#pragma once

#include <string>

#include "plat/types.h"
#include "plat/winuser.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/window/control_internal.h"

namespace QivGuiGui {

std::u16string Wide(const QivGuiBase::AnsiStr& text);
// The window text in UTF-8.
QivGuiBase::AnsiStr WindowText(HWND window);
DWORD StyleOf(HWND window);
void SetStyleBits(HWND window, DWORD set, DWORD clear);
// The window's class name compared without case.
bool ClassIs(HWND window, const char16_t* name);
LRESULT Send(HWND window, UINT message, WPARAM p1 = 0, LPARAM p2 = 0);

// Raises the notification counter for the lifetime of the guard.
class Suppress {
 public:
  explicit Suppress(ControlImp* c) : c_(c) { ++c_->suppress; }
  ~Suppress() { --c_->suppress; }
  Suppress(const Suppress&) = delete;
  Suppress& operator=(const Suppress&) = delete;

 private:
  ControlImp* c_;
};

// Scroll bars (scrollbar.cpp): the arrows of a control's bar enabled or disabled, its bar shown or
// hidden, and the window's own vertical and horizontal bars enabled or disabled.
void EnableBarArrows(ControlImp& c, bool on);
void ShowBar(ControlImp& c, bool on);
void EnableOwnBars(HWND window, bool vertical, bool horizontal, bool on);
// The bar's range, slider width and thumb, and the start every new bar gets (0 to 1, slider 1,
// thumb 0, not redrawn); usable while the control is still being made.
void SetBarRange(ControlImp& c, const Range& range, bool redraw);
void SetBarSlider(ControlImp& c, unsigned width, bool redraw);
void SetBarThumb(ControlImp& c, int position, bool redraw);
void InitScrollBar(ControlImp& c);
// List boxes with a horizontal scroll bar (listbox.cpp): the item widths measured again and the
// extent set to the widest.
void RecomputeExtent(ControlImp& c);

namespace msg {
constexpr UINT kCut = 0x0300, kCopy = 0x0301, kPaste = 0x0302, kClear = 0x0303;
constexpr UINT kEmGetSel = 0x00B0, kEmSetSel = 0x00B1, kEmLineScroll = 0x00B6, kEmGetModify = 0x00B8,
               kEmSetModify = 0x00B9, kEmGetLineCount = 0x00BA, kEmLineIndex = 0x00BB, kEmLineLength = 0x00C1,
               kEmReplaceSel = 0x00C2, kEmGetLine = 0x00C4, kEmLimitText = 0x00C5, kEmCanUndo = 0x00C6,
               kEmUndo = 0x00C7, kEmLineFromChar = 0x00C9, kEmSetPasswordChar = 0x00CC,
               kEmGetFirstVisibleLine = 0x00CE, kEmSetReadOnly = 0x00CF, kEmGetPasswordChar = 0x00D2,
               kEmGetLimitText = 0x00D5, kEmExGetSel = 0x0434, kEmExSetSel = 0x0437, kEmSetCueBanner = 0x1501,
               kEmGetCueBanner = 0x1502;
constexpr UINT kEnChange = 0x0300, kEnUpdate = 0x0400;
constexpr DWORD kEsCenter = 0x1, kEsRight = 0x2, kEsMultiline = 0x4, kEsPassword = 0x20, kEsAutoVScroll = 0x40,
                kEsAutoHScroll = 0x80, kEsReadOnly = 0x800;
constexpr UINT kLbInsertString = 0x0181, kLbDeleteString = 0x0182, kLbResetContent = 0x0184, kLbSetSel = 0x0185,
               kLbSetCurSel = 0x0186, kLbGetSel = 0x0187, kLbGetCurSel = 0x0188, kLbGetText = 0x0189,
               kLbGetTextLen = 0x018A, kLbGetCount = 0x018B, kLbSelectString = 0x018C, kLbGetTopIndex = 0x018E,
               kLbFindString = 0x018F, kLbGetSelCount = 0x0190, kLbGetHorizontalExtent = 0x0193,
               kLbSetHorizontalExtent = 0x0194, kLbSetTopIndex = 0x0197, kLbGetItemData = 0x0199,
               kLbSetItemData = 0x019A, kLbSetCaretIndex = 0x019E, kLbGetCaretIndex = 0x019F,
               kLbSetItemHeight = 0x01A0, kLbFindStringExact = 0x01A2;
constexpr UINT kCbDeleteString = 0x0144, kCbGetCount = 0x0146, kCbGetCurSel = 0x0147, kCbGetLbText = 0x0148,
               kCbGetLbTextLen = 0x0149, kCbInsertString = 0x014A, kCbResetContent = 0x014B, kCbFindString = 0x014C,
               kCbSelectString = 0x014D, kCbSetCurSel = 0x014E, kCbSetItemHeight = 0x0153,
               kCbFindStringExact = 0x0158;
constexpr UINT kLbnSelChange = 1, kLbnDblClk = 2, kCbnSelChange = 1, kCbnDblClk = 2, kCbnEditChange = 5,
               kCbnEditUpdate = 6, kCbnSelEndOk = 9;
constexpr DWORD kLbsNoRedraw = 0x4, kOwnerDrawFixed = 0x10;
constexpr UINT kAcmOpenA = 0x0464, kAcmPlay = 0x0465, kAcmStop = 0x0466;
}  // namespace msg

}  // namespace QivGuiGui
