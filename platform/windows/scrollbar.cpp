// Scroll bars: the "ScrollBar" control (SB_CTL, answering the SBM_* messages) and the SB_VERT and
// SB_HORZ bars of every window, whose state the layer keeps beside the window until it goes.
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "plat/dialog.h"
#include "plat/error.h"
#include "plat/screen.h"
#include "plat/winuser.h"
#include "windows/controls_internal.h"

namespace QivPlat {
namespace {

// Painting and mouse hits both use this length, so the arrow areas that respond match the gaps
// left beside the drawn track.
constexpr int kArrowSize = 17;

// Both ends of the range are included, so the default has 101 positions. After Clamp the position
// lies between min and the last one that still shows a full page. The page 0 means that no page
// size is set.
struct ScrollState {
  int min = 0;
  int max = 100;
  UINT page = 0;
  int pos = 0;
  UINT arrows = ESB_ENABLE_BOTH;
};

// Whether the range leaves something to scroll.
bool Usable(const ScrollState& s) {
  // With the range 0..99 a page of 99 still leaves one step, while a page of 100 covers everything
  // and leaves none.
  return s.min < s.max && s.page <= static_cast<UINT>(s.max - s.min);
}

void Clamp(ScrollState& s) {
  const UINT span = static_cast<UINT>(s.max - s.min) + 1;
  // The page is cut first because the last position depends on it. A page of 200 on 0..100 becomes
  // 101, which gives 0 as the only position.
  if (s.page > span) s.page = span;
  const int top = s.page > 1 ? s.max - static_cast<int>(s.page - 1) : s.max;
  // The inner maximum keeps the upper bound from falling below min, which std::clamp requires.
  s.pos = std::clamp(s.pos, s.min, std::max(s.min, top));
}

// What becomes of the bar's visibility after a change.
enum class Showing { kKeep, kShow, kHide };

// Applies the parts of the information its mask names; false when the range is not valid (it is then
// left as it was).
bool Apply(ScrollState& s, const SCROLLINFO& info, bool control, Showing& showing) {
  showing = Showing::kKeep;
  if (info.fMask & SIF_RANGE) {
    // Checked before any field is written, so that a refused call cannot leave a new page beside
    // an old range.
    if (info.nMin > info.nMax || static_cast<unsigned>(info.nMax - info.nMin) >= 0x80000000u) return false;
  }
  if (info.fMask & SIF_PAGE) s.page = info.nPage;
  if (info.fMask & SIF_RANGE) {
    s.min = info.nMin;
    s.max = info.nMax;
  }
  if (info.fMask & SIF_POS) s.pos = info.nPos;
  // Runs once after all the parts are in, so a position set together with a wider range is held
  // against the new range. Going from 0..10 to 0..500 with position 300 keeps 300.
  Clamp(s);
  // A change of the position alone touches neither the arrows nor the visibility.
  if (info.fMask & (SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL)) {
    if (!Usable(s)) {
      // With nothing to scroll, this flag keeps the bar in view with both arrows off. Without it a
      // window's bar is hidden, while a control is left as it is.
      if (info.fMask & SIF_DISABLENOSCROLL) s.arrows = ESB_DISABLE_BOTH;
      else if (!control && (info.fMask & (SIF_RANGE | SIF_PAGE))) showing = Showing::kHide;
    } else if ((info.fMask & (SIF_RANGE | SIF_PAGE)) && (info.fMask & (SIF_RANGE | SIF_PAGE | SIF_POS)) != SIF_PAGE) {
      // A change of the page alone does not bring a bar back.
      s.arrows = ESB_ENABLE_BOTH;
      if (!control) showing = Showing::kShow;
    } else if (info.fMask & SIF_DISABLENOSCROLL) {
      // Reached when the flag comes without a range or with a page alone: the arrows work again,
      // but a hidden bar stays hidden.
      s.arrows = ESB_ENABLE_BOTH;
    }
  }
  return true;
}

// Writes only the fields the mask names, so the caller's other fields keep what they held.
void Read(const ScrollState& s, SCROLLINFO& info) {
  if (info.fMask & SIF_RANGE) {
    info.nMin = s.min;
    info.nMax = s.max;
  }
  if (info.fMask & SIF_PAGE) info.nPage = s.page;
  if (info.fMask & SIF_POS) info.nPos = s.pos;
  // No separate position is kept for a drag, so the tracking position is the current one.
  if (info.fMask & SIF_TRACKPOS) info.nTrackPos = s.pos;
}

// ---- a window's own bars ----

struct WindowBars {
  ScrollState vert;
  ScrollState horz;
};

// One entry holds both bars of a window. WithWindowBar makes it on first use and ForgetScrollBars
// removes it; an entry left behind would pass its state to a later window with the same handle
// value.
struct BarTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, WindowBars> bars;
};

// Never destroyed: windows may go during static destruction.
BarTable& Table() {
  static BarTable* table = new BarTable;
  return *table;
}

DWORD StyleBit(int bar) { return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL; }

// Call this without the table's lock. Changing the style or the frame can send messages to the
// window, whose handlers may use the scroll functions and take the lock again.
void SetBarStyle(HWND hwnd, DWORD bits, bool show) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const DWORD next = show ? style | bits : style & ~bits;
  // Returning here saves recalculating the frame when the bar is already as wanted.
  if (next == style) return;
  SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(next));
  // The style alone does not resize the client area; SWP_FRAMECHANGED has the frame worked out
  // again. The other flags leave place, size, order and activation alone.
  SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Runs the function on the window's bar under the table's lock; false when the window is none.
