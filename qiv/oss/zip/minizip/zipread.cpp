// The ZIP back end: opening, closing and everything that reads an archive.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "qiv/oss/zip/minizip/zipbackend.h"
#include "qiv/oss/zip/minizip/zipshared_internal.h"

namespace QivOssZip {

using QivGuiBase::SetErrorMessage;
using QivGuiBase::WideStr;

namespace {

constexpr unsigned kChunk = 65536;
constexpr unsigned kNameBuffer = 260;
// Room reserved up front for an entry's data: the size an archive claims is outside input, so the
// blob grows with the data that really comes beyond this.
constexpr unsigned kMaxReserve = 16u << 20;
// What a CRC mismatch gives, also for data shorter than the entry's declared size.
constexpr HRESULT kDataError = static_cast<HRESULT>(0x80070017u);

// The uncompressed size of a zip64 extra field (id 1; its first value when the 32-bit field is all
// ones); fallback when there is none.
unsigned long long Zip64Size(const std::string& extra, unsigned long long fallback) {
  // The field is a chain of records: a two-byte id, a two-byte length and then that many bytes,
  // all little-endian. The loop goes on only while a whole four-byte record head is left.
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    // Goes through unsigned char because a plain char may be signed: a byte of 0x80 or more would
    // then extend its sign and spoil the values put together below.
    const auto byte = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(extra[i])); };
    const unsigned id = byte(at) | (byte(at + 1) << 8);
    const size_t length = byte(at + 2) | (byte(at + 3) << 8);
    // A record that claims more bytes than the field has left ends the walk, and the caller gets
    // the fallback.
    if (at + 4 + length > extra.size()) break;
    if (id == 1 && length >= 8) {
      unsigned long long size = 0;
      // The lowest byte comes first: 00 00 00 00 01 00 00 00 gives 1 << 32, or 4294967296.
      for (unsigned i = 0; i < 8; ++i) size |= static_cast<unsigned long long>(byte(at + 4 + i)) << (8 * i);
      return size;
    }
    // A record with 5 bytes of data moves the walk on by 9. One without data still moves it by 4,
    // so the loop ends on every input.
    at += 4 + length;
  }
  return fallback;
}

// The index-th 8-byte value of a zip64 extra field (id 1); false when the field has no such value.
bool Zip64Value(const unsigned char* extra, size_t size, unsigned index, unsigned long long& value) {
  // The value is written only once the record is known to be long enough. On false the caller's
  // variable keeps what it held, and CheckSpans relies on that when it drops the result.
  size_t at = 0;
  while (at + 4 <= size) {
    const unsigned id = extra[at] | (extra[at + 1] << 8);
    const size_t length = extra[at + 2] | (extra[at + 3] << 8);
    // The subtraction cannot wrap, as the loop condition has just shown that at + 4 is within
    // size.
    if (length > size - at - 4) return false;
    if (id == 1) {
      // Index 0 needs 8 bytes of data, index 1 needs 16 and index 2 needs 24.
      if (length < 8 * (index + 1)) return false;
      value = 0;
      for (unsigned i = 0; i < 8; ++i) value |= static_cast<unsigned long long>(extra[at + 4 + 8 * index + i]) << (8 * i);
      return true;
    }
    at += 4 + length;
  }
  return false;
}

unsigned Little16(const unsigned char* p) { return p[0] | (p[1] << 8); }
unsigned long long Little32(const unsigned char* p) {
  // The top byte is widened before the shift; as an int, a value of 0x80 or more shifted by 24
  // would reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned long long>(p[3]) << 24);
}

// Stops at the largest value where a plain sum would wrap to a small one. With a wrapped end, an
// entry that claims a huge size would seem to finish early and pass the overlap test in
// CheckSpans.
unsigned long long SaturatingAdd(unsigned long long a, unsigned long long b) { return a > ~0ull - b ? ~0ull : a + b; }

}  // namespace

