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
void AppendLocalDateTime(Internal::JSONOut& out, const packeddatetime& when) {
  const datetime local{when.year, when.month, when.day, when.hour, when.minute, when.second};
  const AnsiStr text = LocalDateTime2ISOStr(local);
  out.Put('"');
  out.Put(text.GetStr(), text.GetLen());
  out.Put('"');
}

void PutName(Internal::JSONOut& out, const char* name) {
  if (name == nullptr) return;
  out.Put('"');
  Internal::AppendJSONName(out, name);
  out.Put("\":", 2);
}

bool PutReal(Internal::JSONOut& out, double value, const char* name, AnsiStr& error) {
  PutName(out, name);
  char text[32];
  // Infinities and NaNs have no JSON form; writing C's "inf" would make the whole text unreadable.
  unsigned length = std::isfinite(value) ? FormatReal(value, text) : 0;
  // A text longer than its buffer cannot come back; saying so lets the compiler see the copy's bound.
  if (length == 0 || length > sizeof text) {
    error = "Invalid double value";
    return false;
  }
  out.Put(text, length);
  return true;
}

// COM objects have no JSON form.
const char kUnknownError[] = "unsupported value (IUnknown)";

// The body a boxed value word points to: the value layout keeps it in the upper 56 bits.
template <class Body>
Body* Payload(const Val& value) {
  return reinterpret_cast<Body*>(static_cast<intptr_t>(static_cast<int64_t>(value.GetWord()) >> 8));
}

// Walks a value tree that the caller holds, reading strings, vectors and dictionaries in place:
// nothing is linked or copied on the way.
class TreeWriter {
 public:
  TreeWriter(Internal::JSONOut& out, bool compact, AnsiStr& error) : out_(out), compact_(compact), error_(error) {}

  bool Value(const Val& value, const char* name) {
    switch (value.GetType()) {
      case VAL_BOOL:
        PutName(out_, name);
        if (value.GetTag() == Val::kTagBool && value.GetBool())
          out_.Put("true", 4);
        else
          out_.Put("false", 5);
        return true;
      case VAL_INT: {
        PutName(out_, name);
        char digits[24];
        const char* text = Hyper2Str(digits, value.GetInt());
        out_.Put(text, static_cast<unsigned>(strlen(text)));
        return true;
      }
      case VAL_FLOAT:
        return PutReal(out_, value.GetFloat(), name, error_);
      case VAL_DATE:
        PutName(out_, name);
        AppendLocalDateTime(out_, value.GetDate());
        return true;
      case VAL_STR: {
        PutName(out_, name);
        const AnsiStr::AnsiStrImp* body = nullptr;
        if (value.GetTag() == Val::kTagStr)
          body = Payload<const AnsiStr::AnsiStrImp>(value);
        else
          Val::ReportInvalidType(VAL_STR, value);
        return Internal::AppendJSONString(out_, AnsiStr::AnsiStrImp::GetText(body), &error_);
      }
      case VAL_PIU:
        error_ = kUnknownError;
        return false;
      case VAL_DIC: {
        const KVMap::KVMapImp* body = nullptr;
        if (value.GetTag() == Val::kTagDic)
          body = Payload<const KVMap::KVMapImp>(value);
        else
          Val::ReportInvalidType(VAL_DIC, value);
        return Dictionary(body, name);
      }
      case VAL_VEC: {
        Array<Val>::ArrayImp* body = nullptr;
        if (value.GetTag() == Val::kTagVec)
          body = Payload<Array<Val>::ArrayImp>(value);
        else
          Val::ReportInvalidType(VAL_VEC, value);
        return Vector(body, name);
      }
      default:
        PutName(out_, name);
        out_.Put("null", 4);
        return true;
    }
  }

