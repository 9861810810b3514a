// The message filter of the base library: installed on the thread that drives an automation server,
// it retries calls the busy server asks to be made later, for a bounded time, and traces incoming
// calls, rejected calls and messages that arrive while a call waits (lines marked "|OLEA|").
#pragma once

#include <atomic>

#include "plat/com.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class QIVGUI_API InvocationMonitor : public IMessageFilter {
 public:
  // window: how long after the call began it is still retried; delay: the wait before each retry
  // (both in milliseconds).
  InvocationMonitor(unsigned long window, unsigned long delay);
  virtual ~InvocationMonitor();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // Traces the call and always handles it.
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD callType, HTASK caller, DWORD tickCount,
                                             INTERFACEINFO* info) override;
  // A call the server wants later is retried after the delay until the window has passed; a
  // rejected one is cancelled at once.
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK callee, DWORD tickCount, DWORD rejectType) override;
  // Traces and leaves the message to the default processing.
  DWORD STDMETHODCALLTYPE MessagePending(HTASK callee, DWORD tickCount, DWORD pendingType) override;

  // A new monitor registered for the calling thread (CO_E_OBJISREG, keeping the earlier filter, when
  // the thread has one already).
  static long Start(unsigned long window, unsigned long delay);
  static long Install(IMessageFilter* filter);
  // Unregisters the calling thread's filter.
  static long Revoke();

 private:
  std::atomic<ULONG> refs_{1};
  unsigned long window_;
  unsigned long delay_;
};

}  // namespace QivGuiBase
