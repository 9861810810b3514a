// ZIPArchive: the archive object over one back end (ZIP read and write; CAB and 7z read only), chosen
// by the file's signature. Each operation brings the back end into the mode it needs (closed, read,
// create, append) and reports its start and end as telemetry events.
//
// Results are HRESULTs. A failure with a text of the library's own sets it as the thread's error
// message (QivGuiBase::SetErrorMessage), and the result is then 0x8007AD9C. Names are UTF-8.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/zip/export.h"

namespace QivOssZip {

using QivGuiBase::AnsiStr;
using QivGuiBase::Blob;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::Store;


typedef ::datetime DateTime;

// The zlib level of entries written from now on, handed to minizip unchanged.
enum CompressionLevel : int {
  CompressionDefault = -1,
  CompressionNone = 0,
  CompressionFastest = 1,
  CompressionBest = 9,
};

// Format numbers of DetectFormat and GetFormat.
enum ArchiveFormat : int {
  ArchiveFormatUnknown = 0,
  ArchiveFormat7z = 1,
  ArchiveFormatCabinet = 2,
  ArchiveFormatZIP = 3,
};
// "Unknown", "7z", "Cabinet", "ZIP".
QIVZIP_API const char* GetArchiveFormatName(int format);

// One entry of an archive. time is local for ZIP (as the DOS date-time holds it), all zero when the
// archive stores none.
struct QIVZIP_API ZIPEntryInfo : public QivGuiBase::ParticleAllocator {
  AnsiStr name;
  AnsiStr comment;
  bool isDirectory = false;
  DateTime time{};
  unsigned long long size = 0;
};

typedef QivGuiBase::PtrContainerQueue<ZIPEntryInfo> ZIPEntryQueue;

// The abstract back end. The base class answers E_NOTIMPL to everything after GetFormat.
class QIVZIP_API ZIPArchiveImp : public QivGuiBase::ParticleAllocator {
 public:
  enum Mode : int { ModeClosed = 0, ModeRead = 1, ModeCreate = 2, ModeAppend = 3 };

  explicit ZIPArchiveImp(const File& file) : file_(file) {}
  virtual ~ZIPArchiveImp();
  ZIPArchiveImp(const ZIPArchiveImp&) = delete;
  ZIPArchiveImp& operator=(const ZIPArchiveImp&) = delete;

  virtual HRESULT Open(Mode mode) = 0;
  virtual HRESULT Close() = 0;
  virtual int GetFormat() const = 0;
  virtual HRESULT SetCompression(CompressionLevel level);
  virtual HRESULT SetDefaultEncoding(bool utf8);
  virtual HRESULT GetContent(Store<AnsiStr>& directories, Store<AnsiStr>& files);
  virtual HRESULT GetContentInfo(ZIPEntryQueue& entries);
  virtual HRESULT Extract(const Directory& target);
  virtual HRESULT ExtractContent(const AnsiStr& name, Blob& content);
  virtual HRESULT ExtractFile(const Directory& target, const AnsiStr& name);
  virtual HRESULT ExtractFilesOnly(const Directory& target, Store<AnsiStr>& files, Store<AnsiStr>& names);
  virtual HRESULT Append(const AnsiStr& name, IStream* stream, const DateTime& time);
  virtual HRESULT Append(const AnsiStr& name, const File& file, const DateTime& time);
  virtual HRESULT Append(const AnsiStr& name, const Directory& directory, const DateTime& time);
  virtual HRESULT Delete(const AnsiStr& name);

  virtual Mode GetMode() const = 0;
  const File& GetFile() const { return file_; }

 protected:
  File file_;
};

class QIVZIP_API ZIPArchive {
 public:
  ZIPArchive() = default;
  ~ZIPArchive();
  ZIPArchive(const ZIPArchive&) = delete;
  ZIPArchive& operator=(const ZIPArchive&) = delete;

  // The format by the file's first six bytes; 0 when it cannot be opened or read.
  static int DetectFormat(const File& file);

  HRESULT Open(const File& file);
  HRESULT Create(const File& file);
  // S_FALSE without back end (a second Close).
  HRESULT Close();

  HRESULT Compress(const Directory& directory) const;
  HRESULT Zip(const Directory& directory) const { return Compress(directory); }
  HRESULT Append(const AnsiStr& name, const Directory& directory, const DateTime& time) const;
  HRESULT Append(const AnsiStr& name, const File& file, const DateTime& time) const;
  HRESULT Append(const AnsiStr& name, IStream* stream, const DateTime& time) const;
  HRESULT Delete(const AnsiStr& name) const;
  HRESULT Extract(const Directory& target) const;
  HRESULT Unzip(const Directory& target) const { return Extract(target); }
  HRESULT ExtractContent(const AnsiStr& name, Blob& content) const;
  HRESULT UnzipContent(const AnsiStr& name, Blob& content) const { return ExtractContent(name, content); }
  HRESULT ExtractFile(const Directory& target, const AnsiStr& name) const;
  HRESULT UnzipFile(const Directory& target, const AnsiStr& name) const { return ExtractFile(target, name); }
  HRESULT ExtractFilesOnly(const Directory& target, Store<AnsiStr>& files, Store<AnsiStr>& names) const;
  HRESULT UnzipFilesOnly(const Directory& target, Store<AnsiStr>& files, Store<AnsiStr>& names) const {
    return ExtractFilesOnly(target, files, names);
  }
  HRESULT GetContent(Store<AnsiStr>& directories, Store<AnsiStr>& files) const;
  HRESULT GetContentInfo(ZIPEntryQueue& entries) const;

  HRESULT SetCompression(CompressionLevel level);
  HRESULT SetDefaultEncoding(bool utf8);

  File GetFile() const;
  bool IsZIP() const;
  bool IsCAB() const;

 private:
  // E_UNEXPECTED without back end; else the back end in the mode, or the failure of getting there.
  HRESULT Switch(ZIPArchiveImp::Mode mode) const;
  void Destroy();

  ZIPArchiveImp* imp_ = nullptr;
};

}  // namespace QivOssZip
