// URL security zones over the registry's zone map: see plat/urlzone.h.
#include "plat/urlzone.h"

#include <arpa/inet.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "kernel/text.h"
#include "plat/error.h"
#include "plat/registry.h"

namespace QivPlat {
namespace {

// Maps URLs to security zones and zones to action policies, reading both from the registry and
// using built-in rules where it holds nothing. MapUrlToZone splits the URL and asks MappedZone
// under the user's root, then under the machine's. SetZoneMapping goes through ParsePattern into
// EditMapping, which reads and writes the user's root alone, and GetZoneMappings hands the result
// of ListMappings out in a StringList. ZoneManager reads action values below the Zones key and
// falls back to DefaultPolicy. The two managers cache nothing, so a call sees the registry as it
// stands at that moment.
constexpr const char16_t kZoneMap[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";
// Ends in a backslash, unlike kZoneMap, because the zone number is appended straight to it.
constexpr const char16_t kZones[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\";

// Folds only A to Z, without a locale, so the bytes of non-ASCII UTF-8 characters pass unchanged.
// Hosts and patterns are compared byte for byte, so both sides must have gone through here.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A missing key, a missing value and a value of another type all give false, as RRF_RT_REG_DWORD
// refuses other types. Callers must test the result before they use value.
bool ReadDword(HKEY root, const std::u16string& path, const std::u16string& name, DWORD& value) {
  DWORD size = sizeof value;
  DWORD type = 0;
  return RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_REG_DWORD, &type, &value, &size) == ERROR_SUCCESS;
}

bool ReadText(HKEY root, const std::u16string& path, const std::u16string& name, std::u16string& value) {
  char16_t buffer[256] = {};
  // One character of the zeroed buffer is held back from the size offered, so the text ends in a
  // terminator even when the rest is filled.
  DWORD size = sizeof buffer - sizeof(char16_t);
  DWORD type = 0;
  if (RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_REG_SZ, &type, buffer, &size) != ERROR_SUCCESS) return false;
  value = buffer;
  return true;
}

// The zone an entry key names for the scheme ("*" for any scheme).
bool EntryZone(HKEY root, const std::u16string& path, const std::u16string& scheme, DWORD& zone) {
  // The exact scheme beats "*" in the same key: with https = 2 and * = 4, an https URL gets 2 and
  // an http URL gets 4.
  return ReadDword(root, path, scheme, zone) || ReadDword(root, path, u"*", zone);
}

// One part of a range: "*", "low-high" or a number.
bool PartMatches(const std::string& pattern, unsigned value) {
  if (pattern == "*") return true;
  const size_t dash = pattern.find('-');
  char* end = nullptr;
  if (dash == std::string::npos) {
    const unsigned long exact = std::strtoul(pattern.c_str(), &end, 10);
    // end must have moved and must stand on the terminator, so an empty text and "12a" both match
    // nothing.
    return end != pattern.c_str() && *end == '\0' && exact == value;
  }
  // Splits at the first dash, and both ends belong to the range: "1-9" takes 9 but not 10. In
  // "1-2-3" the high text is "2-3", which the terminator check refuses.
  const std::string lowText = pattern.substr(0, dash), highText = pattern.substr(dash + 1);
  const unsigned long low = std::strtoul(lowText.c_str(), &end, 10);
  if (end == lowText.c_str() || *end != '\0') return false;
  const unsigned long high = std::strtoul(highText.c_str(), &end, 10);
  if (end == highText.c_str() || *end != '\0') return false;
  return value >= low && value <= high;
}

bool RangeMatches(const std::string& range, const in_addr& address) {
  // In host byte order the first written part is the top byte, so part 0 is reached by a shift of
  // 24 and part 3 by a shift of 0.
  const uint32_t host = ntohl(address.s_addr);
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t dot = range.find('.', at);
    // A dot must follow each of the first three parts and none may follow the fourth, so ranges of
    // three or five parts never match.
    if ((dot == std::string::npos) != (part == 3)) return false;
    const std::string piece = range.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
    if (!PartMatches(piece, (host >> (8 * (3 - part))) & 0xFF)) return false;
    at = dot + 1;
  }
  return true;
}

// Keeps empty labels: "a..b" gives "a", "" and "b", and an empty host gives one empty label.
// ParsePattern needs them to refuse such hosts.
std::vector<std::string> SplitLabels(const std::string& host) {
  std::vector<std::string> labels;
  size_t at = 0;
  for (;;) {
    const size_t dot = host.find('.', at);
    labels.push_back(host.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  return labels;
}

// A key's host with a "*" label against a host: a leftmost "*" takes one or more labels, another
// exactly one.
bool WildcardMatches(const std::string& pattern, const std::string& host) {
  const std::vector<std::string> want = SplitLabels(pattern), have = SplitLabels(host);
  if (want.empty()) return false;
  const bool leading = want[0] == "*";
  // A leading "*" must have at least one label to take: "*.a.example" has three labels, so
  // "a.example" with two is refused.
  if (leading ? have.size() < want.size() : have.size() != want.size()) return false;
  // Lines the two lists up at their right ends. For "*.a.example" against "x.y.a.example" skip is
  // 1, so want[1], "a", meets have[2]. Without a leading "*" the sizes are equal and skip is 0.
  const size_t skip = have.size() - want.size();
  for (size_t i = leading ? 1 : 0; i < want.size(); ++i)
    if (want[i] != "*" && want[i] != have[i + skip]) return false;
  return true;
}

// The IPv4 form of the range keys: four parts, each a number, "*" or "low-high".
bool IsRangeHost(const std::string& host) {
  const std::vector<std::string> parts = SplitLabels(host);
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    if (part == "*") continue;
    // digits starts again after a dash, so "1-" ends with none and is refused below, as is an
    // empty part.
    int digits = 0, dashes = 0;
    for (const char c : part) {
      if (c >= '0' && c <= '9') {
        if (++digits > 3) return false;
      } else if (c == '-' && digits != 0 && dashes == 0) {
        ++dashes;
        digits = 0;
      } else {
        return false;
      }
    }
    if (digits == 0) return false;
  }
  return true;
}

// Passes the name of each direct subkey to the callback until it returns false, the names run out
// or 10000 have been seen. A key that can't be opened counts as having no subkeys. Enumeration
// goes by index while the key stays open, so a callback should not add or remove subkeys of path;
// the ones here only read.
template <class Each>
void ForEachSubkey(HKEY root, const std::u16string& path, Each each) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  for (DWORD index = 0; index < 10000; ++index) {
    char16_t name[256] = {};
    DWORD length = 255;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (!each(std::u16string(name))) break;
  }
  RegCloseKey(key);
}

// Searches one registry root from the most exact key to the loosest. An IPv4 address is sought in
// Ranges alone; another host is tried under its own name, then against the wildcard keys, then by
// its parent domains. host must be in lower case, as SplitUrl leaves it, and zone counts only when
// the result is true.
bool MappedZone(HKEY root, const std::string& host, const std::u16string& scheme, DWORD& zone) {
  in_addr address{};
  const std::u16string domains = std::u16string(kZoneMap) + u"\\Domains";
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
    const std::u16string ranges = std::u16string(kZoneMap) + u"\\Ranges";
    bool found = false;
    ForEachSubkey(root, ranges, [&](const std::u16string& name) {
      const std::u16string path = ranges + u"\\" + name;
      std::u16string range;
      // A range that covers the address but has no value for the scheme or "*" leaves found false,
      // so the search goes on with the next key.
      if (ReadText(root, path, u":Range", range) && RangeMatches(Utf16ToUtf8(range), address))
        found = EntryZone(root, path, scheme, zone);
      return !found;
    });
    return found;
  }
  if (EntryZone(root, domains + u"\\" + Utf8ToUtf16(host), scheme, zone)) return true;
  bool found = false;
  ForEachSubkey(root, domains, [&](const std::u16string& name) {
    const std::string pattern = Lower(Utf16ToUtf8(name));
    // Keys without "*" are left to the exact lookup above and the parent walk below. Matching uses
    // the lower-case pattern, but the path keeps the name as the registry gave it.
    if (pattern.find('*') != std::string::npos && WildcardMatches(pattern, host))
      found = EntryZone(root, domains + u"\\" + name, scheme, zone);
    return !found;
  });
  // A wildcard match wins over a parent domain. The walk below goes from the nearest parent
  // outwards: a.b.corp.example tries b.corp.example, corp.example and then example.
  if (found) return true;
  // Each parent domain.
  for (size_t dot = host.find('.'); dot != std::string::npos; dot = host.find('.', dot + 1))
    if (EntryZone(root, domains + u"\\" + Utf8ToUtf16(host.substr(dot + 1)), scheme, zone)) return true;
  return false;
}

