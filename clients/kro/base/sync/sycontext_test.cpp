#include "clients/kro/base/sync/sycontext.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "plat/windows.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "platform/testing/earlyplaces.h"

namespace {

using namespace KroBase;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
const AnsiStr& NoSub() { return AnsiStr::GetEmpty(); }

// Gives the identity and the domain and user values, which only the registry forms set otherwise.
SyncDirContext Loaded(const char* href, const char* user) {
  SyncDirContext context;
  context.LoadFromRegistry(href, user);
  return context;
}

class SyncContexts : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override {
    unsetenv("QIVPLAT_REG_DENY");
    Clean();
  }
  static void Clean() { Registry(QivGuiBase::RegistryCompany, GetCXProcessName()).RemoveKey(); }
};

TEST_F(SyncContexts, ADefaultContextSavedAndReloadedKeepsItsDefaults) {
  SyncDirContext context = Loaded("https://h.example/", "jdoe");
  EXPECT_EQ(context.Version, 1u);
  EXPECT_EQ(context.MaxPath, 259u);
  EXPECT_EQ(context.MinTail, 12u);
  ASSERT_TRUE(context.SaveIntoRegistry());
  const Registry sync = Registry(GetCXRegistry("https://h.example/", "jdoe")).Append("sync");
  EXPECT_EQ(sync.Read(NoSub(), AnsiStr("MaxPath"), 7u, false), 259u);
  const SyncDirContext again = Loaded("https://h.example/", "jdoe");
  EXPECT_EQ(again.Version, 1u);
  EXPECT_EQ(again.MaxPath, 259u);
  EXPECT_EQ(again.MinTail, 12u);
  EXPECT_EQ(S(again.RootFolder), "");

  // Stored zeros are read back as zeros; only missing values read as the defaults.
  context.SetStrictPath(false);
  ASSERT_TRUE(context.SaveIntoRegistry());
  const SyncDirContext loose = Loaded("https://h.example/", "jdoe");
  EXPECT_EQ(loose.MaxPath, 0u);
  EXPECT_EQ(loose.MinTail, 0u);
}

TEST_F(SyncContexts, RootIdsAboveThirtyTwoBitsSurviveTheRegistry) {
  SyncDirContext context = Loaded("https://h.example/", "jdoe");
  context.AssignRoot(1, "C:\\Root", "C:\\Bin", 0x0001000200030004ull);
  ASSERT_TRUE(context.SaveIntoRegistry());
  SyncDirContext again = Loaded("https://h.example/", "jdoe");
  EXPECT_EQ(again.RootId, 0x0001000200030004ull);
  EXPECT_EQ(S(again.RootFolder), "C:\\Root");
  EXPECT_EQ(again.Tracker, 1u);
}

TEST_F(SyncContexts, AnObjectRootKeepsItsValuesUnderItsObjectKey) {
  SyncDirContext object = Loaded("https://h.example/", "jdoe");
  object.SyncObjectId = "OBJ42";
  EXPECT_EQ(S(object.MakeSyncKey()), "objs\\OBJ42");
  object.Offline = 5;
  ASSERT_TRUE(object.SaveIntoRegistry());
  const Registry user = GetCXRegistry("https://h.example/", "jdoe");
  EXPECT_TRUE(user.IsKey(AnsiStr("objs\\OBJ42")));
  EXPECT_FALSE(user.IsKey(AnsiStr("sync")));
  EXPECT_EQ(user.Read(AnsiStr("objs\\OBJ42"), AnsiStr("Offline"), 0u, false), 5u);
  EXPECT_EQ(Loaded("https://h.example/", "jdoe").Offline, 0u);
}

TEST_F(SyncContexts, LoadingLeavesTelemetryAndFeedbackAlone) {
  const Registry user = GetCXRegistry("https://h.example/", "jdoe");
  ASSERT_TRUE(user.Write(NoSub(), AnsiStr("UserTelemetry"), 3u, false));
  ASSERT_TRUE(user.Write(NoSub(), AnsiStr("UserFeedback"), 4u, false));
  ASSERT_TRUE(user.Write(NoSub(), AnsiStr("UserAccess"), 2u, false));
  ASSERT_TRUE(user.Write(NoSub(), AnsiStr("UseLoginToken"), 9u, false));
  SyncDirContext context;
  context.LoadFromRegistry("https://h.example/", "jdoe");
  EXPECT_EQ(context.GetUserTelemetry(), 0u);
  EXPECT_EQ(context.GetUserFeedback(), 0u);
  EXPECT_EQ(context.GetUserAccess(), 2u);
  EXPECT_EQ(context.GetUseLoginToken(), 9u);
  // The key constructor reads them all.
  Registry domain = user;
  domain.Reduce();
  const SyncDirContext built("https://h.example/", "jdoe", domain, user, Registry(user).Append("sync"));
  EXPECT_EQ(built.GetUserTelemetry(), 3u);
  EXPECT_EQ(built.GetUserFeedback(), 4u);
}

