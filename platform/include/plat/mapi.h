// Extended MAPI in its published binary layout: property values and tag arrays, named-property
// identifiers, error blocks, the property, message and folder interfaces in slot order, and MAPI's
// chained buffer allocation.
//
// The buffer functions are exported by the layer's module "mapi32.dll" by name and, as MAPI32 does,
// MAPIAllocateBuffer by ordinal 13 and MAPIFreeBuffer by ordinal 17. A buffer from MAPIAllocateBuffer
// is the root of a chain: MAPIAllocateMore hangs further blocks on it, and MAPIFreeBuffer of the root
// frees the whole chain. Every block is zero-filled and aligned to 16 bytes.
//
// QivPlat::CreateMemoryMapiProp makes an IMAPIProp whose properties live in memory, for callers that
// are handed MAPI objects by a host this machine lacks.
#pragma once

#include <cstddef>

#include "plat/com.h"
#include "plat/types.h"
#include "plat/variant.h"

typedef LONG SCODE;
typedef GUID* LPGUID;
typedef const IID* LPCIID;

// ---- property tags and types ----

#define PT_UNSPECIFIED 0x0000u
#define PT_NULL 0x0001u
#define PT_I2 0x0002u
#define PT_SHORT PT_I2
#define PT_LONG 0x0003u
#define PT_I4 PT_LONG
#define PT_R4 0x0004u
#define PT_FLOAT PT_R4
#define PT_DOUBLE 0x0005u
#define PT_R8 PT_DOUBLE
#define PT_CURRENCY 0x0006u
#define PT_APPTIME 0x0007u
#define PT_ERROR 0x000Au
#define PT_BOOLEAN 0x000Bu
#define PT_OBJECT 0x000Du
#define PT_I8 0x0014u
#define PT_LONGLONG PT_I8
#define PT_STRING8 0x001Eu
#define PT_UNICODE 0x001Fu
#define PT_SYSTIME 0x0040u
#define PT_CLSID 0x0048u
#define PT_BINARY 0x0102u
#define MV_FLAG 0x1000u
#define PT_MV_I2 (MV_FLAG | PT_I2)
#define PT_MV_LONG (MV_FLAG | PT_LONG)
#define PT_MV_R4 (MV_FLAG | PT_R4)
#define PT_MV_DOUBLE (MV_FLAG | PT_DOUBLE)
#define PT_MV_CURRENCY (MV_FLAG | PT_CURRENCY)
#define PT_MV_APPTIME (MV_FLAG | PT_APPTIME)
#define PT_MV_SYSTIME (MV_FLAG | PT_SYSTIME)
#define PT_MV_STRING8 (MV_FLAG | PT_STRING8)
#define PT_MV_BINARY (MV_FLAG | PT_BINARY)
#define PT_MV_UNICODE (MV_FLAG | PT_UNICODE)
#define PT_MV_CLSID (MV_FLAG | PT_CLSID)
#define PT_MV_I8 (MV_FLAG | PT_I8)

#define PROP_TYPE_MASK 0x0000FFFFu
#define PROP_TYPE(tag) (static_cast<ULONG>(tag) & PROP_TYPE_MASK)
#define PROP_ID(tag) (static_cast<ULONG>(tag) >> 16)
#define PROP_TAG(type, id) ((static_cast<ULONG>(id) << 16) | static_cast<ULONG>(type))
#define CHANGE_PROP_TYPE(tag, type) ((static_cast<ULONG>(tag) & 0xFFFF0000u) | static_cast<ULONG>(type))
#define PROP_ID_NULL 0u
#define PROP_ID_INVALID 0xFFFFu
#define MAPI_DIM 1

#define PR_NULL PROP_TAG(PT_NULL, PROP_ID_NULL)
#define PR_ENTRYID PROP_TAG(PT_BINARY, 0x0FFFu)
#define PR_MESSAGE_CLASS PROP_TAG(PT_UNICODE, 0x001Au)
#define PR_SUBJECT PROP_TAG(PT_UNICODE, 0x0037u)

// ---- flags ----

#define MAPI_UNICODE 0x80000000u
#define MAPI_CREATE 0x00000002u
#define MAPI_MODIFY 0x00000001u
#define MAPI_DEFERRED_ERRORS 0x00000008u
#define MAPI_NO_IDS 0x00000010u
#define MAPI_NO_STRINGS 0x00000008u
#define KEEP_OPEN_READONLY 0x00000001u
#define KEEP_OPEN_READWRITE 0x00000002u
#define FORCE_SAVE 0x00000004u
#define MAPI_ERROR_VERSION 0u
#define MNID_ID 0u
#define MNID_STRING 1u
#define DELETE_HARD_DELETE 0x00000010u
#define MESSAGE_DIALOG 0x00000002u

