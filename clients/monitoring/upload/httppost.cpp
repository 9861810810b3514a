#include "clients/monitoring/upload/httppost.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "clients/kro/base/text/texthelpers.h"
#include "plat/error.h"
#include "plat/nls.h"
#include "plat/shlwapi.h"
#include "plat/sync.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"

namespace Monitoring {

namespace {

constexpr unsigned kCategory = 4096;

void Trace(unsigned level, const char* line) { QivGuiTrace::TraceMsg(kCategory, level, __FILE__, __LINE__, line); }

std::u16string Wide(const AnsiStr& text) {
  std::u16string wide;
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()), nullptr, 0);
  if (n <= 0) return wide;
  wide.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()), wide.data(), n);
  return wide;
}

// An unsigned decimal of at most digits digits, nothing else; false when it does not parse.
bool ReadDecimal(const AnsiStr& text, unsigned digits, uint64_t& value) {
  const unsigned n = text.GetLen();
  if (n == 0 || n > digits) return false;
  uint64_t result = 0;
  for (unsigned i = 0; i < n; ++i) {
    const char c = text.GetStr()[i];
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

AnsiStr HeaderValue(const AnsiStr& raw) { return QivGuiBase::CleanStr(QivGuiBase::UnEscapeURL(raw)); }

bool SameNoCase(const AnsiStr& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.GetLen() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a.GetStr()[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// ---- HttpPostStream ----

HttpPostStream::HttpPostStream(const QivGuiBase::File& file) : ComStreamBase(E_UNEXPECTED) {
  const std::u16string path = Wide(file.GetName());
  IStream* stream = nullptr;
  if (SUCCEEDED(SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr, &stream)))
    inner_ = stream;
}

HttpPostStream::~HttpPostStream() {
  if (inner_) inner_->Release();
}

HRESULT HttpPostStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (!inner_) return E_FAIL;
  ULONG read = 0;
  const HRESULT hr = inner_->Read(pv, cb, &read);
  if (FAILED(hr)) return hr;
  if (pcbRead) *pcbRead = read;
  return S_OK;
}

HRESULT HttpPostStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  return inner_ ? inner_->Seek(move, origin, newPosition) : E_FAIL;
}

HRESULT HttpPostStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                               ULARGE_INTEGER* pcbWritten) {
  return inner_ ? inner_->CopyTo(target, cb, pcbRead, pcbWritten) : E_FAIL;
}

HRESULT HttpPostStream::Stat(STATSTG* statstg, DWORD flags) {
  return inner_ ? inner_->Stat(statstg, flags) : E_FAIL;
}

// ---- HttpPost ----

HttpPost::HttpPost(const QivGuiBase::File& file, const AnsiStr& mimeType, const AnsiStr& url)
    : file_(file), mimeType_(Wide(mimeType)), url_(Wide(url)) {}

HttpPost::~HttpPost() {
  if (binding_) binding_->Release();
  if (done_) CloseHandle(done_);
}

HRESULT HttpPost::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IServiceProvider) {
    *object = static_cast<IServiceProvider*>(this);
  } else if (riid == IID_IBindStatusCallback || riid == IID_IBindStatusCallbackEx) {
    *object = static_cast<IBindStatusCallbackEx*>(this);
  } else if (riid == IID_IAuthenticate || riid == IID_IAuthenticateEx) {
    *object = static_cast<IAuthenticateEx*>(this);
  } else if (riid == IID_IWindowForBindingUI || riid == IID_IHttpSecurity) {
    *object = static_cast<IHttpSecurity*>(this);
  } else if (riid == IID_IHttpNegotiate) {
    *object = static_cast<IHttpNegotiate*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG HttpPost::AddRef() { return ++refs_; }

ULONG HttpPost::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT HttpPost::QueryService(REFGUID service, REFIID riid, void** object) {
  if (service == riid) return QueryInterface(riid, object);
  if (object) *object = nullptr;
  return E_NOINTERFACE;
}

bool HttpPost::Send(AnsiStr& error) {
  IBindCtx* context = nullptr;
  IMoniker* moniker = nullptr;
  HRESULT hr = CreateAsyncBindCtx(0, static_cast<IBindStatusCallbackEx*>(this), nullptr, &context);
  if (SUCCEEDED(hr)) hr = CreateURLMonikerEx(nullptr, url_.c_str(), &moniker, URL_MK_UNIFORM);
  if (SUCCEEDED(hr)) {
    status_ = S_OK;
    httpStatus_ = 0;
    completeResponse_ = false;
    error_ = AnsiStr();
    contentLength_ = 0;
    received_ = 0;
    if (done_) CloseHandle(done_);
    done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!done_) hr = KroBase::HrFromSystem();
  }
  if (SUCCEEDED(hr)) {
    busy_ = true;
    IUnknown* object = nullptr;
    hr = moniker->BindToStorage(context, nullptr, IID_IStream, reinterpret_cast<void**>(&object));
    if (object) object->Release();
  }
  if (SUCCEEDED(hr)) {
    // Only waits that run out count: progress and data reset nothing but are not counted either.
    unsigned timeouts = 0;
    while (busy_ && status_ >= 0 && timeouts < kWaits) {
      if (!QivGuiBase::App::Wait(true, done_, 1000u)) ++timeouts;
    }
    if (busy_ && status_ >= 0) {
      AbortBinding();
      hr = KroBase::HrFromSystem(ERROR_TIMEOUT);
      error_ = AnsiStr();
    }
  }
  if (done_) {
    CloseHandle(done_);
    done_ = nullptr;
  }
  if (moniker) moniker->Release();
  if (context) context->Release();

  if (SUCCEEDED(hr) && status_ >= 0) {
    error = AnsiStr();
    return true;
  }
  const HRESULT failing = FAILED(hr) ? hr : status_;
  error = error_.IsValid() ? error_
                           : QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(failing)));
  return false;
}

