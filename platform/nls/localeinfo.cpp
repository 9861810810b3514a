// Locale information: what GetLocaleInfoW gives for a locale, read from ICU once per locale and
// mended where Windows gives another value than CLDR, plus the user's own settings.
#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/unumsys.h>
#include <unicode/ustring.h>

#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kernel/environment.h"
#include "nls/nls_internal.h"
#include "plat/nls.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

// ---------------------------------------------------------------------------------------------------
// Where Windows and CLDR part ways. Rules that hold for every locale come first, then the settings of
// single locales, each with the reason.

// Windows keeps its number and date settings free of the narrow no-break space that CLDR puts into
// French grouping and English times: grouping gets the no-break space, pictures a plain space.
constexpr char16_t kNarrowNoBreakSpace = 0x202F;
constexpr char16_t kNoBreakSpace = 0x00A0;

// Windows writes the minus of its number settings as the ASCII hyphen-minus; CLDR uses U+2212 in
// the Nordic, Baltic and Slovenian locales and puts direction marks around it in right-to-left ones.
// Windows also leaves the positive sign empty, where CLDR always gives "+".
bool IsDirectionMark(char16_t c) { return c == 0x200E || c == 0x200F || c == 0x061C; }

struct Override {
  const char* locale;
  LCTYPE type;
  const char16_t* value;
};

constexpr Override kOverrides[] = {
    // CLDR groups Austrian numbers with a no-break space; Windows keeps the German full stop.
    {"de-AT", LOCALE_STHOUSAND, u"."},
    // CLDR uses the right single quotation mark, Windows the ASCII apostrophe.
    {"de-CH", LOCALE_STHOUSAND, u"'"},
    {"de-CH", LOCALE_SMONTHOUSANDSEP, u"'"},
    // Windows writes Danish dates with hyphens and times with colons; CLDR uses dots for both.
    {"da-DK", LOCALE_SSHORTDATE, u"dd-MM-yyyy"},
    {"da-DK", LOCALE_STIMEFORMAT, u"HH:mm:ss"},
    // Windows' long Danish date has no day name.
    {"da-DK", LOCALE_SLONGDATE, u"d. MMMM yyyy"},
    // Windows' short Spanish date has two-digit days and months.
    {"es-ES", LOCALE_SSHORTDATE, u"dd/MM/yyyy"},
    {"es-ES_tradnl", LOCALE_SSHORTDATE, u"dd/MM/yyyy"},
    // Windows' long British date has no day name; its day markers are upper case.
    {"en-GB", LOCALE_SLONGDATE, u"dd MMMM yyyy"},
    {"en-GB", LOCALE_S1159, u"AM"},
    {"en-GB", LOCALE_S2359, u"PM"},
    // Windows' long Swedish date reads "den 3 mars 2024".
    {"sv-SE", LOCALE_SLONGDATE, u"'den 'd MMMM yyyy"},
};

// Windows gives two fraction digits in the number settings of every locale; CLDR's decimal
// pattern allows three.
constexpr unsigned kFractionDigits = 2;

// ---------------------------------------------------------------------------------------------------
// The items a locale answers.

enum class Kind { Text, Number };

struct Item {
  LCTYPE type;
  Kind kind;
};

// The user's own settings, by the names of the user's international settings.
struct OverrideName {
  const char* name;
  LCTYPE type;
};

constexpr OverrideName kOverrideNames[] = {
    {"sDecimal", LOCALE_SDECIMAL},           {"sThousand", LOCALE_STHOUSAND},
    {"sNegativeSign", LOCALE_SNEGATIVESIGN}, {"sPositiveSign", LOCALE_SPOSITIVESIGN},
    {"sCurrency", LOCALE_SCURRENCY},         {"sMonDecimalSep", LOCALE_SMONDECIMALSEP},
    {"sMonThousandSep", LOCALE_SMONTHOUSANDSEP}, {"sDate", LOCALE_SDATE},
    {"sTime", LOCALE_STIME},                 {"sShortDate", LOCALE_SSHORTDATE},
    {"sLongDate", LOCALE_SLONGDATE},         {"sTimeFormat", LOCALE_STIMEFORMAT},
    {"s1159", LOCALE_S1159},                 {"s2359", LOCALE_S2359},
    {"iLZero", LOCALE_ILZERO},               {"sGrouping", LOCALE_SGROUPING},
};

