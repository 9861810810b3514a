// The dispatch kit of the stand-in hosts: see kit.h.
#include "office/kit.h"

#include "kernel/text.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "com/connectionpoints.h"

namespace QivPlat::Office::Kit {

namespace {

// Answers that the kit's own objects give for this identifier: the object itself, no reference.
constexpr IID kIID_KitObject = {0x7C0FFEE1u, 0x5A1Du, 0x4E2Bu, {0x8D, 0x44, 0x13, 0x6F, 0x90, 0x2A, 0xB7, 0x01}};

// HRESULT is signed, so it is cast to unsigned for %X: E_FAIL gives "0x80004005". Ten characters
// and the terminator fit in the buffer.
std::string Hex(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

std::string Utf8(const char16_t* text, size_t n) { return QivPlat::Utf16ToUtf8(std::u16string_view(text, n)); }

// Decodes by hand and never fails: a byte that cannot start or complete a sequence becomes one
// U+FFFD and decoding resumes at the very next byte. A text ending in a cut-off E2 82 therefore
// gives two U+FFFD, one for each byte.
std::u16string Utf16(const std::string& text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    uint32_t c = s[i];
    // The number of continuation bytes, read from the lead byte's high bits: 110xxxxx takes 1,
    // 1110xxxx takes 2, 11110xxx takes 3. The 9 marks a byte that cannot lead, such as a stray
    // continuation byte.
    const unsigned extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
    // The length test keeps s[i + k] below inside the text when a sequence is cut off at the end.
    if (extra == 9 || (extra > 0 && i + extra >= n)) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // continuation bytes. E2 82 AC starts from 2, becomes 0x82, then 0x20AC.
    c = extra == 0 ? c : c & (0x3Fu >> extra);
    bool bad = false;
    for (unsigned k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) bad = true;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (bad) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    i += extra + 1;
    // Beyond the 16-bit range a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose
    // upper ten bits give D83D and lower ten DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Describe(const VARIANT& given) {
  // Unwraps one level of by-reference VARIANT, so a value passed that way reads the same in the
  // record as one passed directly.
  const VARIANT* v = given.vt == (VT_BYREF | VT_VARIANT) ? given.pvarVal : &given;
  if (v == nullptr) return "empty";
  switch (v->vt) {
    case VT_BSTR:
      // A null BSTR stands for the empty string, so both are recorded as "text:". The length comes
      // from the BSTR itself, which keeps embedded null characters.
      return "text:" + (v->bstrVal != nullptr ? Utf8(v->bstrVal, SysStringLen(v->bstrVal)) : std::string());
    case VT_I4:
      return "long:" + std::to_string(v->lVal);
    // Shares the prefix of VT_I4: a short 5 and a long 5 both read "long:5", so the record does
    // not tell the widths apart.
    case VT_I2:
      return "long:" + std::to_string(v->iVal);
    case VT_BOOL:
      return v->boolVal != 0 ? "bool:true" : "bool:false";
    case VT_BYREF | VT_BOOL:
      return v->pboolVal != nullptr && *v->pboolVal != 0 ? "ref-bool:true" : "ref-bool:false";
    case VT_DISPATCH:
      return v->pdispVal != nullptr ? "object" : "null-object";
    case VT_UNKNOWN:
      return v->punkVal != nullptr ? "object" : "null-object";
    case VT_ERROR:
      // An argument the caller left out arrives as this particular error code; other codes are
      // shown in hex.
      return v->scode == DISP_E_PARAMNOTFOUND ? "missing" : "error:" + Hex(v->scode);
    case VT_EMPTY:
      return "empty";
    // Other types show their number and not their value: a double (VT_R8) reads "type:5".
    default:
      return "type:" + std::to_string(v->vt);
  }
}

// ---- Session ----

void Session::Record(AutomationCall call) {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.push_back(std::move(call));
}

// Returns a copy made under the lock, so the caller can walk it while another thread goes on
// recording.
std::vector<AutomationCall> Session::Calls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

void Session::ClearCalls() {
  std::lock_guard<std::mutex> hold(lock_);
  calls_.clear();
}

void Session::AddFault(Fault fault) {
  std::lock_guard<std::mutex> hold(lock_);
  faults_.push_back(std::move(fault));
}

void Session::ClearFaults() {
  std::lock_guard<std::mutex> hold(lock_);
  faults_.clear();
}

void Session::AddHook(const std::string& object, DISPID dispid, std::function<void()> work, unsigned times) {
  std::lock_guard<std::mutex> hold(lock_);
  hooks_.push_back(Hook{object, dispid, std::move(work), times});
}

// Hands out copies and runs nothing itself: the lock is not recursive, so work that called back
// into the session, say through AddHook, would deadlock if it ran in here.
std::vector<std::function<void()>> Session::HooksFor(const std::string& object, DISPID dispid) {
  std::vector<std::function<void()>> due;
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = hooks_.begin(); it != hooks_.end();) {
    if (it->dispid != dispid || (!it->object.empty() && it->object != object)) {
      ++it;
      continue;
    }
    due.push_back(it->work);
    // A hook on its last call is erased here, which is why a count of 0 is free to mean "every
    // call": the decrement below never takes a count down to 0.
    if (it->times == 1) {
      it = hooks_.erase(it);
      continue;
    }
    if (it->times > 1) --it->times;
    ++it;
  }
  return due;
}

// The first matching fault in the order added wins. A limited one that is used up stays in the
// list but is passed over, so with times = 2 the third call falls through to the next match.
bool Session::FailureFor(const std::string& object, DISPID dispid, Fault& out, WORD flags) {
  std::lock_guard<std::mutex> hold(lock_);
  for (Fault& f : faults_) {
    // Retry entries belong to TakeRetry; taking one here would turn a refusal into an ordinary
    // failure.
    if (f.retry || f.dispid != dispid || (!f.object.empty() && f.object != object)) continue;
    // With flags left at 0, a fault restricted to certain kinds of call never matches.
    if (f.kinds != 0 && (f.kinds & flags) == 0) continue;
    if (f.limited) {
      if (f.times == 0) continue;
      --f.times;
    }
    // Copied after the decrement, so out.times holds the calls still left to fail.
    out = f;
    return true;
  }
  return false;
}

bool Session::TakeRetry(const std::string& object, DISPID dispid) {
  std::lock_guard<std::mutex> hold(lock_);
  for (Fault& f : faults_) {
    // Refusals are counted by times alone; limited and kinds play no part for them.
    if (!f.retry || f.times == 0 || f.dispid != dispid || (!f.object.empty() && f.object != object)) continue;
    --f.times;
    return true;
  }
  return false;
}

unsigned Session::RetriesLeft() const {
  std::lock_guard<std::mutex> hold(lock_);
  unsigned left = 0;
  for (const Fault& f : faults_)
    if (f.retry) left += f.times;
  return left;
}

// ---- Call ----

Call::Call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argError)
    : id_(id), flags_(flags), params_(params), result_(result != nullptr ? result : &scratch_), argError_(argError) {
  // result_ points here when the caller wants no result, and the Return methods clear their target
  // before writing, so it has to be a valid empty VARIANT first.
  VariantInit(&scratch_);
  if (params_ == nullptr) return;
  // Named arguments are counted in cArgs as well; a put of one indexed value has cArgs 2 and
  // cNamedArgs 1, which leaves one positional parameter.
  positional_ = params_->cArgs - params_->cNamedArgs;
  // Named arguments fill the front of rgvarg in the same order as their DISPIDs, so an index found
  // here also serves as an index into rgvarg.
  for (UINT i = 0; i < params_->cNamedArgs; ++i)
    if (params_->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT) putIndex_ = static_cast<int>(i);
}

// Automation passes arguments last first: with cArgs 3, parameter 1 sits at index 2 and parameter
// 3 at index 0. Valid for n from 1 to positional_, with params_ not null.
UINT Call::IndexOf(unsigned n) const { return params_->cArgs - n; }

const VARIANT* Call::At(unsigned n) const {
  if (params_ == nullptr || n == 0 || n > positional_) return nullptr;
  const VARIANT* v = &params_->rgvarg[IndexOf(n)];
  // The type of the referenced VARIANT is what callers test, so the reference is followed before
  // the check for an omitted argument.
  if (v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
  if (v == nullptr || (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND)) return nullptr;
  return v;
}

// Every conversion failure is reported as a type mismatch, an overflow included. On success out
// belongs to the caller, who must clear it if the type owns memory, as VT_BSTR does.
HRESULT Call::Convert(const VARIANT* v, VARTYPE type, VARIANT& out, UINT index) {
  VariantInit(&out);
  const HRESULT hr = VariantChangeType(&out, v, 0, type);
  if (FAILED(hr)) {
    if (argError_ != nullptr) *argError_ = index;
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

HRESULT Call::Text(unsigned n, std::u16string& out, bool required) {
  const VARIANT* v = At(n);
  if (v == nullptr) {
    if (!required) return S_OK;
    // A parameter passed as "missing" has a slot in the array whose index can be named; one beyond
    // the end of the list has none, so argError stays untouched.
    if (argError_ != nullptr && n <= positional_) *argError_ = IndexOf(n);
    return DISP_E_PARAMNOTFOUND;
  }
  VARIANT copy;
  const HRESULT hr = Convert(v, VT_BSTR, copy, IndexOf(n));
  if (FAILED(hr)) return hr;
  // Takes the length from the BSTR so that embedded nulls survive, and copies before VariantClear
  // frees the string.
  out.assign(copy.bstrVal != nullptr ? copy.bstrVal : u"", copy.bstrVal != nullptr ? SysStringLen(copy.bstrVal) : 0);
  VariantClear(&copy);
  return S_OK;
}

HRESULT Call::Long(unsigned n, LONG& out, bool required) {
  const VARIANT* v = At(n);
  if (v == nullptr) {
    if (!required) return S_OK;
    if (argError_ != nullptr && n <= positional_) *argError_ = IndexOf(n);
    return DISP_E_PARAMNOTFOUND;
  }
  VARIANT copy;
  const HRESULT hr = Convert(v, VT_I4, copy, IndexOf(n));
  // Nothing to clear afterwards: a VT_I4 owns no memory. The caller's default stays in place if
  // the conversion fails.
  if (SUCCEEDED(hr)) out = copy.lVal;
  return hr;
}

HRESULT Call::Bool(unsigned n, bool& out, bool required) {
  const VARIANT* v = At(n);
  if (v == nullptr) {
    if (!required) return S_OK;
    if (argError_ != nullptr && n <= positional_) *argError_ = IndexOf(n);
    return DISP_E_PARAMNOTFOUND;
  }
  VARIANT copy;
  const HRESULT hr = Convert(v, VT_BOOL, copy, IndexOf(n));
  if (SUCCEEDED(hr)) out = copy.boolVal != 0;
  return hr;
}

HRESULT Call::PutText(std::u16string& out) {
  // putIndex_ is -1 unless the call carried an argument named DISPID_PROPERTYPUT; params_ may be
  // null then, so this test comes before it is used.
  if (putIndex_ < 0) return DISP_E_PARAMNOTFOUND;
  VARIANT copy;
  const HRESULT hr = Convert(&params_->rgvarg[putIndex_], VT_BSTR, copy, static_cast<UINT>(putIndex_));
  if (FAILED(hr)) return hr;
  out.assign(copy.bstrVal != nullptr ? copy.bstrVal : u"", copy.bstrVal != nullptr ? SysStringLen(copy.bstrVal) : 0);
  VariantClear(&copy);
  return S_OK;
}

HRESULT Call::PutLong(LONG& out) {
  if (putIndex_ < 0) return DISP_E_PARAMNOTFOUND;
  VARIANT copy;
  const HRESULT hr = Convert(&params_->rgvarg[putIndex_], VT_I4, copy, static_cast<UINT>(putIndex_));
  if (SUCCEEDED(hr)) out = copy.lVal;
  return hr;
}

HRESULT Call::PutBool(bool& out) {
  if (putIndex_ < 0) return DISP_E_PARAMNOTFOUND;
  VARIANT copy;
  const HRESULT hr = Convert(&params_->rgvarg[putIndex_], VT_BOOL, copy, static_cast<UINT>(putIndex_));
  if (SUCCEEDED(hr)) out = copy.boolVal != 0;
  return hr;
}

// The argument's type decides, not its content: the text "2" looks up an item named 2, while the
// number 2 is a position.
HRESULT Call::Key(unsigned n, LONG& index, std::u16string& name, bool& byName) {
  const VARIANT* v = At(n);
  // Goes through Long for its answer to an omitted argument: DISP_E_PARAMNOTFOUND, with the index
  // where there is one.
  if (v == nullptr) return Long(n, index);
  byName = v->vt == VT_BSTR;
  return byName ? Text(n, name) : Long(n, index);
}

HRESULT Call::Return(const std::u16string& text) {
  // Allocated before the old result is cleared, so running out of memory leaves the result as it
  // was.
  BSTR made = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (made == nullptr) return E_OUTOFMEMORY;
  VariantClear(result_);
  result_->vt = VT_BSTR;
  result_->bstrVal = made;
  return S_OK;
}

HRESULT Call::Return(LONG value) {
  VariantClear(result_);
  result_->vt = VT_I4;
  result_->lVal = value;
  return S_OK;
}

HRESULT Call::ReturnBool(bool value) {
  VariantClear(result_);
  result_->vt = VT_BOOL;
  result_->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Adds no reference, so a caller that wants to keep its own must AddRef first, as
// Collection::Serve does for an item.
HRESULT Call::Return(IDispatch* object) {
  VariantClear(result_);
  result_->vt = VT_DISPATCH;
  result_->pdispVal = object;
  return S_OK;
}

HRESULT Call::ReturnUnknown(IUnknown* object) {
  VariantClear(result_);
  result_->vt = VT_UNKNOWN;
  result_->punkVal = object;
  return S_OK;
}

// ---- Object ----

struct Object::Points {
  Points(IConnectionPointContainer* container, std::vector<IID> iids) : points(container, std::move(iids)) {}
  QivPlatInternal::ConnectionPoints points;
};

Object::Object(std::shared_ptr<Session> session, const char* kind, std::vector<IID> iids, std::vector<Member> members)
    : session_(std::move(session)), kind_(kind), iids_(std::move(iids)), members_(std::move(members)) {
  ++session_->live;
}

Object::~Object() {
  // The connection points hold a pointer to this object as their container, so they go first; the
  // live count drops after they are gone.
  points_.reset();
  --session_->live;
}

ULONG STDMETHODCALLTYPE Object::Release() {
  // The count is kept in a local because the member no longer exists after the delete.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

Object* Object::From(IUnknown* unknown) {
  if (unknown == nullptr) return nullptr;
  void* self = nullptr;
  // Objects from outside the kit are expected to refuse this identifier. A successful answer
  // carries no reference, so there is nothing to release, and the result is valid only while the
  // caller holds the object.
  if (FAILED(unknown->QueryInterface(kIID_KitObject, &self))) return nullptr;
  return static_cast<Object*>(self);
}

HRESULT STDMETHODCALLTYPE Object::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Gives the Object pointer itself and not one of its interface bases, because From casts the
  // void pointer straight back to Object; with several bases, another pointer type could have a
  // different address.
  if (riid == kIID_KitObject) {
    *object = this;
    return S_OK;
  }
  // IUnknown is always answered through the IDispatch base: the class inherits it three times, and
  // COM identity needs the same pointer on every query. The object's own interfaces are dispatch
  // interfaces and share that pointer.
  if (riid == IID_IUnknown || riid == IID_IDispatch || std::find(iids_.begin(), iids_.end(), riid) != iids_.end()) {
    *object = static_cast<IDispatch*>(this);
  } else if (riid == IID_IOleWindow && window_ != nullptr) {
    *object = static_cast<IOleWindow*>(this);
  } else if (riid == IID_IConnectionPointContainer && points_ != nullptr) {
    *object = static_cast<IConnectionPointContainer*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Object::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE Object::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return E_NOTIMPL;
}

// The suite calls by number only: a name never resolves here, so a call by name fails its test.
HRESULT STDMETHODCALLTYPE Object::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (names == nullptr || ids == nullptr) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT STDMETHODCALLTYPE Object::Invoke(DISPID member, REFIID, LCID lcid, WORD flags, DISPPARAMS* params,
                                         VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  // Started before any check so that refused calls are recorded too. It is stored on completion,
  // so calls made by a hook or by Serve in the meantime appear ahead of this one.
  AutomationCall record{kind_, member, flags, lcid, {}, S_OK, {}};
  // Runs from the back of the array to restore parameter order; with cArgs 3 and one named
  // argument it records rgvarg[2], then rgvarg[1], and the named rgvarg[0] follows below.
  if (params != nullptr)
    for (UINT i = params->cArgs; i > params->cNamedArgs; --i) record.arguments.push_back(Describe(params->rgvarg[i - 1]));
  if (params != nullptr)
    for (UINT i = 0; i < params->cNamedArgs; ++i) record.arguments.push_back(Describe(params->rgvarg[i]));
  // Initialised and not cleared: result is an out parameter that may hold garbage on entry, which
  // VariantClear would try to free.
  if (result != nullptr) VariantInit(result);
  if (exception != nullptr) *exception = EXCEPINFO{};
  HRESULT hr = S_OK;
  const Member* found = nullptr;
  // There is no break, so if two entries share a DISPID the later one decides the kinds and the
  // parameter count.
  for (const Member& m : members_)
    if (m.id == member) found = &m;
  IDispatch* delegate = found == nullptr ? Delegate() : nullptr;
  if (delegate != nullptr) {
    // The delegate makes its own checks; this object's hooks and faults are not consulted for the
    // call, but it is still recorded here under this object's kind.
    hr = delegate->Invoke(member, IID_NULL, lcid, flags, params, result, exception, argError);
  } else if (found == nullptr || (flags & found->kinds) == 0) {
    hr = DISP_E_MEMBERNOTFOUND;
  } else if (params != nullptr && params->cArgs > 0 && params->rgvarg == nullptr) {
    hr = E_INVALIDARG;
  } else if (params != nullptr && params->cNamedArgs > 0 &&
             ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) == 0 || params->cNamedArgs > 1 ||
              params->rgdispidNamedArgs == nullptr || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)) {
    // The one named argument accepted is the value of a put.
    hr = DISP_E_NONAMEDARGS;
  } else if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0 &&
             (params == nullptr || params->cNamedArgs != 1)) {
    hr = DISP_E_PARAMNOTFOUND;
  } else if (params != nullptr && params->cArgs - params->cNamedArgs > found->declared) {
    // Too few arguments pass this check: Item without an index gets as far as Serve, where Key
    // answers DISP_E_PARAMNOTFOUND; Item with two is refused here.
    hr = DISP_E_BADPARAMCOUNT;
  } else {
    // What a test has happen meanwhile (a user opening a document) runs first, outside every lock.
    for (const std::function<void()>& work : session_->HooksFor(kind_, member)) work();
    // Looked up after the hooks have run, so a hook can add or clear the fault that decides this
    // very call. When a fault applies, Serve does not run.
    Fault fault;
    if (session_->FailureFor(kind_, member, fault, flags)) {
      if (fault.hasDescription && exception != nullptr) {
        exception->scode = fault.hr;
        exception->bstrSource = SysAllocString(Source());
        exception->bstrDescription = SysAllocString(fault.description.c_str());
        hr = DISP_E_EXCEPTION;
      } else {
        // Without a description, or without an EXCEPINFO to carry it, the caller gets the bare
        // code.
        hr = fault.hr;
      }
    } else {
      Call call(member, flags, params, result, argError);
      hr = Serve(call);
      // A member may have set a result before failing; clearing it keeps the caller from receiving
      // a value, or a reference, along with an error.
      if (FAILED(hr) && result != nullptr) VariantClear(result);
      // Raised() is S_OK until Raise is called, which no failure equals, so a plain error code
      // from Serve passes through unchanged.
      if (FAILED(hr) && call.Raised() == hr && exception != nullptr) {
        exception->scode = hr;
        exception->bstrSource = SysAllocString(Source());
        exception->bstrDescription = SysAllocString(call.RaisedText().c_str());
        hr = DISP_E_EXCEPTION;
      }
    }
  }
  record.hr = hr;
  record.result = FAILED(hr) ? "error:" + Hex(hr) : result != nullptr ? Describe(*result) : "empty";
  session_->Record(std::move(record));
  return hr;
}

HRESULT STDMETHODCALLTYPE Object::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = window_;
  return window_ != nullptr ? S_OK : E_FAIL;
}

void Object::SetEvents(std::vector<IID> iids) {
  // Copied first, because the next line moves the list away. That line also replaces any earlier
  // connection points.
  events_ = iids;
  points_ = std::make_unique<Points>(static_cast<IConnectionPointContainer*>(this), std::move(iids));
}

void Object::FireAll(DISPID dispid, const std::vector<VARIANT*>& arguments) {
  // Walks a copy, so a sink whose handler leads to SetEvents cannot invalidate the loop.
  for (const IID& iid : std::vector<IID>(events_)) Fire(iid, dispid, arguments);
}

HRESULT STDMETHODCALLTYPE Object::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points_ == nullptr) return E_NOTIMPL;
  return points_->points.EnumConnectionPoints(points);
}

