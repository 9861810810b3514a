// Input of the headless desktop: the key state, the US keyboard layout, SendInput, the cursor, and
// the settings and sounds that go with them.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "plat/desktop.h"
#include "plat/msgqueue.h"
#include "plat/error.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "windows/queue_internal.h"

namespace QivPlat {

// From window.cpp.
HWND FocusTarget();
HWND MouseTarget(POINT p);
bool ScreenToClientOf(HWND hwnd, POINT& p);
POINT& CursorPosLocked();
std::mutex& ManagerLock();
HCURSOR& CurrentCursorLocked();
UINT WheelLinesLocked();
void RecordBeepLocked(UINT type);

namespace {

// 0x80: down; 0x01: toggled. One state for the process, changed as input is sent.
BYTE g_keys[256];

BYTE KeyLocked(int key) { return g_keys[key & 0xFF]; }

void SetKeyLocked(int key, bool down) {
  BYTE& state = g_keys[key & 0xFF];
  if (down && !(state & 0x80)) state ^= 0x01;
  state = static_cast<BYTE>(down ? (state | 0x80) : (state & ~0x80));
}

// The generic key of a left or right one follows either.
void SetKeyWithGenericLocked(int key, bool down) {
  SetKeyLocked(key, down);
  auto both = [](int a, int b) { return ((g_keys[a] | g_keys[b]) & 0x80) != 0; };
  switch (key) {
    case VK_LSHIFT: case VK_RSHIFT: SetKeyLocked(VK_SHIFT, both(VK_LSHIFT, VK_RSHIFT)); break;
    case VK_LCONTROL: case VK_RCONTROL: SetKeyLocked(VK_CONTROL, both(VK_LCONTROL, VK_RCONTROL)); break;
    case VK_LMENU: case VK_RMENU: SetKeyLocked(VK_MENU, both(VK_LMENU, VK_RMENU)); break;
    default: break;
  }
}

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

void KeyInput(const KEYBDINPUT& key) {
  const bool up = (key.dwFlags & KEYEVENTF_KEYUP) != 0;
  const int vk = key.wVk & 0xFF;
  bool alt;
  {
    std::lock_guard<std::mutex> hold(ManagerLock());
    SetKeyWithGenericLocked(vk, !up);
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) SetKeyLocked(vk, !up);
    alt = (KeyLocked(VK_MENU) & 0x80) != 0;
  }
  const bool system = alt || vk == VK_MENU || vk == VK_F10;
  LPARAM lParam = 1 | (static_cast<LPARAM>(key.wScan & 0xFF) << 16);
  if (key.dwFlags & KEYEVENTF_EXTENDEDKEY) lParam |= 1 << 24;
  if (alt) lParam |= 1 << 29;
  if (up) lParam |= static_cast<LPARAM>(3u) << 30;
  const UINT message = system ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
  PostTo(FocusTarget(), message, static_cast<WPARAM>(vk), static_cast<LPARAM>(static_cast<DWORD>(lParam)));
}

void MouseInput(const MOUSEINPUT& mouse) {
  POINT at;
  const RECT screen = GetVirtualScreen();
  {
    std::lock_guard<std::mutex> hold(ManagerLock());
    POINT& pos = CursorPosLocked();
    if (mouse.dwFlags & MOUSEEVENTF_MOVE) {
      if (mouse.dwFlags & MOUSEEVENTF_ABSOLUTE) {
        pos.x = screen.left + static_cast<LONG>((static_cast<int64_t>(mouse.dx) * (screen.right - screen.left)) / 65536);
        pos.y = screen.top + static_cast<LONG>((static_cast<int64_t>(mouse.dy) * (screen.bottom - screen.top)) / 65536);
      } else {
        pos.x += mouse.dx;
        pos.y += mouse.dy;
      }
      pos.x = std::clamp(pos.x, screen.left, screen.right - 1);
      pos.y = std::clamp(pos.y, screen.top, screen.bottom - 1);
    }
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
    const short delta = static_cast<short>(static_cast<int32_t>(mouse.mouseData));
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
      const LRESULT hit = SendMessageW(target, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y));
      SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELPARAM(hit, WM_MOUSEMOVE));
    }
    PostTo(target, WM_MOUSEMOVE, keys, where);
  }
  struct Button {
    DWORD flag;
    UINT message;
  };
  static const Button kButtons[] = {{MOUSEEVENTF_LEFTDOWN, WM_LBUTTONDOWN},   {MOUSEEVENTF_LEFTUP, WM_LBUTTONUP},
                                    {MOUSEEVENTF_RIGHTDOWN, WM_RBUTTONDOWN}, {MOUSEEVENTF_RIGHTUP, WM_RBUTTONUP},
                                    {MOUSEEVENTF_MIDDLEDOWN, WM_MBUTTONDOWN}, {MOUSEEVENTF_MIDDLEUP, WM_MBUTTONUP}};
  for (const Button& b : kButtons)
    if (mouse.dwFlags & b.flag) PostTo(target, b.message, keys, where);
}

}  // namespace

bool TranslateKeyMessage(const MSG* msg) {
  if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) {
    return msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP;
  }
  BYTE state[256];
  {
    std::lock_guard<std::mutex> hold(ManagerLock());
    memcpy(state, g_keys, sizeof state);
  }
  WORD ch = 0;
  if (ToAscii(static_cast<UINT>(msg->wParam), (static_cast<UINT>(msg->lParam) >> 16) & 0xFF, state, &ch, 0) == 1)
    PostMessageW(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, ch, msg->lParam);
  return true;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

UINT WINAPI SendInput(UINT count, LPINPUT inputs, int size) {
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
  return static_cast<SHORT>(((state & 0x80) ? 0xFF80 : 0) | (state & 0x01));
}

SHORT WINAPI GetAsyncKeyState(int key) {
  std::lock_guard<std::mutex> hold(ManagerLock());
  return static_cast<SHORT>((KeyLocked(key) & 0x80) ? 0x8000 : 0);
}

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
    if (control) ch = static_cast<WORD>(key - 'A' + 1);
    else ch = static_cast<WORD>((shift != caps) ? key : key + 32);
  } else if (key >= '0' && key <= '9') {
    if (control) return 0;
    static const char kShifted[] = ")!@#$%^&*(";
    ch = static_cast<WORD>(shift ? kShifted[key - '0'] : key);
  } else if (key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9) {
    ch = static_cast<WORD>('0' + (key - VK_NUMPAD0));
  } else {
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

BOOL WINAPI SetCursorPos(int x, int y) {
  const RECT screen = GetVirtualScreen();
  std::lock_guard<std::mutex> hold(ManagerLock());
  CursorPosLocked() = POINT{std::clamp<LONG>(x, screen.left, screen.right - 1), std::clamp<LONG>(y, screen.top, screen.bottom - 1)};
  return TRUE;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> hold(ManagerLock());
  HCURSOR old = CurrentCursorLocked();
  CurrentCursorLocked() = cursor;
  return old;
}

HCURSOR WINAPI GetCursor() {
  std::lock_guard<std::mutex> hold(ManagerLock());
  return CurrentCursorLocked();
}

// The system cursors are fixed values that stand for their shapes until the drawing layer has them.
HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
  if (instance == nullptr && IS_INTRESOURCE(name) && id >= 32512 && id <= 32651)
    return reinterpret_cast<HCURSOR>(static_cast<uintptr_t>(0x00010000u + id));
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}

}  // extern "C"
