// Mandatory integrity labels: their descriptor text, and the label kept beside a file.
#include "plat/seclabel.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_internal.h"
#include "kernel/pathmap.h"
#include "plat/error.h"
#include "kernel/text.h"

using namespace QivPlat;

namespace {

// Turns SDDL text with a mandatory label into a descriptor in memory, and keeps a file's label as
// an extended attribute of the host file. The convert function parses entries into LabelAce
// records behind an ACL, GetSecurityDescriptorSacl hands out a pointer to that ACL, and the two
// setters pass theirs to StoreLabel, which writes level and mask as text. An ACL without entries,
// or a null one, removes the attribute. Parsing accepts numeric levels that storing refuses, since
// LabelOf is where known levels are checked.
constexpr const char* kLabelName = "user.qivplat.integrity";
constexpr uint32_t kMagic = 0x4C424C51;  // marks descriptors made here

#pragma pack(push, 1)
// Packed because its bytes are copied as they are into and out of the space behind an ACL; an
// entry takes 4 + 4 + 12 = 20 bytes.
struct LabelAce {
  ACE_HEADER header;
  ACCESS_MASK mask;
  BYTE sid[12];  // S-1-16-RID: revision, one sub-authority, authority 16, the RID
};
#pragma pack(pop)

// The descriptor: a marker, then the system ACL with its entries right behind it.
struct Descriptor {
  uint32_t magic;
  uint32_t hasSacl;
  // Must stay the last member, as the entries are written and read at sizeof(ACL) past its start.
  ACL sacl;
};

bool KnownLevel(DWORD rid) {
  return rid == SECURITY_MANDATORY_LOW_RID || rid == SECURITY_MANDATORY_MEDIUM_RID ||
         rid == SECURITY_MANDATORY_MEDIUM_PLUS_RID || rid == SECURITY_MANDATORY_HIGH_RID ||
         rid == SECURITY_MANDATORY_SYSTEM_RID;
}

bool LevelRid(std::string_view sid, DWORD& rid) {
  static constexpr std::pair<std::string_view, DWORD> kLevels[] = {
      {"LW", SECURITY_MANDATORY_LOW_RID},         {"ME", SECURITY_MANDATORY_MEDIUM_RID},
      {"MP", SECURITY_MANDATORY_MEDIUM_PLUS_RID}, {"HI", SECURITY_MANDATORY_HIGH_RID},
      {"SI", SECURITY_MANDATORY_SYSTEM_RID}};
  for (const auto& [name, value] : kLevels)
    if (sid == name) {
      rid = value;
      return true;
    }
  // At most 17 characters leaves ten digits after the prefix, so the 64-bit sum cannot overflow
  // before it is compared with the 32-bit limit.
  if (sid.substr(0, 7) != "S-1-16-" || sid.size() == 7 || sid.size() > 17) return false;
  uint64_t value = 0;
  for (char c : sid.substr(7)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  rid = static_cast<DWORD>(value);
  return true;
}

bool Policy(std::string_view rights, ACCESS_MASK& mask) {
  mask = 0;
  for (size_t i = 0; i < rights.size(); i += 2) {
    // Rights are letter pairs without a separator. An odd letter at the end makes a one-letter
    // piece that matches nothing and fails the parse; empty text gives mask 0.
    const std::string_view right = rights.substr(i, 2);
    if (right == "NW") mask |= SYSTEM_MANDATORY_LABEL_NO_WRITE_UP;
    else if (right == "NR") mask |= SYSTEM_MANDATORY_LABEL_NO_READ_UP;
    else if (right == "NX") mask |= SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP;
    else return false;
  }
  return true;
}

bool ParseEntry(std::string_view entry, LabelAce& ace) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t semi = entry.find(';', start);
    fields.push_back(entry.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  DWORD rid = 0;
  ACCESS_MASK mask = 0;
  // The fields are type, flags, rights, two object ids that must be empty, and the SID:
  // "ML;;NW;;;LW" splits into ML, empty, NW, empty, empty, LW.
  if (fields.size() != 6 || fields[0] != "ML" || !fields[3].empty() || !fields[4].empty() ||
      !Policy(fields[2], mask) || !LevelRid(fields[5], rid))
    return false;
  BYTE flags = 0;
  for (size_t i = 0; i < fields[1].size(); i += 2) {
    const std::string_view flag = fields[1].substr(i, 2);
    if (flag == "OI") flags |= 0x1;
    else if (flag == "CI") flags |= 0x2;
    else if (flag == "NP") flags |= 0x4;
    else if (flag == "IO") flags |= 0x8;
    else return false;
  }
  ace.header.AceType = SYSTEM_MANDATORY_LABEL_ACE_TYPE;
  ace.header.AceFlags = flags;
  ace.header.AceSize = sizeof(LabelAce);
  ace.mask = mask;
  // The authority is big-endian and the RID little-endian, so the low level 0x1000 ends the SID in
  // 16, 0x00, 0x10, 0x00, 0x00.
  const BYTE sid[12] = {1, 1, 0, 0, 0, 0, 0, 16, static_cast<BYTE>(rid), static_cast<BYTE>(rid >> 8),
                        static_cast<BYTE>(rid >> 16), static_cast<BYTE>(rid >> 24)};
  std::memcpy(ace.sid, sid, sizeof sid);
  return true;
}

// The label an ACL carries: false when it has an entry of another kind or an unknown level; an ACL
// without entries gives rid 0.
DWORD LabelOf(const ACL* sacl, DWORD& rid, ACCESS_MASK& mask) {
  rid = 0;
  mask = 0;
  if (sacl == nullptr || sacl->AceCount == 0) return ERROR_SUCCESS;
  LabelAce ace;
  std::memcpy(&ace, reinterpret_cast<const BYTE*>(sacl) + sizeof(ACL), sizeof ace);
  if (ace.header.AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE || ace.sid[0] != 1 || ace.sid[1] != 1 ||
      ace.sid[7] != 16)
    return ERROR_INVALID_PARAMETER;
  rid = static_cast<DWORD>(ace.sid[8]) | static_cast<DWORD>(ace.sid[9]) << 8 | static_cast<DWORD>(ace.sid[10]) << 16 |
        static_cast<DWORD>(ace.sid[11]) << 24;
  mask = ace.mask;
  return KnownLevel(rid) ? static_cast<DWORD>(ERROR_SUCCESS) : static_cast<DWORD>(ERROR_INVALID_PARAMETER);
}

DWORD StoreLabel(int fd, const std::string& host, const ACL* sacl) {
  DWORD rid = 0;
  ACCESS_MASK mask = 0;
  const DWORD checked = LabelOf(sacl, rid, mask);
  if (checked != ERROR_SUCCESS) return checked;
  int rc;
  // After a successful LabelOf, rid 0 can only mean that there were no entries: 0 in an entry is
  // refused as an unknown level.
  if (rid == 0) {
    rc = fd >= 0 ? fremovexattr(fd, kLabelName) : removexattr(host.c_str(), kLabelName);
    // Removing a label that was not there counts as success.
    if (rc != 0 && errno == ENODATA) rc = 0;
  } else {
    // The low level with no-write-up is stored as "4096;1".
    const std::string value = std::to_string(rid) + ";" + std::to_string(mask);
    rc = fd >= 0 ? fsetxattr(fd, kLabelName, value.data(), value.size(), 0)
                 : setxattr(host.c_str(), kLabelName, value.data(), value.size(), 0);
  }
  if (rc == 0) return ERROR_SUCCESS;
  if (errno == ENOTSUP || errno == EOPNOTSUPP) return ERROR_NOT_SUPPORTED;
  if (errno == ENOENT) return ErrorFromErrno(ENOENT, ErrnoContext::FileMissing);
  return ErrorFromErrno(errno);
}

}  // namespace

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision,
                                                                PSECURITY_DESCRIPTOR* descriptor, PULONG size) {
  if (text == nullptr || descriptor == nullptr || revision != SDDL_REVISION_1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *descriptor = nullptr;
  const std::string sddl = Utf16ToUtf8(text);
  if (sddl.substr(0, 2) != "S:") {
    // Another section letter, as in "D:", is reported as unsupported, apart from text that does
    // not start like a descriptor.
    SetLastError(sddl.size() >= 2 && sddl[1] == ':' ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<LabelAce> aces;
  std::string_view rest = std::string_view(sddl).substr(2);
  // A pass takes one parenthesised entry. "S:" alone skips the loop and gives an ACL without
  // entries, which the setters take as a removal.
  while (!rest.empty()) {
    const size_t close = rest.find(')');
    LabelAce ace{};
    if (rest[0] != '(' || close == std::string_view::npos || !ParseEntry(rest.substr(1, close - 1), ace)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    aces.push_back(ace);
    rest.remove_prefix(close + 1);
  }
  // One entry makes 16 + 20 = 36 bytes in total, of which the ACL's own size covers 8 + 20 = 28.
  const size_t total = sizeof(Descriptor) + aces.size() * sizeof(LabelAce);
  auto* made = static_cast<Descriptor*>(calloc(1, total));
  if (made == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  made->magic = kMagic;
  made->hasSacl = 1;
  made->sacl.AclRevision = ACL_REVISION;
  made->sacl.AclSize = static_cast<WORD>(sizeof(ACL) + aces.size() * sizeof(LabelAce));
  made->sacl.AceCount = static_cast<WORD>(aces.size());
  if (!aces.empty())
    std::memcpy(reinterpret_cast<BYTE*>(&made->sacl) + sizeof(ACL), aces.data(), aces.size() * sizeof(LabelAce));
  *descriptor = made;
  if (size) *size = static_cast<ULONG>(total);
  return TRUE;
}

// The ACL pointer given out lies inside the descriptor, so it is good only as long as the
// descriptor is.
BOOL WINAPI GetSecurityDescriptorSacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* sacl, LPBOOL defaulted) {
  auto* d = static_cast<Descriptor*>(descriptor);
  if (d == nullptr || d->magic != kMagic || present == nullptr || sacl == nullptr || defaulted == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *present = d->hasSacl ? TRUE : FALSE;
  *sacl = d->hasSacl ? &d->sacl : nullptr;
  *defaulted = FALSE;
  return TRUE;
}

DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID, PSID, PACL,
                             PACL sacl) {
  if (type != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  // An equality and not a bit test: a request that also names owner, group or DACL is refused
  // whole, because those arguments are ignored here.
  if (what != LABEL_SECURITY_INFORMATION) return ERROR_NOT_SUPPORTED;
  ObjectRef<FileObject> file = ReferenceHandleAs<FileObject>(handle, ObjectType::File);
  if (!file) return ERROR_INVALID_HANDLE;
  // StoreLabel works on the descriptor when fd is 0 or more and falls back to the path otherwise.
  return StoreLabel(file->fd, file->host, sacl);
}

DWORD WINAPI SetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID, PSID, PACL,
                                   PACL sacl) {
  // Both setters return the error code as their result instead of leaving it as the last error.
  if (type != SE_FILE_OBJECT || name == nullptr) return ERROR_INVALID_PARAMETER;
  if (what != LABEL_SECURITY_INFORMATION) return ERROR_NOT_SUPPORTED;
  std::string host;
  if (!ToHostPath(name, host)) return GetLastError();
  return StoreLabel(-1, host, sacl);
}
