/*
 * Rebuilds a zip package as a new temporary file, entry by entry. The pass opens the source and
 * the new archive, keeps the archive comment, and runs the handler's Prepare, ProcessEntry per
 * entry and Finish, in that order. An entry the handler leaves alone goes through CopyRaw in its
 * stored form; a new or replaced one goes through WriteFile, directly or with XML text built by an
 * extender. The first failing HRESULT stops the pass, and the new file is handed out just when the
 * pass succeeded and something was marked modified.
 */
#include "qiv/oss/zip/doccontent/docupdate.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "qiv/oss/zip/archive/telemetry.h"
#include "qiv/oss/zip/doccontent/docentry_internal.h"

namespace QivOssZip {

using QivGuiBase::MemoryFile;

namespace {

constexpr unsigned kCopyChunk = 1u << 20;
constexpr char kDeclaration[] = "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>";
// WriteFile hands the mapped file to minizip in one call whose length is a 32-bit unsigned. The
// bound keeps that cast exact: without it a file of 0x100000001 bytes would be narrowed to a
// length of 1.
constexpr uint64_t kMaxMappedFile = 0xFFFFFFFEull;
constexpr unsigned kMaxComment = 65535;

// The bytes of a stored name or comment as a text of exactly that length.
AnsiStr Bytes(const char* bytes, unsigned length) { return AnsiStr(bytes, length); }

// Copies the current source entry as it is stored: name bytes, flag, comment, times, attributes,
// method and level, compressed data and check sum; not its extra fields.
// The stored bytes come straight from `raw`, a second reading stream of the source file (the entry's
// own reading would copy them through minizip's small buffer a byte at a time); without it they are
// read through the entry.
HRESULT CopyRaw(unzFile source, zipFile target, const UnzFileInfo& entry, unsigned char* buffer, void* raw) {
  // The last argument opens the entry raw, so reads give the compressed bytes. Method and level
  // are what minizip makes of the entry's header; they go on to the new header so that it
  // describes the same data.
  int method = 0, level = 0;
  HRESULT hr = HrFromUnzResult(unzOpenCurrentFile2(source, &method, &level, 1));
  if (FAILED(hr)) return hr;
  const zlib_filefunc64_def& io = *GetZipFileFunctions();
  // The position of the data is known once the entry is open, so the seek comes after the open.
  // raw is a parameter by value: a failed seek sends this entry through unzReadCurrentFile, while
  // the next entry tries the stream again.
  if (raw != nullptr &&
      io.zseek64_file(io.opaque, raw, unzGetCurrentFileZStreamPos64(source), ZLIB_FILEFUNC_SEEK_SET) != 0)
    raw = nullptr;
  const unz_file_info64& info = entry.info;
  zip_fileinfo copy;
  std::memset(&copy, 0, sizeof(copy));
  copy.tmz_date.tm_sec = info.tmu_date.tm_sec;
  copy.tmz_date.tm_min = info.tmu_date.tm_min;
  copy.tmz_date.tm_hour = info.tmu_date.tm_hour;
  copy.tmz_date.tm_mday = info.tmu_date.tm_mday;
  copy.tmz_date.tm_mon = info.tmu_date.tm_mon;
  copy.tmz_date.tm_year = info.tmu_date.tm_year;
  // Minizip's writer takes dosDate when it is not zero and builds the stamp from tmz_date
  // otherwise, so the stored stamp passes through unchanged.
  copy.dosDate = info.dosDate;
  copy.internal_fa = info.internal_fa;
  copy.external_fa = info.external_fa;
  // The maker's system stays with the entry: it tells how the external attributes are meant.
  hr = HrFromZipResult(zipOpenNewFileInZip4_64(
      target, entry.rawName.GetStr(), &copy, nullptr, 0, nullptr, 0,
      entry.comment.IsValid() ? entry.comment.GetStr() : nullptr, method, level, 1, -MAX_WBITS, DEF_MEM_LEVEL,
      Z_DEFAULT_STRATEGY, nullptr, 0, info.version, entry.utf8 ? kUtf8NameFlag : 0,
      info.uncompressed_size > 0xFFFFFFFFull ? 1 : 0));
  if (FAILED(hr)) {
    unzCloseCurrentFile(source);
    return hr;
  }
  // A short or failed read is a damaged entry and a failed write a failed copy: either fails the
  // pass instead of leaving a truncated entry in the new package.
  uint64_t remaining = info.compressed_size;
  while (remaining > 0 && SUCCEEDED(hr)) {
    const unsigned chunk = remaining < kCopyChunk ? static_cast<unsigned>(remaining) : kCopyChunk;
    const int n = raw != nullptr ? static_cast<int>(io.zread_file(io.opaque, raw, buffer, chunk))
                                 : unzReadCurrentFile(source, buffer, chunk);
    // n must equal the chunk asked for. With 1500000 bytes of data the reads ask for 1048576 and
    // then 451424; if the second gives 400000, hr becomes E_FAIL and the loop ends.
    if (n < 0)
      hr = HrFromUnzResult(n);
    else if (static_cast<unsigned>(n) != chunk)
      hr = E_FAIL;
    else
      hr = HrFromZipResult(zipWriteInFileInZip(target, buffer, chunk));
    remaining -= chunk;
  }
  // The writer saw compressed bytes alone, so it needs the original size and check sum from the
  // source's record. Both entries are closed after a failed loop too, and the first failure is the
  // one returned: loop, then target, then source.
  const HRESULT closedTarget = HrFromZipResult(zipCloseFileInZipRaw64(target, info.uncompressed_size, info.crc));
  const HRESULT closedSource = HrFromUnzResult(unzCloseCurrentFile(source));
  if (SUCCEEDED(hr)) hr = FAILED(closedTarget) ? closedTarget : closedSource;
  return hr;
}

// The declaration and the extender's text as one new entry in place of the current one.
HRESULT WriteRewritten(void* target, const UnzFileInfo& entry, const AnsiStr& output, bool complete) {
  if (output.IsInvalid() || !complete) return E_FAIL;
  const AnsiStr text = AnsiStr(kDeclaration).Append(output);
  return DocPackageUpdateHandler::WriteFile(target, entry.name, entry.comment, &text, nullptr);
}

// Minizip's reading and writing handles of one pass, closed in every case.
struct PassHandles {
  zipFile target = nullptr;
  unzFile source = nullptr;
  void* raw = nullptr;  // the source file's second reading stream, for the entries copied as stored
  AnsiStr comment;
  // Update closes target and source itself, because it passes the archive comment and needs the
  // result of zipClose, and sets them to null so that they are not closed twice here. raw is
  // closed here alone.
  ~PassHandles() {
    if (source != nullptr) unzClose(source);
    if (target != nullptr) zipClose(target, nullptr);
    if (raw != nullptr) GetZipFileFunctions()->zclose_file(GetZipFileFunctions()->opaque, raw);
  }
};

}  // namespace

// ---- UnzFileInfo ----

HRESULT UnzFileInfo::Init(void* source) {
  // Update reuses one record for all entries, so after a failure no name or comment of the
  // previous entry may be left. The first query below gives the lengths, the second the bytes.
  std::memset(&info, 0, sizeof(info));
  utf8 = false;
  rawName.Clear();
  comment.Clear();
  name.Clear();
  unzFile zip = static_cast<unzFile>(source);
  HRESULT hr = HrFromUnzResult(unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0));
  if (FAILED(hr)) return hr;
  // Both lengths are 16-bit fields of the archive.
  const unsigned nameLength = static_cast<unsigned>(info.size_filename);
  const unsigned commentLength = static_cast<unsigned>(info.size_file_comment);
  char* nameBytes = static_cast<char*>(std::malloc(nameLength + 1));
  char* commentBytes = static_cast<char*>(std::malloc(commentLength + 1));
  if (nameBytes == nullptr || commentBytes == nullptr) {
    hr = E_OUTOFMEMORY;
  } else {
    hr = HrFromUnzResult(unzGetCurrentFileInfo64(zip, &info, nameBytes, nameLength + 1, nullptr, 0, commentBytes,
                                                 commentLength + 1));
  }
  if (SUCCEEDED(hr)) {
    utf8 = (info.flag & kUtf8NameFlag) != 0;
    rawName = Bytes(nameBytes, nameLength);
    comment = Bytes(commentBytes, commentLength);
    // CopyRaw writes rawName, so a copied name is not encoded anew; name is the form handlers
    // compare and pass on.
    name = DecodeEntryName(nameBytes, nameLength, utf8);
  }
  std::free(nameBytes);
  std::free(commentBytes);
  return hr;
}

