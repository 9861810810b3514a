// Operands: the last action and its time texts, failures, dropping and registering.
#include "clients/base/documents/iooperand.h"

#include <gtest/gtest.h>

#include "clients/base/documents/doctests.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "platform/testing/earlyplaces.h"

namespace {

using namespace doctest;
using CX::IOOperand;

const AnsiStr kNone;

Registry Key() { return Registry(UserKey()).Append(AnsiStr("objs")).Append(AnsiStr("1-1001-1-115747")); }

void Recent(const std::string& text) { ASSERT_TRUE(Key().Write(kNone, AnsiStr("recent"), AnsiStr(text.c_str()))); }

void Stamp(const char* operation, const char* stamp, const datetime& moment) {
  ASSERT_TRUE(Registry(Key()).Append(AnsiStr(operation)).Write(AnsiStr(stamp), AnsiStr(Iso(moment).c_str())));
}

class Operands : public DocumentsTest {};

TEST_F(Operands, TheRecentUploadGivesItsTimeText) {
  struct Case {
    int minutesAgo;
    uint32_t category, number;
    std::string text;
  } cases[] = {
      {2, 2, 0, S(CX::GetText(217, kNone))},
      {12, 3, 12, S(CX::FillText(CX::GetText(218, kNone), {AnsiStr("12")}))},
      {5, 2, 0, S(CX::GetText(217, kNone))},
  };
  ASSERT_EQ(cases[0].text, "Uploaded just now");
  for (const Case& c : cases) {
    Recent("upload " + Iso(At(-60 * c.minutesAgo)));
    const IOOperand operand(Key());
    ASSERT_NE(operand.GetLastAction(), nullptr);
    EXPECT_EQ(S(operand.GetLastAction()->name), "upload");
    EXPECT_EQ(operand.GetTimeCategory(), c.category) << c.minutesAgo;
    EXPECT_EQ(operand.GetTimeNumber(), c.number) << c.minutesAgo;
    EXPECT_EQ(S(operand.GetLastActionText()), c.text) << c.minutesAgo;
  }
  EXPECT_NE(cases[1].text.find("12"), std::string::npos);
}

TEST_F(Operands, AFailureWithoutBroadlyTextFallsBackToTheLatestSuccess) {
  Stamp("download", "Succeeded", At(-3600 * 3));
  Stamp("rename", "Succeeded", At(-600 * 2));
  Stamp("upload", "Succeeded", At(-600 * 3));
  Recent("!upload " + Iso(At(-30)));
  Registry failed = Registry(Key()).Append(AnsiStr("upload")).Append(AnsiStr("Failed"));
  ASSERT_TRUE(failed.Write(kNone, AnsiStr("specifically"), AnsiStr("quota")));
  IOOperand operand(Key());
  EXPECT_EQ(S(operand.GetSpecifically()), "quota");
  ASSERT_NE(operand.GetLastAction(), nullptr);
  EXPECT_EQ(S(operand.GetLastAction()->name), "rename");
  EXPECT_EQ(operand.GetTimeCategory(), 3u);
  EXPECT_EQ(operand.GetTimeNumber(), 20u);
  // With a "broadly" text the failure's own date counts, and no action is named.
  ASSERT_TRUE(failed.Write(kNone, AnsiStr("broadly"), AnsiStr("Upload failed")));
  IOOperand broad(Key());
  EXPECT_EQ(broad.GetLastAction(), nullptr);
  EXPECT_EQ(broad.GetTimeCategory(), 2u);
  EXPECT_EQ(S(broad.GetBroadly()), "Upload failed");
}

TEST_F(Operands, AnUnknownActionWithoutStampsLeavesNoLastAction) {
  Recent("teleport " + Iso(At(-30)));
  const IOOperand operand(Key());
  EXPECT_EQ(operand.GetLastAction(), nullptr);
  EXPECT_FALSE(QivGuiBase::IsValidDateTime(operand.GetActionDate()));
  EXPECT_EQ(S(operand.GetAppName()), "Third-party application");
  EXPECT_EQ(S(operand.GetOpenSinceText(At(-3))),
            S(CX::FillText(CX::GetText(521, kNone), {AnsiStr("Third-party application")})));
  EXPECT_EQ(S(operand.GetClosedText(At(-3))), S(CX::GetText(233, kNone)));
  EXPECT_EQ(S(operand.GetClosedText(At(-3600))), "");
}

TEST_F(Operands, ATrackedOrPregnantKeyIsKeptAnOutdatedOneGoes) {
  Stamp("viewtracking", "Started", At(-60));
  IOOperand tracked(Key());
  EXPECT_FALSE(tracked.Drop());
  EXPECT_TRUE(Key().IsKey());
  EXPECT_EQ(cxtest::CountTraceLines("[BULLETIN] keeping tracked [" + S(Key().GetPath()) + "]"), 1u);
  Stamp("viewtracking", "Succeeded", At(-1));
  ASSERT_TRUE(Key().Write(AnsiStr("tasks"), AnsiStr("open"), AnsiStr("x")));
  EXPECT_FALSE(IOOperand(Key()).Drop());
  ASSERT_TRUE(Key().RemoveKey(AnsiStr("tasks")));
  EXPECT_TRUE(IOOperand(Key()).Drop());
  EXPECT_FALSE(Key().IsKey());
  EXPECT_TRUE(IOOperand(Registry()).Drop());
}

TEST_F(Operands, RegisteringKeepsWhatIsNotGiven) {
  CX::RegisterOperand(Key(), AnsiStr("W1"), AnsiStr("Space"), AnsiStr("icon.ico,1"), AnsiStr("Word document"), AnsiStr("Word"));
  CX::RegisterOperand(Key(), AnsiStr("W1"), AnsiStr("Space 2"), kNone, kNone, kNone);
  const IOOperand operand(Key());
  EXPECT_EQ(S(operand.GetWsid()), "W1");
  EXPECT_EQ(S(operand.GetWsName()), "Space 2");
  EXPECT_EQ(S(operand.GetIcon()), "icon.ico,1");
  EXPECT_EQ(S(operand.GetAppName()), "Word");
  CX::RegisterOperand(Registry(), AnsiStr("W1"), kNone, kNone, kNone, kNone);
  // The short form reads only the workspace and traces the paths.
  const IOOperand paths(Key(), AnsiStr("C:\\l"), AnsiStr("/r"));
  EXPECT_EQ(S(paths.GetWsid()), "W1");
  EXPECT_EQ(S(paths.GetWsName()), "");
  EXPECT_EQ(cxtest::CountTraceLines("IOOperand: remote [/r]"), 1u);
}

}  // namespace
