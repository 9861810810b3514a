/*
 * Reads and writes a file through a mapped view, or through a heap block when a temporary has no
 * name. Open, Attach and Create obtain the handle; OpenMap maps what the file already holds, while
 * Init and Extend map it anew at a chosen size. Put and PutPartial copy to position_ and call
 * Extend when room is short, so a pointer into the view must not be kept across them. view_,
 * position_ and capacity_ describe one view and change together, and grown_ tells that the
 * capacity may include unused room. Close cuts that room off the file again.
 */
#include "qiv/gui/base/files/memoryfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat/com.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/mapping.h"
#include "plat/clock.h"
#include "plat/sync.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/values/escape.h"

namespace QivGuiBase {
namespace {

constexpr unsigned long long kExtendStep = 0x80000;  // 512 KiB
// A growing file grows by half of what it holds, within these bounds: each growth maps the file anew,
// and unmapping costs as much as the view holds pages, so fixed steps would make a long stream of
// puts cost the square of its length.
constexpr unsigned long long kExtendStepMost = 64ull << 20;
// 4 GiB. MapPrivateCopy passes the size as a single DWORD, both to the mapping and to ReadFile, so
// only smaller files can be copied.
constexpr unsigned long long kCopyLimit = 0x100000000ull;

const char* const kCreateMap = "Memory mapped file operation failed (create map)";
const char* const kCreateView = "Memory mapped file operation failed (create view)";
const char* const kWriteView = "Memory mapped file operation failed (write view)";

// One mapping event with its two numbers and the message of the last error (or of errno when the
// last error is 0). The caller's last error is kept.
void ReportMapEvent(DWORD id, const char* message, const char* firstName, unsigned long long first,
                    const char* secondName, unsigned long long second) {
  // Both codes are read before anything else runs, because fetching the message and raising the
  // event may change them.
  const DWORD error = GetLastError();
  const int host = errno;
  const AnsiStr text = GetErrorMessage(error != 0 ? error : QivPlat::ErrorFromErrno(host));
  const Internal::EventField fields[] = {{firstName, static_cast<long long>(first)},
                                         {secondName, static_cast<long long>(second)},
                                         {"error", 0, text.GetStr()}};
  Internal::RaiseEvent("QIVGUI", id, message, ReportCategoryInternal, ReportEventError, fields, 3);
  SetLastError(error);
}

struct ModeRow {
  unsigned access, share, disposition, flags;
};

// The mode is the index into kRows, so the rows must stay in the order of the Mode values and a
// new mode needs its row in the same place. A mode outside the table returns false and leaves row
// untouched.
bool ModeArguments(int mode, ModeRow& row) {
  constexpr unsigned kBoth = GENERIC_READ | GENERIC_WRITE, kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
  constexpr unsigned kSeq = FILE_FLAG_SEQUENTIAL_SCAN, kBackup = FILE_FLAG_BACKUP_SEMANTICS;
  static constexpr ModeRow kRows[] = {
      {GENERIC_READ, kShareRW, OPEN_EXISTING, kSeq},
      {kBoth, FILE_SHARE_READ, CREATE_ALWAYS, kSeq | FILE_ATTRIBUTE_NORMAL},
      {kBoth, FILE_SHARE_READ, OPEN_ALWAYS, kSeq | FILE_ATTRIBUTE_NORMAL},
      {kBoth, FILE_SHARE_READ, CREATE_ALWAYS, kSeq | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NORMAL},
      {0, kShareRW, OPEN_EXISTING, kBackup},
      {kBoth, FILE_SHARE_READ, OPEN_EXISTING, kBackup},
      {GENERIC_READ, kShareRW, OPEN_EXISTING, kSeq | kBackup},
      {kBoth, FILE_SHARE_READ, CREATE_NEW, kSeq | kBackup | FILE_ATTRIBUTE_NORMAL},
      {kBoth, FILE_SHARE_READ, OPEN_ALWAYS, kSeq | FILE_ATTRIBUTE_NORMAL},
      {kBoth, kShareRW, OPEN_ALWAYS, kSeq | FILE_ATTRIBUTE_NORMAL},
  };
  if (mode < 0 || mode >= static_cast<int>(sizeof(kRows) / sizeof(kRows[0]))) return false;
  row = kRows[mode];
  return true;
}

// Only these two modes get a writable view from OpenMap. Append mode is mapped for reading and
// becomes writable with its first Extend.
bool Writable(MemoryFile::Mode mode) { return mode == MemoryFile::ModeWriteMap || mode == MemoryFile::ModeWriteMapShared; }

// The memory-only form's block resized to n bytes, the position kept at pos; nothing changes on failure.
bool ResizeMemoryView(BYTE*& view, BYTE*& position, unsigned long long& capacity, unsigned long long n,
                      unsigned long long pos) {
  // The limit keeps position - view representable as a pointer difference. A null view makes
  // realloc allocate a new block, and on failure the old block remains valid.
  void* block = n <= static_cast<unsigned long long>(PTRDIFF_MAX) ? realloc(view, static_cast<size_t>(n)) : nullptr;
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  view = static_cast<BYTE*>(block);
  position = view + pos;
  capacity = n;
  return true;
}

}  // namespace

// Other programs can hold a file for a moment, so errors of that kind are tried again: at most six
// attempts with five pauses of 20 ms, about 100 ms in all. Any other error ends the loop at once.
// On a null return the last error is that of the final attempt.
HANDLE CreateFileMappingWithRetry(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD sizeHigh,
                                  DWORD sizeLow, const char* name) {
  for (int attempt = 0;; ++attempt) {
    HANDLE mapping = CreateFileMappingA(file, attributes, protect, sizeHigh, sizeLow, name);
    if (mapping != nullptr) return mapping;
    const DWORD error = GetLastError();
    if (attempt == 5 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
                         error != ERROR_LOCK_VIOLATION && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS))
      return nullptr;
    Sleep(20);
    SetLastError(error);
  }
}

