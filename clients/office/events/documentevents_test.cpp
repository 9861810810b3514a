// The host's document events reaching the add-in object in the stand-in hosts as the hosts fire
// them: closes and switches of Word documents with the ribbon's injected switch, a save in Excel,
// the remembered automatic update of a switched-to document, and Outlook's send event with the
// send handlers of the ribbon configuration.
#include <gtest/gtest.h>

#include "clients/base/documents/docentry.h"
#include "clients/base/documents/objectref.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/office/events/eventstesting.h"
#include "clients/office/operations/documentwork.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/values/escape.h"

namespace {

using namespace evtest;
using optest::OpTraced;
using QivGuiBase::Registry;
namespace fs = std::filesystem;

// One editable field "a" with the value "one", and a display that refers to it under the text
// "Amount". Tests detect a write by a change of this value.
const char kEvBody[] =
    "<f:record><f:field ref=\"a\" text=\"one\" edit=\"true\"/></f:record>"
    "<f:display text=\"Form\"><f:field ref=\"a\" text=\"Amount\"/></f:display>";

// Fixture for the close, switch and save events. Its helpers bring Word into a known state first,
// so that a test sees only what its own event changes.
class DocumentEvents : public EventAddIns {
 protected:
  // Word's active document closes, as its document's sink hears it.
  void Closed() { ASSERT_TRUE(hosts_->FireEvent(Host::Word, QivPlat::Office::EventSource::WordDocument, 6, {})); }
  // A Word server document with a fields part that sets both remembered texts, switched to.
  OxAddIn::OfficeExtension* SwitchedToServerDocument(unsigned others) {
    others_.clear();
    FieldsDocument("server.docx", "autoupdate=\"false\" catsources=\"src\"", kEvBody, 1);
    optest::AddEntry("file_1", Path("server.docx"));
    Visible(Host::Word);
    OxAddIn::OfficeExtension* addIn = AddIn(Host::Word);
    // The other documents open first, so the server document, opened last, is the active one when
    // the switch is fired.
    for (unsigned n = 0; n < others; ++n) others_.push_back(Open(Host::Word, "other" + std::to_string(n) + ".docx"));
    server_ = Open(Host::Word, "server.docx");
    Switched();
    // These checks prove that the state is really set; without them, a later test for empty texts
    // could pass although nothing had ever been filled.
    EXPECT_NE(addIn->GetRibbonModel().wsid.GetLen(), 0u) << "the entry names a server object";
    EXPECT_EQ(optest::OpS(addIn->GetAutoUpdate()), "false");
    EXPECT_EQ(optest::OpS(addIn->GetCategorySources()), "src");
    // Drops the invalidations of the switch itself, so tests count only those that follow.
    later_.invalidations.clear();
    return addIn;
  }
  std::vector<IDispatch*> others_;
  IDispatch* server_ = nullptr;
};

// With two documents open, closing the inactive one raises no close event in the add-in. Closing
// the server document then finds a count of 1, which takes the reset branch of DocumentClose: the
// model is emptied, the field texts go and the ribbon is invalidated once.
TEST_F(DocumentEvents, ClosingTheLastOfTwoDocumentsResetsTheDocumentStateTheFieldTextsAndTheRibbon) {
  OxAddIn::OfficeExtension* addIn = SwitchedToServerDocument(1);
  CloseDocument(others_[0]);
  EXPECT_EQ(later_.Count("document close"), 0u) << "the add-in follows the active document only";
  CloseDocument(server_);
  EXPECT_EQ(addIn->GetRibbonModel().wsid.GetLen(), 0u);
  EXPECT_EQ(addIn->GetAutoUpdate().GetLen(), 0u);
  EXPECT_EQ(addIn->GetCategorySources().GetLen(), 0u);
  EXPECT_EQ(later_.Count("document close"), 1u);
  EXPECT_TRUE(addIn->IsDocumentSwitchPending());
  EXPECT_TRUE(OpTraced("| OX |<<<<<<<<<<<|document close|"));
}

// Three documents are open and the closing one is still counted, so DocumentClose sees 3 and skips
// its reset. The pending flag is set outside that branch, which is why it is the one thing that
// changes.
TEST_F(DocumentEvents, ClosingOneOfThreeDocumentsLeavesThemAsTheyWere) {
  OxAddIn::OfficeExtension* addIn = SwitchedToServerDocument(2);
  CloseDocument(server_);
  EXPECT_NE(addIn->GetRibbonModel().wsid.GetLen(), 0u);
  EXPECT_EQ(optest::OpS(addIn->GetAutoUpdate()), "false");
  EXPECT_EQ(optest::OpS(addIn->GetCategorySources()), "src");
  EXPECT_EQ(later_.Count("document close"), 0u);
  EXPECT_TRUE(addIn->IsDocumentSwitchPending()) << "the next render switches all the same";
}

// Covers both ways the pending flag is used up. In the first half a render injects the switch, in
// the second a real switch arrives before the render and leaves it nothing to inject.
TEST_F(DocumentEvents, AfterACloseTheNextRenderSwitchesOnceAndARealSwitchFirstCancelsThat) {
  Visible(Host::Word);
  OxAddIn::OfficeExtension* addIn = AddIn(Host::Word);
  Open(Host::Word, "a.docx");
  Switched();
  Closed();
  ASSERT_TRUE(addIn->IsDocumentSwitchPending());
  // The earlier switch left the same trace lines, so they are cleared before the render is checked
  // for them.
  optest::OpLines().clear();
  later_.invalidations.clear();
  hosts_->Run([&] { addIn->OnRenderUi(); });
  EXPECT_EQ(later_.injected, 1u);
  EXPECT_TRUE(OpTraced("| OX |>>>>>>>>>>>|injecting document switch|"));
  EXPECT_TRUE(OpTraced("| OX |>>>>>>>>>>>|document switch|"));
  EXPECT_EQ(later_.Count("document switch"), 1u);
  // The injected switch cleared the flag on its way through DocumentSwitch, so a second render
  // must not raise the count above 1.
  hosts_->Run([&] { addIn->OnRenderUi(); });
  EXPECT_EQ(later_.injected, 1u) << "once";

  Closed();
  ASSERT_TRUE(addIn->IsDocumentSwitchPending());
  optest::OpLines().clear();
  Switched();
  EXPECT_TRUE(OpTraced("| OX |           |document switch injection cancelled|"));
  EXPECT_FALSE(addIn->IsDocumentSwitchPending());
  // The count is still 1 from the first half: the real switch took the place of the injected one.
  hosts_->Run([&] { addIn->OnRenderUi(); });
  EXPECT_EQ(later_.injected, 1u);
}

// The two handlers are called directly. Both return at the visibility check, DocumentClose before
// it sets the pending flag, so neither a trace nor an invalidation may appear.
TEST_F(DocumentEvents, AHostNobodySeesTakesNoCloseAndNoSwitch) {
  OxAddIn::OfficeExtension* addIn = AddIn(Host::Word);  // Word stays hidden
  Open(Host::Word, "a.docx");
  hosts_->Run([&] {
    addIn->DocumentClose();
    addIn->DocumentSwitch();
  });
  EXPECT_FALSE(addIn->IsDocumentSwitchPending());
  EXPECT_FALSE(OpTraced("|document close|"));
  EXPECT_FALSE(OpTraced("|document switch|"));
  EXPECT_TRUE(later_.invalidations.empty());
}

// Runs the visibility rule on both sides of its limit: version 14 passes DocumentSwitch while
// hidden, version 15 does not. Save and close have no such exception and are ignored in both
// cases.
TEST_F(DocumentEvents, AHiddenExcelTakesTheSwitchOnlyBeforeVersion15AndNeverASaveOrClose) {
  struct Case {
    const char16_t* version;
    bool switched;
  };
  for (const Case c : {Case{u"14.0", true}, Case{u"15.0", false}}) {
    SCOPED_TRACE(EvUtf8(c.version));
    // Set before the add-in is made and connected, so each case has a fresh add-in that meets its
    // own version from the start.
    hosts_->SetVersion(Host::Excel, c.version);
    OxAddIn::OfficeExtension* addIn = nullptr;
    hosts_->Run([&] {
      addIn = new OxAddIn::OfficeExtension(KroBase::WsContext(AnsiStr(kDomain), AnsiStr(kUser)),
                                           QivGuiBase::Directory(AnsiStr(Path("ribbon").c_str())), KroBase::WsContext());
      IDispatch* application = hosts_->Application(Host::Excel);
      EXPECT_EQ(addIn->OnConnection(application, ext_cm_AfterStartup, nullptr, nullptr), S_OK);
      application->Release();
    });
    // Connecting may leave traces and invalidations of its own, which must not count for the three
    // calls below.
    optest::OpLines().clear();
    later_.invalidations.clear();
    hosts_->Run([&] {
      addIn->DocumentSwitch();
      // Null is enough here, because a hidden host returns from DocumentSave before the document
      // is used.
      addIn->DocumentSave(nullptr);
      addIn->DocumentClose();
    });
    // No book is open, so a switch that gets through is traced with the text for a missing
    // document. For 14.0 the line must be there, for 15.0 it must not.
    EXPECT_EQ(OpTraced("| OX |>>>>>>>>>>>|no active document|"), c.switched);
    // A switch without a document still runs to its end and invalidates the ribbon, hence 1 for
    // version 14.
    EXPECT_EQ(later_.Count("document switch"), c.switched ? 1u : 0u);
    EXPECT_FALSE(OpTraced("|document save|"));
    EXPECT_FALSE(OpTraced("|document close|"));
    EXPECT_FALSE(addIn->IsDocumentSwitchPending());
    hosts_->Run([&] {
      // Disconnects before giving back the reference that came with new, so the next case starts
      // without this add-in.
      addIn->OnDisconnection(ext_dm_UserClosed, nullptr);
      addIn->Release();
    });
  }
}

// The two documents differ in the autoupdate attribute alone, so a difference in the outcome of
// the same write comes from that attribute as the switch remembered it.
TEST_F(DocumentEvents, ASwitchToADocumentWithoutAutomaticUpdateMakesALaterFieldWriteWriteNothing) {
  FieldsDocument("k.docx", "autoupdate=\"false\"", kEvBody, 1);
  FieldsDocument("w.docx", "", kEvBody, 1);
  optest::AddEntry("file_1", Path("k.docx"));
  optest::AddEntry("file_2", Path("w.docx"));
  Visible(Host::Word);
  AddIn(Host::Word);
  // The write changes field "a" from "one" to "two", so a write that goes through must alter the
  // document's parts.
  const std::string written = std::string("<f:fields xmlns:f=\"") + QivTP::kFieldsNamespace +
                              "\" version=\"7\"><f:record><f:field ref=\"a\" text=\"two\"/></f:record></f:fields>";
  const std::string request = optest::OpS(QivGuiBase::ExtendedQuote(AnsiStr(written.c_str())));

  // The document without the attribute takes the write...
  Open(Host::Word, "w.docx");
  // The switch is what reads the attribute from the document and remembers it, so it has to come
  // before the request.
  Switched();
  const std::vector<std::string> before = ActiveParts();
  // The request returns 2 both here and for the refused write below, so the result does not tell
  // them apart; only comparing the parts before and after does.
  EXPECT_EQ(Request(Host::Word, KroBase::kOX_DocumentWriteFields, Quoted(Path("w.docx")) + " " + request), 2);
  EXPECT_NE(ActiveParts(), before);

  // ...the one that sets it false after a switch to it does not.
  Open(Host::Word, "k.docx");
  Switched();
  const std::vector<std::string> kept = ActiveParts();
  EXPECT_EQ(Request(Host::Word, KroBase::kOX_DocumentWriteFields, Quoted(Path("k.docx")) + " " + request), 2);
  EXPECT_EQ(ActiveParts(), kept);
  EXPECT_TRUE(OpTraced("|fields must not be written|autoupdate|false|"));
}

// PDF exports of Excel books of the workspace.
Registry EvWorkspace() { return KroBase::GetCXRegistry(AnsiStr("https://srv.example/"), AnsiStr("anna")); }

// Excel skips the Word branch of DocumentSave but still reaches the PDF update after it. The test
// therefore expects a rendition, and neither an invalidation nor stale abilities.
TEST_F(DocumentEvents, SavingInExcelWritesNoCustomXmlPartsButUpdatesThePdfExport) {
  // Both values are in place before the save, which is expected to make a rendition under them.
  ASSERT_TRUE(EvWorkspace().Write(AnsiStr("advertised"), AnsiStr("acceptconversion"), 1u, false));
  ASSERT_TRUE(EvWorkspace().Write(AnsiStr("config"), AnsiStr("QRNVAPP@1.1001:krocfgcreatepdfprevunencrypted"),
                                  AnsiStr("1")));
  const Registry entry = optest::AddEntry("file_1", Path("book.xlsx"));
  Visible(Host::Excel);
  OxAddIn::OfficeExtension* addIn = AddIn(Host::Excel);
  IDispatch* book = Open(Host::Excel, "book.xlsx", "a;b\n1;2\n");
  // Opening the book made calls and invalidations too; clearing them leaves only those of the
  // save.
  hosts_->ClearCalls();
  later_.invalidations.clear();
  VARIANT given;
  given.vt = VT_DISPATCH;
  given.pdispVal = book;
  VARIANT_BOOL saveAs = VARIANT_FALSE;
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT asUi;
  asUi.vt = VT_BOOL;
  asUi.boolVal = saveAs;
  VARIANT flag;
  flag.vt = VT_BYREF | VT_BOOL;
  // The flag points at a local variable, which has to live until FireEvent has returned.
  flag.pboolVal = &cancel;
  ASSERT_TRUE(hosts_->FireEvent(Host::Excel, QivPlat::Office::EventSource::Application, 1571, {&given, &asUi, &flag}));
  const std::string pdf = optest::OnHost(optest::Item(entry, "FilePDF"));
  ASSERT_FALSE(pdf.empty()) << "the save recorded a rendition";
  EXPECT_GT(fs::file_size(pdf), 0u);
  // A file of some size is not enough: pdfinfo exits with 0 only when it can read the file as a
  // PDF.
  EXPECT_EQ(system(("/usr/bin/pdfinfo '" + pdf + "' >/dev/null 2>&1").c_str()), 0);
  for (const auto& call : hosts_->Calls()) EXPECT_NE(call.dispid, 521) << call.object;
  EXPECT_EQ(later_.Count("document save"), 0u);
  EXPECT_FALSE(addIn->AbilitiesStale());
  EvWorkspace().RemoveKey();
}

// Joins the two sides of a rendition: the add-in records a PDF while Word saves, and the client's
// entry code must then pick up that same file for the document.
TEST_F(DocumentEvents, TheRenditionOfAWordSaveIsTakenByTheDesktopClientsDirtyDetection) {
  ASSERT_TRUE(EvWorkspace().Write(AnsiStr("advertised"), AnsiStr("acceptconversion"), 1u, false));
  ASSERT_TRUE(EvWorkspace().Write(AnsiStr("config"), AnsiStr("QRNVAPP@1.1001:krocfgcreatepdfprevunencrypted"),
                                  AnsiStr("1")));
  const Registry key = optest::AddEntry("file_1", Path("report.docx"));
  Visible(Host::Word);
  AddIn(Host::Word);
  IDispatch* document = Open(Host::Word, "report.docx");
  Switched();
  // Word's Save tells its sinks before it writes the file, then writes it.
  hosts_->Run([&] { QivGuiBase::Invocation(document, 0x6C, nullptr, 0, false, 1024).Call(); });
  // The path is kept as it was recorded, because the entry is compared with it below; OnHost
  // translates it only for the tool that opens the file.
  const std::string recorded = optest::Item(key, "FilePDF");
  ASSERT_FALSE(recorded.empty()) << EvTraces();
  EXPECT_EQ(system(("/usr/bin/pdfinfo '" + optest::OnHost(recorded) + "' >/dev/null 2>&1").c_str()), 0);

  // The desktop client after it uploaded that save: the document's clean point is its write.
  CX::DocEntry entry(AnsiStr("edit"),
                     CX::WsidReference(false, AnsiStr("https://srv.example/mx/QOZ.1.1001.2.3"), AnsiStr("anna")));
  CX::DocEntry::Load(key, entry);
  entry.keyName = AnsiStr("file_1");
  entry.file = AnsiStr(Path("report.docx").c_str());
  // With saveAt equal to the file's own modification time the document counts as unchanged, so a
  // true from SavePending has to come from the rendition.
  entry.saveAt = entry.GetWorkModificationTime();
  bool hasData = false;
  AnsiStr directory;
  DWORD since = 0;
  DWORD quiet = 0;
  EXPECT_TRUE(entry.SavePending(hasData, directory, datetime{}, since, quiet));
  EXPECT_EQ(optest::OpS(entry.pdfFile), recorded) << "the rendition is no later than the document it shows";
  EvWorkspace().RemoveKey();
}

// The extraction list until the control list fills it: a collection finds the objects given, and
// their import writes the list file where the real one does.
class EvExtractions final : public OxAddIn::DocumentWork {
 public:
  // Stands for the number of linked objects: 0 ends a send before any directory is made, any other
  // value lets it go on to the import.
  unsigned objects = 0;
  // The two counters show how far a send got: collected rises before the check for objects,
  // imported only after the directory exists.
  unsigned collected = 0;
  unsigned imported = 0;
  void CollectLinkedObjects(OxAddIn::OfficeExtension&, IDispatch*) override { ++collected; }
  bool HasExtractions(OxAddIn::OfficeExtension&) override { return objects != 0; }
  void ImportExtractions(OxAddIn::OfficeExtension&, AnsiStr&, const KroBase::TextList*,
                         const QivGuiBase::Directory& directory) override {
    ++imported;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the send goes on to save the item.
    std::ofstream(optest::OnHost(std::string(QivGuiBase::File(directory, AnsiStr("[000].wsids.json")).GetName().GetStr())))
        << "[\"QOZ.1.1001.2.3\"]";
  }
};

// Fixture for Outlook's send event. It puts work_ in place of the real document work, so each test
// decides through its counters whether there are linked objects and sees which stages ran.
class SendEvents : public EventAddIns {
 protected:
  void SetUp() override {
    EventAddIns::SetUp();
    OxAddIn::SetDocumentWork(&work_);
  }
  void TearDown() override {
    // Taken out before the base tears down and before work_ is destroyed, so nothing can call the
    // fake after its end.
    OxAddIn::SetDocumentWork(nullptr);
    EventAddIns::TearDown();
    std::error_code ignored;
    // The path is empty unless WithHandlers ran, and then there is nothing to delete.
    if (!import_.empty()) fs::remove_all(import_, ignored);
  }
  // The add-in in Outlook with send handlers of the given tags, and a mail open in an inspector.
  OxAddIn::OfficeExtension* WithHandlers(std::vector<std::string> tags) {
    OxAddIn::OfficeExtension* addIn = AddIn(Host::Outlook);
    OxAddIn::CustomUISite site;
    // One type with one group is the smallest site that can hold handlers. Each tag adds one
    // control to it in the order given, and the handlers are expected to run in that order.
    site.typeCount = 1;
    site.typeSources[0][0] = AnsiStr("send.json");
    for (const std::string& tag : tags) {
      OxAddIn::RibbonControl control;
      control.type = OxAddIn::kKindSendHook;
      control.tag.tag = AnsiStr(tag.c_str());
      control.tag.vapp = AnsiStr("QOZ.1.1001.2.77");
      site.typeGroups[0][0].controls.push_back(control);
    }
    addIn->GetRibbonModel().afterSites.push_back(site);
    // The actions run for the desktop client's current context, a saved mail belonging to none.
    QivGuiBase::Registry user = KroBase::GetCXRegistry(AnsiStr("https://srv.example/"), AnsiStr("anna"));
    // The copy is reduced to the domain's own key, so DomainHref is written there and UserId under
    // the user.
    QivGuiBase::Registry domain = user;
    domain.Reduce();
    EXPECT_TRUE(domain.Write(AnsiStr::GetEmpty(), AnsiStr("DomainHref"), AnsiStr("https://srv.example/")));
    EXPECT_TRUE(user.Write(AnsiStr::GetEmpty(), AnsiStr("UserId"), AnsiStr("anna")));
    EXPECT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr("https://srv.example/"),
                                          AnsiStr("anna")));
    // The subject matters: the saved item is later looked for as "Quarterly.msg".
    mail_ = hosts_->AddMail(6, u"Quarterly");
    hosts_->Inspect(mail_);
    HRESULT hr = S_OK;
    AnsiStr error;
    // Takes the directory by the same name, "Import", that the send uses, so the tests look where
    // the send creates its folders.
    import_ = optest::OnHost(std::string(KroBase::GetNatDir(AnsiStr("Import"), &hr, &error).GetName().GetStr()));
    return addIn;
  }
  // The send of the inspected mail, as Outlook tells its application's sinks; whether it was
  // cancelled.
  bool Send() {
    IDispatch* item = nullptr;
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(Host::Outlook);
      IDispatch* inspector = nullptr;
      QivGuiBase::Invocation(application, 0x112, nullptr, 0, false, 1024).Call().Res(&inspector);
      QivGuiBase::Invocation(inspector, 0x2102, nullptr, 0, false, 1024).Get(&item);
      // The inspector and the application were needed only to reach the item; the item's reference
      // is kept until the event has been fired.
      QivGuiBase::Drop(inspector);
      application->Release();
    });
    EXPECT_NE(item, nullptr);
    VARIANT given;
    given.vt = VT_DISPATCH;
    given.pdispVal = item;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT flag;
    flag.vt = VT_BYREF | VT_BOOL;
    flag.pboolVal = &cancel;
    EXPECT_TRUE(hosts_->FireEvent(Host::Outlook, QivPlat::Office::EventSource::Application, 61442, {&given, &flag}));
    hosts_->Run([&] { item->Release(); });
    return cancel != VARIANT_FALSE;
  }
  // The folders the send left in the import directory.
  size_t ImportFolders() const {
    // A missing directory counts as no folders, since a send that ends early never creates it.
    if (import_.empty() || !fs::exists(import_)) return 0;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(import_)) n += e.is_directory() ? 1 : 0;
    return n;
  }

  EvExtractions work_;
  std::string mail_;
  std::string import_;
};

