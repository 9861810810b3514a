// Debugger output. Text goes to the datagram socket QIVPLAT_RUNTIME/debug.sock when a reader
// listens there, and is dropped otherwise; QIVPLAT_DEBUG=stderr copies it to standard error as well.
// Nothing is ever written to standard output.
#pragma once

#include "plat/types.h"

extern "C" {
QIVPLAT_API void WINAPI OutputDebugStringA(LPCSTR text);
QIVPLAT_API void WINAPI OutputDebugStringW(LPCWSTR text);
QIVPLAT_API BOOL WINAPI IsDebuggerPresent();
}
