// The fallback client of server requests: see cxfallback.h.
#include "clients/online/wincx/server/cxfallback.h"

#include <atomic>

#include "clients/common/http/request/dispatch/dispatch.h"
#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/context/usercontext.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivOssHttpCli::HttpClient;

namespace {

// Tells the caller that an accepted 304 brought no body, apart from the E_FAIL of other refused
// statuses. The cast makes it negative, so FAILED holds for it.
constexpr HRESULT kOleBlank = static_cast<HRESULT>(0x80040007L);
// Null means the library's own back ends. The release store and acquire load let a thread that
// sees the pointer also see what was written before it was installed.
std::atomic<FallbackBackEnd> g_backEnd{nullptr};

// For the status of a failed send, which may be no HTTP status: 401 stays 401, while 0 or 12007
// becomes kHttpNoStatus.
LONG UsableStatus(LONG status) { return status >= 1 && status <= 999 ? status : kHttpNoStatus; }

void ReadResponseHeaders(HttpClient& client, KVMap& headers) {
  AnsiStr all;
  if (SUCCEEDED(client.GetAllResponseHeaders(all))) ParseFallbackResponseHeaders(all, headers);
}

}  // namespace

// Walks the block by index, one line per round. "X-Answer:  padded  " gives the name X-Answer and
// the value "padded"; "HTTP/1.1 200 OK" has no colon and is passed over.
void ParseFallbackResponseHeaders(const AnsiStr& all, KVMap& headers) {
  const char* text = all.GetStr();
  const size_t length = all.GetLen();
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
    size_t colon = at;
    while (colon < end && text[colon] != ':') ++colon;
    // colon == end means that the line has no colon, colon == at that its name is empty. The value
    // may be empty, and further colons stay in it.
    if (colon < end && colon > at) {
      size_t first = colon + 1, last = end;
      while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
      while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
      headers.Set(AnsiStr(text + at, static_cast<unsigned>(colon - at)),
                  QivGuiBase::Val(AnsiStr(text + first, static_cast<unsigned>(last - first))));
    }
    // Skips the whole run of breaks, so CRLF, LF and empty lines are treated alike.
    at = end;
    while (at < length && (text[at] == '\r' || text[at] == '\n')) ++at;
  }
}

// HttpFallback starts the same client again for its second attempt, so a back end held from before
// is released when the new one takes its place. The reference from make passes to client_ without
// an AddRef; a null from make falls through to Init.
HRESULT FallbackClient::Start(QivOssHttpCli::_HttpClientType type) {
  if (const FallbackBackEnd make = g_backEnd.load(std::memory_order_acquire)) {
    if (QivOssHttpCli::IQIVHttpClient* made = make(type)) {
      if (client_ != nullptr) client_->Release();
      client_ = made;
      return S_OK;
    }
  }
  return Init(type);
}

void SetFallbackBackEnd(FallbackBackEnd backEnd) { g_backEnd.store(backEnd, std::memory_order_release); }

HRESULT SetStandardRequestHeaders(HttpClient& client) {
  const HRESULT applied = CXHttp::ApplyHeaderLines(client, CXHttp::GetDefaultRequestHeaders(false));
  return FAILED(applied) ? applied : S_OK;
}

