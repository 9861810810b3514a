// JSON string literals in both directions, member names, numbers and dictionary heads as written,
// and the token step of the reader.
#include "qiv/gui/base/values/json.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace QivGuiBase;

namespace {

// Built from pointer and length, so bytes after a NUL would show up in a comparison instead of
// being cut off.
std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

// Returns what is in the target even when the call failed, so the refusal rows can look at the
// partial literal. Append is off, and ok and error are filled only when asked for.
std::string Quote(const char* text, bool* ok = nullptr, std::string* error = nullptr) {
  AnsiStr out;
  AnsiStr err;
  bool result = QuoteEscapeJSON(text, out, &err, false);
  if (ok != nullptr) *ok = result;
  if (error != nullptr) *error = S(err);
  return S(out);
}

TEST(JsonQuote, EscapesAndUnicode) {
  struct Row {
    const char* in;
    const char* out;
  };
  // The expected texts are escaped twice, once for C++ and once for JSON. A code point above
  // 0xFFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D
  // give d83d and whose lower ten bits 0x200 give de00. 0x7F is not among the escaped control
  // characters. In the row with \xE9z the first byte would lead a three-byte sequence, but z
  // continues nothing, so the byte counts as a lone one.
  const Row rows[] = {
      {"a\"b\\\t\x01", "\"a\\\"b\\\\\\t\\u0001\""},
      {"\b\f\n\r\x1B\x1F", "\"\\b\\f\\n\\r\\u001b\\u001f\""},
      {"/ \x7F~", "\"/ \x7F~\""},
      {"\xC3\xA9", "\"\\u00e9\""},
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
      {"\xE2\x82\xAC", "\"\\u20ac\""},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\"\\uffff\\udbff\\udfff\""},
      // A lone byte of 0x80 or above is written as the code point of its value.
      {"\xE9z", "\"\\u00e9z\""},
      {"\x80", "\"\\u0080\""},
      {"", "\"\""},
  };
  for (const Row& r : rows) {
    bool ok = false;
    EXPECT_EQ(Quote(r.in, &ok), r.out) << r.in;
    EXPECT_TRUE(ok) << r.in;
  }
  // A null text is written as the empty literal and is not a failure.
  EXPECT_EQ(Quote(nullptr), "\"\"");
  EXPECT_EQ(S(QuoteEscapeJSON(AnsiStr("x\"y"))), "\"x\\\"y\"");
}

TEST(JsonQuote, RefusedSequencesCloseTheLiteral) {
  struct Row {
    const char* in;
    const char* out;
    const char* error;
  };
  // The output ends before the first refused sequence and still gets its closing quote; what
  // follows, like the z in the first row, is dropped. C0 80, E0 80 80 and F0 80 80 80 are zero
  // written in too many bytes, ED A0 80 decodes to the surrogate d800, and F4 90 80 80 to
  // 0x110000, one past the last code point.
  const Row rows[] = {
      {"ab\xC0\x80z", "\"ab\"", "invalid utf-8 character (encoding length)"},
      {"\xE0\x80\x80", "\"\"", "invalid utf-8 character (encoding length)"},
      {"\xF0\x80\x80\x80", "\"\"", "invalid utf-8 character (encoding length)"},
      {"x\xED\xA0\x80", "\"x\"", "invalid utf-8 character (invalid code point, surrogate halves)"},
      {"\xF4\x90\x80\x80", "\"\"", "invalid utf-8 character (not in unicode range)"},
      {"\xC3\xA9\xF8\x88\x80\x80\x80", "\"\\u00e9\"", "invalid utf-8 character"},
  };
  for (const Row& r : rows) {
    // Starts as the opposite of the expected result, so a flag that was never written would fail
    // the check below.
    bool ok = true;
    std::string error;
    EXPECT_EQ(Quote(r.in, &ok, &error), r.out) << r.in;
    EXPECT_FALSE(ok) << r.in;
    EXPECT_EQ(error, r.error) << r.in;
  }
  // The overload that returns the literal gives an empty string on failure, not the closed partial
  // literal that the four-argument form leaves in its target.
  EXPECT_EQ(S(QuoteEscapeJSON(AnsiStr("\xED\xA0\x80"))), "");
  // Without an error string the failure is still reported by the result.
  AnsiStr out;
  EXPECT_FALSE(QuoteEscapeJSON("\xC0\x80", out, nullptr, false));
}

