// AnsiStr editing: the public forms of the body operations, replacing, concatenation and shifts.
#include <cstring>

#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

using Imp = AnsiStr::AnsiStrImp;

namespace {

// A view of one byte; none for NUL. The bytes live in the caller's frame.
struct CharView {
  // The second byte keeps the view NUL-terminated.
  explicit CharView(char c) : bytes{c, 0} {}
  // The view points into this object, so it must not outlive it. The callers build the CharView
  // inside the call's argument, where the temporary lives until the whole call has ended.
  AnsiSubStr View() const { return AnsiSubStr(bytes, bytes[0] != 0 ? 1 : 0); }
  char bytes[2];
};

}  // namespace

void AnsiStr::AppendSlow(const AnsiSubStr& text) { Imp::AppendView(imp_, text, false); }
AnsiStr& AnsiStr::Append(const AnsiChar& c) {
  Imp::AppendView(imp_, AnsiSubStr(c), false);
  return *this;
}

// The text is converted to UTF-8 in a string of its own and then appended as bytes. It ends at n
// units or at the first NUL.
AnsiStr& AnsiStr::AppendWide(const char16_t* text, unsigned n) {
  AnsiStr converted(text, n);
  return Append(converted);
}
AnsiStr& AnsiStr::Append(const char16_t* text) { return AppendWide(text, 0xFFFFFFFFu); }
AnsiStr& AnsiStr::Append(const unsigned short* text) {
  return AppendWide(reinterpret_cast<const char16_t*>(text), 0xFFFFFFFFu);
}
// Each unit is converted by itself, so the halves of a surrogate pair appended one by one do not
// join into one character. Such text must go through the pointer overload.
AnsiStr& AnsiStr::Append(char16_t unit) { return Append(AnsiStr(unit)); }
AnsiStr& AnsiStr::Append(unsigned short unit) { return Append(AnsiStr(static_cast<char16_t>(unit))); }

// The count is a number of repetitions, not of bytes: "ab" with 3 appends "ababab".
AnsiStr& AnsiStr::Append(const AnsiStr& text, unsigned count) {
  Imp::Append(imp_, AnsiSubStr(text), count);
  return *this;
}
AnsiStr& AnsiStr::Append(const AnsiChar& c, unsigned count) {
  Imp::Append(imp_, AnsiSubStr(c), count);
  return *this;
}
AnsiStr& AnsiStr::Append(const AnsiSubStr& text, unsigned count) {
  Imp::Append(imp_, text, count);
  return *this;
}
// A NUL gives an empty view, so nothing is appended whatever the count.
AnsiStr& AnsiStr::Append(char c, unsigned count) {
  Imp::Append(imp_, CharView(c).View(), count);
  return *this;
}
AnsiStr& AnsiStr::Append(const char* text, unsigned count) {
  Imp::Append(imp_, AnsiSubStr(text), count);
  return *this;
}

// The index is in bytes, and one past the end appends: "x" inserted into "abc" at 99 gives "abcx".
AnsiStr& AnsiStr::Insert(unsigned index, const AnsiStr& text) {
  Imp::Insert(imp_, index, AnsiSubStr(text));
  return *this;
}
AnsiStr& AnsiStr::Insert(unsigned index, const AnsiChar& c) {
  Imp::Insert(imp_, index, AnsiSubStr(c));
  return *this;
}
AnsiStr& AnsiStr::Insert(unsigned index, const AnsiSubStr& text) {
  Imp::Insert(imp_, index, text);
  return *this;
}
AnsiStr& AnsiStr::Insert(unsigned index, char c) {
  Imp::Insert(imp_, index, CharView(c).View());
  return *this;
}
AnsiStr& AnsiStr::Insert(unsigned index, const char* text) {
  Imp::Insert(imp_, index, AnsiSubStr(text));
  return *this;
}

// The text may grow: "xyz" written over "abcd" at 2 gives "abxyz". As with Insert, an index past
// the end appends.
AnsiStr& AnsiStr::Overwrite(unsigned index, const AnsiStr& text) {
  Imp::Overwrite(imp_, index, AnsiSubStr(text));
  return *this;
}
AnsiStr& AnsiStr::Overwrite(unsigned index, const AnsiChar& c) {
  Imp::Overwrite(imp_, index, AnsiSubStr(c));
  return *this;
}
AnsiStr& AnsiStr::Overwrite(unsigned index, const AnsiSubStr& text) {
  Imp::Overwrite(imp_, index, text);
  return *this;
}
AnsiStr& AnsiStr::Overwrite(unsigned index, char c) {
  Imp::Overwrite(imp_, index, CharView(c).View());
  return *this;
}
AnsiStr& AnsiStr::Overwrite(unsigned index, const char* text) {
  Imp::Overwrite(imp_, index, AnsiSubStr(text));
  return *this;
}

