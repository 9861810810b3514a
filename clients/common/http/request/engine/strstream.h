// A request body held in a text, read by libcurl through the stream interface without a copy.
#pragma once

#include <atomic>
#include <cstdint>

#include "clients/common/http/request/export.h"
#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

class CXHTTPREQUEST_API HttpRequestCURLStrStream final : public IStream {
 public:
  // Count 1 for the caller.
  explicit HttpRequestCURLStrStream(const QivGuiBase::AnsiStr& text);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG requested, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override;

 private:
  ~HttpRequestCURLStrStream() = default;
  std::atomic<ULONG> count_{1};
  QivGuiBase::AnsiStr text_;
  uint64_t position_ = 0;
  uint64_t length_ = 0;
  const char* bytes_ = nullptr;
};

}  // namespace CXHttp
