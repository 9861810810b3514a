// Conversions through the pool with the stand-in Office hosts: a Word document's PDF is exported by
// Word on the pool's Word thread; a file for which nothing applies is not scheduled.
#include "clients/online/wincx/import/conversionparams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/import/sourcepeers.h"
#include "clients/online/wincx/import/uploadstage.h"
#include "clients/online/wincx/opening/uploadprep.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/online/wincx/testing/wordstandin.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/sessionlock.h"
#include "plat/office.h"
#include "qiv/etc/tp/source/tprunning/runningdoc.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// Each call opens the same key for one made-up server and user, so the tests can write settings
// through one object and the conversion can read them through another.
Registry ConversionWorkspace() { return KroBase::GetCXRegistry(AnsiStr("https://convert.example/"), AnsiStr("bert")); }

// The conversion expects Windows paths while the test works with host paths: /tmp/a.pdf becomes
// C:\tmp\a.pdf. HostPathOf is used for the way back.
std::string LayerPath(std::string host) {
  for (char& c : host)
    if (c == '/') c = '\\';
  return "C:" + host;
}

// The lock is a member, so it is taken before SetUp writes the settings and given back after
// TearDown has removed them.
class PoolConversions : public ::testing::Test {
 protected:
  // The policy and client configuration are read by every companion decision of the machine.
  QivTest::SessionLock lock_{u"QivTestPdfOptions"};

  void SetUp() override {
    // A run that broke off may have left settings behind, so the key is removed before the first
    // write.
    ConversionWorkspace().RemoveKey();
    ASSERT_TRUE(ConversionWorkspace().Write(AnsiStr("advertised"), AnsiStr("acceptconversion"), 1u, false));
    ASSERT_TRUE(ConversionWorkspace().Write(AnsiStr("config"), AnsiStr("QRNVAPP@1.1001:krocfgcreatepdfprevunencrypted"),
                                            AnsiStr("1")));
    // QIVPLAT_HOME has to be set, because a std::string cannot be made from a null pointer.
    folder_ = std::string(std::getenv("QIVPLAT_HOME")) + "/conversions";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    ConversionWorkspace().RemoveKey();
    // This removes just the source documents. Results are written to the work folder, so a test
    // that gets one removes it itself.
    std::filesystem::remove_all(folder_);
  }
  // The caller owns the one reference of the returned object and has to release it, also after
  // handing it to the pool. The room is unencrypted here, so a PDF is the most such a job can
  // produce.
  CX::ConversionParams* Params(const std::string& host) {
    return new CX::ConversionParams(AnsiStr(LayerPath(host).c_str()), false, false, ConversionWorkspace(), false, false,
                                    AnsiStr("Convert"));
  }
  std::string folder_;
};

TEST_F(PoolConversions, AFileForWhichNothingAppliesIsNotScheduled) {
  const std::string notes = folder_ + "/notes.txt";
  std::ofstream(notes) << "text";
  CX::ConversionParams* params = Params(notes);
  CXCommon::ConversionPoolHandle* handle = nullptr;
  // The pool asks Check before it queues a job. S_FALSE comes back at once, without a handle to
  // wait on, and only the test's own reference is left to release.
  EXPECT_EQ(CX::GetOfficeConversionPool()->ScheduleConversion(params, &handle), S_FALSE);
  EXPECT_EQ(handle, nullptr);
  params->Release();
}

TEST_F(PoolConversions, OnlyAnAutomaticPresentationIsAPowerPointConversion) {
  const std::string deck = folder_ + "/deck.pptx";
  const std::string copy = std::string(QIV_SOURCE_DIR) + "/qiv/oss/zip/testing/data/packages/pandoc.docx";
  // Both files are copies of the same package and differ in name alone, so the two answers below
  // come from the extension and not from the content. Nothing is converted, so no Office host is
  // needed.
  std::filesystem::copy_file(copy, deck);
  std::filesystem::copy_file(copy, folder_ + "/letter.docx");
  CX::ConversionParams* presentation = Params(deck);
  CX::ConversionParams* letter = Params(folder_ + "/letter.docx");
  EXPECT_TRUE(presentation->IsPowerPoint());
  EXPECT_FALSE(letter->IsPowerPoint());
  presentation->Release();
  letter->Release();
}

