// The text body stream: see strstream.h.
#include "clients/common/http/request/streams/strstream.h"

#include <cstring>

namespace CXHttp {

HttpRequestCURLStrStream::HttpRequestCURLStrStream(const QivGuiBase::AnsiStr& text)
    : text_(text), length_(text_.GetLen()), bytes_(text_.GetStr()) {}

HRESULT HttpRequestCURLStrStream::Read(void* buffer, ULONG requested, ULONG* read) {
  if (buffer == nullptr || read == nullptr) return E_POINTER;
  uint64_t left = position_ < length_ ? length_ - position_ : 0;
  const ULONG count = static_cast<ULONG>(left < requested ? left : requested);
  if (count > 0) std::memcpy(buffer, bytes_ + position_, count);
  position_ += count;
  *read = count;
  return S_OK;
}

HRESULT HttpRequestCURLStrStream::Write(const void*, ULONG, ULONG*) { return E_UNEXPECTED; }

HRESULT HttpRequestCURLStrStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  const int64_t by = move.QuadPart;
  if (origin == STREAM_SEEK_SET) {
    if (by >= 0) position_ = static_cast<uint64_t>(by) > length_ ? length_ : static_cast<uint64_t>(by);
  } else if (origin == STREAM_SEEK_CUR || origin == STREAM_SEEK_END) {
    const uint64_t base = origin == STREAM_SEEK_CUR ? position_ : length_;
    if (by >= 0) {
      if (static_cast<uint64_t>(by) <= UINT64_MAX - base) position_ = base + static_cast<uint64_t>(by);
    } else {
      const uint64_t back = static_cast<uint64_t>(-(by + 1)) + 1;
      if (back <= base) position_ = base - back;
    }
  } else {
    return E_UNEXPECTED;
  }
  if (newPosition != nullptr) newPosition->QuadPart = position_;
  return S_OK;
}

HRESULT HttpRequestCURLStrStream::SetSize(ULARGE_INTEGER) { return E_UNEXPECTED; }

HRESULT HttpRequestCURLStrStream::Stat(STATSTG* stat, DWORD) {
  if (stat == nullptr) return E_POINTER;
  stat->cbSize.QuadPart = length_;
  return S_OK;
}

}  // namespace CXHttp
