// The format engine: parsing, fetching the arguments, and rendering every conversion itself.
//
// One run parses the whole format into items (a conversion and the literal text before it), fetches
// the values, measures every conversion, and then writes the result once into a buffer of its final
// size. Items live in the run's own frame (the heap only for formats of more than 16 conversions), so
// the engine can also format into a fixed buffer without allocating, which the last-resort paths
// (DebugAbort) need.
#include "qiv/gui/base/strings/format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/smallcopy_internal.h"
#include "qiv/gui/base/diagnostics/debugformat_internal.h"
#include "qiv/gui/base/diagnostics/exceptionfilter_internal.h"

namespace QivGuiBase {
namespace {

constexpr unsigned kMaxConversions = 127;
constexpr unsigned kInlineItems = 16;
// Argument numbers above this make a format invalid: no text of the suite comes near it, and a va_list
// cannot be walked safely that far.
constexpr unsigned kMaxArgumentNumber = 127;
// Numbers and characters longer than this (or than their width) are "(error)".
constexpr unsigned kConversionBound = 128;
// A format from outside (the checked form) may ask for widths and precisions up to this; beyond it
// the conversion is "(error)", so that such a text cannot make the result take gigabytes.
constexpr long long kCheckedLayoutBound = 4096;
// Beyond these many digits the exact decimal expansion of a double only continues with zeros, so
// longer precisions are written as computed digits and a run of zeros.
constexpr int kMaxFixedDigits = 1100;
constexpr int kMaxScientificDigits = 800;
constexpr unsigned kFloatBuffer = 1536;
constexpr unsigned kArenaSize = 1024;

const char kErrorText[] = "(error)";
const char kNullText[] = "(null)";

enum Flag : uint8_t { FlagMinus = 1, FlagPlus = 2, FlagSpace = 4, FlagHash = 8, FlagZero = 16 };

struct Form {
  uint8_t flags;
  char length;  // 0, 'h', 'l', 'q' (64 bits) or 'I' (with size)
  char conversion;
  bool widthStar;      // '*' without a number: the next argument (sequential formats)
  bool precisionStar;  // the same for the precision
  bool bad;            // a number that does not fit, or a '*' with digits but no '$'
  unsigned size;
  int position;     // the literal argument number, -1 when not given
  long long width;  // -1: not given
  int widthArg;     // the argument number of a '*N$' width, -1 when none
  int precision;    // -1: not given
  int precisionArg;
};

enum ParseResult { ParsePercent, ParseEnd, ParseDropped, ParseConversion };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits; sets bad when the number passes 31 bits.
inline int ReadNumber(const char*& cursor, bool& bad) {
  long long value = 0;
  while (IsDigit(*cursor)) {
    if (value <= 0x7FFFFFFF) value = value * 10 + (*cursor - '0');
    ++cursor;
  }
  if (value > 0x7FFFFFFF) {
    bad = true;
    return 0;
  }
  return static_cast<int>(value);
}

// A width or precision: digits, '*', or '*' with digits and '$'.
inline void ReadWidth(const char*& cursor, Form& form, long long& literal, bool& star, int& arg) {
  if (*cursor == '*') {
    ++cursor;
    if (IsDigit(*cursor)) {
      arg = ReadNumber(cursor, form.bad);
      if (*cursor == '$') {
        ++cursor;
        if (arg < 1 || arg > static_cast<int>(kMaxArgumentNumber)) form.bad = true;
      } else {
        form.bad = true;
      }
    } else {
      star = true;
    }
  } else {
    literal = ReadNumber(cursor, form.bad);
  }
}

inline bool IsConversion(char c) {
  switch (c) {
    case 'C':
    case 'E':
    case 'G':
    case 'S':
    case 'X':
    case 'c':
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 'i':
    case 'o':
    case 'p':
    case 's':
    case 'u':
    case 'x': return true;
    default: return false;
  }
}

// One conversion, cursor just after its '%'. A dropped conversion leaves the cursor at the character
// that ended it, which the literal text then continues with.
ParseResult ParseForm(const char*& cursor, Form& form) {
  form = Form{0, 0, 0, false, false, false, 0, -1, -1, -1, -1, -1};
  // Most conversions are a bare letter.
  if (IsConversion(*cursor)) {
    form.conversion = *cursor++;
    return ParseConversion;
  }
  if (*cursor == '%') {
    ++cursor;
    return ParsePercent;
  }
  if (*cursor == '\0') return ParseEnd;
  if (IsDigit(*cursor)) {
    const char* at = cursor;
    bool bad = false;
    int number = ReadNumber(at, bad);
    if (*at == '$') {
      cursor = at + 1;
      form.position = number;
      if (bad || number < 1 || number > static_cast<int>(kMaxArgumentNumber)) form.bad = true;
    }
  }
  for (;; ++cursor) {
    switch (*cursor) {
      case '-': form.flags |= FlagMinus; continue;
      case '+': form.flags |= FlagPlus; continue;
      case ' ': form.flags |= FlagSpace; continue;
      case '#': form.flags |= FlagHash; continue;
      case '0': form.flags |= FlagZero; continue;
      default: break;
    }
    break;
  }
  if (*cursor == '*' || IsDigit(*cursor)) {
    bool star = false;
    ReadWidth(cursor, form, form.width, star, form.widthArg);
    form.widthStar = star;
  }
  // A '.' without a number is not part of the conversion.
  if (cursor[0] == '.' && (cursor[1] == '*' || IsDigit(cursor[1]))) {
    ++cursor;
    long long precision = -1;
    bool star = false;
    ReadWidth(cursor, form, precision, star, form.precisionArg);
    form.precision = static_cast<int>(precision);
    form.precisionStar = star;
  }
  switch (*cursor) {
    case 'h':
      form.length = 'h';
      ++cursor;
      if (*cursor == 'h') ++cursor;
      break;
    case 'l':
      ++cursor;
      form.length = 'l';
      if (*cursor == 'l') {
        form.length = 'q';
        ++cursor;
      }
      break;
    case 'q':
    case 'L':
    case 'j':
    case 't':
    case 'z':
      form.length = 'q';
      ++cursor;
      break;
    case 'I':
      ++cursor;
      if (IsDigit(*cursor)) {
        // Up to ten digits make the size; an unreadable size is 0, which no conversion takes.
        unsigned long long size = 0;
        unsigned digits = 0;
        while (IsDigit(*cursor)) {
          if (digits++ < 10) size = size * 10 + static_cast<unsigned>(*cursor - '0');
          ++cursor;
        }
        form.length = 'I';
        form.size = digits > 10 || size > 0xFFFFFFFFu ? 0 : static_cast<unsigned>(size);
      } else {
        form.length = 'q';
      }
      break;
    default: break;
  }
  if (!IsConversion(*cursor)) return ParseDropped;
  form.conversion = *cursor++;
  return ParseConversion;
}

// The type a conversion asks for, 0 when the combination takes no argument.
inline unsigned ValueType(const Form& form) {
  const char length = form.length;
  const unsigned size = length == 'I' ? form.size : 0;
  switch (form.conversion) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X': {
      unsigned kind;  // 0: 32 bits as int, 1: 32 bits as long, 2: 64 bits
      if (length == 0 || length == 'h' || (length == 'I' && (size == 8 || size == 16)))
        kind = 0;
      else if (length == 'l' || (length == 'I' && size == 32))
        kind = 1;
      else if (length == 'q' || (length == 'I' && size == 64))
        kind = 2;
      else
        return 0;
      bool isSigned = form.conversion == 'd' || form.conversion == 'i';
      return (isSigned ? FmtTypeInt : FmtTypeUInt) + kind;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': return length == 0 || length == 'h' || length == 'l' ? unsigned{FmtTypeDouble} : 0;
    case 'c': return length == 0 || length == 'h' ? unsigned{FmtTypeChar} : length == 'l' ? unsigned{FmtTypeWChar} : 0;
    case 'C': return length == 0 || length == 'l' ? unsigned{FmtTypeWChar} : length == 'h' ? unsigned{FmtTypeChar} : 0;
    case 's': return length == 0 || length == 'h' ? unsigned{FmtTypeText} : length == 'l' ? unsigned{FmtTypeWText} : 0;
    case 'S': return length == 0 || length == 'l' ? unsigned{FmtTypeWText} : length == 'h' ? unsigned{FmtTypeText} : 0;
    case 'p': return length == 0 ? unsigned{FmtTypePointer} : 0;
    default: return 0;
  }
}

unsigned TypeClass(unsigned type) {
  switch (type) {
    case FmtTypeInt:
    case FmtTypeLong:
    case FmtTypeUInt:
    case FmtTypeULong: return 1;
    case FmtTypeHyper:
    case FmtTypeUHyper: return 2;
    default: return type;  // every other type is a class of its own
  }
}

// Whether a value offered as `offered` may serve a conversion that asks for `requested`.
bool Accepts(unsigned requested, unsigned offered) {
  if (TypeClass(requested) == TypeClass(offered)) return true;
  return requested == FmtTypePointer && (offered == FmtTypeText || offered == FmtTypeWText);
}

// Where the values come from.
enum FetchResult { Fetched, Missing, Mismatch };

class Source {
 public:
  virtual ~Source() = default;
  virtual FetchResult Fetch(unsigned number, unsigned type, FmtValues& value) = 0;
  // Passes over an argument that the format does not use.
  virtual void Skip() {}
  // Whether each use of an argument may ask for it on its own.
  virtual bool RandomAccess() const { return false; }
};

class ListSource final : public Source {
 public:
  explicit ListSource(va_list arguments) { va_copy(arguments_, arguments); }
  ~ListSource() override { va_end(arguments_); }

