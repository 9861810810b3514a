// Appending one code point as UTF-8, for the decoders of character references.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {
namespace Internal {

// The UTF-8 bytes of a code point up to U+10FFFF; returns their count (1 to 4).
inline unsigned EncodeCodePoint(unsigned cp, char b[4]) {
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  b[0] = static_cast<char>(0xF0 | (cp >> 18));
  b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  b[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// A code point of the surrogate range becomes U+FFFD: its three-byte form is no UTF-8, and the
// converters would refuse it later. Callers have checked the upper bound (U+10FFFF).
inline void AppendCodePoint(AnsiStr& out, unsigned cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  char b[4];
  const unsigned n = EncodeCodePoint(cp, b);
  out.Append(AnsiSubStr(b, n));
}

}  // namespace Internal
}  // namespace QivGuiBase
