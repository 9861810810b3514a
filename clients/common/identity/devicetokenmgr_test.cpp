// The device-token manager's table of stored bindings over the real registry and key store (keys
// imported by qivcert): what LoadBinding opens, what RemoveBinding deletes and clears, and the states.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clients/common/identity/devicebinding.h"
#include "clients/common/identity/devicetokenmgr.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/scoped.h"
#include "platform/testing/earlyplaces.h"

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

using CXCommon::DeviceTokenAuthMgr;
using CXCommon::HttpAuthenticationCertificate;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

struct Lines final : CXCommon::IBindingReport {
  void Report(const AnsiStr& text) const override { lines.emplace_back(text.GetStr()); }
  bool Has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  mutable std::vector<std::string> lines;
};

std::string Dir() { return std::string(testing::TempDir()) + "/devicetokenmgr_" + std::to_string(getpid()); }
int Shell(const std::string& command) { return std::system(command.c_str()); }

const AnsiStr kUser("anna");
const AnsiStr kPrimary("https://one.example.com/");
const AnsiStr kSecond("https://two.example.com/");
const AnsiStr kOther("https://three.example.com/");

std::string Prefixed(const char* tail) { return std::string(KroBase::ScopedIdComdotSP().GetStr()) + tail; }

// A user context of the registry: its domain in the group, its stored binding id.
void StoreContext(const AnsiStr& href, const AnsiStr& user, const char* group, const std::string& bindingId) {
  const Registry userKey = KroBase::GetCXRegistry(href, user);
  Registry domainKey = userKey;
  domainKey.Reduce();
  ASSERT_TRUE(domainKey.Write(AnsiStr(""), AnsiStr("DomainHref"), href));
  ASSERT_TRUE(domainKey.Write(AnsiStr(""), AnsiStr("DomainGroup"), AnsiStr(group)));
  ASSERT_TRUE(userKey.Write(AnsiStr(""), AnsiStr("UserId"), user));
  ASSERT_TRUE(userKey.Write(AnsiStr(""), AnsiStr("DeviceBindingID"), AnsiStr(bindingId.c_str())));
}

std::string StoredId(const AnsiStr& href, const AnsiStr& user) {
  return KroBase::GetCXRegistry(href, user).Read(AnsiStr(""), AnsiStr("DeviceBindingID"), AnsiStr("(none)")).GetStr();
}

bool KeyExists(const std::string& name) {
  HttpAuthenticationCertificate key;
  return key.Load(nullptr, AnsiStr(name.c_str()), AnsiStr()) == S_OK;
}

class DeviceBindingTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Shell("mkdir -p " + Dir()), 0);
    ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=device -days 2 -keyout " + Dir() +
                    "/key.pem -out " + Dir() + "/cert.pem 2>/dev/null"),
              0);
  }
  void TearDown() override { Shell("rm -rf " + Dir()); }
  void ImportKey(const std::string& name) {
    ASSERT_EQ(Shell(std::string(QIVCERT_TOOL) + " add-cng MY " + Dir() + "/cert.pem " + Dir() + "/key.pem '" + name +
                    "' >/dev/null"),
              0);
  }
};

TEST_F(DeviceBindingTable, AnIdWithoutTheProductPrefixIsIgnoredByLoadingAndClearedButNotDeletedByRemoval) {
  ImportKey("foreign-key");
  StoreContext(kPrimary, kUser, "", "foreign-key");
  for (const bool force : {false, true}) {
    DeviceTokenAuthMgr manager;
    manager.SetDomainUserContext(kPrimary, kUser);
    Lines lines;
    EXPECT_EQ(manager.LoadBinding(&lines), S_FALSE);
    EXPECT_EQ(manager.GetState(), DeviceTokenAuthMgr::kStateNoCertificate);
    EXPECT_FALSE(manager.IsKeyLoaded());
    EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::LoadBinding hr->0x00000001, state->No Certificate"));
    Lines removed;
    EXPECT_EQ(manager.RemoveBinding(&removed, force), S_OK);
    EXPECT_EQ(StoredId(kPrimary, kUser), "") << force;
    EXPECT_TRUE(KeyExists("foreign-key")) << force;
    EXPECT_TRUE(removed.Has("DeviceTokenAuthMgr::RemoveBinding, https://one.example.com/ anna, clear stored secretid foreign-key"));
    EXPECT_EQ(manager.GetState(), DeviceTokenAuthMgr::kStateEmpty);
    StoreContext(kPrimary, kUser, "", "foreign-key");
  }
}