HRESULT STDMETHODCALLTYPE Object::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (points_ == nullptr) {
    // The out pointer is nulled even on failure, so the caller never reads a stale one.
    if (point != nullptr) *point = nullptr;
    return CONNECT_E_NOCONNECTION;
  }
  return points_->points.FindConnectionPoint(riid, point);
}

void Object::Fire(const IID& iid, DISPID dispid, std::vector<VARIANT*> arguments) {
  if (points_ == nullptr) return;
  std::vector<VARIANT> reversed;
  // A shallow copy in Automation's last-first order. The caller keeps ownership of the values, so
  // they are not cleared here, and none of the pointers may be null.
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) reversed.push_back(**it);
  for (IUnknown* sink : points_->points.Sinks(iid)) {
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    // The cast relies on each sink advised for iid being held as its IDispatch pointer. The return
    // value is ignored, so one failing sink does not keep the event from the rest.
    static_cast<IDispatch*>(sink)->Invoke(dispid, IID_NULL, 0x400, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&result);
    // Each sink in the list comes with a reference, given back once its call is over.
    sink->Release();
  }
}

// ---- collections ----

Collection::Collection(std::shared_ptr<Session> session, const char* kind, std::vector<IID> iids, DISPID count,
                       DISPID item, List list, Name name, std::vector<Member> more,
                       std::function<HRESULT(Call&)> serveMore, std::function<HRESULT()> gone)
    : Object(std::move(session), kind, std::move(iids),
             [&] {
               std::vector<Member> members{{count, kGet, 0}, {item, kMethodGet, 1}, {DISPID_NEWENUM, kMethodGet, 0}};
               members.insert(members.end(), more.begin(), more.end());
               return members;
             }()),
      count_(count),
      item_(item),
      list_(std::move(list)),
      name_(std::move(name)),
      more_(std::move(serveMore)),
      gone_(std::move(gone)) {}

