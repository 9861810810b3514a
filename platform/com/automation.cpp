// The automation runtime: BSTRs, safe arrays and the variant operations. See plat/variant.h.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "com/varnumbers.h"
#include "plat/nls.h"
#include "plat/variant.h"

namespace {

// A BSTR's block: 4 bytes of padding so that the text stays 8-byte aligned, the byte length, the
// units and a NUL unit.
constexpr size_t kBstrHeader = 8;

// Above this a request is refused before any allocation: outside input chooses sizes.
constexpr uint64_t kMaxArrayBytes = 0x80000000ull;
// This limit also sizes the bounds buffer on the stack in SafeArrayCopy, so an array created here
// fits into it.
constexpr UINT kMaxDims = 64;

// A safe array is preceded by a header of 8 bytes whose last 4 keep its element type, as on Windows
// (FADF_HAVEVARTYPE).
constexpr size_t kArrayHeader = 8;

// The element size of a type safe arrays hold; 0 for one they do not.
ULONG ElementSize(VARTYPE type) {
  // The result does two jobs: it is the stride between elements, and a 0 makes SafeArrayCreate
  // refuse the type. VT_DECIMAL and VT_RECORD are known to KnownType but get 0 here, so a variant
  // may carry them while an array made here cannot.
  switch (type) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// The flags tell SafeArrayDestroy how to release the elements: strings are freed, objects
// released, variants cleared. A type that owns something needs its own case here as well as a
// branch in SafeArrayDestroy and SafeArrayCopy, or its elements leak or end up with two owners.
USHORT Features(VARTYPE type) {
  switch (type) {
    case VT_BSTR:
      return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_HAVEVARTYPE | FADF_VARIANT;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// The descriptor sits 8 bytes into its allocation. Freeing needs this start address, and the
// element type lies at offset 4 from it.
unsigned char* ArrayBlock(SAFEARRAY* array) { return reinterpret_cast<unsigned char*>(array) - kArrayHeader; }

// The product fits 32 bits for arrays from SafeArrayCreate: an element takes at least 1 byte and
// the data at most 2^31 bytes. One dimension with no elements makes the count 0.
ULONG ElementCount(const SAFEARRAY* array) {
  uint64_t count = 1;
  for (USHORT i = 0; i < array->cDims; ++i) count *= array->rgsabound[i].cElements;
  return static_cast<ULONG>(count);
}

// Types a variant may hold, plain, by reference or as an array.
bool KnownType(VARTYPE vt) {
  // The type splits into a base and the two modifiers VT_ARRAY and VT_BYREF. A further modifier
  // bit makes the type unknown, whatever its base is.
  const VARTYPE base = vt & VT_TYPEMASK;
  if ((vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) != 0) return false;
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
      // VT_EMPTY and VT_NULL pass alone or with VT_BYREF. With VT_ARRAY and no VT_BYREF they are
      // refused, as there is no such element.
      return (vt & (VT_ARRAY | VT_BYREF)) == 0 || (vt & VT_BYREF) != 0;
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_VARIANT:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_RECORD:
      return true;
    default:
      return false;
  }
}

// The plain value behind a source: a by-reference value is read through its pointer.
bool Dereference(const VARIANT& source, VARIANT& plain) {
  // The result borrows: strings and object pointers are copied without a new allocation or AddRef.
  // The source must therefore outlive it, and it must not be passed to VariantClear, which would
  // release what the source still owns.
  plain = VARIANT{};
  if ((source.vt & VT_BYREF) == 0) {
    plain = source;
    return true;
  }
  // A reference without a target ends here, before the reads below go through the pointer.
  // VariantChangeTypeEx reports it as DISP_E_TYPEMISMATCH.
  if (source.byref == nullptr) return false;
  const VARTYPE base = source.vt & VT_TYPEMASK;
  // An array by reference is not read, although KnownType accepts it. It cannot be converted.
  if (source.vt & VT_ARRAY) return false;
  plain.vt = base;
  switch (base) {
    case VT_VARIANT:
      // One level only: a variant by reference that refers to a reference is not followed further.
      if ((source.pvarVal->vt & VT_BYREF) != 0) return false;
      // This replaces the whole variant, including the type set above, so the inner type decides
      // the conversion from here on.
      plain = *source.pvarVal;
      return true;
    case VT_I1:
    case VT_UI1:
      plain.bVal = *source.pbVal;
      return true;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      // Members of the same width share the union's storage, so one copy serves the signed,
      // unsigned and boolean type. The type in vt later selects the right reading.
      plain.iVal = *source.piVal;
      return true;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_R4:
      // The four bytes are moved as they are, also for VT_R4: this copies the float's bits and
      // does not convert the number.
      plain.lVal = *source.plVal;
      return true;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      plain.llVal = *source.pllVal;
      return true;
    case VT_BSTR:
      plain.bstrVal = *source.pbstrVal;
      return true;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      plain.punkVal = *source.ppunkVal;
      return true;
    default:
      return false;
  }
}

// An integer value of the plain source: false when it is none.
bool IntegerOf(const VARIANT& v, long long& value) {
  // VT_UI8 is left out because its upper half does not fit a long long; the callers handle it on
  // their own. False therefore means "not handled here" and not that the source has no numeric
  // value.
  switch (v.vt) {
    case VT_EMPTY:
      value = 0;
      return true;
    case VT_I1:
      // bVal is unsigned, so the cast brings back the sign: 0xFF becomes -1 and not 255.
      value = static_cast<signed char>(v.bVal);
      return true;
    case VT_UI1:
      value = v.bVal;
      return true;
    case VT_I2:
      value = v.iVal;
      return true;
    case VT_UI2:
      value = v.uiVal;
      return true;
    case VT_BOOL:
      // Each nonzero boolVal counts as true and becomes -1, the value of VARIANT_TRUE. A stray 1
      // thus gives the same number as a proper VARIANT_TRUE.
      value = v.boolVal != 0 ? -1 : 0;
      return true;
    case VT_I4:
    case VT_INT:
      value = v.lVal;
      return true;
    case VT_UI4:
    case VT_UINT:
      value = v.ulVal;
      return true;
    case VT_I8:
      value = v.llVal;
      return true;
    default:
      return false;
  }
}

using QivPlat::Internal::RoundEven;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// A number from text: blanks, sign, digits, an optional '.' fraction, blanks. At most 400 units are
// read; more is no number.
bool NumberOfText(BSTR text, double& value) {
  // The length comes from the BSTR's prefix, so an embedded NUL does not end the text early; it is
  // an unexpected unit and makes the text no number.
  const UINT length = SysStringLen(text);
  if (length == 0 || length > 400) return false;
  // At most 400 units are copied and each adds at most one character, which leaves room for the
  // closing NUL.
  char digits[420];
  size_t n = 0;
  UINT i = 0;
  while (i < length && IsBlank(text[i])) ++i;
  // The sign must touch the digits or the point: "- 5" fails because the blank after the sign
  // stops the digit loop before it starts.
  if (i < length && (text[i] == u'+' || text[i] == u'-')) digits[n++] = static_cast<char>(text[i++]);
  size_t before = 0;
  size_t after = 0;
  while (i < length && text[i] >= u'0' && text[i] <= u'9') {
    digits[n++] = static_cast<char>(text[i++]);
    ++before;
  }
  if (i < length && text[i] == u'.') {
    digits[n++] = '.';
    ++i;
    while (i < length && text[i] >= u'0' && text[i] <= u'9') {
      digits[n++] = static_cast<char>(text[i++]);
      ++after;
    }
  }
  while (i < length && IsBlank(text[i])) ++i;
  // The whole text must be used up and hold at least one digit. "5." and ".5" are numbers; "." and
  // "+" are not, nor are "1 2" and "1e3", which leave units unread.
  if (i != length || before + after == 0) return false;
  digits[n] = 0;
  value = std::strtod(digits, nullptr);
  return true;
}

// Sources go three ways: integers through IntegerOf, VT_UI8 and VT_CY with range checks of their
// own, and the rest through a double that is rounded at the end. On failure out is not written.
HRESULT ToI4(const VARIANT& v, LONG& out) {
  long long integer = 0;
  if (IntegerOf(v, integer)) {
    if (integer < INT32_MIN || integer > INT32_MAX) return DISP_E_OVERFLOW;
    out = static_cast<LONG>(integer);
    return S_OK;
  }
  double real = 0;
  switch (v.vt) {
    case VT_UI8:
      // The comparison is made in the unsigned type. Converting the value to a signed type first
      // could turn a huge number negative and let it pass.
      if (v.ullVal > static_cast<ULONGLONG>(INT32_MAX)) return DISP_E_OVERFLOW;
      out = static_cast<LONG>(v.ullVal);
      return S_OK;
    case VT_R4:
      real = v.fltVal;
      break;
    case VT_R8:
      real = v.dblVal;
      break;
    case VT_DATE:
      real = v.date;
      break;
    case VT_CY: {
      // A currency is held in ten-thousandths, so it is first rounded to whole units. It stays in
      // integers and does not take the way through a double.
      const long long units = QivPlat::Internal::RoundCurrency(v.cyVal.int64);
      if (units < INT32_MIN || units > INT32_MAX) return DISP_E_OVERFLOW;
      out = static_cast<LONG>(units);
      return S_OK;
    }
    case VT_BSTR:
      // A null BSTR is refused before its text is read, and gives the same result as text that is
      // no number.
      if (v.bstrVal == nullptr || !NumberOfText(v.bstrVal, real)) return DISP_E_TYPEMISMATCH;
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  // NaN compares false with both limits below, so without this test it would reach the cast to
  // LONG, which is undefined for it.
  if (std::isnan(real)) return DISP_E_OVERFLOW;
  // Rounding comes before the range check, so 2147483647.4 still fits as 2147483647. Halves go to
  // the even neighbour: 2.5 gives 2 and 3.5 gives 4. An infinity fails the range check.
  const double rounded = RoundEven(real);
  if (rounded < INT32_MIN || rounded > INT32_MAX) return DISP_E_OVERFLOW;
  out = static_cast<LONG>(rounded);
  return S_OK;
}

// The string is allocated zeroed and then filled unit by unit, each byte widened to 16 bits. The
// caller owns the result; null means that the allocation failed.
BSTR FromAscii(const char* text) {
  const size_t n = std::strlen(text);
  BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(n));
  if (result == nullptr) return nullptr;
  for (size_t i = 0; i < n; ++i) result[i] = static_cast<unsigned char>(text[i]);
  return result;
}

// The length is passed along, so a text without units gives an allocated BSTR of length 0 and not
// a null one.
BSTR FromText(const std::u16string& text) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
}

// Success hands the caller a new BSTR to free, also when the source is text already. Date and
// currency leave early because their text is built as UTF-16; the other types are formatted into a
// char buffer and widened by FromAscii.
HRESULT ToBstr(const VARIANT& v, USHORT flags, LCID locale, BSTR& out) {
  if (v.vt == VT_DATE || v.vt == VT_CY) {
    std::u16string text;
    if (v.vt == VT_CY) {
      text = QivPlat::Internal::TextOfCurrency(v.cyVal.int64);
    } else {
      const HRESULT hr =
          QivPlat::Internal::TextOfDate(v.date, locale, (flags & VARIANT_NOUSEROVERRIDE) != 0, text);
      if (FAILED(hr)) return hr;
    }
    out = FromText(text);
    return out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // The texts written here are short: a 64-bit integer needs at most 20 characters, and the real
  // formats are held to 7 or 15 significant digits.
  char text[64];
  long long integer = 0;
  if (v.vt == VT_EMPTY) {
    text[0] = 0;
  } else if (v.vt == VT_BOOL) {
    // This branch must come before IntegerOf, which accepts VT_BOOL too and would print -1 despite
    // the flags. Both flags select the same English words.
    if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
      std::snprintf(text, sizeof text, "%s", v.boolVal != 0 ? "True" : "False");
    else
      std::snprintf(text, sizeof text, "%d", v.boolVal != 0 ? -1 : 0);
  } else if (IntegerOf(v, integer)) {
    std::snprintf(text, sizeof text, "%lld", integer);
  } else if (v.vt == VT_UI8) {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v.ullVal));
  } else if (v.vt == VT_R4) {
    // Seven digits are about what a float holds. With the 15 used for VT_R8, a float of 0.1 would
    // show its binary error as 0.100000001490116.
    std::snprintf(text, sizeof text, "%.7G", static_cast<double>(v.fltVal));
  } else if (v.vt == VT_R8) {
    std::snprintf(text, sizeof text, "%.15G", v.dblVal);
  } else if (v.vt == VT_BSTR) {
    // The plain source is borrowed, so handing on its pointer would give one string two owners. A
    // null BSTR has length 0 and becomes an allocated empty string.
    out = SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal));
    return out != nullptr ? S_OK : E_OUTOFMEMORY;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  out = FromAscii(text);
  return out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// Integers convert directly; 64-bit values beyond 2^53 may lose their low digits in the double.
// ToBool relies on this function for the types it does not handle itself.
HRESULT ToR8(const VARIANT& v, double& out) {
  long long integer = 0;
  if (IntegerOf(v, integer)) {
    out = static_cast<double>(integer);
    return S_OK;
  }
  switch (v.vt) {
    case VT_UI8:
      out = static_cast<double>(v.ullVal);
      return S_OK;
    case VT_R4:
      out = v.fltVal;
      return S_OK;
    case VT_R8:
      out = v.dblVal;
      return S_OK;
    case VT_DATE:
      out = v.date;
      return S_OK;
    case VT_CY:
      // The stored integer counts ten-thousandths: 12345 stands for 1.2345.
      out = static_cast<double>(v.cyVal.int64) / 10000.0;
      return S_OK;
    case VT_BSTR:
      if (v.bstrVal == nullptr || !NumberOfText(v.bstrVal, out)) return DISP_E_TYPEMISMATCH;
      // strtod returns infinity when the digits exceed a double's range, which a text of up to 400
      // units can do. That is reported as an overflow rather than passed on as a value.
      if (std::isinf(out)) return DISP_E_OVERFLOW;
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// "True" or "False" in any letter case, with blanks around.
bool BoolWord(BSTR text, bool& value) {
  // The text is not changed: start and end close in on the word from both sides. Text of blanks
  // alone leaves an empty range, which matches neither word.
  const UINT length = SysStringLen(text);
  UINT start = 0;
  UINT end = length;
  while (start < end && IsBlank(text[start])) ++start;
  while (end > start && IsBlank(text[end - 1])) --end;
  const auto equals = [&](const char* word) {
    // Comparing lengths first keeps the loop inside the range and refuses longer words such as
    // "trueish". Letters A to Z are folded by hand, so the result does not depend on the locale.
    const size_t n = std::strlen(word);
    if (end - start != n) return false;
    for (size_t i = 0; i < n; ++i) {
      char16_t c = text[start + i];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
  };
  if (equals("true")) {
    value = true;
    return true;
  }
  if (equals("false")) {
    value = false;
    return true;
  }
  return false;
}

// Text is tried as a word first and as a number after that. " TRUE " is true, "0.0" is false
// through ToR8, and "yes" is neither and gives DISP_E_TYPEMISMATCH.
HRESULT ToBool(const VARIANT& v, VARIANT_BOOL& out) {
  long long integer = 0;
  if (IntegerOf(v, integer)) {
    out = integer != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  bool word = false;
  if (v.vt == VT_BSTR && v.bstrVal != nullptr && BoolWord(v.bstrVal, word)) {
    out = word ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  double real = 0;
  const HRESULT hr = ToR8(v, real);
  if (FAILED(hr)) return hr;
  // The value is compared without rounding, so 0.5 is true although ToI4 would turn it into 0.
  out = real != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// The numeric sources become a double and go through DateOfDouble, even a VT_DATE, so its result
// code applies to them alike. Text goes through DateOfText, the one path here that uses the locale
// and the override flag.
HRESULT ToDate(const VARIANT& v, USHORT flags, LCID locale, DATE& out) {
  long long integer = 0;
  if (IntegerOf(v, integer)) return QivPlat::Internal::DateOfDouble(static_cast<double>(integer), out);
  switch (v.vt) {
    case VT_UI8:
      return QivPlat::Internal::DateOfDouble(static_cast<double>(v.ullVal), out);
    case VT_R4:
      return QivPlat::Internal::DateOfDouble(v.fltVal, out);
    case VT_R8:
      return QivPlat::Internal::DateOfDouble(v.dblVal, out);
    case VT_DATE:
      return QivPlat::Internal::DateOfDouble(v.date, out);
    case VT_CY:
      return QivPlat::Internal::DateOfDouble(static_cast<double>(v.cyVal.int64) / 10000.0, out);
    case VT_BSTR:
      return QivPlat::Internal::DateOfText(v.bstrVal, SysStringLen(v.bstrVal), locale,
                                           (flags & VARIANT_NOUSEROVERRIDE) != 0, out);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// The result is the integer of ten-thousandths that a VT_CY stores, so a VT_CY source passes
// through unchanged. The helpers return the result code for the other numbers and for text.
HRESULT ToCy(const VARIANT& v, LONGLONG& out) {
  long long integer = 0;
  if (IntegerOf(v, integer)) return QivPlat::Internal::CurrencyOfInteger(integer, out);
  switch (v.vt) {
    case VT_UI8:
      return QivPlat::Internal::CurrencyOfUnsigned(v.ullVal, out);
    case VT_R4:
      return QivPlat::Internal::CurrencyOfDouble(v.fltVal, out);
    case VT_R8:
      return QivPlat::Internal::CurrencyOfDouble(v.dblVal, out);
    case VT_DATE:
      return QivPlat::Internal::CurrencyOfDouble(v.date, out);
    case VT_CY:
      out = v.cyVal.int64;
      return S_OK;
    case VT_BSTR:
      return QivPlat::Internal::CurrencyOfText(v.bstrVal, SysStringLen(v.bstrVal), out);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// An object as an object: the same reference, or the other interface asked for. A null object stays
// null.
HRESULT ToObject(const VARIANT& v, VARTYPE type, IUnknown*& out) {
  // out is cleared first, so it is null on the paths that fail before an object is found. On
  // success with an object, the caller receives a reference of its own and must release it.
  out = nullptr;
  if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  if (v.punkVal == nullptr) return S_OK;
  if (v.vt == type) {
    // The source keeps its reference and the result needs a second one; otherwise clearing both
    // would release the object once too often.
    v.punkVal->AddRef();
    out = v.punkVal;
    return S_OK;
  }
  void* other = nullptr;
  const HRESULT hr = v.punkVal->QueryInterface(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &other);
  // An object without the interface is a value of the wrong type in the terms of a conversion.
  // Other failures reach the caller unchanged.
  if (FAILED(hr)) return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
  out = static_cast<IUnknown*>(other);
  return S_OK;
}

// An object whose value is an object again is read so many times at most.
constexpr unsigned kMaxValueDepth = 4;

// Convert and ConvertValue call each other, hence this declaration. The depth they pass along ends
// the recursion.
HRESULT Convert(const VARIANT& plain, USHORT flags, LCID locale, VARTYPE type, VARIANT& result, unsigned depth);

// A non-object type of an object: its value property (DISPID_VALUE, a property get without arguments)
// converted in turn, unless the caller forbids asking.
HRESULT ConvertValue(const VARIANT& object, USHORT flags, LCID locale, VARTYPE type, VARIANT& result,
                     unsigned depth) {
  // Depth starts at 0 and grows by one per object, so depths 0 to 3 ask and the fifth object in a
  // chain is refused. Without this limit, an object that returns itself as its value would recurse
  // until the stack runs out.
  if ((flags & VARIANT_NOVALUEPROP) != 0 || object.pdispVal == nullptr || depth >= kMaxValueDepth)
    return DISP_E_TYPEMISMATCH;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT value;
  // The value starts out as VT_EMPTY, so the VariantClear calls below are valid even when Invoke
  // leaves it untouched.
  VariantInit(&value);
  const HRESULT asked =
      object.pdispVal->Invoke(DISPID_VALUE, IID_NULL, locale, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr);
  if (FAILED(asked)) {
    VariantClear(&value);
    // No value property: the object is no value of that type.
    return asked == DISP_E_MEMBERNOTFOUND || asked == DISP_E_UNKNOWNNAME || asked == E_NOTIMPL ? DISP_E_TYPEMISMATCH
                                                                                               : asked;
  }
  HRESULT hr = DISP_E_TYPEMISMATCH;
  VARIANT plain;
  // plain borrows from value, so value must stay alive until Convert has returned. The result
  // holds its own copy or plain numbers, which allows value to be cleared right after.
  if (KnownType(value.vt) && Dereference(value, plain)) hr = Convert(plain, flags, locale, type, result, depth + 1);
  VariantClear(&value);
  return hr;
}

// The source is borrowed and the result belongs to the caller. The types produced are VT_I4,
// VT_BOOL, VT_R8, VT_BSTR, VT_DATE, VT_CY and the two object types; a request for another, such as
// VT_I2, gives DISP_E_TYPEMISMATCH.
HRESULT Convert(const VARIANT& plain, USHORT flags, LCID locale, VARTYPE type, VARIANT& result, unsigned depth) {
  VariantInit(&result);
  // Object targets come before the value property is considered: a caller who wants the object
  // must get it and not its value.
  if (type == VT_DISPATCH || type == VT_UNKNOWN) {
    IUnknown* object = nullptr;
    const HRESULT hr = ToObject(plain, type, object);
    if (FAILED(hr)) return hr;
    result.vt = type;
    result.punkVal = object;
    return S_OK;
  }
  // A VT_UNKNOWN source does not come this way, since it has no Invoke to ask. It falls through to
  // the functions below, which refuse it.
  if (plain.vt == VT_DISPATCH) return ConvertValue(plain, flags, locale, type, result, depth);
  HRESULT hr;
  if (type == VT_I4) {
    LONG number = 0;
    hr = ToI4(plain, number);
    result.vt = VT_I4;
    result.lVal = number;
  } else if (type == VT_BOOL) {
    VARIANT_BOOL value = VARIANT_FALSE;
    hr = ToBool(plain, value);
    result.vt = VT_BOOL;
    result.boolVal = value;
  } else if (type == VT_R8) {
    double value = 0;
    hr = ToR8(plain, value);
    result.vt = VT_R8;
    result.dblVal = value;
  } else if (type == VT_BSTR) {
    BSTR text = nullptr;
    hr = ToBstr(plain, flags, locale, text);
    result.vt = VT_BSTR;
    result.bstrVal = text;
  } else if (type == VT_DATE) {
    DATE value = 0;
    hr = ToDate(plain, flags, locale, value);
    result.vt = VT_DATE;
    result.date = value;
  } else if (type == VT_CY) {
    LONGLONG value = 0;
    hr = ToCy(plain, value);
    result.vt = VT_CY;
    result.cyVal.int64 = value;
  } else {
    hr = DISP_E_TYPEMISMATCH;
  }
  // The branches set the type before the outcome is known. Resetting it keeps a failed conversion
  // from looking like a valid 0 or a null string; nothing is lost, as a failed ToBstr leaves no
  // string behind.
  if (FAILED(hr)) VariantInit(&result);
  return hr;
}

// SafeArrayLock and SafeArrayAccessData refuse a further lock at this count.
constexpr ULONG kMaxLocks = 0xFFFF;

// Test hook: how many of the calling thread's next string allocations fail.
thread_local unsigned t_failStringAllocations = 0;

}  // namespace

namespace QivPlat {
// The count is per thread, so strings allocated on other threads are not affected. A count of 0
// switches the hook off again.
void FailNextStringAllocations(unsigned count) { t_failStringAllocations = count; }
}  // namespace QivPlat

extern "C" {

// The result points behind the header, at the text, and must go back through SysFreeString. Three
// units take 8 + 6 + 2 = 16 bytes, with 6 as the prefix. Null text gives zeroed units for the
// caller to fill in.
BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The byte length must fit the 32-bit prefix.
  if (length > (UINT_MAX - kBstrHeader - 2) / 2) return nullptr;
  // A planned failure is used up by requests that pass the length check; one refused for its
  // length does not count.
  if (t_failStringAllocations > 0) {
    --t_failStringAllocations;
    return nullptr;
  }
  const size_t bytes = static_cast<size_t>(length) * 2;
  auto* block = static_cast<unsigned char*>(std::malloc(kBstrHeader + bytes + 2));
  if (block == nullptr) return nullptr;
  const uint32_t prefix = static_cast<uint32_t>(bytes);
  std::memset(block, 0, 4);
  // The prefix counts bytes without the closing NUL and ends right before the text, where
  // SysStringByteLen looks for it.
  std::memcpy(block + 4, &prefix, 4);
  auto* units = reinterpret_cast<OLECHAR*>(block + kBstrHeader);
  if (text != nullptr) {
    std::memcpy(units, text, bytes);
  } else {
    std::memset(units, 0, bytes);
  }
  units[length] = 0;
  return units;
}

// The text ends at its first NUL, so text with embedded NULs must use SysAllocStringLen. Null
// gives null, which a caller cannot tell from a failed allocation by the result alone.
BSTR WINAPI SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  size_t n = 0;
  while (text[n] != 0) ++n;
  if (n > UINT_MAX) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(n));
}

void WINAPI SysFreeString(BSTR text) {
  if (text == nullptr) return;
  // malloc returned the start of the header, so free must get that address and not the text's.
  std::free(reinterpret_cast<unsigned char*>(text) - kBstrHeader);
}

// A null BSTR counts as an empty one, so callers can take the length without testing the pointer
// first.
UINT WINAPI SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  uint32_t prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<unsigned char*>(text) - 4, 4);
  return prefix;
}

UINT WINAPI SysStringLen(BSTR text) { return SysStringByteLen(text) / 2; }

// Bounds are given in the caller's order, first dimension first. Null covers both refused
// arguments and lack of memory. The elements start as zero bytes, which means null pointers and
// VT_EMPTY variants, so an array that is only partly filled can still be destroyed.
SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds) {
  const ULONG size = ElementSize(type);
  if (size == 0 || dims == 0 || dims > kMaxDims || bounds == nullptr) return nullptr;
  uint64_t bytes = size;
  for (UINT i = 0; i < dims; ++i) {
    // The check follows each factor and not just the last. bytes is at most 2^31 before a
    // multiplication by a 32-bit count, so the 64-bit product cannot wrap around and slip under
    // the limit.
    bytes *= bounds[i].cElements;
    if (bytes > kMaxArrayBytes) return nullptr;
  }
  // SAFEARRAY already contains room for one bound, so the descriptor needs dims - 1 more.
  const size_t descriptor = sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<unsigned char*>(std::calloc(1, kArrayHeader + descriptor));
  if (block == nullptr) return nullptr;
  void* data = nullptr;
  // An array without elements has no data block, and its pvData is null. SafeArrayPtrOfIndex and
  // SafeArrayDestroy test for that.
  if (bytes > 0) {
    data = std::calloc(1, static_cast<size_t>(bytes));
    if (data == nullptr) {
      std::free(block);
      return nullptr;
    }
  }
  // The type fills the last 4 bytes before the descriptor, where SafeArrayGetVartype reads it
  // back.
  const uint32_t kept = type;
  std::memcpy(block + 4, &kept, 4);
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kArrayHeader);
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = Features(type);
  array->cbElements = size;
  array->cLocks = 0;
  array->pvData = data;
  // The descriptor keeps the last dimension first.
  for (UINT i = 0; i < dims; ++i) array->rgsabound[i] = bounds[dims - 1 - i];
  return array;
}

// The bound may live on the stack because SafeArrayCreate copies it into the descriptor.
SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count) {
  SAFEARRAYBOUND bound{count, lowerBound};
  return SafeArrayCreate(type, 1, &bound);
}

// Success adds a lock, which keeps SafeArrayDestroy from freeing the data behind the pointer. It
// must be paired with SafeArrayUnaccessData. An array without elements succeeds too and returns a
// null data pointer.
HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // The count must not go below 0: wrapped around, it would leave the array locked.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type) {
  if (array == nullptr || type == nullptr) return E_INVALIDARG;
  // The flag says that a type was stored in front of the descriptor; without it those bytes are
  // not read.
  if ((array->fFeatures & FADF_HAVEVARTYPE) == 0) return E_INVALIDARG;
  uint32_t kept = 0;
  std::memcpy(&kept, ArrayBlock(array) + 4, 4);
  *type = static_cast<VARTYPE>(kept);
  return S_OK;
}

// Null succeeds, so a VT_ARRAY variant with no array can be cleared. A locked array is left
// untouched. Otherwise the elements go first, then their block, and the descriptor last, because
// its bounds and flags are needed to release the elements.
HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  if (array->pvData != nullptr) {
    const ULONG count = ElementCount(array);
    if (array->fFeatures & FADF_BSTR) {
      BSTR* items = static_cast<BSTR*>(array->pvData);
      for (ULONG i = 0; i < count; ++i) SysFreeString(items[i]);
    } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
      IUnknown** items = static_cast<IUnknown**>(array->pvData);
      for (ULONG i = 0; i < count; ++i)
        if (items[i] != nullptr) items[i]->Release();
    } else if (array->fFeatures & FADF_VARIANT) {
      // A variant may hold an array in turn, so this recurses through VariantClear and back into
      // this function.
      VARIANT* items = static_cast<VARIANT*>(array->pvData);
      for (ULONG i = 0; i < count; ++i) VariantClear(&items[i]);
    }
    std::free(array->pvData);
  }
  std::free(ArrayBlock(array));
  return S_OK;
}

