// The URL-moniker bind callback of the plain GET: see bindprogressor.h.
#include "clients/online/wincx/server/bindprogressor.h"

#include <atomic>
#include <cstring>
#include <new>

#include "plat/sync.h"
#include "qiv/gui/base/system/app.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

// The stand-in: the header map as request header lines, the bind's progress to the sink, and the
// end of the bind as an event the waiting caller sees.
class StandInProgressor final : public IBindProgressor, public IHttpNegotiate, public IWindowForBindingUI {
 public:
  StandInProgressor(HWND parent, const QivGuiBase::KVMap& headers, BindProgressor::NotifySink* sink)
      : parent_(parent), sink_(sink), stopped_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    AnsiStr lines;
    // Copies share the bodies; they give the elements by index.
    QivGuiBase::Array<AnsiStr> keys = headers.GetKeys();
    QivGuiBase::Array<QivGuiBase::Val> values = headers.GetValues();
    for (unsigned i = 0; i < keys.GetCount(); ++i) {
      lines += keys[static_cast<int>(i)] + ": " + values[static_cast<int>(i)].GetStr() + "\r\n";
    }
    headers_ = WideStr(lines);
  }
  bool IsMade() const { return stopped_ != nullptr; }
  HANDLE StoppedEvent() const { return stopped_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) {
      *object = static_cast<IBindStatusCallback*>(this);
    } else if (riid == IID_IHttpNegotiate) {
      *object = static_cast<IHttpNegotiate*>(this);
    } else if (riid == IID_IWindowForBindingUI) {
      *object = static_cast<IWindowForBindingUI*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding*) override {
    if (sink_ != nullptr) sink_->OnStart();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override {
    if (priority == nullptr) return E_POINTER;
    *priority = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode, LPCWSTR text) override {
    if (sink_ != nullptr) sink_->OnProgress(progress, progressMax, statusCode, text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR) override {
    result_ = result;
    if (sink_ != nullptr) sink_->OnStop(result);
    SetEvent(stopped_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindFlags, BINDINFO* info) override {
    if (bindFlags == nullptr || info == nullptr) return E_POINTER;
    *bindFlags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_GETNEWESTVERSION | BINDF_NOWRITECACHE;
    const ULONG size = info->cbSize;
    std::memset(info, 0, sizeof *info);
    info->cbSize = size;
    info->dwBindVerb = BINDVERB_GET;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD, DWORD size, FORMATETC*, STGMEDIUM*) override {
    if (sink_ != nullptr) sink_->OnData(size);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
  bool IsStopped(HRESULT& result) const override {
    if (WaitForSingleObject(stopped_, 0) != WAIT_OBJECT_0) return false;
    result = result_;
    return true;
  }

  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additional) override {
    if (additional == nullptr) return E_POINTER;
    *additional = nullptr;
    if (headers_.GetLen() == 0) return S_OK;
    const size_t bytes = (static_cast<size_t>(headers_.GetLen()) + 1) * sizeof(char16_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, headers_.GetStr(), bytes);
    *additional = copy;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD, LPCWSTR, LPCWSTR, LPWSTR* additional) override {
    if (additional != nullptr) *additional = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetWindow(REFGUID, HWND* window) override {
    if (window == nullptr) return E_POINTER;
    *window = parent_;
    return S_OK;
  }

 private:
  ~StandInProgressor() {
    if (stopped_ != nullptr) CloseHandle(stopped_);
  }
  HWND parent_;
  BindProgressor::NotifySink* sink_;
  WideStr headers_;
  HANDLE stopped_;
  HRESULT result_ = S_OK;
  std::atomic<ULONG> references_{1};
};

std::atomic<BindProgressorFactory> g_factory{nullptr};

// The waiting caller's condition: the bind stopped.
bool WaitStopped(IBindProgressor* callback) {
  HRESULT ignored = S_OK;
  while (!callback->IsStopped(ignored)) {
    // The callbacks come as messages of this thread: dispatch them while looking every 20 ms.
    QivGuiBase::App::Wait(true, 20u);
  }
  return true;
}

}  // namespace

void SetBindProgressorFactory(BindProgressorFactory factory) { g_factory.store(factory, std::memory_order_release); }

IBindProgressor* CreateBindProgressor(HWND parent, const QivGuiBase::KVMap& headers, BindProgressor::NotifySink* sink,
                                      DWORD flags) {
  const BindProgressorFactory factory = g_factory.load(std::memory_order_acquire);
  if (factory != nullptr) return factory(parent, headers, sink, flags);
  auto* made = new (std::nothrow) StandInProgressor(parent, headers, sink);
  if (made == nullptr) return nullptr;
  if (!made->IsMade()) {
    made->Release();
    return nullptr;
  }
  return made;
}

HRESULT BindAndWait(const AnsiStr& url, IBindProgressor* callback) {
  if (callback == nullptr) return E_POINTER;
  IBindCtx* context = nullptr;
  HRESULT hr = CreateAsyncBindCtx(0, callback, nullptr, &context);
  if (FAILED(hr)) return hr;
  IMoniker* moniker = nullptr;
  const WideStr wide(url);
  hr = CreateURLMonikerEx(nullptr, wide.GetStr(), &moniker, URL_MK_UNIFORM);
  if (FAILED(hr)) {
    context->Release();
    return hr;
  }
  IStream* stream = nullptr;
  hr = moniker->BindToStorage(context, nullptr, IID_IStream, reinterpret_cast<void**>(&stream));
  if (stream != nullptr) stream->Release();
  if (SUCCEEDED(hr)) {
    WaitStopped(callback);
    HRESULT stopped = S_OK;
    callback->IsStopped(stopped);
    hr = stopped;
  }
  moniker->Release();
  context->Release();
  return hr;
}

}  // namespace QivTP
