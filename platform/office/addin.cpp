// The add-in harness: an add-in made from its registered library on the hosts' thread, the calls
// Office makes on it, and the application's objects it hands over (ribbon controls, the ribbon UI,
// the task-pane factory), which answer their interfaces through the kit's Invoke so that calls made
// through a vtable are recorded and fail on request like late-bound ones.
#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "office/hoststate.h"
#include "plat/nls.h"
#include "plat/oledoc.h"
#include "plat/registry.h"
#include "plat/screen.h"

namespace QivPlat::Office {

namespace {

using Kit::kGet;
using Kit::kMethod;

// HRESULT is signed, so it is cast before printing. The text is always ten characters, such as
// 0x80004005, which fits the buffer with its NUL.
std::string Hex(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// A call of the object's own Invoke, arguments in parameter order; an exception comes back as its code.
HRESULT Through(IDispatch* self, DISPID id, WORD flags, std::vector<VARIANT> arguments, VARIANT* result) {
  // DISPPARAMS holds arguments last to first, so program id, title, parent becomes parent, title,
  // program id. The variants are copied bit by bit without new references, so the caller still
  // owns what they hold and nothing is cleared here.
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO exception{};
  UINT argError = 0;
  HRESULT hr = self->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argError);
  // The exception's own code replaces the general one only if it is itself a failure, so a failed
  // call cannot turn into a success.
  if (hr == DISP_E_EXCEPTION && FAILED(exception.scode)) hr = exception.scode;
  // The strings of the exception belong to the caller of Invoke. They are freed on all paths,
  // which works because SysFreeString accepts null.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

// Such a variant must not be cleared, as that would free the caller's string, and it may be used
// only while that string lives.
VARIANT Text(BSTR text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;  // lent, not owned
  return v;
}

// The pointer is emptied before Release, because Release can run foreign code that comes back
// here. That code then sees null instead of an object on its way out.
template <class T>
void Drop(T*& held) {
  T* gone = held;
  held = nullptr;
  if (gone != nullptr) gone->Release();
}

// The ProgID a class is listed by: its version-independent one, else its own, else the class itself.
std::u16string ProgIdOfClass(const std::u16string& braced) {
  for (const char16_t* value : {u"VersionIndependentProgID", u"ProgID"}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"CLSID\\" + braced + u"\\" + value).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
      continue;
    // Zero-filled, and the size passed leaves out the last unit: 510 of 512 bytes. The text
    // therefore ends in a NUL even if the stored value has none.
    char16_t text[256] = {};
    DWORD size = sizeof text - sizeof(char16_t);
    DWORD type = 0;
    const LONG status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    // A missing, empty, overlong or non-text value sends the loop on to the next name, and after
    // both the class id itself is returned.
    if (status == ERROR_SUCCESS && type == REG_SZ && text[0] != 0) return text;
  }
  return braced;
}

void RunOnHosts(HostsState& hosts, const std::function<void()>& work) { hosts.onHostsThread(work); }

// Takes a text result out of a variant.
HRESULT TakeText(HRESULT hr, VARIANT& result, BSTR* out) {
  // On success the string moves to the caller without a copy, so the variant must not be cleared.
  // Otherwise the variant is cleared, and a success of the wrong type becomes E_UNEXPECTED. *out
  // is not touched then, so GetText sets it to null beforehand.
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

// A getter called through the vtable takes the same road as a late-bound call: get_Id goes to
// GetText, Through, Invoke and then Serve. The object has two IDispatch bases, and the forwarders
// lead both to the one reference count in Object.
class RibbonControlObject final : public Kit::Object, public IRibbonControl {
 public:
  // Takes over the caller's reference to context; the destructor gives it back. The members are 1
  // for the id, 2 for the context and 3 for the tag.
  RibbonControlObject(std::shared_ptr<Kit::Session> session, const RibbonControl& control, IDispatch* context)
      : Object(std::move(session), "Office.RibbonControl", {}, {{1, kGet, 0}, {2, kGet, 0}, {3, kGet, 0}}),
        id_(control.id),
        tag_(control.tag),
        context_(context) {}
  IRibbonControl* Interface() { return this; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // The pointer must be that of the IRibbonControl base, whose vtable holds the getters. Other
    // interfaces, and a null object, are left to the kit's base.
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
    // The cast picks one of the two IDispatch bases; without it the conversion would be ambiguous.
    const HRESULT hr = Through(static_cast<Object*>(this), 2, DISPATCH_PROPERTYGET, {}, &result);
    // The reference in the result moves to the caller, so the variant is not cleared on this path.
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
        // The caller gets a reference of its own, while context_ keeps the one it holds until the
        // destructor.
        if (context_ != nullptr) context_->AddRef();
        return call.Return(context_);
    }
  }

 private:
  // Not public, so the object ends through Release and cannot be deleted or put on the stack by
  // other code.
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

// Each method packs its strings as lent variants and goes through Send and Through to Serve. No
// request has a result, so null is passed for it.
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
    // Argument positions count from 1. Reading each one as text refuses a late-bound caller's
    // argument that is not text.
    for (unsigned n = 1; n <= call.Count(); ++n) {
      std::u16string id;
      const HRESULT hr = call.Text(n, id);
      if (FAILED(hr)) return hr;
    }
    // Member 1 takes no argument, member 6 takes two and members 2 to 5 take one.
    return call.Count() == (call.Id() == 1 ? 0u : call.Id() == 6 ? 2u : 1u) ? S_OK : DISP_E_BADPARAMCOUNT;
  }

