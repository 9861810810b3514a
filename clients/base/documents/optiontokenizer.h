// The option texts of the web application's document and import requests ("edit|title:'Report'",
// "crypt|generatepdf:true") read token by token, and the keywords that give each option its list.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The keywords in the order of their lists; kOptionUnknown gathers every piece of text that follows
// no keyword.
enum DocOption : uint32_t {
  kOptionUnknown = 0,
  kOptionEdit,
  kOptionRead,
  kOptionPrint,
  kOptionProject,
  kOptionCompare,
  kOptionMailing,
  kOptionMailmerge,
  kOptionSeparateContentFolder,
  kOptionOverwriteIfExists,
  kOptionRemoveOnRelease,
  kOptionBase64,
  kOptionIsCloud,
  kOptionCrypt,
  kOptionTitle,
  kOptionGeneratePdf,
  kOptionCount,
};

// The keyword as the option text spells it ("unknown" for the list of free text, "" out of range).
const char* DocOptionName(uint32_t option);

enum OptionTokenType : uint32_t {
  kOptionTokenKeyword = 0,
  kOptionTokenText = 1,
  kOptionTokenQuoted = 2,
  kOptionTokenEnd = 3,
  kOptionTokenBar = 4,
  kOptionTokenColon = 5,
};

// Reads an option text: blanks and control characters between tokens are skipped; ":" and "|" are
// tokens of their own; a quote starts quoted text up to the same quote (a backslash takes the next
// character literally); any other text runs word by word up to ":", "|" or the end, and a keyword
// word (exactly, with case) is a token of its own unless keywords are not recognised.
class OptionTokenizer {
 public:
  // Reads the first token, keywords recognised.
  explicit OptionTokenizer(const QivGuiBase::AnsiStr& text);
  OptionTokenizer(const OptionTokenizer&) = delete;
  OptionTokenizer& operator=(const OptionTokenizer&) = delete;

  // The next token's type.
  uint32_t Next(bool recognise);
  // Whether the word from start up to the current position is a keyword; its list becomes the slot.
  bool LookupKeyword(const char* start);

  uint32_t GetType() const { return type_; }
  // Of text and quoted text.
  const QivGuiBase::AnsiStr& GetText() const { return token_; }
  // Of a keyword; 0 for any other token.
  uint32_t GetSlot() const { return slot_; }

 private:
  QivGuiBase::AnsiStr text_;
  const char* at_;
  uint32_t type_ = kOptionTokenEnd;
  QivGuiBase::AnsiStr token_;
  uint32_t slot_ = 0;
};

}  // namespace CX
