// The services the user context lends to other parts of the client: the key server's crypt
// operations and their transport, script calls into browser windows, the printer choice, the import
// map, two bulletin settings and the plain GET.
#include <cstdlib>
#include <new>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/http/request/session/texts.h"
#include "clients/common/http/request/streams/bodystreams.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/common/invoke/copydata.h"
#include "clients/online/wincx/server/cryptclient.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/lentservices.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/urlmon.h"
#include "qiv/etc/tp/source/combind/bindprogressor.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/gui/native/natassoc.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

constexpr LONG kKeyServerEventBase = 157;
constexpr unsigned kCodeExecJS = 101;
constexpr unsigned kCodeExecJSCallback = 104;

AnsiStr TextWith(int32_t row, const AnsiStr& argument) { return FillText(GetText(row, AnsiStr("")), {argument}); }

// Binds the URL to a stream through the progressor and waits, dispatching the thread's messages (the
// callbacks come as messages of this thread), until the bind stopped. The first failing HRESULT,
// else the stop's result.
HRESULT BindPlainAndWait(const AnsiStr& url, QivTP::BindProgressor* progressor) {
  IBindCtx* context = nullptr;
  HRESULT hr = CreateAsyncBindCtx(0, progressor, nullptr, &context);
  if (FAILED(hr)) return hr;
  IMoniker* moniker = nullptr;
  const QivGuiBase::WideStr wide(url);
  hr = CreateURLMonikerEx(nullptr, wide.GetStr(), &moniker, URL_MK_UNIFORM);
  if (FAILED(hr)) {
    context->Release();
    return hr;
  }
  IStream* stream = nullptr;
  hr = moniker->BindToStorage(context, nullptr, IID_IStream, reinterpret_cast<void**>(&stream));
  if (stream != nullptr) stream->Release();
  if (SUCCEEDED(hr)) {
    while (!progressor->IsStopped()) QivGuiBase::App::Wait(true, 20u);
    hr = progressor->GetStopResult();
  }
  moniker->Release();
  context->Release();
  return hr;
}

}  // namespace

HRESULT STDMETHODCALLTYPE QrnUserContext::Encrypt(const Monitoring::MonTransaction&, AnsiStr& error, const AnsiStr& key,
                                                  const AnsiStr& source, const AnsiStr& target, bool& flag) {
  std::unique_ptr<QivMivdra::ICryptClient> client = QivMivdra::MakeCryptClient(this, url_, user_, key);
  if (client->Encrypt(QivGuiBase::File(source.GetStr()), QivGuiBase::File(target.GetStr()), flag)) return S_OK;
  error = TextWith(146, client->GetErrorMessage());
  return flag ? S_OK : E_FAIL;
}

