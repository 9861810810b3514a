/*
 * Reads and writes the little state that lets a blob download resume or be reused, and checks the
 * range a server claims to have sent. Clean points are built in memory and written in one go;
 * reading maps the file and hands the bytes to a parser that knows nothing of files. Both parsers
 * collect into locals and assign the caller's outputs only when everything has passed, so a
 * refusal leaves them as they were. Names are derived from item key and local id alone, so a later
 * call finds the files again.
 */
#include "clients/online/wincx/server/blobstate.h"

#include <cstring>
#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/server/cxupload.h"
#include "plat/file.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/strings/widestr.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// 2^64 - 1 has 20 digits. Leading zeros count too, so a number padded to 21 digits is refused even
// when its value is small.
constexpr size_t kMaxDigits = 20;
// A clean point's dates and hash are short; a longer text is no file this client wrote.
constexpr size_t kMaxCleanPointText = 65536;

// Digits at text[at...] up to the stop character (or the end when stop is 0) into value; false for
// none, more than 20, or a value above 2^64 - 1.
bool ReadNumber(const char* text, size_t length, size_t& at, char stop, uint64_t& value) {
  const size_t start = at;
  value = 0;
  while (at < length && text[at] >= '0' && text[at] <= '9') {
    if (at - start >= kMaxDigits) return false;
    const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
    // Tests before multiplying, since the product itself could wrap. After 1844674407370955161 a
    // digit 5 passes and gives 2^64 - 1, while a digit 6 lowers the limit to 1844674407370955160
    // and is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    ++at;
  }
  if (at == start) return false;
  // A stop of 0 asks for the end of the text, not for a zero character, so even a trailing blank
  // makes the value fail.
  if (stop == '\0') return at == length;
  if (at >= length || text[at] != stop) return false;
  ++at;
  return true;
}

void PutLittleEndian(unsigned char* out, uint64_t value) {
  // Shifting instead of copying memory makes the file the same on any host byte order: 10 becomes
  // 0a followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t GetLittleEndian(const unsigned char* in) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

}  // namespace

bool ParseContentRange(const char* value, size_t length, uint64_t& first, uint64_t& last, uint64_t& total) {
  static constexpr char kUnit[] = "bytes ";
  constexpr size_t kUnitLength = sizeof kUnit - 1;
  // The length is compared first, so memcmp never reads past a short value.
  if (value == nullptr || length < kUnitLength || std::memcmp(value, kUnit, kUnitLength) != 0) return false;
  size_t at = kUnitLength;
  uint64_t a = 0, b = 0, c = 0;
  if (!ReadNumber(value, length, at, '-', a) || !ReadNumber(value, length, at, '/', b) ||
      !ReadNumber(value, length, at, '\0', c))
    return false;
  // A range that ends before it starts or past the whole is no range of this blob.
  if (a > b || b >= c) return false;
  first = a;
  last = b;
  total = c;
  return true;
}

bool ParseContentRange(const AnsiStr& value, uint64_t& first, uint64_t& last, uint64_t& total) {
  return ParseContentRange(value.GetStr(), value.GetLen(), first, last, total);
}

HRESULT ParseCleanPoint(const unsigned char* bytes, size_t size, CleanPoint& point) {
  const HRESULT invalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  if (bytes == nullptr) return invalid;
  size_t at = 0;
  const auto text = [&](AnsiStr& out) {
    // The search covers at most 65537 bytes: a text of 65536 and its zero byte. The subtraction
    // cannot wrap, because at moves only over bytes already found to be there.
    const size_t room = size - at < kMaxCleanPointText + 1 ? size - at : kMaxCleanPointText + 1;
    const void* zero = at < size ? std::memchr(bytes + at, 0, room) : nullptr;
    if (zero == nullptr) return false;
    const size_t length = static_cast<size_t>(static_cast<const unsigned char*>(zero) - (bytes + at));
    out = AnsiStr(reinterpret_cast<const char*>(bytes + at), static_cast<unsigned>(length));
    at += length + 1;
    return true;
  };
  const auto number = [&](uint64_t& out) {
    if (size - at < 8) return false;
    out = GetLittleEndian(bytes + at);
    at += 8;
    return true;
  };
  CleanPoint read;
  // The calls run from left to right and stop at the first failure, so their order is the layout
  // of the file. Bytes behind the last text are not looked at.
  if (!number(read.size) || !text(read.hash) || !number(read.blobTime) || !text(read.contentDate) ||
      !text(read.lastChanged))
    return invalid;
  point = read;
  return S_OK;
}

