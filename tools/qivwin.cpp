// qivwin: the session's top-level windows, and one message to one of them.
//
//   qivwin list                         every top-level window, topmost first
//   qivwin send HWND MESSAGE [WPARAM [LPARAM]] [--timeout MS]
//   qivwin post HWND MESSAGE [WPARAM [LPARAM]]
//   qivwin copydata HWND CODE TEXT [--no-nul] [--timeout MS]
//   qivwin copydata --class CLASS CODE TEXT [--timeout MS]
//   qivwin snapshot HWND FILE.png
//   qivwin snapshot --class CLASS [--title TITLE] FILE.png
//
// Numbers are decimal or 0x-hexadecimal. send and copydata print the window's answer; copydata sends
// TEXT and its NUL as the suite's requests do (cbData is the length plus one); with --no-nul cbData is
// the length, so the last byte sent is the text's own. The exit status is 0
// when the message was answered, 1 when it failed (the error is printed), 2 for a wrong command line.
// post queues the message and prints nothing. copydata by class sends to every top-level window of the
// class, as the desktop client sends its requests, and prints one line "HWND ANSWER" per window (or
// "HWND failed: error N"); it fails when no window has the class or any send failed.
// snapshot has the window's own process paint it, its frame and its children, and writes the picture
// as a PNG file with the window's title and size in text chunks; by class (and title) it takes the
// topmost such window. It prints the picture's size.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/error.h"
#include "plat/snapshot.h"
#include "plat/winuser.h"