TEST_F(PoolConversions, AWordDocumentBecomesAPdfExportedByWord) {
  const std::string letter = folder_ + "/letter.docx";
  ASSERT_TRUE(cxtest::WriteDocx(letter, "Conversion by the pool"));
  std::string error;
  // The hosts have to run before the job is scheduled, because the pool's Word thread starts its
  // application as soon as it gets the document, and they have to last until the PDF has been
  // written.
  std::unique_ptr<QivPlat::Office::Hosts> hosts = QivPlat::Office::Hosts::Start(error);
  ASSERT_NE(hosts, nullptr) << error;
  CX::ConversionParams* params = Params(letter);
  CXCommon::ConversionPoolHandle* handle = nullptr;
  ASSERT_EQ(CX::GetOfficeConversionPool()->ScheduleConversion(params, &handle), S_OK);
  ASSERT_NE(handle, nullptr);
  const CXCommon::ConversionOutcome outcome = handle->Wait();
  handle->Release();
  params->Release();
  ASSERT_EQ(outcome.result, S_OK) << outcome.message.GetStr();
  EXPECT_EQ(outcome.kind, CXCommon::ConversionOutcome::kPdf);
  const std::string pdf = QivTest::HostPathOf(outcome.path.GetStr());
  EXPECT_NE(pdf.find("/Convert/letter"), std::string::npos) << pdf;
  const std::string text = pdf + ".txt";
  // Reading the text back out of the PDF shows that the letter's own content was exported; a file
  // that merely exists would not prove that.
  ASSERT_EQ(std::system(("pdftotext '" + pdf + "' '" + text + "'").c_str()), 0);
  std::ifstream in(text);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(body.find("Conversion by the pool"), std::string::npos) << body;
  // One start means that the job went through a single Word session.
  EXPECT_EQ(hosts->Started(QivPlat::Office::Host::Word), 1u);
  std::filesystem::remove(text);
  std::filesystem::remove(pdf);
  // The pool fell idle: Word's thread has ended its application.
  EXPECT_EQ(CX::GetOfficeConversionPool()->GetOfficeThreadCount(), 0u);
}

// A PDF of letter-sized pages, each with its number in large type and a bar whose length grows
// with the page, so that the pages' pictures differ.
void WritePagesPdf(const std::string& host, int pages) {
  std::vector<std::string> objects;
  std::string kids;
  for (int page = 0; page < pages; ++page) kids += std::to_string(4 + page * 2) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int page = 0; page < pages; ++page) {
    // The bar is 60 points wide for each page number, so page 6 reaches from 72 to 432 and still
    // fits the 612 points of the sheet.
    const std::string content = "0.2 0.3 0.7 rg 72 600 " + std::to_string(60 * (page + 1)) +
                                " 80 re f BT /F1 96 Tf 0 g 72 300 Td (Page " + std::to_string(page + 1) + ") Tj ET";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + page * 2) + " 0 R >>");
    // Length counts the bytes of the content alone, without the line break before endstream.
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // The offset is taken before the object is appended, because the cross-reference table must
    // point at the first byte of its number.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The table has one entry more than there are objects, since it begins with the free entry for
  // object 0.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[24];
    // A cross-reference entry must be exactly 20 bytes long: ten digits, a space, five digits, a
    // space, the letter n, a space and the line break. With the closing null it takes 21 of the 24
    // bytes.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  // Binary mode keeps line breaks as they are, so the recorded offsets stay true. The temporary
  // stream is closed at the end of the statement, and the file is complete when the function
  // returns.
  std::ofstream(host, std::ios::binary) << pdf;
}

