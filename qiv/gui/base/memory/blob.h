// Blob: a handle to a shared, reference-counted, copy-on-write block of bytes. The body has the layout
// and capacity rounding of the 8-bit string's, without a terminating NUL, and a growth rule of its
// own. It reads a whole file into memory and writes itself to a file (files/blobfile.cpp).
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class File;

class QIVGUI_API Blob {
 public:
  // The body: count, capacity, length, then capacity + 4 bytes from offset 12. One particle block of
  // capacity + 16 bytes. Nothing is written after the content.
  struct QIVGUI_API BlobImp {
    LONG volatile count;
    unsigned capacity;
    unsigned length;

    BYTE* Data() { return reinterpret_cast<BYTE*>(this) + sizeof(BlobImp); }
    const BYTE* Data() const { return reinterpret_cast<const BYTE*>(this) + sizeof(BlobImp); }

    // The 8-bit string's capacity rounding.
    static unsigned GetAllocSize(unsigned n);
    // The capacity to ask for when appending makes the blob n bytes long: n + 64 below 512 bytes,
    // n + n / 8 below 8192, n + 8192 beyond (at most 0xFFFFFFFF).
    static unsigned GetExtendSize(unsigned n);

    // A body of capacity GetAllocSize(capacity), count 1 and the length; content not initialised;
    // null when the allocator fails, without a report.
    static BlobImp* Alloc(unsigned capacity, unsigned length);
    // Null for capacity 0; otherwise Alloc, and on failure event 100, ERROR_OUTOFMEMORY and null.
    static BlobImp* Init(unsigned capacity, unsigned length);
    // Init, then min(length, sourceLength) bytes of source.
    static BlobImp* Init(unsigned capacity, unsigned length, const void* source, unsigned sourceLength);
    static void Free(BlobImp* body);

    // Sets the content to length bytes of source (nothing for a null source or length 0). An unshared
    // body large enough is written in place unless the source lies in its own bytes; otherwise a new
    // body takes the bytes. False when that body cannot be had: the old one is then kept.
    static bool Create(BlobImp*& body, const void* source, unsigned length);
    // A body that uses too little of its capacity (GetAllocSize(length) below 80 % of it) moves to a
    // body of its length, also when shared; when that cannot be had it stays as it was.
    static void Shrink(BlobImp*& body);

    // Event 101 for a length that would not fit in 32 bits; ERROR_OUTOFMEMORY. The appending code
    // then leaves the blob unchanged.
    static void ReportOverflow(unsigned length1, unsigned length2);
    static void ReportOverflow(unsigned long long total);

    static void Link(BlobImp* body);
    static void Unlink(BlobImp* body);
  };

  Blob() = default;
  Blob(const Blob& other);
  Blob(Blob&& other) noexcept : imp_(other.imp_) { other.imp_ = nullptr; }
  ~Blob();
  Blob& operator=(const Blob& other);
  Blob& operator=(Blob&& other) noexcept;

  // Null for the empty blob.
  BYTE* GetData() { return imp_ != nullptr ? imp_->Data() : nullptr; }
  const BYTE* GetData() const { return imp_ != nullptr ? imp_->Data() : nullptr; }
  unsigned GetLen() const { return imp_ != nullptr ? imp_->length : 0; }
  unsigned GetSize() const { return imp_ != nullptr ? imp_->capacity : 0; }
  bool IsValid() const { return GetLen() > 0; }

  // Makes the blob a writable buffer of n bytes and returns its address: an unshared body with room
  // is kept with the length n, otherwise a new body replaces the old one (whose content is not
  // carried over). Null when the allocation fails; the blob is then empty.
  BYTE* Alloc(unsigned n);
  void Clear();
  // A new private body Init(capacity, length) (a length above the capacity raises the capacity),
  // the first min(length, old length) bytes copied unless discard. True when the blob has a body; when
  // the new body cannot be had the blob stays as it was and the result is false.
  bool Clone(unsigned capacity, unsigned length, bool discard);
  // BlobImp::Create and BlobImp::Shrink on this blob's body.
  bool Create(const void* source, unsigned length) { return BlobImp::Create(imp_, source, length); }
  void Shrink() { BlobImp::Shrink(imp_); }

  // Replaces the content with the whole file: below 4 MiB through a read-only mapping, otherwise by
  // plain reads. False when the file cannot be opened, mapped or read in full; a file that cannot be
  // opened leaves the blob unchanged. A file of 4 GiB or more does not fit: event 101 (its size as
  // "length"), ERROR_OUTOFMEMORY, false, the blob unchanged. An empty file gives true and an empty
  // blob (or an unshared body of length 0).
  bool Read(const File& file);
  // Creates or replaces the file with the content: below 4 MiB (an empty blob too) through a mapping,
  // otherwise by plain writes, where a short write fails with ERROR_HANDLE_EOF. True only when the
  // open, the write and the close succeeded.
  bool Write(const File& file) const;

  // The body itself, for code that works on it with the BlobImp functions.
  BlobImp* GetImp() const { return imp_; }

 private:
  BlobImp* imp_ = nullptr;
};

static_assert(sizeof(Blob::BlobImp) == 12, "the content begins at offset 12");

// The read-only view of bytes: their address and length, owning nothing. A view of a Blob is valid
// while the blob is neither changed nor released.
class BlobConst {
 public:
  BlobConst() = default;
  BlobConst(const void* data, unsigned length) : data_(static_cast<const BYTE*>(data)), length_(length) {}
  BlobConst(const Blob& blob) : data_(blob.GetData()), length_(blob.GetLen()) {}

  const BYTE* GetData() const { return data_; }
  unsigned GetLen() const { return length_; }
  bool IsValid() const { return length_ > 0; }

 private:
  const BYTE* data_ = nullptr;
  unsigned length_ = 0;
};

}  // namespace QivGuiBase
