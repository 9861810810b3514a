// The sync engine's DELETE and PUT of a text body: HttpGet's request pattern (cxhttp.cpp) with the
// operation's own headers, and the fallback client's switches where libcurl does not serve the context.
#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/transfers/cxhttp.h"

namespace CX {
namespace {

// PUT and DELETE pass different numbers to CxHttpRequest, which keeps them apart in monitoring.
constexpr LONG kSendEventBase = 152;
constexpr LONG kDeleteEventBase = 154;

}  // namespace

// Steps 2 to 6 of both requests with the operation's own headers; the caller's map becomes the map
// that was sent.
static HRESULT SendThroughEngine(QrnUserContext& cx, CxHttpRequest& request, AnsiStr& error,
                                 const Monitoring::MonTransaction& transaction, const AnsiStr& method,
                                 KVMap& headers, const KVMap& operationHeaders, const AnsiStr& body,
                                 AnsiStr& response, LONG& status, CXHttp::LoginHeaderSource& login) {
  CXHttp::HttpRequest* engine = request.Request();
  KVMap defaults;
  CXHttp::MakeRequestHeaders(defaults, &login);
  request.Fire(transaction, 5, request.Target().GetPath());
  KVMap completed;
  CXHttp::AddStandardRequestHeaders(completed, &transaction, engine, headers, defaults, cx.IsOtherOrigin(request.Url()));
  // Keys and values come as two arrays matched by index, so operationHeaders must not change
  // between the two calls.
  QivGuiBase::Array<AnsiStr> keys = operationHeaders.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = operationHeaders.GetValues();
  // Applied after the standard headers are merged, so the operation's own value is written last
  // when the caller's map holds the same name.
  for (unsigned i = 0; i < keys.GetCount(); ++i) completed.Set(keys[static_cast<int>(i)], values[static_cast<int>(i)]);
  // The caller sees what went out, as HttpGet shows it.
  headers = completed;
  // Received because the request call needs a target, then dropped: neither operation hands
  // response headers to its caller.
  KVMap responseHeaders;
  const HRESULT performed =
      PerformHttpRequest(engine, request.Url(), method, completed, body, responseHeaders, response, status);
  // Reports the status as received; the range check comes two steps later and changes only what
  // the caller sees.
  request.Fire(transaction, 2, QivGuiBase::FmtArgs("%d", static_cast<int>(status)));
  JoinMonitoringSyncMark(transaction, engine);
  if (status < 1 || status > 999) status = kHttpNoStatus;
  if (status >= 200 && status <= 299) {
    request.Fire(transaction, 0, request.Target().GetQuery());
    return performed;
  }
  error = GetHttpErrorText(engine);
  // A refused request whose transfer went well, such as a 403 with S_OK, becomes E_FAIL; a
  // transfer failure keeps its code.
  const HRESULT result = FAILED(performed) ? performed : E_FAIL;
  request.Fire(transaction, 16, error);
  return result;
}

// Deletes the object at url. On the engine path headers is both input and output: it returns
// holding the merged set including the two headers added below. An empty parent is still sent as
// an empty X-QRN-PARENT.
HRESULT QrnUserContext::HttpDelete(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                   const AnsiStr& parent, KVMap& headers, AnsiStr& response, LONG& status) {
  CxHttpRequest request(kDeleteEventBase, url, CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_)));
  HRESULT hr = S_OK;
  if (!request.Create(transaction, hr, error)) {
    KVMap ignoredHeaders;
    // The switches go by position. DELETE turns on the second one and passes parent in its own
    // slot, with content type and body empty.
    HttpFallbackCall call{&error,   &transaction, "DELETE",        url,     AnsiStr(""),
                          AnsiStr(""), AnsiStr(""), parent,        {false, true, false, false, false},
                          &headers, &response,    &ignoredHeaders, &status, nullptr};
    return HttpFallback(call);
  }
  if (FAILED(hr)) return hr;
  KVMap own;
  own.Set(AnsiStr("X-QRN-UNSHARE"), QivGuiBase::Val(AnsiStr("true")));
  own.Set(AnsiStr("X-QRN-PARENT"), QivGuiBase::Val(parent));
  // SendThroughEngine takes the login source by reference, so this local has to live until that
  // call returns.
  CXHttp::LoginStateHeaders login(credentials_);
  return SendThroughEngine(*this, request, error, transaction, AnsiStr("DELETE"), headers, own, AnsiStr(""), response,
                           status, login);
}

// Sends body as a PUT. It differs from HttpDelete in the single own header, Content-Type, and in
// having a body; the status rule and the returned header map are the same because both end in
// SendThroughEngine.
HRESULT QrnUserContext::HttpSend(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                 const AnsiStr& contentType, const AnsiStr& body, KVMap& headers, AnsiStr& response,
                                 LONG& status) {
  CxHttpRequest request(kSendEventBase, url, CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_)));
  HRESULT hr = S_OK;
  if (!request.Create(transaction, hr, error)) {
    KVMap ignoredHeaders;
    // PUT sets the third switch, and the fifth as the posts do. The caller's own map is handed
    // over, so no copy is needed here.
    HttpFallbackCall call{&error,   &transaction, "PUT",           url,     contentType,
                          body,     AnsiStr(""),  AnsiStr(""),     {false, false, true, false, true},
                          &headers, &response,    &ignoredHeaders, &status, nullptr};
    return HttpFallback(call);
  }
  if (FAILED(hr)) return hr;
  KVMap own;
  own.Set(AnsiStr("Content-Type"), QivGuiBase::Val(contentType));
  CXHttp::LoginStateHeaders login(credentials_);
  return SendThroughEngine(*this, request, error, transaction, AnsiStr("PUT"), headers, own, body, response, status,
                           login);
}

}  // namespace CX