HRESULT STDMETHODCALLTYPE QrnUserContext::Decrypt(const Monitoring::MonTransaction&, AnsiStr& error, AnsiStr& warning,
                                                  const AnsiStr& key, const AnsiStr& source, const AnsiStr& target) {
  std::unique_ptr<QivMivdra::ICryptClient> client = QivMivdra::MakeCryptClient(this, url_, user_, key);
  bool isSigned = false;
  bool verified = false;
  if (!client->Decrypt(QivGuiBase::File(source.GetStr()), QivGuiBase::File(target.GetStr()), isSigned, verified)) {
    error = TextWith(147, client->GetErrorMessage());
    return E_FAIL;
  }
  if (!isSigned) {
    warning = GetText(150, AnsiStr(""));
  } else if (!verified) {
    warning = TextWith(149, client->GetErrorMessage());
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE QrnUserContext::SendRequest(const AnsiStr& method, const AnsiStr& url, const KVMap& headers,
                                                      const AnsiStr& body, QivMivdra::ICryptClientHttp::Response& response) {
  // 1
  const Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  CxHttpRequest request(kKeyServerEventBase, url, CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_)));
  HRESULT hr = S_OK;
  LONG status = 0;
  KVMap sent(headers);
  if (!request.Create(transaction, hr, response.errorText)) {
    // 2
    HttpFallbackCall call{&response.errorText, &transaction, method.GetStr(), url, AnsiStr(""), body,
                          response.bodyFile, AnsiStr(""), {false, false, false, false, body.GetLen() != 0}, &sent,
                          &response.body, &response.headerFields, &status, mainWindow_};
    hr = HttpFallback(call);
    response.status = static_cast<uint32_t>(status < 1 || status > 999 ? kHttpNoStatus : status);
    return hr;
  }
  // 5
  if (FAILED(hr)) return hr;
  // 3
  CXHttp::HttpRequest* engine = request.Request();
  CXHttp::LoginStateHeaders login(credentials_);
  KVMap defaults;
  CXHttp::MakeRequestHeaders(defaults, &login);
  request.Fire(transaction, 5, request.Target().GetPath());
  KVMap completed;
  CXHttp::AddStandardRequestHeaders(completed, &transaction, engine, sent, defaults);
  HRESULT performed = S_OK;
  if (response.bodyFile.GetLen() != 0) {
    auto* file = new (std::nothrow) CXHttp::HttpRequestFilePushStream(QivGuiBase::File(response.bodyFile.GetStr()));
    if (file == nullptr) return E_OUTOFMEMORY;
    performed =
        PerformHttpRequestStream(engine, url, method, completed, body, response.headerFields, file, nullptr, status);
    file->Release();
  } else {
    performed =
        PerformHttpRequest(engine, url, method, completed, body, response.headerFields, response.body, status);
  }
  request.Fire(transaction, 2, QivGuiBase::FmtArgs("%d", static_cast<int>(status)));
  JoinMonitoringSyncMark(transaction, engine);
  // 4
  if (status < 1 || status > 999) status = kHttpNoStatus;
  response.status = static_cast<uint32_t>(status);
  if (status >= 200 && status <= 299) {
    request.Fire(transaction, 0, request.Target().GetQuery());
    return performed;
  }
  response.errorText = GetHttpErrorText(engine);
  request.Fire(transaction, 16, response.errorText);
  return FAILED(performed) ? performed : E_FAIL;
}

