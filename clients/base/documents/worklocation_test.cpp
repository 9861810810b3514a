// The work of a document on real files: where it lies, when it counts as changed (clean points from
// the upload, the tool's first write and the download), the quiet seconds of a project folder, the
// copy of a project's changed part, and the comparison across a repeated autumn hour.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/base/documents/worktests.h"
#include "clients/base/documents/doctests.h"
#include "platform/testing/zonescope.h"

namespace {

using namespace doctest;
using CX::DocEntry;
using worktest::Plus;
using worktest::Touch;
using worktest::UniversalNow;
using worktest::WorkFolder;

class WorkLocation : public DocumentsTest {
 protected:
  DocEntry Entry() { return DocEntry(AnsiStr("edit"), Reference()); }
  bool Pending(DocEntry& entry, DWORD* quiet = nullptr, DWORD* since = nullptr, bool* hasData = nullptr) {
    bool data = false;
    AnsiStr directory;
    DWORD s = 0, q = 0;
    const bool pending = entry.SavePending(data, directory, UniversalNow(), s, q);
    if (quiet != nullptr) *quiet = q;
    if (since != nullptr) *since = s;
    if (hasData != nullptr) *hasData = data;
    return pending;
  }
  WorkFolder work_{"worklocation"};
};

TEST_F(WorkLocation, WithoutACleanPointAWorkFileIsNeverPending) {
  DocEntry entry = Entry();
  entry.file = work_.Write("report.docx");
  Touch(entry.file, UniversalNow());
  bool hasData = false;
  EXPECT_FALSE(Pending(entry, nullptr, nullptr, &hasData));
  EXPECT_TRUE(hasData);
  EXPECT_FALSE(entry.IsSavePending(hasData));
}

TEST_F(WorkLocation, ChangesCountFromTheLastUploadElseFromTheDownload) {
  struct Case {
    int readAt, saveAt, touched;  // seconds from now; 0: not set
    bool pending;
    const char* trace;
  };
  const Case cases[] = {
      {-60, 0, -30, true, "clean point from download"},
      {-60, 0, -90, false, "clean point from download"},
      {-60, -10, -30, false, nullptr},
      {-60, -40, -30, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.readAt) + " " + std::to_string(c.saveAt) + " " + std::to_string(c.touched));
    cxtest::ClearTraceLines();
    DocEntry entry = Entry();
    entry.file = work_.Write("report.docx");
    Touch(entry.file, Plus(UniversalNow(), c.touched));
    entry.readAt = At(c.readAt);
    if (c.saveAt != 0) entry.saveAt = At(c.saveAt);
    DWORD since = 0;
    EXPECT_EQ(Pending(entry, nullptr, &since), c.pending);
    EXPECT_EQ(since, static_cast<DWORD>(c.saveAt != 0 ? -c.saveAt : 0));
    if (c.trace != nullptr) {
      EXPECT_EQ(cxtest::CountTraceLines(c.trace), 1u);
    }
  }
  DocEntry gone = Entry();
  gone.file = work_.Below("missing.docx");
  gone.readAt = At(-60);
  bool hasData = true;
  EXPECT_FALSE(Pending(gone, nullptr, nullptr, &hasData));
  EXPECT_FALSE(hasData);
}

TEST_F(WorkLocation, TheToolsFirstWriteRightAfterTrackingStartsIsRecordedOnceAndNotUploaded) {
  DocEntry entry = Entry();
  entry.file = work_.Write("report.docx");
  entry.RegisterActiveDocument();
  ASSERT_GT(entry.keyName.GetLen(), 0u);
  entry.readAt = At(-60);
  const CX::IOOperation execution(AnsiStr("toolexecution"), entry.keyName, entry.objectKey);
  const CX::IOOperation tracking(AnsiStr("tooltracking"), entry.keyName, entry.objectKey);
  const CX::IOOperation suppressed(AnsiStr("suppressedupload"), entry.keyName, entry.objectKey);
  execution.Start();
  tracking.Start();
  clock_.Set(Plus(UniversalNow(), 2));
  Touch(entry.file, Plus(UniversalNow(), -1));  // the tool rewrites the file as it opens it

  EXPECT_FALSE(Pending(entry));
  EXPECT_EQ(cxtest::CountTraceLines("clean point from suppressed upload"), 1u);
  EXPECT_EQ(suppressed.GetStartCount(), 1u);
  datetime recorded{};
  ASSERT_TRUE(suppressed.GetFileDate(recorded));
  EXPECT_EQ(Iso(recorded), Iso(At(-1)));

  // The user's own save later is a change; the record is not made again.
  clock_.Set(Plus(UniversalNow(), 30));
  Touch(entry.file, Plus(UniversalNow(), -5));
  EXPECT_TRUE(Pending(entry));
  EXPECT_EQ(suppressed.GetStartCount(), 1u);
  ASSERT_TRUE(suppressed.GetFileDate(recorded));
  EXPECT_EQ(Iso(recorded), Iso(At(-31)));
}

