// JSON string literals: writing with escapes, reading with their resolution and the UTF-8 checks.
// Plain runs are appended in one piece; only escapes and their replacements are handled singly.
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/jsontext_internal.h"

#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/codepoint_internal.h"

namespace QivGuiBase {

namespace {

const char kHexDigits[] = "0123456789abcdef";

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

void Flush(AnsiStrBuilder& builder, const unsigned char* from, const unsigned char* to) {
  if (to > from)
    builder.Append(AnsiSubStr(reinterpret_cast<const char*>(from), static_cast<unsigned>(to - from)));
}

void Flush(Internal::JSONOut& out, const unsigned char* from, const unsigned char* to) {
  if (to > from) out.Put(reinterpret_cast<const char*>(from), static_cast<unsigned>(to - from));
}

// \u and four lower-case digits.
void AppendUnit(Internal::JSONOut& out, unsigned unit) {
  char b[6] = {'\\', 'u', kHexDigits[(unit >> 12) & 0xF], kHexDigits[(unit >> 8) & 0xF],
               kHexDigits[(unit >> 4) & 0xF], kHexDigits[unit & 0xF]};
  out.Put(b, 6);
}

// The escape of one byte below 0x80 that cannot stand as it is (or of a lone byte of 0x80 and
// above, written as the code point of its value).
void AppendByteEscape(Internal::JSONOut& out, unsigned char c) {
  const char* named = nullptr;
  switch (c) {
    case '"': named = "\\\""; break;
    case '\\': named = "\\\\"; break;
    case 0x08: named = "\\b"; break;
    case 0x09: named = "\\t"; break;
    case 0x0A: named = "\\n"; break;
    case 0x0C: named = "\\f"; break;
    case 0x0D: named = "\\r"; break;
    default: break;
  }
  if (named != nullptr)
    out.Put(named, 2);
  else
    AppendUnit(out, c);
}

bool IsPlainAscii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void AppendUTF8(AnsiStrBuilder& builder, unsigned cp) {
  char b[4];
  const unsigned n = Internal::EncodeCodePoint(cp, b);
  builder.Append(AnsiSubStr(b, n));
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that a literal being read takes over as they are: 1 for 0x20 to 0x7F but the double quote
// and the backslash, 2 for the bytes of 0x80 and above (taken over unless they are checked).
struct ReadClasses {
  unsigned char c[256];
  constexpr ReadClasses() : c() {
    for (unsigned i = 0x20; i < 0x80; ++i) c[i] = 1;
    c[static_cast<unsigned char>('"')] = 0;
    c[static_cast<unsigned char>('\\')] = 0;
    for (unsigned i = 0x80; i < 0x100; ++i) c[i] = 2;
  }
};
constexpr ReadClasses kReadClasses;

// Reading one literal. A failure records its reason and the place it was found at; the end
// position is derived from that place.
class LiteralReader {
 public:
  LiteralReader(AnsiStrBuilder& builder, AnsiStr* error) : builder_(builder), error_(error) {}

  // p is on the opening quote.
  bool Read(const unsigned char* p, bool validate, const unsigned char*& stop) {
    const unsigned char plainLimit = validate ? 1 : 2;
    ++p;
    const unsigned char* run = p;
    for (;;) {
      unsigned char c = *p;
      unsigned char cls = kReadClasses.c[c];
      if (cls != 0 && cls <= plainLimit) {
        ++p;
        continue;
      }
      if (c >= 0x80) {
        // Checked UTF-8: a well-formed character stays in the run.
        const unsigned char* next = CheckCharacter(p);
        if (next == nullptr) return Fail(run, p, stop);
        p = next;
        continue;
      }
      Flush(builder_, run, p);
      if (c == '"') {
        stop = p + 1;
        return true;
      }
      if (c == 0) {
        failAt_ = p;
        SetError("quote is missing");
        return Fail(p, p, stop);
      }
      if (c != '\\') {
        failAt_ = p;
        SetError("invalid control character");
        return Fail(p, p, stop);
      }
      const unsigned char* next = ReadEscape(p + 1);
      if (next == nullptr) return Fail(p, p, stop);
      p = next;
      run = p;
    }
  }

 private:
  void SetError(const char* text) {
    if (error_ != nullptr) *error_ = text;
  }
  void SetError(const AnsiStr& text) {
    if (error_ != nullptr) *error_ = text;
  }

  bool Fail(const unsigned char* run, const unsigned char* p, const unsigned char*& stop) {
    Flush(builder_, run, p);
    const unsigned char* q = failAt_;
    while (*q != 0 && *q != '"') ++q;
    stop = *q != 0 ? q + 1 : q;
    return false;
  }

  // At the byte after a backslash; the position after the escape, or null.
  const unsigned char* ReadEscape(const unsigned char* p) {
    char out;
    switch (*p) {
      case '"': out = '"'; break;
      case '\\': out = '\\'; break;
      case '/': out = '/'; break;
      case 'b': out = 0x08; break;
      case 'f': out = 0x0C; break;
      case 'n': out = 0x0A; break;
      case 'r': out = 0x0D; break;
      case 't': out = 0x09; break;
      case 'u': return ReadUnicode(p + 1);
      case 0:
        // The text ends inside the literal.
        failAt_ = p;
        SetError("quote is missing");
        return nullptr;
      default:
        failAt_ = p;
        SetError("invalid escape");
        return nullptr;
    }
    builder_.Append(out);
    return p + 1;
  }

  // Four hexadecimal digits at p into code; p moves past those read.
  bool ReadDigits(const unsigned char*& p, unsigned& code) {
    code = 0;
    for (int i = 0; i < 4; ++i) {
      int v = HexValue(p[i]);
      if (v < 0) {
        failAt_ = p + i;
        SetError(p[i] == 0 ? "invalid unicode (digits missing)" : "invalid unicode (digits invalid)");
        return false;
      }
      code = code * 16 + static_cast<unsigned>(v);
    }
    p += 4;
    return true;
  }

  // After \u.
  const unsigned char* ReadUnicode(const unsigned char* p) {
    unsigned code;
    if (!ReadDigits(p, code)) return nullptr;
    unsigned cp = code;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (p[0] != '\\' || p[1] != 'u') {
        failAt_ = p;
        SetError(FmtArgs("invalid unicode (second surrogate missing \"\\u%04x\")", code));
        return nullptr;
      }
      p += 2;
      unsigned low;
      if (!ReadDigits(p, low)) return nullptr;
      if (low < 0xDC00 || low > 0xDFFF) {
        failAt_ = p;
        SetError(FmtArgs("invalid unicode (second surrogate invalid \"\\u%04x\\u%04x\")", code, low));
        return nullptr;
      }
      cp = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      failAt_ = p;
      SetError(FmtArgs("invalid unicode (range \"\\u%04x\")", code));
      return nullptr;
    } else if (code == 0) {
      // A NUL would end the text for every reader of the result.
      failAt_ = p;
      SetError("invalid unicode (zero)");
      return nullptr;
    }
    AppendUTF8(builder_, cp);
    return p;
  }

  // The character at p (a byte of 0x80 or above) checked as UTF-8; the position after it, or null.
  const unsigned char* CheckCharacter(const unsigned char* p) {
    unsigned char c = *p;
    unsigned length;
    unsigned cp;
    failAt_ = p;
    if (c < 0xC0) {
      SetError("invalid leading continuation byte encountered");
      return nullptr;
    }
    if (c < 0xC2) {
      SetError("invalid overlong encoding of basic ASCII characters");
      return nullptr;
    }
    if (c < 0xE0) {
      length = 2;
      cp = c & 0x1F;
    } else if (c < 0xF0) {
      length = 3;
      cp = c & 0x0F;
    } else if (c < 0xF5) {
      length = 4;
      cp = c & 0x07;
    } else {
      SetError("invalid utf-8 sequence");
      return nullptr;
    }
    for (unsigned i = 1; i < length; ++i) {
      unsigned char d = p[i];
      if (!IsContinuation(d)) {
        failAt_ = p + i;
        SetError(d == 0 || d == '"' ? "unterminated string" : "continuation byte missing");
        return nullptr;
      }
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp > 0x10FFFF) {
      SetError(FmtArgs("invalid unicode (overflow %x)", cp));
      return nullptr;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      SetError(FmtArgs("invalid unicode (surrogate halves %x)", cp));
      return nullptr;
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000)) {
      SetError(FmtArgs("invalid unicode (overlong encoding %x)", cp));
      return nullptr;
    }
    return p + length;
  }

