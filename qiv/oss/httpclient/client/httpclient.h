// The HTTP client: one request at a time, its whole response kept in memory. Callers hold an
// HttpClient handle, choose a back end once with Init and drive the request through the handle; every
// back end implements IQIVHttpClient on HttpClientBase, which keeps the request description and the
// response store. Texts are UTF-8.
//
// A response is kept whole in memory, copied once into blocks that grow with it (64 KiB to 16 MiB),
// and a body beyond 1 GiB ends the transfer with an error: the handle is for the suite's server
// answers, not bulk downloads. A body read as 8-bit text ends at its first NUL byte; as a file or a
// stream it is whole.
#pragma once

#include "plat/com.h"
#include "plat/types.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/oss/httpclient/export.h"

namespace QivOssHttpCli {

using QivGuiBase::AnsiStr;

enum _HttpClientType : int {
  HttpClientWinHttpCom = 0,
  HttpClientXmlHttp = 1,
  HttpClientXmlHttp2 = 2,
  HttpClientServerXmlHttp = 3,
  HttpClientWinHttp = 4,
  HttpClientWinHttpCom2 = 5,
  HttpClientLibCurlReuse = 6,
};

enum _HttpClientProxyMode : int {
  HttpClientProxyDefault = 0,
  HttpClientProxyUser = 1,
  HttpClientProxyNone = 2,
  HttpClientProxyNamed = 3,
};

// The numbered options; the type of each is fixed (IsBoolOption, IsIntOption, IsTextOption).
enum _HttpClientOption : int {
  HttpOptionIgnoreCertErrors = 1,      // integer
  HttpOptionAutoLogon = 2,             // integer
  HttpOptionSelectCertificate = 3,     // text
  HttpOptionClientCertificate = 4,     // text
  HttpOptionPassEmptyCertificate = 5,  // yes/no
  HttpOptionPrivateKey = 6,            // text
  HttpOptionKeyPassPhrase = 7,         // text
  HttpOptionCaFile = 8,                // text
  HttpOptionVerifyHost = 9,            // yes/no
  HttpOptionVerifyPeer = 10,           // yes/no
  HttpOptionFollowRedirects = 11,      // yes/no
  HttpOptionMaxRedirects = 12,         // integer
  HttpOptionShareCaches = 13,          // yes/no
  HttpOptionCertificateType = 14,      // integer
  HttpOptionTcpKeepAlive = 15,         // yes/no
};

// The HRESULT of ERROR_NOT_FOUND: an option that is not set, a file to send that does not exist.
constexpr HRESULT kHttpNotFound = static_cast<HRESULT>(0x80070490L);

// A web socket of the WinHTTP back end; no back end of this build opens one.
struct IQIVWebSocket;

// {887940F0-EF56-470E-A3C9-A384014C4017}
inline constexpr IID IID_IQIVHttpClient = {0x887940F0u, 0xEF56u, 0x470Eu, {0xA3, 0xC9, 0xA3, 0x84, 0x01, 0x4C, 0x40, 0x17}};

// The operations in slot order.
struct IQIVHttpClient : public IUnknown {
  virtual HRESULT Open(const AnsiStr& method, const AnsiStr& url, bool asynchronous) = 0;
  virtual HRESULT SetCredentials(const AnsiStr& user, const AnsiStr& password) = 0;
  virtual HRESULT SetProxyCredentials(const AnsiStr& user, const AnsiStr& password) = 0;
  virtual HRESULT SetProxy(_HttpClientProxyMode mode, const AnsiStr& server, const AnsiStr& bypass) = 0;
  virtual HRESULT SetRequestHeader(const AnsiStr& name, const AnsiStr& value) = 0;
  virtual HRESULT SetTimeouts(LONG resolve, LONG connect, LONG send, LONG receive) = 0;
  virtual HRESULT Send() = 0;
  virtual HRESULT SendText(const char* text) = 0;
  virtual HRESULT SendText(const char16_t* text) = 0;
  virtual HRESULT SendFile(const QivGuiBase::File& file) = 0;
  virtual HRESULT SendStream(IStream* body) = 0;
  virtual HRESULT SendBinary(const char* data, unsigned size) = 0;
  virtual HRESULT OpenWebSocket(IQIVWebSocket** socket) = 0;
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT GetStatus(LONG* status) = 0;
  virtual HRESULT GetStatusText(AnsiStr& text) = 0;
  virtual HRESULT GetResponseHeader(const AnsiStr& name, AnsiStr& value) = 0;
  virtual HRESULT GetAllResponseHeaders(AnsiStr& headers) = 0;
  virtual HRESULT GetResponseText(AnsiStr& text) = 0;
  virtual HRESULT GetResponseText(QivGuiBase::WideStr& text) = 0;
  virtual HRESULT GetResponseFile(const QivGuiBase::File& file) = 0;
  virtual HRESULT GetResponseStream(IStream** stream) = 0;
  virtual HRESULT SetOption(_HttpClientOption option, bool value) = 0;
  virtual HRESULT SetOption(_HttpClientOption option, LONG value) = 0;
  virtual HRESULT SetOption(_HttpClientOption option, const AnsiStr& value) = 0;
  virtual HRESULT GetOption(_HttpClientOption option, bool& value) = 0;
  virtual HRESULT GetOption(_HttpClientOption option, LONG& value) = 0;
  virtual HRESULT GetOption(_HttpClientOption option, AnsiStr& value) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT GetLastErrorMessage(AnsiStr& message) = 0;
  virtual HRESULT IsCertificateError(bool& certificateError) = 0;
  virtual ~IQIVHttpClient() = default;
  virtual HRESULT IsBoolOption(_HttpClientOption option) = 0;
  virtual HRESULT IsIntOption(_HttpClientOption option) = 0;
  virtual HRESULT IsTextOption(_HttpClientOption option) = 0;
};

// One piece of a response body as a back end read it; the chunk owns its buffer.
struct HttpBodyChunk {
  HttpBodyChunk* next;
  char* data;
  LONG size;
};

// A name and value of a request or response header.
struct HttpHeader {
  HttpHeader* next;
  AnsiStr name;
  AnsiStr value;
};

// ASCII letters compared without case; every other byte as it is. Header names are ASCII, and the
// thread locale's case rules (Turkish dotted and dotless i) must not make two names differ.
QIVHTTPCLI_API bool HeaderNameEquals(const char* a, const char* b);

// The common implementation of every back end.
class QIVHTTPCLI_API HttpClientBase : public QivGuiBase::Reference, public IQIVHttpClient, public IObjectWithSite {
 public:
  HttpClientBase();

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT Open(const AnsiStr& method, const AnsiStr& url, bool asynchronous) override;
  HRESULT SetCredentials(const AnsiStr& user, const AnsiStr& password) override;
  HRESULT SetProxyCredentials(const AnsiStr& user, const AnsiStr& password) override;
  HRESULT SetProxy(_HttpClientProxyMode mode, const AnsiStr& server, const AnsiStr& bypass) override;
  HRESULT SetRequestHeader(const AnsiStr& name, const AnsiStr& value) override;
  HRESULT SetTimeouts(LONG resolve, LONG connect, LONG send, LONG receive) override;
  HRESULT Send() override;
  HRESULT SendText(const char* text) override;
  HRESULT SendText(const char16_t* text) override;
  HRESULT SendFile(const QivGuiBase::File& file) override;
  HRESULT SendStream(IStream* body) override;
  HRESULT SendBinary(const char* data, unsigned size) override;
  HRESULT OpenWebSocket(IQIVWebSocket** socket) override;
  HRESULT Reserved1() override;
  HRESULT Reserved2() override;
  HRESULT Abort() override;
  HRESULT GetStatus(LONG* status) override;
  HRESULT GetStatusText(AnsiStr& text) override;
  HRESULT GetResponseHeader(const AnsiStr& name, AnsiStr& value) override;
  HRESULT GetAllResponseHeaders(AnsiStr& headers) override;
  HRESULT GetResponseText(AnsiStr& text) override;
  HRESULT GetResponseText(QivGuiBase::WideStr& text) override;
  HRESULT GetResponseFile(const QivGuiBase::File& file) override;
  HRESULT GetResponseStream(IStream** stream) override;
  HRESULT SetOption(_HttpClientOption option, bool value) override;
  HRESULT SetOption(_HttpClientOption option, LONG value) override;
  HRESULT SetOption(_HttpClientOption option, const AnsiStr& value) override;
  HRESULT GetOption(_HttpClientOption option, bool& value) override;
  HRESULT GetOption(_HttpClientOption option, LONG& value) override;
  HRESULT GetOption(_HttpClientOption option, AnsiStr& value) override;
  HRESULT Clear() override;
  HRESULT IsCertificateError(bool& certificateError) override;
  ~HttpClientBase() override;
  HRESULT IsBoolOption(_HttpClientOption option) override;
  HRESULT IsIntOption(_HttpClientOption option) override;
  HRESULT IsTextOption(_HttpClientOption option) override;

