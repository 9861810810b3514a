// The request object over libcurl: see httprequestcurl.h.
#include "clients/common/http/request/engine/httprequestcurl.h"

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>
#include <thread>

#include "clients/common/http/request/auth/authpool.h"
#include "clients/common/http/request/engine/pullstream.h"
#include "clients/common/http/request/headers/challenges.h"
#include "clients/common/http/request/session/texts.h"
#include "clients/common/http/request/streams/strstream.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/system/thread.h"
#include "qiv/gui/base/values/uri.h"

namespace CXHttp {
namespace {

// The tests' CURLOPT_CONNECT_TO lines (SetConnectToForTests).
std::atomic<curl_slist*> g_testConnectTo{nullptr};

constexpr unsigned kTraceCategory = 0x1000;
// The code for a request that was called off. IsNetworkFailure, EvaluateResponse and FinishAttempt
// compare with it to keep a cancellation apart from a real failure, so code that cancels a request
// should return exactly this value.
constexpr HRESULT kCancelled = HRESULT_FROM_WIN32(ERROR_CANCELLED);

// __FILE__ and __LINE__ are expanded here, so each line traced through this helper carries the
// same position. The function argument is what tells the traces apart.
void TraceAs(const char* function, const std::string& text) {
  QivGuiTrace::TraceStr(kTraceCategory, 1, "QuendrixZorelCX23", __FILE__, __LINE__, function, text.c_str());
}

// Both conversions pass the length along instead of relying on a terminator, so a zero byte inside
// a header or a body survives. Ansi narrows the length to 32 bits.
std::string Std(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
AnsiStr Ansi(const std::string& text) { return AnsiStr(text.c_str(), static_cast<unsigned>(text.size())); }

// Changes the ASCII letters alone and ignores the locale. Header names, schemes and host names
// therefore compare the same on every system, and bytes above 127 pass through untouched.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Moves two indexes inwards and copies once. For a text of blanks alone, begin reaches end, the
// second loop does not run and the result is empty.
std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r' || text[begin] == '\n'))
    ++begin;
  while (end > begin &&
         (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' || text[end - 1] == '\n'))
    --end;
  return text.substr(begin, end - begin);
}

// strncasecmp stops at the end of the shorter text, so a text shorter than the prefix simply does
// not match, and no length check is needed first.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

uint64_t Ticks() {
  LARGE_INTEGER count;
  return QueryPerformanceCounter(&count) ? static_cast<uint64_t>(count.QuadPart) : 0;
}

// Falls back to 1 instead of 0, because FinishAttempt divides by this value. With a frequency of
// 10000000, a difference of 25000000 ticks becomes 25000000 * 1000 / 10000000 = 2500 ms.
uint64_t Frequency() {
  LARGE_INTEGER frequency;
  return QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 ? static_cast<uint64_t>(frequency.QuadPart)
                                                                          : 1;
}

// Scheme, host and port, in lower case, with the scheme's own port when the URL names none.
std::string Origin(const std::string& url) {
  const QivGuiBase::UriReference uri(Ansi(url));
  const std::string scheme = Lower(uri.GetScheme().GetStr());
  std::string port = uri.Port().Get().GetStr();
  // Filling in the port makes a URL that names port 443 equal to one that leaves it out under
  // https. A scheme other than https gets 80; NextRedirect has already turned away targets that
  // are neither http nor https.
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  return scheme + "://" + Lower(uri.GetHost().GetStr()) + ":" + port;
}

// 300 and 304 are not in the list, so NextRedirect leaves such an answer to the caller as it
// stands.
bool IsRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The worker of an asynchronous request: it holds one reference while Run runs.
class HttpRequestCURLThread final : public QivGuiBase::Thread {
 public:
  // The reference is taken in the constructor, before the thread starts, so the caller may drop
  // its own reference as soon as Perform returns.
  explicit HttpRequestCURLThread(HttpRequestCURL* request) : Thread(AnsiStr("HttpRequestCURLThread")), request_(request) {
    request_->AddRef();
  }
  // The request pointer is copied to a local because delete this destroys the member. Release
  // comes last, since it may destroy the request, and by then nothing here touches it any more.
  // Run's return value is dropped: the outcome of an asynchronous request is read from the
  // object's fields.
  void Execute() override {
    request_->Run();
    HttpRequestCURL* request = request_;
    delete this;
    request->Release();
  }

 private:
  HttpRequestCURL* request_;
};

}  // namespace

namespace {

// Schemes 2 and 5 stand for the logged-on user's own credentials.
bool LogsOnAsUser(LONG scheme) { return scheme == 2 || scheme == 5; }

// The logged-on user's own logon: Negotiate takes the Kerberos credential cache when libcurl gets an
// empty user and password; NTLM with the user's own credentials has no form here, so it gets none
// and the next round asks the pool.
bool LogsOnThroughCache(HttpAuthenticationCredentials* given, long mask) {
  // A credentials object decides by its scheme alone: 5 gives true, while 2 gives false even if
  // the mask also holds Negotiate. The mask counts only when no object is held.
  if (given != nullptr) return given->GetCredentialScheme() == 5;
  return (mask & CURLAUTH_NEGOTIATE) != 0;
}

// Compares key by key without regard to case, as HTTP header names have none: a server may send
// www-authenticate in any spelling.
bool HasHeader(const KVMap& headers, const char* name) {
  QivGuiBase::Array<AnsiStr> keys = headers.GetKeys();
  for (unsigned i = 0; i < keys.GetCount(); ++i)
    if (strcasecmp(keys[static_cast<int>(i)].GetStr(), name) == 0) return true;
  return false;
}

}  // namespace

// Two pairs of schemes fold into one libcurl bit each: 1 and 2 into NTLM, 4 and 5 into Negotiate.
// The mask no longer tells whether the logged-on user is meant, so that question has to be put to
// the scheme number. Any other number, 0 included, means Basic.
LONG AuthMaskFromScheme(LONG scheme) {
  switch (scheme) {
    case 1:
    case 2:
      return CURLAUTH_NTLM;
    case 3:
      return CURLAUTH_DIGEST;
    case 4:
    case 5:
      return CURLAUTH_NEGOTIATE;
    default:
      return CURLAUTH_BASIC;
  }
}

// The first bit that matches wins, so a mask of Basic and NTLM gives 0. This is not a full inverse
// of AuthMaskFromScheme: 5 becomes the Negotiate bit and comes back as 4, and 2 comes back as 1.
LONG SchemeFromAuthBits(LONG bits) {
  if (bits & CURLAUTH_BASIC) return 0;
  if (bits & CURLAUTH_NTLM) return 1;
  if (bits & CURLAUTH_DIGEST) return 3;
  if (bits & CURLAUTH_NEGOTIATE) return 4;
  return 0;
}

HttpRequestCURL::HttpRequestCURL() = default;

// The connection leaves this object before the header list is freed, because libcurl keeps a mere
// pointer to the list set with CURLOPT_HTTPHEADER. ReleasePullStream detaches a stream the caller
// may still hold, so that it does not go on using a destroyed request.
HttpRequestCURL::~HttpRequestCURL() {
  if (bodyStream_ != nullptr) bodyStream_->Release();
  if (sink_ != nullptr) sink_->Release();
  if (notification_ != nullptr) notification_->Release();
  ReleasePullStream();
  ReturnConnection();
  if (headerList_ != nullptr) curl_slist_free_all(headerList_);
  RemoveRunningRequest(this);
}

void HttpRequestCURL::SetTimeouts(uint64_t connectMs, uint64_t lowSpeedMs, uint64_t totalMs) {
  connectMs_ = connectMs;
  // CURLOPT_LOW_SPEED_TIME counts whole seconds, so the division drops the rest: 5000 becomes 5,
  // and 900 becomes 0, which switches libcurl's low-speed check off.
  lowSpeedSeconds_ = lowSpeedMs / 1000;
  totalMs_ = totalMs;
}

// These explicit credentials serve the first server round alone, and only when no credentials
// object is held; later rounds rely on the provider. The mask has a second effect: with the
// Negotiate bit in it, SetOptions suppresses the Expect header.
LONG HttpRequestCURL::SetCredentials(const AnsiStr& user, const AnsiStr& password, LONG scheme) {
  user_ = user;
  password_ = password;
  mask_ = AuthMaskFromScheme(scheme);
  return mask_;
}

// The server and proxy flags reach the provider through PrepareAuthentication, as the leave to ask
// the user. CreateScriptRequest passes all three on to the request it makes.
void HttpRequestCURL::SetInteractive(bool server, bool proxy, bool certificate) {
  serverPrompt_ = server;
  proxyPrompt_ = proxy;
  certificatePrompt_ = certificate;
}

// The returned pointer carries a reference of its own, which the caller has to release. It is null
// when no provider is set.
HttpRequestCallbackProvider* HttpRequestCURL::GetCallbackProvider() {
  if (provider_) provider_->AddRef();
  return provider_.Get();
}

// These switches govern credentials fetched through the provider's GetCredentials after a
// challenge; the automatic-logon switches below govern GetAutomaticLogon.
// SelectCachedAuthentication obeys both as well, and drops a cached object whose kind is switched
// off.
void HttpRequestCURL::SetChallengeRetry(bool server, bool proxy) {
  serverChallengeSwitch_ = server;
  proxyChallengeSwitch_ = proxy;
}

void HttpRequestCURL::SetAutomaticLogonRetry(bool server, bool proxy) {
  serverLogonSwitch_ = server;
  proxyLogonSwitch_ = proxy;
}

// The map keeps one file for each name, so a second call with the same name replaces the first.
// Only the path is stored: libcurl opens the file during the transfer, so it must still be there
// then.
HRESULT HttpRequestCURL::AddFormFile(const AnsiStr& name, const AnsiStr& path) {
  formFiles_[Std(name)] = Std(path);
  return S_OK;
}

HRESULT HttpRequestCURL::AddFormField(const AnsiStr& name, const AnsiStr& text) {
  formFields_[Std(name)] = Std(text);
  return S_OK;
}

// The scheme is the request's own, not the proxy's type. SelectCachedAuthentication builds its key
// for confirmed proxy credentials in the same form, so the two have to change together. Without a
// proxy the text ends after the slashes.
AnsiStr HttpRequestCURL::GetProxyUrl() {
  const QivGuiBase::UriReference uri(url_);
  AnsiStr text = uri.GetScheme();
  text += "://";
  text += Ansi(proxyUrlUsed_);
  return text;
}

// True only for a failure in which no final answer arrived: the status is 0 or an interim 1xx.
// Cancellations and failures on this side, such as a sink that refused a write, are sorted out
// first because they say nothing about the network.
bool HttpRequestCURL::IsNetworkFailure() {
  if (!FAILED(result_) || result_ == kCancelled || result_ == E_ABORT) return false;
  if (FAILED(localFailure_)) return false;
  if (errorKind_ != HttpErrorTransport && errorKind_ != HttpErrorTimeout && errorKind_ != HttpErrorOther) return false;
  return status_ == 0 || (status_ >= 100 && status_ <= 199);
}

void HttpRequestCURL::Record(const char* text) { Record(text, std::strlen(text)); }

void HttpRequestCURL::Record(const char* text, size_t length) {
  // At debug level 0 nothing is recorded, so GetEventLog then has no events of the current request
  // to return.
  if (debugLevel_ == 0) return;
  events_.Add(GetTickCount64(), text, length);
}

void HttpRequestCURL::GetEventLog(std::vector<AnsiStr>& lines) { lines = events_.Lines(); }

// Runs at the start of RunTransfer, after SetOptions has filled sentHeaders_, so the trace shows
// the headers as they go out, user agent suffix included.
void HttpRequestCURL::TracePerformRequestEnter() {
  for (const std::string& line :
       RequestTraceLines(traceMode_, attemptMethod_, attemptUrl_, sentHeaders_, contentLength_))
    TraceAs("HttpRequestCURL::TracePerformRequestEnter", line);
}

void HttpRequestCURL::TracePerformRequestLeave() {
  for (const std::string& line : ResponseTraceLines(traceMode_, status_, Std(errorText_), headers_.headers))
    TraceAs("HttpRequestCURL::TracePerformRequestLeave", line);
}

void HttpRequestCURL::TracePerformRequestFinal() {
  uint64_t downloaded = 0, expected = headers_.contentLength;
  bool haveDownloaded = false;
  double size = 0;
  // libcurl is asked only in trace mode 2 and while a handle is held. Otherwise FinalTraceLines
  // gets a null pointer, which stands for an unknown count. This count covers the bytes on the
  // wire, whereas received_ counts bytes after decoding, so the two differ for a compressed body.
  if (traceMode_ == 2 && easy_ != nullptr && curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD, &size) == CURLE_OK) {
    haveDownloaded = true;
    downloaded = size > 0 ? static_cast<uint64_t>(size) : 0;
  }
  for (const std::string& line : FinalTraceLines(traceMode_, status_, Std(errorText_), received_,
                                                 haveDownloaded ? &downloaded : nullptr,
                                                 headers_.contentLengthKnown ? &expected : nullptr))
    TraceAs("HttpRequestCURL::TracePerformRequestFinal", line);
}

// pullOwned_ tells whether the request still holds its own reference to the stream: true from the
// creation in Transfer until Perform hands the stream over or this method runs. It is cleared
// before the release, so a second call cannot release the same reference again.
void HttpRequestCURL::ReleasePullStream() {
  HttpRequestCURLPullStream* stream = pullStream_;
  if (stream == nullptr) return;
  const bool owned = pullOwned_;
  pullOwned_ = false;
  // A caller that still holds the stream keeps it, without the request from now on.
  stream->Detach();
  if (owned) stream->Release();
}

// TransferStep calls this on every path that ends the transfer. FinishAttempt relies on the mark:
// for a pull request it checks the body lengths only once the stream says that its body ended.
void HttpRequestCURL::MarkBodyEnded() {
  if (pullStream_ != nullptr) pullStream_->MarkBodyEnded();
}

void HttpRequestCURL::AddErrorText(const std::string& text) { errorTexts_.push_back(text); }

// Callers must note a failure before they store it in result_, because a result_ that has already
// failed turns this into a no-op. FinishAttempt later prefers this text to libcurl's, which knows
// just that a callback gave up.
void HttpRequestCURL::NoteLocalFailure(HRESULT failure, const std::string& text) {
  // Only the first failure of the attempt ended it.
  if (!FAILED(failure) || FAILED(result_) || FAILED(localFailure_)) return;
  localFailure_ = failure;
  localText_ = text;
}

// Appends to whatever errorDetail_ already holds, such as libcurl's text set by FinishAttempt,
// with a line break between entries. The list is emptied at the end, so calling this again adds
// nothing twice.
void HttpRequestCURL::MoveErrorTexts() {
  for (const std::string& text : errorTexts_) {
    if (errorDetail_.GetLen() > 0) errorDetail_ += "\n";
    errorDetail_ += Ansi(text);
  }
  errorTexts_.clear();
}

void HttpRequestCURL::ReturnConnection() {
  if (connection_ == nullptr) return;
  ConnectionPool* pool = GetConnectionPool();
  // All three must hold. If part of the answer were unread, or part of the body unsent, the next
  // request on this connection would find the leftovers of this one in its stream.
  const bool reusable = headers_.keepAlive && requestBodyComplete_ && responseComplete_;
  // The certificate may have been chosen during this connection's handshake: the connection carries
  // it from now on.
  connection_->certificate = certificateAuth_;
  if (pool != nullptr)
    pool->ReleaseConnection(connection_, reusable);
  // easy_ and multi_ were borrowed from the connection, so they are dropped together with it. Code
  // that asks libcurl for details afterwards has to test easy_ first, as TracePerformRequestFinal
  // does.
  connection_ = nullptr;
  easy_ = nullptr;
  multi_ = nullptr;
}

// Drops what the previous Perform left behind. The connection goes first, because its fitness for
// reuse is judged by the flags of that last attempt. Timeouts, switches, the provider and the
// proxy list are settings and stay as they are.
void HttpRequestCURL::Reset() {
  ReturnConnection();
  if (headerList_ != nullptr) curl_slist_free_all(headerList_);
  headerList_ = nullptr;
  if (notification_ != nullptr) notification_->Release();
  notification_ = nullptr;
  ReleasePullStream();
  pullState_ = readMode_ = 0;
  serverAuth_ = RefPtr<HttpAuthentication>();
  proxyAuth_ = RefPtr<HttpAuthentication>();
  deviceAuth_ = RefPtr<HttpAuthentication>();
  certificateAuth_ = RefPtr<HttpAuthentication>();
  events_.Clear();
  Record("Perform");
}

// Looks at both places a caller can put headers, the map and the raw text. SetOptions uses the
// answer to switch off libcurl's own redirects and NextRedirect uses it to follow them here, so
// both must get the same answer within an attempt.
bool HttpRequestCURL::CarriesSecrets() const {
  static const char* const kNames[] = {"x-qrn-authztoken", "x-qrn-lantoken", "authorization"};
  QivGuiBase::Array<AnsiStr> keys = requestHeaders_.GetKeys();
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    const std::string name = Lower(Trim(Std(keys[static_cast<int>(i)])));
    for (const char* secret : kNames)
      if (name == secret) return true;
  }
  const std::string text = Std(requestHeaderText_);
  // Cuts the text at each line break. For a first line of 4 characters, end is 4 and the next line
  // starts at 6; for a last line without a break, end is the text's size, and at moves past it and
  // ends the loop.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    for (const char* secret : kNames) {
      // The colon belongs to the prefix, so that a longer header name which merely starts the same
      // way does not match.
      const std::string prefix = std::string(secret) + ":";
      if (StartsWithNoCase(Trim(line), prefix.c_str())) return true;
    }
    at = end + 2;
  }
  return false;
}

