// Automation values: VARIANT, PROPVARIANT and SAFEARRAY with their type codes, in the Windows layout.
// Only the declarations; the functions that make, copy and clear them come with the COM runtime.
//
// VariantChangeType reads and writes numbers in the C locale, dates in the locale's short date and
// time, and reads an object's value property. Only IDispatch references are carried between
// apartments, and only between threads of one process; type information is not handed across.
#pragma once

#include "plat/com.h"
#include "plat/path.h"
#include "plat/registry.h"
#include "plat/types.h"

struct IDispatch;
struct IStream;
struct IStorage;

typedef float FLOAT;
typedef double DOUBLE;
typedef unsigned char UCHAR;
typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef WCHAR* BSTR;
typedef LONG SCODE;
typedef double DATE;

#define VARIANT_TRUE (static_cast<VARIANT_BOOL>(-1))
#define VARIANT_FALSE (static_cast<VARIANT_BOOL>(0))

enum VARENUM : unsigned short {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_INT_PTR = 37,
  VT_UINT_PTR = 38,
  VT_FILETIME = 64,
  VT_BLOB = 65,
  VT_STREAM = 66,
  VT_STORAGE = 67,
  VT_STREAMED_OBJECT = 68,
  VT_STORED_OBJECT = 69,
  VT_BLOB_OBJECT = 70,
  VT_CF = 71,
  VT_CLSID = 72,
  VT_VERSIONED_STREAM = 73,
  VT_BSTR_BLOB = 0xFFF,
  VT_VECTOR = 0x1000,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
  VT_RESERVED = 0x8000,
  VT_ILLEGAL = 0xFFFF,
  VT_ILLEGALMASKED = 0xFFF,
  VT_TYPEMASK = 0xFFF,
};

typedef union tagCY {
  struct {
    ULONG Lo;
    LONG Hi;
  };
  LONGLONG int64;
} CY;

typedef struct tagDEC {
  USHORT wReserved;
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  ULONGLONG Lo64;
} DECIMAL;

typedef struct tagSAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND;

typedef struct tagSAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY;

typedef struct tagVARIANT VARIANT;

struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;
    PVOID byref;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    CHAR* pcVal;
    USHORT* puiVal;
    ULONG* pulVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
    struct {
      PVOID pvRecord;
      PVOID pRecInfo;
    } record;
  };
};

typedef struct tagBLOB {
  ULONG cbSize;
  BYTE* pBlobData;
} BLOB;

typedef struct tagCLIPDATA {
  ULONG cbSize;
  LONG ulClipFmt;
  BYTE* pClipData;
} CLIPDATA;

typedef struct tagVersionedStream {
  GUID guidVersion;
  IStream* pStream;
} VERSIONEDSTREAM;

// A counted vector of a PROPVARIANT (VT_VECTOR | type): the count, then the elements.
typedef struct tagCAPROPVECTOR {
  ULONG cElems;
  void* pElems;
} CAPROPVECTOR;

typedef struct tagPROPVARIANT PROPVARIANT;

struct tagPROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    CHAR cVal;
    UCHAR bVal;
    SHORT iVal;
    USHORT uiVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    LARGE_INTEGER hVal;
    ULARGE_INTEGER uhVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    FILETIME filetime;
    CLSID* puuid;
    CLIPDATA* pclipdata;
    BSTR bstrVal;
    BLOB blob;
    IStream* pStream;
    IStorage* pStorage;
    VERSIONEDSTREAM* pVersionedStream;
    LPSTR pszVal;
    LPWSTR pwszVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    SAFEARRAY* parray;
    CAPROPVECTOR ca;
    CHAR* pcVal;
    UCHAR* pbVal;
    SHORT* piVal;
    USHORT* puiVal;
    LONG* plVal;
    ULONG* pulVal;
    INT* pintVal;
    UINT* puintVal;
    FLOAT* pfltVal;
    DOUBLE* pdblVal;
    VARIANT_BOOL* pboolVal;
    DECIMAL* pdecVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    PROPVARIANT* pvarVal;
  };
};

