// The COM runtime: interface identities and IUnknown, the root of every COM interface.
//
// There are no local or remote servers: objects are made in the process, and a server library once
// loaded is never unloaded. GetClassFile does not match the byte patterns ("FileType" keys) that
// Windows also reads.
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
inline constexpr GUID GUID_NULL = {0x00000000u, 0x0000u, 0x0000u, {0, 0, 0, 0, 0, 0, 0, 0}};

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

// ---- streams ----

// {0C733A30-2A1C-11CE-ADE5-00AA0044773D}
inline constexpr IID IID_ISequentialStream = {0x0C733A30u, 0x2A1Cu, 0x11CEu, {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
// {0000000C-0000-0000-C000-000000000046}
inline constexpr IID IID_IStream = {0x0000000Cu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {0x00020400u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u
#define STGM_SHARE_DENY_NONE 0x00000040u
#define STGM_SHARE_DENY_READ 0x00000030u
#define STGM_SHARE_DENY_WRITE 0x00000020u
#define STGM_SHARE_EXCLUSIVE 0x00000010u
#define STGM_PRIORITY 0x00040000u
#define STGM_CREATE 0x00001000u
#define STGM_CONVERT 0x00020000u
#define STGM_FAILIFTHERE 0x00000000u
#define STGM_DIRECT 0x00000000u
#define STGM_TRANSACTED 0x00010000u
#define STGM_NOSCRATCH 0x00100000u
#define STGM_NOSNAPSHOT 0x00200000u
#define STGM_SIMPLE 0x08000000u
#define STGM_DIRECT_SWMR 0x00400000u
#define STGM_DELETEONRELEASE 0x04000000u

#define STATFLAG_DEFAULT 0u
#define STATFLAG_NONAME 1u
#define STATFLAG_NOOPEN 2u

#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u

#define STGTY_STORAGE 1u
#define STGTY_STREAM 2u
#define STGTY_LOCKBYTES 3u
#define STGTY_PROPERTY 4u

#define STGC_DEFAULT 0u

#define STG_E_INVALIDFUNCTION static_cast<HRESULT>(0x80030001L)
#define STG_E_FILENOTFOUND static_cast<HRESULT>(0x80030002L)
#define STG_E_PATHNOTFOUND static_cast<HRESULT>(0x80030003L)
#define STG_E_TOOMANYOPENFILES static_cast<HRESULT>(0x80030004L)
#define STG_E_ACCESSDENIED static_cast<HRESULT>(0x80030005L)
#define STG_E_INVALIDHANDLE static_cast<HRESULT>(0x80030006L)
#define STG_E_INSUFFICIENTMEMORY static_cast<HRESULT>(0x80030008L)
#define STG_E_INVALIDPOINTER static_cast<HRESULT>(0x80030009L)
#define STG_E_NOMOREFILES static_cast<HRESULT>(0x80030012L)
#define STG_E_DISKISWRITEPROTECTED static_cast<HRESULT>(0x80030013L)
#define STG_E_SEEKERROR static_cast<HRESULT>(0x80030019L)
#define STG_E_READFAULT static_cast<HRESULT>(0x8003001EL)
#define STG_E_SHAREVIOLATION static_cast<HRESULT>(0x80030020L)
#define STG_E_LOCKVIOLATION static_cast<HRESULT>(0x80030021L)
#define STG_E_FILEALREADYEXISTS static_cast<HRESULT>(0x80030050L)
#define STG_E_INVALIDPARAMETER static_cast<HRESULT>(0x80030057L)
#define STG_E_MEDIUMFULL static_cast<HRESULT>(0x80030070L)
#define STG_E_INVALIDFLAG static_cast<HRESULT>(0x800300FFL)
#define STG_E_REVERTED static_cast<HRESULT>(0x80030102L)
#define STG_E_CANTSAVE static_cast<HRESULT>(0x80030103L)

struct ISequentialStream : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

 protected:
  ~ISequentialStream() = default;
};

struct IStream : public ISequentialStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                           ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IStream** stream) = 0;

 protected:
  ~IStream() = default;
};
typedef IStream* LPSTREAM;

// ---- sites ----

// {FC4801A3-2BA9-11CF-A229-00AA003D7352}
inline constexpr IID IID_IObjectWithSite = {0xFC4801A3u, 0x2BA9u, 0x11CFu, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};

// An object that its container tells about itself (the site).
struct IObjectWithSite : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) = 0;

 protected:
  ~IObjectWithSite() = default;
};

