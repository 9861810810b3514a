// The server requests of the user context: see cxhttp.h.
#include "clients/online/wincx/transfers/cxhttp.h"

#include <atomic>

#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/api/apm.h"
#include "clients/common/texts/uitexts.h"
#include "plat/module.h"
#include "qiv/etc/tp/source/tpoutlook/errorinfo.h"

namespace CX {
namespace {

const AnsiStr kErrorDetail("X-QRN-ERRORDETAIL");
const AnsiStr kCommunicationError("communication error");
const AnsiStr kUnknownError("Unknown error");

// The system's text of hr in the user's language, without the code.
AnsiStr SystemMessage(HRESULT hr) {
  return QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), nullptr, nullptr, false, 0, 1);
}

// A response header's text, its name without regard to case (the map keeps names as received).
AnsiStr HeaderText(const KVMap& headers, const AnsiStr& name) {
  QivGuiBase::Array<AnsiStr> keys = headers.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = headers.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    if (!AnsiStr::IsEqual(keys[static_cast<int>(i)].GetStr(), name.GetStr(), true)) continue;
    const QivGuiBase::Val& value = values[static_cast<int>(i)];
    return value.GetType() == QivGuiBase::VAL_STR ? value.GetStr() : AnsiStr("");
  }
  return AnsiStr("");
}

// The server's detail, else for 300 and more the status with its reason in quotes (none for "OK").
AnsiStr ServerText(const AnsiStr& detail, LONG status, const AnsiStr& statusText) {
  AnsiStr text;
  if (detail.GetLen() > 0) text = QivGuiBase::CleanStrPunct(QivGuiBase::UnEscapeURL(detail));
  if (text.GetLen() == 0 && status >= 300) {
    text = QivGuiBase::FmtArgs("HTTP status %d", static_cast<int>(status));
    if (statusText.GetLen() > 0 && !AnsiStr::IsEqual(statusText.GetStr(), "OK", true)) {
      text += ": \"";
      text += statusText;
      text += "\"";
    }
  }
  return text;
}


}  // namespace

AnsiStr FindHeader(const KVMap& headers, const AnsiStr& name) { return HeaderText(headers, name); }

bool IsNetworkFailure(CXHttp::HttpRequest* request) {
  const HRESULT hr = request->GetResult();
  if (!FAILED(hr) || hr == kHttpCancelled || hr == E_ABORT) return false;
  const LONG kind = request->GetErrorKind();
  if (kind != CXHttp::HttpErrorTransport && kind != CXHttp::HttpErrorTimeout && kind != CXHttp::HttpErrorOther) return false;
  const LONG status = request->GetStatus();
  return status == 0 || (status >= 100 && status <= 199);
}


namespace {
std::atomic<RequestMadeHook> g_requestMade{nullptr};
}  // namespace

void SetRequestMadeHook(RequestMadeHook hook) { g_requestMade.store(hook); }

uint32_t HttpIOModule() {
  static const uint32_t module = APMRegisterModule("KRO HttpIO");
  return module;
}

CxHttpRequest::CxHttpRequest(LONG eventBase, const AnsiStr& url, bool curlOn)
    : curlOn_(curlOn), eventBase_(eventBase), url_(url), target_(url) {}

CxHttpRequest::~CxHttpRequest() {
  if (request_ != nullptr) request_->Release();
}

void CxHttpRequest::Fire(const Monitoring::MonTransaction& transaction, uint8_t flags, const AnsiStr& text) const {
  transaction.Fire(HttpIOModule(), Event(), 0, flags, text);
}

bool CxHttpRequest::Create(const Monitoring::MonTransaction& transaction, HRESULT& hr, AnsiStr& error) {
  if (!curlOn_) {
    transaction.Fire(HttpIOModule(), kEventCurlOff, 0, 8, url_);
    return false;
  }
  if (request_ != nullptr) {
    hr = S_OK;
    return true;
  }
  CXHttp::HttpRequest* made = nullptr;
  hr = CXHttp::CreateHttpRequest(CXCommon::GetGlobalHttpRequestSystraySession(), &made);
  request_ = made;
  if (FAILED(hr)) {
    error = SystemMessage(hr);
    if (request_ != nullptr) request_->Release();
    request_ = nullptr;
    Fire(transaction, 16, error);
    return true;
  }
  if (request_ == nullptr) {
    error = "request creation failed";
    hr = E_POINTER;
    Fire(transaction, 16, error);
    return true;
  }
  if (RequestMadeHook hook = g_requestMade.load()) hook(request_);
  hr = S_OK;
  return true;
}

