// The owner, group and DACL of files, read from the host entry's owner ids and mode bits.
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/pathmap.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/seclabel.h"
#include "security/accounts.h"

using namespace QivPlat;

namespace {

constexpr uint32_t kMagic = 0x43455351;  // not the label descriptors' marker: those calls refuse it

struct Descriptor {
  uint32_t magic;
  uint32_t ownerOffset, groupOffset, daclOffset;  // from the descriptor's start
};

ACCESS_MASK Rights(mode_t bits) {
  ACCESS_MASK mask = 0;
  if (bits & 4) mask |= FILE_GENERIC_READ;
  if (bits & 2) mask |= FILE_GENERIC_WRITE;
  if (bits & 1) mask |= FILE_GENERIC_EXECUTE;
  return mask;
}

void PutAce(std::string& acl, ACCESS_MASK mask, const std::string& sid) {
  ACCESS_ALLOWED_ACE ace{};
  const size_t size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid.size();
  ace.Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
  ace.Header.AceSize = static_cast<WORD>(size);
  ace.Mask = mask;
  acl.append(reinterpret_cast<const char*>(&ace), offsetof(ACCESS_ALLOWED_ACE, SidStart));
  acl += sid;
}

std::string Everyone() {
  static const unsigned char kSid[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(kSid), sizeof kSid);
}

}  // namespace

extern "C" {

DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner,
                                   PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (type != SE_FILE_OBJECT || name == nullptr || descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  constexpr SECURITY_INFORMATION kKnown =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if ((what & ~kKnown) != 0 || what == 0) return ERROR_NOT_SUPPORTED;
  *descriptor = nullptr;
  std::string host;
  if (!ToHostPath(name, host)) return GetLastError();
  struct stat st{};
  if (stat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return GetLastError();
  }

  const std::string ownerSid = UserSidBytes(st.st_uid);
  const std::string groupSid = GroupSidBytes(st.st_gid);
  std::string entries;
  WORD count = 0;
  PutAce(entries, Rights((st.st_mode >> 6) & 7) | READ_CONTROL | WRITE_DAC, ownerSid);
  ++count;
  if (ACCESS_MASK mask = Rights((st.st_mode >> 3) & 7); mask != 0) {
    PutAce(entries, mask, groupSid);
    ++count;
  }
  if (ACCESS_MASK mask = Rights(st.st_mode & 7); mask != 0) {
    PutAce(entries, mask, Everyone());
    ++count;
  }

  // Every part starts at a multiple of 4 (SIDs are 8 + 4n bytes, entries 8 + SID).
  const size_t ownerAt = sizeof(Descriptor);
  const size_t groupAt = ownerAt + ownerSid.size();
  const size_t daclAt = groupAt + groupSid.size();
  const size_t total = daclAt + sizeof(ACL) + entries.size();
  auto* block = static_cast<unsigned char*>(calloc(1, total));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  Descriptor head{kMagic, static_cast<uint32_t>(ownerAt), static_cast<uint32_t>(groupAt),
                  static_cast<uint32_t>(daclAt)};
  memcpy(block, &head, sizeof head);
  memcpy(block + ownerAt, ownerSid.data(), ownerSid.size());
  memcpy(block + groupAt, groupSid.data(), groupSid.size());
  ACL acl{};
  acl.AclRevision = ACL_REVISION;
  acl.AclSize = static_cast<WORD>(sizeof(ACL) + entries.size());
  acl.AceCount = count;
  memcpy(block + daclAt, &acl, sizeof acl);
  memcpy(block + daclAt + sizeof(ACL), entries.data(), entries.size());

  if (owner != nullptr) *owner = (what & OWNER_SECURITY_INFORMATION) ? block + ownerAt : nullptr;
  if (group != nullptr) *group = (what & GROUP_SECURITY_INFORMATION) ? block + groupAt : nullptr;
  if (dacl != nullptr) *dacl = (what & DACL_SECURITY_INFORMATION) ? reinterpret_cast<PACL>(block + daclAt) : nullptr;
  if (sacl != nullptr) *sacl = nullptr;
  *descriptor = block;
  return ERROR_SUCCESS;
}

BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (acl == nullptr || ace == nullptr || index >= acl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  unsigned char* at = reinterpret_cast<unsigned char*>(acl) + sizeof(ACL);
  unsigned char* end = reinterpret_cast<unsigned char*>(acl) + acl->AclSize;
  for (DWORD i = 0; i < index; ++i) {
    ACE_HEADER header;
    memcpy(&header, at, sizeof header);
    if (header.AceSize < sizeof header || at + header.AceSize > end) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    at += header.AceSize;
  }
  *ace = at;
  return TRUE;
}

}  // extern "C"
