// Numbers written as text: plain decimal integers, and doubles, floats and Numbers with the
// separators of the calling thread's locale.
//
// The locale writers read the negative sign, the decimal and the thousands separator (each its first
// character), the leading-zero setting and the group size (the first field of the grouping, 0 turning
// grouping off) on every call, from the thread's locale or the user default.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/values/number.h"

namespace QivGuiBase {

// The decimal text of the value with "-" for a negative one and a terminating zero; the buffer is
// returned, a null buffer gives null. Room: 12 bytes for 32 bits, 7 for 16, 21 for 64.
QIVGUI_API char* Int2Str(char* buffer, int value);
// "true" or "false", as the suite's texts and settings write flags.
inline const char* Bool2Str(bool value) { return value ? "true" : "false"; }
// The suite's long is 32 bits: one operation with Int2Str.
inline char* Long2Str(char* buffer, LONG value) { return Int2Str(buffer, value); }
QIVGUI_API char* Short2Str(char* buffer, short value);
QIVGUI_API char* Hyper2Str(char* buffer, int64_t value);

// The value with exactly `decimals` fraction digits and at most `significant` significant digits
// (rounded in the last one, zeros after it), grouped, and the negative sign for a negative value even
// when every digit shown is zero. Null, with the thread's last error set, when the value has no
// digits (an infinity or a NaN).
QIVGUI_API AnsiStr FormatDouble(double value, unsigned decimals, unsigned significant);
// "overflow" above 1e16, "underflow" below -1e16, else at most 15 decimals and 15 significant digits.
QIVGUI_API AnsiStr Double2Str(double value, unsigned decimals);
// "overflow" above 1e9, "underflow" below -1e9, else at most 6 decimals and 6 significant digits.
QIVGUI_API AnsiStr Float2Str(float value, unsigned decimals);
// The number rounded half away from zero to min(decimals, 24) fraction digits and padded with zeros
// to that many; null for the empty number.
QIVGUI_API AnsiStr Number2Str(const Number& value, unsigned decimals);

// 10^n, built from exact powers up to 1e9.
QIVGUI_API double PowerOfTen(int n);
// The value rounded to n decimals, halves away from zero.
QIVGUI_API double RoundDouble(double value, int n);

}  // namespace QivGuiBase