TEST_F(SyncContexts, ARefusedSyncKeyFailsTheSaveButTheOtherValuesAreWritten) {
  SyncDirContext context = Loaded("https://h.example/", "jdoe");
  const Registry user = GetCXRegistry("https://h.example/", "jdoe");
  ASSERT_TRUE(user.CreateKey());
  const std::string deny = "HKEY_CURRENT_USER\\Software\\Quendrix\\" + S(GetCXProcessName()) +
                           "\\[h.example]\\jdoe\\sync";
  setenv("QIVPLAT_REG_DENY", deny.c_str(), 1);
  EXPECT_FALSE(context.SaveIntoRegistry());
  unsetenv("QIVPLAT_REG_DENY");
  Registry domain = user;
  domain.Reduce();
  EXPECT_EQ(S(domain.Read(NoSub(), AnsiStr("DomainHref"), AnsiStr())), "https://h.example/");
  EXPECT_EQ(S(user.Read(NoSub(), AnsiStr("UserId"), AnsiStr())), "jdoe");
  EXPECT_TRUE(user.IsValueName(AnsiStr("UseLoginToken")));
  EXPECT_FALSE(user.IsValueName(AnsiStr("sync"), AnsiStr("Version")));
  EXPECT_FALSE(user.IsValueName(AnsiStr("sync"), AnsiStr("RootId")));
}

TEST_F(SyncContexts, AfterARefusedDomainKeyTheUserAndSyncValuesAreStillWritten) {
  SyncDirContext context = Loaded("https://h.example/", "jdoe");
  const Registry user = GetCXRegistry("https://h.example/", "jdoe");
  ASSERT_TRUE(user.CreateKey());
  const std::string deny = "HKEY_CURRENT_USER\\Software\\Quendrix\\" + S(GetCXProcessName()) + "\\[h.example]";
  setenv("QIVPLAT_REG_DENY", deny.c_str(), 1);
  EXPECT_FALSE(context.SaveIntoRegistry());
  unsetenv("QIVPLAT_REG_DENY");
  Registry domain = user;
  domain.Reduce();
  EXPECT_FALSE(domain.IsValueName(AnsiStr("DomainHref")));
  EXPECT_EQ(S(user.Read(NoSub(), AnsiStr("UserId"), AnsiStr())), "jdoe");
  EXPECT_TRUE(user.IsValueName(AnsiStr("sync"), AnsiStr("RootId")));
}

TEST_F(SyncContexts, SingleValueSavesWriteOnlyAChange) {
  SyncDirContext context = Loaded("https://h.example/", "jdoe");
  const Registry sync = Registry(GetCXRegistry("https://h.example/", "jdoe")).Append("sync");
  ASSERT_TRUE(sync.Write(NoSub(), AnsiStr("Offline"), 7u, false));
  EXPECT_TRUE(context.SaveValueSyncOffline("test", 0));  // the value held: nothing written
  EXPECT_EQ(sync.Read(NoSub(), AnsiStr("Offline"), 0u, false), 7u);
  EXPECT_TRUE(context.SaveValueSyncOffline("untrash", 2));
  EXPECT_EQ(sync.Read(NoSub(), AnsiStr("Offline"), 0u, false), 2u);
  EXPECT_TRUE(context.SavePrimaryDomainSetting("elected", 1));
  EXPECT_EQ(sync.Read(NoSub(), AnsiStr("Primary"), 0u, false), 1u);
  context.PersistRedBlue(context.GetRegistry(), 1, 2, 3, 4, 5);
  SyncDirContext other = Loaded("https://h.example/", "jdoe");
  EXPECT_EQ(other.LoadOfflineStateSetting(), 2u);
  EXPECT_EQ(other.Primary, 1u);
  EXPECT_EQ(other.EagerRed + other.ManualRed * 10 + other.Todos * 100 + other.Loads * 1000 + other.Moves * 10000,
            54321u);
  context.SaveDeviceBindingID("dev-1");
  EXPECT_EQ(S(other.LoadDeviceBindingID()), "dev-1");
}

