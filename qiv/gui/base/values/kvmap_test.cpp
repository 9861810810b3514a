// Dictionaries: insertion order, the hash buckets, shared bodies copied on write, and size.
#include "qiv/gui/base/values/kvmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/gui/base/testing/respawn.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

std::string Text(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

std::vector<std::string> Keys(const KVMap& map) {
  std::vector<std::string> keys;
  const Array<AnsiStr>& array = map.GetKeys();
  // The array is shared with the dictionary: read it through a copy, as Get may make room.
  Array<AnsiStr> copy = array;
  for (unsigned i = 0; i < copy.GetCount(); ++i) keys.push_back(Text(copy.Get(static_cast<int>(i))));
  return keys;
}

TEST(KVMapOrder, KeysKeepTheirFirstPositionAndTakeTheLastValue) {
  KVMap map;
  map.Set("b", Val(1)).Set("a", Val(2)).Set("c", Val(3)).Set("a", Val(4));
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(map.Get("a").GetInt(), 4);
  EXPECT_EQ(map.Get("b").GetInt(), 1);
  EXPECT_EQ(map.Get("c").GetInt(), 3);
  Array<Val> values = map.GetValues();
  ASSERT_EQ(values.GetCount(), 3u);
  EXPECT_EQ(values.Get(0).GetInt(), 1);
  EXPECT_EQ(values.Get(1).GetInt(), 4);
  EXPECT_EQ(values.Get(2).GetInt(), 3);
}

// Members set at once follow the same rules as members set one by one: first place, last value,
// and every key found through its bucket, also where several share one.
TEST(KVMapOrder, MembersSetAtOnceAreStoredAsOneByOne) {
  const char* names[] = {"b", "a", "n", "c", "a", "", "t", "n"};
  constexpr unsigned kCount = sizeof names / sizeof names[0];
  AnsiStr keys[kCount];
  Val values[kCount];
  KVMap single;
  for (unsigned i = 0; i < kCount; ++i) {
    keys[i] = names[i];
    values[i] = Val(static_cast<int>(i));
    single.Set(names[i], Val(static_cast<int>(i)));
  }
  KVMap map;
  map.Set("old", Val(99));
  ASSERT_TRUE(map.SetEntries(keys, values, kCount));
  EXPECT_EQ(Keys(map), Keys(single));
  EXPECT_FALSE(map.Has("old")) << "the content is replaced";
  for (const char* name : names) EXPECT_EQ(map.Get(name).GetInt(), single.Get(name).GetInt()) << name;
  for (unsigned i = 0; i < kCount; ++i) EXPECT_TRUE(keys[i].IsInvalid()) << "taken over: " << i;
  map.Set("z", Val(1));
  EXPECT_EQ(map.Get("z").GetInt(), 1);
  EXPECT_EQ(map.Get("n").GetInt(), 7);
  ASSERT_TRUE(map.SetEntries(nullptr, nullptr, 0));
  EXPECT_FALSE(map.IsValid());
}

TEST(KVMapHash, BucketsFollowTheSignedByteHash) {
  struct Case {
    const char* key;
    unsigned hash;
    unsigned bucket;
  };
  // Worked by hand: h = h * 31 + signed byte, 32-bit wrap-around; bucket = h mod 13.
  const Case cases[] = {
      {"", 0, 0},
      {"a", 97, 6},                     // 97 = 7 * 13 + 6
      {"ab", 3105, 11},                 // 97 * 31 + 98
      {"\xFF" "a", 66, 1},              // -1 * 31 + 97: the byte 0xFF counts as -1
      {"\x80\x80", 0xFFFFF000u, 8},     // -128 * 31 - 128 = -4096, wrapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(AnsiStr(c.key).GetHash(), c.hash);
    EXPECT_EQ(KVMap::GetBucket(AnsiStr(c.key)), c.bucket);
  }
}

TEST(KVMapHash, KeysSharingABucketAreAllFound) {
  // "a" (97) and "t" (116) differ by 19, "a" and "n" (110) by 13: "a" and "n" share bucket 6.
  ASSERT_EQ(KVMap::GetBucket("a"), KVMap::GetBucket("n"));
  std::vector<std::string> same;
  for (char c = '!'; c <= '~'; ++c) {
    std::string key(1, c);
    if (KVMap::GetBucket(key.c_str()) == KVMap::GetBucket("a")) same.push_back(key);
  }
  ASSERT_GE(same.size(), 5u);
  KVMap map;
  for (size_t i = 0; i < same.size(); ++i) map.Set(same[i].c_str(), Val(static_cast<int>(i)));
  for (size_t i = 0; i < same.size(); ++i) {
    SCOPED_TRACE(same[i]);
    EXPECT_TRUE(map.Has(same[i].c_str()));
    EXPECT_EQ(map.Get(same[i].c_str()).GetInt(), static_cast<int>(i));
  }
  // A key of the same bucket that was never set is absent.
  std::string absent;
  for (char c = 'a'; c <= 'z' && absent.empty(); ++c) {
    std::string key = std::string("zz") + c;
    if (KVMap::GetBucket(key.c_str()) == KVMap::GetBucket("a")) absent = key;
  }
  ASSERT_FALSE(absent.empty());
  EXPECT_FALSE(map.Has(absent.c_str()));
  EXPECT_EQ(map.GetPtr(absent.c_str()), nullptr);
}

TEST(KVMapHash, NegativeBytesFindTheirBucket) {
  KVMap map;
  map.Set("\xFF" "a", Val(1)).Set("\xC3\xA9t\xC3\xA9", Val(2));
  EXPECT_EQ(map.Get("\xFF" "a").GetInt(), 1);
  EXPECT_EQ(map.Get("\xC3\xA9t\xC3\xA9").GetInt(), 2);
  EXPECT_FALSE(map.Has("\xFF" "b"));
}

TEST(KVMapKeys, CaseMatters) {
  KVMap map;
  map.Set("Key", Val(1)).Set("key", Val(2));
  EXPECT_EQ(map.GetKeys().GetCount(), 2u);
  EXPECT_EQ(map.Get("Key").GetInt(), 1);
  EXPECT_EQ(map.Get("key").GetInt(), 2);
  EXPECT_FALSE(map.Has("KEY"));
  EXPECT_FALSE(map.Has("ke"));
  EXPECT_FALSE(map.Has("keys"));
}

TEST(KVMapEmpty, AnEmptyDictionaryAnswersAbsentEverywhere) {
  KVMap map;
  EXPECT_FALSE(map.IsValid());
  EXPECT_EQ(map.GetKeys().GetCount(), 0u);
  EXPECT_EQ(map.GetValues().GetCount(), 0u);
  EXPECT_EQ(&map.GetKeys(), &KVMap().GetKeys());  // one shared empty array
  EXPECT_EQ(map.GetPtr("x"), nullptr);
  EXPECT_EQ(map.Get("x").GetType(), QivGuiBase::VAL_NIL);
  EXPECT_FALSE(map.Has("x"));
  EXPECT_FALSE(map.Has(""));
}

TEST(KVMapEmpty, TheEmptyKeyIsAKey) {
  KVMap map;
  map.Set("", Val("empty"));
  EXPECT_TRUE(map.IsValid());
  EXPECT_TRUE(map.Has(""));
  EXPECT_TRUE(map.Has(AnsiStr()));  // a null key is the empty text
  EXPECT_EQ(Text(map.Get(AnsiStr()).GetStr()), "empty");
  EXPECT_EQ(Keys(map), std::vector<std::string>{""});
}

TEST(KVMapLookup, GetPtrPointsAtTheStoredValue) {
  KVMap map;
  map.Set("a", Val("alpha")).Set("b", Val(2));
  const Val* p = map.GetPtr("a");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Text(p->GetStr()), "alpha");
  EXPECT_EQ(map.GetPtr("c"), nullptr);
  // Get gives a copy: changing it leaves the stored value alone.
  Val got = map.Get("b");
  got.SetInt(99);
  EXPECT_EQ(map.Get("b").GetInt(), 2);
  // A nil value is stored and found.
  map.Set("nil", Val());
  EXPECT_TRUE(map.Has("nil"));
  ASSERT_NE(map.GetPtr("nil"), nullptr);
}

