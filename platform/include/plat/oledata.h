// OLE data transfer: the data object (IDataObject) with its format descriptions (FORMATETC) and
// storage media (STGMEDIUM), the release of a medium, the OLE clipboard over the session's clipboard
// (plat/clipboard.h), and the byte layouts of the shell's transfer formats (DROPFILES, the virtual
// files' descriptors, the object descriptor).
//
// OleSetClipboard keeps the data object in this process (OleGetClipboard here answers with it);
// OleFlushClipboard renders every format it offers into the session's clipboard and lets it go:
// memory blocks as they are, streams and storages as their bytes (a storage as a compound file),
// CF_BITMAP and CF_ENHMETAFILE as the bitmap and the metafile. Without a data object of this
// process, OleGetClipboard answers with a snapshot of the session's clipboard taken at that call:
// each format in global memory and as a stream (and as a storage when its bytes are a compound file),
// CF_BITMAP as a GDI bitmap, CF_ENHMETAFILE as a metafile. Nothing is rendered late.
#pragma once

#include <cstddef>

#include "plat/clipboard.h"
#include "plat/com.h"
#include "plat/gdi.h"
#include "plat/message.h"
#include "plat/storage.h"

typedef WORD CLIPFORMAT;

#define CF_METAFILEPICT 3u
#define CF_PALETTE 9u

#define DVASPECT_CONTENT 1u
#define DVASPECT_THUMBNAIL 2u
#define DVASPECT_ICON 4u
#define DVASPECT_DOCPRINT 8u

#define TYMED_NULL 0u
#define TYMED_HGLOBAL 1u
#define TYMED_FILE 2u
#define TYMED_ISTREAM 4u
#define TYMED_ISTORAGE 8u
#define TYMED_GDI 16u
#define TYMED_MFPICT 32u
#define TYMED_ENHMF 64u

#define DATADIR_GET 1u
#define DATADIR_SET 2u

#define DV_E_FORMATETC static_cast<HRESULT>(0x80040064L)
#define DV_E_TYMED static_cast<HRESULT>(0x80040069L)
#define DV_E_LINDEX static_cast<HRESULT>(0x80040068L)
#define DV_E_DVASPECT static_cast<HRESULT>(0x8004006BL)
#define DV_E_STGMEDIUM static_cast<HRESULT>(0x80040066L)
#define DV_E_CLIPFORMAT static_cast<HRESULT>(0x8004006AL)
#define OLE_E_ADVISENOTSUPPORTED static_cast<HRESULT>(0x80040003L)
#define DATA_S_SAMEFORMATETC static_cast<HRESULT>(0x00040130L)
#define CLIPBRD_E_CANT_OPEN static_cast<HRESULT>(0x800401D0L)
#define CLIPBRD_E_CANT_SET static_cast<HRESULT>(0x800401D2L)

struct DVTARGETDEVICE;
struct IAdviseSink;
struct IEnumSTATDATA;

typedef struct tagFORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
} FORMATETC, *LPFORMATETC;

typedef struct tagSTGMEDIUM {
  DWORD tymed;
  union {
    HBITMAP hBitmap;
    HANDLE hMetaFilePict;
    HENHMETAFILE hEnhMetaFile;
    HGLOBAL hGlobal;
    LPOLESTR lpszFileName;
    IStream* pstm;
    IStorage* pstg;
  };
  IUnknown* pUnkForRelease;
} STGMEDIUM, *LPSTGMEDIUM;

// {00000103-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumFORMATETC = {0x00000103u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0000010E-0000-0000-C000-000000000046}
inline constexpr IID IID_IDataObject = {0x0000010Eu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IEnumFORMATETC : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** copy) = 0;

 protected:
  ~IEnumFORMATETC() = default;
};

struct IDataObject : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
  virtual HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** advises) = 0;

 protected:
  ~IDataObject() = default;
};
typedef IDataObject* LPDATAOBJECT;