 private:
  ~RibbonUIObject() override = default;
  HRESULT Send(DISPID id, std::vector<VARIANT> arguments) {
    return Through(static_cast<Object*>(this), id, DISPATCH_METHOD, std::move(arguments), nullptr);
  }
};

// A pane of the task-pane factory. Its members are found by name as its type information gives
// them; once deleted every call fails.
class TaskPaneObject final : public Kit::Object {
 public:
  // The MadePane is shared with the hosts' list of panes, so its record can still be read after
  // this object is gone.
  TaskPaneObject(std::shared_ptr<Kit::Session> session, std::shared_ptr<MadePane> made)
      : Object(std::move(session), "Office.CustomTaskPane", {},
               {{0, kGet, 0}, {2, kGet, 0}, {3, Kit::kGetPut, 0}, {4, kGet, 0}, {9, kMethod, 0}}),
        made_(std::move(made)) {}

  // Answers by its own table, without regard to case. Just the first name can be a member. Further
  // names would be named arguments, which no member here has, so they get DISPID_UNKNOWN and the
  // call returns DISP_E_UNKNOWNNAME.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr) return E_INVALIDARG;
    static const struct {
      const char* name;
      DISPID id;
    } kPaneNames[] = {{"Title", 0}, {"Window", 2}, {"Visible", 3}, {"ContentControl", 4}, {"Delete", 9}};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      // Set before the search, so a name that is not found, or is null, leaves a defined id.
      ids[i] = DISPID_UNKNOWN;
      const std::string name = names[i] != nullptr ? Kit::Utf8(std::u16string(names[i])) : std::string();
      for (const auto& known : kPaneNames)
        if (i == 0 && strcasecmp(name.c_str(), known.name) == 0) ids[i] = known.id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

