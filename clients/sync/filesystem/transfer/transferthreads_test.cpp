// The transfer threads over real files, the store and the workspace in memory: the worker's steps
// (selection, collection, cancelling) run on the test's thread, the transfers on the ten threads.
#include "clients/sync/filesystem/loader/transferthreads.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/select/selection.h"
#include "clients/sync/filesystem/testing/workerfixture.h"

namespace {

using Tyvo::ContextLoaderSync;
using Tyvo::ContextWorkerSync;
using QivGuiBase::AnsiStr;
using Tyvo::SEntry;

class TransferTest : public TyvoTest::WorkerFixture {
 protected:
  Tyvo::TransferThreads& Threads() { return worker_->GetTransfers(); }
  ContextLoaderSync* Up(unsigned i) { return Threads().Uploader(i); }
  ContextLoaderSync* Down(unsigned i) { return Threads().Downloader(i); }
  HRESULT Select() { return Tyvo::SelectWork(*worker_, stores_, false); }
  HRESULT Collect() { return Threads().CollectResults(*worker_, stores_); }
};

TEST_F(TransferTest, AnAssignToAThreadWhoseResultWaitsStartsNothingUntilTheResultIsTaken) {
  StartThreads();
  SEntry a = Document("a.txt", "WA", Tyvo::LOAD_UPLOAD);
  SEntry b = Document("b.txt", "WB", Tyvo::LOAD_UPLOAD);
  int workable = 0, blocked = 0, loads = 2;
  ContextLoaderSync* thread = Up(0);
  ASSERT_GE(thread->PrepareUpload(nullptr, stores_.db, stores_.fs, rootId_.index, a, workable, blocked), 0);
  thread->Assign(a);
  ASSERT_TRUE(AwaitResult({thread}));
  thread->Assign(b);
  Tyvo::FsSyncId held;
  EXPECT_TRUE(thread->IsBusy(held));
  EXPECT_EQ(held.index, b.fsid);
  EXPECT_TRUE(thread->HasResult());
  // Taking the result frees the thread; the entry assigned meanwhile went with it.
  Tyvo::DBXOps batch(engine_);
  AnsiStr folder;
  SEntry out;
  thread->TakeUploadResult(nullptr, batch, stores_.db, stores_.fs, rootId_.index, folder, out, workable, blocked, loads);
  EXPECT_FALSE(thread->IsBusy(held));
  EXPECT_STREQ(out.wsid, "WA");
  EXPECT_EQ(loads, 1);
  SEntry c = Document("c.txt", "WC", Tyvo::LOAD_UPLOAD);
  ASSERT_GE(thread->PrepareUpload(nullptr, stores_.db, stores_.fs, rootId_.index, c, workable, blocked), 0);
  thread->Assign(c);
  ASSERT_TRUE(AwaitResult({thread}));
  // The transfers in the order they ran: b never started.
  std::vector<std::string> uploads;
  for (const std::string& call : ws_->Calls())
    if (call.rfind("Upload ", 0) == 0) uploads.push_back(call.substr(0, 9));
  EXPECT_EQ(uploads, (std::vector<std::string>{"Upload WA", "Upload WC"}));
}

TEST_F(TransferTest, AFailedPreparationSendsNothingReportsFailedFSAndRecordsTheErrorState) {
  StartThreads();
  SEntry a = Document("a.txt", "WA", Tyvo::LOAD_UPLOAD);
  fs_->FailNext("PrepareUpload", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), Tyvo::RED_BLOCKING,
                "the document cannot be read");
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(AwaitResult({Up(0)}));
  EXPECT_EQ(CountLines("|load| failed FS "), 1u);
  EXPECT_EQ(CountCalls(*ws_, "Upload "), 0u);
  ASSERT_GE(Collect(), 0);
  EXPECT_EQ(CountLines("|work| UP result "), 1u);
  const SEntry row = Row(a.fsid);
  EXPECT_EQ(row.red, Tyvo::RED_BLOCKING);
  EXPECT_STREQ(row.note, "the document cannot be read");
  EXPECT_EQ(row.load, Tyvo::LOAD_UPLOAD);
  EXPECT_FALSE(Up(0)->HasResult());
}

