// The sync engine's two posts: the answer into a file, and a text body, gzip-compressed when asked
// and when that makes it smaller. Both follow HttpGet's pattern with event 3153 (cxhttp.cpp).
#include <memory>
#include <new>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/http/request/streams/bodystreams.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/server/cxfallback.h"
#include "plat/shlwapi.h"
#include "qiv/oss/zip/buffers/buffers.h"

namespace CX {
namespace {

// Handed to CxHttpRequest by the three posts below, so their monitoring events share one number.
constexpr LONG kPostEventBase = 153;
// Top of gzip's scale from 1 to 9: the most effort for the smallest result.
constexpr unsigned kGzipLevel = 9;

// Steps 9 to 13 of the pattern: the end event, the sync mark, the status rule and the outcome.
HRESULT FinishPost(CxHttpRequest& request, const Monitoring::MonTransaction& transaction, HRESULT performed,
                   LONG& status, AnsiStr& error) {
  CXHttp::HttpRequest* engine = request.Request();
  // The event carries the raw status, so it has to be fired before the range check below replaces
  // a value outside 1 to 999. An answer of 0 is monitored as 0 while the caller gets
  // kHttpNoStatus.
  request.Fire(transaction, 2, QivGuiBase::FmtArgs("%d", static_cast<int>(status)));
  JoinMonitoringSyncMark(transaction, engine);
  if (status < 1 || status > 999) status = kHttpNoStatus;
  // A 2xx status returns performed rather than S_OK, so a transfer that failed after its status
  // arrived still reaches the caller as a failure. Callers must test the HRESULT and not the
  // status alone.
  if (status >= 200 && status <= 299) {
    request.Fire(transaction, 0, request.Target().GetQuery());
    return performed;
  }
  error = GetHttpErrorText(engine);
  // A completed exchange with a bad status leaves performed successful: a 404 with S_OK becomes
  // E_FAIL here, while a transfer error keeps its own code.
  const HRESULT result = FAILED(performed) ? performed : E_FAIL;
  request.Fire(transaction, 16, error);
  return result;
}

}  // namespace

// Merges the caller's headers with the standard and the login-derived ones. It also fires the
// request's step 5 event, so it belongs once per request, after Create has succeeded and before
// the transfer. The posts set Content-Type on the result afterwards, which makes their contentType
// argument the last value written.
KVMap QrnUserContext::CompletePostHeaders(const Monitoring::MonTransaction& transaction, CxHttpRequest& request,
                                          const KVMap& headers) {
  CXHttp::LoginStateHeaders login(credentials_);
  KVMap defaults;
  CXHttp::MakeRequestHeaders(defaults, &login);
  request.Fire(transaction, 5, request.Target().GetPath());
  KVMap completed;
  CXHttp::AddStandardRequestHeaders(completed, &transaction, request.Request(), headers, defaults,
                                    IsOtherOrigin(request.Url()));
  return completed;
}

HRESULT QrnUserContext::HttpPostFile(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                     const AnsiStr& contentType, const AnsiStr& body, const KVMap& headers,
                                     const QivGuiBase::File& responseFile, KVMap& responseHeaders, LONG& status,
                                     HWND parent) {
  CxHttpRequest request(kPostEventBase, url, CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_)));
  HRESULT hr = S_OK;
  // Create gives two answers: false hands the call to the fallback client, while true with a
  // failed hr means that the engine was chosen but could not be set up. Both must be checked
  // before request.Request() is used.
  if (!request.Create(transaction, hr, error)) {
    // The fallback call takes a mutable header map and headers is const, hence the copy.
    KVMap requestHeaders = headers;
    // The answer goes to responseFile, but the call structure still needs a place for a response
    // text.
    AnsiStr dummy;
    HttpFallbackCall call{&error,         &transaction, "POST",   url,           contentType,
                          body,           responseFile.GetName(), AnsiStr(""),   {false, false, false, false, true},
                          &requestHeaders, &dummy,      &responseHeaders,        &status, parent};
    return HttpFallback(call);
  }
  if (FAILED(hr)) return hr;
  KVMap completed = CompletePostHeaders(transaction, request, headers);
  completed.Set(AnsiStr("Content-Type"), QivGuiBase::Val(contentType));
  // Starts as a failure, so when the stream cannot be allocated only the status is left to set,
  // and FinishPost returns E_OUTOFMEMORY.
  HRESULT performed = E_OUTOFMEMORY;
  auto* stream = new (std::nothrow) CXHttp::HttpRequestFilePushStream(responseFile);
  if (stream != nullptr) {
    performed = PerformHttpRequestStream(request.Request(), url, AnsiStr("POST"), completed, body, responseHeaders,
                                         stream, nullptr, status);
    // Drops the reference that came with new; the stream is not deleted directly because it is
    // reference counted.
    stream->Release();
  } else {
    status = kHttpNoStatus;
  }
  return FinishPost(request, transaction, performed, status, error);
}

