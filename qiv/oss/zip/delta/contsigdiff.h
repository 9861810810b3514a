// rsync-style transfer of changed content over librsync: a signature of an old content, a delta
// from a signature and a new content, and the new content again from the old one and the delta.
// Signatures use 2048-byte blocks, 8-byte MD4 strong sums and librsync's MD4 signature format.
//
// Every operation resets lastResult and errorText first and leaves its result in lastResult. A
// librsync failure gives E_UNEXPECTED with errorText "<librsync's text> [<number>]"; a missing
// stream E_POINTER; a stream's own failure its HRESULT. Output written before a failure stays.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/zip/export.h"

namespace QivOssZip {

class QIVZIP_API ContSigDiff {
 public:
  // Files: inputs are read and outputs created as raw bytes. A file that cannot be opened, created
  // or closed gives the HRESULT of that error.
  HRESULT GetSignature(const QivGuiBase::File& oldFile, const QivGuiBase::File& signature);
  HRESULT GetDelta(const QivGuiBase::File& newFile, const QivGuiBase::File& signature,
                   const QivGuiBase::File& delta);
  HRESULT Patch(const QivGuiBase::File& oldFile, const QivGuiBase::File& delta, const QivGuiBase::File& newFile);

  // Streams, none of which is released. The old stream of Patch must be seekable.
  HRESULT GetSignature(IStream* oldStream, IStream* signature);
  HRESULT GetDelta(IStream* newStream, IStream* signature, IStream* delta);
  HRESULT Patch(IStream* oldStream, IStream* delta, IStream* newStream);

  HRESULT lastResult = S_OK;
  QivGuiBase::AnsiStr errorText;
};

// A direct diff and patch between two files; not available: E_NOTIMPL, and no file is touched.
class QIVZIP_API ContDiff {
 public:
  HRESULT Diff(const QivGuiBase::File& newFile, const QivGuiBase::File& oldFile, const QivGuiBase::File& delta);
  HRESULT Patch(const QivGuiBase::File& oldFile, const QivGuiBase::File& delta, const QivGuiBase::File& newFile);

  HRESULT lastResult = S_OK;
};

}  // namespace QivOssZip