TEST(JsonQuote, AppendModeKeepsTheTarget) {
  // With append set the literal goes behind the existing text. Without it the target is replaced,
  // so neither the head nor the first literal is left after the second call.
  AnsiStr out("head:");
  EXPECT_TRUE(QuoteEscapeJSON("v", out, nullptr, true));
  EXPECT_EQ(S(out), "head:\"v\"");
  EXPECT_TRUE(QuoteEscapeJSON("w", out, nullptr, false));
  EXPECT_EQ(S(out), "\"w\"");
}

TEST(JsonWriterParts, NamesAreEscaped) {
  struct Row {
    const char* name;
    const char* out;
  };
  // Names take another path than string values: AppendJSONName escapes quotes, backslashes and
  // bytes below 0x20 but does not look at UTF-8, so it has no failure to report. In the third row
  // an unescaped quote would end the name early and turn the rest into further members.
  const Row rows[] = {
      {"plain", "\"plain\":"},
      {"a\"b", "\"a\\\"b\":"},
      {"x\":1,\"admin\":true,\"y", "\"x\\\":1,\\\"admin\\\":true,\\\"y\":"},
      {"back\\slash", "\"back\\\\slash\":"},
      {"\t\n\x01", "\"\\t\\n\\u0001\":"},
      // Bytes of 0x80 and above stand as they are in names.
      {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\":"},
      {"", "\"\":"},
  };
  for (const Row& r : rows) {
    AnsiStr out;
    {
      // The builder lives in its own block because it trims the output when it goes; out is read
      // only after that.
      AnsiStrBuilder builder(out);
      BaseJSONFormatter::AddName(builder, r.name);
    }
    EXPECT_EQ(S(out), r.out) << r.name;
  }
  AnsiStr out;
  AnsiStrBuilder builder(out);
  // A null name means no name at all: not even the quotes or the colon are written. The empty name
  // in the rows above does get them.
  BaseJSONFormatter::AddName(builder, nullptr);
  EXPECT_EQ(S(out), "");
}

// Gives back the text even when AddReal fails, so a test can see what was written before the
// failure. Without a name the number stands alone.
std::string Real(double value, bool* ok = nullptr, std::string* error = nullptr, const char* name = nullptr) {
  AnsiStr out;
  AnsiStr err;
  bool result;
  {
    AnsiStrBuilder builder(out);
    result = BaseJSONFormatter::AddReal(builder, value, name, err);
  }
  if (ok != nullptr) *ok = result;
  if (error != nullptr) *error = S(err);
  return S(out);
}

TEST(JsonWriterParts, RealsAsPercentG15) {
  struct Row {
    double value;
    const char* out;
  };
  // Fifteen digits are produced and trailing zeros dropped. The exponent form is used below 1e-4
  // and from 1e15 on: 0.0001 has exponent -4 and stays plain, 0.00001 has -5 and becomes 1e-05.
  // The choice is made after rounding: 9.999999999999999e14 has sixteen digits, rounds up to 1e15
  // and so gets the exponent form. Negative zero keeps its sign.
  const Row rows[] = {
      {0.1, "0.1"},          {100.0, "100"},       {2.0, "2"},         {-0.5, "-0.5"},
      {1.0 / 3, "0.333333333333333"}, {1e20, "1e+20"}, {0.00001, "1e-05"}, {1e100, "1e+100"},
      {0.0001, "0.0001"},    {123456789012345.0, "123456789012345"}, {1e15, "1e+15"},
      {-0.0, "-0"},          {0.0, "0"},           {1.7976931348623157e308, "1.79769313486232e+308"},
      {5e-324, "4.94065645841247e-324"},           {9.999999999999999e14, "1e+15"},
  };
  for (const Row& r : rows) EXPECT_EQ(Real(r.value), r.out) << r.out;
  EXPECT_EQ(Real(1.5, nullptr, nullptr, "n"), "\"n\":1.5");
}

