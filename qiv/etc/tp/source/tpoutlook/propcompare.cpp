// Comparison and trace texts of MAPI property values: see propcompare.h.
#include "qiv/etc/tp/source/tpoutlook/propcompare.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "qiv/etc/tp/source/tpmapi/mapivalues.h"
#include "qiv/etc/tp/source/tpoutlook/propjson.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace QivTP {

using QivGuiBase::AnsiStr;

namespace {

// OUTL_IsEqualValue and the three log functions below trace through this helper. __FILE__ and
// __LINE__ expand here, so the trace records this helper's position for all of them and the text
// itself has to tell the cases apart.
void CompareTrace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

// The element of a multiple value as a single value of the element type; false for an index
// beyond the count or a multiple type without elements of a known kind.
bool ElementOfValue(const SPropValue& value, ULONG index, SPropValue& element) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  // Zeroed before anything can fail, so a false return leaves the tag of the element type with an
  // empty value instead of stale bytes.
  element = SPropValue{};
  // Removing MV_FLAG lets the single-value functions handle the element: 80031003 (PT_MV_LONG)
  // becomes 80030003 (PT_LONG), with the property id kept.
  element.ulPropTag = PROP_TAG(type & ~MV_FLAG, PROP_ID(value.ulPropTag));
  const _PV& v = value.Value;
  switch (type) {
    case PT_MV_I2:
      // The count is tested before the array is touched, and a null array is refused even when its
      // count is above zero. Each case below follows the same pattern with its own union member.
      if (index >= v.MVi.cValues || v.MVi.lpi == nullptr) return false;
      element.Value.i = v.MVi.lpi[index];
      return true;
    case PT_MV_LONG:
      if (index >= v.MVl.cValues || v.MVl.lpl == nullptr) return false;
      element.Value.l = v.MVl.lpl[index];
      return true;
    case PT_MV_R4:
      if (index >= v.MVflt.cValues || v.MVflt.lpflt == nullptr) return false;
      element.Value.flt = v.MVflt.lpflt[index];
      return true;
    case PT_MV_DOUBLE:
      if (index >= v.MVdbl.cValues || v.MVdbl.lpdbl == nullptr) return false;
      element.Value.dbl = v.MVdbl.lpdbl[index];
      return true;
    case PT_MV_CURRENCY:
      if (index >= v.MVcur.cValues || v.MVcur.lpcur == nullptr) return false;
      element.Value.cur = v.MVcur.lpcur[index];
      return true;
    case PT_MV_APPTIME:
      if (index >= v.MVat.cValues || v.MVat.lpat == nullptr) return false;
      element.Value.at = v.MVat.lpat[index];
      return true;
    case PT_MV_SYSTIME:
      if (index >= v.MVft.cValues || v.MVft.lpft == nullptr) return false;
      element.Value.ft = v.MVft.lpft[index];
      return true;
    case PT_MV_STRING8:
      if (index >= v.MVszA.cValues || v.MVszA.lppszA == nullptr) return false;
      // Just the pointer is copied, so the element must not be used after the memory of the
      // multiple value is gone. The same holds for wide strings and for the bytes of a binary
      // element.
      element.Value.lpszA = v.MVszA.lppszA[index];
      return true;
    case PT_MV_UNICODE:
      if (index >= v.MVszW.cValues || v.MVszW.lppszW == nullptr) return false;
      element.Value.lpszW = v.MVszW.lppszW[index];
      return true;
    case PT_MV_BINARY:
      if (index >= v.MVbin.cValues || v.MVbin.lpbin == nullptr) return false;
      element.Value.bin = v.MVbin.lpbin[index];
      return true;
    case PT_MV_CLSID:
      if (index >= v.MVguid.cValues || v.MVguid.lpguid == nullptr) return false;
      // A single PT_CLSID value holds a pointer while the array holds the GUIDs themselves, so the
      // element points into the array.
      element.Value.lpguid = &v.MVguid.lpguid[index];
      return true;
    case PT_MV_I8:
      if (index >= v.MVli.cValues || v.MVli.lpli == nullptr) return false;
      element.Value.li = v.MVli.lpli[index];
      return true;
    default:
      return false;
  }
}

