// Accounts, security identifiers, access tokens and privileges.
//
// Accounts are the machine's own users and groups (getpwuid_r, getgrgid_r and their by-name forms);
// every account is local, so its domain is the computer's NetBIOS name (GetComputerNameW), as Windows
// gives it for local accounts. Security identifiers are built so that they stay the same across runs
// and processes:
// - a user: S-1-5-21-A-B-C-UID, where A, B and C are the first three 32-bit words of /etc/machine-id
//   (its first 24 hexadecimal digits, 0 when it cannot be read) and UID the Linux user id; this is
//   also the user's name below HKEY_USERS in the registry;
// - a group: S-1-22-2-GID, the Linux group id below an authority of its own, so that a group never
//   shares an identifier with a user of the same number; groups read as aliases (local groups);
// - the well-known identifiers S-1-1-0 ("Everyone") and S-1-5-18 ("SYSTEM" of "NT AUTHORITY").
//
// Tokens. The process token is the effective user with the process's groups (the effective group
// and the supplementary groups, as the id program lists them), every group enabled. Its privileges
// are recorded on it: a normal user holds SeShutdownPrivilege, SeChangeNotifyPrivilege,
// SeUndockPrivilege, SeIncreaseWorkingSetPrivilege and SeTimeZonePrivilege; root holds every
// privilege the layer knows. All of them start disabled. Enabling one changes only this record, for
// every handle of the process token; nothing of the Linux process changes. Threads have no identity
// of their own unless they impersonate (see plat/thread.h); only the current process's token can be
// opened. A logon (LogonUserW) makes a primary token of the account, which a thread can impersonate.
//
// Logons go through PAM with the service named by the setting QIVPLAT_PAM_SERVICE (default "login"):
// authentication first, then account management. A refused authentication fails with
// ERROR_LOGON_FAILURE; a refusal by account management, which comes only after the password was
// accepted, fails with ERROR_LOGON_TYPE_NOT_GRANTED (ERROR_ACCOUNT_EXPIRED and
// ERROR_PASSWORD_MUST_CHANGE where PAM says so). No other error of LogonUserW follows an accepted
// password. The logon type does not change the conversation; the layer counts logons for tests.
//
// Descriptor control bits other than automatic inheritance are not kept. The machine is never in a
// domain: every account is local, and root is a local account, not SYSTEM.
#pragma once

#include "plat/types.h"

#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_INVALID_LEVEL 124L
#define ERROR_NOT_ALL_ASSIGNED 1300L
#define ERROR_NO_SUCH_PRIVILEGE 1313L
#define ERROR_PRIVILEGE_NOT_HELD 1314L
#define ERROR_NONE_MAPPED 1332L
#define ERROR_INVALID_SID 1337L
#define ERROR_NO_SUCH_DOMAIN 1355L
#define ERROR_LOGON_FAILURE 1326L
#define ERROR_INVALID_LOGON_HOURS 1328L
#define ERROR_BAD_TOKEN_TYPE 1349L
#define ERROR_INVALID_LOGON_TYPE 1367L
#define ERROR_LOGON_NOT_GRANTED 1380L
#define ERROR_LOGON_TYPE_NOT_GRANTED 1385L
#define ERROR_ACCOUNT_EXPIRED 1793L
#define ERROR_PASSWORD_MUST_CHANGE 1907L

#define LOGON32_LOGON_INTERACTIVE 2
#define LOGON32_LOGON_NETWORK 3
#define LOGON32_LOGON_BATCH 4
#define LOGON32_LOGON_SERVICE 5
#define LOGON32_PROVIDER_DEFAULT 0

#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_QUERY 0x0008u
#define TOKEN_QUERY_SOURCE 0x0010u
#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define TOKEN_ADJUST_GROUPS 0x0040u
#define TOKEN_ADJUST_DEFAULT 0x0080u
#define TOKEN_ADJUST_SESSIONID 0x0100u
#define READ_CONTROL 0x00020000u
#define TOKEN_READ (READ_CONTROL | TOKEN_QUERY)
#define TOKEN_ALL_ACCESS 0x000F01FFu