// A synchronous call runs on this thread and fills the out parameters before it returns. An
// asynchronous one returns once the worker has started, and its results are then read from the
// object after the finished notification. responseText is different: it is written piece by piece
// during the transfer, so it has to stay valid until the request has finished.
HRESULT HttpRequestCURL::Perform(const AnsiStr& url, const AnsiStr& method, const KVMap* requestHeaders,
                                 const AnsiStr* requestHeaderText, const AnsiStr* requestBody, IStream* bodyStream,
                                 KVMap* responseHeaders, AnsiStr* responseHeaderText, AnsiStr* responseText,
                                 IStream* sink, IStream** pullStream, LONG* status, AnsiStr* errorText,
                                 LONG* errorKind, AnsiStr* errorDetail, AnsiStr* secondDetail,
                                 IHttpRequestNotification* notification, bool asynchronous, LONG dispatchType) {
  Reset();
  url_ = url;
  method_ = method.GetLen() > 0 ? method : AnsiStr("GET");
  if (bodyStream_ != nullptr) bodyStream_->Release();
  bodyStream_ = nullptr;
  requestBody_ = AnsiStr();
  if (bodyStream != nullptr) {
    // A body stream wins over a body string when both are given.
    bodyStream->AddRef();
    bodyStream_ = bodyStream;
  } else if (requestBody != nullptr) {
    // The stream is built over the object's own copy, so a worker does not depend on the caller's
    // string outliving this call.
    requestBody_ = *requestBody;
    bodyStream_ = new (std::nothrow) HttpRequestCURLStrStream(requestBody_);
    if (bodyStream_ == nullptr) return E_OUTOFMEMORY;
  }
  if (sink_ != nullptr) sink_->Release();
  sink_ = sink;
  if (sink_ != nullptr) sink_->AddRef();
  pullWanted_ = pullStream != nullptr;
  // Cleared up front, so the caller finds null on every failing path and not a stale pointer.
  if (pullStream != nullptr) *pullStream = nullptr;
  responseText_ = responseText;
  requestHeaders_ = requestHeaders != nullptr ? *requestHeaders : KVMap();
  requestHeaderText_ = requestHeaderText != nullptr ? *requestHeaderText : AnsiStr();
  notification_ = notification;
  if (notification_ != nullptr) notification_->AddRef();
  // A handle only when the previous Perform was asynchronous already: the first asynchronous
  // request of a new object tells its sink directly on the worker.
  dispatchHandle_.Reset(nullptr);
  // asynchronous_ still holds the value of the previous Perform here. Moving its assignment above
  // this test would change which requests get a handle. Types 1 and 3 take an attached handle,
  // types 2 and 4 a detached one unless the provider skips those.
  if (provider_ && asynchronous_ && dispatchType >= 1 && dispatchType <= 4) {
    HttpRequestDispatchHandle* handle = nullptr;
    if (dispatchType == 1 || dispatchType == 3)
      handle = provider_->CreateDispatchHandle();
    else if (!provider_->SkipsDetachedDispatch())
      handle = provider_->CreateDetachedDispatchHandle();
    dispatchHandle_ = RefPtr<HttpRequestDispatchHandle>::Adopt(handle);
  }
  asynchronous_ = asynchronous;
  dispatchType_ = dispatchType;

  if (asynchronous) {
    // A pull stream is fed by the caller's own reads after Run has come back, which does not go
    // together with a worker that runs the transfer to its end.
    if (pullWanted_) return E_INVALIDARG;
    auto* thread = new (std::nothrow) HttpRequestCURLThread(this);
    if (thread == nullptr) return E_OUTOFMEMORY;
    if (!thread->Start()) {
      // Read before the thread object and the reference are given up, since either step could
      // overwrite the last error. The low 16 bits go into the Win32 range of HRESULT: error 8
      // becomes 0x80070008.
      const DWORD error = GetLastError();
      // The thread never ran: its reference goes with it.
      delete thread;
      Release();
      return error != 0 ? static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu)) : E_FAIL;
    }
    return S_OK;
  }

  HRESULT result = Run();
  CollectResults(result);
  if (pullStream != nullptr && SUCCEEDED(result) && pullStream_ != nullptr) {
    // The request's reference goes to the caller; the request keeps its pointer until the stream goes.
    *pullStream = pullStream_;
    pullOwned_ = false;
  }
  if (responseHeaders != nullptr) *responseHeaders = headers_.headers;
  if (responseHeaderText != nullptr) *responseHeaderText = responseHeaderText_;
  if (status != nullptr) *status = status_;
  if (errorText != nullptr) *errorText = errorText_;
  if (errorKind != nullptr) *errorKind = errorKind_;
  if (errorDetail != nullptr) *errorDetail = errorDetail_;
  if (secondDetail != nullptr) *secondDetail = AnsiStr();
  formFields_.clear();
  formFiles_.clear();
  Record("Performed");
  return result;
}

// Fills in what a failed synchronous request has left blank: a text, an error kind, and the
// release of a pull stream the caller will not get. A success passes through untouched.
void HttpRequestCURL::CollectResults(HRESULT result) {
  if (!FAILED(result)) return;
  ReleasePullStream();
  if (errorText_.GetLen() == 0)
    errorText_ = QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(result)));
  // Transport is chosen only when libcurl itself failed, no callback stopped it and no status
  // arrived. A stream that failed before the transfer leaves curlResult_ at CURLE_OK and so counts
  // as Other.
  if (errorKind_ == HttpErrorNone)
    errorKind_ = curlResult_ == CURLE_OK || curlResult_ == CURLE_ABORTED_BY_CALLBACK || status_ != 0 ? HttpErrorOther
                                                                                                     : HttpErrorTransport;
  // A failure that hit every proxy says more about the network than about the proxies: they are not
  // left marked unreachable.
  if (curlResult_ != CURLE_OK && status_ == 0 && provider_ && hostStatusSwitch_) {
    RefPtr<HttpRequestHostStatusCache> cache = RefPtr<HttpRequestHostStatusCache>::Adopt(provider_->GetHostStatusCache());
    if (cache) {
      for (const RefPtr<HttpRequestProxyServer>& entry : proxies_) {
        if (!entry) continue;
        // The proxy's own address is forgotten only if the last attempt failed at the proxy,
        // because ClearAttempt resets proxyFailed_ each time. The hosts the entry's script came
        // from are forgotten in either case.
        if (proxyFailed_ && entry->address.GetLen() != 0) cache->ForgetHost(entry->address);
        for (const AnsiStr& host : entry->scriptHosts) cache->ForgetHost(host);
      }
    }
  }
}