// This list must stay in step with the cases of ElementOfValue. A type listed here alone would
// have a count but no readable elements, and two values of it would differ at index 0.
bool IsKnownMultiple(ULONG type) {
  switch (type) {
    case PT_MV_I2: case PT_MV_LONG: case PT_MV_R4: case PT_MV_DOUBLE: case PT_MV_CURRENCY: case PT_MV_APPTIME:
    case PT_MV_SYSTIME: case PT_MV_STRING8: case PT_MV_UNICODE: case PT_MV_BINARY: case PT_MV_CLSID: case PT_MV_I8:
      return true;
    default:
      return false;
  }
}

// Tests the flag alone, so it is also true for multiple types that IsKnownMultiple refuses.
bool IsMultiple(const SPropValue& value) { return (PROP_TYPE(value.ulPropTag) & MV_FLAG) != 0; }

// Compares code units exactly, without case folding or normalization. Null equals null but not an
// empty string.
bool SameWide(const char16_t* a, const char16_t* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of a, so the units here match just when
  // both strings ended together: "ab" against "abc" compares 0 with 'c' and gives false.
  return *a == *b;
}

bool SameNarrow(const char* a, const char* b) {
  if (a == b) return true;
  // strcmp must not be given a null pointer, so one null side is settled here as a difference.
  if (a == nullptr || b == nullptr) return false;
  return std::strcmp(a, b) == 0;
}

}  // namespace

ULONG OUTL_GetValueCount(const SPropValue& value) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  if ((type & MV_FLAG) == 0) return 1;
  // Every known multiple type keeps its count first.
  return IsKnownMultiple(type) ? value.Value.MVl.cValues : 0;
}

// The type of b is not checked, and its union is read through the member that the type of a
// selects. Callers have to make sure that both types agree first, as OUTL_IsEqualValue does by tag
// and OUTL_IsEqualMultiple by type.
bool OUTL_IsEqualSingle(const SPropValue& a, const SPropValue& b) {
  const _PV& x = a.Value;
  const _PV& y = b.Value;
  switch (PROP_TYPE(a.ulPropTag)) {
    case PT_I2:
      return x.i == y.i;
    case PT_LONG:
      return x.l == y.l;
    case PT_R4:
      return x.flt == y.flt;
    case PT_DOUBLE:
      return x.dbl == y.dbl;
    case PT_APPTIME:
      return x.at == y.at;
    case PT_CURRENCY:
      return x.cur.int64 == y.cur.int64;
    case PT_I8:
      return x.li.QuadPart == y.li.QuadPart;
    case PT_BOOLEAN:
      // Any nonzero flag means true, so 1 and 2 are equal although their stored numbers differ.
      return (x.b == 0) == (y.b == 0);
    case PT_STRING8:
      return SameNarrow(x.lpszA, y.lpszA);
    case PT_UNICODE:
      return SameWide(reinterpret_cast<const char16_t*>(x.lpszW), reinterpret_cast<const char16_t*>(y.lpszW));
    case PT_SYSTIME:
      return x.ft.dwLowDateTime == y.ft.dwLowDateTime && x.ft.dwHighDateTime == y.ft.dwHighDateTime;
    case PT_CLSID:
      // Covers a shared pointer and two nulls; a single null on either side is a difference.
      if (x.lpguid == y.lpguid) return true;
      return x.lpguid != nullptr && y.lpguid != nullptr && std::memcmp(x.lpguid, y.lpguid, sizeof(GUID)) == 0;
    case PT_BINARY:
      // The sizes must agree before memcmp runs, because one length is used for both buffers. Two
      // empty blobs are equal whatever their pointers hold.
      if (x.bin.cb != y.bin.cb) return false;
      if (x.bin.cb == 0 || x.bin.lpb == y.bin.lpb) return true;
      return x.bin.lpb != nullptr && y.bin.lpb != nullptr && std::memcmp(x.bin.lpb, y.bin.lpb, x.bin.cb) == 0;
    // PT_ERROR ends here too, so two missing properties are not equal by this function.
    // OUTL_IsEqualValue still accepts them when not strict, because both count as empty.
    default:
      return false;
  }
}