TEST_F(TransferTest, ALocalModificationDuringADownloadRecordsNothingAndGivesNoFolder) {
  StartThreads();
  SEntry d = Document("d.txt", "WD", Tyvo::LOAD_DOWNLOAD);
  ws_->HoldTransfers();
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(ws_->AwaitHeld(1));
  Put(root_ + "/d.txt", "changed here while the server's content came");
  ws_->ReleaseTransfers();
  ASSERT_TRUE(AwaitResult({Down(0)}));
  ASSERT_GE(Collect(), 0);
  EXPECT_EQ(CountLines("|load|           local modification during download seen"), 1u);
  EXPECT_EQ(CountLines("|work| DN result "), 0u);
  const SEntry row = Row(d.fsid);
  EXPECT_EQ(row.load, Tyvo::LOAD_DOWNLOAD);
  EXPECT_EQ(row.red, 0);
  EXPECT_EQ(Read(root_ + "/d.txt"), "changed here while the server's content came");
  // The content that was not installed is gone.
  EXPECT_EQ(Shell("ls '" + Path("ws") + "'"), "");
}

TEST_F(TransferTest, ACancelledUploadThatSucceededReportsCancelledAndEndsRetrying) {
  StartThreads();
  SEntry a = Document("a.txt", "WA", Tyvo::LOAD_UPLOAD);
  ws_->HoldTransfers();
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(ws_->AwaitHeld(1));
  // The store sees the mark and ends its wait; the content still goes through.
  Up(0)->Cancel();
  ASSERT_TRUE(AwaitResult({Up(0)}));
  EXPECT_EQ(ws_->Get("WA").content, "local bytes");
  EXPECT_EQ(CountLines("|load| cancelled " + std::string(a.GetNameLogStr().GetStr())), 1u);
  ASSERT_GE(Collect(), 0);
  const SEntry row = Row(a.fsid);
  EXPECT_EQ(row.red, Tyvo::RED_RETRYING);
  EXPECT_EQ(row.load, Tyvo::LOAD_UPLOAD);
  EXPECT_EQ(row.wsblobsize, 0);
}

TEST_F(TransferTest, AFileChangedWhileItGoesUpKeepsItsUploadWithoutErrorAndTheNextSendsTheLastContent) {
  StartThreads();
  const SEntry a = Document("a.txt", "WA", Tyvo::LOAD_UPLOAD);
  ws_->HoldTransfers();
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(ws_->AwaitHeld(1));
  const std::string last = "the last content, written while the first one went up";
  Put(root_ + "/a.txt", last);
  ws_->ReleaseTransfers();
  ASSERT_TRUE(AwaitResult({Up(0)}));
  EXPECT_EQ(CountLines("|load| failed WS " + std::string(a.GetNameLogStr().GetStr())), 1u);
  // Neither the first content nor a mix reached the server.
  EXPECT_EQ(ws_->Get("WA").content, "server bytes of a.txt");
  ASSERT_GE(Collect(), 0);
  SEntry row = Row(a.fsid);
  EXPECT_EQ(row.redseenat, 0);
  EXPECT_EQ(row.load, Tyvo::LOAD_UPLOAD);
  ASSERT_EQ(row.red, 0) << row.note.GetStr();
  EXPECT_EQ(worker_->GetCounter(ContextWorkerSync::BLOCKED_RED), 0);

  // The upload is still pending: the next selection sends the file as it is now.
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(AwaitResult({Up(0)}));
  ASSERT_GE(Collect(), 0);
  EXPECT_EQ(ws_->Get("WA").content, last);
  row = Row(a.fsid);
  EXPECT_EQ(row.red, 0);
  EXPECT_EQ(row.load, 0u);
  EXPECT_EQ(row.wsblobsize, static_cast<int64_t>(last.size()));
}

TEST_F(TransferTest, APendingBlobDropsTheItemWithoutResult) {
  StartThreads();
  SEntry d = Document("d.txt", "WD", Tyvo::LOAD_DOWNLOAD, "", true, "local bytes", "hash-d");
  client_->SetBlobAnswer(static_cast<HRESULT>(0x8000000AL), "", "");
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(AwaitIdle(Down(0)));
  EXPECT_FALSE(Down(0)->HasResult());
  EXPECT_EQ(CountCalls(*ws_, "Download "), 0u);
  EXPECT_EQ(CountLines("|load| work todo "), 0u);
  EXPECT_EQ(Row(d.fsid).load, Tyvo::LOAD_DOWNLOAD);
}

