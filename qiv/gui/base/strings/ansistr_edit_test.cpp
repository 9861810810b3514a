// AnsiStr editing: the public operations, replacement, concatenation and shifts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>

#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace {

using QivGuiBase::AnsiChar;
using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiSubStr;
using Imp = QivGuiBase::AnsiStr::AnsiStrImp;

// Reads the body pointer out of the string's first bytes, which relies on it being the object's
// first member. The reference count is not touched, so the tests can compare bodies without
// disturbing them.
const Imp* BodyOf(const AnsiStr& s) {
  const Imp* body;
  memcpy(&body, &s, sizeof body);
  return body;
}

// Start and expected are C strings measured with strlen, so a case cannot hold a NUL inside its
// text.
struct EditCase {
  const char* name;
  const char* start;
  std::function<void(AnsiStr&)> edit;
  const char* expected;
};

// Every edit runs twice: on an unshared body (in place where it fits) and on a shared one, whose
// other holder must keep the old text.
void RunEdits(const EditCase* cases, size_t count) {
  // Each case runs on fresh strings, and its name goes into the messages, because a failed EXPECT
  // does not stop the loop.
  for (size_t i = 0; i < count; ++i) {
    const EditCase& c = cases[i];
    // This body was made for the start text, so an edit that lengthens it may have to allocate.
    AnsiStr alone(c.start);
    c.edit(alone);
    EXPECT_STREQ(alone.GetStr(), c.expected) << c.name << " (unshared)";
    EXPECT_EQ(alone.GetLen(), strlen(c.expected)) << c.name;

    AnsiStr roomy;
    // With 64 bytes of room the growing edits can also be done in place, which exercises the paths
    // that move bytes inside one body.
    strcpy(roomy.Alloc(64), c.start);
    c.edit(roomy);
    EXPECT_STREQ(roomy.GetStr(), c.expected) << c.name << " (with room)";
    EXPECT_EQ(roomy.GetLen(), strlen(c.expected)) << c.name;

    AnsiStr original(c.start);
    // The copy shares the body of `original`, so an edit that wrote in place without first
    // separating would show up in the last check.
    AnsiStr shared(original);
    c.edit(shared);
    EXPECT_STREQ(shared.GetStr(), c.expected) << c.name << " (shared)";
    EXPECT_STREQ(original.GetStr(), c.start) << c.name << " changed the other holder";
  }
}

