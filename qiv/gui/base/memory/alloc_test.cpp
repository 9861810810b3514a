// The particle allocator: size classes, thread lists and pools, block growth, give-back of whole
// blocks, lists, the spin-count option and the switch that turns particle management off.
#include "qiv/gui/base/memory/alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/error.h"
#include "qiv/gui/base/memory/particles_internal.h"
#include "qiv/gui/base/memory/sanitizer.h"
#include "qiv/gui/base/diagnostics/tracehook_internal.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

// Runs body on a thread of its own, which starts with empty lists and gives them back when it ends.
template <class Body>
void OnFreshThread(Body body) {
  std::thread thread(body);
  thread.join();
}

std::vector<std::string> g_traced;
bool g_tracedOutsideBaseCategory = false;
bool RecordTrace(const QivGuiTrace::Internal::PendingTraceLine& line) {
  g_traced.push_back(line.text);
  if (line.category != 0x1000 || line.level != 1) g_tracedOutsideBaseCategory = true;
  return true;
}

struct TraceCapture {
  TraceCapture() {
    g_traced.clear();
    g_tracedOutsideBaseCategory = false;
    previous = QivGuiTrace::Internal::SetPendingLineHandler(&RecordTrace);
  }
  ~TraceCapture() { QivGuiTrace::Internal::SetPendingLineHandler(previous); }
  QivGuiTrace::Internal::PendingLineHandler previous;
};

TEST(ParticleSizes, RequestsMapToTheirClassOrToTheHeap) {
  struct Case {
    size_t size;
    unsigned sizeClass;  // 0: the C heap
  };
  const Case cases[] = {{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}, {1017, 128}, {1024, 128}, {1025, 0}, {4096, 0}};
  for (const Case& c : cases) {
    void* block = AllocParticle(c.size);
    ASSERT_NE(block, nullptr) << c.size;
    EXPECT_EQ(ParticleDiagClassOfSize(c.size), c.sizeClass) << c.size;
    EXPECT_EQ(ParticleDiagPoolOf(block), c.sizeClass) << c.size;
    if (c.size > 0) memset(block, 0x5A, c.size);
    FreeParticle(c.size, block);
  }
}

TEST(ParticleSizes, OneAndEightShareAClass) {
  void* one = AllocParticle(1);
  void* eight = AllocParticle(8);
  EXPECT_EQ(ParticleDiagPoolOf(one), 1u);
  EXPECT_EQ(ParticleDiagPoolOf(eight), 1u);
  // A particle freed as 1 byte is handed out again for 8 bytes: the same list.
  FreeParticle(1, one);
  void* again = AllocParticle(8);
  EXPECT_EQ(again, one);
  FreeParticle(8, again);
  FreeParticle(8, eight);
}

TEST(ParticleLists, FreeingBeyondTheLimitKeepsOneBatchAndGivesTheRestToThePool) {
  constexpr size_t kBlocks = 65537;
  std::vector<void*> blocks(kBlocks);
  OnFreshThread([&] {
    for (void*& block : blocks) block = AllocParticle(8);
  });
  long listCount = -2;
  size_t poolBefore = 0, poolAfter = 0;
  OnFreshThread([&] {
    ASSERT_EQ(ParticleDiagThreadListCount(1), -1) << "a fresh thread has no cache yet";
    void* first = blocks[0];
    FreeParticle(8, first);  // creates the cache with an empty list, then frees onto it
    ASSERT_EQ(ParticleDiagThreadListCount(1), 1);
    poolBefore = ParticleDiagPoolFreeCount(1);
    for (size_t i = 1; i < kBlocks; ++i) FreeParticle(8, blocks[i]);
    listCount = ParticleDiagThreadListCount(1);
    poolAfter = ParticleDiagPoolFreeCount(1);
  });
  EXPECT_EQ(listCount, 512);
  EXPECT_EQ(poolAfter - poolBefore, 65025u);
}

TEST(ParticleLists, ARefillFetchesOneBatchFromThePool) {
  struct Case {
    size_t size;
    unsigned sizeClass;
    long batch;
  };
  const Case cases[] = {{8, 1, 512}, {24, 3, 170}, {512, 64, 8}, {1024, 128, 4}};
  for (const Case& c : cases) {
    long after = -2;
    OnFreshThread([&] {
      void* block = AllocParticle(c.size);
      after = ParticleDiagThreadListCount(c.sizeClass);
      FreeParticle(c.size, block);
    });
    EXPECT_EQ(after, c.batch - 1) << c.size;
  }
}

TEST(ParticleBlocks, BlocksGrowPerClassUpToOneMebibyte) {
  // Class 128 (1,024 bytes): enough particles for thirteen blocks.
  std::vector<void*> taken;
  OnFreshThread([&] {
    while (ParticleDiagBlockCount(128) < 13) taken.push_back(AllocParticle(1024));
    for (void* block : taken) FreeParticle(1024, block);
  });
  const uint32_t expectedBytes[13] = {16384,  16384,  32768,  32768,  65536,  65536,  131072,
                                      131072, 262144, 262144, 524288, 524288, 1048576};
  for (unsigned age = 0; age < 13; ++age) {
    uint32_t bytes = 0, particles = 0;
    ASSERT_TRUE(ParticleDiagBlock(128, age, &bytes, &particles)) << age;
    EXPECT_EQ(bytes, expectedBytes[age]) << age;
    EXPECT_EQ(particles, expectedBytes[age] / 1024) << age;
  }
  uint32_t bytes = 0, particles = 0;
  ASSERT_TRUE(ParticleDiagBlock(128, 12, &bytes, &particles));
  EXPECT_EQ(particles, 1024u);
}

