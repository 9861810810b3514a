#include "clients/monitoring/agent/apmjson.h"

#include <cstring>

namespace Monitoring {

void ApmJsonStream::AppendDecimal(uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) text_.push_back(digits[--n]);
}

void ApmJsonStream::AppendNumber(uint64_t value) {
  text_.push_back(',');
  AppendDecimal(value);
}

void ApmJsonStream::AppendEscaped(const char* text, size_t length, bool stopAtZero) {
  text_.push_back(',');
  text_.push_back('"');
  for (size_t i = 0; text && i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0 && stopAtZero) break;
    switch (c) {
      case '\b': text_.append("\\b"); break;
      case '\t': text_.append("\\t"); break;
      case '\n': text_.append("\\n"); break;
      case '\f': text_.append("\\f"); break;
      case '\r': text_.append("\\r"); break;
      case '"': text_.append("\\\""); break;
      case '/': text_.append("\\/"); break;
      case '\\': text_.append("\\\\"); break;
      default:
        if (c >= 0x20) text_.push_back(static_cast<char>(c));
        break;
    }
  }
  text_.push_back('"');
}

void ApmJsonStream::AppendString(const char* text) { AppendEscaped(text, text ? SIZE_MAX : 0, true); }

void ApmJsonStream::AppendString(const char* text, size_t length) { AppendEscaped(text, length, false); }

std::string ApmBase64(const uint8_t* data, size_t length) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (length - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (length - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

void ApmJsonStream::AppendBinary(const uint8_t* data, size_t length) {
  text_.append(",\"");
  text_.append(ApmBase64(data, length));
  text_.push_back('"');
}

std::string ApmLowerAscii(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool WordAt(const char* p, const char* end, const char* word) {
  size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

}  // namespace

ApmToken ApmJsonScanner::Next() {
  ApmToken token;
  while (text_ < end_ && IsSpace(*text_)) ++text_;
  if (text_ >= end_) return token;
  char c = *text_;
  switch (c) {
    case '{': ++text_; token.kind = ApmTokenKind::kBraceOpen; return token;
    case '}': ++text_; token.kind = ApmTokenKind::kBraceClose; return token;
    case '[': ++text_; token.kind = ApmTokenKind::kBracketOpen; return token;
    case ']': ++text_; token.kind = ApmTokenKind::kBracketClose; return token;
    case ',': ++text_; token.kind = ApmTokenKind::kComma; return token;
    case ':': ++text_; token.kind = ApmTokenKind::kColon; return token;
    default: break;
  }
  if (c == '"' || c == '\'') {
    const char quote = c;
    const char* p = text_ + 1;
    while (p < end_ && *p != quote) {
      if (*p == '\\') {
        if (++p >= end_) break;
        switch (*p) {
          case 'b': token.text.push_back('\b'); break;
          case 'f': token.text.push_back('\f'); break;
          case 'n': token.text.push_back('\n'); break;
          case 'r': token.text.push_back('\r'); break;
          case 't': token.text.push_back('\t'); break;
          default: token.text.push_back(*p); break;
        }
      } else {
        token.text.push_back(*p);
      }
      ++p;
    }
    if (p >= end_) {
      // An unterminated string is no string: the rest of the text is given up.
      text_ = end_;
      token.kind = ApmTokenKind::kError;
      token.text.clear();
      return token;
    }
    text_ = p + 1;
    token.kind = ApmTokenKind::kString;
    return token;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    bool negative = c == '-';
    uint64_t value = negative ? 0 : static_cast<uint64_t>(c - '0');
    ++text_;
    while (text_ < end_ && *text_ >= '0' && *text_ <= '9') {
      value = value * 10 + static_cast<uint64_t>(*text_ - '0');
      ++text_;
    }
    token.kind = ApmTokenKind::kNumber;
    token.number = static_cast<int64_t>(negative ? 0 - value : value);
    return token;
  }
  static const struct {
    const char* word;
    ApmTokenKind kind;
  } kWords[] = {{"true", ApmTokenKind::kTrue}, {"false", ApmTokenKind::kFalse}, {"null", ApmTokenKind::kNull}};
  for (const auto& w : kWords) {
    if (WordAt(text_, end_, w.word)) {
      text_ += std::strlen(w.word);
      token.kind = w.kind;
      return token;
    }
  }
  ++text_;
  token.kind = ApmTokenKind::kError;
  return token;
}

}  // namespace Monitoring
