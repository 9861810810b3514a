// Structured storage: compound files with their storages and streams, and the property sets kept in
// them. The layer reads and writes compound files of versions 3 (512-byte sectors) and 4 (4096-byte
// sectors) itself; the file on disk is opened through CreateFileW, so the STGM share modes hold
// across processes as file share modes do.
//
// A compound file is read into memory whole when opened and written back whole on Commit (and, in
// direct mode, when the last reference goes), so a file of up to 2 GiB is held in memory while
// open. StgCreateDocfile needs a name; storages and streams inside one file are not locked against
// each other, IStream::LockRegion is refused, and Revert undoes only a transacted root storage.
#pragma once

#include "plat/com.h"
#include "plat/shellitem.h"
#include "plat/variant.h"

#define STG_E_INUSE static_cast<HRESULT>(0x80030100L)
#define STG_E_NOTCURRENT static_cast<HRESULT>(0x80030101L)
#define STG_E_OLDFORMAT static_cast<HRESULT>(0x80030104L)
#define STG_E_DOCFILECORRUPT static_cast<HRESULT>(0x80030109L)
#define STG_E_DOCFILETOOLARGE static_cast<HRESULT>(0x80030111L)
#define STG_E_INVALIDHEADER static_cast<HRESULT>(0x800300FBL)
#define STG_E_INVALIDNAME static_cast<HRESULT>(0x800300FCL)
#define STG_E_UNKNOWN static_cast<HRESULT>(0x800300FDL)
#define STG_E_UNIMPLEMENTEDFUNCTION static_cast<HRESULT>(0x800300FEL)

#define STGFMT_STORAGE 0u
#define STGFMT_NATIVE 1u
#define STGFMT_FILE 3u
#define STGFMT_ANY 4u
#define STGFMT_DOCFILE 5u

#define STGMOVE_MOVE 0u
#define STGMOVE_COPY 1u

#define STGC_OVERWRITE 1u
#define STGC_ONLYIFCURRENT 2u
#define STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE 4u

#define LOCK_WRITE 1u
#define LOCK_EXCLUSIVE 2u
#define LOCK_ONLYONCE 4u

// A list of element names, ended by a null pointer.
typedef OLECHAR** SNB;

// {0000000B-0000-0000-C000-000000000046}
inline constexpr IID IID_IStorage = {0x0000000Bu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0000000D-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumSTATSTG = {0x0000000Du, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IEnumSTATSTG : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, STATSTG* items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** copy) = 0;

 protected:
  ~IEnumSTATSTG() = default;
};

struct IStorage : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                                 IStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                                               IStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                                                  IStorage** storage) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                                                DWORD reserved, IStorage** storage) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(DWORD excludedIidCount, const IID* excludedIids, SNB exclude,
                                           IStorage* target) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR* name, IStorage* target, const OLECHAR* newName,
                                                  DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                                 IEnumSTATSTG** elements) = 0;
  virtual HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* oldName, const OLECHAR* newName) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR* name, const FILETIME* creation,
                                                    const FILETIME* access, const FILETIME* modification) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStateBits(DWORD bits, DWORD mask) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flags) = 0;

 protected:
  ~IStorage() = default;
};
typedef IStorage* LPSTORAGE;

// The sector size of StgCreateStorageEx: usVersion 1 with ulSectorSize 512 or 4096.
typedef struct tagSTGOPTIONS {
  USHORT usVersion;
  USHORT reserved;
  ULONG ulSectorSize;
  const WCHAR* pwcsTemplateFile;
} STGOPTIONS;

// ---- property sets ----

typedef GUID FMTID;
typedef const FMTID& REFFMTID;

// {F29F85E0-4FF9-1068-AB91-08002B27B3D9}
inline constexpr FMTID FMTID_SummaryInformation = {0xF29F85E0u, 0x4FF9u, 0x1068u, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}};
// {D5CDD502-2E9C-101B-9397-08002B2CF9AE}
inline constexpr FMTID FMTID_DocSummaryInformation = {0xD5CDD502u, 0x2E9Cu, 0x101Bu, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};
// {D5CDD505-2E9C-101B-9397-08002B2CF9AE}: the second section of "\x05DocumentSummaryInformation".
inline constexpr FMTID FMTID_UserDefinedProperties = {0xD5CDD505u, 0x2E9Cu, 0x101Bu, {0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE}};

