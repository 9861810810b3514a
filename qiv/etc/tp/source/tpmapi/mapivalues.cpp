// Server values as MAPI property data: see mapivalues.h.
#include "qiv/etc/tp/source/tpmapi/mapivalues.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "plat/nls.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/comreg.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/codecs.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::Val;
using QivGuiBase::ValType;

namespace {

// Converts Val values into the plain arrays and pointers that MAPI structures use, and MAPI codes
// into readable text. A single value is reduced to a leaf, checked for its type and returned or
// put into slot 0 of its kind's group; multiple values pass through GetMultiple and then through
// the same conversions element by element. A successful store replaces the group of its kind, so
// pointers handed out earlier for that kind are then dangling. Problems found in a value go to
// errors_ while the conversion carries on. The name and description functions at the end use none
// of this state.
char gEmptyAnsi[1] = {0};
// Both empty texts are shared placeholders for slots without text of their own. They are not const
// because LPSTR and LPWSTR are not, but a write through one such pointer would show in all the
// others.
char16_t gEmptyWide[1] = {0};

// Only the prefix passes through the fixed buffer; the text is appended to an AnsiStr, so a long
// message is not cut at 96 characters.
void TraceLine(unsigned level, const AnsiStr& text) {
  char line[96];
  std::snprintf(line, sizeof(line), "MapiValueData: ");
  AnsiStr full(line);
  full += text;
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, full.GetStr());
}

// The trailing parentheses zero the numbers and null the pointers, which is what lets a failed
// element keep its neutral value without further code. A failed allocation gives null instead of
// an exception, so callers must test for it.
template <typename T>
T* NewArray(unsigned n) {
  return new (std::nothrow) T[n]();
}

}  // namespace

// Each release function accepts a group that was never allocated, so the destructor needs no
// record of which kinds were used.
MapiValueData::~MapiValueData() {
  DeleteAnsiData();
  DeleteWideData();
  DeleteGuidData();
  DeleteBlobData();
  DeleteInt2();
  DeleteInt4();
  DeleteInt8();
  DeleteFlt4();
  DeleteFlt8();
  DeleteCurr();
  DeleteTime();
}

// ---- errors ----

void MapiValueData::Error(const AnsiStr& text) {
  TraceLine(2, text);
  errors_.AppendUnique(text);
}

void MapiValueData::Warning(const AnsiStr& text) { TraceLine(1, text); }

// Callers pass the reduced value, so the message names the leaf's kind: for [[true]] where an
// integer is wanted, it reports the boolean and not the vector.
void MapiValueData::TypeMismatch(const Val& value, ValType expected) {
  AnsiStr text(QivGuiBase::ValType2Str(expected));
  text += " expected, provided: ";
  text += AnsiStr(QivGuiBase::ValType2Str(value.GetType()));
  Error(text);
}

// ---- lists ----

Val MapiValueData::GetSingle(const Array<Val>& list) {
  Array<Val> elements(list);
  const unsigned count = elements.GetCount();
  if (count == 0) return Val();
  if (count > 1) {
    char text[64];
    std::snprintf(text, sizeof(text), "%u values seen, single value used", count);
    Warning(text);
  }
  return elements[0];
}

// Only an empty vector gives a count of 0. Nil is wrapped like any other value, so it counts as
// one element, which the integer converters report as a mismatch and the time converter turns into
// a zero time. Nested vectors are not flattened: [[1,2],3] has two elements, and the element
// conversion later reduces the first to 1.
Array<Val> MapiValueData::GetMultiple(const Val& value, unsigned& count) {
  if (value.GetType() == QivGuiBase::VAL_VEC) {
    Array<Val> elements = value.GetVec();
    count = elements.GetCount();
    return elements;
  }
  Array<Val> one;
  one.Append(value);
  count = one.GetCount();
  return one;
}

// Takes the first element again and again until something other than a vector is left. For
// [[1,2],3] that is [1,2] and then 1, with a warning at each of the two steps. Reducing a leaf
// changes nothing, so functions may call this again on a value already reduced without a second
// warning.
Val MapiValueData::Reduce(const Val& value) {
  Val current = value;
  // A value nested in itself cannot be built from JSON; the bound only keeps a loop finite.
  for (int depth = 0; depth < 1024 && current.GetType() == QivGuiBase::VAL_VEC; ++depth) current = GetSingle(current.GetVec());
  return current;
}

