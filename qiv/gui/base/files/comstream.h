// COM streams over the library's files, for OLE and shell calls that take an IStream:
// DiskFileStream over an open file, MemoryFileStream over a mapped file, and FileChunkStream, a
// read-only stream over one stretch of a file described by a VerifiedChunk.
//
// A MemoryFileStream keeps the end of its data apart from its position: reads stop there, seeks from
// the end and SetSize use it, Stat gives it as the size, and the release cuts a written file there;
// seeking back and releasing keeps what was written.
#pragma once

#include "plat/com.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/comstreambase.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/memoryfile.h"

namespace QivGuiBase {

// A stream over a DiskFile; its position is the file pointer.
class QIVGUI_API DiskFileStream final : public ComStreamBase, public DiskFile {
 public:
  // *stream is the new stream (one reference) or null; a failure gives the open's error as an HRESULT.
  static HRESULT Create(IStream** stream, const File& file, DiskFile::Mode mode, unsigned long flags);

  // S_FALSE when the file pointer now stands at or past the file's end.
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  // The file pointer to size and the end of the file there.
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flags) override;

 private:
  DiskFileStream() = default;
  ~DiskFileStream() override { DiskFile::Close(); }

  DiskFile::Mode mode_ = DiskFile::ModeReadShared;
};

// A stream over a MemoryFile; with an empty path and mode 3, over memory only.
class QIVGUI_API MemoryFileStream final : public ComStreamBase, public MemoryFile {
 public:
  static HRESULT Create(IStream** stream, const File& file, MemoryFile::Mode mode, unsigned long flags);

  // S_FALSE when the position now stands at or past the end of the data.
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  // Grows the mapping as needed (a gap after the end of the data reads as zeros).
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  // Any offset from 0 on; reads there give nothing, writes there grow the data.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  // Moves the end of the data (new bytes are zeros); the position stays.
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flags) override;

 private:
  MemoryFileStream() = default;
  // Cuts a written file at the end of the data.
  ~MemoryFileStream() override { CloseAtEnd(); }
  // A writable view of at least end bytes, the data kept.
  bool MakeRoom(unsigned long long end);
  // Cuts the file at the end of the data and closes it.
  void CloseAtEnd();

  MemoryFile::Mode mode_ = MemoryFile::ModeReadMap;
  unsigned long long at_ = 0;  // the stream's position
  unsigned long long end_ = 0;
  bool writable_ = false;
};

// One stretch of a file, clamped to the file's size when it is made.
class QIVGUI_API VerifiedChunk {
 public:
  // The size is read now (0 when the file cannot be read); offset and length are clamped to it.
  VerifiedChunk(const File& file, unsigned long long offset, unsigned long long length);
  // The next chunk of the same length, clamped; true while it is not empty.
  bool ToNextChunk();

  const AnsiStr& GetPath() const { return path_; }
  long long GetFileSize() const { return size_; }
  unsigned long long GetOffset() const { return offset_; }
  unsigned long long GetLength() const { return length_; }

 private:
  AnsiStr path_;
  long long size_ = 0;
  unsigned long long offset_ = 0;
  unsigned long long length_ = 0;
};

// A read-only stream over a chunk, on a stream of the whole file (SHCreateStreamOnFileEx, share deny
// write). When that could not be made, reads give nothing and return the reason.
class QIVGUI_API FileChunkStream final : public ComStreamBase {
 public:
  explicit FileChunkStream(const VerifiedChunk& chunk);

  // 0 when the stream on the file exists.
  HRESULT GetStatus() const { return status_; }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  // Inside the chunk: SET and CUR clamp forward moves to its end, END counts back from it.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  // The prepared statistics: no name, the chunk's length, read mode.
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flags) override;
  // E_POINTER without stream.
  HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override;

 private:
  ~FileChunkStream() override;

  unsigned long long offset_;
  unsigned long long length_;
  HRESULT status_ = 0;
  IStream* inner_ = nullptr;
  STATSTG stat_;
  unsigned long long left_;
};

}  // namespace QivGuiBase