// What a back end inherits for the operations it does not override: E_NOTIMPL, with the arguments
// left untouched.
ZIPArchiveImp::~ZIPArchiveImp() = default;
HRESULT ZIPArchiveImp::SetCompression(CompressionLevel) { return E_NOTIMPL; }
HRESULT ZIPArchiveImp::SetDefaultEncoding(bool) { return E_NOTIMPL; }
HRESULT ZIPArchiveImp::GetContent(Store<AnsiStr>&, Store<AnsiStr>&) { return E_NOTIMPL; }
HRESULT ZIPArchiveImp::GetContentInfo(ZIPEntryQueue&) { return E_NOTIMPL; }
HRESULT ZIPArchiveImp::Extract(const Directory&) { return E_NOTIMPL; }
HRESULT ZIPArchiveImp::ExtractContent(const AnsiStr&, Blob&) { return E_NOTIMPL; }
HRESULT ZIPArchiveImp::ExtractFile(const Directory&, const AnsiStr&) { return E_NOTIMPL; }
HRESULT ZIPArchiveImp::ExtractFilesOnly(const Directory&, Store<AnsiStr>&, Store<AnsiStr>&) { return E_NOTIMPL; }
HRESULT ZIPArchiveImp::Append(const AnsiStr&, IStream*, const DateTime&) { return E_NOTIMPL; }
HRESULT ZIPArchiveImp::Append(const AnsiStr&, const File&, const DateTime&) { return E_NOTIMPL; }
HRESULT ZIPArchiveImp::Append(const AnsiStr&, const Directory&, const DateTime&) { return E_NOTIMPL; }
HRESULT ZIPArchiveImp::Delete(const AnsiStr&) { return E_NOTIMPL; }

Zip::Zip(const File& file) : ZIPArchiveImp(file) {}

// The result of this Close is lost. When writing, zipClose is what puts the central directory into
// the file, so a caller who must know whether the archive is complete calls Close before
// destruction.
Zip::~Zip() { Close(); }

HRESULT Zip::SetCompression(CompressionLevel level) {
  level_ = level;
  return S_OK;
}

HRESULT Zip::SetDefaultEncoding(bool utf8) {
  utf8Names_ = utf8;
  return S_OK;
}

// Opens the handle for one mode and sets mode_ only at the end, so a failed open leaves the object
// closed. Reading also has to pass CheckSpans before the archive counts as open.
HRESULT Zip::Open(Mode mode) {
  if (mode != ModeRead && mode != ModeCreate && mode != ModeAppend) return E_NOTIMPL;
  // Opening again first finishes the current archive, which in the write modes includes writing
  // its central directory; a failure of that close is not reported here.
  if (mode_ != ModeClosed) Close();
  // Cleared so that a last error found after a failed open comes from this attempt. If it is still
  // zero, no system call explains the failure, and the message with the file's name is given
  // instead.
  SetLastError(0);
  // Has to live until the open calls return, as name points into it.
  const WideStr path(file_.GetName());
  const void* name = path.GetStr();
  // The 64-bit table takes the path as given; ours are UTF-16.
  auto* functions = const_cast<zlib_filefunc64_def*>(GetZipFileFunctions());
  const char* format = nullptr;
  if (mode == ModeRead) {
    // The state sits on the heap and is kept for later opens, because the table handed to minizip
    // carries the address of its shift and every callback on the handle goes through it.
    if (read_ == nullptr) read_.reset(new (std::nothrow) ZipReadState);
    if (read_ == nullptr) return E_OUTOFMEMORY;
    // Starts afresh so that no stream pointer or distance of an earlier archive remains; OpenFile
    // then stores the new stream here during unzOpen2_64.
    read_->shift = ZipReadShift();
    read_->table = ShiftingZipFileFunctions(&read_->shift);
    handle_ = unzOpen2_64(name, &read_->table);
    format = "Could not open zip file \"";
    if (handle_ != nullptr) {
      // mode_ is still ModeClosed here and Close would return without doing anything, so a refused
      // archive has its handle closed on the spot.
      const int checked = CheckSpans();
      if (checked != UNZ_OK) {
        unzClose(static_cast<unzFile>(handle_));
        handle_ = nullptr;
        return HrFromUnzResult(checked);
      }
    }
  } else {
    // With no bytes to append to, an append becomes a create, and GetMode then reports ModeCreate.
    if (mode == ModeAppend && file_.GetSize() > 0) {
      handle_ = zipOpen2_64(name, APPEND_STATUS_ADDINZIP, nullptr, functions);
      format = "Could not append to zip file \"";
    } else {
      mode = ModeCreate;
      handle_ = zipOpen2_64(name, APPEND_STATUS_CREATE, nullptr, functions);
      format = "Could not create zip file \"";
    }
  }
  if (handle_ == nullptr) {
    if (GetLastError() != 0) return HrFromLastError();
    SetErrorMessage(AnsiStr(format).Append(file_.GetName()).Append("\""));
    return QivGuiBase::kErrorMessageHResult;
  }
  mode_ = mode;
  rewind_ = true;
  return S_OK;
}

