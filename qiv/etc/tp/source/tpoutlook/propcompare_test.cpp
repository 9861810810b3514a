/*
 * Checks equality, emptiness and trace texts of MAPI property values on structures built by hand.
 * The fixture installs a recording trace handler before each test and removes it afterwards, and
 * the tests then search the recorded lines for the expected text. The recorded lines live in one
 * shared list, so a test that needs a fresh count clears it between two comparisons.
 */
#include "qiv/etc/tp/source/tpoutlook/propcompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using QivTest::S;
using QivTest::TraceLines;

// The builders start from a zeroed SPropValue and set the tag together with the matching union
// member, because the compared functions trust the tag to choose the member.
class ValueComparison : public ::testing::Test {
 protected:
  void SetUp() override {
    TraceLines().clear();
    QivGuiTrace::TraceSetStrHandler(&QivTest::RecordTrace);
  }
  // The handler is taken out so that later tests in the same program do not record into the list.
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }
  static size_t CountTraced(const std::string& part) {
    size_t n = 0;
    // Counts lines that contain the part, so two hits within one line add 1.
    for (const std::string& line : TraceLines()) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  static SPropValue Wide(ULONG id, const char16_t* text) {
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_UNICODE, id);
    // The MAPI structure has a non-const pointer. The cast is harmless here because the comparison
    // just reads, and the literals outlive the value.
    v.Value.lpszW = const_cast<LPWSTR>(text);
    return v;
  }
  static SPropValue Double(ULONG id, double value) {
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_DOUBLE, id);
    v.Value.dbl = value;
    return v;
  }
  static SPropValue Missing(ULONG id) {
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_ERROR, id);
    v.Value.err = MAPI_E_NOT_FOUND;
    return v;
  }
  // Takes the vector by reference because the value points into it; the vector must stay alive and
  // keep its size while the value is in use.
  static SPropValue Longs(ULONG id, std::vector<LONG>& values) {
    SPropValue v{};
    v.ulPropTag = PROP_TAG(PT_MV_LONG, id);
    v.Value.MVl.cValues = static_cast<ULONG>(values.size());
    v.Value.MVl.lpl = values.data();
    return v;
  }
};

TEST_F(ValueComparison, EqualityAndEmptinessFollowTheTypesRules) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    SPropValue a, b;
    bool strict, equal;
  } cases[] = {
      {"same text", Wide(0x37, u"Offer"), Wide(0x37, u"Offer"), true, true},
      {"case differs", Wide(0x37, u"Offer"), Wide(0x37, u"offer"), false, false},
      {"NaN against itself", Double(0x8001, nan), Double(0x8001, nan), false, false},
      {"equal doubles", Double(0x8001, 2.5), Double(0x8001, 2.5), true, true},
  };
  // The NaN case runs non-strict, so its false result shows that a NaN is neither equal to itself
  // nor empty.
  for (const Case& c : cases) EXPECT_EQ(QivTP::OUTL_IsEqualValue(c.a, c.b, c.strict), c.equal) << c.what;
  EXPECT_FALSE(QivTP::OUTL_IsEmptyValue(Double(0x8001, nan)));
  EXPECT_TRUE(QivTP::OUTL_IsEmptyValue(Double(0x8001, 0.0)));
  EXPECT_TRUE(QivTP::OUTL_IsEmptyValue(Missing(0x37)));
  EXPECT_TRUE(QivTP::OUTL_IsEmptyValue(Wide(0x37, u"")));
  SPropValue flag{};
  flag.ulPropTag = PROP_TAG(PT_BOOLEAN, 0x8002);
  EXPECT_FALSE(QivTP::OUTL_IsEmptyValue(flag)) << "a false flag is a value";
}

TEST_F(ValueComparison, MultipleValuesDifferAtTheirFirstDifferingElementAndTraceIt) {
  std::vector<LONG> one{1, 2}, two{1, 3};
  const SPropValue a = Longs(0x8003, one), b = Longs(0x8003, two);
  // Starts at a number no result can give, so the check below proves that the function wrote the
  // index.
  ULONG index = 99;
  EXPECT_FALSE(QivTP::OUTL_IsEqualMultiple(a, b, index));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(QivTP::OUTL_IsEqualValue(a, b, false));
  // 80031003 is id 8003 with type 1003, followed by the count 2, the index 1 and the element
  // there: 2 in the first value, 3 in the second.
  EXPECT_EQ(CountTraced("|OUTL|           |80031003|0002|0001|2|"), 1u);
  EXPECT_EQ(CountTraced("|OUTL|           |80031003|0002|0001|3|"), 1u);
  std::vector<LONG> three{1, 2, 3};
  EXPECT_FALSE(QivTP::OUTL_IsEqualMultiple(a, Longs(0x8003, three), index));
  EXPECT_EQ(index, 3u) << "the larger count";
  // Index 2 is just past the two elements, so the count form is used.
  EXPECT_EQ(S(QivTP::OUTL_ValueLogText(a, a.ulPropTag, 2)), "80031003|0002 elements");
}

TEST_F(ValueComparison, AMissingPropertyEqualsAnEmptyTextOnlyWhenNotStrict) {
  EXPECT_TRUE(QivTP::OUTL_IsEqualValue(Missing(0x37), Wide(0x37, u""), false));
  // Both values are traced although the result is true. The ids match and the types differ, 000A
  // for the error and 001F for the text.
  EXPECT_EQ(CountTraced("|OUTL|           |0037000A|    |    |NOT_FOUND|"), 1u);
  EXPECT_EQ(CountTraced("|OUTL|           |0037001F|    |    |\"\"|"), 1u);
  TraceLines().clear();
  EXPECT_FALSE(QivTP::OUTL_IsEqualValue(Missing(0x37), Wide(0x37, u""), true));
  EXPECT_EQ(CountTraced("|OUTL|"), 0u) << "strict and both empty says nothing";
}

TEST_F(ValueComparison, DifferentPropertiesAreAMismatch) {
  // The texts are the same, so the ids 0037 and 003A alone decide the result.
  EXPECT_FALSE(QivTP::OUTL_IsEqualValue(Wide(0x37, u"a"), Wide(0x3A, u"a"), false));
  EXPECT_EQ(CountTraced("|OUTL|           |0037001F|003A001F| property mismatch?"), 1u);
}

TEST_F(ValueComparison, ValueTextsNameWhatTheyCannotShow) {
  SPropValue blob{};
  blob.ulPropTag = PROP_TAG(PT_BINARY, 0x8004);
  EXPECT_EQ(S(QivTP::OUTL_ValueText(blob)), "empty blob");
  // The pointer is still null here, which separates a blob without bytes from one whose bytes are
  // absent.
  blob.Value.bin.cb = 3;
  EXPECT_EQ(S(QivTP::OUTL_ValueText(blob)), "null blob?");
  BYTE bytes[3] = {1, 2, 3};
  blob.Value.bin.lpb = bytes;
  EXPECT_EQ(S(QivTP::OUTL_ValueText(blob)), "blob size 3");
  SPropValue guid{};
  guid.ulPropTag = PROP_TAG(PT_CLSID, 0x8005);
  EXPECT_EQ(S(QivTP::OUTL_ValueText(guid)), "null guid?");
  SPropValue flag{};
  flag.ulPropTag = PROP_TAG(PT_BOOLEAN, 0x8002);
  flag.Value.b = 1;
  EXPECT_EQ(S(QivTP::OUTL_ValueLogText(flag, flag.ulPropTag, 0)), "8002000B|    |    |true");
}

}  // namespace
