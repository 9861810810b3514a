// Texts of automation exceptions.
#include "qiv/gui/base/diagnostics/oleerror.h"

#include "qiv/gui/base/strings/strutil.h"

namespace QivGuiBase {
namespace {

// The text up to its first NUL.
WideStr Cleaned(BSTR text) {
  if (text == nullptr) return WideStr();
  return CleanStrPunct(WideStr(text, SysStringLen(text)));
}

// SysFreeString accepts null, so fields that were not set need no test. Nulling them afterwards
// keeps a later pass over the same record from freeing a string twice.
void FreeStrings(EXCEPINFO& exception) {
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  exception.bstrSource = nullptr;
  exception.bstrDescription = nullptr;
  exception.bstrHelpFile = nullptr;
}

}  // namespace

WideStr FetchMessageText(EXCEPINFO& exception, IDispatch* object) {
  WideStr result = Cleaned(exception.bstrSource);
  const WideStr description = Cleaned(exception.bstrDescription);
  if (description.IsValid()) {
    // The separator stands only between two texts: "App" and "No file." give "App: No file".
    if (result.IsValid()) result += WideStr(u": ");
    result += description;
  }
  // The old strings go before the fill-in runs, because it writes new ones into the same fields.
  FreeStrings(exception);
  if (!result.IsValid() && exception.pfnDeferredFillIn != nullptr && SUCCEEDED(exception.pfnDeferredFillIn(&exception))) {
    // Cleared before the nested call, or a fill-in that yields no text would be run again without
    // end.
    exception.pfnDeferredFillIn = nullptr;
    result = FetchMessageText(exception, nullptr);
  }
  if (!result.IsValid() && object != nullptr) {
    ISupportErrorInfo* support = nullptr;
    if (SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) &&
        support != nullptr) {
      // Compared with S_OK because S_FALSE, the answer for no support, also passes SUCCEEDED.
      if (support->InterfaceSupportsErrorInfo(IID_IDispatch) == S_OK) {
        IErrorInfo* info = nullptr;
        if (GetErrorInfo(0, &info) == S_OK && info != nullptr) {
          EXCEPINFO record{};
          if (FAILED(info->GetSource(&record.bstrSource))) record.bstrSource = nullptr;
          if (FAILED(info->GetDescription(&record.bstrDescription))) record.bstrDescription = nullptr;
          if (FAILED(info->GetHelpFile(&record.bstrHelpFile))) record.bstrHelpFile = nullptr;
          info->Release();
          // The nested call joins the texts and frees the three strings. The record has no fill-in
          // and no object is passed, so it goes no deeper.
          result = FetchMessageText(record, nullptr);
        }
      }
      support->Release();
    }
  }
  return result;
}

}  // namespace QivGuiBase
