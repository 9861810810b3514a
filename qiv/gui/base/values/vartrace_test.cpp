// The trace texts of automation values: type tags, element texts within their room, shortened
// strings and safe arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qiv/gui/base/values/valtext.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::SafeArray2TraceStr;
using QivGuiBase::Value2TraceStr;
using QivGuiBase::VariantValue2TraceStr;
using QivGuiBase::VarType2TraceStr;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

VARIANT Make(VARTYPE vt) {
  VARIANT value;
  memset(&value, 0, sizeof(value));
  value.vt = vt;
  return value;
}

TEST(VariantTrace, TypeTags) {
  struct Case {
    unsigned type;
    bool array;
    bool byReference;
    const char* tag;
  } cases[] = {
      {VT_I4, false, false, "I4   "},          {VT_BSTR, true, false, "[]BSTR "},
      {VT_I4, false, true, "->I4   "},         {VT_EMPTY, false, false, "____ "},
      {VT_VERSIONED_STREAM, false, false, "VSTM "}, {VT_DECIMAL, true, true, "[]->DEC  "},
      {VT_SAFEARRAY, false, false, " "},       {VT_CLSID, false, false, "UUID "},
  };
  for (const Case& c : cases) EXPECT_EQ(S(VarType2TraceStr(c.type, c.array, c.byReference)), c.tag) << c.type;
}

TEST(VariantTrace, ValueTextsWithinTheirRoom) {
  VARIANT i4 = Make(VT_I4);
  i4.lVal = 42;
  EXPECT_EQ(S(Value2TraceStr(&i4, 80, CP_UTF8)), "I4   42");
  // One above the tag: the value does not fit and the tag alone remains.
  EXPECT_EQ(S(Value2TraceStr(&i4, 6, CP_UTF8)), "I4   ");
  EXPECT_EQ(S(Value2TraceStr(&i4, 8, CP_UTF8)), "I4   42");
  EXPECT_EQ(S(Value2TraceStr(&i4, 5, CP_UTF8)), "");
  EXPECT_EQ(S(Value2TraceStr(static_cast<const VARIANT*>(nullptr), 80, CP_UTF8)), "null");

  const std::u16string hundred(100, u'a');
  VARIANT text = Make(VT_BSTR);
  text.bstrVal = SysAllocStringLen(hundred.data(), 100);
  const std::string shown = S(Value2TraceStr(&text, 40, CP_UTF8));
  EXPECT_EQ(shown, "BSTR \"" + std::string(26, 'a') + " (...)\"");
  EXPECT_EQ(shown.size(), 5u + 34u);
  VariantClear(&text);
  text = Make(VT_BSTR);
  text.bstrVal = SysAllocString(u"");
  EXPECT_EQ(S(Value2TraceStr(&text, 40, CP_UTF8)), "BSTR \"\"");
  VariantClear(&text);

  struct Element {
    VARTYPE vt;
    LONGLONG bits;
    double real;
    unsigned room;
    const char* expected;
  } elements[] = {
      {VT_ERROR, static_cast<LONG>(DISP_E_PARAMNOTFOUND), 0, 80, "missing"},
      {VT_ERROR, static_cast<LONG>(0x80004005), 0, 80, "80004005"},
      {VT_ERROR, static_cast<LONG>(0x80004005), 0, 8, ""},
      {VT_BOOL, -1, 0, 80, "true"},
      {VT_BOOL, 0, 0, 80, "false"},
      {VT_R8, 0, 2e17, 80, "overflow"},
      {VT_R8, 0, -2e17, 80, "underflow"},
      {VT_I2, -5, 0, 80, "-5"},
      {VT_UI4, 4000000000ll, 0, 80, "4000000000"},
      {VT_I8, -1234567890123ll, 0, 80, "-1234567890123"},
      {VT_DATE, 0, 1.5, 80, ""},
      {VT_I4, 12345, 0, 5, ""},  // numbers are never cut
  };
  for (const Element& e : elements) {
    VARIANT value = Make(e.vt);
    if (e.vt == VT_R8 || e.vt == VT_DATE)
      value.dblVal = e.real;
    else
      value.llVal = e.bits;
    EXPECT_EQ(S(VariantValue2TraceStr(e.vt, &value.llVal, e.room, CP_UTF8)), e.expected) << e.vt;
  }
  EXPECT_EQ(S(VariantValue2TraceStr(VT_I4, nullptr, 80, CP_UTF8)), "");
}