void HttpPost::AbortBinding() {
  IBinding* binding = binding_;
  if (!binding) return;
  binding->AddRef();
  binding->Abort();
  binding->Release();
}

HRESULT HttpPost::OnStartBinding(DWORD, IBinding* binding) {
  if (binding) binding->AddRef();
  if (binding_) binding_->Release();
  binding_ = binding;
  return S_OK;
}

HRESULT HttpPost::GetPriority(LONG*) { return E_NOTIMPL; }

HRESULT HttpPost::OnLowResource(DWORD) { return S_OK; }

HRESULT HttpPost::OnProgress(ULONG, ULONG, ULONG, LPCWSTR) {
  if (done_) SetEvent(done_);
  if (status_ < 0) {
    AbortBinding();
    return E_ABORT;
  }
  return S_OK;
}

HRESULT HttpPost::OnStopBinding(HRESULT result, LPCWSTR text) {
  if (result == E_ABORT && status_ >= 0 && completeResponse_) {
    // The server had answered in full; ending the binding afterwards loses nothing.
    httpStatus_ = 200;
    error_ = AnsiStr();
    Trace(4, "|amIO|bind status|ignore E_ABORT|");
  } else if (FAILED(result)) {
    // Also an abort before a complete answer: the file stays for the next round.
    AnsiStr message = text ? AnsiStr(text) : AnsiStr();
    if (message.IsInvalid() || message == AnsiStr("Unknown error"))
      message = QivGuiBase::GetErrorMessage(static_cast<DWORD>(result));
    if (error_.IsInvalid()) error_ = QivGuiBase::CleanStrPunct(message);
    if (status_ >= 0) status_ = result;
    char line[600];
    std::snprintf(line, sizeof line, "|amIO|bind status|%08lX|%.500s|", static_cast<unsigned long>(status_),
                  error_.GetStr());
    Trace(4, line);
  }
  if (binding_) {
    IBinding* binding = binding_;
    binding_ = nullptr;
    binding->Release();
  }
  busy_ = false;
  if (done_) SetEvent(done_);
  return S_OK;
}

HRESULT HttpPost::GetBindInfo(DWORD* bindFlags, BINDINFO* info) {
  if (!bindFlags || !info) {
    if (status_ >= 0) status_ = E_POINTER;
    return E_POINTER;
  }
  *bindFlags = 0;
  const ULONG size = info->cbSize;
  std::memset(info, 0, size < sizeof(BINDINFO) ? size : sizeof(BINDINFO));
  info->cbSize = size;
  if (status_ < 0) return S_OK;
  const long long fileSize = file_.GetSize();
  if (fileSize > 0xFFFFFFFFll) {
    // The medium's size has 32 bits: a larger file would go out cut short and still be taken as sent.
    status_ = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    return status_;
  }
  auto* body = new (std::nothrow) HttpPostStream(file_);
  if (!body) {
    status_ = E_OUTOFMEMORY;
    return E_OUTOFMEMORY;
  }
  info->stgmedData.tymed = TYMED_ISTREAM;
  info->stgmedData.pstm = body;
  info->cbstgmedData = static_cast<DWORD>(fileSize > 0 ? fileSize : 0);
  info->dwBindVerb = BINDVERB_POST;
  *bindFlags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_NOWRITECACHE | BINDF_PULLDATA;
  return S_OK;
}

HRESULT HttpPost::GetBindInfoEx(DWORD* bindFlags, BINDINFO* info, DWORD* bindFlags2, DWORD*) {
  if (bindFlags2) *bindFlags2 = 0;
  return GetBindInfo(bindFlags, info);
}