// Runs one request from start to finish, on the caller's thread or on the worker. It resets the
// state of the request, notes where the streams stand, and then calls Transfer for as long as an
// attempt sets one of the retry flags.
HRESULT HttpRequestCURL::Run() {
  AppendRunningRequest(this);
  certificateAttempts_ = serverAttempts_ = proxyAttempts_ = deviceAttempts_ = 0;
  // All flags start as true, so the first pass raises each counter to 1. Other methods read a
  // counter of 1 as the first round, in which cached or explicit credentials may still be tried.
  certificateRetry_ = serverRetry_ = proxyRetry_ = deviceRetry_ = true;
  restart_ = true;
  restarts_ = 0;
  restartsTotal_ = 0;
  reusedAttempts_ = 0;
  serverBits_ = proxyBits_ = 1;
  serverPromptNeeded_ = proxyPromptNeeded_ = false;
  sessionBased_ = false;
  serverSupplied_ = proxySupplied_ = 0;
  certificateSupplied_ = 0;
  tlsLimited_ = certificateAsked_ = cancelledAtCertificateChoice_ = false;
  interactionMs_ = 0;
  deviceAsked_ = deviceChecked_ = false;
  deviceKind_ = 0;
  serverChallengeSeen_ = proxyChallengeSeen_ = false;
  startTicks_ = Ticks();
  startFrequency_ = Frequency();
  HRESULT result = S_OK;
  ULARGE_INTEGER position;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  bodyStart_ = sinkStart_ = 0;
  if (bodyStream_ != nullptr) {
    // Moving by zero from the current place yields the position. The body need not start at the
    // beginning of its stream, and every attempt goes back to this point. Positions above
    // INT64_MAX are refused because the way back uses a signed offset.
    result = bodyStream_->Seek(zero, STREAM_SEEK_CUR, &position);
    if (SUCCEEDED(result) && position.QuadPart > static_cast<uint64_t>(INT64_MAX)) result = E_UNEXPECTED;
    if (SUCCEEDED(result)) bodyStart_ = position.QuadPart;
  }
  if (SUCCEEDED(result) && sink_ != nullptr) {
    result = sink_->Seek(zero, STREAM_SEEK_CUR, &position);
    if (SUCCEEDED(result) && position.QuadPart > static_cast<uint64_t>(INT64_MAX)) result = E_UNEXPECTED;
    if (SUCCEEDED(result)) sinkStart_ = position.QuadPart;
  }
  result_ = result;
  if (SUCCEEDED(result)) {
    // Say the server answers 401 and EvaluateResponse sets serverRetry_: the next pass raises
    // serverAttempts_ to 2 while the other three authentication counters stay at 1, so only the
    // server side asks for new credentials.
    while (certificateRetry_ || serverRetry_ || proxyRetry_ || deviceRetry_ || restart_) {
      if (certificateRetry_) ++certificateAttempts_;
      if (serverRetry_) ++serverAttempts_;
      if (proxyRetry_) ++proxyAttempts_;
      if (deviceRetry_) ++deviceAttempts_;
      if (restart_) ++restarts_;
      // Kept before the flags are cleared, because PrepareAuthentication needs to know why this
      // round runs in order to give back the object that did not satisfy the other side.
      previousCertificateRetry_ = certificateRetry_;
      previousServerRetry_ = serverRetry_;
      previousProxyRetry_ = proxyRetry_;
      previousDeviceRetry_ = deviceRetry_;
      certificateRetry_ = serverRetry_ = proxyRetry_ = deviceRetry_ = restart_ = false;
      result_ = S_OK;
      curlResult_ = CURLE_OK;
      result = Transfer();
      // restarts_ counts connection restarts in a row, so a round that got as far as
      // authentication starts the limit in FinishAttempt afresh. restartsTotal_ keeps the sum over
      // the whole request.
      if (certificateRetry_ || serverRetry_ || proxyRetry_ || deviceRetry_) restarts_ = 0;
      if (restart_) ++restartsTotal_;
    }
  }
  result_ = result;
  // Once told that the request finished, the caller of an asynchronous request owns the object
  // again: the worker leaves its fields alone from then on.
  const bool asynchronous = asynchronous_;
  // A pull request that succeeded is not finished yet, as its body is still to be read, so the
  // sink is not told here. A failing notification turns a success into a failure but does not hide
  // an earlier failure.
  if (FAILED(result) || !pullWanted_) {
    const HRESULT finished = FinishRequest();
    if (SUCCEEDED(result)) result = finished;
  }
  if (!asynchronous) result_ = result;
  RemoveRunningRequestIfLast(this);
  return result;
}

// Clears what belongs to a single exchange. Attempt counters, authentication objects, the current
// URL and the redirect count are left alone, since they steer the attempts that follow.
void HttpRequestCURL::ClearAttempt() {
  sentHeaders_.Clear();
  expectSuppressed_ = false;
  curlErrorText_.clear();
  errorTexts_.clear();
  localFailure_ = S_OK;
  localText_.clear();
  errorKind_ = HttpErrorNone;
  errorDetail_ = AnsiStr();
  headersReceived_ = evaluated_ = false;
  responseHeaderText_ = AnsiStr();
  headers_.Clear();
  pendingLine_.clear();
  contentCoding_.clear();
  decoder_.Reset();
  decoderBegun_ = codingFailed_ = false;
  // Text of an earlier answer, such as the page that came with a 401, must not end up in front of
  // the final one.
  if (responseText_ != nullptr) *responseText_ = AnsiStr();
  sent_ = uploaded_ = downloaded_ = lastUploadReported_ = lastDownloadReported_ = received_ = 0;
  sinkSizeSet_ = false;
  requestBodyComplete_ = responseComplete_ = false;
  status_ = 0;
  errorText_ = serverRealm_ = proxyRealm_ = AnsiStr();
  proxyFailed_ = proxyInUse_ = false;
  proxyUrlUsed_.clear();
  extraBudgetMs_ = 0;
  sleepBeforeRestart_ = false;
}

// One round of Run. The loop inside may send the request several times, after a stale connection,
// to the next proxy or along a redirect, without using up an authentication attempt. A reason that
// needs new credentials leaves the loop and goes back to Run through the retry flags.
HRESULT HttpRequestCURL::Transfer() {
  attemptUrl_ = Std(url_);
  attemptMethod_ = Std(method_);
  attemptWithoutBody_ = false;
  redirects_ = 0;
  proxyIndex_ = 0;
  notifiedHeaders_ = false;
  // 1: the content length.
  contentLength_ = 0;
  if (bodyStream_ != nullptr) {
    STATSTG stat;
    std::memset(&stat, 0, sizeof(stat));
    const HRESULT statted = bodyStream_->Stat(&stat, STATFLAG_NONAME);
    if (SUCCEEDED(statted)) {
      contentLength_ = stat.cbSize.QuadPart;
    } else {
      // The fallback for a stream that cannot tell its size: the caller's Content-Length from the
      // header map. If that is absent or not a number, the round ends with the error of Stat,
      // since the length has to be known before sending.
      uint64_t parsed = 0;
      const QivGuiBase::Val* given = requestHeaders_.GetPtr(AnsiStr("Content-Length"));
      if (given == nullptr || !ParseDecimal64(Std(given->GetStr()), parsed)) {
        result_ = statted;
        return statted;
      }
      contentLength_ = parsed;
    }
  }
  HRESULT result = S_OK;
  // 2
  if (!PrepareAuthentication(&result)) {
    // PrepareAuthentication can also return false with a success code, when no new credentials are
    // to be had. The answer of the previous round then stands: ClearAttempt has not run, Run has
    // cleared the retry flags, and the loop there ends.
    MoveErrorTexts();
    result_ = result;
    return result;
  }
  for (;;) {
    // 3: the connection of the previous attempt.
    ConnectionPool* pool = GetConnectionPool();
    reusedConnection_ = false;
    if (connection_ != nullptr) {
      // This has to come before ClearAttempt, which wipes the very flags that tell whether the
      // last exchange was read and sent to its end. Keeping the connection matters for NTLM, whose
      // handshake is bound to one connection.
      if (headers_.keepAlive && requestBodyComplete_ && responseComplete_ && pool != nullptr &&
          pool->ResetForReuse(connection_)) {
        reusedConnection_ = true;
      } else {
        if (pool != nullptr && !(headers_.keepAlive && requestBodyComplete_ && responseComplete_))
          pool->DiscardConnection(connection_);
        connection_ = nullptr;
        easy_ = nullptr;
        multi_ = nullptr;
      }
    }
    if (headerList_ != nullptr) curl_slist_free_all(headerList_);
    headerList_ = nullptr;
    // 4, 5
    ClearAttempt();
    const uint64_t length = attemptWithoutBody_ ? 0 : contentLength_;
    LARGE_INTEGER to;
    if (bodyStream_ != nullptr) {
      // Each attempt sends the body from its start again, whatever part the previous one had sent.
      to.QuadPart = static_cast<int64_t>(bodyStart_);
      result = bodyStream_->Seek(to, STREAM_SEEK_SET, nullptr);
      if (FAILED(result)) break;
    }
    if (sink_ != nullptr) {
      // The sink goes back as well, so that the new answer overwrites the body of the one that was
      // refused or redirected.
      to.QuadPart = static_cast<int64_t>(sinkStart_);
      result = sink_->Seek(to, STREAM_SEEK_SET, nullptr);
      if (FAILED(result)) break;
    }
    // 6: the proxy entry.
    if (provider_ && proxySelectionSwitch_ && proxyIndex_ == 0) {
      // The provider is asked only while the first entry is due. Once the request has moved on to
      // a later entry the list must stay fixed, or proxyIndex_ would point into a different list.
      proxies_.clear();
      provider_->SelectProxies(this);
    }
    // Entries the process already knows as unreachable are passed over; the last one is always tried.
    if (provider_ && hostStatusSwitch_ && proxyIndex_ + 1 < proxies_.size()) {
      RefPtr<HttpRequestHostStatusCache> cache =
          RefPtr<HttpRequestHostStatusCache>::Adopt(provider_->GetHostStatusCache());
      // With three entries of which the first two are known as unreachable, the index moves to 2
      // and stops there, because the last entry is not looked up. An entry without an address,
      // meaning no proxy of its own, also ends the search.
      while (cache && proxyIndex_ + 1 < proxies_.size() && proxies_[proxyIndex_]->address.GetLen() > 0 &&
             cache->IsHostUnreachable(proxies_[proxyIndex_]->address))
        ++proxyIndex_;
    }
    const HttpRequestProxyServer* entry = proxyIndex_ < proxies_.size() ? proxies_[proxyIndex_].Get() : nullptr;
    std::string proxyAddress;
    // Stays empty when there is no entry, when the entry leaves the choice to libcurl, or when it
    // has no address. From here on an empty address means that this request names no proxy itself.
    if (entry != nullptr && !entry->libcurlDefault && entry->address.GetLen() > 0) proxyAddress = Std(entry->address);
    // 7
    SelectCachedAuthentication(proxyAddress);
    if (provider_ && shareAttachmentSwitch_) provider_->AttachShareHandle(this);
    // 8: the connection.
    proxyInUse_ = !proxyAddress.empty();
    proxyUrlUsed_ = proxyAddress;
    if (connection_ == nullptr) {
      if (pool == nullptr) {
        result = E_UNEXPECTED;
        AddErrorText("The HTTP layer is not initialized");
        break;
      }
      bool reused = false;
      // The pool looks for a connection by the proxy's address when a proxy carries the request,
      // and by the URL otherwise. The authentication objects go along, so they must have been
      // chosen before this call.
      connection_ = pool->AcquireConnection(proxyInUse_ ? proxyAddress : attemptUrl_, proxyInUse_, serverAuth_.Get(),
                                            proxyAuth_.Get(), certificateAuth_.Get(), share_.Get(), &result,
                                            &curlErrorText_, &reused);
      if (connection_ == nullptr) {
        // No connection together with a success code counts as out of memory, so the loop cannot
        // leave with a false success.
        if (SUCCEEDED(result)) result = E_OUTOFMEMORY;
        break;
      }
      reusedConnection_ = reused;
    }
    if (reusedConnection_) ++reusedAttempts_;
    // The connection stays bound to what this attempt authenticates it with (an NTLM handshake
    // that follows a first answer of 401 runs on the connection kept from that attempt).
    connection_->serverAuth = serverAuth_;
    connection_->proxyAuth = proxyAuth_;
    connection_->certificate = certificateAuth_;
    easy_ = connection_->easy;
    multi_ = connection_->multi;
    // 9
    (void)length;
    result = SetOptions(entry, proxyAddress);
    // Set back only now: PrepareAuthentication has already read the previous answer's offers, and
    // TakeHeaderLine is about to collect new ones from the coming headers.
    serverBits_ = proxyBits_ = 1;
    serverPromptNeeded_ = proxyPromptNeeded_ = false;
    sessionBased_ = false;
    pendingLine_.clear();
    curlResult_ = CURLE_OK;
    if (FAILED(result)) {
      MoveErrorTexts();
      break;
    }
    // 10
    if (pullWanted_) {
      if (pullStream_ == nullptr) {
        pullStream_ = new (std::nothrow) HttpRequestCURLPullStream(this);
        if (pullStream_ == nullptr) {
          result = E_OUTOFMEMORY;
          break;
        }
        pullOwned_ = true;
      } else {
        pullStream_->ResetForAttempt();
      }
      // The state moves from 1, waiting for the body, to 2, set by WriteCallback at the first body
      // bytes, and to 3, set by RunTransfer when it hands control back. The stream is made once
      // and reset for each further attempt.
      pullState_ = 1;
    }
    const HRESULT transferred = RunTransfer(pullWanted_);
    // A callback may have stored a more exact error during the transfer, so the transfer's own
    // result is taken only when result_ still reports success.
    if (SUCCEEDED(result_)) result_ = transferred;
    result = FinishAttempt();
    // 11: a connection that went stale while idle.
    if (curlResult_ == CURLE_SEND_ERROR && reusedConnection_) {
      // The server may close an idle connection at any time, and the request finds out only when
      // it sends. The dead connection is thrown away so that the pool does not offer it again. The
      // same failure on a fresh connection is a real one and does not come here.
      if (pool != nullptr) pool->DiscardConnection(connection_);
      connection_ = nullptr;
      result_ = S_OK;
      curlResult_ = CURLE_OK;
      continue;
    }
    // 12: a proxy that could not be reached gives way to the next entry.
    if (proxyInUse_ && (curlResult_ == CURLE_COULDNT_RESOLVE_PROXY || curlResult_ == CURLE_COULDNT_RESOLVE_HOST ||
                        curlResult_ == CURLE_COULDNT_CONNECT ||
                        (curlResult_ == CURLE_OPERATION_TIMEDOUT && status_ == 0))) {
      proxyFailed_ = true;
      // ProxyGivesWay stands first in the condition, so the host cache hears of the failure even
      // when no further entry is left.
      if (ProxyGivesWay(proxyAddress) && proxyIndex_ + 1 < proxies_.size()) {
        ++proxyIndex_;
        // The next entry carries the request: no connect retry of the whole request on top of it.
        restart_ = false;
        sleepBeforeRestart_ = false;
        result_ = S_OK;
        curlResult_ = CURLE_OK;
        continue;
      }
    } else if (proxyInUse_) {
      proxyFailed_ = false;
    }
    // A redirect this request follows itself.
    if (SUCCEEDED(result)) {
      std::string next;
      result = NextRedirect(&next);
      if (SUCCEEDED(result) && !next.empty()) {
        attemptUrl_ = next;
        // The sink is told about received headers once in a round of Transfer; the answers further
        // along a chain of redirects go by in silence.
        notifiedHeaders_ = true;
        continue;
      }
      if (FAILED(result)) {
        result_ = result;
        MoveErrorTexts();
      }
    }
    break;
  }
  if (SUCCEEDED(result_)) result_ = result;
  // FinishAttempt asks for this pause after a refused connection, so that restarts do not follow
  // each other without a break. It blocks the thread the request runs on.
  if (sleepBeforeRestart_) {
    sleepBeforeRestart_ = false;
    Sleep(1000);
  }
  return result;
}

