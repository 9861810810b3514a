// Shell items and their properties, as far as the suite reads them: the item of a drive or folder
// (SHCreateItemFromParsingName) and one property of a volume, "System.Volume.BitLockerProtection",
// answered from the real volume: 1 (protection on) when the item's host directory lies on a dm-crypt
// mapping, directly or below other device-mapper devices (a sysfs dm/uuid beginning "CRYPT-"), 2
// (off) otherwise. The sysfs root is QIVPLAT_SYSFS when set (a fixture tree), else /sys. No other
// property is known (PSGetPropertyKeyFromName: TYPE_E_ELEMENTNOTFOUND; GetInt32: E_INVALIDARG).
#pragma once

#include "plat/com.h"
#include "plat/types.h"

#ifndef TYPE_E_ELEMENTNOTFOUND
#define TYPE_E_ELEMENTNOTFOUND static_cast<HRESULT>(0x8002802BL)
#endif

typedef struct _tagpropertykey {
  GUID fmtid;
  DWORD pid;
} PROPERTYKEY;
typedef const PROPERTYKEY& REFPROPERTYKEY;

// {6D748DE2-8D38-4CC3-AC60-F009B057C557}, 4
inline constexpr PROPERTYKEY PKEY_Volume_BitLockerProtection = {
    {0x6D748DE2u, 0x8D38u, 0x4CC3u, {0xAC, 0x60, 0xF0, 0x09, 0xB0, 0x57, 0xC5, 0x57}}, 4};

// {43826D1E-E718-42EE-BC55-A1E261C37BFE}
inline constexpr IID IID_IShellItem = {0x43826D1Eu, 0xE718u, 0x42EEu, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
// {7E9FB0D3-919F-4307-AB2E-9B1860310C93}
inline constexpr IID IID_IShellItem2 = {0x7E9FB0D3u, 0x919Fu, 0x4307u, {0xAB, 0x2E, 0x9B, 0x18, 0x60, 0x31, 0x0C, 0x93}};

// Only the calls the suite makes; the item's other methods are not provided.
struct IShellItem : public IUnknown {
 protected:
  ~IShellItem() = default;
};

struct IShellItem2 : public IShellItem {
  virtual HRESULT STDMETHODCALLTYPE GetInt32(REFPROPERTYKEY key, int* value) = 0;

 protected:
  ~IShellItem2() = default;
};

extern "C" {
QIVPLAT_API HRESULT WINAPI PSGetPropertyKeyFromName(LPCWSTR name, PROPERTYKEY* key);
// The item of an existing path ("D:", "D:\", "D:\dir", a share's path); bindContext must be null.
// HRESULT_FROM_WIN32 of the path's error when it cannot be reached.
QIVPLAT_API HRESULT WINAPI SHCreateItemFromParsingName(LPCWSTR path, void* bindContext, REFIID riid, void** item);
}
