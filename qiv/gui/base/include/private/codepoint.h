// Appending one code point as UTF-8, for the decoders of character references.
#pragma once

#include "qiv/gui/base/include/ansistr.h"

namespace QivGuiBase {
namespace Internal {

// A code point of the surrogate range becomes U+FFFD: its three-byte form is no UTF-8, and the
// converters would refuse it later. Callers have checked the upper bound (U+10FFFF).
inline void AppendCodePoint(AnsiStr& out, unsigned cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
  char b[4];
  unsigned n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.Append(AnsiSubStr(b, n));
}

}  // namespace Internal
}  // namespace QivGuiBase