 protected:
  HRESULT Serve(Kit::Call& call) override {
    MadePane& pane = *made_;
    // Checked before anything else, since Delete has emptied the control and window that the other
    // members return.
    if (pane.record.deleted) return call.Raise(E_FAIL, u"The task pane has been deleted.");
    switch (call.Id()) {
      case 0:
        return call.Return(pane.record.title);
      case 2:
        // A returned object needs its own reference. A pane without a window returns null, which
        // must not be counted.
        if (pane.window != nullptr) pane.window->AddRef();
        return call.Return(pane.window);
      case 3:
        // Setting Visible changes the record that TaskPanes() reports, and reading it gives the
        // same field back.
        if (call.IsPut()) return call.PutBool(pane.record.visible);
        return call.ReturnBool(pane.record.visible);
      case 4:
        if (pane.control != nullptr) pane.control->AddRef();
        return call.Return(pane.control);
      default:
        // The pane is marked first, so a call that comes back during the teardown is already
        // refused. The site has to let go of the control while the control is still held, so the
        // references are dropped last. The record stays in the hosts' list with deleted set.
        pane.record.deleted = true;
        pane.record.visible = false;
        if (pane.site != nullptr) pane.site->Remove(pane.control);
        pane.site.reset();
        Drop(pane.control);
        Drop(pane.window);
        return S_OK;
    }
  }
  const char16_t* Source() const override { return u"Microsoft Office"; }

 private:
  ~TaskPaneObject() override = default;
  std::shared_ptr<MadePane> made_;
};

// The active window of an application that has one; null otherwise.
IDispatch* ActiveWindowOf(IDispatch* application, Host host) {
  // Each host has its own number for this member. The remaining hosts get 0 and leave before a
  // call is made.
  const DISPID id = host == Host::Word ? 4 : host == Host::Excel ? 0x2F7 : host == Host::PowerPoint ? 0x7D4 : 0;
  if (application == nullptr || id == 0) return nullptr;
  VARIANT window;
  VariantInit(&window);
  // A call can succeed with something other than an object, so the variant has to be cleared on
  // this path too.
  if (FAILED(Through(application, id, DISPATCH_PROPERTYGET, {}, &window)) || window.vt != VT_DISPATCH) {
    VariantClear(&window);
    return nullptr;
  }
  // The caller takes over the reference and must release it.
  return window.pdispVal;
}

// Null stands for all the ways of having no handle: no window, no IOleWindow, or a failed
// GetWindow. The window's own reference is left to the caller.
HWND HandleOf(IDispatch* window) {
  if (window == nullptr) return nullptr;
  IOleWindow* ole = nullptr;
  HWND handle = nullptr;
  if (SUCCEEDED(window->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&ole))) && ole != nullptr) {
    if (FAILED(ole->GetWindow(&handle))) handle = nullptr;
    ole->Release();
  }
  return handle;
}