static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "VARIANT keeps the Windows size");
static_assert(sizeof(PROPVARIANT) == 8 + 2 * sizeof(void*), "PROPVARIANT keeps the Windows size");

// ---- automation: strings, safe arrays, variants and IDispatch ----
// The functions below are the layer's COM automation runtime. BSTR, SAFEARRAY and VARIANT keep the
// Windows layout: a BSTR is preceded by its length in bytes; a safe array's bounds are kept with the
// last dimension first, as Windows does.

#include "plat/error.h"
#include "plat/nls.h"

struct ITypeInfo;

typedef LONG DISPID;
typedef ULONG PROPID;
typedef VARIANT VARIANTARG;

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

#define DISP_E_UNKNOWNINTERFACE static_cast<HRESULT>(0x80020001L)
#define DISP_E_MEMBERNOTFOUND static_cast<HRESULT>(0x80020003L)
#define DISP_E_PARAMNOTFOUND static_cast<HRESULT>(0x80020004L)
#define DISP_E_TYPEMISMATCH static_cast<HRESULT>(0x80020005L)
#define DISP_E_UNKNOWNNAME static_cast<HRESULT>(0x80020006L)
#define DISP_E_NONAMEDARGS static_cast<HRESULT>(0x80020007L)
#define DISP_E_BADVARTYPE static_cast<HRESULT>(0x80020008L)
#define DISP_E_EXCEPTION static_cast<HRESULT>(0x80020009L)
#define DISP_E_OVERFLOW static_cast<HRESULT>(0x8002000AL)
#define DISP_E_BADINDEX static_cast<HRESULT>(0x8002000BL)
#define DISP_E_ARRAYISLOCKED static_cast<HRESULT>(0x8002000DL)
#define DISP_E_BADPARAMCOUNT static_cast<HRESULT>(0x8002000EL)

// Flags of VariantChangeType.
#define VARIANT_NOVALUEPROP 0x1
#define VARIANT_ALPHABOOL 0x2
#define VARIANT_NOUSEROVERRIDE 0x4
#define VARIANT_LOCALBOOL 0x10

// Safe-array features.
#define FADF_AUTO 0x1
#define FADF_STATIC 0x2
#define FADF_EMBEDDED 0x4
#define FADF_FIXEDSIZE 0x10
#define FADF_RECORD 0x20
#define FADF_HAVEIID 0x40
#define FADF_HAVEVARTYPE 0x80
#define FADF_BSTR 0x100
#define FADF_UNKNOWN 0x200
#define FADF_DISPATCH 0x400
#define FADF_VARIANT 0x800

// IID_IDispatch is in plat/com.h, beside the other interface identifiers.
inline constexpr IID IID_NULL = {0x00000000u, 0x0000u, 0x0000u, {0, 0, 0, 0, 0, 0, 0, 0}};

typedef struct tagDISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(struct tagEXCEPINFO*);
  SCODE scode;
} EXCEPINFO;

static_assert(sizeof(EXCEPINFO) == 64, "EXCEPINFO keeps the Windows size");

// One property of a property set: its name (may be null), identifier and type.
typedef struct tagSTATPROPSTG {
  LPOLESTR lpwstrName;
  PROPID propid;
  VARTYPE vt;
} STATPROPSTG;

struct IDispatch : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                                  DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                           VARIANT* result, EXCEPINFO* exception, UINT* argError) = 0;

 protected:
  ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;

extern "C" {
// A new BSTR holding the text up to its NUL; null for a null text or when memory runs out.
QIVPLAT_API BSTR WINAPI SysAllocString(const OLECHAR* text);
// A new BSTR of length units copied from text (uninitialised but NUL-terminated when text is null);
// null when memory runs out or the length does not fit 32 bits in bytes.
QIVPLAT_API BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length);
// Frees a BSTR of this layer; null is accepted.
QIVPLAT_API void WINAPI SysFreeString(BSTR text);
// The length in units (embedded NULs counted); 0 for null.
QIVPLAT_API UINT WINAPI SysStringLen(BSTR text);
QIVPLAT_API UINT WINAPI SysStringByteLen(BSTR text);

