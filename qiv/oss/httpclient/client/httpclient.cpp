#include "qiv/oss/httpclient/client/httpclient.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/values/val.h"
#include "qiv/oss/httpclient/client/backends_internal.h"
#include "qiv/oss/httpclient/client/bodystream.h"

namespace QivOssHttpCli {

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

void FreeHeaders(HttpHeader*& head) {
  while (head != nullptr) {
    HttpHeader* next = head->next;
    delete head;
    head = next;
  }
}

HRESULT LastErrorResult() {
  DWORD error = GetLastError();
  return error == 0 ? E_FAIL : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

// The body is sent from a stream over memory the caller keeps valid for the call.
HRESULT SendMemory(HttpClientBase* client, const void* data, unsigned long long size) {
  IStream* stream = nullptr;
  HRESULT result = CreateMemoryStreamRead(data, size, &stream);
  if (FAILED(result)) return result;
  result = client->SendStream(stream);
  stream->Release();
  return result;
}

}  // namespace

bool HeaderNameEquals(const char* a, const char* b) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (AsciiLower(*a) != AsciiLower(*b)) return false;
  }
  return *a == *b;
}

// ---- HttpClientBase ----

HttpClientBase::HttpClientBase() = default;

HttpClientBase::~HttpClientBase() {
  if (site_ != nullptr) site_->Release();
  FreeBody();
  FreeHeaders(responseHeaders_);
  FreeHeaders(requestHeaders_);
}

