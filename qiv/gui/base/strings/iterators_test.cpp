// The text iterators: forward items, the reported condition, and backward walks that must visit the
// same items in reverse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/iterators.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::CharIterator;
using QivGuiBase::FoldedLineIterator;
using QivGuiBase::LineIterator;
using QivGuiBase::SliceIterator;
using QivGuiBase::StrValueIterator;
using QivGuiBase::TokenIterator;
using Items = std::vector<std::string>;

// Every item of a forward walk, then every item of the backward walk from the end (reversed back),
// so a row checks both directions. The step after the walk must keep failing.
template <typename It, typename Get>
void CheckWalks(It& it, Get get, const Items& expected, const char* text) {
  Items forward;
  while (it.ToNext()) forward.push_back(get(it).GetStr());
  EXPECT_EQ(forward, expected) << "forward over \"" << text << "\"";
  EXPECT_FALSE(it.ToNext()) << text;

  Items backward;
  while (it.ToPrev()) backward.insert(backward.begin(), get(it).GetStr());
  EXPECT_EQ(backward, expected) << "backward over \"" << text << "\"";
  EXPECT_FALSE(it.ToPrev()) << text;
  // Once back before the start, the walk forward starts over.
  if (!expected.empty()) {
    EXPECT_TRUE(it.ToNext());
    EXPECT_EQ(std::string(get(it).GetStr()), expected.front()) << text;
  }
}

struct SliceCase {
  const char* text;
  const char* separators;
  Items slices;
};

const SliceCase kSliceCases[] = {
    {"a,,b", ",", {"a", "", "b"}},
    {"a,", ",", {"a"}},
    {"", ",", {}},
    {",a", ",", {"", "a"}},
    // The empty slice before a final separator ends the text, so its step reports false.
    {",", ",", {}},
    {"  x", "", {"", "", "x"}},
    {"a\tb\nc d", "", {"a", "b", "c", "d"}},
    {"a;b,c", ",;", {"a", "b", "c"}},
    // A separator byte that is a continuation byte never splits the character it belongs to.
    {"c\xC3\xA9,d", "\xA9", {"c\xC3\xA9,d"}},
    // A separator that is a lead byte is stepped over with its continuation bytes.
    {"a\xC3\xA9" "b", "\xC3", {"a", "b"}},
    // Bytes from 0x80 on are never white space.
    {"x\xC2\xA0y", "", {"x\xC2\xA0y"}},
    // Continuation bytes after an ASCII separator begin the next slice.
    {"\xFF \xA0", "", {"\xFF", "\xA0"}},
    {"a,\x80" "b,,\xBF", ",", {"a", "\x80" "b", "", "\xBF"}},
};

TEST(SliceIterator, WalksBothWays) {
  for (const SliceCase& c : kSliceCases) {
    SliceIterator it(c.text, c.separators);
    CheckWalks(it, [](SliceIterator& i) -> const AnsiStr& { return i.GetSlice(); }, c.slices, c.text);
  }
}

TEST(SliceIterator, EmptySliceInTheMiddleIsReportedWithTrue) {
  SliceIterator it("a,,b", ",");
  ASSERT_TRUE(it.ToNext());
  ASSERT_TRUE(it.ToNext());
  EXPECT_FALSE(it.GetSlice().IsValid());
  EXPECT_FALSE(it.IsLast());
  ASSERT_TRUE(it.ToNext());
  EXPECT_STREQ(it.GetSlice(), "b");
  EXPECT_TRUE(it.IsLast());
}

TEST(SliceIterator, ToLastThenBackwards) {
  SliceIterator it("a,b,c", ",");
  ASSERT_TRUE(it.ToLast());
  EXPECT_STREQ(it.GetSlice(), "c");
  ASSERT_TRUE(it.ToPrev());
  EXPECT_STREQ(it.GetSlice(), "b");
  ASSERT_TRUE(it.ToPrev());
  EXPECT_STREQ(it.GetSlice(), "a");
  EXPECT_FALSE(it.ToPrev());
  EXPECT_FALSE(it.GetSlice().IsValid());

  SliceIterator last("x,y,", ",");
  EXPECT_STREQ(last.GetLast(), "y");
  SliceIterator none("", ",");
  EXPECT_FALSE(none.ToLast());
}

