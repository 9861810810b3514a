// The main of GUI programs: see plat/winmain.h.
#include "plat/winmain.h"

#include "plat/module.h"
#include "plat/process.h"
#include "plat/winuser.h"

int main() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  const int show = (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
  char* line = const_cast<char*>(QivPlat::CommandLineAfterProgram(GetCommandLineA()));
  return WinMain(GetModuleHandleW(nullptr), nullptr, line, show);
}
