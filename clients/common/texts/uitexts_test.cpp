// The user-interface texts as callers get them: overrides in the user's strings key that win over the
// built-in table and count from the next call on, the language chosen in the web application or else
// the user's Windows language, the fallbacks to English and to the caller's default, one argument put
// into a row's text, and the product's display name.
#include "clients/common/texts/uitexts.h"

#include <gtest/gtest.h>

#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/scope/kt/scope.h"
#include "plat/nls.h"
#include "platform/testing/earlyplaces.h"

namespace {

using CX::GetTableText;
using QivGuiBase::AnsiStr;

class UiTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Windows language is the thread's; English unless a test says otherwise.
    ASSERT_TRUE(SetThreadLocale(0x0409));
  }
  void TearDown() override { KroBase::ScopedKeyStrings().RemoveKey(); }
  static void Override(const std::string& name, const std::string& text) {
    ASSERT_TRUE(KroBase::ScopedKeyStrings().Write(AnsiStr(""), AnsiStr(name.c_str()), AnsiStr(text.c_str())));
  }
  static void OverrideRow(uint32_t row, const std::string& text) { Override(CX::GetTextKey(row), text); }
  static std::string Text(int32_t row, const char* def = "<default>") {
    return CX::GetText(row, AnsiStr(def)).GetStr();
  }
};

TEST_F(UiTexts, TheLanguageChosenInTheWebApplicationSelectsTheColumn) {
  struct Case {
    const char* chosen;
    const char* language;
    uint32_t column;
  };
  const Case cases[] = {
      {"pt-BR", "pt", 14}, {"xx", "xx", 0},         {"DE", "de", 1},  {"de-AT", "de", 1},
      {"zh-Hant-TW", "zh", 3}, {"ja", "ja", 11},    {"tr", "tr", 21}, {"en-GB", "en", 0},
      // "-de" names no language: the Windows language, English here, takes over.
      {"de_AT", "de_at", 0},   {"-de", "en", 0},
  };
  for (const Case& c : cases) {
    Override("qozlang", c.chosen);
    EXPECT_STREQ(CX::GetCurrentLanguage().GetStr(), c.language) << c.chosen;
    EXPECT_EQ(CX::GetLanguageIndex(AnsiStr(c.language)), c.column) << c.chosen;
    // Row 2 has a text in every language that has its translations.
    const char* own = GetTableText(2, c.column);
    EXPECT_EQ(CX::GetBuiltinText(2).GetStr(), std::string(*own != 0 ? own : GetTableText(2, 0))) << c.chosen;
  }
}

TEST_F(UiTexts, ARowWithoutATextInTheLanguageGivesEnglish) {
  ASSERT_EQ(*GetTableText(720, 3), 0);
  const std::string english = GetTableText(720, 0), german = GetTableText(720, 1);
  ASSERT_NE(english, german);
  Override("qozlang", "zh");
  EXPECT_EQ(Text(720), english);
  Override("qozlang", "de");
  EXPECT_EQ(Text(720), german);
}

TEST_F(UiTexts, WithoutAChoiceTheUsersWindowsLanguageCounts) {
  struct Case {
    LCID locale;
    const char* language;
  };
  // Windows names Chinese, Japanese and Indonesian with letters other than their codes.
  const Case cases[] = {{0x0407, "de"}, {0x0C07, "de"}, {0x0409, "en"}, {0x0411, "ja"}, {0x0804, "zh"},
                        {0x0404, "zh"}, {0x0C04, "zh"}, {0x0421, "id"}, {0x0416, "pt"}, {0x0415, "pl"},
                        {0x041D, "sv"}, {0x0414, "no"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(SetThreadLocale(c.locale));
    EXPECT_STREQ(CX::GetCurrentLanguage().GetStr(), c.language) << std::hex << c.locale;
  }
  ASSERT_TRUE(SetThreadLocale(0x0407));
  EXPECT_EQ(Text(14), "Schließen");
  // The web application's choice wins over Windows.
  Override("qozlang", "en-US");
  EXPECT_EQ(Text(14), "Close");
}

TEST_F(UiTexts, AnOverrideWinsInEveryLanguageAndCountsFromTheNextCall) {
  EXPECT_EQ(Text(0), "OK");
  OverrideRow(0, "Fine");
  for (const char* language : {"en", "de", "ja", "xx"}) {
    Override("qozlang", language);
    EXPECT_EQ(Text(0), "Fine") << language;
    EXPECT_EQ(CX::GetText(AnsiStr(CX::GetTextKey(0)), AnsiStr("<default>")).GetStr(), std::string("Fine"));
  }
  OverrideRow(0, "Very fine");
  EXPECT_EQ(Text(0), "Very fine");
  // An empty value counts as none.
  OverrideRow(0, "");
  Override("qozlang", "de");
  EXPECT_EQ(Text(1), "Abbrechen");
  EXPECT_EQ(Text(0), "OK");
}

TEST_F(UiTexts, ARowOutsideTheTableGivesTheDefault) {
  // Values that a lookup by a made-up key or an unchecked index would find.
  Override("758", "by number");
  Override("QOZ.1.1001.1.758", "by made-up key");
  Override("qozlang", "de");
  for (int32_t row : {758, 759, -1, -758, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u)}) {
    EXPECT_EQ(Text(row), "<default>") << row;
    EXPECT_EQ(CX::GetBuiltinText(row).GetLen(), 0u) << row;
  }
  EXPECT_EQ(Text(758, ""), "");
  EXPECT_EQ(Text(757, ""), GetTableText(757, 1));
}

