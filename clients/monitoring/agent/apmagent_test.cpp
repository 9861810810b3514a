#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clients/monitoring/agent/apmagent.h"
#include "plat/clock.h"
#include "plat/thread.h"

using namespace Monitoring;

namespace {

std::vector<std::string> Records(uint32_t app) {
  std::vector<std::string> out;
  ApmAgent::Instance().WithApplication(
      app, [&](ApmApplicationRecord& r) { out = ApmRingRecords(*r.ringHeader, r.ringData); });
  return out;
}

void Configure(uint32_t app, const char* text) {
  ApmAgent& agent = ApmAgent::Instance();
  ApmApplicationRecord* record = nullptr;
  agent.WithApplication(app, [&](ApmApplicationRecord& r) { record = &r; });
  ASSERT_NE(record, nullptr);
  agent.ApplyConfiguration(*record, text, std::strlen(text));
}

// The fields of a record after its four header fields.
std::string Tail(const std::string& record) {
  size_t p = 0;
  for (int i = 0; i < 4; ++i) p = record.find(',', p) + 1;
  return record.substr(p);
}

uint64_t Field(const std::string& record, int index) {
  size_t p = 0;
  for (int i = 0; i < index; ++i) p = record.find(',', p) + 1;
  return std::stoull(record.substr(p));
}

TEST(ApmRing, FreeSpaceRuleKeepsOneByteAndTheLength) {
  uint8_t data[100] = {};
  ApmRingHeader header{100, 0, 90};
  EXPECT_FALSE(ApmRingAppend(header, data, "12345", 5));
  EXPECT_EQ(header.write, 90u);
  EXPECT_TRUE(ApmRingAppend(header, data, "1234", 4));
  EXPECT_EQ(header.write, 98u);
}

TEST(ApmRing, LengthAndBodyWrapToOffsetZero) {
  struct Case {
    uint32_t start;
    uint32_t endWrite;
  } cases[] = {{98, 9}, {94, 5}, {89, 0}};  // the length split, the body split, the end reached exactly
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    uint8_t data[100];
    std::memset(data, 0xEE, sizeof data);
    ApmRingHeader header{100, c.start, c.start};
    ASSERT_TRUE(ApmRingAppend(header, data, "abcdefg", 7));
    EXPECT_EQ(header.write, c.endWrite);
    uint8_t expected[11] = {7, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(data[(c.start + i) % 100], expected[i]) << i;
    EXPECT_EQ(ApmRingRecords(header, data), std::vector<std::string>{"abcdefg"});
  }
}

TEST(ApmAgent, FirstRecordHasSequenceZeroAndTokenHoldsItsOwnSequence) {
  ApmAgent& agent = ApmAgent::Instance();
  uint32_t app = agent.RegisterApplication("Product", "https://dom", "kind", "CX");
  uint64_t c = agent.CreateContext(0, app, "user");
  agent.CreateContext(c, app, "user");
  uint8_t token[16];
  ASSERT_TRUE(agent.GetContextToken(c, token));
  auto records = Records(app);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(Field(records[0], 2), 0u);
  EXPECT_EQ(records[0].substr(0, 2), "8,");
  EXPECT_EQ(records[2].substr(0, 2), "5,");
  uint64_t seq = 0;
  for (int i = 0; i < 7; ++i) seq |= static_cast<uint64_t>(token[8 + i]) << (8 * i);
  EXPECT_EQ(seq, Field(records[2], 2));
  EXPECT_EQ(seq, 2u);
  EXPECT_EQ(token[15], 0);
  EXPECT_EQ(Tail(records[2]), "\"" + ApmBase64(token, 16) + "\"");
}

TEST(ApmAgent, SessionsQualifyNewContexts) {
  ApmAgent& agent = ApmAgent::Instance();
  uint32_t app = agent.RegisterApplication("P", "d", "k", "CX");
  Configure(app,
            "{\"sessions\":[{\"id\":3,\"level\":3,\"filters\":['Alice.Smith']},"
            "{\"id\":5,\"level\":5,\"filters\":[]}],\"logdistributed\":true,\"GUID\":\"g-1\"}");
  uint64_t c = agent.CreateContext(0, app, "ALICE.smith");
  EXPECT_EQ(agent.ContextLevel(c), 5);
  uint64_t prefix = agent.CreateContext(0, app, "alice.smithson");
  EXPECT_EQ(agent.ContextLevel(prefix), 5);
  auto records = Records(app);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Tail(records[0]), "\"ALICE.smith\",[3,5]");
  EXPECT_EQ(Tail(records[1]), "\"alice.smithson\",[5]");
  std::string guid;
  agent.WithApplication(app, [&](ApmApplicationRecord& r) { guid = r.guid; });
  EXPECT_EQ(guid, "g-1");
}

