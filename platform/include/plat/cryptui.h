// The certificate picker: a modal dialog on the calling thread that lists the certificates of a store
// (subject and issuer display names, valid to) in a list box; OK with a selected entry gives that
// certificate, Cancel or closing gives none.
#pragma once

#include "plat/types.h"
#include "plat/wincrypt.h"
#include "plat/winuser.h"

#define CRYPTUI_SELECT_ISSUEDTO_COLUMN 0x000000001u
#define CRYPTUI_SELECT_ISSUEDBY_COLUMN 0x000000002u
#define CRYPTUI_SELECT_EXPIRATION_COLUMN 0x000000020u

// The dialog's parts, for whoever drives it: the list box and the buttons' identifiers.
#define QIVPLAT_CERTPICKER_LIST 1000
#define QIVPLAT_CERTPICKER_TEXT 1001

extern "C" {
// A new context of the chosen certificate (free it), or null: nothing chosen (last error
// ERROR_CANCELLED), or the store cannot be read (ERROR_INVALID_PARAMETER).
QIVPLAT_API PCCERT_CONTEXT WINAPI CryptUIDlgSelectCertificateFromStore(HCERTSTORE store, HWND parent, LPCWSTR title,
                                                                       LPCWSTR displayString, DWORD dontUseColumn,
                                                                       DWORD flags, void* reserved);
}
