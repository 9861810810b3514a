// Collation, case, character classes, folding and locales.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "plat/nls.h"

namespace {

// A count of -1 makes CompareStringW measure each text to its NUL. The result is one of the CSTR
// codes, or 0 when the call fails, so an expectation on a CSTR code also catches a failed call.
int Compare(LCID locale, DWORD flags, const std::u16string& a, const std::u16string& b) {
  return CompareStringW(locale, flags, a.c_str(), -1, b.c_str(), -1);
}

// Many rows repeat a pair with another flag or locale, so that the changed result comes from that
// one input. "a10" against "a9" is less by default because the digit 1 sorts before 9, and greater
// with SORT_DIGITSASNUMBERS because 10 exceeds 9.
TEST(Collation, OrdersByTheLocalesRules) {
  struct Case {
    LCID locale;
    DWORD flags;
    std::u16string a, b;
    int expected;
  };
  const Case cases[] = {
      {0x0409, 0, u"apple", u"banana", CSTR_LESS_THAN},
      {0x0409, 0, u"abc", u"abc", CSTR_EQUAL},
      {0x0409, 0, u"a", u"A", CSTR_LESS_THAN},  // lower case first
      {0x0409, NORM_IGNORECASE, u"Hello World", u"hELLO wORLD", CSTR_EQUAL},
      {0x0409, NORM_IGNORECASE, u"\u00C9t\u00E9", u"\u00E9T\u00C9", CSTR_EQUAL},
      {0x0409, NORM_IGNORECASE, u"\u00E9", u"e", CSTR_GREATER_THAN},  // accents still count
      {0x0409, NORM_IGNORENONSPACE, u"\u00E9", u"e", CSTR_EQUAL},
      {0x0409, NORM_IGNORENONSPACE, u"\u00C9", u"e", CSTR_GREATER_THAN},  // case still counts
      {0x0409, NORM_IGNORENONSPACE | NORM_IGNORECASE, u"\u00C9", u"e", CSTR_EQUAL},
      {0x0409, 0, u"e\u0301", u"\u00E9", CSTR_EQUAL},  // canonically equivalent
      {0x0409, 0, u"\u00E4", u"z", CSTR_LESS_THAN},
      {0x041D, 0, u"\u00E4", u"z", CSTR_GREATER_THAN},  // Swedish puts ä after z
      {0x0407, 0, u"\u00E4", u"b", CSTR_LESS_THAN},
      {0x0409, 0, u"a10", u"a9", CSTR_LESS_THAN},
      {0x0409, SORT_DIGITSASNUMBERS, u"a10", u"a9", CSTR_GREATER_THAN},
      {0x0409, NORM_IGNORESYMBOLS, u"a-b c", u"abc", CSTR_EQUAL},
      {0x0409, NORM_IGNORESYMBOLS, u"$1", u"1", CSTR_EQUAL},
      {0x0409, 0, u"a-b", u"ab", CSTR_LESS_THAN},
      {0x041F, NORM_IGNORECASE, u"\u0131", u"i", CSTR_LESS_THAN},  // Turkish dotless i is its own letter
      {0x041F, NORM_IGNORECASE, u"I", u"\u0131", CSTR_EQUAL},
      {LOCALE_INVARIANT, NORM_IGNORECASE, u"ABC", u"abd", CSTR_LESS_THAN},
      {LOCALE_USER_DEFAULT, 0, u"", u"a", CSTR_LESS_THAN},
      {LOCALE_SYSTEM_DEFAULT, 0, u"", u"", CSTR_EQUAL},
  };
  // The reference matters: c has to be the array element itself, because the message works out the
  // row number as &c - cases.
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT lets the remaining rows run after a failure.
    EXPECT_EQ(Compare(c.locale, c.flags, c.a, c.b), c.expected)
        << "case " << (&c - cases);
  }
}

