// URL monikers: an asynchronous bind of an http or https URL to storage, driven by the caller's bind
// status callback.
//
// BindToStorage asks the callback for its bind information (GetBindInfoEx when the callback has it,
// else GetBindInfo), hands it the binding (OnStartBinding) and the request headers to add
// (BeginningTransaction of its IHttpNegotiate), then answers MK_S_ASYNCHRONOUS and runs the transfer
// over libcurl on a worker. Everything after that reaches the callback on the binding thread, through
// a message window of that thread, so the thread must dispatch its messages (a message loop, or a
// wait that dispatches them): OnProgress, OnResponse (the raw response head, status line first, lines
// ending in CR LF), OnDataAvailable (the whole body as a stream, in one notification) and, last,
// OnStopBinding, with S_OK for every complete exchange whatever its HTTP status (the callback reads
// the status from OnResponse) and an INET_E_* error when no answer came. The request body is the stream of the bind information's medium (TYMED_ISTREAM, its
// cbstgmedData bytes from its current position), read on the worker; a BINDVERB_POST without medium
// sends an empty body; a
// BINDVERB_GET sends no body, whatever the medium. While bytes move, the callback hears
// BINDSTATUS_UPLOADINGDATA or BINDSTATUS_DOWNLOADINGDATA when the first bytes move and then at
// least every 2 s of the layer's clock (a silent transfer tells nothing, so that a watchdog of the
// caller sees it).
//
// A 401 over https asks the callback's IAuthenticateEx (else IAuthenticate) once, on the binding
// thread: with a user and a password the exchange starts again with them, otherwise the 401 is
// delivered; over http no credentials are asked for. A TLS failure is told to the callback's
// IHttpSecurity (OnSecurityProblem) and ends the binding with INET_E_INVALID_CERTIFICATE whatever it
// answers; IWindowForBindingUI is never asked. A failing OnDataAvailable ends the binding with its
// result.
//
// TLS peers are always verified (chain and name). Only http and https are bound, and redirects are not
// followed. IBinding::Abort ends the transfer: OnStopBinding(E_ABORT) is delivered before Abort
// returns, and nothing of the binding reaches the callback after it.
#pragma once

#include "plat/com.h"
#include "plat/error.h"
#include "plat/oledata.h"
#include "plat/sync.h"
#include "plat/winuser.h"

#define MK_S_ASYNCHRONOUS static_cast<HRESULT>(0x000401E8L)
#define E_PENDING static_cast<HRESULT>(0x8000000AL)
#define INET_E_INVALID_URL static_cast<HRESULT>(0x800C0002L)
#define INET_E_CANNOT_CONNECT static_cast<HRESULT>(0x800C0004L)
#define INET_E_RESOURCE_NOT_FOUND static_cast<HRESULT>(0x800C0005L)
#define INET_E_CONNECTION_TIMEOUT static_cast<HRESULT>(0x800C000BL)
#define INET_E_DOWNLOAD_FAILURE static_cast<HRESULT>(0x800C0008L)
#define INET_E_INVALID_CERTIFICATE static_cast<HRESULT>(0x800C0019L)
#define INET_E_UNKNOWN_PROTOCOL static_cast<HRESULT>(0x800C000DL)

#define URL_MK_LEGACY 0u
#define URL_MK_UNIFORM 1u
#define URL_MK_NO_CANONICALIZE 2u

#define BINDF_ASYNCHRONOUS 0x00000001u
#define BINDF_ASYNCSTORAGE 0x00000002u
#define BINDF_NOPROGRESSIVERENDERING 0x00000004u
#define BINDF_OFFLINEOPERATION 0x00000008u
#define BINDF_GETNEWESTVERSION 0x00000010u
#define BINDF_NOWRITECACHE 0x00000020u
#define BINDF_NEEDFILE 0x00000040u
#define BINDF_PULLDATA 0x00000080u

#define BINDVERB_GET 0u
#define BINDVERB_POST 1u
#define BINDVERB_PUT 2u
#define BINDVERB_CUSTOM 3u

#define BSCF_FIRSTDATANOTIFICATION 0x01u
#define BSCF_INTERMEDIATEDATANOTIFICATION 0x02u
#define BSCF_LASTDATANOTIFICATION 0x04u
#define BSCF_DATAFULLYAVAILABLE 0x08u

#define BINDSTATUS_FINDINGRESOURCE 1u
#define BINDSTATUS_CONNECTING 2u
#define BINDSTATUS_SENDINGREQUEST 11u
#define BINDSTATUS_BEGINDOWNLOADDATA 4u
#define BINDSTATUS_DOWNLOADINGDATA 5u
#define BINDSTATUS_ENDDOWNLOADDATA 6u
#define BINDSTATUS_BEGINUPLOADDATA 17u
#define BINDSTATUS_UPLOADINGDATA 18u
#define BINDSTATUS_ENDUPLOADDATA 19u

