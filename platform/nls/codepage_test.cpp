// Code-page conversions: the single-byte pages against glibc's iconv as the reference, UTF-8's
// replacement and strict modes, argument errors and the code-page settings.
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "plat/nls.h"

namespace {

// Converts in two calls: a query with a null target returns the units needed, then a second call
// fills a string of exactly that size. The source length is passed explicitly, so embedded NULs
// are converted and no terminator is counted. A refused conversion returns 0 and comes back as an
// empty string, so a test that needs the error code must call the API itself.
std::u16string Decode(UINT cp, const std::string& bytes, DWORD flags = 0) {
  int n = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) {
    int written = MultiByteToWideChar(cp, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    // The size query and the real conversion have to agree, so each test that decodes something
    // also checks the query.
    EXPECT_EQ(written, n);
  }
  return out;
}

// The mirror of Decode, with the same query and fill. Both calls get the default character and the
// used flag, so the flag ends as the second call left it. For UTF-8 and UTF-7 leave both null:
// ArgumentErrors shows UTF-8 refusing either one, and UTF-7 refusing the flag, with
// ERROR_INVALID_PARAMETER.
std::string Encode(UINT cp, const std::u16string& text, BOOL* used = nullptr, DWORD flags = 0,
                   const char* defaultChar = nullptr) {
  int n = WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, defaultChar, used);
  std::string out(static_cast<size_t>(n), '\0');
  if (n > 0) {
    int written =
        WideCharToMultiByte(cp, flags, text.data(), static_cast<int>(text.size()), out.data(), n, defaultChar, used);
    EXPECT_EQ(written, n);
  }
  return out;
}

// What glibc makes of the bytes, as UTF-16; false when it refuses them.
bool IconvDecode(const char* page, const std::string& bytes, std::u16string& out) {
  // Naming the byte order keeps iconv from writing a byte order mark, which would show up as an
  // extra first unit and break every comparison.
  iconv_t cd = iconv_open("UTF-16LE", page);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Four output bytes for each input byte, enough even for a surrogate pair, plus 8 spare: one
  // byte gets a buffer of 12. Running out of room would look like a refusal to the caller.
  std::vector<char> buffer(bytes.size() * 4 + 8);
  // iconv takes a non-const pointer to the input for historical interface reasons but does not
  // write through it.
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* outPos = buffer.data();
  size_t outLeft = buffer.size();
  size_t rc = iconv(cd, &in, &inLeft, &outPos, &outLeft);
  // Closed before the result is looked at, so the refusal path releases the descriptor too.
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return false;
  out.clear();
  // iconv has moved outPos past the last byte it wrote, so this walks the converted units and not
  // the spare room behind them.
  for (char* p = buffer.data(); p < outPos; p += 2) {
    // Low byte first, as UTF-16LE stores it: AC 20 becomes 0x20AC. The casts to unsigned char
    // matter where char is signed, since 0xAC would otherwise widen to a negative value and set
    // the whole high byte.
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8)));
  }
  return true;
}

