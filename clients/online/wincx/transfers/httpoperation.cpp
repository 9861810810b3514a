// The HTTP operation of a document transfer: see httpoperation.h. Its WebDAV requests are in
// davrequests.cpp.
#include "clients/online/wincx/transfers/httpoperation.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/uitexts.h"
#include "qiv/etc/tp/source/tpoutlook/errorinfo.h"
#include "qiv/gui/base/values/quote.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

namespace {

constexpr uint64_t kHttpIOEvent = 3000;
// A reference taken and dropped during destruction moves the count 90, 91, 90, so Release does not
// delete a second time.
constexpr ULONG kDestroying = 90;
// Five minutes without a wake-up, not five minutes in all: each signal from a callback starts the
// wait anew.
constexpr DWORD kWatchdogMs = 300000;
// The shortest time between two progress traces, and between two looks at Cancelled(), in the wait
// loop.
constexpr DWORD kReportMs = 2000;
constexpr ULONG kPullBlock = 0x40000;

void Fire(const MonTransaction* transaction, const AnsiStr& text, uint8_t flags = 0) {
  if (transaction != nullptr) transaction->Fire(HttpIOModule(), kHttpIOEvent, 0, flags, text);
}

AnsiStr CleanSystemMessage(HRESULT hr) {
  return QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr)));
}

// Addresses with one of these parts get no implicit lock in PerformOperation, whatever the lock
// mode says.
bool IsImportUrl(const AnsiStr& url) {
  for (const char* part : {"/importconflict/", "/importcontent/", "/importmimecontent/", "/importshare/"})
    if (std::strstr(url.GetStr(), part) != nullptr) return true;
  return false;
}

}  // namespace

// Provider, processor and host must not be null; a reference to each is held until the destructor.
// The choice of request engine is read from the host once and stays fixed for the operation's
// life.
HttpOperation::HttpOperation(const AnsiStr& url, const AnsiStr& method, bool hasBody, bool quiet,
                             const AnsiStr& parentContext, IHttpRequestProvider* provider,
                             IHttpResponseProcessor* processor, IHttpOperationHost* host)
    : QivGuiBase::Thread(AnsiStr("HttpOperation")),
      parentContext_(parentContext),
      url_(url),
      method_(method),
      hasBody_(hasBody),
      quiet_(quiet),
      useCurl_(host->IsCurlEnabled()),
      provider_(provider),
      processor_(processor),
      host_(host) {
  provider_->Link();
  processor_->Link();
  host_->HostAddRef();
}

HttpOperation::~HttpOperation() {
  if (binding_ != nullptr) binding_->Release();
  processor_->Unlink();
  provider_->Unlink();
  host_->HostRelease();
  if (wake_ != nullptr) CloseHandle(wake_);
}

// Without a method the name falls back to the verb that goes out, POST with a body and GET
// without.
AnsiStr HttpOperation::Name() const {
  const AnsiStr method = method_.GetLen() > 0 ? method_ : AnsiStr(hasBody_ ? "POST" : "GET");
  return AnsiStr("HttpOperation[") + method + "]";
}

// Relaxed order is enough, because a new reference is taken from one that is already held. Release
// needs acquire and release order so that the deleting thread sees what the others wrote.
ULONG HttpOperation::AddRef() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG HttpOperation::Release() {
  const ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // References taken and dropped while it goes never bring it to 0 again.
    count_.store(kDestroying, std::memory_order_relaxed);
    delete this;
  }
  return left;
}

