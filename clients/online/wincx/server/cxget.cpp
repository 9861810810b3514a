// The user context's synchronous GET: through the request engine, or the fallback client where the
// engine does not serve the context; see usercontext.h.
#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/transfers/cxhttp.h"

namespace CX {

HRESULT QrnUserContext::HttpGet(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                KVMap& headers, AnsiStr& response, KVMap& responseHeaders, LONG& status, HWND parent,
                                DWORD connectMs, DWORD stallMs, DWORD totalMs) {
  // 1
  CxHttpRequest request(151, url, CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_)));
  HRESULT hr = S_OK;
  if (!request.Create(transaction, hr, error)) {
    // 2
    HttpFallbackCall call{&error,    &transaction, "GET",    url,       AnsiStr(""), AnsiStr(""), AnsiStr(""),
                          AnsiStr(""), {false, false, false, false, false}, &headers, &response, &responseHeaders,
                          &status,   parent};
    return HttpFallback(call);
  }
  // 3
  if (FAILED(hr)) return hr;
  CXHttp::HttpRequest* engine = request.Request();
  // 4
  CXHttp::LoginStateHeaders login(credentials_);
  KVMap defaults;
  CXHttp::MakeRequestHeaders(defaults, &login);
  // 5
  request.Fire(transaction, 5, request.Target().GetPath());
  // 6
  KVMap completed;
  CXHttp::AddStandardRequestHeaders(completed, &transaction, engine, headers, defaults, IsOtherOrigin(url));
  headers = completed;
  // 7
  engine->SetProviderTimeouts(false);
  engine->SetTimeouts(connectMs, stallMs, totalMs);
  // 8
  const HRESULT performed = PerformHttpRequest(engine, url, AnsiStr("GET"), headers, AnsiStr(""), responseHeaders,
                                               response, status);
  // 9
  request.Fire(transaction, 2, QivGuiBase::FmtArgs("%d", static_cast<int>(status)));
  // 10
  JoinMonitoringSyncMark(transaction, engine);
  // 11
  if (status < 1 || status > 999) status = kHttpNoStatus;
  // 12
  if (status >= 200 && status <= 299) {
    request.Fire(transaction, 0, request.Target().GetQuery());
    return performed;
  }
  // 13
  error = GetHttpErrorText(engine);
  const HRESULT result = FAILED(performed) ? performed : E_FAIL;
  request.Fire(transaction, 16, error);
  return result;
}

}  // namespace CX