// ---- scalars ----

long long MapiValueData::GetInteger(const Val& given, long long min, long long max) {
  const Val value = Reduce(given);
  if (value.GetType() != QivGuiBase::VAL_INT) {
    TypeMismatch(value, QivGuiBase::VAL_INT);
    return 0;
  }
  const long long number = value.GetInt();
  char text[64];
  if (number < min) {
    std::snprintf(text, sizeof(text), "%lld < %lld", number, min);
    Error(text);
    return 0;
  }
  if (number > max) {
    std::snprintf(text, sizeof(text), "%lld > %lld", number, max);
    Error(text);
    return 0;
  }
  return number;
}

bool MapiValueData::GetBoolean(const Val& given) {
  const Val value = Reduce(given);
  if (value.GetType() != QivGuiBase::VAL_BOOL) {
    TypeMismatch(value, QivGuiBase::VAL_BOOL);
    return false;
  }
  return value.GetBool();
}

double MapiValueData::GetFloat(const Val& given) {
  const Val value = Reduce(given);
  if (value.GetType() != QivGuiBase::VAL_FLOAT) {
    TypeMismatch(value, QivGuiBase::VAL_FLOAT);
    return 0.0;
  }
  return value.GetFloat();
}

FILETIME MapiValueData::GetFiletime() { return FILETIME{0, 0}; }

