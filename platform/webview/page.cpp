// The page's script driver. Each page runs its statements on a thread of its own, one at a time; a
// statement that calls a host object sends the call to the view's window thread and waits for it to
// be served there from the thread's message loop, as the browser's synchronous proxies do. The page
// sees the host's web messages only between statements.
#include <cmath>
#include <cstdio>
#include <thread>

#include "plat/windows.h"
#include "webview/runtime_internal.h"

namespace QivPlatInternal::WebView {

namespace {

using QivPlat::WebView::Outcome;
using Kind = QivPlat::WebView::Value::Kind;

constexpr LCID kLocale = 0x0400;  // the user's default, as script engines call
// The outermost value has depth 0 and the test is depth > 16, so a number inside sixteen nested
// arrays still converts and one inside seventeen makes the whole conversion fail. The limit holds
// in both directions.
constexpr unsigned kMaxValueDepth = 16;

std::string Hex(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

Outcome Fail(const std::string& error) {
  Outcome out;
  out.error = error;
  return out;
}

std::string Render(const Value& v) {
  switch (v.kind) {
    case Kind::Undefined: return "undefined";
    case Kind::Null: return "null";
    case Kind::Boolean: return v.boolean ? "true" : "false";
    // Seventeen significant digits tell any two doubles apart: 0.1 renders as 0.10000000000000001,
    // while 3 stays 3.
    case Kind::Number: {
      char text[40];
      snprintf(text, sizeof text, "%.17g", v.number);
      return text;
    }
    case Kind::String: {
      std::string out = "\"";
      for (char c : v.text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
      return out;
    }
    case Kind::Array: {
      std::string out = "[";
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i != 0) out += ',';
        out += Render(v.items[i]);
      }
      out += ']';
      return out;
    }
    case Kind::Object: {
      std::string out = "[object ";
      out += std::to_string(v.object);
      out += ']';
      return out;
    }
  }
  return "undefined";
}

// ---- values between the page and the host (on the window thread) ----

bool ToVariant(ViewState& view, const Value& v, VARIANT& out, unsigned depth) {
  // Starting from VT_EMPTY lets the caller clear out whatever happens below. Invoke relies on
  // this, because it also clears the argument whose conversion failed. It is also the form in
  // which undefined reaches the host.
  VariantInit(&out);
  if (depth > kMaxValueDepth) return false;
  switch (v.kind) {
    case Kind::Undefined: return true;
    case Kind::Null: out.vt = VT_NULL; return true;
    case Kind::Boolean: out.vt = VT_BOOL; out.boolVal = v.boolean ? VARIANT_TRUE : VARIANT_FALSE; return true;
    case Kind::Number:
      // Whole numbers in the range of a LONG go as VT_I4 and the rest as VT_R8: 5.0 becomes the
      // integer 5, while 0.5 and 2147483648 stay doubles. The range test must come before the
      // cast, which is undefined for a value that does not fit; NaN and the infinities fall out at
      // isfinite.
      if (std::isfinite(v.number) && std::floor(v.number) == v.number && v.number >= -2147483648.0 &&
          v.number <= 2147483647.0) {
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(v.number);
      } else {
        out.vt = VT_R8;
        out.dblVal = v.number;
      }
      return true;
    case Kind::String: {
      const std::u16string wide = Utf16(v.text);
      out.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
      if (out.bstrVal == nullptr) return false;
      out.vt = VT_BSTR;
      return true;
    }
    case Kind::Array: {
      SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(v.items.size()));
      if (array == nullptr) return false;
      VARIANT* items = nullptr;
      if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&items)))) {
        SafeArrayDestroy(array);
        return false;
      }
      bool ok = true;
      for (size_t i = 0; i < v.items.size() && ok; ++i) ok = ToVariant(view, v.items[i], items[i], depth + 1);
      // The lock on the data has to go before the array can be destroyed, since SafeArrayDestroy
      // refuses a locked array. Destroying it also clears the elements that were already
      // converted.
      SafeArrayUnaccessData(array);
      if (!ok) {
        SafeArrayDestroy(array);
        return false;
      }
      out.vt = VT_ARRAY | VT_VARIANT;
      out.parray = array;
      return true;
    }
    case Kind::Object: {
      // The page holds only a number; the object behind it is in the view's table. A handle that
      // is not there, such as one from before DropPageObjects, fails the conversion. The reference
      // added below belongs to the VARIANT.
      auto it = view.pageObjects.find(v.object);
      if (it == view.pageObjects.end()) return false;
      out.vt = VT_DISPATCH;
      out.pdispVal = it->second.object;
      out.pdispVal->AddRef();
      return true;
    }
  }
  return false;
}