// The old content is overwritten without being released, so this is for fresh storage. A variant
// that already owns something needs VariantClear.
void WINAPI VariantInit(VARIANTARG* value) {
  if (value != nullptr) value->vt = VT_EMPTY;
}

// The type must be valid before the call, as it decides what is released. On failure, for an
// unknown type or a locked array, the value keeps its type and content.
HRESULT WINAPI VariantClear(VARIANTARG* value) {
  if (value == nullptr) return E_INVALIDARG;
  if (!KnownType(value->vt)) return DISP_E_BADVARTYPE;
  // A value by reference points to storage that belongs to someone else; it is forgotten and not
  // released.
  if ((value->vt & VT_BYREF) == 0) {
    if (value->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayDestroy(value->parray);
      if (FAILED(hr)) return hr;
    } else {
      switch (value->vt) {
        case VT_BSTR:
          SysFreeString(value->bstrVal);
          break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
          if (value->punkVal != nullptr) value->punkVal->Release();
          break;
        default:
          break;
      }
    }
  }
  value->vt = VT_EMPTY;
  return S_OK;
}

// The source is checked, read through its reference and converted into a separate result before
// the target is touched. If the conversion fails, the target keeps its old value. The target must
// hold a valid variant, since its content is released.
HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* target, const VARIANTARG* source, LCID locale, USHORT flags,
                                   VARTYPE type) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (!KnownType(source->vt)) return DISP_E_BADVARTYPE;
  VARIANT plain;
  if (!Dereference(*source, plain)) return DISP_E_TYPEMISMATCH;
  VARIANT result;
  // A locale of 0 stands for the user's default. Depth begins at 0, which allows the full number
  // of value properties.
  const HRESULT hr = Convert(plain, flags, locale == 0 ? LOCALE_USER_DEFAULT : locale, type, result, 0);
  if (FAILED(hr)) return hr;
  // The source is read completely before the target (possibly the same value) is cleared.
  if (target != source || (source->vt & VT_BYREF) == 0) {
    // Clearing fails when the target holds a locked array or an unknown type. The new result has
    // no owner yet then, so it is released here instead of leaking.
    const HRESULT cleared = VariantClear(target);
    if (FAILED(cleared)) {
      VariantClear(&result);
      return cleared;
    }
  }
  *target = result;
  return S_OK;
}

