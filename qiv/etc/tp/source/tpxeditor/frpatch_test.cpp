// The text-variable patcher: what changes, and that everything else stays byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qiv/etc/tp/QivTP.h"
#include "qiv/etc/tp/testing/traces.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

using QivTest::RecordTrace;
using QivTest::S;
using QivTest::TraceLines;

// Keeps the change count beside the text, so that a test can tell a patch that did nothing from
// one that wrote something.
struct Patched {
  std::string text;
  uint32_t changes;
};

// Gives each call a builder of its own, because FrPatch appends to what the builder already holds.
// Without the last argument the table list is empty, so no table instance finds an entry.
Patched Patch(const std::string& text, const KVMap& values, const Array<Val>& tables = Array<Val>()) {
  AnsiStr out;
  QivGuiBase::AnsiStrBuilder builder(out);
  const uint32_t changes = QivTP::FrPatch(text.data(), static_cast<uint32_t>(text.size()), builder, values, tables);
  return {S(builder.GetStr()), changes};
}

// The output must be the input with exactly these stretches replaced, in order: every byte outside
// them compared as it stands, stretch by stretch.
void ExpectStretches(const std::string& input, const std::string& output,
                     const std::vector<std::pair<std::string, std::string>>& replaced) {
  // Two cursors are needed because a new piece may differ in length from the old one: after "x"
  // becomes "false", the output runs four bytes ahead of the input.
  size_t in = 0, out = 0;
  for (const auto& [before, after] : replaced) {
    // The search starts behind the previous stretch, so equal stretches listed twice match
    // successive places. Pairs must stand in document order, and each needs enough context that no
    // earlier place matches, as in "\"g4\"" with its closing bracket.
    const size_t at = input.find(before, in);
    ASSERT_NE(at, std::string::npos) << "not in the input: " << before;
    const std::string kept = input.substr(in, at - in);
    ASSERT_EQ(output.compare(out, kept.size(), kept), 0) << "kept stretch differs at " << out << ":\n" << output;
    out += kept.size();
    // The kept stretch has just compared equal, so out is at most the length of the output here
    // and compare cannot throw for its position.
    ASSERT_EQ(output.compare(out, after.size(), after), 0)
        << "new piece differs at " << out << ": wanted " << after << "\n" << output;
    out += after.size();
    in = at + before.size();
  }
  // Comparing both remainders whole also catches bytes added or lost after the last replacement.
  // The fatal assertions above leave only this helper, so the calling test goes on after a
  // failure.
  EXPECT_EQ(output.substr(out), input.substr(in)) << "the tail";
}

// Builds the property dictionaries; they nest, an outer one by target id holding one of properties
// for each variable.
KVMap Props(std::initializer_list<std::pair<const char*, Val>> members) {
  KVMap map;
  for (const auto& [key, value] : members) map.Set(key, value);
  return map;
}

// Makes each pair a {"val", "text"} dictionary with a numeric val. The number type matters: the
// choice list test shows that a val given as a string is left out.
Val Items(std::initializer_list<std::pair<long long, const char*>> items) {
  Array<Val> list;
  for (const auto& [val, text] : items) list.Append(Val(Props({{"val", Val(val)}, {"text", Val(text)}})));
  return Val(list);
}

// List order is part of the input, since entries with the same ref and id are handed out in turn.
Array<Val> Tables(std::initializer_list<std::tuple<const char*, const char*, const char*>> entries) {
  Array<Val> list;
  for (const auto& [ref, id, text] : entries)
    list.Append(Val(Props({{"ref", Val(ref)}, {"id", Val(id)}, {"text", Val(text)}})));
  return list;
}

}  // namespace

// The third text has a variable inside an XML comment. With no known targets a real variable would
// be hidden, so zero changes shows that comments are not searched for tags.
TEST(FrPatch, TextWithoutVariablesComesBackUnchanged) {
  for (const std::string& text : {std::string(), std::string("plain text"),
                                 std::string("<?xml version='1.0'?><doc a=\"1\"><p>x &amp; y</p><!-- <text-variable "
                                             "target-id='a'/> --></doc>\n")}) {
    const Patched p = Patch(text, KVMap());
    EXPECT_EQ(p.text, text);
    EXPECT_EQ(p.changes, 0u);
  }
}

