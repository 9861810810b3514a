// What every user of minizip in this library shares (exported for the tests only): the file-function table over the platform's
// file calls, the tables that turn minizip results into HRESULTs, and the entry-name rules.
#pragma once

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <string>

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/zip/export.h"

namespace QivOssZip {

// The process-wide table, built once; paths handed to minizip with it are UTF-16 (char16_t*).
// Reading shares read and delete and needs an existing file; appending needs an existing file and
// shares nothing; creating makes the file anew and shares nothing.
QIVZIP_API const zlib_filefunc64_def* GetZipFileFunctions();

// An entry whose local header lies beyond 4 GiB: this minizip seeks that header at the 32-bit offset
// of the central record even where the record's zip64 extra field holds the true one. A table whose
// opaque is a ZipReadShift moves the reads of such an entry: armed with the true offset before the
// entry is opened, it takes minizip's first absolute seek for the header's and moves every absolute
// seek by the same distance while active. A distance of 0 (a minizip that finds the offset) changes
// nothing.
// The table also keeps what the archive's open check reads through minizip's own stream: the stream
// it opened and the file position of the last absolute seek (after the shift).
struct ZipReadShift {
  unsigned long long header = 0;
  unsigned long long delta = 0;
  bool armed = false;
  bool active = false;
  void* stream = nullptr;
  unsigned long long seeked = 0;
};
// The process-wide table with shift as the opaque of its calls (reading only).
QIVZIP_API zlib_filefunc64_def ShiftingZipFileFunctions(ZipReadShift* shift);
// What a reading handle's table points to, kept for as long as the handle.
struct ZipReadState {
  ZipReadShift shift;
  zlib_filefunc64_def table{};
};
// The local header's offset from the zip64 extra field (id 1) of a central record, given the sizes
// minizip read from the record's 32-bit fields; false when the field holds no offset.
QIVZIP_API bool Zip64HeaderOffset(const std::string& extra, const unz_file_info64& info, unsigned long long& offset);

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

// What every extracting back end shares: the refusal of a name whose output would leave the
// target, the name as components below the target, and the target held open for the opens beneath.

// Sets "Invalid entry name "<name>"" as the thread's message; 0x8007AD9C.
QIVZIP_API HRESULT InvalidEntryName(const QivGuiBase::AnsiStr& name);
// The entry name as the components below the target, joined by backslashes: no empty, absolute or
// drive-qualified name, no "." or ".." component; separators may be '/' or '\'. Empty when the name
// is refused.
QIVZIP_API std::u16string RelativeEntryPath(const QivGuiBase::AnsiStr& name);

// The target directory held open, so that every entry is created beneath it.
class QIVZIP_API TargetHandle {
 public:
  explicit TargetHandle(const QivGuiBase::Directory& target);
  ~TargetHandle();
  TargetHandle(const TargetHandle&) = delete;
  TargetHandle& operator=(const TargetHandle&) = delete;
  HANDLE Get() const { return handle_; }
  bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace QivOssZip
