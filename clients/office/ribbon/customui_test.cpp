// The ribbon model over configuration files as the desktop client writes them (a byte-order mark,
// then {"result": group}): groups and controls read and refreshed, identifiers parsed back, controls
// collected by kind.
#include "clients/office/ribbon/customui.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using OxAddIn::CustomUI;
using OxAddIn::CustomUISite;
using OxAddIn::RibbonGroup;
using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
namespace fs = std::filesystem;

// The trace handler is a plain function pointer and can capture no fixture, so the lines sit in a
// static that it can reach. The list outlives each test, which is why SetUp empties it.
std::vector<std::string>& ModelLines() {
  static std::vector<std::string> lines;
  return lines;
}
// The text is copied into a std::string, so the pointer has to be valid only for the length of the
// call.
bool RecordModelLine(const char* line) {
  ModelLines().push_back(line);
  return true;
}
// A substring match over every line recorded since the last clear. A test that checks one case at
// a time has to clear the list before that case, or a line from an earlier case would satisfy it.
bool ModelTraced(const std::string& part) {
  for (const std::string& l : ModelLines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// The result is copied by length while the local narrow string is still alive; returning its
// pointer instead would leave the caller with freed text.
std::string Narrow(const WideStr& text) {
  const AnsiStr a(text);
  return std::string(a.GetStr(), a.GetLen());
}

class RibbonModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/qiv-ribbon-XXXXXX";
    root_ = mkdtemp(pattern);
    ModelLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordModelLine);
  }
  void TearDown() override {
    // The recorder is taken out before the directory goes, so nothing traced after the test lands
    // in the list.
    QivGuiTrace::TraceSetStrHandler(nullptr);
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed clean-up cannot fail a test.
    fs::remove_all(root_, ignored);
  }
  // A slot file: the mark, then the group as the "result" member.
  std::string Slot(const std::string& name, const std::string& group) {
    const fs::path path = root_ / name;
    // Opening truncates, so a second call with the same name replaces the contents under the same
    // path. The update test depends on this to change a file that a site already reads.
    std::ofstream out(path, std::ios::binary);
    // The group text goes in as it is, so a caller can pass a value that is no dictionary, such as
    // "[1]". The brace straight after the mark is no hex digit and so ends the last escape; a hex
    // digit there would be read as part of it.
    out << "\xEF\xBB\xBF{\"result\": " << group << "}";
    // The stream is closed by its destructor before the caller receives the path, so the file is
    // complete when a site reads it.
    return path.string();
  }
  // A site of Word's counts (one type index, one position index) whose P and X slots read the files.
  CustomUISite WordSite(const char* id, const std::string& open, const std::string& external) {
    CustomUISite site;
    std::vector<AnsiStr> sets;
    site.InitWith(AnsiStr(id), CustomUISite::kAfter, 1, 1, QivGuiBase::Directory(), QivGuiBase::Directory(), sets);
    // The first subscript is the slot letter's row, the second the type or position index: [0][0]
    // is P0 here and X0 in the next line. An empty path leaves the slot unset.
    site.typeSources[0][0] = AnsiStr(open.c_str());
    site.posSources[0][0] = AnsiStr(external.c_str());
    // Comes last because it reads the groups from the sources assigned above.
    site.Initialize(0, 0);
    return site;
  }
  fs::path root_;
};

// Controls 1 to 3 are a button with a tag, a menu with one child, and a hook tied to an option.
// Several tests rely on the count of three and on this order. The "<" in "before" is there to show
// the escaping.
const char* const kThreeControls =
    "{\"title\": \"Tab\", \"label\": \"Group\", \"before\": \"a<b\", \"controls\": ["
    "{\"type\": 11, \"label\": \"One\", \"tag\": \"t1\", \"visible\": true},"
    "{\"type\": 21, \"label\": \"Menu\", \"visible\": true, \"controls\": [{\"type\": 11}]},"
    "{\"type\": 51, \"visible\": true, \"tag\": \"hook\", \"enabledby\": \"SendHook\"}]}";