TEST_F(DeviceBindingTable, AFailingFirstKeyAndAnOpeningSecondEndLoaded) {
  // A name the key store refuses as a name (not merely unknown) fails the first domain.
  const std::string bad = Prefixed("/bad");
  const std::string good = Prefixed(".device-2");
  ImportKey(good);
  StoreContext(kPrimary, kUser, "group-a", bad);
  StoreContext(kSecond, kUser, "group-a", good);
  DeviceTokenAuthMgr manager;
  manager.SetDomainUserContext(kPrimary, kUser);
  Lines lines;
  EXPECT_EQ(manager.LoadBinding(&lines), S_OK);
  EXPECT_EQ(manager.GetState(), DeviceTokenAuthMgr::kStateLoaded);
  EXPECT_TRUE(manager.IsKeyLoaded());
  EXPECT_EQ(manager.GetContexts(), (std::vector<AnsiStr>{kPrimary, kSecond}));
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::LoadBinding: successfully loaded"));
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::LoadBinding hr->0x00000000, state->Loaded"));

  // Loaded once, the table is not read again: a cleared key leaves "Loaded" without a binding.
  Lines cleared;
  manager.ClearLoadedBinding(&cleared);
  EXPECT_EQ(cleared.lines, (std::vector<std::string>{"DeviceTokenAuthMgr::ClearLoadedBinding"}));
  EXPECT_FALSE(manager.IsKeyLoaded());
  Lines again;
  EXPECT_EQ(manager.LoadBinding(&again), S_FALSE);
  EXPECT_TRUE(again.Has("DeviceTokenAuthMgr::LoadBinding: already loaded, no binding"));
  EXPECT_EQ(manager.GetState(), DeviceTokenAuthMgr::kStateLoaded);
}

TEST_F(DeviceBindingTable, AKeyStoreFailureAloneLeavesFatalErrorAndIsTheResult) {
  StoreContext(kPrimary, kUser, "", Prefixed("/bad"));
  DeviceTokenAuthMgr manager;
  manager.SetDomainUserContext(kPrimary, kUser);
  EXPECT_EQ(manager.LoadBinding(nullptr), E_INVALIDARG);
  EXPECT_EQ(manager.GetState(), DeviceTokenAuthMgr::kStateFatalError);
  // "Fatal Error" looks again.
  StoreContext(kPrimary, kUser, "", "");
  EXPECT_EQ(manager.LoadBinding(nullptr), S_FALSE);
  EXPECT_EQ(manager.GetState(), DeviceTokenAuthMgr::kStateNoCertificate);
}

TEST_F(DeviceBindingTable, RemovalWithoutForceInEmptyTouchesNeitherRegistryNorKeyStore) {
  const std::string name = Prefixed(".device-1");
  ImportKey(name);
  StoreContext(kPrimary, kUser, "", name);
  DeviceTokenAuthMgr manager;
  manager.SetDomainUserContext(kPrimary, kUser);
  Lines lines;
  EXPECT_EQ(manager.RemoveBinding(&lines, false), S_OK);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"DeviceTokenAuthMgr::RemoveBinding, force 0",
                                                   "DeviceTokenAuthMgr::RemoveBinding hr->0x00000000, state->Empty"}));
  EXPECT_EQ(StoredId(kPrimary, kUser), name);
  EXPECT_TRUE(KeyExists(name));
}

