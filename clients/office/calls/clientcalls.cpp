#include "clients/office/calls/clientcalls.h"

#include "clients/common/invoke/commandargs.h"
#include "clients/kro/base/assoc/assoc.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/common/invoke/copydata.h"
#include "clients/kro/base/process/processid.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/oxtrace.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

AnsiStr ClientCallActionName(KroBase::ActionType type) {
  const char* name = KroBase::ActionName(static_cast<int32_t>(type));
  return AnsiStr(name != nullptr ? name : "");
}

// The request to the UI window the invoker finds now: -1 without one, else its answer.
long long SendUIRequest(CX::ZorelInvoker& invoker, KroBase::ActionType type, const AnsiStr& request) {
  HWND window = invoker.GetTargetWindow();
  if (window == nullptr) return -1;
  return CX::SendCopyData(window, static_cast<unsigned>(type), request, false);
}

}  // namespace

HRESULT PrepareContextAction(KroBase::ActionType type, const AnsiStr& first, const AnsiStr& second,
                             const AnsiStr& third, CX::ZorelInvoker& invoker, AnsiStr& context) {
  OxTrace(1, QivGuiBase::FmtArgs("Context action: %s [%s]", ClientCallActionName(type).GetStr(), first.GetStr()));
  OxTrace(1, QivGuiBase::FmtArgs("Context action: [%s][%s]", second.GetStr(), third.GetStr()));
  if (first.GetLen() == 0 || second.GetLen() == 0 || third.GetLen() == 0) {
    OxTrace(4, AnsiStr("Context action: insufficient parameters"));
    return E_INVALIDARG;
  }
  if (!invoker.StartUIProcess()) {
    AnsiStr message;
    const HRESULT result = KroBase::HrFromSystem(message);
    OxTraceFailure(QivGuiBase::FmtArgs("Context action: native client startup failed (%s)", message.GetStr()));
    return result;
  }
  context = second;
  context += "|";
  context += third;
  context += "|||||";
  return S_OK;
}

AnsiStr MakeUIRequest(const AnsiStr& context) {
  AnsiStr request;
  CX::AppendCommandLineArgument(request, context);
  CX::AppendCommandLineArgument(request, KroBase::ProcessIdentification().ToString());
  AnsiStr nested;
  for (int i = 0; i < 3; ++i) CX::AppendCommandLineArgument(nested, AnsiStr(""));
  CX::AppendCommandLineArgument(request, nested);
  CX::AppendCommandLineArgument(request, AnsiStr(""));
  return request;
}

HRESULT StartCX(const AnsiStr& url, const AnsiStr& user) {
  CX::ZorelInvoker invoker;
  AnsiStr context;
  const HRESULT prepared = PrepareContextAction(KroBase::kUI_StartCX, url, url, user, invoker, context);
  if (FAILED(prepared)) return prepared;
  const long long answer = SendUIRequest(invoker, KroBase::kUI_StartCX, MakeUIRequest(context));
  if (answer <= 0) {
    OxTraceFailure(AnsiStr("Native client context: start failed"));
    return E_FAIL;
  }
  OxTrace(1, AnsiStr("Native client context: started"));
  return S_OK;
}

HRESULT LoadVirtualApplication(const AnsiStr& application, const AnsiStr& url, const AnsiStr& user,
                               const VirtualApplicationArguments& more) {
  CX::ZorelInvoker invoker;
  AnsiStr context;
  const HRESULT prepared = PrepareContextAction(KroBase::kUI_AppLoad, application, url, user, invoker, context);
  if (FAILED(prepared)) return prepared;
  AnsiStr request = MakeUIRequest(context);
  CX::AppendCommandLineArgument(request, application);
  CX::AppendCommandLineArgument(request, AnsiStr(""));
  CX::AppendCommandLineArgument(request, QivGuiBase::FmtArgs("%lld", static_cast<long long>(more.number)));
  for (const AnsiStr& text : more.texts) CX::AppendCommandLineArgument(request, text);
  CX::AppendCommandLineArgument(request, QivGuiBase::FmtArgs("%u", static_cast<unsigned>(more.second)));
  const long long answer = SendUIRequest(invoker, KroBase::kUI_AppLoad, request);
  if (answer <= 0) {
    OxTraceFailure(AnsiStr("Virtual application: invokation failed"));
    return E_FAIL;
  }
  OxTrace(1, AnsiStr("Virtual application started"));
  return S_OK;
}

HRESULT ShowWSID(const AnsiStr& domainHref, const AnsiStr& wsid, const AnsiStr& view,
                 const std::vector<AnsiStr>& selection) {
  const AnsiStr url = KroBase::MakeShowWsidUrl(domainHref, wsid, view, selection);
  OxTrace(1, AnsiStr("ProcessLog: <SH> executing [") + url + "]");
  HRESULT result = E_NOTIMPL;
  if (!KroBase::OpenKnownBrowser(url, &result, nullptr)) return FAILED(result) ? result : E_NOTIMPL;
  return S_OK;
}

}  // namespace OxAddIn