HRESULT HttpOperation::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The class has several COM bases, each with its own IUnknown part. IUnknown is answered through
  // IServiceProvider every time, as COM identity requires the same pointer for each such query.
  if (iid == IID_IUnknown || iid == IID_IServiceProvider) {
    *object = static_cast<IServiceProvider*>(this);
  } else if (iid == IID_IStream || iid == IID_ISequentialStream) {
    *object = static_cast<IStream*>(this);
  } else if (iid == IID_IBindStatusCallbackEx || iid == IID_IBindStatusCallback) {
    *object = static_cast<IBindStatusCallbackEx*>(this);
  } else if (iid == IID_IHttpNegotiate) {
    *object = static_cast<IHttpNegotiate*>(this);
  } else if (iid == IID_IHttpSecurity || iid == IID_IWindowForBindingUI) {
    *object = static_cast<IHttpSecurity*>(this);
  } else if (iid == IID_IAuthenticateEx || iid == IID_IAuthenticate) {
    *object = static_cast<IAuthenticateEx*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

HRESULT HttpOperation::QueryService(REFGUID service, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Only a request that names the interface itself as the service is answered.
  if (!(service == iid)) return E_NOINTERFACE;
  return QueryInterface(iid, object);
}

bool HttpOperation::Cancelled() { return provider_->IsCancelled() || processor_->IsCancelled(); }

void HttpOperation::StatusText(int row, const char* text) { provider_->OnStatusText(GetText(row, AnsiStr(text))); }

void HttpOperation::Execute() {
  {
    // The inner block ends the transaction and the apartment before Release, which may delete the
    // object. Nothing may touch a member after that call.
    const KroBase::SinglethreadedComContext apartment;
    const MonTransaction transaction(host_->GetMonitoringNumber(), host_->GetOperationContext(),
                                     parentContext_.GetLen() > 0 ? parentContext_.GetStr() : nullptr);
    Run(transaction);
  }
  Release();
}

// Makes up to three passes: the operation, a pre-authentication round if it failed, and the
// operation again if that round succeeded. It then settles the texts and reports to the processor
// once, whatever the outcome.
void HttpOperation::Run(const MonTransaction& transaction) {
  timedOut_ = false;
  HRESULT result = PerformOperation(transaction);
  // A timeout, a file changed during the upload and the other request engine all rule out the
  // second pass. If pre-authentication fails, the result of the first pass stands.
  if (!useCurl_ && FAILED(result) && !timedOut_ && !noRetry_) {
    preAuthentication_ = true;
    const HRESULT authenticated = PerformOperation(transaction);
    // Cleared before the last pass, because the flag turns PerformOperation into the bodiless
    // round.
    preAuthentication_ = false;
    if (SUCCEEDED(authenticated)) result = PerformOperation(transaction);
  }
  if (result == E_ACCESSDENIED) errorText_ = GetText(90, AnsiStr("Authorization failed. Please login again."));
  // A cancel overrides any result, even success, as the request functions can return success after
  // stopping early.
  if (Cancelled()) {
    result = kOperationCancelled;
    errorText_ = CleanSystemMessage(result);
  }
  if (FAILED(result)) {
    if (connectionLost_) detailMessage_ = GetText(553, AnsiStr("No network connection."));
    Fire(&transaction, AnsiStr("[") + errorText_ + "] {" + detailMessage_ + "}", 16);
  }
  // The detail is preferred to the general error text, so setting detailMessage_ decides what the
  // processor is told.
  AnsiStr message = detailMessage_.GetLen() > 0 ? detailMessage_ : errorText_;
  processor_->ResponseLeave(&transaction, result, message);
}

// One pass in a fixed order: prepare, enter the provider, lock, send, leave and complete, then
// delete and unlock as needed. The cleanup runs after a failed preparation too, since a lock from
// earlier may have to be given back.
HRESULT HttpOperation::PerformOperation(const MonTransaction& transaction) {
  const bool put = method_ == AnsiStr("PUT");
  if (!put) StatusText(55, "Preparing");
  // Run can call this again on the same object, so whatever the previous pass left is cleared
  // first.
  requestHeaders_ = WideStr();
  contentSize_ = chunkOffset_ = 0;
  contentType_ = contentId_ = objectAddress_ = lockToken_ = detailMessage_ = AnsiStr();
  created_ = connectionLost_ = false;
  const AnsiStr baseHeaders = host_->GetDefaultHeaders(useCurl_);
  AnsiStr providerHeaders;
  int64_t length = 0;

  if (preAuthentication_) {
    Fire(&transaction, AnsiStr("pre-authentication"));
    HRESULT hr = provider_->RequestEnter(&transaction, length, contentType_, providerHeaders);
    // A negative length from the provider counts as 0.
    contentSize_ = length > 0 ? static_cast<uint64_t>(length) : 0;
    if (SUCCEEDED(hr)) hr = SendOperationRequest(transaction, baseHeaders, providerHeaders, false, AnsiStr());
    return hr;
  }

  HRESULT hr = provider_->PrepareRequest();
  if (SUCCEEDED(hr)) hr = provider_->PrepareContent(&transaction);
  if (SUCCEEDED(hr)) {
    hr = provider_->RequestEnter(&transaction, length, contentType_, providerHeaders);
    contentSize_ = length > 0 ? static_cast<uint64_t>(length) : 0;
  }
  const bool entered = SUCCEEDED(hr);
  if (entered) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("%s: Content Size: %lld", Name().GetStr(), static_cast<long long>(contentSize_)));
    Trace(kTraceInfo, QivGuiBase::FmtArgs("%s: Content Type: %s", Name().GetStr(), contentType_.GetStr()));
    AnsiStr what = method_.GetLen() > 0 ? method_ : AnsiStr(hasBody_ ? "POST" : "GET");
    if (contentType_.GetLen() > 0) what += AnsiStr(" ") + contentType_;
    if (hasBody_) what += QivGuiBase::FmtArgs(", size %llu", static_cast<unsigned long long>(contentSize_));
    Fire(&transaction, what);
  }
  const int mode = provider_->GetImplicitLockMode();
  bool chunked = false, implicitLock = false;
  if (entered) {
    // Chunks need all three: content larger than kChunkSize, a PUT and the provider's consent.
    // Content of exactly kChunkSize goes in one request.
    chunked = contentSize_ > kChunkSize && put && provider_->AllowsChunkedUpload();
    // Mode 1 locks before each upload, mode 0 only before a chunked one, whose separate requests
    // then all carry the lock token. The other modes take no lock here.
    implicitLock = (mode == 1 || (mode == 0 && chunked)) && !IsImportUrl(url_);
  }
  // Asked for even when the provider could not be entered, because the unlock at the end depends
  // on the token.
  if (lockToken_.GetLen() == 0) lockToken_ = provider_->GetLockToken();
  if (objectAddress_.GetLen() == 0) objectAddress_ = provider_->GetObjectAddress();
  bool locked = false;
  if (entered) {
    if (implicitLock) {
      StatusText(64, "Locking");
      Fire(&transaction, AnsiStr("implicit locking"));
      hr = Lock(transaction, url_, baseHeaders, providerHeaders);
      // Remembers which address the lock belongs to; the cleanup below asks the provider for it
      // and falls back to url_.
      provider_->SetResourceUrl(url_);
      locked = SUCCEEDED(hr);
    }
    // The id has to be taken before the first piece: each piece carries it, and SendChunked
    // compares against it after a failure.
    if (SUCCEEDED(hr) && !Cancelled() && chunked) {
      StatusText(55, "Preparing");
      hr = provider_->GetContentId(contentId_);
    }
    if (SUCCEEDED(hr)) {
      if (chunked) {
        Fire(&transaction, AnsiStr("chunked"));
        hr = SendChunked(transaction, baseHeaders, providerHeaders);
      } else {
        StatusText(226, "Uploading");
        hr = SendOperationRequest(transaction, baseHeaders, providerHeaders, false, AnsiStr());
      }
    }
  }
  // Balances RequestEnter for operations with a body, also when locking or sending failed, and
  // comes before the request is completed.
  if (hasBody_ && entered) provider_->RequestLeave(&transaction);
  if (SUCCEEDED(hr)) {
    if (!Cancelled()) provider_->OnSent(static_cast<int64_t>(contentSize_));
    hr = provider_->CompleteRequest(&transaction);
  }
  // A cancelled pass can still hold a success code, so both are needed to decide on the cleanup.
  const bool failed = FAILED(hr) || Cancelled();
  AnsiStr target = provider_->GetResourceUrl();
  if (target.GetLen() == 0) target = url_;
  // created_ is set when a LOCK or a chunk is answered with 201, so a failed upload does not leave
  // a partial resource behind. This comes before the unlock because the DELETE sends the lock
  // token. Its own result is ignored.
  if (created_ && failed && !connectionLost_) {
    StatusText(82, "Deleting");
    Fire(&transaction, AnsiStr("implicit deletion"));
    Delete(transaction, target, baseHeaders, providerHeaders);
  }
  bool unlock = false;
  // Decides whether the lock is given back. In mode 0 a chunked upload that succeeds has locked by
  // itself and unlocks; a small one that succeeds keeps any token it was given. Mode 1 keeps the
  // lock after success, 3 keeps it in any case, 4 gives it up in any case, and the rest unlock on
  // failure.
  switch (mode) {
    case 0: unlock = failed || locked; break;
    case 1: unlock = failed; break;
    case 3: unlock = false; break;
    case 4: unlock = true; break;
    default: unlock = failed; break;
  }
  if (unlock && lockToken_.GetLen() > 0) {
    if (!connectionLost_) {
      StatusText(65, "Unlocking");
      Fire(&transaction, AnsiStr("implicit unlock"));
      Unlock(transaction, target, baseHeaders, providerHeaders);
    }
    // Without a connection no UNLOCK is sent, but the provider still forgets the token and the
    // addresses that went with it.
    provider_->SetLockToken(AnsiStr());
    provider_->SetResourceUrl(AnsiStr());
    provider_->SetObjectAddress(AnsiStr());
  }
  Fire(&transaction, method_.GetLen() > 0 ? method_ : AnsiStr(hasBody_ ? "POST" : "GET"), FAILED(hr) ? 16 : 0);
  return hr;
}

