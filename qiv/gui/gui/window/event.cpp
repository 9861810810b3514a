// The event classes' accessors and key tests.

#include "qiv/gui/gui/window/event.h"

#include "plat/draw.h"
#include "plat/msgqueue.h"
#include "plat/winuser.h"
#include "qiv/gui/gui/window/control_internal.h"
#include "qiv/gui/gui/window/window.h"

namespace QivGuiGui {

namespace {

// GetKeyState reports a held key in the top bit of its 16-bit result. It reflects the messages
// this thread has taken from its queue, not the keyboard at this instant.
bool Down(int key) { return (GetKeyState(key) & 0x8000) != 0; }

// Which of Alt, Shift and Ctrl are down, as bits 1, 2, 4.
unsigned Modifiers() { return (Down(VK_MENU) ? 1u : 0u) | (Down(VK_SHIFT) ? 2u : 0u) | (Down(VK_CONTROL) ? 4u : 0u); }

// The key tests compare Modifiers() for equality with one of these, so an extra modifier fails:
// Ctrl with Shift gives 6, not 4.
constexpr unsigned kOnlyAlt = 1, kOnlyShift = 2, kOnlyCtrl = 4;
constexpr UINT kHelpKey = 0x2F;

}  // namespace

// Asks a fresh context of the window, so the window's visible region decides and not the area
// being painted. Without a context the answer is false.
bool ExposeEvt::IsVisible(const POINT& point) const {
  HDC dc = ::GetDC(r_->window);
  if (dc == nullptr) return false;
  const bool visible = PtVisible(dc, point.x, point.y) != FALSE;
  ReleaseDC(r_->window, dc);
  return visible;
}

bool ExposeEvt::IsVisible(const RECT& area) const {
  HDC dc = ::GetDC(r_->window);
  if (dc == nullptr) return false;
  const bool visible = RectVisible(dc, &area) != FALSE;
  ReleaseDC(r_->window, dc);
  return visible;
}

bool KeyEvt::IsAltDown() { return Down(VK_MENU); }
bool KeyEvt::IsShiftDown() { return Down(VK_SHIFT); }
bool KeyEvt::IsControlDown() { return Down(VK_CONTROL); }

// Letters are accepted by their upper and lower case codes, here 0x43 and 0x63.
bool KeyEvt::IsCopyKey() const {
  unsigned k = GetKeyCode();
  return (k == VK_INSERT || k == 0x43 || k == 0x63) && Modifiers() == kOnlyCtrl;
}

bool KeyEvt::IsCutKey() const {
  unsigned k = GetKeyCode();
  return (k == VK_DELETE && Modifiers() == kOnlyShift) || ((k == 0x58 || k == 0x78) && Modifiers() == kOnlyCtrl);
}

bool KeyEvt::IsPasteKey() const {
  unsigned k = GetKeyCode();
  return (k == VK_INSERT && Modifiers() == kOnlyShift) || ((k == 0x56 || k == 0x76) && Modifiers() == kOnlyCtrl);
}

bool KeyEvt::IsUndoKey() const {
  unsigned k = GetKeyCode();
  return (k == VK_BACK && Modifiers() == kOnlyAlt) || ((k == 0x5A || k == 0x7A) && Modifiers() == kOnlyCtrl);
}

// Shift is ruled out because Shift+Delete is the cut key. Ctrl is not looked at, so Ctrl+Delete
// still counts as delete.
bool KeyEvt::IsDeleteKey() const { return GetKeyCode() == VK_DELETE && !Down(VK_MENU) && !Down(VK_SHIFT); }

bool KeyEvt::IsHelpKey() const { return GetKeyCode() == kHelpKey || GetKeyCode() == VK_F1; }

// Finds the character once and keeps it in the record, so later calls and other event objects on
// the same record get the same answer. Codes below 0x30, such as Space or Return, give 0 before
// the stored character is looked at.
char KeyEvt::GetCharByte() const {
  const unsigned key = GetKeyCode();
  if (key < 0x30 || key == 255) return 0;
  if (r_->keyCharKnown) return r_->keyChar;
  char found = 0;
  if (r_->message == WM_KEYDOWN || r_->message == WM_SYSKEYDOWN) {
    // A key press has its character in a message of its own, if one was already queued. It is
    // looked at without being removed, so the window still receives it.
    const UINT charMessage = r_->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    MSG next;
    if (PeekMessageA(&next, r_->window, charMessage, charMessage, PM_NOREMOVE))
      found = static_cast<char>(next.wParam & 0xFF);
  } else {
    // A key release has no character message, so the character is worked out from the key, the
    // scan code in bits 16 to 23 of p2 and the key state. The shift by 8 brings the down bit from
    // bit 15 to bit 7, where ToAscii expects it.
    BYTE state[256];
    for (int k = 0; k < 256; ++k) state[k] = static_cast<BYTE>(static_cast<unsigned short>(GetKeyState(k)) >> 8 |
                                                               (GetKeyState(k) & 1));
    WORD chars[2] = {0, 0};
    // Any result other than exactly one character, such as a dead key, leaves 0.
    if (ToAscii(key, (static_cast<UINT>(r_->p2) >> 16) & 0xFF, state, chars, 0) == 1)
      found = static_cast<char>(chars[0] & 0xFF);
  }
  // A result of 0 is stored as well; keyCharKnown tells it from a character not yet looked for.
  r_->keyChar = found;
  r_->keyCharKnown = true;
  return found;
}

QivGuiBase::AnsiChar KeyEvt::GetChar() const {
  char c = GetCharByte();
  return c ? QivGuiBase::AnsiChar(c) : QivGuiBase::AnsiChar();
}

bool MouseEvt::IsLeftButton() const {
  switch (r_->message) {
    // Moves and wheel turns carry the held buttons as flags in p1, while button messages name
    // their button by the message itself.
    case WM_MOUSEMOVE:
    case WM_MOUSEWHEEL: return (r_->p1 & MK_LBUTTON) != 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK: return true;
    default: return false;
  }
}

bool MouseEvt::IsRightButton() const {
  switch (r_->message) {
    case WM_MOUSEMOVE:
    case WM_MOUSEWHEEL: return (r_->p1 & MK_RBUTTON) != 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK: return true;
    default: return false;
  }
}

bool MouseEvt::IsMiddleButton() const {
  switch (r_->message) {
    case WM_MOUSEMOVE:
    case WM_MOUSEWHEEL: return (r_->p1 & MK_MBUTTON) != 0;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK: return true;
    default: return false;
  }
}

int ScrollEvt::GetOldPos() const { return r_->control ? r_->control->ScrollPos() : 0; }

// Works out where a scroll request leads without moving the bar. With range 0 to 90, page 20 and
// position 80, a page forward gives 100, which is cut to 90. An unknown request keeps the current
// position, and without a control the result is 0.
int ScrollEvt::GetNewPos() const {
  const ControlImp* bar = r_->control;
  if (bar == nullptr) return 0;
  int minimum = 0, maximum = 0;
  bar->ScrollRange(minimum, maximum);
  // 64-bit arithmetic keeps position plus or minus a step from overflowing before it is cut to the
  // range.
  const long long unit = bar->LineStep(), block = bar->PageStep();
  const long long position = bar->ScrollPos();
  long long target = position;
  switch (LOWORD(r_->p1)) {
    case 0: target = position - unit; break;
    case 1: target = position + unit; break;
    case 2: target = position - block; break;
    case 3: target = position + block; break;
    case 4:
    case 5: {
      // A programmatic scroll in progress gives the track position, else the message does.
      long long track = bar->TrackPos() >= 0 ? bar->TrackPos() : static_cast<short>(HIWORD(r_->p1));
      // Rounds the track position up to a multiple of the line step: with step 5, 31 becomes 35
      // and -7 becomes -5.
      if (unit > 1) {
        long long rest = track % unit;
        if (rest > 0) track += unit - rest;
        else if (rest < 0) track -= rest;
      }
      target = track;
      break;
    }
    case 6: return minimum < maximum ? minimum : maximum;
    case 7: target = maximum; break;
    default: break;
  }
  // The minimum is applied last, so it wins if the range is reversed.
  if (target > maximum) target = maximum;
  if (target < minimum) target = minimum;
  return static_cast<int>(target);
}

bool ScrollEvt::IsWindowScroll() const { return r_->p2 == 0 || reinterpret_cast<HWND>(r_->p2) == r_->window; }

ID MenuEvt::GetID() const {
  if (r_->message == WM_COMMAND || r_->message == kTrackCommandMessage) return LOWORD(r_->p1);
  // The high word holds flags, and any bit of 0x2810 means there is no identifier to report.
  // Window::ExitMenu sends 0xFFFF there and so gives 0.
  if (r_->message == 0x011F && (HIWORD(r_->p1) & 0x2810) == 0) return LOWORD(r_->p1);
  return 0;
}

Menu* MenuEvt::GetMenu() const {
  // TrackMenu passes the menu's address in p2 of this message, because by then the window's own
  // menu is back in place.
  if (r_->message == kTrackCommandMessage) return reinterpret_cast<Menu*>(r_->p2);
  return r_->imp ? r_->imp->menu : nullptr;
}

ID ControlEvt::GetID() const { return r_->control ? r_->control->Identifier() : 0; }
Control* ControlEvt::GetControl() const { return r_->control ? r_->control->GetOwner() : nullptr; }

// Climbs from the other window through its parents, starting with that window itself, so the
// window counts as inside itself. A null handle gives false.
bool FocusEvt::IsChild() const {
  for (HWND w = reinterpret_cast<HWND>(r_->p1); w != nullptr; w = GetParent(w)) {
    if (w == r_->window) return true;
    // GetParent returns the owner for a window that is not a child, so the climb must stop here or
    // an owned pop-up would count as lying inside its owner.
    if ((static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & WS_CHILD) == 0) return false;
  }
  return false;
}

}  // namespace QivGuiGui
