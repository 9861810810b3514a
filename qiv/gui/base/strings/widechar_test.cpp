// WideChar: conversion from 8-bit characters, classification, comparison, case, and the
// process-wide handlers.
#include "qiv/gui/base/strings/widechar.h"

#include <gtest/gtest.h>

#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

using QivGuiBase::AnsiChar;
using QivGuiBase::AnsiStr;
using QivGuiBase::WideChar;
using QivGuiBase::WideStr;

// Checks WideChar through tables of inputs and expected units, and the handlers through small
// functions whose answers differ visibly from the system's. The handlers are process-wide state,
// so each test that installs one sets it back to null before it ends; otherwise later tests in the
// same process would see it. The expected values for non-ASCII characters rely on the platform's
// code pages, character classes and case mapping.
TEST(WideCharConversion, FromEightBitCharacters) {
  struct {
    WideChar c;
    char16_t expected;
  } cases[] = {
      {WideChar("\xC3\xA9tude"), 0x00E9},
      {WideChar(""), 0},
      {WideChar(static_cast<const char*>(nullptr)), 0},
      {WideChar("A"), u'A'},
      {WideChar(AnsiStr("\xE2\x82\xAC!")), 0x20AC},
      {WideChar(AnsiStr()), 0},
      {WideChar(AnsiChar("\xC3\xA9")), 0x00E9},
      {WideChar(AnsiChar('z')), u'z'},
      {WideChar('q'), u'q'},
      {WideChar('\0'), 0},
      {WideChar("\xF0\x9F\x98\x80"), 0},  // needs two code units
      {WideChar(WideStr(u"xy")), u'x'},
      {WideChar(WideStr()), 0},
      {WideChar(true, 1252, '\xE9'), 0x00E9},
      {WideChar(true, 1252, "\x80uro"), 0x20AC},
      // A byte that would continue a UTF-8 sequence is a character of its own in a single-byte page.
      {WideChar(true, 1252, "\xE9\xA9"), 0x00E9},
      {WideChar(true, 1251, AnsiStr("\xC0")), 0x0410},
      {WideChar(true, 1252, AnsiChar('\xE8')), 0x00E8},
      {WideChar(true, 1252, '\0'), 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].c.GetChar(), cases[i].expected) << i;
}

// One object is reused throughout, so each step also shows that the former unit is replaced and,
// in the last step, that an empty text clears it.
TEST(WideCharConversion, Assignment) {
  WideChar c;
  EXPECT_TRUE(c.IsEmpty());
  c = "\xC3\xA9";
  EXPECT_EQ(c.GetChar(), 0x00E9);
  c = WideStr(u"k");
  EXPECT_EQ(c.GetChar(), u'k');
  // A plain char selects the 8-bit overload, not the char16_t one; for an ASCII letter both would
  // give the same unit.
  c = 'm';
  EXPECT_EQ(c.GetChar(), u'm');
  c = AnsiStr("");
  EXPECT_TRUE(c.IsEmpty());
}

TEST(WideCharClasses, ClassificationTable) {
  // One bit for each class lets a row state the complete answer: 'A' is 1 + 2 + 8 + 16 + 128 +
  // 1024 = 1179.
  constexpr unsigned Alpha = 1 << 0, AlNum = 1 << 1, Cntrl = 1 << 2, Graph = 1 << 3, Hex = 1 << 4,
                     Lower = 1 << 5, Num = 1 << 6, Print = 1 << 7, Punct = 1 << 8, Space = 1 << 9,
                     Upper = 1 << 10;
  struct {
    char16_t c;
    unsigned classes;
  } cases[] = {
      {u'A', Alpha | AlNum | Graph | Hex | Print | Upper},
      {u'g', Alpha | AlNum | Graph | Lower | Print},
      {u'f', Alpha | AlNum | Graph | Hex | Lower | Print},
      {u'7', AlNum | Graph | Hex | Num | Print},
      {u'!', Graph | Print | Punct},
      {u'~', Graph | Print | Punct},
      {u' ', Print | Space},
      {u'\t', Cntrl | Space},
      {u'\r', Cntrl | Space},
      {0x00, Cntrl},
      {0x1F, Cntrl},
      {0x7F, Cntrl},
      {0x00E9, Alpha | AlNum | Graph | Lower | Print},  // system tests from 0x80 on
      {0x00C9, Alpha | AlNum | Graph | Upper | Print},
      {0x0661, AlNum | Graph | Print},                   // Arabic-Indic one: no digit test from 0x80 on
      {0x00A0, 0},                                       // no-break space
      {0x00BF, 0},
  };
  for (const auto& c : cases) {
    WideChar w(c.c);
    unsigned got = (w.IsAlpha() ? Alpha : 0u) | (w.IsAlphaNumeric() ? AlNum : 0u) | (w.IsCntrl() ? Cntrl : 0u) |
                   (w.IsGraph() ? Graph : 0u) | (w.IsHexNumeric() ? Hex : 0u) | (w.IsLower() ? Lower : 0u) |
                   (w.IsNumeric() ? Num : 0u) | (w.IsPrint() ? Print : 0u) | (w.IsPunct() ? Punct : 0u) |
                   (w.IsSpace() ? Space : 0u) | (w.IsUpper() ? Upper : 0u);
    // Comparing the whole mask catches a class that is wrongly reported as well as one that is
    // missing. The failing unit is printed in hexadecimal.
    EXPECT_EQ(got, c.classes) << std::hex << static_cast<unsigned>(c.c);
  }
}

