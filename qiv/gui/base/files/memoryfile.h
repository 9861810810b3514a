// MemoryFile: a file mapped into memory as one view that grows on demand, or, with an empty path, a
// plain block of memory that behaves the same way. Callers work on the bytes at GetPtr and keep a
// position (GetInx); Put and Extend remap the file larger in steps of at least 512 KiB, and Close cuts
// the file back to the bytes in use.
//
// Used size: after Extend (grown) the bytes from GetPtr to GetInx; otherwise the whole view.
//
// Mapping failures are reported as events 200 to 211 of the component "QIVGUI" with the fields of the
// failing step and "error", the message of the last error. One thread at a time; no lock.
#pragma once

#include "plat/exception.h"
#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

class QIVGUI_API MemoryFile {
 public:
  // The numbers are part of the interface.
  enum Mode : int {
    ModeReadMap = 0,           // read existing; mapped read-only from the start
    ModeCreateAlways = 1,      // create or truncate; not mapped until Init or Extend
    ModeAppendMap = 2,         // open or create; mapped read-only, the position at the end
    ModeCreateTemporary = 3,   // as 1 with the temporary attribute; with an empty path: memory only
    ModeQuery = 4,             // no access; open existing; not mapped
    ModeReadWriteExisting = 5, // not mapped
    ModeReadBackup = 6,        // not mapped
    ModeCreateNew = 7,         // not mapped
    ModeWriteMap = 8,          // open or create; mapped writable from the start
    ModeWriteMapShared = 9,    // as 8, shared for writing with other openers
  };

  MemoryFile() = default;
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Opens for reading and maps read-only (OpenMap(0)).
  bool Open(const File& file);
  bool Open(const File& file, Mode mode);
  // With an empty path and mode 3: the memory-only form. Modes 0, 2, 8 and 9 map after opening; when
  // that fails the file is closed again. Another value fails with ERROR_INVALID_PARAMETER.
  bool Open(const File& file, Mode mode, unsigned long flags);
  // Takes an open handle of the file at path (the object closes it) and maps it as OpenMap(mode) does;
  // false, the handle closed, when that fails. For callers that open the file under rules of their
  // own (beneath a folder, no links followed).
  bool Attach(HANDLE file, const AnsiStr& path, Mode mode);
  // Creates or truncates; nothing mapped.
  bool Create(const File& file);
  // As Create(file), then Init(size, 0) when size is not 0 (on failure the file stays open).
  bool Create(const File& file, unsigned long long size);

  // Maps the whole open file: writable for modes 8 and 9, read-only otherwise; an empty file maps
  // nothing (true). When the file cannot be mapped, the read-only modes other than 2 fall back to a
  // private copy of a file below 4 GiB; the writable modes fail, since writes into a copy would never
  // reach the file.
  bool OpenMap(Mode mode);
  // Maps exactly size + pos bytes, the position at pos; not grown.
  bool Init(unsigned long long size, unsigned long long pos);
  // Maps at least pos + size bytes (size raised to 512 KiB), the position at pos; grown.
  bool Extend(unsigned long long size, unsigned long long pos);
  // Room for size more bytes after the position.
  bool Extend(unsigned long long size);
  // Writes at the position and moves past the bytes; grows the mapping when needed. An overflowing
  // size fails with ERROR_INVALID_DATA and writes nothing.
  bool Put(const void* data, unsigned long long size);
  // As Put, but copies what fits when the mapping cannot grow (written, possibly 0); false only for an
  // overflowing size.
  bool PutPartial(const void* data, unsigned long long size, unsigned long long& written);
  bool Flush();
  // Unmaps, cuts a grown file to its used size and closes; true when every call succeeded. The object
  // is closed either way.
  bool Close();

  void* GetPtr() const { return view_; }
  void* GetInx() const { return position_; }
  // Moves the position (within the view; the caller keeps it there).
  void SetInx(void* position) { position_ = static_cast<BYTE*>(position); }
  unsigned long long GetCapacity() const { return capacity_; }
  bool IsGrown() const { return grown_; }
  // The bytes in use: up to the position when grown, else the whole view.
  unsigned long long GetUsedSize() const;
  bool IsMemoryOnly() const { return file_ == kMemoryMarker; }
  // A file is open (or the memory-only form).
  bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
  const AnsiStr& GetPath() const { return path_; }
  // Whether the bytes in use are valid UTF-8.
  bool IsValidUTF8();

  // The memory-only form only (false otherwise): Inflate compresses the bytes in use (method 0, the
  // window and longest match chosen by their size; 4 GiB or more are refused) and takes the stream
  // as the contents; Deflate expands such contents. The contents are then mapped from the start, not
  // grown. A failed Deflate keeps the old bytes, the position at the start. See compress.h.
  bool Inflate();
  bool Deflate();

 private:
  friend class CacheFile;         // swaps the file's view for its unscrambled copy
  friend class MemoryFileStream;  // cuts at the stream's end of data; reads the handle for Stat

  static inline HANDLE const kMemoryMarker = reinterpret_cast<HANDLE>(static_cast<intptr_t>(1));

  bool OpenWith(const File& file, unsigned access, unsigned share, unsigned disposition, unsigned flags);
  void CloseFileHandle();
  bool Unmap();
  bool MapWritable(unsigned long long n, unsigned long long pos, bool extend, unsigned long long amount);
  bool MapPrivateCopy(Mode mode, unsigned long long size);

  AnsiStr path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  BYTE* view_ = nullptr;
  BYTE* position_ = nullptr;
  unsigned long long capacity_ = 0;
  bool grown_ = false;
};

// CreateFileMappingA, tried again 20 milliseconds later, at most 5 more times, after access denied,
// sharing or lock violation, file exists or already exists; null on any other error or the sixth
// failure.
QIVGUI_API HANDLE CreateFileMappingWithRetry(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect,
                                             DWORD sizeHigh, DWORD sizeLow, const char* name);
// Writes the byte at address once, keeping its value, so that its page is committed; a fault there
// (a view of a file that cannot grow on its volume) gives false with STG_E_WRITEFAULT.
QIVGUI_API bool ProbeWriteByte(char* address);
// The filter of that write: STATUS_IN_PAGE_ERROR is traced and taken; anything else (or no pointers)
// searches on.
QIVGUI_API LONG InPageErrorFilter(EXCEPTION_POINTERS* pointers, void* context);

}  // namespace QivGuiBase
