// qivwebview: the embedded browser's views of the session's processes, driven as their pages.
//
//   qivwebview list                                  every view: PID.VIEW, thread, closed, address, title
//   qivwebview call VIEW OBJECT [ARG...]             hostObjects.sync.OBJECT(ARG...)
//   qivwebview get VIEW OBJECT MEMBER                hostObjects.sync.OBJECT.MEMBER
//   qivwebview put VIEW OBJECT MEMBER VALUE          hostObjects.sync.OBJECT.MEMBER = VALUE
//   qivwebview invoke VIEW OBJECT MEMBER [ARG...]    hostObjects.sync.OBJECT.MEMBER(ARG...)
//   qivwebview post VIEW JSON                        chrome.webview.postMessage(JSON)
//   qivwebview messages VIEW                         the host's web messages the page received
//   qivwebview cookies VIEW [URI]                    the cookies of the view's data folder
//   qivwebview navigate VIEW URI                     the page follows a link or is redirected
//   qivwebview fire VIEW EVENT [ARG...]              an event: new-window URI, title TEXT, status TEXT,
//                                                    close-request, got-focus, lost-focus, move-focus
//                                                    REASON, key KIND VK, process-failed KIND [REASON
//                                                    [DESCRIPTION [EXIT]]], certificate HOST SUBJECT...,
//                                                    new-version VERSION
//   qivwebview close VIEW                            the page asks to close its window
//
// VIEW is PID.ID as list prints it. An OBJECT is a host object's name or #N, an object the page was
// given. An ARG is null, undefined, true, false, a number, s:TEXT (a text that looks like something
// else), #N, or else a text. Answers are printed as script values; fire prints "handled 0|1 cancel
// 0|1 selected N handlers N". Cookies are printed with the length of their values, never the values.
// Exit status: 0 done, 1 a script error or failure (printed on stderr), 2 a wrong command line.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/location.h"
#include "platform/webview/controlwire_internal.h"

namespace {

namespace W = QivPlatInternal::WebViewWire;
using QivPlat::WebView::Value;
using Kind = Value::Kind;

int Usage() {
  fprintf(stderr,
          "usage: qivwebview list\n"
          "       qivwebview call VIEW OBJECT [ARG...]\n"
          "       qivwebview get VIEW OBJECT MEMBER\n"
          "       qivwebview put VIEW OBJECT MEMBER VALUE\n"
          "       qivwebview invoke VIEW OBJECT MEMBER [ARG...]\n"
          "       qivwebview post VIEW JSON\n"
          "       qivwebview messages VIEW\n"
          "       qivwebview cookies VIEW [URI]\n"
          "       qivwebview navigate VIEW URI\n"
          "       qivwebview fire VIEW EVENT [ARG...]\n"
          "       qivwebview close VIEW\n");
  return 2;
}

std::string Render(const Value& v) {
  switch (v.kind) {
    case Kind::Undefined: return "undefined";
    case Kind::Null: return "null";
    case Kind::Boolean: return v.boolean ? "true" : "false";
    case Kind::Number: {
      char text[40];
      snprintf(text, sizeof text, "%.17g", v.number);
      return text;
    }
    case Kind::String: {
      std::string out = "\"";
      for (char c : v.text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
      return out;
    }
    case Kind::Array: {
      std::string out = "[";
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i != 0) out += ',';
        out += Render(v.items[i]);
      }
      out += ']';
      return out;
    }
    case Kind::Object: {
      std::string out(1, '#');
      out += std::to_string(v.object);
      return out;
    }
  }
  return "undefined";
}

bool Whole(const char* text, double& number) {
  if (*text == 0) return false;
  errno = 0;
  char* end = nullptr;
  number = strtod(text, &end);
  return errno == 0 && end != nullptr && *end == 0;
}

Value Argument(const char* text) {
  double n;
  if (strcmp(text, "null") == 0) return Value::Null();
  if (strcmp(text, "undefined") == 0) return Value();
  if (strcmp(text, "true") == 0) return Value::Bool(true);
  if (strcmp(text, "false") == 0) return Value::Bool(false);
  if (strncmp(text, "s:", 2) == 0) return Value::String(text + 2);
  if (text[0] == '#' && Whole(text + 1, n) && n >= 0) {
    Value v;
    v.kind = Kind::Object;
    v.object = static_cast<unsigned>(n);
    return v;
  }
  if (Whole(text, n)) return Value::Number(n);
  return Value::String(text);
}

Value Object(const char* text) {
  Value v = Argument(text);
  return v.kind == Kind::Object ? v : Value::String(text);
}

