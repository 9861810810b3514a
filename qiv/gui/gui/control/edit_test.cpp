// Edit controls over the layer's "edit" and rich-edit windows: lines, selections, the caret, the cue
// banner, the password character, and which text changes reach the parent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/control/recorder_test.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;
using QivGuiBase::Point;
using QivGuiTest::PumpAll;
using QivGuiTest::RecordingWindow;
using QivGuiTest::TypeKey;

class Edits : public ::testing::Test {
 protected:
  void SetUp() override {
    GuiApplicationInit();
    window_ = std::make_unique<RecordingWindow>();
    top_ = window_.get();
  }
  std::unique_ptr<RecordingWindow> window_;
  AppWindow* top_ = nullptr;
};

bool Saw(const std::vector<std::string>& seen, const std::string& what) {
  for (const std::string& s : seen)
    if (s == what) return true;
  return false;
}

TEST_F(Edits, TheProgramsTextIsNotReportedButTypingIs) {
  RecordingWindow top;
  top.Show(true);
  SingleLineEdit edit(&top, 21, Point(0, 0), Dimension(100, 20));
  ASSERT_NE(edit.GetHandle(), nullptr);
  edit.SetText(AnsiStr("abc"));
  edit.Clear();
  edit.SetText(AnsiStr("abc"));
  PumpAll();
  EXPECT_FALSE(Saw(top.seen, "EditChange 21"));
  EXPECT_FALSE(Saw(top.seen, "EditUpdate 21"));
  EXPECT_STREQ(edit.GetText().GetStr(), "abc");
  edit.SetFocus();
  edit.SetSelection(Selection{3, 3});
  PumpAll();
  EXPECT_TRUE(Saw(top.seen, "EditEnter 21"));
  TypeKey('X');
  PumpAll();
  EXPECT_STREQ(edit.GetText().GetStr(), "abcx");
  EXPECT_TRUE(Saw(top.seen, "EditChange 21"));
  // The program's own report of a change reaches the parent as the user's would.
  top.seen.clear();
  edit.Change();
  edit.Update();
  EXPECT_EQ(top.seen, (std::vector<std::string>{"EditChange 21", "EditUpdate 21"}));
}

TEST_F(Edits, AddingDeletingAndReplacingLines) {
  MultiLineEdit edit(top_, 1, Point(0, 0), Dimension(200, 100));
  ASSERT_NE(edit.GetHandle(), nullptr);
  struct Case {
    const char* before;
    const char* op;
    int line;
    int result;
    const char* after;
  } cases[] = {
      {"", "add", -1, 1, "new"},                    // no line break before the first line
      {"a\r\nb", "add", -1, 2, "a\r\nb\r\nnew"},    // the line count before the new line
      {"a\r\nb", "add", 0, 0, "new\r\na\r\nb"},     // the old first line becomes line 1
      {"a\r\nb", "add", 1, 1, "a\r\nnew\r\nb"},
      {"a\r\nb", "add", 5, -1, "a\r\nb"},           // no such line
      {"a\r\nb\r\nc", "delete", 1, 1, "a\r\nc"},
      {"a\r\nb\r\nc", "delete", 2, 1, "a\r\nb\r\n"}, // the last line is cleared to the end
      {"a\r\nb", "delete", 4, 0, "a\r\nb"},
      {"a\r\nb\r\nc", "replace", 1, 1, "a\r\nnew\r\nc"},
  };
  for (const Case& c : cases) {
    edit.SetText(AnsiStr(c.before));
    int result = 0;
    if (std::string(c.op) == "add") result = edit.AddLine(AnsiStr("new"), c.line);
    else if (std::string(c.op) == "delete") result = edit.DeleteLine(c.line) ? 1 : 0;
    else result = edit.ReplaceLine(AnsiStr("new"), c.line);
    EXPECT_EQ(result, c.result) << c.op << " " << c.line << " on " << c.before;
    EXPECT_STREQ(edit.GetText().GetStr(), c.after) << c.op << " " << c.line << " on " << c.before;
  }
  edit.SetText(AnsiStr("first\r\nsecond line\r\nthird"));
  EXPECT_EQ(edit.GetLineCount(), 3u);
  EXPECT_STREQ(edit.GetLine(1).GetStr(), "second line");
  EXPECT_EQ(edit.GetLineLen(1), 11u);
  EXPECT_EQ(edit.GetLineLen(7), 0u);
  EXPECT_TRUE(edit.GetLine(7).GetLen() == 0u);
  EXPECT_EQ(edit.FindLine(AnsiStr("first"), true), -1);
}

TEST_F(Edits, TheCaretReadsAsLineAndColumnAndIsSetTheOtherWayRound) {
  MultiLineEdit edit(top_, 1, Point(0, 0), Dimension(200, 100));
  edit.SetText(AnsiStr("ab\r\ncde\r\nf"));
  edit.SetSelection(Selection{6, 6});  // "cd|e"
  EXPECT_EQ(edit.GetCursorPos().x, 2);
  EXPECT_EQ(edit.GetCursorPos().y, 1);
  // x counts lines, y characters after them; the lengths leave out the line breaks.
  edit.SetCursorPos(Point(1, 3));
  EXPECT_EQ(edit.GetSelection().start, 5);
  EXPECT_EQ(edit.GetSelection().end, 5);
  edit.SetCursorPos();
  EXPECT_EQ(edit.GetSelection().start, 10);
}

