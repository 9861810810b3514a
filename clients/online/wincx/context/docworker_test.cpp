// The document-management worker on the layer's manual clock (one worker per context, supervision on
// every tenth pass, a false answer suspends it, a detached worker ends within a pass) and the tracking
// state file of a document's folder.
#include "clients/online/wincx/context/docworker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/testing/threadends.h"
#include "plat/clock.h"
#include "plat/file.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using QivGuiBase::AnsiStr;
namespace fs = std::filesystem;

constexpr uint64_t kPassNs = 100ull * 1000000ull;

// Records the clock at each supervision; answers true until told otherwise.
struct Supervision final : CX::IDocSupervision {
  bool SuperviseActiveDocuments(CX::QrnUserContext&) override {
    std::lock_guard<std::mutex> hold(lock);
    times.push_back(QivPlat::MonotonicNanoseconds());
    return answer;
  }
  std::vector<uint64_t> Times() {
    std::lock_guard<std::mutex> hold(lock);
    return times;
  }
  void SetAnswer(bool value) {
    std::lock_guard<std::mutex> hold(lock);
    answer = value;
  }
  std::mutex lock;
  std::vector<uint64_t> times;
  bool answer = true;
};

class DocWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    QivPlat::ManualClock::Install();
    start_ = QivPlat::MonotonicNanoseconds();
    CX::SetDocSupervision(&supervision_);
    ended_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CX::UserContextMainWorker::SetEndEvent(ended_);
    cx_ = CX::QrnUserContext::Create(AnsiStr("http://127.0.0.1:9/"), AnsiStr("worker"));
    ASSERT_NE(cx_, nullptr);
  }
  void TearDown() override {
    if (cx_->GetMainWorker() != nullptr) {
      cx_->DetachMainWorker();
      QivPlat::ManualClock::AdvanceMilliseconds(100);
      WaitForSingleObject(ended_, INFINITE);
    }
    cx_->Release();
    // The worker's thread sets the end event just before it returns: the test waits for the
    // thread itself, which the process must not end under.
    threads_.WaitForAll();
    CX::UserContextMainWorker::SetEndEvent(nullptr);
    CloseHandle(ended_);
    CX::SetDocSupervision(nullptr);
    QivPlat::ManualClock::Uninstall();
  }
  // One pass: the worker sleeps, the clock moves by its 100 ms.
  void Pass() {
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::Advance(kPassNs);
  }
  std::vector<uint64_t> SupervisedPasses() {
    std::vector<uint64_t> passes;
    for (uint64_t t : supervision_.Times()) passes.push_back((t - start_) / kPassNs);
    return passes;
  }

  cxtest::NewThreads threads_;
  Supervision supervision_;
  HANDLE ended_ = nullptr;
  uint64_t start_ = 0;
  CX::QrnUserContext* cx_ = nullptr;
};

TEST_F(DocWorker, OneWorkerSupervisesEveryTenthPassUntilItIsToldNothingIsLeft) {
  cx_->ResumeDocManagement();
  CX::UserContextMainWorker* worker = cx_->GetMainWorker();
  ASSERT_NE(worker, nullptr);
  cx_->ResumeDocManagement();
  EXPECT_EQ(cx_->GetMainWorker(), worker);
  EXPECT_EQ(CX::UserContextMainWorker::CountLive(), 1);
  for (int i = 0; i < 19; ++i) Pass();
  // The worker is asleep after pass 19: the answer changes before pass 20 asks for it.
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  supervision_.SetAnswer(false);
  for (int i = 0; i < 16; ++i) Pass();
  // The first pass may have run before the resume: then the tenth is the first supervised.
  std::vector<uint64_t> passes = SupervisedPasses();
  if (!passes.empty() && passes.front() == 0) passes.erase(passes.begin());
  EXPECT_EQ(passes, (std::vector<uint64_t>{10, 20})) << "pass 20 answered false: nothing after it";
  EXPECT_TRUE(worker->IsSuspended());
  // Resumed, it supervises again on the next tenth pass.
  cx_->ResumeDocManagement();
  for (int i = 0; i < 10; ++i) Pass();
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  passes = SupervisedPasses();
  EXPECT_EQ(passes.back(), 40u);
}

