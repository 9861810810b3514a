// UTF-8 <-> UTF-16 conversion inside the layer. Linux hands us UTF-8 (environment, paths, argv) and the
// Windows interface speaks UTF-16. Conversion is strict: an ill-formed sequence (stray continuation
// byte, overlong form, encoded surrogate, value above U+10FFFF, cut sequence, unpaired surrogate)
// becomes one U+FFFD per maximal ill-formed part, never a guess at what was meant.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "plat/types.h"

namespace QivPlat {

void AppendUtf16(std::u16string& out, std::string_view utf8);
void AppendUtf8(std::string& out, std::u16string_view utf16);

std::u16string Utf8ToUtf16(std::string_view utf8);
QIVPLAT_API std::string Utf16ToUtf8(std::u16string_view utf16);
// The same bytes where they are well-formed UTF-8, U+FFFD where they are not.
std::string SanitizeUtf8(std::string_view utf8);
// Whether SanitizeUtf8 would give the text back as it is, without making the copy.
bool IsWellFormedUtf8(std::string_view utf8);

// Length of a terminated UTF-16 text (null gives 0).
size_t Utf16Length(const char16_t* text);
// A terminated UTF-16 text as UTF-8 (null gives an empty text).
QIVPLAT_API std::string Utf16ToUtf8(const char16_t* text);

// The longest prefix of the UTF-8 text that is at most limit bytes and does not end inside a sequence.
size_t Utf8CutPoint(std::string_view utf8, size_t limit);

}  // namespace QivPlat