// Whether the exact value has a 5 as its sixteenth significant digit and nothing after it.
bool IsTie(double value) {
  static char exact[900];
  // A double has at most 767 significant decimal digits, so 780 places after the point hold its
  // exact value. Sign, point and exponent are few bytes more, well within the 900 of the buffer.
  // The sign is taken off first so that the text starts with a digit.
  snprintf(exact, sizeof exact, "%.780e", std::fabs(value));
  std::string digits;
  // With the point left out, digits[0] is the leading digit and digits[15] the sixteenth, the
  // first one that fifteen digits cannot keep.
  for (const char* p = exact; *p != 0 && *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  if (digits.size() < 16 || digits[15] != '5') return false;
  // Only zeros may follow the 5. For 1000000000000005 the sixteenth digit is 5 and the rest are
  // zeros, so it is a tie; any later nonzero digit would decide the rounding upwards.
  return digits.find_first_not_of('0', 16) == std::string::npos;
}

// The C library's own "%.15g" in the C locale is the reference for the text.
TEST(JsonWriterParts, RealsMatchTheCLibraryOnRandomValues) {
  // snprintf follows the process locale, so a decimal comma left set by another test would spoil
  // the expected texts.
  ASSERT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  // The fixed seed gives the same values on every run, so the index printed on a failure leads
  // back to the value.
  std::mt19937_64 random(20261217);
  int ties = 0;
  for (int i = 0; i < 20000; ++i) {
    double value;
    // Even rounds take random bits as a double, which reaches the whole exponent range but seldom
    // the plain notation. Odd rounds scale a 53-bit integer by 2^-80 to 2^39, which puts many
    // values around the limits where the notation changes.
    if (i % 2 == 0) {
      uint64_t bits = random();
      memcpy(&value, &bits, sizeof value);
      if (!std::isfinite(value)) continue;
    } else {
      value = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 80);
    }
    char expected[64];
    snprintf(expected, sizeof expected, "%.15g", value);
    // Ties are left out because the two sides round them differently; the next test covers them.
    if (IsTie(value)) {
      ++ties;
      continue;
    }
    ASSERT_EQ(Real(value), expected) << i;
  }
  // Bounds how many values the skip above may take out, so that the comparison cannot quietly
  // become empty.
  EXPECT_LT(ties, 100);
}

// A value whose exact decimal expansion has a 5 and nothing after it in the sixteenth significant
// digit lies half way: the C library rounds it to even, our digits half away from zero.
TEST(JsonWriterParts, RealsHalfWayRoundAwayFromZero) {
  EXPECT_TRUE(IsTie(1000000000000005.0));
  // The fifteen kept digits are 1.00000000000000 with a 5 behind them. Away from zero the last
  // digit becomes 1, while rounding to even would keep the 0 and print 1e+15.
  EXPECT_EQ(Real(1000000000000005.0), "1.00000000000001e+15");
  EXPECT_EQ(Real(-1000000000000005.0), "-1.00000000000001e+15");
  // Here the last kept digit is an odd 1, so both ways of rounding arrive at 2.
  EXPECT_EQ(Real(1000000000000015.0), "1.00000000000002e+15");
}

TEST(JsonWriterParts, NonFiniteRealsFail) {
  const double values[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double v : values) {
    bool ok = true;
    std::string error;
    // The name is written before the value is checked, so it stays in the output after a failure.
    // A caller has to look at the result and cannot take the text as it is.
    EXPECT_EQ(Real(v, &ok, &error, "x"), "\"x\":");
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Invalid double value");
  }
}

