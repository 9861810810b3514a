// UTF conversions in one pass without allocation: a decoder per source encoding and an encoder per
// target encoding, joined by one loop that either counts or writes.
#include "qiv/gui/base/strings/utf.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "plat/error.h"
#include "plat/nls.h"

namespace QivGuiBase {
namespace {

constexpr unsigned kWholeText = 0xFFFFFFFFu;

// Each decoder reads one character at text[i], advancing i; false when the source is not
// well-formed there.
struct Utf8Decoder {
  using Unit = char;
  static bool Next(const char* text, size_t n, size_t& i, char32_t& value) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    unsigned char b0 = s[i];
    if (b0 < 0x80) {
      value = b0;
      ++i;
      return true;
    }
    int need;
    // The allowed range of the second byte excludes overlong forms, encoded surrogates and values
    // above U+10FFFF; C0, C1 and F5 on can start nothing.
    unsigned char low = 0x80, high = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      cp = b0 & 0x07;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (n - i - 1 < static_cast<size_t>(need)) return false;
    for (int k = 1; k <= need; ++k) {
      unsigned char b = s[i + k];
      if (b < low || b > high) return false;
      low = 0x80;
      high = 0xBF;
      cp = (cp << 6) | (b & 0x3F);
    }
    i += 1 + need;
    value = cp;
    return true;
  }
};

struct Utf16Decoder {
  using Unit = char16_t;
  static bool Next(const char16_t* text, size_t n, size_t& i, char32_t& value) {
    char32_t u = text[i];
    if (u < 0xD800 || u > 0xDFFF) {
      value = u;
      ++i;
      return true;
    }
    if (u > 0xDBFF || i + 1 >= n) return false;
    char32_t v = text[i + 1];
    if (v < 0xDC00 || v > 0xDFFF) return false;
    value = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
    i += 2;
    return true;
  }
};

struct Utf32Decoder {
  using Unit = char32_t;
  static bool Next(const char32_t* text, size_t, size_t& i, char32_t& value) {
    char32_t u = text[i];
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
    value = u;
    ++i;
    return true;
  }
};

// Each encoder writes the units of a valid code point and returns their number.
struct Utf8Encoder {
  using Unit = char;
  static unsigned Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
  static unsigned Put(char32_t cp, char* out) {
    if (cp < 0x80) {
      out[0] = static_cast<char>(cp);
      return 1;
    }
    if (cp < 0x800) {
      out[0] = static_cast<char>(0xC0 | (cp >> 6));
      out[1] = static_cast<char>(0x80 | (cp & 0x3F));
      return 2;
    }
    if (cp < 0x10000) {
      out[0] = static_cast<char>(0xE0 | (cp >> 12));
      out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (cp & 0x3F));
      return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
  }
};

struct Utf16Encoder {
  using Unit = char16_t;
  static unsigned Length(char32_t cp) { return cp < 0x10000 ? 1 : 2; }
  static unsigned Put(char32_t cp, char16_t* out) {
    if (cp < 0x10000) {
      out[0] = static_cast<char16_t>(cp);
      return 1;
    }
    out[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 2;
  }
};

struct Utf32Encoder {
  using Unit = char32_t;
  static unsigned Length(char32_t) { return 1; }
  static unsigned Put(char32_t cp, char32_t* out) {
    out[0] = cp;
    return 1;
  }
};

unsigned Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

template <typename Decoder, typename Encoder>
unsigned Convert(const typename Decoder::Unit* source, unsigned sourceLength, typename Encoder::Unit* target,
                 unsigned targetLength) {
  using SourceUnit = typename Decoder::Unit;
  using TargetUnit = typename Encoder::Unit;
  if (source == nullptr || sourceLength == 0) return Fail(ERROR_INVALID_PARAMETER);
  if (targetLength != 0 && target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  size_t n = sourceLength == kWholeText ? std::char_traits<SourceUnit>::length(source) + 1 : sourceLength;
  uint64_t needed = 0;
  unsigned written = 0;
  for (size_t i = 0; i < n;) {
    char32_t cp;
    if (!Decoder::Next(source, n, i, cp)) return Fail(ERROR_NO_UNICODE_TRANSLATION);
    if (targetLength == 0) {
      needed += Encoder::Length(cp);
      continue;
    }
    TargetUnit units[4];
    unsigned k = Encoder::Put(cp, units);
    if (k > targetLength - written) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(target + written, units, k * sizeof(TargetUnit));
    written += k;
  }
  if (targetLength == 0) {
    if (needed > 0xFFFFFFFFu) return Fail(ERROR_ARITHMETIC_OVERFLOW);
    return static_cast<unsigned>(needed);
  }
  return written;
}

}  // namespace

unsigned UTF8toUTF16(const char* source, unsigned sourceLength, char16_t* target, unsigned targetLength) {
  return Convert<Utf8Decoder, Utf16Encoder>(source, sourceLength, target, targetLength);
}

unsigned UTF8toUTF32(const char* source, unsigned sourceLength, char32_t* target, unsigned targetLength) {
  return Convert<Utf8Decoder, Utf32Encoder>(source, sourceLength, target, targetLength);
}

unsigned UTF16toUTF8(const char16_t* source, unsigned sourceLength, char* target, unsigned targetLength) {
  return Convert<Utf16Decoder, Utf8Encoder>(source, sourceLength, target, targetLength);
}

unsigned UTF16toUTF32(const char16_t* source, unsigned sourceLength, char32_t* target, unsigned targetLength) {
  return Convert<Utf16Decoder, Utf32Encoder>(source, sourceLength, target, targetLength);
}

unsigned UTF32toUTF8(const char32_t* source, unsigned sourceLength, char* target, unsigned targetLength) {
  return Convert<Utf32Decoder, Utf8Encoder>(source, sourceLength, target, targetLength);
}

unsigned UTF32toUTF16(const char32_t* source, unsigned sourceLength, char16_t* target, unsigned targetLength) {
  return Convert<Utf32Decoder, Utf16Encoder>(source, sourceLength, target, targetLength);
}

}  // namespace QivGuiBase

namespace {

char* ChangeCase(char* text, bool upper) {
  if (text == nullptr) return text;
  QivPlat::LastErrorKeeper keep;
  unsigned char* p = reinterpret_cast<unsigned char*>(text);
  while (*p != 0) {
    if (*p < 0x80) {
      if (std::isalpha(*p)) *p = static_cast<unsigned char>(upper ? std::toupper(*p) : std::tolower(*p));
      ++p;
      continue;
    }
    unsigned char* start = p++;
    while (*p >= 0x80 && *p <= 0xBF) ++p;
    int length = static_cast<int>(p - start);
    WCHAR unit = 0;
    if (MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<char*>(start), length, &unit, 1) != 1) continue;
    if (!IsCharAlphaW(unit)) continue;
    LPWSTR asPointer = reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(unit));
    WCHAR mapped = static_cast<WCHAR>(reinterpret_cast<uintptr_t>(upper ? CharUpperW(asPointer) : CharLowerW(asPointer)));
    char bytes[5];
    int produced = WideCharToMultiByte(CP_UTF8, 0, &mapped, 1, bytes, 5, nullptr, nullptr);
    if (produced == length) std::memcpy(start, bytes, static_cast<size_t>(length));
  }
  return text;
}

