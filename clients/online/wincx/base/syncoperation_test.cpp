// The current-operation records: the kind table, the outcome records under the operand key, the
// error texts, the progress message's throttle and the growth of the entry arrays.
#include "clients/online/wincx/base/syncoperation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "clients/base/documents/docpeers.h"
#include "clients/common/invoke/invoker.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/files/tempfiles.h"
#include "plat/clock.h"
#include "qiv/gui/base/registry/registry.h"

namespace {

using CX::CurrentOperationFS;
using CX::CurrentOperationWS;
using CX::SyncSide;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// Built from pointer and length, so an embedded null would not cut the text short in a comparison.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
// The user-interface text of the number.
std::string T(int32_t number) { return S(CX::GetText(number, AnsiStr())); }

// Spells a failure text as one golden column: number 195 with the formatted flag gives "195f", a
// plain 193 gives "193" and 0 gives "-". kSecondText is -1, so without its own branch it would
// come out as "-1".
std::string Failure(const CX::OperationText& text) {
  if (text.number == CX::kSecondText) return "second";
  if (text.number == 0) return "-";
  return std::to_string(text.number) + (text.formatted ? "f" : "");
}
// A number with its suffix, so 216 with kText gives "216+text" and 225 with kState gives
// "225+state". Number 0 gives "-" whatever the suffix says.
std::string State(const CX::OperationState& state) {
  if (state.number == 0) return "-";
  const char* suffix = state.suffix == CX::StateSuffix::kState  ? "+state"
                       : state.suffix == CX::StateSuffix::kText ? "+text"
                                                                : "";
  return std::to_string(state.number) + suffix;
}

// One kind as the golden file writes it, its labels read through the trace-label operation.
std::string KindLine(uint32_t kind) {
  // The kind must be below kOperationKinds: above 33 the row pointer is null.
  const CX::OperationKindRow& row = *CX::GetOperationKindRow(kind);
  // Reads the label with and without asking for optional ones. A label that comes back empty the
  // second time is optional and gets a "*" after its brackets; a side without any label gives "-".
  auto label = [&](SyncSide side) {
    const std::string asked = CX::OperationTraceLabel(kind, side, true);
    const std::string plain = CX::OperationTraceLabel(kind, side, false);
    if (asked.find("--- ??????") != std::string::npos) return std::string("-");
    return "[" + asked + "]" + (plain.empty() ? "*" : "");
  };
  // Whole lines are compared, so the order of these columns and their separators must stay as the
  // golden file has them. The last column is the bulletin pair, file-system side first, such as
  // "yes/no".
  return std::to_string(kind) + "|" + CX::OperationKindName(kind, SyncSide::kFS) + "|" +
         CX::OperationKindName(kind, SyncSide::kWS) + "|" + label(SyncSide::kFS) + "|" + label(SyncSide::kWS) + "|" +
         (row.heading == 0 ? "-" : std::to_string(row.heading)) + "|" + Failure(row.fsFailure) + "|" +
         Failure(row.wsFailure) + "|" + State(row.fsDone) + "|" + State(row.wsDone) + "|" + State(row.fsProgress) +
         "|" + State(row.wsProgress) + "|" + (CX::ShowsBulletin(kind, SyncSide::kFS) ? "yes" : "no") + "/" +
         (CX::ShowsBulletin(kind, SyncSide::kWS) ? "yes" : "no");
}

// Each table row is compared as one text line, so a change to a row, a label or a bulletin rule
// needs the same change in the golden file.
TEST(OperationKinds, TheTableEqualsTheGoldenFileWrittenFromTheDescription) {
  std::ifstream golden(QIV_SOURCE_DIR "/clients/online/wincx/base/operationkinds.golden");
  ASSERT_TRUE(golden.good());
  std::vector<std::string> expected;
  // Blank lines and those starting with "#" are dropped. What remains is matched by position: the
  // first kept line is kind 0, the last is kind 33.
  for (std::string line; std::getline(golden, line);)
    if (!line.empty() && line[0] != '#') expected.push_back(line);
  // An ASSERT, because the loop below indexes the lines by kind and would run past the end of a
  // shorter file.
  ASSERT_EQ(expected.size(), CX::kOperationKinds);
  for (uint32_t kind = 0; kind < CX::kOperationKinds; ++kind) EXPECT_EQ(KindLine(kind), expected[kind]);
}

// Kind 11 lies inside the table but is blank, while 34 and 1000 lie outside it; callers must not
// be able to tell the two cases apart.
TEST(OperationKinds, KindElevenAndThoseAbove33HaveNoNamesNoLabelsAndNoTexts) {
  CurrentOperationWS record;
  record.registryKey = Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\KindsTest"));
  record.wsid = AnsiStr("W1");
  for (uint32_t kind : {11u, 34u, 1000u}) {
    for (SyncSide side : {SyncSide::kFS, SyncSide::kWS}) {
      EXPECT_STREQ(CX::OperationKindName(kind, side), "") << kind;
      // Asked for with optional labels included, since without them an optional label also reads
      // as empty and the placeholder would not be told from it.
      EXPECT_STREQ(CX::OperationTraceLabel(kind, side, true),
                   side == SyncSide::kFS ? "| FS |--- ??????" : "| WS |--- ??????");
      EXPECT_FALSE(CX::ShowsBulletin(kind, side));
    }
    EXPECT_EQ(S(CX::FailureHeading(kind)), "");
    // The fields are set by hand rather than through Begin. These kinds have no name, and a record
    // without an operation name is not valid, which alone would make the state texts empty and
    // prove nothing about the kind.
    record.kind = kind;
    record.operationName = AnsiStr("x");
    EXPECT_EQ(S(CX::DoneText(record, {})), "");
    EXPECT_EQ(S(CX::ProgressText(record, {})), "");
    EXPECT_EQ(S(CX::FailureTextWS(record)), "");
  }
  // The timing line of a kind with a measured interval, none above 33.
  record.timers[33].Start();
  record.timers[33].Stop(1);
  // 33 is the last kind with a timer; 34 and the largest 32-bit value must be turned away before
  // they index the timer array.
  EXPECT_NE(S(CX::TimingText(record, 33, SyncSide::kWS)), "");
  EXPECT_EQ(S(CX::TimingText(record, 34, SyncSide::kWS)), "");
  EXPECT_EQ(S(CX::TimingText(record, 0xFFFFFFFFu, SyncSide::kFS)), "");
}

// The peer that gives the readable state of a predicate update.
class StatePeers : public CX::IDocumentPeers {
 public:
  // Puts both numbers into the text, flag value first, so a test can see which update reached the
  // peer and in what order.
  AnsiStr GetStateText(uint32_t flagValue, uint32_t flags) override {
    return QivGuiBase::FmtArgs("state %u/%u", flagValue, flags);
  }
};

class OperationRecord : public ::testing::Test {
 protected:
  // Removes what an earlier, broken-off run may have left, then writes "wsid", without which
  // IsStored would be false.
  void SetUp() override {
    key_.RemoveKey();
    ASSERT_TRUE(key_.Write(AnsiStr(), AnsiStr("wsid"), AnsiStr("W1")));
    CX::SetDocumentPeers(&peers_);
  }
  void TearDown() override {
    // The peers object is a member of the fixture, so the global pointer to it has to go before
    // the fixture does.
    CX::SetDocumentPeers(nullptr);
    key_.RemoveKey();
  }
  template <class Record>
  void Start(Record& record, uint32_t kind, const char* first = "a.txt", const char* second = "b") {
    CX::Begin(record, kind, AnsiStr(first), AnsiStr(second), key_, AnsiStr("W1"), false);
  }
  std::string Read(const char* sub, const char* name) {
    return S(key_.Read(AnsiStr(sub), AnsiStr(name), AnsiStr("<none>")));
  }
  bool Has(const char* sub, const char* name) { return key_.IsValueName(AnsiStr(sub), AnsiStr(name)); }

