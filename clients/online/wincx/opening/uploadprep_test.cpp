// The upload preparations and project folders on real files: the hands-off wait on the layer's clock,
// a work file grown by another process while it is copied, the mail-merge copy saved by Word, the PDF
// companion's choices, packed projects (checked with unzip) and project folders opened from archives
// made by zip, 7z and gcab.
#include <gtest/gtest.h>

#include "clients/online/wincx/testing/wordstandin.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/names/scoped.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/base/documents/doctests.h"
#include "clients/base/documents/worktests.h"
#include "clients/online/wincx/opening/projects.h"
#include "clients/online/wincx/opening/uploadprep.h"
#include "clients/online/wincx/opening/wordauto.h"
#include "clients/online/wincx/transfers/ioobjects.h"
#include "plat/clock.h"
#include "qiv/oss/sec/digest/digest.h"
#include "platform/testing/earlyplaces.h"

namespace {

using doctest::At;
using doctest::S;
using QivGuiBase::AnsiStr;
using worktest::HostOf;
using worktest::Touch;
using worktest::WorkFolder;

// The comma expression runs PrivatePlaces while the globals are initialised, before main starts
// any test; the bool exists just to hang that call on.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Gives back what the command printed on its standard output. The exit status is dropped, so a
// caller who needs it has the command print it, as Made does. An empty string may also mean that
// the pipe could not be opened.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string ReadHost(const std::string& host) {
  FILE* file = fopen(host.c_str(), "rb");
  // A marker instead of an empty string, so that a test can tell a file that was not created from
  // one that is empty.
  if (file == nullptr) return "<missing>";
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
  fclose(file);
  return out;
}

// The names an archive lists (unzip -Z1).
std::vector<std::string> ArchiveNames(const AnsiStr& archive) {
  std::vector<std::string> names;
  const std::string listing = Shell("unzip -Z1 '" + HostOf(archive) + "' 2>/dev/null");
  size_t from = 0;
  while (from < listing.size()) {
    size_t end = listing.find('\n', from);
    // The last name may come without a line break; the end of the listing then closes it, and from
    // steps past the size and ends the loop.
    if (end == std::string::npos) end = listing.size();
    if (end > from) names.push_back(listing.substr(from, end - from));
    from = end + 1;
  }
  // Sorted, so that the expected lists do not depend on the order in which the archive was packed.
  std::sort(names.begin(), names.end());
  return names;
}

// At gives local times, while file times are set in universal time; each Touch of the upload tests
// goes through here.
datetime Universal(const datetime& local) { return QivGuiBase::GetUniversalDateTime(local); }

class UploadPreparation : public doctest::DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    // The hands-off setting lives in configuration that outlasts a single test. It is removed
    // before and after each one, so that neither a leftover nor a failed test makes the next
    // upload wait.
    KroBase::ScopedKeyConfig().RemoveKey();
  }
  void TearDown() override {
    KroBase::ScopedKeyConfig().RemoveKey();
    DocumentsTest::TearDown();
  }
  static void HandsOff(DWORD seconds) {
    // A fatal assertion in a helper leaves the helper alone, not the test that called it.
    ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("UPLOAD_handsoffseconds"), static_cast<unsigned>(seconds), false));
  }
  CX::DocEntry Entry(const char* options = "edit") { return CX::DocEntry(AnsiStr(options), doctest::Reference()); }

  WorkFolder work_{"uploadprep"};
  Monitoring::MonTransaction transaction_{0, KroBase::WsContext(), nullptr};
};

