#include "clients/monitoring/transaction/montransaction.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/api/apm.h"
#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"

using namespace Monitoring;
using QivGuiBase::AnsiStr;

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string S(const AnsiStr& text) { return text.GetStr() ? text.GetStr() : ""; }

std::vector<std::string> Records(uint32_t app) {
  std::vector<std::string> out;
  ApmAgent::Instance().WithApplication(
      app, [&](ApmApplicationRecord& r) { out = ApmRingRecords(*r.ringHeader, r.ringData); });
  return out;
}

std::string Tail(const std::string& record) {
  size_t p = 0;
  for (int i = 0; i < 4; ++i) p = record.find(',', p) + 1;
  return record.substr(p);
}

void Configure(uint32_t app, const char* text) {
  ApmAgent& agent = ApmAgent::Instance();
  ApmApplicationRecord* record = nullptr;
  agent.WithApplication(app, [&](ApmApplicationRecord& r) { record = &r; });
  ASSERT_NE(record, nullptr);
  agent.ApplyConfiguration(*record, text, std::strlen(text));
}

std::vector<std::string> g_trace;
bool Record(const char* line) {
  g_trace.push_back(line);
  return true;
}

class Transactions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_placesSet);
    MonTransaction::Init();
    app_ = APMRegisterApplication("Native Client", "https://dms.example/", "Native Client", "CX", 0);
  }
  uint32_t app_ = 0;
};

TEST_F(Transactions, FiresTheGlobalFactsInOrder) {
  KroBase::WsContext user("https://dms.example/", "jdoe");
  ASSERT_TRUE(user.GetKey().Write(AnsiStr(), "UserLogName", AnsiStr("J. Doe")));
  uint32_t module = MonTransaction::GetGlobalModule();
  ASSERT_NE(module, 0u);
  std::string key = S(KroBase::MakeDomainKey(AnsiStr("https://dms.example/"))) + "\\" +
                    S(KroBase::MakeObjectKey(AnsiStr("jdoe")));
  std::string escapedKey;
  for (char c : key) {
    if (c == '\\' || c == '/' || c == '"') escapedKey.push_back('\\');
    escapedKey.push_back(c);
  }
  {
    MonTransaction tx(app_, user, nullptr);
    ASSERT_NE(tx.GetContextId(), 0u);
    auto records = Records(app_);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(Tail(records[0]), "\"jdoe\"");
    const std::string m = std::to_string(module);
    EXPECT_EQ(Tail(records[1]), m + ",999,0,0,\"KT23\"");
    EXPECT_EQ(Tail(records[2]), m + ",998,0,0,\"23.0.3.4\"");
    EXPECT_EQ(Tail(records[3]), m + ",997,0,0,\"" + escapedKey + "\"");
    EXPECT_EQ(Tail(records[4]), m + ",996,0,0,\"jdoe\"");
    EXPECT_EQ(Tail(records[5]), m + ",994,0,0,\"J. Doe\"");
  }
  EXPECT_EQ(Records(app_).back().substr(0, 2), "9,");
}

TEST_F(Transactions, EmptyUserIdGivesNoContextUnlessAParentIsGiven) {
  KroBase::WsContext nobody("https://dms.example/", "");
  MonTransaction none(app_, nobody, nullptr);
  EXPECT_EQ(none.GetContextId(), 0u);
  EXPECT_EQ(S(none.Fork()), "");
  EXPECT_FALSE(none.Join(AnsiStr("AAAAAAAAAAAAAAAAAAAAAA==")));
  EXPECT_TRUE(Records(app_).empty());

  KroBase::WsContext user("https://dms.example/", "jdoe");
  MonTransaction parent(app_, user, nullptr);
  AnsiStr forked = parent.Fork();
  EXPECT_EQ(S(forked).size(), 24u);
  MonTransaction child(app_, nobody, forked.GetStr());
  EXPECT_NE(child.GetContextId(), 0u);
  EXPECT_NE(child.GetContextId(), parent.GetContextId());
}

