// Keyboard queries.

#include "qiv/gui/gui/desktop/keyboard.h"

#include "plat/msgqueue.h"
#include "plat/winuser.h"

namespace QivGuiGui {

namespace {
// Asks the system for a key's state and name, and empties the thread's queue of key messages in
// one loop, Drop, which tells both whether anything was removed and whether a given key was
// pressed.
constexpr UINT kKeyFirst = WM_KEYDOWN;
constexpr UINT kKeyLast = 0x0109;  // WM_UNICHAR
constexpr UINT kSysKeyDown = 0x0104;
constexpr int kMaxName = 256;

// Sets found but does not clear it, so the caller must start it at false.
bool Drop(unsigned key, bool* found) {
  bool any = false;
  MSG message;
  while (PeekMessageW(&message, nullptr, kKeyFirst, kKeyLast, PM_REMOVE)) {
    any = true;
    if (found != nullptr && (message.message == WM_KEYDOWN || message.message == kSysKeyDown) && message.wParam == key)
      *found = true;
  }
  return any;
}
}  // namespace

// The high bit means down; the low bit is the toggle state and is masked out.
bool Keyboard::IsKeyDown(unsigned key) { return (GetKeyState(static_cast<int>(key)) & 0x8000) != 0; }
bool Keyboard::IsAltDown() { return IsKeyDown(VK_MENU); }
bool Keyboard::IsShiftDown() { return IsKeyDown(VK_SHIFT); }
bool Keyboard::IsControlDown() { return IsKeyDown(VK_CONTROL); }

QivGuiBase::AnsiStr Keyboard::GetKeyName(unsigned key) {
  switch (key) {
    case VK_MULTIPLY: return "*";
    case VK_ADD: return "+";
    case VK_SUBTRACT: return "-";
    case VK_DIVIDE: return "/";
    default: break;
  }
  const UINT scan = MapVirtualKeyA(key, MAPVK_VK_TO_VSC);
  char16_t name[kMaxName + 1] = {};
  // The scan code belongs in bits 16 to 23: 0x1C for Enter is passed as 0x1C0000.
  const int n = GetKeyNameTextW(static_cast<LONG>(scan << 16), name, kMaxName + 1);
  if (n <= 0) return QivGuiBase::AnsiStr();
  return QivGuiBase::AnsiStr(name, static_cast<unsigned>(n));
}

bool Keyboard::Reset() { return Drop(0, nullptr); }

bool Keyboard::ResetAndTest(unsigned key) {
  bool found = false;
  Drop(key, &found);
  return found;
}

}  // namespace QivGuiGui
