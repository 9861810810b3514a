// Value texts for traces and event reports.
#include "qiv/gui/base/values/valtext.h"

#include <cstdio>
#include <cstring>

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

namespace {

const char* TypeName(unsigned type) {
  switch (type) {
    case VT_EMPTY: return "____";
    case VT_NULL: return "NULL";
    case VT_I2: return "I2  ";
    case VT_I4: return "I4  ";
    case VT_R4: return "FLO4";
    case VT_R8: return "FLO8";
    case VT_CY: return "CURR";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "DISP";
    case VT_ERROR: return "ERRO";
    case VT_BOOL: return "BOOL";
    case VT_VARIANT: return "VAR ";
    case VT_UNKNOWN: return "UNKN";
    case VT_DECIMAL: return "DEC ";
    case VT_I1: return "I1  ";
    case VT_UI1: return "UI1 ";
    case VT_UI2: return "UI2 ";
    case VT_UI4: return "UI4 ";
    case VT_I8: return "I8  ";
    case VT_UI8: return "UI8 ";
    case VT_INT: return "INT ";
    case VT_UINT: return "UINT";
    case VT_VOID: return "VOID";
    case VT_HRESULT: return "HRES";
    case VT_PTR: return "PTR ";
    case VT_USERDEFINED: return "USER";
    case VT_LPSTR: return "ASTR";
    case VT_LPWSTR: return "WSTR";
    case VT_RECORD: return "RECO";
    case VT_INT_PTR: return "IPTR";
    case VT_UINT_PTR: return "UPTR";
    case VT_FILETIME: return "TIME";
    case VT_BLOB: return "BLOB";
    case VT_STREAM: return "STM ";
    case VT_STORAGE: return "STG ";
    case VT_STREAMED_OBJECT: return "OSTM";
    case VT_STORED_OBJECT: return "OSTG";
    case VT_BLOB_OBJECT: return "OBLO";
    case VT_CF: return "CLIP";
    case VT_CLSID: return "UUID";
    case VT_VERSIONED_STREAM: return "VSTM";
    default: return "";
  }
}

// A fixed text only when it is shorter than the room; numbers and words are never cut.
AnsiStr Whole(const char* text, unsigned room) {
  const size_t length = strlen(text);
  return length < room ? AnsiStr(text) : AnsiStr();
}

// The quoted text, shortened in the middle of nothing but its end. Characters are code points.
AnsiStr StringText(const char* text, unsigned length, unsigned room) {
  if (room < 2) return AnsiStr();
  unsigned characters = 0;
  for (unsigned i = 0; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++characters;
  }
  AnsiStr out;
  if (room >= 3 && characters <= room - 3) {
    out += '"';
    out += AnsiStr(text, length);
    out += '"';
    return out;
  }
  // The shortened form has room - 1 characters; below a room of 9 it has no character of the text
  // and would not stay below the room.
  if (room < 9) return AnsiStr();
  const unsigned keep = room - 9;
  unsigned bytes = 0;
  unsigned kept = 0;
  while (bytes < length) {
    if ((static_cast<unsigned char>(text[bytes]) & 0xC0) != 0x80) {
      if (kept == keep) break;
      ++kept;
    }
    ++bytes;
  }
  out += '"';
  out += AnsiStr(text, bytes);
  out += " (...)\"";
  return out;
}

AnsiStr Utf16Text(const char16_t* text, unsigned length, unsigned room) {
  const AnsiStr utf8 = length > 0 ? AnsiStr(true, CP_UTF8, text, length) : AnsiStr();
  return StringText(utf8.GetStr(), utf8.GetLen(), room);
}

unsigned Utf16Length(const char16_t* text) {
  unsigned n = 0;
  while (text[n] != 0) ++n;
  return n;
}

AnsiStr Decimal(long long value, unsigned room) {
  char text[32];
  snprintf(text, sizeof(text), "%lld", value);
  return Whole(text, room);
}

AnsiStr UnsignedDecimal(unsigned long long value, unsigned room) {
  char text[32];
  snprintf(text, sizeof(text), "%llu", value);
  return Whole(text, room);
}

AnsiStr RealText(double value, unsigned room) {
  if (value > 1e16) return Whole("overflow", room);
  if (value < -1e16) return Whole("underflow", room);
  unsigned decimals = GetLocaleNumber(LOCALE_IDIGITS, 2);
  if (decimals > 15) decimals = 15;
  const AnsiStr text = FormatDouble(value, decimals, 15);
  return text.GetLen() < room ? text : AnsiStr();
}

AnsiStr PointerText(const void* pointer, unsigned room) {
  char text[32];
  snprintf(text, sizeof(text), "%p", pointer);
  return Whole(text, room);
}

template <typename T>
T Read(const void* data) {
  T value;
  memcpy(&value, data, sizeof(T));
  return value;
}

// Bounds of one dimension (1 = leftmost); false when they cannot be read.
bool Bounds(SAFEARRAY* array, unsigned dimension, LONG& low, LONG& high) {
  return SUCCEEDED(SafeArrayGetLBound(array, dimension, &low)) && SUCCEEDED(SafeArrayGetUBound(array, dimension, &high));
}

AnsiStr BoundsText(SAFEARRAY* array) {
  AnsiStr out;
  const unsigned dims = SafeArrayGetDim(array);
  for (unsigned d = 1; d <= dims; ++d) {
    if (d > 1) out += ',';
    LONG low = 0;
    LONG high = 0;
    if (!Bounds(array, d, low, high)) {
      out += '?';
      continue;
    }
    char text[32];
    snprintf(text, sizeof(text), "%ld..%ld", static_cast<long>(low), static_cast<long>(high));
    out += text;
  }
  out += ' ';
  return out;
}

struct ArrayWalk {
  unsigned type;
  SAFEARRAY* array;
  unsigned dims;
  unsigned codePage;
  AnsiStr bounds;
  LONG indices[9];  // indices[0] is the rightmost dimension
};

AnsiStr DimensionText(ArrayWalk& walk, unsigned dimension, unsigned room) {
  LONG low = 0;
  LONG high = 0;
  if (!Bounds(walk.array, dimension, low, high) || high < low) return Whole("{}", room);
  if (walk.bounds.GetLen() >= room) return AnsiStr();
  AnsiStr out = walk.bounds.Copy();
  if (room - walk.bounds.GetLen() < 2) return out;
  // r is the room left for the elements' texts and their separators; it never runs below zero.
  long long r = static_cast<long long>(room) - walk.bounds.GetLen() - 2;
  LONG& index = walk.indices[walk.dims - dimension];
  const auto element = [&](unsigned elementRoom) -> AnsiStr {
    if (dimension < walk.dims) return DimensionText(walk, dimension + 1, elementRoom);
    void* data = nullptr;
    if (FAILED(SafeArrayPtrOfIndex(walk.array, walk.indices, &data))) return AnsiStr();
    return VariantValue2TraceStr(walk.type, data, elementRoom, walk.codePage);
  };
  bool written = false;
  bool complete = false;
  long long i = low;
  for (; i < high; ++i) {
    if (r <= 4) break;
    index = static_cast<LONG>(i);
    const AnsiStr text = element(static_cast<unsigned>(r + 2));
    if (!text.IsValid() || static_cast<long long>(text.GetLen()) + 1 > r) break;
    if (!written) out += '{';
    out += text;
    out += ',';
    written = true;
    r -= text.GetLen() + 1;
  }
  if (i == high && r > 0) {
    index = static_cast<LONG>(i);
    const AnsiStr text = element(static_cast<unsigned>(r));
    if (text.IsValid()) {
      if (!written) out += '{';
      out += text;
      out += '}';
      written = true;
      complete = true;
    }
  }
  // "{...}" or "...}" must stay below the room as well: four characters past what r keeps free.
  if (!complete && r > 3) {
    if (!written) out += '{';
    out += "...}";
  }
  return out;
}

}  // namespace