// ---- DocPackageUpdateHandler ----

HRESULT DocPackageUpdateHandler::Prepare(DocPackage&, void*, void*, bool&) { return S_FALSE; }

HRESULT DocPackageUpdateHandler::Finish(DocPackage&, void*, void*, bool&) { return S_FALSE; }

// Text comes before the file's bytes when both are given. Once open, the entry is closed after a
// failed write too.
HRESULT DocPackageUpdateHandler::WriteFile(void* target, const AnsiStr& name, const AnsiStr& comment,
                                           const AnsiStr* content, const File* file) {
  TelemetryScope event(431, 70, name.GetStr());
  zip_fileinfo info;
  std::memset(&info, 0, sizeof(info));
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond)) {
    info.tmz_date.tm_sec = static_cast<uInt>(second);
    info.tmz_date.tm_min = static_cast<uInt>(minute);
    info.tmz_date.tm_hour = static_cast<uInt>(hour);
    info.tmz_date.tm_mday = static_cast<uInt>(day);
    // The clock's months count from 1 and tm_mon from 0, so March goes in as 2. The year stays
    // whole, as minizip takes off 1980 itself.
    info.tmz_date.tm_mon = static_cast<uInt>(month - 1);
    info.tmz_date.tm_year = static_cast<uInt>(year);
  }
  bool utf8 = false;
  const AnsiStr stored = EncodeEntryName(name, utf8);
  HRESULT hr = HrFromZipResult(zipOpenNewFileInZip4_64(
      target, stored.GetStr(), &info, nullptr, 0, nullptr, 0, comment.IsValid() ? comment.GetStr() : nullptr,
      Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
      utf8 ? kUtf8NameFlag : 0, 0));
  if (FAILED(hr)) return hr;
  if (content != nullptr && content->GetLen() > 0)
    hr = HrFromZipResult(zipWriteInFileInZip(target, content->GetStr(), content->GetLen()));
  if (SUCCEEDED(hr) && file != nullptr) {
    // A size of 0 meets none of the branches: nothing is mapped and the entry holds just the text,
    // if there is any.
    const long long size = file->GetSize();
    if (size < 0) {
      hr = HrFromLastErrorOrFail();
    } else if (static_cast<uint64_t>(size) > kMaxMappedFile) {
      hr = E_FAIL;
    } else if (size > 0) {
      MemoryFile mapped;
      if (!mapped.Open(*file))
        hr = HrFromLastErrorOrFail();
      else
        hr = HrFromZipResult(zipWriteInFileInZip(target, mapped.GetPtr(), static_cast<unsigned>(size)));
      mapped.Close();
    }
  }
  const HRESULT closed = HrFromZipResult(zipCloseFileInZip(target));
  return SUCCEEDED(hr) ? closed : hr;
}