// FILETIME counts in units of 100 nanoseconds, hence the division, which drops any finer
// remainder. No epoch is shifted here. The count is then split into two 32-bit halves: 0x100000005
// ticks become low part 5 and high part 1.
FILETIME MapiValueData::GetFiletime(const AnsiStr& text) {
  if (text.GetLen() == 0) return GetFiletime();
  uint64_t nanoseconds = 0;
  if (QivGuiBase::ISOStr2TimeStamp(text.GetStr(), nanoseconds) != 0) {
    AnsiStr error("invalid timestamp [");
    error += text;
    error += "]";
    Error(error);
    return GetFiletime();
  }
  const uint64_t ticks = nanoseconds / 100;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// Nil is tested before the type check so that a missing time stays silent; any other value that is
// not text is reported.
FILETIME MapiValueData::GetFiletime(const Val& given) {
  const Val value = Reduce(given);
  if (value.GetType() == QivGuiBase::VAL_NIL) return GetFiletime();
  if (value.GetType() != QivGuiBase::VAL_STR) {
    TypeMismatch(value, QivGuiBase::VAL_STR);
    return GetFiletime();
  }
  return GetFiletime(value.GetStr());
}

// Str2GUID hands back only a GUID and no status, so a zero result is taken as a failed parse. Two
// texts are exempt, as zero is their proper result: the empty text and the braced zero GUID, which
// must match in its full length of 38 characters. The result is written to target in every case.
GUID* MapiValueData::GetGuid(const AnsiStr& text, GUID* target) {
  static constexpr char kZeroBraced[] = "{00000000-0000-0000-0000-000000000000}";
  *target = QivGuiBase::Str2GUID(text.GetStr());
  static constexpr GUID kZero{};
  if (*target == kZero && text.GetLen() != 0 &&
      !(text.GetLen() == sizeof(kZeroBraced) - 1 && std::memcmp(text.GetStr(), kZeroBraced, sizeof(kZeroBraced) - 1) == 0)) {
    AnsiStr error("invalid guid [");
    error += text;
    error += "]";
    Error(error);
    *target = kZero;
  }
  return target;
}

// The caller owns the returned buffer and must release it with delete[]; StoreBlob does so by
// placing it in blobBuffers_. Null with size 0 stands for both empty text and failure, and only
// failure adds an error.
unsigned char* MapiValueData::GetBlob(const AnsiStr& text, ULONG& size) {
  size = 0;
  if (text.GetLen() == 0) return nullptr;
  // Five bytes a character as the format has always been read; the decoder writes fewer.
  const uint64_t capacity = static_cast<uint64_t>(text.GetLen()) * 5u;
  // The product is computed in 64 bits and compared with UINT_MAX because the decoder takes its
  // length as unsigned. A text of 8 characters gets 40 bytes; one whose product exceeds the limit
  // is reported just like a failed allocation.
  unsigned char* buffer = capacity <= UINT_MAX ? new (std::nothrow) unsigned char[capacity] : nullptr;
  if (buffer == nullptr) {
    char error[64];
    std::snprintf(error, sizeof(error), "unable to allocate %" PRIu64 " bytes", capacity);
    Error(error);
    return nullptr;
  }
  // The length goes in as the room in the buffer and comes back as the number of bytes decoded.
  // Size is set only after success, so a failed decode leaves it at 0.
  unsigned length = static_cast<unsigned>(capacity);
  if (!QivGuiBase::B64Str2Binary(text, buffer, length)) {
    Error("invalid base64 data provided");
    delete[] buffer;
    return nullptr;
  }
  size = length;
  return buffer;
}

// ---- groups ----

bool MapiValueData::NewAnsi(unsigned n) {
  ansi_ = NewArray<AnsiStr>(n);
  ansiPointers_ = NewArray<LPSTR>(n);
  if (ansi_ == nullptr || ansiPointers_ == nullptr) {
    DeleteAnsiData();
    return false;
  }
  // Every slot starts with a valid empty text, so an element whose conversion fails still gives
  // MAPI a pointer it can read.
  for (unsigned i = 0; i < n; ++i) ansiPointers_[i] = gEmptyAnsi;
  return true;
}

bool MapiValueData::NewWide(unsigned n) {
  wide_ = NewArray<QivGuiBase::WideStr>(n);
  widePointers_ = NewArray<LPWSTR>(n);
  if (wide_ == nullptr || widePointers_ == nullptr) {
    DeleteWideData();
    return false;
  }
  for (unsigned i = 0; i < n; ++i) widePointers_[i] = gEmptyWide;
  return true;
}

bool MapiValueData::NewGuid(unsigned n) {
  guids_ = NewArray<GUID>(n);
  return guids_ != nullptr;
}

// The count is set only once both arrays exist. After a partial failure it is still 0 from the
// preceding release, so DeleteBlobData frees the arrays without looking for element buffers.
bool MapiValueData::NewBlob(unsigned n) {
  blobBuffers_ = NewArray<unsigned char*>(n);
  blobs_ = NewArray<SBinary>(n);
  if (blobBuffers_ == nullptr || blobs_ == nullptr) {
    DeleteBlobData();
    return false;
  }
  blobCount_ = n;
  return true;
}

// On a mismatch the slot is left as NewAnsi prepared it, and for that reason the multiple store
// can ignore the result. The index is not checked against the group's size.
bool MapiValueData::StoreAnsi(const Val& given, unsigned index) {
  const Val value = Reduce(given);
  if (value.GetType() != QivGuiBase::VAL_STR) {
    TypeMismatch(value, QivGuiBase::VAL_STR);
    return false;
  }
  ansi_[index] = AnsiStr(true, CP_ACP, value.GetStr());
  // The pointer must be taken after the assignment, because it refers to the characters held by
  // ansi_[index]; it stays usable only while that string is neither changed nor deleted.
  ansiPointers_[index] = const_cast<LPSTR>(ansi_[index].GetStr());
  return true;
}

bool MapiValueData::StoreWide(const Val& given, unsigned index) {
  const Val value = Reduce(given);
  if (value.GetType() != QivGuiBase::VAL_STR) {
    TypeMismatch(value, QivGuiBase::VAL_STR);
    return false;
  }
  wide_[index] = QivGuiBase::WideStr(value.GetStr());
  const char16_t* text = wide_[index].GetStr();
  // The shared empty text replaces a null pointer, so a wide slot is never null.
  widePointers_[index] = text != nullptr ? const_cast<LPWSTR>(text) : gEmptyWide;
  return true;
}

// True means only that the value was text. A malformed GUID also returns true, with an error
// recorded and a zero GUID in the slot.
bool MapiValueData::StoreGuid(const Val& given, unsigned index) {
  const Val value = Reduce(given);
  if (value.GetType() != QivGuiBase::VAL_STR) {
    TypeMismatch(value, QivGuiBase::VAL_STR);
    return false;
  }
  GetGuid(value.GetStr(), &guids_[index]);
  return true;
}

bool MapiValueData::StoreBlob(const Val& given, unsigned index, ULONG& size) {
  size = 0;
  const Val value = Reduce(given);
  if (value.GetType() != QivGuiBase::VAL_STR) {
    TypeMismatch(value, QivGuiBase::VAL_STR);
    return false;
  }
  // blobBuffers_ owns the bytes and the SBinary entry merely points to them. For empty or
  // undecodable text the entry holds a count of 0 and a null pointer, and the function still
  // returns true.
  blobBuffers_[index] = GetBlob(value.GetStr(), size);
  blobs_[index].cb = blobBuffers_[index] != nullptr ? size : 0;
  blobs_[index].lpb = blobBuffers_[index];
  return true;
}

// ---- single stores ----

LPSTR MapiValueData::StoreAnsi(const Val& given) {
  const Val value = Reduce(given);
  if (value.GetType() != QivGuiBase::VAL_STR) {
    TypeMismatch(value, QivGuiBase::VAL_STR);
    return nullptr;
  }
  DeleteAnsiData();
  if (!NewAnsi(1)) return nullptr;
  StoreAnsi(value, 0);
  return ansiPointers_[0];
}

LPWSTR MapiValueData::StoreWide(const Val& given) {
  const Val value = Reduce(given);
  if (value.GetType() != QivGuiBase::VAL_STR) {
    TypeMismatch(value, QivGuiBase::VAL_STR);
    return nullptr;
  }
  DeleteWideData();
  if (!NewWide(1)) return nullptr;
  StoreWide(value, 0);
  return widePointers_[0];
}

// Null means that the value was no text or that memory ran out. Text that cannot be parsed still
// yields a pointer, to a zero GUID, so a caller who needs to tell the difference has to look at
// the error list.
GUID* MapiValueData::StoreGuid(const Val& given) {
  const Val value = Reduce(given);
  if (value.GetType() != QivGuiBase::VAL_STR) {
    TypeMismatch(value, QivGuiBase::VAL_STR);
    return nullptr;
  }
  DeleteGuidData();
  if (!NewGuid(1)) return nullptr;
  StoreGuid(value, 0);
  return &guids_[0];
}

// Size is cleared first, so it is 0 on every path that returns null. The bytes remain owned by
// this object, and the caller must not free them.
unsigned char* MapiValueData::StoreBlob(const Val& given, ULONG& size) {
  size = 0;
  const Val value = Reduce(given);
  if (value.GetType() != QivGuiBase::VAL_STR) {
    TypeMismatch(value, QivGuiBase::VAL_STR);
    return nullptr;
  }
  DeleteBlobData();
  if (!NewBlob(1)) return nullptr;
  StoreBlob(value, 0, size);
  return blobBuffers_[0];
}

// ---- multiple stores ----

template <typename T, typename Convert>
ULONG MapiValueData::StoreNumbers(T*& group, T*& values, const Val& value, Convert convert) {
  delete[] group;
  group = nullptr;
  values = nullptr;
  unsigned count = 0;
  Array<Val> elements = GetMultiple(value, count);
  if (count == 0) return 0;
  group = NewArray<T>(count);
  if (group == nullptr) return 0;
  for (unsigned i = 0; i < count; ++i) group[i] = convert(elements[static_cast<int>(i)]);
  values = group;
  return count;
}

ULONG MapiValueData::StoreInt2Values(short*& values, const Val& value) {
  return StoreNumbers(int2_, values, value,
                      [this](const Val& v) { return static_cast<short>(GetInteger(v, -32768, 32767)); });
}

ULONG MapiValueData::StoreInt4Values(LONG*& values, const Val& value) {
  return StoreNumbers(int4_, values, value,
                      [this](const Val& v) { return static_cast<LONG>(GetInteger(v, -2147483648LL, 2147483647LL)); });
}

// The limits are those of long long itself, so the range check cannot fail and only a wrong type
// is reported.
ULONG MapiValueData::StoreInt8Values(LARGE_INTEGER*& values, const Val& value) {
  return StoreNumbers(int8_, values, value, [this](const Val& v) {
    LARGE_INTEGER number{};
    number.QuadPart = GetInteger(v, LLONG_MIN, LLONG_MAX);
    return number;
  });
}

// The integer is stored unscaled: 12345 stands for an amount of 1.2345.
ULONG MapiValueData::StoreCurrValues(CY*& values, const Val& value) {
  return StoreNumbers(curr_, values, value, [this](const Val& v) {
    CY amount{};
    amount.int64 = GetInteger(v, LLONG_MIN, LLONG_MAX);
    return amount;
  });
}

// Elements are read as double and then narrowed, so a value such as 0.1 is rounded to the nearest
// float.
ULONG MapiValueData::StoreFlt4Values(float*& values, const Val& value) {
  return StoreNumbers(flt4_, values, value, [this](const Val& v) { return static_cast<float>(GetFloat(v)); });
}

ULONG MapiValueData::StoreFlt8Values(double*& values, const Val& value) {
  return StoreNumbers(flt8_, values, value, [this](const Val& v) { return GetFloat(v); });
}

ULONG MapiValueData::StoreTimeValues(FILETIME*& values, const Val& value) {
  return StoreNumbers(times_, values, value, [this](const Val& v) { return GetFiletime(v); });
}

// The results of the element stores are ignored on purpose: NewGuid zeroed the slots, so an
// element that is no text keeps a zero GUID and the positions still match the input.
ULONG MapiValueData::StoreGuidValues(GUID*& values, const Val& value) {
  DeleteGuidData();
  values = nullptr;
  unsigned count = 0;
  Array<Val> elements = GetMultiple(value, count);
  if (count == 0 || !NewGuid(count)) return 0;
  for (unsigned i = 0; i < count; ++i) StoreGuid(elements[static_cast<int>(i)], i);
  values = guids_;
  return count;
}

// The caller receives the pointer array and not the strings; both belong to this object and go
// together at the next text conversion, single or multiple.
ULONG MapiValueData::StoreAnsiValues(LPSTR*& values, const Val& value) {
  DeleteAnsiData();
  values = nullptr;
  unsigned count = 0;
  Array<Val> elements = GetMultiple(value, count);
  if (count == 0 || !NewAnsi(count)) return 0;
  for (unsigned i = 0; i < count; ++i) StoreAnsi(elements[static_cast<int>(i)], i);
  values = ansiPointers_;
  return count;
}

ULONG MapiValueData::StoreWideValues(LPWSTR*& values, const Val& value) {
  DeleteWideData();
  values = nullptr;
  unsigned count = 0;
  Array<Val> elements = GetMultiple(value, count);
  if (count == 0 || !NewWide(count)) return 0;
  for (unsigned i = 0; i < count; ++i) StoreWide(elements[static_cast<int>(i)], i);
  values = widePointers_;
  return count;
}

// The local size is needed only by the call, since each SBinary entry carries its own count. An
// element that fails stays in place as an entry with no bytes.
ULONG MapiValueData::StoreBlobValues(SBinary*& values, const Val& value) {
  DeleteBlobData();
  values = nullptr;
  unsigned count = 0;
  Array<Val> elements = GetMultiple(value, count);
  if (count == 0 || !NewBlob(count)) return 0;
  for (unsigned i = 0; i < count; ++i) {
    ULONG size = 0;
    StoreBlob(elements[static_cast<int>(i)], i, size);
  }
  values = blobs_;
  return count;
}

// ---- release ----

void MapiValueData::DeleteAnsiData() {
  delete[] ansi_;
  delete[] ansiPointers_;
  ansi_ = nullptr;
  ansiPointers_ = nullptr;
}

void MapiValueData::DeleteWideData() {
  delete[] wide_;
  delete[] widePointers_;
  wide_ = nullptr;
  widePointers_ = nullptr;
}

void MapiValueData::DeleteGuidData() {
  delete[] guids_;
  guids_ = nullptr;
}

// The element buffers have to go before the array that holds their addresses. They are freed
// through blobBuffers_ alone, because the lpb members in blobs_ are the same pointers and would
// free them twice.
void MapiValueData::DeleteBlobData() {
  if (blobBuffers_ != nullptr)
    for (unsigned i = 0; i < blobCount_; ++i) delete[] blobBuffers_[i];
  delete[] blobBuffers_;
  delete[] blobs_;
  blobBuffers_ = nullptr;
  blobs_ = nullptr;
  blobCount_ = 0;
}

void MapiValueData::DeleteInt2() {
  delete[] int2_;
  int2_ = nullptr;
}
void MapiValueData::DeleteInt4() {
  delete[] int4_;
  int4_ = nullptr;
}
void MapiValueData::DeleteInt8() {
  delete[] int8_;
  int8_ = nullptr;
}
void MapiValueData::DeleteFlt4() {
  delete[] flt4_;
  flt4_ = nullptr;
}
void MapiValueData::DeleteFlt8() {
  delete[] flt8_;
  flt8_ = nullptr;
}
void MapiValueData::DeleteCurr() {
  delete[] curr_;
  curr_ = nullptr;
}
void MapiValueData::DeleteTime() {
  delete[] times_;
  times_ = nullptr;
}

// ---- names ----

AnsiStr GetMapiErrorName(LONG code) {
  struct Name {
    ULONG code;
    const char* name;
  };
  static constexpr Name kNames[] = {
      {0x80004002u, "INTERFACE_NOT_SUPPORTED"}, {0x80004005u, "CALL_FAILED"}, {0x80070005u, "NO_ACCESS"},
      {0x8007000Eu, "NOT_ENOUGH_MEMORY"}, {0x80070057u, "INVALID_PARAMETER"},
      {0x80040102u, "NO_SUPPORT"}, {0x80040103u, "BAD_CHARWIDTH"}, {0x80040105u, "STRING_TOO_LONG"},
      {0x80040106u, "UNKNOWN_FLAGS"}, {0x80040107u, "INVALID_ENTRYID"}, {0x80040108u, "INVALID_OBJECT"},
      {0x80040109u, "OBJECT_CHANGED"}, {0x8004010Au, "OBJECT_DELETED"}, {0x8004010Bu, "BUSY"},
      {0x8004010Du, "NOT_ENOUGH_DISK"}, {0x8004010Eu, "NOT_ENOUGH_RESOURCES"}, {0x8004010Fu, "NOT_FOUND"},
      {0x80040110u, "VERSION"}, {0x80040111u, "LOGON_FAILED"}, {0x80040112u, "SESSION_LIMIT"},
      {0x80040113u, "USER_CANCEL"}, {0x80040114u, "UNABLE_TO_ABORT"}, {0x80040115u, "NETWORK_ERROR"},
      {0x80040116u, "DISK_ERROR"}, {0x80040117u, "TOO_COMPLEX"}, {0x80040118u, "BAD_COLUMN"},
      {0x80040119u, "EXTENDED_ERROR"}, {0x8004011Au, "COMPUTED"}, {0x8004011Bu, "CORRUPT_DATA"},
      {0x8004011Cu, "UNCONFIGURED"}, {0x8004011Du, "FAILONEPROVIDER"}, {0x8004011Eu, "UNKNOWN_CPID"},
      {0x8004011Fu, "UNKNOWN_LCID"}, {0x80040120u, "PASSWORD_CHANGE_REQUIRED"}, {0x80040121u, "PASSWORD_EXPIRED"},
      {0x80040122u, "INVALID_WORKSTATION_ACCOUNT"}, {0x80040123u, "INVALID_ACCESS_TIME"},
      {0x80040124u, "ACCOUNT_DISABLED"},
      {0x80040200u, "END_OF_SESSION"}, {0x80040201u, "UNKNOWN_ENTRYID"}, {0x80040202u, "MISSING_REQUIRED_COLUMN"},
      {0x80040301u, "BAD_VALUE"}, {0x80040302u, "INVALID_TYPE"}, {0x80040303u, "TYPE_NO_SUPPORT"},
      {0x80040304u, "UNEXPECTED_TYPE"}, {0x80040305u, "TOO_BIG"}, {0x80040306u, "DECLINE_COPY"},
      {0x80040307u, "UNEXPECTED_ID"},
      {0x80040400u, "UNABLE_TO_COMPLETE"}, {0x80040401u, "TIMEOUT"}, {0x80040402u, "TABLE_EMPTY"},
      {0x80040403u, "TABLE_TOO_BIG"}, {0x80040405u, "INVALID_BOOKMARK"},
      {0x80040500u, "WAIT"}, {0x80040501u, "CANCEL"}, {0x80040502u, "NOT_ME"},
      {0x80040600u, "CORRUPT_STORE"}, {0x80040601u, "NOT_IN_QUEUE"}, {0x80040602u, "NO_SUPPRESS"},
      {0x80040604u, "COLLISION"}, {0x80040605u, "NOT_INITIALIZED"}, {0x80040606u, "NON_STANDARD"},
      {0x80040607u, "NO_RECIPIENTS"}, {0x80040608u, "SUBMITTED"}, {0x80040609u, "HAS_FOLDERS"},
      {0x8004060Au, "HAS_MESSAGES"}, {0x8004060Bu, "FOLDER_CYCLE"},
      {0x80040700u, "AMBIGUOUS_RECIP"},
  };
  // Adding or removing a row stops the build until this count is changed with it.
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == 68, "the published error constants");
  const ULONG value = static_cast<ULONG>(code);
  for (const Name& entry : kNames)
    if (entry.code == value) return entry.name;
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08" PRIX32, value);
  return text;
}