TEST(SliceIterator, ToPrevRightAfterToNextKeepsTheItem) {
  SliceIterator it("a,b,c", ",");
  it.ToNext();
  it.ToNext();
  ASSERT_TRUE(it.ToPrev());
  EXPECT_STREQ(it.GetSlice(), "b");
  // The position is now at the start of b: the next step gives b again.
  ASSERT_TRUE(it.ToNext());
  EXPECT_STREQ(it.GetSlice(), "b");
}

TEST(SliceIterator, ResetAndSmallMembers) {
  SliceIterator it("a,b", ",");
  EXPECT_STREQ(it.GetNext(), "a");
  it.Reset();
  EXPECT_FALSE(it.GetSlice().IsValid());
  EXPECT_STREQ(it.GetNext(), "a");
  it.Reset(true);
  EXPECT_TRUE(it.IsLast());
  EXPECT_FALSE(it.ToNext());

  EXPECT_TRUE(SliceIterator("a,b,", ",").IsLastSliceTerminated());
  EXPECT_FALSE(SliceIterator("a,b", ",").IsLastSliceTerminated());
  EXPECT_FALSE(SliceIterator("", ",").IsLastSliceTerminated());
}

TEST(SliceIterator, ItemsOutliveFurtherStepsAndTextIsUnchanged) {
  AnsiStr text("one two");
  SliceIterator it(text, "");
  AnsiStr first = it.GetNext();
  it.ToNext();
  EXPECT_STREQ(first, "one");
  EXPECT_STREQ(it.GetSlice(), "two");
  EXPECT_STREQ(text, "one two");
}

struct LineCase {
  const char* text;
  Items lines;
};

const LineCase kLineCases[] = {
    {"a\r\nb\n\nc", {"a", "b", "", "c"}},
    {"a\n\n", {"a"}},
    {"a\n", {"a"}},
    {"", {}},
    {"a\rb", {"a", "b"}},
    // LF CR is two terminators.
    {"a\n\rb", {"a", "", "b"}},
    {"\nx", {"", "x"}},
    {"a\n\n\nb", {"a", "", "", "b"}},
};

TEST(LineIterator, WalksBothWays) {
  for (const LineCase& c : kLineCases) {
    LineIterator it(c.text);
    CheckWalks(it, [](LineIterator& i) -> const AnsiStr& { return i.GetLine(); }, c.lines, c.text);
  }
}

TEST(LineIterator, ResetToLineAndTermination) {
  LineIterator it("l1\nl2\nl3");
  EXPECT_TRUE(it.ResetToLine(2));
  EXPECT_STREQ(it.GetLine(), "l2");
  EXPECT_TRUE(static_cast<bool>(it));
  EXPECT_FALSE(it.ResetToLine(9));
  EXPECT_FALSE(it.IsValid());
  it.Reset();
  EXPECT_STREQ(it.GetNext(), "l1");

  EXPECT_TRUE(LineIterator("a\n").IsLastLineTerminated());
  EXPECT_TRUE(LineIterator("a\r").IsLastLineTerminated());
  EXPECT_FALSE(LineIterator("a").IsLastLineTerminated());
  EXPECT_FALSE(LineIterator("").IsLastLineTerminated());
}

struct FoldCase {
  const char* text;
  bool keep;
  Items lines;
};

const FoldCase kFoldCases[] = {
    {"A: 1\n 2", false, {"A: 12"}},
    {"A: 1\n 2", true, {"A: 1 2"}},
    {"a\n\tb\nc", false, {"ab", "c"}},
    {"a\r\n b\r\n  c\r\nd: e", false, {"ab c", "d: e"}},
    {"a\r\n b\r\n  c\r\nd: e", true, {"a b  c", "d: e"}},
    // Only one space or tab is the fold.
    {"x\n\t\ty", false, {"x\ty"}},
    {"one\ntwo\n", false, {"one", "two"}},
};