// Returns true when the provider delivered an object. Otherwise it turns the provider's code and
// text into the error of the round. E_FAIL adds no text of its own because its message would say
// nothing specific, and a success code without an object becomes E_FAIL.
bool HttpRequestCURL::TakeAuthentication(HttpAuthentication* object, HRESULT code, const AnsiStr& text,
                                         HRESULT* result) {
  if (object != nullptr) return true;
  if (text.GetLen() > 0)
    AddErrorText(Std(text));
  else if (FAILED(code) && code != E_FAIL)
    AddErrorText(Std(QivGuiBase::GetErrorMessage(static_cast<DWORD>(code))));
  *result = FAILED(code) ? code : E_FAIL;
  return false;
}

// Runs once at the start of each round: it gives back what was refused, then fetches replacements
// for the server, the proxy and the device token. False ends the request, either with an error in
// result or, if that is still a success, with the previous answer as the outcome.
bool HttpRequestCURL::PrepareAuthentication(HRESULT* result) {
  *result = S_OK;
  // 1: objects that did not carry the last attempt go back to the provider. The client certificate
  // goes back after every attempt, unless its key asked for one more handshake with the protocol
  // limited and that has not run yet.
  const bool certificateSpent = certificateAuth_ && (!certificateAuth_->NeedsLegacyTls() || tlsLimited_);
  // A previous flag that is set means the last answer asked for that kind of authentication again,
  // so the held object has not done its work. In the first round all flags are set, but Reset has
  // emptied the fields and nothing is given back.
  RefPtr<HttpAuthentication>* spent[] = {previousServerRetry_ ? &serverAuth_ : nullptr,
                                         previousProxyRetry_ ? &proxyAuth_ : nullptr,
                                         previousDeviceRetry_ ? &deviceAuth_ : nullptr,
                                         certificateSpent ? &certificateAuth_ : nullptr};
  for (RefPtr<HttpAuthentication>* held : spent) {
    if (held == nullptr || !*held) continue;
    HttpAuthentication* object = held->Get();
    if (provider_) provider_->DiscardAuthentication(object);
    const AnsiStr text = object->GetErrorText();
    const HRESULT code = object->GetErrorCode();
    if (text.GetLen() > 0)
      AddErrorText(Std(text));
    else if (FAILED(code) && code != E_FAIL)
      AddErrorText(Std(QivGuiBase::GetErrorMessage(static_cast<DWORD>(code))));
    // The first error code among the objects is the one reported; the texts of all of them are
    // collected.
    if (FAILED(code) && SUCCEEDED(*result)) *result = code;
    *held = RefPtr<HttpAuthentication>();
  }
  if (certificateSpent) tlsLimited_ = false;
  // 2
  if (FAILED(*result)) return false;
  // 3: without a provider no retry reason may carry the request on.
  if (!provider_) {
    // Nobody can supply new credentials, so a second authentication round would repeat the first.
    // A plain connection restart leaves these counters at 1 and goes on.
    if (certificateAttempts_ > 1 || serverAttempts_ > 1 || proxyAttempts_ > 1 || deviceAttempts_ > 1) return false;
    return true;
  }
  // 4, 5: the server, then the proxy.
  struct Side {
    bool proxy, challengeSwitch, logonSwitch, prompt, challengeSeen;
    int attempts;
    DWORD* supplied;
    LONG bits;
    RefPtr<HttpAuthentication>* held;
  };
  // The table lets server and proxy share one set of steps. The counters and objects are pointers
  // because the loop changes them; the switches and bits are copies that it merely reads.
  const Side sides[] = {
      {false, serverChallengeSwitch_, serverLogonSwitch_, serverPrompt_, serverChallengeSeen_, serverAttempts_,
       &serverSupplied_, serverBits_, &serverAuth_},
      {true, proxyChallengeSwitch_, proxyLogonSwitch_, proxyPrompt_, proxyChallengeSeen_, proxyAttempts_,
       &proxySupplied_, proxyBits_, &proxyAuth_}};
  for (const Side& side : sides) {
    if (side.challengeSwitch && side.attempts > 1 && side.challengeSeen) {
      bool cancelled = false, withoutAsking = false;
      HRESULT code = S_OK;
      AnsiStr text;
      // The provider learns how many rounds have been used up: in round 2 it gets 1. It also gets
      // the number of times credentials came without asking the user, which a new object of that
      // sort raises below.
      HttpAuthentication* object =
          provider_->GetCredentials(this, side.proxy, static_cast<DWORD>(side.attempts - 1), *side.supplied,
                                    side.prompt, &cancelled, &withoutAsking, &code, &text);
      if (object == nullptr && cancelled) {
        *result = HRESULT_FROM_WIN32(ERROR_CANCELLED);
        return false;
      }
      if (!TakeAuthentication(object, code, text, result)) return false;
      *side.held = RefPtr<HttpAuthentication>::Adopt(object);
      if (withoutAsking) ++*side.supplied;
    } else if (side.logonSwitch && (side.bits & (CURLAUTH_NTLM | CURLAUTH_NEGOTIATE)) != 0 && !side.challengeSeen) {
      // The first round cannot come here, because the bits start as Basic alone. Take a 401 that
      // offers Negotiate and needs no prompt: it leaves the Negotiate bit set and the challenge
      // not counted, and round 2 then fetches the logged-on user's credentials here.
      HRESULT code = S_OK;
      HttpAuthentication* object = provider_->GetAutomaticLogon(this, side.proxy, &code);
      if (!TakeAuthentication(object, code, AnsiStr(), result)) return false;
      *side.held = RefPtr<HttpAuthentication>::Adopt(object);
      // An object of another class keeps its own idea of a scheme. For credentials, NTLM goes
      // first when both bits are set.
      if (HttpAuthenticationCredentials* credentials = dynamic_cast<HttpAuthenticationCredentials*>(object))
        credentials->SetCredentialScheme((side.bits & CURLAUTH_NTLM) != 0 ? 2 : 5);
      ++*side.supplied;
    }
  }
  // 6
  if (deviceTokenSwitch_ && deviceAttempts_ >= 2 && deviceAsked_) {
    // deviceAsked_ and deviceKind_ come from EvaluateResponse on the previous answer, so a token
    // is fetched only after a server has asked for one.
    HRESULT code = S_OK;
    AnsiStr text;
    HttpAuthentication* object =
        provider_->GetDeviceToken(this, deviceKind_, static_cast<DWORD>(deviceAttempts_ - 1), &code, &text);
    if (!TakeAuthentication(object, code, text, result)) return false;
    // The token rides on this attempt; marking the attempt a device-token retry once more would
    // make the next one drop the token the server has just accepted.
    deviceAuth_ = RefPtr<HttpAuthentication>::Adopt(object);
  }
  return true;
}

// Reuses authentication that worked before, and only in the first round of each kind: after a
// refusal the choice lies with PrepareAuthentication. It runs inside the attempt loop because the
// proxy's address is not known earlier.
void HttpRequestCURL::SelectCachedAuthentication(const std::string& proxyAddress) {
  if (!provider_) return;
  auto keep = [](RefPtr<HttpAuthentication>* held, HttpAuthentication* found, bool logonSwitch,
                     bool challengeSwitch) {
    if (found == nullptr) return;
    HttpAuthenticationCredentials* credentials = dynamic_cast<HttpAuthenticationCredentials*>(found);
    const bool logon = credentials != nullptr && LogsOnAsUser(credentials->GetCredentialScheme());
    // The lambda owns the object it is given and either releases it or moves it into the field.
    // Credentials of the logged-on user, scheme 2 or 5, need the logon switch; all others need the
    // challenge switch.
    if (logon ? !logonSwitch : !challengeSwitch) {
      found->Release();
      return;
    }
    *held = RefPtr<HttpAuthentication>::Adopt(found);
  };
  if (serverAttempts_ == 1 && !serverAuth_ && (serverChallengeSwitch_ || serverLogonSwitch_))
    keep(&serverAuth_, provider_->GetConfirmedCredentials(url_), serverLogonSwitch_, serverChallengeSwitch_);
  if (proxyAttempts_ == 1 && !proxyAuth_ && !proxyAddress.empty() && (proxyChallengeSwitch_ || proxyLogonSwitch_)) {
    AnsiStr key = QivGuiBase::UriReference(url_).GetScheme();
    key += "://";
    key += Ansi(proxyAddress);
    keep(&proxyAuth_, provider_->GetConfirmedCredentials(key), proxyLogonSwitch_, proxyChallengeSwitch_);
  }
  if (deviceAttempts_ == 1 && !deviceAuth_ && deviceTokenSwitch_)
    deviceAuth_ = RefPtr<HttpAuthentication>::Adopt(provider_->GetConfirmedDeviceToken(url_));
  if (certificateAttempts_ == 1 && !certificateAuth_ && certificateRetrySwitch_)
    certificateAuth_ = RefPtr<HttpAuthentication>::Adopt(provider_->GetConfirmedClientCertificate(url_));
}

// Does for requests with secrets what libcurl does for the rest. An empty next with a success code
// means that the current answer is final. Transfer sends the request again when a target is set.
HRESULT HttpRequestCURL::NextRedirect(std::string* next) {
  next->clear();
  if (!CarriesSecrets() || easy_ == nullptr || !IsRedirectStatus(status_)) return S_OK;
  char* location = nullptr;
  // With its own following switched off, libcurl reports here the absolute URL it would have gone
  // to, so a relative Location needs no handling.
  if (curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) return S_OK;
  const std::string target = location;
  const std::string scheme = Lower(QivGuiBase::UriReference(Ansi(target)).GetScheme().GetStr());
  // Another origin ends the request with this answer: the request's secrets stay with the first.
  if ((scheme != "http" && scheme != "https") || Origin(target) != Origin(attemptUrl_)) return S_OK;
  // The same limit SetOptions gives libcurl, reported with the same libcurl code, so a caller sees
  // no difference between the two ways of following.
  if (redirects_ >= kMaxRedirects) {
    curlResult_ = CURLE_TOO_MANY_REDIRECTS;
    curlErrorText_ = curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS);
    errorDetail_ = Ansi(curlErrorText_);
    errorKind_ = HttpErrorOther;
    return E_FAIL;
  }
  ++redirects_;
  // 303 asks for the result to be fetched with GET, so the body is dropped as well, and a HEAD
  // stays a HEAD. The other redirects repeat method and body, which the loop in Transfer rewinds.
  // The change lasts until the next round, which starts again from url_ and method_.
  if (status_ == 303) {
    attemptMethod_ = strcasecmp(attemptMethod_.c_str(), "HEAD") == 0 ? "HEAD" : "GET";
    attemptWithoutBody_ = true;
  }
  *next = target;
  return S_OK;
}