// Returns what the command wrote to its standard output. The exit status is not reported, and a
// command that could not be started gives an empty string, so callers have to judge by the text.
std::string ConversionShell(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

// The defaults mark a picture that could not be read: its width stays 0, which the comparisons
// below test first.
struct PictureFacts {
  int width = 0;
  int height = 0;
  double mean = -1;
};
PictureFacts Picture(const std::string& host) {
  PictureFacts facts;
  // The mean is the average brightness on a scale from 0 to 1. It is a cheap measure of whether
  // two pictures show the same page, without comparing pixels that two JPEG encoders would write
  // differently.
  std::istringstream in(ConversionShell("identify -format '%w %h %[fx:mean]' '" + host + "' 2>/dev/null"));
  in >> facts.width >> facts.height >> facts.mean;
  return facts;
}

// A set makes the order of the directory listing irrelevant, and comparing it whole also reveals
// files that should not be there.
std::set<std::string> FolderNames(const std::string& host) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(host)) names.insert(entry.path().filename().string());
  return names;
}

// "Encrypts" a file in place by putting a mark before its bytes; the room's name goes into the mark.
class MarkingCrypt final : public CX::ICrypt {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE Encrypt(const Monitoring::MonTransaction&, AnsiStr&, const AnsiStr& key,
                                    const AnsiStr& source, const AnsiStr& target, bool&) override {
    const std::string from = QivTest::HostPathOf(source.GetStr());
    std::ifstream in(from, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Source and target may be the same file. The content is therefore read completely and the
    // input closed before the output is opened, which empties the file.
    in.close();
    std::ofstream(QivTest::HostPathOf(target.GetStr()), std::ios::binary) << "SEALED:" << key.GetStr() << ":" << body;
    ++files;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Decrypt(const Monitoring::MonTransaction&, AnsiStr&, AnsiStr&, const AnsiStr&,
                                    const AnsiStr&, const AnsiStr&) override {
    return E_NOTIMPL;
  }
  // The count begins with the test's own reference, so a value of 1 after a conversion shows that
  // each AddRef was matched by a Release.
  ULONG refs = 1;
  int files = 0;
};

// Adds the settings for encrypted rooms to those of the base class, so that page images are
// accepted as well as automatic PDFs.
class PagePreviews : public PoolConversions {
 protected:
  void SetUp() override {
    PoolConversions::SetUp();
    ASSERT_TRUE(ConversionWorkspace().Write(AnsiStr("config"), AnsiStr("QRNVAPP@1.1001:krocfgcreatepdfprevthumbencrypted"),
                                            AnsiStr("true")));
    ASSERT_TRUE(ConversionWorkspace().Write(AnsiStr("config"), AnsiStr("QRNVAPP@1.1001:krocfgcreatepdfprevencrypted"),
                                            AnsiStr("1")));
  }
  void TearDown() override {
    // The variable would stay set for the whole process and cut short the pages of later tests, so
    // it is removed here even when the test that set it has failed.
    unsetenv("QRNPDFIUM_LAST_PAGE");
    PoolConversions::TearDown();
  }
  // Takes over the caller's reference and releases it right after scheduling; the job stays alive
  // while it runs, as the pool needs it. A job that was not scheduled gives its status as the
  // result, so S_FALSE can be told from a failed conversion.
  CXCommon::ConversionOutcome Run(CX::ConversionParams* params) {
    CXCommon::ConversionPoolHandle* handle = nullptr;
    CXCommon::ConversionOutcome outcome;
    const HRESULT scheduled = CX::GetOfficeConversionPool()->ScheduleConversion(params, &handle);
    params->Release();
    if (scheduled != S_OK || handle == nullptr) {
      // S_OK without a handle would read as a success with nothing in it, so it is turned into an
      // error.
      outcome.result = scheduled == S_OK ? E_POINTER : scheduled;
      return outcome;
    }
    outcome = handle->Wait();
    handle->Release();
    return outcome;
  }
  // Each picture of the folder fits its box and looks as pdftoppm draws that page.
  void ExpectPagesAsPdftoppm(const std::string& pdf, const std::string& folder, int thumbnails) {
    // The last round is the preview. With five thumbnails, rounds 1 to 5 compare the pages of the
    // same number, and round 6 compares objpreview.jpg with page 1.
    for (int page = 1; page <= thumbnails + 1; ++page) {
      const bool preview = page > thumbnails;
      const std::string name = preview ? "objpreview.jpg" : "objthumbnailimage" + std::to_string(page) + ".jpg";
      const int boxWidth = preview ? 1680 : 512;
      const int boxHeight = preview ? 1050 : 512;
      const int pdfPage = preview ? 1 : page;
      const PictureFacts ours = Picture(folder + "/" + name);
      ASSERT_GT(ours.width, 0) << name;
      EXPECT_LE(ours.width, boxWidth) << name;
      EXPECT_LE(ours.height, boxHeight) << name;
      // Letter pages are taller than wide: the height fills the box.
      EXPECT_GE(ours.height, boxHeight - 1) << name;
      const std::string peer = folder + "/peer";
      // The option scales the longer side, which is the height for these pages, so the box height
      // is the right number to pass.
      ConversionShell("pdftoppm -jpeg -singlefile -f " + std::to_string(pdfPage) + " -l " + std::to_string(pdfPage) +
                      " -scale-to " + std::to_string(boxHeight) + " '" + pdf + "' '" + peer + "'");
      const PictureFacts theirs = Picture(peer + ".jpg");
      // Removed at once, so that a failed pdftoppm run in the next round cannot be compared with
      // the picture of this one.
      std::filesystem::remove(peer + ".jpg");
      ASSERT_GT(theirs.width, 0) << name;
      EXPECT_NEAR(ours.width, theirs.width, 1) << name;
      EXPECT_NEAR(ours.height, theirs.height, 1) << name;
      EXPECT_NEAR(ours.mean, theirs.mean, 0.01) << name;
    }
  }
};

// Six pages are written so that the limit of five thumbnails shows. No encryption object is given,
// so nothing is encrypted or packed and the result is the folder itself.
TEST_F(PagePreviews, AnEncryptedRoomsPdfGetsFiveThumbnailsAndAPreviewAndStays) {
  const std::string pdf = folder_ + "/report.pdf";
  WritePagesPdf(pdf, 6);
  const CXCommon::ConversionOutcome outcome =
      Run(new CX::ConversionParams(AnsiStr(LayerPath(pdf).c_str()), false, true, ConversionWorkspace(), false, false,
                                   AnsiStr("Convert")));
  ASSERT_EQ(outcome.result, S_OK) << outcome.message.GetStr();
  ASSERT_EQ(outcome.kind, CXCommon::ConversionOutcome::kFolder);
  const std::string folder = QivTest::HostPathOf(outcome.path.GetStr());
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the name and leaves room for whatever makes the folder unique.
  EXPECT_EQ(std::filesystem::path(folder).filename().string().rfind("report_images", 0), 0u) << folder;
  EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"objthumbnailimage1.jpg", "objthumbnailimage2.jpg",
                                                         "objthumbnailimage3.jpg", "objthumbnailimage4.jpg",
                                                         "objthumbnailimage5.jpg", "objpreview.jpg"}));
  ExpectPagesAsPdftoppm(pdf, folder, 5);
  // The pages differ, so each thumbnail is its own page.
  EXPECT_NE(Picture(folder + "/objthumbnailimage1.jpg").mean, Picture(folder + "/objthumbnailimage5.jpg").mean);
  EXPECT_TRUE(std::filesystem::exists(pdf));
  std::filesystem::remove_all(folder);
}

