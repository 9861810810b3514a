// Compressed RTF bodies of message files: the decoder of the published RTF compression and a
// read-only stream over its output, so that callers read a body as they read any stream.
//
// A body is a 16-byte header (compressed size, raw size, type, CRC) and data. "LZFu" data is decoded
// against the 4096-byte dictionary that begins with the format's 207-byte text; its CRC is checked.
// "MELA" data is stored as it stands. Any other type, a CRC that does not match, sizes that overrun
// the input and a raw size that the data could not produce (more than eight bytes for each compressed
// byte) are E_UNEXPECTED before anything is allocated for the output.
#pragma once

#include <atomic>
#include <cstdint>

#include "plat/com.h"
#include "qiv/etc/tp/export.h"

namespace QivTP {

// A read-only stream over malloc'd bytes that it owns; read once from the start (Seek is refused).
class QIVTP_API CXStream : public IStream {
 public:
  // Takes over data (freed with free).
  CXStream(uint8_t* data, unsigned size);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override;
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override;

 protected:
  virtual ~CXStream();

 private:
  static HRESULT NotImplemented();

  std::atomic<ULONG> refs_{1};
  uint8_t* data_;
  unsigned size_;
  unsigned position_ = 0;
};

// Decodes a compressed body: on S_OK output holds size (the raw size) malloc'd bytes, those the data
// does not produce zero; on failure output is null and size 0.
QIVTP_API HRESULT DecompressRtf(const uint8_t* input, unsigned length, uint8_t*& output, unsigned& size);

// Reads source whole from its position and decodes it into a new stream (one reference).
QIVTP_API HRESULT OpenRtfStream(CXStream** result, IStream* source);

}  // namespace QivTP
