// Windows Sockets start-up and the name resolver.
//
// WSAStartup and WSACleanup are counted no-ops (the socket library needs no start on Linux). The
// resolver calls are the system's, behind a test hook: a test names hosts whose lookups wait (on the
// layer's clock, so the manual clock moves them) or fail.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include "plat/types.h"

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

typedef struct WSAData {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

extern "C" {
// 0, and the version asked (at most 2.2) in data.
QIVPLAT_API int WINAPI WSAStartup(WORD version, LPWSADATA data);
// 0 after a start; SOCKET_ERROR (-1) without one.
QIVPLAT_API int WINAPI WSACleanup();
}

namespace QivPlat {
// getaddrinfo, freeaddrinfo, getnameinfo and gethostname of the system, through the test hook.
QIVPLAT_API int GetAddrInfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
QIVPLAT_API void FreeAddrInfo(addrinfo* result);
QIVPLAT_API int GetNameInfo(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength, char* service,
                            socklen_t serviceLength, int flags);
QIVPLAT_API int GetHostName(char* name, size_t length);

// Test hook: lookups of this name (compared without case) wait delayMs on the layer's clock first, then
// fail with EAI_NONAME when fail is set. A rule for a name replaces the earlier one.
QIVPLAT_API void SetResolverTestRule(const char* name, DWORD delayMs, bool fail);
// Test hook: GetHostName answers this name (null: the machine's own again).
QIVPLAT_API void SetResolverTestHostName(const char* name);
QIVPLAT_API void ClearResolverTestRules();
// Starts not yet balanced by a cleanup.
QIVPLAT_API unsigned WinsockStartCount();
}  // namespace QivPlat
