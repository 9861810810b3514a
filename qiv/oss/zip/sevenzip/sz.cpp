/*
 * Lists and extracts 7z archives through libarchive, for reading only. Open checks the headers
 * itself, then builds a libarchive reader over the file and keeps both in a Reader until Close.
 * The reader only moves forward, so each listing or extraction starts with Rewind, which builds a
 * new one, and steps on with NextEntry. The entry reached is shared state: the name, time, data
 * and file helpers all work on it, and its data can be read once per pass. Failures are first
 * expressed as LZMA SDK codes and then turned into HRESULTs in one place.
 */
#include "qiv/oss/zip/sevenzip/sz.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <locale.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qiv/oss/zip/minizip/zipshared_internal.h"

namespace lzma {

using QivGuiBase::SetErrorMessage;
using QivGuiBase::WideStr;
using QivOssZip::HrFromLastErrorOrFail;
using QivOssZip::InvalidEntryName;
using QivOssZip::RelativeEntryPath;
using QivOssZip::TargetHandle;
using QivOssZip::ZIPEntryInfo;

namespace {

// The block size of the read callback and of the checksum pass in CheckHeaders, which share the
// one buffer of this size.
constexpr unsigned kLookBuffer = 0x40000;
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);

// The LZMA SDK's result codes that the mapping uses.
enum : int {
  // The values must match the case numbers in HrFromSzResult, which switches on plain numbers and
  // also knows codes not listed here.
  SZ_OK = 0,
  SZ_ERROR_DATA = 1,
  SZ_ERROR_MEM = 2,
  SZ_ERROR_CRC = 3,
  SZ_ERROR_UNSUPPORTED = 4,
  SZ_ERROR_INPUT_EOF = 6,
  SZ_ERROR_READ = 8,
  SZ_ERROR_ARCHIVE = 16,
  SZ_ERROR_NO_ARCHIVE = 17,
};

// libarchive turns the archive's UTF-16 names into the multibyte text of the calling thread's locale,
// which is "C" in a program that never sets one: a name outside ASCII would come out empty. Every
// operation runs the reader with a UTF-8 locale of this thread's own, given back at its end, so
// that names come out as UTF-8 whatever the process's locale, which stays as it is, for the other
// threads too.
class Utf8Names {
 public:
  Utf8Names() {
    // Made once for the process and then shared by all threads, so it must not be freed. If it
    // cannot be made, previous_ stays 0 and the thread keeps its own locale.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Instances nest: when Open calls Close, the inner one gives back the UTF-8 locale and the
    // outer one the caller's.
    if (utf8 != static_cast<locale_t>(0)) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(0);
};

// libarchive gives no separate codes for these failures, so its message text is searched, ignoring
// case. No text counts as no match.
bool Mentions(archive* a, const char* word) {
  const char* text = archive_error_string(a);
  return text != nullptr && strcasestr(text, word) != nullptr;
}

}  // namespace

// The archive file, its look-ahead buffer and the libarchive reader over them.
struct Sz::Reader {
  // Open acquires the handle and the buffer, and Close or a failed Open releases them; CloseReader
  // frees just the libarchive part.
  HANDLE handle = INVALID_HANDLE_VALUE;
  char* buffer = nullptr;
  archive* reader = nullptr;
  archive_entry* entry = nullptr;  // the walk's current entry, owned by the reader
  // Set when the system refuses to read, seek or tell the size, so that Result can tell a failing
  // disk from a broken archive.
  bool readFailed = false;

  // Hands libarchive the shared buffer, whose content lasts until the next call. A count of 0
  // tells it that the file has ended, -1 that the read failed.
  static la_ssize_t Read(archive*, void* self, const void** data) {
    auto* r = static_cast<Reader*>(self);
    DWORD got = 0;
    if (!ReadFile(r->handle, r->buffer, kLookBuffer, &got, nullptr)) {
      r->readFailed = true;
      return -1;
    }
    *data = r->buffer;
    return static_cast<la_ssize_t>(got);
  }
  // Returns the new position counted from the start of the file, which is what libarchive expects.
  // Any origin other than SEEK_SET and SEEK_CUR is taken as the end.
  static la_int64_t Seek(archive*, void* self, la_int64_t offset, int whence) {
    auto* r = static_cast<Reader*>(self);
    LARGE_INTEGER move, position;
    move.QuadPart = offset;
    const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(r->handle, move, &position, method)) return ARCHIVE_FATAL;
    return position.QuadPart;
  }
  static la_int64_t Skip(archive* a, void* self, la_int64_t request) {
    // A move by 0 just asks for the position. From 1000 a request of 500 ends at 1500 and returns
    // 500; if either seek fails the answer is 0, which makes libarchive read over the bytes
    // instead.
    const la_int64_t before = Seek(a, self, 0, SEEK_CUR);
    const la_int64_t after = Seek(a, self, request, SEEK_CUR);
    return before < 0 || after < 0 ? 0 : after - before;
  }