TEST(JsonWriterParts, DictionaryHeads) {
  struct Row {
    bool compact;
    const char* tag;
    const char* name;
    const char* out;
  };
  // A head stays open: no row has a closing brace. The line break depends on a name being given
  // and on compact being off, while the blank between the brace and the tag member is written in
  // both modes. The tag is a value but is escaped like a name.
  const Row rows[] = {
      {false, nullptr, nullptr, "{"},
      {true, nullptr, nullptr, "{"},
      {false, nullptr, "d", "\r\n \"d\":{"},
      {true, nullptr, "d", "\"d\":{"},
      {false, "event", nullptr, "{ \"_\":\"event\""},
      {false, "event", "e", "\r\n \"e\":{ \"_\":\"event\""},
      {true, "ev\"t", "e\"", "\"e\\\"\":{ \"_\":\"ev\\\"t\""},
  };
  for (const Row& r : rows) {
    AnsiStr out;
    {
      AnsiStrBuilder builder(out);
      JSONFormatter formatter(r.compact);
      EXPECT_TRUE(formatter.BeginDictionary(builder, r.tag, r.name));
    }
    EXPECT_EQ(S(out), r.out);
  }
  AnsiStr out;
  {
    AnsiStrBuilder builder(out);
    // A formatter made without an argument is not compact, so the named head below begins with a
    // line break.
    JSONFormatter formatter;
    EXPECT_FALSE(formatter.IsCompact());
    EXPECT_TRUE(formatter.OpenDictionary(builder, "k"));
  }
  EXPECT_EQ(S(out), "\r\n \"k\":{");
}

// ---- Reading literals -------------------------------------------------------------------------

struct Unquoted {
  bool ok;
  std::string value;
  std::string error;
  long end;  // offset of the end position
};

Unquoted Unquote(const char* text, bool validate = true) {
  // The earlier content shows whether the reader touched its target: a text without an opening
  // quote leaves it alone, and any other replaces it, even if reading fails later.
  AnsiStr out("previous");
  AnsiStr error;
  const char* end = nullptr;
  Unquoted u;
  {
    AnsiStrBuilder builder(out);
    u.ok = UnQuoteEscapeJSON(text, builder, &error, &end, validate);
  }
  u.value = S(out);
  u.error = S(error);
  // With a null text there is nothing to measure from, so the offset is -1, as it is when no end
  // position was set.
  u.end = end != nullptr && text != nullptr ? static_cast<long>(end - text) : -1;
  return u;
}