TEST_F(UploadPreparation, AWorkFileChangedASecondAgoWaitsTheRestOfTheHandsOffTime) {
  HandsOff(3);
  CX::DocEntry entry = Entry();
  entry.file = work_.Write("report.docx", "saved");
  // One second of silence against the configured three leaves a wait of two, which the clock steps
  // below take apart as 1999 and 1 milliseconds.
  const datetime touched = At(-1);
  Touch(entry.file, Universal(touched));
  const AnsiStr target = work_.Below("transfer.docx");
  std::atomic<bool> done{false};
  bool ok = false;
  HRESULT result = E_FAIL;
  AnsiStr message;
  datetime captured{};
  // The upload runs on its own thread because it will sleep on the manual clock, which moves only
  // when this thread advances it.
  std::thread upload([&] {
    ok = CX::PrepareUpload(entry, transaction_, message, result, target, captured);
    done = true;
  });
  // Waits until the upload is really asleep. Advancing earlier could let the time pass before the
  // sleep begins, and the upload would then wait for more.
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  EXPECT_EQ(cxtest::CountTraceLines("|work unstable (silent seconds = 1 < 3)"), 1u);
  // The copy comes after the wait, so the target must not exist yet.
  EXPECT_EQ(ReadHost(HostOf(target)), "<missing>");
  QivPlat::ManualClock::AdvanceMilliseconds(1999);
  // Still asleep after 1.999 seconds of the two it owes.
  EXPECT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  // Joined before ok, result, message and captured are read: they are plain variables written by
  // the upload thread.
  upload.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(ok) << S(message);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(ReadHost(HostOf(target)), "saved");
  // The reported time is the work file's own modification time, not the moment of the copy two
  // seconds later.
  EXPECT_EQ(doctest::Iso(captured), doctest::Iso(touched));
}

TEST_F(UploadPreparation, AHandsOffTimeAboveFiveIsRefusedAndNothingWaits) {
  struct Case {
    DWORD seconds;
    size_t invalidTraces;
  };
  // Three ways not to wait: 6 is refused with a trace, 0 switches the wait off, and 3 is already
  // fulfilled because the file has been quiet for 30 seconds.
  for (const Case& c : {Case{6, 1}, Case{0, 0}, Case{3, 0}}) {
    SCOPED_TRACE(c.seconds);
    // The traces are counted per case, so those of the previous case must go first.
    cxtest::ClearTraceLines();
    HandsOff(c.seconds);
    CX::DocEntry entry = Entry();
    entry.file = work_.Write("report.docx", "saved");
    Touch(entry.file, Universal(At(-30)));
    AnsiStr message;
    HRESULT result = E_FAIL;
    datetime captured{};
    // On the test's own thread: a wait here would never end.
    EXPECT_TRUE(CX::PrepareUpload(entry, transaction_, message, result, work_.Below("t.docx"), captured));
    EXPECT_EQ(cxtest::CountTraceLines("|invalid hands off configuration (6 seconds)"), c.invalidTraces);
    EXPECT_EQ(cxtest::CountTraceLines("work unstable"), 0u);
  }
}

TEST_F(UploadPreparation, AFileGrownByAnotherProcessDuringTheCopyIsNotSentAndTheNextRoundIs) {
  // The wait is used to hold the upload at a known point: the size has been read and the copy has
  // not begun, which makes the growth repeatable.
  HandsOff(2);
  CX::DocEntry entry = Entry();
  entry.file = work_.Write("report.docx", "half");
  Touch(entry.file, Universal(At(0)));
  const AnsiStr target = work_.Below("transfer.docx");
  // Started with the opposite of what is expected, so that an upload which sets nothing cannot
  // pass.
  bool ok = true;
  HRESULT result = S_OK;
  AnsiStr message;
  datetime captured{};
  std::thread upload([&] { ok = CX::PrepareUpload(entry, transaction_, message, result, target, captured); });
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  // The tool writes on while the upload waits for quiet.
  ASSERT_EQ(std::system(("printf ' and more' >> '" + HostOf(entry.file) + "'").c_str()), 0);
  QivPlat::ManualClock::AdvanceMilliseconds(2000);
  upload.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(result, STG_E_SHAREVIOLATION);
  EXPECT_FALSE(S(message).empty());
  // "half" has 4 bytes and " and more" adds 9, which gives the 13 seen after the copy.
  EXPECT_EQ(cxtest::CountTraceLines("|work unstable (size 4 => 13)"), 1u);

  // Without a hands-off time the second round can run on this thread. It copies over the target
  // left by the refused round, and the size now stays at 13 throughout.
  HandsOff(0);
  EXPECT_TRUE(CX::PrepareUpload(entry, transaction_, message, result, target, captured));
  EXPECT_EQ(ReadHost(HostOf(target)), "half and more");
}

