// Text utilities: trimming, alignment, the wildcard matcher, Soundex, emptiness and line input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/variant.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

// ---- Trimming ----

struct TrimCase {
  // Input as UTF-8 bytes. The wide test converts the same rows, so a row has to stay valid UTF-8
  // for both tests to use it.
  const char* text;
  // White space removed at both ends.
  const char* clean;
  // White space removed at the tail only, so leading blanks survive: "  ab\t" gives "  ab".
  const char* clip;
  // White space removed at the front, and any mix of white space and punctuation at the tail.
  const char* cleanPunct;
  // Only the tail is cut, of white space and punctuation together: " ,.ab;: ?" gives " ,.ab".
  const char* clipPunct;
};

// Literals are split after an escape such as "\xA0" because a hex escape takes in each hex digit
// that follows; "\xA0ab" in one piece would be read as a single oversized escape.
const TrimCase kTrimCases[] = {
    {"  ab\t", "ab", "  ab", "ab", "  ab"},
    {"ab", "ab", "ab", "ab", "ab"},
    {"   ", "", "", "", ""},
    {"", "", "", "", ""},
    {"\x0B\x0C\r\nx y\t\n", "x y", "\x0B\x0C\r\nx y", "x y", "\x0B\x0C\r\nx y"},
    // Only 0x09 to 0x0D and the space are white space.
    {"\x08x\x0E", "\x08x\x0E", "\x08x\x0E", "\x08x\x0E", "\x08x\x0E"},
    {"\xC2\xA0" "ab\xC2\xA0", "\xC2\xA0" "ab\xC2\xA0", "\xC2\xA0" "ab\xC2\xA0", "\xC2\xA0" "ab\xC2\xA0",
     "\xC2\xA0" "ab\xC2\xA0"},
    {"ab\xE3\x80\x80", "ab\xE3\x80\x80", "ab\xE3\x80\x80", "ab\xE3\x80\x80", "ab\xE3\x80\x80"},
    {"Hello, world?! ", "Hello, world?!", "Hello, world?!", "Hello, world", "Hello, world"},
    // Leading punctuation stays; the tail run mixes punctuation and white space freely.
    {" ,.ab;: ?", ",.ab;: ?", " ,.ab;: ?", ",.ab", " ,.ab"},
    {"a. b", "a. b", "a. b", "a. b", "a. b"},
    {"...!", "...!", "...!", "", ""},
    {" \xC3\xA9.", "\xC3\xA9.", " \xC3\xA9.", "\xC3\xA9", " \xC3\xA9"},
    // Other signs are not trailing punctuation.
    {"x-)'\"", "x-)'\"", "x-)'\"", "x-)'\"", "x-)'\""},
};

// Checks four functions against each row. The input string is compared last, because the results
// may share its body and a function that trimmed in place would alter the caller's text.
TEST(StrUtilTrim, AnsiForms) {
  for (const TrimCase& c : kTrimCases) {
    AnsiStr text(c.text);
    EXPECT_STREQ(QivGuiBase::CleanStr(text).GetStr(), c.clean) << "CleanStr of \"" << c.text << "\"";
    EXPECT_STREQ(QivGuiBase::ClipStr(text).GetStr(), c.clip) << "ClipStr of \"" << c.text << "\"";
    EXPECT_STREQ(QivGuiBase::CleanStrPunct(text).GetStr(), c.cleanPunct) << "CleanStrPunct of \"" << c.text << "\"";
    EXPECT_STREQ(QivGuiBase::ClipStrPunct(text).GetStr(), c.clipPunct) << "ClipStrPunct of \"" << c.text << "\"";
    // EXPECT_STREQ stops at the first zero byte, so the stored length is compared as well; a
    // result that was cut but kept its old length would fail only here.
    EXPECT_EQ(QivGuiBase::CleanStr(text).GetLen(), strlen(c.clean)) << c.text;
    EXPECT_STREQ(text.GetStr(), c.text) << "the argument changed";
  }
}

// Converts each row to wide characters, trims, and converts back for the comparison. A failure
// here with the byte form passing points to the wide overloads or to the conversion between the
// two string types.
TEST(StrUtilTrim, WideFormsFollowTheSameRules) {
  for (const TrimCase& c : kTrimCases) {
    WideStr text(c.text);
    EXPECT_STREQ(AnsiStr(QivGuiBase::CleanStr(text)).GetStr(), c.clean) << "CleanStr of \"" << c.text << "\"";
    EXPECT_STREQ(AnsiStr(QivGuiBase::ClipStr(text)).GetStr(), c.clip) << "ClipStr of \"" << c.text << "\"";
    EXPECT_STREQ(AnsiStr(QivGuiBase::CleanStrPunct(text)).GetStr(), c.cleanPunct) << c.text;
    EXPECT_STREQ(AnsiStr(QivGuiBase::ClipStrPunct(text)).GetStr(), c.clipPunct) << c.text;
    // The expected length is taken from the converted text, since the counts differ: "\xC2\xA0" is
    // two bytes but one wide unit.
    EXPECT_EQ(QivGuiBase::CleanStr(text).GetLen(), WideStr(c.clean).GetLen()) << c.text;
    EXPECT_STREQ(AnsiStr(text).GetStr(), c.text) << "the argument changed";
  }
}

