// Escaping and the UTF-8 checks. Unchanged runs are appended in one piece; the UTF-8 rules are the
// strict ones of the Unicode standard, so overlong forms, surrogates and values above U+10FFFF
// count as ill-formed everywhere.
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/strings/codepoint_internal.h"

#include <string.h>

#include "qiv/gui/base/diagnostics/exceptionfilter_internal.h"
#include "qiv/gui/base/values/quote.h"

namespace QivGuiBase {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Counts the byte at p and the continuation bytes after it, without checking that they form a
// character. p must be below end, so the result is at least 1 and a loop stepping by it ends. A
// stray continuation byte joins the run before it: C3 A9 A9 counts as 3.
unsigned CharBytes(const char* p, const char* end) {
  const char* q = p + 1;
  while (q < end && IsContinuation(static_cast<unsigned char>(*q))) ++q;
  return static_cast<unsigned>(q - p);
}

// Length of the well-formed character at p with avail bytes readable, 0 when none begins there.
unsigned WellFormed(const unsigned char* p, size_t avail) {
  // Read before avail is looked at, so callers must pass at least one byte.
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  unsigned n;
  // Bounds of the second byte. Just four lead bytes narrow them; any further bytes use the full 80
  // to BF range.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c == 0xE0) {
    // E0 followed by 80 to 9F would spell a value below U+0800, which fits in two bytes.
    n = 3, lo = 0xA0;
  } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
    n = 3;
  } else if (c == 0xED) {
    // ED followed by A0 to BF would be a surrogate, U+D800 to U+DFFF.
    n = 3, hi = 0x9F;
  } else if (c == 0xF0) {
    // F0 followed by 80 to 8F would spell a value below U+10000, which fits in three bytes.
    n = 4, lo = 0x90;
  } else if (c >= 0xF1 && c <= 0xF3) {
    n = 4;
  } else if (c == 0xF4) {
    // F4 8F BF BF is U+10FFFF, the last code point.
    n = 4, hi = 0x8F;
  } else {
    // Stray continuation bytes, C0 and C1 (which could lead overlong forms only) and F5 to FF.
    return 0;
  }
  if (avail < n) return 0;
  // The bytes are tested strictly in order, each before the next is read. The check of
  // NUL-terminated texts passes 4 as avail without knowing the real length and relies on this to
  // stop at the NUL.
  if (p[1] < lo || p[1] > hi) return 0;
  for (unsigned i = 2; i < n; ++i)
    if (!IsContinuation(p[i])) return 0;
  return n;
}

