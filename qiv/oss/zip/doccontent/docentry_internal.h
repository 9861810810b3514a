// The package code's reading of archive entries: the current entry's name as UTF-8.
#pragma once

#include "qiv/oss/zip/minizip/zipshared_internal.h"

namespace QivOssZip {

// Reads the current entry's information and its name (UTF-8 with the entry's UTF-8 flag, else read
// as code page 850). The minizip result; the name is empty on failure.
int ReadCurrentEntryName(unzFile source, unz_file_info64& info, AnsiStr& name);

// The package file's path as the shared file-function table takes it.
class ZipPath {
 public:
  explicit ZipPath(const QivGuiBase::File& file) : wide_(file.GetName()) {}
  const void* Get() const { return wide_.GetStr(); }

 private:
  QivGuiBase::WideStr wide_;
};

// The package file opened for reading with the shared table; null when it cannot be opened.
unzFile OpenForReading(const QivGuiBase::File& file);

// Whether the file is an archive without entries: nothing but the end record, which minizip cannot
// open (it takes an end record at the very start of a file for a missing one). comment receives the
// archive's comment.
bool IsEmptyArchive(const QivGuiBase::File& file, AnsiStr* comment);

}  // namespace QivOssZip
