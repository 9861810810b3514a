// Forward-and-backward splitters of a UTF-8 text held in an AnsiStr.
//
// Each iterator shares the caller's text and copies every item into its own string, so items stay
// valid after further steps. The position is null before the first step; after a forward step it
// points just behind the item and what ended it, at the NUL at the end of the text. A step reports
// true when text follows the position or the item is not empty, so an empty item in the middle of
// the text is reported and a step at the end is not.
//
// Stepping backwards re-scans from the start of the text; its cost grows with the position.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// Slices between separator bytes; an empty separator set means white space.
class QIVGUI_API SliceIterator {
 public:
  SliceIterator(const AnsiStr& text, const AnsiStr& separators);
  SliceIterator(const SliceIterator&) = delete;
  SliceIterator& operator=(const SliceIterator&) = delete;

  bool ToNext();
  bool ToPrev();
  const AnsiStr& GetSlice() const { return slice_; }
  const AnsiStr& GetNext() {
    ToNext();
    return slice_;
  }
  bool IsLast() const { return pos_ != nullptr && *pos_ == 0; }
  void Reset(bool toEnd = false);
  bool ToLast();
  const AnsiStr& GetLast() {
    ToLast();
    return slice_;
  }
  bool IsLastSliceTerminated() const;

 private:
  bool IsSeparator(char c) const;

  AnsiStr text_;
  const char* pos_;
  AnsiStr slice_;
  AnsiStr separators_;
};

// Lines ended by CR, LF or CR LF.
class QIVGUI_API LineIterator {
 public:
  explicit LineIterator(const AnsiStr& text);
  LineIterator(const LineIterator&) = delete;
  LineIterator& operator=(const LineIterator&) = delete;

  bool ToNext();
  bool ToPrev();
  const AnsiStr& GetLine() const { return line_; }
  const AnsiStr& GetNext() {
    ToNext();
    return line_;
  }
  bool IsLast() const { return pos_ != nullptr && *pos_ == 0; }
  bool IsValid() const;
  explicit operator bool() const { return IsValid(); }
  void Reset();
  bool ResetToLine(unsigned n);
  bool IsLastLineTerminated() const;

 private:
  friend class FoldedLineIterator;

  AnsiStr text_;
  const char* pos_;
  AnsiStr line_;
};

// Logical lines: a line that begins with a space or tab continues the one before it. With
// keepFoldChar clear that one space or tab is dropped.
class QIVGUI_API FoldedLineIterator {
 public:
  FoldedLineIterator(const AnsiStr& text, bool keepFoldChar);
  FoldedLineIterator(const FoldedLineIterator&) = delete;
  FoldedLineIterator& operator=(const FoldedLineIterator&) = delete;

  bool ToNext();
  bool ToPrev();
  const AnsiStr& GetLine() const { return lines_.line_; }
  bool IsLast() const { return lines_.IsLast(); }

 private:
  LineIterator lines_;
  bool keepFoldChar_;
};

// Tokens between separators (white space for an empty set); double quotes and apostrophes group,
// a backslash escapes a quote. With everySeparator clear runs of separators count as one and
// separators before the first token are skipped. Tokens keep their quotes and backslashes.
class QIVGUI_API TokenIterator {
 public:
  TokenIterator(const AnsiStr& text, const AnsiStr& separators, bool everySeparator);
  TokenIterator(const TokenIterator&) = delete;
  TokenIterator& operator=(const TokenIterator&) = delete;

  bool ToNext();
  bool ToPrev();
  const AnsiStr& GetToken() const { return token_; }
  bool IsLast() const { return pos_ != nullptr && *pos_ == 0; }

 private:
  bool IsSeparator(char c) const;

  AnsiStr text_;
  const char* pos_;
  AnsiStr token_;
  AnsiStr separators_;
  bool everySeparator_;
};

// White-space separated values, each plain or enclosed from the opening to the next closing
// character (no nesting). A closing character of 0 is the partner of the opening one.
class QIVGUI_API StrValueIterator {
 public:
  StrValueIterator(const AnsiStr& text, char open, char close = 0, char escape = 0);
  StrValueIterator(const StrValueIterator&) = delete;
  StrValueIterator& operator=(const StrValueIterator&) = delete;

  bool ToNext();
  bool ToPrev();
  // The value with its enclosing characters, as scanned.
  const AnsiStr& GetValue() const { return value_; }
  // The value without its enclosing characters (escapes removed when an escape character is set).
  AnsiStr GetStrValue() const;
  bool IsLast() const { return pos_ != nullptr && *pos_ == 0; }

 private:
  AnsiStr text_;
  const char* pos_;
  AnsiStr value_;
  AnsiStr spare_;
  char open_;
  char close_;
  char escape_;
};

// A byte position in a UTF-8 text that steps one character at a time. The position is unset at
// first; the first step sets it to the start.
class QIVGUI_API CharIterator {
 public:
  explicit CharIterator(const AnsiStr& text) : text_(text) {}

  // Moves to the next character (to the first one from the unset position); false at the end.
  bool ToNext();
  void Reset() { pos_ = nullptr; }
  // Sets the position to a byte index, the end for an index beyond it.
  void SetHeadLen(unsigned index);
  // The position is set and not at the end.
  bool IsValid() const { return pos_ != nullptr && *pos_ != 0; }
  // The byte index of the position (0 while unset).
  unsigned GetHeadLen() const;
  // The text from the position to the end (the whole text while unset).
  AnsiStr GetTail() const;
  // The text before the position.
  AnsiStr GetHead() const { return text_.GetHead(GetHeadLen()); }
  // The bytes of the character at the position (empty at the end or while unset).
  AnsiStr GetChar() const;

 private:
  AnsiStr text_;
  const char* pos_ = nullptr;
};

}  // namespace QivGuiBase
