// Collation, case mapping, character classes and folding, all from ICU so that they do not depend on
// the C library's locale (which here knows only C and C.UTF-8).
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "nls/nls_internal.h"
#include "plat/nls.h"

namespace QivPlat {
namespace {

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

constexpr DWORD kCompareFlags = NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS |
                                SORT_DIGITSASNUMBERS | LINGUISTIC_IGNORECASE | LINGUISTIC_IGNOREDIACRITIC |
                                SORT_STRINGSORT | NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH | NORM_LINGUISTIC_CASING;

// What of the flags changes the collator; the rest changes nothing ICU distinguishes.
enum CollatorOption : unsigned {
  kIgnoreCase = 1,
  kIgnoreAccents = 2,
  kIgnoreSymbols = 4,
  kNumeric = 8,
};

unsigned OptionsOf(DWORD flags) {
  unsigned options = 0;
  if (flags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE)) options |= kIgnoreCase;
  if (flags & (NORM_IGNORENONSPACE | LINGUISTIC_IGNOREDIACRITIC)) options |= kIgnoreAccents;
  if (flags & NORM_IGNORESYMBOLS) options |= kIgnoreSymbols;
  if (flags & SORT_DIGITSASNUMBERS) options |= kNumeric;
  return options;
}

UCollator* OpenCollator(const LocaleEntry& locale, unsigned options) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(locale.icuName, &status);
  if (U_FAILURE(status) || collator == nullptr) return nullptr;
  UColAttributeValue strength = UCOL_TERTIARY;
  if (options & kIgnoreCase) strength = UCOL_SECONDARY;
  if (options & kIgnoreAccents) {
    strength = UCOL_PRIMARY;
    // Accents go, case stays unless it is ignored too.
    if (!(options & kIgnoreCase)) ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_ON, &status);
  }
  ucol_setAttribute(collator, UCOL_STRENGTH, strength, &status);
  if (options & kIgnoreSymbols) {
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &status);
    ucol_setMaxVariable(collator, UCOL_REORDER_CODE_CURRENCY, &status);
  }
  if (options & kNumeric) ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  if (U_FAILURE(status)) {
    ucol_close(collator);
    return nullptr;
  }
  return collator;
}

// The quick order of a collator: for each ASCII letter and digit, its rank by the collator's first
// (primary) weight, 0 for a character whose rank decides nothing. Two texts whose bytes are the same
// up to a pair of such characters with different ranks are in the order of those ranks: the same
// bytes before give the same weights, and the first primary difference decides before every later
// level. That holds only for a character that is one collation element of its own with a primary
// weight (neither ignorable, nor variable under the symbols option, nor a number under the digits
// option), and that is part of no contraction and no context of the collator, so that no weight
// before or after it depends on its neighbours; every other character keeps rank 0. Null when the
// collator cannot be asked.
const uint8_t* MakeQuickRanks(const UCollator* collator) {
  UErrorCode status = U_ZERO_ERROR;
  const bool numeric = ucol_getAttribute(collator, UCOL_NUMERIC_COLLATION, &status) == UCOL_ON;
  bool excluded[128] = {};
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator, contractions, expansions, true, &status);
  for (USet* set : {contractions, expansions}) {
    const int32_t items = U_SUCCESS(status) ? uset_getItemCount(set) : 0;
    for (int32_t i = 0; i < items && U_SUCCESS(status); ++i) {
      UChar32 start = 0, end = 0;
      UChar text[64];
      const int32_t length = uset_getItem(set, i, &start, &end, text, 64, &status);
      if (length > 0) {
        for (int32_t k = 0; k < length; ++k)
          if (text[k] < 128) excluded[text[k]] = true;
      } else {
        for (UChar32 c = start; c <= end && c < 128; ++c) excluded[c] = true;
      }
    }
  }
  uset_close(contractions);
  uset_close(expansions);
  // The first weights alone: a copy of the collator that compares nothing else.
  UCollator* primary = U_SUCCESS(status) ? ucol_clone(collator, &status) : nullptr;
  if (primary != nullptr) {
    ucol_setAttribute(primary, UCOL_STRENGTH, UCOL_PRIMARY, &status);
    ucol_setAttribute(primary, UCOL_CASE_LEVEL, UCOL_OFF, &status);
  }
  if (U_FAILURE(status)) {
    if (primary != nullptr) ucol_close(primary);
    return nullptr;
  }
  UChar ranked[62];
  int count = 0;
  for (UChar c = 0; c < 128; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (excluded[c] || !(letter || (digit && !numeric))) continue;
    if (ucol_strcoll(primary, &c, 1, nullptr, 0) == UCOL_EQUAL) continue;  // no primary weight
    // In the order of the first weights (few characters: placed one by one).
    int at = count++;
    while (at > 0 && ucol_strcoll(primary, &ranked[at - 1], 1, &c, 1) == UCOL_GREATER) {
      ranked[at] = ranked[at - 1];
      --at;
    }
    ranked[at] = c;
  }
  auto* ranks = new uint8_t[128]();
  uint8_t rank = 0;
  for (int i = 0; i < count; ++i) {
    if (i == 0 || ucol_strcoll(primary, &ranked[i - 1], 1, &ranked[i], 1) != UCOL_EQUAL) ++rank;
    ranks[ranked[i]] = rank;
  }
  ucol_close(primary);
  return ranks;
}