// EXPECT_EQ on character pointers compares addresses, not contents. Equal addresses prove that a
// string with nothing to trim comes back with the same body instead of a fresh copy.
TEST(StrUtilTrim, NothingToRemoveSharesTheBody) {
  AnsiStr ab("ab");
  EXPECT_EQ(QivGuiBase::CleanStr(ab).GetStr(), ab.GetStr());
  EXPECT_EQ(QivGuiBase::ClipStr(ab).GetStr(), ab.GetStr());
  EXPECT_EQ(QivGuiBase::CleanStrPunct(ab).GetStr(), ab.GetStr());
  EXPECT_EQ(QivGuiBase::ClipStrPunct(ab).GetStr(), ab.GetStr());
  AnsiStr lead(" ab");
  // The leading blank is no concern of ClipStr, so the body is shared; CleanStr has to drop it and
  // therefore needs another body.
  EXPECT_EQ(QivGuiBase::ClipStr(lead).GetStr(), lead.GetStr());
  EXPECT_NE(QivGuiBase::CleanStr(lead).GetStr(), lead.GetStr());

  WideStr wide(u"ab");
  EXPECT_EQ(QivGuiBase::CleanStr(wide).GetStr(), wide.GetStr());
  EXPECT_EQ(QivGuiBase::ClipStr(wide).GetStr(), wide.GetStr());
  EXPECT_EQ(QivGuiBase::ClipStrPunct(wide).GetStr(), wide.GetStr());
}

TEST(StrUtilTrim, WideFormsLeaveNonAsciiUnitsAlone) {
  // U+2009 (thin space) and U+FF0C (full-width comma) look trimmable but are not.
  WideStr text(u"\u2009x\uFF0C ");
  // Only the final blank goes. The thin space in front and the full-width comma stay, although the
  // second call also strips punctuation.
  EXPECT_TRUE(QivGuiBase::CleanStr(text) == u"\u2009x\uFF0C");
  EXPECT_TRUE(QivGuiBase::ClipStrPunct(text) == u"\u2009x\uFF0C");
  // A unit whose low byte is a space or comma is no space or comma.
  WideStr low(u"\u0120a\u012C");
  // U+0120 ends in 0x20 and U+012C in 0x2C, so a test made on a unit narrowed to one byte would
  // trim both. The unchanged address shows that neither was touched.
  EXPECT_EQ(QivGuiBase::CleanStrPunct(low).GetStr(), low.GetStr());
}

// ---- Alignment ----

struct AlignCase {
  // Input, which may carry white space at either end; it is trimmed before the filling is worked
  // out.
  const char* text;
  // Target width in characters, not bytes.
  unsigned width;
  const char* left;
  const char* right;
  // When the blanks can't be halved, the odd one goes to the left: "ab" in 5 has three blanks, two
  // before and one after.
  const char* center;
};

// Text is trimmed, then cut to its first width characters if too long or filled with blanks if too
// short. Cutting keeps the front in all three forms, so "abcdef" in 3 is "abc" even when aligned
// right, and a width of 0 gives an empty string.
TEST(StrUtilAlign, FillsToTheWidthInCharacters) {
  const AlignCase cases[] = {
      {"ab", 5, "ab   ", "   ab", "  ab "},
      {"ab", 4, "ab  ", "  ab", " ab "},
      {"abcdef", 3, "abc", "abc", "abc"},
      {"ab", 2, "ab", "ab", "ab"},
      {"  ab \t", 3, "ab ", " ab", " ab"},
      {"\xC3\xA9", 3, "\xC3\xA9  ", "  \xC3\xA9", " \xC3\xA9 "},
      {"\xC3\xA4\xC3\xB6\xC3\xBC", 2, "\xC3\xA4\xC3\xB6", "\xC3\xA4\xC3\xB6", "\xC3\xA4\xC3\xB6"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 3, "\xE6\x97\xA5\xE6\x9C\xAC ", " \xE6\x97\xA5\xE6\x9C\xAC",
       " \xE6\x97\xA5\xE6\x9C\xAC"},
      // A four-byte character is one character.
      {"\xF0\x9F\x98\x80", 2, "\xF0\x9F\x98\x80 ", " \xF0\x9F\x98\x80", " \xF0\x9F\x98\x80"},
      {"", 2, "  ", "  ", "  "},
      {"   ", 1, " ", " ", " "},
      {"abc", 0, "", "", ""},
  };
  for (const AlignCase& c : cases) {
    AnsiStr text(c.text);
    EXPECT_STREQ(QivGuiBase::AlignLeft(text, c.width).GetStr(), c.left) << "\"" << c.text << "\", " << c.width;
    EXPECT_STREQ(QivGuiBase::AlignRight(text, c.width).GetStr(), c.right) << "\"" << c.text << "\", " << c.width;
    EXPECT_STREQ(QivGuiBase::AlignCenter(text, c.width).GetStr(), c.center) << "\"" << c.text << "\", " << c.width;
    // This length is in bytes, so it can exceed the width: "\xC3\xA9" centred in 3 is three
    // characters but four bytes.
    EXPECT_EQ(QivGuiBase::AlignCenter(text, c.width).GetLen(), strlen(c.center)) << c.text;
    EXPECT_STREQ(text.GetStr(), c.text) << "the argument changed";
  }
}