TEST(ApmAgent, FilterMatchesCaseInsensitivelyButNotAPrefix) {
  ApmAgent& agent = ApmAgent::Instance();
  uint32_t app = agent.RegisterApplication("P", "d", "k", "CX");
  Configure(app, "{\"sessions\":[{\"id\":7,\"level\":4,\"filters\":[\"MiXeD\"]}]}");
  uint64_t same = agent.CreateContext(0, app, "mixed");
  uint64_t prefix = agent.CreateContext(0, app, "mixedup");
  EXPECT_EQ(agent.ContextLevel(same), 4);
  EXPECT_EQ(agent.ContextLevel(prefix), 0);
  auto records = Records(app);
  EXPECT_EQ(Tail(records[1]), "\"mixedup\"");
}

TEST(ApmAgent, SessionWithIdZeroIsDroppedAndLogLevelApplies) {
  ApmAgent& agent = ApmAgent::Instance();
  uint32_t app = agent.RegisterApplication("P", "d", "k", "CX");
  Configure(app, "{\"sessions\":[{\"id\":4,\"level\":6,\"filters\":[]}]}");
  Configure(app, "{\"sessions\":[{\"id\":0,\"level\":9,\"filters\":[]}],\"loglevel\":2}");
  size_t sessions = 99;
  int32_t logLevel = -1;
  agent.WithApplication(app, [&](ApmApplicationRecord& r) {
    sessions = r.sessions.size();
    logLevel = r.logLevel;
  });
  EXPECT_EQ(sessions, 0u);
  EXPECT_EQ(logLevel, 2);
  EXPECT_EQ(agent.ContextLevel(agent.CreateContext(0, app, "x")), 2);
}

TEST(ApmAgent, ConfigurationStopsAtTheFirstUnfittingToken) {
  ApmAgent& agent = ApmAgent::Instance();
  uint32_t app = agent.RegisterApplication("P", "d", "k", "CX");
  Configure(app, "{\"loglevel\":3,\"sessions\":[{\"id\":1,\"level\":2,\"bogus\":1}],\"loglevel\":7}");
  Configure(app, "[\"loglevel\",9]");
  int32_t logLevel = -1;
  agent.WithApplication(app, [&](ApmApplicationRecord& r) { logLevel = r.logLevel; });
  EXPECT_EQ(logLevel, 3);
}

TEST(ApmAgent, EventAboveTheContextLevelIsDropped) {
  ApmAgent& agent = ApmAgent::Instance();
  uint32_t app = agent.RegisterApplication("P", "d", "k", "CX");
  Configure(app, "{\"loglevel\":2}");
  uint64_t c = agent.CreateContext(0, app, "u");
  EXPECT_NE(agent.EventStr(c, 1, 42, 3, 0, "no"), 0);
  EXPECT_EQ(agent.EventStr(c, 1, 42, 2, 16, "a\"b/c\\\n\x01\xC3\xA9"), 0);
  EXPECT_NE(agent.Event(c + 100, 1, 42, 0, 0), 0);
  auto records = Records(app);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Tail(records[1]), "1,42,2,16,\"a\\\"b\\/c\\\\\\n\xC3\xA9\"");
}

TEST(ApmAgent, AttachRaisesTheLevelOnlyUpwards) {
  ApmAgent& agent = ApmAgent::Instance();
  uint32_t app = agent.RegisterApplication("P", "d", "k", "CX");
  Configure(app, "{\"loglevel\":2}");
  uint8_t token[16] = {};
  token[15] = 4;
  uint64_t a = agent.AttachContext(agent.CreateContext(0, app, "u"), app, token);
  EXPECT_EQ(agent.ContextLevel(a), 4);
  token[15] = 1;
  uint64_t b = agent.AttachContext(agent.CreateContext(0, app, "v"), app, token);
  EXPECT_EQ(agent.ContextLevel(b), 2);
  EXPECT_EQ(agent.AttachContext(77, app, nullptr), 77u);
  EXPECT_EQ(Records(app).back().substr(0, 2), "6,");
}

