// A text made safe as one file or folder name: see friendlytext.h.
#include "clients/kro/base/text/friendlytext.h"

#include <cstring>
#include <string>

namespace KroBase {
namespace {

// Gives the UTF-8 bytes of the full-width twin, or null for a character that stays. Each twin
// takes three bytes, so the length limit can be tested only after the replacement.
const char* FullWidth(char c) {
  switch (c) {
    case '"': return "\xEF\xBC\x82";
    case '*': return "\xEF\xBC\x8A";
    case '/': return "\xEF\xBC\x8F";
    case ':': return "\xEF\xBC\x9A";
    case '<': return "\xEF\xBC\x9C";
    case '>': return "\xEF\xBC\x9E";
    case '?': return "\xEF\xBC\x9F";
    case '\\': return "\xEF\xBC\xBC";
    case '|': return "\xEF\xBD\x9C";
    default: return nullptr;
  }
}

// Compares the whole text, with ASCII letters folded: "lpt7" is reserved, "COM10" is not because
// it has five characters. The size test comes first and keeps name[3] in range.
bool IsDeviceName(const std::string& text) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  std::string name;
  for (const char c : text) name += upper(c);
  if (name == "AUX" || name == "CON" || name == "NUL" || name == "PRN") return true;
  return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) && name[3] >= '0' &&
         name[3] <= '9';
}

}  // namespace

QivGuiBase::AnsiStr FriendlyText(const QivGuiBase::AnsiStr& text, unsigned maxBytes, bool allowEmpty) {
  const char* input = text.GetStr() != nullptr ? text.GetStr() : "";
  std::string result;
  result.reserve(std::strlen(input));
  for (const char* p = input; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32) {
      result += ' ';
    } else if (const char* wide = FullWidth(*p)) {
      result += wide;
    } else {
      result += *p;
    }
  }
  const size_t n = result.size();
  const bool edge = n != 0 && (result.front() == ' ' || result.front() == '.' ||
                               (n > 1 && (result.back() == ' ' || result.back() == '.')));
  if ((n != 0 || allowEmpty) && n <= maxBytes && !edge && !IsDeviceName(result))
    return QivGuiBase::AnsiStr(result.c_str());
  // Returning here keeps the unsigned subtraction below from wrapping.
  if (maxBytes <= 1) return QivGuiBase::AnsiStr("");
  const size_t room = maxBytes - 2;
  if (n > room) {
    const size_t dots = room < 3 ? room : 3;
    // For "abcdefghij" and 8 bytes, room is 6, dots 3 and cut 3, giving "[abc...]". With 4 bytes
    // room is 2, all of it dots: "[..]".
    size_t cut = room - dots;
    // Back to the start of a character.
    while (cut > 0 && (static_cast<unsigned char>(result[cut]) & 0xC0) == 0x80) --cut;
    result.resize(cut);
    result.append(dots, '.');
  }
  result.insert(result.begin(), '[');
  result.push_back(']');
  return QivGuiBase::AnsiStr(result.c_str());
}

}  // namespace KroBase
