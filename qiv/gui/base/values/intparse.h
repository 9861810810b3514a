// Whole numbers of a fixed width read from 8-bit text, and unsigned numbers written as decimal text.
//
// The readers share one convention. Leading white space (the C library's space class, ASCII only)
// is skipped. With allowSign a sign may stand before the digits: "+" or the locale's positive sign,
// and for the signed readers also "-" or the locale's negative sign, followed by optional white
// space. Then decimal digits, or "0x"/"0X" and hexadecimal digits ("0x" alone reads as 0), at most
// maxDigits of them: reading stops before a digit beyond the bound. With an end pointer, *end
// receives the position after the number and what follows is the caller's; without one only white
// space may follow.
//
// Results: 0 when a number was read (no digits at all, with an end pointer, is the number 0 with
// *end at the first character that is not a digit); -1 for a null text or one of white space only;
// -2 for a sign followed by nothing, a number beyond the type's range, or, without an end pointer,
// anything but white space after the number. The value may be null; it is 0 unless the result is 0,
// and *end stays at text unless the result is 0. The thread's last error is not touched.
//
// The sign characters are read from the calling thread's locale on every call.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

QIVGUI_API int Str2Short(const char* text, const char** end, short* value, bool allowSign, unsigned maxDigits);
QIVGUI_API int Str2Int(const char* text, const char** end, int* value, bool allowSign, unsigned maxDigits);
// The suite's long is 32 bits: one operation with Str2Int.
inline int Str2Long(const char* text, const char** end, LONG* value, bool allowSign, unsigned maxDigits) {
  return Str2Int(text, end, value, allowSign, maxDigits);
}
QIVGUI_API int Str2Hyper(const char* text, const char** end, int64_t* value, bool allowSign, unsigned maxDigits);

QIVGUI_API int Str2UShort(const char* text, const char** end, unsigned short* value, bool allowSign,
                          unsigned maxDigits);
QIVGUI_API int Str2UInt(const char* text, const char** end, unsigned* value, bool allowSign, unsigned maxDigits);
// 32-bit values: one operation with Str2UInt. The form with the C++ unsigned long (64 bits here)
// serves callers that hold the value in one; its range is still 32 bits.
inline int Str2ULong(const char* text, const char** end, ULONG* value, bool allowSign, unsigned maxDigits) {
  return Str2UInt(text, end, value, allowSign, maxDigits);
}
QIVGUI_API int Str2ULong(const char* text, const char** end, unsigned long* value, bool allowSign, unsigned maxDigits);
QIVGUI_API int Str2UHyper(const char* text, const char** end, uint64_t* value, bool allowSign, unsigned maxDigits);

// The first byte at or after text that is not white space (the terminating zero at the latest).
QIVGUI_API const char* SkipSpaces(const char* text);

// The decimal digits of number and a terminating zero; buffer is returned, and a null buffer gives
// null. Room needed: 21 bytes for 64 bits, 11 for 32, 6 for 16.
QIVGUI_API char* UHyper2Str(char* buffer, uint64_t number);
QIVGUI_API char* UInt2Str(char* buffer, unsigned number);
inline char* ULong2Str(char* buffer, ULONG number) { return UInt2Str(buffer, number); }
QIVGUI_API char* UShort2Str(char* buffer, unsigned short number);

}  // namespace QivGuiBase