TEST_F(UploadPreparation, AMissingWorkFileFailsWithTheSystemsReason) {
  CX::DocEntry entry = Entry();
  entry.file = work_.Below("gone.docx");
  AnsiStr message;
  HRESULT result = S_OK;
  datetime captured{};
  EXPECT_FALSE(CX::PrepareUpload(entry, transaction_, message, result, work_.Below("t.docx"), captured));
  EXPECT_LT(result, 0);
  // The share violation is negative as well, so it is ruled out separately: the copy itself must
  // have failed, not the comparison of sizes.
  EXPECT_NE(result, STG_E_SHAREVIOLATION);
  EXPECT_FALSE(S(message).empty());
}

// Word as the mail-merge copy sees it: the stand-in Word's steps in order, the merge unbound.
TEST_F(UploadPreparation, AMailMergeCopyIsSavedByWordWithoutItsDataSourceUnlessTheSourceIsKept) {
  cxtest::StandInWord word(worktest::HostOf(work_.Path()));
  ASSERT_TRUE(word.Running());
  CX::DocEntry entry = Entry();
  // The work file is plain text and not a Word document. That is enough, as just its extension
  // counts; the file Word opens is the transfer file, which is a real docx.
  entry.file = work_.Write("letter.docx", "merge");
  entry.transferFile = work_.Below("transfer.docx");
  ASSERT_TRUE(cxtest::WriteDocx(QivTest::HostPathOf(S(entry.transferFile)), "Dear reader"));
  entry.isMailMerge = true;
  // A text from before shows that a successful run replaces the message rather than leaving it.
  AnsiStr message("before");
  EXPECT_EQ(CX::PrepareTransferFile(entry, message), S_OK);
  // The merge must be prepared before the save, or the saved copy would keep its data source; the
  // document closes before Word ends, following the reverse destruction of the locals in
  // PrepareTransferFile.
  const std::vector<std::string> expected = {"start", "open " + QivTest::HostPathOf(S(entry.transferFile)),
                                             "prepare []", "save", "close", "end"};
  EXPECT_EQ(word.Automation().Steps(), expected);
  EXPECT_EQ(S(message), "");

  // A save Word refuses fails the copy with Word's message; Word is quit all the same.
  word.Automation().calls.clear();
  word.Hosts().Fail("Word.Document", 0x6C, E_ACCESSDENIED, u"The document is read-only.");
  EXPECT_LT(CX::PrepareTransferFile(entry, message), 0);
  EXPECT_NE(S(message).find("The document is read-only"), std::string::npos) << S(message);
  // Word has to end on the early failure path too; otherwise a process would stay behind after
  // each refused save.
  EXPECT_EQ(word.Automation().Steps().back(), "end");
  word.Hosts().ClearFailures();

  struct Case {
    const char* name;
    bool mailMerge, keep;
  };
  // Each case breaks one of the three conditions: the source is kept, the document is no mail
  // merge, or the type is not Word's.
  for (const Case& c : {Case{"letter.docx", true, true}, Case{"letter.docx", false, false},
                        Case{"sheet.xlsx", true, false}}) {
    SCOPED_TRACE(c.name);
    word.Automation().calls.clear();
    CX::DocEntry other = Entry();
    other.file = work_.Write(c.name);
    other.isMailMerge = c.mailMerge;
    other.keepDatasource = c.keep;
    EXPECT_EQ(CX::PrepareTransferFile(other, message), S_OK);
    // No steps at all means that Word was not even started, which also explains why these entries
    // need no transfer file.
    EXPECT_TRUE(word.Automation().Steps().empty());
  }
}

