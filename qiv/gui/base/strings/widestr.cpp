// The WideStr body: sizing, the shared empty body, link and release, the lazy length, and the
// constructors and conversions into UTF-16.
#include "qiv/gui/base/strings/widestr.h"

#include <cstddef>
#include <cstring>

#include "plat/error.h"
#include "plat/interlocked.h"
#include "plat/nls.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/strings/codepage_internal.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/utf.h"
#include "qiv/gui/base/strings/widechar.h"

namespace QivGuiBase {

using Imp = WideStr::WideStrImp;

namespace {

// The one empty body. Its count goes to 2 on first use and stays there, so no copy-on-write test
// ever lets an operation write into it; link and release skip it by its address.
struct EmptyBody {
  // The header comes first and the text directly after it, the same layout as a body on the heap,
  // so code that steps from text to header works on the empty body too.
  Imp head;
  char16_t text[2];
};
EmptyBody g_emptyBody = {{1, 0, 0}, {0, 0}};
static_assert(offsetof(EmptyBody, text) == sizeof(Imp), "the empty text follows its header");

// Init and Release both derive the block size from the capacity, so a body's capacity must not
// change between them. Widening before the multiplication keeps a large capacity from wrapping at
// 32 bits where size_t is wider.
size_t BlockSize(unsigned capacity) { return 2 * static_cast<size_t>(capacity) + 16; }

// The limit is tested before the unit is read, so text[limit] is never touched and the text needs
// no terminator within the limit.
unsigned CountUnits(const char16_t* text, unsigned limit) {
  unsigned i = 0;
  while (i < limit && text[i] != 0) ++i;
  return i;
}

// The room that the code-page reader asks for: the current body when it may be written, else a new
// one (the old body is released once the new one exists).
struct Room {
  // Owns one reference to the body, or is null when a constructor has no earlier body. ProvideRoom
  // may replace it, so callers must go on with this field and not with the pointer they passed in.
  char16_t* text;
};

char16_t* ProvideRoom(void* context, unsigned units) {
  Room* room = static_cast<Room*>(context);
  // Only the room is kept for reuse; the old text counts as lost, since the conversion writes from
  // the start.
  if (Imp::IsWritable(room->text, units)) return room->text;
  char16_t* fresh = Imp::Init(units, 0);
  // The old body stays in the room after a failure, and Finish releases it later.
  if (fresh == nullptr) return nullptr;
  Imp::Release(room->text);
  room->text = fresh;
  return fresh;
}

// The finished result of a conversion of `units` code units into room->text (0: nothing).
char16_t* Finish(Room& room, unsigned units) {
  // A failed conversion and an empty one end alike: the earlier body is given up and the string
  // becomes empty. Release ignores null and the empty body, so all three cases can share this
  // branch.
  if (units == 0 || room.text == nullptr || Imp::IsEmptyBody(room.text)) {
    Imp::Release(room.text);
    return Imp::GetEmptyText();
  }
  // Needs units to be no more than the body's capacity; the block has room for the terminator
  // beyond that.
  room.text[units] = 0;
  Imp::Of(room.text)->length = units;
  return room.text;
}

}  // namespace

// ---- sizes --------------------------------------------------------------------------------------

unsigned Imp::GetAllocSize(unsigned n) {
  // The sum is made in 64 bits so that a count near the 32-bit limit does not wrap, then brought
  // to a multiple of 8. For n = 10 that is 43, cut down to 40.
  unsigned long long b = (2 * static_cast<unsigned long long>(n) + 16 + 7) & ~7ull;
  // This moves to the next multiple of 16 even from an exact one: 1032 becomes 1040, and 1040
  // becomes 1056.
  if (b > 1024) b = (b | 15) + 1;
  unsigned long long capacity = (b - 14) / 2;
  // For the largest counts the rounded capacity would not fit in 32 bits, so the request is kept
  // without extra room.
  return capacity > 0xFFFFFFFFull ? n : static_cast<unsigned>(capacity);
}

unsigned Imp::GetExtendSize(unsigned n) {
  // Growth is a fixed 32 units for short texts, a sixteenth for middle ones and 512 for long ones:
  // 100 gives 132, 1600 gives 1700, 10000 gives 10512.
  if (n < 512) return n + 32;
  if (n < 8192) return n + n / 16;
  // 0xFFFFFDFF + 512 is exactly 0xFFFFFFFF, so this is the last value that can grow without
  // wrapping; larger ones are held at the maximum.
  if (n <= 0xFFFFFDFFu) return n + 512;
  return 0xFFFFFFFFu;
}

// ---- reports ------------------------------------------------------------------------------------

void Imp::ReportAllocFail(unsigned n) {
  Internal::EventField fields[] = {{"bytes", 2 * static_cast<long long>(n) + 16},
                                   {"codeunits", static_cast<long long>(n)}};
  Internal::RaiseEvent("QIVGUI", 600, "String allocation failed", ReportCategoryInternal, ReportEventError, fields,
                       2);
  // Set after the event is raised, so nothing done while reporting can replace the error code the
  // caller will read.
  SetLastError(ERROR_OUTOFMEMORY);
}

void Imp::ReportOverflow(unsigned long long length1, unsigned long long length2) {
  Internal::EventField fields[] = {{"length1", static_cast<long long>(length1)},
                                   {"length2", static_cast<long long>(length2)}};
  Internal::RaiseEvent("QIVGUI", 601, "String overflow detected", ReportCategoryInternal, ReportEventError, fields,
                       2);
  SetLastError(ERROR_OUTOFMEMORY);
}

// ---- life of a body -----------------------------------------------------------------------------

Imp* Imp::GetEmpty() {
  // The runtime's one-time initialisation makes the single raise of the count thread-safe.
  static const bool linked = [] {
    g_emptyBody.text[0] = 0;
    InterlockedIncrement(&g_emptyBody.head.count);
    return true;
  }();
  (void)linked;
  return &g_emptyBody.head;
}

// Compares addresses only, so it does not touch the count and also accepts null, for which it
// answers false.
bool Imp::IsEmptyBody(const char16_t* text) { return text == g_emptyBody.text; }

// Gives a body with count 1, owned by the caller, or null after reporting a failure. m is stored
// as the length, 0 meaning not yet counted. Only the first unit is set to NUL, so the caller must
// write the text and its terminator. For n = 0 the shared empty text comes back, and that must not
// be written to.
char16_t* Imp::Init(unsigned n, unsigned m) {
  if (n == 0) return GetEmptyText();
  unsigned capacity = GetAllocSize(n);
  Imp* body = static_cast<Imp*>(AllocParticle(BlockSize(capacity)));
  if (body == nullptr) {
    ReportAllocFail(n);
    return nullptr;
  }
  body->count = 1;
  body->capacity = capacity;
  body->length = m;
  body->Text()[0] = 0;
  return body->Text();
}

// The pointer must be the start of a body's text, because the header is found from it; a pointer
// into the middle of a text would change foreign memory.
void Imp::Link(const char16_t* text) {
  if (text == nullptr || IsEmptyBody(text)) return;
  LinkCount(&Of(text)->count);
}

void Imp::Release(const char16_t* text) {
  if (text == nullptr || IsEmptyBody(text)) return;
  Imp* body = Of(text);
  // The capacity is read for the size before the block is freed, and only the holder that gives up
  // the last reference gets here.
  if (UnlinkCount(&body->count)) FreeParticle(BlockSize(body->capacity), body);
}

// True means the caller is the only holder and n units fit. Every write in place must pass this
// test first, or it would change the text of other strings that share the body.
bool Imp::IsWritable(const char16_t* text, unsigned n) {
  if (text == nullptr || IsEmptyBody(text)) return false;
  const Imp* body = Of(text);
  // Other threads' copies of a shared body change its count: read it as they write it.
  return __atomic_load_n(&body->count, __ATOMIC_ACQUIRE) <= 1 && body->capacity >= n;
}

unsigned Imp::GetLen(const char16_t* text) {
  // A text that starts with NUL returns here, so the shared empty body never has its length field
  // written.
  if (text == nullptr || text[0] == 0) return 0;
  Imp* body = Of(text);
  // Every holder would count the same number, so a shared body may take it too.
  if (body->length == 0) body->length = CountUnits(text, body->capacity);
  return body->length;
}

// ---- conversions --------------------------------------------------------------------------------

char16_t* Imp::Assign(UINT codePage, const char* bytes, unsigned n, char16_t* text) {
  // Takes over the caller's reference to text and returns the reference that replaces it, so the
  // caller must store the result and not use the old pointer again. Constructors pass null because
  // they have no body yet. A source without bytes, or a conversion that yields nothing, gives the
  // empty text.
  Room room{text};
  if (bytes == nullptr || n == 0) return Finish(room, 0);
  unsigned units = Internal::ReadCodePage(codePage, bytes, n, &ProvideRoom, &room);
  return Finish(room, units);
}

char16_t* Imp::AssignChar(UINT codePage, char c, char16_t* text) {
  if (c == 0) {
    Release(text);
    return GetEmptyText();
  }
  if (codePage == CP_UTF8) return Assign(CP_UTF8, &c, 1, text);
  char16_t unit = 0;
  // The output room is one unit, so anything but exactly one unit gives the empty text. A NUL
  // result is refused as well, because a stored length of 1 would contradict a text that ends at
  // once.
  if (MultiByteToWideChar(codePage, 0, &c, 1, &unit, 1) != 1 || unit == 0) {
    Release(text);
    return GetEmptyText();
  }
  Room room{text};
  char16_t* target = ProvideRoom(&room, 1);
  if (target == nullptr) return Finish(room, 0);
  target[0] = unit;
  return Finish(room, 1);
}

// Reads up to n values or the first 0, whichever comes first, and consumes the reference to text
// in the same way as Assign.
char16_t* Imp::AssignUTF32(const char32_t* values, unsigned n, char16_t* text) {
  Room room{text};
  if (values == nullptr || n == 0) return Finish(room, 0);
  unsigned count = 0;
  while (count < n && values[count] != 0) ++count;
  if (count == 0) return Finish(room, 0);

  // The first try assumes one unit for each value, which is right for the basic plane and avoids a
  // counting pass over ordinary text.
  char16_t* target = ProvideRoom(&room, count);
  if (target == nullptr) return Finish(room, 0);
  // The full capacity is offered, not just count, so a few surrogate pairs may still fit in the
  // rounding. Ten pairs do not: ten values get a capacity of 13 and need 20 units.
  unsigned units = UTF32toUTF16(values, count, target, Of(target)->capacity);
  if (units != 0) return Finish(room, units);

  // The first body was too small (characters outside the basic plane) or the text is not valid:
  // count what it needs, then convert once more.
  unsigned long long needed = 0;
  for (unsigned i = 0; i < count; ++i) {
    char32_t v = values[i];
    // Values past the end of Unicode have no UTF-16 form; the whole text is given up and the
    // string becomes empty.
    if (v > 0x10FFFF) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return Finish(room, 0);
    }
    needed += v > 0xFFFF ? 2 : 1;
    // Pairs can double the count, so the sum is kept in 64 bits and checked before it is narrowed
    // for ProvideRoom.
    if (needed > 0xFFFFFFFFull) {
      SetLastError(ERROR_ARITHMETIC_OVERFLOW);
      return Finish(room, 0);
    }
  }
  target = ProvideRoom(&room, static_cast<unsigned>(needed));
  if (target == nullptr) return Finish(room, 0);
  units = UTF32toUTF16(values, count, target, Of(target)->capacity);
  // If the second conversion also yields 0 units, Finish turns that into the empty text, so there
  // is no further retry.
  return Finish(room, units);
}

