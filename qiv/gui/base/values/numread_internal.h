// What the library's number readers share: the characters of locale settings as the readers compare
// them, and the start of every number (white space and an optional sign).
#pragma once

#include <cstring>

namespace QivGuiBase {
namespace Internal {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One character of a locale setting (a sign or a separator), or the character of the text that is
// compared with one: the first UTF-8 character (a lead byte and the continuation bytes after it, at
// most 7 bytes), with the no-break space read as a plain space. Windows groups French digits with a
// no-break space where people type a plain one, so both must match.
struct LocaleChar {
  char bytes[8];
  unsigned length;    // of bytes; 0 for the empty character
  unsigned consumed;  // bytes of the text it was taken from
};

inline LocaleChar TakeChar(const char* text) {
  LocaleChar c{};
  if (text == nullptr || text[0] == '\0') return c;
  c.bytes[c.length++] = text[0];
  while (c.length < 7 && (static_cast<unsigned char>(text[c.length]) & 0xC0) == 0x80) {
    c.bytes[c.length] = text[c.length];
    ++c.length;
  }
  c.consumed = c.length;
  if (c.length == 2 && static_cast<unsigned char>(c.bytes[0]) == 0xC2 &&
      static_cast<unsigned char>(c.bytes[1]) == 0xA0) {
    c.bytes[0] = ' ';
    c.bytes[1] = '\0';
    c.length = 1;
  }
  return c;
}

// The empty character matches nothing, so a locale without the setting never matches the text.
inline bool SameChar(const LocaleChar& a, const LocaleChar& b) {
  return a.length != 0 && a.length == b.length && memcmp(a.bytes, b.bytes, a.length) == 0;
}

// The start of a number: *end (when given) and the position are set to text, white space is
// skipped, and with allowSign a sign is taken ("+" or the locale's positive sign, and with
// allowMinus also "-" or the locale's negative sign) when the current byte is not a digit, followed
// by white space. Gives -1 for a null or blank text and -2 for a sign that nothing follows;
// otherwise 0 with at on the first byte after the sign and its white space. The signs are read
// from the calling thread's locale on every call that may take one.
int ReadNumberStart(const char* text, const char** end, bool allowSign, bool allowMinus, const char*& at,
                    bool& negative);

// The decimal and thousands separators of the calling thread's locale, read anew on each call
// ("." and "," when the locale has none).
struct Separators {
  LocaleChar decimal;
  LocaleChar thousand;
};
Separators ReadSeparators();

// The bytes of the decimal separator at at, or of the comma or point that stands in for it when the
// thousands separator is not that character; 0 when no fraction starts there.
unsigned FractionSeparator(const char* at, const Separators& separators);

}  // namespace Internal
}  // namespace QivGuiBase
