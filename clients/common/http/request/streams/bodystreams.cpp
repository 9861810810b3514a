// The body streams: see bodystreams.h.
#include "clients/common/http/request/streams/bodystreams.h"

#include <cstring>

#include "plat/error.h"

namespace CXHttp {
namespace {

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu)) : E_FAIL;
}

}  // namespace

HRESULT HttpRequestStreamBase::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG HttpRequestStreamBase::AddRef() { return ++count_; }

ULONG HttpRequestStreamBase::Release() {
  const ULONG left = --count_;
  if (left == 0) delete this;
  return left;
}

HRESULT HttpRequestStreamBase::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
  return E_NOTIMPL;
}
HRESULT HttpRequestStreamBase::Commit(DWORD) { return E_NOTIMPL; }
HRESULT HttpRequestStreamBase::Revert() { return E_NOTIMPL; }
HRESULT HttpRequestStreamBase::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
HRESULT HttpRequestStreamBase::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
HRESULT HttpRequestStreamBase::Clone(IStream**) { return E_NOTIMPL; }

HRESULT SeekWithin(uint64_t& position, uint64_t length, int64_t by, DWORD origin) {
  if (origin == STREAM_SEEK_SET) {
    if (by >= 0) position = static_cast<uint64_t>(by) > length ? length : static_cast<uint64_t>(by);
    return S_OK;
  }
  if (origin != STREAM_SEEK_CUR && origin != STREAM_SEEK_END) return E_UNEXPECTED;
  const uint64_t base = origin == STREAM_SEEK_CUR ? position : length;
  if (by >= 0) {
    if (static_cast<uint64_t>(by) <= UINT64_MAX - base) position = base + static_cast<uint64_t>(by);
  } else {
    const uint64_t back = static_cast<uint64_t>(-(by + 1)) + 1;
    if (back <= base) position = base - back;
  }
  return S_OK;
}

HttpRequestBufferPullStream::HttpRequestBufferPullStream(const void* buffer, uint64_t length)
    : buffer_(static_cast<const char*>(buffer)), length_(buffer != nullptr ? length : 0) {}

HRESULT HttpRequestBufferPullStream::Read(void* buffer, ULONG requested, ULONG* read) {
  if (buffer == nullptr || read == nullptr) return E_POINTER;
  const uint64_t left = position_ < length_ ? length_ - position_ : 0;
  const ULONG count = static_cast<ULONG>(left < requested ? left : requested);
  if (count > 0) std::memcpy(buffer, buffer_ + position_, count);
  position_ += count;
  *read = count;
  return S_OK;
}

HRESULT HttpRequestBufferPullStream::Write(const void*, ULONG, ULONG*) { return E_UNEXPECTED; }

HRESULT HttpRequestBufferPullStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  const HRESULT result = SeekWithin(position_, length_, move.QuadPart, origin);
  if (SUCCEEDED(result) && newPosition != nullptr) newPosition->QuadPart = position_;
  return result;
}

HRESULT HttpRequestBufferPullStream::SetSize(ULARGE_INTEGER) { return E_UNEXPECTED; }

HRESULT HttpRequestBufferPullStream::Stat(STATSTG* stat, DWORD) {
  if (stat == nullptr) return E_POINTER;
  stat->cbSize.QuadPart = length_;
  return S_OK;
}

HttpRequestFilePushStream::HttpRequestFilePushStream(const QivGuiBase::File& file) : file_(file) {}

HttpRequestFilePushStream::~HttpRequestFilePushStream() {
  if (opened_) target_.Close();
}

HRESULT HttpRequestFilePushStream::Read(void*, ULONG, ULONG*) { return E_UNEXPECTED; }

HRESULT HttpRequestFilePushStream::Write(const void* data, ULONG size, ULONG* written) {
  if (data == nullptr || written == nullptr) return E_POINTER;
  *written = 0;
  if (!opened_) {
    if (!target_.Open(file_, sizeHint_)) return LastErrorResult();
    opened_ = true;
  }
  if (size == 0) return S_OK;
  if (!target_.Write(data, size)) return LastErrorResult();
  written_ += size;
  *written = size;
  return S_OK;
}

HRESULT HttpRequestFilePushStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  if (move.QuadPart != 0) return E_UNEXPECTED;
  if (origin == STREAM_SEEK_CUR) {
    if (newPosition != nullptr) newPosition->QuadPart = 0;
    return S_OK;
  }
  if (origin != STREAM_SEEK_SET) return E_UNEXPECTED;
  if (opened_) {
    if (start_ != 0) {
      if (!target_.CutBack(start_)) return LastErrorResult();
    } else {
      target_.Close();
      opened_ = false;
      if (!target_.Open(file_, sizeHint_)) return LastErrorResult();
      opened_ = true;
    }
    written_ = start_;
  }
  if (newPosition != nullptr) newPosition->QuadPart = start_;
  return S_OK;
}

HRESULT HttpRequestFilePushStream::SetSize(ULARGE_INTEGER size) {
  sizeHint_ = size.QuadPart;
  return S_OK;
}

HRESULT HttpRequestFilePushStream::Stat(STATSTG*, DWORD) { return E_NOTIMPL; }

}  // namespace CXHttp
