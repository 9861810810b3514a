// File mappings over files of the runtime directory (named) or anonymous memory files (unnamed).
//
// Who still uses a named section is kept by the kernel, not by us: every open descriptor of a
// section file holds a shared flock, and a descriptor lives as long as its section object does here
// (its handles and views). When the last user closes, its exclusive flock succeeds and it unlinks the
// name. A file that a dead process left behind holds no lock, so the same exclusive probe finds it
// unused and the next create replaces it. Races are settled by two rules: a new section file is
// created under a private name, sized and locked before it is linked under its real name (no one ever
// sees it half made), and an opener that took its lock checks that the name still leads to the file
// it locked (else the file was just released and it starts over).
//
// A process that forks without exec shares its descriptors (and their locks) with the child; the
// section's name then goes when the parent's last handle goes even if the child still uses it.
// Descriptors are close-on-exec, so programs started by exec open their sections by name.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <new>
#include <string>

#include "kernel/crossprocess.h"
#include "kernel/handle.h"
#include "kernel/location.h"
#include "plat/error.h"
#include "plat/mapping.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

constexpr uint64_t kGranularity = 65536;

class Mapping final : public KernelObject {
 public:
  Mapping(int fd, uint64_t size, bool writable, bool executable, std::string path)
      : KernelObject(ObjectType::FileMapping),
        fd_(fd), size_(size), writable_(writable), executable_(executable), path_(std::move(path)) {}

  int Fd() const { return fd_; }
  uint64_t Size() const { return size_; }
  bool Writable() const { return writable_; }
  bool Executable() const { return executable_; }

 private:
  ~Mapping() override {
    if (!path_.empty() && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      struct stat mine, named;
      if (fstat(fd_, &mine) == 0 && lstat(path_.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
          mine.st_dev == named.st_dev)
        unlink(path_.c_str());
    }
    close(fd_);
  }

  const int fd_;
  const uint64_t size_;
  const bool writable_;
  const bool executable_;
  const std::string path_;  // empty for an unnamed section
};

struct View {
  size_t length;
  Mapping* mapping;  // holds a reference
};

// Allocated on first use and never freed, so views unmapped during static destruction find it.
pthread_mutex_t g_viewsLock = PTHREAD_MUTEX_INITIALIZER;
std::map<uintptr_t, View>* g_views;

// Whether a view holds the address, and which; under g_viewsLock.
bool FindViewLocked(uintptr_t address, std::map<uintptr_t, View>::iterator& found) {
  if (!g_views) return false;
  auto it = g_views->upper_bound(address);
  if (it == g_views->begin()) return false;
  --it;
  if (address >= it->first + it->second.length) return false;
  found = it;
  return true;
}

// The directory of the section files: a real directory of ours, mode 0700, inside the runtime
// directory (which is checked the same way).
bool MappingDirectory(std::string& path) { return RuntimeSubdirectory("mapping", path); }

// A file name for the section name: safe characters as they are, others as %XX of their UTF-8
// bytes; a name that would be too long becomes a hash of itself.
std::string FileNameFor(std::u16string_view name) {
  std::string utf8 = Utf16ToUtf8(name);
  std::string out = "s-";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (out.size() <= 200) return out;
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : utf8) hash = (hash ^ c) * 1099511628211ull;
  std::string hashed = "h-";
  for (int shift = 60; shift >= 0; shift -= 4) hashed.push_back(kHex[(hash >> shift) & 15]);
  // Appended in place: a temporary made by "-" + number is misread at -O3 as an overlapping copy.
  hashed += '-';
  hashed += std::to_string(utf8.size());
  return hashed;
}

bool SameFile(int fd, const std::string& path) {
  struct stat mine, named;
  return fstat(fd, &mine) == 0 && lstat(path.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
         mine.st_dev == named.st_dev;
}

int LockShared(int fd) {
  int rc;
  do rc = flock(fd, LOCK_SH);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Makes a new section file of the size under the name. Returns the locked descriptor, -1 with the
// last error set on failure, -2 when the name was taken meanwhile.
int CreateSectionFile(const std::string& directory, const std::string& path, uint64_t size) {
  static std::atomic<unsigned> counter{0};
  std::string temporary = directory + "/.new-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  int rc = -1;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 || LockShared(fd) != 0) {
    SetLastErrorFromErrno(errno);
  } else if (link(temporary.c_str(), path.c_str()) == 0) {
    rc = fd;
  } else {
    rc = errno == EEXIST ? -2 : -1;
    if (rc == -1) SetLastErrorFromErrno(errno);
  }
  unlink(temporary.c_str());
  if (rc < 0) close(fd);
  return rc;
}

// Opens the section of the name, creating it with the size when asked (size 0: open only). Returns
// the locked descriptor (existed tells whether it was there) or -1 with the last error set.
int OpenSectionFile(std::u16string_view name, uint64_t createSize, bool& existed, std::string& path) {
  std::string directory;
  if (!MappingDirectory(directory)) return -1;
  path = directory + "/" + FileNameFor(name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
      }
      if (errno != ENOENT) {
        SetLastErrorFromErrno(errno);
        return -1;
      }
      if (createSize == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return -1;
      }
      fd = CreateSectionFile(directory, path, createSize);
      if (fd == -2) continue;
      existed = false;
      return fd;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: left behind by a process that died, or released this instant.
      if (SameFile(fd, path)) unlink(path.c_str());
      close(fd);
      continue;
    }
    if (LockShared(fd) != 0) {
      SetLastErrorFromErrno(errno);
      close(fd);
      return -1;
    }
    if (!SameFile(fd, path)) {
      close(fd);
      continue;
    }
    existed = true;
    return fd;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return -1;
}

