// Formatting symbols (locale reads, defaults, case copies, Set) and patterns (both dialects, the comma
// rules, the Windows picture, the digit tests).
#include "qiv/gui/base/values/formatting.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "plat/datefmt.h"
#include "plat/nls.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/values/formatting_internal.h"
#include "qiv/gui/base/values/valueformat.h"

using namespace QivGuiBase;

namespace {

// The hex ids reappear in decimal in the Set tests, because Set reads a decimal id: 0x0409 is 1033
// and 0x0407 is 1031. German swaps the English comma and point, which shows which locale a symbol
// came from. The Arabic locale substitutes its own digits.
const unsigned long kEnUs = 0x0409;
const unsigned long kDeDe = 0x0407;
const unsigned long kFrFr = 0x040C;
const unsigned long kArEg = 0x0C01;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// The Windows thread locale belongs to one thread, so a body that changes it runs on a thread that
// ends with it and leaves the other tests unaffected. A failing ASSERT inside the body leaves only
// the body, not the calling test.
template <typename F>
void OnOwnThread(F body) {
  std::thread t(body);
  t.join();
}

// The tokens of a pattern, one word per token that writes something: "L:text" for literals, names
// for the kinds.
std::string Tokens(const FormattingPattern& pattern) {
  // Indexed by the negated token code, so the order must follow FormattingToken exactly: kTokHour
  // is -13 and "h" stands at index 13. A new kind needs its name at the matching place, or the
  // lookup yields a wrong name or reads past the end. Index 0 is only a filler, since zero tokens
  // are skipped before the lookup.
  static const char* const kNames[] = {"",       "0",     "#",     "?",     "group", "comma", "point",
                                       "dot",    "+",     "-",     "$",     "/",     ":",     "h",
                                       "hh",     "n",     "nn",    "s",     "ss",    "t",     "tt",
                                       "T",      "TT",    "y",     "yy",    "yyyy",  "d",     "dd",
                                       "ddd",    "dddd",  "Ddd",   "Dddd",  "DDD",   "DDDD",  "m",
                                       "mm",     "mmm",   "mmmm",  "Mmm",   "Mmmm",  "MMM",   "MMMM",
                                       "w",      "q",     "k",     "K",     "u",     "U",     "v",
                                       "vv",     "vvvv"};
  std::string out;
  // Steps through every index instead of jumping by token length, since the characters inside a
  // longer token hold 0. "dd" is kTokDay2 at index 0 and 0 at index 1.
  for (unsigned i = 0; i < pattern.GetLength(); ++i) {
    const int32_t token = pattern.GetToken(i);
    if (token == 0) continue;
    // The separating blank comes on top of a literal blank, so "Ddd DDD" gives "Ddd L:  DDD" with
    // two blanks: one is the literal's text, the other the separator.
    if (!out.empty()) out += ' ';
    // A positive token is the length of a literal starting at this very index, so its text is cut
    // straight from the pattern text.
    if (token > 0)
      out += "L:" + std::string(pattern.GetText().GetStr() + i, static_cast<size_t>(token));
    else
      out += kNames[-token];
  }
  return out;
}

std::string Own(const char* text) {
  // The pattern keeps a pointer to these symbols without owning them. They are a named local so
  // that they outlive the temporary pattern, which is destroyed at the end of the return
  // statement.
  FormattingSymbols symbols(kEnUs, false);
  return Tokens(FormattingPattern(text, &symbols));
}

std::string Win(const char* text) {
  FormattingSymbols symbols(kEnUs, false);
  return Tokens(FormattingPattern(text, true, &symbols));
}

// A doubled quote splits a literal in two: in "'It''s'" the first token covers "It" at index 1,
// and the second starts at the second inner quote, index 4, with length 2. A backslash takes a
// whole UTF-8 character, so the two bytes C3 A4 form one literal of length 2. A quote that is
// never closed drops its text but leaves the tokens before it.
TEST(FormattingPattern, OwnDialectTokens) {
  struct Case {
    const char* pattern;
    const char* tokens;
  } cases[] = {
      {"yyyy-mm-dd", "yyyy - mm - dd"},
      {"yyy", ""},
      {"yyyyy", "yyyy y"},
      {"yyyyyyy", "yyyy"},  // the rest, "yyy", writes nothing
      {"dd\\.mm", "dd L:. mm"},
      {"'at' hh:nn", "L:at L:  hh : nn"},
      {"'It''s'", "L:It L:'s"},
      {"'a''''b'", "L:a L:' L:'b"},
      {"'open", ""},
      {"d 'open", "d L: "},
      {"x\\", ""},  // a backslash at the end is dropped
      {"\\\xC3\xA4\\'", "L:\xC3\xA4 L:'"},
      {"Dddd DDDD dddd", "Dddd L:  DDDD L:  dddd"},
      {"Ddd DDD ddd d", "Ddd L:  DDD L:  ddd L:  d"},
      {"DD D Dd", "L:  L: "},
      {"Mmmm MMMM mmmm MMM Mmm mmm", "Mmmm L:  MMMM L:  mmmm L:  MMM L:  Mmm L:  mmm"},
      {"M MM Mm m mm", "L:  L:  L:  m L:  mm"},
      {"ddddd mmmmm", "dddd d L:  mmmm m"},
      {"hhh nnn sss ttt TTT", "hh h L:  nn n L:  ss s L:  tt t L:  TT T"},
      {"w q k K u U", "w L:  q L:  k L:  K L:  u L:  U"},
      {"v vv vvv vvvv vvvvv", "v L:  vv L:  L:  vvvv L:  vvvv v"},
      {"(<{}>)", "L:( L:< L:{ L:} L:> L:)"},
      {"#,##0.00;x%", "# group # # 0 point 0 0"},
      {"0.0.0", "0 point 0 dot 0"},
      {"+-$/:", "+ - $ / :"},
      {"abcxz", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Own(c.pattern), c.tokens) << c.pattern;
}

// The expected names are those of the own dialect, because both parsers produce the same token
// codes. Windows' "MM" therefore shows as "mm", its "mm" as "nn", and both "h" and "H" as "h".
// Digit placeholders have no meaning here, so "#" and "0" come out as literals.
TEST(FormattingPattern, WindowsDialectTokens) {
  struct Case {
    const char* pattern;
    const char* tokens;
  } cases[] = {
      {"d. MMMM yyyy", "d L:. L:  Mmmm L:  yyyy"},
      {"dd.MM.yy HH:mm:ss tt", "dd L:. mm L:. yy L:  hh L:: nn L:: ss L:  tt"},
      {"dddd, MMM d", "Dddd L:, L:  Mmm L:  d"},
      {"ddd yyy h H", "Ddd L:  L:  h L:  h"},
      {"'Uhr' H", "L:Uhr L:  h"},
      {"yyyyy MMMMM", "yyyy y L:  Mmmm m"},
      {"g#0", "L:g L:# L:0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Win(c.pattern), c.tokens) << c.pattern;
}

// In these rows the group size is the number of placeholders from the first grouping comma to the
// next one, or to the decimal point or the end. "#,##,##0" gives 2, although three placeholders
// follow its last comma. A comma directly after a grouping comma turns plain and does not end the
// count, so "#,,##0" still gives 3.
TEST(FormattingPattern, Commas) {
  struct Case {
    const char* pattern;
    unsigned groupSize;
    const char* tokens;
  } cases[] = {
      {"#,##0.00", 3, "# group # # 0 point 0 0"},
      {"#,###", 3, "# group # # #"},
      {"#,##,##0", 2, "# group # # group # # 0"},
      {"#,###,", 3, "# group # # # comma"},
      {"#,##,", 2, "# group # # comma"},
      {",##0", 0, "comma # # 0"},           // before any placeholder
      {"0.0,0", 0, "0 point 0 comma 0"},    // after the decimal point
      {"#,", 0, "# comma"},                 // no placeholder after the only one
      {"#,,##0", 3, "# group comma # # 0"}, // nothing between the first two
      {"0,00,0,,0", 2, "0 group 0 0 group 0 group comma 0"},
  };
  for (const Case& c : cases) {
    FormattingSymbols symbols(kEnUs, false);
    FormattingPattern pattern(c.pattern, &symbols);
    EXPECT_EQ(Tokens(pattern), c.tokens) << c.pattern;
    EXPECT_EQ(pattern.GetGroupSize(), c.groupSize) << c.pattern;
  }
  // Indexes count characters of the text: the commas stand at 1 and 4, the point at 8, and the
  // fraction digits at 9 and 10.
  FormattingPattern pattern("#,##,##0.0#", nullptr);
  EXPECT_EQ(pattern.GetFirstDigit(), 0u);
  EXPECT_EQ(pattern.GetFirstGroup(), 1u);
  EXPECT_EQ(pattern.GetLastGroup(), 4u);
  EXPECT_EQ(pattern.GetDecimalPoint(), 8u);
  EXPECT_EQ(pattern.GetFractionDigits(), 2u);
  EXPECT_EQ(pattern.GetLastFractionDigit(), 10u);
  FormattingPattern none("'x'", nullptr);
  // The text length, 3 here, stands for "none", since 0 is a valid index. Callers must compare
  // with GetLength() before using such an index.
  EXPECT_EQ(none.GetFirstDigit(), 3u);
  EXPECT_EQ(none.GetFirstGroup(), 3u);
  EXPECT_EQ(none.GetDecimalPoint(), 3u);
  EXPECT_EQ(none.GetLastFractionDigit(), 3u);
}

TEST(FormattingPattern, DigitTests) {
  FormattingPattern pattern("0.0#", nullptr);
  // Starts at a value that no call below gives, so the checks for 0 prove that a false result also
  // resets the count.
  unsigned count = 7;
  EXPECT_FALSE(pattern.Test(2, 2));
  EXPECT_FALSE(pattern.Test(2, 2, count));
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(pattern.Test(2, 4, count));
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(pattern.Test(1, 2));  // the decimal point
  EXPECT_FALSE(pattern.Test(3, 1, count));
  EXPECT_EQ(count, 0u);
  // Past the end: only the pattern's own tokens count.
  EXPECT_TRUE(pattern.Test(0, 1000, count));
  // The three placeholders stand at 0, 2 and 3; the upper bound of 1000 is cut to the pattern's
  // length.
  EXPECT_EQ(count, 3u);
  FormattingPattern empty("", nullptr);
  EXPECT_FALSE(empty.Test(0, 10, count));
  EXPECT_FALSE(empty.HasTokens());
  // A null text behaves like an empty one: no tokens and an empty picture.
  FormattingPattern null(nullptr, nullptr);
  EXPECT_FALSE(null.HasTokens());
  EXPECT_EQ(S(null.GetWin32DateTimePattern()), "");
}

// The locale shapes the result, because separators are written as the symbols' text and not as the
// pattern's own "/" and ":". The same "dd/mm/yyyy" gives '.' between its fields in German and '/'
// in English.
std::string Win32Picture(const char* text, bool win32, unsigned long locale) {
  FormattingSymbols symbols(locale, false);
  FormattingPattern pattern(text, win32, &symbols);
  return S(pattern.GetWin32DateTimePattern());
}

TEST(FormattingPattern, WindowsPictures) {
  EXPECT_EQ(Win32Picture("dd/mm/yyyy hh:nn", false, kDeDe), "dd'.'MM'.'yyyy' 'HH':'mm");
  EXPECT_EQ(Win32Picture("d. MMMM yyyy", true, kDeDe), "d'. 'MMMM' 'yyyy");
  // An empty quoted section keeps neighbouring fields from merging: "mMmm" is a month number
  // followed by a short name, and without the section the picture would read MMMM, the long name.
  // "\'" gives four quotes: one opens, two stand for the literal quote, one closes. In "d$w q k K
  // u U v" only the six blanks are left in quotes, as the currency is empty and the other tokens
  // have no Windows field.
  struct Case {
    const char* pattern;
    bool win32;
    const char* picture;
  } cases[] = {
      {"dd/mm/yyyy hh:nn", false, "dd'/'MM'/'yyyy' 'HH':'mm"},
      {"Dddd, d Mmmm yyyy", false, "dddd,' 'd' 'MMMM' 'yyyy"},  // the comma is plain
      {"DDD mmm ddd MMM", false, "ddd' 'MMM' 'ddd' 'MMM"},
      {"'It''s' h", false, "'It''s 'H"},
      {"\\'", false, "''''"},
      {"d 'o''clock'", false, "d' o''clock'"},
      {"h:n:s t TT", false, "H':'m':'s' 't' 'tt"},
      {"y yy -+.,", false, "y' 'yy' '-+.,"},
      // Tokens with no Windows field write an empty quoted section, which also keeps fields apart.
      {"d#d", false, "d''d"},
      {"d$w q k K u U v", false, "d'      '"},
      {"#\\x", false, "'x'"},
      {"0", false, "''"},
      // Fields of one letter that follow each other stay two fields.
      {"yyyyy", false, "yyyy''y"},
      {"mMmm", false, "M''MMM"},
      {"dDddd", false, "d''dddd"},
      {"hhh", false, "HH''H"},
      // Separators join the quoted section before them, and literals join them.
      {"d/:m", false, "d'/:'M"},
      {"d /m", false, "d' /'M"},
      {"d/ m", false, "d'/ 'M"},
      {"HH:mm", true, "HH':'mm"},
      {"dddd", true, "dddd"},
      {"''", false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Win32Picture(c.pattern, c.win32, kEnUs), c.picture) << c.pattern;
  // Separator texts with quotes are doubled inside the quotes.
  FormattingSymbols symbols(kEnUs, false);
  // The date separator becomes a'b and the time separator a single quote. Written back in quotes
  // they are 'a''b' and ''''.
  symbols.Set("[/] 'a''b' [:] ''''");
  FormattingPattern pattern("d/m:s", &symbols);
  EXPECT_EQ(S(pattern.GetWin32DateTimePattern()), "d'a''b'M''''s");
}

// What the picture translated from a Windows-dialect pattern gives through Windows' formatter is what
// the pattern itself writes: random pictures of fields, literals and quotes.
TEST(FormattingPattern, WindowsPicturesAgreeWithTheSystemFormatter) {
  // The letters d, M and y occur twice, which makes runs of them, and so the longer fields, more
  // frequent.
  const char alphabet[] = "dMyhHmsdMy .,/:-'xg";
  // A fixed start value gives the same pictures on each run, so a failure can be repeated. The
  // unsigned arithmetic wraps by definition, and the generator returns upper bits because the low
  // bits of such a sequence repeat quickly.
  uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  };
  SYSTEMTIME st{};
  st.wYear = 2024;
  st.wMonth = 3;
  st.wDay = 5;
  st.wHour = 9;
  st.wMinute = 7;
  st.wSecond = 3;
  // Must name the same moment as st above, or the two formatters would disagree on every field.
  // The one-digit values make a missing or extra leading zero visible, as in "5" against "05".
  datetime moment{2024, 3, 5, 9, 7, 3};
  unsigned compared = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const unsigned length = 1 + next() % 12;
    // Subtracting 1 keeps the array's terminating zero from being drawn.
    for (unsigned i = 0; i < length; ++i) text += alphabet[next() % (sizeof alphabet - 1)];
    // Windows counts "yyy" as the full year; the library's pictures ignore it.
    bool yyy = false;
    for (size_t i = 0; i < text.size();) {
      size_t j = i;
      while (j < text.size() && text[j] == text[i]) ++j;
      // Runs are read in fours, so a remainder of three leaves "yyy": 3 and 7 are caught, 5 is
      // not. The scan ignores quotes, so a quoted "yyy" is skipped as well, which only costs a
      // comparison.
      if (text[i] == 'y' && (j - i) % 4 == 3) yyy = true;
      i = j;
    }
    if (yyy) continue;
    FormattingSymbols symbols(kEnUs, false);
    FormattingPattern pattern(text.c_str(), true, &symbols);
    DateTimeFormattingData data(moment);
    const std::string own = S(ValueFormatter::Format(pattern, data, false));
    const WideStr picture(pattern.GetWin32DateTimePattern());
    std::u16string system;
    ASSERT_TRUE(QivPlat::FormatDateTimePicture(kEnUs, false, 0, st, picture.GetStr(), system));
    EXPECT_EQ(own, S(AnsiStr(system.c_str()))) << text << " -> " << S(pattern.GetWin32DateTimePattern());
    ++compared;
  }
  // Guards against a skip rule that drops so many rounds that the test passes while checking
  // little.
  EXPECT_GT(compared, 2000u);
}

TEST(FormattingSymbols, DefaultsAndLocaleReads) {
  FormattingSymbols us(kEnUs, false);
  EXPECT_EQ(S(us.GetPlus()), "+");  // the locale has none
  EXPECT_EQ(S(us.GetMinus()), "-");
  EXPECT_EQ(S(us.GetGroup()), ",");
  EXPECT_EQ(S(us.GetDecimal()), ".");
  EXPECT_EQ(S(us.GetTimeSep()), ":");
  EXPECT_EQ(S(us.GetDateSep()), "/");
  EXPECT_EQ(S(us.GetTimeMarkShort(0, false, false)), "AM");
  EXPECT_EQ(S(us.GetTimeMarkLong(1, false, true)), "pm");
  EXPECT_EQ(S(us.GetTimeMarkShort(1, true, true)), "PM");  // upper wins
  EXPECT_EQ(S(us.GetTimeMarkShort(2, false, false)), "");
  // Day 0 is Sunday, the locale's seventh name.
  EXPECT_EQ(S(us.GetDayLong(0, false, false)), "Sunday");
  EXPECT_EQ(S(us.GetDayLong(1, false, false)), "Monday");
  EXPECT_EQ(S(us.GetDayShort(6, true, false)), "SAT");
  EXPECT_EQ(S(us.GetDayLong(2, false, true)), "tuesday");
  EXPECT_EQ(S(us.GetDayLong(2, false, false)), "Tuesday");  // the copies leave the text as it was
  EXPECT_EQ(S(us.GetDayLong(7, false, false)), "");
  EXPECT_EQ(S(us.GetMonthShort(12, false, false)), "");
  EXPECT_EQ(S(us.GetMonthShort(11, false, false)), "Dec");
  EXPECT_EQ(S(us.GetMonthLong(0, true, false)), "JANUARY");

  FormattingSymbols de(kDeDe, false);
  EXPECT_EQ(S(de.GetDecimal()), ",");
  EXPECT_EQ(S(de.GetGroup()), ".");
  EXPECT_EQ(S(de.GetDateSep()), ".");
  EXPECT_EQ(S(de.GetMonthLong(2, false, false)), "M\xC3\xA4rz");
  // The case change works on characters, not bytes: the two-byte C3 A4 becomes C3 84.
  EXPECT_EQ(S(de.GetMonthLong(2, true, false)), "M\xC3\x84RZ");
  EXPECT_EQ(S(de.GetDayLong(0, false, false)), "Sonntag");

  // An unknown locale gives the defaults.
  FormattingSymbols unknown(0x7777, false);
  // For a locale that gives nothing, separators fall back to their one-character defaults, names
  // to "?", and digits to themselves.
  EXPECT_EQ(S(unknown.GetDecimal()), ".");
  EXPECT_EQ(S(unknown.GetDayLong(0, false, false)), "?");
  EXPECT_EQ(unknown.GetDigit('3'), u'3');
}

TEST(FormattingSymbols, CurrencyOnlyForMoneyOrWhenSet) {
  FormattingSymbols plain(kDeDe, false);
  EXPECT_EQ(S(plain.GetCurrency()), "");
  FormattingSymbols money(kDeDe, true);
  EXPECT_EQ(S(money.GetCurrency()), "\xE2\x82\xAC");
  EXPECT_EQ(S(money.GetDecimal()), ",");
  FormattingSymbols dollars(kEnUs, true);
  EXPECT_EQ(S(dollars.GetCurrency()), "$");
  // The currency was already read as empty above, so this also shows that Set replaces a symbol
  // that has been read before.
  plain.Set("[$] 'EUR'");
  EXPECT_EQ(S(plain.GetCurrency()), "EUR");
  // In a number, too.
  FormattingSymbols none(kEnUs, false);
  FormattingPattern pattern("$#,##0", &none);
  IntegerFormattingData value(1234);
  EXPECT_EQ(S(ValueFormatter::Format(pattern, value, nullptr, 0)), "1,234");
}

TEST(FormattingSymbols, Set) {
  FormattingSymbols symbols(kEnUs, false);
  // 1031 is 0x0407, German. Set returns the object itself, so calls can be chained.
  EXPECT_EQ(&symbols.Set("1031 [.] ',' [,] '.'"), &symbols);
  EXPECT_EQ(symbols.GetLocale(), kDeDe);
  EXPECT_EQ(S(symbols.GetDecimal()), ",");
  EXPECT_EQ(S(symbols.GetGroup()), ".");
  EXPECT_EQ(S(symbols.GetDateSep()), ".");  // read under the new locale
  symbols.Set("[$] 'EUR'");
  EXPECT_EQ(S(symbols.GetCurrency()), "EUR");
  // The empty text discards the comma set earlier. The comma seen next is the German locale's own,
  // which is why the result looks unchanged.
  symbols.Set("[.] ''");
  EXPECT_EQ(S(symbols.GetDecimal()), ",");  // from the locale again: German
  // Blanks may stand inside the brackets and before the text, or be missing altogether. The four
  // quotes within 'p''''q' are two doubled ones and give p''q. The word "junk" and the unknown
  // symbol "?" are passed over without stopping the items after them.
  symbols.Set("[ - ]  'minus''s'[+]'p''''q'  [:]'a''b''' [/] 'x' junk [? ] 'y' [,]");
  EXPECT_EQ(S(symbols.GetMinus()), "minus's");
  EXPECT_EQ(S(symbols.GetPlus()), "p''q");
  EXPECT_EQ(S(symbols.GetTimeSep()), "a'b'");
  EXPECT_EQ(S(symbols.GetDateSep()), "x");
  EXPECT_EQ(S(symbols.GetGroup()), ".");  // "[,]" without a text assigns nothing
  // A text without its closing quote assigns nothing, so the decimal symbol keeps its comma.
  symbols.Set("[.] 'unclosed");
  EXPECT_EQ(S(symbols.GetDecimal()), ",");
  symbols.Set(nullptr);
  symbols.Set("0 [$] 'kr'");
  EXPECT_EQ(symbols.GetLocale(), kDeDe);  // 0 keeps the locale
  EXPECT_EQ(S(symbols.GetCurrency()), "kr");
  // Filled caches stay when the locale changes.
  symbols.Set("1033");
  EXPECT_EQ(symbols.GetLocale(), kEnUs);
  EXPECT_EQ(S(symbols.GetDecimal()), ",");
  EXPECT_EQ(S(symbols.GetMonthLong(2, false, false)), "March");  // first read now: English
}

TEST(FormattingSymbols, ReadsLeaveTheThreadLocale) {
  OnOwnThread([] {
    // French differs from the German symbols under test, so a read that used the thread's locale
    // by mistake would show in the group separator and the day name.
    ASSERT_TRUE(SetThreadLocale(kFrFr));
    FormattingSymbols de(kDeDe, false);
    EXPECT_EQ(S(de.GetGroup()), ".");  // German, not the thread's French
    EXPECT_EQ(S(de.GetDayLong(1, false, false)), "Montag");
    EXPECT_EQ(GetThreadLocale(), kFrFr);
    FormattingSymbols unknown(0x7777, false);
    EXPECT_EQ(S(unknown.GetMinus()), "-");
    // The thread's locale must also survive a read for a locale that the system does not know.
    EXPECT_EQ(GetThreadLocale(), kFrFr);
  });
}

TEST(FormattingSymbols, NativeDigits) {
  FormattingSymbols arabic(kArEg, false);
  EXPECT_EQ(arabic.GetDigit('5'), 0x0665);
  EXPECT_EQ(arabic.GetDigit('0'), 0x0660);
  EXPECT_EQ(arabic.GetDigit('x'), u'?');
  FormattingSymbols us(kEnUs, false);
  EXPECT_EQ(us.GetDigit('5'), u'5');
  // "/" and ":" are the characters just before "0" and just after "9", so these two checks pin
  // both ends of the accepted range.
  EXPECT_EQ(us.GetDigit('/'), u'?');
  EXPECT_EQ(us.GetDigit(':'), u'?');
  // Numbers come out in them.
  FormattingPattern pattern("#,##0", &arabic);
  IntegerFormattingData value(1250);
  const AnsiStr text = ValueFormatter::Format(pattern, value, nullptr, 0);
  const WideStr wide(text);
  // An ASSERT, because the lines below index into the text. 1250 gives five units: a digit, the
  // group separator at index 1, then three digits. The text is widened first, since each Arabic
  // digit takes two bytes in UTF-8.
  ASSERT_EQ(wide.GetLen(), 5u) << S(text);
  EXPECT_EQ(wide.GetStr()[0], 0x0661);
  EXPECT_EQ(wide.GetStr()[2], 0x0662);
  EXPECT_EQ(wide.GetStr()[4], 0x0660);
}

TEST(FormattingPattern, OwnSymbolsWithoutSymbols) {
  // The pattern's own symbols are those of the system default locale; freed with it (the leak
  // checker would see them otherwise).
  FormattingPattern pattern("#,##0.00", nullptr);
  // Must stop the test on failure, as the next lines dereference the pointer.
  ASSERT_NE(pattern.GetSymbols(), nullptr);
  // GetLocale returns the id as it was given, the constant for the system default, and not the id
  // of the locale it resolves to.
  EXPECT_EQ(pattern.GetSymbols()->GetLocale(), static_cast<unsigned long>(LOCALE_SYSTEM_DEFAULT));
  EXPECT_FALSE(pattern.GetSymbols()->IsMonetary());
}

}  // namespace
