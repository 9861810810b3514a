/*
 * Checks the thread-local storage calls: allocating an index, storing and reading one pointer per
 * thread under it, and freeing it. Values are small integers dressed as pointers, to be compared
 * and not dereferenced. The tests with more than one thread collect their results in shared
 * variables and check them in the main thread after the join. Indexes are process-wide, so each
 * test frees the ones it allocates.
 */
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat/error.h"
#include "plat/sync.h"

namespace {

void* Ptr(uintptr_t value) { return reinterpret_cast<void*>(value); }

TEST(Tls, ValuesArePerThread) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  ASSERT_TRUE(TlsSetValue(index, Ptr(1)));
  std::vector<std::thread> threads;
  // Plain ints rather than bool, because vector<bool> packs its elements together and threads
  // writing neighbours would race.
  std::vector<int> ok(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Null can also be a stored value, so the last error has to tell an empty slot from a failed
      // call.
      bool fresh = TlsGetValue(index) == nullptr && GetLastError() == ERROR_SUCCESS;
      TlsSetValue(index, Ptr(100 + i));
      std::this_thread::yield();
      ok[i] = fresh && TlsGetValue(index) == Ptr(100 + i);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(ok[i]) << i;
  EXPECT_EQ(TlsGetValue(index), Ptr(1));
  EXPECT_TRUE(TlsFree(index));
}

TEST(Tls, GetValueClearsTheLastErrorOnSuccess) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  TlsSetValue(index, Ptr(7));
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(TlsGetValue(index), Ptr(7));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  TlsFree(index);
}

TEST(Tls, BadIndexesFailWithInvalidParameter) {
  SetLastError(0);
  EXPECT_EQ(TlsGetValue(5000), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_FALSE(TlsSetValue(TLS_OUT_OF_INDEXES, Ptr(1)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DWORD index = TlsAlloc();
  ASSERT_TRUE(TlsFree(index));
  SetLastError(0);
  EXPECT_FALSE(TlsFree(index));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A thread that stored a value under an index must read null once the index has been freed and
// handed out again, although nobody visited that thread.
TEST(Tls, ReusedIndexReadsNullInEveryThread) {
  DWORD index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  ASSERT_TRUE(TlsSetValue(index, Ptr(11)));

  std::mutex m;
  std::condition_variable cv;
  int stage = 0;
  // Starts non-null, so the final check passes only if the other thread really read null.
  void* seenAfterReuse = Ptr(1);
  std::thread other([&] {
    TlsSetValue(index, Ptr(22));
    {
      std::unique_lock<std::mutex> lock(m);
      stage = 1;
      cv.notify_all();
      // The predicate is checked under the lock, so a stage change before the wait begins is not
      // missed.
      cv.wait(lock, [&] { return stage == 2; });
    }
    seenAfterReuse = TlsGetValue(index);
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return stage == 1; });
  }
  ASSERT_TRUE(TlsFree(index));
  DWORD again = TlsAlloc();
  ASSERT_EQ(again, index);  // the lowest free index comes back
  EXPECT_EQ(TlsGetValue(again), nullptr);
  {
    std::lock_guard<std::mutex> lock(m);
    stage = 2;
    cv.notify_all();
  }
  other.join();
  EXPECT_EQ(seenAfterReuse, nullptr);
  TlsFree(again);
}

TEST(Tls, ExhaustionFailsWithNoMoreItems) {
  std::vector<DWORD> taken;
  for (;;) {
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) break;
    taken.push_back(index);
    ASSERT_LT(taken.size(), 100000u);
  }
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_GE(taken.size(), 1088u);
  // Adding 1 keeps the value for index 0 from being null and gives each slot a different one.
  for (DWORD index : taken) EXPECT_TRUE(TlsSetValue(index, Ptr(index + 1)));
  for (DWORD index : taken) EXPECT_EQ(TlsGetValue(index), Ptr(index + 1));
  // With all the other indexes taken, the one just freed is the sole candidate.
  ASSERT_TRUE(TlsFree(taken[10]));
  EXPECT_EQ(TlsAlloc(), taken[10]);
  for (DWORD index : taken) TlsFree(index);
}

// Thread-exit code (a thread_local's destructor) still reads and writes its slots.
TEST(Tls, WorksFromThreadLocalDestructors) {
  // Static, since a local struct's destructor and a lambda without captures cannot use the test's
  // automatic variables.
  static DWORD index;
  static void* seen;
  static BOOL setOk;
  index = TlsAlloc();
  ASSERT_NE(index, TLS_OUT_OF_INDEXES);
  seen = nullptr;
  setOk = FALSE;
  struct AtExit {
    ~AtExit() {
      seen = TlsGetValue(index);
      setOk = TlsSetValue(index, Ptr(99));
    }
  };
  std::thread t([] {
    // Passing this declaration constructs the object and schedules its destructor for thread exit,
    // after 42 has been stored.
    thread_local AtExit atExit;
    (void)&atExit;
    TlsSetValue(index, Ptr(42));
  });
  t.join();
  EXPECT_EQ(seen, Ptr(42));
  EXPECT_TRUE(setOk);
  TlsFree(index);
}

}  // namespace