  AnsiStrBuilder& builder_;
  AnsiStr* error_;
  const unsigned char* failAt_ = nullptr;
};

}  // namespace

namespace Internal {

void AppendJSONName(JSONOut& out, const char* name) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  const unsigned char* run = p;
  for (;; ++p) {
    unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    Flush(out, run, p);
    if (c == 0) break;
    AppendByteEscape(out, c);
    run = p + 1;
  }
}

bool AppendJSONString(JSONOut& out, const char* text, AnsiStr* error) {
  out.Put('"');
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  const unsigned char* run = p;
  const char* failure = nullptr;
  for (;;) {
    unsigned char c = *p;
    if (IsPlainAscii(c)) {
      ++p;
      continue;
    }
    Flush(out, run, p);
    if (c == 0) break;
    const unsigned char* q = p + 1;
    while (IsContinuation(*q)) ++q;
    unsigned length = static_cast<unsigned>(q - p);
    if (length == 1) {
      AppendByteEscape(out, c);
    } else if (length > 4) {
      failure = "invalid utf-8 character";
      break;
    } else {
      // The count of continuation bytes alone sets the length; the lead byte's length bits are
      // not looked at.
      static const unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
      unsigned cp = c & kLeadMask[length];
      for (const unsigned char* b = p + 1; b < q; ++b) cp = (cp << 6) | (*b & 0x3F);
      static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp >= 0x110000) {
        failure = "invalid utf-8 character (not in unicode range)";
        break;
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) {
        failure = "invalid utf-8 character (invalid code point, surrogate halves)";
        break;
      }
      if (cp < kLeast[length]) {
        failure = "invalid utf-8 character (encoding length)";
        break;
      }
      if (cp < 0x10000) {
        AppendUnit(out, cp);
      } else {
        cp -= 0x10000;
        AppendUnit(out, 0xD800 + (cp >> 10));
        AppendUnit(out, 0xDC00 + (cp & 0x3FF));
      }
    }
    p = q;
    run = p;
  }
  out.Put('"');
  if (failure == nullptr) return true;
  if (error != nullptr) *error = failure;
  return false;
}

}  // namespace Internal

