/*
 * Reads Microsoft cabinets by giving libmspack a table of callbacks that run on the layer's file
 * handles and memory functions. Cab::Open builds that table and the decompressor, and must succeed
 * before GetContent or Extract; Close releases both. Extract turns each stored name into a
 * relative path and lends the target directory's handle to the callback table, where SysOpen uses
 * it to create the output file. Open errors travel back through lastOpenError, the others through
 * libmspack's code and HrFromCabResult.
 */
#include "qiv/oss/zip/cabinet/cab.h"

#include <mspack.h>

#include <cstring>
#include <new>
#include <string>

#include "qiv/oss/zip/minizip/zipshared_internal.h"

namespace QivOssZip {

using QivGuiBase::SetErrorMessage;
using QivGuiBase::WideStr;

namespace {

// libmspack's files over the layer's file handles. Reading opens by the path libmspack got;
// writing opens by a path relative to the target directory held in the system, beneath it, so
// that no output leaves the target and no link is followed.
struct CabFile {
  // Has to stay the first member: libmspack passes mspack_file pointers around, and the callbacks
  // cast them back to CabFile.
  mspack_file base;
  HANDLE handle;
};

// base comes first for the same cast, from the mspack_system that libmspack hands to SysOpen. An
// invalid target means that no extraction is running, and SysOpen then refuses to write.
// lastOpenError keeps the system's reason, which MSPACK_ERR_OPEN alone does not carry.
struct CabSystem {
  mspack_system base;
  HANDLE target = INVALID_HANDLE_VALUE;
  DWORD lastOpenError = 0;
};

mspack_file* SysOpen(mspack_system* self, const char* filename, int mode) {
  auto* system = reinterpret_cast<CabSystem*>(self);
  const WideStr path{AnsiStr(filename)};
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Clears an older error, so that the code read below belongs to this call.
  SetLastError(0);
  switch (mode) {
    case MSPACK_SYS_OPEN_READ:
      handle = CreateFileW(reinterpret_cast<LPCWSTR>(path.GetStr()), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case MSPACK_SYS_OPEN_WRITE:
      if (system->target == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_ACCESS_DENIED);
        break;
      }
      // CREATE_ALWAYS replaces a file of the same name that is already in the target.
      handle = CreateFileBeneathW(system->target, reinterpret_cast<LPCWSTR>(path.GetStr()), GENERIC_WRITE, 0,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
      break;
    default:
      // The cabinet reader never updates or appends.
      SetLastError(ERROR_INVALID_PARAMETER);
      break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    system->lastOpenError = GetLastError();
    return nullptr;
  }
  auto* file = new (std::nothrow) CabFile{{0}, handle};
  // Without a CabFile nobody else would close the handle. The null result tells libmspack that the
  // open failed, while lastOpenError keeps its earlier value.
  if (file == nullptr) CloseHandle(handle);
  return reinterpret_cast<mspack_file*>(file);
}

void SysClose(mspack_file* file) {
  auto* own = reinterpret_cast<CabFile*>(file);
  if (own == nullptr) return;
  CloseHandle(own->handle);
  delete own;
}

int SysRead(mspack_file* file, void* buffer, int bytes) {
  if (file == nullptr || bytes < 0) return -1;
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<CabFile*>(file)->handle, buffer, static_cast<DWORD>(bytes), &got, nullptr))
    return -1;
  // A short count is passed on as it is, and 0 marks the end of the file; only a failed call gives
  // -1.
  return static_cast<int>(got);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
  if (file == nullptr || bytes < 0) return -1;
  DWORD written = 0;
  if (!WriteFile(reinterpret_cast<CabFile*>(file)->handle, buffer, static_cast<DWORD>(bytes), &written, nullptr))
    return -1;
  return static_cast<int>(written);
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
  if (file == nullptr) return -1;
  DWORD method;
  switch (mode) {
    case MSPACK_SYS_SEEK_START: method = FILE_BEGIN; break;
    case MSPACK_SYS_SEEK_CUR: method = FILE_CURRENT; break;
    case MSPACK_SYS_SEEK_END: method = FILE_END; break;
    default: return -1;
  }
  LARGE_INTEGER move;
  move.QuadPart = offset;
  // libmspack expects 0 for success here, not the new position.
  return SetFilePointerEx(reinterpret_cast<CabFile*>(file)->handle, move, nullptr, method) ? 0 : -1;
}

off_t SysTell(mspack_file* file) {
  if (file == nullptr) return -1;
  LARGE_INTEGER zero, position;
  zero.QuadPart = 0;
  // A move by zero from the current position changes nothing and reports where the file stands.
  if (!SetFilePointerEx(reinterpret_cast<CabFile*>(file)->handle, zero, &position, FILE_CURRENT)) return -1;
  return static_cast<off_t>(position.QuadPart);
}

// libmspack's remarks on odd cabinets are not shown to anybody.
void SysMessage(mspack_file*, const char*, ...) {}

void* SysAlloc(mspack_system*, size_t bytes) { return bytes != 0 ? QivGuiBase::AllocMemory(bytes) : nullptr; }
void SysFree(void* block) {
  if (block != nullptr) QivGuiBase::FreeMemory(block);
}
// libmspack names the source first and memmove the target, so the arguments change places.
void SysCopy(void* source, void* target, size_t bytes) { std::memmove(target, source, bytes); }

// Fills in the whole table, because libmspack calls these pointers directly. The caller owns the
// result and must keep it longer than the decompressor made from it.
CabSystem* NewSystem() {
  auto* system = new (std::nothrow) CabSystem();
  if (system == nullptr) return nullptr;
  system->base.open = SysOpen;
  system->base.close = SysClose;
  system->base.read = SysRead;
  system->base.write = SysWrite;
  system->base.seek = SysSeek;
  system->base.tell = SysTell;
  system->base.message = SysMessage;
  system->base.alloc = SysAlloc;
  system->base.free = SysFree;
  system->base.copy = SysCopy;
  system->base.null_ptr = nullptr;
  return system;
}

// The decompressor with the system it was made with, freed together.
struct Decompressor {
  mscab_decompressor* cab;
  CabSystem* system;
};

// GetContent and Extract both take names from here, so a listed name is the one that extraction
// uses. In a Western code page the byte 0xFC becomes C3 BC, the same name that a cabinet marked as
// UTF-8 would give.
AnsiStr DecodeName(const mscabd_file* file) {
  if ((file->attribs & MSCAB_ATTRIB_UTF_NAME) != 0) return AnsiStr(file->filename);
  // The system ANSI code page, into UTF-8.
  return AnsiStr(true, CP_UTF8, CP_ACP, file->filename);
}

}  // namespace

