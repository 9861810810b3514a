/*
 * Each test feeds a MapiValueData, a name lookup or an error description with chosen input and
 * compares the exact result. The MapiValueData tests look at two outputs: the value a Get or Store
 * call gives back, and the list of error texts the object gathers, which Errors copies out. A
 * mismatch neither throws nor stops the work; it yields zero, null or an empty text and leaves its
 * mark in that list. So a check of the value alone proves little, and most tests end by comparing
 * the list as well.
 */
#include "qiv/etc/tp/source/tpmapi/mapivalues.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::Val;
using QivTP::MapiValueData;

// The error list counts from 1, so the loop runs up to and including GetCount. The texts are
// copied in stored order, which lets a test compare order and number in one step.
std::vector<std::string> Errors(const MapiValueData& data) {
  std::vector<std::string> texts;
  for (unsigned i = 1; i <= data.GetErrors().GetCount(); ++i) texts.emplace_back(data.GetErrors().GetValue(i).GetStr());
  return texts;
}

// An empty list gives a Val holding an empty array, which is not the same as the nil value of
// Val().
Val Vec(std::initializer_list<Val> values) {
  Array<Val> elements;
  for (const Val& value : values) elements.Append(value);
  return Val(elements);
}

// Bounds are inclusive and a value outside them is not clamped: -32768 passes, while 32768 gives 0
// and an error, not 32767. Neither the float 3.0 nor the text "7" is converted, although both
// could be read as integers.
TEST(MapiValueData, IntegersKeepTheirBoundsAndKinds) {
  struct Case {
    Val value;
    long long min, max, expected;
    const char* error;
  };
  // The last case nests one array in another; arrays of one element are unwrapped down to the 5,
  // without an error.
  const Case cases[] = {
      {Val(32768), -32768, 32767, 0, "32768 > 32767"},
      {Val(-2147483649LL), -2147483648LL, 2147483647LL, 0, "-2147483649 < -2147483648"},
      {Val(-32768), -32768, 32767, -32768, nullptr},
      {Val().SetFloat(3.0), -32768, 32767, 0, "VAL_INT expected, provided: VAL_FLOAT"},
      {Val(), -32768, 32767, 0, "VAL_INT expected, provided: VAL_NIL"},
      {Val("7"), -32768, 32767, 0, "VAL_INT expected, provided: VAL_STR"},
      {Vec({Val(Vec({Val(5)}))}), 0, 9, 5, nullptr},
  };
  for (const Case& c : cases) {
    // A new object for each case, since errors pile up in the object and would spoil the
    // comparison of the next case.
    MapiValueData data;
    EXPECT_EQ(data.GetInteger(c.value, c.min, c.max), c.expected) << c.value.GetInfo().GetStr();
    if (c.error == nullptr) {
      EXPECT_TRUE(Errors(data).empty());
    } else {
      EXPECT_EQ(Errors(data), std::vector<std::string>{c.error});
    }
  }
}

// Val(3) and Val(4) fail with the same text, so two failures leave one entry, at the place of the
// first.
TEST(MapiValueData, FloatsAreNotIntegersAndEachErrorIsKeptOnce) {
  MapiValueData data;
  EXPECT_EQ(data.GetFloat(Val(3)), 0.0);
  EXPECT_EQ(data.GetFloat(Val(4)), 0.0);
  EXPECT_EQ(data.GetFloat(Val().SetFloat(0.5)), 0.5);
  EXPECT_FALSE(data.GetBoolean(Val(1)));
  EXPECT_TRUE(data.GetBoolean(Val(true)));
  // The extra parentheses keep the commas within the braces from splitting the macro's arguments.
  EXPECT_EQ(Errors(data), (std::vector<std::string>{"VAL_FLOAT expected, provided: VAL_INT",
                                                   "VAL_BOOL expected, provided: VAL_INT"}));
}

