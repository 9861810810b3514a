// Deltas and signatures from outside: a patch of a fixed basis by any delta, and a delta against any
// signature, end without a fault; a failure names librsync's error.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/oss/zip/QivOssZip.h"

namespace {

// A seekable stream over memory: reads from a text, writes into a string.
class MemoryStream final : public IStream {
 public:
  explicit MemoryStream(std::string data) : data_(std::move(data)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the streams live on the stack: their scope ends them, and a
  // Release must never delete one.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG wanted, ULONG* read) override {
    // Seek may leave the position past the end, so the comparison comes first; without it the
    // unsigned subtraction would wrap. With 10000 bytes, position 9990 and 64 wanted, n is 10 and
    // the call returns S_FALSE.
    const size_t n = position_ < data_.size() ? std::min<size_t>(wanted, data_.size() - position_) : 0;
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    if (read != nullptr) *read = static_cast<ULONG>(n);
    return n == wanted ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* written) override {
    // A delta can copy the same basis range again and again, so a small input can ask for huge
    // output. The test runs before the append, so the last accepted write may pass 64 MiB.
    if (out.size() > (64u << 20)) return STG_E_MEDIUMFULL;
    // Writes collect apart from data_ and leave position_ alone; Read never returns them.
    out.append(static_cast<const char*>(buffer), size);
    if (written != nullptr) *written = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    if (origin != STREAM_SEEK_SET || move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<size_t>(move.QuadPart);
    if (position != nullptr) position->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    // The size is that of the readable text, not of what was written.
    stat->cbSize.QuadPart = data_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
  std::string out;

 private:
  std::string data_;
  size_t position_ = 0;
};

// The returned code must also be the one kept in the object; an error text, where present with
// E_UNEXPECTED, must end in a bracketed part.
void CheckFailure(const QivOssZip::ContSigDiff& diff, HRESULT hr) {
  FUZZ_CHECK(diff.lastResult == hr);
  if (hr == E_UNEXPECTED && diff.errorText.IsValid()) {
    const std::string text = diff.errorText.GetStr();
    FUZZ_CHECK(text.back() == ']' && text.find(" [") != std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string basis(10000, '\0');
  // The shift term changes every 128 bytes, so the pattern does not simply repeat: byte 0 is 0,
  // byte 256 is 2. It is the same in each run.
  for (size_t i = 0; i < basis.size(); ++i) basis[i] = static_cast<char>(i * 131 + (i >> 7));
  QivOssZip::ContSigDiff diff;
  {
    MemoryStream old(basis), delta(input), result("");
    CheckFailure(diff, diff.Patch(&old, &delta, &result));
  }
  {
    // The same object serves both calls, so its lastResult must now follow this one.
    MemoryStream fresh(basis), signature(input), delta("");
    CheckFailure(diff, diff.GetDelta(&fresh, &signature, &delta));
  }
  return 0;
}
