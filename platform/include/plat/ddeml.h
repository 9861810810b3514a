// Dynamic data exchange through the DDE management library, between the session's processes.
//
// Each instance (DdeInitializeW/A) belongs to the thread that made it: its callback runs only there,
// from that thread's message pump (GetMessage, PeekMessage, MsgWaitForMultipleObjects(Ex) followed by
// a look at the queue, and the modal loops built on them), because the layer hands every incoming
// transaction to the thread as a message sent to a hidden window of the instance, which is served
// whatever the caller's message filter.
//
// An instance that registers a service (DdeNameService) listens on one Unix socket of its own under
// QIVPLAT_RUNTIME/dde/, named by a hash of the case-folded service name and the process id; only
// peers of this user are served on it, and the connecting side checks that the listener is this user's
// and the process its name gives. DdeConnect offers service, topic and context to every endpoint of
// the service in turn, and each instance decides in its own callback (XTYP_CONNECT, then
// XTYP_CONNECT_CONFIRM); the first to accept gives the conversation. A wildcard connect (DdeConnectList,
// or DdeConnect with a null service or topic) asks every endpoint (or those of the service) through
// XTYP_WILDCONNECT and connects to each pair it answers, up to the null pair. Without any endpoint a
// connect fails with DMLERR_NO_CONV_ESTABLISHED. A connect without a context hands the server's
// callback a null CONVCONTEXT pointer; a context given reaches it unchanged.
//
// Transactions are synchronous (TIMEOUT_ASYNC is refused with DMLERR_INVALIDPARAMETER): the caller's
// messages keep flowing while it waits, and the time-out runs on the layer's clock. Execute commands
// are converted between the two kinds of instance: a command of a DdeInitializeW client reaches a
// DdeInitializeA server as UTF-8 with its terminating zero, and the reverse; other data passes
// unchanged. The 8-bit side (these commands and CP_WINANSI string handles) is UTF-8, as in every other
// A call of the layer, not the Windows-1252 of CP_ACP in plat/nls.h. String handles are atoms of the
// session's atom table (plat/winuser.h), compared without case; names hold at most 255 characters.
//
// DdeEnableCallback with EC_DISABLE holds every transaction of the instance (connects included) until
// EC_ENABLEALL or EC_ENABLEONE; its conversation argument is not looked at (the instance as a whole is
// held). A conversation whose peer ends (DdeDisconnect, DdeUninitialize or the end of its process)
// reaches the other side's callback as XTYP_DISCONNECT.
//
// Conversations run only between processes of this user in one runtime folder, never with Windows
// programs; names hold at most 255 characters and data at most 1 MiB. A conversation names its
// partner's process, not a partner window.
#pragma once

#include "plat/security.h"
#include "plat/types.h"

struct HCONV__;
typedef HCONV__* HCONV;
struct HCONVLIST__;
typedef HCONVLIST__* HCONVLIST;
struct HSZ__;
typedef HSZ__* HSZ;
struct HDDEDATA__;
typedef HDDEDATA__* HDDEDATA;
struct HWND__;

#ifndef QIVPLAT_HAVE_SQOS
#define QIVPLAT_HAVE_SQOS
typedef struct _SECURITY_QUALITY_OF_SERVICE {
  DWORD Length;
  SECURITY_IMPERSONATION_LEVEL ImpersonationLevel;
  BYTE ContextTrackingMode;
  BYTE EffectiveOnly;
} SECURITY_QUALITY_OF_SERVICE, *PSECURITY_QUALITY_OF_SERVICE;
#endif

typedef struct tagCONVCONTEXT {
  UINT cb;
  UINT wFlags;
  UINT wCountryID;
  int iCodePage;
  DWORD dwLangID;
  DWORD dwSecurity;
  SECURITY_QUALITY_OF_SERVICE qos;
} CONVCONTEXT, *PCONVCONTEXT;

typedef struct tagHSZPAIR {
  HSZ hszSvc;
  HSZ hszTopic;
} HSZPAIR, *PHSZPAIR;