TEST_F(PagePreviews, ARendererThatStopsEarlyGivesThePagesUpToTheFirstMissing) {
  const std::string pdf = folder_ + "/report.pdf";
  WritePagesPdf(pdf, 6);
  // The renderer stops after page 3 although five are asked for. Three thumbnails are enough for
  // success, and the preview needs only page 1.
  setenv("QRNPDFIUM_LAST_PAGE", "3", 1);
  const CXCommon::ConversionOutcome outcome =
      Run(new CX::ConversionParams(AnsiStr(LayerPath(pdf).c_str()), false, true, ConversionWorkspace(), false, false,
                                   AnsiStr("Convert")));
  ASSERT_EQ(outcome.result, S_OK) << outcome.message.GetStr();
  const std::string folder = QivTest::HostPathOf(outcome.path.GetStr());
  EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"objthumbnailimage1.jpg", "objthumbnailimage2.jpg",
                                                         "objthumbnailimage3.jpg", "objpreview.jpg"}));
  std::filesystem::remove_all(folder);
}

TEST_F(PagePreviews, RenderPdfPagesNamesWhatTheRendererLeftAndSaysWhyWhenNothing) {
  const std::string pdf = folder_ + "/two.pdf";
  WritePagesPdf(pdf, 2);
  const std::string out = folder_ + "/out";
  std::filesystem::create_directories(out);
  std::vector<AnsiStr> produced;
  AnsiStr message;
  ASSERT_TRUE(CX::RenderPdfPages(AnsiStr(LayerPath(out).c_str()), CX::kPdfThumbnailSettings,
                                 AnsiStr(LayerPath(pdf).c_str()), produced, message))
      << message.GetStr();
  // The settings ask for five pages and the document has two, so the list must end at the first
  // missing page without an error.
  ASSERT_EQ(produced.size(), 2u);
  EXPECT_STREQ(produced[0].GetStr(), "objthumbnailimage1.jpg");
  EXPECT_STREQ(produced[1].GetStr(), "objthumbnailimage2.jpg");
  // A file that is no PDF: nothing is written, and the renderer's complaint is in the message.
  const std::string bad = folder_ + "/bad.pdf";
  std::ofstream(bad) << "not a pdf";
  const std::string empty = folder_ + "/empty";
  std::filesystem::create_directories(empty);
  // The list still holds the two names from the call before, so finding it empty afterwards shows
  // that it is cleared on failure too. The fresh folder makes sure that no earlier picture is
  // taken for a result.
  EXPECT_FALSE(CX::RenderPdfPages(AnsiStr(LayerPath(empty).c_str()), CX::kPdfPreviewSettings,
                                  AnsiStr(LayerPath(bad).c_str()), produced, message));
  EXPECT_TRUE(produced.empty());
  const std::string text = message.GetStr();
  // The general text comes first and the renderer's own words follow on the next line.
  EXPECT_EQ(text.rfind("No file generated\n", 0), 0u) << text;
  EXPECT_NE(text.find("qrnpdfium: cannot open"), std::string::npos) << text;
  // Without a readable PDF the whole conversion fails and leaves no folder behind.
  const CXCommon::ConversionOutcome outcome =
      Run(new CX::ConversionParams(AnsiStr(LayerPath(bad).c_str()), false, true, ConversionWorkspace(), false, false,
                                   AnsiStr("Convert")));
  EXPECT_EQ(outcome.result, E_FAIL);
  EXPECT_EQ(outcome.path.GetLen(), 0u);
  EXPECT_FALSE(outcome.message.GetLen() == 0);
}