TEST(AnsiStrEdit, DeleteTruncInsertOverwriteSet) {
  // Several cases go past the end on purpose and pin the clamping: Delete(4, 10) takes the two
  // bytes that are left, Trunc(9) changes nothing, Insert(99) appends. Literals such as
  // "a\xC3\xA9" "b" are split because a hex escape would otherwise take in the b as another digit.
  const EditCase cases[] = {
      {"Delete(2)", "abcdef", [](AnsiStr& s) { s.Delete(2); }, "cdef"},
      {"Delete(1, 2)", "abcdef", [](AnsiStr& s) { s.Delete(1, 2); }, "adef"},
      {"Delete(4, 10)", "abcdef", [](AnsiStr& s) { s.Delete(4, 10); }, "abcd"},
      {"Delete(6, 1)", "abcdef", [](AnsiStr& s) { s.Delete(6, 1); }, "abcdef"},
      {"Delete(0, 0)", "abcdef", [](AnsiStr& s) { s.Delete(0, 0); }, "abcdef"},
      {"Delete(0, 6)", "abcdef", [](AnsiStr& s) { s.Delete(0, 6); }, ""},
      {"Trunc(3)", "abcdef", [](AnsiStr& s) { s.Trunc(3); }, "abc"},
      {"Trunc(9)", "abcdef", [](AnsiStr& s) { s.Trunc(9); }, "abcdef"},
      {"Trunc(0)", "abcdef", [](AnsiStr& s) { s.Trunc(0); }, ""},
      {"Insert(99, x)", "abc", [](AnsiStr& s) { s.Insert(99, "x"); }, "abcx"},
      {"Insert(1, xy)", "abc", [](AnsiStr& s) { s.Insert(1, AnsiStr("xy")); }, "axybc"},
      {"Insert(0, char)", "abc", [](AnsiStr& s) { s.Insert('>'); }, ">abc"},
      {"Insert(2, char)", "abc", [](AnsiStr& s) { s.Insert(2, '-'); }, "ab-c"},
      {"Insert(1, AnsiChar)", "ab", [](AnsiStr& s) { s.Insert(1, AnsiChar("\xC3\xA9")); }, "a\xC3\xA9" "b"},
      {"Insert NUL", "ab", [](AnsiStr& s) { s.Insert(1, '\0'); }, "ab"},
      {"Overwrite(2, xyz)", "abcd", [](AnsiStr& s) { s.Overwrite(2, "xyz"); }, "abxyz"},
      {"Overwrite(9, x)", "abc", [](AnsiStr& s) { s.Overwrite(9, "x"); }, "abcx"},
      {"Overwrite(1, x)", "abcd", [](AnsiStr& s) { s.Overwrite(1, 'x'); }, "axcd"},
      {"Overwrite(0, view)", "abcd", [](AnsiStr& s) { s.Overwrite(0, AnsiSubStr("XYZ", 2)); }, "XYcd"},
      {"Set(ab, 2)", "hello", [](AnsiStr& s) { s.Set("ab", 2); }, "ababo"},
      {"Set(ab, 9)", "hello", [](AnsiStr& s) { s.Set(AnsiStr("ab"), 9); }, "ababa"},
      {"Set(char, 3)", "hello", [](AnsiStr& s) { s.Set('*', 3); }, "***lo"},
      {"Append repeated", "x", [](AnsiStr& s) { s.Append("ab", 3); }, "xababab"},
      {"Append char repeated", "x", [](AnsiStr& s) { s.Append('-', 4); }, "x----"},
      {"Append sources", "a",
       [](AnsiStr& s) { s.Append(AnsiStr("b")).Append(AnsiSubStr("cd", 1)).Append('d').Append(AnsiChar("e")); },
       "abcde"},
      {"Append UTF-16", "a", [](AnsiStr& s) { s.Append(u"\u00E9").Append(static_cast<unsigned short>(0x20AC)); },
       "a\xC3\xA9\xE2\x82\xAC"},
      {"operator+=", "a", [](AnsiStr& s) { s += "b"; s += 'c'; s += AnsiStr("d"); s += u"e"; }, "abcde"},
  };
  RunEdits(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(AnsiStrEdit, SetLeavesAnEmptyStringEmpty) {
  AnsiStr s;
  // Set writes over existing bytes, and here there are none, so no body may be created either.
  s.Set("ab", 2);
  EXPECT_TRUE(s.IsInvalid());
  EXPECT_EQ(BodyOf(s), nullptr);
}

TEST(AnsiStrEdit, TruncOfASharedStringToNothingDropsTheBody) {
  AnsiStr s("abc");
  AnsiStr t(s);
  t.Trunc(0);
  // Cutting to nothing gives up t's share instead of making an empty body. The count of 1 checked
  // below shows that the share was released.
  EXPECT_EQ(BodyOf(t), nullptr);
  EXPECT_STREQ(s.GetStr(), "abc");
  EXPECT_EQ(BodyOf(s)->count, 1);
}

TEST(AnsiStrEdit, Replace) {
  // Matches do not overlap: in "banana" the "ana" at 1 is replaced, and the second one, which
  // shares its first a, is no longer there, giving "bxna". The cases with one-byte arguments go
  // through the separate byte overload, where NUL as the replacement deletes.
  const EditCase cases[] = {
      // The inserted text is never searched again, so a growing replacement ends.
      {"a by aa", "banana", [](AnsiStr& s) { s.Replace(AnsiStr("a"), AnsiStr("aa")); }, "baanaanaa"},
      {"an by AN", "banana", [](AnsiStr& s) { s.Replace(AnsiStr("an"), AnsiStr("AN")); }, "bANANa"},
      {"ana by x", "banana", [](AnsiStr& s) { s.Replace(AnsiStr("ana"), AnsiStr("x")); }, "bxna"},
      {"longer", "a.b.c", [](AnsiStr& s) { s.Replace(AnsiStr("."), AnsiStr("<dot>")); }, "a<dot>b<dot>c"},
      {"by empty", "a--b--", [](AnsiStr& s) { s.Replace(AnsiStr("--"), AnsiStr()); }, "ab"},
      {"empty find", "abc", [](AnsiStr& s) { s.Replace(AnsiStr(), AnsiStr("x")); }, "abc"},
      {"case matters", "aAa", [](AnsiStr& s) { s.Replace(AnsiStr("A"), AnsiStr("b")); }, "aba"},
      {"whole", "abc", [](AnsiStr& s) { s.Replace(AnsiStr("abc"), AnsiStr("xyz")); }, "xyz"},
      {"characters", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9",
       [](AnsiStr& s) { s.Replace(AnsiChar("\xC3\xA9"), AnsiChar("e")); }, "cafe ete"},
      {"character by empty", "a\xE2\x82\xAC" "b", [](AnsiStr& s) { s.Replace(AnsiChar("\xE2\x82\xAC"), AnsiChar()); },
       "ab"},
      {"byte", "banana", [](AnsiStr& s) { s.Replace('a', 'o'); }, "bonono"},
      {"byte by NUL", "banana", [](AnsiStr& s) { s.Replace('a', '\0'); }, "bnn"},
      {"NUL find", "banana", [](AnsiStr& s) { s.Replace('\0', 'x'); }, "banana"},
  };
  RunEdits(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(AnsiStrEdit, ReplaceWithItself) {
  AnsiStr s("abab");
  // The pattern is the string being edited, so it must survive the deletion of its own text.
  s.Replace(s, AnsiStr("x"));
  EXPECT_STREQ(s.GetStr(), "x");
  AnsiStr t("ab");
  // Here the replacement is the string itself: the b in "ab" becomes "ab", giving "aab". The b
  // that was put in is not replaced again.
  t.Replace(AnsiStr("b"), t);
  EXPECT_STREQ(t.GetStr(), "aab");
}

// toupper takes an int that must fit unsigned char or be EOF, so a byte of 0x80 or more has to be
// cast first where char is signed.
char Upper(char c) { return static_cast<char>(toupper(static_cast<unsigned char>(c))); }
// Ignores its input, so the result shows exactly which bytes were passed to it.
char Mark(char) { return '#'; }

TEST(AnsiStrEdit, ModifyTouchesOnlyOneByteCharacters) {
  // The final \xC3 in the second case is a lead byte with nothing after it. It counts as a
  // one-byte character and is marked, while the three bytes of the complete character stay.
  const EditCase cases[] = {
      {"upper", "caf\xC3\xA9 ok", [](AnsiStr& s) { s.Modify(Upper); }, "CAF\xC3\xA9 OK"},
      {"every multi-byte byte kept", "a\xE2\x82\xAC" "b\xC3", [](AnsiStr& s) { s.Modify(Mark); },
       "#\xE2\x82\xAC##"},
  };
  RunEdits(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(AnsiStrEdit, Shifts) {
  AnsiStr ab("ab");
  EXPECT_STREQ((ab >> 3).GetStr(), "   ab");
  EXPECT_STREQ((ab << 1).GetStr(), "b");
  EXPECT_STREQ((ab << 5).GetStr(), "");
  // Shifting by zero must hand back the same body, not an equal copy, so the pointers are
  // compared.
  EXPECT_EQ(BodyOf(ab >> 0), BodyOf(ab));
  EXPECT_EQ(BodyOf(ab << 0), BodyOf(ab));
  // A string without a body can still be shifted right and becomes blanks alone.
  EXPECT_STREQ((AnsiStr() >> 2).GetStr(), "  ");

  // Shifts by the whole length and by more than it both end in an empty string. RunEdits takes
  // ">>= 2" through the in-place move on the roomy string and through a new body on the shared
  // one.
  const EditCase cases[] = {
      {">>= 2", "ab", [](AnsiStr& s) { s >>= 2; }, "  ab"},
      {">>= 0", "ab", [](AnsiStr& s) { s >>= 0; }, "ab"},
      {"<<= 1", "abc", [](AnsiStr& s) { s <<= 1; }, "bc"},
      {"<<= 3", "abc", [](AnsiStr& s) { s <<= 3; }, ""},
      {"<<= 7", "abc", [](AnsiStr& s) { s <<= 7; }, ""},
  };
  RunEdits(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(AnsiStrEdit, Concatenation) {
  AnsiStr left("ab");
  AnsiStr sum = left + AnsiStr("cd");
  EXPECT_STREQ(sum.GetStr(), "abcd");
  EXPECT_STREQ(left.GetStr(), "ab");
  // The appended result asks for its 4 bytes plus 32 to spare, so later appends may fit without a
  // new body.
  EXPECT_EQ(BodyOf(sum)->capacity, Imp::GetAllocSize(4 + 32));
  EXPECT_EQ(BodyOf(left + AnsiStr()), BodyOf(left));  // an empty operand shares
  EXPECT_EQ(BodyOf(left + ""), BodyOf(left));
  // A NUL adds nothing, so sharing is expected here as well.
  EXPECT_EQ(BodyOf(left.ConcatChar('\0')), BodyOf(left));
  EXPECT_STREQ((left + "x").GetStr(), "abx");
  EXPECT_STREQ(left.ConcatChar('!').GetStr(), "ab!");
  EXPECT_STREQ(("<" + left).GetStr(), "<ab");
  // The cast gives the null a type, so that the overload with a C string on the left is chosen.
  EXPECT_STREQ((static_cast<const char*>(nullptr) + left).GetStr(), "ab");
  EXPECT_STREQ(("" + AnsiStr()).GetStr(), "");
  // Adding an integer gives a pointer into the text, not a longer string: 1 points at "b" and 2u
  // at the terminating NUL.
  EXPECT_EQ(*(left + 1), 'b');
  EXPECT_EQ(*(left + 2u), '\0');
  // Checked again at the end, after the results above that shared its body.
  EXPECT_STREQ(left.GetStr(), "ab");
}

}  // namespace
