// The short texts of values and the field texts of event reports; the trace texts of COM values as far
// as they are built before the automation code.
#include "qiv/gui/base/values/valtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plat/nls.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace {

using namespace QivGuiBase;

// Keeps the order of the list, which the index tests below rely on. Vector({}) gives an array
// without elements.
Array<Val> Vector(std::initializer_list<Val> values) {
  Array<Val> vector;
  for (const Val& value : values) vector.Append(value);
  return vector;
}

// SetFloat fixes the type, so a whole number such as 1e17 is tested as a float and not as an
// integer.
Val Float(double value) {
  Val v;
  v.SetFloat(value);
  return v;
}

// The entries go in by Set in list order, and Dic2Text writes them in that order. A key given
// twice would leave one entry with the later value.
KVMap Dic(std::initializer_list<std::pair<const char*, Val>> entries) {
  KVMap dic;
  for (const auto& entry : entries) dic.Set(AnsiStr(entry.first), entry.second);
  return dic;
}

TEST(ValToStr, GivesTheShortTextOfEachType) {
  packeddatetime when{};
  when.year = 2024;
  when.month = 5;
  when.day = 17;
  when.hour = 10;
  when.minute = 3;
  when.second = 9;
  Val date;
  date.SetDate(when);
  Val pointer;
  pointer.SetPIU(nullptr);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so its row passes only if the
  // integer never goes through floating point. The float 1e17 is already too large and gives a
  // word instead of digits, with the sign choosing between the two words. Containers show only
  // their number of entries, with the singular for exactly one.
  const struct {
    Val value;
    const char* text;
  } cases[] = {
      {Val(), ""},
      {Val(true), "true"},
      {Val(false), "false"},
      {Val(-42), "-42"},
      {Val(static_cast<long long>(9007199254740993LL)), "9007199254740993"},
      {Float(1e17), "overflow"},
      {Float(-1e17), "underflow"},
      {date, "2024-05-17T10:03:09"},
      {Val(AnsiStr("text")), "text"},
      {Val(Vector({})), "[0 entries]"},
      {Val(Vector({Val(1)})), "[1 entry]"},
      {Val(Vector({Val(1), Val(2)})), "[2 entries]"},
      {Val(KVMap()), "[0 entries]"},
      {Val(Dic({{"a", Val(1)}})), "[1 entry]"},
      {Val(Dic({{"a", Val(1)}, {"b", Val(2)}, {"c", Val(3)}})), "[3 entries]"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.value.ToStr().GetStr(), c.text) << ValType2Str(c.value.GetType());
  // A null pointer is still written in full: 0x and sixteen hexadecimal digits, the width of a
  // 64-bit pointer.
  EXPECT_STREQ(pointer.ToStr().GetStr(), "0x0000000000000000");
}

TEST(ValToStr, FloatsFollowTheLocaleDigits) {
  // en-US: two fraction digits, a point and comma grouping.
  EXPECT_STREQ(Float(1234.5).ToStr().GetStr(), "1,234.50");
  // 0.125 is exact in binary and so a true tie at two digits. The result -0.13 shows rounding away
  // from zero, where rounding to even would give -0.12.
  EXPECT_STREQ(Float(-0.125).ToStr().GetStr(), "-0.13");
  // 1e16 is still written out while 1e17 above is not, so the limit lies between the two.
  EXPECT_STREQ(Float(1e16).ToStr().GetStr(), "10,000,000,000,000,000.00");
}

TEST(ValType2Str, NamesEveryTypeAndMarksOthers) {
  // The position in this table is the numeric value of the type, so reordering the enumeration
  // breaks the test even if no name changes.
  const char* names[] = {"VAL_NIL", "VAL_BOOL", "VAL_INT", "VAL_FLOAT", "VAL_DATE",
                         "VAL_STR", "VAL_PIU",  "VAL_DIC", "VAL_VEC"};
  for (unsigned type = 0; type < 9; ++type)
    EXPECT_STREQ(AnsiStr(ValType2Str(static_cast<ValType>(type))).GetStr(), names[type]);
  // 9 is the first value behind the table, and 0x8F lies far outside it. Both must give the marker
  // instead of reading past the names.
  EXPECT_STREQ(AnsiStr(ValType2Str(static_cast<ValType>(9))).GetStr(), "VAL_???");
  EXPECT_STREQ(AnsiStr(ValType2Str(static_cast<ValType>(0x8F))).GetStr(), "VAL_???");
}

// Text on one line follows its name after a colon and a space. Text with line breaks goes below
// the name, each line indented by two spaces, and \n, \r\n and \r each count as one break. Without
// a name the head disappears but the indent stays. A dictionary writes no head: its name becomes a
// prefix, so x inside inner inside outer is outer.inner.x.
TEST(Val2Text, WritesOneFieldByItsType) {
  const struct {
    Val value;
    const char* name;
    const char* text;
  } cases[] = {
      {Val(5), "count", "count: 5"},
      {Val(5), "", "5"},
      {Val(AnsiStr("a\nb")), "msg", "msg:\n  a\n  b"},
      {Val(AnsiStr("a\r\nb\rc")), "msg", "msg:\n  a\n  b\n  c"},
      {Val(AnsiStr("one line")), "msg", "msg: one line"},
      {Val(AnsiStr("one line")), "", "one line"},
      {Val(AnsiStr("x\ny")), "", "  x\n  y"},
      {Val(AnsiStr()), "empty", "empty: "},
      {Val(), "nil", "nil: "},
      {Val(true), "flag", "flag: true"},
      {Val(Dic({{"length1", Val(10)}, {"length2", Val(20)}})), "qivgui", "qivgui.length1: 10\nqivgui.length2: 20"},
      {Val(Dic({{"inner", Val(Dic({{"x", Val(1)}}))}})), "outer", "outer.inner.x: 1"},
      {Val(Vector({Val(7)})), "ids", "ids: 7"},
  };
  for (const auto& c : cases) EXPECT_STREQ(Val2Text(c.value, AnsiStr(c.name)).GetStr(), c.text) << c.text;
}

// A single element is written as if it were the field itself, so ids with one 7 is "ids: 7" and no
// index appears. Several plain elements share a head and get an indented line each; the lines of a
// text with breaks stand at the same depth as its neighbours. Elements that are containers get an
// index in the name instead, as in items[1].k.
TEST(Vec2Text, WritesTheElementsUnderOneHead) {
  const struct {
    Array<Val> vector;
    const char* name;
    const char* text;
  } cases[] = {
      {Vector({}), "ids", "ids:"},
      {Vector({}), "", ""},
      {Vector({Val(1), Val(2)}), "ids", "ids:\n  1\n  2"},
      {Vector({Val(7)}), "ids", "ids: 7"},
      {Vector({Val(AnsiStr("p\nq"))}), "lines", "lines:\n  p\n  q"},
      {Vector({Val(AnsiStr("solo"))}), "word", "word: solo"},
      {Vector({Val(AnsiStr("a")), Val(AnsiStr("b\nc"))}), "mix", "mix:\n  a\n  b\n  c"},
      {Vector({Val(Dic({{"k", Val(1)}})), Val(Dic({{"k", Val(2)}}))}), "items", "items[0].k: 1\nitems[1].k: 2"},
      {Vector({Val(Dic({{"k", Val(1)}}))}), "one", "one.k: 1"},
      {Vector({Val(Vector({Val(1), Val(2)})), Val(Vector({Val(3)}))}), "grid", "grid[0]:\n  1\n  2\ngrid[1]: 3"},
  };
  for (const auto& c : cases) EXPECT_STREQ(Vec2Text(c.vector, AnsiStr(c.name)).GetStr(), c.text) << c.text;
}

TEST(Dic2Text, JoinsTheEntriesInInsertionOrder) {
  KVMap fields = Dic({{"b", Val(2)}, {"a", Val(AnsiStr("x\ny"))}, {"c", Val(Vector({Val(1), Val(2)}))}});
  // Setting an existing key replaces the value and keeps its place: b stays in front of a, now
  // with 3.
  fields.Set(AnsiStr("b"), Val(3));
  EXPECT_STREQ(Dic2Text(fields, AnsiStr()).GetStr(), "b: 3\na:\n  x\n  y\nc:\n  1\n  2");
  EXPECT_STREQ(Dic2Text(fields, AnsiStr("p")).GetStr(), "p.b: 3\np.a:\n  x\n  y\np.c:\n  1\n  2");
  // An empty dictionary gives no text even with a name, unlike an empty vector, which still writes
  // its head.
  EXPECT_STREQ(Dic2Text(KVMap(), AnsiStr("p")).GetStr(), "");
  // An empty dictionary inside adds no empty line.
  EXPECT_STREQ(Dic2Text(Dic({{"a", Val(1)}, {"none", Val(KVMap())}, {"z", Val(2)}}), AnsiStr()).GetStr(), "a: 1\nz: 2");
  // Long texts grow past any first buffer.
  const std::string big(10000, 'x');
  // The 5 extra characters are the name and its separator, "big: ".
  EXPECT_EQ(Dic2Text(Dic({{"big", Val(AnsiStr(big.c_str()))}}), AnsiStr()).GetLen(), big.size() + 5);
}

// The second argument is the room including a terminator: the four letters of "null" need 5, and
// with 4 nothing is written instead of a shortened word.
TEST(Value2TraceStr, NullValuesAndTheRoomOfTheTypeName) {
  EXPECT_STREQ(Value2TraceStr(static_cast<const VARIANT*>(nullptr), 4, 0).GetStr(), "");
  EXPECT_STREQ(Value2TraceStr(static_cast<const VARIANT*>(nullptr), 5, 0).GetStr(), "null");
  EXPECT_STREQ(Value2TraceStr(static_cast<const PROPVARIANT*>(nullptr), 4, 0).GetStr(), "");
  EXPECT_STREQ(Value2TraceStr(static_cast<const PROPVARIANT*>(nullptr), 5, 0).GetStr(), "null");

  VARIANT value;
  // Clears the whole union, so that members not set below are zero or null.
  memset(&value, 0, sizeof(value));
  value.vt = VT_I4;
  value.lVal = 5;
  const AnsiStr name = VarType2TraceStr(VT_I4, false, false);
  // The lengths below are computed from this name, so the test stops here if there is none.
  ASSERT_TRUE(name.IsValid());
  // The type name must be shorter than the room.
  EXPECT_STREQ(Value2TraceStr(&value, name.GetLen(), 0).GetStr(), "");
  // With room for the name and its terminator only, the name comes out whole and the value 5 is
  // left off.
  EXPECT_EQ(Value2TraceStr(&value, name.GetLen() + 1, 0).GetLen(), name.GetLen());

  // An array passed by reference through a null reference shows "null" when it fits.
  value.vt = VT_I4 | VT_ARRAY | VT_BYREF;
  value.pparray = nullptr;
  const AnsiStr arrayName = VarType2TraceStr(VT_I4, true, true);
  // The 5 covers "null" and the terminator. With one less, the word is dropped entirely and the
  // type name remains.
  EXPECT_STREQ(Value2TraceStr(&value, arrayName.GetLen() + 5, 0).GetStr(), (std::string(arrayName.GetStr()) + "null").c_str());
  EXPECT_STREQ(Value2TraceStr(&value, arrayName.GetLen() + 4, 0).GetStr(), arrayName.GetStr());

  // A counted vector of a property value is named as an array and gets no value part.
  PROPVARIANT property;
  memset(&property, 0, sizeof(property));
  // The memset above left the vector's count and element pointer at zero, so this checks the name
  // alone. The room of 100 is ample, which means the missing value part is not due to lack of
  // space.
  property.vt = VT_VECTOR | VT_UI4;
  EXPECT_STREQ(Value2TraceStr(&property, 100, 0).GetStr(), VarType2TraceStr(VT_UI4, true, false).GetStr());
  // A versioned stream without its stream has nothing to show.
  property.vt = VT_VERSIONED_STREAM;
  // The pointer is null, so the formatter must test it before it reaches for the stream inside.
  property.pVersionedStream = nullptr;
  EXPECT_STREQ(Value2TraceStr(&property, 100, 0).GetStr(), VarType2TraceStr(VT_VERSIONED_STREAM, false, false).GetStr());
}

}  // namespace
