#include "qiv/oss/zip/doccontent/docupdate.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "qiv/oss/zip/archive/telemetry.h"
#include "qiv/oss/zip/doccontent/docentry_internal.h"
#include "qiv/oss/zip/doccontent/packagewriter.h"

namespace QivOssZip {

using QivGuiBase::MemoryFile;

namespace {

constexpr unsigned kCopyChunk = 1u << 20;
constexpr char kDeclaration[] = "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>";
constexpr uint64_t kMaxMappedFile = 0xFFFFFFFEull;
constexpr unsigned kMaxComment = 65535;

// The bytes of a stored name or comment as a text of exactly that length.
AnsiStr Bytes(const char* bytes, unsigned length) { return AnsiStr(bytes, length); }

// Copies the current source entry as it is stored: name bytes, comment, times, attributes, method,
// the level's flag bits, compressed data and check sum; not its extra fields nor its other flags.
// The stored bytes come straight from `raw`, a second reading stream of the source file (the entry's
// own reading would copy them through minizip's small buffer a byte at a time); without it they are
// read through the entry.
HRESULT CopyRaw(unzFile source, PackageWriter& target, const UnzFileInfo& entry, unsigned char* buffer, void* raw) {
  int method = 0, level = 0;
  HRESULT hr = HrFromUnzResult(unzOpenCurrentFile2(source, &method, &level, 1));
  if (FAILED(hr)) return hr;
  const zlib_filefunc64_def& io = *GetZipFileFunctions();
  if (raw != nullptr &&
      io.zseek64_file(io.opaque, raw, unzGetCurrentFileZStreamPos64(source), ZLIB_FILEFUNC_SEEK_SET) != 0)
    raw = nullptr;
  const unz_file_info64& info = entry.info;
  PackageEntryHeader header;
  header.rawName = entry.rawName;
  header.comment = entry.comment;
  header.flag = static_cast<uint32_t>((entry.utf8 ? kUtf8NameFlag : 0) | (method == Z_DEFLATED ? info.flag & 6 : 0));
  header.method = static_cast<uint32_t>(method);
  header.dosDate = static_cast<uint32_t>(info.dosDate);
  // The maker's system stays with the entry: it tells how the external attributes are meant.
  header.versionMadeBy = static_cast<uint32_t>(info.version);
  header.internalAttributes = static_cast<uint32_t>(info.internal_fa);
  header.externalAttributes = static_cast<uint32_t>(info.external_fa);
  header.crc = static_cast<uint32_t>(info.crc);
  header.compressedSize = info.compressed_size;
  header.uncompressedSize = info.uncompressed_size;
  hr = target.BeginCopy(header);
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
    if (n < 0)
      hr = HrFromUnzResult(n);
    else if (static_cast<unsigned>(n) != chunk)
      hr = E_FAIL;
    else
      hr = target.WriteStored(buffer, chunk);
    remaining -= chunk;
  }
  if (SUCCEEDED(hr)) hr = target.EndCopy();
  const HRESULT closedSource = HrFromUnzResult(unzCloseCurrentFile(source));
  if (SUCCEEDED(hr)) hr = closedSource;
  return hr;
}

// The DOS date and time of a local time, as minizip stamps them.
uint32_t DosDate(LONG day, LONG month, LONG year, LONG hour, LONG minute, LONG second) {
  uint32_t y = static_cast<uint32_t>(year);
  if (y >= 1980)
    y -= 1980;
  else if (y >= 80)
    y -= 80;
  const uint32_t date = static_cast<uint32_t>(day) + 32 * static_cast<uint32_t>(month) + 512 * y;
  const uint32_t time = static_cast<uint32_t>(second) / 2 + 32 * static_cast<uint32_t>(minute) + 2048 * static_cast<uint32_t>(hour);
  return (date << 16) | time;
}

// The declaration and the extender's text as one new entry in place of the current one.
HRESULT WriteRewritten(void* target, const UnzFileInfo& entry, const AnsiStr& output, bool complete) {
  if (output.IsInvalid() || !complete) return E_FAIL;
  const AnsiStr text = AnsiStr(kDeclaration).Append(output);
  return DocPackageUpdateHandler::WriteFile(target, entry.name, entry.comment, &text, nullptr);
}

// Minizip's reading and writing handles of one pass, closed in every case.
struct PassHandles {
  PackageWriter* target = nullptr;
  unzFile source = nullptr;
  void* raw = nullptr;  // the source file's second reading stream, for the entries copied as stored
  AnsiStr comment;
  ~PassHandles() {
    if (source != nullptr) unzClose(source);
    delete target;
    if (raw != nullptr) GetZipFileFunctions()->zclose_file(GetZipFileFunctions()->opaque, raw);
  }
};

}  // namespace

// ---- UnzFileInfo ----

HRESULT UnzFileInfo::Init(void* source) {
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
    name = DecodeEntryName(nameBytes, nameLength, utf8);
  }
  std::free(nameBytes);
  std::free(commentBytes);
  return hr;
}

// ---- DocPackageUpdateHandler ----

HRESULT DocPackageUpdateHandler::Prepare(DocPackage&, void*, void*, bool&) { return S_FALSE; }

