// Locale information, the installed locales, name resolution and the time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/privatehome.h"
#include "plat/error.h"
#include "plat/nls.h"
#include "plat/timezone.h"

namespace {

// The comma operator evaluates PrivatePlaces() for its effect and yields true, so the call happens
// while statics are initialized, before main runs a test. Threadsafe death tests start the binary
// again, and the child process goes through the same initialization. Nothing reads the value; the
// initializer is what counts.
const bool kIsolated = (plattest::PrivatePlaces(), true);

// Wraps GetLocaleInfoW for text items. A failure becomes "<failed>", which no table expects, while
// an empty item succeeds with a count of 1 and becomes an empty string, so the two can't be
// confused. A type carrying LOCALE_RETURN_NUMBER doesn't belong here, because its result isn't a
// terminated string.
std::u16string Info(LCID locale, LCTYPE type) {
  WCHAR buffer[256];
  const int length = GetLocaleInfoW(locale, type, buffer, 256);
  if (length <= 0) return u"<failed>";
  // The returned count includes the NUL, so "." must report 2. Comparing it with the real length
  // catches a count that is off by one or a NUL embedded in the text.
  EXPECT_EQ(static_cast<size_t>(length), std::char_traits<char16_t>::length(buffer) + 1);
  return std::u16string(buffer, static_cast<size_t>(length - 1));
}

std::string Show(const std::u16string& text) {
  std::string shown;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      shown += static_cast<char>(c);
    } else {
      // The longest result is "<U+FFFF>", 8 characters and the NUL, so 12 bytes are enough for any
      // 16-bit unit.
      char code[12];
      snprintf(code, sizeof(code), "<U+%04X>", static_cast<unsigned>(c));
      shown += code;
    }
  }
  return shown;
}

struct InfoCase {
  LCID locale;
  LCTYPE type;
  std::u16string expected;
};

void ExpectInfo(const std::vector<InfoCase>& cases) {
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed ids
  // tell which row failed.
  for (const InfoCase& c : cases) {
    EXPECT_EQ(Show(Info(c.locale, c.type)), Show(c.expected))
        << "locale 0x" << std::hex << c.locale << " type 0x" << c.type;
  }
}

// The low ten bits of an id are the language and the bits above them the variant: 0x0407 and
// 0x0C07 share German (0x07) with variants 1 and 3.
constexpr LCID kEnUs = 0x0409, kDeDe = 0x0407, kFrFr = 0x040C, kDeAt = 0x0C07, kSvSe = 0x041D;

TEST(LocaleInfo, NumberSettingsAreWindowsValues) {
  // A grouping of "3;0" repeats threes, while "3;2;0" takes one group of three and then twos, as
  // in 12,34,567. The empty positive sign is a successful answer, not a missing one. Digit
  // substitution "1" means digits are left as they are, "2" that the native ones are used.
  ExpectInfo({
      {kEnUs, LOCALE_SDECIMAL, u"."},
      {kEnUs, LOCALE_STHOUSAND, u","},
      {kEnUs, LOCALE_SGROUPING, u"3;0"},
      {kEnUs, LOCALE_SNEGATIVESIGN, u"-"},
      {kEnUs, LOCALE_SPOSITIVESIGN, u""},
      {kEnUs, LOCALE_IDIGITS, u"2"},
      {kEnUs, LOCALE_ILZERO, u"1"},
      {kEnUs, LOCALE_SCURRENCY, u"$"},
      {kEnUs, LOCALE_SMONDECIMALSEP, u"."},
      {kEnUs, LOCALE_SMONTHOUSANDSEP, u","},
      {kEnUs, LOCALE_SNATIVEDIGITS, u"0123456789"},
      {kEnUs, LOCALE_IDIGITSUBSTITUTION, u"1"},
      {kDeDe, LOCALE_SDECIMAL, u","},
      {kDeDe, LOCALE_STHOUSAND, u"."},
      {kDeDe, LOCALE_SCURRENCY, u"\u20AC"},
      {kDeDe, LOCALE_SMONDECIMALSEP, u","},
      {kDeDe, LOCALE_SNEGATIVESIGN, u"-"},
      // CLDR groups French numbers with U+202F; Windows with the no-break space.
      {kFrFr, LOCALE_SDECIMAL, u","},
      {kFrFr, LOCALE_STHOUSAND, u"\u00A0"},
      {kFrFr, LOCALE_SMONTHOUSANDSEP, u"\u00A0"},
      // CLDR: a no-break space for Austria; Windows keeps the full stop.
      {kDeAt, LOCALE_STHOUSAND, u"."},
      // CLDR: U+2212 for Swedish; Windows the hyphen-minus.
      {kSvSe, LOCALE_SNEGATIVESIGN, u"-"},
      {kSvSe, LOCALE_SPOSITIVESIGN, u""},
      {kSvSe, LOCALE_SCURRENCY, u"kr"},
      {0x0406, LOCALE_SCURRENCY, u"kr."},
      {0x0807, LOCALE_STHOUSAND, u"'"},
      {0x0439, LOCALE_SGROUPING, u"3;2;0"},
      {0x0401, LOCALE_SNATIVEDIGITS, u"\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669"},
      {0x0401, LOCALE_IDIGITSUBSTITUTION, u"2"},
  });
}

