// The WinINet cookie read over the user's cookie store (the one the layer's request objects share).
#pragma once

#include "plat/types.h"

// Cookies marked HttpOnly are answered too.
#define INTERNET_COOKIE_HTTPONLY 0x00002000u

extern "C" {

// The value of the cookie of that name that the URL would be sent: size is in characters, the
// terminator included; a buffer too small (or none) fails with ERROR_INSUFFICIENT_BUFFER and the
// size needed; no such cookie fails with ERROR_NO_MORE_ITEMS.
QIVPLAT_API BOOL WINAPI InternetGetCookieExW(LPCWSTR url, LPCWSTR name, LPWSTR data, LPDWORD size, DWORD flags,
                                             void* reserved);

}  // extern "C"
