// Calls run on the main window's thread: see uiexec.h.
#include "clients/online/wincx/uiexec.h"

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace CX {
namespace {

std::atomic<HWND> g_window{nullptr};

struct Outstanding {
  std::mutex lock;
  std::unordered_set<UIExecAsyncHandle*> calls;
};

Outstanding& TheOutstanding() {
  static Outstanding* outstanding = new Outstanding;
  return *outstanding;
}

}  // namespace

void UIExecWindow::SetWindow(HWND window) { g_window.store(window, std::memory_order_release); }
HWND UIExecWindow::GetWindow() { return g_window.load(std::memory_order_acquire); }

bool UIExec::Post(UIExecAsyncHandle* call) {
  if (call == nullptr) return false;
  const HWND window = UIExecWindow::GetWindow();
  Outstanding& o = TheOutstanding();
  {
    std::lock_guard<std::mutex> hold(o.lock);
    o.calls.insert(call);
  }
  if (window != nullptr && PostMessageA(window, kUIExecMessage, 0, reinterpret_cast<LPARAM>(call))) return true;
  {
    std::lock_guard<std::mutex> hold(o.lock);
    o.calls.erase(call);
  }
  delete call;
  return false;
}

bool UIExec::Claim(LPARAM lParam) {
  Outstanding& o = TheOutstanding();
  std::lock_guard<std::mutex> hold(o.lock);
  return o.calls.erase(reinterpret_cast<UIExecAsyncHandle*>(lParam)) == 1;
}

}  // namespace CX