// Elements of VT_I1 to VT_UI8, VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR,
// VT_BSTR, VT_VARIANT, VT_UNKNOWN and VT_DISPATCH, zeroed; null for another type, no or more than 64
// dimensions, or more than 2 GiB of elements. bounds[0] is the first (leftmost) dimension.
QIVPLAT_API SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE type, UINT dims, SAFEARRAYBOUND* bounds);
QIVPLAT_API SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count);
// Locks the array and hands out its data; E_INVALIDARG for null arguments.
QIVPLAT_API HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* array, void** data);
QIVPLAT_API HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* array);
// Frees the elements (BSTRs, variants, interface references) and the array; DISP_E_ARRAYISLOCKED
// while data is accessed, S_OK for null.
QIVPLAT_API HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* array);
// The element type kept by SafeArrayCreate; E_INVALIDARG when the array keeps none.
QIVPLAT_API HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);

QIVPLAT_API void WINAPI VariantInit(VARIANTARG* value);
// Releases what the value owns (a BSTR, an interface reference, a safe array; nothing by reference)
// and leaves VT_EMPTY; DISP_E_BADVARTYPE for a type it does not know (the value then unchanged).
QIVPLAT_API HRESULT WINAPI VariantClear(VARIANTARG* value);
// Converts to VT_I4, VT_BOOL, VT_R8, VT_BSTR, VT_DATE, VT_CY, VT_DISPATCH or VT_UNKNOWN from the empty
// value, integers, VT_BOOL, VT_R4, VT_R8, VT_DATE, VT_CY, VT_BSTR and objects, also by reference;
// source and target may be one value. Numbers from text take optional blanks, a sign, digits and a
// '.' fraction, rounded half to even; VT_BOOL also reads "True" and "False" in any letter case.
// A DATE counts days since 1899-12-30 with the time as the fraction (0100-01-01 to 9999-12-31, to the
// second) and is written as the locale's short date and time (the date alone at midnight, the time
// alone on day 0); text is read in that form, year first as in ISO 8601, or as a time alone. A CY is
// a 64-bit integer of ten-thousandths, written as decimal text without trailing zeros. An object
// converts to another type through its value property (DISPID_VALUE, a property get without
// arguments) unless VARIANT_NOVALUEPROP is given; between VT_DISPATCH and VT_UNKNOWN it is asked for
// the other interface. DISP_E_TYPEMISMATCH for what cannot be converted, DISP_E_OVERFLOW outside the
// target's range, another failure of the value property as it came; the target is then unchanged.
// Conversions to other types are DISP_E_TYPEMISMATCH. VariantChangeType takes the user's locale.
QIVPLAT_API HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* target, const VARIANTARG* source, LCID locale,
                                               USHORT flags, VARTYPE type);
QIVPLAT_API HRESULT WINAPI VariantChangeType(VARIANTARG* target, const VARIANTARG* source, USHORT flags,
                                             VARTYPE type);
}

// ---- safe-array access, copies, conversions to VT_BOOL and VT_R8 ----

extern "C" {
// Counts one lock (at most 65535 at once: E_UNEXPECTED beyond); a locked array is not destroyed.
QIVPLAT_API HRESULT WINAPI SafeArrayLock(SAFEARRAY* array);
// E_UNEXPECTED when the array is not locked.
QIVPLAT_API HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* array);
// The number of dimensions; 0 for null.
QIVPLAT_API UINT WINAPI SafeArrayGetDim(SAFEARRAY* array);
QIVPLAT_API UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* array);
// The bounds of dimension 1 (the leftmost) to cDims; DISP_E_BADINDEX for another dimension.
QIVPLAT_API HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound);
QIVPLAT_API HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound);
// The address of one element. indices[0] is the index of the rightmost dimension, indices[cDims - 1]
// that of the leftmost (dimension 1), as on Windows; the leftmost index varies fastest in memory.
// DISP_E_BADINDEX for an index outside its bounds, E_INVALIDARG for null arguments.
QIVPLAT_API HRESULT WINAPI SafeArrayPtrOfIndex(SAFEARRAY* array, LONG* indices, void** element);
// A deep copy: strings copied, interface references taken, variants copied; E_OUTOFMEMORY when it
// cannot be had. A null source copies to null.
QIVPLAT_API HRESULT WINAPI SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);
// Clears the target, then copies the source into it (strings and arrays copied, interface references
// taken; a by-reference value copies the reference only). On failure the target is VT_EMPTY.
QIVPLAT_API HRESULT WINAPI VariantCopy(VARIANTARG* target, const VARIANTARG* source);
}

