// WideStr operations: editing in place or in new bodies, substrings and concatenation, searches,
// comparisons with and without a collation handler, the 32-bit length guard and the builder.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/strings/widechar.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

using QivGuiBase::WideChar;
using QivGuiBase::WideStr;
using QivGuiBase::WideStrBuilder;
using QivGuiBase::WideSubStr;
using Imp = QivGuiBase::WideStr::WideStrImp;

// Steps from the text pointer a string hands out back to the body that holds it, so tests can read
// count, capacity and length directly.
const Imp* BodyOf(const WideStr& s) { return Imp::Of(s.GetStr()); }
// Copies by the stored length instead of stopping at a NUL, so a wrong length shows up as a
// mismatch. The copy also stays valid when the string is edited afterwards.
std::u16string Text(const WideStr& s) { return std::u16string(s.GetStr(), s.GetLen()); }

// ---- appending and growth -----------------------------------------------------------------------

TEST(WideStrAppend, InPlaceWhileThereIsRoomThenGrowth) {
  WideStr s(u"abcd");
  // Capacity counts text units without the terminator: four units get a body of 5, which is why
  // the fifth unit below still fits in place and the sixth does not.
  ASSERT_EQ(BodyOf(s)->capacity, 5u);
  const char16_t* before = s.GetStr();
  s += u'x';
  EXPECT_EQ(s.GetStr(), before);
  EXPECT_EQ(Text(s), u"abcdx");
  s += u'y';
  EXPECT_NE(s.GetStr(), before);
  EXPECT_EQ(BodyOf(s)->capacity, 41u);  // 6 + 32, rounded
  EXPECT_EQ(Text(s), u"abcdxy");
}

// Each change of the text pointer counts as one move. Growing by a fixed reserve of about 32 units
// would take over 500 moves for 20000 appends, so the bound of 150 holds only if the reserve grows
// with the length.
TEST(WideStrAppend, GrowthIsAmortised) {
  WideStr s;
  std::u16string expected;
  unsigned moves = 0;
  const char16_t* last = s.GetStr();
  for (int i = 0; i < 20000; ++i) {
    char16_t c = static_cast<char16_t>(u'a' + i % 26);
    s += c;
    expected += c;
    if (s.GetStr() != last) ++moves;
    last = s.GetStr();
  }
  EXPECT_EQ(Text(s), expected);
  EXPECT_LT(moves, 150u);
}

TEST(WideStrAppend, SharedBodiesAreNeverWritten) {
  WideStr a(u"abc");
  a += u"defgh";  // a now has room to spare
  WideStr b(a);
  // Both strings share one body here, and its spare room would take the "!" without growth. The
  // append must still move b to a body of its own, and b must give up its reference, which leaves
  // a count of 1.
  b += u"!";
  EXPECT_EQ(Text(a), u"abcdefgh");
  EXPECT_EQ(Text(b), u"abcdefgh!");
  EXPECT_EQ(BodyOf(a)->count, 1);
}

TEST(WideStrAppend, OperandKinds) {
  WideStr s(u"a");
  s += WideStr(u"b");
  s += WideChar(u'c');
  s += WideSubStr(u"dxx", 1);
  s += u"e";
  // A null pointer and a zero unit both count as empty text and add nothing, not even an embedded
  // NUL.
  s += static_cast<const char16_t*>(nullptr);
  s += char16_t(0);
  EXPECT_EQ(Text(s), u"abcde");
  // The second argument is a repeat count, not a length: "xy" goes in three times, and a count of
  // 0 appends nothing.
  s.Append(u"xy", 3);
  s.Append(u'-', 2);
  s.Append(WideStr(u"z"), 0);
  EXPECT_EQ(Text(s), u"abcdexyxyxy--");
}

TEST(WideStrAppend, ItselfAndPartsOfItself) {
  WideStr s(u"ab");
  s += s;
  EXPECT_EQ(Text(s), u"abab");
  s.Alloc(64, u"xyz");  // plenty of room, yet the operand is the text being written
  s += s;
  EXPECT_EQ(Text(s), u"xyzxyz");
  s += WideSubStr(s.GetStr() + 1, 2);
  EXPECT_EQ(Text(s), u"xyzxyzyz");
  // The operand is the tail "yz", ended only by the string's own terminator. The first unit
  // appended overwrites that terminator, so the operand's length has to be fixed before writing
  // starts.
  s.Append(s.GetStr() + 6, 3);
  EXPECT_EQ(Text(s), u"xyzxyzyzyzyzyz");
}

