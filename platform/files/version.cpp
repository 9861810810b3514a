// Version resources of program files through the layer's own PE reader, and the file-protection
// query, which the host never answers yes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "files/peversion.h"
#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/version.h"

using namespace QivPlat;

namespace {

// The file's version block, read through a private read-only mapping of the whole file so that no
// size of the file is ever allocated; false with the last error.
bool ReadVersionBlock(LPCWSTR path, std::string& block) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string host;
  if (!ToHostPath(path, host)) return false;
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetPathError(errno, host);
    return false;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
    close(fd);
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* view = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (view == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  const auto* data = static_cast<const unsigned char*>(view);
  size_t offset = 0, length = 0;
  const bool isPe = size >= 2 && data[0] == 'M' && data[1] == 'Z';
  const bool found = isPe && FindPeVersionResource(data, size, offset, length);
  if (found) block.assign(reinterpret_cast<const char*>(data + offset), length);
  munmap(view, size);
  if (!found) {
    SetLastError(isPe ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_RESOURCE_DATA_NOT_FOUND);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  std::string block;
  if (!ReadVersionBlock(path, block)) return 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(block.size());
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR path, DWORD, DWORD size, LPVOID data) {
  if (data == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string block;
  if (!ReadVersionBlock(path, block)) return FALSE;
  const size_t n = block.size() < size ? block.size() : size;
  memcpy(data, block.data(), n);
  // A block cut short says so in its own length, so that VerQueryValueW reads only what was copied.
  if (n >= 2 && n < block.size()) {
    static_cast<unsigned char*>(data)[0] = static_cast<unsigned char>(n & 0xFF);
    static_cast<unsigned char*>(data)[1] = static_cast<unsigned char>((n >> 8) & 0xFF);
  }
  return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) {
  if (block == nullptr || subBlock == nullptr || buffer == nullptr || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!(subBlock[0] == u'\\' && subBlock[1] == 0)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  const auto* bytes = static_cast<const unsigned char*>(block);
  const size_t total = static_cast<size_t>(bytes[0] | (bytes[1] << 8));
  size_t offset = 0;
  if (!FindFixedFileInfo(bytes, total, offset)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *buffer = const_cast<unsigned char*>(bytes + offset);
  *length = static_cast<UINT>(sizeof(VS_FIXEDFILEINFO));
  return TRUE;
}

BOOL WINAPI SfcIsFileProtected(HANDLE, LPCWSTR path) {
  SetLastError(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
  return FALSE;
}

}  // extern "C"