// ---- connection points ----

#define CONNECT_E_NOCONNECTION static_cast<HRESULT>(0x80040200L)
#define CONNECT_E_ADVISELIMIT static_cast<HRESULT>(0x80040201L)
#define CONNECT_E_CANNOTCONNECT static_cast<HRESULT>(0x80040202L)
#define OLE_E_BLANK static_cast<HRESULT>(0x80040007L)
#define OLE_E_CANTCONVERT static_cast<HRESULT>(0x80040011L)

struct IConnectionPointContainer;

typedef struct tagCONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
} CONNECTDATA;

// {B196B287-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IEnumConnections = {0xB196B287u, 0xBAB4u, 0x101Au, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// The sinks advised at one connection point; each CONNECTDATA handed out carries a reference.
struct IEnumConnections : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** copy) = 0;

 protected:
  ~IEnumConnections() = default;
};

// {00000101-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumString = {0x00000101u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// A list of texts; each text handed out by Next is the caller's, freed with CoTaskMemFree. Next answers
// S_FALSE when fewer than count texts were left.
struct IEnumString : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLESTR* items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumString** copy) = 0;

 protected:
  ~IEnumString() = default;
};

// {B196B286-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPoint = {0xB196B286u, 0xBAB4u, 0x101Au, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// One outgoing interface of an object: Advise takes a sink that answers that interface and gives it
// a cookie (never 0); Unadvise with the cookie lets it go (CONNECT_E_NOCONNECTION for an unknown one).
struct IConnectionPoint : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) = 0;

 protected:
  ~IConnectionPoint() = default;
};

// {B196B285-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IEnumConnectionPoints = {0xB196B285u, 0xBAB4u, 0x101Au, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
struct IEnumConnectionPoints : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

