// The security support provider interface, as far as an in-process handshake needs it: one package,
// "Negotiate", whose client and server sides run in the same process. The client's first token
// names its credentials by a random reference (the password never enters a token); the server
// side authenticates them through PAM (see plat/security.h; authentication only, no account
// management) and answers SEC_E_LOGON_DENIED for a wrong password or an unknown account, and
// SEC_E_NO_AUTHENTICATING_AUTHORITY for a domain other than this machine. The setting
// QIVPLAT_SSPI_PACKAGES=none offers no package (EnumerateSecurityPackagesW gives a count of 0).
// Secrets are wiped when their credentials are freed.
#pragma once

#include "plat/types.h"

typedef LONG SECURITY_STATUS;

#define SEC_E_OK ((SECURITY_STATUS)0x00000000L)
#define SEC_I_CONTINUE_NEEDED ((SECURITY_STATUS)0x00090312L)
#define SEC_I_COMPLETE_NEEDED ((SECURITY_STATUS)0x00090313L)
#define SEC_I_COMPLETE_AND_CONTINUE ((SECURITY_STATUS)0x00090314L)
#define SEC_E_INSUFFICIENT_MEMORY ((SECURITY_STATUS)0x80090300L)
#define SEC_E_INVALID_HANDLE ((SECURITY_STATUS)0x80090301L)
#define SEC_E_UNSUPPORTED_FUNCTION ((SECURITY_STATUS)0x80090302L)
#define SEC_E_INTERNAL_ERROR ((SECURITY_STATUS)0x80090304L)
#define SEC_E_SECPKG_NOT_FOUND ((SECURITY_STATUS)0x80090305L)
#define SEC_E_INVALID_TOKEN ((SECURITY_STATUS)0x80090308L)
#define SEC_E_LOGON_DENIED ((SECURITY_STATUS)0x8009030CL)
#define SEC_E_UNKNOWN_CREDENTIALS ((SECURITY_STATUS)0x8009030DL)
#define SEC_E_NO_CREDENTIALS ((SECURITY_STATUS)0x8009030EL)
#define SEC_E_NO_AUTHENTICATING_AUTHORITY ((SECURITY_STATUS)0x80090311L)
#define SEC_E_BUFFER_TOO_SMALL ((SECURITY_STATUS)0x80090321L)

#define SECPKG_CRED_INBOUND 0x00000001u
#define SECPKG_CRED_OUTBOUND 0x00000002u
#define ISC_REQ_IDENTIFY 0x00020000u
#define ASC_REQ_IDENTIFY 0x00080000u
#define SECURITY_NATIVE_DREP 0x00000010u
#define SECBUFFER_VERSION 0
#define SECBUFFER_TOKEN 2
#define SEC_WINNT_AUTH_IDENTITY_UNICODE 0x2u
#define SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION 1

typedef struct _SecHandle {
  ULONG_PTR dwLower;
  ULONG_PTR dwUpper;
} SecHandle, *PSecHandle;
typedef SecHandle CredHandle;
typedef PSecHandle PCredHandle;
typedef SecHandle CtxtHandle;
typedef PSecHandle PCtxtHandle;
typedef LARGE_INTEGER TimeStamp, *PTimeStamp;

typedef struct _SecPkgInfoW {
  ULONG fCapabilities;
  USHORT wVersion;
  USHORT wRPCID;
  ULONG cbMaxToken;
  WCHAR* Name;
  WCHAR* Comment;
} SecPkgInfoW, *PSecPkgInfoW;

typedef struct _SecBuffer {
  ULONG cbBuffer;
  ULONG BufferType;
  void* pvBuffer;
} SecBuffer, *PSecBuffer;

typedef struct _SecBufferDesc {
  ULONG ulVersion;
  ULONG cBuffers;
  PSecBuffer pBuffers;
} SecBufferDesc, *PSecBufferDesc;

typedef struct _SEC_WINNT_AUTH_IDENTITY_W {
  WCHAR* User;
  ULONG UserLength;  // characters, without a terminator
  WCHAR* Domain;
  ULONG DomainLength;
  WCHAR* Password;
  ULONG PasswordLength;
  ULONG Flags;
} SEC_WINNT_AUTH_IDENTITY_W;

typedef void(WINAPI* SEC_GET_KEY_FN)(void*, void*, ULONG, void**, SECURITY_STATUS*);