// One handler passes the first check, so the objects are collected once. With none found the send
// returns before it creates a directory, which is why imported and the folder count stay 0.
TEST_F(SendEvents, HandlersWithoutLinkedObjectsMakeNoDirectoryAndRunNothing) {
  WithHandlers({"h1"});
  EXPECT_FALSE(Send()) << "a send is never cancelled";
  EXPECT_EQ(work_.collected, 1u);
  EXPECT_EQ(work_.imported, 0u);
  EXPECT_EQ(ImportFolders(), 0u);
  EXPECT_TRUE(OpTraced("| OX | send event|processing|handler count 1|"));
  EXPECT_FALSE(OpTraced("Context action:")) << "no handler ran";
}

// An empty handler list ends the send before the document work is asked for, so even collected
// stays 0, while the trace with the count has already been written.
TEST_F(SendEvents, WithoutHandlersNothingIsCollected) {
  WithHandlers({});
  EXPECT_FALSE(Send());
  EXPECT_EQ(work_.collected, 0u);
  EXPECT_TRUE(OpTraced("| OX | send event|processing|handler count 0|"));
}

// The import succeeds and the save after it fails, so the send directory already holds a file when
// the error arises. The clean-up has to remove it with its content, and no handler may run.
TEST_F(SendEvents, AnItemThatCannotBeSavedIsTracedRunsNoHandlerAndLeavesNoImportFolder) {
  WithHandlers({"h1", "h2"});
  work_.objects = 1;
  hosts_->Fail("Outlook.MailItem", 0xF051, E_FAIL, u"The item cannot be saved.");
  EXPECT_FALSE(Send());
  EXPECT_EQ(work_.imported, 1u) << "the list was written before the save";
  EXPECT_TRUE(OpTraced("| OX | send event|failed to invoke event handler|"));
  EXPECT_EQ(ImportFolders(), 0u);
  EXPECT_FALSE(OpTraced("Context action:"));
  // The trace for a failed removal must be missing too, which shows that the clean-up itself
  // worked.
  EXPECT_FALSE(OpTraced("failed to remove import target directory"));
}

