// Directory listings by handle: the records of FileIdBothDirectoryInfo from getdents64, each entry's
// attributes and times as GetFileAttributesW and GetFileTime give them, from one look at the entry by
// its name in the open directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "files/file_internal.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/file.h"

namespace QivPlat {
namespace {

// Fills the caller's buffer with a chain of FILE_ID_BOTH_DIR_INFO records, taking entries from the
// kernel in batches and filtering their names before looking at each one. The descriptor's file
// position is what carries a listing from one call to the next: when the buffer is full, it is set
// back to the entry that did not fit. This struct lays out one kernel entry, whose real length is
// d_reclen because the name runs past its declared end.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

constexpr size_t kNameOffset = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);

// Rounds up to a multiple of 8 so that the next record's 64-bit fields are aligned: a sum of 110
// becomes 112, and 112 stays.
size_t RecordSize(size_t nameBytes) { return (kNameOffset + nameBytes + 7) & ~static_cast<size_t>(7); }

// Fills one record; false when the entry has vanished meanwhile (it is then left out).
bool FillRecord(int directoryFd, const char* hostName, const std::string& host, uint64_t inode,
                const std::u16string& name, FILE_ID_BOTH_DIR_INFO& record) {
  HostEntry entry;
  if (!ReadHostEntry(directoryFd, hostName, host, entry)) return false;
  // Zeroes the fields not set below, NextEntryOffset among them: a record that nothing follows
  // thereby ends the chain.
  std::memset(&record, 0, kNameOffset);
  record.CreationTime.QuadPart = static_cast<LONGLONG>(entry.times.creation);
  record.LastAccessTime.QuadPart = static_cast<LONGLONG>(entry.times.access);
  record.LastWriteTime.QuadPart = static_cast<LONGLONG>(entry.times.write);
  record.ChangeTime.QuadPart = static_cast<LONGLONG>(entry.change);
  record.EndOfFile.QuadPart = static_cast<LONGLONG>(entry.size);
  record.AllocationSize.QuadPart = static_cast<LONGLONG>(entry.allocation);
  record.FileAttributes = entry.attributes;
  // Counted in bytes, with no terminator written: a name of two units gives 4.
  record.FileNameLength = static_cast<DWORD>(name.size() * sizeof(char16_t));
  record.FileId.QuadPart = static_cast<LONGLONG>(inode);
  std::memcpy(record.FileName, name.data(), name.size() * sizeof(char16_t));
  return true;
}

}  // namespace

bool ListDirectoryByHandle(HANDLE handle, bool restart, void* buffer, DWORD size) {
  ObjectRef<FileObject> object = ReferenceHandleAs<FileObject>(handle, ObjectType::File);
  if (!object) return false;
  if (!object->directory) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (restart && lseek(object->fd, 0, SEEK_SET) < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  std::string directory;
  if (!DescriptorPath(object->fd, directory)) directory = object->host;
  // Joining then gives "/etc" and not "//etc"; the "." entry puts the "/" back.
  if (directory == "/") directory.clear();
  alignas(8) char entries[32768];
  auto* out = static_cast<unsigned char*>(buffer);
  size_t used = 0;
  FILE_ID_BOTH_DIR_INFO* last = nullptr;
  // Made once and reused for every entry: a listing of many entries allocates nothing per entry.
  std::u16string name;
  std::string path;
  for (;;) {
    const off_t batchStart = lseek(object->fd, 0, SEEK_CUR);
    const long got = syscall(SYS_getdents64, object->fd, entries, sizeof entries);
    if (got < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (got == 0) break;
    off_t before = batchStart;  // the position that lists the entry at hand first
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(entries + at);
      at += entry->d_reclen;
      // d_off is the position behind this entry, and so the one that lists the next entry first.
      const off_t after = static_cast<off_t>(entry->d_off);
      const std::string_view raw(entry->d_name);
      name.clear();
      const bool dots = raw == "." || raw == "..";
      if (IsWellFormedUtf8(raw)) AppendUtf16(name, raw);
      // Names that are not well-formed UTF-8 stay empty and are skipped here. The dot entries are
      // exempt from the Windows name check.
      if (name.empty() || (!dots && !WindowsEntryName(name))) {
        before = after;
        continue;
      }
      const size_t need = RecordSize(name.size() * sizeof(char16_t));
      // Checked before anything is written, so no record passes the buffer's end. The rest of the
      // batch can be dropped, as the kernel gives it again after the seek.
      if (used + need > size) {
        // The next call begins with this entry.
        lseek(object->fd, before, SEEK_SET);
        // Not even one record fitted, which is a failure; with at least one, the call succeeds
        // with what it has.
        if (last == nullptr) {
          SetLastError(ERROR_MORE_DATA);
          return false;
        }
        SetLastError(ERROR_SUCCESS);
        return true;
      }
      if (raw == ".") {
        path.assign(directory.empty() ? std::string_view("/") : std::string_view(directory));
      } else {
        path.assign(directory);
        path.append("/").append(raw);
      }
      auto* record = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(out + used);
      // For a vanished entry neither last nor used moves, so the next record takes its place and
      // the chain has no gap.
      if (FillRecord(object->fd, entry->d_name, path, entry->d_ino, name, *record)) {
        if (last != nullptr) last->NextEntryOffset = static_cast<DWORD>(reinterpret_cast<unsigned char*>(record) -
                                                                        reinterpret_cast<unsigned char*>(last));
        last = record;
        used += need;
      }
      before = after;
    }
  }
  // Also reached by the call after the one that gave the final entries, which is how a caller
  // learns of the end.
  if (last == nullptr) {
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace QivPlat
