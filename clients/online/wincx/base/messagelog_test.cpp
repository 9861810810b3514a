// The message log in the registry: the trimming to 100, the names of messages of one second, the
// purge of old and unnamed keys, the event levels and the hook, and the dictionary written into a key.
#include "clients/online/wincx/base/messagelog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/common/testing/frozenclock.h"
#include "platform/testing/earlyplaces.h"

namespace {

using CX::GetMessageLogKey;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

std::vector<std::string> Keys(const Registry& key) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < key.GetKeyCount(); ++i) names.emplace_back(key.GetKey(i).GetStr());
  return names;
}

std::string Iso(const datetime& dt) { return QivGuiBase::DateTime2ISOStr(dt, nullptr, nullptr).GetStr(); }

struct Fired {
  uint8_t level;
  std::string text;
};

class RecordingEvent : public CX::IMessageEvent {
 public:
  void FireMessage(uint8_t level, const AnsiStr& text) const override { fired.push_back({level, text.GetStr()}); }
  mutable std::vector<Fired> fired;
};

struct Hooked {
  uint32_t type;
  std::string text, stamp;
  size_t keysWhileCalled;
};
std::vector<Hooked> g_hooked;
void RecordHook(uint32_t type, const AnsiStr& text, const AnsiStr& stamp) {
  g_hooked.push_back({type, text.GetStr(), stamp.GetStr(), Keys(GetMessageLogKey()).size()});
}

class MessageLog : public ::testing::Test {
 protected:
  void SetUp() override { GetMessageLogKey().RemoveKey(); }
  void TearDown() override {
    CX::SetMessageLogHook(nullptr);
    g_hooked.clear();
    GetMessageLogKey().RemoveKey();
  }
};

TEST_F(MessageLog, AHundredAndOneLeaveAHundredWithoutTheOldest) {
  const Registry log = GetMessageLogKey();
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(log.CreateKey(QivGuiBase::FmtArgs("2020-01-01T00:%02d:%02d", i / 60, i % 60)));
  CXTest::FrozenClock clock(datetime{2026, 12, 18, 6, 0, 0});
  CX::LogMessage(nullptr, 30, AnsiStr("the new one"), false);
  const std::vector<std::string> keys = Keys(log);
  ASSERT_EQ(keys.size(), 100u);
  for (const std::string& key : keys) EXPECT_NE(key, "2020-01-01T00:00:00");
  const std::string stamp = Iso(CXTest::FrozenClock::LocalNow());
  const Registry entry = Registry(log).Append(AnsiStr(stamp.c_str()));
  EXPECT_STREQ(entry.Read(AnsiStr(""), AnsiStr("Message"), AnsiStr("")).GetStr(), "the new one");
  EXPECT_EQ(entry.Read(AnsiStr(""), AnsiStr("Type"), 0u, false), 30u);
}

TEST_F(MessageLog, MessagesOfOneSecondGetNumberedNames) {
  CXTest::FrozenClock clock(datetime{2026, 12, 18, 6, 0, 0});
  for (const char* text : {"one", "two", "three"}) CX::LogMessage(nullptr, 20, AnsiStr(text), false);
  const std::string stamp = Iso(CXTest::FrozenClock::LocalNow());
  const Registry log = GetMessageLogKey();
  const std::pair<std::string, const char*> expected[] = {{stamp, "one"}, {stamp + "_1", "two"}, {stamp + "_2", "three"}};
  EXPECT_EQ(Keys(log).size(), 3u);
  for (const auto& [name, text] : expected)
    EXPECT_STREQ(Registry(log).Append(AnsiStr(name.c_str())).Read(AnsiStr(""), AnsiStr("Message"), AnsiStr("")).GetStr(),
                 text)
        << name;
}