TEST(JsonUnquote, Escapes) {
  struct Row {
    const char* in;
    const char* out;
    long end;
  };
  // The end position lies just past the closing quote, so the tail in the row with raw UTF-8 is
  // not counted: two quotes and ten bytes make 12. Hex digits may be of either case. A surrogate
  // pair is joined into one code point: dbff and dfff give 0x10000 + (0x3FF << 10) + 0x3FF =
  // 0x10FFFF.
  const Row rows[] = {
      {"\"plain\"", "plain", 7},
      {"\"a\\\"b\\\\c\\/d\"", "a\"b\\c/d", 12},
      {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t", 12},
      {"\"\\u00e9\"", "\xC3\xA9", 8},
      {"\"\\u00E9\\u20AC\"", "\xC3\xA9\xE2\x82\xAC", 14},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80", 14},
      {"\"\\uDBFF\\uDFFF\"", "\xF4\x8F\xBF\xBF", 14},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\" tail", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F", 12},
      {"\"\"", "", 2},
  };
  for (const Row& r : rows) {
    Unquoted u = Unquote(r.in);
    EXPECT_TRUE(u.ok) << r.in << ": " << u.error;
    EXPECT_EQ(u.value, r.out) << r.in;
    EXPECT_EQ(u.end, r.end) << r.in;
    EXPECT_EQ(u.error, "") << r.in;
  }
}

// Every failure of the literal reader, with the text and the end position it leaves.
TEST(JsonUnquote, FailuresWithEndPositions) {
  struct Row {
    const char* in;
    const char* error;
    long end;
    const char* kept;  // what was read before the failure
  };
  // After a bad character the end position is still moved past the closing quote, or to the end of
  // the text if there is none, so reading can go on behind the literal: in the row with \q it is
  // 6, at the comma. It is 0 only where the opening quote is missing. Hex numbers in the messages
  // are the decoded code point: E0 9F BF gives 7ff, which fits in two bytes and is therefore
  // overlong.
  const Row rows[] = {
      {"plain", "quote is missing", 0, "previous"},
      {"", "quote is missing", 0, "previous"},
      {"\"abc", "quote is missing", 4, "abc"},
      {"\"abc\\", "quote is missing", 5, "abc"},
      {"\"a\tb\" x", "invalid control character", 5, "a"},
      {"\"a\\qb\", \"x\"", "invalid escape", 6, "a"},
      {"\"\\u12", "invalid unicode (digits missing)", 5, ""},
      {"\"\\u12g4\"", "invalid unicode (digits invalid)", 8, ""},
      {"\"\\u12\" x", "invalid unicode (digits invalid)", 6, ""},
      {"\"\\u0000\"", "invalid unicode (zero)", 8, ""},
      {"\"\\udc00\"", "invalid unicode (range \"\\udc00\")", 8, ""},
      {"\"x\\ud83d\"", "invalid unicode (second surrogate missing \"\\ud83d\")", 9, "x"},
      {"\"\\ud83dz\"", "invalid unicode (second surrogate missing \"\\ud83d\")", 9, ""},
      {"\"\\ud83d\\u0041\"", "invalid unicode (second surrogate invalid \"\\ud83d\\u0041\")", 14, ""},
      {"\"\\ud83d\\ud83d\"", "invalid unicode (second surrogate invalid \"\\ud83d\\ud83d\")", 14, ""},
      {"\"\\ud83d\\u00", "invalid unicode (digits missing)", 11, ""},
      {"\"ok\x80\"", "invalid leading continuation byte encountered", 5, "ok"},
      {"\"\xC0\x80\"", "invalid overlong encoding of basic ASCII characters", 4, ""},
      {"\"\xC1\xBF\"", "invalid overlong encoding of basic ASCII characters", 4, ""},
      {"\"\xF5\x80\x80\x80\"", "invalid utf-8 sequence", 6, ""},
      {"\"\xFF\"", "invalid utf-8 sequence", 3, ""},
      {"\"\xC3\"", "unterminated string", 3, ""},
      {"\"\xE2\x82", "unterminated string", 3, ""},
      {"\"\xC3z\" y", "continuation byte missing", 4, ""},
      {"\"\xF4\x90\x80\x80\"", "invalid unicode (overflow 110000)", 6, ""},
      {"\"\xED\xA0\x80\"", "invalid unicode (surrogate halves d800)", 5, ""},
      {"\"\xE0\x9F\xBF\"", "invalid unicode (overlong encoding 7ff)", 5, ""},
      {"\"\xF0\x8F\xBF\xBF\"", "invalid unicode (overlong encoding ffff)", 6, ""},
  };
  for (const Row& r : rows) {
    Unquoted u = Unquote(r.in);
    EXPECT_FALSE(u.ok) << r.in;
    EXPECT_EQ(u.error, r.error) << r.in;
    EXPECT_EQ(u.end, r.end) << r.in;
    EXPECT_EQ(u.value, r.kept) << r.in;
  }
  // A null text is treated like one without an opening quote, and the target keeps its content.
  Unquoted u = Unquote(nullptr);
  EXPECT_FALSE(u.ok);
  EXPECT_EQ(u.error, "quote is missing");
  EXPECT_EQ(u.value, "previous");
}

TEST(JsonUnquote, WithoutValidationHighBytesAreCopied) {
  // An overlong zero, an encoded surrogate and a byte that UTF-8 never uses: all three would be
  // refused with validation on.
  Unquoted u = Unquote("\"\xC0\x80\xED\xA0\x80\xFF\"", false);
  EXPECT_TRUE(u.ok);
  EXPECT_EQ(u.value, "\xC0\x80\xED\xA0\x80\xFF");
  // The other checks stay.
  EXPECT_EQ(Unquote("\"\xC0\x80\\x\"", false).error, "invalid escape");
  // This literal is also unclosed, but the encoding error is met first and is the one reported.
  EXPECT_EQ(Unquote("\"\xC0\x80", true).error, "invalid overlong encoding of basic ASCII characters");
}

TEST(JsonUnquote, NoErrorStringNeeded) {
  AnsiStr out;
  AnsiStrBuilder builder(out);
  const char* text = "\"\\q\",1";
  const char* end = nullptr;
  EXPECT_FALSE(UnQuoteEscapeJSON(text, builder, nullptr, &end, true));
  // The refused literal is four bytes long, so the end position is at the comma.
  EXPECT_EQ(end, text + 4);
  EXPECT_TRUE(UnQuoteEscapeJSON("\"x\"", builder, nullptr, nullptr, true));
  // Read through the builder because it is still alive here; out is settled only when the builder
  // goes.
  EXPECT_EQ(S(builder.GetStr()), "x");
}

// Every literal written reads back as the text it came from.
TEST(JsonUnquote, WrittenLiteralsReadBack) {
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    int n = static_cast<int>(random() % 12);
    for (int k = 0; k < n; ++k) {
      unsigned cp;
      // One case for each encoded length, from one byte to four. The first starts at 1 because the
      // text is passed as a C string and a zero would cut it short.
      switch (random() % 4) {
        case 0: cp = 1 + random() % 0x7F; break;
        case 1: cp = 0x80 + random() % 0x780; break;
        case 2: cp = 0x800 + random() % 0xF800; break;
        default: cp = 0x10000 + random() % 0x100000; break;
      }
      // The three-byte range includes the surrogates, which the writer refuses, so they are
      // replaced by a valid code point of the same length.
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
      // Zeroed and one byte longer than the longest sequence, so that appending it as a C string
      // stops after the bytes set below. U+00E9 gives C3 and A9.
      char b[5] = {};
      if (cp < 0x80) {
        b[0] = static_cast<char>(cp);
      } else if (cp < 0x800) {
        b[0] = static_cast<char>(0xC0 | (cp >> 6));
        b[1] = static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        b[0] = static_cast<char>(0xE0 | (cp >> 12));
        b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        b[0] = static_cast<char>(0xF0 | (cp >> 18));
        b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[3] = static_cast<char>(0x80 | (cp & 0x3F));
      }
      text += b;
    }
    bool ok = false;
    std::string literal = Quote(text.c_str(), &ok);
    ASSERT_TRUE(ok);
    for (char c : literal) ASSERT_LT(static_cast<unsigned char>(c), 0x80u);
    Unquoted u = Unquote(literal.c_str());
    ASSERT_TRUE(u.ok) << literal << ": " << u.error;
    ASSERT_EQ(u.value, text);
    ASSERT_EQ(u.end, static_cast<long>(literal.size()));
  }
}