// A UTF-16 copy of a measured UTF-8 text, NUL-terminated; short texts stay on the stack.
class WideCopy {
 public:
  bool Make(const char* text, unsigned limit) {
    size_t n = 0;
    if (text != nullptr) {
      while (n < limit && text[n] != 0) ++n;
    }
    if (n + 1 > sizeof(local_) / sizeof(local_[0])) {
      heap_ = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
      if (heap_ == nullptr) return false;
      data_ = heap_;
    }
    unsigned units = 0;
    if (n != 0 && n < 0xFFFFFFFFu) {
      units = QivGuiBase::UTF8toUTF16(text, static_cast<unsigned>(n), data_, static_cast<unsigned>(n));
    }
    data_[units] = 0;  // 0 units also stands for text that does not convert
    return true;
  }
  ~WideCopy() { std::free(heap_); }
  const char16_t* data() const { return data_; }

 private:
  char16_t local_[256];
  char16_t* heap_ = nullptr;
  char16_t* data_ = local_;
};

}  // namespace

char* UTF8CharLowerA(char* text) { return ChangeCase(text, false); }

char* UTF8CharUpperA(char* text) { return ChangeCase(text, true); }

namespace {

// The length of the text up to limit bytes or its NUL, whichever comes first.
size_t MeasuredLength(const char* text, unsigned limit) {
  if (text == nullptr) return 0;
  if (limit == 0xFFFFFFFFu) return strlen(text);
  const void* nul = memchr(text, 0, limit);
  return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : limit;
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Per lead byte, the range its second byte must lie in: narrower than any continuation byte after
// E0 and F0 (no overlong forms), ED (no surrogates) and F4 (nothing above U+10FFFF).
struct LeadTable {
  unsigned char low[256];
  unsigned char high[256];
  constexpr LeadTable() : low(), high() {
    for (unsigned c = 0; c < 256; ++c) {
      low[c] = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
      high[c] = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    }
  }
};
constexpr LeadTable kLeads;

// One character at p, checked and passed; false when it is not well-formed.
bool StepCharacter(const unsigned char*& p, const unsigned char* end) {
  const unsigned char c = *p;
  if (c < 0x80) {
    ++p;
    return true;
  }
  const size_t left = static_cast<size_t>(end - p);
  if (c < 0xE0) {
    if (c < 0xC2 || left < 2 || !IsContinuation(p[1])) return false;
    p += 2;
  } else if (c < 0xF0) {
    if (left < 3 || !IsContinuation(p[1]) || !IsContinuation(p[2])) return false;
    if (p[1] < kLeads.low[c] || p[1] > kLeads.high[c]) return false;
    p += 3;
  } else {
    if (c > 0xF4 || left < 4 || !IsContinuation(p[1]) || !IsContinuation(p[2]) || !IsContinuation(p[3]))
      return false;
    if (p[1] < kLeads.low[c] || p[1] > kLeads.high[c]) return false;
    p += 4;
  }
  return true;
}

// Whether the n bytes are well-formed UTF-8, by the rules of the UTF-16 conversion (so that a text
// compares as it did through its UTF-16 copy): no overlong form, no encoded surrogate, nothing above
// U+10FFFF, no character cut at the end. Sixteen bytes of ASCII and two-byte characters (most Latin
// text) are checked at once; a stretch with longer characters goes one character at a time.
#if defined(__SSE2__)
// The bytes of the block at `at` that break the rule of PassLatin (below), as a mask; at[-1] is read.
inline __m128i LatinFaults(const unsigned char* at) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i afterContinuations = _mm_set1_epi8(static_cast<char>(0xBF));
  const __m128i beforeLongLeads = _mm_set1_epi8(static_cast<char>(0xDF));
  const __m128i afterOverlongLeads = _mm_set1_epi8(static_cast<char>(0xC2));
  // Signed comparisons: the bytes of 0x80 and above are the negative ones.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
  const __m128i high = _mm_cmplt_epi8(bytes, zero);
  const __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(bytes, afterContinuations), high);
  const __m128i leadBefore = _mm_and_si128(_mm_cmpgt_epi8(before, afterContinuations), _mm_cmplt_epi8(before, zero));
  const __m128i unpaired = _mm_xor_si128(_mm_andnot_si128(lead, high), leadBefore);
  const __m128i longLead = _mm_and_si128(_mm_cmpgt_epi8(bytes, beforeLongLeads), high);
  const __m128i overlong = _mm_and_si128(lead, _mm_cmplt_epi8(bytes, afterOverlongLeads));
  return _mm_or_si128(unpaired, _mm_or_si128(longLead, overlong));
}

