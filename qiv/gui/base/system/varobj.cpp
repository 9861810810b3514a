// Late-bound automation calls, goals, automation objects and collections.
#include "qiv/gui/base/system/varobj.h"

#include <cstdio>
#include <new>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/oleerror.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/escape.h"

namespace QivGuiBase {
namespace {

constexpr DWORD kCallFailedEvent = 1000;
constexpr LCID kUserDefaultLocale = 0x400;

// Lines of the automation layer in the base library's category; level 4 marks a failure.
void Trace(unsigned level, const char* text) { QivGuiTrace::TraceStr(0x1000, level, "QIVGUI", "varobj", 0, text); }

// Automation's mark for an optional argument left out, so a caller need only fill the arguments it
// wants. The slot is initialised, not cleared, because a newly allocated one holds no valid type
// yet and clearing could free a garbage pointer.
void Omit(VARIANT& slot) {
  VariantInit(&slot);
  slot.vt = VT_ERROR;
  slot.scode = DISP_E_PARAMNOTFOUND;
}

}  // namespace

// ---- Invocation ----

Invocation::Invocation(IDispatch* target, long dispid, const char* member, unsigned count, bool quiet,
                       unsigned long locale) {
  VariantInit(&single_);
  VariantInit(&result_);
  Init(target, nullptr, member, dispid, count, quiet, locale);
}

Invocation::Invocation(IDispatch* target, const char* object, const char* member, long dispid, unsigned count,
                       bool quiet, unsigned long locale) {
  VariantInit(&single_);
  VariantInit(&result_);
  Init(target, object, member, dispid, count, quiet, locale);
}

Invocation::~Invocation() { Exit(); }

// Overwrites the target, the array and both variants without releasing them, so a second Init
// needs an Exit before it. message_ is not reset. The status starts as S_FALSE, which is not
// negative: a call not yet made does not count as failed.
void Invocation::Init(IDispatch* target, const char* object, const char* member, long dispid, unsigned count,
                      bool quiet, unsigned long locale) {
  status_ = S_FALSE;
  if (target != nullptr) target->AddRef();
  target_ = target;
  object_ = object;
  member_ = member;
  dispid_ = dispid;
  count_ = count;
  args_ = nullptr;
  VariantInit(&single_);
  // A single argument lives in single_ and needs no allocation; with no arguments neither place is
  // used.
  if (count > 1) {
    // Outside input never chooses the count, but a failed allocation must not lead to a call with a
    // null list: Invoke then fails with E_OUTOFMEMORY.
    args_ = new (std::nothrow) VARIANT[count];
    if (args_ != nullptr) {
      for (unsigned i = 0; i < count; ++i) Omit(args_[i]);
    }
  }
  VariantInit(&result_);
  quiet_ = quiet;
  locale_ = static_cast<LCID>(locale);
}

// count_ must still be the count the array was allocated with, since it bounds the clearing.
// Cleared variants and nulled pointers make a second Exit harmless, and a later Invoke answers
// E_UNEXPECTED.
void Invocation::Exit() {
  status_ = CO_E_RELEASED;
  VariantClear(&result_);
  VariantClear(&single_);
  if (args_ != nullptr) {
    for (unsigned i = 0; i < count_; ++i) VariantClear(&args_[i]);
    delete[] args_;
    args_ = nullptr;
  }
  if (target_ != nullptr) target_->Release();
  target_ = nullptr;
}

// With a count of 3, argument 1 is args_[2] and argument 3 is args_[0]. A number without a slot
// gets result_, so the caller always has a valid place to write, and Invoke clears that value
// before the call.
VARIANT& Invocation::Slot(unsigned n) {
  if (n == 0 || n > count_) return result_;
  if (count_ == 1) return single_;
  if (args_ == nullptr) return result_;
  return args_[count_ - n];
}

VARIANT& Invocation::Arg(unsigned n) {
  VARIANT& slot = Slot(n);
  // Releases the text or object of an earlier setting of the same argument. From here until it is
  // filled the slot is VT_EMPTY, no longer marked as omitted.
  VariantClear(&slot);
  return slot;
}

Invocation& Invocation::Arg(unsigned n, const AnsiStr& text) {
  VARIANT& slot = Arg(n);
  const WideStr wide(text);
  slot.vt = VT_BSTR;
  // The slot owns this copy; VariantClear frees it in Exit or when the argument is set again.
  slot.bstrVal = SysAllocStringLen(wide.GetStr(), wide.GetLen());
  return *this;
}

Invocation& Invocation::Arg(unsigned n, long value) {
  VARIANT& slot = Arg(n);
  slot.vt = VT_I4;
  slot.lVal = static_cast<LONG>(value);
  return *this;
}

Invocation& Invocation::Arg(unsigned n, IDispatch* object) {
  VARIANT& slot = Arg(n);
  // The slot needs a reference of its own because VariantClear releases one. A null object is
  // passed as VT_DISPATCH with a null pointer, not as an omitted argument.
  if (object != nullptr) object->AddRef();
  slot.vt = VT_DISPATCH;
  slot.pdispVal = object;
  return *this;
}

Invocation& Invocation::Arg(unsigned n, IUnknown* object) {
  VARIANT& slot = Arg(n);
  if (object != nullptr) object->AddRef();
  slot.vt = VT_UNKNOWN;
  slot.punkVal = object;
  return *this;
}

Invocation& Invocation::Arg(unsigned n, bool value) {
  VARIANT& slot = Arg(n);
  slot.vt = VT_BOOL;
  // VARIANT_TRUE is -1, with all bits set, so a C++ true must not be stored as 1.
  slot.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return *this;
}

Invocation& Invocation::Invoke(unsigned short flags) {
  // This check and the next set only the status: no call is made, and neither a message nor an
  // event results.
  if (target_ == nullptr) {
    status_ = E_UNEXPECTED;
    return *this;
  }
  if (count_ > 1 && args_ == nullptr) {
    status_ = E_OUTOFMEMORY;
    return *this;
  }
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{count_ == 1 ? &single_ : args_, nullptr, count_, 0};
  // A property put must name its new value DISPID_PROPERTYPUT. Named arguments come first in the
  // array, and slot 0 holds the last argument, so the one name falls on the value even when the
  // property also takes index arguments.
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  // A result of an earlier call would otherwise be overwritten and leak.
  VariantClear(&result_);
  EXCEPINFO exception{};
  UINT argError = 0;
  status_ = target_->Invoke(dispid_, IID_NULL, locale_, flags, &params, &result_, &exception, &argError);
  if (status_ >= 0) return *this;
  // The reason is fetched for quiet calls too; quiet_ only decides whether it reaches message_ and
  // the event.
  const AnsiStr reason(FetchMessageText(exception, target_));
  if (!quiet_) Report(reason, flags, argError);
  return *this;
}

// Two failures with the reasons A and B leave "A / B" in message_, while each event carries only
// the reason of its own call.
void Invocation::Report(const AnsiStr& reason, unsigned short flags, UINT argError) {
  if (reason.IsValid()) {
    if (message_.IsValid()) message_ += " / ";
    message_ += reason;
  }
  // The general text for the status is used only when no reason has been collected, neither now
  // nor by an earlier call on this object.
  if (!message_.IsValid()) message_ = CleanStrPunct(GetErrorMessage(static_cast<DWORD>(status_), nullptr, nullptr, false, 0, 1));
  // Five is the most that can be filled: three fixed fields, and two that are added only when
  // argError is not zero or a reason exists.
  Internal::EventField fields[5];
  unsigned count = 0;
  fields[count++] = {"dispid", static_cast<long long>(dispid_)};
  fields[count++] = {"flags", static_cast<long long>(flags)};
  // The cast through int32_t keeps the sign, so 0x80020009 is reported as -2147352567.
  fields[count++] = {"hr", static_cast<long long>(static_cast<int32_t>(status_))};
  if (argError != 0) fields[count++] = {"errorarg", static_cast<long long>(argError)};
  if (reason.IsValid()) fields[count++] = {"errormessage", 0, reason.GetStr()};
  Internal::RaiseEvent("QIVGUI", kCallFailedEvent, "OLE Automation call failed", ReportCategoryInternal,
                       ReportEventError, fields, count);
}

// The conversion replaces the stored result, so the order of reads matters: a text "007" read here
// gives 7, and reading it as text afterwards gives "7". A failed conversion makes the status
// negative, and later reads then give their empty values.
Invocation& Invocation::Res(long& value) {
  value = 0;
  if (status_ < 0) return *this;
  status_ = VariantChangeType(&result_, &result_, 0, VT_I4);
  if (status_ >= 0) value = result_.lVal;
  return *this;
}

Invocation& Invocation::Res(AnsiStr& value) {
  value = AnsiStr();
  if (status_ < 0) return *this;
  status_ = VariantChangeType(&result_, &result_, 0, VT_BSTR);
  // A null BSTR is a valid empty text in automation, so it leaves the value empty without a
  // failure.
  if (status_ >= 0 && result_.bstrVal != nullptr) value = AnsiStr(WideStr(result_.bstrVal));
  return *this;
}

Invocation& Invocation::Res(bool& value) {
  value = false;
  if (status_ < 0) return *this;
  status_ = VariantChangeType(&result_, &result_, 0, VT_BOOL);
  value = status_ >= 0 && result_.boolVal != 0;
  return *this;
}

Invocation& Invocation::Res(IDispatch** value) {
  if (value == nullptr) return *this;
  *value = nullptr;
  if (status_ < 0) return *this;
  if (result_.vt == VT_DISPATCH && result_.pdispVal != nullptr) {
    // result_ keeps its own reference and drops it at the next call or in Exit; the caller's
    // pointer needs a separate one, which the caller must release. A result that holds no object
    // leaves null with a status that is still successful, so check the pointer as well.
    result_.pdispVal->AddRef();
    *value = result_.pdispVal;
  } else if (result_.vt == VT_UNKNOWN && result_.punkVal != nullptr) {
    status_ = result_.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(value));
  }
  return *this;
}

