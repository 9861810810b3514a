// Access lists written on kernel objects and files, and the impersonation context.
#include "qiv/gui/base/system/access.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/seclabel.h"
#include "plat/security.h"
#include "plat/thread.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

constexpr DWORD kFullAccess = STANDARD_RIGHTS_ALL | SPECIFIC_RIGHTS_ALL;
// Everyone reads, lists and traverses; writing stays with the owner and the administrators.
constexpr DWORD kEveryoneAccess = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;

struct TokenUserBuffer {
  alignas(8) BYTE bytes[8192];
};

// The user of a token, read into the caller's zeroed buffer and the token closed; null when it
// cannot be read.
PSID ReadUser(HANDLE token, TokenUserBuffer& buffer) {
  memset(buffer.bytes, 0, sizeof buffer.bytes);
  DWORD length = 0;
  const bool read = GetTokenInformation(token, TokenUser, buffer.bytes, sizeof buffer.bytes, &length) != FALSE;
  QivPlat::LastErrorKeeper keep;
  CloseHandle(token);
  return read ? reinterpret_cast<TOKEN_USER*>(buffer.bytes)->User.Sid : nullptr;
}

// Frees what ModifyObjectAccess made on every path.
struct Made {
  PSID system = nullptr, administrators = nullptr, everyone = nullptr;
  PACL acl = nullptr;
  ~Made() {
    QivPlat::LastErrorKeeper keep;
    for (PSID sid : {system, administrators, everyone})
      if (sid != nullptr) FreeSid(sid);
    free(acl);
  }
};

}  // namespace

bool ModifyObjectAccess(void* handle, const AnsiStr& path, bool inherit, bool open) {
  HANDLE threadToken = nullptr, processToken = nullptr;
  const bool threadOpened = OpenThreadToken(GetCurrentThread(), TOKEN_READ, TRUE, &threadToken) != FALSE;
  const bool processOpened = OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &processToken) != FALSE;
  if (!threadOpened && !processOpened) return false;
  TokenUserBuffer threadBuffer, processBuffer;
  PSID threadUser = threadOpened ? ReadUser(threadToken, threadBuffer) : nullptr;
  PSID processUser = processOpened ? ReadUser(processToken, processBuffer) : nullptr;
  PSID owner = threadUser != nullptr ? threadUser : processUser;

  Made made;
  if (open) {
    SID_IDENTIFIER_AUTHORITY nt = {{0, 0, 0, 0, 0, 5}};
    SID_IDENTIFIER_AUTHORITY world = {{0, 0, 0, 0, 0, 1}};
    if (!AllocateAndInitializeSid(&nt, 1, 18, 0, 0, 0, 0, 0, 0, 0, &made.system) ||
        !AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &made.administrators) ||
        !AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &made.everyone))
      return false;
    // The object keeps its integrity level: a lowered label would let low-integrity processes write.
  }
  if (owner == nullptr) return false;
  if (threadUser != nullptr && processUser != nullptr && EqualSid(threadUser, processUser)) processUser = nullptr;

  struct Entry {
    PSID sid;
    DWORD mask;
  } entries[] = {{threadUser, kFullAccess},
                 {processUser, kFullAccess},
                 {made.system, kFullAccess},
                 {made.administrators, kFullAccess},
                 {made.everyone, kEveryoneAccess}};
  DWORD size = 104;
  for (const Entry& entry : entries)
    if (entry.sid != nullptr) size += GetLengthSid(entry.sid);
  size = (size + 3) & ~3u;
  made.acl = static_cast<PACL>(calloc(1, size));
  if (made.acl == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!InitializeAcl(made.acl, size, ACL_REVISION)) return false;
  const DWORD flags = inherit ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  for (const Entry& entry : entries) {
    if (entry.sid != nullptr && !AddAccessAllowedAceEx(made.acl, ACL_REVISION, flags, entry.mask, entry.sid))
      return false;
  }
  if (!IsValidAcl(made.acl)) return false;

  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&descriptor, owner, FALSE) || !SetSecurityDescriptorGroup(&descriptor, owner, FALSE) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, made.acl, FALSE))
    return false;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (handle != nullptr) return SetKernelObjectSecurity(handle, what, &descriptor) != FALSE;
  const WideStr widePath(path);
  return SetFileSecurityW(static_cast<const char16_t*>(widePath), what, &descriptor) != FALSE;
}

bool AllowAccess(void* handle) { return ModifyObjectAccess(handle, AnsiStr(), false, true); }

bool RestrictAccess(void* handle) { return ModifyObjectAccess(handle, AnsiStr(), false, false); }

ImpersonationContext::ImpersonationContext() : saved_(INVALID_HANDLE_VALUE) {}

ImpersonationContext::~ImpersonationContext() {
  if (saved_ == INVALID_HANDLE_VALUE) return;
  QivPlat::LastErrorKeeper keep;
  SetThreadToken(nullptr, saved_);
  CloseHandle(saved_);
}

bool ImpersonationContext::Revert() {
  if (saved_ == INVALID_HANDLE_VALUE) {
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &token)) {
      saved_ = token;
    } else if (GetLastError() != ERROR_NO_TOKEN) {
      return false;
    }
  }
  return RevertToSelf() != FALSE;
}

bool ImpersonationContext::Restore() {
  if (saved_ == INVALID_HANDLE_VALUE) return true;
  return SetThreadToken(nullptr, saved_) != FALSE;
}

}  // namespace QivGuiBase
