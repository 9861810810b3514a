// The writing side of a package's update pass: a ZIP file written entry by entry, each entry either
// copied as stored (its compressed bytes, check sum and sizes known beforehand) or deflated from
// new content. minizip's writer passes every stored byte through a byte-wise copy and a check sum
// even when it is told that the bytes are raw; here they go from the caller's buffer to the file.
//
// What is written is what minizip wrote for the same calls: no extra fields but zip64's, version 20
// needed (45 with zip64), the data-descriptor flag never set (sizes are in the local header or
// written back into it). Zip64 records appear only where a size, an offset or the entry count
// needs them.
#pragma once

#include <cstdint>
#include <string>

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/zip/export.h"

namespace QivOssZip {

// One entry's header fields as they are to be stored.
struct QIVZIP_API PackageEntryHeader {
  QivGuiBase::AnsiStr rawName;  // the name's bytes
  QivGuiBase::AnsiStr comment;  // the comment's bytes, empty for none
  uint32_t flag = 0;
  uint32_t method = 0;  // 0 stored, 8 deflated
  uint32_t dosDate = 0;
  uint32_t versionMadeBy = 0;
  uint32_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  // For a copy: the stored values. For new content they are found while writing.
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
};

class QIVZIP_API PackageWriter {
 public:
  PackageWriter() = default;
  ~PackageWriter();
  PackageWriter(const PackageWriter&) = delete;
  PackageWriter& operator=(const PackageWriter&) = delete;

  // Creates the file (the path as minizip's table takes it); false when it cannot be created.
  bool Create(const void* path);

  // A copy: the header with its known sizes, then exactly compressedSize bytes through WriteStored,
  // then EndCopy.
  HRESULT BeginCopy(const PackageEntryHeader& header);
  HRESULT WriteStored(const void* bytes, size_t length);
  HRESULT EndCopy();

  // New content, deflated at the default level: BeginDeflate (sizeHint: at least as many bytes as
  // will come, so that a zip64 field is kept free when they might need it), Deflate as often as
  // needed, EndDeflate.
  HRESULT BeginDeflate(const PackageEntryHeader& header, uint64_t sizeHint);
  HRESULT Deflate(const void* bytes, size_t length);
  HRESULT EndDeflate();

  // Writes the central directory and the end records with the archive comment; the file is closed
  // either way. Any failure before makes this fail too.
  HRESULT Close(const QivGuiBase::AnsiStr& comment);

 private:
  struct Current;
  HRESULT Put(const void* bytes, size_t length);
  HRESULT WriteLocalHeader(bool zip64);
  HRESULT FinishEntry();
  HRESULT Fail(HRESULT hr);
  void Discard();

  void* stream_ = nullptr;
  HRESULT failed_ = S_OK;
  uint64_t position_ = 0;
  uint64_t entries_ = 0;
  std::string central_;
  Current* current_ = nullptr;
};

}  // namespace QivOssZip