// The verb sent is GET or POST, so the method goes into the query: /a?x=1 with PUT becomes
// /a?x=1&method=PUT, and /a becomes /a?method=PUT.
AnsiStr HttpOperation::RequestUrl() const {
  AnsiStr url = url_;
  if (method_.GetLen() > 0) {
    url += std::strchr(url.GetStr(), '?') != nullptr ? "&" : "?";
    url += AnsiStr("method=") + method_;
  }
  return url;
}

// Sends one request with the engine chosen at construction and returns when the answer has been
// handled. transaction_ is set just for this time; the callbacks need it to pass the response on.
HRESULT HttpOperation::SendRequest(const MonTransaction& transaction, const AnsiStr& headers) {
  if (!useCurl_) {
    transaction_ = &transaction;
    const HRESULT hr = SendRequestURLMON(headers);
    transaction_ = nullptr;
    return hr;
  }
  // S_FALSE means no verdict yet. A callback that meets an error stores a failure here, which then
  // outranks the engine's own result.
  status_ = S_FALSE;
  httpStatus_ = 0;
  connectionLost_ = false;
  errorText_ = AnsiStr();
  AnsiStr all = headers + host_->GetLoginHeaders() + MakeHeaderLine(AnsiStr("x-apm-telemetry-context"), transaction.Fork());
  CXHttp::HttpRequest* request = nullptr;
  HRESULT hr = CXHttp::CreateHttpRequest(CXCommon::GetGlobalHttpRequestSystraySession(), &request);
  if (FAILED(hr) || request == nullptr) return FAILED(hr) ? hr : E_FAIL;
  HttpStream* body = nullptr;
  const bool sendsBody = hasBody_ && !preAuthentication_;
  // An empty body is still a POST, but without a stream.
  if (sendsBody && contentSize_ > 0) {
    body = new (std::nothrow) HttpStream(provider_, contentSize_, chunkOffset_);
    if (body == nullptr) {
      request->Release();
      return E_OUTOFMEMORY;
    }
  }
  transaction_ = &transaction;
  LONG status = 0;
  const HRESULT performed =
      request->Perform(RequestUrl(), AnsiStr(sendsBody ? "POST" : "GET"), nullptr, &all, nullptr, body, nullptr, nullptr,
                       nullptr, static_cast<IStream*>(this), nullptr, &status, nullptr, nullptr, nullptr, nullptr,
                       static_cast<CXHttp::IHttpRequestNotification*>(this), false, 3);
  transaction_ = nullptr;
  // The request may have run well and still be refused: for an answer of 403, TakeResponseHead has
  // put a failure into status_. A cancel or abort also ends here, so it does not count as a lost
  // connection.
  if (SUCCEEDED(performed) || performed == kOperationCancelled || performed == E_ABORT) {
    hr = FAILED(status_) ? status_ : performed;
  } else {
    detailMessage_ = request->GetErrorText();
    connectionLost_ = request->IsNetworkFailure();
    // An error noted earlier by a callback is closer to the cause and is kept.
    if (!FAILED(status_)) status_ = performed;
    hr = status_;
  }
  if (hr == S_FALSE) hr = S_OK;
  request->Release();
  if (body != nullptr) body->Release();
  return hr;
}

