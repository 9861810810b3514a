// Stored credentials and the credential prompt.
//
// Generic credentials (CRED_TYPE_GENERIC) are kept per target name (at most 337 characters, compared
// without regard to case) with an optional user name and a secret blob of at most 2560 bytes:
// - CRED_PERSIST_SESSION: the kernel session keyring of the logon session, gone when it ends;
// - CRED_PERSIST_LOCAL_MACHINE and CRED_PERSIST_ENTERPRISE: the desktop keyring (libsecret) when a
//   session bus and a keyring answer, else files under QIVPLAT_HOME/credentials (folder 0700, files
//   0600), each record sealed with AES-256-GCM under a per-user key file; no secret is ever written
//   there in the clear.
// A target has one record: writing it with one persistence removes it from the other.
//
// CredPackAuthenticationBufferW and CredUnPackAuthenticationBufferW carry a user name and a password in
// an opaque buffer; both answer FALSE with ERROR_INSUFFICIENT_BUFFER and the sizes needed when a buffer
// is too small. Callers overwrite packed buffers with zeros before they free them.
//
// CredUIPromptForWindowsCredentialsW shows a dialog ("#32770") of the window manager titled with the
// caption: the message as a static item (id 1001), the user name edit (1002; read-only with
// CREDUIWIN_IN_CRED_ONLY when the input buffer names a user), the password edit (1003), with
// CREDUIWIN_CHECKBOX the save check box "Remember my credentials" (1004), OK (IDOK) and Cancel
// (IDCANCEL). Only CREDUIWIN_GENERIC buffers are known. OK answers 0 with a packed buffer from
// CoTaskMemAlloc (free it with CoTaskMemFree after zeroing); Cancel or closing answers ERROR_CANCELLED.
#pragma once

#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/types.h"
#include "plat/winuser.h"

#ifndef ERROR_NO_SUCH_LOGON_SESSION
#define ERROR_NO_SUCH_LOGON_SESSION 1312L
#endif

#define CRED_TYPE_GENERIC 1u
#define CRED_PERSIST_NONE 0u
#define CRED_PERSIST_SESSION 1u
#define CRED_PERSIST_LOCAL_MACHINE 2u
#define CRED_PERSIST_ENTERPRISE 3u
#define CRED_MAX_GENERIC_TARGET_NAME_LENGTH 32767u
#define CRED_MAX_CREDENTIAL_BLOB_SIZE 2560u
#define CRED_MAX_USERNAME_LENGTH 513u
// What the layer keeps of a target name: longer names are cut by the callers.
#define CRED_STORED_TARGET_NAME_LENGTH 337u

#define CRED_PACK_PROTECTED_CREDENTIALS 0x1u
#define CRED_PACK_WOW_BUFFER 0x2u
#define CRED_PACK_GENERIC_CREDENTIALS 0x4u

#define CREDUIWIN_GENERIC 0x1u
#define CREDUIWIN_CHECKBOX 0x2u
#define CREDUIWIN_AUTHPACKAGE_ONLY 0x10u
#define CREDUIWIN_IN_CRED_ONLY 0x20u
#define CREDUIWIN_ENUMERATE_ADMINS 0x100u
#define CREDUIWIN_ENUMERATE_CURRENT_USER 0x200u

// The items of the prompt, for the tests that fill and press it.
#define CREDUI_ID_MESSAGE 1001
#define CREDUI_ID_USER 1002
#define CREDUI_ID_PASSWORD 1003
#define CREDUI_ID_SAVE 1004

typedef struct _CREDENTIAL_ATTRIBUTEW {
  LPWSTR Keyword;
  DWORD Flags;
  DWORD ValueSize;
  LPBYTE Value;
} CREDENTIAL_ATTRIBUTEW, *PCREDENTIAL_ATTRIBUTEW;

typedef struct _CREDENTIALW {
  DWORD Flags;
  DWORD Type;
  LPWSTR TargetName;
  LPWSTR Comment;
  FILETIME LastWritten;
  DWORD CredentialBlobSize;
  LPBYTE CredentialBlob;
  DWORD Persist;
  DWORD AttributeCount;
  PCREDENTIAL_ATTRIBUTEW Attributes;
  LPWSTR TargetAlias;
  LPWSTR UserName;
} CREDENTIALW, *PCREDENTIALW;
typedef const CREDENTIALW* PCCREDENTIALW;

typedef struct _CREDUI_INFOW {
  DWORD cbSize;
  HWND hwndParent;
  LPCWSTR pszMessageText;
  LPCWSTR pszCaptionText;
  HBITMAP hbmBanner;
} CREDUI_INFOW, *PCREDUI_INFOW;

#ifdef __cplusplus
extern "C" {
#endif

// ERROR_NOT_FOUND when the target has no record; ERROR_INVALID_PARAMETER for another type or a
// target name that is empty or longer than CRED_STORED_TARGET_NAME_LENGTH.
QIVPLAT_API BOOL WINAPI CredReadW(LPCWSTR targetName, DWORD type, DWORD flags, PCREDENTIALW* credential);
QIVPLAT_API BOOL WINAPI CredWriteW(PCCREDENTIALW credential, DWORD flags);
QIVPLAT_API BOOL WINAPI CredDeleteW(LPCWSTR targetName, DWORD type, DWORD flags);
// Overwrites the secret with zeros before it frees the record.
QIVPLAT_API void WINAPI CredFree(PVOID buffer);

QIVPLAT_API BOOL WINAPI CredPackAuthenticationBufferW(DWORD flags, LPWSTR userName, LPWSTR password,
                                                      BYTE* packedCredentials, DWORD* packedSize);
QIVPLAT_API BOOL WINAPI CredUnPackAuthenticationBufferW(DWORD flags, PVOID authBuffer, DWORD authBufferSize,
                                                        LPWSTR userName, DWORD* maxUserName, LPWSTR domainName,
                                                        DWORD* maxDomainName, LPWSTR password, DWORD* maxPassword);

QIVPLAT_API DWORD WINAPI CredUIPromptForWindowsCredentialsW(PCREDUI_INFOW uiInfo, DWORD authError,
                                                            ULONG* authPackage, LPCVOID inAuthBuffer,
                                                            ULONG inAuthBufferSize, LPVOID* outAuthBuffer,
                                                            ULONG* outAuthBufferSize, BOOL* save, DWORD flags);

#ifdef __cplusplus
}
#endif
