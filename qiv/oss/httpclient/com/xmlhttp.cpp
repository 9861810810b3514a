// The MSXML back ends (client types 1 and 2: the client request object; 3: the server request object):
// each request is a new MSXML request object driven late-bound through IDispatch; the response stays
// in that object and is read from its response stream.
#include <cstdio>
#include <cstring>
#include <new>

#include "plat/com.h"
#include "plat/variant.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/oss/httpclient/client/backends_internal.h"
#include "qiv/oss/httpclient/client/bodystream.h"
#include "qiv/oss/httpclient/client/httpclient.h"
#include "qiv/oss/httpclient/com/dispcall_internal.h"

namespace QivOssHttpCli {

namespace {

constexpr LCID kUserDefaultLocale = 0x0400;

enum : DISPID {
  kOpen = 1, kSetRequestHeader = 2, kGetAllResponseHeaders = 4, kSend = 5, kAbort = 6, kStatus = 7, kStatusText = 8,
  kResponseStream = 12, kSetTimeouts = 15, kGetOption = 17, kSetOption = 18, kSetProxy = 19, kSetProxyCredentials = 20,
};

struct XmlHttpClass {
  bool server;
  CLSID clsid;
};

// The classes of each family, newest first.
constexpr XmlHttpClass kClasses[] = {
    {true, {0x88D96A0Bu, 0xF192u, 0x11D4u, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}}},  // ServerXMLHTTP.6.0
    {true, {0x88D969C6u, 0xF192u, 0x11D4u, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}}},  // ServerXMLHTTP.4.0
    {true, {0xAFB40FFDu, 0xB609u, 0x40A3u, {0x98, 0x28, 0xF8, 0x8B, 0xBE, 0x11, 0xE4, 0xE3}}},  // ServerXMLHTTP.3.0
    {true, {0xAFBA6B42u, 0x5692u, 0x48EAu, {0x81, 0x41, 0xDC, 0x51, 0x7D, 0xCF, 0x0E, 0xF1}}},  // ServerXMLHTTP
    {false, {0x88D96A0Au, 0xF192u, 0x11D4u, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}}},  // XMLHTTP.6.0
    {false, {0x88D969C5u, 0xF192u, 0x11D4u, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}}},  // XMLHTTP.4.0
    {false, {0xF5078F35u, 0xC551u, 0x11D3u, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}}},  // XMLHTTP.3.0
    {false, {0xF5078F1Eu, 0xC551u, 0x11D3u, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}}},  // XMLHTTP.2.6
    {false, {0xF6D90F16u, 0x9C73u, 0x11D3u, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}}},  // XMLHTTP
};

// The request object of one request and the COM initialisation made for it.
class XmlHttpRequest {
 public:
  ~XmlHttpRequest() { Reset(); }

  HRESULT Create(bool serverObject) {
    Reset();
    comInit_ = serverObject ? CoInitializeEx(nullptr, COINIT_MULTITHREADED) : CoInitialize(nullptr);
    HRESULT last = REGDB_E_CLASSNOTREG;
    for (const XmlHttpClass& c : kClasses) {
      if (c.server != serverObject) continue;
      void* made = nullptr;
      last = CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, IID_IDispatch, &made);
      if (SUCCEEDED(last)) {
        object_ = static_cast<IDispatch*>(made);
        return S_OK;
      }
    }
    lastError_ = QivGuiBase::GetErrorMessage(static_cast<DWORD>(last), 0, 1);
    lastError_.Append(", XMLHTTP requires XML 2.6 or higher to be installed");
    return last;
  }

  void Reset() {
    if (object_ != nullptr) {
      IDispatch* old = object_;
      object_ = nullptr;
      old->Release();
    }
    if (lastError_.GetLen() != 0) lastError_.Clear();
    if (SUCCEEDED(comInit_)) CoUninitialize();
    comInit_ = E_FAIL;
  }

  HRESULT Call(DISPID member, WORD flags, DispArg* args, UINT count, VARIANT* result) {
    lastError_.Clear();
    if (object_ == nullptr) return E_FAIL;
    return DispCall(object_, member, flags, kUserDefaultLocale, args, count, result, lastError_);
  }

  IDispatch* Object() const { return object_; }
  AnsiStr& LastError() { return lastError_; }

 private:
  IDispatch* object_ = nullptr;
  AnsiStr lastError_;
  HRESULT comInit_ = E_FAIL;
};