// ---- inserting, overwriting, deleting -----------------------------------------------------------

TEST(WideStrEdit, EditingTable) {
  // The lambdas capture nothing, so they convert to plain function pointers and one operation can
  // be run on several strings.
  struct Case {
    const char16_t* start;
    void (*op)(WideStr&);
    const char16_t* expected;
  };
  // Positions past the end are taken as the length, so Insert(10) and Overwrite(10) append. Delete
  // and <<= stop at the end of the text, and Delete with one argument removes from the front.
  // Overwrite may lengthen the text, but Set does not: "xy" five times over "abc" is cut to "xyx",
  // and an empty string stays empty.
  const Case cases[] = {
      {u"abc", [](WideStr& s) { s.Insert(10, u"xy"); }, u"abcxy"},
      {u"abc", [](WideStr& s) { s.Insert(0, u"xy"); }, u"xyabc"},
      {u"abc", [](WideStr& s) { s.Insert(1, u'-'); }, u"a-bc"},
      {u"abc", [](WideStr& s) { s.Insert(1, u""); }, u"abc"},
      {u"abcd", [](WideStr& s) { s.Overwrite(2, u"xyz"); }, u"abxyz"},
      {u"abcd", [](WideStr& s) { s.Overwrite(1, u"x"); }, u"axcd"},
      {u"ab", [](WideStr& s) { s.Overwrite(10, u"x"); }, u"abx"},
      {u"abc", [](WideStr& s) { s.Delete(1, 1); }, u"ac"},
      {u"abc", [](WideStr& s) { s.Delete(1, 10); }, u"a"},
      {u"abc", [](WideStr& s) { s.Delete(2); }, u"c"},
      {u"abc", [](WideStr& s) { s.Delete(3, 1); }, u"abc"},
      {u"abc", [](WideStr& s) { s.Delete(0, 0); }, u"abc"},
      {u"abc", [](WideStr& s) { s <<= 1; }, u"bc"},
      {u"abc", [](WideStr& s) { s <<= 5; }, u""},
      {u"ab", [](WideStr& s) { s >>= 3; }, u"   ab"},
      {u"abcd", [](WideStr& s) { s.Set(u'x', 2); }, u"xxcd"},
      {u"abc", [](WideStr& s) { s.Set(u"xy", 5); }, u"xyx"},
      {u"abc", [](WideStr& s) { s.Set(u"xy", 0); }, u"abc"},
      {u"", [](WideStr& s) { s.Set(u"xy", 3); }, u""},
      {u"abcdef", [](WideStr& s) { s.Trunc(2); }, u"ab"},
      {u"abc", [](WideStr& s) { s.Trunc(5); }, u"abc"},
  };
  int index = 0;
  for (const Case& c : cases) {
    WideStr fresh(c.start);
    // Once with the body to itself (in place where it has room), once shared with another string.
    WideStr roomy;
    roomy.Alloc(64, c.start);
    WideStr shared(c.start);
    WideStr keeper(shared);
    c.op(fresh);
    c.op(roomy);
    c.op(shared);
    EXPECT_EQ(Text(fresh), c.expected) << index;
    EXPECT_EQ(Text(roomy), c.expected) << index;
    EXPECT_EQ(Text(shared), c.expected) << index;
    // The keeper shares its body with the string being edited, so a change here means the
    // operation wrote without first taking a private copy.
    EXPECT_EQ(Text(keeper), c.start) << index;
    ++index;
  }
}

TEST(WideStrEdit, InPlaceEditsKeepTheBody) {
  WideStr s;
  s.Alloc(32, u"abcdef");
  const char16_t* body = s.GetStr();
  // The text runs "abc123def", "Xbc123def", "X123def", then "  X123def" and " X123def" after the
  // two shifts. It never exceeds 9 units, so the 32 allocated are enough throughout. Trunc(8) then
  // meets a text of exactly 8 and changes nothing.
  s.Insert(3, u"123").Overwrite(0, u"X").Delete(1, 2);
  s >>= 2;
  s <<= 1;
  s.Trunc(8);
  EXPECT_EQ(s.GetStr(), body);
  EXPECT_EQ(Text(s), u" X123def");
  s.Trunc(0);
  EXPECT_EQ(s.GetStr(), body);  // a private body stays, holding an empty text
  EXPECT_EQ(s.GetLen(), 0u);
}

