/*
 * Gives an OLE container a control whose one visible part is an empty child window, and serves
 * that window to content placed inside it. RegisterPane has to run first: DoVerb makes the window
 * only while the class atom is set. The container comes in through the COM methods, the window's
 * messages through Pane, which finds the control in the window's user data and hands it the
 * messages PaneMessage treats. Both paths share pane_, which WM_DESTROY or the destructor clears.
 * site_, set by SetClientSite, receives the focus reports and supplies the ambient colour.
 */
#include "clients/office/pane/vapphostpane.h"

#include <new>

#include "clients/kro/base/names/clientnames.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/counters/counters.h"
#include "clients/office/ribbon/taskpanes.h"
#include "plat/draw.h"
#include "plat/module.h"
#include "plat/msgqueue.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn {

namespace {

// Checked without a lock: hosts create their panes on their user-interface thread.
ATOM g_paneAtom = 0;

// The id beside "parent" has to equal kPaneParent, because Get compares the id it receives with
// that constant.
const QivGuiBase::TypeWithoutInfo::Names kPaneNames[] = {{1, u"parent", {u""}}, {0, u"", {u""}}};

constexpr DISPID kPaneParent = 1;
// The extent the control asks for, in HIMETRIC.
constexpr LONG kPaneExtentX = 333;
constexpr LONG kPaneExtentY = 555;

// The module is found from a variable that lives in it, not from the host's executable. Windows
// looks a class up by name and instance, so registering, creating and unregistering must pass the
// same value.
HINSTANCE PaneInstance() { return reinterpret_cast<HINSTANCE>(QivPlat::ModuleFromAddress(&g_paneAtom)); }

// DoVerb asks this twice: before telling the site of an activation and before making the window.
// OLEIVERB_HIDE and OLEIVERB_OPEN answer false, so they make no pane.
bool PaneActivates(LONG verb) {
  return verb == OLEIVERB_PRIMARY || verb == OLEIVERB_SHOW || verb == OLEIVERB_UIACTIVATE ||
         verb == OLEIVERB_INPLACEACTIVATE;
}

// Null until WM_CREATE has stored the control and again once the destructor has cleared it. The
// window holds no reference on the control.
VappHostPane* PaneOwner(HWND window) {
  return reinterpret_cast<VappHostPane*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Fills the digits from the end of the buffer: 305 writes 5, 0, 3 backwards behind the terminator.
// The largest 64-bit number has 20 digits, so 24 characters suffice. The loop runs at least once,
// which makes 0 come out as "0" and not as an empty text.
QivGuiBase::AnsiStr PaneDecimal(uintptr_t n) {
  char digits[24];
  unsigned at = sizeof digits;
  digits[--at] = 0;
  do {
    digits[--at] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return QivGuiBase::AnsiStr(digits + at);
}

void PaneTraceFailure(const char* text) {
  QivGuiTrace::TraceLastError(0x1000, 4, kTraceModule, __FILE__, __LINE__, text);
}

// Whether the window is the pane or lies inside it.
bool InsidePane(HWND pane, HWND window) {
  // The window itself counts as inside. For a popup GetParent answers the owner, so a popup owned
  // by the hosted content is inside as well.
  for (HWND at = window; at != nullptr; at = GetParent(at))
    if (at == pane) return true;
  return false;
}

// The member is null before Release runs, so a call that comes back into the control meanwhile
// does not meet a pointer that is being let go.
template <class T>
void PaneDrop(T*& pointer) {
  T* held = pointer;
  pointer = nullptr;
  if (held != nullptr) held->Release();
}

}  // namespace

VappHostPane::VappHostPane() : TypeWithoutInfo(kPaneNames) { CountUp(kFamilyAddIn); }

VappHostPane::~VappHostPane() {
  // The window outlives no control: it forgets the control before it goes, so that the messages of
  // its destruction find nothing attached.
  if (pane_ != nullptr) {
    const HWND window = pane_;
    pane_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    // Takes the hosted child window along. DestroyWindow works only on the thread that made the
    // window, so the last Release belongs on the thread that ran DoVerb.
    DestroyWindow(window);
  }
  PaneDrop(site_);
  PaneDrop(objectSink_);
  PaneDrop(viewSink_);
  CountDown(kFamilyAddIn);
}

// The count starts at 1, QueryInterface raises it to 2 and the Release below brings it back to 1,
// the caller's. If the interface is refused, the same Release goes from 1 to 0 and deletes the new
// control.
HRESULT VappHostPane::Create(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  auto* made = new (std::nothrow) VappHostPane;
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = static_cast<IOleObject*>(made)->QueryInterface(riid, object);
  made->Release();
  return hr;
}

HRESULT VappHostPane::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // COM identity demands one pointer for IID_IUnknown whichever interface is asked. Several bases
  // carry an IUnknown, so the way through TypeWithoutInfo is fixed here.
  if (riid == IID_IUnknown || riid == IID_IDispatch)
    *object = static_cast<IDispatch*>(static_cast<TypeWithoutInfo*>(this));
  else if (riid == IID_IOleObject)
    *object = static_cast<IOleObject*>(this);
  else if (riid == IID_IOleInPlaceObject)
    *object = static_cast<IOleInPlaceObject*>(this);
  else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceActiveObject)
    *object = static_cast<IOleInPlaceActiveObject*>(this);
  else if (riid == IID_IViewObject)
    *object = static_cast<IViewObject*>(this);
  else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG VappHostPane::AddRef() { return QivGuiBase::LinkCount(&references_); }

ULONG VappHostPane::Release() {
  // The count is kept in a local, since no member may be read after the delete.
  const LONG left = QivGuiBase::UnlinkGetCount(&references_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Reading "parent" is not free of effects: it asks the hosted window to close, even when the
// caller wants no result. Other ids succeed and leave the result as it came.
HRESULT VappHostPane::Get(DISPID id, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
  if (id != kPaneParent) return S_OK;
  if (pane_ != nullptr) {
    // The window hosted so far closes: whoever reads the handle places new content.
    const HWND hosted = ::GetWindow(pane_, GW_CHILD);
    // SendMessageW returns once the hosted window has handled the request, also across processes,
    // so the handle is given out after the old content had its chance to go.
    if (hosted != nullptr) SendMessageW(hosted, kCloseHosted, 0, 0);
  }
  if (result == nullptr) return S_OK;
  // The handle travels as decimal text: 0x1A2B gives "6699", no pane gives "0".
  const QivGuiBase::WideStr text(PaneDecimal(reinterpret_cast<uintptr_t>(pane_)));
  // VariantInit overwrites without freeing, so the result passed in must not own anything.
  VariantInit(result);
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocString(text.GetStr());
  return result->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
}

// ---- IOleObject ----

HRESULT VappHostPane::SetClientSite(IOleClientSite* site) {
  // The new site is referenced before the old one is released; otherwise setting the same site
  // again could free it in between.
  if (site != nullptr) site->AddRef();
  IOleClientSite* old = site_;
  site_ = site;
  if (old != nullptr) old->Release();
  return S_OK;
}

HRESULT VappHostPane::GetClientSite(IOleClientSite** site) {
  if (site == nullptr) return E_POINTER;
  *site = nullptr;
  if (site_ == nullptr) return E_UNEXPECTED;
  const HRESULT hr = site_->QueryInterface(IID_IOleClientSite, reinterpret_cast<void**>(site));
  // The pointer decides, not the code: a site that reports success but hands out nothing ends as
  // OLE_E_BLANK below.
  if (*site != nullptr) return S_OK;
  return FAILED(hr) ? hr : OLE_E_BLANK;
}

HRESULT VappHostPane::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }
// Closing leaves the pane window in place; it goes with the last reference or with its parent.
HRESULT VappHostPane::Close(DWORD) { return S_OK; }
HRESULT VappHostPane::SetMoniker(DWORD, IMoniker*) { return S_OK; }

HRESULT VappHostPane::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker == nullptr) return E_POINTER;
  *moniker = nullptr;
  return E_UNEXPECTED;
}

