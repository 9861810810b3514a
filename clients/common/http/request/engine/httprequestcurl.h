// The request object over libcurl: configuration, the retry loop with its transfer attempts, the
// libcurl callbacks, evaluation of the answer and the results.
#pragma once

#include <curl/curl.h>
#include <openssl/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clients/common/http/request/auth/authpool.h"
#include "clients/common/http/request/engine/contentdecoder.h"
#include "clients/common/http/request/engine/httprequest.h"
#include "clients/common/http/request/engine/requesttrace.h"
#include "clients/common/http/request/headers/responseheaders.h"
#include "clients/common/http/request/session/connectionpool.h"

namespace CXHttp {

class HttpRequestCURLPullStream;

class CXHTTPREQUEST_API HttpRequestCURL final : public HttpRequest {
 public:
  // Count 1 for the creator.
  HttpRequestCURL();

  static constexpr DWORD kBufferSize = 0x4000;
  // At most this many bytes of an answer go into a response text, as the HTTP library bounds its
  // bodies: a small compressed answer may inflate without end. Sinks and pull streams take any size.
  static constexpr uint64_t kTextLimit = 1ull << 30;
  void SetTextLimit(uint64_t limit) { textLimit_ = limit; }
  uint64_t GetTextLimit() const { return textLimit_; }
  // At most this many redirects a request follows.
  static constexpr int kMaxRedirects = 10;

  void SetTimeouts(uint64_t connectMs, uint64_t lowSpeedMs, uint64_t totalMs) override;
  LONG SetCredentials(const AnsiStr& user, const AnsiStr& password, LONG scheme) override;
  void SetNote(const AnsiStr& note) override { note_ = note; }
  void SetProxies(const HttpRequestProxyList& proxies) override { proxies_ = proxies; }
  void SetShareHandle(HttpRequestCURLShareHandle* handle) override { share_.Reset(handle); }
  void SetVerifyHost(bool verify) override { verifyHost_ = verify; }
  void SetVerifyPeer(bool verify) override { verifyPeer_ = verify; }
  void SetInterface(const AnsiStr& name) override { interface_ = name; }
  void SetTraceMode(LONG mode) override { traceMode_ = mode; }
  void SetDebugLevel(LONG level) override { debugLevel_ = level; }
  LONG GetDebugLevel() override { return debugLevel_; }
  HRESULT Perform(const AnsiStr& url, const AnsiStr& method, const KVMap* requestHeaders,
                  const AnsiStr* requestHeaderText, const AnsiStr* requestBody, IStream* bodyStream,
                  KVMap* responseHeaders, AnsiStr* responseHeaderText, AnsiStr* responseText, IStream* sink,
                  IStream** pullStream, LONG* status, AnsiStr* errorText, LONG* errorKind, AnsiStr* errorDetail,
                  AnsiStr* secondDetail, IHttpRequestNotification* notification, bool asynchronous,
                  LONG dispatchType) override;
  HRESULT Reserved() override { return E_NOTIMPL; }
  HRESULT AddFormFile(const AnsiStr& name, const AnsiStr& path) override;
  HRESULT AddFormField(const AnsiStr& name, const AnsiStr& text) override;
  DWORD GetBufferSize() override { return kBufferSize; }
  AnsiStr GetUrl() override { return url_; }
  AnsiStr GetMethod() override { return method_; }
  AnsiStr GetRequestHeaderText() override { return requestHeaderText_; }
  KVMap GetRequestHeaders() override { return requestHeaders_; }
  AnsiStr GetRequestBody() override { return requestBody_; }
  uint64_t GetRequestBodySize() override { return contentLength_; }
  uint64_t GetBytesUploaded() override { return uploaded_; }
  uint64_t GetBytesSent() override { return sent_; }
  AnsiStr GetResponseText() override { return responseText_ != nullptr ? *responseText_ : AnsiStr(); }
  AnsiStr GetResponseHeaderText() override { return responseHeaderText_; }
  KVMap GetResponseHeaders() override { return headers_.headers; }
  AnsiStr GetServerRealm() override { return serverRealm_; }
  AnsiStr GetProxyRealm() override { return proxyRealm_; }
  AnsiStr GetProxyUrl() override;
  LONG GetServerAuthScheme() override { return SchemeFromAuthBits(serverBits_); }
  LONG GetProxyAuthScheme() override { return SchemeFromAuthBits(proxyBits_); }
  LONG GetStatus() override { return status_; }
  AnsiStr GetErrorText() override { return errorText_; }
  uint64_t GetExpectedResponseSize() override { return headers_.contentLength; }
  uint64_t GetBytesDownloaded() override { return downloaded_; }
  uint64_t GetBytesReceived() override { return received_; }
  LONG GetErrorKind() override { return errorKind_; }
  AnsiStr GetErrorDetail() override { return errorDetail_; }
  AnsiStr GetSecondErrorDetail() override { return AnsiStr(); }
  HRESULT GetResult() override { return result_; }
  bool IsNetworkFailure() override;
  void GetEventLog(std::vector<AnsiStr>& lines) override;
  void SetInteractive(bool server, bool proxy, bool certificate) override;
  void SetCallbackProvider(HttpRequestCallbackProvider* provider) override { provider_.Reset(provider); }
  HttpRequestCallbackProvider* GetCallbackProvider() override;
  void SetChallengeRetry(bool server, bool proxy) override;
  void SetAutomaticLogonRetry(bool server, bool proxy) override;
  void SetCertificateRetry(bool retry) override { certificateRetrySwitch_ = retry; }
  void SetDeviceTokenCheck(bool check) override { deviceTokenSwitch_ = check; }
  void SetProxySelection(bool select) override { proxySelectionSwitch_ = select; }
  void SetShareAttachment(bool attach) override { shareAttachmentSwitch_ = attach; }
  void SetProviderTimeouts(bool use) override { providerTimeoutsSwitch_ = use; }
  void SetHostStatusCheck(bool check) override { hostStatusSwitch_ = check; }