// ---- MatchStr ----

struct MatchCase {
  const char* text;
  const char* pattern;
  // True only if the match also uses up the text.
  bool whole;    // the result without partial
  // True as soon as the pattern is used up, whatever text is left; a row that is true for whole is
  // true here too.
  bool partial;  // the result with partial
};

// The system's convention: _ and %, ignoring case, groups on.
TEST(StrUtilMatch, SqlLikeTable) {
  // A bar outside a group ends the pattern, so "a|b" accepts "a" but not "b". Inside a group the
  // first alternative that lets the rest of the pattern match is taken for good: "(a|ab)" stops
  // after the "a" of "ab" and fails as a whole match, while "(a|ab)c" moves on to "ab" because "a"
  // can't be followed by "c". A run wildcard, in contrast, prefers a split that reaches the text's
  // end.
  const MatchCase cases[] = {
      // Literals and case.
      {"CON", "con", true, true},
      {"con.txt", "con", false, true},
      {"co", "con", false, false},
      {"", "", true, true},
      {"abc", "", false, true},
      {"\xC3\x89" "COLE", "\xC3\xA9" "cole", true, true},
      // Character sets.
      {"COM1", "com[0-9]", true, true},
      {"COM10", "com[0-9]", false, true},
      {"COM", "com[0-9]", false, false},
      {"dx", "[^a-c]x", true, true},
      {"bx", "[^a-c]x", false, false},
      {"x", "[^a-c]", true, true},
      {"", "[^a-c]", false, false},
      {"B", "[abc]", true, true},   // literals of a set fold case
      {"B", "[a-c]", false, false}, // ranges do not
      {"A", "[a-c]", false, false},
      {"c", "[A-C]", false, false},
      {"b", "[a-c]", true, true},
      {"-", "[a-]", true, true},
      {"b", "[a-]", false, false},
      {"-", "[-a]", true, true},
      {"]", "[\\]]", true, true},
      {"^", "[\\^]", true, true},
      {"x", "[]", false, false},
      {"x", "[]x", false, false},
      {"x", "[^]", true, true},
      {"", "[^]", false, false},
      {"\xC3\xA9", "[\xC3\xA9]", true, true},
      {"\xC3\xA9", "[^\xC3\xA9]", false, false},
      {"\xC3\xBC", "[\xC3\xA0-\xC3\xBF]", true, true},
      {"A", "[\xC3\xA0-\xC3\xBF]", false, false},
      // The one-character wildcard.
      {"", "_", false, false},
      {"x", "_", true, true},
      {"\xC3\xA9", "_", true, true},
      {"\xC3\xA9", "__", false, false},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "_\xE6\x9C\xAC", true, true},
      {"aXb", "a_b", true, true},
      // The run wildcard.
      {"", "%", true, true},
      {"anything", "%", true, true},
      {"axxb", "a%b", true, true},
      {"ab", "a%b", true, true},
      {"axxbc", "a%b", false, true},
      {"abxb", "a%b", true, true},
      {"abc", "%%c", true, true},
      {"xyz", "x%%", true, true},
      {"", "a%", false, false},
      {"PP12FrameClass", "PP%FrameClass", true, true},
      {"_WwF", "_Ww[BF]", true, true},
      {"_WwC", "_Ww[BF]", false, false},
      // Escapes.
      {"%", "\\%", true, true},
      {"a", "\\%", false, false},
      {"_", "\\_", true, true},
      {"x", "\\_", false, false},
      {"[", "\\[", true, true},
      {"ab(", "ab\\(", true, true},
      {"a|b", "a\\|b", true, true},
      {"ab", "a\\b", true, true},
      {"a\\", "a\\", true, true},
      // Alternatives.
      {"a", "a|b", true, true},
      {"b", "a|b", false, false},
      {"ab", "a|b", false, true},
      {"ab", "(a|ab)", false, true},
      {"abc", "(a|ab)c", true, true},
      {"ac", "a(b|)c", true, true},
      {"abc", "a(b|)c", true, true},
      {"abd", "a(b(c|d)|x)", true, true},
      {"axd", "a(b(c|d)|x)d", true, true},
      {"abdd", "a(b(c|d)|x)d", true, true},
      {"abcd", "a(b(c|d)|x)d", true, true},
      {"abxd", "a(b(c|d)|x)d", false, false},
      {"a]d", "a(b|\\])d", true, true},
      {"a|d", "a(b|\\|)d", true, true},
      // Escaped brackets do not end a group while looking for the next alternative or its end.
      {"abc", "a(\\)|b)c", true, true},
      {"a)c", "a(\\)|b)c", true, true},
      {"abc", "a(b|\\)x)c", true, true},
      {"bc", "(a|b|c)c", true, true},
      {"abcabc", "%(b|c)", true, true},
      {"abcab", "%(x|c)", false, true},
      {"COM7", "(con|prn|aux|nul|com[0-9]|lpt[0-9])", true, true},
      {"lpt10", "(con|prn|aux|nul|com[0-9]|lpt[0-9])", false, true},
  };
  for (const MatchCase& c : cases) {
    // After text and pattern come partial, ignore case, the one-character wildcard, the run
    // wildcard and the plain flag. The two calls differ only in partial.
    EXPECT_EQ(QivGuiBase::MatchStr(c.text, c.pattern, false, true, '_', '%', false), c.whole)
        << "\"" << c.text << "\" against \"" << c.pattern << "\"";
    EXPECT_EQ(QivGuiBase::MatchStr(c.text, c.pattern, true, true, '_', '%', false), c.partial)
        << "\"" << c.text << "\" against \"" << c.pattern << "\", partial";
  }
}

