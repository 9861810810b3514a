// Object denotations and paths of references.
#include "qiv/etc/tp/source/tpmetadata/denotation.h"

#include <cctype>
#include <cstring>

namespace QivTP {

using QivGuiBase::AnsiStr;

// ---- ObjectDenotation ----------------------------------------------------------------------

ObjectDenotation::ObjectDenotation(const char* source) : text(source) {
  const char* start = text.GetStr();
  const unsigned n = text.GetLen();
  // The normal form is never longer than what it was read from.
  AnsiStr written;
  char* buffer = written.Alloc(n);
  if (buffer == nullptr) return;
  const char* r = start;
  char* w = buffer;
  // The address must be tried first: IsReference would take "QOZ.1.2.3.4" for the plain identifier
  // "QOZ" and stop at the dot.
  address = IsAddress(r, w, date);
  if (!address && !IsReference(r, w, buffer)) return;
  if (*r == '(') {
    // "A(07)" becomes "A(7)", whereas "A(x)" gives nothing at all, not even "A".
    const char* r0 = r;
    char* w0 = w;
    if (!(IsCharacter(r, w, '(', '(') && IsInteger(r, w) && IsCharacter(r, w, ')', ')'))) {
      // A started index must be complete: no denotation at all.
      r = r0;
      w = w0;
      address = false;
      date = ::datetime{};
      return;
    }
  }
  *w = 0;
  // Counts characters of the source, not of the normal form, which may be shorter.
  length = static_cast<uint32_t>(r - start);
  denotation = AnsiStr(buffer, static_cast<unsigned>(w - buffer));
}

// The test for 0 keeps r from stepping past the end of the text. The replacement lets "_" be
// written as "@", "." or ":".
bool ObjectDenotation::IsCharacter(const char*& r, char*& w, char c, char replacement) {
  if (*r != c || c == 0) return false;
  ++r;
  *w++ = replacement;
  return true;
}

// Drops leading zeros but keeps the last digit: "007" gives "7" and "000" gives "0". Digits are
// copied as text, so no number can overflow.
bool ObjectDenotation::IsInteger(const char*& r, char*& w) {
  if (!IsDigit(*r)) return false;
  while (*r == '0' && IsDigit(r[1])) ++r;
  while (IsDigit(*r)) *w++ = *r++;
  return true;
}

// Expects "QOZ." and four integers joined by dots, then optionally "@" and a time. The time goes
// into date only and is not written to the normal form. A failure after the prefix puts both
// positions back, so IsReference can start afresh.
bool ObjectDenotation::IsAddress(const char*& r, char*& w, ::datetime& date) {
  const char* r0 = r;
  char* w0 = w;
  auto fail = [&] {
    r = r0;
    w = w0;
    date = ::datetime{};
    return false;
  };
  if (strncmp(r, "QOZ.", 4) != 0) return false;
  memcpy(w, "QOZ.", 4);
  r += 4;
  w += 4;
  if (!IsInteger(r, w)) return fail();
  for (int i = 0; i < 3; ++i)
    if (!IsCharacter(r, w, '.', '.') || !IsInteger(r, w)) return fail();
  if (*r == '@') {
    // A time that cannot be read, or of which nothing was read, fails the whole address, not just
    // the time.
    const char* end = nullptr;
    LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (QivGuiBase::ISOStr2DateTime(r + 1, &end, &day, &month, &year, &hour, &minute, &second, nullptr, nullptr,
                                    nullptr) != 0 ||
        end == nullptr || end == r + 1)
      return fail();
    date = ::datetime{year, month, day, hour, minute, second};
    r = end;
  }
  return true;
}

bool ObjectDenotation::IsIdentifier(const char*& r, char*& w) {
  if (!IsLetter(*r) && *r != '_') return false;
  while (IsLetter(*r) || IsDigit(*r) || *r == '_') *w++ = *r++;
  return true;
}

// A doubled "_" stands for one "_" and the character after it, whatever that is (but the end).
bool ObjectDenotation::IsUnderscoreSimple(const char*& r, char*& w) {
  // "__5" gives "_5" and "___" gives "__". The test of r[2] keeps the end of the text from being
  // taken as the third character.
  if (r[0] != '_' || r[1] != '_' || r[2] == 0) return false;
  *w++ = '_';
  *w++ = r[2];
  r += 3;
  return true;
}

// A single "_" ends the name, which leaves it free as a separator for IsTail; only a doubled one
// belongs to the name.
bool ObjectDenotation::IsIdentifierSimple(const char*& r, char*& w) {
  if (IsLetter(*r))
    *w++ = *r++;
  else if (!IsUnderscoreSimple(r, w))
    return false;
  while (true) {
    if (IsLetter(*r) || IsDigit(*r))
      *w++ = *r++;
    else if (!IsUnderscoreSimple(r, w))
      return true;
  }
}

// Without s3 the component and its two numbers are enough; with s3 an identifier must follow. On
// false r and w stay where they got to, and IsReference puts them back.
bool ObjectDenotation::IsTail(const char*& r, char*& w, char s1, char s2, char s3, const char* written) {
  if (!IsCharacter(r, w, s1, '@') || !IsInteger(r, w) || !IsCharacter(r, w, s2, '.') || !IsInteger(r, w))
    return false;
  if (*r != s3) return true;
  IsCharacter(r, w, s3, ':');
  // A name of the system component is written bare.
  if (w - written == 14 && memcmp(written, "QOZSYSTEM@1.1:", 14) == 0) w = const_cast<char*>(written);
  return IsIdentifier(r, w);
}

bool ObjectDenotation::IsReference(const char*& r, char*& w, const char* written) {
  const char* r0 = r;
  char* w0 = w;
  if (IsIdentifier(r, w) && IsTail(r, w, '@', '.', ':', written)) return true;
  r = r0;
  w = w0;
  if (IsIdentifierSimple(r, w) && IsTail(r, w, '_', '_', '_', written)) return true;
  r = r0;
  w = w0;
  if (IsIdentifier(r, w)) return true;
  r = r0;
  w = w0;
  return false;
}

// ---- QuirkyReference -----------------------------------------------------------------------

uint32_t QuirkyReference::ReadNumber(uint32_t at, uint32_t end, unsigned& value) const {
  // Gives the position after the number, or 0 for none; 0 cannot be a real result, as at least one
  // character was read.
  value = 0;
  if (at >= end) return 0;
  // The number ends with the range, whatever follows it in the text.
  const AnsiStr piece = text_.Copy(at, end - at);
  const char* stop = nullptr;
  // At least one digit: white space alone (or a bare "0x") reads as no number here.
  if (QivGuiBase::Str2UInt(piece.GetStr(), &stop, &value, false, 10) != 0 || stop == nullptr ||
      stop == piece.GetStr() || !isxdigit(static_cast<unsigned char>(stop[-1]))) {
    value = 0;
    return 0;
  }
  // Turns the offset within the copied piece back into a position in text_.
  return at + static_cast<uint32_t>(stop - piece.GetStr());
}

// Expects a separator at i, two numbers from 1 to 65535, each followed by a separator, all before
// end. With "_" as separator, "A_1_2_B" and i = 1 give 1 and 2 and return 6, where "B" starts. c1
// and c2 stay 0 on failure.
uint32_t QuirkyReference::ParseComponentIndicator(uint32_t i, uint32_t end, unsigned& c1, unsigned& c2) const {
  const char* t = text_.GetStr();
  c1 = c2 = 0;
  unsigned a = 0, b = 0;
  uint32_t p = ReadNumber(i + 1, end, a);
  if (p == 0 || a < 1 || a > 65535 || p >= end || t[p] != separator_) return 0;
  p = ReadNumber(p + 1, end, b);
  if (p == 0 || b < 1 || b > 65535 || p >= end || t[p] != separator_) return 0;
  c1 = a;
  c2 = b;
  return p + 1;
}

// Expects two separators, a number and one more separator: "A__3_B" with e = 1 gives n = 3 and
// returns 5. Zero is a valid number here, so success shows in the return value, not in n.
uint32_t QuirkyReference::ParseConfigPathIndicator(uint32_t e, uint32_t end, unsigned& n) const {
  const char* t = text_.GetStr();
  n = 0;
  if (e + 1 >= end || t[e] != separator_ || t[e + 1] != separator_) return 0;
  unsigned value = 0;
  const uint32_t p = ReadNumber(e + 2, end, value);
  if (p == 0 || p >= end || t[p] != separator_) return 0;
  n = value;
  return p + 1;
}

AnsiStr QuirkyReference::BuildObjectHead(const AnsiStr& component, unsigned c1, unsigned c2) {
  return QivGuiBase::FmtArgs("%s@%u.%u:", component.GetStr(), c1, c2);
}

// Tries each component indicator from the left, with the text before it as the component, and
// moves on when the rest cannot be read. Only then is the whole range read as names of QOZSYSTEM
// 1.1. An empty range fails, so a path cannot end in a separator.
bool QuirkyReference::ObjectPath(uint32_t start, uint32_t end) {
  if (start >= end || end > text_.GetLen()) return false;
  const char* t = text_.GetStr();
  for (uint32_t i = start + 1; i < end; ++i) {
    if (t[i] != separator_) continue;
    unsigned c1 = 0, c2 = 0;
    const uint32_t after = ParseComponentIndicator(i, end, c1, c2);
    if (after != 0 && ObjectAndTail(after, end, text_.Copy(start, i - start), c1, c2)) return true;
  }
  return ObjectAndTail(start, end, AnsiStr("QOZSYSTEM"), 1, 1);
}

// Searches with backtracking: a name is accepted, the rest is read as a further ObjectPath, and if
// that fails the name is rejected and a longer one tried. AcceptReference and RejectReference must
// therefore undo each other exactly. On success the accepted references stay.
bool QuirkyReference::ObjectAndTail(uint32_t a, uint32_t b, const AnsiStr& component, unsigned c1, unsigned c2) {
  const AnsiStr head = BuildObjectHead(component, c1, c2);
  const char* t = text_.GetStr();
  // The shortest name first: every separator after a, then the whole rest.
  for (uint32_t f = a + 1; f <= b; ++f) {
    if (f < b && t[f] != separator_) continue;
    if (!AcceptReference(head + text_.Copy(a, f - a))) continue;
    if (f >= b || ObjectPath(f + 1, b)) return true;
    RejectReference();
  }
  return false;
}

// Splits the range at its config path indicators, the leftmost first. If no split works, the whole
// range is one part, marked by n = -1.
bool QuirkyReference::ConfigPath(uint32_t start, uint32_t end) {
  if (start >= end || end > text_.GetLen()) return false;
  const char* t = text_.GetStr();
  for (uint32_t e = start + 1; e < end; ++e) {
    if (t[e] != separator_) continue;
    unsigned n = 0;
    const uint32_t next = ParseConfigPathIndicator(e, end, n);
    if (next != 0 && ConfigPathAndTail(start, end, e, n, next)) return true;
  }
  return ConfigPathAndTail(start, end, end, -1, end);
}

// Enters the config path before ObjectPath so that references are accepted within it. When the
// part itself is read but the following ConfigPath fails, LeaveConfigPath is the only call made
// here to undo it, with no RejectReference for the names already accepted.
bool QuirkyReference::ConfigPathAndTail(uint32_t start, uint32_t end, uint32_t e, int64_t n, uint32_t next) {
  EnterConfigPath(n);
  if (ObjectPath(start, e) && (e >= end || ConfigPath(next, end))) return true;
  LeaveConfigPath();
  return false;
}

}  // namespace QivTP
