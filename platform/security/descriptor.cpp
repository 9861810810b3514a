// Access lists and security descriptors in memory. See plat/seclabel.h.
#include <cstddef>
#include <cstring>
#include <string>

#include "plat/error.h"
#include "plat/security.h"
#include "plat/seclabel.h"
#include "security/descriptor_internal.h"

namespace QivPlat {
namespace {

// Builds, checks, copies and edits Windows access lists and security descriptors held in plain
// memory. ReadDescriptor takes a caller's absolute or self-relative descriptor, checks its SIDs
// and list through SidBytes and CheckAcl, and copies them into DescriptorParts; SelfRelative
// writes such parts out as one block, and ReadSelfRelative reads a block back within its known
// length. A list needs InitializeAcl before entries are added, and a descriptor needs
// InitializeSecurityDescriptor before its owner, group or DACL is set. Those setters store the
// caller's pointers, not copies. The functions share no state beyond the last error.
constexpr size_t kAceHead = offsetof(ACCESS_ALLOWED_ACE, SidStart);

// Works out a SID's length from its own count byte: 8 fixed bytes plus 4 for each sub-authority,
// so a count of 1 gives 12. The first test keeps the reads of bytes 0 and 1 inside the room; size
// means something only when the result is true.
bool SidBytes(const void* sid, size_t room, size_t& size) {
  if (room < 8) return false;
  const auto* bytes = static_cast<const BYTE*>(sid);
  if (bytes[0] != SID_REVISION || bytes[1] > SID_MAX_SUB_AUTHORITIES) return false;
  size = 8u + 4u * bytes[1];
  return size <= room;
}

// Copies a SID whose room is unknown: the longest legal SID serves as the limit, so the count byte
// alone decides how much is read. The output is left alone on failure.
bool TakeSid(PSID sid, std::string& out) {
  size_t size = 0;
  if (sid == nullptr || !SidBytes(sid, SECURITY_MAX_SID_SIZE, size)) {
    SetLastError(ERROR_INVALID_SID);
    return false;
  }
  out.assign(static_cast<const char*>(sid), size);
  return true;
}

// 65535 is the largest value the 16-bit AclSize can hold, so here the list's own claimed size is
// the only bound. Free room behind the last entry is copied too.
bool TakeAcl(PACL acl, std::string& out) {
  size_t size = 0;
  if (!CheckAcl(acl, 65535, size)) return false;
  out.assign(reinterpret_cast<const char*>(acl), size);
  return true;
}

}  // namespace

// Walks the list entry by entry without changing it and gives back AclSize, not the bytes in use,
// so unused room at the end is allowed. Callers that go through the entries afterwards rely on
// this walk having bounded each size.
bool CheckAcl(const void* acl, size_t room, size_t& size) {
  if (acl == nullptr || room < sizeof(ACL)) {
    SetLastError(ERROR_INVALID_ACL);
    return false;
  }
  // The header is copied out because the list may start at an unaligned place inside a byte
  // string.
  ACL head;
  memcpy(&head, acl, sizeof head);
  if ((head.AclRevision != ACL_REVISION && head.AclRevision != ACL_REVISION_DS) || head.AclSize < sizeof(ACL) ||
      head.AclSize > room) {
    SetLastError(ERROR_INVALID_ACL);
    return false;
  }
  const auto* bytes = static_cast<const BYTE*>(acl);
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < head.AceCount; ++i) {
    ACE_HEADER ace;
    // The fixed entry header must fit before its size field can be read; AceCount may claim more
    // entries than the list holds.
    if (at + sizeof ace > head.AclSize) {
      SetLastError(ERROR_INVALID_ACL);
      return false;
    }
    memcpy(&ace, bytes + at, sizeof ace);
    size_t sidSize = 0;
    // The minimum of kAceHead + 8 is tested first: it leaves room for the smallest SID, keeps the
    // later subtraction from wrapping, and makes each step move forward. Only the three listed
    // types have their SID checked; other types are held to the size limits alone.
    if (ace.AceSize < kAceHead + 8 || at + ace.AceSize > head.AclSize ||
        ((ace.AceType == ACCESS_ALLOWED_ACE_TYPE || ace.AceType == ACCESS_DENIED_ACE_TYPE ||
          ace.AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE) &&
         !SidBytes(bytes + at + kAceHead, ace.AceSize - kAceHead, sidSize))) {
      SetLastError(ERROR_INVALID_ACL);
      return false;
    }
    at += ace.AceSize;
  }
  size = head.AclSize;
  return true;
}

