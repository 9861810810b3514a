// URL security zones over the registry's zone map: see plat/urlzone.h.
#include "plat/urlzone.h"

#include <arpa/inet.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "kernel/text.h"
#include "plat/error.h"
#include "plat/registry.h"

namespace QivPlat {
namespace {

constexpr const char16_t kZoneMap[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";
constexpr const char16_t kZones[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\";

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool ReadDword(HKEY root, const std::u16string& path, const std::u16string& name, DWORD& value) {
  DWORD size = sizeof value;
  DWORD type = 0;
  return RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_REG_DWORD, &type, &value, &size) == ERROR_SUCCESS;
}

bool ReadText(HKEY root, const std::u16string& path, const std::u16string& name, std::u16string& value) {
  char16_t buffer[256] = {};
  DWORD size = sizeof buffer - sizeof(char16_t);
  DWORD type = 0;
  if (RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_REG_SZ, &type, buffer, &size) != ERROR_SUCCESS) return false;
  value = buffer;
  return true;
}

// The zone an entry key names for the scheme ("*" for any scheme).
bool EntryZone(HKEY root, const std::u16string& path, const std::u16string& scheme, DWORD& zone) {
  return ReadDword(root, path, scheme, zone) || ReadDword(root, path, u"*", zone);
}

// One part of a range: "*", "low-high" or a number.
bool PartMatches(const std::string& pattern, unsigned value) {
  if (pattern == "*") return true;
  const size_t dash = pattern.find('-');
  char* end = nullptr;
  if (dash == std::string::npos) {
    const unsigned long exact = std::strtoul(pattern.c_str(), &end, 10);
    return end != pattern.c_str() && *end == '\0' && exact == value;
  }
  const std::string lowText = pattern.substr(0, dash), highText = pattern.substr(dash + 1);
  const unsigned long low = std::strtoul(lowText.c_str(), &end, 10);
  if (end == lowText.c_str() || *end != '\0') return false;
  const unsigned long high = std::strtoul(highText.c_str(), &end, 10);
  if (end == highText.c_str() || *end != '\0') return false;
  return value >= low && value <= high;
}

bool RangeMatches(const std::string& range, const in_addr& address) {
  const uint32_t host = ntohl(address.s_addr);
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = range.find('.', at);
    if ((dot == std::string::npos) != (part == 3)) return false;
    const std::string piece = range.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (!PartMatches(piece, (host >> (8 * (3 - part))) & 0xFF)) return false;
    at = dot + 1;
  }
  return true;
}

bool MappedZone(HKEY root, const std::string& host, const std::u16string& scheme, DWORD& zone) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
    const std::u16string ranges = std::u16string(kZoneMap) + u"\\Ranges";
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, ranges.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    bool found = false;
    for (DWORD index = 0; !found && index < 10000; ++index) {
      char16_t name[256] = {};
      DWORD length = 255;
      if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      const std::u16string path = ranges + u"\\" + name;
      std::u16string range;
      if (ReadText(root, path, u":Range", range) && RangeMatches(Utf16ToUtf8(range), address))
        found = EntryZone(root, path, scheme, zone);
    }
    RegCloseKey(key);
    return found;
  }
  // The host, then each parent domain.
  for (size_t at = 0; at != std::string::npos && at < host.size();) {
    const std::u16string path = std::u16string(kZoneMap) + u"\\Domains\\" + Utf8ToUtf16(host.substr(at));
    if (EntryZone(root, path, scheme, zone)) return true;
    const size_t dot = host.find('.', at);
    at = dot == std::string::npos ? std::string::npos : dot + 1;
  }
  return false;
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// Scheme and host of a URL; false when it has neither.
bool SplitUrl(const std::string& url, std::string& scheme, std::string& host) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  scheme = Lower(url.substr(0, colon));
  if (url.compare(colon, 3, "://") != 0) {
    host.clear();
    return true;
  }
  size_t begin = colon + 3;
  size_t end = url.find_first_of("/?#", begin);
  std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  host = Lower(host);
  return true;
}

