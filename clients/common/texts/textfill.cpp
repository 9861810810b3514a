// Filling user-interface texts: see textfill.h.
#include "clients/common/texts/textfill.h"

#include <string>

namespace CX {

namespace {

using QivGuiBase::AnsiStr;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The result being built, which takes no more than kFilledTextLimit bytes: a text that repeats a
// conversion many times cannot make it grow without bound.
class Output {
 public:
  // False once the result is full; the last piece is then cut where a character starts.
  bool Put(const char* text, unsigned n) {
    // After one piece has been cut, later ones are refused even if they would fit, so the result
    // is always an unbroken beginning of the filled text.
    if (full_) return false;
    // length_ never passes the limit, so the subtraction cannot wrap. With 2 bytes left and a
    // 3-byte character to add, n becomes 2, text[2] and text[1] are continuation bytes, and n
    // steps back to 0.
    if (n > kFilledTextLimit - length_) {
      n = kFilledTextLimit - length_;
      while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
      full_ = true;
    }
    out_.Append(QivGuiBase::AnsiSubStr(text, n));
    length_ += n;
    return !full_;
  }
  bool Put(const TextArgument& argument) {
    if (!argument.IsNumber()) return Put(argument.GetText().GetStr(), argument.GetText().GetLen());
    // A 32-bit number has at most 10 digits. They are written backwards from the end of the
    // buffer, and the do loop gives 0 its one digit.
    char digits[16];
    unsigned n = sizeof digits;
    uint32_t value = argument.GetNumber();
    do {
      digits[--n] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    return Put(digits + n, static_cast<unsigned>(sizeof digits) - n);
  }
  AnsiStr Get() { return out_.GetStr(); }

 private:
  QivGuiBase::AnsiStrBuilder out_;
  unsigned length_ = 0;
  bool full_ = false;
};

}  // namespace

AnsiStr FillText(const AnsiStr& text, std::initializer_list<TextArgument> arguments) {
  return FillText(text, arguments.begin(), static_cast<uint32_t>(arguments.size()));
}

// Copies plain runs and decides at each '%'. A branch that handles a conversion moves i past it
// and continues; whatever falls through reaches the end of the loop, where only the '%' is copied
// and the rest follows as plain text. Arguments go straight to out and are never scanned for
// conversions.
AnsiStr FillText(const AnsiStr& text, const TextArgument* arguments, uint32_t count) {
  const char* p = text.GetStr();
  const unsigned length = text.GetLen();
  Output out;
  uint32_t next = 0;  // the argument that the next "%s" or "%u" takes
  unsigned i = 0;
  bool room = true;
  while (room && i < length) {
    const unsigned start = i;
    while (i < length && p[i] != '%') ++i;
    if (i > start && !out.Put(p + start, i - start)) break;
    if (i >= length) break;
    // p[i] is '%'; the text ends with a NUL, so looking one byte further is always in bounds.
    const char kind = p[i + 1];
    if (kind == '%') {
      room = out.Put("%", 1);
      i += 2;
      continue;
    }
    if (kind == 's' || kind == 'u') {
      // next moves only when the kinds match: for "%u %s" with a single text, "%u" stays as
      // written and "%s" still takes the text. Positional conversions leave next alone.
      if (next < count && arguments[next].IsNumber() == (kind == 'u')) {
        room = out.Put(arguments[next++]);
        i += 2;
        continue;
      }
    } else if (kind >= '1' && kind <= '9') {
      unsigned j = i + 2;
      uint32_t number = static_cast<uint32_t>(kind - '0');
      // At most two digits are read. "%100$s" therefore gives number 10 with a '0' behind it, and
      // is treated as "%10" followed by the plain text "0$s".
      if (j < length && IsDigit(p[j])) number = number * 10 + static_cast<uint32_t>(p[j++] - '0');
      if (p[j] == '$') {
        if (p[j + 1] == 's' && number <= count && !arguments[number - 1].IsNumber()) {
          room = out.Put(arguments[number - 1]);
          i = j + 2;
          continue;
        }
      } else if (number <= count) {
        room = out.Put(arguments[number - 1]);
        i = j;
        continue;
      }
    }
    room = out.Put("%", 1);
    ++i;
  }
  return out.Get();
}

namespace {

// Counts every byte that is not a UTF-8 continuation byte (top bits 10). CutTextBytes uses the
// same test, so the two agree on what a character is.
unsigned CutTextCharacters(const QivGuiBase::AnsiStr& text) {
  unsigned count = 0;
  const char* p = text.GetStr();
  for (unsigned i = 0; i < text.GetLen(); ++i)
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) ++count;
  return count;
}

// The byte length of the first count UTF-8 characters.
unsigned CutTextBytes(const QivGuiBase::AnsiStr& text, unsigned characters) {
  const char* p = text.GetStr();
  unsigned seen = 0;
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) {
      if (seen == characters) return i;
      ++seen;
    }
  }
  return text.GetLen();
}

// The search goes on behind the inserted text, so a value containing the placeholder is not
// replaced again. The placeholder must not be empty, or the loop would not end.
std::string CutTextReplaceAll(std::string text, const std::string& placeholder, const std::string& with) {
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + with.size()))
    text.replace(at, placeholder.size(), with);
  return text;
}

}  // namespace

QivGuiBase::AnsiStr FillTextCut(const QivGuiBase::AnsiStr& text, const QivGuiBase::Array<QivGuiBase::AnsiStr>& arguments,
                                uint32_t limit) {
  // The floor of 5 keeps longest - 4 at 1 or more. With a limit of 20, a value of 21 characters
  // becomes 16 of them and " ...", 20 in all.
  const uint32_t longest = limit > 5 ? limit : 5;
  std::string out(text.GetStr(), text.GetLen());
  QivGuiBase::Array<QivGuiBase::AnsiStr> values(arguments);
  for (unsigned i = 0; i < values.GetCount(); ++i) {
    QivGuiBase::AnsiStr value = values[static_cast<int>(i)];
    if (CutTextCharacters(value) > longest) {
      value = QivGuiBase::AnsiStr(value.GetStr(), CutTextBytes(value, longest - 4));
      value += " ...";
    }
    // The closing "$s" keeps the placeholder for argument 1 from matching the start of "%10$s".
    std::string placeholder("%");
    placeholder += std::to_string(i + 1);
    placeholder += "$s";
    out = CutTextReplaceAll(out, placeholder, std::string(value.GetStr(), value.GetLen()));
  }
  return QivGuiBase::AnsiStr(out.c_str(), static_cast<unsigned>(out.size()));
}

QivGuiBase::AnsiStr EscapeContentMarkup(const QivGuiBase::AnsiStr& text) {
  std::string out;
  const char* p = text.GetStr();
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    if (p[i] == '\\' || p[i] == '"') out += '\\';
    out += p[i];
  }
  return QivGuiBase::AnsiStr(out.c_str(), static_cast<unsigned>(out.size()));
}

}  // namespace CX