TEST_F(RibbonModel, GroupsAndControlsComeFromTheSlotFiles) {
  CustomUISite site = WordSite("TabInsert", Slot("open.json", kThreeControls), Slot("external.json", "[1]"));
  const RibbonGroup& group = site.typeGroups[0][0];
  EXPECT_EQ(Narrow(group.title), "Tab");
  EXPECT_EQ(Narrow(group.label), "Group");
  // The text arrives already escaped for XML, so code that writes it into a document must not
  // escape it again.
  EXPECT_EQ(Narrow(group.before), "a&lt;b");
  ASSERT_EQ(group.controls.size(), 3u);
  EXPECT_EQ(group.controls[0].type, 11);
  EXPECT_EQ(Narrow(group.controls[0].label), "One");
  EXPECT_STREQ(group.controls[0].tag.tag.GetStr(), "t1");
  EXPECT_EQ(group.controls[1].controls.GetCount(), 1u);
  EXPECT_TRUE(ModelTraced("| OX |      parse|"));
  // A file whose "result" is no dictionary gives an empty group.
  EXPECT_TRUE(site.posGroups[0][0].controls.empty());
  EXPECT_TRUE(site.posGroups[0][0].title.GetLen() == 0);
}

// The flag of the file is not enough. Menus (21 and 22) also need at least one child, and hooks
// (51 and 52) stay hidden whatever the file says. A single dictionary in place of the "controls"
// list counts as one child.
TEST_F(RibbonModel, VisibilityByKind) {
  const struct {
    const char* control;
    bool visible;
  } cases[] = {
      {"{\"type\": 11, \"visible\": true}", true},
      {"{\"type\": 11, \"visible\": false}", false},
      {"{\"type\": 21, \"visible\": true}", false},
      {"{\"type\": 22, \"visible\": true, \"controls\": []}", false},
      {"{\"type\": 21, \"visible\": true, \"controls\": {\"type\": 11}}", true},
      {"{\"type\": 22, \"visible\": true, \"controls\": [{\"type\": 11}]}", true},
      {"{\"type\": 51, \"visible\": true}", false},
      {"{\"type\": 52, \"visible\": true}", false},
  };
  for (const auto& c : cases) {
    const OxAddIn::RibbonControl control(
        QivGuiBase::Val(KroBase::ValSource(AnsiStr(c.control)).value).GetDic());
    EXPECT_EQ(control.visible, c.visible) << c.control;
  }
}

TEST_F(RibbonModel, ProblemsOfAControlBecomeItsTips) {
  // Both "type" and "label" have the wrong value type, which gives two problems. The screentip is
  // valid, yet the error text replaces it.
  const OxAddIn::RibbonControl wrong(
      KroBase::ValSource(AnsiStr("{\"type\": \"x\", \"label\": 3, \"screentip\": \"kept?\"}")).value.GetDic());
  EXPECT_EQ(Narrow(wrong.screentip), "Internal Configuration Error");
  const std::string tips = Narrow(wrong.supertip);
  EXPECT_NE(tips.find("type"), std::string::npos) << tips;
  EXPECT_NE(tips.find("&#xD;&#xD;"), std::string::npos) << "two problems, joined: " << tips;
  EXPECT_NE(tips.find("label"), std::string::npos) << tips;
  const OxAddIn::RibbonControl fine(KroBase::ValSource(AnsiStr("{\"type\": 11, \"screentip\": \"tip\"}")).value.GetDic());
  EXPECT_EQ(Narrow(fine.screentip), "tip");
  EXPECT_EQ(fine.supertip.GetLen(), 0u);
}

TEST_F(RibbonModel, UpdateKeepsTheControlsAndMarksTheMissingOnes) {
  const std::string open = Slot("open.json", kThreeControls);
  CustomUISite site = WordSite("TabInsert", open, std::string());
  // The returned path is dropped because it equals the one the site already holds. Only the first
  // of the three controls is left in the file.
  Slot("open.json", "{\"title\": \"New\", \"label\": \"Fewer\", \"before\": \"x\", \"controls\": [{\"type\": 11, \"label\": \"Renamed\"}]}");
  site.Update();
  const RibbonGroup& group = site.typeGroups[0][0];
  EXPECT_EQ(Narrow(group.title), "New");
  EXPECT_EQ(Narrow(group.before), "a&lt;b") << "before and after stay until the next Initialize";
  ASSERT_EQ(group.controls.size(), 3u);
  EXPECT_EQ(Narrow(group.controls[0].label), "Renamed");
  EXPECT_EQ(group.controls[0].screentip.GetLen(), 0u);
  // Controls 2 and 3 have no element any more and are updated from an empty dictionary. The
  // missing "type" is reported as a problem and the old label is cleared, so a stale button cannot
  // keep looking usable.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(Narrow(group.controls[i].screentip), "Internal Configuration Error") << i;
    EXPECT_NE(Narrow(group.controls[i].supertip).find("type"), std::string::npos) << i;
    EXPECT_EQ(group.controls[i].label.GetLen(), 0u) << i;
  }
  EXPECT_EQ(group.controls[2].type, 51) << "the kind stays";
}

