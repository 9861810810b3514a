// The pieces of the HTTP operation that stand apart from its transports: the read-only stream over
// a provider's body (of the whole request or of one chunk), the result of an HTTP status, and the
// merge of two blocks of header lines.
#pragma once

#include <cstdint>

#include "clients/online/wincx/transfers/ioobjects.h"
#include "plat/com.h"
#include "qiv/gui/base/files/comstreambase.h"

namespace CX {

// Reads length bytes of the provider's body from its start offset on; it links the provider.
class HttpStream final : public QivGuiBase::ComStreamBase {
 public:
  HttpStream(IHttpRequestProvider* provider, uint64_t length, uint64_t startOffset);

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;

 private:
  ~HttpStream() override;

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