// An archive whose entries share their bytes (names over one compressed stream, an entry's data running
// over the next entry or into the central directory) inflates the same input again for every name:
// such an archive is refused whole, before anything is read from it. Each entry covers at least its
// local header's fixed part, its name and its compressed data from its header's offset on; the local
// extra field is left out, as it may differ from the central one, so an intact archive never counts
// as overlapping, and the compressed bytes of all entries together never exceed the file.
int Zip::CheckSpans() {
  unzFile file = static_cast<unzFile>(handle_);
  ZipReadShift& shift = read_->shift;
  // Moving to the first entry makes minizip seek to its central record, and SeekFile notes the
  // real target in shift.seeked. The subtraction below needs exactly this seek: with a target of
  // 1500 and a minizip offset of 1000, 500 bytes stand before the archive.
  int result = unzGoToFirstFile(file);
  // An archive without entries has nothing that could overlap.
  if (result == UNZ_END_OF_LIST_OF_FILE) return UNZ_OK;
  if (result != UNZ_OK || shift.stream == nullptr) return result != UNZ_OK ? result : UNZ_INTERNALERROR;
  // minizip's offsets do not count bytes before the archive (a self-extractor's program): the seek
  // to the first central record tells how many there are.
  const unsigned long long before = shift.seeked - unzGetOffset64(file);
  const zlib_filefunc64_def& table = read_->table;
  // Uses minizip's own stream and so moves its position; minizip seeks to a central record before
  // it reads one, so the walk does not depend on where this leaves it.
  const auto read = [&](unsigned long long at, unsigned char* into, unsigned long size) {
    return table.zseek64_file(table.opaque, shift.stream, at, ZLIB_FILEFUNC_SEEK_SET) == 0 &&
           table.zread_file(table.opaque, shift.stream, into, size) == size;
  };
  // The end is the first byte after the span, so [0, 135) and [135, 200) touch without
  // overlapping.
  struct Span {
    unsigned long long start, end;
  };
  std::vector<Span> spans;
  std::vector<unsigned char> extra;
  unz_global_info64 global{};
  // The entry count is the archive's own claim, so it reserves room for at most 65536 spans;
  // beyond that the vector grows with the records really read.
  if (unzGetGlobalInfo64(file, &global) == UNZ_OK) spans.reserve(global.number_entry < 65536 ? global.number_entry + 1 : 65536);
  // Starts at the first central record; the loop moves the end forward with each record it reads.
  Span directory{before + unzGetOffset64(file), 0};
  for (; result == UNZ_OK; result = unzGoToNextFile(file)) {
    const unsigned long long record = before + unzGetOffset64(file);
    // A central record has a fixed part of 46 bytes. Read here are the compressed size at 20, the
    // uncompressed size at 24, the lengths of name, extra field and comment at 28, 30 and 32, and
    // the local header's offset at 42.
    unsigned char fixed[46];
    if (!read(record, fixed, sizeof(fixed))) return UNZ_ERRNO;
    unsigned long long compressed = Little32(fixed + 20);
    unsigned long long header = Little32(fixed + 42);
    const unsigned nameLength = Little16(fixed + 28), extraLength = Little16(fixed + 30);
    // The uncompressed size does not count for the span, but when it is all ones its 64-bit value
    // comes first in the zip64 field and moves the others back by one.
    const bool wideSize = Little32(fixed + 24) == 0xFFFFFFFFull, wideCompressed = compressed == 0xFFFFFFFFull;
    if ((wideCompressed || header == 0xFFFFFFFFull) && extraLength > 0) {
      extra.resize(extraLength);
      if (!read(record + 46 + nameLength, extra.data(), extraLength)) return UNZ_ERRNO;
      // With all three fields at all ones, the compressed size is value 1 and the header offset
      // value 2; with only the offset at all ones, it is value 0. Where the field lacks the value,
      // the 32-bit one stays in use.
      const unsigned index = wideSize ? 1 : 0;
      if (wideCompressed) Zip64Value(extra.data(), extra.size(), index, compressed);
      if (header == 0xFFFFFFFFull) Zip64Value(extra.data(), extra.size(), index + (wideCompressed ? 1 : 0), header);
    }
    const unsigned long long start = SaturatingAdd(before, header);
    // 30 bytes are the fixed part of a local header. A header at 0 with a 5-byte name and 100
    // compressed bytes covers [0, 135).
    spans.push_back(Span{start, SaturatingAdd(SaturatingAdd(start, 30 + nameLength), compressed)});
    // Includes the record's name, extra field and comment, so after the last entry this is the end
    // of the whole run of records.
    directory.end = record + 46 + nameLength + extraLength + Little16(fixed + 32);
  }
  if (result != UNZ_END_OF_LIST_OF_FILE) return result;
  // The directory joins the list as one more span, so an entry that runs into it is found by the
  // same comparison.
  spans.push_back(directory);
  // Once sorted by start, comparing neighbours is enough: if a span reaches into any later one, it
  // also reaches into the one right after it. [0, 135) followed by a start at 120 gives
  // UNZ_BADZIPFILE.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].start < spans[i - 1].end) return UNZ_BADZIPFILE;
  return UNZ_OK;
}

