// A request body held in a text, read by libcurl through the stream interface without a copy.
#pragma once

#include <cstdint>

#include "clients/common/http/request/export.h"
#include "plat/com.h"
#include "qiv/gui/base/files/comstreambase.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

class CXHTTPREQUEST_API HttpRequestCURLStrStream final : public QivGuiBase::ComStreamBase {
 public:
  // Count 1 for the caller.
  explicit HttpRequestCURLStrStream(const QivGuiBase::AnsiStr& text);

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG requested, ULONG* read) override;
  // E_UNEXPECTED, as SetSize: the text is fixed.
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;

 private:
  ~HttpRequestCURLStrStream() override = default;
  QivGuiBase::AnsiStr text_;
  uint64_t position_ = 0;
  uint64_t length_ = 0;
  const char* bytes_ = nullptr;
};

}  // namespace CXHttp