// Five variables give three changes. The one without a target id stays, and so does g3, whose
// visible="no" is neither rewritten nor joined by a second attribute. A new attribute goes right
// behind the last one, which keeps the two spaces before the first "/>".
TEST(FrPatch, UnknownTargetsAreHidden) {
  const std::string input =
      "<doc>\n<text-variable target-id=\"gone\" value=\"x\"  />\n"
      "<t:text-variable t:target-id=\"g2\" visible=\"1\">c</t:text-variable>\n"
      "<text-variable target-id=\"g3\" visible=\"no\"/>\n<text-variable visible=\"true\"/>\n"
      "<text-variable target-id='g4'>\n</text-variable></doc>";
  // The trace list is shared by the tests, so lines left from an earlier one could satisfy the
  // searches below.
  TraceLines().clear();
  QivGuiTrace::TraceSetStrHandler(&RecordTrace);
  const Patched p = Patch(input, Props({{"other", Val(Props({}))}}));
  // The handler is set for the whole process; taking it off keeps later tests from recording.
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_EQ(p.changes, 3u);
  ExpectStretches(input, p.text,
                  {{"\"x\"  />", "\"x\" visible=\"false\"  />"},
                   {"visible=\"1\"", "visible=\"false\""},
                   {"'g4'>", "'g4' visible=\"false\">"}});
  std::string all;
  for (const std::string& line : TraceLines()) all += line + "\n";
  EXPECT_NE(all.find("|XDOC|    hide|gone|not a current target id|"), std::string::npos) << all;
  EXPECT_NE(all.find("|XDOC|    hide|g2|not a current target id|"), std::string::npos) << all;
}

// Only text and regexp are given. The missing properties send editable back to "false" and
// totalDigits to "12", while the pattern already equals its property and stays.
TEST(FrPatch, MandatoryAttributesAppearAndAbsentOnesReturnToDefaults) {
  const std::string input =
      "<d><text-variable target-id=\"a\" editable=\"true\" totalDigits=\"14\" type=\"xs:string\" value=\"old\" "
      "pattern=\"p\"/>tail</d>";
  const Patched p = Patch(input, Props({{"a", Val(Props({{"text", Val("new")}, {"regexp", Val("p")}}))}}));
  // Five changes fit in four stretches, because the two mandatory attributes that were absent are
  // added side by side behind the last attribute.
  EXPECT_EQ(p.changes, 5u);
  ExpectStretches(input, p.text,
                  {{"\"true\"", "\"false\""},
                   {"\"14\"", "\"12\""},
                   {"\"old\"", "\"new\""},
                   {"\"p\"/>", "\"p\" display-name=\"\" display-value=\"\"/>"}});
}

// Attribute values are unescaped before the comparison, so "D &amp; E" equals the property "D &
// E". The number 12 equals the text "12", and editable needs no property since "false" is its
// default.
TEST(FrPatch, MatchingPropertiesChangeNothing) {
  const std::string input =
      "<d><text-variable target-id=\"a\" display-name=\"N\" display-value=\"D &amp; E\" editable=\"false\" "
      "value=\"a&lt;b\" totalDigits=\"12\"/></d>";
  const Patched p = Patch(
      input, Props({{"a", Val(Props({{"name", Val("N")}, {"disp", Val("D & E")}, {"text", Val("a<b")},
                                     {"tdigits", Val(12)}}))}}));
  EXPECT_EQ(p.changes, 0u);
  EXPECT_EQ(p.text, input);
}

// The target id is unescaped before the lookup too: a&amp;b finds the key a&b. Totals compare as
// text, so "012" is rewritten to "12" although the numbers are equal.
TEST(FrPatch, ValuesAreWrittenEscapedAndCompared) {
  const std::string input =
      "<d><text-variable target-id=\"a&amp;b\" display-name=\"x\" display-value=\"y\" editable=\"yes\" "
      "totalDigits=\"012\" minInclusive=\"5\"/></d>";
  TraceLines().clear();
  QivGuiTrace::TraceSetStrHandler(&RecordTrace);
  const Patched p = Patch(input, Props({{"a&b", Val(Props({{"name", Val("<\"&'>")},
                                                           {"disp", Val("y")},
                                                           {"edit", Val(true)},
                                                           {"tdigits", Val(12)},
                                                           {"minvalue", Val(-9223372036854775807LL - 1)},
                                                           {"show", Val("not a bool")}}))}}));
  QivGuiTrace::TraceSetStrHandler(nullptr);
  // The four are display-name, editable, totalDigits and minInclusive. The display value already
  // matches, and a show property that is no boolean adds no visible attribute.
  EXPECT_EQ(p.changes, 4u);
  ExpectStretches(input, p.text,
                  {{"\"x\"", "\"&lt;&quot;&amp;&apos;&gt;\""},
                   {"\"yes\"", "\"true\""},
                   {"\"012\"", "\"12\""},
                   {"\"5\"", "\"-9223372036854775808\""}});
  std::string all;
  for (const std::string& line : TraceLines()) all += line + "\n";
  EXPECT_NE(all.find("|XDOC|boolean?|yes|"), std::string::npos) << all;
}

