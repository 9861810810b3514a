// Identity translation of field references through a table of scopes, the tables written as the
// desktop client sends them (JSON).
#include <gtest/gtest.h>

#include <string>

#include "qiv/etc/tp/QivTP.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivTP::CustomXmlIdentities;
using QivTP::CustomXmlScope;

namespace {

std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

KVMap Table(const char* json) {
  Val value;
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(AnsiStr(json), value, error)) {
    ADD_FAILURE() << json << ": " << S(error);
    return KVMap();
  }
  return value.GetDic();
}

struct Outcome {
  std::string result;
  unsigned changes;
  unsigned position;
};

Outcome Translated(const CustomXmlIdentities& identities, const std::string& text, unsigned position, unsigned end) {
  unsigned changes = 0;
  AnsiStr result = identities.Translate(AnsiStr(text.c_str()), position, end, changes);
  return {S(result), changes, position};
}

Outcome Translated(const char* table, const std::string& text) {
  CustomXmlIdentities identities(Table(table));
  return Translated(identities, text, 0, static_cast<unsigned>(text.size()));
}

std::string Repeat(const std::string& piece, unsigned count, const std::string& separator) {
  std::string out;
  for (unsigned i = 0; i < count; ++i) out += (i ? separator : "") + piece;
  return out;
}

}  // namespace

TEST(CustomXmlIdentities, TranslationTable) {
  struct Row {
    const char* table;
    const char* text;
    const char* result;
    unsigned changes;
  };
  const Row rows[] = {
      {R"({"_":{"A":"B","C":3}})", "A_C", "B_C", 1},
      {R"({"_":{"A":"B","C":3}})", "A_D", "", 0},
      {R"({"S":{"1":"2"}})", "S_1", "2", 1},
      {R"({"S":{"1":5}})", "S_1", "S_1", 0},
      {R"({"S":{"1":"2"}})", "SX_1", "", 0},
      {R"({"S":{"1":"2"}})", "S_", "", 0},
      {R"({"S":{"1":"2"}})", "S", "", 0},
      {R"({})", "A", "", 0},
      // A head must end at the end of the reference or on a "_".
      {R"({"_":{"A":"B"}})", "AB", "", 0},
      {R"({"_":{"A":"B"}})", "A_", "", 0},
      // Replaced heads lose the scope key, kept ones keep it; every replacement is counted.
      {R"({"Comp":{"1001":"2002","7":0},"_":{"1":0,"17":"18"}})", "Comp_1001_1_17", "2002_1_18", 2},
      {R"({"Comp":{"1001":"2002","7":0},"_":{"1":0,"17":"18"}})", "Comp_7_1_17", "Comp_7_1_18", 1},
      {R"({"Comp":{"1001":"2002","7":0},"_":{"1":0,"17":"18"}})", "Comp_7_1", "Comp_7_1", 0},
      // A scope's key followed by a component of the default scope.
      {R"({"_":{"A":0},"K":{"B":0}})", "A_K_B", "A_K_B", 0},
      // Without any change the first complete translation is the result; a later changing one wins.
      {R"({"_":{"A":0,"B":0,"A_B":"Z"}})", "A_B", "Z", 1},
      {R"({"_":{"A":0,"B":0,"A_B":7}})", "A_B", "A_B", 0},
      // The first changing translation in scope order wins.
      {R"({"_":{"S":0,"1":"X"},"S":{"1":"Y"}})", "S_1", "S_X", 1},
      {R"({"S":{"1":"Y"},"_":{"S":0,"1":"X"}})", "S_1", "Y", 1},
      // A replacement whose remainder cannot be covered neither ends the search nor counts: the
      // later complete one that changes something is found.
      {R"({"_":{"A":0,"B_C":0,"A_B":"Q","A_B_C":"R"}})", "A_B_C", "R", 1},
      {R"({"_":{"A":0,"B_C":0,"A_B":"","A_B_C":"R"}})", "A_B_C", "R", 1},
      // A head replaced by an empty text gives no translation through it.
      {R"({"_":{"A":""}})", "A", "", 0},
  };
  for (const Row& row : rows) {
    Outcome out = Translated(row.table, row.text);
    EXPECT_EQ(out.result, row.result) << row.table << " " << row.text;
    EXPECT_EQ(out.changes, row.changes) << row.table << " " << row.text;
  }
}