// A zone-map pattern: its scheme ("*" for any) and host; false when it is none.
bool ParsePattern(const std::string& text, std::string& scheme, std::string& host) {
  const size_t separator = text.find("://");
  scheme = separator == std::string::npos ? "*" : Lower(text.substr(0, separator));
  host = Lower(separator == std::string::npos ? text : text.substr(separator + 3));
  if (scheme.empty() || host.empty() || host.size() > 255) return false;
  if (scheme != "*")
    for (const char c : scheme)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
  // Tested before the stars are counted, since a range may hold several of them, as in "10.*.*.1",
  // while a domain may hold one.
  if (IsRangeHost(host)) return true;
  int stars = 0;
  for (const std::string& label : SplitLabels(host)) {
    // Leading, doubled and trailing dots end here, as each of them makes an empty label.
    if (label.empty()) return false;
    if (label == "*") {
      if (++stars > 1) return false;
      continue;
    }
    for (const char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  }
  return true;
}

// The range key of the user's map that holds exactly this range; empty when none does.
std::u16string FindRangeKey(const std::u16string& ranges, const std::string& host) {
  std::u16string found;
  ForEachSubkey(HKEY_CURRENT_USER, ranges, [&](const std::u16string& name) {
    std::u16string range;
    if (ReadText(HKEY_CURRENT_USER, ranges + u"\\" + name, u":Range", range) && Lower(Utf16ToUtf8(range)) == host)
      found = ranges + u"\\" + name;
    return found.empty();
  });
  return found;
}

// A key of the map that holds no value but its range and no subkey goes.
void DropEmptyKey(const std::u16string& path, bool range) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  // A range key counts as empty with one value left, its :Range text; a domain key with none. If
  // the counts can't be read, the key stays.
  DWORD subkeys = 0, values = 0;
  const bool known = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                      nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (known && subkeys == 0 && values == (range ? 1u : 0u)) RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

// Adds or removes one DWORD value in the user's map, with the scheme as its name and the zone as
// its data. Creating a mapping that already has the same zone succeeds without a write. With
// another zone it fails with ERROR_FILE_EXISTS, so a change of zone takes a delete first.
HRESULT EditMapping(DWORD zone, const std::string& text, DWORD flags) {
  std::string scheme, host;
  if (zone > URLZONE_UNTRUSTED || (flags != SZM_CREATE && flags != SZM_DELETE) || !ParsePattern(text, scheme, host))
    return E_INVALIDARG;
  const bool range = IsRangeHost(host);
  const std::u16string ranges = std::u16string(kZoneMap) + u"\\Ranges";
  std::u16string path = range ? FindRangeKey(ranges, host) : std::u16string(kZoneMap) + u"\\Domains\\" + Utf8ToUtf16(host);
  const std::u16string name = Utf8ToUtf16(scheme);
  DWORD present = 0;
  // Reads the exact scheme name without EntryZone's step to "*", because an https pattern and a
  // "*" pattern on one host are separate mappings. An empty path means that no key holds this
  // range.
  const bool mapped = !path.empty() && ReadDword(HKEY_CURRENT_USER, path, name, present);
  if (flags == SZM_DELETE) {
    // The zone must agree as well, so a delete can't take away a mapping to another zone.
    if (!mapped || present != zone) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return E_FAIL;
    const LSTATUS status = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    DropEmptyKey(path, range);
    return S_OK;
  }
  if (mapped) return present == zone ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
  if (path.empty()) {
    // Takes the first number whose key can't be opened: with Range1 present and Range2 absent, the
    // path ends in Range2.
    for (unsigned n = 1; path.empty() && n < 100000; ++n) {
      const std::u16string candidate = ranges + u"\\Range" + Utf8ToUtf16(std::to_string(n));
      HKEY key = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, candidate.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        continue;
      }
      path = candidate;
    }
    const std::u16string value = Utf8ToUtf16(host);
    // The range text goes in before the zone value, because lookups and listings pass over a range
    // key without it. The size counts the terminator.
    const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), u":Range", REG_SZ, value.c_str(),
                                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  }
  // RegSetKeyValueW creates a missing key, so the first mapping of a domain needs no separate step
  // for that.
  const LSTATUS status = RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), name.c_str(), REG_DWORD, &zone, sizeof zone);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// The user's patterns of a zone: every DWORD value of a map key that names the zone.