TEST_F(UploadPreparation, ThePdfCompanionIsTheHandedInConversionTheDocumentItselfOrACopyOfTheCompanion) {
  CX::DocEntry handed = Entry();
  handed.file = work_.Write("report.docx");
  handed.pdfTransferFile = work_.Write("converted.pdf", "conv");
  // Set so that the encrypted flag has something to carry over; it began as false, so a true
  // afterwards comes from the entry.
  handed.encryptedV2 = true;
  AnsiStr message, upload;
  HRESULT result = S_OK;
  bool encrypted = false;
  EXPECT_TRUE(CX::PrepareUploadPDF(handed, transaction_, message, result, upload, nullptr, encrypted));
  EXPECT_EQ(S(upload), S(handed.pdfTransferFile));
  EXPECT_TRUE(encrypted);

  CX::DocEntry pdf = Entry();
  pdf.file = work_.Write("scan.pdf", "pdf");
  pdf.transferFile = work_.Below("transfer.pdf");
  // An empty path lets the preparation choose the transfer file; a path left from the case before
  // would be taken as the wanted target.
  upload.Clear();
  // The transfer file has been named but not written, and a PDF document has no other source, so
  // there is nothing to send.
  EXPECT_FALSE(CX::PrepareUploadPDF(pdf, transaction_, message, result, upload, nullptr, encrypted));
  work_.Write("transfer.pdf", "copy");
  EXPECT_TRUE(CX::PrepareUploadPDF(pdf, transaction_, message, result, upload, nullptr, encrypted));
  EXPECT_EQ(S(upload), S(pdf.transferFile));

  CX::DocEntry companion = Entry();
  companion.file = work_.Write("plan.docx");
  companion.pdfFile = work_.Write("plan.pdf", "companion");
  companion.transferFile = work_.Below("plan-transfer.pdf");
  upload.Clear();
  EXPECT_TRUE(CX::PrepareUploadPDF(companion, transaction_, message, result, upload, nullptr, encrypted));
  EXPECT_EQ(S(upload), S(companion.transferFile));
  // The bytes are those of plan.pdf, not of plan.docx: the companion was copied to the transfer
  // path.
  EXPECT_EQ(ReadHost(HostOf(upload)), "companion");

  companion.pdfFile = work_.Below("none.pdf");
  EXPECT_FALSE(CX::PrepareUploadPDF(companion, transaction_, message, result, upload, nullptr, encrypted));
  // The missing companion fails in the copy, so the result is a real failure and not the S_FALSE
  // of a PDF that has no transfer file yet.
  EXPECT_LT(result, 0);
}

// Projects whose work file is a whole folder. They share the hands-off cleanup of
// UploadPreparation and add a folder to pack as well as a check that the temporary folder beside
// the target is gone.
class PackedProject : public UploadPreparation {
 protected:
  CX::DocEntry Project(const char* save) {
    CX::DocEntry entry = Entry();
    entry.isProject = true;
    // A dot names the folder itself as the thing being edited, so entry.file is the directory
    // "[report].zip" despite its extension.
    entry.projectFile = AnsiStr(".");
    entry.projectFill = AnsiStr("unzip");
    entry.projectSave = AnsiStr(save);
    entry.file = work_.Below("[report].zip");
    work_.Write("[report].zip\\main.tex", "main");
    work_.Write("[report].zip\\img\\a.png", "png");
    // An owner file as Word leaves beside an open document. It belongs to the local machine and
    // must not turn up in an archive.
    work_.Write("[report].zip\\~$main.tex", "owner");
    return entry;
  }
  void ExpectNoUploadFolder() {
    // The temporary folder is made next to the target, so after an upload "up" may hold files but
    // no directory. The folder has to exist, as directory_iterator throws otherwise.
    for (const auto& item : std::filesystem::directory_iterator(HostOf(work_.Below("up"))))
      EXPECT_FALSE(item.is_directory()) << item.path();
  }
};

TEST_F(PackedProject, AZipProjectSendsTheWholeTreeWithoutLocalFilesAndLeavesNoFolderBehind) {
  CX::DocEntry entry = Project("zip");
  // Creates the folder "up" for the target, and leaves a plain file in it that the check for
  // leftover folders must ignore.
  work_.Write("up\\keep.txt");
  const AnsiStr target = work_.Below("up\\report.zip");
  AnsiStr message;
  HRESULT result = E_FAIL;
  datetime captured{};
  ASSERT_TRUE(CX::PrepareUploadProject(entry, transaction_, message, result, target, QivGuiBase::KVMap(), captured))
      << S(message);
  // The owner file is missing while the subfolder has an entry of its own, "img/", beside the file
  // in it.
  EXPECT_EQ(ArchiveNames(target), (std::vector<std::string>{"img/", "img/a.png", "main.tex"}));
  // Two directories are the top folder and img; two files are main.tex and a.png, with the owner
  // file not counted.
  EXPECT_EQ(cxtest::CountTraceLines("|EXEC|           |modified work space seen: directory count 2, file count 2|"), 1u);
  EXPECT_TRUE(QivGuiBase::IsValidDateTime(captured));
  ExpectNoUploadFolder();
}