// ---- construction -------------------------------------------------------------------------------

WideStr::WideStr() : text_(WideStrImp::GetEmptyText()) {}

// Copying shares the body and only raises its count; the texts part when one of the strings is
// next written to.
WideStr::WideStr(const WideStr& other) : text_(other.text_) { WideStrImp::Link(text_); }

// The source is left with the empty text instead of null, so it can still be read, assigned and
// destroyed.
WideStr::WideStr(WideStr&& other) noexcept : text_(other.text_) { other.text_ = WideStrImp::GetEmptyText(); }

WideStr::WideStr(const AnsiStr& text)
    : text_(WideStrImp::Assign(CP_UTF8, text.GetStr(), text.GetLen(), nullptr)) {}

WideStr::WideStr(const AnsiSubStr& text)
    : text_(WideStrImp::Assign(CP_UTF8, static_cast<const char*>(text), text.GetLen(), nullptr)) {}

WideStr::WideStr(const AnsiChar& c) : text_(WideStrImp::Assign(CP_UTF8, c.GetStr(), c.GetLen(), nullptr)) {}

WideStr::WideStr(const char* text)
    : text_(WideStrImp::Assign(CP_UTF8, text, AnsiSubStr(text).GetLen(), nullptr)) {}

WideStr::WideStr(const char* text, unsigned n)
    : text_(WideStrImp::Assign(CP_UTF8, text, AnsiSubStr::GetLimit(text, n), nullptr)) {}