// {B196B284-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPointContainer = {0xB196B284u, 0xBAB4u, 0x101Au, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// An object with outgoing interfaces: FindConnectionPoint gives the point of one
// (CONNECT_E_NOCONNECTION when it has none for that interface).
struct IConnectionPointContainer : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// ---- the COM runtime of a thread ----

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u
#define COINIT_DISABLE_OLE1DDE 0x4u
#define COINIT_SPEED_OVER_MEMORY 0x8u

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_REMOTE_SERVER 0x10u
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106L)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0L)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154L)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110L)
#define REGDB_E_KEYMISSING static_cast<HRESULT>(0x80040152L)
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3L)
#define CO_E_OBJISREG static_cast<HRESULT>(0x800401FCL)
#define CO_E_RELEASED static_cast<HRESULT>(0x800401FFL)
#define RPC_E_CALL_REJECTED static_cast<HRESULT>(0x80010001L)
#define MK_E_INVALIDEXTENSION static_cast<HRESULT>(0x800401E6L)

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
// Memory for a callee to hand to its caller, who frees it with CoTaskMemFree (one allocator); null
// when it cannot be had. A size of 0 still gives a block.
QIVPLAT_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T size);
// A new random (version 4, RFC 4122 variant) GUID from the kernel's random source; E_INVALIDARG for a
// null guid, E_FAIL with *guid untouched when no random bytes can be had.
QIVPLAT_API HRESULT WINAPI CoCreateGuid(GUID* guid);
// Reads a class identifier in its braced form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with
// hexadecimal digits of either case and nothing before or after it. Any other text, a ProgID as well,
// and a null text fail with CO_E_CLASSSTRING and leave *clsid all zero; a null clsid is E_INVALIDARG.
QIVPLAT_API HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
// CoInitializeEx with COINIT_APARTMENTTHREADED.
QIVPLAT_API HRESULT WINAPI CoInitialize(LPVOID reserved);
// Enters a single-threaded apartment as CoInitializeEx with COINIT_APARTMENTTHREADED does, with the
// same results and the same count; OleUninitialize balances a successful call. The layer keeps no
// clipboard or drag-and-drop state of its own for OLE, so nothing else is set up.
QIVPLAT_API HRESULT WINAPI OleInitialize(LPVOID reserved);
QIVPLAT_API void WINAPI OleUninitialize();
// The class of a ProgID: the layer's own ProgIDs first, then HKEY_CLASSES_ROOT\<ProgID>\CLSID (a
// ProgID without one follows its CurVer, at most 8 steps). A braced class identifier text is read as
// CLSIDFromString does. Unknown: CO_E_CLASSSTRING with *clsid all zero; null clsid: E_INVALIDARG.
QIVPLAT_API HRESULT WINAPI CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid);
// CO_E_NOTINITIALIZED outside an apartment. The class is looked for in this order: planted by a
// test, one of the layer's own, then registered under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32,
// whose default value names the serving library by absolute path (a bare name is refused, so no
// library search can put another in its place): the library is loaded once and asked with its
// DllGetClassObject for the class factory, which makes the object. Anything else reads as
// unregistered (REGDB_E_CLASSNOTREG). *object is null on every failure.
QIVPLAT_API HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* object);
// Lets the local server behind the object take the foreground. The layer's servers live in the
// caller's process, which keeps its own right to it: S_OK and nothing done; a null object is
// E_INVALIDARG.
QIVPLAT_API HRESULT WINAPI CoAllowSetForegroundWindow(IUnknown* object, LPVOID reserved);
// The class that emulates clsid, from HKEY_CLASSES_ROOT\CLSID\{clsid}\TreatAs: S_OK with it; S_FALSE
// with *newClsid = clsid when there is none (or it names the class itself or no class identifier).
// A null newClsid is E_INVALIDARG.
QIVPLAT_API HRESULT WINAPI CoGetTreatAsClass(REFCLSID clsid, LPCLSID newClsid);
// The class of a file: the class in a compound file's root entry when it is not null, else the class
// registered for the file's extension (HKEY_CLASSES_ROOT\.ext naming a ProgID or "CLSID\{...}"), for a
// file that cannot be read too. MK_E_INVALIDEXTENSION when neither gives a class; a null name or
// clsid is E_INVALIDARG. *clsid is all zero on failure.
QIVPLAT_API HRESULT WINAPI GetClassFile(LPCOLESTR fileName, LPCLSID clsid);
}

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// What a registered library's DllGetClassObject hands out for a class: the maker of its objects.
struct IClassFactory : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// A command target: the caller of a long operation hands one in and gets numbered commands with
// values through Exec. Without a command group the ids are the caller's own.
struct tagVARIANT;
typedef struct tagVARIANT VARIANT;
inline constexpr IID IID_IOleCommandTarget = {0xB722BCCBu, 0x4E68u, 0x101Bu, {0xA2, 0xBC, 0x00, 0xAA, 0x00, 0x40, 0x47, 0x70}};
typedef struct _tagOLECMD {
  ULONG cmdID;
  DWORD cmdf;
} OLECMD;
typedef struct _tagOLECMDTEXT {
  DWORD cmdtextf;
  ULONG cwActual;
  ULONG cwBuf;
  WCHAR rgwz[1];
} OLECMDTEXT;
#define OLECMDF_SUPPORTED 0x1u
#define OLECMDF_ENABLED 0x2u
#define OLECMDEXECOPT_DODEFAULT 0u
#define OLECMDEXECOPT_PROMPTUSER 1u
#define OLECMDEXECOPT_DONTPROMPTUSER 2u
#define OLECMDEXECOPT_SHOWHELP 3u
// The standard commands, without command group.
enum OLECMDID {
  OLECMDID_OPEN = 1,
  OLECMDID_NEW = 2,
  OLECMDID_SAVE = 3,
  OLECMDID_SAVEAS = 4,
  OLECMDID_SAVECOPYAS = 5,
  OLECMDID_PRINT = 6,
  OLECMDID_PRINTPREVIEW = 7,
  OLECMDID_PAGESETUP = 8,
  OLECMDID_SPELL = 9,
  OLECMDID_PROPERTIES = 10,
  OLECMDID_CUT = 11,
  OLECMDID_COPY = 12,
  OLECMDID_PASTE = 13,
  OLECMDID_PASTESPECIAL = 14,
  OLECMDID_UNDO = 15,
  OLECMDID_REDO = 16,
  OLECMDID_SELECTALL = 17,
  OLECMDID_CLEARSELECTION = 18,
  OLECMDID_ZOOM = 19,
  OLECMDID_GETZOOMRANGE = 20,
  OLECMDID_UPDATECOMMANDS = 21,
  OLECMDID_REFRESH = 22,
  OLECMDID_STOP = 23,
  OLECMDID_HIDETOOLBARS = 24,
  OLECMDID_SETPROGRESSMAX = 25,
  OLECMDID_SETPROGRESSPOS = 26,
  OLECMDID_SETPROGRESSTEXT = 27,
  OLECMDID_SETTITLE = 28,
  OLECMDID_SETDOWNLOADSTATE = 29,
  OLECMDID_STOPDOWNLOAD = 30,
  OLECMDID_ONTOOLBARACTIVATED = 31,
  OLECMDID_FIND = 32,
  OLECMDID_DELETE = 33,
  OLECMDID_HTTPEQUIV = 34,
  OLECMDID_HTTPEQUIV_DONE = 35,
  OLECMDID_ENABLE_INTERACTION = 36,
  OLECMDID_ONUNLOAD = 37,
  OLECMDID_PROPERTYBAG2 = 38,
  OLECMDID_PREREFRESH = 39,
  OLECMDID_SHOWSCRIPTERROR = 40,
  OLECMDID_SHOWMESSAGE = 41,
  OLECMDID_SHOWFIND = 42,
  OLECMDID_SHOWPAGESETUP = 43,
  OLECMDID_SHOWPRINT = 44,
  OLECMDID_CLOSE = 45,
};
#define OLECMDERR_E_FIRST static_cast<HRESULT>(0x80040100L)
#define OLECMDERR_E_NOTSUPPORTED OLECMDERR_E_FIRST
#define OLECMDERR_E_DISABLED static_cast<HRESULT>(0x80040101L)
#define OLECMDERR_E_NOHELP static_cast<HRESULT>(0x80040102L)
#define OLECMDERR_E_CANCELED static_cast<HRESULT>(0x80040103L)
#define OLECMDERR_E_UNKNOWNGROUP static_cast<HRESULT>(0x80040104L)
struct IOleCommandTarget : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT* text) = 0;
  virtual HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD option, VARIANT* in, VARIANT* out) = 0;

 protected:
  ~IOleCommandTarget() = default;
};