// The 0x8007 results carry a Win32 code in the low 16 bits: 0x8007006E holds 0x6E = 110,
// ERROR_OPEN_FAILED. Cases that break have set text, so it is not null after the switch.
HRESULT HrFromCabResult(int error) {
  const char* text = nullptr;
  switch (error) {
    case MSPACK_ERR_OK: return S_OK;
    case MSPACK_ERR_ARGS: return E_INVALIDARG;
    case MSPACK_ERR_OPEN: return static_cast<HRESULT>(0x8007006Eu);
    case MSPACK_ERR_READ: return static_cast<HRESULT>(0x8007001Eu);
    case MSPACK_ERR_WRITE: return static_cast<HRESULT>(0x8007001Du);
    case MSPACK_ERR_SEEK: text = "Seek error"; break;
    case MSPACK_ERR_NOMEMORY: return E_OUTOFMEMORY;
    case MSPACK_ERR_SIGNATURE: text = "Bad 'magic id' in file"; break;
    case MSPACK_ERR_DATAFORMAT: text = "Bad or corrupt file format"; break;
    case MSPACK_ERR_CHECKSUM: return static_cast<HRESULT>(0x80070017u);
    case MSPACK_ERR_DECRUNCH: text = "Error during decompression"; break;
    default: return E_FAIL;
  }
  SetErrorMessage(AnsiStr(text));
  return QivGuiBase::kErrorMessageHResult;
}

Cab::Cab(const File& file) : ZIPArchiveImp(file), path_(file.GetName()) {}

Cab::~Cab() { Close(); }

