// qivui: a stand-in for the client UI process, for the tests of the desktop client.
//
//   qivui [--version N] [--cx URL USER] [--answer CODE=VALUE]... [--foreign] [--invoke-cx]
//   qivui --relay PORT CERT KEY --peer URL USER ADDR --peer URL USER ADDR
//   qivui -allowactivate:PID
//
// Makes one visible top-level window of the client UI process's window class ("ZORELUI" of the product
// scope) captioned "qivui" and writes "window HANDLE" on standard output once it exists; "quit" on
// standard input or WM_CLOSE ends it. It answers the coded texts the desktop client relies on:
// "UI-GetVersion" (2103) with N (the client base's full version by default), "UI-ShowBalloon" (2101)
// and "UI-LANSendMesgDocQry" (1221) with 1, "InvokeNative" (1801, a browser's request from the
// native-messaging host) with 1 until the command "invoke 0" makes it 0 ("invoke 1" back; both noted
// as "invoke N"); any other code with 0. With "--invoke-cx" it also hands each "InvokeNative" on, as
// the UI process does, to the user context its request names (the window of the context's class
// titled with the request's "domainhref" and "userid" joined by "|"), after it has answered: it notes
// "invoked URL|USER ANSWER" with the context's answer (-1 without such a window).
// "--answer CODE=VALUE" (repeatable) and the environment's QIVUI_ANSWERS ("CODE=VALUE" pairs separated by blanks, for a stand-in that the
// code under test starts itself) set the answer to a code, such as 1504 "UI-StartCX" or 2201
// "UI-AppLoad". When QIVUI_HOLD names a file, the stand-in notes "hold" and makes no window while that
// file exists, then ends: a UI program that never becomes ready. With "--foreign" (as root only) its
// window's endpoint is taken over by a listener of another user (uid 65534) before the window line:
// a UI window of another user, which must get nothing; every connection to it is noted as "foreign
// BYTES" with the bytes it carried. Each coded text and each posted
// message of the client (1024 and up) becomes a line on standard output ("copydata CODE TEXT",
// "posted MESSAGE WPARAM LPARAM") and, when QIVUI_LOG names a file, is appended there too, so a test
// can read what reached a stand-in that someone else started.
//
// Standard input takes commands: "quit" ends it (the relay also ends with its standard input); "send CODE
// TEXT" sends one of the codes the client UI process sends to a user context on its own, 1220 and 1222 to
// 1225, through a shared buffer: TEXT goes into the buffer and the user context's window (titled "URL|USER"
// with --cx, else the first window of the user context's class) gets "!" and the buffer's path. The line
// "sent CODE RESULT ANSWER" follows (RESULT the round trip's HRESULT in hexadecimal, ANSWER what the buffer
// holds afterwards); another code gives "refused CODE". "messages" lists the client's message log as the
// UI process shows it to the user, in a window of the class "QivUiMessages" (a test pictures it with
// qivwin snapshot), and writes "messages COUNT".
//
// With "--relay" it is the UI process of two user contexts of this machine (the two "--peer"s, each
// with the loopback address that stands for its machine) and relays the exchange between clients on
// the local network: it runs the HTTPS endpoint on both addresses (PORT 0: one it chooses for both;
// the certificate and key in PEM files) and writes "relay PORT"; it tells each context its port and
// address (1220); a query of one context (1221, known by the address it lists) reaches the other as
// 1222; the endpoint's "ack" and "get" requests go to the context of the address they came to as
// 1223 and 1224, and a "get" is answered with the headers and the file that 1224's answer names;
// "iam" is answered 200. Every request is noted as "request ADDR PATH", one "header NAME: VALUE" per
// header and "end STATUS".
//
// "lantoken ack|get KEY WSID DATE REQUESTER HOLDER" and "lanetag WSID DATE" write what this process
// computes as "lantoken TOKEN" and "lanetag ETAG".
//
// Beside its window it shows the bulletin host window (the class "BulltinHost" of the product scope,
// captioned "qivui bulletins") with its child "BulletinCommandArea", whose texts the client sets are
// noted as "commandarea TEXT". "advise" and "unadvise" send the user context "CX-Advise" (1901) and
// "CX-Unadvise" (1902) as coded texts and note "advise RESULT" or "unadvise RESULT"; "post CODE WINDOW"
// posts 1087 (take the focus, to an item window), 1088 (colours changed) or 1090 (focus the selected
// bulletin, both to the list window) to WINDOW, a handle or "list" for the client's list window in the
// host, and notes "post CODE HANDLE 1|0"; another code gives "refused CODE". The window that gets the
// focus is noted as "focus main" or "focus host".
//
// With "-allowactivate:PID" it only allows that process to set the foreground window, notes
// "allowactivate PID RESULT" in the log and ends: 0 when allowed, 1 when not, 2 for a wrong number.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/lan/lanprotocol.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/common/texts/uitexts.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/nls.h"
#include "plat/sync.h"
#include "plat/winuser.h"

