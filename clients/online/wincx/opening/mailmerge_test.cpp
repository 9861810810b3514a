// The mail merge after the download: Word (the stand-in, whose data sources are text files of a
// line of field names and a record a line, and whose merges open a document of the merged records'
// lines) merges record by record or all at once; LibreOffice runs the product
// extension's macros (a Basic stand-in that merges real odt files); every letter is reported in the
// bulletin and kept for the uploads; the diagnostic copy of the inputs.
#include "clients/online/wincx/opening/mailmerge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/base/documents/activitytexts.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/online/wincx/opening/officesuite.h"
#include "clients/online/wincx/testing/officesuite.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "clients/online/wincx/testing/wordstandin.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

const char* const kMainFixture = QIV_SOURCE_DIR "/clients/online/wincx/testing/data/compare-base.odt";
// The first line holds field names and is no record, so this makes three records. The letters read
// back later never contain "Name".
const char* const kWordRecords = "Name\nAlice\nBob\nCarol\n";

// The user context's main interface: the bulletin's note and meter.
using BulletinHost = cxtest::BulletinRecorder;

class MailMerge : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    CX::BuildActivityTexts();
    suite_ = std::make_unique<cxtest::OfficeSuite>(dir_);
    // SetOfficeSuite keeps the bare pointer and takes no ownership, so suite_ must outlive its
    // registration.
    CX::SetOfficeSuite(suite_.get());
    std::filesystem::create_directories(Path("work"));
    std::filesystem::create_directories(Path("letters"));
    word_ = std::make_unique<cxtest::StandInWord>(Path("letters"));
    ASSERT_TRUE(word_->Running());
    // The one-document tests expect the exact name "{result}" in a folder called "Mailing".
    // Clearing that folder keeps results of an earlier test out of the next one.
    std::filesystem::remove_all(QivTest::HostPathOf(S(KroBase::GetNatDir(AnsiStr("Mailing")).GetName())));
    // An empty value names no folder, so a merge copies its inputs only in the test that sets the
    // option itself.
    Log().Write(AnsiStr(), AnsiStr("LogMailMerge"), AnsiStr(""));
  }
  void TearDown() override {
    Log().RemoveKey();
    word_.reset();
    // The registration goes before the object. In the other order GetOfficeSuite() could hand out
    // a destroyed suite.
    CX::SetOfficeSuite(nullptr);
    suite_.reset();
    QivTest::TempFiles::TearDown();
  }
  static QivGuiBase::Registry Log() { return QivGuiBase::Registry(AnsiStr("HKEY_COMPANY\\QOZCIS")); }

  // The downloaded main document and data source of a merge, with its record.
  CX::DocEntry Entry(const char* extension) {
    const CX::WsidReference reference(true, AnsiStr("https://dms.example/app/mx/QOZ.1.2.3.4?name=letter.docx"),
                                      AnsiStr("merger"));
    CX::DocEntry entry(AnsiStr("read|mailing:split"), reference);
    // The path depends on the extension alone, so a second call with the same extension in one
    // test replaces the first entry's file. Tests that merge twice call Entry() again to start
    // from fresh inputs.
    main_ = Path(std::string("work/{source}.") + extension);
    // Word opens its own packages; the office suite's merges start from the odt fixture.
    if (std::string(extension) == "docx" || std::string(extension) == "docm")
      EXPECT_TRUE(cxtest::WriteDocx(main_, "Dear reader"));
    else
      std::filesystem::copy_file(kMainFixture, main_, std::filesystem::copy_options::overwrite_existing);
    // The comma, blanks and parentheses are deliberate test matter: unencoded they would split or
    // end the argument list of a macro call. Word gets the same name as a plain path.
    datasource_ = Path("work/addresses, (Q1).txt");
    // Word's data sources begin with the line of field names.
    const bool word = std::string(extension).rfind("doc", 0) == 0;
    Put(datasource_, word ? kWordRecords : "Alice\nBob\nCarol\n");
    entry.file = AnsiStr(main_.c_str());
    entry.extension = AnsiStr(extension);
    entry.datasource = AnsiStr(datasource_.c_str());
    // This number comes back as the first argument of every expected note and meter, as in "meter
    // 5 3333".
    entry.bulletin.id = 5;
    // The entry holds the record by shared pointer, so copies of the returned entry see the same
    // parts. It starts with no parts, and whatever Letters() returns was added by the merge.
    auto record = std::make_shared<CX::SplitMailing>();
    record->mainFile = entry.file;
    record->extension = entry.extension;
    record->datasource = entry.datasource;
    entry.mailingParts = record;
    return entry;
  }
  // Parts are stored as client paths and mapped to host paths here, so they can be compared with
  // Path(). The entry must have its record, as the pointer is not checked.
  static std::vector<std::string> Letters(const CX::DocEntry& entry) {
    std::vector<std::string> letters;
    for (const AnsiStr& part : entry.mailingParts->parts) letters.push_back(QivTest::HostPathOf(S(part)));
    return letters;
  }

  std::unique_ptr<cxtest::StandInWord> word_;
  BulletinHost host_;
  cxtest::WordStandIn& Word() { return word_->Automation(); }
  std::unique_ptr<cxtest::OfficeSuite> suite_;
  // Both hold the paths of the latest Entry() call; an earlier entry keeps its own in its file and
  // datasource.
  std::string main_, datasource_;
};