// Only a failure to page the mapped file in is handled here. Other exceptions, an access violation
// for one, go on to the next handler so that real programming errors are not hidden.
LONG InPageErrorFilter(EXCEPTION_POINTERS* pointers, void* context) {
  (void)context;
  if (pointers == nullptr || pointers->ExceptionRecord == nullptr ||
      pointers->ExceptionRecord->ExceptionCode != STATUS_IN_PAGE_ERROR)
    return EXCEPTION_CONTINUE_SEARCH;
  char text[96];
  snprintf(text, sizeof(text), "Exception 0x%08X (STATUS_IN_PAGE_ERROR) at address %p",
           static_cast<unsigned>(pointers->ExceptionRecord->ExceptionCode), pointers->ExceptionRecord->ExceptionAddress);
  QivGuiTrace::TraceStr(0x1000, 4, "QIVGUI", "cache", __LINE__, __PRETTY_FUNCTION__, text);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Page errors of a mapped file arrive as exceptions at the first touch, not as return values. The
// guarded call turns one into false with STG_E_WRITEFAULT.
bool ProbeWriteByte(char* address) {
  volatile char* target = address;
  const bool written = QivPlat::GuardedCall(
      [](void* at) {
        // The byte is written back with its own value, so the contents stay as they were. Without
        // volatile the compiler could drop the access altogether.
        volatile char* byte = static_cast<volatile char*>(at);
        *byte = *byte;
      },
      const_cast<char*>(const_cast<volatile char*>(target)), InPageErrorFilter, nullptr);
  if (!written) {
    SetLastError(static_cast<DWORD>(STG_E_WRITEFAULT));
    return false;
  }
  return true;
}

MemoryFile::~MemoryFile() { Close(); }

// After a growth the capacity includes spare room, so only the bytes before position_ count.
// Otherwise the whole view counts, wherever the position is.
unsigned long long MemoryFile::GetUsedSize() const {
  return grown_ ? static_cast<unsigned long long>(position_ - view_) : capacity_;
}

// The test for 0 also covers a file without a view, where view_ is null.
bool MemoryFile::IsValidUTF8() {
  const unsigned long long used = GetUsedSize();
  return used == 0 || QivGuiBase::IsValidUTF8(reinterpret_cast<const char*>(view_), used);
}

bool MemoryFile::OpenWith(const File& file, unsigned access, unsigned share, unsigned disposition, unsigned flags) {
  Close();
  HANDLE handle = OpenFileForClass(file.GetName(), access, share, disposition, flags);
  if (handle == INVALID_HANDLE_VALUE) return false;
  file_ = handle;
  path_ = file.GetName();
  return true;
}

// The marker of the memory-only form is not a real handle and must never reach CloseHandle.
void MemoryFile::CloseFileHandle() {
  if (file_ != INVALID_HANDLE_VALUE && file_ != kMemoryMarker) {
    OsCallScope report(OsCallClose, path_);
    CloseHandle(file_);
  }
  file_ = INVALID_HANDLE_VALUE;
  path_ = AnsiStr();
}

bool MemoryFile::Open(const File& file) { return Open(file, ModeReadMap, 0); }

bool MemoryFile::Open(const File& file, Mode mode) { return Open(file, mode, 0); }

bool MemoryFile::Open(const File& file, Mode mode, unsigned long flags) {
  Close();
  // Without a name there is no file to create: both handles take the marker, and the first Put or
  // Init allocates the block.
  if (mode == ModeCreateTemporary && !file.GetName().IsValid()) {
    file_ = mapping_ = kMemoryMarker;
    return true;
  }
  ModeRow row;
  if (!ModeArguments(mode, row)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!OpenWith(file, row.access, row.share, row.disposition, row.flags | static_cast<unsigned>(flags))) return false;
  // The remaining modes keep just the handle. Those with write access get their view later, from
  // Init or Extend.
  if (mode != ModeReadMap && mode != ModeAppendMap && !Writable(mode)) return true;
  if (OpenMap(mode)) return true;
  // Closing may overwrite the last error, so the reason for the failed mapping is saved and put
  // back.
  const DWORD error = GetLastError();
  CloseFileHandle();
  SetLastError(error);
  return false;
}

// Once the handle passes the check it belongs to this object: it is closed here if mapping fails,
// and otherwise by Close(). The caller must not close it as well.
bool MemoryFile::Attach(HANDLE file, const AnsiStr& path, Mode mode) {
  Close();
  if (file == INVALID_HANDLE_VALUE || file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  file_ = file;
  path_ = path;
  if (OpenMap(mode)) return true;
  const DWORD error = GetLastError();
  CloseFileHandle();
  SetLastError(error);
  return false;
}

bool MemoryFile::Create(const File& file) {
  return OpenWith(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL);
}

// The file takes the full size at once and grown_ stays false, so Close() leaves it at that size
// even if less is put.
bool MemoryFile::Create(const File& file, unsigned long long size) {
  if (!Create(file)) return false;
  return size == 0 || Init(size, 0);
}

bool MemoryFile::OpenMap(Mode mode) {
  if (IsMemoryOnly() || !IsOpen()) {
    SetLastError(IsMemoryOnly() ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
    return false;
  }
  long long signedSize = 0;
  if (!GetFileSizeByHandle(path_, file_, signedSize)) return false;
  const auto size = static_cast<unsigned long long>(signedSize);
  // Windows refuses to map an empty file. It counts as open without a view, and a later Put maps
  // it through Extend.
  if (size == 0) {
    view_ = position_ = nullptr;
    capacity_ = 0;
    return true;
  }
  const bool writable = Writable(mode);
  // The size goes in as two halves: 0x180000000 gives 1 for the high part and 0x80000000 for the
  // low.
  HANDLE mapping = CreateFileMappingWithRetry(file_, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                                              static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
  if (mapping != nullptr) {
    void* view = MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    if (view != nullptr) {
      mapping_ = mapping;
      view_ = position_ = static_cast<BYTE*>(view);
      capacity_ = size;
      // With the position at the end, used equals capacity_, so the first Put of even one byte
      // calls Extend, which replaces this read-only view with a writable one.
      if (mode == ModeAppendMap) position_ = view_ + size;
      return true;
    }
    ReportMapEvent(207, kCreateView, "mode", static_cast<unsigned>(mode), "init", size);
    const DWORD error = GetLastError();
    CloseHandle(mapping);
    SetLastError(error);
  } else {
    ReportMapEvent(202, kCreateMap, "mode", static_cast<unsigned>(mode), "init", size);
  }
  // A private copy stands in only where nothing is written: the writable modes would write into a
  // copy that never reaches the file, so they fail with the mapping's error.
  if (mode == ModeAppendMap || writable || size >= kCopyLimit) return false;
  return MapPrivateCopy(mode, size);
}

bool MemoryFile::MapPrivateCopy(Mode mode, unsigned long long size) {
  // INVALID_HANDLE_VALUE asks for memory backed by the paging file, so the copy has no tie to the
  // file on disk.
  HANDLE mapping = CreateFileMappingWithRetry(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) {
    ReportMapEvent(203, "Memory mapped file operation failed (create temporary map)", "mode",
                   static_cast<unsigned>(mode), "init", size);
    return false;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
  if (view == nullptr) {
    ReportMapEvent(208, "Memory mapped file operation failed (create temporary view)", "mode",
                   static_cast<unsigned>(mode), "init", size);
    QivPlat::LastErrorKeeper keep;
    CloseHandle(mapping);
    return false;
  }
  DWORD read = 0;
  if (ReadFile(file_, view, static_cast<DWORD>(size), &read, nullptr) == FALSE) {
    ReportMapEvent(210, "Memory mapped file operation failed (read file to temporary view)", "mode",
                   static_cast<unsigned>(mode), "init", size);
    QivPlat::LastErrorKeeper keep;
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return false;
  }
  // The members are set only after the read has succeeded, so the earlier returns have just the
  // local view and mapping to undo.
  mapping_ = mapping;
  view_ = position_ = static_cast<BYTE*>(view);
  capacity_ = size;
  return true;
}

// Both steps are tried even if the first fails, and the pointers are cleared either way. capacity_
// is left alone, so callers reset it themselves.
bool MemoryFile::Unmap() {
  bool ok = true;
  if (view_ != nullptr && UnmapViewOfFile(view_) == FALSE) ok = false;
  if (mapping_ != nullptr && CloseHandle(mapping_) == FALSE) ok = false;
  view_ = position_ = nullptr;
  mapping_ = nullptr;
  return ok;
}

// Needs n of at least 1 and no view in place. Mapping more than the file holds makes the system
// lengthen the file to n bytes, and pos then becomes the write position in the new view. Extend
// only selects the event numbers and the name of the reported amount.
bool MemoryFile::MapWritable(unsigned long long n, unsigned long long pos, bool extend, unsigned long long amount) {
  const char* secondName = extend ? "amount_bytes" : "init";
  HANDLE mapping = CreateFileMappingWithRetry(file_, nullptr, PAGE_READWRITE, static_cast<DWORD>(n >> 32),
                                              static_cast<DWORD>(n), nullptr);
  if (mapping == nullptr) {
    ReportMapEvent(extend ? 200 : 201, kCreateMap, "pos", pos, secondName, amount);
    return false;
  }
  void* view = n <= static_cast<unsigned long long>(SIZE_MAX)
                   ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(n))
                   : nullptr;
  if (view == nullptr) {
    ReportMapEvent(extend ? 205 : 206, kCreateView, "pos", pos, secondName, amount);
    QivPlat::LastErrorKeeper keep;
    CloseHandle(mapping);
    return false;
  }
  // Touching the last byte brings a storage failure there to light now, as a plain error, rather
  // than as an exception in a later memcpy.
  if (!ProbeWriteByte(static_cast<char*>(view) + (n - 1))) {
    ReportMapEvent(211, kWriteView, "pos", pos, secondName, amount);
    QivPlat::LastErrorKeeper keep;
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return false;
  }
  mapping_ = mapping;
  view_ = static_cast<BYTE*>(view);
  position_ = view_ + pos;
  capacity_ = n;
  return true;
}

// Sets the capacity to size + pos exactly, without spare room. As grown_ is reset, GetUsedSize()
// then reports all of it and Close() cuts nothing.
bool MemoryFile::Init(unsigned long long size, unsigned long long pos) {
  unsigned long long n;
  if (__builtin_add_overflow(size, pos, &n)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (IsMemoryOnly()) {
    // realloc with size 0 has no dependable result, so an empty block is freed by hand.
    if (n == 0) {
      free(view_);
      view_ = position_ = nullptr;
      capacity_ = 0;
    } else {
      if (!ResizeMemoryView(view_, position_, capacity_, n, pos)) return false;
    }
    grown_ = false;
    return true;
  }
  // The old view has to go first, since the members can hold only one mapping.
  if (!Unmap()) return false;
  capacity_ = 0;
  grown_ = false;
  if (n == 0) return true;
  return MapWritable(n, pos, false, size);
}

// Makes room for at least size bytes after pos, raised to the growth step. With pos at 4 MiB and
// size 100 the step is 2 MiB, so the new capacity is 6 MiB; with pos at 0 it is 512 KiB, and from
// 128 MiB on the step stays at 64 MiB.
bool MemoryFile::Extend(unsigned long long size, unsigned long long pos) {
  unsigned long long n;
  if (__builtin_add_overflow(size, pos, &n)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  unsigned long long step = pos / 2;
  if (step < kExtendStep) step = kExtendStep;
  if (step > kExtendStepMost) step = kExtendStepMost;
  // If pos + step would wrap, ~pos is the most that can still be added, and n becomes the largest
  // value instead of a small one.
  if (size < step) size = pos + step < pos ? ~pos : step;
  n = pos + size;
  if (IsMemoryOnly()) {
    if (!ResizeMemoryView(view_, position_, capacity_, n, pos)) return false;
    grown_ = true;
    return true;
  }
  if (!Unmap()) return false;
  capacity_ = 0;
  if (!MapWritable(n, pos, true, size)) return false;
  grown_ = true;
  return true;
}

// Reserves room ahead of writing. Nothing happens when the capacity suffices, so grown_ changes
// only if the view is really replaced.
bool MemoryFile::Extend(unsigned long long size) {
  const unsigned long long used = static_cast<unsigned long long>(position_ - view_);
  unsigned long long need;
  if (__builtin_add_overflow(used, size, &need)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (capacity_ >= need) return true;
  return Extend(size, used);
}

// All or nothing: the position moves only after the whole block is copied. Data must not point
// into this file's own view, which Extend may unmap before the copy.
bool MemoryFile::Put(const void* data, unsigned long long size) {
  const unsigned long long used = static_cast<unsigned long long>(position_ - view_);
  unsigned long long need;
  if (__builtin_add_overflow(used, size, &need)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // Leaves before memcpy, as both pointers may be null when nothing is put.
  if (size == 0) return true;
  if (capacity_ < need && (!Extend(size, used) || capacity_ < need)) return false;
  memcpy(position_, data, static_cast<size_t>(size));
  position_ += size;
  return true;
}

// Copies as much as fits. A failed Extend is not an error here, so true says nothing about
// completeness and the caller has to compare written with size.
bool MemoryFile::PutPartial(const void* data, unsigned long long size, unsigned long long& written) {
  const unsigned long long used = static_cast<unsigned long long>(position_ - view_);
  unsigned long long need;
  if (__builtin_add_overflow(used, size, &need)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (capacity_ < need) Extend(size, used);
  written = 0;
  if (view_ == nullptr) return true;
  // Computed afresh because Extend may have changed all three members. With 10 bytes of room and a
  // size of 25, written is 10.
  const unsigned long long room = capacity_ - static_cast<unsigned long long>(position_ - view_);
  written = size < room ? size : room;
  if (written > 0) memcpy(position_, data, static_cast<size_t>(written));
  position_ += written;
  return true;
}

bool MemoryFile::Flush() {
  if (IsMemoryOnly() || view_ == nullptr) return true;
  ContextOsCallScope report(OsCallFlush, &path_);
  return FlushViewOfFile(view_, 0) != FALSE;
}

bool MemoryFile::Close() {
  bool ok = true;
  if (IsMemoryOnly()) {
    free(view_);
    view_ = position_ = nullptr;
    mapping_ = nullptr;
    file_ = INVALID_HANDLE_VALUE;
  } else {
    // Taken before Unmap(), which clears both pointers.
    const unsigned long long used = static_cast<unsigned long long>(position_ - view_);
    const bool cut = grown_ && used < capacity_;
    if (!Unmap()) ok = false;
    // Growth left the file as long as the view: 100 bytes put into an empty file make it 512 KiB,
    // and this cuts it back to 100. It must follow Unmap(), because Windows does not shorten a
    // file while that part of it is mapped.
    if (cut) {
      LARGE_INTEGER at;
      at.QuadPart = static_cast<long long>(used);
      if (file_ == INVALID_HANDLE_VALUE || SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) == FALSE ||
          SetEndOfFile(file_) == FALSE)
        ok = false;
    }
    if (file_ != INVALID_HANDLE_VALUE) {
      OsCallScope report(OsCallClose, path_);
      if (CloseHandle(file_) == FALSE) ok = false;
    }
  }
  // The members return to the closed state even when a step failed, so a second Close() or the
  // destructor has nothing left to release.
  path_ = AnsiStr();
  file_ = INVALID_HANDLE_VALUE;
  mapping_ = nullptr;
  view_ = position_ = nullptr;
  capacity_ = 0;
  grown_ = false;
  return ok;
}

}  // namespace QivGuiBase