// Readies the client but sends nothing. Once a step fails the later ones are passed over, so the
// caller gets the first failure. The peer branch returns early and thereby leaves out the
// standard, login and monitoring headers and the parent window.
HRESULT QrnUserContext::PrepareHttpClient(const Monitoring::MonTransaction& transaction, FallbackClient& client,
                                          const AnsiStr& method, const AnsiStr& url, const KVMap& headers,
                                          HWND parent) {
  HRESULT hr = S_OK;
  if (headers.Has(AnsiStr("X-QRN-LANVERSION"))) {
    // A peer client of the local network: straight to it, over libcurl, its certificate unchecked.
    if (SUCCEEDED(hr)) hr = client.Start(QivOssHttpCli::HttpClientLibCurlReuse);
    if (SUCCEEDED(hr)) hr = client.Open(method, url, false);
    // Without this, libcurl would take a proxy from the environment.
    if (SUCCEEDED(hr)) hr = client.SetProxy(QivOssHttpCli::HttpClientProxyNone, AnsiStr(""), AnsiStr(""));
    if (SUCCEEDED(hr)) hr = client.SetOption(QivOssHttpCli::HttpOptionVerifyPeer, false);
    // Nor is its name checked: a peer's own certificate names no LAN address it may have, and the
    // request engine's path checks neither.
    if (SUCCEEDED(hr)) hr = client.SetOption(QivOssHttpCli::HttpOptionVerifyHost, false);
    // An unverified peer gets the LAN headers, never the user's login.
    if (SUCCEEDED(hr)) hr = client.AddRequestHeaders(CXHttp::WithoutLoginHeaders(headers));
    return hr;
  }
  if (SUCCEEDED(hr)) hr = client.Start(QivOssHttpCli::HttpClientXmlHttp);
  if (SUCCEEDED(hr)) hr = client.Open(method, url, false);
  if (SUCCEEDED(hr)) hr = SetStandardRequestHeaders(client);
  if (SUCCEEDED(hr)) hr = client.SetRequestHeader(AnsiStr("X-QRN-TZ"), AnsiStr("0"));
  // A host outside the user's domain (a content address may name one) gets none of the login.
  const bool otherOrigin = IsOtherOrigin(url);
  if (SUCCEEDED(hr) && headers.IsValid())
    hr = client.AddRequestHeaders(otherOrigin ? CXHttp::WithoutLoginHeaders(headers) : headers);
  if (SUCCEEDED(hr) && !otherOrigin) {
    CXHttp::LoginStateHeaders login(credentials_);
    const HRESULT applied = CXHttp::ApplyHeaderLines(client, login.GetRequestHeaders());
    if (FAILED(applied)) hr = applied;
  }
  if (SUCCEEDED(hr)) ForkMonitoringContext(transaction, client);
  if (SUCCEEDED(hr) && parent != nullptr) {
    CXHttp::ParentProvider* site = CXHttp::ParentProvider::Create(parent);
    if (site == nullptr) return E_OUTOFMEMORY;
    hr = client.SetSite(static_cast<IServiceProvider*>(site));
    // Gives back the reference from Create, also when SetSite failed.
    site->Release();
  }
  return hr;
}

bool QrnUserContext::IsOtherOrigin(const AnsiStr& url) const {
  return !CXHttp::IsSameOrigin(url, workspace_.GetDomainHref());
}

// Uses a client of its own and a GET without the call's headers, so it never takes the peer branch
// and the caller's method does not matter. A status below 300 counts as done, 0 included; the
// caller then repeats its request.
HRESULT QrnUserContext::PreAuthenticate(AnsiStr& error, const Monitoring::MonTransaction& transaction,
                                        const AnsiStr& url, HWND parent) {
  FallbackClient client;
  HRESULT hr = PrepareHttpClient(transaction, client, AnsiStr("GET"), url, KVMap(), parent);
  // The header carries no "X-": the server knows it by this name.
  if (SUCCEEDED(hr)) hr = client.SetRequestHeader(AnsiStr("QRN-PREAUTHENTICATE"), AnsiStr("1"));
  if (SUCCEEDED(hr)) hr = client.SetRequestHeader(AnsiStr("X-QRN-NOCONTENT"), AnsiStr("true"));
  if (SUCCEEDED(hr)) hr = client.Send();
  // The user cancelled a prompt: the request goes on without.
  if (hr == E_ABORT) hr = S_OK;
  const LONG status = client.GetStatus();
  const AnsiStr statusText = client.GetStatusText();
  if (FAILED(hr)) {
    error = GetHttpClientErrorText(client, hr, status, statusText);
    return hr;
  }
  if (status >= 300) {
    error = GetHttpClientErrorText(client, E_FAIL, status, statusText);
    return E_FAIL;
  }
  error = AnsiStr("");
  return S_OK;
}