std::vector<std::u16string> ListMappings(DWORD zone) {
  std::vector<std::u16string> patterns;
  // Adds one pattern per matching value, so a key that names http and https for the same zone
  // gives two. host is the text to print after "://".
  const auto collect = [&](const std::u16string& path, const std::u16string& host) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    for (DWORD index = 0; index < 1000; ++index) {
      char16_t name[256] = {};
      // RegEnumValueW overwrites length and size, so they must be set anew in each turn.
      DWORD length = 255, type = 0, value = 0, size = sizeof value;
      const LSTATUS status =
          RegEnumValueW(key, index, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
      // A value with more data than a DWORD holds, such as a :Range text, is passed over so that
      // the values after it are still seen.
      if (status == ERROR_MORE_DATA) continue;
      if (status != ERROR_SUCCESS) break;
      if (type != REG_DWORD || value != zone || name[0] == u':') continue;
      patterns.push_back(std::u16string(name) + u"://" + host);
    }
    RegCloseKey(key);
  };
  const std::u16string domains = std::u16string(kZoneMap) + u"\\Domains";
  ForEachSubkey(HKEY_CURRENT_USER, domains, [&](const std::u16string& name) {
    collect(domains + u"\\" + name, name);
    return true;
  });
  const std::u16string ranges = std::u16string(kZoneMap) + u"\\Ranges";
  ForEachSubkey(HKEY_CURRENT_USER, ranges, [&](const std::u16string& name) {
    std::u16string range;
    if (ReadText(HKEY_CURRENT_USER, ranges + u"\\" + name, u":Range", range)) collect(ranges + u"\\" + name, range);
    return true;
  });
  return patterns;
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
  // A scheme without "://", as in "mailto:a", is a success with an empty host, and MapUrlToZone
  // then leaves such a URL in the internet zone.
  if (url.compare(colon, 3, "://") != 0) {
    host.clear();
    return true;
  }
  size_t begin = colon + 3;
  // The authority is cut off before the search for '@', so an '@' in a path or query can't be
  // taken for the end of a user name.
  size_t end = url.find_first_of("/?#", begin);
  std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    // In "[::1]:80" the ']' stands at 4, so close - 1 gives the three characters "::1".
    host = authority.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  host = Lower(host);
  return true;
}

