// The range and control primitives, walkers and range trace over the Word stand-in's text model.
#include "qiv/etc/tp/source/tpword/wordrange.h"

#include <gtest/gtest.h>

#include "qiv/etc/tp/source/tpword/wordtesting.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;
using QivGuiBase::InvocationGoal;
using QivGuiBase::InvocationResult;
using QivTest::S;
using QivTest::TraceLines;

class WordRange : public QivTest::WordTextFixture {};

// A goal whose outcome a test can read.
class ProbeGoal : public InvocationGoal {
 public:
  ProbeGoal() : InvocationGoal("probe") {}
  long Hr() const { return Status(); }
};

TEST(WordRangePicture, ItemsAgainstTheTracedRange) {
  const struct {
    long start, end;
    const char* picture;
  } cases[] = {
      {12, 15, "{10..[12..15]..20}"}, {10, 20, "[{10..20}]"},         {5, 30, "[5..{10..20}..30]"},
      {5, 8, "[5..8]..{10..20}"},      {25, 30, "{10..20}..[25..30]"}, {11, 12, "{10[11,12]..20}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(S(QivTP::WORD_RangePicture(10, 20, c.start, c.end)), c.picture) << c.start << ".." << c.end;
}

TEST_F(WordRange, RangeLogTracesParagraphsAndControlsOnOneLine) {
  Build("ab[cd]ef¶gh¶");
  QivTP::WORD_RangeLog(Range(0, 12), "whole      ", false, -1);
  EXPECT_TRUE(Traced(": |WORD|whole      |{0..12}|len 12|, para 1 = {[0..9]..12}, 2 = {0..[9..12]}, control 1 = {0..[3..5]..12}"))
      << TracedLine("|WORD|");
  TraceLines().clear();
  QivTP::WORD_RangeLog(Range(3, 5), "multi", true, -1);
  EXPECT_TRUE(Traced("|WORD|multi|{3..5}|len 2|"));
  EXPECT_TRUE(Traced("|WORD|  paragraph|[0..{3..5}..9]"));
  // Tracing calls quietly: no failure event, and a failed read only shortens the line.
  word_->Fail("Paragraphs", 2, E_FAIL, u"no count");
  TraceLines().clear();
  QivTP::WORD_RangeLog(Range(0, 12), "failing    ", false, -1);
  EXPECT_TRUE(Traced(": |WORD|failing    |{0..12}|len 12|, control 1 = {0..[3..5]..12}")) << TracedLine("|WORD|");
}

TEST(WordManualLineBreaks, EveryLineEndBecomesOneVerticalTab) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"a\r\nb\rc\nd", "a\x0B" "b\x0B" "c\x0B" "d"}, {"plain", "plain"}, {"\n\r\n\r", "\x0B\x0B\x0B"}};
  for (const auto& c : cases) {
    AnsiStr converted;
    QivTP::WORD_ManualLineBreaks(AnsiStr(c.in), converted);
    EXPECT_EQ(S(converted), c.out);
  }
}

TEST_F(WordRange, AnEmptyDeleteCollapsesAndDeletesNothing) {
  Build("abc¶");
  {
    ProbeGoal goal;
    EXPECT_TRUE(QivTP::WORD_RangeDelete(goal, Range(1, 1), false));
    ASSERT_EQ(Calls("Range", 127).size(), 1u);
    EXPECT_EQ(Args(Calls("Range", 127)[0]), "long:1,long:0");
    EXPECT_EQ(Args(Calls("Range", 101)[0]), "long:1");
  }
  {
    ProbeGoal goal;
    EXPECT_TRUE(QivTP::WORD_RangeDelete(goal, Range(2, 2), true));
    EXPECT_EQ(Args(Calls("Range", 101)[1]), "long:0");
    EXPECT_TRUE(Calls("Selection", 513).empty());
  }
  EXPECT_EQ(Picture(), "abc¶\n");
}

TEST_F(WordRange, DeletingByTypingBackspacesOverTheRange) {
  Build("abcdef¶");
  ProbeGoal goal;
  EXPECT_TRUE(QivTP::WORD_RangeDelete(goal, Range(1, 4), true));
  EXPECT_EQ(Calls("Selection", 513).size(), 3u);
  EXPECT_EQ(Picture(), "aef¶\n");
}