namespace {

constexpr UINT kCommandMessage = WM_APP + 1;
constexpr UINT kForwardQueryMessage = WM_APP + 2;
constexpr UINT kForwardInvokeMessage = WM_APP + 3;
bool g_invokeToCx = false;
unsigned long long g_version = 0;
LRESULT g_invokeAnswer = 1;
std::map<unsigned long, long long> g_answers;
bool g_foreign = false;
std::string g_cxUrl, g_cxUser;
bool g_cxTitled = false;

std::mutex g_noteLock;

void Note(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_noteLock);
  fprintf(stdout, "%s\n", line.c_str());
  fflush(stdout);
  const char* log = getenv("QIVUI_LOG");
  if (log == nullptr || *log == 0) return;
  FILE* file = fopen(log, "a");
  if (file == nullptr) return;
  fprintf(file, "%s\n", line.c_str());
  fclose(file);
}

// "CODE TEXT": one LAN code to the user context through a shared buffer.
void Send(const std::string& command) {
  const size_t blank = command.find(' ');
  const std::string number = command.substr(0, blank);
  const std::string text = blank == std::string::npos ? std::string() : command.substr(blank + 1);
  char* end = nullptr;
  const unsigned long code = strtoul(number.c_str(), &end, 10);
  // 1221 is the user context's query to the UI process, never the other way.
  if (number.empty() || *end != 0 || code < 1220 || code > 1225 || code == 1221) {
    Note("refused " + number);
    return;
  }
  CX::ZorelInvoker invoker = g_cxTitled ? CX::ZorelInvoker(QivGuiBase::AnsiStr(g_cxUrl.c_str()), QivGuiBase::AnsiStr(g_cxUser.c_str()))
                                        : CX::ZorelInvoker(QivGuiBase::WideStr(KroBase::GetCXClassName()));
  if (g_cxTitled) invoker.SetCXTarget();
  QivGuiBase::AnsiStr answer;
  const HRESULT result = invoker.SendBufferToTarget(static_cast<unsigned>(code),
                                                    QivGuiBase::AnsiStr(text.c_str(), static_cast<unsigned>(text.size())), answer);
  char hex[16];
  snprintf(hex, sizeof(hex), "%08X", static_cast<unsigned>(result));
  Note("sent " + number + " " + hex + " " + std::string(answer.GetStr(), answer.GetLen()));
}

constexpr const char16_t kMessagesClass[] = u"QivUiMessages";
HWND g_messages = nullptr;
HWND g_bulletinHost = nullptr;
HWND g_commandArea = nullptr;
// Focus changes are noted once the window line is out: the windows take the focus as they appear.
bool g_noteFocus = false;

std::u16string Wide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::u16string wide(static_cast<size_t>(length > 0 ? length : 0), u'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

LRESULT CALLBACK MessagesProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  static const HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_INFOBK));
  if (message == WM_CTLCOLORSTATIC) return reinterpret_cast<LRESULT>(face);
  return DefWindowProcW(window, message, wParam, lParam);
}

