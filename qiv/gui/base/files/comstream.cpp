#include "qiv/gui/base/files/comstream.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/shlwapi.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

constexpr ULONG kCopyStep = 65536;

// The thread's last error as an HRESULT; a failure that left no error still fails.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// The path in UTF-16 with its NUL, in memory the caller frees with CoTaskMemFree.
HRESULT CopyName(const AnsiStr& path, WCHAR*& name) {
  const WideStr wide(path);
  const char16_t* text = wide.GetStr();
  size_t length = 0;
  while (text[length] != 0) ++length;
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  memcpy(copy, text, (length + 1) * sizeof(WCHAR));
  name = copy;
  return S_OK;
}

// Copies through source's Read and target's Write in steps of 64 KiB.
HRESULT CopyStream(IStream* source, IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                   ULARGE_INTEGER* pcbWritten) {
  if (target == nullptr) return E_POINTER;
  if (cb.QuadPart == 0) {
    if (pcbRead != nullptr) pcbRead->QuadPart = 0;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
    return S_FALSE;
  }
  auto* buffer = static_cast<unsigned char*>(malloc(kCopyStep));
  if (buffer == nullptr) return E_OUTOFMEMORY;
  ULONGLONG readTotal = 0, writtenTotal = 0;
  HRESULT result = S_OK;
  while (readTotal < cb.QuadPart) {
    const ULONGLONG rest = cb.QuadPart - readTotal;
    const ULONG ask = rest < kCopyStep ? static_cast<ULONG>(rest) : kCopyStep;
    ULONG got = 0;
    const HRESULT read = source->Read(buffer, ask, &got);
    if (FAILED(read)) {
      result = read;
      break;
    }
    readTotal += got;
    ULONG put = 0;
    result = target->Write(buffer, got, &put);
    writtenTotal += put;
    if (FAILED(result) || got < ask) break;
  }
  free(buffer);
  if (pcbRead != nullptr) pcbRead->QuadPart = readTotal;
  if (pcbWritten != nullptr) pcbWritten->QuadPart = writtenTotal;
  return result;
}

// The offset a seek asks for, from base; false when it is negative or overflows.
bool SeekTarget(long long move, long long base, long long& target) {
  if (__builtin_add_overflow(move, base, &target)) return false;
  return target >= 0;
}

}  // namespace

// ---- DiskFileStream ----

HRESULT DiskFileStream::Create(IStream** stream, const File& file, DiskFile::Mode mode, unsigned long flags) {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  auto* made = new (std::nothrow) DiskFileStream();
  if (made == nullptr) return E_OUTOFMEMORY;
  made->mode_ = mode;
  if (!made->Open(file, mode, flags)) {
    const HRESULT result = LastErrorResult();
    made->DiskFile::Close();
    delete made;
    return result;
  }
  *stream = made;
  return S_OK;
}

HRESULT DiskFileStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pv == nullptr || pcbRead == nullptr) return STG_E_INVALIDPOINTER;
  unsigned read = 0;
  if (!DiskFile::Read(pv, cb, read)) return LastErrorResult();
  *pcbRead = read;
  return GetPos() >= GetSize() ? S_FALSE : S_OK;
}

HRESULT DiskFileStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pv == nullptr) return STG_E_INVALIDPOINTER;
  unsigned written = 0;
  if (!DiskFile::Write(pv, cb, written)) return LastErrorResult();
  if (pcbWritten != nullptr) *pcbWritten = written;
  return S_OK;
}

HRESULT DiskFileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  long long base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = GetPos(); break;
    case STREAM_SEEK_END: base = GetSize(); break;
    default: return E_INVALIDARG;
  }
  long long target;
  if (!SeekTarget(move.QuadPart, base, target)) return STG_E_INVALIDFUNCTION;
  if (!Reset(target)) return LastErrorResult();
  if (newPosition != nullptr) newPosition->QuadPart = static_cast<ULONGLONG>(GetPos());
  return S_OK;
}

HRESULT DiskFileStream::SetSize(ULARGE_INTEGER size) {
  if (static_cast<long long>(size.QuadPart) < 0) return E_INVALIDARG;
  return Trunc(static_cast<long long>(size.QuadPart)) ? S_OK : LastErrorResult();
}

HRESULT DiskFileStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                               ULARGE_INTEGER* pcbWritten) {
  return CopyStream(this, target, cb, pcbRead, pcbWritten);
}

HRESULT DiskFileStream::Commit(DWORD flags) {
  if (flags != 0) return E_NOTIMPL;
  return Flush() ? S_OK : LastErrorResult();
}