TEST_F(MailMerge, WordMergesASplitOfThreeRecordsIntoThreeLettersReportedOneByOne) {
  CX::DocEntry entry = Entry("docx");
  AnsiStr message;
  ASSERT_EQ(CX::CreateSplitMergedDocuments(message, entry, &host_), S_OK) << S(message);
  std::vector<std::string> expected;
  // The number in the braces has four digits and starts at 1, while the merge steps count records
  // from 0: "merge 0 1" belongs to "mailing-{0001}.docx". The fixed "000" suits numbers below 10
  // only.
  for (int i = 1; i <= 3; ++i) expected.push_back(Path("work/mailing-{000" + std::to_string(i) + "}.docx"));
  EXPECT_EQ(Letters(entry), expected);
  const char* const names[] = {"Alice\n", "Bob\n", "Carol\n"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(expected[i]), names[i]);
  // The note comes once, before the first meter. The meter is a whole-number division of letters
  // by total: 1 * 10000 / 3 = 3333, 2 * 10000 / 3 = 6666, and 3 * 10000 / 3 reaches exactly 10000.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"note 5 Creating (3 serial letters)", "meter 5 3333", "meter 5 6666",
                                                   "meter 5 10000"}));
  // The order matters: the data source is bound and the main document saved before the first
  // merge. Each merge names a start record and a count of 1, and its result is saved and closed
  // before the next begins. The last "close" is the main document's.
  EXPECT_EQ(Word().Steps(), (std::vector<std::string>{"start", "open " + main_,
                                                      "prepare [" + datasource_ + "]", "save",
                                                      "merge 0 1", "save as " + expected[0], "close",
                                                      "merge 1 1", "save as " + expected[1], "close",
                                                      "merge 2 1", "save as " + expected[2], "close", "close", "end"}));
}

TEST_F(MailMerge, WordMergesAllRecordsIntoOneResultFile) {
  CX::DocEntry entry = Entry("docm");
  AnsiStr message;
  ASSERT_EQ(CX::CreateMergedDocument(message, entry, &host_), S_OK) << S(message);
  const std::vector<std::string> letters = Letters(entry);
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(std::filesystem::path(letters[0]).filename(), "{result}.docm");
  EXPECT_EQ(std::filesystem::path(letters[0]).parent_path().filename(), "Mailing");
  EXPECT_EQ(Read(letters[0]), "Alice\nBob\nCarol\n");
  // One document is one letter of one, so the meter goes straight to 10000, and the note carries
  // no number.
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"note 5 Creating (serial letter)", "meter 5 10000"}));
  EXPECT_EQ(Word().Steps().back(), "end");
}

TEST_F(MailMerge, AThirdOpenDocumentInWordStopsTheMerge) {
  // The user's document, the main document and the merge result make three open documents, one
  // more than the merge accepts.
  Word().userDocuments = 1;
  CX::DocEntry entry = Entry("doc");
  AnsiStr message;
  EXPECT_EQ(CX::CreateMergedDocument(message, entry, &host_), static_cast<HRESULT>(0x8000000CL));
  EXPECT_EQ(S(message), "Background instance of Microsoft Word has been interrupted.");
  // The merge result is closed unsaved, then the main document; the result file is reported all the same.
  const std::vector<std::string> steps = Word().Steps();
  // Without this check, end() - 4 on a shorter list would point before its beginning.
  ASSERT_GE(steps.size(), 4u);
  // Here "merge 0 0" has the count 0, which is how the one-document merge asks for all records in
  // one go. No "save as" follows, so the merged text never reaches the result file.
  EXPECT_EQ(std::vector<std::string>(steps.end() - 4, steps.end()),
            (std::vector<std::string>{"merge 0 0", "close", "close", "end"}));
  // A part in the record is therefore no proof of success; the result code has to be looked at as
  // well.
  EXPECT_EQ(Letters(entry).size(), 1u);

  CX::DocEntry split = Entry("doc");
  Word().calls.clear();
  EXPECT_EQ(CX::CreateSplitMergedDocuments(message, split, &host_), static_cast<HRESULT>(0x8000000CL));
  EXPECT_EQ(S(message), "Background instance of Microsoft Word has been interrupted.");
  // Unlike the one-document merge, an interrupted split leaves no part, since no letter had been
  // saved yet.
  EXPECT_TRUE(Letters(split).empty());
  const std::vector<std::string> again = Word().Steps();
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [](const std::string& call) { return call.rfind("merge ", 0) == 0; }),
            1)
      << "no record after the first";
}

