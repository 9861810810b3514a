// The call object and the answer: see nativecall.h.
#include "clients/online/wincx/base/nativecall.h"

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/nativereply.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

bool IsSet(const Val& value) { return value.GetType() != QivGuiBase::VAL_NIL; }

KVMap RequestDic(const KVMap& request, const char* key) {
  const Val* value = request.GetPtr(AnsiStr(key));
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_DIC) return KVMap();
  return value->GetDic();
}

}  // namespace

MsgSendExecThread::MsgSendExecThread(const KVMap& request)
    : QivGuiBase::Thread(AnsiStr("MsgSendExecThread")),
      request_(request),
      method_(RequestText(request, "method")),
      callId_(RequestText(request, "callid")),
      apmContext_(RequestText(request, "apmcontext")),
      inData_(RequestDic(request, "indata")) {}

MsgSendExecThread::~MsgSendExecThread() {
  if (implementation_ != nullptr) implementation_->Release();
}

HRESULT STDMETHODCALLTYPE MsgSendExecThread::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_INativeInvocation) {
    *object = static_cast<INativeInvocation*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE MsgSendExecThread::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG STDMETHODCALLTYPE MsgSendExecThread::Release() {
  const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

bool MsgSendExecThread::Invoke(INativeImplementation* implementation, bool inlineCall, bool refused, bool cloud,
                               bool synchronous, VARIANT* result) {
  if (implementation == nullptr) return false;
  if (inlineCall) {
    implementation->InvokeNative(this);
    return implementation->RespondNative(this, synchronous, result);
  }
  if (refused) {
    failData_ = Val(MakeNoCredentialsFailData(request_, cloud));
    return implementation->RespondNative(this, synchronous, result);
  }
  implementation->AddRef();
  if (implementation_ != nullptr) implementation_->Release();
  implementation_ = implementation;
  waited_ = synchronous;
  // The caller's own hold on the implementation and on this object, for the answer after the wait.
  if (synchronous) {
    implementation->AddRef();
    AddRef();
  }
  AddRef();  // the thread's
  if (!Start()) {
    Release();
    if (synchronous) {
      implementation->Release();
      Release();
    }
    return false;
  }
  if (!synchronous) return true;
  QivGuiBase::App::Wait(true, GetHandle());
  const bool answered = implementation->RespondNative(this, true, result);
  implementation->Release();
  Release();
  return answered;
}

void MsgSendExecThread::Execute() {
  {
    KroBase::SinglethreadedComContext apartment;
    if (implementation_ != nullptr) {
      implementation_->InvokeNative(this);
      if (!waited_) implementation_->RespondNative(this, false, nullptr);
      implementation_->Release();
      implementation_ = nullptr;
    }
  }
  Release();
}

bool RespondNativeCall(INativeInvocation* call, bool synchronous, VARIANT* result) {
  if (call == nullptr) return false;
  const Val& out = call->OutData();
  const Val& fail = call->FailData();
  if (!synchronous) {
    if (call->GetCallId().GetLen() == 0) return true;
    if (call->GetMethod() == "WaitForClipboardEvent" && !IsSet(out) && !IsSet(fail)) return true;
    return MarshalResults(call->GetRequest(), out, fail);
  }
  if (result == nullptr) return true;
  VariantClear(result);
  if (!IsSet(out) && !IsSet(fail)) {
    Trace(2, QivGuiBase::FmtArgs("|VAPP|   web view|%s|%s|empty result|", call->GetMethod().GetStr(), call->GetCallId().GetStr()));
    return true;
  }
  KVMap answer;
  if (IsSet(out)) answer.SetEntry(AnsiStr("outdata"), out);
  if (IsSet(fail)) answer.SetEntry(AnsiStr("faildata"), fail);
  const AnsiStr text = QivGuiBase::Val2JSONStr(Val(answer), false);
  const QivGuiBase::WideStr wide(text);
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocString(wide.GetStr());
  Trace(IsSet(fail) ? kTraceError : 2,
        QivGuiBase::FmtArgs("|VAPP|   web view|%s|%s|%s|", call->GetMethod().GetStr(), call->GetCallId().GetStr(), text.GetStr()));
  return true;
}

}  // namespace CX
