// The reference counting and thread templates: identities, counts that go wrong, the loop on its own
// thread and on the caller's, and how the loop learns to stop.
#include "clients/sync/filesystem/async/iubase.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "plat/com.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"

namespace {

using Tyvo::IAsync;
using Tyvo::IUAsync;
using Tyvo::IUBase;

constexpr auto kFailureBound = std::chrono::seconds(60);

// What a test loop saw; outlives the loop object, which may end on its own thread.
struct Record {
  std::atomic<int> prepares{0};
  std::atomic<int> steps{0};
  std::atomic<int> finishes{0};
  std::atomic<int> modeTrue{0};
  std::atomic<int> modeFalse{0};
  std::atomic<HRESULT> apartment{E_FAIL};
  std::promise<void> firstStep;
  std::promise<void> destroyed;
  std::atomic<bool> firstStepSet{false};
};

class Loop : public IUAsync<IAsync> {
 public:
  Loop(const char* name, Record& record, HRESULT stepResult = S_OK, HRESULT finishResult = S_OK)
      : IUAsync<IAsync>(name), record_(record), stepResult_(stepResult), finishResult_(finishResult) {}
  ~Loop() override { record_.destroyed.set_value(); }

  LONG Count() const { return GetRefCount(); }
  void BreakCount(LONG value) { refs_ = value; }
  const volatile LONG* CountWord() const { return &refs_; }
  // Steps wait for this until it is set (or the loop is stopped).
  std::atomic<bool> hold{false};

 protected:
  HRESULT Prepare(bool mode) override {
    ++record_.prepares;
    (mode ? record_.modeTrue : record_.modeFalse)++;
    return S_OK;
  }
  HRESULT Step(bool) override {
    if (record_.steps++ == 0) {
      // A second apartment call of the same kind tells which apartment the thread is in.
      const HRESULT again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      record_.apartment = again;
      if (SUCCEEDED(again)) CoUninitialize();
      if (!record_.firstStepSet.exchange(true)) record_.firstStep.set_value();
    }
    while (hold.load() && IsRunning()) std::this_thread::yield();
    std::this_thread::yield();
    return stepResult_;
  }
  HRESULT Finish(bool, HRESULT result) override {
    ++record_.finishes;
    return SUCCEEDED(result) ? finishResult_ : result;
  }

