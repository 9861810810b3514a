// The JSON reader: the token step, numbers, and the recursive descent over one token of look-ahead.
#include "qiv/gui/base/values/json.h"

#include <charconv>
#include <cstring>

#include <utility>

#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/strings/codepoint_internal.h"

namespace QivGuiBase {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal exponent of the first significant digit of the decimal number at p (digits, an
// optional fraction and exponent, no sign), plus one: positive for a magnitude of 1 or more.
long long DecimalMagnitude(const char* p) {
  long long whole = 0;
  bool significant = false;
  for (; IsDigit(*p); ++p) {
    if (*p != '0') significant = true;
    if (significant) ++whole;
  }
  long long magnitude = whole;
  if (*p == '.') {
    ++p;
    if (!significant) {
      long long zeros = 0;
      while (*p == '0') {
        ++zeros;
        ++p;
      }
      magnitude = -zeros;
    }
    while (IsDigit(*p)) ++p;
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long exponent = 0;
    for (; IsDigit(*p); ++p)
      if (exponent < 1000000000) exponent = exponent * 10 + (*p - '0');
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

// The binary exponent of a hexadecimal number's "p" part; the mantissa digits only matter when
// there are hundreds of them, which a number out of range would need.
bool HexIsLarge(const char* p) {
  while (*p != 0 && *p != 'p' && *p != 'P') {
    if (!(IsDigit(*p) || *p == '.' || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F'))) return false;
    ++p;
  }
  return (*p == 'p' || *p == 'P') && p[1] != '-';
}

enum class RealResult { kRead, kOverflow, kNothing };

// Reads the number at start the way C's strtod does in the C locale (a hexadecimal number after
// "0x" included), without looking at the process locale.
RealResult ReadReal(const char* start, const char* limit, double& value, const char*& stop) {
  const char* p = start;
  const bool negative = *p == '-';
  if (negative) ++p;
  std::from_chars_result r;
  const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
  if (hex) {
    r = std::from_chars(p + 2, limit, value, std::chars_format::hex);
    if (r.ec == std::errc() && negative) value = -value;
  } else {
    r = std::from_chars(start, limit, value, std::chars_format::general);
  }
  if (r.ec == std::errc::invalid_argument) return RealResult::kNothing;
  stop = r.ptr;
  if (r.ec == std::errc::result_out_of_range) {
    // The value was left alone: too large is an error, too small reads as zero as with strtod.
    if (hex ? HexIsLarge(p + 2) : DecimalMagnitude(p) > 0) return RealResult::kOverflow;
    value = negative ? -0.0 : 0.0;
  }
  return RealResult::kRead;
}

// ---- string tokens ------------------------------------------------------------------------------

// Bytes a literal takes over as they are: 0x20 to 0x7F but the double quote and the backslash (1),
// and the bytes of 0x80 and above (2), which are plain only when UTF-8 is not checked.
struct PlainBytes {
  unsigned char c[256];
  constexpr PlainBytes() : c() {
    for (unsigned i = 0x20; i < 0x80; ++i) c[i] = 1;
    c[static_cast<unsigned char>('"')] = 0;
    c[static_cast<unsigned char>('\\')] = 0;
    for (unsigned i = 0x80; i < 0x100; ++i) c[i] = 2;
  }
};
constexpr PlainBytes kPlainBytes;

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at p; -1 when one is missing (the reading stops at the first that is not
// a digit, so it never passes the terminating NUL).
int HexUnit(const unsigned char* p) {
  int unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = HexDigit(p[i]);
    if (v < 0) return -1;
    unit = unit * 16 + v;
  }
  return unit;
}

// The code point of the \u escape at p (on the backslash) and its length in the text (6, or 12 for
// a surrogate pair); 0 for an escape the full reader has to judge.
unsigned UnicodeEscape(const unsigned char* p, unsigned& cp) {
  const int unit = HexUnit(p + 2);
  if (unit <= 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return 0;
  if (unit < 0xD800 || unit > 0xDBFF) {
    cp = static_cast<unsigned>(unit);
    return 6;
  }
  if (p[6] != '\\' || p[7] != 'u') return 0;
  const int low = HexUnit(p + 8);
  if (low < 0xDC00 || low > 0xDFFF) return 0;
  cp = 0x10000 + ((static_cast<unsigned>(unit) - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00);
  return 12;
}

// The length of the well-formed UTF-8 character at p (a byte of 0x80 or above); 0 when it is not.
unsigned CharacterLength(const unsigned char* p) {
  const unsigned char c = p[0];
  if (c < 0xC2 || c > 0xF4) return 0;
  if (c < 0xE0) return (p[1] & 0xC0) == 0x80 ? 2 : 0;
  if ((p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
  if (c < 0xF0) {
    // Neither overlong (E0 80..9F) nor a surrogate (ED A0..BF).
    if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] > 0x9F)) return 0;
    return 3;
  }
  if ((p[3] & 0xC0) != 0x80) return 0;
  // Neither overlong (F0 80..8F) nor above U+10FFFF (F4 90..BF).
  if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] > 0x8F)) return 0;
  return 4;
}

// Measures the literal after its opening quote at p: where its closing quote is, how many bytes its
// text takes with the escapes resolved and whether it has escapes. False for anything wrong with it
// (the full reader then gives the reason) and for a text that does not fit a string.
bool MeasureLiteral(const unsigned char* p, bool validate, const unsigned char*& close, size_t& length,
                    bool& escaped) {
  const unsigned char plainLimit = validate ? 1 : 2;
  const unsigned char* q = p;
  size_t saved = 0;  // what the escapes give back
  escaped = false;
  for (;;) {
    const unsigned char c = *q;
    const unsigned char cls = kPlainBytes.c[c];
    if (cls != 0 && cls <= plainLimit) {
      ++q;
      continue;
    }
    if (c == '"') break;
    if (c >= 0x80) {
      const unsigned n = CharacterLength(q);
      if (n == 0) return false;
      q += n;
      continue;
    }
    if (c != '\\') return false;
    escaped = true;
    switch (q[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        saved += 1;
        q += 2;
        break;
      case 'u': {
        unsigned cp = 0;
        const unsigned n = UnicodeEscape(q, cp);
        if (n == 0) return false;
        saved += n - (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);
        q += n;
        break;
      }
      default:
        return false;
    }
  }
  close = q;
  length = static_cast<size_t>(q - p) - saved;
  return length < 0xFFFFFFF0u;
}

// Writes the text of a measured literal (from after its opening quote to its closing quote) with
// its escapes resolved.
void DecodeLiteral(const unsigned char* p, const unsigned char* close, char* out) {
  while (p < close) {
    const unsigned char* run = p;
    while (p < close && *p != '\\') ++p;
    memcpy(out, run, static_cast<size_t>(p - run));
    out += p - run;
    if (p == close) break;
    char simple = 0;
    switch (p[1]) {
      case 'b': simple = 0x08; break;
      case 'f': simple = 0x0C; break;
      case 'n': simple = 0x0A; break;
      case 'r': simple = 0x0D; break;
      case 't': simple = 0x09; break;
      case 'u': {
        unsigned cp = 0;
        const unsigned n = UnicodeEscape(p, cp);
        out += Internal::EncodeCodePoint(cp, out);
        p += n;
        continue;
      }
      default: simple = static_cast<char>(p[1]); break;  // " \ /
    }
    *out++ = simple;
    p += 2;
  }
  *out = 0;
}

}  // namespace

bool JSONParser::ReadString(const char* p) {
  const unsigned char* start = reinterpret_cast<const unsigned char*>(p) + 1;
  const unsigned char* close = nullptr;
  size_t length = 0;
  bool escaped = false;
  if (!MeasureLiteral(start, validate_, close, length, escaped)) return false;
  if (!escaped) {
    string_ = AnsiStr(reinterpret_cast<const char*>(start), static_cast<unsigned>(length));
  } else {
    char* buffer = nullptr;
    AnsiStr text(static_cast<unsigned>(length), buffer);
    if (buffer == nullptr) return false;
    DecodeLiteral(start, close, buffer);
    string_ = std::move(text);
  }
  // An allocation that failed leaves the string empty: the full reader reports it the same way.
  if (length != 0 && string_.IsInvalid()) return false;
  cursor_ = reinterpret_cast<const char*>(close) + 1;
  return true;
}

JSONParser::JSONParser(const AnsiStr& text, bool validate)
    : text_(text), cursor_(text_.GetStr()), end_(cursor_ + text_.GetLen()), validate_(validate) {}

int JSONParser::ToNext() {
  const char* p = cursor_;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
  cursor_ = p;
  switch (*p) {
    case 0:
      return token_ = kEnd;
    case ',':
    case ':':
    case '[':
    case ']':
    case '{':
    case '}':
      punctuation_ = *p;
      cursor_ = p + 1;
      return token_ = kPunctuation;
    case '"': {
      if (ReadString(p)) return token_ = kString;
      string_.Alloc(256);
      const char* end = p;
      bool ok;
      {
        // The builder trims the string when it goes.
        AnsiStrBuilder builder(string_);
        ok = UnQuoteEscapeJSON(p, builder, &error_, &end, validate_);
      }
      cursor_ = end;
      return token_ = ok ? kString : kError;
    }
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return token_ = ParseNumber();
    case 't':
      if (strncmp(p + 1, "rue", 3) == 0) {
        cursor_ = p + 4;
        return token_ = kTrue;
      }
      break;
    case 'f':
      if (strncmp(p + 1, "alse", 4) == 0) {
        cursor_ = p + 5;
        return token_ = kFalse;
      }
      break;
    case 'n':
      if (strncmp(p + 1, "ull", 3) == 0) {
        cursor_ = p + 4;
        return token_ = kNull;
      }
      break;
    default:
      break;
  }
  error_ = "invalid token";
  return token_ = kError;
}

int JSONParser::ParseNumber() {
  const char* start = cursor_;
  if (start[0] == '0' && IsDigit(start[1])) {
    error_ = "leading zeros are not allowed";
    return kError;
  }
  if (start[0] == '-' && start[1] == '0' && IsDigit(start[2])) {
    error_ = "negative leading zeros are not allowed";
    return kError;
  }
  const char* stop = start;
  int64_t value = 0;
  if (Str2Hyper(start, &stop, &value, true, 20) != 0) {
    error_ = FmtArgs("invalid number [%s]", AnsiStr(start, static_cast<unsigned>(stop - start)).GetStr());
    return kError;
  }
  const char c = *stop;
  if (c == '.' && !IsDigit(stop[1])) {
    error_ = "real truncated at point";
    return kError;
  }
  if (c != '.' && c != 'e' && c != 'E') {
    integer_ = value;
    cursor_ = stop;
    return kInteger;
  }
  switch (ReadReal(start, end_, real_, stop)) {
    case RealResult::kOverflow:
      error_ = "number out of range (overflow)";
      return kError;
    case RealResult::kNothing:
      error_ = "number out of range (underflow)";
      return kError;
    case RealResult::kRead:
      break;
  }
  cursor_ = stop;
  return kReal;
}

bool JSONParser::Parse(Val& value, AnsiStr& error) {
  ToNext();
  if (token_ != kPunctuation || (punctuation_ != '[' && punctuation_ != '{')) {
    error = "'[' or '{' expected";
    return false;
  }
  // What was read replaces the caller's value only once it is complete.
  Val result;
  if (!ParseValue(result)) {
    error = error_;
    return false;
  }
  value = result;
  if (token_ != kEnd) {
    error = "EOF expected";
    return false;
  }
  return true;
}

bool JSONParser::ParseValue(Val& value) {
  switch (token_) {
    case kString:
      // The token's string goes into the value; the next token replaces it anyway.
      value.SetStr(std::move(string_));
      break;
    case kInteger:
      value.SetNumber(VAL_INT, static_cast<uint64_t>(integer_));
      break;
    case kReal:
      value.SetFloat(real_);
      break;
    case kTrue:
      value.SetBool(true);
      break;
    case kFalse:
      value.SetBool(false);
      break;
    case kNull:
      value.Clear();
      break;
    case kError:
      // The failing token's own text stays, unless the next one fails with its own.
      ToNext();
      return false;
    case kPunctuation:
      if (punctuation_ == '{' || punctuation_ == '[') {
        if (depth_ >= kMaxDepth) {
          error_ = "nesting too deep";
          return false;
        }
        ++depth_;
        const bool object = punctuation_ == '{';
        ToNext();
        bool ok;
        if (object) {
          KVMap dictionary;
          ok = ParseObject(dictionary);
          if (ok) value.SetDic(dictionary);
        } else {
          Array<Val> vector;
          ok = ParseArray(vector);
          if (ok) value.SetVec(vector);
        }
        --depth_;
        return ok;
      }
      error_ = "value expected";
      return false;
    default:
      error_ = "value expected";
      return false;
  }
  ToNext();
  return true;
}

bool JSONParser::ParseArray(Array<Val>& vector) {
  if (token_ == kPunctuation && punctuation_ == ']') {
    ToNext();
    return true;
  }
  // The elements wait above those of the enclosing containers until the array is complete.
  const unsigned base = pendingValues_.GetCount();
  bool ok = false;
  for (;;) {
    Val element;
    if (!ParseValue(element)) break;
    const unsigned count = pendingValues_.GetCount();
    pendingValues_.Append(Val());
    if (pendingValues_.GetCount() == count) {
      // Out of memory: an element left out silently would change what the text says.
      error_ = "array append failed";
      break;
    }
    pendingValues_.Get(static_cast<int>(count)) = std::move(element);
    if (token_ == kPunctuation && punctuation_ == ',') {
      ToNext();
      continue;
    }
    if (token_ == kPunctuation && punctuation_ == ']') {
      ToNext();
      ok = true;
      break;
    }
    error_ = "']' expected";
    break;
  }
  const unsigned count = pendingValues_.GetCount() - base;
  if (ok && count != 0) {
    const unsigned have = vector.GetCount();
    if (have > 0xFFFFFFFFu - count ||
        (have == 0 ? !vector.Clone(count, count, true) : !vector.Clone(have + count, have + count, false))) {
      error_ = "array append failed";
      ok = false;
    } else {
      for (unsigned i = 0; i < count; ++i)
        vector.Get(static_cast<int>(have + i)) = std::move(pendingValues_.Get(static_cast<int>(base + i)));
    }
  }
  pendingValues_.Trunc(base);
  return ok;
}

bool JSONParser::ParseObject(KVMap& dictionary) {
  if (token_ == kPunctuation && punctuation_ == '}') {
    ToNext();
    return true;
  }
  // The members wait above those of the enclosing containers until the object is complete; nested
  // containers take their own entries away again before the member's value is added.
  const unsigned keyBase = pendingKeys_.GetCount();
  const unsigned valueBase = pendingValues_.GetCount();
  bool ok = false;
  for (;;) {
    if (token_ != kString) {
      error_ = "string or '}' expected";
      break;
    }
    AnsiStr key = std::move(string_);
    ToNext();
    if (token_ != kPunctuation || punctuation_ != ':') {
      error_ = "':' expected";
      break;
    }
    ToNext();
    Val member;
    if (!ParseValue(member)) break;
    const unsigned keys = pendingKeys_.GetCount();
    const unsigned values = pendingValues_.GetCount();
    pendingKeys_.Append(AnsiStr());
    pendingValues_.Append(Val());
    if (pendingKeys_.GetCount() != keys + 1 || pendingValues_.GetCount() != values + 1) {
      // A member that could not be stored fails the reading, not only the first one.
      error_ = "dict set failed";
      break;
    }
    pendingKeys_.Get(static_cast<int>(keys)) = std::move(key);
    pendingValues_.Get(static_cast<int>(values)) = std::move(member);
    if (token_ == kPunctuation && punctuation_ == ',') {
      ToNext();
      continue;
    }
    if (token_ == kPunctuation && punctuation_ == '}') {
      ToNext();
      ok = true;
      break;
    }
    error_ = "'}' expected";
    break;
  }
  if (ok) {
    const unsigned count = pendingKeys_.GetCount() - keyBase;
    AnsiStr* keys = &pendingKeys_.Get(static_cast<int>(keyBase));
    Val* values = &pendingValues_.Get(static_cast<int>(valueBase));
    if (!dictionary.IsValid()) {
      ok = dictionary.SetEntries(keys, values, count);
    } else {
      // Members added to a dictionary that has some already.
      for (unsigned i = 0; ok && i < count; ++i) ok = dictionary.SetEntry(keys[i], values[i]);
    }
    if (!ok) error_ = "dict set failed";
  }
  pendingKeys_.Trunc(keyBase);
  pendingValues_.Trunc(valueBase);
  return ok;
}

bool JSON2Val(const AnsiStr& text, Val& value, AnsiStr& error) {
  JSONParser parser(text, true);
  return parser.Parse(value, error);
}

}  // namespace QivGuiBase