  // The SDK result that stands for the reader's last failure; at opening, a format failure means
  // no 7z archive at all.
  int Result(bool opening) const {
    // The order decides. A failed read comes first, because libarchive's own message then
    // describes only a consequence. The text matches come before the opening test, so a truncated
    // archive is reported as truncated at opening too and not as a file of another kind.
    if (readFailed) return SZ_ERROR_READ;
    const int error = archive_errno(reader);
    if (error == ENOMEM) return SZ_ERROR_MEM;
    if (Mentions(reader, "crc")) return SZ_ERROR_CRC;
    if (Mentions(reader, "truncated") || Mentions(reader, "premature")) return SZ_ERROR_INPUT_EOF;
    if (Mentions(reader, "unsupported") || Mentions(reader, "not supported")) return SZ_ERROR_UNSUPPORTED;
    if (opening) return SZ_ERROR_NO_ARCHIVE;
    // libarchive reports a broken format as EILSEQ on this system.
    return error == EILSEQ ? SZ_ERROR_ARCHIVE : SZ_ERROR_DATA;
  }

  void CloseReader() {
    if (reader != nullptr) archive_read_free(reader);
    reader = nullptr;
    // The entry belongs to the reader just freed, so the pointer must go with it.
    entry = nullptr;
  }
  // A new reader at the start of the file.
  HRESULT Start() {
    CloseReader();
    // Cleared so that a failed read in an earlier pass does not colour the result of this one.
    readFailed = false;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // CheckHeaders and the previous reader leave the file position anywhere, while a new reader
    // takes it to be 0.
    if (!SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN)) return HrFromLastErrorOrFail();
    reader = archive_read_new();
    if (reader == nullptr) return E_OUTOFMEMORY;
    // No other format is enabled, so a file of another kind fails to open.
    archive_read_support_format_7zip(reader);
    // The callbacks get this object's address, so a Reader must stay where it is while its
    // libarchive reader lives.
    archive_read_set_callback_data(reader, this);
    archive_read_set_read_callback(reader, Read);
    archive_read_set_seek_callback(reader, Seek);
    archive_read_set_skip_callback(reader, Skip);
    // After a failure the reader is kept, since Result still needs its error; the next CloseReader
    // frees it.
    if (archive_read_open1(reader) != ARCHIVE_OK) return HrFromSzResult(Result(true));
    return S_OK;
  }

  // The start header and the header it points to, checked as the format asks before libarchive
  // sees them: libarchive goes on past a broken start header and sizes its tables from whatever
  // it then finds, so a few hundred bytes could make it ask for gigabytes.
  int CheckHeaders() {
    // Uses the shared buffer and moves the file position, so it has to run before Start.
    unsigned char start[32];
    if (!ReadAt(0, start, sizeof(start))) return readFailed ? SZ_ERROR_READ : SZ_ERROR_NO_ARCHIVE;
    static const unsigned char kSignature[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    if (std::memcmp(start, kSignature, sizeof(kSignature)) != 0) return SZ_ERROR_NO_ARCHIVE;
    if (start[6] != 0) return SZ_ERROR_UNSUPPORTED;
    // The checksum covers bytes 12 to 31, which hold the offset, size and checksum used below;
    // none of them is used before it matches.
    if (crc32(0, start + 12, 20) != Le(start + 8, 4)) return SZ_ERROR_CRC;
    const unsigned long long offset = Le(start + 12, 8), size = Le(start + 20, 8);
    const auto crc = static_cast<unsigned long>(Le(start + 28, 4));
    // No second header means an archive without entries, which is valid.
    if (size == 0) return SZ_OK;
    LARGE_INTEGER length;
    if (!GetFileSizeEx(handle, &length)) {
      readFailed = true;
      return SZ_ERROR_READ;
    }
    // The offset counts from the end of the 32-byte start header. The subtraction cannot wrap,
    // since those 32 bytes have just been read.
    const auto available = static_cast<unsigned long long>(length.QuadPart) - sizeof(start);
    // Tested in two steps because offset + size could overflow. In a file of 1000 bytes 968 are
    // available: offset 900 with size 68 passes, with size 69 it fails.
    if (offset > available || size > available - offset) return SZ_ERROR_INPUT_EOF;
    unsigned long sum = crc32(0, nullptr, 0);
    for (unsigned long long done = 0; done < size;) {
      // A header of 600000 bytes is summed in pieces of 262144, 262144 and 75712, so its size does
      // not govern how much memory is used.
      const auto piece = static_cast<DWORD>(size - done < kLookBuffer ? size - done : kLookBuffer);
      if (!ReadAt(sizeof(start) + offset + done, buffer, piece)) return readFailed ? SZ_ERROR_READ : SZ_ERROR_INPUT_EOF;
      sum = crc32(sum, reinterpret_cast<const Bytef*>(buffer), piece);
      done += piece;
    }
    return sum == crc ? SZ_OK : SZ_ERROR_CRC;
  }

 private:
  // Reads a little-endian number from its last byte down: the bytes 34 12 (hex) give 0x1234. At
  // most 8 bytes fit the result.
  static unsigned long long Le(const unsigned char* p, int bytes) {
    unsigned long long value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
  }
  // Exactly `size` bytes at `at`; false on a short file or a failed read (then readFailed is set).
  bool ReadAt(unsigned long long at, void* into, DWORD size) {
    LARGE_INTEGER move;
    move.QuadPart = static_cast<long long>(at);
    if (!SetFilePointerEx(handle, move, nullptr, FILE_BEGIN)) {
      readFailed = true;
      return false;
    }
    DWORD got = 0;
    if (!ReadFile(handle, into, size, &got, nullptr)) {
      readFailed = true;
      return false;
    }
    // A short count is not a failed read: readFailed stays clear, and the callers use that to
    // choose between a read error and a file that is too short.
    return got == size;
  }
};