HRESULT DiskFileStream::Stat(STATSTG* statstg, DWORD flags) {
  if (statstg == nullptr) return E_POINTER;
  if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) return E_NOTIMPL;
  memset(statstg, 0, sizeof(*statstg));
  statstg->type = STGTY_STREAM;
  if (!GetFileInfoByHandle(GetPath(), GetHandle(), *statstg)) return LastErrorResult();
  // The modes that open without write access.
  const bool readOnly = mode_ == ModeReadShared || mode_ == ModeRead || mode_ == ModeQuery || mode_ == ModeReadBackup;
  statstg->grfMode = readOnly ? STGM_READ : STGM_READWRITE;
  if (flags == STATFLAG_DEFAULT) return CopyName(GetPath(), statstg->pwcsName);
  return S_OK;
}

// ---- MemoryFileStream ----

HRESULT MemoryFileStream::Create(IStream** stream, const File& file, MemoryFile::Mode mode, unsigned long flags) {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  auto* made = new (std::nothrow) MemoryFileStream();
  if (made == nullptr) return E_OUTOFMEMORY;
  made->mode_ = mode;
  if (!made->Open(file, mode, flags)) {
    const HRESULT result = LastErrorResult();
    made->MemoryFile::Close();
    delete made;
    return result;
  }
  made->end_ = made->GetUsedSize();
  made->at_ = static_cast<unsigned long long>(static_cast<BYTE*>(made->GetInx()) - static_cast<BYTE*>(made->GetPtr()));
  // Views of the read-only and appending modes are mapped read-only; the first write remaps.
  made->writable_ = made->IsMemoryOnly() || mode == ModeWriteMap || mode == ModeWriteMapShared;
  *stream = made;
  return S_OK;
}

void MemoryFileStream::CloseAtEnd() {
  // The file is cut at the end of the data, not at the position, so seeking back before the release
  // loses nothing. Only a file this stream could write is cut.
  if (!IsMemoryOnly() && writable_ && view_ != nullptr && end_ < capacity_) {
    grown_ = true;
    MemoryFile::position_ = view_ + end_;
  }
  MemoryFile::Close();
}

bool MemoryFileStream::MakeRoom(unsigned long long end) {
  if (writable_ && view_ != nullptr && end <= capacity_) return true;
  // Extend keeps the bytes in use and maps at least the current view again, writable.
  const unsigned long long keep = capacity_ > end ? capacity_ : end;
  if (!Extend(keep, 0)) return false;
  writable_ = true;
  return true;
}

HRESULT MemoryFileStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (pv == nullptr || pcbRead == nullptr) return STG_E_INVALIDPOINTER;
  const unsigned long long available = at_ < end_ ? end_ - at_ : 0;
  const ULONG n = available < cb ? static_cast<ULONG>(available) : cb;
  if (n > 0) memcpy(pv, view_ + at_, n);
  at_ += n;
  *pcbRead = n;
  return at_ >= end_ ? S_FALSE : S_OK;
}

HRESULT MemoryFileStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (pv == nullptr) return STG_E_INVALIDPOINTER;
  if (pcbWritten != nullptr) *pcbWritten = 0;
  if (cb == 0) return S_OK;
  unsigned long long last;
  if (__builtin_add_overflow(at_, static_cast<unsigned long long>(cb), &last)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  if (!MakeRoom(last)) return LastErrorResult();
  // A write after a gap past the end fills the gap with zeros (a grown memory block holds garbage).
  if (at_ > end_) memset(view_ + end_, 0, static_cast<size_t>(at_ - end_));
  memcpy(view_ + at_, pv, cb);
  at_ = last;
  if (last > end_) end_ = last;
  MemoryFile::position_ = view_ + end_;
  if (pcbWritten != nullptr) *pcbWritten = cb;
  return S_OK;
}

HRESULT MemoryFileStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  long long base;
  switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<long long>(at_); break;
    case STREAM_SEEK_END: base = static_cast<long long>(end_); break;
    default: return E_INVALIDARG;
  }
  long long target;
  if (!SeekTarget(move.QuadPart, base, target)) return STG_E_INVALIDFUNCTION;
  at_ = static_cast<unsigned long long>(target);
  if (newPosition != nullptr) newPosition->QuadPart = at_;
  return S_OK;
}

HRESULT MemoryFileStream::SetSize(ULARGE_INTEGER size) {
  const unsigned long long want = size.QuadPart;
  if (want > end_) {
    if (!MakeRoom(want)) return LastErrorResult();
    memset(view_ + end_, 0, static_cast<size_t>(want - end_));
  }
  end_ = want;
  if (grown_) MemoryFile::position_ = view_ + end_;
  return S_OK;
}

HRESULT MemoryFileStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                 ULARGE_INTEGER* pcbWritten) {
  return CopyStream(this, target, cb, pcbRead, pcbWritten);
}

HRESULT MemoryFileStream::Commit(DWORD flags) {
  if (flags != 0) return E_NOTIMPL;
  return Flush() ? S_OK : LastErrorResult();
}