typedef struct tagCONVINFO {
  DWORD cb;
  DWORD_PTR hUser;
  HCONV hConvPartner;
  HSZ hszSvcPartner;
  HSZ hszServiceReq;
  HSZ hszTopic;
  HSZ hszItem;
  UINT wFmt;
  UINT wType;
  UINT wStatus;
  UINT wConvst;
  UINT wLastError;
  HCONVLIST hConvList;
  CONVCONTEXT ConvCtxt;
  HWND__* hwnd;
  HWND__* hwndPartner;
} CONVINFO, *PCONVINFO;

typedef HDDEDATA(CALLBACK* PFNCALLBACK)(UINT type, UINT format, HCONV conversation, HSZ hsz1, HSZ hsz2,
                                        HDDEDATA data, ULONG_PTR data1, ULONG_PTR data2);

#define CP_WINANSI 1004
#define CP_WINUNICODE 1200

#ifndef CF_TEXT
#define CF_TEXT 1u
#endif
#ifndef CF_UNICODETEXT
#define CF_UNICODETEXT 13u
#endif

#define XTYPF_NOBLOCK 0x0002u
#define XTYPF_NODATA 0x0004u
#define XTYPF_ACKREQ 0x0008u
#define XCLASS_MASK 0xFC00u
#define XCLASS_BOOL 0x1000u
#define XCLASS_DATA 0x2000u
#define XCLASS_FLAGS 0x4000u
#define XCLASS_NOTIFICATION 0x8000u
#define XTYP_ERROR (0x0000u | XCLASS_NOTIFICATION | XTYPF_NOBLOCK)
#define XTYP_ADVDATA (0x0010u | XCLASS_FLAGS)
#define XTYP_ADVREQ (0x0020u | XCLASS_DATA | XTYPF_NOBLOCK)
#define XTYP_ADVSTART (0x0030u | XCLASS_BOOL)
#define XTYP_ADVSTOP (0x0040u | XCLASS_NOTIFICATION)
#define XTYP_EXECUTE (0x0050u | XCLASS_FLAGS)
#define XTYP_CONNECT (0x0060u | XCLASS_BOOL | XTYPF_NOBLOCK)
#define XTYP_CONNECT_CONFIRM (0x0070u | XCLASS_NOTIFICATION | XTYPF_NOBLOCK)
#define XTYP_XACT_COMPLETE (0x0080u | XCLASS_NOTIFICATION)
#define XTYP_POKE (0x0090u | XCLASS_FLAGS)
#define XTYP_REGISTER (0x00A0u | XCLASS_NOTIFICATION | XTYPF_NOBLOCK)
#define XTYP_REQUEST (0x00B0u | XCLASS_DATA)
#define XTYP_DISCONNECT (0x00C0u | XCLASS_NOTIFICATION | XTYPF_NOBLOCK)
#define XTYP_UNREGISTER (0x00D0u | XCLASS_NOTIFICATION | XTYPF_NOBLOCK)
#define XTYP_WILDCONNECT (0x00E0u | XCLASS_DATA | XTYPF_NOBLOCK)
#define XTYP_MONITOR (0x00F0u | XCLASS_NOTIFICATION | XTYPF_NOBLOCK)
#define XTYP_MASK 0x00F0u
#define XTYP_SHIFT 4

#define DDE_FACK 0x8000u
#define DDE_FBUSY 0x4000u
#define DDE_FNOTPROCESSED 0x0000u

#define DMLERR_NO_ERROR 0u
#define DMLERR_FIRST 0x4000u
#define DMLERR_ADVACKTIMEOUT 0x4000u
#define DMLERR_BUSY 0x4001u
#define DMLERR_DATAACKTIMEOUT 0x4002u
#define DMLERR_DLL_NOT_INITIALIZED 0x4003u
#define DMLERR_DLL_USAGE 0x4004u
#define DMLERR_EXECACKTIMEOUT 0x4005u
#define DMLERR_INVALIDPARAMETER 0x4006u
#define DMLERR_LOW_MEMORY 0x4007u
#define DMLERR_MEMORY_ERROR 0x4008u
#define DMLERR_NOTPROCESSED 0x4009u
#define DMLERR_NO_CONV_ESTABLISHED 0x400Au
#define DMLERR_POKEACKTIMEOUT 0x400Bu
#define DMLERR_POSTMSG_FAILED 0x400Cu
#define DMLERR_REENTRANCY 0x400Du
#define DMLERR_SERVER_DIED 0x400Eu
#define DMLERR_SYS_ERROR 0x400Fu
#define DMLERR_UNADVACKTIMEOUT 0x4010u
#define DMLERR_UNFOUND_QUEUE_ID 0x4011u
#define DMLERR_LAST 0x4011u

