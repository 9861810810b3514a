// The entry of a GUI program. A program that defines WinMain and links the layer's static library
// qivplat_winmain gets a main that calls it with the program's module handle, no previous instance,
// the command line after the program's name (UTF-8) and the start-up show command (the parent's
// STARTF_USESHOWWINDOW command, else SW_SHOWDEFAULT), and exits with its result. The exit status a
// parent sees is the result's low 8 bits, as for every process of the layer.
#pragma once

#include "plat/types.h"

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

namespace QivPlat {
// The command line after the program's name (quoted or not) and the blanks after it.
QIVPLAT_API const char* CommandLineAfterProgram(const char* commandLine);
}  // namespace QivPlat
