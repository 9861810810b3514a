// One HTTP exchange over libcurl: see transfer.h.
#include "net/transfer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstring>
#include <mutex>

#include "kernel/text.h"
#include "net/cookiestore.h"
#include "plat/clock.h"
#include "plat/message.h"
#include "plat/registry.h"
#include "security/cert_internal.h"

namespace QivPlatNet {

namespace {

// A response body is kept in memory by every caller: beyond this the exchange is broken off.
constexpr size_t kBodyLimit = size_t{1} << 30;
// The head of one response; a longer one is no HTTP server's.
constexpr size_t kHeadLimit = size_t{1} << 20;

// curl_global_init must have finished before the first handle is made. call_once lets simultaneous
// first exchanges wait for the one that runs it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Folds ASCII letters only and ignores the locale, as protocol words and header names need.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  }
  return true;
}


// What the libcurl callbacks of one exchange share. It lives on Perform's stack and reaches them
// as their user pointer. The flags record why a callback stopped the transfer, because libcurl's
// own code does not tell those reasons apart.
struct Exchange {
  const Request* request;
  Response* response;
  CURL* curl = nullptr;
  bool tooLarge = false;
  bool readFailed = false;
  bool bodyRefused = false;
};

// What libcurl reads at once of a body handed on in pieces: fewer, larger pieces.
constexpr long kPieceBuffer = 128 * 1024;

// Called by libcurl for one header line at a time. Returning anything but the full length breaks
// the transfer off.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  std::string line(data, length);
  // Each response of the exchange (a challenge, a redirect, an interim 100) starts a new head; the
  // caller sees the last one.
  if (StartsWithNoCase(line, "HTTP/")) {
    exchange->response->headers.clear();
    std::string status = line;
    while (!status.empty() && (status.back() == '\r' || status.back() == '\n')) status.pop_back();
    // In "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, so the text is "Not Found". A status
    // line without a second blank gives an empty text.
    size_t first = status.find(' ');
    size_t second = first == std::string::npos ? std::string::npos : status.find(' ', first + 1);
    exchange->response->statusText = second == std::string::npos ? std::string() : status.substr(second + 1);
  }
  // Tested before appending, so the stored head never exceeds the limit. The resulting write error
  // has no flag and reaches the caller as kErrorConnectionError.
  if (exchange->response->headers.size() + length > kHeadLimit) return 0;
  exchange->response->headers.append(line);
  return length;
}

// Takes the body in one of two ways: with onBody set each piece goes to the caller and
// response.body stays empty, otherwise the pieces are collected in memory.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (exchange->request->onBody) {
    long status = 0;
    curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
    // Set before the piece is handed on, so that the caller's onBody can already see the status;
    // Perform sets it again only after the transfer.
    exchange->response->status = status;
    if (length != 0 && !exchange->request->onBody(data, length)) {
      exchange->bodyRefused = true;
      return 0;
    }
    return length;
  }
  // Exactly 1 GiB still passes; the byte after it sets tooLarge, which Perform reports as
  // kErrorInternal.
  if (exchange->response->body.size() + length > kBodyLimit) {
    exchange->tooLarge = true;
    return 0;
  }
  exchange->response->body.append(data, length);
  return length;
}

// Supplies the request body from the file or, without one, from the stream. Perform installs it
// only when one of the two is set, so the stream is not null once the file has been ruled out.
// Returning 0 tells libcurl that the body has ended.
size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t want = size * count;
  if (exchange->request->file != nullptr) {
    size_t got = std::fread(buffer, 1, want, exchange->request->file);
    // A short read is normal at the end of the file; only ferror separates it from a failed one.
    if (got < want && std::ferror(exchange->request->file)) {
      exchange->readFailed = true;
      return CURL_READFUNC_ABORT;
    }
    return got;
  }
  ULONG got = 0;
  // Read counts in a 32-bit ULONG, so a larger request is capped. Delivering less than libcurl
  // asked for is allowed, as it simply calls again.
  HRESULT result = exchange->request->stream->Read(buffer, static_cast<ULONG>(want > 0x7FFFFFFF ? 0x7FFFFFFF : want), &got);
  if (FAILED(result)) {
    exchange->readFailed = true;
    return CURL_READFUNC_ABORT;
  }
  return got;
}