TEST(WideStrEdit, TruncOfASharedBodyToZeroUsesTheEmptyBody) {
  WideStr a(u"abc");
  WideStr b(a);
  // There is nothing to copy for a length of zero, so b drops its reference and points at the
  // common empty text. Writing a terminator into the shared body instead would cut off a as well.
  b.Trunc(0);
  EXPECT_EQ(b.GetStr(), WideStr::GetEmpty().GetStr());
  EXPECT_EQ(Text(a), u"abc");
  EXPECT_EQ(BodyOf(a)->count, 1);
}

TEST(WideStrEdit, OperandsInsideTheOwnText) {
  WideStr s;
  s.Alloc(64, u"abcdef");
  // Opening the gap moves the tail by three units, and the operand lies in that tail. Reading it
  // through the old pointer after the move would give other text.
  s.Insert(2, s.GetStr() + 3);  // "def" into itself
  EXPECT_EQ(Text(s), u"abdefcdef");
  // Units 6 to 8 are "def" and replace units 1 to 3, turning "abdefcdef" into "adeffcdef".
  s.Overwrite(1, WideSubStr(s.GetStr() + 6, 3));
  EXPECT_EQ(Text(s), u"adeffcdef");
  s.Set(s.GetStr() + 7, 4);  // "ef" four times over the first eight units
  EXPECT_EQ(Text(s), u"efefefeff");
  WideStr t(u"xyz");
  // The operand surrounds the insert position, so its first unit stays put while the rest moves:
  // "x" + "xyz" + "yz".
  t.Insert(1, t);
  EXPECT_EQ(Text(t), u"xxyzyz");
}

TEST(WideStrEdit, ShrinkOnlyWhenTheExactBodyIsMuchSmaller) {
  WideStr big;
  big.Alloc(100, std::u16string(90, u'x').c_str());
  ASSERT_EQ(BodyOf(big)->capacity, 101u);
  const char16_t* before = big.GetStr();
  big.Shrink();  // 90 needs 93, not below 80
  EXPECT_EQ(big.GetStr(), before);
  // Trunc changes the length but keeps the body of 101, so it is the next Shrink that moves the
  // text.
  big.Trunc(60);
  big.Shrink();  // 60 needs 61
  EXPECT_NE(big.GetStr(), before);
  EXPECT_EQ(BodyOf(big)->capacity, 61u);
  EXPECT_EQ(Text(big), std::u16string(60, u'x'));
  WideStr empty;
  empty.Shrink();
  EXPECT_TRUE(empty.IsEmpty());
}

// ---- replacing ----------------------------------------------------------------------------------

TEST(WideStrReplace, Texts) {
  // Matches are taken from left to right without overlap, so "xxxx" holds two of "xx". Text that
  // only comes together through a removal is not matched either: "aabb" without its inner "ab"
  // stays "ab". An empty search text matches nothing.
  struct {
    const char16_t *start, *find, *by, *expected;
  } cases[] = {
      {u"aba", u"a", u"aa", u"aabaa"},   // the replacement is not searched again
      {u"aabb", u"ab", u"", u"ab"},
      {u"one two one", u"one", u"three", u"three two three"},
      {u"abc", u"", u"x", u"abc"},
      {u"abc", u"zz", u"x", u"abc"},
      {u"xxxx", u"xx", u"y", u"yy"},
      {u"abc", u"abc", u"", u""},
  };
  for (const auto& c : cases) {
    WideStr s(c.start);
    WideStr keeper(s);
    s.Replace(WideStr(c.find), WideStr(c.by));
    EXPECT_EQ(Text(s), c.expected);
    EXPECT_EQ(Text(keeper), c.start);
  }
}

TEST(WideStrReplace, WithItselfAsAnOperand) {
  WideStr s(u"abab");
  // The search text is the string being rewritten, so it must stay readable until the result is
  // complete. The same holds below for the replacement, where "a" + "ab" gives "aab".
  s.Replace(s, WideStr(u"x"));
  EXPECT_EQ(Text(s), u"x");
  WideStr t(u"ab");
  t.Replace(WideStr(u"b"), t);
  EXPECT_EQ(Text(t), u"aab");
}