// The event exists only while SendRequestURLMON waits; with the other engine just the progress
// notice to the host remains, and a quiet operation leaves that out too.
void HttpOperation::Signal(bool notify) {
  if (wake_ != nullptr) SetEvent(wake_);
  if (notify && !quiet_) host_->NotifyTransferProgress();
}

// Both engines deliver the response head here. It reads the headers into fields, tells the
// processor, and on failure sets status_ and errorText_. On success status_ stays as it was.
void HttpOperation::TakeResponseHead(LONG httpStatus, const AnsiStr& head, const AnsiStr& firstDetail) {
  httpStatus_ = httpStatus;
  errorText_ = AnsiStr();
  expected_ = received_ = 0;
  HRESULT result = HttpStatusToResult(static_cast<uint32_t>(httpStatus));
  AnsiStr detail = firstDetail, lengthText, overrideText;
  bool hasLength = false, hasOverride = false;
  QivGuiBase::LineIterator lines(head);
  bool first = true;
  while (lines.ToNext()) {
    const AnsiStr& line = lines.GetLine();
    if (first) {
      first = false;
      // A first line that is not a status line is read as a header like the rest.
      if (std::strncmp(line.GetStr(), "HTTP/", 5) == 0) continue;
    }
    const char* colon = std::strchr(line.GetStr(), ':');
    if (colon == nullptr) continue;
    const AnsiStr name = QivGuiBase::CleanStr(AnsiStr(line.GetStr(), static_cast<unsigned>(colon - line.GetStr())));
    const AnsiStr value = QivGuiBase::CleanStr(AnsiStr(colon + 1));
    const char* n = name.GetStr();
    if (strcasecmp(n, "Content-Length") == 0) {
      lengthText = value;
      hasLength = true;
    } else if (strcasecmp(n, "X-HTTP-STATUS-OVERRIDE") == 0) {
      overrideText = value;
      hasOverride = true;
    } else if (strcasecmp(n, "X-QRN-ERRORDETAIL") == 0) {
      // The server's own explanation replaces the reason phrase passed in.
      detail = QivGuiBase::UnEscapeURL(value);
    } else if (strcasecmp(n, "Lock-Token") == 0) {
      AnsiStr token = value;
      // The brackets are cut off because IfHeader and Auxiliary add their own: <abc> is stored as
      // abc.
      if (token.GetLen() >= 2 && token.GetStr()[0] == '<' && token.GetStr()[token.GetLen() - 1] == '>')
        token = AnsiStr(token.GetStr() + 1, token.GetLen() - 2);
      lockToken_ = token;
      provider_->SetLockToken(token);
    } else if (strcasecmp(n, "X-QRN-OBJADDRESS") == 0) {
      objectAddress_ = value;
      provider_->SetObjectAddress(value);
    } else if (strcasecmp(n, "X-QRN-CONTENTID") == 0) {
      contentId_ = value;
    } else if (strcasecmp(n, "x-apm-telemetry-syncmark") == 0 && useCurl_ && transaction_ != nullptr) {
      transaction_->Join(QivGuiBase::UnEscapeURL(value));
    }
  }
  // Only a present header that does not parse is refused: chunked and 204 answers carry no length.
  if (hasOverride) {
    uint64_t code = 0;
    // The override replaces the real status for all later tests, such as those for 201 and 204: an
    // answer of 200 with override 423 is handled as 423. The upper bound keeps the value within a
    // LONG.
    if (ParseDecimal(overrideText, code) && code <= 0x7FFFFFFF) {
      httpStatus_ = static_cast<LONG>(code);
      result = HttpStatusToResult(static_cast<uint32_t>(code));
    } else {
      result = MK_E_SYNTAX;
      detail = QivGuiBase::FmtArgs("Invalid status override [%s]", overrideText.GetStr());
    }
  }
  if (hasLength) {
    uint64_t length = 0;
    if (ParseDecimal(lengthText, length)) {
      expected_ = length;
    } else if (SUCCEEDED(result)) {
      result = MK_E_SYNTAX;
      detail = QivGuiBase::FmtArgs("Invalid content length [%s]", lengthText.GetStr());
    }
  }
  // The processor sees the head of a refused answer as well, and may itself refuse one the server
  // accepted.
  const HRESULT entered =
      transaction_ != nullptr ? processor_->ResponseEnter(transaction_, expected_, head) : E_UNEXPECTED;
  if (SUCCEEDED(result) && SUCCEEDED(entered)) return;
  // The server's verdict comes before the processor's.
  const HRESULT failure = FAILED(result) ? result : entered;
  // Below 300 the server did not complain, so the failure arose on this side and gets a system
  // text. Otherwise the detail is used or, without one, a text such as HTTP status 404.
  if (httpStatus_ < 300) {
    errorText_ = KroBase::GetCleanErrorMessage(failure, 0);
    // A malformed header's own text says more than the system's.
    if (failure == MK_E_SYNTAX && detail.GetLen() > 0) errorText_ = detail;
  } else if (detail.GetLen() > 0) {
    errorText_ = detail;
  } else {
    errorText_ = QivGuiBase::FmtArgs("HTTP status %ld", static_cast<long>(httpStatus_));
  }
  status_ = failure;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("%s: [%08X][%ld][%s], %llu bytes expected", Name().GetStr(),
                                        static_cast<unsigned>(status_), static_cast<long>(httpStatus_),
                                        errorText_.GetStr(), static_cast<unsigned long long>(expected_)));
}

