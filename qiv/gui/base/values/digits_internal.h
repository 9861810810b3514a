// Arithmetic on digit texts: the kernels under the decimal number type.
//
// A digit text is an AnsiStr of the bytes "0" to "9" only, without sign, point or leading zeros
// ("0" itself excepted). A decimal text is the canonical text of a decimal number: an optional "-",
// integer digits without leading zeros and an optional "." with fraction digits without trailing
// zeros. The empty text (no body or no characters) is no number and passes through every kernel.
//
// The kernels are pure functions; a result may share the body of an argument. They do not check
// their input: texts of another form give meaningless digits, never a fault. A result that cannot be
// allocated is the empty text, as for every AnsiStr.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// a + b.
QIVGUI_API AnsiStr AddDigits(const AnsiStr& a, const AnsiStr& b);
// a - b for a >= b.
QIVGUI_API AnsiStr SubtractDigits(const AnsiStr& a, const AnsiStr& b);
// -1, 0 or 1 as a is smaller than, equal to or larger than b.
QIVGUI_API int CompareMagnitude(const AnsiStr& a, const AnsiStr& b);
// a * b, exact.
QIVGUI_API AnsiStr MultiplyDigits(const AnsiStr& a, const AnsiStr& b);

// The quotient digits q with dividend / divisor = q * 10^exponent. The operands' own exponents (each
// operand is its digits times ten to its exponent) only set the precision: at least 32 significant
// digits, as many as the two operands have together when that is more, and one more for each order
// of magnitude by which the dividend exceeds the divisor. A quotient cut at that precision is rounded
// half up. The divisor must not be zero (a zero divisor gives the empty text).
QIVGUI_API AnsiStr DivideDigits(const AnsiStr& dividend, const AnsiStr& divisor, int dividendExponent,
                                int divisorExponent, int& exponent);

// The decimal text of digits * 10^exponent.
QIVGUI_API AnsiStr ScaleDigits(const AnsiStr& digits, int exponent);

// A decimal text cut after the given number of fraction digits: nothing is rounded and no zero is
// removed ("0.001" cut after 2 decimals is "0.00"). Cutting "-0.5" after 0 decimals gives "0".
QIVGUI_API AnsiStr TruncDecimal(const AnsiStr& text, unsigned decimals);

}  // namespace QivGuiBase