  FetchResult Fetch(unsigned, unsigned type, FmtValues& value) override {
    value.u64 = 0;
    switch (type) {
      case FmtTypeInt:
      case FmtTypeLong: value.i32 = va_arg(arguments_, int); break;
      case FmtTypeUInt:
      case FmtTypeULong: value.u32 = va_arg(arguments_, unsigned); break;
      case FmtTypeHyper: value.i64 = va_arg(arguments_, long long); break;
      case FmtTypeUHyper: value.u64 = va_arg(arguments_, unsigned long long); break;
      case FmtTypeDouble: value.d = va_arg(arguments_, double); break;
      case FmtTypeChar: value.c = static_cast<char>(va_arg(arguments_, int)); break;
      case FmtTypeWChar: value.wc = static_cast<char16_t>(va_arg(arguments_, int)); break;
      case FmtTypePointer: value.p = va_arg(arguments_, const void*); break;
      case FmtTypeText: value.s = va_arg(arguments_, const char*); break;
      case FmtTypeWText: value.ws = va_arg(arguments_, const char16_t*); break;
      default: return Missing;
    }
    return Fetched;
  }

  void Skip() override { (void)va_arg(arguments_, long long); }

 private:
  va_list arguments_;
};

class CallbackSource final : public Source {
 public:
  CallbackSource(FmtFetch fetch, const void* context) : fetch_(fetch), context_(context) {}

  FetchResult Fetch(unsigned number, unsigned type, FmtValues& value) override {
    value.u64 = 0;
    return fetch_ != nullptr && fetch_(number, type, value, context_) ? Fetched : Missing;
  }

 private:
  FmtFetch fetch_;
  const void* context_;
};

class CheckedSource final : public Source {
 public:
  CheckedSource(const FmtArg* arguments, unsigned count) : arguments_(arguments), count_(count) {}

  FetchResult Fetch(unsigned number, unsigned type, FmtValues& value) override {
    value.u64 = 0;
    if (arguments_ == nullptr || number < 1 || number > count_) return Missing;
    const FmtArg& argument = arguments_[number - 1];
    if (!Accepts(type, argument.GetType())) return Mismatch;
    value = argument.GetValue();
    return Fetched;
  }

  bool RandomAccess() const override { return true; }

 private:
  const FmtArg* arguments_;
  unsigned count_;
};

// How one conversion is written: lead spaces, prefix, zeros, body, more zeros, tail, trail spaces;
// or UTF-16 text between the spaces.
enum PieceKind : uint8_t { PieceNone, PieceText, PieceWide, PieceFloatLater };

struct Piece {
  PieceKind kind;
  uint8_t prefixLength;
  char prefix[3];
  unsigned long long lead, zeros, middle, trail;
  const char* body;
  size_t bodyLength;
  const char* tail;
  size_t tailLength;
  const char16_t* wide;
  size_t wideUnits;
  unsigned long long total;
  alignas(8) char digits[24];
};

enum ItemState : uint8_t { ValueNone, ValueSet, ValueRefused };

struct Item {
  const char* literal;  // the literal text before the conversion, as written
  const char* literalEnd;
  size_t literalLength;  // as it is written out ("%%" counts one)
  Form form;
  unsigned type;
  ItemState state;
  bool measured;      // textBytes and textUnits hold the text argument's measure
  FmtValues value;
  size_t textBytes;
  size_t textUnits;
  Piece piece;
};

// The first '%' or NUL from cursor on. Literals between conversions are mostly short: sixteen
// bytes are looked at in one step, read whole past the NUL as the C library's own search reads, but
// never past its page, so nothing unmapped is touched (the sanitizers are not shown this read, which
// they would take for an overflow); near a page's end the C library searches.
__attribute__((no_sanitize("address", "thread"))) inline const char* NextSpecial(const char* cursor) {
  // A conversion or the end often follows at once.
  if (cursor[0] == '%' || cursor[0] == '\0') return cursor;
  if (cursor[1] == '%' || cursor[1] == '\0') return cursor + 1;
  ++cursor;
#if defined(__SSE2__)
  const __m128i percent = _mm_set1_epi8('%');
  const __m128i zero = _mm_setzero_si128();
  while ((reinterpret_cast<uintptr_t>(cursor) & 4095u) <= 4096u - 16u) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cursor));
    const unsigned hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, percent), _mm_cmpeq_epi8(bytes, zero))));
    if (hits != 0) return cursor + __builtin_ctz(hits);
    cursor += 16;
  }