HRESULT DocPackageUpdateHandler::AddContentType(const DocPackage& package, void* source, void* target,
                                                const UnzFileInfo& entry, const Store<AnsiStr>& names,
                                                const Store<AnsiStr>& types) {
  TelemetryScope event(432, 70, names.GetValue(1).GetStr(), types.GetValue(1).GetStr(),
                       QivGuiBase::FmtArgs("%u", names.GetCount()).GetStr(), 3);
  auto* extender = new (std::nothrow) DocContentTypeExtender(names, types, package.IsOOXML());
  if (extender == nullptr) return E_OUTOFMEMORY;
  // The outcome is read from the extender: WriteRewritten takes its text just when GetOutput is
  // valid and IsComplete is true, and tests this before it opens an entry.
  DocPackage::ReadXml(source, entry.info.uncompressed_size, extender, nullptr);
  const HRESULT hr = WriteRewritten(target, entry, extender->GetOutput(), extender->IsComplete());
  extender->Release();
  return hr;
}

HRESULT DocPackageUpdateHandler::AddRelation(void* source, void* target, const UnzFileInfo& entry,
                                             const AnsiStr& relationTarget, const AnsiStr& type) {
  TelemetryScope event(433, 70, entry.name.GetStr(), relationTarget.GetStr(), type.GetStr(), 3);
  // The constructor takes the type first and the relation's target second, the reverse of this
  // method's parameters. Both are AnsiStr, so a swap would compile.
  auto* extender = new (std::nothrow) DocRelationExtender(type, relationTarget);
  if (extender == nullptr) return E_OUTOFMEMORY;
  DocPackage::ReadXml(source, entry.info.uncompressed_size, extender, nullptr);
  const HRESULT hr = WriteRewritten(target, entry, extender->GetOutput(), extender->IsComplete());
  extender->Release();
  return hr;
}

// ---- DocPackage: the pass ----

