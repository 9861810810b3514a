// Numbers with a fraction read from 8-bit text into a double or a float, the decimal digits of a
// double, and a double cut to a number of decimals.
//
// The readers follow the integer readers' convention (intparse.h): leading white space, with
// allowSign an optional sign ("+", "-" or the locale's signs) and white space after it, an end
// pointer that receives the position after the number (without one only white space may follow),
// and the results 0 (read), -1 (null or blank text) and -2 (a sign that nothing follows, or without
// an end pointer anything but white space after the number).
//
// The number: integer digits, at most maxDigits of them (reading stops before a digit beyond the
// bound), with the locale's thousands separator allowed anywhere between and after them; then,
// optionally, the locale's decimal separator or an alternative decimal point ("," or "." when it
// is not the thousands separator) and any number of fraction digits. The fraction is rounded half
// away from zero to maxDecimals decimals, on the decimal digits as written, and the result is the
// double (or float) nearest to that decimal number. maxDigits and maxDecimals count at most 15. No
// exponent form. A number without digits ("." or "-." with an end pointer) reads as 0. The
// separators and signs are read from the calling thread's locale on every call; a no-break space
// in a setting and in the text counts as a plain space.
//
// value may be null. After -2 from text that follows the number it holds the number's magnitude
// without its sign; otherwise it is 0 unless the result is 0. *end stays at text unless the result
// is 0. The thread's last error is not touched.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

QIVGUI_API int Str2Double(const char* text, const char** end, double* value, bool allowSign, unsigned maxDigits,
                          unsigned maxDecimals);
QIVGUI_API int Str2Float(const char* text, const char** end, float* value, bool allowSign, unsigned maxDigits,
                         unsigned maxDecimals);

// The decimal digits of value, as Windows' C runtime gives them (_ecvt_s, _fcvt_s): qivecvt rounded
// to digits significant digits, qivfcvt rounded to decimals digits after the decimal point (a
// negative count rounds before it), both half away from zero on the exact binary value. text gets
// the digits alone, decimalPoint the position of the decimal point counted from the first digit
// (zero or negative when it lies before them), sign non-zero for a negative value (-0 included).
// Zero has its point at 0 and gives as many zeros as digits asked for. When the rounding leaves no
// digit (qivfcvt of 0.004 to 2 decimals, or qivecvt to 0 digits) text is empty and decimalPoint
// that of the value; qivfcvt of 0.006 to 2 decimals gives "1" at -1.
// The digits must fit a buffer of 349 bytes with their terminating zero. False, with the thread's
// last error set to a C runtime error number and text, decimalPoint and sign unchanged, for a
// request that does not fit (ERANGE), a negative digit count of qivecvt (EINVAL), and an infinite
// or undefined value (EDOM).
QIVGUI_API bool qivecvt(double value, int digits, AnsiStr& text, int& decimalPoint, int& sign);
QIVGUI_API bool qivfcvt(double value, int decimals, AnsiStr& text, int& decimalPoint, int& sign);

// value cut toward zero after decimals decimals (a negative count cuts before the decimal point),
// taken as the shortest decimal that reads back as value: 0.29 cut to 2 decimals stays 0.29 though
// its binary value lies just below. An infinite or undefined value is returned as it is.
QIVGUI_API double TruncDouble(double value, int decimals);

}  // namespace QivGuiBase