Invocation& Invocation::Res(IUnknown** value) {
  if (value == nullptr) return *this;
  *value = nullptr;
  if (status_ < 0) return *this;
  if (result_.vt == VT_UNKNOWN && result_.punkVal != nullptr) {
    result_.punkVal->AddRef();
    *value = result_.punkVal;
  } else if (result_.vt == VT_DISPATCH && result_.pdispVal != nullptr) {
    // Asks the object instead of converting the pointer, because COM guarantees the same IUnknown
    // pointer per object only through QueryInterface. The call also adds the caller's reference.
    status_ = result_.pdispVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(value));
  }
  return *this;
}

Invocation& Invocation::Msg(AnsiStr& message) {
  message = message_.Copy();
  return *this;
}

// ---- goals ----

void InvocationGoal::Set(Invocation& call) {
  status_ = static_cast<HRESULT>(static_cast<long>(call));
  // Success leaves an earlier detail in place, and so does a failure whose cleaned message is
  // empty.
  if (status_ >= 0) return;
  AnsiStr message;
  call.Msg(message);
  AnsiStr cleaned = CleanStrPunct(message);
  if (!cleaned.IsValid()) return;
  cleaned += '.';
  // Quotes and backslashes within the reason are escaped, so the detail stays one quoted piece
  // when it is joined to the goal's sentence.
  detail_ = ExtendedEscapeQuote(cleaned, '"', '"', '\\');
}

