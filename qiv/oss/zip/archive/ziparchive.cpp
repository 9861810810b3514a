/*
 * Runs archive operations through one back end object, which Open picks by the file's signature
 * and Create makes as ZIP. Open only constructs it; the first operation that needs a mode opens
 * it. Those operations share one path: start a telemetry scope, let Switch bring the back end into
 * read, create or append mode, return on failure, and pass the call on to imp_. The mode stays
 * until an operation needs another, so a run of calls of the same kind does not reopen the
 * archive.
 */
#include "qiv/oss/zip/archive/ziparchive.h"

#include <new>

#include "qiv/oss/zip/archive/telemetry.h"
#include "qiv/oss/zip/cabinet/cab.h"
#include "qiv/oss/zip/minizip/zipbackend.h"
#include "qiv/oss/zip/sevenzip/sz.h"

namespace QivOssZip {

namespace {

constexpr int kLevel = 50;

// Operations start their scope before Switch checks for a back end, so without one the event
// carries the empty text and the operation then returns E_UNEXPECTED.
const char* PathOf(const ZIPArchiveImp* imp) { return imp != nullptr ? imp->GetFile().GetName().GetStr() : ""; }

// A back end from the particle allocator; null when there is no memory.
template <class Imp>
Imp* NewImp(const File& file) {
  void* block = QivGuiBase::AllocParticle(sizeof(Imp));
  return block != nullptr ? ::new (block) Imp(file) : nullptr;
}
Zip* NewZip(const File& file) { return NewImp<Zip>(file); }

// Packs the low 16 bits of the last error into a failure code: 2 becomes 0x80070002. Even a last
// error of 0 gives a code that counts as failed, 0x80070000.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}

}  // namespace

const char* GetArchiveFormatName(int format) {
  switch (format) {
    case ArchiveFormat7z: return "7z";
    case ArchiveFormatCabinet: return "Cabinet";
    case ArchiveFormatZIP: return "ZIP";
    default: return "Unknown";
  }
}

int ZIPArchive::DetectFormat(const File& file) {
  TelemetryScope scope(513, 60, file.GetName().GetStr());
  int format = ArchiveFormatUnknown;
  QivGuiBase::DiskFile disk;
  // When opening or reading fails, format stays Unknown and the last error is left for Open to
  // turn into its result.
  if (disk.Open(file)) {
    unsigned char head[6] = {0, 0, 0, 0, 0, 0};
    unsigned got = 0;
    // A shorter file is compared with its missing bytes as zero.
    if (disk.Read(head, sizeof(head), got)) {
      // Four bytes settle ZIP and CAB, while 7z needs all six. A file that starts with P, K and
      // any other pair than these three stays Unknown.
      if (head[0] == 'P' && head[1] == 'K' &&
          ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6) || (head[2] == 7 && head[3] == 8)))
        format = ArchiveFormatZIP;
      else if (head[0] == 'M' && head[1] == 'S' && head[2] == 'C' && head[3] == 'F')
        format = ArchiveFormatCabinet;
      else if (head[0] == 0x37 && head[1] == 0x7A && head[2] == 0xBC && head[3] == 0xAF && head[4] == 0x27 &&
               head[5] == 0x1C)
        format = ArchiveFormat7z;
      disk.Close();
      SetLastError(0);  // read: whatever the format, nothing failed
    }
  }
  // Reporting the end leaves the last error alone; Open reads it next to tell an unknown signature
  // from a failed read.
  scope.EndWith(file.GetName().GetStr(), GetArchiveFormatName(format));
  return format;
}

// The result of this Close is dropped; a caller who needs it must call Close before the object
// goes.
ZIPArchive::~ZIPArchive() { Close(); }

void ZIPArchive::Destroy() {
  if (imp_ == nullptr) return;
  delete imp_;
  imp_ = nullptr;
}

