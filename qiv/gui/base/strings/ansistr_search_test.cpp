// AnsiStr search, comparison stages, hashing, case mapping and the sort comparisons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/nls.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace {

using QivGuiBase::AnsiStr;
using Imp = QivGuiBase::AnsiStr::AnsiStrImp;

TEST(AnsiStrSearch, Find) {
  // Each letter occurs twice, three bytes apart, so start and limit decide which occurrence is
  // found.
  AnsiStr s("abcabc");
  struct {
    // The searches run while the table is being built; the loop below only compares stored
    // numbers.
    unsigned found, expected;
  } cases[] = {
      {s.Find('x'), 6},  // a miss is the length
      {s.Find('b'), 1},
      {s.Find('b', 2), 4},
      {s.Find('b', 6), 6},
      {s.Find('b', 99), 6},
      {s.Find('\0'), 6},
      {s.Find('B'), 6},
      {s.Find('B', 0, true), 1},
      {AnsiStr("xa").Find('A', 0, true), 1},
      {s.Find("ca"), 2},
      {s.Find("bc", 2), 4},
      {s.Find("BC", 2, true), 4},
      {s.Find("cab", 3), 6},
      {s.Find(""), 6},
      {s.Find(static_cast<const char*>(nullptr)), 6},
      {AnsiStr().Find('a'), 0},
      {s.FindLast('b'), 4},
      {s.FindLast('B', 0xFFFFFFFFu, true), 4},
      {s.FindLast('b', 3), 1},
      {s.FindLast('a', 0), 6},
      {s.FindLast('x'), 6},
      {s.FindLast('\0'), 6},
  };
  // A failure prints the row index, counted from 0.
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) EXPECT_EQ(cases[i].found, cases[i].expected) << i;
  EXPECT_FALSE(s.Contains('x'));
  EXPECT_TRUE(s.Contains('c', 3));
  // The a's are at 0 and 3, so none is left from 4 on.
  EXPECT_FALSE(s.Contains('a', 4));
}

TEST(AnsiStrSearch, CountsOverlappingMatches) {
  EXPECT_EQ(AnsiStr("aaaa").Count("aa"), 3u);
  // Starting at 1 drops the match at 0 and leaves those at 1 and 2.
  EXPECT_EQ(AnsiStr("aaaa").Count("aa", 1), 2u);
  EXPECT_EQ(AnsiStr("aAaA").Count("aa", 0, true), 3u);
  EXPECT_EQ(AnsiStr("banana").Count('a'), 3u);
  // From index 2 on, "banana" has its a's at 3 and 5.
  EXPECT_EQ(AnsiStr("banana").Count('A', 2, true), 2u);
  EXPECT_EQ(AnsiStr("banana").Count('\0'), 0u);
  // The start equals the length, so there is nothing left to search.
  EXPECT_EQ(AnsiStr("banana").Count('a', 6), 0u);
  EXPECT_EQ(AnsiStr("banana").Count(""), 0u);
  EXPECT_EQ(AnsiStr().Count("a"), 0u);
}

// The handler tests install and remove a process-wide pointer; the fixture always removes it.
class AnsiStrCompare : public ::testing::Test {
 protected:
  // This also runs when an ASSERT leaves a test early, before the test's own reset, so later tests
  // do not inherit the handler.
  void TearDown() override { QivGuiBase::SetAnsiStrCollationHandler(nullptr); }
};

struct HandlerCall {
  // The texts are copied because the handler's pointers need not outlive the call. A std::string
  // cannot be built from null, so tests that record calls pass real texts.
  std::string a, b;
  unsigned n;
  bool counted, ignoreCase;
};
// The handler is a plain function pointer without a context argument, so the record has to live
// outside the test.
std::vector<HandlerCall> handlerCalls;

int Answer42(const char* a, const char* b, unsigned n, bool counted, bool ignoreCase) {
  handlerCalls.push_back({a, b, n, counted, ignoreCase});
  // The built-in comparison yields -1, 0 or 1, so 42 can only come from here and shows that the
  // result passes through unchanged.
  return 42;
}