// The UTF-8 comparison decides some pairs by their first differing letters or digits without the
// collator; the UTF-16 one always asks it. Both must agree wherever a contraction ("ch" in Czech,
// "aa" in Danish), a number (the digits option), a letter of its own (Turkish dotless i, Swedish
// letters after z), case or an ignored symbol changes the order.
int CompareBoth(LCID locale, DWORD flags, const std::string& a, const std::u16string& wa, const std::string& b,
                const std::u16string& wb, int& utf16) {
  // The UTF-16 answer goes out through the reference and the UTF-8 one is returned, so a caller
  // has to make the call before it reads utf16.
  utf16 = CompareStringW(locale, flags, wa.c_str(), -1, wb.c_str(), -1);
  // The UTF-8 counts are bytes, not letters: "Gr\xC3\xBC" is four bytes for three letters.
  return QivPlat::CompareStringUTF8(locale, flags, a.data(), static_cast<int>(a.size()), b.data(),
                                    static_cast<int>(b.size()));
}

// Here both forms are held to a written answer. If they were merely compared with each other, a
// mistake they share would pass.
TEST(Collation, UTF8TextsDifferingInALetterOrDigitKeepTheCollatorsOrder) {
  // Each text is spelled twice by hand, as UTF-8 bytes and as UTF-16 units, so no conversion takes
  // part in the test. Both spellings in a row must mean the same text.
  struct Case {
    LCID locale;
    DWORD flags;
    const char* a;
    const char16_t* wa;
    const char* b;
    const char16_t* wb;
    int expected;
  };
  // Some literals are split, as in "\xC3\x9F" "e z", because a hex escape runs on over all the hex
  // digits that follow. Unsplit, the e would become part of the escape.
  const Case cases[] = {
      {0x0409, 0, "report 2024a", u"report 2024a", "report 2024b", u"report 2024b", CSTR_LESS_THAN},
      {0x0409, 0, "Gr\xC3\xBC\xC3\x9F" "e z", u"Gr\u00FC\u00DFe z", "Gr\xC3\xBC\xC3\x9F" "e a", u"Gr\u00FC\u00DFe a", CSTR_GREATER_THAN},
      {0x0409, 0, "same", u"same", "same", u"same", CSTR_EQUAL},
      {0x0409, 0, "a", u"a", "A", u"A", CSTR_LESS_THAN},  // one first weight: the collator decides
      {0x0409, 0, "ab", u"ab", "Ac", u"Ac", CSTR_LESS_THAN},
      {0x0409, NORM_IGNORECASE, "aB", u"aB", "Ab", u"Ab", CSTR_EQUAL},
      {0x0409, 0, "a9", u"a9", "a10", u"a10", CSTR_GREATER_THAN},
      {0x0409, SORT_DIGITSASNUMBERS, "a9", u"a9", "a10", u"a10", CSTR_LESS_THAN},
      {0x0409, SORT_DIGITSASNUMBERS, "x12", u"x12", "x2", u"x2", CSTR_GREATER_THAN},
      {0x0409, NORM_IGNORESYMBOLS, "a-b", u"a-b", "ab", u"ab", CSTR_EQUAL},
      {0x0409, 0, "e", u"e", "e\xCC\x81", u"e\u0301", CSTR_LESS_THAN},
      {0x0409, 0, "ez", u"ez", "e\xCC\x81" "a", u"e\u0301a", CSTR_GREATER_THAN},
      {0x0405, 0, "ch", u"ch", "ci", u"ci", CSTR_GREATER_THAN},  // Czech "ch" comes after "h"
      {0x0405, 0, "ch", u"ch", "cz", u"cz", CSTR_GREATER_THAN},
      {0x0405, 0, "hz", u"hz", "ch", u"ch", CSTR_LESS_THAN},
      {0x0406, 0, "aa", u"aa", "az", u"az", CSTR_GREATER_THAN},  // Danish "aa" is a letter after z
      {0x041F, 0, "I", u"I", "i", u"i", CSTR_LESS_THAN},  // Turkish capital I is dotless
      {0x041F, 0, "Iz", u"Iz", "ia", u"ia", CSTR_LESS_THAN},
      {0x041D, 0, "\xC3\xA4", u"\u00E4", "z", u"z", CSTR_GREATER_THAN},
      // A combining ring after "a" makes the Swedish letter after z: "a" alone decides nothing.
      {0x041D, 0, "a\xCC\x8A", u"a\u030A", "b", u"b", CSTR_GREATER_THAN},
      {0x0406, 0, "Ta\xCC\x8A", u"Ta\u030A", "Tz", u"Tz", CSTR_GREATER_THAN},
      {0x0427, 0, "y", u"y", "j", u"j", CSTR_LESS_THAN},  // Lithuanian y between i and j
  };
  for (const Case& c : cases) {
    // Zero is no CSTR code, so a value that was not filled in could not pass for an answer.
    int utf16 = 0;
    // This call also fills utf16, so it must come before the check below.
    EXPECT_EQ(CompareBoth(c.locale, c.flags, c.a, c.wa, c.b, c.wb, utf16), c.expected) << "case " << (&c - cases);
    EXPECT_EQ(utf16, c.expected) << "case " << (&c - cases);
  }
}

