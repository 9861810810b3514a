// Conversions between UTF-8, UTF-16 and UTF-32 into caller buffers, in-place case change of UTF-8
// text, and locale comparison of UTF-8 texts.
//
// The six converters share one convention. Counts are in units of the encoding concerned (bytes,
// 16-bit or 32-bit units); a source count of 0xFFFFFFFF means "up to and including the terminating
// zero", which is converted like any other unit. A target count of 0 asks for the number of units
// the whole source needs (target may then be null). The result is the number of units written, with
// no terminating zero added; 0 means failure, with the thread's last error:
//   ERROR_INVALID_PARAMETER       null source, source count 0, or null target with a target count
//   ERROR_NO_UNICODE_TRANSLATION  the source is not well-formed (also in the size query)
//   ERROR_INSUFFICIENT_BUFFER     the next character does not fit whole; what was written stays
//   ERROR_ARITHMETIC_OVERFLOW     the size query's answer passes 32 bits
// Well-formed means: no overlong UTF-8 form, no encoded or lone surrogate, nothing above U+10FFFF.
// Overlong forms are refused because text checked byte by byte for ASCII (path separators, quotes)
// must not turn into those characters after conversion; surrogates are refused so that no converter
// ever produces a lone surrogate. The last error is left alone on success.
#pragma once

#include "plat/nls.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

QIVGUI_API unsigned UTF8toUTF16(const char* source, unsigned sourceLength, char16_t* target, unsigned targetLength);
QIVGUI_API unsigned UTF8toUTF32(const char* source, unsigned sourceLength, char32_t* target, unsigned targetLength);
QIVGUI_API unsigned UTF16toUTF8(const char16_t* source, unsigned sourceLength, char* target, unsigned targetLength);
QIVGUI_API unsigned UTF16toUTF32(const char16_t* source, unsigned sourceLength, char32_t* target,
                                 unsigned targetLength);
QIVGUI_API unsigned UTF32toUTF8(const char32_t* source, unsigned sourceLength, char* target, unsigned targetLength);
QIVGUI_API unsigned UTF32toUTF16(const char32_t* source, unsigned sourceLength, char16_t* target,
                                 unsigned targetLength);

}  // namespace QivGuiBase

// Change the case of a zero-terminated UTF-8 text in place and return it. ASCII letters change
// through the C library; a longer character changes only when it is one UTF-16 unit, a letter, and
// its other case has the same number of bytes, so the text never changes its length. The last error
// is left as it was.
QIVGUI_API char* UTF8CharLowerA(char* text);
QIVGUI_API char* UTF8CharUpperA(char* text);

// CompareStringW of two UTF-8 texts: each is taken up to length bytes or its zero byte, whichever
// comes first (0xFFFFFFFF: the whole text); a null text, or one that is not well-formed UTF-8,
// compares as the empty text. CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, or 0 when
// CompareStringW fails (bad locale or flags), with its last error.
QIVGUI_API int UTF8CompareStringA(LCID locale, DWORD flags, const char* text1, unsigned length1, const char* text2,
                                  unsigned length2);
