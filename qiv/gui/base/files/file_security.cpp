// The less frequent operations of File: access lists for other users, file protection, version
// resources and the comparison of contents.
#include "qiv/gui/base/files/file.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/process.h"
#include "plat/seclabel.h"
#include "plat/version.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/access.h"

namespace QivGuiBase {
namespace {

constexpr DWORD kChunk = 65536;

// Closes a handle, reported as event 5 while the runtime has an active context; keeps the last error.
void CloseReported(HANDLE handle) {
  QivPlat::LastErrorKeeper keep;
  ContextOsCallScope report(OsCallClose);
  CloseHandle(handle);
}

HANDLE OpenForCompare(const AnsiStr& path) {
  OsCallScope report(OsCallOpen, path);
  return CreateFileWithRetry(static_cast<const WCHAR*>(MakeExtendedLengthPath(path)), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                             nullptr);
}

// Reads up to want bytes, as often as the system gives fewer; the count read (fewer only at the
// end), or -1 when a read fails.
long long ReadChunk(HANDLE handle, unsigned char* buffer, DWORD want) {
  DWORD total = 0;
  while (total < want) {
    DWORD got = 0;
    BOOL ok;
    {
      ContextOsCallScope report(OsCallRead);
      ok = ReadFile(handle, buffer + total, want - total, &got, nullptr);
    }
    if (!ok) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

}  // namespace

bool File::AllowAccess() const { return ModifyObjectAccess(nullptr, path_, false, true); }

bool File::RestrictAccess() const { return ModifyObjectAccess(nullptr, path_, false, false); }

bool File::ResetAccess() const {
  const WideStr plain(path_);
  HANDLE handle = CreateFileW(static_cast<const WCHAR*>(plain), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool ok = false;
  const DWORD read =
      GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) {
    SetLastError(read);
  } else if (SetSecurityDescriptorControl(descriptor, SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED,
                                          SE_DACL_AUTO_INHERITED)) {
    ok = true;
    if (dacl != nullptr) {
      for (DWORD i = dacl->AceCount; ok && i-- > 0;) {
        void* ace = nullptr;
        ok = GetAce(dacl, i, &ace) != FALSE;
        if (ok && !(static_cast<ACE_HEADER*>(ace)->AceFlags & INHERITED_ACE)) ok = DeleteAce(dacl, i) != FALSE;
      }
    }
    if (ok) ok = SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor) != FALSE;
  }
  QivPlat::LastErrorKeeper keep;
  if (descriptor != nullptr) LocalFree(descriptor);
  CloseHandle(handle);
  return ok;
}

bool File::IsProtected() const {
  return SfcIsFileProtected(nullptr, static_cast<const WCHAR*>(MakeExtendedLengthPath(path_))) != FALSE;
}

unsigned long long File::GetVersion(bool product) const {
  const WideStr plain(path_);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(static_cast<const WCHAR*>(plain), &ignored);
  if (size == 0) return 0;
  void* block = malloc(size);
  if (block == nullptr) return 0;
  unsigned long long version = 0;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (GetFileVersionInfoW(static_cast<const WCHAR*>(plain), 0, size, block) &&
      VerQueryValueW(block, u"\\", reinterpret_cast<void**>(&info), &length) && info != nullptr &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    version = product ? (static_cast<unsigned long long>(info->dwProductVersionMS) << 32) | info->dwProductVersionLS
                      : (static_cast<unsigned long long>(info->dwFileVersionMS) << 32) | info->dwFileVersionLS;
  }
  free(block);
  return version;
}

bool File::IsEqualContent(const File& a, const File& b, long long length) {
  if (DirectoryEntry::IsEqual(a, b)) return true;
  if (!a.IsValid() || !b.IsValid()) return false;
  const long long sizeA = a.GetSize(), sizeB = b.GetSize();
  long long left;
  if (length >= 0) {
    if (sizeA < length || sizeB < length) return false;
    left = length;
  } else {
    if (sizeA != sizeB) return false;
    left = sizeA;
  }
  if (left == 0) return true;
  HANDLE first = OpenForCompare(a.path_);
  if (first == INVALID_HANDLE_VALUE) return false;
  HANDLE second = OpenForCompare(b.path_);
  if (second == INVALID_HANDLE_VALUE) {
    CloseReported(first);
    return false;
  }
  // Two fixed buffers of one chunk each; the heap rather than the stack, which a thread of small
  // stack may not have room for.
  std::vector<unsigned char> buffers(2 * static_cast<size_t>(kChunk));
  unsigned char* bufferA = buffers.data();
  unsigned char* bufferB = bufferA + kChunk;
  bool equal = true;
  while (equal && left > 0) {
    const DWORD want = left < kChunk ? static_cast<DWORD>(left) : kChunk;
    const long long gotA = ReadChunk(first, bufferA, want);
    const long long gotB = gotA < 0 ? -1 : ReadChunk(second, bufferB, want);
    // A file that ends before the bytes it was measured to hold has changed meanwhile: not equal.
    if (gotA < 0 || gotB < 0 || gotA != gotB || gotA == 0 || memcmp(bufferA, bufferB, static_cast<size_t>(gotA)) != 0)
      equal = false;
    left -= gotA > 0 ? gotA : 0;
  }
  CloseReported(first);
  CloseReported(second);
  return equal;
}

}  // namespace QivGuiBase
