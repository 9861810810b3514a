// Values: the inline and boxed forms, shared payloads copied on write, COM references, typed reads
// and the trace description.
#include "qiv/gui/base/values/val.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "qiv/gui/base/values/kvmap.h"
#include "plat/error.h"
#include "qiv/gui/base/testing/respawn.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivGuiBase::ValType;

// Checks values through their raw words and tags as well as their getters, because sharing and
// reuse of a payload show only there: equal words mean the same box or body, a changed word means
// a new one. Numbers are built around 2^55, the first integer that no longer fits inline, so
// multiples of this constant force a box. COM references are counted by a stub object, and the
// lifetime tests at the end run the other value and dictionary tests again in a child process
// under a leak checker.
const int64_t kTwo55 = int64_t{1} << 55;

// Takes the length from the string instead of searching for a terminator, so bytes after an
// embedded zero would be compared too.
std::string Text(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

// ---------------------------------------------------------------------------------------------------
// Integers

TEST(ValInt, InlineUpTo56BitsBoxedBeyondAndReadBackTheSame) {
  struct Case {
    int64_t value;
    unsigned tag;
  };
  // The limits are tested from both sides. 2^55 shifted left by 8 is 2^63, which would read back
  // as -2^55, so it has to be boxed, while 2^55 - 1 still keeps its sign.
  const Case cases[] = {
      {0, 0x02},
      {1, 0x02},
      {-1, 0x02},
      {kTwo55 - 1, 0x02},
      {-kTwo55, 0x02},
      {kTwo55, 0x72},
      {-kTwo55 - 1, 0x72},
      {std::numeric_limits<int64_t>::max(), 0x72},
      {std::numeric_limits<int64_t>::min(), 0x72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Val v;
    v.SetInt(static_cast<long long>(c.value));
    EXPECT_EQ(v.GetTag(), c.tag);
    EXPECT_EQ(v.GetType(), QivGuiBase::VAL_INT);
    EXPECT_EQ(v.GetInt(), c.value);
    // The expected value goes through the same conversion, since numbers such as 2^63 - 1 have no
    // exact double.
    EXPECT_EQ(v.GetFloat(), static_cast<double>(c.value));
    // The constructors take the same road.
    Val made(static_cast<long long>(c.value));
    EXPECT_EQ(made.GetTag(), c.tag);
    EXPECT_EQ(made.GetInt(), c.value);
  }
}

TEST(ValInt, SmallFormsAreAlwaysInline) {
  // The sign must be extended to 64 bits before the shift; the word is 0xFFFFFFFFFFFFFB02.
  EXPECT_EQ(Val(-5).GetWord(), (static_cast<uint64_t>(int64_t{-5}) << 8) | 0x02);
  EXPECT_EQ(Val(0xFFFFFFFFu).GetTag(), 0x02u);
  // An unsigned number is widened with zeros, so the highest one reads as 4294967295 and not as
  // -1.
  EXPECT_EQ(Val(0xFFFFFFFFu).GetInt(), 0xFFFFFFFFll);
  Val v;
  v.SetInt(std::numeric_limits<int>::min());
  EXPECT_EQ(v.GetTag(), 0x02u);
  EXPECT_EQ(v.GetInt(), std::numeric_limits<int>::min());
  // The suffix picks the overload for long, which goes through SetNumber, while the int overload
  // above builds its word directly.
  v.SetInt(7L);
  EXPECT_EQ(v.GetInt(), 7);
}

TEST(ValInt, CopiesShareTheBoxAndASharedBoxIsNeverOverwritten) {
  Val a(kTwo55 + 1);
  Val b = a;
  EXPECT_EQ(a.GetWord(), b.GetWord());  // one box, two holders

  // The box has a count of 2 here, so SetBoxed must create another one. Letting go of the old box
  // leaves b as its sole holder.
  a.SetInt(static_cast<long long>(kTwo55 + 2));
  EXPECT_NE(a.GetWord(), b.GetWord());
  EXPECT_EQ(a.GetInt(), kTwo55 + 2);
  EXPECT_EQ(b.GetInt(), kTwo55 + 1);  // the copy kept its value

  // Now a holds its box alone: the next big number goes into the same box.
  uint64_t word = a.GetWord();
  a.SetInt(static_cast<long long>(-kTwo55 - 7));
  // The word contains the address of the box, so an unchanged word shows that the number was
  // written in place.
  EXPECT_EQ(a.GetWord(), word);
  EXPECT_EQ(a.GetInt(), -kTwo55 - 7);
  EXPECT_EQ(b.GetInt(), kTwo55 + 1);

  // An inline number drops the box.
  a.SetInt(3);
  EXPECT_EQ(a.GetTag(), 0x02u);
  EXPECT_EQ(a.GetInt(), 3);
}

TEST(ValInt, AnIntegerBoxIsNotReusedForAFloatingPointNumber) {
  Val v(kTwo55 * 2);
  uint64_t word = v.GetWord();
  // The integer 2^56 sits in a box tagged 0x72 that v holds alone. The tag still has to match for
  // reuse, and a floating-point number asks for 0x73, so a new box is made.
  v.SetFloat(1.5);
  EXPECT_EQ(v.GetTag(), 0x73u);
  EXPECT_EQ(v.GetFloat(), 1.5);
  EXPECT_NE(v.GetWord() & 0xFF, word & 0xFF);
}

// ---------------------------------------------------------------------------------------------------
// Floating-point numbers

TEST(ValFloat, ZeroAndTinyPatternsInlineOthersBoxed) {
  struct Case {
    double value;
    unsigned tag;
  };
  // What counts is the bit pattern read as a signed integer, not the size of the number: 1.5 is
  // 0x3FF8000000000000 and is boxed, while the smallest denormal is 1 and stays inline.
  const Case cases[] = {
      {0.0, 0x03},
      {4.9406564584124654e-324, 0x03},  // the smallest denormal: bit pattern 1
      {1.5, 0x73},
      {-0.0, 0x73},  // the sign bit alone is far outside the inline range
      {-1.5, 0x73},
      {1e300, 0x73},
      {std::numeric_limits<double>::infinity(), 0x73},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Val v;
    v.SetFloat(c.value);
    EXPECT_EQ(v.GetTag(), c.tag);
    EXPECT_EQ(v.GetType(), QivGuiBase::VAL_FLOAT);
    double back = v.GetFloat();
    // Compares bytes because -0.0 == 0.0 holds and would hide a lost sign.
    EXPECT_EQ(std::memcmp(&back, &c.value, sizeof(back)), 0) << back;
  }
}

TEST(ValFloat, AnUnsharedBoxIsReusedASharedOneIsNot) {
  Val a;
  a.SetFloat(2.5);
  uint64_t word = a.GetWord();
  a.SetFloat(-3.25);
  // 2.5 and -3.25 both need a box, and nobody else holds the first one, so the second number lands
  // in it.
  EXPECT_EQ(a.GetWord(), word);
  EXPECT_EQ(a.GetFloat(), -3.25);

  // The second holder raises the count to 2; writing 8.0 in place now would change b as well.
  Val b = a;
  a.SetFloat(8.0);
  EXPECT_NE(a.GetWord(), b.GetWord());
  EXPECT_EQ(a.GetFloat(), 8.0);
  EXPECT_EQ(b.GetFloat(), -3.25);
}

TEST(ValFloat, NaNKeepsItsBits) {
  Val v;
  v.SetFloat(std::numeric_limits<double>::quiet_NaN());
  // A NaN is unequal even to itself, so EXPECT_EQ could not be used on the number.
  EXPECT_TRUE(std::isnan(v.GetFloat()));
}

TEST(ValFloat, OnlyFloatingPointReadsIntegers) {
  Val three(3);
  EXPECT_EQ(three.GetFloat(), 3.0);
  // 2^57 is boxed, which takes GetFloat through the integer box and not the inline form.
  Val big(kTwo55 * 4);
  EXPECT_EQ(big.GetFloat(), static_cast<double>(kTwo55 * 4));
  Val f;
  f.SetFloat(3.0);
  // The other direction is not converted: even a whole number such as 3.0 gives 0 when asked for
  // as an integer.
  EXPECT_EQ(f.GetInt(), 0);
}

TEST(ValNumber, SetNumberForAnotherTypeGivesNil) {
  // Only numbers have boxes: a big number tagged as a string must not be taken for a string body.
  for (ValType type : {QivGuiBase::VAL_STR, QivGuiBase::VAL_DIC, QivGuiBase::VAL_VEC, QivGuiBase::VAL_PIU,
                       QivGuiBase::VAL_BOOL}) {
    SCOPED_TRACE(type);
    // Starts from a string so that the refused call also has a payload to release on its way to
    // nil.
    Val v("text");
    v.SetNumber(type, 0x0123456789ABCDEFull);
    EXPECT_EQ(v.GetWord(), 0u);
    // A number small enough to sit inline is refused as well: the type is checked before the
    // range.
    v.SetNumber(type, 5);
    EXPECT_EQ(v.GetWord(), 0u);
  }
  Val v;
  // The bits are given as an unsigned number and read as a signed one. The two patterns differ by
  // 1 and fall on either side of the lower limit.
  v.SetNumber(QivGuiBase::VAL_INT, 0xFF80000000000000ull);  // -2^55: the lowest inline value
  EXPECT_EQ(v.GetTag(), 0x02u);
  EXPECT_EQ(v.GetInt(), -kTwo55);
  v.SetNumber(QivGuiBase::VAL_INT, 0xFF7FFFFFFFFFFFFFull);  // one below
  EXPECT_EQ(v.GetTag(), 0x72u);
  EXPECT_EQ(v.GetInt(), -kTwo55 - 1);
}

// ---------------------------------------------------------------------------------------------------
// Truth values, dates and nil

TEST(ValBool, FlagsAndForeignTypesReadFalse) {
  EXPECT_TRUE(Val(true).GetBool());
  EXPECT_FALSE(Val(false).GetBool());
  EXPECT_EQ(Val(true).GetWord(), 0x101u);
  // False is not the zero word: its tag keeps it apart from nil.
  EXPECT_EQ(Val(false).GetWord(), 0x001u);
  // No truth value is derived from other types, so a nonzero integer and a text both read as
  // false.
  EXPECT_FALSE(Val(1).GetBool());
  EXPECT_FALSE(Val("true").GetBool());
  EXPECT_FALSE(Val().GetBool());
  Val v;
  v.SetBool(true);
  EXPECT_EQ(v.GetType(), QivGuiBase::VAL_BOOL);
  EXPECT_TRUE(v.GetBool());
}

TEST(ValDate, PackedFieldsSitInTheirBitsAndReadBack) {
  packeddatetime when = {2024, 5, 17, 10, 30, 59};
  Val v;
  v.SetDate(when);
  EXPECT_EQ(v.GetTag(), 0x04u);
  // The tag 0x04 has none of the bits 0x70, so copying and clearing a date never goes near a
  // reference count.
  EXPECT_FALSE(v.IsBoxed());
  uint64_t w = v.GetWord();
  // The tag takes the lowest byte, so the year starts at bit 8 and the seconds fill the topmost
  // byte. The whole word is in use, and a wider field would not fit.
  EXPECT_EQ(static_cast<int16_t>((w >> 8) & 0xFFFF), 2024);
  EXPECT_EQ((w >> 24) & 0xFF, 5u);
  EXPECT_EQ((w >> 32) & 0xFF, 17u);
  EXPECT_EQ((w >> 40) & 0xFF, 10u);
  EXPECT_EQ((w >> 48) & 0xFF, 30u);
  EXPECT_EQ((w >> 56) & 0xFF, 59u);
  packeddatetime back = v.GetDate();
  EXPECT_EQ(std::memcmp(&back, &when, sizeof(when)), 0);

  // This 4 is an integer payload and has nothing to do with the type number of dates. The read
  // must give all zeros, not a date with the year 4.
  packeddatetime other = Val(4).GetDate();
  packeddatetime zero = {};
  EXPECT_EQ(std::memcmp(&other, &zero, sizeof(zero)), 0);
}

TEST(ValNil, IsTheAllZeroWordAndClearLeavesNil) {
  Val v;
  EXPECT_EQ(v.GetWord(), 0u);
  EXPECT_EQ(v.GetType(), QivGuiBase::VAL_NIL);
  v = Val("abc");
  v.Clear();
  EXPECT_EQ(v.GetWord(), 0u);
  // A second Clear meets the zero word and returns at once; nothing may be released twice.
  v.Clear();
  EXPECT_EQ(v.GetWord(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Strings, dictionaries and vectors

TEST(ValStr, SharesTheStringBodyAndCopiesAreIsolated) {
  AnsiStr s("hello");
  Val a(s);
  EXPECT_EQ(a.GetTag(), 0x75u);
  EXPECT_EQ(a.GetStr().GetStr(), s.GetStr());  // the same body, no copy of the text
  Val b = a;
  // The temporary selects the moving overload of SetStr, which takes over its reference. The value
  // b still holds the old body.
  a.SetStr(AnsiStr("other"));
  EXPECT_EQ(Text(b.GetStr()), "hello");
  EXPECT_EQ(Text(a.GetStr()), "other");

  // Changing a string taken from the value does not reach the value.
  AnsiStr taken = b.GetStr();
  // The body is shared with s and b at this point, so Append has to work on a private copy.
  taken.Append(" world");
  EXPECT_EQ(Text(b.GetStr()), "hello");
  EXPECT_EQ(Text(s), "hello");
  AnsiStr converted = b;
  EXPECT_EQ(Text(converted), "hello");
}

TEST(ValStr, FromCText) {
  Val v("abc");
  EXPECT_EQ(v.GetType(), QivGuiBase::VAL_STR);
  EXPECT_EQ(Text(v.GetStr()), "abc");
  const char* none = nullptr;
  // A typed null pointer selects the constructor for C text. The result is an empty string value,
  // not nil.
  Val empty(none);
  EXPECT_EQ(empty.GetType(), QivGuiBase::VAL_STR);
  EXPECT_EQ(Text(empty.GetStr()), "");
}

TEST(ValBoxes, NullBodiesReadAsEmptyValuesOfTheirType) {
  Val s(AnsiStr{});
  Val d(KVMap{});
  Val v(Array<Val>{});
  // With a null pointer as payload, the word consists of the tag alone.
  EXPECT_EQ(s.GetWord(), 0x75u);
  EXPECT_EQ(d.GetWord(), 0x77u);
  EXPECT_EQ(v.GetWord(), 0x78u);
  EXPECT_EQ(s.GetType(), QivGuiBase::VAL_STR);
  EXPECT_EQ(s.GetStr().GetLen(), 0u);
  EXPECT_STREQ(s.GetStr().GetStr(), "");
  EXPECT_FALSE(d.GetDic().IsValid());
  EXPECT_EQ(d.GetDic().GetKeys().GetCount(), 0u);
  EXPECT_EQ(v.GetVec().GetCount(), 0u);
  // Copying goes through Link with a null payload, which must return before it touches a count.
  Val copy = s;
  EXPECT_EQ(copy.GetWord(), 0x75u);
  Val n;
  n.SetNumber(QivGuiBase::VAL_INT, 0);
  EXPECT_EQ(n.GetInt(), 0);
}

TEST(ValTypes, ReadingAsAnotherTypeGivesTheEmptyValue) {
  KVMap dic;
  dic.Set("k", Val(1));
  Array<Val> vec;
  vec.Append(Val(2));
  // Both forms of the integer are included, since the boxed one carries a pointer that a getter
  // for another type must not follow.
  const Val values[] = {Val(), Val(true), Val(5), Val(kTwo55 * 2), Val("s"), Val(dic), Val(vec)};
  for (const Val& v : values) {
    SCOPED_TRACE(Text(v.GetInfo()));
    ValType t = v.GetType();
    if (t != QivGuiBase::VAL_STR) {
      EXPECT_EQ(v.GetStr().GetLen(), 0u);
    }
    if (t != QivGuiBase::VAL_DIC) {
      EXPECT_FALSE(v.GetDic().IsValid());
    }
    if (t != QivGuiBase::VAL_VEC) {
      EXPECT_EQ(v.GetVec().GetCount(), 0u);
    }
    if (t != QivGuiBase::VAL_INT) {
      EXPECT_EQ(v.GetInt(), 0);
    }
    // Integers are left out here because GetFloat reads them as numbers.
    if (t != QivGuiBase::VAL_INT && t != QivGuiBase::VAL_FLOAT) {
      EXPECT_EQ(v.GetFloat(), 0.0);
    }
    if (t != QivGuiBase::VAL_BOOL) {
      EXPECT_FALSE(v.GetBool());
    }
    if (t != QivGuiBase::VAL_PIU) {
      EXPECT_EQ(v.GetPIU(), nullptr);
    }
  }
  // A dictionary and a string are both boxed pointers, so the tag alone keeps one body from being
  // read as the other.
  EXPECT_EQ(Val(dic).GetStr().GetLen(), 0u);
  EXPECT_FALSE(Val("x").GetDic().IsValid());
}

TEST(ValDic, ACopyIsIsolatedFromChangesThroughTheOther) {
  KVMap d;
  d.Set("a", Val(1));
  Val v(d);
  Val copy = v;
  KVMap changed = v.GetDic();
  // The body is still shared with v, copy and d, so the first Set must give changed a body of its
  // own. Written in place, the 2 would show up in all of them.
  changed.Set("a", Val(2)).Set("b", Val(3));
  EXPECT_EQ(v.GetDic().Get("a").GetInt(), 1);
  EXPECT_FALSE(v.GetDic().Has("b"));
  EXPECT_EQ(copy.GetDic().Get("a").GetInt(), 1);
  EXPECT_EQ(d.Get("a").GetInt(), 1);
  EXPECT_EQ(changed.Get("a").GetInt(), 2);

  // The original dictionary changed after the value was made: the value keeps what it got.
  d.Set("c", Val(4));
  EXPECT_FALSE(v.GetDic().Has("c"));
}

TEST(ValVec, ACopyIsIsolatedFromChangesThroughTheOther) {
  Array<Val> items;
  items.Append(Val("x"));
  Val v(items);
  EXPECT_EQ(v.GetTag(), 0x78u);
  // Goes through the conversion operator, which hands out the same shared body as GetVec.
  Array<Val> taken = v;
  taken.Append(Val(2));
  taken.Get(0) = Val("changed");  // the append already made taken's body private
  EXPECT_EQ(v.GetVec().GetCount(), 1u);
  EXPECT_EQ(Text(v.GetVec().Get(0).GetStr()), "x");
  EXPECT_EQ(Text(items.Get(0).GetStr()), "x");

  Val w;
  w = taken;  // assignment of a vector
  EXPECT_EQ(w.GetVec().GetCount(), 2u);
  EXPECT_EQ(Text(w.GetVec().Get(0).GetStr()), "changed");
}

TEST(ValVec, NestedValuesLiveAsLongAsTheirLastHolder) {
  Val outer;
  {
    // The locals give back their references at the end of this block; from then on outer alone
    // keeps the vector, and through it the dictionary and the boxed number.
    Array<Val> inner;
    KVMap dic;
    dic.Set("s", Val("deep text"));
    inner.Append(Val(dic));
    inner.Append(Val(kTwo55 * 3));
    outer.SetVec(inner);
  }
  Array<Val> back = outer.GetVec();
  // Now back is the last holder. Clearing outer may lower the count of the body but must not
  // destroy the elements.
  outer.Clear();
  ASSERT_EQ(back.GetCount(), 2u);
  EXPECT_EQ(Text(back.Get(0).GetDic().Get("s").GetStr()), "deep text");
  EXPECT_EQ(back.Get(1).GetInt(), kTwo55 * 3);
}

// ---------------------------------------------------------------------------------------------------
// Assignment

TEST(ValAssign, ToItselfKeepsThePayloadAlive) {
  // The boxed values here are sole holders of their payloads, so a release that comes before the
  // matching link would free the payload at once.
  Val values[] = {Val("only holder"), Val(kTwo55 * 5), Val(KVMap().Set("k", Val(1))), Val(true)};
  for (Val& v : values) {
    uint64_t word = v.GetWord();
    const Val& same = v;
    // Copy assignment has no check for the same object. It relies on linking first, which takes
    // the count from 1 to 2 and back to 1.
    v = same;
    EXPECT_EQ(v.GetWord(), word);
    // A setter fed with the value's own payload.
    if (v.GetType() == QivGuiBase::VAL_STR) v.SetStr(v.GetStr());
    if (v.GetType() == QivGuiBase::VAL_DIC) v.SetDic(v.GetDic());
    EXPECT_EQ(v.GetWord(), word);
  }
  EXPECT_EQ(Text(values[0].GetStr()), "only holder");
  EXPECT_EQ(values[1].GetInt(), kTwo55 * 5);
  EXPECT_EQ(values[2].GetDic().Get("k").GetInt(), 1);
}

TEST(ValAssign, MoveLeavesNilBehind) {
  Val a("moved");
  Val b(std::move(a));
  EXPECT_EQ(a.GetWord(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
  EXPECT_EQ(Text(b.GetStr()), "moved");
  Val c;
  c = std::move(b);
  EXPECT_EQ(b.GetWord(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(Text(c.GetStr()), "moved");
  Val& alias = c;
  // Here the check for the same object is essential: without it the word would be set to zero and
  // the string released.
  c = std::move(alias);
  EXPECT_EQ(Text(c.GetStr()), "moved");
}

TEST(ValAssign, ChangingTypeReleasesTheOldPayload) {
  AnsiStr s("shared");
  // The value passes through a shared string, an inline integer, a boxed number, a truth value and
  // a dictionary that holds the string again. Each step must give back exactly what the one before
  // had taken.
  Val v(s);
  v.SetInt(4);
  v.SetFloat(1.5);
  v.SetBool(true);
  v = Val(KVMap().Set("x", Val(s)));
  v.Clear();
  // The local string still has its own reference; one release too many above would have freed the
  // body it reads here.
  EXPECT_EQ(Text(s), "shared");
}

// ---------------------------------------------------------------------------------------------------
// COM objects

class CountingUnknown : public IUnknown {
 public:
  // Refuses every interface and clears the result, as COM expects of a failed query.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The returned count includes one reference for the creator. Nothing is deleted at zero, so the
  // object can live on the stack and its counters can be read after the last holder is gone.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++addRefs - releases + 1); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(addRefs - ++releases + 1); }
  virtual ~CountingUnknown() = default;

  int addRefs = 0;
  int releases = 0;
};

TEST(ValPIU, EachHolderAddsOneReferenceAndReleasesItOnce) {
  CountingUnknown object;
  {
    Val a;
    a.SetPIU(&object);
    EXPECT_EQ(a.GetTag(), 0x76u);
    EXPECT_EQ(a.GetPIU(), &object);
    EXPECT_EQ(object.addRefs, 1);
    {
      Val b = a;
      EXPECT_EQ(object.addRefs, 2);
      EXPECT_EQ(object.releases, 0);
      Val c;
      c = b;
      EXPECT_EQ(object.addRefs, 3);
      // Assignment adds the new reference before it releases the old one, so both counters move
      // although the object stays the same.
      c = b;  // the same object again: one more reference, the old one given back
      EXPECT_EQ(object.addRefs, 4);
      EXPECT_EQ(object.releases, 1);
    }
    // Leaving the block destroys b and c, which adds two releases to the one from the repeated
    // assignment.
    EXPECT_EQ(object.releases, 3);
    EXPECT_EQ(object.addRefs, 4);
  }
  EXPECT_EQ(object.releases, 4);
}

TEST(ValPIU, ContainersReleaseTheirObjects) {
  CountingUnknown object;
  {
    Val held;
    held.SetPIU(&object);
    Array<Val> vec;
    vec.Append(held);
    KVMap dic;
    dic.Set("obj", held);
    Val all(dic);
    // The three references belong to held, the vector's element and the dictionary's entry. The
    // value all shares the dictionary's body and adds none to the object.
    EXPECT_EQ(object.addRefs, 3);
    // Replacing the object with a number releases the reference of held alone; the containers keep
    // theirs.
    held.SetInt(1);
    EXPECT_EQ(object.releases, 1);
  }
  EXPECT_EQ(object.releases, 3);
  EXPECT_EQ(object.addRefs, 3);

  CountingUnknown other;
  Val v;
  v.SetPIU(&object);
  v.SetPIU(&other);
  // The fourth release comes from replacing one object by another in the same value.
  EXPECT_EQ(object.releases, 4);
  v.Clear();
  EXPECT_EQ(other.releases, 1);
  v.SetPIU(nullptr);
  // A null object is still a value of the COM type, not nil, and there is nothing to call AddRef
  // on.
  EXPECT_EQ(v.GetWord(), 0x76u);
  EXPECT_EQ(v.GetPIU(), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Descriptions

TEST(ValInfo, DescribesEachType) {
  CountingUnknown object;
  Val piu;
  piu.SetPIU(&object);
  char pointer[32];
  // The expected text has 16 uppercase hexadecimal digits with leading zeros. It is built by hand
  // because the C library's own %p differs between platforms.
  snprintf(pointer, sizeof(pointer), "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&object)));

  KVMap dic;
  dic.Set("a", Val(1)).Set("b", Val(2));
  Array<Val> vec;
  vec.Append(Val(1));
  vec.Append(Val(2));
  vec.Append(Val(3));
  Val f;
  f.SetFloat(1.5);
  Val zero;
  zero.SetFloat(0.0);
  Val when;
  when.SetDate(packeddatetime{2024, 5, 17, 10, 30, 59});
  Val early;
  early.SetDate(packeddatetime{1753, 1, 2, 0, 0, 0});

  struct Case {
    Val value;
    std::string info;
  };
  // Lengths count the bytes before escaping: the text with quotes and a backslash has 14, although
  // its preview shows three more for the escapes.
  const Case cases[] = {
      {Val(), "VAL_NIL"},
      {Val(true), "VAL_BOOL: true"},
      {Val(false), "VAL_BOOL: false"},
      {Val(7), "VAL_INT: 7"},
      {Val(-kTwo55 - 1), "VAL_INT: -36028797018963969"},
      {f, "VAL_FLOAT: 1.500000"},
      {zero, "VAL_FLOAT: 0.000000"},
      {when, "VAL_DATE: 2024-05-17T10:30:59"},
      {early, "VAL_DATE: 1753-01-02T00:00:00"},
      {Val("hello"), "VAL_STR: len 5 \"hello\")"},
      {Val(""), "VAL_STR: len 0 \"\")"},
      {Val("say \"hi\" \\ bye"), "VAL_STR: len 14 \"say \\\"hi\\\" \\\\ bye\")"},
      {Val(dic), "VAL_DIC: len 2"},
      {Val(KVMap{}), "VAL_DIC: len 0"},
      {Val(vec), "VAL_VEC: len 3"},
      {piu, std::string("VAL_PIU: ") + pointer},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.value.GetInfo()), c.info);
}

TEST(ValInfo, LongStringsShowTheFirst32BytesAndTheWholeLength) {
  std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";  // 40 bytes
  ASSERT_EQ(text.size(), 40u);
  // The 32 bytes are the ten digits and the letters a to v; the length still reports all 40.
  EXPECT_EQ(Text(Val(text.c_str()).GetInfo()), "VAL_STR: len 40 \"0123456789abcdefghijklmnopqrstuv\")");
  // The cut counts bytes: a quote inside the 32 bytes is escaped, one after them is not shown.
  std::string quoted = std::string(31, 'q') + "\"\"tail";
  EXPECT_EQ(Text(Val(quoted.c_str()).GetInfo()), "VAL_STR: len 37 \"" + std::string(31, 'q') + "\\\"\")");
}

TEST(ValInfo, TypeNames) {
  const char* names[] = {"VAL_NIL", "VAL_BOOL", "VAL_INT", "VAL_FLOAT", "VAL_DATE",
                         "VAL_STR", "VAL_PIU",  "VAL_DIC", "VAL_VEC"};
  for (unsigned i = 0; i < 9; ++i) {
    QivGuiBase::AnsiSubStr name = QivGuiBase::ValType2Str(static_cast<ValType>(i));
    EXPECT_EQ(std::string(name, name.GetLen()), names[i]);
  }
  // 9 is the first number past the table; 0x80 and 0x8F can come out of the type mask of a word,
  // and 1000 lies beyond it.
  for (unsigned other : {9u, 0x80u, 0x8Fu, 1000u}) {
    QivGuiBase::AnsiSubStr name = QivGuiBase::ValType2Str(static_cast<ValType>(other));
    EXPECT_EQ(std::string(name, name.GetLen()), "VAL_???");
  }
}

// ---------------------------------------------------------------------------------------------------
// Comparison of strings with values

TEST(ValCompare, StringInequalityWithTheValuesString) {
  struct Case {
    const char* text;
    Val value;
    bool different;
  };
  // The number 5 is not turned into text for the comparison: it counts as empty, so it differs
  // from "5" and equals "".
  const Case cases[] = {
      {"abc", Val("abc"), false},
      {"abc", Val("abd"), true},
      {"abc", Val("ab"), true},
      {"", Val(""), false},
      {"", Val(AnsiStr{}), false},
      {"", Val(5), false},  // not a string: compares as the empty text
      {"5", Val(5), true},
      {"", Val(KVMap{}), false},
      {"x", Val(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AnsiStr(c.text) != c.value, c.different);
  }
  // Byte comparison, case included.
  EXPECT_TRUE(AnsiStr("abc") != Val("ABC"));
}

// ---------------------------------------------------------------------------------------------------
// Threads

TEST(ValThreads, CopiesOfOnePayloadOnManyThreads) {
  Val shared("shared between threads");
  Val number(kTwo55 * 9);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads share both values by reference but only copy from them. Their words stay
    // unchanged, and just the counts of the payloads are contended.
    threads.emplace_back([&shared, &number] {
      for (int i = 0; i < 20000; ++i) {
        Val a = shared;
        Val b = number;
        Val c = a;
        // Gives back one reference early; those of a and b go at the end of the round.
        c.Clear();
      }
    });
  }
  // All copies must be gone before the values are read and changed below.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Text(shared.GetStr()), "shared between threads");
  // The box is held by this value alone again, so it is overwritten in place.
  uint64_t word = number.GetWord();
  number.SetInt(static_cast<long long>(kTwo55 * 10));
  // Reuse requires a count of exactly 1. A single lost decrement among the 80000 rounds would
  // leave it higher and force a new box with another word.
  EXPECT_EQ(number.GetWord(), word);
}

// ---------------------------------------------------------------------------------------------------
// Lifetimes: with the particle pools switched off every box and body comes from the C heap, so the
// leak checker of the sanitizer build sees any payload that is never released.

#if defined(__SANITIZE_ADDRESS__)
#define QIV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Stands in an #if of its own because a preprocessor without __has_feature could not parse the
// call, even behind a defined() test on the same line.
#define QIV_LEAK_CHECKED 1
#endif
#endif

TEST(ValLifetime, NoPayloadOutlivesItsHolders) {
#ifndef QIV_LEAK_CHECKED
  GTEST_SKIP() << "needs the leak checker of the sanitizer build";
#else
  // The child runs this same program, so a guard is needed against starting children from a child.
  if (respawn::InChild()) GTEST_SKIP() << "runs the other tests in a child";
  // The part after the minus leaves out this suite, and with it the test that leaks on purpose.
  respawn::Result r = respawn::Run("Val*:KVMap*:-ValLifetime.*", {}, {"PARTICLEREPLACEMENT=1"});
  // A failed test in the child changes the exit status too, so its output is attached for the
  // reader.
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(r.output.find("LeakSanitizer"), std::string::npos) << r.output;

  // The check itself sees a box that nobody releases: with the pools switched off, and so in every
  // program of the sanitizer build, which leaves the pools unused unless asked for them.
  for (const char* setting : {"PARTICLEREPLACEMENT=1", "PARTICLEREPLACEMENT"}) {
    // A control run: a clean result above means something only if a known leak is really reported
    // under the same settings.
    respawn::Result leak = respawn::Run("ValLifetime.LeakedBoxInChild", {}, {setting});
    EXPECT_NE(leak.exitStatus, 0) << setting << "\n" << leak.output;
    EXPECT_NE(leak.output.find("LeakSanitizer"), std::string::npos) << setting << "\n" << leak.output;
  }
#endif
}

TEST(ValLifetime, LeakedBoxInChild) {
  if (!respawn::InChild()) GTEST_SKIP() << "only in the child of NoPayloadOutlivesItsHolders";
  // A value that is never destroyed: its box stays allocated.
  alignas(Val) static unsigned char place[sizeof(Val)];
  // Placement new leaves destruction to the caller, and nobody does it, so the count stays at 1.
  // The word holds the address shifted by 8 bits, which the leak checker does not recognise as a
  // pointer to the box.
  new (place) Val(kTwo55 * 11);
}

}  // namespace