TEST(LocaleInfo, DateAndTimePicturesAndWhatFollowsFromThem) {
  // The one-digit items must agree with the pictures beside them. From "M/d/yyyy" follow order 0
  // (month first), century 1 (four-digit year) and no leading zeros; "dd.MM.yyyy" gives order 1
  // with zeros, and "yyyy-MM-dd" gives order 2. Changing a picture here means checking its
  // dependent rows too.
  ExpectInfo({
      {kEnUs, LOCALE_SSHORTDATE, u"M/d/yyyy"},
      {kEnUs, LOCALE_SLONGDATE, u"dddd, MMMM d, yyyy"},
      {kEnUs, LOCALE_STIMEFORMAT, u"h:mm:ss tt"},
      {kEnUs, LOCALE_SDATE, u"/"},
      {kEnUs, LOCALE_STIME, u":"},
      {kEnUs, LOCALE_IDATE, u"0"},
      {kEnUs, LOCALE_ITIME, u"0"},
      {kEnUs, LOCALE_ICENTURY, u"1"},
      {kEnUs, LOCALE_IDAYLZERO, u"0"},
      {kEnUs, LOCALE_IMONLZERO, u"0"},
      {kEnUs, LOCALE_ITLZERO, u"0"},
      {kEnUs, LOCALE_ITIMEMARKPOSN, u"0"},
      {kEnUs, LOCALE_S1159, u"AM"},
      {kEnUs, LOCALE_S2359, u"PM"},
      {kDeDe, LOCALE_SSHORTDATE, u"dd.MM.yyyy"},
      {kDeDe, LOCALE_SLONGDATE, u"dddd, d. MMMM yyyy"},
      {kDeDe, LOCALE_STIMEFORMAT, u"HH:mm:ss"},
      {kDeDe, LOCALE_SDATE, u"."},
      {kDeDe, LOCALE_IDATE, u"1"},
      {kDeDe, LOCALE_ITIME, u"1"},
      {kDeDe, LOCALE_IDAYLZERO, u"1"},
      {kDeDe, LOCALE_IMONLZERO, u"1"},
      {kDeDe, LOCALE_ITLZERO, u"1"},
      {kFrFr, LOCALE_SSHORTDATE, u"dd/MM/yyyy"},
      {kFrFr, LOCALE_SLONGDATE, u"dddd d MMMM yyyy"},
      {kFrFr, LOCALE_STIMEFORMAT, u"HH:mm:ss"},
      {kSvSe, LOCALE_SSHORTDATE, u"yyyy-MM-dd"},
      {kSvSe, LOCALE_SDATE, u"-"},
      {kSvSe, LOCALE_IDATE, u"2"},
      {kSvSe, LOCALE_SLONGDATE, u"'den 'd MMMM yyyy"},
      {kSvSe, LOCALE_ILDATE, u"1"},
      // Literal text of a pattern is quoted as one stretch.
      {0x0C0A, LOCALE_SLONGDATE, u"dddd, d' de 'MMMM' de 'yyyy"},
      {0x0809, LOCALE_SLONGDATE, u"dd MMMM yyyy"},
      {0x0406, LOCALE_SSHORTDATE, u"dd-MM-yyyy"},
      {0x0406, LOCALE_STIME, u":"},
  });
}

