// Formatting into a WideStr. The library's format engine works on UTF-8; a UTF-16 format is read in
// the wide formatter's terms, where a plain %s names UTF-16 text and %S 8-bit text, the opposite of
// the 8-bit formatter. The format is turned into the engine's terms, formatted, and the result
// brought back to UTF-16.
#include <cstring>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/diagnostics/exceptionfilter_internal.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

namespace {

bool IsFlagOrWidthChar(char c) { return c != 0 && strchr("0123456789$*.-+ #'", c) != nullptr; }
bool IsLengthChar(char c) { return c != 0 && strchr("hlwIjztLq", c) != nullptr; }
bool IsTextConversion(char c) { return c == 's' || c == 'c' || c == 'S' || c == 'C'; }

// The 8-bit engine's spelling of a UTF-8 copy of a wide format. False when it cannot be built.
bool ToEngineFormat(const AnsiStr& wide, AnsiStr& out) {
  const char* p = wide.GetStr();
  while (*p != 0) {
    const char* percent = strchr(p, '%');
    if (percent == nullptr) {
      out += p;
      break;
    }
    out += AnsiSubStr(p, static_cast<unsigned>(percent - p));
    const char* q = percent + 1;
    if (*q == '%') {
      out += "%%";
      p = q + 1;
      continue;
    }
    while (IsFlagOrWidthChar(*q)) ++q;
    const char* lengthStart = q;
    while (IsLengthChar(*q)) ++q;
    // I32 and I64 carry digits after the I.
    if (q > lengthStart && q[-1] == 'I' && ((q[0] == '3' && q[1] == '2') || (q[0] == '6' && q[1] == '4'))) q += 2;
    while (IsLengthChar(*q)) ++q;
    char conversion = *q;
    out += AnsiSubStr(percent, static_cast<unsigned>(lengthStart - percent));
    unsigned lengthLen = static_cast<unsigned>(q - lengthStart);
    if (IsTextConversion(conversion) && (lengthLen == 0 || (lengthLen == 1 && *lengthStart == 'w'))) {
      bool wide = lengthLen == 1 || conversion == 's' || conversion == 'c';
      out += wide ? 'l' : 'h';
      out += conversion == 'S' || conversion == 's' ? 's' : 'c';
    } else {
      out += AnsiSubStr(lengthStart, lengthLen);
      if (conversion != 0) out += conversion;
    }
    if (conversion == 0) break;
    p = q + 1;
  }
  return out.IsValid() || wide.IsInvalid();
}

bool Fail(WideStr& out) {
  out = u"(error)";
  return false;
}

}  // namespace

bool qivvsnwprintf(WideStr& out, unsigned bound, const char16_t* format, va_list arguments) {
  if (out.Alloc(bound) == nullptr) return false;
  if (format == nullptr) return Fail(out);
  // The format and the arguments are the caller's: read under the exception filter, and a fault on
  // the way gives the error text.
  AnsiStr utf8;
  AnsiStr engineFormat;
  AnsiStr text;
  bool formatted = false;
  const bool ran = GuardedBlock("qivvsnwprintf", 1, [&] {
    utf8 = AnsiStr(format);
    if (utf8.IsInvalid() && format[0] != 0) return;  // not valid UTF-16
    if (!ToEngineFormat(utf8, engineFormat)) return;
    // Every UTF-16 unit takes at most three UTF-8 bytes, so a fitting result fits this bound too.
    const unsigned long long bytes = 3ull * bound;
    formatted = qivvsnprintf(text, bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(bytes),
                             engineFormat.GetStr(), arguments);
  });
  if (!ran || !formatted) return Fail(out);
  WideStr result(text);
  if (result.GetLen() > bound || (result.IsEmpty() && text.IsValid())) return Fail(out);
  out.Alloc(bound, result.GetStr());
  return true;
}

}  // namespace QivGuiBase
