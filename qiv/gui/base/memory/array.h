// The growable array of the base library: a handle to a shared, reference-counted body, copied on
// write.
//
// The body is one particle block: the count, the capacity, the length, then capacity + 1 elements.
// The extra element means the element at position length always exists; an access at or beyond the
// length (a negative index counts as beyond) lands on it instead of outside the block. It is not part
// of the array's content, and such an access never changes the length.
//
// Element types are those whose all-zero bytes are a valid, empty value (pointers, numbers, plain
// records, the library's string and value handles): new elements start as zero bytes and are then
// assigned. Every element of a body, up to and including the spare one, is a valid value at all
// times; all of them are destroyed when the body's last reference goes, so a value written past the
// end is released too. Removed elements are destroyed at once and their places zeroed again.
//
// A body is changed in place only while this handle holds its only reference; otherwise the handle
// first gets a private copy. Two threads must not change the same handle at the same time, but
// handles sharing one body may be copied and released on any thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "plat/types.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/memory/reference.h"

namespace QivGuiBase {

// The capacity to allocate when a length n is reached by adding `added` elements: below 20 elements
// ten spare ones; a large addition (above n / 4) no spare room; below 100,000 half as many again;
// beyond that 50,000 more. Never above 0xFFFFFFFF.
QIVGUI_API unsigned GetArrayGrowth(unsigned n, unsigned added);

// The array events of the component "QIVGUI" (type error, category Internal). None of them changes
// the caller's last error.
// Event 800 "Array allocation failed"; size_bytes carries the capacity asked for, in elements.
QIVGUI_API void ReportArrayAllocFail(unsigned capacity, unsigned length);
// Event 800 "Array access failed".
QIVGUI_API void ReportArrayIndexFail(unsigned index, unsigned length);
// Event 801 "Array overflow detected": length1 + length2 would not fit in 32 bits.
QIVGUI_API void ReportArrayOverflow(unsigned length1, unsigned length2);

template <typename T>
class Array {
  // Particle blocks are aligned to 8 bytes.
  static_assert(alignof(T) <= 8, "array elements must not need more than 8-byte alignment");
  static_assert(sizeof(T) <= 0x7FFFFFFF, "array elements must be smaller than 2 GiB");

 public:
  struct ArrayImp {
    LONG volatile count;
    DWORD capacity;
    DWORD length;

    static constexpr size_t kHeaderSize = (3 * sizeof(DWORD) + alignof(T) - 1) / alignof(T) * alignof(T);

    // In 64 bits, so no capacity can make the size wrap.
    static constexpr uint64_t BlockSize(DWORD capacity) {
      return kHeaderSize + (static_cast<uint64_t>(capacity) + 1) * sizeof(T);
    }

    T* Elements() { return reinterpret_cast<T*>(reinterpret_cast<char*>(this) + kHeaderSize); }

    // A new body with one reference; the elements are not initialised. Null when the block cannot be
    // had, without a report.
    static ArrayImp* Alloc(DWORD capacity, DWORD length) {
      uint64_t size = BlockSize(capacity);
      if (size > SIZE_MAX) return nullptr;
      void* block = AllocParticle(static_cast<size_t>(size));
      if (block == nullptr) return nullptr;
      return new (block) ArrayImp{1, capacity, length};
    }

    // A body whose elements are all zero bytes, the spare one included; null for capacity 0. A length
    // beyond the capacity is cut to it. A failed allocation is reported.
    static ArrayImp* Init(DWORD capacity, DWORD length) {
      if (capacity == 0) return nullptr;
      if (length > capacity) length = capacity;
      ArrayImp* body = Alloc(capacity, length);
      if (body == nullptr) {
        ReportArrayAllocFail(capacity, length);
        return nullptr;
      }
      memset(static_cast<void*>(body->Elements()), 0, (static_cast<size_t>(capacity) + 1) * sizeof(T));
      return body;
    }

    // Gives the block back; the elements must have been destroyed.
    static void Free(ArrayImp* body) {
      if (body == nullptr) return;
      FreeParticle(static_cast<size_t>(BlockSize(body->capacity)), body);
    }
  };

  Array() = default;
  Array(const Array& other) : body_(other.body_) {
    if (body_ != nullptr) LinkCount(&body_->count);
  }
  ~Array() { Release(body_); }

  Array& operator=(const Array& other) {
    ArrayImp* body = other.body_;
    if (body != nullptr) LinkCount(&body->count);
    Release(body_);
    body_ = body;
    return *this;
  }