TEST(ParticleBlocks, TheFirstBlockHoldsAsManyWholeParticlesAsFitInSixteenKibibytes) {
  struct Case {
    size_t size;
    unsigned sizeClass;
    uint32_t particles;
  };
  const Case cases[] = {{8, 1, 2048}, {24, 3, 682}, {1000, 125, 16}};
  for (const Case& c : cases) {
    void* block = AllocParticle(c.size);
    uint32_t bytes = 0, particles = 0;
    ASSERT_TRUE(ParticleDiagBlock(c.sizeClass, 0, &bytes, &particles)) << c.size;
    EXPECT_EQ(particles, c.particles) << c.size;
    EXPECT_EQ(bytes, c.particles * 8 * c.sizeClass) << c.size;
    FreeParticle(c.size, block);
  }
}

TEST(ParticleBlocks, FreeParticlesReturnsWholeBlocksAndKeepsOnesInUse) {
  // Class 90 (720 bytes) is not used elsewhere in this program.
  constexpr size_t kSize = 720;
  constexpr unsigned kClass = 90;
  void* kept = nullptr;
  OnFreshThread([&] {
    std::vector<void*> taken;
    while (ParticleDiagBlockCount(kClass) < 4) taken.push_back(AllocParticle(kSize));
    kept = taken.back();  // lives in the newest block
    taken.pop_back();
    for (void* block : taken) FreeParticle(kSize, block);
  });
  ASSERT_EQ(ParticleDiagBlockCount(kClass), 4u);
  TraceCapture capture;
  EXPECT_TRUE(FreeParticles());
  EXPECT_EQ(ParticleDiagBlockCount(kClass), 1u);
  EXPECT_EQ(ParticleDiagPoolOf(kept), kClass);
  // Every particle of the surviving block but the kept one is still to be had.
  uint32_t bytes = 0, particles = 0;
  ASSERT_TRUE(ParticleDiagBlock(kClass, 0, &bytes, &particles));
  EXPECT_EQ(ParticleDiagPoolFreeCount(kClass), particles - 1u);
  ASSERT_FALSE(g_traced.empty());
  EXPECT_EQ(g_traced.back().rfind("ParticleManager::FreeBlocks: ", 0), 0u) << g_traced.back();
  OnFreshThread([&] { FreeParticle(kSize, kept); });
  EXPECT_TRUE(FreeParticles());
  EXPECT_EQ(ParticleDiagBlockCount(kClass), 0u);
  // Nothing whole is left in the class.
  EXPECT_EQ(ParticleDiagPoolFreeCount(kClass), 0u);
}

TEST(ParticleBlocks, CheckParticlesTracesEveryPool) {
  TraceCapture capture;
  EXPECT_TRUE(CheckParticles());
  ASSERT_EQ(g_traced.size(), 128u);
  EXPECT_EQ(g_traced.front(), "ParticleManager::CheckBlocks: 0000/0128 size 0008");
  EXPECT_EQ(g_traced.back(), "ParticleManager::CheckBlocks: 0127/0128 size 1024");
  EXPECT_FALSE(g_tracedOutsideBaseCategory) << "base library lines are category 0x1000, level 1";
}

// Exit handlers that run after the particle cache of their thread was released.
std::atomic<bool> g_hadOwnCache{true};
std::atomic<long> g_poolChange{-1};
std::atomic<unsigned> g_lateAllocClass{0};
void* g_lateBlock = nullptr;

void AfterCacheRelease() {
  g_hadOwnCache = ParticleDiagHasOwnCache();
  const size_t before = ParticleDiagPoolFreeCount(4);
  FreeParticle(32, g_lateBlock);
  g_poolChange = static_cast<long>(ParticleDiagPoolFreeCount(4)) - static_cast<long>(before);
  // Still served, from the shared fallback cache.
  g_lateAllocClass = ParticleDiagPoolOf(AllocParticle(32));
}

TEST(ParticleThreads, AfterTheCacheIsReleasedFreesGiveNothingBack) {
  OnFreshThread([] {
    g_lateBlock = AllocParticle(32);
    ASSERT_TRUE(SetThreadExitHandler(&AfterCacheRelease, -1006));
  });
  EXPECT_FALSE(g_hadOwnCache);
  EXPECT_EQ(g_poolChange, 0);
  EXPECT_EQ(g_lateAllocClass, 4u);
}

// Many threads without a cache of their own share the fallback cache at once.
constexpr int kSharingThreads = 8;
constexpr int kSharedAllocs = 2000;
std::vector<void*> g_fromFallback[kSharingThreads];
std::atomic<int> g_sharingIndex{0};

void AllocFromFallback() {
  std::vector<void*>& mine = g_fromFallback[g_sharingIndex++];
  for (int i = 0; i < kSharedAllocs; ++i) {
    void* block = AllocParticle(16);
    memset(block, 0x33, 16);
    mine.push_back(block);
  }
}