TEST(WideCharCase, SystemMapping) {
  struct {
    char16_t c, lower, upper;
  } cases[] = {{u'a', u'a', u'A'}, {u'Q', u'q', u'Q'}, {0x00E9, 0x00E9, 0x00C9}, {0x0416, 0x0436, 0x0416},
               {u'5', u'5', u'5'}, {0, 0, 0}};
  for (const auto& c : cases) {
    WideChar w(c.c);
    EXPECT_EQ(w.ToLower().GetChar(), c.lower);
    // ToLower has already changed w in place, so the upper-case check starts from a fresh object.
    EXPECT_EQ(WideChar(c.c).ToUpper().GetChar(), c.upper);
  }
}

// Both folding functions answer 'x', which no expected result below contains, so a call from the
// case mapping would show at once.
char16_t FoldToX(char16_t, bool) { return u'x'; }
void FoldTextToX(char16_t* text, bool) { text[0] = u'x'; }

TEST(WideCharCase, CaseFoldingHooksAreOnlyKept) {
  QivGuiBase::SetWideCharCaseFoldingHandler(&FoldToX);
  QivGuiBase::SetWideStrCaseFoldingHandler(&FoldTextToX);
  EXPECT_EQ(QivGuiBase::GetWideCharCaseFoldingHandler(), &FoldToX);
  EXPECT_EQ(QivGuiBase::GetWideStrCaseFoldingHandler(), &FoldTextToX);
  EXPECT_EQ(WideChar(u'a').ToUpper().GetChar(), u'A');
  EXPECT_EQ(WideChar(u'B').ToLower().GetChar(), u'b');
  WideStr s(u"Ab");
  // Had the string handler been used, the text would begin with 'x' instead of 'A'.
  s.ToUpper();
  EXPECT_EQ(s, u"AB");
  s.ToLower();
  EXPECT_EQ(s, u"ab");
  // Both handlers are removed here, though only the character one is read back afterwards.
  QivGuiBase::SetWideCharCaseFoldingHandler(nullptr);
  QivGuiBase::SetWideStrCaseFoldingHandler(nullptr);
  EXPECT_EQ(QivGuiBase::GetWideCharCaseFoldingHandler(), nullptr);
}

TEST(WideCharCompare, WithoutAHandler) {
  EXPECT_EQ(WideChar::Compare(u'a', u'A', true), 0);
  EXPECT_EQ(WideChar::Compare(u'a', u'b'), -1);
  EXPECT_EQ(WideChar::Compare(u'b', u'a'), 1);
  EXPECT_EQ(WideChar::Compare(u'x', u'x'), 0);
  // Only inequality is checked, because which case sorts first is up to the locale's collation,
  // not the code unit order.
  EXPECT_NE(WideChar::Compare(u'a', u'A'), 0);
  EXPECT_EQ(WideChar::Compare(u"apple", u"Avocado", true), 0);  // first units only
  EXPECT_EQ(WideChar::Compare(u"b", u"a"), 1);
  // Null and the empty text both supply unit 0, so they compare equal.
  EXPECT_EQ(WideChar::Compare(static_cast<const char16_t*>(nullptr), u""), 0);
}

// Counts handler calls, so the test can tell a handler's answer from a system result. It is not
// reset, so the exact counts below hold for one run of the test in a process.
int g_charCalls = 0;
int ReverseOrder(char16_t a, char16_t b, bool) {
  ++g_charCalls;
  // The order is reversed and the size is 7, so neither the sign nor the value can be mistaken for
  // the built-in -1 or 1.
  return a < b ? 7 : a > b ? -7 : 0;
}

TEST(WideCharCompare, TheHandlerAnswersWhileInstalled) {
  QivGuiBase::SetWideCharCollationHandler(&ReverseOrder);
  EXPECT_EQ(QivGuiBase::GetWideCharCollationHandler(), &ReverseOrder);
  EXPECT_EQ(WideChar::Compare(u'a', u'b'), 7);  // returned as it is
  // The text form ends in the character form and reaches the same handler: 'b' against 'a' gives
  // -7.
  EXPECT_EQ(WideChar::Compare(u"b", u"a", true), -7);
  EXPECT_EQ(g_charCalls, 2);
  QivGuiBase::SetWideCharCollationHandler(nullptr);
  EXPECT_EQ(WideChar::Compare(u'a', u'b'), -1);
  // The count is still 2, so the comparison after the removal did not go through the old handler.
  EXPECT_EQ(g_charCalls, 2);
}

void OnLocale(const char*) {}

TEST(WideCharHandlers, LocaleChangedHandlerIsStoredAndReturned) {
  // Requires that nothing earlier in the process left a locale handler installed.
  EXPECT_EQ(QivGuiBase::GetLocaleChangedHandler(), nullptr);
  QivGuiBase::SetLocaleChangedHandler(&OnLocale);
  EXPECT_EQ(QivGuiBase::GetLocaleChangedHandler(), &OnLocale);
  QivGuiBase::SetLocaleChangedHandler(nullptr);
  EXPECT_EQ(QivGuiBase::GetLocaleChangedHandler(), nullptr);
}

}  // namespace
