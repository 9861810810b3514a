// The add-in harness: an add-in made from its registered library on the hosts' thread, the calls
// Office makes on it, and the application's objects it hands over (ribbon controls, the ribbon UI,
// the task-pane factory), which answer their interfaces through the kit's Invoke so that calls made
// through a vtable are recorded and fail on request like late-bound ones.
#include <cstdio>

#include "office/hoststate.h"
#include "plat/nls.h"

namespace QivPlat::Office {

namespace {

using Kit::kGet;
using Kit::kMethod;

std::string Hex(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// A call of the object's own Invoke, arguments in parameter order; an exception comes back as its code.
HRESULT Through(IDispatch* self, DISPID id, WORD flags, std::vector<VARIANT> arguments, VARIANT* result) {
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO exception{};
  UINT argError = 0;
  HRESULT hr = self->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argError);
  if (hr == DISP_E_EXCEPTION && FAILED(exception.scode)) hr = exception.scode;
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

VARIANT Text(BSTR text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;  // lent, not owned
  return v;
}

// Takes a text result out of a variant.
HRESULT TakeText(HRESULT hr, VARIANT& result, BSTR* out) {
  if (SUCCEEDED(hr) && result.vt == VT_BSTR) {
    *out = result.bstrVal;
    return hr;
  }
  VariantClear(&result);
  return FAILED(hr) ? hr : E_UNEXPECTED;
}

// The members of IUnknown and IDispatch, shared by the kit's base and the interface beside it.
#define QIV_KIT_FORWARDERS                                                                                        \
  ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }                                          \
  ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }                                        \
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return Object::GetTypeInfoCount(count); }    \
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT n, LCID lcid, ITypeInfo** info) override {                            \
    return Object::GetTypeInfo(n, lcid, info);                                                                    \
  }                                                                                                               \
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids)       \
      override {                                                                                                  \
    return Object::GetIDsOfNames(riid, names, count, lcid, ids);                                                  \
  }                                                                                                               \
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,         \
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override {              \
    return Object::Invoke(member, riid, lcid, flags, params, result, exception, argError);                        \
  }

class RibbonControlObject final : public Kit::Object, public IRibbonControl {
 public:
  RibbonControlObject(std::shared_ptr<Kit::Session> session, const RibbonControl& control, IDispatch* context)
      : Object(std::move(session), "Office.RibbonControl", {}, {{1, kGet, 0}, {2, kGet, 0}, {3, kGet, 0}}),
        id_(control.id),
        tag_(control.tag),
        context_(context) {}
  IRibbonControl* Interface() { return this; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object != nullptr && riid == IID_IRibbonControl) {
      *object = static_cast<IRibbonControl*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(riid, object);
  }
  QIV_KIT_FORWARDERS
  HRESULT STDMETHODCALLTYPE get_Id(BSTR* id) override { return GetText(1, id); }
  HRESULT STDMETHODCALLTYPE get_Tag(BSTR* tag) override { return GetText(3, tag); }
  HRESULT STDMETHODCALLTYPE get_Context(IDispatch** context) override {
    if (context == nullptr) return E_POINTER;
    *context = nullptr;
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Through(static_cast<Object*>(this), 2, DISPATCH_PROPERTYGET, {}, &result);
    if (SUCCEEDED(hr) && result.vt == VT_DISPATCH) {
      *context = result.pdispVal;
      return hr;
    }
    VariantClear(&result);
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }

 protected:
  HRESULT Serve(Kit::Call& call) override {
    switch (call.Id()) {
      case 1:
        return call.Return(id_);
      case 3:
        return call.Return(tag_);
      default:
        if (context_ != nullptr) context_->AddRef();
        return call.Return(context_);
    }
  }

 private:
  ~RibbonControlObject() override {
    if (context_ != nullptr) context_->Release();
  }
  HRESULT GetText(DISPID id, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    VARIANT result;
    VariantInit(&result);
    return TakeText(Through(static_cast<Object*>(this), id, DISPATCH_PROPERTYGET, {}, &result), result, out);
  }
  std::u16string id_;
  std::u16string tag_;
  IDispatch* context_;  // a reference
};