  bool Vector(Array<Val>::ArrayImp* body, const char* name) {
    Break(name);
    PutName(out_, name);
    out_.Put('[');
    const unsigned count = body != nullptr ? body->length : 0;
    const Val* elements = body != nullptr ? body->Elements() : nullptr;
    for (unsigned i = 0; i < count; ++i) {
      if (i != 0) out_.Put(',');
      if (!Value(elements[i], nullptr)) return false;
    }
    out_.Put(']');
    return true;
  }

  bool Dictionary(const KVMap::KVMapImp* body, const char* name) {
    Break(name);
    PutName(out_, name);
    out_.Put('{');
    Array<AnsiStr>::ArrayImp* keys = body != nullptr ? body->keys.GetImp() : nullptr;
    Array<Val>::ArrayImp* values = body != nullptr ? body->values.GetImp() : nullptr;
    const unsigned count = keys != nullptr ? keys->length : 0;
    const unsigned valueCount = values != nullptr ? values->length : 0;
    static const Val nil;
    bool first = true;
    for (unsigned i = 0; i < count; ++i) {
      const AnsiStr& key = keys->Elements()[i];
      if (key.IsInvalid()) continue;
      if (!first) out_.Put(',');
      first = false;
      // A key without its value (they are kept parallel) is written as null.
      if (!Value(i < valueCount ? values->Elements()[i] : nil, key.GetStr())) return false;
    }
    out_.Put('}');
    return true;
  }

 private:
  void Break(const char* name) {
    if (name != nullptr && !compact_) out_.Put("\r\n ", 3);
  }

  Internal::JSONOut& out_;
  bool compact_;
  AnsiStr& error_;
};

}  // namespace

void BaseJSONFormatter::AddName(AnsiStrBuilder& builder, const char* name) {
  Internal::JSONOut out(builder);
  PutName(out, name);
}

bool BaseJSONFormatter::AddReal(AnsiStrBuilder& builder, double value, const char* name, AnsiStr& error) {
  Internal::JSONOut out(builder);
  return PutReal(out, value, name, error);
}

void BaseJSONFormatter::AddBreak(AnsiStrBuilder& builder, const char* name) const {
  if (name != nullptr && !compact_) builder.Append(AnsiSubStr("\r\n ", 3));
}

bool JSONFormatter::BeginDictionary(AnsiStrBuilder& builder, const char* tag, const char* name) const {
  AddBreak(builder, name);
  Internal::JSONOut out(builder);
  PutName(out, name);
  if (tag == nullptr) {
    out.Put('{');
    return true;
  }
  out.Put("{ \"_\":\"", 7);
  Internal::AppendJSONName(out, tag);
  out.Put('"');
  return true;
}

bool JSONFormatter::Format(AnsiStrBuilder& builder, const Val& value) {
  Internal::JSONOut out(builder);
  TreeWriter writer(out, compact_, error_);
  switch (value.GetType()) {
    case VAL_DIC:
    case VAL_VEC:
      return writer.Value(value, nullptr);
    default:
      out.Put('[');
      if (!writer.Value(value, nullptr)) return false;
      out.Put(']');
      return true;
  }
}

bool JSONFormatter::AddValue(AnsiStrBuilder& builder, const Val& value, const char* name) {
  Internal::JSONOut out(builder);
  return TreeWriter(out, compact_, error_).Value(value, name);
}

bool JSONFormatter::AddArray(AnsiStrBuilder& builder, const Array<Val>& vector, const char* name) {
  Internal::JSONOut out(builder);
  return TreeWriter(out, compact_, error_).Vector(vector.GetImp(), name);
}

bool JSONFormatter::AddDictionary(AnsiStrBuilder& builder, const KVMap& dictionary, const char* name) {
  // The dictionary's own arrays, read through the holder that keeps them alive.
  Internal::JSONOut out(builder);
  TreeWriter writer(out, compact_, error_);
  Val holder(dictionary);
  return writer.Value(holder, name);
}

bool JSONFormatter::AddUnknown(AnsiStrBuilder& builder, IUnknown* object, const char* name, AnsiStr& error) {
  (void)builder;
  (void)object;
  (void)name;
  error = kUnknownError;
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
