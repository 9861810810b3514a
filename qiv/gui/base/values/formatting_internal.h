// The token codes of a parsed pattern. A positive code n stands for n literal characters of the
// pattern text starting at its index; 0 writes nothing (a character inside a longer token, a quote, an
// ignored character); the kinds below are negative.
#pragma once

#include <cstdint>

namespace QivGuiBase {

enum FormattingToken : int32_t {
  kTokDigitZero = -1,      // "0"
  kTokDigitHash = -2,      // "#"
  kTokDigitBlank = -3,     // "?"
  kTokGroupComma = -4,
  kTokPlainComma = -5,
  kTokDecimalPoint = -6,
  kTokPlainPoint = -7,
  kTokPlus = -8,
  kTokMinus = -9,
  kTokCurrency = -10,
  kTokDateSep = -11,
  kTokTimeSep = -12,
  kTokHour = -13,
  kTokHour2 = -14,
  kTokMinute = -15,
  kTokMinute2 = -16,
  kTokSecond = -17,
  kTokSecond2 = -18,
  kTokMarkLower = -19,  // t
  kTokMarkLowerLong = -20,
  kTokMarkUpper = -21,  // T
  kTokMarkUpperLong = -22,
  kTokYear = -23,
  kTokYear2 = -24,
  kTokYear4 = -25,
  kTokDay = -26,
  kTokDay2 = -27,
  kTokDayShortLower = -28,  // ddd
  kTokDayLongLower = -29,
  kTokDayShort = -30,       // Ddd, and Windows' ddd
  kTokDayLong = -31,
  kTokDayShortUpper = -32,  // DDD
  kTokDayLongUpper = -33,
  kTokMonth = -34,
  kTokMonth2 = -35,
  kTokMonthShortLower = -36,  // mmm
  kTokMonthLongLower = -37,
  kTokMonthShort = -38,       // Mmm, and Windows' MMM
  kTokMonthLong = -39,
  kTokMonthShortUpper = -40,  // MMM
  kTokMonthLongUpper = -41,
  kTokWeek = -42,
  kTokQuarter = -43,
  kTokDateShort = -44,  // k
  kTokDateLong = -45,   // K
  kTokTime = -46,       // u
  kTokTimeSeconds = -47,  // U
  kTokWeekYear = -48,
  kTokWeekYear2 = -49,
  kTokWeekYear4 = -50,
};

inline bool IsDigitToken(int32_t token) {
  return token == kTokDigitZero || token == kTokDigitHash || token == kTokDigitBlank;
}

}  // namespace QivGuiBase