// The client's messages for the user, as the UI process lists them: every entry of the message log
// in time order (its key names are times), each with the icon of its type (10 an error, 20 a
// warning, others information) beside its text, in a window of the class "QivUiMessages" titled with
// the product's name; a window made before goes. Notes "messages COUNT".
void ShowMessages() {
  const QivGuiBase::Registry log = CX::GetMessageLogKey();
  std::vector<std::string> names;
  for (unsigned i = 0; i < log.GetKeyCount(); ++i) names.emplace_back(log.GetKey(i).GetStr());
  std::sort(names.begin(), names.end());
  if (g_messages != nullptr) DestroyWindow(g_messages);
  constexpr int kRow = 44;
  const int rows = static_cast<int>(names.empty() ? 1 : names.size());
  g_messages = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kMessagesClass,
                               Wide(CX::GetProductDisplayName().GetStr()).c_str(),
                               WS_POPUP | WS_CAPTION | WS_BORDER | WS_VISIBLE, 40, 40, 600, 40 + kRow * rows, nullptr,
                               nullptr, nullptr, nullptr);
  if (g_messages == nullptr) return;
  const HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
  int top = 8;
  for (const std::string& name : names) {
    const QivGuiBase::Registry entry = QivGuiBase::Registry(log).Append(QivGuiBase::AnsiStr(name.c_str()));
    const unsigned long type = entry.Read(QivGuiBase::AnsiStr(), QivGuiBase::AnsiStr("Type"), 0ul, false);
    const QivGuiBase::AnsiStr text =
        entry.Read(QivGuiBase::AnsiStr(), QivGuiBase::AnsiStr("Message"), QivGuiBase::AnsiStr());
    HWND icon = CreateWindowExW(0, u"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, 8, top, 32, 32, g_messages,
                                nullptr, nullptr, nullptr);
    const LPCWSTR shown = type == 10 ? IDI_ERROR : type == 20 ? IDI_WARNING : IDI_INFORMATION;
    if (icon != nullptr) SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, shown)), 0);
    HWND line = CreateWindowExW(0, u"STATIC", Wide(std::string(text.GetStr(), text.GetLen())).c_str(),
                                WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 48, top, 544, kRow - 4, g_messages,
                                nullptr, nullptr, nullptr);
    if (line != nullptr) SendMessageW(line, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    top += kRow;
  }
  Note("messages " + std::to_string(names.size()));
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t blank = line.find(' ', at);
    const size_t end = blank == std::string::npos ? line.size() : blank;
    words.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

QivGuiBase::AnsiStr A(const std::string& text) {
  return QivGuiBase::AnsiStr(text.c_str(), static_cast<unsigned>(text.size()));
}

// "lantoken ack|get KEY WSID DATE REQUESTER HOLDER" and "lanetag WSID DATE": what this process computes.
void LanText(const std::string& line) {
  const std::vector<std::string> w = Words(line);
  QivGuiBase::AnsiStr text;
  if (w[0] == "lantoken" && w.size() == 7) {
    text = CX::MakeLanToken(w[1] == "get" ? CX::LanTokenUse::Get : CX::LanTokenUse::Ack, A(w[2]), A(w[3]), A(w[4]),
                            A(w[5]), A(w[6]));
  } else if (w[0] == "lanetag" && w.size() == 3) {
    text = CX::MakeLanETag(A(w[1]), A(w[2]));
  }
  Note(w[0] + " " + std::string(text.GetStr(), text.GetLen()));
}

// The relay: two user contexts, each on a loopback address of its own.
struct RelayPeer {
  std::string url, user, address;
};
std::vector<RelayPeer> g_peers;
bool g_relay = false;
std::string g_certFile, g_keyFile;
unsigned g_port = 0;
SSL_CTX* g_tls = nullptr;

QivGuiBase::AnsiStr Fields(std::initializer_list<std::pair<const char*, std::string>> fields) {
  QivGuiBase::KVMap map;
  for (const auto& [name, value] : fields) map.Set(QivGuiBase::AnsiStr(name), QivGuiBase::Val(A(value)));
  QivGuiBase::AnsiStr text;
  CX::AppendCommandLineValue(text, QivGuiBase::Val(map));
  return text;
}

// One coded text to a peer's context through a shared buffer; its HRESULT, the answer in the buffer.
HRESULT SendToPeer(size_t peer, unsigned code, const QivGuiBase::AnsiStr& text, QivGuiBase::AnsiStr& answer) {
  CX::ZorelInvoker invoker(A(g_peers[peer].url), A(g_peers[peer].user));
  invoker.SetCXTarget();
  return invoker.SendBufferToTarget(code, text, answer);
}

std::string Hex(HRESULT hr) {
  char hex[16];
  snprintf(hex, sizeof(hex), "%08X", static_cast<unsigned>(hr));
  return hex;
}

// A 1221 query: from the context whose address it lists, to the other one as 1222.
std::string* ReadQuery(const std::string& text) {
  QivGuiBase::AnsiStr rest = A(text);
  QivGuiBase::KVMap version;
  if (!CX::NextJsonArgument(rest, version)) return nullptr;
  for (int guard = 0; guard < 64 && rest.GetLen() > 0; ++guard) {
    QivGuiBase::KVMap one;
    if (!CX::NextJsonArgument(rest, one)) break;
    const std::string address = CX::LanField(one, "addr").GetStr();
    for (size_t from = 0; from < g_peers.size(); ++from) {
      if (g_peers[from].address != address) continue;
      const size_t to = 1 - from;
      auto* forward = new std::string(std::to_string(to) + " ");
      forward->append(Fields({{"wsid", CX::LanField(version, "wsid").GetStr()},
                              {"date", CX::LanField(version, "date").GetStr()},
                              {"addr", g_peers[from].address},
                              {"selfaddr", g_peers[to].address}})
                          .GetStr());
      return forward;
    }
  }
  return nullptr;
}

