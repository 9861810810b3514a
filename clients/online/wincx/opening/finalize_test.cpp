// The cleanup that ends an entry: files held open by another process, read-only project files, the
// secret of a long address, the mail merge's data source.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/base/documents/activekeys.h"
#include "clients/online/wincx/opening/finalize.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/docpeers.h"
#include "clients/base/documents/worktests.h"
#include "clients/base/documents/doctests.h"
#include "clients/scope/kt/scope.h"
#include "plat/path.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/spawnself.h"

namespace {

using namespace doctest;
using CX::DocEntry;
using worktest::Plus;
using worktest::Touch;
using worktest::UniversalNow;
using worktest::WorkFolder;

class Cleanup : public DocumentsTest {
 protected:
  // A registered entry whose work file was downloaded 200 s ago and not changed since.
  DocEntry Registered() {
    DocEntry entry(AnsiStr("edit"), Reference());
    entry.file = work_.Write("report.docx");
    Touch(entry.file, Plus(UniversalNow(), -300));
    entry.readAt = At(-200);
    entry.RegisterActiveDocument();
    entry.SetFlags(CX::kDocGroupReadAt);
    EXPECT_GT(entry.keyName.GetLen(), 0u);
    return entry;
  }

  WorkFolder work_{"finalize"};
  Monitoring::MonTransaction transaction_{0, KroBase::WsContext(), nullptr};
};

// Another process holds the work file open without delete sharing: the key stays with event 710's
// report until it lets go.
TEST_F(Cleanup, AWorkFileHeldOpenByAnotherProcessKeepsTheKeyUntilItIsClosed) {
  if (std::getenv("CLEANUP_HOLD_FILE") != nullptr) GTEST_SKIP();
  DocEntry entry = Registered();
  const std::string ready = worktest::HostOf(work_.Below("ready")), release = worktest::HostOf(work_.Below("release"));
  const pid_t child = plattest::SpawnSelf(
      "CleanupChild.*", {"CLEANUP_HOLD_FILE=" + S(entry.file), "CLEANUP_READY=" + ready, "CLEANUP_RELEASE=" + release});
  ASSERT_GT(child, 0);
  while (!std::filesystem::exists(ready)) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the holder ended early";
    usleep(10000);
  }
  CX::FinalizeDocument(transaction_, entry);
  EXPECT_TRUE(entry.GetActiveKey().IsKey());
  EXPECT_TRUE(std::filesystem::exists(worktest::HostOf(entry.file)));
  EXPECT_EQ(cxtest::CountTraceLines("|EXEC|           |Unable to remove work file|"), 1u);
  ASSERT_EQ(entry.GetFailures().size(), 1u);
  EXPECT_EQ(entry.GetFailures()[0].what, "work file");

  std::ofstream(release) << "go";
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CX::FinalizeDocument(transaction_, entry);
  EXPECT_FALSE(entry.GetActiveKey().IsKey());
  EXPECT_FALSE(std::filesystem::exists(worktest::HostOf(entry.file)));
}

