// The sidecar file of a certificate's key-provider information: one "name=value" line per field, the
// texts in UTF-8. Read from the user's store folders, so any bytes may come: a text that is not such a
// file gives no information.
#include <string>

#include "security/cert_internal.h"

namespace QivPlatCert {

namespace {

// Turns a KeyProvInfo into text and back. Both directions are driven by one table, in which a
// Field ties a line's name to either a string or a DWORD member. ParseKeyProv fills a local record
// and copies it to the caller after the whole text has passed, with PlainUtf8 judging the texts.
// FormatKeyProv blanks the control characters that PlainUtf8 would refuse when the file is read
// again.
struct Field {
  const char* name;
  std::string KeyProvInfo::*text;
  DWORD KeyProvInfo::*number;
};
// Each entry sets one of the two pointers and leaves the other null; the functions below test text
// and otherwise follow number.
constexpr Field kFields[] = {
    {"container", &KeyProvInfo::container, nullptr}, {"provider", &KeyProvInfo::provider, nullptr},
    {"type", nullptr, &KeyProvInfo::type},           {"flags", nullptr, &KeyProvInfo::flags},
    {"keyspec", nullptr, &KeyProvInfo::keySpec},
};

// Well-formed UTF-8 without control characters.
bool PlainUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c < 0x20 || c == 0x7F) return false;
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return false;
    unsigned value = length == 1 ? c : length == 2 ? (c & 0x1Fu) : length == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (size_t i = 1; i < length; ++i) {
      const unsigned char next = static_cast<unsigned char>(text[at + i]);
      if ((next >> 6) != 2) return false;
      value = (value << 6) | (next & 0x3Fu);
    }
    // The least value each length may carry, which refuses overlong forms: C0 AF gives length 2
    // and value 0x2F, below 0x80.
    static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    at += length;
  }
  return true;
}

}  // namespace

bool ParseKeyProv(const std::string& text, KeyProvInfo* info) {
  if (text.size() > kMaxSidecar) return false;
  KeyProvInfo parsed;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    const Field* field = nullptr;
    for (const Field& candidate : kFields) {
      if (name == candidate.name) field = &candidate;
    }
    if (field == nullptr) continue;  // a field of a later layer
    if (field->text != nullptr) {
      if (!PlainUtf8(value)) return false;
      parsed.*(field->text) = value;
    } else {
      // Ten digits cannot overflow the 64-bit sum, so the range check can wait until after the
      // loop: 4294967295 passes, 4294967296 does not.
      if (value.empty() || value.size() > 10) return false;
      unsigned long long number = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
      }
      if (number > 0xFFFFFFFFull) return false;
      parsed.*(field->number) = static_cast<DWORD>(number);
    }
  }
  // The container is the one required field; the others keep their defaults when their line is
  // absent.
  if (parsed.container.empty()) return false;
  *info = parsed;
  return true;
}

std::string FormatKeyProv(const KeyProvInfo& info) {
  std::string text;
  for (const Field& field : kFields) {
    text += field.name;
    text += '=';
    if (field.text != nullptr) {
      // A newline inside a text would otherwise start a new field line. The cast keeps UTF-8 bytes
      // from 0x80 up from counting as negative where char is signed.
      for (char c : info.*(field.text)) text += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    } else {
      text += std::to_string(info.*(field.number));
    }
    text += '\n';
  }
  return text;
}

}  // namespace QivPlatCert