HRESULT VappHostPane::InitFromData(IDataObject*, BOOL, DWORD) { return S_OK; }

HRESULT VappHostPane::GetClipboardData(DWORD, IDataObject** data) {
  if (data != nullptr) *data = nullptr;
  return E_NOTIMPL;
}

// Looks for an in-place site, tells it of the activation, reads the colour, asks for the frame
// window and then makes the pane if there is none. The returned code speaks for the site and not
// for the window: a site without IOleInPlaceSite gives E_NOINTERFACE, yet the pane is still made
// in the parent passed in. GetWindow tells whether a pane exists.
HRESULT VappHostPane::DoVerb(LONG verb, MSG*, IOleClientSite* active, LONG, HWND parent, LPCRECT) {
  HRESULT result = S_OK;
  IOleInPlaceSite* site = nullptr;
  bool asked = false;
  if (active != nullptr) {
    asked = true;
    result = active->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site));
  }
  // The stored site steps in when the caller passed none or one without IOleInPlaceSite; its
  // answer then replaces the first.
  if (site == nullptr && site_ != nullptr) {
    asked = true;
    result = site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site));
  }
  if (site == nullptr) {
    // No site at all is a success. A site that was asked and failed keeps its own code, and one
    // that succeeded with a null pointer becomes OLE_E_BLANK.
    if (!asked) result = S_OK;
    else if (SUCCEEDED(result)) result = OLE_E_BLANK;
  } else {
    if (PaneActivates(verb)) {
      site->CanInPlaceActivate();
      result = site->OnInPlaceActivate();
      if (verb == OLEIVERB_UIACTIVATE) result = site->OnUIActivate();
    }
    // Runs for non-activating verbs too, and before the window exists, so that the first paint
    // already has the container's colour. It asks site_, not the site found above.
    ReadAmbientBackColor();
    IOleInPlaceFrame* frame = nullptr;
    IOleInPlaceUIWindow* document = nullptr;
    RECT position{0, 0, 0, 0};
    RECT clip{0, 0, 0, 0};
    OLEINPLACEFRAMEINFO info{};
    // The caller must state the structure's size: in the 64-bit layout 4 + 4 + 8 + 8 + 4 bytes and
    // 4 of padding.
    info.cb = 32;
    // From here on the result is the answer of GetWindowContext, whatever the activation calls
    // returned.
    result = site->GetWindowContext(&frame, &document, &position, &clip, &info);
    if (SUCCEEDED(result) && info.hwndFrame != nullptr) parent = info.hwndFrame;
    PaneDrop(frame);
    PaneDrop(document);
    site->Release();
  }
  // An existing pane is kept, so repeated activations share one window. After the parent took the
  // pane along, pane_ is null and the next activating verb makes a new one.
  if (PaneActivates(verb) && pane_ == nullptr && g_paneAtom != 0 && parent != nullptr) {
    RECT area{0, 0, 0, 0};
    GetClientRect(parent, &area);
    const QivGuiBase::WideStr name(KroBase::GetOXPaneName());
    // WM_CREATE arrives before CreateWindowExW returns, while pane_ is still null, so the handlers
    // work with their window argument. The last argument passes through a void pointer and must be
    // cast back to exactly IOleObject*.
    pane_ = CreateWindowExW(0, name.GetStr(), u"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                            area.right - area.left, area.bottom - area.top, parent, nullptr, PaneInstance(),
                            static_cast<IOleObject*>(this));
  }
  return result;
}