// Gives S_FALSE when nothing is open. Otherwise the handle and mode are reset even if minizip
// reports an error, so a handle is not closed twice, and the remembered positions go because they
// hold for this archive alone.
HRESULT Zip::Close() {
  if (mode_ == ModeClosed) return S_FALSE;
  HRESULT hr;
  if (mode_ == ModeRead) hr = HrFromUnzResult(unzClose(static_cast<unzFile>(handle_)));
  else hr = HrFromZipResult(zipClose(static_cast<zipFile>(handle_), nullptr));
  handle_ = nullptr;
  mode_ = ModeClosed;
  entryIndex_.clear();
  return hr;
}

HRESULT Zip::NextEntry() {
  // Outside read mode a walk ends at once, so GetContent and GetContentInfo then give empty
  // results with S_OK.
  if (mode_ != ModeRead) return S_FALSE;
  int result;
  if (rewind_) {
    result = unzGoToFirstFile(static_cast<unzFile>(handle_));
    rewind_ = false;
  } else {
    result = unzGoToNextFile(static_cast<unzFile>(handle_));
  }
  if (result == UNZ_END_OF_LIST_OF_FILE) return S_FALSE;
  // A record that does not read is a damaged directory, not its end: the walk fails with it.
  const HRESULT hr = HrFromUnzResult(result);
  return FAILED(hr) ? hr : S_OK;
}

int Zip::OpenCurrent(int* method, int* level, int raw) {
  unzFile file = static_cast<unzFile>(handle_);
  ZipReadShift& shift = read_->shift;
  // Drops everything but the stream, since a distance left from another entry would send this
  // entry's seeks to the wrong place.
  shift = ZipReadShift{0, 0, false, false, shift.stream, 0};
  unz_file_info64 info{};
  // Asked twice: first for the length of the extra field, then for its bytes.
  int result = unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) return result;
  if (info.size_file_extra > 0) {
    std::string extra(info.size_file_extra, '\0');
    result = unzGetCurrentFileInfo64(file, &info, nullptr, 0, extra.data(), static_cast<uLong>(extra.size()), nullptr, 0);
    if (result != UNZ_OK) return result;
    // Arms the shift only when the zip64 field holds a header offset. SeekFile takes the next
    // absolute seek as the one to the local header and derives from it the distance for the
    // entry's later seeks.
    shift.armed = Zip64HeaderOffset(extra, info, shift.header);
  }
  result = unzOpenCurrentFile2(file, method, level, raw);
  // Whatever came of the open, no later seek is the header's; a failed open reads nothing more.
  shift.armed = false;
  if (result != UNZ_OK) shift.active = false;
  return result;
}

int Zip::CloseCurrent() {
  const int result = unzCloseCurrentFile(static_cast<unzFile>(handle_));
  // The distance belongs to the entry just closed; left active, it would also displace the seeks
  // into the central directory when the walk goes on.
  read_->shift = ZipReadShift{0, 0, false, false, read_->shift.stream, 0};
  return result;
}