TEST_F(TransferTest, AFailingPeerInstallsNothingKeepsTheLoadAndTheNextDownloadGoesToTheServer) {
  StartThreads();
  SEntry d = Document("d.txt", "WD", Tyvo::LOAD_DOWNLOAD, "", true, "local bytes", "hash-d");
  client_->SetBlobAnswer(S_OK, "peer-7", "lan-text");
  ws_->SetLanFailure(true);
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(AwaitLine("|load| LAN error "));
  ASSERT_TRUE(AwaitIdle(Down(0)));
  EXPECT_FALSE(Down(0)->HasResult());
  ASSERT_GE(Collect(), 0);
  EXPECT_EQ(Read(root_ + "/d.txt"), "local bytes");
  EXPECT_EQ(Row(d.fsid).load, Tyvo::LOAD_DOWNLOAD);
  EXPECT_EQ(Row(d.fsid).red, 0);

  // Selected again: the peer is passed over.
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(AwaitResult({Down(0)}));
  ASSERT_GE(Collect(), 0);
  std::vector<std::string> downloads;
  for (const std::string& call : ws_->Calls())
    if (call.rfind("Download ", 0) == 0) downloads.push_back(call);
  EXPECT_EQ(downloads, (std::vector<std::string>{"Download WD peer-7", "Download WD "}));
  EXPECT_EQ(Read(root_ + "/d.txt"), "server bytes of d.txt");
  Tyvo::EntryList rows;
  ASSERT_EQ(RowsOf("WD", rows).GetCount(), 1u);
  EXPECT_EQ(rows[0].load, 0u);
}

// The download has no flag of its own for an unreachable server: the store fails it. The local
// file stays as it was, the entry keeps its download, and the next pick after the server answers
// again brings the content.
TEST_F(TransferTest, ADownloadThatFindsTheServerUnreachableChangesNoFileAndIsNotTakenAsDone) {
  StartThreads();
  SEntry d = Document("d.txt", "WD", Tyvo::LOAD_DOWNLOAD);
  ws_->SetUnreachable(true);
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(AwaitResult({Down(0)}));
  ASSERT_GE(Collect(), 0);
  EXPECT_EQ(Read(root_ + "/d.txt"), "local bytes");
  SEntry row = Row(d.fsid);
  EXPECT_EQ(row.load, Tyvo::LOAD_DOWNLOAD);
  EXPECT_EQ(row.red, Tyvo::RED_BLOCKING);
  EXPECT_STREQ(row.note, "the server cannot be reached");

  // The server answers again; the worker's unsee pass lets the red pass pick the entry.
  ws_->SetUnreachable(false);
  row.redseenat = 0;
  Store(row);
  ASSERT_EQ(Tyvo::SelectWork(*worker_, stores_, true), 1);
  ASSERT_TRUE(AwaitResult({Down(0)}));
  ASSERT_GE(Collect(), 0);
  EXPECT_EQ(Read(root_ + "/d.txt"), "server bytes of d.txt");
  Tyvo::EntryList rows;
  ASSERT_EQ(RowsOf("WD", rows).GetCount(), 1u);
  EXPECT_EQ(rows[0].load, 0u);
  EXPECT_EQ(rows[0].red, 0);
}

