// The pieces of the HTTP operation that stand apart from its transports: the read-only stream over
// a provider's body (of the whole request or of one chunk), the result of an HTTP status, and the
// merge of two blocks of header lines.
#pragma once

#include <atomic>
#include <cstdint>

#include "clients/online/wincx/transfers/ioobjects.h"
#include "plat/com.h"

namespace CX {

// Reads length bytes of the provider's body from its start offset on; it links the provider.
class HttpStream final : public IStream {
 public:
  HttpStream(IHttpRequestProvider* provider, uint64_t length, uint64_t startOffset);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override;

 private:
  ~HttpStream();

  std::atomic<ULONG> count_{1};
  IHttpRequestProvider* provider_;
  uint64_t length_;
  uint64_t start_;
  uint64_t rest_;
  STATSTG stat_{};
};

// 2xx S_OK (206 E_UNEXPECTED); 302, 401, 407, 409 E_ACCESSDENIED; any other E_FAIL.
HRESULT HttpStatusToResult(uint32_t status);

// The lines of the first block, each replaced by the line of the same name (without regard to case)
// from the second; lines of the second block without such a name are left out. Every line ends in
// CR LF.
QivGuiBase::AnsiStr MergeRequestHeaders(const QivGuiBase::AnsiStr& first, const QivGuiBase::AnsiStr& second);

}  // namespace CX