void ForwardQuery(const std::string& forward) {
  const size_t to = forward[0] == '1' ? 1 : 0;
  QivGuiBase::AnsiStr answer;
  const HRESULT hr = SendToPeer(to, 1222, A(forward.substr(2)), answer);
  Note("forwarded 1222 " + std::to_string(to) + " " + Hex(hr));
}

std::string Decode(const std::string& part) {
  const QivGuiBase::AnsiStr text = QivGuiBase::UnEscapeURL(A(part));
  return std::string(text.GetStr(), text.GetLen());
}

bool WriteAll(SSL* tls, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const int wrote = SSL_write(tls, bytes.data() + at, static_cast<int>(std::min<size_t>(bytes.size() - at, 65536)));
    if (wrote <= 0) return false;
    at += static_cast<size_t>(wrote);
  }
  return true;
}

void Answer(SSL* tls, int status, const std::string& headers, const std::string& body) {
  const char* reason = status == 200 ? "OK" : status == 403 ? "Forbidden" : status == 404 ? "Not Found" : "Bad Request";
  WriteAll(tls, "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers +
                    "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// "get": the context's answer names the headers and the file to send.
void AnswerGet(SSL* tls, size_t self, const QivGuiBase::AnsiStr& request, int& status) {
  QivGuiBase::AnsiStr answer;
  const HRESULT hr = SendToPeer(self, 1224, request, answer);
  QivGuiBase::KVMap object;
  if (FAILED(hr) || !CX::NextJsonArgument(answer, object)) {
    status = 403;
    Answer(tls, status, "", "");
    return;
  }
  std::string headers;
  const QivGuiBase::Val* given = object.GetPtr(QivGuiBase::AnsiStr("responseheaders"));
  if (given != nullptr && given->GetType() == QivGuiBase::VAL_DIC) {
    const QivGuiBase::KVMap map = given->GetDic();
    QivGuiBase::Array<QivGuiBase::AnsiStr> keys = map.GetKeys();
    QivGuiBase::Array<QivGuiBase::Val> values = map.GetValues();
    for (unsigned i = 0; i < keys.GetCount(); ++i)
      headers += std::string(keys[static_cast<int>(i)].GetStr()) + ": " + values[static_cast<int>(i)].GetStr().GetStr() + "\r\n";
  }
  const std::string file = CX::LanField(object, "responsefile").GetStr();
  FILE* in = fopen(file.c_str(), "rb");
  if (in == nullptr) {
    status = 404;
    Answer(tls, status, "", "");
    return;
  }
  std::string body;
  char buffer[65536];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof(buffer), in)) > 0) body.append(buffer, got);
  fclose(in);
  status = 200;
  Answer(tls, status, headers, body);
}

void Serve(int connection, size_t self) {
  SSL* tls = SSL_new(g_tls);
  SSL_set_fd(tls, connection);
  if (SSL_accept(tls) != 1) {
    SSL_free(tls);
    close(connection);
    return;
  }
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
    const int got = SSL_read(tls, buffer, sizeof(buffer));
    if (got <= 0) break;
    head.append(buffer, static_cast<size_t>(got));
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < head.size();) {
    const size_t end = head.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    lines.push_back(head.substr(at, end - at));
    at = end + 2;
  }
  const std::vector<std::string> requestLine = lines.empty() ? std::vector<std::string>() : Words(lines[0]);
  const std::string path = requestLine.size() >= 2 ? requestLine[1] : std::string();
  std::string token;
  // Noted as one block, so that two requests at once do not mix their lines.
  std::string record = "request " + g_peers[self].address + " " + path;
  for (size_t i = 1; i < lines.size(); ++i) {
    record += "\nheader " + lines[i];
    const size_t colon = lines[i].find(':');
    if (colon != std::string::npos && strncasecmp(lines[i].c_str(), "X-QRN-LANTOKEN", colon) == 0 && colon == 14)
      token = lines[i].substr(lines[i].find_first_not_of(' ', colon + 1));
  }
  std::vector<std::string> parts;
  for (size_t at = 1; at <= path.size() && !path.empty();) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    parts.push_back(Decode(path.substr(at, end - at)));
    at = end + 1;
  }
  int status = 404;
  const size_t other = 1 - self;
  if (requestLine.size() < 2 || requestLine[0] != "GET") {
    status = 400;
    Answer(tls, status, "", "");
  } else if (parts.size() == 3 && (parts[0] == "ack" || parts[0] == "get")) {
    const QivGuiBase::AnsiStr fields = Fields({{"wsid", parts[1]},
                                               {"date", parts[2]},
                                               {"token", token},
                                               {"addr", g_peers[other].address},
                                               {"selfaddr", g_peers[self].address}});
    if (parts[0] == "ack") {
      QivGuiBase::AnsiStr answer;
      const HRESULT hr = SendToPeer(self, 1223, fields, answer);
      status = SUCCEEDED(hr) ? 200 : 403;
      Answer(tls, status, "", "");
    } else {
      AnswerGet(tls, self, fields, status);
    }
  } else if (parts.size() == 4 && parts[0] == "iam") {
    status = 200;
    Answer(tls, status, "", "");
  } else {
    Answer(tls, status, "", "");
  }
  Note(record + "\nend " + std::to_string(status));
  SSL_shutdown(tls);
  SSL_free(tls);
  close(connection);
}