// Codes with a text set the thread's error message and return the one HRESULT that points to it.
// Memory and checksum failures have HRESULTs of their own; 0x80070017 is also what HrFromUnzResult
// gives for a checksum failure, so callers can treat both formats alike.
HRESULT HrFromSzResult(int result) {
  const char* text = nullptr;
  switch (result) {
    case 0: return S_OK;
    case 1: text = "Data error"; break;
    case 2: return E_OUTOFMEMORY;
    case 3: return static_cast<HRESULT>(0x80070017u);
    case 4: text = "Unsupported"; break;
    case 5: text = "Incorrect paramater"; break;
    case 6: text = "Unexpected end of file"; break;
    case 7: text = "Output buffer overflow"; break;
    case 8: text = "Read error"; break;
    case 9: text = "Write error"; break;
    case 10: text = "Progress error"; break;
    case 11: text = "Internal error"; break;
    case 12: text = "Errors in multithreading functions"; break;
    case 16: text = "Bad archive"; break;
    case 17: text = "Not a valid 7z archive"; break;
    default: return E_FAIL;
  }
  SetErrorMessage(AnsiStr(text));
  return QivGuiBase::kErrorMessageHResult;
}

Sz::Sz(const File& file) : ZIPArchiveImp(file) {}

Sz::~Sz() { Close(); }

