// ISO 8601, RFC 1123 and RFC 3501 date texts and nanosecond time stamps.
#include "qiv/gui/base/time/datetext.h"

#include <charconv>
#include <cstring>

#include "plat/datefmt.h"
#include "plat/systime.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/floatparse.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/localesetup.h"

namespace QivGuiBase {
namespace {

// Indexed by the result of GetDayInWeek when writing, so the order with Sunday at 0 must stay. The
// RFC 1123 reader only asks whether a name is in the table.
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// The index is the month less one: writers use month - 1 and readers add 1 to the index found, so
// "Nov" is at 10 and reads as month 11.
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The sign is opposite to that of a bias; RFC1123Str2DateTime turns the hours into minutes and
// negates them.
struct ZoneName {
  const char* name;
  int hours;  // east of universal time
};

// Names are compared as whole words, so "E" and "EST" don't clash and the order of the entries has
// no effect on the result.
const ZoneName kZoneNames[] = {
    {"UT", 0},   {"GMT", 0},  {"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7},
    {"MDT", -6}, {"PST", -8}, {"PDT", -7}, {"A", 1},    {"B", 2},    {"C", 3},    {"D", 4},
    {"E", 5},    {"F", 6},    {"G", 7},    {"H", 8},    {"I", 9},    {"K", 10},   {"L", 11},
    {"M", 12},   {"N", -1},   {"O", -2},   {"P", -3},   {"Q", -4},   {"R", -5},   {"S", -6},
    {"T", -7},   {"U", -8},   {"V", -9},   {"W", -10},  {"X", -11},  {"Y", -12},  {"Z", 0},
};
// Ten zone names and 25 single letters; a lost or doubled entry stops the build.
static_assert(sizeof(kZoneNames) / sizeof(kZoneNames[0]) == 35);

// The C locale's classes; bytes from 0x80 are neither.
bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const char* SkipWhite(const char* p) {
  while (IsWhite(*p)) ++p;
  return p;
}

// Also true at the very end of the text. Readers use it as their last syntax check, to refuse
// anything after the value.
bool OnlyWhiteFollows(const char* p) { return *SkipWhite(p) == 0; }

// Lets the readers store results without testing each optional output pointer themselves.
void Put(LONG* target, LONG value) {
  if (target != nullptr) *target = value;
}

// Exactly n digits.
bool ReadFixed(const char*& p, unsigned n, LONG& value) {
  LONG v = 0;
  for (unsigned i = 0; i < n; ++i) {
    // The digits are tested in order, so a text that ends early stops the loop at its terminating
    // zero and nothing behind it is read.
    if (!IsDigit(p[i])) return false;
    v = v * 10 + (p[i] - '0');
  }
  // The value and the position change only on success; after a failure p still stands at the first
  // character of the field.
  value = v;
  p += n;
  return true;
}

// One or more decimal digits, at most ten, within 32 bits.
bool ReadNumber(const char*& p, LONG& value) {
  if (!IsDigit(*p)) return false;
  int64_t v = 0;
  unsigned count = 0;
  while (IsDigit(*p)) {
    // Leading zeros count towards the ten. The limit keeps the sum far below the range of int64_t,
    // so the range test after the loop sees an exact value.
    if (++count > 10) return false;
    v = v * 10 + (*p++ - '0');
  }
  // 2147483647 passes and 2147483648 is refused. Unlike ReadFixed, a failure here can leave p
  // behind digits already taken, so callers give up rather than try another form.
  if (v > 0x7FFFFFFF) return false;
  value = static_cast<LONG>(v);
  return true;
}

// A run of letters, at most 8 of them, as a zero-terminated word; false for none or a longer one.
bool ReadWord(const char*& p, char (&word)[9]) {
  const char* start = p;
  while (IsLetter(*p)) ++p;
  const size_t length = static_cast<size_t>(p - start);
  // Eight letters and the zero just fill the nine bytes of the word. The whole run is measured
  // before this test, so a longer word is refused and not cut to a prefix that might match a name.
  if (length == 0 || length > 8) return false;
  std::memcpy(word, start, length);
  word[length] = 0;
  return true;
}

// The index of the name that the word equals without regard to case, or -1.
int FindName(const char* word, const char* const* names, unsigned count) {
  // The whole word has to match: "Nov" is found, "November" is not.
  for (unsigned i = 0; i < count; ++i)
    if (AnsiStr::Compare(word, names[i], true) == 0) return static_cast<int>(i);
  return -1;
}

// Gives -1 both when no usable word stands at p and when the word is unknown. Callers need no
// distinction, as either makes the text malformed.
int ReadName(const char*& p, const char* const* names, unsigned count) {
  char word[9];
  return ReadWord(p, word) ? FindName(word, names, count) : -1;
}

// The zone's hours east of universal time; false for a word that names no zone.
bool ReadZoneName(const char*& p, int& hours) {
  char word[9];
  if (!ReadWord(p, word)) return false;
  // The hours are stored only on a match, so the caller's value survives an unknown name.
  for (const ZoneName& zone : kZoneNames) {
    if (AnsiStr::Compare(word, zone.name, true) == 0) {
      hours = zone.hours;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------
// ISO reading.

// Steps shared by the date readers: white space, then the fields. 0, -1 or -2; p ends after them.
int ReadIsoDateFields(const char*& p, LONG& day, LONG& month, LONG& year) {
  // Cleared first because callers hand the fields on even after a failure: "2024-1x" gives year
  // 2024 with month and day 0.
  day = month = year = 0;
  p = SkipWhite(p);
  if (*p == 0) return -1;
  if (!ReadFixed(p, 4, year)) return -2;
  // Each hyphen is optional by itself, so "20240131" and "2024-01-31" read alike. The fixed digit
  // counts are what separates the fields.
  if (*p == '-') ++p;
  if (!ReadFixed(p, 2, month)) return -2;
  if (*p == '-') ++p;
  if (!ReadFixed(p, 2, day)) return -2;
  return 0;
}

// What ReadIsoTimeFields found, before range checks. The fraction is a pointer into the caller's
// text and not a copy, so the text must outlive this value.
struct IsoTime {
  LONG hour = 0, minute = 0, second = 0, bias = 0;
  bool zone = false;
  const char* fraction = nullptr;  // the fraction's digits
  unsigned fractionDigits = 0;
};

// The fields of a time up to the end of the zone; 0, -1 or -2 (range checks apart).
int ReadIsoTimeFields(const char*& p, IsoTime& t) {
  p = SkipWhite(p);
  if (*p == 0) return -1;
  if (!ReadFixed(p, 2, t.hour)) return -2;
  if (*p == ':') ++p;
  if (!ReadFixed(p, 2, t.minute)) return -2;
  if (*p == ':') ++p;
  // Seconds may be missing and then stay 0. A fraction is looked for only after seconds, so
  // "10:30.5" leaves ".5" unread for the caller to deal with.
  if (IsDigit(*p)) {
    if (!ReadFixed(p, 2, t.second)) return -2;
    if (*p == '.') {
      ++p;
      // A point needs at least one digit after it; "10:30:00." is refused.
      if (!IsDigit(*p)) return -2;
      t.fraction = p;
      while (IsDigit(*p)) ++p;
      // The digits are only counted here. Each caller turns them into its own form: a double for
      // the time readers, nanoseconds for time stamps.
      t.fractionDigits = static_cast<unsigned>(p - t.fraction);
    }
  }
  if (*p == 'Z') {
    ++p;
    t.zone = true;
  } else if (*p == '+' || *p == '-') {
    const bool east = *p == '+';
    ++p;
    LONG hours = 0, minutes = 0;
    if (!ReadFixed(p, 2, hours)) return -2;
    if (*p == ':') ++p;
    // The minutes of the zone may be left out, so "+01" means one hour; a single digit in their
    // place is an error.
    if (IsDigit(*p) && !ReadFixed(p, 2, minutes)) return -2;
    // A zone beyond a day would not be written back as it was read.
    if (hours > 23 || minutes > 59) return -2;
    // The bias is what must be added to reach universal time, so east is negative: "+05:30" gives
    // -(5 * 60 + 30) = -330 and "-05:00" gives 300.
    t.bias = east ? -(hours * 60 + minutes) : hours * 60 + minutes;
    t.zone = true;
  }
  return 0;
}

// The fraction's value, read as a locale decimal number of at most 15 digits.
double FractionValue(const IsoTime& t) {
  if (t.fractionDigits == 0) return 0;
  // Str2Double is given the text with the decimal separator of the locale settings, so the ISO
  // point is replaced by it: with a comma as separator, the digits "25" are passed as ",25".
  AnsiStr text(Setup::GetComma().GetStr());
  // Digits after the fifteenth are cut off, not rounded.
  text.Append(AnsiStr(t.fraction, t.fractionDigits < 15 ? t.fractionDigits : 15));
  double value = 0;
  // A fraction that can't be converted counts as 0 and does not make the time fail.
  if (Str2Double(text.GetStr(), nullptr, &value, false, 15, 15) != 0) return 0;
  return value;
}

// A time from p with the caller's outputs; the result code of the time reader.
int ReadIsoTime(const char* p, const char** end, LONG* hour, LONG* minute, LONG* second, double* fraction,
                LONG* bias, bool* hasZone) {
  IsoTime t;
  // The outputs are stored before the code is looked at, so after an error they hold the fields
  // read so far and 0 for the rest.
  const int code = ReadIsoTimeFields(p, t);
  Put(hour, t.hour);
  Put(minute, t.minute);
  Put(second, t.second);
  Put(bias, t.bias);
  if (hasZone != nullptr) *hasZone = t.zone;
  // Set ahead of the error returns, so a fraction is reported only for a time that passed all
  // checks.
  if (fraction != nullptr) *fraction = 0;
  if (code != 0) return code;
  // The end is stored before the range check: "25:00" returns -2, yet the end already points
  // behind it. With an end pointer, whatever follows the time is the caller's business.
  if (end != nullptr)
    *end = p;
  else if (!OnlyWhiteFollows(p))
    return -2;
  if (!IsValidTime(t.hour, t.minute, t.second)) return -2;
  if (fraction != nullptr) *fraction = FractionValue(t);
  return 0;
}

// Reads a date and time without a fraction; the zone as the reader gives it.
int ReadIsoDateTime(const char* text, datetime& dt, LONG& bias, bool& hasZone) {
  // ISOStr2DateTime leaves all outputs alone for a null text, and the time, bias and zone alone
  // when the date fails; without this the callers' variables could stay uninitialised.
  dt = datetime{};
  bias = 0;
  hasZone = false;
  return ISOStr2DateTime(text, dt, nullptr, &bias, &hasZone);
}

// ---------------------------------------------------------------------------------------------------
// RFC reading.

// hh:mm[:ss]
bool ReadClock(const char*& p, LONG& hour, LONG& minute, LONG& second) {
  // The numbers may have any length ReadNumber takes, so "8:49" is read as well. Ranges are not
  // checked here; the callers do that with FieldsInRange once the whole text is read.
  if (!ReadNumber(p, hour) || *p != ':') return false;
  ++p;
  if (!ReadNumber(p, minute)) return false;
  second = 0;
  if (*p == ':') {
    ++p;
    if (!ReadNumber(p, second)) return false;
  }
  return true;
}

// "+hhmm" or "-hhmm" at p.
bool ReadNumericZone(const char*& p, LONG& bias) {
  if (*p != '+' && *p != '-') return false;
  const bool east = *p++ == '+';
  LONG value = 0;
  if (!ReadNumber(p, value)) return false;
  // The digits are read as one number and split at the hundreds: "+0530" gives 530, then 5 * 60 +
  // 30 = 330 and a bias of -330.
  const LONG minutes = (value / 100) * 60 + value % 100;
  bias = east ? -minutes : minutes;
  return true;
}

// The plain bounds come first, so IsValidDateTime is only asked about a day, month and year
// already within them.
bool FieldsInRange(const datetime& dt) {
  return dt.day >= 1 && dt.day <= 31 && dt.month >= 1 && dt.month <= 12 && dt.year >= 1753 && dt.year <= 4712 &&
         IsValidDateTime(dt);
}

// Brings a reader's value into local or universal time.
int ToLocal(int code, const datetime& read, LONG bias, datetime& out) {
  // Takes the reader's code so that the RFC wrappers can pass it straight through; on an error the
  // output keeps its old value.
  if (code != 0) return code;
  datetime universal = read;
  // Goes by way of universal time: 10:00 with bias -60 becomes 09:00 universal, which is then
  // turned into this machine's local time whatever zone the text named.
  AddMinutes(universal, bias);
  out = GetLocalDateTime(universal);
  return 0;
}

// As in ToLocal, an error leaves the output untouched. The addition may carry into another day,
// month or year.
int ToUniversal(int code, const datetime& read, LONG bias, datetime& out) {
  if (code != 0) return code;
  out = read;
  AddMinutes(out, bias);
  return 0;
}

// Splitting by sign keeps both operands of the division positive, so hours and minutes come out
// without a stray minus: -330 gives "+05:30" and 300 gives "-05:00".
AnsiStr ZoneText(LONG bias) {
  if (bias == 0) return AnsiStr("Z");
  if (bias < 0) return FmtArgs("+%02ld:%02ld", static_cast<LONG>(-bias / 60), static_cast<LONG>(-bias % 60));
  return FmtArgs("-%02ld:%02ld", static_cast<LONG>(bias / 60), static_cast<LONG>(bias % 60));
}

// The RFC writers must pass this before they index the name tables, since a month of 0 would read
// in front of the table.
bool WritableRfc(const datetime& dt) { return IsValidDateTime(dt); }

// Null means that SystemTime asks the operating system.
TimeFormatHandler g_timeFormatHandler = nullptr;
// Kept here only for its setter and getter; nothing else in this file reads it.
DateFormatHandler g_dateFormatHandler = nullptr;

char* WriteError(char* buffer) {
  // Six bytes, with the terminating zero. Both callers have turned away a null buffer before they
  // get here.
  std::memcpy(buffer, "error", 6);
  return buffer;
}

// One number of the locale time, with or without a leading zero.
void AppendNumber(AnsiStr& text, LONG value, bool leadingZero) {
  text.Append(FmtArgs(leadingZero ? "%02ld" : "%ld", value));
}

char* LocaleTime(char* buffer, LONG hour, LONG minute, LONG second, bool withSeconds) {
  if (buffer == nullptr) return nullptr;
  // Without seconds the argument is replaced by 0, so an odd value there can't fail the check.
  if (!IsValidTime(hour, minute, withSeconds ? second : 0)) return WriteError(buffer);
  AnsiStr separator(Setup::GetTimeSeparator().GetStr());
  // These two bytes are a no-break space in UTF-8. It is written as a plain space, which also
  // makes the separator one byte long for the bound below.
  if (separator == "\xC2\xA0") separator = AnsiStr(" ");
  const unsigned s = separator.GetLen();
  AnsiStr marker;
  if (Setup::UseTimeMarker()) {
    // Chosen from the 24-hour value before it is reduced to a 12-hour one; 12:00 already takes the
    // second marker.
    marker = hour > 11 ? Setup::GetHour24Marker() : Setup::GetHour12Marker();
    // The whole text stays within 40 bytes: the marker gives way, and a character the cut splits
    // goes with it.
    const unsigned bound = withSeconds ? 33 - 2 * s : 35 - s;
    // The bound is 40 less the digits, the separators and the space beside the marker. With a
    // one-byte separator and seconds that is 40 - 6 - 2 - 1 = 31; without seconds it is 40 - 4 - 1
    // - 1 = 34.
    if (marker.GetLen() > bound) marker = EnsureUTF8(AnsiStr(marker.GetStr(), bound), 0);
  }
  // Tested after the cut, so a marker that shrank to nothing brings no lone space with it.
  const bool hasMarker = marker.GetLen() != 0;
  AnsiStr text;
  if (hasMarker && Setup::UseTimeMarkerAsPrefix()) {
    text.Append(marker);
    text.Append(' ');
  }
  LONG shownHour = hour;
  if (Setup::GetTimeFormatA() != TimeFormat24) {
    // Hour 0 and hour 12 both show as 12, and 13 shows as 1.
    shownHour = hour % 12;
    if (shownHour == 0) shownHour = 12;
  }
  AppendNumber(text, shownHour, Setup::HasHourLeadingZeros());
  text.Append(separator);
  AppendNumber(text, minute, Setup::HasMinuteLeadingZeros());
  if (withSeconds) {
    text.Append(separator);
    AppendNumber(text, second, Setup::HasSecondLeadingZeros());
  }
  if (hasMarker && Setup::UseTimeMarkerAsSuffix()) {
    text.Append(' ');
    text.Append(marker);
  }
  // A last limit that holds for any separator length: 40 bytes and the zero are the 41 the buffer
  // must have.
  const unsigned length = text.GetLen() < 40 ? text.GetLen() : 40;
  std::memcpy(buffer, text.GetStr(), length);
  buffer[length] = 0;
  return buffer;
}

char* SystemTime(char* buffer, LONG hour, LONG minute, LONG second, bool withSeconds) {
  if (buffer == nullptr) return nullptr;
  if (!IsValidTime(hour, minute, withSeconds ? second : 0)) return WriteError(buffer);
  AnsiStr text;
  // The pointer is read once, so the handler that was tested is also the one called.
  if (TimeFormatHandler handler = g_timeFormatHandler; handler != nullptr) {
    // A handler's text gets the same limit of 64 bytes as the system's, which leaves room for the
    // zero in a buffer of 65.
    if (!handler(text, hour, minute, withSeconds ? second : 0, withSeconds) || text.GetLen() > 64)
      return WriteError(buffer);
  } else {
    SYSTEMTIME st{};
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(withSeconds ? second : 0);
    // Room for 64 units and the zero. A longer system text makes GetTimeFormatW return 0, which
    // ends in "error".
    char16_t wide[65];
    if (GetTimeFormatW(static_cast<LCID>(Setup::GetCurrentLocaleID()), withSeconds ? 0 : TIME_NOSECONDS, &st, nullptr,
                       wide, 65) == 0)
      return WriteError(buffer);
    text = AnsiStr(wide);
    // A system text whose UTF-8 form is longer than 64 bytes does not fit the buffer either.
    if (text.GetLen() > 64) return WriteError(buffer);
  }
  // memcpy must not be given a null source, even for a length of 0, so an empty text without
  // storage is replaced by "".
  std::memcpy(buffer, text.GetStr() != nullptr ? text.GetStr() : "", text.GetLen());
  buffer[text.GetLen()] = 0;
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Writers.

AnsiStr Date2ISOStr(const date& d) { return Date2ISOStr(d.day, d.month, d.year); }

// The widths are minimums: year 800 is padded to "0800", while a year above 9999 takes more
// digits.
AnsiStr Date2ISOStr(LONG day, LONG month, LONG year) { return FmtArgs("%04ld-%02ld-%02ld", year, month, day); }

AnsiStr Time2ISOStr(LONG hour, LONG minute, LONG second, const double* fraction, const LONG* offset) {
  AnsiStr text = FmtArgs("%02ld:%02ld:%02ld", hour, minute, second);
  // A fraction outside the range, or one that is not a number, fails these comparisons and is left
  // out without an error.
  if (fraction != nullptr && *fraction >= 0 && *fraction < 1) {
    // The decimal a reader gets back is the shortest one that reads as this double; rounding its
    // binary value to 16 places instead (or scaling by 1e16) turns 0.279 or 0.557 into a tail of
    // noise digits. Only a value needing more than 16 places is rounded to them.
    char digits[48];
    // A very small value can need more than 48 characters in fixed notation. The call then reports
    // an error, and the second call with 16 places takes over.
    std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, *fraction, std::chars_format::fixed);
    // 18 characters are "0." and 16 digits.
    if (written.ec != std::errc() || written.ptr - digits > 18)
      written = std::to_chars(digits, digits + sizeof digits, *fraction, std::chars_format::fixed, 16);
    // For a fraction of 0 the text is just "0", so the end lies before this position and the test
    // below writes nothing. For 0.25 the digits "25" remain.
    const char* first = digits + 2;  // past "0."
    const char* last = written.ptr;
    while (last > first && last[-1] == '0') --last;
    // A value that rounds up to 1 has no fraction digits left.
    if (written.ec == std::errc() && digits[0] == '0' && last > first) {
      text.Append('.');
      text.Append(AnsiStr(first, static_cast<unsigned>(last - first)));
    }
  }
  // The zone comes last, after any fraction; a null offset writes none at all, which differs from
  // an offset of 0.
  if (offset != nullptr) text.Append(ZoneText(*offset));
  return text;
}

AnsiStr Time2ISOStr(const struct time& t, const double* fraction, const LONG* offset) {
  return Time2ISOStr(t.hour, t.minute, t.second, fraction, offset);
}

AnsiStr DateTime2ISOStr(const datetime& dt, const double* fraction, const LONG* bias) {
  return DateTime2ISOStr(dt.day, dt.month, dt.year, dt.hour, dt.minute, dt.second, fraction, bias);
}

AnsiStr DateTime2ISOStr(LONG day, LONG month, LONG year, LONG hour, LONG minute, LONG second, const double* fraction,
                        const LONG* bias) {
  AnsiStr text = Date2ISOStr(day, month, year);
  text.Append('T');
  text.Append(Time2ISOStr(hour, minute, second, fraction, bias));
  return text;
}

AnsiStr LocalDateTime2ISOStr(const datetime& local) {
  LONG bias = 0;
  // A bias that was set takes precedence, and the system's zone is then not consulted.
  if (Setup::IsTimeZoneBiasSet()) {
    bias = Setup::GetTimeZoneBias();
  } else {
    const SYSTEMTIME st = DateTime2SystemTime(local);
    SYSTEMTIME universal;
    if (TzSpecificLocalTimeToSystemTime(nullptr, &st, &universal)) {
      const datetime u = SystemTime2DateTime(universal);
      // The day count covers a change of date: 00:30 on the 15th at +01:00 is 23:30 on the 14th,
      // so -1 * 1440 + 23 * 60 + 0 = -60.
      bias = CountDays(DateOf(local), DateOf(u)) * 1440 + (u.hour - local.hour) * 60 + (u.minute - local.minute);
    }
  }
  return DateTime2ISOStr(local, nullptr, &bias);
}

AnsiStr TimeStamp2ISOStr(uint64_t nanoseconds, bool withoutFraction) {
  uint64_t rest = 0;
  const datetime dt = Nanoseconds2DateTime(nanoseconds, &rest);
  // These limits make sure that each field fits the fixed number of digits written for it and that
  // no negative value is cast to unsigned.
  if (dt.year >= 0 && dt.year <= 9999 && dt.month >= 0 && dt.month <= 99 && dt.day >= 0 && dt.day <= 99 &&
      dt.hour >= 0 && dt.hour <= 99 && dt.minute >= 0 && dt.minute <= 99 && dt.second >= 0 && dt.second <= 99) {
    // The text DateTime2ISOStr and the fraction give, written directly: traces print many stamps.
    char text[32];
    // The longest text is 19 characters of date and time, a point, nine digits and "Z", 30 in all,
    // so 32 bytes are enough.
    char* at = text;
    // Fills the field from its last digit backwards, which gives the leading zeros, and then moves
    // on: put(7, 2) writes "07".
    const auto put = [&at](uint64_t value, int digits) {
      for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
      at += digits;
    };
    put(static_cast<uint64_t>(dt.year), 4);
    *at++ = '-';
    put(static_cast<uint64_t>(dt.month), 2);
    *at++ = '-';
    put(static_cast<uint64_t>(dt.day), 2);
    *at++ = 'T';
    put(static_cast<uint64_t>(dt.hour), 2);
    *at++ = ':';
    put(static_cast<uint64_t>(dt.minute), 2);
    *at++ = ':';
    put(static_cast<uint64_t>(dt.second), 2);
    if (rest != 0 && !withoutFraction) {
      *at++ = '.';
      // Nine digits with the zeros kept on both sides: 5000000 nanoseconds are written as
      // ".005000000".
      put(rest, 9);
    }
    *at++ = 'Z';
    return AnsiStr(text, static_cast<unsigned>(at - text));
  }
  // For fields too wide for the direct form. The offset is null because the fraction has to come
  // before the "Z", which is therefore added by hand.
  AnsiStr text = DateTime2ISOStr(dt, nullptr, nullptr);
  if (rest != 0 && !withoutFraction) text.Append(FmtArgs(".%09llu", static_cast<unsigned long long>(rest)));
  text.Append('Z');
  return text;
}

AnsiStr UniversalDateTime2RFC1123Str(const datetime& universal) {
  if (!WritableRfc(universal)) return AnsiStr();
  return FmtArgs("%s, %02ld %s %ld %02ld:%02ld:%02ld GMT", kDayNames[GetDayInWeek(DateOf(universal))], universal.day,
                 kMonthNames[universal.month - 1], universal.year, universal.hour, universal.minute,
                 universal.second);
}

AnsiStr UniversalDateTime2RFC3501Str(const datetime& universal) {
  if (!WritableRfc(universal)) return AnsiStr();
  return FmtArgs("%02ld-%s-%ld %02ld:%02ld:%02ld +0000", universal.day, kMonthNames[universal.month - 1],
                 universal.year, universal.hour, universal.minute, universal.second);
}

AnsiStr LocalDateTime2RFC1123Str(const datetime& local) {
  // Checked before the conversion; the universal writer then checks the converted value again,
  // since moving it to universal time can carry it past the end of the valid range.
  if (!IsValidDateTime(local)) return AnsiStr();
  return UniversalDateTime2RFC1123Str(GetUniversalDateTime(local));
}

AnsiStr LocalDateTime2RFC3501Str(const datetime& local) {
  if (!IsValidDateTime(local)) return AnsiStr();
  return UniversalDateTime2RFC3501Str(GetUniversalDateTime(local));
}

char* Time2Str(char* buffer, LONG hour, LONG minute) { return LocaleTime(buffer, hour, minute, 0, false); }
char* Time2Str(char* buffer, LONG hour, LONG minute, LONG second) {
  return LocaleTime(buffer, hour, minute, second, true);
}
char* Time2Text(char* buffer, LONG hour, LONG minute) { return SystemTime(buffer, hour, minute, 0, false); }
char* Time2Text(char* buffer, LONG hour, LONG minute, LONG second) {
  return SystemTime(buffer, hour, minute, second, true);
}
void SetTimeFormatHandler(TimeFormatHandler handler) { g_timeFormatHandler = handler; }
TimeFormatHandler GetTimeFormatHandler() { return g_timeFormatHandler; }
void SetDateFormatHandler(DateFormatHandler handler) { g_dateFormatHandler = handler; }
DateFormatHandler GetDateFormatHandler() { return g_dateFormatHandler; }

// ---------------------------------------------------------------------------------------------------
// ISO readers.

int ISOStr2Date(const char* text, date& d) { return ISOStr2Date(text, nullptr, &d.day, &d.month, &d.year); }

int ISOStr2Date(const char* text, const char** end, LONG* day, LONG* month, LONG* year) {
  // Set first, so a text whose fields can't be read reports its own start as the end.
  if (end != nullptr) *end = text;
  if (text == nullptr) return -1;
  const char* p = text;
  LONG d, m, y;
  const int code = ReadIsoDateFields(p, d, m, y);
  Put(day, d);
  Put(month, m);
  Put(year, y);
  if (code != 0) return code;
  // A well-formed but impossible date such as "2024-02-31" has the end moved behind it and still
  // returns -2, because validity is tested last.
  if (end != nullptr)
    *end = p;
  else if (!OnlyWhiteFollows(p))
    return -2;
  return IsValidDate(d, m, y) ? 0 : -2;
}

int ISOStr2Time(const char* text, struct time& t, double* fraction, LONG* bias, bool* hasZone) {
  return ISOStr2Time(text, nullptr, &t.hour, &t.minute, &t.second, fraction, bias, hasZone);
}

int ISOStr2Time(const char* text, const char** end, LONG* hour, LONG* minute, LONG* second, double* fraction,
                LONG* bias, bool* hasZone) {
  if (end != nullptr) *end = text;
  if (text == nullptr) return -1;
  return ReadIsoTime(text, end, hour, minute, second, fraction, bias, hasZone);
}

int ISOStr2DateTime(const char* text, datetime& dt, double* fraction, LONG* bias, bool* hasZone) {
  return ISOStr2DateTime(text, nullptr, &dt.day, &dt.month, &dt.year, &dt.hour, &dt.minute, &dt.second, fraction,
                         bias, hasZone);
}

int ISOStr2DateTime(const char* text, const char** end, LONG* day, LONG* month, LONG* year, LONG* hour,
                    LONG* minute, LONG* second, double* fraction, LONG* bias, bool* hasZone) {
  if (end != nullptr) *end = text;
  if (text == nullptr) return -1;
  const char* p = text;
  LONG d, m, y;
  int code = ReadIsoDateFields(p, d, m, y);
  Put(day, d);
  Put(month, m);
  Put(year, y);
  if (code != 0) return code;
  // Returns before the end is moved and before any time output is written, so for an invalid date
  // the end still points to the start of the text.
  if (!IsValidDate(d, m, y)) return -2;
  const char* timeText = nullptr;
  if (*p == 'T') {
    timeText = p + 1;
  } else if (IsWhite(*p) && !OnlyWhiteFollows(p)) {
    // White space starts a time only if something other than white space follows; "2024-01-31 "
    // stays a date alone. Any further white space is skipped by ReadIsoTimeFields.
    timeText = p + 1;
  }
  if (timeText != nullptr) {
    // The end is passed on and moves only if the time's fields can be read; otherwise it keeps the
    // start of the whole text.
    code = ReadIsoTime(timeText, end, hour, minute, second, fraction, bias, hasZone);
    // The text is not blank: a "T" with nothing after it is a malformed time.
    return code == -1 ? -2 : code;
  }
  Put(hour, 0);
  Put(minute, 0);
  Put(second, 0);
  Put(bias, 0);
  if (fraction != nullptr) *fraction = 0;
  if (hasZone != nullptr) *hasZone = false;
  if (end != nullptr)
    *end = p;
  else if (!OnlyWhiteFollows(p))
    return -2;
  return 0;
}

int ISOStr2LocalDateTime(const char* text, datetime& local) {
  datetime dt;
  LONG bias;
  bool hasZone;
  const int code = ReadIsoDateTime(text, dt, bias, hasZone);
  if (code != 0) return code;
  // Without a zone the value counts as local already. Passing it on with bias 0 would treat it as
  // universal time and shift it.
  if (!hasZone) {
    local = dt;
    return 0;
  }
  return ToLocal(0, dt, bias, local);
}

int ISOStr2UniversalDateTime(const char* text, datetime& universal) {
  datetime dt;
  LONG bias;
  bool hasZone;
  const int code = ReadIsoDateTime(text, dt, bias, hasZone);
  if (code != 0) return code;
  // Needs no test for a missing zone: the bias is 0 then, and adding it changes nothing.
  return ToUniversal(0, dt, bias, universal);
}

int ISOStr2TimeStamp(const char* text, uint64_t& nanoseconds) {
  nanoseconds = 0;
  if (text == nullptr) return -1;
  const char* p = text;
  datetime dt{};
  int code = ReadIsoDateFields(p, dt.day, dt.month, dt.year);
  if (code != 0) return code;
  // Stricter than ISOStr2DateTime: a space instead of the "T" and a date without a time are both
  // refused.
  if (*p != 'T') return -2;
  ++p;
  IsoTime t;
  code = ReadIsoTimeFields(p, t);
  // Every failure here becomes -2, even a missing time, as the date before it shows that the text
  // is not blank.
  if (code != 0) return -2;
  if (!OnlyWhiteFollows(p) || !IsValidDate(DateOf(dt)) || !IsValidTime(t.hour, t.minute, t.second)) return -2;
  uint64_t below = 0;
  // Runs through exactly nine places and fills up with zeros: ".5" gives 500000000, and a tenth
  // digit is never looked at. Without a fraction the digit pointer is not followed.
  for (unsigned i = 0; i < 9; ++i) below = below * 10 + (i < t.fractionDigits ? t.fraction[i] - '0' : 0);
  dt.hour = t.hour;
  dt.minute = t.minute;
  dt.second = t.second;
  // Must come before the second date check: "1753-01-02T00:30+01:00" has a valid date as written
  // but lands on 1753-01-01 at 23:30, which is refused.
  AddMinutes(dt, t.bias);
  // The universal date must be one of the calendar too: a stamp before 1753-01-02 would be written
  // as a text that no reader takes back.
  if (!IsValidDate(DateOf(dt))) return -2;
  const uint64_t value = DateTime2Nanoseconds(dt, below);
  // 0 can stand for failure because it would be the start of 1601, earlier than any date that
  // passed the check above.
  if (value == 0) return -2;
  nanoseconds = value;
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// RFC readers.

int RFC1123Str2DateTime(const char* text, datetime& out, LONG& outBias) {
  // The outputs are cleared at once and filled only at the end; the fields are gathered in local
  // variables so that no half-read value gets out.
  out = datetime{};
  outBias = 0;
  if (text == nullptr) return -1;
  const char* p = SkipWhite(text);
  if (*p == 0) return -1;
  datetime dt{};
  LONG bias = 0;
  if (IsLetter(*p)) {
    // The name has to be a known one followed by a comma, but it is not compared with the weekday
    // of the date.
    if (ReadName(p, kDayNames, 7) < 0 || *p != ',') return -2;
    p = SkipWhite(p + 1);
  }
  if (!ReadNumber(p, dt.day) || !IsWhite(*p)) return -2;
  p = SkipWhite(p);
  const int month = ReadName(p, kMonthNames, 12);
  if (month < 0 || !IsWhite(*p)) return -2;
  dt.month = month + 1;
  p = SkipWhite(p);
  if (!ReadNumber(p, dt.year) || !IsWhite(*p)) return -2;
  p = SkipWhite(p);
  if (!ReadClock(p, dt.hour, dt.minute, dt.second)) return -2;
  // The zone is optional and needs white space before it; without one the bias stays 0. Anything
  // that is neither a sign nor a letter is left for the final check to refuse.
  if (IsWhite(*p)) {
    p = SkipWhite(p);
    if (*p == '+' || *p == '-') {
      if (!ReadNumericZone(p, bias)) return -2;
    } else if (IsLetter(*p)) {
      int hours = 0;
      if (!ReadZoneName(p, hours)) return -2;
      // "EST" stands for -5 hours, so the bias is -60 * -5 = 300.
      bias = -60 * hours;
    }
  }
  // The ranges are checked for the values as written, before any bias is applied.
  if (!OnlyWhiteFollows(p) || !FieldsInRange(dt)) return -2;
  out = dt;
  outBias = bias;
  return 0;
}

int RFC1123Str2LocalDateTime(const char* text, datetime& local) {
  datetime dt;
  LONG bias;
  const int code = RFC1123Str2DateTime(text, dt, bias);
  // The code is handed to ToLocal unchecked; on a failure it returns before using the values, and
  // local stays as it was.
  return ToLocal(code, dt, bias, local);
}

int RFC1123Str2UniversalDateTime(const char* text, datetime& universal) {
  datetime dt;
  LONG bias;
  const int code = RFC1123Str2DateTime(text, dt, bias);
  return ToUniversal(code, dt, bias, universal);
}

int RFC3501Str2DateTime(const char* text, datetime& out, LONG& outBias) {
  out = datetime{};
  outBias = 0;
  if (text == nullptr) return -1;
  // Skipping white space also admits a day padded with a space, as in " 6-Nov-1994 08:49:37
  // +0000".
  const char* p = SkipWhite(text);
  if (*p == 0) return -1;
  datetime dt{};
  LONG bias = 0;
  if (!ReadNumber(p, dt.day) || *p != '-') return -2;
  ++p;
  const int month = ReadName(p, kMonthNames, 12);
  if (month < 0 || *p != '-') return -2;
  dt.month = month + 1;
  ++p;
  if (!ReadNumber(p, dt.year) || !IsWhite(*p)) return -2;
  p = SkipWhite(p);
  if (!ReadClock(p, dt.hour, dt.minute, dt.second)) return -2;
  if (IsWhite(*p)) {
    p = SkipWhite(p);
    // Zone names have no place in this format, so after the white space a sign with digits is
    // required.
    if (!ReadNumericZone(p, bias)) return -2;
  }
  if (!OnlyWhiteFollows(p) || !FieldsInRange(dt)) return -2;
  out = dt;
  outBias = bias;
  return 0;
}

int RFC3501Str2LocalDateTime(const char* text, datetime& local) {
  datetime dt;
  LONG bias;
  const int code = RFC3501Str2DateTime(text, dt, bias);
  return ToLocal(code, dt, bias, local);
}

int RFC3501Str2UniversalDateTime(const char* text, datetime& universal) {
  datetime dt;
  LONG bias;
  const int code = RFC3501Str2DateTime(text, dt, bias);
  // A failed read passes through ToUniversal unchanged, and universal keeps its old value.
  return ToUniversal(code, dt, bias, universal);
}

}  // namespace QivGuiBase
