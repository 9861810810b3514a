// The automation runtime: BSTR lengths, safe arrays that free what they hold, variant clearing and
// the conversions to VT_I4 and VT_BSTR.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "plat/variant.h"

namespace {

// The stored length is used instead of the first NUL, so comparisons also cover embedded NULs. A
// null BSTR reads as empty text, so a test that cares about null must check the pointer itself.
std::u16string Text(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)); }

// An object that counts its references, to see that arrays and variants release it.
class Counted : public IDispatch {
 public:
  // No interface is offered and the out pointer is set to null, so a caller cannot pick up a stale
  // one.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // The count drops without deleting anything: the tests keep the object on the stack and read
  // refs after the last release.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // The first reference stands for the test's own variable. A value back at 1 shows that each
  // reference handed out was returned.
  ULONG refs = 1;
};

// Covers the two ways to make a string, by length and by NUL, together with null handling and the
// size limit.
TEST(Bstr, KeepsItsLengthWithEmbeddedNulsAndEndsInNul) {
  const char16_t units[] = {u'a', 0, u'b'};
  BSTR text = SysAllocStringLen(units, 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 3u);
  // Three units of two bytes each; the closing NUL that the next check reads is not part of the
  // length.
  EXPECT_EQ(SysStringByteLen(text), 6u);
  EXPECT_EQ(text[3], 0);
  EXPECT_EQ(Text(text), std::u16string(units, 3));
  SysFreeString(text);

  BSTR plain = SysAllocString(u"Title");
  EXPECT_EQ(Text(plain), u"Title");
  SysFreeString(plain);

  // Null text with a length gives a string to be filled in later, with its units zeroed.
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

// Follows a vector from creation over locking to destruction, then checks the order of bounds and
// the requests that are refused.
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
  // The bitwise OR is 0 only if each of the three elements is 0.
  EXPECT_EQ(items[0] | items[1] | items[2], 0);
  // SafeArrayAccessData still holds its lock here, so destroying must fail and leave the array
  // usable for the next two calls.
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

  // Records have no element size here, so an array of them cannot be made.
  EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, bounds), nullptr);
  // 4 bytes times 65536 is 262144, and times 65536 again is 17179869184, above the limit of
  // 2147483648. The element count alone, 2^32, would wrap to 0 in 32 bits.
  SAFEARRAYBOUND huge[2] = {{0x10000, 0}, {0x10000, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, huge), nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
}

// Each array leaves an element null or has a mixture of types, so the release must handle empty
// slots as well as filled ones.
TEST(SafeArray, DestroyFreesStringsVariantsAndReferences) {
  Counted object;
  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(strings, nullptr);
  static_cast<BSTR*>(strings->pvData)[0] = SysAllocString(u"one");
  EXPECT_EQ(SafeArrayDestroy(strings), S_OK);  // the sanitizer sees a leak otherwise

  SAFEARRAY* objects = SafeArrayCreateVector(VT_DISPATCH, 0, 2);
  ASSERT_NE(objects, nullptr);
  // The array takes over this reference. Destroying it brings the count from 2 back to 1, which
  // also shows that the null element 0 was skipped.
  object.AddRef();
  static_cast<IDispatch**>(objects->pvData)[1] = &object;
  EXPECT_EQ(SafeArrayDestroy(objects), S_OK);
  EXPECT_EQ(object.refs, 1u);

  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  ASSERT_NE(variants, nullptr);
  VARIANT* items = static_cast<VARIANT*>(variants->pvData);
  // New variant elements are VT_EMPTY without a VariantInit call, so they can be assigned
  // directly.
  EXPECT_EQ(items[0].vt, VT_EMPTY);
  items[0].vt = VT_BSTR;
  items[0].bstrVal = SysAllocString(u"two");
  object.AddRef();
  items[1].vt = VT_DISPATCH;
  items[1].pdispVal = &object;
  EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
  EXPECT_EQ(object.refs, 1u);
}

