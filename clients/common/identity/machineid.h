// The machine's name for this client: a MAC address chosen once among the network adapters and kept
// per user while that adapter exists, and the client description that the HTTP layer sends as its
// user agent.
#pragma once

#include "clients/common/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

using QivGuiBase::AnsiStr;
using MACTextStore = QivGuiBase::Store<AnsiStr, const AnsiStr&>;

// The key of the stored choice (value "MACAddress"): a fixed path without a scope subkey, because
// every product scope of the user names the machine alike.
inline constexpr const char* kMACAddressKey = "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\BaseSettings";
inline constexpr const char* kMACAddressValue = "MACAddress";

// The machine's MAC address ("00-1A-2B-3C-4D-5E"); empty when no adapter qualifies. Kept for the
// process once it is not empty, so an empty answer is looked for again at the next call.
CXCOMMON_API AnsiStr GetMACAddress();
// The first adapter, addresses and descriptions paired by position, that is no virtual, tunnel or
// filter adapter and has a universally administered address; empty when none is.
CXCOMMON_API AnsiStr ChooseMACAddress(const MACTextStore& addresses, const MACTextStore& descriptions);
// The stored address while any adapter still has it, else a new choice (operational adapters first),
// which is stored; the cache of GetMACAddress is neither read nor written.
CXCOMMON_API AnsiStr LookUpMACAddress();

// What the client description names of the machine.
struct ClientPlatform {
  AnsiStr systemName;
  unsigned major = 0;
  unsigned minor = 0;
  unsigned build = 0;
  AnsiStr versionDescription;
  AnsiStr processorName;
  bool installedInProgramFolder = false;
};
// The product, its version and the platform, as in "Quendrix CMIS Client/23.0.3.4 (Windows 11
// 10.0.22631; AMD64(6/158/10); 64 Bit Process)".
CXCOMMON_API AnsiStr BuildClientDescription(const ClientPlatform& platform);
// The description of this machine and process.
CXCOMMON_API AnsiStr GetClientDescription();

// The host of a server address: what lies between the scheme's "//" (or the start) and the next
// "/", "?" or "#", after any user information ("user:password@"), URL-decoded.
CXCOMMON_API AnsiStr GetServerHost(const AnsiStr& address);

// Whether the program runs from the Program Files folder in a per-user product scope. The installer
// work answers it; until then the client never counts as installed there.
CXCOMMON_API bool IsInstalledInProgramFolder();

}  // namespace CXCommon