template <typename F>
bool WithWindowBar(HWND hwnd, int bar, F&& f) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  std::lock_guard<std::mutex> hold(Table().lock);
  // Looking up with [] creates a default entry, and from then on KnownWindowBar is true for both
  // bars of this window.
  WindowBars& bars = Table().bars[reinterpret_cast<uintptr_t>(hwnd)];
  // The function runs with the lock held, so it must only read or change the state and not call
  // anything that may send messages. Any value but SB_VERT selects the horizontal bar, so callers
  // check it first.
  f(bar == SB_VERT ? bars.vert : bars.horz);
  return true;
}

// A bar counts as known when the window has a table entry, even one made for its other bar, or
// when its style shows the bar. The lock is released before the style is read.
bool KnownWindowBar(HWND hwnd, int bar) {
  {
    std::lock_guard<std::mutex> hold(Table().lock);
    if (Table().bars.count(reinterpret_cast<uintptr_t>(hwnd)) != 0) return true;
  }
  return (static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & StyleBit(bar)) != 0;
}

// ---- the control ----

ScrollState* ControlState(HWND hwnd) { return reinterpret_cast<ScrollState*>(GetWindowLongPtrW(hwnd, 0)); }

bool IsVertical(HWND hwnd) { return (static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & SBS_VERT) != 0; }

// The control does not move itself: it reports the request, and the position changes only when
// someone sets it. The control's handle in lParam lets the parent tell it from its own bars.
void Tell(HWND hwnd, int code) {
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return;
  const UINT message = IsVertical(hwnd) ? WM_VSCROLL : WM_HSCROLL;
  SendMessageW(parent, message, MAKEWPARAM(static_cast<WORD>(code), 0), reinterpret_cast<LPARAM>(hwnd));
}

// Disabling one arrow is not enough to silence the control; both must be off, or the window
// disabled.
bool Responds(HWND hwnd, const ScrollState& s) { return IsWindowEnabled(hwnd) && s.arrows != ESB_DISABLE_BOTH; }

void PaintControl(HWND hwnd, const ScrollState& s) {
  PAINTSTRUCT paint{};
  HDC context = BeginPaint(hwnd, &paint);
  if (context != nullptr) {
    RECT client{};
    GetClientRect(hwnd, &client);
    bool owned = false;
    HBRUSH brush = ControlBrush(hwnd, WM_CTLCOLORSCROLLBAR, context, COLOR_SCROLLBAR, &owned);
    HGDIOBJ old = SelectObject(context, brush);
    PatBlt(context, 0, 0, client.right, client.bottom, PATCOPY);
    // The brush must be out of the context before it is deleted, and only a brush marked as owned
    // may be deleted here.
    SelectObject(context, old);
    if (owned) DeleteObject(brush);
    if (Responds(hwnd, s) && Usable(s)) {
      // The thumb, in proportion to the page, between the two arrows.
      const bool vertical = IsVertical(hwnd);
      const int length = (vertical ? client.bottom : client.right) - 2 * kArrowSize;
      const int breadth = vertical ? client.right : client.bottom;
      if (length > 0) {
        // Computed as a double because a range may span the largest int, where adding 1 would
        // overflow.
        const double span = static_cast<double>(s.max - s.min) + 1;
        // For a client 234 long the track is 200. With range 0..99 and page 25 the thumb is 50
        // long, and 8 is the least it can be.
        const int thumb = std::max(8, s.page > 0 ? static_cast<int>(length * (s.page / span)) : 8);
        // Continuing that example, the last position is 75, so the share is 75 / (100 - 25) = 1
        // and the thumb starts at 17 + 150 = 167. It ends at 217, exactly where the second arrow
        // begins.
        const int at = kArrowSize + static_cast<int>((length - thumb) * ((s.pos - s.min) / std::max(1.0, span - std::max(1u, s.page))));
        HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
        HGDIOBJ previous = SelectObject(context, face);
        if (vertical) PatBlt(context, 0, at, breadth, thumb, PATCOPY);
        else PatBlt(context, at, 0, thumb, breadth, PATCOPY);
        SelectObject(context, previous);
        DeleteObject(face);
      }
    }
  }
  EndPaint(hwnd, &paint);
}

