// Input of the headless desktop: the key state, the US keyboard layout, SendInput, the cursor, and
// the settings and sounds that go with them.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "plat/desktop.h"
#include "plat/msgqueue.h"
#include "plat/error.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "windows/sysparams_internal.h"
#include "windows/queue_internal.h"

namespace QivPlat {

// From window.cpp.
HWND FocusTarget();
// Takes a point in screen coordinates; a null result means there is no window to receive the mouse
// input.
HWND MouseTarget(POINT p);
bool ScreenToClientOf(HWND hwnd, POINT& p);
// Returns a reference to the shared position, so the caller must hold ManagerLock() for as long as
// it reads or writes through it.
POINT& CursorPosLocked();
// Guards the key table as well as the cursor position, the current cursor and the wheel setting.
// It is a plain std::mutex: a thread that takes it twice deadlocks, so no window procedure may run
// while it is held.
std::mutex& ManagerLock();
HCURSOR& CurrentCursorLocked();
UINT WheelLinesLocked();
void RecordBeepLocked(UINT type);

namespace {

// 0x80: down; 0x01: toggled. One state for the process, changed as input is sent.
BYTE g_keys[256];

// The mask keeps an index of any value within the 256 entries. As with the other names ending in
// Locked, the caller holds ManagerLock().
BYTE KeyLocked(int key) { return g_keys[key & 0xFF]; }

// The toggle bit flips only on the change from up to down, so a repeated down leaves it alone.
// From 0: down gives 0x81, up 0x01, down again 0x80, up 0.
void SetKeyLocked(int key, bool down) {
  BYTE& state = g_keys[key & 0xFF];
  if (down && !(state & 0x80)) state ^= 0x01;
  state = static_cast<BYTE>(down ? (state | 0x80) : (state & ~0x80));
}

// The generic key of a left or right one follows either.
void SetKeyWithGenericLocked(int key, bool down) {
  SetKeyLocked(key, down);
  // With both Shift keys held, releasing one leaves VK_SHIFT down, because the other still has its
  // 0x80 bit. The sided key is therefore stored first.
  auto both = [](int a, int b) { return ((g_keys[a] | g_keys[b]) & 0x80) != 0; };
  switch (key) {
    case VK_LSHIFT: case VK_RSHIFT: SetKeyLocked(VK_SHIFT, both(VK_LSHIFT, VK_RSHIFT)); break;
    case VK_LCONTROL: case VK_RCONTROL: SetKeyLocked(VK_CONTROL, both(VK_LCONTROL, VK_RCONTROL)); break;
    case VK_LMENU: case VK_RMENU: SetKeyLocked(VK_MENU, both(VK_LMENU, VK_RMENU)); break;
    default: break;
  }
}

// Builds the MK_ flags that mouse messages carry in wParam from the key table, so Shift and
// Control appear there beside the buttons.
WPARAM MouseKeysLocked() {
  WPARAM keys = 0;
  if (g_keys[VK_LBUTTON] & 0x80) keys |= MK_LBUTTON;
  if (g_keys[VK_RBUTTON] & 0x80) keys |= MK_RBUTTON;
  if (g_keys[VK_MBUTTON] & 0x80) keys |= MK_MBUTTON;
  if (g_keys[VK_SHIFT] & 0x80) keys |= MK_SHIFT;
  if (g_keys[VK_CONTROL] & 0x80) keys |= MK_CONTROL;
  return keys;
}

void PostTo(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd) PostMessageW(hwnd, message, wParam, lParam);
}

// Stores the new key state first and posts the message afterwards, so a window that handles the
// message and asks for the key state finds this key already counted.
void KeyInput(const KEYBDINPUT& key) {
  const bool up = (key.dwFlags & KEYEVENTF_KEYUP) != 0;
  const int vk = key.wVk & 0xFF;
  bool alt;
  {
    std::lock_guard<std::mutex> hold(ManagerLock());
    SetKeyWithGenericLocked(vk, !up);
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) SetKeyLocked(vk, !up);
    // Read after the update: when VK_MENU itself is released alt is already false, and the test of
    // vk below still makes that release a system key message.
    alt = (KeyLocked(VK_MENU) & 0x80) != 0;
  }
  const bool system = alt || vk == VK_MENU || vk == VK_F10;
  // The key message layout: repeat count 1 in the low word, scan code in bits 16 to 23, extended
  // in bit 24, Alt in bit 29. Key A with scan code 0x1E gives 0x001E0001 going down and 0xC01E0001
  // going up.
  LPARAM lParam = 1 | (static_cast<LPARAM>(key.wScan & 0xFF) << 16);
  if (key.dwFlags & KEYEVENTF_EXTENDEDKEY) lParam |= 1 << 24;
  if (alt) lParam |= 1 << 29;
  // Bits 30 and 31 say that the key was down before and is now being released.
  if (up) lParam |= static_cast<LPARAM>(3u) << 30;
  const UINT message = system ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
  // The pass through DWORD leaves the upper half of a 64-bit LPARAM zero; a direct sign extension
  // would fill it on releases.
  PostTo(FocusTarget(), message, static_cast<WPARAM>(vk), static_cast<LPARAM>(static_cast<DWORD>(lParam)));
}

