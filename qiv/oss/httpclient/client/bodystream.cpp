/*
 * Gives request and response bodies an IStream face over three sources: caller memory, a file and
 * a client's chunk list. A creator builds the object and Hand turns it into an interface pointer
 * that holds one reference; the object deletes itself when Release drops the last one. Each reader
 * keeps its own position and answers S_FALSE once nothing is left, while a short read still
 * answers S_OK. What a stream does not support falls through to StreamBase and gives E_NOTIMPL.
 * Seeks in memory and files share SeekTarget, which keeps the position between 0 and the length.
 */
#include "qiv/oss/httpclient/client/bodystream.h"

#include <cstring>
#include <new>

#include "plat/error.h"
#include "qiv/oss/httpclient/client/httpclient.h"

namespace QivOssHttpCli {

namespace {

// Wraps the thread's last error as a Win32 HRESULT, so error 5 becomes 0x80070005. A last error of
// 0 becomes E_FAIL, because the caller has already failed and must not return a success code.
HRESULT LastErrorResult() {
  DWORD error = GetLastError();
  return error == 0 ? E_FAIL : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

// The new position for a seek over a stream of the given length, or false when it leaves the stream.
bool SeekTarget(LARGE_INTEGER move, DWORD origin, unsigned long long position, unsigned long long length,
                unsigned long long& target, HRESULT& result) {
  long long base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<long long>(position); break;
    case STREAM_SEEK_END: base = static_cast<long long>(length); break;
    default: result = E_INVALIDARG; return false;
  }
  // The sum is checked for overflow before the range test. With length 10 and position 7, a move
  // of -8 gives -1 and fails, and a move of 2 gives 9. The length itself is a valid target, one
  // past it is not. On failure target stays unset, so callers must return result without reading
  // it.
  long long to;
  if (__builtin_add_overflow(base, static_cast<long long>(move.QuadPart), &to) || to < 0 ||
      static_cast<unsigned long long>(to) > length) {
    result = E_FAIL;
    return false;
  }
  target = static_cast<unsigned long long>(to);
  return true;
}

// Takes over the reference the new object was born with. QueryInterface adds the caller's
// reference and Release then drops the first, so the caller ends up with exactly one; if
// QueryInterface failed, the same Release would destroy the object.
template <class T>
HRESULT Hand(T* object, IStream** stream) {
  // The creators build the object before this check runs, so it has to be released here or it
  // would leak.
  if (stream == nullptr) {
    if (object != nullptr) object->Release();
    return E_POINTER;
  }
  *stream = nullptr;
  if (object == nullptr) return E_OUTOFMEMORY;
  HRESULT result = object->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream));
  object->Release();
  return result;
}

}  // namespace

// ---- StreamBase ----

HRESULT StreamBase::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // All three ids get the same IStream pointer, so a caller may use the result as any of these
  // interfaces.
  if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG StreamBase::AddRef() { return Link(); }

ULONG StreamBase::Release() {
  // The count left is kept in a local because no member may be touched after the delete.
  LONG left = UnlinkGet();
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT StreamBase::Read(void*, ULONG, ULONG*) { return E_NOTIMPL; }
HRESULT StreamBase::Write(const void*, ULONG, ULONG*) { return E_NOTIMPL; }
HRESULT StreamBase::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) { return E_NOTIMPL; }
HRESULT StreamBase::SetSize(ULARGE_INTEGER) { return E_NOTIMPL; }
HRESULT StreamBase::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) { return E_NOTIMPL; }
HRESULT StreamBase::Commit(DWORD) { return E_NOTIMPL; }
HRESULT StreamBase::Revert() { return E_NOTIMPL; }
HRESULT StreamBase::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
HRESULT StreamBase::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
HRESULT StreamBase::Clone(IStream**) { return E_NOTIMPL; }

HRESULT StreamBase::Stat(STATSTG* statstg, DWORD) {
  if (statstg == nullptr) return STG_E_INVALIDPOINTER;
  // Clearing the whole structure leaves pwcsName null whatever the flags ask, so the caller has no
  // name to free.
  std::memset(statstg, 0, sizeof(*statstg));
  statstg->type = STGTY_STREAM;
  // GetSize and GetAccessMode are virtual, so one Stat serves all the streams; a mode of None
  // reports STGM_READ.
  statstg->cbSize.QuadPart = GetSize();
  StreamAccess mode = GetAccessMode();
  statstg->grfMode = mode == StreamAccessWrite || mode == StreamAccessAppend ? STGM_WRITE : STGM_READ;
  return S_OK;
}