// CreateCTP sends its arguments through Invoke to Serve, which does the work, so early-bound and
// late-bound callers get their panes in the same way.
class TaskPaneFactoryObject final : public Kit::Object, public ICustomTaskPaneFactory {
 public:
  TaskPaneFactoryObject(HostsState* hosts, Host host)
      : Object(hosts->session, "Office.TaskPaneFactory", {}, {{1, kMethod, 3}}), hosts_(hosts), host_(host) {}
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
    // The target is emptied right after this check, so the caller finds null there on each
    // failure.
    if (pane == nullptr) return E_POINTER;
    *pane = nullptr;
    VARIANT result;
    VariantInit(&result);
    // The arguments stand in parameter order and Through reverses them. The strings and the parent
    // window are lent for the call and stay the caller's.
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
  // The control is made in process, as a pane hosts it; the pane belongs to the window given.
  HRESULT Serve(Kit::Call& call) override {
    std::u16string progId;
    std::u16string title;
    HRESULT hr = call.Text(1, progId);
    if (SUCCEEDED(hr)) hr = call.Text(2, title, false);
    if (FAILED(hr)) return hr;
    CLSID clsid{};
    // Text that starts with a brace is read as a class id, anything else as a program id. The test
    // for empty text comes first because it guards the look at the first character.
    hr = !progId.empty() && progId[0] == u'{' ? CLSIDFromString(progId.c_str(), &clsid)
                                               : CLSIDFromProgID(progId.c_str(), &clsid);
    IDispatch* control = nullptr;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&control));
    // A success without an object counts as a failure, so the code below can use control freely.
    if (SUCCEEDED(hr) && control == nullptr) hr = E_NOINTERFACE;
    if (FAILED(hr)) return call.Raise(hr, u"The control of the task pane cannot be made.");
    auto made = std::make_shared<MadePane>();
    made->record.host = host_;
    made->record.control = progId;
    made->record.title = title;
    // The reference from CoCreateInstance moves into the pane, which drops it on Delete.
    made->control = control;
    const VARIANT* parent = call.At(3);
    // A window that was passed in still belongs to the caller's variant, so the pane adds a
    // reference. ActiveWindowOf returns one of its own, so that branch adds none. Either way the
    // pane holds exactly one.
    if (parent != nullptr && parent->vt == VT_DISPATCH && parent->pdispVal != nullptr) {
      made->window = parent->pdispVal;
      made->window->AddRef();
    } else {
      made->window = ActiveWindowOf(hosts_->applications[static_cast<int>(host_)], host_);
    }
    // Comes after the choice of window, and gives null when there is none.
    made->record.window = HandleOf(made->window);
    // A control that is an OLE object is placed into the pane's window, as a pane shows it.
    IOleObject* ole = nullptr;
    // The interface is asked for just to learn whether the control is an OLE object, and released
    // at once because the site is given the control itself. Other controls get no site, which is
    // why Delete checks for one.
    if (SUCCEEDED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole))) && ole != nullptr) {
      ole->Release();
      made->site = std::make_unique<ControlSite>(made->record.window, 0x80000000u | COLOR_WINDOW);
      made->site->Activate(control, OLEIVERB_INPLACEACTIVATE);
    }
    // Reached only when the control exists, so a failed request leaves no pane in the list.
    hosts_->panes.push_back(made);
    return call.Return(static_cast<IDispatch*>(new TaskPaneObject(session_, made)));
  }
  const char16_t* Source() const override { return u"Microsoft Office"; }

 private:
  ~TaskPaneFactoryObject() override = default;
  HostsState* hosts_;
  Host host_;
};

// One add-in of the host's collection.
class ComAddInObject final : public Kit::Object {
 public:
  // Shares the list's entry rather than copying it, so two objects for the same add-in see the
  // same state. Member 3 is the program id and member 6 the connected state, which can be set.
  ComAddInObject(HostsState* hosts, std::shared_ptr<LoadedAddIn> loaded)
      : Object(hosts->session, "Office.COMAddIn", {}, {{3, kGet, 0}, {6, Kit::kGetPut, 0}}),
        hosts_(hosts),
        loaded_(std::move(loaded)) {}
  const std::u16string& ProgId() const { return loaded_->progId; }