// Configures the handle for one attempt and builds its header list. Nothing is sent yet. Since the
// handle may come from an earlier attempt, options are set even to their plain values.
HRESULT HttpRequestCURL::SetOptions(const HttpRequestProxyServer* entry, const std::string& proxyAddress) {
  HRESULT result = S_OK;
  CURL* easy = easy_;
  std::string* text = &curlErrorText_;
// After the first failure the macro skips every later option, so result and the error text still
// describe the option that went wrong.
#define CX_SET(option, value)                                                 \
  do {                                                                        \
    if (SUCCEEDED(result)) result = HrFromCurl(curl_easy_setopt(easy, option, value), text); \
  } while (0)
  const uint64_t length = attemptWithoutBody_ ? 0 : contentLength_;
  const bool head = strcasecmp(attemptMethod_.c_str(), "HEAD") == 0;
  const bool get = strcasecmp(attemptMethod_.c_str(), "GET") == 0;
  // Comes before the other request options, because it also clears CURLOPT_NOBODY and
  // CURLOPT_UPLOAD. A handle that last sent a HEAD or a body starts here as a plain GET.
  CX_SET(CURLOPT_HTTPGET, 1L);
  CX_SET(CURLOPT_SHARE, share_ ? share_->GetShare() : static_cast<CURLSH*>(nullptr));
  CX_SET(CURLOPT_URL, attemptUrl_.c_str());
  CX_SET(CURLOPT_CONNECT_TO, g_testConnectTo.load(std::memory_order_acquire));
  // HEAD needs its own option: with just a custom method name, libcurl would go on waiting for the
  // body that the length in the answer announces.
  if (head)
    CX_SET(CURLOPT_NOBODY, 1L);
  else
    CX_SET(CURLOPT_CUSTOMREQUEST, attemptMethod_.c_str());
  // At most ten redirects, over http and https only, never from https down to http. A request that
  // carries a token or a login follows only redirects to its own origin, and those by itself: libcurl
  // would send the request's own headers to any host a Location names.
  const bool secrets = CarriesSecrets();
  CX_SET(CURLOPT_FOLLOWLOCATION, secrets ? 0L : 1L);
  CX_SET(CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  CX_SET(CURLOPT_PROTOCOLS_STR, "http,https");
  const bool secure = strncasecmp(attemptUrl_.c_str(), "https:", 6) == 0;
  CX_SET(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  if (!proxyAddress.empty()) {
    // entry is not null in this block, since Transfer fills proxyAddress from an entry and leaves
    // it empty without one.
    long type = CURLPROXY_HTTP;
    switch (entry->type) {
      case ProxyTypeHttps:
        type = CURLPROXY_HTTPS;
        break;
      case ProxyTypeSocks4:
        type = CURLPROXY_SOCKS4;
        break;
      case ProxyTypeSocks4A:
        type = CURLPROXY_SOCKS4A;
        break;
      case ProxyTypeSocks5:
        type = CURLPROXY_SOCKS5;
        break;
      case ProxyTypeSocks5Hostname:
        type = CURLPROXY_SOCKS5_HOSTNAME;
        break;
      default:
        break;
    }
    CX_SET(CURLOPT_PROXYTYPE, type);
    // The entry's own credentials in the first proxy round.
    std::string user, password;
    long mask = CURLAUTH_BASIC;
    // Credentials from the provider come first, then the entry's own while the proxy has not
    // refused them yet, and then none. With none, an empty user name is set only if the logged-on
    // user's own credentials are to be used.
    HttpAuthenticationCredentials* given =
        proxyAuth_ ? dynamic_cast<HttpAuthenticationCredentials*>(proxyAuth_.Get()) : nullptr;
    if (given != nullptr) {
      user = Std(given->GetCredentialUser());
      password = Std(given->GetCredentialPassword());
      mask = AuthMaskFromScheme(given->GetCredentialScheme());
    } else if (proxyAttempts_ <= 1) {
      user = Std(entry->user);
      password = Std(entry->password);
      mask = entry->scheme == 0 ? CURLAUTH_BASIC : AuthMaskFromScheme(entry->scheme);
    }
    if (!user.empty() || !password.empty()) {
      CX_SET(CURLOPT_PROXYUSERNAME, user.c_str());
      CX_SET(CURLOPT_PROXYPASSWORD, password.c_str());
    } else if (LogsOnThroughCache(given, mask)) {
      CX_SET(CURLOPT_PROXYUSERNAME, "");
      CX_SET(CURLOPT_PROXYPASSWORD, "");
    }
    CX_SET(CURLOPT_PROXYAUTH, static_cast<unsigned long>(mask));
  }
  // An empty proxy string is an order to libcurl to use no proxy at all, not even one named in the
  // environment. For an entry marked libcurlDefault the option is left alone, so that the
  // environment does count.
  if (entry == nullptr || entry->address.GetLen() == 0) {
    if (entry == nullptr || !entry->libcurlDefault) CX_SET(CURLOPT_PROXY, "");
  } else if (!entry->libcurlDefault) {
    CX_SET(CURLOPT_PROXY, proxyAddress.c_str());
  }
  uint64_t connectMs = connectMs_, lowSpeed = lowSpeedSeconds_, totalMs = totalMs_;
  // The provider's limits replace the object's own for this attempt and are not stored. If the
  // provider reports a failure, the object's values stay in use.
  if (provider_ && providerTimeoutsSwitch_) {
    DWORD c = 0, l = 0, t = 0;
    if (SUCCEEDED(provider_->GetTimeouts(&c, &l, &t))) {
      connectMs = c;
      lowSpeed = l != 0 ? l / 1000 : 0;
      totalMs = t;
    }
  }
  CX_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(totalMs));
  CX_SET(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
  CX_SET(CURLOPT_LOW_SPEED_TIME, static_cast<long>(lowSpeed));
  // Together with the time above, this ends a transfer that stays below one byte a second for that
  // many seconds, in other words one that stands still.
  CX_SET(CURLOPT_LOW_SPEED_LIMIT, 1L);
  // libcurl may otherwise use signals for its time limits, which does not go with requests that
  // run on several threads.
  CX_SET(CURLOPT_NOSIGNAL, 1L);
  CX_SET(CURLOPT_SSL_VERIFYHOST, verifyHost_ ? 2L : 0L);
  CX_SET(CURLOPT_SSL_VERIFYPEER, verifyPeer_ ? 1L : 0L);
  CX_SET(CURLOPT_PROXY_SSL_VERIFYHOST, verifyHost_ ? 2L : 0L);
  CX_SET(CURLOPT_PROXY_SSL_VERIFYPEER, verifyPeer_ ? 1L : 0L);
  if (interface_.GetLen() > 0) CX_SET(CURLOPT_INTERFACE, interface_.GetStr());
  // Only codings whose end the engine can check: libcurl's own decoding takes a compressed body cut
  // short for a whole one.
  CX_SET(CURLOPT_ACCEPT_ENCODING, kAcceptedContentCodings);
  // WriteCallback therefore receives the bytes as they came over the wire and decoder_ undoes the
  // coding. That is also why FinishAttempt can compare libcurl's byte count with the announced
  // length.
  CX_SET(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  CX_SET(CURLOPT_WRITEFUNCTION, &HttpRequestCURL::WriteCallback);
  CX_SET(CURLOPT_READFUNCTION, &HttpRequestCURL::ReadCallback);
  CX_SET(CURLOPT_SEEKFUNCTION, &HttpRequestCURL::SeekCallback);
  CX_SET(CURLOPT_HEADERFUNCTION, &HttpRequestCURL::HeaderCallback);
  CX_SET(CURLOPT_XFERINFOFUNCTION, &HttpRequestCURL::ProgressCallback);
  void* self = static_cast<void*>(this);
  CX_SET(CURLOPT_WRITEDATA, self);
  CX_SET(CURLOPT_READDATA, self);
  CX_SET(CURLOPT_SEEKDATA, self);
  CX_SET(CURLOPT_HEADERDATA, self);
  CX_SET(CURLOPT_XFERINFODATA, self);
  CX_SET(CURLOPT_SSL_CTX_FUNCTION, &HttpRequestCURL::SslContextCallback);
  CX_SET(CURLOPT_SSL_CTX_DATA, self);
  if (debugLevel_ != 0) {
    CX_SET(CURLOPT_DEBUGFUNCTION, &HttpRequestCURL::DebugCallback);
    CX_SET(CURLOPT_DEBUGDATA, self);
    CX_SET(CURLOPT_VERBOSE, 1L);
  }
  // libcurl calls the progress function only when this option is off, despite its name.
  CX_SET(CURLOPT_NOPROGRESS, 0L);
  // Makes libcurl read the body through ReadCallback. The method name set with
  // CURLOPT_CUSTOMREQUEST still goes out, although uploading alone would mean PUT.
  if (length != 0) CX_SET(CURLOPT_UPLOAD, 1L);
  curl_slist* list = nullptr;
  bool listFailed = false;
  // A failed append returns null and leaves the old list intact, so the old pointer is kept and
  // can still be freed. The failure is remembered and reported once the list is done.
  auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr)
      listFailed = true;
    else
      list = grown;
  };
  // To libcurl, a POST without a body is a GET under another name and would go out without any
  // length. This line tells the server that no body follows.
  if (length == 0 && !get && !head && formFiles_.empty()) add("Content-Length: 0");
  CX_SET(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
  add("Connection: Keep-Alive");
  // Server credentials: the explicit ones in the first round only.
  {
    std::string user, password;
    long mask = CURLAUTH_BASIC;
    HttpAuthenticationCredentials* given =
        serverAuth_ ? dynamic_cast<HttpAuthenticationCredentials*>(serverAuth_.Get()) : nullptr;
    // The same order as for the proxy: the provider's object, then the explicit user and password
    // in round 1, then nothing. After a refusal the explicit pair is not tried again.
    if (given != nullptr) {
      user = Std(given->GetCredentialUser());
      password = Std(given->GetCredentialPassword());
      mask = AuthMaskFromScheme(given->GetCredentialScheme());
    } else if (serverAttempts_ <= 1) {
      user = Std(user_);
      password = Std(password_);
      if (mask_ != 0) mask = mask_;
    }
    const bool sending = !user.empty() || !password.empty();
    // A password never crosses plain http in the clear: there the server gets no Basic.
    if (sending && !secure) {
      // Over http, Basic and NTLM together become NTLM alone. Basic alone becomes 0, which would
      // leave no method, so libcurl may then pick any method except Basic from what the server
      // offers.
      mask &= ~static_cast<long>(CURLAUTH_BASIC);
      if (mask == 0) mask = static_cast<long>(CURLAUTH_ANYSAFE);
    }
    if (sending) {
      CX_SET(CURLOPT_USERNAME, user.c_str());
      CX_SET(CURLOPT_PASSWORD, password.c_str());
    } else if (LogsOnThroughCache(given, mask)) {
      CX_SET(CURLOPT_USERNAME, "");
      CX_SET(CURLOPT_PASSWORD, "");
    }
    CX_SET(CURLOPT_HTTPAUTH, static_cast<unsigned long>(mask));
  }
  // Stands before the header text and the header map are read below, so any header the provider
  // sets on this request still goes out with it.
  if (deviceAuth_ && provider_ && deviceTokenSwitch_ && SUCCEEDED(result))
    result = provider_->ApplyDeviceToken(deviceAuth_.Get(), this);
  const std::string suffix = Std(GetUserAgentSuffix());
  bool userAgentGiven = false;
  // The caller's header text, then the caller's map.
  const std::string headerText = Std(requestHeaderText_);
  // Empty lines are passed over. A Content-Length line is dropped because the length is set
  // through CURLOPT_INFILESIZE_LARGE and two lengths could contradict each other. The position
  // moves on before that skip, so the skip cannot stall the loop.
  for (size_t at = 0; at <= headerText.size() && !headerText.empty();) {
    size_t end = headerText.find("\r\n", at);
    if (end == std::string::npos) end = headerText.size();
    const std::string line = headerText.substr(at, end - at);
    at = end + 2;
    if (!line.empty()) {
      const std::string lower = Lower(line);
      std::string sent;
      if (lower.compare(0, 11, "user-agent:") == 0) {
        sent = line + suffix;
        userAgentGiven = true;
      } else if (lower.compare(0, 15, "content-length:") == 0) {
        continue;
      } else {
        sent = line;
      }
      add(sent);
      const size_t colon = sent.find(':');
      // A record for the trace, with the value trimmed. A line without a colon is kept whole as
      // the name, with an empty value.
      sentHeaders_.Set(Ansi(sent.substr(0, colon)),
                       QivGuiBase::Val(Ansi(colon == std::string::npos ? std::string() : Trim(sent.substr(colon + 1)))));
    }
    if (end >= headerText.size()) break;
  }
  QivGuiBase::Array<AnsiStr> keys = requestHeaders_.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = requestHeaders_.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    const std::string name = Std(keys[static_cast<int>(i)]);
    const std::string value = Std(values[static_cast<int>(i)].GetStr());
    // libcurl reads a header line with nothing after the colon as an order to leave that header
    // out, so an empty value is not handed on.
    if (value.empty()) continue;
    const std::string lower = Lower(name);
    if (lower == "content-length") continue;
    std::string sentValue = value;
    if (lower == "user-agent") {
      sentValue += suffix;
      userAgentGiven = true;
    }
    add(name + ": " + sentValue);
    sentHeaders_.Set(Ansi(name), QivGuiBase::Val(Ansi(sentValue)));
  }
  // The suffix is appended to a caller's user agent without a separator, so it has to bring its
  // own first character for that. Standing alone it goes without that character.
  if (!userAgentGiven && !suffix.empty()) CX_SET(CURLOPT_USERAGENT, suffix.c_str() + 1);
  if ((mask_ & CURLAUTH_NEGOTIATE) != 0) {
    // Without Expect the body is sent at once instead of after a 100 answer, and the second option
    // keeps sending it even if a refusal arrives in the meantime. expectSuppressed_ tells
    // FinishAttempt to count on the full body in this case.
    add("Expect:");
    CX_SET(CURLOPT_KEEP_SENDING_ON_ERROR, 1L);
    expectSuppressed_ = true;
  }
  // Stored even if an append failed, so that the next attempt or the destructor frees it. libcurl
  // does not copy the list, which must therefore live as long as the transfer.
  headerList_ = list;
  if (listFailed && SUCCEEDED(result)) result = E_OUTOFMEMORY;
  CX_SET(CURLOPT_HTTPHEADER, headerList_);
  if (SUCCEEDED(result) && (!formFields_.empty() || !formFiles_.empty())) {
    curl_httppost* first = nullptr;
    curl_httppost* last = nullptr;
    for (const auto& field : formFields_) {
      if (SUCCEEDED(result))
        result = HrFromCurlForm(curl_formadd(&first, &last, CURLFORM_COPYNAME, field.first.c_str(),
                                             CURLFORM_COPYCONTENTS, field.second.c_str(), CURLFORM_END),
                                text);
    }
    for (const auto& file : formFiles_) {
      if (SUCCEEDED(result))
        result = HrFromCurlForm(
            curl_formadd(&first, &last, CURLFORM_COPYNAME, file.first.c_str(), CURLFORM_FILE, file.second.c_str(),
                         CURLFORM_END),
            text);
    }
    // libcurl does not copy the form, so it is tied to the connection whose handle uses it. It is
    // stored even after a failed add, so the parts built so far are not lost.
    connection_->form = first;
    CX_SET(CURLOPT_HTTPPOST, first);
  }
#undef CX_SET
  if (FAILED(result) && !curlErrorText_.empty()) AddErrorText(curlErrorText_);
  return result;
}

// Drives one attempt to its end, or for a pull request up to the first body bytes. It does not
// judge the answer, which FinishAttempt does next.
HRESULT HttpRequestCURL::RunTransfer(bool streaming) {
  TracePerformRequestEnter();
  idleSteps_ = 0;
  HRESULT step = S_OK;
  bool running = true;
  while (running) {
    step = TransferStep(&running);
    if (FAILED(step)) break;
    if (streaming && pullState_ == 2) {
      // The first body bytes: the caller's reads drive the rest.
      pullState_ = 3;
      break;
    }
  }
  // After an early stop for a pull request no completion message is there yet, so this returns
  // success. The order of the returns below goes from the most exact to the vaguest: the error a
  // callback stored, libcurl's own result, the error of the step.
  const HRESULT transfer = ReadTransferResult();
  if (FAILED(result_)) return result_;
  return FAILED(transfer) ? transfer : step;
}

// Waits for activity for up to a second and then lets libcurl work once. running tells whether
// another step is due, and every way to end marks the body as ended, so that a reader of the pull
// stream does not wait for more.
HRESULT HttpRequestCURL::TransferStep(bool* running) {
  ConnectionPool* pool = GetConnectionPool();
  if (pool != nullptr && pool->IsClosed()) {
    // The HTTP layer closes: the transfer ends here, on its own thread.
    curl_multi_remove_handle(multi_, easy_);
    *running = false;
    MarkBodyEnded();
    return kCancelled;
  }
  int ready = 0;
  const auto began = std::chrono::steady_clock::now();
  // curl_multi_poll, unlike curl_multi_wait, ends early when the pool's close wakes the handle.
  CURLMcode code = curl_multi_poll(multi_, nullptr, 0, 1000, &ready);
  if (code != CURLM_OK) {
    *running = false;
    MarkBodyEnded();
    return HrFromCurlMulti(code, &curlErrorText_);
  }
  // Looked at again because the wait above can last a second and the pool may have closed
  // meanwhile.
  if (pool != nullptr && pool->IsClosed()) {
    curl_multi_remove_handle(multi_, easy_);
    *running = false;
    MarkBodyEnded();
    return kCancelled;
  }
  if (ready == -1) {
    *running = false;
    MarkBodyEnded();
    return E_FAIL;
  }
  const auto waited = std::chrono::steady_clock::now() - began;
  // A wait that returns at once with nothing ready counts as idle, and without a brake the loop
  // would spin. The third idle step in a row sleeps 1 << 2 = 4 ms, the ninth 256 ms, and from the
  // tenth on it is 1000 ms. Any other outcome of the wait starts the count again.
  if (ready == 0 && waited < std::chrono::milliseconds(10)) {
    ++idleSteps_;
    if (idleSteps_ >= 3) {
      // Real time: the back-off only spares the processor while libcurl has nothing to wait on.
      const unsigned ms = idleSteps_ >= 10 ? 1000u : 1u << (idleSteps_ - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  } else {
    idleSteps_ = 0;
  }
  int stillRunning = 0;
  do {
    code = curl_multi_perform(multi_, &stillRunning);
  } while (code == CURLM_CALL_MULTI_PERFORM);
  *running = code == CURLM_OK && stillRunning > 0;
  if (!*running) MarkBodyEnded();
  return HrFromCurlMulti(code, &curlErrorText_);
}

// Looks through libcurl's messages for the one that reports this handle as done. If there is none,
// the transfer is still under way and curlResult_ keeps its earlier value.
HRESULT HttpRequestCURL::ReadTransferResult() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
      curlResult_ = message->data.result;
      // The body's coding failed in the write callback: libcurl's own word for it.
      if (curlResult_ == CURLE_WRITE_ERROR && codingFailed_) curlResult_ = CURLE_BAD_CONTENT_ENCODING;
      return HrFromCurl(curlResult_, &curlErrorText_);
    }
  }
  return S_OK;
}

