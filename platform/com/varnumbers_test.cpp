// The variant conversions of dates, currency and objects: an object's value property read (or not),
// dates and currency to and from numbers and text, and the answers for what cannot be converted.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "plat/nls.h"
#include "plat/variant.h"

namespace {

// Takes the length from the BSTR's own prefix, so a null character inside the text would be kept
// and compared. The BSTR stays with its variant, which the caller still has to clear.
std::u16string Text(BSTR text) { return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(text)); }

constexpr LCID kEnglish = 0x0409;
constexpr LCID kGerman = 0x0407;

// An object whose value property (DISPID_VALUE) answers a prepared value, counting its references and
// the reads; its value may be the object itself.
class ValueObject final : public IDispatch {
 public:
  ValueObject() { VariantInit(&value); }
  ~ValueObject() { VariantClear(&value); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 1 for the object on the test's stack, and Release only counts and never
  // deletes. A test can therefore check at its end that refs is back at 1, which shows that every
  // reference taken was given back.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  // The call is recorded before any answer is chosen, so a refused read counts in reads too. A
  // prepared failure goes before the value. Success hands out a copy made by VariantCopy: a text
  // is duplicated and an object gains a reference, which the reader has to release.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    ++reads;
    lastMember = member;
    lastFlags = flags;
    // 99 marks a missing parameter block, so that it cannot pass for the count of 0 the test
    // expects.
    lastCount = params != nullptr ? params->cArgs : 99;
    if (member != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    if (failure != S_OK) return failure;
    return VariantCopy(result, &value);
  }
  ULONG refs = 1;
  VARIANT value;
  HRESULT failure = S_OK;
  int reads = 0;
  DISPID lastMember = -99;
  WORD lastFlags = 0;
  UINT lastCount = 0;
};

// Borrows the object without AddRef. Such a variant must not be cleared or converted in place
// unless the caller has added a reference for it first.
VARIANT Object(IDispatch* object) {
  VARIANT v;
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}

VARIANT Number(LONG value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT Real(double value) {
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

// Stores the double unchecked, so a test can put a day out of range or a NaN into a date.
VARIANT Date(DATE value) {
  VARIANT v;
  v.vt = VT_DATE;
  v.date = value;
  return v;
}

// The argument is already in ten-thousandths: 25000 stands for 2.5.
VARIANT Currency(LONGLONG value) {
  VARIANT v;
  v.vt = VT_CY;
  v.cyVal.int64 = value;
  return v;
}

// Owns its text.
struct TextValue {
  explicit TextValue(const char16_t* text) {
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
  }
  ~TextValue() { VariantClear(&v); }
  VARIANT v;
};

TEST(ValueProperty, AnObjectConvertsThroughItsValueProperty) {
  // Both passes expect the same results, so the value is converted onward from whatever type the
  // property returns: the text "12" becomes the long 12, and the long becomes the text.
  for (bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "value as text" : "value as long");
    ValueObject object;
    if (asText) {
      object.value.vt = VT_BSTR;
      object.value.bstrVal = SysAllocString(u"12");
    } else {
      object.value.vt = VT_I4;
      object.value.lVal = 12;
    }
    VARIANT source = Object(&object);
    VARIANT target;
    VariantInit(&target);
    ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_I4), S_OK);
    EXPECT_EQ(target.vt, VT_I4);
    EXPECT_EQ(target.lVal, 12);
    EXPECT_EQ(object.lastMember, DISPID_VALUE);
    EXPECT_EQ(object.lastFlags, DISPATCH_PROPERTYGET);
    EXPECT_EQ(object.lastCount, 0u);
    ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(target.bstrVal), u"12");
    // The text has to be freed here, before target takes a number.
    VariantClear(&target);
    ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_R8), S_OK);
    EXPECT_EQ(target.dblVal, 12.0);
    ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_CY), S_OK);
    EXPECT_EQ(target.cyVal.int64, 120000);
    ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_BOOL), S_OK);
    EXPECT_EQ(target.boolVal, VARIANT_TRUE);
    // One read for each of the five conversions above: to long, text, double, currency and
    // boolean. Nothing is kept from one conversion to the next.
    EXPECT_EQ(object.reads, 5);

    // By reference, and in place: the object is read, then released by the value that held it.
    IDispatch* held = &object;
    VARIANT reference;
    reference.vt = VT_BYREF | VT_DISPATCH;
    reference.ppdispVal = &held;
    ASSERT_EQ(VariantChangeType(&target, &reference, 0, VT_I4), S_OK);
    EXPECT_EQ(target.lVal, 12);
    // This reference belongs to the variant below and brings the count to 2. The conversion in
    // place must read the object first and release it afterwards, when the text replaces it; the
    // count of 1 at the end shows that it did.
    object.AddRef();
    VARIANT owned = Object(&object);
    ASSERT_EQ(VariantChangeType(&owned, &owned, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(owned.bstrVal), u"12");
    VariantClear(&owned);
    EXPECT_EQ(object.refs, 1u);
  }
}

