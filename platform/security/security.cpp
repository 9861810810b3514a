// Accounts, security identifiers, the process token and privileges. See plat/security.h.
#include "plat/security.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "security/accounts.h"
#include "kernel/handle.h"
#include "kernel/threadtoken.h"
#include "plat/error.h"
#include "plat/sysinfo.h"
#include "plat/thread.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

// A plain tally with nothing else published through it, so relaxed ordering is enough.
// LookupAccountSidW bumps it and AccountSidLookupCount reads it.
std::atomic<unsigned long> g_sidLookups{0};

// ---- account entries ----

// The reentrant lookups want a buffer whose size the system suggests; large entries get more room.
template <class Entry, class Lookup>
bool LookupEntry(Lookup lookup, Entry& entry, std::vector<char>& buffer) {
  // sysconf returns -1 when the system has no suggestion, hence the fallback of 4096. The size is
  // only a starting guess, as the loop below enlarges it.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = suggested > 0 ? static_cast<size_t>(suggested) : 4096;
  // Six tries, each four times larger: from 4096 bytes the last one uses 4 MiB. The bound keeps a
  // lookup that keeps answering ERANGE from growing the buffer without end.
  for (int attempt = 0; attempt < 6; ++attempt) {
    buffer.assign(size, '\0');
    Entry* result = nullptr;
    const int error = lookup(&entry, buffer.data(), buffer.size(), &result);
    // The getpw and getgr calls report "no such entry" as error 0 with a null result, so success
    // has to be judged by the result pointer and not by the error code alone.
    if (error == 0) return result != nullptr;
    if (error != ERANGE) return false;
    size *= 4;
  }
  return false;
}

}  // namespace

// Works by copying pw_name out before returning, because the strings in the entry point into the
// local buffer and die with it. An account with an empty name counts as not found, so a true
// result guarantees a usable name.
bool UserNameOfUid(uid_t uid, std::string& name) {
  passwd entry;
  std::vector<char> buffer;
  if (!LookupEntry(
          [uid](passwd* e, char* b, size_t n, passwd** r) { return getpwuid_r(uid, e, b, n, r); }, entry, buffer))
    return false;
  name = entry.pw_name != nullptr ? entry.pw_name : "";
  return !name.empty();
}

// Writes uid and fullName only when the account exists; on false both outputs keep what the caller
// had in them.
bool UserOfName(const std::string& name, uid_t& uid, std::string& fullName) {
  passwd entry;
  std::vector<char> buffer;
  if (!LookupEntry(
          [&name](passwd* e, char* b, size_t n, passwd** r) { return getpwnam_r(name.c_str(), e, b, n, r); }, entry,
          buffer))
    return false;
  uid = entry.pw_uid;
  // The comment field's first part is the full name, by the convention the finger program set.
  fullName = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
  // A comment field of "Build Agent,Room 4" gives "Build Agent". Without a comma, find returns
  // npos and substr keeps the whole text.
  fullName = fullName.substr(0, fullName.find(','));
  return true;
}

bool GroupNameOfGid(gid_t gid, std::string& name) {
  group entry;
  std::vector<char> buffer;
  if (!LookupEntry(
          [gid](group* e, char* b, size_t n, group** r) { return getgrgid_r(gid, e, b, n, r); }, entry, buffer))
    return false;
  name = entry.gr_name != nullptr ? entry.gr_name : "";
  return !name.empty();
}

// The gid is a plain value inside the entry, so unlike the name lookups nothing has to be copied
// out of the buffer before it goes away.
bool GroupOfName(const std::string& name, gid_t& gid) {
  group entry;
  std::vector<char> buffer;
  if (!LookupEntry(
          [&name](group* e, char* b, size_t n, group** r) { return getgrnam_r(name.c_str(), e, b, n, r); }, entry,
          buffer))
    return false;
  gid = entry.gr_gid;
  return true;
}