// Passes the blocks of sixteen bytes from p on that hold only ASCII and two-byte characters, with no
// branch per block: each block is compared with the same bytes one place back, so that every
// continuation byte must follow a lead and every lead be followed by one, even across blocks. It
// stops before the first group of blocks with a longer character or a fault, which the caller checks
// character by character. p[-1] must be readable and be ASCII or a two-byte lead; the byte before the
// place returned may be a lead whose continuation is yet to be checked.
const unsigned char* PassLatin(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 64) {
    const __m128i any = _mm_or_si128(_mm_or_si128(LatinFaults(p), LatinFaults(p + 16)),
                                     _mm_or_si128(LatinFaults(p + 32), LatinFaults(p + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
    p += 64;
  }
  while (end - p >= 16 && _mm_movemask_epi8(LatinFaults(p)) == 0) p += 16;
  return p;
}

// PassLatin and the common start's loop with thirty-two bytes a step, where the processor has them.
__attribute__((target("avx2"))) inline __m256i Faults32(const unsigned char* at) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i afterContinuations = _mm256_set1_epi8(static_cast<char>(0xBF));
  const __m256i beforeLongLeads = _mm256_set1_epi8(static_cast<char>(0xDF));
  const __m256i afterOverlongLeads = _mm256_set1_epi8(static_cast<char>(0xC2));
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
  const __m256i high = _mm256_cmpgt_epi8(zero, bytes);
  const __m256i lead = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, afterContinuations), high);
  const __m256i leadBefore =
      _mm256_and_si256(_mm256_cmpgt_epi8(before, afterContinuations), _mm256_cmpgt_epi8(zero, before));
  const __m256i unpaired = _mm256_xor_si256(_mm256_andnot_si256(lead, high), leadBefore);
  const __m256i longLead = _mm256_and_si256(_mm256_cmpgt_epi8(bytes, beforeLongLeads), high);
  const __m256i overlong = _mm256_and_si256(lead, _mm256_cmpgt_epi8(afterOverlongLeads, bytes));
  return _mm256_or_si256(unpaired, _mm256_or_si256(longLead, overlong));
}

