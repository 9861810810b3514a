// A registered COM add-in for the add-in harness's tests: DllGetClassObject hands out the factory of
// one class, whose objects answer the three add-in interfaces and write every call they receive into
// one log, in order. On its connection it tells its host by the application's interfaces and reads
// the version; it keeps the ribbon UI its load callback is given and asks it to draw a control anew
// after the control's action; it tries the task-pane factory it is given, shows a pane it made and
// deletes it when it is disconnected.
#include <mutex>
#include <string>
#include <vector>

#include "plat/addin.h"
#include "plat/nls.h"

// Plays the add-in side of the add-in conversation and records it as text that a test can compare.
// The class object creates an add-in; the host then connects it, fetches the ribbon XML and calls
// back by the names in that XML, which are first turned into ids and then invoked. Objects
// received from the host are held by counted references until they are replaced, the add-in is
// disconnected or it is destroyed. The log and the count of living objects are shared by all
// add-ins under one lock, and two exported functions read them.
#define HELPER_VISIBLE __attribute__((visibility("default")))

namespace {

// {5E1F3A21-43C0-4B8D-9E11-2D6B7A0C4F02}
constexpr CLSID kAddInClass = {0x5E1F3A21u, 0x43C0u, 0x4B8Du, {0x9E, 0x11, 0x2D, 0x6B, 0x7A, 0x0C, 0x4F, 0x02}};

// Builds the ids that differ only in their first word and share the remaining bytes.
constexpr IID Office(uint32_t a) { return IID{a, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }
// Ties an interface that identifies a host to the name written to the log and to the dispatch id
// from which its version text is read.
struct Application {
  IID iid;
  const char* name;
  DISPID version;
};
const Application kApplications[] = {
    {Office(0x00063001u), "Outlook", 0x116},
    {Office(0x00020970u), "Word", 0x18},
    {Office(0x000208D5u), "Excel", 0x188},
    {IID{0x91493442u, 0x5A91, 0x11CF, {0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B}}, "PowerPoint", 0x7DE},
    {IID{0x000D0700u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, "Visio", 0xE},
};

struct Callback {
  const char16_t* name;
  DISPID id;
};
// These names must agree with the callbacks in kCustomUI, and the ids with the cases in
// AddIn::Invoke. A name changed in one place alone would no longer resolve or would end in the
// unknown member case.
const Callback kCallbacks[] = {{u"OnLoad", 100}, {u"OnAction", 103}, {u"GetLabel", 402}};

const char16_t kCustomUI[] =
    u"<customUI xmlns=\"http://schemas.microsoft.com/office/2009/07/customui\" onLoad=\"OnLoad\"><ribbon><tabs>"
    u"<tab id=\"T1\" label=\"Test\"><group id=\"G1\" label=\"Test\"><button id=\"B1\" tag=\"first\" "
    u"onAction=\"OnAction\" getLabel=\"GetLabel\"/></group></tab></tabs></ribbon></customUI>";

// Guards the log, its handed-out copy and the object count. It is not recursive, so Log must not
// be called while it is held.
std::mutex g_lock;
std::string g_log;
int g_alive = 0;

void Log(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_log += line;
  g_log += '\n';
}

// Each UTF-16 unit outside ASCII becomes one question mark, so a surrogate pair gives two. Null
// gives an empty string.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

bool SameName(const char16_t* a, const char16_t* b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  // The loop ends at the first terminator, so this is true only when both names ended there:
  // "OnLoad" equals "onload" but not "OnLoadX". Neither pointer may be null.
  return *a == *b;
}

// The n-th argument of a call in parameter order (from 0), null when it was not passed.
VARIANT* Argument(DISPPARAMS* params, UINT n) {
  if (params == nullptr || n >= params->cArgs || params->rgvarg == nullptr) return nullptr;
  // COM passes arguments last first: with two arguments, parameter 0 is at index 1 and parameter 1
  // at index 0.
  return &params->rgvarg[params->cArgs - 1 - n];
}

class AddIn final : public IDTExtensibility2, public IRibbonExtensibility, public ICustomTaskPaneConsumer {
 public:
  AddIn() {
    std::lock_guard<std::mutex> hold(g_lock);
    ++g_alive;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Each base is a separate subobject with its own method table, so the cast must name the one
    // asked for. IUnknown and IDispatch always get the same base, which keeps the object's COM
    // identity stable.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDTExtensibility2)
      *object = static_cast<IDTExtensibility2*>(this);
    else if (riid == IID_IRibbonExtensibility)
      *object = static_cast<IRibbonExtensibility*>(this);
    else if (riid == IID_ICustomTaskPaneConsumer)
      *object = static_cast<ICustomTaskPaneConsumer*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because no member may be read once the object has deleted
    // itself.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      // Only the first name is a member; names after it would be those of arguments, which the
      // callbacks do not have. A call with two names therefore fails with DISP_E_UNKNOWNNAME, even
      // though ids[0] may be filled.
      for (const Callback& c : kCallbacks)
        if (i == 0 && names[i] != nullptr && SameName(names[i], c.name)) ids[i] = c.id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    Log("GetIDsOfNames " + Narrow(names[0]) + (SUCCEEDED(hr) ? "" : " unknown"));
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override;

  HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* application, ext_ConnectMode mode, IDispatch*,
                                         SAFEARRAY**) override {
    // The new reference is taken before the old one is dropped, so that being handed the same
    // object again cannot destroy it in between.
    if (application != nullptr) application->AddRef();
    if (application_ != nullptr) application_->Release();
    application_ = application;
    std::string host = "none";
    std::string version;
    // The host is recognized by the first interface in the table it answers. An application that
    // answers the Word id is logged as host=Word, with the version read from member 0x18; one that
    // answers none is logged as host=none with an empty version.
    for (const Application& a : kApplications) {
      IUnknown* answer = nullptr;
      if (application == nullptr || FAILED(application->QueryInterface(a.iid, reinterpret_cast<void**>(&answer))))
        continue;
      // Only the fact of an answer counts; the version is read through the application's own
      // IDispatch, so this reference is returned at once.
      answer->Release();
      host = a.name;
      version = Text(application, a.version);
      break;
    }
    Log("OnConnection mode=" + std::to_string(mode) + " host=" + host + " version=" + version);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDisconnection(ext_DisconnectMode mode, SAFEARRAY**) override {
    std::string line = "OnDisconnection mode=" + std::to_string(mode);
    for (IDispatch* pane : panes_) {
      line += std::string(" pane=") + (SUCCEEDED(ByName(pane, u"Delete", DISPATCH_METHOD, nullptr, nullptr)) ? "deleted" : "kept");
      pane->Release();
    }
    // Each pane's reference was given back in the loop, so the list must be emptied or the
    // destructor would release the panes again.
    panes_.clear();
    Log(line);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY**) override {
    Log("OnAddInsUpdate");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY** custom) override {
    Log(std::string("OnStartupComplete custom=") + (custom != nullptr && *custom != nullptr ? "array" : "none"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY**) override {
    Log("OnBeginShutdown");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCustomUI(BSTR ribbonId, BSTR* xml) override {
    if (xml == nullptr) return E_POINTER;
    Log("GetCustomUI " + Narrow(ribbonId));
    *xml = SysAllocString(kCustomUI);
    // The string passes to the caller, who frees it with SysFreeString.
    return *xml != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE CustomTaskPaneFactoryAvailable(ICustomTaskPaneFactory* factory) override {
    if (factory != nullptr) factory->AddRef();
    if (factory_ != nullptr) factory_->Release();
    factory_ = factory;
    std::string line = std::string("CustomTaskPaneFactoryAvailable ") + (factory != nullptr ? "factory" : "null");
    if (factory != nullptr) {
      BSTR progId = SysAllocString(u"QivTest.Pane");
      BSTR title = SysAllocString(u"Pane");
      VARIANT missing;
      VariantInit(&missing);
      // An error variant with this code is how COM passes an optional argument that was left out.
      missing.vt = VT_ERROR;
      missing.scode = DISP_E_PARAMNOTFOUND;
      IDispatch* pane = nullptr;
      const HRESULT hr = factory->CreateCTP(progId, title, missing, &pane);
      // A host without task panes is told apart from one whose attempt to make a pane failed.
      line += " pane=" + std::string(SUCCEEDED(hr) ? "made" : hr == E_NOTIMPL ? "not-implemented" : "failed");
      // A pane made is shown, its control looked at, and kept until the add-in goes.
      if (pane != nullptr) {
        VARIANT on;
        VariantInit(&on);
        on.vt = VT_BOOL;
        on.boolVal = VARIANT_TRUE;
        line += std::string(" visible=") + (SUCCEEDED(ByName(pane, u"Visible", DISPATCH_PROPERTYPUT, &on, nullptr)) ? "set" : "failed");
        VARIANT control;
        VariantInit(&control);
        const HRESULT got = ByName(pane, u"ContentControl", DISPATCH_PROPERTYGET, nullptr, &control);
        line += std::string(" control=") + (SUCCEEDED(got) && control.vt == VT_DISPATCH && control.pdispVal != nullptr ? "object" : "none");
        // Gives back the reference to the control that the property get returned; an empty variant
        // is cleared without effect.
        VariantClear(&control);
        // The reference received from CreateCTP moves into the list, so it is not released here.
        panes_.push_back(pane);
      }
      SysFreeString(progId);
      SysFreeString(title);
    }
    Log(line);
    return factory != nullptr ? S_OK : S_FALSE;
  }

 private:
  // Private, so that the object can end only through Release.
  ~AddIn() {
    if (factory_ != nullptr) factory_->Release();
    if (ribbon_ != nullptr) ribbon_->Release();
    if (application_ != nullptr) application_->Release();
    for (IDispatch* pane : panes_) pane->Release();
    // Logged before the lock is taken below, because Log takes the same lock and would otherwise
    // block on itself.
    Log("Released");
    std::lock_guard<std::mutex> hold(g_lock);
    --g_alive;
  }
  // A member called by its name; a put's value is the one argument.
  static HRESULT ByName(IDispatch* object, const char16_t* name, WORD flags, VARIANT* value, VARIANT* result) {
    // GetIDsOfNames takes writable strings, so the literal is copied first.
    std::u16string copy = name;
    LPOLESTR names[1] = {copy.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    // A property put must label its value with this special id as a named argument. With a value
    // both counts are 1; without one both are 0 and both pointers null.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{value, value != nullptr ? &named : nullptr, value != nullptr ? 1u : 0u, value != nullptr ? 1u : 0u};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
  }
  static std::string Text(IDispatch* object, DISPID id) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    // Stays "?" when the call fails or the property is not a string, so an unreadable version
    // differs in the log from the empty one of an unknown host.
    std::string text = "?";
    if (SUCCEEDED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                 nullptr)) &&
        result.vt == VT_BSTR)
      text = Narrow(result.bstrVal);
    VariantClear(&result);
    return text;
  }
  // The id, tag and kind of context of the ribbon control passed first.
  static std::string Control(DISPPARAMS* params, std::u16string& id) {
    VARIANT* first = Argument(params, 0);
    if (first == nullptr || first->vt != VT_DISPATCH || first->pdispVal == nullptr) return "no-control";
    IRibbonControl* control = nullptr;
    if (FAILED(first->pdispVal->QueryInterface(IID_IRibbonControl, reinterpret_cast<void**>(&control))))
      return "not-a-control";
    BSTR text = nullptr;
    std::string line = "id=";
    // The caller's id is set only when the control supplied one; callers can take an empty id to
    // mean that no usable control came.
    if (SUCCEEDED(control->get_Id(&text)) && text != nullptr) {
      id = text;
      line += Narrow(text);
    }
    SysFreeString(text);
    // Reset so that a failing get_Tag leaves null here, and the second SysFreeString does not free
    // the id's string again.
    text = nullptr;
    line += " tag=";
    if (SUCCEEDED(control->get_Tag(&text))) line += Narrow(text);
    SysFreeString(text);
    IDispatch* context = nullptr;
    line += " context=";
    if (FAILED(control->get_Context(&context)) || context == nullptr) {
      line += "none";
    } else {
      IUnknown* window = nullptr;
      // The context counts as a window when it answers IOleWindow; the reference is needed only
      // for that test.
      const bool hasWindow = SUCCEEDED(context->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)));
      if (window != nullptr) window->Release();
      line += hasWindow ? "window" : "object";
      context->Release();
    }
    control->Release();
    return line;
  }

  // Starts at 1 for the creator, who must release that reference.
  ULONG count_ = 1;
  IDispatch* application_ = nullptr;
  IRibbonUI* ribbon_ = nullptr;
  ICustomTaskPaneFactory* factory_ = nullptr;
  std::vector<IDispatch*> panes_;
};

HRESULT STDMETHODCALLTYPE AddIn::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                        EXCEPINFO*, UINT*) {
  // Done first so that the caller finds an empty variant after the calls that return no value or
  // fail.
  if (result != nullptr) VariantInit(result);
  const std::string head = "Invoke " + std::to_string(member) + " flags=" + std::to_string(flags) + " ";
  std::u16string id;
  switch (member) {
    case 100: {
      if (ribbon_ != nullptr) ribbon_->Release();
      // Cleared before the query, so that a load call without a usable ribbon leaves null and not
      // the released pointer.
      ribbon_ = nullptr;
      VARIANT* first = Argument(params, 0);
      if (first != nullptr && first->vt == VT_DISPATCH && first->pdispVal != nullptr)
        first->pdispVal->QueryInterface(IID_IRibbonUI, reinterpret_cast<void**>(&ribbon_));
      Log(head + "ribbon=" + (ribbon_ != nullptr ? "yes" : "no"));
      return S_OK;
    }
    case 103: {
      std::string line = head + Control(params, id);
      // A repurposed command: the flag tells the application whether to skip its own action.
      VARIANT* cancel = Argument(params, 1);
      // Only a by-reference boolean is taken as the cancel flag. An ordinary button action passes
      // no such second argument, and its log line then has no cancel part.
      if (cancel != nullptr && cancel->vt == (VT_BYREF | VT_BOOL)) {
        if (cancel->pboolVal == nullptr) return E_POINTER;
        *cancel->pboolVal = VARIANT_TRUE;
        line += " cancel=set";
      }
      if (ribbon_ != nullptr && !id.empty()) {
        BSTR text = SysAllocString(id.c_str());
        // The host may call back for the label during this call. The log lock is not held here,
        // and the action's own line is written afterwards, so such a label request appears before
        // it in the log.
        const HRESULT hr = ribbon_->InvalidateControl(text);
        SysFreeString(text);
        line += std::string(" invalidate=") + (SUCCEEDED(hr) ? "ok" : "failed");
      }
      Log(line);
      return S_OK;
    }
    case 402: {
      // Logged before the result pointer is checked, so a call without room for a result still
      // leaves a trace. For control B1 the label returned is "Label of B1", in a string the caller
      // must free.
      Log(head + Control(params, id));
      if (result == nullptr) return E_POINTER;
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString((u"Label of " + id).c_str());
      return result->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    default:
      Log(head + "unknown");
      return DISP_E_MEMBERNOTFOUND;
  }
}

// The only instance is a static object, so AddRef and Release return fixed numbers and nothing is
// ever deleted. This is also why QueryInterface hands out the pointer without counting.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    AddIn* made = new AddIn;
    const HRESULT result = made->QueryInterface(riid, object);
    // Drops the creator's reference. After a successful query the count goes from 2 to 1 and the
    // caller owns the object; after a failed one it goes from 1 to 0, which destroys the object
    // and logs "Released".
    made->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;
std::string g_copy;

}  // namespace

extern "C" {
HELPER_VISIBLE HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != kAddInClass) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, object);
}
// The log since the last call, and the add-in objects alive.
HELPER_VISIBLE const char* addin_helper_log() {
  std::lock_guard<std::mutex> hold(g_lock);
  // The text moves into g_copy, so the returned pointer survives later logging but only until the
  // next call of this function. The swap leaves the previous copy in g_log, which is why that is
  // cleared next.
  g_copy.swap(g_log);
  g_log.clear();
  return g_copy.c_str();
}
// Returns to 0 once the add-ins created have been fully released, so a test can detect a reference
// the host kept.
HELPER_VISIBLE int addin_helper_alive() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_alive;
}
}
