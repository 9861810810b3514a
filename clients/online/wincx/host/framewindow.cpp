// The two windows of a browser frame: see framewindow.h.
#include "clients/online/wincx/host/framewindow.h"

#include <cstdint>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/KroBase.h"
#include "clients/scope/kt/scope.h"
#include "plat/gdi.h"
#include "plat/screen.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

namespace {

HRESULT SystemResult() {
  const DWORD error = GetLastError();
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

}  // namespace

FrameWindow::FrameWindow(WNDPROC topLevelProcedure, WNDPROC hostedProcedure) : hostedProcedure_(hostedProcedure) {
  static const ATOM registered = [topLevelProcedure] {
    WNDCLASSW wc{};
    wc.style = CS_DBLCLKS;
    wc.cbWndExtra = 8;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
    wc.lpfnWndProc = topLevelProcedure;
    wc.lpszClassName = kFrameClass;
    return RegisterClassW(&wc);
  }();
  if (registered == 0) return;
  const WideStr title{AnsiStr(scope_dispname_full)};
  topLevel_ = CreateWindowExW(WS_EX_CONTROLPARENT, kFrameClass, title.GetStr(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
}

FrameWindow::~FrameWindow() {
  Trace(kTraceInfo, "[UIHOST] >>F>> destroy window");
  if (hosted_ != nullptr) {
    HWND window = hosted_;
    hosted_ = nullptr;
    DestroyWindow(window);
  }
  if (topLevel_ != nullptr) {
    HWND window = topLevel_;
    topLevel_ = nullptr;
    DestroyWindow(window);
  }
  Trace(kTraceInfo, "[UIHOST] <<F<< destroy window");
}

void FrameWindow::CreateHosted(HWND parent) {
  if (hosted_ != nullptr) return;
  static const ATOM registered = [this] {
    WNDCLASSW wc{};
    wc.cbWndExtra = 8;
    wc.lpfnWndProc = hostedProcedure_;
    wc.lpszClassName = kHostedClass;
    return RegisterClassW(&wc);
  }();
  if (registered == 0) return;
  RECT client{};
  if (parent == nullptr || !::GetClientRect(parent, &client)) return;
  hosted_ = CreateWindowExW(0, kHostedClass, u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 2, 2,
                            client.right - client.left - 4, client.bottom - client.top - 4, parent, nullptr, nullptr,
                            nullptr);
}

HRESULT FrameWindow::GetClientRect(RECT* rect) const {
  HWND window = Window();
  if (window == nullptr) return E_UNEXPECTED;
  if (rect == nullptr) return E_POINTER;
  return ::GetClientRect(window, rect) ? S_OK : SystemResult();
}

HRESULT FrameWindow::UpdateCaption(const WideStr& text) {
  if (text.GetLen() != 0) Trace(kTraceInfo, QivGuiBase::FmtArgs("|VAPP|    caption|%s|", AnsiStr(text).GetStr()));
  if (topLevel_ == nullptr) return E_UNEXPECTED;
  return SetWindowTextW(topLevel_, text.GetStr()) ? S_OK : SystemResult();
}

AnsiStr ReadRegistryValue(const QivGuiBase::Registry& key, const AnsiStr& subkey, const AnsiStr& name) {
  if (key.GetPath().GetLen() == 0) return AnsiStr("");
  return key.Read(subkey, name, AnsiStr(""));
}

AnsiStr ReadRequiredRegistryValue(const QivGuiBase::Registry& key, const AnsiStr& subkey, const AnsiStr& name,
                                  HRESULT& result, AnsiStr& message) {
  const AnsiStr value = ReadRegistryValue(key, subkey, name);
  if (value.GetLen() != 0) return value;
  result = E_UNEXPECTED;
  message += "registry information";
  if (key.GetPath().GetLen() != 0) message += AnsiStr(" at [") + key.GetPath() + "]";
  if (subkey.GetLen() != 0) message += AnsiStr(", key [") + subkey + "]";
  if (name.GetLen() != 0) message += AnsiStr(", value [") + name + "]";
  message += " missing";
  return value;
}

HWND ParseWindowHandle(const AnsiStr& text) {
  const unsigned length = text.GetLen();
  if (length == 0 || length > 20) return nullptr;
  uint64_t value = 0;
  for (unsigned i = 0; i < length; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return nullptr;
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value))
      return nullptr;
  }
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

}  // namespace CX
