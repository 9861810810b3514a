// The sync-root lookup over registry fixtures: which root holds a path, and when a change of the
// desktop client's roots is seen.
#include "clients/online/shellx/roots/rootcache.h"

#include <gtest/gtest.h>

#include <string>

#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "plat/clock.h"
#include "platform/testing/privatehome.h"

using namespace SxExt;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

namespace {

// A registry of the process's own: the test programs run in parallel.
const bool g_privateRootsPlaces = (plattest::PrivatePlaces(), true);

Registry RootsClient() { return Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()); }

void StoreRoot(const char* domainKey, const char* href, const char* user, const char* root) {
  Registry domain = RootsClient();
  domain.Append(AnsiStr(domainKey));
  ASSERT_TRUE(domain.CreateKey());
  ASSERT_TRUE(domain.Write(AnsiStr(), "DomainHref", AnsiStr(href)));
  Registry userKey = domain;
  userKey.Append(AnsiStr(user));
  ASSERT_TRUE(userKey.CreateKey());
  ASSERT_TRUE(userKey.Write(AnsiStr(), "UserId", AnsiStr(user)));
  ASSERT_TRUE(userKey.Write(AnsiStr("sync"), "RootFolder", AnsiStr(root)));
}

void SetChangeStamp(unsigned stamp) {
  Registry shares = KroBase::ScopedKeyLegacy();
  shares.Append(AnsiStr("Shares"));
  ASSERT_TRUE(shares.CreateKey());
  ASSERT_TRUE(shares.Write(AnsiStr(), "LastModified", stamp, false));
}

std::string UserOf(const char* path, bool exact = false, bool reload = true) {
  KroBase::SyncDirContext out;
  if (!HasSyncDirContext(QivGuiBase::Directory(path), exact, reload, out)) return "-";
  const AnsiStr user = out.GetUserId();
  return std::string(user.GetStr(), user.GetLen());
}

class RootLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    RootsClient().RemoveKey();
    KroBase::ScopedKeyLegacy().RemoveKey();
    QivPlat::ManualClock::Install();
  }
  void TearDown() override {
    QivPlat::ManualClock::Uninstall();
    RootsClient().RemoveKey();
    KroBase::ScopedKeyLegacy().RemoveKey();
  }
};

}  // namespace

TEST_F(RootLookup, TheRootOrAnAncestorHoldsThePath) {
  StoreRoot("[a.example]", "https://a.example/", "ann", "C:\\Roots\\Ann");
  StoreRoot("[b.example]", "https://b.example/", "bob", "C:\\Roots\\Bob");
  EXPECT_EQ(UserOf("C:\\Roots\\Ann\\Docs\\x.txt"), "ann");
  EXPECT_EQ(UserOf("C:\\Roots\\Bob"), "bob");
  EXPECT_EQ(UserOf("C:\\Roots\\Bob", true), "bob");
  EXPECT_EQ(UserOf("C:\\Roots\\Bob\\x", true), "-");
  EXPECT_EQ(UserOf("C:\\Roots\\Annex\\x"), "-");
  EXPECT_EQ(UserOf("C:\\Roots"), "-");
  EXPECT_EQ(UserOf(""), "-");
}

TEST_F(RootLookup, NothingIsFoundBeforeTheFirstLoad) {
  StoreRoot("[a.example]", "https://a.example/", "ann", "C:\\Roots\\Ann");
  EXPECT_EQ(UserOf("C:\\Roots\\Ann", false, false), "-");
  EXPECT_EQ(UserOf("C:\\Roots\\Ann"), "ann");
  EXPECT_EQ(UserOf("C:\\Roots\\Ann", false, false), "ann");
}

TEST_F(RootLookup, AChangeStampIsReadOnlyAfterASecondAndReloadsOnlyWhenItMoved) {
  SetChangeStamp(0);
  StoreRoot("[a.example]", "https://a.example/", "ann", "C:\\Roots\\Ann");
  EXPECT_EQ(UserOf("C:\\Roots\\Ann"), "ann");
  StoreRoot("[b.example]", "https://b.example/", "bob", "C:\\Roots\\Bob");
  // The stamp equals the remembered one: no reload, whatever the time.
  QivPlat::ManualClock::AdvanceMilliseconds(1001);
  EXPECT_EQ(UserOf("C:\\Roots\\Bob"), "-");
  SetChangeStamp(7);
  QivPlat::ManualClock::AdvanceMilliseconds(1000);
  EXPECT_EQ(UserOf("C:\\Roots\\Bob"), "-");
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  EXPECT_EQ(UserOf("C:\\Roots\\Bob"), "bob");
}
