// The lookup of sites and slot files over a configuration tree as the desktop client writes it: each
// file a byte-order mark and {"result": group}, below tpco/<type id> and tpce/<position id>.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/office/ribbon/customui.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using OxAddIn::CustomUI;
using OxAddIn::CustomUISite;
using QivGuiBase::AnsiStr;
namespace fs = std::filesystem;

// The trace handler is a plain function without state of its own, so it and the tests share the
// recorded lines through this static list. It outlives a single test, hence the clearing in SetUp.
std::vector<std::string>& LookupLines() {
  static std::vector<std::string> lines;
  return lines;
}
bool RecordLookupLine(const char* line) {
  LookupLines().push_back(line);
  return true;
}
// Counts lines that contain the text, not occurrences: a line holding it twice counts once.
size_t LookupTraced(const std::string& part) {
  size_t count = 0;
  for (const std::string& l : LookupLines())
    if (l.find(part) != std::string::npos) ++count;
  return count;
}

// Holds exactly one control, the number the first test expects in the parsed group.
const char* const kGroup = "{\"title\": \"T\", \"label\": \"G\", \"controls\": [{\"type\": 11, \"label\": \"c\"}]}";

// The file name a source names, without its folders.
std::string Leaf(const AnsiStr& source) {
  const std::string path(source.GetStr(), source.GetLen());
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Gives each test a data directory of its own and records the trace lines, so that tests can check
// which sites were probed as well as what was found.
class RibbonLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/qiv-lookup-XXXXXX";
    root_ = mkdtemp(pattern);
    LookupLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordLookupLine);
  }
  void TearDown() override {
    // The handler is process-wide, so it is taken out again before the next test or suite runs.
    QivGuiTrace::TraceSetStrHandler(nullptr);
    // The overload with an error code does not throw, so a failed clean-up cannot end the test
    // with an exception.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A slot file below the data directory; an empty group text writes a file of 0 bytes.
  void Write(const std::string& relative, const char* group = kGroup) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // Opening truncates, so a second Write to the same path replaces the file; a test uses this to
    // empty tracked.json.
    std::ofstream out(path, std::ios::binary);
    // A hex escape takes in as many hex digits as follow it; the brace after \xBF is none, so the
    // mark ends where it should.
    if (*group != 0) out << "\xEF\xBB\xBF{\"result\": " << group << "}";
  }
  QivGuiBase::Directory Data() const { return QivGuiBase::Directory(AnsiStr(root_.string().c_str())); }
  // Word's model: one type identifier (11), one position identifier (2011).
  static CustomUI WordModel() {
    CustomUI ui{KroBase::WsContext(), KroBase::WsContext()};
    // The counts must be set before Lookup, which skips a family whose count does not exceed the
    // index it is given.
    ui.typeCount = 1;
    ui.posCount = 1;
    return ui;
  }
  const std::vector<int64_t> typeIds_{11};
  const std::vector<int64_t> posIds_{2011};
  fs::path root_;
};