 protected:
  HRESULT Serve(Kit::Call& call) override {
    LoadedAddIn& a = *loaded_;
    // The entry outlives its harness while an object like this holds it, so a late caller gets an
    // error here instead of a stale add-in.
    if (a.gone) return call.Raise(E_FAIL, u"The add-in is no longer loaded.");
    if (call.Id() == 3) return call.Return(a.progId);
    // There is no separate flag: the add-in is connected as long as its object is held.
    if (!call.IsPut()) return call.ReturnBool(a.object != nullptr);
    bool on = false;
    HRESULT hr = call.PutBool(on);
    // Setting the state it already has succeeds without calling the add-in, so OnConnection is not
    // sent twice in a row.
    if (FAILED(hr) || on == (a.object != nullptr)) return hr;
    SAFEARRAY* custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    if (custom == nullptr) return E_OUTOFMEMORY;
    // The add-in receives the address of given and may change it. custom keeps the array, so that
    // the right one is destroyed at the end.
    SAFEARRAY* given = custom;
    if (!on) {
      // The host lets go of the add-in whatever it answers.
      a.object->OnDisconnection(ext_dm_UserClosed, &given);
      // hr still holds the success of reading the value, so disconnecting succeeds even if
      // OnDisconnection failed.
      Drop(a.object);
    } else {
      // Made again when Disconnect has dropped it, and otherwise the same object the add-in was
      // given before.
      if (a.application == nullptr) a.application = hosts_->Application(a.host);
      IDTExtensibility2* made = nullptr;
      hr = a.application == nullptr ? E_OUTOFMEMORY
                                    : CoCreateInstance(a.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDTExtensibility2,
                                                       reinterpret_cast<void**>(&made));
      if (SUCCEEDED(hr) && made == nullptr) hr = E_NOINTERFACE;
      // a.object is still null during this call, so an add-in that asks for its own state in
      // OnConnection reads "not connected". The new object is stored only after success; on
      // failure it is released and the add-in stays disconnected.
      if (SUCCEEDED(hr)) hr = made->OnConnection(a.application, ext_cm_AfterStartup, nullptr, &given);
      if (SUCCEEDED(hr)) {
        a.object = made;
      } else if (made != nullptr) {
        made->Release();
      }
    }
    // Runs on both paths, before the result is turned into an error for the caller.
    SafeArrayDestroy(custom);
    return FAILED(hr) ? call.Raise(hr, u"The add-in failed to connect.") : S_OK;
  }
  const char16_t* Source() const override { return u"Microsoft Office"; }

 private:
  ~ComAddInObject() override = default;
  HostsState* hosts_;
  std::shared_ptr<LoadedAddIn> loaded_;
};

// The host's add-in collection, read anew at every call.
class ComAddInsObject final : public Kit::Object {
 public:
  ComAddInsObject(HostsState* hosts, Host host)
      : Object(hosts->session, "Office.COMAddIns", {}, {{0, Kit::kMethodGet, 1}, {1, kGet, 0}}),
        hosts_(hosts),
        host_(host) {}

 protected:
  HRESULT Serve(Kit::Call& call) override {
    std::vector<std::shared_ptr<LoadedAddIn>> listed;
    // An add-in that was disconnected but whose harness still exists stays listed. It has no
    // object, but it is not gone, so it can be connected again through the collection.
    for (const std::shared_ptr<LoadedAddIn>& a : hosts_->addIns)
      if (a->host == host_ && !a->gone) listed.push_back(a);
    if (call.Id() == 1) return call.Return(static_cast<LONG>(listed.size()));
    LONG index = 0;
    std::u16string name;
    bool byName = false;
    const HRESULT hr = call.Key(1, index, name, byName);
    if (FAILED(hr)) return hr;
    for (size_t n = 0; n < listed.size(); ++n) {
      // Numbers start at 1. Zero matches no entry, and a negative number becomes a huge one when
      // cast, so both end in the error below, as does a number past the end.
      const bool chosen = byName ? SameProgId(listed[n]->progId, name) : static_cast<size_t>(index) == n + 1;
      if (chosen) return call.Return(static_cast<IDispatch*>(new ComAddInObject(hosts_, listed[n])));
    }
    return call.Raise(E_INVALIDARG, u"The requested member of the collection does not exist.");
  }
  const char16_t* Source() const override { return u"Microsoft Office"; }

 private:
  ~ComAddInsObject() override = default;
  // Program ids are compared without regard to case, by way of UTF-8.
  static bool SameProgId(const std::u16string& a, const std::u16string& b) {
    return strcasecmp(Kit::Utf8(a).c_str(), Kit::Utf8(b).c_str()) == 0;
  }
  HostsState* hosts_;
  Host host_;
};

#undef QIV_KIT_FORWARDERS

}  // namespace