TEST(FrPatch, AttributeOrderCarriesOverToTheNextVariablesOfACall) {
  // The first variable's points sort by their places; the second, with none seen, keeps that order
  // for the attributes it gains.
  const std::string input =
      "<d><text-variable target-id=\"a\" display-value=\"\" display-name=\"\"/><text-variable target-id=\"b\"/></d>";
  const KVMap props = Props({{"a", Val(Props({}))}, {"b", Val(Props({}))}});
  const Patched p = Patch(input, props);
  // Both changes belong to the second variable; the first already has its two mandatory attributes
  // with the empty default.
  EXPECT_EQ(p.changes, 2u);
  ExpectStretches(input, p.text, {{"\"b\"/>", "\"b\" display-value=\"\" display-name=\"\"/>"}});
  // Alone, the second gains them in the table's order.
  const Patched alone = Patch("<text-variable target-id=\"b\"/>", props);
  // The order learned from one variable lasts for one call only.
  EXPECT_EQ(alone.text, "<text-variable target-id=\"b\" display-name=\"\" display-value=\"\"/>");
}

TEST(FrPatch, ChoiceLists) {
  // The head stops before the closing bracket, so each case can go on with children or close the
  // element at once.
  const std::string head = "<w:text-variable target-id=\"c\" display-name=\"\" display-value=\"\"";
  // The second child is written differently from what the patcher produces: "02" for 2, and an end
  // tag of its own. It still has to count as equal, so choice values compare as numbers, unlike
  // totalDigits above.
  const std::string same = head + "><w:enum value=\"1\" display-value=\"One\"/><w:enum value=\"02\" "
                                  "display-value=\"T&amp;wo\"></w:enum></w:text-variable><p/>";
  {
    const Patched p = Patch(same, Props({{"c", Val(Props({{"items", Items({{1, "One"}, {2, "T&wo"}})}}))}}));
    EXPECT_EQ(p.changes, 0u);
    EXPECT_EQ(p.text, same);
  }
  const std::string rewritten = head + "><w:enum value=\"2\" display-value=\"T&amp;wo\"/><w:enum value=\"1\" "
                                       "display-value=\"One\"/></w:text-variable><p/>";
  {
    const Patched p = Patch(same, Props({{"c", Val(Props({{"items", Items({{2, "T&wo"}, {1, "One"}})}}))}}));
    // The list is replaced as a whole and counts as one change, however many children differ. The
    // rewrite also turns "02" into "2" and closes each child in its own tag.
    EXPECT_EQ(p.changes, 1u);
    EXPECT_EQ(p.text, rewritten) << "another order";
  }
  {
    const Patched p =
        Patch(same, Props({{"c", Val(Props({{"items", Items({{1, "One"}, {2, "T&wo"}, {3, "Three"}})}}))}}));
    EXPECT_EQ(p.changes, 1u);
    EXPECT_NE(p.text.find("<w:enum value=\"3\" display-value=\"Three\"/></w:text-variable><p/>"), std::string::npos);
  }
  {
    // No items: the children go and the element closes itself.
    const Patched p = Patch(same, Props({{"c", Val(Props({}))}}));
    EXPECT_EQ(p.changes, 1u);
    EXPECT_EQ(p.text, head + "/><p/>");
  }
  {
    // A variable that closes itself gains children and an end tag with its prefix; invalid items
    // are left out.
    Array<Val> items = Items({{5, "Five & more"}}).GetVec();
    // Neither of these two may reach the output: one is no dictionary, the other has a string as
    // its val.
    items.Append(Val("not a dictionary"));
    items.Append(Val(Props({{"val", Val("6")}, {"text", Val("six")}})));
    const Patched p = Patch("<x:text-variable target-id=\"c\" display-name=\"\" display-value=\"\" />",
                            Props({{"c", Val(Props({{"items", Val(items)}}))}}));
    // The new children, the changed bracket and the added end tag count as one change together.
    // The space before the old "/>" is kept.
    EXPECT_EQ(p.changes, 1u);
    EXPECT_EQ(p.text,
              "<x:text-variable target-id=\"c\" display-name=\"\" display-value=\"\" >"
              "<x:enum value=\"5\" display-value=\"Five &amp; more\"/></x:text-variable>");
  }
  {
    // Text content is replaced by the list.
    const Patched p = Patch("<text-variable target-id=\"c\" display-name=\"\" display-value=\"\">old text"
                            "</text-variable>",
                            Props({{"c", Val(Props({{"items", Items({{1, "A"}})}}))}}));
    EXPECT_EQ(p.text,
              "<text-variable target-id=\"c\" display-name=\"\" display-value=\"\"><enum value=\"1\" "
              "display-value=\"A\"/></text-variable>");
  }
  {
    // Anything but the end tag after the children leaves the element as it is.
    const std::string odd = head + "><w:enum value=\"1\" display-value=\"One\"/><b>x</b></w:text-variable>";
    const Patched p = Patch(odd, Props({{"c", Val(Props({{"items", Items({{2, "Two"}})}}))}}));
    // The wanted list differs from the one present, so without the foreign element this would be a
    // change.
    EXPECT_EQ(p.changes, 0u);
    EXPECT_EQ(p.text, odd);
  }
}