TEST_F(TransferTest, ADownloadIsCopiedToTheOtherPlacesButNotOverAnUploadPending) {
  StartThreads();
  Folder("f1", "WF1");
  Folder("f2", "WF2");
  Folder("f3", "WF3");
  SEntry here = Document("x.txt", "WX", Tyvo::LOAD_DOWNLOAD);
  const SEntry places[] = {Document("x.txt", "WX", 0, "f1", true, "old one"),
                           Document("x.txt", "WX", 0, "f2", true, "old two")};
  const SEntry pending = Document("x.txt", "WX", Tyvo::LOAD_UPLOAD, "f3", true, "edited, waiting to go up");
  Down(0)->Assign(here);
  ASSERT_TRUE(AwaitResult({Down(0)}));
  ASSERT_GE(Collect(), 0);
  EXPECT_EQ(CountLines("|work| DN result "), 1u);
  EXPECT_EQ(CountLines("|work|           download has other locations"), 1u);
  EXPECT_EQ(CountLines("|WK|copytarget "), 2u);
  EXPECT_EQ(CountLines("|WK|uplpending " + std::string(pending.GetNameLogStr().GetStr())), 1u);
  EXPECT_EQ(CountLines("|work| BLOB >>>> "), 2u);
  EXPECT_EQ(CountLines("|work| BLOB <<<< "), 2u);
  EXPECT_EQ(Read(root_ + "/x.txt"), "server bytes of x.txt");
  EXPECT_EQ(Read(root_ + "/f3/x.txt"), "edited, waiting to go up");
  EXPECT_EQ(Row(pending.fsid).load, Tyvo::LOAD_UPLOAD);
  // Each copy made a new file: its row follows the new id.
  const char* const paths[] = {"/f1/x.txt", "/f2/x.txt"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(Read(root_ + paths[i]), "server bytes of x.txt");
    Tyvo::FsSyncId now;
    ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_ + paths[i], now));
    EXPECT_TRUE(now.index != places[i].fsid || now.createdAt != places[i].fscreatedat);
    const SEntry row = Row(now.index);
    EXPECT_STREQ(row.wsid, "WX");
    EXPECT_EQ(row.red, 0);
    EXPECT_EQ(row.fsblobsize, static_cast<int64_t>(std::string("server bytes of x.txt").size()));
    EXPECT_EQ(row.fsidparent, places[i].fsidparent);
  }
  // No row stayed behind under an old id.
  Tyvo::EntryList rows;
  EXPECT_EQ(RowsOf("WX", rows).GetCount(), 4u);
}

TEST_F(TransferTest, AnUploadWithoutSourcePathEndsWithItsResultLineAndNoCopy) {
  StartThreads();
  Folder("f1", "WF1");
  // A hidden name: the store's path lookup says leave it, so nothing is passed on.
  SEntry hidden = Document(".x.txt", "WX", Tyvo::LOAD_UPLOAD);
  Document(".x.txt", "WX", 0, "f1", true, "the other place");
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(AwaitResult({Up(0)}));
  ASSERT_GE(Collect(), 0);
  EXPECT_EQ(CountLines("|work| UP result "), 1u);
  EXPECT_EQ(CountLines("|WK|copytarget "), 0u);
  EXPECT_EQ(CountLines("|work| BLOB >>>> "), 0u);
  EXPECT_EQ(CountLines("|work|           upload"), 0u);
  EXPECT_EQ(Read(root_ + "/f1/.x.txt"), "the other place");
  EXPECT_EQ(CountCalls(*ws_, "Upload "), 0u);
  (void)hidden;
}

TEST_F(TransferTest, ASuccessfulUploadFromOnePlaceIsFinalizedAlone) {
  StartThreads();
  SEntry a = Document("a.txt", "WA", Tyvo::LOAD_UPLOAD);
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(AwaitResult({Up(0)}));
  ASSERT_GE(Collect(), 0);
  EXPECT_EQ(CountLines("|work|           " + std::string(Row(a.fsid).GetNameLogStr().GetStr()) +
                       " upload from single location finalized"),
            1u);
  EXPECT_EQ(ws_->Get("WA").content, "local bytes");
  const SEntry row = Row(a.fsid);
  EXPECT_EQ(row.load, 0u);
  EXPECT_EQ(row.wsblobsize, 11);
  EXPECT_EQ(worker_->GetCounter(ContextWorkerSync::LOADS), -1);
}

TEST_F(TransferTest, CancellingBelowAFolderStopsItsDownloadsAndItsUploadsOnlyWhenAsked) {
  StartThreads();
  SEntry folder = Folder("f", "WF");
  Document("one.txt", "W1D", Tyvo::LOAD_DOWNLOAD, "f");
  Document("two.txt", "W2D", Tyvo::LOAD_DOWNLOAD, "f");
  Document("up.txt", "WUP", Tyvo::LOAD_UPLOAD, "f");
  Document("outside.txt", "WOUT", Tyvo::LOAD_DOWNLOAD);
  ws_->HoldTransfers();
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(ws_->AwaitHeld(4));
  Monitoring::MonTransaction tx(worker_->GetMonitoringApplication(), engine_->GetWsContext(), nullptr);
  Tyvo::Vector<Tyvo::FsSyncId, 200> below;
  EXPECT_EQ(Threads().CancelUploadsBelow(*worker_, &tx, stores_.db, folder, below, false), 0u);
  EXPECT_EQ(Threads().CancelDownloadsBelow(*worker_, &tx, stores_.db, folder, below), 2u);
  EXPECT_EQ(CountLines("|work|           " + std::string(folder.GetNameLogStr().GetStr()) + " 2 downloaders cancelled"),
            1u);
  EXPECT_EQ(CountLines("|work| BUSY dnld-path "), 2u);
  EXPECT_EQ(CountLines("|work| BUSY upld-path "), 1u);
  EXPECT_FALSE(Up(0)->IsCancelled());
  // The two downloads leave the hold cancelled; the others wait for the release.
  ASSERT_TRUE(ws_->AwaitHeld(2));
  ws_->ReleaseTransfers();
  ASSERT_TRUE(AwaitResult({Up(0), Down(0), Down(1), Down(2)}));
  EXPECT_EQ(CountLines("|load| cancelled "), 2u);
  EXPECT_EQ(CountLines("|load| succeeded "), 2u);
  EXPECT_EQ(ws_->Get("WUP").content, "local bytes");
}

