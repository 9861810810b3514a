// The WebDAV interface of the user context: the seven verbs over HTTP operations, and the lock and
// unlock of the sync engine's upload on both the request engine and the fallback client.
#include <new>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/server/cxfallback.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/context/usercontext.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

namespace {

// An exclusive write lock without owner.
const char kLockBody[] =
    "<?xml version=\"1.0\"?><lockinfo xmlns=\"DAV:\"><locktype><write/></locktype><lockscope><exclusive/></lockscope>"
    "<owner></owner></lockinfo>";

// Keeps 1 to 999 and turns the rest into kHttpNoStatus: 404 stays 404, while 0, -1 and 1000 are
// replaced. Callers thus get one value for an answer without a usable status.
LONG UsableStatus(LONG status) { return status >= 1 && status <= 999 ? status : kHttpNoStatus; }

// The part before the first "$" (the whole text without one).
AnsiStr BeforeDollar(const AnsiStr& address) {
  const char* text = address.GetStr();
  // "A.1$2" gives "A.1", and a text that starts with "$" gives an empty one.
  for (unsigned i = 0; i < address.GetLen(); ++i)
    if (text[i] == '$') return AnsiStr(text, i);
  return address;
}

// The server may answer a lock of the same path for another object: the upload must not go on then.
HRESULT CheckIdentity(const AnsiStr& expected, const AnsiStr& returned, AnsiStr& error) {
  // A server that names no object is accepted, so the check works just for answers with the
  // address header.
  if (returned.GetLen() == 0) return S_OK;
  const AnsiStr wanted = BeforeDollar(expected);
  const AnsiStr got = BeforeDollar(returned);
  // The parts from "$" on do not count: "A.1$2" and "A.1$5" are the same object, while "A.1$2" and
  // "A.2$2" give E_UNEXPECTED and an error text with both short forms.
  if (wanted == got) return S_OK;
  error = QivGuiBase::FmtArgs("Identity changed from [%s] to [%s]", wanted.GetStr(), got.GetStr());
  return E_UNEXPECTED;
}

// A header of the fallback client's answer: absent is empty, any other failure is one.
HRESULT ReadClientHeader(QivOssHttpCli::HttpClient& client, const char* name, AnsiStr& value) {
  value = AnsiStr("");
  const HRESULT read = client.GetResponseHeader(AnsiStr(name), value);
  if (read == QivOssHttpCli::kHttpNotFound) {
    // Cleared again, so that nothing the failed read may have left in value is taken for a header.
    value = AnsiStr("");
    return S_OK;
  }
  return read;
}

// Both parts are needed: 200 with an empty token is no lock, since without a token it could not be
// unlocked, and neither is another success status such as 204.
bool IsLock(LONG status, const AnsiStr& token) { return (status == 200 || status == 201) && token.GetLen() > 0; }

}  // namespace