// The full path: list, saved item, then both handlers. The folder must outlive the send, because
// the handlers were given its path.
TEST_F(SendEvents, ASavedItemRunsEveryHandlerInOrderWithTheImportFolder) {
  cxtest::ToolProcess ui(QIVUI_TOOL, std::vector<std::string>{"--answer", "2201=1"});
  // Waits until the tool reports its window, so it is there before the send starts the handlers.
  ASSERT_NE(ui.ReadWindow(), nullptr);
  WithHandlers({"h1", "h2"});
  work_.objects = 1;
  EXPECT_FALSE(Send());
  ASSERT_EQ(ImportFolders(), 1u) << import_ << "\n" << EvTraces();
  fs::path folder;
  for (const auto& e : fs::directory_iterator(import_)) folder = e.path();
  EXPECT_TRUE(fs::exists(folder / "[000].wsids.json"));
  EXPECT_TRUE(fs::exists(folder / "classic" / "Quarterly.msg"));
  // Each matching trace line adds 1, so two handlers must give exactly 2.
  size_t started = 0;
  for (const std::string& line : optest::OpLines()) started += line.find("Virtual application started") != std::string::npos;
  ASSERT_EQ(started, 2u) << EvTraces();
  // The lines are read one after the other, so finding h1 in the first and h2 in the second proves
  // the order as well as the number.
  for (const char* tag : {"h1", "h2"}) {
    std::string line;
    ASSERT_TRUE(ui.ReadLine(line));
    EXPECT_EQ(line.rfind("copydata 2201 ", 0), 0u) << line;
    // The closing "&" makes the whole tag match, so "h1" would not be found in a longer tag such
    // as "h10".
    EXPECT_NE(line.find(std::string("&venv_tag=") + tag + "&"), std::string::npos) << line;
  }
  EXPECT_FALSE(OpTraced("failed to invoke event handler"));
}

}  // namespace