HRESULT ZIPArchive::Open(const File& file) {
  // Done before the scope starts, so the 512 pair of an earlier archive is complete before 511
  // begins.
  Close();
  TelemetryScope scope(511, kLevel, file.GetName().GetStr());
  // Clears what earlier calls left, or the zero test below could take an old error for one of
  // DetectFormat's.
  SetLastError(0);
  const int format = DetectFormat(file);
  if (format == ArchiveFormatZIP) {
    imp_ = NewZip(file);
    return imp_ != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  if (format == ArchiveFormatUnknown) {
    // Zero means the file was read but its signature is not known; only then is the library's own
    // text set. Otherwise the system's error stands.
    if (GetLastError() == 0) QivGuiBase::SetErrorMessage(AnsiStr("Unsupported archive format"));
    return LastErrorResult();
  }
  if (format == ArchiveFormatCabinet) imp_ = NewImp<Cab>(file);
  else imp_ = NewImp<lzma::Sz>(file);
  return imp_ != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT ZIPArchive::Create(const File& file) {
  Close();
  TelemetryScope scope(507, kLevel, file.GetName().GetStr());
  imp_ = NewZip(file);
  if (imp_ == nullptr) return E_OUTOFMEMORY;
  return imp_->Open(ZIPArchiveImp::ModeCreate);
}

HRESULT ZIPArchive::Close() {
  // Tested before the scope, so closing nothing reports no event.
  if (imp_ == nullptr) return S_FALSE;
  TelemetryScope scope(512, kLevel, PathOf(imp_));
  const HRESULT hr = imp_->Close();
  // Runs after a failed close too, with the failure kept in hr. The scope outlives the back end,
  // but its plain end sends only numbers and does not need the path.
  Destroy();
  return hr;
}

// These methods are const because only the back end behind the pointer changes. After Compress,
// for example, the mode is create (2); Delete asks for append (3), so the back end is closed and
// opened again, while a second Delete finds it at 3 and goes straight on.
HRESULT ZIPArchive::Switch(ZIPArchiveImp::Mode mode) const {
  if (imp_ == nullptr) return E_UNEXPECTED;
  if (imp_->GetMode() == mode) return S_OK;
  if (imp_->GetMode() != ZIPArchiveImp::ModeClosed) {
    const HRESULT hr = imp_->Close();
    // Stops before Open, so a failed close reaches the caller and is not covered by the next
    // mode's result.
    if (FAILED(hr)) return hr;
  }
  return imp_->Open(mode);
}

HRESULT ZIPArchive::Compress(const Directory& directory) const {
  TelemetryScope scope(508, kLevel, PathOf(imp_), directory.GetName().GetStr());
  HRESULT hr = Switch(ZIPArchiveImp::ModeCreate);
  if (FAILED(hr)) return hr;
  return imp_->Append(AnsiStr(), directory, DateTime{});
}

HRESULT ZIPArchive::Append(const AnsiStr& name, const Directory& directory, const DateTime& time) const {
  TelemetryScope scope(509, kLevel, PathOf(imp_), name.GetStr(), directory.GetName().GetStr(), 3);
  HRESULT hr = Switch(ZIPArchiveImp::ModeAppend);
  if (FAILED(hr)) return hr;
  return imp_->Append(name, directory, time);
}

HRESULT ZIPArchive::Append(const AnsiStr& name, const File& file, const DateTime& time) const {
  TelemetryScope scope(509, kLevel, PathOf(imp_), name.GetStr(), file.GetName().GetStr(), 3);
  HRESULT hr = Switch(ZIPArchiveImp::ModeAppend);
  if (FAILED(hr)) return hr;
  return imp_->Append(name, file, time);
}

HRESULT ZIPArchive::Append(const AnsiStr& name, IStream* stream, const DateTime& time) const {
  // A stream has no path, so a fixed text takes its place; the count of 3 is what makes the third
  // text go out.
  TelemetryScope scope(509, kLevel, PathOf(imp_), name.GetStr(), "<stream>", 3);
  HRESULT hr = Switch(ZIPArchiveImp::ModeAppend);
  if (FAILED(hr)) return hr;
  return imp_->Append(name, stream, time);
}

HRESULT ZIPArchive::Delete(const AnsiStr& name) const {
  TelemetryScope scope(510, kLevel, PathOf(imp_), name.GetStr());
  HRESULT hr = Switch(ZIPArchiveImp::ModeAppend);
  if (FAILED(hr)) return hr;
  return imp_->Delete(name);
}

HRESULT ZIPArchive::Extract(const Directory& target) const {
  TelemetryScope scope(503, kLevel, PathOf(imp_), target.GetName().GetStr());
  HRESULT hr = Switch(ZIPArchiveImp::ModeRead);
  if (FAILED(hr)) return hr;
  return imp_->Extract(target);
}

HRESULT ZIPArchive::ExtractContent(const AnsiStr& name, Blob& content) const {
  TelemetryScope scope(504, kLevel, PathOf(imp_), name.GetStr());
  HRESULT hr = Switch(ZIPArchiveImp::ModeRead);
  if (FAILED(hr)) return hr;
  return imp_->ExtractContent(name, content);
}

HRESULT ZIPArchive::ExtractFile(const Directory& target, const AnsiStr& name) const {
  // The texts follow the event's description, archive;writedir;file, so target comes before name
  // although both are plain texts to the scope.
  TelemetryScope scope(505, kLevel, PathOf(imp_), target.GetName().GetStr(), name.GetStr(), 3);
  HRESULT hr = Switch(ZIPArchiveImp::ModeRead);
  if (FAILED(hr)) return hr;
  return imp_->ExtractFile(target, name);
}

HRESULT ZIPArchive::ExtractFilesOnly(const Directory& target, Store<AnsiStr>& files, Store<AnsiStr>& names) const {
  TelemetryScope scope(506, kLevel, PathOf(imp_), target.GetName().GetStr());
  HRESULT hr = Switch(ZIPArchiveImp::ModeRead);
  if (FAILED(hr)) return hr;
  return imp_->ExtractFilesOnly(target, files, names);
}

HRESULT ZIPArchive::GetContent(Store<AnsiStr>& directories, Store<AnsiStr>& files) const {
  TelemetryScope scope(501, kLevel, PathOf(imp_));
  HRESULT hr = Switch(ZIPArchiveImp::ModeRead);
  if (FAILED(hr)) return hr;
  return imp_->GetContent(directories, files);
}

HRESULT ZIPArchive::GetContentInfo(ZIPEntryQueue& entries) const {
  TelemetryScope scope(502, kLevel, PathOf(imp_));
  HRESULT hr = Switch(ZIPArchiveImp::ModeRead);
  if (FAILED(hr)) return hr;
  return imp_->GetContentInfo(entries);
}

// Neither setter goes through Switch or reports an event: the back end gets the value in whatever
// mode it is. It must exist, so Open or Create comes first.
HRESULT ZIPArchive::SetCompression(CompressionLevel level) {
  return imp_ != nullptr ? imp_->SetCompression(level) : E_UNEXPECTED;
}

HRESULT ZIPArchive::SetDefaultEncoding(bool utf8) {
  return imp_ != nullptr ? imp_->SetDefaultEncoding(utf8) : E_UNEXPECTED;
}

File ZIPArchive::GetFile() const { return imp_ != nullptr ? imp_->GetFile() : File(); }
// Without a back end this and IsCAB are both false, so a false answer here does not mean a
// cabinet.
bool ZIPArchive::IsZIP() const { return imp_ != nullptr && imp_->GetFormat() == ArchiveFormatZIP; }
bool ZIPArchive::IsCAB() const { return imp_ != nullptr && imp_->GetFormat() == ArchiveFormatCabinet; }

}  // namespace QivOssZip