StreamBase::~StreamBase() = default;
StreamAccess StreamBase::GetAccessMode() { return StreamAccessNone; }
unsigned long long StreamBase::GetSize() { return 0; }

// ---- MemoryStreamRead ----

HRESULT MemoryStreamRead::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  unsigned long long n = cb;
  // position_ never passes length_, so the subtraction cannot wrap. Over 10 bytes, reads of 4 give
  // 4, 4, 2 and then 0 with S_FALSE.
  if (n > length_ - position_) n = length_ - position_;
  // A null source or a null buffer reads as the end of the stream, not as an error.
  if (data_ == nullptr || pv == nullptr) n = 0;
  if (n > 0) std::memcpy(pv, data_ + position_, n);
  position_ += n;
  if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(n);
  return n > 0 ? S_OK : S_FALSE;
}

HRESULT MemoryStreamRead::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  unsigned long long target;
  HRESULT result;
  if (!SeekTarget(move, origin, position_, length_, target, result)) return result;
  position_ = target;
  if (newPosition != nullptr) newPosition->QuadPart = position_;
  return S_OK;
}

MemoryStreamRead::~MemoryStreamRead() {
  // The flag starts false, so memory passed to the constructor stays the caller's to free.
  if (ownsData_) delete[] data_;
}

// ---- the file streams ----

bool BodyFileWriter::PutRaw(const void* data, unsigned long long size) {
  if (!Ready()) return false;
  // An empty write succeeds without reaching Put.
  if (size == 0) return true;
  if (!file_.Put(data, size)) {
    // Marks the stream as failed; FileStreamWrite::Write looks at the state before it writes.
    state_ = QivGuiBase::FastStreamWriteFailed;
    return false;
  }
  return true;
}

namespace {
// An invalid name, a missing file and a size that is not positive all give 0, so callers cannot
// tell them from an empty file.
unsigned long long FileSizeOf(const QivGuiBase::File& file) {
  if (!file.GetName().IsValid() || !file.Exists()) return 0;
  long long size = file.GetSize();
  return size > 0 ? static_cast<unsigned long long>(size) : 0;
}
}  // namespace

FileStreamRead::FileStreamRead(const QivGuiBase::File& file) : file_(file), reader_(file) {}

HRESULT FileStreamRead::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead != nullptr) *pcbRead = 0;
  // The constructor cannot report a failed open, so it shows up here on the first read.
  if (!reader_.IsOpen() || reader_.GetState() != QivGuiBase::FastStreamGood) return E_FAIL;
  unsigned long long size = GetSize();
  unsigned long long n = cb;
  // The size is asked anew on each read and may have dropped below position_, so this test must
  // come before the subtraction.
  if (position_ >= size) n = 0;
  else if (n > size - position_) n = size - position_;
  // Comes before the buffer check: at the end, or for a request of 0 bytes, even a null buffer
  // gets S_FALSE.
  if (n == 0) return S_FALSE;
  if (pv == nullptr) return E_POINTER;
  // The bytes come from the view's own cursor while the limit comes from position_. Both must
  // advance by the same n, here and in Seek, or later reads return the wrong bytes.
  QivGuiBase::MemoryFile& mapped = reader_.Mapped();
  const char* at = static_cast<const char*>(mapped.GetInx());
  const char* end = static_cast<const char*>(mapped.GetPtr()) + mapped.GetUsedSize();
  // The file grew after it was mapped: only what the view holds can be read.
  if (at == nullptr || static_cast<unsigned long long>(end - at) < n) return LastErrorResult();
  std::memcpy(pv, at, n);
  mapped.SetInx(const_cast<char*>(at + n));
  position_ += n;
  if (pcbRead != nullptr) *pcbRead = static_cast<ULONG>(n);
  return S_OK;
}

HRESULT FileStreamRead::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  unsigned long long target;
  HRESULT result;
  if (!SeekTarget(move, origin, position_, GetSize(), target, result)) return result;
  QivGuiBase::MemoryFile& mapped = reader_.Mapped();
  if (!reader_.IsOpen()) return E_FAIL;
  // The file's present size is not enough, the view must reach the target too: with 8 bytes mapped
  // and the file now 12 long, a seek to 10 fails. Target 0 passes even without a view. All checks
  // come before the cursor and position_ change, so a failed seek moves neither.
  if (target > 0 && (mapped.GetPtr() == nullptr || target > mapped.GetUsedSize())) return E_FAIL;
  if (mapped.GetPtr() != nullptr) mapped.SetInx(static_cast<char*>(mapped.GetPtr()) + target);
  position_ = target;
  if (newPosition != nullptr) newPosition->QuadPart = position_;
  return S_OK;
}