HRESULT Cab::Open(Mode mode) {
  if (mode != ModeRead) return E_NOTIMPL;
  // Reopening drops the earlier cabinet first; otherwise the assignments at the end would lose its
  // pointers.
  if (open_) Close();
  SetLastError(0);
  CabSystem* system = NewSystem();
  mscab_decompressor* cab = system != nullptr ? mspack_create_cab_decompressor(&system->base) : nullptr;
  if (cab == nullptr) {
    delete system;
    return HrFromLastErrorOrFail();
  }
  mscabd_cabinet* cabinet = cab->open(cab, path_.GetStr());
  if (cabinet == nullptr) {
    // The code lives in the decompressor, so it is fetched before that is destroyed.
    const int error = cab->last_error(cab);
    mspack_destroy_cab_decompressor(cab);
    delete system;
    return HrFromCabResult(error);
  }
  auto* holder = new (std::nothrow) Decompressor{cab, system};
  if (holder == nullptr) {
    cab->close(cab, cabinet);
    mspack_destroy_cab_decompressor(cab);
    delete system;
    return E_OUTOFMEMORY;
  }
  // Members change only after every step has worked, so a failed Open leaves the object closed.
  decompressor_ = holder;
  cabinet_ = cabinet;
  open_ = true;
  return S_OK;
}

HRESULT Cab::Close() {
  if (!open_) return S_FALSE;
  auto* holder = static_cast<Decompressor*>(decompressor_);
  // The order matters: the cabinet is freed through its decompressor, and both are freed through
  // the callbacks in system, which therefore goes last.
  holder->cab->close(holder->cab, static_cast<mscabd_cabinet*>(cabinet_));
  mspack_destroy_cab_decompressor(holder->cab);
  delete holder->system;
  delete holder;
  decompressor_ = nullptr;
  cabinet_ = nullptr;
  open_ = false;
  return S_OK;
}

// Keeps the cabinet's own order. directories is cleared and stays empty.
HRESULT Cab::GetContent(Store<AnsiStr>& directories, Store<AnsiStr>& files) {
  if (cabinet_ == nullptr) return E_UNEXPECTED;
  directories.Clear();
  files.Clear();
  for (mscabd_file* file = static_cast<mscabd_cabinet*>(cabinet_)->files; file != nullptr; file = file->next)
    files.Append(DecodeName(file));
  return S_OK;
}

// Stops at the first file that fails and returns its error; files written before it remain in the
// target.
HRESULT Cab::Extract(const Directory& target) {
  if (decompressor_ == nullptr || cabinet_ == nullptr) return E_UNEXPECTED;
  if (!target.Exists() && !target.Create(false, false)) return HrFromLastErrorOrFail();
  auto* holder = static_cast<Decompressor*>(decompressor_);
  TargetHandle below(target);
  if (!below.IsValid()) return HrFromLastErrorOrFail();
  // The handle is only lent: below owns it and closes it on return.
  holder->system->target = below.Get();
  HRESULT hr = S_OK;
  for (mscabd_file* file = static_cast<mscabd_cabinet*>(cabinet_)->files; file != nullptr && SUCCEEDED(hr);
       file = file->next) {
    const AnsiStr name = DecodeName(file);
    const std::u16string relative = RelativeEntryPath(name);
    // An empty path marks a name that is refused, such as "../x.txt", before libmspack opens
    // anything for it.
    if (relative.empty()) {
      hr = InvalidEntryName(name);
      break;
    }
    // Reset for each file, so that the check below cannot pick up the reason of an earlier open.
    holder->system->lastOpenError = 0;
    const AnsiStr path{WideStr(relative.c_str())};
    const int error = holder->cab->extract(holder->cab, file, path.GetStr());
    if (error == MSPACK_ERR_OPEN && holder->system->lastOpenError == ERROR_INVALID_NAME)
      hr = InvalidEntryName(name);  // a link on the way
    else
      hr = HrFromCabResult(error);
  }
  // Withdrawn before below closes the handle; a later write open then fails instead of using a
  // stale handle.
  holder->system->target = INVALID_HANDLE_VALUE;
  return hr;
}

}  // namespace QivOssZip
