// The site of one page: see site.h.
#include "clients/online/wincx/host/site.h"

#include <new>
#include <string>

#include "clients/common/invoke/invoker.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/assoc/assoc.h"
#include "clients/online/wincx/host/bits.h"
#include "clients/online/wincx/host/classicui.h"
#include "clients/online/wincx/host/hostpeers.h"
#include "clients/online/wincx/host/originguard.h"
#include "clients/online/wincx/host/nested.h"
#include "clients/online/wincx/host/newwindow.h"
#include "plat/explorerbrowser.h"
#include "plat/oledoc.h"
#include "plat/thread.h"
#include "plat/urlmon.h"
#include "plat/webview2.h"
#include "plat/winuser.h"
#include "qiv/gui/base/registry/comclass.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::WideStr;

// Hosts one page inside a frame, either in a WebView2 controller or, as a fallback, in a classic
// OLE object. Commands enter through the command target that CreateSite hands out, while OLE calls
// and WebView2 events enter through nested objects that pass the larger ones on to the Site.
// browser_ holds whichever kind is hosted, and asking it for the controller interface decides
// which path a method takes. ControllerCompleted sets up events, host objects and cookies before
// it navigates. Close undoes that, tells the frame and lets go of it, so a site cannot be used for
// another page afterwards.
constexpr UINT kKeyF6 = 117;

// Takes ownership of a string that a COM getter allocated: the text is converted first and only
// then given back to CoTaskMemFree, so the caller must not touch the pointer again. Null gives an
// empty string, which lets callers pass on the result of a getter that succeeded without text.
AnsiStr Take(LPWSTR text) {
  AnsiStr taken = text != nullptr ? AnsiStr(text) : AnsiStr("");
  if (text != nullptr) CoTaskMemFree(text);
  return taken;
}

// Each backslash and double quote of the text gets a backslash before it.
AnsiStr EscapeQuotes(const AnsiStr& text) {
  // A text such as a "b" becomes a \"b\", and one backslash becomes two. Line breaks and other
  // characters pass unchanged. The length is handed to the result explicitly, so the copy does not
  // depend on a terminating zero.
  std::string out;
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    const char c = text.GetStr()[i];
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return AnsiStr(out.c_str(), static_cast<unsigned>(out.size()));
}

void TraceWebView(const AnsiStr& text) { Trace(kTraceInfo, FmtArgs("|VAPP|   web view|%s|", text.GetStr())); }

// Queries an object for an interface and folds a null object and a refused query into one null
// answer, so callers can ask frame_ or browser_ without checking them first. A non-null answer
// carries its own reference, which the caller has to release on each path.
template <class Interface>
Interface* Ask(IUnknown* object, REFIID iid) {
  Interface* answer = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&answer)))) return nullptr;
  return answer;
}

// The COM object behind the page. Its nested objects are data members that reach it through
// owner_, and its destructor is private, so outside code ends its life through Release alone.
// Methods that may lose the last outside reference while they run bracket their work with AddRef
// and Release.
class Site final : public IServiceProvider {
 public:
  // The site adds a reference to the frame but takes the page string over without copying it; the
  // destructor frees it. Each nested object is given *this while the site is still being built, so
  // their constructors must not call into it.
  Site(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* frame, BSTR page, const WideStr& cookies,
       const WideStr& cookieDomain, const WideStr& cookiePath)
      : target_(*this),
        client_(*this),
        window_(*this),
        documentSite_(*this),
        uiHandler_(*this),
        showUi_(*this),
        negotiate_(*this),
        controlSite_(*this),
        dockingSite_(*this),
        pageSite_(*this),
        inputSite_(*this),
        security_(*this),
        done_(*this),
        focus_(*this),
        move_(*this),
        keys_(*this),
        newWindow_(*this),
        failed_(*this),
        closeRequested_(*this),
        title_(*this),
        status_(*this),
        certificates_(*this),
        frame_(frame),
        module_(module),
        context_(context),
        cookies_(cookies),
        cookieDomain_(cookieDomain),
        cookiePath_(cookiePath),
        page_(page) {
    if (frame_ != nullptr) frame_->AddRef();
  }

  IOleCommandTarget* Target() { return &target_; }