TEST(LocaleInfo, NamesOfDaysMonthsLanguagesAndCountries) {
  // Day items count from Monday, so SDAYNAME7 is Sunday, and IFIRSTDAYOFWEEK counts from 0 for
  // Monday, which makes 6 Sunday. The thirteenth month exists for calendars that need it; here it
  // is empty but still succeeds.
  ExpectInfo({
      {kEnUs, LOCALE_SDAYNAME1, u"Monday"},
      {kEnUs, LOCALE_SDAYNAME7, u"Sunday"},
      {kEnUs, LOCALE_SABBREVDAYNAME7, u"Sun"},
      {kEnUs, LOCALE_SMONTHNAME1, u"January"},
      {kEnUs, LOCALE_SMONTHNAME12, u"December"},
      {kEnUs, LOCALE_SMONTHNAME13, u""},
      {kEnUs, LOCALE_SABBREVMONTHNAME9, u"Sep"},
      {kEnUs, LOCALE_IFIRSTDAYOFWEEK, u"6"},
      {kEnUs, LOCALE_SABBREVLANGNAME, u"ENU"},
      {kEnUs, LOCALE_SABBREVCTRYNAME, u"USA"},
      {kEnUs, LOCALE_SENGLANGUAGE, u"English"},
      {kEnUs, LOCALE_SENGCOUNTRY, u"United States"},
      {kEnUs, LOCALE_SNAME, u"en-US"},
      {kEnUs, LOCALE_ILANGUAGE, u"0409"},
      {kDeDe, LOCALE_SDAYNAME7, u"Sonntag"},
      {kDeDe, LOCALE_SMONTHNAME3, u"M\u00E4rz"},
      {kDeDe, LOCALE_IFIRSTDAYOFWEEK, u"0"},
      {kDeDe, LOCALE_SABBREVLANGNAME, u"DEU"},
      {kDeDe, LOCALE_SLANGUAGE, u"German (Germany)"},
      {kDeDe, LOCALE_SNATIVELANGNAME, u"Deutsch"},
      {kDeAt, LOCALE_SABBREVLANGNAME, u"DEA"},
      {kDeAt, LOCALE_SABBREVCTRYNAME, u"AUT"},
      {kFrFr, LOCALE_SDAYNAME7, u"dimanche"},
      {kFrFr, LOCALE_SMONTHNAME8, u"ao\u00FBt"},
  });
}