// Passing a pointer variable in place of the partial flag selects the form that reports a
// position. It accepts a match that leaves text over, and the position tells how much was used:
// "COM10" against "com[0-9]" is true and stops at 4, before the "0".
TEST(StrUtilMatch, ReachedMarksWhereMatchingStopped) {
  struct Case {
    const char* text;
    const char* pattern;
    bool result;
    // Offset in bytes, on success and on failure alike: a two-byte character matched by "_" moves
    // it by 2. After a failed group it is the furthest point that an alternative got to, so "abe"
    // against "(abc|abd|x)" gives 2.
    unsigned reached;
  };
  // "abxb!" shows the choice among partial matches: "a%b" could stop at 2 or at 4, neither being
  // the text's end, and the further one is reported.
  const Case cases[] = {
      {"COM10", "com[0-9]", true, 4},
      {"abx", "abc", false, 2},
      {"ab", "(a|ab)", true, 1},
      {"axxbyy", "a%b", true, 4},
      {"abxb!", "a%b", true, 4},
      {"abe", "(abc|abd|x)", false, 2},
      {"\xC3\xA9x", "_y", false, 2},
      {"abc", "%", true, 3},
      // Every try of a run wildcard fails; the last of them failed at the text's end.
      {"abxabd", "a%bc", false, 6},
  };
  for (const Case& c : cases) {
    // Reset for every row, so a position left by the row before can't pass for this one's. The
    // null check has to come before the subtraction below.
    const char* reached = nullptr;
    EXPECT_EQ(QivGuiBase::MatchStr(c.text, c.pattern, reached, true, '_', '%', false), c.result) << c.pattern;
    ASSERT_NE(reached, nullptr) << c.pattern;
    EXPECT_EQ(static_cast<unsigned>(reached - c.text), c.reached) << "\"" << c.text << "\" against " << c.pattern;
  }
}

// The shorter form has no ignore-case and no plain argument: it compares case exactly, and sets
// and groups keep their meaning. Case is exact inside sets and groups and beyond ASCII too.
TEST(StrUtilMatch, CaseSensitiveFormKeepsGroups) {
  EXPECT_FALSE(QivGuiBase::MatchStr("ABC", "abc", false, '_', '%'));
  EXPECT_TRUE(QivGuiBase::MatchStr("abc", "a_c", false, '_', '%'));
  EXPECT_TRUE(QivGuiBase::MatchStr("ABC", "A(B|C)C", false, '_', '%'));
  EXPECT_FALSE(QivGuiBase::MatchStr("AbC", "A(B|C)C", false, '_', '%'));
  EXPECT_FALSE(QivGuiBase::MatchStr("b", "[B]", false, '_', '%'));
  EXPECT_FALSE(QivGuiBase::MatchStr("\xC3\xA9", "\xC3\x89", false, '_', '%'));
  EXPECT_TRUE(QivGuiBase::MatchStr("abcdef", "abc", true, '_', '%'));
  // Ignoring case does not make distinct control characters equal.
  EXPECT_FALSE(QivGuiBase::MatchStr("\x01", "\x02", false, true, '_', '%', false));
}

// Wildcards are whatever characters the caller passes. Once '?' and '*' are chosen, '_' and '%'
// lose their meaning and match only themselves.
TEST(StrUtilMatch, WildcardsAreChosenOrTurnedOff) {
  EXPECT_TRUE(QivGuiBase::MatchStr("abc", "a*", false, true, '?', '*', false));
  EXPECT_TRUE(QivGuiBase::MatchStr("abc", "a?c", false, true, '?', '*', false));
  // '%' is an ordinary character here, so it fails against the "_" of the text.
  EXPECT_FALSE(QivGuiBase::MatchStr("a_c", "a%", false, true, '?', '*', false));
  // 0 makes the usual characters literals.
  EXPECT_TRUE(QivGuiBase::MatchStr("_", "_", false, true, 0, '%', false));
  // With the one-character wildcard off, "_" no longer accepts another character.
  EXPECT_FALSE(QivGuiBase::MatchStr("x", "_", false, true, 0, '%', false));
  EXPECT_TRUE(QivGuiBase::MatchStr("100%", "100%", false, true, '_', 0, false));
  // The blank has to match the literal '%' and doesn't; a run wildcard would have accepted " %".
  EXPECT_FALSE(QivGuiBase::MatchStr("100 %", "100%", false, true, '_', 0, false));
}