// Any failure on the way leaves backColor_ as it was: white at first, later the last colour read.
void VappHostPane::ReadAmbientBackColor() {
  if (site_ == nullptr) return;
  IDispatch* ambient = nullptr;
  if (FAILED(site_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient))) || ambient == nullptr) return;
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  HRESULT hr = ambient->Invoke(DISPID_AMBIENT_BACKCOLOR, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                               &value, nullptr, nullptr);
  ambient->Release();
  // A system colour has the high bit set: as a signed number it is negative.
  VARIANT number;
  VariantInit(&number);
  if (SUCCEEDED(hr)) hr = VariantChangeType(&number, &value, 0, VT_I4);
  COLORREF color = 0;
  // A plain colour such as 0x00102030 comes through unchanged; 0x80000000 with a system colour
  // index becomes that colour's current value.
  if (SUCCEEDED(hr) && SUCCEEDED(OleTranslateColor(static_cast<OLE_COLOR>(number.lVal), nullptr, &color)))
    backColor_ = color;
  VariantClear(&number);
  VariantClear(&value);
}

HRESULT VappHostPane::EnumVerbs(IEnumOLEVERB** verbs) {
  if (verbs != nullptr) *verbs = nullptr;
  return E_NOTIMPL;
}

HRESULT VappHostPane::Update() { return S_OK; }
HRESULT VappHostPane::IsUpToDate() { return S_OK; }