bool IsNumberItem(LCTYPE type) {
  switch (type) {
    case LOCALE_ILANGUAGE:
    case LOCALE_IDEFAULTANSICODEPAGE:
    case LOCALE_IDIGITS:
    case LOCALE_ILZERO:
    case LOCALE_IDIGITSUBSTITUTION:
    case LOCALE_IDATE:
    case LOCALE_ILDATE:
    case LOCALE_ITIME:
    case LOCALE_ITIMEMARKPOSN:
    case LOCALE_ICENTURY:
    case LOCALE_ITLZERO:
    case LOCALE_IDAYLZERO:
    case LOCALE_IMONLZERO:
    case LOCALE_IFIRSTDAYOFWEEK:
      return true;
    default:
      return false;
  }
}

// One locale's answers, built in full on its first use and kept for the life of the process.
class LocaleData {
 public:
  // Null for an item the layer does not know.
  const std::u16string* Find(LCTYPE type) const {
    for (const auto& [key, value] : items_)
      if (key == type) return &value;
    return nullptr;
  }
  void Put(LCTYPE type, std::u16string value) {
    for (auto& [key, old] : items_) {
      if (key == type) {
        old = std::move(value);
        return;
      }
    }
    items_.emplace_back(type, std::move(value));
  }

 private:
  std::vector<std::pair<LCTYPE, std::u16string>> items_;
};

std::u16string FromUtf8(const char* text) { return Utf8ToUtf16(text != nullptr ? text : ""); }

std::u16string Decimal(unsigned value) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

std::u16string NumberSymbol(UNumberFormat* format, UNumberFormatSymbol symbol) {
  UChar buffer[64];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = format != nullptr ? unum_getSymbol(format, symbol, buffer, 64, &status) : 0;
  if (U_FAILURE(status) || length <= 0) return std::u16string();
  return std::u16string(buffer, static_cast<size_t>(length));
}

std::u16string GroupSeparator(std::u16string text) {
  for (char16_t& c : text)
    if (c == kNarrowNoBreakSpace) c = kNoBreakSpace;
  return text;
}

std::u16string MinusSign(const std::u16string& text) {
  std::u16string sign;
  for (char16_t c : text) {
    if (IsDirectionMark(c)) continue;
    sign += c == 0x2212 ? u'-' : c;
  }
  return sign.empty() ? u"-" : sign;
}

// "3;0" for groups of three, "3;2;0" for a first group of three and then groups of two.
std::u16string Grouping(UNumberFormat* format) {
  if (format == nullptr) return u"3;0";
  const int32_t primary = unum_getAttribute(format, UNUM_GROUPING_SIZE);
  const int32_t secondary = unum_getAttribute(format, UNUM_SECONDARY_GROUPING_SIZE);
  if (primary <= 0) return u"0";
  std::u16string text = Decimal(static_cast<unsigned>(primary));
  if (secondary > 0 && secondary != primary) text += u";" + Decimal(static_cast<unsigned>(secondary));
  return text + u";0";
}