TEST_F(DocWorker, ADetachedWorkerEndsWithinOnePassAndLetsTheContextGo) {
  cx_->ResumeDocManagement();
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  const ULONG held = cx_->AddRef() - 1;
  cx_->Release();
  cx_->DetachMainWorker();
  EXPECT_EQ(cx_->GetMainWorker(), nullptr);
  QivPlat::ManualClock::AdvanceMilliseconds(100);
  EXPECT_EQ(WaitForSingleObject(ended_, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(CX::UserContextMainWorker::CountLive(), 0);
  EXPECT_EQ(cx_->AddRef() - 1, held - 1) << "the worker's reference is gone";
  cx_->Release();
}

class TrackingState : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::TracedLines().clear();
    folder_ = fs::path(testing::TempDir()) / ("tracking_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = folder_ / ".tracking.json";
    cx_ = CX::QrnUserContext::Create(AnsiStr("http://127.0.0.1:9/"), AnsiStr("tracker"));
    ASSERT_NE(cx_, nullptr);
    transaction_ = std::make_unique<Monitoring::MonTransaction>(0, cx_->GetWsContext(), nullptr);
  }
  void TearDown() override {
    transaction_.reset();
    cx_->Release();
    fs::remove_all(folder_);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  void Write(const std::string& text) { std::ofstream(file_, std::ios::binary) << text; }
  std::string Read() {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  bool Check(int state, int64_t age = 0) {
    return cx_->CheckTrackingState(*transaction_, nullptr, AnsiStr(folder_.string().c_str()), state, age);
  }

  fs::path folder_, file_;
  CX::QrnUserContext* cx_ = nullptr;
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
};

TEST_F(TrackingState, ARunningStateOverwritesTheFileWithoutReadingIt) {
  Write("not json at all");
  EXPECT_TRUE(Check(1));
  EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"state\":\"NOT_STOPPED\"}");
  EXPECT_EQ(QivNatTest::CountTraced("tracking state invalid"), 0u);
  EXPECT_EQ(QivNatTest::CountTraced("|EXEC|           |loop|QOZ.?.?.?.?|added tracking state"), 1u);
}

TEST_F(TrackingState, AFinalStateAlreadyRecordedReturnsFalseAndLeavesTheFile) {
  const std::string recorded = "{\"state\": \"HAS_SUCCEEDED\", \"age\": 7}";
  Write(recorded);
  EXPECT_FALSE(Check(2, 9));
  EXPECT_EQ(Read(), recorded);
  EXPECT_EQ(QivNatTest::CountTraced("final tracking state present"), 1u);
  // Another recorded state is replaced by the final one, with its age.
  Write("{\"state\":\"NOT_STOPPED\"}");
  EXPECT_TRUE(Check(3, 9));
  EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"state\":\"HAS_FAILED\",\"age\":9}");
  EXPECT_EQ(QivNatTest::CountTraced("tracking has failed"), 1u);
  EXPECT_EQ(QivNatTest::CountTraced("tracking state present|{\"state\":\"NOT_STOPPED\"}"), 1u);
  // An unreadable file is reported and replaced.
  Write("[1,");
  EXPECT_TRUE(Check(2));
  EXPECT_EQ(QivNatTest::CountTraced("tracking state invalid|[1,"), 1u);
  EXPECT_FALSE(cx_->CheckTrackingState(*transaction_, nullptr, AnsiStr(""), 1, 0));
}

// The layer's form of a host path ("C:\\..."), as the entries hold their work files.
AnsiStr LayerPath(const fs::path& host) {
  std::string text = "C:" + host.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return AnsiStr(text.c_str());
}

HANDLE OpenForWriting(const fs::path& host) {
  const QivGuiBase::WideStr path(LayerPath(host));
  return CreateFileW(path.GetStr(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void WriteSome(HANDLE file) {
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "saved\n", 6, &written, nullptr));
}

class WorkFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(testing::TempDir()) / ("workfolders_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// A save written and closed is a change at once; a file still open for writing is one only once its
// writer has closed it, which the watch looks for again without a further change of the folder.
TEST_F(WorkFolders, AFileWrittenAndClosedIsAChangeAndOneStillOpenForWritingWaitsForItsClose) {
  CX::FolderWatches watches;
  ASSERT_NE(watches.Wake(), nullptr);
  EXPECT_FALSE(watches.TakeChange());
  watches.Set({LayerPath(folder_), LayerPath(folder_)});
  EXPECT_FALSE(watches.IsEmpty());
  HANDLE saved = OpenForWriting(folder_ / "report.docx");
  ASSERT_NE(saved, INVALID_HANDLE_VALUE);
  WriteSome(saved);
  CloseHandle(saved);
  ASSERT_EQ(WaitForSingleObject(watches.Wake(), INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(watches.TakeChange());
  EXPECT_EQ(watches.RecheckMs(), INFINITE);

  HANDLE held = OpenForWriting(folder_ / "held.docx");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  WriteSome(held);
  // Each change comes: once the held file's is taken, it is looked at again until it is closed.
  while (watches.RecheckMs() == INFINITE) {
    ASSERT_EQ(WaitForSingleObject(watches.Wake(), INFINITE), WAIT_OBJECT_0);
    watches.TakeChange();
  }
  EXPECT_FALSE(watches.TakeChange());
  CloseHandle(held);
  EXPECT_TRUE(watches.TakeChange());
  EXPECT_EQ(watches.RecheckMs(), INFINITE);
  // Watching no folder any more ends its watch.
  watches.Set({});
  EXPECT_TRUE(watches.IsEmpty());
}

// Records each supervision, notes the folder as the work folder of the context, and lets a test wait
// for a number of rounds.
struct NotingSupervision final : CX::IDocSupervision {
  bool SuperviseActiveDocuments(CX::QrnUserContext& cx) override {
    cx.NoteWorkFolders({folder});
    std::lock_guard<std::mutex> hold(lock);
    ++rounds;
    changed.notify_all();
    return true;
  }
  void WaitForRounds(int count) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return rounds >= count; });
  }
  AnsiStr folder;
  std::mutex lock;
  std::condition_variable changed;
  int rounds = 0;
};

// On the manual clock the period never comes again after the first round: the save in the noted
// folder wakes the next one.
TEST_F(DocWorker, ASaveInANotedWorkFolderWakesARoundBeforeThePeriod) {
  const fs::path folder = fs::path(testing::TempDir()) / ("docworker_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  NotingSupervision noting;
  noting.folder = LayerPath(folder);
  CX::SetDocSupervision(&noting);
  {
    std::lock_guard<std::mutex> hold(QivNatTest::TracedLinesLock());
    QivNatTest::TracedLines().clear();
  }
  QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
  cx_->ResumeDocManagement();
  for (int i = 0; i < 10; ++i) Pass();
  noting.WaitForRounds(1);
  // The watch is there once the worker has said so; a save before it would be the period's to find.
  for (bool watched = false; !watched; std::this_thread::yield()) {
    std::lock_guard<std::mutex> hold(QivNatTest::TracedLinesLock());
    for (const std::string& line : QivNatTest::TracedLines())
      watched = watched || line.find("|work folder watched|") != std::string::npos;
  }
  QivGuiTrace::TraceSetStrHandler(nullptr);
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  // Written and closed beside the folder, then put into place: no look for a writer's close is due
  // (that would wait on the manual clock).
  const fs::path beside = folder.string() + "_beside";
  fs::create_directories(beside);
  HANDLE saved = OpenForWriting(beside / "report.docx");
  ASSERT_NE(saved, INVALID_HANDLE_VALUE);
  WriteSome(saved);
  CloseHandle(saved);
  fs::rename(beside / "report.docx", folder / "report.docx");
  noting.WaitForRounds(2);
  fs::remove_all(beside);
  // The round runs before the worker waits again: advanced earlier, the clock would leave that wait
  // without an end and the detached worker asleep.
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  cx_->DetachMainWorker();
  QivPlat::ManualClock::AdvanceMilliseconds(100);
  WaitForSingleObject(ended_, INFINITE);
  CX::SetDocSupervision(&supervision_);
  fs::remove_all(folder);
}

}  // namespace
