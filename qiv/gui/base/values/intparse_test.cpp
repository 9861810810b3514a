// The integer readers and writers: signs, bases, bounds, the digit limit and the result codes.
#include "qiv/gui/base/values/intparse.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

namespace {

using namespace QivGuiBase;

// Checks the integer readers mainly through one table, and the writers and SkipSpaces through
// short direct tests. Call maps a Reader to the function under test and widens its value to long
// double, so that signed and unsigned results fit one column. Each row runs twice, first without
// and then with an end pointer, because text after the number is an error only in the first form.
// Separate tests cover the value kept before a remainder and null values.
enum Reader { Short, Int, Long, Hyper, UShort, UInt, ULongWide, ULong32, UHyper };

const char* Name(Reader reader) {
  // Indexed by the enumerator, so the names must stay in the order of Reader; a reader added to
  // one needs its entry in the other.
  static const char* const names[] = {"Str2Short", "Str2Int",   "Str2Long",         "Str2Hyper", "Str2UShort",
                                      "Str2UInt",  "Str2ULong", "Str2ULong(ULONG)", "Str2UHyper"};
  return names[reader];
}

// Calls one reader and widens its value for the comparison; the value starts as garbage so that
// the reader is seen to set it.
int Call(Reader reader, const char* text, const char** end, bool sign, unsigned maxDigits, long double& value) {
  int result = 0;
  switch (reader) {
    // Each case has its own braces because v is initialised: without them a jump to a later label
    // would cross that initialisation, which C++ does not allow.
    case Short: {
      short v = 99;
      result = Str2Short(text, end, &v, sign, maxDigits);
      value = v;
      break;
    }
    case Int: {
      int v = 99;
      result = Str2Int(text, end, &v, sign, maxDigits);
      value = v;
      break;
    }
    case Long: {
      LONG v = 99;
      result = Str2Long(text, end, &v, sign, maxDigits);
      value = v;
      break;
    }
    case Hyper: {
      int64_t v = 99;
      result = Str2Hyper(text, end, &v, sign, maxDigits);
      value = v;
      break;
    }
    case UShort: {
      unsigned short v = 99;
      result = Str2UShort(text, end, &v, sign, maxDigits);
      value = v;
      break;
    }
    case UInt: {
      unsigned v = 99;
      result = Str2UInt(text, end, &v, sign, maxDigits);
      value = v;
      break;
    }
    // The type of v alone selects between the two Str2ULong overloads, unsigned long here and
    // ULONG in the next case.
    case ULongWide: {
      unsigned long v = 99;
      result = Str2ULong(text, end, &v, sign, maxDigits);
      value = v;
      break;
    }
    case ULong32: {
      ULONG v = 99;
      result = Str2ULong(text, end, &v, sign, maxDigits);
      value = v;
      break;
    }
    case UHyper: {
      uint64_t v = 99;
      result = Str2UHyper(text, end, &v, sign, maxDigits);
      value = v;
      break;
    }
  }
  return result;
}

// One row describes both calls. Result and value belong to the call without an end pointer;
// endOffset tells what the call with one gives. For "12abc" the row holds -2, 0 and 2: failure
// without an end, success with *end at the a.
struct Case {
  Reader reader;
  const char* text;
  bool sign;
  unsigned maxDigits;
  int result;
  long double value;
  int endOffset;  // with an end pointer: the result there is 0 and *end is text + endOffset;
                  // -1: the same result as without one, and *end stays at text
};

// Negative, so it cannot be mistaken for an offset. Offset 0 has its own meaning: with an end
// pointer the call succeeds but consumes nothing, as for "+5" when signs are not allowed.
constexpr int kSame = -1;

// The limits are tested in pairs, the last value that fits and the first that does not, in decimal
// and in hexadecimal.
TEST(IntegerReaders, ReadTheCasesOfTheTable) {
  const Case cases[] = {
      // White space around the number, and inside it.
      {Int, "  42", true, 10, 0, 42, 4},
      {Int, "42  ", true, 10, 0, 42, 2},
      {Int, "4 2", true, 10, -2, 0, 1},
      {Int, "\t\n\v\f\r 7", true, 10, 0, 7, 7},
      {Int, nullptr, true, 10, -1, 0, kSame},
      {Int, "", true, 10, -1, 0, kSame},
      {Int, "   ", true, 10, -1, 0, kSame},
      // Signs.
      {Int, "- 17", true, 10, 0, -17, 4},
      {Int, "+17", true, 10, 0, 17, 3},
      {Int, "-", true, 10, -2, 0, kSame},
      {Int, "-   ", true, 10, -2, 0, kSame},
      {Int, "+5", false, 10, -2, 0, 0},
      {Int, "--5", true, 10, -2, 0, 1},
      {UInt, "-5", true, 10, -2, 0, 0},
      {UInt, "+5", true, 10, 0, 5, 2},
      {UInt, "+", true, 10, -2, 0, kSame},
      {UShort, "+ 7", true, 5, 0, 7, 3},
      // A byte above 0x7F is no white space, sign or digit.
      {Int,
       "\xC2\xA0"
       "5",
       true, 10, -2, 0, 0},
      // Hexadecimal.
      {Int, "0x1F", true, 10, 0, 31, 4},
      {Int, "0XfF", true, 10, 0, 255, 4},
      {Int, "0x", true, 10, 0, 0, 2},
      {Int, "0xG", true, 10, -2, 0, 2},
      {Int, "x1F", true, 10, -2, 0, 0},
      {Int, "-0x10", true, 10, 0, -16, 5},
      {Int, "0x7FFFFFFF", true, 10, 0, 2147483647, 10},
      {Int, "0xFFFFFFFF", true, 10, -2, 0, kSame},
      // The least value of each signed type in hexadecimal; one more is beyond it.
      {Int, "-0x80000000", true, 10, 0, -2147483648.0L, 11},
      {Int, "-0x80000001", true, 10, -2, 0, kSame},
      {Int, "0x80000000", true, 10, -2, 0, kSame},
      {Long, "- 0x80000000", true, 10, 0, -2147483648.0L, 12},
      {Short, "-0x8000", true, 5, 0, -32768, 7},
      {Short, "-0x8001", true, 5, -2, 0, kSame},
      {Short, "-0x7FFF", true, 5, 0, -32767, 7},
      {Hyper, "-0x8000000000000000", true, 20, 0, -9223372036854775808.0L, 19},
      {Hyper, "-0x8000000000000001", true, 20, -2, 0, kSame},
      {Hyper, "0x8000000000000000", true, 20, -2, 0, kSame},
      {UInt, "0xFFFFFFFF", false, 10, 0, 4294967295.0L, 10},
      {UInt, "0x100000000", false, 10, -2, 0, kSame},
      {Short, "0x7FFF", true, 5, 0, 32767, 6},
      {Short, "0x8000", true, 5, -2, 0, kSame},
      {UShort, "0xFFFF", false, 5, 0, 65535, 6},
      {UHyper, "0xFFFFFFFFFFFFFFFF", false, 20, 0, 18446744073709551615.0L, 18},
      {UHyper, "0x10000000000000000", false, 20, -2, 0, kSame},
      {Hyper, "0x7FFFFFFFFFFFFFFF", true, 20, 0, 9223372036854775807.0L, 18},
      // Decimal ranges.
      {Short, "-32768", true, 5, 0, -32768, 6},
      {Short, "-32769", true, 5, -2, 0, kSame},
      {Short, "32768", true, 5, -2, 0, kSame},
      {Short, "32767", true, 5, 0, 32767, 5},
      {Int, "2147483647", true, 10, 0, 2147483647, 10},
      {Int, "2147483648", true, 10, -2, 0, kSame},
      {Int, "-2147483648", true, 10, 0, -2147483648.0L, 11},
      {Int, "-2147483649", true, 10, -2, 0, kSame},
      {Long, "-2147483648", true, 10, 0, -2147483648.0L, 11},
      {Hyper, "-9223372036854775808", true, 20, 0, -9223372036854775808.0L, 20},
      {Hyper, "9223372036854775807", true, 20, 0, 9223372036854775807.0L, 19},
      {Hyper, "9223372036854775808", true, 20, -2, 0, kSame},
      {UShort, "65535", false, 5, 0, 65535, 5},
      {UShort, "65536", false, 5, -2, 0, kSame},
      {UInt, "4294967295", false, 10, 0, 4294967295.0L, 10},
      {UInt, "4294967296", false, 10, -2, 0, kSame},
      {ULongWide, "4294967295", false, 10, 0, 4294967295.0L, 10},
      {ULongWide, "4294967296", false, 10, -2, 0, kSame},
      {ULong32, "4294967296", false, 10, -2, 0, kSame},
      {UHyper, "18446744073709551615", false, 20, 0, 18446744073709551615.0L, 20},
      {UHyper, "18446744073709551616", false, 20, -2, 0, kSame},
      // The digit bound: reading stops before the digit past it; the range check comes first.
      {Int, "123456", true, 5, -2, 0, 5},
      {UInt, "123456", false, 5, -2, 0, 5},
      {Int, "5", true, 0, -2, 0, 0},
      {Int, "0x12345", true, 3, -2, 0, 5},
      {Short, "99999", true, 4, -2, 0, kSame},
      {Int, "00000000000042", true, 20, 0, 42, 14},
      // What follows the number.
      {Int, "12abc", true, 10, -2, 0, 2},
      {UInt, "7 8", false, 10, -2, 0, 1},
  };
  for (const Case& c : cases) {
    // A null text is replaced in the label, since a std::string cannot be built from a null
    // pointer.
    const std::string label =
        std::string(Name(c.reader)) + " of \"" + (c.text ? c.text : "(null)") + "\" max " + std::to_string(c.maxDigits);
    long double value = 0;
    EXPECT_EQ(Call(c.reader, c.text, nullptr, c.sign, c.maxDigits, value), c.result) << label;
    // On failure the expected value is 0, not the 99 that Call starts with, so this shows that a
    // failing reader still clears its output.
    EXPECT_EQ(value, c.result == 0 ? c.value : 0) << label;

    // Starting at an unrelated address shows that the reader writes *end itself, also when it
    // fails.
    const char* end = reinterpret_cast<const char*>(&value);  // anything but text
    const int withEnd = Call(c.reader, c.text, &end, c.sign, c.maxDigits, value);
    if (c.endOffset == kSame) {
      EXPECT_EQ(withEnd, c.result) << label << " with end";
      // EXPECT_EQ compares the addresses, not the characters, so the row with a null text expects
      // a null end.
      EXPECT_EQ(end, c.text) << label << " with end";
      EXPECT_EQ(value, c.result == 0 ? c.value : 0) << label << " with end";
    } else {
      // The value is not compared here, since the row's value is that of the failed call: "123456"
      // with at most 5 digits has 0 in the table, but gives 12345 with an end pointer.
      EXPECT_EQ(withEnd, 0) << label << " with end";
      EXPECT_EQ(end, c.text + c.endOffset) << label << " with end";
    }
  }
}

TEST(IntegerReaders, WithAnEndTheNumberBeforeTheRestIsKept) {
  const char* text = "123456";
  const char* end = nullptr;
  int value = 0;
  // Five digits are taken and the loop stops in front of the 6, which stays for the caller.
  EXPECT_EQ(Str2Int(text, &end, &value, true, 5), 0);
  EXPECT_EQ(value, 12345);
  EXPECT_EQ(end, text + 5);

  // Starts at 7 so that the 0 is seen to be written. Signs are off, so only the blank is skipped;
  // the minus ends the number before any digit, which counts as success with 0.
  unsigned unsignedValue = 7;
  EXPECT_EQ(Str2UInt(" -5", &end, &unsignedValue, false, 10), 0);
  EXPECT_EQ(unsignedValue, 0u);
  EXPECT_STREQ(end, "-5");

  // A number that does not fit leaves *end at the start and the value 0.
  text = "  99999999999x";
  // The range stops this one, not the limit of 20 digits: after nine digits the value 999999999 is
  // already above 214748364, so the tenth fails. *end then points at the leading blanks, not at
  // the first digit.
  EXPECT_EQ(Str2Int(text, &end, &value, true, 20), -2);
  EXPECT_EQ(end, text);
  EXPECT_EQ(value, 0);
}

// A null value turns a reader into a plain check of the text, and the result codes stay the same:
// 0 for a number, -2 for other text and -1 for a null text.
TEST(IntegerReaders, TheValueMayBeNull) {
  EXPECT_EQ(Str2Int("5", nullptr, nullptr, true, 10), 0);
  EXPECT_EQ(Str2Hyper("x", nullptr, nullptr, true, 20), -2);
  EXPECT_EQ(Str2UHyper(nullptr, nullptr, nullptr, false, 20), -1);
}

// The blank after the x must not matter, as skipping ends at the first other byte. In a text of
// blanks only, the result is the terminating zero at offset 3.
TEST(SkipSpaces, StopsAtTheFirstOtherByteOrTheEnd) {
  const char* text = " \t\r\nx ";
  EXPECT_EQ(SkipSpaces(text), text + 4);
  const char* blank = "   ";
  EXPECT_EQ(SkipSpaces(blank), blank + 3);
}

// The buffer of 32 bytes is reused throughout and exceeds the 21 that the longest number needs
// with its terminating zero.
TEST(IntegerWriters, WriteThePlainDecimalForm) {
  char buffer[32];
  // Zero is the edge case of the digit loop, which must run once even though nothing is left to
  // divide.
  EXPECT_STREQ(UShort2Str(buffer, 0), "0");
  EXPECT_STREQ(UShort2Str(buffer, 65535), "65535");
  EXPECT_STREQ(UInt2Str(buffer, 4294967295u), "4294967295");
  EXPECT_STREQ(ULong2Str(buffer, 100), "100");
  EXPECT_STREQ(UHyper2Str(buffer, 18446744073709551615ull), "18446744073709551615");
  // Compares pointers: the writer returns the start of the caller's buffer, so a call can be used
  // directly as an argument.
  EXPECT_EQ(UHyper2Str(buffer, 10), buffer);
  EXPECT_EQ(UHyper2Str(nullptr, 10), nullptr);
  EXPECT_EQ(UInt2Str(nullptr, 10), nullptr);
  EXPECT_EQ(UShort2Str(nullptr, 10), nullptr);
}

}  // namespace