HRESULT MemoryFileStream::Stat(STATSTG* statstg, DWORD flags) {
  if (statstg == nullptr) return E_POINTER;
  if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) return E_NOTIMPL;
  memset(statstg, 0, sizeof(*statstg));
  statstg->type = STGTY_STREAM;
  if (!IsMemoryOnly() && !GetFileInfoByHandle(GetPath(), file_, *statstg)) return LastErrorResult();
  statstg->cbSize.QuadPart = end_;
  const bool readOnly = mode_ == ModeReadMap || mode_ == ModeQuery || mode_ == ModeReadBackup;
  statstg->grfMode = readOnly ? STGM_READ : STGM_READWRITE;
  if (flags == STATFLAG_DEFAULT) return CopyName(GetPath(), statstg->pwcsName);
  return S_OK;
}

// ---- VerifiedChunk ----

VerifiedChunk::VerifiedChunk(const File& file, unsigned long long offset, unsigned long long length)
    : path_(file.GetName()) {
  const long long size = file.GetSize();
  size_ = size < 0 ? 0 : size;
  const auto total = static_cast<unsigned long long>(size_);
  offset_ = offset < total ? offset : total;
  length_ = length < total - offset_ ? length : total - offset_;
}

bool VerifiedChunk::ToNextChunk() {
  const auto total = static_cast<unsigned long long>(size_);
  unsigned long long next;
  if (__builtin_add_overflow(offset_, length_, &next) || next > total) next = total;
  offset_ = next;
  if (length_ > total - offset_) length_ = total - offset_;
  return length_ != 0;
}

// ---- FileChunkStream ----

FileChunkStream::FileChunkStream(const VerifiedChunk& chunk)
    : offset_(chunk.GetOffset()), length_(chunk.GetLength()), left_(chunk.GetLength()) {
  memset(&stat_, 0, sizeof(stat_));
  stat_.type = STGTY_STREAM;
  stat_.cbSize.QuadPart = length_;
  const WideStr path(chunk.GetPath());
  IStream* inner = nullptr;
  const HRESULT made = SHCreateStreamOnFileEx(path.GetStr(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr, &inner);
  if (FAILED(made)) {
    status_ = made;
    if (inner != nullptr) inner->Release();
    return;
  }
  if (inner == nullptr) {
    status_ = E_POINTER;
    return;
  }
  inner_ = inner;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<long long>(offset_);
  const HRESULT seek = inner_->Seek(at, STREAM_SEEK_SET, nullptr);
  if (FAILED(seek)) status_ = seek;
}

FileChunkStream::~FileChunkStream() {
  if (inner_ != nullptr) inner_->Release();
}

HRESULT FileChunkStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  ULONG counted = 0;
  HRESULT result = status_;
  if (inner_ != nullptr && status_ == 0 && left_ > 0) {
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    const ULONG ask = left_ < cb ? static_cast<ULONG>(left_) : cb;
    ULONG reported = 0;
    result = inner_->Read(pv, ask, &reported);
    counted = FAILED(result) ? 0 : reported < ask ? reported : ask;
    left_ -= counted;
  }
  if (pcbRead != nullptr) *pcbRead = counted;
  return result;
}

HRESULT FileChunkStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  const long long m = move.QuadPart;
  const unsigned long long pos = length_ - left_;
  unsigned long long next = pos;
  HRESULT result = status_;
  switch (origin) {
    case STREAM_SEEK_SET:
      if (m < 0) result = STG_E_INVALIDFUNCTION;
      else next = static_cast<unsigned long long>(m) < length_ ? static_cast<unsigned long long>(m) : length_;
      break;
    case STREAM_SEEK_CUR:
      if (m >= 0) {
        next = static_cast<unsigned long long>(m) > left_ ? length_ : pos + static_cast<unsigned long long>(m);
      } else {
        const unsigned long long back = 0ull - static_cast<unsigned long long>(m);
        if (back > pos) result = STG_E_INVALIDFUNCTION;
        else next = pos - back;
      }
      break;
    case STREAM_SEEK_END:
      if (m < 0) next = length_;
      else if (static_cast<unsigned long long>(m) <= length_) next = length_ - static_cast<unsigned long long>(m);
      else result = STG_E_INVALIDFUNCTION;
      break;
    default: result = STG_E_INVALIDFUNCTION; break;
  }
  if (newPosition != nullptr) newPosition->QuadPart = next;
  if (FAILED(result) || inner_ == nullptr) return FAILED(result) ? result : E_POINTER;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<long long>(offset_ + next);
  const HRESULT seek = inner_->Seek(at, STREAM_SEEK_SET, nullptr);
  if (FAILED(seek)) return seek;
  left_ = length_ - next;
  return seek;
}

HRESULT FileChunkStream::Stat(STATSTG* statstg, DWORD) {
  if (statstg == nullptr) return E_POINTER;
  *statstg = stat_;
  return S_OK;
}

HRESULT FileChunkStream::Clone(IStream** stream) {
  if (stream == nullptr) return E_POINTER;
  return ComStreamBase::Clone(stream);
}

}  // namespace QivGuiBase