TEST_F(WorkLocation, AWriteLaterThanTwoSecondsAfterTrackingStartsIsAChange) {
  DocEntry entry = Entry();
  entry.file = work_.Write("report.docx");
  entry.RegisterActiveDocument();
  entry.readAt = At(-60);
  CX::IOOperation(AnsiStr("toolexecution"), entry.keyName, entry.objectKey).Start();
  CX::IOOperation(AnsiStr("tooltracking"), entry.keyName, entry.objectKey).Start();
  clock_.Set(Plus(UniversalNow(), 3));
  Touch(entry.file, Plus(UniversalNow(), -1));
  EXPECT_TRUE(Pending(entry));
  EXPECT_EQ(cxtest::CountTraceLines("clean point from download"), 1u);
  EXPECT_EQ(CX::IOOperation(AnsiStr("suppressedupload"), entry.keyName, entry.objectKey).GetStartCount(), 0u);
}

TEST_F(WorkLocation, APdfCompanionCountsWhenNewerThanItsLastUploadAndNotNewerThanTheWorkFile) {
  struct Case {
    int pdf, saveAtConv;  // seconds from now; 0: not set
    bool pending;
  };
  // The work file was written 300 s ago, before the download's clean point.
  const Case cases[] = {{-310, 0, true}, {-310, -320, true}, {-310, -305, false}, {-290, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pdf) + " " + std::to_string(c.saveAtConv));
    DocEntry entry = Entry();
    entry.file = work_.Write("report.docx");
    Touch(entry.file, Plus(UniversalNow(), -300));
    entry.readAt = At(-200);
    if (c.saveAtConv != 0) entry.saveAtConv = At(c.saveAtConv);
    entry.RegisterActiveDocument();
    const AnsiStr pdf = work_.Write("report.pdf");
    Touch(pdf, Plus(UniversalNow(), c.pdf));
    entry.GetActiveKey().Write(AnsiStr("FilePDF"), pdf);
    EXPECT_EQ(Pending(entry), c.pending);
    if (c.pending) {
      EXPECT_EQ(S(entry.pdfFile), S(pdf));
      EXPECT_EQ(S(entry.pdfUploadPath), "/setcontents/" + S(entry.wsidHead));
      EXPECT_EQ(Iso(entry.saveAtConv), Iso(At(c.pdf)));
    }
    entry.UnregisterActiveDocument();
  }
}

class ProjectWork : public WorkLocation {
 protected:
  DocEntry Project(const char* save) {
    DocEntry entry = Entry();
    entry.isProject = true;
    entry.projectFile = ".";
    entry.projectSave = save;
    entry.file = work_.Below("[report].zip");
    entry.readAt = At(-200);
    return entry;
  }
  void Fill() {
    Touch(work_.Write("[report].zip\\a.txt"), Plus(UniversalNow(), -300));
    Touch(work_.Write("[report].zip\\sub\\b.txt"), Plus(UniversalNow(), -300));
    Touch(work_.Write("[report].zip\\new\\c.txt"), Plus(UniversalNow(), -100));
    Touch(work_.Write("[report].zip\\~$a.docx"), UniversalNow());
    Touch(work_.Write("[report].zip\\sub\\~WRL0001.tmp"), UniversalNow());
  }
};

