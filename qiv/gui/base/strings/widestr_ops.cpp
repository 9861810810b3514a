// WideStr operations: editing, substrings, concatenation, search, comparison and case, and the
// appending WideStrBuilder.
//
// Every changing operation writes in place only when the body may be written for its result;
// otherwise it builds the result in a new body and releases the old one afterwards, so an operand
// that lies in the old text stays readable while it is copied. An operand inside a body that would be
// written in place is first made to share the body, which sends the result to a new one.
#include <cstdint>
#include <cstring>

#include "plat/nls.h"
#include "plat/shlwapi.h"
#include "qiv/gui/base/strings/widechar.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

using Imp = WideStr::WideStrImp;

namespace {

// The ranges must not overlap, because memcpy makes no promise for that. An n of 0 touches neither
// pointer and a single unit is assigned without a call.
void CopyUnits(char16_t* dst, const char16_t* src, unsigned n) {
  if (n == 1) {
    dst[0] = src[0];
  } else if (n != 0) {
    memcpy(dst, src, static_cast<size_t>(n) * 2);
  }
}

// The overlapping counterpart of CopyUnits, needed wherever a tail is shifted within its own body.
void MoveUnits(char16_t* dst, const char16_t* src, unsigned n) {
  if (n != 0) memmove(dst, src, static_cast<size_t>(n) * 2);
}

// Writes n × count units and no NUL, so the caller has already checked that product against the
// room at dst and ends the text itself. The source must not overlap the target: "ab" with count 3
// gives "ababab", each round copying from the unchanged src.
void Repeat(char16_t* dst, const char16_t* src, unsigned n, unsigned count) {
  if (n == 1) {
    for (unsigned i = 0; i < count; ++i) dst[i] = src[0];
    return;
  }
  for (unsigned i = 0; i < count; ++i, dst += n) CopyUnits(dst, src, n);
}

// Null counts as 0, so the pointer overloads can hand a null text straight to the view functions,
// which then do nothing.
unsigned TextLen(const char16_t* text) { return WideSubStr::GetLimit(text, 0xFFFFFFFFu); }

// Two lengths whose sum must fit in 32 bits; reports when it does not.
bool SumFits(unsigned long long a, unsigned long long b) {
  // The sum is formed in 64 bits, so it is seen before it could wrap: 0xFFFFFFFF and 1 give
  // 0x100000000 and are refused. Callers may do the addition in 32 bits only after this returned
  // true.
  if (a + b <= 0xFFFFFFFFull) return true;
  Imp::ReportOverflow(a, b);
  return false;
}

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The locale of the calling thread decides the collation, so the same two texts can compare
// differently on different threads. The user default stands in when the thread reports 0.
LCID CurrentLocale() {
  LCID locale = GetThreadLocale();
  return locale != 0 ? locale : GetUserDefaultLCID();
}

// CharLowerW takes a single character instead of a string when the upper part of the pointer value
// is zero, and returns the result in the low word. The casts build and read that form; no memory
// is addressed.
char16_t FoldUnit(char16_t c) {
  return static_cast<char16_t>(reinterpret_cast<uintptr_t>(CharLowerW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
}

// Code-unit order up to the first difference or the end of either text (at most n units when
// counted), for when the system's collation cannot answer.
int OrdinalCompare(const char16_t* a, const char16_t* b, unsigned n, bool counted, bool ignoreCase) {
  // Without a count the loop ends only at a difference or at a NUL common to both texts. "ab"
  // against "abc" differs at index 2, where 0 is below 'c', and gives −1; counted with n 2 the
  // same pair gives 0.
  for (unsigned i = 0; !counted || i < n; ++i) {
    char16_t x = a[i];
    char16_t y = b[i];
    if (ignoreCase) {
      x = FoldUnit(x);
      y = FoldUnit(y);
    }
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

// Tries three sources in order: the handler, the system's collation, and code-unit order when the
// system call fails. When counted is false n has no meaning and both texts must end in a NUL.
int CollateTexts(const char16_t* a, const char16_t* b, unsigned n, bool counted, bool ignoreCase) {
  if (a == nullptr) a = u"";
  if (b == nullptr) b = u"";
  // The handler sees the null texts already replaced by empty ones, and its answer goes out
  // without being reduced to −1, 0 or 1.
  if (WideStrCollationHandler handler = GetWideStrCollationHandler()) return handler(a, b, n, counted, ignoreCase);
  // A count of −1 tells CompareStringW to read up to the NUL.
  int countA = -1;
  int countB = -1;
  if (counted) {
    // The system call is given the counts; a text shorter than n ends at its NUL, not beyond it.
    unsigned limit = n > 0x7FFFFFFFu ? 0x7FFFFFFFu : n;
    countA = static_cast<int>(WideSubStr::GetLimit(a, limit));
    countB = static_cast<int>(WideSubStr::GetLimit(b, limit));
  }
  int result = CompareStringW(CurrentLocale(), ignoreCase ? NORM_IGNORECASE : 0, a, countA, b, countB);
  // CompareStringW answers 1, 2 or 3 for less, equal and greater and 0 for failure. Taking away
  // CSTR_EQUAL, which is 2, leaves −1, 0 or 1, so the failure value has to be tested first or it
  // would come out as −2.
  if (result != 0) return result - CSTR_EQUAL;
  return Sign(OrdinalCompare(a, b, n, counted, ignoreCase));
}

}  // namespace

// ---- private copies -----------------------------------------------------------------------------

bool WideStr::MakePrivate() {
  // False means that text_ must not be written: either it is the static empty text or the copy
  // could not be allocated. Callers leave the string as it is in both cases.
  if (Imp::IsEmptyBody(text_)) return false;
  Imp* body = Imp::Of(text_);
  if (body->count <= 1) return true;
  unsigned length = GetLen();
  // The copy keeps the capacity of the shared body, not just its length, so room reserved earlier
  // is still there after the split.
  char16_t* fresh = Imp::Init(body->capacity, length);
  if (fresh == nullptr) return false;
  CopyUnits(fresh, text_, length);
  fresh[length] = 0;
  Take(fresh);
  return true;
}

// ---- concatenation and substrings ---------------------------------------------------------------

WideStr WideStr::Concat(const char16_t* a, unsigned na, const char16_t* b, unsigned nb) {
  // Callers have checked the sum with SumFits and pass at least one unit. A total of 0 would make
  // Init return the shared empty text, and the NUL written below would then land in a body that
  // must never be written.
  unsigned length = na + nb;
  char16_t* fresh = Imp::Init(length, length);
  // Failure to allocate gives an empty result, not a copy of either operand.
  if (fresh == nullptr) return WideStr();
  CopyUnits(fresh, a, na);
  CopyUnits(fresh + na, b, nb);
  fresh[length] = 0;
  // Adopt takes over the reference that the new body was born with, so nothing is linked here.
  return WideStr(Adopt{}, fresh);
}

WideStr WideStr::Plus(const char16_t* src, unsigned n) const {
  // Adding nothing returns a copy that shares this body, so no new text is built. The same copy
  // comes back when the total length does not fit.
  if (src == nullptr || n == 0) return *this;
  unsigned length = GetLen();
  if (!SumFits(length, n)) return *this;
  return Concat(text_, length, src, n);
}

WideStr WideStr::operator+(const WideStr& text) const { return Plus(text.GetStr(), text.GetLen()); }
WideStr WideStr::operator+(const WideChar& c) const { return *this + c.GetChar(); }
WideStr WideStr::operator+(const WideSubStr& text) const { return Plus(text.GetStr(), text.GetLen()); }
// A NUL unit is passed as a view of length 0 and adds nothing, since a stored NUL would end the
// text early. The address of the parameter suffices because the unit is copied before the call
// returns.
WideStr WideStr::operator+(char16_t unit) const { return Plus(&unit, unit != 0 ? 1 : 0); }
WideStr WideStr::operator+(const char16_t* text) const { return Plus(text, TextLen(text)); }

WideStr operator+(char16_t unit, const WideStr& text) {
  if (unit == 0) return text;
  unsigned length = text.GetLen();
  // With the new text in front, a total that does not fit gives the empty string, whereas the
  // member forms return the left operand.
  if (!SumFits(1, length)) return WideStr();
  return WideStr::Concat(&unit, 1, text.GetStr(), length);
}

WideStr operator+(const char16_t* text, const WideStr& s) {
  unsigned n = TextLen(text);
  if (n == 0) return s;
  unsigned length = s.GetLen();
  if (!SumFits(n, length)) return WideStr();
  return WideStr::Concat(text, n, s.GetStr(), length);
}

WideStr WideStr::operator>>(unsigned n) const {
  if (n == 0) return *this;
  unsigned length = GetLen();
  if (!SumFits(n, length)) return *this;
  unsigned total = n + length;
  char16_t* fresh = Imp::Init(total, total);
  if (fresh == nullptr) return WideStr();
  for (unsigned i = 0; i < n; ++i) fresh[i] = u' ';
  CopyUnits(fresh + n, text_, length);
  fresh[total] = 0;
  return WideStr(Adopt{}, fresh);
}

WideStr WideStr::operator<<(unsigned n) const {
  if (n == 0) return *this;
  unsigned length = GetLen();
  if (n >= length) return WideStr();
  // The bound was checked above, so the subtraction cannot wrap. "abcdef" << 2 makes a new string
  // from the four units at index 2, "cdef".
  return WideStr(WideSubStr(text_ + n, length - n));
}

WideStr WideStr::operator()(unsigned n) const {
  if (n == 0) return WideStr();
  if (n >= GetLen()) return *this;
  return WideStr(WideSubStr(text_, n));
}

WideStr WideStr::operator()(unsigned start, unsigned n) const {
  unsigned length = GetLen();
  if (n == 0 || start >= length) return WideStr();
  // Compared by subtraction because start + n could wrap for a large n. For "abcdef" with start 4
  // and n 10, length − start is 2, so the result is "ef".
  if (n > length - start) n = length - start;
  // The whole text is returned as a link to the same body instead of a copy.
  if (start == 0 && n == length) return *this;
  return WideStr(WideSubStr(text_ + start, n));
}

char16_t* WideStr::operator()(char16_t* buffer) const {
  if (buffer == nullptr) return nullptr;
  unsigned length = GetLen();
  // The buffer must lie outside this string's text, as CopyUnits does not allow overlap.
  CopyUnits(buffer, text_, length);
  buffer[length] = 0;
  return buffer;
}

char16_t* WideStr::operator()(char16_t* buffer, unsigned n) const { return (*this)(buffer, 0, n); }

char16_t* WideStr::operator()(char16_t* buffer, unsigned start, unsigned n) const {
  if (buffer == nullptr) return nullptr;
  // Ended before anything is checked, so a start beyond the text or an n of 0 still leaves the
  // caller a valid empty text.
  buffer[0] = 0;
  unsigned length = GetLen();
  if (n == 0 || start >= length) return buffer;
  if (n > length - start) n = length - start;
  CopyUnits(buffer, text_ + start, n);
  buffer[n] = 0;
  return buffer;
}

// ---- appending ----------------------------------------------------------------------------------

WideStr& WideStr::AppendView(const char16_t* src, unsigned n, unsigned count) {
  if (src == nullptr || n == 0 || count == 0) return *this;
  unsigned length = GetLen();
  // The product of two 32-bit values plus a 32-bit length still fits in 64 bits, so SumFits gets
  // the true total.
  unsigned long long added = static_cast<unsigned long long>(n) * count;
  if (!SumFits(length, added)) return *this;
  unsigned total = length + static_cast<unsigned>(added);
  // When the source lies in this string, as in s += s, the extra reference makes the body shared
  // and so not writable. It also keeps the old text alive past Take until the function returns, so
  // hold must be set before IsWritable is asked.
  WideStr hold;
  if (PointsInto(src)) hold = *this;
  if (Imp::IsWritable(text_, total)) {
    Repeat(text_ + length, src, n, count);
    text_[total] = 0;
    // The stored length must follow every write in place, because GetLen trusts a value other than
    // 0.
    Imp::Of(text_)->length = total;
    return *this;
  }
  // GetExtendSize picks the capacity for a growing string, while the length is recorded as the
  // exact total.
  char16_t* fresh = Imp::Init(Imp::GetExtendSize(total), total);
  if (fresh == nullptr) return *this;
  CopyUnits(fresh, text_, length);
  Repeat(fresh + length, src, n, count);
  fresh[total] = 0;
  Take(fresh);
  return *this;
}

WideStr& WideStr::operator+=(const WideStr& text) { return AppendView(text.GetStr(), text.GetLen(), 1); }
WideStr& WideStr::operator+=(const WideChar& c) { return *this += c.GetChar(); }
WideStr& WideStr::operator+=(const WideSubStr& text) { return AppendView(text.GetStr(), text.GetLen(), 1); }
WideStr& WideStr::operator+=(char16_t unit) { return AppendView(&unit, unit != 0 ? 1 : 0, 1); }
WideStr& WideStr::operator+=(const char16_t* text) { return AppendView(text, TextLen(text), 1); }

WideStr& WideStr::Append(const WideStr& text, unsigned n) { return AppendView(text.GetStr(), text.GetLen(), n); }
WideStr& WideStr::Append(const WideChar& c, unsigned n) { return Append(c.GetChar(), n); }
WideStr& WideStr::Append(const WideSubStr& text, unsigned n) { return AppendView(text.GetStr(), text.GetLen(), n); }
WideStr& WideStr::Append(char16_t unit, unsigned n) { return AppendView(&unit, unit != 0 ? 1 : 0, n); }
WideStr& WideStr::Append(const char16_t* text, unsigned n) { return AppendView(text, TextLen(text), n); }

// ---- inserting, overwriting, shifting -----------------------------------------------------------

WideStr& WideStr::InsertView(unsigned pos, const char16_t* src, unsigned n) {
  if (src == nullptr || n == 0) return *this;
  unsigned length = GetLen();
  // A position past the end turns the insertion into an append.
  if (pos > length) pos = length;
  if (!SumFits(length, n)) return *this;
  unsigned total = length + n;
  WideStr hold;
  if (PointsInto(src)) hold = *this;
  if (Imp::IsWritable(text_, total)) {
    // The tail has to move before the source is copied over its old place. Inserting "XY" at 1
    // into "abc" moves "bc" from index 1 to 3, then fills 1 and 2 to give "aXYbc". The old NUL is
    // not moved; it is written anew at the total.
    MoveUnits(text_ + pos + n, text_ + pos, length - pos);
    CopyUnits(text_ + pos, src, n);
    text_[total] = 0;
    Imp::Of(text_)->length = total;
    return *this;
  }
  char16_t* fresh = Imp::Init(Imp::GetExtendSize(total), total);
  if (fresh == nullptr) return *this;
  CopyUnits(fresh, text_, pos);
  CopyUnits(fresh + pos, src, n);
  CopyUnits(fresh + pos + n, text_ + pos, length - pos);
  fresh[total] = 0;
  Take(fresh);
  return *this;
}

WideStr& WideStr::Insert(unsigned pos, const WideStr& text) { return InsertView(pos, text.GetStr(), text.GetLen()); }
WideStr& WideStr::Insert(unsigned pos, const WideChar& c) { return Insert(pos, c.GetChar()); }
WideStr& WideStr::Insert(unsigned pos, const WideSubStr& text) {
  return InsertView(pos, text.GetStr(), text.GetLen());
}
WideStr& WideStr::Insert(unsigned pos, char16_t unit) { return InsertView(pos, &unit, unit != 0 ? 1 : 0); }
WideStr& WideStr::Insert(unsigned pos, const char16_t* text) { return InsertView(pos, text, TextLen(text)); }

WideStr& WideStr::OverwriteView(unsigned pos, const char16_t* src, unsigned n) {
  if (src == nullptr || n == 0) return *this;
  unsigned length = GetLen();
  if (pos > length) pos = length;
  if (!SumFits(pos, n)) return *this;
  unsigned end = pos + n;
  // Overwriting can lengthen the text but never shorten it. With "abcdef", "XY" at 1 ends at 3 and
  // keeps the total at 6, "aXYdef"; "XYZ" at 4 ends at 7 and gives "abcdXYZ".
  unsigned total = end > length ? end : length;
  WideStr hold;
  if (PointsInto(src)) hold = *this;
  if (Imp::IsWritable(text_, total)) {
    CopyUnits(text_ + pos, src, n);
    // When the new text ends inside the old one the existing NUL stays valid, and a NUL at end
    // would cut off the rest.
    if (end >= length) text_[end] = 0;
    Imp::Of(text_)->length = total;
    return *this;
  }
  char16_t* fresh = Imp::Init(Imp::GetExtendSize(total), total);
  if (fresh == nullptr) return *this;
  // The old text is copied whole and the source laid over it, so the order of these two copies
  // matters.
  CopyUnits(fresh, text_, length);
  CopyUnits(fresh + pos, src, n);
  fresh[total] = 0;
  Take(fresh);
  return *this;
}

WideStr& WideStr::Overwrite(unsigned pos, const WideStr& text) {
  return OverwriteView(pos, text.GetStr(), text.GetLen());
}
WideStr& WideStr::Overwrite(unsigned pos, const WideChar& c) { return Overwrite(pos, c.GetChar()); }
WideStr& WideStr::Overwrite(unsigned pos, const WideSubStr& text) {
  return OverwriteView(pos, text.GetStr(), text.GetLen());
}
WideStr& WideStr::Overwrite(unsigned pos, char16_t unit) { return OverwriteView(pos, &unit, unit != 0 ? 1 : 0); }
WideStr& WideStr::Overwrite(unsigned pos, const char16_t* text) { return OverwriteView(pos, text, TextLen(text)); }

WideStr& WideStr::operator>>=(unsigned n) {
  if (n == 0) return *this;
  unsigned length = GetLen();
  if (!SumFits(n, length)) return *this;
  unsigned total = n + length;
  if (Imp::IsWritable(text_, total)) {
    // One unit more than the length, so the NUL travels with the text. The move comes before the
    // spaces, which would otherwise overwrite the first n units.
    MoveUnits(text_ + n, text_, length + 1);
    for (unsigned i = 0; i < n; ++i) text_[i] = u' ';
    Imp::Of(text_)->length = total;
    return *this;
  }
  char16_t* fresh = Imp::Init(Imp::GetExtendSize(total), total);
  if (fresh == nullptr) return *this;
  for (unsigned i = 0; i < n; ++i) fresh[i] = u' ';
  CopyUnits(fresh + n, text_, length);
  fresh[total] = 0;
  Take(fresh);
  return *this;
}

// ---- removing -----------------------------------------------------------------------------------

WideStr& WideStr::Delete(unsigned start, unsigned n) {
  unsigned length = GetLen();
  if (n == 0 || start >= length) return *this;
  // Reaching the end is a truncation. Past this line at least one unit remains, so the total is
  // never 0 and Init returns a body that may be written.
  if (n >= length - start) return Trunc(start);
  unsigned total = length - n;
  if (Imp::IsWritable(text_, total)) {
    // The closing NUL moves along with the tail. Deleting 2 units at 1 from "abcdef" moves "def"
    // and its NUL, four units, from index 3 to 1 and leaves "adef".
    MoveUnits(text_ + start, text_ + start + n, length - start - n + 1);
    Imp::Of(text_)->length = total;
    return *this;
  }
  char16_t* fresh = Imp::Init(total, total);
  if (fresh == nullptr) return *this;
  CopyUnits(fresh, text_, start);
  CopyUnits(fresh + start, text_ + start + n, length - start - n);
  fresh[total] = 0;
  Take(fresh);
  return *this;
}

WideStr& WideStr::Trunc(unsigned n) {
  unsigned length = GetLen();
  if (n >= length) return *this;
  // Cutting in place keeps the capacity, even for n 0; the string then holds an empty text in its
  // own body, not the static empty one.
  if (Imp::IsWritable(text_, n)) {
    text_[n] = 0;
    Imp::Of(text_)->length = n;
    return *this;
  }
  // A shared body cut to nothing is exchanged for the static empty text. Going on to the code
  // below would write a NUL into that static body.
  if (n == 0) {
    Take(Imp::GetEmptyText());
    return *this;
  }
  char16_t* fresh = Imp::Init(n, n);
  if (fresh == nullptr) return *this;
  CopyUnits(fresh, text_, n);
  fresh[n] = 0;
  Take(fresh);
  return *this;
}

WideStr& WideStr::Clear() {
  // Unlike Trunc(0), this gives up the body and its capacity even when no other string holds it.
  Take(Imp::GetEmptyText());
  return *this;
}

WideStr& WideStr::Shrink() {
  unsigned length = GetLen();
  if (length == 0) return *this;
  unsigned capacity = Imp::Of(text_)->capacity;
  unsigned exact = Imp::GetAllocSize(length);
  // Copies only when the exact size is below 80 percent of the present capacity: at capacity 100
  // an exact size of 80 stays and 79 shrinks. The product is taken in 64 bits so that a large
  // capacity cannot wrap it.
  if (static_cast<unsigned long long>(exact) >= static_cast<unsigned long long>(capacity) * 80 / 100) return *this;
  char16_t* fresh = Imp::Init(length, length);
  if (fresh == nullptr) return *this;
  CopyUnits(fresh, text_, length);
  fresh[length] = 0;
  Take(fresh);
  return *this;
}

// ---- overwriting in a private copy --------------------------------------------------------------

WideStr& WideStr::SetView(const char16_t* src, unsigned n, unsigned count) {
  if (src == nullptr || n == 0 || count == 0) return *this;
  unsigned length = GetLen();
  if (length == 0) return *this;
  WideStr hold;
  if (PointsInto(src)) hold = *this;  // a private copy is then made and the source stays as it is
  if (!MakePrivate()) return *this;
  unsigned long long limit = static_cast<unsigned long long>(n) * count;
  // The length never changes: repetitions past the end are dropped and a shorter fill leaves the
  // rest. "abcdef" set with "xy" twice fills 4 units and becomes "xyxyef".
  unsigned fill = limit < length ? static_cast<unsigned>(limit) : length;
  for (unsigned i = 0; i < fill; ++i) text_[i] = src[i % n];
  return *this;
}

WideStr& WideStr::Set(const WideStr& text, unsigned n) { return SetView(text.GetStr(), text.GetLen(), n); }
WideStr& WideStr::Set(const WideChar& c, unsigned n) { return Set(c.GetChar(), n); }
WideStr& WideStr::Set(const WideSubStr& text, unsigned n) { return SetView(text.GetStr(), text.GetLen(), n); }
WideStr& WideStr::Set(char16_t unit, unsigned n) { return SetView(&unit, unit != 0 ? 1 : 0, n); }
WideStr& WideStr::Set(const char16_t* text, unsigned n) { return SetView(text, TextLen(text), n); }

WideStr& WideStr::Modify(char16_t (*fn)(char16_t)) {
  if (fn == nullptr) return *this;
  // Reading the length first also counts a text written through a buffer, so that MakePrivate and
  // the loop work on the full text.
  unsigned length = GetLen();
  if (length == 0 || !MakePrivate()) return *this;
  for (unsigned i = 0; i < length; ++i) text_[i] = fn(text_[i]);
  // The function may have produced a NUL: the length is counted again.
  Imp::Of(text_)->length = 0;
  return *this;
}

WideStr& WideStr::ToLower() {
  // CharLowerW changes the text in place up to its NUL, so the body must be private first or
  // strings sharing it would change too.
  if (GetLen() != 0 && MakePrivate()) CharLowerW(text_);
  return *this;
}

WideStr WideStr::GetLower() const {
  // The copy shares the body, and ToLower then splits it off before writing, which leaves this
  // string untouched.
  WideStr lower(*this);
  lower.ToLower();
  return lower;
}

WideStr& WideStr::ToUpper() {
  if (GetLen() != 0 && MakePrivate()) CharUpperW(text_);
  return *this;
}

// ---- replacing ----------------------------------------------------------------------------------

WideStr& WideStr::Replace(const WideStr& find, const WideStr& by) {
  // Local handles: either operand may be this string, which the loop changes.
  WideStr s(find);
  WideStr r(by);
  unsigned sn = s.GetLen();
  if (sn == 0) return *this;
  unsigned rn = r.GetLen();
  unsigned pos = 0;
  while (pos < GetLen()) {
    const char16_t* hit = StrStrW(text_ + pos, s.GetStr());
    if (hit == nullptr) break;
    // Kept as an index because Delete and Insert may move the text to another body, after which
    // the hit pointer is no longer valid.
    unsigned index = static_cast<unsigned>(hit - text_);
    unsigned before = GetLen();
    Delete(index, sn);
    if (GetLen() == before) break;  // could not be changed: stop rather than find the same match again
    if (rn != 0) {
      Insert(index, r);
      // The search goes on behind the inserted text, so a replacement that contains the searched
      // text does not loop: "aaa" with "a" by "aa" ends as six units.
      pos = index + rn;
    } else {
      // The scan does not step back after a removal. Taking "ab" out of "aabb" leaves "ab" with
      // pos 1, and the pair that closed up around the gap stays.
      pos = index;
    }
  }
  return *this;
}

WideStr& WideStr::Replace(const WideChar& find, const WideChar& by) {
  char16_t c = find.GetChar();
  char16_t d = by.GetChar();
  if (c == 0) return *this;
  unsigned pos = 0;
  while (pos < GetLen()) {
    const char16_t* hit = StrChrW(text_ + pos, c);
    if (hit == nullptr) break;
    unsigned index = static_cast<unsigned>(hit - text_);
    unsigned before = GetLen();
    Delete(index, 1);
    if (GetLen() == before) break;
    if (d != 0) {
      // One unit goes out and one comes in, so the scan resumes right behind it; a d of 0 only
      // deletes.
      Insert(index, d);
      pos = index + 1;
    } else {
      pos = index;
    }
  }
  return *this;
}

WideStr& WideStr::Replace(char16_t find, char16_t by) {
  if (find == 0) return *this;
  // A NUL cannot be stored in the text, so replacing by 0 means removing the unit, which the other
  // overload does.
  if (by == 0) return Replace(WideChar(find), WideChar(by));
  unsigned length = GetLen();
  // Searching first avoids splitting a shared body when there is nothing to replace. Units are
  // exchanged one for one, so the stored length stays right.
  if (Find(find) == length || !MakePrivate()) return *this;
  for (unsigned i = 0; i < length; ++i)
    if (text_[i] == find) text_[i] = by;
  return *this;
}

// ---- searching ----------------------------------------------------------------------------------

unsigned WideStr::Find(char16_t c, unsigned start, bool ignoreCase) const {
  unsigned length = GetLen();
  if (c == 0 || start >= length) return length;
  const char16_t* hit = ignoreCase ? StrChrIW(text_ + start, c) : StrChrW(text_ + start, c);
  // The hit is measured from the start of the text, not from start, so the result can be passed
  // back in as a position.
  return hit != nullptr ? static_cast<unsigned>(hit - text_) : length;
}

unsigned WideStr::Find(const char16_t* text, unsigned start, bool ignoreCase) const {
  unsigned length = GetLen();
  // An empty search text counts as a miss, which also lets Count end at once instead of matching
  // at every position.
  if (text == nullptr || text[0] == 0 || start >= length) return length;
  const char16_t* hit = ignoreCase ? StrStrIW(text_ + start, text) : StrStrW(text_ + start, text);
  return hit != nullptr ? static_cast<unsigned>(hit - text_) : length;
}

unsigned WideStr::FindLast(char16_t c, unsigned end, bool ignoreCase) const {
  unsigned length = GetLen();
  if (c == 0) return length;
  // The end is exclusive, and the default value comes down to the length here. In "abcabc" a
  // search for 'b' with end 4 looks at indexes 0 to 3 and returns 1.
  if (end > length) end = length;
  const char16_t* hit = ignoreCase ? StrRChrIW(text_, text_ + end, c) : StrRChrW(text_, text_ + end, c);
  return hit != nullptr ? static_cast<unsigned>(hit - text_) : length;
}

unsigned WideStr::Count(char16_t c, unsigned start, bool ignoreCase) const {
  unsigned length = GetLen();
  unsigned count = 0;
  // A miss returns the length, which ends the loop; so does a pos + 1 that reaches the length.
  for (unsigned pos = Find(c, start, ignoreCase); pos < length; pos = Find(c, pos + 1, ignoreCase)) ++count;
  return count;
}

unsigned WideStr::Count(const char16_t* text, unsigned start, bool ignoreCase) const {
  unsigned length = GetLen();
  unsigned count = 0;
  // Advances by one unit and not by the length of the match, so overlapping matches count: "aa"
  // occurs twice in "aaa", at 0 and 1.
  for (unsigned pos = Find(text, start, ignoreCase); pos < length; pos = Find(text, pos + 1, ignoreCase)) ++count;
  return count;
}

// ---- comparing ----------------------------------------------------------------------------------

int WideStr::Compare(const char16_t* a, const char16_t* b) { return CollateTexts(a, b, 0, false, false); }
int WideStr::Compare(const char16_t* a, const char16_t* b, bool ignoreCase) {
  return CollateTexts(a, b, 0, false, ignoreCase);
}
int WideStr::NCompare(const char16_t* a, const char16_t* b, unsigned n) { return CollateTexts(a, b, n, true, false); }
int WideStr::NCompare(const char16_t* a, const char16_t* b, unsigned n, bool ignoreCase) {
  return CollateTexts(a, b, n, true, ignoreCase);
}

bool operator==(const WideStr& a, const WideStr& b) {
  // Strings that share a body are equal without counting or comparing. The lengths are compared
  // before memcmp, so it never reads past the shorter text.
  if (a.GetStr() == b.GetStr()) return true;
  unsigned length = a.GetLen();
  return length == b.GetLen() && memcmp(a.GetStr(), b.GetStr(), static_cast<size_t>(length) * 2) == 0;
}

bool operator==(const WideStr& a, const char16_t* b) {
  if (b == nullptr) return a.IsEmpty();
  unsigned length = a.GetLen();
  // Looks at no more than length + 1 units of b, which is enough to tell that it is longer: for
  // "abc" against "abcd" the limit is 4 and the count 4, not 3. A shorter b fails here too, before
  // memcmp could read past its end.
  return WideSubStr::GetLimit(b, length + 1) == length &&
         memcmp(a.GetStr(), b, static_cast<size_t>(length) * 2) == 0;
}

// ---- builder ------------------------------------------------------------------------------------

WideStrBuilder& WideStrBuilder::operator+=(const WideChar& c) {
  *target_ += c;
  // Returns the builder, not the target, so that further appends can be chained.
  return *this;
}
WideStrBuilder& WideStrBuilder::operator+=(const WideStr& text) {
  *target_ += text;
  // The text may be the target itself, because the string's own append copes with a source inside
  // its body.
  return *this;
}
WideStrBuilder& WideStrBuilder::operator+=(const WideSubStr& text) {
  *target_ += text;
  return *this;
}
WideStrBuilder& WideStrBuilder::operator+=(char16_t unit) {
  *target_ += unit;
  return *this;
}
WideStrBuilder& WideStrBuilder::operator+=(const char16_t* text) {
  *target_ += text;
  return *this;
}

}  // namespace QivGuiBase