bool OUTL_IsEqualMultiple(const SPropValue& a, const SPropValue& b, ULONG& index) {
  // Set before the type check, so index is 0 when the types differ or are unknown.
  index = 0;
  const ULONG type = PROP_TYPE(a.ulPropTag);
  if (!IsKnownMultiple(type) || PROP_TYPE(b.ulPropTag) != type) return false;
  const ULONG countA = OUTL_GetValueCount(a);
  const ULONG countB = OUTL_GetValueCount(b);
  if (countA != countB) {
    // The larger count lies beyond the end of both arrays, which makes OUTL_ValueLogText show
    // counts instead of an element: counts 2 and 3 give index 3, then "0002 elements" and "0003
    // elements".
    index = countA > countB ? countA : countB;
    return false;
  }
  // The loop runs on the caller's variable, so a return from inside leaves it at the failing pair.
  // Two arrays of count 0 skip the loop and are equal.
  for (index = 0; index < countA; ++index) {
    SPropValue x, y;
    if (!ElementOfValue(a, index, x) || !ElementOfValue(b, index, y) || !OUTL_IsEqualSingle(x, y)) return false;
  }
  return true;
}

// Zero numbers count as empty, but a false flag does not: PT_BOOLEAN has no case and falls to the
// default. A multiple value is judged by its count alone, so a multiple type of unknown kind,
// whose count is 0, is empty as well.
bool OUTL_IsEmptyValue(const SPropValue& value) {
  const ULONG type = PROP_TYPE(value.ulPropTag);
  const _PV& v = value.Value;
  if ((type & MV_FLAG) != 0) return OUTL_GetValueCount(value) == 0;
  switch (type) {
    case PT_I2:
      return v.i == 0;
    case PT_LONG:
      return v.l == 0;
    case PT_R4:
      // A NaN fails this comparison and is therefore not empty, while negative zero passes it.
      return v.flt == 0.0f;
    case PT_DOUBLE:
      return v.dbl == 0.0;
    case PT_APPTIME:
      return v.at == 0.0;
    case PT_CURRENCY:
      return v.cur.int64 == 0;
    case PT_I8:
      return v.li.QuadPart == 0;
    case PT_ERROR:
      // Other error codes, such as a failed read, are not taken for a missing property.
      return v.err == MAPI_E_NOT_FOUND;
    case PT_STRING8:
      return v.lpszA == nullptr || v.lpszA[0] == 0;
    case PT_UNICODE:
      return v.lpszW == nullptr || v.lpszW[0] == 0;
    case PT_SYSTIME:
      return v.ft.dwLowDateTime == 0 && v.ft.dwHighDateTime == 0;
    case PT_CLSID: {
      if (v.lpguid == nullptr) return true;
      static const GUID kZero{};
      return std::memcmp(v.lpguid, &kZero, sizeof(GUID)) == 0;
    }
    case PT_BINARY:
      return v.bin.cb == 0;
    default:
      return false;
  }
}

// The full tags are compared first, then the ids alone, since a missing property keeps its id but
// has the type PT_ERROR: 0037000A against 0037001F is still the same property. With differing
// types no element was compared and index stays 0.
bool OUTL_IsEqualValue(const SPropValue& current, const SPropValue& other, bool strict) {
  ULONG index = 0;
  if (current.ulPropTag == other.ulPropTag) {
    const bool equal =
        IsMultiple(current) ? OUTL_IsEqualMultiple(current, other, index) : OUTL_IsEqualSingle(current, other);
    if (equal) return true;
  }
  if (PROP_ID(current.ulPropTag) == PROP_ID(other.ulPropTag)) {
    const bool bothEmpty = OUTL_IsEmptyValue(current) && OUTL_IsEmptyValue(other);
    // This return has to come before the two log calls, which also run when the result is true for
    // two empty values.
    if (strict && bothEmpty) return false;
    // The current value is traced at level 2 and the other one at level 1, so a trace limited by
    // level can show one without the other.
    OUTL_LogX(current, index);
    OUTL_Log(other, index);
    return !strict && bothEmpty;
  }
  // The finished line has 55 characters, which leaves room in the buffer.
  char text[80];
  std::snprintf(text, sizeof(text), "|OUTL|           |%08lX|%08lX| property mismatch?",
                static_cast<unsigned long>(current.ulPropTag), static_cast<unsigned long>(other.ulPropTag));
  CompareTrace(4, AnsiStr(text));
  return false;
}