// ---- error codes ----

#define MAKE_MAPI_E(code) static_cast<HRESULT>(0x80040000u | static_cast<ULONG>(code))
#define MAPI_E_CALL_FAILED static_cast<HRESULT>(0x80004005u)
#define MAPI_E_NOT_ENOUGH_MEMORY static_cast<HRESULT>(0x8007000Eu)
#define MAPI_E_INVALID_PARAMETER static_cast<HRESULT>(0x80070057u)
#define MAPI_E_INTERFACE_NOT_SUPPORTED static_cast<HRESULT>(0x80004002u)
#define MAPI_E_NO_ACCESS static_cast<HRESULT>(0x80070005u)
#define MAPI_E_NO_SUPPORT MAKE_MAPI_E(0x102)
#define MAPI_E_BAD_CHARWIDTH MAKE_MAPI_E(0x103)
#define MAPI_E_STRING_TOO_LONG MAKE_MAPI_E(0x105)
#define MAPI_E_UNKNOWN_FLAGS MAKE_MAPI_E(0x106)
#define MAPI_E_INVALID_ENTRYID MAKE_MAPI_E(0x107)
#define MAPI_E_INVALID_OBJECT MAKE_MAPI_E(0x108)
#define MAPI_E_OBJECT_CHANGED MAKE_MAPI_E(0x109)
#define MAPI_E_OBJECT_DELETED MAKE_MAPI_E(0x10A)
#define MAPI_E_BUSY MAKE_MAPI_E(0x10B)
#define MAPI_E_NOT_ENOUGH_DISK MAKE_MAPI_E(0x10D)
#define MAPI_E_NOT_ENOUGH_RESOURCES MAKE_MAPI_E(0x10E)
#define MAPI_E_NOT_FOUND MAKE_MAPI_E(0x10F)
#define MAPI_E_VERSION MAKE_MAPI_E(0x110)
#define MAPI_E_EXTENDED_ERROR MAKE_MAPI_E(0x119)
#define MAPI_E_COMPUTED MAKE_MAPI_E(0x11A)
#define MAPI_E_CORRUPT_DATA MAKE_MAPI_E(0x11B)
#define MAPI_E_UNKNOWN_ENTRYID MAKE_MAPI_E(0x201)
#define MAPI_E_BAD_VALUE MAKE_MAPI_E(0x301)
#define MAPI_E_INVALID_TYPE MAKE_MAPI_E(0x302)
#define MAPI_E_TYPE_NO_SUPPORT MAKE_MAPI_E(0x303)
#define MAPI_E_UNEXPECTED_TYPE MAKE_MAPI_E(0x304)
#define MAPI_E_TOO_BIG MAKE_MAPI_E(0x305)
#define MAPI_E_UNEXPECTED_ID MAKE_MAPI_E(0x307)
#define MAPI_E_UNABLE_TO_COMPLETE MAKE_MAPI_E(0x400)
#define MAPI_E_COLLISION MAKE_MAPI_E(0x604)
#define MAPI_W_ERRORS_RETURNED static_cast<HRESULT>(0x00040380u)
#define MAPI_W_PARTIAL_COMPLETION static_cast<HRESULT>(0x00040680u)

// ---- values ----

typedef struct _SBinary {
  ULONG cb;
  LPBYTE lpb;
} SBinary, *LPSBinary;

typedef struct _SShortArray { ULONG cValues; short* lpi; } SShortArray;
typedef struct _SLongArray { ULONG cValues; LONG* lpl; } SLongArray;
typedef struct _SRealArray { ULONG cValues; float* lpflt; } SRealArray;
typedef struct _SDoubleArray { ULONG cValues; double* lpdbl; } SDoubleArray;
typedef struct _SCurrencyArray { ULONG cValues; CY* lpcur; } SCurrencyArray;
typedef struct _SAppTimeArray { ULONG cValues; double* lpat; } SAppTimeArray;
typedef struct _SDateTimeArray { ULONG cValues; FILETIME* lpft; } SDateTimeArray;
typedef struct _SBinaryArray { ULONG cValues; SBinary* lpbin; } SBinaryArray;
typedef struct _SLPSTRArray { ULONG cValues; LPSTR* lppszA; } SLPSTRArray;
typedef struct _SWStringArray { ULONG cValues; LPWSTR* lppszW; } SWStringArray;
typedef struct _SGuidArray { ULONG cValues; GUID* lpguid; } SGuidArray;
typedef struct _SLargeIntegerArray { ULONG cValues; LARGE_INTEGER* lpli; } SLargeIntegerArray;

// A list of entry identifiers, as folders take them.
typedef SBinaryArray ENTRYLIST, *LPENTRYLIST;