  // One identity with many faces: each interface is answered by the nested object that implements
  // it, and IUnknown by the site itself, so that comparing IUnknown pointers works. Derived
  // interfaces share an object, for instance IOleWindow with IOleInPlaceSite and
  // IWindowForBindingUI with IHttpSecurity. A new nested handler needs a line here too, or a query
  // for its interface ends in E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IServiceProvider) return Answer<IServiceProvider>(this, object);
    if (riid == IID_IOleCommandTarget) return Answer<IOleCommandTarget>(&target_, object);
    if (riid == IID_IOleClientSite) return Answer<IOleClientSite>(&client_, object);
    if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite) return Answer<IOleInPlaceSite>(&window_, object);
    if (riid == IID_IOleDocumentSite) return Answer<IOleDocumentSite>(&documentSite_, object);
    if (riid == IID_IDocHostUIHandler) return Answer<IDocHostUIHandler>(&uiHandler_, object);
    if (riid == IID_IDocHostShowUI) return Answer<IDocHostShowUI>(&showUi_, object);
    if (riid == IID_IHttpNegotiate) return Answer<IHttpNegotiate>(&negotiate_, object);
    if (riid == IID_IOleControlSite) return Answer<IOleControlSite>(&controlSite_, object);
    if (riid == IID_IDockingWindowSite) return Answer<IDockingWindowSite>(&dockingSite_, object);
    if (riid == IID_IPropertyPageSite) return Answer<IPropertyPageSite>(&pageSite_, object);
    if (riid == IID_IInputObjectSite) return Answer<IInputObjectSite>(&inputSite_, object);
    if (riid == IID_IHttpSecurity || riid == IID_IWindowForBindingUI) return Answer<IHttpSecurity>(&security_, object);
    if (riid == IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
      return Answer<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(&done_, object);
    if (riid == IID_ICoreWebView2FocusChangedEventHandler) return Answer<ICoreWebView2FocusChangedEventHandler>(&focus_, object);
    if (riid == IID_ICoreWebView2MoveFocusRequestedEventHandler)
      return Answer<ICoreWebView2MoveFocusRequestedEventHandler>(&move_, object);
    if (riid == IID_ICoreWebView2AcceleratorKeyPressedEventHandler)
      return Answer<ICoreWebView2AcceleratorKeyPressedEventHandler>(&keys_, object);
    if (riid == IID_ICoreWebView2NewWindowRequestedEventHandler)
      return Answer<ICoreWebView2NewWindowRequestedEventHandler>(&newWindow_, object);
    if (riid == IID_ICoreWebView2ProcessFailedEventHandler)
      return Answer<ICoreWebView2ProcessFailedEventHandler>(&failed_, object);
    if (riid == IID_ICoreWebView2WindowCloseRequestedEventHandler)
      return Answer<ICoreWebView2WindowCloseRequestedEventHandler>(&closeRequested_, object);
    if (riid == IID_ICoreWebView2DocumentTitleChangedEventHandler)
      return Answer<ICoreWebView2DocumentTitleChangedEventHandler>(&title_, object);
    if (riid == IID_ICoreWebView2StatusBarTextChangedEventHandler)
      return Answer<ICoreWebView2StatusBarTextChangedEventHandler>(&status_, object);
    if (riid == IID_ICoreWebView2ClientCertificateRequestedEventHandler)
      return Answer<ICoreWebView2ClientCertificateRequestedEventHandler>(&certificates_, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.Up(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = 0;
    // The count decides about the deletion, and left is a local variable, so nothing of the object
    // is read after delete.
    if (count_.Down(left)) delete this;
    return left;
  }

  // Gives callers the page's web view without exposing the controller. The service must be
  // IID_ICoreWebView2, while riid picks the interface wanted from that view, so a newer view
  // interface can be asked for directly. OLE_E_BLANK means there is no view yet, or that a classic
  // object is hosted.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (service != IID_ICoreWebView2) return E_NOINTERFACE;
    ICoreWebView2Controller* controller = Controller();
    if (controller == nullptr) return OLE_E_BLANK;
    ICoreWebView2* view = nullptr;
    HRESULT hr = controller->get_CoreWebView2(&view);
    controller->Release();
    if (FAILED(hr)) return hr;
    if (view == nullptr) return OLE_E_BLANK;
    hr = view->QueryInterface(riid, object);
    view->Release();
    return hr;
  }

 private:
  // The one nested object handed to the creator of the site. The site's own handlers also send
  // their close, title and focus commands through it, so inner and outer commands take the same
  // route through Site::Exec.
  class CommandTarget final : public Nested<Site, IOleCommandTarget> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) override;
    HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD option, VARIANT* in, VARIANT* out) override {
      return owner_.Exec(group, command, option, in, out);
    }
  };
  class ClientSite final : public Nested<Site, IOleClientSite> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
    // The out pointer is cleared although the call is refused, because COM callers may look at it
    // after a failure. The other refusing methods with an out pointer below do the same.
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
      if (moniker != nullptr) *moniker = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override { return owner_.GetContainer(container); }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    // An object that asks for new space gets the frame's current border again; it cannot choose a
    // size of its own.
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return owner_.Layout(); }
  };
  class InPlaceWindow final : public Nested<Site, IOleInPlaceSite> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override { return owner_.GetFrameWindow(window); }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }
    // Close sets frame_ to null, so from then on an object is told not to activate in place: there
    // is no longer a window to put it in.
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return owner_.frame_ != nullptr ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                               LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
      return owner_.GetWindowContext(frame, document, position, clip, info);
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }
  };
  class DocumentSite final : public Nested<Site, IOleDocumentSite> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE ActivateMe(IOleDocumentView* view) override { return owner_.ActivateMe(view); }
  };
  class UIHandler final : public Nested<Site, IDocHostUIHandler> {
   public:
    using Nested::Nested;
    // S_FALSE tells the browser control that the host showed no menu, so the control brings up its
    // own.
    HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
      if (info == nullptr) return E_POINTER;
      info->cbSize = 32;
      info->dwFlags = DOCHOSTUIFLAG_NO3DOUTERBORDER | DOCHOSTUIFLAG_DPI_AWARE;
      info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
      info->pchHostCss = nullptr;
      info->pchHostNS = nullptr;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                     IOleInPlaceUIWindow*) override {
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE HideUI() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UpdateUI() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, const GUID*, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
      if (key != nullptr) *key = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** replacement) override {
      if (replacement != nullptr) *replacement = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override { return owner_.GetExternal(external); }
    // S_FALSE together with a null result means the address is left as it is, and the navigation
    // goes on with the original one.
    HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) override {
      if (translated != nullptr) *translated = nullptr;
      return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** replacement) override {
      if (replacement != nullptr) *replacement = nullptr;
      return S_FALSE;
    }
  };
  class ControlSite final : public Nested<Site, IOleControlSite> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** control) override {
      if (control != nullptr) *control = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TransformCoords(POINTL* himetric, POINTF* container, DWORD) override {
      if (himetric != nullptr) *himetric = POINTL{0, 0};
      if (container != nullptr) *container = POINTF{0, 0};
      return E_NOTIMPL;
    }
    // S_FALSE leaves the key with the control, which then handles it in its own way.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    // The frame hears of the focus: option 2 when it arrives, 0 when it leaves.
    HRESULT STDMETHODCALLTYPE OnFocus(BOOL got) override {
      if (owner_.frame_ != nullptr) owner_.frame_->Exec(nullptr, kCmdFocus, got ? 2 : 0, nullptr, nullptr);
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override {
      if (auto* pages = Ask<ISpecifyPropertyPages>(owner_.browser_, IID_ISpecifyPropertyPages)) {
        CAUUID list{0, nullptr};
        if (SUCCEEDED(pages->GetPages(&list)) && list.pElems != nullptr) CoTaskMemFree(list.pElems);
        pages->Release();
      }
      return E_NOTIMPL;
    }
  };
  class DockingSite final : public Nested<Site, IDockingWindowSite> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override { return owner_.GetFrameWindow(window); }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }
    // The three border calls query the frame anew each time instead of keeping the interface.
    // After Close frame_ is null, Ask answers null, and the docking object gets E_UNEXPECTED.
    HRESULT STDMETHODCALLTYPE GetBorderDW(IUnknown*, RECT* border) override {
      IOleInPlaceFrame* frame = Ask<IOleInPlaceFrame>(owner_.frame_, IID_IOleInPlaceFrame);
      if (frame == nullptr) return E_UNEXPECTED;
      const HRESULT hr = frame->GetBorder(border);
      frame->Release();
      return hr;
    }
    HRESULT STDMETHODCALLTYPE RequestBorderSpaceDW(IUnknown*, LPCBORDERWIDTHS widths) override {
      IOleInPlaceFrame* frame = Ask<IOleInPlaceFrame>(owner_.frame_, IID_IOleInPlaceFrame);
      if (frame == nullptr) return E_UNEXPECTED;
      const HRESULT hr = frame->RequestBorderSpace(widths);
      frame->Release();
      return hr;
    }
    HRESULT STDMETHODCALLTYPE SetBorderSpaceDW(IUnknown*, LPCBORDERWIDTHS widths) override {
      IOleInPlaceFrame* frame = Ask<IOleInPlaceFrame>(owner_.frame_, IID_IOleInPlaceFrame);
      if (frame == nullptr) return E_UNEXPECTED;
      const HRESULT hr = frame->SetBorderSpace(widths);
      frame->Release();
      return hr;
    }
  };
  class PageSite final : public Nested<Site, IPropertyPageSite> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetLocaleID(DWORD* locale) override {
      if (locale != nullptr) *locale = 0;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override {
      if (container != nullptr) *container = nullptr;
      return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
  };
  class InputSite final : public Nested<Site, IInputObjectSite> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE OnFocusChangeIS(IUnknown*, BOOL) override { return S_OK; }
  };
  class Security final : public Nested<Site, IHttpSecurity> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE GetWindow(REFGUID, HWND* window) override { return owner_.GetFrameWindow(window); }
    // S_FALSE takes no decision about the certificate or connection problem: the URL moniker code
    // then puts the question to the user instead of carrying on silently.
    HRESULT STDMETHODCALLTYPE OnSecurityProblem(DWORD) override { return S_FALSE; }
  };
  class ShowUI final : public Nested<Site, IDocHostShowUI> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE ShowMessage(HWND, LPOLESTR text, LPOLESTR caption, DWORD type, LPOLESTR, DWORD,
                                          LRESULT* result) override {
      return ShowHostMessage(text, caption, type, result);
    }
    HRESULT STDMETHODCALLTYPE ShowHelp(HWND, LPOLESTR, UINT, DWORD, POINT, IDispatch*) override { return S_FALSE; }
  };
  class Negotiate final : public Nested<Site, IHttpNegotiate> {
   public:
    using Nested::Nested;
    // No request headers are added. S_OK with a null pointer lets the transaction go on as it was
    // prepared, whereas a failure code would stop it.
    HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additional) override {
      if (additional != nullptr) *additional = nullptr;
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnResponse(DWORD, LPCWSTR, LPCWSTR, LPWSTR* additional) override {
      if (additional != nullptr) *additional = nullptr;
      return S_OK;
    }
  };
  // Receives the result of the asynchronous controller creation. The code that starts the creation
  // reaches this handler by querying the site for the completed-handler interface.
  class ControllerDone final : public Nested<Site, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) override {
      return owner_.ControllerCompleted(result, controller);
    }
  };
  class FocusChanged final : public Nested<Site, ICoreWebView2FocusChangedEventHandler> {
   public:
    using Nested::Nested;
    // One handler serves both GotFocus and LostFocus, so the trace line does not tell which of the
    // two happened.
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller*, IUnknown*) override {
      Trace(kTraceInfo, "[UIHOST] focus changed");
      return S_OK;
    }
  };
  class MoveFocus final : public Nested<Site, ICoreWebView2MoveFocusRequestedEventHandler> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller*, ICoreWebView2MoveFocusRequestedEventArgs* args) override {
      Trace(kTraceInfo, "[UIHOST] move focus requested");
      // Handled is set only when a window of another process really took the focus. Otherwise
      // WebView2 keeps its default, which moves the focus around inside the page.
      if (args != nullptr && PassFocusToHostProcess()) return args->put_Handled(TRUE);
      return S_FALSE;
    }
  };
  // Lets F6 leave the page, as the virtual key 117 is F6. Other keys, and F6 when no foreign
  // parent window is found, are not marked as handled and stay with the page.
  class Keys final : public Nested<Site, ICoreWebView2AcceleratorKeyPressedEventHandler> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) override {
      COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
      UINT key = 0;
      // A key press raises a down and an up event. Reacting to the down event alone keeps one
      // press of F6 from moving the focus twice. System key events, such as those with Alt held,
      // are of another kind and are left alone as well.
      if (args == nullptr || FAILED(args->get_KeyEventKind(&kind)) || kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) return S_OK;
      if (SUCCEEDED(args->get_VirtualKey(&key)) && key == kKeyF6 && PassFocusToHostProcess()) args->put_Handled(TRUE);
      return S_OK;
    }
  };
  class NewWindow final : public Nested<Site, ICoreWebView2NewWindowRequestedEventHandler> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) override {
      return owner_.NewWindowRequested(args);
    }
  };
  class ProcessFailed final : public Nested<Site, ICoreWebView2ProcessFailedEventHandler> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) override {
      return owner_.BrowserProcessFailed(args);
    }
  };
  class CloseRequested final : public Nested<Site, ICoreWebView2WindowCloseRequestedEventHandler> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, IUnknown*) override {
      Trace(kTraceInfo, "[UIHOST] close requested");
      // A script's window.close() arrives here. It takes the same command route as a close from
      // outside, so the handlers are removed and the frame is told in the same order.
      owner_.target_.Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
      return S_OK;
    }
  };
  class TitleHandler final : public Nested<Site, ICoreWebView2DocumentTitleChangedEventHandler> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown*) override { return owner_.TitleChanged(sender); }
  };
  class StatusHandler final : public Nested<Site, ICoreWebView2StatusBarTextChangedEventHandler> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown*) override { return owner_.StatusChanged(sender); }
  };
  // Answers a server's request for a client certificate without a dialog when there is no choice
  // to make, that is, when the list from WebView2 holds exactly one entry. With none, or with two
  // or more, Handled stays unset and WebView2 goes on with its default behaviour.
  class Certificates final : public Nested<Site, ICoreWebView2ClientCertificateRequestedEventHandler> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2ClientCertificateRequestedEventArgs* args) override {
      ICoreWebView2ClientCertificateCollection* trusted = nullptr;
      if (args == nullptr || FAILED(args->get_MutuallyTrustedCertificates(&trusted)) || trusted == nullptr) return S_OK;
      UINT count = 0;
      ICoreWebView2ClientCertificate* only = nullptr;
      // The tests build on each other: the entry is fetched only after the count is known to be 1,
      // so index 0 exists. The collection is released on both outcomes, the certificate only where
      // it was obtained.
      if (SUCCEEDED(trusted->get_Count(&count)) && count == 1 && SUCCEEDED(trusted->GetValueAtIndex(0, &only)) &&
          only != nullptr) {
        args->put_SelectedCertificate(only);
        args->put_Handled(TRUE);
        only->Release();
      }
      trusted->Release();
      return S_OK;
    }
  };

  // Drops what a site still holds when it goes away without Close. After Close, frame_, browser_
  // and documentView_ are already null, so the trace line shows a dash for each of them, which
  // tells a closed site from one that was merely released.
  ~Site() {
    Trace(kTraceInfo, FmtArgs("[UIHOST] >>S>> ~ %s%s / %s%s", frame_ != nullptr ? "F" : "-", host_ != nullptr ? "M" : "-",
                              browser_ != nullptr ? "O" : "-", documentView_ != nullptr ? "V" : "-"));
    if (page_ != nullptr) SysFreeString(page_);
    if (frame_ != nullptr) frame_->Release();
    if (host_ != nullptr) host_->Release();
    if (browser_ != nullptr) browser_->Release();
    if (documentView_ != nullptr) documentView_->Release();
    Trace(kTraceInfo, "[UIHOST] <<S<< ~");
  }

  void Report(const AnsiStr& text, const AnsiStr& detail = AnsiStr("")) const {
    ReportWebView(module_, context_, text, detail);
  }

  // Returns a new reference to the controller, or null when nothing is hosted or the hosted object
  // is a classic one. This query, not a flag, is how the site tells the two kinds of hosting
  // apart.
  ICoreWebView2Controller* Controller() const { return Ask<ICoreWebView2Controller>(browser_, IID_ICoreWebView2Controller); }
  bool HasController() const {
    ICoreWebView2Controller* controller = Controller();
    if (controller != nullptr) controller->Release();
    // The pointer has already been released here and is only compared with null, never followed.
    return controller != nullptr;
  }

  // Several nested interfaces ask for a window, and they all get the frame's. The out handle is
  // cleared first, so a caller that ignores the error finds null and not a stale value.
  HRESULT GetFrameWindow(HWND* window) {
    if (window == nullptr) return E_POINTER;
    *window = nullptr;
    IOleWindow* owner = Ask<IOleWindow>(frame_, IID_IOleWindow);
    if (owner == nullptr) return E_UNEXPECTED;
    const HRESULT hr = owner->GetWindow(window);
    owner->Release();
    return hr;
  }

  // Fits the hosted object into the frame's current border. With a controller that means bounds
  // and visibility; a classic object goes to ClassicLayout. While browser_ is still empty the
  // answer is S_FALSE, which is harmless because ControllerCompleted calls this again as soon as
  // the controller has arrived.
  HRESULT Layout() {
    if (frame_ == nullptr) return E_NOTIMPL;
    IOleInPlaceFrame* frame = Ask<IOleInPlaceFrame>(frame_, IID_IOleInPlaceFrame);
    if (frame == nullptr) return E_NOINTERFACE;
    HWND window = nullptr;
    frame->GetWindow(&window);
    RECT border{};
    frame->GetBorder(&border);
    frame->Release();
    ICoreWebView2Controller* controller = Controller();
    if (controller == nullptr) return browser_ != nullptr ? ClassicLayout(window, border) : S_FALSE;
    controller->put_Bounds(border);
    // A controller is made visible only after it has its bounds, so it does not first appear at
    // its old place or size.
    const HRESULT hr = controller->put_IsVisible(TRUE);
    controller->Release();
    return hr;
  }

  // Sorts commands by group. The document host group carries script errors, a host group with
  // command 0 introduces the host model, and a null group or GUID_NULL carries the ordinary
  // commands. Whatever fits none of them gets OLECMDERR_E_NOTSUPPORTED, so the caller can try
  // another target.
  HRESULT Exec(const GUID* group, DWORD command, DWORD, VARIANT* in, VARIANT* out) {
    if (group != nullptr && *group == CGID_DocHostCommandHandler) {
      if (command != OLECMDID_SHOWSCRIPTERROR) return OLECMDERR_E_NOTSUPPORTED;
      // A variant of another type is treated like a missing one: ShowScriptError then gets a null
      // object.
      return ShowScriptError(in != nullptr && in->vt == VT_UNKNOWN ? in->punkVal : nullptr, out);
    }
    if (group != nullptr && *group != GUID_NULL) {
      if (!IsHostGroup(*group) || command != 0) return OLECMDERR_E_NOTSUPPORTED;
      // The group is remembered before the argument is examined, so a call without an object still
      // sets it. AddHostObjects reads hostGroup_ and host_ once, just before the navigation; a
      // model announced later does not reach the page already loaded.
      hostGroup_ = *group;
      if (in == nullptr || in->vt != VT_UNKNOWN) return OLECMDERR_E_NOTSUPPORTED;
      if (in->punkVal == nullptr) return E_UNEXPECTED;
      IOleCommandTarget* host = Ask<IOleCommandTarget>(in->punkVal, IID_IOleCommandTarget);
      // The new model is queried before the old one is released, so passing the same object again
      // does not destroy it in between. If the query fails, the old model is gone as well and
      // host_ stays null.
      if (host_ != nullptr) host_->Release();
      host_ = host;
      if (host_ == nullptr) return E_NOINTERFACE;
      TraceWebView(AnsiStr("site model present"));
      return S_OK;
    }
    switch (command) {
      case OLECMDID_NEW: return NewClassic(in);
      case OLECMDID_REFRESH: return RefreshClassic(in);
      case OLECMDID_SETTITLE:
        return frame_ != nullptr ? frame_->Exec(nullptr, OLECMDID_SETTITLE, OLECMDEXECOPT_DODEFAULT, in, out) : S_FALSE;
      case OLECMDID_ONUNLOAD:
      // Unload and close share one path; the command is passed along because the frame has to hear
      // which of the two it was.
      case OLECMDID_CLOSE: return Close(command);
      case kCmdFocus: return FocusPage();
      default: return OLECMDERR_E_NOTSUPPORTED;
    }
  }

  // ---- the classic hosting ----

  HRESULT GetContainer(IOleContainer** container) {
    // The container is not the site's own: it comes from the frame as a service, so a frame that
    // is no service provider leads to E_UNEXPECTED.
    if (container == nullptr) return E_POINTER;
    *container = nullptr;
    IServiceProvider* provider = Ask<IServiceProvider>(frame_, IID_IServiceProvider);
    if (provider == nullptr) return E_UNEXPECTED;
    const HRESULT hr = provider->QueryService(IID_IOleContainer, IID_IOleContainer, reinterpret_cast<void**>(container));
    provider->Release();
    return hr;
  }

  // Gives a classic page the frame's own IDispatch as window.external. A page in a web view gets
  // its objects from AddHostObjects instead.
  HRESULT GetExternal(IDispatch** external) {
    if (external == nullptr) return E_POINTER;
    *external = nullptr;
    if (frame_ == nullptr) return E_UNEXPECTED;
    return frame_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(external));
  }

  HRESULT GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position, LPRECT clip,
                           LPOLEINPLACEFRAMEINFO info) {
    // With no out pointer at all there is nothing to answer, so the frame is not even queried.
    // Otherwise each pointer is optional and is filled on its own.
    if (frame == nullptr && document == nullptr && position == nullptr && clip == nullptr && info == nullptr) return S_FALSE;
    if (frame != nullptr) *frame = nullptr;
    if (document != nullptr) *document = nullptr;
    IOleInPlaceFrame* inPlace = Ask<IOleInPlaceFrame>(frame_, IID_IOleInPlaceFrame);
    if (inPlace == nullptr) return S_FALSE;
    HWND window = nullptr;
    inPlace->GetWindow(&window);
    RECT border{};
    inPlace->GetBorder(&border);
    // Position and clip get the same rectangle, so the object fills the whole border and nothing
    // of it is cut off.
    if (position != nullptr) *position = border;
    if (clip != nullptr) *clip = border;
    if (info != nullptr) {
      info->cb = 32;
      info->fMDIApp = FALSE;
      info->hwndFrame = window;
      info->haccel = nullptr;
      info->cAccelEntries = 0;
    }
    // The reference from Ask is passed on to the caller when the frame is wanted and released here
    // when it is not. Doing both, or neither, would unbalance the frame's count.
    if (frame != nullptr) *frame = inPlace;
    else inPlace->Release();
    return S_OK;
  }

  // Creates the classic object of the loader's class, loads it through the loader and activates it.
  HRESULT NewClassic(VARIANT* in) {
    if (in == nullptr || in->vt != VT_UNKNOWN || in->punkVal == nullptr) {
      // A missing argument and one of the wrong kind get different codes. An IUnknown variant that
      // holds null counts as a type mismatch.
      const HRESULT hr = in == nullptr ? DISP_E_PARAMNOTFOUND : DISP_E_TYPEMISMATCH;
      Report(AnsiStr("Web View fallback creation has failed"), ErrorText(hr));
      return hr;
    }
    // A page's controller is not a classic object: the site stays a web view.
    if (HasController()) {
      Report(AnsiStr("Web View fallback creation has failed"), ErrorText(E_UNEXPECTED));
      return E_UNEXPECTED;
    }
    // Releasing the old object and loading the new one run foreign code that may give up the site.
    // This reference keeps it alive until the matching Release, and the loader gets one for the
    // same reason.
    AddRef();
    ReleaseClassicObject();
    IUnknown* loader = in->punkVal;
    loader->AddRef();
    HRESULT hr = E_NOINTERFACE;
    CLSID classId = GUID_NULL;
    // The loader itself names the class to create, through IPersist. Without that interface hr
    // stays E_NOINTERFACE, and the steps below are skipped up to the failure report.
    if (IPersist* persist = Ask<IPersist>(loader, IID_IPersist)) {
      hr = persist->GetClassID(&classId);
      persist->Release();
    }
    IUnknown* object = nullptr;
    if (SUCCEEDED(hr)) hr = CoCreateInstance(classId, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr) && object != nullptr) {
      QivGuiBase::ComClass named(classId, KEY_READ);
      Report(AnsiStr("Web View fallback created"), named.GetName(QivGuiBase::ComClass::NAME_FULL, false));
      // browser_ takes over the reference from CoCreateInstance, so object is not released in this
      // method. It is set before the loading because ActivateMe and Layout work on browser_. If a
      // later step fails the object stays there until Close or the next creation removes it.
      browser_ = object;
      hr = OleRun(object);
    }
    if (SUCCEEDED(hr) && object != nullptr) hr = LoadClassic(loader, object);
    if (FAILED(hr)) Report(AnsiStr("Web View fallback creation has failed"), ErrorText(hr));
    loader->Release();
    Release();
    return hr;
  }

  // Has the loader fill the object, then activates it. The moment at which the object gets its
  // site varies: some objects need it before loading in order to read the host's settings, others
  // expect it afterwards.
  HRESULT LoadClassic(IUnknown* loader, IUnknown* object) {
    IOleCommandTarget* target = Ask<IOleCommandTarget>(loader, IID_IOleCommandTarget);
    if (target == nullptr) return E_NOINTERFACE;
    VARIANT given;
    VariantInit(&given);
    given.vt = VT_UNKNOWN;
    // The variant only borrows the object, so it is not cleared at the end; VariantClear would
    // release a reference that was never added.
    given.punkVal = object;
    HRESULT hr = S_OK;
    if (IOleObject* ole = Ask<IOleObject>(object, IID_IOleObject)) {
      DWORD status = 0;
      // OLE_S_USEREG is a success code by which the object says that its flags stand in the
      // registry. They are then read under its user class, and status is overwritten with them.
      if (ole->GetMiscStatus(DVASPECT_CONTENT, &status) == OLE_S_USEREG) {
        CLSID classId = GUID_NULL;
        ole->GetUserClassID(&classId);
        OleRegGetMiscStatus(classId, DVASPECT_CONTENT, &status);
      }
      const bool siteFirst = (status & OLEMISC_SETCLIENTSITEFIRST) != 0;
      if (siteFirst) ole->SetClientSite(&client_);
      hr = target->Exec(nullptr, OLECMDID_OPEN, OLECMDEXECOPT_DODEFAULT, &given, nullptr);
      // An object without OLEMISC_SETCLIENTSITEFIRST gets its site after a successful load only,
      // so a failed one is not tied to this site through SetClientSite.
      if (!siteFirst && SUCCEEDED(hr)) ole->SetClientSite(&client_);
      ole->Release();
    } else {
      // Objects that are no IOleObject can still learn of their site through IObjectWithSite. They
      // get it before the load, as they have no flag to state a wish.
      if (IObjectWithSite* withSite = Ask<IObjectWithSite>(object, IID_IObjectWithSite)) {
        withSite->SetSite(&client_);
        withSite->Release();
      }
      hr = target->Exec(nullptr, OLECMDID_OPEN, OLECMDEXECOPT_DODEFAULT, &given, nullptr);
    }
    target->Release();
    // Only a plain S_OK leads to activation. Another success code, S_FALSE for example, is
    // returned as it is and the object stays inactive.
    if (hr == S_OK) hr = ActivateMe(nullptr);
    return hr;
  }

  // The loader loads the current object again.
  HRESULT RefreshClassic(VARIANT* in) {
    if (in == nullptr) return DISP_E_PARAMNOTFOUND;
    if (in->vt != VT_UNKNOWN || in->punkVal == nullptr) return DISP_E_TYPEMISMATCH;
    // Only a classic object is reloaded by its loader; a page reloads itself.
    if (browser_ == nullptr || HasController()) return OLECMDERR_E_NOTSUPPORTED;
    IOleCommandTarget* target = Ask<IOleCommandTarget>(in->punkVal, IID_IOleCommandTarget);
    if (target == nullptr) return E_NOINTERFACE;
    VARIANT given;
    VariantInit(&given);
    // As in LoadClassic the variant borrows the object. Site and view are left as they are,
    // because the same object is filled again and stays active.
    given.vt = VT_UNKNOWN;
    given.punkVal = browser_;
    const HRESULT hr = target->Exec(nullptr, OLECMDID_OPEN, OLECMDEXECOPT_DODEFAULT, &given, nullptr);
    target->Release();
    return hr;
  }

  // Brings the object on screen by the richest interface it offers: a document view, then a shell
  // view, then the OLE show verb, and at last plain layout with the docking and input interfaces.
  // The object may call this itself with a view; LoadClassic calls it with null, and the view is
  // then created here.
  HRESULT ActivateMe(IOleDocumentView* view) {
    IOleInPlaceFrame* frame = Ask<IOleInPlaceFrame>(frame_, IID_IOleInPlaceFrame);
    if (frame == nullptr) return E_UNEXPECTED;
    HWND window = nullptr;
    frame->GetWindow(&window);
    RECT border{};
    frame->GetBorder(&border);
    frame->Release();
    HRESULT hr = S_OK;
    IOleDocumentView* documentView = nullptr;
    if (view != nullptr) {
      // The caller keeps its own reference, so the site adds one for documentView_. Because this
      // happens before the old view is released below, being given the current view again does no
      // harm.
      view->AddRef();
      documentView = view;
      documentView->SetInPlaceSite(&window_);
    } else if (IOleDocument* document = Ask<IOleDocument>(browser_, IID_IOleDocument)) {
      if (FAILED(document->CreateView(&window_, nullptr, 0, &documentView))) documentView = nullptr;
      document->Release();
    }
    IShellView* shellView = nullptr;
    if (documentView == nullptr) {
      if (IShellFolder* folder = Ask<IShellFolder>(browser_, IID_IShellFolder)) {
        if (FAILED(folder->CreateViewObject(window, IID_IShellView, reinterpret_cast<void**>(&shellView)))) shellView = nullptr;
        folder->Release();
      }
    }
    // The old view goes only now that the search for a new one is over. A view found above takes
    // its place; if there was none, documentView_ stays null.
    if (documentView_ != nullptr) {
      documentView_->Release();
      documentView_ = nullptr;
    }
    if (documentView != nullptr) {
      // The view is activated, sized and then shown, so it appears at once in the frame's border.
      documentView->UIActivate(TRUE);
      documentView->SetRect(&border);
      documentView->Show(TRUE);
      documentView_ = documentView;
    } else if (shellView != nullptr) {
      IShellBrowser* browser = Ask<IShellBrowser>(frame_, IID_IShellBrowser);
      if (browser == nullptr) {
        hr = E_NOINTERFACE;
        // Without a shell browser the view cannot get a window, so it is released here and not
        // stored. In the other branch documentView_ takes the reference, even if creating the
        // window failed, and ReleaseClassicObject cleans it up later.
        shellView->Release();
      } else {
        const FOLDERSETTINGS settings{FVM_DETAILS, 0};
        HWND viewWindow = nullptr;
        hr = shellView->CreateViewWindow(nullptr, &settings, browser, &border, &viewWindow);
        browser->Release();
        if (SUCCEEDED(hr)) shellView->UIActivate(SVUIA_ACTIVATE_FOCUS);
        documentView_ = shellView;
      }
    } else if (IOleObject* ole = Ask<IOleObject>(browser_, IID_IOleObject)) {
      hr = ole->DoVerb(OLEIVERB_SHOW, nullptr, &client_, 0, window, &border);
      ole->Release();
      if (SUCCEEDED(hr)) hr = Layout();
    } else {
      hr = Layout();
      if (IDockingWindow* docking = Ask<IDockingWindow>(browser_, IID_IDockingWindow)) {
        docking->ShowDW(TRUE);
        docking->Release();
      }
      if (IInputObject* input = Ask<IInputObject>(browser_, IID_IInputObject)) {
        input->UIActivateIO(TRUE, nullptr);
        input->Release();
      }
    }
    // The address is used only for objects that can browse; a loader's document without
    // IWebBrowser stays as loaded. A failed navigation is reported but does not change hr, since
    // the object itself is active.
    if (SUCCEEDED(hr) && page_ != nullptr && page_[0] != 0) {
      if (IWebBrowser* web = Ask<IWebBrowser>(browser_, IID_IWebBrowser)) {
        const HRESULT navigated = web->Navigate(page_, nullptr, nullptr, nullptr, nullptr);
        web->Release();
        if (SUCCEEDED(navigated)) Report(AnsiStr("Web View fallback navigation has succeeded"));
        else Report(AnsiStr("Web View fallback navigation has failed"), ErrorText(navigated));
      }
    }
    // Success codes are flattened, so an S_FALSE from Layout, which means there was nothing to
    // move, reaches the caller as S_OK.
    return FAILED(hr) ? hr : S_OK;
  }

  // A classic object without controller: its in-place rectangles, else its own window moved into the frame.
  HRESULT ClassicLayout(HWND frameWindow, const RECT& border) {
    if (IOleInPlaceObject* inPlace = Ask<IOleInPlaceObject>(browser_, IID_IOleInPlaceObject)) {
      const HRESULT hr = inPlace->SetObjectRects(&border, &border);
      inPlace->Release();
      return hr;
    }
    IOleWindow* own = Ask<IOleWindow>(browser_, IID_IOleWindow);
    if (own == nullptr) return S_FALSE;
    HWND window = nullptr;
    own->GetWindow(&window);
    own->Release();
    if (window == nullptr || !IsWindow(window)) return OLE_E_INVALIDHWND;
    // The object's window has to become a child of the frame's window before it is moved, because
    // MoveWindow takes a child's coordinates relative to its parent.
    SetParent(window, frameWindow);
    // The border holds edges while MoveWindow wants a size: edges 10, 20, 810 and 620 give
    // position 10, 20 with width 800 and height 600.
    if (!MoveWindow(window, border.left, border.top, border.right - border.left, border.bottom - border.top, TRUE)) {
      const DWORD error = GetLastError();
      // If the failed call left no error code, E_FAIL is returned, since HRESULT_FROM_WIN32(0)
      // would read as success.
      return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    if (IDockingWindow* docking = Ask<IDockingWindow>(browser_, IID_IDockingWindow)) {
      docking->ResizeBorderDW(&border, static_cast<IServiceProvider*>(this), FALSE);
      docking->Release();
    }
    return S_OK;
  }

  // Takes the classic object down from the outside in: first the view, then the object's tie to
  // the site, then the reference. A controller is left untouched, as Close has its own steps for
  // it; only a leftover view is removed in that case.
  void ReleaseClassicObject() {
    if (documentView_ != nullptr) {
      // documentView_ may hold either kind of view behind its IUnknown, so both are tried, each
      // with its own way to deactivate and close.
      if (IOleDocumentView* view = Ask<IOleDocumentView>(documentView_, IID_IOleDocumentView)) {
        view->UIActivate(FALSE);
        view->CloseView(0);
        view->Release();
      } else if (IShellView* shell = Ask<IShellView>(documentView_, IID_IShellView)) {
        shell->UIActivate(SVUIA_DEACTIVATE);
        shell->DestroyViewWindow();
        shell->Release();
      }
      documentView_->Release();
      documentView_ = nullptr;
    }
    if (browser_ == nullptr || HasController()) return;
    if (IOleObject* ole = Ask<IOleObject>(browser_, IID_IOleObject)) {
      ole->Close(OLECLOSE_NOSAVE);
      // The object holds a reference to its client site. Taking it back breaks the circle in which
      // site and object would otherwise keep each other alive.
      ole->SetClientSite(nullptr);
      ole->Release();
    } else if (IObjectWithSite* withSite = Ask<IObjectWithSite>(browser_, IID_IObjectWithSite)) {
      withSite->SetSite(nullptr);
      withSite->Release();
    }
    IUnknown* object = browser_;
    // The field is emptied before the release, so a call that comes back into the site during the
    // object's teardown no longer finds it.
    browser_ = nullptr;
    object->Release();
  }

  // Moves the keyboard focus into the web view. With nothing hosted the answer is S_FALSE; a
  // classic object, which has no controller, gives OLE_E_BLANK.
  HRESULT FocusPage() {
    if (browser_ == nullptr) return S_FALSE;
    ICoreWebView2Controller* controller = Controller();
    if (controller == nullptr) return OLE_E_BLANK;
    COREWEBVIEW2_MOVE_FOCUS_REASON reason = COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC;
    // A negative key state means the key is down. Tab enters the page at its first element and
    // Shift+Tab at its last, so tabbing through the frame carries on naturally. Ctrl+Tab, or no
    // Tab at all, counts as programmatic and returns to where the focus last was.
    if (GetKeyState(VK_TAB) < 0 && GetKeyState(VK_CONTROL) >= 0)
      reason = GetKeyState(VK_SHIFT) < 0 ? COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS : COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT;
    const HRESULT hr = controller->MoveFocus(reason);
    controller->Release();
    return hr;
  }

  // ---- the controller's arrival ----

  HRESULT ControllerCompleted(HRESULT result, ICoreWebView2Controller* controller) {
    // The close at the end may drop the last outside reference to the site, so the method holds
    // its own until it is done.
    AddRef();
    Trace(kTraceInfo, FmtArgs("|VAPP|   web view|controller %p|creation attempt finished|%08lX|", static_cast<void*>(controller),
                              static_cast<unsigned long>(static_cast<uint32_t>(result))));
    // The stage tells the receiver of the message how far things went: 1 creation ended with
    // OLE_E_BLANK, 2 creation failed otherwise, 3 the controller has no view, 4 the navigation did
    // not start. 0 means success.
    int stage = 0;
    HRESULT failure = S_OK;
    if (FAILED(result) || controller == nullptr) {
      // A creation that reports success but brings no controller counts as a failure too, as
      // E_POINTER and thus stage 2.
      failure = FAILED(result) ? result : E_POINTER;
      Report(AnsiStr("The creation of a Web View controller has failed"), ErrorText(failure));
      stage = failure == OLE_E_BLANK ? 1 : 2;
    } else {
      // The caller owns its reference only during this call, so the site adds the one that
      // browser_ keeps.
      controller->AddRef();
      if (documentView_ != nullptr) {
        documentView_->Release();
        documentView_ = nullptr;
      }
      if (browser_ != nullptr) browser_->Release();
      Report(AnsiStr("The creation of a Web View controller has finished"));
      // Layout finds the controller through browser_, so the field has to be set before the call
      // below; otherwise the page would stay without bounds and invisible.
      browser_ = controller;
      Layout();
      controller->add_GotFocus(&focus_, &gotFocus_);
      controller->add_LostFocus(&focus_, &lostFocus_);
      controller->add_MoveFocusRequested(&move_, &moveFocus_);
      controller->add_AcceleratorKeyPressed(&keys_, &accelerator_);
      ICoreWebView2* view = nullptr;
      const HRESULT hr = controller->get_CoreWebView2(&view);
      if (FAILED(hr) || view == nullptr) {
        failure = FAILED(hr) ? hr : E_NOINTERFACE;
        Report(AnsiStr("Web View controller failed to provide a view object"), ErrorText(failure));
        stage = 3;
      } else {
        failure = Show(controller, view);
        if (FAILED(failure)) stage = 4;
        view->Release();
      }
    }
    if (stage != 0) {
      ZorelInvoker invoker;
      // The failure is posted before the close begins, while the site still has its frame. The
      // message carries the stage and the error code, for example 2 and E_POINTER.
      invoker.PostToTarget(kMsgWebViewFailed, static_cast<WPARAM>(stage), static_cast<LPARAM>(failure));
      // Going through the ordinary close also removes the handlers that stages 3 and 4 had already
      // registered.
      target_.Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
    } else {
      target_.Exec(nullptr, kCmdFocus, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
    }
    Release();
    // The callback itself has done its work even when the creation failed, so WebView2 gets S_OK;
    // the error travels by message and report.
    return S_OK;
  }

  // Steps 7 to 11: the view's events, host objects, cookies and the navigation.
  HRESULT Show(ICoreWebView2Controller* controller, ICoreWebView2* view) {
    // The handlers are in place before Navigate, since the first title, a new window or a failed
    // process could otherwise go unnoticed.
    view->add_NewWindowRequested(&newWindow_, &newWindowToken_);
    view->add_ProcessFailed(&failed_, &processFailed_);
    view->add_WindowCloseRequested(&closeRequested_, &closeToken_);
    view->add_DocumentTitleChanged(&title_, &titleToken_);
    // Status text and client certificates need a newer interface of the view. On a runtime without
    // it the page still opens, only without these two events, and both tokens keep their initial
    // 0.
    if (ICoreWebView2_12* view12 = Ask<ICoreWebView2_12>(view, IID_ICoreWebView2_12)) {
      view12->add_StatusBarTextChanged(&status_, &statusToken_);
      view12->add_ClientCertificateRequested(&certificates_, &certificateToken_);
      view12->Release();
    }
    const WideStr page = page_ != nullptr && page_[0] != 0 ? WideStr(page_) : WideStr("about:blank");
    // Host objects and cookies have to be there before the navigation starts: the page's scripts
    // may use the objects at once, and the first request should already carry the cookies.
    AddHostObjects(controller, view, page);
    SetCookies(view, page);
    const HRESULT hr = view->Navigate(page.GetStr());
    if (FAILED(hr)) {
      Report(AnsiStr("Web View failed to start navigation"), ErrorText(hr));
      return hr;
    }
    Report(AnsiStr("Web View navigation has been started"));
    return S_OK;
  }

  // Both objects serve only pages of the context's own server, also after a link leads elsewhere.
  void AddHostObjects(ICoreWebView2Controller* controller, ICoreWebView2* view, const WideStr& page) {
    IHostPeers& peers = GetHostPeers();
    IDispatch* model = nullptr;
    // The model is offered only if a host group was announced through Exec. The two objects are
    // independent of each other, so a missing model does not keep the frame's object from the
    // page.
    if (IsHostGroup(hostGroup_) &&
        SUCCEEDED(peers.CreatePageHostObject(host_, hostGroup_, frame_, controller, page, &model)) && model != nullptr)
      AddHostObject(view, u"CX", model, AnsiStr("json"));
    IDispatch* external = nullptr;
    if (frame_ != nullptr && peers.GetFrameObject(frame_, &external) == S_OK && external != nullptr)
      AddHostObject(view, u"TP", external, AnsiStr(""));
  }

  // Takes the object's reference over.
  void AddHostObject(ICoreWebView2* view, const char16_t* name, IDispatch* object, const AnsiStr& source) {
    IDispatch* guarded = nullptr;
    // Scripts get the guarded wrapper and never the bare object. If the wrapping fails, nothing is
    // added under the name, and the page has to do without the object.
    if (SUCCEEDED(GuardPageObject(object, view, context_.GetDomainHref(), source, &guarded))) {
      VARIANT value;
      VariantInit(&value);
      value.vt = VT_DISPATCH;
      value.pdispVal = guarded;
      view->AddHostObjectToScript(name, &value);
      // The variant is not cleared, so the wrapper's reference is released by hand here. The
      // original object is released below on both paths, which fulfils the takeover promised
      // above.
      guarded->Release();
    }
    object->Release();
  }

  // Splits a list such as a=1;b=2 into single cookies and stores them in the view's cookie manager
  // under the given domain and path. No cookies or no domain is a normal case and only traced.
  // Failures are reported but do not stop the navigation, so the page then opens without the
  // cookies concerned.
  void SetCookies(ICoreWebView2* view, const WideStr& page) {
    if (cookies_.GetLen() == 0 || cookieDomain_.GetLen() == 0) {
      TraceWebView(AnsiStr("no credentials"));
      return;
    }
    ICoreWebView2_2* view2 = nullptr;
    HRESULT hr = view->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(&view2));
    if (FAILED(hr) || view2 == nullptr) {
      Report(AnsiStr("No credential interface"), ErrorText(FAILED(hr) ? hr : OLE_E_BLANK));
      return;
    }
    ICoreWebView2CookieManager* manager = nullptr;
    hr = view2->get_CookieManager(&manager);
    view2->Release();
    if (FAILED(hr) || manager == nullptr) {
      Report(AnsiStr("No credential manager"), ErrorText(FAILED(hr) ? hr : OLE_E_BLANK));
      return;
    }
    const QivGuiBase::UriReference address{AnsiStr(page)};
    // The secure mark follows the page's scheme: an https page gets secure cookies. With http they
    // must stay unmarked, or they would not be sent to that page.
    const bool secure = AnsiStr::Compare(address.GetScheme().GetStr(), "https", true) == 0;
    const std::u16string all(cookies_.GetStr(), cookies_.GetLen());
    const std::u16string domain(cookieDomain_.GetStr(), cookieDomain_.GetLen());
    const std::u16string path(cookiePath_.GetStr(), cookiePath_.GetLen());
    size_t at = 0;
    // With a=1;b=2, seven characters long, the first round ends at 3 and sets at to 4; the second
    // ends at 7 and sets at to 8, which stops the loop. A trailing semicolon gives one empty part,
    // which is skipped.
    while (at <= all.size()) {
      size_t end = all.find(u';', at);
      if (end == std::u16string::npos) end = all.size();
      const std::u16string part = all.substr(at, end - at);
      at = end + 1;
      if (part.empty()) continue;
      const size_t equals = part.find(u'=');
      // Only the first equals sign separates, so a=b=c gives the name a and the value b=c. A part
      // without one becomes a name with an empty value.
      const std::u16string name = part.substr(0, equals);
      const std::u16string value = equals == std::u16string::npos ? std::u16string() : part.substr(equals + 1);
      ICoreWebView2Cookie* cookie = nullptr;
      hr = manager->CreateCookie(name.c_str(), value.c_str(), domain.c_str(), path.c_str(), &cookie);
      if (FAILED(hr) || cookie == nullptr) {
        Report(AnsiStr("Creating credentials failed"), ErrorText(FAILED(hr) ? hr : E_POINTER));
        continue;
      }
      // HttpOnly hides the cookie from document.cookie, so scripts in the page cannot read it,
      // while requests still carry it.
      cookie->put_IsHttpOnly(TRUE);
      cookie->put_IsSecure(secure ? TRUE : FALSE);
      cookie->put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX);
      hr = manager->AddOrUpdateCookie(cookie);
      cookie->Release();
      if (FAILED(hr)) {
        Report(AnsiStr("Adding/updating credentials failed"), ErrorText(hr));
        // One refused cookie does not hold up the rest of the list.
        continue;
      }
      // The value itself is never written anywhere, only its length.
      const AnsiStr text = AnsiStr("Provided credentials|") + AnsiStr(name.c_str()) +
                           FmtArgs("|length|%u|domain|", static_cast<unsigned>(value.size())) +
                           AnsiStr(domain.c_str()) + "|path|" + AnsiStr(path.c_str());
      TraceWebView(text);
      Report(text);
    }
    manager->Release();
  }

  // ---- events ----

  HRESULT NewWindowRequested(ICoreWebView2NewWindowRequestedEventArgs* args) {
    Report(AnsiStr("Web View ==> standard browser navigation requested"));
    if (args == nullptr) return E_POINTER;
    LPWSTR uri = nullptr;
    const HRESULT hr = args->get_Uri(&uri);
    // A getter that succeeds without an address gives S_FALSE; there is nothing to open, and the
    // request stays unhandled.
    if (FAILED(hr) || uri == nullptr) return FAILED(hr) ? hr : S_FALSE;
    const AnsiStr address = Take(uri);
    const NewWindowAddress parsed = ReadNewWindowAddress(address);
    TraceWebView(parsed.scheme);
    TraceWebView(parsed.host);
    TraceWebView(parsed.path);
    for (const auto& [name, value] : parsed.parameters)
      Trace(kTraceInfo, FmtArgs("|VAPP|   web view|%-24s|%-76s|", name.GetStr(), value.GetStr()));
    // Only web addresses leave for the standard browser: a page must not start the mail client or a
    // handler of any other scheme. Those requests open no window at all.
    if (!parsed.web) {
      args->put_Handled(TRUE);
      Report(AnsiStr("Opening standard browser failed"),
             AnsiStr("only http and https addresses are opened in the standard browser"));
      return S_OK;
    }
    HRESULT opened = S_OK;
    AnsiStr error;
    if (KroBase::OpenKnownBrowser(address, &opened, &error)) {
      // Handled is set once the browser has taken the address, so WebView2 does not open a window
      // of its own as well.
      args->put_Handled(TRUE);
      Report(AnsiStr("Opened standard browser"));
      Report(address);
    } else {
      Report(AnsiStr("Opening standard browser failed"), error.GetLen() != 0 ? error : ErrorText(opened));
    }
    return S_OK;
  }

  // Puts the failure into words for the log and the user, and then decides whether the site can go
  // on. It closes for each kind except an unresponsive renderer, and also if the kind cannot be
  // read, because close starts out true.
  HRESULT BrowserProcessFailed(ICoreWebView2ProcessFailedEventArgs* args) {
    AnsiStr headline("A Microsoft Web View process");
    AnsiStr details("Process Type: ");
    AnsiStr type("Unknown");
    AnsiStr reason("No reason available");
    bool close = true;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind))) {
      headline += " has failed.";
    } else {
      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        headline += " is unresponsive.";
        // An unresponsive renderer still exists and may recover, so this case is only reported: no
        // box and no close.
        close = false;
      } else {
        headline += " has exited.";
      }
      switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: type = "Browser"; break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: type = "Renderer"; break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED: type = "Frame Renderer"; break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED: type = "Utility"; break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED: type = "Sandbox Helper"; break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED: type = "GPU"; break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED: type = "PPAPI Plugin"; break;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED: type = "PPAPI Broker"; break;
        default: break;
      }
    }
    details += type;
    // Description and reason come from a newer interface of the arguments. Ask also answers null
    // for null arguments, so this step needs no check of its own, and the reason keeps its default
    // text.
    if (auto* args2 = Ask<ICoreWebView2ProcessFailedEventArgs2>(args, IID_ICoreWebView2ProcessFailedEventArgs2)) {
      LPWSTR description = nullptr;
      const AnsiStr text = SUCCEEDED(args2->get_ProcessDescription(&description)) ? Take(description) : AnsiStr("");
      if (text.GetLen() != 0) details += AnsiStr("\r\nProcess Description: ") + text;
      COREWEBVIEW2_PROCESS_FAILED_REASON why = COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
      if (SUCCEEDED(args2->get_Reason(&why))) {
        if (why == COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED) reason = "The process has crashed.";
        if (why == COREWEBVIEW2_PROCESS_FAILED_REASON_LAUNCH_FAILED) reason = "The process failed to start.";
        if (why == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY) reason = "The process ran out of memory.";
      }
      details += AnsiStr("\r\n\r\n") + reason;
      args2->Release();
    }
    Report(FmtArgs("%s [Type = %s]", headline.GetStr(), type.GetStr()), reason);
    if (close) {
      // The box runs a message loop in which other code may let go of the site, and the close
      // after it drops more references. The extra reference keeps the site valid until Release.
      AddRef();
      QivGuiGui::MessBox box(AnsiStr("Microsoft Web View"), headline, EscapeQuotes(details), QivGuiGui::Ok,
                             QivGuiGui::StdIconWarning);
      box.Show();
      target_.Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
      Release();
    }
    return S_OK;
  }

  // Passes the document's title to the frame as a command argument; an empty title is passed on
  // too, but not reported.
  HRESULT TitleChanged(ICoreWebView2* sender) {
    LPWSTR title = nullptr;
    if (sender == nullptr || FAILED(sender->get_DocumentTitle(&title))) return S_OK;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    // The BSTR copy has to be made before Take, which frees the title. VariantClear further down
    // frees the copy once the command has returned.
    value.bstrVal = SysAllocString(title != nullptr ? title : u"");
    const AnsiStr text = Take(title);
    target_.Exec(nullptr, OLECMDID_SETTITLE, OLECMDEXECOPT_DODEFAULT, &value, nullptr);
    VariantClear(&value);
    if (text.GetLen() != 0) Report(AnsiStr("Title |") + text + "|");
    return S_OK;
  }

  HRESULT StatusChanged(ICoreWebView2* sender) {
    // After Close there is no frame, so late status events are dropped without a report.
    if (frame_ == nullptr) return S_OK;
    ICoreWebView2_12* view12 = Ask<ICoreWebView2_12>(sender, IID_ICoreWebView2_12);
    if (view12 == nullptr) return S_OK;
    LPWSTR status = nullptr;
    const AnsiStr text = SUCCEEDED(view12->get_StatusBarText(&status)) ? Take(status) : AnsiStr("");
    view12->Release();
    if (text.GetLen() != 0) Report(AnsiStr("Status |") + text + "|");
    return S_OK;
  }

  // ---- closing ----

  HRESULT Close(DWORD command) {
    AddRef();
    const char* what = command == OLECMDID_ONUNLOAD ? "unloaded" : "closed";
    Trace(kTraceInfo, FmtArgs("[UIHOST] >>S>> %s", what));
    bool closed = false;
    if (documentView_ != nullptr || (browser_ != nullptr && !HasController())) {
      ReleaseClassicObject();
      closed = true;
    }
    if (browser_ != nullptr) {
      if (ICoreWebView2Controller* controller = Controller()) {
        ICoreWebView2* view = nullptr;
        if (SUCCEEDED(controller->get_CoreWebView2(&view)) && view != nullptr) {
          // The same query as in Show decides here, so the two newer handlers are removed exactly
          // where they could be added. The handlers go before the controller closes, so that its
          // shutdown raises none of them on a site being taken apart.
          if (ICoreWebView2_12* view12 = Ask<ICoreWebView2_12>(view, IID_ICoreWebView2_12)) {
            view12->remove_ClientCertificateRequested(certificateToken_);
            view12->remove_StatusBarTextChanged(statusToken_);
            view12->Release();
          }
          view->remove_DocumentTitleChanged(titleToken_);
          view->remove_WindowCloseRequested(closeToken_);
          view->remove_ProcessFailed(processFailed_);
          view->remove_NewWindowRequested(newWindowToken_);
          view->Release();
        }
        controller->remove_AcceleratorKeyPressed(accelerator_);
        controller->remove_MoveFocusRequested(moveFocus_);
        controller->remove_LostFocus(lostFocus_);
        controller->remove_GotFocus(gotFocus_);
        // Close ends the web view at once. Releasing the references alone would leave it open for
        // as long as someone else held one.
        controller->Close();
        controller->Release();
      }
      IUnknown* browser = browser_;
      // Emptied first for the same reason as in ReleaseClassicObject: a nested call during the
      // release sees no hosted object and cannot release it again.
      browser_ = nullptr;
      browser->Release();
      closed = true;
    }
    if (frame_ != nullptr) {
      IOleCommandTarget* frame = frame_;
      // The local reference keeps the frame alive through its own close, even if a nested call to
      // this method releases frame_ in the meantime.
      frame->AddRef();
      frame->Exec(nullptr, command, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
      frame->Release();
      // Read again: the frame's own close unloads this site while it runs.
      if (frame_ != nullptr) {
        IOleCommandTarget* left = frame_;
        frame_ = nullptr;
        left->Release();
      }
      closed = true;
    }
    Trace(kTraceInfo, FmtArgs("[UIHOST] <<S<< %s", what));
    Release();
    return closed ? S_OK : S_FALSE;
  }

  // The nested objects are plain members, so they last exactly as long as the site and are never
  // freed by themselves.
  CommandTarget target_;
  ClientSite client_;
  InPlaceWindow window_;
  DocumentSite documentSite_;
  UIHandler uiHandler_;
  ShowUI showUi_;
  Negotiate negotiate_;
  ControlSite controlSite_;
  DockingSite dockingSite_;
  PageSite pageSite_;
  InputSite inputSite_;
  Security security_;
  ControllerDone done_;
  FocusChanged focus_;
  // Each event keeps the token that its add call filled in, as the remove call in Close needs the
  // same one. GotFocus and LostFocus share a handler but not a token.
  EventRegistrationToken gotFocus_{0}, lostFocus_{0};
  MoveFocus move_;
  EventRegistrationToken moveFocus_{0};
  Keys keys_;
  EventRegistrationToken accelerator_{0};
  NewWindow newWindow_;
  EventRegistrationToken newWindowToken_{0};
  ProcessFailed failed_;
  EventRegistrationToken processFailed_{0};
  CloseRequested closeRequested_;
  EventRegistrationToken closeToken_{0};
  TitleHandler title_;
  EventRegistrationToken titleToken_{0};
  StatusHandler status_;
  EventRegistrationToken statusToken_{0};
  Certificates certificates_;
  EventRegistrationToken certificateToken_{0};
  PlainCount count_;
  // The frame, held by a counted reference. Null when none was given and after Close, so each use
  // has to check it or go through Ask.
  IOleCommandTarget* frame_;
  // The host model's command target, set by the host group command and released in the destructor,
  // not in Close.
  IOleCommandTarget* host_ = nullptr;
  // The hosted object: the controller of a web view or a classic OLE object, never both. The
  // reference is counted; null before the arrival and after Close.
  IUnknown* browser_ = nullptr;
  // The active view of a classic object, either an IOleDocumentView or an IShellView, kept as
  // IUnknown because the two have no closer common base.
  IUnknown* documentView_ = nullptr;
  uint32_t module_;
  KroBase::WsContext context_;
  // The group under which the host announced itself. GUID_NULL until then, and also given to the
  // peers when the page's model object is made.
  GUID hostGroup_ = GUID_NULL;
  WideStr cookies_;
  WideStr cookieDomain_;
  WideStr cookiePath_;
  // The address to open, owned by the site. Null or empty means about:blank in a web view and no
  // navigation at all in a classic object.
  BSTR page_;
};

