// The customUI documents and menus over configuration trees as the desktop client writes them
// (tpco/<type id>/<site>/<slot>.json and tpce/<position id>/...): each compared character for
// character with its golden file in golden/, and each checked by xmllint to be well-formed and to
// keep the element nesting of the customUI schemas (golden/customui-structure.xsd).
#include "clients/office/ribbon/customuigen.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clients/kro/base/names/clientnames.h"
#include "clients/office/ribbon/backstage.h"
#include "clients/office/ribbon/ribbonimages.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using OxAddIn::CustomUI;
using OxAddIn::CustomUiInputs;
using OxAddIn::ModificationProblem;
using OxAddIn::RibbonControl;
using OxAddIn::RibbonFieldGroup;
using OxAddIn::UiText;
using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
namespace fs = std::filesystem;

// The trace handler is installed as a free function with no access to the fixture, so the recorded
// lines live in one static list shared by the tests. SetUp empties it; without that, counts would
// include lines of an earlier test.
std::vector<std::string>& GenLines() {
  static std::vector<std::string> lines;
  return lines;
}
// Pushing the line into the list copies its characters into a std::string, so the caller's buffer
// may be reused after the return.
bool RecordGenLine(const char* line) {
  GenLines().push_back(line);
  return true;
}
// Counts lines, not occurrences: a line holding the part twice counts once. Tests compare with an
// exact number, so a message traced twice fails as surely as a missing one.
size_t GenTraced(const std::string& part) {
  size_t count = 0;
  for (const std::string& l : GenLines())
    if (l.find(part) != std::string::npos) ++count;
  return count;
}

// The length is passed along with the pointer, so the result is not cut at an embedded null
// character.
std::string Utf8(const WideStr& text) {
  const AnsiStr a(text);
  return std::string(a.GetStr(), a.GetLen());
}

// Points into the source tree, not the build output, so a run that writes golden files changes the
// ones kept with the sources.
fs::path GoldenDir() { return fs::path(QIV_SOURCE_DIR) / "clients/office/ribbon/golden"; }

