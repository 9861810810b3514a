// The HTTP service that a caller lends to the encryption client: every request of the client, to the
// product server and to the key servers, is one synchronous SendRequest on the calling thread.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/kvmap.h"

namespace QivMivdra {

// The encryption client's transport to the product server and the key servers.
struct ICryptClientHttp : public IUnknown {
  // Empty (status 0) when handed over.
  struct Response {
    QivGuiBase::KVMap headerFields;
    QivGuiBase::AnsiStr body;
    // When set, the answer's body is written into this file instead of into body.
    QivGuiBase::AnsiStr bodyFile;
    uint32_t status = 0;
    QivGuiBase::AnsiStr errorText;
  };
  // Negative: the request failed and the error text says why; otherwise status, header fields and body
  // are the answer's. Every status outside 200-299 fails.
  virtual HRESULT STDMETHODCALLTYPE SendRequest(const QivGuiBase::AnsiStr& method, const QivGuiBase::AnsiStr& url,
                                                const QivGuiBase::KVMap& headers, const QivGuiBase::AnsiStr& body,
                                                Response& response) = 0;

 protected:
  ~ICryptClientHttp() = default;
};

}  // namespace QivMivdra