// ---- enumerators, error objects and the extended dispatch interface ----

// {00020404-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumVARIANT = {0x00020404u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {1CF2B120-547D-101B-8E65-08002B2BD119}
inline constexpr IID IID_IErrorInfo = {0x1CF2B120u, 0x547Du, 0x101Bu, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// {22F03340-547D-101B-8E65-08002B2BD119}
inline constexpr IID IID_ICreateErrorInfo = {0x22F03340u, 0x547Du, 0x101Bu, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// {DF0B3D60-548F-101B-8E65-08002B2BD119}
inline constexpr IID IID_ISupportErrorInfo = {0xDF0B3D60u, 0x548Fu, 0x101Bu, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// {A6EF9860-C720-11D0-9337-00A0C90DCAA9}
inline constexpr IID IID_IDispatchEx = {0xA6EF9860u, 0xC720u, 0x11D0u, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};
// {6D5140C1-7436-11CE-8034-00AA006009FA}
inline constexpr IID IID_IServiceProvider = {0x6D5140C1u, 0x7436u, 0x11CEu, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};

#define DISPID_NEWENUM (-4)
#define DISPID_STARTENUM DISPID_UNKNOWN

// Bits of IDispatchEx::GetDispID and GetMemberProperties.
#define fdexNameCaseSensitive 0x1u
#define fdexNameEnsure 0x2u
#define fdexNameImplicit 0x4u
#define fdexNameCaseInsensitive 0x8u
#define fdexPropCanGet 0x1u
#define fdexPropCannotGet 0x2u
#define fdexPropCanPut 0x4u
#define fdexPropCannotPut 0x8u
#define fdexPropCanPutRef 0x10u
#define fdexPropCannotPutRef 0x20u
#define fdexPropNoSideEffects 0x40u
#define fdexPropDynamicType 0x80u
#define fdexPropCanCall 0x100u
#define fdexPropCannotCall 0x200u
#define fdexPropCanConstruct 0x400u
#define fdexPropCannotConstruct 0x800u
#define fdexPropCanSourceEvents 0x1000u
#define fdexPropCannotSourceEvents 0x2000u

struct IEnumVARIANT : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

struct IErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) = 0;

 protected:
  ~IErrorInfo() = default;
};

struct ICreateErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) = 0;

 protected:
  ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};

struct IServiceProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) = 0;

 protected:
  ~IServiceProvider() = default;
};

struct IDispatchEx : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD flags, DISPID* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* exception, IServiceProvider* caller) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR name, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMemberName(DISPID id, BSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD flags, DISPID id, DISPID* next) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) = 0;

 protected:
  ~IDispatchEx() = default;
};

extern "C" {
// The calling thread's error object: SetErrorInfo replaces it (taking a reference; null clears it),
// GetErrorInfo hands it over to the caller and clears it (S_FALSE and null when there is none).
// reserved must be 0 (E_INVALIDARG).
QIVPLAT_API HRESULT WINAPI SetErrorInfo(ULONG reserved, IErrorInfo* info);
QIVPLAT_API HRESULT WINAPI GetErrorInfo(ULONG reserved, IErrorInfo** info);
// A new, empty error object that answers for ICreateErrorInfo and IErrorInfo.
QIVPLAT_API HRESULT WINAPI CreateErrorInfo(ICreateErrorInfo** info);
}

namespace QivPlat {
// Test hook: the calling thread's next count string allocations (SysAllocString, SysAllocStringLen)
// fail with null, as they do when memory runs out; 0 clears the switch.
QIVPLAT_API void FailNextStringAllocations(unsigned count);
}  // namespace QivPlat