TEST_F(WordRange, NoAdjacentRangeAtZeroDistance) {
  Build("abc¶");
  ProbeGoal goal;
  IDispatch* beside = nullptr;
  EXPECT_FALSE(QivTP::WORD_AdjacentRange(goal, Range(1, 2), 0, beside));
  EXPECT_EQ(beside, nullptr);
  EXPECT_EQ(goal.Hr(), E_FAIL);
  EXPECT_TRUE(Calls("Range", 105).empty());
  EXPECT_TRUE(Calls("Range", 106).empty());
  // Either side gives the one-character range.
  ProbeGoal next;
  ASSERT_TRUE(QivTP::WORD_AdjacentRange(next, Range(1, 2), 1, beside));
  long start = 0, end = 0;
  EXPECT_TRUE(QivTP::WORD_MeasureRange(next, Keep(beside), start, end));
  EXPECT_EQ(start, 2);
  EXPECT_EQ(end, 3);
}

TEST_F(WordRange, FirstControlAndFirstCellMeasureOnlyASingleOne) {
  Build("[ab][cd]¶x¤yz¤‖¶");
  ProbeGoal goal;
  long start = 0, end = 0;
  EXPECT_FALSE(QivTP::WORD_MeasureFirstControl(goal, Range(0, 8), start, end));
  EXPECT_TRUE(Calls("ContentControl", 1).empty());
  EXPECT_TRUE(QivTP::WORD_MeasureFirstControl(goal, Range(4, 8), start, end));
  EXPECT_EQ(start, 5);
  EXPECT_EQ(end, 7);
  // Two cells of one row, then one cell.
  EXPECT_FALSE(QivTP::WORD_MeasureFirstCell(goal, Range(9, 12), start, end));
  EXPECT_TRUE(static_cast<bool>(goal));
  EXPECT_TRUE(QivTP::WORD_MeasureFirstCell(goal, Range(11, 12), start, end));
  EXPECT_EQ(start, 11);
  EXPECT_EQ(end, 14);
  EXPECT_FALSE(QivTP::WORD_MeasureFirstCell(goal, Range(0, 2), start, end));
}

TEST_F(WordRange, WrapParagraphsWrapsTheRangeOrTheWholeParagraphs) {
  Build("one¶two¶three¶");
  AnsiStr error;
  IDispatch* control = nullptr;
  QivTP::WORD_WrapParagraphs(error, Range(1, 2), control, AnsiStr("t"), AnsiStr("p"), AnsiStr("title"), 1, 5, false,
                             false);
  EXPECT_EQ(S(error), "");
  ASSERT_NE(Keep(control), nullptr);
  EXPECT_EQ(Picture(), "o[n]e¶\ntwo¶\nthree¶\n");
  EXPECT_EQ(Args(Calls("ContentControls", 1)[0]), "long:1,object");
  Build("one¶two¶three¶");
  QivTP::WORD_WrapParagraphs(error, Range(1, 10), control, AnsiStr("t"), AnsiStr("p"), AnsiStr("title"), 1, 5, true,
                             true);
  ASSERT_NE(Keep(control), nullptr);
  EXPECT_EQ(Picture(), "[*one¶\ntwo¶\nthree]¶\n");
  EXPECT_EQ(Args(Calls("ContentControls", 1)[0]), "long:0,object");
  EXPECT_TRUE(Traced("|WORD|add control| paragraph count = 3"));
  // The properties asked for, in Word's order.
  std::vector<DISPID> order;
  for (const auto& call : word_->Calls())
    if (call.object == "ContentControl") order.push_back(call.dispid);
  EXPECT_EQ(order, (std::vector<DISPID>{27, 12, 11, 31, 3, 2}));
}

TEST_F(WordRange, WrapRangeReportsWhyNoControlCame) {
  Build("abc¶");
  word_->Fail("ContentControls", 1, E_FAIL, u"No controls here");
  AnsiStr error;
  IDispatch* control = nullptr;
  QivTP::WORD_WrapRange(error, Range(0, 1), control, AnsiStr(), AnsiStr(), AnsiStr(), 1, 0, false, false);
  EXPECT_EQ(control, nullptr);
  EXPECT_EQ(S(error), "\"Failed to wrap range.\"\"Failed to create control.\"\"Stand-in: No controls here.\"");
}

