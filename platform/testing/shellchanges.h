// Test helper: a window of the file manager's that notes the shell change notifications of this
// process, as "EVENT PATH" lines (the event in hexadecimal, the first item's path, "-" when it has
// none). Deliveries are posted to the window, so Take reads what has been told so far; a program with
// its own message loop hands each message to Describe.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "plat/module.h"
#include "plat/msgqueue.h"
#include "plat/shlobj.h"
#include "plat/winuser.h"

namespace plattest {

class ShellChangeRecorder {
 public:
  static constexpr UINT kMessage = 0x0400 + 0x1CE;  // WM_USER + 462

  ShellChangeRecorder() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = u"QivTestShellChanges";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"QivTestShellChanges", u"changes", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    if (window_ != nullptr)
      id_ = SHChangeNotifyRegister(window_, SHCNRF_ShellLevel | SHCNRF_NewDelivery, SHCNE_ALLEVENTS, kMessage, 0, nullptr);
  }
  ~ShellChangeRecorder() {
    if (id_ != 0) SHChangeNotifyDeregister(id_);
    if (window_ != nullptr) DestroyWindow(window_);
    UnregisterClassW(u"QivTestShellChanges", GetModuleHandleW(nullptr));
  }
  ShellChangeRecorder(const ShellChangeRecorder&) = delete;
  ShellChangeRecorder& operator=(const ShellChangeRecorder&) = delete;

  bool ready() const { return id_ != 0; }

  // The notifications delivered since the last call, in their order.
  std::vector<std::string> Take() {
    std::vector<std::string> told;
    MSG msg{};
    std::string line;
    while (window_ != nullptr && PeekMessageW(&msg, window_, kMessage, kMessage, PM_REMOVE))
      if (Describe(msg, line)) told.push_back(line);
    return told;
  }

  // For a program with a message loop of its own: whether the message is a delivery to this window,
  // and then its line.
  bool Describe(const MSG& msg, std::string& line) const {
    if (window_ == nullptr || msg.hwnd != window_ || msg.message != kMessage) return false;
    PIDLIST_ABSOLUTE* lists = nullptr;
    LONG event = 0;
    HANDLE lock =
        SHChangeNotification_Lock(reinterpret_cast<HANDLE>(msg.wParam), static_cast<DWORD>(msg.lParam), &lists, &event);
    if (lock == nullptr) return false;
    WCHAR path[MAX_PATH] = {};
    std::string shown = "-";
    if (lists != nullptr && lists[0] != nullptr && SHGetPathFromIDListW(lists[0], path)) {
      shown.clear();
      for (const WCHAR* c = path; *c != 0; ++c) shown.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
    }
    char head[16];
    std::snprintf(head, sizeof head, "%X ", static_cast<unsigned>(event));
    line = head + shown;
    SHChangeNotification_Unlock(lock);
    return true;
  }

 private:
  HWND window_ = nullptr;
  ULONG id_ = 0;
};

}  // namespace plattest
