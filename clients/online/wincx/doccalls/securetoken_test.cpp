// The secure token of an id: its form, its formula (which the server computes alike) and the hour
// during which a token holds.
#include "clients/online/wincx/doccalls/securetoken.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

TEST(SecureToken, TheDecimalTextOfTheHashOfTheIdAndTheUniversalHour) {
  struct Case {
    const char* id;
    datetime at;
    const char* token;
  };
  const Case cases[] = {
      {"4711", {2026, 12, 19, 17, 0, 0}, "2306118337"},
      {"4711", {2026, 12, 19, 17, 59, 59}, "2306118337"},  // the whole hour
      {"4711", {2026, 12, 19, 16, 30, 0}, "2289340718"},
      {"4712", {2026, 12, 19, 17, 5, 0}, "2105212262"},
      {"4711", {2027, 1, 1, 0, 0, 1}, "1781385163"},
      {"", {2026, 12, 19, 17, 0, 0}, ""},
      {"4711", {0, 0, 0, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(S(CX::CreateSecureToken(AnsiStr(c.id), c.at)), c.token) << c.id;
  // Now: ten digits at most, digits only.
  const std::string now = S(CX::CreateSecureToken(AnsiStr("99")));
  ASSERT_FALSE(now.empty());
  EXPECT_LE(now.size(), 10u);
  EXPECT_EQ(now.find_first_not_of("0123456789"), std::string::npos);
}

TEST(SecureToken, AChecksTakesThisHourAndTheHourBeforeOnly) {
  const datetime now{2027, 1, 1, 0, 10, 0};
  const AnsiStr id("4711");
  EXPECT_TRUE(CX::CheckSecureToken(id, AnsiStr("1781385163"), now));
  // Issued in the last hour of the year before.
  EXPECT_TRUE(CX::CheckSecureToken(id, CX::CreateSecureToken(id, datetime{2026, 12, 31, 23, 59, 0}), now));
  EXPECT_FALSE(CX::CheckSecureToken(id, CX::CreateSecureToken(id, datetime{2026, 12, 31, 22, 59, 0}), now));
  EXPECT_FALSE(CX::CheckSecureToken(AnsiStr("4712"), AnsiStr("1781385163"), now));
  EXPECT_FALSE(CX::CheckSecureToken(id, AnsiStr(""), now));
  EXPECT_FALSE(CX::CheckSecureToken(AnsiStr(""), AnsiStr(""), now));
  EXPECT_TRUE(CX::CheckSecureToken(id, CX::CreateSecureToken(id)));
}

}  // namespace
