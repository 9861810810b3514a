// What Word's user does at a content control, told to the document's sinks as Word tells them: see
// Hosts::TypeIntoControl and Hosts::LeaveControl in plat/office.h. Built on the hosts' own calls, so
// every step is recorded and can fail on request as any other.
#include "plat/office.h"

#include <string>

namespace QivPlat::Office {

namespace {

// One call by DISPID with arguments in parameter order; the result's object or null.
HRESULT WordEventCall(IDispatch* target, DISPID id, WORD flags, std::vector<VARIANT> arguments, VARIANT* result) {
  // DISPPARAMS holds the arguments last first, so the list given in parameter order is turned
  // round: for {control, text}, rgvarg[0] is the text and rgvarg[1] the control.
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPID named = DISPID_PROPERTYPUT;
  // A property put has to name its new value DISPID_PROPERTYPUT; any other call passes no named
  // arguments.
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), (flags & DISPATCH_PROPERTYPUT) != 0 ? &named : nullptr,
                    static_cast<UINT>(reversed.size()), (flags & DISPATCH_PROPERTYPUT) != 0 ? 1u : 0u};
  return target->Invoke(id, IID_NULL, 0x400, flags, &params, result, nullptr, nullptr);
}

IDispatch* WordEventObject(IDispatch* from, DISPID id, std::vector<VARIANT> arguments = {}) {
  // Null in gives null out, so lookups can be chained and only the last result needs a check. A
  // returned object carries a reference that the caller must release.
  if (from == nullptr) return nullptr;
  VARIANT result;
  VariantInit(&result);
  const WORD flags = arguments.empty() ? DISPATCH_PROPERTYGET : DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  if (FAILED(WordEventCall(from, id, flags, std::move(arguments), &result)) || result.vt != VT_DISPATCH) {
    VariantClear(&result);
    return nullptr;
  }
  return result.pdispVal;
}

HRESULT WordEventPutText(IDispatch* target, DISPID id, const std::u16string& text) {
  VARIANT value;
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  const HRESULT hr = WordEventCall(target, id, DISPATCH_PROPERTYPUT, {value}, nullptr);
  // The string stays owned here, so it is freed whether the put worked or not.
  SysFreeString(value.bstrVal);
  return hr;
}

void WordEventDrop(IDispatch* object) {
  if (object != nullptr) object->Release();
}

// The n-th content control of Word's active document, with a reference; null when there is none.
IDispatch* WordEventControl(Hosts& hosts, unsigned n) {
  IDispatch* application = hosts.Application(Host::Word);
  IDispatch* document = WordEventObject(application, 3);
  IDispatch* controls = WordEventObject(document, 508);
  VARIANT index;
  index.vt = VT_I4;
  index.lVal = static_cast<LONG>(n);
  // The index counts from 1; an n outside the collection makes the call fail, which comes back as
  // null.
  IDispatch* control = WordEventObject(controls, 0, {index});
  WordEventDrop(controls);
  WordEventDrop(document);
  WordEventDrop(application);
  return control;
}

}  // namespace

bool Hosts::TypeIntoControl(unsigned n, const std::u16string& text, std::u16string* stored) {
  bool done = false;
  Run([&] {
    IDispatch* control = WordEventControl(*this, n);
    if (control == nullptr) return;
    IDispatch* range = WordEventObject(control, 1);
    if (range != nullptr) WordEventPutText(range, 0, text);
    BSTR content = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    VARIANT given;
    given.vt = VT_DISPATCH;
    given.pdispVal = control;
    VARIANT byReference;
    byReference.vt = VT_BYREF | VT_BSTR;
    byReference.pbstrVal = &content;
    // The sinks get the text by reference and may put another string in its place. It is therefore
    // read back after the event, and what is freed is the string that content holds then, not
    // necessarily the one allocated above.
    FireEvent(Host::Word, EventSource::WordDocument, 16, {&given, &byReference});
    const std::u16string kept(content != nullptr ? content : u"", content != nullptr ? SysStringLen(content) : 0);
    SysFreeString(content);
    IDispatch* mapping = WordEventObject(control, 4);
    IDispatch* node = WordEventObject(mapping, 2);
    // Only a mapped control has a node to write to. Without one, or when the put fails, stored is
    // left alone and the call answers false, though the range already shows the typed text.
    if (node != nullptr && SUCCEEDED(WordEventPutText(node, 0x60030009, kept))) {
      if (range != nullptr) WordEventPutText(range, 0, kept);
      if (stored != nullptr) *stored = kept;
      done = true;
    }
    WordEventDrop(node);
    WordEventDrop(mapping);
    WordEventDrop(range);
    control->Release();
  });
  return done;
}

bool Hosts::LeaveControl(unsigned n, bool& cancelled) {
  bool done = false;
  cancelled = false;
  Run([&] {
    IDispatch* control = WordEventControl(*this, n);
    if (control == nullptr) return;
    VARIANT_BOOL flag = VARIANT_FALSE;
    VARIANT given;
    given.vt = VT_DISPATCH;
    given.pdispVal = control;
    VARIANT byReference;
    byReference.vt = VT_BYREF | VT_BOOL;
    byReference.pboolVal = &flag;
    // The sinks can set the flag through the pointer. It starts false, so an event that no sink
    // answers cancels nothing.
    done = FireEvent(Host::Word, EventSource::WordDocument, 14, {&given, &byReference});
    cancelled = flag != VARIANT_FALSE;
    control->Release();
  });
  return done;
}

}  // namespace QivPlat::Office