// {0000013A-0000-0000-C000-000000000046}
inline constexpr IID IID_IPropertySetStorage = {0x0000013Au, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000138-0000-0000-C000-000000000046}
inline constexpr IID IID_IPropertyStorage = {0x00000138u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000139-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumSTATPROPSTG = {0x00000139u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0000013B-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumSTATPROPSETSTG = {0x0000013Bu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#define PRSPEC_LPWSTR 0u
#define PRSPEC_PROPID 1u

#define PID_DICTIONARY 0x0u
#define PID_CODEPAGE 0x1u
#define PID_FIRST_USABLE 0x2u
#define PID_FIRST_NAME_DEFAULT 0xFFFu
#define PID_LOCALE 0x80000000u
#define PID_MODIFY_TIME 0x80000001u
#define PID_SECURITY 0x80000002u
#define PID_BEHAVIOR 0x80000003u
#define PID_ILLEGAL 0xFFFFFFFFu

#define PROPSETFLAG_DEFAULT 0u
#define PROPSETFLAG_NONSIMPLE 1u
#define PROPSETFLAG_ANSI 2u
#define PROPSETFLAG_UNBUFFERED 4u
#define PROPSETFLAG_CASE_SENSITIVE 8u

#define CP_WINUNICODE 1200  // spelled as plat/ddeml.h spells it, so both headers go together

typedef struct tagPROPSPEC {
  ULONG ulKind;
  union {
    PROPID propid;
    LPOLESTR lpwstr;
  };
} PROPSPEC;

typedef struct tagSTATPROPSETSTG {
  FMTID fmtid;
  CLSID clsid;
  DWORD grfFlags;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD dwOSVersion;
} STATPROPSETSTG;

struct IEnumSTATPROPSTG : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, STATPROPSTG* items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumSTATPROPSTG** copy) = 0;

 protected:
  ~IEnumSTATPROPSTG() = default;
};

struct IEnumSTATPROPSETSTG : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, STATPROPSETSTG* items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumSTATPROPSETSTG** copy) = 0;

 protected:
  ~IEnumSTATPROPSETSTG() = default;
};

struct IPropertyStorage : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ReadMultiple(ULONG count, const PROPSPEC* selectors, PROPVARIANT* values) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteMultiple(ULONG count, const PROPSPEC* selectors, const PROPVARIANT* values,
                                                  PROPID firstNameId) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteMultiple(ULONG count, const PROPSPEC* selectors) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadPropertyNames(ULONG count, const PROPID* ids, LPOLESTR* names) = 0;
  virtual HRESULT STDMETHODCALLTYPE WritePropertyNames(ULONG count, const PROPID* ids, const LPOLESTR* names) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeletePropertyNames(ULONG count, const PROPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSTG** properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimes(const FILETIME* creation, const FILETIME* access,
                                             const FILETIME* modification) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATPROPSETSTG* statistics) = 0;

 protected:
  ~IPropertyStorage() = default;
};

struct IPropertySetStorage : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Create(REFFMTID fmtid, const CLSID* clsid, DWORD flags, DWORD mode,
                                           IPropertyStorage** storage) = 0;
  virtual HRESULT STDMETHODCALLTYPE Open(REFFMTID fmtid, DWORD mode, IPropertyStorage** storage) = 0;
  virtual HRESULT STDMETHODCALLTYPE Delete(REFFMTID fmtid) = 0;
  virtual HRESULT STDMETHODCALLTYPE Enum(IEnumSTATPROPSETSTG** sets) = 0;

 protected:
  ~IPropertySetStorage() = default;
};