HRESULT HttpPost::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* medium) {
  HRESULT hr = S_OK;
  if (status_ >= 0 && medium && medium->tymed == TYMED_ISTREAM && medium->pstm) {
    char piece[1024];
    for (;;) {
      ULONG read = 0;
      hr = medium->pstm->Read(piece, sizeof piece, &read);
      received_ += read;
      if (hr != S_OK || read == 0) break;
    }
    if (hr == S_FALSE || hr == E_PENDING) hr = S_OK;
    else if (FAILED(hr)) status_ = hr;
  }
  char line[80];
  std::snprintf(line, sizeof line, "|amIO|bind status|expected|%llu|", static_cast<unsigned long long>(contentLength_));
  Trace(2, line);
  std::snprintf(line, sizeof line, "|amIO|bind status|response|%llu|", static_cast<unsigned long long>(received_));
  Trace(2, line);
  if (done_) SetEvent(done_);
  return hr;
}

HRESULT HttpPost::OnObjectAvailable(REFIID, IUnknown*) { return S_OK; }

HRESULT HttpPost::Authenticate(HWND* window, LPWSTR* user, LPWSTR* password) {
  if (window) *window = nullptr;
  if (user) *user = nullptr;
  if (password) *password = nullptr;
  return S_OK;
}

HRESULT HttpPost::AuthenticateEx(HWND* window, LPWSTR* user, LPWSTR* password, AUTHENTICATEINFO*) {
  return Authenticate(window, user, password);
}

HRESULT HttpPost::GetWindow(REFGUID, HWND* window) {
  if (window) *window = nullptr;
  return S_OK;
}

HRESULT HttpPost::OnSecurityProblem(DWORD) { return S_FALSE; }

HRESULT HttpPost::BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additionalHeaders) {
  if (!additionalHeaders) return E_POINTER;
  const long long size = file_.GetSize();
  char number[32];
  std::snprintf(number, sizeof number, "%lld", size > 0 ? size : 0ll);
  std::u16string headers = u"Content-Length: " + Wide(number) + u"\r\nContent-Type: " + mimeType_ + u"\r\n";
  const size_t bytes = (headers.size() + 1) * sizeof(char16_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, headers.c_str(), bytes);
  *additionalHeaders = copy;
  return S_OK;
}

HRESULT HttpPost::OnResponse(DWORD code, LPCWSTR responseHeaders, LPCWSTR, LPWSTR* additional) {
  if (additional) *additional = nullptr;
  if (status_ < 0) return S_OK;
  httpStatus_ = code;
  error_ = AnsiStr();
  contentLength_ = 0;
  const AnsiStr head = responseHeaders ? AnsiStr(responseHeaders) : AnsiStr();
  QivGuiBase::HttpStatusLine statusLine;
  const char* at = head.GetStr();
  const char* end = at + head.GetLen();
  bool first = true;
  while (at < end) {
    const char* lineEnd = at;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    const AnsiStr line(at, static_cast<unsigned>(lineEnd - at));
    at = lineEnd;
    if (at < end && *at == '\r') ++at;
    if (at < end && *at == '\n') ++at;
    if (first) {
      first = false;
      char trace[600];
      std::snprintf(trace, sizeof trace, "|amIO|bind status|%.500s|", line.GetStr());
      Trace(1, trace);
      statusLine.Parse(line);
      continue;
    }
    if (line.IsInvalid()) continue;
    const char* colon = std::strchr(line.GetStr(), ':');
    if (!colon) continue;
    const AnsiStr name = QivGuiBase::CleanStr(AnsiStr(line.GetStr(), static_cast<unsigned>(colon - line.GetStr())));
    const AnsiStr raw(colon + 1);
    if (SameNoCase(name, "Content-Length")) {
      uint64_t length = 0;
      contentLength_ = ReadDecimal(HeaderValue(raw), 20, length) ? length : 0;
    } else if (SameNoCase(name, "X-QRN-ERRORDETAIL")) {
      error_ = HeaderValue(raw);
    } else if (SameNoCase(name, "X-HTTP-STATUS-OVERRIDE")) {
      uint64_t status = 0;
      if (ReadDecimal(HeaderValue(raw), 10, status) && status >= 200 && status <= 599)
        httpStatus_ = static_cast<uint32_t>(status);
    }
    char trace[700];
    std::snprintf(trace, sizeof trace, "|amIO|bind status|%.100s|%.500s|", name.GetStr(), raw.GetStr());
    Trace(2, trace);
  }
  if (httpStatus_ == 0) httpStatus_ = statusLine.GetStatusCode();
  if (error_.IsInvalid()) error_ = statusLine.GetReason();
  if (httpStatus_ < 200 || httpStatus_ > 299) {
    if (error_.IsInvalid()) {
      char text[40];
      std::snprintf(text, sizeof text, "HTTP status %u", httpStatus_);
      error_ = text;
    }
    status_ = E_FAIL;
    completeResponse_ = false;
  } else {
    error_ = AnsiStr();
    completeResponse_ = true;
  }
  return S_OK;
}

}  // namespace Monitoring