// A zero as the new unit removes the matches and shortens the text, while a zero as the unit to
// find matches nothing. The first string shares its body with the keeper and the second has its
// own, so both situations are covered.
TEST(WideStrReplace, CodeUnits) {
  struct {
    const char16_t* start;
    char16_t c, d;
    const char16_t* expected;
  } cases[] = {
      {u"banana", u'a', u'o', u"bonono"},
      {u"banana", u'a', 0, u"bnn"},
      {u"banana", 0, u'x', u"banana"},
      {u"aaa", u'a', u'a', u"aaa"},
  };
  for (const auto& c : cases) {
    WideStr viaUnit(c.start);
    WideStr keeper(viaUnit);
    viaUnit.Replace(c.c, c.d);
    EXPECT_EQ(Text(viaUnit), c.expected);
    WideStr viaChar(c.start);
    viaChar.Replace(WideChar(c.c), WideChar(c.d));
    EXPECT_EQ(Text(viaChar), c.expected);
    EXPECT_EQ(Text(keeper), c.start);
  }
}

// The Greek capitals show that the mapping reaches beyond ASCII, and the sharp s, already lower
// case, must come through unchanged. Since the source is const and shared, the mapping has to work
// on a copy.
TEST(WideStrCase, GetLowerLeavesTheStringAndItsSharersAlone) {
  const WideStr a(u"Stra\u00DFe \u0394\u0395\u039B\u03A4\u0391 ABC");
  const WideStr shared(a);
  const WideStr lower = a.GetLower();
  EXPECT_EQ(Text(lower), u"stra\u00DFe \u03B4\u03B5\u03BB\u03C4\u03B1 abc");
  EXPECT_EQ(Text(a), u"Stra\u00DFe \u0394\u0395\u039B\u03A4\u0391 ABC");
  EXPECT_EQ(Text(shared), Text(a));
  EXPECT_TRUE(WideStr().GetLower().IsEmpty());
}

TEST(WideStrCase, MapsInAPrivateCopy) {
  WideStr a(u"Mixed \u00C9t\u00E9");
  WideStr b(a);
  b.ToUpper();
  EXPECT_EQ(Text(b), u"MIXED \u00C9T\u00C9");
  EXPECT_EQ(Text(a), u"Mixed \u00C9t\u00E9");
  b.ToLower();
  EXPECT_EQ(Text(b), u"mixed \u00E9t\u00E9");
  b.Modify([](char16_t c) -> char16_t { return c == u' ' ? u'_' : c; });
  EXPECT_EQ(Text(b), u"mixed_\u00E9t\u00E9");
  EXPECT_EQ(Text(a), u"Mixed \u00C9t\u00E9");
  WideStr empty;
  // An empty string may stand on the empty text common to other strings. A callback applied to its
  // terminator would put an 'x' there for all of them, so the unit is checked directly below.
  empty.ToUpper().ToLower().Modify([](char16_t) -> char16_t { return u'x'; });
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_EQ(WideStr::GetEmpty().GetStr()[0], 0);
}

// ---- new strings --------------------------------------------------------------------------------

TEST(WideStrNew, ConcatenationIsExactAndLeavesTheOperands) {
  WideStr a(u"abc");
  WideStr sum = a + WideStr(u"def");
  EXPECT_EQ(Text(sum), u"abcdef");
  // A sum gets a body sized for its six units alone, without the reserve that += adds when it
  // grows.
  EXPECT_EQ(BodyOf(sum)->capacity, Imp::GetAllocSize(6));
  EXPECT_EQ(Text(a), u"abc");
  EXPECT_EQ(Text(a + u'x'), u"abcx");
  EXPECT_EQ(Text(a + WideChar(u'y')), u"abcy");
  EXPECT_EQ(Text(a + WideSubStr(u"xyz", 2)), u"abcxy");
  EXPECT_EQ(Text(a + u"!"), u"abc!");
  EXPECT_EQ((a + char16_t(0)).GetStr(), a.GetStr());  // an empty operand shares the body
  EXPECT_EQ((a + static_cast<const char16_t*>(nullptr)).GetStr(), a.GetStr());
  EXPECT_EQ(Text(u'>' + a), u">abc");
  EXPECT_EQ(Text(u"pre-" + a), u"pre-abc");
  EXPECT_EQ((char16_t(0) + a).GetStr(), a.GetStr());
  EXPECT_TRUE((char16_t(0) + WideStr()).IsEmpty());
  EXPECT_TRUE((static_cast<const char16_t*>(nullptr) + WideStr()).IsEmpty());
}