// The new Reader reaches reader_ only after every check has passed, so a failed Open leaves the
// object closed. An archive that was already open is closed first in any case.
HRESULT Sz::Open(Mode mode) {
  const Utf8Names utf8;
  if (mode != ModeRead) return E_NOTIMPL;
  if (open_) Close();
  auto* reader = new (std::nothrow) Reader();
  if (reader == nullptr) return E_OUTOFMEMORY;
  reader->buffer = static_cast<char*>(QivGuiBase::AllocMemory(kLookBuffer));
  if (reader->buffer == nullptr) {
    delete reader;
    return E_OUTOFMEMORY;
  }
  // Cleared so that HrFromLastErrorOrFail cannot pick up an error left by an earlier call.
  SetLastError(0);
  const WideStr path(file_.GetName());
  // Others may read the file while it is open, but not write or delete it.
  reader->handle = CreateFileW(reinterpret_cast<LPCWSTR>(path.GetStr()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HRESULT hr = reader->handle == INVALID_HANDLE_VALUE ? HrFromLastErrorOrFail() : HrFromSzResult(reader->CheckHeaders());
  if (SUCCEEDED(hr)) hr = reader->Start();
  // The whole header is read at the first entry: a broken archive fails here, not later.
  if (SUCCEEDED(hr)) {
    archive_entry* entry = nullptr;
    // The entry read here is used up, which is one reason why operations rewind before they walk.
    // ARCHIVE_EOF means an archive without entries and opens normally.
    const int result = archive_read_next_header(reader->reader, &entry);
    if (result != ARCHIVE_OK && result != ARCHIVE_EOF) hr = HrFromSzResult(reader->Result(true));
  }
  if (FAILED(hr)) {
    // The reader goes first, as its callbacks use the handle and the buffer released next.
    reader->CloseReader();
    if (reader->handle != INVALID_HANDLE_VALUE) CloseHandle(reader->handle);
    QivGuiBase::FreeMemory(reader->buffer);
    delete reader;
    return hr;
  }
  reader_ = reader;
  open_ = true;
  return S_OK;
}

// Returns S_FALSE when nothing is open, so the destructor may call it at any time. The object ends
// up closed even if CloseHandle fails; that error is only reported.
HRESULT Sz::Close() {
  const Utf8Names utf8;
  if (!open_) return S_FALSE;
  reader_->CloseReader();
  SetLastError(0);
  const HRESULT hr = CloseHandle(reader_->handle) ? S_OK : HrFromLastErrorOrFail();
  QivGuiBase::FreeMemory(reader_->buffer);
  delete reader_;
  reader_ = nullptr;
  open_ = false;
  return hr;
}

HRESULT Sz::Rewind() {
  // The check for an open archive that the walking methods rely on: NextEntry and the entry
  // helpers use reader_ without testing it.
  if (!open_) return E_UNEXPECTED;
  return reader_->Start();
}

// S_OK means that an entry is current, S_FALSE that the end is reached. S_FALSE counts as success
// for SUCCEEDED, so loops must compare with S_OK and turn a final S_FALSE into S_OK before
// returning. Data of the previous entry that was not read is skipped.
HRESULT Sz::NextEntry() {
  const int result = archive_read_next_header(reader_->reader, &reader_->entry);
  if (result == ARCHIVE_EOF) {
    reader_->entry = nullptr;
    return S_FALSE;
  }
  // With a warning the entry is still usable, so the walk goes on.
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
    reader_->entry = nullptr;
    return HrFromSzResult(reader_->Result(false));
  }
  return S_OK;
}

// "docs/" is returned as "docs", so callers must ask IsDirectory for the kind. A name that is just
// "/" is kept, since cutting it would leave nothing.
AnsiStr Sz::GetEntryName() const {
  const char* name = archive_entry_pathname_utf8(reader_->entry);
  if (name == nullptr) name = archive_entry_pathname(reader_->entry);
  AnsiStr text(name);
  // libarchive ends the name of a directory with a slash; the archive stores none.
  if (archive_entry_filetype(reader_->entry) == AE_IFDIR && text.GetLen() > 1 &&
      text.GetStr()[text.GetLen() - 1] == '/')
    text.Trunc(text.GetLen() - 1);
  return text;
}

// Walks from the start and stops at the first entry with exactly these bytes, so of duplicates the
// first one wins. On S_OK the reader stands on that entry with its data still unread, ready for
// ReadEntry or ExtractEntry.
HRESULT Sz::FindEntry(const AnsiStr& name) {
  HRESULT hr = Rewind();
  while (SUCCEEDED(hr)) {
    hr = NextEntry();
    if (hr != S_OK) break;
    const AnsiStr current = GetEntryName();
    if (current.GetLen() == name.GetLen() && std::memcmp(current.GetStr(), name.GetStr(), name.GetLen()) == 0)
      return S_OK;
  }
  return FAILED(hr) ? hr : kNotFound;
}

namespace {

bool IsDirectory(archive_entry* entry) { return archive_entry_filetype(entry) == AE_IFDIR; }

// The stored time as UTC; all zero when there is none.
QivOssZip::DateTime EntryTime(archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry)) return QivOssZip::DateTime{};
  // Turns Unix seconds into FILETIME ticks of 100 ns: 11644473600 seconds lie between 1601 and
  // 1970. One second and 500 ns after 1970 give 116444736000000000 + 10000000 + 5 ticks.
  const unsigned long long ticks =
      (static_cast<unsigned long long>(archive_entry_mtime(entry) + 11644473600ll)) * 10000000ull +
      static_cast<unsigned long long>(archive_entry_mtime_nsec(entry)) / 100;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return QivGuiBase::FileTime2DateTime(ft);
}

}  // namespace

