// The automation runtime: BSTR lengths, safe arrays that free what they hold, variant clearing and
// the conversions to VT_I4 and VT_BSTR.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "plat/variant.h"

namespace {

std::u16string Text(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)); }

// An object that counts its references, to see that arrays and variants release it.
class Counted : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  ULONG refs = 1;
};

TEST(Bstr, KeepsItsLengthWithEmbeddedNulsAndEndsInNul) {
  const char16_t units[] = {u'a', 0, u'b'};
  BSTR text = SysAllocStringLen(units, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  EXPECT_EQ(SysStringByteLen(text), 6u);
  EXPECT_EQ(text[3], 0);
  EXPECT_EQ(Text(text), std::u16string(units, 3));
  SysFreeString(text);

  BSTR plain = SysAllocString(u"Title");
  EXPECT_EQ(Text(plain), u"Title");
  SysFreeString(plain);

  BSTR blank = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 4u);
  EXPECT_EQ(blank[0], 0);
  SysFreeString(blank);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // A length whose bytes do not fit the prefix is refused before any allocation.
  EXPECT_EQ(SysAllocStringLen(nullptr, UINT_MAX / 2), nullptr);
}

TEST(SafeArray, CreatesZeroedElementsAndRefusesWhatItCannotHold) {
  SAFEARRAY* vector = SafeArrayCreateVector(VT_I4, 1, 3);
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(vector->cDims, 1);
  EXPECT_EQ(vector->cbElements, 4u);
  EXPECT_EQ(vector->rgsabound[0].cElements, 3u);
  EXPECT_EQ(vector->rgsabound[0].lLbound, 1);
  VARTYPE type = 0;
  EXPECT_EQ(SafeArrayGetVartype(vector, &type), S_OK);
  EXPECT_EQ(type, VT_I4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(vector, &data), S_OK);
  const LONG* items = static_cast<const LONG*>(data);
  EXPECT_EQ(items[0] | items[1] | items[2], 0);
  EXPECT_EQ(SafeArrayDestroy(vector), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(vector), S_OK);
  EXPECT_EQ(SafeArrayDestroy(vector), S_OK);

  SAFEARRAYBOUND bounds[2] = {{2, 0}, {5, 0}};
  SAFEARRAY* grid = SafeArrayCreate(VT_UI1, 2, bounds);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->cDims, 2);
  // The last dimension comes first in the descriptor.
  EXPECT_EQ(grid->rgsabound[0].cElements, 5u);
  EXPECT_EQ(grid->rgsabound[1].cElements, 2u);
  EXPECT_EQ(SafeArrayDestroy(grid), S_OK);

  EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, bounds), nullptr);
  SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, huge), nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
}

TEST(SafeArray, DestroyFreesStringsVariantsAndReferences) {
  Counted object;
  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(strings, nullptr);
  static_cast<BSTR*>(strings->pvData)[0] = SysAllocString(u"one");
  EXPECT_EQ(SafeArrayDestroy(strings), S_OK);  // the sanitizer sees a leak otherwise

  SAFEARRAY* objects = SafeArrayCreateVector(VT_DISPATCH, 0, 2);
  ASSERT_NE(objects, nullptr);
  object.AddRef();
  static_cast<IDispatch**>(objects->pvData)[1] = &object;
  EXPECT_EQ(SafeArrayDestroy(objects), S_OK);
  EXPECT_EQ(object.refs, 1u);

  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_NE(variants, nullptr);
  VARIANT* items = static_cast<VARIANT*>(variants->pvData);
  EXPECT_EQ(items[0].vt, VT_EMPTY);
  items[0].vt = VT_BSTR;
  items[0].bstrVal = SysAllocString(u"two");
  object.AddRef();
  items[1].vt = VT_DISPATCH;
  items[1].pdispVal = &object;
  EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
  EXPECT_EQ(object.refs, 1u);
}

TEST(Variant, ClearReleasesWhatTheValueOwnsAndNothingByReference) {
  Counted object;
  VARIANT value;
  VariantInit(&value);
  EXPECT_EQ(value.vt, VT_EMPTY);

  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"text");
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);

  object.AddRef();
  value.vt = VT_DISPATCH;
  value.pdispVal = &object;
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(object.refs, 1u);

  value.vt = VT_ARRAY | VT_BSTR;
  value.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  static_cast<BSTR*>(value.parray->pvData)[0] = SysAllocString(u"in array");
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);

  IDispatch* held = &object;
  value.vt = VT_BYREF | VT_DISPATCH;
  value.ppdispVal = &held;
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(object.refs, 1u);

  value.vt = 0x0FFE;
  EXPECT_EQ(VariantClear(&value), DISP_E_BADVARTYPE);
  EXPECT_EQ(value.vt, 0x0FFE);
}