// The table takes its own reference, given back by DropPageObjects, so the caller still has to
// release whatever it holds. Handles come from a counter: keeping the same object twice gives two
// handles, which compare as different values.
unsigned Keep(ViewState& view, IDispatch* object, DISPID member, bool function) {
  object->AddRef();
  const unsigned handle = view.nextPageObject++;
  view.pageObjects[handle] = PageObject{object, member, function};
  return handle;
}

bool FromVariant(ViewState& view, const VARIANT& in, Value& out, unsigned depth) {
  // The VARIANT stays the caller's, who must still clear it. False means that nesting went too
  // deep or that the type has no script value, as with VT_DATE, which ends in the default case.
  if (depth > kMaxValueDepth) return false;
  const VARIANT* v = &in;
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    if (v->pvarVal == nullptr) return false;
    v = reinterpret_cast<const VARIANT*>(v->pvarVal);
  }
  VARTYPE vt = v->vt;
  if ((vt & VT_ARRAY) != 0) {
    SAFEARRAY* array = (vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
    if (array == nullptr) {
      out = Value::Null();
      return true;
    }
    if (SafeArrayGetDim(array) != 1) return false;
    // Both bounds are inclusive and the lower one need not be 0: bounds 5 and 7 give three items.
    // An empty array has an upper bound one below the lower, so the loop does not run and an empty
    // script array comes back.
    LONG low = 0, high = -1;
    SafeArrayGetLBound(array, 1, &low);
    SafeArrayGetUBound(array, 1, &high);
    out = Value::Array({});
    for (LONG i = low; i <= high; ++i) {
      void* element = nullptr;
      if (FAILED(SafeArrayPtrOfIndex(array, &i, &element))) return false;
      // This is a borrowed look at the element: its bits are copied with no new reference or
      // string, and the array goes on owning it. Clearing item here would free what the array
      // frees again later.
      VARIANT item;
      VariantInit(&item);
      const VARTYPE elementType = vt & ~(VT_ARRAY | VT_BYREF);
      switch (elementType) {
        case VT_VARIANT: item = *static_cast<VARIANT*>(element); break;
        case VT_BSTR: item.vt = VT_BSTR; item.bstrVal = *static_cast<BSTR*>(element); break;
        case VT_I4: item.vt = VT_I4; item.lVal = *static_cast<LONG*>(element); break;
        case VT_R8: item.vt = VT_R8; item.dblVal = *static_cast<DOUBLE*>(element); break;
        case VT_BOOL: item.vt = VT_BOOL; item.boolVal = *static_cast<VARIANT_BOOL*>(element); break;
        case VT_DISPATCH: item.vt = VT_DISPATCH; item.pdispVal = *static_cast<IDispatch**>(element); break;
        default: return false;
      }
      Value converted;
      if (!FromVariant(view, item, converted, depth + 1)) return false;
      out.items.push_back(std::move(converted));
    }
    return true;
  }
  const bool ref = (vt & VT_BYREF) != 0;
  vt &= ~VT_BYREF;
  switch (vt) {
    case VT_EMPTY: case VT_ERROR: out = Value(); return true;
    case VT_NULL: out = Value::Null(); return true;
    case VT_BOOL: out = Value::Bool((ref ? *v->pboolVal : v->boolVal) != VARIANT_FALSE); return true;
    case VT_I1: out = Value::Number(ref ? *v->pcVal : v->cVal); return true;
    case VT_UI1: out = Value::Number(ref ? *v->pbVal : v->bVal); return true;
    case VT_I2: out = Value::Number(ref ? *v->piVal : v->iVal); return true;
    case VT_UI2: out = Value::Number(ref ? *v->puiVal : v->uiVal); return true;
    case VT_I4: case VT_INT: out = Value::Number(ref ? *v->plVal : v->lVal); return true;
    case VT_UI4: case VT_UINT: out = Value::Number(ref ? *v->pulVal : v->ulVal); return true;
    case VT_I8: out = Value::Number(static_cast<double>(ref ? *v->pllVal : v->llVal)); return true;
    case VT_UI8: out = Value::Number(static_cast<double>(ref ? *v->pullVal : v->ullVal)); return true;
    case VT_R4: out = Value::Number(ref ? *v->pfltVal : v->fltVal); return true;
    case VT_R8: out = Value::Number(ref ? *v->pdblVal : v->dblVal); return true;
    case VT_BSTR: {
      BSTR text = ref ? *v->pbstrVal : v->bstrVal;
      out = Value::String(Utf8(text, SysStringLen(text)));
      return true;
    }
    case VT_DISPATCH: case VT_UNKNOWN: {
      // Both branches leave one reference in object, from AddRef or from QueryInterface. Keep adds
      // the table's own, so the Release at the end balances this one. An unknown that has no
      // IDispatch reads as null instead of failing.
      IDispatch* object = nullptr;
      if (vt == VT_DISPATCH) {
        object = ref ? *v->ppdispVal : v->pdispVal;
        if (object != nullptr) object->AddRef();
      } else {
        IUnknown* unknown = ref ? *v->ppunkVal : v->punkVal;
        if (unknown != nullptr && FAILED(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object))))
          object = nullptr;
      }
      if (object == nullptr) {
        out = Value::Null();
        return true;
      }
      out = Value();
      out.kind = Kind::Object;
      out.object = Keep(view, object, DISPID_VALUE, false);
      object->Release();
      return true;
    }
    default:
      return false;
  }
}