// Rewinds the body stream when libcurl must send it again (after a challenge or a redirect).
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* exchange = static_cast<Exchange*>(user);
  if (origin == SEEK_SET && exchange->request->file != nullptr)
    return fseeko(exchange->request->file, offset, SEEK_SET) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  // Only absolute positions are served. CANTSEEK lets libcurl look for another way to go on,
  // whereas FAIL ends the transfer.
  if (origin != SEEK_SET || exchange->request->stream == nullptr) return CURL_SEEKFUNC_CANTSEEK;
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  return SUCCEEDED(exchange->request->stream->Seek(to, STREAM_SEEK_SET, nullptr)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// libcurl calls this at least once a second, also while nothing moves.
// What the progress callback of one exchange keeps.
struct TransferWatch {
  const Request* request;
  // The byte counts at the last onData notice, not at the last callback.
  curl_off_t down = 0, up = 0;
  uint64_t toldNs = 0;
  // While false, the first movement is reported at once, whatever the clock says.
  bool told = false;
};

constexpr uint64_t kDataNoticeNs = 2000000000ull;

// Serves cancelling and progress notices. A non-zero return makes libcurl stop with
// CURLE_ABORTED_BY_CALLBACK, which ErrorOf turns into kErrorOperationCancelled. Cancelling is
// checked first and on each call, so the pause between notices does not delay it.
int OnTransferInfo(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* watch = static_cast<TransferWatch*>(user);
  const Request& request = *watch->request;
  if (request.cancel != nullptr && request.cancel->load()) return 1;
  if (request.onData && (down != watch->down || up != watch->up)) {
    const uint64_t now = QivPlat::MonotonicNanoseconds();
    // Movement inside the two seconds is not lost: down and up keep their old values, so a later
    // callback still sees the difference. After a notice at 0 s, bytes arriving at 0.5 s are
    // reported by the first callback from 2 s on, even if nothing moves by then.
    if (!watch->told || now - watch->toldNs >= kDataNoticeNs) {
      watch->told = true;
      // Must be worked out before watch->up is overwritten. If both directions moved, the notice
      // counts as an upload.
      const bool uploading = up != watch->up;
      watch->down = down;
      watch->up = up;
      watch->toldNs = now;
      request.onData(uploading);
    }
  }
  return 0;
}

// The peer's certificate is judged against the roots the layer's certificate chains trust, not
// against libcurl's own bundle: what the user's root store or QIVPLAT_CERT_ROOTS names is trusted
// here too, and nothing else.
CURLcode OnSslContext(CURL*, void* context, void*) {
  X509_STORE* roots = QivPlatCert::NewTrustedRootStore();
  // An error here ends the connection attempt, instead of letting it go on with libcurl's own
  // roots.
  if (roots == nullptr) return CURLE_OUT_OF_MEMORY;
  // The context takes over the store and frees the one it had, so the store must not be freed
  // here.
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(context), roots);
  return CURLE_OK;
}

// Maps libcurl's result to the layer's codes. Write and read errors fall to the default, which is
// why Perform looks at the flags of the Exchange first.
unsigned long ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_OK: return 0;
    case CURLE_UNSUPPORTED_PROTOCOL: return kErrorUnrecognizedScheme;
    case CURLE_URL_MALFORMAT: return kErrorInvalidUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return kErrorNameNotResolved;
    case CURLE_COULDNT_CONNECT: return kErrorCannotConnect;
    case CURLE_OPERATION_TIMEDOUT: return kErrorTimeout;
    case CURLE_TOO_MANY_REDIRECTS: return kErrorRedirectFailed;
    case CURLE_WEIRD_SERVER_REPLY: return kErrorInvalidServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE: return kErrorSecureFailure;
    case CURLE_ABORTED_BY_CALLBACK: return kErrorOperationCancelled;
    default: return kErrorConnectionError;
  }
}

// A bypass list of WinHTTP (";" or blanks between names, "<local>" for names without a dot) as
// libcurl's list.
std::string NoProxyList(const std::string& bypass) {
  std::string list, name;
  auto flush = [&] {
    if (name.empty()) return;
    if (name == "<local>") name = "localhost,127.0.0.1,::1";
    if (!list.empty()) list += ',';
    list += name;
    name.clear();
  };
  for (char c : bypass) {
    if (c == ';' || c == ' ' || c == ',' || c == '\t') {
      flush();
    } else {
      name += c;
    }
  }
  // The last name has no separator after it and would be missing without this.
  flush();
  return list;
}

