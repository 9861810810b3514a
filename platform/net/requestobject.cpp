// The layer's own HTTP request objects, driven late-bound through IDispatch: MSXML's XMLHTTP (the
// client object) and ServerXMLHTTP (the server object) of version 6.0, and WinHTTP's
// WinHttp.WinHttpRequest.5.1. Each performs its exchange over libcurl with the rules of transfer.h;
// the client object keeps its cookies in the user's cookie store. They answer IObjectWithSite.
// Failures come back as DISP_E_EXCEPTION with the code and the system's text of the error.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/text.h"
#include "net/transfer.h"
#include "plat/com.h"
#include "plat/variant.h"

namespace QivPlatNet {
namespace {

using QivPlat::Utf16ToUtf8;
using QivPlat::Utf8ToUtf16;

constexpr unsigned long kErrorCannotCallBeforeOpen = 12100;
constexpr unsigned long kErrorCannotCallBeforeSend = 12101;
constexpr unsigned long kErrorInvalidOption = 12009;
constexpr HRESULT kHresultWin32 = static_cast<HRESULT>(0x80070000u);

// {88D96A0A-F192-11D4-A65F-0040963251E5}
constexpr CLSID kXmlHttp60 = {0x88D96A0Au, 0xF192u, 0x11D4u, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
// {88D96A0B-F192-11D4-A65F-0040963251E5}
constexpr CLSID kServerXmlHttp60 = {0x88D96A0Bu, 0xF192u, 0x11D4u, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
// {2087C2F4-2CEF-4953-A8AB-66779B670495}
constexpr CLSID kWinHttpRequest51 = {0x2087C2F4u, 0x2CEFu, 0x4953u, {0xA8, 0xAB, 0x66, 0x77, 0x9B, 0x67, 0x04, 0x95}};

enum class Kind { XmlClient, XmlServer, WinHttp };

BSTR Bstr(const std::string& utf8) {
  std::u16string wide = Utf8ToUtf16(utf8);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// A read-only stream over a response body that the stream shares.
class BodyStream final : public IStream {
 public:
  explicit BodyStream(std::shared_ptr<const std::string> body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream) return E_NOINTERFACE;
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(__atomic_add_fetch(&count_, 1, __ATOMIC_ACQ_REL)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = __atomic_sub_fetch(&count_, 1, __ATOMIC_ACQ_REL);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    if (buffer == nullptr) return STG_E_INVALIDPOINTER;
    const uint64_t left = position_ < body_->size() ? body_->size() - position_ : 0;
    const ULONG take = static_cast<ULONG>(left < size ? left : size);
    if (take > 0) std::memcpy(buffer, body_->data() + position_, take);
    position_ += take;
    if (read != nullptr) *read = take;
    return take == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
    if (written != nullptr) *written = 0;
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    long long base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? static_cast<long long>(position_)
                   : origin == STREAM_SEEK_END ? static_cast<long long>(body_->size()) : -1;
    if (base < 0) return STG_E_INVALIDFUNCTION;
    long long to = base + move.QuadPart;
    if (to < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(to);
    if (newPosition != nullptr) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    uint64_t copied = 0, written = 0;
    HRESULT result = S_OK;
    while (copied < cb.QuadPart && position_ < body_->size()) {
      uint64_t take = body_->size() - position_;
      if (take > cb.QuadPart - copied) take = cb.QuadPart - copied;
      if (take > 1u << 20) take = 1u << 20;
      ULONG done = 0;
      result = target->Write(body_->data() + position_, static_cast<ULONG>(take), &done);
      position_ += take;
      copied += take;
      written += done;
      if (FAILED(result)) break;
    }
    if (pcbRead != nullptr) pcbRead->QuadPart = copied;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = written;
    return FAILED(result) ? result : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = body_->size();
    stat->grfMode = STGM_READ;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ~BodyStream() = default;
  std::shared_ptr<const std::string> body_;
  uint64_t position_ = 0;
  LONG count_ = 1;
};

// The arguments of one call: positional ones counted from the first, by-reference variants followed.
class Args {
 public:
  explicit Args(const DISPPARAMS* params) : params_(params) {}
  UINT Count() const { return params_ == nullptr ? 0 : params_->cArgs - params_->cNamedArgs; }
  const VARIANT* At(UINT index) const {
    if (index >= Count()) return nullptr;
    const VARIANT* v = &params_->rgvarg[params_->cArgs - 1 - index];
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
    if (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND) return nullptr;
    return v;
  }
  // The value of a property put.
  const VARIANT* PutValue() const {
    if (params_ == nullptr || params_->cNamedArgs != 1 || params_->rgdispidNamedArgs == nullptr ||
        params_->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return nullptr;
    const VARIANT* v = &params_->rgvarg[0];
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
    return v;
  }

 private:
  const DISPPARAMS* params_;
};

HRESULT ToText(const VARIANT* v, std::string& text) {
  text.clear();
  if (v == nullptr || v->vt == VT_EMPTY || v->vt == VT_NULL) return S_OK;
  if (v->vt == VT_BSTR) {
    text = v->bstrVal == nullptr ? std::string() : Utf16ToUtf8(std::u16string_view(v->bstrVal, SysStringLen(v->bstrVal)));
    return S_OK;
  }
  VARIANT converted;
  VariantInit(&converted);
  HRESULT result = VariantChangeType(&converted, v, 0, VT_BSTR);
  if (FAILED(result)) return DISP_E_TYPEMISMATCH;
  text = converted.bstrVal == nullptr ? std::string() : Utf16ToUtf8(std::u16string_view(converted.bstrVal, SysStringLen(converted.bstrVal)));
  VariantClear(&converted);
  return S_OK;
}

HRESULT ToLong(const VARIANT* v, LONG& value) {
  value = 0;
  if (v == nullptr) return DISP_E_PARAMNOTFOUND;
  if (v->vt == VT_I4) {
    value = v->lVal;
    return S_OK;
  }
  VARIANT converted;
  VariantInit(&converted);
  if (FAILED(VariantChangeType(&converted, v, 0, VT_I4))) return DISP_E_TYPEMISMATCH;
  value = converted.lVal;
  return S_OK;
}

HRESULT ToBool(const VARIANT* v, bool& value) {
  value = false;
  if (v == nullptr) return S_OK;
  if (v->vt == VT_BOOL) {
    value = v->boolVal != 0;
    return S_OK;
  }
  LONG number = 0;
  HRESULT result = ToLong(v, number);
  value = number != 0;
  return result;
}

class RequestObject final : public IDispatch, public IObjectWithSite {
 public:
  explicit RequestObject(Kind kind) : kind_(kind) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
    } else if (riid == IID_IObjectWithSite) {
      *object = static_cast<IObjectWithSite*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(__atomic_add_fetch(&count_, 1, __ATOMIC_ACQ_REL)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = __atomic_sub_fetch(&count_, 1, __ATOMIC_ACQ_REL);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override {
    if (site != nullptr) site->AddRef();
    if (site_ != nullptr) site_->Release();
    site_ = site;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override {
    if (site == nullptr) return E_POINTER;
    *site = nullptr;
    if (site_ == nullptr) return E_FAIL;
    return site_->QueryInterface(riid, site);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) override;

 private:
  ~RequestObject() {
    if (site_ != nullptr) site_->Release();
  }

  // The dispatch identifiers of the XMLHTTP interfaces and of IWinHttpRequest, as one set of members.
  enum class Member {
    Open, SetRequestHeader, GetResponseHeader, GetAllResponseHeaders, Send, Abort, Status, StatusText,
    ResponseBody, ResponseText, ResponseStream, ReadyState, SetTimeouts, WaitForResponse, GetOption, SetOption,
    SetProxy, SetProxyCredentials, Option, SetCredentials, SetClientCertificate, SetAutoLogonPolicy, None
  };
  Member MemberOf(DISPID id) const;

  HRESULT Fail(unsigned long error, EXCEPINFO* exception) const;
  HRESULT Open(const Args& args);
  HRESULT Send(const Args& args, EXCEPINFO* exception);
  bool HeaderValue(const std::string& name, std::string& value) const;
  std::string AllHeaders() const;

  Kind kind_;
  LONG count_ = 1;
  IUnknown* site_ = nullptr;
  bool opened_ = false;
  bool sent_ = false;
  Request request_;
  // Settings that outlive one open: proxy, timeouts, options.
  int proxySetting_ = 0;  // 0 default, 1 direct, 2 named
  std::string proxyServer_, proxyBypass_, proxyUser_, proxyPassword_;
  LONG timeouts_[4] = {0, 60000, 30000, 30000};
  bool timeoutsSet_ = false;
  unsigned long ignoreCertErrors_ = 0;
  bool followRedirects_ = true;
  std::string clientCertificate_;
  LONG autoLogon_ = 1;
  std::string userAgent_;
  Response response_;
  std::shared_ptr<std::string> body_ = std::make_shared<std::string>();
};

RequestObject::Member RequestObject::MemberOf(DISPID id) const {
  if (kind_ == Kind::WinHttp) {
    static constexpr Member kWinHttp[] = {Member::None, Member::Open, Member::SetRequestHeader, Member::GetResponseHeader,
                                          Member::GetAllResponseHeaders, Member::Send, Member::Option, Member::Status,
                                          Member::StatusText, Member::ResponseText, Member::ResponseBody,
                                          Member::ResponseStream, Member::WaitForResponse, Member::SetProxy,
                                          Member::SetCredentials, Member::Abort, Member::SetTimeouts,
                                          Member::SetClientCertificate, Member::SetAutoLogonPolicy};
    return id >= 1 && id <= 18 ? kWinHttp[id] : Member::None;
  }
  static constexpr Member kXml[] = {Member::None, Member::Open, Member::SetRequestHeader, Member::GetResponseHeader,
                                    Member::GetAllResponseHeaders, Member::Send, Member::Abort, Member::Status,
                                    Member::StatusText, Member::None /* responseXML */, Member::ResponseBody,
                                    Member::ResponseText, Member::ResponseStream, Member::ReadyState,
                                    Member::None /* onreadystatechange */, Member::SetTimeouts, Member::WaitForResponse,
                                    Member::GetOption, Member::SetOption, Member::SetProxy, Member::SetProxyCredentials};
  if (id < 1 || id > 20) return Member::None;
  // The client object has the members of the request interface only.
  if (kind_ == Kind::XmlClient && id > 14) return Member::None;
  return kXml[id];
}

HRESULT RequestObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (names == nullptr || ids == nullptr || count == 0) return E_INVALIDARG;
  static const char* const kXmlNames[] = {nullptr, "open", "setRequestHeader", "getResponseHeader", "getAllResponseHeaders",
                                          "send", "abort", "status", "statusText", "responseXML", "responseBody",
                                          "responseText", "responseStream", "readyState", "onreadystatechange",
                                          "setTimeouts", "waitForResponse", "getOption", "setOption", "setProxy",
                                          "setProxyCredentials"};
  static const char* const kWinHttpNames[] = {nullptr, "Open", "SetRequestHeader", "GetResponseHeader",
                                              "GetAllResponseHeaders", "Send", "Option", "Status", "StatusText",
                                              "ResponseText", "ResponseBody", "ResponseStream", "WaitForResponse",
                                              "SetProxy", "SetCredentials", "Abort", "SetTimeouts",
                                              "SetClientCertificate", "SetAutoLogonPolicy"};
  const bool winHttp = kind_ == Kind::WinHttp;
  const int last = winHttp ? 18 : kind_ == Kind::XmlClient ? 14 : 20;
  std::string wanted = names[0] == nullptr ? std::string() : Utf16ToUtf8(names[0]);
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  for (int id = 1; id <= last; ++id) {
    if (SameNoCase(wanted, winHttp ? kWinHttpNames[id] : kXmlNames[id])) {
      ids[0] = id;
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT RequestObject::Fail(unsigned long error, EXCEPINFO* exception) const {
  if (exception != nullptr) {
    std::memset(exception, 0, sizeof *exception);
    std::u16string source = kind_ == Kind::WinHttp ? u"WinHttp.WinHttpRequest" : u"msxml6.dll";
    exception->bstrSource = SysAllocString(source.c_str());
    std::u16string text = ErrorText(error);
    exception->bstrDescription = SysAllocString(text.c_str());
    exception->scode = static_cast<SCODE>(kHresultWin32 | (error & 0xFFFFu));
  }
  return DISP_E_EXCEPTION;
}

HRESULT RequestObject::Open(const Args& args) {
  std::string method, url;
  HRESULT r = ToText(args.At(0), method);
  if (SUCCEEDED(r)) r = ToText(args.At(1), url);
  if (FAILED(r)) return r;
  if (args.At(0) == nullptr || args.At(1) == nullptr) return DISP_E_PARAMNOTFOUND;
  // Method names are tokens: anything else would change what goes out on the request line.
  if (method.empty() || method.find_first_of(" \t\r\n") != std::string::npos) return E_INVALIDARG;
  bool asynchronous = false;
  if (FAILED(r = ToBool(args.At(2), asynchronous))) return r;
  std::string user, password;
  if (kind_ != Kind::WinHttp) {
    if (FAILED(r = ToText(args.At(3), user)) || FAILED(r = ToText(args.At(4), password))) return r;
  }
  request_ = Request{};
  request_.method = method;
  request_.url = url;
  request_.user = user;
  request_.password = password;
  response_ = Response{};
  body_ = std::make_shared<std::string>();
  opened_ = true;
  sent_ = false;
  return S_OK;
}

HRESULT RequestObject::Send(const Args& args, EXCEPINFO* exception) {
  if (!opened_) return Fail(kErrorCannotCallBeforeOpen, exception);
  Request request = request_;
  IStream* stream = nullptr;
  const VARIANT* body = args.At(0);
  if (body != nullptr) {
    if (body->vt == VT_UNKNOWN || body->vt == VT_DISPATCH) {
      if (body->punkVal != nullptr && FAILED(body->punkVal->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream))))
        return DISP_E_TYPEMISMATCH;
    } else if (body->vt == (VT_ARRAY | VT_UI1)) {
      void* data = nullptr;
      if (body->parray != nullptr && SUCCEEDED(SafeArrayAccessData(body->parray, &data))) {
        LONG low = 0, high = -1;
        SafeArrayGetLBound(body->parray, 1, &low);
        SafeArrayGetUBound(body->parray, 1, &high);
        if (high >= low) request.body.assign(static_cast<const char*>(data), static_cast<size_t>(high - low + 1));
        SafeArrayUnaccessData(body->parray);
      }
    } else {
      HRESULT r = ToText(body, request.body);
      if (FAILED(r)) return r;
    }
  }
  if (stream != nullptr) {
    STATSTG stat{};
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
      ULARGE_INTEGER here{};
      LARGE_INTEGER none{};
      // The stream goes out from where it stands.
      uint64_t position = SUCCEEDED(stream->Seek(none, STREAM_SEEK_CUR, &here)) ? here.QuadPart : 0;
      request.streamSize = stat.cbSize.QuadPart > position ? stat.cbSize.QuadPart - position : 0;
    }
    request.stream = stream;
  }
  if (!userAgent_.empty()) {
    bool given = false;
    for (const auto& header : request.headers) given = given || SameNoCase(header.first, "User-Agent");
    if (!given) request.headers.emplace_back("User-Agent", userAgent_);
  }
  // Proxy: the client object takes the user's configuration, the others connect directly unless told.
  request.proxy = ProxyKind::Direct;
  if (proxySetting_ == 2) {
    request.proxy = ProxyKind::Named;
    request.proxyServer = proxyServer_;
    request.proxyBypass = proxyBypass_;
  } else if (proxySetting_ == 0 && kind_ == Kind::XmlClient) {
    std::string server, bypass;
    if (UserProxy(server, bypass)) {
      request.proxy = ProxyKind::Named;
      request.proxyServer = server;
      request.proxyBypass = bypass;
    }
  }
  request.proxyUser = proxyUser_;
  request.proxyPassword = proxyPassword_;
  if (timeoutsSet_) {
    request.resolveMs = static_cast<unsigned>(timeouts_[0] < 0 ? 0 : timeouts_[0]);
    request.connectMs = static_cast<unsigned>(timeouts_[1] < 0 ? 0 : timeouts_[1]);
    request.sendMs = static_cast<unsigned>(timeouts_[2] < 0 ? 0 : timeouts_[2]);
    request.receiveMs = static_cast<unsigned>(timeouts_[3] < 0 ? 0 : timeouts_[3]);
  }
  request.ignoreCertErrors = ignoreCertErrors_;
  request.followRedirects = followRedirects_;
  request.useCookieStore = kind_ == Kind::XmlClient;
  Response response;
  unsigned long error = Perform(request, response);
  if (stream != nullptr) stream->Release();
  response_ = response;
  body_ = std::make_shared<std::string>(std::move(response_.body));
  response_.body.clear();
  sent_ = error == 0;
  if (error != 0) return Fail(error, exception);
  return S_OK;
}

bool RequestObject::HeaderValue(const std::string& name, std::string& value) const {
  value.clear();
  bool found = false;
  size_t start = response_.headers.find('\n');
  while (start != std::string::npos && start < response_.headers.size()) {
    size_t end = response_.headers.find('\n', start + 1);
    std::string line = response_.headers.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    start = end;
    size_t colon = line.find(':');
    if (colon == std::string::npos || !SameNoCase(Trim(line.substr(0, colon)), name)) continue;
    // Repeated headers read as one, joined as HTTP allows.
    if (found) value += ", ";
    value += Trim(line.substr(colon + 1));
    found = true;
  }
  return found;
}

std::string RequestObject::AllHeaders() const {
  std::string all;
  size_t start = response_.headers.find('\n');
  while (start != std::string::npos && start + 1 < response_.headers.size()) {
    size_t end = response_.headers.find('\n', start + 1);
    std::string line = response_.headers.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    start = end;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) all += line + "\r\n";
  }
  return all;
}

HRESULT RequestObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* exception, UINT* argError) {
  if (argError != nullptr) *argError = 0;
  if (result != nullptr) VariantInit(result);
  const Member member = MemberOf(id);
  if (member == Member::None) return DISP_E_MEMBERNOTFOUND;
  Args args(params);
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  auto giveText = [&](const std::string& text) {
    if (result != nullptr) {
      result->vt = VT_BSTR;
      result->bstrVal = Bstr(text);
    }
    return S_OK;
  };
  auto giveLong = [&](LONG value) {
    if (result != nullptr) {
      result->vt = VT_I4;
      result->lVal = value;
    }
    return S_OK;
  };
  HRESULT r = S_OK;
  switch (member) {
    case Member::Open:
      return Open(args);
    case Member::SetRequestHeader: {
      if (!opened_) return Fail(kErrorCannotCallBeforeOpen, exception);
      std::string name, value;
      if (FAILED(r = ToText(args.At(0), name)) || FAILED(r = ToText(args.At(1), value))) return r;
      if (name.empty() || name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
        return E_INVALIDARG;
      for (auto& header : request_.headers) {
        if (SameNoCase(header.first, name)) {
          // WinHTTP replaces a header; MSXML joins the values of one name.
          header.second = kind_ == Kind::WinHttp ? value : header.second + ", " + value;
          return S_OK;
        }
      }
      request_.headers.emplace_back(name, value);
      return S_OK;
    }
    case Member::GetResponseHeader: {
      if (!sent_) return Fail(kErrorCannotCallBeforeSend, exception);
      std::string name, value;
      if (FAILED(r = ToText(args.At(0), name))) return r;
      if (!HeaderValue(name, value) && kind_ == Kind::WinHttp) return Fail(12150 /* HEADER_NOT_FOUND */, exception);
      return giveText(value);
    }
    case Member::GetAllResponseHeaders:
      if (!sent_) return Fail(kErrorCannotCallBeforeSend, exception);
      return giveText(AllHeaders());
    case Member::Send:
      return Send(args, exception);
    case Member::Abort:
      opened_ = false;
      sent_ = false;
      return S_OK;
    case Member::Status:
      if (!sent_) return Fail(kErrorCannotCallBeforeSend, exception);
      return giveLong(response_.status);
    case Member::StatusText:
      if (!sent_) return Fail(kErrorCannotCallBeforeSend, exception);
      return giveText(response_.statusText);
    case Member::ResponseText:
      if (!sent_) return Fail(kErrorCannotCallBeforeSend, exception);
      return giveText(*body_);
    case Member::ResponseBody: {
      if (!sent_) return Fail(kErrorCannotCallBeforeSend, exception);
      SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(body_->size()));
      if (array == nullptr) return E_OUTOFMEMORY;
      void* data = nullptr;
      if (!body_->empty() && SUCCEEDED(SafeArrayAccessData(array, &data))) {
        std::memcpy(data, body_->data(), body_->size());
        SafeArrayUnaccessData(array);
      }
      if (result == nullptr) {
        SafeArrayDestroy(array);
        return S_OK;
      }
      result->vt = VT_ARRAY | VT_UI1;
      result->parray = array;
      return S_OK;
    }
    case Member::ResponseStream: {
      if (!sent_) return Fail(kErrorCannotCallBeforeSend, exception);
      if (result == nullptr) return S_OK;
      auto* stream = new (std::nothrow) BodyStream(body_);
      if (stream == nullptr) return E_OUTOFMEMORY;
      result->vt = VT_UNKNOWN;
      result->punkVal = stream;
      return S_OK;
    }
    case Member::ReadyState:
      return giveLong(sent_ ? 4 : opened_ ? 1 : 0);
    case Member::WaitForResponse:
      if (result != nullptr) {
        result->vt = VT_BOOL;
        result->boolVal = VARIANT_TRUE;
      }
      return S_OK;
    case Member::SetTimeouts:
      for (UINT i = 0; i < 4; ++i) {
        if (FAILED(r = ToLong(args.At(i), timeouts_[i]))) return r;
      }
      timeoutsSet_ = true;
      return S_OK;
    case Member::SetProxy: {
      LONG setting = 0;
      if (FAILED(r = ToLong(args.At(0), setting))) return r;
      std::string server, bypass;
      if (FAILED(r = ToText(args.At(1), server)) || FAILED(r = ToText(args.At(2), bypass))) return r;
      if (setting < 0 || setting > 2) return E_INVALIDARG;
      proxySetting_ = static_cast<int>(setting);
      proxyServer_ = server;
      proxyBypass_ = bypass;
      return S_OK;
    }
    case Member::SetProxyCredentials:
      if (FAILED(r = ToText(args.At(0), proxyUser_)) || FAILED(r = ToText(args.At(1), proxyPassword_))) return r;
      return S_OK;
    case Member::SetCredentials: {
      if (!opened_) return Fail(kErrorCannotCallBeforeOpen, exception);
      std::string user, password;
      LONG target = 0;
      if (FAILED(r = ToText(args.At(0), user)) || FAILED(r = ToText(args.At(1), password)) || FAILED(r = ToLong(args.At(2), target)))
        return r;
      if (target == 1) {
        proxyUser_ = user;
        proxyPassword_ = password;
      } else {
        request_.user = user;
        request_.password = password;
      }
      return S_OK;
    }
    case Member::SetClientCertificate:
      return ToText(args.At(0), clientCertificate_);
    case Member::SetAutoLogonPolicy:
      return ToLong(args.At(0), autoLogon_);
    case Member::GetOption: {
      LONG option = 0;
      if (FAILED(r = ToLong(args.At(0), option))) return r;
      if (option == -1) return giveText(response_.finalUrl.empty() ? request_.url : response_.finalUrl);
      if (option == 2) return giveLong(static_cast<LONG>(ignoreCertErrors_));
      if (option == 3) return giveText(clientCertificate_);
      return Fail(kErrorInvalidOption, exception);
    }
    case Member::SetOption: {
      LONG option = 0;
      if (FAILED(r = ToLong(args.At(0), option))) return r;
      if (option == 2) {
        LONG flagsValue = 0;
        if (FAILED(r = ToLong(args.At(1), flagsValue))) return r;
        ignoreCertErrors_ = static_cast<unsigned long>(flagsValue);
        return S_OK;
      }
      if (option == 3) return ToText(args.At(1), clientCertificate_);
      return Fail(kErrorInvalidOption, exception);
    }
    case Member::Option: {
      LONG option = 0;
      if (FAILED(r = ToLong(args.At(0), option))) return r;
      if (put) {
        const VARIANT* value = args.PutValue();
        if (value == nullptr) return DISP_E_PARAMNOTFOUND;
        LONG number = 0;
        switch (option) {
          case 0: return ToText(value, userAgent_);
          case 4:
            if (FAILED(r = ToLong(value, number))) return r;
            ignoreCertErrors_ = static_cast<unsigned long>(number);
            return S_OK;
          case 5: return ToText(value, clientCertificate_);
          case 6: {
            bool on = true;
            if (FAILED(r = ToBool(value, on))) return r;
            followRedirects_ = on;
            return S_OK;
          }
          default: return Fail(kErrorInvalidOption, exception);
        }
      }
      switch (option) {
        case 0: return giveText(userAgent_);
        case 1: return giveText(response_.finalUrl.empty() ? request_.url : response_.finalUrl);
        case 4: return giveLong(static_cast<LONG>(ignoreCertErrors_));
        case 5: return giveText(clientCertificate_);
        case 6:
          if (result != nullptr) {
            result->vt = VT_BOOL;
            result->boolVal = followRedirects_ ? VARIANT_TRUE : 0;
          }
          return S_OK;
        default: return Fail(kErrorInvalidOption, exception);
      }
    }
    case Member::None:
      break;
  }
  return DISP_E_MEMBERNOTFOUND;
}

template <Kind kind>
HRESULT Make(REFIID riid, void** object) {
  auto* made = new (std::nothrow) RequestObject(kind);
  if (made == nullptr) {
    *object = nullptr;
    return E_OUTOFMEMORY;
  }
  HRESULT result = made->QueryInterface(riid, object);
  made->Release();
  return result;
}

// The classes are there as soon as the layer is loaded.
[[maybe_unused]] const bool g_registered = [] {
  QivPlat::RegisterBuiltInClass(kXmlHttp60, Make<Kind::XmlClient>);
  QivPlat::RegisterBuiltInClass(kServerXmlHttp60, Make<Kind::XmlServer>);
  QivPlat::RegisterBuiltInClass(kWinHttpRequest51, Make<Kind::WinHttp>);
  QivPlat::RegisterBuiltInProgID(u"Msxml2.XMLHTTP.6.0", kXmlHttp60);
  QivPlat::RegisterBuiltInProgID(u"Msxml2.ServerXMLHTTP.6.0", kServerXmlHttp60);
  QivPlat::RegisterBuiltInProgID(u"WinHttp.WinHttpRequest.5.1", kWinHttpRequest51);
  return true;
}();

}  // namespace
}  // namespace QivPlatNet
