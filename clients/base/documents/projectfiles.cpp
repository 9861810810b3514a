// Project archives and the rescue folder: see projectfiles.h.
#include "clients/base/documents/projectfiles.h"

#include "clients/kro/base/files/tempfiles.h"
#include "qiv/oss/zip/archive/ziparchive.h"

namespace CX {

using QivGuiBase::AnsiStr;

// Packs a folder, unpacks an archive and provides the rescue folder. Both archive calls check
// their source before they open or create an archive, so a missing source leaves nothing behind,
// and both close the archive even when the work on it failed.
HRESULT CompressDirectory(const AnsiStr& directory, const AnsiStr& archive) {
  const QivGuiBase::Directory source(directory);
  if (directory.GetLen() == 0 || !source.ExistsAsDirectory()) return OLE_E_BLANK;
  QivOssZip::ZIPArchive zip;
  HRESULT hr = zip.Create(QivGuiBase::File(archive));
  if (FAILED(hr)) return hr;
  hr = zip.Compress(source);
  const HRESULT closed = zip.Close();
  // The error of the packing goes before that of the closing, but a failed close alone still fails
  // the call.
  return FAILED(hr) ? hr : closed;
}

HRESULT ExtractArchive(const AnsiStr& archive, const AnsiStr& directory) {
  const QivGuiBase::File file(archive);
  if (archive.GetLen() == 0 || !file.ExistsAsFile()) return OLE_E_BLANK;
  QivOssZip::ZIPArchive zip;
  HRESULT hr = zip.Open(file);
  if (FAILED(hr)) return hr;
  hr = zip.Extract(QivGuiBase::Directory(directory));
  const HRESULT closed = zip.Close();
  return FAILED(hr) ? hr : closed;
}

AnsiStr GetRecoveredDocumentsDirectory() {
  const QivGuiBase::Directory folder = KroBase::GetRescueFolder();
  if (!folder.IsValid()) return AnsiStr();
  if (!folder.ExistsAsDirectory() && !folder.Create(true, false)) return AnsiStr();
  return folder.GetName();
}

}  // namespace CX