LRESULT ControlMessage(HWND hwnd, ScrollState& s, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case SBM_SETSCROLLINFO: {
      const auto* info = reinterpret_cast<const SCROLLINFO*>(lParam);
      if (info == nullptr) return s.pos;
      Showing showing = Showing::kKeep;
      // A control has no style bit to change, so the visibility result is dropped. After an
      // invalid range the state is unchanged and the old position is returned.
      Apply(s, *info, true, showing);
      if (wParam) InvalidateRect(hwnd, nullptr, TRUE);
      return s.pos;
    }
    case SBM_GETSCROLLINFO: {
      auto* info = reinterpret_cast<SCROLLINFO*>(lParam);
      if (info == nullptr) return FALSE;
      Read(s, *info);
      return TRUE;
    }
    case SBM_SETPOS: {
      // This message answers with the position before the change, unlike SBM_SETSCROLLINFO, which
      // answers with the one after it.
      const int previous = s.pos;
      s.pos = static_cast<int>(wParam);
      Clamp(s);
      if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case SBM_GETPOS:
      return s.pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
      const int previous = s.pos;
      // Only the range is named, so the page is kept, and the position moves only if it falls
      // outside the new range.
      SCROLLINFO info{sizeof info, SIF_RANGE, static_cast<int>(wParam), static_cast<int>(lParam), 0, 0, 0};
      Showing showing = Showing::kKeep;
      Apply(s, info, true, showing);
      if (message == SBM_SETRANGEREDRAW) InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case SBM_GETRANGE:
      // Either pointer may be null, and that end is then skipped.
      if (wParam != 0) *reinterpret_cast<int*>(wParam) = s.min;
      if (lParam != 0) *reinterpret_cast<int*>(lParam) = s.max;
      return 0;
    case SBM_ENABLE_ARROWS: {
      const UINT arrows = static_cast<UINT>(wParam) & ESB_DISABLE_BOTH;
      if (arrows == s.arrows) return FALSE;
      s.arrows = arrows;
      InvalidateRect(hwnd, nullptr, TRUE);
      return TRUE;
    }
    case WM_GETDLGCODE:
      // Asks the dialog manager to pass the arrow keys to the control instead of moving the focus
      // with them.
      return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
      if (!Responds(hwnd, s)) return 0;
      // The codes start at 0, since SB_LINEUP is 0, so a negative value marks a key that is not
      // handled.
      int code = -1;
      switch (wParam) {
        case VK_UP: case VK_LEFT: code = SB_LINEUP; break;
        case VK_DOWN: case VK_RIGHT: code = SB_LINEDOWN; break;
        case VK_PRIOR: code = SB_PAGEUP; break;
        case VK_NEXT: code = SB_PAGEDOWN; break;
        case VK_HOME: code = SB_TOP; break;
        case VK_END: code = SB_BOTTOM; break;
        default: break;
      }
      if (code >= 0) {
        Tell(hwnd, code);
        // A key press is a whole scroll by itself, so its end is reported at once; the mouse
        // reports it when the button goes up.
        Tell(hwnd, SB_ENDSCROLL);
      }
      return 0;
    }
    case WM_LBUTTONDOWN: {
      if (!Responds(hwnd, s)) return 0;
      RECT client{};
      GetClientRect(hwnd, &client);
      const bool vertical = IsVertical(hwnd);
      const int at = vertical ? GET_Y_LPARAM(lParam) : GET_X_LPARAM(lParam);
      const int length = vertical ? client.bottom : client.right;
      int code;
      if (at < kArrowSize) code = SB_LINEUP;
      else if (at >= length - kArrowSize) code = SB_LINEDOWN;
      else {
        // Before or after the thumb's place on the track.
        const double share = (s.max > s.min) ? static_cast<double>(s.pos - s.min) / (s.max - s.min) : 0;
        // With length 234, range 0..100 and position 50 the boundary is 17 + 100 = 117: a click at
        // 116 pages up and one at 117 pages down.
        const int thumb = kArrowSize + static_cast<int>((length - 2 * kArrowSize) * share);
        code = at < thumb ? SB_PAGEUP : SB_PAGEDOWN;
      }
      // Captured before the parent is told, so that the release reaches the control even when the
      // pointer has left it.
      SetCapture(hwnd);
      Tell(hwnd, code);
      return 0;
    }
    case WM_LBUTTONUP:
      // A press that was ignored took no capture, so its release reports no end of scrolling.
      if (GetCapture() == hwnd) {
        ReleaseCapture();
        Tell(hwnd, SB_ENDSCROLL);
      }
      return 0;
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      PaintControl(hwnd, s);
      return 0;
    case WM_ERASEBKGND:
      // PaintControl fills the whole client area, so erasing beforehand would only add flicker.
      return 1;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

LRESULT CALLBACK ScrollBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ScrollState* state = nullptr;
  // When this returns false it must have set the state, because the next line uses it unchecked.
  if (LRESULT done = 0; ControlBodyMessage(hwnd, message, wParam, lParam, state, done)) return done;
  return ControlMessage(hwnd, *state, message, wParam, lParam);
}

}  // namespace