TEST(LocaleInfo, GenitiveMonthNamesWhereTheLocaleHasThem) {
  // The two Russian forms differ only in the last letter, U+044C against U+044F, which is why the
  // expected strings are spelled as escapes.
  EXPECT_EQ(Show(Info(0x0419, LOCALE_SMONTHNAME1)), Show(u"\u044F\u043D\u0432\u0430\u0440\u044C"));
  EXPECT_EQ(Show(Info(0x0419, LOCALE_SMONTHNAME1 | LOCALE_RETURN_GENITIVE_NAMES)),
            Show(u"\u044F\u043D\u0432\u0430\u0440\u044F"));
  // A locale without them gives the plain name.
  EXPECT_EQ(Show(Info(kEnUs, LOCALE_SMONTHNAME5 | LOCALE_RETURN_GENITIVE_NAMES)), "May");
  // Clearing the error first proves that the code read below was set by this call. Day names have
  // no genitive form, so the flag is refused there instead of being ignored as it is for English
  // months.
  SetLastError(0);
  WCHAR buffer[32];
  EXPECT_EQ(GetLocaleInfoW(kEnUs, LOCALE_SDAYNAME1 | LOCALE_RETURN_GENITIVE_NAMES, buffer, 32), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(LocaleInfo, NumbersAndBuffers) {
  DWORD number = 0;
  // With LOCALE_RETURN_NUMBER the buffer receives a DWORD, but its size is still counted in
  // WCHARs: 4 bytes are 2 units, both as the argument and as the result.
  EXPECT_EQ(GetLocaleInfoW(kEnUs, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                           reinterpret_cast<LPWSTR>(&number), 2), 2);
  EXPECT_EQ(number, 1252u);
  EXPECT_EQ(GetLocaleInfoW(0x0419, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                           reinterpret_cast<LPWSTR>(&number), 2), 2);
  EXPECT_EQ(number, 1251u);
  EXPECT_EQ(GetLocaleInfoW(kDeDe, LOCALE_ILANGUAGE | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&number), 2), 2);
  // The text form of this item is hexadecimal, "0407", so the number has to be 0x0407 and not
  // decimal 407.
  EXPECT_EQ(number, 0x0407u);
  // The size query works for numbers as well: no buffer is needed, and the answer is again 2.
  EXPECT_EQ(GetLocaleInfoW(kEnUs, LOCALE_IFIRSTDAYOFWEEK | LOCALE_RETURN_NUMBER, nullptr, 0), 2);

  // A row's count is passed on unchanged, so it must not exceed the 32 elements of the buffer used
  // in the loop.
  struct Failure {
    LCID locale;
    LCTYPE type;
    int count;
    DWORD error;
  };
  const Failure failures[] = {
      {kEnUs, LOCALE_SDECIMAL | LOCALE_RETURN_NUMBER, 2, ERROR_INVALID_FLAGS},  // not a number item
      {kEnUs, 0x7777, 32, ERROR_INVALID_FLAGS},                                  // no such item
      {0x9999, LOCALE_SDECIMAL, 32, ERROR_INVALID_PARAMETER},                    // no such locale
      {kEnUs, LOCALE_SMONTHNAME9, 4, ERROR_INSUFFICIENT_BUFFER},                 // "September"
      {kEnUs, LOCALE_SDECIMAL, -1, ERROR_INVALID_PARAMETER},
  };
  for (const Failure& f : failures) {
    WCHAR buffer[32];
    // Reset for each row, since neighbouring rows can expect the same code and a leftover value
    // would let a call that sets none pass.
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(f.locale, f.type, buffer, f.count), 0) << std::hex << f.type;
    EXPECT_EQ(GetLastError(), f.error) << std::hex << f.type;
  }
  // A count of 0 asks for the size, NUL included; exactly that size suffices.
  EXPECT_EQ(GetLocaleInfoW(kEnUs, LOCALE_SMONTHNAME9, nullptr, 0), 10);
  WCHAR exact[10];
  // "September" has 9 letters, so 10 units are the smallest buffer that works; the failing row
  // above offers 4.
  EXPECT_EQ(GetLocaleInfoW(kEnUs, LOCALE_SMONTHNAME9, exact, 10), 10);
  EXPECT_EQ(std::u16string(exact), u"September");
}