bool IsPictureLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// An ICU date or time pattern as a Windows picture. Fields Windows has no letter for are dropped;
// literal text stays literal, quoted where it holds letters. With longYear every year is written
// with four digits (Windows' short dates carry the century where CLDR's often do not).
std::u16string ToPicture(const std::u16string& pattern, bool longYear) {
  std::u16string picture, literal;
  auto flushLiteral = [&] {
    if (literal.empty()) return;
    bool quote = false;
    for (char16_t c : literal)
      if (IsPictureLetter(c) || c == u'\'') quote = true;
    if (!quote) {
      picture += literal;
    } else {
      picture += u'\'';
      for (char16_t c : literal) {
        picture += c;
        if (c == u'\'') picture += u'\'';
      }
      picture += u'\'';
    }
    literal.clear();
  };
  auto addLiteral = [&](char16_t c) {
    if (IsDirectionMark(c)) return;
    literal += (c == kNarrowNoBreakSpace || c == kNoBreakSpace) ? u' ' : c;
  };
  for (size_t i = 0; i < pattern.size();) {
    const char16_t c = pattern[i];
    if (c == u'\'') {
      if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
        addLiteral(u'\'');
        i += 2;
        continue;
      }
      for (++i; i < pattern.size(); ++i) {
        if (pattern[i] == u'\'') {
          if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
            addLiteral(u'\'');
            ++i;
            continue;
          }
          break;
        }
        addLiteral(pattern[i]);
      }
      ++i;
      continue;
    }
    if (!IsPictureLetter(c)) {
      addLiteral(c);
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    i += run;
    const char16_t* field = nullptr;
    switch (c) {
      case u'd': field = run >= 2 ? u"dd" : u"d"; break;
      case u'E': case u'c': field = run >= 4 ? u"dddd" : u"ddd"; break;
      case u'M': case u'L': field = run >= 4 ? u"MMMM" : run == 3 ? u"MMM" : run == 2 ? u"MM" : u"M"; break;
      case u'y': case u'Y': case u'u': field = (run == 2 && !longYear) ? u"yy" : u"yyyy"; break;
      case u'G': field = u"gg"; break;
      case u'h': case u'K': field = run >= 2 ? u"hh" : u"h"; break;
      case u'H': case u'k': field = run >= 2 ? u"HH" : u"H"; break;
      case u'm': field = run >= 2 ? u"mm" : u"m"; break;
      case u's': field = run >= 2 ? u"ss" : u"s"; break;
      case u'a': case u'b': case u'B': field = u"tt"; break;
      default: break;
    }
    if (field == nullptr) continue;
    flushLiteral();
    picture += field;
  }
  flushLiteral();
  // A dropped field leaves its separator behind at the end.
  while (!picture.empty() && picture.back() == u' ') picture.pop_back();
  return picture;
}

std::u16string DatePattern(const char* icuName, UDateFormatStyle timeStyle, UDateFormatStyle dateStyle) {
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* format = udat_open(timeStyle, dateStyle, icuName, nullptr, 0, nullptr, 0, &status);
  if (U_FAILURE(status) || format == nullptr) return std::u16string();
  UChar buffer[256];
  const int32_t length = udat_toPattern(format, false, buffer, 256, &status);
  udat_close(format);
  if (U_FAILURE(status) || length <= 0) return std::u16string();
  return std::u16string(buffer, static_cast<size_t>(length));
}