// ---- The request engine's callbacks ----------------------------------------------------------------

HRESULT HttpOperation::OnHttpRequestNotification(CXHttp::HttpRequest* request, CXHttp::HttpRequestNotificationType type) {
  switch (static_cast<LONG>(type)) {
    // The head is evaluated before body data reaches Write, so the processor has been entered by
    // the time it gets its first part.
    case CXHttp::HttpRequestNotificationHeadersReceived:
      TakeResponseHead(request->GetStatus(), request->GetResponseHeaderText(), AnsiStr());
      Signal(true);
      break;
    case CXHttp::HttpRequestNotificationFinished:
      if (wake_ != nullptr) SetEvent(wake_);
      break;
    case 0:
    case CXHttp::HttpRequestNotificationUploadProgress:
    case CXHttp::HttpRequestNotificationDownloadProgress: Signal(true); break;
    default: break;
  }
  return S_OK;
}

// Receives the response body from the request engine; with URL monikers the data comes through
// OnDataAvailable instead. A block counts as written in full or not at all, and a cancel fails the
// write, which stops the transfer.
HRESULT HttpOperation::Write(const void* buffer, ULONG count, ULONG* written) {
  if (written != nullptr) *written = 0;
  if (!useCurl_) return E_UNEXPECTED;
  if (Cancelled()) return E_ABORT;
  if (buffer == nullptr || written == nullptr) return E_POINTER;
  const HRESULT hr = processor_->ProcessPart(static_cast<LONG>(count), buffer);
  if (SUCCEEDED(hr)) *written = count;
  return hr;
}

// Supports two moves: asking for the position, which is answered with 0, and going back to the
// start, which resets the processor so that the body can be delivered anew.
HRESULT HttpOperation::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  if (!useCurl_) return E_UNEXPECTED;
  if (origin == STREAM_SEEK_CUR && move.QuadPart == 0) {
    if (position != nullptr) position->QuadPart = 0;
    return S_OK;
  }
  if (origin == STREAM_SEEK_SET && move.QuadPart == 0 && transaction_ != nullptr) {
    const HRESULT hr = processor_->Reset(transaction_);
    if (SUCCEEDED(hr) && position != nullptr) position->QuadPart = 0;
    return hr;
  }
  return E_UNEXPECTED;
}

