// Value trees read from JSON text and written back: the reader's errors and values, the writer's
// bytes in both layouts, and a generated corpus checked against Python's json and jq.
#include "qiv/gui/base/values/json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "plat/windows.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/system/localesetup.h"

using namespace QivGuiBase;

namespace {

// Copies by the stored length rather than up to the first zero byte, so a comparison covers every
// byte the string holds.
std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

Val Vec(std::initializer_list<Val> items) {
  Array<Val> a;
  for (const Val& v : items) a.Append(v);
  return Val(a);
}

// Members are set in the order listed, and the expected texts below rely on the dictionary keeping
// that order. A key given twice would end up as one member.
Val Dic(std::initializer_list<std::pair<const char*, Val>> members) {
  KVMap d;
  for (const auto& m : members) d.Set(AnsiStr(m.first), m.second);
  return Val(d);
}

// Goes through SetFloat so that a whole number such as 2.0 is stored as a floating value and
// reaches the writer's float branch.
Val Float(double x) {
  Val v;
  v.SetFloat(x);
  return v;
}

Val Int(long long x) { return Val(x); }

// Returns whatever text the writer left in its output, also after a failure. A caller that must
// tell success from a partial text has to pass ok, since the returned string alone does not show
// it.
std::string Write(const Val& v, bool compact, bool* ok = nullptr, std::string* error = nullptr) {
  AnsiStr out;
  AnsiStr err;
  bool result = Val2JSON(v, out, err, compact);
  if (ok != nullptr) *ok = result;
  if (error != nullptr) *error = S(err);
  return S(out);
}

// ---- Reader errors -----------------------------------------------------------------------------

// Every message the reader gives for a text, with the cursor where it stopped. "dict set failed"
// and "array append failed" need a failing allocation, which no text can cause.
TEST(JsonRead, ErrorsWithEndPositions) {
  // The position is a byte offset into the text, so a two-byte UTF-8 sequence moves it by two.
  struct Row {
    std::string text;
    const char* error;
    unsigned pos;
  };
  // The position tells whether the offending token was consumed. In "[1,]" the bracket is a proper
  // token and has been passed, so the cursor stands at 4; in "[x]" nothing could be read and it
  // stays at 1. A string value with bad content is passed whole, along with the token after it:
  // ["a\qb"] ends at 8, behind the bracket. If that next token is bad as well, its message
  // replaces the one about the string, which the row with the extra x pins down.
  const Row rows[] = {
      {"", "'[' or '{' expected", 0},
      {"  ", "'[' or '{' expected", 2},
      {"5", "'[' or '{' expected", 1},
      {"\"s\"", "'[' or '{' expected", 3},
      {"true", "'[' or '{' expected", 4},
      {"]", "'[' or '{' expected", 1},
      {"x", "'[' or '{' expected", 0},
      {"[1] x", "EOF expected", 4},
      {"[1][2]", "EOF expected", 4},
      {"[", "value expected", 1},
      {"[1,]", "value expected", 4},
      {"[,1]", "value expected", 2},
      {"{\"a\":}", "value expected", 6},
      {"[1 2]", "']' expected", 4},
      {"[1", "']' expected", 2},
      {"[nulls]", "']' expected", 5},
      {"[1:2]", "']' expected", 3},
      {"{", "string or '}' expected", 1},
      {"{1:2}", "string or '}' expected", 2},
      {"{\"a\":1,}", "string or '}' expected", 8},
      {"{\"a\" 1}", "':' expected", 6},
      {"{\"a\"", "':' expected", 4},
      {"{\"a\":1 \"b\":2}", "'}' expected", 10},
      {"{\"a\":1]", "'}' expected", 7},
      {"[x]", "invalid token", 1},
      {"[tru]", "invalid token", 1},
      {"[01]", "leading zeros are not allowed", 1},
      {"[-01]", "negative leading zeros are not allowed", 1},
      {"[9223372036854775808]", "invalid number []", 1},
      {"[1.]", "real truncated at point", 1},
      {"[1.e5]", "real truncated at point", 1},
      {"[1E400]", "number out of range (overflow)", 1},
      {"[-e5]", "number out of range (underflow)", 1},
      {"[\"a\\qb\"]", "invalid escape", 8},
      {"[\"a\\qb\" x]", "invalid token", 8},
      {"[\"a\tb\"]", "invalid control character", 7},
      {"[\"abc", "quote is missing", 5},
      {"[\"\\u12", "invalid unicode (digits missing)", 6},
      {"[\"\\u12x4\"]", "invalid unicode (digits invalid)", 10},
      {"[\"\\u0000\"]", "invalid unicode (zero)", 10},
      {"[\"\\ude00\"]", "invalid unicode (range \"\\ude00\")", 10},
      {"[\"\\ud83d\"]", "invalid unicode (second surrogate missing \"\\ud83d\")", 10},
      {"[\"\\ud83d\\u0020\"]", "invalid unicode (second surrogate invalid \"\\ud83d\\u0020\")", 16},
      {"[\"\x80\"]", "invalid leading continuation byte encountered", 5},
      {"[\"\xC0\x80\"]", "invalid overlong encoding of basic ASCII characters", 6},
      {"[\"\xF8\"]", "invalid utf-8 sequence", 5},
      {"[\"\xC3\"]", "unterminated string", 5},
      {"[\"\xC3x\"]", "continuation byte missing", 6},
      {"[\"\xF4\x90\x80\x80\"]", "invalid unicode (overflow 110000)", 8},
      {"[\"\xED\xA0\x80\"]", "invalid unicode (surrogate halves d800)", 7},
      {"[\"\xE0\x9F\xBF\"]", "invalid unicode (overlong encoding 7ff)", 7},
      {"{\"\\q\":1}", "string or '}' expected", 5},
      {std::string(513, '['), "nesting too deep", 513},
      {std::string(512, '[') + "{", "nesting too deep", 513},
  };
  for (const Row& r : rows) {
    // The text is taken up to its first zero byte, so no row may hold a raw one; the zero
    // character appears as an escape instead.
    AnsiStr text(r.text.c_str());
    JSONParser parser(text);
    Val value;
    AnsiStr error;
    EXPECT_FALSE(parser.Parse(value, error)) << r.text;
    EXPECT_EQ(S(error), r.error) << r.text;
    EXPECT_EQ(parser.GetPos(), r.pos) << r.text;
    // The entry point says the same.
    Val other;
    // Starts with a text of its own, so an entry point that failed without setting the message
    // would show up as "old".
    AnsiStr message("old");
    EXPECT_FALSE(JSON2Val(text, other, message)) << r.text;
    EXPECT_EQ(S(message), r.error) << r.text;
  }
}

TEST(JsonRead, FailureKeepsTheOldValueUnlessTheTreeWasRead) {
  Val value("before");
  AnsiStr error;
  // The fault lies inside the innermost object, so no finished tree exists and the caller's value
  // must stay as it was.
  EXPECT_FALSE(JSON2Val(AnsiStr("[1,2,{\"a\":x}]"), value, error));
  EXPECT_EQ(S(error), "invalid token");
  EXPECT_EQ(S(value.GetStr()), "before");

  // Here the array is complete and is handed over before the check for the end of the text. The
  // call returns false and still replaces the value, so false alone does not mean that the value
  // is unchanged.
  EXPECT_FALSE(JSON2Val(AnsiStr("[1,2] [3]"), value, error));
  EXPECT_EQ(S(error), "EOF expected");
  ASSERT_EQ(value.GetType(), VAL_VEC);
  EXPECT_EQ(value.GetVec().GetCount(), 2u);

  // Success does not clear the message. Callers must go by the returned bool, not by whether the
  // error text is empty.
  error = "untouched";
  EXPECT_TRUE(JSON2Val(AnsiStr("{}"), value, error));
  EXPECT_EQ(S(error), "untouched");
}

TEST(JsonRead, NestingLimit) {
  // Arrays and objects are each taken to the limit by themselves; the rows with 513 openings above
  // cover a mix of the two.
  for (bool arrays : {true, false}) {
    // 512 levels of containers around the innermost value.
    std::string text;
    for (unsigned i = 0; i < JSONParser::kMaxDepth; ++i) text += arrays ? "[" : "{\"k\":";
    text += "1";
    text += std::string(JSONParser::kMaxDepth, arrays ? ']' : '}');
    Val value;
    AnsiStr error;
    ASSERT_TRUE(JSON2Val(AnsiStr(text.c_str()), value, error)) << S(error);
    unsigned depth = 0;
    Val v = value;
    // Follows the single child of each level in a loop and counts the containers on the way,
    // ending at the number 1. Both branches take the one element there is, the array's first or
    // the member "k".
    while (v.GetType() == VAL_VEC || v.GetType() == VAL_DIC) {
      ++depth;
      v = v.GetType() == VAL_VEC ? v.GetVec().Get(0) : v.GetDic().Get("k");
    }
    EXPECT_EQ(depth, JSONParser::kMaxDepth);
    EXPECT_EQ(v.GetInt(), 1);
    // It writes back to the same text, and one level more is refused.
    EXPECT_EQ(Write(value, true), text);
    // One more bracket around a text that was just accepted, so depth is the one thing that can
    // make it fail.
    std::string deeper = "[" + text + "]";
    EXPECT_FALSE(JSON2Val(AnsiStr(deeper.c_str()), value, error));
    EXPECT_EQ(S(error), "nesting too deep");
  }
  // Far beyond the limit the reader stops at once instead of running out of stack.
  std::string huge(1 << 20, '[');
  Val value;
  AnsiStr error;
  EXPECT_FALSE(JSON2Val(AnsiStr(huge.c_str()), value, error));
  EXPECT_EQ(S(error), "nesting too deep");
}

// ---- Reader values -----------------------------------------------------------------------------

Val Read(const char* text) {
  Val value;
  AnsiStr error;
  // A fatal ASSERT cannot be used in a function that returns a value, so a failure is recorded and
  // the test goes on with whatever value the reader left.
  EXPECT_TRUE(JSON2Val(AnsiStr(text), value, error)) << text << ": " << S(error);
  return value;
}

// The reader refuses a bare scalar at the top level, so the tests wrap one in an array and take it
// out here.
Val First(const char* text) { return Read(text).GetVec().Get(0); }

TEST(JsonRead, Containers) {
  Val d = Read("{}");
  EXPECT_EQ(d.GetType(), VAL_DIC);
  // An empty object has the dictionary type although its map reports itself as not valid. Code
  // that wants to know whether it got an object must ask for the type, not for IsValid.
  EXPECT_FALSE(d.GetDic().IsValid());
  Val v = Read(" [ ] \r\n");
  EXPECT_EQ(v.GetType(), VAL_VEC);
  EXPECT_EQ(v.GetVec().GetCount(), 0u);
  EXPECT_EQ(Read("[1]  \n").GetVec().GetCount(), 1u);

  // The keys come as b, a, e, which is not alphabetical, so the checks below tell insertion order
  // from sorted order.
  Val tree = Read("{\"b\":[1,\"two\",true,false,null,{\"x\":[]}],\"a\":{\"c\":2.5},\"e\":\"\"}");
  KVMap top = tree.GetDic();
  ASSERT_EQ(top.GetKeys().GetCount(), 3u);
  Array<AnsiStr> keys = top.GetKeys();
  EXPECT_EQ(S(keys.Get(0)), "b");
  EXPECT_EQ(S(keys.Get(1)), "a");
  EXPECT_EQ(S(keys.Get(2)), "e");
  Array<Val> b = top.Get("b").GetVec();
  ASSERT_EQ(b.GetCount(), 6u);
  EXPECT_EQ(b.Get(0).GetInt(), 1);
  EXPECT_EQ(S(b.Get(1).GetStr()), "two");
  EXPECT_EQ(b.Get(2).GetTag(), Val::kTagBool);
  EXPECT_TRUE(b.Get(2).GetBool());
  EXPECT_EQ(b.Get(3).GetType(), VAL_BOOL);
  EXPECT_FALSE(b.Get(3).GetBool());
  EXPECT_EQ(b.Get(4).GetType(), VAL_NIL);
  EXPECT_EQ(b.Get(5).GetDic().Get("x").GetType(), VAL_VEC);
  EXPECT_EQ(top.Get("a").GetDic().Get("c").GetFloat(), 2.5);
  // An empty string stays a string and does not turn into nil.
  EXPECT_EQ(top.Get("e").GetType(), VAL_STR);
  EXPECT_EQ(S(top.Get("e").GetStr()), "");
}

TEST(JsonRead, ContainersAreTrimmed) {
  Array<Val> one = Read("[1]").GetVec();
  EXPECT_EQ(one.GetSize(), 1u);
  std::string text = "[";
  for (int i = 0; i < 1000; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  text += "]";
  Array<Val> many = Read(text.c_str()).GetVec();
  EXPECT_EQ(many.GetCount(), 1000u);
  // At least 80 percent of the room must be in use: with 1000 elements the size may be at most
  // 1250, since 1000 * 100 equals 1250 * 80.
  EXPECT_GE(many.GetCount() * 100, many.GetSize() * 80);
  KVMap d = Read("{\"a\":1,\"b\":2}").GetDic();
  EXPECT_EQ(d.GetKeys().GetCount(), 2u);
  Array<AnsiStr> keys = d.GetKeys();
  EXPECT_EQ(keys.GetSize(), 2u);
}

// Trimming gives room back only where nobody else holds the dictionary.
TEST(JsonRead, TrimmingLeavesSharedDictionariesAlone) {
  KVMap d;
  d.Set("a", Val(1));
  d.Set("b", Val(2));
  const unsigned roomy = d.GetKeys().GetSize();
  // Without spare room at the start, Shrink would have nothing to give back and the checks below
  // would prove nothing.
  ASSERT_GT(roomy, 2u);
  // The copy shares the dictionary's storage. Shrink must then do nothing; once Clear has made the
  // copy let go, the same call cuts both the key array and the value array to two.
  KVMap other = d;
  d.Shrink();
  EXPECT_EQ(d.GetKeys().GetSize(), roomy);
  other.Clear();
  d.Shrink();
  EXPECT_EQ(d.GetKeys().GetSize(), 2u);
  EXPECT_EQ(d.GetValues().GetSize(), 2u);
  EXPECT_EQ(d.Get("b").GetInt(), 2);
}

TEST(JsonRead, Numbers) {
  EXPECT_EQ(First("[0]").GetType(), VAL_INT);
  EXPECT_EQ(First("[0]").GetInt(), 0);
  // Without a fraction or an exponent the number is read as an integer, and an integer has no
  // negative zero, so the sign is lost.
  EXPECT_EQ(First("[-0]").GetType(), VAL_INT);
  EXPECT_EQ(First("[-0]").GetInt(), 0);
  EXPECT_EQ(First("[-0.5]").GetType(), VAL_FLOAT);
  EXPECT_EQ(First("[-0.5]").GetFloat(), -0.5);
  // An exponent makes the value a float even where the result is whole.
  EXPECT_EQ(First("[1e5]").GetType(), VAL_FLOAT);
  EXPECT_EQ(First("[1e5]").GetFloat(), 100000.0);
  // A magnitude too small for a double becomes zero without an error, whereas one that is too
  // large, as 1E400 in the error rows, is refused.
  EXPECT_EQ(First("[1e-400]").GetType(), VAL_FLOAT);
  EXPECT_EQ(First("[1e-400]").GetFloat(), 0.0);
  EXPECT_EQ(First("[2.0]").GetType(), VAL_FLOAT);
  // Hexadecimal integers are accepted although the JSON grammar has none.
  EXPECT_EQ(First("[0x10]").GetInt(), 16);
  EXPECT_EQ(First("[0x1F]").GetInt(), 31);

  Val max = First("[9223372036854775807]");
  EXPECT_EQ(max.GetInt(), INT64_MAX);
  EXPECT_TRUE(max.IsBoxed());
  EXPECT_EQ(First("[-9223372036854775808]").GetInt(), INT64_MIN);
  // The least value in hexadecimal as well; its writer gives the decimal form back.
  EXPECT_EQ(First("[-0x8000000000000000]").GetInt(), INT64_MIN);
  EXPECT_EQ(First("[0x7FFFFFFFFFFFFFFF]").GetInt(), INT64_MAX);
  {
    Val value;
    AnsiStr error;
    // Hexadecimal digits are a magnitude, not a bit pattern: 0x8000000000000000 is 2^63, one above
    // the greatest value, and is refused rather than read as negative. With a minus sign that
    // magnitude is just allowed, and one more is not.
    EXPECT_FALSE(JSON2Val("[-0x8000000000000001]", value, error));
    EXPECT_FALSE(JSON2Val("[0x8000000000000000]", value, error));
  }
  // This is 2^55 - 1, the greatest positive integer kept inside the value itself. The next one,
  // 2^55, needs a box, and both must read back exactly.
  Val inl = First("[36028797018963967]");
  EXPECT_FALSE(inl.IsBoxed());
  EXPECT_EQ(inl.GetInt(), 36028797018963967);
  Val boxed = First("[36028797018963968]");
  EXPECT_TRUE(boxed.IsBoxed());
  EXPECT_EQ(boxed.GetInt(), 36028797018963968);
}

TEST(JsonRead, Strings) {
  // The two halves join to one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes
  // four bytes in UTF-8.
  EXPECT_EQ(S(First("[\"\\ud83d\\ude00\"]").GetStr()), "\xF0\x9F\x98\x80");
  // The escaped and the raw form of the same character must give the same bytes.
  EXPECT_EQ(S(First("[\"\\u00e9\xC3\xA9\"]").GetStr()), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(S(First("[\"a\\\"b\\\\c\\/\\b\\f\\n\\r\\t\"]").GetStr()), "a\"b\\c/\b\f\n\r\t");
  // Each string value has a body of its own.
  Array<Val> two = Read("[\"first\",\"second\"]").GetVec();
  EXPECT_EQ(S(two.Get(0).GetStr()), "first");
  EXPECT_EQ(S(two.Get(1).GetStr()), "second");
}

// Strings are written once, straight into a body of their own size: plain ones, ones with escapes
// anywhere, and long ones (beyond the 256 bytes a token used to start with), as values and as keys.
TEST(JsonRead, StringsOfEveryShapeComeOutWhole) {
  const std::string run300(300, 'x');
  // Longer than a 16-bit length could count.
  const std::string run70k(70000, 'y');
  struct Case {
    std::string literal;  // without the quotes
    std::string text;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {run300, run300},
      {run70k, run70k},
      {"\\n" + run300, "\n" + run300},
      {run300 + "\\u00e9", run300 + "\xC3\xA9"},
      {run300 + "\\\"" + run300, run300 + "\"" + run300},
      {"\\ud83d\\ude00" + run70k + "\\t", "\xF0\x9F\x98\x80" + run70k + "\t"},
      {"\\\"\\\\\\/\\b\\f\\n\\r\\t", "\"\\/\b\f\n\r\t"},
      {"\\u0041\\u07ff\\u0800\\uffff\\udbff\\udfff", "A\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + run300, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + run300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal.substr(0, 40));
    // The same literal serves as the key and twice as a value, so one text goes through both ways
    // of reading a string.
    const std::string text = "{\"" + c.literal + "\":[\"" + c.literal + "\",\"" + c.literal + "\"]}";
    KVMap d = Read(text.c_str()).GetDic();
    ASSERT_EQ(d.GetKeys().GetCount(), 1u);
    Array<AnsiStr> keys = d.GetKeys();
    EXPECT_EQ(keys.Get(0).GetLen(), c.text.size());
    EXPECT_EQ(S(keys.Get(0)), c.text);
    // The look-up uses a separately built string, so it succeeds only if the key's stored bytes
    // and its place in the table agree with its decoded text.
    Array<Val> values = d.Get(AnsiStr(c.text.c_str(), static_cast<unsigned>(c.text.size()))).GetVec();
    ASSERT_EQ(values.GetCount(), 2u);
    const AnsiStr first = values.Get(0).GetStr();
    const AnsiStr second = values.Get(1).GetStr();
    EXPECT_EQ(first.GetLen(), c.text.size());
    EXPECT_EQ(S(first), c.text);
    EXPECT_EQ(S(second), c.text);
    // The comparison is of addresses, not of contents. Empty strings are left out, as they need no
    // body of their own.
    if (!c.text.empty()) {
      EXPECT_NE(first.GetStr(), second.GetStr()) << "each string has a body of its own";
    }
  }
}

// A literal that is wrong somewhere behind a long good stretch is still judged by the full reader,
// with its message.
TEST(JsonRead, LateFaultsInLongStringsKeepTheirMessages) {
  const std::string run(300, 'a');
  struct Case {
    std::string text;
    const char* error;
  };
  // The numbers in the messages are the code points the bytes work out to. ED A0 80 gives 0xD000 +
  // 0x800 = d800, the first surrogate; F4 90 80 80 gives 0x100000 + 0x10000 = 110000, one past the
  // last code point; E0 80 AF spends three bytes on 2f, which fits in one.
  const Case cases[] = {
      {"[\"" + run + "\\x\"]", "invalid escape"},
      {"[\"" + run + "\\ud800\"]", "invalid unicode (second surrogate missing \"\\ud800\")"},
      {"[\"" + run + "\\udc00\"]", "invalid unicode (range \"\\udc00\")"},
      {"[\"" + run + "\\u0000\"]", "invalid unicode (zero)"},
      {"[\"" + run + "\\u12G4\"]", "invalid unicode (digits invalid)"},
      {"[\"" + run + "\xC3(\"]", "continuation byte missing"},
      {"[\"" + run + "\xED\xA0\x80\"]", "invalid unicode (surrogate halves d800)"},
      {"[\"" + run + "\xF4\x90\x80\x80\"]", "invalid unicode (overflow 110000)"},
      {"[\"" + run + "\xE0\x80\xAF\"]", "invalid unicode (overlong encoding 2f)"},
      {"[\"" + run + "\x01\"]", "invalid control character"},
      {"[\"" + run, "quote is missing"},
      // A broken key is reported by the object, as any token that is no key.
      {"{\"" + run + "\\q\":1}", "string or '}' expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A marker the reader must not touch, since each of these texts fails before a whole tree
    // exists.
    Val value(7);
    AnsiStr error;
    EXPECT_FALSE(JSON2Val(AnsiStr(c.text.c_str()), value, error));
    EXPECT_EQ(S(error), c.error);
    EXPECT_EQ(value.GetInt(), 7);
  }
}

// Objects are made at their final size, also with many members (more than fit the reader's
// small table of buckets) and with keys that come again; each key is found afterwards, and the
// dictionary grows as any other when a member is added later.
TEST(JsonRead, ObjectsAreMadeAtTheirSize) {
  // The counts run from a single member to several hundred, with 64 and 65 on the two sides of a
  // power of two.
  for (int count : {1, 13, 64, 65, 500}) {
    SCOPED_TRACE(count);
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    // Two more members, but only one new key. With a count of 1 the text has three members and two
    // distinct keys, "k0" and the empty one.
    text += ",\"k0\":\"again\",\"\":\"empty\"}";
    Val tree = Read(text.c_str());
    KVMap d = tree.GetDic();
    Array<AnsiStr> keys = d.GetKeys();
    ASSERT_EQ(keys.GetCount(), static_cast<unsigned>(count) + 1);
    // The room may match the number of members read, repeats included, so one slot above the
    // distinct keys is allowed and no more.
    EXPECT_LE(keys.GetSize(), static_cast<unsigned>(count) + 2) << "no spare room beyond the repeated key";
    EXPECT_EQ(S(d.Get("k0").GetStr()), "again");
    EXPECT_EQ(S(keys.Get(0)), "k0");
    EXPECT_EQ(S(d.Get("").GetStr()), "empty");
    // Starts at 1 because k0 now holds the string "again". Position i must hold key i, which shows
    // that the repeated k0 neither moved nor shifted the others.
    for (int i = 1; i < count; ++i) {
      std::string key(1, 'k');  // appended in place: GCC 12 at -O3 misreads "k" + number as an overlapping copy
      key += std::to_string(i);
      EXPECT_EQ(S(keys.Get(i)), key);
      ASSERT_TRUE(d.Has(key.c_str())) << key;
      EXPECT_EQ(d.Get(key.c_str()).GetInt(), i);
    }
    EXPECT_FALSE(d.Has("k-1"));
    // Adding to the map taken from the tree must work although it was made without spare room, and
    // the change must not reach the tree.
    d.Set("later", Val(1));
    EXPECT_EQ(d.Get("later").GetInt(), 1);
    EXPECT_EQ(d.Get("k0").GetType(), VAL_STR);
    EXPECT_EQ(tree.GetDic().Has("later"), false) << "the tree read keeps its own dictionary";
  }
}

// The parser's own object and array steps add to containers that already hold members.
TEST(JsonRead, ParserStepsAddToFilledContainers) {
  AnsiStr text("{\"b\":2,\"a\":3} [4,5]");
  JSONParser parser(text);
  // ParseObject expects the parser to stand on the first token inside the braces. The first ToNext
  // yields the opening brace and the second moves past it.
  ASSERT_EQ(parser.ToNext(), JSONParser::kPunctuation);
  parser.ToNext();
  KVMap d;
  d.Set("a", Val(1));
  ASSERT_TRUE(parser.ParseObject(d));
  Array<AnsiStr> keys = d.GetKeys();
  ASSERT_EQ(keys.GetCount(), 2u);
  // The text has b first, but a was in the map already: it keeps place 0 and takes the new value
  // 3, while b is appended behind it.
  EXPECT_EQ(S(keys.Get(0)), "a");
  EXPECT_EQ(S(keys.Get(1)), "b");
  EXPECT_EQ(d.Get("a").GetInt(), 3);
  EXPECT_EQ(d.Get("b").GetInt(), 2);
  // ParseObject has gone past its closing brace and left the parser on the opening bracket of the
  // array, so one ToNext brings it to the 4 that ParseArray starts from.
  ASSERT_EQ(parser.GetToken(), JSONParser::kPunctuation);
  parser.ToNext();
  Array<Val> v;
  v.Append(Val(3));
  ASSERT_TRUE(parser.ParseArray(v));
  ASSERT_EQ(v.GetCount(), 3u);
  EXPECT_EQ(v.Get(0).GetInt(), 3);
  EXPECT_EQ(v.Get(2).GetInt(), 5);
}

TEST(JsonRead, RepeatedKeyKeepsItsPlaceAndTakesTheLastValue) {
  // A repeated key is no error for the reader; the later value goes into the slot of the first.
  KVMap d = Read("{\"a\":1,\"b\":0,\"a\":2}").GetDic();
  Array<AnsiStr> keys = d.GetKeys();
  ASSERT_EQ(keys.GetCount(), 2u);
  EXPECT_EQ(S(keys.Get(0)), "a");
  EXPECT_EQ(d.Get("a").GetInt(), 2);
}

// ---- Writer ------------------------------------------------------------------------------------

TEST(JsonWrite, GoldenBytesInBothLayouts) {
  struct Row {
    Val value;
    const char* wide;
    const char* compact;
  };
  // In the wide layout a line break and one space come before a member whose value is an array or
  // object; scalar members and array elements stay on the line. A bare scalar is wrapped in an
  // array, which makes it readable again. Floats get at most 15 significant digits, so 1/3 loses
  // its tail. A member with an empty name is left out, along with its comma. The least integer is
  // written as a subtraction because 9223372036854775808 does not fit a long long.
  const Row rows[] = {
      {Dic({}), "{}", "{}"},
      {Vec({}), "[]", "[]"},
      {Dic({{"a", Dic({})}}), "{\r\n \"a\":{}}", "{\"a\":{}}"},
      {Dic({{"a", Int(1)}, {"b", Vec({Int(1), Int(2)})}, {"c", Dic({})}}),
       "{\"a\":1,\r\n \"b\":[1,2],\r\n \"c\":{}}", "{\"a\":1,\"b\":[1,2],\"c\":{}}"},
      {Dic({{"a", Val("b")}, {"c", Val(true)}}), "{\"a\":\"b\",\"c\":true}", "{\"a\":\"b\",\"c\":true}"},
      {Vec({Dic({{"x", Vec({})}}), Vec({Dic({})})}), "[{\r\n \"x\":[]},[{}]]", "[{\"x\":[]},[{}]]"},
      {Val("abc"), "[\"abc\"]", "[\"abc\"]"},
      {Val(), "[null]", "[null]"},
      {Int(5), "[5]", "[5]"},
      {Int(-9223372036854775807LL - 1), "[-9223372036854775808]", "[-9223372036854775808]"},
      {Float(2.0), "[2]", "[2]"},
      {Vec({Float(-0.5), Float(0.1), Float(1e100), Float(1.0 / 3), Float(0.00001)}),
       "[-0.5,0.1,1e+100,0.333333333333333,1e-05]", "[-0.5,0.1,1e+100,0.333333333333333,1e-05]"},
      {Vec({Val(false), Val()}), "[false,null]", "[false,null]"},
      {Vec({Val("a/b\t\xC3\xA9\xF0\x9F\x98\x80\x1B")}), "[\"a/b\\t\\u00e9\\ud83d\\ude00\\u001b\"]",
       "[\"a/b\\t\\u00e9\\ud83d\\ude00\\u001b\"]"},
      {Dic({{"x", Int(1)}, {"", Int(2)}, {"y", Int(3)}}), "{\"x\":1,\"y\":3}", "{\"x\":1,\"y\":3}"},
      {Dic({{"", Int(2)}, {"y", Int(3)}}), "{\"y\":3}", "{\"y\":3}"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Write(r.value, false), r.wide);
    EXPECT_EQ(Write(r.value, true), r.compact);
    // The variant that returns the text must agree byte for byte with the one that fills an output
    // argument.
    EXPECT_EQ(S(Val2JSONStr(r.value, true)), r.compact);
    EXPECT_EQ(S(Val2JSONStr(r.value, false)), r.wide);
  }
}

TEST(JsonWrite, NamesAreEscapedInEveryPlace) {
  Val v = Dic({{"a\"b", Int(1)}, {"c\\d\n", Vec({})}, {"\xC3\xA9", Dic({})}, {"x\":0,\"admin\":true,\"y", Int(2)}});
  EXPECT_EQ(Write(v, true),
            "{\"a\\\"b\":1,\"c\\\\d\\n\":[],\"\xC3\xA9\":{},\"x\\\":0,\\\"admin\\\":true,\\\"y\":2}");
  // What was written reads back with the same keys.
  Val back = Read(Write(v, false).c_str());
  Array<AnsiStr> keys = back.GetDic().GetKeys();
  ASSERT_EQ(keys.GetCount(), 4u);
  EXPECT_EQ(S(keys.Get(0)), "a\"b");
  EXPECT_EQ(S(keys.Get(1)), "c\\d\n");
  EXPECT_EQ(S(keys.Get(2)), "\xC3\xA9");
  EXPECT_EQ(S(keys.Get(3)), "x\":0,\"admin\":true,\"y");
}

// A COM object that just counts its references. Release does not delete at zero, so an instance
// can live on the stack and its count can be read after others have let go.
class CountedUnknown : public IUnknown {
 public:
  // COM requires the out pointer to be null when the interface is refused.
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++count_); }
  ULONG Release() override { return static_cast<ULONG>(--count_); }
  std::atomic<long> count_{1};
};

TEST(JsonWrite, FailuresKeepThePartialText) {
  struct Row {
    Val value;
    const char* partial;
    const char* error;
  };
  // Declared ahead of com and the rows, so it is destroyed after them; their destructors still
  // call Release on it.
  CountedUnknown object;
  Val com;
  com.SetPIU(&object);
  // Taken while com holds the object but before the table is built. The copy of com inside the
  // second row accounts for the one extra reference expected at the end.
  const long before = object.count_.load();
  // How much text remains depends on where the fault is noticed. A bad string keeps its good
  // characters and gets its closing quote; a bad float stops after the member's name; an
  // unsupported type stops before the name, with the comma already written. Members after the
  // fault, such as z, do not appear.
  const Row rows[] = {
      {Vec({Val("ok"), Val("x\xED\xA0\x80y")}), "[\"ok\",\"x\"",
       "invalid utf-8 character (invalid code point, surrogate halves)"},
      {Dic({{"a", Int(1)}, {"p", com}, {"z", Int(3)}}), "{\"a\":1,", "unsupported value (IUnknown)"},
      {Dic({{"f", Float(std::numeric_limits<double>::infinity())}}), "{\"f\":", "Invalid double value"},
      {Vec({Float(std::nan(""))}), "[", "Invalid double value"},
      {Vec({Val("\xC0\x80")}), "[\"\"", "invalid utf-8 character (encoding length)"},
      {Vec({Val("\xF4\x90\x80\x80")}), "[\"\"", "invalid utf-8 character (not in unicode range)"},
      {Vec({Val("\xF8\x88\x80\x80\x80")}), "[\"\"", "invalid utf-8 character"},
  };
  for (const Row& r : rows) {
    for (bool compact : {false, true}) {
      bool ok = true;
      std::string error;
      EXPECT_EQ(Write(r.value, compact, &ok, &error), r.partial) << r.error;
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, r.error);
    }
    // Clears the earlier message, so the one found below must come from this call. Val2JSONStr has
    // no error argument: it drops the partial text, returns an empty string and reports through
    // the last error code and its message.
    SetErrorMessage("");
    EXPECT_EQ(S(Val2JSONStr(r.value, true)), "");
    EXPECT_EQ(GetLastError(), kErrorMessageCode);
    EXPECT_EQ(S(GetErrorMessage(kErrorMessageCode)), r.error);
  }
  // Writing took no reference of its own.
  EXPECT_EQ(object.count_.load(), before + 1);
}

// A date is its local time with the offset: the thread's own bias decides it here.
// The writer gathers small pieces before they reach the builder: texts far longer than that
// gathering come out byte for byte, and what the caller appends around a formatter call stays in
// its place.
TEST(JsonWrite, LongTextsAndInterleavedAppends) {
  // A single long string, then thousands of tiny pieces, then a nested object. The text has no
  // spaces and uses the writer's own spelling of escapes, so compact output must equal the input.
  std::string text = "{\"big\":\"" + std::string(5000, 'q') + "\\u00e9\",\"list\":[";
  for (int i = 0; i < 3000; ++i) {
    if (i) text += ',';
    text += std::to_string(i);
  }
  text += "],\"tail\":{\"x\":true}}";
  Val tree = Read(text.c_str());
  EXPECT_EQ(Write(tree, true), text);

  AnsiStr out;
  {
    AnsiStrBuilder builder(out);
    builder.Append("<");
    JSONFormatter formatter(true);
    ASSERT_TRUE(formatter.AddValue(builder, Val("v"), "n"));
    builder.Append(",");
    ASSERT_TRUE(formatter.AddDictionary(builder, tree.GetDic().Get("tail").GetDic(), "t"));
    builder.Append(">");
  }
  EXPECT_EQ(S(out), "<\"n\":\"v\",\"t\":{\"x\":true}>");
}

TEST(JsonWrite, DatesAsLocalIsoTexts) {
  // The clock time is the same in all three outputs; only the suffix follows the bias.
  packeddatetime when{2023, 5, 1, 12, 34, 56};
  Val date;
  date.SetDate(when);
  // The bias is in minutes and has the Windows sign: UTC is local time plus bias. So -120 gives
  // +02:00, 300 gives -05:00, and zero is written as Z.
  ASSERT_TRUE(Setup::SetTimeZoneBias(-120));
  EXPECT_EQ(Write(Dic({{"when", date}}), false), "{\"when\":\"2023-05-01T12:34:56+02:00\"}");
  ASSERT_TRUE(Setup::SetTimeZoneBias(0));
  EXPECT_EQ(Write(Vec({date}), true), "[\"2023-05-01T12:34:56Z\"]");
  ASSERT_TRUE(Setup::SetTimeZoneBias(300));
  EXPECT_EQ(Write(date, true), "[\"2023-05-01T12:34:56-05:00\"]");
}

TEST(JsonWrite, OutputIsEmptiedAndErrorLeftAloneOnSuccess) {
  // The output is replaced, not appended to, while the error text is left for the caller to ignore
  // on success.
  AnsiStr out("old text");
  AnsiStr error("earlier");
  EXPECT_TRUE(Val2JSON(Vec({Int(1)}), out, error, false));
  EXPECT_EQ(S(out), "[1]");
  EXPECT_EQ(S(error), "earlier");
  // A copy of the output keeps its text.
  AnsiStr shared = out;
  // Both strings may share one buffer at this point, so the second write must not change the bytes
  // that the copy still shows.
  EXPECT_TRUE(Val2JSON(Vec({Int(2)}), out, error, false));
  EXPECT_EQ(S(shared), "[1]");
  EXPECT_EQ(S(out), "[2]");
}

// ---- Differential test against Python's json and jq --------------------------------------------

struct Limits {
  int64_t integerBound;   // integers in [-bound, bound]
  int exponentLow;        // decimal exponents of the floats' mantissas
  int exponentHigh;
  double floatBound;      // floats below this magnitude
  unsigned deepChain;     // depth of the deepest document
};

// Builds random trees from a seed. All draws come from one engine, so the same seed and limits
// repeat the same documents in the same build, and a failing document can be produced again by its
// index.
class Generator {
 public:
  Generator(uint32_t seed, const Limits& limits) : random_(seed), limits_(limits) {}

  Val Document(unsigned index) {
    // Every 25th document is a chain, 16 of them in 400. Its depth is the limit less 0 to 7, so
    // with 512 it lies between 505 and 512 and at times touches the limit itself.
    if (index % 25 == 24) return Chain(limits_.deepChain - static_cast<unsigned>(random_() % 8));
    return random_() % 2 ? Dictionary(3) : Vector(3);
  }

 private:
  unsigned Below(unsigned n) { return static_cast<unsigned>(random_() % n); }

  Val Chain(unsigned depth) {
    // The loop adds depth - 1 containers, arrays and objects in turn, and the outer "deep" object
    // is the last one. A depth of 3 gives an array, an object around it and then that outer
    // object.
    Val v = Scalar();
    for (unsigned i = 1; i < depth; ++i) v = i % 2 ? Vec({v, Int(i)}) : Dic({{"n", v}});
    return Dic({{"deep", v}});
  }

  Val Any(unsigned depth) {
    // At depth 0 the pick stays below 8, so a scalar is made and depth - 1 below cannot wrap
    // around. Otherwise two picks in ten open a container, which ends the recursion after at most
    // four levels when it starts with 3.
    unsigned pick = Below(depth > 0 ? 10 : 8);
    if (pick == 8) return Dictionary(depth - 1);
    if (pick == 9) return Vector(depth - 1);
    return Scalar();
  }

  Val Dictionary(unsigned depth) {
    KVMap d;
    unsigned n = Below(7);
    // Keys have at least one character because the writer drops members with an empty name, and
    // the comparison would then fail. A key drawn twice simply leaves fewer members.
    for (unsigned i = 0; i < n; ++i) d.Set(Text(1 + Below(8)), Any(depth));
    return Val(d);
  }

  Val Vector(unsigned depth) {
    Array<Val> a;
    unsigned n = Below(7);
    for (unsigned i = 0; i < n; ++i) a.Append(Any(depth));
    return Val(a);
  }

  Val Scalar() {
    switch (Below(6)) {
      case 0: return Val();
      case 1: return Val(Below(2) == 1);
      case 2: {
        uint64_t span = static_cast<uint64_t>(limits_.integerBound);
        uint64_t r = random_();
        // A third of the integers are below 1000, as a uniform draw over 63 bits would hardly give
        // small ones. The sum span + 1 is unsigned and does not overflow even for INT64_MAX, and
        // the magnitude never exceeds the bound, so negating it is fine as well.
        int64_t magnitude = Below(3) == 0 ? static_cast<int64_t>(r % 1000) : static_cast<int64_t>(r % (span + 1));
        return Int(Below(2) ? -magnitude : magnitude);
      }
      case 3: return Float(Real());
      // Covers picks 4 and 5, so a third of the scalars are strings, including empty ones.
      default: return Val(Text(Below(16)));
    }
  }

  // At most 15 significant digits, so that "%.15g" gives the value back exactly.
  double Real() {
    // Draws again until the value is below the bound. The exponent range must therefore leave
    // enough values under it: with exponents up to 16 and a bound of 1e17, fifteen digits at the
    // top exponent are rejected, but the many negative exponents pass.
    for (;;) {
      unsigned digits = 1 + Below(15);
      std::string text = Below(2) ? "-" : "";
      text += static_cast<char>('1' + Below(9));
      for (unsigned i = 1; i < digits; ++i) text += static_cast<char>('0' + Below(10));
      int exponent = limits_.exponentLow + static_cast<int>(Below(static_cast<unsigned>(limits_.exponentHigh - limits_.exponentLow + 1)));
      text += 'e';  // appended in place: GCC 12 at -O3 misreads "e" + number as an overlapping copy
      text += std::to_string(exponent);
      double value = 0;
      // Rounds to the nearest double and does not depend on the locale's decimal point.
      std::from_chars(text.data(), text.data() + text.size(), value);
      if (std::fabs(value) < limits_.floatBound) return value;
    }
  }

  AnsiStr Text(unsigned length) {
    static const unsigned kSpecial[] = {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t', 0x01, 0x1F, 0x7F,
                                        0xE9, 0x2028, 0xFEFF, 0xFFFD, 0xFFFF, 0x1F600, 0x10FFFF};
    std::string s;
    for (unsigned i = 0; i < length; ++i) {
      unsigned cp;
      // The cases take the listed characters and the ranges of two, three and four UTF-8 bytes,
      // while two picks in six give printable ASCII from 0x20 to 0x7E.
      switch (Below(6)) {
        case 0: cp = kSpecial[Below(sizeof kSpecial / sizeof kSpecial[0])]; break;
        case 1: cp = 0x80 + Below(0x780); break;
        case 2: cp = 0x800 + Below(0xF800); break;
        case 3: cp = 0x10000 + Below(0x100000); break;
        default: cp = 0x20 + Below(0x5F); break;
      }
      // The three-byte range includes the surrogates, which the writer refuses, so they are
      // replaced by a plain letter.
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 'x';
      AppendUTF8(s, cp);
    }
    // Zero is not among the characters drawn, so taking the text as a C string does not cut it
    // short.
    return AnsiStr(s.c_str());
  }

  // Picks the shortest form, as the reader refuses longer ones. For 0xE9 the upper bits give 0xC0
  // | 3 = C3 and the lower six give 0x80 | 0x29 = A9. The caller keeps surrogates and values above
  // 0x10FFFF out.
  static void AppendUTF8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::mt19937_64 random_;
  Limits limits_;
};

bool IsNumber(const Val& v) { return v.GetType() == VAL_INT || v.GetType() == VAL_FLOAT; }

// The same value: an integral float equals the equal integer and -0.0 equals 0; dictionaries keep
// their key order.
bool Same(const Val& a, const Val& b, std::string& why) {
  if (IsNumber(a) && IsNumber(b)) {
    // Two integers are compared as integers, because doubles merge neighbours above 2^53:
    // 9007199254740993 would equal 9007199254740992. The floating comparison is for pairs with at
    // least one float.
    if (a.GetType() == VAL_INT && b.GetType() == VAL_INT) {
      if (a.GetInt() == b.GetInt()) return true;
    } else if (a.GetFloat() == b.GetFloat()) {
      return true;
    }
    why = S(a.GetInfo()) + " != " + S(b.GetInfo());
    return false;
  }
  if (a.GetType() != b.GetType()) {
    why = S(a.GetInfo()) + " vs " + S(b.GetInfo());
    return false;
  }
  switch (a.GetType()) {
    case VAL_BOOL:
      if (a.GetBool() == b.GetBool()) return true;
      why = "bool";
      return false;
    case VAL_STR:
      if (S(a.GetStr()) == S(b.GetStr())) return true;
      why = "string " + S(a.GetStr()) + " != " + S(b.GetStr());
      return false;
    case VAL_VEC: {
      // The first difference met in depth-first order fills why, and each outer level just passes
      // the false on.
      Array<Val> x = a.GetVec();
      Array<Val> y = b.GetVec();
      if (x.GetCount() != y.GetCount()) {
        why = "vector length";
        return false;
      }
      for (unsigned i = 0; i < x.GetCount(); ++i)
        if (!Same(x.Get(static_cast<int>(i)), y.Get(static_cast<int>(i)), why)) return false;
      return true;
    }
    case VAL_DIC: {
      KVMap x = a.GetDic();
      KVMap y = b.GetDic();
      Array<AnsiStr> kx = x.GetKeys();
      Array<AnsiStr> ky = y.GetKeys();
      if (kx.GetCount() != ky.GetCount()) {
        why = "dictionary size";
        return false;
      }
      // Keys are compared by position before their values, so a different order counts as a
      // difference, and the look-up by the first map's key is known to exist in both.
      for (unsigned i = 0; i < kx.GetCount(); ++i) {
        if (S(kx.Get(static_cast<int>(i))) != S(ky.Get(static_cast<int>(i)))) {
          why = "key " + S(kx.Get(static_cast<int>(i))) + " != " + S(ky.Get(static_cast<int>(i)));
          return false;
        }
        if (!Same(x.Get(kx.Get(static_cast<int>(i))), y.Get(kx.Get(static_cast<int>(i))), why)) return false;
      }
      return true;
    }
    // Nil carries no content, so equal types are enough.
    default:
      return true;
  }
}

class JsonDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // files.
    dir_ = testing::TempDir() + "jsondiff." + std::to_string(getpid()) + "." +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the corpus (alternating layouts), runs the command over it and checks every line it
  // prints against the document it came from.
  void Run(const Limits& limits, unsigned count, const std::string& command) {
    // A fixed seed gives each run of a test the same corpus.
    Generator generator(20261217, limits);
    std::vector<Val> documents;
    std::string corpus;
    for (unsigned i = 0; i < count; ++i) {
      Val doc = generator.Document(i);
      AnsiStr text;
      AnsiStr error;
      // Even documents are compact and odd ones wide, so a document may span several lines of the
      // corpus and the command has to find its end by parsing.
      ASSERT_TRUE(Val2JSON(doc, text, error, i % 2 == 0)) << S(error);
      // Our own reading gives the same value back.
      Val back;
      ASSERT_TRUE(JSON2Val(text, back, error)) << S(error) << "\n" << S(text);
      std::string why;
      ASSERT_TRUE(Same(doc, back, why)) << why;
      corpus += S(text);
      corpus += "\n";
      documents.push_back(doc);
    }
    const std::string in = dir_ + "/corpus.json";
    const std::string out = dir_ + "/out.json";
    // The stream is a temporary that closes at the end of the statement, so the whole corpus is
    // written before the command starts. Binary mode keeps the line breaks of the wide layout as
    // they are.
    std::ofstream(in, std::ios::binary) << corpus;
    std::string full = command + " '" + in + "' > '" + out + "'";
    // A missing program makes the shell return a nonzero status too, so the test fails rather than
    // passing with no output.
    ASSERT_EQ(system(full.c_str()), 0) << full;
    std::ifstream result(out, std::ios::binary);
    std::string line;
    unsigned n = 0;
    // Reading by lines requires a command that prints each document on one line; a line break
    // inside a string is escaped and does not split it.
    while (std::getline(result, line)) {
      // Guards the index below in case the command prints more lines than there are documents.
      ASSERT_LT(n, documents.size());
      Val value;
      AnsiStr error;
      ASSERT_TRUE(JSON2Val(AnsiStr(line.c_str()), value, error)) << S(error) << "\n" << line;
      std::string why;
      ASSERT_TRUE(Same(documents[n], value, why)) << "document " << n << ": " << why << "\n" << line;
      ++n;
    }
    // Catches a command that stopped early yet returned success, which the loop alone would not
    // notice.
    EXPECT_EQ(n, documents.size());
  }

  std::string dir_;
};

// Python's json reads every document and writes it back, half of them with raw UTF-8 and half with
// \u escapes; its integers are exact, so they span 64 bits.
TEST_F(JsonDifferential, PythonJson) {
  const std::string script = dir_ + "/roundtrip.py";
  // raw_decode reads one value and returns where it ended, but does not skip leading white space,
  // so the script steps over the line breaks between documents itself.
  std::ofstream(script) << "import json, sys\n"
                           "text = open(sys.argv[1], encoding='utf-8').read()\n"
                           "decoder = json.JSONDecoder()\n"
                           "pos, n = 0, 0\n"
                           "while True:\n"
                           "    while pos < len(text) and text[pos] in ' \\t\\r\\n':\n"
                           "        pos += 1\n"
                           "    if pos == len(text):\n"
                           "        break\n"
                           "    value, pos = decoder.raw_decode(text, pos)\n"
                           "    if not isinstance(value, (dict, list)):\n"
                           "        sys.exit('top level is not a container')\n"
                           "    sys.stdout.buffer.write(json.dumps(value, ensure_ascii=(n % 2 == 0),\n"
                           "                                       separators=(',', ':')).encode('utf-8') + b'\\n')\n"
                           "    n += 1\n";
  // With up to 15 digits and an exponent of 290 a value stays below 1e305, within a double's
  // range, before the bound cuts it to 1e300. The chains go right up to the depth that our reader
  // accepts when the output comes back.
  Limits limits{INT64_MAX, -290, 290, 1e300, JSONParser::kMaxDepth};
  Run(limits, 400, "python3 '" + script + "'");
}

// jq reads the stream (-e fails on anything it cannot read) and writes each document on a line. It
// holds numbers as doubles, keeps at most 256 open containers and keys on its parsing stack (an
// object level counts twice), and writes integral doubles below 1e19 or so as plain digits:
// integers stay within 2^53, floats below 1e17 and the deepest chain at 160 levels.
TEST_F(JsonDifferential, Jq) {
  // A chain of 160 levels has 80 arrays and 80 objects, which count as 80 + 160 = 240 entries and
  // stay under 256. The shift starts from a 64-bit one because 2^53 does not fit an int.
  Limits limits{int64_t{1} << 53, -300, 16, 1e17, 160};
  // The option -c puts each document on one line, as Run needs. With -e a last output of null or
  // false would also count as failure, but every document here is a container.
  Run(limits, 400, "jq -e -c .");
}

}  // namespace
