/*
 * Writes a ZIP archive front to back through minizip's table of file functions, with the open
 * entry in current_ and the growing central directory in central_. A Begin call writes the entry's
 * local header, the data calls pass bytes on through Put, and the End call adds the entry's
 * central record through FinishEntry; Close then writes the directory and the end records.
 * position_ mirrors the file offset, so header offsets need no question to the file. The first
 * failure stays in failed_; from then on Put writes nothing and Close reports it.
 */
#include "qiv/oss/zip/doccontent/packagewriter.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "qiv/oss/zip/minizip/zipshared_internal.h"

namespace QivOssZip {

namespace {

// Put32 sends the lowest byte first, so this one lands in the file as 50 4B 03 04, which starts
// with "PK".
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
// All ones in a 32-bit or 16-bit field tells a reader to look in a zip64 record instead. A value
// equal to the limit therefore counts as too large already, hence the >= in the zip64 tests.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr uint64_t kMax16 = 0xFFFFull;
constexpr unsigned kLocalFixed = 30;
constexpr unsigned kDeflateBuffer = 1u << 16;
// Deflate may grow incompressible bytes a little; content this close to 4 GiB keeps room for zip64.
constexpr uint64_t kZip64Reserve = 0xF0000000ull;
// One write of the stream table takes at most a 32-bit count.
constexpr size_t kMaxPut = 1u << 30;

// Shifts make the result independent of the machine's byte order: 0x1234 becomes 34 12. Higher
// bits are dropped silently, so a value that may be too large has to be clamped or checked first.
void Put16(std::string& out, uint64_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void Put32(std::string& out, uint64_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, (value >> 16) & 0xFFFF);
}
void Put64(std::string& out, uint64_t value) {
  Put32(out, value & kMax32);
  Put32(out, value >> 32);
}
uint64_t Clamp32(uint64_t value) { return value >= kMax32 ? kMax32 : value; }

}  // namespace

// State of the entry being written. A Begin call allocates it; FinishEntry frees it, or Discard
// when the entry was never finished.
struct PackageWriter::Current {
  PackageEntryHeader header;
  uint64_t headerOffset = 0;
  bool zip64 = false;  // the local header holds a zip64 field
  // True while zs holds a stream that needs deflateEnd. It also keeps the copy calls and the
  // deflate calls from being mixed within an entry.
  bool deflating = false;
  z_stream zs{};
  unsigned char* out = nullptr;
  uint64_t written = 0;  // compressed bytes written
};

PackageWriter::~PackageWriter() { Discard(); }

// Frees an entry left open and closes the file if Close has not done so. The file itself is not
// deleted here.
void PackageWriter::Discard() {
  if (current_ != nullptr) {
    if (current_->deflating) deflateEnd(&current_->zs);
    delete[] current_->out;
    delete current_;
    current_ = nullptr;
  }
  if (stream_ != nullptr) {
    const zlib_filefunc64_def& io = *GetZipFileFunctions();
    io.zclose_file(io.opaque, stream_);
    stream_ = nullptr;
  }
}

bool PackageWriter::Create(const void* path) {
  const zlib_filefunc64_def& io = *GetZipFileFunctions();
  stream_ = io.zopen64_file(io.opaque, path, ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_CREATE);
  return stream_ != nullptr;
}

// Only the first failure is kept, so a follow-up error cannot hide its cause; the caller still
// gets the code at hand.
HRESULT PackageWriter::Fail(HRESULT hr) {
  if (SUCCEEDED(failed_)) failed_ = hr;
  return hr;
}

// The one place that writes to the stream. position_ advances after each full chunk, and a short
// write is a failure, not retried. Length 0 writes nothing but still reports an earlier failure or
// a missing stream.
HRESULT PackageWriter::Put(const void* bytes, size_t length) {
  if (FAILED(failed_)) return failed_;
  if (stream_ == nullptr) return Fail(E_UNEXPECTED);
  const zlib_filefunc64_def& io = *GetZipFileFunctions();
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (length > 0) {
    const uLong chunk = static_cast<uLong>(length < kMaxPut ? length : kMaxPut);
    if (io.zwrite_file(io.opaque, stream_, at, chunk) != chunk) return Fail(HrFromLastErrorOrFail());
    at += chunk;
    length -= chunk;
    position_ += chunk;
  }
  return S_OK;
}

HRESULT PackageWriter::WriteLocalHeader(bool zip64) {
  const PackageEntryHeader& h = current_->header;
  // These lengths have 16-bit fields with no zip64 substitute: 65535 fits, 65536 is refused before
  // any header byte is written. The comment goes only into the central record but is checked here,
  // while refusing is still cheap.
  if (h.rawName.GetLen() > kMax16 || h.comment.GetLen() > kMax16) return Fail(E_INVALIDARG);
  // Taken before the first header byte, because the central record and the rewriting in EndDeflate
  // both count from here.
  current_->headerOffset = position_;
  current_->zip64 = zip64;
  std::string bytes;
  bytes.reserve(kLocalFixed + h.rawName.GetLen() + 20);
  Put32(bytes, kLocalSignature);
  Put16(bytes, zip64 ? 45 : 20);
  Put16(bytes, h.flag);
  Put16(bytes, h.method);
  Put32(bytes, h.dosDate);
  Put32(bytes, h.crc);
  Put32(bytes, zip64 ? kMax32 : h.compressedSize);
  Put32(bytes, zip64 ? kMax32 : h.uncompressedSize);
  Put16(bytes, h.rawName.GetLen());
  Put16(bytes, zip64 ? 20 : 0);
  bytes.append(h.rawName.GetStr(), h.rawName.GetLen());
  // The field takes 20 bytes: id, length 16 and two 64-bit sizes. The uncompressed size comes
  // first, the reverse of the 32-bit fields above.
  if (zip64) {
    Put16(bytes, 1);
    Put16(bytes, 16);
    Put64(bytes, h.uncompressedSize);
    Put64(bytes, h.compressedSize);
  }
  return Put(bytes.data(), bytes.size());
}

HRESULT PackageWriter::BeginCopy(const PackageEntryHeader& header) {
  if (FAILED(failed_)) return failed_;
  if (current_ != nullptr) return Fail(E_UNEXPECTED);
  current_ = new (std::nothrow) Current;
  if (current_ == nullptr) return Fail(E_OUTOFMEMORY);
  current_->header = header;
  // A copy's sizes are final, so they decide on zip64 exactly and nothing is rewritten later.
  return WriteLocalHeader(header.compressedSize >= kMax32 || header.uncompressedSize >= kMax32);
}

HRESULT PackageWriter::WriteStored(const void* bytes, size_t length) {
  if (current_ == nullptr || current_->deflating) return Fail(E_UNEXPECTED);
  // written stays within compressedSize, so this subtraction cannot wrap, whereas written + length
  // could.
  if (length > current_->header.compressedSize - current_->written) return Fail(E_FAIL);
  current_->written += length;
  return Put(bytes, length);
}

HRESULT PackageWriter::EndCopy() {
  if (current_ == nullptr || current_->deflating) return Fail(E_UNEXPECTED);
  // A copy short of its stored size would leave an entry that reads past its end.
  if (current_->written != current_->header.compressedSize) return Fail(E_FAIL);
  return FinishEntry();
}

HRESULT PackageWriter::BeginDeflate(const PackageEntryHeader& header, uint64_t sizeHint) {
  if (FAILED(failed_)) return failed_;
  if (current_ != nullptr) return Fail(E_UNEXPECTED);
  current_ = new (std::nothrow) Current;
  if (current_ == nullptr) return Fail(E_OUTOFMEMORY);
  current_->header = header;
  // The caller's method, check sum and sizes are not used for new content; the local header first
  // goes out with zero sizes or zip64 placeholders.
  current_->header.method = Z_DEFLATED;
  current_->header.crc = 0;
  current_->header.compressedSize = 0;
  current_->header.uncompressedSize = 0;
  current_->out = new (std::nothrow) unsigned char[kDeflateBuffer];
  if (current_->out == nullptr) return Fail(E_OUTOFMEMORY);
  // Negative window bits give raw deflate data without zlib's own header and trailer, which is
  // what a ZIP entry holds.
  if (deflateInit2(&current_->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return Fail(E_OUTOFMEMORY);
  current_->deflating = true;
  current_->header.crc = static_cast<uint32_t>(crc32_z(0, Z_NULL, 0));
  // The choice falls now because the local header cannot grow once content follows it.
  return WriteLocalHeader(sizeHint >= kZip64Reserve);
}

HRESULT PackageWriter::Deflate(const void* bytes, size_t length) {
  if (current_ == nullptr || !current_->deflating) return Fail(E_UNEXPECTED);
  if (FAILED(failed_)) return failed_;
  Current& c = *current_;
  // crc32_z returns its start value for a null buffer, so the finishing call must not get here or
  // it would wipe the sum.
  if (length > 0) c.header.crc = static_cast<uint32_t>(crc32_z(c.header.crc, static_cast<const Bytef*>(bytes), length));
  c.header.uncompressedSize += length;
  const auto* at = static_cast<const unsigned char*>(bytes);
  // A null pointer means finish, as EndDeflate passes it; a non-null pointer with length 0 is
  // merely an empty step.
  const bool finish = bytes == nullptr;
  do {
    // zlib counts in 32 bits: long content goes in slices.
    const size_t slice = length < kMaxPut ? length : kMaxPut;
    c.zs.next_in = const_cast<Bytef*>(at);
    c.zs.avail_in = static_cast<uInt>(slice);
    at += slice;
    length -= slice;
    const int mode = finish ? Z_FINISH : Z_NO_FLUSH;
    int result = Z_OK;
    // A full output buffer may mean that more is waiting, so deflate runs again. When finishing,
    // it runs until Z_STREAM_END.
    do {
      c.zs.next_out = c.out;
      c.zs.avail_out = kDeflateBuffer;
      result = deflate(&c.zs, mode);
      // Z_BUF_ERROR is let through: it only says there was nothing to do, as when the round before
      // filled the buffer exactly.
      if (result == Z_STREAM_ERROR) return Fail(E_FAIL);
      const size_t produced = kDeflateBuffer - c.zs.avail_out;
      c.written += produced;
      if (produced > 0 && FAILED(Put(c.out, produced))) return failed_;
    } while (c.zs.avail_out == 0 || (finish && result != Z_STREAM_END));
  } while (length > 0);
  return S_OK;
}

HRESULT PackageWriter::EndDeflate() {
  if (current_ == nullptr || !current_->deflating) return Fail(E_UNEXPECTED);
  HRESULT hr = Deflate(nullptr, 0);
  if (FAILED(hr)) return hr;
  Current& c = *current_;
  // Ended and unmarked before anything below can fail, so that Discard does not end the stream a
  // second time.
  deflateEnd(&c.zs);
  c.deflating = false;
  c.header.compressedSize = c.written;
  // Without the zip64 field there is no room for such sizes. This happens when sizeHint was too
  // low.
  if (!c.zip64 && (c.header.compressedSize >= kMax32 || c.header.uncompressedSize >= kMax32)) return Fail(E_FAIL);
  // The sizes go back into the local header, then writing goes on at the end.
  std::string sizes;
  // Signature 4, version 2, flag 2, method 2 and date 4 make 14 bytes; the check sum stands there
  // with both sizes right behind it.
  uint64_t at = c.headerOffset + 14;
  Put32(sizes, c.header.crc);
  if (c.zip64) {
    Put32(sizes, kMax32);
    Put32(sizes, kMax32);
  } else {
    Put32(sizes, c.header.compressedSize);
    Put32(sizes, c.header.uncompressedSize);
  }
  const zlib_filefunc64_def& io = *GetZipFileFunctions();
  const uint64_t end = position_;
  auto rewrite = [&](uint64_t offset, const std::string& bytes) {
    if (io.zseek64_file(io.opaque, stream_, offset, ZLIB_FILEFUNC_SEEK_SET) != 0) return Fail(HrFromLastErrorOrFail());
    position_ = offset;
    return Put(bytes.data(), bytes.size());
  };
  hr = rewrite(at, sizes);
  if (SUCCEEDED(hr) && c.zip64) {
    std::string wide;
    Put64(wide, c.header.uncompressedSize);
    Put64(wide, c.header.compressedSize);
    // Past the fixed part, the name and the field's id and length: with an 8-byte name that is 30
    // + 8 + 4 = 42 bytes into the header.
    at = c.headerOffset + kLocalFixed + c.header.rawName.GetLen() + 4;
    hr = rewrite(at, wide);
  }
  if (SUCCEEDED(hr) && io.zseek64_file(io.opaque, stream_, end, ZLIB_FILEFUNC_SEEK_SET) != 0)
    hr = Fail(HrFromLastErrorOrFail());
  // Put counted on from the rewritten place; the next entry's offset must count from the end
  // again.
  position_ = end;
  if (FAILED(hr)) return hr;
  return FinishEntry();
}

// The entry's central record joins the directory kept for Close.
HRESULT PackageWriter::FinishEntry() {
  const Current& c = *current_;
  const PackageEntryHeader& h = c.header;
  std::string extra;
  // A reader learns from the all-ones 32-bit fields which values are present, so these tests must
  // agree with Clamp32 and keep this order. If only the offset is too large, extra holds 8 bytes
  // and the stored length is 12.
  if (h.uncompressedSize >= kMax32) Put64(extra, h.uncompressedSize);
  if (h.compressedSize >= kMax32) Put64(extra, h.compressedSize);
  if (c.headerOffset >= kMax32) Put64(extra, c.headerOffset);
  // An entry begun with a zip64 local field keeps version 45 even if it came out small, so both
  // headers agree.
  const bool zip64 = !extra.empty() || c.zip64;
  std::string& out = central_;
  Put32(out, kCentralSignature);
  Put16(out, h.versionMadeBy);
  Put16(out, zip64 ? 45 : 20);
  Put16(out, h.flag);
  Put16(out, h.method);
  Put32(out, h.dosDate);
  Put32(out, h.crc);
  Put32(out, Clamp32(h.compressedSize));
  Put32(out, Clamp32(h.uncompressedSize));
  Put16(out, h.rawName.GetLen());
  Put16(out, extra.empty() ? 0 : extra.size() + 4);
  Put16(out, h.comment.GetLen());
  Put16(out, 0);
  Put16(out, h.internalAttributes);
  Put32(out, h.externalAttributes);
  Put32(out, Clamp32(c.headerOffset));
  out.append(h.rawName.GetStr(), h.rawName.GetLen());
  if (!extra.empty()) {
    Put16(out, 1);
    Put16(out, extra.size());
    out.append(extra);
  }
  if (h.comment.GetLen() > 0) out.append(h.comment.GetStr(), h.comment.GetLen());
  ++entries_;
  delete[] current_->out;
  delete current_;
  current_ = nullptr;
  return S_OK;
}

HRESULT PackageWriter::Close(const QivGuiBase::AnsiStr& comment) {
  HRESULT hr = failed_;
  // An entry begun but not ended has no central record, so the archive is refused.
  if (SUCCEEDED(hr) && current_ != nullptr) hr = Fail(E_UNEXPECTED);
  if (SUCCEEDED(hr) && comment.GetLen() > kMax16) hr = Fail(E_INVALIDARG);
  if (SUCCEEDED(hr)) {
    const uint64_t directoryOffset = position_;
    const uint64_t directorySize = central_.size();
    hr = Put(central_.data(), central_.size());
    std::string end;
    if (entries_ >= kMax16 || directoryOffset >= kMax32 || directorySize >= kMax32) {
      const uint64_t zip64End = position_;
      Put32(end, kZip64EndSignature);
      // Counts the bytes after this field in the record: 2 + 2 + 4 + 4 + 4 * 8 = 44.
      Put64(end, 44);
      Put16(end, 45);
      Put16(end, 45);
      Put32(end, 0);
      Put32(end, 0);
      Put64(end, entries_);
      Put64(end, entries_);
      Put64(end, directorySize);
      Put64(end, directoryOffset);
      Put32(end, kZip64LocatorSignature);
      Put32(end, 0);
      Put64(end, zip64End);
      Put32(end, 1);
    }
    Put32(end, kEndSignature);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, entries_ >= kMax16 ? kMax16 : entries_);
    Put16(end, entries_ >= kMax16 ? kMax16 : entries_);
    Put32(end, Clamp32(directorySize));
    Put32(end, Clamp32(directoryOffset));
    Put16(end, comment.GetLen());
    if (comment.GetLen() > 0) end.append(comment.GetStr(), comment.GetLen());
    if (SUCCEEDED(hr)) hr = Put(end.data(), end.size());
  }
  // Runs after a failure too, so the file is not left open. An error on closing counts only when
  // all went well before.
  if (stream_ != nullptr) {
    const zlib_filefunc64_def& io = *GetZipFileFunctions();
    const int closed = io.zclose_file(io.opaque, stream_);
    stream_ = nullptr;
    if (SUCCEEDED(hr) && closed != 0) hr = Fail(HrFromLastErrorOrFail());
  }
  central_.clear();
  return hr;
}

}  // namespace QivOssZip
