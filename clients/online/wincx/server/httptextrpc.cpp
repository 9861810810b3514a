// The text call over HTTP: see httptextrpc.h.
#include "clients/online/wincx/server/httptextrpc.h"

#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/logs/cxtrace.h"
#include "plat/shlwapi.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

constexpr HRESULT kTypeInvalidState = static_cast<HRESULT>(0x8002802EL);
constexpr HRESULT kOleBlank = static_cast<HRESULT>(0x80040007L);

}  // namespace

HttpInvocation::HttpInvocation() {
  CXHttp::HttpRequest* made = nullptr;
  if (SUCCEEDED(CXHttp::CreateHttpRequest(CXCommon::GetGlobalHttpRequestSystraySession(), &made))) {
    request = made;
  } else if (made != nullptr) {
    made->Release();
  }
}

HttpInvocation::HttpInvocation(CXHttp::HttpRequest* given) : request(given) {
  if (request != nullptr) request->AddRef();
}

HttpInvocation::~HttpInvocation() {
  if (request != nullptr) request->Release();
}

void HttpInvocation::Configure(const AnsiStr& user, const AnsiStr& password) {
  if (request == nullptr) return;
  request->SetChallengeRetry(false, true);
  request->SetCertificateRetry(true);
  request->SetDeviceTokenCheck(false);
  request->SetShareAttachment(false);
  if (user.GetLen() > 0) request->SetCredentials(user, password, 0);
}

HttpInvocation& HttpInvocation::SetStallTime(DWORD stallMs) {
  if (request == nullptr) return *this;
  request->SetProviderTimeouts(false);
  request->SetTimeouts(kShortConnectMs, stallMs, 0);
  return *this;
}

HttpInvocation& HttpInvocation::Call(const char* url, const char* method, const char* tag) {
  return Invoke(QivGuiBase::File(""), url, method, tag);
}

HttpInvocation& HttpInvocation::Invoke(const QivGuiBase::File& file, const char* url, const char* method,
                                       const char* tag) {
  // 1, 2
  if (request == nullptr) return *this;
  status = 0;
  errorNumber = -1;
  errorText = AnsiStr("");
  // 3
  if (url == nullptr || method == nullptr) {
    result = E_POINTER;
    return *this;
  }
  // 4
  if (tag != nullptr)
    QivGuiTrace::TraceStr(kTraceCategory, kTraceInfo, "ZorelCX", __FILE__, __LINE__, "HttpInvocation::Invoke",
                          QivGuiBase::FmtArgs("|%s|%-8s|%s|", tag, method, url).GetStr());
  // 5
  if (*url == '\0' || *method == '\0') {
    result = kOleBlank;
    return *this;
  }
  const AnsiStr target(url);
  const AnsiStr verb(method);
  const AnsiStr& path = file.GetName();
  if (path.GetLen() > 0) {
    // 6: the body is the file; others may read it meanwhile, not change it.
    IStream* stream = nullptr;
    result = SHCreateStreamOnFileEx(QivGuiBase::WideStr(path).GetStr(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE,
                                    nullptr, &stream);
    if (SUCCEEDED(result)) {
      result = PerformHttpRequestWithResponse(request, target, verb, requestHeaders, stream, responseHeaders,
                                              responseText, status);
      stream->Release();
    }
  } else {
    // 7
    result = PerformHttpRequest(request, target, verb, requestHeaders, requestBody, responseHeaders, responseText,
                                status);
  }
  // 8
  if (status < 100) status = kHttpNoStatus;
  if (SUCCEEDED(result)) {
    // 9, 10
    if (status < 200 || status > 299) {
      errorText = QivGuiBase::FmtArgs("HTTP %ld [%s]", static_cast<long>(status), request->GetErrorText().GetStr());
      result = kTypeInvalidState;
    }
    return *this;
  }
  // 11
  if (request->IsNetworkFailure())
    errorNumber = kNoNetworkText;
  else
    errorText = request->GetErrorDetail();
  return *this;
}

HttpInvocation& HttpInvocation::GetErrorText(AnsiStr& message, TextByNumber byNumber, TextByName byName) {
  // 1
  if (errorNumber >= 0 && byNumber != nullptr) {
    message = QivGuiBase::CleanStrPunct(byNumber(errorNumber, errorText));
    if (message.GetLen() > 0) return *this;
  }
  const bool failed = FAILED(result);
  // 2
  if (byName != nullptr) {
    const AnsiStr id = FindHeader(responseHeaders, AnsiStr(failed ? "X-QRN-ERRORID" : "X-QRN-WARNINGID"));
    if (id.GetLen() > 0) {
      message = QivGuiBase::CleanStrPunct(QivGuiBase::UnEscapeURL(byName(id, AnsiStr(""))));
      if (message.GetLen() > 0) return *this;
    }
  }
  // 3
  const AnsiStr detail = FindHeader(responseHeaders, AnsiStr(failed ? "X-QRN-ERRORDETAIL" : "X-QRN-WARNING"));
  if (detail.GetLen() > 0) {
    message = QivGuiBase::CleanStrPunct(QivGuiBase::UnEscapeURL(detail));
    if (message.GetLen() > 0) return *this;
  }
  // 4
  message = errorText.GetLen() > 0 ? QivGuiBase::CleanStrPunct(errorText) : AnsiStr("");
  return *this;
}

}  // namespace CX
