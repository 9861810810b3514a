// The value formatter: dates and numbers under parsed pictures.
#include "qiv/gui/base/values/valueformat.h"

#include <climits>

#include "plat/nls.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/gui/base/time/localedate.h"
#include "qiv/gui/base/values/formatting_internal.h"

namespace QivGuiBase {

// ---------------------------------------------------------------------------------------------------
// Data objects

void DateTimeFormattingData::Init(const datetime& value) {
  // The fields are public, but the digit pairs and the week are cached from them. A new value has
  // to come in through Init, because a field changed directly would leave digits already cached
  // for the old one.
  year = value.year;
  month = value.month;
  day = value.day;
  hour = value.hour;
  minute = value.minute;
  second = value.second;
  dayOfWeek = GetDayInWeek(date{year, month, day});
  afterNoon = hour > 11 ? 1 : 0;
  // A week year of 0 means that the week has not been worked out yet; InitWeek tests for it.
  week_ = 0;
  weekYear_ = 0;
  // A zero first unit marks a pair as empty. No digit character has the code 0, so the mark cannot
  // be mistaken for a digit.
  for (auto& pair : pairs_) pair[0] = pair[1] = 0;
  FormattingSymbols::LoadNativeDigits(LOCALE_SYSTEM_DEFAULT, digits_);
}

void DateTimeFormattingData::InitWeek() {
  // The week costs a calendar computation, so it is done only when a picture asks for it, and then
  // once for both the week and its year.
  if (weekYear_ != 0) return;
  int belongsTo = 0;
  // The qualifier is needed: inside the class the member of the same name hides the free function,
  // and the member would call InitWeek again. The year comes back separately because it can differ
  // from the calendar year: 2021-01-01 belongs to a week of 2020.
  week_ = QivGuiBase::GetWeekInYear(date{year, month, day}, &belongsTo);
  weekYear_ = belongsTo;
}

int32_t DateTimeFormattingData::GetWeekInYear() {
  InitWeek();
  return week_;
}

int32_t DateTimeFormattingData::GetWeekInYearYear() {
  InitWeek();
  return weekYear_;
}

// The cache is keyed by the pair alone, not by the value. Every call for one pair must therefore
// pass the same value modulo 100 until the next Init, which is why the calendar year and the
// week-based year have pairs of their own.
AnsiStr& DateTimeFormattingData::Append(AnsiStr& out, Pair pair, unsigned value, bool twoDigits) {
  unsigned short* digits = pairs_[pair];
  if (digits[0] == 0) {
    // For 2024 the remainder 24 gives the digits 2 and 4; for 5 the pair is 0 and 5.
    digits[0] = digits_[value % 100 / 10];
    digits[1] = digits_[value % 10];
  }
  // The pair is stored with its leading zero, and whether to show it is decided at each use, so
  // "d" and "dd" share one pair. The comparison is with the native zero, since the stored units
  // are native digits and not ASCII.
  if (twoDigits || digits[0] != digits_[0]) out.Append(static_cast<char16_t>(digits[0]));
  out.Append(static_cast<char16_t>(digits[1]));
  return out;
}

// Sets the digits and the count only; the sign is set by the constructor.
void IntegerFormattingData::Init(int64_t value) {
  // The magnitude in unsigned arithmetic, so that the most negative value has one too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The digits are written from the end backwards, least significant first. The largest magnitude,
  // 9223372036854775808, has 19 digits and fits the 24 bytes. No terminator is written, so readers
  // must go by count.
  char* end = buffer_ + sizeof buffer_;
  char* p = end;
  // Zero never enters the loop and leaves count at 0. The zero in "0.00" then comes from the
  // placeholder, and "#,###" writes nothing.
  while (magnitude != 0) {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  // This points into the object's own buffer and is valid only as long as the object.
  digits = p;
  count = static_cast<uint32_t>(end - p);
}

void FloatFormattingData::Update(const FormattingPattern& pattern) {
  const unsigned precision = pattern.GetFractionDigits();
  // The precision starts at 0, so comparing it alone would take a first call for a picture without
  // fraction digits as already done. The validity of the text tells the two apart.
  if (precision == precision_ && text_.IsValid()) return;
  precision_ = precision;
  count = 0;
  fractionCount_ = 0;
  // A NaN is not zero either.
  if (!(value_ == 0)) {
    // The clamp leaves space for the 320 added below, so the sum cannot overflow.
    const int shown = precision > INT_MAX - 400 ? INT_MAX - 400 : static_cast<int>(precision);
    // The longest fixed text of a double has 309 integer digits; the bound keeps every value whole.
    if (!FmtBounded(text_, static_cast<unsigned>(shown) + 320u, "%+.*f..", shown, value_)) text_ = "+..";
    const char* s = text_.GetStr();
    const unsigned length = text_.GetLen();
    // The two closing points make the scan uniform. In "+2.500.." the first point is at 2 and the
    // second at 6; dropping zeros moves the end back to 4, so there is one integer digit and one
    // fraction digit. In "+2.." the two points are neighbours and the fraction is empty. A value
    // like 0.004 at two digits still has one integer digit, its 0, unlike an exact zero.
    unsigned first = 1;
    while (first < length && s[first] != '.') ++first;
    unsigned second = first + 1;
    while (second < length && s[second] != '.') ++second;
    // Without a first point the search would start behind the end, so the end is pulled back into
    // the text.
    if (second > length) second = length;
    while (second > first + 1 && s[second - 1] == '0') --second;
    if (first < length) {
      count = first - 1;
      fractionCount_ = static_cast<int32_t>(second - first - 1);
    }
  } else {
    text_ = "+..";
  }
  // The pointers are taken last, because writing text_ may move its storage. For zero, "+..", they
  // point at the two points: not null, but with counts of 0.
  digits = text_.GetStr() + 1;
  fraction_ = text_.GetStr() + count + 2;
}

// ---------------------------------------------------------------------------------------------------
// Dates and times

AnsiStr ValueFormatter::Format(const FormattingPattern& pattern, DateTimeFormattingData& data, bool textForm) {
  AnsiStr out;
  FormattingSymbols* symbols = pattern.GetSymbols();
  // Without tokens or symbols the result is empty, with not even literal text.
  if (!pattern.HasTokens() || symbols == nullptr) return out;
  using Data = DateTimeFormattingData;
  const char* text = pattern.GetText().GetStr();
  const auto number = [](int32_t value) { return static_cast<unsigned>(value); };
  // Date and time forms share this buffer, so it has the larger of their two sizes. Each result is
  // appended before the next call overwrites it.
  char buffer[kDate2TextBufferSize > 65 ? kDate2TextBufferSize : 65];
  for (unsigned i = 0; i < pattern.GetLength(); ++i) {
    const int32_t token = pattern.GetToken(i);
    // A positive token is the length of literal text that starts at this character of the picture.
    // The index still moves by one, so the characters a longer run covers must carry tokens that
    // write nothing.
    if (token > 0) {
      out.Append(AnsiSubStr(text + i, static_cast<unsigned>(token)));
      continue;
    }
    const unsigned dayOfWeek = number(data.dayOfWeek);
    // Names are indexed from 0: March, month 3, asks for index 2.
    const unsigned month = number(data.month) - 1;
    const unsigned mark = number(data.afterNoon);
    switch (token) {
      // In a date, grouping and decimal tokens have no special meaning and give the plain ASCII
      // characters, not the locale's separators.
      case kTokDecimalPoint:
      case kTokPlainPoint: out.Append('.'); break;
      case kTokGroupComma:
      case kTokPlainComma: out.Append(','); break;
      case kTokMinus: out.Append('-'); break;
      case kTokPlus: out.Append('+'); break;
      case kTokDateSep: out.Append(symbols->GetDateSep()); break;
      case kTokTimeSep: out.Append(symbols->GetTimeSep()); break;
      case kTokHour:
      case kTokHour2: data.Append(out, Data::kHour, number(data.hour), token == kTokHour2); break;
      case kTokMinute:
      case kTokMinute2: data.Append(out, Data::kMinute, number(data.minute), token == kTokMinute2); break;
      case kTokSecond:
      case kTokSecond2: data.Append(out, Data::kSecond, number(data.second), token == kTokSecond2); break;
      case kTokMarkLower: out.Append(symbols->GetTimeMarkShort(mark, false, true)); break;
      case kTokMarkLowerLong: out.Append(symbols->GetTimeMarkLong(mark, false, true)); break;
      case kTokMarkUpper: out.Append(symbols->GetTimeMarkShort(mark, true, false)); break;
      case kTokMarkUpperLong: out.Append(symbols->GetTimeMarkLong(mark, true, false)); break;
      case kTokYear:
      case kTokYear2: data.Append(out, Data::kYear, number(data.year), token == kTokYear2); break;
      case kTokYear4:
        // Append keeps only two digits of each half. The year 999 gives 09 and 99, thus 0999,
        // while 12024 gives 20 and 24, thus 2024.
        data.Append(out, Data::kCentury, number(data.year) / 100, true);
        data.Append(out, Data::kYear, number(data.year), true);
        break;
      case kTokDay:
      case kTokDay2: data.Append(out, Data::kDay, number(data.day), token == kTokDay2); break;
      case kTokMonth:
      case kTokMonth2: data.Append(out, Data::kMonth, number(data.month), token == kTokMonth2); break;
      case kTokWeek: data.Append(out, Data::kWeek, number(data.GetWeekInYear()), false); break;
      // Maps months 1 to 3 to 1 and 10 to 12 to 4; November gives (11 + 2) / 3 = 4.
      case kTokQuarter: data.Append(out, Data::kQuarter, (number(data.month) + 2) / 3, false); break;
      case kTokDayShortLower: out.Append(symbols->GetDayShort(dayOfWeek, false, true)); break;
      case kTokDayLongLower: out.Append(symbols->GetDayLong(dayOfWeek, false, true)); break;
      case kTokDayShort: out.Append(symbols->GetDayShort(dayOfWeek, false, false)); break;
      case kTokDayLong: out.Append(symbols->GetDayLong(dayOfWeek, false, false)); break;
      case kTokDayShortUpper: out.Append(symbols->GetDayShort(dayOfWeek, true, false)); break;
      case kTokDayLongUpper: out.Append(symbols->GetDayLong(dayOfWeek, true, false)); break;
      case kTokMonthShortLower: out.Append(symbols->GetMonthShort(month, false, true)); break;
      case kTokMonthLongLower: out.Append(symbols->GetMonthLong(month, false, true)); break;
      case kTokMonthShort: out.Append(symbols->GetMonthShort(month, false, false)); break;
      case kTokMonthLong: out.Append(symbols->GetMonthLong(month, false, false)); break;
      case kTokMonthShortUpper: out.Append(symbols->GetMonthShort(month, true, false)); break;
      case kTokMonthLongUpper: out.Append(symbols->GetMonthLong(month, true, false)); break;
      case kTokDateShort:
        out.Append(textForm ? Date2Text(buffer, data.day, data.month, data.year, false)
                            : Date2Str(buffer, data.day, data.month, data.year));
        break;
      case kTokDateLong: out.Append(Date2Text(buffer, data.day, data.month, data.year, true)); break;
      case kTokTime:
        out.Append(textForm ? Time2Text(buffer, data.hour, data.minute) : Time2Str(buffer, data.hour, data.minute));
        break;
      case kTokTimeSeconds:
        out.Append(textForm ? Time2Text(buffer, data.hour, data.minute, data.second)
                            : Time2Str(buffer, data.hour, data.minute, data.second));
        break;
      case kTokWeekYear:
      case kTokWeekYear2:
        data.Append(out, Data::kWeekYear, number(data.GetWeekInYearYear()), token == kTokWeekYear2);
        break;
      case kTokWeekYear4:
        // Built like the four-digit year, but from the year the week belongs to: 2021-01-01 gives
        // 2020 here and 2021 there.
        data.Append(out, Data::kWeekCentury, number(data.GetWeekInYearYear()) / 100, true);
        data.Append(out, Data::kWeekYear, number(data.GetWeekInYearYear()), true);
        break;
      default: break;  // digit placeholders, currency, ignored characters
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Numbers

AnsiStr ValueFormatter::Format(const FormattingPattern& pattern, NumberFormattingData& data, const char* fraction,
                               unsigned fractionLength) {
  AnsiStr out;
  FormattingSymbols* symbols = pattern.GetSymbols();
  if (!pattern.HasTokens() || symbols == nullptr) return out;
  if (fraction == nullptr) fractionLength = 0;
  const char* text = pattern.GetText().GetStr();
  const unsigned L = pattern.GetLength();
  const unsigned P = pattern.GetDecimalPoint();
  // Integer digits start at the first placeholder or at the decimal point, whichever comes first.
  // Under ".00" that is the point, so 12 with fraction 5 becomes 12.50 although the picture has no
  // integer placeholder.
  const unsigned B = pattern.GetFirstDigit() < P ? pattern.GetFirstDigit() : P;
  const unsigned G = pattern.GetGroupSize();
  unsigned N = 0;
  // N is the number of placeholders in the integer part and C the number up to the first group
  // position; without such a position C equals N.
  pattern.Test(B, P, N);
  unsigned C = N;
  if (pattern.GetFirstGroup() < P) pattern.Test(B, pattern.GetFirstGroup(), C);
  const unsigned F = data.digits != nullptr ? data.count : 0;

  const auto digit = [&](char c) { out.Append(static_cast<char16_t>(symbols->GetDigit(c))); };
  // Shared by all calls of the lambda below, so fraction digits are used up in order across the
  // placeholders.
  unsigned nextFraction = 0;
  // Literals, signs, currency and the decimal point, and fraction digits for placeholders.
  const auto plain = [&](int32_t token, unsigned i) {
    if (token > 0) {
      out.Append(AnsiSubStr(text + i, static_cast<unsigned>(token)));
      return;
    }
    switch (token) {
      case kTokCurrency: out.Append(symbols->GetCurrency()); break;
      case kTokDecimalPoint: out.Append(symbols->GetDecimal()); break;
      // A minus token shows only for negative numbers, while a plus token always writes one of the
      // two signs. Without either token the sign is lost: -5 under "#,###" is 5.
      case kTokMinus:
        if (data.negative) out.Append(symbols->GetMinus());
        break;
      case kTokPlus: out.Append(data.negative ? symbols->GetMinus() : symbols->GetPlus()); break;
      case kTokDigitZero:
      case kTokDigitHash:
      case kTokDigitBlank:
        // Once the fraction digits run out, a zero placeholder writes 0, a blank one a space and
        // the remaining kind nothing. Digits left over after the last placeholder are never
        // written.
        if (nextFraction < fractionLength)
          digit(fraction[nextFraction++]);
        else if (token == kTokDigitZero)
          digit('0');
        else if (token == kTokDigitBlank)
          out.Append(' ');
        break;
      default: break;
    }
  };

  for (unsigned i = 0; i < B; ++i) plain(pattern.GetToken(i), i);

  // With neither placeholder nor decimal point there is no place for digits: "'x'" gives x for
  // every number.
  if (B != L) {
    const AnsiStr& group = symbols->GetGroup();
    unsigned next = 0;  // the next integer digit
    unsigned k = 0;     // placeholders and extra digits so far
    unsigned empty = 0;
    unsigned T = C;
    bool written = false;         // a digit or a zero in this part
    bool sinceSeparator = false;  // ... since the last group separator
    // T is the digit position up to which separators are counted here; behind it the commas of the
    // picture itself place them. The test k < T prevents a separator right after position T, which
    // would double the picture's own comma.
    const auto separate = [&] {
      if (G > 0 && k < T && (T - k) % G == 0) {
        out.Append(group);
        sinceSeparator = false;
      }
    };
    if (F >= N) {
      // Digits without a placeholder go in front of the first one. For 1234567 with N 4, C 1 and G
      // 3, T is 1 + 7 - 4 = 4. After the first digit T - k is 3, so a separator follows; the next
      // falls at the picture's comma, giving 1,234,567.
      T = C + F - N;
      while (next < F - N) {
        digit(data.digits[next++]);
        ++k;
        written = sinceSeparator = true;
        separate();
      }
    } else {
      // The leading placeholders without a digit: 5 under "0,000" leaves 3 empty, and the last one
      // takes the 5.
      empty = N - F;
    }
    unsigned placeholders = 0;
    for (unsigned i = B; i < P; ++i) {
      const int32_t token = pattern.GetToken(i);
      if (IsDigitToken(token)) {
        ++placeholders;
        ++k;
        // The first placeholders stay empty and the rest take digits in order, so the last digit
        // always lands on the last placeholder.
        if (placeholders > empty) {
          digit(data.digits[next++]);
          written = sinceSeparator = true;
          separate();
        } else if (token == kTokDigitZero) {
          digit('0');
          written = sinceSeparator = true;
          separate();
        } else if (token == kTokDigitBlank) {
          out.Append(' ');
          if (written) separate();
        }
        continue;
      }
      if (token == kTokGroupComma) {
        // A comma needs a digit since the last separator. This drops it in front of short numbers
        // (12 under "#,###") and avoids a second one where separate() has just written it.
        if (sinceSeparator) {
          out.Append(group);
          sinceSeparator = false;
        }
        continue;
      }
      plain(token, i);
    }
  }

  // The decimal point itself is at P and is written here, followed by the fraction placeholders,
  // which take their digits inside plain().
  for (unsigned i = P; i < L; ++i) plain(pattern.GetToken(i), i);
  return out;
}

}  // namespace QivGuiBase
