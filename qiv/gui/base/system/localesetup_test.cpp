// Locale settings of the calling thread: the getters, switching the locale by name, the installed
// locales, the time-zone bias and the signs the integer readers take from the locale.
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/system/localesetup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/strings/widechar.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

const bool kIsolated = (plattest::PrivatePlaces(), true);

std::vector<std::string> g_handlerCalls;
void RecordLocaleChange(const char* name) { g_handlerCalls.emplace_back(name != nullptr ? name : "(null)"); }

// Each test starts on the user default locale with the recording handler installed.
class LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetThreadLocale(LOCALE_USER_DEFAULT);
    g_handlerCalls.clear();
    SetLocaleChangedHandler(&RecordLocaleChange);
  }
  void TearDown() override {
    SetLocaleChangedHandler(nullptr);
    SetThreadLocale(LOCALE_USER_DEFAULT);
  }
};

std::string Text(const AnsiChar& c) { return c.GetStr(); }
std::string Text(const AnsiStr& s) { return s.GetStr(); }

TEST_F(LocaleTest, SwitchingByNameNormalisesTheNameAndTellsTheHandler) {
  struct Case {
    const char* name;
    LCID locale;
    const char* told;
  };
  const Case cases[] = {
      {"de_at", 0x0C07, "de-AT"}, {"DE-at", 0x0C07, "de-AT"}, {"en-US", 0x0409, "en-US"},
      {"sv_se_extra", 0x041D, "sv-SE"},  // parts after the region are ignored
      {"de", 0x0407, "de"},              // resolved to the language's likeliest region
      {"fr-", 0x040C, "fr"},             // an empty region is no region
  };
  for (const Case& c : cases) {
    g_handlerCalls.clear();
    EXPECT_TRUE(Setup::SetCurrentLocale(AnsiStr(c.name))) << c.name;
    EXPECT_EQ(Setup::GetCurrentLocaleID(), c.locale) << c.name;
    EXPECT_EQ(g_handlerCalls, std::vector<std::string>{c.told}) << c.name;
  }
}

TEST_F(LocaleTest, AnUnknownNameFailsWithoutTheHandlerAndKeepsTheLocale) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("de-AT")));
  g_handlerCalls.clear();
  EXPECT_FALSE(Setup::SetCurrentLocale(AnsiStr("xx-YY")));
  EXPECT_EQ(GetLastError(), kErrorMessageCode);
  EXPECT_STREQ(GetErrorMessage(kErrorMessageCode).GetStr(), "Could not get locale for 'xx-YY'");
  EXPECT_TRUE(g_handlerCalls.empty());
  EXPECT_EQ(Setup::GetCurrentLocaleID(), 0x0C07u);
  // The message names the text as the caller gave it.
  EXPECT_FALSE(Setup::SetCurrentLocale(AnsiStr("qq_zz")));
  EXPECT_STREQ(GetErrorMessage(kErrorMessageCode).GetStr(), "Could not get locale for 'qq_zz'");
}

TEST_F(LocaleTest, AnEmptyNameSelectsTheUserDefault) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("fr-FR")));
  g_handlerCalls.clear();
  EXPECT_TRUE(Setup::SetCurrentLocale(AnsiStr("")));
  EXPECT_EQ(Setup::GetCurrentLocaleID(), GetUserDefaultLCID());
  EXPECT_EQ(g_handlerCalls, std::vector<std::string>{""});
}

TEST_F(LocaleTest, SwitchingByIdGivesThePreviousLocale) {
  const unsigned long before = Setup::GetCurrentLocaleID();
  EXPECT_EQ(Setup::SetCurrentLocale(0x0407ul), before);
  EXPECT_EQ(Setup::SetCurrentLocale(0x040Cul), 0x0407ul);
  EXPECT_EQ(Setup::GetCurrentLocaleID(), 0x040Cul);
  EXPECT_TRUE(g_handlerCalls.empty());
}

TEST_F(LocaleTest, EachThreadHasItsOwnLocale) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("de-DE")));
  std::string otherComma;
  std::thread([&] { otherComma = Text(Setup::GetComma()); }).join();
  EXPECT_EQ(Text(Setup::GetComma()), ",");
  EXPECT_EQ(otherComma, ".");  // the user default, en-US
}

TEST_F(LocaleTest, InstalledLocalesAreSortedAndCopied) {
  Store<AnsiStr> locales;
  locales.Append(AnsiStr("left over"));
  ASSERT_TRUE(Setup::GetInstalledLocales(locales));
  EXPECT_GT(locales.GetCount(), 20u);
  EXPECT_NE(locales.Find(AnsiStr("de-AT")), nullptr);
  EXPECT_NE(locales.Find(AnsiStr("en-US")), nullptr);
  EXPECT_EQ(locales.Find(AnsiStr("left over")), nullptr);
  AnsiStr previous;
  for (locales.Reset(); locales.ToNext();) {
    EXPECT_LE(AnsiStr::Compare(previous.GetStr(), locales.GetValue().GetStr()), 0) << locales.GetValue().GetStr();
    previous = locales.GetValue();
  }
  // A copy: changing it leaves the table alone.
  locales.Clear();
  Store<AnsiStr> again;
  ASSERT_TRUE(Setup::GetInstalledLocales(again));
  EXPECT_GT(again.GetCount(), 20u);
}