// Only the first word of the challenge counts, in either case: from "Digest realm=x" it takes
// "digest". An unknown word gives 0, which ChallengeSchemes skips.
unsigned SchemeOf(const std::string& value) {
  std::string word;
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == ',') break;
    word += Lower(c);
  }
  if (word == "basic") return kSchemeBasic;
  if (word == "digest") return kSchemeDigest;
  if (word == "ntlm") return 0x2;
  if (word == "negotiate") return 0x10;
  return 0;
}

}  // namespace

// Collects the schemes offered in a head, for the server or for the proxy. With a line "Digest
// realm=x" followed by "Basic realm=x", all holds both bits and first is kSchemeDigest. Both
// outputs are 0 when nothing known is offered.
void ChallengeSchemes(const std::string& head, bool proxy, unsigned& all, unsigned& first) {
  all = 0;
  first = 0;
  const char* name = proxy ? "proxy-authenticate:" : "www-authenticate:";
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    // A last line without a line feed runs to the end of the head; start then lies past the end
    // and the loop stops.
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(start, end - start);
    start = end + 1;
    if (!StartsWithNoCase(line, name)) continue;
    std::string value = line.substr(std::strlen(name));
    size_t at = value.find_first_not_of(" \t");
    unsigned scheme = at == std::string::npos ? 0 : SchemeOf(value.substr(at));
    if (scheme == 0) continue;
    if (first == 0) first = scheme;
    all |= scheme;
  }
}