// The identifiers the generated customUI document carries, parsed back into the model.
TEST_F(RibbonModel, ControlIdentifiersNameSlotsAndControls) {
  // Braces are needed: with parentheses this line would declare a function.
  CustomUI ui{KroBase::WsContext(), KroBase::WsContext()};
  ui.typeCount = 1;
  // No lookup runs here, so the counts are set by hand. This 20 is also the index that
  // ParseControlId reports for text that is no control identifier.
  ui.posCount = 20;
  const std::string three = Slot("three.json", kThreeControls);
  CustomUISite first;
  std::vector<AnsiStr> sets;
  first.InitWith(AnsiStr("Grp"), CustomUISite::kAfter, 1, 20, QivGuiBase::Directory(), QivGuiBase::Directory(), sets);
  first.typeSources[0][0] = AnsiStr(three.c_str());
  first.posSources[0][1] = AnsiStr(three.c_str());
  first.posSources[1][19] = AnsiStr(three.c_str());
  // One call reads one type index and one position index, so X1 and E19 need a call each.
  first.Initialize(0, 1);
  first.Initialize(0, 19);
  CustomUISite second = first;
  // This identifier begins with the first site's identifier and a ".", so "Grp.X1.X0.1" could be
  // meant for either site. The order in afterSites decides.
  second.id = AnsiStr("Grp.X1");
  ui.afterSites = {first, second};

  // "bxGrp.P0.1" reads as control "b", after-site "x", site "Grp", slot P with index 0, control 1.
  // An index in range whose slot is unset (R19) gives null without a trace, while an index out of
  // range (X20) or an unknown letter (Q) is traced.
  const struct {
    const char* id;
    bool group;
    uint32_t index;
    bool objectFamily;
    bool openSlot;
    const char* traced;
  } cases[] = {
      {"bxGrp.P0.1", true, 0, true, true, nullptr},
      {"mxGrp.X1.3", true, 1, false, false, nullptr},
      {"bxGrp.E19.2", true, 19, false, false, nullptr},
      {"bxGrp.R19.2", false, 19, false, false, nullptr},   // not set
      {"bxGrp.B0.1", false, 0, true, false, nullptr},      // not set
      {"bxGrp.X20.1", false, 20, false, false, "unexpected control id [X20.1]"},
      {"bxGrp.P1.1", false, 1, false, false, "unexpected control id [P1.1]"},
      {"bxGrp.Q0.1", false, 0, false, false, "unexpected control id [Q0.1]"},
      {"bxGrp.X", false, 0, false, false, nullptr},
      {"bxGrp.", false, 0, false, false, nullptr},
      // The first site whose identifier and "." begin the text, not the longer one after it.
      {"bxGrp.X1.X0.1", true, 1, false, false, nullptr},
  };
  for (const auto& c : cases) {
    ModelLines().clear();
    // No case expects 99, so a match proves that the index was written even where the result is
    // null.
    uint32_t index = 99;
    bool objectFamily = true;
    bool openSlot = true;
    RibbonGroup* group = ui.ParseControlId(c.id, index, objectFamily, openSlot);
    EXPECT_EQ(group != nullptr, c.group) << c.id;
    if (c.group) {
      // The vector holds copies, so the addresses are compared with ui.afterSites[0] and not with
      // the local site. "bxGrp.X1.X0.1" must give X1 of the first site; the second site would look
      // at its X0, which is unset.
      EXPECT_TRUE(group == &ui.afterSites[0].typeGroups[0][0] || group == &ui.afterSites[0].posGroups[0][1] ||
                  group == &ui.afterSites[0].posGroups[1][19])
          << c.id;
    }
    EXPECT_EQ(index, c.index) << c.id;
    EXPECT_EQ(objectFamily, c.objectFamily) << c.id;
    EXPECT_EQ(openSlot, c.openSlot) << c.id;
    if (c.traced != nullptr) {
      EXPECT_TRUE(ModelTraced(c.traced)) << c.id;
    }
  }
  // Not a control identifier at all.
  for (const char* other : {"txGrp.P0.1", "bqGrp.P0.1", "b", ""}) {
    uint32_t index = 0;
    bool objectFamily = true;
    bool openSlot = false;
    EXPECT_EQ(ui.ParseControlId(other, index, objectFamily, openSlot), nullptr) << other;
    EXPECT_EQ(index, 20u) << other;
    EXPECT_FALSE(objectFamily) << other;
  }
  uint32_t index = 0;
  bool objectFamily = true;
  bool openSlot = false;
  EXPECT_EQ(ui.ParseControlId(nullptr, index, objectFamily, openSlot), nullptr);
  EXPECT_EQ(index, 20u);
  // No site of that identifier: the outputs keep their values.
  index = 7;
  // The leading letters are valid here, so the index is not set to 20 as above. A caller that
  // reads the outputs after a null result has to give them values beforehand.
  EXPECT_EQ(ui.ParseControlId("bxOther.P0.1", index, objectFamily, openSlot), nullptr);
  EXPECT_EQ(index, 7u);
}