#define THREAD_QUERY_INFORMATION 0x0040u

#define SE_PRIVILEGE_ENABLED_BY_DEFAULT 0x00000001u
#define SE_PRIVILEGE_ENABLED 0x00000002u
#define SE_PRIVILEGE_REMOVED 0x00000004u
#define SE_PRIVILEGE_USED_FOR_ACCESS 0x80000000u

#define SE_GROUP_MANDATORY 0x00000001u
#define SE_GROUP_ENABLED_BY_DEFAULT 0x00000002u
#define SE_GROUP_ENABLED 0x00000004u
#define SE_GROUP_OWNER 0x00000008u

#define SID_REVISION 1
#define SID_MAX_SUB_AUTHORITIES 15
#define SECURITY_MAX_SID_SIZE 68

typedef struct _SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

typedef struct _SID {
  BYTE Revision;
  BYTE SubAuthorityCount;
  SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
  DWORD SubAuthority[1];
} SID;
typedef void* PSID;
typedef BYTE* PUCHAR;

typedef enum _SID_NAME_USE {
  SidTypeUser = 1,
  SidTypeGroup = 2,
  SidTypeDomain = 3,
  SidTypeAlias = 4,
  SidTypeWellKnownGroup = 5,
  SidTypeDeletedAccount = 6,
  SidTypeInvalid = 7,
  SidTypeUnknown = 8,
  SidTypeComputer = 9,
  SidTypeLabel = 10,
} SID_NAME_USE, *PSID_NAME_USE;

typedef struct _LUID {
  DWORD LowPart;
  LONG HighPart;
} LUID, *PLUID;

typedef struct _LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
} LUID_AND_ATTRIBUTES;

typedef struct _SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
} SID_AND_ATTRIBUTES;

typedef struct _TOKEN_USER {
  SID_AND_ATTRIBUTES User;
} TOKEN_USER, *PTOKEN_USER;

typedef struct _TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
} TOKEN_GROUPS, *PTOKEN_GROUPS;

typedef struct _TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

typedef enum _TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation = 2 } TOKEN_TYPE;

typedef enum _SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous = 0,
  SecurityIdentification = 1,
  SecurityImpersonation = 2,
  SecurityDelegation = 3,
} SECURITY_IMPERSONATION_LEVEL;

typedef struct _TOKEN_STATISTICS {
  LUID TokenId;
  LUID AuthenticationId;  // the logon session: here the Linux session of the process
  LARGE_INTEGER ExpirationTime;
  TOKEN_TYPE TokenType;
  SECURITY_IMPERSONATION_LEVEL ImpersonationLevel;
  DWORD DynamicCharged;
  DWORD DynamicAvailable;
  DWORD GroupCount;
  DWORD PrivilegeCount;
  LUID ModifiedId;
} TOKEN_STATISTICS, *PTOKEN_STATISTICS;

typedef enum _TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups = 2,
  TokenPrivileges = 3,
  TokenOwner = 4,
  TokenPrimaryGroup = 5,
  TokenStatistics = 10,
} TOKEN_INFORMATION_CLASS;

extern "C" {
// Only the current process (its pseudo handle or GetCurrentProcess()); another handle fails with
// ERROR_INVALID_HANDLE. The token handle is closed with CloseHandle.
QIVPLAT_API BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
// TokenUser, TokenGroups, TokenPrivileges, TokenOwner (the user), TokenPrimaryGroup and
// TokenStatistics; the SIDs lie inside the caller's buffer. Too small a buffer: FALSE,
// ERROR_INSUFFICIENT_BUFFER and the size needed in *returnLength. Needs TOKEN_QUERY.
QIVPLAT_API BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD length,
                                            PDWORD returnLength);
// Enables, disables or (SE_PRIVILEGE_REMOVED) removes for good the privileges listed, or disables
// every one with disableAll. Needs TOKEN_ADJUST_PRIVILEGES. Succeeds also when the token lacks one of
// them: the last error is then ERROR_NOT_ALL_ASSIGNED, else ERROR_SUCCESS. The previous state is
// written when a buffer is given (ERROR_INSUFFICIENT_BUFFER and nothing changed when it is too small).
QIVPLAT_API BOOL WINAPI AdjustTokenPrivileges(HANDLE token, BOOL disableAll, PTOKEN_PRIVILEGES newState,
                                              DWORD bufferLength, PTOKEN_PRIVILEGES previousState,
                                              PDWORD returnLength);

