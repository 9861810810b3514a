// Reference counting of shared bodies.
//
// Every shared body (strings, blobs, arrays, boxed values, dictionaries) starts with a signed 32-bit
// count, changed only by atomic operations with full ordering, so that handles to one body may be
// copied and released on several threads at once. The body's address is the address of that word.
//
// A link that yields 1 or less, or an unlink that yields less than 0, means the body was already
// dead or never counted; the process cannot go on safely and ends through DebugAbort.
#pragma once

#include "plat/interlocked.h"
#include "plat/types.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// Adds one reference to the body whose count is *count; returns the new count.
inline DWORD LinkCount(LONG volatile* count) {
  LONG linked = InterlockedIncrement(count);
  if (__builtin_expect(linked <= 1, 0)) {
    DebugAbort("Reference::Link: %p: Invalid reference count (%ld)", const_cast<const LONG*>(count), linked);
  }
  return static_cast<DWORD>(linked);
}

// Drops one reference and returns the new count; 0 means the caller now destroys the body.
inline LONG UnlinkGetCount(LONG volatile* count) {
  // Holding the only reference, no other thread can hold one to change the count: the last unlink
  // needs no read-modify-write. The acquiring load orders the body's last changes by other threads
  // (before their own unlinks) before its destruction here.
  if (__atomic_load_n(count, __ATOMIC_ACQUIRE) == 1) {
    __atomic_store_n(count, 0, __ATOMIC_RELAXED);
    return 0;
  }
  LONG unlinked = InterlockedDecrement(count);
  if (__builtin_expect(unlinked < 0, 0)) {
    DebugAbort("Reference::Unlink: %p: Invalid reference count (%ld)", const_cast<const LONG*>(count), unlinked);
  }
  return unlinked;
}

// Drops one reference; true when it was the last one.
inline bool UnlinkCount(LONG volatile* count) { return UnlinkGetCount(count) == 0; }

inline LONG GetReferenceCount(LONG const volatile* count) { return __atomic_load_n(count, __ATOMIC_SEQ_CST); }

// The count as a base class: an object of a derived class is a shared body whose first word is the
// count. A new object (also a copy) starts with one reference; assignment leaves the count alone, as
// it belongs to the object, not to the value.
class Reference {
 public:
  Reference() = default;
  Reference(const Reference&) {}
  Reference& operator=(const Reference&) { return *this; }

  DWORD Link() { return LinkCount(&count_); }
  bool Unlink() { return UnlinkCount(&count_); }
  LONG UnlinkGet() { return UnlinkGetCount(&count_); }
  LONG GetReferenceCount() const { return QivGuiBase::GetReferenceCount(&count_); }

 protected:
  ~Reference() = default;

 private:
  LONG volatile count_ = 1;
};

static_assert(sizeof(Reference) == sizeof(LONG), "a reference-counted body begins with its count");

}  // namespace QivGuiBase