HRESULT STDMETHODCALLTYPE QrnUserContext::ExecJS(const AnsiStr& window, const AnsiStr& callback, const AnsiStr& function,
                                                 const AnsiStr& argument) {
  // 1
  if (window.GetLen() == 0) return E_FAIL;
  // The call text is run as script in the page: only a named function with one JSON value may go.
  if (!IsSafeScriptCall(function, argument) || (callback.GetLen() != 0 && !IsDottedIdentifier(callback))) {
    Trace(kTraceError, QivGuiBase::FmtArgs("| CX |  execjs|refused call|%s|", function.GetStr()));
    return E_INVALIDARG;
  }
  // 2
  AnsiStr call = function + "(" + argument + ")";
  unsigned code = kCodeExecJS;
  if (callback.GetLen() != 0) {
    call = callback + "|" + call;
    code = kCodeExecJSCallback;
  }
  // 3
  char* end = nullptr;
  const unsigned long long handle = std::strtoull(window.GetStr(), &end, 10);
  if (end == window.GetStr() || *end != 0 || window.GetStr()[0] == '-') return E_FAIL;
  const HWND target = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
  if (!IsWindow(target)) return E_FAIL;
  SendCopyData(target, code, call, false);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE QrnUserContext::ExecJSAddress(const AnsiStr& address, const AnsiStr& argument) {
  AnsiStr window, callback, function;
  if (address.GetStr()[0] != '*') return S_OK;
  if (!SplitScriptAddress(address, window, callback, function)) return E_FAIL;
  return ExecJS(window, callback, function, argument);
}

HRESULT STDMETHODCALLTYPE QrnUserContext::ChoosePrintVerb(const AnsiStr& path, AnsiStr& verb) {
  if (verb != QivGuiGui::NatGetPrintVerb(AnsiStr("?"))) return S_FALSE;
  const AnsiStr caption = TextWith(675, path);
  const AnsiStr printer =
      GetContextPeers().ChoosePrinter(*this, caption, GetText(676, AnsiStr("Select")), GetText(5, AnsiStr("Cancel")));
  if (printer.GetLen() == 0) return kHttpCancelled;
  verb = QivGuiGui::NatGetPrintVerb(printer);
  return S_OK;
}

bool QrnUserContext::AddImport(CommonImport* importer) {
  if (importer == nullptr) return false;
  CxLockHold hold(importLock_);
  const std::string key(importer->GetKey().GetStr());
  if (imports_.entries.count(key) != 0) return false;
  imports_.entries[key] = importer;
  return true;
}

size_t QrnUserContext::CountImports() {
  CxLockHold hold(importLock_);
  return imports_.entries.size();
}

void STDMETHODCALLTYPE QrnUserContext::RemoveImport(CommonImport* importer) {
  if (importer == nullptr) return;
  CommonImport* removed = nullptr;
  {
    CxLockHold hold(importLock_);
    auto found = imports_.entries.find(std::string(importer->GetKey().GetStr()));
    if (found != imports_.entries.end() && found->second == importer) {
      removed = found->second;
      imports_.entries.erase(found);
    }
  }
  // Released outside the lock: the last reference may be the map's.
  if (removed != nullptr) removed->Release();
}

void STDMETHODCALLTYPE QrnUserContext::MarkBulletinOverwritten(int position, const AnsiStr& detail) {
  bulletins_.SetNotice(static_cast<unsigned>(position), detail);
}

void STDMETHODCALLTYPE QrnUserContext::OfferConflictResolution(int position, const AnsiStr& first, const AnsiStr& second) {
  bulletins_.SetConflictAction(static_cast<unsigned>(position), first, second);
}

HRESULT QrnUserContext::HttpGetText(AnsiStr& response, const Monitoring::MonTransaction& transaction, const AnsiStr& url,
                                    KVMap& headers, LONG* status, KVMap* responseHeaders, HWND parent) {
  // 1
  if (status != nullptr || responseHeaders != nullptr) {
    AnsiStr error;
    LONG statusOut = 0;
    KVMap headersOut;
    const HRESULT hr = HttpGet(error, transaction, url, headers, response, headersOut, statusOut, parent, 10000, 670000, 0);
    if (status != nullptr) *status = statusOut;
    if (responseHeaders != nullptr) *responseHeaders = headersOut;
    return hr;
  }
  // 2
  if (CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_))) {
    CxHttpRequest event(151, url, true);
    event.Fire(transaction, 0, url);
    CXHttp::HttpRequest* request = nullptr;
    HRESULT hr = CXHttp::CreateHttpRequest(CXCommon::GetGlobalHttpRequestSystraySession(), &request);
    if (FAILED(hr)) return hr;
    if (request == nullptr) return E_POINTER;
    KVMap completed;
    KVMap defaults;
    defaults.SetEntry(AnsiStr("User-Agent"), QivGuiBase::Val(CXHttp::ClientDescription()));
    CXHttp::AddStandardRequestHeaders(completed, &transaction, request, headers, defaults);
    KVMap answerHeaders;
    LONG answerStatus = 0;
    hr = PerformHttpRequestStream(request, url, AnsiStr("GET"), completed, AnsiStr(""), answerHeaders, nullptr, nullptr,
                                  answerStatus);
    request->Release();
    return hr;
  }
  // 3
  // The plain GET reads no body: past the progressor's limit it is dropped while the transfer runs on.
  auto* progressor = new (std::nothrow) QivTP::BindProgressor(parent, headers, nullptr, QivTP::BindProgressor::ReqGet);
  if (progressor == nullptr) return E_OUTOFMEMORY;
  const HRESULT bound = BindPlainAndWait(url, progressor);
  progressor->Release();
  return bound;
}

HRESULT QrnUserContext::HttpGetPlain(const Monitoring::MonTransaction& transaction, const AnsiStr& url, KVMap& headers) {
  AnsiStr response;
  return HttpGetText(response, transaction, url, headers, nullptr, nullptr, nullptr);
}

}  // namespace CX
