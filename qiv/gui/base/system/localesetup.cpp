// Locale settings of the calling thread.

#include "qiv/gui/base/system/localesetup.h"

#include "plat/error.h"
#include "plat/nls.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "plat/timezone.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/system/startorder_internal.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/strings/widechar.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

// ---------------------------------------------------------------------------------------------------
// Reading the thread's locale

namespace {

// A thread locale of 0 is replaced by the user's default, so the readers below have a locale to
// ask for.
LCID ThreadLocale() {
  const LCID locale = GetThreadLocale();
  return locale != 0 ? locale : LOCALE_USER_DEFAULT;
}

// Drops every stretch in single quotes together with its quotes; an unclosed quote runs to the end.
AnsiStr StripQuoted(const char* text) {
  // Copies the unquoted runs between quotes. For "h 'Uhr' mm" the first quote appends "h ", the
  // second moves run past it, and the end appends " mm". A doubled quote is an empty stretch and
  // vanishes: "h''mm" gives "hmm".
  AnsiStr result;
  const char* run = text;
  bool quoted = false;
  const char* p = text;
  for (; *p != 0; ++p) {
    if (*p != '\'') continue;
    if (!quoted) result.Append(AnsiStr(run, static_cast<unsigned>(p - run)));
    quoted = !quoted;
    run = p + 1;
  }
  if (!quoted) result.Append(AnsiStr(run, static_cast<unsigned>(p - run)));
  return result;
}

}  // namespace

// A setting that cannot be read, or does not fit the buffer, gives defaultText as it stands;
// quotes are stripped only from text that was read.
void GetLocaleText(AnsiStr& out, LCTYPE type, const char* defaultText, bool stripQuoted) {
  WCHAR buffer[256];
  const int length = GetLocaleInfoW(ThreadLocale(), type, buffer, 256);
  if (length <= 0) {
    out = defaultText;
    return;
  }
  // The returned length includes the terminating zero, which must not become part of the string.
  AnsiStr text(buffer, static_cast<unsigned>(length - 1));
  out = stripQuoted ? StripQuoted(text.GetStr()) : text;
}

AnsiStr GetLocaleText(LCTYPE type, const char* defaultText, bool stripQuoted) {
  AnsiStr text;
  GetLocaleText(text, type, defaultText, stripQuoted);
  return text;
}

// Numeric settings are read as text and parsed as decimal. When the parser reports an error, the
// caller gets defaultNumber, so a caller can pass a value outside the setting's range to notice
// that.
unsigned GetLocaleNumber(LCTYPE type, unsigned defaultNumber) {
  const AnsiStr text = GetLocaleText(type, nullptr, false);
  unsigned value = 0;
  return Str2UInt(text.GetStr(), nullptr, &value, false, 10) == 0 ? value : defaultNumber;
}

// ---------------------------------------------------------------------------------------------------
// Separators, names and patterns

AnsiChar Setup::GetComma() { return AnsiChar(GetLocaleText(LOCALE_SDECIMAL, ".")); }
AnsiChar Setup::GetThousand() { return AnsiChar(GetLocaleText(LOCALE_STHOUSAND, ",")); }
AnsiChar Setup::GetCurrencyComma() { return AnsiChar(GetLocaleText(LOCALE_SMONDECIMALSEP, ".")); }
AnsiChar Setup::GetCurrencyThousand() { return AnsiChar(GetLocaleText(LOCALE_SMONTHOUSANDSEP, ",")); }
AnsiChar Setup::GetCurrencySymbol() { return AnsiChar(GetLocaleText(LOCALE_SCURRENCY, "")); }
AnsiChar Setup::GetDateSeparator() { return AnsiChar(GetLocaleText(LOCALE_SDATE, "/")); }
AnsiChar Setup::GetTimeSeparator() { return AnsiChar(GetLocaleText(LOCALE_STIME, ":")); }
AnsiChar Setup::GetNegativeSign() { return AnsiChar(GetLocaleText(LOCALE_SNEGATIVESIGN, "-")); }
AnsiChar Setup::GetPositiveSign() { return AnsiChar(GetLocaleText(LOCALE_SPOSITIVESIGN, "")); }