TEST_F(DeviceBindingTable, ForcedRemovalLoadsTheComplementaryDomainsFirstAndClearsThemAll) {
  const std::string first = Prefixed(".device-1");
  const std::string second = Prefixed(".device-2");
  ImportKey(first);
  ImportKey(second);
  StoreContext(kPrimary, kUser, "group-a", first);
  StoreContext(kSecond, kUser, "group-a", second);
  // Another group and another user are no complementary contexts.
  StoreContext(kOther, kUser, "group-b", Prefixed(".other"));
  StoreContext(kSecond, AnsiStr("bert"), "group-a", Prefixed(".bert"));
  DeviceTokenAuthMgr manager;
  manager.SetDomainUserContext(kPrimary, kUser);
  Lines lines;
  EXPECT_EQ(manager.RemoveBinding(&lines, true), S_OK);
  EXPECT_EQ(manager.GetContexts(), (std::vector<AnsiStr>{kPrimary, kSecond}));
  EXPECT_EQ(StoredId(kPrimary, kUser), "");
  EXPECT_EQ(StoredId(kSecond, kUser), "");
  EXPECT_FALSE(KeyExists(first));
  EXPECT_FALSE(KeyExists(second));
  EXPECT_EQ(StoredId(kOther, kUser), Prefixed(".other"));
  EXPECT_EQ(StoredId(kSecond, AnsiStr("bert")), Prefixed(".bert"));
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::RemoveBinding, https://two.example.com/ anna, secretid " + second));
  EXPECT_EQ(manager.GetState(), DeviceTokenAuthMgr::kStateEmpty);
}

TEST_F(DeviceBindingTable, ANewPrimaryContextDropsTheComplementaryDomains) {
  StoreContext(kPrimary, kUser, "group-a", "");
  StoreContext(kSecond, kUser, "group-a", "");
  StoreContext(kOther, kUser, "group-a", "");
  DeviceTokenAuthMgr manager;
  manager.SetDomainUserContext(kPrimary, kUser);
  Lines lines;
  manager.LoadComplementaryContexts(&lines, false);
  EXPECT_EQ(manager.GetContexts().size(), 3u);
  EXPECT_EQ(manager.GetContexts()[0], kPrimary);
  manager.SetDomainUserContext(kSecond, kUser);
  EXPECT_EQ(manager.GetContexts(), (std::vector<AnsiStr>{kSecond}));
  // Loaded once: only force loads again.
  manager.LoadComplementaryContexts(&lines, false);
  EXPECT_EQ(manager.GetContexts().size(), 1u);
  manager.LoadComplementaryContexts(&lines, true);
  EXPECT_EQ(manager.GetContexts().size(), 3u);
  EXPECT_EQ(manager.GetContexts()[0], kSecond);
}

TEST(DeviceBindingStates, NamesAndResultLines) {
  const char* const names[] = {"Empty", "Fatal Error", "No Certificate", "Preparing", "Loaded", "Unknown"};
  for (uint32_t state = 0; state < 6; ++state) EXPECT_STREQ(DeviceTokenAuthMgr::StateName(state).GetStr(), names[state]);
  EXPECT_STREQ(DeviceTokenAuthMgr::StateName(4000000000u).GetStr(), "Unknown");
  DeviceTokenAuthMgr manager;
  Lines lines;
  manager.TraceResult(&lines, "CreateSession", static_cast<HRESULT>(0x80004005), 1);
  manager.TraceResult(nullptr, "CreateSession", S_OK, 1);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"DeviceTokenAuthMgr::CreateSession hr->0x80004005, state->Fatal Error"}));
  // Without a user context nothing is found and nothing removed.
  EXPECT_EQ(manager.LoadBinding(nullptr), S_FALSE);
  EXPECT_EQ(manager.RemoveBinding(nullptr, true), S_OK);
}

}  // namespace
