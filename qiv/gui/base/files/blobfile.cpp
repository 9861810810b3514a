// Blobs read from and written to files: through a mapping below 4 MiB, by plain reads and writes
// beyond.
#include <cstring>

#include "plat/error.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/memory/reference.h"

namespace QivGuiBase {
namespace {

constexpr long long kMappedLimit = 4 * 1024 * 1024;
constexpr unsigned long long kMaxLength = 0xFFFFFFFFull;

// Makes the blob a buffer of n bytes for content that replaces the old: an unshared body with room
// keeps its memory. Null when n is 0 or the body cannot be had.
BYTE* MakeBuffer(Blob& blob, unsigned n) {
  Blob::BlobImp* body = blob.GetImp();
  if (body != nullptr && GetReferenceCount(&body->count) <= 1 && body->capacity >= n) {
    body->length = n;
    return n != 0 ? body->Data() : nullptr;
  }
  if (!blob.Clone(n, n, true)) return nullptr;
  return blob.GetData();
}

// A file too large for a blob is refused before anything is read.
bool Fits(unsigned long long size) {
  if (size <= kMaxLength) return true;
  Blob::BlobImp::ReportOverflow(size);
  return false;
}

}  // namespace

bool Blob::Read(const File& file) {
  if (file.GetSize() < kMappedLimit) {
    MemoryFile mapped;
    if (!mapped.Open(file)) return false;
    const unsigned long long size = mapped.GetCapacity();
    if (!Fits(size)) return false;
    const auto n = static_cast<unsigned>(size);
    BYTE* buffer = MakeBuffer(*this, n);
    if (n == 0) return mapped.Close();
    const bool ok = buffer != nullptr;
    if (ok) memcpy(buffer, mapped.GetPtr(), n);
    return mapped.Close() && ok;
  }
  DiskFile disk;
  if (!disk.Open(file)) return false;
  long long size = 0;
  if (!GetFileSizeByHandle(disk.GetPath(), disk.GetHandle(), size)) return false;
  if (!Fits(static_cast<unsigned long long>(size))) return false;
  const auto n = static_cast<unsigned>(size);
  BYTE* buffer = MakeBuffer(*this, n);
  if (n == 0) return disk.Close();
  unsigned read = 0;
  const bool ok = buffer != nullptr && disk.Read(buffer, n, read) && read == n;
  if (buffer != nullptr && read != n && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_HANDLE_EOF);
  const bool closed = disk.Close();
  return ok && closed;
}

bool Blob::Write(const File& file) const {
  const unsigned length = GetLen();
  if (length >= kMappedLimit) {
    DiskFile disk;
    if (!disk.Open(file, DiskFile::ModeCreateAlways)) return false;
    unsigned written = 0;
    bool ok = disk.Write(GetData(), length, written);
    if (ok && written != length) {
      SetLastError(ERROR_HANDLE_EOF);
      ok = false;
    }
    const bool closed = disk.Close();
    return ok && closed;
  }
  MemoryFile mapped;
  if (!mapped.Open(file, MemoryFile::ModeCreateAlways)) return false;
  bool ok = true;
  if (length > 0) {
    ok = mapped.Init(length, 0);
    if (ok) memcpy(mapped.GetPtr(), GetData(), length);
  }
  const bool closed = mapped.Close();
  return ok && closed;
}

}  // namespace QivGuiBase