TEST_F(Transactions, ForkedTextKeepsTheParentLevelInTheChild) {
  Configure(app_, "{\"sessions\":[{\"id\":3,\"level\":5,\"filters\":[\"JDoe\"]}]}");
  KroBase::WsContext user("https://dms.example/", "jdoe");
  MonTransaction parent(app_, user, nullptr);
  ASSERT_EQ(ApmAgent::Instance().ContextLevel(parent.GetContextId()), 5);
  AnsiStr forked = parent.Fork();
  // The receiving side: another application whose own configuration would give level 0.
  uint32_t other = APMRegisterApplication("Server", "h", "k", "SV", 0);
  KroBase::WsContext peer("https://dms.example/", "service");
  MonTransaction child(other, peer, forked.GetStr());
  EXPECT_GE(ApmAgent::Instance().ContextLevel(child.GetContextId()), 5);
}

TEST_F(Transactions, BadParentTextsGiveNoContextAndReleaseTheCreatedOne) {
  KroBase::WsContext user("https://dms.example/", "jdoe");
  for (const char* parent : {"not base64!", "AAAA", ""}) {
    SCOPED_TRACE(parent);
    size_t before = Records(app_).size();
    MonTransaction tx(app_, user, parent);
    EXPECT_EQ(tx.GetContextId(), 0u);
    auto records = Records(app_);
    ASSERT_EQ(records.size(), before + 2);
    EXPECT_EQ(records[before].substr(0, 2), "8,");
    EXPECT_EQ(records[before + 1].substr(0, 2), "9,");
  }
}

TEST_F(Transactions, FireFormsRecordTheirLevelsFlagsAndTexts) {
  Configure(app_, "{\"loglevel\":3}");
  KroBase::WsContext user("https://dms.example/", "jdoe");
  MonTransaction tx(app_, user, nullptr);
  size_t base = Records(app_).size();
  AnsiStr text("msg");
  EXPECT_EQ(&tx.Fire(7, 1, 2, 1 | 16, text), &text);
  tx.Fire(7, 2, 4, 0, text);  // above the context's level: dropped
  EXPECT_EQ(&tx.Fire(7, 3, text, AnsiStr("detail")), &text);
  tx.Fire(7, 4, AnsiStr(""), AnsiStr("detail"));
  tx.Fire(7, 5, text, AnsiStr());
  tx.Fire(7, 6, text);
  auto records = Records(app_);
  ASSERT_EQ(records.size(), base + 5);
  EXPECT_EQ(Tail(records[base]), "7,1,2,17,\"msg\"");
  EXPECT_EQ(Tail(records[base + 1]), "7,3,0,16,\"msg: detail\"");
  EXPECT_EQ(Tail(records[base + 2]), "7,4,0,16,\"detail\"");
  EXPECT_EQ(Tail(records[base + 3]), "7,5,0,16,\"msg\"");
  EXPECT_EQ(Tail(records[base + 4]), "7,6,0,0,\"msg\"");
}