int Listen(const std::string& address, unsigned port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
      bind(s, reinterpret_cast<sockaddr*>(&where), sizeof(where)) != 0 || listen(s, 16) != 0) {
    close(s);
    return -1;
  }
  return s;
}

unsigned PortOf(int s) {
  sockaddr_in where{};
  socklen_t length = sizeof(where);
  getsockname(s, reinterpret_cast<sockaddr*>(&where), &length);
  return ntohs(where.sin_port);
}

// Both addresses on one port; a port someone else took on the second address makes it try again.
bool StartRelay() {
  g_tls = SSL_CTX_new(TLS_server_method());
  if (g_tls == nullptr || SSL_CTX_use_certificate_chain_file(g_tls, g_certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(g_tls, g_keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    fprintf(stderr, "qivui: cannot load the relay's certificate\n");
    return false;
  }
  std::vector<int> sockets;
  for (int attempt = 0; attempt < 50 && sockets.size() < 2; ++attempt) {
    for (int s : sockets) close(s);
    sockets.clear();
    const int first = Listen(g_peers[0].address, g_port);
    if (first < 0) continue;
    sockets.push_back(first);
    const int second = Listen(g_peers[1].address, PortOf(first));
    if (second >= 0) sockets.push_back(second);
  }
  if (sockets.size() < 2) {
    fprintf(stderr, "qivui: cannot listen on the relay's addresses\n");
    return false;
  }
  g_port = PortOf(sockets[0]);
  for (size_t peer = 0; peer < 2; ++peer) {
    const int s = sockets[peer];
    std::thread([s, peer] {
      for (;;) {
        const int connection = accept(s, nullptr, nullptr);
        if (connection < 0) return;
        std::thread(Serve, connection, peer).detach();
      }
    }).detach();
  }
  return true;
}

void ResetPeers() {
  for (size_t peer = 0; peer < g_peers.size(); ++peer) {
    QivGuiBase::AnsiStr text = Fields({{"port", std::to_string(g_port)}});
    text += " ";
    text += Fields({{"addr", g_peers[peer].address}});
    QivGuiBase::AnsiStr answer;
    const HRESULT hr = SendToPeer(peer, 1220, text, answer);
    Note("reset " + std::to_string(peer) + " " + Hex(hr));
  }
}

// "advise" and "unadvise": the bulletin list's opening and closing, asked of the user context.
void Advise(bool open) {
  CX::ZorelInvoker invoker = g_cxTitled ? CX::ZorelInvoker(QivGuiBase::AnsiStr(g_cxUrl.c_str()), QivGuiBase::AnsiStr(g_cxUser.c_str()))
                                        : CX::ZorelInvoker(QivGuiBase::WideStr(KroBase::GetCXClassName()));
  if (g_cxTitled) invoker.SetCXTarget();
  const long long result = invoker.SendToTarget(open ? 1901u : 1902u, QivGuiBase::AnsiStr(""));
  Note(std::string(open ? "advise " : "unadvise ") + std::to_string(result));
}

// A browser's request handed on to the user context it names; out of the window procedure that took
// it, so that the context may send to this process meanwhile.
void ForwardInvoke(const std::string& text) {
  QivGuiBase::Val parsed;
  QivGuiBase::AnsiStr error;
  std::string url, user;
  if (QivGuiBase::JSON2Val(QivGuiBase::AnsiStr(text.c_str(), static_cast<unsigned>(text.size())), parsed, error) &&
      parsed.GetType() == QivGuiBase::VAL_DIC) {
    const QivGuiBase::KVMap request = parsed.GetDic();
    for (auto [key, into] : {std::pair<const char*, std::string*>{"domainhref", &url}, {"userid", &user}}) {
      const QivGuiBase::Val* value = request.GetPtr(QivGuiBase::AnsiStr(key));
      if (value != nullptr && value->GetType() == QivGuiBase::VAL_STR) *into = value->GetStr().GetStr();
    }
  }
  long long answer = -1;
  if (!url.empty() && !user.empty()) {
    CX::ZorelInvoker invoker{QivGuiBase::AnsiStr(url.c_str()), QivGuiBase::AnsiStr(user.c_str())};
    invoker.SetCXTarget();
    if (invoker.HasTargetWindow())
      answer = invoker.SendToTarget(1801u, QivGuiBase::AnsiStr(text.c_str(), static_cast<unsigned>(text.size())));
  }
  Note("invoked " + url + "|" + user + " " + std::to_string(answer));
}

// The client's list window inside the bulletin host: the first window there other than the command area.
HWND ListWindow() {
  if (g_bulletinHost == nullptr) return nullptr;
  if (g_commandArea != nullptr) {
    if (HWND inArea = GetWindow(g_commandArea, GW_CHILD)) return inArea;
  }
  for (HWND child = GetWindow(g_bulletinHost, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
    if (child != g_commandArea) return child;
  return nullptr;
}

// "post CODE WINDOW": one of the messages the UI process sends to the bulletin windows.
void PostToBulletins(const std::string& command) {
  const std::vector<std::string> w = Words(command);
  const std::string number = w.empty() ? std::string() : w[0];
  char* end = nullptr;
  const unsigned long code = strtoul(number.c_str(), &end, 10);
  if (w.size() != 2 || number.empty() || *end != 0 || (code != 1087 && code != 1088 && code != 1090)) {
    Note("refused " + number);
    return;
  }
  HWND target = w[1] == "list" ? ListWindow() : reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(w[1].c_str(), nullptr, 0)));
  const bool posted = target != nullptr && PostMessageW(target, static_cast<UINT>(code), 0, 0) != FALSE;
  char handle[32];
  snprintf(handle, sizeof(handle), "%p", static_cast<void*>(target));
  Note("post " + number + " " + handle + " " + (posted ? "1" : "0"));
}

LRESULT CALLBACK CommandAreaProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETTEXT && g_commandArea == window && lParam != 0) {
    const QivGuiBase::AnsiStr text(reinterpret_cast<const char16_t*>(lParam));
    Note("commandarea " + std::string(text.GetStr(), text.GetLen()));
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK BulletinHostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETFOCUS && g_noteFocus) Note("focus host");
  return DefWindowProcW(window, message, wParam, lParam);
}

