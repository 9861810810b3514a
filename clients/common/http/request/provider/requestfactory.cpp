// The request factory: see requestfactory.h.
#include "clients/common/http/request/provider/requestfactory.h"

#include <new>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/provider/provider.h"

namespace CXHttp {

HRESULT CreateHttpRequest(CXCommon::HttpRequestSystraySession* session, HttpRequest** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  RefPtr<HttpRequestCallbackProviderSystray> provider =
      RefPtr<HttpRequestCallbackProviderSystray>::Adopt(HttpRequestCallbackProviderSystray::LinkCallbackProvider(session));
  if (!provider) return E_FAIL;
  auto* request = new (std::nothrow) HttpRequestCURL;
  if (request == nullptr) return E_OUTOFMEMORY;
  request->SetCallbackProvider(provider.Get());
  *out = request;
  return S_OK;
}

}  // namespace CXHttp
