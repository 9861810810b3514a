// The logout of the user context: see logout.h.
#include "clients/online/wincx/login/logout.h"

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginheaders.h"
#include "clients/common/http/request/login/loginthread.h"
#include "clients/common/http/request/provider/provider.h"
#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/login/loginconfirm.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/wininet.h"
#include "plat/winuser.h"
#include "qiv/gui/base/time/clocks.h"

namespace CX {
namespace {

// WM_USER is 1024, so this is 1096. Messages from WM_USER up are private to a window class, which
// means the number has a meaning only to the window that receives it.
constexpr UINT kCloseAppWindow = WM_USER + 72;  // 1096
constexpr uint64_t kEventGet = 3151;
constexpr uint64_t kEventFallback = 3998;

// An unsigned decimal of at most 20 digits that fits 64 bits.
bool ParseHandle(const AnsiStr& text, uint64_t& value) {
  // 20 is the digit count of the largest 64-bit number, 18446744073709551615. Twenty digits can
  // still exceed it, which the overflow checks below catch.
  const unsigned length = text.GetLen();
  if (length == 0 || length > 20) return false;
  // From here on a failure leaves a partial number behind ("12x" leaves 12), so callers must test
  // the return value before they use value.
  value = 0;
  for (unsigned i = 0; i < length; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    // Shifts the digits read so far and adds the next one: "42" goes 0, 4, 42. The builtins return
    // true when the result does not fit.
    if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value))
      return false;
  }
  return true;
}

}  // namespace

bool CloseAppWindow(const QivGuiBase::Registry& key, bool close) {
  // A missing entry reads as the empty default, which ParseHandle refuses, so the function returns
  // false without touching the registry.
  const AnsiStr text = key.Read(AnsiStr("window"), AnsiStr("handle"), AnsiStr(""));
  uint64_t value = 0;
  if (!ParseHandle(text, value)) return false;
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  if (value != 0 && IsWindow(window)) {
    if (close) {
      SendMessageW(window, kCloseAppWindow, 0, 0);
    } else {
      // The flags make the call ignore its position, size and order arguments; it only makes the
      // window visible.
      SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
      SetForegroundWindow(window);
    }
    return true;
  }
  // Reached only when the text was a number but is 0 or names no living window. Text that is no
  // number has returned above and its entry stays.
  key.RemoveKey(AnsiStr("window"));
  return false;
}

HRESULT UserContextLogout(QrnUserContext& cx, KroBase::DomainUserContext& domain, AnsiStr& error, LONG& status,
                          bool callServer, bool removeBinding) {
  QrnUserCredentials& credentials = cx.GetCredentials();
  const KroBase::WsContext& context = cx.GetWsContext();
  // 1, 2
  Monitoring::MonTransaction transaction(cx.GetMonitoringNumber(), context, nullptr);
  credentials.SetTokenProvided(false);
  // 3
  const AnsiStr address = domain.GetDomainHref() + "logout";
  // The address is joined without a separator, so the domain href has to end in a slash. The host
  // later selects the token to forget; the path is used only in the monitoring events.
  const QivGuiBase::UriReference uri(address);
  const AnsiStr host = uri.GetHost();
  const AnsiStr path = uri.GetPath();
  // 4
  QivGuiBase::Registry apps = context.GetKey();
  apps.Append(AnsiStr("apps")).Append(KroBase::MakeObjectKey(AnsiStr("QOZ.1.1001.1.87906")));
  if (CloseAppWindow(apps, true))
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|CC|%s|logout| existing ui had to be closed", host.GetStr()));
  // 5
  error = AnsiStr();
  // Both outputs are reset before the branch, so a logout without a server call hands back an
  // empty text, 0 and S_OK whatever the caller passed in.
  status = 0;
  HRESULT result = S_OK;
  // 6
  if (domain.GetUseLoginToken() == 1 && callServer) {
    if (CXCommon::IsCurlEnabled(context.GetKey())) {
      transaction.Fire(HttpIOModule(), kEventGet, 0, 5, path);
      CXHttp::HttpRequest* request = nullptr;
      result = CXHttp::CreateHttpRequest(CXCommon::GetGlobalHttpRequestSystraySession(), &request);
      if (FAILED(result) || request == nullptr) {
        // A success code without a request object becomes a failure, so that the error text and
        // the recorded value agree.
        if (SUCCEEDED(result)) result = E_FAIL;
        error = QivGuiBase::GetErrorMessage(static_cast<DWORD>(result), nullptr, nullptr, false, 0, 1);
      } else {
        // The credentials' headers are taken here, before ForgetToken runs further down.
        QivGuiBase::KVMap headers =
            CXHttp::ParseHeaderLines(CXHttp::GetDefaultRequestHeaders(false) + credentials.GetRequestHeaders());
        CXHttp::AddTelemetryContextHeader(&transaction, headers);
        request->SetChallengeRetry(false, true);
        request->SetCertificateRetry(true);
        request->SetDeviceTokenCheck(false);
        request->SetProviderTimeouts(false);
        request->SetTimeouts(10000, 0, 15000);
        const AnsiStr empty;
        QivGuiBase::KVMap responseHeaders;
        result = request->Perform(address, AnsiStr("GET"), &headers, nullptr, &empty, nullptr, &responseHeaders,
                                  nullptr, nullptr, nullptr, nullptr, &status, &error, nullptr, nullptr, nullptr,
                                  nullptr, false, 0);
        const AnsiStr mark = FindHeader(responseHeaders, AnsiStr("x-apm-telemetry-syncmark"));
        // A response without the mark leaves the transaction unjoined.
        if (mark.GetLen() != 0) transaction.Join(mark);
        request->Release();
      }
      transaction.Fire(HttpIOModule(), kEventGet, 0, 2, path);
      if (error.GetLen() != 0)
        transaction.Fire(HttpIOModule(), kEventGet, 0, 16, error);
      else
        transaction.Fire(HttpIOModule(), kEventGet, 0, 0, AnsiStr("logout done"));
    } else {
      // With libcurl off this fills the same result, status and error, so the steps below need not
      // know which way was taken.
      result = credentials.StartLoginStateThread(AnsiStr("GET"), address, AnsiStr(""),
                                                 QivGuiBase::GetHighResolutionClockTicks(),
                                                 QivGuiBase::GetHighResolutionClockFrequency(), 15000, status, error,
                                                 cx.GetMonitoringNumber(), kEventFallback, context, AnsiStr(""));
    }
  }
  // No step below changes result. An HTTP error status alone does not count as failed here.
  const bool failed = FAILED(result);
  // 7, 8
  const TransactionReport report(transaction);
  CXCommon::DeviceTokenAuthMgr* manager = CXCommon::GetDeviceTokenAuthMgr();
  if (manager != nullptr) {
    // Removal is optional, but the loaded binding is cleared in both cases, which frees its key
    // even when the device stays bound.
    if (removeBinding) manager->RemoveBinding(&report, true);
    manager->ClearLoadedBinding(&report);
  }
  // 9, 10
  credentials.ForgetToken(host);
  domain.SaveValueUserAccess("logout", failed ? 20 : 10);
  // 11
  if (!InternetSetOptionW(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0))
    TraceError("|CC|logout| browser session not ended");
  // 12, 13
  CXHttp::ResetHttpSession(CXCommon::GetGlobalHttpRequestSystraySession());
  // The WinINet session, the shared request session and these cookies are separate stores, so each
  // is emptied by its own call, also after a failed request.
  credentials.ClearExternalCookies();
  return result;
}

}  // namespace CX
