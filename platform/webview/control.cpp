// The runtime's control socket: other processes of this user drive the views of this process through
// it as the in-process driver does (tools/qivwebview). One thread listens on
// QIVPLAT_RUNTIME/webview/<pid>.sock and serves a few connections at once; a peer of another user is
// dropped before anything it sent is read. Cookie values never leave the process this way: a cookie
// travels with the length of its value only.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "kernel/location.h"
#include "plat/windows.h"
#include "webview/controlwire_internal.h"
#include "webview/runtime_internal.h"

namespace QivPlatInternal::WebView {

namespace {

namespace W = QivPlatInternal::WebViewWire;
using QivPlat::WebView::EventOutcome;
using QivPlat::WebView::Outcome;
using Kind = Value::Kind;

constexpr size_t kMaxConnections = 8;

std::mutex g_lock;
std::string g_path;
bool g_started = false;

bool PeerIsOurs(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

Value Str(const std::string& s) { return Value::String(s); }
Value Num(double n) { return Value::Number(n); }

W::Frame Reply(uint32_t status, std::vector<Value> values = {}) {
  W::Frame f;
  f.op = status;
  f.values = std::move(values);
  return f;
}

W::Frame Failed(const std::string& why) { return Reply(W::kFailed, {Str(why)}); }

W::Frame FromOutcome(const Outcome& out) {
  return out.ok ? Reply(W::kOk, {out.value}) : Reply(W::kScriptError, {Str(out.error)});
}

W::Frame FromEvent(const EventOutcome& out) {
  if (FAILED(out.result)) return Failed("event not delivered: " + std::to_string(static_cast<unsigned>(out.result)));
  return Reply(W::kOk, {Value::Bool(out.handled), Value::Bool(out.cancel), Num(out.selected), Num(out.handlers)});
}

bool IsText(const std::vector<Value>& v, size_t i) { return i < v.size() && v[i].kind == Kind::String; }
bool IsNumber(const std::vector<Value>& v, size_t i) { return i < v.size() && v[i].kind == Kind::Number; }

W::Frame Fire(unsigned view, const std::vector<Value>& v) {
  if (!IsText(v, 0)) return Failed("no event name");
  const std::string& name = v[0].text;
  QivPlat::WebView::Page page(view);
  if (name == "new-window" && IsText(v, 1)) return FromEvent(page.OpenWindow(v[1].text));
  if (name == "title" && IsText(v, 1)) return FromEvent(page.SetTitle(v[1].text));
  if (name == "status" && IsText(v, 1)) return FromEvent(page.SetStatusText(v[1].text));
  if (name == "close-request") return FromEvent(page.RequestClose());
  if (name == "got-focus" || name == "lost-focus") return FromEvent(QivPlat::WebView::FireFocus(view, name == "got-focus"));
  if (name == "move-focus" && IsNumber(v, 1))
    return FromEvent(QivPlat::WebView::FireMoveFocusRequested(view, static_cast<COREWEBVIEW2_MOVE_FOCUS_REASON>(v[1].number)));
  if (name == "key" && IsNumber(v, 1) && IsNumber(v, 2))
    return FromEvent(QivPlat::WebView::FireAcceleratorKey(view, static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(v[1].number),
                                                          static_cast<UINT>(v[2].number)));
  if (name == "process-failed" && IsNumber(v, 1)) {
    const auto reason = IsNumber(v, 2) ? static_cast<COREWEBVIEW2_PROCESS_FAILED_REASON>(v[2].number)
                                       : COREWEBVIEW2_PROCESS_FAILED_REASON_UNEXPECTED;
    const std::string description = IsText(v, 3) ? v[3].text : std::string();
    const int exitCode = IsNumber(v, 4) ? static_cast<int>(v[4].number) : 0;
    return FromEvent(QivPlat::WebView::FireProcessFailed(view, static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(v[1].number),
                                                         reason, description, exitCode));
  }
  if (name == "certificate" && IsText(v, 1)) {
    std::vector<std::string> subjects;
    for (size_t i = 2; i < v.size(); ++i)
      if (v[i].kind == Kind::String) subjects.push_back(v[i].text);
    return FromEvent(QivPlat::WebView::FireClientCertificateRequested(view, v[1].text, subjects));
  }
  if (name == "new-version" && IsText(v, 1)) return FromEvent(QivPlat::WebView::AnnounceNewBrowserVersion(v[1].text));
  return Failed("unknown event or missing arguments: " + name);
}

W::Frame Handle(const W::Frame& request) {
  const auto& v = request.values;
  QivPlat::WebView::Page page(request.view);
  switch (request.op) {
    case W::kList: {
      W::Frame out = Reply(W::kOk);
      for (const auto& info : QivPlat::WebView::Views()) {
        std::vector<Value> objects;
        for (const auto& name : info.hostObjects) objects.push_back(Str(name));
        out.values.push_back(Value::Array({Num(info.id), Num(info.thread), Str(info.source), Str(info.title),
                                           Str(info.dataFolder), Value::Bool(info.closed), Value::Array(objects)}));
      }
      return out;
    }
    case W::kCallObject:
      if (IsText(v, 0)) return FromOutcome(page.CallObject(v[0].text, {v.begin() + 1, v.end()}));
      if (!v.empty() && v[0].kind == Kind::Object) return FromOutcome(page.CallValue(v[0], {v.begin() + 1, v.end()}));
      return Failed("no object");
    case W::kGet:
      if (!IsText(v, 1)) return Failed("no member");
      if (IsText(v, 0)) return FromOutcome(page.Get(v[0].text, v[1].text));
      if (!v.empty() && v[0].kind == Kind::Object) return FromOutcome(page.GetOn(v[0], v[1].text));
      return Failed("no object");
    case W::kPut:
      if (!IsText(v, 0) || !IsText(v, 1) || v.size() != 3) return Failed("put takes an object, a member and a value");
      return FromOutcome(page.Put(v[0].text, v[1].text, v[2]));
    case W::kCall:
      if (!IsText(v, 1)) return Failed("no member");
      if (IsText(v, 0)) return FromOutcome(page.Call(v[0].text, v[1].text, {v.begin() + 2, v.end()}));
      if (!v.empty() && v[0].kind == Kind::Object) return FromOutcome(page.CallOn(v[0], v[1].text, {v.begin() + 2, v.end()}));
      return Failed("no object");
    case W::kPost:
      if (!IsText(v, 0)) return Failed("no message");
      return FromEvent(page.PostToHost(v[0].text));
    case W::kMessages: {
      W::Frame out = Reply(W::kOk);
      for (auto& m : page.Messages()) out.values.push_back(Str(m));
      return out;
    }
    case W::kCookies: {
      QivPlat::WebView::ViewInfo info;
      if (!QivPlat::WebView::FindView(request.view, info)) return Failed("no such view");
      W::Frame out = Reply(W::kOk);
      for (const auto& c : QivPlat::WebView::Cookies(info.dataFolder, IsText(v, 0) ? v[0].text : std::string()))
        out.values.push_back(Value::Array({Str(c.name), Str(c.domain), Str(c.path), Value::Bool(c.httpOnly),
                                           Value::Bool(c.secure), Num(c.sameSite), Num(Utf16(c.value).size())}));
      return out;
    }
    case W::kFire:
      return Fire(request.view, v);
    case W::kNavigate:
      if (!IsText(v, 0)) return Failed("no address");
      return page.NavigateSelf(v[0].text) ? Reply(W::kOk) : Failed("the page cannot navigate there");
    case W::kClose:
      return FromEvent(page.RequestClose());
    default:
      return Failed("unknown operation");
  }
}

// Serves one packet of a connection; false when the connection is to end.
bool Serve(int fd) {
  std::vector<uint8_t> buffer(W::kMaxFrame + 1);
  const ssize_t got = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
  if (got <= 0) return false;
  W::Frame request;
  // A packet beyond the bound arrives cut: MSG_TRUNC gives its real length, and it is refused whole.
  if (static_cast<size_t>(got) > W::kMaxFrame || !W::Parse(buffer.data(), static_cast<size_t>(got), request)) {
    const auto answer = W::Encode(Failed("malformed request"));
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    return false;
  }
  auto answer = W::Encode(Handle(request));
  if (answer.size() > W::kMaxFrame) answer = W::Encode(Failed("the answer is too long"));
  return send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
}

void Listen(int listener) {
  std::vector<int> clients;
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({listener, POLLIN, 0});
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const int fd = fds[i].fd;
      if ((fds[i].revents & POLLIN) == 0 || !Serve(fd)) {
        close(fd);
        for (auto it = clients.begin(); it != clients.end(); ++it)
          if (*it == fd) {
            clients.erase(it);
            break;
          }
      }
    }
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Another user's peer is dropped unread.
      if (!PeerIsOurs(fd) || clients.size() >= kMaxConnections) {
        Trace("control|refused a peer|");
        close(fd);
        continue;
      }
      clients.push_back(fd);
    }
  }
}

void RemoveSocket() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_path.empty()) unlink(g_path.c_str());
}

}  // namespace

bool StartControlSocket() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_started) return !g_path.empty();
  g_started = true;
  std::string dir;
  if (!QivPlat::RuntimeSubdirectory("webview", dir)) return false;
  const std::string path = dir + "/" + std::to_string(getpid()) + ".sock";
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return false;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(path.c_str(), 0600) != 0 ||
      listen(fd, 8) != 0) {
    close(fd);
    return false;
  }
  g_path = path;
  atexit(RemoveSocket);
  std::thread(Listen, fd).detach();
  Trace("control|listening|%s|", path.c_str());
  return true;
}

}  // namespace QivPlatInternal::WebView

namespace QivPlat::WebView {

std::string ControlSocketPath() {
  std::lock_guard<std::mutex> hold(QivPlatInternal::WebView::g_lock);
  return QivPlatInternal::WebView::g_path;
}

}  // namespace QivPlat::WebView