  HRESULT SetSite(IUnknown* site) override;
  HRESULT GetSite(REFIID riid, void** site) override;

  // What the back ends and the body streams read and fill.
  const HttpBodyChunk* GetBody() const { return bodyHead_; }
  unsigned long long GetBodySize() const { return bodySize_; }
  // Appends a copy of the bytes: into the room left in the last chunk, the rest into a new chunk
  // whose size grows with the body, so a large body is copied once and held in few blocks. False
  // when memory ran out (nothing appended).
  bool AppendBodyChunk(const void* data, LONG size);
  bool AppendResponseHeader(const AnsiStr& name, const AnsiStr& value);
  // Forgets the headers received so far (a new response began).
  void ClearResponseHeaders();
  // Forgets the whole response: status, status text, headers and body.
  void ClearResponse();
  const HttpHeader* GetRequestHeaders() const { return requestHeaders_; }
  const HttpHeader* GetResponseHeaders() const { return responseHeaders_; }

 protected:
  IUnknown* site_ = nullptr;
  AnsiStr method_;
  AnsiStr url_;
  bool asynchronous_ = false;
  AnsiStr user_;
  AnsiStr password_;
  AnsiStr proxyUser_;
  AnsiStr proxyPassword_;
  bool proxySet_ = false;
  _HttpClientProxyMode proxyMode_ = HttpClientProxyDefault;
  AnsiStr proxyServer_;
  AnsiStr proxyBypass_;
  bool timeoutsSet_ = false;
  DWORD resolveTimeout_ = 300000;
  DWORD connectTimeout_ = 300000;
  DWORD sendTimeout_ = 300000;
  DWORD receiveTimeout_ = 300000;
  HttpHeader* requestHeaders_ = nullptr;
  HttpHeader* responseHeaders_ = nullptr;
  QivGuiBase::Map<int, AnsiStr> textOptions_;
  QivGuiBase::Map<int, LONG> intOptions_;
  QivGuiBase::Map<int, bool> boolOptions_;
  LONG status_ = 0;
  AnsiStr statusText_;
  HttpBodyChunk* bodyHead_ = nullptr;
  HttpBodyChunk* bodyTail_ = nullptr;
  LONG bodyTailRoom_ = 0;  // the bytes allocated beyond the last chunk's size
  unsigned long long bodySize_ = 0;