TEST_F(AnsiStrCompare, LocaleStage) {
  // No handler is installed here, so the collation answers. The accented row checks that case is
  // ignored beyond ASCII, and the null row that null equals "".
  struct {
    const char* a;
    const char* b;
    bool ignoreCase;
    // The exact value is checked, not just the sign.
    int expected;
  } cases[] = {
      {"abc", "abcd", false, -1},  // a longer text sharing the start sorts after
      {"abcd", "abc", false, 1},
      {"abc", "abc", false, 0},
      {"abc", "ABC", true, 0},
      {"abc", "ABD", true, -1},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", true, 0},
      {"", "a", false, -1},
      {nullptr, "", false, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiStr::Compare(c.a, c.b, c.ignoreCase), c.expected) << c.a << " " << c.b;
  }
  EXPECT_EQ(AnsiStr::Compare("a", "b"), -1);
  // Collation, not byte order: é sorts between e and f.
  EXPECT_EQ(AnsiStr::Compare("\xC3\xA9", "f"), -1);
  // Byte order would give 1 here as well. It is the check against f that tells the two apart: 0xC3
  // is above f, which is 0x66, yet é must sort before it.
  EXPECT_EQ(AnsiStr::Compare("\xC3\xA9", "e"), 1);
}

TEST_F(AnsiStrCompare, NCompareLimitsBothSides) {
  // The texts differ only in their third byte, so a limit of 2 hides the difference and a limit of
  // 3 shows it.
  EXPECT_EQ(AnsiStr::NCompare("abx", "aby", 2), 0);
  EXPECT_EQ(AnsiStr::NCompare("abx", "aby", 3), -1);
  EXPECT_EQ(AnsiStr::NCompare("ABx", "aby", 2, true), 0);
  // A limit that cuts a UTF-8 sequence makes that side an empty text.
  EXPECT_EQ(AnsiStr::NCompare("\xC3\xA9", "a", 1), -1);
  // Both sides count as empty here. A plain comparison of one byte would have set 0xC3 against the
  // NUL and given 1.
  EXPECT_EQ(AnsiStr::NCompare("\xC3\xA9", "", 1), 0);
}

TEST_F(AnsiStrCompare, AnInstalledHandlerDecidesEveryComparison) {
  // The record outlives a single test, so it is emptied before the calls are counted.
  handlerCalls.clear();
  QivGuiBase::SetAnsiStrCollationHandler(Answer42);
  EXPECT_EQ(QivGuiBase::GetAnsiStrCollationHandler(), &Answer42);
  EXPECT_EQ(AnsiStr::Compare("abc", "abcd"), 42);
  EXPECT_EQ(AnsiStr::NCompare("x", "y", 7, true), 42);
  // IsEqual that ignores case is built on Compare, so this is the third call the handler sees.
  EXPECT_FALSE(AnsiStr("a").IsEqual("a", true));  // 42 is not 0
  // An ASSERT, because the lines below index into the record and must not run if it is short.
  ASSERT_EQ(handlerCalls.size(), 3u);
  EXPECT_EQ(handlerCalls[0].a, "abc");
  // Compare has no limit to pass: n is 0 and counted is false, so the 0 is not a limit.
  EXPECT_EQ(handlerCalls[0].n, 0u);
  EXPECT_FALSE(handlerCalls[0].counted);
  EXPECT_FALSE(handlerCalls[0].ignoreCase);
  EXPECT_EQ(handlerCalls[1].n, 7u);
  EXPECT_TRUE(handlerCalls[1].counted);
  EXPECT_TRUE(handlerCalls[1].ignoreCase);
  // Byte equality never asks the handler.
  EXPECT_TRUE(AnsiStr("a") == "a");
  EXPECT_EQ(handlerCalls.size(), 3u);

  QivGuiBase::SetAnsiStrCollationHandler(nullptr);
  // The same texts gave 42 above; -1 shows that the built-in comparison is back.
  EXPECT_EQ(AnsiStr::Compare("abc", "abcd"), -1);
}