TEST_F(TransferTest, AtTheEndTheThreadsThatTransferredWriteTheirStatistics) {
  StartThreads();
  Document("a.txt", "WA", Tyvo::LOAD_UPLOAD);
  Document("d.txt", "WD", Tyvo::LOAD_DOWNLOAD);
  ASSERT_EQ(Select(), 1);
  ASSERT_TRUE(AwaitResult({Up(0), Down(0)}));
  ASSERT_GE(Collect(), 0);
  Threads().End();
  EXPECT_EQ(Up(0), nullptr);
  EXPECT_EQ(Down(4), nullptr);
  EXPECT_EQ(CountLines("|load|      up-1 [sec = "), 1u);
  EXPECT_EQ(CountLines("|load|    down-1 [sec = "), 1u);
  EXPECT_EQ(CountLines("|load|    "), 2u);
  for (const std::string& line : Lines())
    if (line.rfind("|load|      up-1", 0) == 0) {
      EXPECT_NE(line.find("count =      1], [size =          11]"), std::string::npos) << line;
    }
}

TEST_F(TransferTest, PicksCancelsAndResultsInTurnsEndWithEveryTransferSettled) {
  StartThreads();
  std::vector<SEntry> entries;
  for (int i = 0; i < 16; ++i) {
    const std::string name = "s" + std::to_string(i) + ".txt";
    entries.push_back(Document(name, "WS" + std::to_string(i), i % 2 == 0 ? Tyvo::LOAD_UPLOAD : Tyvo::LOAD_DOWNLOAD));
  }
  ws_->SetTransferSteps(50);
  std::mt19937 random(91);
  for (int round = 0; round < 400; ++round) {
    // Blue and red passes in turn: a cancelled item is retried by the red pass.
    ASSERT_GE(Tyvo::SelectWork(*worker_, stores_, round % 3 == 2), 0);
    if (round < 40) {
      for (unsigned i = 0; i < Tyvo::TransferThreads::kPerKind; ++i) {
        if (random() % 4 == 0) Up(i)->Cancel();
        if (random() % 4 == 0) Down(i)->Cancel();
      }
    }
    ASSERT_GE(Collect(), 0);
    uint32_t pending = 0;
    ASSERT_EQ(store_->CountLoad(pending), S_OK);
    if (pending == 0 && round >= 40) break;
  }
  // Let every thread finish its item and the last results in.
  for (int round = 0; round < 2000; ++round) {
    uint32_t pending = 0;
    ASSERT_EQ(store_->CountLoad(pending), S_OK);
    if (pending == 0) break;
    ASSERT_GE(Tyvo::SelectWork(*worker_, stores_, true), 0);
    ASSERT_GE(Collect(), 0);
  }
  uint32_t pending = 0;
  ASSERT_EQ(store_->CountLoad(pending), S_OK);
  EXPECT_EQ(pending, 0u);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    Tyvo::EntryList rows;
    ASSERT_EQ(RowsOf(("WS" + std::to_string(i)).c_str(), rows).GetCount(), 1u);
    EXPECT_EQ(rows[0].red, 0);
    if (i % 2 == 0) EXPECT_EQ(ws_->Get("WS" + std::to_string(i)).content, "local bytes");
    else EXPECT_EQ(Read(root_ + "/s" + std::to_string(i) + ".txt"), "server bytes of s" + std::to_string(i) + ".txt");
  }
}

}  // namespace
