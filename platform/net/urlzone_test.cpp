// URL zones from the registry's zone map, with the defaults where it says nothing, and the policies of
// the zones.
#include "plat/urlzone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "platform/testing/privatehome.h"

namespace {

// Checks the zone code through its exported functions and COM interfaces, with the registry filled
// by direct writes or through SetZoneMapping. The initializer here calls plattest::PrivatePlaces()
// before main starts the tests. The tests share one registry and the first leaves its entries
// behind, so the second uses hosts of its own and Mappings filters what it lists.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

const std::u16string kMap = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\";

// RegCreateKeyExW opens the key or creates it with its missing parents. A failed ASSERT_EQ leaves
// only this helper, and the calling test runs on.
void SetDword(HKEY root, const std::u16string& key, const char16_t* name, DWORD value) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr), ERROR_SUCCESS);
  RegSetValueExW(opened, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(opened);
}

void SetText(HKEY root, const std::u16string& key, const char16_t* name, const std::u16string& value) {
  HKEY opened = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr), ERROR_SUCCESS);
  // The size is in bytes, two for each char16_t, and counts the terminator.
  RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * 2));
  RegCloseKey(opened);
}

DWORD Zone(IInternetSecurityManager* manager, const char16_t* url) {
  // 99 is no zone, so a call that writes nothing shows up as a mismatch in the caller.
  DWORD zone = 99;
  EXPECT_EQ(manager->MapUrlToZone(url, &zone, 0), S_OK) << std::string(url, url + std::char_traits<char16_t>::length(url));
  return zone;
}

TEST(UrlZones, TheMapDecidesAndTheDefaultsFillIn) {
  IInternetSecurityManager* manager = nullptr;
  ASSERT_EQ(CoInternetCreateSecurityManager(nullptr, &manager, 0), S_OK);
  SetDword(HKEY_CURRENT_USER, kMap + u"Domains\\trusted.example", u"https", URLZONE_TRUSTED);
  SetDword(HKEY_LOCAL_MACHINE, kMap + u"Domains\\corp.example", u"*", URLZONE_INTRANET);
  SetDword(HKEY_CURRENT_USER, kMap + u"Domains\\evil.example", u"*", URLZONE_UNTRUSTED);
  SetText(HKEY_CURRENT_USER, kMap + u"Ranges\\Range1", u":Range", u"10.1.*.1-9");
  SetDword(HKEY_CURRENT_USER, kMap + u"Ranges\\Range1", u"*", URLZONE_INTRANET);
  const std::pair<const char16_t*, DWORD> cases[] = {
      {u"file:///tmp/a.txt", URLZONE_LOCAL_MACHINE},
      {u"http://intranethost/x", URLZONE_INTRANET},
      {u"https://localhost:8443/", URLZONE_INTRANET},
      {u"http://127.0.0.1:80/", URLZONE_INTRANET},
      {u"http://[::1]:80/", URLZONE_INTRANET},
      {u"https://server.example/", URLZONE_INTERNET},
      {u"https://www.trusted.example/", URLZONE_TRUSTED},
      {u"http://www.trusted.example/", URLZONE_INTERNET},  // the entry names https only
      {u"http://a.b.corp.example/", URLZONE_INTRANET},
      {u"https://user@EVIL.example:444/", URLZONE_UNTRUSTED},
      {u"http://10.1.200.5/", URLZONE_INTRANET},
      {u"http://10.1.200.50/", URLZONE_INTERNET},
      {u"http://10.2.200.5/", URLZONE_INTERNET},
  };
  for (const auto& [url, zone] : cases) EXPECT_EQ(Zone(manager, url), zone);
  DWORD zone = 0;
  // Without a colon there is no scheme, which is an error and not the internet zone.
  EXPECT_EQ(manager->MapUrlToZone(u"no scheme", &zone, 0), E_INVALIDARG);
  manager->Release();
}

// Reads the enumerator to its end, one text at a time, and returns the patterns sorted, so the
// expected lists don't depend on the order in which the registry gives its keys.
std::vector<std::u16string> Mappings(IInternetSecurityManager* manager, DWORD zone) {
  std::vector<std::u16string> patterns;
  IEnumString* list = nullptr;
  EXPECT_EQ(manager->GetZoneMappings(zone, &list, 0), S_OK);
  if (list == nullptr) return patterns;
  for (;;) {
    LPOLESTR text = nullptr;
    ULONG fetched = 0;
    const HRESULT hr = list->Next(1, &text, &fetched);
    // The end must come as S_FALSE with nothing fetched; other results fail the test and also end
    // the loop.
    if (hr != S_OK) {
      EXPECT_EQ(hr, S_FALSE);
      EXPECT_EQ(fetched, 0u);
      break;
    }
    // Only this test's own patterns: other tests of the program map hosts of their own.
    const std::u16string pattern(text);
    if (pattern.find(u"mapped.example") != std::u16string::npos || pattern.find(u"10.9.") != std::u16string::npos)
      patterns.push_back(pattern);
    // The text is the caller's to free whether or not it passed the filter.
    CoTaskMemFree(text);
  }
  list->Release();
  std::sort(patterns.begin(), patterns.end());
  return patterns;
}

