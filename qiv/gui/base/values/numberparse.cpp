// Decimal texts read into a Number: the plain form behind its constructors, and the locale form of
// the number readers.
#include <cstring>
#include <utility>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/values/number.h"
#include "qiv/gui/base/values/decimaltext_internal.h"
#include "qiv/gui/base/values/numread_internal.h"

namespace QivGuiBase {
namespace {

using Internal::IsDigit;
using Internal::LocaleChar;
using Internal::SameChar;
using Internal::TakeChar;

constexpr unsigned kMaxBound = 24;

inline bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

void Str2Representation(Number& number, const AnsiStr& text) {
  const unsigned n = text.GetLen();
  if (n == 0) {
    number = Number();
    return;
  }
  const char* s = text.GetStr();
  const char* const stop = s + n;
  const unsigned allowed = n + 1;
  char* buffer;
  AnsiStr out(allowed, buffer);
  if (buffer == nullptr) {
    number = Number();
    return;
  }
  size_t w = 0;
  while (s < stop && IsSpace(*s)) ++s;
  if (s < stop && (*s == '-' || *s == '+')) {
    if (*s == '-') buffer[w++] = '-';
    ++s;
    while (s < stop && IsSpace(*s)) ++s;
  }
  bool significant = false;
  for (; s < stop && IsDigit(*s); ++s) {
    if (*s != '0') significant = true;
    if (significant) buffer[w++] = *s;
  }
  if (!significant) buffer[w++] = '0';
  if (s < stop && *s == '.') {
    ++s;
    unsigned zeros = 0;
    bool first = true;
    for (; s < stop && IsDigit(*s); ++s) {
      if (*s == '0') {
        ++zeros;
        continue;
      }
      if (first) buffer[w++] = '.';
      first = false;
      for (; zeros != 0; --zeros) buffer[w++] = '0';
      buffer[w++] = *s;
    }
  }
  while (s < stop && IsSpace(*s)) ++s;
  if (w > allowed) DebugAbort("Str2Representation: %zu > %u", w, allowed);
  if (s != stop) {
    number = Number();
    return;
  }
  buffer[w] = 0;
  // The text is taken as it is: "-0" keeps its sign.
  number.text_ = std::move(out);
}

int Str2Number(const char* text, const char** end, Number* value, bool allowSign, unsigned maxDigits,
               unsigned maxDecimals) {
  if (value != nullptr) *value = 0;
  const char* at = text;
  bool negative = false;
  if (const int start = Internal::ReadNumberStart(text, end, allowSign, true, at, negative); start != 0) return start;
  if (maxDigits > kMaxBound) maxDigits = kMaxBound;
  if (maxDecimals > kMaxBound) maxDecimals = kMaxBound;
  const Internal::Separators separators = Internal::ReadSeparators();
  const LocaleChar& thousand = separators.thousand;

  // The integer digits, the point and the fraction digits that decide the value: the kept ones and
  // the one after them, whose rounding leaves every later digit without effect.
  char plain[2 * kMaxBound + 3];
  unsigned length = 0;
  unsigned counted = 0;
  while (IsDigit(*at) || (counted != 0 && SameChar(TakeChar(at), thousand))) {
    if (!IsDigit(*at)) {
      at += TakeChar(at).consumed;
      continue;
    }
    if (++counted > maxDigits) break;
    plain[length++] = *at++;
  }
  unsigned decimals = 0;
  if (const unsigned separator = Internal::FractionSeparator(at, separators); separator != 0) {
    at += separator;
    plain[length++] = '.';
    for (; IsDigit(*at); ++at, ++decimals)
      if (decimals <= maxDecimals) plain[length++] = *at;
  }
  Number magnitude;
  Str2Representation(magnitude, AnsiStr(plain, length));
  if (magnitude.IsEmpty()) magnitude = 0;  // no digit at all ("." or "-.")
  magnitude.Round(decimals < maxDecimals ? decimals : maxDecimals);
  // Rounding down keeps the zeros of the kept fraction; the reader gives the normal form.
  magnitude.text_ = NormalizeDecimal(magnitude.text_);

  if (value != nullptr) *value = magnitude;
  if (end != nullptr) {
    *end = at;
  } else if (*SkipSpaces(at) != '\0') {
    return -2;
  }
  if (negative && value != nullptr) *value *= -1;
  return 0;
}

}  // namespace QivGuiBase
