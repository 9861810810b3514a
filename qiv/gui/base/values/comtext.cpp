// The text content of automation values and the trace texts of property descriptions. See valtext.h.
#include <cstdio>
#include <cstring>

#include "plat/nls.h"
#include "qiv/gui/base/system/scriptarray.h"
#include "qiv/gui/base/values/valtext.h"

namespace QivGuiBase {

namespace {

// A chain of variants by reference longer than this is taken as a loop.
constexpr unsigned kMaxReferenceDepth = 16;
// A script array claiming more elements than this is read only that far: its length comes from
// another program.
constexpr unsigned kMaxScriptElements = 1u << 20;

unsigned ElementSizeOf(DWORD type) {
  switch (type) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
      return 2;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// One dimension, data, elements, and elements of the size the type has (a smaller size would make
// the reads run past the data).
bool IsUsable(const SAFEARRAY* array, DWORD type) {
  return array != nullptr && array->pvData != nullptr && array->cDims == 1 && array->rgsabound[0].cElements != 0 &&
         array->cbElements != 0 && array->cbElements == ElementSizeOf(type);
}

WideStr BstrText(BSTR text) {
  if (text == nullptr) return WideStr();
  return WideStr(text, SysStringLen(text));
}

bool IsTextScalarType(VARTYPE base) { return base == VT_I2 || base == VT_I1 || base == VT_UI1 || base == VT_UI2; }

// Follows variants by reference; null at a null reference or a chain too long.
const VARIANT* Follow(const VARIANT* value) {
  unsigned depth = 0;
  while (value != nullptr && value->vt == (VT_BYREF | VT_VARIANT)) {
    if (++depth > kMaxReferenceDepth) return nullptr;
    value = value->pvarVal;
  }
  return value;
}

// The array of a VT_ARRAY value, by reference or not; null when there is none.
const SAFEARRAY* ArrayOf(const VARIANT* value) {
  if ((value->vt & VT_ARRAY) == 0) return nullptr;
  if (value->vt & VT_BYREF) return value->pparray != nullptr ? *value->pparray : nullptr;
  return value->parray;
}

}  // namespace

WideStr GetTextFromArray(const SAFEARRAY* array, DWORD type) {
  if (!IsUsable(array, type)) return WideStr();
  const unsigned count = array->rgsabound[0].cElements;
  switch (type) {
    case VT_I2:
    case VT_UI2:
      return WideStr(static_cast<const char16_t*>(array->pvData), count);
    case VT_BSTR:
      return BstrText(static_cast<const BSTR*>(array->pvData)[0]);
    case VT_I1:
    case VT_UI1:
      return WideStr(true, CP_ACP, static_cast<const char*>(array->pvData), count);
    default:
      return WideStr();
  }
}

unsigned GetTextFromArray(const SAFEARRAY* array, DWORD type, Store<WideStr>& texts) {
  texts.Clear();
  if (!IsUsable(array, type)) return 0;
  const unsigned count = array->rgsabound[0].cElements;
  switch (type) {
    case VT_I2:
    case VT_UI2:
    case VT_I1:
    case VT_UI1:
      texts.Append(GetTextFromArray(array, type));
      break;
    case VT_BSTR:
      for (unsigned i = 0; i < count; ++i) texts.Append(BstrText(static_cast<const BSTR*>(array->pvData)[i]));
      break;
    case VT_VARIANT:
      for (unsigned i = 0; i < count; ++i) texts.Append(GetTextFromValue(&static_cast<const VARIANT*>(array->pvData)[i]));
      break;
    default:
      break;
  }
  return texts.GetCount();
}

WideStr GetTextFromValue(const VARIANT* value) {
  value = Follow(value);
  if (value == nullptr) return WideStr();
  const VARTYPE base = value->vt & VT_TYPEMASK;
  if (IsTextScalarType(base)) return GetTextFromArray(ArrayOf(value), base);
  if (base != VT_BSTR) return WideStr();
  if (value->vt & VT_ARRAY) return GetTextFromArray(ArrayOf(value), VT_BSTR);
  if (value->vt & VT_BYREF) return value->pbstrVal != nullptr ? BstrText(*value->pbstrVal) : WideStr();
  return BstrText(value->bstrVal);
}

unsigned GetTextFromValue(const VARIANT* value, Store<WideStr>& texts) {
  texts.Clear();
  value = Follow(value);
  if (value == nullptr) return 0;
  const VARTYPE base = value->vt & VT_TYPEMASK;
  const bool array = (value->vt & VT_ARRAY) != 0;
  const bool byReference = (value->vt & VT_BYREF) != 0;
  if (IsTextScalarType(base) || (base == VT_BSTR && array) || (base == VT_VARIANT && array)) {
    if (!array) return 0;
    return GetTextFromArray(ArrayOf(value), base, texts);
  }
  if (base == VT_BSTR) {
    if (!byReference) {
      texts.Append(BstrText(value->bstrVal));
    } else if (value->pbstrVal != nullptr) {
      texts.Append(BstrText(*value->pbstrVal));
    }
    return texts.GetCount();
  }
  if (base == VT_DISPATCH && !array) {
    IDispatch* object = byReference ? (value->ppdispVal != nullptr ? *value->ppdispVal : nullptr) : value->pdispVal;
    unsigned count = GetJScriptArrayLength(object);
    if (count > kMaxScriptElements) count = kMaxScriptElements;
    for (unsigned i = 0; i < count; ++i) texts.Append(GetTextFromJScriptArray(object, i));
    return texts.GetCount();
  }
  return 0;
}

AnsiStr Descr2TraceStr(const STATPROPSTG* description, unsigned maxLength, unsigned) {
  if (description == nullptr) return 4 < maxLength ? AnsiStr("null") : AnsiStr();
  const VARTYPE vt = description->vt;
  const AnsiStr type = VarType2TraceStr(vt & VT_TYPEMASK, (vt & VT_ARRAY) != 0, (vt & VT_BYREF) != 0);
  char id[16];
  std::snprintf(id, sizeof id, "%lu", static_cast<unsigned long>(description->propid));
  const unsigned used = type.GetLen() + static_cast<unsigned>(std::strlen(id)) + 4;
  if (used < maxLength) {
    AnsiStr text(type);
    text += "[";
    text += id;
    text += "]{";
    if (description->lpwstrName != nullptr) {
      const AnsiStr name(description->lpwstrName);
      if (name.GetLen() < maxLength - used) text += name;
    }
    text += "}";
    return text;
  }
  return type.GetLen() < maxLength ? type : AnsiStr();
}

AnsiStr Array2TraceStr(const SAFEARRAY* array, unsigned maxLength, unsigned) {
  if (array == nullptr && 4 < maxLength) return AnsiStr("null");
  return AnsiStr();
}

AnsiStr GetPrettyName(const AnsiStr& name) { return name; }

}  // namespace QivGuiBase