// Needs an n that WellFormed returned for p; nothing is checked again. The mask keeps the payload
// of the lead byte: 1F, 0F or 07 for n of 2, 3 or 4. E2 82 AC gives 2, then 82, then 20AC (hex).
unsigned Decode(const unsigned char* p, unsigned n) {
  if (n == 1) return p[0];
  unsigned cp = p[0] & (0x7F >> n);
  for (unsigned i = 1; i < n; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return cp;
}

// Appends the pending bytes from..to. An empty run is skipped, as happens between two neighbouring
// replacements.
void Put(AnsiStr& out, const char* from, const char* to) {
  if (to > from) out.Append(AnsiSubStr(from, static_cast<unsigned>(to - from)));
}

// Per-byte replacement: a null result copies the byte.
template <typename Replace>
AnsiStr ReplaceBytes(const AnsiStr& text, Replace replace) {
  // The bytes from run to q are always those seen but not yet written. Replacements may point into
  // buf, which the next call overwrites, so each one is appended before the loop goes on.
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  AnsiStr out;
  const char* run = p;
  char buf[4];
  for (const char* q = p; q < end; ++q) {
    AnsiSubStr by = replace(static_cast<unsigned char>(*q), buf);
    if (by.GetLen() == 0) continue;
    Put(out, run, q);
    out.Append(by);
    run = q + 1;
  }
  // Each replacement moves run past p, so equality means that nothing was replaced and the
  // argument itself can be returned.
  if (run == p) return text;
  Put(out, run, end);
  return out;
}

// The escaped character is written whole: escaping only its first byte would drop the rest.
AnsiStr EscapeChars(const AnsiStr& text, const char* chars, unsigned count, char escape, char open, char close) {
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  AnsiStr out;
  if (open != 0) out.Append(open);
  const char* run = p;
  for (const char* q = p; q < end;) {
    unsigned n = CharBytes(q, end);
    char c = *q;
    // The tests against 0 keep an unused mark from matching a NUL byte inside the text. The count
    // test comes before memchr because ExtendedEscapeQuote passes a null chars pointer.
    bool hit = (c == escape && escape != 0) || (open != 0 && c == open) || (close != 0 && c == close) ||
               (count != 0 && memchr(chars, c, count) != nullptr);
    if (hit) {
      Put(out, run, q);
      out.Append(escape);
      // The run restarts at the character itself, not behind it, so the next Put writes it after
      // its escape. For the same reason run may still equal p after a hit on the first character,
      // and the "nothing changed" shortcut of ReplaceBytes cannot be used here.
      run = q;
    }
    q += n;
  }
  Put(out, run, end);
  if (close != 0) out.Append(close);
  return out;
}

// A linear search in which the first row with the code point wins. Null makes Char2HTMLEntity fall
// back to the numeric form.
const HtmlEntityRow* FindByCode(unsigned cp) {
  unsigned count;
  const HtmlEntityRow* rows = GetHtmlEntityTable(count);
  for (unsigned i = 0; i < count; ++i)
    if (rows[i].codePoint == cp) return &rows[i];
  return nullptr;
}

const HtmlEntityRow* FindByName(const char* name, unsigned n) {
  if (n == 0) return nullptr;
  unsigned count;
  const HtmlEntityRow* rows = GetHtmlEntityTable(count);
  // The name is counted and may hold a NUL, which would end a comparison of C texts early.
  for (unsigned i = 0; i < count; ++i)
    if (strlen(rows[i].name) == n && memcmp(rows[i].name, name, n) == 0) return &rows[i];
  return nullptr;
}

// The counted repair: well-formed characters move down over the gaps; returns the new length.
size_t Repair(char* text, size_t length, char replacement, bool& clean) {
  unsigned char* p = reinterpret_cast<unsigned char*>(text);
  size_t r = 0, w = 0;
  clean = true;
  while (r < length) {
    unsigned n = WellFormed(p + r, length - r);
    if (n == 0) {
      clean = false;
      if (replacement != 0) p[w++] = static_cast<unsigned char>(replacement);
      ++r;
      continue;
    }
    // Source and target can overlap when the gap is shorter than the character, hence memmove.
    if (w != r) memmove(p + w, p + r, n);
    w += n;
    r += n;
  }
  return w;
}

}  // namespace

AnsiStr Escape(const AnsiStr& text, const AnsiStr& chars, char escape) {
  return EscapeChars(text, chars.GetStr(), chars.GetLen(), escape, 0, 0);
}

AnsiStr EscapeHTML(const AnsiStr& text) {
  return ReplaceBytes(text, [](unsigned char c, char*) -> AnsiSubStr {
    switch (c) {
      case '"': return AnsiSubStr("&quot;");
      case '&': return AnsiSubStr("&amp;");
      case '\'': return AnsiSubStr("&#39;");
      case '<': return AnsiSubStr("&lt;");
      case '>': return AnsiSubStr("&gt;");
      default: return AnsiSubStr();
    }
  });
}

AnsiStr EscapeHTML(const AnsiStr& text, bool entities, bool names) {
  if (!entities) return EscapeHTML(text);
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  AnsiStr out;
  const char* run = p;
  for (const char* q = p; q < end;) {
    unsigned n = CharBytes(q, end);
    const unsigned char* u = reinterpret_cast<const unsigned char*>(q);
    // The length must match the whole run from CharBytes. C3 A9 A9 is a run of 3 holding a
    // character of 2, so it is copied unchanged rather than turned into an entity.
    if (u[0] >= 0x80 && WellFormed(u, n) == n) {
      Put(out, run, q);
      Char2HTMLEntity(out, Decode(u, n), names);
      run = q + n;
    }
    q += n;
  }
  if (run == p) return text;
  Put(out, run, end);
  return out;
}