TEST_F(Edits, PageStepsMoveOneLine) {
  MultiLineEdit edit(top_, 1, Point(0, 0), Dimension(200, 40));
  std::string text;
  for (int i = 0; i < 30; ++i) text += "line " + std::to_string(i) + "\r\n";
  edit.SetText(AnsiStr(text.c_str()));
  edit.SetSelection(Selection{0, 0});
  ASSERT_EQ(edit.GetFirstVisibleLine(), 0);
  edit.PageDown();
  EXPECT_EQ(edit.GetFirstVisibleLine(), 1);
  edit.LineDown();
  EXPECT_EQ(edit.GetFirstVisibleLine(), 2);
  edit.PageUp();
  EXPECT_EQ(edit.GetFirstVisibleLine(), 1);
  edit.ScrollVert(5);
  EXPECT_EQ(edit.GetFirstVisibleLine(), 6);
}

TEST_F(Edits, SelectionsAndTheirText) {
  SingleLineEdit edit(top_, 1, Point(0, 0), Dimension(200, 20));
  edit.SetText(AnsiStr("hello world"));
  AnsiStr selected("stale");
  edit.ClearSelection();
  edit.GetSelection(selected);
  EXPECT_TRUE(selected.GetLen() == 0u);
  edit.SetSelection(Selection{6, 11});
  const Selection s = edit.GetSelection(selected);
  EXPECT_EQ(s.start, 6);
  EXPECT_EQ(s.end, 11);
  EXPECT_STREQ(selected.GetStr(), "world");
  edit.ReplaceSelection(AnsiStr("there"));
  EXPECT_STREQ(edit.GetText().GetStr(), "hello there");
  edit.SetSelection();
  EXPECT_EQ(edit.GetSelection().end, 11);
  edit.SetSelection(Selection{0, 6});
  edit.DeleteSelection();
  EXPECT_STREQ(edit.GetText().GetStr(), "there");
}

TEST_F(Edits, SelectionsPastSixteenBitsKeepTheirPositions) {
  MultiLineEdit edit(top_, 1, Point(0, 0), Dimension(200, 100));
  edit.SetTextLimit(100000);
  edit.SetText(AnsiStr((std::string(33000, 'a') + "found" + std::string(7000, 'b')).c_str()));
  edit.SetSelection(Selection{33000, 33005});
  AnsiStr selected;
  const Selection s = edit.GetSelection(selected);
  EXPECT_EQ(s.start, 33000);
  EXPECT_EQ(s.end, 33005);
  EXPECT_STREQ(selected.GetStr(), "found");
}

TEST_F(Edits, OnlySingleLineEditsHaveAPromptText) {
  SingleLineEdit single(top_, 1, Point(0, 0), Dimension(100, 20));
  MultiLineEdit multi(top_, 2, Point(0, 0), Dimension(100, 60));
  EXPECT_TRUE(single.SetPromptText(AnsiStr("Search"), false));
  EXPECT_STREQ(single.GetPromptText().GetStr(), "Search");
  EXPECT_FALSE(multi.SetPromptText(AnsiStr("Search"), false));
  EXPECT_TRUE(multi.GetPromptText().GetLen() == 0u);
}

TEST_F(Edits, PasswordReadOnlyLimitAndModifiedFlags) {
  PassWordEdit password(top_, 1, Point(0, 0), Dimension(100, 20), true);
  EXPECT_TRUE(password.IsKindOf(170));
  EXPECT_TRUE(GetWindowLongW(password.GetHandle(), GWL_STYLE) & WS_BORDER);
  password.SetPassWordCharacter('#');
  EXPECT_EQ(password.GetPassWordCharacter(), '#');
  password.SetReadOnly(true);
  EXPECT_TRUE(password.IsReadOnly());
  password.SetTextLimit(12);
  EXPECT_EQ(password.GetTextLimit(), 12u);
  password.SetModified(true);
  EXPECT_TRUE(password.IsModified());
  password.SetModified(false);
  EXPECT_FALSE(password.IsModified());
  SingleLineEdit right(top_, 2, Point(0, 0), Dimension(100, 20), AlignRight);
  EXPECT_EQ(right.GetAlign(), AlignRight);
  right.SetAlign(AlignCenter);
  EXPECT_EQ(right.GetAlign(), AlignCenter);
}

TEST_F(Edits, MultiLineScrollBarsFollowTheStyle) {
  MultiLineEdit edit(top_, 1, Point(0, 0), Dimension(100, 60));
  EXPECT_FALSE(edit.IsVertScrollEnabled());
  edit.EnableVertScroll(true);
  EXPECT_TRUE(edit.IsVertScrollEnabled());
  edit.EnableHorizScroll(true);
  EXPECT_TRUE(edit.IsHorizScrollEnabled());
  edit.EnableHorizScroll(false);
  EXPECT_FALSE(edit.IsHorizScrollEnabled());
  edit.Enable(false);
  EXPECT_FALSE(edit.IsEnabled());
}

TEST_F(Edits, ARichEditSelectsThroughCharacterRanges) {
  RichEdit edit(top_, 1, Point(0, 0), Dimension(100, 60));
  ASSERT_NE(edit.GetHandle(), nullptr);
  EXPECT_STREQ(AnsiStr(RichEditClassName()).GetStr(), "RichEdit20W");
  edit.SetText(AnsiStr("a longer text"));
  edit.SetSelection(Selection{2, 8});
  AnsiStr selected;
  const Selection s = edit.GetSelection(selected);
  EXPECT_EQ(s.start, 2);
  EXPECT_EQ(s.end, 8);
  EXPECT_STREQ(selected.GetStr(), "longer");
}

}  // namespace
