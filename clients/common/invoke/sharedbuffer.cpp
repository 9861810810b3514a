// Shared buffer files: see sharedbuffer.h.
#include "clients/common/invoke/sharedbuffer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/process.h"

namespace CX {
namespace {

using QivGuiBase::MemoryFile;

constexpr HRESULT kUnexpected = static_cast<HRESULT>(0x8000FFFFu);  // E_UNEXPECTED
constexpr DWORD kInvalidData = 13;                                   // ERROR_INVALID_DATA
constexpr DWORD kHandleEof = 38;                                     // ERROR_HANDLE_EOF
constexpr unsigned kMaxHexDigits = 16;

// The name after the last separator of a path.
AnsiStr NameOf(const AnsiStr& path) {
  const char* text = path.GetStr();
  const char* name = text;
  for (const char* p = text; *p != 0; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return AnsiStr(name);
}

// The user's own "fsb" folder, as the sender names it; nothing is created.
QivGuiBase::Directory OwnBufferFolder() {
  QivGuiBase::Directory folder(QivGuiBase::DirectoryTemporary);
  if (folder.GetName().GetLen() == 0 || !folder.Append(AnsiStr("fsb"))) return QivGuiBase::Directory();
  return folder;
}

bool IsHexRun(const char*& p) {
  const char* start = p;
  while ((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'F')) ++p;
  const size_t n = static_cast<size_t>(p - start);
  return n >= 1 && n <= kMaxHexDigits && (n == 1 || *start != '0');
}

}  // namespace

ZorelSharedBuffer::ZorelSharedBuffer() : owner_(true) {}

ZorelSharedBuffer::ZorelSharedBuffer(const AnsiStr& path) : path_(path), owner_(false) {}

ZorelSharedBuffer::~ZorelSharedBuffer() {
  Close();
  RemoveFile();
}

unsigned long long ZorelSharedBuffer::GetPosition() const {
  if (mapping_.GetPtr() == nullptr) return 0;
  return static_cast<unsigned long long>(static_cast<const BYTE*>(mapping_.GetInx()) - static_cast<const BYTE*>(mapping_.GetPtr()));
}

AnsiStr ZorelSharedBuffer::MakeFileName(unsigned long long processId, unsigned long long object) {
  char name[64];
  snprintf(name, sizeof name, "fsb-%llX-%llX.args", processId, object);
  return AnsiStr(name);
}

bool ZorelSharedBuffer::IsBufferFileName(const AnsiStr& name) {
  const char* p = name.GetStr();
  if (strncmp(p, "fsb-", 4) != 0) return false;
  p += 4;
  if (!IsHexRun(p) || *p != '-') return false;
  ++p;
  return IsHexRun(p) && strcmp(p, ".args") == 0;
}

HRESULT ZorelSharedBuffer::Fail(const char* operation, const char* verb) {
  AnsiStr error;
  const HRESULT result = KroBase::HrFromSystem(error);
  Trace(kTraceError, QivGuiBase::FmtArgs("ZorelSharedBuffer::%s: %s [%s] failed, %s", operation, verb, path_.GetStr(),
                                         error.GetStr()));
  return result;
}

HRESULT ZorelSharedBuffer::InitDirectory() {
  if (!owner_) return kUnexpected;
  const HRESULT made = KroBase::CreateScratchDirectory(folder_, AnsiStr("fsb"));
  if (made < 0) return made;
  if (folder_.Exists()) return S_OK;
  if (folder_.Create(true, false)) return S_OK;
  AnsiStr error;
  const HRESULT result = KroBase::HrFromSystem(error);
  Trace(kTraceError, QivGuiBase::FmtArgs("ZorelSharedBuffer::InitDirectory: creating [%s] failed, %s",
                                         folder_.GetName().GetStr(), error.GetStr()));
  return result;
}

HRESULT ZorelSharedBuffer::InitFile() {
  if (path_.GetLen() != 0) return S_OK;
  const HRESULT prepared = InitDirectory();
  if (prepared < 0) return prepared;
  const QivGuiBase::File file(folder_, MakeFileName(GetCurrentProcessId(), reinterpret_cast<uintptr_t>(this)));
  path_ = file.GetName();
  if (file.Exists() || file.Create()) return S_OK;
  const HRESULT result = Fail("InitFile", "creating");
  path_ = AnsiStr();
  return result;
}

// The path came from another process: only a buffer file directly in the user's own "fsb" folder,
// an existing regular file reached without following a link, is opened; nothing is created.
HRESULT ZorelSharedBuffer::OpenReceiverFile() {
  const AnsiStr name = NameOf(path_);
  const QivGuiBase::Directory folder = OwnBufferFolder();
  if (!IsBufferFileName(name) || folder.GetName().GetLen() == 0 ||
      QivGuiBase::File(folder, name).GetName() != path_) {
    Trace(kTraceError, QivGuiBase::FmtArgs("ZorelSharedBuffer::InitBuffer: mapping [%s] refused, not a buffer file",
                                           path_.GetStr()));
    return kUnexpected;
  }
  const QivGuiBase::WideStr folderName(folder.GetName());
  HANDLE directory = CreateFileW(folderName.GetStr(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  HANDLE file = INVALID_HANDLE_VALUE;
  if (directory != INVALID_HANDLE_VALUE) {
    const QivGuiBase::WideStr fileName(name);
    file = CreateFileBeneathW(directory, fileName.GetStr(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    const DWORD error = GetLastError();
    CloseHandle(directory);
    SetLastError(error);
  }
  if (file == INVALID_HANDLE_VALUE) {
    Fail("InitBuffer", "mapping");
    return kUnexpected;
  }
  if (!mapping_.Attach(file, path_, MemoryFile::ModeWriteMapShared)) return Fail("InitBuffer", "mapping");
  return S_OK;
}

HRESULT ZorelSharedBuffer::InitBuffer() {
  if (mapping_.IsOpen()) return S_OK;
  if (!owner_) {
    if (path_.GetLen() == 0) return kUnexpected;
    return OpenReceiverFile();
  }
  HRESULT result = InitFile();
  if (result >= 0) {
    if (!mapping_.Open(QivGuiBase::File(path_), MemoryFile::ModeWriteMapShared)) {
      result = Fail("InitBuffer", "mapping");
    } else if (mapping_.GetCapacity() < 10 && !mapping_.Init(kSharedBufferSize, 0)) {
      result = Fail("InitBuffer", "initializing");
      mapping_.Close();
    }
  }
  // The next attempt starts from a fresh file.
  if (result < 0) RemoveFile();
  return result;
}

HRESULT ZorelSharedBuffer::Reset() {
  if (mapping_.GetPtr() == nullptr) {
    if (GetLastError() == 0) SetLastError(ERROR_INVALID_HANDLE);
    return Fail("Reset", "resetting");
  }
  mapping_.SetInx(mapping_.GetPtr());
  return S_OK;
}

HRESULT ZorelSharedBuffer::Write(const AnsiStr& text) {
  if (mapping_.GetPtr() == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return Fail("Write", "writing");
  }
  const unsigned long long n = static_cast<unsigned long long>(text.GetLen()) + 1;
  const unsigned long long position = GetPosition();
  unsigned long long end = 0;
  if (__builtin_add_overflow(position, n, &end)) {
    SetLastError(kInvalidData);
    return Fail("Write", "writing");
  }
  // Grown to exactly what the text needs: a mapping grown in steps would cut the file back to this
  // side's cursor when it closes, losing a longer text the other side wrote meanwhile.
  if (mapping_.GetCapacity() < end && (!mapping_.Init(end - position, position) || mapping_.GetCapacity() < end)) {
    if (GetLastError() == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return Fail("Write", "writing");
  }
  memcpy(mapping_.GetInx(), text.GetStr(), static_cast<size_t>(n));
  mapping_.SetInx(static_cast<BYTE*>(mapping_.GetInx()) + n);
  return S_OK;
}

bool ReadSharedBufferText(MemoryFile& mapping, AnsiStr& text) {
  const BYTE* start = static_cast<const BYTE*>(mapping.GetPtr());
  const BYTE* cursor = static_cast<const BYTE*>(mapping.GetInx());
  if (start == nullptr || cursor == nullptr || cursor < start) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const unsigned long long offset = static_cast<unsigned long long>(cursor - start);
  const unsigned long long capacity = mapping.GetCapacity();
  if (offset > capacity) {
    SetLastError(kInvalidData);
    return false;
  }
  const unsigned long long left = capacity - offset;
  const void* end = memchr(cursor, 0, static_cast<size_t>(left));
  if (end == nullptr) {
    SetLastError(kHandleEof);
    return false;
  }
  const size_t length = static_cast<size_t>(static_cast<const BYTE*>(end) - cursor);
  if (length >= 0xFFFFFFFFu) {
    SetLastError(kInvalidData);
    return false;
  }
  text = AnsiStr(reinterpret_cast<const char*>(cursor), static_cast<unsigned>(length));
  mapping.SetInx(const_cast<BYTE*>(static_cast<const BYTE*>(end)) + 1);
  return true;
}

HRESULT ZorelSharedBuffer::Read(AnsiStr& text) {
  if (ReadSharedBufferText(mapping_, text)) return S_OK;
  return Fail("Read", "reading");
}

HRESULT ZorelSharedBuffer::Refresh() {
  HRESULT result = InitBuffer();
  if (result < 0) return result;
  const long long onDisk = QivGuiBase::File(path_).GetSize();
  if (onDisk > 0 && mapping_.GetCapacity() < static_cast<unsigned long long>(onDisk)) {
    Close();
    result = InitBuffer();
    if (result < 0) return result;
  }
  return Reset();
}

HRESULT ZorelSharedBuffer::Close() {
  if (mapping_.IsOpen()) mapping_.Close();
  return S_OK;
}

HRESULT ZorelSharedBuffer::RemoveFile() {
  if (!owner_ || path_.GetLen() == 0) return S_OK;
  QivGuiBase::File(path_).Remove(true);
  path_ = AnsiStr();
  return S_OK;
}

HRESULT WriteSharedBufferArgument(ZorelSharedBuffer& buffer, const AnsiStr& text) {
  HRESULT result = buffer.InitBuffer();
  if (result >= 0) result = buffer.Reset();
  if (result >= 0) result = buffer.Write(text);
  return result;
}

AnsiStr SharedBufferPathOf(const AnsiStr& message) {
  return message.GetLen() != 0 && message[0u] == '!' ? message.GetTail(1) : message;
}

HRESULT ResolveSharedBufferArgument(AnsiStr& text, ZorelSharedBuffer& buffer, const AnsiStr& message) {
  if (message.GetLen() == 0 || message[0u] != '!' || buffer.IsOwner() || buffer.GetPath() != message.GetTail(1)) {
    Trace(kTraceError, QivGuiBase::FmtArgs("ResolveSharedBufferArgument: [%s] is no buffer argument", message.GetStr()));
    return kUnexpected;
  }
  HRESULT result = buffer.Refresh();
  if (result >= 0) result = buffer.Read(text);
  return result < 0 ? result : S_OK;
}

}  // namespace CX