// Runs one exchange and blocks until it is over; the callbacks run inside curl_easy_perform on
// this thread. 0 means that the exchange took place, not that the server agreed: a 404 returns 0
// with response.status 404. After a failed transfer the response still holds what had arrived.
// Early returns must come before the handle and the header list exist, as both are freed only at
// the end.
unsigned long Perform(const Request& request, Response& response) {
  GlobalInit();
  // A response object used before must not carry an old head or body into this exchange.
  response = Response{};
  const bool https = StartsWithNoCase(request.url, "https://");
  if (!https && !StartsWithNoCase(request.url, "http://")) {
    return request.url.find("://") == std::string::npos ? kErrorInvalidUrl : kErrorUnrecognizedScheme;
  }
  // A user name and password in the URL answer a challenge like the given ones, never unasked.
  std::string url = request.url, urlUser, urlPassword;
  if (CURLU* parsed = curl_url()) {
    if (curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
      curl_url_cleanup(parsed);
      return kErrorInvalidUrl;
    }
    char* part = nullptr;
    // libcurl allocates the part, so it is copied and then freed with curl_free, and the pointer
    // is reset before its next use. With me:p%21@host the user becomes "me" and the password,
    // decoded, "p!".
    if (curl_url_get(parsed, CURLUPART_USER, &part, CURLU_URLDECODE) == CURLUE_OK && part != nullptr) urlUser = part;
    curl_free(part);
    part = nullptr;
    if (curl_url_get(parsed, CURLUPART_PASSWORD, &part, CURLU_URLDECODE) == CURLUE_OK && part != nullptr) urlPassword = part;
    curl_free(part);
    part = nullptr;
    // With user and password removed, the URL is built anew, so that they travel only through the
    // options set further down.
    curl_url_set(parsed, CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0);
    if (curl_url_get(parsed, CURLUPART_URL, &part, 0) == CURLUE_OK && part != nullptr) url = part;
    curl_free(part);
    curl_url_cleanup(parsed);
  }
  const std::string& user = request.user.empty() ? urlUser : request.user;
  // Chosen by the user name, like the line above, so that the two come from the same source. A
  // given user with an empty password does not pick up the password of the URL.
  const std::string& password = request.user.empty() ? urlPassword : request.password;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return kErrorInternal;
  Exchange exchange{&request, &response, curl};
  curl_slist* headers = nullptr;
  bool hasExpect = false, hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    // A line break in a name or value would start another header of the caller's making.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
    if (SameNoCase(name, "Expect")) hasExpect = true;
    if (SameNoCase(name, "Content-Type")) hasContentType = true;
    // libcurl's notation: "Name;" sends a header with an empty value, whereas "Name:" would remove
    // the header.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // The server gets the caller's headers and no others of libcurl's choosing.
  if (!hasExpect) headers = curl_slist_append(headers, "Expect:");
  // Otherwise libcurl would label a POST body as application/x-www-form-urlencoded.
  if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect cannot lead to another protocol, such as a local file.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which would disturb a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  if (request.onBody) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kPieceBuffer);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  // Following an eleventh redirect is refused and comes back as kErrorRedirectFailed.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // After a redirect to another host the user name and password are not sent along.
  curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);

  // If several sources are set, the file wins over the stream and the stream over the body string.
  const bool hasBody = request.stream != nullptr || request.file != nullptr || !request.body.empty();
  if (hasBody) {
    // Makes libcurl send a body whatever the method is; CURLOPT_CUSTOMREQUEST below then changes
    // only the word in the request line, for example to PUT.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.file != nullptr) {
      // The body starts at the beginning of the file, wherever the caller left its position.
      std::rewind(request.file);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
      curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeek);
      curl_easy_setopt(curl, CURLOPT_SEEKDATA, &exchange);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.fileSize));
    } else if (request.stream != nullptr) {
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(curl, CURLOPT_READDATA, &exchange);
      curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeek);
      curl_easy_setopt(curl, CURLOPT_SEEKDATA, &exchange);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.streamSize));
    } else {
      // The explicit size lets the body contain zero bytes; without it libcurl would measure the
      // data with strlen.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // libcurl keeps this pointer and does not copy the data, unlike its other string options, so
      // request.body must stay unchanged until the transfer is over.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    // Tells libcurl to expect no body; with HEAD set merely as a custom method it would wait for
    // the announced length.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  if (!user.empty()) {
    unsigned long schemes = 0;
    // Basic carries the password readably, so it is allowed for https URLs only. With both schemes
    // requested, an http URL is left with Digest.
    if ((request.schemes & kSchemeBasic) != 0 && https) schemes |= CURLAUTH_BASIC;
    if ((request.schemes & kSchemeDigest) != 0) schemes |= CURLAUTH_DIGEST;
    // If no scheme is left, the user name and password are not given to libcurl at all.
    if (schemes != 0) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPAUTH, schemes);
    }
  }
  if (request.proxy == ProxyKind::Named && !request.proxyServer.empty()) {
    std::string server = request.proxyServer;
    // "http=host:port;https=host:port" lists give the first entry's server.
    if (size_t equals = server.find('='); equals != std::string::npos && server.find("://") == std::string::npos) {
      server = server.substr(equals + 1);
      if (size_t semicolon = server.find(';'); semicolon != std::string::npos) server.resize(semicolon);
    }
    if (server.find("://") == std::string::npos) server = "http://" + server;
    curl_easy_setopt(curl, CURLOPT_PROXY, server.c_str());
    std::string noProxy = NoProxyList(request.proxyBypass);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    if (!request.proxyUser.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }
  } else {
    // Direct: no proxy of the environment either.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  }
  if (request.connectMs != 0) {
    // libcurl's connect time-out includes resolving the name, hence the sum: 5000 ms to resolve
    // and 60000 ms to connect give 65000. With connectMs 0 libcurl's default stays, whatever
    // resolveMs says.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectMs + request.resolveMs));
  }
  if (request.receiveMs != 0) {
    // A server that sends nothing for as long as the receive time-out ends the exchange.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl takes whole seconds here: 500 ms becomes 1, since 0 would switch the check off, and
    // 2500 ms becomes 2. Running out gives kErrorTimeout.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.receiveMs < 1000 ? 1 : request.receiveMs / 1000));
  }
  // SECURITY_FLAG_IGNORE_UNKNOWN_CA, _CERT_DATE_INVALID and _CERT_WRONG_USAGE skip the chain check,
  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID the name check; the caller asked for exactly that.
  if ((request.ignoreCertErrors & (0x100u | 0x2000u | 0x200u)) != 0) curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  if ((request.ignoreCertErrors & 0x1000u) != 0) curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);

  TransferWatch watch{&request, 0, 0, 0, false};
  // libcurl leaves the progress callback off by default; it is switched on only when there is
  // something to cancel or to notify.
  if (request.cancel != nullptr || request.onData) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
  }

  // storedCookies holds the lines as the store gave them, loadedCookies the same cookies as
  // libcurl writes them. The second must be taken before the transfer, or changes made by the
  // server could not be told from differences in form.
  std::vector<std::string> storedCookies;
  std::vector<std::string> loadedCookies;
  if (request.useCookieStore) {
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    storedCookies = LoadCookies();
    for (const std::string& line : storedCookies) curl_easy_setopt(curl, CURLOPT_COOKIELIST, line.c_str());
    // The engine's own form of them, so that only what the exchange changes is written back.
    curl_slist* loaded = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &loaded) == CURLE_OK) {
      for (curl_slist* c = loaded; c != nullptr; c = c->next) loadedCookies.emplace_back(c->data);
      curl_slist_free_all(loaded);
    }
  }

  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Stays 0 when no response arrived, for example after a failed connection.
  response.status = status;
  char* finalUrl = nullptr;
  // The URL after redirects. The string belongs to the handle, so it is copied before the cleanup.
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl != nullptr) response.finalUrl = finalUrl;
  // OnHeader keeps only the last head, so these are the challenges of the final response and not
  // of those answered on the way.
  ChallengeSchemes(response.headers, false, response.offeredSchemes, response.firstScheme);
  ChallengeSchemes(response.headers, true, response.proxySchemes, response.firstProxyScheme);
  // After a failed exchange the store is left as it was.
  if (request.useCookieStore && code == CURLE_OK) {
    curl_slist* cookies = nullptr;
    std::vector<std::string> lines;
    if (curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies) == CURLE_OK) {
      for (curl_slist* c = cookies; c != nullptr; c = c->next) lines.emplace_back(c->data);
      curl_slist_free_all(cookies);
    }
    // Cookies others set while the exchange ran stay.
    SaveCookieChanges(storedCookies, loadedCookies, lines);
  }
  // The handle still refers to the header list, so it goes first and the list after it.
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  // The flags come before ErrorOf, which would report a stop by OnBody as a mere connection error.
  if (exchange.tooLarge) return kErrorInternal;
  if (exchange.readFailed || exchange.bodyRefused) return kErrorOperationCancelled;
  return ErrorOf(code);
}