typedef struct _tagBINDINFO {
  ULONG cbSize;
  LPWSTR szExtraInfo;
  STGMEDIUM stgmedData;
  DWORD grfBindInfoF;
  DWORD dwBindVerb;
  LPWSTR szCustomVerb;
  DWORD cbstgmedData;
  DWORD dwOptions;
  DWORD dwOptionsFlags;
  DWORD dwCodePage;
  SECURITY_ATTRIBUTES securityAttributes;
  IID iid;
  IUnknown* pUnk;
  DWORD dwReserved;
} BINDINFO;

typedef struct _tagAUTHENTICATEINFO {
  DWORD dwFlags;
  DWORD dwReserved;
} AUTHENTICATEINFO;

// {79EAC9C0-BAF9-11CE-8C82-00AA004BA90B}
inline constexpr IID IID_IBinding = {0x79EAC9C0u, 0xBAF9u, 0x11CEu, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// {79EAC9C1-BAF9-11CE-8C82-00AA004BA90B}
inline constexpr IID IID_IBindStatusCallback = {0x79EAC9C1u, 0xBAF9u, 0x11CEu, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// {AAA74EF9-8EE7-4659-88D9-F8C504DA73CC}
inline constexpr IID IID_IBindStatusCallbackEx = {0xAAA74EF9u, 0x8EE7u, 0x4659u, {0x88, 0xD9, 0xF8, 0xC5, 0x04, 0xDA, 0x73, 0xCC}};
// {79EAC9D0-BAF9-11CE-8C82-00AA004BA90B}
inline constexpr IID IID_IAuthenticate = {0x79EAC9D0u, 0xBAF9u, 0x11CEu, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// {2AD1EDAF-D83D-48B5-9ADF-03DBE19F53BD}
inline constexpr IID IID_IAuthenticateEx = {0x2AD1EDAFu, 0xD83Du, 0x48B5u, {0x9A, 0xDF, 0x03, 0xDB, 0xE1, 0x9F, 0x53, 0xBD}};
// {79EAC9D5-BAFA-11CE-8C82-00AA004BA90B}
inline constexpr IID IID_IWindowForBindingUI = {0x79EAC9D5u, 0xBAFAu, 0x11CEu, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// {79EAC9D7-BAFA-11CE-8C82-00AA004BA90B}
inline constexpr IID IID_IHttpSecurity = {0x79EAC9D7u, 0xBAFAu, 0x11CEu, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// {79EAC9D2-BAF9-11CE-8C82-00AA004BA90B}
inline constexpr IID IID_IHttpNegotiate = {0x79EAC9D2u, 0xBAF9u, 0x11CEu, {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
// {0000000F-0000-0000-C000-000000000046}
inline constexpr IID IID_IMoniker = {0x0000000Fu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0000000E-0000-0000-C000-000000000046}
inline constexpr IID IID_IBindCtx = {0x0000000Eu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IBinding : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE Suspend() = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPriority(LONG priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBindResult(CLSID* protocol, DWORD* result, LPOLESTR* text, DWORD* reserved) = 0;

 protected:
  ~IBinding() = default;
};

struct IBindStatusCallback : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                               LPCWSTR statusText) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindFlags, BINDINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID riid, IUnknown* object) = 0;

 protected:
  ~IBindStatusCallback() = default;
};

struct IBindStatusCallbackEx : public IBindStatusCallback {
  virtual HRESULT STDMETHODCALLTYPE GetBindInfoEx(DWORD* bindFlags, BINDINFO* info, DWORD* bindFlags2,
                                                  DWORD* reserved) = 0;

 protected:
  ~IBindStatusCallbackEx() = default;
};

struct IAuthenticate : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Authenticate(HWND* window, LPWSTR* user, LPWSTR* password) = 0;

 protected:
  ~IAuthenticate() = default;
};

struct IAuthenticateEx : public IAuthenticate {
  virtual HRESULT STDMETHODCALLTYPE AuthenticateEx(HWND* window, LPWSTR* user, LPWSTR* password,
                                                   AUTHENTICATEINFO* info) = 0;

 protected:
  ~IAuthenticateEx() = default;
};

struct IWindowForBindingUI : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWindow(REFGUID reason, HWND* window) = 0;

 protected:
  ~IWindowForBindingUI() = default;
};

struct IHttpSecurity : public IWindowForBindingUI {
  virtual HRESULT STDMETHODCALLTYPE OnSecurityProblem(DWORD problem) = 0;

 protected:
  ~IHttpSecurity() = default;
};

struct IHttpNegotiate : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR url, LPCWSTR headers, DWORD reserved,
                                                         LPWSTR* additionalHeaders) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnResponse(DWORD code, LPCWSTR responseHeaders, LPCWSTR requestHeaders,
                                               LPWSTR* additionalRequestHeaders) = 0;

 protected:
  ~IHttpNegotiate() = default;
};

struct IEnumFORMATETC;
struct IEnumMoniker;
struct IEnumString;
struct IRunningObjectTable;
struct BIND_OPTS;

struct IBindCtx : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterObjectBound(IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RevokeObjectBound(IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseBoundObjects() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBindOptions(BIND_OPTS* options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBindOptions(BIND_OPTS* options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRunningObjectTable(IRunningObjectTable** table) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterObjectParam(LPOLESTR key, IUnknown* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObjectParam(LPOLESTR key, IUnknown** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumObjectParam(IEnumString** keys) = 0;
  virtual HRESULT STDMETHODCALLTYPE RevokeObjectParam(LPOLESTR key) = 0;

 protected:
  ~IBindCtx() = default;
};

// The persistence members of a moniker come first, in their order; the URL moniker saves nothing.
struct IMoniker : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Load(IStream* stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* context, IMoniker* left, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* context, IMoniker* left, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* context, DWORD howFar, IMoniker** left, IMoniker** reduced) = 0;
  virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* right, BOOL onlyIfNotGeneric, IMoniker** composite) = 0;
  virtual HRESULT STDMETHODCALLTYPE Enum(BOOL forward, IEnumMoniker** monikers) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* context, IMoniker* left, IMoniker* newlyRunning) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* context, IMoniker* left, FILETIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** inverse) = 0;
  virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* other, IMoniker** prefix) = 0;
  virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* other, IMoniker** path) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR name, ULONG* eaten,
                                                     IMoniker** out) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) = 0;

 protected:
  ~IMoniker() = default;
};

