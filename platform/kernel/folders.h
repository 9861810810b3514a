// The host directories behind the Windows shell's folders: the user's from the XDG directories, the
// machine's from one machine-wide folder (QIVPLAT_COMMON, else /var/lib/qivplat), which tests move.
#pragma once

#include <string>
#include <string_view>

namespace QivPlat {

// The machine-wide folder (the common folders, the Windows and system directories live below it).
std::string CommonFolder();
// The user's home (HOME, else the account's directory); empty when there is none.
std::string UserHome();
// The Windows value of USERPROFILE or ALLUSERSPROFILE while the environment lacks it; false for any
// other name or when the folder has no Windows path.
bool DefaultProfileVariable(std::string_view name, std::string& value);

}  // namespace QivPlat