TEST(MapiValueData, TwoIntegersForOneValueWarnAndGiveTheFirst) {
  std::vector<std::string> lines;
  // The handler captures nothing, as a lambda must to convert to a plain function pointer, so it
  // reaches the local vector through this static pointer.
  static std::vector<std::string>* seen = nullptr;
  seen = &lines;
  QivGuiTrace::TraceSetStrHandler([](const char* line) {
    // Other trace lines are passed over, or they would upset the count of exactly one line below.
    if (std::string(line).find("MapiValueData") != std::string::npos) seen->emplace_back(line);
    return false;
  });
  MapiValueData data;
  EXPECT_EQ(data.GetInteger(Vec({Val(11), Val(12)}), -2147483648LL, 2147483647LL), 11);
  // The handler is removed before the ASSERT, which can leave the test early; otherwise it could
  // later write to a vector that no longer exists.
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_TRUE(Errors(data).empty()) << "a warning is not kept";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("MapiValueData: 2 values seen, single value used"), std::string::npos) << lines[0];
}

TEST(MapiValueData, SecondWideTextInvalidatesTheFirstButAnAnsiTextBetweenDoesNot) {
  MapiValueData data;
  LPWSTR first = data.StoreWide(Val("Zorel \xc3\xa9"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::u16string(first), u"Zorel \u00e9");
  // The two UTF-8 bytes c3 a9 become the single byte e9 here, and the single unit 00e9 in the wide
  // text above.
  LPSTR ansi = data.StoreAnsi(Val("caf\xc3\xa9"));
  ASSERT_NE(ansi, nullptr);
  EXPECT_EQ(std::string(ansi), "caf\xe9") << "the ANSI code page is 1252";
  EXPECT_EQ(std::u16string(first), u"Zorel \u00e9") << "another kind leaves the wide text alone";
  // From here on first counts as invalid and is not read again, while ansi must still hold its
  // text.
  LPWSTR second = data.StoreWide(Val("next"));
  EXPECT_EQ(std::u16string(second), u"next");
  EXPECT_EQ(std::string(ansi), "caf\xe9");
  EXPECT_EQ(data.StoreWide(Val(5)), nullptr);
  EXPECT_EQ(std::u16string(second), u"next") << "a mismatch leaves the group unchanged";
}

// All four zero results look alike, so only the error list tells the accepted texts (zeros in
// braces, empty text) from the rejected ones. StoreGuid gives a pointer that can be read even
// after a rejected text.
TEST(MapiValueData, ZeroGuidsWithBracesAreSilentWithoutBracesAnError) {
  static constexpr GUID kZero{};
  MapiValueData data;
  EXPECT_TRUE(*data.StoreGuid(Val("{00000000-0000-0000-0000-000000000000}")) == kZero);
  EXPECT_TRUE(*data.StoreGuid(Val("")) == kZero);
  EXPECT_TRUE(Errors(data).empty());
  EXPECT_TRUE(*data.StoreGuid(Val("00000000-0000-0000-0000-000000000000")) == kZero);
  EXPECT_TRUE(*data.StoreGuid(Val("nonsense")) == kZero);
  EXPECT_EQ(Errors(data), (std::vector<std::string>{"invalid guid [00000000-0000-0000-0000-000000000000]",
                                                   "invalid guid [nonsense]"}));
  GUID* guid = data.StoreGuid(Val("{00020329-0000-0000-C000-000000000046}"));
  EXPECT_EQ(guid->Data1, 0x00020329u);
  // Data4 holds the last eight bytes of the text, C0 00 00 00 00 00 00 46, so index 7 is 0x46.
  EXPECT_EQ(guid->Data4[7], 0x46);
}

TEST(MapiValueData, BlobsDecodeBase64) {
  MapiValueData data;
  // Starts at 99 to show that the call writes the size even when there is no data.
  ULONG size = 99;
  EXPECT_EQ(data.StoreBlob(Val(""), size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(Errors(data).empty());
  // Four base64 characters without padding carry three bytes, here 1, 2 and 3.
  unsigned char* bytes = data.StoreBlob(Val("AQID"), size);
  ASSERT_NE(bytes, nullptr);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(data.StoreBlob(Val("!!!"), size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(Errors(data), std::vector<std::string>{"invalid base64 data provided"});
}

TEST(MapiValueData, TimesAreFiletimeTicks) {
  MapiValueData data;
  FILETIME zero = data.GetFiletime(Val(""));
  EXPECT_EQ(zero.dwLowDateTime | zero.dwHighDateTime, 0u);
  // Nil means no time and is silent here, whereas GetInteger reports nil as an error.
  zero = data.GetFiletime(Val());
  EXPECT_EQ(zero.dwLowDateTime | zero.dwHighDateTime, 0u);
  EXPECT_TRUE(Errors(data).empty());
  const FILETIME epoch = data.GetFiletime(Val("1970-01-01T00:00:00Z"));
  const uint64_t ticks = (static_cast<uint64_t>(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime;
  // FILETIME counts steps of 100 ns from 1601-01-01 UTC. Up to 1970 that is 134774 days, or
  // 11644473600 seconds, times 10000000.
  EXPECT_EQ(ticks, 116444736000000000ull);
  data.GetFiletime(Val("yesterday"));
  data.GetFiletime(Val(12));
  EXPECT_EQ(Errors(data), (std::vector<std::string>{"invalid timestamp [yesterday]", "VAL_STR expected, provided: VAL_INT"}));
}

// An element of the wrong kind keeps its slot with a zero or empty value, so positions in the
// result match those in the input: "x" becomes the 0 between -2 and 3.
TEST(MapiValueData, MultipleValuesKeepEveryPlace) {
  MapiValueData data;
  LONG* longs = nullptr;
  ASSERT_EQ(data.StoreInt4Values(longs, Vec({Val(1), Val(-2), Val("x"), Val(3)})), 4u);
  EXPECT_EQ(std::vector<LONG>(longs, longs + 4), (std::vector<LONG>{1, -2, 0, 3}));
  // Starts as a non-null pointer, never followed, to prove that an empty array sets it to null.
  short* shorts = reinterpret_cast<short*>(1);
  EXPECT_EQ(data.StoreInt2Values(shorts, Vec({})), 0u);
  EXPECT_EQ(shorts, nullptr);
  double* doubles = nullptr;
  ASSERT_EQ(data.StoreFlt8Values(doubles, Val().SetFloat(2.5)), 1u) << "a scalar is one value";
  EXPECT_EQ(doubles[0], 2.5);
  LPSTR* texts = nullptr;
  ASSERT_EQ(data.StoreAnsiValues(texts, Vec({Val("a"), Val(7), Val("c")})), 3u);
  // Within an array a mismatch gives an empty text, not the null that the single StoreWide gives.
  ASSERT_NE(texts[1], nullptr);
  EXPECT_EQ(std::string(texts[1]), "");
  EXPECT_EQ(std::string(texts[2]), "c");
  LPWSTR* wide = nullptr;
  ASSERT_EQ(data.StoreWideValues(wide, Vec({Val(true), Val("w")})), 2u);
  EXPECT_EQ(std::u16string(wide[0]), u"");
  EXPECT_EQ(std::u16string(wide[1]), u"w");
  SBinary* blobs = nullptr;
  ASSERT_EQ(data.StoreBlobValues(blobs, Vec({Val("AQ=="), Val(""), Val(3)})), 3u);
  EXPECT_EQ(blobs[0].cb, 1u);
  EXPECT_EQ(blobs[1].cb, 0u);
  EXPECT_EQ(blobs[1].lpb, nullptr);
  EXPECT_EQ(blobs[2].lpb, nullptr);
  CY* money = nullptr;
  ASSERT_EQ(data.StoreCurrValues(money, Val(12345)), 1u);
  // The integer goes in unscaled; as CY counts ten-thousandths, 12345 stands for 1.2345.
  EXPECT_EQ(money[0].int64, 12345);
  // Four mismatches leave three entries, because the 7 among the texts and the 3 among the blobs
  // give the same message.
  EXPECT_EQ(Errors(data), (std::vector<std::string>{"VAL_INT expected, provided: VAL_STR",
                                                   "VAL_STR expected, provided: VAL_INT",
                                                   "VAL_STR expected, provided: VAL_BOOL"}));
}

// A code without a known name comes back as hex: eight digits for errors, four for types. In a
// type, 0x1000 marks multiple values and adds "[]", so 0x1102 is 0x0102 with that bit. 0x1001 has
// no named base type and stays hex as a whole.
TEST(MapiNames, ErrorAndTypeNames) {
  EXPECT_STREQ(QivTP::GetMapiErrorName(static_cast<LONG>(0x80040105u)).GetStr(), "STRING_TOO_LONG");
  EXPECT_STREQ(QivTP::GetMapiErrorName(static_cast<LONG>(0x80040104u)).GetStr(), "0x80040104");
  EXPECT_STREQ(QivTP::GetMapiErrorName(static_cast<LONG>(0x80040700u)).GetStr(), "AMBIGUOUS_RECIP");
  EXPECT_STREQ(QivTP::GetMapiErrorName(0).GetStr(), "0x00000000");
  EXPECT_STREQ(QivTP::GetMapiTypeName(0x1102).GetStr(), "BINARY[]");
  EXPECT_STREQ(QivTP::GetMapiTypeName(0x1003).GetStr(), "I4[]");
  EXPECT_STREQ(QivTP::GetMapiTypeName(0x0001).GetStr(), "0x0001");
  EXPECT_STREQ(QivTP::GetMapiTypeName(0x1001).GetStr(), "0x1001");
  EXPECT_STREQ(QivTP::GetMapiTypeName(0x001F).GetStr(), "UNICODE");
}

// The object is given back through Release, not delete, also when a check ends the test early.
struct PropDeleter {
  void operator()(QivPlat::IMemoryMapiProp* prop) const { prop->Release(); }
};

// The description joins context, error text and component with ", " and leaves out empty ones.
// Blanks around the error text and its closing "." or "!" are dropped. The name of the code steps
// in when there is no object, no stored text or a failing GetLastError.
TEST(MapiErrorDescription, AsksAgainWithoutUnicodeAndFallsBackToTheName) {
  const LONG code = static_cast<LONG>(0x80040109u);
  EXPECT_STREQ(QivTP::GetMapiErrorDescription(code, nullptr, "").GetStr(), "OBJECT_CHANGED");
  EXPECT_STREQ(QivTP::GetMapiErrorDescription(code, nullptr, "Saving failed").GetStr(), "Saving failed, OBJECT_CHANGED");
  std::unique_ptr<QivPlat::IMemoryMapiProp, PropDeleter> prop(QivPlat::CreateMemoryMapiProp());
  EXPECT_STREQ(QivTP::GetMapiErrorDescription(code, prop.get(), "Save").GetStr(), "Save, OBJECT_CHANGED");
  prop->SetLastErrorText("  Das Element wurde ge\xc3\xa4ndert.  ", "Speicher", true);
  EXPECT_STREQ(QivTP::GetMapiErrorDescription(code, prop.get(), "Save").GetStr(),
               "Save, Das Element wurde ge\xc3\xa4ndert, Speicher");
  prop->SetLastErrorText("Busy!", "", false);
  EXPECT_STREQ(QivTP::GetMapiErrorDescription(code, prop.get(), "").GetStr(), "Busy");
  // The text "Busy!" was set before, yet a failing call leads to the name and not to that text.
  prop->FailCall(QivPlat::MapiPropCall::GetLastError, MAPI_E_CALL_FAILED);
  EXPECT_STREQ(QivTP::GetMapiErrorDescription(code, prop.get(), "").GetStr(), "OBJECT_CHANGED");
}

}  // namespace