// The two codes fall back to the United States and US English, while the country and language
// names fall back to an empty string.
AnsiStr Setup::GetCountryCode() { return GetLocaleText(LOCALE_SABBREVCTRYNAME, "USA"); }
AnsiStr Setup::GetCountryName(bool english) { return GetLocaleText(english ? LOCALE_SENGCOUNTRY : LOCALE_SCOUNTRY, ""); }
AnsiStr Setup::GetLanguageCode() { return GetLocaleText(LOCALE_SABBREVLANGNAME, "ENU"); }
AnsiStr Setup::GetLanguageName(bool english) {
  return GetLocaleText(english ? LOCALE_SENGLANGUAGE : LOCALE_SLANGUAGE, "");
}

AnsiStr Setup::GetDatePattern(bool shortForm) {
  return shortForm ? GetLocaleText(LOCALE_SSHORTDATE, "MM/dd/yyyy") : GetLocaleText(LOCALE_SLONGDATE, "dddd, MMMM d yyyy");
}
AnsiStr Setup::GetTimePattern() { return GetLocaleText(LOCALE_STIMEFORMAT, "HH:mm"); }
AnsiStr Setup::GetHour12Marker() { return GetLocaleText(LOCALE_S1159, ""); }
// LOCALE_S2359 is the afternoon marker, such as PM; the getter above returns the morning one, such
// as AM.
AnsiStr Setup::GetHour24Marker() { return GetLocaleText(LOCALE_S2359, ""); }

// Day 0 is Sunday, while the platform numbers its names from Monday (1) to Sunday (7). So 0 is
// mapped to name 7, and 1 to 6 are offsets from Monday's constant: day 3 gives name 3, Wednesday.
AnsiStr Setup::GetDayName(unsigned day) {
  // Without the limit the sum would run into constants of other settings. The month names below
  // guard their sums for the same reason.
  if (day > 6) return AnsiStr();
  return GetLocaleText(day == 0 ? LOCALE_SDAYNAME7 : LOCALE_SDAYNAME1 + day - 1, "");
}
AnsiStr Setup::GetShortDayName(unsigned day) {
  if (day > 6) return AnsiStr();
  return GetLocaleText(day == 0 ? LOCALE_SABBREVDAYNAME7 : LOCALE_SABBREVDAYNAME1 + day - 1, "");
}
// Months count from 1; the twelve constants follow one another, so month 12 is the first plus 11.
AnsiStr Setup::GetMonthName(unsigned month) {
  if (month < 1 || month > 12) return AnsiStr();
  return GetLocaleText(LOCALE_SMONTHNAME1 + month - 1, "");
}
AnsiStr Setup::GetShortMonthName(unsigned month) {
  if (month < 1 || month > 12) return AnsiStr();
  return GetLocaleText(LOCALE_SABBREVMONTHNAME1 + month - 1, "");
}

AnsiStr Setup::GetNativeDigits() {
  // Only the value 2 asks for the national digits at all times. Others, or an unreadable setting,
  // keep 0 to 9.
  if (GetLocaleNumber(LOCALE_IDIGITSUBSTITUTION, 0) != 2) return AnsiStr("0123456789");
  return GetLocaleText(LOCALE_SNATIVEDIGITS, "0123456789");
}

unsigned Setup::GetFractions() { return GetLocaleNumber(LOCALE_IDIGITS, 2); }

unsigned Setup::GetFirstDayOfWeek() {
  // Windows counts from Monday (0); here 0 is Sunday.
  const unsigned day = GetLocaleNumber(LOCALE_IFIRSTDAYOFWEEK, 7);
  // Monday 0 becomes 1 and Sunday 6 becomes (6 + 1) % 7 = 0. An unreadable setting arrives as 7
  // and gives 1, Monday.
  return day > 6 ? 1 : (day + 1) % 7;
}

