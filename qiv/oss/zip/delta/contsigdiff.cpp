/*
 * Runs librsync's signature, delta and patch steps over files or over COM streams. The file forms
 * open their streams, inputs before output, and hand the FILE handles to librsync's whole-file
 * calls; the stream forms start a librsync job and let RunRsyncJob pump it through two 64 KiB
 * buffers. A signature made from the old content is needed for a delta, and a delta together with
 * the same old content for a patch. Guards free jobs and signatures on each way out, and failures
 * become HRESULTs, with librsync's text kept in errorText.
 */
#include "qiv/oss/zip/delta/contsigdiff.h"

#include <librsync.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "qiv/oss/zip/archive/telemetry.h"

namespace QivOssZip {

using QivGuiBase::AnsiStr;
using QivGuiBase::File;

namespace {

constexpr int kLevel = 50;
constexpr size_t kBlockLength = 2048;
// MD4 gives 16 bytes, of which 8 are stored. With the 4-byte weak sum a block costs 12 bytes after
// a 12-byte header, so an old content of 10540 bytes, being 6 blocks, has a signature of 12 + 6 *
// 12 = 84 bytes.
constexpr size_t kStrongLength = 8;
constexpr size_t kBufferSize = 65536;

HRESULT HrFromRsyncResult(rs_result result, AnsiStr& errorText) {
  if (result == RS_DONE) return S_OK;
  // RS_BAD_MAGIC, for example, gives "bad magic number at start of stream [104]".
  errorText = QivGuiBase::FmtArgs("%s [%ld]", rs_strerror(result), static_cast<LONG>(result));
  return E_UNEXPECTED;
}

// Win32 error 2 becomes 0x80070002. With no error recorded the answer is E_FAIL, so a failed call
// can't be reported as success.
HRESULT HrFromLastError() {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu)) : E_FAIL;
}

const char* PathOf(const File& file) { return file.GetName().GetStr(); }

// An input file read as raw bytes; S_OK or the open's failure.
HRESULT OpenInput(const File& file, std::unique_ptr<QivGuiBase::ReadStream>& stream) {
  // Clears the thread's last error, so that a code left by some earlier call is not taken for the
  // reason of this open's failure.
  SetLastError(0);
  stream.reset(new (std::nothrow) QivGuiBase::ReadStream(file, QivGuiBase::ReadStreamBinary));
  if (!stream) return E_OUTOFMEMORY;
  return stream->GetFile() != nullptr ? S_OK : HrFromLastError();
}

HRESULT OpenOutput(const File& file, std::unique_ptr<QivGuiBase::WriteStream>& stream) {
  SetLastError(0);
  stream.reset(new (std::nothrow) QivGuiBase::WriteStream(file, QivGuiBase::WriteStreamCreateBinary));
  if (!stream) return E_OUTOFMEMORY;
  return stream->GetFile() != nullptr ? S_OK : HrFromLastError();
}

// Closing is a step of its own because buffered data may reach the disk only now; a failure here
// must still turn the operation's result into an error.
HRESULT CloseOutput(QivGuiBase::WriteStream& stream) {
  SetLastError(0);
  return stream.Close() ? S_OK : HrFromLastError();
}

// A job's input from one stream and its output, when there is one, into another, in steps of at
// most 64 KiB each way.
HRESULT RunRsyncJob(rs_job_t* job, IStream* input, IStream* output, AnsiStr& errorText) {
  std::unique_ptr<char[]> in(new (std::nothrow) char[kBufferSize]);
  std::unique_ptr<char[]> out(new (std::nothrow) char[kBufferSize]);
  if (!in || !out) return E_UNEXPECTED;
  ULONG held = 0;
  HRESULT hr = input->Read(in.get(), kBufferSize, &held);
  if (FAILED(hr)) return hr;
  if (held > kBufferSize) return E_UNEXPECTED;
  rs_buffers_t buffers;
  for (;;) {
    // These fields are set again in each round, since rs_job_iter moves the pointers and lowers
    // the counts as it consumes and produces.
    buffers.next_in = in.get();
    buffers.avail_in = held;
    // A buffer that isn't full marks the end of the input. An input of exactly 65536 bytes
    // therefore takes a second Read that gets 0 bytes before the job is told of the end.
    buffers.eof_in = held < kBufferSize ? 1 : 0;
    buffers.next_out = out.get();
    buffers.avail_out = kBufferSize;
    const rs_result result = rs_job_iter(job, &buffers);
    // RS_BLOCKED is no error: the job wants more input or an emptied output buffer.
    if (result != RS_DONE && result != RS_BLOCKED) return HrFromRsyncResult(result, errorText);
    // The output is written before the test for RS_DONE, because the last round can produce bytes
    // too.
    const size_t produced = kBufferSize - buffers.avail_out;
    if (output != nullptr && produced > 0) {
      ULONG written = 0;
      hr = output->Write(out.get(), static_cast<ULONG>(produced), &written);
      if (FAILED(hr)) return hr;
      if (written < produced) return E_UNEXPECTED;
    }
    if (result == RS_DONE) {
      if (output != nullptr) output->Commit(0);
      return hr;
    }
    const size_t left = buffers.avail_in;
    if (left > kBufferSize) return E_UNEXPECTED;
    // Nothing was consumed and the buffer is full, so there is no room to read into; the job goes
    // on with the output buffer emptied.
    if (left == kBufferSize) continue;
    // The unconsumed tail moves to the front and the next read fills up behind it. With 1000 bytes
    // left, up to 64536 are read at offset 1000. The ranges may overlap, hence memmove.
    if (left > 0) std::memmove(in.get(), buffers.next_in, left);
    ULONG got = 0;
    hr = input->Read(in.get() + left, static_cast<ULONG>(kBufferSize - left), &got);
    if (FAILED(hr)) return hr;
    if (got > kBufferSize - left) return E_UNEXPECTED;
    held = static_cast<ULONG>(left + got);
  }
}

