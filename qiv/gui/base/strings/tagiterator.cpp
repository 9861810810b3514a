/*
 * Walks through the tags of an HTML or XML text and records where each one's name, attributes and
 * end lie, as offsets from the start of the text. ToNext does the parsing; the getters cut pieces
 * out by these offsets, most of them unescaping or splitting at a colon as they do so. The
 * position is null before the first step and otherwise marks the '<' where the next search begins,
 * or the end. ToPrev rescans from the start. The getters describe the tag of the last successful
 * step; after a failed step they have nothing to return.
 */
#include "qiv/gui/base/strings/tagiterator.h"

#include <cstring>

#include "qiv/gui/base/values/quote.h"

namespace QivGuiBase {

namespace {

// A fixed set, independent of the locale; form feed and vertical tab count as part of a name or
// value.
bool IsTagWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* SkipWhite(const char* p, const char* end) {
  while (p < end && IsTagWhite(*p)) ++p;
  return p;
}

const char* FindLt(const char* p, const char* end) {
  // Also keeps a negative distance from becoming a huge size_t for memchr.
  if (p >= end) return end;
  const void* lt = memchr(p, '<', static_cast<size_t>(end - p));
  return lt != nullptr ? static_cast<const char*>(lt) : end;
}

// The first occurrence of the 3-byte terminator in [p, end), or null.
const char* Find3(const char* p, const char* end, const char* what) {
  // The distance is tested before three bytes are read, so the search never looks past end.
  for (; end - p >= 3; ++p) {
    if (p[0] == what[0] && p[1] == what[1] && p[2] == what[2]) return p;
  }
  return nullptr;
}

// Splits at the first colon: "a:b:c" gives the prefix "a" and the name "b:c". Without a colon the
// prefix is cleared, so the caller never sees an old one.
AnsiStr SplitAtColon(const AnsiStr& raw, AnsiStr* prefix) {
  unsigned n = raw.GetLen();
  unsigned colon = raw.Find(':');
  if (colon >= n) {
    if (prefix != nullptr) prefix->Clear();
    return raw;
  }
  if (prefix != nullptr) *prefix = colon == 0 ? AnsiStr() : raw.Copy(colon);
  return raw.GetTail(colon + 1);
}

}  // namespace

TagIterator::TagIterator(const AnsiStr& filter, const AnsiStr& text)
    : text_(text), pos_(nullptr), external_(nullptr), end_(nullptr), filter_(filter), nameStart_(0), nameEnd_(0),
      close_(0), tagEnd_(0) {
  end_ = text_.GetStr() + text_.GetLen();
}

// With copy false the iterator only points into the caller's memory, which must outlive it and
// stay unchanged. A null text always takes the copying branch, so external_ is never set to null
// there.
TagIterator::TagIterator(const AnsiStr& filter, const char* text, unsigned count, bool copy)
    : pos_(nullptr), external_(nullptr), end_(nullptr), filter_(filter), nameStart_(0), nameEnd_(0), close_(0),
      tagEnd_(0) {
  if (copy || text == nullptr) {
    text_ = AnsiStr(AnsiSubStr(text, count, true));
    end_ = text_.GetStr() + text_.GetLen();
  } else {
    external_ = text;
    end_ = text + count;
  }
}

TagIterator::TagIterator(const TagIterator& other)
    : text_(other.text_), pos_(nullptr), external_(nullptr), end_(nullptr), filter_(other.filter_),
      nameStart_(other.nameStart_), nameEnd_(other.nameEnd_), close_(other.close_), tagEnd_(other.tagEnd_),
      attributes_(other.attributes_) {
  // The pointers can't simply be taken over, as they have to point into this object's own text.
  SetPtrEnd(other);
}

TagIterator& TagIterator::operator=(const TagIterator& other) {
  if (this == &other) return *this;
  text_ = other.text_;
  filter_ = other.filter_;
  attributes_ = other.attributes_;
  nameStart_ = other.nameStart_;
  nameEnd_ = other.nameEnd_;
  close_ = other.close_;
  tagEnd_ = other.tagEnd_;
  // Has to follow the assignment of text_, because the pointers are rebuilt from this object's
  // base.
  SetPtrEnd(other);
  return *this;
}

// Carries pos_ and end_ over as distances from the base: 12 bytes into the other text becomes 12
// bytes into this one. external_ is set first, since the base depends on it. A null position stays
// null and still means that the walk hasn't begun.
void TagIterator::SetPtrEnd(const TagIterator& other) {
  external_ = other.external_;
  const char* base = GetBase();
  const char* otherBase = other.GetBase();
  pos_ = other.pos_ != nullptr ? base + (other.pos_ - otherBase) : nullptr;
  end_ = base + (other.end_ - otherBase);
}

// With all offsets zero each piece has its end at its start, which GetPiece turns into an empty
// string.
void TagIterator::InitMetrics() {
  nameStart_ = nameEnd_ = close_ = tagEnd_ = 0;
  attributes_.Clear();
}

// Returns the next tag that passes the filter. Tags that don't pass are still parsed in full,
// because a '>' inside a quoted value, as in title="x>y", must not end them.
bool TagIterator::ToNext() {
  InitMetrics();
  const char* base = GetBase();
  const char* end = end_;
  if (pos_ == nullptr) pos_ = FindLt(base, end);
  unsigned filterLen = filter_.GetLen();
  while (pos_ < end) {
    const char* s = pos_ + 1;

    if (s < end && *s == '!' && end - s >= 3) {
      const char* term = nullptr;
      const char* after = nullptr;
      if (s[1] == '-' && s[2] == '-') {
        // The search starts behind the opening dashes, so "<!-->" isn't closed by its own. A
        // comment or CDATA section without an end isn't skipped but read as an ordinary tag.
        term = Find3(s + 3, end, "-->");
      } else if (end - s >= 8 && memcmp(s, "![CDATA[", 8) == 0) {
        term = Find3(s + 8, end, "]]>");
      }
      if (term != nullptr) {
        after = term + 3;
        pos_ = FindLt(after, end);
        continue;
      }
    }

    // The name.
    const char* p = s;
    const char* nameEnd = nullptr;
    const char* closeAt = nullptr;
    while (p < end) {
      char c = *p;
      if (IsTagWhite(c)) {
        nameEnd = p;
        p = SkipWhite(p, end);
        break;
      }
      // A slash ends the name only as part of "/>"; elsewhere it belongs to it, so "</b>" has the
      // name "/b".
      if (c == '/' && p + 1 < end && p[1] == '>') {
        nameEnd = p;
        closeAt = p;
        break;
      }
      if (c == '>') {
        nameEnd = p;
        closeAt = p;
        break;
      }
      ++p;
    }
    if (nameEnd == nullptr) break;

    unsigned nameLen = static_cast<unsigned>(nameEnd - s);
    // An empty name, as in "<>", never matches. The filter ignores case but needs the same length,
    // so "b" finds "<B>" and not "</b>".
    bool match = nameLen != 0 &&
                 (filterLen == 0 || (nameLen == filterLen && AnsiStr::NCompare(s, filter_.GetStr(), nameLen, true) == 0));

    // The attributes.
    while (closeAt == nullptr && p < end) {
      const char* ns = p;
      const char* ne = nullptr;
      const char* vs = nullptr;
      const char* ve = nullptr;
      while (p < end) {
        char c = *p;
        if (IsTagWhite(c)) {
          ne = p;
          p = SkipWhite(p, end);
          // White space may surround the equals sign: a = "1" is one attribute with a value.
          if (p < end && *p == '=') {
            p = SkipWhite(p + 1, end);
            vs = p;
          }
          break;
        }
        if (c == '=') {
          ne = p;
          p = SkipWhite(p + 1, end);
          vs = p;
          break;
        }
        if ((c == '/' && p + 1 < end && p[1] == '>') || c == '>') {
          ne = p;
          closeAt = p;
          break;
        }
        ++p;
      }
      if (ne == nullptr) break;
      if (vs != nullptr) {
        if (p >= end) break;
        if (*p == '"' || *p == '\'') {
          char quote = *p++;
          vs = p;
          while (p < end && *p != quote) ++p;
          // An unclosed quote leaves closeAt null, which ends the whole walk.
          if (p >= end) break;
          ve = p;
          p = SkipWhite(p + 1, end);
        } else {
          while (p < end && !IsTagWhite(*p) && *p != '>') ++p;
          // An unquoted value ends at white space or '>' only, so in <a href=x/> the slash is part
          // of the value and the tag isn't self-closing.
          ve = p;
          if (p >= end) break;
          if (*p == '>')
            closeAt = p;
          else
            p = SkipWhite(p, end);
        }
      } else {
        // An attribute without a value gets an empty range.
        vs = ve = ne;
      }
      // Drops nameless pieces, such as the empty one between the blank and '>' in "<a >".
      if (match && ne > ns) {
        attributes_.Append(Metrics{static_cast<DWORD>(ns - base), static_cast<DWORD>(ne - base),
                                   static_cast<DWORD>(vs - base), static_cast<DWORD>(ve - base)});
      }
    }
    if (closeAt == nullptr) break;

    const char* tagEnd = closeAt + (*closeAt == '/' ? 2 : 1);
    pos_ = FindLt(tagEnd, end);
    if (match) {
      nameStart_ = static_cast<DWORD>(s - base);
      nameEnd_ = static_cast<DWORD>(nameEnd - base);
      close_ = static_cast<DWORD>(closeAt - base);
      tagEnd_ = static_cast<DWORD>(tagEnd - base);
      return true;
    }
    attributes_.Clear();
  }
  InitMetrics();
  // The end and not null, since null would start the walk again.
  pos_ = end;
  return false;
}

// A step that finds no tag lands on the tag of the step before it, so that a backward walk visits
// exactly the tags a forward walk reports.
bool TagIterator::ToPrev() {
  // Steps forward from the start until the position reaches the remembered one, then sets it back
  // to where that tag's search began. After ToNext has reported the third tag, the first call
  // therefore reports the third again and the next one the second.
  InitMetrics();
  if (pos_ == nullptr) return false;
  const char* remembered = pos_;
  pos_ = nullptr;
  const char* previous = nullptr;
  bool havePrevious = false;
  for (;;) {
    const char* before = pos_;
    if (!ToNext()) {
      if (!havePrevious) {
        pos_ = nullptr;
        return false;
      }
      pos_ = previous;
      // Reads the last tag found once more, because the failed step has wiped its offsets.
      ToNext();
      pos_ = previous;
      return true;
    }
    if (pos_ >= remembered) {
      pos_ = before;
      return true;
    }
    previous = before;
    havePrevious = true;
  }
}

AnsiStr TagIterator::GetPiece(DWORD start, DWORD end) const {
  if (end <= start) return AnsiStr();
  return AnsiStr(AnsiSubStr(GetBase() + start, end - start, true));
}

bool TagIterator::GetMetrics(unsigned index, Metrics& m) const {
  if (index >= attributes_.GetCount()) return false;
  // A copy of the handle reads without the out-of-range path, which may allocate.
  Array<Metrics> attributes(attributes_);
  m = attributes[static_cast<int>(index)];
  return true;
}

AnsiStr TagIterator::GetTagName() const { return GetPiece(nameStart_, nameEnd_); }

void TagIterator::GetTag(Tag& tag) const {
  // GetTagName split as GetXmlTagName splits it, cut straight from the text: every tag of a walk
  // comes here, and the whole name as a string of its own would be one more copy.
  const AnsiSubStr whole = nameEnd_ > nameStart_ ? AnsiSubStr(GetBase() + nameStart_, nameEnd_ - nameStart_, true)
                                                 : AnsiSubStr(nullptr, 0);
  const char* name = whole.GetLen() != 0 ? static_cast<const char*>(whole) : "";
  unsigned length = whole.GetLen();
  // The slash is removed before the split, so "</svg:g>" gives the prefix "svg" and the name "g".
  if (length != 0 && name[0] == '/') {
    tag.opening = false;
    tag.closing = true;
    ++name;
    --length;
  } else {
    tag.opening = true;
    // "<br/>" is both opening and closing.
    tag.closing = HasTag() && GetBase()[close_] == '/';
  }
  const char* colon = length != 0 ? static_cast<const char*>(memchr(name, ':', length)) : nullptr;
  if (colon == nullptr) {
    tag.prefix.Clear();
    tag.name = AnsiStr(AnsiSubStr(name, length));
    return;
  }
  const unsigned at = static_cast<unsigned>(colon - name);
  tag.prefix = at == 0 ? AnsiStr() : AnsiStr(AnsiSubStr(name, at));
  tag.name = AnsiStr(AnsiSubStr(colon + 1, length - at - 1));
}

// The slash of a closing tag is kept, so "</svg:g>" gives the prefix "/svg".
AnsiStr TagIterator::GetXmlTagName(AnsiStr* prefix) const { return SplitAtColon(GetTagName(), prefix); }

// Gives the first match among duplicates, or the attribute count if there is none. Names are
// compared after unescaping.
unsigned TagIterator::FindAttribute(const char* name, bool ignoreCase) const {
  unsigned count = GetAttributeCount();
  const char* wanted = name != nullptr ? name : "";
  for (unsigned i = 0; i < count; ++i) {
    AnsiStr attribute = GetAttributeName(i);
    bool equal = ignoreCase ? AnsiStr::Compare(attribute.GetStr(), wanted, true) == 0
                            : strcmp(attribute.GetStr(), wanted) == 0;
    if (equal) return i;
  }
  return count;
}

AnsiStr TagIterator::GetAttributeName(unsigned index) const {
  Metrics m;
  if (!GetMetrics(index, m)) return AnsiStr();
  return UnEscapeHTML(GetPiece(m.nameStart, m.nameEnd), true);
}

AnsiStr TagIterator::GetAttributeValue(unsigned index) const {
  Metrics m;
  if (!GetMetrics(index, m)) return AnsiStr();
  return UnEscapeHTML(GetPiece(m.valueStart, m.valueEnd), true);
}

AnsiStr TagIterator::GetXmlAttributeName(unsigned index, AnsiStr* prefix) const {
  Metrics m;
  if (!GetMetrics(index, m)) {
    if (prefix != nullptr) prefix->Clear();
    return AnsiStr();
  }
  return SplitAtColon(GetPiece(m.nameStart, m.nameEnd), prefix);
}

AnsiStr TagIterator::GetXmlAttributeValue(unsigned index) const {
  Metrics m;
  if (!GetMetrics(index, m)) return AnsiStr();
  return UnEscapeXML(GetPiece(m.valueStart, m.valueEnd));
}

DWORD TagIterator::GetAttributeOffset(unsigned index, unsigned which) {
  const Metrics& m = attributes_[static_cast<int>(index)];
  switch (which) {
    case 0:
      return m.nameStart;
    case 1:
      return m.nameEnd;
    case 2:
      return m.valueStart;
    default:
      return m.valueEnd;
  }
}

// For "<b>" at the start of the text the offsets are 1, 2, 2 and 3; the last lies just behind the
// '>'.
DWORD TagIterator::GetTagOffset(unsigned which) const {
  switch (which) {
    case 0:
      return nameStart_;
    case 1:
      return nameEnd_;
    case 2:
      return close_;
    default:
      return tagEnd_;
  }
}

}  // namespace QivGuiBase