void RegisterScrollBarClass() { RegisterBuiltInControl(u"ScrollBar", &ScrollBarProc, 8); }

// To be called when a window goes, before its handle value can be used again. A window without an
// entry is no error.
void ForgetScrollBars(HWND hwnd) {
  std::lock_guard<std::mutex> hold(Table().lock);
  Table().bars.erase(reinterpret_cast<uintptr_t>(hwnd));
}

UINT ScrollBarArrows(HWND hwnd, int bar) {
  if (bar == SB_CTL) {
    char16_t cls[16] = {};
    GetClassNameW(hwnd, cls, 16);
    // The class is checked first because other classes may keep something else at offset 0 of
    // their window data.
    const ScrollState* s = std::u16string_view(cls) == u"ScrollBar" ? ControlState(hwnd) : nullptr;
    return s != nullptr ? s->arrows : ESB_ENABLE_BOTH;
  }
  UINT arrows = ESB_ENABLE_BOTH;
  std::lock_guard<std::mutex> hold(Table().lock);
  // Uses find rather than [], because merely asking must not create an entry and so make the bar
  // known.
  auto found = Table().bars.find(reinterpret_cast<uintptr_t>(hwnd));
  if (found != Table().bars.end()) arrows = (bar == SB_VERT ? found->second.vert : found->second.horz).arrows;
  return arrows;
}

}  // namespace QivPlat

using QivPlat::ScrollState;

int WINAPI SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (bar == SB_CTL) return static_cast<int>(SendMessageW(hwnd, SBM_SETSCROLLINFO, redraw, reinterpret_cast<LPARAM>(info)));
  if (bar != SB_VERT && bar != SB_HORZ) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int pos = 0;
  QivPlat::Showing showing = QivPlat::Showing::kKeep;
  // Only the state changes under the lock. The visibility and position are carried out in locals,
  // so that the style change and redraw below run after it is released.
  if (!QivPlat::WithWindowBar(hwnd, bar, [&](ScrollState& s) {
        QivPlat::Apply(s, *info, false, showing);
        pos = s.pos;
      }))
    return 0;
  if (showing != QivPlat::Showing::kKeep) QivPlat::SetBarStyle(hwnd, QivPlat::StyleBit(bar), showing == QivPlat::Showing::kShow);
  if (redraw) InvalidateRect(hwnd, nullptr, TRUE);
  return pos;
}