struct SettingsCase {
  const char* locale;
  const char* comma;
  const char* thousand;
  const char* currencyComma;
  const char* currencyThousand;
  const char* currency;
  const char* dateSeparator;
  const char* shortDate;
  const char* longDate;
  const char* timePattern;
  DateFormat dateFormat;
  TimeFormat timeFormat;
  unsigned firstDay;
  const char* countryCode;
  const char* languageCode;
};

TEST_F(LocaleTest, GettersReadTheThreadsLocale) {
  const SettingsCase cases[] = {
      {"en-US", ".", ",", ".", ",", "$", "/", "M/d/yyyy", "dddd, MMMM d, yyyy", "h:mm:ss tt", DateFormatMDY,
       TimeFormat12, 0, "USA", "ENU"},
      {"de-DE", ",", ".", ",", ".", "\xE2\x82\xAC", ".", "dd.MM.yyyy", "dddd, d. MMMM yyyy", "HH:mm:ss", DateFormatDMY,
       TimeFormat24, 1, "DEU", "DEU"},
      // The French group separator is the no-break space.
      {"fr-FR", ",", "\xC2\xA0", ",", "\xC2\xA0", "\xE2\x82\xAC", "/", "dd/MM/yyyy", "dddd d MMMM yyyy", "HH:mm:ss",
       DateFormatDMY, TimeFormat24, 1, "FRA", "FRA"},
      {"de-AT", ",", ".", ",", ".", "\xE2\x82\xAC", ".", "dd.MM.yyyy", "dddd, d. MMMM yyyy", "HH:mm:ss", DateFormatDMY,
       TimeFormat24, 1, "AUT", "DEA"},
      // "kr." gives its first character.
      {"da-DK", ",", ".", ",", ".", "k", "-", "dd-MM-yyyy", "d. MMMM yyyy", "HH:mm:ss", DateFormatDMY, TimeFormat24, 1,
       "DNK", "DAN"},
      {"sv-SE", ",", "\xC2\xA0", ",", "\xC2\xA0", "k", "-", "yyyy-MM-dd", "'den 'd MMMM yyyy", "HH:mm:ss",
       DateFormatYMD, TimeFormat24, 1, "SWE", "SVE"},
  };
  for (const SettingsCase& c : cases) {
    ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr(c.locale))) << c.locale;
    EXPECT_EQ(Text(Setup::GetComma()), c.comma) << c.locale;
    EXPECT_EQ(Text(Setup::GetThousand()), c.thousand) << c.locale;
    EXPECT_EQ(Text(Setup::GetCurrencyComma()), c.currencyComma) << c.locale;
    EXPECT_EQ(Text(Setup::GetCurrencyThousand()), c.currencyThousand) << c.locale;
    EXPECT_EQ(Text(Setup::GetCurrencySymbol()), c.currency) << c.locale;
    EXPECT_EQ(Text(Setup::GetDateSeparator()), c.dateSeparator) << c.locale;
    EXPECT_EQ(Text(Setup::GetTimeSeparator()), ":") << c.locale;
    EXPECT_EQ(Text(Setup::GetNegativeSign()), "-") << c.locale;
    EXPECT_EQ(Text(Setup::GetPositiveSign()), "") << c.locale;
    EXPECT_EQ(Text(Setup::GetDatePattern(true)), c.shortDate) << c.locale;
    EXPECT_EQ(Text(Setup::GetDatePattern(false)), c.longDate) << c.locale;
    EXPECT_EQ(Text(Setup::GetTimePattern()), c.timePattern) << c.locale;
    EXPECT_EQ(Setup::GetDateFormatA(), c.dateFormat) << c.locale;
    EXPECT_EQ(Setup::GetTimeFormatA(), c.timeFormat) << c.locale;
    EXPECT_EQ(Setup::GetFirstDayOfWeek(), c.firstDay) << c.locale;
    EXPECT_EQ(Text(Setup::GetCountryCode()), c.countryCode) << c.locale;
    EXPECT_EQ(Text(Setup::GetLanguageCode()), c.languageCode) << c.locale;
    EXPECT_EQ(Setup::GetFractions(), 2u) << c.locale;
    EXPECT_TRUE(Setup::IsLongYearFormat()) << c.locale;
    EXPECT_EQ(Text(Setup::GetNativeDigits()), "0123456789") << c.locale;
  }
}