HRESULT HttpClientBase::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IQIVHttpClient) {
    *object = static_cast<IQIVHttpClient*>(this);
  } else if (riid == IID_IObjectWithSite) {
    *object = static_cast<IObjectWithSite*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG HttpClientBase::AddRef() { return Link(); }

ULONG HttpClientBase::Release() {
  LONG left = UnlinkGet();
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT HttpClientBase::Open(const AnsiStr& method, const AnsiStr& url, bool asynchronous) {
  Clear();
  method_ = method;
  url_ = url;
  asynchronous_ = asynchronous;
  return S_OK;
}

HRESULT HttpClientBase::SetCredentials(const AnsiStr& user, const AnsiStr& password) {
  user_ = user;
  password_ = password;
  return S_OK;
}

HRESULT HttpClientBase::SetProxyCredentials(const AnsiStr& user, const AnsiStr& password) {
  proxyUser_ = user;
  proxyPassword_ = password;
  return S_OK;
}

HRESULT HttpClientBase::SetProxy(_HttpClientProxyMode mode, const AnsiStr& server, const AnsiStr& bypass) {
  proxySet_ = true;
  proxyMode_ = mode;
  proxyServer_ = server;
  proxyBypass_ = bypass;
  return S_OK;
}

HRESULT HttpClientBase::SetRequestHeader(const AnsiStr& name, const AnsiStr& value) {
  if (!name.IsValid()) return E_INVALIDARG;
  HttpHeader** link = &requestHeaders_;
  for (HttpHeader* h = requestHeaders_; h != nullptr; h = h->next) {
    if (HeaderNameEquals(h->name, name)) {
      h->value = value;
      return S_OK;
    }
    link = &h->next;
  }
  HttpHeader* header = new (std::nothrow) HttpHeader{nullptr, name, value};
  if (header == nullptr) return E_OUTOFMEMORY;
  *link = header;
  return S_OK;
}

HRESULT HttpClientBase::SetTimeouts(LONG resolve, LONG connect, LONG send, LONG receive) {
  resolveTimeout_ = static_cast<DWORD>(resolve);
  connectTimeout_ = static_cast<DWORD>(connect);
  sendTimeout_ = static_cast<DWORD>(send);
  receiveTimeout_ = static_cast<DWORD>(receive);
  timeoutsSet_ = true;
  return S_OK;
}

HRESULT HttpClientBase::Send() { return SendStream(nullptr); }

HRESULT HttpClientBase::SendText(const char* text) {
  if (text == nullptr) return SendStream(nullptr);
  return SendMemory(this, text, std::strlen(text));
}

HRESULT HttpClientBase::SendText(const char16_t* text) {
  if (text == nullptr) return SendStream(nullptr);
  unsigned long long units = 0;
  while (text[units] != 0) ++units;
  return SendMemory(this, text, units * 2);
}

HRESULT HttpClientBase::SendBinary(const char* data, unsigned size) {
  if (data == nullptr) return SendStream(nullptr);
  return SendMemory(this, data, size);
}

HRESULT HttpClientBase::SendFile(const QivGuiBase::File& file) {
  if (!file.Exists()) return kHttpNotFound;
  IStream* stream = nullptr;
  HRESULT result = CreateFileStreamRead(file, &stream);
  if (FAILED(result)) return result;
  result = SendStream(stream);
  stream->Release();
  return result;
}

HRESULT HttpClientBase::SendStream(IStream*) { return E_NOTIMPL; }

HRESULT HttpClientBase::OpenWebSocket(IQIVWebSocket** socket) {
  if (socket != nullptr) *socket = nullptr;
  return E_NOTIMPL;
}

HRESULT HttpClientBase::Reserved1() { return E_NOTIMPL; }
HRESULT HttpClientBase::Reserved2() { return E_NOTIMPL; }
HRESULT HttpClientBase::Abort() { return E_NOTIMPL; }

HRESULT HttpClientBase::GetStatus(LONG* status) {
  if (status == nullptr) return E_POINTER;
  *status = status_;
  return S_OK;
}

HRESULT HttpClientBase::GetStatusText(AnsiStr& text) {
  text = statusText_;
  return S_OK;
}

HRESULT HttpClientBase::GetResponseHeader(const AnsiStr& name, AnsiStr& value) {
  for (const HttpHeader* h = responseHeaders_; h != nullptr; h = h->next) {
    if (HeaderNameEquals(h->name, name)) {
      value = h->value;
      return S_OK;
    }
  }
  if (HeaderNameEquals(name, "Content-Length")) {
    char digits[24];
    std::snprintf(digits, sizeof(digits), "%llu", GetBodySize());
    value = digits;
    return S_OK;
  }
  value.Clear();
  return S_FALSE;
}

HRESULT HttpClientBase::GetAllResponseHeaders(AnsiStr& headers) {
  headers.Clear();
  for (const HttpHeader* h = responseHeaders_; h != nullptr; h = h->next) {
    headers.Append(h->name).Append(": ").Append(h->value).Append("\r\n");
  }
  return S_OK;
}

HRESULT HttpClientBase::GetResponseText(AnsiStr& text) {
  unsigned long long total = GetBodySize();
  if (total == 0) {
    text.Clear();
    return S_OK;
  }
  if (total > 4294967294ull) return E_OUTOFMEMORY;
  char* buffer = text.Alloc(static_cast<unsigned>(total));
  if (buffer == nullptr) return E_POINTER;
  for (const HttpBodyChunk* c = bodyHead_; c != nullptr; c = c->next) {
    std::memcpy(buffer, c->data, static_cast<size_t>(c->size));
    buffer += c->size;
  }
  *buffer = 0;
  return S_OK;
}

HRESULT HttpClientBase::GetResponseText(QivGuiBase::WideStr& text) {
  unsigned long long total = GetBodySize();
  if (total / 2 == 0) {
    text = QivGuiBase::WideStr();
    return S_OK;
  }
  if (total > 4294967294ull) return E_OUTOFMEMORY;
  const unsigned units = static_cast<unsigned>(total / 2);
  char16_t* buffer = text.Alloc(units);
  if (buffer == nullptr) return E_POINTER;
  // Chunks may split a code unit: copy the bytes, then the odd last byte falls away.
  unsigned long long copied = 0;
  char* out = reinterpret_cast<char*>(buffer);
  for (const HttpBodyChunk* c = bodyHead_; c != nullptr && copied < units * 2ull; c = c->next) {
    unsigned long long take = static_cast<unsigned long long>(c->size);
    if (take > units * 2ull - copied) take = units * 2ull - copied;
    std::memcpy(out + copied, c->data, take);
    copied += take;
  }
  buffer[units] = 0;
  return S_OK;
}

HRESULT HttpClientBase::GetResponseFile(const QivGuiBase::File& file) {
  BodyFileWriter writer(file, false);
  if (!writer.IsOpen()) return LastErrorResult();
  for (const HttpBodyChunk* c = bodyHead_; c != nullptr; c = c->next) {
    if (!writer.PutRaw(c->data, static_cast<unsigned long long>(c->size))) return LastErrorResult();
  }
  if (!writer.Close()) return LastErrorResult();
  return S_OK;
}

HRESULT HttpClientBase::GetResponseStream(IStream** stream) { return CreateHttpClientChunkStreamRead(this, stream); }

HRESULT HttpClientBase::IsBoolOption(_HttpClientOption option) {
  switch (option) {
    case 5: case 9: case 10: case 11: case 13: case 15: return S_OK;
    default: return E_INVALIDARG;
  }
}

HRESULT HttpClientBase::IsIntOption(_HttpClientOption option) {
  switch (option) {
    case 1: case 2: case 12: case 14: return S_OK;
    default: return E_INVALIDARG;
  }
}

HRESULT HttpClientBase::IsTextOption(_HttpClientOption option) {
  switch (option) {
    case 3: case 4: case 6: case 7: case 8: return S_OK;
    default: return E_INVALIDARG;
  }
}

HRESULT HttpClientBase::SetOption(_HttpClientOption option, bool value) {
  if (FAILED(IsBoolOption(option))) return E_INVALIDARG;
  return boolOptions_.InsertInternal(option, value, false) != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT HttpClientBase::SetOption(_HttpClientOption option, LONG value) {
  if (FAILED(IsIntOption(option))) return E_INVALIDARG;
  return intOptions_.InsertInternal(option, value, false) != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT HttpClientBase::SetOption(_HttpClientOption option, const AnsiStr& value) {
  if (FAILED(IsTextOption(option))) return E_INVALIDARG;
  return textOptions_.InsertInternal(option, value, false) != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT HttpClientBase::GetOption(_HttpClientOption option, bool& value) {
  auto* node = boolOptions_.Find(option);
  value = node != nullptr ? node->value : false;
  return node != nullptr ? S_OK : kHttpNotFound;
}

HRESULT HttpClientBase::GetOption(_HttpClientOption option, LONG& value) {
  auto* node = intOptions_.Find(option);
  value = node != nullptr ? node->value : 0;
  return node != nullptr ? S_OK : kHttpNotFound;
}

HRESULT HttpClientBase::GetOption(_HttpClientOption option, AnsiStr& value) {
  auto* node = textOptions_.Find(option);
  if (node != nullptr) {
    value = node->value;
    return S_OK;
  }
  value.Clear();
  return kHttpNotFound;
}

HRESULT HttpClientBase::Clear() {
  method_.Clear();
  url_.Clear();
  FreeHeaders(requestHeaders_);
  FreeHeaders(responseHeaders_);
  FreeBody();
  status_ = 0;
  statusText_.Clear();
  return S_OK;
}

HRESULT HttpClientBase::IsCertificateError(bool& certificateError) {
  certificateError = false;
  return S_OK;
}

HRESULT HttpClientBase::SetSite(IUnknown* site) {
  if (site != nullptr) site->AddRef();
  if (site_ != nullptr) site_->Release();
  site_ = site;
  return S_OK;
}

HRESULT HttpClientBase::GetSite(REFIID riid, void** site) {
  if (site == nullptr) return E_POINTER;
  *site = nullptr;
  if (site_ == nullptr) return E_UNEXPECTED;
  return site_->QueryInterface(riid, site);
}

bool HttpClientBase::AppendBodyChunk(const void* data, LONG size) {
  if (size <= 0) return true;
  // Blocks from 64 KiB up to 16 MiB, about the size of the body so far: a gigabyte lies in some
  // seventy blocks, and the room left unused at the end is never more than one block.
  constexpr LONG kFirstBlock = 64 * 1024;
  constexpr LONG kLargestBlock = 16 * 1024 * 1024;
  const LONG intoTail = bodyTail_ != nullptr ? (size < bodyTailRoom_ ? size : bodyTailRoom_) : 0;
  const LONG rest = size - intoTail;
  HttpBodyChunk* chunk = nullptr;
  LONG capacity = 0;
  if (rest > 0) {
    const unsigned long long grown = bodySize_ < static_cast<unsigned long long>(kFirstBlock)     ? kFirstBlock
                                     : bodySize_ > static_cast<unsigned long long>(kLargestBlock) ? kLargestBlock
                                                                                                  : bodySize_;
    capacity = rest > static_cast<LONG>(grown) ? rest : static_cast<LONG>(grown);
    char* buffer = new (std::nothrow) char[static_cast<size_t>(capacity)];
    chunk = buffer != nullptr ? new (std::nothrow) HttpBodyChunk{nullptr, buffer, 0} : nullptr;
    if (chunk == nullptr) {
      delete[] buffer;
      return false;
    }
  }
  const char* bytes = static_cast<const char*>(data);
  if (intoTail > 0) {
    std::memcpy(bodyTail_->data + bodyTail_->size, bytes, static_cast<size_t>(intoTail));
    bodyTail_->size += intoTail;
    bodyTailRoom_ -= intoTail;
  }
  if (chunk != nullptr) {
    std::memcpy(chunk->data, bytes + intoTail, static_cast<size_t>(rest));
    chunk->size = rest;
    if (bodyTail_ != nullptr) {
      bodyTail_->next = chunk;
    } else {
      bodyHead_ = chunk;
    }
    bodyTail_ = chunk;
    bodyTailRoom_ = capacity - rest;
  }
  bodySize_ += static_cast<unsigned long long>(size);
  return true;
}

bool HttpClientBase::AppendResponseHeader(const AnsiStr& name, const AnsiStr& value) {
  HttpHeader* header = new (std::nothrow) HttpHeader{nullptr, name, value};
  if (header == nullptr) return false;
  HttpHeader** link = &responseHeaders_;
  while (*link != nullptr) link = &(*link)->next;
  *link = header;
  return true;
}

void HttpClientBase::ClearResponseHeaders() { FreeHeaders(responseHeaders_); }

void HttpClientBase::ClearResponse() {
  FreeHeaders(responseHeaders_);
  FreeBody();
  status_ = 0;
  statusText_.Clear();
}

void HttpClientBase::FreeBody() {
  while (bodyHead_ != nullptr) {
    HttpBodyChunk* next = bodyHead_->next;
    delete[] bodyHead_->data;
    delete bodyHead_;
    bodyHead_ = next;
  }
  bodyTail_ = nullptr;
  bodyTailRoom_ = 0;
  bodySize_ = 0;
}

// ---- HttpClient ----

HttpClient::~HttpClient() {
  IQIVHttpClient* client = client_;
  client_ = nullptr;
  if (client != nullptr) client->Release();
}

HRESULT HttpClient::Init(_HttpClientType type) {
  if (client_ != nullptr) {
    IQIVHttpClient* old = client_;
    client_ = nullptr;
    old->Release();
  }
  HttpClientBase* created = nullptr;
  switch (static_cast<int>(type)) {
    case HttpClientLibCurlReuse:
      created = CreateLibCurlClient(true);
      break;
    case HttpClientWinHttpCom:
    case HttpClientWinHttpCom2:
      created = CreateWinHttpComClient();
      break;
    case HttpClientXmlHttp:
    case HttpClientXmlHttp2:
      created = CreateXmlHttpClient(false);
      break;
    case HttpClientServerXmlHttp:
      created = CreateXmlHttpClient(true);
      break;
    case HttpClientWinHttp:
      created = CreateWinHttpNativeClient();
      break;
    default:
      return E_INVALIDARG;
  }
  if (created == nullptr) return E_OUTOFMEMORY;
  void* object = nullptr;
  HRESULT result = created->QueryInterface(IID_IQIVHttpClient, &object);
  client_ = SUCCEEDED(result) ? static_cast<IQIVHttpClient*>(object) : nullptr;
  created->Release();
  return result;
}

#define QIV_FORWARD(call) return client_ != nullptr ? client_->call : E_POINTER

HRESULT HttpClient::Open(const AnsiStr& method, const AnsiStr& url, bool asynchronous) {
  QIV_FORWARD(Open(method, url, asynchronous));
}
HRESULT HttpClient::SetProxy(_HttpClientProxyMode mode, const AnsiStr& server, const AnsiStr& bypass) {
  QIV_FORWARD(SetProxy(mode, server, bypass));
}
HRESULT HttpClient::SetRequestHeader(const AnsiStr& name, const AnsiStr& value) {
  QIV_FORWARD(SetRequestHeader(name, value));
}
HRESULT HttpClient::SetOption(_HttpClientOption option, bool value) { QIV_FORWARD(SetOption(option, value)); }
HRESULT HttpClient::Send() { QIV_FORWARD(Send()); }
HRESULT HttpClient::SendText(const char* text) { QIV_FORWARD(SendText(text)); }
HRESULT HttpClient::SendBinary(const char* data, unsigned size) { QIV_FORWARD(SendBinary(data, size)); }
HRESULT HttpClient::GetStatus(LONG* status) { QIV_FORWARD(GetStatus(status)); }
HRESULT HttpClient::GetResponseHeader(const AnsiStr& name, AnsiStr& value) {
  QIV_FORWARD(GetResponseHeader(name, value));
}
HRESULT HttpClient::GetAllResponseHeaders(AnsiStr& headers) { QIV_FORWARD(GetAllResponseHeaders(headers)); }
HRESULT HttpClient::GetResponseText(AnsiStr& text) { QIV_FORWARD(GetResponseText(text)); }
HRESULT HttpClient::GetResponseFile(const QivGuiBase::File& file) { QIV_FORWARD(GetResponseFile(file)); }
HRESULT HttpClient::GetResponseStream(IStream** stream) { QIV_FORWARD(GetResponseStream(stream)); }
HRESULT HttpClient::Clear() { QIV_FORWARD(Clear()); }

#undef QIV_FORWARD

HRESULT HttpClient::SetSite(IUnknown* site) {
  if (client_ == nullptr) return E_POINTER;
  IObjectWithSite* withSite = nullptr;
  HRESULT result = client_->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite));
  if (FAILED(result)) return result;
  result = withSite->SetSite(site);
  withSite->Release();
  return result;
}

HRESULT HttpClient::AddRequestHeaders(const QivGuiBase::KVMap& headers) {
  if (client_ == nullptr) return E_POINTER;
  QivGuiBase::Array<AnsiStr> keys = headers.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = headers.GetValues();
  for (unsigned i = 0; i < keys.GetCount() && i < values.GetCount(); ++i) {
    HRESULT result = client_->SetRequestHeader(keys.Get(static_cast<int>(i)), values.Get(static_cast<int>(i)).ToStr());
    if (FAILED(result)) return result;
  }
  return S_OK;
}

LONG HttpClient::GetStatus() {
  LONG status = 0;
  if (client_ != nullptr) client_->GetStatus(&status);
  return status;
}

AnsiStr HttpClient::GetStatusText() {
  AnsiStr text;
  if (client_ != nullptr) client_->GetStatusText(text);
  return text;
}

AnsiStr HttpClient::GetLastErrorMessage() {
  AnsiStr message;
  if (client_ == nullptr || FAILED(client_->GetLastErrorMessage(message))) return AnsiStr();
  return message;
}

}  // namespace QivOssHttpCli