// The window of an object, for whoever wants to show something in front of it (a prompt of its own).
struct HWND__;
typedef HWND__* HWND;
// {00000114-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleWindow = {0x00000114u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IOleWindow : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) = 0;
  virtual HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enterMode) = 0;

 protected:
  ~IOleWindow() = default;
};

// The site an embedded object is given by its container.
struct IMoniker;
struct IOleContainer;
// {00000118-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleClientSite = {0x00000118u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IOleClientSite : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SaveObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL show) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

// The window an in-place object is shown in: its border space (GetBorder gives the rectangle the
// object may fill, in the window's client coordinates).
struct tagRECT;
struct tagMSG;
struct HMENU__;
struct IOleInPlaceActiveObject;
typedef struct tagOleMenuGroupWidths {
  LONG width[6];
} OLEMENUGROUPWIDTHS;
typedef void* HOLEMENU;
// {00000115-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleInPlaceUIWindow = {0x00000115u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IOleInPlaceUIWindow : public IOleWindow {
  virtual HRESULT STDMETHODCALLTYPE GetBorder(tagRECT* border) = 0;
  virtual HRESULT STDMETHODCALLTYPE RequestBorderSpace(const tagRECT* widths) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBorderSpace(const tagRECT* widths) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) = 0;

 protected:
  ~IOleInPlaceUIWindow() = default;
};
// {00000116-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleInPlaceFrame = {0x00000116u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IOleInPlaceFrame : public IOleInPlaceUIWindow {
  virtual HRESULT STDMETHODCALLTYPE InsertMenus(HMENU__* shared, OLEMENUGROUPWIDTHS* widths) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMenu(HMENU__* shared, HOLEMENU descriptor, HWND activeObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU__* shared) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR text) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(tagMSG* message, WORD id) = 0;

 protected:
  ~IOleInPlaceFrame() = default;
};