HRESULT WriteDownloadStateFile(const QivGuiBase::File& file, const void* bytes, size_t size) {
  // WriteFile takes a 32-bit count; a larger size would be cut by the cast below.
  if (size > 0xFFFFFFFFull) return E_INVALIDARG;
  const QivGuiBase::WideStr name(file.GetName());
  HANDLE handle = CreateFileW(name.GetStr(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const HRESULT hr = KroBase::HrFromSystem();
    // A system error code of 0 would turn into a success, so E_FAIL stands in for it.
    return FAILED(hr) ? hr : E_FAIL;
  }
  DWORD put = 0;
  // For size 0 nothing is written, and CREATE_ALWAYS leaves an empty file. Fewer bytes put than
  // asked for count as a failure too.
  const bool written = size == 0 || (WriteFile(handle, bytes, static_cast<DWORD>(size), &put, nullptr) && put == size);
  // The error is fetched before CloseHandle, which may set another one.
  const HRESULT failed = written ? S_OK : KroBase::HrFromSystem();
  const bool closed = CloseHandle(handle) != FALSE;
  if (!written) return FAILED(failed) ? failed : E_FAIL;
  return closed ? S_OK : KroBase::HrFromSystem();
}

HRESULT WriteCleanPoint(const QivGuiBase::File& file, const CleanPoint& point) {
  std::string bytes;
  unsigned char number[8];
  PutLittleEndian(number, point.size);
  bytes.append(reinterpret_cast<const char*>(number), sizeof number);
  bytes.append(point.hash.GetStr(), point.hash.GetLen()).push_back('\0');
  PutLittleEndian(number, point.blobTime);
  bytes.append(reinterpret_cast<const char*>(number), sizeof number);
  bytes.append(point.contentDate.GetStr(), point.contentDate.GetLen()).push_back('\0');
  bytes.append(point.lastChanged.GetStr(), point.lastChanged.GetLen()).push_back('\0');
  return WriteDownloadStateFile(file, bytes.data(), bytes.size());
}

HRESULT ReadCleanPoint(const QivGuiBase::File& file, CleanPoint& point) {
  QivGuiBase::MemoryFile memory;
  if (!memory.Open(file)) {
    const HRESULT hr = KroBase::HrFromSystem();
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Parsing has to end before Close, as the bytes belong to the open mapping.
  const HRESULT hr = ParseCleanPoint(static_cast<const unsigned char*>(memory.GetPtr()),
                                     static_cast<size_t>(memory.GetCapacity()), point);
  memory.Close();
  return hr;
}

AnsiStr DownloadStateName(const AnsiStr& itemKey, uint64_t localId) {
  std::string key(itemKey.GetStr(), itemKey.GetLen());
  // Done before SyncStateKey, so a key whose only unusual character is ':' stays readable instead
  // of being hashed.
  for (char& c : key)
    if (c == ':') c = '-';
  const AnsiStr named = SyncStateKey(AnsiStr(key.c_str(), static_cast<unsigned>(key.size())));
  // The id is added after any hashing and so stays readable: "ws:obj" with id 7 gives "ws-obj-7".
  return QivGuiBase::FmtArgs("%s-%llu", named.GetStr(), static_cast<unsigned long long>(localId));
}

}  // namespace CX
