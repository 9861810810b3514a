// The codecs work from byte tables built at compile time, so each character costs one load, and the
// encoders size their result before writing it so that it takes exactly one allocation.
#include "qiv/gui/base/values/codecs.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/intparse.h"

namespace QivGuiBase {

namespace {

using Imp = AnsiStr::AnsiStrImp;

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kB36Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr char kB64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr signed char kInvalid = -1;

using DigitTable = std::array<signed char, 256>;

// The value of each byte as a digit of the given alphabet; letters count in either case when
// anyCase is set.
constexpr DigitTable MakeDigitTable(const char* digits, unsigned count, bool anyCase) {
  DigitTable table{};
  for (auto& v : table) v = kInvalid;
  for (unsigned i = 0; i < count; ++i) {
    unsigned char c = static_cast<unsigned char>(digits[i]);
    table[c] = static_cast<signed char>(i);
    if (anyCase && c >= 'a' && c <= 'z') table[c - 'a' + 'A'] = static_cast<signed char>(i);
  }
  return table;
}

constexpr DigitTable MakeB64Table(char c62, char c63) {
  DigitTable table = MakeDigitTable(kB64Digits, 62, false);
  table[static_cast<unsigned char>(c62)] = 62;
  table[static_cast<unsigned char>(c63)] = 63;
  return table;
}

// Each digit's bits already in their place of a group of four: digit i of the group at bit
// 18 - 6i. A byte that is no digit sets bit 31, so one test of the four ORed together checks them all.
struct GroupTables {
  uint32_t at[4][256];
};

constexpr GroupTables MakeGroupTables(const DigitTable& values) {
  GroupTables tables{};
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned c = 0; c < 256; ++c) {
      const int v = values[c];
      tables.at[i][c] = v < 0 ? 0x80000000u : static_cast<uint32_t>(v) << (18 - 6 * i);
    }
  }
  return tables;
}

constexpr DigitTable kHexValues = MakeDigitTable(kHexDigits, 16, true);
constexpr DigitTable kB36Values = MakeDigitTable(kB36Digits, 36, true);
constexpr DigitTable kB64Values = MakeB64Table('+', '/');
constexpr DigitTable kB64UrlValues = MakeB64Table('-', '_');

constexpr GroupTables kB64Groups = MakeGroupTables(kB64Values);
constexpr GroupTables kB64UrlGroups = MakeGroupTables(kB64UrlValues);

struct B64Alphabet {
  char digits[64];
};

constexpr B64Alphabet MakeB64Alphabet(char c62, char c63) {
  B64Alphabet alphabet{};
  for (unsigned i = 0; i < 62; ++i) alphabet.digits[i] = kB64Digits[i];
  alphabet.digits[62] = c62;
  alphabet.digits[63] = c63;
  return alphabet;
}

constexpr B64Alphabet kB64Alphabet = MakeB64Alphabet('+', '/');
constexpr B64Alphabet kB64UrlAlphabet = MakeB64Alphabet('-', '_');

// Both digits of every byte, so a byte is one two-byte copy.
struct HexPairs {
  char pairs[256][2];
};

constexpr HexPairs MakeHexPairs() {
  HexPairs table{};
  for (unsigned i = 0; i < 256; ++i) {
    table.pairs[i][0] = kHexDigits[i >> 4];
    table.pairs[i][1] = kHexDigits[i & 15];
  }
  return table;
}

constexpr HexPairs kHexPairs = MakeHexPairs();

constexpr std::array<unsigned char, 256> MakeReversed() {
  std::array<unsigned char, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (i & (1u << bit)) r |= 0x80u >> bit;
    }
    table[i] = static_cast<unsigned char>(r);
  }
  return table;
}

constexpr std::array<unsigned char, 256> kReversed = MakeReversed();

int Digit(const DigitTable& table, char c) { return table[static_cast<unsigned char>(c)]; }

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// ---- encoding -----------------------------------------------------------------------------------

// How the units of an encoded text are laid out.
struct Layout {
  unsigned units = 0;     // bytes (Base16) or groups (Base64)
  unsigned perLine = 0;   // units between two line breaks
  unsigned breakLen = 0;  // bytes of the line-break text
  unsigned long long total = 0;
};