// The stream is a sink for the response, so everything but Write and the two seeks is refused.
HRESULT HttpOperation::Read(void*, ULONG, ULONG*) { return E_UNEXPECTED; }
HRESULT HttpOperation::SetSize(ULARGE_INTEGER) { return E_UNEXPECTED; }
HRESULT HttpOperation::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) { return E_UNEXPECTED; }
HRESULT HttpOperation::Commit(DWORD) { return E_UNEXPECTED; }
HRESULT HttpOperation::Revert() { return E_UNEXPECTED; }
HRESULT HttpOperation::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_UNEXPECTED; }
HRESULT HttpOperation::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_UNEXPECTED; }
HRESULT HttpOperation::Stat(STATSTG*, DWORD) { return E_UNEXPECTED; }
HRESULT HttpOperation::Clone(IStream**) { return E_UNEXPECTED; }

// ---- URL monikers ------------------------------------------------------------------------------

HRESULT HttpOperation::SendRequestURLMON(const AnsiStr& headers) {
  // Starts an asynchronous binding with this object as its callback and waits until OnStopBinding,
  // an error, a cancel or the watchdog ends it. The callbacks report through status_, received_
  // and bindingActive_.
  status_ = S_FALSE;
  httpStatus_ = 0;
  timedOut_ = connectionLost_ = false;
  errorText_ = AnsiStr();
  expected_ = received_ = 0;
  // Kept in a member because URL monikers fetch the headers later, through BeginningTransaction.
  requestHeaders_ = WideStr(headers + host_->GetLoginHeaders());
  IBindCtx* context = nullptr;
  HRESULT hr = CreateAsyncBindCtx(0, static_cast<IBindStatusCallback*>(this), nullptr, &context);
  if (FAILED(hr)) return hr;
  IMoniker* moniker = nullptr;
  const WideStr url(RequestUrl());
  hr = CreateURLMonikerEx(nullptr, url.GetStr(), &moniker, URL_MK_UNIFORM);
  if (FAILED(hr)) {
    context->Release();
    return hr;
  }
  if (wake_ != nullptr) CloseHandle(wake_);
  // An auto-reset event: each wake-up uses up the signal, and signals that come close together
  // merge into one.
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake_ == nullptr) {
    hr = KroBase::HrFromSystem();
    moniker->Release();
    context->Release();
    return hr;
  }
  // Set before the bind, since OnStopBinding can run inside BindToStorage and clear it; set
  // afterwards, the loop would wait for an end already past.
  bindingActive_ = true;
  IStream* stream = nullptr;
  HRESULT bound = moniker->BindToStorage(context, nullptr, IID_IStream, reinterpret_cast<void**>(&stream));
  // The data is read in OnDataAvailable, so a stream handed back here is not needed.
  if (stream != nullptr) stream->Release();
  if (FAILED(bound) && !FAILED(status_)) status_ = bound;
  ULONG calls = 0;
  uint64_t lastReceived = 0;
  DWORD last = GetTickCount();
  bool cancelled = false;
  while (bindingActive_ && !FAILED(status_)) {
    if (!QivGuiBase::App::Wait(true, wake_, kWatchdogMs)) break;
    ++calls;
    const DWORD now = GetTickCount();
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x900 it
    // gives 2560.
    if (now - last > kReportMs) {
      if (Cancelled()) {
        cancelled = true;
        break;
      }
      Trace(kTraceInfo,
            QivGuiBase::FmtArgs("[ZORELIPC]%s: %06lu calls, %010llu bytes written in %06lu ms [%010llu bytes written for request]",
                                Name().GetStr(), static_cast<unsigned long>(calls),
                                static_cast<unsigned long long>(received_ - lastReceived),
                                static_cast<unsigned long>(now - last), static_cast<unsigned long long>(received_)));
      calls = 0;
      lastReceived = received_;
      last = now;
    }
  }
  HRESULT result = S_OK;
  // The loop ends with the binding active and no error only when the wait ran out or a cancel was
  // seen. Asking again keeps a late cancel from being reported as a timeout.
  if (!cancelled && bindingActive_ && !FAILED(status_) && Cancelled()) cancelled = true;
  if (cancelled) {
    Trace(kTraceInfo, Name() + ": cancelled");
    bindingActive_ = false;
    // Abort can call OnStopBinding, which stores its own status and text. The assignments that
    // follow must come later so that the cancel wins.
    if (binding_ != nullptr) binding_->Abort();
    result = kOperationCancelled;
    status_ = result;
    errorText_ = AnsiStr();
  } else if (bindingActive_ && !FAILED(status_)) {
    Trace(kTraceInfo, Name() + ": timed out");
    // Keeps Run from starting further passes after the watchdog has struck.
    timedOut_ = true;
    if (binding_ != nullptr) binding_->Abort();
    result = kOperationTimedOut;
    status_ = result;
    errorText_ = AnsiStr();
  }
  CloseHandle(wake_);
  // Callbacks that arrive late test for null before they signal.
  wake_ = nullptr;
  moniker->Release();
  context->Release();
  if (!FAILED(result)) result = FAILED(status_) ? status_ : S_OK;
  if (FAILED(result)) {
    if (errorText_.GetLen() == 0) errorText_ = CleanSystemMessage(result);
    // A failure without a final answer, that is with status 0, 1xx or 3xx, counts as a lost
    // connection; a 403 does not. SendChunked repeats a piece on this flag, and the cleanup sends
    // no requests.
    if (result != kOperationCancelled && result != E_ABORT &&
        (httpStatus_ == 0 || (httpStatus_ >= 100 && httpStatus_ <= 199) || (httpStatus_ >= 300 && httpStatus_ <= 399)))
      connectionLost_ = true;
  }
  return result;
}

