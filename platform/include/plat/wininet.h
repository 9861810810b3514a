// WinINet's cookies, kept in the user's cookie store (the one the layer's MSXML XMLHTTP request
// objects read before and write after each exchange), so an XMLHTTP request sends what was set here.
//
// InternetSetCookieExA sets one cookie for an http or https URL: the data is "name=value" followed
// by attributes ("; Expires=", "; Max-Age=", "; Domain=", "; Path=", "; Secure", "; HttpOnly"), or,
// with a cookie name, only the value and attributes. An HttpOnly cookie needs
// INTERNET_COOKIE_HTTPONLY; an expiry in the past removes the cookie. Only the cookie's own record
// (name, domain and path) is written. The result is COOKIE_STATE_ACCEPT, or COOKIE_STATE_UNKNOWN with
// the last error: ERROR_INVALID_PARAMETER for a URL or data that cannot be read,
// ERROR_INVALID_OPERATION for an HttpOnly cookie without the flag or a domain the URL's host does not
// belong to, ERROR_NOT_ENOUGH_MEMORY when the store cannot be written.
//
// InternetSetOptionW knows one option, INTERNET_OPTION_END_BROWSER_SESSION (no handle, no buffer):
// the browser session ends, and every cookie without expiry leaves the store. Any other option or a
// handle fails with ERROR_INVALID_PARAMETER; a store that cannot be written with
// ERROR_NOT_ENOUGH_MEMORY.
//
// InternetGetCookieExW reads the value of one cookie; cookies marked HttpOnly are answered with
// INTERNET_COOKIE_HTTPONLY.
#pragma once

#include "plat/error.h"
#include "plat/types.h"

#define INTERNET_COOKIE_HTTPONLY 0x00002000u
#define COOKIE_STATE_UNKNOWN 0u
#define COOKIE_STATE_ACCEPT 1u
#define INTERNET_OPTION_END_BROWSER_SESSION 42u
#ifndef ERROR_INVALID_OPERATION
#define ERROR_INVALID_OPERATION 4317L
#endif

extern "C" {

QIVPLAT_API DWORD WINAPI InternetSetCookieExA(LPCSTR url, LPCSTR cookieName, LPCSTR cookieData, DWORD flags,
                                              DWORD_PTR reserved);

QIVPLAT_API BOOL WINAPI InternetSetOptionW(void* internet, DWORD option, void* buffer, DWORD length);

// The value of the cookie of that name that the URL would be sent: size is in characters, the
// terminator included; a buffer too small (or none) fails with ERROR_INSUFFICIENT_BUFFER and the
// size needed; no such cookie fails with ERROR_NO_MORE_ITEMS.
QIVPLAT_API BOOL WINAPI InternetGetCookieExW(LPCWSTR url, LPCWSTR name, LPWSTR data, LPDWORD size, DWORD flags,
                                             void* reserved);

}  // extern "C"