HRESULT VappHostPane::GetUserClassID(CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  *clsid = kPaneClassId;
  return S_OK;
}

HRESULT VappHostPane::GetUserType(DWORD, LPOLESTR* type) {
  if (type == nullptr) return E_POINTER;
  *type = nullptr;
  // Tells the container to look the type name up in the registry by itself.
  return OLE_S_USEREG;
}

HRESULT VappHostPane::SetExtent(DWORD, SIZEL*) { return S_OK; }

// The same extent for every aspect, untouched by SetExtent. A HIMETRIC unit is a hundredth of a
// millimetre, so 333 by 555 is 3.33 by 5.55 mm.
HRESULT VappHostPane::GetExtent(DWORD, SIZEL* size) {
  if (size == nullptr) return E_POINTER;
  size->cx = kPaneExtentX;
  size->cy = kPaneExtentY;
  return S_OK;
}

// There is room for one sink and its cookie is 1. A second Advise replaces the first sink; the new
// one is referenced before the old is dropped, so passing the same sink twice keeps it alive.
HRESULT VappHostPane::Advise(IAdviseSink* sink, DWORD* connection) {
  if (connection == nullptr) return E_POINTER;
  if (sink == nullptr) {
    *connection = 0;
    return E_POINTER;
  }
  sink->AddRef();
  PaneDrop(objectSink_);
  objectSink_ = sink;
  *connection = 1;
  return S_OK;
}

HRESULT VappHostPane::Unadvise(DWORD connection) {
  if (connection != 1 || objectSink_ == nullptr) return OLE_E_NOCONNECTION;
  PaneDrop(objectSink_);
  return S_OK;
}

HRESULT VappHostPane::EnumAdvise(IEnumSTATDATA** advises) {
  if (advises != nullptr) *advises = nullptr;
  return E_NOTIMPL;
}

HRESULT VappHostPane::GetMiscStatus(DWORD, DWORD* status) {
  if (status == nullptr) return E_POINTER;
  *status = OLEMISC_RECOMPOSEONRESIZE;
  return S_OK;
}

HRESULT VappHostPane::SetColorScheme(tagLOGPALETTE*) { return E_NOTIMPL; }

// ---- IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject ----

HRESULT VappHostPane::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = pane_;
  return pane_ != nullptr ? S_OK : E_FAIL;
}

HRESULT VappHostPane::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// Tells the site and nothing more: the pane window stays, and a later activation finds it again.
HRESULT VappHostPane::InPlaceDeactivate() {
  IOleInPlaceSite* site = nullptr;
  if (site_ != nullptr && SUCCEEDED(site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))) &&
      site != nullptr) {
    site->OnInPlaceDeactivate();
    site->Release();
  }
  return S_OK;
}

HRESULT VappHostPane::UIDeactivate() {
  IOleInPlaceSite* site = nullptr;
  if (site_ != nullptr && SUCCEEDED(site_->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&site))) &&
      site != nullptr) {
    site->OnUIDeactivate(FALSE);
    site->Release();
  }
  return S_OK;
}

// The clip rectangle plays no part. A position of left 5 and right 205 makes the pane 200 wide;
// the resulting WM_SIZE then fits the hosted child.
HRESULT VappHostPane::SetObjectRects(LPCRECT position, LPCRECT) {
  if (position == nullptr || pane_ == nullptr) return S_OK;
  SetWindowPos(pane_, nullptr, position->left, position->top, position->right - position->left,
               position->bottom - position->top, SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOZORDER);
  return S_OK;
}

HRESULT VappHostPane::ReactivateAndUndo() { return S_OK; }