AnsiStr GetMapiTypeName(ULONG type) {
  struct Name {
    ULONG type;
    const char* name;
  };
  static constexpr Name kNames[] = {{0x0002, "I2"},       {0x0003, "I4"},      {0x0004, "R4"},     {0x0005, "R8"},
                                    {0x0006, "CURRENCY"}, {0x0007, "APPTIME"}, {0x000A, "ERROR"},  {0x000B, "BOOLEAN"},
                                    {0x000D, "OBJECT"},   {0x0014, "I8"},      {0x001E, "STRING8"}, {0x001F, "UNICODE"},
                                    {0x0040, "SYSTIME"},  {0x0048, "CLSID"},   {0x0102, "BINARY"}, {0x0103, "PTR"}};
  // The multiple-value bit is removed for the lookup and shown as a suffix: 0x1003 is looked up as
  // 0x0003 and gives "I4[]". The fallback below prints the type with the bit still in it.
  const ULONG single = type & ~MV_FLAG;
  for (const Name& entry : kNames) {
    if (entry.type != single) continue;
    AnsiStr name(entry.name);
    if ((type & MV_FLAG) != 0) name += "[]";
    return name;
  }
  char text[16];
  std::snprintf(text, sizeof(text), "0x%04" PRIX32, type);
  return text;
}

