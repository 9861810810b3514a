// The ZIP back end: appending streams, files and directory trees, and deleting entries by a raw
// rewrite of the archive.
#include <zlib.h>

#include <cstring>
#include <string>

#include "qiv/oss/zip/minizip/zipbackend.h"
#include "qiv/oss/zip/minizip/zipshared_internal.h"

namespace QivOssZip {

using QivGuiBase::WideStr;

namespace {

// The most bytes moved in one step when data is copied. The stream Append and Delete each keep a
// buffer of this size on the stack, so a larger value costs stack space there.
constexpr unsigned kChunk = 65536;
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);

// The entry information of a new entry: the broken-down time for minizip to turn into the DOS
// date-time, all zero without a valid time.
zip_fileinfo EntryInfo(const DateTime& time, uLong externalAttributes) {
  // The zeroed dosDate matters: minizip takes a nonzero dosDate as it stands and computes the
  // stored date from tmz_date only when it is 0.
  zip_fileinfo info;
  std::memset(&info, 0, sizeof(info));
  if (QivGuiBase::IsValidDateTime(time)) {
    info.tmz_date.tm_sec = static_cast<uInt>(time.second);
    info.tmz_date.tm_min = static_cast<uInt>(time.minute);
    info.tmz_date.tm_hour = static_cast<uInt>(time.hour);
    info.tmz_date.tm_mday = static_cast<uInt>(time.day);
    // minizip counts months from 0 but takes the year in full: 5 March 2024 gives tm_mon 2 and
    // tm_year 2024.
    info.tmz_date.tm_mon = static_cast<uInt>(time.month - 1);
    info.tmz_date.tm_year = static_cast<uInt>(time.year);
  }
  info.external_fa = externalAttributes;
  return info;
}

// The name as stored: encoded, with forward slashes.
std::string StoredName(const AnsiStr& name, bool& utf8) {
  // EncodeEntryName may turn utf8 on, so callers must read the flag after this call and not
  // before. Replacing single bytes is sound in both encodings, as a backslash byte is not part of
  // a longer UTF-8 sequence: "a\b.txt" becomes "a/b.txt".
  const AnsiStr encoded = EncodeEntryName(name, utf8);
  std::string stored(encoded.GetStr(), encoded.GetLen());
  for (char& c : stored)
    if (c == '\\') c = '/';
  return stored;
}

// ZIP's DOS date-time carries no time zone and is taken as local time, hence the conversion. An
// invalid time comes back as an empty DateTime, which EntryInfo then leaves as zeros.
DateTime LocalTime(const DateTime& universal) {
  if (!QivGuiBase::IsValidDateTime(universal)) return DateTime{};
  return QivGuiBase::GetLocalDateTime(universal);
}

// An invalid name stands for the archive's root, so the child gets no leading slash: "docs" and
// "a.txt" give "docs/a.txt", no name and "a.txt" give "a.txt".
AnsiStr ChildName(const AnsiStr& name, const AnsiStr& child) {
  if (!name.IsValid()) return child;
  return AnsiStr(name).Append("/").Append(child);
}

}  // namespace