// Failure is ignored because the index is just a shortcut: FindEntry walks the archive for a name
// it does not hold. A later entry of the same name replaces the stored position.
void Zip::Remember(const AnsiStr& name) {
  unz64_file_pos position{};
  if (unzGetFilePos64(static_cast<unzFile>(handle_), &position) != UNZ_OK) return;
  Position& slot = entryIndex_[std::string(name.GetStr(), name.GetLen())];
  slot.directoryOffset = position.pos_in_zip_directory;
  slot.fileNumber = position.num_of_file;
}

HRESULT Zip::GetCurrentEntryName(AnsiStr& name, bool* isDirectory) {
  name.Clear();
  if (mode_ != ModeRead) return E_UNEXPECTED;
  unzFile file = static_cast<unzFile>(handle_);
  unz_file_info64 info{};
  char buffer[kNameBuffer];
  HRESULT hr = HrFromUnzResult(unzGetCurrentFileInfo64(file, &info, buffer, sizeof(buffer), nullptr, 0, nullptr, 0));
  if (FAILED(hr)) return hr;
  const bool utf8 = (info.flag & kUtf8NameFlag) != 0;
  // The extra byte is for the terminator: a name of 259 bytes fits the stack buffer, while one of
  // 260 is fetched again into a string of its own size.
  if (info.size_filename + 1 > kNameBuffer) {
    // size_filename is a 16-bit field of the archive, so this stays below 64 KiB.
    std::string longName;
    longName.resize(info.size_filename + 1);
    hr = HrFromUnzResult(unzGetCurrentFileInfo64(file, &info, longName.data(), static_cast<uLong>(longName.size()),
                                                 nullptr, 0, nullptr, 0));
    if (FAILED(hr)) return hr;
    name = DecodeEntryName(longName.data(), static_cast<unsigned>(info.size_filename), utf8);
  } else {
    name = DecodeEntryName(buffer, static_cast<unsigned>(info.size_filename), utf8);
  }
  if (isDirectory != nullptr) *isDirectory = IsDirectoryEntry(info, name);
  // Reading a name also indexes it, so any walk over the entries makes later FindEntry calls
  // direct jumps.
  Remember(name);
  return S_OK;
}

HRESULT Zip::GetCurrentEntryInfo(ZIPEntryInfo& entry) {
  if (mode_ != ModeRead) return E_UNEXPECTED;
  unzFile file = static_cast<unzFile>(handle_);
  unz_file_info64 info{};
  HRESULT hr = HrFromUnzResult(unzGetCurrentFileInfo64(file, &info, nullptr, 0, nullptr, 0, nullptr, 0));
  if (FAILED(hr)) return hr;
  // Name and comment get one byte more for a terminator; the extra field is binary and is read by
  // its length.
  std::string name(info.size_filename + 1, '\0');
  std::string comment(info.size_file_comment + 1, '\0');
  std::string extra(info.size_file_extra, '\0');
  hr = HrFromUnzResult(unzGetCurrentFileInfo64(file, &info, name.data(), static_cast<uLong>(name.size()), extra.data(),
                                               static_cast<uLong>(extra.size()), comment.data(),
                                               static_cast<uLong>(comment.size())));
  if (FAILED(hr)) return hr;
  // This minizip compares the 32-bit size field with an all-ones unsigned long, so on a 64-bit host
  // it never takes the true size from the zip64 field: read it from there.
  if (info.uncompressed_size == 0xFFFFFFFFull) info.uncompressed_size = Zip64Size(extra, info.uncompressed_size);
  // A zero stamp leaves entry.time as it was constructed.
  if (info.dosDate != 0) {
    // The upper 16 bits are the MS-DOS date, with years counted from 1980, so a year field of 10
    // gives 1990. The lower 16 bits are the time, whose seconds go in steps of two: 29 gives 58.
    const unsigned date = static_cast<unsigned>(info.dosDate >> 16) & 0xFFFF;
    const unsigned time = static_cast<unsigned>(info.dosDate) & 0xFFFF;
    entry.time.year = static_cast<int32_t>((date >> 9) + 1980);
    entry.time.month = static_cast<int32_t>((date >> 5) & 0xF);
    entry.time.day = static_cast<int32_t>(date & 0x1F);
    entry.time.hour = static_cast<int32_t>(time >> 11);
    entry.time.minute = static_cast<int32_t>((time >> 5) & 0x3F);
    entry.time.second = static_cast<int32_t>((time & 0x1F) * 2);
  }
  const bool utf8 = (info.flag & kUtf8NameFlag) != 0;
  entry.name = DecodeEntryName(name.data(), static_cast<unsigned>(info.size_filename), utf8);
  entry.comment = DecodeEntryName(comment.data(), static_cast<unsigned>(info.size_file_comment), utf8);
  entry.isDirectory = IsDirectoryEntry(info, entry.name);
  entry.size = info.uncompressed_size;
  Remember(entry.name);
  return S_OK;
}

