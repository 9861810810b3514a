// The add-in object's Word modules over the stand-in's range simulator: the control list loaded,
// linked and kept current by change events, the top tags and visible objects collected, modules
// identified, marked and extracted into "[000].wsids.json", the module initialisation, and the
// document and selection abilities.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/modules/extraction.h"
#include "clients/office/modules/modulestesting.h"
#include "clients/office/operations/documentwork.h"
#include "clients/office/operations/operationstesting.h"
#include "plat/addin.h"
#include "plat/clock.h"
#include "plat/filefault.h"
#include "plat/hostpath.h"
#include "platform/testing/privatehome.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

namespace fs = std::filesystem;

using modtest::kHost;
using modtest::ModLines;
using modtest::ModS;
using modtest::ModTraced;
using OxAddIn::ControlList;
using OxAddIn::OfficeExtension;
using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

// Builds a module tag: prefix, host, object, type and state, joined by underscores. As state the
// tests use a time for a module left unmodified, "T" for a modified and "H" for a hidden one; the
// "PO" type counts as read-only.
std::string WmTag(const std::string& object, const std::string& type, const std::string& state) {
  return std::string(QivTP::kModuleTagPrefix) + "_" + kHost + "_" + object + "_" + type + "_" + state;
}

constexpr char kWhen[] = "2024-01-31T12:00:00Z";

size_t WmCount(const std::string& part) {
  size_t n = 0;
  for (const std::string& l : ModLines()) n += l.find(part) != std::string::npos ? 1 : 0;
  return n;
}

std::vector<std::string> WmTexts(const KroBase::TextList& list) {
  std::vector<std::string> out;
  // Positions in this list begin at 1, while the array of the overload below begins at 0.
  for (auto* node = list.Get(1); node != nullptr; node = node->next) out.push_back(ModS(node->value));
  return out;
}

std::vector<std::string> WmTexts(QivGuiBase::Array<AnsiStr>& list) {
  std::vector<std::string> out;
  for (unsigned n = 0; n < list.GetCount(); ++n) out.push_back(ModS(list.Get(static_cast<int>(n))));
  return out;
}

std::string WmHost(const std::string& path) {
  std::string host(4096, '\0');
  // 0 is a failure, and a length that fills the buffer means that the path did not fit; both give
  // an empty text, which the caller checks before it deletes anything there.
  const DWORD n = GetHostPathA(path.c_str(), host.data(), static_cast<DWORD>(host.size()));
  if (n == 0 || n >= host.size()) return std::string();
  host.resize(n);
  return host;
}