DispArg TextOrMissing(const AnsiStr& text) { return text.IsValid() ? DispArg(text) : DispArg::Missing(); }

class HttpClientXMLHTTP final : public HttpClientBase {
 public:
  explicit HttpClientXMLHTTP(bool serverObject) : server_(serverObject) {}

  HRESULT SendStream(IStream* body) override;
  HRESULT Abort() override {
    if (request_.Object() == nullptr) return E_FAIL;
    return request_.Call(kAbort, DISPATCH_METHOD, nullptr, 0, nullptr);
  }
  HRESULT GetResponseText(AnsiStr& text) override {
    text.Clear();
    IStream* stream = nullptr;
    HRESULT hr = ResponseStream(&stream);
    if (FAILED(hr) || stream == nullptr) return FAILED(hr) ? hr : E_FAIL;
    hr = ReadWholeStream(stream, text);
    stream->Release();
    return hr;
  }
  HRESULT GetResponseText(QivGuiBase::WideStr&) override { return E_NOTIMPL; }
  HRESULT GetResponseFile(const QivGuiBase::File& file) override {
    IStream* target = nullptr;
    HRESULT hr = CreateFileStreamWrite(file, false, &target);
    if (FAILED(hr)) return hr;
    IStream* source = nullptr;
    hr = ResponseStream(&source);
    if (SUCCEEDED(hr) && source == nullptr) hr = E_FAIL;
    if (SUCCEEDED(hr)) {
      STATSTG stat;
      std::memset(&stat, 0, sizeof stat);
      hr = source->Stat(&stat, STATFLAG_NONAME);
      if (SUCCEEDED(hr)) hr = source->CopyTo(target, stat.cbSize, nullptr, nullptr);
    }
    if (source != nullptr) source->Release();
    target->Release();
    return hr;
  }
  HRESULT GetResponseStream(IStream** stream) override {
    if (stream == nullptr) return E_POINTER;
    return ResponseStream(stream);
  }
  HRESULT Clear() override {
    request_.Reset();
    return S_OK;
  }
  HRESULT GetLastErrorMessage(AnsiStr& message) override {
    message = request_.LastError();
    return S_OK;
  }

 private:
  ~HttpClientXMLHTTP() override { request_.Reset(); }

  HRESULT ResponseStream(IStream** stream) {
    *stream = nullptr;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = request_.Call(kResponseStream, DISPATCH_PROPERTYGET, nullptr, 0, &result);
    if (FAILED(hr)) return hr;
    if ((result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal != nullptr) {
      hr = result.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream));
    }
    VariantClear(&result);
    return hr;
  }

  bool server_;
  XmlHttpRequest request_;
};