// ---- error description ----

AnsiStr GetMapiErrorDescription(LONG code, IMAPIProp* object, const AnsiStr& message) {
  AnsiStr error;
  AnsiStr component;
  if (object != nullptr) {
    LPMAPIERROR block = nullptr;
    ULONG flags = MAPI_UNICODE;
    HRESULT result = object->GetLastError(code, flags, &block);
    // An object without UTF-16 support is asked once more for 8-bit text. The flags variable is
    // changed along with the request because the lambda below captures it to decide how the
    // strings are to be read.
    if (result == MAPI_E_BAD_CHARWIDTH) {
      flags = 0;
      block = nullptr;
      result = object->GetLastError(code, flags, &block);
    }
    // S_OK may come with no block, when the object has nothing to add; the error's name is then
    // used instead.
    if (result == S_OK && block != nullptr) {
      // The structure declares its strings as LPSTR in both forms, so with MAPI_UNICODE set the
      // pointer has to be reinterpreted as UTF-16.
      auto text = [flags](LPSTR value) {
        if (value == nullptr) return AnsiStr();
        if ((flags & MAPI_UNICODE) != 0) return AnsiStr(reinterpret_cast<const char16_t*>(value));
        return AnsiStr(true, CP_UTF8, CP_ACP, value);
      };
      error = text(block->lpszError);
      component = text(block->lpszComponent);
      // MAPI allocated the block, so MAPIFreeBuffer has to release it, and only after both texts
      // have been copied out.
      MAPIFreeBuffer(block);
    }
  }
  if (error.GetLen() != 0) error = QivGuiBase::CleanStrPunct(error);
  // The length is tested again because the cleaning may leave nothing. With the message "Save", no
  // error text, code 0x8004010F and the component "Store", the result is "Save, NOT_FOUND, Store".
  if (error.GetLen() == 0) error = GetMapiErrorName(code);
  if (component.GetLen() != 0) {
    error += ", ";
    error += component;
  }
  if (message.GetLen() == 0) return error;
  AnsiStr result(message);
  result += ", ";
  result += error;
  return result;
}

}  // namespace QivTP
