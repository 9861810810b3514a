// The owner, group and DACL of files and directories: written descriptors kept in an extended
// attribute and applied as owner, mode bits and POSIX ACLs; without one, read from the host entry's
// owner ids and mode bits. See plat/seclabel.h.
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "kernel/handle.h"
#include "kernel/pathmap.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/seclabel.h"
#include "security/accounts.h"
#include "security/descriptor_internal.h"

using namespace QivPlat;

namespace {

// Gives files and directories Windows owner, group and DACL semantics on a POSIX host. A write
// merges the requested parts into the current descriptor, applies them as owner ids, POSIX ACLs or
// mode bits, and then keeps the exact descriptor in this extended attribute. A read prefers that
// attribute, then entries inherited from the parent directory, then a descriptor made from the
// mode bits. Path calls and handle calls share the same two routines, handles going through their
// /proc/self/fd entry.
constexpr const char* kStoredName = "user.qivplat.security";
// Room for the header, two SIDs of the longest kind and the largest list. A longer attribute makes
// getxattr fail and so counts as none.
constexpr size_t kStoredMax = sizeof(SECURITY_DESCRIPTOR_RELATIVE) + 2 * SECURITY_MAX_SID_SIZE + 65536;
// Requests for other parts, such as the SACL, are refused as not supported.
constexpr SECURITY_INFORMATION kKnown =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
constexpr size_t kAceHead = offsetof(ACCESS_ALLOWED_ACE, SidStart);

// Turns one rwx digit into file rights; 5 gives read and execute. PermsOf is the way back and
// looks only at the data and execute bits, because the generic file rights overlap in others.
ACCESS_MASK Rights(mode_t bits) {
  ACCESS_MASK mask = 0;
  if (bits & 4) mask |= FILE_GENERIC_READ;
  if (bits & 2) mask |= FILE_GENERIC_WRITE;
  if (bits & 1) mask |= FILE_GENERIC_EXECUTE;
  return mask;
}

// Appends an allow entry with no flags, so it is neither inherited nor inheritable. The caller
// keeps the count for the list header.
void PutAce(std::string& entries, ACCESS_MASK mask, const std::string& sid) {
  ACCESS_ALLOWED_ACE ace{};
  ace.Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
  ace.Header.AceSize = static_cast<WORD>(kAceHead + sid.size());
  ace.Mask = mask;
  entries.append(reinterpret_cast<const char*>(&ace), kAceHead);
  entries += sid;
}

// The authority is a six-byte big-endian number, so a small value belongs in byte 7.
// Sub-authorities follow from byte 8 in host order.
std::string SidOf(BYTE authority, std::initializer_list<DWORD> subs) {
  std::string sid(8 + 4 * subs.size(), '\0');
  sid[0] = SID_REVISION;
  sid[1] = static_cast<char>(subs.size());
  sid[7] = static_cast<char>(authority);
  size_t i = 0;
  for (DWORD sub : subs) memcpy(&sid[8 + 4 * i++], &sub, 4);
  return sid;
}

const std::string& Everyone() {
  // The string is never freed, so the reference stays valid even while the process exits.
  static const std::string* sid = new std::string(SidOf(1, {0}));
  return *sid;
}

// What a SID stands for on the host.
enum class Principal { None, User, Group, Other, Root };

// Maps a SID to a host identity. id is written only for User, Group and Root; for the other
// results it keeps its old value.
Principal PrincipalOf(const std::string& sid, uint32_t& id) {
  if (sid == Everyone()) return Principal::Other;
  // Local System and the Administrators group both stand for uid 0.
  if (sid == SidOf(5, {18}) || sid == SidOf(5, {32, 544})) {
    id = 0;
    return Principal::Root;
  }
  // The user and group forms of plat/security.h: S-1-5-21-A-B-C-UID and S-1-22-2-GID.
  const std::string userHead = SidOf(5, {21, 0, 0, 0, 0}).substr(0, 8);
  const std::string groupHead = SidOf(22, {2, 0}).substr(0, 8);
  // 28 bytes are 8 plus five sub-authorities. The first eight hold revision, count and authority,
  // so the zeros used to build userHead play no part in the comparison.
  if (sid.size() == 28 && sid.compare(0, 8, userHead) == 0) {
    const uint32_t* words = MachineWords();
    uint32_t sub[5];
    memcpy(sub, sid.data() + 8, sizeof sub);
    // The three machine words must match, so a user SID made on another machine maps to nobody
    // here instead of to a local uid with the same number.
    if (sub[0] == 21 && sub[1] == words[0] && sub[2] == words[1] && sub[3] == words[2]) {
      id = sub[4];
      return Principal::User;
    }
  }
  if (sid.size() == 16 && sid.compare(0, 8, groupHead) == 0) {
    uint32_t sub[2];
    memcpy(sub, sid.data() + 8, sizeof sub);
    if (sub[0] == 2) {
      id = sub[1];
      return Principal::Group;
    }
  }
  return Principal::None;
}

// The descriptor a host entry's ids and mode bits give.
DescriptorParts HostParts(const struct stat& st) {
  DescriptorParts parts;
  parts.hasOwner = parts.hasGroup = parts.hasDacl = true;
  parts.owner = UserSidBytes(st.st_uid);
  parts.group = GroupSidBytes(st.st_gid);
  std::string entries;
  WORD count = 0;
  // The owner's entry is written even for mode bits of 0, because the owner can still read and
  // change the permissions.
  PutAce(entries, Rights((st.st_mode >> 6) & 7) | READ_CONTROL | WRITE_DAC, parts.owner);
  ++count;
  // A class without rights gets no entry: mode 0640 gives one entry for the owner, one for the
  // group and none for Everyone.
  if (ACCESS_MASK mask = Rights((st.st_mode >> 3) & 7); mask != 0) {
    PutAce(entries, mask, parts.group);
    ++count;
  }
  if (ACCESS_MASK mask = Rights(st.st_mode & 7); mask != 0) {
    PutAce(entries, mask, Everyone());
    ++count;
  }
  ACL acl{};
  acl.AclRevision = ACL_REVISION;
  acl.AclSize = static_cast<WORD>(sizeof(ACL) + entries.size());
  acl.AceCount = count;
  parts.dacl.assign(reinterpret_cast<const char*>(&acl), sizeof acl);
  parts.dacl += entries;
  return parts;
}

bool StoredParts(const std::string& path, DescriptorParts& parts) {
  std::string stored(kStoredMax, '\0');
  const ssize_t got = getxattr(path.c_str(), kStoredName, stored.data(), stored.size());
  // A missing, empty, oversized or malformed attribute is treated alike, as no descriptor written,
  // and no last error is set.
  if (got <= 0) return false;
  stored.resize(static_cast<size_t>(got));
  return ReadSelfRelative(stored, parts);
}

// The entries an entry of this kind takes from the inheritable ones written on its directory, each
// marked as inherited (a subdirectory keeps them inheritable unless they stop propagating).
std::string InheritedEntries(const std::string& path, bool directory, WORD& count) {
  count = 0;
  std::string entries;
  // The path may be a link or a /proc/self/fd entry, whose textual parent is not the directory
  // that holds the file; the real path is needed to find that.
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return entries;
  std::string parent(real);
  free(real);
  const size_t slash = parent.find_last_of('/');
  if (slash == std::string::npos || parent == "/") return entries;
  // For "/f" the slash is at 0 and one character is kept, so the parent is "/" and not an empty
  // string.
  parent.resize(slash == 0 ? 1 : slash);
  DescriptorParts parentParts;
  // Only a descriptor written on the parent can pass entries on. A parent known by its mode bits
  // alone, or with a null DACL, gives none.
  if (!StoredParts(parent, parentParts) || parentParts.nullDacl || parentParts.dacl.size() < sizeof(ACL))
    return entries;
  ACL head;
  memcpy(&head, parentParts.dacl.data(), sizeof head);
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < head.AceCount && at + sizeof(ACE_HEADER) <= parentParts.dacl.size(); ++i) {
    ACE_HEADER ace;
    memcpy(&ace, parentParts.dacl.data() + at, sizeof ace);
    if (ace.AceSize < sizeof ace || at + ace.AceSize > parentParts.dacl.size()) break;
    // Subdirectories take entries marked for containers, files those marked for objects.
    const BYTE wanted = directory ? CONTAINER_INHERIT_ACE : OBJECT_INHERIT_ACE;
    if (ace.AceFlags & wanted) {
      std::string entry = parentParts.dacl.substr(at, ace.AceSize);
      // The flags are rebuilt rather than copied: an inherit-only mark is dropped, so the entry
      // now applies to the child itself.
      BYTE flags = INHERITED_ACE;
      if (directory && !(ace.AceFlags & NO_PROPAGATE_INHERIT_ACE))
        flags |= static_cast<BYTE>(ace.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
      // Byte 1 of an entry is its flags field, behind the type.
      entry[1] = static_cast<char>(flags);
      entries += entry;
      ++count;
    }
    at += ace.AceSize;
  }
  return entries;
}

// count must be the number of entries in the bytes, since readers walk the list by it.
std::string AclOf(const std::string& entries, WORD count) {
  ACL acl{};
  acl.AclRevision = ACL_REVISION;
  acl.AclSize = static_cast<WORD>(sizeof(ACL) + entries.size());
  acl.AceCount = count;
  std::string bytes(reinterpret_cast<const char*>(&acl), sizeof acl);
  return bytes + entries;
}

// The descriptor of a host path: the one written on it; else, when its directory has inheritable
// entries written on it, the host's owner and group with those entries; else the one its entry gives.
bool CurrentParts(const std::string& path, DescriptorParts& parts, struct stat& st) {
  // stat comes first, so a path that does not exist reports its error before any descriptor is
  // looked for; callers also use st afterwards.
  if (stat(path.c_str(), &st) != 0) {
    SetPathError(errno, path);
    return false;
  }
  // A written descriptor is returned as it stands, without comparing it with the mode bits.
  if (StoredParts(path, parts)) return true;
  parts = HostParts(st);
  WORD count = 0;
  const std::string inherited = InheritedEntries(path, S_ISDIR(st.st_mode), count);
  // Only the DACL is replaced; owner and group stay those of the host entry.
  if (count != 0) parts.dacl = AclOf(inherited, count);
  return true;
}

// The list a descriptor that asks for automatic inheritance gives: its own explicit entries, then
// what the directory gives now. With nothing left at all, the entry returns to what the host gives a
// new entry there (its mode bits under the process's file-creation mask).
std::string ReinheritedAcl(const std::string& path, const std::string& given, const struct stat& st) {
  std::string entries;
  WORD count = 0;
  if (given.size() >= sizeof(ACL)) {
    ACL head;
    memcpy(&head, given.data(), sizeof head);
    size_t at = sizeof(ACL);
    for (WORD i = 0; i < head.AceCount && at + sizeof(ACE_HEADER) <= given.size(); ++i) {
      ACE_HEADER ace;
      memcpy(&ace, given.data() + at, sizeof ace);
      if (ace.AceSize < sizeof ace || at + ace.AceSize > given.size()) break;
      // Entries already marked inherited are dropped here, because the directory's present ones
      // are added below; keeping both would leave stale or doubled entries.
      if (!(ace.AceFlags & INHERITED_ACE)) {
        entries += given.substr(at, ace.AceSize);
        ++count;
      }
      at += ace.AceSize;
    }
  }
  WORD inheritedCount = 0;
  entries += InheritedEntries(path, S_ISDIR(st.st_mode), inheritedCount);
  count = static_cast<WORD>(count + inheritedCount);
  if (count != 0) return AclOf(entries, count);
  // umask reports the mask only by replacing it, so the second call puts the old one back.
  const mode_t mask = umask(022);
  umask(mask);
  struct stat fresh = st;
  // With a mask of 022 a file gets 0644 and a directory 0755. The file type bits are kept.
  fresh.st_mode = static_cast<mode_t>((st.st_mode & ~07777) | ((S_ISDIR(st.st_mode) ? 0777 : 0666) & ~mask));
  return HostParts(fresh).dacl;
}

// Reduces an access mask to an rwx digit. One matching right is enough for a bit, and GENERIC_ALL
// gives 7.
int PermsOf(ACCESS_MASK mask) {
  int perms = 0;
  if (mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) perms |= 4;
  if (mask & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)) perms |= 2;
  if (mask & (FILE_EXECUTE | GENERIC_EXECUTE | GENERIC_ALL)) perms |= 1;
  return perms;
}