// The bulletin host window and its command area, in which the client places its bulletin list.
bool MakeBulletinHost() {
  const QivGuiBase::WideStr className(KroBase::GetBulletinClassW());
  WNDCLASSW host{};
  host.lpfnWndProc = BulletinHostProc;
  host.lpszClassName = className.GetStr();
  WNDCLASSW area{};
  area.lpfnWndProc = CommandAreaProc;
  area.lpszClassName = u"QivUiCommandArea";
  if (RegisterClassW(&host) == 0 || RegisterClassW(&area) == 0) return false;
  g_bulletinHost = CreateWindowExW(0, className.GetStr(), u"qivui bulletins", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 220, 0, 320,
                                   400, nullptr, nullptr, nullptr, nullptr);
  if (g_bulletinHost == nullptr) return false;
  g_commandArea = CreateWindowExW(0, u"QivUiCommandArea", u"BulletinCommandArea", WS_CHILD | WS_VISIBLE, 0, 0, 320, 400,
                                  g_bulletinHost, nullptr, nullptr, nullptr);
  return g_commandArea != nullptr;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SETFOCUS && g_noteFocus) Note("focus main");
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data == nullptr) return 0;
    std::string text;
    if (data->lpData != nullptr && data->cbData != 0) text.assign(static_cast<const char*>(data->lpData), data->cbData - 1);
    Note("copydata " + std::to_string(data->dwData) + " " + text);
    if (g_relay && data->dwData == 1221) {
      std::string* forward = ReadQuery(text);
      if (forward == nullptr) return 0;
      // Forwarded once this answer is back: the asking context waits for it under its table's lock.
      if (!PostMessageW(window, kForwardQueryMessage, 0, reinterpret_cast<LPARAM>(forward))) {
        delete forward;
        return 0;
      }
      return 1;
    }
    if (auto set = g_answers.find(static_cast<unsigned long>(data->dwData)); set != g_answers.end())
      return static_cast<LRESULT>(set->second);
    switch (data->dwData) {
      case 2103: return static_cast<LRESULT>(g_version);
      case 2101:
      case 1221: return 1;
      case 1801:
        if (g_invokeToCx && g_invokeAnswer == 1) {
          auto* forward = new std::string(text);
          if (!PostMessageW(window, kForwardInvokeMessage, 0, reinterpret_cast<LPARAM>(forward))) {
            delete forward;
            return 0;
          }
        }
        return g_invokeAnswer;
      default: return 0;
    }
  }
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
  }
  if (message == kForwardQueryMessage) {
    auto* forward = reinterpret_cast<std::string*>(lParam);
    ForwardQuery(*forward);
    delete forward;
    return 0;
  }
  if (message == kForwardInvokeMessage) {
    auto* forward = reinterpret_cast<std::string*>(lParam);
    ForwardInvoke(*forward);
    delete forward;
    return 0;
  }
  if (message == kCommandMessage) {
    auto* line = reinterpret_cast<std::string*>(lParam);
    if (*line == "quit") {
      PostQuitMessage(0);
    } else if (line->rfind("send ", 0) == 0) {
      Send(line->substr(5));
    } else if (*line == "messages") {
      ShowMessages();
    } else if (line->rfind("lantoken ", 0) == 0 || line->rfind("lanetag ", 0) == 0) {
      LanText(*line);
    } else if (*line == "invoke 0" || *line == "invoke 1") {
      g_invokeAnswer = (*line)[7] == '1' ? 1 : 0;
      Note(*line);
    } else if (*line == "advise" || *line == "unadvise") {
      Advise(*line == "advise");
    } else if (line->rfind("post ", 0) == 0) {
      PostToBulletins(line->substr(5));
    }
    delete line;
    return 0;
  }
  if (message >= WM_USER && message < WM_APP) {
    Note("posted " + std::to_string(message) + " " + std::to_string(static_cast<unsigned long long>(wParam)) + " " +
         std::to_string(static_cast<long long>(lParam)));
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int AllowActivate(const char* number) {
  char* end = nullptr;
  errno = 0;
  const unsigned long pid = strtoul(number, &end, 10);
  if (*number == 0 || *end != 0 || errno != 0 || pid == 0 || pid > 0xFFFFFFFFul) return 2;
  const bool allowed = AllowSetForegroundWindow(static_cast<DWORD>(pid)) != FALSE;
  Note("allowactivate " + std::to_string(pid) + " " + (allowed ? "1" : "0"));
  return allowed ? 0 : 1;
}

// "CODE=VALUE": the answer to one code; false when it is not of that form.
bool SetAnswer(const std::string& pair) {
  const size_t equal = pair.find('=');
  if (equal == std::string::npos || equal == 0 || equal + 1 == pair.size()) return false;
  const std::string number = pair.substr(0, equal);
  char* end = nullptr;
  const unsigned long code = strtoul(number.c_str(), &end, 10);
  if (*end != 0) return false;
  const long long value = strtoll(pair.c_str() + equal + 1, &end, 10);
  if (*end != 0) return false;
  g_answers[code] = value;
  return true;
}

// QIVUI_HOLD: no window while the file exists.
void HoldWhileMarked(const char* mark) {
  Note("hold");
  while (access(mark, F_OK) == 0) Sleep(10);
}

// The window's endpoint (the layer's desktop socket of this process) replaced by a listener that runs
// as another user; false when that cannot be done.
bool TakeOverEndpointAsAnotherUser() {
  const char* runtime = getenv("QIVPLAT_RUNTIME");
  if (runtime == nullptr || geteuid() != 0) return false;
  const std::string path = std::string(runtime) + "/desktop/" + std::to_string(getpid()) + ".sock";
  if (seteuid(65534) != 0) return false;
  setfsuid(0);  // still reaches the runtime folder; the listener's credential says 65534
  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (listener < 0 || path.size() >= sizeof address.sun_path) return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) return false;
  std::thread([listener] {
    for (;;) {
      const int connection = accept(listener, nullptr, nullptr);
      if (connection < 0) return;
      size_t total = 0;
      char buffer[4096];
      ssize_t got = 0;
      while ((got = recv(connection, buffer, sizeof buffer, 0)) > 0) total += static_cast<size_t>(got);
      close(connection);
      Note("foreign " + std::to_string(total));
    }
  }).detach();
  return true;
}