TEST_F(WordRange, UnlockingReportsOnlyTheWalksFirstFailure) {
  Build("[a][*b][*c]¶");
  AnsiStr error;
  // An unlocked control is left alone.
  word_->ClearCalls();
  unsigned count = 0;
  EXPECT_TRUE(QivTP::WORD_WalkRange(Range(0, 2), 424, &QivTP::WORD_UnlockControl, &error, count));
  EXPECT_EQ(count, 1u);
  for (const auto& call : word_->Calls()) EXPECT_NE(call.flags, DISPATCH_PROPERTYPUT) << call.dispid;
  EXPECT_EQ(S(error), "");
  // Both locked controls refuse; the text names the first refusal once.
  word_->FailPuts("ContentControl", 3, E_ACCESSDENIED, u"Contents stay locked");
  QivTP::WORD_WalkRange(Range(0, 9), 424, &QivTP::WORD_UnlockControl, &error, count);
  EXPECT_EQ(S(error), "failed to make control writeable, Microsoft Word: Contents stay locked");
  EXPECT_EQ(count, 4u);
  // Without the contents' failure, the lock's own failure is the first.
  Build("[*b]¶");
  word_->FailPuts("ContentControl", 2, E_ACCESSDENIED, u"Control stays locked");
  error = AnsiStr();
  EXPECT_FALSE(QivTP::WORD_UnlockControl(nullptr, nullptr, &error));
  QivTP::WORD_WalkRange(Range(0, 4), 424, &QivTP::WORD_UnlockControl, &error, count);
  EXPECT_EQ(S(error), "failed to remove control lock, Microsoft Word: Control stays locked");
  EXPECT_EQ(Picture(), "[*b]¶\n");
}

// Tags every control it visits: a change to the document.
bool TagControl(IDispatch* control, void* context) {
  ++*static_cast<int*>(context);
  Invocation(control, 27, nullptr, 1, false, 0x400).Put(AnsiStr("visited"));
  return true;
}

TEST_F(WordRange, WalkingKeepsASavedDocumentSaved) {
  Build("[a]¶\n=== header\n[b]¶");
  int visited = 0;
  EXPECT_TRUE(word_->Saved());
  EXPECT_TRUE(QivTP::WORD_WalkStories(Document(), 424, &TagControl, &visited));
  EXPECT_EQ(visited, 2);
  EXPECT_TRUE(word_->Saved());
  EXPECT_TRUE(Traced("|WORD|doc changed|restored clean document state|"));
  word_->SetSaved(false);
  EXPECT_TRUE(QivTP::WORD_WalkStories(Document(), 424, &TagControl, &visited));
  EXPECT_FALSE(word_->Saved());
}

// Collects the alternative text of each visit's parent.
bool NoteParent(IDispatch*, IDispatch* parent, void* context) {
  AnsiStr text("none");
  if (parent != nullptr) Invocation(parent, 131, nullptr, 0, false, 0x400).Get(text);
  static_cast<std::vector<std::string>*>(context)->push_back(S(text));
  return true;
}

TEST_F(WordRange, ANestedGroupIsWalkedWithTheOutermostShapeAsParent) {
  Build("text¶");
  std::string error;
  ASSERT_EQ(word_->AddShape(0, 0, 6, 0, "", error), 1) << error;
  ASSERT_EQ(word_->AddShape(0, 0, 6, 1, "", error), 2) << error;
  ASSERT_EQ(word_->AddShape(0, 0, 1, 2, "in [nested]¶", error), 3) << error;
  ASSERT_EQ(word_->AddShape(0, 0, 1, 0, "[loose]¶", error), 4) << error;
  IDispatch* shapes = nullptr;
  Invocation(Document(), 62, nullptr, 0, false, 0x400).Get(&shapes);
  Keep(shapes);
  for (long n : {1L, 2L}) {
    IDispatch* shape = nullptr;
    Invocation(shapes, 0, nullptr, 1, false, 0x400).Arg(1, n).Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET).Res(&shape);
    Invocation(Keep(shape), 131, nullptr, 1, false, 0x400).Put(AnsiStr(n == 1 ? "outer" : "alone"));
  }
  std::vector<std::string> parents;
  unsigned count = 0;
  EXPECT_TRUE(QivTP::WORD_WalkStories(Document(), 424, &NoteParent, &parents, count));
  EXPECT_EQ(parents, (std::vector<std::string>{"outer", "alone"}));
  EXPECT_EQ(count, 2u);
}

// Stops at the first item.
bool StopAtOnce(IDispatch*, void* context) {
  ++*static_cast<int*>(context);
  return false;
}

TEST_F(WordRange, AVisitorsFalseEndsTheWalk) {
  Build("[a][b]¶\n=== header\n[c]¶");
  int visited = 0;
  EXPECT_FALSE(QivTP::WORD_WalkStories(Document(), 424, &StopAtOnce, &visited));
  EXPECT_EQ(visited, 1);
  EXPECT_TRUE(QivTP::WORD_WalkHyperlinks(nullptr, &StopAtOnce, &visited));
}

TEST_F(WordRange, ANullObjectHandsOnFailure) {
  Build("abc¶");
  AnsiStr text;
  {
    InvocationResult goal(text, "request");
    long start = 0, end = 0;
    EXPECT_FALSE(QivTP::WORD_MeasureRange(goal, nullptr, start, end));
  }
  EXPECT_EQ(S(text), "\"Failed to request.\"\"Failed to measure range.\"");
  EXPECT_TRUE(word_->Calls().empty());
}

}  // namespace