TEST_F(RibbonModel, LocateChecksTheControlNumber) {
  CustomUISite site = WordSite("TabInsert", Slot("open.json", kThreeControls), std::string());
  // The number in the text counts from 1 and the output from 0, so "P0.3" gives 2. With three
  // controls, 0 and 4 are both refused.
  const struct {
    const char* text;
    bool found;
    uint32_t control;
    const char* traced;
  } cases[] = {
      {"P0.1", true, 0, nullptr},         {"P0.3", true, 2, nullptr},
      {"P0.0", false, 0, "invalid control id tail [.0]"},
      {"P0.4", false, 0, "invalid control id tail [.4]"},
      {"P0", false, 0, "invalid control id tail []"},
      {"P0x1", false, 0, "invalid control id tail [x1]"},
      {"X0.1", false, 0, nullptr},  // the slot is not set: no tail check
  };
  for (const auto& c : cases) {
    ModelLines().clear();
    // Starts at 9 to show that a failed call sets the position to 0 as well.
    uint32_t control = 9;
    bool objectFamily = false;
    bool openSlot = false;
    EXPECT_EQ(site.Locate(c.text, control, objectFamily, openSlot) != nullptr, c.found) << c.text;
    EXPECT_EQ(control, c.control) << c.text;
    if (c.traced != nullptr) {
      EXPECT_TRUE(ModelTraced(c.traced)) << c.text;
    } else {
      EXPECT_FALSE(ModelTraced("invalid control id tail")) << c.text;
    }
  }
}

TEST_F(RibbonModel, OutlookHasNoObjectFamily) {
  CustomUISite site;
  std::vector<AnsiStr> sets;
  site.InitWith(AnsiStr("TabMail"), CustomUISite::kAddto, 0, 20, QivGuiBase::Directory(), QivGuiBase::Directory(), sets);
  // The source names a real file, but with a type count of 0 even index 0 is out of range, so the
  // slot is neither parsed nor read.
  site.typeSources[0][0] = AnsiStr(Slot("open.json", kThreeControls).c_str());
  uint32_t index = 0;
  bool objectFamily = false;
  bool openSlot = false;
  EXPECT_EQ(site.ParseId("P0", nullptr, index, objectFamily, openSlot), nullptr);
  EXPECT_TRUE(ModelTraced("unexpected control id [P0]"));
  site.Initialize(0, 0);
  EXPECT_TRUE(site.typeGroups[0][0].controls.empty()) << "only external slots are read";
}