// S_FALSE leaves the key to the container. Tab is taken only when the window it was meant for has
// a child to receive the focus.
HRESULT VappHostPane::TranslateAccelerator(MSG* message) {
  if (message == nullptr || message->message != WM_KEYDOWN || message->wParam != VK_TAB) return S_FALSE;
  const HWND child = ::GetWindow(message->hwnd, GW_CHILD);
  if (child == nullptr) return S_FALSE;
  SetFocus(child);
  InvalidateRect(message->hwnd, nullptr, FALSE);
  return S_OK;
}

HRESULT VappHostPane::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT VappHostPane::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT VappHostPane::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT VappHostPane::EnableModeless(BOOL) { return S_OK; }

// ---- IViewObject ----

HRESULT VappHostPane::Draw(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, HDC draw, const RECTL* bounds, const RECTL*,
                           BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  // Fills the bounds with the background colour alone; neither the focus colour nor the hosted
  // content appears here.
  if (draw == nullptr || bounds == nullptr) return E_INVALIDARG;
  const HBRUSH brush = CreateSolidBrush(backColor_);
  if (brush == nullptr) return E_OUTOFMEMORY;
  const RECT area{bounds->left, bounds->top, bounds->right, bounds->bottom};
  FillRect(draw, &area, brush);
  DeleteObject(brush);
  return S_OK;
}

HRESULT VappHostPane::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, tagLOGPALETTE** colors) {
  if (colors != nullptr) *colors = nullptr;
  return E_NOTIMPL;
}

HRESULT VappHostPane::Freeze(DWORD, LONG, void*, DWORD* cookie) {
  if (cookie != nullptr) *cookie = 0;
  return E_NOTIMPL;
}

HRESULT VappHostPane::Unfreeze(DWORD) { return E_NOTIMPL; }

// A null sink ends the connection, while the aspects and flags are stored all the same.
HRESULT VappHostPane::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  viewAspects_ = aspects;
  viewFlags_ = flags;
  if (sink != nullptr) sink->AddRef();
  PaneDrop(viewSink_);
  viewSink_ = sink;
  return S_OK;
}

// Each out pointer may be null. A sink handed out carries a reference that the caller must
// release.
HRESULT VappHostPane::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects != nullptr) *aspects = viewAspects_;
  if (flags != nullptr) *flags = viewFlags_;
  if (sink != nullptr) {
    *sink = viewSink_;
    if (viewSink_ != nullptr) viewSink_->AddRef();
  }
  return S_OK;
}

// ---- the pane window ----

void VappHostPane::RegisterPane() {
  if (g_paneAtom != 0) return;
  const QivGuiBase::WideStr name(KroBase::GetOXPaneName());
  WNDCLASSEXW wc{};
  // The background brush stays null, so the system erases nothing and WM_PAINT has to cover the
  // whole client area.
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &VappHostPane::Pane;
  wc.hInstance = PaneInstance();
  wc.lpszClassName = name.GetStr();
  g_paneAtom = RegisterClassExW(&wc);
  if (g_paneAtom == 0) {
    PaneTraceFailure("| OX |           | failed to register pane class");
    return;
  }
  OxTrace(1, "| OX |           | registered pane class");
}

void VappHostPane::UnregisterPane() {
  if (g_paneAtom == 0) return;
  const QivGuiBase::WideStr name(KroBase::GetOXPaneName());
  // Windows refuses while a window of the class exists. The atom then stays set, so the class
  // still counts as registered and the call can be repeated.
  if (!UnregisterClassW(name.GetStr(), PaneInstance())) {
    PaneTraceFailure("| OX |           | failed to unregister pane class");
    return;
  }
  g_paneAtom = 0;
  OxTrace(1, "| OX |           | unregistered pane class");
}

bool VappHostPane::PaneRegistered() { return g_paneAtom != 0; }

void VappHostPane::Focus(IOleClientSite* site, bool got) {
  OxTrace(1, QivGuiBase::FmtArgs("[UIHOST] **X** pane %s focus", got ? "got" : "lost"));
  if (site == nullptr) return;
  IOleControlSite* control = nullptr;
  if (SUCCEEDED(site->QueryInterface(IID_IOleControlSite, reinterpret_cast<void**>(&control))) && control != nullptr) {
    control->OnFocus(got ? TRUE : FALSE);
    control->Release();
  }
}

