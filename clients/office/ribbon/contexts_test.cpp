// The ribbon's top-level and external contexts over a configuration tree with every slot file and
// the desktop client's registry of stored user contexts: which context is chosen, which slots the
// current document keeps, what is recorded as the desktop client's current context, and the task
// panes that go with the external context.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/office/ribbon/customui.h"
#include "clients/office/ribbon/taskpanes.h"
#include "clients/scope/kt/scope.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/etc/tp/source/oledata/transfertext.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

using OxAddIn::CreatedTaskPanes;
using OxAddIn::CustomUI;
using OxAddIn::CustomUISite;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
namespace fs = std::filesystem;

std::string CtxS(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

// The trace handler is a plain function without state of its own, so the lines it captures live in
// this static list, which SetUp and the table loops clear.
std::vector<std::string>& ContextLines() {
  static std::vector<std::string> lines;
  return lines;
}
bool RecordContextLine(const char* line) {
  ContextLines().push_back(line);
  return true;
}
// Counts lines, not occurrences: a line that contains the part twice still adds one.
size_t ContextTraced(const std::string& part) {
  size_t n = 0;
  for (const std::string& l : ContextLines())
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

const AnsiStr& CtxNoSub() { return AnsiStr::GetEmpty(); }

Registry ClientTree() { return Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()); }

// A user context stored as the desktop client stores it: domain key with its href, user key with its id.
void StoreUserContext(const char* href, const char* user) {
  // KroBase gives the user key and Reduce leads from a copy of it to the domain key, so the two
  // values land on the two levels SetToplevelContext reads them from. Tests call this before a
  // context can be recorded as current; a context that was not stored this way is refused.
  Registry userKey = KroBase::GetCXRegistry(AnsiStr(href), AnsiStr(user));
  Registry domainKey = userKey;
  domainKey.Reduce();
  ASSERT_TRUE(domainKey.Write(CtxNoSub(), AnsiStr("DomainHref"), AnsiStr(href)));
  ASSERT_TRUE(userKey.Write(CtxNoSub(), AnsiStr("UserId"), AnsiStr(user)));
}

std::string Recorded(const char* role) { return CtxS(ClientTree().Read(CtxNoSub(), AnsiStr(role), AnsiStr())); }

// The smallest useful group: title and label are the members that the group table does not mark
// optional, and type is the one the control table does not.
const char* const kSlotGroup = "{\"title\": \"T\", \"label\": \"G\", \"controls\": [{\"type\": 11}]}";

// Each test gets its own temporary configuration tree and an emptied client registry tree, so
// contexts recorded by one test cannot decide the choice in the next.
class RibbonContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/qiv-contexts-XXXXXX";
    root_ = mkdtemp(pattern);
    ContextLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordContextLine);
    // Clears what an interrupted earlier run may have left; several tests rely on there being no
    // stored user at the start.
    ClientTree().RemoveKey();
    // Four files for type id 11 and, below, three for position id 2011, one for each slot of a
    // single "after" site. The folder names carry the same ids as typeIds_ and posIds_, and Lookup
    // finds the files through them.
    for (const char* name : {"open", "tracked", "locked", "readonly"}) Write(std::string("tpco/11/after.TabInsert/") + name);
    for (const char* name : {"external", "editmode", "readonly"}) Write(std::string("tpce/2011/after.TabInsert/") + name);
    writable_ = (root_ / "writable.docx").string();
    readonly_ = (root_ / "readonly.docx").string();
    std::ofstream(writable_) << "w";
    std::ofstream(readonly_) << "r";
    // Has to follow the write above, since the file could not be opened for writing afterwards by
    // an ordinary user.
    chmod(readonly_.c_str(), 0444);
  }
  void TearDown() override {
    // Unhooked first, so the cleanup below adds no lines to the list.
    QivGuiTrace::TraceSetStrHandler(nullptr);
    ClientTree().RemoveKey();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void Write(const std::string& relative) {
    const fs::path path = root_ / (relative + ".json");
    fs::create_directories(path.parent_path());
    // The text starts with the UTF-8 byte order mark, so these tests also cover reading slot files
    // that carry one. The group sits under "result", where ReadSlotFile looks for it.
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF{\"result\": " << kSlotGroup << "}";
  }
  // Word's model after the initial lookup, which sets every slot.
  CustomUI Model() {
    CustomUI ui{KroBase::WsContext(), KroBase::WsContext()};
    // The counts match the one id in each of typeIds_ and posIds_.
    ui.typeCount = 1;
    ui.posCount = 1;
    EXPECT_TRUE(ui.Lookup(QivGuiBase::Directory(AnsiStr(root_.string().c_str())), typeIds_, posIds_, 0, 0));
    return ui;
  }
  // The set slots of the model's one site: "PBLT/XER" with a dash for each empty one.
  static std::string Slots(const CustomUI& ui) {
    // at() throws when the lookup found no site, so a broken tree fails here instead of reading
    // past the vector.
    const CustomUISite& s = ui.afterSites.at(0);
    std::string out;
    const char* type = "PBLT";
    const char* pos = "XER";
    // Index 0 is the single type id of the fixture; a slot counts as set when its source path is
    // not empty, the same test the model uses before it loads a group.
    for (int i = 0; i < 4; ++i) out += s.typeSources[i][0].GetLen() != 0 ? type[i] : '-';
    out += '/';
    for (int i = 0; i < 3; ++i) out += s.posSources[i][0].GetLen() != 0 ? pos[i] : '-';
    return out;
  }
  const std::vector<int64_t> typeIds_{11};
  const std::vector<int64_t> posIds_{2011};
  fs::path root_;
  std::string writable_;
  std::string readonly_;
};

// Crosses tracked or not with a writable, a read-only and no local copy. P stays in all six cases.
// A tracked document adds B and then L or T by its copy: writable gives "PBL-", read-only "PB-T",
// and no file counts like a writable one. An untracked file adds X and then E or R, while an
// untracked model without a file keeps P alone.
TEST_F(RibbonContexts, TheDocumentsContextAndCopyDecideChosenContextSlotsAndPersistTrace) {
  StoreUserContext("https://a.example/", "jdoe");
  StoreUserContext("https://b.example/", "ext");
  // The external context is recorded up front, because SetToplevelContext reads it back from the
  // registry when the document names no context.
  ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr("https://b.example/"), AnsiStr("ext")));
  enum Copy { kWritable, kReadOnly, kNoFile };
  const struct {
    bool tracked;  // the document names domain, user and its object
    Copy copy;
    const char* slots;
    const char* chosenUser;
    const char* persisted;
  } cases[] = {
      {true, kWritable, "PBL-/---", "jdoe", "tracked"},   {true, kReadOnly, "PB-T/---", "jdoe", "tracked"},
      {true, kNoFile, "PBL-/---", "jdoe", "tracked"},     {false, kWritable, "P---/XE-", "ext", "external"},
      {false, kReadOnly, "P---/X-R", "ext", "external"}, {false, kNoFile, "P---/---", "ext", "external"},
  };
  for (const auto& c : cases) {
    // The counts below expect exactly one line per case, so lines from the previous case have to
    // go.
    ContextLines().clear();
    // A fresh model for each case: narrowing empties slots, and a reused model would start the
    // next case without them.
    CustomUI ui = Model();
    ASSERT_EQ(Slots(ui), "PBLT/XER");
    const std::string path = c.copy == kWritable ? writable_ : c.copy == kReadOnly ? readonly_ : "";
    // Without a file the name, entry and extension all stay empty, which makes both the entry
    // invalid and the external condition false.
    if (c.copy != kNoFile) {
      ui.file = AnsiStr(path.c_str());
      ui.fileEntry = QivGuiBase::File(ui.file);
      ui.extension = AnsiStr(".docx");
    }
    // Set before the call below, which takes a non-empty wsid as the sign of a tracked document.
    if (c.tracked) ui.wsid = AnsiStr("QOZ.1.1001.2.3");
    const AnsiStr domain(c.tracked ? "https://a.example/" : "");
    const AnsiStr user(c.tracked ? "jdoe" : "");
    const KroBase::WsContext chosen = ui.SetToplevelContext(typeIds_, posIds_, domain, user, false);
    const std::string label = std::string(c.persisted) + " " + std::to_string(c.copy);
    EXPECT_EQ(Slots(ui), c.slots) << label;
    EXPECT_EQ(CtxS(chosen.GetUserId()), c.chosenUser) << label;
    EXPECT_EQ(ContextTraced("| OX |   top wscx|"), 1u) << label;
    // The wsid line is written only on the branch for a known context; the external branch traces
    // the name and the context alone.
    EXPECT_EQ(ContextTraced("| OX |   top wsid|"), c.tracked ? 1u : 0u) << label;
    EXPECT_TRUE(ui.PersistToplevelContext()) << label;
    EXPECT_EQ(ContextTraced(std::string("|switched by ") + c.persisted + " document activation|"), 1u) << label;
    // The recorded identity has to follow the chosen context, so the untracked cases record the
    // external user under the top-level role as well.
    EXPECT_EQ(Recorded("toplevel"), c.tracked ? "[a.example]\\jdoe" : "[b.example]\\ext") << label;
  }
}

