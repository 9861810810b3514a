// The session's reports: the progress text and result entries byte for byte, the percent, the
// throttle on the layer's clock, the percent after a fall, and the confirmation asked once.
#include "clients/online/wincx/import/importreports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/online/wincx/import/importpeers.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "plat/clock.h"
#include "platform/testing/privatehome.h"

namespace {

using QivGuiBase::AnsiStr;

// The comma expression makes the call run while the file's statics are initialised, before a test
// body can touch a path.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Takes the length from the string itself, so the comparisons cover exactly its bytes.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Stands in for the user context and keeps the last argument of each ExecJS call, which is the
// report's text. The tests count the entries to see whether a report was sent or held.
class Recorder : public cxtest::UserContextMainStub {
 public:
  HRESULT STDMETHODCALLTYPE ExecJS(const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr& argument) override {
    sent.push_back(S(argument));
    return S_OK;
  }
  void STDMETHODCALLTYPE RemoveImport(CX::CommonImport*) override {}
  std::vector<std::string> sent;
};

// Replaces only PromptNext, to count the calls; the other operations stay the session's own.
class PromptPeers : public CX::IImportSessionPeers {
 public:
  void PromptNext(CX::CommonImport&) override { ++next; }
  int next = 0;
};

// The percent of the text's "percent" member.
int PercentOf(const std::string& json) {
  // The 10 is the length of the searched text, quotes and colon included, so the number starts
  // right after it; -1 means the member is missing.
  const size_t at = json.find("\"percent\":");
  return at == std::string::npos ? -1 : std::stoi(json.substr(at + 10));
}

class ImportReports : public ::testing::Test {
 protected:
  void SetUp() override {
    // With the manual clock time moves only when a test advances it, which makes the 100 ms limit
    // exact.
    QivPlat::ManualClock::Install();
    session_ = new CX::CommonImport({AnsiStr("42"), AnsiStr("4711"), AnsiStr("")});
    session_->context = &recorder_;
    session_->source = AnsiStr("4711");
    session_->callbackName = AnsiStr("cb");
    session_->answerId = AnsiStr("42");
  }
  void TearDown() override {
    // Peers set by a test are local to its body and already gone here, so the defaults must be
    // back before the session is released.
    CX::SetImportSessionPeers(nullptr);
    session_->Release();
    QivPlat::ManualClock::Uninstall();
  }
  // A file item in one running upload group of the given size.
  CX::ImportSourceItem* AddUpload(uint64_t size) {
    // End and total are both the size, and start and base keep their defaults, so the group's
    // position follows the bytes sent one for one. The group goes to the end of the list, and only
    // the front one counts as running; a test that needs a new running group must clear the list
    // first.
    auto* item = new CX::ImportSourceItem;
    item->importer = session_;
    item->path = AnsiStr("/tmp/a.bin");
    item->size = static_cast<int64_t>(size);
    session_->sourceItems.push_back(item);
    auto* group = new CX::ImportUploadGroup;
    group->end = size;
    group->total = size;
    group->items.push_back(item);
    session_->uploads.push_back(group);
    return item;
  }
  Recorder recorder_;
  CX::CommonImport* session_ = nullptr;
};

// A size of zero gives 0 instead of a division by zero. Then 50 of 200 is 25 percent, of which the
// 60 left above the offset take 15, and 40 + 15 is 55.
TEST(ImportPercent, APercentOfNothingIsZeroAndTheOffsetTakesItsShare) {
  CX::TransferProgress progress;
  EXPECT_EQ(progress.GetPercent(), 0u);
  progress.fullPosition = 50;
  progress.fullSize = 200;
  progress.basePercent = 40;
  EXPECT_EQ(progress.GetPercent(), 55u);
}

// Fixes member order, separators and line ends as well as the values. Several figures appear under
// two names, such as "filecount" and "filescount", and 5 of 10 gives the 50 percent.
TEST_F(ImportReports, TheProgressTextIsWrittenByteForByte) {
  session_->progress.currentFile = AnsiStr("a.txt");
  session_->progress.fileNumber = 1;
  session_->progress.fileCount = 2;
  session_->progress.fullPosition = 5;
  session_->progress.fullSize = 10;
  session_->result.file = AnsiStr("shown");
  EXPECT_EQ(S(session_->ProgressJson()),
            "{ \"_\":\"CB\",\r\n \"retok\":true,\r\n \"filename\":\"shown\",\r\n \"file\":\"shown\",\r\n"
            " \"impProgress\":{ \"_\":\"Prg\",\r\n \"file\":\"a.txt\",\r\n \"filenr\":1,\r\n \"filecount\":2,\r\n"
            " \"filepos\":0,\r\n \"filesize\":0,\r\n \"fullpos\":5,\r\n \"fullsize\":10,\r\n \"percent\":50,\r\n"
            " \"status\":\"\",\r\n \"filescount\":2,\r\n \"currfilecount\":0,\r\n \"currentfile\":\"a.txt\",\r\n"
            " \"currfilesize\":0,\r\n \"filessize\":10,\r\n \"currspeed\":0},\r\n \"id\":\"42\"}");
}

// The body is nested in the mail's "children", while the attachment follows the closed mail entry
// and is counted in "unclecount". The child without a path shows up in neither place.
TEST_F(ImportReports, AnItemWithAnUncleChildListsItBesideItself) {
  CX::ImportSourceItem mail;
  mail.relativePath = AnsiStr("m.msg");
  mail.objectAddress = AnsiStr("QOZ.1");
  auto* body = new CX::ImportSourceItem;
  body->relativePath = AnsiStr("m/body.eml");
  auto* attachment = new CX::ImportSourceItem;
  attachment->relativePath = AnsiStr("a.pdf");
  attachment->uncle = true;
  // Without include, and with no new object or unique name asked for, the state becomes "skipped";
  // the other two entries keep the default and are "created".
  attachment->include = false;
  auto* unnamed = new CX::ImportSourceItem;  // without a relative path: not listed
  mail.children = {body, attachment, unnamed};
  AnsiStr json;
  CX::ImportJson::AddImportResultEntry(json, true, mail);
  EXPECT_EQ(S(json),
            "{ \"_\":\"Entry\",\r\n \"filename\":\"m.msg\",\r\n \"objaddress\":\"QOZ.1\",\r\n \"state\":\"created\",\r\n"
            " \"editfields\":\"\",\r\n \"boundfields\":\"\",\r\n \"children\":["
            "{ \"_\":\"Entry\",\r\n \"filename\":\"m/body.eml\",\r\n \"objaddress\":\"\",\r\n \"state\":\"created\",\r\n"
            " \"editfields\":\"\",\r\n \"boundfields\":\"\",\r\n \"unclecount\":0}],\r\n \"unclecount\":1},\r\n"
            " { \"_\":\"Entry\",\r\n \"filename\":\"a.pdf\",\r\n \"objaddress\":\"\",\r\n \"state\":\"skipped\",\r\n"
            " \"editfields\":\"\",\r\n \"boundfields\":\"\",\r\n \"unclecount\":0}");

  // Only an uncle: no "children" member.
  CX::ImportSourceItem lone;
  lone.relativePath = AnsiStr("x.msg");
  lone.hasMatch = true;
  auto* only = new CX::ImportSourceItem;
  only->relativePath = AnsiStr("y.pdf");
  only->uncle = true;
  lone.children = {only};
  // Entries are appended to the string, so it has to be emptied before the second case.
  json = AnsiStr();
  CX::ImportJson::AddImportResultEntry(json, true, lone);
  EXPECT_EQ(S(json).find("children"), std::string::npos);
  EXPECT_NE(S(json).find("\"state\":\"updated\""), std::string::npos);
}

TEST_F(ImportReports, AReportWithin100MsOfTheItemsLastIsHeldUnlessItsBytesAreAllDone) {
  CX::ImportSourceItem* item = AddUpload(1000);
  // The forced report leaves the item's lastProgress at zero, which is why the next one goes out
  // although the clock has not moved.
  ASSERT_TRUE(session_->UpdateProgress(item, true));
  ASSERT_EQ(recorder_.sent.size(), 1u);
  session_->ReportUploadBytes(item, 100);
  EXPECT_EQ(recorder_.sent.size(), 2u) << "never reported before";
  QivPlat::ManualClock::AdvanceMilliseconds(50);
  session_->ReportUploadBytes(item, 200);
  // Held at 50 ms. A held report does not restart the wait, so another 50 ms are enough for the
  // next one to be sent.
  EXPECT_EQ(recorder_.sent.size(), 2u);
  QivPlat::ManualClock::AdvanceMilliseconds(50);
  session_->ReportUploadBytes(item, 300);
  EXPECT_EQ(recorder_.sent.size(), 3u);
  QivPlat::ManualClock::AdvanceMilliseconds(10);
  // Only 10 ms after the last report, but bytes sent now equal the size, which skips the throttle.
  session_->ReportUploadBytes(item, 1000);
  ASSERT_EQ(recorder_.sent.size(), 4u) << "the item's last bytes";
  EXPECT_EQ(PercentOf(recorder_.sent.back()), 100);
  // A status change is not held.
  session_->SetItemStatus(item, false, AnsiStr("checking"));
  EXPECT_EQ(recorder_.sent.size(), 5u);
}

// Checks that the raised position reads back as exactly one percent more. Size 150 is the case
// where rounding matters: half is 50 percent, and 51 percent lies at 76.5, so the position must be
// 77, as 76 would read as 50. With offset 40 the step goes from 70 to 71, at position 78.
TEST_F(ImportReports, AfterAFallTheNextPercentIsTheLastPlusOne) {
  struct Case {
    uint64_t size;
    uint64_t offset;
  };
  for (const Case c : {Case{150, 0}, Case{150, 40}, Case{200, 40}, Case{1000, 0}}) {
    recorder_.sent.clear();
    // Groups left from the previous case would be added to the full size, and the old one would
    // still be at the front as the running group.
    for (CX::ImportUploadGroup* group : session_->uploads) delete group;
    session_->uploads.clear();
    // A fresh progress also resets the last percent, which would otherwise carry over from the
    // case before.
    session_->progress = CX::TransferProgress();
    session_->progress.basePercent = c.offset;
    CX::ImportSourceItem* item = AddUpload(c.size);
    ASSERT_TRUE(session_->UpdateProgress(item, true));
    session_->ReportUploadBytes(item, static_cast<int64_t>(c.size / 2));
    const int last = PercentOf(recorder_.sent.back());
    ASSERT_GT(last, 0);
    // The running request starts over (a retry): its bytes fall.
    QivPlat::ManualClock::AdvanceMilliseconds(100);
    // One byte gives a percent below the last one in each case, and the 100 ms just passed let
    // this unforced report through.
    session_->ReportUploadBytes(item, 1);
    EXPECT_EQ(PercentOf(recorder_.sent.back()), last + 1) << c.size << " " << c.offset;
    EXPECT_LE(session_->progress.fullPosition, c.size);
  }
}

// Expected totals: the disk folder gives two folders, two files and 8 bytes, the dropped one a
// folder and a file of 10 bytes, so 3 files, 3 folders and 18 bytes. Both roots are included in
// the folder count.
TEST_F(ImportReports, TheConfirmationIsAskedOnceWithTheSourcesCounts) {
  PromptPeers peers;
  CX::SetImportSessionPeers(&peers);
  const std::string folder = ::testing::TempDir() + "import-confirm";
  // Remains of an interrupted run would change the counts.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder + "/sub");
  // The temporary stream closes at the end of the statement, so the size is on disk before the
  // session reads it.
  std::ofstream(folder + "/a.txt") << "12345";
  std::ofstream(folder + "/sub/b.txt") << "123";
  auto* local = new CX::ImportSourceItem;
  local->path = AnsiStr(folder.c_str());
  session_->sourceItems.push_back(local);
  auto* dropped = new CX::ImportSourceItem;  // from a drop description: counted through its tree
  dropped->descriptionName = AnsiStr("drop");
  dropped->isCollection = true;
  auto* child = new CX::ImportSourceItem;
  child->size = 10;
  dropped->children.push_back(child);
  session_->sourceItems.push_back(dropped);
  session_->host = AnsiStr("srv.example");

  // With confirmAfterDrop at its default this goes straight to the confirmation question.
  session_->ContinueAfterPreparation();
  ASSERT_EQ(recorder_.sent.size(), 1u);
  EXPECT_EQ(recorder_.sent[0],
            "{ \"_\":\"CB\",\r\n \"retok\":true,\r\n \"importqst\":{ \"_\":\"ImportQst\",\r\n \"id\":\"42\",\r\n"
            " \"count\":3,\r\n \"dircount\":3,\r\n \"size\":18,\r\n \"host\":\"srv.example\",\r\n"
            " \"showgeneratepdf\":false,\r\n \"generatepdf\":false}}");
  // The second request sends nothing to the page and ends in PromptNext instead.
  session_->AskConfirmation();
  EXPECT_EQ(recorder_.sent.size(), 1u);
  EXPECT_EQ(peers.next, 1);
  std::filesystem::remove_all(folder);
}

// The item's name is shown without its slash and unescaped, next to the untouched relative path.
// The existing entry's time text passes through as it is, the item's unset times are empty, and
// the id is "q1" and not the session's "42".
TEST_F(ImportReports, TheExistingFileQuestionShowsBothEntriesAndTheCallersId) {
  CX::ImportSourceItem folder;
  folder.relativePath = AnsiStr("My%20Docs/");
  folder.isCollection = true;
  CX::ExistingEntry existing;
  existing.fileName = AnsiStr("My Docs");
  existing.createdAt = AnsiStr("as sent");
  existing.fileSize = 7;
  existing.address = AnsiStr("QOZ.9");
  session_->result.file = AnsiStr("name");
  session_->result.reportFile = AnsiStr("shown only in the general writer");
  EXPECT_EQ(S(CX::ImportJson::PromptOverride(*session_, folder, existing, AnsiStr("q1"), 2, 5)),
            "{ \"_\":\"CB\",\r\n \"retok\":true,\r\n \"filename\":\"name\",\r\n \"file\":\"name\",\r\n"
            " \"importEntry\":{ \"_\":\"ImportEntry\",\r\n \"filename\":\"My Docs\",\r\n"
            " \"relativepath\":\"My%20Docs/\",\r\n \"createdat\":\"\",\r\n \"modifiedat\":\"\",\r\n"
            " \"filesize\":0,\r\n \"isdirectory\":true},\r\n"
            " \"existingEntry\":{ \"_\":\"ExistingEntry\",\r\n \"filename\":\"My Docs\",\r\n"
            " \"relativepath\":\"\",\r\n \"createdat\":\"as sent\",\r\n \"modifiedat\":\"\",\r\n"
            " \"filesize\":7,\r\n \"isdirectory\":false,\r\n \"qozaddress\":\"QOZ.9\"},\r\n"
            " \"id\":\"q1\",\r\n \"conflictcount\":2,\r\n \"allfilescount\":5}");
  // A known time is written as date text, a blank and time text.
  folder.createdAt = datetime{2026, 3, 4, 5, 6, 7};
  const std::string withTime = S(CX::ImportJson::PromptOverride(*session_, folder, existing, AnsiStr("q1"), 2, 5));
  // Finds the item's own time, as its entry is written before the existing one. The 13 used below
  // is the length of this search text.
  const size_t at = withTime.find("\"createdat\":\"");
  ASSERT_NE(at, std::string::npos);
  const std::string shown = withTime.substr(at + 13, withTime.find('"', at + 13) - at - 13);
  // Only the year and the blank are checked, which leaves the layout of date and time to the base
  // library.
  EXPECT_NE(shown.find("2026"), std::string::npos) << shown;
  EXPECT_NE(shown.find(' '), std::string::npos) << shown;
}

}  // namespace