// The order of two counted texts that their first differing bytes decide by the quick ranks, else 0
// (the collator decides). Texts of the same bytes are equal at every level.
inline int QuickOrder(const uint8_t* ranks, const char* a, int na, const char* b, int nb) {
  const int n = na < nb ? na : nb;
  int i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      i += __builtin_ctzll(x ^ y) >> 3;
      break;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return na == nb ? CSTR_EQUAL : 0;
  const auto x = static_cast<unsigned char>(a[i]);
  const auto y = static_cast<unsigned char>(b[i]);
  if ((x | y) >= 128) return 0;
  const unsigned rx = ranks[x], ry = ranks[y];
  if (rx == 0 || ry == 0 || rx == ry) return 0;
  return rx < ry ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

// Collators are costly to open and safe to share once set up, so each (locale, options) pair is
// opened once and kept for the life of the process; the cache is never torn down, so late calls
// from threads that outlive static destruction still find it.
class CollatorCache {
 public:
  // ranks: the collator's quick ranks (null for an owned one).
  UCollator* Get(const LocaleEntry& locale, unsigned options, bool& owned, const uint8_t*& ranks) {
    owned = false;
    ranks = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < used_; ++i) {
      if (entries_[i].locale == &locale && entries_[i].options == options) {
        ranks = entries_[i].ranks;
        return entries_[i].collator;
      }
    }
    UCollator* collator = OpenCollator(locale, options);
    if (collator == nullptr) return nullptr;
    if (used_ == kSize) {
      owned = true;  // cache full: the caller closes this one
      return collator;
    }
    ranks = MakeQuickRanks(collator);
    entries_[used_++] = {&locale, options, collator, ranks};
    return collator;
  }

 private:
  static constexpr int kSize = 64;
  struct Entry {
    const LocaleEntry* locale;
    unsigned options;
    UCollator* collator;
    const uint8_t* ranks;
  };
  std::mutex mutex_;
  Entry entries_[kSize] = {};
  int used_ = 0;
};

CollatorCache& Collators() {
  static CollatorCache* cache = new CollatorCache;
  return *cache;
}

// Simple (one character to one character) case mapping, written back only when the other case has
// the same number of UTF-16 units, so a text never changes its length.
void MapCase(char16_t* text, size_t n, bool upper) {
  for (size_t i = 0; i < n;) {
    size_t start = i;
    UChar32 c;
    U16_NEXT(text, i, n, c);
    if (U_IS_SURROGATE(c)) continue;
    UChar32 mapped = upper ? u_toupper(c) : u_tolower(c);
    if (mapped == c || U16_LENGTH(mapped) != static_cast<int32_t>(i - start)) continue;
    if (mapped <= 0xFFFF) {
      text[start] = static_cast<char16_t>(mapped);
    } else {
      text[start] = U16_LEAD(mapped);
      text[start + 1] = U16_TRAIL(mapped);
    }
  }
}

WCHAR MapUnit(WCHAR unit, bool upper) {
  if (U16_IS_SURROGATE(unit)) return unit;
  UChar32 mapped = upper ? u_toupper(unit) : u_tolower(unit);
  return mapped <= 0xFFFF ? static_cast<WCHAR>(mapped) : unit;
}

