// The main of GUI programs: see plat/winmain.h.
#include "plat/winmain.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "plat/module.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "plat/winuser.h"

namespace {

int g_sessionEnd[2] = {-1, -1};

void OnSessionEnd(int) {
  const int saved = errno;
  const char c = 1;
  if (write(g_sessionEnd[1], &c, 1) < 0) {
  }
  errno = saved;
}

// SIGTERM is the end of the session: every top-level window of the process hears WM_ENDSESSION
// (TRUE), on its own thread, and then the process ends as Windows ends it, without its WM_QUIT.
void* WatchSessionEnd(void*) {
  char c = 0;
  while (read(g_sessionEnd[0], &c, 1) < 0 && errno == EINTR) {
  }
  const DWORD self = GetCurrentProcessId();
  for (const QivPlat::SessionWindow& window : QivPlat::ListSessionWindows())
    if (window.processId == self) SendMessageW(window.window, WM_ENDSESSION, TRUE, 0);
  fflush(nullptr);
  _exit(0);
  return nullptr;
}

void WatchForSessionEnd() {
  if (pipe2(g_sessionEnd, O_CLOEXEC) != 0) return;
  pthread_t thread;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  const bool started = pthread_create(&thread, &attr, &WatchSessionEnd, nullptr) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return;
  struct sigaction action {};
  action.sa_handler = &OnSessionEnd;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main() {
  WatchForSessionEnd();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
  char* line = const_cast<char*>(QivPlat::CommandLineAfterProgram(GetCommandLineA()));
  const int result = WinMain(GetModuleHandleW(nullptr), nullptr, line, show);
  // The status keeps 8 bits; a result beyond them goes beside it for the parent.
  if ((static_cast<DWORD>(result) & ~0xFFu) != 0) QivPlat::SetProcessResult(static_cast<DWORD>(result));
  // Windows ends a process's other threads before the libraries' exit code runs, and programs rely
  // on it: a transfer thread still running frees its objects into pools that the exit code has
  // already torn down. Those threads cannot be ended here, so the exit code does not run beside them.
  if (QivPlat::OtherThreadsRun()) {
    fflush(nullptr);
    _exit(result);
  }
  return result;
}
