// qivinvoke: the desktop client's invoker and shared buffers from the command line, for the tests of
// the desktop client and by hand.
//
//   qivinvoke startui            StartUIProcess; prints 1 or 0
//   qivinvoke startaa            StartAAProcess
//   qivinvoke ensurecx URL USER  EnsureCXProcess of url and user; prints the result and "started"
//   qivinvoke startin URL USER DEVICE GROUP
//                                StartINProcess with the device flag (0 or 1) and the master group;
//                                prints 1 or 0
//   qivinvoke sibling            prints the sibling rule's UI program path (empty when it does not apply)
//   qivinvoke peer               a receiver of shared buffers (below)
//
// Every command runs as this program, so the rules that read the running program's folder (the
// sibling "x64" rule, the desktop client beside it) read the folder this file lies in.
//
// The peer makes a top-level window of class "QivFsbPeer", writes "window HANDLE" on standard output
// and answers WM_COPYDATA: code 1 reads the request from the buffer the text names and answers
// "echo:" and the request in it (1 when written, else 0); code 4 answers the request 20 times over
// the same way; code 2 only reads and answers 1 or the failing HRESULT; code 3 refuses (0). "quit" on standard input or WM_CLOSE ends it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "clients/common/invoke/invoker.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "plat/winuser.h"

namespace {

using QivGuiBase::AnsiStr;

constexpr UINT kQuitMessage = WM_APP + 1;

LRESULT CALLBACK PeerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (data == nullptr || data->lpData == nullptr || data->cbData == 0) return 0;
    const AnsiStr text(static_cast<const char*>(data->lpData), static_cast<unsigned>(data->cbData - 1));
    if (data->dwData == 3) return 0;
    CX::ZorelSharedBuffer buffer(CX::SharedBufferPathOf(text));
    AnsiStr request;
    const HRESULT read = CX::ResolveSharedBufferArgument(request, buffer, text);
    if (data->dwData == 2) return read < 0 ? static_cast<LRESULT>(read) : 1;
    if ((data->dwData != 1 && data->dwData != 4) || read < 0) return 0;
    AnsiStr answer("echo:");
    for (int i = 0; i < (data->dwData == 4 ? 20 : 1); ++i) answer += request;
    return CX::WriteSharedBufferArgument(buffer, answer) < 0 ? 0 : 1;
  }
  if (message == WM_CLOSE || message == kQuitMessage) {
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

int Peer() {
  signal(SIGPIPE, SIG_IGN);
  WNDCLASSW wc{};
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = u"QivFsbPeer";
  if (RegisterClassW(&wc) == 0) return 1;
  HWND window = CreateWindowExW(0, u"QivFsbPeer", u"peer", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;
  fprintf(stdout, "window %p\n", static_cast<void*>(window));
  fflush(stdout);
  std::thread reader([window] {
    std::string line;
    while (std::getline(std::cin, line))
      if (line == "quit") break;
    PostMessageW(window, kQuitMessage, 0, 0);
  });
  reader.detach();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The reader may still be ending, or still read on after a close: no static destructor runs under it.
  fflush(stdout);
  _exit(0);
}

int Usage() {
  fprintf(stderr, "usage: qivinvoke startui | startaa | ensurecx URL USER | startin URL USER DEVICE GROUP | sibling | peer\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "startui" && argc == 2) {
    CX::ZorelInvoker invoker;
    fprintf(stdout, "%d\n", invoker.StartUIProcess() ? 1 : 0);
  } else if (command == "startaa" && argc == 2) {
    CX::ZorelInvoker invoker;
    invoker.StartAAProcess();
  } else if (command == "ensurecx" && argc == 4) {
    CX::ZorelInvoker invoker{AnsiStr(argv[2]), AnsiStr(argv[3])};
    bool started = false;
    const bool result = invoker.EnsureCXProcess(started);
    fprintf(stdout, "%d %d\n", result ? 1 : 0, started ? 1 : 0);
  } else if (command == "startin" && argc == 6) {
    CX::ZorelInvoker invoker{AnsiStr(argv[2]), AnsiStr(argv[3])};
    fprintf(stdout, "%d\n", invoker.StartINProcess(strcmp(argv[4], "1") == 0, AnsiStr(argv[5])) ? 1 : 0);
  } else if (command == "sibling" && argc == 2) {
    fprintf(stdout, "%s\n", CX::GetSiblingProgramPath().GetStr());
  } else if (command == "peer" && argc == 2) {
    return Peer();
  } else {
    return Usage();
  }
  fflush(stdout);
  return 0;
}