WideStr::WideStr(char c) : text_(WideStrImp::AssignChar(CP_UTF8, c, nullptr)) {}

WideStr::WideStr(const WideChar& c) : WideStr(c.GetChar()) {}

// text_ must hold a valid body before AssignUnit runs, because the assignment path tests and
// releases the current one.
WideStr::WideStr(char16_t unit) : text_(WideStrImp::GetEmptyText()) { AssignUnit(unit); }

WideStr::WideStr(unsigned short unit) : WideStr(static_cast<char16_t>(unit)) {}

WideStr::WideStr(const char16_t* text) : text_(WideStrImp::GetEmptyText()) {
  AssignView(text, WideSubStr::GetLimit(text, 0xFFFFFFFFu));
}

WideStr::WideStr(const char16_t* text, unsigned n) : text_(WideStrImp::GetEmptyText()) {
  AssignView(text, WideSubStr::GetLimit(text, n));
}

WideStr::WideStr(const unsigned short* text) : WideStr(reinterpret_cast<const char16_t*>(text)) {}

WideStr::WideStr(const unsigned short* text, unsigned n) : WideStr(reinterpret_cast<const char16_t*>(text), n) {}

WideStr::WideStr(const WideSubStr& text) : text_(WideStrImp::GetEmptyText()) {
  AssignView(text.GetStr(), text.GetLen());
}

