// What the JSON reader and writer share inside the library.
#pragma once

#include <cstring>

#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {
namespace Internal {

// A staging buffer in front of a builder: the writer's many small pieces reach the builder as a few
// large ones. What was put is in the builder once Flush has run; the destructor runs it.
class JSONOut {
 public:
  explicit JSONOut(AnsiStrBuilder& builder) : builder_(builder) {}
  ~JSONOut() { Flush(); }
  JSONOut(const JSONOut&) = delete;
  JSONOut& operator=(const JSONOut&) = delete;

  // Never a NUL: the text is a C string.
  void Put(char c) {
    if (used_ == kSize) Flush();
    buffer_[used_++] = c;
  }
  void Put(const char* text, unsigned n) {
    if (n > kSize - used_) {
      Flush();
      if (n >= kSize) {
        builder_.Append(AnsiSubStr(text, n));
        return;
      }
    }
    memcpy(buffer_ + used_, text, n);
    used_ += n;
  }
  void Flush() {
    if (used_ == 0) return;
    builder_.Append(AnsiSubStr(buffer_, used_));
    used_ = 0;
  }

 private:
  static constexpr unsigned kSize = 2048;
  AnsiStrBuilder& builder_;
  unsigned used_ = 0;
  char buffer_[kSize];
};

// Appends a member name (not null) with a double quote, a backslash and the bytes below 0x20
// escaped as in string values; every other byte is copied.
void AppendJSONName(JSONOut& out, const char* name);
// QuoteEscapeJSON with append set, into the staging buffer.
bool AppendJSONString(JSONOut& out, const char* text, AnsiStr* error);

}  // namespace Internal
}  // namespace QivGuiBase