// Posts a file straight from disk instead of loading it into a string first. The answer comes back
// as text, and the response headers are dropped.
HRESULT QrnUserContext::HttpPostFileBody(AnsiStr& error, const Monitoring::MonTransaction& transaction,
                                         const AnsiStr& url, const AnsiStr& contentType, const QivGuiBase::File& file,
                                         KVMap& headers, AnsiStr& response, LONG& status) {
  CxHttpRequest request(kPostEventBase, url, CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_)));
  HRESULT hr = S_OK;
  if (!request.Create(transaction, hr, error)) {
    // The fallback client sends the file as it is.
    FallbackClient client;
    // The SUCCEEDED tests form a chain: the first failing step skips the rest, and its code is the
    // one reported at the end.
    hr = PrepareHttpClient(transaction, client, AnsiStr("POST"), url, headers, nullptr);
    if (SUCCEEDED(hr) && contentType.GetLen() > 0) hr = client.SetRequestHeader(AnsiStr("Content-Type"), contentType);
    if (SUCCEEDED(hr)) hr = client.Get() != nullptr ? client.Get()->SendFile(file) : E_POINTER;
    // A failed send has no usable status; the 0 set here is turned into kHttpNoStatus by the range
    // check that follows.
    status = SUCCEEDED(hr) ? client.GetStatus() : 0;
    if (status < 1 || status > 999) status = kHttpNoStatus;
    // Read before the status is judged, so the caller also gets the body of an answer such as a
    // 404.
    if (SUCCEEDED(hr)) client.GetResponseText(response);
    if (SUCCEEDED(hr) && (status < 200 || status > 299)) hr = E_FAIL;
    if (FAILED(hr)) error = GetHttpClientErrorText(client, hr, status, client.GetStatusText());
    return hr;
  }
  if (FAILED(hr)) return hr;
  KVMap completed = CompletePostHeaders(transaction, request, headers);
  completed.Set(AnsiStr("Content-Type"), QivGuiBase::Val(contentType));
  IStream* body = nullptr;
  const QivGuiBase::WideStr name(file.GetName());
  // Sharing denies writers: others may read the file during the post, but the open fails if it is
  // already open for writing, and nobody can start changing the body halfway.
  HRESULT performed = SHCreateStreamOnFileEx(name.GetStr(), STGM_READ | STGM_SHARE_DENY_WRITE, FILE_ATTRIBUTE_NORMAL,
                                             FALSE, nullptr, &body);
  KVMap ignoredHeaders;
  if (SUCCEEDED(performed)) {
    performed = PerformHttpRequestWithResponse(request.Request(), url, AnsiStr("POST"), completed, body,
                                               ignoredHeaders, response, status);
    body->Release();
  } else {
    // Nothing was sent, so the engine has no error text to offer. The message comes from the open
    // failure itself, and the method returns without FinishPost, firing the closing error event on
    // its own.
    error = QivGuiBase::GetErrorMessage(static_cast<DWORD>(performed), 0, 1);
    status = kHttpNoStatus;
    request.Fire(transaction, 16, error);
    return performed;
  }
  return FinishPost(request, transaction, performed, status, error);
}

HRESULT QrnUserContext::HttpPostBuffer(AnsiStr& error, const Monitoring::MonTransaction& transaction,
                                       const AnsiStr& url, const AnsiStr& contentType, const AnsiStr& body,
                                       const KVMap& headers, AnsiStr& response, LONG& status, bool ignoreConflict,
                                       HWND parent, bool compress) {
  CxHttpRequest request(kPostEventBase, url, CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_)));
  HRESULT hr = S_OK;
  if (!request.Create(transaction, hr, error)) {
    // The fallback client never compresses.
    KVMap requestHeaders = headers;
    KVMap ignoredHeaders;
    HttpFallbackCall call{&error,          &transaction, "POST",          url,     contentType,
                          body,            AnsiStr(""),  AnsiStr(""),     {ignoreConflict, false, false, false, true},
                          &requestHeaders, &response,    &ignoredHeaders, &status, parent};
    return HttpFallback(call);
  }
  if (FAILED(hr)) return hr;
  KVMap completed = CompletePostHeaders(transaction, request, headers);
  completed.Set(AnsiStr("Content-Type"), QivGuiBase::Val(contentType));
  if (ignoreConflict) completed.Set(AnsiStr("X-QRN-IGNORECONFLICT"), QivGuiBase::Val(AnsiStr("true")));
  KVMap ignoredHeaders;
  HRESULT performed = S_OK;
  // Means that the outcome is settled, not that bytes went out: a failed allocation sets it too,
  // which keeps the plain post below from running.
  bool sent = false;
  if (compress) {
    const unsigned length = body.GetLen();
    // The buffer is no larger than the body, since a longer result would be useless. An empty body
    // still allocates one byte but skips compression and goes out through the plain post.
    std::unique_ptr<char[]> packed(new (std::nothrow) char[length == 0 ? 1 : length]);
    if (!packed) {
      performed = E_OUTOFMEMORY;
      status = kHttpNoStatus;
      sent = true;
    } else {
      // Capacity on the way in, compressed size on the way out. For "x" the capacity is 1, less
      // than gzip's own header and trailer, so the body stays plain; 10000 equal letters shrink to
      // a fraction and are sent packed.
      unsigned packedLength = length;
      // A body that does not shrink goes as it is.
      if (length > 0 &&
          SUCCEEDED(QivOssZip::DeflateBuffer2CompressedBufferGZip(body.GetStr(), length, packed.get(), packedLength,
                                                                   kGzipLevel)) &&
          packedLength < length) {
        // Set only once compression has paid off, because the plain post uses the same map and
        // must not announce gzip.
        completed.Set(AnsiStr("Content-Encoding"), QivGuiBase::Val(AnsiStr("gzip")));
        // The stream is given packed's memory, so packed has to outlive the transfer and the
        // Release below.
        auto* stream = new (std::nothrow) CXHttp::HttpRequestBufferPullStream(packed.get(), packedLength);
        if (stream == nullptr) {
          performed = E_OUTOFMEMORY;
          status = kHttpNoStatus;
        } else {
          performed = PerformHttpRequestWithResponse(request.Request(), url, AnsiStr("POST"), completed, stream,
                                                     ignoredHeaders, response, status);
          stream->Release();
        }
        sent = true;
      }
    }
  }
  if (!sent) {
    performed = PerformHttpRequest(request.Request(), url, AnsiStr("POST"), completed, body, ignoredHeaders, response,
                                   status);
  }
  return FinishPost(request, transaction, performed, status, error);
}

}  // namespace CX
