// Bytes as text and back: Base16 (hexadecimal) and Base64 after RFC 4648, in the standard and the
// URL-safe alphabet, an in-place hexadecimal expansion with bit reversal and inversion, and a
// fixed-width Base36 form of 16-, 32- and 64-bit numbers.
//
// Encoders return the text in one allocation of its exact length; they fail only for null or empty
// input, a null line-break text where lines are cut (ERROR_INVALID_PARAMETER, empty result), or when
// the result cannot be allocated or would pass 32 bits (empty result).
//
// Decoders write straight into the caller's buffer. On entry length is the buffer's size in bytes; on
// success it receives the number of bytes written. On failure length keeps its value, the bytes
// decoded so far stay in the buffer and the reason is left in the thread's last error: a null buffer
// gives ERROR_INVALID_PARAMETER, bytes that would pass length ERROR_INSUFFICIENT_BUFFER, and a text
// that cannot be read one of these messages (SetErrorMessage):
//   "Unexpected character '%c' at %u (expected separator '%c')"  (0-based byte position)
//   "Invalid base16 character '%c'", "Invalid base64 character '%c'", "Invalid base36 character '%c'"
//   "Invalid length"  (characters left over that make no unit)
#pragma once

#include <cstdint>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// Layout of the encoders. separator: one character between units (bytes in Base16, four-character
// groups in Base64), 0 for none. When lineWidth is greater than the unit's width (2 for Base16, 4 for
// Base64) and smaller than the unbroken text, the text is cut into lines of lineWidth / 2 bytes or
// lineWidth / 4 groups, with a separator (lineWidth + 1) / 3 bytes or (lineWidth + 1) / 5 groups;
// lineBreak then stands between the lines in place of the separator (an empty one leaves nothing).
//
// Length for n bytes: Base16 2n, 3n - 1 with a separator; Base64 4 ceil(n / 3), 5 ceil(n / 3) - 1
// with a separator, less the padding in the URL-safe form; plus (lines - 1) times the length of
// lineBreak, less 1 each with a separator.

// Lower-case hexadecimal digits, high nibble first.
QIVGUI_API AnsiStr Binary2B16Str(const void* data, unsigned int length, char separator = 0,
                                 unsigned int lineWidth = 0, const char* lineBreak = "\r\n");
// Standard alphabet ("+", "/") with "=" padding.
QIVGUI_API AnsiStr Binary2B64Str(const void* data, unsigned int length, char separator = 0,
                                 unsigned int lineWidth = 0, const char* lineBreak = "\r\n");
// URL-safe alphabet ("-", "_") without padding.
QIVGUI_API AnsiStr Binary2B64UrlStr(const void* data, unsigned int length, char separator = 0,
                                    unsigned int lineWidth = 0, const char* lineBreak = "\r\n");

// Digits of either case. Carriage returns and line feeds may stand between bytes; after one no
// separator is due. An empty text gives 0 bytes.
QIVGUI_API bool B16Str2Binary(const AnsiStr& text, void* buffer, unsigned int& length, char separator = 0);
// Line ends at the end of the text and then up to two "=" are dropped; padding is optional and "="
// anywhere else is an invalid character. Line ends may stand between groups, and after one no
// separator is due. The bits of a final partial group below its last whole byte are not checked.
QIVGUI_API bool B64Str2Binary(const AnsiStr& text, void* buffer, unsigned int& length, char separator = 0);
QIVGUI_API bool B64UrlStr2Binary(const AnsiStr& text, void* buffer, unsigned int& length, char separator = 0);

// Replaces the length bytes in buffer by their lower-case hexadecimal text and a terminating zero:
// buffer must have room for 2 x length + 1 characters. Each byte is inverted first when invert is
// set, then its bit order reversed when reverseBits is set. Returns buffer; null for null.
QIVGUI_API char* Binary2Hex(char* buffer, unsigned int length, bool reverseBits = false, bool invert = false);
// The inverse in place: each pair of digits becomes a byte at the start of text; a single last digit
// is ignored and no terminator is written. An invalid digit sets "Invalid base16 character '%c'" and
// counts as 16 (the pair gives (high x 16 + low) modulo 256); conversion goes on. Returns text; null
// for null.
QIVGUI_API char* Hex2Binary(char* text, bool reverseBits = false, bool invert = false);

// Exactly 4, 7 or 13 lower-case digits, zero-padded.
QIVGUI_API AnsiStr EncodeB36(unsigned short value);
QIVGUI_API AnsiStr EncodeB36(unsigned int value);
QIVGUI_API AnsiStr EncodeB36(uint64_t value);

// Leading white space is skipped; then digits of either case are read up to the end of the text or
// the fixed number of digits (4, 7, 13), a value beyond the type's range wrapping. With end, *end
// receives the position after the last digit; without it only white space may follow. A null text or
// one of white space only fails with ERROR_INVALID_PARAMETER, any other character where a digit is
// read or after the number with the message. The value is stored only on success.
QIVGUI_API bool DecodeB36(const char* text, unsigned short& value, const char** end = nullptr);
QIVGUI_API bool DecodeB36(const char* text, unsigned int& value, const char** end = nullptr);
QIVGUI_API bool DecodeB36(const char* text, uint64_t& value, const char** end = nullptr);

}  // namespace QivGuiBase