TEST_F(PackedProject, AZipModifiedProjectWithoutAChangeSendsOnlyItsTrackingState) {
  CX::DocEntry entry = Project("zipmodified");
  // Both files lie 100 seconds back, before the save 50 seconds ago that serves as the clean
  // point, so neither counts as modified.
  Touch(work_.Below("[report].zip\\main.tex"), Universal(At(-100)));
  Touch(work_.Below("[report].zip\\img\\a.png"), Universal(At(-100)));
  entry.saveAt = At(-50);
  const AnsiStr target = work_.Below("up\\report.zip");
  std::filesystem::create_directories(HostOf(work_.Below("up")));
  QivGuiBase::KVMap tracking;
  tracking.Set(AnsiStr("state"), QivGuiBase::Val("tracked"));
  AnsiStr message;
  HRESULT result = E_FAIL;
  datetime captured{};
  ASSERT_TRUE(CX::PrepareUploadProject(entry, transaction_, message, result, target, tracking, captured))
      << S(message);
  // Without a changed file the archive holds no "img/" either: folders are not sent for their own
  // sake.
  EXPECT_EQ(ArchiveNames(target), std::vector<std::string>{".tracking.json"});
  EXPECT_NE(Shell("unzip -p '" + HostOf(target) + "' .tracking.json").find("\"state\":\"tracked\""), std::string::npos);
  EXPECT_EQ(cxtest::CountTraceLines("|added tracking state|"), 1u);
  ExpectNoUploadFolder();

  // A change after the clean point goes along.
  Touch(work_.Below("[report].zip\\img\\a.png"), Universal(At(-10)));
  // Removed so that the names listed next can come only from the second upload and not from the
  // first archive.
  std::filesystem::remove(HostOf(target));
  ASSERT_TRUE(CX::PrepareUploadProject(entry, transaction_, message, result, target, QivGuiBase::KVMap(), captured));
  // a.png, changed 10 seconds ago, is past the clean point and brings its folder; main.tex stays
  // behind. The empty map adds no tracking file.
  EXPECT_EQ(ArchiveNames(target), (std::vector<std::string>{"img/", "img/a.png"}));
}

TEST_F(PackedProject, AProjectThatIsNotPackedIsCopiedAsAPlainDocument) {
  CX::DocEntry entry = Entry();
  entry.isProject = true;
  entry.projectFill = AnsiStr("move");
  // Neither the fill nor the save mode asks for a zip, so PrepareUploadProject hands over to
  // PrepareUpload.
  entry.projectSave = AnsiStr("none");
  entry.projectFile = AnsiStr("main.tex");
  entry.file = work_.Write("report.project\\main.tex", "main");
  const AnsiStr target = work_.Below("t.tex");
  AnsiStr message;
  HRESULT result = E_FAIL;
  datetime captured{};
  ASSERT_TRUE(CX::PrepareUploadProject(entry, transaction_, message, result, target, QivGuiBase::KVMap(), captured));
  // The target holds the document's own text, so no archive was made around it.
  EXPECT_EQ(ReadHost(HostOf(target)), "main");
}

class ProjectOpening : public UploadPreparation {
 protected:
  // Lays out a source folder with two files that should arrive and two, the owner file and the
  // tracking state, that should not be found after opening. The archives of the tests are packed
  // from here.
  void SetUp() override {
    UploadPreparation::SetUp();
    source_ = HostOf(work_.Below("src"));
    std::filesystem::create_directories(source_ + "/sub");
    Host(source_ + "/main.tex", "main");
    Host(source_ + "/sub/b.txt", "b");
    Host(source_ + "/~$main.tex", "owner");
    Host(source_ + "/.tracking.json", "{}");
  }
  static void Host(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "wb");
    // A fatal assertion returns from this helper before the null file is used.
    ASSERT_NE(file, nullptr) << path;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
  }
  CX::DocEntry Project(const char* download, const char* projectFile, const char* fill = "unzip") {
    CX::DocEntry entry = Entry();
    entry.isProject = true;
    entry.file = work_.Below(std::string("dl\\") + download);
    entry.projectFile = AnsiStr(projectFile);
    entry.projectFill = AnsiStr(fill);
    return entry;
  }
  std::string Made(const std::string& command) {
    std::filesystem::create_directories(HostOf(work_.Below("dl")));
    // The command's output is discarded and its exit status printed instead, so success reads "0"
    // with a line break. If the cd fails, the command is skipped and the status shows that as
    // well.
    return Shell("cd '" + source_ + "' && " + command + " >/dev/null 2>&1; echo $?");
  }
  std::string source_;
};