std::u16string DateSymbol(UDateFormat* format, UDateFormatSymbolType type, int32_t index) {
  if (format == nullptr) return std::u16string();
  UChar buffer[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = udat_getSymbols(format, type, index, buffer, 128, &status);
  if (U_FAILURE(status) || length <= 0) return std::u16string();
  return std::u16string(buffer, static_cast<size_t>(length));
}

// Parts of a picture, quoted text skipped.
struct PictureField {
  char16_t letter;
  size_t length;
};

std::vector<PictureField> FieldsOf(const std::u16string& picture) {
  std::vector<PictureField> fields;
  for (size_t i = 0; i < picture.size();) {
    if (picture[i] == u'\'') {
      for (++i; i < picture.size() && picture[i] != u'\''; ++i) {
      }
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == picture[i]) ++run;
    if (IsPictureLetter(picture[i])) fields.push_back({picture[i], run});
    i += run;
  }
  return fields;
}

// The first literal character after the first field of one of the letters; the fallback without.
std::u16string SeparatorAfter(const std::u16string& picture, const char16_t* letters, const char16_t* fallback) {
  for (size_t i = 0; i < picture.size(); ++i) {
    if (picture[i] == u'\'') return fallback;
    if (std::u16string_view(letters).find(picture[i]) == std::u16string_view::npos) continue;
    size_t j = i;
    while (j < picture.size() && picture[j] == picture[i]) ++j;
    if (j < picture.size() && !IsPictureLetter(picture[j]) && picture[j] != u'\'' && picture[j] != u' ')
      return std::u16string(1, picture[j]);
    return fallback;
  }
  return fallback;
}

// 0 month first, 1 day first, 2 year first; day names do not count.
unsigned OrderOf(const std::u16string& picture) {
  for (const PictureField& field : FieldsOf(picture)) {
    if (field.letter == u'M') return 0;
    if (field.letter == u'd' && field.length <= 2) return 1;
    if (field.letter == u'y') return 2;
  }
  return 0;
}

bool HasField(const std::u16string& picture, char16_t letter, size_t length) {
  for (const PictureField& field : FieldsOf(picture))
    if (field.letter == letter && field.length == length) return true;
  return false;
}

void BuildNames(LocaleData& data, const char* icuName) {
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* format = udat_open(UDAT_DEFAULT, UDAT_DEFAULT, icuName, nullptr, 0, nullptr, 0, &status);
  if (U_FAILURE(status)) format = nullptr;
  // ICU counts the week from Sunday (1), Windows' day items from Monday.
  for (int day = 0; day < 7; ++day) {
    const int32_t icuDay = (day + 1) % 7 + 1;
    data.Put(LOCALE_SDAYNAME1 + static_cast<LCTYPE>(day), DateSymbol(format, UDAT_STANDALONE_WEEKDAYS, icuDay));
    data.Put(LOCALE_SABBREVDAYNAME1 + static_cast<LCTYPE>(day),
             DateSymbol(format, UDAT_STANDALONE_SHORT_WEEKDAYS, icuDay));
  }
  // The plain names are the nominative (stand-alone) forms; the genitive ones, which a date with a
  // day number uses, are the format forms and are kept under the flag's bit.
  for (int month = 0; month < 12; ++month) {
    const LCTYPE offset = static_cast<LCTYPE>(month);
    data.Put(LOCALE_SMONTHNAME1 + offset, DateSymbol(format, UDAT_STANDALONE_MONTHS, month));
    data.Put(LOCALE_SABBREVMONTHNAME1 + offset, DateSymbol(format, UDAT_STANDALONE_SHORT_MONTHS, month));
    data.Put(LOCALE_RETURN_GENITIVE_NAMES | (LOCALE_SMONTHNAME1 + offset), DateSymbol(format, UDAT_MONTHS, month));
    data.Put(LOCALE_RETURN_GENITIVE_NAMES | (LOCALE_SABBREVMONTHNAME1 + offset),
             DateSymbol(format, UDAT_SHORT_MONTHS, month));
  }
  // A thirteenth month exists only in calendars that have one.
  data.Put(LOCALE_SMONTHNAME13, DateSymbol(format, UDAT_STANDALONE_MONTHS, 12));
  data.Put(LOCALE_SABBREVMONTHNAME13, DateSymbol(format, UDAT_STANDALONE_SHORT_MONTHS, 12));
  data.Put(LOCALE_RETURN_GENITIVE_NAMES | LOCALE_SMONTHNAME13, DateSymbol(format, UDAT_MONTHS, 12));
  data.Put(LOCALE_RETURN_GENITIVE_NAMES | LOCALE_SABBREVMONTHNAME13, DateSymbol(format, UDAT_SHORT_MONTHS, 12));
  data.Put(LOCALE_S1159, DateSymbol(format, UDAT_AM_PMS, 0));
  data.Put(LOCALE_S2359, DateSymbol(format, UDAT_AM_PMS, 1));
  if (format != nullptr) udat_close(format);
}

std::u16string DisplayText(int32_t (*get)(const char*, const char*, UChar*, int32_t, UErrorCode*),
                           const char* icuName, const char* displayLocale) {
  UChar buffer[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = get(icuName, displayLocale, buffer, 128, &status);
  if (U_FAILURE(status) || length <= 0) return std::u16string();
  return std::u16string(buffer, static_cast<size_t>(length));
}

void BuildIdentity(LocaleData& data, const LocaleEntry& entry) {
  const char* icu = entry.icuName;
  char hex[8];
  static const char kHex[] = "0123456789abcdef";
  const unsigned language = LANGIDFROMLCID(entry.id);
  for (int i = 0; i < 4; ++i) hex[i] = kHex[(language >> (12 - 4 * i)) & 0xF];
  hex[4] = 0;
  data.Put(LOCALE_ILANGUAGE, FromUtf8(hex));
  // The layer has no display language of its own; names for the user are given in English, as a
  // system with the English user interface gives them.
  data.Put(LOCALE_SLANGUAGE, DisplayText(&uloc_getDisplayName, icu, "en"));
  data.Put(LOCALE_SENGLANGUAGE, DisplayText(&uloc_getDisplayLanguage, icu, "en"));
  data.Put(LOCALE_SNATIVELANGNAME, DisplayText(&uloc_getDisplayLanguage, icu, icu));
  data.Put(LOCALE_SCOUNTRY, DisplayText(&uloc_getDisplayCountry, icu, "en"));
  data.Put(LOCALE_SENGCOUNTRY, DisplayText(&uloc_getDisplayCountry, icu, "en"));
  data.Put(LOCALE_SNATIVECTRYNAME, DisplayText(&uloc_getDisplayCountry, icu, icu));
  data.Put(LOCALE_SABBREVLANGNAME, FromUtf8(entry.abbreviation));
  data.Put(LOCALE_SABBREVCTRYNAME, FromUtf8(uloc_getISO3Country(icu)));
  char part[16];
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(icu, part, sizeof(part), &status);
  data.Put(LOCALE_SISO639LANGNAME, U_SUCCESS(status) ? FromUtf8(part) : std::u16string());
  status = U_ZERO_ERROR;
  uloc_getCountry(icu, part, sizeof(part), &status);
  data.Put(LOCALE_SISO3166CTRYNAME, U_SUCCESS(status) ? FromUtf8(part) : std::u16string());
  data.Put(LOCALE_SNAME, FromUtf8(entry.name));
  data.Put(LOCALE_IDEFAULTANSICODEPAGE, Decimal(entry.ansiCodePage));
}

void BuildNumbers(LocaleData& data, const char* icuName) {
  // Windows' number settings are those of the digits 0 to 9, whatever digits the locale shows.
  std::string latin = std::string(icuName) + "@numbers=latn";
  UErrorCode status = U_ZERO_ERROR;
  UNumberFormat* number = unum_open(UNUM_DECIMAL, nullptr, 0, latin.c_str(), nullptr, &status);
  if (U_FAILURE(status)) number = nullptr;
  status = U_ZERO_ERROR;
  UNumberFormat* currency = unum_open(UNUM_CURRENCY, nullptr, 0, latin.c_str(), nullptr, &status);
  if (U_FAILURE(status)) currency = nullptr;

  data.Put(LOCALE_SDECIMAL, NumberSymbol(number, UNUM_DECIMAL_SEPARATOR_SYMBOL));
  data.Put(LOCALE_STHOUSAND, GroupSeparator(NumberSymbol(number, UNUM_GROUPING_SEPARATOR_SYMBOL)));
  data.Put(LOCALE_SGROUPING, Grouping(number));
  data.Put(LOCALE_IDIGITS, Decimal(kFractionDigits));
  data.Put(LOCALE_ILZERO, u"1");
  data.Put(LOCALE_SPOSITIVESIGN, std::u16string());
  data.Put(LOCALE_SNEGATIVESIGN, MinusSign(NumberSymbol(number, UNUM_MINUS_SIGN_SYMBOL)));
  data.Put(LOCALE_SCURRENCY, NumberSymbol(currency, UNUM_CURRENCY_SYMBOL));
  data.Put(LOCALE_SMONDECIMALSEP, NumberSymbol(currency, UNUM_MONETARY_SEPARATOR_SYMBOL));
  data.Put(LOCALE_SMONTHOUSANDSEP, GroupSeparator(NumberSymbol(currency, UNUM_MONETARY_GROUPING_SEPARATOR_SYMBOL)));
  data.Put(LOCALE_SMONGROUPING, Grouping(currency));
  if (number != nullptr) unum_close(number);
  if (currency != nullptr) unum_close(currency);

  // The native digits are those of the locale's native numbering system; a locale that writes
  // numbers with them by default substitutes them (2), others do not (1).
  std::u16string nativeDigits = u"0123456789";
  std::string native = std::string(icuName) + "@numbers=native";
  status = U_ZERO_ERROR;
  if (UNumberingSystem* system = unumsys_open(native.c_str(), &status); U_SUCCESS(status) && system != nullptr) {
    UChar digits[64];
    const int32_t length = unumsys_getDescription(system, digits, 64, &status);
    if (U_SUCCESS(status) && !unumsys_isAlgorithmic(system) && u_countChar32(digits, length) == 10 && length <= 20)
      nativeDigits.assign(digits, static_cast<size_t>(length));
    unumsys_close(system);
  }
  bool substitute = false;
  status = U_ZERO_ERROR;
  if (UNumberingSystem* system = unumsys_open(icuName, &status); U_SUCCESS(status) && system != nullptr) {
    substitute = std::strcmp(unumsys_getName(system), "latn") != 0;
    unumsys_close(system);
  }
  data.Put(LOCALE_SNATIVEDIGITS, nativeDigits);
  data.Put(LOCALE_IDIGITSUBSTITUTION, substitute ? u"2" : u"1");
}

void BuildDates(LocaleData& data, const LocaleEntry& entry) {
  const char* icu = entry.icuName;
  data.Put(LOCALE_SSHORTDATE, ToPicture(DatePattern(icu, UDAT_NONE, UDAT_SHORT), true));
  data.Put(LOCALE_SLONGDATE, ToPicture(DatePattern(icu, UDAT_NONE, UDAT_FULL), false));
  data.Put(LOCALE_STIMEFORMAT, ToPicture(DatePattern(icu, UDAT_MEDIUM, UDAT_NONE), false));
  BuildNames(data, icu);
  UErrorCode status = U_ZERO_ERROR;
  UCalendar* calendar = ucal_open(nullptr, 0, icu, UCAL_DEFAULT, &status);
  int32_t firstDay = UCAL_MONDAY;
  if (U_SUCCESS(status) && calendar != nullptr) firstDay = ucal_getAttribute(calendar, UCAL_FIRST_DAY_OF_WEEK);
  if (calendar != nullptr) ucal_close(calendar);
  // ICU: 1 Sunday to 7 Saturday; Windows: 0 Monday to 6 Sunday.
  data.Put(LOCALE_IFIRSTDAYOFWEEK, Decimal(static_cast<unsigned>((firstDay + 5) % 7)));
}

// The items that follow from the pictures, derived after the mending so that they agree with it.
void DeriveFromPictures(LocaleData& data) {
  const std::u16string shortDate = *data.Find(LOCALE_SSHORTDATE);
  const std::u16string longDate = *data.Find(LOCALE_SLONGDATE);
  const std::u16string time = *data.Find(LOCALE_STIMEFORMAT);
  data.Put(LOCALE_SDATE, SeparatorAfter(shortDate, u"dMy", u"/"));
  data.Put(LOCALE_STIME, SeparatorAfter(time, u"hH", u":"));
  data.Put(LOCALE_IDATE, Decimal(OrderOf(shortDate)));
  data.Put(LOCALE_ILDATE, Decimal(OrderOf(longDate)));
  data.Put(LOCALE_ICENTURY, HasField(shortDate, u'y', 4) ? u"1" : u"0");
  data.Put(LOCALE_IDAYLZERO, HasField(shortDate, u'd', 2) ? u"1" : u"0");
  data.Put(LOCALE_IMONLZERO, HasField(shortDate, u'M', 2) ? u"1" : u"0");
  bool hour24 = false, hourZero = false, markFirst = false, sawHour = false;
  for (const PictureField& field : FieldsOf(time)) {
    if (field.letter == u'h' || field.letter == u'H') {
      if (!sawHour) {
        hour24 = field.letter == u'H';
        hourZero = field.length >= 2;
      }
      sawHour = true;
    } else if (field.letter == u't' && !sawHour) {
      markFirst = true;
    }
  }
  data.Put(LOCALE_ITIME, hour24 ? u"1" : u"0");
  data.Put(LOCALE_ITLZERO, hourZero ? u"1" : u"0");
  data.Put(LOCALE_ITIMEMARKPOSN, markFirst ? u"1" : u"0");
}

LocaleData* BuildLocale(const LocaleEntry& entry) {
  auto* data = new LocaleData();
  BuildIdentity(*data, entry);
  BuildNumbers(*data, entry.icuName);
  BuildDates(*data, entry);
  for (const Override& o : kOverrides)
    if (std::strcmp(o.locale, entry.name) == 0) data->Put(o.type, o.value);
  DeriveFromPictures(*data);
  return data;
}

// Built data per locale id. Never torn down, so late calls at process end still find it.
class LocaleCache {
 public:
  const LocaleData* Get(const LocaleEntry& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, data] : built_)
      if (id == entry.id) return data;
    LocaleData* data = BuildLocale(entry);
    built_.emplace_back(entry.id, data);
    return data;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<LCID, LocaleData*>> built_;
};

LocaleCache& Cache() {
  static LocaleCache* cache = new LocaleCache();
  return *cache;
}

// Number readers ask for their signs on every call; a thread mostly asks one locale, so it keeps the
// last one it found and takes no lock for it (built data is never freed).
const LocaleData& DataOf(const LocaleEntry& entry) {
  thread_local const LocaleEntry* lastEntry = nullptr;
  thread_local const LocaleData* lastData = nullptr;
  if (lastEntry != &entry) {
    lastData = Cache().Get(entry);
    lastEntry = &entry;
  }
  return *lastData;
}

// The user's own settings, read once.
class UserSettings {
 public:
  UserSettings() {
    std::string text;
    if (!ReadEnvironment("QIVPLAT_LOCALE_OVERRIDES", text)) return;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(';', start);
      if (end == std::string::npos) end = text.size();
      const std::string entry = text.substr(start, end - start);
      const size_t equals = entry.find('=');
      if (equals != std::string::npos) {
        const std::string name = entry.substr(0, equals);
        for (const OverrideName& known : kOverrideNames) {
          if (strcasecmp(known.name, name.c_str()) == 0) values_.Put(known.type, Utf8ToUtf16(entry.substr(equals + 1)));
        }
      }
      start = end + 1;
    }
  }
  const std::u16string* Find(LCTYPE type) const { return values_.Find(type); }

 private:
  LocaleData values_;
};

