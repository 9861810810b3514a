// A control's tag text written and read back, and the conditions its state may depend on.
#include "clients/office/ribbon/ribbontag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using OxAddIn::HasModules;
using OxAddIn::RibbonControl;
using OxAddIn::RibbonControlTag;
using OxAddIn::RibbonGroup;
using OxAddIn::SelModules;
using QivGuiBase::AnsiStr;

// Shared by the handler and the tests; it lasts for the whole run, so it has to be emptied before
// a test looks for a line.
std::vector<std::string>& TagLines() {
  static std::vector<std::string> lines;
  return lines;
}
// Has to be a plain function for TraceSetStrHandler, hence the shared list and no captured state.
bool RecordTagLine(const char* line) {
  TagLines().push_back(line);
  return true;
}
// Looks for a part of a line, so a test need not know the whole trace text.
bool TagTraced(const std::string& part) {
  for (const std::string& l : TagLines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Takes the length from the string itself, so the comparison covers all of its characters and not
// just those before a zero byte.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Records trace lines while a test runs and unhooks the handler afterwards.
class RibbonTag : public ::testing::Test {
 protected:
  void SetUp() override {
    TagLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordTagLine);
  }
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }
};

// Fills the members directly, without Parse, so that Format is tested on known input.
RibbonControlTag MakeTag(const char* tag, const char* vapp, std::vector<long long> prolog, int64_t appmode,
                         const char* label) {
  RibbonControlTag t;
  t.tag = tag;
  t.vapp = vapp;
  for (long long p : prolog) t.prolog.Append(QivGuiBase::Val(p));
  t.appmode = appmode;
  t.label = label;
  return t;
}

// Turns the prolog into a vector that can be compared as a whole, count and order included.
std::vector<long long> PrologOf(const RibbonControlTag& t) {
  std::vector<long long> out;
  QivGuiBase::Array<QivGuiBase::Val> entries = t.prolog;
  for (unsigned i = 0; i < entries.GetCount(); ++i) out.push_back(entries.Get(static_cast<int>(i)).GetInt());
  return out;
}

// Checks the exact text and then the way back, so that Format and Parse cannot drift apart
// together unnoticed.
TEST_F(RibbonTag, FieldsAreWrittenAsFiveQuotedValuesAndReadBack) {
  struct Case {
    const char* tag;
    const char* vapp;
    std::vector<long long> prolog;
    int64_t appmode;
    const char* label;
    const char* symbol;
    const char* text;
  };
  // Besides the plain case these cover all values empty, negative numbers, and quotes and
  // backslashes in the tag, application, label and symbol, each of which must come back unescaped.
  const Case cases[] = {
      {"A", "V", {1, 7}, 2, "L", "S", R"("A""V 1 7""2""L""S")"},
      {"", "", {}, 0, "", "", R"("""""0""""")"},
      {"say \"hi\"", "V", {-3}, -9, "C:\\dir", "a\"b\\c", R"("say \"hi\"""V -3""-9""C:\\dir""a\"b\\c")"},
      {"t", "odd\"app\\", {}, 1, "l", "s", R"("t""odd\"app\\""1""l""s")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const RibbonControlTag tag = MakeTag(c.tag, c.vapp, c.prolog, c.appmode, c.label);
    const AnsiStr text = tag.Format(c.symbol);
    EXPECT_EQ(S(text), c.text);
    RibbonControlTag back;
    // The target starts with a prolog entry and a label, which must be gone after Parse. Without
    // its clearing step the 99 would stand in front of the numbers read.
    back.prolog.Append(QivGuiBase::Val(99));
    back.label = "stale";
    ASSERT_TRUE(back.Parse(text));
    EXPECT_EQ(S(back.tag), c.tag);
    EXPECT_EQ(S(back.vapp), c.vapp);
    EXPECT_EQ(PrologOf(back), c.prolog);
    EXPECT_EQ(back.appmode, c.appmode);
    EXPECT_EQ(S(back.label), c.label);
    // The symbol is checked through GetSymbol because Parse stops before it.
    EXPECT_EQ(S(RibbonControlTag::GetSymbol(text)), c.symbol);
  }
  // None of the texts that Format wrote may be reported as invalid.
  EXPECT_FALSE(TagTraced("invalid tag"));
}