File DocPackage::Update(IDocPackageUpdate& handler) {
  TelemetryScope event(410, 50, file_.GetName().GetStr());
  File created(QivGuiBase::FileTypeUnique, AnsiStr("{package-update}"), AnsiStr("zip"), false);
  if (!created.IsValid()) return File();
  bool modified = false;
  HRESULT hr = S_OK;
  {
    PassHandles pass;
    const ZipPath targetPath(created);
    pass.target = zipOpen2_64(targetPath.Get(), APPEND_STATUS_CREATE, nullptr,
                              const_cast<zlib_filefunc64_def*>(GetZipFileFunctions()));
    if (pass.target == nullptr) hr = HrFromLastErrorOrFail();
    // A package without entries has nothing to read: its steps run without a reading handle.
    bool empty = false;
    if (SUCCEEDED(hr)) {
      // A null handle has two meanings: an archive without entries, or a failed open.
      // IsEmptyArchive tells them apart and also gives the comment, which cannot be read through
      // minizip here.
      pass.source = OpenForReading(file_);
      if (pass.source == nullptr) {
        empty = IsEmptyArchive(file_, &pass.comment);
        if (!empty) hr = HrFromLastErrorOrFail();
      }
    }
    if (SUCCEEDED(hr) && !empty) {
      unz_global_info64 global{};
      hr = HrFromUnzResult(unzGetGlobalInfo64(pass.source, &global));
      if (SUCCEEDED(hr) && global.size_comment > kMaxComment) hr = E_UNEXPECTED;
      if (SUCCEEDED(hr) && global.size_comment > 0) {
        const unsigned length = static_cast<unsigned>(global.size_comment);
        char* bytes = static_cast<char*>(std::malloc(length + 1));
        if (bytes == nullptr) {
          hr = E_OUTOFMEMORY;
        } else {
          const int n = unzGetGlobalComment(pass.source, bytes, length + 1);
          if (n != static_cast<int>(length))
            hr = n < 0 ? HrFromUnzResult(n) : E_FAIL;
          else
            pass.comment = Bytes(bytes, length);
          std::free(bytes);
        }
      }
    }
    if (SUCCEEDED(hr) && !empty) {
      const ZipPath sourcePath(file_);
      pass.raw = GetZipFileFunctions()->zopen64_file(GetZipFileFunctions()->opaque, sourcePath.Get(),
                                                     ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
    }
    if (SUCCEEDED(hr)) hr = handler.Prepare(*this, pass.source, pass.target, modified);
    if (SUCCEEDED(hr) && !empty) {
      auto* buffer = static_cast<unsigned char*>(std::malloc(kCopyChunk));
      auto* entry = new (std::nothrow) UnzFileInfo;
      if (buffer == nullptr || entry == nullptr) hr = E_OUTOFMEMORY;
      int step = SUCCEEDED(hr) ? unzGoToFirstFile(pass.source) : UNZ_OK;
      while (SUCCEEDED(hr) && step == UNZ_OK) {
        hr = entry->Init(pass.source);
        if (FAILED(hr)) break;
        bool handled = false;
        // The handler must leave source on this entry: CopyRaw opens the current entry, and
        // unzGoToNextFile goes on from it.
        hr = handler.ProcessEntry(*this, pass.source, pass.target, *entry, handled);
        if (FAILED(hr)) break;
        if (handled)
          modified = true;
        else
          hr = CopyRaw(pass.source, pass.target, *entry, buffer, pass.raw);
        if (FAILED(hr)) break;
        step = unzGoToNextFile(pass.source);
      }
      // The loop's regular end is UNZ_END_OF_LIST_OF_FILE. Any other step, also a failed
      // unzGoToFirstFile that kept the loop from running, fails the pass.
      if (SUCCEEDED(hr) && step != UNZ_END_OF_LIST_OF_FILE) hr = HrFromUnzResult(step);
      delete entry;
      std::free(buffer);
    }
    if (SUCCEEDED(hr)) hr = handler.Finish(*this, pass.source, pass.target, modified);
    if (pass.source != nullptr) unzClose(pass.source);
    pass.source = nullptr;
    if (pass.target != nullptr) {
      const HRESULT closed =
          HrFromZipResult(zipClose(pass.target, pass.comment.IsValid() ? pass.comment.GetStr() : nullptr));
      pass.target = nullptr;
      if (SUCCEEDED(hr)) hr = closed;
    }
  }
  // A failed pass and one without changes look the same to the caller: the new file is deleted and
  // an invalid File returned.
  if (SUCCEEDED(hr) && modified) return created;
  created.Remove(false);
  return File();
}

bool DocPackage::MakeTemp() {
  TelemetryScope event(409, 50, file_.GetName().GetStr());
  File copy(QivGuiBase::FileTypeUnique, AnsiStr("{package-temp}"), AnsiStr("zip"), false);
  if (!copy.IsValid()) return false;
  // file_ changes after both steps have worked, so on failure the package still refers to its old
  // file. SetAccess follows the copy because a read-only source must give a writable copy.
  if (file_.Copy(copy, false) && copy.SetAccess(QivGuiBase::FileRead | QivGuiBase::FileWrite)) {
    file_ = copy;
    return true;
  }
  copy.Remove(true);
  return false;
}

bool DocPackage::Replace(const File& updated) {
  // updated is used up either way: moved over the package's file, or deleted when the move fails.
  if (updated.Move(file_, false)) return true;
  updated.Remove(true);
  return false;
}

}  // namespace QivOssZip
