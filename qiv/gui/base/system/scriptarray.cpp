// Script arrays read through IDispatch. See scriptarray.h.
#include "qiv/gui/base/system/scriptarray.h"

#include <cstdio>

#include "qiv/gui/base/values/valtext.h"

namespace QivGuiBase {

namespace {

// Reads the property of that name with a property get in the system default locale; false when the
// name is unknown or the call fails. result is cleared by the caller.
bool GetProperty(IDispatch* object, const char16_t* name, VARIANT& result) {
  char16_t buffer[16];
  unsigned n = 0;
  while (name[n] != 0 && n < 15) {
    buffer[n] = name[n];
    ++n;
  }
  buffer[n] = 0;
  LPOLESTR names[1] = {buffer};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &id))) return false;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  return SUCCEEDED(object->Invoke(id, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                                  nullptr));
}

}  // namespace

unsigned GetJScriptArrayLength(IDispatch* array) {
  if (array == nullptr) return 0;
  VARIANT result;
  VariantInit(&result);
  unsigned length = 0;
  if (GetProperty(array, u"length", result)) {
    if (result.vt == VT_I4 || SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I4))) {
      if (result.lVal > 0) length = static_cast<unsigned>(result.lVal);
    }
  }
  VariantClear(&result);
  return length;
}

WideStr GetTextFromJScriptArray(IDispatch* array, unsigned index) {
  if (array == nullptr) return WideStr();
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", index);
  char16_t name[16];
  unsigned n = 0;
  for (; digits[n] != 0; ++n) name[n] = static_cast<char16_t>(digits[n]);
  name[n] = 0;
  VARIANT result;
  VariantInit(&result);
  WideStr text;
  if (GetProperty(array, name, result)) {
    text = GetTextFromValue(&result);
    if (text.GetLen() == 0 && result.vt != VT_BSTR && SUCCEEDED(VariantChangeType(&result, &result, 0, VT_BSTR)))
      text = GetTextFromValue(&result);
  }
  VariantClear(&result);
  return text;
}

}  // namespace QivGuiBase
