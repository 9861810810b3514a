// Server values (as they arrive in JSON) made into the data that MAPI property values point to, and
// the names of MAPI error codes and property types.
//
// A MapiValueData owns what it converts: the data of one kind lives until the next conversion of
// that kind (single and multiple values of a kind share it) or the object's end, so a caller
// converts one property, hands its SPropValue to MAPI and converts the next. Nothing fails as a
// whole: a value that does not fit gives the kind's neutral value (0, false, empty text, zero time,
// zero GUID, no bytes) and one text in the error list, each text once.
#pragma once

#include "plat/mapi.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

class QIVTP_API MapiValueData {
 public:
  MapiValueData() = default;
  MapiValueData(const MapiValueData&) = delete;
  MapiValueData& operator=(const MapiValueData&) = delete;
  ~MapiValueData();

  // Single values. A vector stands for its first element (a warning when it has more than one), an
  // empty one for nil.
  long long GetInteger(const QivGuiBase::Val& value, long long min, long long max);
  bool GetBoolean(const QivGuiBase::Val& value);
  // Only floating-point values: an integer is a type mismatch.
  double GetFloat(const QivGuiBase::Val& value);
  // ISO 8601 text as FILETIME ticks; empty text and nil give the zero time silently.
  FILETIME GetFiletime(const QivGuiBase::Val& value);
  // Texts: in the system's ANSI code page, or UTF-16; null for a value that is no text.
  LPSTR StoreAnsi(const QivGuiBase::Val& value);
  LPWSTR StoreWide(const QivGuiBase::Val& value);
  // GUID text with or without braces.
  GUID* StoreGuid(const QivGuiBase::Val& value);
  // Base64 text; empty text gives null and 0 without an error.
  unsigned char* StoreBlob(const QivGuiBase::Val& value, ULONG& size);

  // Multiple values: a vector's elements, any other value as one element. Each fills the array
  // pointer (null for no elements) and returns the count; an element that does not fit keeps its
  // place with the neutral value.
  ULONG StoreInt2Values(short*& values, const QivGuiBase::Val& value);
  ULONG StoreInt4Values(LONG*& values, const QivGuiBase::Val& value);
  ULONG StoreInt8Values(LARGE_INTEGER*& values, const QivGuiBase::Val& value);
  // The integers are the raw currency values (units of 1/10000).
  ULONG StoreCurrValues(CY*& values, const QivGuiBase::Val& value);
  ULONG StoreFlt4Values(float*& values, const QivGuiBase::Val& value);
  ULONG StoreFlt8Values(double*& values, const QivGuiBase::Val& value);
  ULONG StoreTimeValues(FILETIME*& values, const QivGuiBase::Val& value);
  ULONG StoreGuidValues(GUID*& values, const QivGuiBase::Val& value);
  ULONG StoreAnsiValues(LPSTR*& values, const QivGuiBase::Val& value);
  ULONG StoreWideValues(LPWSTR*& values, const QivGuiBase::Val& value);
  ULONG StoreBlobValues(SBinary*& values, const QivGuiBase::Val& value);

  // Traces "MapiValueData: <text>" at level 2 and keeps the text unless it is kept already.
  void Error(const QivGuiBase::AnsiStr& text);
  // The same trace line at level 1; nothing kept.
  void Warning(const QivGuiBase::AnsiStr& text);
  // "<expected> expected, provided: <kind of value>".
  void TypeMismatch(const QivGuiBase::Val& value, QivGuiBase::ValType expected);
  // In order of first occurrence; emptied only with the object.
  const QivGuiBase::Store<QivGuiBase::AnsiStr>& GetErrors() const { return errors_; }

 private:
  QivGuiBase::Val GetSingle(const QivGuiBase::Array<QivGuiBase::Val>& list);
  QivGuiBase::Array<QivGuiBase::Val> GetMultiple(const QivGuiBase::Val& value, unsigned& count);
  // A vector reduced to its first leaf.
  QivGuiBase::Val Reduce(const QivGuiBase::Val& value);
  GUID* GetGuid(const QivGuiBase::AnsiStr& text, GUID* target);
  unsigned char* GetBlob(const QivGuiBase::AnsiStr& text, ULONG& size);
  FILETIME GetFiletime(const QivGuiBase::AnsiStr& text);
  static FILETIME GetFiletime();
  // Element index of an allocated group; false when the value is no text.
  bool StoreAnsi(const QivGuiBase::Val& value, unsigned index);
  bool StoreWide(const QivGuiBase::Val& value, unsigned index);
  bool StoreGuid(const QivGuiBase::Val& value, unsigned index);
  bool StoreBlob(const QivGuiBase::Val& value, unsigned index, ULONG& size);

  bool NewAnsi(unsigned n);
  bool NewWide(unsigned n);
  bool NewGuid(unsigned n);
  bool NewBlob(unsigned n);
  template <typename T, typename Convert>
  ULONG StoreNumbers(T*& group, T*& values, const QivGuiBase::Val& value, Convert convert);

  void DeleteAnsiData();
  void DeleteWideData();
  void DeleteGuidData();
  void DeleteBlobData();
  void DeleteInt2();
  void DeleteInt4();
  void DeleteInt8();
  void DeleteFlt4();
  void DeleteFlt8();
  void DeleteCurr();
  void DeleteTime();

  QivGuiBase::AnsiStr* ansi_ = nullptr;
  LPSTR* ansiPointers_ = nullptr;
  QivGuiBase::WideStr* wide_ = nullptr;
  LPWSTR* widePointers_ = nullptr;
  GUID* guids_ = nullptr;
  unsigned char** blobBuffers_ = nullptr;
  SBinary* blobs_ = nullptr;
  unsigned blobCount_ = 0;
  short* int2_ = nullptr;
  LONG* int4_ = nullptr;
  LARGE_INTEGER* int8_ = nullptr;
  CY* curr_ = nullptr;
  float* flt4_ = nullptr;
  double* flt8_ = nullptr;
  FILETIME* times_ = nullptr;
  QivGuiBase::Store<QivGuiBase::AnsiStr> errors_;
};

// The name of a published MAPI error constant without MAPI_E_ for its 68 codes, else "0x%08lX".
QIVTP_API QivGuiBase::AnsiStr GetMapiErrorName(LONG code);
// The name of a property type ("I4", "BINARY"), "[]" appended for multiple values; "0x%04lX" of the
// whole type for one not known.
QIVTP_API QivGuiBase::AnsiStr GetMapiTypeName(ULONG type);
// The text of a failed MAPI call for the library's Outlook code: message, ", ", the object's own
// error text (asked for in UTF-16, again in 8-bit text when the object refuses that) or the error's
// name, and ", " with the component when there is one. object may be null. Exported for its tests.
QIVTP_API QivGuiBase::AnsiStr GetMapiErrorDescription(LONG code, IMAPIProp* object, const QivGuiBase::AnsiStr& message);

}  // namespace QivTP
