// The frame until the browser frame is built: see stubframe.h.
#include "clients/online/wincx/host/stubframe.h"

#include <new>

#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/host/hostpeers.h"
#include "clients/online/wincx/host/nested.h"
#include "clients/online/wincx/host/site.h"
#include "plat/gdi.h"
#include "plat/variant.h"
#include "plat/winuser.h"
#include "qiv/gui/base/values/uri.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

// Builds a COM command target that owns one window and at most one site, and is driven through
// Exec. CreateStubFrame constructs the object and then its window; NEW creates the site and hands
// it to the container, and CLOSE takes both down again in a fixed order. The container, the loader
// and the site can call back into the frame during these steps, so New and Close hold a reference
// of their own and update the members before calling out. The window finds its frame through its
// user data and passes size changes on to the site.
constexpr const char16_t kFrameClass[] = u"QrnCxBrowserFrame";

class StubFrame final : public IOleCommandTarget {
 public:
  StubFrame(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* container, IOleCommandTarget* loader)
      : frame_(*this), module_(module), context_(context), container_(container), loader_(loader) {
    // Both pointers may be null. A reference is taken on each one given and returned in the
    // destructor, so the frame can outlive the caller's own references.
    if (container_ != nullptr) container_->AddRef();
    if (loader_ != nullptr) loader_->AddRef();
  }

