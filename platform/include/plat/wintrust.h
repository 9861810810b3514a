// Trust of signed files (WinVerifyTrust) with the generic verify action: a Windows Installer package,
// a compound file whose Authenticode signature lies in its "\x05DigitalSignature" stream, is judged by
// the digest recomputed over its streams, the signer's signature over that digest, and the signer's
// chain (code signing) through CertGetCertificateChain of plat/wincrypt.h. With WTD_REVOKE_WHOLECHAIN
// every element but the root is checked for revocation, from the CRL directory QIVPLAT_CRL_DIR first.
#pragma once

#include "plat/com.h"
#include "plat/types.h"
#include "plat/wincrypt.h"

struct HWND__;
typedef HWND__* HWND;

// {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}
inline constexpr GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {0x00AAC56Bu, 0xCD44u, 0x11D0u,
                                                           {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

#define WTD_UI_ALL 1u
#define WTD_UI_NONE 2u
#define WTD_UI_NOBAD 3u
#define WTD_UI_NOGOOD 4u
#define WTD_REVOKE_NONE 0u
#define WTD_REVOKE_WHOLECHAIN 1u
#define WTD_CHOICE_FILE 1u
#define WTD_STATEACTION_IGNORE 0u
#define WTD_STATEACTION_VERIFY 1u
#define WTD_STATEACTION_CLOSE 2u

#define TRUST_E_PROVIDER_UNKNOWN static_cast<HRESULT>(0x800B0001L)
#define TRUST_E_ACTION_UNKNOWN static_cast<HRESULT>(0x800B0002L)
#define TRUST_E_SUBJECT_FORM_UNKNOWN static_cast<HRESULT>(0x800B0003L)
#define TRUST_E_SUBJECT_NOT_TRUSTED static_cast<HRESULT>(0x800B0004L)
#define TRUST_E_BAD_DIGEST static_cast<HRESULT>(0x80096010L)

typedef struct WINTRUST_FILE_INFO_ {
  DWORD cbStruct;
  LPCWSTR pcwszFilePath;
  HANDLE hFile;  // ignored: the file is read by its path
  const GUID* pgKnownSubject;
} WINTRUST_FILE_INFO, *PWINTRUST_FILE_INFO;

typedef struct _WINTRUST_DATA {
  DWORD cbStruct;
  void* pPolicyCallbackData;
  void* pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  union {
    WINTRUST_FILE_INFO* pFile;
    void* pOther;
  };
  DWORD dwStateAction;
  HANDLE hWVTStateData;  // kept from WTD_STATEACTION_VERIFY until WTD_STATEACTION_CLOSE
  WCHAR* pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
  void* pSignatureSettings;
} WINTRUST_DATA, *PWINTRUST_DATA;

extern "C" {
// 0 when the file's signature and its signer's chain hold; otherwise TRUST_E_NOSIGNATURE (no signature
// stream or an unreadable one), TRUST_E_BAD_DIGEST (the package or the signed content changed),
// TRUST_E_SUBJECT_FORM_UNKNOWN (no compound file, or a signature form not read here), a chain error
// (CERT_E_UNTRUSTEDROOT, CERT_E_CHAINING, CERT_E_EXPIRED, CERT_E_WRONG_USAGE, CERT_E_REVOKED,
// CERT_E_REVOCATION_FAILURE, ...), TRUST_E_ACTION_UNKNOWN for another action, or
// HRESULT_FROM_WIN32 of the error reading the file. No user interface is ever shown.
QIVPLAT_API LONG WINAPI WinVerifyTrust(HWND window, GUID* action, void* data);
}
