/*
 * Turns one memory buffer into another in a single call through zlib and bzip2, and folds the
 * libraries' result codes into HRESULTs. The deflate and inflate functions differ just in
 * direction, window bits and level, and share ZlibBufferTransform; the Zip and BZip functions call
 * their library's own one-shot routines. The capacity goes to the library through a local variable
 * or the stream, and outSize is written only once the library has reported success. No variable
 * here outlives a call.
 */
#include "qiv/oss/zip/buffers/buffers.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstring>

#include "qiv/oss/zip/archive/telemetry.h"

namespace QivOssZip {

namespace {

constexpr int kLevel = 60;
// zlib reads the format out of the window bits: a negative value means raw deflate, 15 the zlib
// wrapper, and 15 + 16 = 31 the gzip wrapper.
constexpr int kRawBits = -15;
constexpr int kZLibBits = 15;
constexpr int kGZipBits = 31;

// Z_OK has no case and would turn into E_FAIL, so the caller must deal with it first. Z_DATA_ERROR
// falls to the default as well.
HRESULT HrFromZlib(int result) {
  switch (result) {
    case Z_VERSION_ERROR: return E_UNEXPECTED;
    case Z_BUF_ERROR:
    case Z_STREAM_ERROR: return E_INVALIDARG;
    case Z_MEM_ERROR: return E_OUTOFMEMORY;
    default: return E_FAIL;
  }
}

// One deflate or inflate call over the whole input into the whole output.
HRESULT ZlibBufferTransform(bool compress, int windowBits, unsigned level, const char* in, unsigned inSize,
                            char* out, unsigned& outSize) {
  z_stream stream;
  // Null zalloc, zfree and opaque make zlib use its own allocator, and inflateInit2 expects
  // next_in and avail_in to be set.
  std::memset(&stream, 0, sizeof(stream));
  int result = compress ? deflateInit2(&stream, level > 9 ? 0 : static_cast<int>(level), Z_DEFLATED, windowBits, 9,
                                       Z_DEFAULT_STRATEGY)
                        : inflateInit2(&stream, windowBits);
  // A failed init leaves no stream state behind, so no End call is due here.
  if (result != Z_OK) return HrFromZlib(result);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
  stream.avail_in = in != nullptr ? inSize : 0;
  stream.next_out = reinterpret_cast<Bytef*>(out);
  stream.avail_out = out != nullptr ? outSize : 0;
  // Z_FINISH says that the whole input is present and the whole output must fit now, so anything
  // but Z_STREAM_END is a failure.
  result = compress ? deflate(&stream, Z_FINISH) : inflate(&stream, Z_FINISH);
  // Ended before the result is judged, so that the stream's memory is freed on every path below.
  const int ended = compress ? deflateEnd(&stream) : inflateEnd(&stream);
  if (result == Z_STREAM_END) {
    // deflateEnd reports Z_DATA_ERROR for a stream freed early; after Z_STREAM_END it is Z_OK.
    if (ended != Z_OK) return HrFromZlib(ended);
    outSize = static_cast<unsigned>(stream.total_out);
    return S_OK;
  }
  // deflate answers Z_OK when the output fills up before the stream is complete. inflate reports
  // the same shortage as Z_BUF_ERROR, which HrFromZlib also maps to E_INVALIDARG.
  if (result == Z_OK) return E_INVALIDARG;
  return HrFromZlib(result);
}

}  // namespace

HRESULT DeflateBuffer2CompressedBuffer(const char* in, unsigned inSize, char* out, unsigned& outSize, unsigned level) {
  TelemetryScope scope(301, kLevel);
  return ZlibBufferTransform(true, kRawBits, level, in, inSize, out, outSize);
}

HRESULT DeflateBuffer2CompressedBufferZLib(const char* in, unsigned inSize, char* out, unsigned& outSize,
                                           unsigned level) {
  TelemetryScope scope(301, kLevel);
  return ZlibBufferTransform(true, kZLibBits, level, in, inSize, out, outSize);
}

HRESULT DeflateBuffer2CompressedBufferGZip(const char* in, unsigned inSize, char* out, unsigned& outSize,
                                           unsigned level) {
  TelemetryScope scope(301, kLevel);
  return ZlibBufferTransform(true, kGZipBits, level, in, inSize, out, outSize);
}

HRESULT InflateCompressedBuffer2Buffer(const char* in, unsigned inSize, char* out, unsigned& outSize) {
  TelemetryScope scope(302, kLevel);
  return ZlibBufferTransform(false, kRawBits, 0, in, inSize, out, outSize);
}

HRESULT InflateCompressedBuffer2BufferZLib(const char* in, unsigned inSize, char* out, unsigned& outSize) {
  TelemetryScope scope(302, kLevel);
  return ZlibBufferTransform(false, kZLibBits, 0, in, inSize, out, outSize);
}

HRESULT InflateCompressedBuffer2BufferGZip(const char* in, unsigned inSize, char* out, unsigned& outSize) {
  TelemetryScope scope(302, kLevel);
  return ZlibBufferTransform(false, kGZipBits, 0, in, inSize, out, outSize);
}

HRESULT ZipBuffer2CompressedBuffer(const char* in, unsigned inSize, char* out, unsigned& outSize, unsigned level) {
  TelemetryScope scope(601, kLevel);
  // zlib wants a uLongf, which can be wider than unsigned, so outSize itself cannot be passed.
  uLongf written = outSize;
  const int result = compress2(reinterpret_cast<Bytef*>(out), &written, reinterpret_cast<const Bytef*>(in), inSize,
                               level > 9 ? 9 : static_cast<int>(level));
  if (result == Z_OK) {
    outSize = static_cast<unsigned>(written);
    return S_OK;
  }
  return result == Z_BUF_ERROR || result == Z_MEM_ERROR ? E_OUTOFMEMORY : E_FAIL;
}

HRESULT ZipCompressedBuffer2Buffer(const char* in, unsigned inSize, char* out, unsigned& outSize) {
  TelemetryScope scope(602, kLevel);
  if (out == nullptr || outSize == 0) return E_POINTER;
  uLongf written = outSize;
  const int result = uncompress(reinterpret_cast<Bytef*>(out), &written, reinterpret_cast<const Bytef*>(in), inSize);
  if (result == Z_OK) {
    outSize = static_cast<unsigned>(written);
    return S_OK;
  }
  // Z_BUF_ERROR means that the output is too small; zlib's uncompress reports input that stops
  // early as Z_DATA_ERROR.
  if (result == Z_BUF_ERROR || result == Z_MEM_ERROR) return E_OUTOFMEMORY;
  return result == Z_DATA_ERROR ? E_UNEXPECTED : E_FAIL;
}

HRESULT BZipBuffer2CompressedBuffer(const char* in, unsigned inSize, char* out, unsigned& outSize, unsigned level) {
  TelemetryScope scope(101, kLevel);
  unsigned written = outSize;
  // The level is passed on unchanged up to 9, so 0 reaches bzip2, which refuses it with
  // BZ_PARAM_ERROR. The last two arguments are verbosity and work factor, where 0 selects the
  // library's default.
  const int result = BZ2_bzBuffToBuffCompress(out, &written, const_cast<char*>(in), inSize,
                                              level > 9 ? 9 : static_cast<int>(level), 0, 0);
  if (result == BZ_OK) {
    outSize = written;
    return S_OK;
  }
  return result == BZ_OUTBUFF_FULL || result == BZ_MEM_ERROR ? E_OUTOFMEMORY : E_FAIL;
}

HRESULT BZipCompressedBuffer2Buffer(const char* in, unsigned inSize, char* out, unsigned& outSize) {
  TelemetryScope scope(102, kLevel);
  unsigned written = outSize;
  const int result = BZ2_bzBuffToBuffDecompress(out, &written, const_cast<char*>(in), inSize, 0, 0);
  switch (result) {
    case BZ_OK: outSize = written; return S_OK;
    case BZ_OUTBUFF_FULL:
    case BZ_MEM_ERROR: return E_OUTOFMEMORY;
    case BZ_UNEXPECTED_EOF:
    case BZ_DATA_ERROR_MAGIC:
    case BZ_DATA_ERROR: return E_UNEXPECTED;
    case BZ_PARAM_ERROR: return E_POINTER;
    default: return E_FAIL;
  }
}

}  // namespace QivOssZip
