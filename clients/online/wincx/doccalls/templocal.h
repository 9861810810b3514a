// The local file of "TempFileOperation": the downloaded content placed in the client's temporary
// folder "quendrix.plugin" (or its data folder "Data"), as a new file (in a new sub-folder when asked)
// or at a path the web application names, which must lie inside the base folder, at most one
// sub-folder deep. Every folder and file below the base is opened beneath the base's handle and
// follows no link, so neither a parent-folder name nor a link planted below the base leads outside.
// A download replaces the caller's file with one rename (through a copy beside it across file
// systems), so a failure leaves the old file as it was.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {
class FileOwnerKey;
}

namespace CX {

// The encodings of a text to write (2 is the only one the method uses).
enum DocLocalEncoding : int32_t { kDocLocalBase16 = 0, kDocLocalBase64 = 1, kDocLocalUtf8 = 2 };

// Mode 0 (create or overwrite) only; another mode fails with E_NOTIMPL. On failure errorText says
// why (the texts of the method's failure table).
HRESULT DocLocal(const CXCommon::FileOwnerKey& owner, const QivGuiBase::AnsiStr& absolutePath,
                 const QivGuiBase::AnsiStr& nameHint, const QivGuiBase::AnsiStr& folderHint, bool createFolder,
                 int32_t mode, bool removeOnRelease, const QivGuiBase::AnsiStr& text, int32_t encoding,
                 const QivGuiBase::AnsiStr& downloadedFile, const QivGuiBase::AnsiStr& fileModifiedAt,
                 bool useDataDir, uint64_t expectedSize, QivGuiBase::AnsiStr& path, QivGuiBase::AnsiStr& outText,
                 QivGuiBase::AnsiStr& errorText);

// The base folder (created when missing); empty with errorText on failure.
QivGuiBase::Directory GetDocLocalBase(bool useDataDir, HRESULT& result, QivGuiBase::AnsiStr& errorText);

}  // namespace CX
