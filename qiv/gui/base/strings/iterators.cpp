#include "qiv/gui/base/strings/iterators.h"

#include <cstring>

#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/quote.h"

namespace QivGuiBase {

namespace {

bool IsWhite(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Behind the UTF-8 character at p (a byte and the continuation bytes that follow it).
const char* NextChar(const char* p) {
  ++p;
  while ((static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
  return p;
}

// Behind the separator at p. Separators are tested byte by byte: an ASCII one is that byte alone,
// and continuation bytes after it begin the next item; one beyond ASCII goes with its character.
const char* SkipSeparatorChar(const char* p) {
  return static_cast<unsigned char>(*p) < 0x80 ? p + 1 : NextChar(p);
}

// The condition every step reports.
bool HasMore(const char* pos, const AnsiStr& item) { return (pos != nullptr && *pos != 0) || item.IsValid(); }

AnsiStr CopyRange(const char* start, const char* end) {
  if (end == start) return AnsiStr();
  return AnsiStr(start, static_cast<unsigned>(end - start));
}

// Steps forward from the start until a step reaches the remembered position and keeps the
// position before that step, so the item before the remembered position becomes current. A step
// that finds nothing (the end of the text) lands on the item of the step before it instead, so that
// a backward walk visits exactly the items a forward walk reports.
template <typename Step>
bool StepBack(const char*& pos, AnsiStr& item, Step step) {
  item.Clear();
  if (pos == nullptr) return false;
  const char* remembered = pos;
  pos = nullptr;
  const char* previous = nullptr;
  bool havePrevious = false;
  for (;;) {
    const char* before = pos;
    if (!step()) {
      if (!havePrevious) {
        pos = nullptr;
        item.Clear();
        return false;
      }
      pos = previous;
      step();
      pos = previous;
      return true;
    }
    if (pos >= remembered) {
      pos = before;
      return true;
    }
    previous = before;
    havePrevious = true;
  }
}

// The start of the last UTF-8 character of a text of n >= 1 bytes.
const char* LastChar(const char* text, unsigned n) {
  const char* p = text + n - 1;
  while (p > text && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) --p;
  return p;
}

}  // namespace

// ---- SliceIterator ----

SliceIterator::SliceIterator(const AnsiStr& text, const AnsiStr& separators)
    : text_(text), pos_(nullptr), separators_(separators) {}

bool SliceIterator::IsSeparator(char c) const {
  unsigned n = separators_.GetLen();
  if (n == 0) return IsWhite(c);
  return memchr(separators_.GetStr(), c, n) != nullptr;
}

bool SliceIterator::ToNext() {
  if (pos_ == nullptr) pos_ = text_.GetStr();
  if (*pos_ == 0) {
    slice_.Clear();
    return HasMore(pos_, slice_);
  }
  const char* start = pos_;
  const char* p = start;
  while (*p != 0 && !IsSeparator(*p)) p = NextChar(p);
  slice_ = CopyRange(start, p);
  pos_ = *p != 0 ? SkipSeparatorChar(p) : p;
  return HasMore(pos_, slice_);
}

bool SliceIterator::ToPrev() {
  return StepBack(pos_, slice_, [this] { return ToNext(); });
}

void SliceIterator::Reset(bool toEnd) {
  slice_.Clear();
  pos_ = toEnd ? text_.GetStr() + text_.GetLen() : nullptr;
}

bool SliceIterator::ToLast() {
  Reset(true);
  return ToPrev();
}

bool SliceIterator::IsLastSliceTerminated() const {
  unsigned n = text_.GetLen();
  if (n == 0) return false;
  return IsSeparator(*LastChar(text_.GetStr(), n));
}

// ---- LineIterator ----

LineIterator::LineIterator(const AnsiStr& text) : text_(text), pos_(nullptr) {}

bool LineIterator::ToNext() {
  if (pos_ == nullptr) pos_ = text_.GetStr();
  if (*pos_ == 0) {
    line_.Clear();
    return HasMore(pos_, line_);
  }
  const char* start = pos_;
  const char* p = start;
  while (*p != 0 && *p != '\n' && *p != '\r') p = NextChar(p);
  line_ = CopyRange(start, p);
  if (*p == '\n') {
    ++p;
  } else if (*p == '\r') {
    ++p;
    if (*p == '\n') ++p;
  }
  pos_ = p;
  return HasMore(pos_, line_);
}

bool LineIterator::ToPrev() {
  return StepBack(pos_, line_, [this] { return ToNext(); });
}

bool LineIterator::IsValid() const { return HasMore(pos_, line_); }

void LineIterator::Reset() {
  line_.Clear();
  pos_ = nullptr;
}

bool LineIterator::ResetToLine(unsigned n) {
  Reset();
  for (unsigned i = 0; i < n; ++i) {
    if (!ToNext()) break;
  }
  return IsValid();
}

bool LineIterator::IsLastLineTerminated() const {
  unsigned n = text_.GetLen();
  if (n == 0) return false;
  char last = text_.GetStr()[n - 1];
  return last == '\n' || last == '\r';
}

// ---- FoldedLineIterator ----

FoldedLineIterator::FoldedLineIterator(const AnsiStr& text, bool keepFoldChar)
    : lines_(text), keepFoldChar_(keepFoldChar) {}

bool FoldedLineIterator::ToNext() {
  AnsiStr logical;
  {
    AnsiStrBuilder out(logical);
    for (;;) {
      lines_.ToNext();
      if (lines_.line_.IsValid()) out.Append(lines_.line_);
      char next = *lines_.pos_;
      if (next != ' ' && next != '\t') break;
      if (!keepFoldChar_) ++lines_.pos_;
    }
  }
  lines_.line_ = logical;
  return HasMore(lines_.pos_, lines_.line_);
}

bool FoldedLineIterator::ToPrev() {
  return StepBack(lines_.pos_, lines_.line_, [this] { return ToNext(); });
}

// ---- TokenIterator ----

TokenIterator::TokenIterator(const AnsiStr& text, const AnsiStr& separators, bool everySeparator)
    : text_(text), pos_(nullptr), separators_(separators), everySeparator_(everySeparator) {}

bool TokenIterator::IsSeparator(char c) const {
  unsigned n = separators_.GetLen();
  if (n == 0) return IsWhite(c);
  return memchr(separators_.GetStr(), c, n) != nullptr;
}

bool TokenIterator::ToNext() {
  if (pos_ == nullptr) {
    pos_ = text_.GetStr();
    if (!everySeparator_) {
      while (*pos_ != 0 && IsSeparator(*pos_)) pos_ = SkipSeparatorChar(pos_);
    }
  }
  const char* start = pos_;
  const char* p = start;
  bool escaped = false;
  char quote = 0;
  while (*p != 0) {
    char c = *p;
    if (quote == 0 && IsSeparator(c)) break;
    if (c == '\\') {
      escaped = !escaped;
    } else {
      if (!escaped) {
        if (quote != 0 && c == quote)
          quote = 0;
        else if (quote == 0 && (c == '"' || c == '\''))
          quote = c;
      }
      escaped = false;
    }
    p = NextChar(p);
  }
  token_ = CopyRange(start, p);
  if (*p != 0) {
    p = SkipSeparatorChar(p);
    if (!everySeparator_) {
      while (*p != 0 && IsSeparator(*p)) p = SkipSeparatorChar(p);
    }
  }
  pos_ = p;
  return HasMore(pos_, token_);
}

bool TokenIterator::ToPrev() {
  return StepBack(pos_, token_, [this] { return ToNext(); });
}

// ---- StrValueIterator ----

StrValueIterator::StrValueIterator(const AnsiStr& text, char open, char close, char escape)
    : text_(text), pos_(nullptr), open_(open), close_(GetClosingQuote(open, close)), escape_(escape) {}

bool StrValueIterator::ToNext() {
  if (pos_ == nullptr) {
    pos_ = text_.GetStr();
    while (*pos_ != 0 && IsWhite(*pos_)) ++pos_;
  }
  const char* start = pos_;
  const char* p = start;
  while (*p != 0 && !IsWhite(*p) && !(open_ != 0 && *p == open_)) p = NextChar(p);
  if (p == start && open_ != 0 && *p == open_) {
    p = NextChar(p);
    while (*p != 0 && *p != close_) {
      if (escape_ != 0 && *p == escape_) {
        ++p;
        if (*p != 0) p = NextChar(p);
        continue;
      }
      p = NextChar(p);
    }
    if (*p != 0) p = NextChar(p);
  }
  value_ = CopyRange(start, p);
  while (*p != 0 && IsWhite(*p)) ++p;
  pos_ = p;
  return HasMore(pos_, value_);
}

bool StrValueIterator::ToPrev() {
  return StepBack(pos_, value_, [this] { return ToNext(); });
}

AnsiStr StrValueIterator::GetStrValue() const {
  if (escape_ != 0) return ExtendedEscapeUnQuote(value_, open_, close_, escape_);
  return SimpleUnQuote(value_, open_, close_);
}

// ---- CharIterator ----

bool CharIterator::ToNext() {
  if (pos_ == nullptr) pos_ = text_.GetStr();
  else pos_ = AnsiChar::GetNext(pos_);
  return *pos_ != 0;
}

void CharIterator::SetHeadLen(unsigned index) {
  const unsigned length = text_.GetLen();
  pos_ = text_.GetStr() + (index < length ? index : length);
}

unsigned CharIterator::GetHeadLen() const {
  return pos_ != nullptr ? static_cast<unsigned>(pos_ - text_.GetStr()) : 0;
}

AnsiStr CharIterator::GetTail() const { return text_.GetTail(GetHeadLen()); }

AnsiStr CharIterator::GetChar() const {
  if (!IsValid()) return AnsiStr();
  const char* after = AnsiChar::GetNext(pos_);
  return AnsiStr(pos_, static_cast<unsigned>(after - pos_));
}

}  // namespace QivGuiBase