  unsigned GetCount() const { return body_ != nullptr ? body_->length : 0; }
  unsigned GetSize() const { return body_ != nullptr ? body_->capacity : 0; }
  bool IsValid() const { return body_ != nullptr && body_->length > 0; }

  // The element at index, or for an index at or beyond the length the element just past the end.
  T& Get(int index) {
    if (body_ != nullptr && static_cast<DWORD>(index) < body_->length) return body_->Elements()[index];
    return Slot(GetIdxFail(index));
  }
  T& operator[](int index) { return Get(index); }

  unsigned GetIdx(int index) {
    if (body_ != nullptr && static_cast<DWORD>(index) < body_->length) return static_cast<DWORD>(index);
    return GetIdxFail(index);
  }

  // For an index at or beyond the length: makes sure the element at the length exists (zeroed when
  // room had to be made) and returns the length, which stays as it was.
  unsigned GetIdxFail(int index) {
    DWORD length = GetCount();
    if (static_cast<DWORD>(index) < GetSize()) return length;
    if (length == 0xFFFFFFFFu) {
      ReportArrayOverflow(length, 1);
      return length;
    }
    if (IsUnshared() && body_->capacity >= length + 1) {
      // Lengthening by one and cutting back again leaves only the zeroed element behind.
      ResetElement(&body_->Elements()[length]);
    } else if (Clone(GetArrayGrowth(length + 1, 1), length + 1, false)) {
      body_->length = length;
    }
    return length;
  }

  void Append(const T& value) {
    DWORD length = GetCount();
    if (length == 0xFFFFFFFFu) {
      ReportArrayOverflow(length, 1);
      return;
    }
    DWORD newLength = length + 1;
    if (IsUnshared() && body_->capacity >= newLength) {
      body_->Elements()[length] = value;
      body_->length = newLength;
      return;
    }
    // The old body stays alive until the value is copied, as the value may be one of its elements.
    ArrayImp* fresh = Reallocate(GetArrayGrowth(newLength, 1), newLength, length);
    if (fresh == nullptr) return;
    fresh->Elements()[length] = value;
    Replace(fresh);
  }

  void Append(const T* values, unsigned count) {
    if (values == nullptr || count == 0) return;
    DWORD length = GetCount();
    uint64_t wanted = static_cast<uint64_t>(length) + count;
    if (wanted > 0xFFFFFFFFu) {
      ReportArrayOverflow(length, count);
      return;
    }
    DWORD newLength = static_cast<DWORD>(wanted);
    if (IsUnshared() && body_->capacity >= newLength) {
      CopyElements(body_->Elements() + length, values, count);
      body_->length = newLength;
      return;
    }
    ArrayImp* fresh = Reallocate(GetArrayGrowth(newLength, count), newLength, length);
    if (fresh == nullptr) return;
    CopyElements(fresh->Elements() + length, values, count);
    Replace(fresh);
  }

  void Delete(unsigned index, unsigned count) {
    DWORD length = GetCount();
    if (count == 0 || index >= length) return;
    if (count >= length - index) {
      Trunc(index);
      return;
    }
    DWORD newLength = length - count;
    if (IsUnshared()) {
      T* elements = body_->Elements();
      for (DWORD i = index; i < newLength; ++i) elements[i] = elements[i + count];
      ResetElements(elements + newLength, count);
      body_->length = newLength;
      return;
    }
    ArrayImp* fresh = ArrayImp::Init(newLength, newLength);
    if (fresh == nullptr) return;
    CopyElements(fresh->Elements(), body_->Elements(), index);
    CopyElements(fresh->Elements() + index, body_->Elements() + index + count, newLength - index);
    Replace(fresh);
  }

  void Trunc(unsigned length) {
    DWORD current = GetCount();
    if (length >= current) return;
    if (IsUnshared()) {
      // An unshared body keeps its memory, also when it becomes empty.
      ResetElements(body_->Elements() + length, current - length);
      body_->length = length;
    } else if (length > 0) {
      Clone(length, length, false);
    } else {
      Clear();
    }
  }

  void Clear() {
    Release(body_);
    body_ = nullptr;
  }

