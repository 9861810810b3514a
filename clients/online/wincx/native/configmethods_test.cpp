// The configuration, language and domain methods through the dispatcher, and the registry functions
// they share.
#include "clients/online/wincx/native/configmethods.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/nativecall.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/scope/kt/scope.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

const AnsiStr kUrl("http://127.0.0.1:9/");
const AnsiStr kUser("tester");

Registry UserKey() { return KroBase::GetCXRegistry(kUrl, kUser); }
Registry ConfigKey() { return Registry(UserKey()).Append(AnsiStr("config")); }
Registry PolicyKey() {
  return Registry(AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Quendrix\\NativeClient\\") + scope_subkey);
}

// The values of a key as "name=text" in the registry's order.
std::vector<std::string> Values(const Registry& key) {
  std::vector<std::string> values;
  for (unsigned i = 0; i < key.GetValueNameCount(); ++i) {
    const AnsiStr name = key.GetValueName(i);
    values.push_back(std::string(name.GetStr()) + "=" + key.Read(AnsiStr(), name, AnsiStr("?")).GetStr());
  }
  std::sort(values.begin(), values.end());
  return values;
}

class ConfigMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::SetNativePeers(&peers_);
    UserKey().RemoveKey();
    PolicyKey().RemoveKey();
    cx_ = CX::QrnUserContext::Create(kUrl, kUser);
    ASSERT_NE(cx_, nullptr);
    ASSERT_EQ(cx_->Startup(), S_OK);
    Call("{\"method\":\"Init\"}");
    peers_.Clear();
    cxtest::ClearTraceLines();
  }
  void TearDown() override {
    cx_->Release();
    PolicyKey().RemoveKey();
    CX::SetNativePeers(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // The output and failure values of one dispatched call, as JSON.
  std::pair<std::string, std::string> Call(const std::string& json, CX::QrnUserContext* cx = nullptr) {
    auto* call = new CX::MsgSendExecThread(cxtest::ParseRequest(json));
    (cx != nullptr ? cx : cx_)->InvokeNative(static_cast<CX::INativeInvocation*>(call));
    std::pair<std::string, std::string> outcome{cxtest::JsonText(call->OutData()), cxtest::JsonText(call->FailData())};
    call->Release();
    return outcome;
  }
  std::string DataLocation() const { return cx_->GetSyncContext().MakeDataLocation().GetName().GetStr(); }

  cxtest::RecordingNativePeers peers_;
  CX::QrnUserContext* cx_ = nullptr;
};

TEST_F(ConfigMethods, SetConfigValuesReplacesTheKeyAndTurnsTheSyncOffOnlyWhileItIsOn) {
  ASSERT_TRUE(ConfigKey().Write(AnsiStr(), AnsiStr(CX::kEnableLocalSync), AnsiStr("true")));
  ASSERT_TRUE(ConfigKey().Write(AnsiStr(), AnsiStr("old"), AnsiStr("gone")));
  ASSERT_TRUE(CX::IsLocalSyncEnabled(cx_->GetSyncContext()));
  const auto first = Call(std::string("{\"method\":\"SetConfigValues\",\"indata\":{\"") + CX::kEnableLocalSync +
                          "\":\"FALSE\",\"n\":7,\"t\":\"x\"}}");
  EXPECT_EQ(first.second, "[null]");
  EXPECT_EQ(first.first, "[null]");
  EXPECT_EQ(cxtest::CountTraceLines("|TYVO|remote nuke switch seen|"), 1u);
  // The reset request goes to the main window (posted or not, it says so).
  EXPECT_EQ(cxtest::CountTraceLines("| CX |  sync nuke|"), 1u);
  // The whole key is the input now: a value that is no text is written empty.
  EXPECT_EQ(Values(ConfigKey()), (std::vector<std::string>{std::string(CX::kEnableLocalSync) + "=FALSE", "n=", "t=x"}));
  EXPECT_FALSE(CX::IsLocalSyncEnabled(cx_->GetSyncContext()));
  // Off already: nothing is reset.
  cxtest::ClearTraceLines();
  Call(std::string("{\"method\":\"SetConfigValues\",\"indata\":{\"") + CX::kEnableLocalSync + "\":\"false\"}}");
  EXPECT_EQ(cxtest::CountTraceLines("|TYVO|remote nuke switch seen|"), 0u);
  EXPECT_EQ(cxtest::CountTraceLines("SyncNuke_P"), 0u);
  // Another type than text never resets.
  ASSERT_TRUE(ConfigKey().Write(AnsiStr(), AnsiStr(CX::kEnableLocalSync), AnsiStr("true")));
  Call(std::string("{\"method\":\"SetConfigValues\",\"indata\":{\"") + CX::kEnableLocalSync + "\":false}}");
  EXPECT_EQ(cxtest::CountTraceLines("SyncNuke_P"), 0u);
  // An empty input leaves an empty key.
  EXPECT_EQ(Call("{\"method\":\"SetConfigValues\",\"indata\":{}}").second, "[null]");
  EXPECT_TRUE(ConfigKey().IsKey());
  EXPECT_TRUE(Values(ConfigKey()).empty());
}

TEST_F(ConfigMethods, ARewriteWithoutAKeyFailsWithItsText) {
  // A context that never started has no registry key.
  CX::QrnUserContext* bare = CX::QrnUserContext::Create(kUrl, kUser);
  ASSERT_NE(bare, nullptr);
  Call("{\"method\":\"Init\"}", bare);
  const auto outcome = Call("{\"method\":\"SetConfigValues\",\"indata\":{\"a\":\"b\"}}", bare);
  EXPECT_EQ(outcome.second,
            "{\"code\":1010,\"cause\":\"no registry key\",\"request\":{\"method\":\"SetConfigValues\",\"indata\":{\"a\":\"b\"}}}");
  bare->Release();
}

TEST_F(ConfigMethods, LocalSyncIsOnWhileTheRootIsRemovedElseByPolicyElseByTheValue) {
  struct Case {
    const char* name;
    uint32_t offline;
    int policy;  // -1: no policy value
    const char* value;  // null: no configuration value
    bool enabled;
  } cases[] = {
      {"no value", 0, -1, nullptr, scope_per_user},
      {"true in another case", 0, -1, "TRUE", true},
      {"false", 0, -1, "false", false},
      {"the policy off wins over the value", 0, 0, "true", false},
      {"the policy on wins over the value", 0, 2, "false", true},
      {"a root being removed wins over the policy", 14, 0, "false", true},
      {"the last removing state", 26, -1, "false", true},
      {"a state that removes nothing", 17, -1, "false", false},
  };
  for (const Case& c : cases) {
    ConfigKey().RemoveKey();
    PolicyKey().RemoveKey();
    if (c.value != nullptr) {
      ASSERT_TRUE(ConfigKey().Write(AnsiStr(), AnsiStr(CX::kEnableLocalSync), AnsiStr(c.value)));
    }
    if (c.policy >= 0) {
      ASSERT_TRUE(PolicyKey().Write(AnsiStr(), AnsiStr("SYNC_FS"), static_cast<unsigned>(c.policy), true));
    }
    KroBase::SyncDirContext context;
    context.LoadFromRegistry(kUrl, kUser);
    context.Offline = c.offline;
    EXPECT_EQ(CX::IsLocalSyncEnabled(context), c.enabled) << c.name;
  }
}

TEST_F(ConfigMethods, TheRibbonKeyIsAnsweredOnlyWhileItsConfigurationIsApplied) {
  ASSERT_TRUE(ConfigKey().Write(AnsiStr(), AnsiStr("key"), AnsiStr("R7")));
  ASSERT_TRUE(ConfigKey().Write(AnsiStr(), AnsiStr("other"), AnsiStr("v")));
  EXPECT_EQ(Call("{\"method\":\"GetConfigValue\",\"indata\":{\"key\":\"key\"}}").first, "[\"\"]");
  peers_.currentMark = "R7{2}";
  EXPECT_EQ(Call("{\"method\":\"GetConfigValue\",\"indata\":{\"key\":\"key\"}}").first, "[\"R7\"]");
  EXPECT_EQ(peers_.Texts(), (std::vector<std::string>{"TestRibbonConfig R7{2} " + DataLocation(),
                                                      "TestRibbonConfig R7{2} " + DataLocation()}));
  // Other names are read as they are; a missing one is empty.
  peers_.Clear();
  EXPECT_EQ(Call("{\"method\":\"GetConfigValue\",\"indata\":{\"key\":\"other\"}}").first, "[\"v\"]");
  EXPECT_EQ(Call("{\"method\":\"GetConfigValue\",\"indata\":{\"key\":\"none\"}}").first, "[\"\"]");
  EXPECT_EQ(Call("{\"method\":\"GetConfigValue\",\"indata\":{\"key\":5}}").first, "[\"\"]");
  EXPECT_TRUE(peers_.Texts().empty());
}

TEST_F(ConfigMethods, ANewRibbonConfigurationIsMarkedOnlyWhenItWasWritten) {
  ASSERT_TRUE(ConfigKey().Write(AnsiStr(), AnsiStr("key"), AnsiStr("R8")));
  const std::string request = "{\"method\":\"SetTPConfigValues\",\"indata\":{\"json\":\"{\\\"tabs\\\":[1]}\"}}";
  peers_.resetError = "tpco cannot be removed";
  const auto failed = Call(request);
  EXPECT_EQ(failed.second, "{\"code\":1010,\"cause\":\"tpco cannot be removed\",\"request\":" + request + "}");
  EXPECT_EQ(peers_.Texts(), std::vector<std::string>{"ResetRibbonConfig {\"tabs\":[1]} " + DataLocation()});
  peers_.Clear();
  peers_.resetError.clear();
  EXPECT_EQ(Call(request).second, "[null]");
  EXPECT_EQ(peers_.Texts(), (std::vector<std::string>{"ResetRibbonConfig {\"tabs\":[1]} " + DataLocation(), "MarkRibbonConfig R8{2}"}));
}

TEST_F(ConfigMethods, LanguageTextsAreStoredAndAnEmptyOneGivesTheBuiltInTextBack) {
  const AnsiStr row(CX::GetTextKey(0));
  const std::string builtin = CX::GetBuiltinText(0).GetStr();
  ASSERT_FALSE(builtin.empty());
  const std::string set = "{\"method\":\"SetLangStrings\",\"indata\":{\"" + std::string(row.GetStr()) +
                          "\":\"mine\",\"qozlang\":\"de-AT\",\"\":\"nameless\"}}";
  EXPECT_EQ(Call(set).second, "[null]");
  const std::string get = "{\"method\":\"GetLangString\",\"indata\":{\"key\":\"" + std::string(row.GetStr()) + "\"}}";
  EXPECT_EQ(Call(get).first, "[\"mine\"]");
  EXPECT_STREQ(CX::GetLanguageName().GetStr(), "de-AT");
  EXPECT_STREQ(CX::RegReadLanguage().GetStr(), "de");
  EXPECT_FALSE(KroBase::ScopedKeyStrings().IsValueName(AnsiStr(), AnsiStr(""))) << "an empty name writes nothing";
  Call("{\"method\":\"SetLangStrings\",\"indata\":{\"" + std::string(row.GetStr()) + "\":\"\",\"qozlang\":\"\"}}");
  EXPECT_FALSE(KroBase::ScopedKeyStrings().IsValueName(AnsiStr(), row));
  EXPECT_EQ(Call(get).first, "[\"" + builtin + "\"]");
  EXPECT_STREQ(CX::RegReadLanguage().GetStr(), "");
}

TEST_F(ConfigMethods, TheDomainArgumentsKeepTheFiveNamesInBothPlaces) {
  EXPECT_EQ(Call("{\"method\":\"UpdateDomainHrefArgs\",\"indata\":{\"domainhrefargs\":\"a=1&ux=2&GX=3\"}}").second, "[null]");
  EXPECT_STREQ(UserKey().Read(AnsiStr("sync"), AnsiStr("UserRoleArgs"), AnsiStr("?")).GetStr(), "ux=2&GX=3");
  EXPECT_STREQ(KroBase::ScopedKeySettings().Read(AnsiStr("UrlArguments"), AnsiStr("?")).GetStr(), "ux=2&GX=3");
  EXPECT_EQ(cxtest::CountTraceLines("| CX |domain args|ux=2&GX=3|"), 1u);
}

}  // namespace
