// Message boxes: a dialog of the dialog manager ("#32770") with the text as a static, the icon of the
// style and one push button per answer, run modally on the calling thread until a button is pressed
// or the box is closed.
#include <string>
#include <vector>

#include "kernel/text.h"
#include "plat/dialog.h"
#include "plat/error.h"
#include "plat/icon.h"
#include "plat/msgqueue.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "windows/menu_internal.h"

namespace QivPlat {
namespace {

// Both entry points end in one routine that picks the button row for the style, creates the window
// and its children one by one, and then blocks in the modal loop. The dialog procedure shares a
// state record with it that lives on the routine's stack and is reached through the window's
// DWLP_USER slot. Whatever the procedure passes to EndDialog comes back as the answer, while 0
// means that no box could be shown.
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 0x14;

struct Button {
  int id;
  const char16_t* text;
};

struct BoxState {
  const Button* buttons = nullptr;
  int count = 0;
  int closeAnswer = IDOK;
};

// Order matters in these tables: it sets the left-to-right position, and the default-button bits
// of the style index into it.
const Button kOk[] = {{IDOK, u"OK"}};
const Button kOkCancel[] = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
const Button kAbortRetryIgnore[] = {{IDABORT, u"Abort"}, {IDRETRY, u"Retry"}, {IDIGNORE, u"Ignore"}};
const Button kYesNoCancel[] = {{IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}};
const Button kYesNo[] = {{IDYES, u"Yes"}, {IDNO, u"No"}};
const Button kRetryCancel[] = {{IDRETRY, u"Retry"}, {IDCANCEL, u"Cancel"}};

// The buttons of the style and what closing the box answers; false for a style not supported.
bool ButtonsOf(UINT type, BoxState& state) {
  // Only the type bits count here, so icon and default-button flags may be set as well. A value
  // without a case, such as 0x0F, makes RunBox fail with ERROR_INVALID_PARAMETER.
  switch (type & MB_TYPEMASK) {
    case MB_OK: state.buttons = kOk; state.count = 1; state.closeAnswer = IDOK; return true;
    case MB_OKCANCEL: state.buttons = kOkCancel; state.count = 2; state.closeAnswer = IDCANCEL; return true;
    case MB_ABORTRETRYIGNORE:
      state.buttons = kAbortRetryIgnore; state.count = 3; state.closeAnswer = IDABORT; return true;
    case MB_YESNOCANCEL: state.buttons = kYesNoCancel; state.count = 3; state.closeAnswer = IDCANCEL; return true;
    case MB_YESNO: state.buttons = kYesNo; state.count = 2; state.closeAnswer = IDNO; return true;
    case MB_RETRYCANCEL: state.buttons = kRetryCancel; state.count = 2; state.closeAnswer = IDCANCEL; return true;
    default: return false;
  }
}

HICON IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return LoadIconW(nullptr, IDI_HAND);
    case MB_ICONQUESTION: return LoadIconW(nullptr, IDI_QUESTION);
    case MB_ICONEXCLAMATION: return LoadIconW(nullptr, IDI_EXCLAMATION);
    case MB_ICONASTERISK: return LoadIconW(nullptr, IDI_ASTERISK);
    default: return nullptr;
  }
}

INT_PTR CALLBACK BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
  auto* state = reinterpret_cast<BoxState*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  // Messages that arrive before RunBox has stored the state are left to the default handling.
  if (state == nullptr) return FALSE;
  if (message == WM_CLOSE) {
    EndDialog(hwnd, state->closeAnswer);
    return TRUE;
  }
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  const int id = LOWORD(wParam);
  // Only ids from the style's own row end the box. In a Yes/No box IDCANCEL matches nothing and
  // the count is 2, so Escape is swallowed, although WM_CLOSE there answers IDNO.
  for (int i = 0; i < state->count; ++i) {
    if (state->buttons[i].id == id) {
      EndDialog(hwnd, id);
      return TRUE;
    }
  }
  // Escape: the box's Cancel, or OK alone.
  if (id == IDCANCEL && state->count == 1) EndDialog(hwnd, IDOK);
  return TRUE;
}

int RunBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
  BoxState state;
  if (!ButtonsOf(type, state)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  EnsureBuiltInClasses();
  // A stale owner handle does not fail the call; the box then counts as ownerless, also for the
  // task-modal step below.
  if (owner != nullptr && !IsWindow(owner)) owner = nullptr;
  DWORD exStyle = WS_EX_CONTROLPARENT | ((type & MB_SYSTEMMODAL) ? WS_EX_TOPMOST : 0);
  HWND box = CreateWindowExW(exStyle, u"#32770", caption != nullptr ? caption : u"Error",
                             WS_POPUP | WS_CAPTION | WS_SYSMENU, 100, 100, 360, 160, owner, nullptr, nullptr, nullptr);
  if (box == nullptr) return 0;
  // The state goes in before the procedure that reads it. The pointer stays valid because this
  // function does not return until the modal loop is over.
  SetWindowLongPtrW(box, DWLP_USER, reinterpret_cast<LONG_PTR>(&state));
  SetWindowLongPtrW(box, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&BoxProc));
  int left = 10;
  if (HICON icon = IconOf(type)) {
    HWND shown = CreateWindowExW(0, u"Static", u"", WS_CHILD | WS_VISIBLE | SS_ICON, 10, 10, 32, 32, box,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIconId)), nullptr, nullptr);
    if (shown != nullptr) SendMessageW(shown, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    // With an icon the text starts at 50 and is 300 wide; without one it starts at 10 and is 340
    // wide.
    left = 50;
  }
  CreateWindowExW(0, u"Static", text != nullptr ? text : u"", WS_CHILD | WS_VISIBLE | SS_NOPREFIX, left, 10,
                  350 - left, 80, box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTextId)), nullptr, nullptr);
  // MB_DEFBUTTON2 and 3 name the second and third button; a number beyond the buttons the first.
  const int defaultIndex = static_cast<int>((type & MB_DEFMASK) >> 8);
  const int defaultId = state.buttons[defaultIndex < state.count ? defaultIndex : 0].id;
  for (int i = 0; i < state.count; ++i) {
    HWND button = CreateWindowExW(0, u"Button", state.buttons[i].text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                  10 + 90 * i, 100, 80, 24, box,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(state.buttons[i].id)), nullptr, nullptr);
    // A box lacking one of its answers is not shown. No window has been disabled yet, so
    // destroying the box is all the cleanup needed.
    if (button == nullptr) {
      DestroyWindow(box);
      return 0;
    }
    // Puts each button behind its earlier siblings, so that Tab visits them in table order.
    SetWindowPos(button, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  SendMessageW(box, DM_SETDEFID, static_cast<WPARAM>(defaultId), 0);
  // A task-modal box without owner holds every other top-level window of the thread still.
  std::vector<HWND> disabled;
  if (owner == nullptr && (type & MB_TASKMODAL)) {
    std::vector<HWND> found;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
          reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    for (HWND window : found) {
      // Windows that were already disabled are left out of the list, otherwise the loop at the end
      // would enable them.
      if (window == box || !IsWindowEnabled(window)) continue;
      EnableWindow(window, FALSE);
      disabled.push_back(window);
    }
  }
  ShowWindow(box, SW_SHOW);
  SetFocus(GetDlgItem(box, defaultId));
  if (type & MB_SETFOREGROUND) SetForegroundWindow(box);
  const INT_PTR answer = RunModalDialog(box, owner, state.closeAnswer);
  // A listed window may have been destroyed while the box was running.
  for (HWND window : disabled)
    if (IsWindow(window)) EnableWindow(window, TRUE);
  return static_cast<int>(answer);
}

}  // namespace
}  // namespace QivPlat

extern "C" {

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return QivPlat::RunBox(owner, text, caption, type);
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  // The converted strings outlive the box, since RunBox returns only once it is answered. Null is
  // replaced before the conversion, with the same defaults RunBox uses.
  const std::u16string wideText = QivPlat::Utf8ToUtf16(text != nullptr ? text : "");
  const std::u16string wideCaption = QivPlat::Utf8ToUtf16(caption != nullptr ? caption : "Error");
  return QivPlat::RunBox(owner, wideText.c_str(), wideCaption.c_str(), type);
}

}  // extern "C"