TEST_F(RibbonLookup, TheSameSiteBelowBothFamiliesIsOneSite) {
  Write("tpco/11/after.TabInsert/open.json");
  Write("tpco/11/after.TabInsert/tracked.json");
  Write("tpce/2011/after.TabInsert/external.json");
  Write("tpce/2011/after.TabInsert/editmode.json");
  CustomUI ui = WordModel();
  ASSERT_TRUE(ui.Lookup(Data(), typeIds_, posIds_, 0, 0));
  ASSERT_EQ(ui.afterSites.size(), 1u);
  const CustomUISite& site = ui.afterSites[0];
  EXPECT_STREQ(site.id.GetStr(), "TabInsert");
  // The first index is the slot and the second the type or position: here slot 0, open, of type 0.
  EXPECT_EQ(Leaf(site.typeSources[0][0]), "open.json");
  EXPECT_EQ(Leaf(site.typeSources[1][0]), "tracked.json");
  EXPECT_EQ(site.typeSources[2][0].GetLen(), 0u);
  EXPECT_EQ(Leaf(site.posSources[0][0]), "external.json");
  EXPECT_EQ(Leaf(site.posSources[1][0]), "editmode.json");
  EXPECT_EQ(site.posSources[2][0].GetLen(), 0u);
  // Counted before the second lookup, which probes the site again and traces another line. The
  // empty brackets are the tab set, which this site does not have.
  EXPECT_EQ(LookupTraced("00/-- [TabInsert][]"), 1u);
  EXPECT_EQ(LookupTraced("--/00 [TabInsert][]"), 1u);
  // A second lookup finds the same site and adds none.
  ASSERT_TRUE(ui.Lookup(Data(), typeIds_, posIds_, 0, 0));
  EXPECT_EQ(ui.afterSites.size(), 1u);
  // Lookup only chooses the files; the group is checked after Initialize.
  ui.Initialize(0, 0);
  ASSERT_EQ(ui.afterSites[0].typeGroups[0][0].controls.size(), 1u);
}

TEST_F(RibbonLookup, SlotBTriesTheObjectsFileThenTrackedThenObject) {
  const std::string site = "tpco/11/after.TabInsert/";
  Write(site + "QOZ.1.1001.2.3.json");
  Write(site + "QOZ.1.1001.2.3.locked.json");
  Write(site + "tracked.json");
  Write(site + "object.json");
  Write(site + "locked.json");
  Write(site + "readonly.json");
  CustomUI ui = WordModel();
  ASSERT_TRUE(ui.Lookup(Data(), typeIds_, posIds_, 0, 0));
  CustomUISite& s = ui.afterSites[0];
  const AnsiStr reference("QOZ.1.1001.2.3");
  // Relies on the Lookup above, which stored the family directories in the site.
  ASSERT_TRUE(s.LookupForDocument(typeIds_, posIds_, true, true, true, reference, true));
  EXPECT_EQ(Leaf(s.typeSources[1][0]), "QOZ.1.1001.2.3.json");
  EXPECT_EQ(Leaf(s.typeSources[2][0]), "QOZ.1.1001.2.3.locked.json");
  // There is no read-only file for this reference, so the slot falls back to the site's general
  // one.
  EXPECT_EQ(Leaf(s.typeSources[3][0]), "readonly.json");

  // Only slot 1 loses its first choice; the next name in the order has to take its place.
  fs::remove(root_ / site / "QOZ.1.1001.2.3.json");
  s.LookupForDocument(typeIds_, posIds_, true, true, true, reference, true);
  EXPECT_EQ(Leaf(s.typeSources[1][0]), "tracked.json");

  // A tracked file of 0 bytes counts as missing.
  Write(site + "tracked.json", "");
  s.LookupForDocument(typeIds_, posIds_, true, true, true, reference, true);
  EXPECT_EQ(Leaf(s.typeSources[1][0]), "object.json");

  // Not tracked, not locked, not read-only: only "open" could stay, and there is none.
  EXPECT_FALSE(s.LookupForDocument(typeIds_, posIds_, false, false, false, reference, true));
  // Untracked skips slots 1 to 3 although their files still exist, and the sources found by the
  // previous call must be gone.
  for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(s.typeSources[slot][0].GetLen(), 0u) << slot;
}