// Runs the whole selection by file path instead of setting the fields by hand. The link between
// file and object comes from an entry in the active documents key, from an object key below the
// stored user, or from nowhere, and the slots must come out as in the test that sets the fields
// directly.
TEST_F(RibbonContexts, AFilesEntryOrViewedObjectKeyTracksItAndItsCopyNarrowsTheSlots) {
  StoreUserContext("https://a.example/", "jdoe");
  StoreUserContext("https://b.example/", "ext");
  ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr("https://b.example/"), AnsiStr("ext")));
  const Registry entries(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\ActiveDocuments"));
  enum Source { kEntry, kObjectKey, kNone };
  const struct {
    Source source;
    bool writable;
    const char* slots;
    const char* chosenUser;
    const char* persisted;
    const char* url;
  } cases[] = {
      {kEntry, true, "PBL-/---", "jdoe", "tracked", "https://a.example/mx/QOZ.1.1001.2.3"},
      {kEntry, false, "PB-T/---", "jdoe", "tracked", "https://a.example/mx/QOZ.1.1001.2.3"},
      {kObjectKey, true, "PBL-/---", "jdoe", "tracked", "https://a.example/qoz/QOZ.1.1001.2.3/Offer.docx"},
      {kObjectKey, false, "PB-T/---", "jdoe", "tracked", "https://a.example/qoz/QOZ.1.1001.2.3/Offer.docx"},
      {kNone, true, "P---/XE-", "ext", "external", ""},
      {kNone, false, "P---/X-R", "ext", "external", ""},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.source) + (c.writable ? " writable" : " read-only");
    ContextLines().clear();
    // Both sources are emptied before each case so that a link left by the previous one cannot
    // track the file. Only the "objs" branch is removed below jdoe; the user id stored above it
    // has to survive, or recording the context would be refused.
    Registry(entries).RemoveKey();
    Registry(ClientTree()).Append(AnsiStr("[a.example]")).Append(AnsiStr("jdoe")).Append(AnsiStr("objs")).RemoveKey();
    const std::string& path = c.writable ? writable_ : readonly_;
    // The entry names the file, the URL and the user but no wsid, so the object and its domain
    // have to come from the URL.
    if (c.source == kEntry) {
      Registry entry = entries;
      entry.Append(AnsiStr("file_0"));
      ASSERT_TRUE(entry.Write(AnsiStr("Scope"), AnsiStr(scope_techname)));
      ASSERT_TRUE(entry.Write(AnsiStr("File"), AnsiStr(path.c_str())));
      ASSERT_TRUE(entry.Write(AnsiStr("Url"), AnsiStr(c.url)));
      ASSERT_TRUE(entry.Write(AnsiStr("UserId"), AnsiStr("jdoe")));
    } else if (c.source == kObjectKey) {
      // Built level by level on one key object: each Append moves it one step down, so the href is
      // written on the domain key, the id on the user key and the file values on the object key.
      Registry object = ClientTree();
      object.Append(AnsiStr("[a.example]"));
      ASSERT_TRUE(object.Write(CtxNoSub(), AnsiStr("DomainHref"), AnsiStr("https://a.example/")));
      object.Append(AnsiStr("jdoe"));
      ASSERT_TRUE(object.Write(CtxNoSub(), AnsiStr("UserId"), AnsiStr("jdoe")));
      // The key name spells the identifier with dashes, while the wsid value below holds it with
      // dots.
      object.Append(AnsiStr("objs")).Append(AnsiStr("QOZ-1-1001-2-3"));
      ASSERT_TRUE(object.Write(CtxNoSub(), AnsiStr("[viewedfile]"), AnsiStr(path.c_str())));
      ASSERT_TRUE(object.Write(CtxNoSub(), AnsiStr("[vieweduri]"), AnsiStr(c.url)));
      ASSERT_TRUE(object.Write(CtxNoSub(), AnsiStr("wsid"), AnsiStr("QOZ.1.1001.2.3")));
    }
    CustomUI ui = Model();
    const KroBase::WsContext chosen =
        ui.SelectDocumentFile(typeIds_, posIds_, AnsiStr(path.c_str()), AnsiStr(".docx"), false);
    EXPECT_EQ(Slots(ui), c.slots) << label;
    EXPECT_EQ(CtxS(chosen.GetUserId()), c.chosenUser) << label;
    // The URL is taken over from whichever source matched, and stays empty for a file that nothing
    // links to an object.
    EXPECT_EQ(CtxS(ui.url), c.url) << label;
    EXPECT_TRUE(ui.PersistToplevelContext()) << label;
    EXPECT_EQ(ContextTraced(std::string("|switched by ") + c.persisted + " document activation|"), 1u) << label;
    EXPECT_EQ(Recorded("toplevel"), c.source == kNone ? "[b.example]\\ext" : "[a.example]\\jdoe") << label;
  }
  // This key lies outside the client tree that TearDown removes, so the last case has to be
  // cleaned up here.
  Registry(entries).RemoveKey();
}