namespace {

// ---- SIDs ----

struct SidBuffer {
  // Binary SID layout: byte 0 is the revision, byte 1 the count of sub-authorities, bytes 2 to 7
  // the authority with its most significant byte first, and from byte 8 on one 4-byte value per
  // sub-authority.
  alignas(4) BYTE bytes[SECURITY_MAX_SID_SIZE];
  // The length follows from the count byte alone: a user SID with five sub-authorities takes 8 +
  // 20 = 28 bytes, a group SID with two takes 16. Only this many bytes are meant to be copied out,
  // not the whole array.
  DWORD Size() const { return 8u + 4u * bytes[1]; }
  PSID Get() { return bytes; }
};

// Builds any SID whose authority fits in one byte. The caller must pass no more sub-authorities
// than the buffer holds, since the copy loop has no bound of its own.
SidBuffer MakeSid(BYTE authority, std::initializer_list<DWORD> subs) {
  SidBuffer sid;
  // Clearing first gives authority bytes 2 to 6 the zeros that HasAuthority tests for; only byte 7
  // is set below.
  memset(sid.bytes, 0, sizeof sid.bytes);
  sid.bytes[0] = SID_REVISION;
  sid.bytes[1] = static_cast<BYTE>(subs.size());
  sid.bytes[7] = authority;
  size_t i = 0;
  for (DWORD sub : subs) memcpy(sid.bytes + 8 + 4 * i++, &sub, 4);
  return sid;
}

// Gives S-1-5-21-a-b-c-uid, where a, b and c are the machine words. Classify reverses this, so the
// two must agree on the layout, and the words must stay the same for stored SIDs to keep
// resolving.
SidBuffer UserSid(uid_t uid) {
  const uint32_t* words = MachineWords();
  return MakeSid(5, {21, words[0], words[1], words[2], static_cast<DWORD>(uid)});
}
// Groups use a different authority from users, so uid 100 and gid 100 yield different SIDs: this
// one is S-1-22-2-100. Classify tells the two apart by that authority.
SidBuffer GroupSid(gid_t gid) { return MakeSid(22, {2, static_cast<DWORD>(gid)}); }

enum class SidKind { Unknown, User, Group, Everyone, System };

// Copies the value out instead of casting the pointer, so a SID at an unaligned address can be
// read. The index is not checked here; callers compare the count first.
DWORD SubAuthority(const BYTE* sid, unsigned index) {
  DWORD value;
  memcpy(&value, sid + 8 + 4 * index, 4);
  return value;
}

bool HasAuthority(const BYTE* sid, BYTE last) {
  return sid[2] == 0 && sid[3] == 0 && sid[4] == 0 && sid[5] == 0 && sid[6] == 0 && sid[7] == last;
}

// Recognises just the SID shapes that this code can map and sets id only for User and Group,
// leaving it untouched otherwise. It reads the count byte as given, so the SID must have passed
// IsValidSid before.
SidKind Classify(const BYTE* sid, DWORD& id) {
  const unsigned count = sid[1];
  if (HasAuthority(sid, 5) && count == 5 && SubAuthority(sid, 0) == 21) {
    const uint32_t* words = MachineWords();
    // A SID with the right shape but other machine words belongs to another computer. It stays
    // Unknown, so its last number is not mistaken for a local uid.
    if (SubAuthority(sid, 1) == words[0] && SubAuthority(sid, 2) == words[1] && SubAuthority(sid, 3) == words[2]) {
      id = SubAuthority(sid, 4);
      return SidKind::User;
    }
  }
  if (HasAuthority(sid, 22) && count == 2 && SubAuthority(sid, 0) == 2) {
    id = SubAuthority(sid, 1);
    return SidKind::Group;
  }
  if (HasAuthority(sid, 1) && count == 1 && SubAuthority(sid, 0) == 0) return SidKind::Everyone;
  if (HasAuthority(sid, 5) && count == 1 && SubAuthority(sid, 0) == 18) return SidKind::System;
  return SidKind::Unknown;
}

// Null and the empty string mean the local machine, and leading backslashes are skipped, so
// "\\box" is compared as "BOX". Only ASCII letters are folded, and only on the caller's side, so a
// match relies on ComputerNetBiosName returning upper case.
bool IsLocalSystemName(LPCWSTR systemName) {
  if (systemName == nullptr || *systemName == 0) return true;
  while (*systemName == u'\\') ++systemName;
  std::u16string name(systemName);
  for (char16_t& c : name) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return name == u"." || name == ComputerNetBiosName();
}

// ---- privileges ----

struct PrivilegeInfo {
  // Used as the low half of the LUID, with the high half zero. LookupPrivilegeValueW hands it out
  // and AdjustTokenPrivileges compares against it, so it identifies the privilege across the API.
  DWORD value;
  const char16_t* name;
  const char16_t* display;
};

// Identity sizes its privilege array from this table, so a new row makes room for itself. The row
// also goes to each identity whose uid is 0, as BuildLocked copies the whole table for that user.
constexpr PrivilegeInfo kPrivileges[] = {
    {2, u"SeCreateTokenPrivilege", u"Create a token object"},
    {3, u"SeAssignPrimaryTokenPrivilege", u"Replace a process level token"},
    {4, u"SeLockMemoryPrivilege", u"Lock pages in memory"},
    {5, u"SeIncreaseQuotaPrivilege", u"Adjust memory quotas for a process"},
    {6, u"SeMachineAccountPrivilege", u"Add workstations to domain"},
    {7, u"SeTcbPrivilege", u"Act as part of the operating system"},
    {8, u"SeSecurityPrivilege", u"Manage auditing and security log"},
    {9, u"SeTakeOwnershipPrivilege", u"Take ownership of files or other objects"},
    {10, u"SeLoadDriverPrivilege", u"Load and unload device drivers"},
    {11, u"SeSystemProfilePrivilege", u"Profile system performance"},
    {12, u"SeSystemtimePrivilege", u"Change the system time"},
    {13, u"SeProfileSingleProcessPrivilege", u"Profile single process"},
    {14, u"SeIncreaseBasePriorityPrivilege", u"Increase scheduling priority"},
    {15, u"SeCreatePagefilePrivilege", u"Create a pagefile"},
    {16, u"SeCreatePermanentPrivilege", u"Create permanent shared objects"},
    {17, u"SeBackupPrivilege", u"Back up files and directories"},
    {18, u"SeRestorePrivilege", u"Restore files and directories"},
    {19, u"SeShutdownPrivilege", u"Shut down the system"},
    {20, u"SeDebugPrivilege", u"Debug programs"},
    {21, u"SeAuditPrivilege", u"Generate security audits"},
    {22, u"SeSystemEnvironmentPrivilege", u"Modify firmware environment values"},
    {23, u"SeChangeNotifyPrivilege", u"Bypass traverse checking"},
    {24, u"SeRemoteShutdownPrivilege", u"Force shutdown from a remote system"},
    {25, u"SeUndockPrivilege", u"Remove computer from docking station"},
    {26, u"SeSyncAgentPrivilege", u"Synchronize directory service data"},
    {27, u"SeEnableDelegationPrivilege", u"Enable computer and user accounts to be trusted for delegation"},
    {28, u"SeManageVolumePrivilege", u"Perform volume maintenance tasks"},
    {29, u"SeImpersonatePrivilege", u"Impersonate a client after authentication"},
    {30, u"SeCreateGlobalPrivilege", u"Create global objects"},
    {31, u"SeTrustedCredManAccessPrivilege", u"Access Credential Manager as a trusted caller"},
    {32, u"SeRelabelPrivilege", u"Modify an object label"},
    {33, u"SeIncreaseWorkingSetPrivilege", u"Increase a process working set"},
    {34, u"SeTimeZonePrivilege", u"Change the time zone"},
    {35, u"SeCreateSymbolicLinkPrivilege", u"Create symbolic links"},
};

// What a standard user's token holds on Windows, less what needs a console session.
constexpr DWORD kUserPrivileges[] = {19, 23, 25, 33, 34};

// Compares without regard to case, so "sedebugprivilege" finds SeDebugPrivilege. The result points
// into the static table and needs no release.
const PrivilegeInfo* FindPrivilege(const std::u16string& name) {
  for (const PrivilegeInfo& info : kPrivileges) {
    if (EqualNoCase(name, info.name)) return &info;
  }
  return nullptr;
}

// ---- tokens ----

// Whom a token stands for. The process's identity is the effective user with the process's groups,
// read when asked; a logon's is the account with its groups from the group database. Each identity
// keeps its own record of privileges, shared by every handle of it.
struct Identity {
  // Selects where the answers come from: when true, uid, gid and groups below are ignored and the
  // live process is asked instead.
  bool process = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  DWORD tokenId = 0;
  DWORD logonId = 0;

