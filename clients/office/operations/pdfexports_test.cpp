// The PDF renditions of saved server documents in the stand-in hosts: when one is made, where it
// is recorded, and what an unwanted or failed one leaves behind. Every PDF written must be one that
// pdfinfo reads.
#include "clients/office/operations/pdfexports.h"

#include <sys/stat.h>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/utility/policy.h"
#include "clients/office/operations/operationstesting.h"
#include "platform/testing/sessionlock.h"

namespace {

using namespace optest;
namespace fs = std::filesystem;

// Value names under the workspace's "config" key. The cases below show which one counts: the plain
// one for a document without a scheme, the encrypted one for the second scheme while no policy is
// set.
constexpr const char* kPlainMode = "QRNVAPP@1.1001:krocfgcreatepdfprevunencrypted";
constexpr const char* kEncryptedMode = "QRNVAPP@1.1001:krocfgcreatepdfprevencrypted";

Registry Workspace() { return KroBase::GetCXRegistry(AnsiStr("https://srv.example/"), AnsiStr("anna")); }
Registry Policy() { return KroBase::PolicyValue("AUTOSAVE_PDF").GetKey(); }

// Pages of the PDF as pdfinfo reads them; -1 when it does not.
int PdfPages(const std::string& pdf) {
  // The path stands in single quotes, so it must not hold one itself. Error text is dropped; a
  // file pdfinfo rejects shows in the exit status.
  const std::string command = "/usr/bin/pdfinfo '" + pdf + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // The exit status comes with pclose, so it is tested after the reading; output that came before
  // a failure is thrown away.
  if (pclose(pipe) != 0) return -1;
  const size_t at = out.find("Pages:");
  // The label has six characters and atoi skips the blanks behind it, so "Pages:   3" gives 3.
  return at == std::string::npos ? -1 : atoi(out.c_str() + at + 6);
}

// The lock is a member, so it is held from before SetUp until after TearDown; another process that
// takes it finds the keys written here gone again.
class PdfRenditions : public HostedAddIns {
 protected:
  // The workspace and the machine policy are one for every test process.
  QivTest::SessionLock lock_{u"QivTestPdfOptions"};

