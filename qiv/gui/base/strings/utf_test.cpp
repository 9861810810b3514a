// UTF conversions, UTF-8 case change and UTF-8 locale comparison.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/strings/utf.h"

namespace {

using QivGuiBase::UTF16toUTF32;
using QivGuiBase::UTF16toUTF8;
using QivGuiBase::UTF32toUTF16;
using QivGuiBase::UTF32toUTF8;
using QivGuiBase::UTF8toUTF16;
using QivGuiBase::UTF8toUTF32;

constexpr unsigned kWhole = 0xFFFFFFFFu;
constexpr DWORD kUntouched = 0xABCD;

// Runs a conversion twice, as callers do: the size query, then into a buffer of exactly that size.
// Returns the units, or the error both runs must agree on.
template <typename From, typename To>
struct Run {
  std::basic_string<To> units;
  DWORD error = 0;
};

template <typename From, typename To>
Run<From, To> Convert(unsigned (*fn)(const From*, unsigned, To*, unsigned), const std::basic_string<From>& in) {
  Run<From, To> run;
  SetLastError(kUntouched);
  unsigned needed = fn(in.data(), static_cast<unsigned>(in.size()), nullptr, 0);
  if (needed == 0) {
    run.error = GetLastError();
    std::vector<To> buffer(in.size() * 4 + 4);
    SetLastError(kUntouched);
    EXPECT_EQ(fn(in.data(), static_cast<unsigned>(in.size()), buffer.data(), static_cast<unsigned>(buffer.size())), 0u);
    EXPECT_EQ(GetLastError(), run.error) << "size query and conversion disagree";
    return run;
  }
  EXPECT_EQ(GetLastError(), kUntouched) << "success must leave the last error";
  run.units.assign(needed, To(0x55));
  EXPECT_EQ(fn(in.data(), static_cast<unsigned>(in.size()), run.units.data(), needed), needed);
  EXPECT_EQ(GetLastError(), kUntouched);
  return run;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(Utf, Utf8Decoding) {
  struct Case {
    std::string in;
    std::u16string utf16;
    std::u32string utf32;
    DWORD error;
  };
  const DWORD bad = ERROR_NO_UNICODE_TRANSLATION;
  const Case cases[] = {
      {"abc", u"abc", U"abc", 0},
      {Bytes({0x00, 0x41}), std::u16string(u"\0A", 2), std::u32string(U"\0A", 2), 0},
      {Bytes({0xC3, 0xA9}), u"\u00E9", U"\u00E9", 0},
      {Bytes({0xE2, 0x82, 0xAC}), u"\u20AC", U"\u20AC", 0},
      {Bytes({0xEF, 0xBF, 0xBF}), u"\uFFFF", U"\uFFFF", 0},
      {Bytes({0xF0, 0x9F, 0x98, 0x80}), u"\xD83D\xDE00", U"\U0001F600", 0},
      {Bytes({0xF4, 0x8F, 0xBF, 0xBF}), u"\xDBFF\xDFFF", U"\U0010FFFF", 0},
      {Bytes({0x80}), u"", U"", bad},                    // continuation without lead byte
      {Bytes({0x61, 0xBF}), u"", U"", bad},
      {Bytes({0xE2, 0x82}), u"", U"", bad},              // cut short
      {Bytes({0xE2, 0x41, 0x82}), u"", U"", bad},        // missing continuation
      {Bytes({0xC3, 0x00}), u"", U"", bad},              // NUL inside a sequence
      {Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), u"", U"", bad},
      {Bytes({0xF4, 0x90, 0x80, 0x80}), u"", U"", bad},  // above U+10FFFF
      {Bytes({0xF7, 0xBF, 0xBF, 0xBF}), u"", U"", bad},
      // Overlong forms and encoded surrogates are refused: C0 AF would otherwise become '/'.
      {Bytes({0xC0, 0x80}), u"", U"", bad},
      {Bytes({0xC0, 0xAF}), u"", U"", bad},
      {Bytes({0xC1, 0xBF}), u"", U"", bad},
      {Bytes({0xE0, 0x80, 0xAF}), u"", U"", bad},
      {Bytes({0xE0, 0x9F, 0xBF}), u"", U"", bad},
      {Bytes({0xF0, 0x80, 0x80, 0xAF}), u"", U"", bad},
      {Bytes({0xF0, 0x8F, 0xBF, 0xBF}), u"", U"", bad},
      {Bytes({0xED, 0xA0, 0x80}), u"", U"", bad},
      {Bytes({0xED, 0xBF, 0xBF}), u"", U"", bad},
      {Bytes({0xED, 0x9F, 0xBF}), u"\uD7FF", U"\uD7FF", 0},
      {Bytes({0xE0, 0xA0, 0x80}), u"\u0800", U"\u0800", 0},
  };
  for (const Case& c : cases) {
    auto r16 = Convert(UTF8toUTF16, c.in);
    auto r32 = Convert(UTF8toUTF32, c.in);
    EXPECT_EQ(r16.error, c.error) << "case " << (&c - cases);
    EXPECT_EQ(r32.error, c.error) << "case " << (&c - cases);
    EXPECT_EQ(r16.units, c.utf16) << "case " << (&c - cases);
    EXPECT_EQ(r32.units, c.utf32) << "case " << (&c - cases);
  }
}

TEST(Utf, Utf16AndUtf32Decoding) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
    std::u32string utf32;
    DWORD error;
  };
  const DWORD bad = ERROR_NO_UNICODE_TRANSLATION;
  const Case cases[] = {
      {u"a\u00E9\u20AC", Bytes({0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}), U"a\u00E9\u20AC", 0},
      {u"\u07FF\u0800", Bytes({0xDF, 0xBF, 0xE0, 0xA0, 0x80}), U"\u07FF\u0800", 0},
      {u"\xD83D\xDE00", Bytes({0xF0, 0x9F, 0x98, 0x80}), U"\U0001F600", 0},
      {u"\xDC00", "", U"", bad},
      {u"a\xD800", "", U"", bad},
      {u"\xD800\x0041", "", U"", bad},
      {u"\xDE00\xD83D", "", U"", bad},
  };
  for (const Case& c : cases) {
    auto r8 = Convert(UTF16toUTF8, c.utf16);
    auto r32 = Convert(UTF16toUTF32, c.utf16);
    EXPECT_EQ(r8.error, c.error) << "case " << (&c - cases);
    EXPECT_EQ(r32.error, c.error) << "case " << (&c - cases);
    EXPECT_EQ(r8.units, c.utf8) << "case " << (&c - cases);
    EXPECT_EQ(r32.units, c.utf32) << "case " << (&c - cases);
    if (c.error == 0) {
      // And back again from UTF-32.
      EXPECT_EQ(Convert(UTF32toUTF8, c.utf32).units, c.utf8);
      EXPECT_EQ(Convert(UTF32toUTF16, c.utf32).units, c.utf16);
    }
  }
  // UTF-32 values that are no characters: above the range, and surrogates, which would give a lone
  // surrogate in UTF-16.
  for (char32_t value : {char32_t(0x110000), char32_t(0xFFFFFFFF), char32_t(0xD800), char32_t(0xDFFF)}) {
    std::u32string in(1, value);
    EXPECT_EQ(Convert(UTF32toUTF16, in).error, static_cast<DWORD>(bad)) << std::hex << static_cast<unsigned>(value);
    EXPECT_EQ(Convert(UTF32toUTF8, in).error, static_cast<DWORD>(bad)) << std::hex << static_cast<unsigned>(value);
  }
}