// There are no written answers here: the UTF-16 result is the measure for the UTF-8 one. Seven
// locales, five flag sets and 3000 rounds give 105000 pairs.
TEST(Collation, UTF8AndUTF16ComparisonsAgreeOverManyPairs) {
  // Both spellings of a piece are appended in step, so they must stand for the same text or the
  // two comparisons would be given different inputs.
  struct Piece {
    const char* utf8;
    const char16_t* utf16;
  };
  // Pieces also combine across their borders: "c" then "h" makes the Czech "ch", and U+0301 joins
  // the letter before it. No piece begins with a UTF-8 continuation byte (0x80 to 0xBF), so the
  // lone 0xC3 stays incomplete whatever follows it. A new piece has to keep to that, or the byte
  // would no longer match U+FFFD.
  const Piece pieces[] = {{"a", u"a"}, {"b", u"b"}, {"c", u"c"},     {"h", u"h"},     {"ch", u"ch"},
                          {"aa", u"aa"}, {"A", u"A"}, {"z", u"z"},   {"Z", u"Z"},     {"i", u"i"},
                          {"I", u"I"}, {"y", u"y"}, {"0", u"0"},     {"1", u"1"},     {"9", u"9"},
                          {"12", u"12"}, {" ", u" "}, {"-", u"-"},   {".", u"."},     {"\xC3\xA4", u"\u00E4"},
                          {"\xC3\xA5", u"\u00E5"}, {"\xC3\x9F", u"\u00DF"}, {"\xCC\x81", u"\u0301"},
                          {"\xC4\xB1", u"\u0131"}, {"\xC5\xA1", u"\u0161"}, {"x", u"x"},
                          {"\xC3", u"\uFFFD"}};  // a lead byte alone stands for U+FFFD
  const size_t kinds = sizeof pieces / sizeof pieces[0];
  const LCID locales[] = {0x0409, 0x0407, 0x0405, 0x0406, 0x041D, 0x041F, 0x0427};
  const DWORD flagSets[] = {0, NORM_IGNORECASE, SORT_DIGITSASNUMBERS, NORM_IGNORESYMBOLS, NORM_IGNORENONSPACE};
  // The fixed seed gives the same pairs on each run, so a disagreement can be repeated. It is not
  // reset between locales or flag sets, so reordering those lists changes which pairs each of them
  // gets.
  uint32_t seed = 2026;
  // A linear congruential step that relies on unsigned arithmetic wrapping at 32 bits. The shift
  // drops the low eight bits, which repeat after short periods in such a generator. The result
  // runs from 0 to bound - 1, so bound must not be 0.
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  for (LCID locale : locales) {
    for (DWORD flags : flagSets) {
      // Counted afresh for each locale and flag set, so each combination prints its own first few
      // examples.
      int disagreements = 0;
      for (int round = 0; round < 3000; ++round) {
        // A shared start, then each text's own rest.
        std::string a, b;
        std::u16string wa, wb;
        // next() runs once here, in the initialiser, and gives 0 to 4 shared pieces. The shared
        // start moves the first difference away from the beginning of the texts.
        for (uint32_t k = next(5); k > 0; --k) {
          const Piece& p = pieces[next(kinds)];
          // All four strings grow together, which keeps a equal to wa and b equal to wb as texts.
          a += p.utf8, wa += p.utf16, b += p.utf8, wb += p.utf16;
        }
        // Each text then gets 0 to 3 pieces of its own. When both get none the texts are equal, so
        // equality is tried as well.
        for (uint32_t k = next(4); k > 0; --k) {
          const Piece& p = pieces[next(kinds)];
          a += p.utf8, wa += p.utf16;
        }
        for (uint32_t k = next(4); k > 0; --k) {
          const Piece& p = pieces[next(kinds)];
          b += p.utf8, wb += p.utf16;
        }
        int utf16 = 0;
        const int utf8 = CompareBoth(locale, flags, a, wa, b, wb, utf16);
        // The counter goes up just on a mismatch, because && stops before it otherwise. The first
        // five mismatches are printed and later ones are merely counted.
        if (utf8 != utf16 && ++disagreements <= 5)
          ADD_FAILURE() << std::hex << locale << " flags " << flags << std::dec << ": [" << a << "] [" << b << "] "
                        << utf8 << " != " << utf16;
      }
      // Reports the full number for this combination, including the mismatches that were not
      // printed.
      EXPECT_EQ(disagreements, 0) << std::hex << locale << " flags " << flags;
    }
  }
}