// One single-byte page and the places where iconv cannot serve as the reference. A byte in neither
// list must decode as iconv decodes it. The second list defaults to empty, so most entries below
// can leave it out.
struct PageCase {
  UINT cp;
  const char* iconvName;
  std::vector<unsigned char> holes;  // bytes iconv leaves undefined and Windows reads as U+00xx
  // Bytes where the Windows table (ICU's windows- and Mac tables) and glibc's differ, with Windows'
  // character.
  std::vector<std::pair<unsigned char, char16_t>> own = {};
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in its
// output, in place of a dump of the struct's bytes.
void PrintTo(const PageCase& page, std::ostream* os) { *os << "code page " << page.cp; }

class SingleBytePages : public ::testing::TestWithParam<PageCase> {};

// Takes bytes 1 to 255 one at a time, so a failure names the exact byte. Each is decoded, compared
// with its expected character and encoded back to the same byte. The strict flag is set on
// purpose: a hole must still decode to U+00xx under it and not fail as invalid.
TEST_P(SingleBytePages, EveryByteAgreesWithIconvAndRoundTrips) {
  const PageCase& page = GetParam();
  for (int b = 1; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    std::u16string ours = Decode(page.cp, byte, MB_ERR_INVALID_CHARS);
    // An ASSERT, because the checks below index ours[0]; an empty result has to end the test here.
    ASSERT_EQ(ours.size(), 1u) << "byte " << b;
    std::u16string reference;
    // The list holds unsigned char, which promotes to a value from 0 to 255, so comparing with the
    // int b is right for the upper half as well.
    bool isHole = std::find(page.holes.begin(), page.holes.end(), b) != page.holes.end();
    auto own = std::find_if(page.own.begin(), page.own.end(), [b](const auto& o) { return o.first == b; });
    // Checked ahead of the holes and of iconv, so a listed character wins: on page 10000, byte
    // 0xC6 must give U+2206 whatever iconv says.
    if (own != page.own.end()) {
      EXPECT_EQ(ours[0], own->second) << "byte " << b;
    } else if (isHole) {
      // The hole lists are checked from both sides. A listed byte that iconv does decode fails
      // here, and an unlisted one that it refuses fails in the branch below. On 1252, byte 0x81
      // must be refused by iconv and read as U+0081 by Decode.
      EXPECT_FALSE(IconvDecode(page.iconvName, byte, reference)) << "byte " << b;
      EXPECT_EQ(ours[0], static_cast<char16_t>(b)) << "byte " << b;
    } else {
      ASSERT_TRUE(IconvDecode(page.iconvName, byte, reference)) << "byte " << b;
      EXPECT_EQ(ours, reference) << "byte " << b;
    }
    // Starts as TRUE so that the FALSE expected below must have been written by the call.
    BOOL used = TRUE;
    EXPECT_EQ(Encode(page.cp, ours, &used), byte) << "byte " << b;
    EXPECT_FALSE(used);
  }
}

// Each entry becomes a test of its own. To add a page, give its number, the name glibc knows it
// by, and the bytes glibc refuses; a wrong hole list makes the test fail.
INSTANTIATE_TEST_SUITE_P(Pages, SingleBytePages,
                         ::testing::Values(PageCase{1252, "CP1252", {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
                                           PageCase{1251, "CP1251", {0x98}}, PageCase{850, "CP850", {}},
                                           PageCase{437, "CP437", {}},
                                           PageCase{874,
                                                    "CP874",
                                                    {0x81, 0x82, 0x83, 0x84, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C,
                                                     0x8D, 0x8E, 0x8F, 0x90, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E,
                                                     0x9F},
                                                    {{0xDB, 0xF8C1}, {0xDC, 0xF8C2}, {0xDD, 0xF8C3}, {0xDE, 0xF8C4},
                                                     {0xFC, 0xF8C5}, {0xFD, 0xF8C6}, {0xFE, 0xF8C7}, {0xFF, 0xF8C8}}},
                                           PageCase{1250, "CP1250", {0x81, 0x83, 0x88, 0x90, 0x98}},
                                           PageCase{1253,
                                                    "CP1253",
                                                    {0x81, 0x88, 0x8A, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x98, 0x9A, 0x9C,
                                                     0x9D, 0x9E, 0x9F, 0xAA, 0xD2, 0xFF}},
                                           PageCase{1254, "CP1254", {0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E}},
                                           PageCase{1256, "CP1256", {}},
                                           PageCase{1257,
                                                    "CP1257",
                                                    {0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90, 0x98, 0x9A, 0x9C, 0x9F, 0xA1,
                                                     0xA5}},
                                           PageCase{10000, "MACINTOSH", {}, {{0xC6, 0x2206}, {0xF0, 0xF8FF}}},
                                           PageCase{20866, "KOI8-R", {}},
                                           PageCase{28591, "ISO-8859-1", {}},
                                           PageCase{28592, "ISO-8859-2", {}},
                                           PageCase{28593, "ISO-8859-3", {0xA5,0xAE,0xBE,0xC3,0xD0,0xE3,0xF0}},
                                           PageCase{28594, "ISO-8859-4", {}},
                                           PageCase{28595, "ISO-8859-5", {}},
                                           PageCase{28596, "ISO-8859-6", {0xA1,0xA2,0xA3,0xA5,0xA6,0xA7,0xA8,0xA9,0xAA,0xAB,0xAE,0xAF,0xB0,0xB1,0xB2,0xB3,0xB4,0xB5,0xB6,0xB7,0xB8,0xB9,0xBA,0xBC,0xBD,0xBE,0xC0,0xDB,0xDC,0xDD,0xDE,0xDF,0xF3,0xF4,0xF5,0xF6,0xF7,0xF8,0xF9,0xFA,0xFB,0xFC,0xFD,0xFE,0xFF}},
                                           PageCase{28597, "ISO-8859-7", {0xAE,0xD2,0xFF}},
                                           PageCase{28599, "ISO-8859-9", {}},
                                           PageCase{28603, "ISO-8859-13", {}},
                                           PageCase{28605, "ISO-8859-15", {}},
                                           PageCase{20127, "ASCII", {0x80,0x81,0x82,0x83,0x84,0x85,0x86,0x87,0x88,0x89,0x8A,0x8B,0x8C,0x8D,0x8E,0x8F,0x90,0x91,0x92,0x93,0x94,0x95,0x96,0x97,0x98,0x99,0x9A,0x9B,0x9C,0x9D,0x9E,0x9F,0xA0,0xA1,0xA2,0xA3,0xA4,0xA5,0xA6,0xA7,0xA8,0xA9,0xAA,0xAB,0xAC,0xAD,0xAE,0xAF,0xB0,0xB1,0xB2,0xB3,0xB4,0xB5,0xB6,0xB7,0xB8,0xB9,0xBA,0xBB,0xBC,0xBD,0xBE,0xBF,0xC0,0xC1,0xC2,0xC3,0xC4,0xC5,0xC6,0xC7,0xC8,0xC9,0xCA,0xCB,0xCC,0xCD,0xCE,0xCF,0xD0,0xD1,0xD2,0xD3,0xD4,0xD5,0xD6,0xD7,0xD8,0xD9,0xDA,0xDB,0xDC,0xDD,0xDE,0xDF,0xE0,0xE1,0xE2,0xE3,0xE4,0xE5,0xE6,0xE7,0xE8,0xE9,0xEA,0xEB,0xEC,0xED,0xEE,0xEF,0xF0,0xF1,0xF2,0xF3,0xF4,0xF5,0xF6,0xF7,0xF8,0xF9,0xFA,0xFB,0xFC,0xFD,0xFE,0xFF}}),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so the page number is used, as in cp1252; an iconv name such
                           // as ISO-8859-1 has dashes.
                           return "cp" + std::to_string(info.param.cp);
                         });

// ISO 8859-8 leaves 0xD7 undefined, which reads as U+00D7 like every hole, while the multiplication
// sign U+00D7 is 0xAA: the hole cannot come back, the sign and the letters do.
TEST(CodePage, Iso8859HebrewReadsItsLettersAndSigns) {
  EXPECT_EQ(Decode(28598, "\xE0\xFA\xAA\xBA"), u"\u05D0\u05EA\u00D7\u00F7");
  BOOL used = TRUE;
  // The way back is checked on these four characters and not on the whole page, because U+00D7
  // encodes to 0xAA and so byte 0xD7 cannot survive a round trip.
  EXPECT_EQ(Encode(28598, u"\u05D0\u05EA\u00D7\u00F7", &used), "\xE0\xFA\xAA\xBA");
  EXPECT_FALSE(used);
}

// glibc's 1255 and 1258 are stateful (a letter waits for a combining mark), so single bytes are
// checked against the pages' tables at known places, and every byte must come back.
TEST(CodePage, Cp1255And1258ReadTheirTablesAndRoundTrip) {
  // Samples from both pages: plain ASCII, the currency signs, combining marks or vowel points, and
  // undefined bytes that read as U+00xx, such as 0x81 on 1258 and 0xD9 on 1255.
  const struct {
    UINT cp;
    unsigned char byte;
    char16_t unit;
  } known[] = {{1258, 'A', u'A'},        {1258, 0x80, u'\u20AC'}, {1258, 0x81, u'\u0081'}, {1258, 0xC3, u'\u0102'},
               {1258, 0xCC, u'\u0300'}, {1258, 0xD2, u'\u0309'}, {1258, 0xDD, u'\u01AF'}, {1258, 0xEC, u'\u0301'},
               {1258, 0xFE, u'\u20AB'}, {1258, 0xFF, u'\u00FF'}, {1255, 'A', u'A'},        {1255, 0x80, u'\u20AC'},
               {1255, 0xA4, u'\u20AA'}, {1255, 0xC0, u'\u05B0'}, {1255, 0xD4, u'\u05F0'}, {1255, 0xE0, u'\u05D0'},
               {1255, 0xFD, u'\u200E'}, {1255, 0xD9, u'\u00D9'}};
  for (const auto& k : known)
    EXPECT_EQ(Decode(k.cp, std::string(1, static_cast<char>(k.byte))), std::u16string(1, k.unit))
        << k.cp << " byte " << int(k.byte);
  // Each byte must give one unit by itself, with no letter held back for a following mark, and
  // that unit must encode to the same byte. Two bytes sharing a character would fail here.
  for (UINT cp : {1255u, 1258u}) {
    for (int b = 1; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::u16string unit = Decode(cp, byte);
      ASSERT_EQ(unit.size(), 1u) << cp << " byte " << b;
      EXPECT_EQ(Encode(cp, unit), byte) << cp << " byte " << b;
    }
  }
}

TEST(CodePage, Cp1252TextsAgreeWithIconv) {
  // Whole strings, to cover runs of mixed bytes. None holds one of the five bytes undefined in
  // CP1252, since iconv would then refuse the entire text. The second literal is split after \xDF
  // because a hex escape takes every hex digit that follows and would swallow the 'e'.
  const std::string texts[] = {
      "plain ASCII text",
      "Gr\xFC\xDF" "e aus K\xF6ln",
      "\x80 5,00 \x84quoted\x93 \x96 dash \x85",
      "\x8A\x8C\x8E\x9A\x9C\x9E\x9F",
      "\xA0\xA9\xAE\xBF\xC0\xD7\xDF\xF7\xFF",
  };
  for (const std::string& text : texts) {
    std::u16string reference;
    ASSERT_TRUE(IconvDecode("CP1252", text, reference)) << text;
    std::u16string ours = Decode(1252, text);
    EXPECT_EQ(ours, reference) << text;
    EXPECT_EQ(Encode(1252, ours), text) << text;
  }
}

TEST(CodePage, CharactersOutsideThePageGetTheDefaultCharacter) {
  struct Case {
    std::u16string text;
    const char* defaultChar;
    std::string expected;
    BOOL used;
  };
  const Case cases[] = {
      {u"\u20AC", nullptr, "\x80", FALSE},
      {u"a\u4E2Db", nullptr, "a?b", TRUE},
      {u"a\u4E2Db", "#", "a#b", TRUE},
      // No best-fit guesses: a fullwidth solidus must not become a path separator.
      {u"\uFF0F\u0100", nullptr, "??", TRUE},
      {u"\u0080", nullptr, "?", TRUE},  // 0x80 is the euro sign, so U+0080 has no byte
      {u"\xD83D\xDE00", nullptr, "??", TRUE},
      {u"\xDC00", nullptr, "?", TRUE},
  };
  for (const Case& c : cases) {
    // Neither TRUE nor FALSE, so a call that leaves the flag untouched fails in both kinds of
    // case.
    BOOL used = 2;
    EXPECT_EQ(Encode(1252, c.text, &used, 0, c.defaultChar), c.expected);
    EXPECT_EQ(used, c.used);
  }
}

// Runs each byte string twice: leniently, where ill-formed parts become U+FFFD, and with
// MB_ERR_INVALID_CHARS, where one such part fails the whole call.
TEST(CodePage, Utf8ReplacesEachIllFormedPartUnlessAskedToFail) {
  struct Case {
    std::string bytes;
    std::u16string lenient;
  };
  // The number of U+FFFD follows the maximal-part rule. E2 82 is a valid start of a three-byte
  // sequence, so it is replaced once. After E0 the next byte must be A0 to BF, so in E0 80 AF no
  // two bytes belong together and each is replaced, giving three. F4 90 would lie above U+10FFFF,
  // hence four for F4 90 80 80.
  const Case cases[] = {
      {"a\xC3\xA9z", u"a\u00E9z"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"\x80", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},  // cut short: one maximal part
      {"\xE2\x82x", u"\uFFFDx"},
      {"\xFF", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(CP_UTF8, c.bytes), c.lenient) << c.bytes;
    // Derived from the expected text, so a case that encodes a genuine U+FFFD (EF BF BD) would be
    // taken for ill-formed and cannot be added as things stand.
    bool wellFormed = c.lenient.find(u'\uFFFD') == std::u16string::npos;
    // Cleared so that an error code left by the previous case cannot satisfy the check below.
    SetLastError(0);
    WCHAR buffer[16];
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                buffer, 16);
    if (wellFormed) {
      EXPECT_EQ(n, static_cast<int>(c.lenient.size())) << c.bytes;
    } else {
      EXPECT_EQ(n, 0) << c.bytes;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << c.bytes;
    }
  }
}

// A surrogate without its partner becomes U+FFFD, the bytes EF BF BD. The order counts: DE00 D83D
// is two lone surrogates and gives two replacements, while D83D DE00 is one character of four
// bytes.
TEST(CodePage, LoneSurrogateIntoUtf8) {
  EXPECT_EQ(Encode(CP_UTF8, u"a\xD800z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(Encode(CP_UTF8, u"\xDE00\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(Encode(CP_UTF8, u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  // A high surrogate at the end and a low one before a letter. Sixteen bytes are ample for both,
  // so the 0 expected here comes from the strict flag and not from a short target.
  for (const std::u16string& bad : {std::u16string(u"a\xD800"), std::u16string(u"\xDC00z")}) {
    char buffer[16];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, bad.data(), static_cast<int>(bad.size()), buffer,
                                  16, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  }
}

TEST(CodePage, TerminatedSourcesCountTheirNul) {
  // With a count of -1 the terminator is converted and counted: a, b, é and NUL make 4 units. In
  // the other direction é takes two bytes, so the same text needs 5.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\xC3\xA9", -1, nullptr, 0), 4);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ab\u00E9", -1, nullptr, 0, nullptr, nullptr), 5);
  WCHAR wide[8] = {};
  ASSERT_EQ(MultiByteToWideChar(1252, 0, "x\xE9", -1, wide, 8), 3);
  // The count is given to both constructors because the NUL is part of what is compared; building
  // from the pointer alone would stop before it.
  EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"x\u00E9\0", 3));
}

// Each case breaks one rule and expects 0 with a particular error code. Where the target is not
// the subject, the text is three characters and fits the four elements, so a size error cannot
// hide the one under test.
TEST(CodePage, ArgumentErrors) {
  WCHAR wide[4];
  char bytes[4];
  BOOL used;
  struct Case {
    const char* what;
    std::function<int()> call;
    DWORD error;
  };
  // The short targets in numbers: five letters into 4 units; 'a' plus a surrogate pair, 3 units,
  // into 2; and ab€ in UTF-8, 1 + 1 + 3 = 5 bytes, into 4.
  const Case cases[] = {
      {"null source", [&] { return MultiByteToWideChar(1252, 0, nullptr, 3, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"empty source", [&] { return MultiByteToWideChar(1252, 0, "abc", 0, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"count below -1", [&] { return MultiByteToWideChar(1252, 0, "abc", -2, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"null target with room", [&] { return MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 4); },
       ERROR_INVALID_PARAMETER},
      {"unknown page", [&] { return MultiByteToWideChar(932, 0, "abc", 3, wide, 4); }, ERROR_INVALID_PARAMETER},
      {"short target", [&] { return MultiByteToWideChar(1252, 0, "abcde", 5, wide, 4); }, ERROR_INSUFFICIENT_BUFFER},
      {"pair without room", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a\xF0\x9F\x98\x80", 5, wide, 2); },
       ERROR_INSUFFICIENT_BUFFER},
      {"utf-8 flags", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, wide, 4); },
       ERROR_INVALID_FLAGS},
      {"utf-7 flags", [&] { return MultiByteToWideChar(CP_UTF7, MB_ERR_INVALID_CHARS, "abc", 3, wide, 4); },
       ERROR_INVALID_FLAGS},
      {"unbuilt flag", [&] { return MultiByteToWideChar(437, MB_USEGLYPHCHARS, "abc", 3, wide, 4); },
       ERROR_INVALID_FLAGS},
      {"null wide source", [&] { return WideCharToMultiByte(1252, 0, nullptr, 3, bytes, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"unknown page back", [&] { return WideCharToMultiByte(932, 0, u"abc", 3, bytes, 4, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"utf-8 default char", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, bytes, 4, "?", nullptr); },
       ERROR_INVALID_PARAMETER},
      {"utf-8 used flag", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"abc", 3, bytes, 4, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"utf-7 used flag", [&] { return WideCharToMultiByte(CP_UTF7, 0, u"abc", 3, bytes, 4, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
      {"strict flag on 1252",
       [&] { return WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"abc", 3, bytes, 4, nullptr, nullptr); },
       ERROR_INVALID_FLAGS},
      {"short byte target", [&] { return WideCharToMultiByte(CP_UTF8, 0, u"ab\u20AC", 3, bytes, 4, nullptr, nullptr); },
       ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    // Reset for each case, so the code read afterwards was set by this call.
    SetLastError(0);
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
}

TEST(CodePage, Utf7) {
  // The example of the UTF-7 definition.
  EXPECT_EQ(Decode(CP_UTF7, "Hi Mom -+Jjo--!"), u"Hi Mom -\u263A-!");
  // "1 + 1 = 2" is here because '+' opens an encoded run and must itself be escaped to come back.
  // The last text takes a surrogate pair through the encoding.
  const std::u16string texts[] = {u"A\u2262\u0391.", u"\u65E5\u672C\u8A9E", u"1 + 1 = 2", u"\xD83D\xDE00 x"};
  for (const std::u16string& text : texts) {
    std::string encoded = Encode(CP_UTF7, text);
    // The encoded form is not compared literally, as UTF-7 allows several spellings of one text;
    // it must be 7-bit and decode to the original.
    for (char c : encoded) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_EQ(Decode(CP_UTF7, encoded), text);
  }
}

TEST(CodePage, PagesAndLeadBytes) {
  // These are the defaults, so the test expects an environment where QIVPLAT_ACP and QIVPLAT_OEMCP
  // do not choose other pages.
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(GetOEMCP(), 850u);
  for (UINT cp : {437u, 850u, 874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u, 10000u, 20127u,
                  20866u, 28591u, 28605u, 65000u, 65001u})
    EXPECT_TRUE(IsValidCodePage(cp)) << cp;
  // 0, 1 and 2 are CP_ACP, CP_OEMCP and CP_MACCP. They are accepted by the conversions, as used
  // below, but are not pages themselves.
  for (UINT cp : {0u, 1u, 2u, 932u, 936u, 1259u, 10001u}) EXPECT_FALSE(IsValidCodePage(cp)) << cp;
  for (int b = 0; b < 256; ++b) {
    EXPECT_FALSE(IsDBCSLeadByte(static_cast<BYTE>(b)));
    EXPECT_FALSE(IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(b)));
  }
  // CP_OEMCP reads 850: 0x82 is é there, and , in 1252.
  EXPECT_EQ(Decode(CP_OEMCP, "\x82"), u"\u00E9");
  EXPECT_EQ(Decode(CP_ACP, "\x82"), u"\u201A");
  // CP_MACCP reads Mac Roman: 0xE9 is È there, 0xE8 is č in 1250.
  EXPECT_EQ(Decode(CP_MACCP, "\xE9"), u"\u00C8");
  EXPECT_EQ(Decode(10000, "\xE9"), u"\u00C8");
  EXPECT_EQ(Decode(1250, "\xE8"), u"\u010D");
}

TEST(CodePage, SettingsChooseThePages) {
  // The threadsafe style runs the test program anew for each child, so the pages are looked up in
  // a fresh process, and the setenv calls do not reach the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The result leaves the child as its exit code. Byte 0xD5 is what proves that 437 is in use,
  // since 0x82 is é in 850 too.
  EXPECT_EXIT(
      {
        setenv("QIVPLAT_ACP", "1251", 1);
        setenv("QIVPLAT_OEMCP", "437", 1);
        bool ok = GetACP() == 1251 && GetOEMCP() == 437 && Decode(CP_ACP, "\xC0") == u"\u0410" &&
                  Decode(CP_OEMCP, "\x82") == u"\u00E9" && Decode(CP_OEMCP, "\xD5") == u"\u2552";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Unusable settings fall back to the defaults: 932 is not a supported page, and 65000, though
  // valid for conversions, is not taken as the OEM page.
  EXPECT_EXIT(
      {
        setenv("QIVPLAT_ACP", "932", 1);
        setenv("QIVPLAT_OEMCP", "65000", 1);
        std::_Exit(GetACP() == 1252 && GetOEMCP() == 850 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