#endif
  return strchrnul(cursor, '%');
}

// Writes into a buffer, cutting what does not fit.
class Writer {
 public:
  Writer(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  size_t Length() const { return length_; }

  void Put(const char* text, size_t count) {
    if (count == 0) return;
    size_t room = capacity_ - length_;
    if (count > room) count = room;
    Internal::CopySmall(buffer_ + length_, text, count);
    length_ += count;
  }

  void Fill(char c, unsigned long long count) {
    if (count == 0) return;
    size_t room = capacity_ - length_;
    if (count > room) count = room;
    char* const to = buffer_ + length_;
    if (count <= 16) {
      // Most paddings are a few bytes: overlapping words rather than a call.
      const uint64_t word = 0x0101010101010101ull * static_cast<unsigned char>(c);
      if (count >= 8) {
        memcpy(to, &word, 8);
        memcpy(to + count - 8, &word, 8);
      } else if (count >= 4) {
        memcpy(to, &word, 4);
        memcpy(to + count - 4, &word, 4);
      } else {
        to[0] = c;
        to[count / 2] = c;
        to[count - 1] = c;
      }
    } else {
      memset(to, c, static_cast<size_t>(count));
    }
    length_ += static_cast<size_t>(count);
  }

  void PutWide(const char16_t* text, size_t units);

 private:
  char* buffer_;
  size_t capacity_;
  size_t length_ = 0;
};

// UTF-8 of one code point.
unsigned EncodeUtf8(uint32_t codePoint, char* bytes) {
  if (codePoint < 0x80) {
    bytes[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    bytes[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    bytes[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  bytes[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

bool IsHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point at text[i] within units units, and how many units it takes. A lone surrogate is
// U+FFFD.
uint32_t DecodeUtf16(const char16_t* text, size_t i, size_t units, unsigned& taken) {
  char16_t unit = text[i];
  if (IsHigh(unit) && i + 1 < units && IsLow(text[i + 1])) {
    taken = 2;
    return 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
  }
  taken = 1;
  return unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit;
}

void Writer::PutWide(const char16_t* text, size_t units) {
  for (size_t i = 0; i < units;) {
    unsigned taken;
    char bytes[4];
    unsigned count = EncodeUtf8(DecodeUtf16(text, i, units, taken), bytes);
    Put(bytes, count);
    i += taken;
  }
}

// The units of a UTF-16 text up to its NUL or the precision, never ending inside a pair (a high
// surrogate in the last counted unit is left out, and the unit after the precision is not read);
// returns the UTF-8 byte count.
size_t MeasureWide(const char16_t* text, int precision, size_t& units) {
  const size_t limit = precision < 0 ? SIZE_MAX : static_cast<size_t>(precision);
  size_t bytes = 0;
  size_t i = 0;
  while (i < limit && text[i] != 0) {
    char16_t unit = text[i];
    if (IsHigh(unit)) {
      if (i + 1 >= limit) break;
      if (IsLow(text[i + 1])) {
        bytes += 4;
        i += 2;
        continue;
      }
      bytes += 3;
    } else {
      bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
    ++i;
  }
  units = i;
  return bytes;
}

// The bound measure of a text argument: its length up to the precision. A precision limits the
// reading, so a counted text without NUL is never read past its end.
// Measured under the exception filter: the texts are the callers', and one that cannot be read counts
// as length 0, so the writing copies nothing of it either.
size_t FmtGetWidth(const Form& form, const char* text) {
  size_t width = 0;
  if (!GuardedBlock("FmtGetWidth", 1, [&] {
        width = form.precision < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(form.precision));
      }))
    width = 0;
  return width;
}

size_t FmtGetWidth(const Form& form, const char16_t* text, size_t& units) {
  size_t bytes = 0;
  if (!GuardedBlock("FmtGetWidth", 1, [&] { bytes = MeasureWide(text, form.precision, units); })) {
    bytes = 0;
    units = 0;
  }
  return bytes;
}

// Digits of value in base, written backwards before end; returns their count.
unsigned WriteDigits(unsigned long long value, unsigned base, bool upper, char* end) {
  char* at = end;
  if (base == 10) {
    static const char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    while (value > 0xFFFFFFFFull) {
      *--at = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    uint32_t small = static_cast<uint32_t>(value);
    // Two digits a step.
    while (small >= 100) {
      const uint32_t pair = small % 100;
      small /= 100;
      at -= 2;
      memcpy(at, kPairs + 2 * pair, 2);
    }
    if (small >= 10) {
      at -= 2;
      memcpy(at, kPairs + 2 * small, 2);
    } else {
      *--at = static_cast<char>('0' + small);
    }
  } else {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned shift = base == 16 ? 4 : 3;
    const unsigned mask = base - 1;
    do {
      *--at = set[value & mask];
      value >>= shift;
    } while (value != 0);
  }
  return static_cast<unsigned>(end - at);
}

unsigned long long WidthOf(const Form& form) {
  return form.width > 0 ? static_cast<unsigned long long>(form.width) : 0;
}

// Spaces around a piece of the given length, by the width and the '-' flag.
void Pad(Piece& piece, const Form& form, unsigned long long length) {
  unsigned long long width = WidthOf(form);
  unsigned long long padding = width > length ? width - length : 0;
  if (form.flags & FlagMinus)
    piece.trail = padding;
  else
    piece.lead = padding;
  piece.total = length + padding;
}

void SetText(Piece& piece, const char* text, size_t length) {
  piece.kind = PieceText;
  piece.body = text;
  piece.bodyLength = length;
}

void RenderInteger(Item& item) {
  const Form& form = item.form;
  Piece& piece = item.piece;
  const char conversion = form.conversion;
  const bool isSigned = conversion == 'd' || conversion == 'i';
  const bool wide = item.type == FmtTypeHyper || item.type == FmtTypeUHyper;
  const unsigned bits = form.length == 'h' ? 16 : form.length == 'I' && form.size < 32 ? form.size : 64;
  bool negative = false;
  unsigned long long magnitude;
  if (isSigned) {
    long long value = wide ? item.value.i64 : item.value.i32;
    if (bits == 16) value = static_cast<int16_t>(value);
    if (bits == 8) value = static_cast<int8_t>(value);
    negative = value < 0;
    magnitude = negative ? 0 - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  } else {
    magnitude = wide ? item.value.u64 : item.value.u32;
    if (bits == 16) magnitude = static_cast<uint16_t>(magnitude);
    if (bits == 8) magnitude = static_cast<uint8_t>(magnitude);
  }
  const unsigned base = conversion == 'o' ? 8 : conversion == 'x' || conversion == 'X' ? 16 : 10;
  char* end = piece.digits + sizeof piece.digits;
  unsigned count = magnitude == 0 && form.precision == 0 ? 0 : WriteDigits(magnitude, base, conversion == 'X', end);
  SetText(piece, end - count, count);
  if (isSigned) {
    if (negative)
      piece.prefix[piece.prefixLength++] = '-';
    else if (form.flags & FlagPlus)
      piece.prefix[piece.prefixLength++] = '+';
    else if (form.flags & FlagSpace)
      piece.prefix[piece.prefixLength++] = ' ';
  } else if (base == 16 && (form.flags & FlagHash) && magnitude != 0) {
    piece.prefix[piece.prefixLength++] = '0';
    piece.prefix[piece.prefixLength++] = conversion;
  }
  if (form.precision > 0 && static_cast<unsigned>(form.precision) > count)
    piece.zeros = static_cast<unsigned>(form.precision) - count;
  if (base == 8 && (form.flags & FlagHash) && piece.zeros == 0 && (count == 0 || piece.body[0] != '0')) piece.zeros = 1;
  unsigned long long length = piece.prefixLength + piece.zeros + count;
  if ((form.flags & FlagZero) && !(form.flags & FlagMinus) && form.precision < 0 && WidthOf(form) > length) {
    piece.zeros += WidthOf(form) - length;
    length = WidthOf(form);
  }
  Pad(piece, form, length);
}

void RenderPointer(Item& item) {
  Piece& piece = item.piece;
  const Form& form = item.form;
  char* end = piece.digits + sizeof piece.digits;
  unsigned count = WriteDigits(reinterpret_cast<uintptr_t>(item.value.p), 16, true, end);
  piece.zeros = 16 - count;
  SetText(piece, end - count, count);
  piece.prefix[0] = '0';
  piece.prefix[1] = 'x';
  piece.prefixLength = 2;
  unsigned long long length = 18;
  if ((form.flags & FlagZero) && !(form.flags & FlagMinus) && WidthOf(form) > length) {
    piece.zeros += WidthOf(form) - length;
    length = WidthOf(form);
  }
  Pad(piece, form, length);
}

// The text of a double: buffer [0, length) and, after `middle` zeros, buffer [length, length + tail).
struct FloatText {
  char sign;
  bool finite;
  size_t length;
  unsigned long long middle;
  size_t tail;
};

void Fixed(double value, long long precision, bool hash, char* buffer, FloatText& text) {
  int computed = precision < kMaxFixedDigits ? static_cast<int>(precision) : kMaxFixedDigits;
  std::to_chars_result result =
      std::to_chars(buffer, buffer + kFloatBuffer - 2, value, std::chars_format::fixed, computed);
  text.length = static_cast<size_t>(result.ptr - buffer);
  text.middle = static_cast<unsigned long long>(precision - computed);
  if (hash && precision == 0) buffer[text.length++] = '.';
  text.tail = 0;
}

void Scientific(double value, long long precision, bool hash, bool upper, char* buffer, FloatText& text) {
  int computed = precision < kMaxScientificDigits ? static_cast<int>(precision) : kMaxScientificDigits;
  std::to_chars_result result =
      std::to_chars(buffer, buffer + kFloatBuffer - 2, value, std::chars_format::scientific, computed);
  size_t total = static_cast<size_t>(result.ptr - buffer);
  size_t mark = static_cast<size_t>(static_cast<const char*>(memchr(buffer, 'e', total)) - buffer);
  if (hash && precision == 0) {
    memmove(buffer + mark + 1, buffer + mark, total - mark);
    buffer[mark] = '.';
    ++mark;
    ++total;
  }
  if (upper) buffer[mark] = 'E';
  text.length = mark;
  text.tail = total - mark;
  text.middle = static_cast<unsigned long long>(precision - computed);
}

// Trailing fraction zeros of [0, length) go, and the point with them when nothing is left after it.
void StripZeros(char* buffer, FloatText& text) {
  if (memchr(buffer, '.', text.length) == nullptr) return;
  size_t length = text.length;
  while (length > 0 && buffer[length - 1] == '0') --length;
  if (length > 0 && buffer[length - 1] == '.') --length;
  memmove(buffer + length, buffer + text.length, text.tail);
  text.length = length;
  text.middle = 0;
}

void RenderFloatText(double value, const Form& form, char* buffer, FloatText& text) {
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  const bool upper = form.conversion == 'E' || form.conversion == 'G';
  const bool hash = (form.flags & FlagHash) != 0;
  text.sign = negative ? '-' : (form.flags & FlagPlus) ? '+' : (form.flags & FlagSpace) ? ' ' : 0;
  text.finite = std::isfinite(value);
  text.middle = 0;
  text.tail = 0;
  if (!text.finite) {
    const char* word;
    if (std::isinf(value)) {
      word = upper ? "INF" : "inf";
    } else {
      const uint64_t bits = std::bit_cast<uint64_t>(value);
      const bool quiet = (bits & (uint64_t{1} << 51)) != 0;
      const bool payload = (bits & ((uint64_t{1} << 51) - 1)) != 0;
      if (!quiet)
        word = upper ? "NAN(SNAN)" : "nan(snan)";
      else if (negative && !payload)
        word = upper ? "NAN(IND)" : "nan(ind)";
      else
        word = upper ? "NAN" : "nan";
    }
    text.length = strlen(word);
    memcpy(buffer, word, text.length);
    return;
  }
  const int precision = form.precision < 0 ? 6 : form.precision;
  switch (form.conversion) {
    case 'f': Fixed(magnitude, precision, hash, buffer, text); break;
    case 'e':
    case 'E': Scientific(magnitude, precision, hash, upper, buffer, text); break;
    default: {
      const int significant = precision == 0 ? 1 : precision;
      int exponent = 0;
      if (magnitude != 0) {
        // The exponent that the scientific form rounded to `significant` digits would have.
        int computed = significant - 1 < kMaxScientificDigits ? significant - 1 : kMaxScientificDigits;
        std::to_chars_result result =
            std::to_chars(buffer, buffer + kFloatBuffer, magnitude, std::chars_format::scientific, computed);
        const char* mark = static_cast<const char*>(memchr(buffer, 'e', static_cast<size_t>(result.ptr - buffer)));
        std::from_chars(mark + (mark[1] == '+' ? 2 : 1), result.ptr, exponent);
      }
      if (significant > exponent && exponent >= -4)
        Fixed(magnitude, static_cast<long long>(significant) - 1 - exponent, hash, buffer, text);
      else
        Scientific(magnitude, significant - 1, hash, upper, buffer, text);
      if (!hash) StripZeros(buffer, text);
      break;
    }
  }
}

void LayOutFloat(Piece& piece, const Form& form, const FloatText& text) {
  piece.prefixLength = 0;
  if (text.sign != 0) piece.prefix[piece.prefixLength++] = text.sign;
  piece.middle = text.middle;
  piece.zeros = 0;
  unsigned long long length = piece.prefixLength + text.length + text.middle + text.tail;
  if (text.finite && (form.flags & FlagZero) && !(form.flags & FlagMinus) && WidthOf(form) > length) {
    piece.zeros = WidthOf(form) - length;
    length = WidthOf(form);
  }
  piece.lead = piece.trail = 0;
  Pad(piece, form, length);
}

void WriteLiteralPercents(Writer& writer, const char* text, const char* end);

inline void WriteLiteralText(Writer& writer, const char* text, const char* end, size_t length) {
  // Every '%' in a literal writes less than it reads: a literal as long as its text has none.
  if (length == static_cast<size_t>(end - text))
    writer.Put(text, length);
  else
    WriteLiteralPercents(writer, text, end);
}

class Engine {
 public:
  explicit Engine(bool conversionBounds) : items_(inline_), conversionBounds_(conversionBounds) {}
  ~Engine() {
    if (items_ != inline_) FreeMemory(items_);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool Build(const char* format);
  // Widths and precisions above bound make their conversion "(error)".
  void BoundLayout(long long bound) { layoutBound_ = bound; }
  void Fill(Source& source);
  // The length of the whole result.
  unsigned long long Measure();
  void Write(Writer& writer);

 private:
  bool Grow();
  void SetWidth(Item& item, bool precision, const FmtValues& value, FetchResult result);
  void MeasureItem(Item& item);
  void MeasureTexts();
  void WriteLiteral(Writer& writer, const char* text, const char* end, size_t length);
  void WritePiece(Writer& writer, Item& item);

  Item inline_[kInlineItems];
  Item* items_;
  unsigned capacity_ = kInlineItems;
  unsigned count_ = 0;
  bool positional_ = false;
  bool conversionBounds_;
  long long layoutBound_ = 0;  // 0: none
  unsigned largestNumber_ = 0;
  const char* trailing_ = nullptr;
  const char* trailingEnd_ = nullptr;
  size_t trailingLength_ = 0;
  char arena_[kArenaSize];
  size_t arenaUsed_ = 0;
};

bool Engine::Grow() {
  // One step to the most a format can hold.
  if (items_ != inline_) return false;
  void* block = AllocMemory(sizeof(Item) * kMaxConversions);
  if (block == nullptr) return false;
  memcpy(block, inline_, sizeof(Item) * count_);
  items_ = static_cast<Item*>(block);
  capacity_ = kMaxConversions;
  return true;
}

bool Engine::Build(const char* format) {
  if (format == nullptr) return false;
  const char* literal = format;
  size_t literalLength = 0;
  unsigned nextNumber = 1;
  const char* cursor = format;
  for (;;) {
    const char* run = cursor;
    cursor = NextSpecial(cursor);
    literalLength += static_cast<size_t>(cursor - run);
    if (*cursor == '\0') break;
    const char* percent = cursor++;
    // Parsed in place into the next item when there is room: a copy right after the parse's narrow
    // stores would stall on them.
    Form spare;
    Form& form = count_ < capacity_ ? items_[count_].form : spare;
    ParseResult result = ParseForm(cursor, form);
    if (result == ParsePercent) {
      ++literalLength;
      continue;
    }
    if (count_ == kMaxConversions) {
      // The text from the 128th conversion on is not produced.
      cursor = percent;
      break;
    }
    if (result != ParseConversion) continue;
    if (form.bad) return false;
    if (count_ == 0) positional_ = form.position > 0;
    if (positional_) {
      if (form.position < 1 || form.widthStar || form.precisionStar) return false;
    } else if (form.position > 0 || form.widthArg > 0 || form.precisionArg > 0) {
      return false;
    }
    if (count_ == capacity_) {
      if (!Grow()) return false;
      items_[count_].form = spare;
    }
    Item& item = items_[count_++];
    item.literal = literal;
    item.literalEnd = percent;
    item.literalLength = literalLength;
    item.type = ValueType(form);
    item.state = ValueNone;
    item.measured = false;
    item.value.u64 = 0;
    if (positional_) {
      unsigned numbers[3] = {static_cast<unsigned>(form.position),
                             static_cast<unsigned>(form.widthArg > 0 ? form.widthArg : 0),
                             static_cast<unsigned>(form.precisionArg > 0 ? form.precisionArg : 0)};
      for (unsigned number : numbers)
        if (number > largestNumber_) largestNumber_ = number;
    } else {
      // The numbers that the sequential '*' forms and the value take, in that order.
      if (form.widthStar) item.form.widthArg = static_cast<int>(nextNumber++);
      if (form.precisionStar) item.form.precisionArg = static_cast<int>(nextNumber++);
      if (item.type != 0) item.form.position = static_cast<int>(nextNumber++);
    }
    literal = cursor;
    literalLength = 0;
  }
  trailing_ = literal;
  trailingEnd_ = cursor;
  trailingLength_ = literalLength;
  return true;
}

void Engine::SetWidth(Item& item, bool precision, const FmtValues& value, FetchResult result) {
  if (result == Mismatch) {
    item.state = ValueRefused;
    return;
  }
  if (result != Fetched) return;
  const int number = value.i32;
  if (precision) {
    // A negative precision counts as not given.
    item.form.precision = number < 0 ? -1 : number;
  } else if (number == -1) {
    item.form.width = -1;
  } else if (number < 0) {
    // As the C formatters do: a negative width left-aligns.
    item.form.flags |= FlagMinus;
    item.form.width = -static_cast<long long>(number);
  } else {
    item.form.width = number;
  }
}

void Engine::Fill(Source& source) {
  if (!positional_) {
    for (unsigned i = 0; i < count_; ++i) {
      Item& item = items_[i];
      FmtValues value;
      value.u64 = 0;
      if (item.form.widthStar)
        SetWidth(item, false, value, source.Fetch(static_cast<unsigned>(item.form.widthArg), FmtTypeUInt, value));
      if (item.form.precisionStar)
        SetWidth(item, true, value, source.Fetch(static_cast<unsigned>(item.form.precisionArg), FmtTypeUInt, value));
      if (item.type != 0) {
        FetchResult result = source.Fetch(static_cast<unsigned>(item.form.position), item.type, item.value);
        if (item.state != ValueRefused)
          item.state = result == Fetched ? ValueSet : result == Mismatch ? ValueRefused : ValueNone;
      }
    }
    return;
  }
  // Numbered arguments, in number order. Each use of a number (width, precision, value, in the order
  // of the items) gets the value; a sequential source is read once, with the type of the first use,
  // and a later use of another type is refused rather than given a value read as something else.
  for (unsigned number = 1; number <= largestNumber_; ++number) {
    bool fetched = false;
    unsigned fetchedType = 0;
    FmtValues value;
    value.u64 = 0;
    FetchResult result = Missing;
    for (unsigned i = 0; i < count_; ++i) {
      Item& item = items_[i];
      for (unsigned use = 0; use < 3; ++use) {
        int used = use == 0 ? item.form.widthArg : use == 1 ? item.form.precisionArg : item.form.position;
        unsigned type = use < 2 ? static_cast<unsigned>(FmtTypeUInt) : item.type;
        if (used != static_cast<int>(number) || type == 0) continue;
        FmtValues own;
        FetchResult ownResult;
        if (source.RandomAccess()) {
          ownResult = source.Fetch(number, type, own);
        } else {
          if (!fetched) {
            result = source.Fetch(number, type, value);
            fetched = true;
            fetchedType = type;
          }
          own = value;
          ownResult = result == Fetched && !Accepts(type, fetchedType) ? Mismatch : result;
        }
        if (use < 2) {
          SetWidth(item, use == 1, own, ownResult);
        } else if (item.state != ValueRefused) {
          item.value = own;
          item.state = ownResult == Fetched ? ValueSet : ownResult == Mismatch ? ValueRefused : ValueNone;
        }
      }
    }
    if (!fetched && !source.RandomAccess()) source.Skip();
  }
}

void Engine::MeasureItem(Item& item) {
  Piece& piece = item.piece;
  const Form& form = item.form;
  piece.kind = PieceNone;
  piece.prefixLength = 0;
  piece.lead = piece.zeros = piece.middle = piece.trail = 0;
  piece.tailLength = 0;
  piece.total = 0;
  const bool beyondLayout = layoutBound_ != 0 && (form.width > layoutBound_ || form.precision > layoutBound_);
  if (item.state == ValueRefused || (beyondLayout && item.state == ValueSet)) {
    SetText(piece, kErrorText, sizeof kErrorText - 1);
    piece.total = piece.bodyLength;
    return;
  }
  if (item.state != ValueSet) return;
  bool bounded = true;
  switch (item.type) {
    case FmtTypeInt:
    case FmtTypeLong:
    case FmtTypeHyper:
    case FmtTypeUInt:
    case FmtTypeULong:
    case FmtTypeUHyper: RenderInteger(item); break;
    case FmtTypePointer: RenderPointer(item); break;
    case FmtTypeDouble: {
      char buffer[kFloatBuffer];
      FloatText text;
      RenderFloatText(item.value.d, form, buffer, text);
      LayOutFloat(piece, form, text);
      size_t bytes = text.length + text.tail;
      if (arenaUsed_ + bytes <= kArenaSize) {
        memcpy(arena_ + arenaUsed_, buffer, bytes);
        SetText(piece, arena_ + arenaUsed_, text.length);
        piece.tail = arena_ + arenaUsed_ + text.length;
        piece.tailLength = text.tail;
        arenaUsed_ += bytes;
      } else {
        piece.kind = PieceFloatLater;
      }
      break;
    }
    case FmtTypeChar: {
      piece.digits[0] = item.value.c;
      SetText(piece, piece.digits, item.value.c != 0 ? 1 : 0);
      Pad(piece, form, piece.bodyLength);
      break;
    }
    case FmtTypeWChar: {
      const char16_t unit = item.value.wc;
      memcpy(piece.digits, &unit, sizeof unit);
      piece.kind = PieceWide;
      piece.wide = reinterpret_cast<const char16_t*>(piece.digits);
      piece.wideUnits = unit != 0 ? 1 : 0;
      // A surrogate alone is no character: it is written as U+FFFD.
      size_t bytes = unit == 0 ? 0 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
      Pad(piece, form, piece.wideUnits);
      piece.total = piece.total - piece.wideUnits + bytes;
      break;
    }
    case FmtTypeText: {
      bounded = false;
      const char* text = item.value.s != nullptr ? item.value.s : kNullText;
      SetText(piece, text,
              item.measured ? item.textBytes
                            : item.value.s != nullptr ? FmtGetWidth(form, text) : FmtGetWidth(form, kNullText));
      Pad(piece, form, piece.bodyLength);
      break;
    }
    case FmtTypeWText: {
      bounded = false;
      if (item.value.ws == nullptr) {
        SetText(piece, kNullText, FmtGetWidth(form, kNullText));
        Pad(piece, form, piece.bodyLength);
        break;
      }
      piece.kind = PieceWide;
      piece.wide = item.value.ws;
      size_t bytes = item.measured ? item.textBytes : FmtGetWidth(form, item.value.ws, piece.wideUnits);
      if (item.measured) piece.wideUnits = item.textUnits;
      // The width counts UTF-16 units, as the text's own precision does.
      Pad(piece, form, piece.wideUnits);
      piece.total = piece.total - piece.wideUnits + bytes;
      break;
    }
    default: return;
  }
  if (bounded && conversionBounds_) {
    unsigned long long bound = WidthOf(form) > kConversionBound ? WidthOf(form) : kConversionBound;
    if (piece.total > bound) {
      piece = Piece{};
      SetText(piece, kErrorText, sizeof kErrorText - 1);
      piece.total = piece.bodyLength;
    }
  }
}

// The texts of a format with several are measured under one guard, which takes a fault silently;
// then each is measured again under its own, which reports the fault and counts that text as empty.
void Engine::MeasureTexts() {
  unsigned texts = 0;
  for (unsigned i = 0; i < count_; ++i) {
    const Item& item = items_[i];
    if (item.state == ValueSet && (item.type == FmtTypeText || item.type == FmtTypeWText) && item.value.p != nullptr)
      ++texts;
  }
  if (texts < 2) return;
  auto body = [this] {
    for (unsigned i = 0; i < count_; ++i) {
      Item& item = items_[i];
      if (item.state != ValueSet || item.value.p == nullptr) continue;
      const int precision = item.form.precision;
      if (item.type == FmtTypeText) {
        item.textBytes = precision < 0 ? strlen(item.value.s) : strnlen(item.value.s, static_cast<size_t>(precision));
        item.measured = true;
      } else if (item.type == FmtTypeWText) {
        item.textBytes = MeasureWide(item.value.ws, precision, item.textUnits);
        item.measured = true;
      }
    }
  };
  if (!QivPlat::Guarded(body, [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; })) {
    for (unsigned i = 0; i < count_; ++i) items_[i].measured = false;
  }
}

unsigned long long Engine::Measure() {
  MeasureTexts();
  unsigned long long total = trailingLength_;
  for (unsigned i = 0; i < count_; ++i) {
    MeasureItem(items_[i]);
    total += items_[i].literalLength + items_[i].piece.total;
  }
  return total;
}

void Engine::WriteLiteral(Writer& writer, const char* text, const char* end, size_t length) {
  WriteLiteralText(writer, text, end, length);
}

void WriteLiteralPercents(Writer& writer, const char* text, const char* end) {
  while (text < end) {
    const char* run = text;
    while (text < end && *text != '%') ++text;
    writer.Put(run, static_cast<size_t>(text - run));
    if (text == end) break;
    ++text;
    Form ignored;
    if (ParseForm(text, ignored) == ParsePercent) writer.Put("%", 1);
  }
}

void Engine::WritePiece(Writer& writer, Item& item) {
  Piece& piece = item.piece;
  if (piece.kind == PieceNone) return;
  writer.Fill(' ', piece.lead);
  if (piece.kind == PieceWide) {
    writer.PutWide(piece.wide, piece.wideUnits);
  } else {
    char buffer[kFloatBuffer];
    if (piece.kind == PieceFloatLater) {
      FloatText text;
      RenderFloatText(item.value.d, item.form, buffer, text);
      piece.body = buffer;
      piece.bodyLength = text.length;
      piece.tail = buffer + text.length;
      piece.tailLength = text.tail;
    }
    writer.Put(piece.prefix, piece.prefixLength);
    writer.Fill('0', piece.zeros);
    writer.Put(piece.body, piece.bodyLength);
    writer.Fill('0', piece.middle);
    if (piece.tailLength != 0) writer.Put(piece.tail, piece.tailLength);
  }
  writer.Fill(' ', piece.trail);
}

void Engine::Write(Writer& writer) {
  for (unsigned i = 0; i < count_; ++i) {
    WriteLiteral(writer, items_[i].literal, items_[i].literalEnd, items_[i].literalLength);
    WritePiece(writer, items_[i]);
  }
  WriteLiteral(writer, trailing_, trailingEnd_, trailingLength_);
}

// The plain formats most callers write (sequential integers, characters, pointers and 8-bit texts,
// up to kQuickItems conversions) in one lean run: parsed first, so that any other format leaves the
// arguments untouched for the engine (false), then fetched, measured, and written into a string of
// the final length. Taking the caller's va_list itself rather than a copy matters: a copy right after
// the caller's va_start reads its fields back before their narrow stores are done.
constexpr unsigned kQuickItems = 8;

struct QuickItem {
  const char* literal;
  const char* literalEnd;
  size_t literalLength;
  Item item;
};

bool QuickRun(const char* format, va_list arguments, AnsiStr& out) {
  QuickItem items[kQuickItems];
  unsigned count = 0;
  unsigned texts = 0;
  bool positional = false;
  const char* literal = format;
  size_t literalLength = 0;
  const char* cursor = format;
  for (;;) {
    const char* run = cursor;
    cursor = NextSpecial(cursor);
    literalLength += static_cast<size_t>(cursor - run);
    if (*cursor == '\0') break;
    const char* percent = cursor++;
    if (count == kQuickItems) return false;
    Item& item = items[count].item;
    const ParseResult result = ParseForm(cursor, item.form);
    if (result == ParsePercent) {
      ++literalLength;
      continue;
    }
    const Form& form = item.form;
    if (result != ParseConversion || form.bad || form.widthStar || form.precisionStar || form.widthArg > 0 ||
        form.precisionArg > 0)
      return false;
    // Numbered or not, as the first conversion is; a format that mixes them is the engine's.
    if (count == 0) positional = form.position > 0;
    if (positional != (form.position > 0)) return false;
    item.type = ValueType(form);
    switch (item.type) {
      case FmtTypeInt:
      case FmtTypeLong:
      case FmtTypeUInt:
      case FmtTypeULong:
      case FmtTypeHyper:
      case FmtTypeUHyper:
      case FmtTypeChar:
      case FmtTypePointer: break;
      case FmtTypeText: ++texts; break;
      default: return false;
    }
    items[count].literal = literal;
    items[count].literalEnd = percent;
    items[count].literalLength = literalLength;
    ++count;
    literal = cursor;
    literalLength = 0;
  }
  auto fetch = [&arguments](unsigned type) {
    FmtValues value;
    value.u64 = 0;
    switch (type) {
      case FmtTypeInt:
      case FmtTypeLong: value.i32 = va_arg(arguments, int); break;
      case FmtTypeUInt:
      case FmtTypeULong: value.u32 = va_arg(arguments, unsigned); break;
      case FmtTypeHyper: value.i64 = va_arg(arguments, long long); break;
      case FmtTypeUHyper: value.u64 = va_arg(arguments, unsigned long long); break;
      case FmtTypeChar: value.c = static_cast<char>(va_arg(arguments, int)); break;
      case FmtTypePointer: value.p = va_arg(arguments, const void*); break;
      default: value.s = va_arg(arguments, const char*); break;
    }
    return value;
  };
  // Numbered arguments are read in number order. Only a format that uses every number up to its
  // largest, each with one type, is taken here: skipped numbers and a number used as two types follow
  // the engine's rules.
  if (positional) {
    unsigned order[kQuickItems];
    unsigned largest = 0;
    for (unsigned i = 0; i < count; ++i) {
      const unsigned number = static_cast<unsigned>(items[i].item.form.position);
      if (number > kQuickItems) return false;
      if (number > largest) largest = number;
    }
    for (unsigned number = 1; number <= largest; ++number) {
      unsigned first = count;
      for (unsigned i = 0; i < count; ++i) {
        if (static_cast<unsigned>(items[i].item.form.position) != number) continue;
        if (first == count)
          first = i;
        else if (items[i].item.type != items[first].item.type)
          return false;
      }
      if (first == count) return false;
      order[number - 1] = first;
    }
    for (unsigned number = 1; number <= largest; ++number) {
      const Item& fetched = items[order[number - 1]].item;
      const FmtValues value = fetch(fetched.type);
      for (unsigned i = 0; i < count; ++i)
        if (static_cast<unsigned>(items[i].item.form.position) == number) items[i].item.value = value;
    }
  } else {
    for (unsigned i = 0; i < count; ++i) items[i].item.value = fetch(items[i].item.type);
  }
  // The texts are the callers': read under one guard. When one cannot be read, each is measured again
  // under its own guard, which reports the fault and counts that text as empty, as the engine does.
  if (texts != 0) {
    auto measure = [&] {
      for (unsigned i = 0; i < count; ++i) {
        Item& item = items[i].item;
        if (item.type != FmtTypeText) continue;
        const char* text = item.value.s != nullptr ? item.value.s : kNullText;
        const int precision = item.form.precision;
        item.textBytes = precision < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(precision));
      }
    };
    if (!QivPlat::Guarded(measure, [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; })) {
      for (unsigned i = 0; i < count; ++i) {
        Item& item = items[i].item;
        if (item.type == FmtTypeText)
          item.textBytes = FmtGetWidth(item.form, item.value.s != nullptr ? item.value.s : kNullText);
      }
    }
  }
  unsigned long long total = literalLength;
  for (unsigned i = 0; i < count; ++i) {
    Item& item = items[i].item;
    Piece& piece = item.piece;
    const Form& form = item.form;
    piece.kind = PieceNone;
    piece.prefixLength = 0;
    piece.lead = piece.zeros = piece.middle = piece.trail = 0;
    piece.tailLength = 0;
    bool bounded = true;
    switch (item.type) {
      case FmtTypeText:
        bounded = false;
        SetText(piece, item.value.s != nullptr ? item.value.s : kNullText, item.textBytes);
        Pad(piece, form, piece.bodyLength);
        break;
      case FmtTypeChar:
        piece.digits[0] = item.value.c;
        SetText(piece, piece.digits, item.value.c != 0 ? 1 : 0);
        Pad(piece, form, piece.bodyLength);
        break;
      case FmtTypePointer: RenderPointer(item); break;
      default: RenderInteger(item); break;
    }
    if (bounded) {
      const unsigned long long bound = WidthOf(form) > kConversionBound ? WidthOf(form) : kConversionBound;
      if (piece.total > bound) {
        piece = Piece{};
        SetText(piece, kErrorText, sizeof kErrorText - 1);
        piece.total = piece.bodyLength;
      }
    }
    total += items[i].literalLength + piece.total;
  }
  if (total == 0) {
    out = AnsiStr();
    return true;
  }
  if (total > 0xFFFFFFFFull) {
    AnsiStr::AnsiStrImp::ReportOverflow(total);
    out = AnsiStr();
    return true;
  }
  char* buffer = out.Alloc(static_cast<unsigned>(total));
  if (buffer == nullptr) {
    out = AnsiStr();
    return true;
  }
  Writer writer(buffer, static_cast<size_t>(total));
  for (unsigned i = 0; i < count; ++i) {
    WriteLiteralText(writer, items[i].literal, items[i].literalEnd, items[i].literalLength);
    const Piece& piece = items[i].item.piece;
    if (piece.kind == PieceNone) continue;
    writer.Fill(' ', piece.lead);
    writer.Put(piece.prefix, piece.prefixLength);
    writer.Fill('0', piece.zeros);
    writer.Put(piece.body, piece.bodyLength);
    writer.Fill(' ', piece.trail);
  }
  WriteLiteralText(writer, literal, cursor, literalLength);
  buffer[writer.Length()] = '\0';
  return true;
}

AnsiStr Run(const char* format, Source& source, long long layoutBound = 0) {
  Engine engine(true);
  engine.BoundLayout(layoutBound);
  if (!engine.Build(format)) return AnsiStr();
  engine.Fill(source);
  unsigned long long total = engine.Measure();
  if (total == 0) return AnsiStr();
  if (total > 0xFFFFFFFFull) {
    AnsiStr::AnsiStrImp::ReportOverflow(total);
    return AnsiStr();
  }
  AnsiStr result;
  char* buffer = result.Alloc(static_cast<unsigned>(total));
  if (buffer == nullptr) return AnsiStr();
  Writer writer(buffer, static_cast<size_t>(total));
  engine.Write(writer);
  buffer[writer.Length()] = '\0';
  return result;
}

}  // namespace

AnsiStr FmtList(const char* format, va_list arguments) {
  if (format == nullptr) return AnsiStr();
  AnsiStr result;
  // A format the quick run does not take leaves the arguments unread.
  if (QuickRun(format, arguments, result)) return result;
  ListSource source(arguments);
  return Run(format, source);
}

AnsiStr FmtArgs(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  AnsiStr result = FmtList(format, arguments);
  va_end(arguments);
  return result;
}

AnsiStr FmtList(const char* format, FmtFetch fetch, const void* context) {
  CallbackSource source(fetch, context);
  return Run(format, source);
}

AnsiStr FmtList(const char* format, const FmtArg* arguments, unsigned count) {
  CheckedSource source(arguments, count);
  return Run(format, source, kCheckedLayoutBound);
}

bool qivvsnprintf(AnsiStr& out, unsigned bound, const char* format, va_list arguments) {
  Engine engine(false);
  if (!engine.Build(format)) {
    out = kErrorText;
    return false;
  }
  ListSource source(arguments);
  // The conversions read the callers' arguments: measured and written under the exception filter, and
  // a fault on the way gives the error text.
  int result = 0;  // 1 written, 0 no buffer, -1 too long
  const bool ran = GuardedBlock("qivvsnprintf", 1, [&] {
    engine.Fill(source);
    const unsigned long long total = engine.Measure();
    if (total > bound) {
      result = -1;
      return;
    }
    char* buffer = out.Alloc(static_cast<unsigned>(total));
    if (buffer == nullptr) return;
    Writer writer(buffer, static_cast<size_t>(total));
    engine.Write(writer);
    buffer[writer.Length()] = '\0';
    result = 1;
  });
  if (!ran || result < 0) {
    out = kErrorText;
    return false;
  }
  return result > 0;
}

bool FmtBounded(AnsiStr& out, unsigned bound, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  bool done = qivvsnprintf(out, bound, format, arguments);
  va_end(arguments);
  return done;
}

namespace Internal {

size_t FormatDebugText(char* buffer, size_t size, const char* format, va_list arguments) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  Engine engine(true);
  if (!engine.Build(format)) return 0;
  ListSource source(arguments);
  engine.Fill(source);
  engine.Measure();
  Writer writer(buffer, size - 1);
  engine.Write(writer);
  buffer[writer.Length()] = '\0';
  return writer.Length();
}

}  // namespace Internal

}  // namespace QivGuiBase