TEST(WideStrNew, ShiftsAndSubstrings) {
  WideStr ab(u"ab");
  WideStr abc(u"abc");
  // With one number the call operator takes that many leading units, with two a start and a count,
  // both cut to the text. The u in abc(0u) is needed because a plain 0 would convert equally well
  // to the buffer pointer of the copying form.
  struct {
    WideStr result;
    const char16_t* expected;
  } cases[] = {
      {ab >> 3, u"   ab"}, {abc << 1, u"bc"}, {abc << 5, u""},  {abc << 0, u"abc"},
      {abc(2), u"ab"},     {abc(1, 5), u"bc"}, {abc(3, 1), u""}, {abc(0u), u""},
      {abc(1, 1), u"b"},   {abc(10), u"abc"},  {abc(), u"abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.result), c.expected);
  EXPECT_EQ((abc >> 0).GetStr(), abc.GetStr());
  EXPECT_EQ(abc().GetStr(), abc.GetStr());
  EXPECT_EQ(Text(abc), u"abc");
}

TEST(WideStrNew, CopiesIntoBuffers) {
  WideStr s(u"hello");
  char16_t buffer[16];
  EXPECT_EQ(s(buffer), buffer);
  EXPECT_EQ(std::u16string(buffer), u"hello");
  // The count leaves out the terminator, so three units write four. A count past the end is cut to
  // the text, and a start past the end, as in (7, 3), still writes an empty string.
  s(buffer, 3);
  EXPECT_EQ(std::u16string(buffer), u"hel");
  s(buffer, 10);
  EXPECT_EQ(std::u16string(buffer), u"hello");
  s(buffer, 1, 3);
  EXPECT_EQ(std::u16string(buffer), u"ell");
  s(buffer, 7, 3);
  EXPECT_EQ(std::u16string(buffer), u"");
  EXPECT_EQ(s(static_cast<char16_t*>(nullptr)), nullptr);
  EXPECT_EQ(s(static_cast<char16_t*>(nullptr), 2u), nullptr);
}

TEST(WideStrNew, EqualityComparesText) {
  WideStr a(u"abc");
  WideStr b(u"abc");
  // Makes sure the bodies differ, so the equality below cannot succeed just by comparing pointers.
  EXPECT_NE(a.GetStr(), b.GetStr());
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == u"abc");
  EXPECT_TRUE(a != u"ab");
  EXPECT_TRUE(a != u"abcd");
  EXPECT_TRUE(WideStr() == static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(a != WideStr(u"abd"));
}

// ---- searches -----------------------------------------------------------------------------------

TEST(WideStrSearch, FindCountAndFindLast) {
  WideStr abc(u"abc");
  WideStr abca(u"abca");
  WideStr aaa(u"aaa");
  // A failed search returns the length of the searched string, not a special value: 3 for "abc", 4
  // for "abca". Empty text and a zero unit are never found. The position given to FindLast is an
  // exclusive end: from 3 in "abca" it skips the 'a' at 3 and finds the one at 0. Count, unlike
  // Replace, lets matches overlap, so "aaa" holds "aa" twice.
  struct {
    unsigned got, expected;
  } cases[] = {
      {abc.Find(u'c'), 2},
      {abc.Find(u'c', 3), 3},
      {abc.Find(u'z'), 3},
      {abc.Find(char16_t(0)), 3},
      {abc.Find(u'B', 0, true), 1},
      {abc.Find(u'B'), 3},
      {abca.Find(u"ca"), 2},
      {abca.Find(u"CA", 0, true), 2},
      {abca.Find(u"a", 1), 3},
      {abca.Find(u""), 4},
      {abca.Find(static_cast<const char16_t*>(nullptr)), 4},
      {abca.FindLast(u'a', 3), 0},
      {abca.FindLast(u'a'), 3},
      {abca.FindLast(u'A', 99, true), 3},
      {abca.FindLast(u'z'), 4},
      {aaa.Count(u"aa"), 2},
      {aaa.Count(u'a'), 3},
      {aaa.Count(u'a', 1), 2},
      {aaa.Count(u'A', 0, true), 3},
      {aaa.Count(u"a", 3), 0},
      {aaa.Count(u""), 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << i;
}

// ---- comparisons --------------------------------------------------------------------------------

int g_handlerCalls = 0;
struct HandlerArgs {
  unsigned n;
  bool counted, ignoreCase;
} g_handlerArgs;

// Calls even different texts equal, so a result of 0 for "abc" against "xyz" can only have come
// from here. The arguments are kept for the test to check.
int AlwaysEqual(const char16_t*, const char16_t*, unsigned n, bool counted, bool ignoreCase) {
  ++g_handlerCalls;
  g_handlerArgs = {n, counted, ignoreCase};
  return 0;
}

TEST(WideStrCompare, SystemCollation) {
  EXPECT_EQ(WideStr::Compare(u"abc", u"abd"), -1);
  EXPECT_EQ(WideStr::Compare(u"abd", u"abc"), 1);
  EXPECT_EQ(WideStr::Compare(u"abc", u"abc"), 0);
  EXPECT_EQ(WideStr::Compare(u"ABC", u"abc", true), 0);
  EXPECT_NE(WideStr::Compare(u"ABC", u"abc"), 0);
  EXPECT_EQ(WideStr::NCompare(u"ABC", u"abd", 2, true), 0);
  EXPECT_EQ(WideStr::NCompare(u"abc", u"abd", 2), 0);
  EXPECT_EQ(WideStr::NCompare(u"abc", u"abd", 3), -1);
  EXPECT_EQ(WideStr::NCompare(u"ab", u"ab", 100), 0);  // shorter than n: ends at the NUL
  EXPECT_EQ(WideStr::NCompare(u"ab", u"abc", 100), -1);
  // A null pointer compares as empty text: equal to "" and before "a".
  EXPECT_EQ(WideStr::Compare(nullptr, u""), 0);
  EXPECT_EQ(WideStr::Compare(nullptr, u"a"), -1);
}

TEST(WideStrCompare, TheCollationHandlerDecidesWhileInstalled) {
  // The handler is global to the program, so the test insists on starting without one.
  ASSERT_EQ(QivGuiBase::GetWideStrCollationHandler(), nullptr);
  QivGuiBase::SetWideStrCollationHandler(&AlwaysEqual);
  g_handlerCalls = 0;
  EXPECT_EQ(WideStr::Compare(u"abc", u"xyz"), 0);
  // An uncounted comparison passes n as 0, so a handler has to look at the counted flag before
  // using n.
  EXPECT_FALSE(g_handlerArgs.counted);
  EXPECT_EQ(g_handlerArgs.n, 0u);
  EXPECT_EQ(WideStr::NCompare(u"abc", u"xyz", 7, true), 0);
  EXPECT_TRUE(g_handlerArgs.counted);
  EXPECT_EQ(g_handlerArgs.n, 7u);
  EXPECT_TRUE(g_handlerArgs.ignoreCase);
  EXPECT_EQ(g_handlerCalls, 2);
  // Left installed, the handler would make later comparisons return 0. The checks since it was set
  // are EXPECTs, which do not leave the test on failure, so this line is reached.
  QivGuiBase::SetWideStrCollationHandler(nullptr);
  EXPECT_EQ(WideStr::Compare(u"abc", u"xyz"), -1);
  EXPECT_EQ(g_handlerCalls, 2);
}

// ---- builder ------------------------------------------------------------------------------------

TEST(WideStrBuilderTest, AppendsToItsTarget) {
  WideStr target(u"<");
  // The builder keeps working on the string it is given, so the appends appear in target without a
  // closing step. Without a target it collects into a string of its own, read through GetStr.
  WideStrBuilder builder(target);
  builder += WideChar(u'a');
  builder += WideStr(u"bc");
  builder += WideSubStr(u"dxx", 1);
  builder += u"ef";
  builder += u'g';
  EXPECT_EQ(Text(target), u"<abcdefg");
  WideStrBuilder own;
  (own += u"x") += u"y";
  EXPECT_EQ(Text(own.GetStr()), u"xy");
}

// ---- formatting ---------------------------------------------------------------------------------

bool Format(WideStr& out, unsigned bound, const char16_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The result is held in a variable because va_end has to run before the function returns.
  bool ok = QivGuiBase::qivvsnwprintf(out, bound, format, arguments);
  va_end(arguments);
  return ok;
}

TEST(WideStrFormat, WideConversionsReadTheWideWay) {
  WideStr out;
  EXPECT_TRUE(Format(out, 64, u"%s=%d", u"name", 5));
  EXPECT_EQ(Text(out), u"name=5");
  // In a wide format %s takes wide text and %S narrow text, while the h, l and w prefixes fix the
  // width whatever the default. %c and %C in the next format follow the same pattern.
  EXPECT_TRUE(Format(out, 64, u"[%S|%hs|%ls|%ws]", "narrow", "h", u"l", u"w"));
  EXPECT_EQ(Text(out), u"[narrow|h|l|w]");
  EXPECT_TRUE(Format(out, 64, u"%c%C%lc", u'\u00E9', 'x', u'y'));
  EXPECT_EQ(Text(out), u"\u00E9xy");
  EXPECT_TRUE(Format(out, 64, u"%-6s|%5.2f|%%|%08lX", u"ab", 3.14159, 0xBEEFu));
  EXPECT_EQ(Text(out), u"ab    | 3.14|%|0000BEEF");
  // Numbered arguments may be used out of order, so the second one is printed first.
  EXPECT_TRUE(Format(out, 64, u"%2$s %1$s", u"one", u"two"));
  EXPECT_EQ(Text(out), u"two one");
  // The two escapes form a surrogate pair, one character in two code units, and must come out as
  // the same two units.
  EXPECT_TRUE(Format(out, 64, u"caf\u00E9 %s", u"\xD83D\xDE00"));
  EXPECT_EQ(Text(out), u"caf\u00E9 \xD83D\xDE00");
}

TEST(WideStrFormat, TheBoundCountsCodeUnits) {
  WideStr out;
  EXPECT_TRUE(Format(out, 4, u"%s", u"\u00E9\u00E9\u00E9\u00E9"));  // 8 UTF-8 bytes, 4 units
  EXPECT_EQ(Text(out), u"\u00E9\u00E9\u00E9\u00E9");
  // Text over the bound is not cut to fit: the call fails and the output becomes "(error)", which
  // may itself be longer than the bound.
  EXPECT_FALSE(Format(out, 3, u"%s", u"abcd"));
  EXPECT_EQ(Text(out), u"(error)");
  // The bound leaves out the terminator, so empty text fits a bound of 0.
  EXPECT_TRUE(Format(out, 0, u""));
  EXPECT_TRUE(out.IsEmpty());
}

TEST(WideStrFormat, BadFormatsGiveTheErrorText) {
  WideStr out(u"old");
  EXPECT_FALSE(Format(out, 64, nullptr));
  EXPECT_EQ(Text(out), u"(error)");
  // 0xD800 is the first half of a surrogate pair with no second half after it, so the format is
  // not valid UTF-16 and is refused although its %d has an argument.
  const char16_t lone[] = {u'%', u'd', 0xD800, 0};
  EXPECT_FALSE(Format(out, 64, lone, 1));
  EXPECT_EQ(Text(out), u"(error)");
}

// ---- the 32-bit length guard --------------------------------------------------------------------

struct Event {
  DWORD id;
  std::vector<std::pair<std::string, long long>> fields;
};

// Stands in for the event sink and keeps the id and fields of each report. Field names are copied
// into std::string, so the records do not depend on the caller's array after the call.
class RecordingSink final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char*, DWORD id, const char*, QivGuiBase::ReportEventCategory, QivGuiBase::ReportEventType,
                   const QivGuiBase::Internal::EventField* fields, unsigned count) override {
    Event e{id, {}};
    for (unsigned i = 0; i < count; ++i) e.fields.emplace_back(fields[i].name, fields[i].value);
    events.push_back(e);
    return true;
  }
  std::vector<Event> events;
};

// A string whose body holds 0xFFFFFFFE code units in a lazily committed mapping, so that only the
// touched pages cost memory and the guard can be driven to its real limit.
class HugeString : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink goes in before the mapping is tried. If the test is skipped, TearDown still runs,
    // finds body_ null and only has to put the old sink back.
    previous_ = QivGuiBase::Internal::SetEventSink(&sink_);
    // Two bytes for each unit of capacity, and 16 more for the header and the terminator. The cast
    // comes before the multiplication so that it is done in size_t and does not wrap at 32 bits.
    size_ = 2 * static_cast<size_t>(0xFFFFFFFFu) + 16;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) GTEST_SKIP() << "no address space for an 8 GiB mapping";
    body_ = static_cast<Imp*>(p);
    // One owner lets edits work in place. A higher count would make the first append copy about 8
    // GiB.
    body_->count = 1;
    body_->capacity = 0xFFFFFFFFu;
    body_->length = 0xFFFFFFFEu;
    // Only the first unit is written. Anonymous pages read as zero, so the rest of the text and
    // its terminator are there without being touched.
    body_->Text()[0] = u'a';
    char16_t* text = body_->Text();
    // Replaces the text pointer inside the string byte for byte, bypassing assignment and its
    // reference counting. This relies on the pointer being what the string object starts with.
    memcpy(static_cast<void*>(&s_), &text, sizeof text);
  }
  void TearDown() override {
    // s_ is destroyed after TearDown. If it still pointed into the mapping, its destructor would
    // work on memory that is already gone and did not come from the string's own allocation.
    if (body_ != nullptr) {
      // Hand the string back the empty text before the mapping goes.
      const char16_t* empty = WideStr::GetEmpty().GetStr();
      memcpy(static_cast<void*>(&s_), &empty, sizeof empty);
      munmap(body_, size_);
    }
    QivGuiBase::Internal::SetEventSink(previous_);
  }
  using Fields = std::vector<std::pair<std::string, long long>>;

  RecordingSink sink_;
  WideStr s_;
  Imp* body_ = nullptr;

 private:
  QivGuiBase::Internal::IEventSink* previous_ = nullptr;
  size_t size_ = 0;
};