// Fills from the start with count repetitions but does not lengthen the string: on "hello", "ab"
// with 2 gives "ababo" and with 9 gives "ababa".
AnsiStr& AnsiStr::Set(const AnsiStr& text, unsigned count) {
  Imp::Set(imp_, AnsiSubStr(text), count);
  return *this;
}
AnsiStr& AnsiStr::Set(const AnsiChar& c, unsigned count) {
  Imp::Set(imp_, AnsiSubStr(c), count);
  return *this;
}
AnsiStr& AnsiStr::Set(const AnsiSubStr& text, unsigned count) {
  Imp::Set(imp_, text, count);
  return *this;
}
AnsiStr& AnsiStr::Set(char c, unsigned count) {
  Imp::Set(imp_, CharView(c).View(), count);
  return *this;
}
AnsiStr& AnsiStr::Set(const char* text, unsigned count) {
  Imp::Set(imp_, AnsiSubStr(text), count);
  return *this;
}

// A count that reaches past the end removes the rest, and an index at the end removes nothing.
AnsiStr& AnsiStr::Delete(unsigned index, unsigned count) {
  Imp::Delete(imp_, index, count);
  return *this;
}

AnsiStr& AnsiStr::Trunc(unsigned n) {
  Imp::Trunc(imp_, n);
  return *this;
}

AnsiStr& AnsiStr::Shrink() {
  Imp::Shrink(imp_);
  return *this;
}

namespace {

// Every occurrence of find is replaced by by; the search goes on after the inserted text, so text
// that a replacement put in is never searched again.
void ReplaceBytes(AnsiStr& s, const AnsiSubStr& find, const AnsiSubStr& by) {
  // s must not own the bytes of find or by, because the edits in the loop may move or replace its
  // body. The Replace overloads see to this by passing views of local copies.
  unsigned findLen = find.GetLen();
  if (findLen == 0) return;
  // The pattern must end at its NUL for the platform search; views of strings and characters do.
  char local[16];
  const char* pattern = find;
  // Patterns of up to 15 bytes are copied so that they surely end at a NUL. Longer ones are used
  // where they lie and need their own.
  if (findLen < sizeof(local)) {
    memcpy(local, pattern, findLen);
    local[findLen] = 0;
    pattern = local;
  }
  unsigned byLen = by.GetLen();
  unsigned i = 0;
  for (;;) {
    // The length is read anew on each round, since the edits change it. A position at or past it
    // is how Find reports no match.
    unsigned length = s.GetLen();
    if (i >= length) break;
    unsigned p = s.Find(pattern, i, false);
    if (p >= length) break;
    unsigned before = s.GetLen();
    s.Delete(p, findLen);
    // Delete and Insert return the string and no status, so success is judged by the length. Going
    // on after a Delete that did nothing would find the same place again.
    if (s.GetLen() == before) break;  // could not allocate; keep what is done
    if (byLen != 0) {
      s.Insert(p, by);
      if (s.GetLen() != before - findLen + byLen) break;
    }
    // For "banana" with "a" by "aa": the match at 1 gives "baanana" and i = 3, the one at 4 gives
    // "baanaana" and i = 6, the one at 7 gives "baanaanaa". With an empty by, bytes that come
    // together across a gap are not matched: removing "ab" from "aabb" leaves "ab".
    i = p + byLen;
  }
}

}  // namespace

AnsiStr& AnsiStr::Replace(const AnsiStr& find, const AnsiStr& by) {
  // Either operand may be this string, whose body the edits replace.
  AnsiStr f(find);
  // The copies share their bodies, so they cost no text copy, and while they live an edit of this
  // string has to move to another body.
  AnsiStr b(by);
  ReplaceBytes(*this, AnsiSubStr(f), AnsiSubStr(b));
  return *this;
}

AnsiStr& AnsiStr::Replace(const AnsiChar& find, const AnsiChar& by) {
  AnsiChar f(find);
  AnsiChar b(by);
  ReplaceBytes(*this, AnsiSubStr(f), AnsiSubStr(b));
  return *this;
}

// Works on single bytes and pays no heed to character borders. A NUL as by removes the matches.
AnsiStr& AnsiStr::Replace(char find, char by) {
  if (find == 0 || IsInvalid()) return *this;
  // Both branches write straight into the body, so it must belong to this string alone. The
  // pointer is taken after this call because the call may change the body.
  if (!MakeUnshared()) return *this;
  char* text = imp_->Text();
  unsigned length = GetLen();
  if (by != 0) {
    // One byte replaces another, so the length stands and the search can go on in the same body.
    for (unsigned i = Find(find, 0, false); i < length; i = Find(find, i + 1, false)) text[i] = by;
    return *this;
  }
  // Removing bytes: one pass that closes the gaps.
  unsigned out = 0;
  // out does not run ahead of i, so no unread byte is overwritten. "banana" without "a" keeps b,
  // n, n, and out ends at 3.
  for (unsigned i = 0; i < length; ++i) {
    if (text[i] != find) text[out++] = text[i];
  }
  text[out] = 0;
  imp_->length = out;
  return *this;
}