LRESULT CALLBACK VappHostPane::Pane(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      if (create != nullptr) {
        // The creation parameter is the control's IOleObject part.
        auto* object = static_cast<IOleObject*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(static_cast<VappHostPane*>(object)));
      }
      return DefWindowProcW(window, message, wParam, lParam);
    }
    // These need the control. While the destructor destroys the window the user data is already 0,
    // so WM_DESTROY takes the default way and does not reach the dying object.
    case WM_DESTROY:
    case WM_MOVE:
    case WM_SIZE:
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_PAINT:
    case WM_CLOSE:
    case WM_MOUSEACTIVATE:
    case WM_KEYDOWN:
    case kFocusLost:
    case kFocusGot: {
      VappHostPane* self = PaneOwner(window);
      if (self == nullptr) {
        OxTrace(2, QivGuiBase::FmtArgs("[UIHOST] **X** %p nothing attached", static_cast<void*>(window)));
        return DefWindowProcW(window, message, wParam, lParam);
      }
      return self->PaneMessage(window, message, wParam, lParam);
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT VappHostPane::PaneMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      // At a new size of 200 by 150 the child goes to 2, 2 with 196 by 146. Only the first child
      // window is fitted.
      const HWND child = ::GetWindow(window, GW_CHILD);
      if (child != nullptr)
        SetWindowPos(child, nullptr, 2, 2, static_cast<int>(LOWORD(lParam)) - 4, static_cast<int>(HIWORD(lParam)) - 4,
                     SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOZORDER);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      const HDC dc = BeginPaint(window, &paint);
      if (dc != nullptr) {
        RECT area{0, 0, 0, 0};
        GetClientRect(window, &area);
        // Decided at paint time, which is why the focus changes below invalidate the window.
        const COLORREF color = GetFocus() == window ? focusColor_ : backColor_;
        const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(DC_BRUSH));
        const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
        const COLORREF oldColor = SetDCBrushColor(dc, color);
        // The null pen leaves the last row and column out: one beyond covers the whole area.
        Rectangle(dc, area.left, area.top, area.right + 1, area.bottom + 1);
        SetDCBrushColor(dc, oldColor);
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
      }
      // Needed even when BeginPaint gave no device context, to end the paint it began.
      EndPaint(window, &paint);
      return 0;
    }
    case WM_MOUSEACTIVATE:
      // The default handling still runs, as it lets the parent windows see the click, but its
      // answer is replaced so that the click activates and is not swallowed.
      DefWindowProcW(window, message, wParam, lParam);
      return MA_ACTIVATE;
    case WM_KEYDOWN:
      // The same step as in TranslateAccelerator, for a Tab that reaches the window directly.
      if (wParam == VK_TAB) {
        const HWND child = ::GetWindow(window, GW_CHILD);
        if (child != nullptr) {
          SetFocus(child);
          InvalidateRect(window, nullptr, FALSE);
        }
      }
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case kFocusLost:
    case kFocusGot: {
      const bool got = message == WM_SETFOCUS || message == kFocusGot;
      // The window at the other end: for WM_SETFOCUS the one that lost the focus, for WM_KILLFOCUS
      // the one that gets it. Null counts as outside and is reported to the site.
      const HWND other = reinterpret_cast<HWND>(wParam);
      if (other != nullptr && InsidePane(window, other)) {
        OxTrace(2, QivGuiBase::FmtArgs("[UIHOST] **X** focus %s %p inside pane", got ? "from" : "to",
                                       static_cast<void*>(other)));
      } else {
        Focus(site_, got);
      }
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    }
    case WM_DESTROY:
      // The parent went and took the pane window along: the control names no window any more.
      if (pane_ == window) pane_ = nullptr;
      return 0;
    default:
      // WM_MOVE, WM_ACTIVATE and WM_CLOSE: the pane does not close itself.
      return 0;
  }
}

}  // namespace OxAddIn