TEST_F(HugeString, TheLongestLengthIsAcceptedAndOneUnitMoreReported) {
  // 0xFFFFFFFE + 1 is exactly the capacity, so the unit goes in without a move. It is also the
  // largest length 32 bits can hold.
  s_ += u'x';
  EXPECT_EQ(s_.GetStr(), body_->Text());
  EXPECT_EQ(s_.GetLen(), 0xFFFFFFFFu);
  EXPECT_TRUE(sink_.events.empty());

  // Cleared first so that the out-of-memory code checked below must come from the refused append.
  SetLastError(ERROR_SUCCESS);
  s_ += u'y';
  // One more unit would wrap a 32-bit length to 0. The append is dropped instead, leaving length
  // and last unit as they were, and the report carries the current length and the units to be
  // added.
  EXPECT_EQ(s_.GetLen(), 0xFFFFFFFFu);
  EXPECT_EQ(s_.GetStr()[0xFFFFFFFEu], u'x');
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].id, 601u);
  EXPECT_EQ(sink_.events[0].fields, (Fields{{"length1", 0xFFFFFFFFll}, {"length2", 1}}));
}

TEST_F(HugeString, EveryGrowingOperationGuardsItsLength) {
  // Two more units make 0x100000000, one past the limit, so each of these four edits must be
  // refused with the text left alone.
  s_.Insert(0, u"ab");
  s_.Overwrite(0xFFFFFFFFu, u"ab");  // the position becomes the length
  s_ >>= 2;
  s_.Append(u"ab", 0x80000000u);
  EXPECT_EQ(s_.GetLen(), 0xFFFFFFFEu);
  EXPECT_EQ(s_.GetStr()[0], u'a');
  ASSERT_EQ(sink_.events.size(), 4u);
  for (const Event& e : sink_.events) EXPECT_EQ(e.id, 601u);
  EXPECT_EQ(sink_.events[1].fields, (Fields{{"length1", 0xFFFFFFFEll}, {"length2", 2}}));
  // The added length is the full product 2 * 0x80000000. Worked out in 32 bits it would be 0, and
  // the append would wrongly pass the guard.
  EXPECT_EQ(sink_.events[3].fields, (Fields{{"length1", 0xFFFFFFFEll}, {"length2", 0x100000000ll}}));

  // The operators hand back the unchanged string, the free forms the empty one.
  WideStr plus = s_ + u"ab";
  EXPECT_EQ(plus.GetStr(), s_.GetStr());
  WideStr shifted = s_ >> 2;
  EXPECT_EQ(shifted.GetStr(), s_.GetStr());
  EXPECT_TRUE((u"ab" + s_).IsEmpty());
  // Four refused edits and three refused sums and shifts, with one report for each.
  EXPECT_EQ(sink_.events.size(), 7u);
  // s_, plus and shifted share the mapped body. The two locals end with the test body, before
  // TearDown unmaps it.
  EXPECT_EQ(body_->count, 3);
}

}  // namespace
