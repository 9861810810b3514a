// The host path of a Windows path for a host program's arguments: see plat/hostpath.h.
#include "plat/hostpath.h"

#include <cstring>
#include <string>

#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/error.h"

extern "C" DWORD WINAPI GetHostPathA(LPCSTR path, LPSTR buffer, DWORD size) {
  if (path == nullptr || *path == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string host;
  if (!QivPlat::ToHostPath(QivPlat::Utf8ToUtf16(path), host)) return 0;
  const size_t needed = host.size() + 1;
  if (buffer == nullptr || size < needed) return static_cast<DWORD>(needed);
  std::memcpy(buffer, host.c_str(), needed);
  return static_cast<DWORD>(host.size());
}
