// The model's answers to Office's getters for the identifiers it generated, over slot files of a
// ribbon data directory.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clients/office/ribbon/customui.h"
#include "clients/office/ribbon/ribbontag.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

namespace fs = std::filesystem;
using OxAddIn::CustomUI;
using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

// Slot files must be written before Model is called, since Lookup runs over the directory there.
// The cases then ask the finished model through ModelText and ModelState.
class RibbonModelAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv-modelanswers-XXXXXX";
    root_ = mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void Write(const std::string& relative, const std::string& group) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The caller passes the group as JSON, and the byte order mark and the enclosing result are
    // added here.
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF{\"result\": " << group << "}";
  }
  std::unique_ptr<CustomUI> Model() {
    auto ui = std::make_unique<CustomUI>(KroBase::WsContext(), KroBase::WsContext());
    // One type and one position make index 0 the valid one in both families; the cases use 5 and 9
    // as indexes beyond them.
    ui->typeCount = 1;
    ui->posCount = 1;
    // The identifiers name the directories of the slot files, tpco/11 and tpce/2011.
    const std::vector<int64_t> types{11};
    const std::vector<int64_t> positions{2011};
    EXPECT_TRUE(ui->Lookup(QivGuiBase::Directory(AnsiStr(root_.string().c_str())), types, positions, 0, 0));
    ui->Initialize(0, 0);
    return ui;
  }
  fs::path root_;
};

std::string ModelText(CustomUI& ui, const char* id, int32_t kind, bool* claimed = nullptr) {
  WideStr text;
  const bool own = ui.GetControlText(id, kind, text);
  if (claimed != nullptr) *claimed = own;
  return std::string(AnsiStr(text).GetStr());
}

std::string ModelState(CustomUI& ui, const char* id, int32_t kind) {
  // Starts as false, the opposite of the model's default, so a "true" must have been set by the
  // call.
  bool state = false;
  OxAddIn::HasModules has;
  OxAddIn::SelModules sel;
  // "fixed" stands for an identifier the model does not claim, to keep it apart from a state that
  // is false.
  if (!ui.GetControlState(id, kind, has, sel, nullptr, AnsiStr(), false, state)) return "fixed";
  return state ? "true" : "false";
}