TEST_F(PagePreviews, AWordDocumentForAnEncryptedRoomBecomesAZipOfSealedImagesAndItsPdf) {
  // A name of its own: the other conversions' work files lie in the same work folder.
  const std::string letter = folder_ + "/sealedletter.docx";
  ASSERT_TRUE(cxtest::WriteDocx(letter, "Sealed previews"));
  std::string error;
  std::unique_ptr<QivPlat::Office::Hosts> hosts = QivPlat::Office::Hosts::Start(error);
  ASSERT_NE(hosts, nullptr) << error;
  // The object is declared before the conversion and outlives it, as the job holds a counted
  // pointer to it and not a copy.
  MarkingCrypt crypt;
  const CXCommon::ConversionOutcome outcome =
      Run(new CX::ConversionParams(AnsiStr(LayerPath(letter).c_str()), false, true, ConversionWorkspace(), false, false,
                                   AnsiStr("Convert"), &crypt, nullptr, AnsiStr("room-7")));
  ASSERT_EQ(outcome.result, S_OK) << outcome.message.GetStr();
  ASSERT_EQ(outcome.kind, CXCommon::ConversionOutcome::kZip);
  const std::string zip = QivTest::HostPathOf(outcome.path.GetStr());
  EXPECT_EQ(std::filesystem::path(zip).filename().string().rfind("sealedletter_contents", 0), 0u) << zip;
  const std::string listing = ConversionShell("unzip -l '" + zip + "'");
  for (const char* entry : {"objthumbnailimage1.jpg", "objpreview.jpg", "pdfcontent.pdf"})
    EXPECT_NE(listing.find(entry), std::string::npos) << entry << "\n" << listing;
  // The mark SEALED:room-7: is 14 bytes long, so 16 bytes show the mark and the first two of the
  // PDF's own signature. This proves that the PDF was encrypted before it was packed, and with the
  // room's name as the key.
  EXPECT_EQ(ConversionShell("unzip -p '" + zip + "' pdfcontent.pdf | head -c 16"), "SEALED:room-7:%P");
  // The letter has one page, which makes one thumbnail, the preview and the PDF.
  EXPECT_EQ(crypt.files, 3);
  EXPECT_EQ(crypt.refs, 1u);
  // Neither the folder of pictures nor the PDF stays beside the archive.
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(zip).parent_path()))
    if (entry.path().filename().string().rfind("sealedletter", 0) == 0) left.insert(entry.path().filename().string());
  // The work folder is searched for names that begin like the source, and the archive must be the
  // only one.
  EXPECT_EQ(left, std::set<std::string>{std::filesystem::path(zip).filename().string()});
  EXPECT_TRUE(std::filesystem::exists(letter));
  std::filesystem::remove(zip);
}