TEST_F(AnsiStrCompare, ByteOrderAndEquality) {
  // As unsigned bytes 0xC3 is 195 and z is 122. As signed char 0xC3 would be -61 and the order
  // would turn round.
  EXPECT_EQ(AnsiStr::CompareFast("\xC3", "z"), 1);  // unsigned bytes
  EXPECT_EQ(AnsiStr::CompareFast("z", "\xC3"), -1);
  EXPECT_EQ(AnsiStr::CompareFast("ab", "ab"), 0);
  EXPECT_EQ(AnsiStr::CompareFast("ab", "abc"), -1);
  EXPECT_EQ(AnsiStr::CompareFast(nullptr, nullptr), 0);
  // CompareFast keeps null and "" apart, unlike Compare, which treats them as equal.
  EXPECT_EQ(AnsiStr::CompareFast(nullptr, ""), -1);
  EXPECT_EQ(AnsiStr::CompareFast("", nullptr), 1);

  AnsiStr s("Hello");
  EXPECT_TRUE(s == "Hello");
  EXPECT_TRUE("Hello" == s);
  EXPECT_TRUE(s != "hello");
  EXPECT_TRUE(s == AnsiStr("Hello"));
  EXPECT_TRUE(s != AnsiStr("Hell"));
  EXPECT_TRUE(s.IsEqual("hello", true));
  EXPECT_FALSE(s.IsEqual("hello", false));
  EXPECT_TRUE(s.IsDifferent("hello", false));
  EXPECT_TRUE(s.IsEqual(AnsiStr("HELLO"), true));
  EXPECT_TRUE(AnsiStr::IsEqual("x", "x"));
  // Without the third argument case counts; the next line passes true and the two texts are no
  // longer different.
  EXPECT_TRUE(AnsiStr::IsDifferent("x", "X"));
  EXPECT_FALSE(AnsiStr::IsDifferent("x", "X", true));
  EXPECT_TRUE(AnsiStr() == "");
  // Equality takes null as "", so a string without text equals both.
  EXPECT_TRUE(AnsiStr() == static_cast<const char*>(nullptr));
}

TEST(AnsiStrSearch, PrefixesAndSuffixes) {
  AnsiStr s("Prefix");
  EXPECT_TRUE(s.HasPrefix("Pre"));
  EXPECT_TRUE(s.HasPrefix(AnsiStr("Prefix")));
  // The prefix has 8 bytes and the text 6, so the length test answers before any byte is compared.
  EXPECT_FALSE(s.HasPrefix("Prefixes"));
  EXPECT_FALSE(s.HasPrefix("pre"));
  EXPECT_TRUE(s.HasPrefix("pre", true));
  EXPECT_FALSE(s.HasPrefix("prefixes", true));
  EXPECT_TRUE(s.HasPrefix(""));
  EXPECT_TRUE(s.HasPrefix('P'));
  EXPECT_TRUE(s.HasSuffix('x'));
  // The i is the last byte but one; only the final byte counts.
  EXPECT_FALSE(s.HasSuffix('i'));
  EXPECT_TRUE(AnsiStr().HasSuffix('\0'));  // an empty text ends in its NUL
  EXPECT_FALSE(AnsiStr().HasSuffix('a'));
}

TEST(AnsiStrSearch, Hash) {
  // 97 * 31 + 98 = 3105.
  EXPECT_EQ(AnsiStr("ab").GetHash(), 3105u);
  EXPECT_EQ(AnsiStr().GetHash(), 0u);
  // Bytes from 0x80 on count as negative: 0xC3 is -61, 0xA9 is -87.
  EXPECT_EQ(AnsiStr("\xC3\xA9").GetHash(), static_cast<unsigned>(-61 * 31 - 87));
  // 32-bit wrap-around.
  unsigned h = 0;
  // The text is plain ASCII, so unsigned char here and signed char in GetHash add the same values.
  for (char c : std::string("a fairly long text that wraps")) h = h * 31 + static_cast<unsigned char>(c);
  EXPECT_EQ(AnsiStr("a fairly long text that wraps").GetHash(), h);
}