// The steps of AddInHarness go through Run or WithCustom. All members from loaded on are touched
// on the hosts' thread once the add-in is in the list.
class AddInHarnessState {
 public:
  Hosts* hosts = nullptr;
  HostsState* state = nullptr;
  Host host = Host::Word;
  // On the hosts' thread: the add-in as its host's collection lists it (the object connected now
  // and the application given to it) and the objects handed over.
  std::shared_ptr<LoadedAddIn> loaded = std::make_shared<LoadedAddIn>();
  RibbonUIObject* ribbon = nullptr;
  TaskPaneFactoryObject* factory = nullptr;

  // Without an object the work is not run and the answer is E_UNEXPECTED. That is the case after
  // Disconnect, until the collection connects the add-in again. hr is captured by reference, so
  // this relies on hosts->Run returning after the work is done.
  HRESULT Run(const std::function<HRESULT()>& work) {
    HRESULT hr = E_UNEXPECTED;
    hosts->Run([&] { hr = loaded->object != nullptr ? work() : E_UNEXPECTED; });
    return hr;
  }
  // A step with the empty array Office passes as its custom argument.
  HRESULT WithCustom(const std::function<HRESULT(SAFEARRAY**)>& step) {
    // The array is made, passed and destroyed within one visit to the hosts' thread. The step gets
    // the address of a second pointer, so a change made by the add-in does not lose the array.
    return Run([&] {
      SAFEARRAY* custom = SafeArrayCreateVector(VT_VARIANT, 0, 0);
      if (custom == nullptr) return E_OUTOFMEMORY;
      SAFEARRAY* given = custom;
      const HRESULT hr = step(&given);
      SafeArrayDestroy(custom);
      return hr;
    });
  }
  // The add-in goes first, so the ribbon, the factory and the application are still there if it
  // uses them while it ends. Emptied pointers make a second call harmless, as when the destructor
  // follows Disconnect.
  void ReleaseAll() {
    Drop(loaded->object);
    Drop(ribbon);
    Drop(factory);
    Drop(loaded->application);
  }
  // Made on first use and kept. The pointer returned is lent: a caller that passes it on for
  // keeping has to add a reference.
  IDispatch* Application() {
    if (loaded->application == nullptr) loaded->application = state->Application(host);
    return loaded->application;
  }
  // Calls the callback of that name with the object first, then the further arguments.
  HRESULT Invoke(const std::u16string& name, IDispatch* first, const std::vector<VARIANT>& more, VARIANT* result) {
    // The callbacks are late bound, so the add-in has to answer IDispatch; one that does not fails
    // here before any name is looked up.
    IDispatch* dispatch = nullptr;
    HRESULT hr = loaded->object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr)) return hr;
    if (dispatch == nullptr) return E_NOINTERFACE;
    // GetIDsOfNames takes names it could write to, so it gets a copy instead of the constant text.
    std::u16string copy = name;
    LPOLESTR names[1] = {copy.data()};
    DISPID id = DISPID_UNKNOWN;
    hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (SUCCEEDED(hr)) {
      // Arguments go last to first, so the object that comes first as a parameter is added at the
      // end: a callback with the control, x and y receives the array y, x, control.
      std::vector<VARIANT> arguments(more.rbegin(), more.rend());
      VARIANT object;
      VariantInit(&object);
      object.vt = VT_DISPATCH;
      // Lent for the call without a reference, so the variant is not cleared afterwards.
      object.pdispVal = first;
      arguments.push_back(object);
      DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
      EXCEPINFO exception{};
      UINT argError = 0;
      if (result != nullptr) VariantInit(result);
      // A caller that wants a value also allows a property of that name to answer; without a
      // result it is a plain method call.
      const WORD flags = result != nullptr ? DISPATCH_METHOD | DISPATCH_PROPERTYGET : DISPATCH_METHOD;
      // Unlike Through, this hands back DISP_E_EXCEPTION as it is. The exception's strings are
      // freed, and its code is not passed on.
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

// Returns null with a text in error on each failure. The class is looked up before any state is
// made, and the add-in is created but not yet connected.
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
  // The entry is filled in here, before the hosts' list gets it, so the collection does not show
  // one that is half made.
  LoadedAddIn& loaded = *state->loaded;
  loaded.host = host;
  loaded.clsid = clsid;
  // A class id in braces is replaced by its program id where one is registered, because the
  // collection finds add-ins by that name.
  loaded.progId = !addIn.empty() && addIn[0] == u'{' ? ProgIdOfClass(addIn) : addIn;
  // The add-in is created on the hosts' thread, where its later calls are made as well. It joins
  // the list only after success, so a failure leaves nothing to take out.
  hosts.Run([&] {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDTExtensibility2,
                          reinterpret_cast<void**>(&loaded.object));
    if (SUCCEEDED(hr) && loaded.object == nullptr) hr = E_NOINTERFACE;
    if (SUCCEEDED(hr)) state->state->addIns.push_back(state->loaded);
  });
  if (FAILED(hr)) {
    error = "the add-in cannot be made (" + Hex(hr) + ")";
    return nullptr;
  }
  return std::unique_ptr<AddInHarness>(new AddInHarness(std::move(state)));
}

