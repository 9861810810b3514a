// A stream over a block of the layer's global memory (plat/message.h). See plat/commctrl.h.
//
// The stream's size is the block's size: writing past it grows the block (GlobalReAlloc), SetSize
// resizes it, so the handle that GetHGlobalFromStream gives holds exactly the stream's bytes. Every
// access locks the block for its copy only, so its owner may lock it between calls as well.
#include <algorithm>
#include <cstring>
#include <new>

#include "com/unknown_internal.h"
#include "plat/commctrl.h"
#include "plat/message.h"

namespace QivPlat {
namespace {

constexpr size_t kStreamLimit = size_t{1} << 30;

// What GetHGlobalFromStream asks a stream for to know it is one of these; no other object answers it.
// {6A1C0E5B-3F7D-4C59-9A0E-2B61D48E7C13}
constexpr IID kIidHGlobalStream = {0x6A1C0E5Bu, 0x3F7Du, 0x4C59u, {0x9A, 0x0E, 0x2B, 0x61, 0xD4, 0x8E, 0x7C, 0x13}};

class HGlobalStream final : public QivPlatInternal::Unknown<IStream> {
 public:
  HGlobalStream(HGLOBAL block, bool movable, bool deleteOnRelease)
      : block_(block), movable_(movable), deleteOnRelease_(deleteOnRelease) {}

  HGLOBAL Block() const { return block_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IStream, IID_ISequentialStream, kIidHGlobalStream});
  }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* done) override {
    if (done != nullptr) *done = 0;
    if (buffer == nullptr && size > 0) return STG_E_INVALIDPOINTER;
    const size_t total = GlobalSize(block_);
    const size_t n = position_ >= total ? 0 : std::min<size_t>(size, total - position_);
    if (n > 0) {
      auto* bytes = static_cast<const unsigned char*>(GlobalLock(block_));
      if (bytes == nullptr) return STG_E_READFAULT;
      std::memcpy(buffer, bytes + position_, n);
      GlobalUnlock(block_);
    }
    position_ += n;
    if (done != nullptr) *done = static_cast<ULONG>(n);
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* done) override {
    if (done != nullptr) *done = 0;
    if (buffer == nullptr && size > 0) return STG_E_INVALIDPOINTER;
    if (size > kStreamLimit || position_ > kStreamLimit - size) return STG_E_MEDIUMFULL;
    if (size == 0) return S_OK;
    if (position_ + size > GlobalSize(block_) && FAILED(Resize(position_ + size))) return STG_E_MEDIUMFULL;
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block_));
    if (bytes == nullptr) return STG_E_WRITEFAULT;
    std::memcpy(bytes + position_, buffer, size);
    GlobalUnlock(block_);
    position_ += size;
    if (done != nullptr) *done = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
    long long base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(position_); break;
      case STREAM_SEEK_END: base = static_cast<long long>(GlobalSize(block_)); break;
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
    return Resize(static_cast<size_t>(size.QuadPart));
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    const size_t total = GlobalSize(block_);
    const size_t n = position_ >= total ? 0 : static_cast<size_t>(std::min<unsigned long long>(size.QuadPart, total - position_));
    ULONG done = 0;
    HRESULT hr = S_OK;
    if (n > 0) {
      auto* bytes = static_cast<const unsigned char*>(GlobalLock(block_));
      if (bytes == nullptr) return STG_E_READFAULT;
      hr = target->Write(bytes + position_, static_cast<ULONG>(n), &done);
      GlobalUnlock(block_);
    }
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
    stat->cbSize.QuadPart = GlobalSize(block_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ~HGlobalStream() override {
    if (deleteOnRelease_) GlobalFree(block_);
  }

  // A movable block keeps its handle as it grows; a fixed one (its handle is its address) cannot grow
  // under a handle that its owner still holds.
  HRESULT Resize(size_t bytes) {
    return GlobalReAlloc(block_, bytes, movable_ ? GMEM_MOVEABLE : 0) == block_ ? S_OK : STG_E_MEDIUMFULL;
  }

  HGLOBAL block_;
  bool movable_;
  bool deleteOnRelease_;
  size_t position_ = 0;
};

}  // namespace
}  // namespace QivPlat

extern "C" {

HRESULT WINAPI CreateStreamOnHGlobal(HANDLE block, BOOL deleteOnRelease, IStream** stream) {
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  const bool made = block == nullptr;
  if (made) {
    block = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (block == nullptr) return E_OUTOFMEMORY;
  }
  // GlobalLock answers for a live block of any size (GlobalSize's 0 would not tell an empty one), and
  // only a fixed block's address is its handle.
  void* address = GlobalLock(block);
  if (address == nullptr) return E_INVALIDARG;
  GlobalUnlock(block);
  auto* created = new (std::nothrow) QivPlat::HGlobalStream(block, address != block, deleteOnRelease != FALSE);
  if (created == nullptr) {
    if (made) GlobalFree(block);
    return E_OUTOFMEMORY;
  }
  *stream = created;
  return S_OK;
}

HRESULT WINAPI GetHGlobalFromStream(IStream* stream, HGLOBAL* block) {
  if (block == nullptr) return E_INVALIDARG;
  *block = nullptr;
  if (stream == nullptr) return E_INVALIDARG;
  void* own = nullptr;
  if (FAILED(stream->QueryInterface(QivPlat::kIidHGlobalStream, &own)) || own == nullptr) return E_INVALIDARG;
  auto* held = static_cast<QivPlat::HGlobalStream*>(static_cast<IStream*>(own));
  *block = held->Block();
  held->Release();
  return S_OK;
}

}  // extern "C"
