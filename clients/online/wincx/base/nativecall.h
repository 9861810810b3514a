// One native call of the web application or a browser extension: the call object that carries the
// request and its result, the two interfaces between it and the user context that runs and answers
// it, and the answer itself (synchronous through a VARIANT, else the reply to the requester's window).
#pragma once

#include <atomic>

#include "plat/com.h"
#include "plat/variant.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// {80DFD761-4F99-4EF9-AFFC-E090D8FBE270}
inline constexpr IID IID_INativeInvocation = {0x80DFD761u, 0x4F99u, 0x4EF9u, {0xAF, 0xFC, 0xE0, 0x90, 0xD8, 0xFB, 0xE2, 0x70}};

struct INativeImplementation;

// The call as the dispatcher and the reply see it: the accessors give the fields themselves, so the
// handlers fill the output and failure values in place.
struct INativeInvocation : IUnknown {
  virtual QivGuiBase::KVMap& GetRequest() = 0;
  virtual QivGuiBase::AnsiStr& GetMethod() = 0;
  virtual QivGuiBase::AnsiStr& GetCallId() = 0;
  virtual QivGuiBase::AnsiStr& GetMonitoringContext() = 0;
  virtual QivGuiBase::KVMap& GetInData() = 0;
  virtual QivGuiBase::Val& OutData() = 0;
  virtual QivGuiBase::Val& FailData() = 0;
  // Runs the call inline, refuses it, or hands it to its own thread; see MsgSendExecThread.
  virtual bool Invoke(INativeImplementation* implementation, bool inlineCall, bool refused, bool cloud, bool synchronous,
                      VARIANT* result) = 0;

 protected:
  ~INativeInvocation() = default;
};

// The user context's side: the dispatcher and the reply.
struct INativeImplementation : IUnknown {
  virtual void InvokeNative(INativeInvocation* call) = 0;
  virtual bool RespondNative(INativeInvocation* call, bool synchronous, VARIANT* result) = 0;

 protected:
  ~INativeImplementation() = default;
};

// The call object: created with one reference by the door that received the request.
class MsgSendExecThread final : public QivGuiBase::Thread, public INativeInvocation {
 public:
  explicit MsgSendExecThread(const QivGuiBase::KVMap& request);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  QivGuiBase::KVMap& GetRequest() override { return request_; }
  QivGuiBase::AnsiStr& GetMethod() override { return method_; }
  QivGuiBase::AnsiStr& GetCallId() override { return callId_; }
  QivGuiBase::AnsiStr& GetMonitoringContext() override { return apmContext_; }
  QivGuiBase::KVMap& GetInData() override { return inData_; }
  QivGuiBase::Val& OutData() override { return outData_; }
  QivGuiBase::Val& FailData() override { return failData_; }

  // Inline (taken before refusal): the implementation runs and answers it on this thread. Refused:
  // the no-credentials failure is answered at once. Otherwise the call runs on its own thread in its
  // own single-threaded apartment; a synchronous caller waits for it while dispatching messages and
  // gets its answer in result, and no reply to a window follows.
  bool Invoke(INativeImplementation* implementation, bool inlineCall, bool refused, bool cloud, bool synchronous,
              VARIANT* result) override;

  void Execute() override;

 private:
  ~MsgSendExecThread();

  std::atomic<ULONG> refs_{1};
  INativeImplementation* implementation_ = nullptr;
  QivGuiBase::KVMap request_;
  QivGuiBase::AnsiStr method_;
  QivGuiBase::AnsiStr callId_;
  QivGuiBase::AnsiStr apmContext_;
  QivGuiBase::KVMap inData_;
  QivGuiBase::Val outData_;
  QivGuiBase::Val failData_;
  bool waited_ = false;  // a synchronous caller waits and answers itself
};

// The answer of the user context (its RespondNative): not synchronous, the reply goes to the
// requester's window when the call has a call id, except a "WaitForClipboardEvent" with neither value
// set (its answer comes later); synchronous with a result, {"outdata", "faildata"} (each only when
// set) as a BSTR, or VT_EMPTY with neither.
bool RespondNativeCall(INativeInvocation* call, bool synchronous, VARIANT* result);

}  // namespace CX