// Privilege names ("SeShutdownPrivilege", without regard to case) and their locally unique values,
// which are Windows' fixed ones; an unknown name fails with ERROR_NO_SUCH_PRIVILEGE. Only the local
// system (a null or empty system name) is known.
QIVPLAT_API BOOL WINAPI LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid);
QIVPLAT_API BOOL WINAPI LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid);
// The English display text ("Shut down the system"). *size is in characters: on entry the room, on
// return the length without the terminator, or with ERROR_INSUFFICIENT_BUFFER the room needed.
QIVPLAT_API BOOL WINAPI LookupPrivilegeDisplayNameW(LPCWSTR systemName, LPCWSTR name, LPWSTR displayName,
                                                    LPDWORD size, LPDWORD languageId);

// Account names of a SID: the name, its domain and its use. Sizes in characters: on entry the room,
// on return the length without the terminator; when either is too small both sizes give the room
// needed with the terminator and the call fails with ERROR_INSUFFICIENT_BUFFER. A SID that names no
// account fails with ERROR_NONE_MAPPED.
QIVPLAT_API BOOL WINAPI LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, LPDWORD nameSize,
                                          LPWSTR domain, LPDWORD domainSize, PSID_NAME_USE use);
// The SID of "name" or "DOMAIN\name" (the computer's name, or "NT AUTHORITY" for SYSTEM), users
// before groups; sizes as above, the SID's in bytes. An unknown account fails with ERROR_NONE_MAPPED.
QIVPLAT_API BOOL WINAPI LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, LPDWORD sidSize,
                                           LPWSTR domain, LPDWORD domainSize, PSID_NAME_USE use);

// The effective user's login name. *size in characters with the terminator, on return too; too
// small: ERROR_INSUFFICIENT_BUFFER and the room needed. A user without an account entry fails with
// ERROR_NONE_MAPPED.
QIVPLAT_API BOOL WINAPI GetUserNameW(LPWSTR buffer, LPDWORD size);

QIVPLAT_API BOOL WINAPI IsValidSid(PSID sid);
QIVPLAT_API DWORD WINAPI GetLengthSid(PSID sid);
QIVPLAT_API BOOL WINAPI EqualSid(PSID a, PSID b);
QIVPLAT_API BOOL WINAPI CopySid(DWORD length, PSID destination, PSID source);
QIVPLAT_API PSID_IDENTIFIER_AUTHORITY WINAPI GetSidIdentifierAuthority(PSID sid);
QIVPLAT_API PUCHAR WINAPI GetSidSubAuthorityCount(PSID sid);
QIVPLAT_API PDWORD WINAPI GetSidSubAuthority(PSID sid, DWORD index);
// A SID of up to eight sub-authorities (the first count of them taken), freed with FreeSid.
QIVPLAT_API BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                                                 DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                                                 DWORD sub6, DWORD sub7, PSID* sid);
QIVPLAT_API PVOID WINAPI FreeSid(PSID sid);

QIVPLAT_API BOOL WINAPI RevertToSelf();
// Needs TOKEN_QUERY and TOKEN_DUPLICATE; a primary or an impersonation token.
QIVPLAT_API BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token);
// A domain other than null, empty, "." or the computer's name fails with ERROR_NO_SUCH_DOMAIN; a
// user of the form "name@domain" is taken as name. The token has every token right.
QIVPLAT_API BOOL WINAPI LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD provider,
                                   PHANDLE token);
}

namespace QivPlat {

// How often LookupAccountSidW has been called in this process, so that a test can see whether a
// cache above it answered.
QIVPLAT_API unsigned long AccountSidLookupCount();
// How often LogonUserW has been called in this process, and the logon type of its last call (0
// before the first).
QIVPLAT_API unsigned long LogonCount();
QIVPLAT_API DWORD LastLogonType();

}  // namespace QivPlat