  // The request that downloads a proxy auto-config script while this one is served: it keeps this
  // request's provider and, for CreateScriptRequest, its prompt and retry switches; both ask nobody for
  // proxies, time out after 3 s to connect and 5 s in all. E_POINTER, E_OUTOFMEMORY (out null).
  HRESULT CreateScriptRequest(HttpRequestCURL** out);
  HRESULT CreatePlainScriptRequest(HttpRequestCURL** out);
  // Test hook: every transfer connects where these CURLOPT_CONNECT_TO lines say
  // ("host:port:address:port"), so that names like "wpad" never leave the machine; empty clears them.
  // Set only while no request runs.
  static void SetConnectToForTests(const std::vector<std::string>& lines);

  // The retry loop on the calling thread.
  HRESULT Run();
  // What the tests of the connection set-up read back.
  uint64_t GetLowSpeedSeconds() const { return lowSpeedSeconds_; }
  // Attempts that began on a connection kept from before (this request's or an earlier one's).
  int GetReusedAttempts() const { return reusedAttempts_; }
  int GetRestarts() const { return restartsTotal_; }
  CURLcode GetCurlResult() const { return curlResult_; }

  // How long the host status cache keeps a proxy that did not answer.
  static constexpr DWORD kUnreachableMs = 1800000;
  // The configuration a caller gave, as the tests read it.
  struct Settings {
    uint64_t connectMs = 0, lowSpeedSeconds = 0, totalMs = 0;
    HttpRequestProxyList proxies;
    bool hasProvider = false;
    bool serverChallenge = false, serverLogon = false, proxyChallenge = false, proxyLogon = false,
         certificateRetry = false, deviceToken = false, proxySelection = false, shareAttachment = false,
         providerTimeouts = false, hostStatus = false;
    bool serverPrompt = false, proxyPrompt = false, certificatePrompt = false;
  };
  Settings GetSettings() const;

  // The TLS-context hook of every transfer (tlscallbacks.cpp): it installs the client-certificate
  // callback and the certificate-verify callback, which has the server's chain judged with the
  // platform's chain engine instead of OpenSSL's, by the certificate work lent (tlscallbacks.h).
  static CURLcode SslContextCallback(CURL* handle, void* sslContext, void* request);
  static int CURLopenssl_clientcertcb(SSL* ssl, X509** certificate, EVP_PKEY** key);
  int VerifyCert(X509_STORE_CTX* context);
  // What the tests read: whether an attempt ran with the protocol limited for a legacy key, whether
  // the server asked for a client certificate, the milliseconds spent in the TLS callbacks.
  bool RanTlsLimited() const { return tlsLimited_; }
  bool WasAskedForClientCertificate() const { return certificateAsked_; }
  uint64_t GetInteractionMs() const { return interactionMs_; }

