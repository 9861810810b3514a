// SHCreateStreamOnFileEx: a stream over a file handle of CreateFileW. See plat/shlwapi.h.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plat/com.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/shlwapi.h"
#include "plat/sync.h"

namespace {

// The last error has to be read straight after the failing call, before another call replaces it.
// An error of 0 becomes E_FAIL, because HRESULT_FROM_WIN32(0) is S_OK and a failure would then
// read as success.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// A failed write as streams report it: a full disk apart from the rest.
HRESULT WriteFailure() {
  const DWORD error = GetLastError();
  if (error == ERROR_DISK_FULL) return STG_E_MEDIUMFULL;
  return error == 0 ? STG_E_WRITEFAULT : HRESULT_FROM_WIN32(error);
}

// Owns the file handle and the malloc'ed path, and frees both when the last reference goes. The
// seek position is that of the handle itself, so Read, Write, Seek and CopyTo all move the same
// one.
class FileStream final : public IStream {
 public:
  FileStream(HANDLE handle, char16_t* path, size_t length, DWORD mode)
      : handle_(handle), path_(path), length_(length), mode_(mode) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because count_ is gone once the object is deleted.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    // Access is a number in the low two bits, not a set of flags: STGM_READ is 0, STGM_WRITE 1,
    // STGM_READWRITE 2. It must be compared as a whole, since a bit test for STGM_READ could never
    // match.
    if ((mode_ & 3u) == STGM_WRITE) return STG_E_ACCESSDENIED;
    DWORD read = 0;
    if (ReadFile(handle_, pv, cb, &read, nullptr) == FALSE) return LastErrorResult();
    if (pcbRead != nullptr) *pcbRead = read;
    // The end of the file is no error: asking for 8 bytes with 3 left gives a count of 3 and
    // S_FALSE, and the next call a count of 0 and S_FALSE.
    return read < cb ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten != nullptr) *pcbWritten = 0;
    if (pv == nullptr) return STG_E_INVALIDPOINTER;
    if ((mode_ & 3u) == STGM_READ) return STG_E_ACCESSDENIED;
    DWORD written = 0;
    if (WriteFile(handle_, pv, cb, &written, nullptr) == FALSE) return WriteFailure();
    if (pcbWritten != nullptr) *pcbWritten = written;
    // A write that succeeds but falls short counts as a full medium; the count is stored first, so
    // the caller learns how much went in.
    return written < cb ? STG_E_MEDIUMFULL : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    DWORD method;
    switch (origin) {
      case STREAM_SEEK_SET: method = FILE_BEGIN; break;
      case STREAM_SEEK_CUR: method = FILE_CURRENT; break;
      case STREAM_SEEK_END: method = FILE_END; break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LARGE_INTEGER at;
    if (SetFilePointerEx(handle_, move, &at, method) == FALSE) return STG_E_INVALIDFUNCTION;
    if (newPosition != nullptr) newPosition->QuadPart = static_cast<ULONGLONG>(at.QuadPart);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    if ((mode_ & 3u) == STGM_READ) return STG_E_ACCESSDENIED;
    // A larger value would turn negative in the cast to LONGLONG below.
    if (size.QuadPart > 0x7FFFFFFFFFFFFFFFull) return STG_E_INVALIDFUNCTION;
    // The position stays where it was, as a stream's SetSize leaves the seek pointer alone.
    LARGE_INTEGER zero{};
    LARGE_INTEGER at{};
    // A move by zero from the current position changes nothing and reports where the position is.
    if (SetFilePointerEx(handle_, zero, &at, FILE_CURRENT) == FALSE) return STG_E_INVALIDFUNCTION;
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size.QuadPart);
    // SetEndOfFile cuts or extends at the current position, so the position has to go to the new
    // end first.
    if (SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) == FALSE) return STG_E_INVALIDFUNCTION;
    const BOOL cut = SetEndOfFile(handle_);
    // The error is read before the position is put back, as that call may change the last error.
    const HRESULT result = cut != FALSE ? S_OK : WriteFailure();
    SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN);
    return result;
  }
  // Copies from the current position through this stream's own Read, so a write-only stream is
  // refused there. Both totals are reported on failure too, and the S_FALSE of a short read
  // becomes S_OK.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    unsigned char buffer[65536];
    ULONGLONG readTotal = 0, writtenTotal = 0;
    HRESULT result = S_OK;
    while (readTotal < cb.QuadPart) {
      const ULONGLONG rest = cb.QuadPart - readTotal;
      // The comparison is made in 64 bits before narrowing: a cb of 70000 asks for 65536 and then
      // 4464. A cb beyond the file's end simply copies up to the end.
      const ULONG ask = rest < sizeof(buffer) ? static_cast<ULONG>(rest) : static_cast<ULONG>(sizeof(buffer));
      ULONG got = 0;
      result = Read(buffer, ask, &got);
      if (FAILED(result)) break;
      readTotal += got;
      if (got == 0) break;
      ULONG put = 0;
      result = target->Write(buffer, got, &put);
      // Added before the result is tested, so that a partly failed write still counts.
      writtenTotal += put;
      if (FAILED(result) || got < ask) break;
    }
    if (pcbRead != nullptr) pcbRead->QuadPart = readTotal;
    if (pcbWritten != nullptr) pcbWritten->QuadPart = writtenTotal;
    return FAILED(result) ? result : S_OK;
  }
  // Writes go straight to the file: a commit only asks the system to keep them.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override {
    // FlushFileBuffers needs a handle with write access, so a read-only stream skips it and
    // succeeds.
    if ((mode_ & 3u) != STGM_READ && FlushFileBuffers(handle_) == FALSE) return WriteFailure();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flags) override {
    if (statstg == nullptr) return STG_E_INVALIDPOINTER;
    if (flags != STATFLAG_DEFAULT && flags != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle_, &info) == FALSE) return LastErrorResult();
    // Zeroing leaves pwcsName null for STATFLAG_NONAME and when the name's allocation fails.
    memset(statstg, 0, sizeof(*statstg));
    statstg->type = STGTY_STREAM;
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    statstg->cbSize.QuadPart = (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    statstg->mtime = info.ftLastWriteTime;
    statstg->ctime = info.ftCreationTime;
    statstg->atime = info.ftLastAccessTime;
    statstg->grfMode = mode_;
    if (flags == STATFLAG_DEFAULT) {
      // The caller frees the name with CoTaskMemFree, which releases the C run time's blocks.
      auto* name = static_cast<char16_t*>(malloc((length_ + 1) * sizeof(char16_t)));
      if (name == nullptr) return STG_E_INSUFFICIENTMEMORY;
      memcpy(name, path_, (length_ + 1) * sizeof(char16_t));
      statstg->pwcsName = name;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override {
    if (stream != nullptr) *stream = nullptr;
    return E_NOTIMPL;
  }

 private:
  // Private, so that the object can only end through Release.
  ~FileStream() {
    CloseHandle(handle_);
    free(path_);
  }

  // Starts at 1: that reference belongs to the caller who receives the new stream.
  std::atomic<ULONG> count_{1};
  HANDLE handle_;
  char16_t* path_;
  size_t length_;
  DWORD mode_;
};

}  // namespace