// {00000010-0000-0000-C000-000000000046}
inline constexpr IID IID_IRunningObjectTable = {0x00000010u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000102-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumMoniker = {0x00000102u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// What IMoniker::IsSystemMoniker answers for the layer's monikers.
enum : DWORD { MKSYS_NONE = 0, MKSYS_FILEMONIKER = 2, MKSYS_ITEMMONIKER = 4, MKSYS_URLMONIKER = 6 };
// Register: the table's reference keeps the object alive (the only kind the layer's table keeps).
#define ROTFLAGS_REGISTRATIONKEEPSALIVE 0x1u
#define MK_E_UNAVAILABLE static_cast<HRESULT>(0x800401E3L)
#define MK_S_MONIKERALREADYREGISTERED static_cast<HRESULT>(0x000401E7L)

struct IEnumMoniker : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** copy) = 0;

 protected:
  ~IEnumMoniker() = default;
};

// The process's running-object table: objects registered under monikers. GetObject hands out the
// object itself on the thread that registered it and a proxy (plat/com.h) on any other; the
// enumerator holds the monikers registered when it was made.
struct IRunningObjectTable : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revoke(DWORD cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsRunning(IMoniker* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IMoniker* name, IUnknown** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE NoteChangeTime(DWORD cookie, FILETIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IMoniker* name, FILETIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumRunning(IEnumMoniker** monikers) = 0;

 protected:
  ~IRunningObjectTable() = default;
};

extern "C" {
// A bind context whose running-object table is the process's; nothing is bound through it here.
QIVPLAT_API HRESULT WINAPI CreateBindCtx(DWORD reserved, IBindCtx** context);
// The process's one running-object table (reserved must be 0). There is no table per session, so no
// other process's object is found in it.
QIVPLAT_API HRESULT WINAPI GetRunningObjectTable(DWORD reserved, IRunningObjectTable** table);
// A file moniker (display name: the path as given; equal to another for the same text ignoring case)
// and an item moniker (display name: the delimiter and the item, "!" for Office's applications).
QIVPLAT_API HRESULT WINAPI CreateFileMoniker(LPCOLESTR path, IMoniker** moniker);
QIVPLAT_API HRESULT WINAPI CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** moniker);
}

extern "C" {
// A bind context that carries the callback (one reference) to the binds made with it; the format
// enumerator is not used.
QIVPLAT_API HRESULT WINAPI CreateAsyncBindCtx(DWORD reserved, IBindStatusCallback* callback, IEnumFORMATETC* formats,
                                              IBindCtx** context);
// A URL moniker for an absolute http or https URL (MK_E_SYNTAX for anything else); no context moniker.
QIVPLAT_API HRESULT WINAPI CreateURLMonikerEx(IMoniker* context, LPCWSTR url, IMoniker** moniker, DWORD flags);
}

#define MK_E_SYNTAX static_cast<HRESULT>(0x800401E4L)

// The bindings whose transfer worker has not yet ended, for tests that check none is left running.
namespace QivPlat {
QIVPLAT_API unsigned ActiveUrlBindings();
}