 private:
  friend class HttpRequestCURLPullStream;  // drives the transfer as its caller reads
  ~HttpRequestCURL() override;

  void Reset();
  HRESULT Transfer();
  // Authentication objects before an attempt: false when the request is to stop (the result says why).
  bool PrepareAuthentication(HRESULT* result);
  void SelectCachedAuthentication(const std::string& proxyAddress);
  // Takes an object handed out by the provider; false with the failure when there is none.
  bool TakeAuthentication(HttpAuthentication* object, HRESULT code, const AnsiStr& text, HRESULT* result);
  HRESULT SetOptions(const HttpRequestProxyServer* entry, const std::string& proxyAddress);
  HRESULT RunTransfer(bool streaming = false);
  void ReleasePullStream();
  void MarkBodyEnded();
  HRESULT TransferStep(bool* running);
  HRESULT ReadTransferResult();
  HRESULT EvaluateResponse();
  HRESULT FinishAttempt();
  HRESULT FinishRequest();
  HRESULT NotifySink(HttpRequestNotificationType code, bool progress);
  void CollectResults(HRESULT result);
  void ClearAttempt();
  void ReturnConnection();
  void AddErrorText(const std::string& text);
  void MoveErrorTexts();
  // A failure of this side of the transfer (the sink, the body stream, the pull stream's memory)
  // that ends the attempt: its text, not the answer's status line, is the request's error text.
  void NoteLocalFailure(HRESULT failure, const std::string& text = std::string());
  void Record(const char* text);
  void Record(const char* text, size_t length);
  void TracePerformRequestEnter();
  void TracePerformRequestLeave();
  void TracePerformRequestFinal();
  bool CarriesSecrets() const;
  // After the proxy failed: whether the request moves on to the next entry (the host status cache
  // recorded the proxy, or there is none to ask).
  bool ProxyGivesWay(const std::string& proxyAddress);
  // The next URL to follow within this request, empty when the attempt's answer ends it.
  HRESULT NextRedirect(std::string* next);

  static size_t ReadCallback(char* buffer, size_t size, size_t count, void* data);
  static int SeekCallback(void* data, curl_off_t offset, int origin);
  // One complete response header line, challenges included.
  void TakeHeaderLine(const char* line, size_t length);
  static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
  static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
  // One piece of the body as the caller gets it (decoded): into the text, the sink and the pull stream.
  HRESULT Deliver(const char* data, size_t bytes);
  static bool DeliverPiece(void* user, const char* data, size_t size);
  static int DebugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* user);
  static int ProgressCallback(void* data, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);

  // Request
  AnsiStr url_, method_;
  std::string attemptUrl_, attemptMethod_;  // what the attempt sends: the URL and method after redirects
  bool attemptWithoutBody_ = false;
  int redirects_ = 0;
  KVMap requestHeaders_;
  AnsiStr requestHeaderText_;
  AnsiStr requestBody_;
  IStream* bodyStream_ = nullptr;
  uint64_t bodyStart_ = 0, sinkStart_ = 0, contentLength_ = 0;
  std::map<std::string, std::string> formFields_, formFiles_;
  AnsiStr* responseText_ = nullptr;
  uint64_t textLimit_ = kTextLimit;
  IStream* sink_ = nullptr;
  bool pullWanted_ = false;
  // The pull stream: the request keeps a pointer only; the stream holds the request.
  HttpRequestCURLPullStream* pullStream_ = nullptr;
  LONG pullState_ = 0;  // 1 wanted, 2 first body bytes, 3 streaming, 4 body ended
  LONG readMode_ = 0;   // 1 skipping, 2 copying
  bool pullOwned_ = false;  // the request holds the stream's first reference until Perform hands it out
  IHttpRequestNotification* notification_ = nullptr;
  bool asynchronous_ = false;
  LONG dispatchType_ = 0;
  RefPtr<HttpRequestDispatchHandle> dispatchHandle_;

  // Configuration
  uint64_t connectMs_ = 0, lowSpeedSeconds_ = 0, totalMs_ = 0;
  AnsiStr user_, password_;
  LONG mask_ = 0;
  AnsiStr note_;
  HttpRequestProxyList proxies_;
  RefPtr<HttpRequestCURLShareHandle> share_;
  AnsiStr interface_;
  bool verifyHost_ = true, verifyPeer_ = true;
  LONG traceMode_ = 2, debugLevel_ = 0;
  bool serverPrompt_ = true, proxyPrompt_ = true, certificatePrompt_ = true;
  RefPtr<HttpRequestCallbackProvider> provider_;
  bool serverChallengeSwitch_ = true, serverLogonSwitch_ = true, proxyChallengeSwitch_ = true,
       proxyLogonSwitch_ = true, certificateRetrySwitch_ = true, deviceTokenSwitch_ = true,
       proxySelectionSwitch_ = true, shareAttachmentSwitch_ = true, providerTimeoutsSwitch_ = true,
       hostStatusSwitch_ = true;