// File, entry and extension are filled in as for an external document, which would normally narrow
// the slots to "P---/XE-"; the last argument true has to skip that step.
TEST_F(RibbonContexts, AUserInterfaceIndependentOfTypeLeavesEverySlot) {
  CustomUI ui = Model();
  ui.extension = AnsiStr(".msg");
  ui.file = AnsiStr(writable_.c_str());
  ui.fileEntry = QivGuiBase::File(ui.file);
  const KroBase::WsContext chosen = ui.SetToplevelContext(typeIds_, posIds_, AnsiStr(), AnsiStr(), true);
  EXPECT_EQ(Slots(ui), "PBLT/XER");
  EXPECT_EQ(ContextTraced("| OX |           |user interface does not depend on type|.msg|"), 1u);
  // Nothing recorded and no browser context: the external context is empty, and so is the chosen one.
  EXPECT_EQ(chosen.GetDomainHref().GetLen(), 0u);
  // With domain and user both empty, the three bars are the end of the heading, the separator
  // between the two parts and the tail.
  EXPECT_EQ(ContextTraced("| OX |   top wscx|||"), 1u);
}

// The document names both domain and user, so its context is chosen without a look at the
// registry; that no such user is stored shows only when the context is to be recorded.
TEST_F(RibbonContexts, AContextWithoutStoredUserIsNotRecordedAndSaysSo) {
  CustomUI ui = Model();
  ui.SetToplevelContext(typeIds_, posIds_, AnsiStr("https://gone.example/"), AnsiStr("nobody"), true);
  EXPECT_FALSE(ui.PersistToplevelContext());
  EXPECT_EQ(ContextTraced("| OX |   ? WSCX ?|https://gone.example/|nobody|unable to persist top level context identity|"), 1u);
  // The failed call must leave no partial record under the role.
  EXPECT_EQ(Recorded("toplevel"), "");
}