TEST_F(RibbonLookup, EmptyFilesAreNoSlotAndNoFileIsNoConfiguration) {
  Write("tpco/11/after.TabInsert/open.json", "");
  CustomUI ui = WordModel();
  EXPECT_FALSE(ui.Lookup(Data(), typeIds_, posIds_, 0, 0));
  // The directory alone makes a site, so one is added even though Lookup found no content and
  // returned false.
  ASSERT_EQ(ui.afterSites.size(), 1u);
  EXPECT_EQ(ui.afterSites[0].typeSources[0][0].GetLen(), 0u);
  // Four sizes in a row appear only in the object family's line; the external family's line starts
  // with dashes instead.
  EXPECT_EQ(LookupTraced("0000/0000/0000/0000 json bytes"), 1u);
  // An object-family file alone, with no external configuration for the window, is enough.
  Write("tpco/11/after.TabInsert/open.json");
  EXPECT_TRUE(ui.Lookup(Data(), typeIds_, posIds_, 0, 0));
  // An invalid data directory ends Lookup before any identifier is used.
  EXPECT_FALSE(WordModel().Lookup(QivGuiBase::Directory(), typeIds_, posIds_, 0, 0));
}

TEST_F(RibbonLookup, OtherWordsAreTracedAndFilesBesideTheSitesIgnored) {
  Write("tpco/11/other.TabInsert/open.json");
  Write("tpco/11/after.TabHome/open.json");
  Write("tpco/11/noDot/open.json");
  {
    // The name would be a valid site if it were a directory. As a file it is passed over before
    // its word is examined, so it leaves neither a site nor a trace line.
    std::ofstream file(root_ / "tpco/11/after.AFile");
    file << "not a directory";
  }
  CustomUI ui = WordModel();
  ASSERT_TRUE(ui.Lookup(Data(), typeIds_, posIds_, 0, 0));
  ASSERT_EQ(ui.afterSites.size(), 1u);
  EXPECT_STREQ(ui.afterSites[0].id.GetStr(), "TabHome");
  EXPECT_EQ(LookupTraced("|site type ignored|other|"), 1u);
  // Without a dot the whole name is taken as the word.
  EXPECT_EQ(LookupTraced("|site type ignored|noDot|"), 1u);
  EXPECT_EQ(LookupTraced("AFile"), 0u);
}

// A reference that would lead the probe out of the site's directory is never probed.
TEST_F(RibbonLookup, AReferenceWithAPathIsNotProbed) {
  const std::string site = "tpco/11/after.TabInsert/";
  Write(site + "tracked.json");
  // These files lie where "../x" would lead, so a probe that followed the reference would find
  // content and slot 1 would no longer be tracked.json.
  Write("tpco/11/x.json");
  Write("tpco/11/x.locked.json");
  Write(site + "sub/x.json");
  CustomUI ui = WordModel();
  ASSERT_TRUE(ui.Lookup(Data(), typeIds_, posIds_, 0, 0));
  CustomUISite& s = ui.afterSites[0];
  // The explicit length keeps the text after the NUL, at which a plain literal would end.
  const std::string withNul("a\0b", 3);
  for (const AnsiStr& reference : {AnsiStr("../x"), AnsiStr("..\\x"), AnsiStr("sub/x"), AnsiStr("sub\\x"),
                                   AnsiStr(withNul.data(), 3), AnsiStr("..")}) {
    s.LookupForDocument(typeIds_, posIds_, true, true, true, reference, true);
    EXPECT_EQ(Leaf(s.typeSources[1][0]), "tracked.json") << reference.GetStr();
    // The site has no locked.json either, so an empty slot 2 shows that the reference was not used
    // for the locked copy.
    EXPECT_EQ(s.typeSources[2][0].GetLen(), 0u) << reference.GetStr();
  }
}

