// The browser frame: see frame.h.
#include "clients/online/wincx/host/frame.h"

#include <cstdint>
#include <new>
#include <vector>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/online/wincx/host/bits.h"
#include "clients/online/wincx/host/external.h"
#include "clients/online/wincx/host/framewindow.h"
#include "clients/online/wincx/host/hostpeers.h"
#include "clients/online/wincx/host/nested.h"
#include "clients/online/wincx/host/placement.h"
#include "clients/online/wincx/host/site.h"
#include "clients/online/wincx/opening/uploader.h"
#include "clients/online/wincx/webapp/appload.h"
#include "plat/icon.h"
#include "plat/menu.h"
#include "plat/module.h"
#include "plat/oledoc.h"
#include "plat/resource.h"
#include "plat/sync.h"
#include "plat/variant.h"
#include "plat/webview2.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::Registry;
using QivGuiBase::WideStr;

constexpr WORD kFrameIcon = 200;

template <class Interface>
Interface* Ask(IUnknown* object, REFIID riid) {
  Interface* found = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(riid, reinterpret_cast<void**>(&found)))) return nullptr;
  return found;
}

template <class Interface>
void Drop(Interface*& held) {
  if (held == nullptr) return;
  Interface* left = held;
  held = nullptr;
  left->Release();
}

void* Window(HWND window) { return static_cast<void*>(window); }

class BrowserFrame;
BrowserFrame* g_active = nullptr;

class BrowserFrame final : public IServiceProvider, public IOleCommandTarget, public IBrowserFrame {
 public:
  BrowserFrame(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* container, IOleCommandTarget* loader)
      : inPlace_(*this),
        shell_(*this),
        external_(*this),
        container_(container),
        loader_(loader),
        module_(module),
        context_(context),
        windows_(&FrameMessageHandler, &HostedMessageHandler) {
    if (container_ != nullptr) container_->AddRef();
    if (loader_ != nullptr) loader_->AddRef();
    if (windows_.TopLevel() != nullptr) SetWindowLongPtrW(windows_.TopLevel(), 0, reinterpret_cast<LONG_PTR>(this));
  }

  bool HasWindow() const { return windows_.TopLevel() != nullptr; }