bool IsSingleCharacter(const void* text) { return reinterpret_cast<uintptr_t>(text) <= 0xFFFF; }

WORD CType1(UChar32 c) {
  WORD type = 0;
  int8_t category = u_charType(c);
  if (category == U_UPPERCASE_LETTER) type |= C1_UPPER;
  if (category == U_LOWERCASE_LETTER) type |= C1_LOWER;
  if (category == U_DECIMAL_DIGIT_NUMBER) type |= C1_DIGIT;
  if (u_isUWhiteSpace(c)) type |= C1_SPACE;
  if (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) type |= C1_PUNCT;
  if (category == U_CONTROL_CHAR) type |= C1_CNTRL;
  if (c == 0x09 || category == U_SPACE_SEPARATOR) type |= C1_BLANK;
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) type |= C1_XDIGIT;
  if (u_isalpha(c)) type |= C1_ALPHA;
  if (u_isdefined(c) && !U_IS_SURROGATE(c)) type |= C1_DEFINED;
  return type;
}

// Ligatures that MAP_EXPAND_LIGATURES spells out: the Latin ones that carry no compatibility
// decomposition (æ, œ, ß ...) and those that do.
struct Ligature {
  char16_t ligature;
  char16_t expansion[4];
};
constexpr Ligature kLigatures[] = {
    {0x00C6, u"AE"}, {0x00DF, u"ss"}, {0x00E6, u"ae"}, {0x0132, u"IJ"}, {0x0133, u"ij"},
    {0x0152, u"OE"}, {0x0153, u"oe"}, {0x01C4, u"D\u017D"}, {0x01C5, u"D\u017E"}, {0x01C6, u"d\u017E"},
    {0x01C7, u"LJ"}, {0x01C8, u"Lj"}, {0x01C9, u"lj"}, {0x01CA, u"NJ"}, {0x01CB, u"Nj"},
    {0x01CC, u"nj"}, {0x01F1, u"DZ"}, {0x01F2, u"Dz"}, {0x01F3, u"dz"}, {0xFB00, u"ff"},
    {0xFB01, u"fi"}, {0xFB02, u"fl"}, {0xFB03, u"ffi"}, {0xFB04, u"ffl"}, {0xFB05, u"st"},
    {0xFB06, u"st"},
};

// A growable UTF-16 buffer for the folding steps; the system's code does not throw, so allocation
// failure is a result.
struct Units {
  char16_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  ~Units() { std::free(data); }
  bool Reserve(size_t n) {
    if (n <= capacity) return true;
    size_t grown = capacity * 2 > n ? capacity * 2 : n;
    void* p = std::realloc(data, grown * sizeof(char16_t));
    if (p == nullptr) return false;
    data = static_cast<char16_t*>(p);
    capacity = grown;
    return true;
  }
  bool Append(const char16_t* units, size_t n) {
    if (!Reserve(size + n)) return false;
    std::memcpy(data + size, units, n * sizeof(char16_t));
    size += n;
    return true;
  }
};

