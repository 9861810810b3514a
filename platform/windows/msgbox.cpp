// Message boxes: a top-level window of the window manager with one child window per button, run by a
// modal loop on the calling thread until a button is pressed or the box is closed.
#include <mutex>
#include <string>

#include "kernel/text.h"
#include "plat/error.h"
#include "plat/msgqueue.h"
#include "plat/winuser.h"

namespace QivPlat {
namespace {

constexpr const char16_t* kBoxClass = u"QivPlatMessageBox";
constexpr const char16_t* kButtonClass = u"QivPlatMessageBoxButton";

struct Button {
  int id;
  const char16_t* text;
};

struct BoxState {
  const Button* buttons = nullptr;
  int count = 0;
  int closeAnswer = IDOK;
  int result = 0;
  bool done = false;
};

const Button kOk[] = {{IDOK, u"OK"}};
const Button kOkCancel[] = {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
const Button kAbortRetryIgnore[] = {{IDABORT, u"Abort"}, {IDRETRY, u"Retry"}, {IDIGNORE, u"Ignore"}};
const Button kYesNoCancel[] = {{IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}};
const Button kYesNo[] = {{IDYES, u"Yes"}, {IDNO, u"No"}};
const Button kRetryCancel[] = {{IDRETRY, u"Retry"}, {IDCANCEL, u"Cancel"}};

// The buttons of the style and what closing the box answers; false for a style not supported.
bool ButtonsOf(UINT type, BoxState& state) {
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

LRESULT CALLBACK BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<BoxState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_COMMAND:
      if (state != nullptr) {
        const int id = LOWORD(wParam);
        for (int i = 0; i < state->count; ++i) {
          if (state->buttons[i].id != id) continue;
          state->result = id;
          DestroyWindow(hwnd);
          break;
        }
      }
      return 0;
    case WM_CLOSE:
      if (state != nullptr) {
        state->result = state->closeAnswer;
        DestroyWindow(hwnd);
      }
      return 0;
    case WM_DESTROY:
      if (state != nullptr) state->done = true;
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// A pressed button (a click, or BM_CLICK) tells its box, as a dialog's push button does.
LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == BM_CLICK || message == WM_LBUTTONUP) {
    const auto id = static_cast<WORD>(GetWindowLongPtrW(hwnd, GWLP_ID));
    SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool RegisterClasses() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    WNDCLASSEXW box{};
    box.cbSize = sizeof box;
    box.lpfnWndProc = &BoxProc;
    box.lpszClassName = kBoxClass;
    WNDCLASSEXW button{};
    button.cbSize = sizeof button;
    button.lpfnWndProc = &ButtonProc;
    button.lpszClassName = kButtonClass;
    registered = RegisterClassExW(&box) != 0 && RegisterClassExW(&button) != 0;
  });
  return registered;
}

int RunBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type) {
  BoxState state;
  if (!ButtonsOf(type, state)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!RegisterClasses()) return 0;
  DWORD exStyle = (type & MB_SYSTEMMODAL) ? WS_EX_TOPMOST : 0;
  HWND box = CreateWindowExW(exStyle, kBoxClass, caption != nullptr ? caption : u"Error",
                             WS_POPUP | WS_CAPTION | WS_SYSMENU, 100, 100, 360, 160, owner, nullptr, nullptr, nullptr);
  if (box == nullptr) return 0;
  SetWindowLongPtrW(box, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  HWND label = CreateWindowExW(0, kButtonClass, text != nullptr ? text : u"", WS_CHILD | WS_VISIBLE, 10, 10, 340, 80,
                               box, nullptr, nullptr, nullptr);
  // The label is no button: it answers nothing.
  if (label != nullptr) SetWindowLongPtrW(label, GWLP_ID, 0xFFFF);
  for (int i = 0; i < state.count; ++i) {
    HWND button = CreateWindowExW(0, kButtonClass, state.buttons[i].text, WS_CHILD | WS_VISIBLE, 10 + 90 * i, 100,
                                  80, 24, box, reinterpret_cast<HMENU>(static_cast<INT_PTR>(state.buttons[i].id)),
                                  nullptr, nullptr);
    if (button == nullptr) {
      DestroyWindow(box);
      return 0;
    }
  }
  ShowWindow(box, SW_SHOW);
  if (type & MB_SETFOREGROUND) SetForegroundWindow(box);
  while (!state.done) {
    MSG msg;
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) break;
    if (got == 0) {
      // The thread is asked to quit: the box goes, and the request stays for the thread's own loop.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (!state.done && IsWindow(box)) {
    state.result = state.closeAnswer;
    DestroyWindow(box);
  }
  return state.result;
}

}  // namespace
}  // namespace QivPlat

extern "C" {

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return QivPlat::RunBox(owner, text, caption, type);
}

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const std::u16string wideText = QivPlat::Utf8ToUtf16(text != nullptr ? text : "");
  const std::u16string wideCaption = QivPlat::Utf8ToUtf16(caption != nullptr ? caption : "Error");
  return QivPlat::RunBox(owner, wideText.c_str(), wideCaption.c_str(), type);
}

}  // extern "C"
