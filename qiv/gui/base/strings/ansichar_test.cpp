// AnsiChar: construction from texts, bytes and UTF-16 units, classification, case and order.
#include "qiv/gui/base/strings/ansichar.h"

#include <gtest/gtest.h>

#include <cstring>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace {

using QivGuiBase::AnsiChar;
using QivGuiBase::AnsiStr;

// Checks AnsiChar from construction through classification and case mapping to order. The table
// tests put their rows through the same expectations, and the printed text or index tells which
// row failed. Last-error values are planted before conversions to show what the conversion itself
// wrote. The comparison tests share a fixture because the handlers are process-wide.
TEST(AnsiChar, TakesTheFirstCharacterOfAText) {
  struct {
    AnsiChar c;
    const char* bytes;
    unsigned len;
  } cases[] = {
      {AnsiChar("\xC3\xA9" "x"), "\xC3\xA9", 2},
      {AnsiChar("ab"), "a", 1},
      {AnsiChar(AnsiStr("\xE2\x82\xAC!")), "\xE2\x82\xAC", 3},
      {AnsiChar("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80", 4},
      {AnsiChar("\xC3\x80\x80\x80\x80\x80\x80"), "\xC3\x80\x80\x80\x80\x80\x80", 7},  // 7 bytes still fit
      {AnsiChar("\xC3\x80\x80\x80\x80\x80\x80\x80"), "", 0},                          // 8 do not
      {AnsiChar(""), "", 0},
      {AnsiChar(static_cast<const char*>(nullptr)), "", 0},
      {AnsiChar(AnsiStr()), "", 0},
      {AnsiChar('z'), "z", 1},
      {AnsiChar('\0'), "", 0},
      {AnsiChar('\xE9'), "\xE9", 1},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.c.GetStr(), c.bytes);
    EXPECT_EQ(c.c.GetLen(), c.len) << c.bytes;
    // The converted string must have the same length, so the trailing NULs of the 8-byte value do
    // not become text.
    EXPECT_EQ(AnsiStr(c.c).GetLen(), c.len);
  }
}