// The import schedules its items on the process's pool with the settings of the program's own
// server and user (none given here: the empty identity).
class ImportConversions : public PagePreviews {
 protected:
  void SetUp() override {
    PagePreviews::SetUp();
    // The import reads its settings under this identity and not under the one of
    // ConversionWorkspace, so the switches have to be written here as well.
    Registry own = KroBase::WsContext(AnsiStr(""), AnsiStr("")).GetKey();
    ASSERT_TRUE(own.Write(AnsiStr("advertised"), AnsiStr("acceptconversion"), 1u, false));
    ASSERT_TRUE(own.Write(AnsiStr("config"), AnsiStr("QRNVAPP@1.1001:krocfgcreatepdfprevthumbencrypted"), AnsiStr("true")));
    session_ = new CX::CommonImport();
    // The items made with this session count as items of an encrypted import, which is what gives
    // a PDF its page images.
    session_->encryption = true;
  }
  void TearDown() override {
    session_->Release();
    KroBase::WsContext(AnsiStr(""), AnsiStr("")).GetKey().RemoveKey();
    PagePreviews::TearDown();
  }
  CX::CommonImport* session_ = nullptr;
  Monitoring::MonTransaction transaction_{0, KroBase::WsContext(), nullptr};
};

TEST_F(ImportConversions, AnItemOfAnEncryptedImportIsConvertedOnThePoolAndWaitedFor) {
  const std::string pdf = folder_ + "/scan.pdf";
  WritePagesPdf(pdf, 2);
  CX::ImportSourceItem item(session_, AnsiStr("owner"));
  item.path = AnsiStr(LayerPath(pdf).c_str());
  AnsiStr error;
  ASSERT_EQ(CX::StartItemConversion(*session_, item, transaction_, error), S_OK) << error.GetStr();
  ASSERT_NE(item.conversionJob, nullptr);
  const CX::ConverterResult converted = item.conversionJob->Wait();
  // The item's pointer is cleared together with the release, so the item is not left pointing at a
  // job that may be gone.
  item.conversionJob->Release();
  item.conversionJob = nullptr;
  ASSERT_EQ(converted.result, S_OK) << converted.message.GetStr();
  ASSERT_EQ(converted.kind, CX::ConverterResult::kFolder);
  const std::string folder = QivTest::HostPathOf(converted.path.GetStr());
  EXPECT_EQ(FolderNames(folder),
            (std::set<std::string>{"objthumbnailimage1.jpg", "objthumbnailimage2.jpg", "objpreview.jpg"}));
  std::filesystem::remove_all(folder);
}