extern "C" {
QIVPLAT_API SECURITY_STATUS WINAPI EnumerateSecurityPackagesW(ULONG* count, PSecPkgInfoW* packages);
// Outbound credentials need an identity (SEC_E_NO_CREDENTIALS otherwise); inbound ones take none.
QIVPLAT_API SECURITY_STATUS WINAPI AcquireCredentialsHandleW(LPWSTR principal, LPWSTR package, ULONG use, void* logonId,
                                                          void* authData, SEC_GET_KEY_FN getKey, void* getKeyArgument,
                                                          PCredHandle credentials, PTimeStamp expiry);
QIVPLAT_API SECURITY_STATUS WINAPI FreeCredentialsHandle(PCredHandle credentials);
QIVPLAT_API SECURITY_STATUS WINAPI InitializeSecurityContextW(PCredHandle credentials, PCtxtHandle context,
                                                           LPWSTR target, ULONG requirements, ULONG reserved1,
                                                           ULONG representation, PSecBufferDesc input,
                                                           ULONG reserved2, PCtxtHandle newContext,
                                                           PSecBufferDesc output, ULONG* attributes,
                                                           PTimeStamp expiry);
QIVPLAT_API SECURITY_STATUS WINAPI AcceptSecurityContext(PCredHandle credentials, PCtxtHandle context,
                                                      PSecBufferDesc input, ULONG requirements, ULONG representation,
                                                      PCtxtHandle newContext, PSecBufferDesc output,
                                                      ULONG* attributes, PTimeStamp expiry);
QIVPLAT_API SECURITY_STATUS WINAPI CompleteAuthToken(PCtxtHandle context, PSecBufferDesc token);
QIVPLAT_API SECURITY_STATUS WINAPI DeleteSecurityContext(PCtxtHandle context);
QIVPLAT_API SECURITY_STATUS WINAPI FreeContextBuffer(void* buffer);
}

typedef SECURITY_STATUS(WINAPI* ENUMERATE_SECURITY_PACKAGES_FN_W)(ULONG*, PSecPkgInfoW*);
typedef SECURITY_STATUS(WINAPI* ACQUIRE_CREDENTIALS_HANDLE_FN_W)(LPWSTR, LPWSTR, ULONG, void*, void*, SEC_GET_KEY_FN,
                                                                 void*, PCredHandle, PTimeStamp);
typedef SECURITY_STATUS(WINAPI* FREE_CREDENTIALS_HANDLE_FN)(PCredHandle);
typedef SECURITY_STATUS(WINAPI* INITIALIZE_SECURITY_CONTEXT_FN_W)(PCredHandle, PCtxtHandle, LPWSTR, ULONG, ULONG, ULONG,
                                                                  PSecBufferDesc, ULONG, PCtxtHandle, PSecBufferDesc,
                                                                  ULONG*, PTimeStamp);
typedef SECURITY_STATUS(WINAPI* ACCEPT_SECURITY_CONTEXT_FN)(PCredHandle, PCtxtHandle, PSecBufferDesc, ULONG, ULONG,
                                                            PCtxtHandle, PSecBufferDesc, ULONG*, PTimeStamp);
typedef SECURITY_STATUS(WINAPI* COMPLETE_AUTH_TOKEN_FN)(PCtxtHandle, PSecBufferDesc);
typedef SECURITY_STATUS(WINAPI* DELETE_SECURITY_CONTEXT_FN)(PCtxtHandle);
typedef SECURITY_STATUS(WINAPI* FREE_CONTEXT_BUFFER_FN)(void*);

typedef struct _SECURITY_FUNCTION_TABLE_W {
  ULONG dwVersion;
  ENUMERATE_SECURITY_PACKAGES_FN_W EnumerateSecurityPackagesW;
  ACQUIRE_CREDENTIALS_HANDLE_FN_W AcquireCredentialsHandleW;
  FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
  INITIALIZE_SECURITY_CONTEXT_FN_W InitializeSecurityContextW;
  ACCEPT_SECURITY_CONTEXT_FN AcceptSecurityContext;
  COMPLETE_AUTH_TOKEN_FN CompleteAuthToken;
  DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
  FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
} SecurityFunctionTableW, *PSecurityFunctionTableW;

extern "C" QIVPLAT_API PSecurityFunctionTableW WINAPI InitSecurityInterfaceW();
