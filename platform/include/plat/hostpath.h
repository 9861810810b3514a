// The host path of a Windows path, for a host program that is handed a path in its arguments (the
// layer maps the paths of its own calls, but a command line's arguments reach the program as text).
#pragma once

#include "plat/types.h"

extern "C" {
// The host path (UTF-8) of the Windows path (UTF-8), resolved as every path-taking call of the layer
// resolves it. Buffer sizes as in plat/path.h; 0 with the last error when the path does not map.
QIVPLAT_API DWORD WINAPI GetHostPathA(LPCSTR path, LPSTR buffer, DWORD size);
}