TEST(FoldedLineIterator, WalksBothWays) {
  for (const FoldCase& c : kFoldCases) {
    FoldedLineIterator it(c.text, c.keep);
    CheckWalks(it, [](FoldedLineIterator& i) -> const AnsiStr& { return i.GetLine(); }, c.lines, c.text);
  }
}

struct TokenCase {
  const char* text;
  const char* separators;
  bool every;
  Items tokens;
};

const TokenCase kTokenCases[] = {
    {",,a,\"b,c\",,d", ",", false, {"a", "\"b,c\"", "d"}},
    {",,a,\"b,c\",,d", ",", true, {"", "", "a", "\"b,c\"", "", "d"}},
    {"  cmd  'a b'  c", "", false, {"cmd", "'a b'", "c"}},
    // An escaped quote opens nothing; the backslash stays in the token.
    {"a\\\"b c", "", false, {"a\\\"b", "c"}},
    // A backslash does not protect a separator.
    {"a\\,b", ",", false, {"a\\", "b"}},
    // The other quote character inside a quoted part is plain text.
    {"\"it's here\" x", "", false, {"\"it's here\"", "x"}},
    // An unclosed quote runs to the end.
    {"a \"b c", "", false, {"a", "\"b c"}},
    {"", ",", false, {}},
    {",,,", ",", false, {}},
    // Continuation bytes after an ASCII separator begin the next token; they are not the separator's.
    {"\xFF \xA0", "", false, {"\xFF", "\xA0"}},
    {"a \t\x80\x80 b", "", false, {"a", "\x80\x80", "b"}},
    {",\xA0,,\xA1", ",", true, {"", "\xA0", "", "\xA1"}},
    {" \xA0x", "", false, {"\xA0x"}},
};

TEST(TokenIterator, WalksBothWays) {
  for (const TokenCase& c : kTokenCases) {
    TokenIterator it(c.text, c.separators, c.every);
    CheckWalks(it, [](TokenIterator& i) -> const AnsiStr& { return i.GetToken(); }, c.tokens, c.text);
  }
}

struct ValueCase {
  const char* text;
  char open;
  char escape;
  Items values;
  Items unquoted;
};

const ValueCase kValueCases[] = {
    {"f (a (b) c)", '(', 0, {"f", "(a (b)", "c)"}, {"f", "a (b", "c)"}},
    {"a \"b c\"d", '"', 0, {"a", "\"b c\"", "d"}, {"a", "b c", "d"}},
    {"  [x] [y z]  ", '[', 0, {"[x]", "[y z]"}, {"x", "y z"}},
    {"<p q>r", '<', 0, {"<p q>", "r"}, {"p q", "r"}},
    // The escape character skips the closing one and is removed by GetStrValue.
    {"\"a\\\"b\" c", '"', '\\', {"\"a\\\"b\"", "c"}, {"a\"b", "c"}},
    {"\"a\\\\\" c", '"', '\\', {"\"a\\\\\"", "c"}, {"a\\", "c"}},
    // Without an escape character the backslash is plain and the quote closes.
    {"\"a\\\"b\" c", '"', 0, {"\"a\\\"", "b", "\" c"}, {"a\\", "b", "\" c"}},
    // An unclosed value runs to the end and keeps its opening character.
    {"x (open", '(', 0, {"x", "(open"}, {"x", "(open"}},
    {"plain words", 0, 0, {"plain", "words"}, {"plain", "words"}},
};