void InvocationGoal::Set(long status, const AnsiStr& detail) {
  status_ = static_cast<HRESULT>(status);
  // The detail is taken as it stands: the text of a sub-goal is already quoted and must not be
  // escaped again.
  if (status_ < 0) detail_ = detail;
}

AnsiStr InvocationGoal::Get() const {
  // A success that has a detail still gives the full text. For the goal "open the document" and
  // the detail "Not found." in quotes, the result is "Failed to open the document.""Not found."
  // with no space between the two pieces.
  if (status_ >= 0 && !detail_.IsValid()) return AnsiStr();
  AnsiStr text("\"Failed to ");
  text += goal_ != nullptr ? goal_ : "";
  text += ".\"";
  text += detail_;
  return text;
}

// The text is written only here, so the caller's string must outlive this object and holds no
// outcome before it ends.
InvocationResult::~InvocationResult() { *target_ = Get(); }

// The parent must outlive the sub-goal. It takes over this status even on success, so the sub-goal
// that ends last decides; one that was never given an outcome hands up E_FAIL.
InvocationSubGoal::~InvocationSubGoal() { parent_->Set(Status(), Get()); }

// ---- AutomationObject ----

AutomationObject::~AutomationObject() { Exit(); }

AutomationObject& AutomationObject::Init(IDispatch* target) {
  // The new reference is taken before the old one is released, so binding the object already held
  // cannot destroy it. A null target releases what is held and leaves CO_E_RELEASED; on an empty
  // object it changes nothing.
  if (target != nullptr) target->AddRef();
  if (target_ != nullptr) {
    target_->Release();
    target_ = nullptr;
    status_ = CO_E_RELEASED;
  }
  if (target != nullptr) {
    target_ = target;
    status_ = S_OK;
  }
  return *this;
}

AutomationObject& AutomationObject::Init(InitMode mode, IDispatch* target) {
  if (mode != InitOrdinary) Trace(1, "AutomationObject: extended init mode ignored");
  return Init(target);
}

void AutomationObject::Exit() {
  if (target_ != nullptr) target_->Release();
  target_ = nullptr;
  status_ = CO_E_RELEASED;
}

void AutomationObject::Exit(ExitMode mode) {
  if (mode != ExitOrdinary) Trace(1, "AutomationObject: extended exit mode ignored");
  Exit();
}

bool AutomationObject::CanInitFrom(const AutomationObject& other) {
  if (other.status_ >= 0) return true;
  status_ = other.status_;
  message_ = other.message_;
  return false;
}