  Registry key_{AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\OperationRecordTest\\objs\\W1")};
  StatePeers peers_;
};

TEST_F(OperationRecord, BeginSetsTheOperandAndTheStateTextsFollowTheSideAndTheFSSpecials) {
  CurrentOperationFS fs;
  // A display name left from an earlier operand; Begin has to clear it, as the record is used
  // again and again.
  fs.displayName = AnsiStr("kept?");
  Start(fs, 16);
  EXPECT_EQ(S(fs.operationName), "remove");
  EXPECT_EQ(S(fs.displayName), "");
  EXPECT_TRUE(fs.IsValid());
  EXPECT_TRUE(fs.IsStored());
  EXPECT_TRUE(fs.timers[16].IsRunning());
  EXPECT_EQ(S(CX::DoneText(fs, {})), T(253));
  Start(fs, 30);
  EXPECT_EQ(S(CX::DoneText(fs, {})), T(460));
  EXPECT_EQ(S(CX::ProgressText(fs, {})), T(459));
  Start(fs, 25);
  EXPECT_EQ(S(CX::DoneText(fs, {})), "");
  Start(fs, 18);
  // This text is built with the tail of the rescue folder, not with either text of the record.
  EXPECT_EQ(S(CX::DoneText(fs, {})), S(CX::GetTextFormatted(254, KroBase::GetRescueFolder().GetTail())));

  CurrentOperationWS ws;
  Start(ws, 30);
  EXPECT_EQ(S(ws.operationName), "upload");
  EXPECT_EQ(S(CX::DoneText(ws, {})), T(216) + " a.txt");
  Start(ws, 26);
  // The first text follows the number's text, and the peer's state text for the update comes after
  // it in brackets.
  EXPECT_EQ(S(CX::ProgressText(ws, {0x2u, 0x2u})), T(225) + " a.txt (state 2/2)");
  Start(ws, 18);
  EXPECT_EQ(S(CX::DoneText(ws, {})), "");
  // The failure texts: formatted with the second text, the second text itself, plain.
  Start(ws, 3, "a", "the connection broke");
  EXPECT_EQ(S(CX::FailureTextWS(ws)), "the connection broke");
  Start(fs, 30);
  EXPECT_EQ(S(CX::FailureTextFS(fs)), T(193));
  Start(ws, 14, "a", "x.txt");
  EXPECT_EQ(S(CX::FailureTextWS(ws)), S(CX::GetTextFormatted(195, AnsiStr("x.txt"))));
  // Not valid without a WSID: no state text.
  CX::Begin(ws, 16, AnsiStr("a"), AnsiStr("b"), key_, AnsiStr(), false);
  // Name and key are set here, so the empty workspace id alone makes the record invalid.
  EXPECT_FALSE(ws.IsValid());
  EXPECT_EQ(S(CX::DoneText(ws, {})), "");
}

TEST_F(OperationRecord, AFailureWritesStartedAndFailedWithBroadlyOnlyWhenThereWasAHeading) {
  struct Case {
    const char* heading;
    bool broadly;
  };
  // Both cases write to the same key, the one with a heading first. The second therefore also
  // shows that the "broadly" value of the first is gone and not merely left unwritten.
  for (const Case& c : {Case{"Deleting failed", true}, Case{"", false}}) {
    CurrentOperationWS record;
    Start(record, 16);
    CX::OperandUpdate update;
    update.registerOperand = true;
    update.failed = true;
    update.heading = AnsiStr(c.heading);
    update.failureText = AnsiStr("Unable to delete");
    update.details = AnsiStr("It is locked.");
    update.predicates = {0x1u, 0x1u};
    update.RegisterOrDrop(record);
    EXPECT_EQ(Read("remove\\Started", ""), S(record.startTime));
    EXPECT_NE(Read("remove\\Failed", ""), "<none>");
    EXPECT_EQ(Has("remove\\Failed", "broadly"), c.broadly) << c.heading;
    EXPECT_EQ(Read("remove\\Failed", "specifically"), "Unable to delete");
    EXPECT_EQ(Read("remove\\Failed", "details"), "It is locked.");
    // "recent" carries the same time text as the default value of "Failed", behind the "!" mark
    // and the operation name.
    EXPECT_EQ(Read("", "recent"), "!remove " + Read("remove\\Failed", ""));
    EXPECT_EQ(key_.Read(AnsiStr(), AnsiStr("predicates"), 0u, true), 1u);
  }
  // A success: "Succeeded" and a "recent" without the mark.
  CurrentOperationWS record;
  Start(record, 16);
  CX::OperandUpdate update;
  update.succeeded = true;
  update.RegisterOrDrop(record);
  // The failures above left a marked "recent" on this key; the success has to replace it.
  EXPECT_EQ(Read("", "recent"), "remove " + Read("remove\\Succeeded", ""));
}

TEST_F(OperationRecord, ClearingARecordedFailureRemovesOnlyOneOfThisOperationOrOfCreate) {
  struct Case {
    const char* recent;
    bool removed;
  };
  // The record's operation is "download". The unmarked entry is no failure and stays, and
  // "!downloads" stays because the name must match whole, not just as a prefix.
  for (const Case& c : {Case{"!download 2026-01-02T03:04:05", true}, Case{"!upload 2026-01-02T03:04:05", false},
                        Case{"!create 2026-01-02T03:04:05", true}, Case{"download 2026-01-02T03:04:05", false},
                        Case{"!downloads 2026-01-02T03:04:05", false}}) {
    ASSERT_TRUE(key_.Write(AnsiStr(), AnsiStr("recent"), AnsiStr(c.recent)));
    CurrentOperationWS record;
    Start(record, 26);
    CX::ClearRecordedFailure(record);
    EXPECT_EQ(Has("", "recent"), !c.removed) << c.recent;
  }
}

TEST(OperationTexts, ErrorTextsBecomeSentencesWithOneFinalDot) {
  CurrentOperationFS record;
  record.errorTexts[0] = AnsiStr("The file is locked.");
  record.errorTexts[1] = AnsiStr("Try again later");
  EXPECT_EQ(S(CX::ComposeErrorText(record)), "The file is locked. Try again later.");
  // The third text holds two lines with an empty one between them. The empty line yields no
  // sentence, and the ";" and "!" give way to the joining dots.
  record.errorTexts[2] = AnsiStr("line one;\r\n\nline two!");
  EXPECT_EQ(S(CX::ComposeErrorText(record)), "The file is locked. Try again later. line one. line two.");
  EXPECT_EQ(S(CX::FailureDetails(record, AnsiStr("  Unable to upload!  "), AnsiStr(" "))),
            "Unable to upload. The file is locked. Try again later. line one. line two.");
  CurrentOperationFS empty;
  EXPECT_EQ(S(CX::ComposeErrorText(empty)), "");
  EXPECT_EQ(S(CX::FailureDetails(empty, AnsiStr(""), AnsiStr(" | "))), "");
  // With no failure text the separator is left out too, and the empty slot before this one adds no
  // stray dot.
  empty.errorTexts[1] = AnsiStr("only");
  EXPECT_EQ(S(CX::FailureDetails(empty, AnsiStr(""), AnsiStr(" | "))), "only.");
}

TEST(OperationTexts, TheErrorTextSettersAlwaysAnswerEFailAndIgnoreAnIndexAbove2) {
  AnsiStr texts[3] = {AnsiStr("a"), AnsiStr("b"), AnsiStr("c")};
  // Index 3 is one past the array, so the three texts must still read "abc" afterwards.
  EXPECT_EQ(CX::SetErrorText(texts, 179, AnsiStr("x.txt"), 3), E_FAIL);
  EXPECT_EQ(CX::SetErrorTextPlain(texts, 190, 3), E_FAIL);
  EXPECT_EQ(S(texts[0]) + S(texts[1]) + S(texts[2]), "abc");
  EXPECT_EQ(CX::SetErrorText(texts, 179, AnsiStr("x.txt"), 1), E_FAIL);
  EXPECT_EQ(S(texts[1]), S(CX::GetTextFormatted(179, AnsiStr("x.txt"))));
  EXPECT_EQ(CX::SetErrorTextPlain(texts, 190, 2), E_FAIL);
  EXPECT_EQ(S(texts[2]), T(190));
  EXPECT_EQ(S(texts[0]), "a");
}

size_t g_refuseAbove = SIZE_MAX;
// The allocation hook: true lets a block through, so SIZE_MAX as the limit admits every size and 0
// refuses every real block.
bool Refuse(size_t bytes) { return bytes <= g_refuseAbove; }

TEST(EntryVectors, ReserveGrowsByTheExtraAndTwoThirdsAndKeepsTheEntriesWhenMemoryFails) {
  CX::EntryVector<std::string> entries;
  ASSERT_TRUE(entries.Reserve(3));
  EXPECT_EQ(entries.GetCapacity(), 3u);
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(entries.Add(std::string(text)));
  // The two thirds are taken of the old capacity in whole numbers: 3 + 4 + 6/3 = 9, and the next
  // call gives 9 + 1 + 18/3 = 16.
  ASSERT_TRUE(entries.Reserve(4));
  EXPECT_EQ(entries.GetCapacity(), 3u + 4u + 2u);
  ASSERT_TRUE(entries.Reserve(1));
  EXPECT_EQ(entries.GetCapacity(), 9u + 1u + 6u);
  CX::SetEntryAllocationHook(&Refuse);
  g_refuseAbove = 0;
  // The refusal comes before anything is moved, so capacity, count and entries must be as they
  // were.
  EXPECT_FALSE(entries.Reserve(10));
  EXPECT_EQ(entries.GetCapacity(), 16u);
  ASSERT_EQ(entries.GetCount(), 3u);
  EXPECT_EQ(entries[0] + entries[1] + entries[2], "onetwothree");
  CX::SetEntryAllocationHook(nullptr);
  // Without the hook the same request goes through, and the entries survive one more move.
  ASSERT_TRUE(entries.Reserve(10));
  EXPECT_EQ(entries[2], "three");
}

TEST(OperationNotices, TwoWorkspaceBeginsPostOneProgressMessageWithin1000MsAndTwoBeyond) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  // The clock moves only by the steps below, which puts the two Begins of a record exactly 999 or
  // 1001 ms apart.
  QivPlat::ManualClock::Install();
  const Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\OperationNoticeTest"));
  CurrentOperationWS within;
  CX::Begin(within, 16, AnsiStr(), AnsiStr(), key, AnsiStr("W1"), false);  // posted
  QivPlat::ManualClock::AdvanceMilliseconds(999);
  CX::Begin(within, 16, AnsiStr(), AnsiStr(), key, AnsiStr("W1"), false);  // not
  CurrentOperationWS beyond;
  // Posted although only 999 ms have passed since the first message: the throttle belongs to the
  // record, and this is a new one.
  CX::Begin(beyond, 20, AnsiStr(), AnsiStr(), key, AnsiStr("W1"), false);  // posted
  QivPlat::ManualClock::AdvanceMilliseconds(1001);
  CX::Begin(beyond, 20, AnsiStr(), AnsiStr(), key, AnsiStr("W1"), false);  // posted
  // Neither the file-system side nor kind 0 posts.
  CurrentOperationWS zero;
  CX::Begin(zero, 0, AnsiStr(), AnsiStr(), key, AnsiStr("W1"), false);
  CurrentOperationFS fs;
  CX::Begin(fs, 16, AnsiStr(), AnsiStr(), key, AnsiStr("W1"), false);
  QivPlat::ManualClock::Uninstall();
  CX::ZorelInvoker invoker;
  invoker.SetUITarget();
  // An end mark sent to the same window. As the messages are read in order, finding 1042 in fourth
  // place shows that the throttled Begin, kind 0 and the file-system side posted nothing.
  ASSERT_TRUE(invoker.PostToTarget(1042, 0, 0));
  for (const char* expected : {"posted 1056 0 0", "posted 1056 0 0", "posted 1056 0 0", "posted 1042 0 0"}) {
    std::string line;
    ASSERT_TRUE(ui.ReadLine(line));
    EXPECT_EQ(line, expected);
  }
}

}  // namespace