// One IDispatch::Invoke as the page's proxies make it; the host's exception becomes a script error.
Outcome Invoke(ViewState& view, IDispatch* object, DISPID member, WORD flags, const std::vector<Value>& args) {
  std::vector<VARIANT> reversed(args.size());
  size_t made = 0;
  bool ok = true;
  // IDispatch takes its arguments last first: a, b, c are stored as c, b, a. After a failure made
  // also counts the argument that failed, and the loop at the end clears exactly that many.
  for (; made < args.size() && ok; ++made) ok = ToVariant(view, args[args.size() - 1 - made], reversed[made], 0);
  Outcome out;
  if (ok) {
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A property put has to name its value DISPID_PROPERTYPUT. Put passes a single argument, so
    // reversed[0] is the named one.
    if (flags == DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &named;
      params.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    UINT argError = 0;
    const HRESULT hr = object->Invoke(member, IID_NULL, kLocale, flags, &params, &result, &exception, &argError);
    if (SUCCEEDED(hr)) {
      out.ok = FromVariant(view, result, out.value, 0);
      if (!out.ok) out.error = "the host's answer cannot be a script value";
    } else if (hr == DISP_E_EXCEPTION) {
      // A host may leave the exception's texts to be filled in on request, so this call must come
      // before the description is read.
      if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
      const std::string description = Utf8(exception.bstrDescription, SysStringLen(exception.bstrDescription));
      // Without a description the code itself becomes the text: an scode of 0x80070005 gives that
      // number, and an scode of 0 gives 0x80020009, which is DISP_E_EXCEPTION.
      out.error = description.empty() ? Hex(exception.scode != 0 ? exception.scode : hr) : description;
    } else {
      out.error = Hex(hr);
    }
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    VariantClear(&result);
  } else {
    out.error = "an argument cannot be passed to the host";
  }
  for (size_t i = 0; i < made; ++i) VariantClear(&reversed[i]);
  return out;
}

IDispatch* HostObject(ViewState& view, const std::string& name) {
  for (auto& entry : view.hostObjects)
    if (entry.first == name) return entry.second;
  return nullptr;
}

bool MemberId(IDispatch* object, const std::string& name, DISPID& id, std::string& error) {
  std::u16string wide = Utf16(name);
  LPOLESTR names[1] = {wide.data()};
  const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, kLocale, &id);
  if (SUCCEEDED(hr)) return true;
  error = Hex(hr);
  return false;
}

Outcome GetMember(ViewState& view, IDispatch* object, const std::string& member) {
  DISPID id;
  std::string error;
  if (!MemberId(object, member, id, error)) return Fail(error);
  // Invoke reports a failure only as text, so the three codes below are recognised by their Hex
  // form. Any other failure, a host exception with a description for example, goes back to the
  // page unchanged.
  Outcome out = Invoke(view, object, id, DISPATCH_PROPERTYGET, {});
  if (out.ok) return out;
  // A member that is no property reads as a function of the page, which calls the member.
  if (out.error == Hex(DISP_E_MEMBERNOTFOUND) || out.error == Hex(DISP_E_BADPARAMCOUNT) ||
      out.error == Hex(DISP_E_PARAMNOTFOUND)) {
    Outcome function;
    function.ok = true;
    function.value.kind = Kind::Object;
    // The handle remembers the object and the member's id, and CallValue later invokes that id as
    // a method. Each read that ends here adds another entry to the table.
    function.value.object = Keep(view, object, id, true);
    return function;
  }
  return out;
}

