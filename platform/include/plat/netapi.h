// Network management and domain controllers. Every account here is local and the machine belongs to
// no domain: the workstation reports the workgroup "WORKGROUP", no domain controller is ever found,
// and the user information of the local machine comes from its account entries.
#pragma once

#include "plat/com.h"
#include "plat/types.h"

typedef DWORD NET_API_STATUS;

#define NERR_Success 0u
#define NERR_UserNotFound 2221u
#define NERR_DCNotFound 2453u
#define NERR_NetworkError 2136u
#define NERR_NameNotFound 2273u

#define SV_TYPE_WORKSTATION 0x00000001u
#define SV_TYPE_SERVER 0x00000002u
#define SV_TYPE_DOMAIN_CTRL 0x00000008u
#define SV_TYPE_DOMAIN_BAKCTRL 0x00000010u

#define DS_IS_FLAT_NAME 0x00010000u
#define DS_IS_DNS_NAME 0x00020000u
#define DS_RETURN_DNS_NAME 0x40000000u
#define DS_RETURN_FLAT_NAME 0x80000000u

#define PLATFORM_ID_NT 500u

typedef struct _WKSTA_INFO_100 {
  DWORD wki100_platform_id;
  LPWSTR wki100_computername;
  LPWSTR wki100_langroup;
  DWORD wki100_ver_major;
  DWORD wki100_ver_minor;
} WKSTA_INFO_100, *LPWKSTA_INFO_100;

typedef struct _SERVER_INFO_101 {
  DWORD sv101_platform_id;
  LPWSTR sv101_name;
  DWORD sv101_version_major;
  DWORD sv101_version_minor;
  DWORD sv101_type;
  LPWSTR sv101_comment;
} SERVER_INFO_101, *LPSERVER_INFO_101;

typedef struct _USER_INFO_10 {
  LPWSTR usri10_name;
  LPWSTR usri10_comment;
  LPWSTR usri10_usr_comment;
  LPWSTR usri10_full_name;
} USER_INFO_10, *LPUSER_INFO_10;

typedef struct _DOMAIN_CONTROLLER_INFOW {
  LPWSTR DomainControllerName;
  LPWSTR DomainControllerAddress;
  ULONG DomainControllerAddressType;
  GUID DomainGuid;
  LPWSTR DomainName;
  LPWSTR DnsForestName;
  ULONG Flags;
  LPWSTR DcSiteName;
  LPWSTR ClientSiteName;
} DOMAIN_CONTROLLER_INFOW, *PDOMAIN_CONTROLLER_INFOW;

extern "C" {
// The server names that mean this machine: null, empty, "\\" alone, or "\\" (or nothing) followed by
// the computer's name or "."; any other fails with ERROR_BAD_NETPATH. Buffers are freed with
// NetApiBufferFree; on failure *buffer is null.
// Level 100 only (else ERROR_INVALID_LEVEL): the computer's NetBIOS name and "WORKGROUP".
QIVPLAT_API NET_API_STATUS WINAPI NetWkstaGetInfo(LPWSTR server, DWORD level, LPBYTE* buffer);
// Level 101 only: a workstation; no server service runs here, so SV_TYPE_SERVER is not set.
QIVPLAT_API NET_API_STATUS WINAPI NetServerGetInfo(LPWSTR server, DWORD level, LPBYTE* buffer);
// There is no messenger service on this host, so no name is registered to receive a message: a
// server name that means this machine gets NERR_NameNotFound (the status Windows gives when the
// recipient's name is not registered with the service), another ERROR_BAD_NETPATH; a null recipient
// or buffer ERROR_INVALID_PARAMETER.
QIVPLAT_API NET_API_STATUS WINAPI NetMessageBufferSend(LPCWSTR server, LPCWSTR recipient, LPCWSTR sender,
                                                       LPBYTE buffer, DWORD length);
// Level 10 only: name, empty comments, and the full name from the account's comment field (its part
// before the first comma). An unknown user gives NERR_UserNotFound.
QIVPLAT_API NET_API_STATUS WINAPI NetUserGetInfo(LPCWSTR server, LPCWSTR user, DWORD level, LPBYTE* buffer);
// No domain controller: NERR_DCNotFound.
QIVPLAT_API NET_API_STATUS WINAPI NetGetDCName(LPCWSTR server, LPCWSTR domain, LPBYTE* buffer);
QIVPLAT_API NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer);
// No domain: ERROR_NO_SUCH_DOMAIN.
QIVPLAT_API DWORD WINAPI DsGetDcNameW(LPCWSTR computer, LPCWSTR domain, GUID* domainGuid, LPCWSTR site, ULONG flags,
                                      PDOMAIN_CONTROLLER_INFOW* info);
}