// Fills parts with copies, so they outlive the descriptor. A false result can leave some parts
// already filled, and callers must then ignore them. The SACL is not read.
bool ReadDescriptor(PSECURITY_DESCRIPTOR descriptor, DescriptorParts& parts) {
  parts = DescriptorParts();
  if (descriptor == nullptr) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  SECURITY_DESCRIPTOR head;
  // Only the start that both forms have is copied at first, because a self-relative block can be
  // shorter than the absolute struct with its pointers.
  memcpy(&head, descriptor, offsetof(SECURITY_DESCRIPTOR, Owner));
  if (head.Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  if (head.Control & SE_SELF_RELATIVE) {
    // A caller's self-relative descriptor names no size; its parts are read as far as they claim.
    SECURITY_DESCRIPTOR_RELATIVE relative;
    memcpy(&relative, descriptor, sizeof relative);
    const auto* base = static_cast<const BYTE*>(descriptor);
    // In this form the fields are offsets from the descriptor's start, and 0 means the part is
    // absent.
    if (relative.Owner != 0 && !TakeSid(const_cast<BYTE*>(base + relative.Owner), parts.owner)) return false;
    if (relative.Group != 0 && !TakeSid(const_cast<BYTE*>(base + relative.Group), parts.group)) return false;
    parts.hasOwner = relative.Owner != 0;
    parts.hasGroup = relative.Group != 0;
    if (relative.Control & SE_DACL_PRESENT) {
      parts.hasDacl = true;
      // Present with offset 0 is the null DACL, which grants everything. It must stay distinct
      // from a list with zero entries, which grants nothing.
      if (relative.Dacl == 0) {
        parts.nullDacl = true;
      } else if (!TakeAcl(reinterpret_cast<PACL>(const_cast<BYTE*>(base + relative.Dacl)), parts.dacl)) {
        return false;
      }
    }
    return true;
  }
  // The descriptor is absolute, so the whole struct can be read and its fields followed as
  // pointers.
  memcpy(&head, descriptor, sizeof head);
  if (head.Owner != nullptr && !TakeSid(head.Owner, parts.owner)) return false;
  if (head.Group != nullptr && !TakeSid(head.Group, parts.group)) return false;
  parts.hasOwner = head.Owner != nullptr;
  parts.hasGroup = head.Group != nullptr;
  if (head.Control & SE_DACL_PRESENT) {
    parts.hasDacl = true;
    if (head.Dacl == nullptr) {
      parts.nullDacl = true;
    } else if (!TakeAcl(head.Dacl, parts.dacl)) {
      return false;
    }
  }
  return true;
}

// Lays out header, owner, group and DACL in that order. With a 20-byte header, a 28-byte owner and
// a 16-byte group, the offsets are 20, 48 and 64. Control carries only the self-relative and
// DACL-present bits, so defaulted and inheritance flags do not survive the trip through
// DescriptorParts.
std::string SelfRelative(const DescriptorParts& parts) {
  SECURITY_DESCRIPTOR_RELATIVE head{};
  head.Revision = SECURITY_DESCRIPTOR_REVISION;
  head.Control = SE_SELF_RELATIVE;
  std::string body;
  size_t at = sizeof head;
  if (parts.hasOwner) {
    head.Owner = static_cast<DWORD>(at + body.size());
    body += parts.owner;
  }
  if (parts.hasGroup) {
    head.Group = static_cast<DWORD>(at + body.size());
    body += parts.group;
  }
  if (parts.hasDacl) {
    head.Control |= SE_DACL_PRESENT;
    // A null DACL keeps offset 0 while the present bit is set, which is how both readers recognise
    // it.
    if (!parts.nullDacl) {
      head.Dacl = static_cast<DWORD>(at + body.size());
      body += parts.dacl;
    }
  }
  return std::string(reinterpret_cast<const char*>(&head), sizeof head) + body;
}

// Unlike ReadDescriptor this knows the block's length and holds each offset to it. It sets no last
// error, so a caller can treat bytes that are no descriptor as simply absent.
bool ReadSelfRelative(const std::string& bytes, DescriptorParts& parts) {
  parts = DescriptorParts();
  SECURITY_DESCRIPTOR_RELATIVE head;
  if (bytes.size() < sizeof head) return false;
  memcpy(&head, bytes.data(), sizeof head);
  if (head.Revision != SECURITY_DESCRIPTOR_REVISION || !(head.Control & SE_SELF_RELATIVE)) return false;
  const auto* base = reinterpret_cast<const BYTE*>(bytes.data());
  auto sidAt = [&](DWORD offset, std::string& out) {
    size_t size = 0;
    // An offset inside the header is refused as well as one past the end. The end test comes
    // before the subtraction, which would otherwise wrap.
    if (offset < sizeof head || offset >= bytes.size() || !SidBytes(base + offset, bytes.size() - offset, size))
      return false;
    out.assign(bytes, offset, size);
    return true;
  };
  if (head.Owner != 0 && !sidAt(head.Owner, parts.owner)) return false;
  if (head.Group != 0 && !sidAt(head.Group, parts.group)) return false;
  parts.hasOwner = head.Owner != 0;
  parts.hasGroup = head.Group != 0;
  if (head.Control & SE_DACL_PRESENT) {
    parts.hasDacl = true;
    if (head.Dacl == 0) {
      parts.nullDacl = true;
    } else {
      size_t size = 0;
      if (head.Dacl < sizeof head || head.Dacl >= bytes.size() ||
          !CheckAcl(base + head.Dacl, bytes.size() - head.Dacl, size))
        return false;
      parts.dacl.assign(bytes, head.Dacl, size);
    }
  }
  return true;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

BOOL WINAPI InitializeAcl(PACL acl, DWORD length, DWORD revision) {
  // The size must be a multiple of 4, and 65532 is the largest such value that fits the 16-bit
  // AclSize.
  if (acl == nullptr || length < sizeof(ACL) || length > 65532 || (length & 3) != 0 ||
      (revision != ACL_REVISION && revision != ACL_REVISION_DS)) {
    SetLastError(acl == nullptr || length < sizeof(ACL) ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // AceCount starts at zero and only the header is written; the bytes behind it keep their old
  // content until entries are added.
  ACL head{};
  head.AclRevision = static_cast<BYTE>(revision);
  head.AclSize = static_cast<WORD>(length);
  memcpy(acl, &head, sizeof head);
  return TRUE;
}

// Appends an entry behind the last one. List, revision and SID are checked before the first write,
// so a refused call leaves the list as it was; a bad SID is reported even when the list is full.
BOOL WINAPI AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, DWORD mask, PSID sid) {
  size_t size = 0;
  if (!CheckAcl(acl, 65535, size)) return FALSE;
  if (revision != ACL_REVISION && revision != ACL_REVISION_DS) {
    SetLastError(ERROR_REVISION_MISMATCH);
    return FALSE;
  }
  std::string sidBytes;
  if (!TakeSid(sid, sidBytes)) return FALSE;
  // The entries end where the last one ends; the rest of the list's size is free room.
  auto* bytes = reinterpret_cast<BYTE*>(acl);
  size_t used = sizeof(ACL);
  // No bounds test is needed in this walk, since CheckAcl has already followed the same sizes.
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER ace;
    memcpy(&ace, bytes + used, sizeof ace);
    used += ace.AceSize;
  }
  const size_t aceSize = kAceHead + sidBytes.size();
  // A 48-byte list takes two entries for a 12-byte SID: 8 + 20 + 20 = 48. A third would need 68
  // and fails here.
  if (used + aceSize > acl->AclSize || acl->AceCount == 0xFFFF) {
    SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
    return FALSE;
  }
  ACCESS_ALLOWED_ACE ace{};
  ace.Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
  ace.Header.AceFlags = static_cast<BYTE>(flags);
  ace.Header.AceSize = static_cast<WORD>(aceSize);
  ace.Mask = mask;
  // Only the header and mask come from the struct; the SID bytes start where its SidStart member
  // would be.
  memcpy(bytes + used, &ace, kAceHead);
  memcpy(bytes + used + kAceHead, sidBytes.data(), sidBytes.size());
  // The count goes up last, so it covers the new entry only once its bytes are in place.
  ++acl->AceCount;
  return TRUE;
}

BOOL WINAPI AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid) {
  return AddAccessAllowedAceEx(acl, revision, 0, mask, sid);
}

BOOL WINAPI IsValidAcl(PACL acl) {
  size_t size = 0;
  return CheckAcl(acl, 65535, size) ? TRUE : FALSE;
}

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
  if (descriptor == nullptr || revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(descriptor == nullptr ? ERROR_INVALID_PARAMETER : ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  // A zeroed control word makes the descriptor absolute, with no owner, no group and no DACL
  // present.
  SECURITY_DESCRIPTOR head{};
  head.Revision = SECURITY_DESCRIPTOR_REVISION;
  memcpy(descriptor, &head, sizeof head);
  return TRUE;
}

namespace {

// Only absolute descriptors are changed in place.
PISECURITY_DESCRIPTOR Absolute(PSECURITY_DESCRIPTOR descriptor) {
  auto* head = static_cast<PISECURITY_DESCRIPTOR>(descriptor);
  if (head == nullptr || head->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  // In a self-relative block these fields are offsets, so storing pointers there would overwrite
  // its layout.
  if (head->Control & SE_SELF_RELATIVE) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  return head;
}

void SetFlag(SECURITY_DESCRIPTOR_CONTROL& control, WORD flag, BOOL on) {
  control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(on ? (control | flag) : (control & ~flag));
}

}  // namespace

BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted) {
  PISECURITY_DESCRIPTOR head = Absolute(descriptor);
  if (head == nullptr) return FALSE;
  // The SID is neither checked nor copied here; it must stay alive as long as the descriptor is
  // used. ReadDescriptor checks it later.
  head->Owner = owner;
  SetFlag(head->Control, SE_OWNER_DEFAULTED, defaulted);
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted) {
  PISECURITY_DESCRIPTOR head = Absolute(descriptor);
  if (head == nullptr) return FALSE;
  head->Group = group;
  SetFlag(head->Control, SE_GROUP_DEFAULTED, defaulted);
  return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted) {
  PISECURITY_DESCRIPTOR head = Absolute(descriptor);
  if (head == nullptr) return FALSE;
  // Without present the pointer and the defaulted flag are both cleared. With present and a null
  // pointer the descriptor gets a null DACL.
  head->Dacl = present ? dacl : nullptr;
  SetFlag(head->Control, SE_DACL_PRESENT, present);
  SetFlag(head->Control, SE_DACL_DEFAULTED, present && defaulted);
  return TRUE;
}

namespace {

// A part of an absolute or self-relative descriptor.
bool Part(PSECURITY_DESCRIPTOR descriptor, int which, void** part, WORD& control) {
  auto* bytes = static_cast<BYTE*>(descriptor);
  if (bytes == nullptr || bytes[0] != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  // The control word sits at byte 2 in both forms, so it can be read before the form is known.
  memcpy(&control, bytes + 2, sizeof control);
  if (control & SE_SELF_RELATIVE) {
    SECURITY_DESCRIPTOR_RELATIVE relative;
    memcpy(&relative, bytes, sizeof relative);
    // The index order 0 owner, 1 group, 2 DACL must match the pointer array below and the numbers
    // the Get calls pass.
    const DWORD offsets[] = {relative.Owner, relative.Group, relative.Dacl};
    *part = offsets[which] != 0 ? bytes + offsets[which] : nullptr;
    return true;
  }
  SECURITY_DESCRIPTOR head;
  memcpy(&head, bytes, sizeof head);
  void* pointers[] = {head.Owner, head.Group, head.Dacl};
  *part = pointers[which];
  return true;
}

}  // namespace

BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, LPBOOL defaulted) {
  WORD control = 0;
  if (owner == nullptr || !Part(descriptor, 0, owner, control)) return FALSE;
  if (defaulted != nullptr) *defaulted = (control & SE_OWNER_DEFAULTED) ? TRUE : FALSE;
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID* group, LPBOOL defaulted) {
  WORD control = 0;
  if (group == nullptr || !Part(descriptor, 1, group, control)) return FALSE;
  if (defaulted != nullptr) *defaulted = (control & SE_GROUP_DEFAULTED) ? TRUE : FALSE;
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, LPBOOL present, PACL* dacl, LPBOOL defaulted) {
  WORD control = 0;
  void* part = nullptr;
  // The part goes through a local first, so the caller's DACL pointer is set only together with
  // the present flag. TRUE with a null pointer then means a null DACL.
  if (present == nullptr || dacl == nullptr || !Part(descriptor, 2, &part, control)) return FALSE;
  *present = (control & SE_DACL_PRESENT) ? TRUE : FALSE;
  *dacl = *present ? static_cast<PACL>(part) : nullptr;
  if (defaulted != nullptr) *defaulted = (control & SE_DACL_DEFAULTED) ? TRUE : FALSE;
  return TRUE;
}

BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor) {
  DescriptorParts parts;
  return ReadDescriptor(descriptor, parts) ? TRUE : FALSE;
}

}  // extern "C"