HRESULT Collection::Serve(Call& call) {
  // Asked before anything else, so that a dead server fails Count, Item and the extra members
  // alike, without touching the list.
  if (gone_ != nullptr) {
    const HRESULT hr = gone_();
    if (FAILED(hr)) return hr;
  }
  if (call.Id() == count_) {
    std::vector<IDispatch*> items = list_();
    // Holes are counted, which keeps Count in step with the highest index Item accepts.
    const LONG n = static_cast<LONG>(items.size());
    ReleaseAll(items);
    return call.Return(n);
  }
  if (call.Id() == item_) {
    LONG index = 0;
    std::u16string name;
    bool byName = false;
    HRESULT hr = call.Key(1, index, name, byName);
    if (FAILED(hr)) return hr;
    // Fetched after the key is known to be good, so the early return above has no references to
    // give back.
    std::vector<IDispatch*> items = list_();
    IDispatch* chosen = nullptr;
    hr = DISP_E_BADINDEX;
    if (byName) {
      for (IDispatch* item : items) {
        // Holes have no name and are skipped. The comparison is exact, the first match wins, and a
        // collection without a naming function answers DISP_E_BADINDEX to any name.
        if (item != nullptr && name_ != nullptr && name_(item) == name) {
          chosen = item;
          hr = S_OK;
          break;
        }
      }
    } else if (index >= 1 && static_cast<size_t>(index) <= items.size()) {
      // The range test comes before the cast, so 0 and negative indexes never wrap round. With
      // three items, index 3 takes items[2]; a hole leaves chosen null with S_OK, which is
      // returned as Nothing.
      chosen = items[static_cast<size_t>(index) - 1];
      hr = S_OK;
    }
    // The item's own reference must be taken before the list is released, as the list may hold the
    // last one.
    if (chosen != nullptr) chosen->AddRef();
    ReleaseAll(items);
    return SUCCEEDED(hr) ? call.Return(chosen) : hr;
  }
  if (call.Id() == DISPID_NEWENUM) {
    // The enumerator takes over the references of this one reading of the list, so later changes
    // to the collection do not show in an enumeration under way.
    IEnumVARIANT* enumerator = NewEnumerator(list_());
    if (enumerator == nullptr) return E_OUTOFMEMORY;
    VARIANT* result = call.Result();
    VariantClear(result);
    result->vt = VT_UNKNOWN;
    result->punkVal = enumerator;
    return S_OK;
  }
  // Invoke lets through declared members only, so what arrives here is one of the extra members
  // given to the constructor.
  return more_ != nullptr ? more_(call) : DISP_E_MEMBERNOTFOUND;
}