class RibbonUIObject final : public Kit::Object, public IRibbonUI {
 public:
  explicit RibbonUIObject(std::shared_ptr<Kit::Session> session)
      : Object(std::move(session), "Office.RibbonUI", {},
               {{1, kMethod, 0}, {2, kMethod, 1}, {3, kMethod, 1}, {4, kMethod, 1}, {5, kMethod, 1}, {6, kMethod, 2}}) {}
  IRibbonUI* Interface() { return this; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object != nullptr && riid == IID_IRibbonUI) {
      *object = static_cast<IRibbonUI*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(riid, object);
  }
  QIV_KIT_FORWARDERS
  HRESULT STDMETHODCALLTYPE Invalidate() override { return Send(1, {}); }
  HRESULT STDMETHODCALLTYPE InvalidateControl(BSTR id) override { return Send(2, {Text(id)}); }
  HRESULT STDMETHODCALLTYPE InvalidateControlMso(BSTR id) override { return Send(3, {Text(id)}); }
  HRESULT STDMETHODCALLTYPE ActivateTab(BSTR id) override { return Send(4, {Text(id)}); }
  HRESULT STDMETHODCALLTYPE ActivateTabMso(BSTR id) override { return Send(5, {Text(id)}); }
  HRESULT STDMETHODCALLTYPE ActivateTabQ(BSTR id, BSTR nameSpace) override {
    return Send(6, {Text(id), Text(nameSpace)});
  }

 protected:
  // The ribbon is not drawn here: a request with its ids in order is all there is to answer.
  HRESULT Serve(Kit::Call& call) override {
    for (unsigned n = 1; n <= call.Count(); ++n) {
      std::u16string id;
      const HRESULT hr = call.Text(n, id);
      if (FAILED(hr)) return hr;
    }
    return call.Count() == (call.Id() == 1 ? 0u : call.Id() == 6 ? 2u : 1u) ? S_OK : DISP_E_BADPARAMCOUNT;
  }

 private:
  ~RibbonUIObject() override = default;
  HRESULT Send(DISPID id, std::vector<VARIANT> arguments) {
    return Through(static_cast<Object*>(this), id, DISPATCH_METHOD, std::move(arguments), nullptr);
  }
};

class TaskPaneFactoryObject final : public Kit::Object, public ICustomTaskPaneFactory {
 public:
  explicit TaskPaneFactoryObject(std::shared_ptr<Kit::Session> session)
      : Object(std::move(session), "Office.TaskPaneFactory", {}, {{1, kMethod, 3}}) {}
  ICustomTaskPaneFactory* Interface() { return this; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object != nullptr && riid == IID_ICustomTaskPaneFactory) {
      *object = static_cast<ICustomTaskPaneFactory*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(riid, object);
  }
  QIV_KIT_FORWARDERS
  HRESULT STDMETHODCALLTYPE CreateCTP(BSTR progId, BSTR title, VARIANT parentWindow, IDispatch** pane) override {
    if (pane == nullptr) return E_POINTER;
    *pane = nullptr;
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr =
        Through(static_cast<Object*>(this), 1, DISPATCH_METHOD, {Text(progId), Text(title), parentWindow}, &result);
    if (SUCCEEDED(hr) && result.vt == VT_DISPATCH) {
      *pane = result.pdispVal;
      return hr;
    }
    VariantClear(&result);
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }

 protected:
  // No window here can show a control of a ProgID: the request is recorded and refused.
  HRESULT Serve(Kit::Call& call) override {
    std::u16string progId;
    const HRESULT hr = call.Text(1, progId);
    if (FAILED(hr)) return hr;
    return call.Raise(E_NOTIMPL, u"The stand-in hosts show no task panes.");
  }
  const char16_t* Source() const override { return u"Microsoft Office"; }

 private:
  ~TaskPaneFactoryObject() override = default;
};

#undef QIV_KIT_FORWARDERS

template <class T>
void Drop(T*& held) {
  T* gone = held;
  held = nullptr;
  if (gone != nullptr) gone->Release();
}

}  // namespace

