// The common bases of the engine's thread interfaces.
#pragma once

#include "plat/com.h"
#include "plat/error.h"
#include "plat/types.h"

namespace Tyvo {

// An object that works until it is told to stop.
struct ISyncRunning : public IUnknown {
  // S_OK while the object may go on working, E_ABORT when it must stop.
  virtual HRESULT STDMETHODCALLTYPE IsAlive() = 0;
  virtual bool STDMETHODCALLTYPE IsCancelled() = 0;

 protected:
  ~ISyncRunning() = default;
};

// An object with a body that runs on a thread of its own (Start, Stop) or on the caller's (RunSync:
// the whole loop, RunOnce: one step), following the running check of a linked object.
struct IAsync : public ISyncRunning {
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE RunSync(IAsync* linked) = 0;
  virtual HRESULT STDMETHODCALLTYPE RunOnce(IAsync* linked) = 0;

 protected:
  ~IAsync() = default;
};

}  // namespace Tyvo