  // Gives the handle a private body of the capacity (zeroed) and length; unless discard is set the
  // first min(length, old length) elements are copied into it. A length above the capacity raises
  // the capacity to it. Returns whether the handle now has a body; when the new body cannot be
  // allocated the array is left as it was and the result is false.
  bool Clone(unsigned capacity, unsigned length, bool discard) {
    if (length > capacity) capacity = length;
    ArrayImp* fresh = nullptr;
    if (capacity > 0) {
      fresh = ArrayImp::Init(capacity, length);
      if (fresh == nullptr) return false;
      if (!discard) {
        DWORD old = GetCount();
        CopyElements(fresh->Elements(), body_ != nullptr ? body_->Elements() : nullptr, length < old ? length : old);
      }
    }
    Replace(fresh);
    return fresh != nullptr;
  }

  bool Clone() {
    DWORD length = GetCount();
    return Clone(length, length, false);
  }

  // Gives the handle a private body when it shares its body with other handles, so that elements
  // may be changed in place through Get. False when the copy cannot be allocated (the array is then
  // left as it was, still shared).
  bool MakeUnshared() {
    if (body_ == nullptr || IsUnshared()) return true;
    return Clone(body_->capacity, body_->length, false);
  }

  // Gives back the room of a body that is less than 80 percent used: the body is replaced by one
  // whose capacity equals the length. Left as it is when the new body cannot be allocated.
  void Shrink() {
    if (body_ == nullptr) return;
    if (static_cast<uint64_t>(body_->length) * 100 >= static_cast<uint64_t>(body_->capacity) * 80) return;
    Clone(body_->length, body_->length, false);
  }

  // The body itself, for handles of other types that carry an array's body in their own word (the
  // value type's vectors). LinkImp and UnlinkImp follow the array's own rules: the last unlink
  // destroys every element up to the capacity and frees the body.
  ArrayImp* GetImp() const { return body_; }
  static void LinkImp(ArrayImp* body) {
    if (body != nullptr) LinkCount(&body->count);
  }
  static void UnlinkImp(ArrayImp* body) { Release(body); }
  // Shares the given body (linked once more) in place of the own one.
  void SetImp(ArrayImp* body) {
    LinkImp(body);
    Release(body_);
    body_ = body;
  }

 private:
  bool IsUnshared() const {
    // A count of 0 or less on a live body is broken; such a body is never changed in place, and
    // letting go of it ends in the reference check.
    return body_ != nullptr && GetReferenceCount(&body_->count) == 1;
  }

  // A new body of the capacity and length holding copies of the first `keep` elements; the handle's
  // own body is not touched.
  ArrayImp* Reallocate(DWORD capacity, DWORD length, DWORD keep) {
    ArrayImp* fresh = ArrayImp::Init(capacity, length);
    if (fresh != nullptr && body_ != nullptr) CopyElements(fresh->Elements(), body_->Elements(), keep);
    return fresh;
  }

  void Replace(ArrayImp* fresh) {
    ArrayImp* old = body_;
    body_ = fresh;
    Release(old);
  }

  T& Slot(DWORD index) { return body_ != nullptr ? body_->Elements()[index] : Scratch(); }

  // Only an array without a body whose body cannot be allocated gets here: the access lands on a
  // zeroed element of the calling thread instead of on no element at all.
  static T& Scratch() {
    alignas(T) static thread_local unsigned char slot[sizeof(T)];
    T* element = reinterpret_cast<T*>(slot);
    ResetElement(element);
    return *element;
  }

  static void CopyElements(T* target, const T* source, DWORD count) {
    if (count == 0) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      memmove(static_cast<void*>(target), static_cast<const void*>(source), static_cast<size_t>(count) * sizeof(T));
    } else {
      for (DWORD i = 0; i < count; ++i) target[i] = source[i];
    }
  }

  static void ResetElement(T* element) {
    if constexpr (!std::is_trivially_destructible_v<T>) element->~T();
    memset(static_cast<void*>(element), 0, sizeof(T));
  }

  static void ResetElements(T* elements, DWORD count) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (DWORD i = 0; i < count; ++i) elements[i].~T();
    }
    memset(static_cast<void*>(elements), 0, static_cast<size_t>(count) * sizeof(T));
  }

  static void Release(ArrayImp* body) {
    if (body == nullptr || !UnlinkCount(&body->count)) return;
    if constexpr (!std::is_trivially_destructible_v<T>) {
      T* elements = body->Elements();
      for (uint64_t i = 0; i <= body->capacity; ++i) elements[i].~T();
    }
    ArrayImp::Free(body);
  }

  ArrayImp* body_ = nullptr;
};

}  // namespace QivGuiBase
