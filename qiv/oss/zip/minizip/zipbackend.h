// Zip: the ZIP back end over minizip (reading, and writing and deleting entries).
//
// Delete copies the entries it keeps raw through minizip, which takes stored and deflated entries
// only: an archive holding another method (bzip2, LZMA) keeps all its entries and stays unchanged,
// and the kept entries lose their extra fields. Extraction makes no links and applies no Unix
// modes; ZIP entries keep no times.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "qiv/oss/zip/archive/ziparchive.h"

namespace QivOssZip {

struct ZipReadState;

class QIVZIP_API Zip final : public ZIPArchiveImp {
 public:
  explicit Zip(const File& file);
  ~Zip() override;

  HRESULT Open(Mode mode) override;
  HRESULT Close() override;
  int GetFormat() const override { return ArchiveFormatZIP; }
  HRESULT SetCompression(CompressionLevel level) override;
  HRESULT SetDefaultEncoding(bool utf8) override;
  HRESULT GetContent(Store<AnsiStr>& directories, Store<AnsiStr>& files) override;
  HRESULT GetContentInfo(ZIPEntryQueue& entries) override;
  HRESULT Extract(const Directory& target) override;
  HRESULT ExtractContent(const AnsiStr& name, Blob& content) override;
  HRESULT ExtractFile(const Directory& target, const AnsiStr& name) override;
  HRESULT ExtractFilesOnly(const Directory& target, Store<AnsiStr>& files, Store<AnsiStr>& names) override;
  HRESULT Append(const AnsiStr& name, IStream* stream, const DateTime& time) override;
  HRESULT Append(const AnsiStr& name, const File& file, const DateTime& time) override;
  HRESULT Append(const AnsiStr& name, const Directory& directory, const DateTime& time) override;
  HRESULT Delete(const AnsiStr& name) override;
  Mode GetMode() const override { return mode_; }

  // One step of an entry walk: S_OK on the next entry, S_FALSE past the last one, else the archive's
  // error (a record of the directory that does not read).
  HRESULT NextEntry();
  HRESULT GetCurrentEntryName(AnsiStr& name, bool* isDirectory);
  HRESULT GetCurrentEntryInfo(ZIPEntryInfo& info);
  HRESULT ExtractCurrentEntry(Blob& content);
  HRESULT ExtractCurrentEntry(const Directory& target, File& file, AnsiStr& name, bool flat);
  // unzOpenCurrentFile2 and unzCloseCurrentFile on the current entry, with its local header found
  // where its zip64 extra field places it.
  int OpenCurrent(int* method, int* level, int raw);
  int CloseCurrent();
  // Writes one directory entry.
  HRESULT Create(const AnsiStr& name, const Directory& directory, const DateTime& time);

 private:
  struct Position {
    unsigned long long directoryOffset = 0;
    unsigned long long fileNumber = 0;
  };
  // UNZ_OK when no two entries' bytes overlap, nor an entry's the central directory; UNZ_BADZIPFILE
  // when they do; else the error of a record that does not read.
  int CheckSpans();
  HRESULT FindEntry(const AnsiStr& name);
  void Remember(const AnsiStr& name);
  HRESULT OpenMode(Mode mode);

  Mode mode_ = ModeClosed;
  void* handle_ = nullptr;  // unzFile in mode 1, zipFile in modes 2 and 3
  bool rewind_ = true;
  CompressionLevel level_ = CompressionDefault;
  bool utf8Names_ = false;
  std::map<std::string, Position> entryIndex_;
  std::unique_ptr<ZipReadState> read_;  // the reading handle's file table and its shift
};

}  // namespace QivOssZip