// One variant is reused for each kind of content. That works because a successful clear leaves it
// VT_EMPTY.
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

  // Clearing must go two levels deep, to the array and to the string in it.
  value.vt = VT_ARRAY | VT_BSTR;
  value.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  static_cast<BSTR*>(value.parray->pvData)[0] = SysAllocString(u"in array");
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);

  // No reference is added for this pointer. If the clear released through it, refs would drop to 0
  // and the check below would fail.
  IDispatch* held = &object;
  value.vt = VT_BYREF | VT_DISPATCH;
  value.ppdispVal = &held;
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(object.refs, 1u);

  // This value sets no modifier bits but matches no known base type. The clear reports it and
  // leaves the type as it was.
  value.vt = 0x0FFE;
  EXPECT_EQ(VariantClear(&value), DISP_E_BADVARTYPE);
  EXPECT_EQ(value.vt, 0x0FFE);
}

// Each row fills in the one source field that its type uses: integer, real or text. Rows that fail
// give 0 as the expected number, which is not compared.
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
    // Names the row in the output when a check inside the loop fails.
    SCOPED_TRACE(testing::Message() << "vt " << c.vt << " " << c.integer << " " << c.real);
    VARIANT source;
    VariantInit(&source);
    source.vt = c.vt;
    if (c.vt == VT_R8) {
      source.dblVal = c.real;
    } else if (c.vt == VT_BSTR) {
      source.bstrVal = SysAllocString(c.text);
    } else if (c.vt == VT_I8 || c.vt == VT_UI4) {
      // The 64-bit member is written for VT_UI4 too. Its low half is what the conversion reads on
      // a little-endian machine.
      source.llVal = c.integer;
    } else if (c.vt == VT_UI1) {
      source.bVal = static_cast<BYTE>(c.integer);
    } else {
      // Serves VT_I2 and VT_BOOL, which share two bytes of storage. VT_EMPTY and VT_NULL come here
      // as well, and their value is not looked at.
      source.iVal = static_cast<SHORT>(c.integer);
    }
    VARIANT target;
    VariantInit(&target);
    EXPECT_EQ(VariantChangeType(&target, &source, 0, VT_I4), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(target.vt, VT_I4);
      EXPECT_EQ(target.lVal, c.expected);
    } else {
      // The target was VT_EMPTY before the call, and a failed conversion must not change it.
      EXPECT_EQ(target.vt, VT_EMPTY);
    }
    // Frees the string of the text rows. The target needs no clearing, as it holds a number or
    // nothing.
    VariantClear(&source);
  }
}