__attribute__((target("avx2"))) const unsigned char* PassLatin32(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 128) {
    const __m256i any =
        _mm256_or_si256(_mm256_or_si256(Faults32(p), Faults32(p + 32)), _mm256_or_si256(Faults32(p + 64), Faults32(p + 96)));
    if (!_mm256_testz_si256(any, any)) break;
    p += 128;
  }
  while (end - p >= 32) {
    const __m256i any = Faults32(p);
    if (!_mm256_testz_si256(any, any)) break;
    p += 32;
  }
  return p;
}

__attribute__((target("avx2"))) size_t SameBytes32(const char* a, const char* b, size_t n) {
  size_t i = 0;
  while (n - i >= 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const unsigned same = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, y)));
    if (same != 0xFFFFFFFFu) return i + static_cast<unsigned>(__builtin_ctz(~same));
    i += 32;
  }
  return i;
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool kAvx2 = HasAvx2();
#endif

bool IsWellFormed(const char* text, size_t n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + n;
#if defined(__SSE2__)
  if (n > 16 && (p[0] < 0x80 || (p[0] >= 0xC2 && p[0] <= 0xDF))) {
    p = kAvx2 && n > 32 ? PassLatin(PassLatin32(p + 1, end), end) : PassLatin(p + 1, end);
    // Fewer than sixteen bytes left: the last sixteen, a block that overlaps those passed (the text is
    // longer than a block). With them passed too and no lead at the very end, the text is well-formed.
    if (end - p < 16 && p < end && _mm_movemask_epi8(LatinFaults(end - 16)) == 0 && end[-1] < 0xC0) return true;
    if (p[-1] >= 0xC0) --p;  // a lead whose continuation the checks below see
  }
  const __m128i afterContinuations = _mm_set1_epi8(static_cast<char>(0xBF));  // above it: leads, ASCII
  const __m128i beforeLongLeads = _mm_set1_epi8(static_cast<char>(0xDF));     // above it: E0..FF, ASCII
  const __m128i afterOverlongLeads = _mm_set1_epi8(static_cast<char>(0xC2));  // below it: ..C1
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (high == 0) {
      p += 16;
      continue;
    }
    // Signed comparisons: bytes of 0x80 and above are the negative ones.
    const __m128i isLead = _mm_cmpgt_epi8(bytes, afterContinuations);
    const unsigned leads = static_cast<unsigned>(_mm_movemask_epi8(isLead)) & high;
    const unsigned longLeads = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, beforeLongLeads))) & high;
    if (longLeads == 0) {
      const unsigned overlong =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(isLead, _mm_cmplt_epi8(bytes, afterOverlongLeads))));
      const unsigned continuations = high & ~leads;
      // Every lead is followed by one continuation and every continuation follows a lead; a lead in
      // the last byte is checked again with the next sixteen.
      if (overlong != 0 || continuations != ((leads << 1) & 0xFFFFu)) return false;
      p += (leads & 0x8000u) != 0 ? 15 : 16;
      continue;
    }
    const unsigned char* const stop = p + 16;
    while (p < stop)
      if (!StepCharacter(p, end)) return false;
  }