Outcome CallMember(ViewState& view, IDispatch* object, const std::string& member, const std::vector<Value>& args) {
  DISPID id;
  std::string error;
  if (!MemberId(object, member, id, error)) return Fail(error);
  return Invoke(view, object, id, DISPATCH_METHOD, args);
}

// Runs the queued jobs in order until the view is closed and the queue is empty; jobs queued
// before the close still run and report the closed view. threadRunning is cleared under the same
// lock that Statement holds when it queues, so a new job either meets a running loop or starts a
// new thread.
void DriverLoop(std::shared_ptr<ViewState> view) {
  PageState& page = view->page;
  std::unique_lock<std::mutex> hold(page.lock);
  for (;;) {
    page.wake.wait(hold, [&] { return !page.jobs.empty() || view->closed; });
    if (page.jobs.empty()) break;
    auto job = std::move(page.jobs.front());
    page.jobs.pop_front();
    // The job takes this lock itself and waits for the window thread, which may in turn be
    // delivering a message under it. Keeping the lock here would block both.
    hold.unlock();
    job();
    hold.lock();
  }
  page.threadRunning = false;
}

// Runs one statement of the page: the host's part on the window thread, the page's bookkeeping on
// the driver thread; the caller waits as the page.
Outcome Statement(unsigned id, std::function<Outcome(ViewState&)> onWindow) {
  auto view = FindViewState(id);
  if (!view || view->closed) return Fail("the view is closed");
  struct Job {
    Outcome out;
    HANDLE done = nullptr;
  };
  auto job = std::make_shared<Job>();
  job->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (job->done == nullptr) return Fail("no event for the statement");
  {
    std::lock_guard<std::mutex> hold(view->page.lock);
    view->page.jobs.push_back([view, job, onWindow] {
      {
        std::lock_guard<std::mutex> hold(view->page.lock);
        // From here until the result is recorded, DeliverToPage puts the host's messages into
        // deferred.
        view->page.busy = true;
      }
      bool served = false;
      // carried says that the window thread ran the work, served that the view was still open when
      // it did. Unless both hold, the statement fails as one made on a closed view.
      const bool carried = RunOnThread(view->owner, [&] {
        if (view->closed) return;
        job->out = onWindow(*view);
        served = true;
      });
      if (!carried || !served) job->out = Fail("the view is closed");
      {
        std::lock_guard<std::mutex> hold(view->page.lock);
        PageState& page = view->page;
        page.busy = false;
        // The result goes in before the messages that arrived meanwhile. If the host posts M while
        // serving a call, the events read Result, then Message M.
        page.events.push_back(job->out.ok ? PageEvent{PageEvent::Kind::Result, Render(job->out.value)}
                                          : PageEvent{PageEvent::Kind::Error, job->out.error});
        for (auto& message : page.deferred) {
          page.events.push_back({PageEvent::Kind::Message, message});
          page.messages.push_back(std::move(message));
        }
        page.deferred.clear();
      }
      SetEvent(job->done);
    });
    // The job was pushed under this same lock, so the loop cannot end unnoticed in between. The
    // detached thread holds its own pointer to the view's state.
    if (!view->page.threadRunning) {
      view->page.threadRunning = true;
      std::thread(DriverLoop, view).detach();
    } else {
      view->page.wake.notify_all();
    }
  }
  // The window thread serves the call while it waits; any other caller just waits.
  if (GetCurrentThreadId() == view->owner) WaitPumping(job->done);
  else WaitForSingleObject(job->done, INFINITE);
  CloseHandle(job->done);
  return job->out;
}

}  // namespace

void DeliverToPage(ViewState& view, const std::string& json) {
  std::lock_guard<std::mutex> hold(view.page.lock);
  if (view.page.busy) {
    view.page.deferred.push_back(json);
    return;
  }
  view.page.events.push_back({PageEvent::Kind::Message, json});
  view.page.messages.push_back(json);
}

void DropPageObjects(ViewState& view) {
  // nextPageObject is not reset, so an old handle finds nothing afterwards instead of naming a
  // newer object.
  for (auto& entry : view.pageObjects) entry.second.object->Release();
  view.pageObjects.clear();
}

}  // namespace QivPlatInternal::WebView