// Made to be called in pairs with the same variable. If the property is 1 and level is 3, the
// first call sets 3 and hands back 1, and a second call sets 1 again. If the property was 3
// already, level becomes 0 and the second call does nothing.
bool AutomationObject::ModifySecurity(long dispid, long& level, long* failure) const {
  if (target_ == nullptr) {
    if (failure != nullptr) *failure = E_UNEXPECTED;
    return false;
  }
  if (level == 0) return true;
  long seen = 0;
  HRESULT got;
  {
    Invocation get(target_, dispid, nullptr, 0, false, kUserDefaultLocale);
    get.Get(seen);
    got = static_cast<HRESULT>(static_cast<long>(get));
    get.Msg(message_);
  }
  if (got >= 0) {
    if (seen == level) {
      level = 0;
      return true;
    }
    Invocation put(target_, dispid, nullptr, 1, false, kUserDefaultLocale);
    put.Put(level);
    put.Msg(message_);
    got = static_cast<HRESULT>(static_cast<long>(put));
    if (got >= 0) {
      char text[96];
      snprintf(text, sizeof(text), "AutomationObject::ModifySecurity: %ld seen, %ld set", seen, level);
      Trace(1, text);
      level = seen;
      return true;
    }
  }
  // Reached when either the read or the write failed; got holds the status of whichever it was,
  // and seen is 0 if the read failed.
  char text[96];
  snprintf(text, sizeof(text), "AutomationObject::ModifySecurity: %ld seen, %ld required", seen, level);
  Trace(4, text);
  if (failure != nullptr) *failure = got;
  return false;
}

// ---- CollectionObject ----

CollectionObject::CollectionObject(const AutomationObject& parent, long dispid) {
  InitCollection(static_cast<IDispatch*>(parent), dispid);
}

// Runs before the base destructor, so the enumerator is released ahead of the collection it walks.
CollectionObject::~CollectionObject() { ExitCollection(); }

CollectionObject& CollectionObject::ExitCollection() {
  if (enumerator_ != nullptr) enumerator_->Release();
  enumerator_ = nullptr;
  return *this;
}

// Fetches the collection from the parent's property, then its enumerator through DISPID_NEWENUM,
// and binds the collection only once the enumerator has been reset. Both local references are
// dropped on the way out, as Init takes its own.
CollectionObject& CollectionObject::InitCollection(IDispatch* parent, long dispid) {
  ExitCollection();
  if (parent == nullptr) {
    status_ = E_UNEXPECTED;
    message_ = AnsiStr();
    return *this;
  }
  IDispatch* collection = nullptr;
  {
    Invocation get(parent, dispid, nullptr, 0, false, kUserDefaultLocale);
    get.Get(&collection);
    status_ = static_cast<HRESULT>(static_cast<long>(get));
    if (status_ < 0) get.Msg(message_);
  }
  // A successful call may still deliver no object. The status then stays successful without an
  // enumerator, which is why BindNext checks both.
  if (status_ < 0 || collection == nullptr) {
    if (collection != nullptr) collection->Release();
    return *this;
  }
  IUnknown* source = nullptr;
  {
    Invocation get(collection, DISPID_NEWENUM, nullptr, 0, false, kUserDefaultLocale);
    get.Get(&source);
    status_ = static_cast<HRESULT>(static_cast<long>(get));
    if (status_ < 0) get.Msg(message_);
  }
  if (status_ >= 0 && source != nullptr) {
    status_ = source->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator_));
    if (status_ < 0) enumerator_ = nullptr;
    if (enumerator_ != nullptr) {
      status_ = enumerator_->Reset();
      if (status_ >= 0) Init(collection);
    }
  }
  if (source != nullptr) source->Release();
  collection->Release();
  return *this;
}

bool CollectionObject::BindNext(AutomationObject& item) {
  if (status_ < 0 || enumerator_ == nullptr) return false;
  VARIANT element;
  VariantInit(&element);
  status_ = enumerator_->Next(1, &element, nullptr);
  // At the end Next answers S_FALSE, which is not negative, so the test is for S_OK exactly. The
  // kept status lets the caller tell the end from a failure.
  if (status_ != S_OK) {
    VariantClear(&element);
    return false;
  }
  bool bound = false;
  if (element.vt == VT_DISPATCH) {
    // The item takes its own reference, so clearing the element below does not take the object
    // away from it. An element of another type leaves the item unchanged and gives false while the
    // status stays S_OK.
    item.Init(element.pdispVal);
    bound = element.pdispVal != nullptr || item.IsValid();
  }
  VariantClear(&element);
  return bound;
}

}  // namespace QivGuiBase
