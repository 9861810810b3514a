// The WinHTTP COM back end (client types 0 and 5): each request is a new WinHttp.WinHttpRequest
// object driven late-bound through IDispatch; the body stays in the object and is read from its
// response stream.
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

constexpr LCID kLocale = 1024;

enum : DISPID {
  kOpen = 1, kSetRequestHeader = 2, kGetAllResponseHeaders = 4, kSend = 5, kOption = 6, kStatus = 7, kStatusText = 8,
  kResponseStream = 11, kSetProxy = 13, kSetCredentials = 14, kSetTimeouts = 16, kSetClientCertificate = 17,
  kSetAutoLogonPolicy = 18,
};

class HttpClientWinHTTPCom final : public HttpClientBase {
 public:
  HRESULT SendStream(IStream* body) override;
  HRESULT GetResponseText(AnsiStr& text) override {
    text.Clear();
    IStream* stream = nullptr;
    HRESULT hr = ResponseStream(&stream);
    if (FAILED(hr)) return hr;
    ReadWholeStream(stream, text);
    stream->Release();
    return hr;
  }
  HRESULT GetResponseText(QivGuiBase::WideStr& text) override {
    text = QivGuiBase::WideStr();
    IStream* stream = nullptr;
    HRESULT hr = ResponseStream(&stream);
    if (FAILED(hr)) return hr;
    AnsiStr bytes;
    ReadWholeStream(stream, bytes);
    stream->Release();
    const unsigned units = bytes.GetLen() / 2;
    if (units == 0) return hr;
    char16_t* buffer = text.Alloc(units);
    if (buffer == nullptr) return E_OUTOFMEMORY;
    std::memcpy(buffer, bytes.GetStr(), units * 2u);
    buffer[units] = 0;
    return hr;
  }
  HRESULT GetResponseFile(const QivGuiBase::File& file) override {
    IStream* source = nullptr;
    HRESULT hr = ResponseStream(&source);
    if (FAILED(hr)) return hr;
    IStream* target = nullptr;
    hr = CreateFileStreamWrite(file, false, &target);
    if (SUCCEEDED(hr)) {
      STATSTG stat;
      std::memset(&stat, 0, sizeof stat);
      hr = source->Stat(&stat, STATFLAG_NONAME);
      if (SUCCEEDED(hr)) hr = source->CopyTo(target, stat.cbSize, nullptr, nullptr);
      target->Release();
    }
    source->Release();
    return hr;
  }
  HRESULT GetResponseStream(IStream** stream) override {
    if (stream == nullptr) return E_POINTER;
    return ResponseStream(stream);
  }
  HRESULT Clear() override {
    Reset();
    return S_OK;
  }
  HRESULT GetLastErrorMessage(AnsiStr& message) override {
    message = lastError_;
    return S_OK;
  }

 private:
  ~HttpClientWinHTTPCom() override { Reset(); }

  HRESULT Start() {
    lastError_.Clear();
    if (object_ != nullptr) {
      object_->Release();
      object_ = nullptr;
    }
    if (SUCCEEDED(comInit_)) CoUninitialize();
    comInit_ = E_FAIL;
    comInit_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(u"WinHttp.WinHttpRequest.5.1", &clsid);
    const char* progId = "WinHttp.WinHttpRequest.5.1";
    if (FAILED(hr)) {
      hr = CLSIDFromProgID(u"WinHttp.WinHttpRequest.5", &clsid);
      progId = "WinHttp.WinHttpRequest.5";
    }
    if (FAILED(hr)) {
      lastError_ = QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr));
      lastError_.Append(", WinHTTP 5.0 or WinHTTP 5.1 must be installed");
      return hr;
    }
    void* made = nullptr;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, &made);
    if (SUCCEEDED(hr)) {
      object_ = static_cast<IDispatch*>(made);
      progId_ = progId;
    }
    return hr;
  }

  void Reset() {
    lastError_.Clear();
    if (object_ != nullptr) {
      IDispatch* old = object_;
      object_ = nullptr;
      old->Release();
    }
    if (SUCCEEDED(comInit_)) CoUninitialize();
    comInit_ = E_FAIL;
  }

  HRESULT Call(DISPID member, WORD flags, DispArg* args, UINT count, VARIANT* result) {
    lastError_.Clear();
    if (object_ == nullptr) return E_FAIL;
    return DispCall(object_, member, flags, kLocale, args, count, result, lastError_);
  }

  HRESULT ResponseStream(IStream** stream) {
    *stream = nullptr;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Call(kResponseStream, DISPATCH_PROPERTYGET, nullptr, 0, &result);
    if (FAILED(hr)) return hr;
    if ((result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal != nullptr) {
      hr = result.punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(stream));
    } else {
      // No object to read: nothing to give.
      hr = E_FAIL;
    }
    VariantClear(&result);
    return hr;
  }

  IDispatch* object_ = nullptr;
  HRESULT comInit_ = E_FAIL;
  AnsiStr lastError_;
  AnsiStr progId_;
};

