// The option text tokenizer and its keywords: see optiontokenizer.h.
#include "clients/base/documents/optiontokenizer.h"

#include <cstring>
#include <string>

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

constexpr const char* kOptionKeywords[kOptionCount] = {
    "unknown",  "edit",      "read",    "print",  "project", "compare", "mailing", "mailmerge",
    "separatecontentfolder", "overwriteifexists", "removeonrelease", "base64", "iscloud", "crypt",
    "title",    "generatepdf"};

bool IsOptionBlank(char c) { return c >= 1 && c <= 32; }
// A word ends at a control character, the blank, ":", "|" or the end.
bool EndsOptionWord(char c) { return (c >= 0 && c <= 32) || c == ':' || c == '|'; }

}  // namespace

const char* DocOptionName(uint32_t option) { return option < kOptionCount ? kOptionKeywords[option] : ""; }

OptionTokenizer::OptionTokenizer(const AnsiStr& text) : text_(text), at_(text_.GetStr()) { Next(true); }

bool OptionTokenizer::LookupKeyword(const char* start) {
  const unsigned length = static_cast<unsigned>(at_ - start);
  for (uint32_t slot = 1; slot < kOptionCount; ++slot) {
    if (std::strlen(kOptionKeywords[slot]) == length && AnsiStr::NCompare(start, kOptionKeywords[slot], length) == 0) {
      slot_ = slot;
      return true;
    }
  }
  return false;
}

uint32_t OptionTokenizer::Next(bool recognise) {
  // 1
  token_ = AnsiStr();
  slot_ = 0;
  // 2
  while (IsOptionBlank(*at_)) ++at_;
  // 3
  if (*at_ == ':' || *at_ == '|') {
    type_ = *at_ == ':' ? kOptionTokenColon : kOptionTokenBar;
    ++at_;
    return type_;
  }
  // 4
  if (*at_ == '"' || *at_ == '\'') {
    const char quote = *at_++;
    std::string value;
    while (*at_ != 0 && *at_ != quote) {
      if (*at_ == '\\') {
        ++at_;
        // A backslash at the very end is dropped.
        if (*at_ == 0) break;
      }
      value.push_back(*at_++);
    }
    if (*at_ == quote) ++at_;
    token_ = AnsiStr(value.data(), static_cast<unsigned>(value.size()));
    type_ = kOptionTokenQuoted;
    return type_;
  }
  // 5: word by word; what lies between two words belongs to the text.
  const char* start = at_;
  const char* collectedEnd = start;
  while (*at_ != 0 && *at_ != ':' && *at_ != '|') {
    const char* word = at_;
    while (!EndsOptionWord(*at_)) ++at_;
    if (at_ != word && recognise && LookupKeyword(word)) {
      if (collectedEnd == start) {
        type_ = kOptionTokenKeyword;
        return type_;
      }
      // The keyword is the next token.
      slot_ = 0;
      at_ = word;
      break;
    }
    if (at_ != word) collectedEnd = at_;
    while (IsOptionBlank(*at_)) ++at_;
  }
  // 6
  if (collectedEnd == start) {
    type_ = kOptionTokenEnd;
    return type_;
  }
  token_ = AnsiStr(start, static_cast<unsigned>(collectedEnd - start));
  type_ = kOptionTokenText;
  return type_;
}

}  // namespace CX
