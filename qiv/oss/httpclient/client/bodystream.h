// The body streams of the HTTP client: every request body reaches a back end as an IStream, and a
// response body can be read as one. MemoryStreamRead reads caller memory in place, FileStreamRead a
// file, FileStreamWrite writes a file, HttpClientChunkStreamRead reads a client's body chunks in place.
#pragma once

#include "plat/com.h"
#include "qiv/gui/base/files/faststream.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/oss/httpclient/export.h"

namespace QivOssHttpCli {

class HttpClientBase;

// The kind of access a stream offers; StreamBase::Stat translates it into the STGM mode that COM
// callers see.
enum StreamAccess : int { StreamAccessNone = 0, StreamAccessRead = 1, StreamAccessWrite = 2, StreamAccessAppend = 3 };

// Joins the COM interface to the count in Reference. Each IStream method has a body here, so a
// concrete stream overrides just what it supports.
class QIVHTTPCLI_API StreamBase : public IStream, public QivGuiBase::Reference {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  HRESULT Commit(DWORD flags) override;
  HRESULT Revert() override;
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  HRESULT Stat(STATSTG* statstg, DWORD flags) override;
  HRESULT Clone(IStream** stream) override;
  // Must be virtual: Release deletes through StreamBase, and the derived destructors close files
  // and drop the client.
  virtual ~StreamBase();
  virtual StreamAccess GetAccessMode();
  // The size in bytes that Stat reports; 0 also stands for a size that is not known.
  virtual unsigned long long GetSize();
};

// Reads and seeks without copying the source, so the caller must keep the memory valid and
// unchanged in length until the last reference is gone.
class QIVHTTPCLI_API MemoryStreamRead : public StreamBase {
 public:
  MemoryStreamRead(const void* data, unsigned long long length) : data_(static_cast<const BYTE*>(data)), length_(length) {}
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  ~MemoryStreamRead() override;
  StreamAccess GetAccessMode() override { return StreamAccessRead; }
  unsigned long long GetSize() override { return length_; }

 private:
  const BYTE* data_;
  unsigned long long length_;
  // Decides whether the destructor frees data_ with delete[]; memory that did not come from new[]
  // must leave it false.
  bool ownsData_ = false;
  // Kept between 0 and length_ by Read and Seek; Read's subtraction relies on it.
  unsigned long long position_ = 0;
};

// A buffered reader whose mapped view the file stream reads directly.
class BodyFileReader : public QivGuiBase::FastReadStream {
 public:
  explicit BodyFileReader(const QivGuiBase::File& file) : FastReadStream(file) {}
  // Opens the base's mapped file to FileStreamRead, which copies from it and moves its cursor
  // directly.
  QivGuiBase::MemoryFile& Mapped() { return file_; }
};

// A buffered writer that takes bytes as they are.
class BodyFileWriter : public QivGuiBase::FastWriteStream {
 public:
  BodyFileWriter(const QivGuiBase::File& file, bool append) : FastWriteStream(file, append) {}
  // False when the stream is not ready or the write fails; size 0 on a ready stream is a success.
  bool PutRaw(const void* data, unsigned long long size);
};

// Building one never reports an error: if the file could not be opened, reads fail with E_FAIL
// while Stat still answers.
class QIVHTTPCLI_API FileStreamRead : public StreamBase {
 public:
  explicit FileStreamRead(const QivGuiBase::File& file);
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  ~FileStreamRead() override;
  StreamAccess GetAccessMode() override { return StreamAccessRead; }
  unsigned long long GetSize() override;

 private:
  // Kept beside the reader so that GetSize can ask for the file's present size.
  QivGuiBase::File file_;
  BodyFileReader reader_;
  // Must match the cursor in the reader's mapped view; change the two together.
  unsigned long long position_ = 0;
};

// Write-only and without Seek. The destructor closes the file, so release the stream before
// relying on the file's content.
class QIVHTTPCLI_API FileStreamWrite : public StreamBase {
 public:
  FileStreamWrite(const QivGuiBase::File& file, bool append);
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  ~FileStreamWrite() override;
  StreamAccess GetAccessMode() override { return append_ ? StreamAccessAppend : StreamAccessWrite; }
  // The size of the file as it stands, which in append mode includes what was there before.
  unsigned long long GetSize() override;

 private:
  bool append_;
  QivGuiBase::File file_;
  BodyFileWriter writer_;
};

// Reads forward only: Seek stays E_NOTIMPL, so reading the body again takes a new stream.
class QIVHTTPCLI_API HttpClientChunkStreamRead : public StreamBase {
 public:
  explicit HttpClientChunkStreamRead(HttpClientBase* client);
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  ~HttpClientChunkStreamRead() override;
  StreamAccess GetAccessMode() override { return StreamAccessRead; }
  unsigned long long GetSize() override;

 private:
  // A counted reference, or null; a null client reads as an empty body.
  HttpClientBase* client_;
  unsigned long long position_ = 0;
  // Filled by the first GetSize that finds a nonzero size; Read does not use it.
  unsigned long long size_ = 0;
};

// The creators: the stream's IStream into *stream (cleared and E_OUTOFMEMORY when it cannot be made).
QIVHTTPCLI_API HRESULT CreateMemoryStreamRead(const void* data, unsigned long long length, IStream** stream);
QIVHTTPCLI_API HRESULT CreateFileStreamRead(const QivGuiBase::File& file, IStream** stream);
// With append false the stream reports StreamAccessWrite, with true StreamAccessAppend; Stat shows
// STGM_WRITE for both.
QIVHTTPCLI_API HRESULT CreateFileStreamWrite(const QivGuiBase::File& file, bool append, IStream** stream);
QIVHTTPCLI_API HRESULT CreateHttpClientChunkStreamRead(HttpClientBase* client, IStream** stream);

}  // namespace QivOssHttpCli