// Reads the current user's proxy settings. True means that the proxy is switched on and a server
// is named. After false the outputs are not to be used, as bypass may be filled even so.
bool UserProxy(std::string& server, std::string& bypass) {
  server.clear();
  bypass.clear();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return false;
  DWORD enable = 0, type = 0, size = sizeof enable;
  bool on = RegQueryValueExW(key, u"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enable), &size) == ERROR_SUCCESS &&
            type == REG_DWORD && enable != 0;
  auto text = [&](const char16_t* name, std::string& out) {
    char16_t buffer[2048];
    // Keeps one character back for the terminator written below, since a registry string may be
    // stored without one. At most 4094 bytes are read, so the index is at most 2047, the last of
    // the buffer. A longer value fails the query and leaves the output empty.
    DWORD bytes = sizeof buffer - sizeof(char16_t);
    DWORD kind = 0;
    if (RegQueryValueExW(key, name, nullptr, &kind, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS || kind != REG_SZ) return;
    buffer[bytes / sizeof(char16_t)] = 0;
    out = QivPlat::Utf16ToUtf8(buffer);
  };
  if (on) {
    text(u"ProxyServer", server);
    text(u"ProxyOverride", bypass);
  }
  RegCloseKey(key);
  return on && !server.empty();
}

std::u16string ErrorText(unsigned long code) {
  char16_t buffer[512];
  // IGNORE_INSERTS is needed because no arguments are passed for placeholders in the text. For a
  // code without a text the length is 0 and the result is empty.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                                buffer, 512, nullptr);
  std::u16string text(buffer, length);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  return text;
}

// Compares by length and ASCII letters, so the views need no terminator. Perform uses it to
// recognise the caller's Expect and Content-Type however they are written.
bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  // begin was found, so the search from the end finds a character as well. For "  a b " begin is 2
  // and the last is 4, which gives the 3 characters "a b"; blanks inside stay.
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

}  // namespace QivPlatNet