// A file that cannot be opened reads as an empty string, so a missing golden file appears as a
// difference from the generated text. Binary mode keeps line ends as they are, which a comparison
// by character needs.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// xmllint's verdict on a document (with the structure schema when asked).
int Lint(const std::string& text, bool structure) {
  // mkstemp replaces the X characters in place, so this must be a writable array. Afterwards it
  // holds the real file name, which the command and the removal both use.
  char pattern[] = "/tmp/qiv-customui-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return -1;
  // fdopen takes over the descriptor, so the one fclose closes both. It must come before the
  // command runs, since the text may sit in the stream's buffer until then.
  FILE* file = fdopen(fd, "wb");
  fwrite(text.data(), 1, text.size(), file);
  fclose(file);
  std::string command = "xmllint --noout ";
  if (structure) {  // by the document's namespace
    // Only the 2006 fragment is looked for. A document without it, even one with no namespace, is
    // checked against the 2009 schema.
    const char* schema = text.find("/2006/01/customui") != std::string::npos ? "customui-2006.xsd" : "customui-2009.xsd";
    command += "--schema '" + (GoldenDir() / schema).string() + "' ";
  }
  // The messages of xmllint are thrown away, so the exit status is the whole verdict. To see why a
  // document fails, run the same command by hand without the redirection.
  command += std::string("'") + pattern + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  fs::remove(pattern);
  // std::system returns a wait status, which has to be unpacked before it compares as an exit
  // code. Only 0 means valid: a shell that cannot find xmllint exits with 127, and a process ended
  // by a signal gives -1, so both fail the test.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The golden file's text, character for character; QIV_WRITE_GOLDEN=1 writes it instead.
void ExpectGolden(const std::string& name, const WideStr& generated, bool structure = true) {
  const std::string text = Utf8(generated);
  const fs::path path = GoldenDir() / (name + ".xml");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back below. In writing mode the comparison therefore holds by
  // construction, while the two xmllint checks still judge the new text.
  if (getenv("QIV_WRITE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << text;
  EXPECT_EQ(text, ReadAll(path)) << name;
  // Checked without the schema first, so a failure tells broken XML apart from sound XML with a
  // wrong nesting.
  EXPECT_EQ(Lint(text, false), 0) << name << " is no well-formed XML";
  if (structure) {
    EXPECT_EQ(Lint(text, true), 0) << name << " leaves the customUI structure";
  }
}

// These identifiers name directories: a type index of 0 leads to tpco/11 and a position index of 0
// to tpce/2011. The generator is called with the indexes, the files are written under the
// identifiers.
const std::vector<int64_t> kWordTypes{11};
const std::vector<int64_t> kWordPositions{2011};

// Read from the add-in's own table, so index p here is row p there. OutlookReadFlags walks the
// same table in the same order; the two vectors are parallel and must keep equal length.
std::vector<int64_t> OutlookPositions() {
  std::vector<int64_t> ids;
  for (const auto& ribbon : QivTP::ComAddIn::Server::kOutlookRibbonTable) ids.push_back(ribbon.context);
  return ids;
}
std::vector<uint8_t> OutlookReadFlags() {
  std::vector<uint8_t> flags;
  for (const auto& ribbon : QivTP::ComAddIn::Server::kOutlookRibbonTable) flags.push_back(ribbon.read);
  return flags;
}

class CustomUiGeneration : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv-customuigen-XXXXXX";
    // Each test gets a directory of its own, so slot files of one test cannot be found by another.
    root_ = mkdtemp(pattern);
    GenLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordGenLine);
  }
  void TearDown() override {
    // The handler goes first, so nothing traced after this point reaches the list. The removal
    // below takes an error code because the other overload would throw out of TearDown when a file
    // cannot be deleted.
    QivGuiTrace::TraceSetStrHandler(nullptr);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A slot file below the data directory: the mark, then {"result": group}.
  void Write(const std::string& relative, const std::string& group) {
    const fs::path path = root_ / relative;
    // Creates the site directories on demand. Writing the same relative path again replaces the
    // slot's content, which tests use to generate twice from changed configuration.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF{\"result\": " << group << "}";
  }
  QivGuiBase::Directory Data() const { return QivGuiBase::Directory(AnsiStr(root_.string().c_str())); }

  CustomUiInputs Word(uint32_t version) {
    CustomUiInputs inputs;
    inputs.version = version;
    inputs.typeIds = kWordTypes;
    inputs.posIds = kWordPositions;
    // Points at the fixture's member, so the inputs must not outlive the test. Image requests of
    // several generations in one test collect in the same object.
    inputs.images = &images_;
    // As the add-in object gives it: the File view's entries for the host's types.
    inputs.backstage = [types = static_cast<uint32_t>(inputs.typeIds.size())](uint32_t v, uint32_t typeIndex) {
      // The number of types was captured by value when Word() ran. Changing typeIds on the
      // returned inputs later does not change what the backstage is told.
      return OxAddIn::GenerateBackstage(v, typeIndex, types);
    };
    return inputs;
  }
  // Leaves typeIds and the backstage function empty: an Outlook ribbon is selected by its position
  // alone, and the read flags say which positions are reading windows.
  CustomUiInputs Outlook() {
    CustomUiInputs inputs;
    inputs.outlook = true;
    inputs.version = 16;
    inputs.posIds = OutlookPositions();
    inputs.readFlags = OutlookReadFlags();
    inputs.images = &images_;
    return inputs;
  }
  // Sets the two counts directly. They bound the indexes a generation may use, so a model with 0
  // types rejects type index 0 while its positions still resolve.
  static CustomUI Model(uint32_t types, uint32_t positions) {
    CustomUI ui{KroBase::WsContext(), KroBase::WsContext()};
    ui.typeCount = types;
    ui.posCount = positions;
    return ui;
  }
  // Builds a fresh model for each call, so no group survives from an earlier generation. A test
  // about what a model keeps between two ribbons has to hold its own CustomUI instead.
  WideStr Generate(const CustomUiInputs& inputs, uint32_t types, uint32_t positions, uint32_t p = 0) {
    CustomUI ui = Model(types, positions);
    return OxAddIn::GenerateCustomUi(ui, Data(), inputs, 0, p);
  }

  fs::path root_;
  OxAddIn::RibbonImages images_;
};

// The second argument is pasted into the group object right after the label, so it must begin with
// a comma and hold complete members, such as , "after": "GroupClipboard".
std::string Group(const std::string& controls, const std::string& more = "") {
  return "{\"title\": \"T\", \"label\": \"G\"" + more + ", \"controls\": [" + controls + "]}";
}
const std::string kOpenButton = "{\"type\": 11, \"visible\": true, \"enabled\": true, \"label\": \"Open\", "
                                "\"tag\": \"open\", \"vapp\": \"QOZ.1.1001.2.77\", \"appmode\": 1}";

TEST_F(CustomUiGeneration, AWordOpenButtonOnTheHomeTabInTheOrderOfItsAttributes) {
  Write("tpco/11/addto.TabHome/open.json", Group(kOpenButton));
  ExpectGolden("word16-open-button", Generate(Word(16), 1, 1));
  EXPECT_EQ(GenTraced("|generating user interface for type 0/0|"), 1u);
  EXPECT_EQ(GenTraced("[OX][WAIT]"), 0u) << "the backstage is the caller's";
  EXPECT_TRUE(images_.GetImages().empty()) << "no symbol, no picture";
  // Kind 12 is not large.
  std::string small = kOpenButton;
  // The type leads the JSON text, so the first "11" found is its value. Moving another member with
  // these digits in front of it would make this replace the wrong text.
  small.replace(small.find("11"), 2, "12");
  Write("tpco/11/addto.TabHome/open.json", Group(small));
  ExpectGolden("word16-open-kind12", Generate(Word(16), 1, 1));
}

TEST_F(CustomUiGeneration, Office2007GetsTheOldNamespaceNoAutoScaleAndTheOfficeMenu) {
  Write("tpco/11/addto.TabHome/open.json", Group(kOpenButton));
  ExpectGolden("word12-open-button", Generate(Word(12), 1, 1));
  // Without the type in range there is no Office menu.
  Write("tpce/2011/addto.TabHome/external.json", Group(kOpenButton));
  // No types but one position: type index 0 is out of range while position index 0 resolves. Only
  // the file under tpce/2011 can contribute, which is why the group looked for below is
  // yTabHome.X0 and not one of the object slots.
  CustomUI ui = Model(0, 1);
  CustomUiInputs inputs = Word(12);
  inputs.typeIds.clear();
  const std::string text = Utf8(OxAddIn::GenerateCustomUi(ui, Data(), inputs, 0, 0));
  EXPECT_EQ(text.find("officeMenu"), std::string::npos) << text;
  EXPECT_NE(text.find("id='yTabHome.X0'"), std::string::npos) << text;
}

// Office 2010 puts the open button into the File view and the save task on the Share tab; later
// versions take an open task on the Recent tab and the save task on the Save As tab. Office 2007
// has no File view (its Office menu carries both) and Outlook, without types, gets none.
TEST_F(CustomUiGeneration, TheFileViewEntriesFollowTheVersionAndOutlookHasNone) {
  Write("tpco/11/addto.TabHome/open.json", Group(kOpenButton));
  ExpectGolden("word14-backstage", Generate(Word(14), 1, 1));
  // Version 13 is expected to fall in with 14, so the switch to the newer form of the File view
  // comes at 15.
  EXPECT_EQ(Utf8(OxAddIn::GenerateBackstage(13, 0, 1)), Utf8(OxAddIn::GenerateBackstage(14, 0, 1)));
  ExpectGolden("word15-backstage", Generate(Word(15), 1, 1));
  EXPECT_EQ(Utf8(Generate(Word(12), 1, 1)).find("<backstage"), std::string::npos);
  const std::string v14 = Utf8(OxAddIn::GenerateBackstage(14, 0, 1));
  EXPECT_NE(v14.find("insertAfterMso='FileOpen'"), std::string::npos);
  EXPECT_NE(v14.find("<tab idMso='TabShare'>"), std::string::npos);
  EXPECT_EQ(v14.find("TabRecent"), std::string::npos);
  const std::string v16 = Utf8(OxAddIn::GenerateBackstage(16, 0, 1));
  // rfind with position 0 can match only at the very start, so this is a prefix test: no other
  // element may come before the Recent tab.
  EXPECT_EQ(v16.rfind("<backstage onShow='OnShow' onHide='OnHide'><tab idMso='TabRecent'>", 0), 0u) << v16;
  EXPECT_NE(v16.find("</tab><tab idMso='TabSave'>"), std::string::npos);
  EXPECT_EQ(v16.find("TabShare"), std::string::npos);
  EXPECT_EQ(v16.find("insertAfterMso='FileOpen'"), std::string::npos);
  EXPECT_TRUE(OxAddIn::GenerateBackstage(12, 0, 1).IsEmpty());
  EXPECT_TRUE(OxAddIn::GenerateBackstage(16, 0, 0).IsEmpty()) << "Outlook has no types";
  EXPECT_TRUE(OxAddIn::GenerateBackstage(16, 1, 1).IsEmpty()) << "a type index past the types";
  for (const auto& position : {0u, 1u, 2u}) {
    // Twenty positions and no types, as an Outlook host has them, so indexes 0 to 19 are within
    // the model.
    CustomUI ui = Model(0, 20);
    EXPECT_EQ(Utf8(OxAddIn::GenerateCustomUi(ui, Data(), Outlook(), 0, position)).find("backstage"),
              std::string::npos);
  }
}

TEST_F(CustomUiGeneration, AContextMenuSiteWritesAMenuWithoutAutoScaleOrSize) {
  // The prefix of the site directory selects the output: items. leads to a context menu, addto. to
  // an existing tab. The rest of the name is the Office identifier.
  Write("tpco/11/items.ContextMenuText/open.json", Group(kOpenButton));
  ExpectGolden("word16-context-menu", Generate(Word(16), 1, 1));
}

TEST_F(CustomUiGeneration, OutlookWindowsGetTheSlotsOfTheirKind) {
  const std::string editGroup = Group(kOpenButton);
  // Both identifiers get all three slots with the same group, so whatever differs between the
  // golden files comes from the choice of slots by window kind and not from the configuration.
  for (const char* position : {"1", "10"}) {
    for (const char* slot : {"external", "editmode", "readonly"})
      Write(std::string("tpce/") + position + "/addto.TabMail/" + slot + ".json", editGroup);
  }
  // Explorer: edit (its identifier is 1) and read; compose: edit only; read window: read only.
  const struct {
    // An index into the Outlook table, not the identifier in the directory names written above.
    uint32_t position;
    const char* golden;
  } cases[] = {{0, "outlook-explorer"}, {1, "outlook-compose"}, {2, "outlook-read"}};
  for (const auto& c : cases) {
    CustomUI ui = Model(0, 20);
    ExpectGolden(c.golden, OxAddIn::GenerateCustomUi(ui, Data(), Outlook(), 0, c.position));
  }
  // Past the table no slot is generated.
  CustomUiInputs inputs = Outlook();
  // Both vectors grow together, so index 20 has an identifier and a read flag of its own. What
  // rejects it is the end of the table, not the end of the inputs.
  inputs.posIds.push_back(10);
  inputs.readFlags.push_back(1);
  const OxAddIn::UiFlags past = OxAddIn::GenerationFlags(inputs, 20);
  EXPECT_FALSE(past.all || past.edit || past.read);
}

TEST_F(CustomUiGeneration, GroupsAfterAnAnchorAreWrittenInReverseAndANewTabNamesItsIndexes) {
  // The three slots of the Home tab share one anchor, so their order in the document depends on
  // how groups behind the same anchor are written out.
  const std::string after = ", \"after\": \"GroupClipboard\"";
  Write("tpco/11/addto.TabHome/open.json", Group(kOpenButton, after + ", \"title\": \"G1\""));
  Write("tpco/11/addto.TabHome/tracked.json", Group(kOpenButton, after));
  Write("tpco/11/addto.TabHome/locked.json", Group(kOpenButton, after));
  // The anchor contains <, & and >, characters that would break the attribute if the configured
  // identifier were copied without escaping.
  Write("tpco/11/after.TabInsert/open.json", Group(kOpenButton, ", \"before\": \"Group<&>\""));
  ExpectGolden("word16-after-anchor", Generate(Word(16), 1, 1));
}

TEST_F(CustomUiGeneration, TheFieldNavigationBoxFollowsTheFirstFieldControlOfBAndLOnly) {
  // The same control goes into three slots. One of them becomes the box and the other two are
  // refused and traced, which gives the count of 2 checked at the end.
  const std::string field = "{\"type\": 31, \"wsid\": \"QOZ.1.1001.9.1\", \"visible\": true, \"enabled\": true}";
  Write("tpco/11/addto.TabHome/open.json", Group(field));
  Write("tpco/11/addto.TabHome/tracked.json", Group(field));
  Write("tpco/11/addto.TabHome/locked.json", Group(field));
  ExpectGolden("word16-field-navigation", Generate(Word(16), 1, 1));
  EXPECT_EQ(GenTraced("|ignoring field insertion control|QOZ.1.1001.9.1|"), 2u) << "P's and L's";
}

TEST_F(CustomUiGeneration, EachKindGetsItsElementAndAPictureIsRequestedForItsControl) {
  const std::string controls =
      "{\"type\": 33, \"visible\": true},"                                     // no enabled: a button
      "{\"type\": 33, \"visible\": true, \"enabled\": true},"                  // a menu
      "{\"type\": 35, \"visible\": true, \"enabled\": true},"                  // always disabled
      "{\"type\": 41, \"wsid\": \"opt'1\", \"visible\": true, \"enabled\": true, \"symbol\": \"x.png\"},"
      "{\"type\": 21, \"visible\": true, \"enabled\": true, \"symbol\": \"/bin/pic.png\", "
      "\"controls\": [{\"type\": 11}]},"
      "{\"type\": 63, \"visible\": true, \"enabled\": true},"
      "{\"type\": 99, \"visible\": true, \"enabled\": true, \"tag\": \"a\\\"b<c>\"}";
  Write("tpco/11/addto.TabHome/tracked.json", Group(controls));
  ExpectGolden("word16-control-kinds", Generate(Word(16), 1, 1));
  // Two controls carry a symbol, the check box of type 41 and the menu of type 21, but just one
  // request may be recorded.
  ASSERT_EQ(images_.GetImages().size(), 1u) << "a check box shows no picture";
  // Controls are numbered from one within their group. The menu with the picture stands fifth,
  // behind two of type 33, one of type 35 and the check box, hence the 5; B0 is the group of
  // tracked.json.
  EXPECT_EQ(images_.GetImages()[0].referrers, std::vector<WideStr>{WideStr("myTabHome.B0.5")});
}

TEST_F(CustomUiGeneration, ContextualTabsAndTheBrandingPicture) {
  // The part behind the @ names the tab set the contextual tab belongs to, so one directory name
  // carries both identifiers.
  Write("tpco/11/addto.TabTableDesign@TabSetTableTools/open.json", Group(kOpenButton));
  const QivGuiBase::Registry config(QivGuiBase::RegistryCompany, AnsiStr("QivTestCustomUiGen\\config"));
  ASSERT_TRUE(config.Write(AnsiStr(), AnsiStr("QRNVAPP@1.1001:thirdpartybranding.QRNNATIVECLIENT@1.1001:ricsymbol"),
                           AnsiStr("QOZ.1.1001.3.5")));
  CustomUiInputs inputs = Word(16);
  inputs.configKey = config;
  // Stands in for the real backstage and shows its arguments in the document: version 16 and type
  // index 0 give v='16.0'. The golden file thus also proves which values the generator hands over.
  inputs.backstage = [](uint32_t version, uint32_t typeIndex) {
    return WideStr(AnsiStr(("<backstage v='" + std::to_string(version) + "." + std::to_string(typeIndex) +
                            "'/>").c_str()));
  };
  ExpectGolden("word16-contextual-tab", Generate(inputs, 1, 1));
  // Removed before the assertions below, because a failing ASSERT leaves the test at once and
  // would keep the key for later runs.
  config.RemoveKey();
  ASSERT_EQ(images_.GetImages().size(), 1u);
  EXPECT_EQ(Utf8(images_.GetImages()[0].referrers[0]),
            "QRNVAPP@1.1001:thirdpartybranding.QRNNATIVECLIENT@1.1001:ricsymbol");
}

TEST_F(CustomUiGeneration, NothingConfiguredGivesNoDocumentAndEmptyGroupsNoWrappers) {
  EXPECT_TRUE(Generate(Word(16), 1, 1).IsEmpty());
  EXPECT_EQ(GenTraced("|no user interface configuration for type 0/0|"), 1u);
  // A group without controls leaves no group, tab or tabs element behind.
  Write("tpco/11/addto.TabHome/open.json", Group(""));
  Write("tpco/11/items.ContextMenuText/open.json", Group(""));
  // The configuration files exist, so a document is written, unlike in the first case of this
  // test. The ribbon element stays even with nothing inside it, and the backstage follows it
  // independently of any group.
  EXPECT_EQ(Utf8(Generate(Word(16), 1, 1)),
            "<customUI xmlns='http://schemas.microsoft.com/office/2009/07/customui' onLoad='OnLoad'><ribbon>"
            "</ribbon>" +
                Utf8(OxAddIn::GenerateBackstage(16, 0, 1)) + "</customUI>");
}

// A slot whose file went away between two ribbons keeps its old group in the model; it is not
// written, since none of its controls would resolve in the callbacks.
TEST_F(CustomUiGeneration, ASlotWhoseFileIsGoneIsNotWrittenFromItsOldGroup) {
  Write("tpco/11/addto.TabHome/open.json", Group(kOpenButton));
  Write("tpco/11/addto.TabHome/tracked.json", Group(kOpenButton));
  // One model serves both generations on purpose; with the Generate helper the old group would be
  // gone with its model and the test would prove nothing.
  CustomUI ui = Model(1, 1);
  EXPECT_NE(Utf8(OxAddIn::GenerateCustomUi(ui, Data(), Word(16), 0, 0)).find("yTabHome.B0"), std::string::npos);
  fs::remove(root_ / "tpco/11/addto.TabHome/tracked.json");
  const std::string text = Utf8(OxAddIn::GenerateCustomUi(ui, Data(), Word(16), 0, 0));
  // P0 comes from open.json, whose file is still there, and B0 from the deleted tracked.json. Both
  // conditions together show that only the slot without a file drops out.
  EXPECT_NE(text.find("yTabHome.P0"), std::string::npos) << text;
  EXPECT_EQ(text.find("yTabHome.B0"), std::string::npos) << text;
}

TEST_F(CustomUiGeneration, ASiteWithoutRoomIsLeftOutAndTheRestStands) {
  std::string many;
  // Forty copies make the TabInsert site far larger than the single button of TabHome. The
  // conditional comma keeps the list valid JSON by leaving none in front of the first entry.
  for (int i = 0; i < 40; ++i) many += std::string(i == 0 ? "" : ",") + kOpenButton;
  Write("tpco/11/addto.TabHome/open.json", Group(kOpenButton));
  Write("tpco/11/addto.TabInsert/open.json", Group(many));
  CustomUiInputs inputs = Word(16);
  // In UTF-16 code units, chosen between the two needs: room for the frame and the small site, not
  // for the forty buttons as well. A change to the length of the written elements can call for
  // another number.
  inputs.ceiling = 6000;
  const std::string text = Utf8(Generate(inputs, 1, 1));
  EXPECT_NE(text.find("<tab idMso='TabHome'>"), std::string::npos) << text;
  EXPECT_EQ(text.find("TabInsert"), std::string::npos) << text;
  EXPECT_EQ(Lint(text, true), 0) << text;
  // A text that cannot hold even the frame is no document.
  inputs.ceiling = 40;
  // The 2009 namespace address alone has 52 characters, so 40 cannot hold the opening element, and
  // the result is an empty string and not a cut document.
  EXPECT_TRUE(Generate(inputs, 1, 1).IsEmpty());
}

// ---- menus ----

RibbonControl ControlOfKind(int64_t kind, const std::string& children = "") {
  // The children are pasted between the brackets, so the default gives an empty list and not a
  // missing one. The control has no label because the menu document is looked up by the identifier
  // passed beside it.
  const std::string json = "{\"type\": " + std::to_string(kind) + ", \"enabled\": true, \"controls\": [" + children + "]}";
  QivGuiBase::Val value;
  AnsiStr error;
  // EXPECT and not ASSERT, since a fatal assertion needs a function returning void.
  EXPECT_TRUE(QivGuiBase::JSON2Val(AnsiStr(json.c_str()), value, error)) << json;
  return RibbonControl(value.GetDic());
}

TEST_F(CustomUiGeneration, AMenuOfChildrenEscapesLabelsAndSeparatesDecoratedChildren) {
  // Each child adds one case: a label with an ampersand, a decorated child with tips that need
  // escaping, a decorated menu with a child of its own, and a check box with a wsid.
  const std::string children =
      "{\"type\": 11, \"label\": \"a&b\", \"tag\": \"t\"},"
      "{\"type\": 11, \"label\": \"second\", \"decoration\": [11], \"screentip\": \"s<\", \"supertip\": \"u'\"},"
      "{\"type\": 21, \"label\": \"sub\", \"decoration\": [11], \"controls\": [{\"type\": 35, \"label\": \"x\"}]},"
      "{\"type\": 41, \"wsid\": \"w\", \"label\": \"check\", \"enabled\": true}";
  CustomUiInputs inputs = Word(16);
  ExpectGolden("menu-children", OxAddIn::GenerateMenu(ControlOfKind(21, children), inputs, AnsiStr("myTabHome.P0.1")));
  // The decoration of the first child is no separator.
  const std::string first = "{\"type\": 11, \"label\": \"a\", \"decoration\": [11]}";
  EXPECT_EQ(Utf8(OxAddIn::GenerateMenu(ControlOfKind(21, first), inputs, AnsiStr("m1"))).find("menuSeparator"),
            std::string::npos);
}

TEST_F(CustomUiGeneration, FieldGroupsBecomeNestedMenusByTheirLevels) {
  std::vector<RibbonFieldGroup> groups(3);
  // The first two captions share the level A and stand next to each other, so one menu can hold
  // both B and C; D opens a new top level.
  groups[0].caption = AnsiStr("A > B");
  // Three cases in one list: a caption with an ampersand, a name without a caption, and an entry
  // with neither.
  groups[0].fields = {{AnsiStr("F&1"), AnsiStr("f1")}, {AnsiStr(""), AnsiStr("f2")}, {AnsiStr(""), AnsiStr("")}};
  groups[1].caption = AnsiStr("A > C");
  groups[1].fields = {{AnsiStr("G"), AnsiStr("g")}};
  groups[2].caption = AnsiStr("D");
  groups[2].fields = {{AnsiStr("H"), AnsiStr("h")}};
  CustomUiInputs inputs = Word(16);
  inputs.fieldGroups = &groups;
  inputs.categorySources = AnsiStr("\"src\"");
  ExpectGolden("menu-fields", OxAddIn::GenerateMenu(ControlOfKind(31), inputs, AnsiStr("myTabHome.B0.1")));
  // Without category sources there is no definition button, without groups no separator either.
  inputs.categorySources = AnsiStr();
  EXPECT_EQ(Utf8(OxAddIn::GenerateMenu(ControlOfKind(31), inputs, AnsiStr("m"))).find("Bfields"), std::string::npos);
  // An empty list, not a null pointer: the document was asked and has no field groups, while the
  // category sources still offer the definition button.
  const std::vector<RibbonFieldGroup> none;
  inputs.fieldGroups = &none;
  inputs.categorySources = AnsiStr("\"src\"");
  const std::string alone = Utf8(OxAddIn::GenerateMenu(ControlOfKind(31), inputs, AnsiStr("m")));
  EXPECT_EQ(alone.find("Sfields"), std::string::npos) << alone;
  EXPECT_NE(alone.find("<button id='Bfields' label='Define Fields' getEnabled='GetEnabled' onAction='OnAction'/>"),
            std::string::npos)
      << alone;
}

// Captions come from the document: however deep they claim to go, the menus stop at sixteen levels and
// the rest of a caption is one label.
TEST_F(CustomUiGeneration, FieldLevelsStopAtSixteen) {
  std::vector<RibbonFieldGroup> groups(2);
  // Builds a caption of 20001 levels. Nesting that followed it fully would give menus far deeper
  // than any real document needs.
  std::string deep = "L";
  for (int i = 0; i < 20000; ++i) deep += " > L";
  groups[0].caption = AnsiStr(deep.c_str());
  groups[0].fields = {{AnsiStr("F"), AnsiStr("f")}};
  // A chain of entries, each below the one before.
  std::string chain = "C";
  // Entry i has i + 1 levels, so i = 2 gives "C > C > C", and the entries from i = 16 on pass the
  // limit. None has fields, so this part exercises the nesting alone.
  for (int i = 0; i < 300; ++i) {
    RibbonFieldGroup entry;
    entry.caption = AnsiStr(chain.c_str());
    groups.push_back(entry);
    chain += " > C";
  }
  CustomUiInputs inputs = Word(16);
  inputs.fieldGroups = &groups;
  const std::string text = Utf8(OxAddIn::GenerateMenu(ControlOfKind(31), inputs, AnsiStr("m")));
  EXPECT_EQ(Lint(text, true), 0);
  // Finds each "menu" and looks at the character before it: < opens a level, </ closes one. An
  // element such as menuSeparator would count as an opening too, so the method suits only a text
  // without separators.
  size_t depth = 0, deepest = 0;
  for (size_t at = 0; (at = text.find("menu", at)) != std::string::npos; at += 4) {
    if (text[at - 1] == '<') deepest = std::max(deepest, ++depth);
    if (text[at - 1] == '/' && text[at - 2] == '<') --depth;
  }
  EXPECT_EQ(deepest, 17u) << "the document's menu and sixteen levels";
  // The field under the deepest caption must still be reachable: the limit shortens the nesting
  // and does not drop the fields below it.
  EXPECT_NE(text.find("<button id='i0.0' label='F'"), std::string::npos);
}

TEST_F(CustomUiGeneration, ProblemsAreGroupedByTheirKeyInListOrder) {
  // K1 comes first and third with K2 between them, so grouping has to collect entries that are not
  // neighbours. The third problem has a title of its own and no causes.
  std::vector<ModificationProblem> problems = {
      {AnsiStr("K1"), AnsiStr("Not & Successful"), AnsiStr("first"), AnsiStr("Causes:"), AnsiStr("\"c1\"")},
      {AnsiStr("K2"), AnsiStr("T2"), AnsiStr("second"), AnsiStr("Causes:"), AnsiStr("\"c2\" \"c3\"")},
      {AnsiStr("K1"), AnsiStr("T3"), AnsiStr("third"), AnsiStr("Causes:"), AnsiStr("")},
  };
  CustomUiInputs inputs = Word(16);
  inputs.problems = &problems;
  ExpectGolden("menu-problems", OxAddIn::GenerateMenu(ControlOfKind(63), inputs, AnsiStr("myTabHome.B0.2")));
}

TEST_F(CustomUiGeneration, TheContextListNamesEveryCompleteUserOfEveryDomain) {
  const QivGuiBase::Registry root(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
  // The key belongs to the whole process name, so entries left by an earlier run would appear in
  // the list and break the comparison.
  root.RemoveKey();
  ASSERT_TRUE(root.Write(AnsiStr("[a]"), AnsiStr("DomainHref"), AnsiStr("https://a/")));
  ASSERT_TRUE(root.Write(AnsiStr("[a]"), AnsiStr("DomainName"), AnsiStr("A & Co")));
  ASSERT_TRUE(root.Write(AnsiStr("[a]\\u1"), AnsiStr("UserId"), AnsiStr("alice")));
  ASSERT_TRUE(root.Write(AnsiStr("[a]\\u1"), AnsiStr("UserName"), AnsiStr("Alice & Bob")));
  // This user has an identifier but no UserName. Of the four users written here, only alice and
  // carol have both values and a domain with both address and name.
  ASSERT_TRUE(root.Write(AnsiStr("[a]\\u2"), AnsiStr("UserId"), AnsiStr("nameless")));
  ASSERT_TRUE(root.Write(AnsiStr("[b]"), AnsiStr("DomainHref"), AnsiStr("https://b/")));  // no name
  ASSERT_TRUE(root.Write(AnsiStr("[b]\\u1"), AnsiStr("UserId"), AnsiStr("x")));
  ASSERT_TRUE(root.Write(AnsiStr("[b]\\u1"), AnsiStr("UserName"), AnsiStr("X")));
  // The quotation mark in the address tests that quoting and escaping of the context's values
  // survive in the attribute.
  ASSERT_TRUE(root.Write(AnsiStr("[c]"), AnsiStr("DomainHref"), AnsiStr("https://c/\"q")));
  ASSERT_TRUE(root.Write(AnsiStr("[c]"), AnsiStr("DomainName"), AnsiStr("C")));
  ASSERT_TRUE(root.Write(AnsiStr("[c]\\u1"), AnsiStr("UserId"), AnsiStr("carol")));
  ASSERT_TRUE(root.Write(AnsiStr("[c]\\u1"), AnsiStr("UserName"), AnsiStr("Carol")));
  // A subkey without brackets around its name, which the listing has to tell apart from a domain.
  ASSERT_TRUE(root.Write(AnsiStr("Options"), AnsiStr("x"), AnsiStr("no domain key")));
  CustomUiInputs inputs = Word(16);
  ExpectGolden("menu-contexts", OxAddIn::GenerateMenu(ControlOfKind(33), inputs, AnsiStr("myTabHome.X0.1")));
  root.RemoveKey();
  // With no contexts the answer is still a menu element without children, unlike GenerateCustomUi,
  // which gives an empty string when nothing is configured.
  EXPECT_EQ(Utf8(OxAddIn::GenerateMenu(ControlOfKind(33), inputs, AnsiStr("m"))),
            "<menu xmlns='http://schemas.microsoft.com/office/2009/07/customui'></menu>");
}

TEST(UiTextCeiling, AReservationBeyondTheCeilingFailsAndAppendsPastItMarkTheText) {
  // Reserve measures from the current length. Empty, the text has room for 10 units and not for
  // 11; after ten digits not even 1 fits. A refused reservation leaves Failed() false, and only
  // the append that does not fit sets it.
  UiText text(10);
  EXPECT_TRUE(text.Reserve(10));
  EXPECT_FALSE(text.Reserve(11));
  text.Ascii("0123456789");
  EXPECT_FALSE(text.Failed());
  EXPECT_FALSE(text.Reserve(1));
  text.Ascii("x");
  EXPECT_TRUE(text.Failed());
  EXPECT_EQ(text.Length(), 10u);
  UiText wide;
  // The two bytes of the umlaut become one code unit. Utf8 copies < as it stands while Xml turns
  // it into an entity, and 4294967296 is 2 to the power of 32, one more than a 32-bit number can
  // hold.
  wide.Utf8(AnsiStr("\xC3\xA4<")).Number(0).Number(4294967296ull).Xml(AnsiStr("<\xC3\xA4&'"));
  EXPECT_EQ(wide.Get(), std::u16string(u"\u00e4<04294967296&lt;\u00e4&amp;&apos;"));
}

}  // namespace