FileStreamRead::~FileStreamRead() {
  if (reader_.IsOpen()) reader_.Close();
}

unsigned long long FileStreamRead::GetSize() { return FileSizeOf(file_); }

FileStreamWrite::FileStreamWrite(const QivGuiBase::File& file, bool append)
    : append_(append), file_(file), writer_(file, append) {}

HRESULT FileStreamWrite::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  // Cleared first so that each failure reports 0; a write counts either all cb bytes or none.
  if (pcbWritten != nullptr) *pcbWritten = 0;
  if (!writer_.IsOpen() || writer_.GetState() != QivGuiBase::FastStreamGood) return E_FAIL;
  if (cb > 0 && pv == nullptr) return E_POINTER;
  if (!writer_.PutRaw(pv, cb)) return LastErrorResult();
  if (pcbWritten != nullptr) *pcbWritten = cb;
  return S_OK;
}

FileStreamWrite::~FileStreamWrite() {
  if (writer_.IsOpen()) writer_.Close();
}

unsigned long long FileStreamWrite::GetSize() { return FileSizeOf(file_); }

// ---- HttpClientChunkStreamRead ----

HttpClientChunkStreamRead::HttpClientChunkStreamRead(HttpClientBase* client) : client_(client) {
  // Chunks are read where they lie in the client, so the stream holds a reference to it until its
  // destructor.
  if (client_ != nullptr) client_->AddRef();
}

HttpClientChunkStreamRead::~HttpClientChunkStreamRead() {
  if (client_ != nullptr) client_->Release();
}

HRESULT HttpClientChunkStreamRead::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pcbRead != nullptr) *pcbRead = 0;
  if (pv == nullptr) return E_POINTER;
  if (client_ == nullptr) return S_FALSE;
  // The walk starts at the head on each call and no chunk pointer is kept between calls, so chunks
  // appended since the last read are found.
  const HttpBodyChunk* chunk = client_->GetBody();
  unsigned long long start = 0;
  // start is the body offset of the chunk's first byte. With chunks of 3 and 5 bytes and position_
  // 6, the first is skipped and start becomes 3. The <= moves a position on a boundary to the next
  // chunk and passes over empty chunks.
  while (chunk != nullptr && start + static_cast<unsigned long long>(chunk->size) <= position_) {
    start += static_cast<unsigned long long>(chunk->size);
    chunk = chunk->next;
  }
  ULONG copied = 0;
  char* out = static_cast<char*>(pv);
  while (chunk != nullptr && copied < cb) {
    // Nonzero only in the first chunk copied. Continuing the example, offset is 3 and 2 bytes are
    // available.
    unsigned long long offset = position_ - start;
    unsigned long long available = static_cast<unsigned long long>(chunk->size) - offset;
    unsigned long long take = cb - copied;
    if (take > available) take = available;
    std::memcpy(out + copied, chunk->data + offset, take);
    copied += static_cast<ULONG>(take);
    position_ += take;
    // A chunk taken only in part means copied has reached cb, so the loop ends and the advanced
    // start is not used again.
    start += static_cast<unsigned long long>(chunk->size);
    chunk = chunk->next;
  }
  if (pcbRead != nullptr) *pcbRead = copied;
  return copied > 0 ? S_OK : S_FALSE;
}

unsigned long long HttpClientChunkStreamRead::GetSize() {
  // Zero stands for not yet known, so an empty body is asked for again on the next call; a nonzero
  // size is kept.
  if (size_ == 0 && client_ != nullptr) size_ = client_->GetBodySize();
  return size_;
}

// ---- creators ----

HRESULT CreateMemoryStreamRead(const void* data, unsigned long long length, IStream** stream) {
  // If the allocation fails, new gives null and Hand turns it into E_OUTOFMEMORY.
  return Hand(new (std::nothrow) MemoryStreamRead(data, length), stream);
}

HRESULT CreateFileStreamRead(const QivGuiBase::File& file, IStream** stream) {
  return Hand(new (std::nothrow) FileStreamRead(file), stream);
}

HRESULT CreateFileStreamWrite(const QivGuiBase::File& file, bool append, IStream** stream) {
  return Hand(new (std::nothrow) FileStreamWrite(file, append), stream);
}

HRESULT CreateHttpClientChunkStreamRead(HttpClientBase* client, IStream** stream) {
  return Hand(new (std::nothrow) HttpClientChunkStreamRead(client), stream);
}

}  // namespace QivOssHttpCli