// A container of named items (monikers' item parts).
struct IBindCtx;
struct IEnumUnknown;
// {0000011A-0000-0000-C000-000000000046}
inline constexpr IID IID_IParseDisplayName = {0x0000011Au, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IParseDisplayName : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* context, LPOLESTR name, ULONG* eaten,
                                                     IMoniker** moniker) = 0;

 protected:
  ~IParseDisplayName() = default;
};
// {0000011B-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleContainer = {0x0000011Bu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IOleContainer : public IParseDisplayName {
  virtual HRESULT STDMETHODCALLTYPE EnumObjects(DWORD flags, IEnumUnknown** objects) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockContainer(BOOL lock) = 0;

 protected:
  ~IOleContainer() = default;
};
// {0000011C-0000-0000-C000-000000000046}
inline constexpr IID IID_IOleItemContainer = {0x0000011Cu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
struct IOleItemContainer : public IOleContainer {
  virtual HRESULT STDMETHODCALLTYPE GetObject(LPOLESTR item, DWORD speed, IBindCtx* context, REFIID riid,
                                              void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectStorage(LPOLESTR item, IBindCtx* context, REFIID riid,
                                                     void** storage) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRunning(LPOLESTR item) = 0;

 protected:
  ~IOleItemContainer() = default;
};

#define OLE_E_PROMPTSAVECANCELLED static_cast<HRESULT>(0x8004000CL)
#define OLE_E_INVALIDHWND static_cast<HRESULT>(0x8004000FL)
#define MK_E_NOOBJECT static_cast<HRESULT>(0x800401E5L)
#define MK_E_NOSTORAGE static_cast<HRESULT>(0x800401EDL)

// Whether two interface pointers are one COM object: the same pointer, or the same IUnknown.
inline bool IsSameObject(IUnknown* first, IUnknown* second) {
  if (first == second) return true;
  if (first == nullptr || second == nullptr) return false;
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  const bool same = SUCCEEDED(first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a))) &&
                    SUCCEEDED(second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b))) && a == b;
  if (a != nullptr) a->Release();
  if (b != nullptr) b->Release();
  return same;
}

#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111L)
typedef HRESULT (*DllGetClassObjectProc)(REFCLSID clsid, REFIID riid, void** object);

// ---- message filters ----

// {00000016-0000-0000-C000-000000000046}
inline constexpr IID IID_IMessageFilter = {0x00000016u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#define CO_E_NOT_SUPPORTED static_cast<HRESULT>(0x80004021L)

typedef void* HTASK;

typedef struct tagINTERFACEINFO {
  IUnknown* pUnk;
  IID iid;
  WORD wMethod;
} INTERFACEINFO;

#define CALLTYPE_TOPLEVEL 1u
#define CALLTYPE_NESTED 2u
#define CALLTYPE_ASYNC 3u
#define CALLTYPE_TOPLEVEL_CALLPENDING 4u
#define CALLTYPE_ASYNC_CALLPENDING 5u
#define SERVERCALL_ISHANDLED 0u
#define SERVERCALL_REJECTED 1u
#define SERVERCALL_RETRYLATER 2u
#define PENDINGTYPE_TOPLEVEL 1u
#define PENDINGTYPE_NESTED 2u
#define PENDINGMSG_CANCELCALL 0u
#define PENDINGMSG_WAITNOPROCESS 1u
#define PENDINGMSG_WAITDEFPROCESS 2u

struct IMessageFilter : public IUnknown {
  virtual DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD callType, HTASK caller, DWORD tickCount,
                                                     INTERFACEINFO* info) = 0;
  virtual DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK callee, DWORD tickCount, DWORD rejectType) = 0;
  virtual DWORD STDMETHODCALLTYPE MessagePending(HTASK callee, DWORD tickCount, DWORD pendingType) = 0;

 protected:
  ~IMessageFilter() = default;
};
typedef IMessageFilter* LPMESSAGEFILTER;

