// WinHTTP's C interface over libcurl: see plat/winhttp.h. Handles are objects of this file, checked
// against the table of live ones before every use, so a stale or foreign handle fails with
// ERROR_INVALID_HANDLE instead of being followed.
#include "plat/winhttp.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/text.h"
#include "net/transfer.h"
#include "net/wsframe.h"
#include "plat/error.h"
#include "plat/message.h"
#include "plat/registry.h"

namespace {

using QivPlat::Utf16ToUtf8;
using QivPlat::Utf8ToUtf16;
using namespace QivPlatNet;

// Implements WinHTTP's functions over libcurl. Settings flow from session to connect to request by
// copying, so a child keeps what its parent held when it was made. WinHttpSendRequest and
// WinHttpWriteData only collect the body; WinHttpReceiveResponse runs the whole exchange through
// Perform or Upgrade, and the query and read functions then serve the stored response. After a
// successful upgrade, WinHttpWebSocketCompleteUpgrade moves the connection into a WebSocket, whose
// functions exchange frames under its lock. The web socket functions return error codes, except
// that the completing one, like the other functions, reports failure through SetLastError.
constexpr DWORD kErrorInvalidOperation = 4317;
// A body held in memory up to this size; a larger one is spooled to a temporary file.
constexpr uint64_t kMemoryBody = uint64_t{8} << 20;
// The head of a web socket upgrade answer; a longer one is no server's.
constexpr size_t kUpgradeHeadLimit = 65536;

// Stored in each handle so that Find can check its kind before it casts.
enum class Type { Session, Connect, Request, WebSocket };

// Common base of the handles. The virtual destructor lets WinHttpCloseHandle delete any kind
// through a Handle pointer.
struct Handle {
  explicit Handle(Type t) : type(t) {}
  virtual ~Handle() = default;
  Type type;
};

// In milliseconds. 0 sets no limit in Upgrade for the receive wait, and ApplyTarget turns negative
// values into 0.
struct Timeouts {
  int resolve = 0, connect = 60000, send = 30000, receive = 30000;
};

struct Session : Handle {
  Session() : Handle(Type::Session) {}
  std::string agent;
  DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  std::string proxy, bypass;
  Timeouts timeouts;
};

// Holds copies of the session's settings and no pointer to it, so the session may be closed first.
struct Connect : Handle {
  Connect() : Handle(Type::Connect) {}
  std::string agent, proxy, bypass, host;
  DWORD accessType = 0;
  INTERNET_PORT port = 0;
  Timeouts timeouts;
};

// A scheme of 0 means that no credentials were set.
struct Credentials {
  DWORD scheme = 0;
  std::string user, password;
};

struct WebSocket;

// One request through its stages: sending is true from WinHttpSendRequest until
// WinHttpReceiveResponse starts the exchange, and received is true once a response is stored. The
// handle owns spool and upgraded and releases them in its destructor.
struct RequestHandle : Handle {
  RequestHandle() : Handle(Type::Request) {}
  ~RequestHandle() override {
    if (spool != nullptr) std::fclose(spool);
    if (upgraded != nullptr) curl_easy_cleanup(upgraded);
  }
  // A copy taken when the request is opened. It is no handle of its own and never enters the
  // table.
  Connect target;
  std::string verb, object;
  bool secure = false;
  std::vector<std::pair<std::string, std::string>> headers;
  DWORD securityFlags = 0;
  bool upgrade = false;
  Credentials server, proxyAuth;
  // The body of the send under way.
  std::string body;
  // Takes the place of body when the announced total is above kMemoryBody. Closing it removes the
  // file, as std::tmpfile arranges.
  std::FILE* spool = nullptr;
  // total is the announced length of the body and written the part stored so far; written never
  // exceeds total, so their difference can't wrap.
  uint64_t total = 0, written = 0;
  bool sending = false;
  bool received = false;
  Response response;
  // Offset of the next unread byte in response.body, at most its size.
  size_t readAt = 0;
  // A web socket upgrade that succeeded: the connection, waiting for WinHttpWebSocketCompleteUpgrade.
  CURL* upgraded = nullptr;
  std::string early;  // bytes the server sent after its head
};

// Owns the upgraded connection. pending starts with payload of the current frame while inFrame is
// true and with a frame head otherwise; the functions that take bytes from it must keep that so.
// lock is held for the whole of a call that works on the socket.
struct WebSocket : Handle {
  WebSocket() : Handle(Type::WebSocket) {}
  ~WebSocket() override {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  std::mutex lock;
  CURL* curl = nullptr;
  std::string pending;  // received bytes not yet taken apart
  // The data frame being delivered.
  uint64_t frameLeft = 0;
  bool frameFin = false, frameText = false, inFrame = false;
  bool messageText = false;  // the opcode of a fragmented message, kept for its continuations
  // True after an outgoing fragment until the frame that ends its message, so that the next frame
  // goes out as a continuation.
  bool sendingFragments = false;
  // closeSent bars further sends, closeReceived further receives, and broken both, since the place
  // in the byte stream is lost after a failed transfer.
  bool closeSent = false, closeReceived = false, broken = false;
  USHORT closeStatus = 0;
  std::string closeReason;
};

// Guards the table of live handles. No transfer runs while it is held, so a slow exchange doesn't
// hold up calls on other handles.
std::mutex g_handlesLock;
std::unordered_set<Handle*>& Handles() {
  // Allocated once and never freed, so the table still exists while static objects are destroyed
  // at exit.
  static auto* set = new std::unordered_set<Handle*>;
  return *set;
}

// Called last when a handle is made, after its fields are set, so a handle is complete before Find
// can return it.
HINTERNET Keep(Handle* handle) {
  std::lock_guard<std::mutex> hold(g_handlesLock);
  Handles().insert(handle);
  return handle;
}

// Looks the pointer up before it reads anything through it. T must be the struct that belongs to
// type, because the cast is not checked at run time. On null the last error tells an unknown
// handle from one of the wrong kind.
template <typename T>
T* Find(HINTERNET h, Type type) {
  std::lock_guard<std::mutex> hold(g_handlesLock);
  // Keep returned a Handle pointer as the opaque value, so it must be cast back to Handle first
  // and only then to T.
  auto* handle = static_cast<Handle*>(h);
  if (h == nullptr || Handles().count(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (handle->type != type) {
    SetLastError(static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
    return nullptr;
  }
  return static_cast<T*>(handle);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Turns null into an empty text, so callers need no test of their own for optional arguments.
std::string Text(LPCWSTR text) { return text == nullptr ? std::string() : Utf16ToUtf8(text); }


// Hands a text to the caller's buffer as WinHTTP does: the byte size with its terminator when the
// buffer is short (ERROR_INSUFFICIENT_BUFFER), else the text and its byte size without it.
BOOL GiveText(const std::string& utf8, LPVOID buffer, LPDWORD length) {
  std::u16string text = Utf8ToUtf16(utf8);
  // For "OK" need is 6 bytes, while the length given back on success is 4. A caller can ask with a
  // null buffer, allocate need bytes and ask again.
  const DWORD need = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  if (buffer == nullptr || *length < need) {
    *length = need;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), need);
  *length = need - sizeof(char16_t);
  return TRUE;
}

std::string Url(const RequestHandle& r) {
  std::string host = r.target.host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return std::string(r.secure ? "https://" : "http://") + host + ":" + std::to_string(r.target.port) + r.object;
}

// Fills in everything but the body, for ordinary exchanges and for Upgrade alike.
void ApplyTarget(const RequestHandle& r, Request& request) {
  request.method = r.verb;
  request.url = Url(r);
  request.headers = r.headers;
  if (!r.target.agent.empty()) {
    // A User-Agent header that the caller added wins over the agent of the session.
    bool given = false;
    for (const auto& h : request.headers) given = given || SameNoCase(h.first, "User-Agent");
    if (!given) request.headers.emplace_back("User-Agent", r.target.agent);
  }
  // Only a named proxy is passed on; with the other access types request.proxy keeps its default.
  if (r.target.accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !r.target.proxy.empty()) {
    request.proxy = ProxyKind::Named;
    request.proxyServer = r.target.proxy;
    request.proxyBypass = r.target.bypass;
  }
  if (r.proxyAuth.scheme != 0) {
    request.proxyUser = r.proxyAuth.user;
    request.proxyPassword = r.proxyAuth.password;
  }
  if (r.server.scheme != 0 && !r.server.user.empty()) {
    request.user = r.server.user;
    request.password = r.server.password;
    request.schemes = r.server.scheme;
  }
  // -1 is a legal timeout here, and cast directly it would become 4294967295, so negative values
  // are made 0 first.
  request.resolveMs = static_cast<unsigned>(r.target.timeouts.resolve < 0 ? 0 : r.target.timeouts.resolve);
  request.connectMs = static_cast<unsigned>(r.target.timeouts.connect < 0 ? 0 : r.target.timeouts.connect);
  request.sendMs = static_cast<unsigned>(r.target.timeouts.send < 0 ? 0 : r.target.timeouts.send);
  request.receiveMs = static_cast<unsigned>(r.target.timeouts.receive < 0 ? 0 : r.target.timeouts.receive);
  request.followRedirects = true;
  request.ignoreCertErrors = r.securityFlags;
}

// ---- web sockets ----

std::string Base64(const unsigned char* data, size_t length) {
  // Base64 makes 4 characters for every 3 bytes begun: 16 bytes give 24 and 20 give 28. The extra
  // byte holds the terminator that EVP_EncodeBlock writes, and the resize cuts it off.
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

// Waits until the connection can be read or written; false when it broke or the wait timed out.
bool WaitFor(CURL* curl, bool reading, int timeoutMs) {
  curl_socket_t fd = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &fd) != CURLE_OK || fd == CURL_SOCKET_BAD) return false;
  pollfd p{fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
  // poll gives 0 on a timeout and -1 on an error, and both mean false. A negative timeoutMs waits
  // without limit. A closed connection also counts as ready; the next transfer on it then reports
  // the end.
  return poll(&p, 1, timeoutMs) > 0;
}

// curl_easy_send may take only part of the data, so the loop moves on by what was taken. A full
// socket is waited for, up to 30 seconds each time. After false some bytes may already have gone
// out, so the stream can't be taken up again.
bool SendAll(CURL* curl, const void* data, size_t length) {
  const char* at = static_cast<const char*>(data);
  while (length > 0) {
    size_t sent = 0;
    CURLcode code = curl_easy_send(curl, at, length, &sent);
    if (code == CURLE_AGAIN) {
      if (!WaitFor(curl, false, 30000)) return false;
      continue;
    }
    if (code != CURLE_OK) return false;
    at += sent;
    length -= sent;
  }
  return true;
}

// Some bytes more into the buffer; false when the connection ended or broke.
bool ReceiveMore(CURL* curl, std::string& into, int timeoutMs) {
  char chunk[16384];
  for (;;) {
    size_t got = 0;
    // Reading is tried before waiting, because TLS data may already lie decrypted in libcurl,
    // where poll on the socket would not see it.
    CURLcode code = curl_easy_recv(curl, chunk, sizeof chunk, &got);
    if (code == CURLE_AGAIN) {
      if (!WaitFor(curl, true, timeoutMs)) return false;
      continue;
    }
    // CURLE_OK with no bytes means that the peer closed the connection.
    if (code != CURLE_OK || got == 0) return false;
    into.append(chunk, got);
    return true;
  }
}

// The upgrade over a connection of its own: the handshake of RFC 6455 with the request's headers.
DWORD Upgrade(RequestHandle& r) {
  // A status other than 101 also returns 0: the response is kept for the query functions, but
  // r.upgraded stays null, so WinHttpWebSocketCompleteUpgrade refuses the handle. That lets a
  // caller see a 401 or a redirect.
  Request request;
  ApplyTarget(r, request);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return ERROR_WINHTTP_INTERNAL_ERROR;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // curl_easy_perform then stops after the connection and its TLS handshake, and leaves the socket
  // to curl_easy_send and curl_easy_recv.
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  // Keeps libcurl from using signals for its timeouts, which would not do in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The empty string turns proxies off, those named by environment variables included.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (request.connectMs != 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectMs));
  // The certificate chain is checked by this option and the host name by the next one, so their
  // flags are handled apart.
  if ((request.ignoreCertErrors & (SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                                   SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE)) != 0)
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  if ((request.ignoreCertErrors & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) != 0) curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    curl_easy_cleanup(curl);
    return code == CURLE_COULDNT_CONNECT ? ERROR_WINHTTP_CANNOT_CONNECT
           : code == CURLE_COULDNT_RESOLVE_HOST ? ERROR_WINHTTP_NAME_NOT_RESOLVED
                                                 : ERROR_WINHTTP_CONNECTION_ERROR;
  }
  unsigned char nonce[16];
  RAND_bytes(nonce, sizeof nonce);
  // The key is 16 random bytes in base64. It must stay at hand until the answer is in, because the
  // accept value is computed from it.
  const std::string key = Base64(nonce, sizeof nonce);
  std::string hostHeader = r.target.host + ":" + std::to_string(r.target.port);
  std::string head = r.verb + " " + r.object + " HTTP/1.1\r\nHost: " + hostHeader +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                     "\r\nSec-WebSocket-Version: 13\r\n";
  for (const auto& [name, value] : request.headers) {
    // A line break in a name or value, or a colon in a name, would change the lines of the head,
    // so such a header is left out.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
    head += name + ": " + value + "\r\n";
  }
  // Basic credentials only over TLS, as for every other request.
  if (r.secure && r.server.scheme == WINHTTP_AUTH_SCHEME_BASIC && !r.server.user.empty()) {
    std::string pair = r.server.user + ":" + r.server.password;
    head += "Authorization: Basic " + Base64(reinterpret_cast<const unsigned char*>(pair.data()), pair.size()) + "\r\n";
  }
  head += "\r\n";
  std::string answer;
  size_t end = std::string::npos;
  bool ok = SendAll(curl, head.data(), head.size());
  // Reads on until the blank line that ends the head. The size is checked before each further
  // read, so answer can pass the limit by one chunk at most.
  while (ok && (end = answer.find("\r\n\r\n")) == std::string::npos) {
    if (answer.size() > kUpgradeHeadLimit) ok = false;
    // A receive timeout of 0 becomes -1, which poll takes as no limit.
    if (ok) ok = ReceiveMore(curl, answer, request.receiveMs != 0 ? static_cast<int>(request.receiveMs) : -1);
  }
  if (!ok) {
    curl_easy_cleanup(curl);
    return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  }
  r.response = Response{};
  // end + 2 keeps the line break of the last header and drops the blank line. What follows the
  // blank line is already frame data and goes to early, or the server's first frames would be
  // lost.
  r.response.headers = answer.substr(0, end + 2);
  r.early = answer.substr(end + 4);
  const std::string statusLine = r.response.headers.substr(0, r.response.headers.find("\r\n"));
  // For "HTTP/1.1 101 Switching Protocols" first is 8, the number read is 101 and second is 12,
  // which leaves "Switching Protocols" as the text. A missing second space leaves the text empty.
  size_t first = statusLine.find(' ');
  if (first == std::string::npos || statusLine.compare(0, 5, "HTTP/") != 0) {
    curl_easy_cleanup(curl);
    return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  }
  r.response.status = std::atol(statusLine.c_str() + first + 1);
  size_t second = statusLine.find(' ', first + 1);
  r.response.statusText = second == std::string::npos ? std::string() : statusLine.substr(second + 1);
  ChallengeSchemes(r.response.headers, false, r.response.offeredSchemes, r.response.firstScheme);
  ChallengeSchemes(r.response.headers, true, r.response.proxySchemes, r.response.firstProxyScheme);
  if (r.response.status != 101) {
    curl_easy_cleanup(curl);
    return 0;
  }
  // The server proves it read the key: the accept value is the SHA-1 of the key and the protocol's GUID.
  std::string accept;
  size_t at = 0;
  // Starts behind the first line feed, so the status line is not searched. With no such header
  // accept stays empty and can't equal the 28 characters expected below.
  while ((at = r.response.headers.find('\n', at)) != std::string::npos) {
    ++at;
    size_t lineEnd = r.response.headers.find('\n', at);
    std::string line = r.response.headers.substr(at, lineEnd == std::string::npos ? std::string::npos : lineEnd - at);
    size_t colon = line.find(':');
    if (colon != std::string::npos && SameNoCase(Trim(line.substr(0, colon)), "Sec-WebSocket-Accept")) accept = Trim(line.substr(colon + 1));
  }
  const std::string proof = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(proof.data()), proof.size(), digest);
  if (accept != Base64(digest, sizeof digest)) {
    curl_easy_cleanup(curl);
    return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  }
  // The request handle owns the connection from here on. The returns above, which keep nothing,
  // have each cleaned it up themselves.
  r.upgraded = curl;
  return 0;
}

// One frame to the server: masked, as a client's must be.
bool SendFrame(WebSocket& ws, int opcode, bool fin, const void* data, uint64_t length) {
  // 14 bytes is the longest head: 2 fixed bytes, 8 for the length and 4 for the mask.
  unsigned char head[14];
  size_t n = 0;
  head[n++] = static_cast<unsigned char>((fin ? 0x80 : 0) | opcode);
  // The length takes the shortest of three forms, with the mask bit 0x80 set in its first byte. 5
  // is sent as 0x85; 300 as 0xFE, 0x01, 0x2C; from 65536 on, a marker byte is followed by eight
  // bytes, highest first.
  if (length < 126) {
    head[n++] = static_cast<unsigned char>(0x80 | length);
  } else if (length <= 0xFFFF) {
    head[n++] = 0x80 | 126;
    head[n++] = static_cast<unsigned char>(length >> 8);
    head[n++] = static_cast<unsigned char>(length);
  } else {
    head[n++] = 0x80 | 127;
    for (int i = 7; i >= 0; --i) head[n++] = static_cast<unsigned char>(length >> (8 * i));
  }
  unsigned char mask[4];
  RAND_bytes(mask, sizeof mask);
  std::memcpy(head + n, mask, 4);
  n += 4;
  if (!SendAll(ws.curl, head, n)) return false;
  const unsigned char* at = static_cast<const unsigned char*>(data);
  // Masking goes through a block so that the caller's data stays unchanged. The mask index counts
  // from the start of the payload, not of the block, so the pattern runs on across blocks.
  unsigned char block[16384];
  for (uint64_t done = 0; done < length;) {
    size_t take = static_cast<size_t>(length - done < sizeof block ? length - done : sizeof block);
    for (size_t i = 0; i < take; ++i) block[i] = at[done + i] ^ mask[(done + i) % 4];
    if (!SendAll(ws.curl, block, take)) return false;
    done += take;
  }
  return true;
}

// Fills pending to at least this many bytes, waiting without a time limit; false when the
// connection ends first. A receive may bring more than asked, and the surplus stays for later
// calls.
bool Need(WebSocket& ws, size_t bytes) {
  while (ws.pending.size() < bytes) {
    if (!ReceiveMore(ws.curl, ws.pending, -1)) return false;
  }
  return true;
}

// Reads frames until a data frame starts (its head taken) or a close frame arrived; pings are
// answered on the way. 0, or the error.
DWORD NextFrame(WebSocket& ws) {
  // To be called only while inFrame is false, since pending must then start at a frame head.
  for (;;) {
    FrameHead frame;
    FrameRead state;
    // The head is taken out of pending only once it is complete, so each turn reads it again from
    // its first byte.
    while ((state = ReadFrameHead(reinterpret_cast<const unsigned char*>(ws.pending.data()), ws.pending.size(), frame)) ==
           FrameRead::NeedMore) {
      if (!ReceiveMore(ws.curl, ws.pending, -1)) return ERROR_WINHTTP_CONNECTION_ERROR;
    }
    // A peer that does not speak the protocol.
    if (state == FrameRead::Refused) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    const int opcode = frame.opcode;
    const bool fin = frame.fin;
    const uint64_t length = frame.length;
    const size_t headLength = frame.headLength;
    ws.pending.erase(0, headLength);
    // Control frames may come between the fragments of a message, so this branch leaves
    // messageText and the frame fields alone.
    if (opcode >= 8) {
      // Control frames are short by the protocol (at most 125 bytes, ReadFrameHead saw to it).
      if (!Need(ws, static_cast<size_t>(length))) return ERROR_WINHTTP_CONNECTION_ERROR;
      std::string payload = ws.pending.substr(0, static_cast<size_t>(length));
      ws.pending.erase(0, static_cast<size_t>(length));
      if (opcode == 9) {
        // A ping, opcode 9, is answered by a pong, opcode 10, which must carry the same payload.
        if (!SendFrame(ws, 10, true, payload.data(), payload.size())) return ERROR_WINHTTP_CONNECTION_ERROR;
        continue;
      }
      if (opcode == 10) continue;
      ws.closeReceived = true;
      // The status is two bytes, high one first: 0x03 0xE8 is 1000. Without them 1005 is reported,
      // the code RFC 6455 keeps for a close frame that named no status.
      ws.closeStatus = payload.size() >= 2 ? static_cast<USHORT>(static_cast<unsigned char>(payload[0]) << 8 |
                                                                  static_cast<unsigned char>(payload[1]))
                                           : 1005;
      ws.closeReason = payload.size() > 2 ? payload.substr(2) : std::string();
      return 0;
    }
    // Opcode 0 continues a message without naming its kind, so messageText keeps what the first
    // frame said.
    if (opcode != 0) ws.messageText = opcode == 1;
    ws.frameText = ws.messageText;
    ws.frameFin = fin;
    ws.frameLeft = length;
    ws.inFrame = true;
    // An empty final frame is still handed on, because it ends a message: the receiver gets 0
    // bytes with a message type.
    if (length > 0 || fin) return 0;
    ws.inFrame = false;  // an empty fragment: on to the next
  }
}

// Sends the close frame once; a later call with valid arguments returns 0 and sends nothing. The
// caller must hold ws.lock. A failed send marks the socket as broken.
DWORD SendClose(WebSocket& ws, USHORT status, PVOID reason, DWORD length) {
  if (reason == nullptr && length != 0) return ERROR_INVALID_PARAMETER;
  if (length > WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH) return ERROR_INVALID_PARAMETER;
  if (ws.closeSent) return 0;
  std::string payload;
  // A reason can only follow a status, so with status 0 the frame goes out empty and the reason is
  // left out.
  if (status != 0) {
    payload += static_cast<char>(status >> 8);
    payload += static_cast<char>(status & 0xFF);
    if (length > 0) payload.append(static_cast<const char*>(reason), length);
  }
  if (!SendFrame(ws, 8, true, payload.data(), payload.size())) {
    ws.broken = true;
    return ERROR_WINHTTP_CONNECTION_ERROR;
  }
  ws.closeSent = true;
  return 0;
}
}  // namespace

extern "C" {

HINTERNET WINAPI WinHttpOpen(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
  // No flag is accepted, the one for asynchronous use included, so calls on these handles finish
  // their work before they return.
  if (flags != 0 || (accessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY && accessType != WINHTTP_ACCESS_TYPE_NO_PROXY &&
                     accessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* session = new (std::nothrow) Session;
  if (session == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  session->agent = Text(agent);
  session->accessType = accessType;
  session->proxy = Text(proxy);
  session->bypass = Text(bypass);
  return Keep(session);
}

// The parts are given as pointers into the caller's url with their lengths, not as copies. They
// are not terminated and live only as long as that string.
BOOL WINAPI WinHttpCrackUrl(LPCWSTR url, DWORD length, DWORD flags, URL_COMPONENTS* c) {
  if (url == nullptr || c == nullptr || flags != 0 || c->dwStructSize != sizeof(URL_COMPONENTS)) return Fail(ERROR_INVALID_PARAMETER);
  // The copy starts at the first character of url, so offsets found in it hold for url as well.
  std::u16string text = length == 0 ? std::u16string(url) : std::u16string(url, length);
  const size_t schemeEnd = text.find(u"://");
  if (schemeEnd == std::u16string::npos) return Fail(static_cast<DWORD>(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  std::string scheme = Utf16ToUtf8(text.substr(0, schemeEnd));
  int nScheme = SameNoCase(scheme, "http") ? INTERNET_SCHEME_HTTP : SameNoCase(scheme, "https") ? INTERNET_SCHEME_HTTPS : 0;
  if (nScheme == 0) return Fail(static_cast<DWORD>(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  const size_t authority = schemeEnd + 3;
  size_t pathStart = text.find_first_of(u"/?#", authority);
  if (pathStart == std::u16string::npos) pathStart = text.size();
  // The search runs backwards from the start of the path, so an '@' in the path or query is not
  // seen, and the last one in the authority ends the user part.
  const size_t at = text.rfind(u'@', pathStart);
  const bool hasUser = at != std::u16string::npos && at >= authority;
  size_t hostStart = hasUser ? at + 1 : authority;
  size_t userEnd = hasUser ? at : authority, passwordStart = 0, passwordEnd = 0;
  if (hasUser) {
    size_t colon = text.find(u':', authority);
    if (colon != std::u16string::npos && colon < at) {
      userEnd = colon;
      passwordStart = colon + 1;
      passwordEnd = at;
    }
  }
  size_t hostEnd = pathStart;
  INTERNET_PORT port = nScheme == INTERNET_SCHEME_HTTPS ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  // For an IPv6 host the port's colon is sought from the ']' on, so the colons within the address
  // are passed over. The host is given with its brackets.
  const size_t bracket = text.find(u']', hostStart);
  const size_t portColon = text.find(u':', bracket != std::u16string::npos && bracket < pathStart ? bracket : hostStart);
  if (portColon != std::u16string::npos && portColon < pathStart) {
    hostEnd = portColon;
    unsigned long value = 0;
    // The limit is tested after each digit, so value can't overflow however long the text is:
    // 65535 passes and 65536 fails.
    for (size_t i = portColon + 1; i < pathStart; ++i) {
      if (text[i] < u'0' || text[i] > u'9' || (value = value * 10 + (text[i] - u'0')) > 65535)
        return Fail(static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL));
    }
    // A colon with nothing after it is refused and does not fall back to the default port.
    if (portColon + 1 == pathStart) return Fail(static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL));
    port = static_cast<INTERNET_PORT>(value);
  }
  if (hostEnd == hostStart) return Fail(static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL));
  size_t query = text.find_first_of(u"?#", pathStart);
  if (query == std::u16string::npos) query = text.size();
  auto give = [&](LPWSTR& pointer, DWORD& size, size_t begin, size_t end) {
    // A null pointer with a length of 0 is the caller's sign that it doesn't want this part, and
    // both fields stay as they are.
    if (size == 0 && pointer == nullptr) return;
    pointer = const_cast<LPWSTR>(url + begin);
    size = static_cast<DWORD>(end - begin);
  };
  give(c->lpszScheme, c->dwSchemeLength, 0, schemeEnd);
  c->nScheme = nScheme;
  give(c->lpszHostName, c->dwHostNameLength, hostStart, hostEnd);
  c->nPort = port;
  give(c->lpszUserName, c->dwUserNameLength, authority, hasUser ? userEnd : authority);
  give(c->lpszPassword, c->dwPasswordLength, passwordStart, passwordEnd);
  give(c->lpszUrlPath, c->dwUrlPathLength, pathStart, query);
  give(c->lpszExtraInfo, c->dwExtraInfoLength, query, text.size());
  return TRUE;
}

HINTERNET WINAPI WinHttpConnect(HINTERNET sessionHandle, LPCWSTR server, INTERNET_PORT port, DWORD) {
  Session* session = Find<Session>(sessionHandle, Type::Session);
  if (session == nullptr) return nullptr;
  std::string host = Text(server);
  // A host name never holds these: they would change the URL the exchange goes to.
  if (host.empty() || host.find_first_of("/?#@ \t\r\n\\") != std::string::npos) {
    SetLastError(static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL));
    return nullptr;
  }
  auto* connect = new (std::nothrow) Connect;
  if (connect == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Copied by value, so a later change of the session's timeouts reaches only connects made after
  // it.
  connect->agent = session->agent;
  connect->accessType = session->accessType;
  connect->proxy = session->proxy;
  connect->bypass = session->bypass;
  connect->timeouts = session->timeouts;
  connect->host = host;
  connect->port = port;
  return Keep(connect);
}

HINTERNET WINAPI WinHttpOpenRequest(HINTERNET connectHandle, LPCWSTR verb, LPCWSTR object, LPCWSTR, LPCWSTR, LPCWSTR*,
                                    DWORD flags) {
  Connect* connect = Find<Connect>(connectHandle, Type::Connect);
  if (connect == nullptr) return nullptr;
  // A null verb means GET, while an empty one is refused below.
  std::string method = verb == nullptr ? "GET" : Text(verb);
  std::string path = object == nullptr || object[0] == 0 ? "/" : Text(object);
  // Upgrade joins verb and path with spaces into the request line, where a blank or line break
  // inside either would shift its parts.
  if (method.empty() || method.find_first_of(" \t\r\n") != std::string::npos || path.find_first_of(" \t\r\n") != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Url puts the path straight after the port, so it must begin with a slash.
  if (path[0] != '/') path = "/" + path;
  auto* request = new (std::nothrow) RequestHandle;
  if (request == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  request->target = *connect;
  request->verb = method;
  request->object = path;
  request->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  return Keep(request);
}

BOOL WINAPI WinHttpAddRequestHeaders(HINTERNET handle, LPCWSTR headers, DWORD length, DWORD modifiers) {
  RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
  if (r == nullptr) return FALSE;
  if (headers == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // A length of -1 marks a terminated text; any other is a count of characters.
  std::string text = length == static_cast<DWORD>(-1) ? Text(headers) : Utf16ToUtf8(std::u16string_view(headers, length));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Lines may end in "\r\n" or "\n" alone, and the last needs no ending. Empty lines are passed
    // over.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    size_t colon = line.find(':');
    // Lines before the faulty one have already been stored and stay in the request.
    if (colon == std::string::npos) return Fail(static_cast<DWORD>(ERROR_WINHTTP_INVALID_HEADER));
    std::string name = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
    if (name.empty() || name.find_first_of(" \t\r") != std::string::npos || value.find('\r') != std::string::npos)
      return Fail(static_cast<DWORD>(ERROR_WINHTTP_INVALID_HEADER));
    bool done = false;
    // Only the first header of the same name is looked at. ADD_IF_NEW fails on it and REPLACE
    // overwrites its value; with neither flag, a second header of that name is added.
    for (auto& h : r->headers) {
      if (!SameNoCase(h.first, name)) continue;
      if ((modifiers & WINHTTP_ADDREQ_FLAG_ADD_IF_NEW) != 0) return Fail(12155 /* HEADER_ALREADY_EXISTS */);
      if ((modifiers & WINHTTP_ADDREQ_FLAG_REPLACE) != 0) {
        h.second = value;
        done = true;
      }
      break;
    }
    if (!done) r->headers.emplace_back(name, value);
  }
  return TRUE;
}

BOOL WINAPI WinHttpSetOption(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  // Only marks the request; the handshake takes place in WinHttpReceiveResponse. The buffer is not
  // looked at.
  if (option == WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET) {
    RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
    if (r == nullptr) return FALSE;
    r->upgrade = true;
    return TRUE;
  }
  if (option == WINHTTP_OPTION_SECURITY_FLAGS || option == WINHTTP_OPTION_AUTOLOGON_POLICY) {
    RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
    if (r == nullptr) return FALSE;
    if (buffer == nullptr || length != sizeof(DWORD)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    DWORD value = 0;
    std::memcpy(&value, buffer, sizeof value);
    // Auto-logon sends Windows credentials over NTLM or Negotiate, which this layer does not speak.
    if (option == WINHTTP_OPTION_SECURITY_FLAGS) r->securityFlags = value;
    return TRUE;
  }
  return Fail(static_cast<DWORD>(ERROR_WINHTTP_INVALID_OPTION));
}

BOOL WINAPI WinHttpSetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive) {
  if (resolve < -1 || connect < -1 || send < -1 || receive < -1) return Fail(ERROR_INVALID_PARAMETER);
  Timeouts t{resolve, connect, send, receive};
  // Three kinds of handle are accepted here, so the lookup is done in place of Find and the lock
  // is held until the value is stored. The change reaches the given handle and children made from
  // it later, not those that exist.
  std::lock_guard<std::mutex> hold(g_handlesLock);
  auto* h = static_cast<Handle*>(handle);
  if (handle == nullptr || Handles().count(h) == 0) return Fail(ERROR_INVALID_HANDLE);
  if (h->type == Type::Session) static_cast<Session*>(h)->timeouts = t;
  else if (h->type == Type::Connect) static_cast<Connect*>(h)->timeouts = t;
  else if (h->type == Type::Request) static_cast<RequestHandle*>(h)->target.timeouts = t;
  else return Fail(static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
  return TRUE;
}

BOOL WINAPI WinHttpSetCredentials(HINTERNET handle, DWORD target, DWORD scheme, LPCWSTR user, LPCWSTR password, LPVOID) {
  RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
  if (r == nullptr) return FALSE;
  if (target > WINHTTP_AUTH_TARGET_PROXY || (scheme != WINHTTP_AUTH_SCHEME_BASIC && scheme != WINHTTP_AUTH_SCHEME_DIGEST &&
                                             scheme != WINHTTP_AUTH_SCHEME_NTLM && scheme != WINHTTP_AUTH_SCHEME_NEGOTIATE &&
                                             scheme != WINHTTP_AUTH_SCHEME_PASSPORT))
    return Fail(ERROR_INVALID_PARAMETER);
  // Server and proxy credentials are kept apart, so a request can carry both. A second call for
  // the same target replaces the first.
  Credentials& c = target == WINHTTP_AUTH_TARGET_PROXY ? r->proxyAuth : r->server;
  c.scheme = scheme;
  c.user = Text(user);
  c.password = Text(password);
  return TRUE;
}

// Sends nothing yet: it clears what an earlier exchange left, stores the first part of the body
// and opens the handle for WinHttpWriteData. The same handle can so be sent again, for instance
// with credentials after a 401.
BOOL WINAPI WinHttpSendRequest(HINTERNET handle, LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength,
                               DWORD totalLength, DWORD_PTR) {
  RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
  if (r == nullptr) return FALSE;
  if (headers != nullptr && !WinHttpAddRequestHeaders(handle, headers, headersLength, WINHTTP_ADDREQ_FLAG_ADD)) return FALSE;
  // A total of 0 with optional data is accepted, and the total is then raised to the length of
  // that data below.
  if (optionalLength > totalLength && totalLength != 0) return Fail(ERROR_INVALID_PARAMETER);
  if (optional == nullptr && optionalLength != 0) return Fail(ERROR_INVALID_PARAMETER);
  // The spool and connection of an earlier send are released first, or they would leak once their
  // pointers are overwritten.
  if (r->spool != nullptr) {
    std::fclose(r->spool);
    r->spool = nullptr;
  }
  if (r->upgraded != nullptr) {
    curl_easy_cleanup(r->upgraded);
    r->upgraded = nullptr;
  }
  r->body.clear();
  r->total = totalLength < optionalLength ? optionalLength : totalLength;
  r->written = optionalLength;
  // The announced total decides, not the bytes at hand, so later writes all go to the same place.
  // A body of exactly 8 MiB still stays in memory.
  if (r->total > kMemoryBody) {
    r->spool = std::tmpfile();
    if (r->spool == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    if (optionalLength > 0 && std::fwrite(optional, 1, optionalLength, r->spool) != optionalLength) return Fail(ERROR_DISK_FULL);
  } else if (optionalLength > 0) {
    r->body.assign(static_cast<const char*>(optional), optionalLength);
  }
  r->sending = true;
  r->received = false;
  r->response = Response{};
  r->readAt = 0;
  return TRUE;
}

BOOL WINAPI WinHttpWriteData(HINTERNET handle, LPCVOID buffer, DWORD toWrite, LPDWORD written) {
  RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
  if (r == nullptr) return FALSE;
  // Cleared first, so that a failed call reports no bytes taken.
  if (written != nullptr) *written = 0;
  if (!r->sending || r->received) return Fail(static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  if (buffer == nullptr && toWrite != 0) return Fail(ERROR_INVALID_PARAMETER);
  // No more than the total announced: the server was told how long the body is.
  if (toWrite > r->total - r->written) return Fail(ERROR_INVALID_PARAMETER);
  if (r->spool != nullptr) {
    if (std::fwrite(buffer, 1, toWrite, r->spool) != toWrite) return Fail(ERROR_DISK_FULL);
  } else {
    r->body.append(static_cast<const char*>(buffer), toWrite);
  }
  r->written += toWrite;
  if (written != nullptr) *written = toWrite;
  return TRUE;
}

BOOL WINAPI WinHttpReceiveResponse(HINTERNET handle, LPVOID) {
  RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
  if (r == nullptr) return FALSE;
  if (!r->sending) return Fail(static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  // Cleared before the exchange, so after a failure too the request must be sent again before
  // another receive.
  r->sending = false;
  DWORD error = 0;
  if (r->upgrade) {
    error = Upgrade(*r);
  } else {
    Request request;
    ApplyTarget(*r, request);
    if (r->spool != nullptr) {
      // Perform gets the file itself and the number of bytes stored in it; the handle still owns
      // the file and closes it later.
      request.file = r->spool;
      request.fileSize = r->written;
    } else {
      request.body = r->body;
    }
    error = static_cast<DWORD>(Perform(request, r->response));
  }
  if (error != 0) return Fail(error);
  r->received = true;
  r->readAt = 0;
  return TRUE;
}

BOOL WINAPI WinHttpQueryHeaders(HINTERNET handle, DWORD infoLevel, LPCWSTR name, LPVOID buffer, LPDWORD bufferLength,
                                LPDWORD index) {
  RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
  if (r == nullptr) return FALSE;
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!r->received) return Fail(static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  // The low 16 bits name the information wanted, and the bits above them hold flags such as the
  // one for a number.
  const DWORD level = infoLevel & 0xFFFFu;
  const bool number = (infoLevel & WINHTTP_QUERY_FLAG_NUMBER) != 0;
  std::string value;
  if (level == WINHTTP_QUERY_STATUS_CODE) {
    value = std::to_string(r->response.status);
  } else if (level == WINHTTP_QUERY_STATUS_TEXT) {
    value = r->response.statusText;
  } else if (level == WINHTTP_QUERY_RAW_HEADERS_CRLF) {
    value = r->response.headers;
    // Raw headers must end in a blank line. The last line is completed first if it lacks its line
    // break, and then the empty line is added.
    if (value.size() < 2 || value.compare(value.size() - 2, 2, "\r\n") != 0) value += "\r\n";
    value += "\r\n";
  } else if (level == WINHTTP_QUERY_CUSTOM) {
    const std::string wanted = Text(name);
    // index counts the matches from 0: with two headers of one name, 1 passes over the first. It
    // is raised after a hit, so a caller can repeat the call until ERROR_WINHTTP_HEADER_NOT_FOUND.
    DWORD skip = index != nullptr ? *index : 0;
    bool found = false;
    // The first line feed ends the status line, so the search starts with the first header.
    size_t at = r->response.headers.find('\n');
    while (!found && at != std::string::npos) {
      ++at;
      size_t end = r->response.headers.find('\n', at);
      std::string line = r->response.headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end;
      size_t colon = line.find(':');
      if (colon == std::string::npos || !SameNoCase(Trim(line.substr(0, colon)), wanted)) continue;
      if (skip-- > 0) continue;
      value = Trim(line.substr(colon + 1));
      found = true;
    }
    if (!found) return Fail(static_cast<DWORD>(ERROR_WINHTTP_HEADER_NOT_FOUND));
    if (index != nullptr) ++*index;
  } else {
    return Fail(static_cast<DWORD>(ERROR_WINHTTP_INVALID_OPTION));
  }
  if (number) {
    if (buffer == nullptr || *bufferLength < sizeof(DWORD)) {
      *bufferLength = sizeof(DWORD);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    DWORD n = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    std::memcpy(buffer, &n, sizeof n);
    *bufferLength = sizeof n;
    return TRUE;
  }
  return GiveText(value, buffer, bufferLength);
}

BOOL WINAPI WinHttpQueryAuthSchemes(HINTERNET handle, LPDWORD supported, LPDWORD first, LPDWORD target) {
  RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
  if (r == nullptr) return FALSE;
  if (supported == nullptr || first == nullptr || target == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const bool proxy = r->response.status == 407;
  const DWORD all = proxy ? r->response.proxySchemes : r->response.offeredSchemes;
  // Answers only for a stored 401 or 407 that offered at least one scheme. 407 reports the proxy's
  // schemes and 401 the server's.
  if (!r->received || (r->response.status != 401 && r->response.status != 407) || all == 0)
    return Fail(kErrorInvalidOperation);
  *supported = all;
  *first = proxy ? r->response.firstProxyScheme : r->response.firstScheme;
  *target = proxy ? WINHTTP_AUTH_TARGET_PROXY : WINHTTP_AUTH_TARGET_SERVER;
  return TRUE;
}

BOOL WINAPI WinHttpQueryDataAvailable(HINTERNET handle, LPDWORD available) {
  RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
  if (r == nullptr) return FALSE;
  if (!r->received) return Fail(static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  size_t left = r->response.body.size() - r->readAt;
  // Announced in pieces as a network would deliver them.
  if (left > 65536) left = 65536;
  if (available != nullptr) *available = static_cast<DWORD>(left);
  return TRUE;
}

BOOL WINAPI WinHttpReadData(HINTERNET handle, LPVOID buffer, DWORD toRead, LPDWORD read) {
  RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
  if (r == nullptr) return FALSE;
  if (read != nullptr) *read = 0;
  if (!r->received) return Fail(static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  if (buffer == nullptr && toRead != 0) return Fail(ERROR_INVALID_PARAMETER);
  // The body is already in memory, so a read never waits. TRUE with 0 bytes for a non-zero toRead
  // marks its end.
  size_t left = r->response.body.size() - r->readAt;
  size_t take = left < toRead ? left : toRead;
  if (take > 0) std::memcpy(buffer, r->response.body.data() + r->readAt, take);
  r->readAt += take;
  if (read != nullptr) *read = static_cast<DWORD>(take);
  return TRUE;
}

BOOL WINAPI WinHttpCloseHandle(HINTERNET handle) {
  Handle* h = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_handlesLock);
    h = static_cast<Handle*>(handle);
    // Taking the handle out of the table under the lock lets just one of two closing calls
    // succeed; the other gets ERROR_INVALID_HANDLE.
    if (handle == nullptr || Handles().erase(h) == 0) return Fail(ERROR_INVALID_HANDLE);
  }
  // Deleted after the lock is released, because the destructor may have to close a connection.
  delete h;
  return TRUE;
}

BOOL WINAPI WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
  if (config == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Settings that are not found stay null or FALSE, and the call still succeeds.
  std::memset(config, 0, sizeof *config);
  auto copy = [](const std::u16string& wide) -> LPWSTR {
    if (wide.empty()) return nullptr;
    // Each text is a GlobalAlloc block of its own, which the caller frees with GlobalFree.
    auto* out = static_cast<LPWSTR>(GlobalAlloc(GPTR, (wide.size() + 1) * sizeof(char16_t)));
    if (out != nullptr) std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return out;
  };
  // Detection and the script address stand beside the manual proxy: they count when it is off.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                    KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    DWORD detect = 0, type = 0, size = sizeof detect;
    if (RegQueryValueExW(key, u"AutoDetect", nullptr, &type, reinterpret_cast<BYTE*>(&detect), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof detect)
      config->fAutoDetect = detect != 0 ? TRUE : FALSE;
    char16_t buffer[2048];
    // One character is held back for the terminator written below, since a registry text may be
    // stored without one.
    DWORD bytes = sizeof buffer - sizeof(char16_t);
    if (RegQueryValueExW(key, u"AutoConfigURL", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      buffer[bytes / sizeof(char16_t)] = 0;
      config->lpszAutoConfigUrl = copy(std::u16string(buffer));
    }
    RegCloseKey(key);
  }
  std::string server, bypass;
  if (!UserProxy(server, bypass)) return TRUE;
  config->lpszProxy = copy(Utf8ToUtf16(server));
  config->lpszProxyBypass = copy(Utf8ToUtf16(bypass));
  return TRUE;
}

// Moves the connection out of the request into a new handle, so the request can be closed on its
// own. A second call fails, as upgraded is null by then.
HINTERNET WINAPI WinHttpWebSocketCompleteUpgrade(HINTERNET handle, DWORD_PTR) {
  RequestHandle* r = Find<RequestHandle>(handle, Type::Request);
  if (r == nullptr) return nullptr;
  if (r->upgraded == nullptr) {
    SetLastError(static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
    return nullptr;
  }
  auto* ws = new (std::nothrow) WebSocket;
  if (ws == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ws->curl = r->upgraded;
  r->upgraded = nullptr;
  // Bytes that arrived together with the head are the start of the frame stream and must be read
  // before anything from the socket.
  ws->pending = std::move(r->early);
  return Keep(ws);
}

DWORD WINAPI WinHttpWebSocketSend(HINTERNET handle, WINHTTP_WEB_SOCKET_BUFFER_TYPE type, PVOID buffer, DWORD length) {
  WebSocket* ws = Find<WebSocket>(handle, Type::WebSocket);
  if (ws == nullptr) return ERROR_INVALID_HANDLE;
  if (buffer == nullptr && length != 0) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(ws->lock);
  if (ws->closeSent || ws->broken) return kErrorInvalidOperation;
  const bool binary = type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE;
  const bool fragment = type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
  if (type > WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE) return ERROR_INVALID_PARAMETER;
  // The first frame of a message names its kind; the frames after it continue it.
  const int opcode = ws->sendingFragments ? 0 : binary ? 2 : 1;
  if (!SendFrame(*ws, opcode, !fragment, buffer, length)) {
    ws->broken = true;
    return ERROR_WINHTTP_CONNECTION_ERROR;
  }
  // Two fragments and a closing message buffer of text go out with opcodes 1, 0 and 0, and only
  // the last has the final bit. After it the next buffer starts a new message.
  ws->sendingFragments = fragment;
  return 0;
}

// Gives out data of at most one frame per call. A control frame that comes first is dealt with on
// the way, and the peer's close is reported as a buffer type with 0 bytes.
DWORD WINAPI WinHttpWebSocketReceive(HINTERNET handle, PVOID buffer, DWORD length, DWORD* read,
                                     WINHTTP_WEB_SOCKET_BUFFER_TYPE* type) {
  WebSocket* ws = Find<WebSocket>(handle, Type::WebSocket);
  if (ws == nullptr) return ERROR_INVALID_HANDLE;
  if (read == nullptr || type == nullptr || (buffer == nullptr && length != 0)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(ws->lock);
  *read = 0;
  if (ws->closeReceived || ws->broken) return kErrorInvalidOperation;
  if (!ws->inFrame) {
    DWORD error = NextFrame(*ws);
    if (error != 0) {
      ws->broken = true;
      return error;
    }
    if (ws->closeReceived) {
      *type = WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;
      return 0;
    }
  }
  uint64_t take = ws->frameLeft < length ? ws->frameLeft : length;
  // Waits only when nothing is buffered and then hands over what is there, instead of holding out
  // until the caller's buffer is full.
  if (take > 0 && !Need(*ws, ws->pending.empty() ? 1 : 0)) {
    ws->broken = true;
    return ERROR_WINHTTP_CONNECTION_ERROR;
  }
  if (take > ws->pending.size()) take = ws->pending.size();
  if (take > 0) std::memcpy(buffer, ws->pending.data(), static_cast<size_t>(take));
  ws->pending.erase(0, static_cast<size_t>(take));
  ws->frameLeft -= take;
  *read = static_cast<DWORD>(take);
  // A message type is reported only with the last byte of a final frame: 10 bytes read through a
  // 4-byte buffer come as 4 and 4 marked as fragments, then 2 marked as a message.
  const bool last = ws->frameLeft == 0 && ws->frameFin;
  if (ws->frameLeft == 0) ws->inFrame = false;
  *type = ws->frameText ? (last ? WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE : WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE)
                        : (last ? WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE : WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE);
  return 0;
}


DWORD WINAPI WinHttpWebSocketClose(HINTERNET handle, USHORT status, PVOID reason, DWORD length) {
  WebSocket* ws = Find<WebSocket>(handle, Type::WebSocket);
  if (ws == nullptr) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> hold(ws->lock);
  if (ws->broken) return kErrorInvalidOperation;
  // After WinHttpWebSocketShutdown the close frame has already gone, so this sends nothing and
  // only the wait below remains.
  DWORD error = SendClose(*ws, status, reason, length);
  if (error != 0) return error;
  // The peer's close frame ends the handshake; data that still arrives before it is dropped.
  while (!ws->closeReceived) {
    // The rest of a half-read frame must go first, because NextFrame expects a frame head at the
    // start of pending.
    if (ws->inFrame) {
      if (!Need(*ws, 1)) return ERROR_WINHTTP_CONNECTION_ERROR;
      uint64_t drop = ws->frameLeft < ws->pending.size() ? ws->frameLeft : ws->pending.size();
      ws->pending.erase(0, static_cast<size_t>(drop));
      ws->frameLeft -= drop;
      if (ws->frameLeft == 0) ws->inFrame = false;
      continue;
    }
    if ((error = NextFrame(*ws)) != 0) {
      ws->broken = true;
      return error;
    }
  }
  return 0;
}

DWORD WINAPI WinHttpWebSocketQueryCloseStatus(HINTERNET handle, USHORT* status, PVOID reason, DWORD length, DWORD* consumed) {
  WebSocket* ws = Find<WebSocket>(handle, Type::WebSocket);
  if (ws == nullptr) return ERROR_INVALID_HANDLE;
  if (status == nullptr || consumed == nullptr || (reason == nullptr && length != 0)) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> hold(ws->lock);
  // Before the peer's close frame has been read, by a receive or by WinHttpWebSocketClose, there
  // is no status to give.
  if (!ws->closeReceived) return kErrorInvalidOperation;
  *status = ws->closeStatus;
  *consumed = static_cast<DWORD>(ws->closeReason.size());
  // consumed already holds the full length at this point, so a caller with a short buffer can see
  // how much to allocate and ask again.
  if (ws->closeReason.size() > length) return ERROR_INSUFFICIENT_BUFFER;
  if (!ws->closeReason.empty()) std::memcpy(reason, ws->closeReason.data(), ws->closeReason.size());
  return 0;
}

// Sends the close frame without waiting for the peer's. The socket can still receive until that
// one arrives.
DWORD WINAPI WinHttpWebSocketShutdown(HINTERNET handle, USHORT status, PVOID reason, DWORD length) {
  WebSocket* ws = Find<WebSocket>(handle, Type::WebSocket);
  if (ws == nullptr) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> hold(ws->lock);
  if (ws->broken) return kErrorInvalidOperation;
  return SendClose(*ws, status, reason, length);
}

}  // extern "C"
