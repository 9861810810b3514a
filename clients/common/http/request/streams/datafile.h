// DataFile: a file written in one pass whose expected size chooses how: a mapping below 4 MiB, plain
// writes beyond, as blobs read their files.
#pragma once

#include <cstdint>

#include "clients/common/http/request/export.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/memoryfile.h"

namespace CXHttp {

class CXHTTPREQUEST_API DataFile {
 public:
  static constexpr uint64_t kMappedLimit = 4 * 1024 * 1024;

  DataFile() = default;
  ~DataFile() { Close(); }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Creates or truncates the file for writing; false with the thread's last error set.
  bool Open(const QivGuiBase::File& file, uint64_t sizeHint);
  // With resume, the file is opened (or created when missing) and writing goes on behind its present
  // content; without, as above.
  bool Open(const QivGuiBase::File& file, uint64_t sizeHint, bool resume);
  bool Write(const void* data, uint32_t size);
  // Keeps the first bytes of what was written and writes on from there.
  bool CutBack(uint64_t size);
  bool Close();
  bool IsOpen() const { return mapped_ ? memory_.IsOpen() : disk_.IsValid(); }
  bool IsMapped() const { return mapped_; }

 private:
  QivGuiBase::MemoryFile memory_;
  QivGuiBase::DiskFile disk_;
  bool mapped_ = false;
};

}  // namespace CXHttp