TEST_F(UiTexts, NamedTextsComeFromOverridesOrTheRowOfTheirKey) {
  const AnsiStr dflt("<default>");
  EXPECT_STREQ(CX::GetText(AnsiStr("QOZ.1.1001.1.38209"), dflt).GetStr(), "Open");
  EXPECT_STREQ(CX::GetText(AnsiStr("QOZ.1.1.1.765"), dflt).GetStr(), "Cancel");
  // Keys compare exactly.
  EXPECT_STREQ(CX::GetText(AnsiStr("qoz.1.1001.1.38209"), dflt).GetStr(), "<default>");
  EXPECT_STREQ(CX::GetText(AnsiStr("QOZ.1.1001.1.38209 "), dflt).GetStr(), "<default>");
  EXPECT_STREQ(CX::GetText(AnsiStr("no such text"), dflt).GetStr(), "<default>");
  EXPECT_STREQ(CX::GetText(AnsiStr(""), dflt).GetStr(), "<default>");
  EXPECT_STREQ(CX::GetText(AnsiStr("qozlang"), dflt).GetStr(), "<default>");
  Override("qozlang", "de-CH");
  EXPECT_STREQ(CX::GetText(AnsiStr("qozlang"), dflt).GetStr(), "de-CH");
  EXPECT_STREQ(CX::GetText(AnsiStr("QOZ.1.1001.1.38209"), dflt).GetStr(), "Öffnen");
  Override("any name", "its text");
  EXPECT_STREQ(CX::GetText(AnsiStr("any name"), dflt).GetStr(), "its text");
  EXPECT_EQ(CX::FindTextNumber(AnsiStr("any name")), -1);
}

TEST_F(UiTexts, AnEmptyNameReadsNoOverride) {
  // The key's unnamed value.
  ASSERT_TRUE(KroBase::ScopedKeyStrings().Write(AnsiStr(""), AnsiStr(""), AnsiStr("unnamed")));
  EXPECT_EQ(CX::ReadTextOverride(AnsiStr("")).GetLen(), 0u);
  EXPECT_STREQ(CX::GetText(AnsiStr(""), AnsiStr("<default>")).GetStr(), "<default>");
}

TEST_F(UiTexts, OneArgumentIsPutIntoARowsText) {
  const std::string sixty(60, 'n');
  std::string sixtyUmlauts;
  for (int i = 0; i < 60; ++i) sixtyUmlauts += "ä";
  struct Case {
    int32_t row;
    std::string argument;
    std::string expected;
  };
  const Case cases[] = {
      {606, sixty + "Z", "Unable to extend the lock for the document \"" + sixty + " ...\"."},
      {606, sixty, "Unable to extend the lock for the document \"" + sixty + "\"."},
      // Characters, not bytes, count.
      {606, sixtyUmlauts, "Unable to extend the lock for the document \"" + sixtyUmlauts + "\"."},
      {606, sixtyUmlauts + "€", "Unable to extend the lock for the document \"" + sixtyUmlauts + " ...\"."},
      {227, "%s%n", "Opening in %s%n"},
      // Without "%1$s": the text without its final point, and the whole argument in parentheses.
      {49, "A", "Please log in again (A)"},
      {49, sixty + "Z", "Please log in again (" + sixty + "Z)"},
      {49, "", "Please log in again"},
      {383, "Explorer", "%s could not be started (Explorer)"},
      // A row without a text: the argument alone, in its parentheses.
      {758, "A", "(A)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CX::GetTextFormatted(c.row, AnsiStr(c.argument.c_str())).GetStr(), c.expected) << c.row;
}

TEST_F(UiTexts, ConversionsOfOverridesThatMatchNoArgumentStayText) {
  OverrideRow(606, "%n%x %s %2$s %1$s %u %%");
  EXPECT_STREQ(CX::GetTextFormatted(606, AnsiStr("doc")).GetStr(), "%n%x doc %2$s doc %u %");
  OverrideRow(49, "  Again %n %x %s.  ");
  EXPECT_STREQ(CX::GetTextFormatted(49, AnsiStr("A")).GetStr(), "Again %n %x %s (A)");
}

TEST_F(UiTexts, TheProductsDisplayNameComesFromOverridesOrTheScope) {
  EXPECT_STREQ(CX::GetProductDisplayName().GetStr(), scope_dispname_full);
  Override("suite", "Suite Name");
  EXPECT_STREQ(CX::GetProductDisplayName().GetStr(), "Suite Name");
  Override("suitetp", "Third-Party Name");
  EXPECT_STREQ(CX::GetProductDisplayName().GetStr(), "Third-Party Name");
  Override("suitetp", "");
  Override("suite", "");
  EXPECT_STREQ(CX::GetProductDisplayName().GetStr(), scope_dispname_full);
}

TEST(UiTextsLanguage, LanguageCodesAndLocales) {
  for (uint32_t column = 0; column < CX::kLanguageCount; ++column)
    EXPECT_EQ(CX::GetLanguageIndex(AnsiStr(CX::GetLanguageCode(column))), column);
  for (const char* other : {"DE", "de ", "", "d", "deu", "pt-BR", "xx"})
    EXPECT_EQ(CX::GetLanguageIndex(AnsiStr(other)), 0u) << other;
  struct Case {
    const char* locale;
    const char* language;
  };
  const Case cases[] = {{"pt-BR", "pt"}, {"PT", "pt"}, {"zh-Hans-CN", "zh"}, {"", ""}, {"-", ""}, {"EN_us", "en_us"}};
  for (const Case& c : cases) EXPECT_STREQ(CX::LanguageFromLocale(AnsiStr(c.locale)).GetStr(), c.language) << c.locale;
}

}  // namespace