TEST(CleanupChild, HoldsTheFileOpenWithoutDeleteSharing) {
  const char* path = std::getenv("CLEANUP_HOLD_FILE");
  if (path == nullptr) GTEST_SKIP();
  const QivGuiBase::WideStr wide{AnsiStr(path)};
  HANDLE file = CreateFileW(wide.GetStr(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::ofstream(std::getenv("CLEANUP_READY")) << "held";
  while (!std::filesystem::exists(std::getenv("CLEANUP_RELEASE"))) usleep(10000);
  CloseHandle(file);
}

TEST_F(Cleanup, AProjectFolderGoesWithItsReadOnlyFilesAndEveryFileOfTheEntry) {
  DocEntry entry = Registered();
  const AnsiStr download = entry.file;
  entry.isProject = true;
  entry.projectFile = ".";
  entry.file = work_.Below("[report].zip");
  const AnsiStr locked = work_.Write("[report].zip\\sub\\fixed.txt");
  work_.Write("[report].zip\\a.txt");
  const QivGuiBase::WideStr lockedWide(locked);
  ASSERT_TRUE(SetFileAttributesW(lockedWide.GetStr(), FILE_ATTRIBUTE_READONLY));
  entry.transferFile = work_.Write("upload.docx");
  entry.transferFileConv = work_.Write("conv.pdf");
  const AnsiStr pdf = work_.Write("report.pdf");
  entry.SetFlags(CX::kDocGroupDocument | CX::kDocGroupTransferFile | CX::kDocGroupIsProject);
  entry.GetActiveKey().Write(AnsiStr("FilePDF"), pdf);

  CX::FinalizeDocument(transaction_, entry);
  EXPECT_TRUE(entry.GetFailures().empty());
  EXPECT_FALSE(entry.GetActiveKey().IsKey());
  for (const AnsiStr& gone : {entry.file, entry.transferFile, entry.transferFileConv, pdf})
    EXPECT_FALSE(std::filesystem::exists(worktest::HostOf(gone))) << S(gone);
  EXPECT_TRUE(std::filesystem::exists(worktest::HostOf(download)));  // not the entry's work any more
}

// The key names its files, and any program of the user can write it: a work file outside the
// client's folders is only forgotten.
TEST_F(Cleanup, AWorkFileOutsideTheClientsFoldersIsLeftAlone) {
  DocEntry entry = Registered();
  const std::string host = plattest::PrivatePlaces().home + "/kept-" + std::to_string(getpid()) + ".docx";
  std::ofstream(host) << "mine";
  entry.file = AnsiStr(("C:" + host).c_str());
  ASSERT_TRUE(QivGuiBase::File(entry.file).Exists());
  CX::FinalizeDocument(transaction_, entry);
  EXPECT_TRUE(std::filesystem::exists(host));
  EXPECT_FALSE(entry.GetActiveKey().IsKey());
  std::filesystem::remove(host);
}

// The secret of a document with a 400-character address is stored under the store's rule for long
// targets; the cleanup deletes that record, and a record that is not there counts as deleted.
TEST_F(Cleanup, TheSecretOfALongAddressGoesWithTheEntry) {
  std::string url = std::string(kUrl) + "&pad=";
  url += std::string(400 - url.size() - 8, 'p') + std::to_string(10000000 + getpid() % 10000000);
  ASSERT_EQ(url.size(), 400u);
  DocEntry entry(AnsiStr("edit"), Reference(url.c_str()));
  entry.file = work_.Write("report.docx");
  entry.RegisterActiveDocument();
  entry.AssignResponseText(AnsiStr("key-ref-1"));
  ASSERT_TRUE(CXHttp::WriteServiceCredential(entry.url, AnsiStr(kUser), AnsiStr("key-ref-1"), 0));
  AnsiStr secret;
  ASSERT_TRUE(CXHttp::ReadServiceCredential(entry.url, AnsiStr(kUser), secret));

  CX::FinalizeDocument(transaction_, entry);
  EXPECT_FALSE(CXHttp::ReadServiceCredential(entry.url, AnsiStr(kUser), secret));
  EXPECT_FALSE(entry.GetActiveKey().IsKey());
  EXPECT_TRUE(entry.GetFailures().empty());

  // Once more, the record already gone: nothing fails.
  entry.RegisterActiveDocument();
  CX::FinalizeDocument(transaction_, entry);
  EXPECT_TRUE(entry.GetFailures().empty());
  EXPECT_FALSE(entry.GetActiveKey().IsKey());
}

TEST_F(Cleanup, AWriterMailMergeAsksTheOfficeSuiteToDropItsDataSource) {
  struct Recorder final : CX::IDataSourceRemoval {
    HRESULT RemoveOfficeDataSource(const DocEntry& entry) override {
      files.push_back(S(entry.file));
      return E_FAIL;  // a failure keeps nothing
    }
    std::vector<std::string> files;
  } recorder;
  CX::SetDataSourceRemoval(&recorder);
  for (const char* extension : {"odt", "docx"}) {
    DocEntry entry = Registered();
    entry.isMailMerge = true;
    entry.extension = extension;
    CX::FinalizeDocument(transaction_, entry);
    EXPECT_FALSE(entry.GetActiveKey().IsKey()) << extension;
  }
  CX::SetDataSourceRemoval(nullptr);
  EXPECT_EQ(recorder.files.size(), 1u);
}

}  // namespace
