// Value texts for traces and event reports.
#include "qiv/gui/base/values/valtext.h"

#include <cstdio>

#include "plat/nls.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/values/numtext.h"

namespace QivGuiBase {
namespace {

AnsiStr Entries(unsigned count) {
  if (count == 1) return AnsiStr("[1 entry]");
  char text[32];
  snprintf(text, sizeof(text), "[%u entries]", count);
  return AnsiStr(text);
}

AnsiStr Indexed(const AnsiStr& name, unsigned index) {
  char text[16];
  snprintf(text, sizeof(text), "[%u]", index);
  AnsiStr indexed = name.Copy();
  indexed += text;
  return indexed;
}

bool HasLineFeed(const AnsiStr& text) { return text.Find('\n') < text.GetLen(); }

// Each line of the text (cut at CR, LF or CR LF) after the indentation, joined by line feeds, added
// to out; the first one after a line feed unless out is still empty.
void AppendLines(AnsiStr& out, const AnsiStr& text, const char* indentation) {
  LineIterator lines(text);
  while (lines.ToNext()) {
    if (out.IsValid()) out += '\n';
    out += indentation;
    out += lines.GetLine();
  }
}

void AppendPart(AnsiStr& out, const AnsiStr& part) {
  if (!part.IsValid()) return;
  if (out.IsValid()) out += '\n';
  out += part;
}

}  // namespace

AnsiStr Val::ToStr() const {
  switch (GetType()) {
    case VAL_NIL:
      return AnsiStr();
    case VAL_BOOL:
      return AnsiStr(GetBool() ? "true" : "false");
    case VAL_INT: {
      char text[32];
      snprintf(text, sizeof(text), "%lld", static_cast<long long>(GetInt()));
      return AnsiStr(text);
    }
    case VAL_FLOAT: {
      const double value = GetFloat();
      if (value > 1e16) return AnsiStr("overflow");
      if (value < -1e16) return AnsiStr("underflow");
      unsigned decimals = GetLocaleNumber(LOCALE_IDIGITS, 2);
      if (decimals > 15) decimals = 15;
      return FormatDouble(value, decimals, 15);
    }
    case VAL_DATE: {
      const packeddatetime when = GetDate();
      return DateTime2ISOStr(when.day, when.month, when.year, when.hour, when.minute, when.second, nullptr, nullptr);
    }
    case VAL_STR:
      return GetStr();
    case VAL_PIU:
      return FmtArgs("%p", static_cast<void*>(GetPIU()));
    case VAL_DIC:
      return Entries(GetDic().GetKeys().GetCount());
    case VAL_VEC:
      return Entries(GetVec().GetCount());
  }
  char text[32];
  snprintf(text, sizeof(text), "[unknown type %d]", static_cast<int>(GetType()));
  return AnsiStr(text);
}

AnsiStr Val2Text(const Val& value, const AnsiStr& name) {
  switch (value.GetType()) {
    case VAL_STR: {
      const AnsiStr text = value.GetStr();
      AnsiStr out;
      if (name.IsValid()) {
        out += name;
        out += ':';
      }
      if (HasLineFeed(text)) {
        AppendLines(out, text, "  ");
      } else {
        if (out.IsValid()) out += ' ';
        out += text;
      }
      return out;
    }
    case VAL_DIC:
      return Dic2Text(value.GetDic(), name);
    case VAL_VEC:
      return Vec2Text(value.GetVec(), name);
    default: {
      if (!name.IsValid()) return value.ToStr();
      AnsiStr out = name.Copy();
      out += ": ";
      out += value.ToStr();
      return out;
    }
  }
}

AnsiStr Vec2Text(const Array<Val>& vector, const AnsiStr& name) {
  Array<Val> elements = vector;
  const unsigned count = elements.GetCount();
  AnsiStr out;
  if (count == 0) {
    if (name.IsValid()) {
      out += name;
      out += ':';
    }
    return out;
  }
  const Val& first = elements[0];
  const bool multiLine = count >= 2 || (first.GetType() == VAL_STR && HasLineFeed(first.GetStr()));
  const char* indentation = multiLine ? "  " : "";
  const bool head = first.GetType() != VAL_DIC && first.GetType() != VAL_VEC && name.IsValid();
  // After the head the first element follows on the next line (multi-line) or after a blank.
  bool afterHead = false;
  if (head) {
    out += name;
    out += ':';
    afterHead = true;
  }
  for (unsigned i = 0; i < count; ++i) {
    const Val& element = elements[static_cast<int>(i)];
    AnsiStr part;
    switch (element.GetType()) {
      case VAL_STR:
        AppendLines(part, element.GetStr(), indentation);
        if (!part.IsValid()) part = indentation;
        break;
      case VAL_DIC:
        part = Dic2Text(element.GetDic(), count == 1 ? name : Indexed(name, i));
        break;
      case VAL_VEC:
        part = Vec2Text(element.GetVec(), Indexed(name, i));
        break;
      default:
        part = indentation;
        part += element.ToStr();
        break;
    }
    if (afterHead) {
      out += multiLine ? '\n' : ' ';
      out += part;
      afterHead = false;
    } else {
      AppendPart(out, part);
    }
  }
  return out;
}

AnsiStr Dic2Text(const KVMap& fields, const AnsiStr& prefix) {
  Array<AnsiStr> keys = fields.GetKeys();
  Array<Val> values = fields.GetValues();
  AnsiStr out;
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    AnsiStr name;
    if (prefix.IsValid()) {
      name = prefix.Copy();
      name += '.';
    }
    name += keys[static_cast<int>(i)];
    AppendPart(out, Val2Text(values[static_cast<int>(i)], name));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------
// COM values in traces

namespace {

const char kNull[] = "null";

bool Fits(unsigned length, unsigned maxLength) { return length < maxLength; }

// The type code's low 12 bits, with the marks.
AnsiStr TypePart(VARTYPE vt, bool array, unsigned maxLength, bool& fits) {
  AnsiStr part = VarType2TraceStr(vt & VT_TYPEMASK, array, (vt & VT_BYREF) != 0);
  fits = Fits(part.GetLen(), maxLength);
  return part;
}

// Types whose VARIANT values are shown.
bool VariantShows(unsigned type) { return (type >= VT_I2 && type <= VT_UNKNOWN) || (type >= VT_I1 && type <= VT_UINT); }

}  // namespace

AnsiStr Value2TraceStr(const VARIANT* value, unsigned maxLength, unsigned codePage) {
  if (value == nullptr) return Fits(4, maxLength) ? AnsiStr(kNull) : AnsiStr();
  const bool array = (value->vt & VT_ARRAY) != 0;
  const bool byReference = (value->vt & VT_BYREF) != 0;
  bool fits = false;
  AnsiStr text = TypePart(value->vt, array, maxLength, fits);
  if (!fits) return AnsiStr();
  const unsigned room = maxLength - text.GetLen();
  const unsigned type = value->vt & VT_TYPEMASK;
  if (array) {
    const SAFEARRAY* safeArray = value->parray;
    if (byReference) {
      if (value->pparray == nullptr) {
        if (Fits(4, room)) text += kNull;
        return text;
      }
      safeArray = *value->pparray;
    }
    text += SafeArray2TraceStr(type, safeArray, room, codePage);
    return text;
  }
  if (!VariantShows(type)) return text;
  const void* address = byReference ? value->byref : static_cast<const void*>(&value->llVal);
  // A VARIANT inside is shown from the address that the value holds.
  if (type == VT_VARIANT && !byReference) address = value->pvarVal;
  text += VariantValue2TraceStr(type, address, room, codePage);
  return text;
}

AnsiStr Value2TraceStr(const PROPVARIANT* value, unsigned maxLength, unsigned codePage) {
  if (value == nullptr) return Fits(4, maxLength) ? AnsiStr(kNull) : AnsiStr();
  const bool vector = (value->vt & VT_VECTOR) != 0;
  const bool array = (value->vt & VT_ARRAY) != 0;
  const bool byReference = (value->vt & VT_BYREF) != 0;
  bool fits = false;
  AnsiStr text = TypePart(value->vt, array || vector, maxLength, fits);
  if (!fits) return AnsiStr();
  const unsigned room = maxLength - text.GetLen();
  unsigned type = value->vt & VT_TYPEMASK;
  // A counted vector is only named.
  if (vector) return text;
  if (array) {
    const SAFEARRAY* safeArray = value->parray;
    if (byReference) {
      if (value->pparray == nullptr) {
        if (Fits(4, room)) text += kNull;
        return text;
      }
      safeArray = *value->pparray;
    }
    text += SafeArray2TraceStr(type, safeArray, room, codePage);
    return text;
  }
  const void* address = byReference ? static_cast<const void*>(value->pcVal) : static_cast<const void*>(&value->cVal);
  bool shows = (type >= VT_I2 && type <= VT_BOOL) || type == VT_UNKNOWN || (type >= VT_I1 && type <= VT_UI4) ||
               type == VT_INT || type == VT_UINT;
  if (!byReference) {
    switch (type) {
      case VT_I8:
      case VT_UI8:
      case VT_LPSTR:
      case VT_LPWSTR:
      case VT_FILETIME:
      case VT_BLOB:
      case VT_STREAM:
      case VT_STORAGE:
      case VT_CF:
      case VT_CLSID:
        shows = true;
        break;
      case VT_VERSIONED_STREAM:
        // Shown as the stream that it holds.
        if (value->pVersionedStream == nullptr) return text;
        type = VT_STREAM;
        address = &value->pVersionedStream->pStream;
        shows = true;
        break;
      default:
        break;
    }
  }
  if (!shows) return text;
  text += VariantValue2TraceStr(type, address, room, codePage);
  return text;
}

// Waiting for the automation issue: it writes the real names and value texts behind these three.
AnsiStr VarType2TraceStr(unsigned type, bool array, bool byReference) {
  char text[48];
  snprintf(text, sizeof(text), "VT_%u%s%s", type, array ? "|VT_ARRAY" : "", byReference ? "|VT_BYREF" : "");
  return AnsiStr(text);
}

AnsiStr VariantValue2TraceStr(unsigned, const void*, unsigned, unsigned) { return AnsiStr(); }

AnsiStr SafeArray2TraceStr(unsigned, const SAFEARRAY*, unsigned, unsigned) { return AnsiStr(); }

}  // namespace QivGuiBase