namespace QivPlat::WebView {

using QivPlatInternal::WebView::ViewState;

Outcome Page::CallObject(const std::string& object, const std::vector<Value>& args) {
  // The names and arguments are copied into the lambda, because it runs on another thread. The
  // host object is looked up only there, so the statement meets whatever is registered under the
  // name at that moment.
  return QivPlatInternal::WebView::Statement(view_, [object, args](ViewState& view) {
    IDispatch* host = QivPlatInternal::WebView::HostObject(view, object);
    if (host == nullptr) return QivPlatInternal::WebView::Fail("no host object named " + object);
    return QivPlatInternal::WebView::Invoke(view, host, DISPID_VALUE, DISPATCH_METHOD, args);
  });
}

Outcome Page::Get(const std::string& object, const std::string& member) {
  return QivPlatInternal::WebView::Statement(view_, [object, member](ViewState& view) {
    IDispatch* host = QivPlatInternal::WebView::HostObject(view, object);
    if (host == nullptr) return QivPlatInternal::WebView::Fail("no host object named " + object);
    return QivPlatInternal::WebView::GetMember(view, host, member);
  });
}

Outcome Page::Put(const std::string& object, const std::string& member, const Value& value) {
  return QivPlatInternal::WebView::Statement(view_, [object, member, value](ViewState& view) {
    IDispatch* host = QivPlatInternal::WebView::HostObject(view, object);
    if (host == nullptr) return QivPlatInternal::WebView::Fail("no host object named " + object);
    DISPID id;
    std::string error;
    if (!QivPlatInternal::WebView::MemberId(host, member, id, error)) return QivPlatInternal::WebView::Fail(error);
    Outcome out = QivPlatInternal::WebView::Invoke(view, host, id, DISPATCH_PROPERTYPUT, {value});
    // An assignment's value is what was assigned.
    if (out.ok) out.value = value;
    return out;
  });
}

Outcome Page::Call(const std::string& object, const std::string& member, const std::vector<Value>& args) {
  return QivPlatInternal::WebView::Statement(view_, [object, member, args](ViewState& view) {
    IDispatch* host = QivPlatInternal::WebView::HostObject(view, object);
    if (host == nullptr) return QivPlatInternal::WebView::Fail("no host object named " + object);
    return QivPlatInternal::WebView::CallMember(view, host, member, args);
  });
}

Outcome Page::CallValue(const Value& function, const std::vector<Value>& args) {
  return QivPlatInternal::WebView::Statement(view_, [function, args](ViewState& view) {
    auto it = view.pageObjects.find(function.object);
    if (function.kind != Value::Kind::Object || it == view.pageObjects.end())
      return QivPlatInternal::WebView::Fail("TypeError: the value is not a function");
    const auto& entry = it->second;
    // A handle that came from reading a member invokes that member; a handle to an object invokes
    // its default member, DISPID_VALUE.
    return QivPlatInternal::WebView::Invoke(view, entry.object, entry.function ? entry.member : DISPID_VALUE,
                                            DISPATCH_METHOD, args);
  });
}

Outcome Page::CallOn(const Value& object, const std::string& member, const std::vector<Value>& args) {
  return QivPlatInternal::WebView::Statement(view_, [object, member, args](ViewState& view) {
    auto it = view.pageObjects.find(object.object);
    // Function entries are refused, because their object is the owner of the member and not the
    // value the page holds.
    if (object.kind != Value::Kind::Object || it == view.pageObjects.end() || it->second.function)
      return QivPlatInternal::WebView::Fail("TypeError: the value is not an object");
    return QivPlatInternal::WebView::CallMember(view, it->second.object, member, args);
  });
}

Outcome Page::GetOn(const Value& object, const std::string& member) {
  return QivPlatInternal::WebView::Statement(view_, [object, member](ViewState& view) {
    auto it = view.pageObjects.find(object.object);
    if (object.kind != Value::Kind::Object || it == view.pageObjects.end() || it->second.function)
      return QivPlatInternal::WebView::Fail("TypeError: the value is not an object");
    return QivPlatInternal::WebView::GetMember(view, it->second.object, member);
  });
}

std::vector<PageEvent> Page::Events() const {
  // A closed view can still be asked for its history; only an unknown id gives an empty list. The
  // copy is made under the lock, as the driver thread may be appending.
  auto view = QivPlatInternal::WebView::FindViewState(view_);
  if (!view) return {};
  std::lock_guard<std::mutex> hold(view->page.lock);
  return view->page.events;
}

std::vector<std::string> Page::Messages() const {
  auto view = QivPlatInternal::WebView::FindViewState(view_);
  if (!view) return {};
  std::lock_guard<std::mutex> hold(view->page.lock);
  return view->page.messages;
}

}  // namespace QivPlat::WebView