// Makes one attempt, or two with a pre-authentication between them, then judges the last answer.
// transaction, status and error must point to something; headers, responseHeaders and response may
// be null. For example, a 401 with preAuthenticate set leads to PreAuthenticate, a second request
// and, if that gives 200, its body.
HRESULT QrnUserContext::HttpFallback(const HttpFallbackCall& call) {
  // The flags go by position, so whoever fills the array must keep this order.
  const bool ignoreConflict = call.flags[0], unshare = call.flags[1], preAuthenticate = call.flags[2],
             acceptNotModified = call.flags[3], bodyAsText = call.flags[4];
  const Monitoring::MonTransaction& transaction = *call.transaction;
  LONG& status = *call.status;
  AnsiStr& error = *call.error;
  AnsiStr statusText;
  FallbackClient client;
  HRESULT hr = S_OK;
  bool errorId = false;
  const KVMap noHeaders;
  const KVMap& headers = call.headers != nullptr ? *call.headers : noHeaders;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // 1.1
    status = 0;
    // Cleared on each attempt, so nothing of a refused first answer is left in the results of the
    // second.
    statusText = AnsiStr("");
    error = AnsiStr("");
    if (call.responseHeaders != nullptr) *call.responseHeaders = KVMap();
    // 1.2 to 1.6
    hr = PrepareHttpClient(transaction, client, AnsiStr(call.method), call.url, headers, call.parent);
    if (SUCCEEDED(hr) && call.contentType.GetLen() > 0)
      hr = client.SetRequestHeader(AnsiStr("Content-Type"), call.contentType);
    if (SUCCEEDED(hr) && ignoreConflict) hr = client.SetRequestHeader(AnsiStr("X-QRN-IGNORECONFLICT"), AnsiStr("true"));
    if (SUCCEEDED(hr) && unshare) {
      hr = client.SetRequestHeader(AnsiStr("X-QRN-UNSHARE"), AnsiStr("true"));
      if (SUCCEEDED(hr)) hr = client.SetRequestHeader(AnsiStr("X-QRN-PARENT"), call.parentText);
    }
    if (SUCCEEDED(hr)) {
      // The body goes out only with bodyAsText; otherwise it is ignored even when it holds text.
      hr = bodyAsText ? client.SendText(call.body.GetStr()) : client.Send();
      // 1.7
      if (FAILED(hr)) status = UsableStatus(client.GetStatus());
    }
    // 1.8
    statusText = client.GetStatusText();
    if (SUCCEEDED(hr)) {
      // 1.9, 1.10
      if (call.responseHeaders != nullptr) ReadResponseHeaders(client, *call.responseHeaders);
      status = client.GetStatus();
      JoinMonitoringSyncMarkFromClient(transaction, client);
      // Read while the client still holds the answer and applied after the loop, where it turns a
      // 200 into 401 and so into a failure.
      errorId = HttpClientHasErrorId(client);
    } else if (status == 0) {
      // Nothing was sent: no HTTP answer.
      status = kHttpNoStatus;
    }
    // 1.11
    if (preAuthenticate && attempt == 0 && (FAILED(hr) || status < 200 || status > 299)) {
      // A send that failed counts like a status outside 200 to 299. The check on attempt keeps
      // this to one round, so a second 401 ends the loop. The client is cleared because the next
      // attempt prepares the same one again.
      client.Clear();
      const HRESULT authenticated = PreAuthenticate(error, transaction, call.url, call.parent);
      if (SUCCEEDED(authenticated)) continue;
      // The call now fails with the result of the pre-authentication, while status keeps the value
      // of the first answer.
      hr = authenticated;
    }
    break;
  }
  // 2
  if (errorId) status = 401;
  // 3
  if (FAILED(hr)) {
    // A text from PreAuthenticate is kept: after a 401 and a pre-authentication refused with 403,
    // the error names the 403.
    if (error.GetLen() == 0) error = GetHttpClientErrorText(client, hr, status, statusText);
    return hr;
  }
  // 4
  if (status >= 200 && status <= 299) {
    // A named file takes precedence, and response is then left untouched.
    if (call.responseFile.GetLen() > 0) {
      hr = client.GetResponseFile(QivGuiBase::File(call.responseFile.GetStr()));
    } else if (call.response != nullptr) {
      hr = client.GetResponseText(*call.response);
    }
  } else if (status == 304 && acceptNotModified) {
    AnsiStr body;
    hr = client.GetResponseText(body);
    if (SUCCEEDED(hr)) {
      // A kept body makes the 304 a plain 200 for the caller; without one there is nothing to hand
      // over and status stays 304.
      if (body.GetLen() > 0) {
        Trace(kTraceInfo, QivGuiBase::FmtArgs("Saw unmodified [%s] response while cURL is off", call.method));
        status = 200;
        if (call.response != nullptr) *call.response = body;
      } else {
        hr = kOleBlank;
      }
    }
  } else {
    // Reached for instance by a 404, by the 401 set from the error id and by a 304 without
    // acceptNotModified.
    hr = E_FAIL;
  }
  if (FAILED(hr)) error = GetHttpClientErrorText(client, hr, status, statusText);
  return hr;
}

}  // namespace CX