HRESULT Sz::GetContent(Store<AnsiStr>& directories, Store<AnsiStr>& files) {
  const Utf8Names utf8;
  directories.Clear();
  files.Clear();
  HRESULT hr = Rewind();
  while (SUCCEEDED(hr) && (hr = NextEntry()) == S_OK) (IsDirectory(reader_->entry) ? directories : files).Append(GetEntryName());
  // Only the end of the walk gives S_OK. After a failure the two stores hold the entries met
  // before it.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT Sz::GetContentInfo(ZIPEntryQueue& entries) {
  const Utf8Names utf8;
  entries.Clear();
  HRESULT hr = Rewind();
  while (SUCCEEDED(hr) && (hr = NextEntry()) == S_OK) {
    void* block = QivGuiBase::AllocParticle(sizeof(ZIPEntryInfo));
    if (block == nullptr) return E_OUTOFMEMORY;
    auto* info = ::new (block) ZIPEntryInfo();
    info->name = GetEntryName();
    info->isDirectory = IsDirectory(reader_->entry);
    info->time = EntryTime(reader_->entry);
    // An entry without a recorded size is listed with size 0.
    info->size = archive_entry_size_is_set(reader_->entry) ? static_cast<unsigned long long>(archive_entry_size(reader_->entry)) : 0;
    if (!entries.Append(info)) {
      delete info;
      return E_OUTOFMEMORY;
    }
  }
  return FAILED(hr) ? hr : S_OK;
}

// Needs a current entry whose data is still unread. On any failure content is left empty, so a
// caller does not see half an entry.
HRESULT Sz::ReadEntry(Blob& content) {
  content.Clear();
  const la_int64_t size = archive_entry_size(reader_->entry);
  // The length below is an unsigned 32-bit number; a larger size would be cut short by the cast.
  if (size > 0xFFFFFFFFll) return E_OUTOFMEMORY;
  if (size <= 0) return S_OK;
  const unsigned length = static_cast<unsigned>(size);
  if (content.Alloc(length) == nullptr) return E_OUTOFMEMORY;
  unsigned done = 0;
  while (done < length) {
    const la_ssize_t n = archive_read_data(reader_->reader, content.GetData() + done, length - done);
    if (n < 0) {
      content.Clear();
      return HrFromSzResult(reader_->Result(false));
    }
    // The data has ended; whether too early is decided after the loop.
    if (n == 0) break;
    done += static_cast<unsigned>(n);
  }
  if (done != length) {
    content.Clear();
    return HrFromSzResult(SZ_ERROR_INPUT_EOF);
  }
  return S_OK;
}

