// DiskFile: an open handle on one file, for reading and writing bytes at a file pointer; and the two
// handle queries the open-file classes share.
//
// Every failure returns false (GetPos and GetSize 0) with the system's error as the thread's last
// error. Opening an open object closes it first, so a failed open leaves it closed. Every system call
// but the seeks is reported to the telemetry module "Operating System".
#pragma once

#include "plat/com.h"
#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

class QIVGUI_API DiskFile {
 public:
  // The numbers are part of the interface. Modes 5 to 8 carry backup semantics (5 to 7 open
  // directories too); mode 5 opens an entry without data access, for queries.
  enum Mode : int {
    ModeReadShared = 0,        // read; share read, write, delete; open existing
    ModeRead = 1,              // read; share read, write; open existing
    ModeCreateAlways = 2,      // read and write; share read; create or truncate
    ModeOpenAlways = 3,        // read and write; share read; open or create
    ModeCreateTemporary = 4,   // as 2, with the temporary attribute
    ModeQuery = 5,             // no access; share read, write; open existing
    ModeReadWriteExisting = 6, // read and write; share read; open existing
    ModeReadBackup = 7,        // read; share read, write; open existing
    ModeCreateNew = 8,         // read and write; share read; the file must not exist
  };

  DiskFile() = default;
  ~DiskFile();
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // For reading: read access, share read and write, open existing.
  bool Open(const File& file);
  // Another mode value fails with ERROR_INVALID_PARAMETER. flags are added to the mode's flags.
  bool Open(const File& file, Mode mode);
  bool Open(const File& file, Mode mode, unsigned long flags);
  // Creates or truncates for reading and writing, share read.
  bool Create(const File& file);
  // As Create(file), then Init(size, 0) when size is not 0; when that fails the file stays open.
  bool Create(const File& file, long long size);

  // Makes the file pos + size bytes long and puts the pointer at pos; an overflowing pos + size fails
  // with ERROR_INVALID_DATA and changes nothing.
  bool Init(long long size, long long pos);

  // One read of up to count bytes; read is 0 at the end of the file and untouched on failure.
  bool Read(void* buffer, unsigned count, unsigned& read);
  // Exactly count bytes: fewer fail with ERROR_HANDLE_EOF (what came stays read).
  bool Read(void* buffer, unsigned count);
  bool Write(const void* buffer, unsigned count, unsigned& written);
  bool Write(const void* buffer, unsigned count);

  // Moves the pointer forward by count, at any position (64-bit moves).
  bool Skip(unsigned count);
  // As Skip(count) with moved = count; a move that fails puts the pointer at the end of the file and
  // sets moved to the distance covered. False only when the position or the end cannot be read.
  bool Skip(unsigned count, unsigned& moved);
  // Moves back by count; fails (ERROR_NEGATIVE_SEEK) when that would pass the start.
  bool Unread(unsigned count);
  // As Unread(count) with moved = count; a move past the start puts the pointer at 0 and sets moved
  // to the old position.
  bool Unread(unsigned count, unsigned& moved);
  bool Reset() { return Reset(0); }
  bool Reset(long long pos);
  // Pointer to pos and the end of the file there.
  bool Trunc(long long pos);
  long long GetPos() const;
  long long GetSize() const;
  bool Flush();
  // True when not open; otherwise the close call's result. The object is closed either way.
  bool Close();

  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return IsValid(); }
  HANDLE GetHandle() const { return handle_; }
  const AnsiStr& GetPath() const { return path_; }

 private:
  bool OpenWith(const File& file, unsigned access, unsigned share, unsigned disposition, unsigned flags);
  bool MoveTo(long long pos);

  AnsiStr path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// GetFileSizeEx; size is set only on success. path serves the telemetry report alone.
QIVGUI_API bool GetFileSizeByHandle(const AnsiStr& path, HANDLE handle, long long& size);
// GetFileInformationByHandle; on success sets cbSize, mtime, ctime and atime of info, nothing else.
QIVGUI_API bool GetFileInfoByHandle(const AnsiStr& path, HANDLE handle, STATSTG& info);

// Opens a file as the open-file classes do: the begin of the open report, CreateFileWithRetry on the
// extended-length form of the path, the end of the report.
HANDLE OpenFileForClass(const AnsiStr& path, unsigned access, unsigned share, unsigned disposition, unsigned flags);
// The mode table's arguments of a DiskFile mode; false for a value outside it.
bool DiskFileModeArguments(int mode, unsigned& access, unsigned& share, unsigned& disposition, unsigned& flags);

}  // namespace QivGuiBase