// Works in a fixed order: the position, then the button states, then the messages. The messages so
// describe the desktop as it is after this input.
void MouseInput(const MOUSEINPUT& mouse) {
  POINT at;
  const RECT screen = GetVirtualScreen();
  {
    std::lock_guard<std::mutex> hold(ManagerLock());
    POINT& pos = CursorPosLocked();
    if (mouse.dwFlags & MOUSEEVENTF_MOVE) {
      if (mouse.dwFlags & MOUSEEVENTF_ABSOLUTE) {
        // Absolute coordinates run from 0 to 65535 over the whole virtual screen. On one 1920 wide
        // starting at 0, dx 32768 gives 32768 * 1920 / 65536 = 960. The 64-bit product keeps large
        // values from overflowing.
        pos.x = screen.left + static_cast<LONG>((static_cast<int64_t>(mouse.dx) * (screen.right - screen.left)) / 65536);
        pos.y = screen.top + static_cast<LONG>((static_cast<int64_t>(mouse.dy) * (screen.bottom - screen.top)) / 65536);
      } else {
        pos.x += mouse.dx;
        pos.y += mouse.dy;
      }
      // The right and bottom edges are exclusive, so the last reachable pixel is one short of
      // them.
      pos.x = std::clamp(pos.x, screen.left, screen.right - 1);
      pos.y = std::clamp(pos.y, screen.top, screen.bottom - 1);
    }
    // Applied before the flags for wParam are gathered: a button-down message carries its own MK_
    // flag and a button-up message no longer does.
    if (mouse.dwFlags & MOUSEEVENTF_LEFTDOWN) SetKeyLocked(VK_LBUTTON, true);
    if (mouse.dwFlags & MOUSEEVENTF_LEFTUP) SetKeyLocked(VK_LBUTTON, false);
    if (mouse.dwFlags & MOUSEEVENTF_RIGHTDOWN) SetKeyLocked(VK_RBUTTON, true);
    if (mouse.dwFlags & MOUSEEVENTF_RIGHTUP) SetKeyLocked(VK_RBUTTON, false);
    if (mouse.dwFlags & MOUSEEVENTF_MIDDLEDOWN) SetKeyLocked(VK_MBUTTON, true);
    if (mouse.dwFlags & MOUSEEVENTF_MIDDLEUP) SetKeyLocked(VK_MBUTTON, false);
    at = pos;
  }
  WPARAM keys;
  {
    std::lock_guard<std::mutex> hold(ManagerLock());
    keys = MouseKeysLocked();
  }
  if (mouse.dwFlags & MOUSEEVENTF_WHEEL) {
    // Wheel data is signed although the field is not. A turn of -120 becomes 0xFF88 in the high
    // word, which the receiver reads back as -120.
    const short delta = static_cast<short>(static_cast<int32_t>(mouse.mouseData));
    // Goes to the focus window and in screen coordinates, unlike the move and button messages
    // below, which go to the window under the cursor in its client coordinates.
    PostTo(FocusTarget(), WM_MOUSEWHEEL, MAKEWPARAM(keys, static_cast<WORD>(delta)), MAKELPARAM(at.x, at.y));
  }
  HWND target = MouseTarget(at);
  if (!target) return;
  POINT client = at;
  if (!ScreenToClientOf(target, client)) return;
  const LPARAM where = MAKELPARAM(client.x, client.y);
  if (mouse.dwFlags & MOUSEEVENTF_MOVE) {
    DWORD pid = 0;
    // The cursor's shape is asked of a window of this thread at once, as the window under it would be.
    if (GetWindowThreadProcessId(target, &pid) == GetCurrentThreadId()) {
      // SendMessageW runs the window procedure right here. ManagerLock() has been released by now,
      // which it must be, since the procedure may well call SetCursor or GetKeyState, and both
      // take that lock.
      const LRESULT hit = SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
      // lParam carries the hit-test code in its low word and the mouse message that caused the
      // question in its high word.
      SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(hit, WM_MOUSEMOVE));
    }
    PostTo(target, WM_MOUSEMOVE, keys, where);
  }
  struct Button {
    DWORD flag;
    UINT message;
  };
  // Table order is posting order when one input sets several flags: left, right, middle, each down
  // before up. A move in the same input has been posted already.
  static const Button kButtons[] = {{MOUSEEVENTF_LEFTDOWN, WM_LBUTTONDOWN},   {MOUSEEVENTF_LEFTUP, WM_LBUTTONUP},
                                    {MOUSEEVENTF_RIGHTDOWN, WM_RBUTTONDOWN}, {MOUSEEVENTF_RIGHTUP, WM_RBUTTONUP},
                                    {MOUSEEVENTF_MIDDLEDOWN, WM_MBUTTONDOWN}, {MOUSEEVENTF_MIDDLEUP, WM_MBUTTONUP}};
  for (const Button& b : kButtons)
    if (mouse.dwFlags & b.flag) PostTo(target, b.message, keys, where);
}

}  // namespace

