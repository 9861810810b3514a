// AnsiStr construction from UTF-16, UTF-32 and code-page texts, and the read-only access members.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/codepage_internal.h"
#include "qiv/gui/base/strings/utf.h"

namespace QivGuiBase {

using Imp = AnsiStr::AnsiStrImp;

namespace {

// The units up to n, stopping at a NUL.
template <class Unit>
unsigned UnitLen(const Unit* text, unsigned n) {
  // A null pointer counts as empty text here, so the Create functions and their callers pass
  // pointers on without testing them.
  if (text == nullptr) return 0;
  // The bound is tested before the unit is read, so text without a NUL is not read past n. With n
  // as 0xFFFFFFFF the NUL is in effect the end, and the text must have one.
  unsigned i = 0;
  while (i < n && text[i] != 0) ++i;
  return i;
}

// The first try's byte budget for n code units: most texts fit, and the exact size is asked only
// when they don't.
unsigned Estimate(unsigned n) {
  // Short texts get proportionally more slack: 1 unit gives 2 bytes, 5 give 5 + 2 = 7, 100 give
  // 100 + 12 = 112. The sum is made in 64 bits because it can pass the 32-bit range for very large
  // n, where the result is held at 0xFFFFFFFF.
  unsigned long long e = n + static_cast<unsigned long long>(n < 4 ? 1 : n < 8 ? n / 2 : n / 8);
  return e > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(e);
}

// A shared body must not be written, since its other holders would see the change. Capacity does
// not count the terminating NUL: the writers below store one at text[capacity] when the text fills
// the body.
bool Reusable(const Imp* body, unsigned n) { return body != nullptr && Imp::IsUnshared(body) && body->capacity >= n; }

// A body of at least `capacity` bytes in place of the string's current one (reused when it may be).
char* Room(Imp*& body, unsigned capacity, unsigned length) {
  // Only a new body takes `length`. A reused one keeps its old length, so the caller must set the
  // length and the NUL after writing. The old text is not carried over to a new body.
  if (!Reusable(body, capacity) && !Imp::SetImp(body, Imp::Init(capacity, length))) return nullptr;
  return body->Text();
}

// The estimate, size query and retry shared by every conversion into 8-bit text. `convert` writes
// into (buffer, size) and returns the bytes written, 0 on failure; with a null buffer it returns the
// size needed. `done` runs after a successful conversion and sets the last error.
template <class Convert, class Done>
bool ConvertInto(Imp*& body, unsigned units, unsigned estimate, Convert convert, Done done) {
  // The body is replaced or overwritten from here on, so on failure the old text is gone rather
  // than restored.
  char* text = Room(body, estimate, units);
  if (text == nullptr) return false;
  unsigned bytes = convert(text, estimate);
  // Zero can mean that the estimate was too small as well as a real error, and the size query
  // tells the two apart. Four UTF-32 units of four UTF-8 bytes each get 4 + 2 = 6 bytes at first,
  // fail, and are retried with 16.
  if (bytes == 0) {
    // The failed try may have left part of its output, so the body is made a valid empty string
    // before the early returns below can leave it in place.
    text[0] = 0;
    body->length = 0;
    unsigned needed = convert(nullptr, 0);
    if (needed == 0) return false;
    text = Room(body, needed, needed);
    if (text == nullptr) return false;
    bytes = convert(text, needed);
    if (bytes == 0) {
      text[0] = 0;
      body->length = 0;
      return false;
    }
  }
  // A conversion works on counted text and writes no NUL of its own. The room is there because
  // bytes is at most the size passed, which is at most the capacity.
  text[bytes] = 0;
  body->length = bytes;
  // This comes last so that the error code it sets is not overwritten by an earlier allocation or
  // by the failed first try.
  done();
  return true;
}

bool FromUTF16(Imp*& body, const char16_t* text, unsigned n, unsigned estimate) {
  // Empty text must not reach ConvertInto, where a result of 0 bytes means failure. An empty
  // string is held as no body at all.
  if (n == 0) {
    Imp::SetImp(body, nullptr);
    return true;
  }
  return ConvertInto(
      body, n, estimate, [&](char* buffer, unsigned size) { return UTF16toUTF8(text, n, buffer, size); },
      [] { SetLastError(ERROR_SUCCESS); });
}

// On failure the string ends up without a body and the last error says why. Success can still
// carry an error code: ERROR_NO_UNICODE_TRANSLATION with a true result means that some characters
// were replaced by the default character.
bool IntoCodePage(Imp*& body, UINT codePage, const char16_t* text, unsigned n, unsigned estimate) {
  if (codePage == CP_UTF8) return FromUTF16(body, text, n, estimate);
  if (n == 0) {
    Imp::SetImp(body, nullptr);
    return true;
  }
  // The platform call takes an int count. A larger n would turn negative in the cast, and -1 would
  // even be taken as NUL-terminated text.
  if (n > static_cast<unsigned>(INT_MAX)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    Imp::SetImp(body, nullptr);
    return false;
  }
  // The lambdas hold this flag by reference: the conversion writes it and the closing step reads
  // it, so it must outlive the ConvertInto call.
  BOOL usedDefault = FALSE;
  // UTF-7 takes no used-default flag.
  LPBOOL used = codePage == CP_UTF7 ? nullptr : &usedDefault;
  auto convert = [&](char* buffer, unsigned size) -> unsigned {
    // The size is capped rather than refused, since the buffer may be larger than an int can say.
    // With a null buffer the count passed is 0, which makes WideCharToMultiByte return the size
    // needed.
    int count = size > static_cast<unsigned>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    int bytes = WideCharToMultiByte(codePage, 0, text, static_cast<int>(n), buffer, buffer != nullptr ? count : 0,
                                    nullptr, used);
    return bytes > 0 ? static_cast<unsigned>(bytes) : 0;
  };
  bool done = ConvertInto(body, n, estimate, convert,
                          [&] { SetLastError(usedDefault ? ERROR_NO_UNICODE_TRANSLATION : ERROR_SUCCESS); });
  if (!done) {
    // The code is saved around the release of the body, which could otherwise replace it before
    // the caller reads it.
    DWORD error = GetLastError();
    Imp::SetImp(body, nullptr);
    SetLastError(error);
  }
  return done;
}

// UTF-16 text kept while it passes from one code page to another: on the stack when it is short.
class UTF16Scratch {
 public:
  UTF16Scratch() = default;
  // Copying is ruled out because the object owns heap_ and current_ may point into its own local_
  // array. A copy would free the block twice or point into the other object.
  UTF16Scratch(const UTF16Scratch&) = delete;
  UTF16Scratch& operator=(const UTF16Scratch&) = delete;
  ~UTF16Scratch() { free(heap_); }