TEST(VariantTrace, StringsShortenByCodePointsAndStayBelowTheRoom) {
  const char16_t umlauts[] = u"\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc";  // 12
  BSTR text = SysAllocString(umlauts);
  // Whole up to room - 3 characters.
  EXPECT_EQ(S(VariantValue2TraceStr(VT_BSTR, &text, 15, CP_UTF8)),
            "\"\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\"");
  // Shortened: room - 9 characters are kept, the bytes of each kept whole.
  EXPECT_EQ(S(VariantValue2TraceStr(VT_BSTR, &text, 11, CP_UTF8)), "\"\u00e4\u00f6 (...)\"");
  EXPECT_EQ(S(VariantValue2TraceStr(VT_BSTR, &text, 9, CP_UTF8)), "\" (...)\"");
  // Below that nothing: the shortened form would reach the room.
  EXPECT_EQ(S(VariantValue2TraceStr(VT_BSTR, &text, 8, CP_UTF8)), "");
  EXPECT_EQ(S(VariantValue2TraceStr(VT_BSTR, &text, 1, CP_UTF8)), "");
  SysFreeString(text);

  const char* ansi = "a\"b\\";
  EXPECT_EQ(S(VariantValue2TraceStr(VT_LPSTR, &ansi, 80, CP_UTF8)), "\"a\"b\\\"");  // nothing escaped
  const char latin[] = {'\xe4', 0};
  const char* latinText = latin;
  EXPECT_EQ(S(VariantValue2TraceStr(VT_LPSTR, &latinText, 80, 1252)), "\"\u00e4\"");
  const char16_t* wide = u"wide";
  EXPECT_EQ(S(VariantValue2TraceStr(VT_LPWSTR, &wide, 80, CP_UTF8)), "\"wide\"");
}

TEST(VariantTrace, SafeArrays) {
  VARIANT value = Make(VT_ARRAY | VT_I4);
  value.parray = SafeArrayCreateVector(VT_I4, 0, 3);
  LONG* items = static_cast<LONG*>(value.parray->pvData);
  items[0] = 1;
  items[1] = 2;
  items[2] = 3;
  EXPECT_EQ(S(Value2TraceStr(&value, 80, CP_UTF8)), "[]I4   0..2 {1,2,3}");
  EXPECT_EQ(value.parray->cLocks, 0u);  // unlocked again

  // Every room gives a text strictly below it; a long array ends in "...}".
  SAFEARRAY* many = SafeArrayCreateVector(VT_I4, 1, 40);
  for (int i = 0; i < 40; ++i) static_cast<LONG*>(many->pvData)[i] = 1000 + i;
  for (unsigned room = 0; room < 80; ++room) {
    const std::string text = S(SafeArray2TraceStr(VT_I4, many, room, CP_UTF8));
    EXPECT_LT(text.size(), room == 0 ? 1u : room) << room;
  }
  EXPECT_EQ(S(SafeArray2TraceStr(VT_I4, many, 32, CP_UTF8)), "1..40 {1000,1001,1002,1003,...}");
  // With one less the mark would reach the room, so the list just ends.
  EXPECT_EQ(S(SafeArray2TraceStr(VT_I4, many, 31, CP_UTF8)), "1..40 {1000,1001,1002,1003,");

  // Fixed words: null, locked, unusable dimensions.
  EXPECT_EQ(S(SafeArray2TraceStr(VT_I4, nullptr, 80, CP_UTF8)), "null");
  EXPECT_EQ(S(SafeArray2TraceStr(VT_I4, nullptr, 4, CP_UTF8)), "");
  many->cLocks = 0xFFFF;
  EXPECT_EQ(S(SafeArray2TraceStr(VT_I4, many, 80, CP_UTF8)), "locked");
  EXPECT_EQ(many->cLocks, 0xFFFFu);
  many->cLocks = 0;
  const USHORT dims = many->cDims;
  many->cDims = 0;
  EXPECT_EQ(S(SafeArray2TraceStr(VT_I4, many, 80, CP_UTF8)), "0 dimensions?");
  many->cDims = dims;
  SafeArrayDestroy(many);

  // Two dimensions: the outer index is fixed while the inner one is written.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 1}};
  SAFEARRAY* square = SafeArrayCreate(VT_I2, 2, bounds);
  LONG index[2];
  for (LONG a = 0; a < 2; ++a) {
    for (LONG b = 1; b < 3; ++b) {
      index[1] = a;
      index[0] = b;
      void* data = nullptr;
      ASSERT_EQ(SafeArrayPtrOfIndex(square, index, &data), S_OK);
      *static_cast<SHORT*>(data) = static_cast<SHORT>(a * 10 + b);
    }
  }
  EXPECT_EQ(S(SafeArray2TraceStr(VT_I2, square, 80, CP_UTF8)), "0..1,1..2 {0..1,1..2 {1,2},0..1,1..2 {11,12}}");
  SafeArrayDestroy(square);

  // An array of variants shows each variant whole; a by-reference null array shows "null".
  VARIANT variants = Make(VT_ARRAY | VT_VARIANT);
  variants.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  VARIANT* v = static_cast<VARIANT*>(variants.parray->pvData);
  v[0].vt = VT_BOOL;
  v[0].boolVal = VARIANT_TRUE;
  v[1].vt = VT_ERROR;
  v[1].scode = DISP_E_PARAMNOTFOUND;
  EXPECT_EQ(S(Value2TraceStr(&variants, 80, CP_UTF8)), "[]VAR  0..1 {BOOL true,ERRO missing}");
  VariantClear(&variants);
  VARIANT byReference = Make(VT_ARRAY | VT_BYREF | VT_I4);
  EXPECT_EQ(S(Value2TraceStr(&byReference, 80, CP_UTF8)), "[]->I4   null");
  VariantClear(&value);
}

}  // namespace