AnsiStr& AnsiStr::Modify(char (*fn)(char)) {
  if (fn == nullptr || IsInvalid() || !MakeUnshared()) return *this;
  char* text = imp_->Text();
  unsigned length = GetLen();
  for (unsigned i = 0; i < length; ++i) {
    // A byte counts as a character of its own when no continuation byte follows it. A lead byte at
    // the very end of the text passes this test and is given to fn. The look ahead reads a byte
    // that fn has not changed yet.
    bool single = i + 1 >= length || (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80;
    bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (single && !continuation) text[i] = fn(text[i]);
  }
  return *this;
}

// ---- shifts ------------------------------------------------------------------------------------

AnsiStr& AnsiStr::operator>>=(unsigned n) {
  if (n == 0) return *this;
  unsigned length = GetLen();
  // The new length is computed in 64 bits, so a sum beyond 32 bits is reported and the text stays
  // as it was.
  unsigned long long total = static_cast<unsigned long long>(length) + n;
  if (total > 0xFFFFFFFFull) {
    Imp::ReportOverflow(n, length);
    return *this;
  }
  unsigned L = static_cast<unsigned>(total);
  if (imp_ != nullptr && Imp::IsUnshared(imp_) && imp_->capacity >= L) {
    char* text = imp_->Text();
    // The text moves before the blanks are written, or they would overwrite its start. The ranges
    // can overlap, hence memmove. The old NUL is not moved and is written again at L.
    memmove(text + n, text, length);
    memset(text, ' ', n);
    text[L] = 0;
    imp_->length = L;
    return *this;
  }
  *this = *this >> n;
  return *this;
}

AnsiStr AnsiStr::operator>>(unsigned n) const {
  if (n == 0) return *this;
  unsigned length = GetLen();
  unsigned long long total = static_cast<unsigned long long>(length) + n;
  if (total > 0xFFFFFFFFull) {
    Imp::ReportOverflow(n, length);
    return *this;
  }
  unsigned L = static_cast<unsigned>(total);
  AnsiStr result;
  // Init is given L as both capacity and length, so only the bytes and the NUL remain to be filled
  // in.
  result.imp_ = Imp::Init(L, L);
  if (result.imp_ != nullptr) {
    char* text = result.imp_->Text();
    memset(text, ' ', n);
    memcpy(text + n, GetStr(), length);
    text[L] = 0;
  }
  return result;
}

AnsiStr& AnsiStr::operator<<=(unsigned n) {
  if (n == 0) return *this;
  unsigned length = GetLen();
  // This also takes care of a string without a body, whose length is 0, so imp_ is not null below.
  if (n >= length) return Trunc(0);
  if (Imp::IsUnshared(imp_)) {
    char* text = imp_->Text();
    // The extra byte brings the NUL along: "abc" shifted by 1 moves 3 bytes and leaves "bc".
    memmove(text, text + n, length - n + 1);
    imp_->length = length - n;
    return *this;
  }
  *this = *this << n;
  return *this;
}

AnsiStr AnsiStr::operator<<(unsigned n) const {
  if (n == 0) return *this;
  unsigned length = GetLen();
  if (n >= length) return AnsiStr();
  return AnsiStr(AnsiSubStr(GetStr() + n, length - n));
}

// ---- concatenation -----------------------------------------------------------------------------

AnsiStr AnsiStr::operator+(const AnsiStr& text) const {
  // The result starts out sharing this string's body, and appending gives it a body of its own, so
  // the left operand does not change. An empty right operand leaves the body shared. If the append
  // fails, the left operand is returned alone.
  AnsiStr result(*this);
  if (Imp::AppendView(result.imp_, AnsiSubStr(text), false)) return result;
  return *this;
}

AnsiStr AnsiStr::operator+(const char* text) const {
  AnsiStr result(*this);
  if (Imp::AppendView(result.imp_, AnsiSubStr(text), false)) return result;
  return *this;
}

// A NUL appends nothing, and the result then shares this string's body.
AnsiStr AnsiStr::ConcatChar(char c) const {
  AnsiStr result(*this);
  Imp::AppendView(result.imp_, CharView(c).View(), false);
  return result;
}

// A null s counts as empty text.
AnsiStr operator+(const char* s, const AnsiStr& t) {
  AnsiStr result(s);
  Imp::AppendView(result.imp_, AnsiSubStr(t), false);
  return result;
}

}  // namespace QivGuiBase
