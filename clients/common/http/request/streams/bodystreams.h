// The body streams a caller hands to a request: a request body in a byte buffer the caller owns, and
// a response body written into a local file.
#pragma once

#include <atomic>
#include <cstdint>

#include "clients/common/http/request/export.h"
#include "clients/common/http/request/streams/datafile.h"
#include "plat/com.h"
#include "qiv/gui/base/files/file.h"

namespace CXHttp {

// What every body stream answers alike: the interfaces, the count and the slots none of them fills.
class CXHTTPREQUEST_API HttpRequestStreamBase : public IStream {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD type) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override;

 protected:
  HttpRequestStreamBase() = default;
  virtual ~HttpRequestStreamBase() = default;

 private:
  std::atomic<ULONG> count_{1};
};

// The position a seek within a body of length bytes gives: from the start a negative move stays and
// a longer one stops at the end; from the current place or the end anything within 0 ... 2^64-1.
// E_UNEXPECTED for another origin.
CXHTTPREQUEST_API HRESULT SeekWithin(uint64_t& position, uint64_t length, int64_t move, DWORD origin);

// A request body in a caller-owned buffer; the caller keeps the buffer alive until the request is done.
class CXHTTPREQUEST_API HttpRequestBufferPullStream final : public HttpRequestStreamBase {
 public:
  // Count 1 for the caller.
  HttpRequestBufferPullStream(const void* buffer, uint64_t length);

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG requested, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;

 private:
  ~HttpRequestBufferPullStream() override = default;
  const char* buffer_;
  uint64_t length_;
  uint64_t position_ = 0;
};

// A response body written into a local file, opened by the first write with the announced size;
// rewinding to the start writes the file anew, so a repeated attempt leaves one copy of the body.
class CXHTTPREQUEST_API HttpRequestFilePushStream final : public HttpRequestStreamBase {
 public:
  // Count 1 for the caller.
  explicit HttpRequestFilePushStream(const QivGuiBase::File& file);

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG requested, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;

  uint64_t GetBytesWritten() const { return written_; }
  // Whether the target is mapped (announced below 4 MiB) or written plainly.
  bool IsMapped() const { return target_.IsMapped(); }

 private:
  ~HttpRequestFilePushStream() override;
  QivGuiBase::File file_;
  uint64_t sizeHint_ = 0;
  uint64_t written_ = 0;
  uint64_t start_ = 0;
  DataFile target_;
  bool opened_ = false;
};

}  // namespace CXHttp