TEST_F(Transactions, FireTracesItsMarkersByFlags) {
  KroBase::WsContext nobody("https://dms.example/", "");
  MonTransaction none(app_, nobody, nullptr);
  QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
  struct Case {
    uint8_t flags;
    const char* line;  // null: no trace
  } cases[] = {
      {1 | 16, "|amTX|      >>>>>|msg"},
      {4 | 2 | 8, "|amTX|~~~~~ <<<<<|msg"},
      {1 | 2 | 8, "|amTX|      >>>>>|msg"},
      {8 | 16, "|amTX|           |msg"},
      {0, nullptr},
      {1 | 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    g_trace.clear();
    QivGuiTrace::TraceSetStrHandler(&Record);
    none.Fire(7, 1, 0, c.flags, AnsiStr("msg"));
    QivGuiTrace::TraceSetStrHandler(nullptr);
    if (!c.line) {
      EXPECT_TRUE(g_trace.empty());
      continue;
    }
    ASSERT_EQ(g_trace.size(), 1u);
    EXPECT_NE(g_trace[0].find(c.line), std::string::npos) << g_trace[0];
  }
  // Without a context nothing reaches the agent.
  EXPECT_TRUE(Records(app_).empty());
}

TEST_F(Transactions, JoinRecordsTheSyncMark) {
  KroBase::WsContext user("https://dms.example/", "jdoe");
  MonTransaction tx(app_, user, nullptr);
  EXPECT_FALSE(tx.Join(AnsiStr("")));
  EXPECT_FALSE(tx.Join(AnsiStr("AAAA")));
  EXPECT_TRUE(tx.Join(AnsiStr("AQIDBAUGBwgJCgsMDQ4PEA==")));
  EXPECT_EQ(Tail(Records(app_).back()), "\"AQIDBAUGBwgJCgsMDQ4PEA==\"");
  EXPECT_EQ(Records(app_).back().substr(0, 3), "16,");
}

TEST_F(Transactions, ReportAndSupportWriteTheirRecords) {
  KroBase::WsContext user("https://dms.example/", "jdoe");
  MonTransaction tx(app_, user, nullptr);
  size_t base = Records(app_).size();
  QivGuiBase::KVMap values;
  values.Set(AnsiStr("text"), QivGuiBase::Val(AnsiStr("v")));
  values.Set(AnsiStr("number"), QivGuiBase::Val(42));
  tx.Report(app_, AnsiStr("one"), AnsiStr("rk"), AnsiStr("three"), values);
  auto records = Records(app_);
  ASSERT_EQ(records.size(), base + 3);
  EXPECT_EQ(Tail(records[base]), "\"one\",\"rk\",\"three\"");
  EXPECT_EQ(Tail(records[base + 1]), "\"rk\",\"text\",\"v\"");
  EXPECT_EQ(Tail(records[base + 2]), "\"rk\",\"number\",\"\"");

  KroBase::WsContext nobody("https://dms.example/", "");
  MonTransaction none(app_, nobody, nullptr);
  base = Records(app_).size();
  none.Report(app_, AnsiStr("one"), AnsiStr("rk"), AnsiStr("three"), values);
  EXPECT_EQ(Records(app_).size(), base);
  none.Support(app_, AnsiStr("one"), AnsiStr("sk"), AnsiStr("three"), AnsiStr("N"), AnsiStr("e@x"), AnsiStr(),
               AnsiStr());
  records = Records(app_);
  ASSERT_EQ(records.size(), base + 3);
  EXPECT_EQ(records[base].substr(0, 3), "18,");
  EXPECT_EQ(std::stoull(records[base].substr(records[base].find(',', records[base].find(',', 3) + 1) + 1)), 1u);
  EXPECT_EQ(Tail(records[base + 1]), "\"sk\",\"Name\",\"N\"");
  EXPECT_EQ(Tail(records[base + 2]), "\"sk\",\"email\",\"e@x\"");
  tx.Support(app_, AnsiStr("one"), AnsiStr("sk"), AnsiStr(), AnsiStr("N"), AnsiStr("e"), AnsiStr("team"),
             AnsiStr("more"));
  records = Records(app_);
  ASSERT_EQ(records.size(), base + 8);
  EXPECT_EQ(Tail(records[base + 6]), "\"sk\",\"supportteamname\",\"team\"");
  EXPECT_EQ(Tail(records[base + 7]), "\"sk\",\"additionaldata\",\"more\"");
}

TEST_F(Transactions, InitRegistersTheGlobalModuleOnce) {
  uint32_t module = MonTransaction::GetGlobalModule();
  MonTransaction::Init();
  EXPECT_EQ(MonTransaction::GetGlobalModule(), module);
  EXPECT_EQ(APMRegisterModule("KRO Global"), module);
  ApmAgent::Instance().WithModules([&](std::map<uint32_t, ApmModuleRecord>& modules) {
    EXPECT_EQ(modules.size(), 1u);
    auto& events = modules[module].events;
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[995].name, "Device");
    EXPECT_EQ(events[994].name, "User");
  });
}

TEST_F(Transactions, ApplicationObjectRegistersAndRemoves) {
  uint32_t id = 0;
  {
    MonApplication application(0, AnsiStr("Native Client"), AnsiStr("https://h/"), AnsiStr("Native Client"),
                               AnsiStr("CX"));
    id = application.GetId();
    EXPECT_GT(id, app_);
    bool found = false;
    ApmAgent::Instance().WithApplication(id, [&](ApmApplicationRecord& r) { found = r.texts[3] == "CX"; });
    EXPECT_TRUE(found);
  }
  EXPECT_EQ(APMUnregisterApplication(id), 0u);
}

}  // namespace
