// What the file calls share: the open-file object, the share-mode locks, the attributes kept in
// extended attributes, and the host's times as file times.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/handle.h"
#include "plat/file.h"

namespace QivPlat {

class DirectoryWatch;
// Ends a directory's watch as its handle closes: the pending read completes with
// ERROR_OPERATION_ABORTED on its thread.
void EndDirectoryWatch(const std::shared_ptr<DirectoryWatch>& watch);

class FileObject : public KernelObject {
 public:
  FileObject() : KernelObject(ObjectType::File) {}
  int fd = -1;
  DWORD access = 0;        // the access asked for, generic rights mapped
  bool readable = false;   // what the descriptor allows
  bool writable = false;
  bool directory = false;
  bool deleteOnClose = false;
  std::string host;  // the host path as opened (the final path is read from the descriptor)
  std::shared_ptr<DirectoryWatch> watch;  // made by the first ReadDirectoryChangesW
  std::mutex rangeLock;                     // guards lockedRanges
  std::vector<std::pair<off_t, off_t>> lockedRanges;  // LockFile's ranges: start, length

  int MappableDescriptor(bool& canRead, bool& canWrite) const override {
    canRead = readable;
    canWrite = writable;
    return directory ? -1 : fd;
  }
  int SecuredDescriptor() const override { return fd; }

 protected:
  ~FileObject() override;
};

// Opens a host path as CreateFileW does with the same arguments; null with the last error set. The
// last error is ERROR_ALREADY_EXISTS after CREATE_ALWAYS or OPEN_ALWAYS found the file, else 0.
HANDLE OpenHostFile(const std::string& host, DWORD access, DWORD share, DWORD disposition, DWORD flags);

bool ReadFileObject(FileObject* file, void* buffer, DWORD size, DWORD* done);
bool WriteFileObject(FileObject* file, const void* buffer, DWORD size, DWORD* done);

// Whether a handle open on the host file refuses deletion (opened without FILE_SHARE_DELETE).
bool DeleteRefused(const std::string& host);

// The bits of the extended attribute (hidden, system, archive, not-content-indexed); 0 when there is
// none or it cannot be read. fd may be -1 to read by path.
DWORD StoredAttributes(int fd, const std::string& host);
// Writes those bits (removing the attribute when they are 0); false with the last error set.
bool StoreAttributes(int fd, const std::string& host, DWORD bits);
// The attributes of a stat result and the stored bits; a link adds the reparse-point bit.
DWORD AttributesFromStat(const struct stat& st, DWORD stored, bool link, bool linkToDirectory);
// GetFileAttributesW on a host path (the link itself, not its target).
DWORD HostAttributes(const std::string& host);

struct HostTimes {
  uint64_t creation = 0, access = 0, write = 0;  // file-time ticks
};
// The times of an open descriptor or, with fd -1, of a path (following links unless ofLink is set,
// which reads a symbolic link's own times).
bool ReadHostTimes(int fd, const std::string& host, HostTimes& times, bool ofLink = false);
// What a listing gives of one entry of an open directory, named there: the attributes as
// HostAttributes gives them and the times as ReadHostTimes does (of the link itself for a link), in
// one look at the entry and reads of the layer's extended attributes only where it has them. False
// with the last error when the entry is gone.
struct HostEntry {
  DWORD attributes = 0;
  HostTimes times;
  uint64_t change = 0;      // file-time ticks
  uint64_t size = 0;        // 0 but for regular files
  uint64_t allocation = 0;  // likewise
};
bool ReadHostEntry(int directoryFd, const char* name, const std::string& host, HostEntry& entry);
// Sets the given times (null: unchanged); false with the last error set.
bool WriteHostTimes(int fd, const std::string& host, const uint64_t* creation, const uint64_t* access,
                    const uint64_t* write);

uint64_t TicksFromTimespec(int64_t seconds, int64_t nanoseconds);
inline FILETIME ToFileTime(uint64_t ticks) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(ticks);
  t.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return t;
}
inline uint64_t FromFileTime(const FILETIME& t) {
  return static_cast<uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

// Whether a Windows directory entry can carry the name (listings leave the others out).
bool WindowsEntryName(std::u16string_view name);

// GetFileInformationByHandleEx of the directory-listing classes.
bool ListDirectoryByHandle(HANDLE handle, bool restart, void* buffer, DWORD size);

// The host path a descriptor names now; false (ERROR_FILE_NOT_FOUND) when it was removed.
bool DescriptorPath(int fd, std::string& host);

// Registers the move (a deletion without target) for the next start of the system (pendingops.cpp).
BOOL DelayMoveUntilReboot(LPCWSTR source, LPCWSTR target, DWORD flags);

}  // namespace QivPlat
