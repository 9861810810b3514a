// The machine's identity and its accounts inside the layer: what the security, network-management
// and system-information calls share.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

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

}  // namespace QivPlat