// ---- Tokens ------------------------------------------------------------------------------------

TEST(JsonTokens, Kinds) {
  // The order of the tokens matters: the table below follows it, and the value checks in the loop
  // pick their token by index.
  JSONParser p(AnsiStr(" \t\r\n[ ] { } , : \"s\\n\" -12 0x1F 2.5 1e5 true false null "));
  const struct {
    int kind;
    char punctuation;
  } expected[] = {
      {JSONParser::kPunctuation, '['}, {JSONParser::kPunctuation, ']'}, {JSONParser::kPunctuation, '{'},
      {JSONParser::kPunctuation, '}'}, {JSONParser::kPunctuation, ','}, {JSONParser::kPunctuation, ':'},
      {JSONParser::kString, 0},        {JSONParser::kInteger, 0},       {JSONParser::kInteger, 0},
      {JSONParser::kReal, 0},          {JSONParser::kReal, 0},          {JSONParser::kTrue, 0},
      {JSONParser::kFalse, 0},         {JSONParser::kNull, 0},          {JSONParser::kEnd, 0},
      {JSONParser::kEnd, 0},
  };
  int i = 0;
  for (const auto& e : expected) {
    // The table ends with kEnd twice: asking again at the end gives the end again, not an error.
    int kind = p.ToNext();
    ASSERT_EQ(kind, e.kind) << i;
    EXPECT_EQ(p.GetToken(), kind);
    if (kind == JSONParser::kPunctuation) { EXPECT_EQ(p.GetPunctuation(), e.punctuation) << i; }
    if (i == 6) { EXPECT_EQ(S(p.GetString()), "s\n"); }
    if (i == 7) { EXPECT_EQ(p.GetInteger(), -12); }
    if (i == 8) { EXPECT_EQ(p.GetInteger(), 31); }
    if (i == 9) { EXPECT_EQ(p.GetReal(), 2.5); }
    // 1e5 is a real although its value is whole; the exponent decides the kind.
    if (i == 10) { EXPECT_EQ(p.GetReal(), 100000.0); }
    ++i;
  }
  EXPECT_EQ(S(p.GetError()), "");
}