TEST(Collation, CountsLimitTheTexts) {
  // Three units compare "abc" with "abc". With four, on the next line, d meets x and the first
  // text is less.
  EXPECT_EQ(CompareStringW(0x0409, 0, u"abcdef", 3, u"abcxyz", 3), CSTR_EQUAL);
  EXPECT_EQ(CompareStringW(0x0409, 0, u"abcdef", 4, u"abcxyz", 4), CSTR_LESS_THAN);
  // The two kinds of count mix: -1 takes "ab" to its NUL and 2 cuts "abc" to "ab".
  EXPECT_EQ(CompareStringW(0x0409, 0, u"ab", -1, u"abc", 2), CSTR_EQUAL);
}

// The last error is set to 0 before each call, so the code read afterwards was set by that call
// and not left from an earlier one. The return value 0 is distinct from the three CSTR codes.
TEST(Collation, Failures) {
  SetLastError(0);
  EXPECT_EQ(CompareStringW(0x0409, 0x40000000, u"a", -1, u"b", -1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  SetLastError(0);
  EXPECT_EQ(CompareStringW(0x9999, 0, u"a", -1, u"b", -1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(CompareStringW(0x0409, 0, nullptr, -1, u"b", -1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  // Not every negative count means "up to the NUL": -1 does, while -2 is refused.
  EXPECT_EQ(CompareStringW(0x0409, 0, u"a", -2, u"b", -1), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Collation, ManyThreadsShareCollators) {
  std::thread threads[4];
  // Each thread writes its own slot and the test reads the slots after the joins, so no lock is
  // needed.
  int failures[4] = {};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. failures can be captured by
    // reference because the threads are joined before it goes out of scope.
    threads[t] = std::thread([t, &failures] {
      const LCID locales[] = {0x0409, 0x0407, 0x041D, 0x041F};
      for (int i = 0; i < 200; ++i) {
        // At the same step the four threads are on four different locales: at i = 0 thread 0 asks
        // for 0x0409 and thread 1 for 0x0407. Odd steps ignore case, and since threads start at
        // different places, all eight pairs of locale and flag come up between them.
        LCID locale = locales[(t + i) % 4];
        // c against d differs in the letter, which outweighs the case of the A, so the answer is
        // the same with and without NORM_IGNORECASE.
        if (CompareStringW(locale, (i & 1) ? NORM_IGNORECASE : 0, u"Abc", -1, u"abd", -1) != CSTR_LESS_THAN) {
          ++failures[t];
        }
        // The UTF-8 form reads the table of first weights that the first thread to ask made.
        if (QivPlat::CompareStringUTF8(locale, (i & 1) ? NORM_IGNORECASE : 0, "Abc", 3, "abd", 3) != CSTR_LESS_THAN) {
          ++failures[t];
        }
      }
    });
  }
  // The joins must come before the slots are read.
  for (std::thread& t : threads) t.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// CharUpperW takes either a text pointer or one character in the low 16 bits with the rest zero,
// and returns the character the same way. Widening through uintptr_t leaves the upper bits zero,
// so the value is taken as a character and not as an address.
WCHAR Upper(WCHAR c) {
  return static_cast<WCHAR>(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
}
WCHAR Lower(WCHAR c) {
  return static_cast<WCHAR>(reinterpret_cast<uintptr_t>(CharLowerW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
}

TEST(Case, SingleCharacters) {
  struct Case {
    WCHAR c, upper, lower;
  };
  const Case cases[] = {
      {u'a', u'A', u'a'},          {u'Z', u'Z', u'z'},          {u'1', u'1', u'1'},
      {0x00E9, 0x00C9, 0x00E9},    {0x00DF, 0x00DF, 0x00DF},    {0x0131, u'I', 0x0131},
      {0x0130, 0x0130, u'i'},      {0x00FF, 0x0178, 0x00FF},    {0x03C3, 0x03A3, 0x03C3},
      {0x0436, 0x0416, 0x0436},    {0x01C6, 0x01C4, 0x01C6},    {0x01C4, 0x01C4, 0x01C6},    {0x4E2D, 0x4E2D, 0x4E2D},
      {0xD801, 0xD801, 0xD801},
  };
  for (const Case& c : cases) {
    // The cast prints the character as a hex number in the message.
    EXPECT_EQ(Upper(c.c), c.upper) << std::hex << static_cast<int>(c.c);
    EXPECT_EQ(Lower(c.c), c.lower) << std::hex << static_cast<int>(c.c);
  }
  EXPECT_EQ(Lower(u'I'), u'i');  // no Turkish rules: locale-free
  // Null is the same argument as character 0 and comes back unchanged.
  EXPECT_EQ(CharUpperW(nullptr), nullptr);
}

// The texts are changed in place, so a mapping may not need more room: U+00DF stays instead of
// becoming "SS". The pair D801 DC28 is mapped as one character to D801 DC00, while the D801
// standing alone is left as it is.
TEST(Case, TextsKeepTheirLength) {
  std::u16string text = u"Stra\u00DFe \u00E9t\u00E9 \xD801\xDC28 \xD801 x";
  // This form takes no count and runs to the NUL, which data() of a std::u16string provides.
  CharUpperW(text.data());
  EXPECT_EQ(text, u"STRA\u00DFE \u00C9T\u00C9 \xD801\xDC00 \xD801 X");
  CharLowerW(text.data());
  EXPECT_EQ(text, u"stra\u00DFe \u00E9t\u00E9 \xD801\xDC28 \xD801 x");

  std::u16string counted = u"abcdef";
  // The counted form returns the number of units it handled and leaves those beyond the count
  // alone.
  EXPECT_EQ(CharUpperBuffW(counted.data(), 3), 3u);
  EXPECT_EQ(counted, u"ABCdef");
  // Works on the "ABCdef" left by the call above: the first two units go down and the C stays a
  // capital.
  EXPECT_EQ(CharLowerBuffW(counted.data(), 2), 2u);
  EXPECT_EQ(counted, u"abCdef");
  // A pair cut by the count stays as it is.
  std::u16string cut = u"a\xD801\xDC28";
  // The count of 2 covers the a and the first half of the pair, but not the second half.
  CharUpperBuffW(cut.data(), 2);
  EXPECT_EQ(cut, u"A\xD801\xDC28");
}

// The rows separate the four answers. U+4E2D is a letter without case, U+0661 is a digit and so
// alphanumeric but not alphabetic, and U+00D7 is a multiplication sign lying among the Latin
// letters.
TEST(Classes, UnicodeLettersAndDigits) {
  struct Case {
    WCHAR c;
    bool alpha, alnum, upper, lower;
  };
  const Case cases[] = {
      {u'a', true, true, false, true},       {u'Q', true, true, true, false},
      {u'7', false, true, false, false},     {u' ', false, false, false, false},
      {0x00E9, true, true, false, true},     {0x00C9, true, true, true, false},
      {0x00DF, true, true, false, true},     {0x00A0, false, false, false, false},
      {0x0661, false, true, false, false},   {0x03A3, true, true, true, false},
      {0x4E2D, true, true, false, false},    {0x20AC, false, false, false, false},
      {0x00D7, false, false, false, false},  {0xD800, false, false, false, false},
  };
  for (const Case& c : cases) {
    // These functions return a BOOL, where any nonzero value means true. Comparing with FALSE
    // gives a real bool to set against the table.
    EXPECT_EQ(IsCharAlphaW(c.c) != FALSE, c.alpha) << std::hex << static_cast<int>(c.c);
    EXPECT_EQ(IsCharAlphaNumericW(c.c) != FALSE, c.alnum) << std::hex << static_cast<int>(c.c);
    EXPECT_EQ(IsCharUpperW(c.c) != FALSE, c.upper) << std::hex << static_cast<int>(c.c);
    EXPECT_EQ(IsCharLowerW(c.c) != FALSE, c.lower) << std::hex << static_cast<int>(c.c);
  }
}

// Bytes 0x80 to 0x9F tell the ANSI page from Latin-1, which has control codes there: 0x8A has to
// be a letter and 0x80 a sign that is not one.
TEST(Classes, AnsiFormsReadTheAnsiPage) {
  EXPECT_TRUE(IsCharAlphaA(static_cast<CHAR>(0xE9)));   // é
  EXPECT_TRUE(IsCharLowerA(static_cast<CHAR>(0xE9)));
  EXPECT_TRUE(IsCharUpperA(static_cast<CHAR>(0xC9)));   // É
  EXPECT_TRUE(IsCharAlphaA(static_cast<CHAR>(0x8A)));   // Š
  EXPECT_FALSE(IsCharAlphaA(static_cast<CHAR>(0x80)));  // €
  EXPECT_FALSE(IsCharAlphaNumericA(static_cast<CHAR>(0xD7)));
  EXPECT_TRUE(IsCharAlphaNumericA('5'));
}

TEST(Classes, StringTypes) {
  // Eleven UTF-16 units, the last two being one surrogate pair. The expected table needs one entry
  // for each unit, not for each character.
  const std::u16string text = u"A z5!\t\n\u00A0\u00E9\xD83D\xDE00";
  // The function writes one WORD per unit, so this array must be at least as long as the text.
  WORD types[16] = {};
  ASSERT_TRUE(GetStringTypeW(CT_CTYPE1, text.data(), static_cast<int>(text.size()), types));
  // Near neighbours differ in single bits: A is a hex digit and z is not, and the tab is blank
  // while the line feed is just space and control.
  const WORD expected[] = {
      C1_UPPER | C1_ALPHA | C1_XDIGIT | C1_DEFINED,
      C1_SPACE | C1_BLANK | C1_DEFINED,
      C1_LOWER | C1_ALPHA | C1_DEFINED,
      C1_DIGIT | C1_XDIGIT | C1_DEFINED,
      C1_PUNCT | C1_DEFINED,
      C1_SPACE | C1_BLANK | C1_CNTRL | C1_DEFINED,
      C1_SPACE | C1_CNTRL | C1_DEFINED,
      C1_SPACE | C1_BLANK | C1_DEFINED,
      C1_LOWER | C1_ALPHA | C1_DEFINED,
      C1_PUNCT | C1_DEFINED,  // both halves of the pair: an emoji is a symbol
      C1_PUNCT | C1_DEFINED,
  };
  for (size_t i = 0; i < text.size(); ++i) EXPECT_EQ(types[i], expected[i]) << i;

  // The fill shows how far the function writes. With a count of -1 the NUL is classified too, so
  // "a" fills two entries and the third keeps 0xFFFF.
  WORD withNul[3] = {0xFFFF, 0xFFFF, 0xFFFF};
  ASSERT_TRUE(GetStringTypeW(CT_CTYPE1, u"a", -1, withNul));
  EXPECT_EQ(withNul[1], C1_CNTRL | C1_DEFINED);
  EXPECT_EQ(withNul[2], 0xFFFF);

  SetLastError(0);
  EXPECT_FALSE(GetStringTypeW(CT_CTYPE2, u"a", 1, types));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  // A count of 0 is refused. The code left by the call above is a different one, so the check
  // works without another reset.
  EXPECT_FALSE(GetStringTypeW(CT_CTYPE1, u"a", 0, types));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The first call has no target and returns the length needed. The second gets exactly that much
// room and must report the same length. A failed first call returns 0 and yields an empty string,
// which matches no row of the table in Maps.
std::u16string Fold(DWORD flags, const std::u16string& text) {
  int n = FoldStringW(flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (n > 0) {
    EXPECT_EQ(FoldStringW(flags, text.data(), static_cast<int>(text.size()), out.data(), n), n);
  }
  return out;
}

// Folding may change the length, unlike the case functions above: U+FB01 becomes f and i, and
// U+00E9 becomes e with U+0301. Flags can work together, as where U+0661 turns into 1 and U+00C5
// into A with U+030A in one call.
TEST(Folding, Maps) {
  struct Case {
    DWORD flags;
    std::u16string in, out;
  };
  const Case cases[] = {
      {MAP_COMPOSITE, u"caf\u00E9", u"cafe\u0301"},
      {MAP_PRECOMPOSED, u"cafe\u0301", u"caf\u00E9"},
      {MAP_EXPAND_LIGATURES, u"\u00C6on \uFB01n \u00DF", u"AEon fin ss"},
      {MAP_FOLDDIGITS, u"\u0663\u00B2x9", u"32x9"},
      {MAP_FOLDCZONE, u"\uFF21\uFF42 \u00E9", u"Ab \u00E9"},
      {MAP_FOLDDIGITS | MAP_COMPOSITE, u"\u0661\u00C5", u"1A\u030A"},
      {MAP_COMPOSITE, u"plain", u"plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(Fold(c.flags, c.in), c.out) << c.flags;
}

TEST(Folding, Failures) {
  // Four units are too few for the last row, where three letters decompose into six.
  WCHAR out[4];
  struct Case {
    DWORD flags;
    const WCHAR* text;
    int count;
    WCHAR* target;
    int room;
    DWORD error;
  };
  // The flag rows come with valid texts and targets, so the flags alone cause the error. Composing
  // and decomposing exclude each other, ligatures do not go with MAP_COMPOSITE, and no map at all
  // is refused too.
  const Case cases[] = {
      {MAP_COMPOSITE | MAP_PRECOMPOSED, u"a", 1, out, 4, ERROR_INVALID_FLAGS},
      {MAP_EXPAND_LIGATURES | MAP_COMPOSITE, u"a", 1, out, 4, ERROR_INVALID_FLAGS},
      {0, u"a", 1, out, 4, ERROR_INVALID_FLAGS},
      {0x1, u"a", 1, out, 4, ERROR_INVALID_FLAGS},
      {MAP_COMPOSITE, nullptr, 1, out, 4, ERROR_INVALID_PARAMETER},
      {MAP_COMPOSITE, u"a", 0, out, 4, ERROR_INVALID_PARAMETER},
      {MAP_COMPOSITE, u"\u00E9\u00E9\u00E9", 3, out, 4, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(FoldStringW(c.flags, c.text, c.count, c.target, c.room), 0) << (&c - cases);
    EXPECT_EQ(GetLastError(), c.error) << (&c - cases);
  }
  EXPECT_EQ(FoldStringW(MAP_COMPOSITE, u"\u00E9", -1, nullptr, 0), 3);  // e, accent, NUL
}

TEST(Folding, AnsiFormWorksInTheAnsiPage) {
  char out[16] = {};
  // The six letters and the NUL grow to nine bytes, as the first and last letters each become two.
  // The count of -1 brings the NUL along, so out can be read as a C string.
  ASSERT_EQ(FoldStringA(MAP_EXPAND_LIGATURES, "\xE6gis \xDF", -1, out, 16), 9);
  EXPECT_STREQ(out, "aegis ss");
  // With an explicit count no NUL is added, so the check below takes eight bytes by length.
  ASSERT_EQ(FoldStringA(MAP_COMPOSITE, "Ashcraft", 8, out, 16), 8);
  EXPECT_EQ(std::string(out, 8), "Ashcraft");
  EXPECT_EQ(FoldStringA(MAP_COMPOSITE, "\xE9", 1, nullptr, 0), 2);  // the accent has no byte: '?'
}

TEST(Locale, ThreadLocaleIsPerThread) {
  // The values here hold while QIVPLAT_LOCALE does not choose another locale, since that setting
  // changes the user default.
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
  EXPECT_EQ(GetThreadLocale(), 0x0409u);
  ASSERT_TRUE(SetThreadLocale(0x0407));
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
  LCID other = 0;
  // A new thread starts from the user default, not from the 0x0407 of the thread that made it. The
  // join comes first so that other has its value when it is read.
  std::thread([&other] { other = GetThreadLocale(); }).join();
  EXPECT_EQ(other, 0x0409u);

  SetLastError(0);
  EXPECT_FALSE(SetThreadLocale(0x9999));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The refused call has left the earlier choice in place.
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
  // Puts this thread back for the tests that follow in the same process. The pseudo-locale is
  // resolved when it is set, so the next line reads 0x0409.
  ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
  EXPECT_EQ(GetThreadLocale(), 0x0409u);
}

// Each row goes from name to id and back, so the two directions must agree. The empty name is the
// invariant locale.
TEST(Locale, NamesAndIds) {
  struct Case {
    const WCHAR* name;
    LCID id;
  };
  const Case cases[] = {
      {u"en-US", 0x0409}, {u"en-GB", 0x0809}, {u"de-DE", 0x0407}, {u"de-AT", 0x0C07}, {u"fr-FR", 0x040C},
      {u"it-IT", 0x0410}, {u"es-ES", 0x0C0A}, {u"nl-NL", 0x0413}, {u"tr-TR", 0x041F}, {u"ru-RU", 0x0419},
      {u"el-GR", 0x0408}, {u"pl-PL", 0x0415}, {u"cs-CZ", 0x0405}, {u"pt-BR", 0x0416}, {u"ja-JP", 0x0411},
      {u"zh-CN", 0x0804}, {u"ar-SA", 0x0401}, {u"", LOCALE_INVARIANT},
  };
  for (const Case& c : cases) {
    std::u16string name(c.name);
    EXPECT_EQ(LocaleNameToLCID(c.name, 0), c.id) << std::hex << c.id;
    WCHAR back[LOCALE_NAME_MAX_LENGTH];
    int n = LCIDToLocaleName(c.id, back, LOCALE_NAME_MAX_LENGTH, 0);
    // The length includes the NUL: 6 for "en-US" and 1 for the empty name. ASSERT stops here
    // because back could not be read as a string after a failed call.
    ASSERT_EQ(n, static_cast<int>(name.size()) + 1) << std::hex << c.id;
    EXPECT_EQ(std::u16string(back), name);
    EXPECT_TRUE(IsValidLocale(c.id, LCID_SUPPORTED));
  }
  // Names are matched without regard to case, and a null name means the user default.
  EXPECT_EQ(LocaleNameToLCID(u"DE-de", 0), 0x0407u);
  EXPECT_EQ(LocaleNameToLCID(nullptr, 0), 0x0409u);
  // An unknown language, an underscore for the hyphen, and regions one letter too long or too
  // short: each is refused.
  for (const WCHAR* bad : {u"xx-YY", u"de_DE", u"de-DEX", u"de-D"}) {
    SetLastError(0);
    EXPECT_EQ(LocaleNameToLCID(bad, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // With no buffer the call gives the size needed, here "en-US" and its NUL.
  EXPECT_EQ(LCIDToLocaleName(LOCALE_USER_DEFAULT, nullptr, 0, 0), 6);
  WCHAR small[3];
  SetLastError(0);
  EXPECT_EQ(LCIDToLocaleName(0x0409, small, 3, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(IsValidLocale(0x9999, LCID_SUPPORTED));
}

TEST(Locale, TheSettingChoosesTheUserDefault) {
  // The threadsafe style runs the test binary anew for each block below. The setting is thus made
  // in a fresh process before the locale is first asked for, and it does not reach the other
  // tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reports through its exit code, 0 when all the checks hold. German sorts U+00E4
  // before b, which shows that comparisons follow the setting as well as the ids do.
  EXPECT_EXIT(
      {
        setenv("QIVPLAT_LOCALE", "de-DE", 1);
        bool ok = GetUserDefaultLCID() == 0x0407 && GetThreadLocale() == 0x0407 &&
                  CompareStringW(LOCALE_USER_DEFAULT, 0, u"\u00E4", -1, u"b", -1) == CSTR_LESS_THAN;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The pair tried with 0x041D in the table above, reached here through the user default: U+00E4
  // comes after z just when Swedish rules are in force.
  EXPECT_EXIT(
      {
        setenv("QIVPLAT_LOCALE", "sv-SE", 1);
        std::_Exit(CompareStringW(LOCALE_USER_DEFAULT, 0, u"\u00E4", -1, u"z", -1) == CSTR_GREATER_THAN ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // A name that is not known falls back to 0x0409 instead of failing.
  EXPECT_EXIT(
      {
        setenv("QIVPLAT_LOCALE", "xx-YY", 1);
        std::_Exit(GetUserDefaultLCID() == 0x0409 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