// What XML cannot hold (control bytes, ill-formed UTF-8, U+FFFE, U+FFFF) becomes U+FFFD, so the text
// written always parses; everything else is copied.
AnsiStr EscapeXML(const AnsiStr& text) {
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  AnsiStr out;
  const char* run = p;
  for (const char* q = p; q < end;) {
    const unsigned char c = static_cast<unsigned char>(*q);
    AnsiSubStr by;
    unsigned n = 1;
    if (c >= 0x80) {
      // The checks of q[1] and q[2] below are reached only when n is 3, so they stay inside the
      // text.
      n = WellFormed(reinterpret_cast<const unsigned char*>(q), static_cast<size_t>(end - q));
      const bool noncharacter = n == 3 && c == 0xEF && static_cast<unsigned char>(q[1]) == 0xBF &&
                                static_cast<unsigned char>(q[2]) >= 0xBE;
      if (n == 0 || noncharacter) by = AnsiSubStr(kReplacement, 3);
      // An ill-formed byte is replaced alone and the scan resumes at the next one; a step of 0
      // would never end.
      if (n == 0) n = 1;
    } else {
      switch (c) {
        case '\t': break;
        // Line breaks are written as references because an XML parser turns a raw one in an
        // attribute value into a space, and a raw carriage return into a line feed.
        case '\n': by = AnsiSubStr("&#10;"); break;
        case '\r': by = AnsiSubStr("&#13;"); break;
        case '"': by = AnsiSubStr("&quot;"); break;
        case '&': by = AnsiSubStr("&amp;"); break;
        case '\'': by = AnsiSubStr("&apos;"); break;
        case '<': by = AnsiSubStr("&lt;"); break;
        case '>': by = AnsiSubStr("&gt;"); break;
        default:
          if (c < 0x20 || c == 0x7F) by = AnsiSubStr(kReplacement, 3);
          break;
      }
    }
    if (by.GetLen() != 0) {
      Put(out, run, q);
      out.Append(by);
      run = q + n;
    }
    q += n;
  }
  if (run == p) return text;
  Put(out, run, end);
  return out;
}

// Works on bytes, so a character outside ASCII becomes one triplet per byte: C3 A9 gives %C3%A9. A
// space becomes %20, not "+".
AnsiStr EscapeURL(const AnsiStr& text) {
  return ReplaceBytes(text, [](unsigned char c, char* buf) -> AnsiSubStr {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      return AnsiSubStr();
    static const char kDigits[] = "0123456789ABCDEF";
    buf[0] = '%';
    buf[1] = kDigits[c >> 4];
    buf[2] = kDigits[c & 15];
    return AnsiSubStr(buf, 3);
  });
}

// Looser than EscapeURL: printable ASCII stays, including "=" and "+", except for the five
// characters listed. "a/b" becomes "a%2Fb".
AnsiStr EscapeURLId(const AnsiStr& text) {
  return ReplaceBytes(text, [](unsigned char c, char* buf) -> AnsiSubStr {
    if (c > ' ' && c < 0x7F && c != '&' && c != '?' && c != '#' && c != '/' && c != '%') return AnsiSubStr();
    static const char kDigits[] = "0123456789ABCDEF";
    buf[0] = '%';
    buf[1] = kDigits[c >> 4];
    buf[2] = kDigits[c & 15];
    return AnsiSubStr(buf, 3);
  });
}

// Windows labels take a single "&" as the mark of a shortcut key and show a doubled one as "&":
// "R&D" becomes "R&&D".
AnsiStr EscapeLabel(const AnsiStr& text) {
  return ReplaceBytes(text, [](unsigned char c, char*) -> AnsiSubStr {
    return c == '&' ? AnsiSubStr("&&") : AnsiSubStr();
  });
}