// The layout and the exact result length of units of unitWidth characters whose unbroken text (with
// separators) is plain characters long. False for a null line-break text where lines are cut.
bool PlanLayout(Layout& layout, unsigned units, unsigned unitWidth, unsigned long long plain, char separator,
                unsigned lineWidth, const char* lineBreak) {
  layout.units = units;
  layout.perLine = units;
  layout.total = plain;
  if (lineWidth <= unitWidth || lineWidth >= plain) return true;
  if (lineBreak == nullptr) return false;
  layout.breakLen = static_cast<unsigned>(strlen(lineBreak));
  layout.perLine = separator != 0 ? (lineWidth + 1) / (unitWidth + 1) : lineWidth / unitWidth;
  unsigned long long breaks = (units - 1) / layout.perLine;
  // A break takes the separator's place, so with an empty break text each one shortens the result.
  layout.total = plain + breaks * layout.breakLen - (separator != 0 ? breaks : 0);
  return true;
}

// Writes the units through writeUnit(p, index), which returns the position after the unit; between
// units the separator or, at a line's end, the line-break text. The result is empty when it cannot be
// allocated.
template <class WriteUnit>
AnsiStr WriteLayout(const Layout& layout, char separator, const char* lineBreak, WriteUnit writeUnit) {
  if (layout.total > 0xFFFFFFFFull) {
    Imp::ReportOverflow(layout.total);
    return AnsiStr();
  }
  char* p = nullptr;
  AnsiStr result(static_cast<unsigned>(layout.total), p);
  if (p == nullptr) return AnsiStr();
  unsigned index = 0;
  while (true) {
    unsigned lineEnd = layout.units - index > layout.perLine ? index + layout.perLine : layout.units;
    p = writeUnit(p, index++);
    if (separator != 0) {
      while (index < lineEnd) {
        *p++ = separator;
        p = writeUnit(p, index++);
      }
    } else {
      while (index < lineEnd) p = writeUnit(p, index++);
    }
    if (index == layout.units) break;
    memcpy(p, lineBreak, layout.breakLen);
    p += layout.breakLen;
  }
  *p = 0;
  return result;
}