// The text entry x becomes 0 behind the 5, so the prolog still has two numbers.
TEST_F(RibbonTag, PrologEntriesThatAreNoIntegersAreWrittenAsZero) {
  RibbonControlTag tag = MakeTag("A", "V", {5}, 0, "");
  tag.prolog.Append(QivGuiBase::Val("x"));
  EXPECT_EQ(S(tag.Format("")), R"("A""V 5 0""0""""")");
}

// Three values are the least that Parse accepts; fewer give an empty tag and a trace line.
TEST_F(RibbonTag, ValueCountsDecideValidity) {
  struct Case {
    const char* text;
    bool valid;
    const char* tag;
    const char* vapp;
    std::vector<long long> prolog;
    int64_t appmode;
    const char* label;
    const char* symbol;
  };
  // The rows with blanks between the values show that separators are tolerated. In the fifth row x
  // and m are no numbers and become 0, with runs of blanks in the prolog skipped. In the last row
  // 4x also becomes 0 and the sixth value is ignored.
  const Case cases[] = {
      {R"("A" "V 1 x 7")", false, "", "", {}, 0, "", ""},
      {R"("A")", false, "", "", {}, 0, "", ""},
      {"", false, "", "", {}, 0, "", ""},
      {R"("A" "V" "3")", true, "A", "V", {}, 3, "", ""},
      {R"("A" "  V   1 x  7 " "m" "L")", true, "A", "V", {1, 0, 7}, 0, "L", ""},
      {R"("A""V""4x""L""S""extra")", true, "A", "V", {}, 0, "L", "S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TagLines().clear();
    // Every member starts with old content, so a member that Parse forgot to reset or assign would
    // show up in both the valid and the invalid rows.
    RibbonControlTag tag = MakeTag("old", "oldapp", {4}, 9, "oldlabel");
    EXPECT_EQ(tag.Parse(c.text), c.valid);
    // Compares both ways: an invalid text must be traced with its content, and a valid one must
    // not be.
    EXPECT_EQ(TagTraced(std::string("invalid tag|") + c.text + "|"), !c.valid);
    EXPECT_EQ(S(tag.tag), c.tag);
    EXPECT_EQ(S(tag.vapp), c.vapp);
    EXPECT_EQ(PrologOf(tag), c.prolog);
    EXPECT_EQ(tag.appmode, c.appmode);
    EXPECT_EQ(S(tag.label), c.label);
    EXPECT_EQ(S(RibbonControlTag::GetSymbol(c.text)), c.symbol);
  }
}

struct Inputs {
  HasModules has;
  SelModules sel;
  AnsiStr catsources;
  bool problems = false;
};

// Pairs each known condition with inputs that satisfy it and inputs that do not. Type 11 stands
// for a control that is not a field insertion one, while 31 and 32 are the two that condition 0
// accepts.
TEST_F(RibbonTag, WellknownConditions) {
  struct Case {
    const char* what;
    int64_t condition;
    int64_t kind;
    HasModules has;
    SelModules sel;
    const char* catsources;
    bool problems;
    bool satisfied;
  };
  // The flags are given by position, so these rows depend on the member order of HasModules, with
  // legacy first. The two sets differ in legacy alone, which isolates its effect on conditions 20,
  // 22 and 23.
  HasModules legacyAll{true, true, true, true, true, true};
  HasModules modernAll{false, true, true, true, true, true};
  HasModules none{};
  const Case cases[] = {
      {"0 other kind with sources", 0, 11, none, {}, "src", false, false},
      {"0 field control without records or sources", 0, 31, none, {}, "", false, false},
      {"0 field control with sources", 0, 31, none, {}, "src", false, true},
      {"0 field menu with sources", 0, 32, none, {}, "src", false, true},
      {"2 problems", 2, 11, none, {}, "", true, true},
      {"2 none", 2, 11, none, {}, "", false, false},
      {"10 legacy", 10, 11, legacyAll, {}, "", false, false},
      {"10 modern", 10, 11, none, {}, "", false, true},
      {"11 legacy", 11, 11, legacyAll, {}, "", false, true},
      {"11 modern", 11, 11, none, {}, "", false, false},
      {"13 legacy touchable", 13, 11, legacyAll, {true, true}, "", false, false},
      {"13 modern touchable", 13, 11, none, {true, false}, "", false, true},
      {"13 modern untouchable", 13, 11, modernAll, {false, true}, "", false, false},
      {"14 legacy removable", 14, 11, legacyAll, {false, true}, "", false, true},
      {"14 not removable", 14, 11, none, {true, false}, "", false, false},
      {"20 legacy", 20, 11, legacyAll, {}, "", false, false},
      {"20 modern", 20, 11, modernAll, {}, "", false, true},
      {"21 legacy", 21, 11, legacyAll, {}, "", false, true},
      {"21 none", 21, 11, HasModules{false, true, true, false, true, true}, {}, "", false, false},
      {"22 legacy", 22, 11, legacyAll, {}, "", false, false},
      {"22 modern", 22, 11, modernAll, {}, "", false, true},
      {"23 legacy", 23, 11, legacyAll, {}, "", false, false},
      {"23 modern", 23, 11, modernAll, {}, "", false, true},
      {"23 modern not dissolvable", 23, 11, HasModules{false, true, true, true, true, false}, {}, "", false, false},
  };
  // The store has no records, so condition 0 is decided by the category sources in these rows.
  QivTP::CustomXmlStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RibbonControl control;
    control.type = c.kind;
    EXPECT_EQ(control.IsWellknownConditionSatisfied(c.condition, c.has, c.sel, &store, c.catsources, c.problems),
              c.satisfied);
  }
  // Each number in the table must be handled by a case of its own and not fall through to the
  // default.
  EXPECT_FALSE(TagTraced("unknown condition"));
}

// An unknown condition must be false even when the other inputs are all favourable, and the trace
// must show the number in full.
TEST_F(RibbonTag, UnknownConditionsAreFalseAndTracedAsSigned64Bit) {
  // The large values guard the width: 0x100000001 cut to 32 bits would be traced as 1, and -1 read
  // as unsigned would appear as a huge positive number.
  const int64_t conditions[] = {5, 1, 12, -1, 0x100000001LL, INT64_MIN};
  QivTP::CustomXmlStore store;
  for (int64_t condition : conditions) {
    SCOPED_TRACE(condition);
    // Emptied for each number, so that a line from an earlier round cannot satisfy the check.
    TagLines().clear();
    RibbonControl control;
    control.type = 11;
    // Legacy stays false and the other abilities true, which leaves the condition number as the
    // reason for a false answer.
    const HasModules all{false, true, true, true, true, true};
    EXPECT_FALSE(control.IsWellknownConditionSatisfied(condition, all, {true, true}, &store, "src", true));
    EXPECT_TRUE(TagTraced("| OX |           |unknown condition " + std::to_string(condition) + "|"));
  }
}

// Uses three controls: one with plain flags, one field insertion control and one whose conditions
// contradict its flags. All are asked through the group, so the position check is covered as well.
TEST_F(RibbonTag, ControlStatesFollowFlagsOrConditions) {
  QivTP::CustomXmlStore store;
  RibbonGroup group;
  // Sized once before the references below are taken; growing the vector later would leave them
  // dangling.
  group.controls.resize(3);
  RibbonControl& plain = group.controls[0];
  plain.type = 11;
  plain.visible = true;
  plain.enabled = false;
  plain.label = QivGuiBase::WideStr(u"Go");
  RibbonControl& field = group.controls[1];
  field.type = 31;
  field.visible = true;
  field.enabled = true;
  field.symbol = "pic.png";
  RibbonControl& conditional = group.controls[2];
  // The flags say hidden and enabled, but condition 2 follows the problems and condition 11 needs
  // a legacy document, so a result taken from the flags would be wrong.
  conditional.type = 11;
  conditional.visible = false;
  conditional.visibleif = 2;
  conditional.enabled = true;
  conditional.enabledif = 11;
  const HasModules legacy{true, false, false, false, false, false};
  const HasModules modern{};
  struct Case {
    uint32_t position;
    int32_t kind;
    const HasModules* has;
    const char* catsources;
    bool problems;
    bool state;
  };
  // Each row gives position, kind, document, category sources, problems and the expected state.
  // Kinds 4 and -1 do not exist, and positions 3 and 99 lie past the three controls; all of these
  // must answer false.
  const Case cases[] = {
      {0, 0, &modern, "", false, true},   {0, 1, &modern, "", false, false}, {0, 2, &modern, "", false, true},
      {0, 3, &modern, "", false, false},  {0, 4, &modern, "", false, false}, {0, -1, &modern, "", false, false},
      // A field insertion control uses condition 0 though its flags are set.
      {1, 0, &modern, "", false, false},  {1, 1, &modern, "", false, false}, {1, 0, &modern, "cats", false, true},
      {1, 1, &modern, "cats", false, true}, {1, 2, &modern, "", false, false}, {1, 3, &modern, "", false, true},
      {2, 0, &modern, "", false, false},  {2, 0, &modern, "", true, true},   {2, 1, &modern, "", false, false},
      {2, 1, &legacy, "", false, true},   {3, 0, &modern, "", true, false},  {99, 2, &modern, "", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "/" << c.kind << "/" << c.catsources << "/" << c.problems);
    EXPECT_EQ(group.GetControlState(c.position, c.kind, *c.has, {}, &store, c.catsources, c.problems), c.state);
  }
  // Without a field store at all the field control is hidden as well.
  EXPECT_FALSE(field.GetState(0, modern, {}, nullptr, "", false));
}

}  // namespace
