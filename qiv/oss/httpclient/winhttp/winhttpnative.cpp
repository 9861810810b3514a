// The WinHTTP back end (client type 4): each request opens its own session, connection and request
// handles of the WinHTTP C interface, bound by name at run time, answers the server's and the
// proxy's challenges, reads the whole response and closes the handles again. It alone opens web
// sockets.
//
// It sends proxy credentials only when SetProxyCredentials gave them (never the URL's), and over
// plain http answers a Basic-only challenge with the 401 itself: Basic credentials go only over
// https.
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <new>

#include "plat/error.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/winhttp.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/oss/httpclient/client/backends_internal.h"
#include "qiv/oss/httpclient/client/httpclient.h"
#include "qiv/oss/httpclient/winhttp/websocket.h"
#include "qiv/oss/httpclient/winhttp/winhttperror_internal.h"

namespace QivOssHttpCli {

namespace {

using QivGuiBase::WideStr;

// The module, loaded on first need: "winhttp.dll", else "winhttp5.dll".
HMODULE WinHttpModule() {
  // The initializer of a static local runs once, even when several threads come first together. A
  // failed load is kept too: later calls get the same null and do not try again.
  static const HMODULE module = [] {
    HMODULE m = LoadLibraryA("winhttp.dll");
    if (m == nullptr) m = LoadLibraryA("winhttp5.dll");
    return m;
  }();
  return module;
}

// One pointer per entry point, looked up the first time it is used and kept for the process. A
// missing one fails the call with ERROR_INVALID_HANDLE.
#define QIV_WINHTTP_ENTRY(name)                                                                     \
  decltype(&::name) Bound_##name() {                                                                \
    static const auto fn = reinterpret_cast<decltype(&::name)>(                                    \
        WinHttpModule() != nullptr ? reinterpret_cast<void*>(GetProcAddress(WinHttpModule(), #name)) \
                                   : nullptr);                                                     \
    return fn;                                                                                      \
  }
// Each line defines a function Bound_<name> whose pointer type comes from the header's
// declaration. QIV_CALL can only name entry points listed here, so a new call needs its line
// first.
QIV_WINHTTP_ENTRY(WinHttpOpen)
QIV_WINHTTP_ENTRY(WinHttpCrackUrl)
QIV_WINHTTP_ENTRY(WinHttpConnect)
QIV_WINHTTP_ENTRY(WinHttpOpenRequest)
QIV_WINHTTP_ENTRY(WinHttpAddRequestHeaders)
QIV_WINHTTP_ENTRY(WinHttpSetOption)
QIV_WINHTTP_ENTRY(WinHttpSetTimeouts)
QIV_WINHTTP_ENTRY(WinHttpSetCredentials)
QIV_WINHTTP_ENTRY(WinHttpSendRequest)
QIV_WINHTTP_ENTRY(WinHttpWriteData)
QIV_WINHTTP_ENTRY(WinHttpReceiveResponse)
QIV_WINHTTP_ENTRY(WinHttpQueryHeaders)
QIV_WINHTTP_ENTRY(WinHttpQueryAuthSchemes)
QIV_WINHTTP_ENTRY(WinHttpQueryDataAvailable)
QIV_WINHTTP_ENTRY(WinHttpReadData)
QIV_WINHTTP_ENTRY(WinHttpCloseHandle)
QIV_WINHTTP_ENTRY(WinHttpGetIEProxyConfigForCurrentUser)
QIV_WINHTTP_ENTRY(WinHttpWebSocketCompleteUpgrade)
QIV_WINHTTP_ENTRY(WinHttpWebSocketSend)
QIV_WINHTTP_ENTRY(WinHttpWebSocketReceive)
QIV_WINHTTP_ENTRY(WinHttpWebSocketClose)
QIV_WINHTTP_ENTRY(WinHttpWebSocketQueryCloseStatus)
QIV_WINHTTP_ENTRY(WinHttpWebSocketShutdown)
#undef QIV_WINHTTP_ENTRY

// Calls a bound entry point; the failure value of its kind when it is missing.
#define QIV_CALL(name, failed, ...) \
  (Bound_##name() != nullptr ? Bound_##name()(__VA_ARGS__) : (SetLastError(ERROR_INVALID_HANDLE), failed))

constexpr unsigned long long kStreamLimit = 4294967295ull;
// The stream is read and sent in pieces of this many bytes, so memory use does not grow with the
// size of the body.
constexpr ULONG kBlock = 1048576;

LONG LastError() { return static_cast<LONG>(GetLastError()); }

// ---- the web socket ----

class HttpWebSocketWinHttp final : public QivGuiBase::Reference, public IQIVWebSocket {
 public:
  // Takes over the handle; the destructor closes it.
  explicit HttpWebSocketWinHttp(HINTERNET socket) : socket_(socket) {}
  // The output is null after a refusal, and a successful answer carries a reference of its own
  // that the caller has to release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IQIVWebSocket) return E_NOINTERFACE;
    *object = static_cast<IQIVWebSocket*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(Link()); }
  // The destructor is private, so objects end here. The count is held in a local because no member
  // may be touched after the delete.
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = UnlinkGet();
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT Send(int type, const void* data, unsigned length) override {
    // The numbers of the interface are those of WinHTTP, so 0, 1 and 3 pass unchanged; 7, for
    // example, is sent as 2, a whole UTF-8 message.
    auto mapped = static_cast<WINHTTP_WEB_SOCKET_BUFFER_TYPE>(type == 0 || type == 1 || type == 3 ? type : 2);
    return Result(QIV_CALL(WinHttpWebSocketSend, DWORD{ERROR_INVALID_HANDLE}, socket_, mapped, const_cast<void*>(data), length),
                  "WinHttpWebSocketSend");
  }
  HRESULT Receive(int* type, void* buffer, unsigned size, unsigned* count) override {
    // Both results have values before the call, so a failed or missing entry point gives the
    // caller type 2 and count 0 rather than leftovers. A type of 2 alone is therefore no sign of
    // success: the HRESULT decides.
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE got = WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE;
    DWORD error = QIV_CALL(WinHttpWebSocketReceive, DWORD{ERROR_INVALID_HANDLE}, socket_, buffer, size, &read, &got);
    // WinHTTP reports the peer's close frame as type 4, which becomes 2 here. With a count of 0 it
    // looks like an empty text message.
    if (type != nullptr) *type = got == 0 || got == 1 || got == 3 ? static_cast<int>(got) : 2;
    if (count != nullptr) *count = read;
    return Result(error, "WinHttpWebSocketReceive");
  }
  HRESULT Close(unsigned short status, const char* reason, short* peerStatus, QivGuiBase::AnsiStr* peerReason) override {
    const DWORD length = reason != nullptr ? static_cast<DWORD>(std::strlen(reason)) : 0;
    HRESULT hr = Result(QIV_CALL(WinHttpWebSocketClose, DWORD{ERROR_INVALID_HANDLE}, socket_, status, const_cast<char*>(reason), length),
                        "WinHttpWebSocketClose");
    // The close status is known only after the handshake has succeeded, and it is not asked for
    // when the caller wants neither output.
    if (FAILED(hr) || (peerStatus == nullptr && peerReason == nullptr)) return hr;
    USHORT got = 0;
    char text[1024];
    DWORD consumed = 0;
    hr = Result(QIV_CALL(WinHttpWebSocketQueryCloseStatus, DWORD{ERROR_INVALID_HANDLE}, socket_, &got, text, DWORD{sizeof text}, &consumed),
                "WinHttpWebSocketQueryCloseStatus");
    // The reason has no terminating zero, so its length comes from consumed. A length beyond the
    // buffer would read past it and gives an empty reason instead.
    if (peerReason != nullptr) *peerReason = QivGuiBase::AnsiStr(text, consumed <= sizeof text ? consumed : 0);
    if (peerStatus != nullptr) *peerStatus = static_cast<short>(got);
    return hr;
  }
  HRESULT Shutdown(unsigned short status, const char* reason) override {
    // A null reason goes with length 0, since strlen must not see a null pointer.
    const DWORD length = reason != nullptr ? static_cast<DWORD>(std::strlen(reason)) : 0;
    return Result(QIV_CALL(WinHttpWebSocketShutdown, DWORD{ERROR_INVALID_HANDLE}, socket_, status, const_cast<char*>(reason), length),
                  "WinHttpWebSocketShutdown");
  }
  HRESULT GetLastErrorMessage(QivGuiBase::AnsiStr& message) override {
    message = lastError_;
    return S_OK;
  }

 private:
  ~HttpWebSocketWinHttp() override {
    if (socket_ != nullptr) QIV_CALL(WinHttpCloseHandle, FALSE, socket_);
  }
  // The web socket functions return their error code directly instead of through GetLastError.
  // Every call to WinHTTP but the closing of the handle ends here, so the stored message speaks of
  // the latest one: a success clears what an earlier failure left.
  HRESULT Result(DWORD error, const char* label) {
    if (error == 0) {
      lastError_.Clear();
      return S_OK;
    }
    return SetWinHttpError(lastError_, static_cast<LONG>(error), label);
  }

  HINTERNET socket_;
  QivGuiBase::AnsiStr lastError_;
};

// ---- the back end ----

class HttpClientWinHTTPNative final : public HttpClientBase {
 public:
  // All ways of sending end in Request, which tells them apart by the argument that is not null. A
  // null text therefore sends a request without a body.
  HRESULT SendText(const char* text) override { return Request(text, nullptr, nullptr, nullptr); }
  HRESULT SendText(const char16_t* text) override { return Request(nullptr, text, nullptr, nullptr); }
  HRESULT SendStream(IStream* body) override { return Request(nullptr, nullptr, body, nullptr); }
  // The output is cleared before anything can fail; Request writes it only once the upgrade is
  // complete and the socket object exists.
  HRESULT OpenWebSocket(IQIVWebSocket** socket) override {
    if (socket == nullptr) return E_POINTER;
    *socket = nullptr;
    return Request(nullptr, nullptr, nullptr, socket);
  }
  HRESULT Clear() override { return HttpClientBase::Clear(); }
  HRESULT GetLastErrorMessage(AnsiStr& message) override {
    message = lastError_;
    return S_OK;
  }

 private:
  ~HttpClientWinHTTPNative() override = default;

  HRESULT Error(LONG code, const char* label) { return SetWinHttpError(lastError_, code, label); }
  HRESULT Request(const char* text, const char16_t* wide, IStream* stream, IQIVWebSocket** socket);
  HRESULT SendAndReceive(const char* text, const char16_t* wide, IStream* stream, bool& resend);
  HRESULT QueryHeader(DWORD level, AnsiStr& out);
  // Goes from the request up to the session, children before their parents. Setting each handle to
  // null makes a second call harmless and leaves nothing behind for the next request.
  void CloseHandles() {
    for (HINTERNET* h : {&request_, &connection_, &session_}) {
      if (*h != nullptr) QIV_CALL(WinHttpCloseHandle, FALSE, *h);
      *h = nullptr;
    }
  }

  // Set only while Request runs; it closes them before it returns, on failure too. An open web
  // socket does not use them but holds a handle of its own.
  HINTERNET session_ = nullptr, connection_ = nullptr, request_ = nullptr;
  AnsiStr lastError_;
};

// The configured proxy and bypass list of the user, empty when none.
void GetUserProxyConfig(WideStr& proxy, WideStr& bypass) {
  proxy = WideStr();
  bypass = WideStr();
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config;
  // Zeroed so that a string WinHTTP does not fill in stays null and is passed over below.
  std::memset(&config, 0, sizeof config);
  if (!QIV_CALL(WinHttpGetIEProxyConfigForCurrentUser, FALSE, &config)) return;
  if (config.lpszProxy != nullptr) proxy = WideStr(config.lpszProxy);
  if (config.lpszProxyBypass != nullptr) bypass = WideStr(config.lpszProxyBypass);
  // WinHTTP allocates these strings and leaves it to the caller to free them with GlobalFree. That
  // includes the automatic configuration address, which is not otherwise used here.
  for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
    if (text != nullptr) GlobalFree(text);
  }
}

// Tries a buffer on the stack first and allocates only when WinHTTP says that it is too small.
// Lengths are in bytes of UTF-16 text, hence the halving: "OK" comes back as length 4, which is 2
// units.
HRESULT HttpClientWinHTTPNative::QueryHeader(DWORD level, AnsiStr& out) {
  char16_t small[2048];
  DWORD length = sizeof small;
  if (QIV_CALL(WinHttpQueryHeaders, FALSE, request_, level, nullptr, small, &length, nullptr)) {
    out = AnsiStr(small, length / 2);
    return S_OK;
  }
  // Any other error is final. With this one, length now holds the number of bytes needed,
  // terminator included.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return Error(LastError(), "WinHttpQueryHeaders");
  // The size WinHTTP reported, bounded: no head of a real server comes near it.
  if (length > (16u << 20)) return Error(ERROR_NOT_ENOUGH_MEMORY, "WinHttpQueryHeaders");
  // One unit more than needed: a reported 5000 bytes gives 2501 units, or 5002 bytes, so the
  // second query fits.
  char16_t* large = new (std::nothrow) char16_t[length / 2 + 1];
  if (large == nullptr) return Error(ERROR_NOT_ENOUGH_MEMORY, "WinHttpQueryHeaders");
  HRESULT hr = S_OK;
  if (QIV_CALL(WinHttpQueryHeaders, FALSE, request_, level, nullptr, large, &length, nullptr)) {
    out = AnsiStr(large, length / 2);
  } else {
    hr = Error(LastError(), "WinHttpQueryHeaders");
  }
  delete[] large;
  return hr;
}

// One round of sending the request with its whole body and waiting for the head of the answer.
// S_OK with resend set means that WinHTTP wants the same request again and that no answer can be
// read yet. The body is taken from its start on every call, so the caller can simply repeat the
// call.
HRESULT HttpClientWinHTTPNative::SendAndReceive(const char* text, const char16_t* wide, IStream* stream, bool& resend) {
  resend = false;
  if (stream == nullptr) {
    const void* body = nullptr;
    DWORD length = 0;
    if (text != nullptr) {
      body = text;
      length = static_cast<DWORD>(std::strlen(text));
    } else if (wide != nullptr) {
      size_t units = 0;
      while (wide[units] != 0) ++units;
      // The text goes out as raw UTF-16 units without the terminating zero: three characters of
      // one unit each make 6 bytes.
      body = wide;
      length = static_cast<DWORD>(units * 2);
    }
    if (!QIV_CALL(WinHttpSendRequest, FALSE, request_, nullptr, 0, const_cast<void*>(body), length, length, 0))
      return Error(LastError(), "WinHttpSendRequest(STR)");
  } else {
    STATSTG stat;
    std::memset(&stat, 0, sizeof stat);
    HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) return Error(hr, "Stream::Stat");
    // This size is announced as the length of the whole body before the data is read, so the
    // stream has to deliver as many bytes as Stat reports. The length is a DWORD, hence the limit
    // checked next.
    const unsigned long long size = stat.cbSize.QuadPart;
    char label[128];
    if (size > kStreamLimit) {
      std::snprintf(label, sizeof label, "Stream size %llu exceeds limit %llu", size, kStreamLimit);
      return Error(E_FAIL, label);
    }
    // An earlier send in the authentication loop may have left the stream at its end; without the
    // seek the repeated request would announce a body and send none.
    LARGE_INTEGER start{};
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) {
      std::snprintf(label, sizeof label, "Stream seek set %llu failed", 0ull);
      return Error(E_FAIL, label);
    }
    char* buffer = new (std::nothrow) char[kBlock];
    if (buffer == nullptr) return Error(ERROR_NOT_ENOUGH_MEMORY, "Stream::Read(IStream)");
    ULONG got = 0;
    hr = stream->Read(buffer, kBlock, &got);
    if (FAILED(hr)) {
      delete[] buffer;
      return Error(hr, "Stream::Read(IStream)");
    }
    // The first block travels with the request itself, and the total length tells WinHTTP how much
    // will follow. A stream of 2621440 bytes sends 1048576 here, then 1048576 and 524288 through
    // WinHttpWriteData. An empty stream sends length 0 and no data.
    if (!QIV_CALL(WinHttpSendRequest, FALSE, request_, nullptr, 0, buffer, got, static_cast<DWORD>(size), 0)) {
      delete[] buffer;
      return Error(LastError(), "WinHttpSendRequest(IStream)");
    }
    // Read may signal the end by S_FALSE, perhaps together with a last piece, or by S_OK with no
    // bytes. The piece in hand is still sent; only the next read is left out.
    bool more = hr == S_OK && got != 0;
    while (more) {
      got = 0;
      hr = stream->Read(buffer, kBlock, &got);
      if (FAILED(hr)) {
        delete[] buffer;
        return Error(hr, "Stream::Read(IStream+)");
      }
      more = hr == S_OK && got != 0;
      if (got == 0) break;
      DWORD written = 0;
      if (!QIV_CALL(WinHttpWriteData, FALSE, request_, buffer, got, &written)) {
        delete[] buffer;
        return Error(LastError(), "WinHttpSendRequest(IStream+)");
      }
      // A short write counts as a failure, because the rest of the block would be missing from the
      // body.
      if (written < got) {
        std::snprintf(label, sizeof label, "WinHttpSendRequest: wrote %lu bytes of %lu bytes",
                      static_cast<unsigned long>(written), static_cast<unsigned long>(got));
        delete[] buffer;
        return Error(E_FAIL, label);
      }
    }
    delete[] buffer;
  }
  if (!QIV_CALL(WinHttpReceiveResponse, FALSE, request_, nullptr)) {
    // Not an error for the caller: WinHTTP asks for the same request again on the same handle, as
    // can happen in the course of authentication.
    if (GetLastError() == static_cast<DWORD>(ERROR_WINHTTP_RESEND_REQUEST)) {
      resend = true;
      return S_OK;
    }
    return Error(LastError(), "WinHttpReceiveResponse");
  }
  return S_OK;
}

