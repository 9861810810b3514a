// Type libraries: loading a type library file, its attributes and documentation, and its
// registration below HKEY_CLASSES_ROOT\TypeLib. The layer provides these itself as the module
// "oleaut32.dll" (LoadLibraryA and GetProcAddress find them by name).
//
// Files of the MSFT format (what MIDL and widl write) are read: the header, the segment directory and
// the library's own entries in the GUID, name and string tables, each offset and size checked against
// the file. Type descriptions (ITypeInfo) are not read, so the members that hand them out answer
// E_NOTIMPL; libraries of the older SLTG format and libraries kept as a resource of a program or
// library are refused (TYPE_E_UNSUPFORMAT, TYPE_E_CANTLOADLIBRARY).
//
// A bare file name is not searched for, LoadTypeLib never registers, and names and strings are read
// in the layer's ANSI code page. RegisterTypeLib writes the library's "TypeLib" keys but not its
// interfaces' "Interface" keys, since their descriptions are not read.
#pragma once

#include "plat/com.h"
#include "plat/types.h"
#include "plat/variant.h"

#define TYPE_E_INVDATAREAD static_cast<HRESULT>(0x80028018L)
#define TYPE_E_UNSUPFORMAT static_cast<HRESULT>(0x80028019L)
#define TYPE_E_REGISTRYACCESS static_cast<HRESULT>(0x8002801CL)
#define TYPE_E_LIBNOTREGISTERED static_cast<HRESULT>(0x8002801DL)
#ifndef TYPE_E_ELEMENTNOTFOUND
#define TYPE_E_ELEMENTNOTFOUND static_cast<HRESULT>(0x8002802BL)
#endif
#define TYPE_E_IOERROR static_cast<HRESULT>(0x80028CA2L)
#define TYPE_E_CANTLOADLIBRARY static_cast<HRESULT>(0x80029C4AL)
#define TYPE_E_BADMODULEKIND static_cast<HRESULT>(0x800288BDL)

typedef enum tagSYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 } SYSKIND;

typedef enum tagREGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 } REGKIND;

typedef enum tagLIBFLAGS {
  LIBFLAG_FRESTRICTED = 0x1,
  LIBFLAG_FCONTROL = 0x2,
  LIBFLAG_FHIDDEN = 0x4,
  LIBFLAG_FHASDISKIMAGE = 0x8
} LIBFLAGS;

typedef enum tagTYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD,
  TKIND_MODULE,
  TKIND_INTERFACE,
  TKIND_DISPATCH,
  TKIND_COCLASS,
  TKIND_ALIAS,
  TKIND_UNION,
  TKIND_MAX
} TYPEKIND;

typedef DISPID MEMBERID;

// What GetLibAttr hands out; ReleaseTLibAttr gives it back.
typedef struct tagTLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
} TLIBATTR, *LPTLIBATTR;
static_assert(sizeof(TLIBATTR) == 32, "TLIBATTR keeps the Windows size");

struct ITypeComp;

// {00020402-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeLib = {0x00020402u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct ITypeLib : public IUnknown {
  // The number of type descriptions the file declares.
  virtual UINT STDMETHODCALLTYPE GetTypeInfoCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  // A record the caller gives back with ReleaseTLibAttr. Null attr: E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE GetLibAttr(TLIBATTR** attr) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeComp(ITypeComp** comp) = 0;
  // Index -1 is the library itself: its name, help string (null when it has none), help context and
  // help file (null when it has none); each output may be null. The BSTRs are the caller's.
  virtual HRESULT STDMETHODCALLTYPE GetDocumentation(INT index, BSTR* name, BSTR* docString, DWORD* helpContext,
                                                     BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids,
                                             USHORT* found) = 0;
  // Null is accepted.
  virtual void STDMETHODCALLTYPE ReleaseTLibAttr(TLIBATTR* attr) = 0;

 protected:
  ~ITypeLib() = default;
};
typedef ITypeLib* LPTYPELIB;

extern "C" {
// LoadTypeLibEx with REGKIND_DEFAULT.
QIVPLAT_API HRESULT WINAPI LoadTypeLib(LPCOLESTR file, ITypeLib** library);
// Loads the type library file (a Windows or host path). REGKIND_REGISTER registers it as
// RegisterTypeLib does, with the path as given and no help directory (a failed registration fails
// the load); REGKIND_DEFAULT and REGKIND_NONE do not register. A missing or unreadable file, or one
// that is no type library: TYPE_E_CANTLOADLIBRARY; a type library this layer does not read:
// TYPE_E_UNSUPFORMAT; a damaged or truncated one: TYPE_E_INVDATAREAD. Null file or library, or
// another kind: E_INVALIDARG. *library is null on failure.
QIVPLAT_API HRESULT WINAPI LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** library);
// Writes HKEY_CLASSES_ROOT\TypeLib\{libid}\major.minor (hexadecimal numbers, as Windows writes them)
// with the help string (or, without one, the name) as its default value, and below it
// "<lcid>\win16|win32|mac|win64" = fullPath, "FLAGS" = the library flags in decimal and "HELPDIR" =
// helpDir, or the directory of fullPath when helpDir is null or empty. The library's interfaces are
// not registered (their descriptions are not read). Null library or empty path: E_INVALIDARG; a
// registry failure: TYPE_E_REGISTRYACCESS.
QIVPLAT_API HRESULT WINAPI RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir);
// Removes "<lcid>\<system>" of that registration, then "<lcid>" when nothing is left below it, then
// the version key when only "FLAGS" and "HELPDIR" are left below it, then TypeLib\{libid} when it is
// empty. TYPE_E_REGISTRYACCESS when the library is not registered for that locale and system (nothing
// is changed); E_INVALIDARG for an unknown system kind.
QIVPLAT_API HRESULT WINAPI UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
}

typedef HRESULT(WINAPI* LoadTypeLibExProc)(LPCOLESTR file, REGKIND kind, ITypeLib** library);
typedef HRESULT(WINAPI* UnRegisterTypeLibProc)(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