bool QuoteEscapeJSON(const char* text, AnsiStrBuilder& builder, AnsiStr* error, bool append) {
  if (!append) builder.Alloc(0);
  Internal::JSONOut out(builder);
  return Internal::AppendJSONString(out, text, error);
}

bool QuoteEscapeJSON(const char* text, AnsiStr& out, AnsiStr* error, bool append) {
  AnsiStrBuilder builder(out);
  return QuoteEscapeJSON(text, builder, error, append);
}

AnsiStr QuoteEscapeJSON(const AnsiStr& text) {
  AnsiStr out;
  out.Alloc(text.GetLen() + 2);
  if (!QuoteEscapeJSON(text.GetStr(), out, nullptr, true)) return AnsiStr();
  return out;
}

bool UnQuoteEscapeJSON(const char* text, AnsiStrBuilder& builder, AnsiStr* error, const char** end, bool validate) {
  if (text == nullptr || *text != '"') {
    if (error != nullptr) *error = "quote is missing";
    if (end != nullptr) *end = text;
    return false;
  }
  builder.Alloc(0);
  LiteralReader reader(builder, error);
  const unsigned char* stop = nullptr;
  bool ok = reader.Read(reinterpret_cast<const unsigned char*>(text), validate, stop);
  if (end != nullptr) *end = reinterpret_cast<const char*>(stop);
  return ok;
}

}  // namespace QivGuiBase
