// MAPI property values as JSON text: see propjson.h.
#include "qiv/etc/tp/source/tpoutlook/propjson.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "plat/nls.h"
#include "qiv/etc/tp/source/tpmapi/mapivalues.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/comreg.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/numtext.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;

namespace {

constexpr char kEmptyJString[] = "\"\"";
constexpr ULONG kMaxBinary = 0x0FFFFFFFu;

// The format must hold exactly one %s, which receives the argument. A line longer than 255
// characters is cut off.
void Trace(unsigned level, const char* format, const char* argument) {
  char line[256];
  std::snprintf(line, sizeof(line), format, argument);
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, line);
}

// The text as a JSON string; the empty JSON string when it cannot be one.
AnsiStr Quote(const char* utf8, const char* kind) {
  AnsiStr result;
  AnsiStr error;
  {
    // The block ends the builder before the length of the result is read below.
    AnsiStrBuilder builder(result);
    if (!QivGuiBase::QuoteEscapeJSON(utf8, builder, &error, false)) {
      char format[96];
      // The doubled percent sign survives this first formatting: "ANSI" gives "ANSI property value
      // skipped (%s)", and Trace fills in the error. The kind must therefore contain no percent
      // sign.
      std::snprintf(format, sizeof(format), "%s property value skipped (%%s)", kind);
      Trace(1, format, error.GetStr());
      result = AnsiStr();
    }
  }
  // A failed conversion and one without output both end as a pair of quotes, so a caller can place
  // the result in JSON without a check of its own.
  if (result.GetLen() == 0) result = kEmptyJString;
  return result;
}

// Shared by the float and the double converter; the kind just names the type in the trace. A value
// that is not finite becomes null, while a finite one that cannot be formatted becomes 0.0 and
// stays a number for the reader.
AnsiStr Real(double value, const char* kind) {
  if (!std::isfinite(value)) {
    // JSON has no such number; null tells the reader there is no value rather than a wrong one.
    char format[96];
    std::snprintf(format, sizeof(format), "%s property value skipped (%%s)", kind);
    Trace(1, format, "Invalid double value");
    return "null";
  }
  AnsiStr result;
  AnsiStr error;
  bool ok;
  {
    AnsiStrBuilder builder(result);
    ok = QivGuiBase::BaseJSONFormatter::AddReal(builder, value, nullptr, error);
  }
  if (!ok || result.GetLen() == 0) {
    char format[96];
    std::snprintf(format, sizeof(format), "%s property value skipped (%%s)", kind);
    Trace(1, format, error.GetStr());
    return "0.0";
  }
  return result;
}

// An empty text counts as written and does not touch the file, so false means a failed write.
bool WriteText(QivGuiBase::DiskFile& file, const AnsiStr& text) {
  return text.GetLen() == 0 || file.Write(text.GetStr(), text.GetLen());
}

AnsiStr Short(short value) {
  // Room for "-32768" and its terminator, 7 bytes. Long needs exactly its 12 bytes for
  // "-2147483648", and Hyper needs 21 for the smallest 64-bit number.
  char buffer[8];
  return QivGuiBase::Short2Str(buffer, value);
}
AnsiStr Long(LONG value) {
  char buffer[12];
  return QivGuiBase::Long2Str(buffer, value);
}
AnsiStr Hyper(int64_t value) {
  char buffer[24];
  return QivGuiBase::Hyper2Str(buffer, value);
}

void Skipped(ULONG type) { Trace(4, "%s skipped", GetMapiTypeName(type).GetStr()); }

}  // namespace

AnsiStr Ansi2JStr(const char* text) {
  // CP_ACP is the code page of the running system, so the same bytes above 0x7F can give different
  // JSON on another machine. Null is treated as an empty text.
  const AnsiStr utf8(true, CP_UTF8, CP_ACP, text != nullptr ? text : "");
  return Quote(utf8.GetStr(), "ANSI");
}

AnsiStr Unicode2JStr(const char16_t* text) {
  // Quote expects UTF-8, so the wide text is converted first; null becomes an empty text.
  const AnsiStr utf8(text != nullptr ? text : u"");
  return Quote(utf8.GetStr(), "UNICODE");
}

AnsiStr Double2JStr(double value) { return Real(value, "DOUBLE"); }