AnsiStr ExtendedEscapeQuote(const AnsiStr& text, char open, char close, char escape) {
  close = GetClosingQuote(open, close);
  return EscapeChars(text, nullptr, 0, escape, open, close);
}

AnsiStr ExtendedEscapeUnQuote(const AnsiStr& text, char open, char close, char escape) {
  close = GetClosingQuote(open, close);
  unsigned n = text.GetLen();
  // A lone quote character cannot be both the opening and the closing mark.
  if (n < 2) return text;
  const char* p = text.GetStr();
  // Both marks must be there before anything is removed; a text quoted on one side only comes back
  // unchanged, with its escapes.
  if (open != 0 && p[0] == open && p[n - 1] == close) return UnEscape(AnsiStr(p + 1, n - 2), escape);
  if (open == 0 && close == 0 && escape != 0) return UnEscape(text, escape);
  return text;
}

AnsiStr ExtendedQuote(const AnsiStr& text) { return ExtendedEscapeQuote(text, '"', '"', '\\'); }

AnsiStr ExtendedQuote(const AnsiStr& text, char open, char close) {
  return ExtendedEscapeQuote(text, open, close, '\\');
}

// The first character decides which quote is expected at the end, so either style is accepted. A
// text starting with anything else keeps its backslashes.
AnsiStr ExtendedUnQuote(const AnsiStr& text) {
  char c = text[0u];
  if (c == '"' || c == '\'') return ExtendedEscapeUnQuote(text, c, c, '\\');
  return text;
}

AnsiStr ExtendedUnQuote(const AnsiStr& text, char open, char close) {
  return ExtendedEscapeUnQuote(text, open, close, '\\');
}

// Both checks read the caller's bytes under the exception filter: a text that cannot be read is not
// valid.
bool IsValidUTF8(const char* text) {
  if (text == nullptr) return false;
  bool valid = false;
  GuardedBlock("IsValidUTF8", 1, [&] {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
      // The NUL ends the text; WellFormed stops at it since it is no continuation byte.
      unsigned n = WellFormed(p, 4);
      // Leaves only the lambda; valid is still false then, as it is when the read is cut short by
      // a fault.
      if (n == 0) return;
      p += n;
    }
    valid = true;
  });
  return valid;
}

// The length alone ends this text, so a NUL counts as an ordinary character. Length 0 is valid
// even with a null pointer.
bool IsValidUTF8(const char* text, unsigned long long length) {
  if (length == 0) return true;
  if (text == nullptr) return false;
  bool valid = false;
  GuardedBlock("IsValidUTF8", 1, [&] {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    unsigned long long i = 0;
    while (i < length) {
      unsigned long long left = length - i;
      // Capped at 4, the longest character, before the cast, so a 64-bit length is not cut down
      // where size_t has 32 bits.
      unsigned n = WellFormed(p + i, left > 4 ? 4 : static_cast<size_t>(left));
      if (n == 0) return;
      i += n;
    }
    valid = true;
  });
  return valid;
}

// Repairs in place and returns true if the text was well-formed already. The terminator is written
// in either case, so the buffer must be writable; it needs no spare room as the text never grows.
bool EnsureUTF8(char* text, char replacement) {
  if (text == nullptr) return false;
  bool clean;
  size_t n = Repair(text, strlen(text), replacement, clean);
  text[n] = 0;
  return clean;
}

AnsiStr EnsureUTF8(const AnsiStr& text, char replacement) {
  unsigned n = text.GetLen();
  if (IsValidUTF8(text.GetStr(), n)) return text;
  AnsiStr copy;
  char* buf = copy.Alloc(n);
  // n is not 0 here, because an empty text has passed the check above; a null buffer means the
  // allocation failed.
  if (buf == nullptr) return AnsiStr();
  memcpy(buf, text.GetStr(), n);
  bool clean;
  buf[Repair(buf, n, replacement, clean)] = 0;
  return copy;
}