TEST(ApmAgent, ReleaseAfterUnregisterKeepsTheContext) {
  ApmAgent& agent = ApmAgent::Instance();
  uint32_t app = agent.RegisterApplication("P", "d", "k", "CX");
  uint64_t c = agent.CreateContext(0, app, "u");
  EXPECT_EQ(agent.UnregisterApplication(app), 1u);
  EXPECT_NE(agent.ReleaseContext(c), 0);
  EXPECT_EQ(agent.ContextLevel(c), 0);
  uint32_t other = agent.RegisterApplication("P", "d", "k", "CX");
  EXPECT_GT(other, app);
  uint64_t d = agent.CreateContext(0, other, "u");
  EXPECT_GT(d, c);
  EXPECT_EQ(agent.ReleaseContext(d), 0);
  EXPECT_EQ(agent.ContextLevel(d), -1);
}

TEST(ApmAgent, ModulesAndEventDefinitions) {
  ApmAgent& agent = ApmAgent::Instance();
  uint32_t a = agent.RegisterModule(nullptr);
  uint32_t b = agent.RegisterModule(nullptr);
  EXPECT_NE(a, b);
  uint32_t named = agent.RegisterModule("Sync");
  EXPECT_EQ(agent.RegisterModule("Sync"), named);
  EXPECT_NE(agent.RegisterModule("sync"), named);
  agent.RegisterEvent(named, 5, "first", nullptr);
  agent.WithModules([&](std::map<uint32_t, ApmModuleRecord>& m) { m[named].changed = false; });
  agent.RegisterEvent(named, 5, "second", "d");
  agent.WithModules([&](std::map<uint32_t, ApmModuleRecord>& m) {
    EXPECT_EQ(m[a].name, "<unknown>");
    EXPECT_EQ(m[b].name, "<unknown>");
    EXPECT_EQ(m[named].events[5].name, "first");
    EXPECT_EQ(m[named].events[5].description, "");
    EXPECT_TRUE(m[named].changed);
  });
}

TEST(ApmAgent, ApplicationCarriesTheLibraryVersionValueAndAHeapRing) {
  ApmAgent& agent = ApmAgent::Instance();
  uint32_t app = agent.RegisterApplication(nullptr, "d", "k", "CX");
  agent.WithApplication(app, [&](ApmApplicationRecord& r) {
    EXPECT_EQ(r.ringHeader->capacity, kApmHeapRingBytes);
    EXPECT_EQ(r.texts[0], "");
    EXPECT_EQ(r.values["apm:kestrovanlibwebVersion"].value, "21.0.52");
    EXPECT_EQ(r.instanceToken.size(), 24u);
  });
}

TEST(ApmAgent, ParallelThreadsLoseNoRecordAndSequencesRise) {
  ApmAgent& agent = ApmAgent::Instance();
  uint32_t app = agent.RegisterApplication("P", "d", "k", "CX");
  constexpr int kThreads = 8;
  constexpr int kEach = 300;
  std::vector<uint64_t> contexts;
  for (int t = 0; t < kThreads; ++t) contexts.push_back(agent.CreateContext(0, app, "u"));
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) agent.EventStr(contexts[t], 1, static_cast<uint64_t>(i), 0, 0, "x");
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  auto records = Records(app);
  ASSERT_EQ(records.size(), static_cast<size_t>(kThreads + kThreads * kEach));
  uint64_t previous = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    uint64_t seq = Field(records[i], 2);
    if (i) {
      EXPECT_GT(seq, previous);
    }
    previous = seq;
  }
}

TEST(ApmClock, TickCountFallbackCountsWraps) {
  QivPlat::ManualClock::Install((0x100000000ull - 5) * 1000000ull);
  QivPlat::SetPerformanceCounterFails(true);
  ApmClock clock;
  EXPECT_TRUE(clock.UsesTickCount());
  EXPECT_EQ(clock.Frequency(), 1000u);
  EXPECT_EQ(clock.Now(), 0xFFFFFFFBull);
  QivPlat::ManualClock::AdvanceMilliseconds(10);
  EXPECT_EQ(clock.Now(), 0x100000005ull);
  QivPlat::SetPerformanceCounterFails(false);
  // Once on the tick count, the stamps stay on it.
  EXPECT_EQ(clock.Now(), 0x100000005ull);
  QivPlat::ManualClock::Uninstall();
}

TEST(ApmClock, SwitchesToTheTickCountAtTheFirstCounterFailure) {
  QivPlat::ManualClock::Install(7000 * 1000000ull);
  ApmClock clock;
  EXPECT_EQ(clock.Frequency(), 1000000000u);
  EXPECT_EQ(clock.Now(), 7000ull * 1000000ull);
  QivPlat::SetPerformanceCounterFails(true);
  EXPECT_EQ(clock.Now(), 7000u);
  EXPECT_EQ(clock.Frequency(), 1000u);
  QivPlat::SetPerformanceCounterFails(false);
  QivPlat::ManualClock::Uninstall();
}

}  // namespace