// Releases the add-in without sending OnDisconnection, which is left to Disconnect. The entry is
// marked gone before it leaves the list, because a collection object may still hold it. The Hosts
// object is kept as a plain pointer and must outlive the harness.
AddInHarness::~AddInHarness() {
  state_->hosts->Run([this] {
    state_->ReleaseAll();
    state_->loaded->gone = true;
    std::vector<std::shared_ptr<LoadedAddIn>>& listed = state_->state->addIns;
    listed.erase(std::remove(listed.begin(), listed.end(), state_->loaded), listed.end());
  });
}

// Returns what the add-in answers. A failure leaves its object held, so the caller can go on to
// other steps or try again.
HRESULT AddInHarness::Connect(ext_ConnectMode mode) {
  return state_->WithCustom([&](SAFEARRAY** custom) {
    AddInHarnessState& s = *state_;
    IDispatch* application = s.Application();
    if (application == nullptr) return E_OUTOFMEMORY;
    return s.loaded->object->OnConnection(application, mode, nullptr, custom);
  });
}

HRESULT AddInHarness::StartupComplete() {
  return state_->WithCustom([&](SAFEARRAY** custom) { return state_->loaded->object->OnStartupComplete(custom); });
}

HRESULT AddInHarness::CustomUI(const std::u16string& ribbonId, std::u16string& xml) {
  // Cleared at the start, so the caller does not find old text after a failure or when the add-in
  // returns none.
  xml.clear();
  return state_->Run([&] {
    IRibbonExtensibility* ribbon = nullptr;
    HRESULT hr = state_->loaded->object->QueryInterface(IID_IRibbonExtensibility, reinterpret_cast<void**>(&ribbon));
    if (FAILED(hr)) return hr;
    if (ribbon == nullptr) return E_NOINTERFACE;
    BSTR id = SysAllocString(ribbonId.c_str());
    BSTR text = nullptr;
    hr = id == nullptr ? E_OUTOFMEMORY : ribbon->GetCustomUI(id, &text);
    // Copied by the length of the BSTR, so a NUL inside the text does not cut it.
    if (SUCCEEDED(hr) && text != nullptr) xml.assign(text, SysStringLen(text));
    // Both strings are freed and the interface released on success and failure alike; either
    // string may be null.
    SysFreeString(text);
    SysFreeString(id);
    ribbon->Release();
    return hr;
  });
}

HRESULT AddInHarness::LoadRibbon(const std::u16string& callback) {
  return state_->Run([&] {
    AddInHarnessState& s = *state_;
    // Made once and kept, so a second load hands over the same object. An add-in that keeps it for
    // longer has to hold its own reference.
    if (s.ribbon == nullptr) s.ribbon = new RibbonUIObject(s.state->session);
    return s.Invoke(callback, s.ribbon->Interface(), {}, nullptr);
  });
}