bool Normalize(const UNormalizer2* normalizer, Units& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = unorm2_normalize(normalizer, text.data, static_cast<int32_t>(text.size), nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  Units out;
  if (!out.Reserve(static_cast<size_t>(needed) + 1)) return false;
  status = U_ZERO_ERROR;
  out.size = static_cast<size_t>(
      unorm2_normalize(normalizer, text.data, static_cast<int32_t>(text.size), out.data, needed + 1, &status));
  if (U_FAILURE(status)) return false;
  std::swap(text.data, out.data);
  std::swap(text.size, out.size);
  std::swap(text.capacity, out.capacity);
  return true;
}

// Runs fn over each character; fn appends its replacement to the new text.
template <typename Fn>
bool Rewrite(Units& text, Fn fn) {
  Units out;
  if (!out.Reserve(text.size)) return false;
  for (size_t i = 0; i < text.size;) {
    size_t start = i;
    UChar32 c;
    U16_NEXT(text.data, i, text.size, c);
    if (!fn(c, text.data + start, i - start, out)) return false;
  }
  std::swap(text.data, out.data);
  std::swap(text.size, out.size);
  std::swap(text.capacity, out.capacity);
  return true;
}

// Folds the text in place, step by step in a fixed order; false when memory runs out.
bool Fold(DWORD flags, Units& text) {
  UErrorCode status = U_ZERO_ERROR;
  if (flags & MAP_FOLDCZONE) {
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&status);
    if (U_FAILURE(status)) return false;
    bool ok = Rewrite(text, [nfkc](UChar32 c, const char16_t* units, size_t n, Units& out) {
      if (c < 0xF900 || c > 0xFFEF) return out.Append(units, n);
      Units one;
      if (!one.Append(units, n) || !Normalize(nfkc, one)) return false;
      return out.Append(one.data, one.size);
    });
    if (!ok) return false;
  }
  if (flags & MAP_FOLDDIGITS) {
    bool ok = Rewrite(text, [](UChar32 c, const char16_t* units, size_t n, Units& out) {
      int32_t type = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE);
      if (c > 0x7F && (type == U_NT_DECIMAL || type == U_NT_DIGIT)) {
        double value = u_getNumericValue(c);
        if (value >= 0 && value <= 9) {
          char16_t digit = static_cast<char16_t>(u'0' + static_cast<int>(value));
          return out.Append(&digit, 1);
        }
      }
      return out.Append(units, n);
    });
    if (!ok) return false;
  }
  if (flags & MAP_EXPAND_LIGATURES) {
    bool ok = Rewrite(text, [](UChar32 c, const char16_t* units, size_t n, Units& out) {
      for (const Ligature& l : kLigatures) {
        if (l.ligature == c) return out.Append(l.expansion, std::char_traits<char16_t>::length(l.expansion));
      }
      return out.Append(units, n);
    });
    if (!ok) return false;
  }
  if (flags & (MAP_COMPOSITE | MAP_PRECOMPOSED)) {
    const UNormalizer2* normalizer =
        (flags & MAP_COMPOSITE) ? unorm2_getNFDInstance(&status) : unorm2_getNFCInstance(&status);
    if (U_FAILURE(status) || !Normalize(normalizer, text)) return false;
  }
  return true;
}

bool ValidFoldFlags(DWORD flags) {
  constexpr DWORD known = MAP_FOLDCZONE | MAP_PRECOMPOSED | MAP_COMPOSITE | MAP_FOLDDIGITS | MAP_EXPAND_LIGATURES;
  if (flags == 0 || (flags & ~known)) return false;
  if ((flags & MAP_PRECOMPOSED) && (flags & MAP_COMPOSITE)) return false;
  if ((flags & MAP_EXPAND_LIGATURES) && (flags & (MAP_PRECOMPOSED | MAP_COMPOSITE))) return false;
  return true;
}

// The collator for a locale and the comparison flags, or null with the last error set. Sorting
// compares with one locale and one set of flags over and over: the thread keeps the last collator it
// used (by the locale id and the flags as given, whose meaning never changes in a process; flags that
// are not valid are never kept), so neither the flags, the locale table nor the shared cache's lock
// is looked at until that changes. owned: the caller closes it.
struct LastCollator {
  LCID locale;
  DWORD flags;
  UCollator* collator;
  const uint8_t* ranks;
};
thread_local LastCollator t_lastCollator __attribute__((tls_model("initial-exec"))) = {0, 0, nullptr, nullptr};

__attribute__((noinline)) UCollator* FindCollator(LCID locale, DWORD flags, bool& owned) {
  owned = false;
  if (flags & ~kCompareFlags) {
    Fail(ERROR_INVALID_FLAGS);
    return nullptr;
  }
  const unsigned options = OptionsOf(flags);
  const LocaleEntry* entry = FindLocale(locale);
  const uint8_t* ranks = nullptr;
  UCollator* collator = entry != nullptr ? Collators().Get(*entry, options, owned, ranks) : nullptr;
  if (collator == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!owned) t_lastCollator = {locale, flags, collator, ranks};
  return collator;
}

inline UCollator* ThreadCollator(LCID locale, DWORD flags, bool& owned) {
  const LastCollator& last = t_lastCollator;  // one look-up of the thread's copy
  if (last.collator != nullptr && last.locale == locale && last.flags == flags) {
    owned = false;
    return last.collator;
  }
  return FindCollator(locale, flags, owned);
}

int CompareResult(UCollationResult result) {
  return result == UCOL_LESS ? CSTR_LESS_THAN : result == UCOL_EQUAL ? CSTR_EQUAL : CSTR_GREATER_THAN;
}

