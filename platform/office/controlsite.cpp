// The site of one OLE control in a stand-in container. See plat/controlsite.h.
#include "plat/controlsite.h"

#include <atomic>
#include <mutex>

#include "plat/error.h"
#include "plat/oledoc.h"
#include "plat/variant.h"
#include "plat/winuser.h"

namespace QivPlat::Office {

struct ControlSiteState {
  mutable std::mutex lock;
  HWND frame = nullptr;
  uint32_t backColor = 0;
  bool ambientFails = false;
  bool inPlace = true;
  bool control = true;
  bool removed = false;
  std::vector<std::string> calls;

  void Note(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(call);
  }
};

namespace {

class ControlSiteObject final : public IOleClientSite, public IOleInPlaceSite, public IOleControlSite, public IDispatch {
 public:
  explicit ControlSiteObject(std::shared_ptr<ControlSiteState> state) : state_(std::move(state)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    bool inPlace, control;
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      inPlace = state_->inPlace && !state_->removed;
      control = state_->control && !state_->removed;
    }
    if (riid == IID_IUnknown || riid == IID_IOleClientSite) *object = static_cast<IOleClientSite*>(this);
    else if (inPlace && (riid == IID_IOleInPlaceSite || riid == IID_IOleWindow))
      *object = static_cast<IOleInPlaceSite*>(this);
    else if (control && riid == IID_IOleControlSite) *object = static_cast<IOleControlSite*>(this);
    else if (riid == IID_IDispatch) *object = static_cast<IDispatch*>(this);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker != nullptr) *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    if (container != nullptr) *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return Noted("ShowObject"); }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) override {
    return Noted(std::string("OnShowWindow ") + (show ? "1" : "0"));
  }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return Noted("RequestNewObjectLayout"); }

  // IOleWindow and IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (window == nullptr) return E_POINTER;
    *window = Frame();
    return *window != nullptr ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return Noted("CanInPlaceActivate"); }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return Noted("OnInPlaceActivate"); }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return Noted("OnUIActivate"); }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                             LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    state_->Note("GetWindowContext");
    if (frame != nullptr) *frame = nullptr;
    if (document != nullptr) *document = nullptr;
    const HWND window = Frame();
    if (window == nullptr) return E_FAIL;
    RECT area{0, 0, 0, 0};
    GetClientRect(window, &area);
    if (position != nullptr) *position = area;
    if (clip != nullptr) *clip = area;
    if (info != nullptr) {
      info->fMDIApp = FALSE;
      info->hwndFrame = window;
      info->haccel = nullptr;
      info->cAccelEntries = 0;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL undoable) override {
    return Noted(std::string("OnUIDeactivate ") + (undoable ? "1" : "0"));
  }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return Noted("OnInPlaceDeactivate"); }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return Noted("OnPosRectChange"); }

  // IOleControlSite
  HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** control) override {
    if (control != nullptr) *control = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE TransformCoords(POINTL*, POINTF*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE OnFocus(BOOL got) override { return Noted(std::string("OnFocus ") + (got ? "1" : "0")); }
  HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override { return E_NOTIMPL; }

  // IDispatch: the ambient properties.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; ids != nullptr && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    state_->Note("ambient " + std::to_string(id));
    if (id != DISPID_AMBIENT_BACKCOLOR || (flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
    uint32_t color;
    {
      std::lock_guard<std::mutex> hold(state_->lock);
      if (state_->ambientFails) return DISP_E_EXCEPTION;
      color = state_->backColor;
    }
    if (result == nullptr) return S_OK;
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = static_cast<LONG>(color);
    return S_OK;
  }

 private:
  ~ControlSiteObject() = default;
  HWND Frame() const {
    std::lock_guard<std::mutex> hold(state_->lock);
    return state_->removed ? nullptr : state_->frame;
  }
  HRESULT Noted(const std::string& call) {
    state_->Note(call);
    return S_OK;
  }

  std::shared_ptr<ControlSiteState> state_;
  std::atomic<ULONG> references_{1};
};

}  // namespace

ControlSite::ControlSite(HWND frame, uint32_t ambientBackColor) : state_(std::make_shared<ControlSiteState>()) {
  state_->frame = frame;
  state_->backColor = ambientBackColor;
  site_ = static_cast<IOleClientSite*>(new ControlSiteObject(state_));
}

ControlSite::~ControlSite() {
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->removed = true;
  }
  site_->Release();
}

IOleClientSite* ControlSite::ClientSite() const { return site_; }

void ControlSite::Offer(bool inPlaceSite, bool controlSite) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->inPlace = inPlaceSite;
  state_->control = controlSite;
}

void ControlSite::SetAmbientBackColor(uint32_t color, bool fails) {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->backColor = color;
  state_->ambientFails = fails;
}

std::vector<std::string> ControlSite::Calls() const {
  std::lock_guard<std::mutex> hold(state_->lock);
  return state_->calls;
}

void ControlSite::ClearCalls() {
  std::lock_guard<std::mutex> hold(state_->lock);
  state_->calls.clear();
}

HRESULT ControlSite::Activate(IUnknown* control, LONG verb) {
  if (control == nullptr) return E_INVALIDARG;
  IOleObject* object = nullptr;
  HRESULT hr = control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
  if (FAILED(hr) || object == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  hr = object->SetClientSite(site_);
  if (SUCCEEDED(hr)) {
    RECT area{0, 0, 0, 0};
    if (state_->frame != nullptr) GetClientRect(state_->frame, &area);
    hr = object->DoVerb(verb, nullptr, site_, 0, state_->frame, &area);
  }
  object->Release();
  return hr;
}

void ControlSite::Remove(IUnknown* control) {
  if (control == nullptr) return;
  IOleObject* object = nullptr;
  if (FAILED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object))) || object == nullptr) return;
  object->Close(OLECLOSE_NOSAVE);
  object->SetClientSite(nullptr);
  object->Release();
}

}  // namespace QivPlat::Office