bool CheckInput(const void* data, unsigned length) {
  if (data != nullptr && length != 0) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

AnsiStr EncodeB64(const void* data, unsigned length, char separator, unsigned lineWidth, const char* lineBreak,
                  const B64Alphabet& alphabet, bool pad) {
  if (!CheckInput(data, length)) return AnsiStr();
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  unsigned groups = length / 3 + (length % 3 != 0 ? 1 : 0);
  unsigned whole = length / 3;
  unsigned rest = length % 3;
  unsigned long long plain = separator != 0 ? 5ull * groups - 1 : 4ull * groups;
  if (!pad && rest != 0) plain -= 3 - rest;
  Layout layout;
  if (!PlanLayout(layout, groups, 4, plain, separator, lineWidth, lineBreak)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return AnsiStr();
  }
  const char* digits = alphabet.digits;
  return WriteLayout(layout, separator, lineBreak, [=](char* p, unsigned index) {
    const unsigned char* s = bytes + 3 * static_cast<size_t>(index);
    if (index < whole) {
      unsigned v = (static_cast<unsigned>(s[0]) << 16) | (static_cast<unsigned>(s[1]) << 8) | s[2];
      p[0] = digits[v >> 18];
      p[1] = digits[(v >> 12) & 63];
      p[2] = digits[(v >> 6) & 63];
      p[3] = digits[v & 63];
      return p + 4;
    }
    unsigned v = static_cast<unsigned>(s[0]) << 16;
    if (rest == 2) v |= static_cast<unsigned>(s[1]) << 8;
    *p++ = digits[v >> 18];
    *p++ = digits[(v >> 12) & 63];
    if (rest == 2) {
      *p++ = digits[(v >> 6) & 63];
    } else if (pad) {
      *p++ = '=';
    }
    if (pad) *p++ = '=';
    return p;
  });
}

// ---- decoding -----------------------------------------------------------------------------------

void SetUnexpected(char c, unsigned position, char separator) {
  SetErrorMessage(FmtArgs("Unexpected character '%c' at %u (expected separator '%c')", {c, position, separator}));
}

void SetInvalidChar(const char* format, char c) { SetErrorMessage(FmtArgs(format, {c})); }

// Reads units of `chars` characters from text[pos, end) into out while enough characters remain (one
// more when a separator is due), skipping line ends between units. With once, at most one unit is
// read. Each unit is handed to decode(source, out), which returns false after setting the message of
// an invalid character. Returns false with the reason set.
template <class Decode>
bool ReadUnits(const char* text, unsigned& pos, unsigned end, unsigned chars, unsigned bytes, char separator,
               bool& due, unsigned char* out, unsigned& count, unsigned size, bool once, Decode decode) {
  while (end - pos >= chars + (due ? 1u : 0u)) {
    char c = text[pos];
    if (IsLineEnd(c)) {
      ++pos;
      due = false;
      continue;
    }
    if (due) {
      if (c != separator) {
        SetUnexpected(c, pos, separator);
        return false;
      }
      ++pos;
    }
    if (size - count < bytes) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    if (!decode(text + pos, out + count)) return false;
    count += bytes;
    pos += chars;
    due = separator != 0;
    if (once) break;
  }
  return true;
}

// What is left after the units must be line ends only.
bool CheckRest(const char* text, unsigned pos, unsigned end) {
  for (; pos < end; ++pos) {
    if (!IsLineEnd(text[pos])) {
      SetErrorMessage("Invalid length");
      return false;
    }
  }
  return true;
}

// The unbroken run of whole groups from pos: as many as the text and the buffer hold, stopping
// before the first group with a byte that is no digit (a line end, padding, a wrong byte), which the
// careful reader then takes up with its own rules and messages.
void DecodeGroups(const unsigned char* text, unsigned& pos, unsigned end, unsigned char* out, unsigned& count,
                  unsigned size, const GroupTables& groups) {
  const uint32_t* t0 = groups.at[0];
  const uint32_t* t1 = groups.at[1];
  const uint32_t* t2 = groups.at[2];
  const uint32_t* t3 = groups.at[3];
  unsigned p = pos;
  unsigned n = count;
  // Two groups at a time while there is room for both.
  while (end - p >= 8 && size - n >= 6) {
    const unsigned char* s = text + p;
    const uint32_t a = t0[s[0]] | t1[s[1]] | t2[s[2]] | t3[s[3]];
    const uint32_t b = t0[s[4]] | t1[s[5]] | t2[s[6]] | t3[s[7]];
    if (((a | b) & 0x80000000u) != 0) break;
    unsigned char* d = out + n;
    d[0] = static_cast<unsigned char>(a >> 16);
    d[1] = static_cast<unsigned char>(a >> 8);
    d[2] = static_cast<unsigned char>(a);
    d[3] = static_cast<unsigned char>(b >> 16);
    d[4] = static_cast<unsigned char>(b >> 8);
    d[5] = static_cast<unsigned char>(b);
    p += 8;
    n += 6;
  }
  while (end - p >= 4 && size - n >= 3) {
    const unsigned char* s = text + p;
    const uint32_t a = t0[s[0]] | t1[s[1]] | t2[s[2]] | t3[s[3]];
    if ((a & 0x80000000u) != 0) break;
    unsigned char* d = out + n;
    d[0] = static_cast<unsigned char>(a >> 16);
    d[1] = static_cast<unsigned char>(a >> 8);
    d[2] = static_cast<unsigned char>(a);
    p += 4;
    n += 3;
  }
  pos = p;
  count = n;
}

bool DecodeB64(const AnsiStr& text, void* buffer, unsigned& length, char separator, const DigitTable& values,
               const GroupTables& groups) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const char* s = text.GetStr();
  unsigned end = text.GetLen();
  while (end > 0 && IsLineEnd(s[end - 1])) --end;
  for (int i = 0; i < 2 && end > 0 && s[end - 1] == '='; ++i) --end;

  unsigned char* out = static_cast<unsigned char*>(buffer);
  unsigned count = 0;
  unsigned pos = 0;
  bool due = false;
  // Names the first invalid character of a unit; called once a unit is known to hold one.
  auto invalid = [&values](const char* src, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      if (Digit(values, src[i]) < 0) {
        SetInvalidChar("Invalid base64 character '%c'", src[i]);
        break;
      }
    }
    return false;
  };
  // The table holds -1 for invalid characters, so one test of the values ORed together checks all.
  auto group4 = [&values, &invalid](const char* src, unsigned char* dst) {
    int v0 = Digit(values, src[0]), v1 = Digit(values, src[1]), v2 = Digit(values, src[2]), v3 = Digit(values, src[3]);
    if ((v0 | v1 | v2 | v3) < 0) return invalid(src, 4);
    unsigned bits = (static_cast<unsigned>(v0) << 18) | (static_cast<unsigned>(v1) << 12) |
                    (static_cast<unsigned>(v2) << 6) | static_cast<unsigned>(v3);
    dst[0] = static_cast<unsigned char>(bits >> 16);
    dst[1] = static_cast<unsigned char>(bits >> 8);
    dst[2] = static_cast<unsigned char>(bits);
    return true;
  };
  auto group3 = [&values, &invalid](const char* src, unsigned char* dst) {
    int v0 = Digit(values, src[0]), v1 = Digit(values, src[1]), v2 = Digit(values, src[2]);
    if ((v0 | v1 | v2) < 0) return invalid(src, 3);
    unsigned bits = (static_cast<unsigned>(v0) << 18) | (static_cast<unsigned>(v1) << 12) |
                    (static_cast<unsigned>(v2) << 6);
    dst[0] = static_cast<unsigned char>(bits >> 16);
    dst[1] = static_cast<unsigned char>(bits >> 8);
    return true;
  };
  auto group2 = [&values, &invalid](const char* src, unsigned char* dst) {
    int v0 = Digit(values, src[0]), v1 = Digit(values, src[1]);
    if ((v0 | v1) < 0) return invalid(src, 2);
    dst[0] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
    return true;
  };
  // Without separators the bulk of a text is whole groups in a row.
  if (separator == 0) {
    for (;;) {
      DecodeGroups(reinterpret_cast<const unsigned char*>(s), pos, end, out, count, length, groups);
      // Line ends with whole groups behind them are stepped over as the careful reader would.
      unsigned next = pos;
      while (next < end && IsLineEnd(s[next])) ++next;
      if (next == pos || end - next < 4) break;
      pos = next;
    }
  }
  if (!ReadUnits(s, pos, end, 4, 3, separator, due, out, count, length, false, group4)) return false;
  if (!ReadUnits(s, pos, end, 3, 2, separator, due, out, count, length, true, group3)) return false;
  if (!ReadUnits(s, pos, end, 2, 1, separator, due, out, count, length, true, group2)) return false;
  if (!CheckRest(s, pos, end)) return false;
  length = count;
  return true;
}

