// The transfer of one WebDAV or HTTP request of a document operation: the operation's request
// provider supplies the headers and the body, its response processor takes the outcome. The
// operation runs on a thread of its own or on the caller's.
//
// This is the small form the WebDAV verbs need: the document operations' own provider and
// processor (object addresses and lock tokens of an import session, ranged uploads, URL monikers)
// come with them and replace it; the contract below is what they keep.
#pragma once

#include <atomic>

#include "clients/monitoring/transaction/montransaction.h"
#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/kvmap.h"

namespace CX {

class QrnUserContext;

// {2B8E51C4-7D03-4F6A-9E21-5C0B3A8D64F1}
inline constexpr IID IID_IHttpRequestProvider = {0x2B8E51C4u, 0x7D03u, 0x4F6Au, {0x9E, 0x21, 0x5C, 0x0B, 0x3A, 0x8D, 0x64, 0xF1}};
// {A47C9D12-36E5-4B80-8F1D-E2059C7B4A36}
inline constexpr IID IID_IHttpResponseProcessor = {0xA47C9D12u, 0x36E5u, 0x4B80u, {0x8F, 0x1D, 0xE2, 0x05, 0x9C, 0x7B, 0x4A, 0x36}};

// What the request is made of. Called on the thread that runs the operation, once per request.
struct IHttpRequestProvider : public IUnknown {
  // The headers beyond the standard ones; a failure ends the operation with it (no request).
  virtual HRESULT STDMETHODCALLTYPE ProvideHeaders(const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& method,
                                                   QivGuiBase::KVMap& headers) = 0;
  // The body; asked only when the operation has one.
  virtual HRESULT STDMETHODCALLTYPE ProvideBody(QivGuiBase::AnsiStr& body) = 0;

 protected:
  ~IHttpRequestProvider() = default;
};

// Where the outcome goes. ResponseLeave is called exactly once per run, on the thread that runs it.
struct IHttpResponseProcessor : public IUnknown {
  // result: S_OK for a 2xx answer, else the failure; status 900 without an HTTP answer; error the
  // text of the failure (empty on success).
  virtual void STDMETHODCALLTYPE ResponseLeave(HRESULT result, const QivGuiBase::AnsiStr& error, LONG status,
                                               const QivGuiBase::KVMap& headers, const QivGuiBase::AnsiStr& body) = 0;

 protected:
  ~IHttpResponseProcessor() = default;
};

class HttpOperation final : public QivGuiBase::Thread {
 public:
  // Count 1 for the creator; takes references on provider, processor and the user context. method
  // empty: GET without body, POST with one.
  HttpOperation(const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& method, bool withBody, bool secondFlag,
                const QivGuiBase::AnsiStr& contextText, IHttpRequestProvider* provider,
                IHttpResponseProcessor* processor, QrnUserContext* cx);

  void AddRef() { count_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  // Performs the request and tells the processor (the request engine when libcurl serves the
  // context, else its fallback client).
  void Run(const Monitoring::MonTransaction& transaction);
  // The thread: a transaction of the context joined to the context text, Run, then the thread's
  // reference goes.
  void Execute() override;

  const QivGuiBase::AnsiStr& GetMethod() const { return method_; }
  bool HasBody() const { return withBody_; }
  bool GetSecondFlag() const { return secondFlag_; }
  bool UsesCurl() const { return curlOn_; }

 private:
  ~HttpOperation();

  std::atomic<LONG> count_{1};
  QivGuiBase::AnsiStr url_, method_;
  bool withBody_, secondFlag_;
  QivGuiBase::AnsiStr contextText_;
  IHttpRequestProvider* provider_;
  IHttpResponseProcessor* processor_;
  QrnUserContext* cx_;
  bool curlOn_;
};

// For tests: each operation the verbs make is shown to the watch first (null: none).
using HttpOperationWatch = void (*)(const HttpOperation& operation);
void SetHttpOperationWatch(HttpOperationWatch watch);
void WatchHttpOperation(const HttpOperation& operation);
// For tests: while set, the operations' thread starts fail as the system's would without memory
// (ERROR_NOT_ENOUGH_MEMORY).
void SetHttpOperationStartFails(bool fails);
bool HttpOperationStartFails();
// For tests: while on, the threads started are kept, so that a test can wait for their end.
void TrackHttpOperationThreads(bool track);
void WaitForHttpOperationThreads();
void NoteHttpOperationThread(HANDLE thread);

}  // namespace CX