TEST(ValueProperty, IsNotAskedWithNoValuePropAndItsAbsenceIsAMismatch) {
  ValueObject object;
  object.value.vt = VT_I4;
  object.value.lVal = 12;
  VARIANT source = Object(&object);
  // The 99 is a marker: a conversion that fails must leave the target's type and value as they
  // were.
  VARIANT target = Number(99);
  EXPECT_EQ(VariantChangeType(&target, &source, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&target, &source, VARIANT_NOVALUEPROP, VT_BSTR), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(object.reads, 0);
  EXPECT_EQ(target.vt, VT_I4);
  EXPECT_EQ(target.lVal, 99);

  // No value property; a value that is no number; an object that is its own value; a failure that
  // says more than "no such member" comes through.
  object.failure = DISP_E_MEMBERNOTFOUND;
  // A missing value property is reported as a type mismatch, not with the object's own code,
  // unlike the rejected call below.
  EXPECT_EQ(VariantChangeType(&target, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
  object.failure = RPC_E_CALL_REJECTED;
  EXPECT_EQ(VariantChangeType(&target, &source, 0, VT_I4), RPC_E_CALL_REJECTED);
  object.failure = S_OK;
  VariantClear(&object.value);
  object.value.vt = VT_BSTR;
  object.value.bstrVal = SysAllocString(u"twelve");
  EXPECT_EQ(VariantChangeType(&target, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&object.value);
  // The value is about to hold the object itself, and this is the reference it owns. The
  // VariantClear further down gives it back; without this line the count would end at 0.
  object.AddRef();
  object.value = Object(&object);
  object.reads = 0;
  EXPECT_EQ(VariantChangeType(&target, &source, 0, VT_I4), DISP_E_TYPEMISMATCH);
  // Each read answers the same object again, so following the values would never end. The
  // conversion gives up after four reads with a mismatch, and this count pins that limit.
  EXPECT_EQ(object.reads, 4);
  VariantClear(&object.value);
  EXPECT_EQ(target.lVal, 99);
  // Every read of the object as its own value handed out a reference; a count of 1 shows that the
  // failed conversion released them all.
  EXPECT_EQ(object.refs, 1u);

  // A null object pointer has no property to read, so it is a mismatch and not a crash.
  VARIANT none = Object(nullptr);
  EXPECT_EQ(VariantChangeType(&target, &none, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(ValueProperty, ObjectsConvertToObjectsWithoutBeingRead) {
  ValueObject object;
  VARIANT source = Object(&object);
  VARIANT target;
  VariantInit(&target);
  ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(target.vt, VT_UNKNOWN);
  EXPECT_EQ(target.punkVal, static_cast<IUnknown*>(&object));
  // Converts in place: the new interface is obtained and the old reference released, so the count
  // stays at 2, one for the test and one for target.
  ASSERT_EQ(VariantChangeType(&target, &target, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(target.vt, VT_DISPATCH);
  EXPECT_EQ(object.refs, 2u);
  VariantClear(&target);
  EXPECT_EQ(object.refs, 1u);
  EXPECT_EQ(object.reads, 0);
  VARIANT number = Number(3);
  EXPECT_EQ(VariantChangeType(&target, &number, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
}

TEST(DateValue, DaysSinceTheLastDayOf1899WithTheTimeAsFraction) {
  // Each row is checked in both directions. For -1.25 the whole part -1 names 12/29/1899 and the
  // fraction 0.25 is 6:00 AM, later in that day and not earlier. Likewise -657434.5 is noon of the
  // first day allowed, although it is the smaller number.
  struct Case {
    const char16_t* text;  // in the English short date and time
    DATE date;
  } cases[] = {
      {u"12:00:00 AM", 0.0},
      {u"6:00:00 AM", 0.25},
      {u"1/1/1900", 2.0},
      {u"1/1/2000", 36526.0},
      {u"2/29/2024 12:00:00 PM", 45351.5},
      {u"12/29/1899 6:00:00 AM", -1.25},
      {u"12/31/9999 11:59:59 PM", 2958465.0 + 86399.0 / 86400.0},
      {u"1/1/100", -657434.0},
      {u"1/1/100 12:00:00 PM", -657434.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    VARIANT date = Date(c.date);
    VARIANT text;
    VariantInit(&text);
    ASSERT_EQ(VariantChangeTypeEx(&text, &date, kEnglish, VARIANT_NOUSEROVERRIDE, VT_BSTR), S_OK);
    EXPECT_EQ(Text(text.bstrVal), c.text);
    VARIANT back;
    VariantInit(&back);
    ASSERT_EQ(VariantChangeTypeEx(&back, &text, kEnglish, VARIANT_NOUSEROVERRIDE, VT_DATE), S_OK);
    EXPECT_EQ(back.vt, VT_DATE);
    // The tolerance of 1e-9 days is under a tenth of a millisecond, so it absorbs the rounding of
    // the double but no error of a whole second, which is about 1.16e-5 days.
    EXPECT_NEAR(back.date, c.date, 1e-9);
    VariantClear(&text);
    // The user's locale, whatever it is, reads back what it writes.
    ASSERT_EQ(VariantChangeType(&text, &date, 0, VT_BSTR), S_OK);
    ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_DATE), S_OK);
    EXPECT_NEAR(back.date, c.date, 1e-9);
    VariantClear(&text);
  }
}

// The same digits depend on the locale: "1/2/2000" in English is January 2, day 36527, while
// "1.2.2000" in German is February 1, 30 days later. 13:30 is 13.5 / 24 = 0.5625. The refused rows
// include an hour above 12 with a marker, a date without a year, mixed separators and a bare
// number.
TEST(DateValue, TextIsReadInTheLocalesOrderOrYearFirst) {
  struct Case {
    LCID locale;
    const char16_t* text;
    HRESULT hr;
    DATE date;
  } cases[] = {
      {kEnglish, u"1/2/2000", S_OK, 36527.0},
      {kGerman, u"1.2.2000", S_OK, 36557.0},
      {kGerman, u"01.02.2000 13:30:00", S_OK, 36557.0 + 0.5625},
      {kEnglish, u"2000-02-01", S_OK, 36557.0},
      {kGerman, u"2000-02-01T13:30", S_OK, 36557.0 + 0.5625},
      {kEnglish, u" 1:30 PM ", S_OK, 0.5625},
      {kEnglish, u"12:00 am", S_OK, 0.0},
      {kEnglish, u"1/2/29", S_OK, 47120.0},  // 2029
      {kEnglish, u"1/2/30", S_OK, 10960.0},  // 1930
      {kEnglish, u"2/30/2000", DISP_E_TYPEMISMATCH, 0},
      {kEnglish, u"13:00 PM", DISP_E_TYPEMISMATCH, 0},
      {kEnglish, u"24:00", DISP_E_TYPEMISMATCH, 0},
      {kEnglish, u"1/2", DISP_E_TYPEMISMATCH, 0},
      {kEnglish, u"1/2-2000", DISP_E_TYPEMISMATCH, 0},
      {kEnglish, u"45000", DISP_E_TYPEMISMATCH, 0},
      {kEnglish, u"yesterday", DISP_E_TYPEMISMATCH, 0},
      {kEnglish, u"", DISP_E_TYPEMISMATCH, 0},
      {kEnglish, u"1/1/2000 noon", DISP_E_TYPEMISMATCH, 0},
      {kGerman, u"01.01.100:03:00", DISP_E_TYPEMISMATCH, 0},  // a time only after a blank or "T"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    TextValue text(c.text);
    VARIANT date = Number(99);
    EXPECT_EQ(VariantChangeTypeEx(&date, &text.v, c.locale, VARIANT_NOUSEROVERRIDE, VT_DATE), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(date.vt, VT_DATE);
      EXPECT_NEAR(date.date, c.date, 1e-9);
    } else {
      // Still the type of the marker, so the refused text has not touched the target.
      EXPECT_EQ(date.vt, VT_I4);
    }
  }
  // Writing pads day and month with zeros and uses 24 hours, while the table above shows that
  // reading accepts the unpadded form as well.
  VARIANT german = Date(36557.0 + 0.5625);
  VARIANT text;
  VariantInit(&text);
  ASSERT_EQ(VariantChangeTypeEx(&text, &german, kGerman, VARIANT_NOUSEROVERRIDE, VT_BSTR), S_OK);
  EXPECT_EQ(Text(text.bstrVal), u"01.02.2000 13:30:00");
  VariantClear(&text);
}

TEST(DateValue, NumbersAreTheDaysAndOutOfRangeOverflows) {
  VARIANT target;
  VariantInit(&target);
  VARIANT source = Number(7);
  ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_DATE), S_OK);
  EXPECT_EQ(target.date, 7.0);
  // A time of noon is a tie when the date becomes a long: 2.5 goes down to 2 and 3.5 up to 4, both
  // to the even neighbour.
  source = Date(2.5);
  ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_I4), S_OK);
  EXPECT_EQ(target.lVal, 2);  // half to even
  source = Date(3.5);
  ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_I4), S_OK);
  EXPECT_EQ(target.lVal, 4);
  source = Date(-1.25);
  ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_R8), S_OK);
  EXPECT_EQ(target.dblVal, -1.25);
  ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_BOOL), S_OK);
  EXPECT_EQ(target.boolVal, VARIANT_TRUE);
  // Towards numbers a date is just its double: -1.25 gives -1.25 * 10000 = -12500, without the
  // special reading of the fraction before day 0.
  ASSERT_EQ(VariantChangeType(&target, &source, 0, VT_CY), S_OK);
  EXPECT_EQ(target.cyVal.int64, -12500);

  // The first value is the day after 9999-12-31 and the second the day before 0100-01-01. With
  // -657435.5 the whole part alone is already out of range. NaN fails every comparison, so a range
  // check has to be written so that it is refused too.
  const double outside[] = {2958466.0, -657435.0, -657435.5, 1e300, std::nan("")};
  for (double value : outside) {
    SCOPED_TRACE(value);
    VARIANT kept = Number(99);
    VARIANT real = Real(value);
    EXPECT_EQ(VariantChangeType(&kept, &real, 0, VT_DATE), DISP_E_OVERFLOW);
    EXPECT_EQ(kept.vt, VT_I4);
    // The same value already typed as a date meets the range check only when it is written as
    // text.
    VARIANT date = Date(value);
    EXPECT_EQ(VariantChangeType(&kept, &date, 0, VT_BSTR), DISP_E_OVERFLOW);
    EXPECT_EQ(kept.vt, VT_I4);
  }
  // An error code is not taken for a number of days, although it is stored as an integer.
  VARIANT error;
  error.vt = VT_ERROR;
  error.scode = DISP_E_PARAMNOTFOUND;
  EXPECT_EQ(VariantChangeType(&target, &error, 0, VT_DATE), DISP_E_TYPEMISMATCH);
}