TEST(AnsiChar, FromUTF16Units) {
  // A value the conversion does not set itself: reading ERROR_SUCCESS afterwards proves that the
  // constructor wrote it.
  SetLastError(12345);
  // The cast selects the unsigned short form. 0x20AC lies above 0x7FF, so UTF-8 needs three bytes:
  // E2, 82 and AC.
  AnsiChar euro(static_cast<unsigned short>(0x20AC));
  EXPECT_STREQ(euro.GetStr(), "\xE2\x82\xAC");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  SetLastError(12345);
  AnsiChar latin(true, 1252, static_cast<unsigned short>(0x20AC));
  EXPECT_STREQ(latin.GetStr(), "\x80");
  EXPECT_EQ(latin.GetLen(), 1u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  // The page has no such character, so the call still succeeds with one substituted byte; only the
  // last error tells this from a real match.
  AnsiChar missing(true, 1252, u'\u4E2D');
  EXPECT_EQ(missing.GetLen(), 1u);  // the page's default character
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

  EXPECT_TRUE(AnsiChar(static_cast<char16_t>(0)).IsEmpty());
  EXPECT_STREQ(AnsiChar(u"\u00E9t\u00E9").GetStr(), "\xC3\xA9");
  EXPECT_STREQ(AnsiChar(reinterpret_cast<const unsigned short*>(u"Ab")).GetStr(), "A");
  EXPECT_TRUE(AnsiChar(static_cast<const char16_t*>(nullptr)).IsEmpty());
  EXPECT_TRUE(AnsiChar(u"").IsEmpty());
  // Only the first unit of a text counts: a surrogate pair gives its first half alone, never the
  // character it starts.
  EXPECT_STRNE(AnsiChar(u"\U0001F600").GetStr(), "\xF0\x9F\x98\x80");
  EXPECT_STREQ(AnsiChar(true, 1251, u"\u0416").GetStr(), "\xC6");

  AnsiChar assigned;
  assigned = u'\u00E9';
  EXPECT_STREQ(assigned.GetStr(), "\xC3\xA9");
  // The shorter text replaces all eight bytes, so the A9 of the previous value is gone.
  assigned = "xy";
  EXPECT_STREQ(assigned.GetStr(), "x");
}

TEST(AnsiChar, Classification) {
  // One bit per class, so a row's expectation is a sum: 'a' is 1 + 2 + 8 + 16 + 32 + 128 = 187,
  // the number a failure prints.
  enum : unsigned {
    Alpha = 1,
    AlNum = 2,
    Cntrl = 4,
    Graph = 8,
    Hex = 16,
    Lower = 32,
    Numeric = 64,
    Print = 128,
    Punct = 256,
    Space = 512,
    Upper = 1024
  };
  struct {
    AnsiChar c;
    unsigned classes;
  } cases[] = {
      {AnsiChar('a'), Alpha | AlNum | Graph | Hex | Lower | Print},
      {AnsiChar('G'), Alpha | AlNum | Graph | Print | Upper},
      {AnsiChar('7'), AlNum | Graph | Hex | Numeric | Print},
      {AnsiChar('!'), Graph | Print | Punct},
      {AnsiChar(' '), Print | Space},
      {AnsiChar('\t'), Cntrl | Space},
      {AnsiChar(), Cntrl},  // the empty character is its NUL
      {AnsiChar('\0'), Cntrl},
      // Multi-byte characters: letters by the system's tables on their first byte; graphic and
      // printable because they have more than one byte.
      {AnsiChar("\xC3\xA9"), Graph | Print | (AnsiChar("\xC3\xA9").IsAlpha() ? Alpha : 0u) |
                                 (AnsiChar("\xC3\xA9").IsAlphaNumeric() ? AlNum : 0u) |
                                 (AnsiChar("\xC3\xA9").IsUpper() ? Upper : 0u) |
                                 (AnsiChar("\xC3\xA9").IsLower() ? Lower : 0u)},
      // One byte of 1252 read through the system's tables: 0xE9 is é there.
      {AnsiChar('\xE9'), Alpha | AlNum | Graph | Lower | Print},
      {AnsiChar('\xD7'), 0},  // the multiplication sign: no letter
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const AnsiChar& c = cases[i].c;
    // All eleven questions are asked of each character, so a class that wrongly answers true fails
    // the row as well as a missing one.
    unsigned got = (c.IsAlpha() ? Alpha : 0u) | (c.IsAlphaNumeric() ? AlNum : 0u) | (c.IsCntrl() ? Cntrl : 0u) |
                   (c.IsGraph() ? Graph : 0u) | (c.IsHexNumeric() ? Hex : 0u) | (c.IsLower() ? Lower : 0u) |
                   (c.IsNumeric() ? Numeric : 0u) | (c.IsPrint() ? Print : 0u) | (c.IsPunct() ? Punct : 0u) |
                   (c.IsSpace() ? Space : 0u) | (c.IsUpper() ? Upper : 0u);
    EXPECT_EQ(got, cases[i].classes) << "case " << i;
  }
}

TEST(AnsiChar, CaseMappingKeepsTheByteCount) {
  struct {
    const char* text;
    bool upper;
    const char* expected;
  } cases[] = {
      {"a", true, "A"},
      {"Q", false, "q"},
      {"\xC3\xA9", true, "\xC3\x89"},
      {"\xC3\x89", false, "\xC3\xA9"},
      {"\xC4\xB1", true, "\xC4\xB1"},  // dotless i: its capital has one byte
      {"7", true, "7"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    // The empty row gives an empty AnsiChar, for which ToUpper makes no mapping call and returns
    // the value unchanged.
    AnsiChar ch(c.text);
    if (c.upper) {
      ch.ToUpper();
    } else {
      ch.ToLower();
    }
    EXPECT_STREQ(ch.GetStr(), c.expected) << c.text;
  }
}

TEST(AnsiChar, StaticHelpers) {
  const char* text = "\xC3\xA9x";
  EXPECT_EQ(AnsiChar::GetNext(text), text + 2);
  EXPECT_EQ(AnsiChar::GetNext(text + 2), text + 3);
  EXPECT_EQ(AnsiChar::GetNext(text + 3), text + 3);  // at the NUL
  EXPECT_TRUE(AnsiChar::IsEqual("ab", "ac"));
  EXPECT_FALSE(AnsiChar::IsEqual("\xC3\xA9", "\xC3\xA8"));
  EXPECT_FALSE(AnsiChar::IsEqual("\xC3\xA9", "\xC3"));
  EXPECT_TRUE(AnsiChar::IsDifferent("a", "b"));
  EXPECT_TRUE(AnsiChar::IsEqual('q', 'q'));
  EXPECT_FALSE(AnsiChar::IsValid(nullptr));
  EXPECT_TRUE(AnsiChar::IsValid("a"));
  EXPECT_FALSE(AnsiChar::IsValid(nullptr, 3));
  // Zero bytes of a non-null text are valid, while null above is refused whatever the count.
  EXPECT_TRUE(AnsiChar::IsValid("a", 0));
  // The value follows the C locale, so only the lower bound holds everywhere.
  EXPECT_GE(AnsiChar::GetMaxLen(), 1u);
}

class AnsiCharCompare : public ::testing::Test {
 protected:
  // A handler left set would change the result of later tests in the same process.
  void TearDown() override {
    QivGuiBase::SetAnsiCharCollationHandler(nullptr);
    QivGuiBase::SetAnsiCharCaseFoldingHandler(nullptr);
  }
};

// 7 lies outside -1, 0 and 1, so seeing it shows that the handler's own value came back unchanged.
int Answer7(char, char, bool) { return 7; }
// Were ToUpper to consult this, 'a' would stay 'a' and the last check below would fail.
char FoldNothing(char c, bool) { return c; }

TEST_F(AnsiCharCompare, Order) {
  EXPECT_EQ(AnsiChar::Compare('a', 'b'), -1);
  EXPECT_EQ(AnsiChar::Compare('b', 'a'), 1);
  EXPECT_EQ(AnsiChar::Compare('a', 'A', true), 0);
  // Which of the two cases comes first is left to the locale's collation; only that they differ is
  // fixed.
  EXPECT_NE(AnsiChar::Compare('a', 'A'), 0);
  // The first byte of é is 0xC3 and f is 0x66, so an unsigned byte order would give 1.
  EXPECT_EQ(AnsiChar::Compare("\xC3\xA9tre", "f"), -1);  // é collates before f, not by bytes
  EXPECT_EQ(AnsiChar::Compare("\xC3\xA9", "\xC3\x89", true), 0);
  EXPECT_EQ(AnsiChar::Compare("ab", "ac"), 0);  // only the first characters
}

TEST_F(AnsiCharCompare, TheHandlerDecidesOnlySingleBytes) {
  QivGuiBase::SetAnsiCharCollationHandler(Answer7);
  EXPECT_EQ(QivGuiBase::GetAnsiCharCollationHandler(), &Answer7);
  EXPECT_EQ(AnsiChar::Compare('a', 'b'), 7);
  EXPECT_EQ(AnsiChar::Compare('a', 'b', true), 7);
  EXPECT_EQ(AnsiChar::Compare("a", "b"), -1);  // texts still use the locale

  QivGuiBase::SetAnsiCharCaseFoldingHandler(FoldNothing);
  EXPECT_EQ(QivGuiBase::GetAnsiCharCaseFoldingHandler(), &FoldNothing);
  AnsiChar c('a');
  EXPECT_STREQ(c.ToUpper().GetStr(), "A");  // stored only, never consulted
}

}  // namespace