// The one way of all seven verbs. It wraps the request in a counted HttpOperation and runs it here
// or on a thread of its own. A failure code means that the operation could not be made or started;
// how the request itself went is told to the processor.
HRESULT QrnUserContext::DavRequest(const AnsiStr& url, const AnsiStr& method, bool withBody, bool asynchronous,
                                   bool secondFlag, const Monitoring::MonTransaction& transaction,
                                   IHttpRequestProvider* provider, IHttpResponseProcessor* processor) {
  // 1 to 3
  const AnsiStr context = asynchronous ? transaction.Fork() : AnsiStr("");
  // The fork above is made on the calling thread and passed on as text, so the new thread does not
  // depend on the caller's transaction object, which may be gone by then.
  IHttpOperationHost* host = MakeOperationHost(this);
  if (host == nullptr) return E_OUTOFMEMORY;
  auto* operation =
      new (std::nothrow) HttpOperation(url, method, withBody, secondFlag, context, provider, processor, host);
  // Gives up this method's reference whether or not the operation was made. An operation that was
  // made must therefore hold one of its own.
  host->HostRelease();
  if (operation == nullptr) return E_OUTOFMEMORY;
  WatchHttpOperation(*operation);
  // Run ends before this branch returns, so the single release is enough. S_OK comes back even
  // when the server answered with an error or could not be reached.
  if (!asynchronous) {
    // 5: the outcome goes to the processor only.
    operation->Run(transaction);
    operation->Release();
    return S_OK;
  }
  // 4: the thread holds a reference of its own from its start to its end.
  operation->AddRef();
  bool started = false;
  // This switch takes the path of a thread that does not start. It sets the last error itself,
  // because HrFromSystem below builds the failure code from it.
  if (HttpOperationStartFails())
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  else
    started = operation->Start();
  if (!started) {
    // Read before the releases, which may run destructors that change the thread's last error. Two
    // releases follow: one for the reference meant for the thread that did not start, one for the
    // creator's own.
    const HRESULT failed = KroBase::HrFromSystem();
    operation->Release();
    operation->Release();
    return failed;
  }
  // The handle must be read while this method still holds its reference: a quick thread may
  // already have ended and dropped its own, and the release below would then be the last.
  NoteHttpOperationThread(operation->GetHandle());
  operation->Release();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE QrnUserContext::Get(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                              IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                              bool asynchronous, bool secondFlag) {
  // Get and Post both pass an empty method. What sets them apart is the body flag, false here and
  // true for Post, while the other verbs are named.
  return DavRequest(url, AnsiStr(""), false, asynchronous, secondFlag, transaction, provider, processor);
}
HRESULT STDMETHODCALLTYPE QrnUserContext::Put(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                              IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                              bool asynchronous, bool secondFlag) {
  return DavRequest(url, AnsiStr("PUT"), true, asynchronous, secondFlag, transaction, provider, processor);
}
HRESULT STDMETHODCALLTYPE QrnUserContext::Post(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                               IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                               bool asynchronous, bool secondFlag) {
  return DavRequest(url, AnsiStr(""), true, asynchronous, secondFlag, transaction, provider, processor);
}
HRESULT STDMETHODCALLTYPE QrnUserContext::Lock(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                               IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                               bool asynchronous, bool secondFlag) {
  // The body comes from the provider. The fixed lock body above is used by HttpLock alone.
  return DavRequest(url, AnsiStr("LOCK"), true, asynchronous, secondFlag, transaction, provider, processor);
}
HRESULT STDMETHODCALLTYPE QrnUserContext::Unlock(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                                 IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                                 bool asynchronous, bool secondFlag) {
  return DavRequest(url, AnsiStr("UNLOCK"), true, asynchronous, secondFlag, transaction, provider, processor);
}
HRESULT STDMETHODCALLTYPE QrnUserContext::MkCol(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                                IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                                bool asynchronous, bool secondFlag) {
  return DavRequest(url, AnsiStr("MKCOL"), true, asynchronous, secondFlag, transaction, provider, processor);
}
HRESULT STDMETHODCALLTYPE QrnUserContext::PropFind(const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                                   IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                                   bool asynchronous, bool secondFlag) {
  // The provider supplies the property list, such as the text of NatClipPropfind, and also a
  // header like Depth.
  return DavRequest(url, AnsiStr("PROPFIND"), true, asynchronous, secondFlag, transaction, provider, processor);
}

// Locks the URL synchronously and returns the token, by the request engine or, when that is not to
// be used, by the fallback client. On the engine's path headers is also an output: it comes back
// with the standard headers added.
HRESULT QrnUserContext::HttpLock(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                 const AnsiStr& expectedAddress, KVMap& headers, AnsiStr& lockToken, LONG& status) {
  // 1
  CxHttpRequest request(153, url, CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_)));
  HRESULT hr = S_OK;
  AnsiStr address;
  // Create has three outcomes: false leads to the fallback client, true with a failed hr ends the
  // call further down, and true with success goes on with the engine.
  if (!request.Create(transaction, hr, error)) {
    // 2: the fallback client.
    FallbackClient client;
    AnsiStr statusText;
    // Zero means that no status has been seen yet. If it is still zero at the end, for example
    // because the preparation failed, it becomes kHttpNoStatus.
    status = 0;
    hr = PrepareHttpClient(transaction, client, AnsiStr("LOCK"), url, headers, nullptr);
    if (SUCCEEDED(hr)) {
      hr = client.SendText(kLockBody);
      // A send that failed may still have brought a status, which is kept for the error text.
      // After a successful send the status is read below.
      if (FAILED(hr)) status = UsableStatus(client.GetStatus());
      statusText = client.GetStatusText();
    }
    if (SUCCEEDED(hr)) {
      status = client.GetStatus();
      // An answer that carries an error id counts as 401 whatever its HTTP status was. With a 200
      // the lock test below then fails, and the caller sees a refused login rather than a lock.
      if (HttpClientHasErrorId(client)) status = 401;
      hr = ReadClientHeader(client, "Lock-Token", lockToken);
      if (SUCCEEDED(hr)) hr = ReadClientHeader(client, "X-QRN-OBJADDRESS", address);
    }
    // Only a lock that came with its token is one.
    if (SUCCEEDED(hr) && !IsLock(status, lockToken)) hr = E_FAIL;
    // The token and status are already set at this point, so a caller that gets E_UNEXPECTED for
    // another object still has the token of the lock that was made.
    if (SUCCEEDED(hr)) return CheckIdentity(expectedAddress, address, error);
    if (status == 0) status = kHttpNoStatus;
    error = GetHttpClientErrorText(client, hr, status, statusText);
    return hr;
  }
  // 3
  if (FAILED(hr)) return hr;
  CXHttp::HttpRequest* engine = request.Request();
  // 4
  CXHttp::LoginStateHeaders login(credentials_);
  KVMap defaults;
  CXHttp::MakeRequestHeaders(defaults, &login);
  // The events follow one order: 5 with the path before sending, 2 with the status after it, and
  // at the end either 0 or 16, the latter with the error text.
  request.Fire(transaction, 5, request.Target().GetPath());
  KVMap completed;
  CXHttp::AddStandardRequestHeaders(completed, &transaction, engine, headers, defaults);
  // The caller's map is replaced by the full set, the same headers that are then sent.
  headers = completed;
  // 5
  KVMap responseHeaders;
  AnsiStr response;
  const HRESULT performed =
      PerformHttpRequest(engine, url, AnsiStr("LOCK"), headers, AnsiStr(kLockBody), responseHeaders, response, status);
  // 6
  request.Fire(transaction, 2, QivGuiBase::FmtArgs("%d", static_cast<int>(status)));
  JoinMonitoringSyncMark(transaction, engine);
  // 7, 8
  status = UsableStatus(status);
  lockToken = FindHeader(responseHeaders, AnsiStr("Lock-Token"));
  address = FindHeader(responseHeaders, AnsiStr("X-QRN-OBJADDRESS"));
  // 9: only a lock that came with its token is one, on this path as on the fallback's.
  if (IsLock(status, lockToken) && SUCCEEDED(performed)) {
    // Fired before the identity check, because the request itself succeeded; a lock for another
    // object is told through the return value and the error text.
    request.Fire(transaction, 0, request.Target().GetQuery());
    return CheckIdentity(expectedAddress, address, error);
  }
  error = GetHttpErrorText(engine);
  // The engine's own failure code has priority. When the exchange worked but gave no lock, the
  // result is E_FAIL, as with 423 for a path locked by someone else or 200 without a token.
  hr = FAILED(performed) ? performed : E_FAIL;
  request.Fire(transaction, 16, error);
  return hr;
}