HRESULT PerformHttpRequest(CXHttp::HttpRequest* request, const AnsiStr& url, const AnsiStr& method, const KVMap& headers,
                           const AnsiStr& body, KVMap& responseHeaders, AnsiStr& response, LONG& status) {
  return request->Perform(url, method, &headers, nullptr, &body, nullptr, &responseHeaders, nullptr, &response, nullptr,
                          nullptr, &status, nullptr, nullptr, nullptr, nullptr, nullptr, false, 3);
}

HRESULT PerformHttpRequestStream(CXHttp::HttpRequest* request, const AnsiStr& url, const AnsiStr& method,
                                 const KVMap& headers, const AnsiStr& body, KVMap& responseHeaders, IStream* file,
                                 IStream** pull, LONG& status) {
  return request->Perform(url, method, &headers, nullptr, &body, nullptr, &responseHeaders, nullptr, nullptr, file, pull,
                          &status, nullptr, nullptr, nullptr, nullptr, nullptr, false, 3);
}

HRESULT PerformHttpRequestWithResponse(CXHttp::HttpRequest* request, const AnsiStr& url, const AnsiStr& method,
                                       const KVMap& headers, IStream* body, KVMap& responseHeaders, AnsiStr& response,
                                       LONG& status) {
  return request->Perform(url, method, &headers, nullptr, nullptr, body, &responseHeaders, nullptr, &response, nullptr,
                          nullptr, &status, nullptr, nullptr, nullptr, nullptr, nullptr, false, 3);
}

AnsiStr GetHttpErrorText(CXHttp::HttpRequest* request) {
  if (request == nullptr) return kCommunicationError;
  HRESULT hr = request->GetResult();
  if (!FAILED(hr)) hr = E_FAIL;
  const LONG status = request->GetStatus();
  AnsiStr text;
  if (status >= 200 && status <= 899) {
    text = ServerText(HeaderText(request->GetResponseHeaders(), kErrorDetail), status, request->GetErrorText());
    if (text.GetLen() > 0) return text;
  }
  text = IsNetworkFailure(request) ? GetText(553, AnsiStr("No network connection.")) : request->GetErrorText();
  if (text.GetLen() > 0) text = QivGuiBase::CleanStrPunct(text);
  if (text.GetLen() == 0 || text == kUnknownError) text = SystemMessage(hr);
  return QivTP::CleanMessageText(text, kCommunicationError);
}

AnsiStr GetHttpClientErrorText(QivOssHttpCli::HttpClient& client, HRESULT hr, LONG status, const AnsiStr& statusText) {
  if (!FAILED(hr)) return AnsiStr("");
  AnsiStr text;
  if (status >= 200 && status != kHttpNoStatus) {
    AnsiStr detail;
    if (FAILED(client.GetResponseHeader(kErrorDetail, detail))) detail = AnsiStr("");
    text = ServerText(detail, status, statusText);
    if (text.GetLen() > 0) return text;
  }
  text = QivGuiBase::CleanStrPunct(client.GetLastErrorMessage());
  if (text.GetLen() == 0) {
    if (HMODULE urlmon = GetModuleHandleW(u"urlmon.dll"))
      text = QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), urlmon, nullptr, false, 0, 1);
    // The lookup's own answer for a code its table lacks is no text of that module.
    if (text == kUnknownError) text = AnsiStr("");
  }
  if (text.GetLen() == 0 || text == kUnknownError) text = SystemMessage(hr);
  return QivTP::CleanMessageText(text, kCommunicationError);
}

bool HttpClientHasErrorId(QivOssHttpCli::HttpClient& client) {
  AnsiStr id;
  if (FAILED(client.GetResponseHeader(AnsiStr("X-QRN-ERRORID"), id))) return false;
  return id.GetLen() > 0 && id == "QOZ.1.1001.1.116758";
}

void JoinMonitoringSyncMark(const Monitoring::MonTransaction& transaction, CXHttp::HttpRequest* request) {
  if (request == nullptr) return;
  const AnsiStr mark = HeaderText(request->GetResponseHeaders(), AnsiStr("x-apm-telemetry-syncmark"));
  if (mark.GetLen() > 0) transaction.Join(mark);
}

void JoinMonitoringSyncMarkFromClient(const Monitoring::MonTransaction& transaction, QivOssHttpCli::HttpClient& client) {
  AnsiStr mark;
  if (SUCCEEDED(client.GetResponseHeader(AnsiStr("x-apm-telemetry-syncmark"), mark)) && mark.GetLen() > 0)
    transaction.Join(mark);
}

void ForkMonitoringContext(const Monitoring::MonTransaction& transaction, QivOssHttpCli::HttpClient& client) {
  const AnsiStr fork = transaction.Fork();
  if (fork.GetLen() > 0) client.SetRequestHeader(AnsiStr("x-apm-telemetry-context"), fork);
}

}  // namespace CX