TEST_F(LocaleTest, NamesAndTheirRanges) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("de-DE")));
  EXPECT_EQ(Text(Setup::GetDayName(0)), "Sonntag");
  EXPECT_EQ(Text(Setup::GetDayName(1)), "Montag");
  EXPECT_EQ(Text(Setup::GetDayName(6)), "Samstag");
  EXPECT_EQ(Text(Setup::GetShortDayName(0)), "So");
  EXPECT_EQ(Text(Setup::GetMonthName(1)), "Januar");
  EXPECT_EQ(Text(Setup::GetMonthName(3)), "M\xC3\xA4rz");
  EXPECT_EQ(Text(Setup::GetMonthName(12)), "Dezember");
  EXPECT_EQ(Text(Setup::GetShortMonthName(10)), "Okt");
  for (unsigned outside : {0u, 13u, 100u}) {
    EXPECT_EQ(Text(Setup::GetMonthName(outside)), "") << outside;
    EXPECT_EQ(Text(Setup::GetShortMonthName(outside)), "") << outside;
  }
  EXPECT_EQ(Text(Setup::GetDayName(7)), "");
  EXPECT_EQ(Text(Setup::GetShortDayName(7)), "");
  EXPECT_EQ(Text(Setup::GetCountryName(true)), "Germany");
  EXPECT_EQ(Text(Setup::GetLanguageName(true)), "German");
  EXPECT_EQ(Text(Setup::GetLanguageName(false)), "German (Germany)");
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("en-US")));
  EXPECT_EQ(Text(Setup::GetHour12Marker()), "AM");
  EXPECT_EQ(Text(Setup::GetHour24Marker()), "PM");
  EXPECT_EQ(Text(Setup::GetShortDayName(3)), "Wed");
}

TEST_F(LocaleTest, NativeDigitsOnlyWhereTheLocaleSubstitutesThem) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("ar-SA")));
  EXPECT_EQ(Text(Setup::GetNativeDigits()),
            "\xD9\xA0\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8\xD9\xA9");
  // Hindi has digits of its own but writes with 0 to 9.
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("hi-IN")));
  EXPECT_EQ(Text(Setup::GetNativeDigits()), "0123456789");
}

TEST_F(LocaleTest, QuotedLiteralsStayInPatternsAndAreDroppedOnRequest) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("es-ES")));
  EXPECT_EQ(Text(Setup::GetDatePattern(false)), "dddd, d' de 'MMMM' de 'yyyy");
  EXPECT_EQ(Text(GetLocaleText(LOCALE_SLONGDATE, nullptr, true)), "dddd, dMMMMyyyy");
  AnsiStr out;
  GetLocaleText(out, LOCALE_SLONGDATE, nullptr, false);
  EXPECT_EQ(Text(out), "dddd, d' de 'MMMM' de 'yyyy");
}

TEST_F(LocaleTest, UnreadableSettingsGiveTheDefaults) {
  const LCTYPE kNoSuchItem = 0x7777;
  EXPECT_EQ(Text(GetLocaleText(kNoSuchItem, "fallback", false)), "fallback");
  EXPECT_FALSE(GetLocaleText(kNoSuchItem, nullptr, false).IsValid());
  EXPECT_EQ(GetLocaleNumber(kNoSuchItem, 77), 77u);
  // A text that is not a number gives the default as well.
  EXPECT_EQ(GetLocaleNumber(LOCALE_SDECIMAL, 5), 5u);
  EXPECT_EQ(GetLocaleNumber(LOCALE_IDEFAULTANSICODEPAGE, 5), 1252u);
}

// ---------------------------------------------------------------------------------------------------
// The time pattern tests read a pattern the user set (the user's own settings, in a child process).

TEST(LocaleChild, TimePatternTests) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  const std::string expected = getenv("QIV_EXPECT");  // hour, minute, second, marker, prefix, suffix
  std::string got;
  for (bool b : {Setup::HasHourLeadingZeros(), Setup::HasMinuteLeadingZeros(), Setup::HasSecondLeadingZeros(),
                 Setup::UseTimeMarker(), Setup::UseTimeMarkerAsPrefix(), Setup::UseTimeMarkerAsSuffix()})
    got += b ? '1' : '0';
  EXPECT_EQ(got, expected) << Setup::GetTimePattern().GetStr();
}