TEST(Variant, ChangesTypeToI4) {
  struct Case {
    VARTYPE vt;
    long long integer;
    double real;
    const char16_t* text;
    HRESULT hr;
    LONG expected;
  } cases[] = {
      {VT_EMPTY, 0, 0, nullptr, S_OK, 0},
      {VT_I2, -7, 0, nullptr, S_OK, -7},
      {VT_UI1, 200, 0, nullptr, S_OK, 200},
      {VT_BOOL, VARIANT_TRUE, 0, nullptr, S_OK, -1},
      {VT_UI4, 0xFFFFFFFFll, 0, nullptr, DISP_E_OVERFLOW, 0},
      {VT_I8, 1ll << 40, 0, nullptr, DISP_E_OVERFLOW, 0},
      {VT_R8, 0, 2.5, nullptr, S_OK, 2},
      {VT_R8, 0, 3.5, nullptr, S_OK, 4},
      {VT_R8, 0, -2.6, nullptr, S_OK, -3},
      {VT_R8, 0, 3e9, nullptr, DISP_E_OVERFLOW, 0},
      {VT_BSTR, 0, 0, u"12", S_OK, 12},
      {VT_BSTR, 0, 0, u"  -34 ", S_OK, -34},
      {VT_BSTR, 0, 0, u"0.5", S_OK, 0},
      {VT_BSTR, 0, 0, u"2147483648", DISP_E_OVERFLOW, 0},
      {VT_BSTR, 0, 0, u"twelve", DISP_E_TYPEMISMATCH, 0},
      {VT_BSTR, 0, 0, u"", DISP_E_TYPEMISMATCH, 0},
      {VT_NULL, 0, 0, nullptr, DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vt " << c.vt << " " << c.integer << " " << c.real);
    VARIANT source;
    VariantInit(&source);
    source.vt = c.vt;
    if (c.vt == VT_R8) {
      source.dblVal = c.real;
    } else if (c.vt == VT_BSTR) {
      source.bstrVal = SysAllocString(c.text);
    } else if (c.vt == VT_I8 || c.vt == VT_UI4) {
      source.llVal = c.integer;
    } else if (c.vt == VT_UI1) {
      source.bVal = static_cast<BYTE>(c.integer);
    } else {
      source.iVal = static_cast<SHORT>(c.integer);
    }
    VARIANT target;
    VariantInit(&target);
    EXPECT_EQ(VariantChangeType(&target, &source, 0, VT_I4), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(target.vt, VT_I4);
      EXPECT_EQ(target.lVal, c.expected);
    } else {
      EXPECT_EQ(target.vt, VT_EMPTY);
    }
    VariantClear(&source);
  }
}

TEST(Variant, ChangesTypeToBstrAlsoInPlaceAndByReference) {
  struct Case {
    VARIANT value;
    USHORT flags;
    const char16_t* expected;
  };
  VARIANT i4{};
  i4.vt = VT_I4;
  i4.lVal = 7;
  VARIANT negative{};
  negative.vt = VT_I2;
  negative.iVal = -12;
  VARIANT real{};
  real.vt = VT_R8;
  real.dblVal = 0.25;
  VARIANT truth{};
  truth.vt = VT_BOOL;
  truth.boolVal = VARIANT_TRUE;
  VARIANT empty{};
  const Case cases[] = {
      {i4, 0, u"7"}, {negative, 0, u"-12"}, {real, 0, u"0.25"},  {truth, 0, u"-1"},
      {truth, VARIANT_ALPHABOOL, u"True"}, {empty, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expected, c.expected + std::char_traits<char16_t>::length(c.expected)));
    VARIANT target;
    VariantInit(&target);
    ASSERT_EQ(VariantChangeType(&target, &c.value, c.flags, VT_BSTR), S_OK);
    EXPECT_EQ(target.vt, VT_BSTR);
    EXPECT_EQ(Text(target.bstrVal), c.expected);
    VariantClear(&target);
  }

  // In place: the old text is read before it is freed.
  VARIANT value;
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"42");
  ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_I4), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 42);
  ASSERT_EQ(VariantChangeType(&value, &value, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(value.bstrVal), u"42");
  VariantClear(&value);

  // By reference, to a variant and to a number.
  VARIANT inner;
  inner.vt = VT_I4;
  inner.lVal = 9;
  VARIANT reference;
  reference.vt = VT_BYREF | VT_VARIANT;
  reference.pvarVal = &inner;
  VARIANT target;
  VariantInit(&target);
  ASSERT_EQ(VariantChangeType(&target, &reference, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(target.bstrVal), u"9");
  VariantClear(&target);
  LONG number = 5;
  reference.vt = VT_BYREF | VT_I4;
  reference.plVal = &number;
  ASSERT_EQ(VariantChangeType(&target, &reference, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(target.bstrVal), u"5");
  VariantClear(&target);

  reference.vt = VT_BYREF | VT_I4;
  reference.plVal = nullptr;
  EXPECT_EQ(VariantChangeType(&target, &reference, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&target, &i4, 0, VT_DATE), DISP_E_TYPEMISMATCH);
}

}  // namespace