TEST(FrPatch, TableInstancesRotateAndUnmatchedOnesStay) {
  // The instance holds another table variable, so the replacement must run to the matching end tag
  // and not to the first one found.
  const std::string table = "<table-variable target-id=\"t\" id=\"i\">old<table-variable target-id=\"n\" id=\"i\">"
                            "<text-variable target-id=\"inner\"/></table-variable></table-variable>";
  const std::string input = "<d>" + table + "," + table + "," + table +
                            ",<table-variable target-id=\"t\" id=\"other\"/><table-variable target-id=\"t\" id=\"i\"/>"
                            "<text-variable target-id=\"after\"/></d>";
  TraceLines().clear();
  QivGuiTrace::TraceSetStrHandler(&RecordTrace);
  // The entry for "x" has no instance and must not disturb the turn of the two "t" entries. Their
  // markup goes in as given: the bare ampersand in "<B>&</B>" is not escaped.
  const Patched p = Patch(input, KVMap(), Tables({{"t", "i", "<A/>"}, {"x", "i", "<X/>"}, {"t", "i", "<B>&</B>"}}));
  QivGuiTrace::TraceSetStrHandler(nullptr);
  // Three instances take the entries in turn (first, second, first again), the one of another id
  // stays, the one that closes itself takes the second, and the variable after it is patched.
  EXPECT_EQ(p.changes, 5u);
  ExpectStretches(input, p.text,
                  {{table, "<A/>"},
                   {table, "<B>&</B>"},
                   {table, "<A/>"},
                   {"<table-variable target-id=\"t\" id=\"i\"/>", "<B>&</B>"},
                   {"\"after\"/>", "\"after\" visible=\"false\"/>"}});
  std::string all;
  for (const std::string& line : TraceLines()) all += line + "\n";
  EXPECT_NE(all.find("|XDOC|    skip|t|not a current target id|table instance|other|"), std::string::npos) << all;
  // The inner variable is unknown as well, so looking at it would have left a trace line with its
  // id.
  EXPECT_EQ(all.find("inner"), std::string::npos) << "variables inside a table are not looked at";
}

// The outer variable has no items, yet its content stays, because it is no list of enum children.
// The inner one has an unknown target and is hidden like one at the top.
TEST(FrPatch, ContentOfATextVariableIsWalkedToo) {
  const std::string input =
      "<text-variable target-id=\"outer\" display-name=\"\" display-value=\"\"><text-variable target-id=\"in\"/>"
      "</text-variable>";
  const Patched p = Patch(input, Props({{"outer", Val(Props({}))}}));
  EXPECT_EQ(p.changes, 1u);
  ExpectStretches(input, p.text, {{"\"in\"/>", "\"in\" visible=\"false\"/>"}});
}