TEST(UrlZones, MappingsSetThroughTheManagerAreListedAndDecideTheZone) {
  IInternetSecurityManager* manager = nullptr;
  ASSERT_EQ(CoInternetCreateSecurityManager(nullptr, &manager, 0), S_OK);
  // Nothing maps this host yet and it has dots, so it starts in the internet zone. After the
  // deletes it must be there again.
  EXPECT_EQ(Zone(manager, u"https://a.oos.mapped.example/"), URLZONE_INTERNET);
  // Sent twice: the second call finds the same zone in place and must succeed too.
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_TRUSTED, u"*://*.oos.mapped.example", SZM_CREATE), S_OK);
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_TRUSTED, u"*://*.oos.mapped.example", SZM_CREATE), S_OK);
  // A pattern without a scheme stands for "*", so this names the value created above and is
  // refused for its different zone.
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_INTRANET, u"*.oos.mapped.example", SZM_CREATE),
            HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_UNTRUSTED, u"https://exact.mapped.example", SZM_CREATE), S_OK);
  // The mixed case is stored in lower case, as the listing further down shows.
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_INTRANET, u"HTTP://Mid.*.Mapped.Example", SZM_CREATE), S_OK);
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_TRUSTED, u"10.9.*.1-5", SZM_CREATE), S_OK);
  const std::pair<const char16_t*, DWORD> cases[] = {
      {u"https://a.oos.mapped.example/x", URLZONE_TRUSTED},
      {u"http://b.a.oos.mapped.example/", URLZONE_TRUSTED},  // a leftmost "*" takes several labels
      {u"https://oos.mapped.example/", URLZONE_INTERNET},    // and at least one
      {u"https://exact.mapped.example/", URLZONE_UNTRUSTED},
      {u"http://exact.mapped.example/", URLZONE_INTERNET},
      {u"http://mid.x.mapped.example/", URLZONE_INTRANET},   // an inner "*" takes one label
      {u"http://mid.x.y.mapped.example/", URLZONE_INTERNET},
      {u"https://mid.x.mapped.example/", URLZONE_INTERNET},
      {u"http://10.9.77.3/", URLZONE_TRUSTED},
      {u"http://10.9.77.6/", URLZONE_INTERNET},
  };
  for (const auto& [url, zone] : cases) EXPECT_EQ(Zone(manager, url), zone);
  // The range was given without a scheme and comes back with "*://" in front. '*' sorts before
  // '1', which sets the order here.
  EXPECT_EQ(Mappings(manager, URLZONE_TRUSTED),
            (std::vector<std::u16string>{u"*://*.oos.mapped.example", u"*://10.9.*.1-5"}));
  EXPECT_EQ(Mappings(manager, URLZONE_INTRANET), (std::vector<std::u16string>{u"http://mid.*.mapped.example"}));
  EXPECT_EQ(Mappings(manager, URLZONE_UNTRUSTED), (std::vector<std::u16string>{u"https://exact.mapped.example"}));

  // Deleting needs the zone the pattern maps to; an emptied key goes.
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_INTRANET, u"*://*.oos.mapped.example", SZM_DELETE),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Each pattern is deleted with the zone it was created for.
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_TRUSTED, u"*://*.oos.mapped.example", SZM_DELETE), S_OK);
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_TRUSTED, u"10.9.*.1-5", SZM_DELETE), S_OK);
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_UNTRUSTED, u"https://exact.mapped.example", SZM_DELETE), S_OK);
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_INTRANET, u"http://mid.*.mapped.example", SZM_DELETE), S_OK);
  EXPECT_EQ(Zone(manager, u"https://a.oos.mapped.example/x"), URLZONE_INTERNET);
  EXPECT_EQ(Zone(manager, u"http://10.9.77.3/"), URLZONE_INTERNET);
  EXPECT_TRUE(Mappings(manager, URLZONE_TRUSTED).empty());
  // The key itself must be gone, not only its value, so opening it has to fail.
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, (kMap + u"Domains\\*.oos.mapped.example").c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // The first test leaves Range1 in place, so when it has run before, the range of this test was
  // stored as Range2.
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, (kMap + u"Ranges\\Range2").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);

  // In order: no host, two stars, a scheme without a host, an empty label, a path, a user name and
  // a space in the scheme.
  const char16_t* invalid[] = {u"", u"*://*.*.example", u"https://", u"https://a..example", u"https://a/b",
                               u"https://user@a.example", u"ht tp://a.example"};
  for (const char16_t* pattern : invalid)
    EXPECT_EQ(manager->SetZoneMapping(URLZONE_TRUSTED, pattern, SZM_CREATE), E_INVALIDARG);
  // 5 is one above URLZONE_UNTRUSTED, and 7 in the next call is neither SZM_CREATE nor SZM_DELETE.
  EXPECT_EQ(manager->SetZoneMapping(5, u"a.example", SZM_CREATE), E_INVALIDARG);
  EXPECT_EQ(manager->SetZoneMapping(URLZONE_TRUSTED, u"a.example", 7), E_INVALIDARG);
  IEnumString* list = nullptr;
  EXPECT_EQ(manager->GetZoneMappings(5, &list, 0), E_INVALIDARG);
  manager->Release();
}