TEST_F(SyncContexts, ComparisonsIgnoreLetterCase) {
  const Registry a = GetCXRegistry("https://h.example/", "jdoe");
  const SyncDirContext first = Loaded("https://h.example/", "jdoe");
  const SyncDirContext second = Loaded("HTTPS://H.EXAMPLE/", "JDoe");
  EXPECT_TRUE(first.IsEqual(second));
  EXPECT_FALSE(first.IsDifferent(second));
  EXPECT_FALSE(first.IsEqual(Loaded("https://h.example/", "ann")));
  EXPECT_FALSE(first.HasUser(""));
  SyncDirContext noRoot;
  EXPECT_TRUE(noRoot.IsEqualRootFolder(QivGuiBase::Directory(), 0));
  EXPECT_FALSE(noRoot.IsEqualRootFolder(QivGuiBase::Directory("C:\\x"), 0));
  noRoot.AssignRoot(0, "C:\\Root", "", 0);
  EXPECT_TRUE(noRoot.IsEqualRootFolder(QivGuiBase::Directory("c:\\root"), 0));
  EXPECT_FALSE(noRoot.IsEqualRootFolder(QivGuiBase::Directory(), 0));
  noRoot.AssignRoot(0, "C:\\Root", "", 12);
  EXPECT_TRUE(noRoot.IsEqualRootFolder(QivGuiBase::Directory("C:\\elsewhere"), 12));
  EXPECT_FALSE(noRoot.IsEqualRootFolder(QivGuiBase::Directory("C:\\Root"), 0));
}

TEST_F(SyncContexts, NamesOfARoot) {
  SyncDirContext context = Loaded("https://h%41st.example/x", "jdoe");
  EXPECT_EQ(S(context.GetDomainDisplayName()), "hAst.example");
  EXPECT_EQ(S(context.GetUniqueDomainName()), "hAst.example");
  EXPECT_EQ(S(context.GetMessageSinkName().GetStr() == nullptr ? AnsiStr() : AnsiStr(context.GetMessageSinkName())),
            "https://h%41st.example/x|jdoe");
  EXPECT_EQ(S(context.GetContextKey__LEGACY__DOESNOTWORKONUNIX()), "https://h%41st.example/x|jdoe");
  EXPECT_EQ(S(SyncDirContext::MakeRegistryKey__LEGACY__DOESNOTWORKONUNIX("", "jdoe")), "");
}

std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  g_lines.push_back(line);
  return true;
}

bool HasLine(const char* text) {
  for (const std::string& line : g_lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(SyncContexts, TraceLinesOfARoot) {
  const Registry domain = Registry(GetCXRegistry("https://h.example/", "jdoe")).Reduce();
  ASSERT_TRUE(domain.Write(NoSub(), AnsiStr("DomainId"), AnsiStr("D1")));
  ASSERT_TRUE(domain.Write(NoSub(), AnsiStr("DomainName"), AnsiStr("Acme")));
  SyncDirContext context = Loaded("https://h.example/", "jdoe");
  context.AssignRoot(0, "C:\\Root", "", 0x00010002000300A4ull);
  context.Primary = 1;
  g_lines.clear();
  QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
  QivGuiTrace::TraceSetStrHandler(KeepLine);
  context.LogSyncUserContext("start", 'S');
  context.RecycleBin = "C:\\Bin";
  context.Primary = 0;
  context.LogCX("a", nullptr);
  context.LogRoot("a", "b");
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_TRUE(HasLine("|S|start| domain >>>>>>>>>>>>> [D1|jdoe][https://h.example/|]{Acme}{}"));
  EXPECT_TRUE(HasLine("|S|start| root ............... [0001-0002-0003-00A4][C:\\Root], path <= 259"));
  EXPECT_TRUE(HasLine("|S|start| state .............. ["));
  EXPECT_TRUE(HasLine("|a|| domain ~~~~~~~~~~~~~ [D1|jdoe]"));
  EXPECT_TRUE(HasLine("|a|b| recycled ........... [C:\\Bin]"));
  size_t recycled = 0;
  for (const std::string& line : g_lines) recycled += line.find("recycled") != std::string::npos;
  EXPECT_EQ(recycled, 1u);  // none while the recycle-bin text was empty
}

TEST(SyncContextKeys, SplitRegistryKeyTable) {
  struct Case {
    const char* key;
    bool result;
    const char* href;
    const char* user;
  } cases[] = {
      {"https://h/|jdoe", true, "https://h/", "jdoe"},
      {"https://h/", true, "https://h/", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    AnsiStr href = "stale", user = "stale";
    EXPECT_EQ(SyncDirContext::SplitRegistryKey__LEGACY__DOESNOTWORKONUNIX(c.key, href, user), c.result) << c.key;
    EXPECT_EQ(S(href), c.href) << c.key;
    EXPECT_EQ(S(user), c.user) << c.key;
  }
}

}  // namespace