// Strings and real numbers go through the JSON converters, so quotes and line breaks inside a
// string arrive escaped and cannot break up a trace line.
AnsiStr OUTL_ValueText(const SPropValue& value) {
  const _PV& v = value.Value;
  const ULONG type = PROP_TYPE(value.ulPropTag);
  char text[64];
  switch (type) {
    case PT_I2:
      std::snprintf(text, sizeof(text), "%d", static_cast<int>(v.i));
      return AnsiStr(text);
    case PT_LONG:
      std::snprintf(text, sizeof(text), "%ld", static_cast<long>(v.l));
      return AnsiStr(text);
    case PT_CURRENCY:
      // Prints the stored integer, which is the amount times 10000: 1.50 appears as 15000.
      std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(v.cur.int64));
      return AnsiStr(text);
    case PT_I8:
      std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(v.li.QuadPart));
      return AnsiStr(text);
    case PT_R4:
      return Float2JStr(v.flt);
    case PT_DOUBLE:
      return Double2JStr(v.dbl);
    case PT_APPTIME:
      return AppTime2JStr(v.at);
    case PT_BOOLEAN:
      return AnsiStr(v.b != 0 ? "true" : "false");
    case PT_STRING8:
      return Ansi2JStr(v.lpszA);
    case PT_UNICODE:
      return Unicode2JStr(reinterpret_cast<const char16_t*>(v.lpszW));
    case PT_SYSTIME:
      return FileTime2JStr(v.ft);
    case PT_ERROR:
      return GetMapiErrorName(v.err);
    case PT_CLSID:
      return v.lpguid != nullptr ? GuidPtr2Str(v.lpguid) : AnsiStr("null guid?");
    case PT_BINARY:
      // The size is looked at first, so a null pointer is reported just for a blob that claims to
      // have bytes. Content is left out of the text, and two blobs of equal size look alike in the
      // trace.
      if (v.bin.cb == 0) return AnsiStr("empty blob");
      if (v.bin.lpb == nullptr) return AnsiStr("null blob?");
      std::snprintf(text, sizeof(text), "blob size %lu", static_cast<unsigned long>(v.bin.cb));
      return AnsiStr(text);
    default:
      // Multiple types arrive here as well; their elements need OUTL_ElementText.
      return GetMapiTypeName(type);
  }
}

AnsiStr OUTL_ElementText(const SPropValue& value, ULONG index) {
  SPropValue element;
  if (!ElementOfValue(value, index, element)) return GetMapiTypeName(PROP_TYPE(value.ulPropTag));
  return OUTL_ValueText(element);
}

// The tag is used for printing only, while the form of the line follows the type in the value's
// own tag. The index is ignored for a single value.
AnsiStr OUTL_ValueLogText(const SPropValue& value, ULONG tag, ULONG index) {
  // The longest head, with a count and an index of ten digits each, takes 31 characters. The width
  // of four is a minimum, so larger numbers widen their column.
  char head[48];
  if (!IsMultiple(value)) {
    std::snprintf(head, sizeof(head), "%08lX|    |    |", static_cast<unsigned long>(tag));
    return AnsiStr(head).Append(OUTL_ValueText(value));
  }
  const ULONG count = OUTL_GetValueCount(value);
  if (index < count) {
    std::snprintf(head, sizeof(head), "%08lX|%04lu|%04lu|", static_cast<unsigned long>(tag),
                  static_cast<unsigned long>(count), static_cast<unsigned long>(index));
    return AnsiStr(head).Append(OUTL_ElementText(value, index));
  }
  std::snprintf(head, sizeof(head), "%08lX|%04lu elements", static_cast<unsigned long>(tag),
                static_cast<unsigned long>(count));
  return AnsiStr(head);
}

void OUTL_Log(const SPropValue& value, ULONG index) {
  CompareTrace(1, AnsiStr("|OUTL|           |").Append(OUTL_ValueLogText(value, value.ulPropTag, index)).Append("|"));
}

void OUTL_LogX(const SPropValue& value, ULONG index) {
  CompareTrace(2, AnsiStr("|OUTL|           |").Append(OUTL_ValueLogText(value, value.ulPropTag, index)).Append("|"));
}

// Shows element 0 of a multiple value, or "0000 elements" when it has none. A literal 0 as second
// argument would be ambiguous between this overload and the one with an index, so callers need a
// typed index.
void OUTL_Log(const SPropValue& value, const char* text) {
  CompareTrace(1, AnsiStr("|OUTL|           |")
                      .Append(OUTL_ValueLogText(value, value.ulPropTag, 0))
                      .Append("|")
                      .Append(text != nullptr ? text : "")
                      .Append("|"));
}

}  // namespace QivTP