AnsiStr Float2JStr(float value) { return Real(static_cast<double>(value), "FLOAT"); }

AnsiStr AppTime2JStr(double) { return kEmptyJString; }

AnsiStr GuidPtr2Str(const GUID* guid) {
  // The null pointer is traced here and answered with an empty text, which Guid2JStr recognizes by
  // its length and turns into the empty JSON string.
  if (guid == nullptr) {
    QivGuiTrace::TraceStr(0x1000, 1, "QIVTP", __FILE__, __LINE__, "GUID property value skipped (null pointer)");
    return AnsiStr();
  }
  return QivGuiBase::GUID2Str(*guid, true);
}

AnsiStr Guid2JStr(const GUID* guid) {
  const AnsiStr text = GuidPtr2Str(guid);
  if (text.GetLen() == 0) return kEmptyJString;
  // The text of a GUID has nothing that JSON would need escaped, so plain quotes are enough and
  // Quote is not used.
  AnsiStr result("\"");
  result += text;
  result += "\"";
  return result;
}

AnsiStr SBinary2Str(const SBinary& binary) {
  // A value without bytes is an ordinary case and gives no trace, unlike the size limit below.
  if (binary.lpb == nullptr || binary.cb == 0) return AnsiStr();
  // Tested before encoding, because Base64 makes four characters of every three bytes and the text
  // would be larger still.
  if (binary.cb >= kMaxBinary) {
    char line[96];
    std::snprintf(line, sizeof(line), "Binary property value skipped (size = %lu bytes)",
                  static_cast<unsigned long>(binary.cb));
    QivGuiTrace::TraceStr(0x1000, 1, "QIVTP", __FILE__, __LINE__, line);
    return AnsiStr();
  }
  return QivGuiBase::Binary2B64Str(binary.lpb, binary.cb);
}

AnsiStr SBinary2JStr(const SBinary& binary) {
  const AnsiStr text = SBinary2Str(binary);
  if (text.GetLen() == 0) return kEmptyJString;
  AnsiStr result;
  {
    // The Base64 alphabet needs no JSON escapes, so the text goes between the quotes as it is,
    // without the scan that Quote would make over a large blob.
    AnsiStrBuilder builder(result);
    builder.Append(AnsiStr("\""));
    builder.Append(text);
    builder.Append(AnsiStr("\""));
  }
  return result;
}

AnsiStr FileTime2Str(const FILETIME& time) {
  // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
  // The sum counts 100-nanosecond ticks since 1601.
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  if (ticks == 0) return AnsiStr();
  // Ticks beyond the nanosecond stamp's range are clamped to its end rather than wrapped.
  const uint64_t nanoseconds = ticks > UINT64_MAX / 100 ? UINT64_MAX : ticks * 100;
  // The 64-bit nanosecond range covers about 584 years from 1601, so times beyond the year 2185
  // share one clamped text. Five ticks past a whole second give a fraction of .000000500.
  return QivGuiBase::TimeStamp2ISOStr(nanoseconds, false);
}

AnsiStr FileTime2JStr(const FILETIME& time) {
  const AnsiStr text = FileTime2Str(time);
  if (text.GetLen() == 0) return kEmptyJString;
  return Quote(text.GetStr(), "SYSTIME");
}

// The union does not say which member is set, so the type must be the one the value was stored
// with. It is the bare type, without the property id.
bool OUTL_WriteSingle(QivGuiBase::DiskFile& file, const _PV& value, ULONG type) {
  switch (type) {
    case PT_I2: return WriteText(file, Short(value.i));
    case PT_LONG: return WriteText(file, Long(value.l));
    case PT_R4: return WriteText(file, Float2JStr(value.flt));
    case PT_DOUBLE: return WriteText(file, Double2JStr(value.dbl));
    // The stored integer is written without scaling, so an amount of 12.3456 appears as 123456.
    case PT_CURRENCY: return WriteText(file, Hyper(value.cur.int64));
    case PT_APPTIME: return WriteText(file, AppTime2JStr(value.at));
    // The lengths are those of the literals without their terminators and must change with them.
    case PT_BOOLEAN: return value.b != 0 ? file.Write("true", 4) : file.Write("false", 5);
    case PT_I8: return WriteText(file, Hyper(value.li.QuadPart));
    case PT_STRING8: return WriteText(file, Ansi2JStr(value.lpszA));
    case PT_UNICODE: return WriteText(file, Unicode2JStr(value.lpszW));
    case PT_SYSTIME: return WriteText(file, FileTime2JStr(value.ft));
    case PT_CLSID: return WriteText(file, Guid2JStr(value.lpguid));
    case PT_BINARY: return WriteText(file, SBinary2JStr(value.bin));
    default:
      // null keeps the place of the value filled, so a caller that has already written a name
      // before it still gets valid JSON.
      Skipped(type);
      return file.Write("null", 4);
  }
}

