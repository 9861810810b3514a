// Calls into an object of another single-threaded apartment of the process: the reference taken on
// another thread is a proxy that posts each call to the owner's queue and waits for its answer with
// the message filters of both sides. See plat/com.h.
#include "com/apartment.h"
#include "com/unknown_internal.h"

#include <atomic>
#include <functional>
#include <memory>
#include <new>

#include "plat/clock.h"
#include "plat/com.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/variant.h"


namespace {

constexpr WPARAM kRun = 1;
constexpr WPARAM kRelease = 2;

// One posted call: the work, run on the owner's thread unless its filter refuses it.
struct Carried {
  std::function<HRESULT()> work;
  // What the owner's filter is told of the call: the object called and, for Invoke, its member.
  IUnknown* target = nullptr;
  WORD method = 6;
  DISPID member = DISPID_UNKNOWN;
  DWORD caller = 0;
  DWORD started = 0;
  DWORD outcome = SERVERCALL_ISHANDLED;
  HRESULT result = S_OK;
  HANDLE done = nullptr;
  ~Carried() {
    if (done != nullptr) CloseHandle(done);
  }
};

// The carrier answers for this identifier with itself, so that no other stream is taken for one.
constexpr IID kIID_Carrier = {0x51A3C0DEu, 0x7E1Fu, 0x4C2Au, {0x9B, 0x31, 0x0F, 0x6D, 0x22, 0x84, 0xA1, 0x5E}};

HTASK Task(DWORD thread) { return reinterpret_cast<HTASK>(static_cast<uintptr_t>(thread)); }

// The stream that carries one reference from one thread to another.
class CarrierStream final : public QivPlatInternal::Unknown<IStream> {
 public:
  CarrierStream(IDispatch* object, DWORD owner) : object_(object), owner_(owner) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IStream, IID_ISequentialStream, kIID_Carrier});
  }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  // Hands the reference over, once.
  IDispatch* Take() { return object_.exchange(nullptr); }
  DWORD Owner() const { return owner_; }

 private:
  ~CarrierStream() override {
    IDispatch* left = Take();
    // Only the owner may release it directly; elsewhere the release is posted to it.
    if (left == nullptr) return;
    if (GetCurrentThreadId() == owner_ || !PostThreadMessageW(owner_, QIVPLAT_APARTMENT_CALL, kRelease,
                                                               reinterpret_cast<LPARAM>(left)))
      left->Release();
  }
  std::atomic<IDispatch*> object_;
  DWORD owner_;
};

class Proxy final : public QivPlatInternal::Unknown<IDispatch> {
 public:
  Proxy(IDispatch* object, DWORD owner) : object_(object), owner_(owner) {}
  // Beyond IUnknown and IDispatch the owner is asked: an interface for which it hands out its own
  // IDispatch is a dispatch interface of the object (a dual interface), which this proxy carries as
  // well; any other interface would need a proxy of its own and is refused. ISupportErrorInfo is never
  // dual and is asked after every failed call: carried, it would reach an owner whose filter has just
  // refused (or keeps postponing) that call as a second call the caller never made.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (Offer(riid, object, {IID_IUnknown, IID_IDispatch})) return S_OK;
    *object = nullptr;
    if (riid == IID_IDispatchEx || riid == IID_ISupportErrorInfo) return E_NOINTERFACE;
    const IID iid = riid;
    bool same = false;
    const HRESULT hr = Carry(
        [=, this, &same]() -> HRESULT {
          void* asked = nullptr;
          const HRESULT got = object_->QueryInterface(iid, &asked);
          if (FAILED(got) || asked == nullptr) return FAILED(got) ? got : E_NOINTERFACE;
          void* plain = nullptr;
          if (SUCCEEDED(object_->QueryInterface(IID_IDispatch, &plain)) && plain != nullptr) {
            same = plain == asked;
            static_cast<IDispatch*>(plain)->Release();
          }
          static_cast<IUnknown*>(asked)->Release();
          return S_OK;
        },
        0, DISPID_UNKNOWN);
    if (FAILED(hr)) return hr;
    if (!same) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDispatch*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      if (!PostThreadMessageW(owner_, QIVPLAT_APARTMENT_CALL, kRelease, reinterpret_cast<LPARAM>(object_)))
        object_->Release();
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return Carry([=, this] { return object_->GetTypeInfoCount(count); }, 3, DISPID_UNKNOWN);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    (void)index;
    (void)lcid;
    // Type information would itself need a proxy; none is handed across.
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    const IID iid = riid;
    return Carry([=, this] { return object_->GetIDsOfNames(iid, names, count, lcid, ids); }, 5, DISPID_UNKNOWN);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override {
    const IID iid = riid;
    return Carry([=, this] { return object_->Invoke(member, iid, lcid, flags, params, result, exception, argError); },
                 6, member);
  }

