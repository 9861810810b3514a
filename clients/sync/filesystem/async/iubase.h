// The two templates under every object the engine hands out through an interface.
//
// IUBase<I> implements IUnknown over the interface I with a reference count (1 after construction,
// changed only atomically); the object deletes itself with the last Release. IUAsync<I> adds a thread
// of the base library to an interface that derives from IAsync: Start runs the loop Run on the
// object's own thread, which holds a reference of its own while it runs; RunSync and RunOnce run the
// loop or one step on the caller's thread. A loop goes on while IsAlive holds: the running flag is set,
// the linked object (if any) is alive, and someone besides the thread still holds the object.
#pragma once

#include <atomic>
#include <mutex>

#include "clients/sync/filesystem/async/interfaces.h"
#include "plat/com.h"
#include "plat/error.h"
#include "plat/thread.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/thread.h"

namespace Tyvo {

template <class I>
class IUBase : public I {
 public:
  IUBase() = default;
  IUBase(const IUBase&) = delete;
  IUBase& operator=(const IUBase&) = delete;

  // Only IUnknown: the engine's interfaces are handed out directly, never asked for.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return QivGuiBase::LinkCount(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG count = QivGuiBase::UnlinkGetCount(&refs_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  virtual ~IUBase() = default;

 protected:
  LONG GetRefCount() const { return QivGuiBase::GetReferenceCount(&refs_); }

  LONG volatile refs_ = 1;
};

template <class I>
class IUAsync : public IUBase<I>, public QivGuiBase::Thread {
 public:
  explicit IUAsync(const QivGuiBase::AnsiStr& name) : QivGuiBase::Thread(name) {}
  ~IUAsync() override { DropLinked(); }

  HRESULT STDMETHODCALLTYPE IsAlive() override {
    if (!running_.load(std::memory_order_acquire)) return E_ABORT;
    IAsync* linked = nullptr;
    {
      // The owner may drop the linked object while the loop asks it: the reference is taken under
      // the lock and held through the call.
      std::lock_guard<std::mutex> hold(linkedLock_);
      linked = linked_;
      if (linked != nullptr) linked->AddRef();
    }
    if (linked != nullptr) {
      const HRESULT alive = linked->IsAlive();
      linked->Release();
      if (FAILED(alive)) return E_ABORT;
    }
    return this->GetRefCount() > 1 ? S_OK : E_ABORT;
  }

  bool STDMETHODCALLTYPE IsCancelled() override { return false; }

  HRESULT STDMETHODCALLTYPE Start() override {
    if (running_.load(std::memory_order_acquire)) return S_OK;
    running_.store(true, std::memory_order_release);
    DropLinked();
    this->AddRef();
    if (!QivGuiBase::Thread::Start()) {
      const DWORD error = GetLastError();
      // No thread runs: a flag left set would make the next Start answer S_OK without one.
      running_.store(false, std::memory_order_release);
      this->Release();
      return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    return S_OK;
  }

  // Does not wait: the thread ends at its next running check, once the class's own wake-up reached it.
  HRESULT STDMETHODCALLTYPE Stop() override {
    running_.store(false, std::memory_order_release);
    DropLinked();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE RunSync(IAsync* linked) override { return RunHere(linked, false); }
  HRESULT STDMETHODCALLTYPE RunOnce(IAsync* linked) override { return RunHere(linked, true); }

  // Waits until the object's own thread has ended, S_OK then; S_FALSE without a started thread and on
  // that thread itself, which cannot wait for its own end. The caller holds a reference, so the object
  // outlives the wait even when the thread's reference was the last but the caller's.
  HRESULT AwaitThreadEnd() {
    if (!this->IsStarted()) return S_FALSE;
    if (this->threadId_ == GetCurrentThreadId()) return S_FALSE;
    QivGuiBase::Thread* self = this;
    if (QivGuiBase::Wait(1, &self)) return S_OK;
    const DWORD error = GetLastError();
    return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }

  HRESULT GetLastResult() const { return lastResult_.load(std::memory_order_acquire); }
  bool IsRunning() const { return running_.load(std::memory_order_acquire); }

 protected:
  // The loop: Prepare, then steps while the object is alive and no step failed, then Finish. mode is
  // true on the object's own thread, false on a caller's.
  virtual HRESULT Run(bool mode) {
    HRESULT result = Prepare(mode);
    for (;;) {
      if (FAILED(IsAlive())) break;
      result = Step(mode);
      if (FAILED(result)) break;
    }
    return Finish(mode, result);
  }
  virtual HRESULT Step(bool mode) = 0;
  virtual HRESULT Prepare(bool) { return S_OK; }
  virtual HRESULT Finish(bool, HRESULT result) { return result; }

  // The thread's body. The base thread has already given the thread its name.
  void Execute() override {
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HRESULT result = Run(true);
    lastResult_.store(result, std::memory_order_release);
    running_.store(false, std::memory_order_release);
    // The last reference may be the thread's own: nothing of the object is touched after it.
    this->Release();
    if (SUCCEEDED(apartment)) CoUninitialize();
  }

 private:
  HRESULT RunHere(IAsync* linked, bool once) {
    this->AddRef();
    running_.store(true, std::memory_order_release);
    if (linked != nullptr) linked->AddRef();
    IAsync* old = nullptr;
    {
      std::lock_guard<std::mutex> hold(linkedLock_);
      old = linked_;
      linked_ = linked;
    }
    if (old != nullptr) old->Release();
    const HRESULT result = once ? Step(false) : Run(false);
    running_.store(false, std::memory_order_release);
    DropLinked();
    lastResult_.store(result, std::memory_order_release);
    this->Release();
    return result;
  }

  void DropLinked() {
    IAsync* old = nullptr;
    {
      std::lock_guard<std::mutex> hold(linkedLock_);
      old = linked_;
      linked_ = nullptr;
    }
    if (old != nullptr) old->Release();
  }

  std::atomic<bool> running_{false};
  std::atomic<HRESULT> lastResult_{S_FALSE};
  std::mutex linkedLock_;
  IAsync* linked_ = nullptr;
};

}  // namespace Tyvo