  void SetUp() override {
    HostedAddIns::SetUp();
    // Keys left by a run that broke off would decide the first test. Afterwards the defaults are
    // conversion accepted, the plain setting on, the encrypted setting and the policy unset.
    Clear();
    ASSERT_TRUE(Workspace().Write(AnsiStr("advertised"), AnsiStr("acceptconversion"), 1u, false));
    Mode(kPlainMode, "1");
  }
  void TearDown() override {
    Clear();
    HostedAddIns::TearDown();
  }
  static void Clear() {
    Workspace().RemoveKey();
    Policy().RemoveKey();
  }
  static void Mode(const char* name, const char* value) {
    ASSERT_TRUE(Workspace().Write(AnsiStr("config"), AnsiStr(name), AnsiStr(value)));
  }
  // The document saved: the add-in's exports brought up to date.
  void Saved(Host host, IDispatch* document) {
    OxAddIn::OfficeExtension* addIn = AddIn(host);
    // The captures are references to locals, so Run has to finish the call before it returns; the
    // tests read record and trace right afterwards.
    hosts_->Run([&] { OxAddIn::PdfExports::UpdateExports(*addIn, document); });
  }
  // The recorded rendition's host path; empty without one.
  static std::string Recorded(const Registry& entry) {
    const std::string recorded = Item(entry, "FilePDF");
    return recorded.empty() ? recorded : OnHost(recorded);
  }
  // Tests for the key itself, so a record that was emptied but not deleted still counts.
  static bool HasRecord(const Registry& entry) { return entry.IsKey(AnsiStr("FilePDF")); }
};

TEST_F(PdfRenditions, ALocalFileGetsNoPdfAndOnlyTheLookup) {
  IDispatch* document = Open(Host::Word, "local.docx");
  Saved(Host::Word, document);
  EXPECT_FALSE(OpTraced("| OX | source ["));
  EXPECT_FALSE(OpTraced("| OX | target ["));
  EXPECT_EQ(EntriesRoot().GetKeyCount(), 0u);
}

TEST_F(PdfRenditions, TwoSavesReuseTheRecordedFileAndADeletedOneIsMadeAnew) {
  IDispatch* document = Open(Host::Word, "report.docx");
  const Registry entry = AddEntry("file_1", Path("report.docx"));
  Saved(Host::Word, document);
  const std::string pdf = Recorded(entry);
  ASSERT_NE(pdf, "");
  const std::string named = Item(entry, "FilePDF");
  EXPECT_TRUE(OpTraced("| OX | target [" + named + "] created"));
  EXPECT_TRUE(OpTraced("| OX | target [" + named + "] written"));
  EXPECT_EQ(fs::path(pdf).filename().string().rfind("report", 0), 0u) << pdf;
  EXPECT_EQ(fs::path(pdf).extension(), ".pdf");
  EXPECT_GT(PdfPages(pdf), 0);

  // The second save writes over the same file.
  std::ofstream(pdf, std::ios::trunc) << "not yet";
  OpLines().clear();
  Saved(Host::Word, document);
  EXPECT_TRUE(OpTraced("| OX | target [" + named + "] exists"));
  EXPECT_EQ(Recorded(entry), pdf);
  // pdfinfo cannot read the text put there before, so a page count shows that the file was really
  // written again.
  EXPECT_GT(PdfPages(pdf), 0);

  fs::remove(pdf);
  OpLines().clear();
  Saved(Host::Word, document);
  // The record still named the deleted file, and the new one may have another name, so the trace
  // is compared with the record read afresh.
  const std::string again = Recorded(entry);
  ASSERT_NE(again, "");
  EXPECT_TRUE(OpTraced("| OX | target [" + Item(entry, "FilePDF") + "] created"));
  EXPECT_GT(PdfPages(again), 0);
}

TEST_F(PdfRenditions, EncryptionDecidesBySchemeAndAnUnwantedPdfGoesWithItsRecord) {
  // The first scheme refuses a PDF although both settings are 1. For the second the policy goes
  // before the encrypted setting: policy 1 makes a PDF with both settings 0, policy 0 stops it
  // with both 1. Without a scheme the plain 0 decides, whatever policy and encrypted setting say.
  const struct {
    const char* what;
    const char* encrypted;
    const char* encryptedV2;
    const char* plainMode;
    const char* encryptedMode;
    int policy;  // AUTOSAVE_PDF_ENC, -1 unset
    bool pdf;
  } cases[] = {
      {"first scheme in capitals", "TRUE", "", "1", "1", -1, false},
      {"second scheme, encrypted setting on", "", "True", "0", "1", -1, true},
      {"second scheme, encrypted setting off", "", "true", "1", "0", -1, false},
      {"second scheme, policy off", "", "true", "1", "1", 0, false},
      {"second scheme, policy on", "", "true", "0", "0", 1, true},
      {"no scheme, plain setting off", "false", "false", "0", "1", 1, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Policy().RemoveKey();
    if (c.policy >= 0) {
      ASSERT_TRUE(Policy().Write(AnsiStr(), AnsiStr("AUTOSAVE_PDF_ENC"), static_cast<unsigned>(c.policy), false));
    }
    Mode(kPlainMode, c.plainMode);
    Mode(kEncryptedMode, c.encryptedMode);
    const std::string name = "doc" + std::to_string(++n) + ".docx";
    IDispatch* document = Open(Host::Word, name);
    Registry entry = AddEntry("file_" + std::to_string(n), Path(name));
    if (*c.encrypted != 0) {
      ASSERT_TRUE(entry.Write(AnsiStr("Encrypted"), AnsiStr(c.encrypted)));
    }
    if (*c.encryptedV2 != 0) {
      ASSERT_TRUE(entry.Write(AnsiStr("EncryptedV2"), AnsiStr(c.encryptedV2)));
    }
    // An earlier rendition, recorded.
    const std::string old = Path("old" + std::to_string(n) + ".pdf");
    std::ofstream(old) << "%PDF-old";
    ASSERT_TRUE(entry.Write(AnsiStr("FilePDF"), AnsiStr(old.c_str())));
    Saved(Host::Word, document);
    if (c.pdf) {
      EXPECT_EQ(Recorded(entry), old);
      // The old content is no readable PDF, so pages prove a new export into the recorded file.
      EXPECT_GT(PdfPages(old), 0);
    } else {
      EXPECT_FALSE(fs::exists(old));
      EXPECT_FALSE(HasRecord(entry));
    }
  }
}

TEST_F(PdfRenditions, AFailedOrEmptyExportRemovesTheFileAndTheRecord) {
  const struct {
    const char* what;
    bool fail;
  } cases[] = {{"failed", true}, {"empty", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "doc" + std::to_string(++n) + ".docx";
    IDispatch* document = Open(Host::Word, name);
    Registry entry = AddEntry("file_" + std::to_string(n), Path(name));
    Saved(Host::Word, document);
    const std::string pdf = Recorded(entry);
    ASSERT_NE(pdf, "");
    const std::string named = Item(entry, "FilePDF");
    OpLines().clear();
    // The failure is set after a first successful save, so there are a file and a record to lose.
    if (c.fail) hosts_->Fail("Word.Document", 0x228, E_FAIL, u"The export failed.");
    else hosts_->EmptyExports(1);
    Saved(Host::Word, document);
    hosts_->ClearFailures();
    EXPECT_FALSE(fs::exists(pdf));
    EXPECT_FALSE(HasRecord(entry));
    if (c.fail) {
      EXPECT_TRUE(OpTraced("| OX | target [" + named + "] removed (")) << named;
      EXPECT_TRUE(OpTraced("The export failed")) << named;
    } else {
      // The parentheses hold the error text of the export; an empty result without an error leaves
      // them empty.
      EXPECT_TRUE(OpTraced("| OX | target [" + named + "] removed ()")) << named;
    }
  }
}

TEST_F(PdfRenditions, PowerPointAndVisioUseTheirOwnExport) {
  const struct {
    Host host;
    const char* file;
    const char* object;
    DISPID exportMember;
  } cases[] = {{Host::PowerPoint, "slides.pptx", "PowerPoint.Presentation", 0x830},
               {Host::Visio, "drawing.vsdx", "Visio.Document", 0x600200E2}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    IDispatch* document = Open(c.host, c.file);
    Registry entry = AddEntry("file_" + std::to_string(++n), Path(c.file));
    hosts_->ClearCalls();
    Saved(c.host, document);
    unsigned exports = 0;
    // A comparison adds 1 or 0, so this counts calls of the host's own export member on its
    // document object; other calls are passed over.
    for (const auto& call : hosts_->Calls()) exports += call.object == c.object && call.dispid == c.exportMember;
    EXPECT_EQ(exports, 1u);
    // Only a rendition that pdfinfo reads stays recorded.
    const std::string pdf = Recorded(entry);
    // A missing record is accepted here; the call count above is the firm check.
    if (!pdf.empty()) {
      EXPECT_GT(PdfPages(pdf), 0);
    }
  }
}

}  // namespace
