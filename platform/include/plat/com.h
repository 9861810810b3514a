// The COM runtime: interface identities and IUnknown, the root of every COM interface.
#pragma once

#include "plat/path.h"  // ULARGE_INTEGER
#include "plat/types.h"

typedef struct _GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const GUID& REFGUID;
typedef CLSID* LPCLSID;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};
typedef IUnknown* LPUNKNOWN;

// ---- storage ----

#define STG_E_WRITEFAULT static_cast<HRESULT>(0x8003001DL)

// The statistics of a storage object or stream.
typedef struct tagSTATSTG {
  WCHAR* pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

// ---- the COM runtime of a thread ----

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106L)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0L)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154L)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110L)
#define REGDB_E_KEYMISSING static_cast<HRESULT>(0x80040152L)
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3L)

extern "C" {
// Enters the calling thread into an apartment: S_OK for the first call, S_FALSE for each further
// call of the same kind (each one balanced by CoUninitialize), RPC_E_CHANGED_MODE (nothing counted)
// when the thread is already in the other kind. Flags other than the apartment kind are accepted and
// have no effect; reserved must be null (E_INVALIDARG).
QIVPLAT_API HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit);
// Balances one successful CoInitializeEx; the thread leaves its apartment with the last one. A call
// without a matching initialisation does nothing.
QIVPLAT_API void WINAPI CoUninitialize();
// Frees memory the layer handed out for the caller to free (SHGetKnownFolderPath's text); null is
// accepted.
QIVPLAT_API void WINAPI CoTaskMemFree(LPVOID memory);
// CO_E_NOTINITIALIZED outside an apartment; otherwise no class can be made yet, every class reads as
// unregistered (REGDB_E_CLASSNOTREG). *object is null on every failure.
// Reads a class identifier in its braced form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with
// hexadecimal digits of either case and nothing before or after it. Any other text, a ProgID as well,
// and a null text fail with CO_E_CLASSSTRING and leave *clsid all zero; a null clsid is E_INVALIDARG.
QIVPLAT_API HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
QIVPLAT_API HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object);
}

namespace QivPlat {
// The calling thread's initialisation count (0 outside an apartment), for tests of balanced use.
QIVPLAT_API unsigned ComInitializeCount();
}  // namespace QivPlat