// The largest count serves as no limit; AssignUTF32 then stops at the terminating 0, which the
// text must have.
WideStr::WideStr(const char32_t* text) : text_(WideStrImp::AssignUTF32(text, 0xFFFFFFFFu, nullptr)) {}

WideStr::WideStr(const char32_t* text, unsigned n) : text_(WideStrImp::AssignUTF32(text, n, nullptr)) {}

// buffer is null when the allocation fails, and the string is then empty. Otherwise it points to
// room for n units inside this string and holds only until the string changes its body.
WideStr::WideStr(unsigned n, char16_t*& buffer) : text_(WideStrImp::GetEmptyText()) { buffer = Alloc(n); }

WideStr::WideStr(bool, UINT codePage, const AnsiStr& text)
    : text_(WideStrImp::Assign(codePage, text.GetStr(), text.GetLen(), nullptr)) {}

WideStr::WideStr(bool, UINT codePage, const AnsiSubStr& text)
    : text_(WideStrImp::Assign(codePage, static_cast<const char*>(text), text.GetLen(), nullptr)) {}

WideStr::WideStr(bool, UINT codePage, const AnsiChar& c)
    : text_(WideStrImp::Assign(codePage, c.GetStr(), c.GetLen(), nullptr)) {}

WideStr::WideStr(bool, UINT codePage, const char* text)
    : text_(WideStrImp::Assign(codePage, text, AnsiSubStr(text).GetLen(), nullptr)) {}

WideStr::WideStr(bool, UINT codePage, const char* text, unsigned n)
    : text_(WideStrImp::Assign(codePage, text, AnsiSubStr::GetLimit(text, n), nullptr)) {}

WideStr::WideStr(bool, UINT codePage, char c) : text_(WideStrImp::AssignChar(codePage, c, nullptr)) {}

const WideStr& WideStr::GetEmpty() {
  static const WideStr empty;
  return empty;
}

// ---- assignment ---------------------------------------------------------------------------------

void WideStr::Take(char16_t* fresh) {
  char16_t* old = text_;
  text_ = fresh;
  WideStrImp::Release(old);
}

bool WideStr::PointsInto(const char16_t* p) const {
  if (p == nullptr || WideStrImp::IsEmptyBody(text_)) return false;
  const WideStrImp* body = WideStrImp::Of(text_);
  // The range covers the whole room and not just the current text, so a pointer into the unused
  // part behind the terminator counts as inside too.
  return p >= text_ && p <= text_ + body->capacity + 1;
}