typedef union _PV {
  short i;
  LONG l;
  ULONG ul;
  float flt;
  double dbl;
  unsigned short b;
  CY cur;
  double at;
  FILETIME ft;
  LPSTR lpszA;
  SBinary bin;
  LPWSTR lpszW;
  LPGUID lpguid;
  LARGE_INTEGER li;
  SShortArray MVi;
  SLongArray MVl;
  SRealArray MVflt;
  SDoubleArray MVdbl;
  SCurrencyArray MVcur;
  SAppTimeArray MVat;
  SDateTimeArray MVft;
  SBinaryArray MVbin;
  SLPSTRArray MVszA;
  SWStringArray MVszW;
  SGuidArray MVguid;
  SLargeIntegerArray MVli;
  SCODE err;
  LONG x;
} __UPV;

typedef struct _SPropValue {
  ULONG ulPropTag;
  ULONG dwAlignPad;
  union _PV Value;
} SPropValue, *LPSPropValue;
static_assert(sizeof(SPropValue) == 24, "a property value has 24 bytes");

typedef struct _SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[MAPI_DIM];
} SPropTagArray, *LPSPropTagArray;
// The bytes of a tag array of n tags.
#define CbNewSPropTagArray(n) (offsetof(SPropTagArray, aulPropTag) + static_cast<size_t>(n) * sizeof(ULONG))

typedef struct _SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
} SPropProblem;
typedef struct _SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[MAPI_DIM];
} SPropProblemArray, *LPSPropProblemArray;
#define CbNewSPropProblemArray(n) (offsetof(SPropProblemArray, aProblem) + static_cast<size_t>(n) * sizeof(SPropProblem))

typedef struct _MAPINAMEID {
  LPGUID lpguid;
  ULONG ulKind;
  union {
    LONG lID;
    LPWSTR lpwstrName;
  } Kind;
} MAPINAMEID, *LPMAPINAMEID;

// The texts are UTF-16 when MAPI_UNICODE was asked for, else 8-bit texts of the ANSI code page.
typedef struct _MAPIERROR {
  ULONG ulVersion;
  LPSTR lpszError;
  LPSTR lpszComponent;
  ULONG ulLowLevelError;
  ULONG ulContext;
} MAPIERROR, *LPMAPIERROR;

typedef struct _ENTRYID {
  BYTE abFlags[4];
  BYTE ab[MAPI_DIM];
} ENTRYID, *LPENTRYID;

struct IMAPITable;
struct IMAPIProgress;
struct IAttach;
struct _ADRLIST;
struct _SRestriction;
struct _SSortOrderSet;

// ---- interfaces ----

// {00020303-0000-0000-C000-000000000046}
inline constexpr IID IID_IMAPIProp = {0x00020303u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00020307-0000-0000-C000-000000000046}
inline constexpr IID IID_IMessage = {0x00020307u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0002030B-0000-0000-C000-000000000046}
inline constexpr IID IID_IMAPIContainer = {0x0002030Bu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0002030C-0000-0000-C000-000000000046}
inline constexpr IID IID_IMAPIFolder = {0x0002030Cu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IMAPIProp : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveChanges(ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropList(ULONG flags, LPSPropTagArray* tags) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenProperty(ULONG tag, LPCIID iid, ULONG interfaceOptions, ULONG flags,
                                                 LPUNKNOWN* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(ULONG excludeCount, LPCIID excludeIids, LPSPropTagArray excludeProps,
                                           ULONG_PTR uiParam, IMAPIProgress* progress, LPCIID iid, LPVOID target,
                                           ULONG flags, LPSPropProblemArray* problems) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray includeProps, ULONG_PTR uiParam, IMAPIProgress* progress,
                                              LPCIID iid, LPVOID target, ULONG flags, LPSPropProblemArray* problems) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray* tags, LPGUID propSet, ULONG flags, ULONG* count,
                                                    LPMAPINAMEID** names) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG count, LPMAPINAMEID* names, ULONG flags,
                                                    LPSPropTagArray* tags) = 0;

 protected:
  ~IMAPIProp() = default;
};
typedef IMAPIProp* LPMAPIPROP;