TEST(CustomXmlIdentities, ReferenceInsideAnXPath) {
  const std::string prefix = "/*[name()='f:fields']/*[name()='f:record']/*[name()='f:field' and @ref='";
  ASSERT_EQ(prefix.size(), 72u);
  CustomXmlIdentities identities(Table(R"({"S":{"1":"2","3":0}})"));

  const std::string changed = prefix + "S_1']";
  Outcome out = Translated(identities, changed, 72, 75);
  EXPECT_EQ(out.result, "2");
  EXPECT_EQ(out.changes, 1u);
  EXPECT_EQ(out.position, 75u);

  // Translated without change: the position stays.
  out = Translated(identities, prefix + "S_3']", 72, 75);
  EXPECT_EQ(out.result, "S_3");
  EXPECT_EQ(out.changes, 0u);
  EXPECT_EQ(out.position, 72u);

  // The range decides, not what follows it: "S_1'" is not a reference of the table.
  EXPECT_EQ(Translated(identities, changed, 72, 76).result, "");
  // A position at the end, or behind it, gives nothing.
  out = Translated(identities, changed, 75, 75);
  EXPECT_EQ(out.result, "");
  EXPECT_EQ(out.position, 75u);
  EXPECT_EQ(Translated(identities, changed, 76, 75).result, "");
  // An end beyond the text is its end.
  EXPECT_EQ(Translated(identities, "S_1", 0, 1000).result, "2");
  EXPECT_EQ(Translated(identities, "S_1", 0, 0xFFFFFFFFu).result, "2");
  EXPECT_EQ(Translated(identities, "S_1", 5, 1000).result, "");

  // The change count only grows.
  unsigned position = 72;
  unsigned changes = 5;
  EXPECT_EQ(S(identities.Translate(AnsiStr(changed.c_str()), position, 75, changes)), "2");
  EXPECT_EQ(changes, 6u);
  position = 72;
  EXPECT_EQ(S(identities.Translate(AnsiStr((prefix + "S_9']").c_str()), position, 75, changes)), "");
  EXPECT_EQ(changes, 6u);
  EXPECT_EQ(position, 72u);
}

TEST(CustomXmlIdentities, TableKeepsTheScopesThatCanBeMade) {
  CustomXmlIdentities identities(Table(R"({"":{"A":"B"},"X":5,"E":{},"_":{"A":"C"},"K":{"1":"2"}})"));
  ASSERT_EQ(identities.GetCount(), 2u);
  EXPECT_EQ(S(identities.GetScope(0).GetKey()), "_");
  EXPECT_TRUE(identities.GetScope(0).IsDefault());
  EXPECT_EQ(S(identities.GetScope(1).GetKey()), "K");
  EXPECT_FALSE(identities.GetScope(1).IsDefault());
  EXPECT_EQ(identities.GetScope(2).GetCount(), 0u);
  // A scope with an empty key would match at every "_"; the dropped one must not.
  EXPECT_EQ(Translated(identities, "_A", 0, 2).result, "");
  EXPECT_EQ(Translated(identities, "A", 0, 1).result, "C");

  EXPECT_EQ(CustomXmlIdentities(KVMap()).GetCount(), 0u);
}

