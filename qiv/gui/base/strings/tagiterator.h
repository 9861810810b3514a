// A light scanner over the tags of an HTML or XML text (UTF-8 bytes).
//
// It never builds a tree or checks nesting; comments and CDATA sections are skipped. Names and
// values are held as byte offsets from the start of the text and copied only when asked for, so a
// caller's buffer can be scanned in place. A tag not closed before the end of the text is never
// reported.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class QIVGUI_API TagIterator {
 public:
  // One attribute; without a value, value start = value end = name end.
  struct Metrics {
    DWORD nameStart;
    DWORD nameEnd;
    DWORD valueStart;
    DWORD valueEnd;
  };

  struct Tag {
    bool opening;
    bool closing;  // a closing or self-closing tag
    AnsiStr prefix;
    AnsiStr name;
  };

  // An empty filter passes every tag; otherwise names equal to it ignoring case.
  TagIterator(const AnsiStr& filter, const AnsiStr& text);
  // With copy set the bytes up to count or a NUL are copied; otherwise the caller's count bytes are
  // scanned in place and must stay alive and unchanged.
  TagIterator(const AnsiStr& filter, const char* text, unsigned count, bool copy);
  TagIterator(const TagIterator& other);
  TagIterator& operator=(const TagIterator& other);
  ~TagIterator() = default;

  bool ToNext();
  bool ToPrev();

  // The raw name; a closing tag's name begins with /.
  AnsiStr GetTagName() const;
  void GetTag(Tag& tag) const;
  // The raw name behind its first colon; the part before it goes to prefix (null when none).
  AnsiStr GetXmlTagName(AnsiStr* prefix) const;

  unsigned GetAttributeCount() const { return attributes_.GetCount(); }
  // The index of the first attribute of that name (after entity resolution); the count when none.
  unsigned FindAttribute(const char* name, bool ignoreCase) const;
  // Entity-resolved name and value; empty for an index at or above the count.
  AnsiStr GetAttributeName(unsigned index) const;
  AnsiStr GetAttributeValue(unsigned index) const;
  AnsiStr GetXmlAttributeName(unsigned index, AnsiStr* prefix) const;
  AnsiStr GetXmlAttributeValue(unsigned index) const;
  // which: 0 name start, 1 name end, 2 value start, 3 value end (above 3 means 3).
  DWORD GetAttributeOffset(unsigned index, unsigned which);
  // which: 0 name start, 1 name end, 2 close, 3 end (above 3 means 3).
  DWORD GetTagOffset(unsigned which) const;

 private:
  void InitMetrics();
  void SetPtrEnd(const TagIterator& other);
  const char* GetBase() const { return external_ != nullptr ? external_ : text_.GetStr(); }
  AnsiStr GetPiece(DWORD start, DWORD end) const;
  bool GetMetrics(unsigned index, Metrics& m) const;
  bool HasTag() const { return tagEnd_ != 0; }

  AnsiStr text_;
  const char* pos_;
  const char* external_;
  const char* end_;
  AnsiStr filter_;
  DWORD nameStart_;
  DWORD nameEnd_;
  DWORD close_;
  DWORD tagEnd_;
  Array<Metrics> attributes_;
};

}  // namespace QivGuiBase
