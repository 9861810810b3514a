// What the COM registration code shares inside the library: UTF-8 texts as the UTF-16 the registry
// takes, and the class identifier of a text.
#pragma once

#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

// UTF-8 text as UTF-16 with its NUL, on the stack when it is short. A null text stays null; a text
// that is not well-formed UTF-8 (or for which no memory could be had) is not ok.
class ComWideText {
 public:
  explicit ComWideText(const char* text);
  ~ComWideText();
  ComWideText(const ComWideText&) = delete;
  ComWideText& operator=(const ComWideText&) = delete;

  bool ok() const { return ok_; }
  const char16_t* get() const { return text_; }
  // Without the NUL.
  unsigned units() const { return units_; }

 private:
  static constexpr unsigned kSmall = 128;
  char16_t small_[kSmall];
  char16_t* heap_ = nullptr;
  const char16_t* text_ = nullptr;
  unsigned units_ = 0;
  bool ok_ = true;
};

// The braced class identifier in the part of text before its first ';', white space trimmed; the
// null GUID when there is none.
GUID ClassIdOfText(const AnsiStr& text);

}  // namespace QivGuiBase
