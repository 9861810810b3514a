// qivui: a stand-in for the client UI process, for the tests of the desktop client.
//
//   qivui [--version N] [--cx URL USER]
//   qivui -allowactivate:PID
//
// Makes one visible top-level window of the client UI process's window class ("ZORELUI" of the product
// scope) captioned "qivui" and writes "window HANDLE" on standard output once it exists; "quit" on
// standard input or WM_CLOSE ends it. It answers the coded texts the desktop client relies on:
// "UI-GetVersion" (2103) with N (the client base's full version by default), "UI-ShowBalloon" (2101)
// and "UI-LANSendMesgDocQry" (1221) with 1; any other code with 0. Each coded text and each posted
// message of the client (1024 and up) becomes a line on standard output ("copydata CODE TEXT",
// "posted MESSAGE WPARAM LPARAM") and, when QIVUI_LOG names a file, is appended there too, so a test
// can read what reached a stand-in that someone else started.
//
// Standard input takes commands: "quit" ends it; "send CODE TEXT" sends one of the codes the client
// UI process sends to a user context on its own, 1220 and 1222 to 1225, through a shared buffer: TEXT
// goes into the buffer and the user context's window (titled "URL|USER" with --cx, else the first
// window of the user context's class) gets "!" and the buffer's path. The line "sent CODE RESULT ANSWER" follows
// (RESULT the round trip's HRESULT in hexadecimal, ANSWER what the buffer holds afterwards); another
// code gives "refused CODE".
//
// With "-allowactivate:PID" it only allows that process to set the foreground window, notes
// "allowactivate PID RESULT" in the log and ends: 0 when allowed, 1 when not, 2 for a wrong number.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/invoker.h"
#include "clients/online/wincx/lan/lanprotocol.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/winuser.h"

namespace {

constexpr UINT kCommandMessage = WM_APP + 1;
unsigned long long g_version = 0;
std::string g_cxUrl, g_cxUser;
bool g_cxTitled = false;

void Note(const std::string& line) {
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

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data == nullptr) return 0;
    std::string text;
    if (data->lpData != nullptr && data->cbData != 0) text.assign(static_cast<const char*>(data->lpData), data->cbData - 1);
    Note("copydata " + std::to_string(data->dwData) + " " + text);
    switch (data->dwData) {
      case 2103: return static_cast<LRESULT>(g_version);
      case 2101:
      case 1221: return 1;
      default: return 0;
    }
  }
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
  }
  if (message == kCommandMessage) {
    auto* line = reinterpret_cast<std::string*>(lParam);
    if (*line == "quit") {
      PostQuitMessage(0);
    } else if (line->rfind("send ", 0) == 0) {
      Send(line->substr(5));
    } else if (line->rfind("lantoken ", 0) == 0 || line->rfind("lanetag ", 0) == 0) {
      LanText(*line);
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

int Usage() {
  fprintf(stderr, "usage: qivui [--version N] [--cx URL USER] | qivui -allowactivate:PID\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that stopped listening must not end the stand-in.
  signal(SIGPIPE, SIG_IGN);
  g_version = KroBase::KroVersionFull();
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "-allowactivate:", 15) == 0) return AllowActivate(argv[i] + 15);
    if (strcmp(argv[i], "--version") == 0 && i + 1 < argc) {
      g_version = strtoull(argv[++i], nullptr, 10);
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
  HWND window = CreateWindowExW(0, className.GetStr(), u"qivui", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
  if (window == nullptr) {
    fprintf(stderr, "qivui: cannot make a window (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  fprintf(stdout, "window %p\n", static_cast<void*>(window));
  fflush(stdout);
  std::thread reader([window] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto* copy = new std::string(line);
      if (!PostMessageW(window, kCommandMessage, 0, reinterpret_cast<LPARAM>(copy))) {
        delete copy;
        break;
      }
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