// Judges the head of the answer once per attempt: at the first body bytes through WriteCallback,
// or in FinishAttempt if no body came. It sets the status, the texts and the retry flags for Run.
// evaluated_ also tells ProgressCallback that the upload phase is over.
HRESULT HttpRequestCURL::EvaluateResponse() {
  if (evaluated_) return S_OK;
  evaluated_ = true;
  HRESULT result = S_OK;
  // A certificate choice the user cancelled lets the answer be read first; the request ends cancelled.
  cancelledAtCertificateChoice_ = result_ == kCancelled && certificateAsked_;
  if (cancelledAtCertificateChoice_) result_ = S_OK;
  // HeaderCallback holds each line back until the next one arrives. The empty line at the end of a
  // head normally pushes the last header through; this covers a head that was cut off before it.
  if (!pendingLine_.empty()) {
    TakeHeaderLine(pendingLine_.data(), pendingLine_.size());
    pendingLine_.clear();
  }
  long code = 0;
  const CURLcode asked = curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  // The status parsed from the header lines steps in when libcurl reports none.
  status_ = code != 0 ? static_cast<LONG>(code) : static_cast<LONG>(headers_.statusCode);
  AnsiStr text;
  // The text is built anew from the last status line and the stored headers, so interim answers
  // and earlier redirects leave no status line in it.
  if (!headers_.statusLines.empty()) text = Ansi(headers_.statusLines.back());
  text += "\r\n";
  QivGuiBase::Array<AnsiStr> keys = headers_.headers.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = headers_.headers.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    text += keys[static_cast<int>(i)];
    text += ": ";
    text += values[static_cast<int>(i)].GetStr();
    text += "\r\n";
  }
  responseHeaderText_ = text;
  if (errorText_.GetLen() == 0) {
    // Picks the reason phrase from the status line that carries the final status. In "HTTP/1.1 404
    // Not Found" the blanks are at 8 and 12, the token between them is 404 and the rest is Not
    // Found. A line without a phrase gives an empty text, which the next step fills in for
    // failures.
    const std::string wanted = std::to_string(status_);
    for (const std::string& line : headers_.statusLines) {
      const size_t first = line.find(' ');
      if (first == std::string::npos) continue;
      size_t second = line.find(' ', first + 1);
      const std::string token = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
      if (token != wanted) continue;
      errorText_ = Ansi(second == std::string::npos ? std::string() : Trim(line.substr(second + 1)));
      break;
    }
  }
  if ((status_ == 0 || status_ >= 300 || FAILED(result_)) && errorText_.GetLen() == 0) {
    AnsiStr network = NetworkErrorText();
    if (status_ != 0) network += QivGuiBase::FmtArgs("\nHTTP status %d", static_cast<int>(status_));
    if (!curlErrorText_.empty()) {
      network += "\n";
      network += Ansi(curlErrorText_);
    }
    errorText_ = network;
  }
  deviceAsked_ = deviceChecked_ = false;
  if (SUCCEEDED(result_) && deviceTokenSwitch_ && provider_) {
    // Separates an answer in which no token was wanted from one in which nobody looked. The device
    // token is confirmed further down only in the first case.
    deviceChecked_ = true;
    LONG kind = 0;
    deviceAsked_ = provider_->NeedsDeviceToken(this, static_cast<DWORD>(deviceAttempts_), &kind);
    if (deviceAsked_) {
      deviceRetry_ = true;
      deviceKind_ = kind;
    }
  }
  // A challenge counts when its scheme needs the pool: one the logged-on user answers by itself, or
  // one offering nothing this request may use, does not.
  serverChallengeSeen_ = status_ == 401 && serverPromptNeeded_ && HasHeader(headers_.headers, "WWW-Authenticate");
  proxyChallengeSeen_ =
      status_ == 407 && proxyInUse_ && proxyPromptNeeded_ && HasHeader(headers_.headers, "Proxy-Authenticate");
  if (status_ == 401) {
    // Two ways lead to another round: a counted challenge for which the pool may supply
    // credentials, or the logged-on user's own logon. The second is limited to the first round, so
    // a server that refuses that logon does not cause an endless loop.
    if ((serverChallengeSeen_ && serverChallengeSwitch_) ||
        ((serverBits_ & (CURLAUTH_NTLM | CURLAUTH_NEGOTIATE)) != 0 && !serverChallengeSeen_ && serverAttempts_ <= 1 &&
         serverLogonSwitch_))
      serverRetry_ = true;
    if (certificateAuth_ && certificateRetrySwitch_) certificateRetry_ = true;
  } else if (status_ == 407 && proxyInUse_) {
    if ((proxyChallengeSeen_ && proxyChallengeSwitch_) ||
        ((proxyBits_ & (CURLAUTH_NTLM | CURLAUTH_NEGOTIATE)) != 0 && !proxyChallengeSeen_ && proxyAttempts_ <= 1 &&
         proxyLogonSwitch_))
      proxyRetry_ = true;
  }
  // Any final status other than 401 or 407 means that the login was not refused, so even a 404
  // confirms the credentials. They can then be found by SelectCachedAuthentication in later
  // requests.
  if (SUCCEEDED(result_) && provider_) {
    if (serverAuth_ && status_ != 401) provider_->ConfirmAuthentication(serverAuth_.Get());
    if (proxyAuth_ && status_ != 407) provider_->ConfirmAuthentication(proxyAuth_.Get());
    if (deviceAuth_ && deviceChecked_ && !deviceAsked_) provider_->ConfirmAuthentication(deviceAuth_.Get());
    if (certificateAuth_ && status_ != 401) provider_->ConfirmAuthentication(certificateAuth_.Get());
  }
  // The cancellation is put back only if no new round is due. Otherwise the request goes on, for
  // instance to log on with a password instead.
  if (cancelledAtCertificateChoice_ && SUCCEEDED(result_) && !serverRetry_ && !proxyRetry_ && !certificateRetry_)
    result_ = kCancelled;
  // Transfer clears the flag for each round, so a sink can hear of the headers of a refused answer
  // and later of those of the next. If the sink reports a failure during the body, WriteCallback
  // stops the transfer with it.
  if (headersReceived_ && !notifiedHeaders_) {
    notifiedHeaders_ = true;
    const HRESULT notified = NotifySink(HttpRequestNotificationHeadersReceived, false);
    if (FAILED(notified)) result = notified;
  }
  TracePerformRequestLeave();
  if (SUCCEEDED(result)) result = HrFromCurl(asked, &curlErrorText_);
  return result;
}