  // Guards built, privileges and count. Handles to the same identity may be used from several
  // threads, and AdjustTokenPrivileges shifts entries in place.
  std::mutex lock;
  bool built = false;
  // Only the first count entries are meaningful. Capacity is the full table, the most that
  // BuildLocked can write; later changes only flip attributes or remove entries.
  LUID_AND_ATTRIBUTES privileges[sizeof kPrivileges / sizeof kPrivileges[0]];
  DWORD count = 0;

  uid_t Uid() const { return process ? geteuid() : uid; }
  gid_t Gid() const { return process ? getegid() : gid; }

  // Call with lock held. It fills the list on first use and then never again, because a rebuild
  // would bring back privileges that AdjustTokenPrivileges has removed.
  void BuildLocked() {
    if (built) return;
    built = true;
    if (Uid() == 0) {
      // Attributes of 0 mean held but not enabled, so each privilege has to be switched on through
      // AdjustTokenPrivileges before it shows as enabled.
      for (const PrivilegeInfo& info : kPrivileges) privileges[count++] = {{info.value, 0}, 0};
    } else {
      for (DWORD value : kUserPrivileges) privileges[count++] = {{value, 0}, 0};
    }
  }
};

// Source of the ids that NewLogonToken gives out; the process identity does not use it.
std::atomic<DWORD> g_nextTokenId{1};

// Never destroyed: tokens may be asked about during static destruction.
const std::shared_ptr<Identity>& TheProcessIdentity() {
  // The static initialiser runs once even when several threads arrive together, so all process
  // tokens share one Identity and thus one list of privileges.
  static std::shared_ptr<Identity>* identity = [] {
    auto made = std::make_shared<Identity>();
    made->process = true;
    made->tokenId = static_cast<DWORD>(getpid());
    // getsid gives -1 on failure; that becomes a logon id of 0 rather than a huge unsigned number.
    const pid_t session = getsid(0);
    made->logonId = static_cast<DWORD>(session > 0 ? session : 0);
    return new std::shared_ptr<Identity>(std::move(made));
  }();
  return *identity;
}

// Access rights and type belong to the single object, while the identity behind it is shared. A
// privilege enabled through one handle is therefore seen through each other handle to that
// identity, whatever rights it was opened with.
class TokenObject final : public KernelObject {
 public:
  TokenObject(DWORD access, std::shared_ptr<Identity> identity, TOKEN_TYPE type)
      : KernelObject(ObjectType::Token), access_(access), identity_(std::move(identity)), type_(type) {}
  DWORD Access() const { return access_; }
  Identity& Who() const { return *identity_; }
  const std::shared_ptr<Identity>& Shared() const { return identity_; }
  TOKEN_TYPE Type() const { return type_; }

 private:
  const DWORD access_;
  const std::shared_ptr<Identity> identity_;
  const TOKEN_TYPE type_;
};

// Lists the effective group first and then the supplementary groups without repeats. POSIX leaves
// open whether getgroups includes the effective gid, so it is added by hand: gid 1000 with
// supplementary groups 4, 1000 and 27 gives 1000, 4, 27.
std::vector<gid_t> ProcessGroups() {
  std::vector<gid_t> groups;
  const gid_t primary = getegid();
  groups.push_back(primary);
  // With a size of 0, getgroups only reports how many groups there are, which sizes the vector for
  // the second call.
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> extra(static_cast<size_t>(count));
    const int got = getgroups(count, extra.data());
    // If the second call fails, got is -1 and the loop does not run, so the answer falls back to
    // the primary group alone.
    for (int i = 0; i < got; ++i) {
      bool seen = false;
      for (gid_t g : groups) seen = seen || g == extra[static_cast<size_t>(i)];
      if (!seen) groups.push_back(extra[static_cast<size_t>(i)]);
    }
  }
  return groups;
}

