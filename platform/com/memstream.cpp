// A stream over a growable block of memory.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "com/unknown_internal.h"
#include "plat/commctrl.h"

namespace QivPlat {
namespace {

constexpr size_t kStreamLimit = size_t{1} << 30;

class MemoryStream final : public QivPlatInternal::Unknown<IStream> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IStream, IID_ISequentialStream});
  }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* done) override {
    if (buffer == nullptr && size > 0) return STG_E_INVALIDPOINTER;
    const size_t n = position_ >= bytes_.size() ? 0 : std::min<size_t>(size, bytes_.size() - position_);
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (done != nullptr) *done = static_cast<ULONG>(n);
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* done) override {
    if (done != nullptr) *done = 0;
    if (buffer == nullptr && size > 0) return STG_E_INVALIDPOINTER;
    if (size > kStreamLimit || position_ > kStreamLimit - size) return STG_E_MEDIUMFULL;
    try {
      if (position_ + size > bytes_.size()) bytes_.resize(position_ + size);
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    if (size > 0) std::memcpy(bytes_.data() + position_, buffer, size);
    position_ += size;
    if (done != nullptr) *done = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
    long long base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(position_); break;
      case STREAM_SEEK_END: base = static_cast<long long>(bytes_.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const long long target = base + move.QuadPart;
    if (target < 0 || static_cast<unsigned long long>(target) > kStreamLimit) return STG_E_SEEKERROR;
    position_ = static_cast<size_t>(target);
    if (at != nullptr) at->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > kStreamLimit) return STG_E_MEDIUMFULL;
    try {
      bytes_.resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    const size_t n = position_ >= bytes_.size() ? 0 : static_cast<size_t>(std::min<unsigned long long>(size.QuadPart, bytes_.size() - position_));
    ULONG done = 0;
    HRESULT hr = n == 0 ? S_OK : target->Write(bytes_.data() + position_, static_cast<ULONG>(n), &done);
    position_ += n;
    if (read != nullptr) read->QuadPart = n;
    if (written != nullptr) written->QuadPart = done;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ~MemoryStream() override = default;
  std::vector<unsigned char> bytes_;
  size_t position_ = 0;
};

}  // namespace
}  // namespace QivPlat

extern "C" {

HRESULT WINAPI CreateStreamOnHGlobal(HANDLE block, BOOL, IStream** stream) {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  if (block != nullptr) return E_INVALIDARG;
  auto* made = new (std::nothrow) QivPlat::MemoryStream;
  if (made == nullptr) return E_OUTOFMEMORY;
  *stream = made;
  return S_OK;
}

}  // extern "C"