HRESULT HttpOperation::OnStartBinding(DWORD, IBinding* binding) {
  // The new binding is referenced before the old one is released, which also holds good if both
  // are the same.
  if (binding != nullptr) binding->AddRef();
  if (binding_ != nullptr) binding_->Release();
  binding_ = binding;
  return S_OK;
}

HRESULT HttpOperation::GetPriority(LONG* priority) {
  if (priority != nullptr) *priority = 0;
  return E_NOTIMPL;
}

HRESULT HttpOperation::OnLowResource(DWORD) { return S_OK; }
HRESULT HttpOperation::OnObjectAvailable(REFIID, IUnknown*) { return S_OK; }

HRESULT HttpOperation::OnProgress(ULONG, ULONG, ULONG, LPCWSTR) {
  // An error found in another callback is acted on here by aborting the binding.
  if (FAILED(status_)) {
    if (binding_ != nullptr) binding_->Abort();
    return E_ABORT;
  }
  Signal(true);
  return S_OK;
}

HRESULT HttpOperation::OnStopBinding(HRESULT result, LPCWSTR error) {
  AnsiStr text = error != nullptr ? AnsiStr(error) : AnsiStr();
  // The text comes from the caller, else from urlmon's own messages, else from the system.
  if (FAILED(result) && text.GetLen() == 0) {
    HMODULE urlmon = GetModuleHandleW(u"urlmon.dll");
    if (urlmon != nullptr) text = QivGuiBase::GetErrorMessage(static_cast<DWORD>(result), urlmon, nullptr, false, 0, 1);
    if (text.GetLen() == 0 || text == AnsiStr("Unknown error")) text = QivGuiBase::GetErrorMessage(static_cast<DWORD>(result));
  }
  text = QivTP::CleanMessageText(text, AnsiStr("Unknown error"));
  // A transfer that ends well but short is turned into a failure, for example with 1000 bytes
  // expected and 600 received. Without a Content-Length expected_ is 0 and the test cannot strike.
  if (SUCCEEDED(result) && received_ < expected_) {
    result = E_UNEXPECTED;
    if (error == nullptr || error[0] == 0)
      text = QivGuiBase::FmtArgs("%llu bytes expected, %llu bytes received.", static_cast<unsigned long long>(expected_),
                                 static_cast<unsigned long long>(received_));
  }
  if (FAILED(result)) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("%s: [%08X][%s]", Name().GetStr(), static_cast<unsigned>(result), text.GetStr()));
    // A text or status set earlier, such as the server's refusal, is not overwritten by the end of
    // the binding.
    if (errorText_.GetLen() == 0) errorText_ = text;
    if (!FAILED(status_)) status_ = result;
  }
  if (binding_ != nullptr) {
    binding_->Release();
    binding_ = nullptr;
  }
  // Cleared before the event is set, so that the woken loop finds the binding finished.
  bindingActive_ = false;
  if (wake_ != nullptr) SetEvent(wake_);
  return S_OK;
}

HRESULT HttpOperation::GetBindInfo(DWORD* flags, BINDINFO* info) {
  if (flags == nullptr || info == nullptr) return E_POINTER;
  // The caller's cbSize states how large its structure is; no more than that is cleared, and the
  // size is put back.
  const ULONG size = info->cbSize;
  std::memset(info, 0, sizeof(BINDINFO) < size ? sizeof(BINDINFO) : size);
  info->cbSize = size;
  if (FAILED(status_)) return status_;
  *flags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_NOWRITECACHE | BINDF_PULLDATA;
  if (hasBody_) {
    // Pre-authentication is sent as GET without a body, even for an upload.
    info->dwBindVerb = preAuthentication_ ? BINDVERB_GET : BINDVERB_POST;
    if (!preAuthentication_) {
      auto* stream = new (std::nothrow) HttpStream(provider_, contentSize_, chunkOffset_);
      if (stream == nullptr) {
        status_ = E_OUTOFMEMORY;
        return status_;
      }
      // The new stream's reference passes to the caller. pUnkForRelease stays null from the
      // clearing, so releasing the medium releases the stream itself.
      info->stgmedData.tymed = TYMED_ISTREAM;
      info->stgmedData.pstm = stream;
      info->cbstgmedData = static_cast<DWORD>(contentSize_);
    }
  } else {
    info->dwBindVerb = BINDVERB_GET;
  }
  return S_OK;
}