DWORD DefaultPolicy(DWORD zone, DWORD action) {
  if (action == URLACTION_CREDENTIALS_USE) {
    if (zone == URLZONE_LOCAL_MACHINE) return URLPOLICY_CREDENTIALS_SILENT_LOGON_OK;
    return zone == URLZONE_UNTRUSTED ? URLPOLICY_CREDENTIALS_ANONYMOUS_ONLY : URLPOLICY_CREDENTIALS_CONDITIONAL_PROMPT;
  }
  if (action == URLACTION_CLIENT_CERT_PROMPT) return zone <= URLZONE_TRUSTED ? 0u : 3u;
  return 0u;
}

template <class Interface>
class Counted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() = default;

 private:
  std::atomic<ULONG> references_{1};
};

class SecurityManager final : public Counted<IInternetSecurityManager> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IInternetSecurityManager) return E_NOINTERFACE;
    *object = static_cast<IInternetSecurityManager*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MapUrlToZone(LPCWSTR url, DWORD* zone, DWORD) override {
    if (url == nullptr || zone == nullptr) return E_INVALIDARG;
    *zone = URLZONE_INTERNET;
    std::string scheme, host;
    if (!SplitUrl(Utf16ToUtf8(url), scheme, host)) return E_INVALIDARG;
    if (scheme == "file") {
      *zone = URLZONE_LOCAL_MACHINE;
      return S_OK;
    }
    const std::u16string schemeName = Utf8ToUtf16(scheme);
    DWORD mapped = 0;
    if (!host.empty() && (MappedZone(HKEY_CURRENT_USER, host, schemeName, mapped) ||
                          MappedZone(HKEY_LOCAL_MACHINE, host, schemeName, mapped)) &&
        mapped <= URLZONE_UNTRUSTED) {
      *zone = mapped;
      return S_OK;
    }
    if (IsLoopback(host) || (!host.empty() && host.find('.') == std::string::npos && host.find(':') == std::string::npos))
      *zone = URLZONE_INTRANET;
    return S_OK;
  }
};

class ZoneManager final : public Counted<IInternetZoneManagerEx> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IInternetZoneManager && riid != IID_IInternetZoneManagerEx)
      return E_NOINTERFACE;
    *object = static_cast<IInternetZoneManagerEx*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetZoneActionPolicy(DWORD zone, DWORD action, BYTE* policy, DWORD size,
                                                URLZONEREG where) override {
    return GetZoneActionPolicyEx(zone, action, policy, size, where, 0);
  }
  HRESULT STDMETHODCALLTYPE GetZoneActionPolicyEx(DWORD zone, DWORD action, BYTE* policy, DWORD size,
                                                  URLZONEREG where, DWORD) override {
    if (policy == nullptr || size < sizeof(DWORD) || zone > URLZONE_UNTRUSTED) return E_INVALIDARG;
    char name[16];
    std::snprintf(name, sizeof name, "%X", static_cast<unsigned>(action));
    const std::u16string path = std::u16string(kZones) + Utf8ToUtf16(std::to_string(zone));
    const std::u16string value = Utf8ToUtf16(name);
    DWORD found = 0;
    const bool user = where != URLZONEREG_HKLM && ReadDword(HKEY_CURRENT_USER, path, value, found);
    if (!user && !(where != URLZONEREG_HKCU && ReadDword(HKEY_LOCAL_MACHINE, path, value, found)))
      found = DefaultPolicy(zone, action);
    *reinterpret_cast<DWORD*>(policy) = found;
    return S_OK;
  }
};

}  // namespace
}  // namespace QivPlat

extern "C" {

HRESULT WINAPI CoInternetCreateSecurityManager(IServiceProvider*, IInternetSecurityManager** manager, DWORD) {
  if (manager == nullptr) return E_POINTER;
  *manager = new (std::nothrow) QivPlat::SecurityManager;
  return *manager != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT WINAPI CoInternetCreateZoneManager(IServiceProvider*, IInternetZoneManager** manager, DWORD) {
  if (manager == nullptr) return E_POINTER;
  *manager = new (std::nothrow) QivPlat::ZoneManager;
  return *manager != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // extern "C"