// With the plain flag set, brackets, parentheses, bars and backslashes stand for themselves, which
// suits patterns built from arbitrary names. The wildcards still work, as the last two rows show.
TEST(StrUtilMatch, PlainPatternsKeepOnlyTheWildcards) {
  const MatchCase cases[] = {
      {"[a]", "[a]", true, true},
      {"a", "[a]", false, false},
      {"(a|b)", "(a|b)", true, true},
      {"a", "a|b", false, false},
      {"a\\b", "a\\b", true, true},
      {"ab", "a\\b", false, false},
      {"axb", "a_b", true, true},
      {"a(x)b", "a%b", true, true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(QivGuiBase::MatchStr(c.text, c.pattern, false, true, '_', '%', true), c.whole)
        << "\"" << c.text << "\" against plain \"" << c.pattern << "\"";
  }
}

// Null counts as an empty string for text and pattern alike, so each result equals that of the
// same call with "".
TEST(StrUtilMatch, NullTextsAreEmpty) {
  EXPECT_TRUE(QivGuiBase::MatchStr(nullptr, nullptr, false, true, '_', '%', false));
  EXPECT_TRUE(QivGuiBase::MatchStr(nullptr, "%", false, true, '_', '%', false));
  EXPECT_FALSE(QivGuiBase::MatchStr(nullptr, "_", false, true, '_', '%', false));
  // An empty pattern leaves "abc" over, which fails as a whole match and passes as a partial one
  // in the next line.
  EXPECT_FALSE(QivGuiBase::MatchStr("abc", nullptr, false, true, '_', '%', false));
  EXPECT_TRUE(QivGuiBase::MatchStr("abc", nullptr, true, true, '_', '%', false));
  const char* reached = nullptr;
  EXPECT_TRUE(QivGuiBase::MatchStr(nullptr, "", reached, true, '_', '%', false));
  ASSERT_NE(reached, nullptr);
  // Even for a null text the reported position can be read and points at a terminating zero, so
  // callers may look at it without a check of their own.
  EXPECT_EQ(*reached, 0);
}

// A text of 20,001 bytes gives a run wildcard thousands of split points. A matcher that nested one
// call deeper for each character would need stack in proportion to the text.
TEST(StrUtilMatch, LongTextsWithRunWildcards) {
  std::string text(20000, 'a');
  text += "b";
  EXPECT_TRUE(QivGuiBase::MatchStr(text.c_str(), "%b", false, true, '_', '%', false));
  EXPECT_TRUE(QivGuiBase::MatchStr(text.c_str(), "a%a%b", false, true, '_', '%', false));
  EXPECT_FALSE(QivGuiBase::MatchStr(text.c_str(), "%c", false, true, '_', '%', false));
}

// Wildcards after wildcards: every split point is tried once per wildcard, not once per way of
// reaching it, so these end at once instead of after n^k tries.
TEST(StrUtilMatch, ManyRunWildcardsDoNotMultiplyTheWork) {
  // Placing five literals "a" among 100 characters allows 75,287,520 combinations, and a search
  // that repeated them all before giving up on "b" would stall here.
  const std::string as(100, 'a');
  EXPECT_FALSE(QivGuiBase::MatchStr(as.c_str(), "%a%a%a%a%a%b", false, true, '_', '%', false));
  EXPECT_TRUE(QivGuiBase::MatchStr(as.c_str(), "%a%a%a%a%a%a", false, true, '_', '%', false));
  const char* reached = nullptr;
  EXPECT_FALSE(QivGuiBase::MatchStr(as.c_str(), "%a%a%a%a%a%b", reached, true, '_', '%', false));
  // No split finds a "b", and the last try fails at the terminator, so the furthest point is the
  // text's end.
  EXPECT_EQ(reached, as.c_str() + as.size());
  const std::string text = std::string(3000, 'a') + "c";
  // Single-character wildcards and groups between the runs must not bring the repeated work back.
  // The only difference from the next call is the final literal, which the text has as "c" but not
  // as "b".
  EXPECT_FALSE(QivGuiBase::MatchStr(text.c_str(), "%a%_%a%a%(a|b)%a%b", false, false, '_', '%', false));
  EXPECT_TRUE(QivGuiBase::MatchStr(text.c_str(), "%a%_%a%a%(a|b)%a%c", false, false, '_', '%', false));
  // Partial matching doesn't help, because the text contains no "b" at all; every combination of
  // the groups has to be ruled out.
  EXPECT_FALSE(QivGuiBase::MatchStr(text.c_str(), "(a|aa)%(a|aa)%(a|aa)%(a|aa)%b", true, false, '_', '%', false));
}

// The matcher's rules for literals, '_' and '%', tried the slow way: every split point of every
// wildcard, the first full match winning, else the furthest match, else the furthest failure.
bool SlowMatch(const char* t, const char* p, const char*& reached) {
  for (;;) {
    if (*p == 0) {
      reached = t;
      return true;
    }
    if (*p == '%') {
      // Neighbouring '%' count as one; otherwise each extra one would repeat the same splits.
      const char* rest = p;
      while (*rest == '%') ++rest;
      // A final '%' takes all remaining text, so no split needs trying.
      if (*rest == 0) {
        reached = t + strlen(t);
        return true;
      }
      const char* best = nullptr;
      // Starts at the current position, the least a failing wildcard can report.
      const char* fail = t;
      for (const char* s = t;; ++s) {
        const char* r;
        if (SlowMatch(s, rest, r)) {
          // A split that reaches the text's end wins at once. For "abxb" against "a%b" the split
          // at 1 stops at 2 and is only remembered; the split at 3 stops at 4, the end, and is
          // returned.
          if (*r == 0) {
            reached = r;
            return true;
          }
          if (best == nullptr || r > best) best = r;
        } else if (r > fail) {
          fail = r;
        }
        // The test sits at the loop's end so that the terminator is tried as a split too, which
        // lets the wildcard take everything. That try is also why a run wildcard without a match
        // reports the text's end.
        if (*s == 0) break;
      }
      reached = best != nullptr ? best : fail;
      return best != nullptr;
    }
    // The end of the text is tested first, so '_' can't step over the terminator.
    if (*t == 0 || (*p != '_' && *p != *t)) break;
    ++t;
    ++p;
  }
  reached = t;
  return false;
}

// Compares MatchStr with SlowMatch, both result and position, over 400 generated patterns and 127
// texts. Patterns use only literals and the two wildcards, because SlowMatch knows no sets, groups
// or escapes.
TEST(StrUtilMatch, RemembersTheSameResultsAsTryingEverySplit) {
  std::vector<std::string> texts{""};
  // Each text is extended by "a" and by "b", which lists texts in order of length. The loop stops
  // at the first text of length 6, when all shorter ones have been extended: 1 + 2 + 4 + ... + 64
  // = 127 texts.
  for (size_t i = 0; texts[i].size() < 6; ++i) {
    texts.push_back(texts[i] + "a");
    texts.push_back(texts[i] + "b");
  }
  // A fixed seed gives the same patterns in every run, so a failure can be repeated. The generator
  // relies on unsigned arithmetic, which wraps around by definition.
  unsigned seed = 2026;
  const char kPatternChars[] = "ab_%";
  for (int round = 0; round < 400; ++round) {
    std::string pattern;
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after very few steps, so the higher ones are used.
    // Lengths run from 0 to 7, which includes the empty pattern.
    const unsigned length = (seed >> 16) % 8;
    for (unsigned i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The remainder is 0 to 3, which leaves out the array's terminating zero.
      pattern += kPatternChars[(seed >> 16) % 4];
    }
    for (const std::string& text : texts) {
      const char* slow = nullptr;
      const char* fast = nullptr;
      const bool expected = SlowMatch(text.c_str(), pattern.c_str(), slow);
      ASSERT_EQ(QivGuiBase::MatchStr(text.c_str(), pattern.c_str(), fast, false, '_', '%', false), expected)
          << "\"" << text << "\" against " << pattern;
      // Equal results aren't enough: remembering failed splits could keep the answer right and
      // still report another position.
      ASSERT_EQ(fast - text.c_str(), slow - text.c_str()) << "\"" << text << "\" against " << pattern;
    }
  }
}

// ---- Soundex ----

TEST(StrUtilSoundex, CodeTable) {
  struct Case {
    const char* text;
    const char* code;
  };
  // A code is the first letter in upper case and three digits, cut or filled with zeros.
  // Neighbouring letters of one class count once: in "Pfister" the "f" falls in with "P", then s,
  // t and r give 2, 3 and 6. In "Ashcraft" the "h" stands between s and c, so both give a 2 and
  // the code is A226. Text that doesn't start with a letter yields "0000".
  const Case cases[] = {
      {"", "0000"},
      {"123", "0000"},
      {" Smith", "0000"},
      {"-Smith", "0000"},
      {"Ashcraft", "A226"},  // H separates equal digits
      {"Pfister", "P236"},   // the first letter's class swallows an equal second
      {"Lloyd", "L300"},
      {"Tymczak", "T522"},
      {"Robert", "R163"},
      {"Rupert", "R163"},
      {"Rubin", "R150"},
      {"Honeyman", "H555"},
      {"Jackson", "J250"},
      {"Washington", "W252"},
      {"Gutierrez", "G362"},
      {"Schmidt", "S530"},
      {"Lee", "L000"},
      {"A", "A000"},
      {"smith", "S530"},
      {"Smith-Jones", "S530"},  // only the first word counts
      {"Smith2", "S530"},
      {"O'Hara", "O000"},
      // Beyond ASCII: decomposed, ligatures spelled out; other characters separate like vowels.
      {"M\xC3\xBCller", "M460"},
      {"Stra\xC3\x9F" "e", "S362"},
      {"Strasse", "S362"},
      {"\xC3\xA9ric", "\xC3\x89" "620"},
      {"\xC3\x86r\xC3\xB8", "\xC3\x86" "600"},
      {"\xC3\x98re", "\xC3\x98" "000"},
      {"S\xC3\xB8s", "S200"},
      // A word without an ASCII letter keeps its first letter and three digits, like every other.
      {"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1", "\xCE\xA9" "000"},
      {"\xD0\x96", "\xD0\x96" "000"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD" "000"},
      // Bytes that are not a well-formed character end the word.
      {"Ab\xC3", "A100"},
      {"Ab\x80x", "A100"},
      {"\xC3", "0000"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(QivGuiBase::GetSoundex(c.text).GetStr(), c.code) << "\"" << c.text << "\"";
  }
  // Null is treated like an empty string.
  EXPECT_STREQ(QivGuiBase::GetSoundex(nullptr).GetStr(), "0000");
}

// The text has a letter to decompose and ends in a lead byte without its continuation, so both
// conversion and malformed input are met. The caller's error code must still be there afterwards.
TEST(StrUtilSoundex, LeavesTheLastErrorAlone) {
  SetLastError(1234);
  EXPECT_STREQ(QivGuiBase::GetSoundex("M\xC3\xBCller\xC3").GetStr(), "M460");
  EXPECT_EQ(GetLastError(), 1234u);
}

// The second argument is a finished code, not a word to be encoded. It has to equal the computed
// code in full and in case, so "r163" and "R16" both fail, and null never matches.
TEST(StrUtilSoundex, MatchSoundComparesCodesExactly) {
  EXPECT_TRUE(QivGuiBase::MatchSound("Robert", "R163"));
  EXPECT_TRUE(QivGuiBase::MatchSound("rupert", "R163"));
  EXPECT_FALSE(QivGuiBase::MatchSound("Rubin", "R163"));
  EXPECT_FALSE(QivGuiBase::MatchSound("Robert", "r163"));
  EXPECT_FALSE(QivGuiBase::MatchSound("Robert", "R16"));
  EXPECT_FALSE(QivGuiBase::MatchSound("Robert", nullptr));
  // Text without a word has the code "0000", which can be matched like any other.
  EXPECT_TRUE(QivGuiBase::MatchSound("", "0000"));
}

// ---- Further functions ----

TEST(StrUtilMisc, ComplementBrackets) {
  struct Case {
    // Opening character, or any character used as a delimiter.
    char open;
    // Value passed in: 0 asks for the partner, anything else is to be kept.
    char close;
    char expected;
  };
  // An opening bracket gets its partner, and any other character closes itself, even ')'. A
  // closing character the caller has already chosen stays, also where it doesn't pair, as with '('
  // and ']'.
  const Case cases[] = {
      {'(', 0, ')'}, {'<', 0, '>'}, {'[', 0, ']'}, {'{', 0, '}'},
      {'"', 0, '"'}, {')', 0, ')'}, {'(', ']', ']'}, {'|', '!', '!'},
  };
  for (const Case& c : cases) {
    // A copy, because ComplementBrackets writes its answer into the argument.
    char close = c.close;
    QivGuiBase::ComplementBrackets(c.open, close);
    EXPECT_EQ(close, c.expected) << c.open << " with " << static_cast<int>(c.close);
  }
}

// A string counts as empty if it is null, has no characters or holds only ASCII white space. The
// casts are needed because a bare nullptr would fit the byte and the wide overload equally.
TEST(StrUtilMisc, IsEmptyStr) {
  EXPECT_TRUE(QivGuiBase::IsEmptyStr(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(QivGuiBase::IsEmptyStr(""));
  EXPECT_TRUE(QivGuiBase::IsEmptyStr(" \t\r\n\v\f"));
  EXPECT_FALSE(QivGuiBase::IsEmptyStr(" x "));
  // A no-break space is content, in bytes here and as a wide unit further down; the same goes for
  // the ideographic space.
  EXPECT_FALSE(QivGuiBase::IsEmptyStr("\xC2\xA0"));
  EXPECT_FALSE(QivGuiBase::IsEmptyStr("\x08"));
  EXPECT_TRUE(QivGuiBase::IsEmptyStr(static_cast<const char16_t*>(nullptr)));
  EXPECT_TRUE(QivGuiBase::IsEmptyStr(u""));
  EXPECT_TRUE(QivGuiBase::IsEmptyStr(u" \t\r\n"));
  EXPECT_FALSE(QivGuiBase::IsEmptyStr(u"\u00A0"));
  EXPECT_FALSE(QivGuiBase::IsEmptyStr(u"\u3000"));
  // The low byte of U+0120 is a blank, but the whole unit isn't.
  EXPECT_FALSE(QivGuiBase::IsEmptyStr(u" \u0120"));
}

// ---- Line input ----

class StrUtilGets : public ::testing::Test {
 protected:
  // Makes content the standard input of the process by way of a temporary file. The ASSERT macros
  // return only from this function, so the calling test still runs on after a failure here.
  void Feed(const char* content) {
    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
    // characters.
    char path[] = "/tmp/strutil_gets_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The content ends at its first zero byte, so input with embedded zeros can't be fed this way.
    size_t n = strlen(content);
    ASSERT_EQ(write(fd, content, n), static_cast<ssize_t>(n));
    close(fd);
    ASSERT_NE(freopen(path, "r", stdin), nullptr);
    // The name can go now: on POSIX systems the open stream keeps the file alive until it is
    // closed.
    unlink(path);
  }

  // The next line as a string, or "<null>" when qivgets gives null.
  std::string Next(unsigned size) {
    // Sizes passed to Next must not exceed these 16 bytes, since qivgets is told the size and not
    // the real capacity.
    char buffer[16];
    // Filling the buffer makes sure that a zero found later was written by qivgets and wasn't
    // there by chance.
    memset(buffer, 'X', sizeof buffer);
    char* result = QivGuiBase::qivgets(buffer, size);
    if (result == nullptr) return "<null>";
    EXPECT_EQ(result, buffer);
    // The text and its terminator have to fit into size bytes.
    EXPECT_LT(strlen(buffer), size);
    return buffer;
  }
};

// Follows one input through repeated reads with room for three bytes. Null comes only at the end
// of the input; an empty line is an empty string.
TEST_F(StrUtilGets, LinesAndPiecesOfLongLines) {
  Feed("abc\nabcdef\n\nlast");
  // A size of 4 holds three bytes: a three-byte line fits with its line feed; a longer one comes in
  // pieces and nothing of it is lost.
  EXPECT_EQ(Next(4), "abc");
  EXPECT_EQ(Next(4), "abc");
  // The line feed after "def" is consumed with this piece. If it were left, an extra empty line
  // would show up before the real one.
  EXPECT_EQ(Next(4), "def");
  EXPECT_EQ(Next(4), "");
  EXPECT_EQ(Next(4), "las");
  // The last line has no line feed, yet its remainder is still delivered before null is returned.
  EXPECT_EQ(Next(4), "t");
  EXPECT_EQ(Next(4), "<null>");
}

// A null buffer and sizes 0 and 1 are refused; a size of 1 would leave room for the terminator
// only. A refused call changes neither the buffer nor the input, so the line is still there for
// the read that follows.
TEST_F(StrUtilGets, RefusedArgumentsReadNothing) {
  Feed("xy\n");
  EXPECT_EQ(QivGuiBase::qivgets(nullptr, 8), nullptr);
  char buffer[4] = "zz";
  EXPECT_EQ(QivGuiBase::qivgets(buffer, 0), nullptr);
  // Cleared first, so that the code checked below must come from this very call.
  SetLastError(0);
  EXPECT_EQ(QivGuiBase::qivgets(buffer, 1), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_STREQ(buffer, "zz");
  EXPECT_EQ(Next(8), "xy");
  EXPECT_EQ(Next(8), "<null>");
}

}  // namespace

namespace {

// AccessRawPointer gives the data pointer and element count of a byte array, or null. It is tried
// on a SAFEARRAY with an expected element type and on a VARIANT, where references are followed to
// the array.
TEST(AccessRawPointer, OnlyOneDimensionalByteArrays) {
  using QivGuiBase::AccessRawPointer;
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 5);
  // A value that is no right answer here, so the checks show that the count is really written.
  unsigned count = 9;
  EXPECT_EQ(AccessRawPointer(bytes, VT_UI1, count), bytes->pvData);
  EXPECT_EQ(count, 5u);
  // The element type has to match exactly: signed bytes have the same size but are refused, and
  // the count drops to 0.
  EXPECT_EQ(AccessRawPointer(bytes, VT_I1, count), nullptr);
  EXPECT_EQ(count, 0u);

  VARIANT value;
  VariantInit(&value);
  value.vt = VT_ARRAY | VT_UI1;
  // From here on the variant owns the array, and clearing it destroys the array.
  value.parray = bytes;
  EXPECT_EQ(AccessRawPointer(&value, count), bytes->pvData);
  EXPECT_EQ(count, 5u);
  VARIANT byReference;
  byReference.vt = VT_BYREF | VT_ARRAY | VT_UI1;
  // Only borrows the address of the local pointer, so this variant and the outer one are never
  // cleared; doing so is left to value.
  byReference.pparray = &bytes;
  VARIANT outer;
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = &byReference;
  // Two steps lead to the data: outer refers to a variant, which in turn refers to the array.
  EXPECT_EQ(AccessRawPointer(&outer, count), bytes->pvData);
  EXPECT_EQ(count, 5u);
  // A reference that refers to itself ends without an answer.
  VARIANT loop;
  loop.vt = VT_BYREF | VT_VARIANT;
  loop.pvarVal = &loop;
  EXPECT_EQ(AccessRawPointer(&loop, count), nullptr);
  // Destroys the array that bytes, byReference and outer still point to, so it has to follow their
  // last use.
  VariantClear(&value);

  // Each bound is an element count and a lower index: 2 by 3 elements.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
  VARIANT square;
  VariantInit(&square);
  square.vt = VT_ARRAY | VT_UI1;
  square.parray = SafeArrayCreate(VT_UI1, 2, bounds);
  count = 9;
  EXPECT_EQ(AccessRawPointer(&square, count), nullptr);
  EXPECT_EQ(count, 0u);
  VariantClear(&square);
  VARIANT empty;
  VariantInit(&empty);
  empty.vt = VT_ARRAY | VT_UI1;
  empty.parray = SafeArrayCreateVector(VT_UI1, 0, 0);
  // A valid array without elements gives null as well, so null alone doesn't tell an empty array
  // from a wrong type.
  EXPECT_EQ(AccessRawPointer(&empty, count), nullptr);
  VariantClear(&empty);
  VARIANT number;
  number.vt = VT_I4;
  EXPECT_EQ(AccessRawPointer(&number, count), nullptr);
  EXPECT_EQ(AccessRawPointer(static_cast<const VARIANT*>(nullptr), count), nullptr);
}

}  // namespace
