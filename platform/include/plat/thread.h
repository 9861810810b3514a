// Thread and process identities.
#pragma once

#include "plat/types.h"

extern "C" {
QIVPLAT_API DWORD WINAPI GetCurrentThreadId();   // the kernel thread id (gettid)
QIVPLAT_API DWORD WINAPI GetCurrentProcessId();  // getpid
// Pseudo handles of the calling process and thread, as on Windows (-1 and -2); CloseHandle accepts them.
QIVPLAT_API HANDLE WINAPI GetCurrentProcess();
QIVPLAT_API HANDLE WINAPI GetCurrentThread();
}