// Takes over the handle and closes it on every path, also when memory runs out, so callers must
// not close it again.
HRESULT Sz::WriteEntryFile(const File& file, HANDLE handle) {
  // The data goes from the decoder to the file in pieces, so that no entry needs its size in memory.
  constexpr unsigned kPiece = 1u << 20;
  HRESULT hr = S_OK;
  void* piece = QivGuiBase::AllocMemory(kPiece);
  if (piece == nullptr) hr = E_OUTOFMEMORY;
  const la_int64_t size = archive_entry_size(reader_->entry);
  unsigned long long total = 0;
  SetLastError(0);
  while (SUCCEEDED(hr)) {
    const la_ssize_t n = archive_read_data(reader_->reader, piece, kPiece);
    if (n < 0) {
      hr = HrFromSzResult(reader_->Result(false));
      break;
    }
    if (n == 0) break;
    DWORD at = 0;
    while (at < static_cast<DWORD>(n)) {
      DWORD written = 0;
      // WriteFile may take fewer bytes than offered, so the rest is offered again. Zero bytes
      // written counts as a failure, as the loop would otherwise not end.
      if (!WriteFile(handle, static_cast<char*>(piece) + at, static_cast<DWORD>(n) - at, &written, nullptr) ||
          written == 0) {
        hr = HrFromLastErrorOrFail();
        // Leaves only the inner loop; the outer one stops because hr now holds a failure.
        break;
      }
      at += written;
    }
    total += static_cast<unsigned long long>(n);
  }
  if (piece != nullptr) QivGuiBase::FreeMemory(piece);
  // Checked only for a known size above 0; an entry without a recorded size ends where its data
  // ends.
  if (SUCCEEDED(hr) && size > 0 && total != static_cast<unsigned long long>(size)) hr = HrFromSzResult(SZ_ERROR_INPUT_EOF);
  if (!CloseHandle(handle) && SUCCEEDED(hr)) hr = HrFromLastErrorOrFail();
  if (FAILED(hr)) return hr;
  // Set after the file is closed, since a later write would change the time again, and before the
  // file may become read-only.
  const QivOssZip::DateTime time = EntryTime(reader_->entry);
  if (QivGuiBase::IsValidDateTime(time) && !file.SetModificationTime(time)) return HrFromLastErrorOrFail();
  // A read-only entry: the owner's write bit goes.
  if ((archive_entry_perm(reader_->entry) & 0200) == 0 && !file.SetAccess(QivGuiBase::FileRead))
    return HrFromLastErrorOrFail();
  return S_OK;
}