std::vector<gid_t> GroupsOf(const Identity& who) { return who.process ? ProcessGroups() : who.groups; }

// Carries the two-call pattern of GetTokenInformation: the needed size is reported whether or not
// the buffer fits, so a caller can pass null with length 0, read returnLength, allocate and call
// again. Nothing may be written to info before this returns true.
bool FitOrFail(DWORD needed, DWORD length, PDWORD returnLength, LPVOID info) {
  if (returnLength) *returnLength = needed;
  if (info == nullptr || length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  return true;
}

// Variable-sized answers are laid out as a fixed header followed by the SID bytes, and the
// pointers in the header lead into the caller's own buffer. That buffer must outlive their use,
// and a byte copy of it elsewhere still points into the first one.
BOOL TokenInformation(const TokenObject& token, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD length,
                      PDWORD returnLength) {
  Identity& who = token.Who();
  BYTE* out = static_cast<BYTE*>(info);
  switch (infoClass) {
    case TokenUser:
    case TokenOwner: {
      SidBuffer sid = UserSid(who.Uid());
      // With 64-bit pointers the header is 16 bytes and a user SID 28, so 44 bytes are needed.
      // TokenOwner asks for the same amount although its own structure is smaller.
      const DWORD header = static_cast<DWORD>(sizeof(TOKEN_USER));
      if (!FitOrFail(header + sid.Size(), length, returnLength, info)) return FALSE;
      memset(out, 0, header);
      memcpy(out + header, sid.bytes, sid.Size());
      // TOKEN_OWNER is one SID pointer, TOKEN_USER a SID pointer with attributes: both start alike.
      reinterpret_cast<TOKEN_USER*>(out)->User.Sid = out + header;
      return TRUE;
    }
    case TokenPrimaryGroup: {
      SidBuffer sid = GroupSid(who.Gid());
      const DWORD header = static_cast<DWORD>(sizeof(PSID) * 2);
      if (!FitOrFail(header + sid.Size(), length, returnLength, info)) return FALSE;
      memset(out, 0, header);
      memcpy(out + header, sid.bytes, sid.Size());
      *reinterpret_cast<PSID*>(out) = out + header;
      return TRUE;
    }
    case TokenGroups: {
      // One snapshot serves both the size and the fill. Asking twice could give a longer list the
      // second time and overrun the size just checked.
      const std::vector<gid_t> groups = GroupsOf(who);
      const DWORD n = static_cast<DWORD>(groups.size());
      // The SIDs start after the whole array of entries. With 64-bit pointers and two groups the
      // header is 8 + 2 * 16 = 40 bytes, the SIDs sit at offsets 40 and 56, and the total is 72.
      const DWORD header = static_cast<DWORD>(offsetof(TOKEN_GROUPS, Groups) + n * sizeof(SID_AND_ATTRIBUTES));
      DWORD needed = header;
      for (gid_t g : groups) needed += GroupSid(g).Size();
      if (!FitOrFail(needed, length, returnLength, info)) return FALSE;
      auto* list = reinterpret_cast<TOKEN_GROUPS*>(out);
      list->GroupCount = n;
      DWORD at = header;
      for (DWORD i = 0; i < n; ++i) {
        SidBuffer sid = GroupSid(groups[i]);
        memcpy(out + at, sid.bytes, sid.Size());
        list->Groups[i].Sid = out + at;
        list->Groups[i].Attributes = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
        at += sid.Size();
      }
      return TRUE;
    }
    case TokenPrivileges: {
      // Taken before the size is worked out, because the size depends on count, and a removal on
      // another thread between the check and the copy would make them disagree.
      std::lock_guard<std::mutex> hold(who.lock);
      who.BuildLocked();
      const DWORD needed =
          static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) + who.count * sizeof(LUID_AND_ATTRIBUTES));
      if (!FitOrFail(needed, length, returnLength, info)) return FALSE;
      auto* list = reinterpret_cast<TOKEN_PRIVILEGES*>(out);
      list->PrivilegeCount = who.count;
      for (DWORD i = 0; i < who.count; ++i) list->Privileges[i] = who.privileges[i];
      return TRUE;
    }
    case TokenStatistics: {
      if (!FitOrFail(sizeof(TOKEN_STATISTICS), length, returnLength, info)) return FALSE;
      std::lock_guard<std::mutex> hold(who.lock);
      who.BuildLocked();
      TOKEN_STATISTICS statistics;
      memset(&statistics, 0, sizeof statistics);
      statistics.TokenId.LowPart = who.tokenId;
      statistics.AuthenticationId.LowPart = who.logonId;
      // The largest signed 64-bit value, standing for a token that does not expire.
      statistics.ExpirationTime.QuadPart = 0x7FFFFFFFFFFFFFFFll;
      statistics.TokenType = token.Type();
      // The impersonation level carries meaning only for impersonation tokens; a primary token
      // reports SecurityAnonymous, the lowest level.
      statistics.ImpersonationLevel = token.Type() == TokenImpersonation ? SecurityImpersonation : SecurityAnonymous;
      statistics.GroupCount = static_cast<DWORD>(GroupsOf(who).size());
      // The count shrinks when privileges are removed, so it matches what TokenPrivileges would
      // list at the same moment.
      statistics.PrivilegeCount = who.count;
      memcpy(info, &statistics, sizeof statistics);
      return TRUE;
    }
  }
  // Reached for each information class without a case above. returnLength is left unwritten here.
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// The gate for handles given by callers: all the bits in access must have been granted when the
// handle was opened, not just some of them. An empty reference means failure, and for missing
// rights the last error is set here.
ObjectRef<TokenObject> ReferenceToken(HANDLE handle, DWORD access) {
  ObjectRef<TokenObject> token = ReferenceHandleAs<TokenObject>(handle, ObjectType::Token);
  if (token && (token->Access() & access) != access) {
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return token;
}

// The access asked for a new token handle: MAXIMUM_ALLOWED is taken as all access; anything beyond
// the token rights fails.
bool TokenAccess(DWORD& access) {
  // Runs before the widening below, so an unknown bit fails the request even when MAXIMUM_ALLOWED
  // is also present.
  if (access & ~TOKEN_ALL_ACCESS & ~0x02000000u) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (access & 0x02000000u) access = TOKEN_ALL_ACCESS;
  return true;
}

// A new handle to a token of the identity, or null with the last error set.
HANDLE NewTokenHandle(DWORD access, std::shared_ptr<Identity> identity, TOKEN_TYPE type) {
  auto* object = new (std::nothrow) TokenObject(access, std::move(identity), type);
  if (object == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = InsertHandle(object);
  // On success the handle takes over the reference the object was created with. On failure nobody
  // else holds it, so it must be released here or it would leak.
  if (handle == nullptr) object->Release();
  return handle;
}

// Makes the thread impersonate the identity (null: run as the process again).
bool Impersonate(HANDLE thread, const std::shared_ptr<Identity>& identity) {
  // Passing a null token takes off whatever the thread carried; both RevertToSelf and
  // SetThreadToken with a null token end here.
  if (!identity) return CarryThreadToken(thread, nullptr);
  // A fresh token object is made even though the caller has one: the thread's token must be of
  // impersonation type with full access, whatever the type and rights of the handle it came from.
  // The identity is shared, not copied.
  auto* object = new (std::nothrow) TokenObject(TOKEN_ALL_ACCESS, identity, TokenImpersonation);
  if (object == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  const bool carried = CarryThreadToken(thread, object);
  // Dropped on success as well as on failure, since this function keeps no use of the object after
  // handing it over.
  object->Release();
  return carried;
}

// Copies a text into a caller's buffer with the size rules of the account lookups.
bool Fits(const std::u16string& text, LPDWORD size) { return size != nullptr && *size > text.size(); }
// Call only after Fits has returned true, which guarantees room for the terminator copied here.
// The size written back leaves the terminator out, whereas the size reported on a short buffer
// includes it.
void Put(const std::u16string& text, LPWSTR buffer, LPDWORD size) {
  memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  *size = static_cast<DWORD>(text.size());
}

}  // namespace

unsigned long AccountSidLookupCount() { return g_sidLookups.load(std::memory_order_relaxed); }

// Returns the raw binary SID, not its S-1-... text. The string may hold zero bytes, so use its
// size() and not a C string length.
std::string UserSidBytes(uid_t uid) {
  SidBuffer sid = UserSid(uid);
  return std::string(reinterpret_cast<const char*>(sid.bytes), sid.Size());
}

std::string GroupSidBytes(gid_t gid) {
  SidBuffer sid = GroupSid(gid);
  return std::string(reinterpret_cast<const char*>(sid.bytes), sid.Size());
}

// The groups are stored as given and the gid is not added to them, so a caller who wants the
// primary group listed under TokenGroups must include it.
HANDLE NewLogonToken(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  auto identity = std::make_shared<Identity>();
  identity->uid = uid;
  identity->gid = gid;
  identity->groups = groups;
  // Token id and logon id are the same number here, the first being 0x10001. fetch_add alone makes
  // the numbers distinct between threads, so relaxed ordering suffices.
  identity->tokenId = identity->logonId = 0x10000u + g_nextTokenId.fetch_add(1, std::memory_order_relaxed);
  return NewTokenHandle(TOKEN_ALL_ACCESS, std::move(identity), TokenPrimary);
}

bool TokenUid(HANDLE token, uid_t& uid) {
  ObjectRef<TokenObject> object = ReferenceToken(token, TOKEN_QUERY);
  if (!object) return false;
  uid = object->Who().Uid();
  return true;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

// Accepts only the pseudo handle of the current process. The output is cleared before the other
// checks, so a caller that ignores the result finds null and not a stale handle.
BOOL WINAPI OpenProcessToken(HANDLE process, DWORD access, PHANDLE token) {
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  if (process != CurrentProcessPseudoHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!TokenAccess(access)) return FALSE;
  HANDLE handle = NewTokenHandle(access, TheProcessIdentity(), TokenPrimary);
  if (handle == nullptr) return FALSE;
  *token = handle;
  return TRUE;
}

BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, PHANDLE token) {
  (void)openAsSelf;  // the layer checks no access as the impersonated user, so both ways are alike
  if (token == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = nullptr;
  bool ok = false;
  // Two results are kept apart: ok is false when the thread could not be asked at all, while ok
  // with an empty reference means that the thread is not impersonating, which callers know as
  // ERROR_NO_TOKEN.
  ObjectRef<KernelObject> carried = CarriedThreadToken(thread, ok);
  if (!ok) return FALSE;
  if (!carried) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  if (!TokenAccess(access)) return FALSE;
  // The cast relies on Impersonate, which gives threads nothing but TokenObject instances.
  auto* held = static_cast<TokenObject*>(carried.Get());
  // The new handle gets the rights asked for here, not the full access of the carried token, but
  // shares its identity, so privilege changes made through it reach the thread's token.
  HANDLE handle = NewTokenHandle(access, held->Shared(), TokenImpersonation);
  if (handle == nullptr) return FALSE;
  *token = handle;
  return TRUE;
}

BOOL WINAPI SetThreadToken(PHANDLE thread, HANDLE token) {
  // A null pointer means the calling thread; otherwise the handle it points to is used.
  HANDLE target = thread != nullptr ? *thread : CurrentThreadPseudoHandle();
  if (token == nullptr) return Impersonate(target, nullptr) ? TRUE : FALSE;
  ObjectRef<TokenObject> object = ReferenceToken(token, TOKEN_IMPERSONATE);
  if (!object) return FALSE;
  // A primary token is refused here, unlike in ImpersonateLoggedOnUser, which accepts either type
  // because Impersonate builds the impersonation token itself.
  if (object->Type() != TokenImpersonation) {
    SetLastError(ERROR_BAD_TOKEN_TYPE);
    return FALSE;
  }
  return Impersonate(target, object->Shared()) ? TRUE : FALSE;
}

BOOL WINAPI RevertToSelf() { return Impersonate(CurrentThreadPseudoHandle(), nullptr) ? TRUE : FALSE; }

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token) {
  ObjectRef<TokenObject> object = ReferenceToken(token, TOKEN_QUERY | TOKEN_DUPLICATE);
  if (!object) return FALSE;
  return Impersonate(CurrentThreadPseudoHandle(), object->Shared()) ? TRUE : FALSE;
}

BOOL WINAPI GetTokenInformation(HANDLE handle, TOKEN_INFORMATION_CLASS infoClass, LPVOID info, DWORD length,
                                PDWORD returnLength) {
  ObjectRef<TokenObject> token = ReferenceToken(handle, TOKEN_QUERY);
  if (!token) return FALSE;
  return TokenInformation(*token.Get(), infoClass, info, length, returnLength);
}

// Applies changes in order to the identity's shared list, all under one lock. A TRUE result does
// not mean that everything was granted: callers must also check the last error for
// ERROR_NOT_ALL_ASSIGNED.
BOOL WINAPI AdjustTokenPrivileges(HANDLE handle, BOOL disableAll, PTOKEN_PRIVILEGES newState, DWORD bufferLength,
                                  PTOKEN_PRIVILEGES previousState, PDWORD returnLength) {
  ObjectRef<TokenObject> object = ReferenceToken(handle, TOKEN_ADJUST_PRIVILEGES);
  if (!object) return FALSE;
  if (!disableAll && newState == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Identity& token = object->Who();
  std::lock_guard<std::mutex> hold(token.lock);
  token.BuildLocked();
  // The old state is saved before any change, and a short buffer returns before any change too, so
  // that failure leaves the token as it was.
  if (previousState != nullptr) {
    // The whole list is returned, not only the entries about to change. With five privileges that
    // is 4 + 5 * 12 = 64 bytes.
    const DWORD needed =
        static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) + token.count * sizeof(LUID_AND_ATTRIBUTES));
    if (returnLength) *returnLength = needed;
    if (bufferLength < needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    previousState->PrivilegeCount = token.count;
    for (DWORD i = 0; i < token.count; ++i) previousState->Privileges[i] = token.privileges[i];
  }
  bool allAssigned = true;
  // With disableAll set, newState is not read and may be null. Entries stay in the list and can be
  // enabled again later.
  if (disableAll) {
    for (DWORD i = 0; i < token.count; ++i) token.privileges[i].Attributes &= ~SE_PRIVILEGE_ENABLED;
  } else {
    for (DWORD n = 0; n < newState->PrivilegeCount; ++n) {
      const LUID_AND_ATTRIBUTES& change = newState->Privileges[n];
      // An index equal to count serves as "not found", since valid indexes are below it.
      DWORD at = token.count;
      for (DWORD i = 0; i < token.count; ++i) {
        if (token.privileges[i].Luid.LowPart == change.Luid.LowPart &&
            token.privileges[i].Luid.HighPart == change.Luid.HighPart)
          at = i;
      }
      if (at == token.count) {
        allAssigned = false;
        // An unknown privilege does not stop the rest; the remaining changes are still applied and
        // the miss is reported through the last error.
        continue;
      }
      // Tested first, so removal wins when both flags are set. Closing the gap keeps the entries
      // contiguous, and since nothing adds to the list after it is built, the removal is permanent
      // for this identity.
      if (change.Attributes & SE_PRIVILEGE_REMOVED) {
        for (DWORD i = at + 1; i < token.count; ++i) token.privileges[i - 1] = token.privileges[i];
        --token.count;
      } else if (change.Attributes & SE_PRIVILEGE_ENABLED) {
        token.privileges[at].Attributes |= SE_PRIVILEGE_ENABLED;
      } else {
        token.privileges[at].Attributes &= ~SE_PRIVILEGE_ENABLED;
      }
    }
  }
  // Set on full success as well, because callers tell the two outcomes apart only by this value
  // and an older error would mislead them.
  SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

BOOL WINAPI LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, PLUID luid) {
  if (name == nullptr || luid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsLocalSystemName(systemName)) {
    SetLastError(ERROR_BAD_NETPATH);
    return FALSE;
  }
  const PrivilegeInfo* info = FindPrivilege(name);
  if (info == nullptr) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  luid->LowPart = info->value;
  luid->HighPart = 0;
  return TRUE;
}

BOOL WINAPI LookupPrivilegeValueA(LPCSTR systemName, LPCSTR name, PLUID luid) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string wideName = Utf8ToUtf16(name);
  // The separate null test below keeps a null system name null instead of passing on an empty
  // string. Both wide strings are locals so that their c_str() pointers last through the call.
  const std::u16string wideSystem = systemName != nullptr ? Utf8ToUtf16(systemName) : std::u16string();
  return LookupPrivilegeValueW(systemName != nullptr ? wideSystem.c_str() : nullptr, wideName.c_str(), luid);
}

BOOL WINAPI LookupPrivilegeDisplayNameW(LPCWSTR systemName, LPCWSTR name, LPWSTR displayName, LPDWORD size,
                                        LPDWORD languageId) {
  if (name == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsLocalSystemName(systemName)) {
    SetLastError(ERROR_BAD_NETPATH);
    return FALSE;
  }
  const PrivilegeInfo* info = FindPrivilege(name);
  if (info == nullptr) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  const std::u16string text(info->display);
  // "Debug programs" has 14 characters, so a size of 14 fails and asks for 15, terminator
  // included. On success the size becomes 14.
  if (displayName == nullptr || *size <= text.size()) {
    *size = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  Put(text, displayName, size);
  if (languageId) *languageId = 0x0409;  // English (United States)
  return TRUE;
}

BOOL WINAPI LookupAccountSidW(LPCWSTR systemName, PSID sid, LPWSTR name, LPDWORD nameSize, LPWSTR domain,
                              LPDWORD domainSize, PSID_NAME_USE use) {
  // Counted before any check, so failed calls are included in the tally.
  g_sidLookups.fetch_add(1, std::memory_order_relaxed);
  if (sid == nullptr || !IsValidSid(sid) || nameSize == nullptr || domainSize == nullptr) {
    SetLastError(sid != nullptr && !IsValidSid(sid) ? ERROR_INVALID_SID : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsLocalSystemName(systemName)) {
    SetLastError(ERROR_BAD_NETPATH);
    return FALSE;
  }
  DWORD id = 0;
  std::string account;
  std::u16string domainText = ComputerNetBiosName();
  // Doubles as the "not found" marker: a SID of a known shape whose uid or gid has no account
  // keeps this value and ends in ERROR_NONE_MAPPED, just like an unknown shape.
  SID_NAME_USE kind = SidTypeUnknown;
  switch (Classify(static_cast<const BYTE*>(sid), id)) {
    case SidKind::User:
      if (UserNameOfUid(static_cast<uid_t>(id), account)) kind = SidTypeUser;
      break;
    case SidKind::Group:
      if (GroupNameOfGid(static_cast<gid_t>(id), account)) kind = SidTypeAlias;
      break;
    case SidKind::Everyone:
      account = "Everyone";
      domainText.clear();
      kind = SidTypeWellKnownGroup;
      break;
    case SidKind::System:
      account = "SYSTEM";
      domainText = u"NT AUTHORITY";
      kind = SidTypeWellKnownGroup;
      break;
    case SidKind::Unknown:
      break;
  }
  if (kind == SidTypeUnknown) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  const std::u16string nameText = Utf8ToUtf16(account);
  // Both sizes are reported if either buffer is missing or short, so one retry is enough. An empty
  // domain, as for Everyone, still needs a size of at least 1 for its terminator.
  if (name == nullptr || domain == nullptr || !Fits(nameText, nameSize) || !Fits(domainText, domainSize)) {
    *nameSize = static_cast<DWORD>(nameText.size() + 1);
    *domainSize = static_cast<DWORD>(domainText.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  Put(nameText, name, nameSize);
  Put(domainText, domain, domainSize);
  if (use) *use = kind;
  return TRUE;
}

BOOL WINAPI LookupAccountNameW(LPCWSTR systemName, LPCWSTR accountName, PSID sid, LPDWORD sidSize, LPWSTR domain,
                               LPDWORD domainSize, PSID_NAME_USE use) {
  if (accountName == nullptr || sidSize == nullptr || domainSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsLocalSystemName(systemName)) {
    SetLastError(ERROR_BAD_NETPATH);
    return FALSE;
  }
  std::u16string full(accountName);
  std::u16string given;  // the domain part, when one was given
  // Splits at the first backslash: "NT AUTHORITY\SYSTEM" gives the domain "NT AUTHORITY" and the
  // name "SYSTEM". A name without a backslash may match any of the branches below.
  const size_t slash = full.find(u'\\');
  bool hasDomain = slash != std::u16string::npos;
  if (hasDomain) {
    given = full.substr(0, slash);
    full = full.substr(slash + 1);
  }
  const std::u16string computer = ComputerNetBiosName();
  SidBuffer found = MakeSid(0, {});
  std::u16string domainText = computer;
  SID_NAME_USE kind = SidTypeUnknown;
  // The built-in names are tried before the account database, so a local account called "system"
  // does not hide the well-known one when no domain is given.
  if (EqualNoCase(full, u"SYSTEM") && (!hasDomain || EqualNoCase(given, u"NT AUTHORITY"))) {
    found = MakeSid(5, {18});
    domainText = u"NT AUTHORITY";
    kind = SidTypeWellKnownGroup;
  } else if (EqualNoCase(full, u"Everyone") && (!hasDomain || given.empty())) {
    found = MakeSid(1, {0});
    domainText.clear();
    kind = SidTypeWellKnownGroup;
  } else if (!full.empty() && (!hasDomain || EqualNoCase(given, computer) || given == u".")) {
    const std::string name = Utf16ToUtf8(std::u16string_view(full));
    uid_t uid;
    gid_t gid;
    std::string ignored;
    // Users are tried before groups. Many systems give a user a group of the same name, and such a
    // name resolves to the user.
    if (UserOfName(name, uid, ignored)) {
      found = UserSid(uid);
      kind = SidTypeUser;
    } else if (GroupOfName(name, gid)) {
      found = GroupSid(gid);
      kind = SidTypeAlias;
    }
  }
  if (kind == SidTypeUnknown) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  if (sid == nullptr || domain == nullptr || *sidSize < found.Size() || !Fits(domainText, domainSize)) {
    *sidSize = found.Size();
    *domainSize = static_cast<DWORD>(domainText.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(sid, found.bytes, found.Size());
  *sidSize = found.Size();
  Put(domainText, domain, domainSize);
  if (use) *use = kind;
  return TRUE;
}

// The size written on success counts the terminator, unlike the account lookups that go through
// Put: "root" gives 5 here, and 4 there.
BOOL WINAPI GetUserNameW(LPWSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name;
  if (!UserNameOfUid(geteuid(), name)) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  const std::u16string text = Utf8ToUtf16(name);
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, text.c_str(), needed * sizeof(char16_t));
  *size = needed;
  return TRUE;
}

// Looks at the first two bytes only and cannot know how large the memory behind the pointer is, so
// the caller must ensure that the sub-authorities counted there exist.
BOOL WINAPI IsValidSid(PSID sid) {
  if (sid == nullptr) return FALSE;
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return bytes[0] == SID_REVISION && bytes[1] <= SID_MAX_SUB_AUTHORITIES ? TRUE : FALSE;
}

DWORD WINAPI GetLengthSid(PSID sid) {
  if (!IsValidSid(sid)) return 0;
  return 8u + 4u * static_cast<const BYTE*>(sid)[1];
}

BOOL WINAPI EqualSid(PSID a, PSID b) {
  if (!IsValidSid(a) || !IsValidSid(b)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // Clears the error so that FALSE for two different SIDs can be told from FALSE for an invalid
  // one.
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetLengthSid(a);
  // Lengths are compared first, so memcmp does not read past the shorter SID.
  return length == GetLengthSid(b) && memcmp(a, b, length) == 0 ? TRUE : FALSE;
}

BOOL WINAPI CopySid(DWORD length, PSID destination, PSID source) {
  if (!IsValidSid(source)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  const DWORD needed = GetLengthSid(source);
  if (destination == nullptr || length < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // memmove, unlike memcpy, allows the two SIDs to overlap.
  memmove(destination, source, needed);
  return TRUE;
}

PSID_IDENTIFIER_AUTHORITY WINAPI GetSidIdentifierAuthority(PSID sid) {
  if (!IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  // Points into the caller's SID, not at a copy: it is valid only as long as that SID, and writing
  // through it changes the SID.
  return reinterpret_cast<PSID_IDENTIFIER_AUTHORITY>(static_cast<BYTE*>(sid) + 2);
}

PUCHAR WINAPI GetSidSubAuthorityCount(PSID sid) {
  if (!IsValidSid(sid)) {
    SetLastError(ERROR_INVALID_SID);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<BYTE*>(sid) + 1;
}

PDWORD WINAPI GetSidSubAuthority(PSID sid, DWORD index) {
  // An index past the last sub-authority is reported with the same error as a malformed SID. With
  // a count of 2, only 0 and 1 are accepted.
  if (!IsValidSid(sid) || index >= static_cast<const BYTE*>(sid)[1]) {
    SetLastError(ERROR_INVALID_SID);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<PDWORD>(static_cast<BYTE*>(sid) + 8 + 4 * index);
}

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0, DWORD sub1,
                                     DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7,
                                     PSID* sid) {
  if (authority == nullptr || sid == nullptr || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
  // Always room for eight sub-authorities, 40 bytes, whatever the count. The memory must go back
  // through FreeSid, whose delete[] matches this allocation.
  BYTE* bytes = new (std::nothrow) BYTE[8 + 4 * 8];
  if (bytes == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  bytes[0] = SID_REVISION;
  bytes[1] = count;
  memcpy(bytes + 2, authority->Value, 6);
  // Only the first count values are stored; the other arguments are ignored, and GetLengthSid does
  // not cover the bytes left after them.
  memcpy(bytes + 8, subs, 4u * count);
  *sid = bytes;
  return TRUE;
}

// Takes only SIDs from AllocateAndInitializeSid; one in a token information buffer or on the stack
// must not be passed. Null is harmless, as delete[] ignores it.
PVOID WINAPI FreeSid(PSID sid) {
  delete[] static_cast<BYTE*>(sid);
  return nullptr;
}

}  // extern "C"
