// Quoting and unescaping. Results are built by appending unchanged runs in one piece, so a text
// without anything to undo costs a single copy, or none where the argument can be shared.
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/strings/codepoint_internal.h"

#include <string.h>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/strings/format.h"

namespace QivGuiBase {

namespace {

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Bytes of the character at p: the byte and the continuation bytes after it, not past end.
unsigned CharBytes(const char* p, const char* end) {
  const char* q = p + 1;
  while (q < end && IsContinuation(static_cast<unsigned char>(*q))) ++q;
  return static_cast<unsigned>(q - p);
}

void Put(AnsiStr& out, const char* from, const char* to) {
  if (to > from) out.Append(AnsiSubStr(from, static_cast<unsigned>(to - from)));
}

bool StartsWith(const char* p, const char* end, const char* word, unsigned n) {
  return static_cast<size_t>(end - p) >= n && memcmp(p, word, n) == 0;
}

struct Named {
  const char* text;
  unsigned len;
  char c;
};

const Named kHtmlFour[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}};
const Named kXmlFive[] = {
    {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};

template <unsigned N>
AnsiStr ReplaceNamed(const AnsiStr& text, const Named (&names)[N], bool numeric) {
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  const char* amp = static_cast<const char*>(memchr(p, '&', end - p));
  if (amp == nullptr) return text;
  AnsiStr out;
  const char* run = p;
  while (amp != nullptr) {
    const char* next = amp + 1;
    bool done = false;
    for (const Named& n : names) {
      if (StartsWith(amp, end, n.text, n.len)) {
        Put(out, run, amp);
        out.Append(n.c);
        next = amp + n.len;
        run = next;
        done = true;
        break;
      }
    }
    if (!done && numeric && next < end && *next == '#') {
      unsigned cp;
      const char* refEnd;
      if (ReadNumericCharRef(amp, cp, &refEnd, end)) {
        Put(out, run, amp);
        Internal::AppendCodePoint(out, cp);
        next = refEnd;
        run = next;
      }
    }
    amp = next < end ? static_cast<const char*>(memchr(next, '&', end - next)) : nullptr;
  }
  Put(out, run, end);
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

char GetClosingQuote(char open, char close) {
  if (close != 0) return close;
  switch (open) {
    case '(': return ')';
    case '<': return '>';
    case '[': return ']';
    case '{': return '}';
    default: return open;
  }
}

AnsiStr SimpleQuote(const AnsiStr& text) { return SimpleQuote(text, '"', '"'); }

AnsiStr SimpleQuote(const AnsiStr& text, char open, char close) {
  close = GetClosingQuote(open, close);
  AnsiStr out;
  out.Append(open);
  out.Append(text);
  out.Append(close);
  return out;
}

AnsiStr SimpleUnQuote(const AnsiStr& text) {
  char c = text[0u];
  if (c == '"' || c == '\'') return SimpleUnQuote(text, c, c);
  return text;
}

AnsiStr SimpleUnQuote(const AnsiStr& text, char open, char close) {
  close = GetClosingQuote(open, close);
  unsigned n = text.GetLen();
  const char* p = text.GetStr();
  if (n < 2 || p[0] != open) return text;
  unsigned last = n - 1;
  while (last > 0 && IsContinuation(static_cast<unsigned char>(p[last]))) --last;
  // The opening quote cannot double as the closing one.
  if (last == 0 || p[last] != close) return text;
  return AnsiStr(p + 1, last - 1);
}

AnsiStr UnEscape(const AnsiStr& text, char escape) {
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  const char* esc = static_cast<const char*>(memchr(p, escape, end - p));
  if (esc == nullptr) return text;
  AnsiStr out;
  const char* run = p;
  const char* q = p;
  while (q < end) {
    unsigned n = CharBytes(q, end);
    if (*q == escape) {
      // The escape is one byte: continuation bytes after it belong to the escaped character.
      Put(out, run, q);
      ++q;
      run = q;
      if (q < end) q += CharBytes(q, end);  // copied with the next run, never an escape
      continue;
    }
    q += n;
  }
  Put(out, run, end);
  return out;
}

AnsiStr UnEscapeHTML(const AnsiStr& text) { return ReplaceNamed(text, kHtmlFour, false); }

AnsiStr UnEscapeHTML(const AnsiStr& text, bool all) {
  if (!all) return UnEscapeHTML(text);
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  const char* amp = static_cast<const char*>(memchr(p, '&', end - p));
  if (amp == nullptr) return text;
  AnsiStr out;
  const char* run = p;
  while (amp != nullptr) {
    Put(out, run, amp);
    const char* cursor = amp;
    if (!HTMLEntity2Char(out, cursor, end)) {
      out.Append('&');
      cursor = amp + 1;
    }
    run = cursor;
    amp = cursor < end ? static_cast<const char*>(memchr(cursor, '&', end - cursor)) : nullptr;
  }
  Put(out, run, end);
  return out;
}

AnsiStr UnEscapeXML(const AnsiStr& text) { return ReplaceNamed(text, kXmlFive, true); }

AnsiStr UnEscapeLabel(const AnsiStr& text) {
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  const char* amp = static_cast<const char*>(memchr(p, '&', end - p));
  if (amp == nullptr) return text;
  AnsiStr out;
  const char* run = p;
  const char* q = p;
  while (q < end) {
    if (*q == '&') {
      Put(out, run, q);
      ++q;
      run = q;
      // The character after the marker is kept as it is, so "&&" leaves one ampersand.
      if (q < end) q += CharBytes(q, end);
      continue;
    }
    q += CharBytes(q, end);
  }
  Put(out, run, end);
  return out;
}

AnsiStr UnEscapeURL(const AnsiStr& text) {
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  const char* pct = static_cast<const char*>(memchr(p, '%', end - p));
  if (pct == nullptr) return text;
  AnsiStr out;
  const char* run = p;
  while (pct != nullptr) {
    Put(out, run, pct);
    if (end - pct < 3) {
      SetErrorMessage(FmtArgs("Invalid escape sequence '%s'", AnsiStr(pct, static_cast<unsigned>(end - pct)).GetStr()));
      return out;
    }
    int high = HexValue(pct[1]);
    int low = HexValue(pct[2]);
    if (high < 0 || low < 0) {
      // Nothing is lost: the three bytes stay as they were.
      SetErrorMessage(FmtArgs("Invalid base16 character '%c'", low < 0 ? pct[2] : pct[1]));
      out.Append(AnsiSubStr(pct, 3));
    } else {
      out.Append(static_cast<char>(high * 16 + low));
    }
    run = pct + 3;
    pct = run < end ? static_cast<const char*>(memchr(run, '%', end - run)) : nullptr;
  }
  Put(out, run, end);
  return out;
}

bool ReadNumericCharRef(const char* text, unsigned& codePoint, const char** end, const char* limit) {
  codePoint = 0;
  if (text == nullptr) return false;
  if (limit == nullptr) limit = text + strlen(text);
  if (limit - text < 2 || text[0] != '&' || text[1] != '#') return false;
  const char* p = text + 2;
  bool hex = false;
  if (p < limit && (*p == 'x' || *p == 'X')) {
    hex = true;
    ++p;
  }
  if (p >= limit) return false;
  while (p < limit && *p != ';') {
    int d = hex ? HexValue(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
    if (d < 0) return false;
    codePoint = codePoint * (hex ? 16u : 10u) + static_cast<unsigned>(d);
    if (codePoint > 0x10FFFF) return false;
    ++p;
  }
  if (p < limit) ++p;  // the semicolon
  if (codePoint == 0) return false;
  if (end != nullptr) *end = p;
  return true;
}

}  // namespace QivGuiBase