// Opens a file that already exists; nothing here creates or empties one. The path copy and the
// handle belong to this function until the FileStream takes them over, so each failure before that
// frees what has been acquired.
extern "C" HRESULT WINAPI SHCreateStreamOnFileEx(LPCWSTR file, DWORD mode, DWORD attributes, BOOL create,
                                                 IStream* templateStream, IStream** stream) {
  (void)attributes;
  if (stream == nullptr) return E_POINTER;
  *stream = nullptr;
  if (file == nullptr) return E_INVALIDARG;
  const DWORD access = mode & 3u;
  if (access == 3u || create != FALSE || templateStream != nullptr ||
      (mode & (STGM_CREATE | STGM_TRANSACTED | STGM_DELETEONRELEASE | STGM_CONVERT)) != 0)
    return E_INVALIDARG;
  DWORD share;
  // Sharing is a number in bits 4 to 6 that says what others are denied, while CreateFileW wants
  // what they are allowed. A field of 0 counts as STGM_SHARE_DENY_NONE.
  switch (mode & 0x70u) {
    case STGM_SHARE_EXCLUSIVE: share = 0; break;
    case STGM_SHARE_DENY_READ: share = FILE_SHARE_WRITE | FILE_SHARE_DELETE; break;
    // FILE_SHARE_DELETE is left out as well, so others cannot open the file for deletion or
    // renaming either.
    case STGM_SHARE_DENY_WRITE: share = FILE_SHARE_READ; break;
    case 0:
    case STGM_SHARE_DENY_NONE: share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE; break;
    default: return E_INVALIDARG;
  }
  size_t length = 0;
  while (file[length] != 0) ++length;
  auto* path = static_cast<char16_t*>(malloc((length + 1) * sizeof(char16_t)));
  if (path == nullptr) return E_OUTOFMEMORY;
  memcpy(path, file, (length + 1) * sizeof(char16_t));
  const DWORD rights = access == STGM_READ    ? GENERIC_READ
                       : access == STGM_WRITE ? GENERIC_WRITE
                                              : GENERIC_READ | GENERIC_WRITE;
  HANDLE handle = CreateFileW(file, rights, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Taken before free, which might disturb the last error.
    const HRESULT result = LastErrorResult();
    free(path);
    return result;
  }
  // The mask keeps access (0x3) and sharing (0x70), the bits Stat reports later: 0x12 for
  // exclusive reading and writing stays 0x12.
  auto* made = new (std::nothrow) FileStream(handle, path, length, mode & 0x73u);
  if (made == nullptr) {
    CloseHandle(handle);
    free(path);
    return E_OUTOFMEMORY;
  }
  *stream = made;
  return S_OK;
}

extern "C" HRESULT WINAPI SHCreateStreamOnFileW(LPCWSTR file, DWORD mode, IStream** stream) {
  return SHCreateStreamOnFileEx(file, mode, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, stream);
}
