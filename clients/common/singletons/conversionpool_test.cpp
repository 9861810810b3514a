// The scheduled conversions of the pool: nothing to do gives no handle; PowerPoint conversions run one
// at a time while others pass them; a queued handle taken back never runs; a running one loses its
// result; conversions of one source wait for each other; shutdown takes back and ends everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/common/singletons/conversionjobs.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/kro/base/KroBase.h"
#include "plat/sync.h"

namespace {

using CXCommon::ConversionOutcome;
using CXCommon::ConversionPool;
using CXCommon::ConversionPoolHandle;
using QivGuiBase::AnsiStr;

// Counts across the jobs of one test: how many PowerPoint conversions run at once, at most.
struct JobBoard {
  // Raised on entry to a PowerPoint conversion and lowered before it returns; powerPointMost keeps
  // the highest value this one reached.
  std::atomic<int> powerPointNow{0};
  std::atomic<int> powerPointMost{0};
};

// A conversion that signals when it begins and waits for its gate to open; it may leave a real file.
class GatedJob final : public CXCommon::ConversionJob {
 public:
  // The source pointer is kept, not copied, so it must outlive the job; the tests pass string
  // literals.
  GatedJob(JobBoard& board, bool powerPoint, const char* source, HRESULT check = S_OK)
      : board_(board), powerPoint_(powerPoint), source_(source), check_(check) {
    // Both events are manual-reset and start unsignalled. Once set they stay set, so waiting twice
    // is harmless, and a gate opened before Convert reaches it still lets the job through.
    entered_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gate_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  HRESULT Check() override { return check_; }
  HRESULT Convert(ConversionOutcome& outcome) override {
    // Counted before the gate, so Converted() tells whether a conversion ever began, not whether
    // it ended.
    converted_.fetch_add(1);
    if (powerPoint_) {
      // fetch_add returns the value before the addition, hence the + 1 to count this conversion
      // too.
      const int now = board_.powerPointNow.fetch_add(1) + 1;
      int most = board_.powerPointMost.load();
      // A failed exchange reloads most, and the loop ends once the stored maximum is at least now.
      // With now 2 and most 1 it stores 2; if another thread has stored 2 meanwhile, nothing is
      // left to do.
      while (now > most && !board_.powerPointMost.compare_exchange_weak(most, now)) {
      }
    }
    // Set after the counting, so a test back from AwaitEntered finds the counters already raised.
    SetEvent(entered_);
    WaitForSingleObject(gate_, INFINITE);
    // Lowered before Convert returns. Later than that, the next PowerPoint conversion could
    // already have begun and the maximum would show 2 without any real overlap.
    if (powerPoint_) board_.powerPointNow.fetch_sub(1);
    // Read only behind the gate, so MakeFile may follow scheduling but must come before Open; the
    // event orders the plain bool between the two threads.
    if (makeFile_) {
      AnsiStr path;
      if (KroBase::CreateScratchFile(path, AnsiStr(source_), AnsiStr("pdf")) != S_OK) return E_FAIL;
      outcome.path = path;
      // The job's own copy of the path: closing a handle empties the path in its outcome, and a
      // test still needs the name to see that the file is gone.
      produced_ = path;
      outcome.kind = ConversionOutcome::kPdf;
    }
    return S_OK;
  }
  bool IsPowerPoint() const override { return powerPoint_; }
  AnsiStr GetSourceLockName() const override { return AnsiStr(source_); }

  void Open() { SetEvent(gate_); }
  void AwaitEntered() { WaitForSingleObject(entered_, INFINITE); }
  // A zero timeout only polls, so it can show that a job has not begun without blocking the test.
  bool HasEntered() { return WaitForSingleObject(entered_, 0) == WAIT_OBJECT_0; }
  int Converted() const { return converted_.load(); }
  void MakeFile() { makeFile_ = true; }
  // Read once the conversion has ended.
  AnsiStr Produced() const { return produced_; }

 protected:
  ~GatedJob() override {
    CloseHandle(entered_);
    CloseHandle(gate_);
  }

 private:
  JobBoard& board_;
  bool powerPoint_;
  const char* source_;
  HRESULT check_;
  bool makeFile_ = false;
  AnsiStr produced_;
  HANDLE entered_;
  HANDLE gate_;
  std::atomic<int> converted_{0};
};

// The test holds one reference on the job and one on the handle until Finish gives both back.
struct Scheduled {
  GatedJob* job = nullptr;
  ConversionPoolHandle* handle = nullptr;
};

Scheduled Schedule(ConversionPool& pool, JobBoard& board, bool powerPoint, const char* source) {
  Scheduled scheduled;
  scheduled.job = new GatedJob(board, powerPoint, source);
  EXPECT_EQ(pool.ScheduleConversion(scheduled.job, &scheduled.handle), S_OK);
  EXPECT_NE(scheduled.handle, nullptr);
  return scheduled;
}

// The gate opens before the wait, which would otherwise never return for a running job. Opening it
// again is harmless. Neither pointer may be used after this call, so tests read the job's counters
// first.
void Finish(Scheduled& scheduled) {
  scheduled.job->Open();
  if (scheduled.handle != nullptr) {
    scheduled.handle->Wait();
    scheduled.handle->Release();
  }
  scheduled.job->Release();
}

TEST(ConversionPoolSchedule, NothingToConvertGivesOneAndNoHandle) {
  ConversionPool pool(2);
  JobBoard board;
  auto* job = new GatedJob(board, false, "a.txt", S_FALSE);
  // A non-null start value, never dereferenced, so that the null found below must have been
  // written by the call.
  ConversionPoolHandle* handle = reinterpret_cast<ConversionPoolHandle*>(&board);
  EXPECT_EQ(pool.ScheduleConversion(job, &handle), S_FALSE);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(pool.GetRunningCount() + pool.GetQueuedCount(), 0u);
  EXPECT_EQ(job->Converted(), 0);
  job->Release();
}

TEST(ConversionPoolSchedule, PowerPointRunsOneAtATimeAndAWordJobBehindMayPass) {
  // Two threads: the first PowerPoint conversion and a Word one fill them; the second PowerPoint one
  // and a second Word one wait. When the Word one ends the queue's head is PowerPoint while
  // PowerPoint runs, so the Word one behind it starts first.
  ConversionPool pool(2);
  JobBoard board;
  Scheduled first = Schedule(pool, board, true, "one.pptx");
  // Without this wait the first conversion might not yet be inside Convert when the next ones are
  // scheduled.
  first.job->AwaitEntered();
  Scheduled word = Schedule(pool, board, false, "one.docx");
  word.job->AwaitEntered();
  Scheduled second = Schedule(pool, board, true, "two.pptx");
  Scheduled wordBehind = Schedule(pool, board, false, "two.docx");
  EXPECT_EQ(pool.GetQueuedCount(), 2u);
  Finish(word);
  // Blocks until the later Word job has begun, so the check after it looks at the queue once the
  // passing has happened.
  wordBehind.job->AwaitEntered();
  EXPECT_FALSE(second.job->HasEntered());
  EXPECT_EQ(pool.GetQueuedCount(), 1u);
  // Ends the only running PowerPoint conversion; wordBehind still holds one of the two threads and
  // second takes the other.
  Finish(first);
  second.job->AwaitEntered();
  Finish(second);
  Finish(wordBehind);
  EXPECT_EQ(board.powerPointMost.load(), 1);
}

TEST(ConversionPoolSchedule, TwoPowerPointJobsWithThreadsToSpareStillRunOneAfterTheOther) {
  // Three jobs on four threads: a lack of threads cannot be the reason the second PowerPoint job
  // waits.
  ConversionPool pool(4);
  JobBoard board;
  Scheduled first = Schedule(pool, board, true, "one.pptx");
  first.job->AwaitEntered();
  Scheduled second = Schedule(pool, board, true, "two.pptx");
  Scheduled word = Schedule(pool, board, false, "three.docx");
  word.job->AwaitEntered();
  EXPECT_EQ(pool.GetQueuedCount(), 1u);
  EXPECT_FALSE(second.job->HasEntered());
  Finish(first);
  // Its gate may open before it has begun; the event stays set, so it passes straight through.
  Finish(second);
  Finish(word);
  EXPECT_EQ(board.powerPointMost.load(), 1);
  EXPECT_EQ(pool.GetRunningCount(), 0u);
}

TEST(ConversionPoolClose, AQueuedHandleTakenBackNeverRuns) {
  ConversionPool pool(1);
  JobBoard board;
  Scheduled running = Schedule(pool, board, false, "a.docx");
  running.job->AwaitEntered();
  Scheduled queued = Schedule(pool, board, false, "b.docx");
  pool.Close(queued.handle);
  // Returns although the job's gate was never opened: taking the handle back already ended it,
  // with S_FALSE and no path.
  const ConversionOutcome outcome = queued.handle->Wait();
  EXPECT_EQ(outcome.result, S_FALSE);
  EXPECT_EQ(outcome.path.GetLen(), 0u);
  EXPECT_EQ(pool.GetQueuedCount(), 0u);
  Finish(running);
  // Checked after the running job ended, when the freed thread would have picked this one up, and
  // before Finish drops the reference.
  EXPECT_EQ(queued.job->Converted(), 0);
  Finish(queued);
}

TEST(ConversionPoolClose, ARunningHandleClosedLosesItsResult) {
  ConversionPool pool(2);
  JobBoard board;
  Scheduled kept = Schedule(pool, board, false, "kept");
  Scheduled closed = Schedule(pool, board, false, "closed");
  kept.job->MakeFile();
  closed.job->MakeFile();
  kept.job->AwaitEntered();
  closed.job->AwaitEntered();
  // Closed between entering and the gate, so the file does not exist yet and has to be removed
  // when the conversion delivers it.
  pool.Close(closed.handle);
  kept.job->Open();
  closed.job->Open();
  const ConversionOutcome keptOutcome = kept.handle->Wait();
  const ConversionOutcome closedOutcome = closed.handle->Wait();
  ASSERT_EQ(keptOutcome.result, S_OK);
  ASSERT_NE(keptOutcome.path.GetLen(), 0u);
  EXPECT_TRUE(QivGuiBase::File(keptOutcome.path).Exists());
  // Closing a running conversion leaves its result at S_OK; only the path and the file are taken
  // away.
  EXPECT_EQ(closedOutcome.result, S_OK);
  EXPECT_EQ(closedOutcome.path.GetLen(), 0u);
  // Shows that a file was really made, so its absence below means removal.
  ASSERT_NE(closed.job->Produced().GetLen(), 0u);
  EXPECT_FALSE(QivGuiBase::File(closed.job->Produced()).Exists());
  // The pool leaves a kept result in place, so the test cleans it up.
  QivGuiBase::File(keptOutcome.path).Remove(true);
  Finish(kept);
  Finish(closed);
}

TEST(ConversionPoolClose, AFinishedHandleClosedLosesItsFileAtOnce) {
  ConversionPool pool(1);
  JobBoard board;
  Scheduled done = Schedule(pool, board, false, "finished");
  done.job->MakeFile();
  done.job->Open();
  const ConversionOutcome before = done.handle->Wait();
  ASSERT_EQ(before.result, S_OK);
  // The file must be there before the close, or its absence afterwards would prove nothing.
  ASSERT_TRUE(QivGuiBase::File(before.path).Exists());
  pool.Close(done.handle);
  EXPECT_FALSE(QivGuiBase::File(before.path).Exists());
  // Waiting again on an ended handle returns its current outcome, now without a path; the earlier
  // copy still names the file.
  EXPECT_EQ(done.handle->Wait().path.GetLen(), 0u);
  Finish(done);
}

TEST(ConversionPoolClose, ASecondConversionOfOneSourceWaitsAndClosedBeforeItBeganIsCancelled) {
  ConversionPool pool(2);
  JobBoard board;
  Scheduled first = Schedule(pool, board, false, "same.docx");
  first.job->AwaitEntered();
  Scheduled second = Schedule(pool, board, false, "same.docx");
  // The second thread runs and waits for the source lock; its handle is started.
  EXPECT_EQ(pool.GetRunningCount(), 2u);
  // Waiting for a source lock takes up a thread, so this job counts as running, unlike a second
  // PowerPoint job, which stays in the queue.
  EXPECT_EQ(pool.GetQueuedCount(), 0u);
  // Must come before the first gate opens, while the second job still waits for the lock.
  pool.Close(second.handle);
  first.job->Open();
  const ConversionOutcome outcome = second.handle->Wait();
  // A handle closed after its thread started but before converting ends with this error, where one
  // taken out of the queue gives S_FALSE.
  EXPECT_EQ(outcome.result, HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_EQ(second.job->Converted(), 0);
  Finish(first);
  Finish(second);
}

TEST(ConversionPoolShutdown, TakesBackQueuedEndsRunningAndRefusesMore) {
  ConversionPool pool(1);
  JobBoard board;
  Scheduled running = Schedule(pool, board, false, "a.docx");
  running.job->MakeFile();
  running.job->AwaitEntered();
  Scheduled queued = Schedule(pool, board, false, "b.docx");
  // The running conversion may only end once shutdown waits for it.
  std::thread opener([&] { running.job->Open(); });
  pool.Stop();
  opener.join();
  EXPECT_EQ(pool.GetRunningCount(), 0u);
  EXPECT_EQ(pool.GetQueuedCount(), 0u);
  EXPECT_EQ(queued.handle->Wait().result, S_FALSE);
  EXPECT_EQ(queued.job->Converted(), 0);
  EXPECT_EQ(running.handle->Wait().path.GetLen(), 0u);
  ASSERT_NE(running.job->Produced().GetLen(), 0u);
  EXPECT_FALSE(QivGuiBase::File(running.job->Produced()).Exists()) << "the closed conversion's file is removed";
  auto* late = new GatedJob(board, false, "c.docx");
  ConversionPoolHandle* handle = nullptr;
  EXPECT_EQ(pool.ScheduleConversion(late, &handle), E_FAIL);
  EXPECT_EQ(handle, nullptr);
  // The refused job has no handle and never ran, so the test's own reference is all there is to
  // give back.
  late->Release();
  Finish(running);
  Finish(queued);
}

// The Office side, counted: which application made each export, how many began and ended.
struct OfficeBoard {
  // The overrides below take it, as they may run on Office threads; tests read the board without
  // it only after Stop has ended those threads or where none was started.
  std::mutex lock;
  std::vector<int> exportedBy;
  int started = 0;
  int ended = 0;
  HRESULT startResult = S_OK;
};

class CountingOfficeThread final : public CXCommon::ConversionOfficeToolThread {
 public:
  CountingOfficeThread(ConversionPool& pool, uint32_t index, OfficeBoard& board)
      : ConversionOfficeToolThread(pool, "Counting", index), board_(board) {}

 protected:
  HRESULT StartApplication() override {
    std::lock_guard<std::mutex> hold(board_.lock);
    // Numbers application starts from 1, not thread objects. A failing start is counted too,
    // because the number is taken before the result is returned.
    application_ = ++board_.started;
    return board_.startResult;
  }
  HRESULT ExportDocument(CXCommon::OfficeConversionRequest&) override {
    std::lock_guard<std::mutex> hold(board_.lock);
    board_.exportedBy.push_back(application_);
    return S_OK;
  }
  void EndApplication() override {
    std::lock_guard<std::mutex> hold(board_.lock);
    ++board_.ended;
  }

 private:
  OfficeBoard& board_;
  int application_ = 0;
};

class CountingMaker final : public CXCommon::IOfficeThreadMaker {
 public:
  explicit CountingMaker(OfficeBoard& board) : board_(board) {}
  CXCommon::ConversionOfficeToolThread* MakeOfficeThread(ConversionPool& pool, uint32_t index) override {
    return new CountingOfficeThread(pool, index, board_);
  }

 private:
  OfficeBoard& board_;
};

TEST(ConversionPoolOffice, TheHundredAndFirstExportIsMadeByANewApplication) {
  ConversionPool pool(2);
  OfficeBoard board;
  CountingMaker maker(board);
  pool.SetOfficeThreadMaker(&maker);
  // Each call returns its export's result before the next begins, so one application can serve
  // them in turn.
  for (int n = 0; n < 101; ++n)
    ASSERT_EQ(pool.ConvertWithOffice(0, AnsiStr("a.docx"), AnsiStr("a.pdf"), 0, 0), S_OK) << n;
  pool.Stop();
  ASSERT_EQ(board.exportedBy.size(), 101u);
  // The end is exclusive: indexes 0 to 99 were made by application 1, and index 100, the 101st
  // export, by application 2.
  EXPECT_EQ(std::count(board.exportedBy.begin(), board.exportedBy.begin() + 100, 1), 100);
  EXPECT_EQ(board.exportedBy[100], 2);
  EXPECT_EQ(board.started, 2);
  EXPECT_EQ(board.ended, 2) << "shutdown ends every Office thread";
  EXPECT_EQ(pool.GetOfficeThreadCount(), 0u);
}

TEST(ConversionPoolOffice, AnApplicationThatCannotBeginFailsItsRequestAndTheNextGetsANewOne) {
  ConversionPool pool(2);
  OfficeBoard board;
  board.startResult = E_ACCESSDENIED;
  CountingMaker maker(board);
  pool.SetOfficeThreadMaker(&maker);
  EXPECT_EQ(pool.ConvertWithOffice(1, AnsiStr("a.xlsx"), AnsiStr("a.pdf"), 0, 0), E_ACCESSDENIED);
  // The same error again, with two starts counted below, shows that the failed application was not
  // reused.
  EXPECT_EQ(pool.ConvertWithOffice(1, AnsiStr("a.xlsx"), AnsiStr("a.pdf"), 0, 0), E_ACCESSDENIED);
  pool.Stop();
  EXPECT_EQ(board.started, 2);
  EXPECT_EQ(board.ended, 0) << "an application never begun is not ended";
  EXPECT_TRUE(board.exportedBy.empty());
  EXPECT_EQ(pool.GetOfficeThreadCount(), 0u);
}

TEST(ConversionPoolOffice, WithoutAMakerOrOnceStoppedNoThreadIsThere) {
  ConversionPool pool(2);
  EXPECT_EQ(pool.ConvertWithOffice(0, AnsiStr("a.docx"), AnsiStr("a.pdf"), 0, 0), E_OUTOFMEMORY);
  OfficeBoard board;
  CountingMaker maker(board);
  pool.SetOfficeThreadMaker(&maker);
  // Indexes 0 to 3 are valid, so 4 is the first one refused. A maker is set by now, so the index
  // alone causes the error.
  EXPECT_EQ(pool.ConvertWithOffice(4, AnsiStr("a.docx"), AnsiStr("a.pdf"), 0, 0), E_INVALIDARG);
  pool.Stop();
  // The maker is still set and the index valid; the stopped pool is what refuses.
  EXPECT_EQ(pool.ConvertWithOffice(0, AnsiStr("a.docx"), AnsiStr("a.pdf"), 0, 0), E_OUTOFMEMORY);
  EXPECT_EQ(board.started, 0);
}

// A conversion that exports through the pool's Office threads.
class OfficeJob final : public CXCommon::ConversionJob {
 public:
  explicit OfficeJob(ConversionPool& pool) : pool_(pool) {}
  HRESULT Check() override { return S_OK; }
  HRESULT Convert(ConversionOutcome&) override {
    // Runs on a conversion thread and holds it until the export returns, so the pool is not idle
    // during the export.
    return pool_.ConvertWithOffice(2, AnsiStr("a.pptx"), AnsiStr("a.pdf"), 0, 0);
  }
  AnsiStr GetSourceLockName() const override { return AnsiStr("a.pptx"); }

 private:
  ConversionPool& pool_;
};

TEST(ConversionPoolOffice, TheApplicationsEndWhenThePoolFallsIdle) {
  ConversionPool pool(2);
  OfficeBoard board;
  CountingMaker maker(board);
  pool.SetOfficeThreadMaker(&maker);
  // Each round's only conversion leaves the pool idle, so the second round has to start a new
  // application: one started and ended after round 1, two after round 2.
  for (int round = 1; round <= 2; ++round) {
    auto* job = new OfficeJob(pool);
    ConversionPoolHandle* handle = nullptr;
    ASSERT_EQ(pool.ScheduleConversion(job, &handle), S_OK);
    // The counts below are read right after this wait, so the test relies on the applications
    // having ended before it returns.
    EXPECT_EQ(handle->Wait().result, S_OK);
    handle->Release();
    job->Release();
    // Taken because the pool has not been stopped. It is released at the end of each round, as the
    // next round's StartApplication needs it.
    std::lock_guard<std::mutex> hold(board.lock);
    EXPECT_EQ(board.ended, round);
    EXPECT_EQ(board.started, round);
  }
  EXPECT_EQ(pool.GetOfficeThreadCount(), 0u);
}

}  // namespace