// Gives back a lock on the same two paths as HttpLock. The expected address is accepted but left
// unnamed, as no identity is compared here. Success is any status from 200 to 299; 204 is the
// common answer to an UNLOCK.
HRESULT QrnUserContext::HttpUnlock(AnsiStr& error, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                   const AnsiStr&, KVMap& headers, const AnsiStr& lockToken, LONG& status) {
  // 1
  CxHttpRequest request(153, url, CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_)));
  HRESULT hr = S_OK;
  if (!request.Create(transaction, hr, error)) {
    // 2
    FallbackClient client;
    hr = PrepareHttpClient(transaction, client, AnsiStr("UNLOCK"), url, headers, nullptr);
    // Set on the client itself after the preparation, so on this path the token is not added to
    // the caller's header map by this method.
    if (SUCCEEDED(hr)) hr = client.SetRequestHeader(AnsiStr("Lock-Token"), lockToken);
    if (SUCCEEDED(hr)) hr = client.Send();
    // Read whether or not the steps before it worked, so a failed preparation or send also leaves
    // a normalised status for the caller and the error text.
    status = UsableStatus(client.GetStatus());
    // A completed exchange can still be a refusal: 409 arrives with a successful hr and is turned
    // into E_FAIL here.
    if (SUCCEEDED(hr) && (status < 200 || status > 299)) hr = E_FAIL;
    if (FAILED(hr)) {
      error = GetHttpClientErrorText(client, hr, status, client.GetStatusText());
      return hr;
    }
    return S_OK;
  }
  // 3
  if (FAILED(hr)) return hr;
  CXHttp::HttpRequest* engine = request.Request();
  // 4
  CXHttp::LoginStateHeaders login(credentials_);
  KVMap defaults;
  CXHttp::MakeRequestHeaders(defaults, &login);
  request.Fire(transaction, 5, request.Target().GetPath());
  KVMap completed;
  CXHttp::AddStandardRequestHeaders(completed, &transaction, engine, headers, defaults);
  // Set after the merge, so the token passed as argument is the one that counts. Since headers is
  // then replaced by this set, the caller's map carries the token from here on.
  completed.Set(AnsiStr("Lock-Token"), QivGuiBase::Val(lockToken));
  headers = completed;
  // 5
  KVMap responseHeaders;
  AnsiStr response;
  const HRESULT performed =
      PerformHttpRequest(engine, url, AnsiStr("UNLOCK"), headers, AnsiStr(""), responseHeaders, response, status);
  // 6
  request.Fire(transaction, 2, QivGuiBase::FmtArgs("%d", static_cast<int>(status)));
  JoinMonitoringSyncMark(transaction, engine);
  // 7
  status = UsableStatus(status);
  if (status >= 200 && status <= 299) {
    request.Fire(transaction, 0, request.Target().GetQuery());
    return performed;
  }
  error = GetHttpErrorText(engine);
  // The same choice as in HttpLock: an exchange that worked but ended with, say, 403 gives E_FAIL,
  // and the caller finds the 403 in status.
  hr = FAILED(performed) ? performed : E_FAIL;
  request.Fire(transaction, 16, error);
  return hr;
}

}  // namespace CX