// Writes the current entry below target. ExtractFile sets a directory's time here; Extract passes
// false, because files written into the directory later would change it.
HRESULT Sz::ExtractEntry(const Directory& target, const AnsiStr& name, bool setTime) {
  const std::u16string relative = RelativeEntryPath(name);
  if (relative.empty()) return InvalidEntryName(name);
  TargetHandle below(target);
  if (!below.IsValid()) return HrFromLastErrorOrFail();
  // Names the same place as relative does below the handle. The path serves the calls that need a
  // File or Directory, while creation goes through the handle.
  const AnsiStr path = AnsiStr(target.GetName()).Append("\\").Append(AnsiStr(relative.c_str()));
  SetLastError(0);
  if (IsDirectory(reader_->entry)) {
    if (!CreateDirectoryBeneathW(below.Get(), reinterpret_cast<LPCWSTR>(relative.c_str())))
      return GetLastError() == ERROR_INVALID_NAME ? InvalidEntryName(name) : HrFromLastErrorOrFail();
    const QivOssZip::DateTime time = EntryTime(reader_->entry);
    if (setTime && QivGuiBase::IsValidDateTime(time) && !Directory(path).SetModificationTime(time))
      return HrFromLastErrorOrFail();
    return S_OK;
  }
  // For "a\b\c.txt" the parents "a\b" are created first, because an archive need not list
  // directories before their files. A name without a backslash has no parents to create.
  const size_t slash = relative.find_last_of(u'\\');
  if (slash != std::u16string::npos &&
      !CreateDirectoryBeneathW(below.Get(), reinterpret_cast<LPCWSTR>(relative.substr(0, slash).c_str())))
    return GetLastError() == ERROR_INVALID_NAME ? InvalidEntryName(name) : HrFromLastErrorOrFail();
  // Every directory on the way is a real one now: a file or link of that name is replaced, a
  // read-only one too.
  const File file(path);
  // A file that vanished between the two calls is as good as removed, hence the exception for
  // ERROR_FILE_NOT_FOUND.
  if (file.Exists() && !file.Remove(true) && GetLastError() != ERROR_FILE_NOT_FOUND) return HrFromLastErrorOrFail();
  HANDLE out = CreateFileBeneathW(below.Get(), reinterpret_cast<LPCWSTR>(relative.c_str()), GENERIC_WRITE, 0,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (out == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_INVALID_NAME ? InvalidEntryName(name) : HrFromLastErrorOrFail();
  // From here on the handle belongs to WriteEntryFile.
  return WriteEntryFile(file, out);
}

HRESULT Sz::Extract(const Directory& target) {
  const Utf8Names utf8;
  if (!target.Exists() && !target.Create(false, false)) return HrFromLastErrorOrFail();
  // Directory times wait until everything is written, because each file created in a directory
  // changes that directory's time.
  struct Later {
    AnsiStr path;
    QivOssZip::DateTime time;
  };
  std::vector<Later> directories;
  HRESULT hr = Rewind();
  while (SUCCEEDED(hr) && (hr = NextEntry()) == S_OK) {
    const AnsiStr name = GetEntryName();
    // Once this succeeds the name is known to be acceptable, so RelativeEntryPath below does not
    // come back empty.
    hr = ExtractEntry(target, name, false);
    if (FAILED(hr)) return hr;
    const QivOssZip::DateTime time = EntryTime(reader_->entry);
    if (IsDirectory(reader_->entry) && QivGuiBase::IsValidDateTime(time))
      directories.push_back({AnsiStr(target.GetName()).Append("\\").Append(AnsiStr(RelativeEntryPath(name).c_str())), time});
  }
  if (FAILED(hr)) return hr;
  for (const Later& later : directories)
    if (!Directory(later.path).SetModificationTime(later.time)) return HrFromLastErrorOrFail();
  return S_OK;
}

HRESULT Sz::ExtractContent(const AnsiStr& name, Blob& content) {
  const Utf8Names utf8;
  const HRESULT hr = FindEntry(name);
  if (FAILED(hr)) return hr;
  // A directory has no data: the result is an empty content and success, not an error.
  if (IsDirectory(reader_->entry)) {
    content.Clear();
    return S_OK;
  }
  return ReadEntry(content);
}

HRESULT Sz::ExtractFile(const Directory& target, const AnsiStr& name) {
  const Utf8Names utf8;
  // Searched before the target is created, so an unknown name leaves no new directory behind.
  const HRESULT hr = FindEntry(name);
  if (FAILED(hr)) return hr;
  if (!target.Exists() && !target.Create(true, false)) return HrFromLastErrorOrFail();
  return ExtractEntry(target, name, true);
}

// Puts all files directly into target, without their directories: "a/x.txt" and "b/x.txt" both
// arrive there under unique names. files and names run in parallel, the path on disk beside the
// entry's name, and are added to without being cleared.
HRESULT Sz::ExtractFilesOnly(const Directory& target, Store<AnsiStr>& files, Store<AnsiStr>& names) {
  const Utf8Names utf8;
  if (!target.Exists() && !target.Create(false, false)) return HrFromLastErrorOrFail();
  HRESULT hr = Rewind();
  while (SUCCEEDED(hr) && (hr = NextEntry()) == S_OK) {
    if (IsDirectory(reader_->entry)) continue;
    const AnsiStr name = GetEntryName();
    std::string text(name.GetStr(), name.GetLen());
    // Both separators count, so "a\b/c.txt" gives "c.txt". A name that ends in a separator leaves
    // an empty tail and is refused.
    const size_t slash = text.find_last_of("/\\");
    const std::string tail = slash == std::string::npos ? text : text.substr(slash + 1);
    // The unique-file constructor joins the name to the target: a name that climbs must not reach it.
    if (tail.empty() || tail == "." || tail == ".." || tail.find(':') != std::string::npos)
      return InvalidEntryName(name);
    const File file(QivGuiBase::FileTypeUnique, target, AnsiStr(tail.c_str(), static_cast<unsigned>(tail.size())), true);
    if (!file.IsValid()) return HrFromLastErrorOrFail();
    const WideStr path(file.GetName());
    // The unique-file constructor has already made the file, so it must exist here; opening it
    // this way cannot create another one.
    HANDLE out = CreateFileW(reinterpret_cast<LPCWSTR>(path.GetStr()), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return HrFromLastErrorOrFail();
    hr = WriteEntryFile(file, out);
    if (FAILED(hr)) return hr;
    // Recorded only once the file is complete, so after a failure both lists still match and leave
    // out the file that failed.
    files.Append(file.GetName());
    names.Append(name);
  }
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace lzma
