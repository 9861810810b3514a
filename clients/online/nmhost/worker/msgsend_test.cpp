// The worker's own tables and marks: which methods may bring the UI process to the foreground, and
// the time stamp of a performance mark.
#include "clients/online/nmhost/worker/msgsend.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/testing/earlyplaces.h"

namespace {

TEST(ForegroundMethods, OnlyTheListedMethodsExactly) {
  struct Case {
    const char* method;
    bool foreground;
  };
  const Case cases[] = {
      {"Init", true},           {"ObjOpen", true},        {"DocLoadGetContent", true}, {"CryptSignByKey", true},
      {"ReadFromClipboard", true}, {"SendMail", true},    {"ImportResolveContact", true}, {"Import", true},
      {"ImportDDPrepare", false}, {"ImportDDDelete", false}, {"init", false},         {"Init ", false},
      {"Ping", false},          {"", false},              {"ObjOpenX", false},         {"Impor", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NM::IsForegroundNativeMethod(NM::AnsiStr(c.method)), c.foreground) << c.method;
}

TEST(PerformanceMarks, AreOneKeyWithAnIsoUtcStamp) {
  const QivGuiBase::KVMap mark = NM::MakePerformanceMark("nmhost_enter");
  ASSERT_EQ(mark.GetKeys().GetCount(), 1u);
  const QivGuiBase::Val* stamp = mark.GetPtr(NM::AnsiStr("nmhost_enter"));
  ASSERT_NE(stamp, nullptr);
  ASSERT_EQ(stamp->GetType(), QivGuiBase::VAL_STR);
  const std::string text = stamp->GetStr().GetStr();
  // Milliseconds as nine digits of nanoseconds, left out on a whole second.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}000000)?Z)"))) << text;
}

}  // namespace
