// The content of a transfer's local file: see filecontent.h.
#include "clients/online/wincx/transfers/filecontent.h"

#include <algorithm>
#include <cstring>

#include "plat/file.h"
#include "qiv/gui/base/files/path.h"

namespace CX {

// If the open or the query fails, the stamp stays invalid. An invalid stamp equals nothing, not
// even another invalid one, so an unreadable file never counts as unchanged.
FileStamp ReadFileStamp(const QivGuiBase::AnsiStr& path) {
  FileStamp stamp;
  const QivGuiBase::WideStr wide = QivGuiBase::MakeExtendedLengthPath(path);
  // An open for attributes alone: it neither waits for nor stops the file's writers.
  HANDLE file = CreateFileW(wide.GetStr(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return stamp;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(file, &information)) {
    stamp.valid = true;
    stamp.size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    stamp.written = (static_cast<uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
                    information.ftLastWriteTime.dwLowDateTime;
  }
  CloseHandle(file);
  return stamp;
}

using QivGuiBase::AnsiStr;
using QivGuiBase::DiskFile;
using QivGuiBase::File;
using QivGuiBase::MemoryFile;

FileContent::FileContent() = default;
FileContent::~FileContent() { Close(); }

bool FileContent::IsOpen() const { return disk_ != nullptr || memory_ != nullptr; }
bool FileContent::IsMapped() const { return memory_ != nullptr; }

// The disk file is opened first to learn the size. A file from 1 byte up to just below the limit
// is then mapped; an empty or larger one, or one whose mapping fails, is read through the disk
// file already open.
bool FileContent::OpenRead(const AnsiStr& path) {
  Close();
  auto disk = std::make_unique<DiskFile>();
  if (!disk->Open(File(path))) return false;
  const long long size = disk->GetSize();
  path_ = path;
  // The size taken here bounds all later reads, even if the file grows meanwhile.
  size_ = size > 0 ? static_cast<uint64_t>(size) : 0;
  position_ = 0;
  writing_ = false;
  if (size_ > 0 && size_ < kMemoryFileLimit) {
    auto memory = std::make_unique<MemoryFile>();
    if (memory->Open(File(path)) && memory->GetPtr() != nullptr) {
      memory_ = std::move(memory);
      return true;
    }
  }
  disk_ = std::move(disk);
  return true;
}

// The path is kept because MoveToDisk may have to open the file a second time.
bool FileContent::OpenWrite(const AnsiStr& path, uint64_t announced) {
  Close();
  path_ = path;
  size_ = position_ = 0;
  writing_ = true;
  // An unknown length (0) or a large one goes to disk from the start.
  if (announced > 0 && announced < kMemoryFileLimit) {
    auto memory = std::make_unique<MemoryFile>();
    if (!memory->Create(File(path)) || !memory->Extend(announced, 0)) return false;
    memory_ = std::move(memory);
    return true;
  }
  auto disk = std::make_unique<DiskFile>();
  if (!disk->Create(File(path))) return false;
  disk_ = std::move(disk);
  return true;
}

// Switches a mapped write to disk when it outgrows the limit. The mapping is closed before the
// same path is opened again, and writing goes on at the old position. On failure neither file is
// left, so later calls find the content not open.
bool FileContent::MoveToDisk() {
  const uint64_t used = position_;
  const bool closed = memory_->Close();
  memory_.reset();
  if (!closed) return false;
  auto disk = std::make_unique<DiskFile>();
  if (!disk->Open(File(path_), DiskFile::ModeReadWriteExisting) || !disk->Reset(static_cast<long long>(used))) return false;
  disk_ = std::move(disk);
  return true;
}

bool FileContent::Read(void* buffer, uint64_t length) {
  if (!IsOpen() || writing_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The sum wraps when it passes 64 bits, which would slip through the size check below: position
  // 10 plus 2^64 - 5 gives 5.
  if (position_ + length < position_) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (position_ + length > size_) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  if (memory_ != nullptr) {
    std::memcpy(buffer, static_cast<const unsigned char*>(memory_->GetPtr()) + position_, length);
    position_ += length;
    return true;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  uint64_t left = length;
  while (left > 0) {
    // DiskFile takes an unsigned count, so a long read goes in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5.
    const unsigned piece = static_cast<unsigned>(std::min<uint64_t>(left, 0x40000000u));
    unsigned read = 0;
    if (!disk_->Read(out, piece, read)) return false;
    // The file has become shorter since it was opened; position_ keeps the bytes read so far.
    if (read == 0) {
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    out += read;
    left -= read;
    position_ += read;
  }
  return true;
}

bool FileContent::Write(const void* bytes, uint64_t length) {
  if (!IsOpen() || !writing_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (position_ + length < position_) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // The announced length does not bind the writer. At position 4,000,000, 194,304 more bytes just
  // fit, while 300,000 move the file to disk first.
  if (memory_ != nullptr && position_ + length > kMemoryFileLimit && !MoveToDisk()) return false;
  if (memory_ != nullptr) {
    if (!memory_->Put(bytes, length)) return false;
    position_ += length;
    size_ = std::max(size_, position_);
    return true;
  }
  const auto* in = static_cast<const unsigned char*>(bytes);
  uint64_t left = length;
  while (left > 0) {
    const unsigned piece = static_cast<unsigned>(std::min<uint64_t>(left, 0x40000000u));
    if (!disk_->Write(in, piece)) return false;
    in += piece;
    left -= piece;
    position_ += piece;
  }
  // After a step back with SetPosition, overwriting must not shrink the size.
  size_ = std::max(size_, position_);
  return true;
}

bool FileContent::SetPosition(uint64_t position) {
  if (!IsOpen()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (memory_ != nullptr) {
    // A mapped write is strictly sequential. A mapped read may go to the very end, where just a
    // read of 0 bytes succeeds.
    if (writing_ || position > size_) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    position_ = position;
    return true;
  }
  if (!disk_->Reset(static_cast<long long>(position))) return false;
  position_ = position;
  return true;
}

uint64_t FileContent::GetPosition() const { return position_; }
uint64_t FileContent::GetSize() const { return size_; }

// Size and position survive the close and can still be asked for. The destructor drops the result,
// so a writer who must know of a failed close has to call this itself.
bool FileContent::Close() {
  bool closed = true;
  if (memory_ != nullptr) closed = memory_->Close();
  // The disk file's Close stands first in the condition so that it runs even when the mapping
  // failed to close.
  if (disk_ != nullptr) closed = disk_->Close() && closed;
  memory_.reset();
  disk_.reset();
  return closed;
}

}  // namespace CX
