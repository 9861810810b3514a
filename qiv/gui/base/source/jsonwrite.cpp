// The JSON writer: member names, numbers, dictionary heads and whole value trees.
#include "qiv/gui/base/include/json.h"
#include "qiv/gui/base/include/private/jsontext.h"

#include <cmath>
#include <cstring>

#include "qiv/gui/base/include/floatparse.h"

namespace QivGuiBase {

namespace {

// C's "%.15g" from the digits of our own conversion, so that neither the process locale nor the
// C library's formatting decides what the text looks like.
constexpr int kRealPrecision = 15;

// The text of a finite value into out (room for 32 bytes); its length, 0 when the digits could not
// be had.
unsigned FormatReal(double value, char* out) {
  char* o = out;
  if (std::signbit(value)) *o++ = '-';
  if (value == 0) {
    *o++ = '0';
    return static_cast<unsigned>(o - out);
  }
  AnsiStr digits;
  int point = 0;
  int sign = 0;
  if (!qivecvt(value, kRealPrecision, digits, point, sign)) return 0;
  const char* d = digits.GetStr();
  unsigned count = digits.GetLen();
  while (count > 1 && d[count - 1] == '0') --count;  // %g drops trailing zeros
  const int exponent = point - 1;
  if (exponent < -4 || exponent >= kRealPrecision) {
    *o++ = d[0];
    if (count > 1) {
      *o++ = '.';
      memcpy(o, d + 1, count - 1);
      o += count - 1;
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    if (magnitude >= 100) *o++ = static_cast<char>('0' + magnitude / 100);
    *o++ = static_cast<char>('0' + magnitude / 10 % 10);
    *o++ = static_cast<char>('0' + magnitude % 10);
  } else if (exponent >= 0) {
    const unsigned whole = static_cast<unsigned>(exponent) + 1;
    for (unsigned i = 0; i < whole; ++i) *o++ = i < count ? d[i] : '0';
    if (count > whole) {
      *o++ = '.';
      memcpy(o, d + whole, count - whole);
      o += count - whole;
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    for (int i = -1; i > exponent; --i) *o++ = '0';
    memcpy(o, d, count);
    o += count;
  }
  return static_cast<unsigned>(o - out);
}

}  // namespace

void BaseJSONFormatter::AddName(AnsiStrBuilder& builder, const char* name) {
  if (name == nullptr) return;
  builder.Append('"');
  Internal::AppendJSONName(builder, name);
  builder.Append(AnsiSubStr("\":", 2));
}

bool BaseJSONFormatter::AddReal(AnsiStrBuilder& builder, double value, const char* name, AnsiStr& error) {
  AddName(builder, name);
  char text[32];
  // Infinities and NaNs have no JSON form; writing C's "inf" would make the whole text unreadable.
  unsigned length = std::isfinite(value) ? FormatReal(value, text) : 0;
  if (length == 0) {
    error = "Invalid double value";
    return false;
  }
  builder.Append(AnsiSubStr(text, length));
  return true;
}

void BaseJSONFormatter::AddBreak(AnsiStrBuilder& builder, const char* name) const {
  if (name != nullptr && !compact_) builder.Append(AnsiSubStr("\r\n ", 3));
}

bool JSONFormatter::BeginDictionary(AnsiStrBuilder& builder, const char* tag, const char* name) const {
  AddBreak(builder, name);
  AddName(builder, name);
  if (tag == nullptr) {
    builder.Append('{');
    return true;
  }
  builder.Append(AnsiSubStr("{ \"_\":\"", 7));
  Internal::AppendJSONName(builder, tag);
  builder.Append('"');
  return true;
}

}  // namespace QivGuiBase