 private:
  void FreeBody();
};

// The handle callers hold: one counted pointer to a back end, null until Init succeeds.
class QIVHTTPCLI_API HttpClient {
 public:
  HttpClient() = default;
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HRESULT Init(_HttpClientType type);
  HRESULT Open(const AnsiStr& method, const AnsiStr& url, bool asynchronous = false);
  HRESULT SetProxy(_HttpClientProxyMode mode, const AnsiStr& server, const AnsiStr& bypass);
  HRESULT SetRequestHeader(const AnsiStr& name, const AnsiStr& value);
  // One SetRequestHeader per entry, the value's short text (Val::ToStr); stops at the first failure.
  HRESULT AddRequestHeaders(const QivGuiBase::KVMap& headers);
  HRESULT SetOption(_HttpClientOption option, bool value);
  HRESULT SetSite(IUnknown* site);
  HRESULT Send();
  HRESULT SendText(const char* text);
  HRESULT SendBinary(const char* data, unsigned size);
  HRESULT GetStatus(LONG* status);
  // 0 on an empty handle.
  LONG GetStatus();
  // Empty on an empty handle.
  AnsiStr GetStatusText();
  HRESULT GetResponseHeader(const AnsiStr& name, AnsiStr& value);
  HRESULT GetAllResponseHeaders(AnsiStr& headers);
  HRESULT GetResponseText(AnsiStr& text);
  HRESULT GetResponseFile(const QivGuiBase::File& file);
  HRESULT GetResponseStream(IStream** stream);
  HRESULT Clear();
  AnsiStr GetLastErrorMessage();

  // The back end itself (no new reference), for the settings the handle does not forward.
  IQIVHttpClient* Get() const { return client_; }

 protected:
  IQIVHttpClient* client_ = nullptr;
};

// The same single-pointer handle that the desktop client keeps on its stack.
class QIVHTTPCLI_API HttpClientIO : public HttpClient {};

}  // namespace QivOssHttpCli
