// The move box's late-bound calls of Outlook's object model, by dispatch id: each answers the
// result and puts the reason of a failure into a text (Outlook's own description when it gave one).
#pragma once

#include "plat/com.h"
#include "plat/variant.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn::MoveCalls {

using QivGuiBase::AnsiStr;

inline AnsiStr FailureText(HRESULT hr, EXCEPINFO& exception) {
  AnsiStr text;
  if (exception.bstrDescription != nullptr && exception.bstrDescription[0] != 0)
    text = QivGuiBase::FmtArgs("%s (0x%08X)", AnsiStr(QivGuiBase::WideStr(exception.bstrDescription)).GetStr(),
                               static_cast<unsigned>(hr));
  else
    text = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(hr));
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrHelpFile);
  return text;
}

// A member called with the arguments in parameter order; the result empty on failure.
inline HRESULT Call(IDispatch* object, DISPID id, WORD flags, AnsiStr& error, VARIANT& result, VARIANT* arguments = nullptr,
                    unsigned count = 0) {
  VariantInit(&result);
  if (object == nullptr) {
    error = AnsiStr("no object");
    return E_POINTER;
  }
  // Invoke takes the arguments last first.
  VARIANT reversed[2];
  for (unsigned i = 0; i < count && i < 2; ++i) reversed[count - 1 - i] = arguments[i];
  DISPID named = DISPID_PROPERTYPUT;
  const bool put = flags == DISPATCH_PROPERTYPUT;
  DISPPARAMS params{count != 0 ? reversed : nullptr, put ? &named : nullptr, count, put ? 1u : 0u};
  EXCEPINFO exception{};
  const HRESULT hr =
      object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, put ? nullptr : &result, &exception, nullptr);
  if (FAILED(hr)) {
    error = FailureText(hr, exception);
    VariantClear(&result);
  }
  return hr;
}

inline HRESULT GetText(IDispatch* object, DISPID id, AnsiStr& text, AnsiStr& error) {
  text = AnsiStr();
  VARIANT result;
  HRESULT hr = Call(object, id, DISPATCH_PROPERTYGET, error, result);
  if (SUCCEEDED(hr)) {
    if (result.vt == VT_BSTR) {
      if (result.bstrVal != nullptr) text = AnsiStr(QivGuiBase::WideStr(result.bstrVal));
    } else if (result.vt != VT_EMPTY && result.vt != VT_NULL) {
      hr = DISP_E_TYPEMISMATCH;
      error = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(hr));
    }
  }
  VariantClear(&result);
  return hr;
}

// A new reference through out, or null with the reason (an empty result is a failure too).
inline HRESULT GetObject(IDispatch* object, DISPID id, IDispatch*& out, AnsiStr& error, WORD flags = DISPATCH_PROPERTYGET,
                         VARIANT* arguments = nullptr, unsigned count = 0) {
  out = nullptr;
  VARIANT result;
  HRESULT hr = Call(object, id, flags, error, result, arguments, count);
  if (SUCCEEDED(hr) && (result.vt == VT_DISPATCH || result.vt == VT_UNKNOWN) && result.punkVal != nullptr) {
    void* dispatch = nullptr;
    if (SUCCEEDED(result.punkVal->QueryInterface(IID_IDispatch, &dispatch))) out = static_cast<IDispatch*>(dispatch);
  }
  VariantClear(&result);
  if (SUCCEEDED(hr) && out == nullptr) {
    hr = E_NOINTERFACE;
    error = AnsiStr("no object");
  }
  return hr;
}

inline HRESULT GetLong(IDispatch* object, DISPID id, LONG& value, AnsiStr& error) {
  value = 0;
  VARIANT result;
  HRESULT hr = Call(object, id, DISPATCH_PROPERTYGET, error, result);
  if (SUCCEEDED(hr)) {
    hr = VariantChangeType(&result, &result, 0, VT_I4);
    if (SUCCEEDED(hr))
      value = result.lVal;
    else
      error = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(hr));
  }
  VariantClear(&result);
  return hr;
}

inline HRESULT GetBool(IDispatch* object, DISPID id, bool& value, AnsiStr& error) {
  value = false;
  VARIANT result;
  HRESULT hr = Call(object, id, DISPATCH_PROPERTYGET, error, result);
  if (SUCCEEDED(hr)) {
    hr = VariantChangeType(&result, &result, 0, VT_BOOL);
    if (SUCCEEDED(hr))
      value = result.boolVal != VARIANT_FALSE;
    else
      error = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(hr));
  }
  VariantClear(&result);
  return hr;
}

}  // namespace OxAddIn::MoveCalls