TEST_F(MessageLog, EventLevelsFollowTheTypeAndTheHookRunsForNotifiedOnes) {
  CX::SetMessageLogHook(&RecordHook);
  RecordingEvent transaction;
  CX::LogMessage(&transaction, 10, AnsiStr("error"), true);
  CX::LogMessage(&transaction, 20, AnsiStr("warning"), false);
  CX::LogMessage(&transaction, 30, AnsiStr("info"), true);
  CX::LogMessage(nullptr, 7, AnsiStr("other"), false);
  ASSERT_EQ(transaction.fired.size(), 3u);
  const Fired expected[] = {{16, "error"}, {8, "warning"}, {0, "info"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(transaction.fired[i].level, expected[i].level);
    EXPECT_EQ(transaction.fired[i].text, expected[i].text);
  }
  ASSERT_EQ(g_hooked.size(), 2u);
  EXPECT_EQ(g_hooked[0].type, 10u);
  EXPECT_EQ(g_hooked[1].type, 30u);
  EXPECT_EQ(g_hooked[1].text, "info");
  // The hook comes after the message is written, with the name's time.
  EXPECT_EQ(g_hooked[0].keysWhileCalled, 1u);
  datetime stamp{};
  EXPECT_EQ(QivGuiBase::ISOStr2DateTime(g_hooked[0].stamp.c_str(), stamp, nullptr, nullptr, nullptr), 0) << g_hooked[0].stamp;
}

TEST_F(MessageLog, ThePurgeRemovesOldAndUnnamedKeys) {
  CXTest::FrozenClock clock(datetime{2026, 12, 18, 12, 0, 0});
  const datetime now = CXTest::FrozenClock::LocalNow();
  auto daysAgo = [&](LONG days, int hour) {
    date d{now.year, now.month, now.day};
    QivGuiBase::SubDays(d, days);
    return Iso(datetime{d.year, d.month, d.day, hour, 0, 0});
  };
  struct Case {
    std::string name;
    bool stays;
  } cases[] = {
      {daysAgo(14, 0), true},        {daysAgo(14, 0) + "_3", true}, {daysAgo(15, 23), false},
      {daysAgo(15, 23) + "_1", false}, {daysAgo(0, 0), true},        {"no time", false},
      {"_1", false},
  };
  const Registry log = GetMessageLogKey();
  for (const Case& c : cases) ASSERT_TRUE(log.CreateKey(AnsiStr(c.name.c_str())));
  CX::PurgeLogMessages(false);
  for (const Case& c : cases) EXPECT_EQ(log.IsKey(AnsiStr(c.name.c_str())), c.stays) << c.name;
  CX::PurgeLogMessages(true);
  EXPECT_TRUE(Keys(log).empty());
}

TEST_F(MessageLog, ADictionaryReplacesTheKey) {
  const Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\DicTest\\config"));
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr(name), AnsiStr("old")));
  ASSERT_TRUE(key.CreateKey(AnsiStr("sub")));
  QivGuiBase::KVMap dictionary;
  dictionary.SetEntry(AnsiStr("b"), QivGuiBase::Val("new"));
  AnsiStr error;
  EXPECT_EQ(CX::RegWriteDic(error, dictionary, key), S_OK);
  EXPECT_EQ(key.GetValueNameCount(), 1u);
  EXPECT_EQ(key.GetKeyCount(), 0u);
  EXPECT_STREQ(key.Read(AnsiStr(""), AnsiStr("b"), AnsiStr("")).GetStr(), "new");
  // A value that is no text writes an empty text.
  dictionary.SetEntry(AnsiStr("n"), QivGuiBase::Val(12));
  EXPECT_EQ(CX::RegWriteDic(error, dictionary, key), S_OK);
  EXPECT_STREQ(key.Read(AnsiStr(""), AnsiStr("n"), AnsiStr("<none>")).GetStr(), "");
  EXPECT_EQ(CX::RegWriteDic(error, dictionary, Registry()), CX::kOleEBlank);
  EXPECT_STREQ(error.GetStr(), "no registry key");
  Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\DicTest")).RemoveKey();
}

}  // namespace