HRESULT WINAPI VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT flags, VARTYPE type) {
  return VariantChangeTypeEx(target, source, LOCALE_USER_DEFAULT, flags, type);
}

// This shares its count with SafeArrayAccessData, so locks from both add up and must each be taken
// back before the array can be destroyed.
HRESULT WINAPI SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks >= kMaxLocks) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

UINT WINAPI SafeArrayGetDim(SAFEARRAY* array) { return array != nullptr ? array->cDims : 0; }

UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* array) { return array != nullptr ? array->cbElements : 0; }

HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  // Dimensions count from 1 in the order given at creation, while the descriptor holds them
  // reversed. With two dimensions, dimension 1 is at index 2 - 1 = 1 and dimension 2 at index 0.
  if (dimension == 0 || dimension > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dimension].lLbound;
  return S_OK;
}

HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dimension == 0 || dimension > array->cDims) return DISP_E_BADINDEX;
  // The sum is formed in 64 bits, so it cannot overflow on the way. A lower bound of 1 with 2
  // elements gives 1 + 2 - 1 = 2. With no elements the upper bound is one below the lower.
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dimension];
  *bound = static_cast<LONG>(static_cast<int64_t>(b.lLbound) + static_cast<int64_t>(b.cElements) - 1);
  return S_OK;
}

