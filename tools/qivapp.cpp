// qivapp: a stand-in for a document application, for the tests of application tracking.
//
//   qivapp [--close-answer 0|1] [--document PATH] CHAIN...
//
// Each CHAIN is CLASS[/CLASS...]=CAPTION: a visible top-level window of the first class, inside it a
// child of the second class, and so on, every window of the chain with the caption; once they are
// made, standard output gets "window HANDLE" for the innermost window of each chain. Lines on
// standard input are commands: "save" appends "saved" to the document, "lock" opens the document for
// writing, appends "locked" and holds it open (others are refused writing), "unlock" closes it, "caption TEXT"
// gives the windows of the first chain the caption, "hide" hides and "disable" disables the first
// chain's top-level window, "quit" ends the program; each command is answered with "done COMMAND" on
// standard output once it was carried out. WM_CLOSE to a top-level window first writes "close WINDOW
// foreground 0|1 iconic 0|1" (whether the window was the foreground window and minimised when the
// message came) and is then answered with the close answer: 0 (the default) closes every window and
// ends the program, 1 refuses and keeps them. A coded text (WM_COPYDATA) to any of the windows becomes
// the line "copydata CODE TEXT" (TEXT the bytes before the terminating one the suite sends along) and is
// answered with 1. The exit status is 0, or 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/sync.h"
#include "plat/winuser.h"

namespace {

constexpr UINT kCommandMessage = WM_APP + 1;

LRESULT g_closeAnswer = 0;
std::u16string g_document;
HANDLE g_lock = INVALID_HANDLE_VALUE;
std::vector<std::vector<HWND>> g_chains;

std::u16string Widen(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < text.size()) {
      code = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < text.size()) {
      code = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      code = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
      n = 2;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += n;
  }
  return out;
}

void Save() {
  HANDLE file = CreateFileW(g_document.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "qivapp: cannot save the document (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return;
  }
  DWORD written = 0;
  WriteFile(file, "saved\n", 6, &written, nullptr);
  CloseHandle(file);
}

void Lock() {
  if (g_lock != INVALID_HANDLE_VALUE) return;
  g_lock = CreateFileW(g_document.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (g_lock == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "qivapp: cannot lock the document (error %lu)\n", static_cast<unsigned long>(GetLastError()));
    return;
  }
  // The mark tells a watcher that reads the file without opening it through the layer that the lock
  // is held.
  SetFilePointer(g_lock, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(g_lock, "locked\n", 7, &written, nullptr);
}

void Unlock() {
  if (g_lock == INVALID_HANDLE_VALUE) return;
  CloseHandle(g_lock);
  g_lock = INVALID_HANDLE_VALUE;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data == nullptr) return 0;
    std::string text;
    if (data->lpData != nullptr && data->cbData != 0) text.assign(static_cast<const char*>(data->lpData), data->cbData - 1);
    fprintf(stdout, "copydata %llu %s\n", static_cast<unsigned long long>(data->dwData), text.c_str());
    fflush(stdout);
    return 1;
  }
  if (message == WM_CLOSE) {
    fprintf(stdout, "close %p foreground %d iconic %d\n", static_cast<void*>(window),
            GetForegroundWindow() == window ? 1 : 0, IsIconic(window) ? 1 : 0);
    fflush(stdout);
    if (g_closeAnswer != 0) return g_closeAnswer;
    for (const std::vector<HWND>& chain : g_chains) DestroyWindow(chain.front());
    PostQuitMessage(0);
    return 0;
  }
  if (message == kCommandMessage) {
    auto* line = reinterpret_cast<std::string*>(lParam);
    if (*line == "save") {
      Save();
    } else if (*line == "lock") {
      Lock();
    } else if (*line == "unlock") {
      Unlock();
    } else if (line->rfind("caption ", 0) == 0 && !g_chains.empty()) {
      const std::u16string caption = Widen(line->substr(8));
      for (HWND w : g_chains.front()) SetWindowTextW(w, caption.c_str());
    } else if (*line == "hide" && !g_chains.empty()) {
      ShowWindow(g_chains.front().front(), SW_HIDE);
    } else if (*line == "disable" && !g_chains.empty()) {
      EnableWindow(g_chains.front().front(), FALSE);
    } else if (*line == "quit") {
      PostQuitMessage(0);
    } else {
      fprintf(stderr, "qivapp: unknown command %s\n", line->c_str());
    }
    fprintf(stdout, "done %s\n", line->c_str());
    fflush(stdout);
    delete line;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterClassOnce(const std::u16string& name) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExW(nullptr, name.c_str(), &existing)) return true;
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.lpszClassName = name.c_str();
  return RegisterClassW(&wc) != 0;
}

int Usage() {
  fprintf(stderr, "usage: qivapp [--close-answer 0|1] [--document PATH] CLASS[/CLASS...]=CAPTION...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> chains;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--close-answer") == 0 && i + 1 < argc) {
      const char* value = argv[++i];
      if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0) return Usage();
      g_closeAnswer = value[0] - '0';
    } else if (std::strcmp(argv[i], "--document") == 0 && i + 1 < argc) {
      g_document = Widen(argv[++i]);
    } else if (std::strchr(argv[i], '=') != nullptr && argv[i][0] != '=' && argv[i][0] != '-') {
      chains.emplace_back(argv[i]);
    } else {
      return Usage();
    }
  }
  if (chains.empty()) return Usage();
  for (const std::string& chain : chains) {
    const size_t equals = chain.find('=');
    const std::u16string caption = Widen(chain.substr(equals + 1));
    std::vector<HWND> made;
    HWND parent = nullptr;
    for (size_t start = 0; start < equals;) {
      size_t slash = chain.find('/', start);
      if (slash == std::string::npos || slash > equals) slash = equals;
      const std::u16string cls = Widen(chain.substr(start, slash - start));
      if (cls.empty() || !RegisterClassOnce(cls)) return Usage();
      const DWORD style = (parent != nullptr ? WS_CHILD : WS_OVERLAPPEDWINDOW) | WS_VISIBLE;
      HWND w = CreateWindowExW(0, cls.c_str(), caption.c_str(), style, 0, 0, 200, 100, parent, nullptr, nullptr, nullptr);
      if (w == nullptr) {
        fprintf(stderr, "qivapp: cannot make a window (error %lu)\n", static_cast<unsigned long>(GetLastError()));
        return 1;
      }
      made.push_back(w);
      parent = w;
      start = slash + 1;
    }
    g_chains.push_back(made);
  }
  for (const std::vector<HWND>& chain : g_chains)
    fprintf(stdout, "window %p\n", static_cast<void*>(chain.back()));
  fflush(stdout);
  // Commands come in on a thread of their own and are carried out by the windows' thread.
  const HWND receiver = g_chains.front().front();
  std::thread reader([receiver] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto* copy = new std::string(line);
      if (!PostMessageW(receiver, kCommandMessage, 0, reinterpret_cast<LPARAM>(copy))) {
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
  Unlock();
  fflush(stdout);
  _exit(0);
}