extern "C" {
// With pUnkForRelease set only that object is released (the content stays its owner's); otherwise
// the content is freed by its kind: the block (GlobalFree), the stream or storage (Release), the
// bitmap (DeleteObject), the metafile (DeleteEnhMetaFile), the file (deleted, its name freed with
// CoTaskMemFree). The medium is left TYMED_NULL. A null medium does nothing.
QIVPLAT_API void WINAPI ReleaseStgMedium(STGMEDIUM* medium);

// A null object empties the clipboard (after flushing nothing). The clipboard is opened for the
// call: CLIPBRD_E_CANT_OPEN while another holder has it.
QIVPLAT_API HRESULT WINAPI OleSetClipboard(IDataObject* object);
// S_OK with a reference the caller releases; CLIPBRD_E_CANT_OPEN while another holder has the
// clipboard open.
QIVPLAT_API HRESULT WINAPI OleGetClipboard(IDataObject** object);
// Renders the kept object (see above) and releases it; S_OK without one. A format whose data
// cannot be had is left out.
QIVPLAT_API HRESULT WINAPI OleFlushClipboard();
// S_OK when object is the one this process keeps on the clipboard, else S_FALSE.
QIVPLAT_API HRESULT WINAPI OleIsCurrentClipboard(IDataObject* object);
// An enumerator over copies of the count formats, in their order (E_INVALIDARG for a null out
// pointer, or for formats null while count is not 0).
QIVPLAT_API HRESULT WINAPI SHCreateStdEnumFmtEtc(UINT count, const FORMATETC* formats, IEnumFORMATETC** enumerator);
}

// ---- Byte layouts of the shell's transfer formats ----

// CF_HDROP: the header; the names follow at pFiles.
typedef struct _DROPFILES {
  DWORD pFiles;
  POINT pt;
  BOOL fNC;
  BOOL fWide;
} DROPFILES, *LPDROPFILES;
static_assert(sizeof(DROPFILES) == 20, "DROPFILES has 20 bytes");

#define FD_CLSID 0x00000001u
#define FD_SIZEPOINT 0x00000002u
#define FD_ATTRIBUTES 0x00000004u
#define FD_CREATETIME 0x00000008u
#define FD_ACCESSTIME 0x00000010u
#define FD_WRITESTIME 0x00000020u
#define FD_FILESIZE 0x00000040u
#define FD_PROGRESSUI 0x00004000u
#define FD_LINKUI 0x00008000u
#define FD_UNICODE 0x80000000u

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL;

#pragma pack(push, 4)
typedef struct _FILEDESCRIPTORW {
  DWORD dwFlags;
  CLSID clsid;
  SIZEL sizel;
  POINTL pointl;
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  WCHAR cFileName[260];
} FILEDESCRIPTORW;
typedef struct _FILEDESCRIPTORA {
  DWORD dwFlags;
  CLSID clsid;
  SIZEL sizel;
  POINTL pointl;
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  CHAR cFileName[260];
} FILEDESCRIPTORA;
typedef struct _FILEGROUPDESCRIPTORW {
  UINT cItems;
  FILEDESCRIPTORW fgd[1];
} FILEGROUPDESCRIPTORW;
typedef struct _FILEGROUPDESCRIPTORA {
  UINT cItems;
  FILEDESCRIPTORA fgd[1];
} FILEGROUPDESCRIPTORA;
#pragma pack(pop)
static_assert(sizeof(FILEDESCRIPTORW) == 592, "a wide file descriptor has 592 bytes");
static_assert(sizeof(FILEDESCRIPTORA) == 332, "an 8-bit file descriptor has 332 bytes");
static_assert(offsetof(FILEDESCRIPTORW, cFileName) == 72, "the name is at 72");

// "Object Descriptor" and "Link Source Descriptor": the texts follow at their offsets (UTF-16).
typedef struct tagOBJECTDESCRIPTOR {
  ULONG cbSize;
  CLSID clsid;
  DWORD dwDrawAspect;
  SIZEL sizel;
  POINTL pointl;
  DWORD dwStatus;
  DWORD dwFullUserTypeName;
  DWORD dwSrcOfCopy;
} OBJECTDESCRIPTOR;
static_assert(sizeof(OBJECTDESCRIPTOR) == 52, "the object descriptor has 52 bytes");