// Closes one attempt: it has the answer judged if that has not happened yet, sorts libcurl's
// result into an error kind, decides on certificate and connection retries, and checks that both
// bodies were complete.
HRESULT HttpRequestCURL::FinishAttempt() {
  const HRESULT evaluated = EvaluateResponse();
  if (SUCCEEDED(result_)) result_ = evaluated;
  HRESULT result = result_;
  // An aborted or cancelled attempt gets no error kind and no further try here; its code passes
  // through as it is.
  if (result != E_ABORT && result != kCancelled) {
    if (FAILED(result) && curlResult_ != CURLE_OK) errorDetail_ = Ansi(curlErrorText_);
    if (curlResult_ == CURLE_COULDNT_CONNECT) {
      // The time within which a refused connection is tried again: the connect limit if it is the
      // shorter one, else the total limit, and the largest 32-bit number of milliseconds without
      // either. Connect 3000 and total 5000 give 3000. The time counts from the start of Run, so
      // all restarts share it.
      uint64_t budget = 0xFFFFFFFFull;
      if (connectMs_ != 0 && (totalMs_ == 0 || connectMs_ < totalMs_))
        budget = connectMs_;
      else if (totalMs_ != 0)
        budget = totalMs_;
      // A sum smaller than one of its parts has wrapped around, and the largest budget is used
      // instead.
      budget = budget + extraBudgetMs_ < budget ? 0xFFFFFFFFull : budget + extraBudgetMs_;
      const uint64_t elapsedMs = (Ticks() - startTicks_) * 1000 / startFrequency_;
      if (restarts_ < 100 && elapsedMs < budget) {
        restart_ = true;
        sleepBeforeRestart_ = true;
      }
    }
    switch (curlResult_) {
      case CURLE_OK:
        break;
      case CURLE_OPERATION_TIMEDOUT:
        errorKind_ = HttpErrorTimeout;
        break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
        if (certificateAuth_) {
          errorKind_ = HttpErrorClientCertificate;
          if (certificateRetrySwitch_) {
            certificateRetry_ = true;
            // The retry flag sends Run into another round; the success code keeps the refused
            // handshake from being treated below as a failed attempt.
            result = S_FALSE;
          }
        } else if (certificateAsked_) {
          errorKind_ = HttpErrorClientCertificate;
        }
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
        errorKind_ = HttpErrorServerCertificate;
        break;
      default:
        errorKind_ = status_ != 0 || curlResult_ == CURLE_ABORTED_BY_CALLBACK ? HttpErrorOther : HttpErrorTransport;
        break;
    }
    // A server that refused the certificate by its answer, or closed without one.
    if (certificateAuth_ && certificateRetrySwitch_ && (status_ == 400 || curlResult_ == CURLE_GOT_NOTHING)) {
      certificateRetry_ = true;
      result = S_FALSE;
    }
  }
  // The lengths can be judged only once the whole body is in. A pull request that has just handed
  // over its first bytes skips these checks.
  if (SUCCEEDED(result) && (!pullWanted_ || (pullStream_ != nullptr && pullStream_->BodyEnded()))) {
    const bool head = strcasecmp(attemptMethod_.c_str(), "HEAD") == 0;
    if (headers_.contentLengthKnown) {
      // The answer to a HEAD may announce a length but carries no body, so 0 bytes are expected.
      // Otherwise, an announced 1000 with 600 received is an error. An answer without a known
      // length, other than to a HEAD, leaves responseComplete_ false here, and its connection is
      // not used again.
      const uint64_t expected = head ? 0 : headers_.contentLength;
      curl_off_t got = 0;
      curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &got);
      const uint64_t received = got > 0 ? static_cast<uint64_t>(got) : 0;
      if (expected == received) {
        responseComplete_ = true;
      } else {
        AddErrorText(QivGuiBase::FmtArgs(
                         "Invaild response body size (Expected to receive %llu bytes, but received %llu bytes)",
                         static_cast<unsigned long long>(expected), static_cast<unsigned long long>(received))
                         .GetStr());
        result = E_FAIL;
      }
    } else if (head) {
      responseComplete_ = true;
    }
    // A compressed body is whole only when its stream ended: the count of compressed bytes may match
    // a length that announced the cut body.
    if (SUCCEEDED(result) && !head && !decoder_.Ended()) {
      AddErrorText(curl_easy_strerror(CURLE_PARTIAL_FILE));
      responseComplete_ = false;
      result = E_FAIL;
    }
    const uint64_t length = attemptWithoutBody_ ? 0 : contentLength_;
    // The case in which the server may answer before the body was sent. With a length of 500 and a
    // 100 answer seen, 500 bytes are expected; without the 100 answer none are, as a refusal may
    // have come first. In every other case the full length is due.
    const bool firstCase = headers_.keepAliveSeen && !expectSuppressed_;
    const uint64_t expectedSent = firstCase ? (headers_.continueSeen ? length : 0) : length;
    if (expectedSent == sent_) {
      // A body held back because the server answered early matches the expected 0 but still counts
      // as unfinished, so that the connection is not reused. If bytes did go out without a 100
      // answer, that is no error either, and the body stays marked as unfinished too.
      if (!(firstCase && !headers_.continueSeen && length != 0)) requestBodyComplete_ = true;
    } else if (!(firstCase && !headers_.continueSeen)) {
      AddErrorText(QivGuiBase::FmtArgs("Invaild request body size (Expected to send %llu bytes, but sent %llu bytes)",
                                       static_cast<unsigned long long>(expectedSent),
                                       static_cast<unsigned long long>(sent_))
                       .GetStr());
      result = E_FAIL;
    }
  }
  // libcurl would report just a failed read or write, so the text of the local failure that ended
  // the attempt takes its place.
  if (FAILED(result) && FAILED(localFailure_))
    errorText_ = localText_.empty()
                     ? QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(localFailure_)))
                     : Ansi(localText_);
  MoveErrorTexts();
  result_ = result;
  return result;
}

// The notification comes after the trace because it may hand the object back to its owner, after
// which the worker must not read its fields.
HRESULT HttpRequestCURL::FinishRequest() {
  TracePerformRequestFinal();
  const HRESULT notified = NotifySink(HttpRequestNotificationFinished, false);
  return notified;
}

// Tells Transfer whether to go on to the next proxy, and reports the failure to the host cache.
// Without a cache, or with the host check switched off, the answer is yes.
bool HttpRequestCURL::ProxyGivesWay(const std::string& proxyAddress) {
  if (!provider_ || !hostStatusSwitch_) return true;
  RefPtr<HttpRequestHostStatusCache> cache = RefPtr<HttpRequestHostStatusCache>::Adopt(provider_->GetHostStatusCache());
  if (!cache) return true;
  const AnsiStr key(proxyAddress.empty() ? BuildHostPortKey(url_).c_str() : proxyAddress.c_str());
  // A proxy that only timed out may be slow rather than gone: the cache probes it on its own.
  RefPtr<HttpRequestCURL> probe;
  if (curlResult_ == CURLE_OPERATION_TIMEDOUT && proxies_.size() > 1) {
    probe = RefPtr<HttpRequestCURL>::Adopt(CreateProxyProbeRequest(proxies_[proxyIndex_].Get()));
    // A timeout that cannot be probed is not held against the proxy, and the request stays with
    // it.
    if (!probe) return false;
  }
  return cache->HostWasUnreachable(key, kUnreachableMs, url_, probe.Get());
}

// Builds a bare request that goes through the given proxy alone. Host check and proxy selection
// are off, so a probe that fails does not consult the cache and set off further probes. Its own
// limits keep it to 15 seconds in all.
HttpRequestCURL* CreateProxyProbeRequest(HttpRequestProxyServer* proxy) {
  auto* probe = new (std::nothrow) HttpRequestCURL;
  if (probe == nullptr) return nullptr;
  HttpRequestProxyList only;
  if (proxy != nullptr) only.emplace_back(proxy);
  probe->SetProxies(only);
  probe->SetChallengeRetry(false, false);
  probe->SetAutomaticLogonRetry(false, false);
  probe->SetShareAttachment(false);
  probe->SetProxySelection(false);
  probe->SetProviderTimeouts(false);
  probe->SetHostStatusCheck(false);
  probe->SetCertificateRetry(true);
  probe->SetTimeouts(10000, 5000, 15000);
  return probe;
}

// Makes a request that takes over the provider, the prompts and the retry switches of this one.
// Proxy selection is off, so it does not start another selection through the provider. Its limits
// are fixed: 3 seconds to connect, 5 in all. The caller owns the reference it gets.
HRESULT HttpRequestCURL::CreateScriptRequest(HttpRequestCURL** out) {
  if (out == nullptr) return E_POINTER;
  *out = new (std::nothrow) HttpRequestCURL;
  if (*out == nullptr) return E_OUTOFMEMORY;
  HttpRequestCURL* script = *out;
  script->SetInteractive(serverPrompt_, proxyPrompt_, certificatePrompt_);
  script->SetCallbackProvider(provider_.Get());
  script->SetChallengeRetry(serverChallengeSwitch_, proxyChallengeSwitch_);
  script->SetAutomaticLogonRetry(serverLogonSwitch_, proxyLogonSwitch_);
  script->SetCertificateRetry(certificateRetrySwitch_);
  script->SetDeviceTokenCheck(false);
  script->SetProxySelection(false);
  script->SetShareAttachment(false);
  script->SetProviderTimeouts(false);
  script->SetTimeouts(3000, 5000, 5000);
  script->SetHostStatusCheck(hostStatusSwitch_);
  return S_OK;
}

// Builds the new list first and then swaps it in with one atomic step. The old list is freed at
// once while libcurl holds a mere pointer to it, so no request that was set up with it may still
// be running. An empty vector removes the redirection.
void HttpRequestCURL::SetConnectToForTests(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) break;
    list = grown;
  }
  curl_slist* old = g_testConnectTo.exchange(list, std::memory_order_acq_rel);
  if (old != nullptr) curl_slist_free_all(old);
}

// The counterpart of CreateScriptRequest without prompts, retries or host check: a 401 or 407
// comes back as the plain answer. The provider is still set, but the switches keep it from being
// asked for proxies, limits or credentials.
HRESULT HttpRequestCURL::CreatePlainScriptRequest(HttpRequestCURL** out) {
  if (out == nullptr) return E_POINTER;
  *out = new (std::nothrow) HttpRequestCURL;
  if (*out == nullptr) return E_OUTOFMEMORY;
  HttpRequestCURL* script = *out;
  script->SetInteractive(false, false, false);
  script->SetCallbackProvider(provider_.Get());
  script->SetChallengeRetry(false, false);
  script->SetAutomaticLogonRetry(false, false);
  script->SetCertificateRetry(false);
  script->SetDeviceTokenCheck(false);
  script->SetProxySelection(false);
  script->SetShareAttachment(false);
  script->SetProviderTimeouts(false);
  script->SetTimeouts(3000, 5000, 5000);
  script->SetHostStatusCheck(false);
  return S_OK;
}

// Returns a snapshot that later changes of the switches and limits do not reach. The proxy list is
// copied too, but its entries are references to the same proxy objects. Of the provider only its
// presence is reported.
HttpRequestCURL::Settings HttpRequestCURL::GetSettings() const {
  Settings settings;
  settings.serverPrompt = serverPrompt_;
  settings.proxyPrompt = proxyPrompt_;
  settings.certificatePrompt = certificatePrompt_;
  settings.connectMs = connectMs_;
  settings.lowSpeedSeconds = lowSpeedSeconds_;
  settings.totalMs = totalMs_;
  settings.proxies = proxies_;
  settings.hasProvider = static_cast<bool>(provider_);
  settings.serverChallenge = serverChallengeSwitch_;
  settings.serverLogon = serverLogonSwitch_;
  settings.proxyChallenge = proxyChallengeSwitch_;
  settings.proxyLogon = proxyLogonSwitch_;
  settings.certificateRetry = certificateRetrySwitch_;
  settings.deviceToken = deviceTokenSwitch_;
  settings.proxySelection = proxySelectionSwitch_;
  settings.shareAttachment = shareAttachmentSwitch_;
  settings.providerTimeouts = providerTimeoutsSwitch_;
  settings.hostStatus = hostStatusSwitch_;
  return settings;
}

// Tells the sink directly or through the provider. Type 0 is a plain call on the current thread,
// and so is any other type as long as there is a provider but no dispatch handle. The sink's
// result counts: during a transfer a failure stops it.
HRESULT HttpRequestCURL::NotifySink(HttpRequestNotificationType code, bool progress) {
  if (notification_ == nullptr) return S_OK;
  // Dispatched notifications need the provider's dispatch handle: without a provider nobody is told.
  if (dispatchType_ != 0 && !provider_) return S_OK;
  if (dispatchType_ != 0 && dispatchHandle_) {
    // Queued to the receiving thread, except progress reports and the waiting types 3 and 4.
    const bool post = !progress && (dispatchType_ == 1 || dispatchType_ == 2);
    return provider_->Dispatch(this, code, post, notification_, dispatchHandle_.Get());
  }
  return notification_->OnHttpRequestNotification(this, code);
}