// Besides the texts themselves, this checks source and target being the same variant, and sources
// read through a pointer.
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
    // The expected texts are plain ASCII, so narrowing them unit by unit keeps them readable in
    // the trace.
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
  // Source and target are one variant here. Clearing the target before the conversion would free
  // "42" before it was parsed.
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
  // The reference leads to a whole variant, so its inner type VT_I4 decides the conversion and not
  // the outer one.
  reference.vt = VT_BYREF | VT_VARIANT;
  reference.pvarVal = &inner;
  VARIANT target;
  VariantInit(&target);
  ASSERT_EQ(VariantChangeType(&target, &reference, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(target.bstrVal), u"9");
  // The text in target is a copy of its own; clearing it leaves inner and the reference alone.
  VariantClear(&target);
  LONG number = 5;
  reference.vt = VT_BYREF | VT_I4;
  reference.plVal = &number;
  ASSERT_EQ(VariantChangeType(&target, &reference, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Text(target.bstrVal), u"5");
  VariantClear(&target);

  reference.vt = VT_BYREF | VT_I4;
  // A null pointer behind a reference must end in an error code and not in a read through it.
  reference.plVal = nullptr;
  EXPECT_EQ(VariantChangeType(&target, &reference, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  // The value 7 would fit, but VT_I2 is not among the types the conversion produces.
  EXPECT_EQ(VariantChangeType(&target, &i4, 0, VT_I2), DISP_E_TYPEMISMATCH);
}

}  // namespace

namespace {

// The words for true and false are tried before numbers, which the text rows show: " TRUE " passes
// with blanks and capitals, "0.0" passes as a number, and "yes" is neither.
TEST(Variant, ChangesTypeToBoolAndR8) {
  struct Case {
    VARTYPE vt;
    LONG integer;
    const char16_t* text;
    VARTYPE to;
    HRESULT hr;
    LONG truth;   // for VT_BOOL: the boolVal
    double real;  // for VT_R8
  } cases[] = {
      {VT_I4, 0, nullptr, VT_BOOL, S_OK, VARIANT_FALSE, 0},
      {VT_I4, 5, nullptr, VT_BOOL, S_OK, VARIANT_TRUE, 0},
      {VT_BSTR, 0, u" TRUE ", VT_BOOL, S_OK, VARIANT_TRUE, 0},
      {VT_BSTR, 0, u"false", VT_BOOL, S_OK, VARIANT_FALSE, 0},
      {VT_BSTR, 0, u"0.0", VT_BOOL, S_OK, VARIANT_FALSE, 0},
      {VT_BSTR, 0, u"yes", VT_BOOL, DISP_E_TYPEMISMATCH, 0, 0},
      {VT_EMPTY, 0, nullptr, VT_BOOL, S_OK, VARIANT_FALSE, 0},
      {VT_I4, -3, nullptr, VT_R8, S_OK, 0, -3.0},
      {VT_BSTR, 0, u"2.25", VT_R8, S_OK, 0, 2.25},
      {VT_BSTR, 0, u"abc", VT_R8, DISP_E_TYPEMISMATCH, 0, 0},
      {VT_I4, 1, nullptr, VT_I2, DISP_E_TYPEMISMATCH, 0, 0},
  };
  for (const Case& c : cases) {
    VARIANT source;
    VariantInit(&source);
    source.vt = c.vt;
    // VT_EMPTY needs no member set, so it has no branch here.
    if (c.vt == VT_BSTR)
      source.bstrVal = SysAllocString(c.text);
    else if (c.vt == VT_I4)
      source.lVal = c.integer;
    VARIANT target;
    VariantInit(&target);
    // The target begins with a recognizable value instead of VT_EMPTY, so the failing rows can
    // show that it survives. In the other rows it must be replaced.
    target.vt = VT_I4;
    target.lVal = 99;
    EXPECT_EQ(VariantChangeType(&target, &source, 0, c.to), c.hr) << c.integer;
    if (SUCCEEDED(c.hr)) {
      ASSERT_EQ(target.vt, c.to);
      if (c.to == VT_BOOL) {
        EXPECT_EQ(target.boolVal, c.truth) << c.integer;
      }
      if (c.to == VT_R8) {
        EXPECT_EQ(target.dblVal, c.real);
      }
    } else {
      EXPECT_EQ(target.vt, VT_I4);  // unchanged
      EXPECT_EQ(target.lVal, 99);
    }
    VariantClear(&source);
    VariantClear(&target);
  }
}

// Ownership is followed through the reference count and through pointers that must differ between
// source and copy.
TEST(Variant, CopyDuplicatesStringsArraysAndReferences) {
  Counted object;
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_DISPATCH;
  // This variant borrows the test's own reference: there is no AddRef, and so the source is not
  // cleared later. The copy takes the count from 1 to 2.
  source.pdispVal = &object;
  VARIANT target;
  VariantInit(&target);
  ASSERT_EQ(VariantCopy(&target, &source), S_OK);
  EXPECT_EQ(object.refs, 2u);
  // Copying over a held value releases it first.
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"abc");
  ASSERT_EQ(VariantCopy(&target, &text), S_OK);
  EXPECT_EQ(object.refs, 1u);
  // Equal text at different addresses: with a shared pointer, the two clears below would free the
  // same string twice.
  EXPECT_NE(target.bstrVal, text.bstrVal);
  EXPECT_EQ(Text(target.bstrVal), u"abc");
  VariantClear(&text);
  VariantClear(&target);

  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_VARIANT;
  array.parray = SafeArrayCreateVector(VT_VARIANT, 1, 2);
  VARIANT* items = static_cast<VARIANT*>(array.parray->pvData);
  items[0].vt = VT_BSTR;
  items[0].bstrVal = SysAllocString(u"x");
  items[1].vt = VT_UNKNOWN;
  items[1].punkVal = &object;
  // The array owns this reference, which makes 2. Copying the array adds one for the copied
  // element, hence 3 below.
  object.AddRef();
  ASSERT_EQ(VariantCopy(&target, &array), S_OK);
  EXPECT_NE(target.parray, array.parray);
  EXPECT_EQ(object.refs, 3u);
  VARIANT* copied = static_cast<VARIANT*>(target.parray->pvData);
  EXPECT_NE(copied[0].bstrVal, items[0].bstrVal);
  EXPECT_EQ(Text(copied[0].bstrVal), u"x");
  VariantClear(&target);
  VariantClear(&array);
  // Both arrays are gone, and each has given back the one reference it held.
  EXPECT_EQ(object.refs, 1u);
}

// The two dimensions differ in size and lower bound, and one bound is negative, so swapped
// dimensions or a forgotten offset would show in the results.
TEST(SafeArray, LocksBoundsAndElementAddresses) {
  SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, -1}};  // dimension 1: 1..2, dimension 2: -1..1
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(SafeArrayGetDim(array), 2u);
  LONG low = 0;
  LONG high = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &low), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &high), S_OK);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 2);
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &low), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &high), S_OK);
  EXPECT_EQ(low, -1);
  EXPECT_EQ(high, 1);
  // Dimensions are numbered from 1, so 0 is outside, just as 3 is in an array of two.
  EXPECT_EQ(SafeArrayGetLBound(array, 0, &low), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(array, 3, &high), DISP_E_BADINDEX);

  // indices[0] is the rightmost dimension; the leftmost varies fastest.
  LONG first[2] = {-1, 1};
  LONG next[2] = {-1, 2};
  LONG last[2] = {1, 2};
  void* a = nullptr;
  void* b = nullptr;
  void* c = nullptr;
  EXPECT_EQ(SafeArrayPtrOfIndex(array, first, &a), S_OK);
  EXPECT_EQ(SafeArrayPtrOfIndex(array, next, &b), S_OK);
  EXPECT_EQ(SafeArrayPtrOfIndex(array, last, &c), S_OK);
  EXPECT_EQ(a, array->pvData);
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 4);
  // The last element: 1 step in the first dimension, plus 2 steps of 2 elements in the other,
  // gives 5 elements of 4 bytes.
  EXPECT_EQ(static_cast<char*>(c) - static_cast<char*>(a), 5 * 4);
  // The upper bound of the dimension behind indices[0] is 1, so 2 is one past it.
  LONG outside[2] = {2, 1};
  EXPECT_EQ(SafeArrayPtrOfIndex(array, outside, &a), DISP_E_BADINDEX);
  // a held a valid address from before; the failed call must have reset it.
  EXPECT_EQ(a, nullptr);

  // Nothing is locked yet, so there is no lock to take back.
  EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayLock(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnlock(array), S_OK);
  // The count stops at 65535 locks.
  array->cLocks = 0xFFFF;
  EXPECT_EQ(SafeArrayLock(array), E_UNEXPECTED);
  // The count was set by hand and not by that many locks. It is put back to 0, because a locked
  // array could not be destroyed.
  array->cLocks = 0;
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

}  // namespace