// Each bad byte becomes the three bytes of U+FFFD, so the text can grow up to threefold and is
// built anew instead of being repaired in place.
AnsiStr EnsureUTF8(const AnsiStr& text) {
  const unsigned len = text.GetLen();
  if (IsValidUTF8(text.GetStr(), len)) return text;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(text.GetStr());
  AnsiStr out;
  const char* run = text.GetStr();
  size_t i = 0;
  while (i < len) {
    unsigned n = WellFormed(u + i, len - i);
    if (n != 0) {
      i += n;
      continue;
    }
    Put(out, run, text.GetStr() + i);
    out.Append(AnsiSubStr(kReplacement, 3));
    ++i;
    run = text.GetStr() + i;
  }
  Put(out, run, text.GetStr() + len);
  return out;
}

// Like EnsureUTF8, but control characters are replaced too, except tab, line feed and carriage
// return. A C1 control such as C2 85 yields two U+FFFD, one per byte.
AnsiStr EnsurePrintableUTF8(const AnsiStr& text) {
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  AnsiStr out;
  const char* run = p;
  size_t i = 0, len = text.GetLen();
  while (i < len) {
    unsigned n = WellFormed(u + i, len - i);
    bool keep;
    if (n == 1) {
      unsigned char c = u[i];
      keep = c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E);
    } else if (n == 2 && u[i] == 0xC2 && u[i + 1] <= 0x9F) {
      // A C1 control: its lead byte goes now, its second byte as a stray continuation next.
      keep = false;
      n = 1;
    } else {
      keep = n != 0;
    }
    if (!keep) {
      Put(out, run, p + i);
      out.Append(AnsiSubStr(kReplacement, 3));
      i += n == 0 ? 1 : n;
      run = p + i;
      continue;
    }
    i += n;
  }
  if (run == p) return text;
  Put(out, run, end);
  return out;
}

void Char2HTMLEntity(AnsiStr& output, unsigned codePoint, bool names) {
  if (names) {
    if (const HtmlEntityRow* row = FindByCode(codePoint)) {
      output.Append('&');
      output.Append(row->name);
      output.Append(';');
      return;
    }
  }
  char buf[16];
  unsigned n = 0;
  char digits[8];
  unsigned d = 0;
  // Digits come out lowest first and are written back in reverse: 20AC collects c, a, 0, 2 and
  // gives "&#x20ac;". Testing at the end lets code point 0 produce "&#x0;". A 32-bit value has at
  // most 8 digits, so digits is filled at most exactly and buf needs 12 bytes.
  do {
    digits[d++] = "0123456789abcdef"[codePoint & 15];
    codePoint >>= 4;
  } while (codePoint != 0);
  buf[n++] = '&';
  buf[n++] = '#';
  buf[n++] = 'x';
  while (d > 0) buf[n++] = digits[--d];
  buf[n++] = ';';
  output.Append(AnsiSubStr(buf, n));
}

// Reads one reference at cursor and appends its character. The cursor moves only on success, so
// after false the caller still stands on the same byte. A null limit means that the text ends at
// its NUL.
bool HTMLEntity2Char(AnsiStr& output, const char*& cursor, const char* limit) {
  const char* p = cursor;
  if (p == nullptr) return false;
  if (limit == nullptr) limit = p + strlen(p);
  if (p >= limit || *p != '&') return false;
  unsigned cp;
  const char* next;
  if (p + 1 < limit && p[1] == '#') {
    if (!ReadNumericCharRef(p, cp, &next, limit)) return false;
  } else {
    // The search does not go past limit, and a name without its semicolon is refused. "&;" has an
    // empty name, which FindByName rejects.
    const char* semi = static_cast<const char*>(memchr(p + 1, ';', limit - (p + 1)));
    if (semi == nullptr) return false;
    const HtmlEntityRow* row = FindByName(p + 1, static_cast<unsigned>(semi - (p + 1)));
    if (row == nullptr) return false;
    cp = row->codePoint;
    next = semi + 1;
  }
  unsigned before = output.GetLen();
  Internal::AppendCodePoint(output, cp);
  if (output.GetLen() == before) return false;  // the text could not grow
  cursor = next;
  return true;
}

}  // namespace QivGuiBase