namespace {

// One body for the twelve multi-value arrays: each keeps its count first and its element pointer
// second, so the pointer member is passed along.
template <typename Array, typename Element, typename Text>
bool OUTL_Write(QivGuiBase::DiskFile& file, const Array& array, Element* Array::*elements, Text text) {
  // The member pointer selects the typed element array, whose name differs in each MAPI structure.
  const Element* items = array.*elements;
  // A null array writes nothing and succeeds, even when its count is above zero.
  if (items == nullptr) return true;
  for (ULONG i = 0; i < array.cValues; ++i) {
    // The comma goes before each element except the first, so none trails at the end. A failed
    // write stops the loop at once and leaves the elements written so far in the file.
    if (i > 0 && !file.Write(",", 1)) return false;
    if (!WriteText(file, text(items[i]))) return false;
  }
  return true;
}

}  // namespace

// Brackets are left to the caller: three longs give 1,-2,3 and an empty array gives no text at
// all. Each lambda adapts the element type of its array to the converter that the single-value
// writer uses, so an element looks the same in both forms.
bool OUTL_WriteMultiple(QivGuiBase::DiskFile& file, const _PV& value, ULONG type) {
  switch (type) {
    case PT_MV_I2: return OUTL_Write(file, value.MVi, &SShortArray::lpi, [](short v) { return Short(v); });
    case PT_MV_LONG: return OUTL_Write(file, value.MVl, &SLongArray::lpl, [](LONG v) { return Long(v); });
    case PT_MV_R4: return OUTL_Write(file, value.MVflt, &SRealArray::lpflt, [](float v) { return Float2JStr(v); });
    case PT_MV_DOUBLE:
      return OUTL_Write(file, value.MVdbl, &SDoubleArray::lpdbl, [](double v) { return Double2JStr(v); });
    case PT_MV_CURRENCY:
      return OUTL_Write(file, value.MVcur, &SCurrencyArray::lpcur, [](const CY& v) { return Hyper(v.int64); });
    case PT_MV_I8:
      return OUTL_Write(file, value.MVli, &SLargeIntegerArray::lpli,
                        [](const LARGE_INTEGER& v) { return Hyper(v.QuadPart); });
    case PT_MV_APPTIME:
      return OUTL_Write(file, value.MVat, &SAppTimeArray::lpat, [](double v) { return AppTime2JStr(v); });
    case PT_MV_STRING8:
      return OUTL_Write(file, value.MVszA, &SLPSTRArray::lppszA, [](const LPSTR& v) { return Ansi2JStr(v); });
    case PT_MV_UNICODE:
      return OUTL_Write(file, value.MVszW, &SWStringArray::lppszW, [](const LPWSTR& v) { return Unicode2JStr(v); });
    case PT_MV_SYSTIME:
      return OUTL_Write(file, value.MVft, &SDateTimeArray::lpft, [](const FILETIME& v) { return FileTime2JStr(v); });
    case PT_MV_CLSID:
      // The address of an array entry is not null, so the null case of Guid2JStr does not arise
      // here.
      return OUTL_Write(file, value.MVguid, &SGuidArray::lpguid, [](const GUID& v) { return Guid2JStr(&v); });
    case PT_MV_BINARY:
      return OUTL_Write(file, value.MVbin, &SBinaryArray::lpbin, [](const SBinary& v) { return SBinary2JStr(v); });
    default:
      Skipped(type);
      // A skipped type is no write error. Between the caller's brackets it reads as an empty list,
      // whereas null would look like one element.
      return true;
  }
}

}  // namespace QivTP