WideStr& WideStr::AssignView(const char16_t* src, unsigned n) {
  if (src == nullptr || n == 0) {
    Take(WideStrImp::GetEmptyText());
    return *this;
  }
  // Here the only holder has enough room, so no allocation is needed and the capacity stays as it
  // was, even for a much shorter text.
  if (WideStrImp::IsWritable(text_, n)) {
    // The source may be a part of this very text: move, do not copy.
    memmove(text_, src, static_cast<size_t>(n) * 2);
    text_[n] = 0;
    WideStrImp::Of(text_)->length = n;
    return *this;
  }
  char16_t* fresh = WideStrImp::Init(n, n);
  if (fresh == nullptr) {
    Take(WideStrImp::GetEmptyText());
    return *this;
  }
  // The source may lie in the old body, so it is copied before Take can release that body. The new
  // block is separate memory, so memcpy is enough.
  memcpy(fresh, src, static_cast<size_t>(n) * 2);
  fresh[n] = 0;
  Take(fresh);
  return *this;
}

WideStr& WideStr::AssignUnit(char16_t unit) {
  if (unit == 0) {
    Take(WideStrImp::GetEmptyText());
    return *this;
  }
  return AssignView(&unit, 1);
}

WideStr& WideStr::operator=(const WideStr& other) {
  // Covers self-assignment and two strings that already share a body; in both cases the counts are
  // right as they are.
  if (text_ == other.text_) return *this;
  // The link comes before Take, which expects a reference of its own; without it two strings would
  // hold a body counted once.
  WideStrImp::Link(other.text_);
  Take(other.text_);
  return *this;
}

WideStr& WideStr::operator=(WideStr&& other) noexcept {
  // Without this test a self-move would release the string's own body and then leave it empty.
  if (this == &other) return *this;
  Take(other.text_);
  other.text_ = WideStrImp::GetEmptyText();
  return *this;
}

WideStr& WideStr::operator=(const AnsiStr& text) {
  // text_ is handed over and overwritten in one statement, since Assign may release the old body.
  // After a failed conversion the string is empty and does not keep its former text.
  text_ = WideStrImp::Assign(CP_UTF8, text.GetStr(), text.GetLen(), text_);
  return *this;
}

WideStr& WideStr::operator=(const AnsiSubStr& text) {
  text_ = WideStrImp::Assign(CP_UTF8, static_cast<const char*>(text), text.GetLen(), text_);
  return *this;
}

WideStr& WideStr::operator=(const AnsiChar& c) {
  text_ = WideStrImp::Assign(CP_UTF8, c.GetStr(), c.GetLen(), text_);
  return *this;
}

WideStr& WideStr::operator=(const char* text) {
  text_ = WideStrImp::Assign(CP_UTF8, text, AnsiSubStr(text).GetLen(), text_);
  return *this;
}

WideStr& WideStr::operator=(char c) {
  text_ = WideStrImp::AssignChar(CP_UTF8, c, text_);
  return *this;
}

WideStr& WideStr::operator=(const WideChar& c) { return AssignUnit(c.GetChar()); }
WideStr& WideStr::operator=(char16_t unit) { return AssignUnit(unit); }
WideStr& WideStr::operator=(unsigned short unit) { return AssignUnit(static_cast<char16_t>(unit)); }
WideStr& WideStr::operator=(const WideSubStr& text) { return AssignView(text.GetStr(), text.GetLen()); }
WideStr& WideStr::operator=(const char16_t* text) {
  return AssignView(text, WideSubStr::GetLimit(text, 0xFFFFFFFFu));
}
WideStr& WideStr::operator=(const unsigned short* text) { return *this = reinterpret_cast<const char16_t*>(text); }

// ---- lengths and buffers ------------------------------------------------------------------------

unsigned WideStr::GetCount(unsigned start, unsigned n) const { return CountUnits(text_ + start, n); }

// Gives the smaller of n and the text's length, and reads no more than n units even when the
// length is not yet known.
unsigned WideStr::GetInx(unsigned n) const { return CountUnits(text_, n); }

