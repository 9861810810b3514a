// The desktop client's requests on documents the stand-in hosts opened, through the add-in's
// notification window: what each answers and what it leaves in the document, on disk and in the
// active-documents entry.
#include "clients/office/operations/documentoperations.h"

#include <functional>

#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/names/clientnames.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/values/escape.h"
#include "clients/office/operations/documentwork.h"
#include "clients/office/operations/operationstesting.h"
#include "qiv/etc/tp/source/tpword/wordtesting.h"

namespace {

using namespace optest;
using QivGuiBase::Invocation;
namespace fs = std::filesystem;

// The module operations a request reached, by name and values.
class Work final : public OxAddIn::DocumentWork {
 public:
  std::vector<std::string> calls;
  void CollectLinkedObjects(OxAddIn::OfficeExtension&, IDispatch*) override { calls.push_back("collect"); }
  void ImportExtractions(OxAddIn::OfficeExtension&, AnsiStr&, const KroBase::TextList* tags,
                         const QivGuiBase::Directory& directory) override {
    calls.push_back(std::string("import ") + (tags != nullptr ? "tags " : "list ") + OpS(directory.GetName()));
  }
  void LoadControls(OxAddIn::OfficeExtension&, IDispatch*) override { calls.push_back("load"); }
  void MarkSelectionModules(OxAddIn::OfficeExtension&, IDispatch*) override { calls.push_back("mark selection"); }
  void CollectTopTags(OxAddIn::OfficeExtension&, int64_t number, bool selection, KroBase::TextList&) override {
    calls.push_back("top " + std::to_string(number) + " " + (selection ? "selection" : "all"));
  }
  void IdentifyModuleInstances(OxAddIn::OfficeExtension&, AnsiStr&, IDispatch*, const AnsiStr& moduleSpec,
                               const char* operation, AnsiStr& tag, KroBase::TextList& ids) override {
    calls.push_back("identify " + OpS(moduleSpec) + " " + operation);
    tag = moduleSpec;
    ids.Append(AnsiStr("7"));
  }
  bool ValidateModuleInstances(OxAddIn::OfficeExtension&, AnsiStr&, IDispatch*, const AnsiStr& tag,
                               const KroBase::TextList&, const char*, AnsiStr& address) override {
    address = "https://srv.example/mx/QOZ.1.1001.2.3";
    return OpS(tag) != "refused";
  }
  void MarkModules(OxAddIn::OfficeExtension&, const AnsiStr& address, const KroBase::TextList& ids) override {
    calls.push_back("mark " + OpS(address) + " " + std::to_string(ids.GetCount()));
  }
  void ExtractSubModules(OxAddIn::OfficeExtension&, KroBase::TextList&) override { calls.push_back("sub-modules"); }
};

class DocumentRequests : public HostedAddIns {
 protected:
  void SetUp() override {
    HostedAddIns::SetUp();
    OxAddIn::SetDocumentWork(&work_);
  }
  void TearDown() override {
    OxAddIn::SetDocumentWork(nullptr);
    HostedAddIns::TearDown();
  }
  bool Saved(IDispatch* document, DISPID saved = 0x28) {
    bool value = false;
    hosts_->Run([&] { Invocation(document, saved, nullptr, 0, false, 1024).Get(value); });
    return value;
  }
  void SetSaved(IDispatch* document, bool value) {
    hosts_->Run([&] { Invocation(document, 0x28, nullptr, 1, false, 1024).Put(value); });
  }
  Work work_;
};

struct Case {
  const char* what;
  Host host;
  const char* file;  // opened unless empty; the request's path
  uint32_t code;
  std::string values;  // after the path
  LRESULT result;
  std::string answer;
};

TEST_F(DocumentRequests, EachRequestAnswersAndLeavesItsEffects) {
  const std::string work = Path("work.docx");
  const std::string wsids = Path("extract");
  fs::create_directories(wsids);
  std::ofstream(wsids + "/[000].wsids.json") << "[\"kept\"]";
  fs::create_directories(Path("out"));

  struct Row {
    Case c;
    std::function<void(IDispatch*)> before;
    std::function<void(IDispatch*)> after;
  };
  const std::vector<Row> rows = {
      {{"a clean query changes nothing", Host::Word, "a.docx", KroBase::kOX_GetDocumentClean, "", 2, ""},
       [&](IDispatch* d) { SetSaved(d, true); }, [&](IDispatch* d) { EXPECT_TRUE(Saved(d)); }},
      {{"1 marks saved", Host::Word, "b.docx", KroBase::kOX_SetDocumentClean, " \"1\"", 2, ""},
       [&](IDispatch* d) { SetSaved(d, false); }, [&](IDispatch* d) { EXPECT_TRUE(Saved(d)); }},
      {{"0 marks modified", Host::Word, "c.docx", KroBase::kOX_SetDocumentClean, " \"0\"", 2, ""},
       [&](IDispatch* d) { SetSaved(d, true); }, [&](IDispatch* d) { EXPECT_FALSE(Saved(d)); }},
      {{"true marks modified", Host::Word, "d.docx", KroBase::kOX_SetDocumentClean, " true", 2, ""},
       [&](IDispatch* d) { SetSaved(d, true); }, [&](IDispatch* d) { EXPECT_FALSE(Saved(d)); }},
      {{"nothing marks modified", Host::Word, "e.docx", KroBase::kOX_SetDocumentClean, "", 2, ""},
       [&](IDispatch* d) { SetSaved(d, true); }, [&](IDispatch* d) { EXPECT_FALSE(Saved(d)); }},
      {{"a failed save removes the work file it replaced", Host::Word, "f.docx", KroBase::kOX_SaveDocument,
        " " + Quoted(work), -1, "Microsoft Word: Disk full"},
       [&](IDispatch*) {
         std::ofstream(work) << "earlier";
         hosts_->Fail("Word.Document", 0x178, E_FAIL, u"Disk full.");
       },
       [&](IDispatch*) {
         EXPECT_FALSE(fs::exists(work));
         hosts_->ClearFailures();
       }},
      {{"a failed save in place deletes nothing", Host::Word, "g.docx", KroBase::kOX_SaveDocument, "", -1,
        "Microsoft Word: Disk full"},
       [&](IDispatch*) { hosts_->Fail("Word.Document", 0x6C, E_FAIL, u"Disk full."); },
       [&](IDispatch*) {
         EXPECT_TRUE(fs::exists(Path("g.docx")));
         hosts_->ClearFailures();
       }},
      {{"a clean point needs an entry", Host::Word, "h.docx", KroBase::kOX_SetDocumentCleanPoint,
        " \"2026-03-10T12:00:00Z\"", -1, "Not a locked object: [" + Path("h.docx") + "]"},
       nullptr, nullptr},
      {{"a clean point goes into the entry", Host::Word, "i.docx", KroBase::kOX_SetDocumentCleanPoint,
        " \"2026-03-10T12:00:00Z\"", 2, ""},
       [&](IDispatch*) { AddEntry("file_1", Path("i.docx")); },
       [&](IDispatch*) {
         Registry entry = EntriesRoot();
         entry.Append(AnsiStr("file_1"));
         EXPECT_EQ(Item(entry, "ServerModifiedAt"), "2026-03-10T12:00:00Z");
       }},
      {{"a clean point the registry refuses is a failure", Host::Word, "i2.docx", KroBase::kOX_SetDocumentCleanPoint,
        " \"2026-03-10T12:00:00Z\"", -1, OpS(QivGuiBase::GetErrorMessage(ERROR_ACCESS_DENIED))},
       [&](IDispatch*) {
         AddEntry("file_9", Path("i2.docx"));
         setenv("QIVPLAT_REG_DENY",
                "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\ActiveDocuments\\file_9\\ServerModifiedAt", 1);
       },
       [&](IDispatch*) {
         unsetenv("QIVPLAT_REG_DENY");
         Registry entry = EntriesRoot();
         entry.Append(AnsiStr("file_9"));
         EXPECT_EQ(Item(entry, "ServerModifiedAt"), "");
         EXPECT_NE(answers_.answer, "");
       }},
      {{"fields in Excel write nothing", Host::Excel, "j.xlsx", KroBase::kOX_DocumentWriteFields, " \"<fields/>\"", 2,
        ""},
       [&](IDispatch*) { AddEntry("file_2", Path("j.xlsx")); },
       [&](IDispatch*) {
         Registry entry = EntriesRoot();
         entry.Append(AnsiStr("file_2"));
         EXPECT_FALSE(entry.IsKey(AnsiStr("SetFields")));
       }},
      {{"fields in Word with auto-update FALSE write nothing", Host::Word, "k.docx", KroBase::kOX_DocumentWriteFields,
        " \"<fields/>\"", 2, ""},
       [&](IDispatch*) {
         AddEntry("file_3", Path("k.docx"));
         AddIn(Host::Word)->SetFieldTexts(AnsiStr("FALSE"), AnsiStr());
       },
       [&](IDispatch*) {
         Registry entry = EntriesRoot();
         entry.Append(AnsiStr("file_3"));
         EXPECT_FALSE(entry.IsKey(AnsiStr("SetFields")));
         EXPECT_TRUE(OpTraced("|fields must not be written|autoupdate|FALSE|"));
         AddIn(Host::Word)->SetFieldTexts(AnsiStr(), AnsiStr());
       }},
      {{"legacy fields of an xlsx book are not written", Host::Excel, "book.xlsx",
        KroBase::kOX_DocumentWriteLegacyFields, " \"[{\\\"name\\\":\\\"QRN#A\\\",\\\"value\\\":\\\"x\\\"}]\"", 2, ""},
       nullptr, [&](IDispatch*) { EXPECT_FALSE(OpTraced("legacy fields written")); }},
      {{"legacy fields of an XLS book are written, not updated", Host::Excel, "book.XLS",
        KroBase::kOX_DocumentWriteLegacyFields,
        " \"[{\\\"name\\\":\\\"QRN#A\\\",\\\"value\\\":\\\"x\\\"}]\" \"{\\\"a\\\":\\\"b\\\"}\"", 2, ""},
       nullptr,
       [&](IDispatch*) {
         // The stand-in Excel keeps no properties in a book that is text, so none is counted.
         EXPECT_TRUE(OpTraced(" of 1 legacy fields written|"));
         EXPECT_TRUE(OpTraced("| OX |           |0 legacy fields updated|"));
         EXPECT_FALSE(OpTraced("identities updated"));
       }},
      {{"legacy fields must be a list", Host::Word, "l.docx", KroBase::kOX_DocumentWriteLegacyFields, " \"{}\"", -1,
        "JSON data: [VAL_DIC] seen, [VAL_VEC] expected"},
       nullptr, nullptr},
      {{"a tree request in Word is an ordinary request", Host::Word, "m.docx", KroBase::kOX_DocumentTreeCreateNode, "",
        -1, "Missing parameters"},
       nullptr, nullptr},
      {{"linked objects are collected once", Host::Word, "n.docx", KroBase::kOX_ExtractLinkedObjects,
        " " + Quoted(wsids), 2, ""},
       nullptr,
       [&](IDispatch*) {
         std::ifstream in(wsids + "/[000].wsids.json");
         EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[\"kept\"]");
         EXPECT_EQ(work_.calls, std::vector<std::string>{});
       }},
      {{"linked objects of a new directory", Host::Word, "o.docx", KroBase::kOX_ExtractLinkedObjects,
        " " + Quoted(Path("out")), 2, ""},
       nullptr,
       [&](IDispatch*) {
         const std::string directory = OpS(QivGuiBase::Directory(AnsiStr(Path("out").c_str())).GetName());
         EXPECT_EQ(work_.calls, (std::vector<std::string>{"collect", "import list " + directory}));
       }},
      {{"the top modules of the selection", Host::Word, "p.docx", KroBase::kOX_ExtractTop,
        " " + Quoted(Path("out")) + " 1 12345678901", 2, ""},
       nullptr,
       [&](IDispatch*) {
         ASSERT_EQ(work_.calls.size(), 4u);
         EXPECT_EQ(work_.calls[0], "load");
         EXPECT_EQ(work_.calls[1], "mark selection");
         EXPECT_EQ(work_.calls[2], "top 12345678901 selection");
       }},
      {{"the top modules with a number that is none", Host::Word, "q.docx", KroBase::kOX_ExtractTop,
        " " + Quoted(Path("out")) + " 0 x", 2, ""},
       nullptr,
       [&](IDispatch*) {
         ASSERT_EQ(work_.calls.size(), 3u);
         EXPECT_EQ(work_.calls[1], "top 0 all");
       }},
      {{"nested modules of an accepted module description", Host::Word, "r.docx", KroBase::kOX_ExtractNested,
        " " + Quoted(Path("out")) + " mods", 2, ""},
       nullptr,
       [&](IDispatch*) {
         ASSERT_EQ(work_.calls.size(), 5u);
         EXPECT_EQ(work_.calls[0], "identify mods extract");
         EXPECT_EQ(work_.calls[2], "mark https://srv.example/mx/QOZ.1.1001.2.3 1");
         EXPECT_EQ(work_.calls[3], "sub-modules");
       }},
      {{"nested modules of a refused module description", Host::Word, "s.docx", KroBase::kOX_ExtractNested,
        " " + Quoted(Path("out")) + " refused", 2, ""},
       nullptr,
       [&](IDispatch*) {
         ASSERT_EQ(work_.calls.size(), 2u);
         EXPECT_EQ(work_.calls[1].rfind("import tags ", 0), 0u);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.c.what);
    OpLines().clear();
    work_.calls.clear();
    IDispatch* document = Open(row.c.host, row.c.file);
    if (row.before) row.before(document);
    EXPECT_EQ(Request(row.c.host, row.c.code, Quoted(Path(row.c.file)) + row.c.values), row.c.result);
    EXPECT_EQ(answers_.answer, row.c.answer);
    if (row.after) row.after(document);
  }
}

// The request as the desktop client's tool thread sends it: three values quoted one after the other,
// to every add-in window of the class; only the add-in that holds the document carries it out.
TEST_F(DocumentRequests, TheToolThreadsFieldsReachOnlyTheAddInHoldingTheDocument) {
  Open(Host::Word, "tool.docx");
  AddIn(Host::Excel);
  const AnsiStr file = QivGuiBase::File(AnsiStr(Path("tool.docx").c_str())).GetName();
  const AnsiStr request = QivGuiBase::ExtendedQuote(file) +
                          QivGuiBase::ExtendedQuote(AnsiStr("[{\"name\":\"QRN#A\",\"value\":\"x\"}]")) +
                          QivGuiBase::ExtendedQuote(AnsiStr("{\"QOZ.1.1001.2.3\":\"QOZ.1.1001.2.4\"}"));
  OpLines().clear();
  KroBase::RunActionInWindows(KroBase::kOX_DocumentWriteLegacyFields, KroBase::GetOXClassName(), request);
  unsigned done = 0;
  for (const std::string& line : OpLines()) done += line.find(" OX-DocumentWriteLegacyFields done") != std::string::npos;
  EXPECT_EQ(done, 1u);
  EXPECT_TRUE(OpTraced("| OX |     ignore|OX-DocumentWriteLegacyFields|no source|" + OpS(file) + "|"));
  EXPECT_TRUE(OpTraced("| OX |           |1 of 1 legacy fields written|"));
  EXPECT_TRUE(OpTraced(" legacy fields updated|"));
  EXPECT_TRUE(OpTraced(" identities updated|"));
}

TEST_F(DocumentRequests, RequestsNotTakenAnswerOne) {
  Open(Host::Word, "a.docx");
  OpLines().clear();
  EXPECT_EQ(Request(Host::Word, KroBase::kOX_GetDocumentClean, ""), 1);
  EXPECT_FALSE(OpTraced("| OX |"));
  EXPECT_EQ(Request(Host::Word, KroBase::kOX_GetDocumentClean, Quoted(Path("closed.docx"))), 1);
  EXPECT_TRUE(OpTraced("| OX |     ignore|OX-GetDocumentClean|no source|" + Path("closed.docx") + "|"));
}

TEST_F(DocumentRequests, DoneRequestsAreTracedAfterTheRuleAndTheName) {
  Open(Host::Word, "a.docx");
  EXPECT_EQ(Request(Host::Word, KroBase::kOX_GetDocumentClean, Quoted(Path("a.docx"))), 2);
  EXPECT_TRUE(OpTraced(std::string(92, '-') + " OX-GetDocumentClean"));
}

// The shape request on a Word text model whose selection takes shapes.
class ShapeRequest : public QivTest::WordTextFixture {
 protected:
  void SetUp() override {
    WordTextFixture::SetUp();
    ASSERT_TRUE(OxAddIn::OfficeExtension::RegisterSink());
    Build("main text¶");
    addIn_ = new OxAddIn::OfficeExtension(KroBase::WsContext(), QivGuiBase::Directory(), KroBase::WsContext());
    addIn_->OnConnection(Application(), ext_cm_AfterStartup, nullptr, nullptr);
  }
  void TearDown() override {
    addIn_->OnDisconnection(ext_dm_UserClosed, nullptr);
    addIn_->Release();
    OxAddIn::OfficeExtension::UnregisterSink();
    WordTextFixture::TearDown();
  }
  OxAddIn::OfficeExtension* addIn_ = nullptr;
};

TEST_F(ShapeRequest, SmallValuesTakeTheDefaults) {
  ASSERT_EQ(addIn_->GetHostType(), QivTP::ComAddIn::Server::kHostWord);
  const struct {
    const char* values;
    const char* kind;
    const char* width;
    const char* height;
  } cases[] = {
      {"\"https://srv.example/mx/QOZ.1.1001.2.3\" 0 15 21", "long:1", "long:100", "long:21"},
      {"\"https://srv.example/mx/QOZ.1.1001.2.3\"", "long:1", "long:100", "long:50"},
      {"\"https://srv.example/mx/QOZ.1.1001.2.3\" 3 x 20", "long:3", "long:100", "long:50"},
      {"\"https://srv.example/mx/QOZ.1.1001.2.3\" 2 300", "long:2", "long:300", "long:50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    word_->ClearCalls();
    QivGuiBase::StrValueIterator values(AnsiStr(c.values), '"', '"', '\\');
    ASSERT_TRUE(values.ToNext());
    AnsiStr answer;
    OxAddIn::DocumentOperations::EmbedShapeOperation(*addIn_, answer, Document(), values);
    std::vector<std::string> shape;
    for (const auto& call : word_->Calls())
      if (call.dispid == 17 && call.object.find("Shapes") != std::string::npos) shape = call.arguments;
    ASSERT_GE(shape.size(), 5u) << OpS(answer);
    EXPECT_EQ(shape[0], c.kind);
    EXPECT_EQ(shape[3], c.width);
    EXPECT_EQ(shape[4], c.height);
  }
}

TEST_F(DocumentRequests, OutlookImportsReadTheirValues) {
  // Outlook's active window is the document named ".".
  const struct {
    uint32_t code;
    std::string values;
    LRESULT result;
    std::string answer;
    bool cleanup;
  } cases[] = {
      {KroBase::kOX_PrepareImportSelection, " " + Quoted(folder_) + " 3 x 1", 0, "", true},
      {KroBase::kOX_PrepareImportSelection, " " + Quoted(folder_) + " 3", 0, "", false},
      {KroBase::kOX_BeforeImportSelection, " " + Quoted(folder_), 2, "", false},
      {KroBase::kOX_ModifyPropertiesRecipient, " " + Quoted(folder_) + " \"\"", -1, "Missing property values", false},
      {KroBase::kOX_ModifyPropertiesRecipient, "", -1, "Missing parameters", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + c.values);
    hosts_->ClearCalls();
    const LRESULT result = Request(Host::Outlook, c.code, "\".\"" + c.values);
    if (c.result != 0) {
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(answers_.answer, c.answer);
    }
    bool deletedItems = false;
    for (const auto& call : hosts_->Calls())
      deletedItems = deletedItems || (call.arguments == std::vector<std::string>{"long:3"} &&
                                      call.object == "Outlook.NameSpace");
    EXPECT_EQ(deletedItems, c.cleanup);
  }
}

TEST_F(DocumentRequests, TheHyperlinkFilterTakesObjectsOfTheDomain) {
  OxAddIn::OfficeExtension* addIn = AddIn(Host::Word);
  addIn->StartContextServices();
  ASSERT_NE(addIn->GetDomainReference(), nullptr);
  const std::string object = "https://srv.example/mx/QOZ.1.1001.2.3";
  const struct {
    const char* subFilter;
    const char* objectFilter;
    std::string address;
    const char* subAddress;
    std::string wsid;
    std::string trace;
  } cases[] = {
      {"*.docx", "", object, "Report.DOCX", "QOZ.1.1001.2.3", "|       take|QOZ.1.1001.2.3|"},
      {"*.docx", "", object, "", "", "|     ignore|https://srv.example/mx/QOZ.1.1001.2.3|"},
      {"*.docx", "", object + "#part.docx", "", "QOZ.1.1001.2.3", "|       take|"},
      {"*.docx", "", object, "Report.xlsx", "", "|       skip|Report.xlsx|filter|*.docx|"},
      {"report.docx", "", object, "Report.DOCX", "QOZ.1.1001.2.3", "|       take|"},
      {"report.docx", "", object, "My Report.docx", "", "|       skip|My Report.docx|filter|report.docx|"},
      {"", "qoz.1.1001.2.3", object, "", "QOZ.1.1001.2.3", "|       take|"},
      {"", "QOZ.1.1001.9.9", object, "", "", "|       skip|QOZ.1.1001.2.3|" + object + "|filter|QOZ.1.1001.9.9|"},
      {"", "", "https://other.example/mx/QOZ.1.1001.2.3", "", "", "|       skip|other.example|filter|srv.example|"},
      {"", "", "https://srv.example/nothing", "", "", "|  no object|https://srv.example/nothing|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " " + c.subAddress + " " + c.subFilter + " " + c.objectFilter);
    OpLines().clear();
    addIn->SetLinkFilter(AnsiStr(c.subFilter), AnsiStr(c.objectFilter), false);
    EXPECT_EQ(OpS(OxAddIn::DocumentOperations::WsidFrom(*addIn, AnsiStr(c.address.c_str()), AnsiStr(c.subAddress))),
              c.wsid);
    EXPECT_TRUE(OpTraced(c.trace));
  }
}

}  // namespace