TEST(UrlZones, PoliciesOfTheZones) {
  IInternetZoneManager* plain = nullptr;
  ASSERT_EQ(CoInternetCreateZoneManager(nullptr, &plain, 0), S_OK);
  IInternetZoneManagerEx* manager = nullptr;
  // QueryInterface adds a reference to the same object, so both pointers are released at the end.
  ASSERT_EQ(plain->QueryInterface(IID_IInternetZoneManagerEx, reinterpret_cast<void**>(&manager)), S_OK);
  auto policy = [&](DWORD zone, DWORD action) {
    // The start value differs from the 0 that some cases expect, so a call that writes nothing
    // can't pass for one of them.
    DWORD value = 0xFFFF;
    EXPECT_EQ(manager->GetZoneActionPolicyEx(zone, action, reinterpret_cast<BYTE*>(&value), sizeof value,
                                             URLZONEREG_DEFAULT, 0),
              S_OK);
    return value;
  };
  // These tests have stored nothing below Zones so far, so the built-in defaults answer.
  EXPECT_EQ(policy(0, URLACTION_CREDENTIALS_USE), URLPOLICY_CREDENTIALS_SILENT_LOGON_OK);
  EXPECT_EQ(policy(1, URLACTION_CREDENTIALS_USE), URLPOLICY_CREDENTIALS_CONDITIONAL_PROMPT);
  EXPECT_EQ(policy(3, URLACTION_CREDENTIALS_USE), URLPOLICY_CREDENTIALS_CONDITIONAL_PROMPT);
  EXPECT_EQ(policy(4, URLACTION_CREDENTIALS_USE), URLPOLICY_CREDENTIALS_ANONYMOUS_ONLY);
  EXPECT_EQ(policy(1, URLACTION_CLIENT_CERT_PROMPT), 0u);
  EXPECT_EQ(policy(3, URLACTION_CLIENT_CERT_PROMPT), 3u);
  const std::u16string zones = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\";
  // The value's name is the action code in hex, which is how the lookup spells it. A machine value
  // is enough to replace the default.
  SetDword(HKEY_LOCAL_MACHINE, zones + u"3", u"1A00", URLPOLICY_CREDENTIALS_SILENT_LOGON_OK);
  EXPECT_EQ(policy(3, URLACTION_CREDENTIALS_USE), URLPOLICY_CREDENTIALS_SILENT_LOGON_OK);
  // The user's value before the machine's.
  SetDword(HKEY_CURRENT_USER, zones + u"3", u"1A00", URLPOLICY_CREDENTIALS_MUST_PROMPT_USER);
  EXPECT_EQ(policy(3, URLACTION_CREDENTIALS_USE), URLPOLICY_CREDENTIALS_MUST_PROMPT_USER);
  DWORD value = 0;
  // Asking for the machine's root alone must pass over the user's value written just before.
  EXPECT_EQ(plain->GetZoneActionPolicy(3, URLACTION_CREDENTIALS_USE, reinterpret_cast<BYTE*>(&value), sizeof value,
                                       URLZONEREG_HKLM),
            S_OK);
  EXPECT_EQ(value, URLPOLICY_CREDENTIALS_SILENT_LOGON_OK);
  EXPECT_EQ(manager->GetZoneActionPolicyEx(5, URLACTION_CREDENTIALS_USE, reinterpret_cast<BYTE*>(&value), sizeof value,
                                           URLZONEREG_DEFAULT, 0),
            E_INVALIDARG);
  // Two bytes can't hold the DWORD that the policy is, so the call must refuse them.
  EXPECT_EQ(manager->GetZoneActionPolicyEx(1, URLACTION_CREDENTIALS_USE, reinterpret_cast<BYTE*>(&value), 2,
                                           URLZONEREG_DEFAULT, 0),
            E_INVALIDARG);
  manager->Release();
  plain->Release();
}

}  // namespace