std::u16string_view NamespaceName(std::u16string_view name) {
  for (std::u16string_view prefix : {std::u16string_view(u"Local\\"), std::u16string_view(u"Global\\")})
    if (name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
  return name;
}

std::u16string WidenAscii(LPCSTR name) {
  std::u16string wide;
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  return wide;
}

// Lengthens the file to at least size bytes with its blocks reserved, so that a volume without room
// fails here rather than with a fault at the first write into the view.
bool GrowFile(int fd, uint64_t size) {
  int rc;
  do rc = fallocate(fd, 0, 0, static_cast<off_t>(size));
  while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  if (errno == EOPNOTSUPP || errno == ENOSYS) {
    do rc = ftruncate(fd, static_cast<off_t>(size));
    while (rc != 0 && errno == EINTR);
    if (rc == 0) return true;
  }
  SetLastErrorFromErrno(errno);
  return false;
}

// A section over an open file: the file's own bytes, shared with every other mapping of it. A size of
// 0 is the file's size (an empty file cannot be mapped); a larger size lengthens a file opened for
// writing. The section holds a descriptor of its own, so it outlives the file's handle.
HANDLE CreateFileSection(HANDLE file, bool writable, bool executable, uint64_t size, bool named) {
  KernelObject* object = ReferenceHandle(file);
  if (!object) return nullptr;
  bool canRead = false, canWrite = false;
  const int source = object->MappableDescriptor(canRead, canWrite);
  object->Release();
  if (source < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (named) {
    // Named sections are files of the runtime directory; a named view of a user's file is not kept.
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (!canRead || (writable && !canWrite)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  struct stat st;
  if (fstat(source, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  const uint64_t current = static_cast<uint64_t>(st.st_size);
  if (size == 0) size = current;
  if (size == 0) {
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  if (size > current) {
    if (!writable) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (!GrowFile(source, size)) return nullptr;
  }
  const int fd = fcntl(source, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  Mapping* mapping = new (std::nothrow) Mapping(fd, size, writable, executable, std::string());
  if (!mapping) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = InsertHandle(mapping);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

HANDLE CreateSection(HANDLE file, DWORD protect, uint64_t size, LPCWSTR name) {
  bool writable = false;
  bool executable = false;
  switch (protect & 0xFFu) {
    case PAGE_READONLY: break;
    case PAGE_READWRITE:
    case PAGE_WRITECOPY: writable = true; break;
    case PAGE_EXECUTE_READ: executable = true; break;
    case PAGE_EXECUTE_READWRITE:
    case PAGE_EXECUTE_WRITECOPY: writable = executable = true; break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  if ((protect & ~(0xFFu | SEC_COMMIT | SEC_RESERVE)) != 0 || size > static_cast<uint64_t>(INT64_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (file != INVALID_HANDLE_VALUE) return CreateFileSection(file, writable, executable, size, name && *name);
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fd = -1;
  bool existed = false;
  std::string path;
  std::u16string_view key = name ? NamespaceName(name) : std::u16string_view();
  if (name && *name) {
    if (key.size() >= MAX_PATH) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return nullptr;
    }
    fd = OpenSectionFile(key, size, existed, path);
    if (fd < 0) return nullptr;
  } else {
    fd = memfd_create("qivplat-section", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      SetLastErrorFromErrno(errno);
      if (fd >= 0) close(fd);
      return nullptr;
    }
  }
  struct stat st;
  uint64_t actual = fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : size;
  Mapping* mapping = new (std::nothrow) Mapping(fd, actual, writable, executable, path);
  if (!mapping) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = InsertHandle(mapping);
  if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

int SectionDescriptor(KernelObject* object, uint64_t& size, bool& writable) {
  if (!object || object->Type() != ObjectType::FileMapping) return -1;
  auto* mapping = static_cast<Mapping*>(object);
  size = mapping->Size();
  writable = mapping->Writable();
  return mapping->Fd();
}

HANDLE InsertReceivedSection(int fd, uint64_t size, bool writable) {
  Mapping* mapping = new (std::nothrow) Mapping(fd, size, writable, false, std::string());
  if (!mapping) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return InsertHandle(mapping);
}

namespace {

HANDLE OpenSection(DWORD access, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string_view key = NamespaceName(name);
  if (key.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  bool existed = false;
  std::string path;
  int fd = OpenSectionFile(key, 0, existed, path);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    return nullptr;
  }
  bool writable = (access & (FILE_MAP_WRITE | SECTION_EXTEND_SIZE)) != 0;
  bool executable = (access & FILE_MAP_EXECUTE) != 0;
  Mapping* mapping = new (std::nothrow) Mapping(fd, static_cast<uint64_t>(st.st_size), writable, executable, path);
  if (!mapping) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = InsertHandle(mapping);
  if (handle) SetLastError(ERROR_SUCCESS);
  return handle;
}

LPVOID MapView(HANDLE handle, DWORD access, uint64_t offset, SIZE_T bytes, LPVOID base) {
  ObjectRef<Mapping> mapping = ReferenceHandleAs<Mapping>(handle, ObjectType::FileMapping);
  if (!mapping) return nullptr;
  const bool copy = (access & FILE_MAP_COPY) != 0 && (access & FILE_MAP_WRITE) == 0;
  const bool write = (access & FILE_MAP_WRITE) != 0;
  const bool execute = (access & FILE_MAP_EXECUTE) != 0;
  if ((write && !mapping->Writable()) || (execute && !mapping->Executable())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (offset % kGranularity != 0 || (base && reinterpret_cast<uintptr_t>(base) % kGranularity != 0)) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  if (offset >= mapping->Size() || (bytes != 0 && bytes > mapping->Size() - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  size_t length = bytes != 0 ? bytes : static_cast<size_t>(mapping->Size() - offset);
  int prot = PROT_READ;
  if (write || copy) prot |= PROT_WRITE;
  if (execute) prot |= PROT_EXEC;
  int flags = (copy ? MAP_PRIVATE : MAP_SHARED) | (base ? MAP_FIXED_NOREPLACE : 0);
  void* address = mmap(base, length, prot, flags, mapping->Fd(), static_cast<off_t>(offset));
  if (address == MAP_FAILED || (base && address != base)) {
    if (address != MAP_FAILED) munmap(address, length);
    SetLastError(base ? ERROR_INVALID_ADDRESS : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_mutex_lock(&g_viewsLock);
  if (!g_views) g_views = new (std::nothrow) std::map<uintptr_t, View>;
  bool stored = false;
  if (g_views) {
    (*g_views)[reinterpret_cast<uintptr_t>(address)] = View{length, mapping.Detach()};  // the view's reference
    stored = true;
  }
  pthread_mutex_unlock(&g_viewsLock);
  if (!stored) {
    munmap(address, length);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return address;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCWSTR name) {
  (void)attributes;
  return CreateSection(file, protect, (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow, name);
}

// The name's bytes are taken one to one as characters, exact for the ASCII names the suite uses.
HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                                 DWORD maximumSizeLow, LPCSTR name) {
  (void)attributes;
  uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (!name) return CreateSection(file, protect, size, nullptr);
  return CreateSection(file, protect, size, WidenAscii(name).c_str());
}

HANDLE WINAPI OpenFileMappingW(DWORD access, BOOL inheritHandle, LPCWSTR name) {
  (void)inheritHandle;
  return OpenSection(access, name);
}

HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL inheritHandle, LPCSTR name) {
  (void)inheritHandle;
  if (!name) return OpenSection(access, nullptr);
  return OpenSection(access, WidenAscii(name).c_str());
}

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  return MapView(mapping, access, (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow, bytes, nullptr);
}

LPVOID WINAPI MapViewOfFileEx(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes,
                              LPVOID baseAddress) {
  return MapView(mapping, access, (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow, bytes, baseAddress);
}

BOOL WINAPI UnmapViewOfFile(LPCVOID address) {
  uintptr_t start = 0;
  View view{};
  pthread_mutex_lock(&g_viewsLock);
  std::map<uintptr_t, View>::iterator it;
  bool found = FindViewLocked(reinterpret_cast<uintptr_t>(address), it);
  if (found) {
    start = it->first;
    view = it->second;
    g_views->erase(it);
  }
  pthread_mutex_unlock(&g_viewsLock);
  if (!found) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  munmap(reinterpret_cast<void*>(start), view.length);
  view.mapping->Release();
  return TRUE;
}

BOOL WINAPI FlushViewOfFile(LPCVOID address, SIZE_T bytes) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  uintptr_t end = 0;
  pthread_mutex_lock(&g_viewsLock);
  std::map<uintptr_t, View>::iterator it;
  bool found = FindViewLocked(at, it);
  if (found) end = it->first + it->second.length;
  pthread_mutex_unlock(&g_viewsLock);
  if (!found) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  if (bytes != 0 && bytes < end - at) end = at + bytes;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = at & ~(page - 1);
  if (msync(reinterpret_cast<void*>(from), end - from, MS_SYNC) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}