// librsync's copy callback during a patch: the basis bytes at a position of the old stream. Nothing
// read is a failure too.
rs_result ReadBasisBlock(void* opaque, rs_long_t position, size_t* length, void** buffer) {
  auto* old = static_cast<IStream*>(opaque);
  if (old == nullptr || length == nullptr || buffer == nullptr || *buffer == nullptr) return RS_CORRUPT;
  // The position is absolute, so copies may come from the old content in any order, whatever the
  // stream's position was before.
  LARGE_INTEGER move;
  move.QuadPart = position;
  if (FAILED(old->Seek(move, STREAM_SEEK_SET, nullptr))) return RS_CORRUPT;
  // IStream::Read counts in 32 bits, so a longer request is cut. A short answer is fine, as length
  // tells librsync how much it got.
  const ULONG wanted = *length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(*length);
  ULONG got = 0;
  if (FAILED(old->Read(*buffer, wanted, &got))) return RS_CORRUPT;
  // A delta that copies from beyond the old content's end: librsync would ask again for ever.
  if (got == 0 && wanted > 0) return RS_CORRUPT;
  *length = got;
  return RS_DONE;
}

// A job's end, whatever the run gave.
struct JobGuard {
  rs_job_t* job;
  // A null job, from a begin call that failed, is left alone.
  ~JobGuard() {
    if (job != nullptr) rs_job_free(job);
  }
};

// Owns the signature that librsync allocates through the address of sums. In both GetDelta forms
// it is declared ahead of the delta work, so the signature outlives the job that searches it.
struct SumsetGuard {
  rs_signature_t* sums = nullptr;
  ~SumsetGuard() {
    if (sums != nullptr) rs_free_sumset(sums);
  }
};

}  // namespace

HRESULT ContSigDiff::GetSignature(const File& oldFile, const File& signature) {
  TelemetryScope scope(201, kLevel, PathOf(oldFile), PathOf(signature));
  lastResult = S_OK;
  errorText.Clear();
  std::unique_ptr<QivGuiBase::ReadStream> in;
  std::unique_ptr<QivGuiBase::WriteStream> out;
  HRESULT hr = OpenInput(oldFile, in);
  // The output is created only once the input is open, so a missing input leaves no empty
  // signature file behind.
  if (SUCCEEDED(hr)) hr = OpenOutput(signature, out);
  if (SUCCEEDED(hr))
    hr = HrFromRsyncResult(
        rs_sig_file(in->GetFile(), out->GetFile(), kBlockLength, kStrongLength, RS_MD4_SIG_MAGIC, nullptr),
        errorText);
  if (SUCCEEDED(hr)) hr = CloseOutput(*out);
  return lastResult = hr;
}