TEST_F(ImportConversions, AnUnencryptedImportsPdfAndAClosedFinishedJobLeaveNothing) {
  const std::string pdf = folder_ + "/scan.pdf";
  WritePagesPdf(pdf, 1);
  // This item is made without a session, unlike the one further down; otherwise both name the same
  // PDF. The difference alone decides that there is nothing to convert here.
  CX::ImportSourceItem plain(nullptr, AnsiStr("owner"));
  plain.path = AnsiStr(LayerPath(pdf).c_str());
  AnsiStr error;
  EXPECT_EQ(CX::StartItemConversion(*session_, plain, transaction_, error), S_FALSE);
  EXPECT_EQ(plain.conversionJob, nullptr);
  // A job closed once it has finished loses its folder at once.
  CX::ImportSourceItem item(session_, AnsiStr("owner"));
  item.path = plain.path;
  ASSERT_EQ(CX::StartItemConversion(*session_, item, transaction_, error), S_OK) << error.GetStr();
  ASSERT_NE(item.conversionJob, nullptr);
  // A reference of the test's own keeps the job valid across CloseConversion, so that it can be
  // released at the end.
  item.conversionJob->AddRef();
  const CX::ConverterResult converted = item.conversionJob->Wait();
  ASSERT_EQ(converted.result, S_OK) << converted.message.GetStr();
  const std::string folder = QivTest::HostPathOf(converted.path.GetStr());
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  // The job has finished and been waited for, so its folder already exists and there is nothing
  // left to cancel. The folder must be gone as soon as the call returns.
  CX::GetImportSourcePeers().CloseConversion(*item.conversionJob);
  EXPECT_FALSE(std::filesystem::exists(folder));
  item.conversionJob->Release();
}

TEST_F(PagePreviews, TheDocumentUploadConvertsThroughTheParametersOnceInstalled) {
  const std::string pdf = folder_ + "/upload.pdf";
  WritePagesPdf(pdf, 1);
  CX::UploadConversion parameters;
  parameters.file = AnsiStr(LayerPath(pdf).c_str());
  parameters.encryptedV2 = true;
  parameters.workspaceKey = ConversionWorkspace();
  parameters.purpose = AnsiStr("Upload");
  AnsiStr converted;
  // Before the installation the upload has a converter that answers E_NOTIMPL, so the success
  // below must come from InstallConversions.
  EXPECT_EQ(CX::GetUploadConversion().Convert(parameters, converted), E_NOTIMPL);
  CX::InstallConversions();
  ASSERT_EQ(CX::GetUploadConversion().Convert(parameters, converted), S_OK);
  // The converter is shared by the whole process, so it is taken out again before any check that
  // could end the test.
  CX::SetUploadConversion(nullptr);
  const std::string folder = QivTest::HostPathOf(converted.GetStr());
  EXPECT_EQ(FolderNames(folder), (std::set<std::string>{"objthumbnailimage1.jpg", "objpreview.jpg"}));
  std::filesystem::remove_all(folder);
}

TEST_F(PoolConversions, ADocumentTheUserHasOpenIsExportedWhereItIsOpenAndStaysOpen) {
  const std::string letter = folder_ + "/openletter.docx";
  ASSERT_TRUE(cxtest::WriteDocx(letter, "Open in Word"));
  std::string error;
  std::unique_ptr<QivPlat::Office::Hosts> hosts = QivPlat::Office::Hosts::Start(error);
  ASSERT_NE(hosts, nullptr) << error;
  // Running documents are found only from a thread inside a COM apartment, so this thread enters
  // one. The block below makes sure that the Word objects are destroyed before CoUninitialize.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  {
    QivTP::WordRun word(2);
    word.Begin();
    QivTP::WordDoc opened;
    opened.Open(word, AnsiStr(LayerPath(letter).c_str()), false);
    ASSERT_TRUE(opened.IsValid()) << opened.GetMessage().GetStr();
    CX::ConversionParams* params = Params(letter);
    AnsiStr path, message;
    // A kind that no conversion returns, so the check for a PDF shows that the value was really
    // written.
    uint32_t kind = 9;
    // Convert is called on this thread and not through the pool, whose threads enter an apartment
    // for PowerPoint alone and would not find the open letter.
    ASSERT_EQ(params->Convert(path, kind, message, false), S_OK) << message.GetStr();
    params->Release();
    EXPECT_EQ(kind, CXCommon::ConversionOutcome::kPdf);
    const std::string pdf = QivTest::HostPathOf(path.GetStr());
    EXPECT_GT(std::filesystem::file_size(pdf), 0u);
    // No Office thread of the pool was asked, and the document is still open for the user.
    EXPECT_EQ(CX::GetOfficeConversionPool()->GetOfficeThreadCount(), 0u);
    // Finding the letter again among the running documents shows that the export has not closed
    // it.
    QivTP::RunningDoc again;
    again.FromRunning(LayerPath(letter).c_str());
    EXPECT_EQ(again.GetHostType(), QivTP::kOfficeWord);
    again.Leave(0);
    std::filesystem::remove(pdf);
  }
  CoUninitialize();
}

