// One document transfer against the server: the request of a provider with the maker's headers, the
// response into a processor, and the WebDAV steps the transfer needs around it (the implicit lock
// before, chunks of a large upload, the implicit deletion or unlock after). It sends through the
// request engine or, where that is switched off, through URL monikers, and answers both transports'
// callbacks. A thread of its own when started asynchronously, else run on the caller's thread.
//
// Every request goes out as POST (with a body) or GET; the real method travels in
// "X-HTTP-METHOD-OVERRIDE" and in the "method" query argument.
#pragma once

#include <atomic>
#include <cstdint>

#include "clients/common/http/request/engine/httprequest.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/online/wincx/transfers/httpstream.h"
#include "clients/online/wincx/transfers/ioobjects.h"
#include "plat/com.h"
#include "plat/urlmon.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// What an operation needs of its user context.
class IHttpOperationHost {
 public:
  virtual void HostAddRef() = 0;
  virtual void HostRelease() = 0;
  virtual uint32_t GetMonitoringNumber() = 0;
  virtual KroBase::WsContext GetOperationContext() = 0;
  // The login state's authentication header lines.
  virtual QivGuiBase::AnsiStr GetLoginHeaders() = 0;
  // The default request headers of the HTTP layer ("User-Agent" only without the engine).
  virtual QivGuiBase::AnsiStr GetDefaultHeaders(bool curl) = 0;
  virtual HWND GetMainWindow() = 0;
  virtual bool IsCurlEnabled() = 0;
  // The progress ping to the client UI process, at most once per 1001 ms per context.
  virtual void NotifyTransferProgress() = 0;

 protected:
  ~IHttpOperationHost() = default;
};

inline constexpr uint64_t kChunkSize = 0x400000;  // 4,194,304 bytes
inline constexpr HRESULT kOperationCancelled = static_cast<HRESULT>(0x800704C7L);
inline constexpr HRESULT kOperationTimedOut = static_cast<HRESULT>(0x800705B4L);
// The LOCK body (140 bytes).
inline constexpr char kDavLockBody[] =
    "<?xml version=\"1.0\"?><lockinfo xmlns=\"DAV:\">  <locktype><write/></locktype>  <lockscope><exclusive/></lockscope>"
    "  <owner></owner></lockinfo>";