// An access list boiled down to what a POSIX ACL can hold: rwx digits for owner, owning group and
// others, and for further users and groups by id.
struct Classes {
  int owner = 0, group = 0, other = 0;
  std::map<uint32_t, int> users, groups;
  bool any = false;  // an entry took part
  // Named users or groups need a POSIX ACL with a mask entry; without them the three digits fit
  // plain mode bits.
  bool Named() const { return !users.empty() || !groups.empty(); }
};

// The classes of an access list for a host entry: the access ACL, or (inheritable) the default one.
Classes ClassesOf(const DescriptorParts& parts, uid_t owner, gid_t group, bool inheritable) {
  Classes classes;
  // A null DACL opens the entry to all three classes. It holds no inheritable entries, so for the
  // default list any stays false and no default ACL is made.
  if (parts.nullDacl) {
    if (!inheritable) classes.owner = classes.group = classes.other = 7;
    classes.any = !inheritable;
    return classes;
  }
  const auto* bytes = reinterpret_cast<const BYTE*>(parts.dacl.data());
  ACL head;
  // Relies on a list that was checked or built here; the sizes in the loop are not tested again.
  memcpy(&head, bytes, sizeof head);
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < head.AceCount; ++i) {
    ACCESS_ALLOWED_ACE ace;
    memcpy(&ace, bytes + at, kAceHead);
    const std::string sid(reinterpret_cast<const char*>(bytes) + at + kAceHead, ace.Header.AceSize - kAceHead);
    at += ace.Header.AceSize;
    // Only allow entries feed the classes, since POSIX ACLs have no entry that denies.
    if (ace.Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const bool inherits = (ace.Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0;
    // The default list takes entries with an inherit flag, the access list those not marked
    // inherit-only. An entry that applies here and is inheritable therefore counts in both calls.
    if (inheritable ? !inherits : (ace.Header.AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const int perms = PermsOf(ace.Mask);
    uint32_t id = 0;
    switch (PrincipalOf(sid, id)) {
      case Principal::User:
      case Principal::Root:
        // An entry for the current owner goes to the owner class and not to a named user, so st
        // must show the final owner. Rights are merged with |=: separate read and write entries
        // give 6.
        if (id == owner) {
          classes.owner |= perms;
        } else {
          classes.users[id] |= perms;
        }
        break;
      case Principal::Group:
        if (id == group) {
          classes.group |= perms;
        } else {
          classes.groups[id] |= perms;
        }
        break;
      case Principal::Other:
        classes.other |= perms;
        break;
      case Principal::None:
        // This continues the loop and skips the line that sets any, so a SID without a host
        // identity does not count as taking part.
        continue;
    }
    classes.any = true;
  }
  return classes;
}

bool AddEntry(acl_t acl, acl_tag_t tag, const uint32_t* id, int perms) {
  acl_entry_t entry;
  acl_permset_t permset;
  // The tag must be set before the qualifier, because libacl accepts an id only on user and group
  // entries. Owner, group and other entries pass a null id.
  if (acl_create_entry(&acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0) return false;
  if (id != nullptr && acl_set_qualifier(entry, id) != 0) return false;
  if (acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0) return false;
  if ((perms & 4) && acl_add_perm(permset, ACL_READ) != 0) return false;
  if ((perms & 2) && acl_add_perm(permset, ACL_WRITE) != 0) return false;
  if ((perms & 1) && acl_add_perm(permset, ACL_EXECUTE) != 0) return false;
  return acl_set_permset(entry, permset) == 0;
}

acl_t MakeAcl(const Classes& classes) {
  // The 4 covers owner, group, other and mask; one named user and two named groups make 7.
  acl_t acl = acl_init(static_cast<int>(4 + classes.users.size() + classes.groups.size()));
  if (acl == nullptr) return nullptr;
  bool made = AddEntry(acl, ACL_USER_OBJ, nullptr, classes.owner) && AddEntry(acl, ACL_GROUP_OBJ, nullptr, classes.group) &&
              AddEntry(acl, ACL_OTHER, nullptr, classes.other);
  for (const auto& [id, perms] : classes.users) made = made && AddEntry(acl, ACL_USER, &id, perms);
  for (const auto& [id, perms] : classes.groups) made = made && AddEntry(acl, ACL_GROUP, &id, perms);
  // An ACL with named entries is valid only with a mask. It becomes the union of the group and
  // named rights: group 4 and a named user with 6 give 6.
  if (made && classes.Named()) made = acl_calc_mask(&acl) == 0;
  if (!made) {
    acl_free(acl);
    return nullptr;
  }
  return acl;
}

bool Fail(int error, const std::string& path) {
  SetPathError(error, path);
  return false;
}

// Writes the parts asked for on a host path (for an open handle, its /proc/self/fd entry).
bool WriteSecurity(const std::string& path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
  // These checks and the two below come before the first change on the host, so a request refused
  // by them leaves the file untouched.
  if (what == 0 || (what & ~kKnown) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  DescriptorParts given;
  // The whole descriptor is checked, including parts the caller did not ask to write.
  if (!ReadDescriptor(descriptor, given)) return false;
  if ((what & OWNER_SECURITY_INFORMATION) && !given.hasOwner) {
    SetLastError(ERROR_INVALID_OWNER);
    return false;
  }
  if ((what & GROUP_SECURITY_INFORMATION) && !given.hasGroup) {
    SetLastError(ERROR_INVALID_PRIMARY_GROUP);
    return false;
  }
  DescriptorParts parts;
  struct stat st{};
  if (!CurrentParts(path, parts, st)) return false;
  DescriptorParts ignored;
  // CurrentParts does not tell where its answer came from, so the attribute is looked up again.
  const bool hadStored = StoredParts(path, ignored);
  // The current list is kept aside before the merge, for the test whether the write changes
  // anything.
  const std::string currentDacl = parts.nullDacl ? std::string() : parts.dacl;
  const bool wasNull = parts.nullDacl;
  if (what & OWNER_SECURITY_INFORMATION) parts.owner = given.owner;
  if (what & GROUP_SECURITY_INFORMATION) parts.group = given.group;
  if (what & DACL_SECURITY_INFORMATION) {
    // Asking for the DACL with a descriptor that has none is treated as a null DACL.
    parts.nullDacl = !given.hasDacl || given.nullDacl;
    parts.dacl = parts.nullDacl ? std::string() : given.dacl;
    WORD control = 0;
    // DescriptorParts does not carry the control bits, so they are read from the caller's
    // descriptor, which ReadDescriptor has found not to be null.
    memcpy(&control, static_cast<const BYTE*>(descriptor) + 2, sizeof control);
    if (!parts.nullDacl && (control & (SE_DACL_AUTO_INHERITED | SE_DACL_PROTECTED)) == SE_DACL_AUTO_INHERITED)
      parts.dacl = ReinheritedAcl(path, parts.dacl, st);
  }
  // The stored form holds all three parts, so parts that were not requested are recorded with
  // their current values.
  parts.hasOwner = parts.hasGroup = parts.hasDacl = true;
  // A list written back as the entry already answers it (what it inherits) changes nothing.
  if (what == DACL_SECURITY_INFORMATION && !hadStored && parts.nullDacl == wasNull && parts.dacl == currentDacl)
    return true;
  // A file left with only what it inherits goes back to taking it from its directory, with the
  // rights the host gives a new file there (created without execute bits).
  bool onlyInherited = what == DACL_SECURITY_INFORMATION && !S_ISDIR(st.st_mode) && !parts.nullDacl &&
                       parts.dacl.size() > sizeof(ACL);
  if (onlyInherited) {
    ACL head;
    memcpy(&head, parts.dacl.data(), sizeof head);
    size_t at = sizeof(ACL);
    onlyInherited = head.AceCount > 0;
    // The first explicit entry ends the walk with onlyInherited false.
    for (WORD i = 0; onlyInherited && i < head.AceCount && at + sizeof(ACE_HEADER) <= parts.dacl.size(); ++i) {
      ACE_HEADER ace;
      memcpy(&ace, parts.dacl.data() + at, sizeof ace);
      if (ace.AceSize < sizeof ace) break;
      onlyInherited = (ace.AceFlags & INHERITED_ACE) != 0;
      at += ace.AceSize;
    }
  }

  // The owner and group the host can take; without the right to give them they are only recorded.
  uint32_t id = 0;
  // -1 tells chown to leave that id alone.
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  const Principal owner = PrincipalOf(parts.owner, id);
  // id is shared with the group lookup below, so uid must be taken from it before that runs.
  if ((what & OWNER_SECURITY_INFORMATION) && (owner == Principal::User || owner == Principal::Root) && id != st.st_uid)
    uid = id;
  if ((what & GROUP_SECURITY_INFORMATION) && PrincipalOf(parts.group, id) == Principal::Group && id != st.st_gid)
    gid = id;
  if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) && chown(path.c_str(), uid, gid) != 0) {
    // Changing the owner usually needs privilege, while an owner may move a file to one of their
    // own groups. After EPERM the group is therefore tried alone, and its failure is accepted.
    if (errno != EPERM) return Fail(errno, path);
    if (gid != static_cast<gid_t>(-1)) (void)chown(path.c_str(), static_cast<uid_t>(-1), gid);
  }
  // Read again because the ids may or may not have changed; ClassesOf needs the real ones to tell
  // the owner from a named user.
  if (stat(path.c_str(), &st) != 0) return Fail(errno, path);

  if (what & DACL_SECURITY_INFORMATION) {
    Classes access = ClassesOf(parts, st.st_uid, st.st_gid, false);
    if (onlyInherited) {
      // 6 keeps read and write and removes execute, so 7 becomes 6 and 5 becomes 4.
      access.owner &= 6;
      access.group &= 6;
      access.other &= 6;
      for (auto& user : access.users) user.second &= 6;
      for (auto& group : access.groups) group.second &= 6;
    }
    acl_t acl = MakeAcl(access);
    if (acl == nullptr) return Fail(errno != 0 ? errno : ENOMEM, path);
    const int set = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
    // errno is saved because acl_free may change it.
    const int setError = errno;
    acl_free(acl);
    if (set != 0) {
      // A file system without ACLs still takes the classes as mode bits.
      if ((setError != ENOTSUP && setError != EOPNOTSUPP) || access.Named()) return Fail(setError, path);
      // Set-id and sticky bits are kept; digits 6, 4 and 0 give 0640. With named users or groups
      // this fallback is refused above, as mode bits cannot express them.
      const mode_t mode = static_cast<mode_t>((st.st_mode & 07000) | (access.owner << 6) | (access.group << 3) | access.other);
      if (chmod(path.c_str(), mode) != 0) return Fail(errno, path);
    }
    if (S_ISDIR(st.st_mode)) {
      // Only directories have a default ACL, from which the host sets up new entries. Without
      // inheritable entries an older one is deleted, or it would go on applying.
      const Classes inherited = ClassesOf(parts, st.st_uid, st.st_gid, true);
      if (inherited.any) {
        acl_t defaults = MakeAcl(inherited);
        if (defaults == nullptr) return Fail(errno != 0 ? errno : ENOMEM, path);
        const int done = acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, defaults);
        const int error = errno;
        acl_free(defaults);
        if (done != 0) return Fail(error, path);
      } else if (acl_delete_def_file(path.c_str()) != 0 && errno != ENOTSUP && errno != EOPNOTSUPP) {
        return Fail(errno, path);
      }
    }
  }

  if (onlyInherited) {
    // With the attribute gone, later reads take the list from the directory again. An attribute
    // that was never there is no error.
    if (removexattr(path.c_str(), kStoredName) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP)
      return Fail(errno, path);
    return true;
  }
  // Stored after the host rights, so if those cannot be applied the old record stays. Where
  // extended attributes are not supported, the host rights alone remain and later reads are built
  // without a record.
  const std::string stored = SelfRelative(parts);
  if (setxattr(path.c_str(), kStoredName, stored.data(), stored.size(), 0) != 0 && errno != ENOTSUP &&
      errno != EOPNOTSUPP)
    return Fail(errno, path);
  return true;
}

// The parts asked for, self-relative, into a caller's buffer.
bool ReadSecurity(const std::string& path, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor, DWORD length,
                  LPDWORD needed) {
  if (needed == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (what == 0 || (what & ~kKnown) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  DescriptorParts parts;
  struct stat st{};
  if (!CurrentParts(path, parts, st)) return false;
  // The flags are narrowed to the request, and SelfRelative leaves out the parts whose flag is
  // off.
  parts.hasOwner = (what & OWNER_SECURITY_INFORMATION) != 0;
  parts.hasGroup = (what & GROUP_SECURITY_INFORMATION) != 0;
  parts.hasDacl = (what & DACL_SECURITY_INFORMATION) != 0;
  const std::string bytes = SelfRelative(parts);
  *needed = static_cast<DWORD>(bytes.size());
  // The size has been handed out by now, so a call with a null buffer and length 0 fails but tells
  // the caller how much to allocate.
  if (descriptor == nullptr || length < bytes.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  memcpy(descriptor, bytes.data(), bytes.size());
  return true;
}

bool HostOf(LPCWSTR name, std::string& host) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return ToHostPath(name, host);
}

// Path calls on this entry reach the open file itself, even if it has been renamed since.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

extern "C" {

DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner,
                                   PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  // This call and GetSecurityInfo return the error code directly instead of FALSE with a last
  // error.
  if (type != SE_FILE_OBJECT || name == nullptr || descriptor == nullptr) return ERROR_INVALID_PARAMETER;
  if ((what & ~kKnown) != 0 || what == 0) return ERROR_NOT_SUPPORTED;
  *descriptor = nullptr;
  std::string host;
  if (!ToHostPath(name, host)) return GetLastError();
  DescriptorParts parts;
  struct stat st{};
  if (!CurrentParts(host, parts, st)) return GetLastError();
  // The block holds owner, group and DACL whatever was asked for; what only decides which out
  // pointers are set.
  const std::string bytes = SelfRelative(parts);
  auto* block = static_cast<unsigned char*>(calloc(1, bytes.size()));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  memcpy(block, bytes.data(), bytes.size());
  SECURITY_DESCRIPTOR_RELATIVE head;
  memcpy(&head, block, sizeof head);
  // The out pointers point into the one block and are valid only as long as it is. Offset 0
  // becomes null, which for the DACL is also the answer for a null DACL.
  auto at = [block](DWORD offset) -> void* { return offset != 0 ? block + offset : nullptr; };
  if (owner != nullptr) *owner = (what & OWNER_SECURITY_INFORMATION) ? at(head.Owner) : nullptr;
  if (group != nullptr) *group = (what & GROUP_SECURITY_INFORMATION) ? at(head.Group) : nullptr;
  if (dacl != nullptr) *dacl = (what & DACL_SECURITY_INFORMATION) ? static_cast<PACL>(at(head.Dacl)) : nullptr;
  if (sacl != nullptr) *sacl = nullptr;
  *descriptor = block;
  return ERROR_SUCCESS;
}

DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID* owner, PSID* group,
                             PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  if (type != SE_FILE_OBJECT || descriptor == nullptr || IsPseudoHandle(handle)) return ERROR_INVALID_PARAMETER;
  if ((what & ~kKnown) != 0 || what == 0) return ERROR_NOT_SUPPORTED;
  *descriptor = nullptr;
  ObjectRef<KernelObject> object(ReferenceHandle(handle));
  if (!object) return GetLastError();
  const int fd = object->SecuredDescriptor();
  // A negative descriptor means there is no file to read security from, so the type given by the
  // caller is not enough.
  if (fd < 0) return ERROR_NOT_SUPPORTED;
  DescriptorParts parts;
  struct stat st{};
  if (!CurrentParts(DescriptorPath(fd), parts, st)) return GetLastError();
  const std::string bytes = SelfRelative(parts);
  auto* block = static_cast<unsigned char*>(calloc(1, bytes.size()));
  if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  memcpy(block, bytes.data(), bytes.size());
  SECURITY_DESCRIPTOR_RELATIVE head;
  memcpy(&head, block, sizeof head);
  auto at = [block](DWORD offset) -> void* { return offset != 0 ? block + offset : nullptr; };
  if (owner != nullptr) *owner = (what & OWNER_SECURITY_INFORMATION) ? at(head.Owner) : nullptr;
  if (group != nullptr) *group = (what & GROUP_SECURITY_INFORMATION) ? at(head.Group) : nullptr;
  if (dacl != nullptr) *dacl = (what & DACL_SECURITY_INFORMATION) ? static_cast<PACL>(at(head.Dacl)) : nullptr;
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
  // Each entry before the wanted one must have at least a header and end inside the list, so a
  // size of zero or one too large stops the walk with an error.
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

BOOL WINAPI SetFileSecurityW(LPCWSTR name, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
  std::string host;
  if (!HostOf(name, host)) return FALSE;
  return WriteSecurity(host, what, descriptor) ? TRUE : FALSE;
}

BOOL WINAPI GetFileSecurityW(LPCWSTR name, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor, DWORD length,
                             LPDWORD needed) {
  std::string host;
  if (!HostOf(name, host)) return FALSE;
  return ReadSecurity(host, what, descriptor, length, needed) ? TRUE : FALSE;
}

BOOL WINAPI SetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor) {
  // A pseudo handle has no object to look up, so the descriptor is only checked and then dropped.
  if (IsPseudoHandle(handle)) {
    DescriptorParts parts;
    return ReadDescriptor(descriptor, parts) ? TRUE : FALSE;
  }
  ObjectRef<KernelObject> object(ReferenceHandle(handle));
  if (!object) return FALSE;
  const int fd = object->SecuredDescriptor();
  if (fd < 0) {
    // Objects of the user's runtime directory or of the process: no other account reaches them.
    if (what == 0 || (what & ~kKnown) != 0) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    // The call succeeds for a well-formed descriptor but stores nothing, so a later read still
    // reports not supported.
    DescriptorParts parts;
    return ReadDescriptor(descriptor, parts) ? TRUE : FALSE;
  }
  return WriteSecurity(DescriptorPath(fd), what, descriptor) ? TRUE : FALSE;
}

BOOL WINAPI GetKernelObjectSecurity(HANDLE handle, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR descriptor,
                                    DWORD length, LPDWORD needed) {
  ObjectRef<KernelObject> object(IsPseudoHandle(handle) ? nullptr : ReferenceHandle(handle));
  if (!object) {
    // ReferenceHandle was not called for a pseudo handle, so the error has to be set here;
    // otherwise its own error stands.
    if (IsPseudoHandle(handle)) SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const int fd = object->SecuredDescriptor();
  if (fd < 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return ReadSecurity(DescriptorPath(fd), what, descriptor, length, needed) ? TRUE : FALSE;
}

}  // extern "C"