HRESULT Zip::GetContent(Store<AnsiStr>& directories, Store<AnsiStr>& files) {
  directories.Clear();
  files.Clear();
  // Starts over from the first entry, wherever an earlier walk or lookup left minizip.
  if (mode_ != ModeClosed) rewind_ = true;
  HRESULT step;
  while ((step = NextEntry()) == S_OK) {
    AnsiStr name;
    bool directory = false;
    const HRESULT hr = GetCurrentEntryName(name, &directory);
    if (FAILED(hr)) return hr;
    (directory ? directories : files).Append(name);
  }
  return FAILED(step) ? step : S_OK;
}

HRESULT Zip::GetContentInfo(ZIPEntryQueue& entries) {
  entries.Clear();
  if (mode_ != ModeClosed) rewind_ = true;
  HRESULT step;
  while ((step = NextEntry()) == S_OK) {
    void* block = QivGuiBase::AllocParticle(sizeof(ZIPEntryInfo));
    if (block == nullptr) return E_OUTOFMEMORY;
    auto* entry = ::new (block) ZIPEntryInfo();
    const HRESULT hr = GetCurrentEntryInfo(*entry);
    // Until Append succeeds the entry belongs to this loop, which therefore destroys it on either
    // failure.
    if (FAILED(hr) || !entries.Append(entry)) {
      delete entry;
      return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
  }
  return FAILED(step) ? step : S_OK;
}

// Leaves minizip standing on the entry found, which is what the ExtractCurrentEntry calls after it
// work on. Names are compared byte for byte in their decoded form, so case counts.
HRESULT Zip::FindEntry(const AnsiStr& name) {
  if (mode_ != ModeRead) return E_UNEXPECTED;
  auto found = entryIndex_.find(std::string(name.GetStr(), name.GetLen()));
  if (found != entryIndex_.end()) {
    unz64_file_pos position{};
    position.pos_in_zip_directory = found->second.directoryOffset;
    position.num_of_file = found->second.fileNumber;
    return HrFromUnzResult(unzGoToFilePos64(static_cast<unzFile>(handle_), &position));
  }
  // An unknown name is looked for from the start. The names passed on the way enter the index, and
  // the walk stops at the first match.
  rewind_ = true;
  HRESULT step;
  while ((step = NextEntry()) == S_OK) {
    AnsiStr current;
    const HRESULT hr = GetCurrentEntryName(current, nullptr);
    if (FAILED(hr)) return hr;
    if (current.GetLen() == name.GetLen() && std::memcmp(current.GetStr(), name.GetStr(), name.GetLen()) == 0)
      return S_OK;
  }
  // This code is the Windows error for a file not found, as an HRESULT.
  return FAILED(step) ? step : static_cast<HRESULT>(0x80070002u);
}

HRESULT Zip::ExtractCurrentEntry(Blob& content) {
  content.Clear();
  ZIPEntryInfo info;
  HRESULT hr = GetCurrentEntryInfo(info);
  if (FAILED(hr)) return hr;
  // A directory has no data and gives an empty blob with S_OK.
  if (info.isDirectory) return S_OK;
  // Lengths are counted in 32 bits here, so a larger entry is refused before its data is opened.
  if (info.size > 0xFFFFFFFFull) return E_OUTOFMEMORY;
  unzFile file = static_cast<unzFile>(handle_);
  hr = HrFromUnzResult(OpenCurrent(nullptr, nullptr, 0));
  if (FAILED(hr)) return hr;
  unsigned length = 0;
  if (info.size > 0) {
    const unsigned reserve = info.size < kMaxReserve ? static_cast<unsigned>(info.size) : kMaxReserve;
    if (!content.Clone(reserve, 0, true)) hr = E_OUTOFMEMORY;
  }
  unsigned char chunk[kChunk];
  while (SUCCEEDED(hr)) {
    const int n = unzReadCurrentFile(file, chunk, kChunk);
    if (n == 0) break;
    if (n < 0) {
      hr = HrFromUnzResult(n);
      break;
    }
    const unsigned count = static_cast<unsigned>(n);
    // Guards the 32-bit sum below, as the data that arrives may exceed the size the entry
    // declares.
    if (count > 0xFFFFFFFFu - length) {
      hr = E_OUTOFMEMORY;
      break;
    }
    const unsigned needed = length + count;
    if (needed <= content.GetSize()) {
      // An unshared body with room keeps its bytes and takes the new length.
      if (content.Alloc(needed) == nullptr) {
        hr = E_OUTOFMEMORY;
        break;
      }
    } else {
      // Asks for half as much again as needed, so that a long entry is not copied anew for each
      // chunk: 20 MiB needed asks for 30 MiB. The wish is worked out in 64 bits and cut to the
      // 32-bit limit.
      const unsigned long long wish = static_cast<unsigned long long>(needed) + needed / 2;
      const unsigned grown = wish > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(wish);
      if (!content.Clone(grown, needed, false)) {
        hr = E_OUTOFMEMORY;
        break;
      }
    }
    std::memcpy(content.GetData() + length, chunk, count);
    length += count;
  }
  // Closed after a failed read too, or the entry would stay open in minizip. A CRC mismatch shows
  // up in this result, which counts unless an earlier error is already held.
  const HRESULT closed = HrFromUnzResult(CloseCurrent());
  if (SUCCEEDED(hr)) hr = closed;
  // minizip checks the CRC only when the whole declared size came; data that ends early is as wrong.
  if (SUCCEEDED(hr) && length != info.size) hr = kDataError;
  if (FAILED(hr)) content.Clear();
  return hr;
}

HRESULT Zip::ExtractCurrentEntry(const Directory& target, File& file, AnsiStr& name, bool flat) {
  file.Clear();
  name.Clear();
  ZIPEntryInfo info;
  HRESULT hr = GetCurrentEntryInfo(info);
  if (FAILED(hr)) return hr;
  // S_FALSE tells ExtractFilesOnly that there is no file to list for this entry.
  if (info.isDirectory && flat) return S_FALSE;
  // Empty for a name that may not be used as a path. The flat case goes without it, as it takes
  // just the last segment of the name.
  const std::u16string relative = RelativeEntryPath(info.name);
  if (!flat && relative.empty()) return InvalidEntryName(info.name);
  if (info.isDirectory) {
    TargetHandle below(target);
    if (!below.IsValid()) return HrFromLastErrorOrFail();
    if (!CreateDirectoryBeneathW(below.Get(), reinterpret_cast<LPCWSTR>(relative.c_str()))) {
      if (GetLastError() == ERROR_INVALID_NAME) return InvalidEntryName(info.name);
      return HrFromLastErrorOrFail();
    }
    return S_OK;
  }
  name = info.name;
  unzFile zip = static_cast<unzFile>(handle_);
  HANDLE out = INVALID_HANDLE_VALUE;
  if (flat) {
    // The last segment of the name, as a new file of its own directly in the target.
    std::string text(info.name.GetStr(), info.name.GetLen());
    // Both kinds of slash separate, so "a/b\c.txt" gives "c.txt".
    const size_t slash = text.find_last_of("/\\");
    const std::string tail = slash == std::string::npos ? text : text.substr(slash + 1);
    // The unique-file constructor joins the name to the target: a name that climbs must not reach it.
    if (tail == "." || tail == ".." || tail.find(':') != std::string::npos) return InvalidEntryName(info.name);
    file = File(QivGuiBase::FileTypeUnique, target, AnsiStr(tail.c_str(), static_cast<unsigned>(tail.size())), true);
    if (!file.IsValid()) return HrFromLastErrorOrFail();
    const WideStr path(file.GetName());
    // TRUNCATE_EXISTING opens nothing that is not there, so this builds on the unique file having
    // been created by the constructor above. No sharing is given while it is written.
    out = CreateFileW(reinterpret_cast<LPCWSTR>(path.GetStr()), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    TargetHandle below(target);
    if (!below.IsValid()) return HrFromLastErrorOrFail();
    file = File(AnsiStr(target.GetName()).Append("\\").Append(AnsiStr(relative.c_str())));
    // An archive need not hold entries for its directories: "docs/a/b.txt" first gets "docs\a"
    // created.
    const size_t slash = relative.find_last_of(u'\\');
    if (slash != std::u16string::npos) {
      const std::u16string parent = relative.substr(0, slash);
      if (!CreateDirectoryBeneathW(below.Get(), reinterpret_cast<LPCWSTR>(parent.c_str()))) {
        const bool invalid = GetLastError() == ERROR_INVALID_NAME;
        file.Clear();
        return invalid ? InvalidEntryName(info.name) : HrFromLastErrorOrFail();
      }
    }
    out = CreateFileBeneathW(below.Get(), reinterpret_cast<LPCWSTR>(relative.c_str()), GENERIC_WRITE, 0,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (out == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_NAME) {
      file.Clear();
      return InvalidEntryName(info.name);
    }
  }
  if (out == INVALID_HANDLE_VALUE) {
    hr = HrFromLastErrorOrFail();
    // In the flat case the unique file already exists and would remain as an empty leftover.
    if (flat) file.Remove(true);
    return hr;
  }
  hr = HrFromUnzResult(OpenCurrent(nullptr, nullptr, 0));
  // Kept apart from hr, which later errors change, so that the entry is closed exactly when it was
  // opened.
  bool opened = SUCCEEDED(hr);
  unsigned long long total = 0;
  unsigned char chunk[kChunk];
  while (SUCCEEDED(hr)) {
    const int n = unzReadCurrentFile(zip, chunk, kChunk);
    if (n == 0) break;
    if (n < 0) {
      hr = HrFromUnzResult(n);
      break;
    }
    DWORD written = 0;
    if (!WriteFile(out, chunk, static_cast<DWORD>(n), &written, nullptr) || written != static_cast<DWORD>(n)) {
      hr = HrFromLastErrorOrFail();
      break;
    }
    total += written;
  }
  if (SUCCEEDED(hr) && total != info.size) hr = kDataError;
  // Comes before the removal below: the handle shares nothing, so the file could not be deleted
  // while it is open.
  if (!CloseHandle(out) && SUCCEEDED(hr)) hr = HrFromLastErrorOrFail();
  if (opened) {
    const HRESULT closed = HrFromUnzResult(CloseCurrent());
    if (SUCCEEDED(hr)) hr = closed;
  }
  if (FAILED(hr)) {
    // Removing the file may change the last error, so the one that goes with the failure is put
    // back for the caller.
    const DWORD error = GetLastError();
    file.Remove(true);
    SetLastError(error);
  }
  return hr;
}

// Stops at the first entry that fails; what was extracted before it stays in the target.
HRESULT Zip::Extract(const Directory& target) {
  if (!target.Exists() && !target.Create(false, false)) return HrFromLastErrorOrFail();
  if (mode_ != ModeClosed) rewind_ = true;
  HRESULT step;
  while ((step = NextEntry()) == S_OK) {
    File file;
    AnsiStr name;
    const HRESULT hr = ExtractCurrentEntry(target, file, name, false);
    if (FAILED(hr)) return hr;
  }
  return FAILED(step) ? step : S_OK;
}

HRESULT Zip::ExtractContent(const AnsiStr& name, Blob& content) {
  const HRESULT hr = FindEntry(name);
  if (FAILED(hr)) return hr;
  return ExtractCurrentEntry(content);
}

HRESULT Zip::ExtractFile(const Directory& target, const AnsiStr& name) {
  HRESULT hr = FindEntry(name);
  if (FAILED(hr)) return hr;
  // Follows the lookup, so a name that is not in the archive creates no directory.
  if (!target.Exists() && !target.Create(true, false)) return HrFromLastErrorOrFail();
  File file;
  AnsiStr entryName;
  return ExtractCurrentEntry(target, file, entryName, false);
}

// Appends to both stores in step, so the path at one index in files belongs to the entry name at
// the same index in names. Neither store is cleared first.
HRESULT Zip::ExtractFilesOnly(const Directory& target, Store<AnsiStr>& files, Store<AnsiStr>& names) {
  if (mode_ != ModeClosed) rewind_ = true;
  HRESULT step;
  while ((step = NextEntry()) == S_OK) {
    File file;
    AnsiStr name;
    const HRESULT hr = ExtractCurrentEntry(target, file, name, true);
    if (FAILED(hr)) return hr;
    if (hr == S_OK && file.IsValid()) {
      files.Append(file.GetName());
      names.Append(name);
    }
  }
  return FAILED(step) ? step : S_OK;
}

}  // namespace QivOssZip
