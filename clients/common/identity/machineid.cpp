// The machine identity: see machineid.h.
#include "clients/common/identity/machineid.h"

#include <cstring>
#include <string>

#include "clients/scope/kt/scope.h"
#include "plat/sync.h"

namespace CXCommon {
namespace {

using QivGuiBase::Account;
using QivGuiBase::Registry;

// Made on first use and never destroyed: threads still asking at process exit find it intact.
struct MACCache {
  CRITICAL_SECTION lock;
  AnsiStr address;
  MACCache() { InitializeCriticalSection(&lock); }
};

MACCache& TheCache() {
  static MACCache* cache = new MACCache;
  return *cache;
}

// Exact, case-sensitive.
bool Contains(const AnsiStr& text, const char* part) { return std::strstr(text.GetStr(), part) != nullptr; }
bool Same(const AnsiStr& a, const char* b) { return std::strcmp(a.GetStr(), b) == 0; }

bool IsSkippedDescription(const AnsiStr& description) {
  static const char* const kSkipped[] = {
      "VMware Virtual", "VirtualBox",  "WAN Miniport",   "RAS Async", "WFP LightWeight Filter", "QoS Packet Scheduler",
      "Teredo Tunneling", "VPN Adapter", "Juniper Network", "Internet Sharing Device", "Parallels Virtual",
  };
  for (const char* part : kSkipped)
    if (Contains(description, part)) return true;
  return false;
}

bool IsLocallyAdministered(const AnsiStr& address) {
  if (address.GetLen() < 2) return false;
  switch (address[1]) {
    case '2': case '3': case '6': case '7': case 'A': case 'B': case 'E': case 'F':
      return true;
    default:
      return false;
  }
}

AnsiStr Choose(bool onlyOperational) {
  MACTextStore addresses, descriptions;
  if (!Account::GetMACAddresses(addresses, descriptions, onlyOperational)) return AnsiStr("");
  return ChooseMACAddress(addresses, descriptions);
}

}  // namespace

AnsiStr ChooseMACAddress(const MACTextStore& addresses, const MACTextStore& descriptions) {
  for (unsigned i = 1; i <= addresses.GetCount(); ++i) {
    const AnsiStr address = addresses.GetValue(i);
    if (address.GetLen() == 0) continue;
    const AnsiStr description = i <= descriptions.GetCount() ? descriptions.GetValue(i) : AnsiStr("");
    // Paravirtual adapters of these hypervisors are the machine's only real link.
    if (Contains(description, "Citrix PV Ethernet Adapter") || Contains(description, "Red Hat VirtIO Ethernet Adapter"))
      return address;
    if (IsLocallyAdministered(address)) continue;
    if (address.GetLen() > 7 && std::strncmp(address.GetStr(), "00-00-00", 8) == 0) continue;
    if (Same(address, "00-53-45-00-00-00") || Same(address, "80-00-60-0F-E8-00")) continue;
    if (IsSkippedDescription(description)) continue;
    return address;
  }
  return AnsiStr("");
}

AnsiStr LookUpMACAddress() {
  const Registry key{AnsiStr(kMACAddressKey)};
  const AnsiStr stored = key.Read(AnsiStr(""), AnsiStr(kMACAddressValue), AnsiStr(""));
  if (stored.GetLen() > 0) {
    MACTextStore all;
    MACTextStore names;
    if (Account::GetMACAddresses(all, names, false))
      for (unsigned i = 1; i <= all.GetCount(); ++i)
        if (Same(all.GetValue(i), stored.GetStr())) return stored;
  }
  AnsiStr chosen = Choose(true);
  if (chosen.GetLen() == 0) chosen = Choose(false);
  key.Write(AnsiStr(""), AnsiStr(kMACAddressValue), chosen);
  return chosen;
}

AnsiStr GetMACAddress() {
  MACCache& cache = TheCache();
  EnterCriticalSection(&cache.lock);
  if (cache.address.GetLen() == 0) cache.address = LookUpMACAddress();
  const AnsiStr result = cache.address;
  LeaveCriticalSection(&cache.lock);
  return result;
}

AnsiStr BuildClientDescription(const ClientPlatform& platform) {
  AnsiStr text(scope_dispname_full);
  if (platform.installedInProgramFolder) text += " Grandline";
  text += " CMIS Client/23.0.3.4 (";
  text += platform.systemName;
  if (platform.major != 0)
    text += QivGuiBase::FmtArgs(" %u.%u.%u", platform.major, platform.minor, platform.build);
  if (platform.versionDescription.GetLen() > 0) text += "; " + platform.versionDescription;
  if (platform.processorName.GetLen() > 0) text += "; " + platform.processorName;
  text += "; 64 Bit Process)";
  return text;
}

AnsiStr GetClientDescription() {
  using QivGuiBase::System;
  ClientPlatform platform;
  platform.systemName = System::GetName();
  platform.major = System::GetVersionMajor();
  platform.minor = System::GetVersionMinor();
  platform.build = System::GetBuildNumber();
  platform.versionDescription = System::GetVersionDescription();
  platform.processorName = System::GetProcessorName();
  platform.installedInProgramFolder = IsInstalledInProgramFolder();
  return BuildClientDescription(platform);
}

AnsiStr GetServerHost(const AnsiStr& address) {
  const std::string text(address.GetStr(), address.GetLen());
  size_t start = text.find("//");
  start = start == std::string::npos ? 0 : start + 2;
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string::npos) end = text.size();
  std::string authority = text.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  return QivGuiBase::UnEscapeURL(AnsiStr(authority.c_str()));
}

bool IsInstalledInProgramFolder() { return false; }

}  // namespace CXCommon