extern "C" {

// Changes the bits named in interest to their values in set, in either descriptor form. Bits such
// as self-relative or DACL-present cannot be reached, because they describe the layout.
BOOL WINAPI SetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL interest,
                                         SECURITY_DESCRIPTOR_CONTROL set) {
  auto* bytes = static_cast<BYTE*>(descriptor);
  constexpr WORD kSettable = SE_DACL_AUTO_INHERIT_REQ | SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED;
  if (bytes == nullptr || bytes[0] != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  if ((interest & ~kSettable) != 0 || (set & ~interest) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WORD control;
  memcpy(&control, bytes + 2, sizeof control);
  // With interest naming PROTECTED and AUTO_INHERITED and set naming only PROTECTED, the first is
  // turned on, the second off and the rest kept.
  control = static_cast<WORD>((control & ~interest) | set);
  memcpy(bytes + 2, &control, sizeof control);
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL* control,
                                         LPDWORD revision) {
  const auto* bytes = static_cast<const BYTE*>(descriptor);
  if (bytes == nullptr || control == nullptr || revision == nullptr || bytes[0] != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(bytes == nullptr || control == nullptr || revision == nullptr ? ERROR_INVALID_PARAMETER
                                                                              : ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  memcpy(control, bytes + 2, sizeof *control);
  *revision = bytes[0];
  return TRUE;
}

// Removes an entry by closing the gap. AclSize stays the same, so the freed bytes become room for
// later entries.
BOOL WINAPI DeleteAce(PACL acl, DWORD index) {
  size_t size = 0;
  if (acl == nullptr || !CheckAcl(acl, acl->AclSize, size) || index >= acl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* bytes = reinterpret_cast<unsigned char*>(acl);
  size_t at = sizeof(ACL), used = sizeof(ACL);
  size_t start = 0, length = 0;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER header;
    memcpy(&header, bytes + at, sizeof header);
    if (i == index) {
      start = at;
      length = header.AceSize;
    }
    at += header.AceSize;
  }
  used = at;
  // Deleting entry 0 of two 20-byte entries gives start 8, length 20 and used 48: bytes 28 to 47
  // move to 8, then 28 to 47 are zeroed. The ranges can overlap, hence memmove.
  memmove(bytes + start, bytes + start + length, used - start - length);
  memset(bytes + used - length, 0, length);
  acl->AceCount = static_cast<WORD>(acl->AceCount - 1);
  return TRUE;
}

}  // extern "C"