// The size from Stat decides how much is read, starting at the stream's current position. That
// many bytes must follow there, or the call ends with E_UNEXPECTED.
HRESULT Zip::Append(const AnsiStr& name, IStream* stream, const DateTime& time) {
  if (!name.IsValid() || stream == nullptr) return E_INVALIDARG;
  if (mode_ != ModeCreate && mode_ != ModeAppend) return E_UNEXPECTED;
  STATSTG stat;
  std::memset(&stat, 0, sizeof(stat));
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  DateTime when = time;
  if (!QivGuiBase::IsValidDateTime(when)) when = LocalTime(QivGuiBase::FileTime2DateTime(stat.mtime));
  const zip_fileinfo info = EntryInfo(when, 0);
  bool utf8 = utf8Names_;
  const std::string stored = StoredName(name, utf8);
  const unsigned long long size = stat.cbSize.QuadPart;
  zipFile zip = static_cast<zipFile>(handle_);
  // The local header is written before the data, so room for 64-bit sizes must be chosen here: a
  // size of 0xFFFFFFFF passes 0, one byte more passes 1. The negative window size makes raw
  // deflate data without a zlib header, as ZIP stores it.
  hr = HrFromZipResult(zipOpenNewFileInZip4_64(zip, stored.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                               static_cast<int>(level_), 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                               Z_DEFAULT_STRATEGY, nullptr, 0, 0, utf8 ? kUtf8NameFlag : 0,
                                               size > 0xFFFFFFFFull ? 1 : 0));
  if (FAILED(hr)) return hr;
  unsigned char chunk[kChunk];
  unsigned long long remaining = size;
  while (remaining > 0 && SUCCEEDED(hr)) {
    // A stream of 150000 bytes is asked for 65536, 65536 and 18928 bytes. A shorter read is
    // accepted, and the next round asks for what is left.
    const ULONG wanted = remaining < kChunk ? static_cast<ULONG>(remaining) : kChunk;
    ULONG got = 0;
    hr = stream->Read(chunk, wanted, &got);
    if (FAILED(hr)) break;
    // Read may report a short read with a success code such as S_FALSE, which must not become the
    // result of the whole call.
    hr = S_OK;
    // No bytes before the announced size is reached would loop forever, and more bytes than wanted
    // would make remaining wrap below zero.
    if (got == 0 || got > wanted) {
      hr = E_UNEXPECTED;
      break;
    }
    hr = HrFromZipResult(zipWriteInFileInZip(zip, chunk, got));
    remaining -= got;
  }
  // The entry is closed also after a failure, so that the archive stays consistent.
  const HRESULT closed = HrFromZipResult(zipCloseFileInZip(zip));
  // The first failure is the one reported; the close result counts only when the copy went well.
  return SUCCEEDED(hr) ? closed : hr;
}

HRESULT Zip::Append(const AnsiStr& name, const File& file, const DateTime& time) {
  if (!name.IsValid() || !file.IsValid()) return E_INVALIDARG;
  // The open tells a missing file, and the open stream's modification time is the file's: neither
  // needs a look at the path of its own (a tree of many small files spends its time in such looks).
  IStream* stream = nullptr;
  HRESULT hr = QivGuiBase::DiskFileStream::Create(&stream, file, QivGuiBase::DiskFile::ModeRead, 0);
  // A missing file and a missing path both become kNotFound, the code that Create and Delete use
  // as well.
  if (hr == static_cast<HRESULT>(0x80070002u) || hr == static_cast<HRESULT>(0x80070003u)) return kNotFound;
  if (FAILED(hr)) return hr;
  hr = Append(name, stream, time);
  stream->Release();
  return hr;
}