TEST(JsonTokens, BlanksOnlyIsTheEnd) {
  JSONParser p(AnsiStr(" \r\n\t "));
  EXPECT_EQ(p.NextToken(), JSONParser::kEnd);
  // The cursor has moved over all five blanks, not stayed at the start.
  EXPECT_EQ(p.GetPos(), 5u);
  // The braces are needed: with parentheses around AnsiStr() the line would declare a function.
  JSONParser empty{AnsiStr()};
  EXPECT_EQ(empty.ToNext(), JSONParser::kEnd);
  EXPECT_EQ(empty.GetPos(), 0u);
}

// The token step's failures: the text, and where the cursor is left.
TEST(JsonTokens, Failures) {
  struct Row {
    const char* text;
    int firstKind;  // a token read before the failing one, or -1
    const char* error;
    unsigned pos;
  };
  // A refused number or unknown character leaves the cursor at its first byte, after any blanks,
  // whereas a refused string leaves it past the closing quote, 6 in the last row. Keywords are
  // matched without a look at what follows, so truex yields true first and fails at the x on the
  // next step. 9223372036854775808 is one more than a signed 64-bit integer can hold.
  const Row rows[] = {
      {"truex", JSONParser::kTrue, "invalid token", 4},
      {"nullx", JSONParser::kNull, "invalid token", 4},
      {"  x", -1, "invalid token", 2},
      {"tru", -1, "invalid token", 0},
      {"\x0B", -1, "invalid token", 0},  // vertical tab is no white space here
      {"/* c */", -1, "invalid token", 0},
      {"+1", -1, "invalid token", 0},
      {"-", -1, "invalid number []", 0},
      {"- ", -1, "invalid number []", 0},
      {"01", -1, "leading zeros are not allowed", 0},
      {"-01", -1, "negative leading zeros are not allowed", 0},
      {"9223372036854775808", -1, "invalid number []", 0},
      {"-9223372036854775809", -1, "invalid number []", 0},
      {"1.", -1, "real truncated at point", 0},
      {"1.e5", -1, "real truncated at point", 0},
      {"1E400", -1, "number out of range (overflow)", 0},
      {"-1e999999999999999999999", -1, "number out of range (overflow)", 0},
      {"-e5", -1, "number out of range (underflow)", 0},
      {"- 1.5", -1, "number out of range (underflow)", 0},
      {"\"a\\qb\" , 1", -1, "invalid escape", 6},
  };
  for (const Row& r : rows) {
    JSONParser p{AnsiStr(r.text)};
    if (r.firstKind >= 0) { ASSERT_EQ(p.ToNext(), r.firstKind) << r.text; }
    EXPECT_EQ(p.ToNext(), JSONParser::kError) << r.text;
    EXPECT_EQ(S(p.GetError()), r.error) << r.text;
    EXPECT_EQ(p.GetPos(), r.pos) << r.text;
  }
}