HRESULT ContSigDiff::GetDelta(const File& newFile, const File& signature, const File& delta) {
  TelemetryScope scope(203, kLevel, PathOf(newFile), PathOf(signature), PathOf(delta), 3);
  lastResult = S_OK;
  errorText.Clear();
  std::unique_ptr<QivGuiBase::ReadStream> in, sig;
  std::unique_ptr<QivGuiBase::WriteStream> out;
  HRESULT hr = OpenInput(newFile, in);
  if (SUCCEEDED(hr)) hr = OpenInput(signature, sig);
  if (SUCCEEDED(hr)) hr = OpenOutput(delta, out);
  SumsetGuard sums;
  if (SUCCEEDED(hr)) hr = HrFromRsyncResult(rs_loadsig_file(sig->GetFile(), &sums.sums, nullptr), errorText);
  // The delta search looks blocks up by their weak sums in this table, so it has to be built after
  // loading and before the delta starts.
  if (SUCCEEDED(hr)) hr = HrFromRsyncResult(rs_build_hash_table(sums.sums), errorText);
  if (SUCCEEDED(hr))
    hr = HrFromRsyncResult(rs_delta_file(sums.sums, in->GetFile(), out->GetFile(), nullptr), errorText);
  if (SUCCEEDED(hr)) hr = CloseOutput(*out);
  return lastResult = hr;
}

HRESULT ContSigDiff::Patch(const File& oldFile, const File& delta, const File& newFile) {
  TelemetryScope scope(205, kLevel, PathOf(oldFile), PathOf(delta), PathOf(newFile), 3);
  lastResult = S_OK;
  errorText.Clear();
  std::unique_ptr<QivGuiBase::ReadStream> basis, in;
  std::unique_ptr<QivGuiBase::WriteStream> out;
  HRESULT hr = OpenInput(oldFile, basis);
  if (SUCCEEDED(hr)) hr = OpenInput(delta, in);
  if (SUCCEEDED(hr)) hr = OpenOutput(newFile, out);
  if (SUCCEEDED(hr))
    hr = HrFromRsyncResult(rs_patch_file(basis->GetFile(), in->GetFile(), out->GetFile(), nullptr), errorText);
  if (SUCCEEDED(hr)) hr = CloseOutput(*out);
  return lastResult = hr;
}

HRESULT ContSigDiff::GetSignature(IStream* oldStream, IStream* signature) {
  TelemetryScope scope(202, kLevel);
  lastResult = S_OK;
  errorText.Clear();
  if (oldStream == nullptr || signature == nullptr) return lastResult = E_POINTER;
  JobGuard job{rs_sig_begin(kBlockLength, kStrongLength, RS_MD4_SIG_MAGIC)};
  if (job.job == nullptr) return lastResult = E_UNEXPECTED;
  return lastResult = RunRsyncJob(job.job, oldStream, signature, errorText);
}

HRESULT ContSigDiff::GetDelta(IStream* newStream, IStream* signature, IStream* delta) {
  TelemetryScope scope(204, kLevel);
  lastResult = S_OK;
  errorText.Clear();
  if (newStream == nullptr || signature == nullptr || delta == nullptr) return lastResult = E_POINTER;
  SumsetGuard sums;
  HRESULT hr;
  {
    JobGuard load{rs_loadsig_begin(&sums.sums)};
    if (load.job == nullptr) return lastResult = E_UNEXPECTED;
    // Loading produces no output bytes, hence the null output; the result arrives in sums. The
    // inner block ends the loading job before the signature is put to use.
    hr = RunRsyncJob(load.job, signature, nullptr, errorText);
  }
  if (SUCCEEDED(hr)) hr = HrFromRsyncResult(rs_build_hash_table(sums.sums), errorText);
  if (SUCCEEDED(hr)) {
    JobGuard job{rs_delta_begin(sums.sums)};
    hr = job.job != nullptr ? RunRsyncJob(job.job, newStream, delta, errorText) : E_UNEXPECTED;
  }
  return lastResult = hr;
}

HRESULT ContSigDiff::Patch(IStream* oldStream, IStream* delta, IStream* newStream) {
  TelemetryScope scope(206, kLevel);
  lastResult = S_OK;
  errorText.Clear();
  if (oldStream == nullptr || delta == nullptr || newStream == nullptr) return lastResult = E_POINTER;
  // The old stream is the callback's opaque pointer and gets repositioned during the run, so it
  // must not be the same stream that the delta is read from.
  JobGuard job{rs_patch_begin(ReadBasisBlock, oldStream)};
  if (job.job == nullptr) return lastResult = E_UNEXPECTED;
  return lastResult = RunRsyncJob(job.job, delta, newStream, errorText);
}

HRESULT ContDiff::Diff(const File& newFile, const File& oldFile, const File& delta) {
  TelemetryScope scope(207, kLevel, PathOf(newFile), PathOf(oldFile), PathOf(delta), 3);
  return lastResult = E_NOTIMPL;
}

HRESULT ContDiff::Patch(const File& oldFile, const File& delta, const File& newFile) {
  TelemetryScope scope(208, kLevel, PathOf(oldFile), PathOf(delta), PathOf(newFile), 3);
  return lastResult = E_NOTIMPL;
}

}  // namespace QivOssZip