TEST_F(MailMerge, LogMailMergeLeavesADatedFolderWithBothInputs) {
  std::filesystem::create_directories(Path("log"));
  Log().Write(AnsiStr(), AnsiStr("LogMailMerge"), AnsiStr(Path("log").c_str()));
  CX::DocEntry entry = Entry("docx");
  // The inputs as they were: Word saves the main document again after binding its data source.
  const std::string input = Read(main_);
  AnsiStr message;
  ASSERT_EQ(CX::CreateSplitMergedDocuments(message, entry, &host_), S_OK) << S(message);
  std::vector<std::filesystem::path> folders;
  for (const auto& item : std::filesystem::directory_iterator(Path("log"))) folders.push_back(item.path());
  ASSERT_EQ(folders.size(), 1u);
  const std::string name = folders[0].filename();
  // mm-[YYYYMMDD][hhmmss]
  ASSERT_EQ(name.size(), 21u) << name;
  EXPECT_EQ(name.substr(0, 4), "mm-[");
  EXPECT_EQ(name.substr(12, 2), "][");
  EXPECT_EQ(name.back(), ']');
  // The copies have fixed names ending in ".doc", whatever the extension of the inputs; here a
  // docx and a text file.
  EXPECT_EQ(Read((folders[0] / "template.doc").string()), input);
  EXPECT_EQ(Read((folders[0] / "datasource.doc").string()), kWordRecords);
  // A second merge gets a folder of its own.
  CX::DocEntry again = Entry("docx");
  ASSERT_EQ(CX::CreateMergedDocument(message, again, &host_), S_OK) << S(message);
  size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator(Path("log"))) count += item.is_directory() ? 1 : 0;
  // The stamp counts whole seconds and both merges may fall into the same one. Two folders are
  // then reached only if the second gets a different name.
  EXPECT_EQ(count, 2u);
}

TEST_F(MailMerge, LibreOfficeMergesTheRealDocumentOneLetterPerRecord) {
  ASSERT_TRUE(suite_->Prepare());
  CX::DocEntry entry = Entry("odt");
  // The split merge does not ask for the extension's state.
  suite_->status = CX::kOfficeExtensionDisabled;
  AnsiStr message;
  ASSERT_EQ(CX::CreateSplitMergedDocuments(message, entry, &host_), S_OK) << S(message);
  const std::string out = QivTest::HostPathOf(S(entry.mailingParts->directory));
  EXPECT_EQ(std::filesystem::path(out).filename(), "{oo}");
  EXPECT_EQ(std::filesystem::path(out).parent_path(), std::filesystem::path(Path("work")));
  // The macro gets the output folder, not file names, and names the letters itself. The data
  // source arrives with its comma and parentheses intact, so both layers of encoding were undone.
  EXPECT_EQ(suite_->Lines(), std::vector<std::string>{"DoMailMerge|" + main_ + "|" + datasource_ + "|" + out});
  EXPECT_EQ(Letters(entry), (std::vector<std::string>{out + "/letter-1.odt", out + "/letter-2.odt", out + "/letter-3.odt"}));
  // An odt file is a zip package, and those begin with "PK".
  for (const std::string& letter : Letters(entry)) EXPECT_EQ(Read(letter).substr(0, 2), "PK") << letter;
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"note 5 Creating (3 serial letters)", "meter 5 3333", "meter 5 6666",
                                                   "meter 5 10000"}));
}

TEST_F(MailMerge, LibreOfficeMergesAllRecordsIntoTheResultFile) {
  ASSERT_TRUE(suite_->Prepare());
  CX::DocEntry entry = Entry("odt");
  AnsiStr message;
  ASSERT_EQ(CX::CreateMergedDocument(message, entry, &host_), S_OK) << S(message);
  const std::vector<std::string> letters = Letters(entry);
  ASSERT_EQ(letters.size(), 1u);
  EXPECT_EQ(std::filesystem::path(letters[0]).filename(), "{result}.odt");
  EXPECT_EQ(Read(letters[0]).substr(0, 2), "PK") << "the merged document replaced the empty result file";
  // The macro's output folder ends up empty, so the merged document does not stay behind as a
  // second copy.
  EXPECT_TRUE(std::filesystem::is_empty(QivTest::HostPathOf(S(entry.mailingParts->directory))));
  ASSERT_EQ(suite_->Lines().size(), 1u);
  EXPECT_EQ(suite_->Lines()[0].rfind("DoMailMergeNewDocument|" + main_ + "|" + datasource_ + "|", 0), 0u);
}

