// Directory services. The machine belongs to no domain, so no directory object can be bound: the
// identities below exist for the callers, and ADsGetObject fails as it does outside a domain.
#pragma once

#include "plat/com.h"
#include "plat/types.h"

#define E_ADS_BAD_PATHNAME static_cast<HRESULT>(0x80005000L)

// {FD8256D0-FD15-11CE-ABC4-02608C9E7553}
inline constexpr IID IID_IADs = {0xFD8256D0u, 0xFD15u, 0x11CEu, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
// {50B6327F-AFD1-11D2-9CB9-0000F87A369E}
inline constexpr CLSID CLSID_ADSystemInfo = {0x50B6327Fu, 0xAFD1u, 0x11D2u,
                                             {0x9C, 0xB9, 0x00, 0x00, 0xF8, 0x7A, 0x36, 0x9E}};
// {5BB11929-AFD1-11D2-9CB9-0000F87A369E}
inline constexpr IID IID_IADsADSystemInfo = {0x5BB11929u, 0xAFD1u, 0x11D2u,
                                             {0x9C, 0xB9, 0x00, 0x00, 0xF8, 0x7A, 0x36, 0x9E}};

extern "C" {
// An "LDAP://" path fails with the HRESULT of ERROR_NO_SUCH_DOMAIN (no domain to ask); any other
// path with E_ADS_BAD_PATHNAME; a null path or result pointer with E_INVALIDARG / E_POINTER.
QIVPLAT_API HRESULT WINAPI ADsGetObject(LPCWSTR path, REFIID riid, void** object);
}