int Usage() {
  fprintf(stderr,
          "usage: qivui [--version N] [--cx URL USER] [--answer CODE=VALUE]... [--foreign] [--invoke-cx] | qivui --relay PORT CERT KEY --peer URL USER ADDR --peer URL "
          "USER ADDR | qivui -allowactivate:PID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that stopped listening must not end the stand-in.
  signal(SIGPIPE, SIG_IGN);
  g_version = KroBase::KroVersionFull();
  if (const char* answers = getenv("QIVUI_ANSWERS"); answers != nullptr) {
    for (const std::string& pair : Words(answers))
      if (!pair.empty() && !SetAnswer(pair)) return Usage();
  }
  if (const char* mark = getenv("QIVUI_HOLD"); mark != nullptr && *mark != 0) {
    HoldWhileMarked(mark);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "-allowactivate:", 15) == 0) return AllowActivate(argv[i] + 15);
    if (strcmp(argv[i], "--version") == 0 && i + 1 < argc) {
      g_version = strtoull(argv[++i], nullptr, 10);
    } else if (strcmp(argv[i], "--relay") == 0 && i + 3 < argc) {
      g_relay = true;
      g_port = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
      g_certFile = argv[++i];
      g_keyFile = argv[++i];
    } else if (strcmp(argv[i], "--peer") == 0 && i + 3 < argc) {
      RelayPeer peer;
      peer.url = argv[++i];
      peer.user = argv[++i];
      peer.address = argv[++i];
      g_peers.push_back(peer);
    } else if (strcmp(argv[i], "--foreign") == 0) {
      g_foreign = true;
    } else if (strcmp(argv[i], "--answer") == 0 && i + 1 < argc) {
      if (!SetAnswer(argv[++i])) return Usage();
    } else if (strcmp(argv[i], "--invoke-cx") == 0) {
      g_invokeToCx = true;
    } else if (strcmp(argv[i], "--cx") == 0 && i + 2 < argc) {
      g_cxUrl = argv[++i];
      g_cxUser = argv[++i];
      g_cxTitled = true;
    } else {
      return Usage();
    }
  }
  const QivGuiBase::WideStr className(KroBase::GetUIClassName());
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.lpszClassName = className.GetStr();
  if (RegisterClassW(&wc) == 0) {
    fprintf(stderr, "qivui: cannot register the window class (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  WNDCLASSW messages{};
  messages.lpfnWndProc = MessagesProc;
  messages.hbrBackground = CreateSolidBrush(GetSysColor(COLOR_INFOBK));
  messages.lpszClassName = kMessagesClass;
  RegisterClassW(&messages);
  HWND window = CreateWindowExW(0, className.GetStr(), u"qivui", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
  if (window == nullptr) {
    fprintf(stderr, "qivui: cannot make a window (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  if (!MakeBulletinHost()) {
    fprintf(stderr, "qivui: cannot make the bulletin host window (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  if (g_relay && (g_peers.size() != 2 || !StartRelay())) return Usage();
  if (g_foreign && !TakeOverEndpointAsAnotherUser()) {
    fprintf(stderr, "qivui: cannot hand the window's endpoint to another user\n");
    return 1;
  }
  fprintf(stdout, "window %p\n", static_cast<void*>(window));
  fflush(stdout);
  g_noteFocus = true;
  if (g_relay) {
    Note("relay " + std::to_string(g_port));
    ResetPeers();
  }
  std::thread reader([window] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto* copy = new std::string(line);
      if (!PostMessageW(window, kCommandMessage, 0, reinterpret_cast<LPARAM>(copy))) {
        delete copy;
        return;
      }
    }
    // The relay lives only for the test that started it: when that test is gone (its end of the
    // pipe closed), so is the relay, and nobody is left holding the test's output open.
    if (g_relay) {
      auto* quit = new std::string("quit");
      if (!PostMessageW(window, kCommandMessage, 0, reinterpret_cast<LPARAM>(quit))) delete quit;
    }
  });
  reader.detach();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  fflush(stdout);
  _exit(0);
}
