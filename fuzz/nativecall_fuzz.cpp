// A native call's request as a peer sends it (the JSON text of message 1801 or of a web-view page):
// the call object reads whatever members it has, and its synchronous answer is a JSON text that
// reads back to the values the call was given.
#include <cstdint>
#include <string>

#include "clients/online/wincx/base/nativecall.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Val;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  Val value;
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(AnsiStr(input.c_str()), value, error)) return 0;
  const QivGuiBase::KVMap request = value.GetType() == QivGuiBase::VAL_DIC ? value.GetDic() : QivGuiBase::KVMap();
  auto* call = new CX::MsgSendExecThread(request);
  // The request's own input as the output: whatever a page sent must survive the answer.
  call->OutData() = Val(call->GetInData());
  call->FailData() = Val(call->GetMethod());
  VARIANT result;
  VariantInit(&result);
  FUZZ_CHECK(CX::RespondNativeCall(call, true, &result));
  FUZZ_CHECK(result.vt == VT_BSTR);
  const AnsiStr answer(QivGuiBase::WideStr(result.bstrVal));
  Val back;
  FUZZ_CHECK(QivGuiBase::JSON2Val(answer, back, error));
  FUZZ_CHECK(back.GetType() == QivGuiBase::VAL_DIC);
  FUZZ_CHECK(QivGuiBase::Val2JSONStr(back.GetDic().Get(AnsiStr("faildata")), true) ==
             QivGuiBase::Val2JSONStr(call->FailData(), true));
  VariantClear(&result);
  call->Release();
  return 0;
}
