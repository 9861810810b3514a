// The machine's identity and its accounts inside the layer: what the security, network-management
// and system-information calls share.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plat/types.h"

namespace QivPlat {

// The first three 32-bit words of /etc/machine-id (0 each when it cannot be read), read once.
const uint32_t* MachineWords();

// The computer's NetBIOS name: the host name up to its first dot, upper case, at most 15 characters.
std::u16string ComputerNetBiosName();
// The host name up to its first dot, and what follows that dot (empty without one).
std::string HostName();
std::string HostDomain();

// Account entries; false when there is none.
bool UserNameOfUid(uid_t uid, std::string& name);
bool UserOfName(const std::string& name, uid_t& uid, std::string& fullName);
bool GroupNameOfGid(gid_t gid, std::string& name);
bool GroupOfName(const std::string& name, gid_t& gid);

// The bytes of the SIDs of a user and a group, as plat/security.h forms them.
std::string UserSidBytes(uid_t uid);
std::string GroupSidBytes(gid_t gid);

// A primary token of a logged-on account (all token rights), or null with the last error set.
HANDLE NewLogonToken(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);
// The user id a token stands for; false (with the last error) when the handle is no token or lacks
// TOKEN_QUERY.
bool TokenUid(HANDLE token, uid_t& uid);

// Account, domain and computer names compare without case in the ASCII letters, as Windows does.
inline bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace QivPlat