TEST(Utf, WholeTextIncludesItsTerminator) {
  EXPECT_EQ(UTF8toUTF16("abc", kWhole, nullptr, 0), 4u);
  EXPECT_EQ(UTF8toUTF16("abc", 3, nullptr, 0), 3u);
  char16_t wide[8];
  ASSERT_EQ(UTF8toUTF16("a\xC3\xA9", kWhole, wide, 8), 3u);
  EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"a\u00E9\0", 3));
  EXPECT_EQ(UTF16toUTF8(u"\u00E9", kWhole, nullptr, 0), 3u);
  EXPECT_EQ(UTF32toUTF16(U"\U0001F600", kWhole, nullptr, 0), 3u);
  EXPECT_EQ(UTF16toUTF32(u"\xD83D\xDE00", kWhole, nullptr, 0), 2u);
}

TEST(Utf, ArgumentErrors) {
  char16_t wide[4];
  char bytes[4];
  SetLastError(0);
  EXPECT_EQ(UTF8toUTF16(nullptr, 3, wide, 4), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(UTF16toUTF8(u"abc", 0, bytes, 4), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(UTF32toUTF8(U"abc", 3, nullptr, 4), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_EQ(UTF8toUTF32(nullptr, 0, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Utf, ACharacterThatDoesNotFitEndsTheCallAndKeepsWhatWasWritten) {
  char16_t wide[3] = {u'x', u'x', u'x'};
  SetLastError(0);
  EXPECT_EQ(UTF8toUTF16("ab\xF0\x9F\x98\x80", 6, wide, 3), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(wide, 3), u"abx");

  char bytes[4] = {'x', 'x', 'x', 'x'};
  SetLastError(0);
  EXPECT_EQ(UTF16toUTF8(u"a\u20AC", 2, bytes, 3), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(bytes, 4), "axxx");

  // A bad character after a good one: the good one stays, the call fails.
  SetLastError(0);
  EXPECT_EQ(UTF8toUTF16("a\xC0\x80", 3, wide, 3), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_EQ(wide[0], u'a');

  // Exactly enough room succeeds.
  EXPECT_EQ(UTF32toUTF8(U"\u20AC", 1, bytes, 3), 3u);
}

// A source of count UTF-32 units, all U+1F600, that costs one 1 MiB chunk of memory however long it
// is: the chunk is mapped again and again side by side.
class RepeatedText {
 public:
  explicit RepeatedText(size_t count) {
    constexpr size_t kChunk = 1u << 20;
    size_t bytes = (count * sizeof(char32_t) + kChunk - 1) / kChunk * kChunk;
    int fd = memfd_create("utf-test", 0);
    if (fd < 0 || ftruncate(fd, kChunk) != 0) return;
    void* chunk = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (chunk == MAP_FAILED) return;
    char32_t* units = static_cast<char32_t*>(chunk);
    for (size_t i = 0; i < kChunk / sizeof(char32_t); ++i) units[i] = U'\U0001F600';
    munmap(chunk, kChunk);
    void* base = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    for (size_t at = 0; at < bytes; at += kChunk) {
      if (mmap(static_cast<char*>(base) + at, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd, 0) == MAP_FAILED) {
        munmap(base, bytes);
        return;
      }
    }
    close(fd);
    base_ = base;
    bytes_ = bytes;
  }
  ~RepeatedText() {
    if (base_ != nullptr) munmap(base_, bytes_);
  }
  const char32_t* data() const { return static_cast<const char32_t*>(base_); }

 private:
  void* base_ = nullptr;
  size_t bytes_ = 0;
};

TEST(Utf, SizeQueryBeyond32BitsOverflows) {
  // 0x40000000 four-byte characters need 0x100000000 bytes: one more than 32 bits hold.
  constexpr unsigned kCount = 0x40000000u;
  RepeatedText text(kCount);
  ASSERT_NE(text.data(), nullptr);
  SetLastError(0);
  EXPECT_EQ(UTF32toUTF8(text.data(), kCount, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ARITHMETIC_OVERFLOW));
}

TEST(Utf, CaseChangeKeepsTheByteLength) {
  struct Case {
    std::string in, upper, lower;
  };
  const Case cases[] = {
      {"abc XYZ 123", "ABC XYZ 123", "abc xyz 123"},
      {Bytes({0xC3, 0xA9}), Bytes({0xC3, 0x89}), Bytes({0xC3, 0xA9})},  // é É
      {Bytes({0xC3, 0x89}), Bytes({0xC3, 0x89}), Bytes({0xC3, 0xA9})},
      {Bytes({0xC4, 0xB1}), Bytes({0xC4, 0xB1}), Bytes({0xC4, 0xB1})},  // ı: I is one byte
      {Bytes({0xC4, 0xB0}), Bytes({0xC4, 0xB0}), Bytes({0xC4, 0xB0})},  // İ: i is one byte
      {Bytes({0xCF, 0x83, 0xCE, 0xA3}), Bytes({0xCE, 0xA3, 0xCE, 0xA3}), Bytes({0xCF, 0x83, 0xCF, 0x83})},
      {Bytes({0xC8, 0xBF}), Bytes({0xC8, 0xBF}), Bytes({0xC8, 0xBF})},  // ȿ: its upper case has 3 bytes
      {Bytes({0x80}), Bytes({0x80}), Bytes({0x80})},
      {Bytes({0xC0, 0xAF}), Bytes({0xC0, 0xAF}), Bytes({0xC0, 0xAF})},
      {Bytes({0xF0, 0x90, 0x90, 0xA8}), Bytes({0xF0, 0x90, 0x90, 0xA8}), Bytes({0xF0, 0x90, 0x90, 0xA8})},
      {Bytes({0xE2, 0x82, 0xAC, 0x61}), Bytes({0xE2, 0x82, 0xAC, 0x41}), Bytes({0xE2, 0x82, 0xAC, 0x61})},
      {Bytes({0xC3, 0xA9, 0xA9, 0x61}), Bytes({0xC3, 0xA9, 0xA9, 0x41}), Bytes({0xC3, 0xA9, 0xA9, 0x61})},
      {Bytes({0xD0, 0xB6, 0x61}), Bytes({0xD0, 0x96, 0x41}), Bytes({0xD0, 0xB6, 0x61})},  // ж
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string upper = c.in;
    SetLastError(kUntouched);
    EXPECT_EQ(UTF8CharUpperA(upper.data()), upper.data());
    EXPECT_EQ(upper, c.upper) << "case " << (&c - cases);
    std::string lower = c.in;
    EXPECT_EQ(UTF8CharLowerA(lower.data()), lower.data());
    EXPECT_EQ(lower, c.lower) << "case " << (&c - cases);
    EXPECT_EQ(GetLastError(), kUntouched) << "case " << (&c - cases);
  }
}

// Well-formedness by the plain rules, one character at a time: the reference for the comparison's
// own check, which takes sixteen bytes at once where it can.
bool ReferenceWellFormed(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned count = c < 0x80                ? 1
                           : c >= 0xC2 && c <= 0xDF ? 2
                           : c >= 0xE0 && c <= 0xEF ? 3
                           : c >= 0xF0 && c <= 0xF4 ? 4
                                                    : 0;
    if (count == 0 || i + count > text.size()) return false;
    uint32_t code = count == 1 ? c : c & (0x7Fu >> count);
    for (unsigned k = 1; k < count; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3Fu);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[count] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += count;
  }
  return true;
}

// Texts of ASCII, two-, three- and four-byte characters with one fault at every place around the
// steps of sixteen and of sixty-four bytes: an ill-formed text compares as the empty one, a well-formed one (none of these
// characters is ignorable) as greater; beside itself with one more letter, both are ill-formed or the
// shorter is less.
TEST(Utf, AFaultAnywhereMakesTheTextCompareAsEmpty) {
  const std::vector<std::string> fillers = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "a\xC3\x9F"};
  const std::vector<std::string> faults = {"",           "\x80",         "\xC3",         "\xC0\xAF",
                                           "\xC1\xBF",   "\xC3" "a",     "\xE0\x80\x80", "\xED\xA0\x80",
                                           "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82", "\xC3\xA9\xA9",
                                           "\xFF",       "\xF0\x9F\x98"};
  unsigned checked = 0;
  for (const std::string& filler : fillers) {
    for (const std::string& fault : faults) {
      for (size_t before = 0; before < 140; ++before) {
        std::string text;
        while (text.size() < before) text += filler;
        text += fault;
        while (text.size() < before + 36) text += filler;
        for (size_t cut : {text.size(), before + fault.size(), before + 17}) {
          if (cut > text.size()) continue;
          const std::string piece = text.substr(0, cut);
          const bool ill = !piece.empty() && !ReferenceWellFormed(piece);
          ASSERT_EQ(UTF8CompareStringA(0x0409, 0, piece.c_str(), static_cast<unsigned>(piece.size()), "", kWhole),
                    piece.empty() || ill ? CSTR_EQUAL : CSTR_GREATER_THAN)
              << "filler " << filler.size() << " fault " << (&fault - faults.data()) << " at " << before << " cut " << cut;
          const std::string longer = piece + "z";
          ASSERT_EQ(UTF8CompareStringA(0x0409, 0, piece.c_str(), kWhole, longer.c_str(), kWhole),
                    ill ? CSTR_EQUAL : CSTR_LESS_THAN)
              << "filler " << filler.size() << " fault " << (&fault - faults.data()) << " at " << before << " cut " << cut;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 20000u);
}

// Two pages, the second unreadable: a text placed to end just before it shows that no read passes
// the page (the test faults otherwise).
class PageEdge {
 public:
  PageEdge() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    if (mprotect(static_cast<char*>(base) + page_, page_, PROT_NONE) != 0) {
      munmap(base, 2 * page_);
      return;
    }
    base_ = static_cast<char*>(base);
  }
  ~PageEdge() {
    if (base_ != nullptr) munmap(base_, 2 * page_);
  }
  bool Ready() const { return base_ != nullptr; }
  // The text with its NUL `after` bytes before the page's end; the bytes behind the NUL up to the
  // edge are `fill`.
  const char* Place(const std::string& text, size_t after, char fill) {
    char* const end = base_ + page_;
    std::memset(base_, fill, page_);
    char* at = end - 1 - after - text.size();
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = 0;
    return at;
  }

 private:
  char* base_ = nullptr;
  size_t page_ = 0;
};

TEST(Utf, ShortTerminatedTextsCompareAsTheirCountedFormsUpToAPageEdge) {
  PageEdge edge;
  ASSERT_TRUE(edge.Ready());
  const std::vector<std::string> texts = {
      "",
      "a",
      "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln",
      "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, \xC3\x9C" "bersicht",  // 31 bytes
      "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, \xC3\x9C" "bersicht!",  // 32 bytes
      "\xC3",                       // a lead at the end
      "abc\xC3",
      "\xC3\xA9\xA9",               // a continuation without a lead
      "\xC0\xAF",                   // overlong
      "\xC1\xBF x",
      "x\xE2\x82\xAC y",            // a longer character, well-formed
      "x\xED\xA0\x80",              // an encoded surrogate
      "\xF5\x80\x80\x80",
      "\xFF",
      std::string(30, 'z') + "\xC3",
  };
  const std::string other = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln!";
  for (const std::string& text : texts) {
    const int expected = UTF8CompareStringA(0x0409, 0, text.data(), static_cast<unsigned>(text.size()), other.c_str(),
                                            static_cast<unsigned>(other.size()));
    const int reversed = UTF8CompareStringA(0x0409, 0, other.c_str(), static_cast<unsigned>(other.size()), text.data(),
                                            static_cast<unsigned>(text.size()));
    for (size_t after = 0; after < 40; ++after) {
      for (char fill : {'\0', '\xC3', 'q'}) {
        const char* placed = edge.Place(text, after, fill);
        ASSERT_EQ(UTF8CompareStringA(0x0409, 0, placed, kWhole, other.c_str(), kWhole), expected)
            << text.size() << " bytes, " << after << " before the edge, fill " << int(fill);
        ASSERT_EQ(UTF8CompareStringA(0x0409, 0, other.c_str(), kWhole, placed, kWhole), reversed)
            << text.size() << " bytes, " << after << " before the edge, fill " << int(fill);
      }
    }
  }
}

TEST(Utf, CompareUtf8Texts) {
  struct Case {
    DWORD flags;
    const char* a;
    unsigned lengthA;
    const char* b;
    unsigned lengthB;
    int expected;
  };
  const Case cases[] = {
      {0, nullptr, kWhole, nullptr, kWhole, CSTR_EQUAL},
      {0, "abc", kWhole, "abd", kWhole, CSTR_LESS_THAN},
      {0, "abc", kWhole, "ab", kWhole, CSTR_GREATER_THAN},
      {NORM_IGNORECASE, "\xC3\x89t\xC3\xA9", kWhole, "\xC3\xA9T\xC3\x89", kWhole, CSTR_EQUAL},
      {0, "\xC3\x89", kWhole, "\xC3\xA9", kWhole, CSTR_GREATER_THAN},
      {0, "abcX", 3, "abcY", 3, CSTR_EQUAL},
      {0, "ab\0z", 5, "ab", kWhole, CSTR_EQUAL},  // the NUL ends the text
      {0, "a\xC3\xA9", 2, "", kWhole, CSTR_EQUAL},  // a cut sequence does not convert: empty
      {0, "\xC0\xAF", kWhole, nullptr, 0, CSTR_EQUAL},
      {0, "", kWhole, "a", kWhole, CSTR_LESS_THAN},
  };
  for (const Case& c : cases) {
    SetLastError(kUntouched);
    EXPECT_EQ(UTF8CompareStringA(0x0409, c.flags, c.a, c.lengthA, c.b, c.lengthB), c.expected)
        << "case " << (&c - cases);
    EXPECT_EQ(GetLastError(), kUntouched) << "case " << (&c - cases);
  }
  // Long texts leave the stack buffer.
  std::string longA(1000, 'a'), longB(1000, 'a');
  longB.back() = 'B';
  EXPECT_EQ(UTF8CompareStringA(0x0409, NORM_IGNORECASE, longA.c_str(), kWhole, longB.c_str(), kWhole),
            CSTR_LESS_THAN);
  // Swedish order through the locale.
  EXPECT_EQ(UTF8CompareStringA(0x041D, 0, "\xC3\xA4", kWhole, "z", kWhole), CSTR_GREATER_THAN);
  EXPECT_EQ(UTF8CompareStringA(0x0407, 0, "\xC3\xA4", kWhole, "z", kWhole), CSTR_LESS_THAN);

  SetLastError(0);
  EXPECT_EQ(UTF8CompareStringA(0x9999, 0, "a", kWhole, "b", kWhole), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The UTF-8 texts go to ICU as they stand: every result must be the one their UTF-16 copies give
// through CompareStringW, with a text that is not well-formed (wherever the fault lies, also behind
// a long common start or where the two texts part inside a character) compared as the empty one.
TEST(Utf, CompareUtf8AsTheUtf16CopiesCompare) {
  const std::string start(40, 'k');
  const std::string texts[] = {
      "", "a", "A", "ab", "a-b", "a b", "ab ", "\xC3\xA4", "a\xCC\x88", "\xC3\x84", "z", "\xC3\x9F", "ss",
      "\xC3\xA6", "ae", "ch", "cz", "\xC4\x8D", "10", "9", "\xEF\xBC\x91", "\xF0\x9F\x98\x80", "\xE2\x82\xAC",
      "-", "\xC2\xA0", "co-op", "coop", "\xE3\x81\x82", "\xE3\x82\xA2", "\xD0\xB6",
      // Ill-formed: a lone continuation byte, an overlong form, an encoded surrogate, beyond U+10FFFF,
      // a cut character, a byte that starts nothing.
      "\x80", "\xC0\xAF", "a\xED\xA0\x80", "\xF4\x90\x80\x80", "ab\xE2\x82", "\xFF",
      start + "\xC3\xA4", start + "\xC3\xB6", start + "\xC3", start + "\xC3\xA4\x80", start + "\xE2\x82\xAC",
      start + "\xE2\x82\xAD", start + "\xA4", start + "a", start + "\xF0\x9F\x98\x80", start + "\xF0\x9F\x98",
      std::string(300, '\xC3') + "x", "\xE2\x82\xAC" + std::string(20, 'q') + "\xBF",
  };
  const auto wide = [](const std::string& text) {
    std::u16string units(text.size() + 1, u'\0');
    unsigned n = text.empty() ? 0 : UTF8toUTF16(text.c_str(), static_cast<unsigned>(text.size()), units.data(),
                                                static_cast<unsigned>(text.size()));
    units.resize(n);  // 0 units for a text that does not convert: the empty text
    return units;
  };
  const LCID locales[] = {0x0409, 0x041D, 0x0411};
  const DWORD flagSets[] = {0, NORM_IGNORECASE | NORM_IGNORENONSPACE, NORM_IGNORESYMBOLS, SORT_DIGITSASNUMBERS};
  for (LCID locale : locales) {
    for (DWORD flags : flagSets) {
      for (const std::string& a : texts) {
        const std::u16string wa = wide(a);
        for (const std::string& b : texts) {
          const std::u16string wb = wide(b);
          const int expected = CompareStringW(locale, flags, wa.c_str(), -1, wb.c_str(), -1);
          ASSERT_EQ(UTF8CompareStringA(locale, flags, a.c_str(), kWhole, b.c_str(), kWhole), expected)
              << std::hex << locale << " flags " << flags << " '" << a << "' '" << b << "'";
        }
      }
    }
  }
  // A byte limit that cuts a character makes that text empty; one that cuts nothing leaves it whole.
  const std::string umlaut = start + "\xC3\xA4" + "z";
  for (unsigned limit = 38; limit < 45; ++limit) {
    const std::string cut = umlaut.substr(0, limit);
    const std::u16string wcut = wide(cut);
    const std::u16string wother = wide(start + "b");
    EXPECT_EQ(UTF8CompareStringA(0x0409, 0, umlaut.c_str(), limit, (start + "b").c_str(), kWhole),
              CompareStringW(0x0409, 0, wcut.c_str(), -1, wother.c_str(), -1))
        << limit;
  }
}

}  // namespace
