// The Windows Installer's signature query of a package (msi.dll, exported by ordinal 224 as Windows
// callers import it: GetProcAddress(LoadLibraryW(L"msi.dll"), MAKEINTRESOURCEA(224))).
#pragma once

#include "plat/types.h"
#include "plat/wincrypt.h"

#define MSI_INVALID_HASH_IS_FATAL 0x1u

extern "C" {
// The signer certificate of the package (freed with CertFreeCertificateContext) when its signature
// blob is intact, the signer's signature holding over the signed content; the signer's chain is not
// judged here (WinVerifyTrust does that). With MSI_INVALID_HASH_IS_FATAL the package's digest must
// match too. The signed digest is copied to hash when it is given (size in, length out;
// HRESULT_FROM_WIN32(ERROR_MORE_DATA) when it is too small). Failures: TRUST_E_NOSIGNATURE,
// TRUST_E_BAD_DIGEST, E_INVALIDARG, HRESULT_FROM_WIN32 of the error reading the file.
QIVPLAT_API HRESULT WINAPI MsiGetFileSignatureInformationW(LPCWSTR path, DWORD flags, PCCERT_CONTEXT* certificate,
                                                           BYTE* hash, DWORD* hashSize);
}