class HttpOperation final : public QivGuiBase::Thread,
                            public IServiceProvider,
                            public CXHttp::IHttpRequestNotification,
                            public IStream,
                            public IBindStatusCallbackEx,
                            public IAuthenticateEx,
                            public IHttpSecurity,
                            public IHttpNegotiate {
 public:
  // One reference, the creator's; links provider and processor and takes a reference on the host.
  HttpOperation(const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& method, bool hasBody, bool quiet,
                const QivGuiBase::AnsiStr& parentContext, IHttpRequestProvider* provider,
                IHttpResponseProcessor* processor, IHttpOperationHost* host);

  // The thread: a single-threaded apartment, a transaction of the host's module joined to the parent
  // context, Run, then the creator's reference goes.
  void Execute() override;
  // The whole operation with its retries; ends with the processor's ResponseLeave.
  void Run(const MonTransaction& transaction);
  HRESULT PerformOperation(const MonTransaction& transaction);
  HRESULT SendRequest(const MonTransaction& transaction, const QivGuiBase::AnsiStr& headers);
  HRESULT SendRequestURLMON(const QivGuiBase::AnsiStr& headers);
  void Signal(bool notify);

  // The requests of the transfer (davrequests.cpp).
  HRESULT SendOperationRequest(const MonTransaction& transaction, const QivGuiBase::AnsiStr& baseHeaders,
                               const QivGuiBase::AnsiStr& providerHeaders, bool withRange,
                               const QivGuiBase::AnsiStr& range);
  HRESULT SendChunked(const MonTransaction& transaction, const QivGuiBase::AnsiStr& baseHeaders,
                      const QivGuiBase::AnsiStr& providerHeaders);
  HRESULT SendChunk(const MonTransaction& transaction, const QivGuiBase::AnsiStr& baseHeaders,
                    const QivGuiBase::AnsiStr& providerHeaders, uint64_t length, uint64_t offset);
  QivGuiBase::AnsiStr MakeChunkHeaders(const QivGuiBase::AnsiStr& baseHeaders, const QivGuiBase::AnsiStr& providerHeaders,
                                       uint64_t length, const QivGuiBase::AnsiStr& range);
  HRESULT Lock(const MonTransaction& transaction, const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& baseHeaders,
               const QivGuiBase::AnsiStr& providerHeaders);
  HRESULT Unlock(const MonTransaction& transaction, const QivGuiBase::AnsiStr& url,
                 const QivGuiBase::AnsiStr& baseHeaders, const QivGuiBase::AnsiStr& providerHeaders);
  HRESULT Delete(const MonTransaction& transaction, const QivGuiBase::AnsiStr& url,
                 const QivGuiBase::AnsiStr& baseHeaders, const QivGuiBase::AnsiStr& providerHeaders);

  // IUnknown (one count for every interface; plain, the object is used by one thread at a time).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IServiceProvider
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** object) override;
  // IHttpRequestNotification
  HRESULT STDMETHODCALLTYPE OnHttpRequestNotification(CXHttp::HttpRequest* request,
                                                      CXHttp::HttpRequestNotificationType type) override;
  // IStream: the response sink of the request engine.
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG count, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override;
  // IBindStatusCallbackEx
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) override;
  HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override;
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                       LPCWSTR statusText) override;
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override;
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* flags, BINDINFO* info) override;
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID iid, IUnknown* object) override;
  HRESULT STDMETHODCALLTYPE GetBindInfoEx(DWORD* flags, BINDINFO* info, DWORD* flags2, DWORD* reserved) override;
  // IAuthenticateEx
  HRESULT STDMETHODCALLTYPE Authenticate(HWND* window, LPWSTR* user, LPWSTR* password) override;
  HRESULT STDMETHODCALLTYPE AuthenticateEx(HWND* window, LPWSTR* user, LPWSTR* password,
                                           AUTHENTICATEINFO* info) override;
  // IHttpSecurity
  HRESULT STDMETHODCALLTYPE GetWindow(REFGUID reason, HWND* window) override;
  HRESULT STDMETHODCALLTYPE OnSecurityProblem(DWORD problem) override;
  // IHttpNegotiate
  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR url, LPCWSTR headers, DWORD reserved,
                                                 LPWSTR* additional) override;
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD code, LPCWSTR responseHeaders, LPCWSTR requestHeaders,
                                       LPWSTR* additional) override;

  // What the operation knows, for its callers and tests.
  const QivGuiBase::AnsiStr& GetUrl() const { return url_; }
  const QivGuiBase::AnsiStr& GetMethod() const { return method_; }
  bool HasBody() const { return hasBody_; }
  bool IsQuiet() const { return quiet_; }
  bool UsesCurl() const { return useCurl_; }
  void SetUseCurl(bool curl) { useCurl_ = curl; }
  HRESULT GetStatus() const { return status_; }
  LONG GetHttpStatus() const { return httpStatus_; }
  const QivGuiBase::AnsiStr& GetErrorText() const { return errorText_; }
  const QivGuiBase::AnsiStr& GetDetailMessage() const { return detailMessage_; }
  const QivGuiBase::AnsiStr& GetLockToken() const { return lockToken_; }
  const QivGuiBase::AnsiStr& GetObjectAddress() const { return objectAddress_; }
  bool IsConnectionLost() const { return connectionLost_; }
  QivGuiBase::AnsiStr Name() const;

 private:
  ~HttpOperation();

  // The response head of either transport.
  void TakeResponseHead(LONG httpStatus, const QivGuiBase::AnsiStr& head, const QivGuiBase::AnsiStr& firstDetail);
  void StatusText(int row, const char* text);
  bool Cancelled();
  // The auxiliary request of LOCK, UNLOCK and DELETE.
  HRESULT Auxiliary(const MonTransaction& transaction, const char* method, const QivGuiBase::AnsiStr& url,
                    const QivGuiBase::AnsiStr& baseHeaders, const QivGuiBase::AnsiStr& providerHeaders);
  QivGuiBase::AnsiStr RequestUrl() const;

  // The starter and the operation's own thread hold references at once.
  std::atomic<ULONG> count_{1};
  IBinding* binding_ = nullptr;
  QivGuiBase::AnsiStr parentContext_;
  const MonTransaction* transaction_ = nullptr;
  QivGuiBase::AnsiStr url_;
  QivGuiBase::AnsiStr method_;
  bool hasBody_;
  bool quiet_;
  bool useCurl_;
  uint64_t contentSize_ = 0;
  uint64_t chunkOffset_ = 0;
  QivGuiBase::AnsiStr contentType_;
  QivGuiBase::WideStr requestHeaders_;
  QivGuiBase::AnsiStr contentId_;
  bool created_ = false;
  QivGuiBase::AnsiStr objectAddress_;
  QivGuiBase::AnsiStr lockToken_;
  QivGuiBase::AnsiStr detailMessage_;
  IHttpRequestProvider* provider_;
  IHttpResponseProcessor* processor_;
  IHttpOperationHost* host_;
  HRESULT status_ = S_FALSE;
  LONG httpStatus_ = 0;
  QivGuiBase::AnsiStr errorText_;
  uint64_t expected_ = 0;
  uint64_t received_ = 0;
  HANDLE wake_ = nullptr;
  bool bindingActive_ = false;
  bool timedOut_ = false;
  bool connectionLost_ = false;
  bool preAuthentication_ = false;
  bool noRetry_ = false;
};

}  // namespace CX
