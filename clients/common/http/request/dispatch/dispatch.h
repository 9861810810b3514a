// Where the notifications of asynchronous requests run. Every thread that binds a dispatch handle gets
// one hidden dispatch window, shared by all its handles and destroyed with the last of them; Dispatch
// runs a request's notification sink on the thread of the handle's window, waiting for it (a send of
// WM_USER) or queued (a post). A detached handle has no window: dispatching through it fails.
//
// A thread that waits for its own asynchronous requests must keep pumping messages, since a send from
// a request's worker blocks until the window's thread has run the sink.
//
// ParentProvider gives the outside HTTP client library a parent window for its own prompts, as a
// service of its site.
#pragma once

#include <atomic>

#include "clients/common/http/request/engine/httprequest.h"
#include "clients/common/http/request/export.h"
#include "plat/com.h"
#include "plat/variant.h"

namespace CXHttp {

class CXHTTPREQUEST_API HttpRequestDispatchHandleSystray final : public HttpRequestDispatchHandle {
 public:
  // Bound to the calling thread's dispatch window, which is made on first need; a window that cannot
  // be made leaves the handle without one (and takes no use). Null only when memory runs out.
  static HttpRequestDispatchHandleSystray* CreateBound();
  // Without window; the thread's use count stays as it is.
  static HttpRequestDispatchHandleSystray* CreateDetached();

  HWND GetWindow() const { return window_; }

 private:
  HttpRequestDispatchHandleSystray() = default;
  // Gives the use back on the creating thread: directly there, else through the window.
  ~HttpRequestDispatchHandleSystray() override;

  HWND window_ = nullptr;
  DWORD threadId_ = 0;
};

// Runs sink's notification of the request on the handle's thread (Dispatch of the callback provider):
// post queues it and returns 0 once queued; otherwise the sink's result. E_FAIL without a window or
// when the window is gone, E_OUTOFMEMORY; every reference taken is given back in each case.
CXHTTPREQUEST_API HRESULT DispatchRequestNotification(HttpRequest* request, HttpRequestNotificationType code, bool post,
                                                      IHttpRequestNotification* sink,
                                                      HttpRequestDispatchHandle* handle);

// The dispatch window's class: "HttpRequestDispatchHandleSystray" and the technical scope name.
CXHTTPREQUEST_API QivGuiBase::WideStr DispatchWindowClassName();
// The calling thread's dispatch window (null without one) and its use count.
CXHTTPREQUEST_API HWND CurrentThreadDispatchWindow();
CXHTTPREQUEST_API LONG CurrentThreadDispatchUses();
// The dispatch records alive in the process (made by Dispatch and not yet freed).
CXHTTPREQUEST_API LONG LiveDispatchRecords();

// A site that offers one parent window. Its reference count starts at 1; the last Release deletes it.
// It answers IID_IUnknown, IID_IServiceProvider and IID_IOleWindow; the client-site part is there for
// callers that take it by layout, but QueryInterface never hands it out.
class CXHTTPREQUEST_API ParentProvider final : public IServiceProvider, public IOleWindow, public IOleClientSite {
 public:
  // Null when memory runs out.
  static ParentProvider* Create(HWND parent);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override;

  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enterMode) override;

  HRESULT STDMETHODCALLTYPE SaveObject() override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override;
  HRESULT STDMETHODCALLTYPE ShowObject() override;
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) override;
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override;

 private:
  explicit ParentProvider(HWND parent) : parent_(parent) {}
  ~ParentProvider() = default;

  std::atomic<LONG> references_{1};
  HWND parent_;
};

}  // namespace CXHttp
