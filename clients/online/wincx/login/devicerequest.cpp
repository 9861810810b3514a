// The device requests of the device-token manager's sessions and binding: see devicerequest.h.
#include "clients/online/wincx/login/devicerequest.h"

#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

void DeviceTrace(const CXCommon::IBindingReport* transaction, const AnsiStr& text) {
  if (transaction != nullptr) transaction->Report(text);
}

HRESULT CreateDeviceRequest(CXHttp::HttpRequest** out) {
  *out = nullptr;
  CXHttp::HttpRequest* made = nullptr;
  const HRESULT hr = CXHttp::CreateHttpRequest(CXCommon::GetGlobalHttpRequestSystraySession(), &made);
  if (FAILED(hr)) {
    if (made != nullptr) made->Release();
    return hr;
  }
  // A server 401 is not answered with credentials and no device token is asked for: this is the
  // device token's own request.
  made->SetChallengeRetry(false, true);
  made->SetCertificateRetry(true);
  made->SetDeviceTokenCheck(false);
  made->SetProviderTimeouts(false);
  made->SetTimeouts(10000, 0, 15000);
  *out = made;
  return S_OK;
}

HRESULT PerformDeviceExchange(CXHttp::HttpRequest* request, const char* method, const AnsiStr& url,
                              const KVMap& headers, const AnsiStr* body, LONG& status, AnsiStr& responseText) {
  KVMap responseHeaders;
  AnsiStr responseHeaderText;
  status = 0;
  responseText = AnsiStr("");
  return request->Perform(url, AnsiStr(method), &headers, nullptr, body, nullptr, &responseHeaders,
                          &responseHeaderText, &responseText, nullptr, nullptr, &status, nullptr, nullptr, nullptr,
                          nullptr, nullptr, false, 0);
}

AnsiStr CleanMessage(HRESULT hr) { return KroBase::GetCleanErrorMessage(hr, '.'); }

bool IsSuccessStatus(LONG status) { return status >= 200 && status <= 299; }

}  // namespace CX