extern "C" {
// Registers the calling thread's filter (a reference is taken; null unregisters) and hands back the
// one registered before with its reference (when previous is not null; else it is released). Only a
// thread in a single-threaded apartment has a filter: CO_E_NOTINITIALIZED outside an apartment,
// CO_E_NOT_SUPPORTED in the multithreaded one. The filter is released when the thread leaves its
// apartment or ends.
QIVPLAT_API HRESULT WINAPI CoRegisterMessageFilter(LPMESSAGEFILTER filter, LPMESSAGEFILTER* previous);
}

// ---- calls between apartments of the process ----

#define RPC_E_CALL_CANCELED static_cast<HRESULT>(0x80010002L)
#define RPC_E_DISCONNECTED static_cast<HRESULT>(0x80010108L)
#define RPC_E_WRONG_THREAD static_cast<HRESULT>(0x8001010EL)

// The thread message that carries calls into a single-threaded apartment; reserved by the layer.
#define QIVPLAT_APARTMENT_CALL 0x03A1u

extern "C" {
// Makes a reference of the calling thread's object that another thread of the process can take with
// CoGetInterfaceAndReleaseStream, once. The stream carries nothing else: it cannot be read or written.
QIVPLAT_API HRESULT WINAPI CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN object, LPSTREAM* stream);
// Takes the reference out of the stream and releases the stream. On the owning thread the object
// itself; on another thread a proxy for IDispatch (E_NOINTERFACE for other interfaces) whose calls are
// posted to the owner's queue and run there when the owner dispatches them. The owner's message
// filter may postpone (SERVERCALL_RETRYLATER) or reject them; the caller's filter then decides on
// a retry (RetryRejectedCall with the milliseconds since the call began on the layer's clock) and is
// told of messages arriving while it waits (MessagePending). Without a filter, or when the filter
// cancels, the call fails with RPC_E_CALL_REJECTED; RPC_E_DISCONNECTED when the owner has gone.
QIVPLAT_API HRESULT WINAPI CoGetInterfaceAndReleaseStream(LPSTREAM stream, REFIID riid, LPVOID* object);
}
// The proxy answers QueryInterface for another interface by asking the owner: when the object hands
// out its own IDispatch for it (a dual interface), the proxy answers for it too; IDispatchEx and
// ISupportErrorInfo never, and without asking the owner.
// The owner's filter is told of each carried call with INTERFACEINFO naming the object called, IID_IDispatch
// and the method's slot (0 QueryInterface, 3 GetTypeInfoCount, 5 GetIDsOfNames, 6 Invoke).

namespace QivPlat {
// While the calling thread's message filter decides on a carried IDispatch::Invoke (HandleInComingCall),
// the DISPID called; DISPID_UNKNOWN (-1) otherwise. For stand-in servers that refuse particular members.
QIVPLAT_API LONG IncomingDispatchMember();
}  // namespace QivPlat

namespace QivPlat {
// A class the layer serves itself: makes a new object and answers it for the interface asked
// (S_OK with a reference for the caller, or E_NOINTERFACE / E_OUTOFMEMORY with *object null).
using BuiltInClassMaker = HRESULT (*)(REFIID riid, void** object);
// Makes clsid one of the layer's own classes, found by CoCreateInstance without any registration
// in the registry (registering it again replaces the maker). False when make is null or the table
// of 32 classes is full. They take no outer object: CLASS_E_NOAGGREGATION.
QIVPLAT_API bool RegisterBuiltInClass(REFCLSID clsid, BuiltInClassMaker make);
// Gives one of the layer's own classes a ProgID for CLSIDFromProgID (registering the ProgID again
// replaces its class). False for a null or empty ProgID, one of 128 units or more, or a full table of 32.
QIVPLAT_API bool RegisterBuiltInProgID(LPCOLESTR progId, REFCLSID clsid);
// Takes a class out of the layer's own again, with its ProgIDs (a test that needs the class missing);
// false when it was not there.
QIVPLAT_API bool RemoveBuiltInClass(REFCLSID clsid);
// Test hook: CoCreateInstance of this class answers the object asked for the interface (in an
// apartment); null removes the class again. The caller keeps the object alive while it is planted.
QIVPLAT_API void PlantClassObject(REFCLSID clsid, IUnknown* object);
// The calling thread's initialisation count (0 outside an apartment), for tests of balanced use.
QIVPLAT_API unsigned ComInitializeCount();
}  // namespace QivPlat