bool PeerIsOurs(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

std::string SocketDirectory() {
  std::string dir;
  if (!QivPlat::RuntimeSubdirectory("webview", dir)) return std::string();
  return dir;
}

// One request to the process's socket; false with a reason on stderr.
bool Ask(const std::string& pid, const W::Frame& request, W::Frame& answer, bool quiet = false) {
  const std::string dir = SocketDirectory();
  const std::string path = dir + "/" + pid + ".sock";
  sockaddr_un address{};
  if (dir.empty() || path.size() >= sizeof address.sun_path) {
    fprintf(stderr, "qivwebview: no runtime directory\n");
    return false;
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (!quiet) fprintf(stderr, "qivwebview: process %s has no views to drive\n", pid.c_str());
    if (fd >= 0) close(fd);
    return false;
  }
  // A listener of another user is not this session's browser.
  if (!PeerIsOurs(fd)) {
    fprintf(stderr, "qivwebview: the socket of process %s belongs to another user\n", pid.c_str());
    close(fd);
    return false;
  }
  const auto bytes = W::Encode(request);
  std::vector<uint8_t> buffer(W::kMaxFrame + 1);
  bool ok = bytes.size() <= W::kMaxFrame && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  ssize_t got = ok ? recv(fd, buffer.data(), buffer.size(), MSG_TRUNC) : -1;
  close(fd);
  if (got <= 0 || static_cast<size_t>(got) > W::kMaxFrame || !W::Parse(buffer.data(), static_cast<size_t>(got), answer)) {
    fprintf(stderr, "qivwebview: no answer from process %s\n", pid.c_str());
    return false;
  }
  return true;
}

int List() {
  const std::string dir = SocketDirectory();
  DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> pids;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0) pids.push_back(name.substr(0, name.size() - 5));
  }
  closedir(d);
  W::Frame request;
  request.op = W::kList;
  for (const auto& pid : pids) {
    W::Frame answer;
    // A process that has ended leaves nothing to list.
    if (!Ask(pid, request, answer, true) || answer.op != W::kOk) continue;
    for (const auto& view : answer.values) {
      if (view.kind != Kind::Array || view.items.size() < 5) continue;
      const auto& f = view.items;
      printf("%s.%s thread %s %s %s %s\n", pid.c_str(), Render(f[0]).c_str(), Render(f[1]).c_str(),
             f.size() > 5 && f[5].boolean ? "closed" : "open", Render(f[2]).c_str(), Render(f[3]).c_str());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "list") return argc == 2 ? List() : Usage();
  if (argc < 3) return Usage();
  const std::string target = argv[2];
  const size_t dot = target.find('.');
  double id = 0;
  if (dot == std::string::npos || dot == 0 || !Whole(target.c_str() + dot + 1, id) || id < 0) return Usage();
  const std::string pid = target.substr(0, dot);
  for (char c : pid)
    if (c < '0' || c > '9') return Usage();
  W::Frame request;
  request.view = static_cast<uint32_t>(id);
  auto rest = [&](int from) {
    for (int i = from; i < argc; ++i) request.values.push_back(Argument(argv[i]));
  };
  if (command == "call" && argc >= 4) {
    request.op = W::kCallObject;
    request.values.push_back(Object(argv[3]));
    rest(4);
  } else if (command == "get" && argc == 5) {
    request.op = W::kGet;
    request.values = {Object(argv[3]), Value::String(argv[4])};
  } else if (command == "put" && argc == 6) {
    request.op = W::kPut;
    request.values = {Value::String(argv[3]), Value::String(argv[4]), Argument(argv[5])};
  } else if (command == "invoke" && argc >= 5) {
    request.op = W::kCall;
    request.values = {Object(argv[3]), Value::String(argv[4])};
    rest(5);
  } else if (command == "post" && argc == 4) {
    request.op = W::kPost;
    request.values = {Value::String(argv[3])};
  } else if (command == "messages" && argc == 3) {
    request.op = W::kMessages;
  } else if (command == "cookies" && (argc == 3 || argc == 4)) {
    request.op = W::kCookies;
    if (argc == 4) request.values = {Value::String(argv[3])};
  } else if (command == "navigate" && argc == 4) {
    request.op = W::kNavigate;
    request.values = {Value::String(argv[3])};
  } else if (command == "fire" && argc >= 4) {
    request.op = W::kFire;
    request.values.push_back(Value::String(argv[3]));
    // Texts of events stay texts: a title "42" is no number.
    const std::string event = argv[3];
    const bool texts = event == "new-window" || event == "title" || event == "status" || event == "certificate" ||
                       event == "new-version";
    for (int i = 4; i < argc; ++i) {
      const bool description = event == "process-failed" && i == 6;
      request.values.push_back(texts || description ? Value::String(argv[i]) : Argument(argv[i]));
    }
  } else if (command == "close" && argc == 3) {
    request.op = W::kClose;
  } else {
    return Usage();
  }
  W::Frame answer;
  if (!Ask(pid, request, answer)) return 1;
  if (answer.op != W::kOk) {
    fprintf(stderr, "qivwebview: %s\n", !answer.values.empty() ? answer.values[0].text.c_str() : "failed");
    return 1;
  }
  if (request.op == W::kFire || (request.op == W::kPost) || request.op == W::kClose) {
    const auto& v = answer.values;
    if (v.size() == 4)
      printf("handled %d cancel %d selected %s handlers %s\n", v[0].boolean ? 1 : 0, v[1].boolean ? 1 : 0,
             Render(v[2]).c_str(), Render(v[3]).c_str());
  } else if (request.op == W::kCookies) {
    for (const auto& c : answer.values) {
      if (c.kind != Kind::Array || c.items.size() != 7) continue;
      const auto& f = c.items;
      printf("%s domain %s path %s httponly %d secure %d samesite %s length %s\n", f[0].text.c_str(), f[1].text.c_str(),
             f[2].text.c_str(), f[3].boolean ? 1 : 0, f[4].boolean ? 1 : 0, Render(f[5]).c_str(), Render(f[6]).c_str());
    }
  } else if (request.op == W::kMessages) {
    for (const auto& m : answer.values) printf("%s\n", m.text.c_str());
  } else if (request.op != W::kNavigate) {
    printf("%s\n", answer.values.empty() ? "undefined" : Render(answer.values[0]).c_str());
  }
  return 0;
}
