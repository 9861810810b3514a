// The start-up information of the process. See plat/process.h.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/environment.h"
#include "kernel/startupinfo_internal.h"
#include "plat/process.h"

namespace QivPlat {
namespace {

struct StartupShow {
  bool given = false;
  WORD command = 0;
};

// Taken when the layer loads, before any thread of the program runs, and cleared from the
// environment so that the program's own children do not inherit it.
StartupShow TakeStartupShow() {
  StartupShow show;
  std::lock_guard<std::mutex> hold(EnvironmentLock());
  const char* value = std::getenv(kStartupShowVariable);
  if (value) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(value, &end, 10);
    if (end != value && *end == 0 && n <= 0xFFFF) {
      show.given = true;
      show.command = static_cast<WORD>(n);
    }
    unsetenv(kStartupShowVariable);
  }
  return show;
}

const StartupShow& Show() {
  static const StartupShow show = TakeStartupShow();
  return show;
}

[[maybe_unused]] __attribute__((constructor)) void TakeAtLoad() { (void)Show(); }

}  // namespace
}  // namespace QivPlat

extern "C" void WINAPI GetStartupInfoW(LPSTARTUPINFOW startupInfo) {
  if (!startupInfo) return;
  const QivPlat::StartupShow& show = QivPlat::Show();
  *startupInfo = STARTUPINFOW{};
  startupInfo->cb = sizeof(STARTUPINFOW);
  if (show.given) {
    startupInfo->dwFlags = STARTF_USESHOWWINDOW;
    startupInfo->wShowWindow = show.command;
  }
}