// Each value goes to text and back. -1 has a whole part of 0, so its sign must be written
// separately to give "-0.0001". INT64_MIN has no positive counterpart in 64 bits, so neither
// direction may simply negate it in a signed integer.
TEST(CurrencyValue, TenThousandthsInSixtyFourBits) {
  struct Case {
    const char16_t* text;
    LONGLONG value;
  } cases[] = {
      {u"12", 120000},
      {u"12.345", 123450},
      {u"-0.0001", -1},
      {u"0", 0},
      {u"922337203685477.5807", INT64_MAX},
      {u"-922337203685477.5808", INT64_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    VARIANT currency = Currency(c.value);
    VARIANT text;
    VariantInit(&text);
    ASSERT_EQ(VariantChangeType(&text, &currency, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Text(text.bstrVal), c.text);
    VARIANT back;
    VariantInit(&back);
    ASSERT_EQ(VariantChangeType(&back, &text, 0, VT_CY), S_OK);
    EXPECT_EQ(back.vt, VT_CY);
    EXPECT_EQ(back.cyVal.int64, c.value);
    VariantClear(&text);
  }

  // 12.34565 is 123456.5 ten-thousandths, a tie that goes to the even 123456, and 12.34575 goes up
  // to 123458. One more nonzero digit far behind breaks the tie, so 12.345650001 gives 123457 and
  // all digits have to be looked at. Overflow is decided after rounding: -922337203685477.58085
  // still fits, while the same number ending in 86 rounds one step too far.
  struct Read {
    const char16_t* text;
    HRESULT hr;
    LONGLONG value;
  } reads[] = {
      {u" +2.5 ", S_OK, 25000},
      {u".5", S_OK, 5000},
      {u"12.34565", S_OK, 123456},  // the fifth digit rounds half to even
      {u"12.34575", S_OK, 123458},
      {u"12.345650001", S_OK, 123457},
      {u"0.99999", S_OK, 10000},
      {u"922337203685477.5808", DISP_E_OVERFLOW, 0},
      {u"-922337203685477.58085", S_OK, INT64_MIN},  // half to the even 8
      {u"-922337203685477.58086", DISP_E_OVERFLOW, 0},
      {u"99999999999999999999999", DISP_E_OVERFLOW, 0},
      {u"12,5", DISP_E_TYPEMISMATCH, 0},
      {u"1e3", DISP_E_TYPEMISMATCH, 0},
      {u"-", DISP_E_TYPEMISMATCH, 0},
      {u"", DISP_E_TYPEMISMATCH, 0},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(std::string(r.text, r.text + std::char_traits<char16_t>::length(r.text)));
    TextValue text(r.text);
    VARIANT currency = Number(99);
    EXPECT_EQ(VariantChangeType(&currency, &text.v, 0, VT_CY), r.hr);
    if (r.hr == S_OK) {
      EXPECT_EQ(currency.cyVal.int64, r.value);
    } else {
      EXPECT_EQ(currency.vt, VT_I4);
    }
  }
}

TEST(CurrencyValue, NumbersScaleAndRoundHalfToEven) {
  struct Case {
    VARIANT source;
    VARTYPE to;
    HRESULT hr;
    double expected;  // the lVal, dblVal or int64 expected
  } cases[] = {
      {Number(-12), VT_CY, S_OK, -120000},
      {Real(2.5), VT_CY, S_OK, 25000},
      {Real(-1.5), VT_CY, S_OK, -15000},
      {Real(1e15), VT_CY, DISP_E_OVERFLOW, 0},
      {Real(std::nan("")), VT_CY, DISP_E_OVERFLOW, 0},
      {Currency(25000), VT_I4, S_OK, 2},
      {Currency(35000), VT_I4, S_OK, 4},
      {Currency(-25001), VT_I4, S_OK, -3},
      {Currency(INT64_MAX), VT_I4, DISP_E_OVERFLOW, 0},
      {Currency(12345), VT_R8, S_OK, 1.2345},
      {Currency(120000), VT_DATE, S_OK, 12.0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.source.vt << " to " << c.to << " expecting " << c.expected);
    VARIANT target = Number(99);
    EXPECT_EQ(VariantChangeType(&target, &c.source, 0, c.to), c.hr);
    if (c.hr != S_OK) {
      EXPECT_EQ(target.vt, VT_I4);
      continue;
    }
    ASSERT_EQ(target.vt, c.to);
    // The member read must match the converted type. A DATE is a double in the same place of the
    // union, so dblVal serves for both remaining types.
    const double got = c.to == VT_CY   ? static_cast<double>(target.cyVal.int64)
                       : c.to == VT_I4 ? static_cast<double>(target.lVal)
                                       : target.dblVal;  // VT_R8 and VT_DATE
    EXPECT_EQ(got, c.expected);
  }
  // INT64_MAX / 10000 is 922337203685477, the largest whole number whose ten-thousandths fit. One
  // more overflows, and the limit itself must convert exactly.
  VARIANT big;
  big.vt = VT_I8;
  big.llVal = INT64_MAX / 10000 + 1;
  VARIANT target;
  VariantInit(&target);
  EXPECT_EQ(VariantChangeType(&target, &big, 0, VT_CY), DISP_E_OVERFLOW);
  big.llVal = INT64_MAX / 10000;
  ASSERT_EQ(VariantChangeType(&target, &big, 0, VT_CY), S_OK);
  EXPECT_EQ(target.cyVal.int64, INT64_MAX / 10000 * 10000);
}

}  // namespace