// Answers when none of the registry roots asked holds the value. An action without a case here
// gets 0.
DWORD DefaultPolicy(DWORD zone, DWORD action) {
  if (action == URLACTION_CREDENTIALS_USE) {
    if (zone == URLZONE_LOCAL_MACHINE) return URLPOLICY_CREDENTIALS_SILENT_LOGON_OK;
    return zone == URLZONE_UNTRUSTED ? URLPOLICY_CREDENTIALS_ANONYMOUS_ONLY : URLPOLICY_CREDENTIALS_CONDITIONAL_PROMPT;
  }
  if (action == URLACTION_CLIENT_CERT_PROMPT) return zone <= URLZONE_TRUSTED ? 0u : 3u;
  return 0u;
}

// Gives the COM objects here their reference count. It starts at 1, so the creator owns the first
// reference, and the Release that reaches 0 deletes the object.
template <class Interface>
class Counted : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local, since references_ no longer exists after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// Enumerates its own copy of the patterns, so later changes to the map don't show in it. next_
// runs from 0 to texts_.size(), and Clone passes it on so that the copy continues from the same
// place.
class StringList final : public Counted<IEnumString> {
 public:
  StringList(std::vector<std::u16string> texts, size_t next) : texts_(std::move(texts)), next_(next) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IEnumString) return E_NOINTERFACE;
    *object = static_cast<IEnumString*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLESTR* items, ULONG* fetched) override {
    // fetched may be null only for a single item, where S_OK or S_FALSE already tells whether one
    // was given.
    if (items == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG given = 0;
    for (; given < count && next_ < texts_.size(); ++given, ++next_) {
      const std::u16string& text = texts_[next_];
      // Each text goes out in memory of its own, which the caller frees with CoTaskMemFree.
      auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
      if (copy == nullptr) {
        for (ULONG i = 0; i < given; ++i) CoTaskMemFree(items[i]);
        if (fetched != nullptr) *fetched = 0;
        return E_OUTOFMEMORY;
      }
      std::char_traits<char16_t>::copy(copy, text.c_str(), text.size() + 1);
      items[given] = copy;
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const size_t left = texts_.size() - next_;
    next_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumString** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) StringList(texts_, next_);
    return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<std::u16string> texts_;
  size_t next_;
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
    // Decided before the map is read, so no entry can move a file URL to another zone.
    if (scheme == "file") {
      *zone = URLZONE_LOCAL_MACHINE;
      return S_OK;
    }
    const std::u16string schemeName = Utf8ToUtf16(scheme);
    DWORD mapped = 0;
    // The machine's map is asked only when the user's has no entry for the host. A stored number
    // above URLZONE_UNTRUSTED is not used, and the rule below decides.
    if (!host.empty() && (MappedZone(HKEY_CURRENT_USER, host, schemeName, mapped) ||
                          MappedZone(HKEY_LOCAL_MACHINE, host, schemeName, mapped)) &&
        mapped <= URLZONE_UNTRUSTED) {
      *zone = mapped;
      return S_OK;
    }
    // A name without a dot counts as intranet. The colon test keeps IPv6 addresses out of that
    // rule, since they need not have dots either; ::1 comes in through IsLoopback.
    if (IsLoopback(host) || (!host.empty() && host.find('.') == std::string::npos && host.find(':') == std::string::npos))
      *zone = URLZONE_INTRANET;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetZoneMapping(DWORD zone, LPCWSTR pattern, DWORD flags) override {
    if (pattern == nullptr) return E_INVALIDARG;
    return EditMapping(zone, Utf16ToUtf8(pattern), flags);
  }
  HRESULT STDMETHODCALLTYPE GetZoneMappings(DWORD zone, IEnumString** patterns, DWORD) override {
    if (patterns == nullptr) return E_POINTER;
    *patterns = nullptr;
    if (zone > URLZONE_UNTRUSTED) return E_INVALIDARG;
    *patterns = new (std::nothrow) StringList(ListMappings(zone), 0);
    return *patterns != nullptr ? S_OK : E_OUTOFMEMORY;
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
    // The value is named after the action in upper-case hex without a prefix, so 0x1A00 becomes
    // "1A00".
    std::snprintf(name, sizeof name, "%X", static_cast<unsigned>(action));
    const std::u16string path = std::u16string(kZones) + Utf8ToUtf16(std::to_string(zone));
    const std::u16string value = Utf8ToUtf16(name);
    DWORD found = 0;
    // URLZONEREG_HKLM leaves out the user's value and URLZONEREG_HKCU the machine's; otherwise the
    // user's is tried first. A hit there stops the second read, which would overwrite found.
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

// Returns the plain interface with one reference for the caller; the Ex methods are reached
// through QueryInterface on it.
HRESULT WINAPI CoInternetCreateZoneManager(IServiceProvider*, IInternetZoneManager** manager, DWORD) {
  if (manager == nullptr) return E_POINTER;
  *manager = new (std::nothrow) QivPlat::ZoneManager;
  return *manager != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // extern "C"
