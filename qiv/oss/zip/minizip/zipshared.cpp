/*
 * Gives minizip its file access through a table of callbacks, and converts names, paths and result
 * codes between minizip's form and the one the back end uses. Each file minizip opens is one
 * ZipStream: OpenFile creates it, the other callbacks get it as their stream argument, and
 * CloseFileFn writes what is still gathered and frees it. A reading handle's table also carries a
 * ZipReadShift, through which SeekFile moves the seeks of an entry and reports where they went;
 * the shared table carries null there and leaves offsets alone.
 */
#include "qiv/oss/zip/minizip/zipshared_internal.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

namespace QivOssZip {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::SetErrorMessage;
using QivGuiBase::WideStr;

namespace {

// One open archive file: the handle and the last failure, which minizip asks for separately. A file
// opened for reading has two read windows: minizip reads the headers a byte at a time, which would be
// one system call per byte, and it goes back and forth between the central directory and the local
// headers, which one window would fetch anew at every turn. The archive cannot change meanwhile
// (reading shares no writing), so the windows stay valid across seeks. A file opened for writing gathers minizip's small writes (a
// header goes field by field) and writes them out before any seek, read, tell of the handle or
// close.
constexpr DWORD kReadBuffer = 65536;
constexpr DWORD kWriteBuffer = 65536;

// Just one of buffer and pending is set, depending on the mode, and the callbacks tell reading
// from writing by which one it is.
struct ZipStream {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Holds the last failure; a later success does not clear it.
  int error = 0;
  unsigned char* buffer = nullptr;  // read mode only: the two windows, one after the other
  unsigned long long windowStart[2] = {0, 0};
  DWORD windowLength[2] = {0, 0};
  unsigned lastUsed = 0;
  // Runs ahead of or behind filePosition while reads are served from the windows; Align brings the
  // handle to it before a real read.
  unsigned long long position = 0;  // where minizip reads next
  unsigned long long filePosition = 0;  // where the handle stands
  unsigned char* pending = nullptr;  // write modes only: bytes not yet written at filePosition
  DWORD pendingLength = 0;
};

// Writes the gathered bytes; false (the bytes dropped, the error kept) when that fails.
bool Flush(ZipStream* stream) {
  // WriteFile may take fewer bytes than offered, so the loop goes on from where it stopped. A
  // reading stream has nothing pending and gets true at once.
  DWORD at = 0;
  while (at < stream->pendingLength) {
    DWORD done = 0;
    // Writing nothing counts as failure even when the call succeeds, as the loop would otherwise
    // never end.
    if (!WriteFile(stream->handle, stream->pending + at, stream->pendingLength - at, &done, nullptr) || done == 0) {
      stream->error = static_cast<int>(done == 0 && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError());
      stream->pendingLength = 0;
      return false;
    }
    at += done;
    stream->filePosition += done;
  }
  stream->pendingLength = 0;
  return true;
}

// Moves the handle to the stream's position when it stands elsewhere.
bool Align(ZipStream* stream) {
  // Reads that follow one another find the handle in place already and need no seek.
  if (stream->filePosition == stream->position) return true;
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(stream->position);
  if (!SetFilePointerEx(stream->handle, distance, nullptr, FILE_BEGIN)) {
    stream->error = static_cast<int>(GetLastError());
    return false;
  }
  stream->filePosition = stream->position;
  return true;
}

voidpf ZCALLBACK OpenFile(voidpf table, const void* name, int mode) {
  if (name == nullptr) return nullptr;
  DWORD access = 0, share = 0, disposition = 0;
  const bool reading = (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ;
  if (reading) {
    access = GENERIC_READ;
    // Others may read, rename or delete the file, but not write to it.
    share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    disposition = OPEN_EXISTING;
  } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = OPEN_EXISTING;
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = CREATE_ALWAYS;
  } else {
    return nullptr;
  }
  HANDLE handle = CreateFileW(static_cast<LPCWSTR>(name), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // Both blocks are requested before either is checked, so one clean-up covers each combination of
  // failures.
  void* block = QivGuiBase::AllocParticle(sizeof(ZipStream));
  void* buffer = QivGuiBase::AllocMemory(reading ? 2 * kReadBuffer : kWriteBuffer);
  if (block == nullptr || buffer == nullptr) {
    if (block != nullptr) QivGuiBase::FreeParticle(sizeof(ZipStream), block);
    if (buffer != nullptr) QivGuiBase::FreeMemory(buffer);
    CloseHandle(handle);
    // Set after CloseHandle, which might change it, so that Zip::Open reports the lack of memory.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* stream = new (block) ZipStream();
  stream->handle = handle;
  if (reading)
    stream->buffer = static_cast<unsigned char*>(buffer);
  else
    stream->pending = static_cast<unsigned char*>(buffer);
  // The first argument is the table's opaque pointer. Storing the stream there lets CheckSpans
  // read central records through the same file.
  if (auto* shift = static_cast<ZipReadShift*>(table); shift != nullptr) shift->stream = stream;
  return stream;
}

uLong ZCALLBACK ReadFileFn(voidpf, voidpf opaque, void* buffer, uLong size) {
  auto* stream = static_cast<ZipStream*>(opaque);
  if (stream == nullptr) return 0;
  // minizip never asks for more than a 32-bit count at once.
  if (size > 0xFFFFFFFFul) {
    stream->error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  // Without windows this is a writing stream. Its gathered bytes go out first, so that the handle
  // stands where minizip believes it is and the read sees them.
  if (stream->buffer == nullptr) {
    if (!Flush(stream)) return 0;
    DWORD done = 0;
    if (!ReadFile(stream->handle, buffer, static_cast<DWORD>(size), &done, nullptr)) {
      stream->error = static_cast<int>(GetLastError());
      return 0;
    }
    stream->filePosition += done;
    return done;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  uLong total = 0;
  while (total < size) {
    int hit = -1;
    // Both windows may cover the position; either one serves, since the file does not change while
    // it is open for reading.
    for (int w = 0; w < 2; ++w)
      if (stream->position >= stream->windowStart[w] &&
          stream->position < stream->windowStart[w] + stream->windowLength[w])
        hit = w;
    if (hit >= 0) {
      // With window 1 starting at 65536 and full, position 70000 has 61072 bytes available, which
      // begin 4464 bytes into the window.
      const unsigned long long available = stream->windowStart[hit] + stream->windowLength[hit] - stream->position;
      const uLong n = static_cast<uLong>(available < size - total ? available : size - total);
      std::memcpy(out + total, stream->buffer + hit * kReadBuffer + (stream->position - stream->windowStart[hit]), n);
      total += n;
      stream->position += n;
      stream->lastUsed = static_cast<unsigned>(hit);
      continue;
    }
    if (!Align(stream)) return total;
    DWORD done = 0;
    // The windows keep their contents, so headers already fetched stay at hand. A short result
    // ends the read and is returned as it is.
    if (size - total >= kReadBuffer) {
      // Large reads go straight into the caller's memory.
      if (!ReadFile(stream->handle, out + total, static_cast<DWORD>(size - total), &done, nullptr)) {
        stream->error = static_cast<int>(GetLastError());
        return total;
      }
      stream->position += done;
      stream->filePosition += done;
      total += done;
      break;
    }
    // The window not used last takes the bytes from here on.
    const unsigned w = 1 - stream->lastUsed;
    if (!ReadFile(stream->handle, stream->buffer + w * kReadBuffer, kReadBuffer, &done, nullptr)) {
      // The failed read may have overwritten part of the window, so it must not match any position
      // any more.
      stream->windowLength[w] = 0;
      stream->error = static_cast<int>(GetLastError());
      return total;
    }
    // Only the handle has moved; the next turn of the loop finds the position inside this window
    // and copies from it.
    stream->windowStart[w] = stream->position;
    stream->windowLength[w] = done;
    stream->filePosition += done;
    stream->lastUsed = w;
    if (done == 0) break;  // the end of the file
  }
  return total;
}

uLong ZCALLBACK WriteFileFn(voidpf, voidpf opaque, const void* buffer, uLong size) {
  auto* stream = static_cast<ZipStream*>(opaque);
  if (stream == nullptr || stream->pending == nullptr) return 0;
  if (size > 0xFFFFFFFFul) {
    stream->error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  // Gathered bytes go out before new ones that no longer fit, which keeps the order in the file:
  // 65000 pending and 1000 new exceed 65536.
  if (stream->pendingLength + size > kWriteBuffer && !Flush(stream)) return 0;
  // A write as large as the buffer or larger goes straight to the file. Nothing is pending by
  // then, as any pending byte would have forced the flush above.
  if (size < kWriteBuffer) {
    std::memcpy(stream->pending + stream->pendingLength, buffer, size);
    stream->pendingLength += static_cast<DWORD>(size);
    return size;
  }
  DWORD done = 0;
  if (!WriteFile(stream->handle, buffer, static_cast<DWORD>(size), &done, nullptr)) {
    stream->error = static_cast<int>(GetLastError());
    return 0;
  }
  stream->filePosition += done;
  return done;
}

// In the write modes the gathered bytes count as written: a handle at 1000 with 30 bytes pending
// reports 1030.
ZPOS64_T ZCALLBACK TellFile(voidpf, voidpf opaque) {
  auto* stream = static_cast<ZipStream*>(opaque);
  if (stream == nullptr) return static_cast<ZPOS64_T>(-1);
  if (stream->buffer != nullptr) return stream->position;
  // Every move of the handle is this stream's own, so its place is known without asking.
  return stream->filePosition + stream->pendingLength;
}

long ZCALLBACK SeekFile(voidpf table, voidpf opaque, ZPOS64_T offset, int origin) {
  auto* stream = static_cast<ZipStream*>(opaque);
  if (stream == nullptr) return -1;
  if (auto* shift = static_cast<ZipReadShift*>(table); shift != nullptr && origin == ZLIB_FILEFUNC_SEEK_SET) {
    // The first absolute seek after OpenCurrent arms the shift sets the distance. If minizip aims
    // at 4294967295 and the true header is at 5000000000, the distance is 705032705, and a later
    // seek to 4294967330 lands at 5000000035.
    if (shift->armed) {
      // Unsigned: the distance wraps either way and comes back when added.
      shift->delta = shift->header - offset;
      shift->armed = false;
      shift->active = true;
    }
    if (shift->active) offset += shift->delta;
    // Holds the target after the shift; CheckSpans takes the number of bytes before the archive
    // from it.
    shift->seeked = offset;
  }
  DWORD method = FILE_BEGIN;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_CUR: method = FILE_CURRENT; break;
    case ZLIB_FILEFUNC_SEEK_END: method = FILE_END; break;
    case ZLIB_FILEFUNC_SEEK_SET: method = FILE_BEGIN; break;
    default: return -1;
  }
  // A seek from the end needs the file's size, so that one goes to the handle.
  if (stream->buffer != nullptr && method != FILE_END) {
    // Only the position moves; the next read fetches what it needs.
    stream->position = method == FILE_BEGIN ? offset : stream->position + offset;
    return 0;
  }
  // The gathered bytes belong at the old place and must be written before the handle leaves it.
  if (!Flush(stream)) return -1;
  LARGE_INTEGER distance{}, reached{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(stream->handle, distance, &reached, method)) {
    stream->error = static_cast<int>(GetLastError());
    return -1;
  }
  stream->position = stream->filePosition = static_cast<unsigned long long>(reached.QuadPart);
  return 0;
}

int ZCALLBACK CloseFileFn(voidpf, voidpf opaque) {
  auto* stream = static_cast<ZipStream*>(opaque);
  if (stream == nullptr) return -1;
  // The handle and memory are released even if this flush fails. The failure still gives -1, which
  // is how minizip learns of a write that went wrong after it was accepted.
  const bool flushed = Flush(stream);
  const BOOL closed = CloseHandle(stream->handle);
  if (stream->buffer != nullptr) QivGuiBase::FreeMemory(stream->buffer);
  if (stream->pending != nullptr) QivGuiBase::FreeMemory(stream->pending);
  // The object was built in place in particle memory, so its destructor is called by hand before
  // the block goes back.
  stream->~ZipStream();
  QivGuiBase::FreeParticle(sizeof(ZipStream), stream);
  return closed && flushed ? 0 : -1;
}

int ZCALLBACK ErrorFile(voidpf, voidpf opaque) {
  auto* stream = static_cast<ZipStream*>(opaque);
  return stream != nullptr ? stream->error : -1;
}

zlib_filefunc64_def g_filefunc;
std::atomic<bool> g_filefuncReady{false};

HRESULT MessageResult(const char* text) {
  QivGuiBase::SetErrorMessage(AnsiStr(text));
  return HrFromLastError();
}

}  // namespace

// Fills the shared table once. The acquire load pairs with the release store below, so a thread
// that sees the flag set also sees the finished table and needs no lock.
const zlib_filefunc64_def* GetZipFileFunctions() {
  if (g_filefuncReady.load(std::memory_order_acquire)) return &g_filefunc;
  QivGuiBase::TimedCriticalSection& lock = QivGuiBase::GetLazyStaticLock();
  lock.Enter(AnsiStr("zlib_filefunc64_def s_filefunc"));
  // Asked again under the lock, as another thread may have filled the table while this one waited.
  if (!g_filefuncReady.load(std::memory_order_relaxed)) {
    g_filefunc.zopen64_file = &OpenFile;
    g_filefunc.zread_file = &ReadFileFn;
    g_filefunc.zwrite_file = &WriteFileFn;
    g_filefunc.ztell64_file = &TellFile;
    g_filefunc.zseek64_file = &SeekFile;
    g_filefunc.zclose_file = &CloseFileFn;
    g_filefunc.zerror_file = &ErrorFile;
    g_filefunc.opaque = nullptr;
    g_filefuncReady.store(true, std::memory_order_release);
  }
  lock.Leave();
  return &g_filefunc;
}

zlib_filefunc64_def ShiftingZipFileFunctions(ZipReadShift* shift) {
  // Works on a copy so that the shared table keeps its null pointer. The shift must outlive every
  // handle opened with the result.
  zlib_filefunc64_def table = *GetZipFileFunctions();
  table.opaque = shift;
  return table;
}

bool Zip64HeaderOffset(const std::string& extra, const unz_file_info64& info, unsigned long long& offset) {
  // The field holds, in this order, the values whose 32-bit fields are all ones: the uncompressed
  // size, the compressed size and the local header's offset.
  const size_t skip = 8 * ((info.uncompressed_size == 0xFFFFFFFFull ? 1 : 0) + (info.compressed_size == 0xFFFFFFFFull ? 1 : 0));
  size_t at = 0;
  const auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(extra[i])); };
  while (at + 4 <= extra.size()) {
    const unsigned id = byte(at) | (byte(at + 1) << 8);
    const size_t length = byte(at + 2) | (byte(at + 3) << 8);
    if (length > extra.size() - at - 4) return false;
    if (id == 1) {
      // Two sizes at all ones put the offset at bytes 16 to 23 of the data, so 24 bytes are
      // needed. A shorter field holds no offset, and the header is then sought where minizip
      // places it.
      if (length < skip + 8) return false;
      offset = 0;
      for (unsigned i = 0; i < 8; ++i) offset |= static_cast<unsigned long long>(byte(at + 4 + skip + i)) << (8 * i);
      return true;
    }
    at += 4 + length;
  }
  return false;
}

// Error 5 becomes 0x80070005, while no error gives S_OK.
HRESULT HrFromLastError() {
  const DWORD error = GetLastError();
  return error == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

// For callers that already know something failed: a last error of zero must not turn into success.
HRESULT HrFromLastErrorOrFail() {
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

HRESULT HrFromUnzResult(int result) {
  switch (result) {
    case UNZ_OK: return S_OK;
    case UNZ_ERRNO: return MessageResult("Unzip error");
    case UNZ_END_OF_LIST_OF_FILE: return STG_E_NOMOREFILES;
    case UNZ_PARAMERROR: return E_INVALIDARG;
    case UNZ_BADZIPFILE: return MessageResult("Bad ZIP file");
    case UNZ_INTERNALERROR: return MessageResult("Internal error");
    // The same code that the extraction gives for data shorter than declared, so both kinds of
    // damage look alike to a caller.
    case UNZ_CRCERROR: return static_cast<HRESULT>(0x80070017u);
    default: return E_FAIL;
  }
}

HRESULT HrFromZipResult(int result) {
  switch (result) {
    case ZIP_OK: return S_OK;
    case ZIP_ERRNO: return MessageResult("Zip error");
    case ZIP_PARAMERROR: return E_INVALIDARG;
    case ZIP_BADZIPFILE: return MessageResult("Bad ZIP file");
    case ZIP_INTERNALERROR: return MessageResult("Internal error");
    default: return E_FAIL;
  }
}

// On entry utf8 tells whether the name is to be UTF-8 anyway; on return it tells which form the
// bytes have. A name goes out in code page 850 only if every character exists there: "é" becomes
// the byte 0x82, while "€" keeps the whole name in UTF-8.
AnsiStr EncodeEntryName(const AnsiStr& name, bool& utf8) {
  if (utf8) return name;
  const int length = static_cast<int>(name.GetLen());
  // Handled first because the conversion call fails on a length of zero.
  if (length == 0) {
    utf8 = true;
    return name;
  }
  const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.GetStr(), length, nullptr, 0);
  if (wideLength <= 0) {
    utf8 = true;
    return name;
  }
  std::u16string wide(static_cast<size_t>(wideLength), u'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.GetStr(), length, wide.data(), wideLength);
  BOOL usedDefault = FALSE;
  // WC_NO_BEST_FIT_CHARS makes a character without an exact match count as missing; a similar one
  // would otherwise take its place and the name would read back differently.
  const int n = WideCharToMultiByte(850, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, nullptr, 0, nullptr, &usedDefault);
  if (n <= 0 || usedDefault) {
    utf8 = true;
    return name;
  }
  std::string bytes(static_cast<size_t>(n), '\0');
  usedDefault = FALSE;
  WideCharToMultiByte(850, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, bytes.data(), n, nullptr, &usedDefault);
  // A zero byte would end the name early wherever it is read as a C string.
  if (usedDefault || bytes.find('\0') != std::string::npos) {
    utf8 = true;
    return name;
  }
  return AnsiStr(bytes.data(), static_cast<unsigned>(n));
}

// The reverse of EncodeEntryName: bytes of an entry without the UTF-8 flag are taken as code page
// 850, so 0x82 becomes "é". A name that does not convert comes back empty.
AnsiStr DecodeEntryName(const char* bytes, unsigned length, bool utf8) {
  if (bytes == nullptr || length == 0) return AnsiStr();
  if (utf8) return AnsiStr(bytes, length);
  const int n = MultiByteToWideChar(850, 0, bytes, static_cast<int>(length), nullptr, 0);
  if (n <= 0) return AnsiStr();
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(850, 0, bytes, static_cast<int>(length), wide.data(), n);
  return AnsiStr(wide.data(), static_cast<unsigned>(n));
}

bool IsDirectoryEntry(const unz_file_info64& info, const AnsiStr& name) {
  const unsigned n = name.GetLen();
  // An entry with data is a file even if its name ends in a slash.
  if (info.uncompressed_size != 0 || n == 0) return false;
  const char last = name.GetStr()[n - 1];
  return last == '/' || last == '\\';
}

HRESULT InvalidEntryName(const AnsiStr& name) {
  SetErrorMessage(AnsiStr("Invalid entry name \"").Append(name).Append("\""));
  return QivGuiBase::kErrorMessageHResult;
}

// Returns the name as a path with single backslashes, or an empty string if it could lead outside
// the target: "docs\a//b.txt" gives "docs\a\b.txt".
std::u16string RelativeEntryPath(const AnsiStr& name) {
  std::string text(name.GetStr(), name.GetLen());
  for (char& c : text)
    if (c == '\\') c = '/';
  // A leading slash would make the path absolute, and a colon could name a drive or an alternate
  // stream.
  if (text.empty() || text[0] == '/' || text.find(':') != std::string::npos) return std::u16string();
  std::string relative;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    // The whole name is refused; "a/../b" is not shortened to "b".
    if (part == "." || part == "..") return std::u16string();
    if (!part.empty()) {
      if (!relative.empty()) relative += '\\';
      relative += part;
    }
    start = end + 1;
  }
  if (relative.empty()) return std::u16string();
  const WideStr wide{AnsiStr(relative.c_str(), static_cast<unsigned>(relative.size()))};
  return std::u16string(wide.GetStr(), wide.GetLen());
}

TargetHandle::TargetHandle(const Directory& target) {
  const WideStr path(target.GetName());
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory. No access rights are
  // requested, as the handle serves as the base for creating files and directories beneath it. A
  // failure shows in IsValid, which callers check first.
  handle_ = CreateFileW(reinterpret_cast<LPCWSTR>(path.GetStr()), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

TargetHandle::~TargetHandle() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

}  // namespace QivOssZip