HRESULT HttpClientWinHTTPCom::SendStream(IStream* body) {
  HRESULT hr = Start();
  if (FAILED(hr)) return hr;
  {
    DispArg args[3] = {DispArg(method_), DispArg(url_), DispArg(asynchronous_)};
    if (FAILED(hr = Call(kOpen, DISPATCH_METHOD, args, 3, nullptr))) return hr;
  }
  if (user_.IsValid()) {
    DispArg args[3] = {DispArg(user_), DispArg(password_), DispArg(LONG{0})};
    if (FAILED(hr = Call(kSetCredentials, DISPATCH_METHOD, args, 3, nullptr))) return hr;
  }
  if (proxyUser_.IsValid()) {
    DispArg args[3] = {DispArg(proxyUser_), DispArg(proxyPassword_), DispArg(LONG{1})};
    if (FAILED(hr = Call(kSetCredentials, DISPATCH_METHOD, args, 3, nullptr))) return hr;
  }
  LONG autoLogon = 0;
  if (GetOption(HttpOptionAutoLogon, autoLogon) == S_OK) {
    DispArg args[1] = {DispArg(LONG{autoLogon == 0 ? 1 : autoLogon == 1 ? 0 : 2})};
    if (FAILED(hr = Call(kSetAutoLogonPolicy, DISPATCH_METHOD, args, 1, nullptr))) return hr;
  }
  if (timeoutsSet_) {
    DispArg args[4] = {DispArg(static_cast<LONG>(resolveTimeout_)), DispArg(static_cast<LONG>(connectTimeout_)),
                       DispArg(static_cast<LONG>(sendTimeout_)), DispArg(static_cast<LONG>(receiveTimeout_))};
    if (FAILED(hr = Call(kSetTimeouts, DISPATCH_METHOD, args, 4, nullptr))) return hr;
  }
  if (proxySet_) {
    const LONG setting = proxyMode_ == HttpClientProxyNone ? 1 : proxyMode_ == HttpClientProxyNamed ? 2 : 0;
    DispArg args[3] = {DispArg(setting), DispArg(proxyServer_), DispArg(proxyBypass_)};
    if (FAILED(hr = Call(kSetProxy, DISPATCH_METHOD, args, 3, nullptr))) return hr;
  }
  AnsiStr certificate;
  if (GetOption(HttpOptionClientCertificate, certificate) == S_OK) {
    DispArg args[1] = {DispArg(certificate)};
    if (FAILED(hr = Call(kSetClientCertificate, DISPATCH_METHOD, args, 1, nullptr))) return hr;
  }
  bool hasLength = false;
  for (const HttpHeader* h = requestHeaders_; h != nullptr; h = h->next) {
    DispArg args[2] = {DispArg(h->name), DispArg(h->value)};
    if (FAILED(hr = Call(kSetRequestHeader, DISPATCH_METHOD, args, 2, nullptr))) return hr;
    if (HeaderNameEquals(h->name, "Content-Length")) hasLength = true;
  }
  if (!hasLength) {
    unsigned long long size = 0;
    STATSTG stat;
    std::memset(&stat, 0, sizeof stat);
    if (body != nullptr && SUCCEEDED(body->Stat(&stat, STATFLAG_NONAME))) size = stat.cbSize.QuadPart;
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", size);
    DispArg args[2] = {DispArg(AnsiStr("Content-Length")), DispArg(AnsiStr(digits))};
    if (FAILED(hr = Call(kSetRequestHeader, DISPATCH_METHOD, args, 2, nullptr))) return hr;
  }
  LONG ignore = 0;
  if (GetOption(HttpOptionIgnoreCertErrors, ignore) == S_OK) {
    DispArg args[2] = {DispArg(LONG{4}), DispArg(ignore)};
    if (FAILED(hr = Call(kOption, DISPATCH_PROPERTYPUT, args, 2, nullptr))) return hr;
  }
  AnsiStr select;
  if (GetOption(HttpOptionSelectCertificate, select) == S_OK) {
    DispArg args[2] = {DispArg(LONG{5}), DispArg(select)};
    if (FAILED(hr = Call(kOption, DISPATCH_PROPERTYPUT, args, 2, nullptr))) return hr;
  }
  {
    DispArg args[1] = {body != nullptr ? DispArg(static_cast<IUnknown*>(body)) : DispArg::Missing()};
    if (FAILED(hr = Call(kSend, DISPATCH_METHOD, args, 1, nullptr))) return hr;
  }
  status_ = 0;
  VARIANT result;
  VariantInit(&result);
  if (SUCCEEDED(Call(kStatus, DISPATCH_PROPERTYGET, nullptr, 0, &result)) && result.vt == VT_I4) status_ = result.lVal;
  VariantClear(&result);
  if (SUCCEEDED(Call(kStatusText, DISPATCH_PROPERTYGET, nullptr, 0, &result))) {
    statusText_.Clear();
    DispResultText(result, statusText_);
  }
  VariantClear(&result);
  AnsiStr all;
  if (SUCCEEDED(Call(kGetAllResponseHeaders, DISPATCH_METHOD, nullptr, 0, &result)) && DispResultText(result, all))
    AppendHeaderBlock(*this, all);
  VariantClear(&result);
  return S_OK;
}

}  // namespace

HttpClientBase* CreateWinHttpComClient() { return new (std::nothrow) HttpClientWinHTTPCom(); }

}  // namespace QivOssHttpCli
