// Filling texts whose conversions are data: only conversions that match the caller's arguments are
// filled, whatever else a text holds stays as it is, and no text can make the filling read an argument
// the caller did not give.
#include "clients/common/texts/textfill.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CX::FillText;
using CX::TextArgument;
using QivGuiBase::AnsiStr;

struct Case {
  const char* text;
  std::vector<TextArgument> arguments;
  const char* filled;
};

TEST(FillText, FillsOnlyTheConversionsThatMatchAnArgument) {
  const Case cases[] = {
      {"Opened in %1$s", {"Word"}, "Opened in Word"},
      {"%2$s before %1$s, %1$s again", {"one", "two"}, "two before one, one again"},
      {"%s could not be started.", {"Explorer"}, "Explorer could not be started."},
      {"%s and %s", {"a", "b"}, "a and b"},
      {"Connection lost (retrying in %u sec.)", {uint32_t{25}}, "Connection lost (retrying in 25 sec.)"},
      {"%u of %u", {uint32_t{0}, uint32_t{4294967295u}}, "0 of 4294967295"},
      {"Files larger than %1 MB", {uint32_t{100}}, "Files larger than 100 MB"},
      {"%1 and %2", {"x", uint32_t{7}}, "x and 7"},
      {"%12$s", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, "l"},
      {"100%% sure", {}, "100% sure"},
      // Conversions without their argument, of another kind, or of kinds that are never filled.
      {"%n%x%d%p%ls%c%e%f%g%hn%lln", {"a"}, "%n%x%d%p%ls%c%e%f%g%hn%lln"},
      {"%2$s and %1$s", {"only"}, "%2$s and only"},
      {"%s %s %s", {"one"}, "one %s %s"},
      {"%u", {"text"}, "%u"},
      {"%s", {uint32_t{5}}, "%s"},
      {"%1$s", {uint32_t{5}}, "%1$s"},
      {"%1$u %1$d %1$n", {uint32_t{5}}, "%1$u %1$d %1$n"},
      {"%0 %0$s", {"a"}, "%0 %0$s"},
      {"%3", {"a", "b"}, "%3"},
      {"%99$s %100$s", {"a"}, "%99$s %100$s"},
      {"ends in %", {"a"}, "ends in %"},
      {"ends in %1$", {"a"}, "ends in %1$"},
      {"%", {}, "%"},
      {"", {"a"}, ""},
      // An argument is put in as it is: its own conversions are not filled again.
      {"[%1$s] and %s", {"%s%n", "b"}, "[%s%n] and %s%n"},
      {"Ä %1$s ü", {"ß€"}, "Ä ß€ ü"},
  };
  for (const Case& c : cases) {
    const AnsiStr filled = FillText(AnsiStr(c.text), c.arguments.data(), static_cast<uint32_t>(c.arguments.size()));
    EXPECT_STREQ(filled.GetStr(), c.filled) << c.text;
  }
}

TEST(FillText, AListOfArgumentsFillsLikeAnArray) {
  EXPECT_STREQ(FillText(AnsiStr("For the file \"%1$s\" (%2$s) the allowed size limit of %3$s is exceeded."),
                        {"a.txt", "12 MB", "10 MB"})
                   .GetStr(),
               "For the file \"a.txt\" (12 MB) the allowed size limit of 10 MB is exceeded.");
}

// A text that repeats a conversion could otherwise make a result of the argument's length times the
// number of its conversions.
TEST(FillText, TheResultStopsAtItsLimitWhereACharacterStarts) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "%1$s";
  std::string euros;
  for (int i = 0; i < 1000; ++i) euros += "\u20ac";
  const AnsiStr filled = FillText(AnsiStr(text.c_str()), {euros.c_str()});
  // Three bytes a character: the last whole one ends a byte before the limit.
  ASSERT_EQ(filled.GetLen(), CX::kFilledTextLimit - 1);
  EXPECT_EQ(filled.GetCharLen(), (CX::kFilledTextLimit - 1) / 3);
  EXPECT_EQ(std::string(filled.GetStr(), 6), "\u20ac\u20ac");
  EXPECT_EQ(std::string(filled.GetStr() + filled.GetLen() - 3), "\u20ac");
}

}  // namespace