HRESULT Site::CommandTarget::QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) {
  return HostQueryStatus(group, count, commands, text);
}

}  // namespace

// Takes the page string over in each case: the site frees it at the end of its life, and the two
// failing paths free it here, so the caller must not free it after any result. The out pointer is
// the command target inside the site, and no further reference is added when it is handed out.
HRESULT CreateSite(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* frame, BSTR page,
                   const WideStr& cookies, const WideStr& cookieDomain, const WideStr& cookiePath, IOleCommandTarget** site) {
  if (site == nullptr) {
    if (page != nullptr) SysFreeString(page);
    return E_POINTER;
  }
  auto* made = new (std::nothrow) Site(module, context, frame, page, cookies, cookieDomain, cookiePath);
  if (made == nullptr) {
    if (page != nullptr) SysFreeString(page);
    *site = nullptr;
    return E_OUTOFMEMORY;
  }
  *site = made->Target();
  return S_OK;
}

// Climbs from the focused window through its parents and owners to the first window of another
// process that lies above one of this process, and gives it the focus. In a chain of own, own,
// foreign, the third window gets it. If this process owns the chain up to its top, nothing changes
// and the answer is false.
bool PassFocusToHostProcess() {
  const DWORD self = GetCurrentProcessId();
  bool metOwn = false;
  HWND window = GetFocus();
  // A window chain is short; the bound only guards against a cycle of owners.
  for (int step = 0; window != nullptr && step < 256; ++step, window = GetParent(window)) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == self) {
      metOwn = true;
    } else if (metOwn) {
      SetFocus(window);
      return true;
    }
  }
  return false;
}

}  // namespace CX
