// The to-do processing over the real store, the real folder and the workspace in memory: the road of
// one local change, the choice of the folder to look at, the blocking that moves down, the bits a run
// leaves, and the creation and change steps it delegates.
#include "clients/sync/filesystem/todo/todo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/create/create.h"
#include "clients/sync/filesystem/select/selection.h"
#include "clients/sync/filesystem/testing/workerfixture.h"
#include "plat/clock.h"
#include "qiv/gui/base/files/dirwatch.h"

namespace {

using Tyvo::SEntry;
using QivGuiBase::AnsiStr;

class ToDoTest : public TyvoTest::WorkerFixture {
 protected:
  void SetUp() override {
    QivPlat::ManualClock::Install();
    WorkerFixture::SetUp();
  }
  void TearDown() override {
    WorkerFixture::TearDown();
    QivPlat::ManualClock::Uninstall();
  }
  HRESULT Process(const SEntry& entry) {
    Tyvo::MonTransaction tx(engine_->GetMonitoringApplication(), engine_->GetWsContext(), nullptr);
    return Tyvo::ProcessToDoEntry(*worker_, stores_, &tx, entry);
  }
  SEntry RootRow() { return Row(rootId_.index); }
  // The place of the first line that starts with head, from the line at "from" on; npos when none.
  size_t LineAt(const std::string& head, size_t from = 0) const {
    const std::vector<std::string> lines = Lines();
    for (size_t i = from; i < lines.size(); ++i)
      if (lines[i].rfind(head, 0) == 0) return i;
    return std::string::npos;
  }
  size_t CallAt(const TyvoTest::CallRecord& record, const std::string& head, size_t from = 0) const {
    const std::vector<std::string> calls = record.Calls();
    for (size_t i = from; i < calls.size(); ++i)
      if (calls[i].rfind(head, 0) == 0) return i;
    return std::string::npos;
  }
  void Store(const SEntry& e) { ASSERT_EQ(store_->Update(Tyvo::kKeyFsid, e, ~0ull), S_OK); }
};

TEST_F(ToDoTest, ASavedDocumentIsUploadedAfterTwoSecondsOfSilenceAndItsStatesGoBlueThenClean) {
  SEntry doc = Document("saved.txt", "WS1", 0);
  StartThreads();
  Put(root_ + "/saved.txt", "the document as saved again, longer");
  worker_->RecordEvent(root_.c_str(), "saved.txt", QivGuiBase::DirectoryWatcher::ChangeModified);
  Tyvo::WorkerParts& parts = worker_->GetParts();
  QivPlat::ManualClock::AdvanceMilliseconds(1999);
  ASSERT_TRUE(SUCCEEDED(parts.FsEvents(*worker_, stores_)));
  EXPECT_EQ(Row(doc.fsid).todo, 0u);
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  ASSERT_TRUE(SUCCEEDED(parts.FsEvents(*worker_, stores_)));
  EXPECT_EQ(Row(doc.fsid).todo, static_cast<uint32_t>(Tyvo::TODO_FS_BLOB));

  // The to-do is picked; the folder is refreshed and the document marked for upload.
  ASSERT_TRUE(SUCCEEDED(Tyvo::SelectWork(*worker_, stores_, false)));
  SEntry row = Row(doc.fsid);
  EXPECT_EQ(row.todo, 0u);
  EXPECT_EQ(row.load, static_cast<uint32_t>(Tyvo::LOAD_UPLOAD));
  // The upload is handed out, carried out and its result taken.
  ASSERT_TRUE(SUCCEEDED(Tyvo::SelectWork(*worker_, stores_, false)));
  ASSERT_TRUE(AwaitResult({worker_->GetTransfers().Uploader(0)}));
  ASSERT_TRUE(SUCCEEDED(parts.CollectResults(*worker_, stores_)));
  row = Row(doc.fsid);
  EXPECT_EQ(row.load, 0u);
  EXPECT_EQ(row.todo, 0u);
  EXPECT_NE(CallAt(*ws_, "Upload WS1 "), std::string::npos);

  // The overlays: the document and its folder became blue (to-do, then upload), and clean once the
  // upload was done.
  const std::vector<std::string> calls = fs_->Calls();
  const std::vector<std::string> states(calls.begin() + static_cast<long>(CallAt(*fs_, "NotifyStates", 0)), calls.end());
  const auto blue = std::find(states.begin(), states.end(), "NotifyStates 0 2 0");
  ASSERT_NE(blue, states.end());
  EXPECT_NE(std::find(blue, states.end(), "NotifyStates 0 0 2"), states.end());

  // The road's trace lines in its order.
  const size_t event = LineAt("|work| EVENT     ");
  const size_t doing = LineAt("|work| >>doing>> ", event);
  const size_t sibling = LineAt("|work|           check every sibling as well", doing);
  const size_t up = LineAt("|work| up to     ", sibling);
  const size_t done = LineAt("|work| <<doing<< ", up);
  const size_t result = LineAt("|work| UP result ", done);
  EXPECT_NE(event, std::string::npos);
  EXPECT_NE(doing, std::string::npos);
  EXPECT_NE(sibling, std::string::npos);
  EXPECT_NE(up, std::string::npos);
  EXPECT_NE(done, std::string::npos);
  EXPECT_NE(result, std::string::npos);
}

}  // namespace