TEST_F(ProjectOpening, AZipOfAFolderProjectOpensAsTheBracketedFolderAndTwoLoadsGetTwoFolders) {
  // The second load finds the first one's folder still in place, so it cannot have the same name;
  // nothing from the first load may be overwritten.
  for (int load = 0; load < 2; ++load) {
    ASSERT_EQ(Made("zip -r '" + HostOf(work_.Below("dl\\report.zip")) + "' ."), "0\n");
    CX::DocEntry entry = Project("report.zip", ".");
    // The pattern names the owner file. The tracking state is matched by no pattern here and still
    // has to be gone after opening.
    entry.projectStop = AnsiStr("~$*");
    AnsiStr message;
    ASSERT_GE(CX::PrepareOpenProject(entry, message), 0) << S(message);
    const std::string expected = "[report].zip";
    // "[report]" is 8 characters long. Both loads must begin with it, while the full name
    // "[report].zip" is checked for the first load alone, since the second needs another one.
    EXPECT_EQ(S(QivGuiBase::Directory(entry.file).GetTail()).substr(0, 8), "[report]");
    const std::string folder = HostOf(entry.file);
    EXPECT_EQ(ReadHost(folder + "/main.tex"), "main");
    EXPECT_EQ(ReadHost(folder + "/sub/b.txt"), "b");
    EXPECT_FALSE(std::filesystem::exists(folder + "/~$main.tex")) << "the stop pattern's match stays";
    EXPECT_FALSE(std::filesystem::exists(folder + "/.tracking.json"));
    EXPECT_FALSE(std::filesystem::exists(HostOf(work_.Below("dl\\report.zip")))) << "the download stays";
    if (load == 0) {
      EXPECT_EQ(S(QivGuiBase::Directory(entry.file).GetTail()), expected);
    }
  }
  size_t folders = 0;
  for (const auto& item : std::filesystem::directory_iterator(HostOf(work_.Below("dl"))))
    folders += item.is_directory() ? 1 : 0;
  // Two loads, two folders: the downloads are files and, once opened, are removed.
  EXPECT_EQ(folders, 2u);
}