TEST(LocaleInfo, TheDefaultLocalesFollowTheThreadAndTheSetting) {
  // The threadsafe style runs the statement in a freshly started process, so the environment
  // variables and the thread locale set there can't leak into other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The parent sees only the exit status, so the child folds its checks into ok and reports them
  // as 0 or 1. With fr-FR as the default, the decimal separator is a comma under both default ids.
  // After SetThreadLocale(kEnUs) the thread's own id gives a full stop, while LOCALE_USER_DEFAULT
  // still gives the comma.
  EXPECT_EXIT(
      {
        setenv("QIVPLAT_LOCALE", "fr-FR", 1);
        bool ok = Info(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL) == u"," &&
                  Info(LOCALE_SYSTEM_DEFAULT, LOCALE_SDECIMAL) == u"," &&
                  Info(GetThreadLocale(), LOCALE_STHOUSAND) == u"\u00A0";
        SetThreadLocale(kEnUs);
        // The default ids stand for the user default, not for the thread's locale.
        ok = ok && Info(GetThreadLocale(), LOCALE_SDECIMAL) == u"." && Info(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL) == u",";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LocaleInfo, UserOverridesApplyToTheUserDefaultOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The override list is name=value pairs separated by semicolons, with values in UTF-8: the bytes
  // C2 A0 arrive as U+00A0. The unknown name "bogus" must not stop the entry after it from
  // applying. Asking for kDeDe by its id counts as asking for the user's locale, because de-DE is
  // the default here.
  EXPECT_EXIT(
      {
        setenv("QIVPLAT_LOCALE", "de-DE", 1);
        setenv("QIVPLAT_LOCALE_OVERRIDES", "sNegativeSign=\xC2\xA0;sDecimal=#;bogus=1;sTimeFormat=tt hh:mm", 1);
        bool ok = Info(kDeDe, LOCALE_SNEGATIVESIGN) == u"\u00A0" && Info(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL) == u"#" &&
                  Info(kDeDe, LOCALE_STIMEFORMAT) == u"tt hh:mm" &&
                  // What is not overridden, and what is asked without the user's settings, is the locale's.
                  Info(kDeDe, LOCALE_STHOUSAND) == u"." &&
                  Info(kDeDe, LOCALE_SDECIMAL | LOCALE_NOUSEROVERRIDE) == u"," &&
                  // Other locales are not the user's.
                  Info(kEnUs, LOCALE_SDECIMAL) == u"." && Info(kFrFr, LOCALE_SNEGATIVESIGN) == u"-";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(LocaleInfo, TheUsersShortDateDecidesOrderCenturyAndZeros) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The overridden picture "yy-MM-dd" must drive the derived items: year first gives 2, the
  // two-digit year gives century 0, and the doubled letters give zeros. LOCALE_NOUSEROVERRIDE goes
  // back to "M/d/yyyy" and so to 0 and 1.
  EXPECT_EXIT(
      {
        setenv("QIVPLAT_LOCALE", "en-US", 1);
        setenv("QIVPLAT_LOCALE_OVERRIDES", "sShortDate=yy-MM-dd;sDate=-", 1);
        bool ok = Info(LOCALE_USER_DEFAULT, LOCALE_IDATE) == u"2" && Info(LOCALE_USER_DEFAULT, LOCALE_ICENTURY) == u"0" &&
                  Info(LOCALE_USER_DEFAULT, LOCALE_IDAYLZERO) == u"1" &&
                  Info(LOCALE_USER_DEFAULT, LOCALE_IMONLZERO) == u"1" && Info(kEnUs, LOCALE_SDATE) == u"-" &&
                  // The locale's own settings stay what its picture gives.
                  Info(kEnUs, LOCALE_IDATE | LOCALE_NOUSEROVERRIDE) == u"0" &&
                  Info(kEnUs, LOCALE_ICENTURY | LOCALE_NOUSEROVERRIDE) == u"1" && Info(kDeDe, LOCALE_IDATE) == u"1";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The LPARAM carries a pointer to the caller's vector, which must outlive the enumeration. The
// name is copied into the vector.
BOOL CALLBACK CollectName(LPWSTR name, DWORD, LPARAM parameter) {
  auto* names = reinterpret_cast<std::vector<std::u16string>*>(parameter);
  names->push_back(name);
  // The cap ends an enumeration that would not stop by itself. A list that reached 1000 names
  // would be cut short, which would upset the size comparison in the test using it.
  return names->size() < 1000 ? TRUE : FALSE;
}

// Counts its calls through the LPARAM and asks to stop, so any count other than 1 means the FALSE
// was not honoured.
BOOL CALLBACK StopAtOnce(LPWSTR, DWORD, LPARAM parameter) {
  ++*reinterpret_cast<int*>(parameter);
  return FALSE;
}

// The comparison is exact and case-sensitive, so it also checks the spelling in which a name is
// listed.
bool Holds(const std::vector<std::u16string>& names, const std::u16string& name) {
  for (const std::u16string& n : names)
    if (n == name) return true;
  return false;
}

TEST(InstalledLocales, AreListedByKind) {
  std::vector<std::u16string> windows, sorts, all;
  EXPECT_TRUE(EnumSystemLocalesEx(&CollectName, LOCALE_WINDOWS, reinterpret_cast<LPARAM>(&windows), nullptr));
  EXPECT_TRUE(EnumSystemLocalesEx(&CollectName, LOCALE_ALTERNATE_SORTS, reinterpret_cast<LPARAM>(&sorts), nullptr));
  EXPECT_TRUE(EnumSystemLocalesEx(&CollectName, LOCALE_ALL, reinterpret_cast<LPARAM>(&all), nullptr));
  EXPECT_TRUE(Holds(windows, u"en-US"));
  EXPECT_TRUE(Holds(windows, u"de-AT"));
  EXPECT_FALSE(Holds(windows, u""));
  EXPECT_FALSE(Holds(windows, u"es-ES_tradnl"));
  EXPECT_TRUE(Holds(sorts, u"es-ES_tradnl"));
  // The two kinds together must make up the full list; a locale missing from it, or listed twice
  // in it, would show as a different size.
  EXPECT_EQ(all.size(), windows.size() + sorts.size());
  // LocaleNameToLCID returns 0 on failure, so each listed name must also be one that the name
  // lookup accepts.
  for (const std::u16string& name : windows) EXPECT_NE(LocaleNameToLCID(name.c_str(), 0), 0u) << Show(name);

  int calls = 0;
  // Stopping from the callback is not an error: the function still returns TRUE.
  EXPECT_TRUE(EnumSystemLocalesEx(&StopAtOnce, LOCALE_WINDOWS, reinterpret_cast<LPARAM>(&calls), nullptr));
  EXPECT_EQ(calls, 1);
  SetLastError(0);
  EXPECT_FALSE(EnumSystemLocalesEx(nullptr, LOCALE_WINDOWS, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ResolveLocaleName, FindsTheKnownLocaleThatStandsForTheName) {
  struct Case {
    std::u16string name;
    std::u16string resolved;  // empty: no match
  };
  // The rows cover case folding ("DE-at"), a bare language that gets its usual region, a script
  // that decides the region ("zh-Hant"), and an unknown region that falls back to the language
  // ("de-XX" to "de-DE"). An unknown language, an empty name and a non-ASCII name find nothing.
  const Case cases[] = {
      {u"de-AT", u"de-AT"}, {u"DE-at", u"de-AT"}, {u"de", u"de-DE"},     {u"en", u"en-US"},
      {u"fr", u"fr-FR"},    {u"sv", u"sv-SE"},    {u"zh-Hant", u"zh-TW"}, {u"de-XX", u"de-DE"},
      {u"xx-YY", u""},      {u"", u""},           {u"\u00E9", u""},
  };
  for (const Case& c : cases) {
    WCHAR buffer[LOCALE_NAME_MAX_LENGTH];
    const int length = ResolveLocaleName(c.name.c_str(), buffer, LOCALE_NAME_MAX_LENGTH);
    if (c.resolved.empty()) {
      EXPECT_EQ(length, 0) << Show(c.name);
    } else {
      // The length includes the NUL, so "de-AT" returns 6.
      EXPECT_EQ(length, static_cast<int>(c.resolved.size()) + 1) << Show(c.name);
      EXPECT_EQ(Show(buffer), Show(c.resolved)) << Show(c.name);
    }
  }
  // Three units would hold "de" itself, but the result is "de-DE" and needs 6, so the size check
  // must use the resolved name.
  WCHAR small[3];
  SetLastError(0);
  EXPECT_EQ(ResolveLocaleName(u"de", small, 3), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

// The zones are POSIX rules, so the tests do not depend on the installed tz database.
void ExpectZone(const char* tz, LONG bias, LONG daylightBias, SYSTEMTIME toDaylight, SYSTEMTIME toStandard) {
  // Runs only as the statement of a death test: it changes TZ for the process and leaves through
  // _Exit, so it doesn't return to its caller.
  setenv("TZ", tz, 1);
  TIME_ZONE_INFORMATION zone;
  const DWORD kind = GetTimeZoneInformation(&zone);
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  // The bias is the number of minutes to add to local time to get UTC, the same sign as in a POSIX
  // rule: "CET-1" gives -60 and "EST5" gives 300.
  bool ok = zone.Bias == bias && zone.StandardBias == 0 && zone.DaylightBias == daylightBias;
  // Without summer time the kind is UNKNOWN, which is a success, and month 0 marks the transition
  // dates as absent. The two expected dates are not looked at in this case.
  if (daylightBias == 0) {
    ok = ok && kind == TIME_ZONE_ID_UNKNOWN && zone.DaylightDate.wMonth == 0;
  } else {
    // Which kind is right depends on the day the test runs, so the C library's view of the present
    // moment decides.
    ok = ok && kind == (local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD);
    // A year of 0 marks a yearly rule in which wDay is the week of the month, 5 meaning the last.
    // "M10.5.0/3" therefore becomes month 10, wDay 5, wDayOfWeek 0, hour 3; a rule without an hour
    // means 2:00.
    for (const auto& [got, want] : {std::pair{zone.DaylightDate, toDaylight}, std::pair{zone.StandardDate, toStandard}}) {
      ok = ok && got.wYear == 0 && got.wMonth == want.wMonth && got.wDay == want.wDay &&
           got.wDayOfWeek == want.wDayOfWeek && got.wHour == want.wHour && got.wMinute == want.wMinute;
    }
  }
  // The bias in effect is what the C library gives for now.
  const LONG effective = zone.Bias + (kind == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
  // tm_gmtoff is in seconds east of UTC, hence the negation. In a Central European summer it is
  // 7200, giving -120, which equals the bias of -60 plus the daylight bias of -60.
  ok = ok && effective == -local.tm_gmtoff / 60;
  std::_Exit(ok ? 0 : 1);
}

TEST(TimeZone, ComesFromTheTzRules) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each zone needs its own death test because the helper ends the process. SYSTEMTIME lists the
  // day of the week before the day, so {0, 3, 0, 5, 2, ...} reads as March, Sunday, fifth week,
  // 2:00.
  EXPECT_EXIT(ExpectZone("UTC0", 0, 0, {}, {}), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(ExpectZone("XST-5:30", -330, 0, {}, {}), ::testing::ExitedWithCode(0), "");
  // Central Europe: last Sunday of March at 2:00, last Sunday of October at 3:00 (summer time).
  EXPECT_EXIT(ExpectZone("CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, {0, 3, 0, 5, 2, 0, 0, 0}, {0, 10, 0, 5, 3, 0, 0, 0}),
              ::testing::ExitedWithCode(0), "");
  // Eastern America: second Sunday of March, first Sunday of November, both at 2:00.
  EXPECT_EXIT(ExpectZone("EST5EDT,M3.2.0,M11.1.0", 300, -60, {0, 3, 0, 2, 2, 0, 0, 0}, {0, 11, 0, 1, 2, 0, 0, 0}),
              ::testing::ExitedWithCode(0), "");
  // The southern half: summer time spans the turn of the year.
  EXPECT_EXIT(ExpectZone("AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, {0, 10, 0, 1, 2, 0, 0, 0}, {0, 4, 0, 1, 3, 0, 0, 0}),
              ::testing::ExitedWithCode(0), "");
}

TEST(TimeZone, AChangedZoneIsSeenAtTheNextCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both zones are set in one process on purpose, since a result kept from the first call would
  // still give -120 where 300 is expected. The null pointer must give TIME_ZONE_ID_INVALID, which
  // is distinct from the UNKNOWN returned for a zone without summer time.
  EXPECT_EXIT(
      {
        TIME_ZONE_INFORMATION zone;
        setenv("TZ", "XST-2", 1);
        bool ok = GetTimeZoneInformation(&zone) == TIME_ZONE_ID_UNKNOWN && zone.Bias == -120;
        setenv("TZ", "YST5", 1);
        ok = ok && GetTimeZoneInformation(&zone) == TIME_ZONE_ID_UNKNOWN && zone.Bias == 300;
        SetLastError(0);
        ok = ok && GetTimeZoneInformation(nullptr) == TIME_ZONE_ID_INVALID && GetLastError() == ERROR_INVALID_PARAMETER;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