// Returns whether the message was a key message, not whether it gave a character: releases answer
// true and post nothing, other messages answer false.
bool TranslateKeyMessage(const MSG* msg) {
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) {
    return msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP;
  }
  BYTE state[256];
  {
    std::lock_guard<std::mutex> hold(ManagerLock());
    // A copy, so that the lock is not held during the translation and the post. It shows the keys
    // as they are now, not as they were when the message was posted.
    memcpy(state, g_keys, sizeof state);
  }
  WORD ch = 0;
  // The mask leaves 8 bits of scan code, so the release bit 0x8000 that ToAscii tests can't be set
  // here. The character message keeps the lParam of its key message and is posted, so it comes
  // later through the queue.
  if (ToAscii(static_cast<UINT>(msg->wParam), (static_cast<UINT>(msg->lParam) >> 16) & 0xFF, state, &ch, 0) == 1)
    PostMessageW(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, ch, msg->lParam);
  return true;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

// Handles the inputs in order, each one completely before the next. An unknown type ends the loop
// and the return value counts those already carried out: a bad third entry gives 2.
UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size) {
  // The caller passes its own sizeof(INPUT), so a different layout of the structure is refused
  // before an element is read.
  if (!inputs || size != static_cast<int>(sizeof(INPUT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (UINT i = 0; i < count; ++i) {
    if (inputs[i].type == INPUT_KEYBOARD) KeyInput(inputs[i].ki);
    else if (inputs[i].type == INPUT_MOUSE) MouseInput(inputs[i].mi);
    else {
      SetLastError(ERROR_INVALID_PARAMETER);
      return i;
    }
  }
  return count;
}

SHORT WINAPI GetKeyState(int key) {
  std::lock_guard<std::mutex> hold(ManagerLock());
  const BYTE state = KeyLocked(key);
  // 0xFF80 sets the sign bit, so callers can test for a value below 0. A key that is held and
  // toggled gives 0xFF81, one that is up and toggled gives 1.
  return static_cast<SHORT>(((state & 0x80) ? 0xFF80 : 0) | (state & 0x01));
}

SHORT WINAPI GetAsyncKeyState(int key) {
  std::lock_guard<std::mutex> hold(ManagerLock());
  // Reports just the down bit; neither the toggle state nor a press since the last call is given.
  return static_cast<SHORT>((KeyLocked(key) & 0x80) ? 0x8000 : 0);
}

// Works from the state array it is given, not from the process's key table, so callers can ask
// about key combinations that aren't held.
int WINAPI ToAscii(UINT key, UINT scanCode, const BYTE* state, LPWORD chars, UINT flags) {
  (void)flags;
  if (!state || !chars || (scanCode & 0x8000)) return 0;  // key releases give nothing
  const bool shift = (state[VK_SHIFT] & 0x80) != 0;
  const bool control = (state[VK_CONTROL] & 0x80) != 0;
  const bool alt = (state[VK_MENU] & 0x80) != 0;
  const bool caps = (state[VK_CAPITAL] & 0x01) != 0;
  if (control && alt) return 0;  // AltGr gives nothing on the US layout
  WORD ch = 0;
  if (key >= 'A' && key <= 'Z') {
    // Ctrl+A gives 1 and Ctrl+Z gives 26, whatever Shift and Caps Lock say. Without Ctrl those two
    // cancel each other: either alone gives the capital, both or neither give the small letter, 32
    // higher.
    if (control) ch = static_cast<WORD>(key - 'A' + 1);
    else ch = static_cast<WORD>((shift != caps) ? key : key + 32);
  } else if (key >= '0' && key <= '9') {
    if (control) return 0;
    // Indexed by the digit, starting with 0: Shift+0 gives ')' and Shift+1 gives '!'.
    static const char kShifted[] = ")!@#$%^&*(";
    ch = static_cast<WORD>(shift ? kShifted[key - '0'] : key);
  } else if (key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9) {
    ch = static_cast<WORD>('0' + (key - VK_NUMPAD0));
  } else {
    // The character of a key without and with Shift. The two are equal for the keypad signs and
    // the control keys, where Shift changes nothing.
    struct Pair {
      UINT vk;
      char plain, shifted;
    };
    static const Pair kKeys[] = {{VK_SPACE, ' ', ' '},    {VK_OEM_1, ';', ':'},      {VK_OEM_PLUS, '=', '+'},
                                 {VK_OEM_COMMA, ',', '<'}, {VK_OEM_MINUS, '-', '_'},  {VK_OEM_PERIOD, '.', '>'},
                                 {VK_OEM_2, '/', '?'},     {VK_OEM_3, '`', '~'},      {VK_OEM_4, '[', '{'},
                                 {VK_OEM_5, '\\', '|'},    {VK_OEM_6, ']', '}'},      {VK_OEM_7, '\'', '"'},
                                 {VK_MULTIPLY, '*', '*'},  {VK_ADD, '+', '+'},        {VK_SUBTRACT, '-', '-'},
                                 {VK_DECIMAL, '.', '.'},   {VK_DIVIDE, '/', '/'},     {VK_BACK, '\b', '\b'},
                                 {VK_TAB, '\t', '\t'},     {VK_RETURN, '\r', '\r'},   {VK_ESCAPE, 0x1B, 0x1B}};
    for (const Pair& p : kKeys)
      if (p.vk == key) ch = static_cast<WORD>(static_cast<unsigned char>(shift ? p.shifted : p.plain));
    if (control) {
      if (key == VK_RETURN) ch = '\n';
      else if (key == VK_BACK) ch = 0x7F;
      else if (key == VK_OEM_4) ch = 0x1B;
      else if (key == VK_OEM_5) ch = 0x1C;
      else if (key == VK_OEM_6) ch = 0x1D;
      else if (key == VK_SPACE) ch = ' ';
      else if (key != VK_ESCAPE && key != VK_TAB) ch = 0;
    }
  }
  if (ch == 0) return 0;
  chars[0] = ch;
  return 1;
}

// Three stages: the wheel setting is answered here, SystemParameterFonts may claim the action and
// supply the result, and what is left goes to SystemParametersInfoA with the arguments unchanged.
BOOL WINAPI SystemParametersInfoW(UINT action, UINT param, PVOID value, UINT winIni) {
  if (action == SPI_GETWHEELSCROLLLINES) {
    if (!value) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::lock_guard<std::mutex> hold(ManagerLock());
    *static_cast<UINT*>(value) = WheelLinesLocked();
    return TRUE;
  }
  BOOL result = FALSE;
  if (SystemParameterFonts(action, param, value, winIni, result)) return result;
  return SystemParametersInfoA(action, param, value, winIni);
}

BOOL WINAPI MessageBeep(UINT type) {
  std::lock_guard<std::mutex> hold(ManagerLock());
  RecordBeepLocked(type);
  return TRUE;
}

BOOL WINAPI GetCursorPos(LPPOINT point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(ManagerLock());
  *point = CursorPosLocked();
  return TRUE;
}

// Held inside the virtual screen as in MouseInput, but no mouse message is posted. On a 1920-wide
// screen starting at 0, x 5000 becomes 1919.
BOOL WINAPI SetCursorPos(int x, int y) {
  const RECT screen = GetVirtualScreen();
  std::lock_guard<std::mutex> hold(ManagerLock());
  CursorPosLocked() = POINT{std::clamp<LONG>(x, screen.left, screen.right - 1), std::clamp<LONG>(y, screen.top, screen.bottom - 1)};
  return TRUE;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> hold(ManagerLock());
  // CurrentCursorLocked returns a reference, so the old handle is copied out before the next line
  // overwrites it.
  HCURSOR old = CurrentCursorLocked();
  CurrentCursorLocked() = cursor;
  return old;
}

HCURSOR WINAPI GetCursor() {
  std::lock_guard<std::mutex> hold(ManagerLock());
  return CurrentCursorLocked();
}


}  // extern "C"

// ---- key names of the US layout ----

namespace QivPlat {
namespace {

// One physical key. The scan code alone doesn't identify it: 0x47 is keypad 7 without the extended
// flag and Home with it.
struct KeyName {
  WORD scan;
  bool extended;
  BYTE vk;
  const char* name;
};

// Scan code set 1; the virtual key is the one the key gives without extended meaning.
constexpr KeyName kKeys[] = {
    {0x01, false, VK_ESCAPE, "Esc"},    {0x02, false, '1', "1"},         {0x03, false, '2', "2"},
    {0x04, false, '3', "3"},            {0x05, false, '4', "4"},         {0x06, false, '5', "5"},
    {0x07, false, '6', "6"},            {0x08, false, '7', "7"},         {0x09, false, '8', "8"},
    {0x0A, false, '9', "9"},            {0x0B, false, '0', "0"},         {0x0C, false, VK_OEM_MINUS, "-"},
    {0x0D, false, VK_OEM_PLUS, "="},    {0x0E, false, VK_BACK, "Backspace"}, {0x0F, false, VK_TAB, "Tab"},
    {0x10, false, 'Q', "Q"},            {0x11, false, 'W', "W"},         {0x12, false, 'E', "E"},
    {0x13, false, 'R', "R"},            {0x14, false, 'T', "T"},         {0x15, false, 'Y', "Y"},
    {0x16, false, 'U', "U"},            {0x17, false, 'I', "I"},         {0x18, false, 'O', "O"},
    {0x19, false, 'P', "P"},            {0x1A, false, VK_OEM_4, "["},    {0x1B, false, VK_OEM_6, "]"},
    {0x1C, false, VK_RETURN, "Enter"},  {0x1C, true, VK_RETURN, "Num Enter"},
    {0x1D, false, VK_CONTROL, "Ctrl"},  {0x1D, true, VK_CONTROL, "Right Ctrl"},
    {0x1E, false, 'A', "A"},            {0x1F, false, 'S', "S"},         {0x20, false, 'D', "D"},
    {0x21, false, 'F', "F"},            {0x22, false, 'G', "G"},         {0x23, false, 'H', "H"},
    {0x24, false, 'J', "J"},            {0x25, false, 'K', "K"},         {0x26, false, 'L', "L"},
    {0x27, false, VK_OEM_1, ";"},       {0x28, false, VK_OEM_7, "'"},    {0x29, false, VK_OEM_3, "`"},
    {0x2A, false, VK_SHIFT, "Shift"},   {0x2B, false, VK_OEM_5, "\\"},   {0x2C, false, 'Z', "Z"},
    {0x2D, false, 'X', "X"},            {0x2E, false, 'C', "C"},         {0x2F, false, 'V', "V"},
    {0x30, false, 'B', "B"},            {0x31, false, 'N', "N"},         {0x32, false, 'M', "M"},
    {0x33, false, VK_OEM_COMMA, ","},   {0x34, false, VK_OEM_PERIOD, "."}, {0x35, false, VK_OEM_2, "/"},
    {0x35, true, VK_DIVIDE, "Num /"},   {0x36, false, VK_SHIFT, "Right Shift"},
    {0x37, false, VK_MULTIPLY, "Num *"}, {0x38, false, VK_MENU, "Alt"}, {0x38, true, VK_MENU, "Right Alt"},
    {0x39, false, VK_SPACE, "Space"},   {0x3A, false, VK_CAPITAL, "Caps Lock"},
    {0x3B, false, VK_F1, "F1"},         {0x3C, false, VK_F1 + 1, "F2"},  {0x3D, false, VK_F1 + 2, "F3"},
    {0x3E, false, VK_F1 + 3, "F4"},     {0x3F, false, VK_F1 + 4, "F5"},  {0x40, false, VK_F1 + 5, "F6"},
    {0x41, false, VK_F1 + 6, "F7"},     {0x42, false, VK_F1 + 7, "F8"},  {0x43, false, VK_F1 + 8, "F9"},
    {0x44, false, VK_F10, "F10"},       {0x45, false, VK_NUMLOCK, "Num Lock"}, {0x46, false, VK_SCROLL, "Scroll Lock"},
    {0x47, false, VK_NUMPAD0 + 7, "Num 7"}, {0x47, true, VK_HOME, "Home"},
    {0x48, false, VK_NUMPAD0 + 8, "Num 8"}, {0x48, true, VK_UP, "Up"},
    {0x49, false, VK_NUMPAD0 + 9, "Num 9"}, {0x49, true, VK_PRIOR, "Page Up"},
    {0x4A, false, VK_SUBTRACT, "Num -"},
    {0x4B, false, VK_NUMPAD0 + 4, "Num 4"}, {0x4B, true, VK_LEFT, "Left"},
    {0x4C, false, VK_NUMPAD0 + 5, "Num 5"},
    {0x4D, false, VK_NUMPAD0 + 6, "Num 6"}, {0x4D, true, VK_RIGHT, "Right"},
    {0x4E, false, VK_ADD, "Num +"},
    {0x4F, false, VK_NUMPAD0 + 1, "Num 1"}, {0x4F, true, VK_END, "End"},
    {0x50, false, VK_NUMPAD0 + 2, "Num 2"}, {0x50, true, VK_DOWN, "Down"},
    {0x51, false, VK_NUMPAD0 + 3, "Num 3"}, {0x51, true, VK_NEXT, "Page Down"},
    {0x52, false, VK_NUMPAD0, "Num 0"},     {0x52, true, VK_INSERT, "Insert"},
    {0x53, false, VK_DECIMAL, "Num Del"},   {0x53, true, VK_DELETE, "Delete"},
    {0x57, false, VK_F1 + 10, "F11"},   {0x58, false, VK_F12, "F12"},
};

// Keys whose virtual key maps to the scan code of another row than the table's first match.
WORD ScanOfVirtualKey(UINT vk) {
  // The table knows Shift, Ctrl and Alt by their generic codes, so the sided ones are answered
  // here. Right Ctrl and Right Alt share the scan code of the left key; the extended flag that
  // tells them apart is not returned.
  switch (vk) {
    case VK_LSHIFT: return 0x2A;
    case VK_RSHIFT: return 0x36;
    case VK_LCONTROL: case VK_RCONTROL: return 0x1D;
    case VK_LMENU: case VK_RMENU: return 0x38;
    default: break;
  }
  // The first row wins, so table order matters: VK_SHIFT gives 0x2A from the left key, not 0x36. A
  // code without a row gives 0.
  for (const KeyName& k : kKeys)
    if (k.vk == vk) return k.scan;
  return 0;
}

}  // namespace
}  // namespace QivPlat

extern "C" {

UINT WINAPI MapVirtualKeyA(UINT code, UINT mapType) {
  using namespace QivPlat;
  switch (mapType) {
    case MAPVK_VK_TO_VSC: return ScanOfVirtualKey(code);
    case MAPVK_VSC_TO_VK:
      // Extended rows are passed over, so 0x47 gives VK_NUMPAD0 + 7 and not VK_HOME. 0x36 gives
      // the generic VK_SHIFT.
      for (const KeyName& k : kKeys)
        if (k.scan == code && !k.extended) return k.vk;
      return 0;
    case MAPVK_VK_TO_CHAR: {
      // Answered before ToAscii because that would give small letters for a state with no key
      // down, while this mapping gives 'A' for the A key.
      if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return code;
      // An all-zero state means no Shift, Ctrl, Alt or Caps Lock, so the plain character comes
      // back: VK_OEM_1 gives ';'.
      BYTE state[256] = {};
      WORD chars[2] = {};
      if (ToAscii(code, ScanOfVirtualKey(code), state, chars, 0) == 1) return chars[0];
      return 0;
    }
    default: return 0;
  }
}

// Takes the lParam of a key message: the scan code from bits 16 to 23 and the extended flag from
// bit 24. 0x00470000 gives "Num 7" and 0x01470000 gives "Home".
int WINAPI GetKeyNameTextW(LONG lParam, LPWSTR name, int size) {
  using namespace QivPlat;
  if (!name || size <= 0) return 0;
  const WORD scan = static_cast<WORD>((static_cast<DWORD>(lParam) >> 16) & 0xFF);
  const bool extended = (static_cast<DWORD>(lParam) & (1u << 24)) != 0;
  const char* found = nullptr;
  for (const KeyName& k : kKeys)
    if (k.scan == scan && k.extended == extended) found = k.name;
  if (!found) {
    name[0] = 0;
    return 0;
  }
  int n = 0;
  // One place is kept for the terminator. With size 4, "Home" is cut to "Hom" and 3 is returned;
  // with size 1 the result is an empty string and 0.
  while (found[n] && n < size - 1) {
    name[n] = static_cast<char16_t>(static_cast<unsigned char>(found[n]));
    ++n;
  }
  name[n] = 0;
  return n;
}

// Returns the count after the change, so a first call with FALSE gives -1. The count is atomic and
// doesn't need ManagerLock().
int WINAPI ShowCursor(BOOL show) {
  static std::atomic<int> counter{0};
  return show ? ++counter : --counter;
}

}  // extern "C"
