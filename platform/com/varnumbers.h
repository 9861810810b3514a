// Dates and currency of the automation values, for the variant conversions.
//
// A DATE counts days since 1899-12-30 with the time of day as the fraction; before that day the
// whole part still names the day and the fraction, taken without its sign, the time (-1.25 is
// 1899-12-29 06:00). Dates run from 0100-01-01 to 9999-12-31 and are resolved to the second. A CY
// is a 64-bit integer of ten-thousandths.
#pragma once

#include <string>

#include "plat/variant.h"

namespace QivPlat::Internal {

// Half to even, as every automation conversion rounds.
double RoundEven(double value);

// S_OK, or DISP_E_OVERFLOW outside the range of dates (NaN too).
HRESULT DateOfDouble(double value, DATE& out);
// The date and time in the locale's short date and time pictures: the date alone at midnight, the
// time alone on 1899-12-30; DISP_E_OVERFLOW for a date out of range.
HRESULT TextOfDate(DATE value, LCID locale, bool noUserOverride, std::u16string& text);
// A date and time as TextOfDate writes it, or year first with "-", "/" or "." between the numbers
// (a first number of three or four digits is the year), then a time "h:mm[:ss]" with an optional
// marker (the locale's or AM and PM), after a blank or "T"; either part may stand alone. Two-digit
// years are 1930 to 2029. DISP_E_TYPEMISMATCH for anything else or a date that does not exist.
HRESULT DateOfText(const char16_t* text, UINT length, LCID locale, bool noUserOverride, DATE& out);

// S_OK, or DISP_E_OVERFLOW when the value in ten-thousandths does not fit 64 bits.
HRESULT CurrencyOfInteger(long long value, LONGLONG& out);
HRESULT CurrencyOfUnsigned(unsigned long long value, LONGLONG& out);
HRESULT CurrencyOfDouble(double value, LONGLONG& out);
// Blanks, a sign, digits and a "." fraction, blanks; digits past the fourth of the fraction round
// half to even. DISP_E_TYPEMISMATCH when it is no number, DISP_E_OVERFLOW when it does not fit.
HRESULT CurrencyOfText(const char16_t* text, UINT length, LONGLONG& out);
// Decimal text with the fraction's trailing zeros dropped ("12.5", "-0.0001", "3").
std::u16string TextOfCurrency(LONGLONG value);
// The whole units, rounded half to even.
long long RoundCurrency(LONGLONG value);

}  // namespace QivPlat::Internal
