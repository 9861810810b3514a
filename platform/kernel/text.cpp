/*
 * Converts between UTF-8 and UTF-16, and repairs, checks and cuts UTF-8 text. AppendUtf16,
 * SanitizeUtf8 and IsWellFormedUtf8 share one loop: DecodeUtf8 takes a scalar from the front and
 * reports how many bytes it used, and the caller moves on by that count. The count is at least 1,
 * so the loops end on ill-formed input too. AppendUtf8 pairs surrogates itself and writes through
 * AppendScalarUtf8. The Append functions keep what the caller's string already holds.
 */
#include "kernel/text.h"

namespace QivPlat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar value at the start of text (size > 0). On an ill-formed sequence gives U+FFFD
// and the length of its maximal ill-formed prefix, so decoding resumes at the first byte that could
// not belong to it.
char32_t DecodeUtf8(const unsigned char* text, size_t size, size_t& used) {
  const unsigned char lead = text[0];
  used = 1;
  if (lead < 0x80) return lead;
  size_t length;
  char32_t value;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;
  }
  // Bytes E2 82 AC build 0x02, then 0x82, then 0x20AC. For E2 82 41 the loop stops at 41 with used
  // = 2, so the letter is decoded next and not swallowed.
  for (size_t i = 1; i < length; ++i) {
    if (i >= size) return kReplacement;
    const unsigned char c = text[i];
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (c < lo || c > hi) return kReplacement;
    value = (value << 6) | (c & 0x3F);
    used = i + 1;
  }
  return value;
}

// Does not check c: callers pass a scalar value, so no surrogate and nothing above 0x10FFFF.
void AppendScalarUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

void AppendUtf16(std::u16string& out, std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t rest = utf8.size();
  // Enough for the whole result: a sequence never gives more UTF-16 units than it has bytes (four
  // bytes give two units).
  out.reserve(out.size() + rest);
  while (rest > 0) {
    size_t used;
    const char32_t c = DecodeUtf8(p, rest, used);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: the upper ten bits, 0x3D, give D83D and the
      // lower ten, 0x200, give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    p += used;
    rest -= used;
  }
}

void AppendUtf8(std::string& out, std::u16string_view utf16) {
  out.reserve(out.size() + utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
        AppendScalarUtf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
        ++i;
      } else {
        // Consumes the high surrogate alone. The unit after it is looked at in the next round, so
        // D83D 0041 gives U+FFFD and then "A".
        AppendScalarUtf8(out, kReplacement);
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendScalarUtf8(out, kReplacement);
    } else {
      AppendScalarUtf8(out, u);
    }
  }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  AppendUtf16(out, utf8);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  AppendUtf8(out, utf16);
  return out;
}

std::string SanitizeUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t rest = utf8.size();
  while (rest > 0) {
    size_t used;
    const char32_t c = DecodeUtf8(p, rest, used);
    // U+FFFD may also stand in the input as the well-formed bytes EF BF BD, so the returned value
    // alone does not prove an error. An ill-formed part of three bytes starts with F0 to F4, so it
    // cannot be mistaken for them.
    if (c == kReplacement && !(used == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD)) {
      AppendScalarUtf8(out, kReplacement);
    } else {
      out.append(reinterpret_cast<const char*>(p), used);
    }
    p += used;
    rest -= used;
  }
  return out;
}

bool IsWellFormedUtf8(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t rest = utf8.size();
  while (rest > 0) {
    // ASCII needs no decoding; this shortcut changes the speed, not the answer.
    if (p[0] < 0x80) {
      ++p;
      --rest;
      continue;
    }
    size_t used;
    const char32_t c = DecodeUtf8(p, rest, used);
    if (c == kReplacement && !(used == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD)) return false;
    p += used;
    rest -= used;
  }
  return true;
}

size_t Utf16Length(const char16_t* text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

std::string Utf16ToUtf8(const char16_t* text) {
  return Utf16ToUtf8(std::u16string_view(text == nullptr ? u"" : text, Utf16Length(text)));
}

size_t Utf8CutPoint(std::string_view utf8, size_t limit) {
  if (utf8.size() <= limit) return utf8.size();
  // Reading utf8[cut] is in range because the text is longer than limit. For 61 C3 A9 and limit 2,
  // byte 2 is a continuation byte, so the cut moves back to 1. The result is 0 if the first
  // sequence does not fit.
  size_t cut = limit;
  // Step back over continuation bytes to the start of the sequence that the limit splits.
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace QivPlat