  // Has the shape of a callback: ReadCodePage gets this function and the scratch object as its
  // context, and asks for space through them. Each buffer has at least one unit more than asked
  // for. A later call may free or reuse the earlier buffer, and its contents are not moved.
  static char16_t* Room(void* context, unsigned units) {
    UTF16Scratch* self = static_cast<UTF16Scratch*>(context);
    // The comparison is strict to keep the spare unit: 255 units still fit in the 256-unit array,
    // while 256 go to the heap.
    if (units < sizeof(self->local_) / sizeof(self->local_[0])) return self->current_ = self->local_;
    if (self->heapUnits_ > units) return self->current_ = self->heap_;
    free(self->heap_);
    // The count is cleared before malloc, so if that fails a later call does not take the freed
    // block as reusable.
    self->heapUnits_ = 0;
    self->heap_ = static_cast<char16_t*>(malloc((static_cast<size_t>(units) + 1) * sizeof(char16_t)));
    if (self->heap_ == nullptr) {
      SetLastError(ERROR_OUTOFMEMORY);
      return nullptr;
    }
    self->heapUnits_ = static_cast<size_t>(units) + 1;
    return self->current_ = self->heap_;
  }

  // Where the last conversion wrote.
  const char16_t* Text() const { return current_; }

 private:
  char16_t local_[256];
  char16_t* heap_ = nullptr;
  size_t heapUnits_ = 0;
  char16_t* current_ = local_;
};

// 8-bit text read in the source page, then written into the target page.
void Recode(Imp*& body, UINT targetPage, UINT sourcePage, const char* bytes, unsigned n) {
  // Every failure or empty input in this function leaves the string without a body. The source is
  // read completely into the scratch buffer before the body is touched.
  if (bytes == nullptr || n == 0) {
    Imp::SetImp(body, nullptr);
    return;
  }
  UTF16Scratch scratch;
  unsigned units = Internal::ReadCodePage(sourcePage, bytes, n, &UTF16Scratch::Room, &scratch);
  if (units == 0) {
    Imp::SetImp(body, nullptr);
    return;
  }
  // This runs even when both pages are the same, so the text still passes through UTF-16. The
  // units are counted, so no NUL is needed after them in the scratch buffer.
  IntoCodePage(body, targetPage, scratch.Text(), units, Estimate(units));
}

// One 8-bit character read in the source page as exactly one UTF-16 unit, then into the target page.
void RecodeChar(Imp*& body, UINT targetPage, UINT sourcePage, const char* bytes, unsigned n) {
  char16_t unit = 0;
  // The one-unit buffer enforces the rule: a character that needs a surrogate pair, or bytes that
  // hold more than one character, do not fit and give an empty string. So does a unit of 0.
  if (n == 0 || MultiByteToWideChar(sourcePage, 0, bytes, static_cast<int>(n), &unit, 1) != 1 || unit == 0) {
    Imp::SetImp(body, nullptr);
    return;
  }
  IntoCodePage(body, targetPage, &unit, 1, 2);
}

}  // namespace

bool Imp::Create(Imp*& body, const char16_t* text, unsigned n) {
  // The text ends at n or at its first NUL, whichever comes first, so the stored string has no NUL
  // inside it.
  unsigned units = UnitLen(text, n);
  return FromUTF16(body, text, units, Estimate(units));
}

bool Imp::Create(Imp*& body, UINT codePage, const char16_t* text, unsigned n) {
  unsigned units = UnitLen(text, n);
  return IntoCodePage(body, codePage, text, units, Estimate(units));
}

bool Imp::Create(Imp*& body, const char32_t* text, unsigned n) {
  n = UnitLen(text, n);
  if (n == 0) {
    SetImp(body, nullptr);
    return true;
  }
  // UTF-32 is written straight to UTF-8 without a UTF-16 step.
  return ConvertInto(
      body, n, Estimate(n), [&](char* buffer, unsigned size) { return UTF32toUTF8(text, n, buffer, size); },
      [] { SetLastError(ERROR_SUCCESS); });
}

// ---- constructors -------------------------------------------------------------------------------

AnsiSubStr::AnsiSubStr(const AnsiChar& c) : text_(c.GetStr()), len_(c.GetLen()) {}

AnsiStr::AnsiStr(const AnsiChar& c) : imp_(nullptr) { Imp::Create(imp_, AnsiSubStr(c)); }

// The count 0xFFFFFFFF stands for "up to the NUL". imp_ is set to null first because Create looks
// at the current body to see whether it can be reused.
AnsiStr::AnsiStr(const char16_t* text) : imp_(nullptr) { Imp::Create(imp_, text, 0xFFFFFFFFu); }
AnsiStr::AnsiStr(const char16_t* text, unsigned n) : imp_(nullptr) { Imp::Create(imp_, text, n); }
AnsiStr::AnsiStr(const unsigned short* text) : AnsiStr(reinterpret_cast<const char16_t*>(text)) {}
AnsiStr::AnsiStr(const unsigned short* text, unsigned n) : AnsiStr(reinterpret_cast<const char16_t*>(text), n) {}
// NUL gives a string without a body. The budget of 2 bytes equals Estimate(1), so a unit that
// takes three bytes in UTF-8, such as U+20AC, goes through the size query and the retry.
AnsiStr::AnsiStr(char16_t unit) : imp_(nullptr) {
  if (unit != 0) FromUTF16(imp_, &unit, 1, 2);
}
AnsiStr::AnsiStr(unsigned short unit) : AnsiStr(static_cast<char16_t>(unit)) {}
AnsiStr::AnsiStr(const char32_t* text) : imp_(nullptr) { Imp::Create(imp_, text, 0xFFFFFFFFu); }
AnsiStr::AnsiStr(const char32_t* text, unsigned n) : imp_(nullptr) { Imp::Create(imp_, text, n); }

// The bool is a tag that selects the code-page constructors, and its value is not read. With one
// page given, 8-bit input is taken as UTF-8 and the result is stored in that page.
AnsiStr::AnsiStr(bool, UINT codePage, const AnsiStr& text) : imp_(nullptr) {
  Recode(imp_, codePage, CP_UTF8, text.GetStr(), text.GetLen());
}
AnsiStr::AnsiStr(bool, UINT codePage, const AnsiSubStr& text) : imp_(nullptr) {
  Recode(imp_, codePage, CP_UTF8, text, text.GetLen());
}
AnsiStr::AnsiStr(bool, UINT codePage, const char* text) : imp_(nullptr) {
  AnsiSubStr view(text);
  Recode(imp_, codePage, CP_UTF8, view, view.GetLen());
}
AnsiStr::AnsiStr(bool, UINT codePage, const char* text, unsigned n) : imp_(nullptr) {
  Recode(imp_, codePage, CP_UTF8, text, AnsiSubStr::GetLimit(text, n));
}
AnsiStr::AnsiStr(bool, UINT codePage, const AnsiChar& c) : imp_(nullptr) {
  RecodeChar(imp_, codePage, CP_UTF8, c.GetStr(), c.GetLen());
}
// Here c is one UTF-8 byte, whose address is good for the length of the call. A NUL is passed with
// length 0 and gives an empty string.
AnsiStr::AnsiStr(bool, UINT codePage, char c) : imp_(nullptr) {
  RecodeChar(imp_, codePage, CP_UTF8, &c, c != 0 ? 1 : 0);
}
AnsiStr::AnsiStr(bool, UINT codePage, const char16_t* text) : imp_(nullptr) {
  Imp::Create(imp_, codePage, text, 0xFFFFFFFFu);
}
AnsiStr::AnsiStr(bool, UINT codePage, const char16_t* text, unsigned n) : imp_(nullptr) {
  Imp::Create(imp_, codePage, text, n);
}
AnsiStr::AnsiStr(bool b, UINT codePage, const unsigned short* text)
    : AnsiStr(b, codePage, reinterpret_cast<const char16_t*>(text)) {}
AnsiStr::AnsiStr(bool b, UINT codePage, const unsigned short* text, unsigned n)
    : AnsiStr(b, codePage, reinterpret_cast<const char16_t*>(text), n) {}
AnsiStr::AnsiStr(bool, UINT codePage, char16_t unit) : imp_(nullptr) {
  if (unit != 0) IntoCodePage(imp_, codePage, &unit, 1, 2);
}
AnsiStr::AnsiStr(bool b, UINT codePage, unsigned short unit) : AnsiStr(b, codePage, static_cast<char16_t>(unit)) {}

// With two pages the target comes first and the source second. Both are plain UINT values, so the
// compiler does not notice when they are swapped.
AnsiStr::AnsiStr(bool, UINT targetPage, UINT sourcePage, const AnsiStr& text) : imp_(nullptr) {
  Recode(imp_, targetPage, sourcePage, text.GetStr(), text.GetLen());
}
AnsiStr::AnsiStr(bool, UINT targetPage, UINT sourcePage, const AnsiSubStr& text) : imp_(nullptr) {
  Recode(imp_, targetPage, sourcePage, text, text.GetLen());
}
AnsiStr::AnsiStr(bool, UINT targetPage, UINT sourcePage, const char* text) : imp_(nullptr) {
  AnsiSubStr view(text);
  Recode(imp_, targetPage, sourcePage, view, view.GetLen());
}
AnsiStr::AnsiStr(bool, UINT targetPage, UINT sourcePage, const char* text, unsigned n) : imp_(nullptr) {
  Recode(imp_, targetPage, sourcePage, text, AnsiSubStr::GetLimit(text, n));
}
AnsiStr::AnsiStr(bool, UINT targetPage, UINT sourcePage, const AnsiChar& c) : imp_(nullptr) {
  RecodeChar(imp_, targetPage, sourcePage, c.GetStr(), c.GetLen());
}
AnsiStr::AnsiStr(bool, UINT targetPage, UINT sourcePage, char c) : imp_(nullptr) {
  RecodeChar(imp_, targetPage, sourcePage, &c, c != 0 ? 1 : 0);
}

AnsiStr& AnsiStr::operator=(const AnsiChar& c) {
  Imp::Create(imp_, AnsiSubStr(c));
  return *this;
}
// An unshared body with enough capacity is written in place. Otherwise the string gets a new body,
// and other holders of the old one keep their text.
AnsiStr& AnsiStr::operator=(const char16_t* text) {
  Imp::Create(imp_, text, 0xFFFFFFFFu);
  return *this;
}
AnsiStr& AnsiStr::operator=(const unsigned short* text) {
  return *this = reinterpret_cast<const char16_t*>(text);
}
AnsiStr& AnsiStr::operator=(char16_t unit) {
  if (unit == 0) {
    Clear();
  } else {
    FromUTF16(imp_, &unit, 1, 2);
  }
  return *this;
}
AnsiStr& AnsiStr::operator=(unsigned short unit) { return *this = static_cast<char16_t>(unit); }

AnsiStr& AnsiStr::Init(const AnsiChar& c, unsigned count) {
  Imp::Init(imp_, AnsiSubStr(c), count);
  return *this;
}

// ---- access -------------------------------------------------------------------------------------

const char* AnsiStr::GetBackPtr(unsigned n) const {
  // The offset counts back from the end: for "abcdef", 2 points at "ef" and 0 at the terminating
  // NUL. An n beyond the length also gives the end, not the start.
  unsigned length = GetLen();
  return GetStr() + (n <= length ? length - n : length);
}

AnsiStr AnsiStr::Copy(unsigned n) const {
  if (n == 0) return AnsiStr();
  // Asking for the whole text returns a copy of the string itself, which shares the body instead
  // of copying bytes.
  if (n >= GetLen()) return *this;
  return AnsiStr(AnsiSubStr(GetStr(), n));
}

AnsiStr AnsiStr::Copy(unsigned index, unsigned count) const {
  unsigned length = GetLen();
  if (count == 0 || index >= length) return AnsiStr();
  // This cannot wrap, since index < length was checked. Comparing count with the rest avoids index
  // + count, which could overflow: for "abcdef", index 4 and count 10 leave 2 bytes, "ef".
  unsigned rest = length - index;
  return AnsiStr(AnsiSubStr(GetStr() + index, count < rest ? count : rest));
}

char* AnsiStr::CopyTo(char* dst) const {
  if (dst == nullptr) return nullptr;
  // The extra byte carries the NUL, so dst needs room for GetLen() + 1 bytes.
  memcpy(dst, GetStr(), static_cast<size_t>(GetLen()) + 1);
  return dst;
}

char* AnsiStr::CopyTo(char* dst, unsigned n) const {
  if (dst == nullptr) return nullptr;
  unsigned length = GetLen();
  // dst needs this many bytes plus one for the NUL. The cut is made by bytes and can split a
  // multi-byte character; GetCount gives a length that does not.
  unsigned copy = n < length ? n : length;
  memcpy(dst, GetStr(), copy);
  dst[copy] = 0;
  return dst;
}

char* AnsiStr::CopyTo(char* dst, unsigned index, unsigned count) const {
  if (dst == nullptr) return nullptr;
  // The NUL is stored first so that an index past the end or a zero count still leaves dst a valid
  // empty string.
  dst[0] = 0;
  unsigned length = GetLen();
  if (count == 0 || index >= length) return dst;
  unsigned rest = length - index;
  unsigned copy = count < rest ? count : rest;
  memcpy(dst, GetStr() + index, copy);
  dst[copy] = 0;
  return dst;
}

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx. The character functions below all rest on this
// test, so their results have meaning for UTF-8 text, not for strings stored in another code page.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Character ends in (from, to]: a position ends a character when it is the end of the text or does
// not hold a continuation byte.
unsigned CountEnds(const char* text, unsigned length, unsigned from, unsigned to) {
  if (to > length) to = length;
  unsigned count = 0;
  // For "a\xC3\xA9", length 3, over (0, 3]: position 1 holds a lead byte and counts, 2 holds a
  // continuation byte and does not, 3 is the end and counts. That makes two characters.
  for (unsigned p = from + 1; p <= to; ++p) {
    if (p == length || !IsContinuation(text[p])) ++count;
  }
  return count;
}

// The position after the character at p.
unsigned NextChar(const char* text, unsigned length, unsigned p) {
  if (p >= length) return length;
  // The first step is unconditional, so the scan advances even from a stray continuation byte and
  // the loops built on it end.
  ++p;
  while (p < length && IsContinuation(text[p])) ++p;
  return p;
}

}  // namespace