TEST_F(ProjectWork, AProjectFolderCountsTheQuietSecondsOfItsNewestChangeAndAtLeastOne) {
  Fill();
  DocEntry entry = Project("zipmodified");
  DWORD quiet = 0;
  EXPECT_TRUE(Pending(entry, &quiet));
  EXPECT_EQ(quiet, 100u);
  EXPECT_EQ(cxtest::CountTraceLines("|EXEC|     ignore|~$a.docx|"), 1u);

  Touch(work_.Below("[report].zip\\sub\\b.txt"), UniversalNow());  // a change in the current second
  EXPECT_TRUE(Pending(entry, &quiet));
  EXPECT_EQ(quiet, 1u);

  bool hasData = false;
  AnsiStr directory;
  DWORD since = 0;
  EXPECT_TRUE(entry.SavePending(hasData, directory, datetime{}, since, quiet));
  EXPECT_EQ(quiet, 2147483647u);
  EXPECT_EQ(S(directory), S(QivGuiBase::Directory(entry.file).GetName()));
}

TEST_F(ProjectWork, EditorFilesAloneNeverMakeAProjectChanged) {
  Fill();
  Touch(work_.Below("[report].zip\\new\\c.txt"), Plus(UniversalNow(), -300));
  for (const char* save : {"zip", "zipmodified"}) {
    DocEntry entry = Project(save);
    EXPECT_FALSE(Pending(entry)) << save;
    datetime latest{};
    CX::GetLatestModification(latest, entry.file);
    EXPECT_EQ(Iso(latest), Iso(Plus(UniversalNow(), -300))) << save;
  }
}

TEST_F(ProjectWork, AZipProjectCopiesTheWholeTreeAndAZipModifiedOneOnlyWhatChanged) {
  Fill();
  struct Case {
    const char* save;
    bool limited;
    std::vector<std::string> copied;
    DWORD directories, files;
  };
  const Case cases[] = {
      {"zip", false, {"a.txt", "new/c.txt", "sub/b.txt"}, 2, 3},
      {"zipmodified", true, {"new/c.txt"}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save);
    DocEntry entry = Project(c.save);
    WorkFolder target{"worklocation-copy"};
    AnsiStr message;
    DWORD directories = 0, files = 0;
    const datetime limit = c.limited ? entry.GetCleanpointUniversal() : datetime{};
    EXPECT_EQ(entry.CopyWorkspace(message, limit, entry.file, target.Path(), directories, files), S_FALSE);
    EXPECT_EQ(S(message), "");
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(worktest::HostOf(target.Path())))
      if (item.is_regular_file())
        found.push_back(std::filesystem::relative(item.path(), worktest::HostOf(target.Path())).string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.copied);
    EXPECT_EQ(directories, c.directories);
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(cxtest::CountTraceLines("|EXEC|       skip|~$a.docx|"), c.limited ? 2u : 1u);
  }
  // A copy never overwrites: the first failure ends it with its message.
  DocEntry entry = Project("zip");
  WorkFolder target{"worklocation-copy"};
  target.Write("a.txt", "other");
  AnsiStr message;
  DWORD directories = 0, files = 0;
  EXPECT_LT(entry.CopyWorkspace(message, datetime{}, entry.file, target.Path(), directories, files), 0);
  EXPECT_NE(S(message).find("unable to copy |"), std::string::npos) << S(message);
}

// Berlin leaves summer time on 2026-10-25 at 03:00 local (01:00 universal): 02:00 to 03:00 local
// comes twice. A download at 02:30 of the first pass (00:30 universal) and a save at 02:10 of the
// second pass (01:10 universal): the save is the later one.
TEST_F(WorkLocation, ASaveInTheRepeatedHourAfterADownloadInItsFirstPassIsPending) {
  QivTest::ZoneScope berlin("Europe/Berlin");
  clock_.Set(datetime{2026, 10, 25, 1, 30, 0});
  // Both moments read 02:xx on the local clock; compared there, the save would look older.
  ASSERT_EQ(Iso(QivGuiBase::GetLocalDateTime(datetime{2026, 10, 25, 1, 10, 0})), "2026-10-25T02:10:00");
  ASSERT_EQ(Iso(QivGuiBase::GetLocalDateTime(datetime{2026, 10, 25, 0, 30, 0})), "2026-10-25T02:30:00");
  DocEntry entry = Entry();
  entry.file = work_.Write("report.docx");
  entry.readAt = datetime{2026, 10, 25, 2, 30, 0};
  Touch(entry.file, datetime{2026, 10, 25, 1, 10, 0});
  EXPECT_TRUE(Pending(entry));
  Touch(entry.file, datetime{2026, 10, 25, 0, 20, 0});  // 02:20 of the first pass: before the download
  EXPECT_FALSE(Pending(entry));
}

}  // namespace