TEST_F(RibbonLookup, ContextualTabSitesAndNamesWithMoreAts) {
  Write("tpco/11/addto.TabTable@TabSetTools/open.json");
  Write("tpco/11/addto.TabLayout@TabSetTools/open.json");
  Write("tpco/11/addto.a@b@c/open.json");
  Write("tpco/11/after.x@y/open.json");
  Write("tpco/11/items.ContextMenuText/open.json");
  CustomUI ui = WordModel();
  // The second round must add nothing. For "a@b@c" that depends on origin, since the site itself
  // answers to a shorter name than its directory.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(ui.Lookup(Data(), typeIds_, posIds_, 0, 0));
    EXPECT_EQ(ui.addtoSites.size(), 3u) << round;
    EXPECT_EQ(ui.afterSites.size(), 1u) << round;
    EXPECT_EQ(ui.itemsSites.size(), 1u) << round;
  }
  for (const CustomUISite& site : ui.addtoSites) EXPECT_EQ(site.type, CustomUISite::kAddtoTabSet) << site.id.GetStr();
  // Two of the sites share TabSetTools, which is held once; the other entry is "b".
  ASSERT_EQ(ui.tabSets.size(), 2u);
  // The order of the tab sets follows the order in which directories are listed, so either
  // position is accepted.
  EXPECT_STREQ(ui.tabSets[0].GetStr() == std::string("TabSetTools") ? ui.tabSets[1].GetStr() : ui.tabSets[0].GetStr(),
               "b");
  // Its slots are not found (its directory is "addto.a@b"), so its group stays empty.
  for (const CustomUISite& site : ui.addtoSites) {
    if (site.id == "a") {
      EXPECT_EQ(site.typeSources[0][0].GetLen(), 0u);
    }
  }
}

TEST_F(RibbonLookup, WithoutTheExternalFlagTheExternalSlotsEmpty) {
  Write("tpce/2011/after.TabInsert/external.json");
  Write("tpce/2011/after.TabInsert/editmode.json");
  Write("tpce/2011/after.TabInsert/readonly.json");
  CustomUI ui = WordModel();
  ASSERT_TRUE(ui.Lookup(Data(), typeIds_, posIds_, 0, 0));
  CustomUISite& s = ui.afterSites[0];
  // Lookup had filled all three slots; this call has editmode and all off, so slot 1 must be
  // emptied although its file is still there.
  EXPECT_TRUE(s.LookupTPCE(posIds_, 0, false, true, false, true));
  EXPECT_EQ(Leaf(s.posSources[0][0]), "external.json");
  EXPECT_EQ(s.posSources[1][0].GetLen(), 0u) << "not in edit mode";
  EXPECT_EQ(Leaf(s.posSources[2][0]), "readonly.json");
  // The last argument, external, is off and outweighs the other three flags.
  EXPECT_FALSE(s.LookupTPCE(posIds_, 0, true, true, true, false));
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(s.posSources[slot][0].GetLen(), 0u) << slot;
}

// Outlook: no type identifier, twenty position identifiers; only the window's own is looked up.
TEST_F(RibbonLookup, OutlookReadsOnlyThePositionOfItsWindow) {
  Write("tpco/11/after.TabInsert/open.json");
  Write("tpce/10/addto.TabReadMessage/readonly.json");
  Write("tpce/1/addto.TabMail/readonly.json");
  CustomUI ui{KroBase::WsContext(), KroBase::WsContext()};
  // With no types, index 0 is already out of range, so tpco/11 is not read even though typeIds_
  // names it.
  ui.typeCount = 0;
  ui.posCount = 20;
  std::vector<int64_t> positions;
  for (int64_t i = 0; i < 20; ++i) positions.push_back(i + 1);
  // Position 1 now has identifier 10, so the lookup with p = 1 reads tpce/10. The directory tpce/1
  // belongs to position 0 and must stay unread.
  positions[1] = 10;
  ASSERT_TRUE(ui.Lookup(Data(), typeIds_, positions, 0, 1));
  ASSERT_EQ(ui.addtoSites.size(), 1u);
  EXPECT_STREQ(ui.addtoSites[0].id.GetStr(), "TabReadMessage");
  // Slot 2 is readonly, and the column is the window's position, 1, not its identifier 10.
  EXPECT_EQ(Leaf(ui.addtoSites[0].posSources[2][1]), "readonly.json");
  EXPECT_TRUE(ui.afterSites.empty());
}

}  // namespace
