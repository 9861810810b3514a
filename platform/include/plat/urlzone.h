// URL security zones: the security manager maps a URL to its zone and the zone manager answers the
// policy of a zone for an action, both over the zone map of the layer's registry.
//
// Zone map (HKEY_CURRENT_USER first, then HKEY_LOCAL_MACHINE), under
// "Software\Microsoft\Windows\CurrentVersion\Internet Settings\ZoneMap":
// - "Domains\<host or a parent domain>": a DWORD value named after the URL's scheme, or "*", holds the
//   zone; the host itself is looked at first, then each parent domain;
// - "Ranges\<any name>": ":Range" (an IPv4 address whose parts may be "*" or "low-high") and the scheme
//   or "*" value as above.
// Without an entry: file URLs are the local machine (0); plain names without a dot, "localhost" and
// loopback addresses the intranet (1); every other host the internet (3).
// Policies: "...\Internet Settings\Zones\<zone>", a DWORD value named by the action in hexadecimal
// ("1A00"); without one the defaults: URLACTION_CREDENTIALS_USE gives silent logon for the local machine,
// the conditional prompt (silent in the intranet only) for zones 1 to 3 and anonymous logon for zone 4;
// URLACTION_CLIENT_CERT_PROMPT gives 0 (no prompt for a single certificate) for zones 0 to 2, 3 (refused)
// for 3 and 4.
// Zone mappings: a pattern is "scheme://host", "*://host" or a bare host (any scheme); its host may hold
// one "*" label. The security manager lists and edits the user's mappings (HKEY_CURRENT_USER only): a
// host is the key "Domains\<host>" (its "*" kept in the name), an IPv4 address or range the next free
// "Ranges\Range<n>". A leftmost "*" label stands for one or more labels, another for exactly one; the
// host's own key wins over a "*" key, which wins over a parent domain's.
#pragma once

#include "plat/com.h"
#include "plat/variant.h"

#define URLZONE_LOCAL_MACHINE 0u
#define URLZONE_INTRANET 1u
#define URLZONE_TRUSTED 2u
#define URLZONE_INTERNET 3u
#define URLZONE_UNTRUSTED 4u

#define URLACTION_CREDENTIALS_USE 0x1A00u
#define URLACTION_CLIENT_CERT_PROMPT 0x1A04u
#define URLPOLICY_CREDENTIALS_SILENT_LOGON_OK 0x00000u
#define URLPOLICY_CREDENTIALS_MUST_PROMPT_USER 0x10000u
#define URLPOLICY_CREDENTIALS_CONDITIONAL_PROMPT 0x20000u
#define URLPOLICY_CREDENTIALS_ANONYMOUS_ONLY 0x30000u

#define SZM_CREATE 0x00000000u
#define SZM_DELETE 0x00000001u

typedef enum tagURLZONEREG { URLZONEREG_DEFAULT = 0, URLZONEREG_HKLM = 1, URLZONEREG_HKCU = 2 } URLZONEREG;

// {79EAC9EE-BAF9-11CE-8C82-00AA004BA90B}
inline constexpr IID IID_IInternetSecurityManager = {0x79EAC9EEu, 0xBAF9u, 0x11CEu, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// {79EAC9EF-BAF9-11CE-8C82-00AA004BA90B}
inline constexpr IID IID_IInternetZoneManager = {0x79EAC9EFu, 0xBAF9u, 0x11CEu, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// {A4C23339-8E06-431E-9BF4-7E711C085648}
inline constexpr IID IID_IInternetZoneManagerEx = {0xA4C23339u, 0x8E06u, 0x431Eu, {0x9B, 0xF4, 0x7E, 0x71, 0x1C, 0x08, 0x56, 0x48}};

struct IEnumString;

// The layer's security manager: zone mapping only.
struct IInternetSecurityManager : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR url, DWORD* zone, DWORD flags) = 0;
  // SZM_CREATE adds the pattern to the zone: S_OK when it is there already, ERROR_FILE_EXISTS (as an
  // HRESULT) when it maps to another zone. SZM_DELETE removes it from that zone: ERROR_FILE_NOT_FOUND
  // when it does not map there. E_INVALIDARG for a zone above 4, a pattern that is no host pattern, or
  // other flags.
  virtual HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD zone, LPCWSTR pattern, DWORD flags) = 0;
  // The user's patterns of the zone, each as "scheme://host" ("*://host" for any scheme), in the
  // registry's order; an empty list when there are none.
  virtual HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD zone, IEnumString** patterns, DWORD flags) = 0;

 protected:
  ~IInternetSecurityManager() = default;
};

struct IInternetZoneManager : public IUnknown {
  // The policy as a DWORD (size at least 4); E_INVALIDARG for an unknown zone.
  virtual HRESULT STDMETHODCALLTYPE GetZoneActionPolicy(DWORD zone, DWORD action, BYTE* policy, DWORD size,
                                                        URLZONEREG where) = 0;

 protected:
  ~IInternetZoneManager() = default;
};

struct IInternetZoneManagerEx : public IInternetZoneManager {
  virtual HRESULT STDMETHODCALLTYPE GetZoneActionPolicyEx(DWORD zone, DWORD action, BYTE* policy, DWORD size,
                                                          URLZONEREG where, DWORD flags) = 0;

 protected:
  ~IInternetZoneManagerEx() = default;
};

extern "C" {
QIVPLAT_API HRESULT WINAPI CoInternetCreateSecurityManager(IServiceProvider* provider,
                                                           IInternetSecurityManager** manager, DWORD reserved);
QIVPLAT_API HRESULT WINAPI CoInternetCreateZoneManager(IServiceProvider* provider, IInternetZoneManager** manager,
                                                       DWORD reserved);
}