const UserSettings& User() {
  static const UserSettings* settings = new UserSettings();
  return *settings;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

}  // namespace
}  // namespace QivPlat

extern "C" {

int WINAPI GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int count) {
  using namespace QivPlat;
  if (count < 0 || (data == nullptr && count != 0)) return Fail(ERROR_INVALID_PARAMETER);
  const LocaleEntry* entry = FindLocale(locale);
  if (entry == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const bool userOverride = (type & LOCALE_NOUSEROVERRIDE) == 0 &&
                            (locale == LOCALE_USER_DEFAULT || entry->id == UserDefaultLocale());
  const bool asNumber = (type & LOCALE_RETURN_NUMBER) != 0;
  const bool genitive = (type & LOCALE_RETURN_GENITIVE_NAMES) != 0;
  const LCTYPE item = type & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER |
                               LOCALE_RETURN_GENITIVE_NAMES);
  if (asNumber && (genitive || !IsNumberItem(item))) return Fail(ERROR_INVALID_FLAGS);
  const bool monthName = (item >= LOCALE_SMONTHNAME1 && item <= LOCALE_SABBREVMONTHNAME12) ||
                         item == LOCALE_SMONTHNAME13 || item == LOCALE_SABBREVMONTHNAME13;
  if (genitive && !monthName) return Fail(ERROR_INVALID_FLAGS);
  const LocaleData& localeData = DataOf(*entry);
  const std::u16string* value = localeData.Find(item);
  if (value == nullptr) return Fail(ERROR_INVALID_FLAGS);
  if (genitive) {
    const std::u16string* form = localeData.Find(LOCALE_RETURN_GENITIVE_NAMES | item);
    if (form != nullptr && !form->empty()) value = form;
  }
  std::u16string derived;
  if (userOverride) {
    if (const std::u16string* own = User().Find(item); own != nullptr) {
      value = own;
    } else if (const std::u16string* shortDate = User().Find(LOCALE_SSHORTDATE); shortDate != nullptr) {
      // As in Windows, the user's short date also decides the order, the century and the leading zeros.
      switch (item) {
        case LOCALE_IDATE: derived = Decimal(OrderOf(*shortDate)); break;
        case LOCALE_ICENTURY: derived = HasField(*shortDate, u'y', 4) ? u"1" : u"0"; break;
        case LOCALE_IDAYLZERO: derived = HasField(*shortDate, u'd', 2) ? u"1" : u"0"; break;
        case LOCALE_IMONLZERO: derived = HasField(*shortDate, u'M', 2) ? u"1" : u"0"; break;
        default: break;
      }
      if (!derived.empty()) value = &derived;
    }
  }
  if (asNumber) {
    DWORD number = 0;
    for (char16_t c : *value) {
      if (c < u'0' || c > u'9') break;
      number = number * 10 + static_cast<DWORD>(c - u'0');
    }
    // The ILANGUAGE text is hexadecimal.
    if (item == LOCALE_ILANGUAGE) number = LANGIDFROMLCID(entry->id);
    if (count == 0) return 2;
    if (count < 2) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(data, &number, sizeof(number));
    return 2;
  }
  const int needed = static_cast<int>(value->size()) + 1;
  if (count == 0) return needed;
  if (count < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(data, value->data(), value->size() * sizeof(WCHAR));
  data[value->size()] = 0;
  return needed;
}

}  // extern "C"