TEST(AnsiStrCase, MappingKeepsTheByteLength) {
  struct {
    const char* text;
    bool upper;
    const char* expected;
  } cases[] = {
      {"abc XYZ 09", true, "ABC XYZ 09"},
      {"abc XYZ 09", false, "abc xyz 09"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\x89T\xC3\x89"},           // é: two bytes either way
      {"\xCE\xB1\xCE\xB2", true, "\xCE\x91\xCE\x92"},             // Greek
      {"\xC4\xB1x", true, "\xC4\xB1X"},                           // dotless i would become one byte
      {"\xC5\xBF", true, "\xC5\xBF"},                             // long s would become S
      {"\xE2\x84\xAA", false, "\xE2\x84\xAA"},                    // Kelvin sign would become k
      {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},                     // not a letter
  };
  for (const auto& c : cases) {
    AnsiStr s(c.text);
    // This copy shares the body with s until the mapping. If ToUpper or ToLower wrote to a shared
    // body, the change would show up here.
    AnsiStr other(s);
    if (c.upper) {
      s.ToUpper();
    } else {
      s.ToLower();
    }
    EXPECT_STREQ(s.GetStr(), c.expected) << c.text;
    // The length is measured against the source text, not the expected one: a mapping that would
    // change the byte count leaves the character alone, so the stored length stays right.
    EXPECT_EQ(s.GetLen(), strlen(c.text));
    EXPECT_STREQ(other.GetStr(), c.text) << "copy-on-write";
  }
  AnsiStr empty;
  // A string without a body stays without one, since the method returns before it tries to
  // unshare.
  EXPECT_TRUE(empty.ToUpper().IsInvalid());
}

TEST(AnsiStrSort, DirectoryListingsSortIgnoringCase) {
  // Byte order would put "Gamma" before "alpha2", so the expected order holds only if case is
  // ignored.
  AnsiStr names[] = {AnsiStr("beta"), AnsiStr(), AnsiStr("Alpha"), AnsiStr("alpha2"), AnsiStr("Gamma")};
  // qsort moves the elements as raw bytes. That works because an AnsiStr is a single pointer to
  // its body; a member pointing into the object itself would break it.
  qsort(names, 5, sizeof(AnsiStr), QivGuiBase::CompareStrElements);
  const char* expected[] = {"", "Alpha", "alpha2", "beta", "Gamma"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(names[i].GetStr(), expected[i]);
}

TEST(AnsiStrSort, SuffixesOrderByBytesAndShorterLast) {
  // There is no NUL at the end, so the comparison has to take the end from the buffer's length.
  const unsigned char text[] = {'b', 'a', 'n', 'a', 'n', 'a'};
  QivGuiBase::SuffixBuffer buffer{text, sizeof text};
  // The lambda passes the addresses of its parameters because the comparison expects pointers to
  // elements, and the elements are pointers into the text.
  auto compare = [&](const unsigned char* a, const unsigned char* b) {
    return QivGuiBase::CompareBufferSuffixes(&buffer, &a, &b);
  };
  // The one common byte is equal, so the lengths 1 and 3 decide.
  EXPECT_EQ(compare(text + 5, text + 3), 1);  // "a" is a prefix of "ana": the shorter sorts after
  EXPECT_EQ(compare(text + 3, text + 5), -1);
  EXPECT_EQ(compare(text + 1, text + 0), -1);  // "anana" < "banana"
  EXPECT_EQ(compare(text + 0, text + 2), -1);  // "banana" < "nana"
  // The suffix order anana ana a banana nana na, pair by pair in both directions.
  const size_t order[] = {1, 3, 5, 0, 2, 4};
  for (size_t i = 0; i < 6; ++i) {
    // Starting at i + 1 covers each of the 15 pairs once and leaves out comparing a suffix with
    // itself. Checking both directions shows that swapping the arguments flips the sign, which a
    // sort relies on.
    for (size_t j = i + 1; j < 6; ++j) {
      EXPECT_EQ(compare(text + order[i], text + order[j]), -1) << order[i] << " " << order[j];
      EXPECT_EQ(compare(text + order[j], text + order[i]), 1) << order[j] << " " << order[i];
    }
  }
}

}  // namespace