  // ---- IUnknown ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IServiceProvider) return Answer<IServiceProvider>(this, object);
    if (riid == IID_IOleCommandTarget) return Answer<IOleCommandTarget>(this, object);
    if (riid == IID_IBrowserFrame) return Answer<IBrowserFrame>(this, object);
    if (riid == IID_IOleWindow || riid == IID_IOleInPlaceFrame) return Answer<IOleInPlaceFrame>(&inPlace_, object);
    if (riid == IID_IShellBrowser) return Answer<IShellBrowser>(&shell_, object);
    if (riid == IID_IDispatch || riid == IID_IDispatchEx || riid == DIID_DWebBrowserEvents2 ||
        riid == DIID_HTMLWindowEvents || riid == DIID_HTMLWindowEvents2)
      return Answer<IDispatchEx>(&external_, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.Up(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = 0;
    if (count_.Down(left)) delete this;
    return left;
  }

  // ---- IServiceProvider ----
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (service == IID_IOleContainer) {
      *object = nullptr;
      if (container_ == nullptr) return E_UNEXPECTED;
      IServiceProvider* provider = Ask<IServiceProvider>(container_, IID_IServiceProvider);
      if (provider == nullptr) return E_NOINTERFACE;
      const HRESULT hr = provider->QueryService(service, riid, object);
      provider->Release();
      if (FAILED(hr)) {
        *object = nullptr;
        return hr;
      }
      return *object == nullptr ? OLE_E_BLANK : hr;
    }
    if (service == riid) return QueryInterface(riid, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }

  // ---- IOleCommandTarget ----
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) override {
    return HostQueryStatus(group, count, commands, text);
  }
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD option, VARIANT* in, VARIANT* out) override {
    if (group != nullptr && *group != GUID_NULL) return OLECMDERR_E_NOTSUPPORTED;
    switch (command) {
      case 0: return WaitForClose(out);
      case OLECMDID_NEW: return New(in, out);
      case OLECMDID_PRINT: return RunScript(in, out);
      case OLECMDID_REFRESH: return Refresh(in);
      case OLECMDID_SETTITLE:
        if (in == nullptr || in->vt != VT_BSTR) return S_FALSE;
        return windows_.UpdateCaption(in->bstrVal != nullptr ? WideStr(in->bstrVal) : WideStr());
      case OLECMDID_CLOSE: return Close(option);
      case kCmdFocus: return Focus();
      default: return OLECMDERR_E_NOTSUPPORTED;
    }
  }

  // ---- IBrowserFrame ----
  void SetRedirectClose(bool redirect) override { redirectClose_ = redirect; }
  bool GetRedirectClose() override { return redirectClose_; }
  void AddReturnValue(const WideStr& value) override { returns_.push_back(value); }
  void ClearReturnValues() override { returns_.clear(); }
  Registry GetWindowKey() override { return key_; }
  HWND GetFrameWindow() override { return windows_.Window(); }
  void ApplyPlacement() override { ApplyWindowPlacement(key_, windows_, parent_, this); }
  IOleCommandTarget* GetContainer() override {
    if (container_ != nullptr) container_->AddRef();
    return container_;
  }

 private:
  class OleInPlaceFrame final : public Nested<BrowserFrame, IOleInPlaceFrame> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
      if (window == nullptr) return E_POINTER;
      *window = owner_.windows_.Window();
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBorder(tagRECT* border) override {
      if (border == nullptr) return E_POINTER;
      return owner_.windows_.GetClientRect(border);
    }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(const tagRECT*) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(const tagRECT*) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override {
      return owner_.SetActiveObject(object);
    }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU__* shared, OLEMENUGROUPWIDTHS* widths) override {
      if (widths == nullptr) return E_POINTER;
      widths->width[0] = 0;
      widths->width[2] = 0;
      widths->width[4] = 0;
      return shared != nullptr ? S_OK : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU__* shared, HOLEMENU descriptor, HWND objectWindow) override {
      if (shared == nullptr || descriptor == nullptr) {
        shared = nullptr;
        descriptor = nullptr;
      }
      HWND window = owner_.windows_.Window();
      if (!::SetMenu(window, shared)) return E_FAIL;
      return OleSetMenuDescriptor(descriptor, window, objectWindow, this, owner_.active_);
    }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU__*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(tagMSG*, WORD) override { return E_NOTIMPL; }
  };

  class ShellBrowser final : public Nested<BrowserFrame, IShellBrowser> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override { return owner_.inPlace_.GetWindow(window); }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enter) override {
      return owner_.inPlace_.ContextSensitiveHelp(enter);
    }
    HRESULT STDMETHODCALLTYPE InsertMenusSB(HMENU shared, OLEMENUGROUPWIDTHS* widths) override {
      return owner_.inPlace_.InsertMenus(shared, widths);
    }
    HRESULT STDMETHODCALLTYPE SetMenuSB(HMENU shared, HOLEMENU descriptor, HWND objectWindow) override {
      return owner_.inPlace_.SetMenu(shared, descriptor, objectWindow);
    }
    HRESULT STDMETHODCALLTYPE RemoveMenusSB(HMENU shared) override { return owner_.inPlace_.RemoveMenus(shared); }
    HRESULT STDMETHODCALLTYPE SetStatusTextSB(LPCOLESTR text) override { return owner_.inPlace_.SetStatusText(text); }
    HRESULT STDMETHODCALLTYPE EnableModelessSB(BOOL enable) override { return owner_.inPlace_.EnableModeless(enable); }
    HRESULT STDMETHODCALLTYPE TranslateAcceleratorSB(MSG* message, WORD id) override {
      return owner_.inPlace_.TranslateAccelerator(message, id);
    }
    HRESULT STDMETHODCALLTYPE BrowseObject(const _ITEMIDLIST*, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetViewStateStream(DWORD, IStream** stream) override {
      if (stream != nullptr) *stream = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetControlWindow(UINT, HWND* window) override {
      if (window != nullptr) *window = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SendControlMsg(UINT, UINT, WPARAM, LPARAM, LRESULT* result) override {
      if (result != nullptr) *result = 0;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE QueryActiveShellView(IShellView** view) override {
      if (view == nullptr) return E_POINTER;
      *view = owner_.shellView_;
      if (*view == nullptr) return E_FAIL;
      (*view)->AddRef();
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnViewWindowActive(IShellView* view) override {
      if (view != nullptr) view->AddRef();
      Drop(owner_.shellView_);
      owner_.shellView_ = view;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetToolbarItems(_TBBUTTON*, UINT, UINT) override { return E_NOTIMPL; }
  };

  ~BrowserFrame() {
    // 1
    Trace(kTraceInfo, FmtArgs("[UIHOST] >>F>> ~ %s%s%s / %s%s%s%s [%s]", site_ != nullptr ? "S" : "-",
                              loader_ != nullptr ? "B" : "-", container_ != nullptr ? "H" : "-",
                              active_ != nullptr ? "A" : "-", documentView_ != nullptr ? "D" : "-",
                              shellView_ != nullptr ? "F" : "-", events_ != nullptr ? "C" : "-", key_.GetPath().GetStr()));
    // 2
    if (key_.GetPath().GetLen() != 0) key_.RemoveKey(AnsiStr("window"));
    // 3
    HWND window = windows_.Window();
    SetInactive(this, window);
    // 4
    if (window != nullptr && IsWindow(window)) {
      Trace(kTraceInfo, "[UIHOST] >>F>> tear down frame window");
      SendMessageW(window, kMsgFrameTear, 0, 0);
      SetWindowLongPtrW(window, 0, 0);
      Trace(kTraceInfo, "[UIHOST] <<F<< tear down frame window");
    }
    // 5
    SetActiveObject(nullptr);
    // 6
    if (container_ != nullptr) UnloadFromContainer(container_);
    // 7
    Drop(site_);
    Drop(loader_);
    Drop(container_);
    Drop(active_);
    Drop(documentView_);
    Drop(shellView_);
    Drop(events_);
    // 8
    Trace(kTraceInfo, "[UIHOST] <<F<< ~");
    if (closeEvent_ != nullptr) CloseHandle(closeEvent_);
  }

  // ---- the window procedures ----

  static bool IsFrameMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_CREATE: Trace(2, FmtArgs("[UIHOST] **F** %p frame created", Window(window))); return true;
      case WM_DESTROY: Trace(2, FmtArgs("[UIHOST] **F** %p frame destroyed", Window(window))); return true;
      case WM_CLOSE: Trace(2, FmtArgs("[UIHOST] **F** %p frame closed", Window(window))); return true;
      case kMsgFrameTear: Trace(2, FmtArgs("[UIHOST] **F** %p frame teared", Window(window))); return true;
      case WM_MOVE:
      case WM_SIZE:
      case WM_ACTIVATE:
      case WM_SETFOCUS:
      case WM_MOUSEACTIVATE:
      case kMsgAppNavigate:
      case kMsgAppPost: return true;
      case WM_PARENTNOTIFY:
        if (LOWORD(wParam) == WM_CREATE)
          Trace(2, FmtArgs("[UIHOST] **F** %p child %p created %s ", Window(window), reinterpret_cast<void*>(lParam), ""));
        if (LOWORD(wParam) == WM_DESTROY)
          Trace(2, FmtArgs("[UIHOST] **F** %p child %p destroyed %s ", Window(window), reinterpret_cast<void*>(lParam), ""));
        return false;
      default: return false;
    }
  }

  static LRESULT CALLBACK FrameMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Dispatch(window, message, wParam, lParam, false);
  }
  static LRESULT CALLBACK HostedMessageHandler(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return Dispatch(window, message, wParam, lParam, true);
  }

  static LRESULT Dispatch(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool hosted) {
    if (!IsFrameMessage(window, message, wParam, lParam)) return DefWindowProcW(window, message, wParam, lParam);
    auto* frame = reinterpret_cast<BrowserFrame*>(GetWindowLongPtrW(window, 0));
    HandleBrowserInvocationPort(window, message, frame);
    if (frame == nullptr) {
      Trace(2, FmtArgs("[UIHOST] **F** %p nothing attached", Window(window)));
      return DefWindowProcW(window, message, wParam, lParam);
    }
    frame->AddRef();
    const LRESULT result = frame->OnMessage(window, message, wParam, lParam, hosted);
    frame->Release();
    return result;
  }

  LRESULT OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool hosted) {
    switch (message) {
      case WM_SIZE:
        Layout();
        if (!hosted) StoreWindowPlacement(key_, windows_.TopLevel());
        return 0;
      case WM_MOVE:
        if (!hosted) StoreWindowPlacement(key_, windows_.TopLevel());
        return 0;
      case WM_ACTIVATE:
        Activate(window, LOWORD(wParam) != WA_INACTIVE);
        return 0;
      case WM_SETFOCUS: {
        const HRESULT hr = FocusFrameContent();
        if (hosted) {
          if (SUCCEEDED(hr)) SetActive(this, window);
          return 0;
        }
        return FAILED(hr) ? DefWindowProcW(window, message, wParam, lParam) : 0;
      }
      case WM_CLOSE:
        if (!RedirectClose()) CloseCommandTarget();
        return 0;
      case WM_DESTROY:
      case kMsgFrameTear: CloseCommandTarget(); return 0;
      case WM_MOUSEACTIVATE: {
        const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        if (!hosted) return result;
        SetActive(this, window);
        return MA_ACTIVATE;
      }
      case kMsgAppNavigate:
      case kMsgAppPost: return 0;
      default: return DefWindowProcW(window, message, wParam, lParam);
    }
  }

  void CloseCommandTarget() {
    Trace(kTraceInfo, "[UIHOST] >>F>> close command target");
    Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
    Trace(kTraceInfo, "[UIHOST] <<F<< close command target");
  }

  static void HandleBrowserInvocationPort(HWND window, UINT message, BrowserFrame* frame) {
    if (message == WM_CREATE) {
      const bool attached = BrowserInvocationPort::Attach(window);
      Trace(kTraceInfo, FmtArgs("[UIHOST] **F** %p %s browser invocation slot", Window(window), attached ? "attaching" : "no"));
      return;
    }
    if (message == WM_DESTROY) {
      const bool removed = BrowserInvocationPort::Detach(window);
      Trace(kTraceInfo, FmtArgs("[UIHOST] **F** %p %s browser invocation slot", Window(window), removed ? "removing" : "no"));
      return;
    }
    if (message != kMsgAppNavigate && message != kMsgAppPost) return;
    if (frame == nullptr || frame->site_ == nullptr) return;
    AnsiStr text;
    if (!BrowserInvocationPort::Pending(window, message, text)) return;
    const WideStr wide(text);
    if (ICoreWebView2* view = frame->WebView()) {
      if (message == kMsgAppNavigate) {
        Trace(kTraceInfo, FmtArgs("|VAPP|   web view|%s|", text.GetStr()));
        view->Navigate(wide.GetStr());
      } else {
        view->PostWebMessageAsJson(wide.GetStr());
      }
      view->Release();
      return;
    }
    if (message != kMsgAppNavigate) return;
    // A classic page navigates through its browser object, which the classic hosting brings.
    IUnknown* browser = frame->SiteService(IID_IWebBrowser);
    if (browser == nullptr) return;
    Trace(kTraceInfo, FmtArgs("|VAPP|   navigate|%s|", text.GetStr()));
    TraceWaiting("classic browser", AnsiStr("Navigate"));
    browser->Release();
  }

  // ---- the page's view ----

  IUnknown* SiteService(REFIID id) {
    IServiceProvider* provider = Ask<IServiceProvider>(site_, IID_IServiceProvider);
    if (provider == nullptr) return nullptr;
    IUnknown* found = nullptr;
    if (FAILED(provider->QueryService(id, id, reinterpret_cast<void**>(&found)))) found = nullptr;
    provider->Release();
    return found;
  }
  ICoreWebView2* WebView() { return static_cast<ICoreWebView2*>(static_cast<void*>(SiteService(IID_ICoreWebView2))); }

  bool RedirectClose() {
    if (redirectClose_ && site_ != nullptr) {
      if (ICoreWebView2* view = WebView()) {
        const WideStr json(FmtArgs(R"({"method":"Close","type":"%s"})", kCloseCallbackType));
        const HRESULT hr = view->PostWebMessageAsJson(json.GetStr());
        view->Release();
        if (SUCCEEDED(hr)) {
          Trace(kTraceInfo, "|VAPP|   web view|redirected close|");
          return true;
        }
      }
    }
    Trace(kTraceInfo, "|VAPP|   web view|tear down host without redirection|");
    return false;
  }

  // ---- layout, focus and activation ----

  void Layout() {
    RECT rect{};
    if (FAILED(windows_.GetClientRect(&rect))) return;
    if (IOleClientSite* site = Ask<IOleClientSite>(site_, IID_IOleClientSite)) {
      site->RequestNewObjectLayout();
      site->Release();
    }
    if (active_ != nullptr) active_->ResizeBorder(&rect, &inPlace_, TRUE);
    if (documentView_ != nullptr) documentView_->SetRect(&rect);
  }

  HRESULT FocusFrameContent() {
    if (site_ == nullptr) return S_FALSE;
    if (active_ == nullptr) return site_->Exec(nullptr, kCmdFocus, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
    IOleClientSite* site = nullptr;
    HRESULT hr = site_->QueryInterface(IID_IOleClientSite, reinterpret_cast<void**>(&site));
    if (FAILED(hr)) return hr;
    IOleObject* object = nullptr;
    hr = active_->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr) && object == nullptr) hr = OLE_E_BLANK;
    if (SUCCEEDED(hr)) hr = object->DoVerb(OLEIVERB_UIACTIVATE, nullptr, site, -1, nullptr, nullptr);
    if (object != nullptr) object->Release();
    if (site != nullptr) site->Release();
    return hr;
  }

  void Activate(HWND window, bool active) {
    if (active) {
      if (active_ != nullptr) active_->OnFrameWindowActivate(TRUE);
      SetActive(this, window);
    } else {
      SetInactive(this, window);
      if (active_ != nullptr) active_->OnFrameWindowActivate(FALSE);
    }
  }

  static void SetActive(BrowserFrame* frame, HWND window) {
    if (frame == nullptr || frame == g_active) return;
    g_active = frame;
    QivGuiBase::App::SetMessageHandler(&FrameKeyboardHandler);
    Trace(kTraceInfo, FmtArgs("[UIHOST] **F** %p frame handler installed", Window(window)));
  }

  static void SetInactive(BrowserFrame* frame, HWND window) {
    if (frame == nullptr || frame != g_active) return;
    Trace(kTraceInfo, FmtArgs("[UIHOST] **F** %p frame handler revoked", Window(window)));
    QivGuiBase::App::SetMessageHandler(nullptr);
    g_active = nullptr;
  }

  static bool FrameKeyboardHandler(bool, MSG* message) {
    if (message == nullptr || message->message < 0x0100 || message->message > 0x0109) return false;
    bool plainTab = false;
    if (message->message == WM_KEYDOWN && message->wParam == VK_TAB) {
      if (GetKeyState(VK_CONTROL) < 0) return PassFocusToHostProcess();
      plainTab = true;
    }
    if (g_active != nullptr && g_active->active_ != nullptr && g_active->active_->TranslateAccelerator(message) == S_OK)
      return true;
    return plainTab && PassFocusToHostProcess();
  }

  // ---- the in-place object ----

  HRESULT SetActiveObject(IOleInPlaceActiveObject* object) {
    // 1
    if (object != nullptr) object->AddRef();
    // 2
    if (events_ != nullptr) {
      events_->Unadvise(cookie_);
      cookie_ = 0;
      Drop(events_);
    }
    // 3
    Drop(active_);
    active_ = object;
    // 4
    if (object == nullptr) return S_OK;
    // 5
    if (IConnectionPointContainer* points = Ask<IConnectionPointContainer>(object, IID_IConnectionPointContainer)) {
      IConnectionPoint* point = nullptr;
      if (SUCCEEDED(points->FindConnectionPoint(DIID_DWebBrowserEvents2, &point)) && point != nullptr) {
        IDispatch* external = nullptr;
        DWORD cookie = 0;
        if (GetHostPeers().GetFrameObject(this, &external) == S_OK && external != nullptr &&
            SUCCEEDED(point->Advise(external, &cookie)) && cookie != 0) {
          events_ = point;
          events_->AddRef();
          cookie_ = cookie;
        }
        if (external != nullptr) external->Release();
        point->Release();
      }
      points->Release();
    }
    // 6
    if (IOleDocumentView* view = Ask<IOleDocumentView>(object, IID_IOleDocumentView)) {
      Drop(documentView_);
      documentView_ = view;
    }
    return S_OK;
  }

  // ---- commands ----

  HRESULT WaitForClose(VARIANT* out) {
    Trace(kTraceInfo, "Frame>>Exec>>LOOP");
    if (out != nullptr) VariantInit(out);
    if (closeEvent_ != nullptr) CloseHandle(closeEvent_);
    closeEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (closeEvent_ == nullptr) return E_FAIL;
    // A frame closed before anyone waited (its page failed or closed itself) is not waited for.
    if (!closed_) QivGuiBase::App::Wait(true, closeEvent_);
    HRESULT hr = S_OK;
    if (out != nullptr && !returns_.empty()) {
      SAFEARRAYBOUND bound{static_cast<ULONG>(returns_.size()), 0};
      SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 1, &bound);
      void* data = nullptr;
      if (array == nullptr) {
        hr = E_OUTOFMEMORY;
      } else if (FAILED(hr = SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
      } else {
        auto* texts = static_cast<BSTR*>(data);
        for (size_t i = 0; i < returns_.size() && SUCCEEDED(hr); ++i) {
          texts[i] = SysAllocString(returns_[i].GetStr());
          if (texts[i] == nullptr) hr = E_OUTOFMEMORY;
        }
        SafeArrayUnaccessData(array);
        if (FAILED(hr)) {
          SafeArrayDestroy(array);
        } else {
          out->vt = VT_ARRAY | VT_BSTR;
          out->parray = array;
        }
      }
    }
    CloseHandle(closeEvent_);
    closeEvent_ = nullptr;
    Trace(kTraceInfo, "Frame<<Exec<<LOOP");
    return hr;
  }

  HRESULT New(VARIANT* in, VARIANT* out) {
    BSTR page = nullptr;
    WideStr cookieDomain;
    // 1
    if (in != nullptr && in->vt == VT_BSTR) {
      const AnsiStr text(in->bstrVal != nullptr ? WideStr(in->bstrVal) : WideStr());
      if (text.GetLen() != 0) {
        key_ = Registry(text);
        if (!key_.IsKey()) {
          key_ = Registry();
        } else {
          Trace(kTraceInfo, FmtArgs("[UIHOST] params from [%s]", text.GetStr()));
        }
      }
      const AnsiStr address = key_.GetPath().GetLen() != 0 ? key_.Read(AnsiStr("url"), AnsiStr("")) : text;
      const QivGuiBase::UriReference uri(address);
      if (uri.GetScheme().GetLen() != 0) {
        const AnsiStr host = uri.GetHost();
        Trace(kTraceInfo, FmtArgs("[UIHOST] target host [%s]", host.GetStr()));
        Trace(kTraceInfo, FmtArgs("[UIHOST] target path [%s]", uri.GetPath().GetStr()));
        TraceQuery(uri.GetQuery());
        page = SysAllocString(WideStr(address).GetStr());
        cookieDomain = WideStr(host);
      }
    }
    // 2
    const WideStr cookies = out != nullptr && out->vt == VT_BSTR && out->bstrVal != nullptr ? WideStr(out->bstrVal) : WideStr();
    // 3
    if (site_ == nullptr) {
      if (FAILED(CreateSite(module_, context_, this, page, cookies, cookieDomain, WideStr("/"), &site_))) site_ = nullptr;
    } else if (page != nullptr) {
      SysFreeString(page);
    }
    // 4
    if (container_ == nullptr || loader_ == nullptr || site_ == nullptr) return S_FALSE;
    AddRef();
    const AnsiStr caption = ReadRegistryValue(key_, AnsiStr(""), AnsiStr(""));
    if (caption.GetLen() != 0) windows_.UpdateCaption(WideStr(caption));
    ApplyWindowPlacement(key_, windows_, parent_, this);
    HWND window = windows_.Window();
    if (key_.GetPath().GetLen() != 0)
      key_.Write(AnsiStr("window"), AnsiStr("handle"),
                 FmtArgs("%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window))));
    VARIANT site;
    VariantInit(&site);
    site.vt = VT_UNKNOWN;
    site.punkVal = site_;
    const HRESULT hr = container_ != nullptr ? container_->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, &site, nullptr)
                                             : E_UNEXPECTED;
    HRESULT answer = S_FALSE;
    if (SUCCEEDED(hr)) {
      HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kFrameIcon));
      if (window != nullptr) {
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
      }
      answer = S_OK;
    }
    Release();
    return answer;
  }

  static void TraceQuery(const AnsiStr& query) {
    const char* at = query.GetStr();
    while (at != nullptr && *at != 0) {
      const char* end = at;
      while (*end != 0 && *end != '&') ++end;
      const char* equal = at;
      while (equal < end && *equal != '=') ++equal;
      const AnsiStr name(at, static_cast<unsigned>(equal - at));
      const AnsiStr value = equal < end ? AnsiStr(equal + 1, static_cast<unsigned>(end - equal - 1)) : AnsiStr("");
      Trace(kTraceInfo, FmtArgs("[UIHOST] target data |%-24s|%-76s|", QivGuiBase::UnEscapeURL(name).GetStr(),
                                QivGuiBase::UnEscapeURL(value).GetStr()));
      at = *end != 0 ? end + 1 : end;
    }
  }

  HRESULT RunScript(VARIANT* in, VARIANT* out) {
    AddRef();
    if (out != nullptr) VariantInit(out);
    HRESULT hr = S_FALSE;
    if (out != nullptr && active_ != nullptr) {
      // The script of a classic page runs through its document, which the classic hosting brings.
      TraceWaiting("BrowserFrame classic script", in != nullptr && in->vt == VT_BSTR ? AnsiStr("eval") : AnsiStr(""));
      hr = E_NOTIMPL;
    }
    Release();
    return hr;
  }

  HRESULT Refresh(VARIANT* in) {
    if (loader_ == nullptr || site_ == nullptr) return E_UNEXPECTED;
    AddRef();
    IOleCommandTarget* loader = loader_;
    loader->AddRef();
    HRESULT hr = loader->Exec(nullptr, OLECMDID_REFRESH, OLECMDEXECOPT_DODEFAULT, in, nullptr);
    if (hr == S_FALSE) {
      Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
    } else if (FAILED(hr)) {
      VARIANT value;
      VariantInit(&value);
      value.vt = VT_UNKNOWN;
      value.punkVal = loader;
      hr = site_ != nullptr ? site_->Exec(nullptr, OLECMDID_REFRESH, OLECMDEXECOPT_DODEFAULT, &value, nullptr) : E_UNEXPECTED;
      if (FAILED(hr)) hr = S_FALSE;
    }
    loader->Release();
    Release();
    return hr;
  }

  void UnloadFromContainer(IOleCommandTarget* container) {
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_UNKNOWN;
    self.punkVal = static_cast<IOleCommandTarget*>(this);
    container->Exec(nullptr, OLECMDID_ONUNLOAD, OLECMDEXECOPT_DODEFAULT, &self, nullptr);
  }

  HRESULT Close(DWORD option) {
    // 1
    AddRef();
    Trace(kTraceInfo, "[UIHOST] >>F>> closed");
    const bool keyed = key_.GetPath().GetLen() != 0;
    // 2
    if (keyed && option != OLECMDEXECOPT_DONTPROMPTUSER) {
      const QivGuiBase::UriReference uri(key_.Read(AnsiStr("url"), AnsiStr("")));
      RefreshShellExtensions(KroBase::DomainHrefFromUri(uri), ReadRegistryValue(key_, AnsiStr("context"), AnsiStr("UserId")),
                             KroBase::WsidHeadFromUri(uri, nullptr, nullptr, 0, nullptr));
    }
    // 3: the window's result goes to its sink once, however often the frame is closed.
    const AnsiStr sink = ReadRegistryValue(key_, AnsiStr("target"), AnsiStr("sink"));
    if (sink.GetLen() != 0 && !resultSent_) {
      HWND window = ParseWindowHandle(sink);
      if (window != nullptr && IsWindow(window)) {
        const AnsiStr source = ReadRegistryValue(key_, AnsiStr("source"), AnsiStr(""));
        const AnsiStr value = returns_.empty() ? AnsiStr("") : AnsiStr(returns_.front());
        resultSent_ = true;
        KroBase::RunActionInWindow(KroBase::kXX_Result, window,
                                   QivGuiBase::ExtendedQuote(source) + QivGuiBase::ExtendedQuote(value));
        Trace(kTraceInfo, FmtArgs("[UIHOST] returned |%s| to |%s|", value.GetStr(), source.GetStr()));
      } else {
        Trace(kTraceInfo, FmtArgs("[UIHOST] sink |%s| is not an active window handle", sink.GetStr()));
      }
    }
    // 4
    HRESULT answer = S_FALSE;
    if (loader_ != nullptr) answer = loader_->Exec(nullptr, OLECMDID_CLOSE, option, nullptr, nullptr);
    // 5
    if (loader_ == nullptr || !FAILED(answer) || option == OLECMDEXECOPT_DONTPROMPTUSER) {
      SetInactive(this, windows_.Window());
      if (IOleCommandTarget* site = site_) {
        site_ = nullptr;
        site->Exec(nullptr, OLECMDID_ONUNLOAD, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
        site->Release();
        answer = S_OK;
      }
      if (IOleCommandTarget* container = container_) {
        container_ = nullptr;
        UnloadFromContainer(container);
        container->Release();
        answer = S_OK;
      }
    }
    // 6
    closed_ = true;
    if (closeEvent_ != nullptr) SetEvent(closeEvent_);
    // 7
    Trace(kTraceInfo, "[UIHOST] <<F<< closed");
    Release();
    return answer;
  }

  HRESULT Focus() {
    HWND own = windows_.Window();
    for (HWND window = GetFocus(); window != nullptr && own != nullptr; window = GetParent(window)) {
      if (window == own) {
        SetActive(this, own);
        break;
      }
    }
    return S_OK;
  }

  OleInPlaceFrame inPlace_;
  ShellBrowser shell_;
  FrameExternal external_;
  PlainCount count_;
  IOleCommandTarget* container_;
  IOleCommandTarget* loader_;
  IOleCommandTarget* site_ = nullptr;
  IOleInPlaceActiveObject* active_ = nullptr;
  IOleDocumentView* documentView_ = nullptr;
  IShellView* shellView_ = nullptr;
  IConnectionPoint* events_ = nullptr;
  DWORD cookie_ = 0;
  uint32_t module_;
  KroBase::WsContext context_;
  Registry key_;
  HANDLE closeEvent_ = nullptr;
  std::vector<WideStr> returns_;
  HWND parent_ = nullptr;
  bool redirectClose_ = false;
  bool closed_ = false;
  bool resultSent_ = false;
  // Last, so that the windows go first when the frame is freed.
  FrameWindow windows_;
};

}  // namespace

HRESULT CreateBrowserFrame(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* container,
                           IOleCommandTarget* loader, IOleCommandTarget** frame) {
  if (frame == nullptr) return E_POINTER;
  *frame = nullptr;
  auto* made = new (std::nothrow) BrowserFrame(module, context, container, loader);
  if (made == nullptr) return E_OUTOFMEMORY;
  *frame = made;
  return S_OK;
}

// The frame of every page.
HRESULT IHostPeers::CreateFrame(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* container,
                                IOleCommandTarget* loader, IOleCommandTarget** frame) {
  return CreateBrowserFrame(module, context, container, loader, frame);
}

}  // namespace CX