struct IMessage : public IMAPIProp {
  virtual HRESULT STDMETHODCALLTYPE GetAttachmentTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenAttach(ULONG number, LPCIID iid, ULONG flags, IAttach** attachment) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateAttach(LPCIID iid, ULONG flags, ULONG* number, IAttach** attachment) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAttach(ULONG number, ULONG_PTR uiParam, IMAPIProgress* progress,
                                                 ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRecipientTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT STDMETHODCALLTYPE ModifyRecipients(ULONG flags, _ADRLIST* recipients) = 0;
  virtual HRESULT STDMETHODCALLTYPE SubmitMessage(ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReadFlag(ULONG flags) = 0;

 protected:
  ~IMessage() = default;
};
typedef IMessage* LPMESSAGE;

struct IMAPIContainer : public IMAPIProp {
  virtual HRESULT STDMETHODCALLTYPE GetContentsTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHierarchyTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                                              ULONG* objectType, LPUNKNOWN* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSearchCriteria(_SRestriction* restriction, LPENTRYLIST folders,
                                                      ULONG searchFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSearchCriteria(ULONG flags, _SRestriction** restriction, LPENTRYLIST* folders,
                                                      ULONG* searchState) = 0;

 protected:
  ~IMAPIContainer() = default;
};

struct IMAPIFolder : public IMAPIContainer {
  virtual HRESULT STDMETHODCALLTYPE CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* message) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyMessages(LPENTRYLIST messages, LPCIID iid, LPVOID target, ULONG_PTR uiParam,
                                                 IMAPIProgress* progress, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteMessages(LPENTRYLIST messages, ULONG_PTR uiParam, IMAPIProgress* progress,
                                                   ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFolder(ULONG folderType, LPSTR name, LPSTR comment, LPCIID iid, ULONG flags,
                                                 IMAPIFolder** folder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyFolder(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, LPVOID target,
                                               LPSTR newName, ULONG_PTR uiParam, IMAPIProgress* progress,
                                               ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteFolder(ULONG entryIdSize, LPENTRYID entryId, ULONG_PTR uiParam,
                                                 IMAPIProgress* progress, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReadFlags(LPENTRYLIST messages, ULONG_PTR uiParam, IMAPIProgress* progress,
                                                 ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMessageStatus(ULONG entryIdSize, LPENTRYID entryId, ULONG flags,
                                                     ULONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMessageStatus(ULONG entryIdSize, LPENTRYID entryId, ULONG newStatus,
                                                     ULONG newStatusMask, ULONG* oldStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE SaveContentsSort(_SSortOrderSet* sortCriteria, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE EmptyFolder(ULONG_PTR uiParam, IMAPIProgress* progress, ULONG flags) = 0;

 protected:
  ~IMAPIFolder() = default;
};
typedef IMAPIFolder* LPMAPIFOLDER;

// {00020306-0000-0000-C000-000000000046}
inline constexpr IID IID_IMsgStore = {0x00020306u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The kinds of object OpenEntry answers.
#ifndef MAPI_STORE
#define MAPI_STORE 0x00000001u
#endif
#ifndef MAPI_FOLDER
#define MAPI_FOLDER 0x00000003u
#endif
// OpenEntry's flags: the best access the caller may have, and the server's copy past a local cache.
#ifndef MAPI_BEST_ACCESS
#define MAPI_BEST_ACCESS 0x00000010u
#endif
#ifndef MAPI_NO_CACHE
#define MAPI_NO_CACHE 0x00000200u
#endif

struct IMAPIAdviseSink;
struct _NOTIFICATION;

// A message store: its folders and messages opened by entry id, and its receive folders and queues.
struct IMsgStore : public IMAPIProp {
  virtual HRESULT STDMETHODCALLTYPE Advise(ULONG entryIdSize, LPENTRYID entryId, ULONG eventMask,
                                           IMAPIAdviseSink* sink, ULONG_PTR* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG_PTR connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG firstSize, LPENTRYID first, ULONG secondSize,
                                                    LPENTRYID second, ULONG flags, ULONG* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                                              ULONG* objectType, LPUNKNOWN* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetReceiveFolder(LPSTR messageClass, ULONG flags, ULONG entryIdSize,
                                                     LPENTRYID entryId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPSTR messageClass, ULONG flags, ULONG* entryIdSize,
                                                     LPENTRYID* entryId, LPSTR* explicitClass) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetReceiveFolderTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT STDMETHODCALLTYPE StoreLogoff(ULONG* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE AbortSubmit(ULONG entryIdSize, LPENTRYID entryId, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutgoingQueue(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLockState(LPMESSAGE message, ULONG lockState) = 0;
  virtual HRESULT STDMETHODCALLTYPE FinishedMsg(ULONG flags, ULONG entryIdSize, LPENTRYID entryId) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyNewMail(_NOTIFICATION* notification) = 0;

 protected:
  ~IMsgStore() = default;
};
typedef IMsgStore* LPMDB;

// ---- buffers ----

typedef SCODE(WINAPI* LPMAPIALLOCATEBUFFER)(ULONG size, LPVOID* buffer);
typedef SCODE(WINAPI* LPMAPIALLOCATEMORE)(ULONG size, LPVOID root, LPVOID* buffer);
typedef ULONG(WINAPI* LPMAPIFREEBUFFER)(LPVOID buffer);

extern "C" {

// A new root block; MAPI_E_INVALID_PARAMETER without an out pointer, MAPI_E_NOT_ENOUGH_MEMORY when
// nothing can be had (the out pointer then null).
QIVPLAT_API SCODE WINAPI MAPIAllocateBuffer(ULONG size, LPVOID* buffer);
// A block freed with root; MAPI_E_INVALID_PARAMETER when root is no live root block.
QIVPLAT_API SCODE WINAPI MAPIAllocateMore(ULONG size, LPVOID root, LPVOID* buffer);
// Frees a root block and every block hung on it; null is harmless. A pointer that is no live root
// is left alone and answers MAPI_E_INVALID_PARAMETER (as an unsigned number).
QIVPLAT_API ULONG WINAPI MAPIFreeBuffer(LPVOID buffer);

}  // extern "C"

namespace QivPlat {

// The calls of the in-memory property object that can be made to fail.
enum class MapiPropCall : unsigned {
  GetLastError,
  SaveChanges,
  GetProps,
  GetPropList,
  SetProps,
  DeleteProps,
  GetNamesFromIDs,
  GetIDsFromNames,
};

// A property object whose properties live in memory. GetProps answers tags it lacks as PT_ERROR
// values with MAPI_E_NOT_FOUND and MAPI_W_ERRORS_RETURNED; a null tag array gives every property.
// String properties asked for as PT_UNSPECIFIED come back as PT_UNICODE with MAPI_UNICODE and as
// PT_STRING8 without it. GetIDsFromNames gives identifiers from 0x8000 on, making new ones only with
// MAPI_CREATE (else PT_ERROR tags and MAPI_W_ERRORS_RETURNED). Results are MAPI buffers for the
// caller to free. GetNamesFromIDs with a null tag array hands out the tags of every named property
// (typed by its value when it has one) as a new array beside the names. OpenProperty, CopyTo and CopyProps answer MAPI_E_NO_SUPPORT.
struct IMemoryMapiProp : public IMAPIProp {
  // The next call of that kind fails with result (each call counts once); S_OK takes a failure back.
  virtual void FailCall(MapiPropCall call, HRESULT result) = 0;
  // What GetLastError answers from now on: the texts (UTF-8; empty gives no block at all) and whether
  // it refuses MAPI_UNICODE with MAPI_E_BAD_CHARWIDTH, as some stores do.
  virtual void SetLastErrorText(const char* error, const char* component, bool refuseUnicode) = 0;
  // How many SaveChanges succeeded.
  virtual ULONG SaveCount() const = 0;

 protected:
  ~IMemoryMapiProp() = default;
};

// A new empty object with one reference.
QIVPLAT_API IMemoryMapiProp* CreateMemoryMapiProp();

// A copy of value into the chain of root (MAPIAllocateMore): texts, binaries, GUIDs and arrays are
// copied too. MAPI_E_INVALID_TYPE for a type it does not know, MAPI_E_NOT_ENOUGH_MEMORY.
QIVPLAT_API SCODE CopyMapiPropValue(const SPropValue& value, SPropValue& copy, LPVOID root);

}  // namespace QivPlat

// ---- a message file read through MAPI ----
//
// The layer's "mapi32.dll" also answers, by name and by MAPI32's ordinals, what reading a message
// file (".msg") through MAPI takes: MAPIInitialize (21) and MAPIUninitialize (23), counted;
// MAPIGetDefaultMalloc (59); MAPIAllocateMore (15); OpenIMsgOnIStg (198), a read-only message over
// the file's storage in the published layout (its property stream and "__substg1.0_" streams, its
// attachment storages "__attach_version1.0_#N", numbered N); MAPILogonEx (11), which needs a profile
// (see the session below); and HrQueryAllRows (75) and FreeProws (140) over its tables.
// A message's attachment table has one row per attachment with the columns asked for (PT_ERROR with
// MAPI_E_NOT_FOUND where the attachment lacks one; PR_ATTACH_NUM its number); OpenAttach gives the
// attachment's properties. Its recipient table has one row per recipient storage
// "__recip_version1.0_#N" in the same way, PR_ROWID its number. A property stream above 1 MiB is
// not read (MAPI_E_CORRUPT_DATA), a value above 16 MiB is left out; everything that would change the
// message answers MAPI_E_NO_ACCESS.

#ifndef QIVPLAT_IMALLOC_DECLARED
#define QIVPLAT_IMALLOC_DECLARED
struct IMalloc : public IUnknown {
  virtual void* STDMETHODCALLTYPE Alloc(SIZE_T size) = 0;
  virtual void* STDMETHODCALLTYPE Realloc(void* block, SIZE_T size) = 0;
  virtual void STDMETHODCALLTYPE Free(void* block) = 0;
  virtual SIZE_T STDMETHODCALLTYPE GetSize(void* block) = 0;
  virtual int STDMETHODCALLTYPE DidAlloc(void* block) = 0;
  virtual void STDMETHODCALLTYPE HeapMinimize() = 0;

 protected:
  ~IMalloc() = default;
};
typedef IMalloc* LPMALLOC;
#endif

#define PR_ATTACH_NUM PROP_TAG(PT_LONG, 0x0E21u)
#define MAPI_E_LOGON_FAILED MAKE_MAPI_E(0x111)
#define MAPI_E_TABLE_TOO_BIG MAKE_MAPI_E(0x403)
#define MAPI_BEST_ACCESS 0x00000010u

struct IAttach : public IMAPIProp {
 protected:
  ~IAttach() = default;
};
typedef IAttach* LPATTACH;

typedef struct _SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
} SRow, *LPSRow;
typedef struct _SRowSet {
  ULONG cRows;
  SRow aRow[MAPI_DIM];
} SRowSet, *LPSRowSet;
#define CbNewSRowSet(n) (offsetof(SRowSet, aRow) + static_cast<size_t>(n) * sizeof(SRow))

typedef ULONG BOOKMARK;
struct IMAPIAdviseSink;

struct IMAPITable : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(ULONG eventMask, IMAPIAdviseSink* sink, ULONG_PTR* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG_PTR connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatus(ULONG* status, ULONG* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetColumns(LPSPropTagArray columns, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryColumns(ULONG flags, LPSPropTagArray* columns) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRowCount(ULONG flags, ULONG* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SeekRow(BOOKMARK origin, LONG rows, LONG* sought) = 0;
  virtual HRESULT STDMETHODCALLTYPE SeekRowApprox(ULONG numerator, ULONG denominator) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPosition(ULONG* row, ULONG* numerator, ULONG* denominator) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindRow(_SRestriction* restriction, BOOKMARK origin, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Restrict(_SRestriction* restriction, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBookmark(BOOKMARK* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE FreeBookmark(BOOKMARK position) = 0;
  virtual HRESULT STDMETHODCALLTYPE SortTable(_SSortOrderSet* criteria, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE QuerySortOrder(_SSortOrderSet** criteria) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryRows(LONG count, ULONG flags, LPSRowSet* rows) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE ExpandRow(ULONG instanceKeySize, BYTE* instanceKey, ULONG rowCount, ULONG flags,
                                              LPSRowSet* rows, ULONG* moreRows) = 0;
  virtual HRESULT STDMETHODCALLTYPE CollapseRow(ULONG instanceKeySize, BYTE* instanceKey, ULONG flags,
                                                ULONG* rowCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(ULONG flags, ULONG timeout, ULONG* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCollapseState(ULONG flags, ULONG instanceKeySize, BYTE* instanceKey,
                                                     ULONG* stateSize, BYTE** state) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCollapseState(ULONG flags, ULONG stateSize, BYTE* state,
                                                     BOOKMARK* location) = 0;

 protected:
  ~IMAPITable() = default;
};
typedef IMAPITable* LPMAPITABLE;

struct IMAPISession;
typedef void(STDMETHODCALLTYPE* MSGCALLRELEASE)(ULONG context, LPMESSAGE message);

typedef HRESULT(WINAPI* LPMAPIINITIALIZE)(LPVOID init);
typedef void(WINAPI* LPMAPIUNINITIALIZE)();
typedef LPMALLOC(WINAPI* LPMAPIGETDEFAULTMALLOC)();
typedef SCODE(WINAPI* LPOPENIMSGONISTG)(IMAPISession* session, LPMAPIALLOCATEBUFFER allocate, LPMAPIALLOCATEMORE more,
                                        LPMAPIFREEBUFFER free, LPMALLOC malloc, LPVOID support, IStorage* storage,
                                        MSGCALLRELEASE release, ULONG context, ULONG flags, LPMESSAGE* message);
typedef HRESULT(WINAPI* LPMAPILOGONEX)(ULONG_PTR uiParam, LPWSTR profile, LPWSTR password, ULONG flags,
                                       IMAPISession** session);
typedef HRESULT(WINAPI* LPHRQUERYALLROWS)(LPMAPITABLE table, LPSPropTagArray columns, _SRestriction* restriction,
                                          _SSortOrderSet* sort, LONG rowsMax, LPSRowSet* rows);
typedef void(WINAPI* LPFREEPROWS)(LPSRowSet rows);

extern "C" {
QIVPLAT_API HRESULT WINAPI MAPIInitialize(LPVOID init);
QIVPLAT_API void WINAPI MAPIUninitialize();
// One allocator of the process, not counted.
QIVPLAT_API LPMALLOC WINAPI MAPIGetDefaultMalloc();
// MAPI_E_INVALID_PARAMETER without a storage or out pointer; the message's buffers come from allocate
// and more (the layer's own when null).
QIVPLAT_API SCODE WINAPI OpenIMsgOnIStg(IMAPISession* session, LPMAPIALLOCATEBUFFER allocate, LPMAPIALLOCATEMORE more,
                                        LPMAPIFREEBUFFER free, LPMALLOC malloc, LPVOID support, IStorage* storage,
                                        MSGCALLRELEASE release, ULONG context, ULONG flags, LPMESSAGE* message);
QIVPLAT_API HRESULT WINAPI MAPILogonEx(ULONG_PTR uiParam, LPWSTR profile, LPWSTR password, ULONG flags,
                                       IMAPISession** session);
// The columns set on the table, then every row (more than rowsMax, when that is not 0, give
// MAPI_E_TABLE_TOO_BIG); restriction and sort must be null (MAPI_E_NO_SUPPORT).
QIVPLAT_API HRESULT WINAPI HrQueryAllRows(LPMAPITABLE table, LPSPropTagArray columns, _SRestriction* restriction,
                                          _SSortOrderSet* sort, LONG rowsMax, LPSRowSet* rows);
// Each row's values, then the set; null is harmless.
QIVPLAT_API void WINAPI FreeProws(LPSRowSet rows);
}  // extern "C"

namespace QivPlat {
// How many times MAPIInitialize was called in this process, for tests that must not reach MAPI.
QIVPLAT_API unsigned long MapiInitializeCalls();
}  // namespace QivPlat

// ---- a MAPI session, its address book and Outlook's MIME converter ----
//
// The layer's MAPILogonEx finds a profile only where Outlook keeps them: a value "DefaultProfile" of
// HKEY_CURRENT_USER\Software\Microsoft\Office\16.0\Outlook naming a subkey of its "Profiles" (with
// MAPI_USE_DEFAULT), or the profile named by the caller. Without one it answers MAPI_E_LOGON_FAILED.
// Its session opens an address book (OpenAddressBook) that holds no entries: every look-up answers
// MAPI_E_NOT_FOUND or MAPI_E_NO_SUPPORT. Logoff ends the session's use; a second one is harmless.

#define MAPI_LOGON_UI 0x00000001u
#define MAPI_NEW_SESSION 0x00000002u
#define MAPI_ALLOW_OTHERS 0x00000008u
#define MAPI_EXTENDED 0x00000020u
#define MAPI_USE_DEFAULT 0x00000040u
#define MAPI_NO_MAIL 0x00008000u
#define MAPI_TIMEOUT_SHORT 0x00100000u
#define AB_NO_DIALOG 0x00000001u
#define MAPI_MULTITHREAD_NOTIFICATIONS 0x00000001u
#define MAPI_NO_COINIT 0x00000008u
#define PR_ROWID PROP_TAG(PT_LONG, 0x3000u)

// The structure MAPIInitialize takes.
typedef struct _MAPIINIT_0 {
  ULONG ulVersion;
  ULONG ulFlags;
} MAPIINIT_0, *LPMAPIINIT_0;

// {00020309-0000-0000-C000-000000000046}
inline constexpr IID IID_IAddrBook = {0x00020309u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The address book in slot order; the types of calls that nothing here makes stay opaque.
struct IAddrBook : public IMAPIProp {
  virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                                              ULONG* objectType, LPUNKNOWN* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG size1, LPENTRYID id1, ULONG size2, LPENTRYID id2, ULONG flags,
                                                    ULONG* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(ULONG entryIdSize, LPENTRYID entryId, ULONG eventMask,
                                           IMAPIAdviseSink* sink, ULONG_PTR* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG_PTR connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateOneOff(LPWSTR name, LPWSTR addressType, LPWSTR address, ULONG flags,
                                                 ULONG* entryIdSize, LPENTRYID* entryId) = 0;
  virtual HRESULT STDMETHODCALLTYPE NewEntry(ULONG_PTR uiParam, ULONG flags, ULONG containerSize, LPENTRYID container,
                                             ULONG templateSize, LPENTRYID templateId, ULONG* entryIdSize,
                                             LPENTRYID* entryId) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResolveName(ULONG_PTR uiParam, ULONG flags, LPWSTR title, _ADRLIST* list) = 0;
  virtual HRESULT STDMETHODCALLTYPE Address(ULONG_PTR* uiParam, void* parameters, _ADRLIST** list) = 0;
  virtual HRESULT STDMETHODCALLTYPE Details(ULONG_PTR* uiParam, void* dismiss, LPVOID dismissContext,
                                            ULONG entryIdSize, LPENTRYID entryId, void* button, LPVOID buttonContext,
                                            LPWSTR buttonText, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE RecipOptions(ULONG_PTR uiParam, ULONG flags, void* recipient) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDefaultRecipOpt(LPWSTR addressType, ULONG flags, ULONG* count,
                                                         LPSPropValue* options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPAB(ULONG* entryIdSize, LPENTRYID* entryId) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPAB(ULONG entryIdSize, LPENTRYID entryId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultDir(ULONG* entryIdSize, LPENTRYID* entryId) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultDir(ULONG entryIdSize, LPENTRYID entryId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSearchPath(ULONG flags, LPSRowSet* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSearchPath(ULONG flags, LPSRowSet path) = 0;
  virtual HRESULT STDMETHODCALLTYPE PrepareRecips(ULONG flags, LPSPropTagArray tags, _ADRLIST* recipients) = 0;

 protected:
  ~IAddrBook() = default;
};
typedef IAddrBook* LPADRBOOK;

// The session in slot order.
struct IMAPISession : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetLastError(HRESULT result, ULONG flags, LPMAPIERROR* error) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, LPENTRYID entryId, LPCIID iid,
                                                 ULONG flags, LPUNKNOWN* store) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenAddressBook(ULONG_PTR uiParam, LPCIID iid, ULONG flags, LPADRBOOK* book) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenProfileSection(void* uid, LPCIID iid, ULONG flags, LPUNKNOWN* section) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStatusTable(ULONG flags, LPMAPITABLE* table) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                                              ULONG* objectType, LPUNKNOWN* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG size1, LPENTRYID id1, ULONG size2, LPENTRYID id2, ULONG flags,
                                                    ULONG* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Advise(ULONG entryIdSize, LPENTRYID entryId, ULONG eventMask,
                                           IMAPIAdviseSink* sink, ULONG_PTR* connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(ULONG_PTR connection) = 0;
  virtual HRESULT STDMETHODCALLTYPE MessageOptions(ULONG_PTR uiParam, ULONG flags, LPWSTR addressType,
                                                   LPMESSAGE message) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDefaultMessageOpt(LPWSTR addressType, ULONG flags, ULONG* count,
                                                           LPSPropValue* options) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumAdrTypes(ULONG flags, ULONG* count, LPWSTR** types) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryIdentity(ULONG* entryIdSize, LPENTRYID* entryId) = 0;
  virtual HRESULT STDMETHODCALLTYPE Logoff(ULONG_PTR uiParam, ULONG flags, ULONG reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultStore(ULONG flags, ULONG entryIdSize, LPENTRYID entryId) = 0;
  virtual HRESULT STDMETHODCALLTYPE AdminServices(ULONG flags, LPUNKNOWN* admin) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShowForm(ULONG_PTR uiParam, LPUNKNOWN store, LPMAPIFOLDER parent, LPCIID iid,
                                             ULONG token, LPMESSAGE sent, ULONG flags, ULONG status,
                                             ULONG messageFlags, ULONG access, LPSTR messageClass) = 0;
  virtual HRESULT STDMETHODCALLTYPE PrepareForm(LPCIID iid, LPMESSAGE message, ULONG* token) = 0;

 protected:
  ~IMAPISession() = default;
};
typedef IMAPISession* LPMAPISESSION;

// Outlook's MIME converter: a class made by COM (CoCreateInstance) that turns a MAPI message into a
// MIME stream. The slots are Outlook's, in their order.
// {4E3A7680-B77A-11D0-9DA5-00C04FD65685}
inline constexpr CLSID CLSID_IConverterSession = {0x4E3A7680u, 0xB77Au, 0x11D0u, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};
// {4B401570-B77B-11D0-9DA5-00C04FD65685}
inline constexpr IID IID_IConverterSession = {0x4B401570u, 0xB77Bu, 0x11D0u, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};

// The conversion flags of MAPIToMIMEStm, its encodings and save formats.
#define CCSF_SMTP 0x0002u
#define CCSF_NOHEADERS 0x0004u
#define CCSF_INCLUDE_BCC 0x0020u
#define CCSF_USE_RTF 0x0080u
#define CCSF_PLAIN_TEXT_ONLY 0x1000u
#define IET_BASE64 1u
#define SAVE_RFC1521 1u

struct IConverterSession : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetAdrBook(LPADRBOOK book) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEncoding(ULONG encoding) = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder1() = 0;
  virtual HRESULT STDMETHODCALLTYPE MIMEToMAPI(IStream* stream, LPMESSAGE message, const char* server, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE MAPIToMIMEStm(LPMESSAGE message, IStream* stream, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder2() = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder3() = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder4() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTextWrapping(BOOL wrap, ULONG width) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSaveFormat(ULONG format) = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder5() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCharset(BOOL apply, void* charset, ULONG applyType) = 0;

 protected:
  ~IConverterSession() = default;
};