namespace {

// Walks a fixed list of objects. It owns one reference to each and needs them all non-null, which
// NewEnumerator sees to, since Next and Clone call AddRef without a test.
class Enumerator final : public IEnumVARIANT {
 public:
  explicit Enumerator(std::vector<IDispatch*> items) : items_(std::move(items)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumVARIANT) {
      AddRef();
      *object = static_cast<IEnumVARIANT*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    // A caller may leave out fetched when asking for a single item, since S_OK or S_FALSE then
    // tells it enough.
    if (items == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    for (; n < count && at_ < items_.size(); ++n, ++at_) {
      VariantInit(&items[n]);
      items[n].vt = VT_DISPATCH;
      items[n].pdispVal = items_[at_];
      items_[at_]->AddRef();
    }
    if (fetched != nullptr) *fetched = n;
    // S_FALSE marks a short batch: with five items and the position at 3, asking for four hands
    // out two and leaves the position at the end.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const size_t left = items_.size() - at_;
    // Limited to what is left, so the position never passes the end and the subtraction above
    // cannot wrap.
    at_ += std::min<size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override {
    if (copy == nullptr) return E_POINTER;
    std::vector<IDispatch*> items = items_;
    // The copy releases its list on its own, so it needs a reference of its own to each item.
    for (IDispatch* item : items) item->AddRef();
    auto* made = new (std::nothrow) Enumerator(std::move(items));
    if (made == nullptr) return E_OUTOFMEMORY;
    made->at_ = at_;
    *copy = made;
    return S_OK;
  }

 private:
  // Private, so the object can be destroyed through Release alone.
  ~Enumerator() { ReleaseAll(items_); }
  std::atomic<ULONG> refs_{1};
  std::vector<IDispatch*> items_;
  size_t at_ = 0;
};

}  // namespace

// Takes over the references in items, whether it succeeds or returns null; the caller must not
// release them afterwards.
IEnumVARIANT* NewEnumerator(std::vector<IDispatch*> items) {
  std::vector<IDispatch*> kept;
  for (IDispatch* item : items)
    if (item != nullptr) kept.push_back(item);
  auto* made = new (std::nothrow) Enumerator(std::move(kept));
  if (made == nullptr) {
    // kept held the same pointers without extra references, so releasing through items gives each
    // back exactly once.
    for (IDispatch* item : items)
      if (item != nullptr) item->Release();
  }
  return made;
}

void ReleaseAll(std::vector<IDispatch*>& items) {
  for (IDispatch* item : items)
    if (item != nullptr) item->Release();
  // Emptied so that a second call on the same list releases nothing twice.
  items.clear();
}

}  // namespace QivPlat::Office::Kit