#endif
  while (p < end) {
    // Straight to the next byte of 0x80 or above.
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const uint64_t high = word & 0x8080808080808080ull;
      if (high == 0) {
        p += 8;
        continue;
      }
      p += __builtin_ctzll(high) / 8;  // the first such byte in memory order (little-endian)
    }
    if (!StepCharacter(p, end)) return false;
  }
  return true;
}

#if defined(__SSE2__)
// The bytes of a block of sixteen as masks: 0x80 and above, leads (C0..FF), and faults in any place
// (C0 and C1, which only make overlong forms, and E0..FF, the leads of longer characters).
inline void BlockMasks(__m128i bytes, unsigned& high, unsigned& leads, unsigned& faults) {
  // Signed comparisons: bytes of 0x80 and above are the negative ones.
  const __m128i isLead = _mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xBF)));
  const __m128i longLead = _mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xDF)));
  const __m128i overlong = _mm_and_si128(isLead, _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xC2))));
  high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
  leads = static_cast<unsigned>(_mm_movemask_epi8(isLead)) & high;
  faults = (static_cast<unsigned>(_mm_movemask_epi8(longLead)) & high) | static_cast<unsigned>(_mm_movemask_epi8(overlong));
}

// A text of at most 32 bytes checked without a call: true when it is ASCII, or (from sixteen bytes
// on, read as one or two overlapping blocks) holds only ASCII and well-formed two-byte characters.
// False says nothing (a longer character, or a fault): IsWellFormed then decides.
inline bool ShortLatinWellFormed(const char* text, size_t n) {
  if (n < 16) {
    uint64_t any;
    if (n >= 8) {
      uint64_t head, tail;
      std::memcpy(&head, text, 8);
      std::memcpy(&tail, text + n - 8, 8);
      any = head | tail;
    } else if (n >= 4) {
      uint32_t head, tail;
      std::memcpy(&head, text, 4);
      std::memcpy(&tail, text + n - 4, 4);
      any = head | tail;
    } else {
      any = n == 0 ? 0 : static_cast<unsigned char>(text[0]) | static_cast<unsigned char>(text[n / 2]) |
                             static_cast<unsigned char>(text[n - 1]);
    }
    return (any & 0x8080808080808080ull) == 0;
  }
  unsigned high, leads, faults;
  BlockMasks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), high, leads, faults);
  if (n > 16) {
    // The last sixteen bytes, overlapping the first block: their masks agree where both read.
    unsigned high2, leads2, faults2;
    BlockMasks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - 16)), high2, leads2, faults2);
    const unsigned shift = static_cast<unsigned>(n - 16);
    high |= high2 << shift;
    leads |= leads2 << shift;
    faults |= faults2 << shift;
  }
  const unsigned all = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
  // Every continuation follows a lead and every lead is followed by one, also at the very end.
  return faults == 0 && (high & ~leads) == ((leads << 1) & all) && ((leads >> (n - 1)) & 1u) == 0;
}

// A terminated text of fewer than 32 bytes measured and checked in one pass, as strlen and
// ShortLatinWellFormed would together: its length when it holds only ASCII and well-formed two-byte
// characters. SIZE_MAX says nothing (32 bytes or more, a longer character, a fault, or blocks that
// would reach into the next page), and the caller measures and checks it the long way. The two
// blocks are read whole, past the terminator as the C library's own string functions read, but
// never past its page, so nothing unmapped is touched; the sanitizers would take the bytes beyond
// the terminator for an overflow, and are not shown this read.
struct LatinMasks {
  unsigned high;  // 0x80 and above
  unsigned six;   // bit 6 set: with high, the leads (C0..FF); without, the continuations
  unsigned lead;  // the leads of two-byte characters that are no overlong form (C2..DF)
  unsigned end;   // the terminator
};

inline LatinMasks BlockLatinMasks(__m128i bytes) {
  // (byte - 0xC2) below 30, as a signed comparison of the result moved by 0x80.
  const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0xBE)));
  return {static_cast<unsigned>(_mm_movemask_epi8(bytes)),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_add_epi8(bytes, bytes))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_set1_epi8(-98), moved))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())))};
}

