// The update location: policy, package key, current context and regional servers in their order of
// precedence, the URLs formed below the base URL, the package's name and its download folder.
#include "clients/kro/base/update/update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "platform/testing/earlyplaces.h"

using namespace KroBase;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::Registry;

namespace {

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  g_lines.push_back(line);
  return true;
}

class UpdateLocation : public ::testing::Test {
 protected:
  const Registry policy_{AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Quendrix\\NativeClient\\Zorel")};
  const Registry package_{QivGuiBase::RegistryCompany, AnsiStr("UpdateLocationTest")};

  void SetUp() override {
    g_lines.clear();
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    QivGuiTrace::TraceSetStrHandler(KeepLine);
    ASSERT_TRUE(package_.CreateKey());
    ASSERT_TRUE(QivGuiBase::PutEnv("RegionalUpdateServers", "eu.example.org; us.example.org,, ap.example.org"));
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    Registry(QivGuiBase::RegistryCompany, GetCXProcessName()).RemoveKey();
    ScopedKeyTrusted().RemoveKey();
    policy_.Delete(AnsiStr(), AnsiStr("AUTOUPDATE_URL"));
    package_.RemoveKey();
    QivGuiBase::DelEnv("RegionalUpdateServers");
  }
};

TEST_F(UpdateLocation, ThePolicyWinsAndGainsItsSlash) {
  ASSERT_TRUE(policy_.CreateKey());
  ASSERT_TRUE(policy_.Write(AnsiStr(), "AUTOUPDATE_URL", AnsiStr("https://updates.example.net/base")));
  ASSERT_TRUE(package_.Write(AnsiStr(), "Base", AnsiStr("https://docs.example.com/qrnasp/x")));
  ASSERT_TRUE(package_.Write(AnsiStr(), "User", AnsiStr("ann")));
  AnsiStr base, user, version;
  GetPackageContext(package_, base, user, version);
  EXPECT_EQ(S(base), "https://updates.example.net/base/");
  EXPECT_EQ(S(user), "ann");
  EXPECT_EQ(S(version), "https://updates.example.net/base/qrnasp/content/lib/pluginversion_win.txt");

  // An empty policy value pins nothing: the package key's "Base" decides, its user without fallback.
  ASSERT_TRUE(policy_.Write(AnsiStr(), "AUTOUPDATE_URL", AnsiStr("")));
  ASSERT_TRUE(package_.Delete(AnsiStr(), AnsiStr("User")));
  user = "stale";
  EXPECT_EQ(S(GetAutoUpdateUrl(package_, user)), "https://docs.example.com/");
  EXPECT_EQ(S(user), "");
}

TEST_F(UpdateLocation, WithoutPolicyOrBaseTheDefaultServerServes) {
  // No current context: an empty host is no trusted site, so the third regional server serves.
  AnsiStr user = "stale";
  EXPECT_EQ(S(GetAutoUpdateUrl(package_, user)), "https://ap.example.org/zorel/");
  EXPECT_EQ(S(user), "");
}

// Makes the context of href and user the current top-level one, as the desktop client stores it.
void MakeCurrent(const char* href, const char* user) {
  Registry userKey = GetCXRegistry(AnsiStr(href), AnsiStr(user));
  Registry domainKey = userKey;
  domainKey.Reduce();
  ASSERT_TRUE(domainKey.Write(AnsiStr(), "DomainHref", AnsiStr(href)));
  ASSERT_TRUE(userKey.Write(AnsiStr(), "UserId", AnsiStr(user)));
  ASSERT_TRUE(PersistCurrentCX(CurrentDomainTopLevel, AnsiStr(href), AnsiStr(user)));
}

TEST_F(UpdateLocation, TheCurrentContextsServerByRegionTrustAndDefault) {
  const struct {
    const char* href;
    bool trusted;
    const char* url;
    const char* user;
  } cases[] = {
      // A regional host serves whatever the trusted sites say, compared without case.
      {"https://US.example.org/", false, "https://us.example.org/zorel/", "ann"},
      {"https://eu.example.org/", true, "https://eu.example.org/zorel/", "ann"},
      // A trusted host serves itself, the href as read (without a final '/', too).
      {"https://docs.example.com/tenant", true, "https://docs.example.com/tenant", "ann"},
      // Any other host gets the default server and no user.
      {"https://docs.example.com/", false, "https://ap.example.org/zorel/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.href);
    Registry(QivGuiBase::RegistryCompany, GetCXProcessName()).RemoveKey();
    ScopedKeyTrusted().RemoveKey();
    if (c.trusted) {
      ASSERT_TRUE(ScopedKeyTrusted().Write(AnsiStr(), QivGuiBase::UnEscapeURL(QivGuiBase::UriReference(c.href).GetHost()),
                                           AnsiStr("1")));
    }
    MakeCurrent(c.href, "ann");
    AnsiStr user;
    EXPECT_EQ(S(GetAutoUpdateUrl(package_, user)), c.url);
    EXPECT_EQ(S(user), c.user);
  }
  // The policy's user falls back to the current context's.
  ASSERT_TRUE(policy_.CreateKey());
  ASSERT_TRUE(policy_.Write(AnsiStr(), "AUTOUPDATE_URL", AnsiStr("https://pinned.example.net/")));
  AnsiStr user;
  EXPECT_EQ(S(GetAutoUpdateUrl(package_, user)), "https://pinned.example.net/");
  EXPECT_EQ(S(user), "ann");
}

TEST_F(UpdateLocation, RegionalServersComeFromTheOption) {
  EXPECT_EQ(S(GetRegionalUpdateUrl(0)), "https://eu.example.org/zorel/");
  EXPECT_EQ(S(GetRegionalUpdateUrl(1)), "https://us.example.org/zorel/");
  EXPECT_EQ(S(GetRegionalUpdateUrl(2)), "https://ap.example.org/zorel/");
  EXPECT_EQ(S(GetRegionalUpdateUrl(3)), "");
  // Nothing is built in: without the option there is no regional or default server.
  QivGuiBase::DelEnv("RegionalUpdateServers");
  EXPECT_EQ(S(GetRegionalUpdateUrl(0)), "");
  EXPECT_EQ(S(GetRegionalUpdateUrl(2)), "");
}

TEST_F(UpdateLocation, PackageNamesAndTheirUrls) {
  EXPECT_EQ(S(GetPackageFileName(false, false)), "ZorelClient.msi");
  EXPECT_EQ(S(GetPackageFileName(false, true)), "ZorelClient-Win11.msi");
  EXPECT_EQ(S(GetPackageFileName(true, false)), "CloudClientGrandline.msi");
  EXPECT_EQ(S(GetPackageFileName(true, true)), "CloudClientGrandline-Win11.msi");

  ASSERT_TRUE(package_.Write(AnsiStr(), "Base", AnsiStr("https://docs.example.com/")));
  AnsiStr base, user, version, packageUrl;
  File target;
  GetPackageContext(true, true, package_, base, user, version, packageUrl, target);
  EXPECT_EQ(S(packageUrl), "https://docs.example.com/qrnasp/content/lib/CloudClientGrandline-Win11.msi");
  const std::string local = S(target.GetName());
  EXPECT_TRUE(EndsWith(local, "\\quendrix.plugin\\Grandline23\\CloudClientGrandline.msi")) << local;
  const std::string common = S(Directory(QivGuiBase::DirectoryCommonAppData).GetName());
  EXPECT_EQ(local.compare(0, common.size(), common), 0) << local;
  EXPECT_TRUE(Directory(AnsiStr(local.substr(0, local.rfind('\\')).c_str())).Exists());
}

TEST_F(UpdateLocation, AFolderThatCannotBeMadeGivesNoTarget) {
  const Directory common(QivGuiBase::DirectoryCommonAppData);
  // On a fresh machine the common folder itself may not be there yet; a file cannot block below it.
  ASSERT_TRUE(common.Create(true, false));
  const Directory folder(common, AnsiStr("quendrix.plugin"));
  folder.Remove(true, true);
  const File blocker(common, AnsiStr("quendrix.plugin"));
  ASSERT_TRUE(blocker.Create());
  g_lines.clear();
  const File target = GetPackageDownloadTarget(false);
  blocker.Remove(true);
  EXPECT_EQ(S(target.GetName()), "");
  bool traced = false;
  for (const std::string& line : g_lines)
    traced = traced || line.find("|AUTO| FAILED |to create installer package directory|") != std::string::npos;
  EXPECT_TRUE(traced);
  // Once the way is free the folder is made again.
  EXPECT_TRUE(EndsWith(S(GetPackageDownloadTarget(false).GetName()), "\\Grandline23\\ZorelClient.msi"));
}

TEST_F(UpdateLocation, ProxiesAreNotChosenHere) {
  AnsiStr a = "a", b = "b", c = "c";
  for (const char* url : {"", "https://docs.example.com/", "not a url"}) {
    EXPECT_EQ(static_cast<uint32_t>(GetProxySettings(AnsiStr(url), a, b, c)), 0x80004001u);
  }
  EXPECT_EQ(S(a) + S(b) + S(c), "abc");
}

}  // namespace