// Discards the text and returns a writable buffer of n units, or null with the string left empty
// when memory runs out. The length is reset to 0, so it is counted again after the caller has
// filled the buffer.
char16_t* WideStr::Alloc(unsigned n) {
  if (!WideStrImp::IsWritable(text_, n)) {
    // A buffer of room 0 still gets a body of its own: its NUL must not land in the shared empty one.
    char16_t* fresh = WideStrImp::Init(n != 0 ? n : 1, 0);
    Take(fresh != nullptr ? fresh : WideStrImp::GetEmptyText());
    if (fresh == nullptr) return nullptr;
  }
  WideStrImp::Of(text_)->length = 0;
  text_[0] = 0;
  // Ends the text even when the caller fills all n units. A caller that writes fewer must set its
  // own terminator, because the units between are not cleared.
  text_[n] = 0;
  return text_;
}

char16_t* WideStr::Alloc(unsigned n, char16_t c) {
  char16_t* buffer = Alloc(n);
  // With n = 0 there is no room for a character, and writing one would destroy the terminator.
  // From n = 1 on, index 1 is at most n and so lies within the room.
  if (buffer != nullptr && c != 0 && n != 0) {
    buffer[0] = c;
    buffer[1] = 0;
  }
  return buffer;
}

char16_t* WideStr::Alloc(unsigned n, const char16_t* text) {
  // The source may be this string's own text, which Alloc would discard.
  WideStr hold;
  if (PointsInto(text)) hold = *this;  // shared, so Alloc moves to a new body and the text stays
  char16_t* buffer = Alloc(n);
  if (buffer == nullptr || text == nullptr) return buffer;
  // At most n units are taken: with "abcdef", Alloc(3, text + 2) leaves "cde". hold keeps the old
  // body alive until the copy is done.
  unsigned copy = WideSubStr::GetLimit(text, n);
  memcpy(buffer, text, static_cast<size_t>(copy) * 2);
  buffer[copy] = 0;
  return buffer;
}

// ---- repetition ---------------------------------------------------------------------------------

WideStr& WideStr::InitView(const char16_t* src, unsigned n, unsigned count) {
  if (src == nullptr || n == 0 || count == 0) {
    Take(WideStrImp::GetEmptyText());
    return *this;
  }
  // The product is formed in 64 bits, because two 32-bit factors can pass the 32-bit limit long
  // before either is large on its own.
  unsigned long long total = static_cast<unsigned long long>(n) * count;
  if (total > 0xFFFFFFFFull) {
    // Reported like every other length past 32 bits; the string keeps its text.
    WideStrImp::ReportOverflow(n, total);
    return *this;
  }
  // A source inside this text stays readable: sharing the body makes the repetitions go elsewhere.
  WideStr hold;
  // Without the second reference, repeating "bc" out of "abc" in place would overwrite the source
  // on the first pass and copy wrong units on the next.
  if (PointsInto(src)) hold = *this;
  unsigned length = static_cast<unsigned>(total);
  if (!WideStrImp::IsWritable(text_, length)) {
    char16_t* fresh = WideStrImp::Init(length, 0);
    Take(fresh != nullptr ? fresh : WideStrImp::GetEmptyText());
    if (fresh == nullptr) return *this;
  }
  char16_t* p = text_;
  // For "ab" three times the total is 6; p goes to offsets 0, 2 and 4 and ends at 6, where the
  // terminator belongs.
  for (unsigned i = 0; i < count; ++i, p += n) memcpy(p, src, static_cast<size_t>(n) * 2);
  *p = 0;
  // Marks the length as not counted, so a length left from the former text cannot survive; GetLen
  // counts again when asked.
  WideStrImp::Of(text_)->length = 0;
  return *this;
}

WideStr& WideStr::Init(const WideStr& text, unsigned n) { return InitView(text.GetStr(), text.GetLen(), n); }
WideStr& WideStr::Init(const WideChar& c, unsigned n) { return Init(c.GetChar(), n); }
WideStr& WideStr::Init(const WideSubStr& text, unsigned n) { return InitView(text.GetStr(), text.GetLen(), n); }
// The unit is a local parameter, which lives until InitView has copied it. A zero unit is passed
// with length 0 and so gives the empty string, not a row of NULs.
WideStr& WideStr::Init(char16_t unit, unsigned n) { return InitView(&unit, unit != 0 ? 1 : 0, n); }
WideStr& WideStr::Init(const char16_t* text, unsigned n) {
  return InitView(text, WideSubStr::GetLimit(text, 0xFFFFFFFFu), n);
}

}  // namespace QivGuiBase
