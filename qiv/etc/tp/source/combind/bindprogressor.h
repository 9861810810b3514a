// The bind status callback handed to URL monikers when a request goes through the system's internet
// stack: it gives the verb, extra headers and a request body, answers authentication and window
// questions, and gathers the response headers into a dictionary and the body into memory or, once it
// passes a limit and the owner asks, into a file. Callbacks come on the binding thread; only the
// reference count is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "plat/urlmon.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/kvmap.h"

namespace QivTP {

class QIVTP_API BindProgressor : public IBindStatusCallbackEx,
                                 public IHttpNegotiate,
                                 public IAuthenticateEx,
                                 public IHttpSecurity {
 public:
  enum ReqMethod : int32_t {
    ReqGet = 0,
    ReqPut = 1,
    ReqPost = 2,
    ReqDelete = 3,
    ReqLock = 4,
    ReqUnlock = 5,
    ReqMkcol = 6,
    ReqPropfind = 7,
  };

  // The owner's ears; not reference counted. The progressor never calls HandleBindingProblem.
  struct NotifySink {
    virtual void HandleBindingProblem(BindProgressor* progressor) = 0;
    // May fill the credentials (CoTaskMemAlloc); both pointers are null for a security problem.
    virtual void HandleAuthentication(BindProgressor* progressor, WCHAR** user, WCHAR** password) = 0;
    // The memory body grew past the limit; the sink may switch it to a file.
    virtual void ResExceedsLimit(BindProgressor* progressor, unsigned long length) = 0;
    virtual void ResIsFullyDownloaded(BindProgressor* progressor) = 0;

   protected:
    ~NotifySink() = default;
  };

  static constexpr uint32_t kDefaultLimit = 0x20000;

  BindProgressor(HWND window, const QivGuiBase::KVMap& headers, IStream* body, ReqMethod method);
  BindProgressor(HWND window, NotifySink* sink, uint32_t limit, void* sinkData, const QivGuiBase::KVMap& headers,
                 IStream* body, ReqMethod method);
  BindProgressor(const BindProgressor&) = delete;
  BindProgressor& operator=(const BindProgressor&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IBindStatusCallbackEx
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) override;
  HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override;
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override;
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindFlags, BINDINFO* info) override;
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID riid, IUnknown* object) override;
  HRESULT STDMETHODCALLTYPE GetBindInfoEx(DWORD* bindFlags, BINDINFO* info, DWORD* bindFlags2,
                                          DWORD* reserved) override;
  // IHttpNegotiate
  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR url, LPCWSTR headers, DWORD reserved,
                                                 LPWSTR* additional) override;
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD code, LPCWSTR responseHeaders, LPCWSTR requestHeaders,
                                       LPWSTR* additional) override;
  // IAuthenticateEx
  HRESULT STDMETHODCALLTYPE Authenticate(HWND* window, LPWSTR* user, LPWSTR* password) override;
  HRESULT STDMETHODCALLTYPE AuthenticateEx(HWND* window, LPWSTR* user, LPWSTR* password,
                                           AUTHENTICATEINFO* info) override;
  // IHttpSecurity
  HRESULT STDMETHODCALLTYPE GetWindow(REFGUID reason, HWND* window) override;
  HRESULT STDMETHODCALLTYPE OnSecurityProblem(DWORD problem) override;

  HRESULT HandsOffSink();
  // Ends a bind still running, on the thread that began it: its worker is waited for and the stop
  // arrives now, not posted to a thread that may be gone. S_FALSE when none runs.
  HRESULT AbortBinding();
  // The memory body so far, handed over and discarded: Base64 text or the raw bytes. S_FALSE when
  // nothing arrived since the last hand-over; E_ABORT when the body passed the limit without a sink
  // and was dropped.
  HRESULT PickupResBodySoFar(QivGuiBase::AnsiStr& text, bool base64);
  // From now on the body goes to the file, from the offset on, without truncating it; an empty name
  // just discards the memory body.
  HRESULT SwitchResBodyToFile(const QivGuiBase::File& file, int64_t offset);
  static QivGuiBase::WideStr AssignReqHeaders(const QivGuiBase::KVMap& headers);
  // Rebuilds the dictionary from a response head: folded lines joined, names and values unescaped.
  static void AssignResHeaders(const QivGuiBase::WideStr& text, QivGuiBase::KVMap& headers);
  // Traces host, path and scheme, and the query with every value written as "***".
  static void TraceUri(const QivGuiBase::AnsiStr& url);

  const QivGuiBase::KVMap& GetResHeaders() const { return resHeaders_; }
  // The result OnStopBinding brought; S_OK before it came.
  HRESULT GetStopResult() const { return stopResult_; }
  bool IsStopped() const { return stopped_; }
  void* GetSinkData() const { return sinkData_; }
  uint64_t GetResBodyCount() const { return count_; }

 protected:
  virtual ~BindProgressor();

 private:
  void Collect(const char* bytes, unsigned long length);
  void FlushFile();
  HRESULT HandOver(QivGuiBase::AnsiStr* text, bool base64);

  std::atomic<ULONG> refs_{1};
  HWND window_;
  IBinding* binding_ = nullptr;
  QivGuiBase::WideStr reqHeaders_;
  IStream* reqBody_;
  ReqMethod method_;
  QivGuiBase::KVMap resHeaders_;
  IStream* resBody_ = nullptr;
  uint64_t count_ = 0;
  QivGuiBase::DiskFile resFile_;
  std::string filePending_;  // chunks bound for the file, not written yet
  NotifySink* sink_;
  uint32_t limit_;
  void* sinkData_;
  bool dropped_ = false;  // passed the limit without a sink: nothing more is kept
  bool stopped_ = false;
  HRESULT stopResult_ = S_OK;
};

}  // namespace QivTP
