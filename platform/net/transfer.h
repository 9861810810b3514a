// One HTTP exchange over libcurl, as the layer's request objects (XMLHTTP, WinHttpRequest) and its
// WinHTTP entry points perform it. The rules every caller gets, whatever it asks for:
// - only http and https, also on redirects; at most 10 redirects, and none unless asked for;
// - credentials are offered for the schemes the caller allows (Basic alone goes at once, as after a
//   challenge); Basic only over https (over plain http only the
//   other schemes the server offers); credentials never follow a redirect to another host;
// - proxy credentials go only to a proxy, and only those given for it.
// - a TLS peer's certificate is checked against the roots the layer trusts (plat/wincrypt.h: the
//   directory QIVPLAT_CERT_ROOTS names, else the system's, and the layer's own root store).
// Failures are Windows errors of the 12xxx range (ERROR_WINHTTP_*), 0 is success.
//
// The request objects perform each send synchronously, also when opened asynchronously; they answer
// Basic and Digest challenges only (no NTLM or Negotiate, so the auto-logon policy has no effect),
// present no client certificate and keep a response body of at most 1 GiB. Only the client object's
// default proxy is the user's configuration; the others connect directly unless told.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plat/com.h"

namespace QivPlatNet {

constexpr unsigned long kErrorTimeout = 12002;
constexpr unsigned long kErrorInternal = 12004;
constexpr unsigned long kErrorInvalidUrl = 12005;
constexpr unsigned long kErrorUnrecognizedScheme = 12006;
constexpr unsigned long kErrorNameNotResolved = 12007;
constexpr unsigned long kErrorOperationCancelled = 12017;
constexpr unsigned long kErrorCannotConnect = 12029;
constexpr unsigned long kErrorConnectionError = 12030;
constexpr unsigned long kErrorRedirectFailed = 12156;
constexpr unsigned long kErrorSecureFailure = 12175;
constexpr unsigned long kErrorInvalidServerResponse = 12152;

enum class ProxyKind { Direct, Named };

// What the server's authentication challenges may be answered with.
constexpr unsigned kSchemeBasic = 0x1;
constexpr unsigned kSchemeDigest = 0x8;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they go out
  // The body: bytes, or a stream of streamSize bytes read from its current position (or none).
  std::string body;
  IStream* stream = nullptr;
  uint64_t streamSize = 0;
  // Or a file of fileSize bytes, read from its start (a spooled body).
  std::FILE* file = nullptr;
  uint64_t fileSize = 0;
  std::string user, password;
  unsigned schemes = kSchemeBasic | kSchemeDigest;  // which challenges the credentials may answer
  ProxyKind proxy = ProxyKind::Direct;
  std::string proxyServer, proxyBypass;
  std::string proxyUser, proxyPassword;
  unsigned resolveMs = 0, connectMs = 60000, sendMs = 30000, receiveMs = 30000;  // 0: no limit
  bool followRedirects = false;
  bool useCookieStore = false;  // the user's cookie store is read before and written after
  unsigned long ignoreCertErrors = 0;  // SECURITY_FLAG_IGNORE_* of WinHTTP
  // When set, turning it true ends the exchange within a second (kErrorOperationCancelled).
  const std::atomic<bool>* cancel = nullptr;
  // When set, told on the transferring thread that bytes moved (uploading: of the body): when the
  // first move, then at most every 2 s of the layer's clock; a silent exchange tells nothing.
  std::function<void(bool uploading)> onData;
  // When set, the body of the last response goes to it piece by piece as it arrives, on the
  // transferring thread, and not into the response (whose status and head are filled before the first
  // piece); false ends the exchange (kErrorOperationCancelled). No size limit holds for such a body.
  std::function<bool(const char* data, size_t length)> onBody;
};

struct Response {
  long status = 0;
  std::string statusText;
  std::string headers;  // the raw head of the last response, lines ending in CR LF, status line first
  std::string body;
  std::string finalUrl;
  unsigned offeredSchemes = 0;   // the schemes the last 401 offered (kScheme*)
  unsigned firstScheme = 0;      // the first of them
  unsigned proxySchemes = 0;     // the same for the last 407
  unsigned firstProxyScheme = 0;
};

// Performs the exchange; 0 or a 12xxx error (the response then holds what arrived).
unsigned long Perform(const Request& request, Response& response);

// Schemes of WWW-Authenticate or Proxy-Authenticate lines in a raw head: all of them, and the first.
void ChallengeSchemes(const std::string& head, bool proxy, unsigned& all, unsigned& first);

// The user's proxy configuration from the layer's registry (Internet Settings of HKEY_CURRENT_USER):
// false when no proxy is switched on.
bool UserProxy(std::string& server, std::string& bypass);

// ASCII words such as header names and schemes, compared without case.
bool SameNoCase(std::string_view a, std::string_view b);
// The text without the spaces, tabs and line ends around it.
std::string Trim(const std::string& text);

// The text of a Windows error code from the layer's message table, without its line end.
std::u16string ErrorText(unsigned long code);

}  // namespace QivPlatNet