TEST(TimePattern, TestsReadTheFieldsOutsideQuotes) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"tt hh:mm:ss", "111110"},
      {"h:mm:ss tt", "011101"},
      {"HH:mm:ss", "111000"},
      {"H:m:s", "000000"},
      {"'t'HH:mm", "110000"},     // a quoted t is no marker
      {"h 'hh' m tt", "000101"},  // quoted fields do not count
      {"'tt'", "000000"},
  };
  for (const Case& c : cases) {
    respawn::Result result = respawn::Run("LocaleChild.TimePatternTests", {},
                                          {"QIVPLAT_LOCALE=en-US", std::string("QIVPLAT_LOCALE_OVERRIDES=sTimeFormat=") + c.pattern,
                                           std::string("QIV_EXPECT=") + c.expected});
    EXPECT_EQ(result.exitStatus, 0) << c.pattern << "\n" << result.output;
    EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] LocaleChild.TimePatternTests"), 1u) << c.pattern;
  }
}

// ---------------------------------------------------------------------------------------------------
// The signs of the integer readers

TEST(LocaleChild, SignsOfTheUsersLocale) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  struct Case {
    const char* text;
    int result;
    int value;
  };
  // The user's negative sign is the no-break space; the positive sign stays empty.
  const Case cases[] = {
      {"\xC2\xA0" "17", 0, -17},
      {"  \xC2\xA0  17", 0, -17},  // white space around the sign
      {" 17", 0, 17},              // a plain space is white space, not the sign
      {"-17", 0, -17},
      {"+17", 0, 17},
      {"\xC2\xA0", -2, 0},
  };
  for (const Case& c : cases) {
    int value = 99;
    EXPECT_EQ(Str2Int(c.text, nullptr, &value, true, 10), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  unsigned unsignedValue = 0;
  EXPECT_EQ(Str2UInt("\xC2\xA0" "5", nullptr, &unsignedValue, true, 10), -2);  // no negative sign here
  // The signs are the thread's: another locale knows no such sign.
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("fr-FR")));
  int value = 0;
  EXPECT_EQ(Str2Int("\xC2\xA0" "17", nullptr, &value, true, 10), -2);
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("")));
  EXPECT_EQ(Str2Int("\xC2\xA0" "17", nullptr, &value, true, 10), 0);
  EXPECT_EQ(value, -17);
}

TEST(IntegerSigns, ANoBreakSpaceNegativeSignIsAccepted) {
  respawn::Result result = respawn::Run("LocaleChild.SignsOfTheUsersLocale", {},
                                        {"QIVPLAT_LOCALE=de-DE", "QIVPLAT_LOCALE_OVERRIDES=sNegativeSign=\xC2\xA0"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] LocaleChild.SignsOfTheUsersLocale"), 1u) << result.output;
}

TEST_F(LocaleTest, WithAnEmptyPositiveSignOnlyPlusIsOne) {
  struct Case {
    const char* locale;
    const char* text;
    int result;
    int value;
  };
  const Case cases[] = {
      {"en-US", "+5", 0, 5},
      {"en-US", "-5", 0, -5},
      {"en-US", "\xC2\xA0" "5", -2, 0},  // no such sign in en-US
      {"sv-SE", "+5", 0, 5},
      {"sv-SE", "-5", 0, -5},
      // CLDR's Swedish minus is U+2212; Windows' sign, which the readers take, is "-".
      {"sv-SE", "\xE2\x88\x92" "5", -2, 0},
      {"fr-FR", "\xC2\xA0" "5", -2, 0},  // the French group separator is no sign
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr(c.locale)));
    int value = 99;
    EXPECT_EQ(Str2Int(c.text, nullptr, &value, true, 10), c.result) << c.locale << " " << c.text;
    if (c.result == 0) {
      EXPECT_EQ(value, c.value) << c.locale << " " << c.text;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Time-zone bias

TEST(LocaleChild, TimeZoneBias) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  const int system = -static_cast<int>(local.tm_gmtoff / 60);
  EXPECT_EQ(Setup::GetRealTimeZoneBias(), system);
  EXPECT_EQ(Setup::GetTimeZoneBias(), system);
  EXPECT_FALSE(Setup::IsTimeZoneBiasSet());
  EXPECT_TRUE(Setup::SetTimeZoneBias(-60));
  EXPECT_TRUE(Setup::IsTimeZoneBiasSet());
  EXPECT_EQ(Setup::GetTimeZoneBias(), -60);
  EXPECT_EQ(Setup::GetRealTimeZoneBias(), system);
  bool otherSet = true;
  int other = 0;
  std::thread([&] {
    otherSet = Setup::IsTimeZoneBiasSet();
    other = Setup::GetTimeZoneBias();
  }).join();
  EXPECT_FALSE(otherSet);
  EXPECT_EQ(other, system);
}

TEST(TimeZoneBias, AThreadsOwnBiasWinsOverTheSystems) {
  for (const char* tz : {"XST-2", "YST5", "CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3"}) {
    respawn::Result result = respawn::Run("LocaleChild.TimeZoneBias", {}, {std::string("TZ=") + tz});
    EXPECT_EQ(result.exitStatus, 0) << tz << "\n" << result.output;
    EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] LocaleChild.TimeZoneBias"), 1u) << tz;
  }
}

}  // namespace