TEST(KVMapShare, ACopyIsIsolatedFromLaterChanges) {
  KVMap original;
  original.Set("x", Val(1)).Set("y", Val("why"));
  KVMap copy = original;
  copy.Set("x", Val(10)).Set("z", Val(3));
  EXPECT_EQ(original.Get("x").GetInt(), 1);
  EXPECT_FALSE(original.Has("z"));
  EXPECT_EQ(Keys(original), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(Keys(copy), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(copy.Get("x").GetInt(), 10);

  // And the other way round.
  KVMap second;
  second = original;
  original.Set("y", Val("changed"));
  EXPECT_EQ(Text(second.Get("y").GetStr()), "why");
  EXPECT_EQ(Text(original.Get("y").GetStr()), "changed");

  // A copy taken of the values array does not follow later changes either.
  Array<Val> values = original.GetValues();
  original.Set("x", Val(5));
  EXPECT_EQ(values.Get(0).GetInt(), 1);
}

TEST(KVMapShare, AValueOfTheDictionaryStoredInItselfIsASnapshot) {
  KVMap map;
  map.Set("a", Val(1));
  map.Set("self", Val(map));
  KVMap inner = map.Get("self").GetDic();
  EXPECT_EQ(Keys(inner), std::vector<std::string>{"a"});
  EXPECT_EQ(Keys(map), (std::vector<std::string>{"a", "self"}));
  // A value taken out of the dictionary and put back under another key.
  map.Set("copy", *map.GetPtr("a"));
  EXPECT_EQ(map.Get("copy").GetInt(), 1);
}

TEST(KVMapClear, ClearEmptiesOnlyThisHolder) {
  KVMap map;
  map.Set("k", Val(1));
  KVMap other = map;
  map.Clear();
  EXPECT_FALSE(map.IsValid());
  EXPECT_EQ(map.GetKeys().GetCount(), 0u);
  EXPECT_TRUE(other.Has("k"));
  map.Set("new", Val(2));
  EXPECT_EQ(Keys(map), std::vector<std::string>{"new"});
  KVMap moved(std::move(other));
  EXPECT_TRUE(moved.Has("k"));
  EXPECT_FALSE(other.IsValid());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
}

// Cost: each key's bucket holds about a thirteenth of the keys, so a lookup compares n / 13 keys and
// filling a dictionary of n keys compares about n * n / 26.
TEST(KVMapSize, TenThousandKeys) {
  const int n = 10000;
  KVMap map;
  for (int i = 0; i < n; ++i) map.Set(("key" + std::to_string(i)).c_str(), Val(i));
  ASSERT_EQ(map.GetKeys().GetCount(), static_cast<unsigned>(n));
  ASSERT_EQ(map.GetValues().GetCount(), static_cast<unsigned>(n));
  // Every one found with its value, in insertion order.
  Array<AnsiStr> keys = map.GetKeys();
  for (int i = 0; i < n; ++i) {
    std::string key = "key" + std::to_string(i);
    ASSERT_EQ(map.Get(key.c_str()).GetInt(), i) << key;
    ASSERT_EQ(Text(keys.Get(i)), key);
  }
  EXPECT_FALSE(map.Has("key10000"));
  // Setting existing keys again adds nothing.
  for (int i = 0; i < n; i += 7) map.Set(("key" + std::to_string(i)).c_str(), Val(-i));
  EXPECT_EQ(map.GetKeys().GetCount(), static_cast<unsigned>(n));
  EXPECT_EQ(map.Get("key7").GetInt(), -7);
  EXPECT_EQ(map.Get("key8").GetInt(), 8);
  // All buckets are used.
  std::vector<int> perBucket(KVMap::kBuckets, 0);
  for (int i = 0; i < n; ++i) ++perBucket[KVMap::GetBucket(keys.Get(i))];
  for (unsigned b = 0; b < KVMap::kBuckets; ++b) EXPECT_GT(perBucket[b], n / 13 / 2) << b;
}

TEST(KVMapValues, NestedDictionariesAndVectors) {
  KVMap inner;
  inner.Set("leaf", Val("green"));
  Array<Val> list;
  list.Append(Val(inner));
  list.Append(Val(1));
  KVMap outer;
  outer.Set("list", Val(list)).Set("inner", Val(inner));
  inner.Set("leaf", Val("brown"));
  EXPECT_EQ(Text(outer.Get("inner").GetDic().Get("leaf").GetStr()), "green");
  Array<Val> back = outer.Get("list").GetVec();
  ASSERT_EQ(back.GetCount(), 2u);
  EXPECT_EQ(Text(back.Get(0).GetDic().Get("leaf").GetStr()), "green");
  EXPECT_EQ(Text(Val(outer).GetInfo()), "VAL_DIC: len 2");
}

#if defined(__SANITIZE_ADDRESS__)
#define QIV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QIV_LEAK_CHECKED 1
#endif
#endif

// With the particle pools switched off every body comes from the C heap, where the leak checker of
// the sanitizer build sees any body, array or value that is never released.
TEST(KVMapLifetime, NoBodyOutlivesItsHolders) {
#ifndef QIV_LEAK_CHECKED
  GTEST_SKIP() << "needs the leak checker of the sanitizer build";
#else
  if (respawn::InChild()) GTEST_SKIP() << "runs the other tests in a child";
  respawn::Result r = respawn::Run("KVMap*:-KVMapLifetime.*", {}, {"PARTICLEREPLACEMENT=1"});
  EXPECT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(r.output.find("LeakSanitizer"), std::string::npos) << r.output;
#endif
}

}  // namespace