int CollationFailure(UErrorCode status) {
  return Fail(status == U_MEMORY_ALLOCATION_ERROR ? ERROR_OUTOFMEMORY : ERROR_INVALID_PARAMETER);
}

__attribute__((noinline)) int CompareStringUTF8WithCollatorFound(LCID locale, DWORD flags, const char* text1,
                                                                  int count1, const char* text2, int count2) {
  bool owned = false;
  UCollator* collator = FindCollator(locale, flags, owned);
  if (collator == nullptr) return 0;
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult result = ucol_strcollUTF8(collator, text1, count1, text2, count2, &status);
  if (owned) ucol_close(collator);
  if (U_FAILURE(status)) return CollationFailure(status);
  return CompareResult(result);
}

}  // namespace

int CompareStringUTF8(LCID locale, DWORD flags, const char* text1, int count1, const char* text2, int count2) {
  if (text1 == nullptr || text2 == nullptr || count1 < -1 || count2 < -1) return Fail(ERROR_INVALID_PARAMETER);
  // The thread's own collator, which it never closes: the call is little more than ICU's.
  const LastCollator& last = t_lastCollator;
  if (last.collator == nullptr || last.locale != locale || last.flags != flags)
    return CompareStringUTF8WithCollatorFound(locale, flags, text1, count1, text2, count2);
  if (last.ranks != nullptr && count1 >= 0 && count2 >= 0) {
    if (const int quick = QuickOrder(last.ranks, text1, count1, text2, count2)) return quick;
  }
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = ucol_strcollUTF8(last.collator, text1, count1, text2, count2, &status);
  if (U_FAILURE(status)) return CollationFailure(status);
  static_assert(UCOL_LESS + 2 == CSTR_LESS_THAN && UCOL_EQUAL + 2 == CSTR_EQUAL && UCOL_GREATER + 2 == CSTR_GREATER_THAN);
  return static_cast<int>(result) + 2;
}

}  // namespace QivPlat

using QivPlat::Fail;

extern "C" {

int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR text1, int count1, LPCWSTR text2, int count2) {
  if (text1 == nullptr || text2 == nullptr || count1 < -1 || count2 < -1) return Fail(ERROR_INVALID_PARAMETER);
  bool owned = false;
  UCollator* collator = QivPlat::ThreadCollator(locale, flags, owned);
  if (collator == nullptr) return 0;
  UCollationResult result = ucol_strcoll(collator, text1, count1, text2, count2);
  if (owned) ucol_close(collator);
  return QivPlat::CompareResult(result);
}

LPWSTR WINAPI CharLowerW(LPWSTR text) {
  if (QivPlat::IsSingleCharacter(text)) {
    WCHAR unit = static_cast<WCHAR>(reinterpret_cast<uintptr_t>(text));
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(QivPlat::MapUnit(unit, false)));
  }
  QivPlat::MapCase(text, std::char_traits<char16_t>::length(text), false);
  return text;
}

LPWSTR WINAPI CharUpperW(LPWSTR text) {
  if (QivPlat::IsSingleCharacter(text)) {
    WCHAR unit = static_cast<WCHAR>(reinterpret_cast<uintptr_t>(text));
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(QivPlat::MapUnit(unit, true)));
  }
  QivPlat::MapCase(text, std::char_traits<char16_t>::length(text), true);
  return text;
}

DWORD WINAPI CharLowerBuffW(LPWSTR text, DWORD count) {
  if (text == nullptr) return 0;
  QivPlat::MapCase(text, count, false);
  return count;
}

DWORD WINAPI CharUpperBuffW(LPWSTR text, DWORD count) {
  if (text == nullptr) return 0;
  QivPlat::MapCase(text, count, true);
  return count;
}

BOOL WINAPI IsCharAlphaW(WCHAR ch) { return (QivPlat::CType1(ch) & C1_ALPHA) ? TRUE : FALSE; }

BOOL WINAPI IsCharAlphaNumericW(WCHAR ch) {
  return (QivPlat::CType1(ch) & (C1_ALPHA | C1_DIGIT)) ? TRUE : FALSE;
}

BOOL WINAPI IsCharUpperW(WCHAR ch) { return (QivPlat::CType1(ch) & C1_UPPER) ? TRUE : FALSE; }