// {00000109-0000-0000-C000-000000000046}
inline constexpr IID IID_IPersistStream = {0x00000109u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// An object that keeps itself in a stream.
struct IPersistStream : public IPersist {
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;

 protected:
  ~IPersistStream() = default;
};
typedef IPersistStream* LPPERSISTSTREAM;

extern "C" {
// The class id as its 16 bytes at the stream's position (STG_E_INVALIDPOINTER without a stream or
// id); a short read of it gives STG_E_READFAULT.
QIVPLAT_API HRESULT WINAPI WriteClassStm(IStream* stream, REFCLSID classId);
QIVPLAT_API HRESULT WINAPI ReadClassStm(IStream* stream, CLSID* classId);
// The storage's SetClass (STG_E_INVALIDPOINTER without a storage).
QIVPLAT_API HRESULT WINAPI WriteClassStg(IStorage* storage, REFCLSID classId);
// The object's class id (WriteClassStm) followed by what its Save writes, the dirty flag cleared; a
// null object writes CLSID_NULL alone, no stream is E_INVALIDARG. The first failure is the result.
QIVPLAT_API HRESULT WINAPI OleSaveToStream(IPersistStream* object, IStream* stream);
// S_OK for a compound file, S_FALSE for any other file, STG_E_FILENOTFOUND (or the STG_E_ code of
// the open's error) when it cannot be opened.
QIVPLAT_API HRESULT WINAPI StgIsStorageFile(const WCHAR* name);
// Opens the compound file name as its root storage. The whole file is read at the open, so a
// transacted storage is a snapshot; a storage opened for writing writes the file back whole on Commit
// and, in direct mode, when its last reference goes. The share mode (STGM_SHARE_*) is the file's
// share mode. A file that is no compound file fails with STG_E_FILEALREADYEXISTS, a damaged one with
// STG_E_INVALIDHEADER or STG_E_DOCFILECORRUPT; priority and exclude must be null, reserved 0.
QIVPLAT_API HRESULT WINAPI StgOpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                                          DWORD reserved, IStorage** storage);
// Creates the compound file name (version 3); an existing file fails with STG_E_FILEALREADYEXISTS
// unless STGM_CREATE is given. A null name (a temporary file of the system's choosing) is refused
// with STG_E_INVALIDNAME.
QIVPLAT_API HRESULT WINAPI StgCreateDocfile(const WCHAR* name, DWORD mode, DWORD reserved, IStorage** storage);
// StgOpenStorage answering IID_IStorage or IID_IPropertySetStorage. STGFMT_STORAGE, STGFMT_DOCFILE
// and STGFMT_ANY take compound files; any other file fails with STG_E_FILEALREADYEXISTS (property
// sets kept by the file system itself have no counterpart here), other formats with
// STG_E_INVALIDPARAMETER.
QIVPLAT_API HRESULT WINAPI StgOpenStorageEx(const WCHAR* name, DWORD mode, DWORD format, DWORD attributes,
                                            STGOPTIONS* options, void* reserved, REFIID riid, void** object);
// StgCreateDocfile with a choice of sector size: options with ulSectorSize 4096 makes a version 4
// file, 512 (or no options) a version 3 one.
QIVPLAT_API HRESULT WINAPI StgCreateStorageEx(const WCHAR* name, DWORD mode, DWORD format, DWORD attributes,
                                              STGOPTIONS* options, void* reserved, REFIID riid, void** object);

// Frees what the value holds (strings, vectors and their elements, blobs, class identifiers,
// clipboard data, interfaces) and sets it to VT_EMPTY. DISP_E_BADVARTYPE for a type it does not know.
QIVPLAT_API HRESULT WINAPI PropVariantClear(PROPVARIANT* value);
// PropVariantClear of each of count values.
QIVPLAT_API HRESULT WINAPI FreePropVariantArray(ULONG count, PROPVARIANT* values);
}

inline void PropVariantInit(PROPVARIANT* value) {
  value->vt = VT_EMPTY;
  value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
  value->uhVal.QuadPart = 0;
  value->ca.pElems = nullptr;
}