TEST_F(ProjectOpening, CabinetsAnd7zArchivesOpenTheirMainFile) {
  struct Case {
    const char* download;
    std::string command;
  };
  // The command runs inside the source folder, so the names are relative to it, while the archive
  // path is absolute. The cabinet carries the main file alone.
  const Case cases[] = {
      {"report.cab", "gcab -c '" + HostOf(work_.Below("dl\\report.cab")) + "' main.tex"},
      {"report.7z", "7z a -bd -y '" + HostOf(work_.Below("dl\\report.7z")) + "' main.tex sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.download);
    ASSERT_EQ(Made(c.command), "0\n");
    CX::DocEntry entry = Project(c.download, "main.tex");
    AnsiStr message;
    ASSERT_GE(CX::PrepareOpenProject(entry, message), 0) << S(message);
    EXPECT_EQ(S(QivGuiBase::File(entry.file).GetTail()), "main.tex");
    // With a named main file the folder is called after the download plus ".project", not in
    // brackets as for a project that is the folder itself.
    EXPECT_EQ(S(QivGuiBase::File(entry.file).GetDirectory().GetTail()), "report.project");
    EXPECT_EQ(ReadHost(HostOf(entry.file)), "main");
    // Both cases use the name report, so without this the second could find "report.project" taken
    // and get a different folder name.
    std::filesystem::remove_all(HostOf(work_.Below("dl")));
  }
}

TEST_F(ProjectOpening, AMovedDownloadWithoutAMainFileOpensItselfAndTheDataSourceComesAlong) {
  std::filesystem::create_directories(HostOf(work_.Below("dl")));
  Host(HostOf(work_.Below("dl\\thesis.tex")), "thesis");
  Host(HostOf(work_.Below("list.csv")), "a;b");
  // An empty main file is allowed with "move": the download itself becomes the project file, and
  // its name is written back to entry.projectFile.
  CX::DocEntry entry = Project("thesis.tex", "", "move");
  entry.datasource = work_.Below("list.csv");
  entry.projectData = AnsiStr("data.csv");
  AnsiStr message;
  ASSERT_GE(CX::PrepareOpenProject(entry, message), 0) << S(message);
  EXPECT_EQ(S(entry.projectFile), "thesis.tex");
  EXPECT_EQ(S(QivGuiBase::File(entry.file).GetTail()), "thesis.tex");
  EXPECT_EQ(S(QivGuiBase::File(entry.file).GetDirectory().GetTail()), "thesis.project");
  EXPECT_EQ(ReadHost(HostOf(entry.file)), "thesis");
  // The data source takes the name from projectData, and entry.datasource then points at the new
  // place.
  EXPECT_EQ(S(QivGuiBase::File(entry.datasource).GetTail()), "data.csv");
  EXPECT_EQ(ReadHost(HostOf(entry.datasource)), "a;b");
  // The source is moved, not copied, so its old place must be empty.
  EXPECT_FALSE(std::filesystem::exists(HostOf(work_.Below("list.csv"))));
}

TEST_F(ProjectOpening, AMainFileMissingFromTheArchiveIsCreatedAsANewDocumentOfItsType) {
  // In the Windows registry, a NullFile value under ShellNew says that a new document of this type
  // is an empty file. That is where the size of 0 checked below comes from.
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\.qtx", "ShellNew", "NullFile", ""));
  ASSERT_EQ(Made("zip -r '" + HostOf(work_.Below("dl\\report.zip")) + "' main.tex"), "0\n");
  // The file is absent from the archive and so is its folder "notes", so both have to be created.
  CX::DocEntry entry = Project("report.zip", "notes\\new.qtx");
  AnsiStr message;
  ASSERT_GE(CX::PrepareOpenProject(entry, message), 0) << S(message);
  EXPECT_EQ(S(QivGuiBase::File(entry.file).GetTail()), "new.qtx");
  EXPECT_TRUE(std::filesystem::is_regular_file(HostOf(entry.file)));
  EXPECT_EQ(std::filesystem::file_size(HostOf(entry.file)), 0u);
  // The file type was registered for this test and is removed again, so that later tests do not
  // find it.
  QivGuiBase::Registry("HKEY_CLASSES_ROOT\\.qtx").RemoveKey();

  ASSERT_EQ(Made("zip -r '" + HostOf(work_.Below("dl\\other.zip")) + "' main.tex"), "0\n");
  CX::DocEntry none = Project("other.zip", "");
  // For an archive an empty main file is an error, unlike for a moved download: nothing tells
  // which of the unpacked files to open.
  EXPECT_EQ(CX::PrepareOpenProject(none, message), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(S(message), "project parameter missing (main file)");
}

TEST_F(ProjectOpening, ValuesThatLeaveTheFolderAreRefused) {
  struct Case {
    const char* projectFile;
    const char* projectData;
    const char* named;
  };
  // The first three cases leave through the main file, by forward slash, by two backslash steps
  // and by an absolute path. The last has a good main file and leaves through the data source's
  // name.
  const Case cases[] = {
      {"../x", "", "../x"},
      {"..\\..\\x.tex", "", "..\\..\\x.tex"},
      {"C:\\etc\\x.tex", "", "C:\\etc\\x.tex"},
      {"main.tex", "..\\x.csv", "..\\x.csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.projectFile);
    ASSERT_EQ(Made("zip -r '" + HostOf(work_.Below("dl\\report.zip")) + "' main.tex"), "0\n");
    Host(HostOf(work_.Below("list.csv")), "a;b");
    CX::DocEntry entry = Project("report.zip", c.projectFile);
    entry.datasource = work_.Below("list.csv");
    entry.projectData = AnsiStr(c.projectData);
    AnsiStr message;
    EXPECT_EQ(CX::PrepareOpenProject(entry, message), E_ACCESSDENIED);
    // The message must quote the refused value between bars, so that the user sees which of the
    // two settings was at fault.
    EXPECT_NE(S(message).find(std::string("|") + c.named + "|"), std::string::npos) << S(message);
    // From a project folder inside "dl", two steps up lead to the work folder, which is where
    // "..\..\x.tex" would have landed.
    EXPECT_FALSE(std::filesystem::exists(HostOf(work_.Below("x.tex"))));
    EXPECT_FALSE(std::filesystem::exists(HostOf(work_.Below("x.csv"))));
    EXPECT_FALSE(std::filesystem::exists(HostOf(work_.Below("x"))));
    std::filesystem::remove_all(HostOf(work_.Below("dl")));
  }
}

TEST(StopPattern, WildcardsMatchWholeNamesWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // Each pattern has to cover the whole name: "*.tmp" does not match "a.tmp.bak". A question mark
  // stands for exactly one character, so "a?c" takes "abc" and not "abbc", and "*.TMP" still
  // matches "a.tmp".
  for (const Case& c : {Case{"~$*", "~$main.docx", true}, Case{"~$*", "main.docx", false},
                        Case{"*.TMP", "a.tmp", true}, Case{"a?c", "abc", true}, Case{"a?c", "abbc", false},
                        Case{"*lock*", ".~lock.x#", true}, Case{"*.tmp", "a.tmp.bak", false}}) {
    EXPECT_EQ(CX::MatchesStopPattern(AnsiStr(c.pattern), AnsiStr(c.name)), c.matches) << c.pattern << " " << c.name;
  }
}

}  // namespace

// The content id worked out beside the copy is the copy's SHA-1; the transfer's reader gives it while
// the copy is as it was made, and the digest of what the file holds once it was written again.
TEST_F(UploadPreparation, TheContentIdWorkedOutBesideTheCopyIsTheCopysDigestWhileTheCopyStaysAsItWas) {
  HandsOff(0);
  CX::DocEntry entry = Entry();
  // 5 MiB and 17 bytes: large enough to be read in many pieces, with an odd rest, so that the last
  // piece is not a full one.
  std::string content(5 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  // This call is needed for the path. A C string ends at its first zero byte, and the first byte
  // of the content is already 0, so the real bytes are written with fwrite in the block below.
  entry.file = work_.Write("large.docx", content.c_str());
  {
    FILE* file = fopen(HostOf(entry.file).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(content.data(), 1, content.size(), file), content.size());
    fclose(file);
  }
  const AnsiStr target = work_.Below("transfer.docx");
  AnsiStr message;
  HRESULT result = E_FAIL;
  datetime captured{};
  CX::KnownContentId known;
  ASSERT_TRUE(CX::PrepareUpload(entry, transaction_, message, result, target, captured, &known)) << S(message);
  // Computed from the bytes in memory, independently of both the work file and the copy, so that
  // the two are checked against a third source.
  const AnsiStr expected = QivOssSec::CreateDigest(content.data(), content.size(), QivOssSec::SecDigestSha1,
                                                   QivOssSec::SecEncodingHex);
  ASSERT_EQ(ReadHost(HostOf(target)), content);
  EXPECT_EQ(S(known.id), S(expected));
  // The stamp has to be that of the copy, not of the work file, because the reader compares it
  // with the file it is about to send.
  EXPECT_TRUE(known.stamp == CX::ReadFileStamp(target));

  CX::IOFileReader reader;
  reader.SetSource(target, AnsiStr(), false);
  // A stand-in id shows which one the reader gives.
  reader.SetKnownContentId(AnsiStr("known"), target, known.stamp);
  AnsiStr id;
  ASSERT_EQ(reader.GetContentId(id), S_OK);
  EXPECT_EQ(S(id), "known");
  // Appending changes the copy's stamp, so the known id must be set aside and the digest worked
  // out from the file.
  ASSERT_EQ(std::system(("printf 'more' >> '" + HostOf(target) + "'").c_str()), 0);
  ASSERT_EQ(reader.GetContentId(id), S_OK);
  // The temporary string lives until the end of the whole expression, so its data stays valid
  // while the digest is computed. The length grows by the 4 bytes of "more".
  EXPECT_EQ(S(id), S(QivOssSec::CreateDigest((content + "more").data(), content.size() + 4, QivOssSec::SecDigestSha1,
                                             QivOssSec::SecEncodingHex)));
}
