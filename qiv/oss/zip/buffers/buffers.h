// One-shot compression of one memory buffer into another: raw deflate, deflate in the zlib and the
// gzip wrapper and their inflating counterparts, zlib's compress2/uncompress pair, and bzip2.
//
// None of them allocates the output. outSize is the capacity of out on entry and the number of
// bytes written after a success; a failure leaves it as it was. No function sets an error message.
// An output buffer that is too small gives E_INVALIDARG for the deflate and inflate forms and
// E_OUTOFMEMORY for the Zip and BZip pairs.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/zip/export.h"

namespace QivOssZip {

// Levels 0 to 9; any larger value stores (level 0).
QIVZIP_API HRESULT DeflateBuffer2CompressedBuffer(const char* in, unsigned inSize, char* out, unsigned& outSize,
                                                  unsigned level);
QIVZIP_API HRESULT DeflateBuffer2CompressedBufferZLib(const char* in, unsigned inSize, char* out,
                                                      unsigned& outSize, unsigned level);
QIVZIP_API HRESULT DeflateBuffer2CompressedBufferGZip(const char* in, unsigned inSize, char* out,
                                                      unsigned& outSize, unsigned level);
// Each accepts only its own wrapper. A truncated stream gives E_INVALIDARG, corrupt data E_FAIL.
QIVZIP_API HRESULT InflateCompressedBuffer2Buffer(const char* in, unsigned inSize, char* out, unsigned& outSize);
QIVZIP_API HRESULT InflateCompressedBuffer2BufferZLib(const char* in, unsigned inSize, char* out,
                                                      unsigned& outSize);
QIVZIP_API HRESULT InflateCompressedBuffer2BufferGZip(const char* in, unsigned inSize, char* out,
                                                      unsigned& outSize);
// zlib's compress2: levels 0 to 9, any larger value means 9.
QIVZIP_API HRESULT ZipBuffer2CompressedBuffer(const char* in, unsigned inSize, char* out, unsigned& outSize,
                                              unsigned level);
// zlib's uncompress: a null output or an output size of 0 gives E_POINTER; corrupt data E_UNEXPECTED.
QIVZIP_API HRESULT ZipCompressedBuffer2Buffer(const char* in, unsigned inSize, char* out, unsigned& outSize);
// bzip2 with the level as block size in 100 kB units (above 9 means 9; 0 gives E_FAIL).
QIVZIP_API HRESULT BZipBuffer2CompressedBuffer(const char* in, unsigned inSize, char* out, unsigned& outSize,
                                               unsigned level);
// Corrupt or truncated data gives E_UNEXPECTED.
QIVZIP_API HRESULT BZipCompressedBuffer2Buffer(const char* in, unsigned inSize, char* out, unsigned& outSize);

}  // namespace QivOssZip