HRESULT DocPackageUpdateHandler::Finish(DocPackage&, void*, void*, bool&) { return S_FALSE; }

HRESULT DocPackageUpdateHandler::WriteFile(void* target, const AnsiStr& name, const AnsiStr& comment,
                                           const AnsiStr* content, const File* file) {
  TelemetryScope event(431, 70, name.GetStr());
  if (target == nullptr) return E_POINTER;
  PackageWriter& writer = *static_cast<PackageWriter*>(target);
  PackageEntryHeader header;
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond))
    header.dosDate = DosDate(day, month, year, hour, minute, second);
  else
    header.dosDate = DosDate(0, 1, 1980, 0, 0, 0);
  bool utf8 = false;
  header.rawName = EncodeEntryName(name, utf8);
  if (comment.IsValid()) header.comment = comment;
  header.flag = utf8 ? kUtf8NameFlag : 0;
  long long size = 0;
  HRESULT hr = S_OK;
  if (file != nullptr) {
    size = file->GetSize();
    if (size < 0)
      return HrFromLastErrorOrFail();
    else if (static_cast<uint64_t>(size) > kMaxMappedFile)
      return E_FAIL;
  }
  const uint64_t total = static_cast<uint64_t>(size) + (content != nullptr ? content->GetLen() : 0);
  hr = writer.BeginDeflate(header, total);
  if (FAILED(hr)) return hr;
  if (content != nullptr && content->GetLen() > 0) hr = writer.Deflate(content->GetStr(), content->GetLen());
  if (SUCCEEDED(hr) && size > 0) {
    MemoryFile mapped;
    if (!mapped.Open(*file))
      hr = HrFromLastErrorOrFail();
    else
      hr = writer.Deflate(mapped.GetPtr(), static_cast<size_t>(size));
    mapped.Close();
  }
  if (FAILED(hr)) return hr;
  return writer.EndDeflate();
}

HRESULT DocPackageUpdateHandler::AddContentType(const DocPackage& package, void* source, void* target,
                                                const UnzFileInfo& entry, const Store<AnsiStr>& names,
                                                const Store<AnsiStr>& types) {
  TelemetryScope event(432, 70, names.GetValue(1).GetStr(), types.GetValue(1).GetStr(),
                       QivGuiBase::FmtArgs("%u", names.GetCount()).GetStr(), 3);
  auto* extender = new (std::nothrow) DocContentTypeExtender(names, types, package.IsOOXML());
  if (extender == nullptr) return E_OUTOFMEMORY;
  DocPackage::ReadXml(source, entry.info.uncompressed_size, extender, nullptr);
  const HRESULT hr = WriteRewritten(target, entry, extender->GetOutput(), extender->IsComplete());
  extender->Release();
  return hr;
}

HRESULT DocPackageUpdateHandler::AddRelation(void* source, void* target, const UnzFileInfo& entry,
                                             const AnsiStr& relationTarget, const AnsiStr& type) {
  TelemetryScope event(433, 70, entry.name.GetStr(), relationTarget.GetStr(), type.GetStr(), 3);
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
    pass.target = new (std::nothrow) PackageWriter;
    if (pass.target == nullptr)
      hr = E_OUTOFMEMORY;
    else if (!pass.target->Create(targetPath.Get()))
      hr = HrFromLastErrorOrFail();
    // A package without entries has nothing to read: its steps run without a reading handle.
    bool empty = false;
    if (SUCCEEDED(hr)) {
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
        hr = handler.ProcessEntry(*this, pass.source, pass.target, *entry, handled);
        if (FAILED(hr)) break;
        if (handled)
          modified = true;
        else
          hr = CopyRaw(pass.source, *pass.target, *entry, buffer, pass.raw);
        if (FAILED(hr)) break;
        step = unzGoToNextFile(pass.source);
      }
      if (SUCCEEDED(hr) && step != UNZ_END_OF_LIST_OF_FILE) hr = HrFromUnzResult(step);
      delete entry;
      std::free(buffer);
    }
    if (SUCCEEDED(hr)) hr = handler.Finish(*this, pass.source, pass.target, modified);
    if (pass.source != nullptr) unzClose(pass.source);
    pass.source = nullptr;
    if (pass.target != nullptr) {
      const HRESULT closed = pass.target->Close(pass.comment.IsValid() ? pass.comment : AnsiStr());
      delete pass.target;
      pass.target = nullptr;
      if (SUCCEEDED(hr)) hr = closed;
    }
  }
  if (SUCCEEDED(hr) && modified) return created;
  created.Remove(false);
  return File();
}

bool DocPackage::MakeTemp() {
  TelemetryScope event(409, 50, file_.GetName().GetStr());
  File copy(QivGuiBase::FileTypeUnique, AnsiStr("{package-temp}"), AnsiStr("zip"), false);
  if (!copy.IsValid()) return false;
  if (file_.Copy(copy, false) && copy.SetAccess(QivGuiBase::FileRead | QivGuiBase::FileWrite)) {
    file_ = copy;
    return true;
  }
  copy.Remove(true);
  return false;
}

bool DocPackage::Replace(const File& updated) {
  if (updated.Move(file_, false)) return true;
  updated.Remove(true);
  return false;
}

}  // namespace QivOssZip
