// The one-pass file: see datafile.h.
#include "clients/common/http/request/streams/datafile.h"

#include "plat/error.h"

namespace CXHttp {

bool DataFile::Open(const QivGuiBase::File& file, uint64_t sizeHint) {
  Close();
  mapped_ = sizeHint < kMappedLimit;
  if (mapped_) return memory_.Open(file, QivGuiBase::MemoryFile::ModeCreateAlways);
  return disk_.Open(file, QivGuiBase::DiskFile::ModeCreateAlways);
}

bool DataFile::Open(const QivGuiBase::File& file, uint64_t sizeHint, bool resume) {
  if (!resume) return Open(file, sizeHint);
  Close();
  mapped_ = sizeHint < kMappedLimit;
  if (!mapped_) {
    if (!disk_.Open(file, QivGuiBase::DiskFile::ModeOpenAlways)) return false;
    const long long size = disk_.GetSize();
    if (size < 0 || !disk_.Reset(size)) {
      disk_.Close();
      return false;
    }
    return true;
  }
  // The present content stays the used part of the mapping, so the close keeps it and what follows.
  QivGuiBase::DiskFile probe;
  long long present = 0;
  if (probe.Open(file, QivGuiBase::DiskFile::ModeOpenAlways)) {
    present = probe.GetSize();
    probe.Close();
  } else {
    return false;
  }
  // An empty file has nothing to map yet: it starts as a new one does.
  if (!memory_.Open(file, present == 0 ? QivGuiBase::MemoryFile::ModeCreateAlways
                                       : QivGuiBase::MemoryFile::ModeWriteMap))
    return false;
  if (present > 0 && !memory_.Extend(0, static_cast<unsigned long long>(present))) {
    memory_.Close();
    return false;
  }
  return true;
}

bool DataFile::Write(const void* data, uint32_t size) {
  if (size == 0) return true;
  if (mapped_) return memory_.Put(data, size);
  return disk_.Write(data, size);
}

bool DataFile::CutBack(uint64_t size) {
  if (mapped_) {
    if (!memory_.IsOpen()) return false;
    const uint64_t used = memory_.IsGrown() ? memory_.GetUsedSize() : 0;
    if (size > used) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    memory_.SetInx(static_cast<char*>(memory_.GetPtr()) + size);
    return true;
  }
  if (size > static_cast<uint64_t>(INT64_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return disk_.Trunc(static_cast<long long>(size)) && disk_.Reset(static_cast<long long>(size));
}

bool DataFile::Close() {
  bool ok = true;
  if (memory_.IsOpen()) ok = memory_.Close() && ok;
  if (disk_.IsValid()) ok = disk_.Close() && ok;
  return ok;
}

}  // namespace CXHttp
