// The texts of monitoring records and parameter lists, and the scanner of the server's JSON-like
// answers (strings in either quote, integers, the three words).
#pragma once

#include "clients/monitoring/export.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Monitoring {

class MONITORING_API ApmJsonStream {
 public:
  ApmJsonStream() { text_.reserve(128); }
  // A comma and the JSON string of a zero-terminated text (null: the empty string).
  void AppendString(const char* text);
  // A comma and the same escaping over length bytes.
  void AppendString(const char* text, size_t length);
  // A comma and the quoted Base64 text of the bytes.
  void AppendBinary(const uint8_t* data, size_t length);
  // A comma and the decimal number.
  void AppendNumber(uint64_t value);
  // Text as it stands.
  void AppendRaw(const char* text, size_t length) { text_.append(text, length); }
  void AppendRaw(const std::string& text) { text_.append(text); }
  void AppendRaw(char c) { text_.push_back(c); }
  void AppendDecimal(uint64_t value);

  const std::string& Text() const { return text_; }

 private:
  void AppendEscaped(const char* text, size_t length, bool stopAtZero);

  std::string text_;
};

// Standard Base64 with padding, no line breaks.
MONITORING_API std::string ApmBase64(const uint8_t* data, size_t length);

// Upper-case ASCII letters to lower case; all other bytes stay.
MONITORING_API std::string ApmLowerAscii(const char* text);

enum class ApmTokenKind {
  kBraceOpen,
  kBraceClose,
  kBracketOpen,
  kBracketClose,
  kComma,
  kColon,
  kString,
  kNumber,
  kTrue,
  kFalse,
  kNull,
  kError,
  kEnd,
};

struct ApmToken {
  ApmTokenKind kind = ApmTokenKind::kEnd;
  std::string text;     // a string's value with its escapes resolved
  int64_t number = 0;   // a number's value, wrapping on overflow
};

class MONITORING_API ApmJsonScanner {
 public:
  ApmJsonScanner(const char* text, size_t length) : text_(text), end_(text ? text + length : text) {}
  ApmToken Next();

 private:
  const char* text_;
  const char* end_;
};

}  // namespace Monitoring