BOOL WINAPI IsCharLowerW(WCHAR ch) { return (QivPlat::CType1(ch) & C1_LOWER) ? TRUE : FALSE; }

static WCHAR AnsiUnit(CHAR ch) {
  WCHAR unit = 0;
  if (MultiByteToWideChar(CP_ACP, 0, &ch, 1, &unit, 1) != 1) return 0;
  return unit;
}

BOOL WINAPI IsCharAlphaA(CHAR ch) { return IsCharAlphaW(AnsiUnit(ch)); }

BOOL WINAPI IsCharAlphaNumericA(CHAR ch) { return IsCharAlphaNumericW(AnsiUnit(ch)); }

BOOL WINAPI IsCharUpperA(CHAR ch) { return IsCharUpperW(AnsiUnit(ch)); }

BOOL WINAPI IsCharLowerA(CHAR ch) { return IsCharLowerW(AnsiUnit(ch)); }

BOOL WINAPI GetStringTypeW(DWORD infoType, LPCWSTR source, int count, WORD* charTypes) {
  if (source == nullptr || charTypes == nullptr || count == 0 || count < -1) return Fail(ERROR_INVALID_PARAMETER);
  if (infoType != CT_CTYPE1) return Fail(ERROR_INVALID_FLAGS);
  size_t n = count == -1 ? std::char_traits<char16_t>::length(source) + 1 : static_cast<size_t>(count);
  // Each unit gets its own entry; a surrogate pair gives both halves the type of the character.
  for (size_t i = 0; i < n;) {
    size_t start = i;
    UChar32 c;
    U16_NEXT(source, i, n, c);
    WORD type = U_IS_SURROGATE(c) ? 0 : QivPlat::CType1(c);
    for (size_t k = start; k < i; ++k) charTypes[k] = type;
  }
  return TRUE;
}

int WINAPI FoldStringW(DWORD flags, LPCWSTR source, int sourceCount, LPWSTR target, int targetCount) {
  if (source == nullptr || sourceCount == 0 || sourceCount < -1 || targetCount < 0 ||
      (target == nullptr && targetCount != 0) || (target != nullptr && target == source)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!QivPlat::ValidFoldFlags(flags)) return Fail(ERROR_INVALID_FLAGS);
  size_t n =
      sourceCount == -1 ? std::char_traits<char16_t>::length(source) + 1 : static_cast<size_t>(sourceCount);
  if (n > INT_MAX) return Fail(ERROR_INVALID_PARAMETER);
  QivPlat::Units text;
  if (!text.Append(source, n)) return Fail(ERROR_OUTOFMEMORY);
  if (!QivPlat::Fold(flags, text)) return Fail(ERROR_OUTOFMEMORY);
  if (text.size > INT_MAX) return Fail(ERROR_ARITHMETIC_OVERFLOW);
  if (targetCount == 0) return static_cast<int>(text.size);
  if (text.size > static_cast<size_t>(targetCount)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(target, text.data, text.size * sizeof(char16_t));
  return static_cast<int>(text.size);
}

int WINAPI FoldStringA(DWORD flags, LPCSTR source, int sourceCount, LPSTR target, int targetCount) {
  if (source == nullptr || sourceCount == 0 || sourceCount < -1 || targetCount < 0 ||
      (target == nullptr && targetCount != 0) || (target != nullptr && target == source)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!QivPlat::ValidFoldFlags(flags)) return Fail(ERROR_INVALID_FLAGS);
  int wide = MultiByteToWideChar(CP_ACP, 0, source, sourceCount, nullptr, 0);
  if (wide == 0) return 0;
  QivPlat::Units text;
  if (!text.Reserve(static_cast<size_t>(wide))) return Fail(ERROR_OUTOFMEMORY);
  text.size = static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, source, sourceCount, text.data, wide));
  if (text.size == 0) return 0;
  if (!QivPlat::Fold(flags, text)) return Fail(ERROR_OUTOFMEMORY);
  if (text.size > INT_MAX) return Fail(ERROR_ARITHMETIC_OVERFLOW);
  BOOL used = FALSE;
  bool utf = GetACP() == CP_UTF8;
  return WideCharToMultiByte(CP_ACP, 0, text.data, static_cast<int>(text.size), target, targetCount, nullptr,
                             utf ? nullptr : &used);
}

}  // extern "C"