TEST(ParticleThreads, ThreadsSharingTheFallbackNeverGetTheSameParticle) {
  for (auto& list : g_fromFallback) list.reserve(kSharedAllocs);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSharingThreads; ++i)
    threads.emplace_back([] { ASSERT_TRUE(SetThreadExitHandler(&AllocFromFallback, -2000)); });
  for (std::thread& t : threads) t.join();
  std::set<void*> distinct;
  for (auto& list : g_fromFallback) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kSharedAllocs));
    distinct.insert(list.begin(), list.end());
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kSharingThreads * kSharedAllocs));
}

TEST(ParticleThreads, TheLastErrorSurvivesCreatingACache) {
  DWORD seen = 0;
  OnFreshThread([&] {
    SetLastError(4711);
    void* block = AllocParticle(40);
    FreeParticle(40, block);
    seen = GetLastError();
  });
  EXPECT_EQ(seen, 4711u);
}

TEST(ParticleThreads, ParticlesFreedByAThreadAreReusedAfterItEnds) {
  void* block = nullptr;
  OnFreshThread([&] { block = AllocParticle(48); });
  OnFreshThread([&] { FreeParticle(48, block); });
  // The second thread's list went to the pool, in front of it.
  size_t poolCount = ParticleDiagPoolFreeCount(6);
  EXPECT_GT(poolCount, 0u);
  void* again = nullptr;
  OnFreshThread([&] {
    void* first = AllocParticle(48);
    again = first;
    FreeParticle(48, first);
  });
  EXPECT_EQ(ParticleDiagPoolOf(again), 6u);
}

// Four threads allocate blocks of every size class in batches, hand them to the next thread, which
// frees them, and allocate again, several rounds over. While the blocks live, no two of them may be
// the same particle and each keeps what its owner wrote; when the threads are gone, every particle
// of the classes is back on its pool's list once (nothing lost, nothing listed twice).
constexpr int kBatchThreads = 4;

// Blocks per class and thread: a few batches, and for some classes beyond what a thread list holds,
// so that giving back happens as well.
size_t BlocksOfClass(unsigned sizeClass) {
  const size_t size = 8 * sizeClass;
  const size_t batch = 4096 / size;
  const size_t limit = 524288 / size;
  for (unsigned big : {1u, 2u, 3u, 13u, 64u, 100u, 128u})
    if (sizeClass == big) return limit + batch + 7;
  return 3 * batch + 5;
}

struct Owned {
  void* block;
  size_t size;
  uint64_t tag;
};

uint64_t TagOf(int thread, unsigned sizeClass, size_t index, int round) {
  return (uint64_t{static_cast<unsigned>(thread)} << 56) | (uint64_t{sizeClass} << 40) | (uint64_t{static_cast<unsigned>(round)} << 32) |
         index;
}

// The tag goes into the block's first and last eight bytes (one place for 8-byte blocks).
void Stamp(const Owned& owned) {
  memcpy(owned.block, &owned.tag, sizeof owned.tag);
  memcpy(static_cast<char*>(owned.block) + owned.size - sizeof owned.tag, &owned.tag, sizeof owned.tag);
}

bool Intact(const Owned& owned) {
  uint64_t first = 0, last = 0;
  memcpy(&first, owned.block, sizeof first);
  memcpy(&last, static_cast<const char*>(owned.block) + owned.size - sizeof last, sizeof last);
  return first == owned.tag && last == owned.tag;
}

