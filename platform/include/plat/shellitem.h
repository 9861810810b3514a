// Shell items and their properties, as far as the suite reads them: the item of a drive or folder
// (SHCreateItemFromParsingName) and one property of a volume, "System.Volume.BitLockerProtection",
// answered from the real volume: 1 (protection on) when the item's host directory lies on a dm-crypt
// mapping, directly or below other device-mapper devices (a sysfs dm/uuid beginning "CRYPT-"), 2
// (off) otherwise. The sysfs root is QIVPLAT_SYSFS when set (a fixture tree), else /sys. No other
// property is known (PSGetPropertyKeyFromName: TYPE_E_ELEMENTNOTFOUND; GetInt32: E_INVALIDARG).
//
// Item id lists of existing paths (SHParseDisplayName): one item per component, the root first, each
// item the component's UTF-16 text. The parent folder of an item (SHBindToParent) answers IPersist;
// its class is CLSID_RecycleBin when the item lies inside the files/ folder of a freedesktop Trash
// directory (the home trash, $XDG_DATA_HOME/Trash, or a mount top's .Trash-<uid> or .Trash/<uid>),
// at any depth, and CLSID_ShellFSFolder otherwise. Id lists are freed with ILFree (or CoTaskMemFree).
//
// SHOpenFolderAndSelectItems asks the desktop's file manager over the session bus
// (org.freedesktop.FileManager1): ShowItems with the children, ShowFolders with the folder when no
// child is given. HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION) when no file manager answers.
#pragma once

#include "plat/com.h"
#include "plat/types.h"

#define GPFIDL_DEFAULT 0x0000

#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155L
#endif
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

// The forms of an item's display name (GetDisplayName): the text is CoTaskMemAlloc'd for the caller.
typedef enum : DWORD {
  SIGDN_NORMALDISPLAY = 0x00000000,
  SIGDN_PARENTRELATIVEPARSING = 0x80018001,
  SIGDN_DESKTOPABSOLUTEPARSING = 0x80028000,
  SIGDN_PARENTRELATIVEEDITING = 0x80031001,
  SIGDN_DESKTOPABSOLUTEEDITING = 0x8004C000,
  SIGDN_FILESYSPATH = 0x80058000,
  SIGDN_URL = 0x80068000,
  SIGDN_PARENTRELATIVEFORADDRESSBAR = 0x8007C001,
  SIGDN_PARENTRELATIVE = 0x80080001,
  SIGDN_PARENTRELATIVEFORUI = 0x80094001
} SIGDN;

struct IBindCtx;

// Only the calls the suite makes, in the item's slot order; its later methods are not provided. An
// item of a path answers its Windows path for SIGDN_FILESYSPATH and SIGDN_DESKTOPABSOLUTEPARSING and
// its last component for the other forms; it has no handlers and no parent here (E_NOTIMPL).
struct IShellItem : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx* context, REFGUID handler, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParent(IShellItem** parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN form, LPWSTR* name) = 0;

 protected:
  ~IShellItem() = default;
};

struct IShellItem2 : public IShellItem {
  virtual HRESULT STDMETHODCALLTYPE GetInt32(REFPROPERTYKEY key, int* value) = 0;

 protected:
  ~IShellItem2() = default;
};

typedef struct _SHITEMID {
  USHORT cb;  // the item's size with this field; 0 ends the list
  BYTE abID[1];
} SHITEMID;
typedef struct _ITEMIDLIST {
  SHITEMID mkid;
} ITEMIDLIST;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef ITEMIDLIST* PIDLIST_RELATIVE;
typedef const ITEMIDLIST* PCUIDLIST_RELATIVE;
typedef const ITEMIDLIST* PCUITEMID_CHILD;
typedef ITEMIDLIST* PUITEMID_CHILD;
typedef const PCUITEMID_CHILD* PCUITEMID_CHILD_ARRAY;
typedef ULONG SFGAOF;

// {0000010C-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersist = {0x0000010Cu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {645FF040-5081-101B-9F08-00AA002F954E}
inline constexpr CLSID CLSID_RecycleBin = {0x645FF040u, 0x5081u, 0x101Bu, {0x9F, 0x08, 0x00, 0xAA, 0x00, 0x2F, 0x95, 0x4E}};
// {F3364BA0-65B9-11CE-A9BA-00AA004AE837}
inline constexpr CLSID CLSID_ShellFSFolder = {0xF3364BA0u, 0x65B9u, 0x11CEu, {0xA9, 0xBA, 0x00, 0xAA, 0x00, 0x4A, 0xE8, 0x37}};

struct IPersist : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) = 0;

 protected:
  ~IPersist() = default;
};

extern "C" {
QIVPLAT_API HRESULT WINAPI PSGetPropertyKeyFromName(LPCWSTR name, PROPERTYKEY* key);
// The item of an existing path ("D:", "D:\", "D:\dir", a share's path); bindContext must be null.
// HRESULT_FROM_WIN32 of the path's error when it cannot be reached.
QIVPLAT_API HRESULT WINAPI SHCreateItemFromParsingName(LPCWSTR path, void* bindContext, REFIID riid, void** item);
// The id list of an existing full path (drive or share root), or of the printers folder's parsing
// name (plat/explorerbrowser.h: one item per "::{...}" part, compared without regard to case; it has
// no file-system path); bindContext must be null, the attributes asked for are not answered
// (*attributesOut 0). HRESULT_FROM_WIN32 of the path's error.
QIVPLAT_API HRESULT WINAPI SHParseDisplayName(LPCWSTR name, void* bindContext, PIDLIST_ABSOLUTE* list,
                                              SFGAOF attributesIn, SFGAOF* attributesOut);
// The parent folder of the list's last item (only IID_IPersist and IID_IUnknown), and that item.
// E_INVALIDARG for an empty list or one of the root alone.
QIVPLAT_API HRESULT WINAPI SHBindToParent(PCIDLIST_ABSOLUTE list, REFIID riid, void** folder, PCUITEMID_CHILD* last);
QIVPLAT_API void WINAPI ILFree(PIDLIST_RELATIVE list);
// SHParseDisplayName's list of the path, null when it cannot be made (the error is the thread's).
QIVPLAT_API PIDLIST_ABSOLUTE WINAPI ILCreateFromPathW(LPCWSTR path);
// The Windows path of one of our absolute lists into path (MAX_PATH characters); FALSE for any other.
QIVPLAT_API BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
// The same into a buffer of size characters (a path of size characters or more fails with
// ERROR_INSUFFICIENT_BUFFER); flags must be GPFIDL_DEFAULT (else ERROR_INVALID_PARAMETER).
QIVPLAT_API BOOL WINAPI SHGetPathFromIDListEx(PCIDLIST_ABSOLUTE list, LPWSTR path, DWORD size, int flags);
// The list's last item (the list itself when it is empty); null for a null list.
QIVPLAT_API PUITEMID_CHILD WINAPI ILFindLastID(PCUIDLIST_RELATIVE list);
// The folder (an absolute list) with the children (each one item of that folder) selected; flags
// must be 0. E_INVALIDARG for a list that is not one of ours or a child without an item.
QIVPLAT_API HRESULT WINAPI SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT count,
                                                      PCUITEMID_CHILD_ARRAY children, DWORD flags);
}