TEST_F(MailMerge, TheStateOfTheExtensionDecidesTheMergeIntoOneDocument) {
  struct Case {
    int32_t status;
    HRESULT result;
    const char* message;
  };
  // The state 5 matches no constant: nothing is started, yet the result is S_OK with an empty
  // message. S_OK alone thus does not tell that a document was made.
  const Case cases[] = {
      {CX::kOfficeExtensionDisabled, E_FAIL,
       "The Quendrix LibreOffice extension which is required to create serial letters is disabled."},
      {CX::kOfficeExtensionMissing, E_FAIL,
       "The Quendrix LibreOffice extension which is required to create serial letters is not available."},
      {5, S_OK, ""},
  };
  suite_->ExitWith(0);
  for (const Case& c : cases) {
    // Each case starts from an empty work folder; it must exist again before Entry() writes into
    // it.
    std::filesystem::remove_all(Path("work"));
    std::filesystem::create_directories(Path("work"));
    suite_->status = c.status;
    CX::DocEntry entry = Entry("odt");
    AnsiStr message;
    EXPECT_EQ(CX::CreateMergedDocument(message, entry, &host_), c.result) << c.status;
    EXPECT_EQ(S(message), c.message);
    EXPECT_TRUE(suite_->Lines().empty()) << "nothing started";
  }
  // Without the suite: text 34.
  suite_->NoProgram();
  // With the extension ready, the failure can only come from the missing program.
  suite_->status = CX::kOfficeExtensionReady;
  std::filesystem::remove_all(Path("work"));
  std::filesystem::create_directories(Path("work"));
  CX::DocEntry entry = Entry("odt");
  AnsiStr message;
  EXPECT_EQ(CX::CreateSplitMergedDocuments(message, entry, &host_), REGDB_E_CLASSNOTREG);
  // The message names the file without its folder.
  EXPECT_EQ(S(message), "To open the document \"{source}.odt\", install an associated third party application.");
  // Another kind of main document: nothing to do.
  CX::DocEntry other = Entry("txt");
  EXPECT_EQ(CX::CreateMergedDocument(message, other, &host_), S_OK);
  EXPECT_TRUE(Letters(other).empty());
}

TEST_F(MailMerge, TheDataSourceIsAddedToAndRemovedFromTheSuite) {
  ASSERT_TRUE(suite_->Prepare());
  CX::DocEntry entry = Entry("odt");
  AnsiStr message;
  EXPECT_EQ(CX::AddOfficeDataSource(message, entry), S_OK) << S(message);
  EXPECT_EQ(CX::RemoveOfficeDataSource(message, entry), S_OK) << S(message);
  // Adding passes the path of the file, while removing passes a data source name that has nothing
  // of the path in it.
  EXPECT_EQ(suite_->Lines(), (std::vector<std::string>{"AddDataSource|" + datasource_,
                                                       "RemoveDataSource|QRN_MailMerge_Addressees"}));
  suite_->status = 9;
  // S_FALSE counts as success for the SUCCEEDED macro, so a caller has to compare with S_OK to
  // notice that nothing was added.
  EXPECT_EQ(CX::AddOfficeDataSource(message, entry), S_FALSE);
  suite_->status = CX::kOfficeExtensionDisabled;
  EXPECT_EQ(CX::RemoveOfficeDataSource(message, entry), E_FAIL);
  EXPECT_EQ(S(message), "The Quendrix LibreOffice extension which is required to create serial letters is disabled.");
  // Still the two lines from above: neither refused call started the suite.
  EXPECT_EQ(suite_->Lines().size(), 2u);
}

TEST(MergedLetters, WithoutARecordNothingIsMerged) {
  const CX::WsidReference reference(true, AnsiStr("https://dms.example/app/mx/QOZ.1.2.3.4"), AnsiStr("merger"));
  CX::DocEntry entry(AnsiStr(""), reference);
  entry.extension = AnsiStr("docx");
  AnsiStr message;
  // The null host is harmless here, as a merge without a record has no letter to report.
  EXPECT_EQ(CX::CreateMergedDocument(message, entry, nullptr), E_UNEXPECTED);
  EXPECT_EQ(CX::CreateSplitMergedDocuments(message, entry, nullptr), E_UNEXPECTED);
  EXPECT_FALSE(S(message).empty());
}

}  // namespace
