// The AnsiStr body: capacity rounding, growth, copy-on-write and the body operations through which
// every changing string operation writes its text.
#include "qiv/gui/base/strings/ansistr.h"

#include <cstdint>
#include <cstring>

#include "plat/error.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/smallcopy_internal.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/memory/particles_internal.h"
#include "qiv/gui/base/memory/reference.h"

namespace QivGuiBase {

using Imp = AnsiStr::AnsiStrImp;

namespace {

const char emptyText[1] = {0};

// The size rules and the sharing test, for this file's own use: the exported members may be replaced
// from outside the library and so are called, not inlined, and every growth asks each of them.
inline unsigned AllocSizeOf(unsigned n) {
  unsigned long long a = (static_cast<unsigned long long>(n) + 23) & ~7ull;
  if (a > 1024) a = (a | 15) + 1;
  const unsigned long long capacity = a - 13;
  return capacity > 0xFFFFFFFFull ? n : static_cast<unsigned>(capacity);
}

inline unsigned ExtendSizeOf(unsigned n, bool eager) {
  if (eager) {
    if (n <= 512) return 1024;
    if (n <= 0x4000000u) return 2 * n;
    if (n <= 0xFBFFFFFFu) return n + 0x4000000u;
    return 0xFFFFFFFFu;
  }
  if (n < 512) return n + 32;
  if (n < 8192) return n + n / 16;
  if (n <= 0xFFFFFDFFu) return n + 512;
  return 0xFFFFFFFFu;
}

// Other threads' copies of a shared body change its count atomically: it is read the same way.
inline bool Unshared(const Imp* body) { return __atomic_load_n(&body->count, __ATOMIC_ACQUIRE) <= 1; }

size_t BlockSize(unsigned capacity) { return static_cast<size_t>(capacity) + 16; }

// Whether the view starts inside the body's text area, so that writing the body would change the
// source while it is read.
bool PointsInto(const Imp* body, const char* p) {
  if (body == nullptr || p == nullptr) return false;
  const char* start = body->Text();
  return p >= start && p <= start + body->capacity;
}

// A body that may be written in place for a result of n bytes.
bool Reusable(const Imp* body, unsigned n) { return body != nullptr && Unshared(body) && body->capacity >= n; }

void CopyBytes(char* dst, const char* src, unsigned n) {
  if (n == 1) {
    dst[0] = src[0];
  } else if (n != 0) {
    memcpy(dst, src, n);
  }
  dst[n] = 0;
}

// count copies of the view, each ending early at a NUL inside it, then a NUL; returns the bytes written.
size_t CopyRepeat(char* dst, const char* view, unsigned n, unsigned count) {
  unsigned run = AnsiSubStr::GetLimit(view, n);
  char* p = dst;
  if (run == 1) {
    memset(p, view[0], count);
    p += count;
  } else {
    for (unsigned i = 0; i < count; ++i) {
      memcpy(p, view, run);
      p += run;
    }
  }
  *p = 0;
  return static_cast<size_t>(p - dst);
}

// Overwrites the text with up to count copies of the view, stopping at the text's NUL.
void FillRepeat(char* text, const char* view, unsigned n, unsigned count) {
  unsigned run = AnsiSubStr::GetLimit(view, n);
  if (run == 0) return;
  for (unsigned i = 0; i < count; ++i) {
    for (unsigned k = 0; k < run; ++k) {
      if (*text == 0) return;
      *text++ = view[k];
    }
  }
}

// Gives an unshared body of the C heap a new capacity in place of a copy, which for long texts saves
// the copy and the fresh pages. False when the body stays as it was.
bool ResizeRounded(Imp*& body, unsigned rounded) {
  // Particles are not resized: a string of up to 1,024 bytes of block moves to a new particle.
  if (BlockSize(body->capacity) <= 1024 || BlockSize(rounded) <= 1024) return false;
  void* moved = ResizeLargeParticle(BlockSize(body->capacity), body, BlockSize(rounded));
  if (moved == nullptr) return false;
  body = static_cast<Imp*>(moved);
  body->capacity = rounded;
  return true;
}

bool Resize(Imp*& body, unsigned capacity) { return ResizeRounded(body, AllocSizeOf(capacity)); }

// Alloc and Init in one for this file's growth path, which runs once per growth of a text that is
// appended to piece by piece (without the calls of the exported members).
Imp* NewBodyRounded(unsigned capacity, unsigned rounded, unsigned length) {
  Imp* body = static_cast<Imp*>(AllocParticle(BlockSize(rounded)));
  if (body == nullptr) {
    Imp::ReportAllocFail(capacity);
    return nullptr;
  }
  body->count = 1;
  body->capacity = rounded;
  body->length = length;
  return body;
}

Imp* NewBody(unsigned capacity, unsigned length) { return NewBodyRounded(capacity, AllocSizeOf(capacity), length); }

// Unlink of the body a growth replaced: the only reference (the common case) frees it at once.
void Drop(Imp* body) {
  if (body == nullptr) return;
  if (Unshared(body) || UnlinkCount(&body->count)) FreeParticle(BlockSize(body->capacity), body);
}

}  // namespace

// ---- sizes --------------------------------------------------------------------------------------

unsigned Imp::GetAllocSize(unsigned n) { return AllocSizeOf(n); }

unsigned Imp::GetExtendSize(unsigned n, bool eager) { return ExtendSizeOf(n, eager); }

// ---- life of a body -----------------------------------------------------------------------------

Imp* Imp::Alloc(unsigned capacity, unsigned length) {
  unsigned rounded = AllocSizeOf(capacity);
  Imp* body = static_cast<Imp*>(AllocParticle(BlockSize(rounded)));
  if (body == nullptr) return nullptr;
  body->count = 1;
  body->capacity = rounded;
  body->length = length;
  body->Text()[0] = 0;
  return body;
}

void Imp::ReportAllocFail(unsigned capacity) {
  Internal::EventField fields[] = {{"bytes", static_cast<long long>(capacity) + 16},
                                   {"codeunits", static_cast<long long>(capacity)}};
  Internal::RaiseEvent("QIVGUI", 1, "String allocation failed", ReportCategoryInternal, ReportEventError, fields, 2);
  SetLastError(ERROR_OUTOFMEMORY);
}

void Imp::ReportOverflow(unsigned length1, unsigned length2) {
  Internal::EventField fields[] = {{"length1", static_cast<long long>(length1)},
                                   {"length2", static_cast<long long>(length2)}};
  Internal::RaiseEvent("QIVGUI", 2, "String overflow detected", ReportCategoryInternal, ReportEventError, fields, 2);
  SetLastError(ERROR_OUTOFMEMORY);
}

void Imp::ReportOverflow(unsigned long long total) {
  // A count times a length can pass the signed range of the field; it must not turn negative.
  long long value = total > 0x7FFFFFFFFFFFFFFFull ? 0x7FFFFFFFFFFFFFFFll : static_cast<long long>(total);
  Internal::EventField fields[] = {{"length", value}};
  Internal::RaiseEvent("QIVGUI", 2, "String overflow detected", ReportCategoryInternal, ReportEventError, fields, 1);
  SetLastError(ERROR_OUTOFMEMORY);
}

Imp* Imp::Init(unsigned capacity, unsigned length) {
  if (capacity == 0) return nullptr;
  Imp* body = Alloc(capacity, length);
  if (body == nullptr) ReportAllocFail(capacity);
  return body;
}

Imp* Imp::Init(unsigned capacity, unsigned length, const char* text, unsigned n) {
  Imp* body = Init(capacity, length);
  if (body == nullptr) return nullptr;
  unsigned copy = length < n ? length : n;
  if (text == nullptr) copy = 0;
  CopyBytes(body->Text(), text, copy);
  return body;
}

void Imp::Free(Imp* body) {
  if (body != nullptr) FreeParticle(BlockSize(body->capacity), body);
}

void Imp::Link(Imp* body) {
  if (body != nullptr) LinkCount(&body->count);
}

void Imp::Unlink(Imp* body) {
  if (body != nullptr && UnlinkCount(&body->count)) Free(body);
}

bool Imp::IsUnshared(const Imp* body) { return Unshared(body); }

bool Imp::SetImp(Imp*& body, Imp* newBody) {
  Imp* old = body;
  body = newBody;
  Unlink(old);
  return newBody != nullptr;
}

unsigned Imp::CountLen(Imp* body) { return static_cast<unsigned>(strnlen(body->Text(), body->capacity)); }

const char* Imp::GetEmpty() { return emptyText; }

// ---- body operations ----------------------------------------------------------------------------

bool Imp::Create(Imp*& body, const AnsiSubStr& view) {
  unsigned n = view.GetLen();
  const char* src = view;
  if (Reusable(body, n) && !PointsInto(body, src)) {
    CopyBytes(body->Text(), src, n);
    body->length = n;
    return true;
  }
  if (n == 0) {
    SetImp(body, nullptr);
    return true;
  }
  // The old body stays alive until the copy is made: the view may point into it.
  Imp* fresh = Init(n, n, src, n);
  SetImp(body, fresh);
  return fresh != nullptr;
}

bool Imp::Create(Imp*& body, char c) {
  unsigned n = c != 0 ? 1 : 0;
  if (Reusable(body, n)) {
    body->Text()[0] = c;
    body->Text()[n] = 0;
    body->length = n;
    return true;
  }
  if (n == 0) {
    SetImp(body, nullptr);
    return true;
  }
  Imp* fresh = Init(1, 1, &c, 1);
  SetImp(body, fresh);
  return fresh != nullptr;
}

bool Imp::AppendView(Imp*& body, const AnsiSubStr& view, bool eager) {
  unsigned n = view.GetLen();
  if (n == 0) return true;
  unsigned length = GetLen(body);
  unsigned long long total = static_cast<unsigned long long>(length) + n;
  if (total > 0xFFFFFFFFull) {
    ReportOverflow(length, n);
    return false;
  }
  unsigned L = static_cast<unsigned>(total);
  const char* src = view;
  const bool own = body != nullptr && Unshared(body);
  if (own && body->capacity >= L) {
    // memmove: the view may be the string's own text (self-append), which lies before the target.
    memmove(body->Text() + length, src, n);
    body->Text()[L] = 0;
    body->length = L;
    return true;
  }
  // A growth: the capacity is worked out once for both ways of growing.
  const unsigned capacity = ExtendSizeOf(L, eager);
  const unsigned rounded = AllocSizeOf(capacity);
  if (own && length != 0 && !PointsInto(body, src) && ResizeRounded(body, rounded)) {
    Internal::CopySmall(body->Text() + length, src, n);
    body->Text()[L] = 0;
    body->length = L;
    return true;
  }
  Imp* fresh = NewBodyRounded(capacity, rounded, L);
  if (fresh == nullptr) return false;
  char* text = fresh->Text();
  if (length != 0) memcpy(text, body->Text(), length);
  Internal::CopySmall(text + length, src, n);
  text[L] = 0;
  Imp* old = body;
  body = fresh;
  Drop(old);
  return true;
}

bool Imp::Append(Imp*& body, const AnsiSubStr& view, unsigned count) {
  unsigned n = view.GetLen();
  if (n == 0 || count == 0) return true;
  unsigned length = GetLen(body);
  unsigned long long total = static_cast<unsigned long long>(length) + static_cast<unsigned long long>(count) * n;
  if (total > 0xFFFFFFFFull) {
    ReportOverflow(total);
    return false;
  }
  unsigned L = static_cast<unsigned>(total);
  const char* src = view;
  if (Reusable(body, L) && !PointsInto(body, src)) {
    size_t written = CopyRepeat(body->Text() + length, src, n, count);
    body->length = length + static_cast<unsigned>(written);
    return true;
  }
  Imp* fresh = Init(ExtendSizeOf(L, false), L);
  if (fresh == nullptr) return false;
  if (length != 0) memcpy(fresh->Text(), body->Text(), length);
  size_t written = CopyRepeat(fresh->Text() + length, src, n, count);
  fresh->length = length + static_cast<unsigned>(written);
  SetImp(body, fresh);
  return true;
}

bool Imp::Init(Imp*& body, const AnsiSubStr& view, unsigned count) {
  unsigned n = view.GetLen();
  if (n == 0 || count == 0) return Trunc(body, 0);
  unsigned long long total = static_cast<unsigned long long>(count) * n;
  if (total > 0xFFFFFFFFull) {
    ReportOverflow(total);
    return false;
  }
  unsigned L = static_cast<unsigned>(total);
  const char* src = view;
  if (Reusable(body, L) && !PointsInto(body, src)) {
    body->length = static_cast<unsigned>(CopyRepeat(body->Text(), src, n, count));
    return true;
  }
  Imp* fresh = Init(L, L);
  if (fresh != nullptr) fresh->length = static_cast<unsigned>(CopyRepeat(fresh->Text(), src, n, count));
  SetImp(body, fresh);
  return fresh != nullptr;
}

bool Imp::Insert(Imp*& body, unsigned index, const AnsiSubStr& view) {
  unsigned n = view.GetLen();
  if (n == 0) return true;
  unsigned length = GetLen(body);
  if (index >= length) return AppendView(body, view, false);
  unsigned long long total = static_cast<unsigned long long>(length) + n;
  if (total > 0xFFFFFFFFull) {
    ReportOverflow(n, length);
    return false;
  }
  unsigned L = static_cast<unsigned>(total);
  const char* src = view;
  if (Reusable(body, L) && !PointsInto(body, src)) {
    char* text = body->Text();
    memmove(text + index + n, text + index, length - index);
    memcpy(text + index, src, n);
    text[L] = 0;
    body->length = L;
    return true;
  }
  Imp* fresh = Init(ExtendSizeOf(L, false), L);
  if (fresh == nullptr) return false;
  char* text = fresh->Text();
  const char* old = body->Text();
  memcpy(text, old, index);
  memcpy(text + index, src, n);
  memcpy(text + index + n, old + index, length - index);
  text[L] = 0;
  SetImp(body, fresh);
  return true;
}

bool Imp::Overwrite(Imp*& body, unsigned index, const AnsiSubStr& view) {
  unsigned n = view.GetLen();
  if (n == 0) return true;
  unsigned length = GetLen(body);
  if (index > length) index = length;
  unsigned long long end64 = static_cast<unsigned long long>(index) + n;
  if (end64 > 0xFFFFFFFFull) {
    ReportOverflow(index, n);
    return false;
  }
  unsigned end = static_cast<unsigned>(end64);
  unsigned L = length > end ? length : end;
  const char* src = view;
  if (Reusable(body, L) && !PointsInto(body, src)) {
    char* text = body->Text();
    memcpy(text + index, src, n);
    if (end >= L) text[end] = 0;
    body->length = L;
    return true;
  }
  Imp* fresh = Init(ExtendSizeOf(L, false), L);
  if (fresh == nullptr) return false;
  char* text = fresh->Text();
  if (length != 0) memcpy(text, body->Text(), length);
  memcpy(text + index, src, n);
  text[L] = 0;
  SetImp(body, fresh);
  return true;
}

bool Imp::Delete(Imp*& body, unsigned index, unsigned count) {
  unsigned length = GetLen(body);
  if (count == 0 || index >= length) return true;
  if (count >= length - index) return Trunc(body, index);
  unsigned L = length - count;
  if (Unshared(body)) {
    char* text = body->Text();
    memmove(text + index, text + index + count, length - index - count + 1);
    body->length = L;
    return true;
  }
  Imp* fresh = Init(L, L);
  if (fresh == nullptr) return false;
  const char* old = body->Text();
  memcpy(fresh->Text(), old, index);
  CopyBytes(fresh->Text() + index, old + index + count, length - index - count);
  SetImp(body, fresh);
  return true;
}

bool Imp::Trunc(Imp*& body, unsigned n) {
  if (body == nullptr) return true;
  unsigned length = GetLen(body);
  if (length == 0 || n >= length) return true;
  if (Unshared(body)) {
    body->Text()[n] = 0;
    body->length = n;
    return true;
  }
  Imp* fresh = n != 0 ? Init(n, n, body->Text(), n) : nullptr;
  SetImp(body, fresh);
  return n == 0 || fresh != nullptr;
}

bool Imp::Set(Imp*& body, const AnsiSubStr& view, unsigned count) {
  unsigned n = view.GetLen();
  if (n == 0 || count == 0) return true;
  unsigned length = GetLen(body);
  if (length == 0) return true;
  const char* src = view;
  if (!Unshared(body) || PointsInto(body, src)) {
    Imp* fresh = Init(length, length, body->Text(), length);
    if (fresh == nullptr) {
      SetImp(body, nullptr);
      return false;
    }
    // The view may lie in the old body: it is released only once the copy is filled.
    FillRepeat(fresh->Text(), src, n, count);
    SetImp(body, fresh);
    return true;
  }
  FillRepeat(body->Text(), src, n, count);
  return true;
}

bool Imp::Shrink(Imp*& body) {
  if (body == nullptr) return true;
  unsigned length = GetLen(body);
  unsigned wanted = AllocSizeOf(length);
  if (static_cast<unsigned long long>(wanted) >= static_cast<unsigned long long>(body->capacity) * 80 / 100) return true;
  if (length != 0 && Unshared(body) && Resize(body, length)) return true;
  // Init would give no body for an empty text; an empty string needs none.
  Imp* fresh = length != 0 ? Init(length, length, body->Text(), length) : nullptr;
  SetImp(body, fresh);
  return length == 0 || fresh != nullptr;
}

// ---- AnsiStr: life, assignment, buffers ----------------------------------------------------------

AnsiStr::AnsiStr(const AnsiStr& other) : imp_(other.imp_) { Imp::Link(imp_); }

AnsiStr::AnsiStr(const AnsiSubStr& text) : imp_(nullptr) { Imp::Create(imp_, text); }

AnsiStr::AnsiStr(char c) : imp_(nullptr) { Imp::Create(imp_, c); }

AnsiStr::AnsiStr(const char* text) : imp_(nullptr) { Imp::Create(imp_, AnsiSubStr(text)); }

AnsiStr::AnsiStr(const char* text, unsigned n) : imp_(nullptr) { Imp::Create(imp_, AnsiSubStr(text, n, true)); }

AnsiStr::AnsiStr(unsigned n, char*& buffer) : imp_(nullptr) { buffer = Alloc(n); }

AnsiStr& AnsiStr::operator=(const AnsiStr& other) {
  // Link first: the other string may hold the same body.
  Imp::Link(other.imp_);
  Imp::SetImp(imp_, other.imp_);
  return *this;
}

AnsiStr& AnsiStr::operator=(AnsiStr&& other) noexcept {
  if (this != &other) {
    Imp::SetImp(imp_, other.imp_);
    other.imp_ = nullptr;
  }
  return *this;
}

AnsiStr& AnsiStr::operator=(const AnsiSubStr& text) {
  Imp::Create(imp_, text);
  return *this;
}

AnsiStr& AnsiStr::operator=(char c) {
  Imp::Create(imp_, c);
  return *this;
}

AnsiStr& AnsiStr::operator=(const char* text) {
  if (imp_ != nullptr && text == imp_->Text()) return *this;
  Imp::Create(imp_, AnsiSubStr(text));
  return *this;
}

AnsiStr& AnsiStr::Init(const AnsiStr& text, unsigned count) {
  Imp::Init(imp_, AnsiSubStr(text), count);
  return *this;
}

AnsiStr& AnsiStr::Init(const AnsiSubStr& text, unsigned count) {
  Imp::Init(imp_, text, count);
  return *this;
}

AnsiStr& AnsiStr::Init(char c, unsigned count) {
  char bytes[2] = {c, 0};
  Imp::Init(imp_, AnsiSubStr(bytes, c != 0 ? 1 : 0), count);
  return *this;
}

AnsiStr& AnsiStr::Init(const char* text, unsigned count) {
  Imp::Init(imp_, AnsiSubStr(text), count);
  return *this;
}

char* AnsiStr::Alloc(unsigned n) {
  unsigned need = n != 0 ? n : 1;
  if (imp_ == nullptr) {
    // A string without a body (what the format engine fills): the body made at once.
    imp_ = NewBody(need, 0);
    if (imp_ == nullptr) return nullptr;
  } else if (!Reusable(imp_, need)) {
    if (!Imp::SetImp(imp_, Imp::Init(need, 0))) return nullptr;
  }
  char* text = imp_->Text();
  imp_->length = 0;
  text[0] = 0;
  text[n] = 0;
  return text;
}

char* AnsiStr::Alloc(unsigned n, char c) {
  char* text = Alloc(n);
  if (text != nullptr && c != 0 && n != 0) {
    text[0] = c;
    text[1] = 0;
  }
  return text;
}

char* AnsiStr::Alloc(unsigned n, const char* source) {
  char* text = Alloc(n);
  if (text != nullptr && source != nullptr) CopyBytes(text, source, AnsiSubStr::GetLimit(source, n));
  return text;
}

const AnsiStr& AnsiStr::GetEmpty() {
  static const AnsiStr empty;
  return empty;
}

void AnsiStr::Clear() { Imp::SetImp(imp_, nullptr); }

bool AnsiStr::MakeUnshared() {
  if (imp_ == nullptr || Unshared(imp_)) return true;
  unsigned length = GetLen();
  // The copy keeps the capacity as it is; rounding it again would grow it.
  unsigned capacity = imp_->capacity;
  Imp* fresh = static_cast<Imp*>(AllocParticle(BlockSize(capacity)));
  if (fresh == nullptr) {
    Imp::ReportAllocFail(capacity);
  } else {
    fresh->count = 1;
    fresh->capacity = capacity;
    fresh->length = length;
    CopyBytes(fresh->Text(), imp_->Text(), length);
  }
  return Imp::SetImp(imp_, fresh);
}

// ---- AnsiStrBuilder -----------------------------------------------------------------------------

AnsiStrBuilder::~AnsiStrBuilder() {
  if (own_.IsInvalid()) target_->Shrink();
}

void AnsiStrBuilder::AppendSlow(const AnsiSubStr& text) { Imp::AppendView(target_->imp_, text, true); }

AnsiStr AnsiStrBuilder::GetStr() {
  target_->Shrink();
  return *target_;
}

}  // namespace QivGuiBase