TEST_F(RibbonModel, TabIdentifiersNameAnAfterSiteAndTwoIndexes) {
  CustomUI ui{KroBase::WsContext(), KroBase::WsContext()};
  std::vector<AnsiStr> sets;
  for (const char* id : {"TabHome", "TabInsert"}) {
    ui.afterSites.emplace_back();
    ui.afterSites.back().InitWith(AnsiStr(id), CustomUISite::kAfter, 1, 20, QivGuiBase::Directory(),
                                  QivGuiBase::Directory(), sets);
  }
  // The site name must be followed directly by ".", so "Tab.0.7" matches neither site. Both
  // indexes must be present and plain digits to the end of the text: a missing number, a trailing
  // letter or a space is refused. Without a match the site is 2, the number of after-sites.
  const struct {
    const char* text;
    bool found;
    uint32_t site, type, pos;
  } cases[] = {{"TabInsert.0.7", true, 1, 0, 7}, {"TabHome.0.0", true, 0, 0, 0}, {"TabInsert.0", false, 2, 0, 0},
               {"TabInsert.0.7x", false, 2, 0, 0}, {"TabInsert..7", false, 2, 0, 0}, {"Tab.0.7", false, 2, 0, 0},
               {"TabInsert.0. 7", false, 2, 0, 0}};
  for (const auto& c : cases) {
    // The type and position are compared only for a match; what they hold otherwise is not laid
    // down here.
    uint32_t site = 99, type = 0, pos = 0;
    EXPECT_EQ(ui.ParseTabId(c.text, site, type, pos), c.found) << c.text;
    EXPECT_EQ(site, c.site) << c.text;
    if (c.found) {
      EXPECT_EQ(type, c.type) << c.text;
      EXPECT_EQ(pos, c.pos) << c.text;
    }
  }
}

TEST_F(RibbonModel, ControlsOfAKindAreCollectedWhenTheirOptionAllows) {
  CustomUI ui{KroBase::WsContext(), KroBase::WsContext()};
  ui.afterSites = {WordSite("TabInsert", Slot("open.json", kThreeControls), std::string())};
  const QivGuiBase::Registry options(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\RibbonOptions"));
  std::vector<OxAddIn::RibbonControlTag> tags;
  // This call has to come before the Write below, since it shows that a missing option counts as
  // not allowed.
  ui.CollectSites(OxAddIn::kKindSendHook, options, tags);
  EXPECT_TRUE(tags.empty()) << "its option is missing";
  ASSERT_TRUE(options.Write(AnsiStr(""), AnsiStr("SendHook"), 1u, false));
  ui.CollectSites(OxAddIn::kKindSendHook, options, tags);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_STREQ(tags[0].tag.GetStr(), "hook");
  tags.clear();
  // The "t1" button names no option and is collected without one. The menu's child is also of kind
  // 11, yet one tag comes back: children of menus are not searched.
  ui.CollectSites(11, options, tags);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_STREQ(tags[0].tag.GetStr(), "t1");
}

// The list is shared by all the sites below. The text up to the first "@" is the identifier, the
// text up to a second "@" the tab set, and the rest is dropped, so both contextual sites name
// "TabSetTools" and the list keeps one entry.
TEST_F(RibbonModel, AContextualTabSiteJoinsItsTabSetOnce) {
  std::vector<AnsiStr> sets;
  CustomUISite one;
  one.InitWith(AnsiStr("TabTable@TabSetTools"), CustomUISite::kAddto, 1, 1, QivGuiBase::Directory(),
               QivGuiBase::Directory(), sets);
  CustomUISite two;
  two.InitWith(AnsiStr("TabLayout@TabSetTools@more"), CustomUISite::kAddto, 1, 1, QivGuiBase::Directory(),
               QivGuiBase::Directory(), sets);
  EXPECT_EQ(one.type, CustomUISite::kAddtoTabSet);
  EXPECT_STREQ(two.tabSet.GetStr(), "TabSetTools");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_STREQ(one.GetSiteName().GetStr(), "TabTable@TabSetTools");
  EXPECT_STREQ(one.GetDirectoryName().GetStr(), "addto.TabTable@TabSetTools");
  CustomUISite after;
  // An after-site drops the part behind "@" and adds no tab set, so the list still has one entry.
  after.InitWith(AnsiStr("TabInsert@ignored"), CustomUISite::kAfter, 1, 1, QivGuiBase::Directory(),
                 QivGuiBase::Directory(), sets);
  EXPECT_EQ(after.type, CustomUISite::kAfter);
  EXPECT_STREQ(after.id.GetStr(), "TabInsert");
  EXPECT_EQ(sets.size(), 1u);
  CustomUISite empty;
  // With nothing before the "@" the site is left at its defaults: the type stays kAfter although
  // kItems was passed, and the identifier is empty.
  empty.InitWith(AnsiStr("@x"), CustomUISite::kItems, 1, 1, QivGuiBase::Directory(), QivGuiBase::Directory(), sets);
  EXPECT_EQ(empty.type, CustomUISite::kAfter);
  EXPECT_EQ(empty.id.GetLen(), 0u);
}

}  // namespace