// The platform uses 0 for month first, 1 for day first and 2 for year first. Unknown or unreadable
// values count as month first.
DateFormat Setup::GetDateFormatA() {
  switch (GetLocaleNumber(LOCALE_IDATE, 0)) {
    case 1:
      return DateFormatDMY;
    case 2:
      return DateFormatYMD;
    default:
      return DateFormatMDY;
  }
}

TimeFormat Setup::GetTimeFormatA() { return GetLocaleNumber(LOCALE_ITIME, 0) == 1 ? TimeFormat24 : TimeFormat12; }
bool Setup::HasDayLeadingZeros() { return GetLocaleNumber(LOCALE_IDAYLZERO, 0) != 0; }
bool Setup::HasMonthLeadingZeros() { return GetLocaleNumber(LOCALE_IMONLZERO, 0) != 0; }
bool Setup::IsLongYearFormat() { return GetLocaleNumber(LOCALE_ICENTURY, 0) != 0; }

namespace {

// The time pattern as the time tests read it: literal text dropped.
AnsiStr TimeFieldsPattern() { return GetLocaleText(LOCALE_STIMEFORMAT, "h:mm:ss", true); }

// Relies on Find giving a position within the text for a hit and one at or beyond its length for a
// miss.
bool Holds(const AnsiStr& text, const char* part) { return text.Find(part) < text.GetLen(); }

}  // namespace

bool Setup::HasHourLeadingZeros() {
  // Kept in a variable because ToLower changes the string in place. Lowering makes "HH" (24 hours)
  // and "hh" (12 hours) count alike.
  AnsiStr pattern = TimeFieldsPattern();
  return Holds(pattern.ToLower(), "hh");
}
bool Setup::HasMinuteLeadingZeros() { return Holds(TimeFieldsPattern(), "mm"); }
bool Setup::HasSecondLeadingZeros() { return Holds(TimeFieldsPattern(), "ss"); }
// Needs the pattern without its quoted words, since a t inside a literal would pass for the
// marker.
bool Setup::UseTimeMarker() { return TimeFieldsPattern().Contains('t'); }
bool Setup::UseTimeMarkerAsPrefix() { return TimeFieldsPattern().GetStr()[0] == 't'; }
// True for "h:mm tt" and false for "tt h:mm", so when a marker is used, exactly one of the prefix
// and suffix tests holds.
bool Setup::UseTimeMarkerAsSuffix() {
  const AnsiStr pattern = TimeFieldsPattern();
  return pattern.Contains('t') && pattern.GetStr()[0] != 't';
}

// ---------------------------------------------------------------------------------------------------
// The thread's locale and the installed locales

namespace {

// The installed locales: their sorted names, and a hash table from name to id.
class InstalledLocales {
 public:
  // The enumeration calls Collect for each locale before it returns, with this object as the
  // parameter. The names are sorted once at the end rather than at each insertion.
  InstalledLocales() {
    EnumSystemLocalesEx(&Collect, LOCALE_WINDOWS, reinterpret_cast<LPARAM>(this), nullptr);
    bool changed = false;
    names_.SortNodes(true, changed);
  }
  ~InstalledLocales() {
    for (Entry*& first : buckets_) {
      while (first != nullptr) {
        // The link is read before the entry that holds it is deleted.
        Entry* next = first->next;
        delete first;
        first = next;
      }
    }
  }
  InstalledLocales(const InstalledLocales&) = delete;
  InstalledLocales& operator=(const InstalledLocales&) = delete;

  // Expects the spelling that Collect stored, such as "de-DE", because the hash depends on case;
  // callers normalise first. 0 means not found, which is unambiguous since Collect stores no id of
  // 0.
  LCID Find(const AnsiStr& name) const {
    for (const Entry* entry = buckets_[Hash(name.GetStr())]; entry != nullptr; entry = entry->next)
      if (AnsiStr::CompareFast(entry->name.GetStr(), name.GetStr()) == 0) return entry->id;
    return 0;
  }
  const Store<AnsiStr>& Names() const { return names_; }