// The value as the add-in quotes a cause.
std::string WmQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string WmRead(const std::string& path) {
  // A file that does not exist reads as an empty text, so comparing with "[]" also proves that the
  // file was made.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The ribbon invalidations the module work asks for; everything else is the add-in's own.
class WmLater final : public OxAddIn::Later {
 public:
  std::vector<std::string> invalidations;
  void InvalidateRibbon(OfficeExtension&, const char* reason) override { invalidations.push_back(reason); }
};

// Joins the simulated Word of the base class with one connected add-in. Objects got from Word go
// through Keep and live until TearDown; positions are counted as in the picture text, where "["
// and "]" bound a control and take a place like a letter.
class WordModules : public modtest::ModTest {
 protected:
  void SetUp() override {
    ModTest::SetUp();
    plattest::PrivatePlaces();
    OxAddIn::SetLater(&later_);
    ASSERT_TRUE(OfficeExtension::RegisterSink());
    char pattern[] = "/tmp/oxwm-XXXXXX";
    // mkdtemp writes the final name into its argument, hence the array in place of a literal.
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    // The add-in goes first, while the sink and later_ that it may call are still there; the kept
    // Word objects are released before the base class cleans up.
    Disconnect();
    OfficeExtension::UnregisterSink();
    OxAddIn::SetLater(nullptr);
    for (IDispatch* d : held_) d->Release();
    held_.clear();
    fs::remove_all(folder_);
    ModTest::TearDown();
  }
  void Disconnect() {
    if (addIn_ == nullptr) return;
    addIn_->OnDisconnection(ext_dm_UserClosed, nullptr);
    addIn_->Release();
    addIn_ = nullptr;
  }
  // The add-in connected to the simulated Word of the picture, in a document of a workspace.
  OfficeExtension* Connect(const std::string& picture, bool workspace = true) {
    Picture(picture);
    // A second call in one test changes the picture and the workspace but keeps the add-in, with
    // whatever state it has gathered.
    if (addIn_ == nullptr) {
      addIn_ = new OfficeExtension(KroBase::WsContext(AnsiStr("https://docs.example.com/"), AnsiStr("anna")),
                                   QivGuiBase::Directory(), KroBase::WsContext());
      EXPECT_EQ(addIn_->OnConnection(app_, ext_cm_AfterStartup, nullptr, nullptr), S_OK);
    }
    // With an empty id the document counts as outside a workspace, and the list then stays
    // unbound.
    addIn_->GetRibbonModel().wsid = AnsiStr(workspace ? "QOZ.1.1001.2.3" : "");
    return addIn_;
  }
  IDispatch* Keep(IDispatch* d) {
    // The reference passes to the fixture: callers use the returned pointer but do not release it.
    // A null is handed through unkept.
    if (d != nullptr) held_.push_back(d);
    return d;
  }
  // The n-th control (from 1) of a story's range.
  IDispatch* Control(unsigned story, long end, long n) {
    IDispatch* range = Keep(word_->Range(story, 0, end));
    IDispatch* controls = nullptr;
    Invocation(range, 424, "ContentControls", 0, false, LOCALE_USER_DEFAULT).Get(&controls);
    Keep(controls);
    IDispatch* item = nullptr;
    // Item counts from 1, and the controls come from the range 0 to end, so end has to reach
    // behind the control wanted.
    Invocation(controls, 0, "Item", 1, false, LOCALE_USER_DEFAULT).Arg(1, n).Call().Res(&item);
    return Keep(item);
  }
  static void SetTag(IDispatch* control, const std::string& tag) {
    Invocation(control, 27, "Tag", 1, false, LOCALE_USER_DEFAULT).Put(AnsiStr(tag.c_str()));
  }
  static std::string IdOf(IDispatch* control) {
    AnsiStr id;
    Invocation(control, 18, "ID", 0, false, LOCALE_USER_DEFAULT).Get(id);
    return ModS(id);
  }
  // The last position of a story but its final paragraph mark.
  long End(unsigned story) {
    // Works out the length of a story from the picture text: "[a]¶" has four characters, so its
    // end is 3, just before the final mark.
    std::string all = word_->Picture();
    // The stories after the main text follow under their "===" lines.
    std::vector<std::string> stories(1);
    size_t at = 0;
    while (at <= all.size()) {
      const size_t line = all.find('\n', at);
      const std::string text = all.substr(at, line == std::string::npos ? std::string::npos : line - at);
      // A "===" line starts the next story and is not counted itself; line breaks between picture
      // lines are dropped as well.
      if (text.rfind("===", 0) == 0)
        stories.emplace_back();
      else
        stories.back() += text;
      if (line == std::string::npos) break;
      at = line + 1;
    }
    long positions = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped: the mark ¶ has two
    // bytes but is one position.
    for (unsigned char c : stories.at(story)) positions += (c & 0xC0) != 0x80 ? 1 : 0;
    return positions - 1;
  }
  IDispatch* Control(unsigned story, long n) { return Control(story, End(story), n); }
  // The tags of a story's controls in document order (empty: a plain control).
  void Tags(unsigned story, const std::vector<std::string>& tags) {
    // Setting a tag moves no text, so one end serves the loop. An empty entry is skipped but keeps
    // its number, so the tags behind it still hit the right controls.
    const long end = End(story);
    for (size_t n = 0; n < tags.size(); ++n)
      if (!tags[n].empty()) SetTag(Control(story, end, static_cast<long>(n) + 1), tags[n]);
  }
  // The hyperlink over a range of the main story.
  IDispatch* Link(long start, long end, const std::string& address, const std::string& subAddress) {
    IDispatch* text = Keep(word_->Range(0, start, end));
    IDispatch* collection = nullptr;
    Invocation(text, 156, "Hyperlinks", 0, false, LOCALE_USER_DEFAULT).Get(&collection);
    Keep(collection);
    IDispatch* link = nullptr;
    Invocation add(collection, 101, "Add", 6, false, LOCALE_USER_DEFAULT);
    add.Arg(1, text).Arg(2, AnsiStr(address.c_str()));
    if (!subAddress.empty()) add.Arg(3, AnsiStr(subAddress.c_str()));
    add.Call().Res(&link);
    EXPECT_NE(link, nullptr);
    return Keep(link);
  }
  std::string Dir(const std::string& name) {
    const std::string path = folder_ + "/" + name;
    fs::create_directories(path);
    return path;
  }
  static QivGuiBase::Directory WinDir(const std::string& path) { return QivGuiBase::Directory(AnsiStr(path.c_str())); }

  WmLater later_;
  OfficeExtension* addIn_ = nullptr;
  std::vector<IDispatch*> held_;
  std::string folder_;
};

TEST_F(WordModules, ADocumentWithoutControlsLoadsAnEmptyListWithAllCountersZero) {
  OfficeExtension* addIn = Connect("plain text¶second¶");
  addIn->LoadControls(doc_);
  const ControlList& list = addIn->GetControlList();
  // Bound and empty differ: a loaded document without controls is bound, one outside a workspace
  // is not.
  EXPECT_TRUE(list.IsBound());
  for (int32_t counter : {list.count, list.moduleCount, list.markedCount, list.topCount, list.topModuleCount,
                          list.topMarkedCount, list.addedCount})
    EXPECT_EQ(counter, 0);
  EXPECT_EQ(list.removeCount, 0u);
  EXPECT_TRUE(ModTraced("| OX |    modules|module count: 0|"));
}

TEST_F(WordModules, TheLoadWalksStoriesAndShapesAndLinksAFramesControlToTheControlHoldingItsAnchor) {
  // outer [ plain [ inner ] ] and a control of its own in the frame of a shape that stands in the
  // second paragraph of outer.
  OfficeExtension* addIn = Connect("[a¶b[p[c]]¶]¶next¶");
  std::string error;
  // Position 3 is the "b" of the picture: "[", "a" and the mark take 0 to 2, so the anchor lies in
  // the second paragraph of the outer control.
  ASSERT_EQ(word_->AddShape(0, 3, 1, 0, "[f]¶", error), 1) << error;
  // Story 1 is the text in the frame. The second control of story 0 gets no tag and so remains a
  // plain one.
  Tags(0, {WmTag("QOZ.1.1.1.1", "UO", "T"), "", WmTag("QOZ.1.1.1.2", "UO", "T")});
  Tags(1, {WmTag("QOZ.1.1.1.3", "PO", kWhen)});
  addIn->LoadControls(doc_);
  const ControlList& list = addIn->GetControlList();
  // Outer, plain, inner and the frame's control make four; three are tagged. Inner and frame lie
  // inside outer, which leaves one top module.
  ASSERT_EQ(list.count, 4);
  EXPECT_EQ(list.moduleCount, 3);
  EXPECT_EQ(list.topCount, 1);
  EXPECT_EQ(list.topModuleCount, 1);
  int32_t frame = -1;
  for (int32_t n = 0; n < list.count; ++n)
    if (list.records[static_cast<size_t>(n)].shape != nullptr) frame = n;
  ASSERT_GE(frame, 0) << "the frame's control came with its shape";
  EXPECT_EQ(list.records[static_cast<size_t>(frame)].tag.object.GetStr(), std::string("QOZ.1.1.1.3"));
  EXPECT_EQ(list.records[static_cast<size_t>(frame)].parent, 0) << "the control that holds the anchor";
  EXPECT_EQ(list.records[static_cast<size_t>(frame)].module, 0);
  EXPECT_EQ(list.records[1].parent, 0);
  // The parent is the nearest control around, the module the nearest one that is a module: inner
  // has the plain control 1 as parent but the outer 0 as module.
  EXPECT_EQ(list.records[2].parent, 1);
  EXPECT_EQ(list.records[2].module, 0) << "the plain control between is no module";
  EXPECT_TRUE(ModTraced("| OX |    modules|module count: 3, non module count: 1|"));
  EXPECT_TRUE(ModTraced("| OX |    modules|nested count: 2, top module count: 1|"));
}

TEST_F(WordModules, ChangeEventsAppendUnknownControlsOnceAndOnlyCountThemWhileLocked) {
  OfficeExtension* addIn = Connect("[a]¶[b]¶[c]¶");
  IDispatch* a = Control(0, 1);
  IDispatch* b = Control(0, 2);
  IDispatch* c = Control(0, 3);
  SetTag(b, WmTag("QOZ.1.1.1.2", "UO", "T"));
  ControlList& list = addIn->GetControlList();
  // The list as a load before b and c came.
  ASSERT_TRUE(list.Initialize(QivGuiBase::UriReference(AnsiStr("https://docs.example.com/")), doc_));
  // Built by hand with a alone: a real load would take in b and c too, and their events would find
  // them known.
  list.Append(a, nullptr);
  list.Link();
  list.Change(b, true, false);
  // b is tagged, so its event raises the list to two records and the module count to 1; the
  // untagged a is no module.
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(list.moduleCount, 1);
  EXPECT_EQ(list.addedCount, 1);
  list.Change(b, true, false);
  EXPECT_TRUE(ModTraced("| OX |    modules|missed remove|"));
  EXPECT_EQ(list.count, 2) << "the second add finds its record";
  EXPECT_EQ(list.addedCount, 1);
  // A removal of a control never seen is only traced; one of a known control is counted.
  list.Change(c, false, false);
  EXPECT_TRUE(ModTraced("| OX |    modules|unknown Control Control has been removed|" + IdOf(c) + "|"));
  // The record stays when its control is removed; a counter moves instead, and the same control
  // coming back takes it down to 0 again.
  list.Change(a, false, true);
  EXPECT_EQ(list.removeCount, 1u);
  list.Change(a, true, true);
  EXPECT_EQ(list.removeCount, 0u);
  // While locked the event changes the added counter, here to 2, but not the records; the reload
  // after the lock makes up for it.
  list.locked = true;
  list.Change(c, true, false);
  EXPECT_TRUE(ModTraced("| OX |    modules|module has been added while locked|" + IdOf(c) + "|"));
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(list.addedCount, 2);
  EXPECT_EQ(OxAddIn::GetLater().ModuleLockCount(*addIn), 1u);
  ModLines().clear();
  // A null document asks for a load only if something changed; under the lock even that is put
  // off.
  addIn->LoadControls(nullptr);
  EXPECT_TRUE(ModTraced("| OX |    modules|suppressing module loading|"));
  EXPECT_EQ(list.count, 2);
  list.locked = false;
  EXPECT_EQ(OxAddIn::GetLater().ModuleLockCount(*addIn), 0u);
  // Reads the document anew: a, b and c make three records, c at index 2, and the added counter
  // starts over at 0.
  addIn->LoadControls(nullptr);
  EXPECT_EQ(list.count, 3) << "the next load picks the control up";
  EXPECT_EQ(list.addedCount, 0);
  EXPECT_EQ(list.FirstIndexOf(AnsiStr(IdOf(c).c_str())), 2);
  // Nothing changed since: a load without a document keeps the list.
  ModLines().clear();
  addIn->LoadControls(nullptr);
  EXPECT_FALSE(ModTraced("module count"));
}

TEST_F(WordModules, TheChangeHandlerOfTheAddInFeedsTheListAndKeepsTheRibbonStillWhileLocked) {
  OfficeExtension* addIn = Connect("[a]¶[b]¶");
  addIn->LoadControls(doc_);
  later_.invalidations.clear();
  IDispatch* b = Control(0, 2);
  addIn->ControlSetChange(b, false, false);
  EXPECT_EQ(addIn->GetControlList().removeCount, 1u);
  EXPECT_EQ(later_.invalidations, std::vector<std::string>{"content control set change"});
  addIn->GetControlList().locked = true;
  // The list keeps following events under the lock, so the removal count falls back to 0, but the
  // number of invalidations stays at 1.
  addIn->ControlSetChange(b, true, true);
  EXPECT_EQ(addIn->GetControlList().removeCount, 0u);
  EXPECT_EQ(later_.invalidations.size(), 1u);
}

TEST_F(WordModules, MarkOnlyWithAnIndexNotBelowTheCountClearsEveryMark) {
  OfficeExtension* addIn = Connect("[a]¶[b]¶");
  Tags(0, {WmTag("QOZ.1.1.1.1", "UO", "T"), WmTag("QOZ.1.1.1.2", "UO", "T")});
  addIn->LoadControls(doc_);
  ControlList& list = addIn->GetControlList();
  list.MarkObject(AnsiStr("QOZ.1.1.1.1"));
  list.MarkObject(AnsiStr("QOZ.1.1.1.2"));
  list.LinkNesting();
  EXPECT_EQ(list.markedCount, 2);
  EXPECT_EQ(list.topMarkedCount, 2);
  list.MarkOnly(1);
  EXPECT_FALSE(list.records[0].marked);
  EXPECT_TRUE(list.records[1].marked);
  EXPECT_EQ(list.markedCount, 1);
  // Two records have the indexes 0 and 1, so 2 is the first index that names none.
  list.MarkOnly(2);
  EXPECT_FALSE(list.records[0].marked);
  EXPECT_FALSE(list.records[1].marked);
  EXPECT_EQ(list.markedCount, 0);
  EXPECT_EQ(list.topMarkedCount, 0);
}

TEST_F(WordModules, TopTagsFollowTheirConditionMarkedAndUnmarked) {
  // Four top modules: pristine, open, read-only, hidden; a module nested in the first is never a top one.
  OfficeExtension* addIn = Connect("[a[n]]¶[b]¶[c]¶[d]¶");
  const std::string pristine = WmTag("QOZ.1.1.1.1", "UO", kWhen);
  const std::string open = WmTag("QOZ.1.1.1.2", "UO", "T");
  const std::string readOnly = WmTag("QOZ.1.1.1.3", "PO", kWhen);
  const std::string hidden = WmTag("QOZ.1.1.1.4", "UO", "H");
  Tags(0, {pristine, WmTag("QOZ.1.1.1.9", "UO", "T"), open, readOnly, hidden});
  addIn->LoadControls(doc_);
  ControlList& list = addIn->GetControlList();
  ASSERT_EQ(list.topModuleCount, 4);
  auto described = [&](int32_t n, bool withId) { return ModS(list.records[static_cast<size_t>(n)].Describe(withId)); };
  // Indexes 0, 2, 3 and 4 are the top modules; 1 is the nested one, which no collection may
  // return.
  const std::string p = described(0, false), o = described(2, false), r = described(3, false), h = described(4, false);
  const std::string pi = described(0, true), oi = described(2, true), ri = described(3, true), hi = described(4, true);
  ASSERT_NE(pi, p);
  // The id is put behind the tag after a semicolon, so the last semicolon stands exactly where the
  // short form ends.
  EXPECT_EQ(pi.rfind(';'), p.size());
  // Read by condition: 0 and 10 give bare tags for unmarked collecting, but ids once marks count;
  // 13 and 20 take the pristine module, 14 and 21 any top module, 22 the open one and 23 those
  // that are not read-only. With pristine and open marked, 23 loses just the hidden one. 5 is none
  // of these and takes nothing.
  const struct {
    int64_t condition;
    std::vector<std::string> unmarked;
    std::vector<std::string> marked;  // the first two marked
  } cases[] = {
      {0, {p, o, r, h}, {pi, oi}},  {10, {p, o, r, h}, {pi, oi}}, {13, {pi}, {pi}},         {20, {pi}, {pi}},
      {14, {pi, oi, ri, hi}, {pi, oi}}, {21, {pi, oi, ri, hi}, {pi, oi}}, {22, {oi}, {oi}}, {23, {pi, oi, hi}, {pi, oi}},
      {5, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    KroBase::TextList unmarked;
    list.CollectTopTags(c.condition, false, unmarked);
    EXPECT_EQ(WmTexts(unmarked), c.unmarked);
  }
  list.MarkId(list.records[0].id);
  list.MarkId(list.records[2].id);
  // The nested module is marked too, but lies inside a marked one.
  list.MarkId(list.records[1].id);
  list.LinkNesting();
  EXPECT_EQ(list.topMarkedCount, 2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    KroBase::TextList marked;
    list.CollectTopTags(c.condition, true, marked);
    EXPECT_EQ(WmTexts(marked), c.marked);
  }
  EXPECT_TRUE(ModTraced("| OX |    modules|collect, condition 5|skip|QOZ.1.1.1.1|"));
  EXPECT_TRUE(ModTraced("| OX |    modules|collect, condition 22|take|" + oi + "|"));
}

TEST_F(WordModules, VisibleObjectsListModulesUnderModifiedModulesOnly) {
  // A modified module with a module inside, an unmodified one with a module inside, and twice one object.
  OfficeExtension* addIn = Connect("[a[x]]¶[b[y]]¶[z]¶[w]¶");
  // In picture order a, x, b, y, z, w. a is modified, so x inside it is listed; b is not, so y is
  // missing from both results although its own state is modified. z and w carry one object, which
  // appears once.
  Tags(0, {WmTag("QOZ.1.1.1.1", "UO", "T"), WmTag("QOZ.1.1.1.2", "UO", "T"), WmTag("QOZ.1.1.1.3", "UO", kWhen),
               WmTag("QOZ.1.1.1.4", "UO", "T"), WmTag("QOZ.1.1.1.5", "PO", kWhen), WmTag("QOZ.1.1.1.5", "PO", kWhen)});
  addIn->LoadControls(doc_);
  QivGuiBase::Array<AnsiStr> objects;
  QivGuiBase::Array<AnsiStr> modified;
  OxAddIn::GetDocumentWork().CollectObjects(*addIn, objects, modified);
  EXPECT_EQ(WmTexts(objects), (std::vector<std::string>{"QOZ.1.1.1.1", "QOZ.1.1.1.2", "QOZ.1.1.1.3", "QOZ.1.1.1.5"}));
  EXPECT_EQ(WmTexts(modified), (std::vector<std::string>{"QOZ.1.1.1.1", "QOZ.1.1.1.2"}));
  EXPECT_TRUE(OxAddIn::GetDocumentWork().HasControls(*addIn));
}

TEST_F(WordModules, WithoutAWorkspaceTheListIsEmptyAndEveryAbilityFalse) {
  OfficeExtension* addIn = Connect("[a]¶", false);
  Tags(0, {WmTag("QOZ.1.1.1.1", "UO", kWhen)});
  // The picture and its tag would make one module; the empty workspace id alone keeps the list
  // unbound.
  addIn->LoadControls(doc_);
  EXPECT_FALSE(addIn->GetControlList().IsBound());
  EXPECT_EQ(addIn->GetControlList().count, 0);
  addIn->UpdateModuleAbilities();
  addIn->UpdateModuleSelectionState();
  const OxAddIn::HasModules& has = addIn->GetHasModules();
  for (bool flag : {has.legacy, has.protectable, has.touchable, has.present, has.untouchable, has.dissolvable})
    EXPECT_FALSE(flag);
  EXPECT_FALSE(addIn->GetSelModules().touchable);
  EXPECT_FALSE(addIn->GetSelModules().removable);
  EXPECT_FALSE(OxAddIn::GetDocumentWork().HasControls(*addIn));
}

TEST_F(WordModules, TheDocumentsAbilitiesComeFromItsModulesAndAPlaceholderLinkSetsLegacyMode) {
  // Each control with its paragraph mark takes four positions and "see " four more, so "here" runs
  // from 12 to 16, where the link is set later.
  OfficeExtension* addIn = Connect("[a]¶[b]¶see here¶");
  // The first module, unmodified and not read-only, makes the document touchable; the second is
  // modified, yet as a read-only one it does not set untouchable.
  Tags(0, {WmTag("QOZ.1.1.1.1", "UO", kWhen), WmTag("QOZ.1.1.1.2", "PO", "T")});
  addIn->UpdateModuleAbilities();
  OxAddIn::HasModules has = addIn->GetHasModules();
  EXPECT_FALSE(has.legacy);
  EXPECT_TRUE(has.protectable);
  EXPECT_TRUE(has.present);
  EXPECT_TRUE(has.touchable);
  EXPECT_FALSE(has.untouchable) << "the modified module is read-only";
  EXPECT_TRUE(has.dissolvable);
  EXPECT_TRUE(ModTraced("| OX |    modules|protectable, touchable, dissolvable|"));
  // A link to a server object whose sub-address ends in "placeholder".
  Link(12, 16, "https://docs.example.com/mx/QOZ.1.1001.2.3", "formattedplaceholder");
  addIn->UpdateModuleAbilities();
  EXPECT_TRUE(addIn->GetHasModules().legacy);
  EXPECT_TRUE(ModTraced("| OX |    modules|legacy mode|"));
  EXPECT_EQ(addIn->GetExtractions().GetCount(), 0u) << "the peek leaves no extraction";
}

TEST_F(WordModules, ASelectionInAModuleNestedInAProtectedOneMarksTheProtectedOne) {
  OfficeExtension* addIn = Connect("[a[b]]¶[c]¶");
  // Positions: outer "[" 0, a 1, nested "[" 2, b 3; the third control opens at 7, with c at 8. The
  // carets 3 and 8 stand in front of b and c.
  Tags(0, {WmTag("QOZ.1.1.1.1", "PO", kWhen), WmTag("QOZ.1.1.1.2", "UO", kWhen), WmTag("QOZ.1.1.1.3", "UO", kWhen)});
  addIn->LoadControls(doc_);
  ASSERT_TRUE(word_->Select(0, 3, 3)) << "a caret in the nested module";
  addIn->UpdateModuleSelectionState();
  const ControlList& list = addIn->GetControlList();
  EXPECT_TRUE(ModTraced("| OX |    modules|propagate selection to|QOZ.1.1.1.1|"));
  EXPECT_TRUE(list.records[0].marked);
  EXPECT_FALSE(list.records[1].marked);
  EXPECT_EQ(list.topMarkedCount, 1);
  // The abilities follow the protected module: not pristine, but reachable.
  EXPECT_FALSE(addIn->GetSelModules().touchable);
  EXPECT_TRUE(addIn->GetSelModules().removable);
  EXPECT_TRUE(ModTraced("| OX |    modules|single selection|QOZ.1.1.1.1|not touchable, removable|"));
  // In the third, pristine module: touchable and removable.
  ASSERT_TRUE(word_->Select(0, 8, 8));
  addIn->UpdateModuleSelectionState();
  EXPECT_TRUE(addIn->GetSelModules().touchable);
  EXPECT_TRUE(addIn->GetSelModules().removable);
}

TEST_F(WordModules, TwoTopModulesInTheSelectionGiveBothSelectionAbilitiesFalse) {
  OfficeExtension* addIn = Connect("[a]¶[b]¶");
  Tags(0, {WmTag("QOZ.1.1.1.1", "UO", kWhen), WmTag("QOZ.1.1.1.2", "UO", kWhen)});
  addIn->LoadControls(doc_);
  // A caret in one module first sets touchable, so the false after the wider selection is a real
  // change.
  ASSERT_TRUE(word_->Select(0, 1, 1));
  addIn->UpdateModuleSelectionState();
  ASSERT_TRUE(addIn->GetSelModules().touchable);
  // 0 to 7 runs from the first bracket to the last paragraph mark and takes in both controls.
  ASSERT_TRUE(word_->Select(0, 0, 7));
  addIn->UpdateModuleSelectionState();
  EXPECT_EQ(addIn->GetControlList().topMarkedCount, 2);
  EXPECT_FALSE(addIn->GetSelModules().touchable);
  EXPECT_FALSE(addIn->GetSelModules().removable);
}

TEST_F(WordModules, ThreeSelectionChangesWithin200MillisecondsAreProcessedOnce) {
  OfficeExtension* addIn = Connect("[a]¶[b]¶");
  Tags(0, {WmTag("QOZ.1.1.1.1", "UO", kWhen), WmTag("QOZ.1.1.1.2", "UO", kWhen)});
  addIn->LoadControls(doc_);
  ASSERT_TRUE(word_->Select(0, 1, 1));
  later_.invalidations.clear();
  // Installed before the first change, so the selection timer is set and measured on the manual
  // clock.
  QivPlat::ManualClock::Install();
  auto pump = [] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  };
  ModLines().clear();
  // Changes come at 0, 60 and 120 ms, and the last pump is at 180. Neither a wait counted from the
  // first change, due at 200, nor one counted from the last, due at 320, has run out by then.
  for (int i = 0; i < 3; ++i) {
    addIn->SelectionChange(nullptr);
    QivPlat::ManualClock::AdvanceMilliseconds(60);
    pump();
  }
  EXPECT_EQ(WmCount("|marked count:"), 0u);
  EXPECT_NE(addIn->GetSelectionTimer(), 0u);
  // This brings the time to 380 ms, past either due time, so the one pending timer fires.
  QivPlat::ManualClock::AdvanceMilliseconds(200);
  pump();
  EXPECT_EQ(addIn->GetSelectionTimer(), 0u) << "the processing forgets its timer";
  QivPlat::ManualClock::AdvanceMilliseconds(1000);
  pump();
  QivPlat::ManualClock::Uninstall();
  EXPECT_EQ(WmCount("|marked count:"), 1u);
  EXPECT_TRUE(addIn->GetSelModules().touchable);
  EXPECT_EQ(later_.invalidations, std::vector<std::string>{"module selection change"});
}

TEST_F(WordModules, ModuleInitialisationRunsEveryHandlerWithOneImportDirectory) {
  OfficeExtension* addIn = Connect("[a]¶");
  HRESULT hr = S_OK;
  AnsiStr error;
  // The import directory is asked for by name, turned into a host path and then deleted, so
  // finding it later proves that a handler run made it.
  const std::string import = WmHost(ModS(KroBase::GetNatDir(AnsiStr("Import"), &hr, &error).GetName()));
  ASSERT_FALSE(import.empty());
  fs::remove_all(import);
  // No handler: the count only.
  EXPECT_TRUE(addIn->PostInitModulesEvent());
  EXPECT_TRUE(ModTraced("| OX | init event|posting|"));
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_TRUE(ModTraced("| OX | init event|processing|handler count 0|"));
  EXPECT_FALSE(fs::exists(import)) << "no import directory without a handler";
  // Two handlers whose actions the client would refuse: both run, the directory stays for them.
  OxAddIn::CustomUISite site;
  site.typeCount = 1;
  site.typeSources[0][0] = AnsiStr("init.json");
  for (const char* app : {"file:first", "mail:second"}) {
    OxAddIn::RibbonControl control;
    // Marks the ribbon control as a handler of the init event. Its address is refused, which lets
    // the test count the attempts without a client.
    control.type = OxAddIn::kKindModuleHook;
    control.tag.tag = AnsiStr(app);
    control.tag.vapp = AnsiStr(app);
    site.typeGroups[0][0].controls.push_back(control);
  }
  addIn->GetRibbonModel().afterSites.push_back(site);
  ModLines().clear();
  // Called directly this time, without the queue. The first refusal must not keep the second
  // handler from running.
  addIn->ProcessInitModulesEvent();
  EXPECT_TRUE(ModTraced("| OX | init event|processing|handler count 2|"));
  EXPECT_TRUE(ModTraced("|application address refused|file:first|"));
  EXPECT_TRUE(ModTraced("|application address refused|mail:second|"));
  EXPECT_EQ(WmCount("| OX | init event|failed to invoke event handler|"), 2u);
  ASSERT_TRUE(fs::exists(import));
  size_t made = 0;
  for (const auto& entry : fs::directory_iterator(import)) made += entry.is_directory() ? 1 : 0;
  EXPECT_EQ(made, 1u) << "one directory, kept for the handlers' actions";
  fs::remove_all(import);
  // Without a window nothing can be posted.
  addIn->RemoveSink();
  EXPECT_FALSE(addIn->PostInitModulesEvent());
  EXPECT_TRUE(ModTraced("| OX | init event|no sink|"));
}

TEST_F(WordModules, ExtractionsWriteOneLineOfUniqueQuotedEntriesThatJqReads) {
  // Two controls of one object, one of another, and a control of another server.
  OfficeExtension* addIn = Connect("[a]¶[b]¶[c]¶[d]¶");
  // The third control repeats the object of the first, and the fourth names another host, so two
  // objects remain for the list.
  Tags(0, {WmTag("QOZ.1.1.1.1", "UO", "T"), WmTag("QOZ.1.1.1.2", "PO", kWhen), WmTag("QOZ.1.1.1.1", "UO", "T"),
               std::string(QivTP::kModuleTagPrefix) + "_other.example.com_QOZ.1.1.1.7_UO_T"});
  const std::string modules = Dir("modules");
  const std::string none = Dir("none");
  const std::string quoted = Dir("quoted");
  OxAddIn::DocumentWork& work = OxAddIn::GetDocumentWork();
  AnsiStr answer;
  work.ExtractModules(*addIn, doc_);
  // A null list means the extractions gathered by the call before.
  work.ImportExtractions(*addIn, answer, nullptr, WinDir(modules));
  EXPECT_EQ(ModS(answer), "");
  EXPECT_EQ(WmRead(modules + "/[000].wsids.json"), "[\"QOZ.1.1.1.1\",\"QOZ.1.1.1.2\"]");
  EXPECT_TRUE(ModTraced("| OX |    modules|object count 2|"));
  KroBase::TextList empty;
  // An empty list differs from a null one: it is written as it is, without the gathered modules.
  work.ImportExtractions(*addIn, answer, &empty, WinDir(none));
  EXPECT_EQ(WmRead(none + "/[000].wsids.json"), "[]");
  KroBase::TextList odd;
  odd.Append(AnsiStr("say \"hi\""));
  odd.Append(AnsiStr("back\\slash"));
  work.ImportExtractions(*addIn, answer, &odd, WinDir(quoted));
  EXPECT_EQ(WmRead(quoted + "/[000].wsids.json"), "[\"say \\\"hi\\\"\",\"back\\\\slash\"]");
  EXPECT_EQ(ModS(answer), "");
  for (const std::string& dir : {modules, none, quoted}) {
    SCOPED_TRACE(dir);
    // With -e jq ends with 0 only if its last result is neither false nor null, so the exit status
    // alone gives the verdict.
    const std::string command = "jq -e 'type == \"array\"' '" + dir + "/[000].wsids.json' >/dev/null";
    EXPECT_EQ(system(command.c_str()), 0);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "no partial file is left";
  }
  // Read back through jq the escapes are gone; grep -x wants the whole line to match.
  EXPECT_EQ(system(("jq -r '.[0]' '" + quoted + "/[000].wsids.json' | grep -qx 'say \"hi\"'").c_str()), 0);
  // A document without module controls.
  Connect("no modules¶[x]¶");
  work.ExtractModules(*addIn, doc_);
  // This folder holds the list from above, so "[]" also shows that an existing file is replaced.
  // The control x has no tag and is not listed.
  work.ImportExtractions(*addIn, answer, nullptr, WinDir(modules));
  EXPECT_EQ(WmRead(modules + "/[000].wsids.json"), "[]");
}

TEST_F(WordModules, AFailingWriteLeavesNoWsidsFileAndSaysSo) {
  OfficeExtension* addIn = Connect("[a]¶");
  const std::string fresh = Dir("fresh");
  const std::string earlier = Dir("earlier");
  // The second folder holds an older list. After a failed write it must be gone as well, so that
  // nobody takes it for the new result.
  std::ofstream(earlier + "/[000].wsids.json") << "[\"old\"]";
  KroBase::TextList list;
  list.Append(AnsiStr("QOZ.1.1.1.1"));
  for (const std::string& dir : {fresh, earlier}) {
    SCOPED_TRACE(dir);
    AnsiStr answer("\"an earlier cause\"");
    QivPlat::FailNextFileWrite(ERROR_DISK_FULL);
    addIn->ImportExtractions(answer, list, WinDir(dir));
    QivPlat::FailNextFileWrite(0);
    EXPECT_EQ(ModS(answer).rfind("\"Failed to create [", 0), 0u) << ModS(answer);
    EXPECT_NE(ModS(answer).find("[000].wsids.json]"), std::string::npos) << ModS(answer);
    EXPECT_EQ(ModS(answer).find("earlier cause"), std::string::npos) << "the failure replaces the result";
    EXPECT_TRUE(fs::is_empty(dir)) << "neither the list nor a partial file";
  }
}

TEST_F(WordModules, SpecificationsNameTagsAndInstancesWithTheirCauses) {
  OfficeExtension* addIn = Connect("[a]¶");
  AnsiStr result, tag;
  KroBase::TextList ids;
  addIn->IdentifyModuleInstances(result, AnsiStr(""), "remove", tag, ids);
  EXPECT_EQ(ModS(tag), "");
  EXPECT_EQ(ModS(result), "\"No module specified.\"");
  result.Clear();
  const std::string tagText = WmTag("QOZ.1.1.1.1", "UO", "T");
  // One specification holds a tag and then its instance ids, parted by semicolons; here the ids
  // are 17 and 18.
  addIn->IdentifyModuleInstances(result, AnsiStr((tagText + ";17;18").c_str()), "touch", tag, ids);
  EXPECT_EQ(ModS(result), "");
  EXPECT_EQ(ModS(tag), tagText);
  EXPECT_EQ(WmTexts(ids), (std::vector<std::string>{"17", "18"}));
  AnsiStr address;
  EXPECT_TRUE(addIn->ValidateModuleInstances(result, tag, "touch", address));
  EXPECT_EQ(ModS(address), "QOZ.1.1.1.1");
  EXPECT_FALSE(addIn->ValidateModuleInstances(result, AnsiStr("x_y"), "touch", address));
  EXPECT_EQ(ModS(result), "\"Invalid module tag |x_y|.\"");
  result.Clear();
  // Both start as the opposite of what is expected, so an output left unset fails the checks.
  bool unprotected = false, broken = true;
  AnsiStr prompt, caption;
  EXPECT_TRUE(addIn->ValidateModuleInstances(result, tag, AnsiStr("Letter"), "assign", address, unprotected, broken,
                                             prompt, caption));
  EXPECT_TRUE(unprotected);
  EXPECT_FALSE(broken);
  EXPECT_EQ(ModS(prompt), "Text Module - Letter (Empty)");
  EXPECT_EQ(ModS(caption), "Text Module - Letter, Modified, With Condition");
  EXPECT_TRUE(ModTraced("| OX |    modules|assign|QOZ.1.1.1.1|unprotected|"));
}

TEST_F(WordModules, ListSpecificationsParseTheirVectorsAndJoinAtMost99CharactersOfTitles) {
  OfficeExtension* addIn = Connect("[a]¶");
  std::string specs = "[";
  std::string titles = "[";
  // Builds two JSON vectors of equal length: tags with the ids 0 to 19, and titles of ten
  // characters each, from "Title axyz" to "Title txyz".
  for (int n = 0; n < 20; ++n) {
    specs += std::string(n != 0 ? "," : "") + "\"" + WmTag("QOZ.1.1.1." + std::to_string(n + 1), "UO", "T") + ";" +
             std::to_string(n) + "\"";
    titles += std::string(n != 0 ? "," : "") + "\"Title " + std::string(1, static_cast<char>('a' + n)) + "xyz\"";
  }
  specs += "]";
  titles += "]";
  AnsiStr result, joined;
  KroBase::TextList tags, ids;
  addIn->IdentifyModuleInstances(result, AnsiStr(specs.c_str()), AnsiStr(titles.c_str()), "dissolve", tags, joined,
                                 ids);
  EXPECT_EQ(ModS(result), "");
  EXPECT_EQ(tags.GetCount(), 20u);
  EXPECT_EQ(ids.GetCount(), 20u);
  const std::string text = ModS(joined);
  EXPECT_EQ(text, "Title axyz, Title bxyz, Title cxyz, Title dxyz, Title exyz, Title fxyz, Title gxyz, Title hxyz, ...");
  // Eight titles and seven separators make 8 * 10 + 7 * 2 = 94 characters; a ninth would make 106,
  // above the limit of 99. The five characters taken off are the closing ", ...".
  EXPECT_EQ(text.size() - 5, 94u) << "eight titles";
  // An object where a vector belongs, and a text of 60 characters.
  result.Clear();
  tags.Clear();
  // Six characters in front, 52 letters and two behind make 60, so the cause shows the first 50
  // and "(...)".
  const std::string object = "{\"k\":\"" + std::string(52, 'v') + "\"}";
  ASSERT_EQ(object.size(), 60u);
  addIn->IdentifyModuleInstances(result, AnsiStr(object.c_str()), AnsiStr("[]"), "dissolve", tags, joined, ids);
  EXPECT_EQ(ModS(result), WmQuote("vector expected, |" + object.substr(0, 50) + "(...)| seen"));
  EXPECT_EQ(tags.GetCount(), 0u);
  QivGuiBase::Array<QivGuiBase::Val> vector;
  result.Clear();
  EXPECT_FALSE(OxAddIn::ParseJsonVector(result, AnsiStr(""), vector));
  EXPECT_EQ(ModS(result), "\"vector expected, empty string seen\"");
  result.Clear();
  EXPECT_FALSE(OxAddIn::ParseJsonVector(result, AnsiStr("{\"a\":1}"), vector));
  EXPECT_EQ(ModS(result), "\"vector expected, |{\\\"a\\\":1}| seen\"");
  result.Clear();
  EXPECT_FALSE(OxAddIn::ParseJsonVector(result, AnsiStr("[1,"), vector));
  EXPECT_EQ(ModS(result).rfind("\"vector expected, |[1,| seen, ", 0), 0u) << ModS(result);
  result.Clear();
  ASSERT_TRUE(OxAddIn::ParseJsonVector(result, AnsiStr("[1,\"x\"]"), vector));
  // Elements are counted from 0. The string at 1 is returned; the number at 0 gives an empty text
  // and a cause in result.
  EXPECT_EQ(ModS(OxAddIn::GetVectorString(result, vector, 1)), "x");
  EXPECT_EQ(ModS(OxAddIn::GetVectorString(result, vector, 0)), "");
  EXPECT_EQ(ModS(result), "\"string expected, VAL_INT seen\"");
}

TEST_F(WordModules, MarkingByIdOrObjectAndTheDirectSubModulesOfTheMarkedOnes) {
  // m [ s1 [ deep ] s2 ] and m again (a second instance), s1 holding m itself once more.
  OfficeExtension* addIn = Connect("[m[s[d]][t[r]]]¶[k]¶");
  const std::string m = WmTag("QOZ.1.1.1.1", "UO", "T");
  const std::string s = WmTag("QOZ.1.1.1.2", "UO", kWhen);
  const std::string d = WmTag("QOZ.1.1.1.3", "UO", kWhen);
  const std::string t = WmTag("QOZ.1.1.1.4", "PO", kWhen);
  // In walk order the records are m 0, s 1, d 2, t 3, r 4 and k 5. r inside t and k outside both
  // carry m's object, so it has three instances.
  Tags(0, {m, s, d, t, m, m});
  addIn->LoadControls(doc_);
  ControlList& list = addIn->GetControlList();
  KroBase::TextList addresses, ids, tags;
  addresses.Append(AnsiStr("QOZ.1.1.1.1"));
  ids.Append(list.records[5].id);
  // With ids given they decide: the address would match three records, the id marks record 5
  // alone.
  addIn->MarkModules(addresses, ids);
  EXPECT_EQ(list.markedCount, 1) << "ids name single instances";
  EXPECT_TRUE(list.records[5].marked);
  list.ClearMarks();
  KroBase::TextList noIds;
  addIn->MarkModules(addresses, noIds);
  EXPECT_EQ(list.markedCount, 3);
  // Records 0, 4 and 5 are marked, but 4 lies inside 0, which leaves two top ones.
  EXPECT_EQ(list.topMarkedCount, 2);
  // Takes modules directly below a marked one: s and t under m. d hangs on s and r on t, neither
  // of them marked.
  addIn->ExtractSubModules(tags);
  EXPECT_EQ(WmTexts(tags), (std::vector<std::string>{ModS(list.records[1].tag.Generate()),
                                                     ModS(list.records[3].tag.Generate())}));
  EXPECT_TRUE(ModTraced("| OX |    modules|parent 1, marked 0|QOZ.1.1.1.3|"));
}

TEST_F(WordModules, HyperlinksToServerObjectsAreKeptInWalkOrderAndTheirObjectsListedOnce) {
  // Positions for the links: one 0 to 3, two 4 to 7, three 8 to 13, four 14 to 18, five 19 to 23.
  OfficeExtension* addIn = Connect("one two three four five¶");
  const std::string object = "https://docs.example.com/mx/QOZ.1.1001.2.3";
  IDispatch* first = Link(0, 3, object, "");
  IDispatch* foreign = Link(4, 7, "https://other.example/mx/QOZ.1.1001.2.4", "");
  IDispatch* again = Link(8, 13, object + "#part", "");
  Link(14, 18, "https://docs.example.com/mx/QOZ.1.1001.2.5", "plainplaceholder");
  Link(19, 23, "https://docs.example.com/mx/QOZ.1.1001.2.6", "formattedplaceholder");
  // Kept: the hyperlinks that name server objects; one that names none is overwritten by the next.
  addIn->SetLinkFilter(AnsiStr(), AnsiStr(), false);
  for (IDispatch* link : {first, foreign, again}) EXPECT_TRUE(OxAddIn::CollectHyperlinkVisitor(link, addIn));
  EXPECT_EQ(addIn->GetHyperlinkCount(), 2u);
  // The foreign link took the second slot for a moment and was overwritten, so the array has no
  // gap.
  EXPECT_EQ(addIn->GetHyperlinks()[0], first);
  EXPECT_EQ(addIn->GetHyperlinks()[1], again);
  addIn->ReleaseHyperlinks();
  EXPECT_EQ(addIn->GetHyperlinkCount(), 0u);
  // Every linked object, once, through the call site of the linked-object requests.
  OxAddIn::DocumentWork& work = OxAddIn::GetDocumentWork();
  work.CollectLinkedObjects(*addIn, doc_);
  // Five links, three objects: the link with "#part" names the object of the first, and the
  // foreign one belongs to another server.
  EXPECT_EQ(WmTexts(addIn->GetExtractions()),
            (std::vector<std::string>{"QOZ.1.1001.2.3", "QOZ.1.1001.2.5", "QOZ.1.1001.2.6"}));
  EXPECT_TRUE(work.HasExtractions(*addIn));
  // The legacy placeholders of each kind.
  work.ExtractLegacyModules(*addIn, doc_, true, false);
  EXPECT_EQ(WmTexts(addIn->GetExtractions()), std::vector<std::string>{"QOZ.1.1001.2.5"});
  work.ExtractLegacyModules(*addIn, doc_, false, false);
  EXPECT_EQ(WmTexts(addIn->GetExtractions()), std::vector<std::string>{"QOZ.1.1001.2.6"});
  // With the single flag the walk stops at the first object taken.
  addIn->SetLinkFilter(AnsiStr(), AnsiStr(), true);
  addIn->GetExtractions().Clear();
  EXPECT_TRUE(OxAddIn::CollectWsidVisitor(foreign, addIn)) << "nothing taken yet";
  // False ends the walk: with the single flag set one object taken is enough.
  EXPECT_FALSE(OxAddIn::CollectWsidVisitor(first, addIn));
  addIn->SetLinkFilter(AnsiStr(), AnsiStr(), false);
  // The object is listed already, so this visit adds nothing and, with the flag off again, the
  // walk goes on.
  EXPECT_TRUE(OxAddIn::CollectWsidVisitor(again, addIn));
  EXPECT_EQ(addIn->GetExtractions().GetCount(), 1u);
}

TEST_F(WordModules, RenderingWithStaleAbilitiesRecomputesThemAndASwitchPostsTheModuleInitialisation) {
  OfficeExtension* addIn = Connect("[a]¶");
  Tags(0, {WmTag("QOZ.1.1.1.1", "UO", kWhen)});
  ASSERT_TRUE(word_->Select(0, 1, 1));
  addIn->LoadControls(doc_);
  addIn->SetAbilitiesStale(true);
  // The lock is set before the rendering: stale abilities are then neither recomputed nor
  // forgotten, and the next rendering after the lock does the work.
  addIn->GetControlList().locked = true;
  addIn->OnRenderUi();
  EXPECT_TRUE(addIn->AbilitiesStale()) << "postponed while modules are locked";
  EXPECT_FALSE(addIn->GetHasModules().present);
  addIn->GetControlList().locked = false;
  addIn->OnRenderUi();
  EXPECT_FALSE(addIn->AbilitiesStale());
  EXPECT_TRUE(addIn->GetHasModules().present);
  EXPECT_TRUE(addIn->GetSelModules().touchable);
  // A switch to a document with a module loads its controls and posts 1050 for its handlers.
  ModLines().clear();
  addIn->ProcessDocumentSwitch(doc_, true, false);
  EXPECT_TRUE(ModTraced("| OX |    modules|module count: 1|"));
  EXPECT_TRUE(ModTraced("| OX | init event|posting|"));
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_TRUE(ModTraced("| OX | init event|processing|handler count 0|"));
}

// The extraction requests as the desktop client sends them, carried out by the add-in's own work in
// the stand-in Word.
class HostedModuleRequests : public optest::HostedAddIns {
 protected:
  // Adds quotes but escapes nothing, so the text must hold neither quotes nor backslashes.
  static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
  std::string Folder(const std::string& name) {
    const std::string path = Path(name);
    fs::create_directories(path);
    return path;
  }
};

TEST_F(HostedModuleRequests, TheExtractionRequestsWriteTheirListsAndAnExistingLinkedObjectsFileStays) {
  Open(optest::Host::Word, "a.docx");
  const std::string document = Quoted(Path("a.docx"));
  const std::string kept = Folder("kept");
  // A list that is there already is kept by the linked-objects request, which still answers 2 like
  // a request that wrote one.
  std::ofstream(kept + "/[000].wsids.json") << "[\"kept\"]";
  EXPECT_EQ(Request(optest::Host::Word, KroBase::kOX_ExtractLinkedObjects, document + " " + Quoted(kept)), 2);
  EXPECT_EQ(WmRead(kept + "/[000].wsids.json"), "[\"kept\"]");
  // The tail holds the values that follow the folder. The nested extraction gets an empty
  // specification, so it answers -1, yet it writes an empty list like the others.
  const struct {
    uint32_t code;
    const char* folder;
    std::string tail;
    LRESULT result;
  } cases[] = {
      {KroBase::kOX_ExtractLinkedObjects, "linked", "", 2},
      {KroBase::kOX_ExtractProtectable, "protectable", "", 2},
      {KroBase::kOX_ExtractPlain, "plain", " \"1\"", 2},
      {KroBase::kOX_ExtractTop, "top", " \"0\" \"0\"", 2},
      {KroBase::kOX_ExtractNested, "nested", " \"\"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = Folder(c.folder);
    EXPECT_EQ(Request(optest::Host::Word, c.code, document + " " + Quoted(folder) + c.tail), c.result);
    EXPECT_EQ(WmRead(folder + "/[000].wsids.json"), "[]") << "a document without modules or links";
  }
  EXPECT_EQ(answers_.answer, "\"No module specified.\"");
  for (const char* waiting : {"LoadControls", "Extract", "ImportExtractions", "CollectLinkedObjects", "CollectTopTags",
                              "MarkSelectionModules", "IdentifyModuleInstances"})
    EXPECT_FALSE(optest::OpTraced(std::string("[OX][WAIT] ") + "OfficeExtension::" + waiting)) << waiting;
  EXPECT_FALSE(optest::OpTraced("[OX][WAIT] ControlList::"));
}

}  // namespace