#define XST_NULL 0u
#define XST_INCOMPLETE 1u
#define XST_CONNECTED 2u
#define XST_INIT1 3u
#define XST_INIT2 4u
#define XST_REQSENT 5u
#define XST_DATARCVD 6u
#define XST_POKESENT 7u
#define XST_POKEACKRCVD 8u
#define XST_EXECSENT 9u
#define XST_EXECACKRCVD 10u
#define XST_ADVSENT 11u
#define XST_UNADVSENT 12u
#define XST_ADVACKRCVD 13u
#define XST_UNADVACKRCVD 14u
#define XST_ADVDATASENT 15u
#define XST_ADVDATAACKRCVD 16u

#define ST_CONNECTED 0x0001u
#define ST_ADVISE 0x0002u
#define ST_ISLOCAL 0x0004u
#define ST_BLOCKED 0x0008u
#define ST_CLIENT 0x0010u
#define ST_TERMINATED 0x0020u
#define ST_INLIST 0x0040u
#define ST_BLOCKNEXT 0x0080u
#define ST_ISSELF 0x0100u

#define CBF_FAIL_SELFCONNECTIONS 0x00001000u
#define CBF_FAIL_CONNECTIONS 0x00002000u
#define CBF_FAIL_ADVISES 0x00004000u
#define CBF_FAIL_EXECUTES 0x00008000u
#define CBF_FAIL_POKES 0x00010000u
#define CBF_FAIL_REQUESTS 0x00020000u
#define CBF_FAIL_ALLSVRXACTIONS 0x0003F000u
#define CBF_SKIP_CONNECT_CONFIRMS 0x00040000u
#define CBF_SKIP_REGISTRATIONS 0x00080000u
#define CBF_SKIP_UNREGISTRATIONS 0x00100000u
#define CBF_SKIP_DISCONNECTS 0x00200000u
#define CBF_SKIP_ALLNOTIFICATIONS 0x003C0000u
#define APPCLASS_STANDARD 0x00000000u
#define APPCMD_CLIENTONLY 0x00000010u
#define APPCMD_FILTERINITS 0x00000020u

#define DNS_REGISTER 0x0001u
#define DNS_UNREGISTER 0x0002u
#define DNS_FILTERON 0x0004u
#define DNS_FILTEROFF 0x0008u

#define EC_ENABLEALL 0
#define EC_ENABLEONE ST_BLOCKNEXT
#define EC_DISABLE ST_BLOCKED
#define EC_QUERYWAITING 2

#define HDATA_APPOWNED 0x0001u
#define TIMEOUT_ASYNC 0xFFFFFFFFu
#define QID_SYNC 0xFFFFFFFFu

