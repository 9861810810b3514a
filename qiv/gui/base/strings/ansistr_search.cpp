// AnsiStr search, comparison, hashing and case mapping.
#include <cstring>
#include <strings.h>

#include "plat/nls.h"
#include "plat/shlwapi.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/collation_internal.h"
#include "qiv/gui/base/strings/utf.h"

namespace QivGuiBase {

using Imp = AnsiStr::AnsiStrImp;

namespace {

// Null selects the built-in comparison. Compare and NCompare copy the pointer into a local first,
// so the value they test is the value they call.
AnsiStrCollationHandler collationHandler = nullptr;

// The step through unsigned char stops sign extension: byte 0xC3 becomes 0x00C3, where a signed
// char would give 0xFFC3 and put a second byte into the character to match.
WORD Match(char c) { return static_cast<WORD>(static_cast<unsigned char>(c)); }

// The C comparison functions promise only the sign of their result; this brings it to -1, 0 or 1.
int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }


// Makes null and "" the same text for the callers. CompareFast does without it because it orders
// null before "".
const char* OrEmpty(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

// The former handler is not returned, so a caller that wants to put it back must read it with the
// getter first.
void SetAnsiStrCollationHandler(AnsiStrCollationHandler handler) { collationHandler = handler; }
AnsiStrCollationHandler GetAnsiStrCollationHandler() { return collationHandler; }

// ---- search ------------------------------------------------------------------------------------

unsigned AnsiStr::Find(char c, unsigned start, bool ignoreCase) const {
  unsigned length = GetLen();
  // A miss is reported as the length, so callers test the result with "< GetLen()". A NUL is not
  // searchable, and a start at or past the end is a miss.
  if (c == 0 || start >= length) return length;
  const char* text = GetStr();
  if (!ignoreCase) {
    // The text's end is known: a bounded byte search, up to a NUL inside the text as before.
    const void* hit = memchr(text + start, c, length - start);
    if (hit == nullptr) return length;
    const unsigned at = static_cast<unsigned>(static_cast<const char*>(hit) - text);
    // A NUL before the hit hides it, which matches the StrChrIA path. For the three counted bytes
    // a, NUL, b, a search for b hits at 2, the second scan meets the NUL at 1, and the result is
    // 3.
    return memchr(text + start, 0, at - start) == nullptr ? at : length;
  }
  const char* hit = StrChrIA(text + start, Match(c));
  return hit != nullptr ? static_cast<unsigned>(hit - text) : length;
}

unsigned AnsiStr::Find(const char* s, unsigned start, bool ignoreCase) const {
  unsigned length = GetLen();
  // An empty needle is a miss, not a match at start.
  if (s == nullptr || *s == 0 || start >= length) return length;
  const char* text = GetStr();
  const char* hit = ignoreCase ? StrStrIA(text + start, s) : StrStrA(text + start, s);
  return hit != nullptr ? static_cast<unsigned>(hit - text) : length;
}

unsigned AnsiStr::FindLast(char c, unsigned limit, bool ignoreCase) const {
  unsigned length = GetLen();
  if (c == 0 || length == 0) return length;
  // The limit is exclusive: in "abcabc" a limit of 3 finds b at 1, not at 4. Clamping lets
  // 0xFFFFFFFF stand for the whole text and keeps text + limit inside it.
  if (limit > length) limit = length;
  const char* text = GetStr();
  const char* hit =
      ignoreCase ? StrRChrIA(text, text + limit, Match(c)) : StrRChrA(text, text + limit, Match(c));
  return hit != nullptr ? static_cast<unsigned>(hit - text) : length;
}

unsigned AnsiStr::Count(char c, unsigned start, bool ignoreCase) const {
  unsigned length = GetLen();
  if (c == 0 || start >= length) return 0;
  unsigned count = 0;
  // A hit is below length, so i + 1 is at most length and cannot wrap; Find answers length there
  // and the loop ends.
  for (unsigned i = Find(c, start, ignoreCase); i < length; i = Find(c, i + 1, ignoreCase)) ++count;
  return count;
}

unsigned AnsiStr::Count(const char* s, unsigned start, bool ignoreCase) const {
  unsigned length = GetLen();
  if (s == nullptr || *s == 0 || start >= length) return 0;
  unsigned count = 0;
  // Stepping by one byte, not by the needle's length, counts overlapping matches: "aa" in "aaaa"
  // hits at 0, 1 and 2, which makes 3.
  for (unsigned i = Find(s, start, ignoreCase); i < length; i = Find(s, i + 1, ignoreCase)) ++count;
  return count;
}

bool AnsiStr::Contains(char c, unsigned start, bool ignoreCase) const { return Find(c, start, ignoreCase) < GetLen(); }

// ---- comparison --------------------------------------------------------------------------------

int AnsiStr::Compare(const char* a, const char* b) { return Compare(a, b, false); }

int AnsiStr::Compare(const char* a, const char* b, bool ignoreCase) {
  // The handler gets the raw pointers, which may be null, and its answer is returned unchanged.
  // The 0 and false tell it that no byte limit applies.
  if (AnsiStrCollationHandler handler = collationHandler) return handler(a, b, 0, false, ignoreCase);
  a = OrEmpty(a);
  b = OrEmpty(b);
  int result = Internal::FromCollation(
      UTF8CompareStringA(Internal::CollationLocale(), ignoreCase ? NORM_IGNORECASE : 0, a, 0xFFFFFFFFu, b, 0xFFFFFFFFu));
  // Any value but 2 is the final answer; 2 lies outside -1, 0 and 1 and hands the decision to the
  // byte comparison below.
  if (result != 2) return result;
  return Sign(ignoreCase ? strcasecmp(a, b) : CompareFast(a, b));
}

int AnsiStr::NCompare(const char* a, const char* b, unsigned n) { return NCompare(a, b, n, false); }

int AnsiStr::NCompare(const char* a, const char* b, unsigned n, bool ignoreCase) {
  // Here the handler receives n with true, so a limit of 0 can be told from no limit.
  if (AnsiStrCollationHandler handler = collationHandler) return handler(a, b, n, true, ignoreCase);
  a = OrEmpty(a);
  b = OrEmpty(b);
  // The same byte limit n applies to both sides, and it may fall inside a UTF-8 sequence.
  int result = Internal::FromCollation(UTF8CompareStringA(Internal::CollationLocale(), ignoreCase ? NORM_IGNORECASE : 0, a, n, b, n));
  if (result != 2) return result;
  return Sign(ignoreCase ? strncasecmp(a, b, n) : strncmp(a, b, n));
}

int AnsiStr::CompareFast(const char* a, const char* b) {
  // Two nulls are equal, and null sorts before every text, even "". Neither the handler nor the
  // collation is consulted.
  if (a == nullptr || b == nullptr) return a == b ? 0 : a == nullptr ? -1 : 1;
  // strcmp orders the bytes as unsigned char.
  return Sign(strcmp(a, b));
}

bool AnsiStr::IsEqual(const char* a, const char* b) { return strcmp(OrEmpty(a), OrEmpty(b)) == 0; }

bool AnsiStr::IsEqual(const char* a, const char* b, bool ignoreCase) {
  // Ignoring case goes through Compare, so an installed handler decides; the exact form compares
  // bytes only.
  return ignoreCase ? Compare(a, b, true) == 0 : IsEqual(a, b);
}

bool AnsiStr::IsEqualUncounted(const AnsiStr& other) const {
  unsigned length = GetLen();
  // The lengths must match before memcmp runs, or it would read past the shorter text.
  return length == other.GetLen() && memcmp(GetStr(), other.GetStr(), length) == 0;
}

bool AnsiStr::IsEqual(const AnsiStr& other, bool ignoreCase) const {
  return ignoreCase ? Compare(GetStr(), other.GetStr(), true) == 0 : IsEqual(other);
}

bool AnsiStr::IsEqual(const char* other, bool ignoreCase) const { return IsEqual(GetStr(), other, ignoreCase); }

bool operator==(const AnsiStr& a, const char* b) { return AnsiStr::IsEqual(a.GetStr(), b); }

bool AnsiStr::HasPrefix(const AnsiStr& prefix) const {
  unsigned n = prefix.GetLen();
  return GetLen() >= n && memcmp(GetStr(), prefix.GetStr(), n) == 0;
}

bool AnsiStr::HasPrefix(const char* prefix) const {
  size_t n = prefix != nullptr ? strlen(prefix) : 0;
  // memcmp needs a valid pointer even for a count of 0, hence the "" in place of null. A null or
  // empty prefix matches every text.
  return GetLen() >= n && memcmp(GetStr(), prefix != nullptr ? prefix : "", n) == 0;
}

bool AnsiStr::HasPrefix(const char* prefix, bool ignoreCase) const {
  if (!ignoreCase) return HasPrefix(prefix);
  size_t n = prefix != nullptr ? strlen(prefix) : 0;
  if (GetLen() < n) return false;
  return NCompare(GetStr(), OrEmpty(prefix), static_cast<unsigned>(n), true) == 0;
}

bool AnsiStr::HasSuffix(char c) const {
  unsigned length = GetLen();
  // For an empty text index 0 is the terminator, so '\0' counts as its suffix; length - 1 would
  // wrap to 0xFFFFFFFF.
  return GetStr()[length != 0 ? length - 1 : 0] == c;
}

unsigned AnsiStr::GetHash() const {
  unsigned h = 0;
  // The cast to signed char fixes the result on platforms where plain char is unsigned: 0xC3 adds
  // -61. Unsigned arithmetic wraps by definition. For "ab" the steps give 97, then 97 * 31 + 98 =
  // 3105.
  for (const char* p = GetStr(); *p != 0; ++p) h = h * 31 + static_cast<unsigned>(static_cast<signed char>(*p));
  return h;
}

// ---- case --------------------------------------------------------------------------------------

AnsiStr& AnsiStr::ToLower() {
  // The mapping writes in place, so the body must be unshared first or other strings holding it
  // would change too. If that fails, the text stays as it was.
  if (IsInvalid() || !MakeUnshared()) return *this;
  UTF8CharLowerA(imp_->Text());
  return *this;
}

AnsiStr& AnsiStr::ToUpper() {
  if (IsInvalid() || !MakeUnshared()) return *this;
  UTF8CharUpperA(imp_->Text());
  return *this;
}

// ---- sort comparisons --------------------------------------------------------------------------

int CompareStrElements(const void* a, const void* b) {
  // qsort passes pointers to the array elements, which are AnsiStr objects. Names that differ only
  // in case can compare as 0, and qsort leaves the order of such elements open.
  const AnsiStr* x = static_cast<const AnsiStr*>(a);
  const AnsiStr* y = static_cast<const AnsiStr*>(b);
  return AnsiStr::Compare(x->GetStr(), y->GetStr(), true);
}

int CompareBufferSuffixes(void* context, const void* a, const void* b) {
  const SuffixBuffer* buffer = static_cast<const SuffixBuffer*>(context);
  // The sorted elements are themselves pointers into the buffer, so a and b are pointers to
  // pointers.
  const unsigned char* p = *static_cast<const unsigned char* const*>(a);
  const unsigned char* q = *static_cast<const unsigned char* const*>(b);
  const unsigned char* end = buffer->start + buffer->length;
  // Every suffix runs to the end of the buffer, so its length follows from its start and need not
  // be stored.
  size_t lengthA = static_cast<size_t>(end - p);
  size_t lengthB = static_cast<size_t>(end - q);
  // The shorter length bounds the read, and a NUL is compared like other bytes.
  int order = memcmp(p, q, lengthA < lengthB ? lengthA : lengthB);
  if (order != 0) return order < 0 ? -1 : 1;
  // When one suffix is the start of the other, the shorter sorts after, the reverse of strcmp: "a"
  // comes after "ana". Distinct suffixes of one buffer have distinct lengths, so 0 is not needed.
  return lengthA < lengthB ? 1 : -1;
}

}  // namespace QivGuiBase
