// The JSON writer: member names, numbers, dictionary heads and whole value trees.
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/jsontext_internal.h"

#include <cmath>
#include <cstring>

#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/values/floatparse.h"
#include "qiv/gui/base/values/numtext.h"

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

// The stored date and time taken as local time, with its offset from universal time.
void AppendLocalDateTime(AnsiStrBuilder& builder, const packeddatetime& when) {
  const datetime local{when.year, when.month, when.day, when.hour, when.minute, when.second};
  builder.Append('"');
  builder.Append(LocalDateTime2ISOStr(local));
  builder.Append('"');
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

bool JSONFormatter::Format(AnsiStrBuilder& builder, const Val& value) {
  switch (value.GetType()) {
    case VAL_DIC:
      return AddDictionary(builder, value.GetDic(), nullptr);
    case VAL_VEC:
      return AddArray(builder, value.GetVec(), nullptr);
    default:
      builder.Append('[');
      if (!AddValue(builder, value, nullptr)) return false;
      builder.Append(']');
      return true;
  }
}

bool JSONFormatter::AddValue(AnsiStrBuilder& builder, const Val& value, const char* name) {
  switch (value.GetType()) {
    case VAL_BOOL:
      AddName(builder, name);
      builder.Append(value.GetTag() == Val::kTagBool && value.GetBool() ? AnsiSubStr("true", 4)
                                                                         : AnsiSubStr("false", 5));
      return true;
    case VAL_INT: {
      AddName(builder, name);
      char digits[24];
      builder.Append(Hyper2Str(digits, value.GetInt()));
      return true;
    }
    case VAL_FLOAT:
      return AddReal(builder, value.GetFloat(), name, error_);
    case VAL_DATE:
      AddName(builder, name);
      AppendLocalDateTime(builder, value.GetDate());
      return true;
    case VAL_STR: {
      AddName(builder, name);
      AnsiStr text = value.GetStr();
      return QuoteEscapeJSON(text.GetStr(), builder, &error_, true);
    }
    case VAL_PIU:
      return AddUnknown(builder, value.GetPIU(), name, error_);
    case VAL_DIC:
      return AddDictionary(builder, value.GetDic(), name);
    case VAL_VEC:
      return AddArray(builder, value.GetVec(), name);
    default:
      AddName(builder, name);
      builder.Append(AnsiSubStr("null", 4));
      return true;
  }
}

bool JSONFormatter::AddArray(AnsiStrBuilder& builder, const Array<Val>& vector, const char* name) {
  AddBreak(builder, name);
  AddName(builder, name);
  builder.Append('[');
  Array<Val> elements = vector;
  const unsigned count = elements.GetCount();
  for (unsigned i = 0; i < count; ++i) {
    if (i != 0) builder.Append(',');
    if (!AddValue(builder, elements.Get(static_cast<int>(i)), nullptr)) return false;
  }
  builder.Append(']');
  return true;
}

bool JSONFormatter::AddDictionary(AnsiStrBuilder& builder, const KVMap& dictionary, const char* name) {
  BeginDictionary(builder, nullptr, name);
  Array<AnsiStr> keys = dictionary.GetKeys();
  Array<Val> values = dictionary.GetValues();
  const unsigned count = keys.GetCount();
  bool first = true;
  for (unsigned i = 0; i < count; ++i) {
    const AnsiStr& key = keys.Get(static_cast<int>(i));
    if (key.IsInvalid()) continue;
    if (!first) builder.Append(',');
    first = false;
    // Past the values' end Get gives the spare element, which is nil.
    if (!AddValue(builder, values.Get(static_cast<int>(i)), key.GetStr())) return false;
  }
  builder.Append('}');
  return true;
}

bool JSONFormatter::AddUnknown(AnsiStrBuilder& builder, IUnknown* object, const char* name, AnsiStr& error) {
  (void)builder;
  (void)object;
  (void)name;
  error = "unsupported value (IUnknown)";
  return false;
}

bool Val2JSON(const Val& value, AnsiStr& output, AnsiStr& error, bool compact) {
  output.Trunc(0);
  JSONFormatter formatter(compact);
  bool ok;
  {
    // The builder trims the output when it goes.
    AnsiStrBuilder builder(output);
    ok = formatter.Format(builder, value);
  }
  if (!ok) error = formatter.GetError();
  return ok;
}

AnsiStr Val2JSONStr(const Val& value, bool compact) {
  AnsiStr output;
  AnsiStr error;
  if (!Val2JSON(value, output, error, compact)) {
    SetErrorMessage(error);
    return AnsiStr();
  }
  return output;
}

}  // namespace QivGuiBase