TEST(CustomXmlScope, MatchingAndPieces) {
  CustomXmlScope scope;
  EXPECT_FALSE(scope.Initialize(AnsiStr(""), Val(Table(R"({"1":"2"})"))));
  EXPECT_FALSE(scope.Initialize(AnsiStr("S"), Val("text")));
  EXPECT_EQ(scope.GetCount(), 0u);
  EXPECT_EQ(S(scope.GetKey()), "");
  EXPECT_FALSE(scope.Initialize(AnsiStr("S"), Val(KVMap())));
  ASSERT_TRUE(scope.Initialize(AnsiStr("Sc"), Val(Table(R"({"12":"X","1":true,"":"E"})"))));
  EXPECT_EQ(scope.GetCount(), 3u);

  const AnsiStr text("Sc_12_1");
  unsigned p = 0;
  EXPECT_TRUE(scope.HeadMatch(text, p, 7));
  EXPECT_EQ(p, 3u);
  unsigned q = 0;
  // The "_" behind the key must lie inside the range.
  EXPECT_FALSE(scope.HeadMatch(text, q, 2));
  EXPECT_EQ(q, 0u);
  q = 1;
  EXPECT_FALSE(scope.HeadMatch(text, q, 7));
  EXPECT_EQ(q, 1u);

  unsigned t = 3;
  EXPECT_FALSE(scope.TailMatch(text, t, 7, 1));  // "1" is followed by "2", not by "_"
  EXPECT_EQ(t, 3u);
  EXPECT_TRUE(scope.TailMatch(text, t, 7, 0));
  EXPECT_EQ(t, 5u);
  t = 6;
  EXPECT_TRUE(scope.TailMatch(text, t, 7, 1));
  EXPECT_EQ(t, 7u);
  t = 3;
  EXPECT_TRUE(scope.TailMatch(text, t, 5, 0));  // at the end of a shorter range
  EXPECT_EQ(t, 5u);
  t = 3;
  EXPECT_FALSE(scope.TailMatch(text, t, 4, 0));  // the head runs past the range
  EXPECT_FALSE(scope.TailMatch(text, t, 7, 2));  // an empty head never matches
  EXPECT_FALSE(scope.TailMatch(text, t, 7, 3));
  EXPECT_EQ(t, 3u);

  unsigned changes = 0;
  EXPECT_EQ(S(scope.Translate(0, changes)), "X");
  EXPECT_EQ(changes, 1u);
  EXPECT_EQ(S(scope.Translate(1, changes)), "Sc_1");
  EXPECT_EQ(S(scope.Translate(3, changes)), "");
  EXPECT_EQ(changes, 1u);

  CustomXmlScope copy;
  copy = scope;
  EXPECT_EQ(S(copy.GetKey()), "Sc");
  EXPECT_EQ(copy.GetCount(), 3u);

  CustomXmlScope fallback;
  ASSERT_TRUE(fallback.Initialize(AnsiStr("_"), Val(Table(R"({"1":0})"))));
  unsigned d = 2;
  EXPECT_TRUE(fallback.HeadMatch(text, d, 7));
  EXPECT_EQ(d, 2u);
  EXPECT_FALSE(fallback.HeadMatch(text, d, 2));
  EXPECT_EQ(S(fallback.Translate(0, changes)), "1");
}

TEST(CustomXmlIdentities, LongReferences) {
  CustomXmlIdentities identities(Table(R"({"_":{"A":"B"}})"));
  const std::string longest = Repeat("A", CustomXmlIdentities::kMaxComponents, "_");
  Outcome out = Translated(identities, longest, 0, static_cast<unsigned>(longest.size()));
  EXPECT_EQ(out.result, Repeat("B", CustomXmlIdentities::kMaxComponents, "_"));
  EXPECT_EQ(out.changes, CustomXmlIdentities::kMaxComponents);

  const std::string tooLong = longest + "_A";
  out = Translated(identities, tooLong, 0, static_cast<unsigned>(tooLong.size()));
  EXPECT_EQ(out.result, "");
  EXPECT_EQ(out.changes, 0u);
}

TEST(CustomXmlIdentities, ManyWaysToCoverAReference) {
  // "S_1" is covered both by the default scope's two heads and by the scope S: every pair doubles
  // the ways to cover the reference. A search that tried each way anew would not end.
  CustomXmlIdentities identities(Table(R"({"_":{"S":0,"1":0},"S":{"1":0}})"));
  const std::string covered = Repeat("S_1", 120, "_");
  Outcome out = Translated(identities, covered, 0, static_cast<unsigned>(covered.size()));
  EXPECT_EQ(out.result, covered);
  EXPECT_EQ(out.changes, 0u);

  const std::string uncovered = covered + "_X";
  EXPECT_EQ(Translated(identities, uncovered, 0, static_cast<unsigned>(uncovered.size())).result, "");

  // The same reference with one replacement at its very end: found through the known remainders.
  CustomXmlIdentities replacing(Table(R"({"_":{"S":0,"1":0,"X":"Y"},"S":{"1":0}})"));
  out = Translated(replacing, uncovered, 0, static_cast<unsigned>(uncovered.size()));
  EXPECT_EQ(out.result, covered + "_Y");
  EXPECT_EQ(out.changes, 1u);
}
