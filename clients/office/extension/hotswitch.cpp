/*
 * Disconnects the main add-in from its Office host and connects it again while the host keeps
 * running. Once the host has connected this object, it owns an invisible window whose user data
 * points back to it. A reload request sent to that window passes through Sink to Switch, which
 * looks the main add-in up in the host's collection and writes its connect property twice. The
 * window class has to be registered before the window is created, and the window goes away on
 * disconnecting or, at the latest, in the destructor.
 */
#include "clients/office/extension/hotswitch.h"

#include "clients/kro/base/uri/uriarguments.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/counters/counters.h"
#include "clients/office/extension/sinkclasses.h"
#include "plat/variant.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn {

namespace {

constexpr DISPID kHotSwitchConnect = 6;

// One row per supported host: the ending of the main add-in's ProgID and the dispatch id under
// which that host's application gives its add-in collection.
struct HotSwitchHost {
  QivTP::ComAddIn::Server::HostType host;
  const char* suffix;
  DISPID comAddIns;
};

constexpr HotSwitchHost kHotSwitchHosts[] = {
    {QivTP::ComAddIn::Server::kHostOutlook, ".OxOutlook", 280},
    {QivTP::ComAddIn::Server::kHostWord, ".OxWord", 111},
    {QivTP::ComAddIn::Server::kHostExcel, ".OxExcel", 1796},
    {QivTP::ComAddIn::Server::kHostPowerPoint, ".OxPowerPoint", 2035},
    {QivTP::ComAddIn::Server::kHostVisio, ".OxVisio", static_cast<DISPID>(0x60020077)},
};

// Call it directly after the failed call, before another one can change the thread's last error.
void HotSwitchLastError(const char* text) { QivGuiTrace::TraceLastError(0x1000, 4, kTraceModule, __FILE__, __LINE__, text); }

// Null until CreateSink has stored the owner and again once RemoveSink has cleared it.
HotSwitch* HotSwitchOwner(HWND window) { return reinterpret_cast<HotSwitch*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

// A dispatch value out of a call's result; null (and the failure) when the result holds none.
HRESULT HotSwitchDispatchOf(VARIANT& result, IDispatch*& out) {
  out = nullptr;
  if (result.vt != VT_DISPATCH || result.pdispVal == nullptr) {
    VariantClear(&result);
    return DISP_E_TYPEMISMATCH;
  }
  out = result.pdispVal;  // the result's reference moves over
  // Emptied so that clearing the variant later does not release the pointer that out now holds;
  // Switch also reuses the variant.
  result.vt = VT_EMPTY;
  return S_OK;
}

// A property put through Invoke needs its value named DISPID_PROPERTYPUT, hence the one named
// argument.
HRESULT HotSwitchPutConnect(IDispatch* addIn, bool connect) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BOOL;
  value.boolVal = connect ? VARIANT_TRUE : VARIANT_FALSE;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  return addIn->Invoke(kHotSwitchConnect, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                       nullptr);
}

}  // namespace

HotSwitch::HotSwitch() { CountUp(kFamilyHotSwitch); }

HotSwitch::~HotSwitch() {
  // A host that lets go without disconnecting must not leave a window naming a freed object.
  RemoveSink();
  CountDown(kFamilyHotSwitch);
}

bool HotSwitch::RegisterSink() { return RegisterSinkClass(kWindowHotSwitch, &HotSwitch::Sink); }

void HotSwitch::UnregisterSink() { UnregisterSinkClass(kWindowHotSwitch); }