TEST(StrValueIterator, WalksBothWaysAndUnquotes) {
  for (const ValueCase& c : kValueCases) {
    StrValueIterator it(c.text, c.open, 0, c.escape);
    CheckWalks(it, [](StrValueIterator& i) -> const AnsiStr& { return i.GetValue(); }, c.values, c.text);

    StrValueIterator again(c.text, c.open, 0, c.escape);
    Items unquoted;
    while (again.ToNext()) unquoted.push_back(again.GetStrValue().GetStr());
    EXPECT_EQ(unquoted, c.unquoted) << c.text;
  }
}

TEST(StrValueIterator, ExplicitClosingCharacter) {
  StrValueIterator it("|a b/ c", '|', '/');
  ASSERT_TRUE(it.ToNext());
  EXPECT_STREQ(it.GetValue(), "|a b/");
  EXPECT_STREQ(it.GetStrValue(), "a b");
  ASSERT_TRUE(it.ToNext());
  EXPECT_STREQ(it.GetValue(), "c");
  EXPECT_FALSE(it.ToNext());
}

TEST(TextIterators, LongTextForwardCountsEveryItem) {
  AnsiStr text;
  for (int i = 0; i < 2000; ++i) text += "item,";
  SliceIterator it(text, ",");
  int n = 0;
  while (it.ToNext()) {
    ASSERT_STREQ(it.GetSlice(), "item");
    ++n;
  }
  EXPECT_EQ(n, 2000);
}

}  // namespace

namespace {

TEST(CharIterator, StepsWholeUtf8CharactersAndReportsHeadAndTail) {
  // a, e-acute (2 bytes), euro sign (3 bytes), G clef (4 bytes), z
  const AnsiStr text("a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9Ez");
  CharIterator it(text);
  EXPECT_FALSE(it.IsValid()) << "unset before the first step";
  EXPECT_EQ(it.GetHeadLen(), 0u);
  EXPECT_STREQ(it.GetTail().GetStr(), text.GetStr());
  std::vector<unsigned> heads;
  Items chars;
  while (it.ToNext()) {
    EXPECT_TRUE(it.IsValid());
    heads.push_back(it.GetHeadLen());
    chars.push_back(it.GetChar().GetStr());
    EXPECT_EQ(std::string(it.GetHead().GetStr()) + it.GetTail().GetStr(), text.GetStr());
  }
  EXPECT_EQ(heads, (std::vector<unsigned>{0, 1, 3, 6, 10}));
  EXPECT_EQ(chars, (Items{"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "z"}));
  EXPECT_FALSE(it.IsValid()) << "at the end";
  EXPECT_EQ(it.GetHeadLen(), text.GetLen());
  EXPECT_STREQ(it.GetTail().GetStr(), "");
  EXPECT_FALSE(it.ToNext()) << "stays at the end";
  EXPECT_EQ(it.GetHeadLen(), text.GetLen());
}

TEST(CharIterator, PositionsBeyondTheEndAndBrokenSequencesStayInsideTheText) {
  CharIterator it(AnsiStr("ab"));
  it.SetHeadLen(99);
  EXPECT_FALSE(it.IsValid());
  EXPECT_EQ(it.GetHeadLen(), 2u);
  it.SetHeadLen(1);
  EXPECT_TRUE(it.IsValid());
  EXPECT_STREQ(it.GetTail().GetStr(), "b");
  it.Reset();
  EXPECT_FALSE(it.IsValid());
  EXPECT_TRUE(it.ToNext());
  EXPECT_EQ(it.GetHeadLen(), 0u);

  // A lead byte cut off by the end, and stray continuation bytes: the walk never passes the NUL.
  CharIterator broken(AnsiStr("x\xE2\x82"));
  unsigned steps = 0;
  while (broken.ToNext()) ++steps;
  EXPECT_EQ(steps, 2u);
  EXPECT_EQ(broken.GetHeadLen(), 3u);

  CharIterator empty{AnsiStr()};
  EXPECT_FALSE(empty.ToNext());
  EXPECT_FALSE(empty.IsValid());
  EXPECT_STREQ(empty.GetChar().GetStr(), "");
}

}  // namespace