BOOL WINAPI GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (bar == SB_CTL) return SendMessageW(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)) ? TRUE : FALSE;
  if ((bar != SB_VERT && bar != SB_HORZ) || !IsWindow(hwnd)) {
    SetLastError(bar != SB_VERT && bar != SB_HORZ ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // This must come before WithWindowBar, which would create the entry and so make every bar known.
  if (!QivPlat::KnownWindowBar(hwnd, bar)) {
    SetLastError(ERROR_NO_SCROLLBARS);
    return FALSE;
  }
  return QivPlat::WithWindowBar(hwnd, bar, [&](const ScrollState& s) { QivPlat::Read(s, *info); }) ? TRUE : FALSE;
}

int WINAPI SetScrollPos(HWND hwnd, int bar, int position, BOOL redraw) {
  SCROLLINFO before{sizeof before, SIF_POS, 0, 0, 0, 0, 0};
  // A bar not known yet counts as being at 0. The SetScrollInfo call below then creates its entry,
  // so later reads succeed.
  if (!GetScrollInfo(hwnd, bar, &before)) before.nPos = 0;
  SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, position, 0};
  SetScrollInfo(hwnd, bar, &info, redraw);
  return before.nPos;
}

int WINAPI GetScrollPos(HWND hwnd, int bar) {
  SCROLLINFO info{sizeof info, SIF_POS, 0, 0, 0, 0, 0};
  return GetScrollInfo(hwnd, bar, &info) ? info.nPos : 0;
}

BOOL WINAPI SetScrollRange(HWND hwnd, int bar, int minimum, int maximum, BOOL redraw) {
  // Checked here because SetScrollInfo gives back only a position and would not tell the caller
  // that the range was refused.
  if (minimum > maximum || static_cast<unsigned>(maximum - minimum) >= 0x80000000u) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SCROLLINFO info{sizeof info, SIF_RANGE, minimum, maximum, 0, 0, 0};
  SetScrollInfo(hwnd, bar, &info, redraw);
  // The position returned above says nothing about success, so the window's existence decides.
  return IsWindow(hwnd) ? TRUE : FALSE;
}

BOOL WINAPI GetScrollRange(HWND hwnd, int bar, int* minimum, int* maximum) {
  SCROLLINFO info{sizeof info, SIF_RANGE, 0, 0, 0, 0, 0};
  const BOOL ok = GetScrollInfo(hwnd, bar, &info);
  // Both outputs are written even on failure, as 0, so the caller never reads stale values.
  if (minimum != nullptr) *minimum = ok ? info.nMin : 0;
  if (maximum != nullptr) *maximum = ok ? info.nMax : 0;
  return ok;
}

BOOL WINAPI EnableScrollBar(HWND hwnd, UINT bar, UINT arrows) {
  arrows &= ESB_DISABLE_BOTH;
  if (bar == SB_CTL) {
    const bool changed = SendMessageW(hwnd, SBM_ENABLE_ARROWS, arrows, 0) != 0;
    // The window follows the arrows: it is disabled when both are off and enabled for any other
    // value, even if the arrows did not change.
    EnableWindow(hwnd, arrows != ESB_DISABLE_BOTH);
    return changed ? TRUE : FALSE;
  }
  if (bar != SB_VERT && bar != SB_HORZ && bar != SB_BOTH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool changed = false;
  for (int one : {SB_VERT, SB_HORZ}) {
    if (bar != SB_BOTH && static_cast<int>(bar) != one) continue;
    if (!QivPlat::WithWindowBar(hwnd, one, [&](ScrollState& s) {
          // Set but never cleared, so with SB_BOTH a change to either bar is enough for the redraw
          // and the result.
          if (s.arrows != arrows) changed = true;
          s.arrows = arrows;
        }))
      return FALSE;
  }
  if (changed) InvalidateRect(hwnd, nullptr, TRUE);
  return changed ? TRUE : FALSE;
}

BOOL WINAPI ShowScrollBar(HWND hwnd, int bar, BOOL show) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (bar == SB_CTL) {
    ShowWindow(hwnd, show ? SW_SHOW : SW_HIDE);
    return TRUE;
  }
  DWORD bits = 0;
  if (bar == SB_VERT || bar == SB_BOTH) bits |= WS_VSCROLL;
  if (bar == SB_HORZ || bar == SB_BOTH) bits |= WS_HSCROLL;
  // No bit was chosen, so the bar is none of the known ones.
  if (bits == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The empty function is there for its side effect: it creates the entry, which serves both bars.
  // A bar hidden below then stays known, and GetScrollInfo still answers for it.
  QivPlat::WithWindowBar(hwnd, SB_VERT, [](ScrollState&) {});
  QivPlat::SetBarStyle(hwnd, bits, show != FALSE);
  return TRUE;
}
