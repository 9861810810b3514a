// The shell's string search over 8-bit and UTF-16 texts.
#include <gtest/gtest.h>

#include <string>

#include "plat/shlwapi.h"

namespace {

// Position of a match, -1 for none.
template <typename Ch>
long At(const Ch* text, const Ch* match) {
  return match == nullptr ? -1 : static_cast<long>(match - text);
}

// Each row runs through both the exact and the case-blind function. In "xaXA" a search for A gives
// 3 exactly, but 1 without case because the small a comes first.
TEST(StrSearch, FirstCharacter) {
  struct Case {
    const char* text;
    WORD ch;
    long exact, ignoreCase;
  };
  // The row with 0x1C3 has 0xC3 in its text and still expects no match, so the value must not be
  // cut to its low byte.
  const Case cases[] = {
      {"xaXA", 'A', 3, 1},
      {"xaXA", 'a', 1, 1},
      {"abc", 'z', -1, -1},
      {"abc", 0, -1, -1},
      {"", 'a', -1, -1},
      {"[x]", '[', 0, 0},
      {"caf\xC3\xA9", 0xA9, 4, 4},
      {"caf\xC3\x89", 0xA9, -1, -1},  // bytes above 0x7F are not folded
      {"\xE3\xA9", 0xC3, -1, -1},     // nor matched inside other characters
      {"a\xC3\xA9", 0x1C3, -1, -1},   // no double-byte characters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(At(c.text, StrChrA(c.text, c.ch)), c.exact) << c.text;
    EXPECT_EQ(At(c.text, StrChrIA(c.text, c.ch)), c.ignoreCase) << c.text;
  }
  EXPECT_EQ(StrChrA(nullptr, 'a'), nullptr);
  EXPECT_EQ(StrChrIA(nullptr, 'a'), nullptr);
}

TEST(StrSearch, FirstUnit) {
  struct Case {
    const WCHAR* text;
    WCHAR ch;
    long exact, ignoreCase;
  };
  // Here letters beyond ASCII do fold: the capital at 3 is found for the small letter, whose exact
  // match is at 8. The last row finds half of a surrogate pair, since the search goes by units.
  const Case cases[] = {
      {u"xaXA", u'A', 3, 1},
      {u"caf\u00C9 caf\u00E9", 0x00E9, 8, 3},
      {u"\u03C3\u03A3", 0x03A3, 1, 0},
      {u"abc", 0, -1, -1},
      {u"\xD83D\xDE00", 0xDE00, 1, 1},
  };
  for (const Case& c : cases) {
    // Rows are named by number, as the texts are UTF-16 and do not go into the message.
    EXPECT_EQ(At(c.text, StrChrW(c.text, c.ch)), c.exact) << (&c - cases);
    EXPECT_EQ(At(c.text, StrChrIW(c.text, c.ch)), c.ignoreCase) << (&c - cases);
  }
  EXPECT_EQ(StrChrW(nullptr, u'a'), nullptr);
}

// The slashes stand at 1, 3 and 5, so moving the end pointer by one unit decides which of them
// counts as last.
TEST(StrSearch, LastCharacterStopsBeforeTheEnd) {
  const char* text = "a/b/c/d";
  EXPECT_EQ(At(text, StrRChrA(text, nullptr, '/')), 5);
  EXPECT_EQ(At(text, StrRChrA(text, text + 5, '/')), 3);  // the byte at end is outside
  EXPECT_EQ(At(text, StrRChrA(text, text + 6, '/')), 5);
  // The range holds just the a, since the slash at 1 is the end itself.
  EXPECT_EQ(At(text, StrRChrA(text, text + 1, '/')), -1);
  EXPECT_EQ(At(text, StrRChrA(text, nullptr, 'x')), -1);
  EXPECT_EQ(At(text, StrRChrIA(text, nullptr, 'B')), 2);
  EXPECT_EQ(At(text, StrRChrA(text, nullptr, 'B')), -1);
  EXPECT_EQ(StrRChrA(nullptr, nullptr, '/'), nullptr);
  EXPECT_EQ(StrRChrA(text, nullptr, 0), nullptr);
  const char shortText[8] = {'a', 'b', 0, 'b', 'b'};
  EXPECT_EQ(At(shortText, StrRChrA(shortText, shortText + 6, 'b')), 1);  // the NUL ends it first

  const WCHAR* wide = u"A\u00E9b\u00C9c";
  EXPECT_EQ(At(wide, StrRChrW(wide, nullptr, 0x00E9)), 1);
  EXPECT_EQ(At(wide, StrRChrIW(wide, nullptr, 0x00E9)), 3);
  // The end at 3 shuts out the capital found by the line above, which leaves the small letter at
  // 1.
  EXPECT_EQ(At(wide, StrRChrIW(wide, wide + 3, 0x00E9)), 1);
  EXPECT_EQ(At(wide, StrRChrIW(wide, nullptr, u'a')), 0);
}

TEST(StrSearch, Substrings) {
  struct Case {
    const char* text;
    const char* find;
    long exact, ignoreCase;
  };
  // "aab" in "aaab" matches two letters at 0 and then fails, so the search has to start again at
  // 1. The last row differs in the byte 0x89 against 0xA9, which the case-blind form does not fold
  // either.
  const Case cases[] = {
      {"Hello World", "World", 6, 6},
      {"Hello World", "world", -1, 6},
      {"aaab", "aab", 1, 1},
      {"abc", "abcd", -1, -1},
      {"abc", "", -1, -1},
      {"", "a", -1, -1},
      {"Content-Type: x", "content-type", -1, 0},
      {"x\xC3\xA9y", "\xC3\xA9", 1, 1},
      {"x\xC3\x89y", "\xC3\xA9", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(At(c.text, StrStrA(c.text, c.find)), c.exact) << c.text << " / " << c.find;
    EXPECT_EQ(At(c.text, StrStrIA(c.text, c.find)), c.ignoreCase) << c.text << " / " << c.find;
  }
  EXPECT_EQ(StrStrA(nullptr, "a"), nullptr);
  EXPECT_EQ(StrStrA("a", nullptr), nullptr);
  EXPECT_EQ(StrStrIA(nullptr, "a"), nullptr);
}

TEST(StrSearch, WideSubstrings) {
  struct Case {
    const WCHAR* text;
    const WCHAR* find;
    long exact, ignoreCase;
  };
  // The accented capitals that stay different as UTF-8 bytes match here, because whole UTF-16
  // units are folded. In the last row the exact match is at 2 and the case-blind one already at 1.
  const Case cases[] = {
      {u"Gr\u00FC\u00DFe GR\u00DC\u00DFE", u"gr\u00FC\u00DFe", -1, 0},
      {u"\u00C9t\u00E9", u"\u00E9T\u00C9", -1, 0},
      {u"abab", u"bab", 1, 1},
      {u"abc", u"", -1, -1},
      {u"ab", u"abc", -1, -1},
      {u"x\u0416\u0436", u"\u0436", 2, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(At(c.text, StrStrW(c.text, c.find)), c.exact) << (&c - cases);
    EXPECT_EQ(At(c.text, StrStrIW(c.text, c.find)), c.ignoreCase) << (&c - cases);
  }
  EXPECT_EQ(StrStrW(nullptr, u"a"), nullptr);
  EXPECT_EQ(StrStrIW(u"a", nullptr), nullptr);
}

}  // namespace