size_t HttpRequestCURL::ReadCallback(char* buffer, size_t size, size_t count, void* data) {
  auto* self = static_cast<HttpRequestCURL*>(data);
  if (buffer == nullptr || size == 0 || count == 0 || self == nullptr) return 0;
  // Returning 0 means the end of the body to libcurl. That is the right answer for a request whose
  // body was dropped after a 303.
  if (self->bodyStream_ == nullptr || self->attemptWithoutBody_) return 0;
  const uint64_t wanted = static_cast<uint64_t>(size) * count;
  const uint64_t total = self->contentLength_;
  const uint64_t sent = self->sent_;
  // The first comparison guards the subtraction, which would wrap if more were wanted than there
  // is in total. With a total of 100000 and 65536 wanted, the first call sees 0 against 34464 and
  // is not the last; the second sees 65536 and is. The pieces in between are not traced.
  const bool last = wanted >= total || sent >= total - wanted;
  const bool first = sent == 0;
  const char* prefix = first && !last ? "first " : (!first && last ? "last " : "");
  if (first || last)
    TraceAs("HttpRequestCURL::CURLreadfunction",
            QivGuiBase::FmtArgs("HttpRequestCURL::CURLreadfunction: will read %s%llu of total %llu bytes", prefix,
                                  static_cast<unsigned long long>(wanted), static_cast<unsigned long long>(total))
                  .GetStr());
  ULONG read = 0;
  const ULONG ask = wanted > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(wanted);
  const HRESULT result = self->bodyStream_->Read(buffer, ask, &read);
  // Noted before result_ is set, as NoteLocalFailure ignores anything that comes after a stored
  // failure.
  self->NoteLocalFailure(result);
  if (SUCCEEDED(self->result_)) self->result_ = result;
  if (FAILED(result)) return CURL_READFUNC_ABORT;
  if (first || last)
    TraceAs("HttpRequestCURL::CURLreadfunction",
            QivGuiBase::FmtArgs("HttpRequestCURL::CURLreadfunction: did read %s%lu of total %llu bytes", prefix,
                                  static_cast<unsigned long>(read), static_cast<unsigned long long>(total))
                  .GetStr());
  // FinishAttempt compares this count with the length to decide whether the body went out whole.
  self->sent_ += read;
  return read;
}

// libcurl calls this when it has to send the body again on the same handle, for instance after a
// login challenge. sent_ follows the new position, so in the end it counts the last sending and
// not the sum of all.
int HttpRequestCURL::SeekCallback(void* data, curl_off_t offset, int origin) {
  auto* self = static_cast<HttpRequestCURL*>(data);
  if (self == nullptr || self->bodyStream_ == nullptr) return CURL_SEEKFUNC_CANTSEEK;
  DWORD from = STREAM_SEEK_SET;
  if (origin == SEEK_CUR)
    from = STREAM_SEEK_CUR;
  else if (origin == SEEK_END)
    from = STREAM_SEEK_END;
  LARGE_INTEGER move;
  move.QuadPart = offset;
  ULARGE_INTEGER position;
  position.QuadPart = 0;
  HRESULT result = self->bodyStream_->Seek(move, from, &position);
  int answer = CURL_SEEKFUNC_CANTSEEK;
  if (SUCCEEDED(result)) {
    self->sent_ = position.QuadPart;
    // A stream that reports success but lands elsewhere would send the wrong part of the body, so
    // an absolute move has to arrive exactly.
    if (from == STREAM_SEEK_SET && position.QuadPart != static_cast<uint64_t>(offset))
      result = E_FAIL;
    else
      answer = CURL_SEEKFUNC_OK;
  }
  self->NoteLocalFailure(result);
  if (SUCCEEDED(self->result_)) self->result_ = result;
  return answer;
}

// Gets one header line per call and holds it back until the next line shows whether it goes on.
// "X-A: one" followed by " two" becomes "X-A: one two". The return value must equal the number of
// bytes offered, or libcurl stops the transfer.
size_t HttpRequestCURL::HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<HttpRequestCURL*>(user);
  if (data == nullptr || size == 0 || count == 0 || self == nullptr) return size * count;
  self->headersReceived_ = true;
  const char* begin = data;
  const char* end = data + size * count;
  // Tested before the trimming below, since the leading blank is what marks a folded line.
  const bool continues = begin < end && (*begin == ' ' || *begin == '\t');
  while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '\r' || *begin == '\n')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r' || end[-1] == '\n')) --end;
  if (continues) {
    // A folded line continues the previous header; the joined line stays bounded by libcurl's own
    // limit on one header.
    if (begin < end && self->pendingLine_.size() < 102400) {
      self->pendingLine_ += ' ';
      self->pendingLine_.append(begin, end);
    }
    return size * count;
  }
  std::string complete;
  complete.swap(self->pendingLine_);
  self->pendingLine_.assign(begin, end);
  // On the first line of an answer nothing has been held back yet, and the empty text passes
  // through without effect.
  self->TakeHeaderLine(complete.data(), complete.size());
  return size * count;
}

// Takes one complete line, stores it in headers_, and picks out the two things the engine acts on
// itself: how the body is coded and which logins are offered.
void HttpRequestCURL::TakeHeaderLine(const char* line, size_t length) {
  ParseResponseHeaderLine(headers_, line, length);
  if (line == nullptr) return;
  length = strnlen(line, length);
  const std::string_view text(line, length);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    // A new answer's status line: its own head says how its body is coded.
    if (text.starts_with("HTTP/")) contentCoding_.clear();
    return;
  }
  std::string_view name = text.substr(0, colon);
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  // The view has no terminator of its own, so the length is compared first. That also keeps longer
  // names with the same beginning out.
  if (name.size() == 16 && strncasecmp(name.data(), "Content-Encoding", 16) == 0) {
    // Repeated lines list their codings one after the other; a value beyond libcurl's bound on one
    // header is refused as a coding anyway.
    if (contentCoding_.size() < 102400) {
      if (!contentCoding_.empty()) contentCoding_ += ',';
      contentCoding_.append(text.substr(colon + 1));
    }
    return;
  }
  const bool server = name.size() == 16 && strncasecmp(name.data(), "WWW-Authenticate", 16) == 0;
  const bool proxy = name.size() == 18 && strncasecmp(name.data(), "Proxy-Authenticate", 18) == 0;
  if (!server && !proxy) return;
  ChallengeOffer offer;
  ParseChallenge(text.substr(colon + 1), offer);
  AuthenticationChoice choice;
  // The choice starts from what earlier lines of the same answer have settled and is written back
  // afterwards, so several challenge lines, each with its own scheme, are weighed together.
  choice.bits = server ? serverBits_ : proxyBits_;
  choice.realm = server ? serverRealm_ : proxyRealm_;
  choice.promptNeeded = server ? serverPromptNeeded_ : proxyPromptNeeded_;
  SelectAuthenticationScheme(server ? serverAttempts_ : proxyAttempts_, proxy, offer, Ansi(attemptUrl_), choice);
  if (server) {
    serverBits_ = choice.bits;
    serverRealm_ = choice.realm;
    serverPromptNeeded_ = choice.promptNeeded;
  } else {
    proxyBits_ = choice.bits;
    proxyRealm_ = choice.realm;
    proxyPromptNeeded_ = choice.promptNeeded;
  }
}

// Passes body bytes through the decoder to the receivers. The first call for an attempt also has
// the head judged, so the status and the header notification come before any byte is delivered.
// Returning 0 makes libcurl stop, with the reason kept in result_.
size_t HttpRequestCURL::WriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<HttpRequestCURL*>(user);
  if (data == nullptr || size == 0 || count == 0 || self == nullptr) return 0;
  const size_t bytes = size * count;
  if (self->pullState_ == 1) self->pullState_ = 2;
  HRESULT result = self->EvaluateResponse();
  HttpRequestCURLPullStream* pull = self->pullStream_;
  if (SUCCEEDED(result) && !self->sinkSizeSet_) {
    self->sinkSizeSet_ = true;
    // The announced length lets the sink and the pull stream set their size before the first
    // write. It is done once per attempt and is a hint: a refusal by the sink is ignored.
    if (self->headers_.contentLengthKnown) {
      ULARGE_INTEGER announced;
      announced.QuadPart = self->headers_.contentLength;
      if (self->sink_ != nullptr) self->sink_->SetSize(announced);
      if (pull != nullptr) pull->SetSize(announced);
    }
  }
  // The coding is known only after the head, so the decoder starts with the first body bytes. A
  // coding it does not take ends the attempt, as the receivers would otherwise get bytes they
  // cannot read.
  if (SUCCEEDED(result) && !self->decoderBegun_) {
    self->decoderBegun_ = true;
    if (!self->decoder_.Begin(self->contentCoding_)) {
      self->codingFailed_ = true;
      result = E_FAIL;
    }
  }
  if (SUCCEEDED(result)) {
    self->deliverResult_ = S_OK;
    // A failed write has two causes. A damaged body sets codingFailed_, which ReadTransferResult
    // turns into libcurl's code for bad content coding. Otherwise a receiver refused the piece,
    // and its own error is in deliverResult_.
    if (!self->decoder_.Write(data, bytes, &HttpRequestCURL::DeliverPiece, self)) {
      if (self->decoder_.Damaged()) {
        self->codingFailed_ = true;
        result = E_FAIL;
      } else {
        result = FAILED(self->deliverResult_) ? self->deliverResult_ : E_FAIL;
      }
    }
  }
  if (FAILED(result)) {
    if (SUCCEEDED(self->result_)) self->result_ = result;
    return 0;
  }
  return bytes;
}

// The decoder understands just yes or no, so the exact error is put aside for WriteCallback to
// pick up.
bool HttpRequestCURL::DeliverPiece(void* user, const char* data, size_t size) {
  auto* self = static_cast<HttpRequestCURL*>(user);
  const HRESULT result = self->Deliver(data, size);
  if (FAILED(result)) self->deliverResult_ = result;
  return SUCCEEDED(result);
}

// Hands decoded bytes to each receiver that is set: the text, the sink and the pull stream. One
// call from libcurl may lead here several times, since a compressed piece can unpack into many.
HRESULT HttpRequestCURL::Deliver(const char* data, size_t bytes) {
  HRESULT result = S_OK;
  if (responseText_ != nullptr) {
    // Written as a subtraction so that no sum can overflow, with the first test keeping the
    // subtraction from wrapping. With a limit of 100, 70 held and 40 arriving, 70 is more than 60
    // and the piece is refused whole.
    if (bytes > textLimit_ || responseText_->GetLen() > textLimit_ - bytes) {
      const std::string text = QivGuiBase::FmtArgs("The response text is larger than %llu bytes",
                                                   static_cast<unsigned long long>(textLimit_))
                                   .GetStr();
      NoteLocalFailure(E_OUTOFMEMORY, text);
      AddErrorText(text);
      return E_OUTOFMEMORY;
    }
    for (size_t at = 0; at < bytes;) {
      const size_t piece = bytes - at > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes - at;
      responseText_->Append(QivGuiBase::AnsiSubStr(data + at, static_cast<unsigned>(piece)));
      at += piece;
    }
  }
  if (sink_ != nullptr) {
    for (size_t at = 0; at < bytes && SUCCEEDED(result);) {
      const size_t piece = bytes - at > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes - at;
      ULONG written = 0;
      result = sink_->Write(data + at, static_cast<ULONG>(piece), &written);
      // A sink that reports success but takes nothing would keep this loop running forever, so it
      // counts as a failure. A partial write is fine: the loop goes on with the rest.
      if (SUCCEEDED(result) && written == 0) result = E_FAIL;
      at += written;
    }
    NoteLocalFailure(result);
  }
  HttpRequestCURLPullStream* pull = pullStream_;
  if (SUCCEEDED(result) && pull != nullptr) {
    const HRESULT missing = sink_ != nullptr ? E_UNEXPECTED : E_FAIL;
    for (size_t at = 0; at < bytes && SUCCEEDED(result);) {
      const size_t piece = bytes - at > 0xFFFFFFFFu ? 0xFFFFFFFFu : bytes - at;
      ULONG written = 0;
      result = pull->Write(data + at, static_cast<ULONG>(piece), &written);
      if (SUCCEEDED(result) && written == 0) result = missing;
      at += written;
    }
    NoteLocalFailure(result);
  }
  // Counts only pieces that every receiver took in full.
  if (SUCCEEDED(result)) received_ += bytes;
  return result;
}

int HttpRequestCURL::DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* self = static_cast<HttpRequestCURL*>(user);
  // Only libcurl's own texts: the headers and data it sends and receives carry tokens and cookies,
  // which the event ring must not keep.
  if (self == nullptr || data == nullptr || type != CURLINFO_TEXT) return 0;
  self->Record(data, size);
  return 0;
}

// Turns libcurl's frequent calls into notifications: upload figures until the answer has been
// judged, download figures after that. A call in which the figure has not changed is passed over.
int HttpRequestCURL::ProgressCallback(void* data, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
  auto* self = static_cast<HttpRequestCURL*>(data);
  if (self == nullptr) return 0;
  self->uploaded_ = ulNow > 0 ? static_cast<uint64_t>(ulNow) : 0;
  self->downloaded_ = dlNow > 0 ? static_cast<uint64_t>(dlNow) : 0;
  HttpRequestNotificationType code;
  if (!self->evaluated_) {
    if (self->uploaded_ == self->lastUploadReported_) return 0;
    code = HttpRequestNotificationUploadProgress;
  } else {
    if (self->downloaded_ == self->lastDownloadReported_) return 0;
    code = HttpRequestNotificationDownloadProgress;
  }
  self->lastUploadReported_ = self->uploaded_;
  self->lastDownloadReported_ = self->downloaded_;
  const HRESULT result = self->NotifySink(code, true);
  if (SUCCEEDED(self->result_)) self->result_ = result;
  // Any value other than 0 makes libcurl abort the transfer, which is how a sink stops a running
  // request by failing a progress report. The sink's own code is kept in result_ above.
  return FAILED(result) ? 1 : 0;
}

}  // namespace CXHttp