HRESULT HttpClientXMLHTTP::SendStream(IStream* body) {
  HRESULT hr = request_.Create(server_);
  if (FAILED(hr)) return hr;
  if (site_ != nullptr) {
    IObjectWithSite* withSite = nullptr;
    hr = request_.Object()->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite));
    if (SUCCEEDED(hr) && withSite == nullptr) hr = E_UNEXPECTED;
    if (FAILED(hr)) return hr;
    hr = withSite->SetSite(site_);
    withSite->Release();
    if (FAILED(hr)) return hr;
  }
  {
    DispArg args[5] = {DispArg(method_), DispArg(url_), DispArg(asynchronous_), TextOrMissing(user_), TextOrMissing(password_)};
    if (FAILED(hr = request_.Call(kOpen, DISPATCH_METHOD, args, 5, nullptr))) return hr;
  }
  // The members of the server object only: on the client object each fails, and with it the send.
  if (proxyUser_.IsValid()) {
    DispArg args[2] = {DispArg(proxyUser_), DispArg(proxyPassword_)};
    if (FAILED(hr = request_.Call(kSetProxyCredentials, DISPATCH_METHOD, args, 2, nullptr))) return hr;
  }
  if (timeoutsSet_) {
    DispArg args[4] = {DispArg(static_cast<LONG>(resolveTimeout_)), DispArg(static_cast<LONG>(connectTimeout_)),
                       DispArg(static_cast<LONG>(sendTimeout_)), DispArg(static_cast<LONG>(receiveTimeout_))};
    if (FAILED(hr = request_.Call(kSetTimeouts, DISPATCH_METHOD, args, 4, nullptr))) return hr;
  }
  if (proxySet_) {
    const LONG setting = proxyMode_ == HttpClientProxyNone ? 1 : proxyMode_ == HttpClientProxyNamed ? 2 : 0;
    DispArg args[3] = {DispArg(setting), TextOrMissing(proxyServer_), TextOrMissing(proxyBypass_)};
    if (FAILED(hr = request_.Call(kSetProxy, DISPATCH_METHOD, args, 3, nullptr))) return hr;
  }
  AnsiStr certificate;
  if (GetOption(HttpOptionClientCertificate, certificate) == S_OK) {
    DispArg args[2] = {DispArg(LONG{3}), DispArg(certificate)};
    if (FAILED(hr = request_.Call(kSetOption, DISPATCH_METHOD, args, 2, nullptr))) return hr;
  }
  bool hasLength = false;
  for (const HttpHeader* h = requestHeaders_; h != nullptr; h = h->next) {
    DispArg args[2] = {DispArg(h->name), DispArg(h->value)};
    if (FAILED(hr = request_.Call(kSetRequestHeader, DISPATCH_METHOD, args, 2, nullptr))) return hr;
    if (HeaderNameEquals(h->name, "Content-Length")) hasLength = true;
  }
  if (!hasLength && body != nullptr) {
    STATSTG stat;
    std::memset(&stat, 0, sizeof stat);
    unsigned long long size = SUCCEEDED(body->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", size);
    DispArg args[2] = {DispArg(AnsiStr("Content-Length")), DispArg(AnsiStr(digits))};
    if (FAILED(hr = request_.Call(kSetRequestHeader, DISPATCH_METHOD, args, 2, nullptr))) return hr;
  }
  LONG ignore = 0;
  if (GetOption(HttpOptionIgnoreCertErrors, ignore) == S_OK) {
    DispArg args[2] = {DispArg(LONG{2}), DispArg(ignore)};
    if (FAILED(hr = request_.Call(kSetOption, DISPATCH_METHOD, args, 2, nullptr))) return hr;
  }
  AnsiStr select;
  if (server_ && GetOption(HttpOptionSelectCertificate, select) == S_OK) {
    DispArg args[2] = {DispArg(LONG{3}), DispArg(select)};
    if (FAILED(hr = request_.Call(kSetOption, DISPATCH_METHOD, args, 2, nullptr))) return hr;
  }
  HRESULT sent;
  if (body != nullptr) {
    DispArg args[1] = {DispArg(static_cast<IUnknown*>(body))};
    sent = request_.Call(kSend, DISPATCH_METHOD, args, 1, nullptr);
  } else {
    sent = request_.Call(kSend, DISPATCH_METHOD, nullptr, 0, nullptr);
  }
  // The send's error text survives the reads of the response below.
  AnsiStr sendError = request_.LastError();
  status_ = 0;
  VARIANT result;
  VariantInit(&result);
  HRESULT after = request_.Call(kStatus, DISPATCH_PROPERTYGET, nullptr, 0, &result);
  if (SUCCEEDED(after) && result.vt == VT_I4) status_ = result.lVal;
  VariantClear(&result);
  statusText_.Clear();
  HRESULT textResult = request_.Call(kStatusText, DISPATCH_PROPERTYGET, nullptr, 0, &result);
  if (SUCCEEDED(after)) after = textResult;
  DispResultText(result, statusText_);
  VariantClear(&result);
  HRESULT headersResult = request_.Call(kGetAllResponseHeaders, DISPATCH_METHOD, nullptr, 0, &result);
  if (SUCCEEDED(after)) after = headersResult;
  AnsiStr all;
  if (DispResultText(result, all)) AppendHeaderBlock(*this, all);
  VariantClear(&result);
  if (FAILED(sent)) {
    request_.LastError() = sendError;
    return sent;
  }
  if (FAILED(after)) return after;
  if (server_) {
    DispArg args[1] = {DispArg(LONG{-1})};
    if (SUCCEEDED(request_.Call(kGetOption, DISPATCH_METHOD, args, 1, &result))) {
      AnsiStr finalUrl;
      if (DispResultText(result, finalUrl) && finalUrl.IsValid() && std::strcmp(finalUrl, url_) != 0)
        AppendResponseHeader("Location", finalUrl);
    }
    VariantClear(&result);
  }
  return S_OK;
}

}  // namespace

HttpClientBase* CreateXmlHttpClient(bool serverObject) { return new (std::nothrow) HttpClientXMLHTTP(serverObject); }

}  // namespace QivOssHttpCli