// The context is a folder if one is given, else the object a member of the application returns,
// else the application itself.
HRESULT AddInHarness::Callback(const std::u16string& name, const RibbonControl& control,
                               const std::vector<VARIANT>& more, VARIANT* result) {
  return state_->Run([&] {
    AddInHarnessState& s = *state_;
    IDispatch* application = s.Application();
    if (application == nullptr) return E_OUTOFMEMORY;
    IDispatch* context = application;
    if (control.contextFolder != 0) {
      context = NewOutlookFolder(s.state, control.contextFolder);  // the reference goes to the control
    } else if (control.contextMember != 0) {
      VARIANT window;
      VariantInit(&window);
      const HRESULT hr = Through(application, control.contextMember, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &window);
      if (FAILED(hr)) return hr;
      // A member that succeeds without giving an object cannot serve as a context. Its value is
      // cleared, and the callback is not made.
      if (window.vt != VT_DISPATCH || window.pdispVal == nullptr) {
        VariantClear(&window);
        return E_UNEXPECTED;
      }
      context = window.pdispVal;  // the reference goes to the control
    } else {
      // The control releases its context when it ends. The other two branches bring a reference
      // with them, so the lent application needs one added.
      context->AddRef();
    }
    auto* made = new RibbonControlObject(s.state->session, control, context);
    const HRESULT hr = s.Invoke(name, made->Interface(), more, result);
    // Gives up the harness's own reference. The control ends here unless the add-in has kept it,
    // and its context ends its use with it.
    made->Release();
    return hr;
  });
}

HRESULT AddInHarness::OfferTaskPanes() {
  return state_->Run([&] {
    AddInHarnessState& s = *state_;
    ICustomTaskPaneConsumer* consumer = nullptr;
    HRESULT hr = s.loaded->object->QueryInterface(IID_ICustomTaskPaneConsumer, reinterpret_cast<void**>(&consumer));
    if (FAILED(hr)) return hr;
    if (consumer == nullptr) return E_NOINTERFACE;
    // One factory serves the add-in for its whole connection, and ReleaseAll drops it with the
    // rest.
    if (s.factory == nullptr) s.factory = new TaskPaneFactoryObject(s.state, s.host);
    hr = consumer->CustomTaskPaneFactoryAvailable(s.factory->Interface());
    consumer->Release();
    return hr;
  });
}

HRESULT AddInHarness::BeginShutdown() {
  return state_->WithCustom([&](SAFEARRAY** custom) { return state_->loaded->object->OnBeginShutdown(custom); });
}

// The add-in's object is gone afterwards, so further steps, a second Disconnect among them, return
// E_UNEXPECTED. Its entry stays in the list as not connected.
HRESULT AddInHarness::Disconnect(ext_DisconnectMode mode) {
  return state_->WithCustom([&](SAFEARRAY** custom) {
    AddInHarnessState& s = *state_;
    const HRESULT hr = s.loaded->object->OnDisconnection(mode, custom);
    // Office lets go of an add-in once it is disconnected, and ends after its last one.
    s.ReleaseAll();
    // Comes after ReleaseAll, so the harness no longer holds the application when the host quits.
    // Other modes leave the host running.
    if (mode == ext_dm_HostShutdown) s.state->Quit(s.host);
    return hr;
  });
}

// The records are copied on the hosts' thread, so the caller gets a snapshot that later calls do
// not change. Deleted panes are included, with their deleted mark.
std::vector<TaskPaneRecord> Hosts::TaskPanes() const {
  std::vector<TaskPaneRecord> out;
  RunOnHosts(*state_, [&] {
    for (const std::shared_ptr<MadePane>& pane : state_->panes) out.push_back(pane->record);
  });
  return out;
}

IDispatch* MakeAddInCollection(HostsState* hosts, Host host) { return new ComAddInsObject(hosts, host); }

}  // namespace QivPlat::Office
