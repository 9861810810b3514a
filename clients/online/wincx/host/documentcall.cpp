// What the document members share: see documentcall.h.
#include "clients/online/wincx/host/documentcall.h"

#include <cstring>

#include "clients/common/invoke/invoker.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/names/clientnames.h"
#include "plat/com.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/system/typewithoutinfo.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/valtext.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::WideStr;

HRESULT AssignExceptionInformation(HRESULT result, EXCEPINFO* exception, const AnsiStr& source, const AnsiStr& message) {
  // 1
  if (!FAILED(result)) return result;
  // 2
  const AnsiStr description = message.GetLen() != 0 ? message : QivGuiBase::GetErrorMessage(static_cast<DWORD>(result));
  // 3
  Trace(kTraceInfo, FmtArgs("[UIHOST] raised [%s]", description.GetStr()));
  Trace(kTraceInfo, FmtArgs("[UIHOST] source [%s]", source.GetStr()));
  // 4
  if (exception == nullptr) return result;
  memset(exception, 0, sizeof(*exception));
  exception->bstrSource = SysAllocString(WideStr(source).GetStr());
  exception->bstrDescription = SysAllocString(WideStr(description).GetStr());
  exception->scode = result;
  return DISP_E_EXCEPTION;
}

void ActionText::Add(const AnsiStr& field) { text_ += QivGuiBase::ExtendedQuote(field); }

void ActionText::AddNumber(long number) { Add(FmtArgs("%ld", number)); }

const VARIANT* DocumentArgument(const DISPPARAMS* params, DISPID n) {
  const long slot = QivGuiBase::TypeWithoutInfo::GetIndex(n, params);
  return slot < 0 ? nullptr : &params->rgvarg[slot];
}

const VARIANT* FirstDocumentArgument(const DISPPARAMS* params) {
  return params != nullptr && params->cArgs != 0 && params->rgvarg != nullptr ? &params->rgvarg[0] : nullptr;
}

AnsiStr DocumentTextArg(const DISPPARAMS* params, DISPID n) {
  const VARIANT* value = DocumentArgument(params, n);
  return value != nullptr ? AnsiStr(QivGuiBase::GetTextFromValue(value)) : AnsiStr("");
}

long DocumentNumberArg(const DISPPARAMS* params, DISPID n) { return QivGuiBase::TypeWithoutInfo::GetNum(n, params); }

bool GetRequiredStringArg(AnsiStr& text, HRESULT& result, AnsiStr& message, const DISPPARAMS* params, DISPID n) {
  text = DocumentTextArg(params, n);
  if (text.GetLen() != 0) return true;
  result = DISP_E_BADVARTYPE;
  message = FmtArgs("parameter %ld: string value expected", static_cast<long>(n) + 1);
  return false;
}

HRESULT AssignStringResult(AnsiStr& message, VARIANT* result, const AnsiStr& text) {
  if (result == nullptr) {
    message = "unable to assign string result";
    return E_POINTER;
  }
  VariantClear(result);
  BSTR made = SysAllocString(WideStr(text).GetStr());
  if (made == nullptr) return E_OUTOFMEMORY;
  result->vt = VT_BSTR;
  result->bstrVal = made;
  return S_OK;
}

HRESULT AssignBoolResult(AnsiStr& message, VARIANT* result, bool value) {
  if (result == nullptr) {
    message = "unable to assign boolean result";
    return E_POINTER;
  }
  VariantClear(result);
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

void ActionFields::Required(DISPID n) {
  AnsiStr value;
  if (ok_ && GetRequiredStringArg(value, result_, message_, params_, n)) text_.Add(value);
  else ok_ = false;
}

void ActionFields::Text(DISPID n) {
  if (ok_) text_.Add(DocumentTextArg(params_, n));
}

void ActionFields::Number(DISPID n) {
  if (ok_) text_.AddNumber(DocumentNumberArg(params_, n));
}

void ActionFields::Size(DISPID n) {
  if (!ok_) return;
  const long size = DocumentNumberArg(params_, n);
  if (size > 0) {
    text_.AddNumber(size);
    return;
  }
  result_ = DISP_E_BADVARTYPE;
  message_ = "binary size > 0 required";
  ok_ = false;
}

void ActionFields::TextOrNumber(DISPID n) {
  if (!ok_) return;
  const AnsiStr value = DocumentTextArg(params_, n);
  if (value.GetLen() != 0) text_.Add(value);
  else text_.AddNumber(DocumentNumberArg(params_, n));
}

void SendOfficeAction(KroBase::ActionType action, const ActionText& text) {
  SendOfficeAction(action, text, KroBase::GetOXClassName());
}

void SendOfficeAction(KroBase::ActionType action, const ActionText& text, const AnsiStr& className) {
  RunActionInWindows(static_cast<unsigned>(action), className, text.Get());
}

}  // namespace CX
