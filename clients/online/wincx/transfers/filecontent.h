// The content of a transfer's local file: an open disk file or, below 4,194,304 bytes, a mapped one.
#pragma once

#include <cstdint>
#include <memory>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

inline constexpr uint64_t kMemoryFileLimit = 0x400000;

// A file's size and last write time (in 100 ns), read without opening its content: two equal stamps
// of a file mean that nothing was written to it in between (as far as its times tell).
struct FileStamp {
  bool valid = false;
  uint64_t size = 0;
  uint64_t written = 0;
  bool operator==(const FileStamp& other) const {
    return valid && other.valid && size == other.size && written == other.written;
  }
};
FileStamp ReadFileStamp(const QivGuiBase::AnsiStr& path);

// An open disk file or, below kMemoryFileLimit, a mapped one.
class FileContent {
 public:
  FileContent();
  ~FileContent();
  FileContent(const FileContent&) = delete;
  FileContent& operator=(const FileContent&) = delete;

  bool OpenRead(const QivGuiBase::AnsiStr& path);
  // announced: the expected length (0 unknown); a known length below the limit is written mapped.
  bool OpenWrite(const QivGuiBase::AnsiStr& path, uint64_t announced);
  // Exactly length bytes; a short read fails with ERROR_HANDLE_EOF, an overflowing length with
  // ERROR_INVALID_DATA.
  bool Read(void* buffer, uint64_t length);
  bool Write(const void* bytes, uint64_t length);
  bool SetPosition(uint64_t position);
  uint64_t GetPosition() const;
  uint64_t GetSize() const;
  bool Close();
  bool IsOpen() const;
  bool IsMapped() const;

 private:
  bool MoveToDisk();

  std::unique_ptr<QivGuiBase::DiskFile> disk_;
  std::unique_ptr<QivGuiBase::MemoryFile> memory_;
  QivGuiBase::AnsiStr path_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  bool writing_ = false;
};

}  // namespace CX
