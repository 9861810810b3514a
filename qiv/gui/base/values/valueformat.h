// Dates and numbers written under a parsed picture (formatting.h).
//
// A value comes prepared in a small data object: DateTimeFormattingData for a date and time,
// IntegerFormattingData or FloatFormattingData for a number. Digits are always written as the native
// digits: those of the system default locale for dates, those of the pattern's symbols for numbers.
// The data objects are not synchronised; formatting fills their caches, so one serves one thread at a
// time.
#pragma once

#include <cstdint>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/values/formatting.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class QIVGUI_API DateTimeFormattingData {
 public:
  DateTimeFormattingData() = default;
  explicit DateTimeFormattingData(const datetime& value) { Init(value); }

  // Takes the value; the week, the week-based year and every digit pair are computed again when used.
  void Init(const datetime& value);
  // Computes the ISO week and the year it belongs to, once.
  void InitWeek();
  int32_t GetWeekInYear();
  int32_t GetWeekInYearYear();

  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t dayOfWeek = 0;  // 0 Sunday to 6 Saturday
  int32_t afterNoon = 0;  // hour > 11

 private:
  friend class ValueFormatter;
  enum Pair { kCentury, kYear, kMonth, kDay, kHour, kMinute, kSecond, kWeek, kQuarter, kWeekCentury, kWeekYear, kPairs };

  // Appends value mod 100 in native digits: the tens digit only when twoDigits or when it is not
  // zero. The pair is worked out on its first use.
  AnsiStr& Append(AnsiStr& out, Pair pair, unsigned value, bool twoDigits);

  int32_t week_ = 0;
  int32_t weekYear_ = 0;
  unsigned short digits_[11] = {};
  unsigned short pairs_[kPairs][2] = {};
};

// A number as its integer digits ("0" to "9", most significant first) and its sign.
class QIVGUI_API NumberFormattingData {
 public:
  uint32_t count = 0;
  const char* digits = nullptr;
  bool negative = false;
};

class QIVGUI_API IntegerFormattingData : public NumberFormattingData {
 public:
  explicit IntegerFormattingData(int64_t value) {
    negative = value < 0;
    Init(value);
  }
  // The digits of the value's magnitude; zero has no digits at all.
  void Init(int64_t value);

 private:
  char buffer_[24] = {};
};

// A double, its digits made for a pattern's count of fraction digits.
class QIVGUI_API FloatFormattingData : public NumberFormattingData {
 public:
  explicit FloatFormattingData(double value) : value_(value) { negative = value < 0; }

  // Writes the value with the format engine as "%+.*f.." at the pattern's precision (zero gives
  // "+.."), unless the text of that precision is already there. The integer digits follow the sign;
  // the fraction digits follow the first point, trailing zeros not counted. Infinities and NaNs give
  // the engine's words as their digits.
  void Update(const FormattingPattern& pattern);

  double GetValue() const { return value_; }
  const AnsiStr& GetDigitText() const { return text_; }
  unsigned GetPrecision() const { return precision_; }
  // The fraction digits; valid until the next Update or the end of the object.
  const char* GetFraction() const { return fraction_; }
  int32_t GetFractionCount() const { return fractionCount_; }

 private:
  AnsiStr text_;
  double value_;
  unsigned precision_ = 0;
  const char* fraction_ = nullptr;
  int32_t fractionCount_ = 0;
};

class QIVGUI_API ValueFormatter {
 public:
  // The date and time under the pattern. With textForm the whole date and time ("k", "u", "U") are
  // the locale's text forms (Date2Text, Time2Text), otherwise the numeric ones (Date2Str, Time2Str);
  // "K" is always the long text form.
  static AnsiStr Format(const FormattingPattern& pattern, DateTimeFormattingData& data, bool textForm);
  // The number under the pattern; fraction holds the fraction digits in order (ASCII), and may be
  // null with length 0. Integer digits beyond the placeholders are written in front of the first one
  // and grouped; fraction digits beyond them are dropped (round beforehand).
  static AnsiStr Format(const FormattingPattern& pattern, NumberFormattingData& data, const char* fraction,
                        unsigned fractionLength);
};

}  // namespace QivGuiBase