// The masks' verdict on a text whose terminator is the lowest bit of ends (not 0).
inline size_t LatinVerdict(unsigned ends, unsigned high, unsigned six, unsigned good) {
  const unsigned n = static_cast<unsigned>(__builtin_ctz(ends));
  high &= (1u << n) - 1;
  const unsigned leads = high & six;
  // Every lead is a two-byte one, every continuation follows a lead and every lead is followed by
  // one: a lead just before the terminator shows as a bit at the terminator, where no continuation is.
  if ((leads & ~good) != 0 || (high & ~six) != leads << 1) return SIZE_MAX;
  return n;
}

inline bool ShortReadFits(const char* text) { return (reinterpret_cast<uintptr_t>(text) & 4095u) <= 4096u - 32u; }

__attribute__((no_sanitize("address", "thread"))) inline size_t ShortMeasuredLatin(const char* text) {
  if (!ShortReadFits(text)) return SIZE_MAX;
  const LatinMasks first = BlockLatinMasks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)));
  const LatinMasks second = BlockLatinMasks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)));
  const unsigned ends = first.end | second.end << 16;
  if (ends == 0) return SIZE_MAX;
  return LatinVerdict(ends, first.high | second.high << 16, first.six | second.six << 16,
                      first.lead | second.lead << 16);
}

// The masks of a block of 32 bytes, where the processor reads them at once.
struct LatinMasks32 {
  unsigned high, six, lead, end;
};

__attribute__((target("avx2"), no_sanitize("address", "thread"))) inline LatinMasks32 BlockLatinMasks32(
    const char* text) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i moved = _mm256_add_epi8(bytes, _mm256_set1_epi8(static_cast<char>(0xBE)));
  return {static_cast<unsigned>(_mm256_movemask_epi8(bytes)),
          static_cast<unsigned>(_mm256_movemask_epi8(_mm256_add_epi8(bytes, bytes))),
          static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_set1_epi8(-98), moved))),
          static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())))};
}

// Both texts at once, as ShortMeasuredLatin gives them: false when either goes the long way.
__attribute__((target("avx2"), no_sanitize("address", "thread"))) inline bool ShortMeasuredLatinPair(
    const char* text1, const char* text2, unsigned& n1, unsigned& n2) {
  if (!ShortReadFits(text1) || !ShortReadFits(text2)) return false;
  const LatinMasks32 a = BlockLatinMasks32(text1);
  const LatinMasks32 b = BlockLatinMasks32(text2);
  if (a.end == 0 || b.end == 0) return false;
  n1 = static_cast<unsigned>(__builtin_ctz(a.end));
  n2 = static_cast<unsigned>(__builtin_ctz(b.end));
  // The first text's masks in the low half, the second's in the high one; a lead never reaches bit
  // 31 of the first, so nothing moves from one half into the other.
  const uint64_t high = (a.high & ((1u << n1) - 1)) | static_cast<uint64_t>(b.high & ((1u << n2) - 1)) << 32;
  const uint64_t six = a.six | static_cast<uint64_t>(b.six) << 32;
  const uint64_t good = a.lead | static_cast<uint64_t>(b.lead) << 32;
  const uint64_t leads = high & six;
  return (leads & ~good) == 0 && (high & ~six) == leads << 1;
}
#endif