// The indices follow the descriptor's order, so indices[0] belongs to the last dimension. No lock
// is taken: the caller must keep the array alive while using the address.
HRESULT WINAPI SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element) {
  if (array == nullptr || indices == nullptr || element == nullptr) return E_INVALIDARG;
  *element = nullptr;
  if (array->cDims == 0 || array->pvData == nullptr) return E_INVALIDARG;
  // offset and stride count elements and become bytes at the end. With 2 elements from 1 and 3
  // from -1, indices {1, 2} give 1 for the first dimension, then (1 + 1) * 2 = 4, so 5 elements or
  // 20 bytes for VT_I4.
  uint64_t offset = 0;
  uint64_t stride = 1;
  // The leftmost dimension (kept last) varies fastest.
  for (int i = array->cDims - 1; i >= 0; --i) {
    const SAFEARRAYBOUND& b = array->rgsabound[i];
    // Index and lower bound may lie far apart on both sides of 0, so the difference is taken in 64
    // bits.
    const int64_t relative = static_cast<int64_t>(indices[i]) - b.lLbound;
    if (relative < 0 || relative >= static_cast<int64_t>(b.cElements)) return DISP_E_BADINDEX;
    offset += static_cast<uint64_t>(relative) * stride;
    stride *= b.cElements;
  }
  *element = static_cast<unsigned char*>(array->pvData) + offset * array->cbElements;
  return S_OK;
}

