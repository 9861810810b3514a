// Directory services. The machine belongs to no domain, so no directory object can be bound: the
// identities below exist for the callers, and ADsGetObject fails as it does outside a domain unless
// a test has planted a directory object.
#pragma once

#include "plat/com.h"
#include "plat/types.h"
#include "plat/variant.h"

#define E_ADS_BAD_PATHNAME static_cast<HRESULT>(0x80005000L)

// {FD8256D0-FD15-11CE-ABC4-02608C9E7553}
inline constexpr IID IID_IADs = {0xFD8256D0u, 0xFD15u, 0x11CEu, {0xAB, 0xC4, 0x02, 0x60, 0x8C, 0x9E, 0x75, 0x53}};
// {50B6327F-AFD1-11D2-9CB9-0000F87A369E}
inline constexpr CLSID CLSID_ADSystemInfo = {0x50B6327Fu, 0xAFD1u, 0x11D2u,
                                             {0x9C, 0xB9, 0x00, 0x00, 0xF8, 0x7A, 0x36, 0x9E}};
// {5BB11929-AFD1-11D2-9CB9-0000F87A369E}
inline constexpr IID IID_IADsADSystemInfo = {0x5BB11929u, 0xAFD1u, 0x11D2u,
                                             {0x9C, 0xB9, 0x00, 0x00, 0xF8, 0x7A, 0x36, 0x9E}};

// A directory object; only the members callers use are more than their slot.
struct IADs : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Class(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_GUID(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ADsPath(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Parent(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Schema(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInfo() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetInfo() = 0;
  virtual HRESULT STDMETHODCALLTYPE Get(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Put(BSTR name, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEx(BSTR name, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE PutEx(LONG control, BSTR name, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInfoEx(VARIANT names, LONG reserved) = 0;

 protected:
  ~IADs() = default;
};

struct IADsADSystemInfo : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE get_UserName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ComputerName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SiteName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DomainShortName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DomainDNSName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ForestDNSName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PDCRoleOwner(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SchemaRoleOwner(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNativeMode(VARIANT_BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAnyDCName(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDCSiteName(BSTR server, BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RefreshSchemaCache() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTrees(VARIANT* value) = 0;

 protected:
  ~IADsADSystemInfo() = default;
};

extern "C" {
// An "LDAP://" path binds the planted directory object (see QivPlat::PlantDirectoryObject) or fails with the HRESULT of ERROR_NO_SUCH_DOMAIN (no domain to ask); any other
// path with E_ADS_BAD_PATHNAME; a null path or result pointer with E_INVALIDARG / E_POINTER.
QIVPLAT_API HRESULT WINAPI ADsGetObject(LPCWSTR path, REFIID riid, void** object);
}

namespace QivPlat {
// Test hook: from now on every "LDAP://" path binds this object (asked for the interface; null
// restores the failure outside a domain). The caller keeps it alive while it is planted.
QIVPLAT_API void PlantDirectoryObject(IUnknown* object);
}  // namespace QivPlat