// The length of the common start of the two texts, moved back to a place where neither text
// continues a character, so that each text is well-formed exactly when that start and its own rest
// are; SIZE_MAX when no such place lies within three bytes.
size_t CommonStart(const char* a, size_t na, const char* b, size_t nb) {
  const size_t n = na < nb ? na : nb;
  size_t i = 0;
#if defined(__SSE2__)
  if (kAvx2 && n >= 32) i = SameBytes32(a, b, n);
  while (n - i >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    if (same != 0xFFFFu) {
      i += static_cast<unsigned>(__builtin_ctz(~same));
      break;
    }
    i += 16;
  }
#endif
  while (n - i >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
    i += 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  for (int back = 0;; ++back) {
    const bool inside = (i < na && IsContinuation(static_cast<unsigned char>(a[i]))) ||
                        (i < nb && IsContinuation(static_cast<unsigned char>(b[i])));
    if (!inside) return i;
    if (back == 3 || i == 0) return SIZE_MAX;
    --i;
  }
}

int UTF8CompareStringThroughUTF16(LCID locale, DWORD flags, const char* text1, unsigned length1, const char* text2,
                                  unsigned length2) {
  WideCopy wide1;
  WideCopy wide2;
  bool made;
  {
    // A text that does not convert compares as empty; that is no failure of the comparison.
    QivPlat::LastErrorKeeper keep;
    made = wide1.Make(text1, length1) && wide2.Make(text2, length2);
  }
  if (!made) {
    SetLastError(ERROR_OUTOFMEMORY);
    return 0;
  }
  return CompareStringW(locale, flags, wide1.data(), -1, wide2.data(), -1);
}


// ICU compares UTF-8 as it stands; a text that is not well-formed compares as the empty one.
__attribute__((noinline)) int CompareMeasured(LCID locale, DWORD flags, const char* text1, unsigned length1,
                                              const char* text2, unsigned length2) {
  size_t n1 = MeasuredLength(text1, length1);
  size_t n2 = MeasuredLength(text2, length2);
  const char* const t1 = text1 != nullptr ? text1 : "";
  const char* const t2 = text2 != nullptr ? text2 : "";
  if (n1 > 0x7FFFFFFF || n2 > 0x7FFFFFFF)
    return UTF8CompareStringThroughUTF16(locale, flags, text1, length1, text2, length2);
  // Texts compared with each other often share a long start: it is checked once. Short texts are
  // checked whole, each in a block or two.
  bool well1, well2;
#if defined(__SSE2__)
  if (n1 <= 32 && n2 <= 32) {
    well1 = ShortLatinWellFormed(t1, n1) || IsWellFormed(t1, n1);
    well2 = ShortLatinWellFormed(t2, n2) || IsWellFormed(t2, n2);
    if (!well1) n1 = 0;
    if (!well2) n2 = 0;
    return QivPlat::CompareStringUTF8(locale, flags, t1, static_cast<int>(n1), t2, static_cast<int>(n2));
  }
#endif
  const size_t common = CommonStart(t1, n1, t2, n2);
  if (common != SIZE_MAX) {
    const bool start = IsWellFormed(t1, common);
    well1 = start && IsWellFormed(t1 + common, n1 - common);
    well2 = start && IsWellFormed(t2 + common, n2 - common);
  } else {
    well1 = IsWellFormed(t1, n1);
    well2 = IsWellFormed(t2, n2);
  }
  if (!well1) n1 = 0;
  if (!well2) n2 = 0;
  return QivPlat::CompareStringUTF8(locale, flags, t1, static_cast<int>(n1), t2, static_cast<int>(n2));
}

#if defined(__SSE2__)
// Most texts compared are short terminated names: each is measured and checked in one pass, and
// the comparison costs little more than ICU's.
__attribute__((no_sanitize("address", "thread"))) int CompareShort(LCID locale, DWORD flags, const char* text1,
                                                                   const char* text2) {
  const size_t n1 = ShortMeasuredLatin(text1);
  const size_t n2 = ShortMeasuredLatin(text2);
  if (n1 == SIZE_MAX || n2 == SIZE_MAX) return CompareMeasured(locale, flags, text1, 0xFFFFFFFFu, text2, 0xFFFFFFFFu);
  return QivPlat::CompareStringUTF8(locale, flags, text1, static_cast<int>(n1), text2, static_cast<int>(n2));
}

__attribute__((target("avx2"), no_sanitize("address", "thread"))) int CompareShort32(LCID locale, DWORD flags,
                                                                                     const char* text1,
                                                                                     const char* text2) {
  unsigned n1, n2;
  if (!ShortMeasuredLatinPair(text1, text2, n1, n2))
    return CompareMeasured(locale, flags, text1, 0xFFFFFFFFu, text2, 0xFFFFFFFFu);
  return QivPlat::CompareStringUTF8(locale, flags, text1, static_cast<int>(n1), text2, static_cast<int>(n2));
}
#endif

}  // namespace

int UTF8CompareStringA(LCID locale, DWORD flags, const char* text1, unsigned length1, const char* text2,
                       unsigned length2) {
#if defined(__SSE2__)
  if (length1 == 0xFFFFFFFFu && length2 == 0xFFFFFFFFu && text1 != nullptr && text2 != nullptr)
    return kAvx2 ? CompareShort32(locale, flags, text1, text2) : CompareShort(locale, flags, text1, text2);
#endif
  return CompareMeasured(locale, flags, text1, length1, text2, length2);
}