HRESULT HttpOperation::GetBindInfoEx(DWORD* flags, BINDINFO* info, DWORD* flags2, DWORD*) {
  const HRESULT hr = GetBindInfo(flags, info);
  if (flags2 != nullptr) *flags2 = 0;
  return hr;
}

HRESULT HttpOperation::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) {
  if (!FAILED(status_) && medium != nullptr && medium->tymed == TYMED_ISTREAM && medium->pstm != nullptr) {
    std::vector<unsigned char> block;
    block.resize(kPullBlock);
    for (;;) {
      ULONG read = 0;
      const HRESULT hr = medium->pstm->Read(block.data(), kPullBlock, &read);
      // E_PENDING is no error: the data at hand is used up, and another call follows when more
      // arrives.
      if (FAILED(hr) && hr != E_PENDING) {
        Trace(kTraceInfo, QivGuiBase::FmtArgs("%s: read failed (%s)", Name().GetStr(), CleanSystemMessage(hr).GetStr()));
        status_ = hr;
        break;
      }
      // With pull mode the stream must be read until it gives nothing more, or further
      // notifications may not come.
      if (read == 0) break;
      const HRESULT part = processor_->ProcessPart(static_cast<LONG>(read), block.data());
      if (FAILED(part)) {
        Trace(kTraceInfo, QivGuiBase::FmtArgs("%s: write failed (%s)", Name().GetStr(), CleanSystemMessage(part).GetStr()));
        status_ = part;
        break;
      }
      // Counted after the processor has taken the block; OnStopBinding compares the sum with the
      // announced length.
      received_ += read;
    }
  }
  // Sent after an error too, so that the wait loop wakes, sees the failed status and ends.
  Signal(true);
  return S_OK;
}

HRESULT HttpOperation::Authenticate(HWND* window, LPWSTR* user, LPWSTR* password) {
  // With a window but no name or password, URL monikers can ask the user in a dialog owned by that
  // window.
  if (window != nullptr) *window = host_->GetMainWindow();
  if (user != nullptr) *user = nullptr;
  if (password != nullptr) *password = nullptr;
  return S_OK;
}

HRESULT HttpOperation::AuthenticateEx(HWND* window, LPWSTR* user, LPWSTR* password, AUTHENTICATEINFO* info) {
  Authenticate(window, user, password);
  AnsiStr flags;
  if (info != nullptr) {
    const char* names[] = {"HTTP", "basic", "proxy"};
    for (unsigned bit = 0; bit < 3; ++bit) {
      // Each set bit adds its name to the trace text: 5 gives HTTP, proxy.
      if ((info->dwFlags & (1u << bit)) == 0) continue;
      if (flags.GetLen() > 0) flags += ", ";
      flags += names[bit];
    }
  }
  Trace(kTraceInfo, QivGuiBase::FmtArgs("flags {%s} [%s][%s], provided window %p", flags.GetStr(), "", "",
                                        static_cast<void*>(window != nullptr ? *window : nullptr)));
  return S_OK;
}

HRESULT HttpOperation::GetWindow(REFGUID, HWND* window) {
  if (window == nullptr) return E_POINTER;
  *window = host_->GetMainWindow();
  return S_OK;
}

// S_FALSE does not carry on past the problem; it leaves URL monikers to put it to the user.
HRESULT HttpOperation::OnSecurityProblem(DWORD) { return S_FALSE; }

HRESULT HttpOperation::BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additional) {
  if (additional == nullptr) return E_POINTER;
  *additional = nullptr;
  if (FAILED(status_) || requestHeaders_.GetLen() == 0) return S_OK;
  // Counts the terminating zero: 10 characters take 22 bytes.
  const size_t bytes = (static_cast<size_t>(requestHeaders_.GetLen()) + 1) * sizeof(char16_t);
  // URL monikers free this string with CoTaskMemFree, so it must come from the matching allocator.
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) {
    status_ = E_OUTOFMEMORY;
    return status_;
  }
  std::memcpy(copy, requestHeaders_.GetStr(), bytes);
  *additional = copy;
  return S_OK;
}

HRESULT HttpOperation::OnResponse(DWORD code, LPCWSTR responseHeaders, LPCWSTR, LPWSTR* additional) {
  if (additional != nullptr) *additional = nullptr;
  const AnsiStr head = responseHeaders != nullptr ? AnsiStr(responseHeaders) : AnsiStr();
  AnsiStr firstDetail;
  QivGuiBase::HttpStatusLine line;
  QivGuiBase::LineIterator lines(head);
  // The reason phrase serves as the detail only if the status line parses, agrees with the given
  // code and that code is a failure. An error detail header replaces it later.
  if (lines.ToNext() && line.Parse(lines.GetLine()) && line.GetStatusCode() == code &&
      FAILED(HttpStatusToResult(code)))
    firstDetail = line.GetReason();
  TakeResponseHead(static_cast<LONG>(code), head, firstDetail);
  // S_FALSE tells URL monikers to abort, so the body of a refused answer is not fetched.
  return FAILED(status_) ? S_FALSE : S_OK;
}

}  // namespace CX