// With a valid name the directory gets an entry of its own before its content; without one the
// content lands at the archive's root. An invalid directory yields just the named entry. The first
// failure ends the walk, and entries already written stay in the archive.
HRESULT Zip::Append(const AnsiStr& name, const Directory& directory, const DateTime& time) {
  HRESULT hr = S_OK;
  if (name.IsValid()) {
    hr = Create(name, directory, time);
    if (FAILED(hr)) return hr;
  }
  if (!directory.IsValid()) return hr;
  Store<AnsiStr> directories, files;
  if (!directory.GetContent(directories, files)) return HrFromLastErrorOrFail();
  const DateTime own{};
  // Depth first, a directory's subdirectories before its files; each entry takes its own time.
  directories.Reset();
  while (directories.ToNext()) {
    const AnsiStr child = directories.GetValue();
    hr = Append(ChildName(name, child), Directory(directory, child), own);
    if (FAILED(hr)) return hr;
  }
  files.Reset();
  while (files.ToNext()) {
    const AnsiStr child = files.GetValue();
    hr = Append(ChildName(name, child), File(directory, child), own);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

HRESULT Zip::Create(const AnsiStr& name, const Directory& directory, const DateTime& time) {
  if (!name.IsValid()) return E_INVALIDARG;
  // Only a valid directory has to exist. An invalid one is allowed and makes an entry with no
  // counterpart on disk, with the given time or none.
  if (directory.IsValid() && !directory.Exists()) return kNotFound;
  if (mode_ != ModeCreate && mode_ != ModeAppend) return E_UNEXPECTED;
  DateTime when = time;
  if (!QivGuiBase::IsValidDateTime(when) && directory.IsValid()) when = LocalTime(directory.GetModificationTime());
  // 0x10 is the DOS directory attribute.
  const zip_fileinfo info = EntryInfo(when, 0x10);
  bool utf8 = utf8Names_;
  std::string stored = StoredName(name, utf8);
  // The trailing slash is what IsDirectoryEntry looks for, together with size 0: "docs" becomes
  // "docs/", while "docs/" stays. The empty test comes first because back() needs a character.
  if (stored.empty() || stored.back() != '/') stored += '/';
  zipFile zip = static_cast<zipFile>(handle_);
  const HRESULT hr = HrFromZipResult(zipOpenNewFileInZip4_64(
      zip, stored.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, static_cast<int>(level_), 0, -MAX_WBITS,
      DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, utf8 ? kUtf8NameFlag : 0, 0));
  if (FAILED(hr)) return hr;
  // Closed without any data written, so the entry's size is 0.
  return HrFromZipResult(zipCloseFileInZip(zip));
}

// Copies every entry that stays into a temporary archive and then moves that over the original,
// which is untouched until the move. When the copy succeeds the archive is left closed, also when
// the name was not found.
HRESULT Zip::Delete(const AnsiStr& name) {
  AnsiStr prefix(name);
  // For "docs" the prefix is "docs/", so "docs", "docs/" and "docs/a.txt" go, while "docs2/a.txt"
  // stays.
  if (prefix.GetLen() == 0 || prefix.GetStr()[prefix.GetLen() - 1] != '/') prefix.Append("/");
  // A new file of our own in the user's private temporary directory, made exclusively.
  QivGuiBase::TempFile temp(File(QivGuiBase::FileTypeUnique, AnsiStr("{zipfile}"), AnsiStr("zip"), false));
  if (!temp.IsValid()) return HrFromLastErrorOrFail();
  const WideStr tempPath(temp.GetName());
  auto* functions = const_cast<zlib_filefunc64_def*>(GetZipFileFunctions());
  zipFile out = zipOpen2_64(tempPath.GetStr(), APPEND_STATUS_CREATE, nullptr, functions);
  if (out == nullptr) return HrFromLastErrorOrFail();

  HRESULT hr = S_OK;
  // The output is opened before this point, so a failure there leaves the archive in its present
  // mode. Entries can be walked only in ModeRead, and closing first completes what was being
  // written.
  if (mode_ != ModeRead) {
    if (mode_ != ModeClosed) hr = Close();
    if (SUCCEEDED(hr)) hr = Open(ModeRead);
  }
  std::string comment;
  bool found = false;
  // Taken after the reopening, which replaces the handle.
  unzFile in = static_cast<unzFile>(handle_);
  if (SUCCEEDED(hr)) {
    unz_global_info64 global{};
    hr = HrFromUnzResult(unzGetGlobalInfo64(in, &global));
    if (SUCCEEDED(hr) && global.size_comment > 65535) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr) && global.size_comment > 0) {
      // One byte more than the comment leaves room for the terminator that minizip writes; the
      // second resize drops it again.
      comment.resize(global.size_comment + 1);
      const int n = unzGetGlobalComment(in, comment.data(), static_cast<uLong>(comment.size()));
      if (n != static_cast<int>(global.size_comment)) hr = n < 0 ? HrFromUnzResult(n) : E_FAIL;
      comment.resize(global.size_comment);
    }
  }
  if (SUCCEEDED(hr)) {
    int step = unzGoToFirstFile(in);
    unsigned char chunk[kChunk];
    while (SUCCEEDED(hr) && step == UNZ_OK) {
      unz_file_info64 info{};
      // The first call fetches only the lengths, the second fills buffers made to fit them. Both
      // lengths are 16-bit fields in the format, so a larger value is refused before anything is
      // allocated.
      hr = HrFromUnzResult(unzGetCurrentFileInfo64(in, &info, nullptr, 0, nullptr, 0, nullptr, 0));
      if (FAILED(hr)) break;
      if (info.size_filename > 65535 || info.size_file_comment > 65535) {
        hr = E_UNEXPECTED;
        break;
      }
      std::string raw(info.size_filename + 1, '\0');
      std::string entryComment(info.size_file_comment + 1, '\0');
      hr = HrFromUnzResult(unzGetCurrentFileInfo64(in, &info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0,
                                                   entryComment.data(), static_cast<uLong>(entryComment.size())));
      if (FAILED(hr)) break;
      raw.resize(info.size_filename);
      const bool utf8 = (info.flag & kUtf8NameFlag) != 0;
      const AnsiStr decoded = DecodeEntryName(raw.data(), static_cast<unsigned>(raw.size()), utf8);
      // Compared byte by byte on the decoded name, so case counts and a name stored in code page
      // 850 still matches its UTF-8 form.
      const bool same = decoded.GetLen() == name.GetLen() && std::memcmp(decoded.GetStr(), name.GetStr(), name.GetLen()) == 0;
      const bool below = decoded.GetLen() >= prefix.GetLen() &&
                         std::memcmp(decoded.GetStr(), prefix.GetStr(), prefix.GetLen()) == 0;
      if (same || below) {
        found = true;
      } else {
        int method = 0, level = 0;
        // The 1 opens the entry raw: its compressed bytes are copied without inflating them. The
        // method and level found here go into the new header, which must describe those same
        // bytes.
        hr = HrFromUnzResult(OpenCurrent(&method, &level, 1));
        if (FAILED(hr)) break;
        // The maker's system stays with the entry: it tells how its external attributes are meant.
        zip_fileinfo copy;
        std::memset(&copy, 0, sizeof(copy));
        copy.tmz_date.tm_sec = info.tmu_date.tm_sec;
        copy.tmz_date.tm_min = info.tmu_date.tm_min;
        copy.tmz_date.tm_hour = info.tmu_date.tm_hour;
        copy.tmz_date.tm_mday = info.tmu_date.tm_mday;
        copy.tmz_date.tm_mon = info.tmu_date.tm_mon;
        copy.tmz_date.tm_year = info.tmu_date.tm_year;
        // When nonzero, this wins over tmz_date, so the stored date is carried over bit for bit.
        copy.dosDate = info.dosDate;
        copy.internal_fa = info.internal_fa;
        copy.external_fa = info.external_fa;
        // The name goes out as the undecoded bytes together with its UTF-8 flag; the two must stay
        // paired, or the name would be read in the wrong encoding.
        hr = HrFromZipResult(zipOpenNewFileInZip4_64(
            out, raw.c_str(), &copy, nullptr, 0, nullptr, 0, info.size_file_comment > 0 ? entryComment.c_str() : nullptr,
            method, level, 1, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, info.version, info.flag & kUtf8NameFlag,
            info.uncompressed_size > 0xFFFFFFFFull ? 1 : 0));
        if (FAILED(hr)) {
          CloseCurrent();
          break;
        }
        unsigned long long remaining = info.compressed_size;
        while (remaining > 0 && SUCCEEDED(hr)) {
          const unsigned wanted = remaining < kChunk ? static_cast<unsigned>(remaining) : kChunk;
          const int n = unzReadCurrentFile(in, chunk, wanted);
          if (n < 0) hr = HrFromUnzResult(n);
          else if (static_cast<unsigned>(n) != wanted) hr = E_FAIL;
          else hr = HrFromZipResult(zipWriteInFileInZip(out, chunk, wanted));
          remaining -= wanted;
        }
        // minizip sees only compressed bytes here and cannot work out the size and checksum, so
        // both come from the old record. Both sides are closed even after a failed copy, and the
        // copy's own error comes first.
        const HRESULT closedOut = HrFromUnzResult(zipCloseFileInZipRaw64(out, info.uncompressed_size, info.crc));
        const HRESULT closedIn = HrFromUnzResult(CloseCurrent());
        if (SUCCEEDED(hr)) hr = FAILED(closedOut) ? closedOut : closedIn;
        if (FAILED(hr)) break;
      }
      step = unzGoToNextFile(in);
    }
    // The walk must end at the end of the list. Another result means the directory could not be
    // read through, and replacing the archive then would lose entries.
    if (SUCCEEDED(hr) && step != UNZ_END_OF_LIST_OF_FILE) hr = HrFromUnzResult(step);
  }
  // The original must be closed before the temporary file can take its place.
  if (SUCCEEDED(hr)) hr = Close();
  // Runs on every path to release the output. It also writes the central directory, so the
  // temporary archive is complete only from here on.
  const HRESULT closed = HrFromZipResult(zipClose(out, comment.empty() ? nullptr : comment.c_str()));
  if (SUCCEEDED(hr)) hr = closed;
  if (SUCCEEDED(hr)) {
    if (!found) {
      hr = kNotFound;
    } else if (!temp.Move(file_, false)) {
      hr = HrFromLastErrorOrFail();
    } else {
      temp.Clear();  // moved: nothing left to remove
    }
  }
  return hr;
}

}  // namespace QivOssZip
