// Test helper: the browser host over the layer's browser runtime. `HostFixture` keeps the trace lines,
// gives the container a main window and a recording host (the user context's command target), pumps
// this thread's messages until a condition holds, and opens pages through the container and the
// frame; `TestFrame` is a frame of the test's own whose window may stand in another process's window.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "clients/online/wincx/host/container.h"
#include "clients/online/wincx/host/hostpeers.h"
#include "plat/com.h"
#include "plat/gdi.h"
#include "plat/variant.h"
#include "plat/webview2.h"
#include "plat/webviewdriver.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace cxtest {

namespace WV = QivPlat::WebView;

// The user context's command target as the host objects see it: counts what it is sent.
class RecordingHost final : public IOleCommandTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IOleCommandTarget) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Exec(const GUID*, DWORD, DWORD, VARIANT*, VARIANT*) override {
    ++commands;
    return S_OK;
  }
  ULONG refs = 1;
  int commands = 0;
};

// A frame of the test's own: a window (a child of parent when given), its border, the commands it got.
class TestFrame final : public IOleCommandTarget, public IOleInPlaceFrame {
 public:
  explicit TestFrame(HWND parent) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"QivTestFrame";
    RegisterClassW(&wc);
    window = CreateWindowExW(0, u"QivTestFrame", u"frame", parent != nullptr ? WS_CHILD | WS_VISIBLE : WS_OVERLAPPEDWINDOW,
                             0, 0, 400, 300, parent, nullptr, nullptr, nullptr);
  }
  ~TestFrame() {
    if (window != nullptr) DestroyWindow(window);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IOleCommandTarget) {
      *object = static_cast<IOleCommandTarget*>(this);
    } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame) {
      *object = static_cast<IOleInPlaceFrame*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Exec(const GUID*, DWORD command, DWORD, VARIANT* in, VARIANT*) override {
    commands.push_back(command);
    if (command == OLECMDID_SETTITLE && in != nullptr && in->vt == VT_BSTR) title = QivGuiBase::AnsiStr(in->bstrVal).GetStr();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* out) override {
    *out = window;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBorder(tagRECT* border) override {
    *border = RECT{0, 0, 400, 300};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(const tagRECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(const tagRECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU__*, OLEMENUGROUPWIDTHS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU__*, HOLEMENU, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU__*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(tagMSG*, WORD) override { return E_NOTIMPL; }

  size_t Count(DWORD command) const {
    size_t n = 0;
    for (DWORD c : commands) n += c == command;
    return n;
  }

  HWND window = nullptr;
  ULONG refs = 1;
  std::vector<DWORD> commands;
  std::string title;
};

// A folder of the test's own below its private home, and its Windows text (drive C: is the host's root).
inline std::string HostFolder(const std::string& name) { return plattest::PrivatePlaces().home + "/" + name; }
inline std::string WindowsPath(const std::string& host) {
  std::string text = "C:" + host;
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

inline void PumpUntil(const std::function<bool()>& done) {
  while (!done()) {
    MSG msg;
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The views the runtime shows that are not closed, whose address is the page.
inline std::vector<WV::ViewInfo> OpenViews(const std::string& page) {
  std::vector<WV::ViewInfo> found;
  for (const WV::ViewInfo& view : WV::Views())
    if (!view.closed && view.source == page) found.push_back(view);
  return found;
}

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"QivTestMain";
    RegisterClassW(&wc);
    main_ = CreateWindowExW(0, u"QivTestMain", u"main", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
  }
  void TearDown() override {
    if (container_ != nullptr) {
      container_->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
      container_->Exec(nullptr, OLECMDID_DELETE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
      container_->Release();
      container_ = nullptr;
    }
    DestroyWindow(main_);
    WV::SetFaults({});
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }

  IOleCommandTarget* MakeContainer(const GUID& group = CX::kHostCommandGroup) {
    EXPECT_EQ(CX::CreateContainer(7, context_, main_, QivGuiBase::Directory(QivGuiBase::AnsiStr(DataFolder().c_str())),
                                  &host_, group, &container_),
              S_OK);
    return container_;
  }
  static std::string DataFolder() { return WindowsPath(HostFolder("data/vapp")); }
  // Until the environment's completions reached the container this often in all.
  static void WaitForEnvironment(size_t completions) {
    PumpUntil([&] { return EnvironmentCompletions() >= completions; });
  }
  static size_t EnvironmentCompletions() { return CountTracedBoth("|environment ", "|creation attempt finished|"); }
  static size_t ControllerCompletions() { return CountTracedBoth("|controller ", "|creation attempt finished|"); }
  // Kept trace lines that hold both texts.
  static size_t CountTracedBoth(const std::string& first, const std::string& second) {
    std::lock_guard<std::mutex> hold(QivNatTest::TracedLinesLock());
    size_t n = 0;
    for (const std::string& line : QivNatTest::TracedLines())
      n += line.find(first) != std::string::npos && line.find(second) != std::string::npos;
    return n;
  }

  // A frame made at once (NEW with only an out argument).
  IOleCommandTarget* NewFrame() {
    VARIANT out;
    VariantInit(&out);
    EXPECT_EQ(container_->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, nullptr, &out), S_OK);
    EXPECT_EQ(out.vt, VT_UNKNOWN);
    IOleCommandTarget* frame = nullptr;
    if (out.vt == VT_UNKNOWN && out.punkVal != nullptr)
      out.punkVal->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&frame));
    VariantClear(&out);
    return frame;
  }
  // The frame's NEW with the page and the cookie text; its answer.
  static HRESULT ShowPage(IOleCommandTarget* frame, const std::string& page, const std::string& cookies = "") {
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = VT_BSTR;
    in.bstrVal = SysAllocString(QivGuiBase::WideStr(QivGuiBase::AnsiStr(page.c_str())).GetStr());
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocString(QivGuiBase::WideStr(QivGuiBase::AnsiStr(cookies.c_str())).GetStr());
    const HRESULT hr = frame->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, &in, &out);
    VariantClear(&in);
    VariantClear(&out);
    return hr;
  }
  // A page shown in a new frame, once its controller completed; the frame (the caller's reference).
  IOleCommandTarget* OpenPage(const std::string& page, const std::string& cookies = "") {
    const size_t before = ControllerCompletions();
    IOleCommandTarget* frame = NewFrame();
    if (frame == nullptr) return nullptr;
    EXPECT_EQ(ShowPage(frame, page, cookies), S_OK);
    PumpUntil([&] { return ControllerCompletions() > before; });
    return frame;
  }

  KroBase::WsContext context_{QivGuiBase::AnsiStr("https://dms.example/qrn/"), QivGuiBase::AnsiStr("tester")};
  RecordingHost host_;
  HWND main_ = nullptr;
  IOleCommandTarget* container_ = nullptr;
};

}  // namespace cxtest
