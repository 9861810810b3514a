// The blob's body: allocation with its report, content, shrinking and the overflow reports.

#include "qiv/gui/base/memory/blob.h"

#include <cstring>

#include "plat/error.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/memory/reference.h"

namespace QivGuiBase {

using Imp = Blob::BlobImp;

namespace {

// Manages the counted byte bodies behind Blob handles. Init wraps Alloc and adds the failure
// report, so Create, Clone and Blob::Alloc share one way to fail. A body is written in place only
// while its count is at most 1; otherwise a fresh body is obtained first, the handle is switched
// to it, and the old one is unlinked last. Unlink frees a body once its count is used up, passing
// a block size recomputed from the stored capacity.
size_t BlockSize(unsigned capacity) { return static_cast<size_t>(capacity) + 16; }

// Whether p lies in the body's byte area, so that writing the body would change the source as it is
// read.
bool PointsInto(const Imp* body, const void* p) {
  if (body == nullptr || p == nullptr) return false;
  const BYTE* start = body->Data();
  const BYTE* at = static_cast<const BYTE*>(p);
  // The whole capacity counts, not just the length, because Create may write that far. With
  // capacity 107, offsets 0 to 106 are inside.
  return at >= start && at < start + body->capacity;
}

}  // namespace

unsigned Imp::GetAllocSize(unsigned n) { return AnsiStr::AnsiStrImp::GetAllocSize(n); }

unsigned Imp::GetExtendSize(unsigned n) {
  if (n < 512) return n + 64;
  // Integer division: 8191 gives 8191 + 1023 = 9214. The result is only a request, which Alloc
  // still rounds.
  if (n < 8192) return n + n / 8;
  // Beyond 32 bits the sum would wrap to a tiny capacity.
  return n <= 0xFFFFFFFFu - 8192 ? n + 8192 : 0xFFFFFFFFu;
}

Imp* Imp::Alloc(unsigned capacity, unsigned length) {
  const unsigned rounded = GetAllocSize(capacity);
  auto* body = static_cast<Imp*>(AllocParticle(BlockSize(rounded)));
  if (body == nullptr) return nullptr;
  body->count = 1;
  // Free derives the block size from this field, so it must hold the rounded capacity and stay
  // unchanged for the body's life.
  body->capacity = rounded;
  body->length = length;
  return body;
}

Imp* Imp::Init(unsigned capacity, unsigned length) {
  if (capacity == 0) return nullptr;
  Imp* body = Alloc(capacity, length);
  if (body == nullptr) {
    // The event carries the capacity as requested, before rounding.
    Internal::EventField fields[] = {{"size_bytes", static_cast<long long>(capacity)},
                                     {"length_bytes", static_cast<long long>(length)}};
    Internal::RaiseEvent("QIVGUI", 100, "Blob allocation failed", ReportCategoryInternal, ReportEventError, fields, 2);
    SetLastError(ERROR_OUTOFMEMORY);
  }
  return body;
}

Imp* Imp::Init(unsigned capacity, unsigned length, const void* source, unsigned sourceLength) {
  Imp* body = Init(capacity, length);
  if (body == nullptr) return nullptr;
  // When the source is shorter than length, the bytes after the copy stay uninitialised.
  const unsigned copy = length < sourceLength ? length : sourceLength;
  if (source != nullptr && copy != 0) memcpy(body->Data(), source, copy);
  return body;
}

void Imp::Free(Imp* body) { FreeParticle(BlockSize(body != nullptr ? body->capacity : 0), body); }

void Imp::Link(Imp* body) {
  if (body != nullptr) LinkCount(&body->count);
}

void Imp::Unlink(Imp* body) {
  if (body != nullptr && UnlinkCount(&body->count)) Free(body);
}

bool Imp::Create(Imp*& body, const void* source, unsigned length) {
  // Success here leaves the old content in place, so Create cannot empty a blob; Clear does.
  if (source == nullptr || length == 0) return true;
  // memcpy needs separate regions, so a source inside the body takes the slower path even when
  // there is room.
  if (body != nullptr && GetReferenceCount(&body->count) <= 1 && body->capacity >= length &&
      !PointsInto(body, source)) {
    memcpy(body->Data(), source, length);
    body->length = length;
    return true;
  }
  // The old body lives on until the copy is made: the source may lie in it.
  Imp* fresh = Init(length, length, source, length);
  if (fresh == nullptr) return false;
  Imp* old = body;
  body = fresh;
  Unlink(old);
  return true;
}

void Imp::Shrink(Imp*& body) {
  if (body == nullptr) return;
  const unsigned length = body->length;
  // Capacity 107 gives a limit of 85: length 80 rounds to 83 and moves. The product is 64 bits
  // wide because capacity * 80 would wrap in 32 bits from 53687092 on.
  if (GetAllocSize(length) >= static_cast<unsigned long long>(body->capacity) * 80 / 100) return;
  Blob handle;
  // The handle takes over the caller's reference without a Link, so the Unlink inside Clone drops
  // exactly that one.
  handle.imp_ = body;
  handle.Clone(length, length, false);
  body = handle.imp_;
  // Without this the handle's destructor would unlink the body just handed back.
  handle.imp_ = nullptr;
}

void Imp::ReportOverflow(unsigned length1, unsigned length2) {
  Internal::EventField fields[] = {{"length1", static_cast<long long>(length1)},
                                   {"length2", static_cast<long long>(length2)}};
  Internal::RaiseEvent("QIVGUI", 101, "Blob overflow detected", ReportCategoryInternal, ReportEventError, fields, 2);
  SetLastError(ERROR_OUTOFMEMORY);
}

void Imp::ReportOverflow(unsigned long long total) {
  // The field is signed; a total beyond its range must not turn negative.
  const long long value = total > 0x7FFFFFFFFFFFFFFFull ? 0x7FFFFFFFFFFFFFFFll : static_cast<long long>(total);
  Internal::EventField fields[] = {{"length", value}};
  Internal::RaiseEvent("QIVGUI", 101, "Blob overflow detected", ReportCategoryInternal, ReportEventError, fields, 1);
  SetLastError(ERROR_OUTOFMEMORY);
}

Blob::Blob(const Blob& other) : imp_(other.imp_) { BlobImp::Link(imp_); }

Blob::~Blob() { BlobImp::Unlink(imp_); }

Blob& Blob::operator=(const Blob& other) {
  BlobImp* old = imp_;
  imp_ = other.imp_;
  // Linking first keeps self-assignment alive: a count of 1 goes to 2 and back, where the reverse
  // order would free the body.
  BlobImp::Link(imp_);
  BlobImp::Unlink(old);
  return *this;
}

Blob& Blob::operator=(Blob&& other) noexcept {
  // Moving a blob onto itself would otherwise null its pointer and drop the content.
  if (this != &other) {
    BlobImp* old = imp_;
    imp_ = other.imp_;
    other.imp_ = nullptr;
    BlobImp::Unlink(old);
  }
  return *this;
}

BYTE* Blob::Alloc(unsigned n) {
  if (imp_ != nullptr && GetReferenceCount(&imp_->count) <= 1 && imp_->capacity >= n) {
    imp_->length = n;
    return imp_->Data();
  }
  // Init gives null for n = 0 as well as on failure, and either way the blob ends up empty.
  BlobImp* fresh = BlobImp::Init(n, n);
  BlobImp* old = imp_;
  imp_ = fresh;
  BlobImp::Unlink(old);
  return fresh != nullptr ? fresh->Data() : nullptr;
}

void Blob::Clear() {
  BlobImp* old = imp_;
  imp_ = nullptr;
  BlobImp::Unlink(old);
}

bool Blob::Clone(unsigned capacity, unsigned length, bool discard) {
  if (length > capacity) capacity = length;
  BlobImp* fresh = nullptr;
  // With capacity and length both 0 the old body is still released, and the result is false
  // although nothing failed.
  if (capacity > 0) {
    fresh = BlobImp::Init(capacity, length);
    if (fresh == nullptr) return false;
    if (!discard && imp_ != nullptr) {
      const unsigned copy = length < imp_->length ? length : imp_->length;
      if (copy != 0) memcpy(fresh->Data(), imp_->Data(), copy);
    }
  }
  BlobImp* old = imp_;
  imp_ = fresh;
  BlobImp::Unlink(old);
  return fresh != nullptr;
}

}  // namespace QivGuiBase
