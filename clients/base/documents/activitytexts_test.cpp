// The activity texts: the ten rows with their texts and marks, the copy under the tracking name,
// the exact lookup, clearing, and the texts chosen by the age of an action.
#include "clients/base/documents/activitytexts.h"

#include <gtest/gtest.h>

#include <string>

#include "clients/common/testing/frozenclock.h"
#include "clients/common/texts/uitexts.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;

class ActivityTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SetThreadLocale(0x0409));
    CX::BuildActivityTexts();
  }
  void TearDown() override { CX::ClearActivityTexts(); }
};

TEST_F(ActivityTexts, TheRowsHoldTheirTexts) {
  struct Case {
    const char* name;
    int32_t first, last;
    uint32_t marks;
  } cases[] = {
      {"download", 288, 301, 8}, {"upload", 217, 223, 0},       {"remove", 294, 302, 0},
      {"rescue", 282, 303, 0},   {"rename", 276, 304, 0},       {"move", 282, 303, 0},
      {"tooltracking", 239, 224, 0}, {"viewtracking", 239, 224, 0}, {"include", 653, 649, 0},
      {"exclude", 635, 631, 0},
  };
  for (uint32_t i = 0; i < CX::kActivityRowCount; ++i) {
    const CX::ActivityTextRow& row = CX::GetActivityTextRow(i);
    EXPECT_STREQ(row.name.GetStr(), cases[i].name);
    EXPECT_EQ(row.marks, cases[i].marks) << cases[i].name;
    EXPECT_STREQ(row.texts[CX::ActivityJustNow].GetStr(), CX::GetText(cases[i].first, AnsiStr("?")).GetStr());
    EXPECT_STREQ(row.texts[CX::ActivityDated].GetStr(), CX::GetText(cases[i].last, AnsiStr("?")).GetStr());
  }
  EXPECT_STREQ(CX::GetActivityTextRow(1).texts[CX::ActivityJustNow].GetStr(), "Uploaded just now");
  EXPECT_STREQ(CX::GetActivityTextRow(1).texts[CX::ActivityHours].GetStr(), "Uploaded %1$s hours ago");
}

TEST_F(ActivityTexts, TheLookupIsExact) {
  const CX::ActivityTextRow* view = CX::FindActivityTexts(AnsiStr("viewtracking"));
  const CX::ActivityTextRow* tool = CX::FindActivityTexts(AnsiStr("tooltracking"));
  ASSERT_NE(view, nullptr);
  ASSERT_NE(tool, nullptr);
  EXPECT_NE(view, tool);
  EXPECT_STREQ(view->name.GetStr(), "viewtracking");
  for (uint32_t age = 0; age < CX::kActivityAgeCount; ++age)
    EXPECT_STREQ(view->texts[age].GetStr(), tool->texts[age].GetStr());
  EXPECT_STREQ(view->texts[CX::ActivityJustNow].GetStr(), "Was open a short time ago");
  for (const char* missing : {"Upload", "upload ", "", "uploa"}) EXPECT_EQ(CX::FindActivityTexts(AnsiStr(missing)), nullptr) << missing;
  CX::ClearActivityTexts();
  EXPECT_EQ(CX::FindActivityTexts(AnsiStr("upload")), nullptr);
  EXPECT_STREQ(CX::GetActivityTextRow(1).texts[CX::ActivityJustNow].GetStr(), "");
  EXPECT_EQ(CX::GetActivityTextRow(0).marks, 8u);
}

TEST_F(ActivityTexts, TheAgeChoosesTheText) {
  CXTest::FrozenClock clock(datetime{2026, 12, 16, 12, 0, 0});
  const datetime now = CXTest::FrozenClock::LocalNow();
  const CX::ActivityTextRow& upload = *CX::FindActivityTexts(AnsiStr("upload"));
  struct Case {
    LONG minutesAgo;
    std::string expected;
  } cases[] = {
      {0, "Uploaded just now"},          {7, "Uploaded just now"},   {9, "Uploaded just now"},
      {10, "Uploaded 10 minutes ago"},   {12, "Uploaded 12 minutes ago"}, {60, "Uploaded an hour ago"},
      {180, "Uploaded 3 hours ago"},     {3 * 24 * 60, "Uploaded 3 days ago"},
  };
  for (const Case& c : cases) {
    datetime moment = now;
    QivGuiBase::SubMinutes(moment, c.minutesAgo);
    EXPECT_EQ(CX::FormatActivityText(upload, moment).GetStr(), c.expected) << c.minutesAgo;
  }
  // Later than now, or long ago: the dated text with the date.
  datetime later = now;
  QivGuiBase::AddMinutes(later, 5);
  const std::string dated = CX::FormatActivityText(upload, later).GetStr();
  EXPECT_EQ(dated.rfind("Most recent upload: ", 0), 0u) << dated;
  EXPECT_EQ(dated.find("%1$s"), std::string::npos) << dated;
}

}  // namespace
