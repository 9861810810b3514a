// What every user of minizip in this library shares (exported for the tests only): the file-function table over the platform's
// file calls, the tables that turn minizip results into HRESULTs, and the entry-name rules.
#pragma once

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/zip/export.h"

namespace QivOssZip {

// The process-wide table, built once; paths handed to minizip with it are UTF-16 (char16_t*).
// Reading shares read and delete and needs an existing file; appending needs an existing file and
// shares nothing; creating makes the file anew and shares nothing.
QIVZIP_API const zlib_filefunc64_def* GetZipFileFunctions();

// Reading side: 0 S_OK; -1 "Unzip error"; -100 STG_E_NOMOREFILES; -102 E_INVALIDARG; -103 "Bad ZIP
// file"; -104 "Internal error"; -105 0x80070017; else E_FAIL. A text becomes the thread's error message.
QIVZIP_API HRESULT HrFromUnzResult(int result);
// Writing side: 0 S_OK; -1 "Zip error"; -102 E_INVALIDARG; -103 "Bad ZIP file"; -104 "Internal error";
// else E_FAIL.
QIVZIP_API HRESULT HrFromZipResult(int result);
// The HRESULT of the thread's last error, E_FAIL when it is 0.
QIVZIP_API HRESULT HrFromLastErrorOrFail();
// The HRESULT of the thread's last error (S_OK when it is 0).
QIVZIP_API HRESULT HrFromLastError();

// The name to store: with utf8 set the name itself; otherwise its code-page-850 form, or the name
// itself with utf8 now set when a character has no 850 form (or the form is empty).
QIVZIP_API QivGuiBase::AnsiStr EncodeEntryName(const QivGuiBase::AnsiStr& name, bool& utf8);
// A stored name or comment as UTF-8: as it stands with bit 11, else read as code page 850.
QIVZIP_API QivGuiBase::AnsiStr DecodeEntryName(const char* bytes, unsigned length, bool utf8);
// Size 0 and a name that ends with "/" or a backslash.
QIVZIP_API bool IsDirectoryEntry(const unz_file_info64& info, const QivGuiBase::AnsiStr& name);

// The general-purpose flag that marks UTF-8 names.
constexpr uLong kUtf8NameFlag = 0x800;

}  // namespace QivOssZip