 private:
  struct Entry {
    AnsiStr name;
    LCID id;
    Entry* next;
  };

  // The 8-bit result always fits the 256 buckets. As 32 * 32 is 0 modulo 256, only the last two
  // characters count: "de-DE" gives 68 * 32 + 69, which is 197 modulo 256. Locales of one region
  // therefore share a bucket, and Find has to compare whole names along the chain.
  static unsigned char Hash(const char* name) {
    unsigned char h = 0;
    for (const char* p = name; *p != 0; ++p) h = static_cast<unsigned char>(h * 32 + static_cast<unsigned char>(*p));
    return h;
  }

  static BOOL CALLBACK Collect(LPWSTR name, DWORD, LPARAM parameter) {
    auto* self = reinterpret_cast<InstalledLocales*>(parameter);
    const LCID id = LocaleNameToLCID(name, 0);
    // TRUE continues the enumeration, so a locale without an id, or one whose entry cannot be
    // allocated, is skipped and the rest are still collected.
    if (id == 0) return TRUE;
    const AnsiStr text(name);
    auto* entry = new (std::nothrow) Entry{text, id, nullptr};
    if (entry == nullptr) return TRUE;
    // A reference to the bucket's head, so the new entry can be put in front without a special
    // case for an empty bucket.
    Entry*& first = self->buckets_[Hash(text.GetStr())];
    entry->next = first;
    first = entry;
    // Reached only after the entry is in the table, so a listed name is also one that Find knows.
    self->names_.Append(text);
    return TRUE;
  }

  Store<AnsiStr> names_;
  Entry* buckets_[256] = {};
};

// Needs no initialiser at run time, so it can be used however the statics of the program are
// ordered. Get may return null, which both users check.
constinit LazyStatic<InstalledLocales> g_installedLocales;

// Language in lower case, then "-" and the region in upper case when there is one.
AnsiStr NormaliseLocaleName(const AnsiStr& name) {
  // Both separators are accepted: "EN_us" becomes "en-US" and "de" stays "de". Only the first two
  // parts are used, so "zh-Hant-TW" becomes "zh-HANT".
  TokenIterator tokens(name, "-_", true);
  AnsiStr normalised;
  if (!tokens.ToNext()) return normalised;
  normalised = tokens.GetToken();
  normalised.ToLower();
  if (tokens.ToNext() && tokens.GetToken().IsValid()) {
    AnsiStr region = tokens.GetToken();
    normalised += "-";
    normalised += region.ToUpper();
  }
  return normalised;
}

}  // namespace

unsigned long Setup::GetCurrentLocaleID() { return ThreadLocale(); }

unsigned long Setup::SetCurrentLocale(unsigned long localeId) {
  // Takes the raw value, not the one with the fallback, so that passing it back later restores
  // exactly what was set. This overload does not notify the locale handler.
  const LCID previous = GetThreadLocale();
  SetThreadLocale(static_cast<LCID>(localeId));
  return previous;
}

// An empty name selects the user's default locale, and the handler then receives an empty name.
// Otherwise the installed table is tried first and the platform's own matching second.
bool Setup::SetCurrentLocale(const AnsiStr& name) {
  LCID locale = LOCALE_USER_DEFAULT;
  AnsiStr normalised;
  if (name.IsValid()) {
    normalised = NormaliseLocaleName(name);
    InstalledLocales* installed = g_installedLocales.Get();
    locale = installed != nullptr ? installed->Find(normalised) : 0;
    if (locale == 0) {
      const WideStr wide(normalised);
      WCHAR resolved[LOCALE_NAME_MAX_LENGTH];
      // The returned length counts the terminating zero, so 1 means an empty name, that is no
      // match, and 0 a failure.
      if (ResolveLocaleName(wide.GetStr(), resolved, LOCALE_NAME_MAX_LENGTH) > 1) locale = LocaleNameToLCID(resolved, 0);
      if (locale == 0) {
        SetErrorMessage(FmtArgs("Could not get locale for '%s'", name.GetStr()));
        return false;
      }
    }
  }
  // The handler runs only after the thread has really changed its locale; a refusal returns before
  // it.
  if (!SetThreadLocale(locale)) return false;
  if (LocaleChangedHandler handler = GetLocaleChangedHandler(); handler != nullptr) handler(normalised.GetStr());
  return true;
}