namespace {

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool Number(const char* text, unsigned long long& value) {
  if (!text || !*text || *text == '-') return false;
  errno = 0;
  char* end = nullptr;
  value = strtoull(text, &end, 0);
  return errno == 0 && end && *end == 0;
}

int Usage() {
  fprintf(stderr,
          "usage: qivwin list\n"
          "       qivwin send HWND MESSAGE [WPARAM [LPARAM]] [--timeout MS]\n"
          "       qivwin post HWND MESSAGE [WPARAM [LPARAM]]\n"
          "       qivwin copydata HWND CODE TEXT [--no-nul] [--timeout MS]\n"
          "       qivwin copydata --class CLASS CODE TEXT [--timeout MS]\n"
          "       qivwin snapshot HWND FILE.png\n"
          "       qivwin snapshot --class CLASS [--title TITLE] FILE.png\n");
  return 2;
}

int Failed(const char* what) {
  fprintf(stderr, "qivwin: %s failed: error %u\n", what, static_cast<unsigned>(GetLastError()));
  return 1;
}

int Snapshot(int argc, char** argv) {
  HWND hwnd = nullptr;
  const char* path = nullptr;
  unsigned long long window = 0;
  if (argc == 4 && Number(argv[2], window)) {
    if (window == 0 || window > 0x7FFFFFFFull) return Usage();
    hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
    path = argv[3];
  } else if ((argc == 5 || argc == 7) && std::strcmp(argv[2], "--class") == 0 &&
             (argc == 5 || std::strcmp(argv[4], "--title") == 0)) {
    const std::string wantedClass = argv[3];
    const char* wantedTitle = argc == 7 ? argv[5] : nullptr;
    path = argv[argc - 1];
    for (const QivPlat::SessionWindow& w : QivPlat::ListSessionWindows()) {
      if (Narrow(w.className) != wantedClass || (wantedTitle && Narrow(w.title) != wantedTitle)) continue;
      hwnd = w.window;
      break;
    }
    if (!hwnd) {
      fprintf(stderr, "qivwin: no window of class \"%s\"%s%s%s\n", wantedClass.c_str(), wantedTitle ? " titled \"" : "",
              wantedTitle ? wantedTitle : "", wantedTitle ? "\"" : "");
      return 1;
    }
  } else {
    return Usage();
  }
  QivPlat::WindowPicture picture;
  if (!QivPlat::PictureWindow(hwnd, picture)) {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_WINDOW_HANDLE) {
      fprintf(stderr, "qivwin: window 0x%08lX is gone\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
      return 1;
    }
    return Failed("snapshot");
  }
  if (!QivPlat::WritePicturePng(picture, path)) {
    fprintf(stderr, "qivwin: cannot write %s: error %u\n", path, static_cast<unsigned>(GetLastError()));
    return 1;
  }
  printf("%dx%d\n", picture.width, picture.height);
  return 0;
}

// WM_COPYDATA with TEXT and its NUL to every top-level window of the class.
int CopydataToClass(const char* className, const char* codeText, const char* text, UINT timeout) {
  unsigned long long code = 0;
  const size_t length = std::strlen(text);
  if (!Number(codeText, code) || length >= 0xFFFFFFFFu) return Usage();
  bool any = false, failed = false;
  for (const QivPlat::SessionWindow& w : QivPlat::ListSessionWindows()) {
    if (Narrow(w.className) != className) continue;
    any = true;
    COPYDATASTRUCT copy{static_cast<ULONG_PTR>(code), static_cast<DWORD>(length + 1), const_cast<char*>(text)};
    DWORD_PTR result = 0;
    const unsigned long id = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w.window));
    if (SendMessageTimeoutW(w.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, timeout, &result)) {
      printf("0x%08lX %lld\n", id, static_cast<long long>(static_cast<LRESULT>(result)));
    } else {
      printf("0x%08lX failed: error %u\n", id, static_cast<unsigned>(GetLastError()));
      failed = true;
    }
  }
  if (!any) {
    fprintf(stderr, "qivwin: no window of class \"%s\"\n", className);
    return 1;
  }
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "list") {
    if (argc != 2) return Usage();
    for (const QivPlat::SessionWindow& w : QivPlat::ListSessionWindows()) {
      printf("0x%08lX pid %u thread %u %s%s class \"%s\" title \"%s\"\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w.window)), static_cast<unsigned>(w.processId),
             static_cast<unsigned>(w.threadId), (w.style & WS_VISIBLE) ? "visible" : "hidden",
             (w.style & WS_DISABLED) ? " disabled" : "", Narrow(w.className).c_str(), Narrow(w.title).c_str());
    }
    return 0;
  }
  if (command == "snapshot") return Snapshot(argc, argv);
  unsigned long long timeout = INFINITE;
  if (argc >= 4 && std::strcmp(argv[argc - 2], "--timeout") == 0) {
    if (!Number(argv[argc - 1], timeout) || timeout >= INFINITE) return Usage();
    argc -= 2;
  }
  if (command == "copydata" && argc >= 3 && std::strcmp(argv[2], "--class") == 0) {
    if (argc != 6) return Usage();
    return CopydataToClass(argv[3], argv[4], argv[5], static_cast<UINT>(timeout));
  }
  unsigned long long window = 0;
  if (argc < 4 || !Number(argv[2], window) || window == 0 || window > 0x7FFFFFFFull) return Usage();
  const HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  DWORD_PTR result = 0;
  if (command == "send") {
    unsigned long long message = 0, wParam = 0, lParam = 0;
    if (argc > 6 || !Number(argv[3], message) || message > 0xFFFFFFFFull) return Usage();
    if (argc > 4 && !Number(argv[4], wParam)) return Usage();
    if (argc > 5 && !Number(argv[5], lParam)) return Usage();
    if (!SendMessageTimeoutW(hwnd, static_cast<UINT>(message), static_cast<WPARAM>(wParam),
                             static_cast<LPARAM>(lParam), SMTO_NORMAL, static_cast<UINT>(timeout), &result))
      return Failed("send");
  } else if (command == "post") {
    unsigned long long message = 0, wParam = 0, lParam = 0;
    if (timeout != INFINITE || argc > 6 || !Number(argv[3], message) || message > 0xFFFFFFFFull) return Usage();
    if (argc > 4 && !Number(argv[4], wParam)) return Usage();
    if (argc > 5 && !Number(argv[5], lParam)) return Usage();
    if (!PostMessageW(hwnd, static_cast<UINT>(message), static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)))
      return Failed("post");
    return 0;
  } else if (command == "copydata") {
    unsigned long long code = 0;
    const bool withoutNul = argc == 6 && std::strcmp(argv[5], "--no-nul") == 0;
    if ((argc != 5 && !withoutNul) || !Number(argv[3], code)) return Usage();
    const size_t length = std::strlen(argv[4]);
    if (length >= 0xFFFFFFFFu) return Usage();
    COPYDATASTRUCT copy{static_cast<ULONG_PTR>(code), static_cast<DWORD>(withoutNul ? length : length + 1), argv[4]};
    if (!SendMessageTimeoutW(hwnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL,
                             static_cast<UINT>(timeout), &result))
      return Failed("copydata");
  } else {
    return Usage();
  }
  printf("%lld\n", static_cast<long long>(static_cast<LRESULT>(result)));
  return 0;
}