TEST(JsonTokens, Numbers) {
  struct Row {
    const char* text;
    int kind;
    int64_t integer;
    double real;
    unsigned pos;
  };
  // The column of the other kind is not compared. The position shows how much belongs to the
  // number: 1e is read as 1 with the cursor left on the e. A value too small for a double becomes
  // zero, whereas one too large is an error in the table above. Hexadecimal digits after the point
  // count sixteenths, so 0x1.8 is 1.5, and p1 doubles it to 3.
  const Row rows[] = {
      {"0", JSONParser::kInteger, 0, 0, 1},
      {"-0", JSONParser::kInteger, 0, 0, 2},
      {"-]", JSONParser::kInteger, 0, 0, 1},
      {"9223372036854775807", JSONParser::kInteger, INT64_MAX, 0, 19},
      {"-9223372036854775808", JSONParser::kInteger, INT64_MIN, 0, 20},
      {"0x10]", JSONParser::kInteger, 16, 0, 4},
      {"- 7,", JSONParser::kInteger, -7, 0, 3},
      {"-0.5", JSONParser::kReal, 0, -0.5, 4},
      {"1e5", JSONParser::kReal, 0, 1e5, 3},
      {"1E+2x", JSONParser::kReal, 0, 100, 4},
      {"2.5e-3", JSONParser::kReal, 0, 0.0025, 6},
      {"1e-400", JSONParser::kReal, 0, 0.0, 6},
      {"1e", JSONParser::kReal, 0, 1.0, 1},
      {"0.30000000000000004", JSONParser::kReal, 0, 0.30000000000000004, 19},
      {"0x1.8", JSONParser::kReal, 0, 1.5, 5},
      {"-0x1.8p1", JSONParser::kReal, 0, -3.0, 8},
  };
  for (const Row& r : rows) {
    JSONParser p{AnsiStr(r.text)};
    ASSERT_EQ(p.ToNext(), r.kind) << r.text << ": " << S(p.GetError());
    if (r.kind == JSONParser::kInteger) { EXPECT_EQ(p.GetInteger(), r.integer) << r.text; }
    // Compared exactly, without a tolerance: the reader has to arrive at the same double as the
    // compiler.
    if (r.kind == JSONParser::kReal) { EXPECT_EQ(p.GetReal(), r.real) << r.text; }
    EXPECT_EQ(p.GetPos(), r.pos) << r.text;
  }
  JSONParser negativeTiny{AnsiStr("-1e-400")};
  ASSERT_EQ(negativeTiny.ToNext(), JSONParser::kReal);
  // Negative zero compares equal to zero, so only the sign bit shows that the minus survived the
  // underflow.
  EXPECT_TRUE(std::signbit(negativeTiny.GetReal()));
}

// The reader's and the writer's numbers do not follow the process locale: one with a decimal
// comma, built into a private place, writes 2,5 where C writes 2.5.
TEST(JsonTokens, RealsIgnoreTheProcessLocale) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  std::string dir = testing::TempDir() + "jsonlocale." + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // localedef reads it.
  std::ofstream(dir + "/comma.src") << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
                                       "END LC_NUMERIC\n";
  // Only the numeric category is defined: localedef warns about the others (and says so in its
  // status) but writes the locale.
  std::string command =
      "localedef -c -i '" + dir + "/comma.src' -f ANSI_X3.4-1968 '" + dir + "/xx_XX' >/dev/null 2>&1";
  // Only a shell that could not be started skips the test; whether the locale was really built
  // shows when it is set below.
  if (system(command.c_str()) == -1) GTEST_SKIP() << "no shell";
  setenv("LOCPATH", dir.c_str(), 1);
  const char* set = setlocale(LC_NUMERIC, "xx_XX");
  ASSERT_NE(set, nullptr);
  // Proves that the decimal comma is in force; otherwise the checks below would pass without
  // testing anything.
  char probe[16];
  snprintf(probe, sizeof probe, "%.1f", 2.5);
  EXPECT_STREQ(probe, "2,5");

  JSONParser p{AnsiStr("[2.5,1e2]")};
  EXPECT_EQ(p.ToNext(), JSONParser::kPunctuation);
  // The results are kept in variables and compared after the clean-up.
  int kind = p.ToNext();
  double value = p.GetReal();
  unsigned pos = p.GetPos();
  AnsiStr out;
  AnsiStr error;
  {
    AnsiStrBuilder builder(out);
    BaseJSONFormatter::AddReal(builder, 0.25, nullptr, error);
  }
  // Put back for the tests that run later in this process; the comparison with snprintf insists on
  // the C locale.
  setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(kind, JSONParser::kReal);
  EXPECT_EQ(value, 2.5);
  // The bracket and 2.5 make four bytes. A reader that followed the locale would stop at the
  // point, with the cursor at 2.
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(S(out), "0.25");
}

}  // namespace