// A pane as the host's factory makes it: Delete, Visible and its content control's "parent" by name.
class RecordedPane final : public IDispatch {
 public:
  int deletes = 0;
  bool visible = false;
  // Starts at one for the reference CreateCTP hands to its caller, so the count reaches zero once
  // that caller has released the pane.
  LONG references = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  // Does not delete at zero: the test still reads deletes and references after the holder is gone,
  // and RecordingFactory frees the object.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    const std::u16string name(names[0]);
    // The ids 1 and 2 are private to this class and come back in Invoke. Other names are refused,
    // so a lookup of the content control fails and ReadPaneParent has to yield an empty string.
    ids[0] = name == u"Delete" ? 1 : name == u"Visible" ? 2 : DISPID_UNKNOWN;
    return ids[0] == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    // The flag is checked along with the id, so reading Delete as a property would not count as a
    // deletion.
    if (id == 1 && (flags & DISPATCH_METHOD) != 0) {
      ++deletes;
      return S_OK;
    }
    if (id == 2 && (flags & DISPATCH_PROPERTYPUT) != 0 && params->cArgs == 1) {
      // A COM boolean is true for any value other than VARIANT_FALSE, hence the comparison instead
      // of a plain copy.
      visible = params->rgvarg[0].boolVal != VARIANT_FALSE;
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

// An Office window object: its window handle through IOleWindow.
class WindowContext final : public IDispatch, public IOleWindow {
 public:
  explicit WindowContext(HWND window) : window_(window) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // Only IOleWindow is answered. The cast picks that base explicitly, because the class also
    // derives from IDispatch and the two have different addresses within the object.
    if (riid == IID_IOleWindow) {
      *object = static_cast<IOleWindow*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, as the tests keep these objects on the stack and their lifetime does not depend
  // on references.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    *window = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

 private:
  HWND window_;
};

// Stands in for the host and keeps the arguments of each CreateCTP call in vectors that share one
// index, so classes[1], titles[1], parents[1] and made[1] belong to the second pane.
class RecordingFactory final : public ICustomTaskPaneFactory {
 public:
  std::vector<std::u16string> classes;
  std::vector<std::u16string> titles;
  std::vector<IDispatch*> parents;
  std::vector<RecordedPane*> made;
  ~RecordingFactory() {
    // The factory owns the panes whatever their reference count says, so it has to outlive whoever
    // holds them.
    for (RecordedPane* p : made) delete p;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE CreateCTP(BSTR progId, BSTR title, VARIANT parent, IDispatch** pane) override {
    classes.emplace_back(progId);
    titles.emplace_back(title);
    // A parent of another type is recorded as null instead of being skipped, which keeps the four
    // vectors aligned.
    parents.push_back(parent.vt == VT_DISPATCH ? parent.pdispVal : nullptr);
    made.push_back(new RecordedPane);
    *pane = made.back();
    return S_OK;
  }
};

TEST_F(RibbonContexts, OnePanePerWindowAndAnExternalSwitchDeletesThemAll) {
  // Declared before panes and therefore destroyed after it, so the recorded panes still exist
  // while the holders go away.
  RecordingFactory factory;
  // The handles are mere numbers that tell the two windows apart; no real window stands behind
  // them.
  WindowContext first(reinterpret_cast<HWND>(0x1001));
  WindowContext second(reinterpret_cast<HWND>(0x1002));
  CreatedTaskPanes panes;
  const KroBase::WsContext caption;
  OxAddIn::ComObjectHolder* a = panes.Get(&factory, &first, caption);
  ASSERT_NE(a, nullptr);
  // The second request for the same window returns the holder made first, and the count of made
  // panes below confirms that the factory was not asked again.
  EXPECT_EQ(panes.Get(&factory, &first, caption), a);
  OxAddIn::ComObjectHolder* b = panes.Get(&factory, &second, caption);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  ASSERT_EQ(factory.made.size(), 2u);
  EXPECT_EQ(panes.Count(), 2u);
  EXPECT_EQ(factory.classes[0], std::u16string(QivTP::GuidWideStr::Get(OxAddIn::kPaneClassId).GetStr()));
  EXPECT_EQ(factory.classes[0].front(), u'{');
  EXPECT_EQ(factory.parents[1], static_cast<IDispatch*>(&second));
  EXPECT_FALSE(factory.titles[0].empty());  // the product's name without a branding label
  EXPECT_TRUE(OxAddIn::SetPaneVisible(a->pane, true));
  EXPECT_TRUE(factory.made[0]->visible);
  EXPECT_EQ(OxAddIn::ReadPaneParent(a->pane).GetLen(), 0u);  // a pane without content control

  // A refused switch keeps the panes and the external context.
  CustomUI ui = Model();
  // SetUp emptied the client tree and no user was stored since, so the identity cannot be recorded
  // and the switch fails.
  EXPECT_FALSE(ui.PersistExternalContext(AnsiStr("https://a.example/"), AnsiStr("jdoe"), panes));
  EXPECT_EQ(ContextTraced("|https://a.example/|jdoe|unable to persist external context identity|"), 1u);
  EXPECT_EQ(panes.Count(), 2u);
  EXPECT_EQ(factory.made[0]->deletes, 0);

  StoreUserContext("https://a.example/", "jdoe");
  EXPECT_TRUE(ui.PersistExternalContext(AnsiStr("https://a.example/"), AnsiStr("jdoe"), panes));
  // The switch line is written before the attempt to record it, so the refused call above already
  // left one and the successful call adds the second.
  EXPECT_EQ(ContextTraced("|https://a.example/|jdoe|switched by user, applies to external documents|"), 2u);
  EXPECT_EQ(Recorded("external"), "[a.example]\\jdoe");
  EXPECT_EQ(CtxS(ui.externalContext.GetUserId()), "jdoe");
  EXPECT_EQ(panes.Count(), 0u);
  // The pointers remain valid after the holders are gone, because the factory still owns the
  // objects.
  for (RecordedPane* p : factory.made) {
    EXPECT_EQ(p->deletes, 1);
    EXPECT_EQ(p->references, 0);  // the factory's reference went with the holder
  }
}

// A missing factory must not leave an empty holder behind, as a later request for the window could
// then find it and return it as a pane.
TEST_F(RibbonContexts, WithoutFactoryOrWindowNoPaneIsKept) {
  CreatedTaskPanes panes;
  WindowContext window(reinterpret_cast<HWND>(0x2001));
  EXPECT_EQ(panes.Get(nullptr, &window, KroBase::WsContext()), nullptr);
  EXPECT_EQ(panes.Count(), 0u);
  EXPECT_EQ(OxAddIn::ContextWindow(nullptr), nullptr);
}

}  // namespace
