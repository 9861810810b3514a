// The JSON reader: the token step, numbers, and the recursive descent over one token of look-ahead.
#include "qiv/gui/base/values/json.h"

#include <charconv>
#include <cstring>

#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/intparse.h"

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

}  // namespace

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
      value.SetStr(string_);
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
  for (;;) {
    Val element;
    if (!ParseValue(element)) return false;
    const unsigned count = vector.GetCount();
    vector.Append(element);
    if (vector.GetCount() == count) {
      // Out of memory: an element left out silently would change what the text says.
      error_ = "array append failed";
      return false;
    }
    if (token_ == kPunctuation && punctuation_ == ',') {
      ToNext();
      continue;
    }
    if (token_ == kPunctuation && punctuation_ == ']') {
      ToNext();
      vector.Shrink();
      return true;
    }
    error_ = "']' expected";
    return false;
  }
}

bool JSONParser::ParseObject(KVMap& dictionary) {
  if (token_ == kPunctuation && punctuation_ == '}') {
    ToNext();
    return true;
  }
  for (;;) {
    if (token_ != kString) {
      error_ = "string or '}' expected";
      return false;
    }
    AnsiStr key = string_;
    ToNext();
    if (token_ != kPunctuation || punctuation_ != ':') {
      error_ = "':' expected";
      return false;
    }
    ToNext();
    Val member;
    if (!ParseValue(member)) return false;
    // A member that could not be stored fails the reading, not only the first one.
    if (!dictionary.SetEntry(key, member)) {
      error_ = "dict set failed";
      return false;
    }
    if (token_ == kPunctuation && punctuation_ == ',') {
      ToNext();
      continue;
    }
    if (token_ == kPunctuation && punctuation_ == '}') {
      ToNext();
      dictionary.Shrink();
      return true;
    }
    error_ = "'}' expected";
    return false;
  }
}

bool JSON2Val(const AnsiStr& text, Val& value, AnsiStr& error) {
  JSONParser parser(text, true);
  return parser.Parse(value, error);
}

}  // namespace QivGuiBase