TEST(ParticleThreads, FourThreadsMoveBatchesOfEveryClassBetweenThemWithoutLossOrDoubles) {
  size_t freeBefore[129], particlesBefore[129];
  auto particlesOf = [](unsigned sizeClass) {
    size_t total = 0;
    for (unsigned age = 0; age < ParticleDiagBlockCount(sizeClass); ++age) {
      uint32_t bytes = 0, particles = 0;
      if (ParticleDiagBlock(sizeClass, age, &bytes, &particles)) total += particles;
    }
    return total;
  };
  for (unsigned k = 1; k <= 128; ++k) {
    freeBefore[k] = ParticleDiagPoolFreeCount(k);
    particlesBefore[k] = particlesOf(k);
  }

  constexpr int kRounds = 3;
  std::vector<Owned> owned[kBatchThreads];
  std::atomic<int> arrived{0};
  // All threads wait for each other between the steps; the main thread checks in between.
  std::atomic<int> step{0};
  auto barrier = [&](int thread, int& mine) {
    ++mine;
    if (arrived.fetch_add(1) + 1 == kBatchThreads * mine) step.store(mine);
    while (step.load() < mine) std::this_thread::yield();
    (void)thread;
  };
  std::atomic<int> checked{0};
  std::vector<std::string> problems;
  auto check = [&](int round) {
    std::vector<void*> all;
    for (const auto& list : owned) {
      for (const Owned& o : list) {
        if (!Intact(o) && problems.size() < 10) problems.push_back("block changed in round " + std::to_string(round));
        all.push_back(o.block);
      }
    }
    std::sort(all.begin(), all.end());
    if (std::adjacent_find(all.begin(), all.end()) != all.end())
      problems.push_back("a particle handed out twice in round " + std::to_string(round));
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kBatchThreads; ++t) {
    threads.emplace_back([&, t] {
      int mine = 0;
      for (int round = 0; round < kRounds; ++round) {
        std::vector<Owned>& list = owned[t];
        list.clear();
        for (unsigned k = 1; k <= 128; ++k) {
          const size_t size = 8 * k - (k % 3 == 0 ? 5 : 0);  // also sizes inside a class
          for (size_t i = BlocksOfClass(k); i > 0; --i) {
            Owned o{AllocParticle(size), size, TagOf(t, k, i, round)};
            if (o.block == nullptr) continue;
            Stamp(o);
            list.push_back(o);
          }
        }
        barrier(t, mine);
        // The main thread checks here.
        while (checked.load() <= round) std::this_thread::yield();
        // Each thread frees the blocks of the next one, in the order they were made.
        for (const Owned& o : owned[(t + 1) % kBatchThreads]) FreeParticle(o.size, o.block);
        barrier(t, mine);
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    while (step.load() < 2 * round + 1) std::this_thread::yield();
    check(round);
    checked.store(round + 1);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(problems.empty()) << problems.front();
  size_t blocksMade = 0;
  for (const auto& list : owned) blocksMade += list.size();
  EXPECT_GT(blocksMade, 0u);
  for (unsigned k = 1; k <= 128; ++k) {
    // The threads' lists went to the pools as the threads ended.
    EXPECT_EQ(ParticleDiagPoolFreeCount(k) - freeBefore[k], particlesOf(k) - particlesBefore[k]) << "class " << k;
  }
}

// A thread that frees the given blocks beyond its list's limit, so that it gives most of them back,
// and then stays alive until it is let go: what it gave back must serve the others meanwhile.
class GivingThread {
 public:
  GivingThread(size_t size, const std::vector<void*>& blocks) : thread_([this, size, &blocks] {
      for (void* block : blocks) FreeParticle(size, block);
      listCount_ = ParticleDiagThreadListCount(static_cast<unsigned>((size + 7) / 8));
      given_.store(true);
      while (!release_.load()) std::this_thread::yield();
    }) {
    while (!given_.load()) std::this_thread::yield();
  }
  ~GivingThread() {
    release_.store(true);
    thread_.join();
  }
  // What the thread keeps on its list of the class.
  long ListCount() const { return listCount_; }

 private:
  long listCount_ = -1;
  std::atomic<bool> given_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

TEST(ParticleThreads, BatchesGivenBackByALiveThreadServeTheOthers) {
  // Class 89 (712 bytes): batches of 5, a list of at most 736.
  constexpr size_t kSize = 712;
  constexpr unsigned kClass = 89;
  constexpr size_t kBlocks = 3000;
  std::vector<void*> blocks(kBlocks);
  OnFreshThread([&] {
    for (void*& block : blocks) block = AllocParticle(kSize);
  });
  GivingThread giver(kSize, blocks);
  const unsigned blockCount = ParticleDiagBlockCount(kClass);
  // All but what the giver keeps on its list and a batch's worth to spare: no new block needed.
  std::vector<void*> again(kBlocks - 10);
  OnFreshThread([&] {
    for (void*& block : again) {
      block = AllocParticle(kSize);
      memset(block, 0x44, kSize);
    }
    EXPECT_EQ(ParticleDiagBlockCount(kClass), blockCount);
    for (void* block : again) FreeParticle(kSize, block);
  });
  std::sort(again.begin(), again.end());
  EXPECT_EQ(std::adjacent_find(again.begin(), again.end()), again.end()) << "a particle handed out twice";
}

// The particles of the class's blocks, free or not.
size_t ParticlesOfClass(unsigned sizeClass) {
  size_t total = 0;
  for (unsigned age = 0; age < ParticleDiagBlockCount(sizeClass); ++age) {
    uint32_t bytes = 0, particles = 0;
    if (ParticleDiagBlock(sizeClass, age, &bytes, &particles)) total += particles;
  }
  return total;
}

// A thread that lives on between the tasks it is given; Run returns when the task has run there.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Run(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    task_ = std::move(task);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !task_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stop_ || task_; });
      if (!task_) return;
      task_();
      task_ = nullptr;
      changed_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;
  bool stop_ = false;
  std::thread thread_;
};

size_t CountIn(const std::vector<void*>& blocks, const std::set<void*>& set) {
  size_t n = 0;
  for (void* block : blocks) n += set.count(block);
  return n;
}

TEST(ParticleThreads, ALiveThreadFreeingAnothersParticlesGivesThemBackInBatchesThatServeIt) {
  // Class 97 (776 bytes): batches of 5, a list of at most 675. One thread makes, another frees, both
  // stay alive: once the freer's batches circulate, the producer needs no new block.
  constexpr size_t kSize = 776;
  constexpr unsigned kClass = 97;
  constexpr size_t kCount = 3000;
  constexpr int kRounds = 8;
  Worker producer, consumer;
  std::vector<Owned> blocks;
  unsigned blockCount[kRounds];
  size_t changed = 0;
  for (int round = 0; round < kRounds; ++round) {
    producer.Run([&] {
      blocks.clear();
      for (size_t i = 0; i < kCount; ++i) {
        Owned o{AllocParticle(kSize), kSize, TagOf(0, kClass, i, round)};
        ASSERT_NE(o.block, nullptr);
        Stamp(o);
        blocks.push_back(o);
      }
    });
    std::set<void*> distinct;
    for (const Owned& o : blocks) distinct.insert(o.block);
    ASSERT_EQ(distinct.size(), kCount) << "a particle handed out twice in round " << round;
    consumer.Run([&] {
      for (const Owned& o : blocks) {
        if (!Intact(o)) ++changed;
        FreeParticle(o.size, o.block);
      }
    });
    blockCount[round] = ParticleDiagBlockCount(kClass);
  }
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(blockCount[kRounds - 1], blockCount[2]);
}

TEST(ParticleThreads, ParticlesOfAThreadThatEndedWithThemOutServeOnceAnotherThreadFreedThem) {
  // Class 95 (760 bytes): the thread that made them is gone when they are freed.
  constexpr size_t kSize = 760;
  constexpr unsigned kClass = 95;
  constexpr size_t kCount = 2500;
  const size_t freeBefore = ParticleDiagPoolFreeCount(kClass);
  const size_t particlesBefore = ParticlesOfClass(kClass);
  std::vector<Owned> blocks;
  OnFreshThread([&] {
    for (size_t i = 0; i < kCount; ++i) {
      Owned o{AllocParticle(kSize), kSize, TagOf(1, kClass, i, 0)};
      if (o.block == nullptr) return;
      Stamp(o);
      blocks.push_back(o);
    }
  });
  ASSERT_EQ(blocks.size(), kCount);
  const unsigned made = ParticleDiagBlockCount(kClass);
  size_t changed = 0;
  OnFreshThread([&] {
    for (const Owned& o : blocks) {
      if (!Intact(o)) ++changed;
      FreeParticle(o.size, o.block);
    }
  });
  EXPECT_EQ(changed, 0u);
  // Every particle the threads had is free once more: none lost, none listed twice.
  EXPECT_EQ(ParticleDiagPoolFreeCount(kClass) - freeBefore, ParticlesOfClass(kClass) - particlesBefore);
  std::vector<void*> again(kCount);
  OnFreshThread([&] {
    for (void*& block : again) block = AllocParticle(kSize);
    EXPECT_EQ(ParticleDiagBlockCount(kClass), made);
    for (void* block : again) FreeParticle(kSize, block);
  });
  std::sort(again.begin(), again.end());
  EXPECT_EQ(std::adjacent_find(again.begin(), again.end()), again.end()) << "a particle handed out twice";
}

TEST(ParticleThreads, ManyMoreThreadsThanShardsHandParticlesRoundWithoutLossOrDoubles) {
  // 40 threads, more than there are shards, so that some share one; each frees what the next made.
  constexpr int kThreads = 40;
  constexpr int kRounds = 3;
  constexpr size_t kEach = 700;
  const size_t sizes[] = {16, 200, 500, 1000};
  size_t freeBefore[4], particlesBefore[4];
  for (int s = 0; s < 4; ++s) {
    freeBefore[s] = ParticleDiagPoolFreeCount(static_cast<unsigned>(sizes[s] / 8));
    particlesBefore[s] = ParticlesOfClass(static_cast<unsigned>(sizes[s] / 8));
  }
  std::vector<Owned> owned[kThreads];
  std::atomic<int> arrived{0};
  std::atomic<int> step{0};
  auto barrier = [&](int& mine) {
    ++mine;
    if (arrived.fetch_add(1) + 1 == kThreads * mine) step.store(mine);
    while (step.load() < mine) std::this_thread::yield();
  };
  std::atomic<int> checked{0};
  std::vector<std::string> problems;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      int mine = 0;
      for (int round = 0; round < kRounds; ++round) {
        owned[t].clear();
        for (size_t size : sizes) {
          for (size_t i = 0; i < kEach; ++i) {
            Owned o{AllocParticle(size), size, TagOf(t, static_cast<unsigned>(size / 8), i, round)};
            if (o.block == nullptr) continue;
            Stamp(o);
            owned[t].push_back(o);
          }
        }
        barrier(mine);
        while (checked.load() <= round) std::this_thread::yield();
        for (const Owned& o : owned[(t + 1) % kThreads]) FreeParticle(o.size, o.block);
        barrier(mine);
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    while (step.load() < 2 * round + 1) std::this_thread::yield();
    std::vector<void*> all;
    for (const auto& list : owned) {
      if (list.size() != kEach * 4 && problems.size() < 10) problems.push_back("an allocation failed");
      for (const Owned& o : list) {
        if (!Intact(o) && problems.size() < 10) problems.push_back("block changed in round " + std::to_string(round));
        all.push_back(o.block);
      }
    }
    std::sort(all.begin(), all.end());
    if (std::adjacent_find(all.begin(), all.end()) != all.end())
      problems.push_back("a particle handed out twice in round " + std::to_string(round));
    checked.store(round + 1);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(problems.empty()) << problems.front();
  for (int s = 0; s < 4; ++s) {
    const unsigned k = static_cast<unsigned>(sizes[s] / 8);
    EXPECT_EQ(ParticleDiagPoolFreeCount(k) - freeBefore[s], ParticlesOfClass(k) - particlesBefore[s]) << "class " << k;
  }
}

// Class 101 (808 bytes): batches of 5, a list of at most 648. A victim gives batches back, a thief
// takes them all and gives them back to its own shard; the victim, now short, grows the pool rather
// than take the thief's, until it has made up for what was taken.
TEST(ParticleChild, ARobbedThreadTakesFromThePoolUntilItMadeUpForWhatWasTaken) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  constexpr size_t kSize = 808;
  std::vector<void*> made(2000);
  OnFreshThread([&] {
    for (void*& block : made) block = AllocParticle(kSize);
  });
  const std::set<void*> victims(made.begin(), made.end());
  Worker victim, thief;
  victim.Run([&] {
    for (void* block : made) FreeParticle(kSize, block);
  });
  std::vector<void*> stolen(2000);
  thief.Run([&] {
    for (void*& block : stolen) block = AllocParticle(kSize);
  });
  ASSERT_GE(CountIn(stolen, victims), 1000u) << "the thief took the victim's batches";
  const std::set<void*> thiefs(stolen.begin(), stolen.end());
  thief.Run([&] {
    for (void* block : stolen) FreeParticle(kSize, block);
  });
  std::vector<void*> again(1200);
  victim.Run([&] {
    for (void*& block : again) block = AllocParticle(kSize);
  });
  EXPECT_EQ(CountIn(again, thiefs), 0u) << "the victim took back what the thief gave back";
  // Once made up for, the thief's batches serve the victim again.
  std::vector<void*> more(3000);
  victim.Run([&] {
    for (void*& block : more) block = AllocParticle(kSize);
  });
  EXPECT_GT(CountIn(more, thiefs), 0u);
  victim.Run([&] {
    for (void* block : again) FreeParticle(kSize, block);
    for (void* block : more) FreeParticle(kSize, block);
  });
}

TEST(ParticleThreads, ARobbedThreadTakesFromThePoolUntilItMadeUpForWhatWasTaken) {
  respawn::Result result = respawn::Run("ParticleChild.ARobbedThreadTakesFromThePoolUntilItMadeUpForWhatWasTaken", {}, {});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] ParticleChild.ARobbedThreadTakesFromThePoolUntilItMadeUpForWhatWasTaken"), 1u)
      << result.output;
}

TEST(ParticleLists, ListsMadeAndFreedAgainReuseWhatTheyGaveBack) {
  // Class 93 (744 bytes): a list of at most 704, so freeing a list of 3,000 gives most of it back.
  constexpr size_t kSize = 744;
  constexpr unsigned kClass = 93;
  constexpr unsigned kCount = 3000;
  OnFreshThread([&] {
    unsigned blocks[3] = {0, 0, 0};
    for (unsigned& count : blocks) {
      void* list = AllocParticleList(kSize, 0, kCount, nullptr);
      ASSERT_NE(list, nullptr);
      count = ParticleDiagBlockCount(kClass);
      FreeParticleList(kSize, 0, list);
    }
    EXPECT_EQ(blocks[1], blocks[0]);
    EXPECT_EQ(blocks[2], blocks[0]);
  });
}

TEST(ParticleBlocks, FreeParticlesReturnsBlocksWhoseParticlesALiveThreadGaveBack) {
  // Class 91 (728 bytes): a list of at most 720; not used elsewhere in this program.
  constexpr size_t kSize = 728;
  constexpr unsigned kClass = 91;
  std::vector<void*> blocks(2000);
  OnFreshThread([&] {
    for (void*& block : blocks) block = AllocParticle(kSize);
  });
  const unsigned before = ParticleDiagBlockCount(kClass);
  {
    GivingThread giver(kSize, blocks);
    // Every particle is free; only the giver's list (the ones it freed last) keeps blocks in use,
    // and every other particle of those is still to be had.
    ASSERT_GT(giver.ListCount(), 0);
    EXPECT_TRUE(FreeParticles());
    const unsigned left = ParticleDiagBlockCount(kClass);
    EXPECT_LT(left, before);
    size_t particlesLeft = 0;
    for (unsigned age = 0; age < left; ++age) {
      uint32_t bytes = 0, particles = 0;
      ASSERT_TRUE(ParticleDiagBlock(kClass, age, &bytes, &particles));
      particlesLeft += particles;
    }
    EXPECT_EQ(ParticleDiagPoolFreeCount(kClass), particlesLeft - static_cast<size_t>(giver.ListCount()));
  }
  EXPECT_TRUE(FreeParticles());
  EXPECT_EQ(ParticleDiagBlockCount(kClass), 0u);
}

struct Node {
  Node* next;
  unsigned value;
};

TEST(ParticleLists, EmptyListsGiveBackTheirEnds) {
  int head = 0, tail = 0;
  EXPECT_EQ(AllocParticleList(24, 0, 0, &head), &head);
  EXPECT_EQ(CloneParticleList(24, 0, nullptr, &tail), &tail);
  EXPECT_EQ(CloneParticleList(4000, 0, nullptr, &tail), &tail);
}

TEST(ParticleLists, AllocCloneAndFreeKeepOrderAndLinks) {
  struct Case {
    size_t size;
    unsigned linkOffset;
  };
  // Class sizes with the link in front and at the particle's end, a size inside its class, and the
  // C heap.
  const Case cases[] = {{24, 0}, {24, 16}, {20, 8}, {2000, 0}, {2000, 1992}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " link " << c.linkOffset);
    char sentinel[32] = {};
    constexpr unsigned kCount = 700;  // more than a thread list holds of the small classes' batch
    void* list = AllocParticleList(c.size, c.linkOffset, kCount, sentinel);
    ASSERT_NE(list, nullptr);
    auto next = [&](const void* node) {
      void* n;
      memcpy(&n, static_cast<const char*>(node) + c.linkOffset, sizeof(n));
      return n;
    };
    unsigned count = 0;
    std::set<const void*> distinct;
    for (void* node = list; node != sentinel; node = next(node)) {
      ASSERT_LT(count, kCount);
      // Payload away from the link: the node's position.
      const unsigned at = c.linkOffset == 0 ? 8 : 0;
      memcpy(static_cast<char*>(node) + at, &count, sizeof(count));
      distinct.insert(node);
      ++count;
    }
    EXPECT_EQ(count, kCount);
    EXPECT_EQ(distinct.size(), size_t{kCount});

    // A copied list runs to a null link; cut the original there.
    void* last = list;
    while (next(last) != sentinel) last = next(last);
    void* null = nullptr;
    memcpy(static_cast<char*>(last) + c.linkOffset, &null, sizeof(null));

    char tail[32] = {};
    void* copy = CloneParticleList(c.size, c.linkOffset, list, tail);
    ASSERT_NE(copy, nullptr);
    unsigned position = 0;
    for (void* node = copy; node != tail; node = next(node)) {
      ASSERT_NE(node, nullptr);
      ASSERT_LT(position, kCount);
      EXPECT_EQ(distinct.count(node), 0u) << "a copy is a new block";
      const unsigned at = c.linkOffset == 0 ? 8 : 0;
      unsigned value = 0;
      memcpy(&value, static_cast<char*>(node) + at, sizeof(value));
      EXPECT_EQ(value, position);
      ++position;
    }
    EXPECT_EQ(position, kCount);

    // Cut the copy too before giving both back.
    last = copy;
    while (next(last) != tail) last = next(last);
    memcpy(static_cast<char*>(last) + c.linkOffset, &null, sizeof(null));
    const unsigned sizeClass = ParticleDiagClassOfSize(c.size);
    const long before = sizeClass != 0 ? ParticleDiagThreadListCount(sizeClass) : 0;
    FreeParticleList(c.size, c.linkOffset, list);
    FreeParticleList(c.size, c.linkOffset, copy);
    if (sizeClass != 0) {
      // Give-back keeps the list within its limit; short of that, every node is on the list.
      const long after = ParticleDiagThreadListCount(sizeClass);
      const long limit = 524288 / (8 * static_cast<long>(sizeClass));
      if (before + 2 * kCount <= limit)
        EXPECT_EQ(after, before + 2 * kCount);
      else
        EXPECT_LE(after, limit);
      // The freed nodes are handed out again as intact particles.
      void* reused = AllocParticle(c.size);
      EXPECT_EQ(ParticleDiagPoolOf(reused), sizeClass);
      FreeParticle(c.size, reused);
    }
  }
}

TEST(ParticleAllocator, ParticleAllocatorClassesLiveInParticles) {
  struct Thing : ParticleAllocator {
    char bytes[100];
  };
  Thing* thing = new Thing;
  EXPECT_EQ(ParticleDiagPoolOf(thing), 13u);
  delete thing;
}

TEST(ParticleAllocator, NoFreeKeepsEveryBlock) {
  OnFreshThread([] {
    void* block = AllocParticle(56);
    const long before = ParticleDiagThreadListCount(7);
    SetNoFree(true);
    FreeParticle(56, block);
    const long during = ParticleDiagThreadListCount(7);
    SetNoFree(false);
    EXPECT_EQ(during, before);
    FreeParticle(56, block);
    EXPECT_EQ(ParticleDiagThreadListCount(7), before + 1);
  });
}

TEST(ParticleAllocator, IsValidWhileThePoolsLive) { EXPECT_TRUE(IsParticleManagerValid()); }

// ---------------------------------------------------------------------------------------------------
// Settings fixed at process start, each checked in a child process.

TEST(ParticleChild, SpinCountSetting) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  const char* expected = getenv("QIV_EXPECT_SPIN");
  ASSERT_NE(expected, nullptr);
  // Right after start no block is entirely free.
  EXPECT_FALSE(FreeParticles());
  for (unsigned k = 1; k <= 128; ++k)
    ASSERT_EQ(ParticleDiagPoolSpinCount(k), static_cast<DWORD>(strtoul(expected, nullptr, 10))) << k;
}

TEST(ParticleSettings, SpinCountFromTheCommandLineOrTheEnvironment) {
  const std::string defaultSpin = std::thread::hardware_concurrency() > 1 ? "4000" : "0";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string expected;
  };
  const Case cases[] = {
      {{"-particlespincount:2000"}, {}, "2000"},
      {{"-particlespincount=abc"}, {}, "0"},
      {{"/particlespincount", "2500"}, {}, "2500"},
      {{"-particlespincount0x10"}, {}, "16"},
      {{"-particlespincount=12345678901"}, {}, "0"},
      {{"-particlespincount", "-other"}, {"PARTICLESPINCOUNT=1500"}, "1500"},
      {{}, {"PARTICLESPINCOUNT=700"}, "700"},
      {{"-particlespincount:300"}, {"PARTICLESPINCOUNT=700"}, "300"},
      {{"-ParticleSpinCount:9"}, {}, defaultSpin},
      {{}, {}, defaultSpin},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("QIV_EXPECT_SPIN=" + c.expected);
    respawn::Result result = respawn::Run("ParticleChild.SpinCountSetting", c.args, env);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    for (const std::string& e : c.env) shown += e + " ";
    EXPECT_EQ(result.exitStatus, 0) << shown << "\n" << result.output;
    EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] ParticleChild.SpinCountSetting"), 1u) << shown;
  }
}