  // Attempt
  PooledConnection* connection_ = nullptr;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  bool reusedConnection_ = false;
  curl_slist* headerList_ = nullptr;
  KVMap sentHeaders_;
  bool expectSuppressed_ = false;
  bool headersReceived_ = false, evaluated_ = false, notifiedHeaders_ = false;
  ResponseHeaderState headers_;
  std::string pendingLine_;
  AnsiStr responseHeaderText_;
  // The content coding of the last answer's head, undone as its body arrives.
  std::string contentCoding_;
  ContentDecoder decoder_;
  bool decoderBegun_ = false, codingFailed_ = false;
  HRESULT deliverResult_ = S_OK;
  LONG status_ = 0;
  AnsiStr errorText_, serverRealm_, proxyRealm_;
  LONG errorKind_ = 0;
  std::string curlErrorText_;
  std::vector<std::string> errorTexts_;
  char curlErrorBuffer_[CURL_ERROR_SIZE] = {};
  HRESULT localFailure_ = S_OK;
  std::string localText_;  // empty: the system's text of localFailure_
  LONG serverBits_ = 1, proxyBits_ = 1;
  // The chosen scheme needs a user name and password from the pool (the challenge reading sets it).
  bool serverPromptNeeded_ = false, proxyPromptNeeded_ = false;
  bool sessionBased_ = false;
  bool requestBodyComplete_ = false, responseComplete_ = false;
  uint64_t sent_ = 0, uploaded_ = 0, downloaded_ = 0, lastUploadReported_ = 0, lastDownloadReported_ = 0,
           received_ = 0;
  bool sinkSizeSet_ = false;
  std::string proxyUrlUsed_;
  bool proxyFailed_ = false, proxyInUse_ = false;
  size_t proxyIndex_ = 0;
  uint64_t extraBudgetMs_ = 0;
  uint64_t startTicks_ = 0, startFrequency_ = 1;
  int idleSteps_ = 0;
  bool sleepBeforeRestart_ = false;

  // Authentication
  RefPtr<HttpAuthentication> serverAuth_, proxyAuth_, deviceAuth_;
  DWORD serverSupplied_ = 0, proxySupplied_ = 0;
  bool serverChallengeSeen_ = false, proxyChallengeSeen_ = false;
  bool deviceAsked_ = false;  // the last evaluation asked the provider and it wanted a token
  bool deviceChecked_ = false;  // the last evaluation asked the provider at all
  LONG deviceKind_ = 0;

  // Client certificate and server verification
  RefPtr<HttpAuthentication> certificateAuth_;
  DWORD certificateSupplied_ = 0;
  bool tlsLimited_ = false, certificateAsked_ = false, cancelledAtCertificateChoice_ = false;
  uint64_t interactionMs_ = 0;
  // The time spent in a TLS callback goes to the interaction time and moves the connect time-out on.
  void EndInteraction(uint64_t beganTicks, bool* timeoutSet);

  // Retry state
  bool certificateRetry_ = false, serverRetry_ = false, proxyRetry_ = false, deviceRetry_ = false;
  bool previousCertificateRetry_ = false, previousServerRetry_ = false, previousProxyRetry_ = false,
       previousDeviceRetry_ = false;
  bool restart_ = false;
  int restarts_ = 0, restartsTotal_ = 0;
  int certificateAttempts_ = 0, serverAttempts_ = 0, proxyAttempts_ = 0, deviceAttempts_ = 0;
  int reusedAttempts_ = 0;

  // Results
  HRESULT result_ = 1;
  CURLcode curlResult_ = CURLE_OK;
  AnsiStr errorDetail_;
  HttpRequestEventRing events_;
};

// A request of its own that checks whether the proxy answers at all: only this proxy, no provider,
// no retries, short time-outs.
CXHTTPREQUEST_API HttpRequestCURL* CreateProxyProbeRequest(HttpRequestProxyServer* proxy);

}  // namespace CXHttp