TEST_F(RibbonModelAnswers, ControlsTabsAndGroupsAnswerFromTheirSlotsAndUnresolvedOnesAsThemselves) {
  // Visible but disabled, and the next one the other way round, so an answer taken from the wrong
  // kind gives the wrong value.
  const std::string shown = "{\"type\": 11, \"visible\": true, \"enabled\": false, \"label\": \"Open\", "
                            "\"screentip\": \"Tip\", \"supertip\": \"More\"}";
  const std::string hidden = "{\"type\": 11, \"visible\": false, \"enabled\": true, \"label\": \"Hidden\"}";
  Write("tpco/11/addto.TabHome/open.json", "{\"title\": \"Home\", \"label\": \"G\", \"controls\": [" + shown + "]}");
  Write("tpco/11/addto.TabHome/locked.json", "{\"title\": \"x\", \"label\": \"\", \"controls\": [" + hidden + "]}");
  // The controls of this tab are hidden in its three slots, so its titles still form a label while
  // its state is false. The two type titles differ in case alone.
  Write("tpco/11/after.TabInsert/open.json", "{\"title\": \"Docs\", \"label\": \"G1\", \"controls\": [" + hidden + "]}");
  Write("tpco/11/after.TabInsert/locked.json", "{\"title\": \"docs\", \"label\": \"G2\", \"controls\": [" + hidden + "]}");
  Write("tpce/2011/after.TabInsert/editmode.json",
        "{\"title\": \"Mail\", \"label\": \"G3\", \"controls\": [" + hidden + "]}");
  auto ui = Model();
  // The branding text comes from outside the slot files, so it is taken from the model once and
  // the later case is compared with it.
  const std::string branding = ModelText(*ui, "yTabHome.L0", 2);  // an empty label shows the branding
  ASSERT_FALSE(branding.empty());
  const struct {
    const char* id;
    int32_t kind;
    const char* text;   // null: not asked
    const char* state;  // null: not asked
  } cases[] = {
      {"byTabHome.P0.1", 2, "Open", "true"},        // label; visible by its value
      {"byTabHome.P0.1", 4, "Tip", "false"},        // screentip; enabled kind 1 is false
      {"byTabHome.P0.1", 5, "More", nullptr},
      {"byTabHome.P0.1", 0, "", nullptr},            // text kind: empty
      {"byTabHome.L0.1", 2, "Hidden", "false"},
      {"byTabHome.P0.9", 2, "byTabHome.P0.9", "true"},  // beyond the controls: unresolved
      {"byNowhere.P0.1", 2, "byNowhere.P0.1", "true"},
      {"yTabHome.P0", 2, "G", "true"},              // a group with a visible control
      {"yTabHome.L0", 0, nullptr, "false"},         // no visible control
      {"yTabHome.P0.1", 2, "P0.1", "false"},        // text after the index
      {"yTabHome.B0", 2, "B0", "false"},            // an unset slot
      {"yNowhere.P0", 2, "", "true"},               // no such site
      {"tTabInsert.0.0", 2, "Docs / Mail", "false"},  // L's title equals P's without case
      {"tTabInsert.0.9", 2, "Docs", nullptr},        // no position: P and L only
      {"tTabInsert.9.9", 2, nullptr, nullptr},       // checked below
      {"tNowhere.0.0", 2, "tNowhere.0.0", "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.kind));
    if (c.text != nullptr) {
      EXPECT_EQ(ModelText(*ui, c.id, c.kind), c.text);
    }
    if (c.state != nullptr) {
      // The text kind chooses the state kind: a row with screentip, 4, asks for kind 1, and the
      // others ask for visibility, 0.
      EXPECT_EQ(ModelState(*ui, c.id, c.kind == 4 ? 1 : 0), c.state);
    }
  }
  // Both indexes are beyond the counts, so neither family contributes a title.
  EXPECT_EQ(ModelText(*ui, "tTabInsert.9.9", 2), branding) << "no titles: the branding label";
  // The same group is false for kind 0 in the table, so this shows that its hidden controls affect
  // visibility alone.
  EXPECT_EQ(ModelState(*ui, "yTabHome.L0", 1), "true") << "kinds other than visible";
  EXPECT_EQ(ModelState(*ui, "tTabInsert.0.0", 2), "true");
  // Fixed identifiers are not the model's.
  bool claimed = true;
  // The capital B and L are not among the model's letters, which are lower case; an empty
  // identifier has no letter at all.
  EXPECT_EQ(ModelText(*ui, "Bopenbrowse", 2, &claimed), "");
  EXPECT_FALSE(claimed);
  EXPECT_EQ(ModelState(*ui, "Lfieldsinx", 0), "fixed");
  EXPECT_EQ(ModelState(*ui, "", 0), "fixed");
}

TEST_F(RibbonModelAnswers, ATabShowsWhenASlotOfItsIndexesHasAVisibleControl) {
  // Title and label are empty on purpose: the tab is shown because of its visible control and
  // needs neither. The type has no slot file, so the position family decides alone.
  Write("tpce/2011/after.TabInsert/external.json",
        "{\"title\": \"\", \"label\": \"\", \"controls\": [{\"type\": 11, \"visible\": true}]}");
  auto ui = Model();
  EXPECT_EQ(ModelState(*ui, "tTabInsert.0.0", 0), "true");
  // Position 5 is not below the count of 1, so the external slot is not looked at and nothing
  // visible remains.
  EXPECT_EQ(ModelState(*ui, "tTabInsert.0.5", 0), "false") << "a position without a slot";
}

}  // namespace