bool Setup::GetInstalledLocales(Store<AnsiStr>& locales) {
  locales.Clear();
  InstalledLocales* installed = g_installedLocales.Get();
  // A table that is not available counts as success with an empty list; otherwise the result is
  // that of the insertion.
  return installed == nullptr || locales.Insert(installed->Names());
}

// ---------------------------------------------------------------------------------------------------
// Time-zone bias of a thread

namespace {

// A time-zone bias chosen for one thread. The flag set is separate because 0 is a valid bias and
// cannot stand for "none chosen".
struct TimeZoneRecord {
  TimeZoneRecord() : threadId(GetCurrentThreadId()), set(false), bias(0) {}  // the fallback record
  static TimeZoneRecord* CreateRecord(DWORD threadId) {
    void* memory = AllocParticle(sizeof(TimeZoneRecord));
    if (memory == nullptr) return nullptr;
    // Built in place in particle memory, so ReleaseRecord has to call the destructor itself and
    // return the memory with the same size.
    auto* record = new (memory) TimeZoneRecord();
    record->threadId = threadId;
    return record;
  }
  static void ReleaseRecord(TimeZoneRecord* record) {
    record->~TimeZoneRecord();
    FreeParticle(sizeof(TimeZoneRecord), record);
  }

  uint32_t threadId;
  bool set;
  int bias;
};

// Declared ahead because the slot takes the function's address and the function in turn uses the
// slot.
void ReleaseTimeZoneRecordOfThread();
constinit ThreadSlot<TimeZoneRecord> g_timeZoneSlot(&ReleaseTimeZoneRecordOfThread, -1000);
void ReleaseTimeZoneRecordOfThread() { g_timeZoneSlot.ReleaseThreadRecord(); }

}  // namespace

void BuildTimeZoneSlot() { g_timeZoneSlot.Build(); }

int Setup::GetRealTimeZoneBias() {
  TIME_ZONE_INFORMATION zone;
  // The bias is in minutes, with UTC = local time + bias. Central Europe has -60 and a daylight
  // bias of -60, which makes -120 in summer. A zone without daylight saving reports "unknown",
  // where the plain bias is right; a failed call gives 0.
  switch (GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_UNKNOWN:
      return zone.Bias;
    case TIME_ZONE_ID_STANDARD:
      return zone.Bias + zone.StandardBias;
    case TIME_ZONE_ID_DAYLIGHT:
      return zone.Bias + zone.DaylightBias;
    default:
      return 0;
  }
}

int Setup::GetTimeZoneBias() {
  TimeZoneRecord* record = g_timeZoneSlot.Get();
  if (record != nullptr && record->set) return record->bias;
  // Asked anew on each call, so a change to or from daylight saving shows up at once in threads
  // without a bias of their own.
  return GetRealTimeZoneBias();
}

// Affects the calling thread only and returns false when the thread has no record to hold the
// value.
bool Setup::SetTimeZoneBias(int bias) {
  TimeZoneRecord* record = g_timeZoneSlot.Get();
  if (record == nullptr) return false;
  record->bias = bias;
  record->set = true;
  return true;
}

bool Setup::IsTimeZoneBiasSet() {
  TimeZoneRecord* record = g_timeZoneSlot.Get();
  return record != nullptr && record->set;
}

}  // namespace QivGuiBase