class AddInHarnessState {
 public:
  Hosts* hosts = nullptr;
  HostsState* state = nullptr;
  Host host = Host::Word;
  // On the hosts' thread: the add-in, the application given to it and the objects handed over.
  IDTExtensibility2* addIn = nullptr;
  IDispatch* application = nullptr;
  RibbonUIObject* ribbon = nullptr;
  TaskPaneFactoryObject* factory = nullptr;

  HRESULT Run(const std::function<HRESULT()>& work) {
    HRESULT hr = E_UNEXPECTED;
    hosts->Run([&] { hr = addIn != nullptr ? work() : E_UNEXPECTED; });
    return hr;
  }
  // A step with the empty array Office passes as its custom argument.
  HRESULT WithCustom(const std::function<HRESULT(SAFEARRAY**)>& step) {
    return Run([&] {
      SAFEARRAY* custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
      if (custom == nullptr) return E_OUTOFMEMORY;
      SAFEARRAY* given = custom;
      const HRESULT hr = step(&given);
      SafeArrayDestroy(custom);
      return hr;
    });
  }
  void ReleaseAll() {
    Drop(addIn);
    Drop(ribbon);
    Drop(factory);
    Drop(application);
  }
  // Calls the callback of that name with the object first, then the further arguments.
  HRESULT Invoke(const std::u16string& name, IDispatch* first, const std::vector<VARIANT>& more, VARIANT* result) {
    IDispatch* dispatch = nullptr;
    HRESULT hr = addIn->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr)) return hr;
    if (dispatch == nullptr) return E_NOINTERFACE;
    std::u16string copy = name;
    LPOLESTR names[1] = {copy.data()};
    DISPID id = DISPID_UNKNOWN;
    hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(hr)) {
      std::vector<VARIANT> arguments(more.rbegin(), more.rend());
      VARIANT object;
      VariantInit(&object);
      object.vt = VT_DISPATCH;
      object.pdispVal = first;
      arguments.push_back(object);
      DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
      EXCEPINFO exception{};
      UINT argError = 0;
      if (result != nullptr) VariantInit(result);
      const WORD flags = result != nullptr ? DISPATCH_METHOD | DISPATCH_PROPERTYGET : DISPATCH_METHOD;
      hr = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argError);
      SysFreeString(exception.bstrSource);
      SysFreeString(exception.bstrDescription);
      SysFreeString(exception.bstrHelpFile);
    }
    dispatch->Release();
    return hr;
  }
};

AddInHarness::AddInHarness(std::unique_ptr<AddInHarnessState> state) : state_(std::move(state)) {}

std::unique_ptr<AddInHarness> AddInHarness::Load(Hosts& hosts, Host host, const std::u16string& addIn,
                                                 std::string& error) {
  if (host == Host::Shell) {
    error = "the shell loads no Office add-ins";
    return nullptr;
  }
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(addIn.c_str(), &clsid);
  if (FAILED(hr)) {
    error = "the add-in's class is not registered (" + Hex(hr) + ")";
    return nullptr;
  }
  auto state = std::make_unique<AddInHarnessState>();
  state->hosts = &hosts;
  state->state = hosts.state_.get();
  state->host = host;
  hosts.Run([&] {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDTExtensibility2,
                          reinterpret_cast<void**>(&state->addIn));
    if (SUCCEEDED(hr) && state->addIn == nullptr) hr = E_NOINTERFACE;
  });
  if (FAILED(hr)) {
    error = "the add-in cannot be made (" + Hex(hr) + ")";
    return nullptr;
  }
  return std::unique_ptr<AddInHarness>(new AddInHarness(std::move(state)));
}

AddInHarness::~AddInHarness() {
  state_->hosts->Run([this] { state_->ReleaseAll(); });
}

HRESULT AddInHarness::Connect(ext_ConnectMode mode) {
  return state_->WithCustom([&](SAFEARRAY** custom) {
    AddInHarnessState& s = *state_;
    if (s.application == nullptr) s.application = s.state->Application(s.host);
    if (s.application == nullptr) return E_OUTOFMEMORY;
    return s.addIn->OnConnection(s.application, mode, nullptr, custom);
  });
}