unsigned AnsiStr::GetCharLen() const { return CountEnds(GetStr(), GetLen(), 0, GetLen()); }

// Counts the characters that are complete at byteIndex. In "a\xC3\xA9" both 1 and 2 give 1, since
// the second character ends at 3.
unsigned AnsiStr::GetCharInx(unsigned byteIndex) const { return CountEnds(GetStr(), GetLen(), 0, byteIndex); }

unsigned AnsiStr::GetCharCount(unsigned byteIndex, unsigned byteCount) const {
  unsigned length = GetLen();
  if (byteIndex >= length) return 0;
  // The sum is made in 64 bits because a large byteCount would wrap and put the end before the
  // start.
  unsigned long long end = static_cast<unsigned long long>(byteIndex) + byteCount;
  return CountEnds(GetStr(), length, byteIndex, end > length ? length : static_cast<unsigned>(end));
}

unsigned AnsiStr::GetByteInx(unsigned charIndex) const {
  const char* text = GetStr();
  unsigned length = GetLen();
  unsigned p = 0;
  // A charIndex past the last character stops at the length.
  for (unsigned i = 0; i < charIndex && p < length; ++i) p = NextChar(text, length, p);
  return p;
}

unsigned AnsiStr::GetByteCount(unsigned charIndex, unsigned charCount) const {
  const char* text = GetStr();
  unsigned length = GetLen();
  // The count goes on from the start of the character, so for "a\xC3\xA9" with index 1 and count 1
  // it walks from 1 to 3 and returns 2.
  unsigned start = GetByteInx(charIndex);
  unsigned p = start;
  for (unsigned i = 0; i < charCount && p < length; ++i) p = NextChar(text, length, p);
  return p - start;
}

unsigned AnsiStr::GetInx(unsigned byteIndex) const {
  const char* text = GetStr();
  unsigned length = GetLen();
  // This also keeps the loop below from reading past the text. Inside the text the index moves
  // back to the lead byte: 2 in "a\xC3\xA9" gives 1.
  if (byteIndex >= length) return length;
  while (byteIndex > 0 && IsContinuation(text[byteIndex])) --byteIndex;
  return byteIndex;
}

unsigned AnsiStr::GetCount(unsigned byteIndex, unsigned byteCount) const {
  const char* text = GetStr();
  unsigned length = GetLen();
  if (byteIndex >= length) return 0;
  unsigned long long limit64 = static_cast<unsigned long long>(byteIndex) + byteCount;
  unsigned limit = limit64 > length ? length : static_cast<unsigned>(limit64);
  unsigned p = byteIndex;
  for (;;) {
    unsigned next = NextChar(text, length, p);
    // An unchanged position means the end of the text, and without this test the loop would not
    // stop there. A character that crosses the limit is left out whole: "a\xC3\xA9" from 0 with 2
    // bytes gives 1, with 3 bytes gives 3.
    if (next == p || next > limit) break;
    p = next;
  }
  return p - byteIndex;
}

}  // namespace QivGuiBase