// Without an owner even a reload request gets the default handling.
LRESULT CALLBACK HotSwitch::Sink(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kReloadRequest) {
    HotSwitch* self = HotSwitchOwner(window);
    if (self != nullptr) return static_cast<LRESULT>(self->Switch(static_cast<uint32_t>(wParam)));
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Does nothing when the window exists, so several transitions still give one window.
void HotSwitch::CreateSink() {
  if (window_ != nullptr) return;
  const QivGuiBase::WideStr name(SinkClassName(kWindowHotSwitch));
  window_ = CreateWindowExW(0, name.GetStr(), u"", WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr, ModuleInstance(), nullptr);
  if (window_ == nullptr) {
    HotSwitchLastError("|HS| failed to create notification sink instance");
    return;
  }
  // Messages sent during creation find no owner and get the default handling. The window is
  // published only after this, so whoever looks it up finds one with an owner.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetHotSwitchWindow(window_);
  OxTrace(1, AnsiStr("|HS| notification sink instance created"));
}

void HotSwitch::RemoveSink() {
  if (window_ == nullptr) return;
  // Cleared first, so that no message arriving during destruction reaches this object.
  SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  // On failure window_ is kept, and a later call, at the latest the destructor's, tries again.
  if (!DestroyWindow(window_)) {
    HotSwitchLastError("|HS| failed to remove notification sink instance");
    return;
  }
  // Another instance may have published its own window since; that one stays.
  if (GetHotSwitchWindow() == window_) SetHotSwitchWindow(nullptr);
  window_ = nullptr;
  OxTrace(1, AnsiStr("|HS| notification sink instance removed"));
}

// A window that could not be created is only traced; the host gets the base class's result.
long HotSwitch::OnEnter(Transition transition) {
  if (transition == kTransitionComplete || transition == kTransitionOther) CreateSink();
  return QivTP::ComAddIn::Server::OnEnter(transition);
}

long HotSwitch::OnLeave(Transition transition) {
  if (transition == kTransitionComplete || transition == kTransitionOther) RemoveSink();
  return QivTP::ComAddIn::Server::OnLeave(transition);
}

// The argument is unused and the result is 0 even on failure, which shows only in the trace. Each
// step runs only if the one before succeeded.
int64_t HotSwitch::Switch(uint32_t) {
  const HotSwitchHost* host = nullptr;
  for (const HotSwitchHost& h : kHotSwitchHosts)
    if (h.host == GetHostType()) host = &h;
  HRESULT failed = S_OK;
  IDispatch* collection = nullptr;
  IDispatch* addIn = nullptr;
  if (host != nullptr && GetApplication() != nullptr) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // For Word this reads property 111 of the application, and the ProgID below ends in ".OxWord".
    failed = GetApplication()->Invoke(host->comAddIns, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                                      nullptr, nullptr);
    if (SUCCEEDED(failed)) failed = HotSwitchDispatchOf(result, collection);
    if (SUCCEEDED(failed)) {
      const QivGuiBase::WideStr progId(KroBase::MakeProgId(host->suffix));
      VARIANT argument;
      VariantInit(&argument);
      argument.vt = VT_BSTR;
      argument.bstrVal = SysAllocString(progId.GetStr());
      DISPPARAMS params{&argument, nullptr, 1, 0};
      VariantInit(&result);
      // Dispatch id 0 is the collection's default member, called with the ProgID; the string is
      // freed afterwards whatever the outcome.
      failed = collection->Invoke(0, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
      VariantClear(&argument);
      if (SUCCEEDED(failed)) failed = HotSwitchDispatchOf(result, addIn);
    }
    // A failed disconnect leaves the main add-in connected: it is not connected again.
    if (SUCCEEDED(failed)) failed = HotSwitchPutConnect(addIn, false);
    if (SUCCEEDED(failed)) failed = HotSwitchPutConnect(addIn, true);
  }
  // Either pointer may be set although a later step failed, so each is released on its own.
  if (addIn != nullptr) addIn->Release();
  if (collection != nullptr) collection->Release();
  if (host == nullptr || FAILED(failed)) {
    // A result of the wrong type in Word traces "|HS| failed |.OxWord|0x80020005|"; an unknown
    // host leaves both fields empty.
    const AnsiStr error = FAILED(failed) ? QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(failed)) : AnsiStr();
    OxTraceFailure(QivGuiBase::FmtArgs("|HS| failed |%s|%s|", host != nullptr ? host->suffix : "", error.GetStr()));
  }
  return 0;
}

HotSwitchFactory::HotSwitchFactory() : Factory(kFamilyHotSwitch) {}

HRESULT HotSwitchFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* made = new (std::nothrow) HotSwitch;
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = static_cast<IDTExtensibility2*>(made)->QueryInterface(riid, object);
  // Drops the creating reference: after a successful query the caller's is the only one left,
  // after a failed one the object is freed here.
  made->Release();
  return hr;
}

}  // namespace OxAddIn
