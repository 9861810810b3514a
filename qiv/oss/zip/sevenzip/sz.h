// lzma::Sz: the read-only back end of 7z archives. Debian has no 7z reader of the LZMA SDK, so the
// archive is read through libarchive, which reads sequentially: every operation walks the entries
// from the start, and finding one entry is a scan. Data goes into memory or into files this code
// writes itself; nothing is written by libarchive.
//
// libarchive's failures are mapped onto the rows of HrFromSzResult: an archive that is none at its
// opening is 17 "Not a valid 7z archive"; a header that cannot be read later 16 "Bad archive"; a
// CRC mismatch 3 (0x80070017); a compression libarchive lacks 4 "Unsupported"; data that ends early
// 6 "Unexpected end of file"; a failing read of the file 8 "Read error"; no memory 2; other data
// failures 1 "Data error".
#pragma once

#include "qiv/oss/zip/archive/ziparchive.h"

namespace lzma {

using QivOssZip::AnsiStr;
using QivOssZip::Blob;
using QivOssZip::Directory;
using QivOssZip::File;
using QivOssZip::Store;
using QivOssZip::ZIPEntryQueue;

// An LZMA SDK result as an HRESULT; a text of the table becomes the thread's error message.
QIVZIP_API HRESULT HrFromSzResult(int result);

class QIVZIP_API Sz final : public QivOssZip::ZIPArchiveImp {
 public:
  explicit Sz(const File& file);
  ~Sz() override;

  // Only mode 1 (reading).
  HRESULT Open(Mode mode) override;
  HRESULT Close() override;
  int GetFormat() const override { return QivOssZip::ArchiveFormat7z; }
  HRESULT GetContent(Store<AnsiStr>& directories, Store<AnsiStr>& files) override;
  // Times are UTC, all zero when the archive stores none.
  HRESULT GetContentInfo(ZIPEntryQueue& entries) override;
  // Directory times are set after all files, so that writing the files does not change them.
  HRESULT Extract(const Directory& target) override;
  HRESULT ExtractContent(const AnsiStr& name, Blob& content) override;
  HRESULT ExtractFile(const Directory& target, const AnsiStr& name) override;
  HRESULT ExtractFilesOnly(const Directory& target, Store<AnsiStr>& files, Store<AnsiStr>& names) override;
  Mode GetMode() const override { return open_ ? ModeRead : ModeClosed; }

  struct Reader;

 private:
  // Starts a walk at the first entry.
  HRESULT Rewind();
  // The next entry of the walk: S_OK, S_FALSE at the end, or the failure.
  HRESULT NextEntry();
  // Walks to the entry of that UTF-8 name; 0x80070002 when there is none.
  HRESULT FindEntry(const AnsiStr& name);
  AnsiStr GetEntryName() const;
  // The current entry's data.
  HRESULT ReadEntry(Blob& content);
  // The current entry below the target: a directory created (with its time when setTime), a file
  // written.
  HRESULT ExtractEntry(const Directory& target, const AnsiStr& name, bool setTime);
  // Decodes the current entry into the open handle, closes it and sets the entry's time and flags.
  HRESULT WriteEntryFile(const File& file, HANDLE handle);

  bool open_ = false;
  Reader* reader_ = nullptr;
};

}  // namespace lzma