// PowerPoint's thread ends its application when its pool ends: it quits PowerPoint only when the
// presentations could be counted and none is open.
TEST_F(PoolConversions, PowerPointQuitsOnlyWhenItsPresentationsWereCountedAsNone) {
  const std::string deck = folder_ + "/deck.pptx";
  std::filesystem::copy_file(std::string(QIV_SOURCE_DIR) + "/qiv/oss/zip/testing/data/packages/pandoc.docx", deck);
  for (const bool countFails : {false, true}) {
    SCOPED_TRACE(countFails);
    std::string error;
    std::unique_ptr<QivPlat::Office::Hosts> hosts = QivPlat::Office::Hosts::Start(error);
    ASSERT_NE(hosts, nullptr) << error;
    // A pool of the test's own can be stopped in each round, and the pool of the process stays
    // usable for the other tests.
    CXCommon::ConversionPool pool(2);
    CX::JoinOfficeConversionThreads(pool);
    // The result is not looked at, because the call is there to make the thread start PowerPoint;
    // the next check confirms that it did.
    pool.ConvertWithOffice(2, AnsiStr(LayerPath(deck).c_str()), AnsiStr(LayerPath(folder_ + "/deck.pdf").c_str()), 0, 0);
    ASSERT_EQ(hosts->Started(QivPlat::Office::Host::PowerPoint), 1u);
    // Forgets the calls of the export, so that those examined below come from the ending of the
    // application alone.
    hosts->ClearCalls();
    // In the second round the count fails although no presentation is open, which separates a
    // count of 0 from a count that could not be read.
    if (countFails) hosts->Fail("PowerPoint.Application", 0x7D1, E_FAIL, nullptr);
    pool.Stop();
    bool counted = false, quit = false;
    for (const QivPlat::Office::AutomationCall& call : hosts->Calls()) {
      if (call.object != "PowerPoint.Application") continue;
      counted = counted || call.dispid == 0x7D1;
      quit = quit || call.dispid == 0x7E5;
    }
    // The count has to be tried in both rounds. Without this check, the second round would also
    // pass if PowerPoint were left running without being asked.
    EXPECT_TRUE(counted);
    EXPECT_EQ(quit, !countFails);
    EXPECT_EQ(pool.GetOfficeThreadCount(), 0u);
  }
}

// The cases cover each branch: passed on unchanged, empty, blank, backslashes inside, a backslash
// at the end, a quote, a backslash before a quote, and a character special to the shell. A
// backslash inside a path stays single, while the one in front of the closing quote is doubled.
TEST(QuoteCommandArgument, SplitsBackByTheWindowsRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain.pdf", "plain.pdf"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"C:\\dir\\x.pdf", "\"C:\\dir\\x.pdf\""},
      {"C:\\dir\\", "\"C:\\dir\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"x&y", "\"x&y\""},
      {"p%d.jpg", "p%d.jpg"},
      {"tab\there", "\"tab\there\""},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(CX::QuoteCommandArgument(AnsiStr(c.in)).GetStr(), c.out) << c.in;
}

}  // namespace