// ---- Base36 -------------------------------------------------------------------------------------

template <class T, unsigned Digits>
AnsiStr EncodeFixedB36(T value) {
  char digits[Digits];
  for (unsigned i = Digits; i-- > 0;) {
    digits[i] = kB36Digits[value % 36];
    value = static_cast<T>(value / 36);
  }
  return AnsiStr(digits, Digits);
}

template <class T, unsigned Digits>
bool DecodeFixedB36(const char* text, T& value, const char** end) {
  if (text == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const char* p = SkipSpaces(text);
  if (*p == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Accumulated in 64 bits with a check per digit: a text beyond the type's range would wrap.
  uint64_t v = 0;
  constexpr uint64_t kMax = static_cast<T>(~T{0});
  for (unsigned n = 0; n < Digits && *p != 0; ++n, ++p) {
    int digit = Digit(kB36Values, *p);
    if (digit < 0) {
      SetInvalidChar("Invalid base36 character '%c'", *p);
      return false;
    }
    if (v > (kMax - static_cast<unsigned>(digit)) / 36u) {
      SetLastError(ERROR_ARITHMETIC_OVERFLOW);
      return false;
    }
    v = v * 36u + static_cast<unsigned>(digit);
  }
  if (end != nullptr) {
    *end = p;
  } else {
    const char* rest = SkipSpaces(p);
    if (*rest != 0) {
      SetInvalidChar("Invalid base36 character '%c'", *rest);
      return false;
    }
  }
  value = static_cast<T>(v);
  return true;
}

}  // namespace

AnsiStr Binary2B16Str(const void* data, unsigned int length, char separator, unsigned int lineWidth,
                      const char* lineBreak) {
  if (!CheckInput(data, length)) return AnsiStr();
  unsigned long long plain = separator != 0 ? 3ull * length - 1 : 2ull * length;
  Layout layout;
  if (!PlanLayout(layout, length, 2, plain, separator, lineWidth, lineBreak)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return AnsiStr();
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  return WriteLayout(layout, separator, lineBreak, [bytes](char* p, unsigned index) {
    memcpy(p, kHexPairs.pairs[bytes[index]], 2);
    return p + 2;
  });
}

AnsiStr Binary2B64Str(const void* data, unsigned int length, char separator, unsigned int lineWidth,
                      const char* lineBreak) {
  return EncodeB64(data, length, separator, lineWidth, lineBreak, kB64Alphabet, true);
}

AnsiStr Binary2B64UrlStr(const void* data, unsigned int length, char separator, unsigned int lineWidth,
                         const char* lineBreak) {
  return EncodeB64(data, length, separator, lineWidth, lineBreak, kB64UrlAlphabet, false);
}

bool B16Str2Binary(const AnsiStr& text, void* buffer, unsigned int& length, char separator) {
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const char* s = text.GetStr();
  unsigned end = text.GetLen();
  unsigned count = 0;
  unsigned pos = 0;
  bool due = false;
  auto pair = [](const char* src, unsigned char* dst) {
    int high = Digit(kHexValues, src[0]);
    int low = Digit(kHexValues, src[1]);
    if (high < 0 || low < 0) {
      SetInvalidChar("Invalid base16 character '%c'", high < 0 ? src[0] : src[1]);
      return false;
    }
    *dst = static_cast<unsigned char>((high << 4) | low);
    return true;
  };
  if (!ReadUnits(s, pos, end, 2, 1, separator, due, static_cast<unsigned char*>(buffer), count, length, false,
                 pair)) {
    return false;
  }
  if (!CheckRest(s, pos, end)) return false;
  length = count;
  return true;
}

bool B64Str2Binary(const AnsiStr& text, void* buffer, unsigned int& length, char separator) {
  return DecodeB64(text, buffer, length, separator, kB64Values, kB64Groups);
}

bool B64UrlStr2Binary(const AnsiStr& text, void* buffer, unsigned int& length, char separator) {
  return DecodeB64(text, buffer, length, separator, kB64UrlValues, kB64UrlGroups);
}

char* Binary2Hex(char* buffer, unsigned int length, bool reverseBits, bool invert) {
  if (buffer == nullptr) return nullptr;
  // From the last byte down: the text of byte i lands on bytes 2i and 2i + 1, never on a byte not yet read.
  for (size_t i = length; i-- > 0;) {
    unsigned char b = static_cast<unsigned char>(buffer[i]);
    if (invert) b = static_cast<unsigned char>(~b);
    if (reverseBits) b = kReversed[b];
    memcpy(buffer + 2 * i, kHexPairs.pairs[b], 2);
  }
  buffer[2 * static_cast<size_t>(length)] = 0;
  return buffer;
}

char* Hex2Binary(char* text, bool reverseBits, bool invert) {
  if (text == nullptr) return nullptr;
  char* out = text;
  for (const char* p = text; p[0] != 0 && p[1] != 0; p += 2) {
    int high = Digit(kHexValues, p[0]);
    int low = Digit(kHexValues, p[1]);
    // A bad digit would give a wrong byte and the rest would still be taken: stop there.
    if (high < 0 || low < 0) {
      SetInvalidChar("Invalid base16 character '%c'", high < 0 ? p[0] : p[1]);
      return nullptr;
    }
    unsigned char b = static_cast<unsigned char>(high * 16 + low);
    if (reverseBits) b = kReversed[b];
    if (invert) b = static_cast<unsigned char>(~b);
    *out++ = static_cast<char>(b);
  }
  return text;
}

AnsiStr EncodeB36(unsigned short value) { return EncodeFixedB36<unsigned short, 4>(value); }
AnsiStr EncodeB36(unsigned int value) { return EncodeFixedB36<unsigned int, 7>(value); }
AnsiStr EncodeB36(uint64_t value) { return EncodeFixedB36<uint64_t, 13>(value); }

bool DecodeB36(const char* text, unsigned short& value, const char** end) {
  return DecodeFixedB36<unsigned short, 4>(text, value, end);
}
bool DecodeB36(const char* text, unsigned int& value, const char** end) {
  return DecodeFixedB36<unsigned int, 7>(text, value, end);
}
bool DecodeB36(const char* text, uint64_t& value, const char** end) {
  return DecodeFixedB36<uint64_t, 13>(text, value, end);
}

}  // namespace QivGuiBase
