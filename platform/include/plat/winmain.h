// The entry of a GUI program. A program that defines WinMain and links the layer's static library
// qivplat_winmain gets a main that calls it with the program's module handle, no previous instance,
// the command line after the program's name (UTF-8) and the start-up show command (the parent's
// STARTF_USESHOWWINDOW command, else SW_SHOWDEFAULT), and exits with its result. The exit status is
// the result's low 8 bits, as for every process of the layer; a result beyond them is left beside
// the status (QivPlat::SetProcessResult), so the parent's GetExitCodeProcess gives all 32 bits.
// When WinMain returns while another thread of the layer still runs, the process ends as Windows
// ends it, with that thread stopped before any exit code: here, standard output is flushed and the
// process ends without running its exit handlers and static destructors.
// SIGTERM is the end of the session: the process's top-level windows get WM_ENDSESSION (TRUE) on
// their threads, then the process ends with 0.
#pragma once

#include "plat/types.h"

// What the entry sends the process's top-level windows when the session ends.
#define WM_ENDSESSION 0x0016u

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

namespace QivPlat {
// Leaves the process's full 32-bit result beside the 8-bit exit status it then ends with
// (QIVPLAT_RUNTIME/results/), where the parent's GetExitCodeProcess finds it: a child that ended
// through its status gives the full result when the result's low 8 bits are that status. The entry
// calls it for a WinMain result that does not fit in the status.
QIVPLAT_API bool SetProcessResult(DWORD result);
// The command line after the program's name (quoted or not) and the blanks after it.
QIVPLAT_API const char* CommandLineAfterProgram(const char* commandLine);
}  // namespace QivPlat