// The copy is deep: strings are duplicated, objects get another reference and variants are copied
// one by one. It starts without locks, whatever the source has. A null source succeeds with a null
// copy.
HRESULT WINAPI SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (source == nullptr) return S_OK;
  VARTYPE type = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(source, &type))) return E_INVALIDARG;
  SAFEARRAYBOUND bounds[kMaxDims];
  // SafeArrayCreate reverses the bounds it gets, so the reversed ones are turned back first.
  // Passed as stored, a 2 by 5 array would come out as 5 by 2.
  for (USHORT i = 0; i < source->cDims; ++i) bounds[i] = source->rgsabound[source->cDims - 1 - i];
  SAFEARRAY* result = SafeArrayCreate(type, source->cDims, bounds);
  if (result == nullptr) return E_OUTOFMEMORY;
  const ULONG count = ElementCount(source);
  if (count > 0 && source->pvData != nullptr) {
    if (type == VT_BSTR) {
      BSTR* from = static_cast<BSTR*>(source->pvData);
      BSTR* to = static_cast<BSTR*>(result->pvData);
      for (ULONG i = 0; i < count; ++i) {
        if (from[i] == nullptr) continue;
        to[i] = SysAllocStringLen(from[i], SysStringLen(from[i]));
        if (to[i] == nullptr) {
          // Elements not reached yet are still null from the zeroed allocation, so destroying the
          // half-filled array frees exactly the strings copied so far.
          SafeArrayDestroy(result);
          return E_OUTOFMEMORY;
        }
      }
    } else if (type == VT_UNKNOWN || type == VT_DISPATCH) {
      IUnknown** from = static_cast<IUnknown**>(source->pvData);
      IUnknown** to = static_cast<IUnknown**>(result->pvData);
      for (ULONG i = 0; i < count; ++i) {
        to[i] = from[i];
        if (to[i] != nullptr) to[i]->AddRef();
      }
    } else if (type == VT_VARIANT) {
      VARIANT* from = static_cast<VARIANT*>(source->pvData);
      VARIANT* to = static_cast<VARIANT*>(result->pvData);
      for (ULONG i = 0; i < count; ++i) {
        // VariantCopy clears its target first, which needs a valid variant there. The zeroed
        // elements are VT_EMPTY and meet that.
        const HRESULT hr = VariantCopy(&to[i], &from[i]);
        if (FAILED(hr)) {
          SafeArrayDestroy(result);
          return hr;
        }
      }
    } else {
      std::memcpy(result->pvData, source->pvData, static_cast<size_t>(count) * source->cbElements);
    }
  }
  *copy = result;
  return S_OK;
}

// The target is cleared before the copy is made, so it must be initialized, and a failure after
// that leaves it VT_EMPTY. A reference is copied as a reference: both variants then point to the
// same storage.
HRESULT WINAPI VariantCopy(VARIANTARG* target, const VARIANTARG* source) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (!KnownType(source->vt)) return DISP_E_BADVARTYPE;
  // Without this, copying a value onto itself would release its content first and then read what
  // was freed.
  if (target == source) return S_OK;
  const HRESULT cleared = VariantClear(target);
  if (FAILED(cleared)) return cleared;
  // Starting from a bitwise copy, the branches below replace or count what the source owns. Plain
  // numbers need nothing further.
  VARIANT copy = *source;
  if ((source->vt & VT_BYREF) == 0) {
    if (source->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (source->vt == VT_BSTR) {
      if (source->bstrVal != nullptr) {
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
      }
    } else if (source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) {
      if (source->punkVal != nullptr) source->punkVal->AddRef();
    }
  }
  *target = copy;
  return S_OK;
}

}  // extern "C"
