// Filling user-interface texts: see textfill.h.
#include "clients/online/wincx/texts/textfill.h"

namespace CX {

namespace {

using QivGuiBase::AnsiStr;

void AppendArgument(QivGuiBase::AnsiStrBuilder& out, const TextArgument& argument) {
  if (!argument.IsNumber()) {
    out.Append(argument.GetText());
    return;
  }
  char digits[16];
  unsigned n = 0;
  uint32_t value = argument.GetNumber();
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out.Append(digits[--n]);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

AnsiStr FillText(const AnsiStr& text, std::initializer_list<TextArgument> arguments) {
  return FillText(text, arguments.begin(), static_cast<uint32_t>(arguments.size()));
}

AnsiStr FillText(const AnsiStr& text, const TextArgument* arguments, uint32_t count) {
  const char* p = text.GetStr();
  const unsigned length = text.GetLen();
  QivGuiBase::AnsiStrBuilder out;
  uint32_t next = 0;  // the argument that the next "%s" or "%u" takes
  unsigned i = 0;
  while (i < length) {
    const unsigned start = i;
    while (i < length && p[i] != '%') ++i;
    if (i > start) out.Append(QivGuiBase::AnsiSubStr(p + start, i - start));
    if (i >= length) break;
    // p[i] is '%'; the text ends with a NUL, so looking one byte further is always in bounds.
    const char kind = p[i + 1];
    if (kind == '%') {
      out.Append('%');
      i += 2;
      continue;
    }
    if (kind == 's' || kind == 'u') {
      if (next < count && arguments[next].IsNumber() == (kind == 'u')) {
        AppendArgument(out, arguments[next++]);
        i += 2;
        continue;
      }
    } else if (kind >= '1' && kind <= '9') {
      unsigned j = i + 2;
      uint32_t number = static_cast<uint32_t>(kind - '0');
      if (j < length && IsDigit(p[j])) number = number * 10 + static_cast<uint32_t>(p[j++] - '0');
      if (p[j] == '$') {
        if (p[j + 1] == 's' && number <= count && !arguments[number - 1].IsNumber()) {
          AppendArgument(out, arguments[number - 1]);
          i = j + 2;
          continue;
        }
      } else if (number <= count) {
        AppendArgument(out, arguments[number - 1]);
        i = j;
        continue;
      }
    }
    out.Append('%');
    ++i;
  }
  return out.GetStr();
}

}  // namespace CX