AnsiStr VarType2TraceStr(unsigned type, bool array, bool byReference) {
  AnsiStr out;
  if (array) out += "[]";
  if (byReference) out += "->";
  out += TypeName(type & VT_TYPEMASK);
  out += ' ';
  return out;
}

AnsiStr VariantValue2TraceStr(unsigned type, const void* value, unsigned room, unsigned codePage) {
  if (value == nullptr || room == 0) return AnsiStr();
  switch (type) {
    case VT_I1:
      return Decimal(Read<signed char>(value), room);
    case VT_I2:
      return Decimal(Read<SHORT>(value), room);
    case VT_I4:
    case VT_INT:
      return Decimal(Read<LONG>(value), room);
    case VT_I8:
      return Decimal(Read<LONGLONG>(value), room);
    case VT_UI1:
      return UnsignedDecimal(Read<unsigned char>(value), room);
    case VT_UI2:
      return UnsignedDecimal(Read<USHORT>(value), room);
    case VT_UI4:
    case VT_UINT:
      return UnsignedDecimal(Read<ULONG>(value), room);
    case VT_UI8:
      return UnsignedDecimal(Read<ULONGLONG>(value), room);
    case VT_R4:
      return RealText(Read<FLOAT>(value), room);
    case VT_R8:
      return RealText(Read<DOUBLE>(value), room);
    case VT_BOOL:
      return Whole(Read<VARIANT_BOOL>(value) != 0 ? "true" : "false", room);
    case VT_ERROR: {
      const SCODE code = Read<SCODE>(value);
      if (code == DISP_E_PARAMNOTFOUND) return Whole("missing", room);
      char text[16];
      snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(code));
      return Whole(text, room);
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_STREAM:
    case VT_STORAGE:
      return PointerText(Read<void*>(value), room);
    case VT_BSTR: {
      const BSTR text = Read<BSTR>(value);
      return Utf16Text(text, SysStringLen(text), room);
    }
    case VT_LPWSTR: {
      const char16_t* text = Read<const char16_t*>(value);
      if (text == nullptr) return AnsiStr();
      return Utf16Text(text, Utf16Length(text), room);
    }
    case VT_LPSTR: {
      const char* text = Read<const char*>(value);
      if (text == nullptr) return AnsiStr();
      if (codePage == CP_UTF8) return StringText(text, static_cast<unsigned>(strlen(text)), room);
      const WideStr wide(true, codePage, text);
      return Utf16Text(wide.GetStr(), wide.GetLen(), room);
    }
    case VT_VARIANT:
      return Value2TraceStr(static_cast<const VARIANT*>(value), room, codePage);
    case VT_VERSIONED_STREAM: {
      const VERSIONEDSTREAM* stream = Read<const VERSIONEDSTREAM*>(value);
      if (stream == nullptr) return AnsiStr();
      return PointerText(stream->pStream, room);
    }
    default:
      return AnsiStr();
  }
}

AnsiStr SafeArray2TraceStr(unsigned type, const SAFEARRAY* constArray, unsigned room, unsigned codePage) {
  // The lock count changes for the time of the walk only; the value itself stays as it is.
  SAFEARRAY* array = const_cast<SAFEARRAY*>(constArray);
  if (array == nullptr) return Whole(kNull, room);
  if (FAILED(SafeArrayLock(array))) return Whole("locked", room);
  AnsiStr out;
  const unsigned dims = SafeArrayGetDim(array);
  if (dims < 1 || dims > 9) {
    char text[32];
    snprintf(text, sizeof(text), "%u dimensions?", dims);
    out = Whole(text, room);
  } else {
    ArrayWalk walk{type, array, dims, codePage, BoundsText(array), {}};
    for (unsigned d = 1; d <= dims; ++d) {
      LONG low = 0;
      LONG high = 0;
      walk.indices[dims - d] = Bounds(array, d, low, high) ? low : 0;
    }
    out = DimensionText(walk, 1, room);
  }
  SafeArrayUnlock(array);
  return out;
}

}  // namespace QivGuiBase