TEST(ParticleChild, ReplacementSetting) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  const std::string expected = getenv("QIV_EXPECT_PARTICLES");
  const bool expectOn = expected == "on";
  EXPECT_EQ(GetParticleSwitch().IsOn(), expectOn);
  void* block = AllocParticle(8);
  EXPECT_EQ(ParticleDiagPoolOf(block), expectOn ? 1u : 0u);
  FreeParticle(8, block);
  if (!expectOn) {
    EXPECT_STREQ(GetParticleSwitch().Reason(), expected.c_str());
    EXPECT_FALSE(FreeParticles());
    EXPECT_FALSE(CheckParticles());
  }
}

#ifdef QIV_ADDRESS_SANITIZER
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(ParticleSettings, ReplacementSwitchesParticlesOffWithItsTraceLine) {
  // Under AddressSanitizer only a value that asks for the particles keeps them.
  const char* const unasked = kSanitized ? "address sanitizer" : "on";
  struct Case {
    const char* value;  // null: not set
    const char* expected;  // "on", or the reason particle management is off
  };
  const Case cases[] = {{"TRUE", "environment"}, {"1", "environment"}, {"on", "environment"}, {"Yes", "environment"},
                        {"true", "environment"}, {"0", "on"},          {"no", "on"},         {"off", "on"},
                        {"FALSE", "on"},         {"", unasked},        {"2", unasked},       {nullptr, unasked}};
  for (const Case& c : cases) {
    const std::string expected = c.expected;
    std::vector<std::string> env{"QIVPLAT_DEBUG=stderr", "QIV_EXPECT_PARTICLES=" + expected};
    env.push_back(c.value != nullptr ? std::string("PARTICLEREPLACEMENT=") + c.value : "PARTICLEREPLACEMENT");
    respawn::Result result = respawn::Run("ParticleChild.ReplacementSetting", {}, env);
    const char* shown = c.value != nullptr ? c.value : "(unset)";
    EXPECT_EQ(result.exitStatus, 0) << shown << "\n" << result.output;
    EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] ParticleChild.ReplacementSetting"), 1u) << shown;
    EXPECT_EQ(respawn::CountOf(result.output, "Particle Management disabled"), expected == "on" ? 0u : 1u)
        << shown << "\n" << result.output;
    if (expected != "on") {
      EXPECT_EQ(respawn::CountOf(result.output, "Particle Management disabled (" + expected + ")"), 1u)
          << shown << "\n" << result.output;
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Under AddressSanitizer a free particle is poisoned, and a particle in use is open only up to the
// size asked for, so that the sanitizer reports what touches the wrong bytes also inside the pools.

struct Touch {
  const char* what;
  size_t size;
  size_t at;        // the byte touched, from the block's start
  bool freedFirst;  // the block goes back before it is touched
  bool asList;      // taken and given back as a one-node list
};

// Reads one byte; volatile, so that the read is made.
void Read(const void* block, size_t at) {
  volatile const char* byte = static_cast<const char*>(block) + at;
  (void)*byte;
}

void TouchParticle(const Touch& t) {
  void* block = t.asList ? AllocParticleList(t.size, 0, 1, nullptr) : AllocParticle(t.size);
  // A particle, not a block of the C heap: the sanitizer would see the latter on its own.
  if (ParticleDiagPoolOf(block) == 0) abort();
  // Every byte asked for may be written; a list node keeps its (null) link in front.
  const size_t link = t.asList ? sizeof(void*) : 0;
  memset(static_cast<char*>(block) + link, 0x6B, t.size - link);
  if (t.freedFirst) {
    if (t.asList)
      FreeParticleList(t.size, 0, block);
    else
      FreeParticle(t.size, block);
  }
  Read(block, t.at);
}

TEST(ParticlePoisoning, TouchingAFreeParticleOrBytesPastTheSizeAskedForIsReported) {
  if (!kSanitized) GTEST_SKIP() << "needs the AddressSanitizer build";
  const Touch cases[] = {
      {"the first byte of a freed particle", 32, 0, true, false},
      {"the link of a freed particle", 32, 31, true, false},
      {"the middle of a freed large particle", 1024, 500, true, false},
      {"a freed node of a list", 48, 8, true, true},
      {"one byte past a block of 20 bytes in a class of 24", 20, 20, false, false},
      {"one byte past a block of 1 byte", 1, 1, false, false},
      {"one byte past a node of a list", 44, 44, false, true},
  };
  for (const Touch& t : cases) {
    // Bytes past the size asked for share their 8-byte granule with the first bytes, and the
    // sanitizer names such a read by the granule after it: the next particle's first, poisoned while
    // that particle is free and open while it is in use (then the report reads "unknown-crash").
    const bool pastTheSize = !t.freedFirst;
    EXPECT_DEATH(TouchParticle(t), pastTheSize ? "AddressSanitizer: (use-after-poison|unknown-crash) on address"
                                               : "AddressSanitizer: use-after-poison on address")
        << t.what;
  }
}

TEST(ParticlePoisoning, AParticleUsedAgainIsOpenForEveryByteAskedFor) {
  // Sizes of one class one after the other on the same particle, and a copied list.
  void* block = AllocParticle(17);
  memset(block, 1, 17);
  FreeParticle(17, block);
  void* again = AllocParticle(24);
  EXPECT_EQ(again, block);
  memset(again, 2, 24);
  FreeParticle(24, again);
  void* list = AllocParticleList(40, 0, 3, nullptr);
  void* copy = CloneParticleList(40, 0, list, nullptr);
  for (void* node = copy; node != nullptr;) {
    memset(static_cast<char*>(node) + sizeof(void*), 3, 40 - sizeof(void*));
    void* next;
    memcpy(&next, node, sizeof(next));
    node = next;
  }
  FreeParticleList(40, 0, list);
  FreeParticleList(40, 0, copy);
}

}  // namespace