extern "C" {
// DMLERR_NO_ERROR and the new instance's identifier in *instance (which must be 0 on entry: no
// re-initialisation); DMLERR_INVALIDPARAMETER for a null callback or pointer, DMLERR_SYS_ERROR when the
// instance's window or the layer's DDE thread cannot be made.
QIVPLAT_API UINT WINAPI DdeInitializeW(LPDWORD instance, PFNCALLBACK callback, DWORD command, DWORD reserved);
QIVPLAT_API UINT WINAPI DdeInitializeA(LPDWORD instance, PFNCALLBACK callback, DWORD command, DWORD reserved);
// Ends every conversation of the instance, removes its endpoints and frees its handles.
QIVPLAT_API BOOL WINAPI DdeUninitialize(DWORD instance);
QIVPLAT_API UINT WINAPI DdeGetLastError(DWORD instance);

QIVPLAT_API HSZ WINAPI DdeCreateStringHandleW(DWORD instance, LPCWSTR text, int codePage);
QIVPLAT_API HSZ WINAPI DdeCreateStringHandleA(DWORD instance, LPCSTR text, int codePage);
QIVPLAT_API BOOL WINAPI DdeFreeStringHandle(DWORD instance, HSZ hsz);
QIVPLAT_API BOOL WINAPI DdeKeepStringHandle(DWORD instance, HSZ hsz);
// The handle's text (without its terminating zero when text is null, which gives the length).
QIVPLAT_API DWORD WINAPI DdeQueryStringW(DWORD instance, HSZ hsz, LPWSTR text, DWORD size, int codePage);
QIVPLAT_API DWORD WINAPI DdeQueryStringA(DWORD instance, HSZ hsz, LPSTR text, DWORD size, int codePage);
// -1, 0 or 1 by the texts without case; a null handle comes first.
QIVPLAT_API int WINAPI DdeCmpStringHandles(HSZ hsz1, HSZ hsz2);

QIVPLAT_API HDDEDATA WINAPI DdeCreateDataHandle(DWORD instance, LPBYTE source, DWORD size, DWORD offset, HSZ item,
                                               UINT format, UINT command);
QIVPLAT_API HDDEDATA WINAPI DdeAddData(HDDEDATA data, LPBYTE source, DWORD size, DWORD offset);
QIVPLAT_API DWORD WINAPI DdeGetData(HDDEDATA data, LPBYTE destination, DWORD size, DWORD offset);
QIVPLAT_API LPBYTE WINAPI DdeAccessData(HDDEDATA data, LPDWORD size);
QIVPLAT_API BOOL WINAPI DdeUnaccessData(HDDEDATA data);
QIVPLAT_API BOOL WINAPI DdeFreeDataHandle(HDDEDATA data);

// Registers (DNS_REGISTER) or withdraws (DNS_UNREGISTER; a null name withdraws every name of the
// instance) a service name. Returns a nonzero handle on success.
QIVPLAT_API HDDEDATA WINAPI DdeNameService(DWORD instance, HSZ service, HSZ reserved, UINT command);

QIVPLAT_API HCONV WINAPI DdeConnect(DWORD instance, HSZ service, HSZ topic, PCONVCONTEXT context);
QIVPLAT_API HCONVLIST WINAPI DdeConnectList(DWORD instance, HSZ service, HSZ topic, HCONVLIST previous,
                                            PCONVCONTEXT context);
QIVPLAT_API HCONV WINAPI DdeQueryNextServer(HCONVLIST list, HCONV previous);
QIVPLAT_API BOOL WINAPI DdeDisconnectList(HCONVLIST list);
// A new conversation with the service and topic of one that has ended (or is still open); null when
// none accepts.
QIVPLAT_API HCONV WINAPI DdeReconnect(HCONV conversation);
QIVPLAT_API BOOL WINAPI DdeDisconnect(HCONV conversation);
QIVPLAT_API UINT WINAPI DdeQueryConvInfo(HCONV conversation, DWORD transaction, PCONVINFO info);
// The partner's process of a connected conversation, from the credentials of its socket (the
// conversations run over sockets, so CONVINFO names no partner window); 0 for none.
QIVPLAT_API DWORD WINAPI QivPlatDdePartnerProcess(HCONV conversation);

// Execute (data), request (result: the data), poke (data), advise start and stop. Nonzero on
// success: the data of a request, else a handle of 1; *result gets the partner's answer flags.
QIVPLAT_API HDDEDATA WINAPI DdeClientTransaction(LPBYTE data, DWORD size, HCONV conversation, HSZ item, UINT format,
                                                UINT type, DWORD timeout, LPDWORD result);
// Sends XTYP_ADVREQ for every advise link of the item (every item for a null one) on the topic to the
// instance's own callback and the answered data to each linked client as XTYP_ADVDATA.
QIVPLAT_API BOOL WINAPI DdePostAdvise(DWORD instance, HSZ topic, HSZ item);
QIVPLAT_API BOOL WINAPI DdeEnableCallback(DWORD instance, HCONV conversation, UINT command);
}