HRESULT AddInHarness::StartupComplete() {
  return state_->WithCustom([&](SAFEARRAY** custom) { return state_->addIn->OnStartupComplete(custom); });
}

HRESULT AddInHarness::CustomUI(const std::u16string& ribbonId, std::u16string& xml) {
  xml.clear();
  return state_->Run([&] {
    IRibbonExtensibility* ribbon = nullptr;
    HRESULT hr = state_->addIn->QueryInterface(IID_IRibbonExtensibility, reinterpret_cast<void**>(&ribbon));
    if (FAILED(hr)) return hr;
    if (ribbon == nullptr) return E_NOINTERFACE;
    BSTR id = SysAllocString(ribbonId.c_str());
    BSTR text = nullptr;
    hr = id == nullptr ? E_OUTOFMEMORY : ribbon->GetCustomUI(id, &text);
    if (SUCCEEDED(hr) && text != nullptr) xml.assign(text, SysStringLen(text));
    SysFreeString(text);
    SysFreeString(id);
    ribbon->Release();
    return hr;
  });
}

HRESULT AddInHarness::LoadRibbon(const std::u16string& callback) {
  return state_->Run([&] {
    AddInHarnessState& s = *state_;
    if (s.ribbon == nullptr) s.ribbon = new RibbonUIObject(s.state->session);
    return s.Invoke(callback, s.ribbon->Interface(), {}, nullptr);
  });
}

HRESULT AddInHarness::Callback(const std::u16string& name, const RibbonControl& control,
                               const std::vector<VARIANT>& more, VARIANT* result) {
  return state_->Run([&] {
    AddInHarnessState& s = *state_;
    if (s.application == nullptr) s.application = s.state->Application(s.host);
    if (s.application == nullptr) return E_OUTOFMEMORY;
    IDispatch* context = s.application;
    if (control.contextMember != 0) {
      VARIANT window;
      VariantInit(&window);
      const HRESULT hr = Through(s.application, control.contextMember, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &window);
      if (FAILED(hr)) return hr;
      if (window.vt != VT_DISPATCH || window.pdispVal == nullptr) {
        VariantClear(&window);
        return E_UNEXPECTED;
      }
      context = window.pdispVal;  // the reference goes to the control
    } else {
      context->AddRef();
    }
    auto* made = new RibbonControlObject(s.state->session, control, context);
    const HRESULT hr = s.Invoke(name, made->Interface(), more, result);
    made->Release();
    return hr;
  });
}

HRESULT AddInHarness::OfferTaskPanes() {
  return state_->Run([&] {
    AddInHarnessState& s = *state_;
    ICustomTaskPaneConsumer* consumer = nullptr;
    HRESULT hr = s.addIn->QueryInterface(IID_ICustomTaskPaneConsumer, reinterpret_cast<void**>(&consumer));
    if (FAILED(hr)) return hr;
    if (consumer == nullptr) return E_NOINTERFACE;
    if (s.factory == nullptr) s.factory = new TaskPaneFactoryObject(s.state->session);
    hr = consumer->CustomTaskPaneFactoryAvailable(s.factory->Interface());
    consumer->Release();
    return hr;
  });
}

HRESULT AddInHarness::BeginShutdown() {
  return state_->WithCustom([&](SAFEARRAY** custom) { return state_->addIn->OnBeginShutdown(custom); });
}

HRESULT AddInHarness::Disconnect(ext_DisconnectMode mode) {
  return state_->WithCustom([&](SAFEARRAY** custom) {
    AddInHarnessState& s = *state_;
    const HRESULT hr = s.addIn->OnDisconnection(mode, custom);
    // Office lets go of an add-in once it is disconnected, and ends after its last one.
    s.ReleaseAll();
    if (mode == ext_dm_HostShutdown) s.state->Quit(s.host);
    return hr;
  });
}

}  // namespace QivPlat::Office