  bool MakeWindow() {
    // The static makes the registration run once per process, since registering the same class
    // name again would fail. Later frames reuse the atom, and a failed first attempt stays failed
    // for them too.
    static const ATOM registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &StubFrame::Procedure;
      wc.lpszClassName = kFrameClass;
      return RegisterClassW(&wc);
    }();
    if (registered == 0) return false;
    window_ = CreateWindowExW(0, kFrameClass, u"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 800, 600, nullptr,
                              nullptr, nullptr, nullptr);
    if (window_ == nullptr) return false;
    // The user data is set only after CreateWindowExW returns, so messages sent during creation
    // reach Procedure with a null frame. Procedure has to keep its null check for that reason.
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IUnknown is answered with the command target and not with the nested frame, so that identity
    // comparisons between interfaces of this object agree.
    if (riid == IID_IUnknown || riid == IID_IOleCommandTarget) return Answer<IOleCommandTarget>(this, object);
    if (riid == IID_IOleWindow || riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame)
      return Answer<IOleInPlaceFrame>(&frame_, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return count_.Up(); }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = 0;
    // The count is copied into a local before the object goes, because no member may be read after
    // the delete.
    if (count_.Down(left)) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) override {
    // A null group and GUID_NULL both mean the standard command group. For that group each queried
    // command gets zero flags, which reports it as unsupported even where Exec handles it.
    if (group != nullptr && *group != GUID_NULL) return OLECMDERR_E_UNKNOWNGROUP;
    for (ULONG i = 0; commands != nullptr && i < count; ++i) commands[i].cmdf = 0;
    if (text != nullptr) text->cwActual = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD option, VARIANT* in, VARIANT* out) override {
    if (group != nullptr && *group != GUID_NULL) return OLECMDERR_E_NOTSUPPORTED;
    switch (command) {
      case OLECMDID_NEW: return New(option, in, out);
      case OLECMDID_CLOSE: return Close(option);
      case OLECMDID_ONUNLOAD:
        // Gives up the frame's reference to the site. A repeated unload, or one that arrives while
        // Close is already detaching the site, finds null and answers S_FALSE.
        if (site_ == nullptr) return S_FALSE;
        site_->Release();
        site_ = nullptr;
        return S_OK;
      case OLECMDID_SETTITLE:
        if (in == nullptr || in->vt != VT_BSTR || window_ == nullptr) return S_FALSE;
        // A null BSTR stands for an empty string by convention, so it clears the caption. After
        // Close there is no window any more and the command answers S_FALSE.
        SetWindowTextW(window_, in->bstrVal != nullptr ? in->bstrVal : u"");
        return S_OK;
      case kCmdFocus: return S_OK;
      case 0:
      case 6:
        TraceWaiting("BrowserFrame", QivGuiBase::FmtArgs("%u", static_cast<unsigned>(command)));
        return E_NOTIMPL;
      default: return OLECMDERR_E_NOTSUPPORTED;
    }
  }

 private:
  class InPlaceFrame final : public Nested<StubFrame, IOleInPlaceFrame> {
   public:
    using Nested::Nested;
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
      if (window == nullptr) return E_POINTER;
      *window = owner_.window_;
      return owner_.window_ != nullptr ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBorder(tagRECT* border) override {
      if (border == nullptr) return E_POINTER;
      *border = RECT{};
      return owner_.window_ != nullptr && GetClientRect(owner_.window_, border) ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(const tagRECT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(const tagRECT*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU__*, OLEMENUGROUPWIDTHS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU__*, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU__*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    // S_FALSE tells the in-place object that the frame did not use the keystroke, so the object
    // goes on handling it.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(tagMSG*, WORD) override { return S_FALSE; }
  };

  // Also runs for a frame that was never closed or whose window could not be made, so each member
  // is tested. Close nulls the site and the window it has dealt with, which keeps them from being
  // released or destroyed twice.
  ~StubFrame() {
    if (site_ != nullptr) site_->Release();
    if (window_ != nullptr) DestroyWindow(window_);
    if (loader_ != nullptr) loader_->Release();
    if (container_ != nullptr) container_->Release();
  }

  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* frame = reinterpret_cast<StubFrame*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_SIZE && frame != nullptr && frame->site_ != nullptr) {
      IOleClientSite* site = nullptr;
      // QueryInterface returns a counted pointer, hence the Release after the layout request. The
      // message still goes on to DefWindowProcW.
      if (SUCCEEDED(frame->site_->QueryInterface(IID_IOleClientSite, reinterpret_cast<void**>(&site))) && site != nullptr) {
        site->RequestNewObjectLayout();
        site->Release();
      }
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  HRESULT New(DWORD option, VARIANT* in, VARIANT* out) {
    if (in == nullptr || in->vt != VT_BSTR || in->bstrVal == nullptr) return E_INVALIDARG;
    // A frame takes one site in its life: a second NEW is refused while a site exists, and every
    // NEW is refused once the frame is closed.
    if (site_ != nullptr || closed_) return E_UNEXPECTED;
    AnsiStr page(in->bstrVal);
    // Only the first five characters decide: text starting with "HKEY_" is taken as a registry
    // path and replaced by its "url" value, or by an empty address if there is none. This has to
    // come before the host is taken from the address below.
    if (AnsiStr::NCompare(page.GetStr(), "HKEY_", 5) == 0)
      page = QivGuiBase::Registry(page).Read(AnsiStr("url"), AnsiStr(""));
    const WideStr cookies = out != nullptr && out->vt == VT_BSTR && out->bstrVal != nullptr ? WideStr(out->bstrVal) : WideStr();
    const WideStr domain(QivGuiBase::UriReference(page).GetHost());
    const WideStr address(page);
    HRESULT hr = CreateSite(module_, context_, this, SysAllocString(address.GetStr()), cookies, domain, WideStr("/"), &site_);
    if (FAILED(hr)) return hr;
    if (container_ == nullptr) return E_UNEXPECTED;
    // The container may drop its reference to the frame during Exec. This one keeps the object
    // alive until the last member access.
    AddRef();
    VARIANT site;
    VariantInit(&site);
    site.vt = VT_UNKNOWN;
    site.punkVal = site_;
    // VariantClear releases the pointer held in the variant. The extra reference pays for that, so
    // the one in site_ remains.
    site_->AddRef();
    hr = container_->Exec(nullptr, OLECMDID_NEW, option, &site, nullptr);
    VariantClear(&site);
    Release();
    return hr;
  }

  HRESULT Close(DWORD option) {
    if (closed_) return S_FALSE;
    AddRef();
    HRESULT hr = loader_ != nullptr ? loader_->Exec(nullptr, OLECMDID_CLOSE, option, nullptr, nullptr) : S_FALSE;
    // Only a cancelled save prompt stops the closing, and it leaves the frame fully usable. Any
    // other answer from the loader, errors included, lets it continue.
    if (hr == OLE_E_PROMPTSAVECANCELLED) {
      Release();
      return hr;
    }
    // Set before the site and the container are called, so a CLOSE that comes back from them
    // returns S_FALSE and does not run the teardown a second time.
    closed_ = true;
    if (IOleCommandTarget* site = site_) {
      // The member is cleared first and the local keeps the reference. An unload command sent back
      // by the site then finds nothing to release.
      site_ = nullptr;
      site->Exec(nullptr, OLECMDID_ONUNLOAD, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
      site->Release();
    }
    if (window_ != nullptr) {
      HWND window = window_;
      // From here GetWindow fails and the destructor has no window left to destroy, even if
      // destroying it leads back into the frame.
      window_ = nullptr;
      DestroyWindow(window);
    }
    hr = S_OK;
    if (container_ != nullptr) {
      VARIANT self;
      VariantInit(&self);
      self.vt = VT_UNKNOWN;
      // The pointer is lent without a reference, which is why no VariantClear follows. The AddRef
      // at the top covers the call.
      self.punkVal = this;
      container_->Exec(nullptr, OLECMDID_ONUNLOAD, option, &self, nullptr);
    }
    Release();
    return hr;
  }

  InPlaceFrame frame_;
  PlainCount count_;
  uint32_t module_;
  KroBase::WsContext context_;
  IOleCommandTarget* container_;
  IOleCommandTarget* loader_;
  IOleCommandTarget* site_ = nullptr;
  HWND window_ = nullptr;
  bool closed_ = false;
};

}  // namespace

// The frame's default until the browser frame is built.
HRESULT IHostPeers::CreateFrame(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* container,
                                IOleCommandTarget* loader, IOleCommandTarget** frame) {
  return CreateStubFrame(module, context, container, loader, frame);
}

HRESULT CreateStubFrame(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* container,
                        IOleCommandTarget* loader, IOleCommandTarget** frame) {
  if (frame == nullptr) return E_POINTER;
  *frame = nullptr;
  auto* made = new (std::nothrow) StubFrame(module, context, container, loader);
  if (made == nullptr) return E_OUTOFMEMORY;
  if (!made->MakeWindow()) {
    // Releasing runs the destructor, which returns the container and loader references taken by
    // the constructor.
    made->Release();
    return E_OUTOFMEMORY;
  }
  *frame = made;
  return S_OK;
}

}  // namespace CX