// Each step runs only while hr is a success, so a failure falls through the later steps to the
// closing of the handles at the end. A new step needs the same guard. The one return in between,
// in the authentication loop, closes the handles itself.
HRESULT HttpClientWinHTTPNative::Request(const char* text, const char16_t* wide, IStream* stream, IQIVWebSocket** socket) {
  lastError_.Clear();
  HRESULT hr = S_OK;
  // 2. Proxy.
  DWORD access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  WideStr proxy, bypass;
  // When the user's configuration names no proxy, the access type stays at the default, as it does
  // when no proxy was set at all.
  if (proxySet_ && proxyMode_ == HttpClientProxyUser) {
    GetUserProxyConfig(proxy, bypass);
    if (proxy.GetLen() != 0) access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  } else if (proxySet_ && proxyMode_ == HttpClientProxyNone) {
    access = WINHTTP_ACCESS_TYPE_NO_PROXY;
  } else if (proxySet_ && proxyMode_ == HttpClientProxyNamed) {
    access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    proxy = WideStr(proxyServer_);
    bypass = WideStr(proxyBypass_);
  }
  // 3. The session.
  session_ = QIV_CALL(WinHttpOpen, HINTERNET{nullptr}, u"QIVHTTPCLI 23.0.3.0", access,
                      proxy.GetLen() != 0 ? proxy.GetStr() : nullptr, bypass.GetLen() != 0 ? bypass.GetStr() : nullptr, 0);
  if (session_ == nullptr) hr = Error(LastError(), "WinHttpOpen");
  // 4. The URL's parts.
  WideStr url(url_);
  URL_COMPONENTS parts;
  std::memset(&parts, 0, sizeof parts);
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer makes WinHttpCrackUrl return pointers into the given
  // string. The parts therefore live only as long as url, and they have no terminating zeros of
  // their own, so each is taken with its length.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (SUCCEEDED(hr) && !QIV_CALL(WinHttpCrackUrl, FALSE, url.GetStr(), 0, 0, &parts)) hr = Error(LastError(), "WinHttpCrackUrl");
  WideStr host, object;
  AnsiStr urlUser, urlPassword;
  if (SUCCEEDED(hr)) {
    host = WideStr(parts.lpszHostName, parts.dwHostNameLength);
    object = WideStr(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.dwExtraInfoLength != 0) object = object + WideStr(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (parts.dwUserNameLength != 0) urlUser = AnsiStr(parts.lpszUserName, parts.dwUserNameLength);
    if (parts.dwPasswordLength != 0) urlPassword = AnsiStr(parts.lpszPassword, parts.dwPasswordLength);
  }
  // Decides both whether the request uses TLS and whether Basic credentials may be sent to the
  // server.
  const bool secure = SUCCEEDED(hr) && parts.nScheme == INTERNET_SCHEME_HTTPS;
  // 5. The connection.
  if (SUCCEEDED(hr)) {
    connection_ = QIV_CALL(WinHttpConnect, HINTERNET{nullptr}, session_, host.GetStr(), parts.nPort, 0);
    if (connection_ == nullptr) hr = Error(LastError(), "WinHttpConnect");
  }
  // 6. The request; the URL goes as it is, unescaped.
  if (SUCCEEDED(hr)) {
    WideStr method(method_);
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (secure ? WINHTTP_FLAG_SECURE : 0);
    request_ = QIV_CALL(WinHttpOpenRequest, HINTERNET{nullptr}, connection_, method.GetStr(), object.GetStr(), u"HTTP/1.1",
                        nullptr, nullptr, flags);
    if (request_ == nullptr) hr = Error(LastError(), "WinHttpOpenRequest");
  }
  // 7. The caller's headers.
  for (const HttpHeader* h = requestHeaders_; SUCCEEDED(hr) && h != nullptr; h = h->next) {
    AnsiStr line;
    line.Append(h->name).Append(": ").Append(h->value).Append("\r\n");
    WideStr wideLine(line);
    if (wideLine.GetLen() != 0 &&
        !QIV_CALL(WinHttpAddRequestHeaders, FALSE, request_, wideLine.GetStr(), static_cast<DWORD>(-1),
                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      hr = Error(LastError(), "WinHttpAddRequestHeaders");
  }
  // 8. Options and time-outs.
  LONG value = 0;
  // The value of the option goes to WinHTTP as the flag bits themselves, without translation.
  if (SUCCEEDED(hr) && GetOption(HttpOptionIgnoreCertErrors, value) == S_OK) {
    DWORD flags = static_cast<DWORD>(value);
    if (!QIV_CALL(WinHttpSetOption, FALSE, request_, WINHTTP_OPTION_SECURITY_FLAGS, &flags, DWORD{sizeof flags}))
      hr = Error(LastError(), "WinHttpSetOption(WINHTTP_OPTION_SECURITY_FLAGS)");
  }
  if (SUCCEEDED(hr) && GetOption(HttpOptionAutoLogon, value) == S_OK) {
    // 0 gives medium and 1 gives low; any other value gives high, the level at which WinHTTP does
    // not log on with the user's own credentials by itself.
    DWORD level = value == 0 ? WINHTTP_AUTOLOGON_SECURITY_LEVEL_MEDIUM
                  : value == 1 ? WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW
                               : WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    if (!QIV_CALL(WinHttpSetOption, FALSE, request_, WINHTTP_OPTION_AUTOLOGON_POLICY, &level, DWORD{sizeof level}))
      hr = Error(LastError(), "WinHttpSetOption(WINHTTP_OPTION_AUTOLOGON_POLICY)");
  }
  if (SUCCEEDED(hr) && timeoutsSet_ &&
      !QIV_CALL(WinHttpSetTimeouts, FALSE, request_, static_cast<int>(resolveTimeout_), static_cast<int>(connectTimeout_),
                static_cast<int>(sendTimeout_), static_cast<int>(receiveTimeout_)))
    hr = Error(LastError(), "WinHttpSetOption(WinHttpSetTimeouts)");
  // 9. Credentials: the given ones, else the URL's for the server. Only credentials given for the
  // proxy go to it: the server's secret is never handed to a proxy.
  const AnsiStr& user = user_.IsValid() ? user_ : urlUser;
  // Depends on the user name, not on the password: a given name without a password must not be
  // paired with the password from the URL.
  const AnsiStr& password = user_.IsValid() ? password_ : urlPassword;
  WideStr wideUser(user), widePassword(password), proxyUser(proxyUser_), proxyPassword(proxyPassword_);
  // 10. The upgrade.
  if (SUCCEEDED(hr) && socket != nullptr &&
      !QIV_CALL(WinHttpSetOption, FALSE, request_, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, DWORD{0}))
    hr = Error(LastError(), "WinHttpSetOption(WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET)");
  // 11. The authentication loop: at most three sends per kind of challenge.
  bool done = false;
  // The two kinds are counted apart. Answers of 407, 407, 401, 401 and then 200 take five passes,
  // while a third 401 or a third 407 ends the loop and stands as the result.
  int serverChallenges = 0, proxyChallenges = 0;
  DWORD proxyScheme = 0;
  DWORD status = 0;
  bool statusKnown = false;
  while (SUCCEEDED(hr) && !done) {
    // Once a proxy has asked, its credentials are set again before every further send, since the
    // proxy may ask anew after the server's own challenge. proxyScheme is 0 until the first 407.
    if (proxyScheme != 0 &&
        !QIV_CALL(WinHttpSetCredentials, FALSE, request_, WINHTTP_AUTH_TARGET_PROXY, proxyScheme,
                  proxyUser.GetLen() != 0 ? proxyUser.GetStr() : nullptr,
                  proxyPassword.GetLen() != 0 ? proxyPassword.GetStr() : nullptr, nullptr)) {
      hr = Error(LastError(), "WinHttpSetCredentials");
      break;
    }
    bool resend = true;
    // The limit of 16 keeps a request that WinHTTP wants repeated again and again from looping for
    // ever. These repeats do not count as challenges.
    for (int round = 0; SUCCEEDED(hr) && resend && round < 16; ++round) hr = SendAndReceive(text, wide, stream, resend);
    if (FAILED(hr)) break;
    DWORD code = 0, size = sizeof code;
    if (!QIV_CALL(WinHttpQueryHeaders, FALSE, request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr, &code,
                  &size, nullptr)) {
      hr = Error(LastError(), "WinHttpQueryHeaders(WINHTTP_QUERY_STATUS_CODE)");
      // Reports the status of the previous pass, such as the 401 that led to this send, or 0 when
      // no answer was ever read.
      status_ = statusKnown ? static_cast<LONG>(status) : 0;
      CloseHandles();
      return hr;
    }
    status = code;
    statusKnown = true;
    DWORD supported = 0, first = 0, target = 0;
    if (status == 101 || status == 200) {
      done = true;
    } else if (status == 401) {
      ++serverChallenges;
      if (!QIV_CALL(WinHttpQueryAuthSchemes, FALSE, request_, &supported, &first, &target)) {
        // No scheme offered: the answer stands.
        done = true;
      } else {
        // Over plain http Basic would show the password to anyone on the way: another scheme the
        // server offers, or the 401 stands.
        DWORD scheme = first;
        // If the server offers Basic and Digest and Basic comes first, Digest is used. If it
        // offers Basic alone, scheme becomes 0 and the caller gets the 401.
        if (!secure && scheme == WINHTTP_AUTH_SCHEME_BASIC) {
          scheme = (supported & WINHTTP_AUTH_SCHEME_DIGEST) != 0 ? WINHTTP_AUTH_SCHEME_DIGEST : 0;
        }
        // Without a user name another send would only bring the same 401.
        if (scheme == 0 || !user.IsValid()) {
          done = true;
        } else if (!QIV_CALL(WinHttpSetCredentials, FALSE, request_, WINHTTP_AUTH_TARGET_SERVER, scheme, wideUser.GetStr(),
                             widePassword.GetLen() != 0 ? widePassword.GetStr() : nullptr, nullptr)) {
          hr = Error(LastError(), "WinHttpSetCredentials(401 Server Authentication Required)");
        }
        // Checked after the credentials are set, so those of the third challenge are not sent any
        // more.
        if (serverChallenges >= 3) done = true;
      }
    } else if (status == 407) {
      ++proxyChallenges;
      if (!QIV_CALL(WinHttpQueryAuthSchemes, FALSE, request_, &supported, &first, &target)) {
        done = true;
      } else {
        // Only remembered here; the credentials are set at the top of the next pass.
        proxyScheme = first;
        if (proxyChallenges >= 3 || !proxyUser_.IsValid()) done = true;
      }
    } else {
      done = true;
    }
  }
  // 12. Status and status text.
  if (statusKnown) status_ = static_cast<LONG>(status);
  if (SUCCEEDED(hr)) {
    hr = QueryHeader(WINHTTP_QUERY_STATUS_TEXT, statusText_);
  }
  if (SUCCEEDED(hr) && socket != nullptr) {
    // 13, web socket: only a switch of protocols gives one.
    if (status != 101) {
      char label[256];
      // The label carries the server's own text, as in "Invalid status: 200 OK"; snprintf cuts a
      // long one to the buffer. The headers and the body of such an answer are not read.
      std::snprintf(label, sizeof label, "Invalid status: %ld %s", static_cast<long>(status), statusText_.GetStr());
      hr = Error(E_FAIL, label);
    } else {
      // The upgrade gives a new handle apart from the request's. From here on it needs an owner:
      // the socket object, or the close below when that object cannot be allocated.
      HINTERNET handle = QIV_CALL(WinHttpWebSocketCompleteUpgrade, HINTERNET{nullptr}, request_, 0);
      if (handle == nullptr) {
        hr = Error(LastError(), "WinHttpWebSocketCompleteUpgrade");
      } else {
        auto* made = new (std::nothrow) HttpWebSocketWinHttp(handle);
        if (made == nullptr) {
          QIV_CALL(WinHttpCloseHandle, FALSE, handle);
          hr = Error(ERROR_NOT_ENOUGH_MEMORY, "Alloc HttpWebSocketWinHttp");
        } else {
          *socket = made;
        }
      }
    }
  } else if (SUCCEEDED(hr)) {
    // 13. The response headers; without them the request still stands.
    AnsiStr raw;
    if (SUCCEEDED(QueryHeader(WINHTTP_QUERY_RAW_HEADERS_CRLF, raw))) {
      // Failing to read the headers does not fail the request, so the message that QueryHeader
      // stored must not outlive it; the other branch clears it for that reason.
      lastError_.Clear();
      const char* at = raw.GetStr();
      const char* end = at + raw.GetLen();
      while (at < end) {
        const char* lineEnd = at;
        while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        const char* colon = static_cast<const char*>(std::memchr(at, ':', static_cast<size_t>(lineEnd - at)));
        if (colon != nullptr) {
          AnsiStr name = QivGuiBase::CleanStr(AnsiStr(at, static_cast<unsigned>(colon - at)));
          AnsiStr headerValue = QivGuiBase::CleanStr(AnsiStr(colon + 1, static_cast<unsigned>(lineEnd - colon - 1)));
          if (name.IsValid()) AppendResponseHeader(name, headerValue);
        }
        at = lineEnd;
        // Accepts CR LF as well as either one alone. If the line stopped before the end, at least
        // one of the two is skipped, so the loop always moves on.
        if (at < end && *at == '\r') ++at;
        if (at < end && *at == '\n') ++at;
      }
    } else {
      lastError_.Clear();
    }
    // 14. The body, one chunk per piece announced.
    for (;;) {
      DWORD available = 0;
      if (!QIV_CALL(WinHttpQueryDataAvailable, FALSE, request_, &available)) {
        hr = Error(LastError(), "WinHttpQueryDataAvailable");
        break;
      }
      // Zero bytes available means that the response is complete; it is the normal way out of the
      // loop.
      if (available == 0) break;
      char* piece = new (std::nothrow) char[available];
      if (piece == nullptr) {
        char label[64];
        std::snprintf(label, sizeof label, "Alloc HttpClientChunk(%ld)", static_cast<long>(available));
        hr = Error(ERROR_NOT_ENOUGH_MEMORY, label);
        break;
      }
      DWORD read = 0;
      if (!QIV_CALL(WinHttpReadData, FALSE, request_, piece, available, &read)) {
        delete[] piece;
        hr = Error(LastError(), "WinHttpReadData");
        break;
      }
      // Only the bytes really read are kept, which may be fewer than were announced. The buffer is
      // freed here whether or not the chunk was kept.
      bool kept = AppendBodyChunk(piece, static_cast<LONG>(read));
      delete[] piece;
      if (!kept) {
        char label[64];
        std::snprintf(label, sizeof label, "Alloc HttpClientChunk(%ld)", static_cast<long>(available));
        hr = Error(ERROR_NOT_ENOUGH_MEMORY, label);
        break;
      }
      if (read == 0) break;
    }
  }
  // 15. Always: the handles go.
  CloseHandles();
  return hr;
}

#undef QIV_CALL

}  // namespace

// Gives null when there is no memory, as this new does not throw; the caller has to check.
HttpClientBase* CreateWinHttpNativeClient() { return new (std::nothrow) HttpClientWinHTTPNative(); }

}  // namespace QivOssHttpCli