 private:
  Record& record_;
  HRESULT stepResult_;
  HRESULT finishResult_;
};

// A linked object whose running check holds for a number of questions.
class Linked : public IUBase<IAsync> {
 public:
  explicit Linked(int alive) : alive_(alive) {}
  HRESULT STDMETHODCALLTYPE IsAlive() override { return asked_++ < alive_ ? S_OK : E_ABORT; }
  bool STDMETHODCALLTYPE IsCancelled() override { return false; }
  HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RunSync(IAsync*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RunOnce(IAsync*) override { return E_NOTIMPL; }
  LONG Count() const { return GetRefCount(); }
  int Asked() const { return asked_; }

 private:
  int alive_;
  int asked_ = 0;
};

bool Ready(std::future<void>& future) {
  return future.wait_for(kFailureBound) == std::future_status::ready;
}

// The kernel names of the process's threads.
std::string ThreadNames() {
  std::string names;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    names += line + "\n";
  }
  closedir(dir);
  return names;
}

TEST(IUBase, AnswersOnlyTheIdentityOfIUnknown) {
  Record record;
  auto* loop = new Loop("Test", record);
  void* object = nullptr;
  EXPECT_EQ(loop->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(object, static_cast<IUnknown*>(loop));
  EXPECT_EQ(loop->Count(), 2);
  static_cast<IUnknown*>(object)->Release();
  const IID others[] = {
      {0x00000001u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},  // IClassFactory
      {0x00020400u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},  // IDispatch
      {0x00000000u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x47}},
      {0u, 0u, 0u, {0, 0, 0, 0, 0, 0, 0, 0}}};
  for (const IID& other : others) {
    object = loop;
    EXPECT_EQ(loop->QueryInterface(other, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(loop->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(loop->Count(), 1);
  std::future<void> gone = record.destroyed.get_future();
  EXPECT_EQ(loop->Release(), 0u);
  EXPECT_TRUE(gone.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
}

std::string PointerText(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// The death tests fork, so the child reports the very address the parent computed.
TEST(IUBaseDeath, ACountThatGoesWrongEndsTheProcessWithTheBaseLibrarysText) {
  static Record record;
  static Loop* loop = new Loop("Test", record);
  const std::string count = PointerText(const_cast<const LONG*>(loop->CountWord()));
  loop->BreakCount(0);
  EXPECT_EXIT(loop->AddRef(), ::testing::KilledBySignal(SIGABRT),
              "^Reference::Link: " + count + ": Invalid reference count \\(1\\)\n");
  EXPECT_EXIT(loop->Release(), ::testing::KilledBySignal(SIGABRT),
              "^Reference::Unlink: " + count + ": Invalid reference count \\(-1\\)\n");
  loop->BreakCount(1);
  loop->Release();
}

TEST(IUAsync, StartTwiceStartsOneThreadAndStopEndsIt) {
  Record record;
  auto* loop = new Loop("Twice", record);
  loop->hold = true;
  std::future<void> first = record.firstStep.get_future();
  EXPECT_EQ(loop->Start(), S_OK);
  EXPECT_EQ(loop->Start(), S_OK);
  ASSERT_TRUE(Ready(first));
  EXPECT_EQ(loop->Count(), 2);  // the owner's and the thread's
  EXPECT_EQ(loop->IsAlive(), S_OK);
  EXPECT_EQ(loop->Stop(), S_OK);
  QivGuiBase::Thread* thread = loop;
  ASSERT_TRUE(QivGuiBase::Wait(1, &thread));
  EXPECT_EQ(record.prepares, 1);
  EXPECT_EQ(record.finishes, 1);
  EXPECT_EQ(record.modeTrue, 1);
  EXPECT_EQ(record.modeFalse, 0);
  EXPECT_FALSE(loop->IsRunning());
  EXPECT_EQ(loop->IsAlive(), E_ABORT);
  EXPECT_EQ(loop->GetLastResult(), S_OK);
  // The thread's body ran in a single-threaded apartment.
  EXPECT_EQ(record.apartment, S_FALSE);
  EXPECT_EQ(loop->Count(), 1);
  loop->Release();
}

TEST(IUAsync, ALoopEndsByItselfWhenItsOwnerLetsGoWithoutStop) {
  Record record;
  auto* loop = new Loop("Orphan", record);
  std::future<void> first = record.firstStep.get_future();
  std::future<void> gone = record.destroyed.get_future();
  ASSERT_EQ(loop->Start(), S_OK);
  // The object goes on its own thread, whose end the test waits for too: the base classes' parts are
  // destroyed after the derived one told of it, and must not run into the process's end.
  HANDLE thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), loop->GetHandle(), GetCurrentProcess(), &thread, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  ASSERT_TRUE(Ready(first));
  loop->Release();
  // The thread's reference is the last one: the loop sees it, finishes and takes the object along.
  ASSERT_TRUE(gone.wait_for(kFailureBound) == std::future_status::ready);
  EXPECT_EQ(record.finishes, 1);
  EXPECT_EQ(WaitForSingleObject(thread, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(thread);
}

TEST(IUAsync, AThreadNamedAfterTheWorkerShowsTheKernelsCutOfTheName) {
  Record record;
  auto* loop = new Loop("UserContextSyncWorker", record);
  loop->hold = true;
  std::future<void> first = record.firstStep.get_future();
  ASSERT_EQ(loop->Start(), S_OK);
  ASSERT_TRUE(Ready(first));
  const std::string names = ThreadNames();
  loop->Stop();
  QivGuiBase::Thread* thread = loop;
  ASSERT_TRUE(QivGuiBase::Wait(1, &thread));
  loop->Release();
  EXPECT_NE(names.find("\nUserContextSync\n"), std::string::npos) << names;
}

TEST(IUAsync, AFailedStepEndsTheLoopWithItsResult) {
  Record record;
  auto* loop = new Loop("Failing", record, E_OUTOFMEMORY);
  ASSERT_EQ(loop->Start(), S_OK);
  std::future<void> first = record.firstStep.get_future();
  ASSERT_TRUE(Ready(first));
  QivGuiBase::Thread* thread = loop;
  ASSERT_TRUE(QivGuiBase::Wait(1, &thread));
  EXPECT_EQ(record.steps, 1);
  EXPECT_EQ(loop->GetLastResult(), E_OUTOFMEMORY);
  EXPECT_FALSE(loop->IsRunning());
  loop->Release();
}

TEST(IUAsync, RunSyncEndsOnceTheLinkedObjectStopsBeingAlive) {
  struct Case {
    int alive;
    int steps;
  } cases[] = {{0, 0}, {1, 1}, {5, 5}};
  for (const Case& c : cases) {
    Record record;
    auto* loop = new Loop("Sync", record, S_OK, S_FALSE);
    auto* linked = new Linked(c.alive);
    EXPECT_EQ(loop->RunSync(linked), S_FALSE) << c.alive;
    EXPECT_EQ(record.steps, c.steps) << c.alive;
    EXPECT_EQ(linked->Asked(), c.alive + 1);
    EXPECT_EQ(record.modeFalse, 1);
    EXPECT_EQ(record.modeTrue, 0);
    // Nothing of the run stays behind: the flag, the linked object and the run's reference are gone.
    EXPECT_FALSE(loop->IsRunning());
    EXPECT_EQ(linked->Count(), 1);
    EXPECT_EQ(loop->Count(), 1);
    EXPECT_EQ(loop->GetLastResult(), S_FALSE);
    linked->Release();
    loop->Release();
  }
}

TEST(IUAsync, RunOnceRunsOneStepWithoutPrepareOrFinish) {
  Record record;
  auto* loop = new Loop("Once", record, static_cast<HRESULT>(0x00000007));
  auto* linked = new Linked(100);
  EXPECT_EQ(loop->RunOnce(linked), static_cast<HRESULT>(0x00000007));
  EXPECT_EQ(record.steps, 1);
  EXPECT_EQ(record.prepares, 0);
  EXPECT_EQ(record.finishes, 0);
  EXPECT_EQ(linked->Count(), 1);
  EXPECT_EQ(loop->GetLastResult(), static_cast<HRESULT>(0x00000007));
  linked->Release();
  loop->Release();
}

TEST(IUAsync, StartDropsTheLinkedObjectOfAnEarlierRun) {
  // A linked object stays with the loop only for the run that gave it.
  Record record;
  auto* loop = new Loop("Restart", record);
  auto* linked = new Linked(0);
  loop->RunSync(linked);
  EXPECT_EQ(linked->Count(), 1);
  loop->hold = true;
  std::future<void> first = record.firstStep.get_future();
  ASSERT_EQ(loop->Start(), S_OK);
  ASSERT_TRUE(Ready(first));
  EXPECT_EQ(loop->IsAlive(), S_OK);
  EXPECT_EQ(linked->Asked(), 1);
  loop->Stop();
  QivGuiBase::Thread* thread = loop;
  ASSERT_TRUE(QivGuiBase::Wait(1, &thread));
  linked->Release();
  loop->Release();
}

// A loop whose thread lingers after its body, until the test lets it go: the owner's Start then
// meets a run that is still active.
class LingeringLoop : public Loop {
 public:
  using Loop::Loop;
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::promise<void> bodyDone;
  std::atomic<int> runs{0};
  ~LingeringLoop() override { CloseHandle(release); }

 protected:
  void Execute() override {
    Loop::Execute();
    if (runs++ == 0) bodyDone.set_value();
    WaitForSingleObject(release, INFINITE);
  }
};

TEST(IUAsync, AStartThatFindsNoThreadLeavesTheLoopStoppedAndCanBeRepeated) {
  Record record;
  auto* loop = new LingeringLoop("Linger", record);
  std::future<void> done = loop->bodyDone.get_future();
  ASSERT_EQ(loop->Start(), S_OK);
  loop->Stop();
  ASSERT_TRUE(done.wait_for(kFailureBound) == std::future_status::ready);
  // The earlier run's thread is still there: no new one can be made.
  EXPECT_TRUE(FAILED(loop->Start()));
  EXPECT_FALSE(loop->IsRunning());
  EXPECT_EQ(loop->Count(), 1);
  SetEvent(loop->release);
  QivGuiBase::Thread* thread = loop;
  ASSERT_TRUE(QivGuiBase::Wait(1, &thread));
  // Once it is gone, Start starts again rather than answering S_OK for a thread that is not there.
  ASSERT_EQ(loop->Start(), S_OK);
  loop->Stop();
  ASSERT_TRUE(QivGuiBase::Wait(1, &thread));
  EXPECT_EQ(record.prepares, 2);
  EXPECT_EQ(loop->runs, 2);
  loop->Release();
}

}  // namespace