 private:
  // The caller's thread waits while the owner runs the work; the arguments stay on the caller's
  // stack meanwhile, so an answer is always awaited unless the caller's filter cancels the call.
  HRESULT Carry(std::function<HRESULT()> work, WORD method, DISPID member) {
    IMessageFilter* filter = QivPlatInternal::CurrentMessageFilter();
    const DWORD started = GetTickCount();
    for (;;) {
      auto call = std::make_shared<Carried>();
      call->work = work;
      call->target = object_;
      call->method = method;
      call->member = member;
      call->caller = GetCurrentThreadId();
      call->started = started;
      call->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (call->done == nullptr) return E_OUTOFMEMORY;
      auto* posted = new (std::nothrow) std::shared_ptr<Carried>(call);
      if (posted == nullptr) return E_OUTOFMEMORY;
      if (!PostThreadMessageW(owner_, QIVPLAT_APARTMENT_CALL, kRun, reinterpret_cast<LPARAM>(posted))) {
        delete posted;
        return RPC_E_DISCONNECTED;
      }
      for (;;) {
        const DWORD woke = MsgWaitForMultipleObjects(1, &call->done, FALSE, INFINITE, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0) break;
        if (woke != WAIT_OBJECT_0 + 1) return RPC_E_DISCONNECTED;
        const DWORD pending =
            filter != nullptr ? filter->MessagePending(Task(owner_), GetTickCount() - started, PENDINGTYPE_TOPLEVEL)
                              : PENDINGMSG_WAITDEFPROCESS;
        if (pending == PENDINGMSG_CANCELCALL) return RPC_E_CALL_CANCELED;
        if (pending == PENDINGMSG_WAITDEFPROCESS) {
          MSG msg;
          while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        }
      }
      if (call->outcome == SERVERCALL_ISHANDLED) return call->result;
      const DWORD retry =
          filter != nullptr ? filter->RetryRejectedCall(Task(owner_), GetTickCount() - started, call->outcome) : 0xFFFFFFFFu;
      if (retry == 0xFFFFFFFFu) return RPC_E_CALL_REJECTED;
      if (retry >= 100) Sleep(retry);
    }
  }

  IDispatch* object_;
  DWORD owner_;
};

// The member of the carried Invoke whose admission the owner's filter is deciding.
thread_local DISPID t_incomingMember = DISPID_UNKNOWN;

}  // namespace

namespace QivPlat {
LONG IncomingDispatchMember() { return t_incomingMember; }
}  // namespace QivPlat

namespace QivPlatInternal {

bool DispatchApartmentCall(const MSG* msg) {
  if (msg == nullptr || msg->hwnd != nullptr || msg->message != QIVPLAT_APARTMENT_CALL) return false;
  if (msg->wParam == kRelease) {
    reinterpret_cast<IDispatch*>(msg->lParam)->Release();
    return true;
  }
  if (msg->wParam != kRun) return false;
  std::unique_ptr<std::shared_ptr<Carried>> posted(reinterpret_cast<std::shared_ptr<Carried>*>(msg->lParam));
  Carried& call = **posted;
  IMessageFilter* filter = QivPlatInternal::CurrentMessageFilter();
  INTERFACEINFO info{call.target, IID_IDispatch, call.method};
  t_incomingMember = call.member;
  call.outcome = filter != nullptr ? filter->HandleInComingCall(CALLTYPE_TOPLEVEL, Task(call.caller),
                                                                GetTickCount() - call.started, &info)
                                   : SERVERCALL_ISHANDLED;
  t_incomingMember = DISPID_UNKNOWN;
  if (call.outcome == SERVERCALL_ISHANDLED) call.result = call.work();
  SetEvent(call.done);
  return true;
}

}  // namespace QivPlatInternal

extern "C" {

HRESULT WINAPI CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN object, LPSTREAM* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  if (object == nullptr) return E_INVALIDARG;
  IDispatch* dispatch = nullptr;
  // Only dispatch interfaces are carried between threads.
  if (riid != IID_IDispatch && riid != IID_IUnknown) return E_NOINTERFACE;
  const HRESULT hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr) || dispatch == nullptr) return FAILED(hr) ? hr : E_NOINTERFACE;
  auto* carrier = new (std::nothrow) CarrierStream(dispatch, GetCurrentThreadId());
  if (carrier == nullptr) {
    dispatch->Release();
    return E_OUTOFMEMORY;
  }
  *stream = carrier;
  return S_OK;
}

HRESULT WINAPI CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID riid, LPVOID* object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (stream == nullptr) return E_INVALIDARG;
  CarrierStream* carrier = nullptr;
  if (FAILED(stream->QueryInterface(kIID_Carrier, reinterpret_cast<void**>(&carrier))) || carrier == nullptr) {
    stream->Release();
    return E_INVALIDARG;
  }
  carrier->Release();  // the QueryInterface reference
  HRESULT hr = E_NOINTERFACE;
  if (riid == IID_IDispatch || riid == IID_IUnknown) {
    IDispatch* target = carrier->Take();
    if (target == nullptr) {
      hr = E_UNEXPECTED;
    } else if (GetCurrentThreadId() == carrier->Owner()) {
      *object = target;
      hr = S_OK;
    } else {
      Proxy* proxy = new (std::nothrow) Proxy(target, carrier->Owner());
      if (proxy == nullptr) {
        if (!PostThreadMessageW(carrier->Owner(), QIVPLAT_APARTMENT_CALL, kRelease, reinterpret_cast<LPARAM>(target)))
          target->Release();
        hr = E_OUTOFMEMORY;
      } else {
        *object = static_cast<IDispatch*>(proxy);
        hr = S_OK;
      }
    }
  }
  stream->Release();
  return hr;
}

}  // extern "C"
