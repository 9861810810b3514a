// The particle allocator. Each thread takes particles from its own cache without a lock; the caches
// refill from and give back to one pool per size class, which carves particles out of large blocks
// from the C heap. A free particle keeps the address of the next one in its first 8 bytes: the line a
// caller writes first after an allocation and last touched before a free (its header, its counts), so
// that a batch of allocations and frees touches one cache line per particle and not two.
//
// A pool's free list starts with whole batches whose ends the pool keeps in a table beside the list,
// so that a refill takes a batch off the list without reading a particle under the lock, and ends
// with loose particles, which are taken one by one.
//
// Beside its list each pool has a row of shards, each a stack of whole batches under a lock word of
// its own. A thread gives back to and refills from the shard it was given when its cache was made,
// and takes from the other shards only when its own is empty: threads that free what they allocated
// keep to their own shard and their own memory, and batches still move to whoever needs them, with
// no lock shared by all threads on the way.

#include "qiv/gui/base/memory/alloc.h"

#include <malloc.h>
#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qiv/gui/base/memory/sanitizer.h"

#ifdef QIV_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/registry/option.h"
#include "qiv/gui/base/memory/particles_internal.h"
#include "qiv/gui/base/system/startorder_internal.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace QivGuiBase {

namespace {

constexpr unsigned kClassCount = 128;
constexpr size_t kMaxParticle = 1024;
constexpr uint32_t kBatchBytes = 4096;
constexpr uint32_t kLimitBytes = 524288;
constexpr uint32_t kFirstBlockBytes = 16384;
constexpr unsigned kBlockGrowthSteps = 12;
constexpr int kCacheExitPriority = -1005;
// Shards per pool: threads beyond this many share them, which stays correct, only slower.
constexpr unsigned kShardCount = 16;
// Whole batches a thread takes off a shard at once beyond the one it refills its list with, so that
// it takes the shard's lock once for several refills.
constexpr unsigned kReserveRuns = 7;
// Runs a thread takes at once off another thread's shard or off the pool's list: what is beyond its
// list and its reserve goes onto its own shard. Memory so moves between threads in pieces of tens of
// batches, not of a few: a thread's particles lie together, away from the lines and pages that other
// threads write, and a thread that needs more than it gives back seldom has to take again.
constexpr unsigned kBulkRuns = 64;

// Under AddressSanitizer a free particle is poisoned whole, so that touching it is reported; the
// allocator opens its link only for the moment it reads or writes it. A particle in use is open for
// the bytes asked for: the rest of its size class counts as past its end. Particles are multiples of
// 8 bytes at 8-byte boundaries, the sanitizer's granule, so no two particles share a shadow byte.
#ifdef QIV_ADDRESS_SANITIZER
inline void Poison(const void* bytes, size_t count) { ASAN_POISON_MEMORY_REGION(bytes, count); }
inline void Unpoison(const void* bytes, size_t count) { ASAN_UNPOISON_MEMORY_REGION(bytes, count); }
#else
inline void Poison(const void*, size_t) {}
inline void Unpoison(const void*, size_t) {}
#endif

inline void* NextOf(const void* particle, uint32_t) {
  const char* link = static_cast<const char*>(particle);
  void* next;
  Unpoison(link, sizeof(void*));
  memcpy(&next, link, sizeof(void*));
  Poison(link, sizeof(void*));
  return next;
}

inline void SetNext(void* particle, uint32_t, void* next) {
  char* link = static_cast<char*>(particle);
  Unpoison(link, sizeof(void*));
  memcpy(link, &next, sizeof(void*));
  Poison(link, sizeof(void*));
}

// A particle leaves the allocator for a caller that asked for `size` bytes of it.
inline void* HandOut(void* particle, size_t size) {
  Unpoison(particle, size);
  return particle;
}

inline void* LinkAt(const void* node, unsigned offset) {
  void* next;
  memcpy(&next, static_cast<const char*>(node) + offset, sizeof(void*));
  return next;
}

inline void SetLinkAt(void* node, unsigned offset, void* next) {
  memcpy(static_cast<char*>(node) + offset, &next, sizeof(void*));
}

struct ParticleCacheClass {
  void* head;
  uint32_t count;
  uint32_t size;
  uint32_t batch;
  uint32_t limit;
  // Where the list's batches end, counted from its tail, so that a give-back cuts the list into
  // batches without walking it: the particle at position k * batch + 1 (position 1 is the tail) is
  // tailMark for k = 0 and marks[k - 1] above. markAt is the next such position to be recorded;
  // 0 while the marks are not known (then a give-back walks).
  uint32_t markAt;
  uint32_t markCapacity;
  void* tailMark;
  void** marks;
  // Runs taken off a shard and not yet on the list (the last one is used first): the thread's own,
  // beside the list; they go to the pool when the thread ends.
  uint32_t reserveCount;
  struct {
    void* head;
    void* tail;
    uint32_t count;
  } reserve[kReserveRuns];
};

struct ParticleCache {
  ParticleCache() { Init(GetCurrentThreadId()); }  // the fallback cache
  void Init(DWORD thread);
  static ParticleCache* CreateRecord(DWORD threadId);
  static void ReleaseRecord(ParticleCache* cache);

  uint32_t threadId;
  uint32_t shard;
  ParticleCacheClass* table[kMaxParticle + 1];
  ParticleCacheClass classes[kClassCount];
};

struct ParticleBlock {
  char* base;  // what the C heap gave; data lies a few lines into it
  char* data;
  uint32_t dataSize;
  uint32_t count;
  ParticleBlock* next;
};

// A run of particles on a pool's list: head links on to the particle before tail, tail to the next run.
struct ParticleRun {
  void* head;
  void* tail;
  uint32_t count;
};

struct ParticlePool {
  CRITICAL_SECTION section;
  uint32_t size;
  uint32_t batch;
  void* head;
  ParticleBlock* blocks;  // newest first
  uint32_t blockCount;
  // The list is runs[runCount - 1] ... runs[0], then the loose particles from loose on. Every run
  // but the first may be trusted to hold a whole batch only when its count says so.
  uint32_t runCount;
  uint32_t runCapacity;
  ParticleRun* runs;
  void* loose;
};

// Runs of one pool that one or a few threads gave back: whole batches, of which one of a give-back
// may carry the few particles beyond its whole batches, so that they stay with the thread's memory
// rather than go to the pool's list, which all threads share. The lock word is held only to push or
// pop runs; the run count may be read without it, as a hint.
//
// Runs that other threads took off a shard are its threads' debt: while it lasts, a thread of the
// shard that runs short takes from the pool (and so from new blocks) rather than from the others in
// turn. Threads that all need what they hold would otherwise pass a shortage round among them for
// ever, each time taking particles whose lines another processor just wrote; this way the first
// shortage grows the pools once and ends it. A shard whose threads only give back (the consumer of a
// producer) stays free of debt, so its batches keep serving the others.
struct alignas(64) ParticleShard {
  std::atomic<uint32_t> lock{0};
  std::atomic<uint32_t> runCount{0};
  std::atomic<uint32_t> debt{0};
  uint32_t capacity = 0;
  ParticleRun* runs = nullptr;  // the last one is taken first
};

struct ParticlePools {
  ParticlePools();
  ~ParticlePools();
  ParticlePool pools[kClassCount];
  ParticleShard shards[kClassCount][kShardCount];
  // Threads without a cache of their own share the fallback cache; this keeps its lists whole.
  CRITICAL_SECTION fallbackSection;
};

std::atomic<bool> g_noFree{false};
constinit LazyStatic<UseParticlesInit> g_switch;
constinit LazyStatic<ParticlePools> g_pools;

void ReleaseCacheOfThread();
constinit ThreadSlot<ParticleCache> g_cacheSlot(&ReleaseCacheOfThread, kCacheExitPriority);
void ReleaseCacheOfThread() { g_cacheSlot.ReleaseThreadRecord(); }

// The calling thread's own cache while the slot holds it: read without going through the slot, which
// stays the authority (set from it, cleared before the record is released).
thread_local ParticleCache* t_cache __attribute__((tls_model("initial-exec"))) = nullptr;

inline bool NoFree() { return g_noFree.load(std::memory_order_relaxed); }

ParticlePools* LivePools() {
  if (g_pools.IsDestroyed()) return nullptr;
  return g_pools.Get();
}

inline ParticlePool& PoolOf(ParticlePools* pools, uint32_t particleSize) { return pools->pools[particleSize / 8 - 1]; }
inline ParticleShard* ShardsOf(ParticlePools* pools, uint32_t particleSize) { return pools->shards[particleSize / 8 - 1]; }

std::atomic<uint32_t> g_nextShard{0};

void LockShard(ParticleShard& shard) {
  for (unsigned spins = 0; shard.lock.exchange(1, std::memory_order_acquire) != 0;) {
    while (shard.lock.load(std::memory_order_relaxed) != 0) {
      // Held only for a few stores (or a rare growth of its table): spin a little, then let the
      // holder run.
      if (++spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      } else {
        std::this_thread::yield();
      }
    }
  }
}

inline void UnlockShard(ParticleShard& shard) { shard.lock.store(0, std::memory_order_release); }

// Up to `most` runs off the shard, the top one first; how many it gave.
uint32_t PopShardRuns(ParticleShard& shard, ParticleRun* runs, uint32_t most) {
  if (shard.runCount.load(std::memory_order_relaxed) == 0) return 0;
  LockShard(shard);
  const uint32_t count = shard.runCount.load(std::memory_order_relaxed);
  const uint32_t taken = count < most ? count : most;
  for (uint32_t i = 0; i < taken; ++i) runs[i] = shard.runs[count - 1 - i];
  shard.runCount.store(count - taken, std::memory_order_relaxed);
  UnlockShard(shard);
  return taken;
}

// Puts runs on the shard, the last one on top; false (nothing put) when its table cannot grow.
bool PushShardRuns(ParticleShard& shard, const ParticleRun* runs, uint32_t count) {
  LockShard(shard);
  const uint32_t have = shard.runCount.load(std::memory_order_relaxed);
  if (shard.capacity - have < count) {
    uint64_t wanted = uint64_t{shard.capacity} * 2;
    if (wanted < uint64_t{have} + count) wanted = uint64_t{have} + count;
    if (wanted < 64) wanted = 64;
    auto* grown = wanted > UINT32_MAX / sizeof(ParticleRun)
                      ? nullptr
                      : static_cast<ParticleRun*>(realloc(shard.runs, wanted * sizeof(ParticleRun)));
    if (grown == nullptr) {
      UnlockShard(shard);
      return false;
    }
    shard.runs = grown;
    shard.capacity = static_cast<uint32_t>(wanted);
  }
  memcpy(shard.runs + have, runs, sizeof(ParticleRun) * count);
  shard.runCount.store(have + count, std::memory_order_relaxed);
  UnlockShard(shard);
  return true;
}

// Room for `more` runs in the pool's table; false when it cannot grow.
bool ReserveRuns(ParticlePool& pool, uint32_t more) {
  if (pool.runCapacity - pool.runCount >= more) return true;
  uint64_t wanted = uint64_t{pool.runCapacity} * 2;
  if (wanted < uint64_t{pool.runCount} + more) wanted = uint64_t{pool.runCount} + more;
  if (wanted < 64) wanted = 64;
  if (wanted > UINT32_MAX / sizeof(ParticleRun)) return false;
  auto* runs = static_cast<ParticleRun*>(realloc(pool.runs, wanted * sizeof(ParticleRun)));
  if (runs == nullptr) return false;
  pool.runs = runs;
  pool.runCapacity = static_cast<uint32_t>(wanted);
  return true;
}

// Puts a linked run (head to tail) in front of the pool's list. Caller holds the pool's section.
void PushRun(ParticlePool& pool, void* head, void* tail, uint32_t count) {
  SetNext(tail, pool.size, pool.head);
  pool.head = head;
  if (ReserveRuns(pool, 1)) {
    pool.runs[pool.runCount++] = ParticleRun{head, tail, count};
    return;
  }
  // No room to remember it: the whole list counts as loose from here on, which stays correct.
  pool.runCount = 0;
  pool.loose = pool.head;
}

void AddBlock(ParticlePool& pool) {
  const uint32_t size = pool.size;
  uint32_t dataSize = kFirstBlockBytes << ((pool.blockCount < kBlockGrowthSteps ? pool.blockCount : kBlockGrowthSteps) / 2);
  for (;;) {
    auto* block = static_cast<ParticleBlock*>(malloc(sizeof(ParticleBlock)));
    if (block == nullptr) {
      fprintf(stderr, "Could not allocate particle block (%zu bytes) for size %u bytes\n", sizeof(ParticleBlock), size);
      abort();
    }
    const uint32_t count = dataSize / size;
    const uint32_t bytes = count * size;
    // At a cache line's start, so that particles of whole lines share none with their neighbours,
    // which may belong to other threads; and, for particles of more than a line, at one of the lines
    // of the first particle, picked per block, because the first lines of a block's particles (where
    // both the link and the caller's first bytes are) fall on only some of a cache's sets.
    const uint32_t colours = size >= 128 ? size / 64 : 1;
    const uint32_t offset = 64 * static_cast<uint32_t>(((pool.blockCount + 1) * uint64_t{0x9E3779B9} >> 16) % colours);
    void* base = nullptr;
    char* data = posix_memalign(&base, 64, size_t{bytes} + offset) == 0 ? static_cast<char*>(base) + offset : nullptr;
    if (data == nullptr) {
      free(block);
      if (dataSize <= kFirstBlockBytes) {
        fprintf(stderr, "Could not allocate particle block data (%u bytes) for size %u bytes\n", bytes, size);
        abort();
      }
      dataSize /= 2;
      if (dataSize < kFirstBlockBytes) dataSize = kFirstBlockBytes;
      continue;
    }
    for (uint32_t i = 0; i + 1 < count; ++i) SetNext(data + size_t{i} * size, size, data + size_t{i + 1} * size);
    SetNext(data + size_t{count - 1} * size, size, pool.head);
    Poison(data, bytes);
    block->base = static_cast<char*>(base);
    block->data = data;
    block->dataSize = bytes;
    block->count = count;
    block->next = pool.blocks;
    pool.blocks = block;
    ++pool.blockCount;
    // A block is added only to an empty list. Its whole batches become runs, the first one on top;
    // the particles after the last whole batch are loose.
    const uint32_t whole = count / pool.batch;
    if (pool.head == nullptr && pool.runCount == 0 && whole > 0 && ReserveRuns(pool, whole)) {
      const size_t runBytes = size_t{pool.batch} * size;
      pool.loose = whole * pool.batch < count ? data + whole * runBytes : nullptr;
      for (uint32_t r = whole; r-- > 0;) {
        char* first = data + r * runBytes;
        pool.runs[pool.runCount++] = ParticleRun{first, first + runBytes - size, pool.batch};
      }
    } else {
      pool.runCount = 0;
      pool.loose = data;
    }
    pool.head = data;
    return;
  }
}

void DrainShards(ParticlePools* pools, unsigned k);

// One particle off the front of the pool's list, for the list operations, which take all they need
// under one entry of the pool's section: before the pool grows, the batches waiting on the shards
// join its list, so that lists made and freed again and again do not grow the pool each time.
// Caller holds the pool's critical section.
void* TakeFromPoolOrShards(ParticlePools* pools, ParticlePool& pool);

// One particle off the front of the pool's list. Caller holds the pool's critical section.
inline void* TakeFromPool(ParticlePool& pool) {
  if (pool.head == nullptr) AddBlock(pool);
  void* particle = pool.head;
  pool.head = NextOf(particle, pool.size);
  if (pool.runCount > 0) {
    ParticleRun& run = pool.runs[pool.runCount - 1];
    if (--run.count == 0)
      --pool.runCount;
    else
      run.head = pool.head;
  } else {
    pool.loose = pool.head;
  }
  return particle;
}

__attribute__((noinline)) void RecordMark(ParticleCacheClass* record, void* particle) {
  const uint32_t k = (record->markAt - 1) / record->batch;
  if (k == 0) {
    record->tailMark = particle;
  } else {
    if (record->marks == nullptr) {
      const uint32_t capacity = record->limit / record->batch + 2;
      record->marks = static_cast<void**>(malloc(sizeof(void*) * capacity));
      record->markCapacity = record->marks != nullptr ? capacity : 0;
    }
    if (k > record->markCapacity) {
      record->markAt = 0;
      return;
    }
    record->marks[k - 1] = particle;
  }
  record->markAt += record->batch;
}

// The thread list's own operations: the head is taken and given; the marks follow.
inline void* PopFromList(ParticleCacheClass* record) {
  void* particle = record->head;
  record->head = NextOf(particle, record->size);
  --record->count;
  if (record->count + record->batch < record->markAt) record->markAt -= record->batch;
  return particle;
}

inline void PushToList(ParticleCacheClass* record, void* block) {
  Poison(block, record->size);
  SetNext(block, record->size, record->head);
  record->head = block;
  if (++record->count == record->markAt) RecordMark(record, block);
}

// The list now holds exactly its first batch, whose tail is the given particle.
inline void ResetMarks(ParticleCacheClass* record, void* tail) {
  record->tailMark = tail;
  record->markAt = record->batch + 1;
}

void PutRuns(ParticlePool& pool, ParticleShard* shard, const ParticleRun* runs, uint32_t count);

// Runs taken off a shard or the pool's list, the top one first: the first refills the list, the next
// go to the reserve (the next refill takes the next one from the top), the rest onto the thread's
// own shard with the earliest on top. The reserve is empty.
void KeepRuns(ParticlePools* pools, ParticleShard& home, ParticleCacheClass* record, ParticleRun* run,
              const ParticleRun* taken, uint32_t count) {
  *run = taken[0];
  const uint32_t reserved = count - 1 < kReserveRuns ? count - 1 : kReserveRuns;
  for (uint32_t r = reserved; r > 0; --r)
    record->reserve[record->reserveCount++] = {taken[r].head, taken[r].tail, taken[r].count};
  if (count <= reserved + 1) return;
  ParticleRun rest[kBulkRuns];
  uint32_t restCount = 0;
  for (uint32_t r = count; r-- > reserved + 1;) rest[restCount++] = taken[r];
  PutRuns(PoolOf(pools, record->size), &home, rest, restCount);
}

// A run from the thread's reserve or else the shards, the thread's own first, with more for the
// reserve; false when every shard is empty.
bool TakeShardRun(ParticlePools* pools, uint32_t home, ParticleCacheClass* record, ParticleRun* run) {
  if (record->reserveCount > 0) {
    const auto& kept = record->reserve[--record->reserveCount];
    *run = ParticleRun{kept.head, kept.tail, kept.count};
    return true;
  }
  ParticleShard* shards = ShardsOf(pools, record->size);
  ParticleRun taken[kBulkRuns];
  for (uint32_t i = 0; i < kShardCount; ++i) {
    ParticleShard& shard = shards[(home + i) % kShardCount];
    const uint32_t count = PopShardRuns(shard, taken, i == 0 ? kReserveRuns + 1 : kBulkRuns);
    if (count == 0) {
      if (i == 0 && shard.debt.load(std::memory_order_relaxed) > 0) return false;
      continue;
    }
    if (i > 0) shard.debt.fetch_add(count, std::memory_order_relaxed);
    KeepRuns(pools, shards[home], record, run, taken, count);
    return true;
  }
  return false;
}

// Runs that came from the pool make up for the shard's debt.
void PayDebt(ParticleShard& shard, uint32_t runs) {
  uint32_t debt = shard.debt.load(std::memory_order_relaxed);
  while (debt > 0 && !shard.debt.compare_exchange_weak(debt, debt > runs ? debt - runs : 0, std::memory_order_relaxed)) {
  }
}

void* RefillAndTake(ParticlePools* pools, ParticleCache* cache, ParticleCacheClass* record) {
  const uint32_t size = record->size;
  uint32_t got = record->batch;
  ParticleRun run;
  if (TakeShardRun(pools, cache->shard, record, &run)) {
    // Its particles stay untouched until the thread uses them.
    SetNext(run.tail, size, record->head);
    record->head = run.head;
    got = run.count;
    // A run longer than a batch has a batch's end inside it, which no mark records.
    if (record->count == 0 && got <= record->batch) ResetMarks(record, run.tail);
    else record->markAt = 0;
  } else {
    ParticlePool& pool = PoolOf(pools, size);
    ParticleShard& home = ShardsOf(pools, size)[cache->shard];
    uint32_t obtained = 1;
    EnterCriticalSection(&pool.section);
    if (pool.head == nullptr) {
      AddBlock(pool);
      // A new block serves the thread that needed it: its whole batches below the top one go to the
      // thread's shard. Threads refilling at the same time so get memory of their own in whole
      // blocks rather than in alternate batches, and what one thread uses lies together.
      if (pool.runCount > 1 && PushShardRuns(home, pool.runs, pool.runCount - 1)) {
        obtained += pool.runCount - 1;
        const ParticleRun top = pool.runs[pool.runCount - 1];
        SetNext(top.tail, size, pool.loose);
        pool.runs[0] = top;
        pool.runCount = 1;
      }
    }
    if (pool.runCount > 0 && pool.runs[pool.runCount - 1].count == record->batch) {
      // Whole batches: off the list at once, in one piece of many, so that threads refilling at the
      // same time take their memory in large pieces.
      ParticleRun taken[kBulkRuns];
      uint32_t count = 0;
      while (count < kBulkRuns && pool.runCount > 0 && pool.runs[pool.runCount - 1].count == record->batch)
        taken[count++] = pool.runs[--pool.runCount];
      pool.head = pool.runCount > 0 ? pool.runs[pool.runCount - 1].head : pool.loose;
      LeaveCriticalSection(&pool.section);
      obtained += count - 1;
      KeepRuns(pools, home, record, &run, taken, count);
      SetNext(run.tail, size, record->head);
      record->head = run.head;
      if (record->count == 0) ResetMarks(record, run.tail);
    } else {
      void* chain = record->head;
      void* first = nullptr;
      for (uint32_t i = 0; i < record->batch; ++i) {
        void* particle = TakeFromPool(pool);
        SetNext(particle, size, chain);
        chain = particle;
        if (first == nullptr) first = particle;
      }
      LeaveCriticalSection(&pool.section);
      record->head = chain;
      if (record->count == 0) ResetMarks(record, first);
    }
    PayDebt(home, obtained);
  }
  if (record->count != 0) record->markAt = 0;
  record->count += got;
  return PopFromList(record);
}

// Puts runs, given from the bottom up (the last one is taken first), on the shard or, with none or
// when its table cannot grow, in front of the pool's list.
void PutRuns(ParticlePool& pool, ParticleShard* shard, const ParticleRun* runs, uint32_t count) {
  if (count == 0 || (shard != nullptr && PushShardRuns(*shard, runs, count))) return;
  EnterCriticalSection(&pool.section);
  for (uint32_t r = 0; r < count; ++r) PushRun(pool, runs[r].head, runs[r].tail, runs[r].count);
  LeaveCriticalSection(&pool.section);
}

// Puts a chain (null-terminated, as the thread lists are) back: cut into whole batches, which go to
// the shard (or with none to the pool's list) with the chain's start on top; a rest short of a batch
// joins the batch before it, or goes as a run of its own when there is none. The chain is cut outside
// any lock, a bounded number of runs at a time.
void PutChain(ParticlePool& pool, ParticleShard* shard, void* chain) {
  const uint32_t size = pool.size;
  const uint32_t batch = pool.batch;
  constexpr unsigned kRunsAtOnce = 160;
  ParticleRun runs[kRunsAtOnce];
  while (chain != nullptr) {
    unsigned made = 0;
    // Filled from the top down, so that the batch cut first is taken first.
    while (chain != nullptr && made < kRunsAtOnce) {
      void* head = chain;
      void* tail = chain;
      uint32_t count = 1;
      for (void* next = NextOf(tail, size); next != nullptr && count < batch; next = NextOf(tail, size)) {
        tail = next;
        ++count;
      }
      chain = NextOf(tail, size);
      if (count < batch && made > 0) {
        // The chain's end: its batch before runs on into it.
        ParticleRun& before = runs[kRunsAtOnce - made];
        before.tail = tail;
        before.count += count;
      } else {
        runs[kRunsAtOnce - 1 - made++] = ParticleRun{head, tail, count};
      }
    }
    PutRuns(pool, shard, runs + kRunsAtOnce - made, made);
  }
}

// Keeps the batch most recently freed particles and gives the rest back to the thread's shard.
void GiveBack(ParticlePools* pools, ParticleCache* cache, ParticleCacheClass* record) {
  const uint32_t size = record->size;
  const uint32_t batch = record->batch;
  void* keepTail = record->head;
  for (uint32_t i = 1; i < batch && keepTail != nullptr; ++i) keepTail = NextOf(keepTail, size);
  if (keepTail == nullptr) return;
  void* rest = NextOf(keepTail, size);
  const uint32_t restCount = record->count - batch;
  const bool marked = record->markAt != 0;
  SetNext(keepTail, size, nullptr);
  record->count = batch;
  if (rest == nullptr) return;
  ParticlePool& pool = PoolOf(pools, size);
  ParticleShard* shard = &ShardsOf(pools, size)[cache->shard];
  // With the marks the rest falls into whole batches from its tail on and a part at its head; the
  // heads of the batches are read off the marks above them.
  constexpr uint32_t kMostRuns = 160;
  const uint32_t whole = restCount / batch;
  if (!marked || whole >= kMostRuns || whole > record->markCapacity) {
    PutChain(pool, shard, rest);
    ResetMarks(record, keepTail);
    return;
  }
  auto markOf = [record](uint32_t k) { return k == 0 ? record->tailMark : record->marks[k - 1]; };
  ParticleRun runs[kMostRuns];
  for (uint32_t k = 1; k <= whole; ++k)
    runs[k - 1] = ParticleRun{k == whole ? rest : NextOf(markOf(k), size), markOf(k - 1), batch};
  // A part short of a batch lies at the rest's head: it joins the top batch, or is the only run.
  const uint32_t part = restCount - whole * batch;
  uint32_t made = whole;
  if (part > 0 && whole > 0) runs[whole - 1].count += part;
  else if (part > 0) runs[made++] = ParticleRun{rest, markOf(0), part};
  PutRuns(pool, shard, runs, made);
  ResetMarks(record, keepTail);
}

void FlushCache(ParticlePools* pools, ParticleCache* cache) {
  for (ParticleCacheClass& record : cache->classes) {
    if (record.reserveCount > 0) {
      ParticlePool& pool = PoolOf(pools, record.size);
      EnterCriticalSection(&pool.section);
      for (uint32_t r = 0; r < record.reserveCount; ++r)
        PushRun(pool, record.reserve[r].head, record.reserve[r].tail, record.reserve[r].count);
      LeaveCriticalSection(&pool.section);
      record.reserveCount = 0;
    }
    if (record.head == nullptr) continue;
    // What an ending thread leaves goes to the pool's list, which every thread takes from.
    PutChain(PoolOf(pools, record.size), nullptr, record.head);
    record.head = nullptr;
    record.count = 0;
    record.markAt = 1;
  }
}

void ParticleCache::Init(DWORD thread) {
  threadId = thread;
  shard = g_nextShard.fetch_add(1, std::memory_order_relaxed) % kShardCount;
  const UseParticlesInit& use = GetParticleSwitch();
  for (unsigned k = 0; k < kClassCount; ++k) {
    ParticleCacheClass& record = classes[k];
    record.head = nullptr;
    record.count = 0;
    record.size = 8 * (k + 1);
    record.batch = kBatchBytes / record.size;
    record.limit = kLimitBytes / record.size;
    record.markAt = 1;
    record.markCapacity = 0;
    record.tailMark = nullptr;
    record.marks = nullptr;
    record.reserveCount = 0;
  }
  table[0] = nullptr;
  for (size_t n = 1; n <= kMaxParticle; ++n) table[n] = use.IsOn() ? &classes[(n + 7) / 8 - 1] : nullptr;
}

ParticleCache* ParticleCache::CreateRecord(DWORD threadId) {
  auto* cache = static_cast<ParticleCache*>(malloc(sizeof(ParticleCache)));
  if (cache != nullptr) cache->Init(threadId);
  return cache;
}

void ParticleCache::ReleaseRecord(ParticleCache* cache) {
  if (t_cache == cache) t_cache = nullptr;
  if (ParticlePools* pools = LivePools()) FlushCache(pools, cache);
  if (!NoFree()) {
    for (ParticleCacheClass& record : cache->classes) free(record.marks);
    free(cache);
  }
}

ParticlePools::ParticlePools() {
  const DWORD spin = DefaultCriticalSectionSpinCount();
  for (unsigned k = 0; k < kClassCount; ++k) {
    ParticlePool& pool = pools[k];
    InitializeCriticalSectionAndSpinCount(&pool.section, spin);
    pool.size = 8 * (k + 1);
    pool.batch = kBatchBytes / pool.size;
    pool.head = nullptr;
    pool.blocks = nullptr;
    pool.blockCount = 0;
    pool.runCount = 0;
    pool.runCapacity = 0;
    pool.runs = nullptr;
    pool.loose = nullptr;
  }
  InitializeCriticalSectionAndSpinCount(&fallbackSection, spin);
  // The caches' slot belongs to the pools: built with them, so it is destroyed after them.
  g_cacheSlot.Build();
}

ParticlePools::~ParticlePools() {
  for (auto& row : shards) {
    for (ParticleShard& shard : row) {
      if (!NoFree()) free(shard.runs);
      shard.runs = nullptr;
      shard.capacity = 0;
      shard.runCount.store(0, std::memory_order_relaxed);
    }
  }
  for (ParticlePool& pool : pools) {
    for (ParticleBlock* block = pool.blocks; block != nullptr;) {
      ParticleBlock* next = block->next;
      if (!NoFree()) {
        free(block->base);
        free(block);
      }
      block = next;
    }
    pool.blocks = nullptr;
    pool.head = nullptr;
    if (!NoFree()) free(pool.runs);
    pool.runs = nullptr;
    pool.runCount = 0;
    pool.runCapacity = 0;
    pool.loose = nullptr;
    DeleteCriticalSection(&pool.section);
  }
  DeleteCriticalSection(&fallbackSection);
}

// The calling thread's cache: its own (created on first use) or, when it can have none, the shared
// fallback. Null when there is no cache at all (process end).
ParticleCache* AcquireCache(bool* own) {
  *own = false;
  void* record = g_cacheSlot.GetRecord();
  ParticleCache* fallback = g_cacheSlot.Fallback();
  if (record != nullptr && record != fallback) {
    *own = true;
    t_cache = static_cast<ParticleCache*>(record);
    return t_cache;
  }
  return fallback;
}

// Access to the calling thread's cache for one operation; the shared fallback is used under its lock.
class CacheAccess {
 public:
  CacheAccess() {
    ParticleCache* fast = t_cache;
    if (fast != nullptr && g_pools.State() == LifeAlive) {
      pools_ = g_pools.Get();
      cache_ = fast;
      own_ = true;
      return;
    }
    pools_ = LivePools();
    if (pools_ == nullptr) return;
    cache_ = AcquireCache(&own_);
    if (cache_ != nullptr && !own_) {
      EnterCriticalSection(&pools_->fallbackSection);
      locked_ = true;
    }
  }
  ~CacheAccess() {
    if (locked_) LeaveCriticalSection(&pools_->fallbackSection);
  }
  CacheAccess(const CacheAccess&) = delete;
  CacheAccess& operator=(const CacheAccess&) = delete;

  ParticlePools* Pools() const { return pools_; }
  bool Own() const { return own_; }
  bool HasCache() const { return cache_ != nullptr; }
  ParticleCache* Cache() const { return cache_; }
  ParticleCacheClass* Class(size_t size) const {
    return cache_ != nullptr && size <= kMaxParticle ? cache_->table[size] : nullptr;
  }

 private:
  ParticlePools* pools_ = nullptr;
  ParticleCache* cache_ = nullptr;
  bool own_ = false;
  bool locked_ = false;
};

inline void FreeTo(ParticlePools* pools, ParticleCache* cache, size_t size, void* block) {
  if (block == nullptr || NoFree()) return;
  ParticleCacheClass* record = size <= kMaxParticle ? cache->table[size] : nullptr;
  if (record == nullptr) {
    free(block);
    return;
  }
  PushToList(record, block);
  if (record->count > record->limit) GiveBack(pools, cache, record);
}

// The calling thread's own cache while the pools live: its list of the class ran empty.
__attribute__((noinline)) void* AllocRefill(ParticleCache* cache, ParticleCacheClass* record, size_t size) {
  return HandOut(RefillAndTake(g_pools.Get(), cache, record), size);
}

// The calling thread's own cache while the pools live: a block was pushed onto the list of the
// class, and the list reached its next mark or its limit.
__attribute__((noinline)) void AfterPush(ParticleCache* cache, ParticleCacheClass* record, void* block) {
  if (record->count == record->markAt) RecordMark(record, block);
  if (record->count > record->limit) GiveBack(g_pools.Get(), cache, record);
}

// The calling thread's own cache while the pools live, for what is not a particle or not freed.
__attribute__((noinline)) void FreeOther(ParticleCache* cache, size_t size, void* block) {
  FreeTo(g_pools.Get(), cache, size, block);
}

__attribute__((noinline)) void* AllocSlow(size_t size) {
  CacheAccess access;
  if (!access.HasCache()) {
    // No pools (not to be had, or gone at process end): the C heap serves, and frees then release
    // nothing, so nothing is freed twice.
    return malloc(size);
  }
  ParticleCacheClass* record = access.Class(size);
  if (record == nullptr) return malloc(size);
  if (record->head != nullptr) return HandOut(PopFromList(record), size);
  return HandOut(RefillAndTake(access.Pools(), access.Cache(), record), size);
}

__attribute__((noinline)) void FreeSlow(size_t size, void* block) {
  // With particle management off every block came from the C heap, also those released at process
  // end after the pools or the thread's cache are gone (the lazy-static lock's): they still go back.
  if (block != nullptr && !GetParticleSwitch().IsOn()) {
    if (!NoFree()) free(block);
    return;
  }
  if (g_pools.IsDestroyed()) return;
  ParticlePools* pools = LivePools();
  if (pools == nullptr) {
    // The pools could never be built, so every block came from the C heap.
    if (block != nullptr && !NoFree()) free(block);
    return;
  }
  bool own = false;
  ParticleCache* cache = AcquireCache(&own);
  // A thread without a cache of its own (torn down, or no slot) releases nothing.
  if (cache == nullptr || !own) return;
  FreeTo(pools, cache, size, block);
}

void TraceLine(const char* function, unsigned line, const char* text) {
  QivGuiTrace::TraceStr(0x1000, 1, "QIVGUI", __FILE__, line, function, text);
}

void ApplySpinCountOption(ParticlePools* pools) {
  const char* value = nullptr;
  char fromEnvironment[64];
  const AnsiStr fromCommandLine = GetCmdLine().FindOpt(AnsiStr("particlespincount"), AnsiStr());
  if (fromCommandLine.IsValid()) {
    value = fromCommandLine.GetStr();
  } else if (GetEnvValue("PARTICLESPINCOUNT", fromEnvironment, sizeof(fromEnvironment)) > 0) {
    // A value cut to the buffer is longer than any valid number and so reads as invalid.
    value = fromEnvironment;
  }
  if (value == nullptr || value[0] == '\0') return;
  unsigned long number = 0;
  const DWORD spin = Str2ULong(value, nullptr, &number, false, 10) == 0 ? static_cast<DWORD>(number) : 0;
  for (ParticlePool& pool : pools->pools) SetCriticalSectionSpinCount(&pool.section, spin);
}

void* TakeFromPoolOrShards(ParticlePools* pools, ParticlePool& pool) {
  if (pool.head == nullptr) DrainShards(pools, pool.size / 8 - 1);
  return TakeFromPool(pool);
}

// Moves every shard's batches of the class onto the pool's list. Caller holds the pool's section.
void DrainShards(ParticlePools* pools, unsigned k) {
  ParticlePool& pool = pools->pools[k];
  for (ParticleShard& shard : pools->shards[k]) {
    LockShard(shard);
    const uint32_t count = shard.runCount.load(std::memory_order_relaxed);
    for (uint32_t r = 0; r < count; ++r) PushRun(pool, shard.runs[r].head, shard.runs[r].tail, shard.runs[r].count);
    shard.runCount.store(0, std::memory_order_relaxed);
    UnlockShard(shard);
  }
}

uint64_t FreeBlocksOfPool(ParticlePool& pool) {
  const uint32_t size = pool.size;
  // The scans reorder the list: it is all loose afterwards.
  pool.runCount = 0;
  uint64_t total = 0;
  void* stop = nullptr;      // first particle put back at the end; the scans end there
  void* listTail = nullptr;  // last particle put back
  for (ParticleBlock** link = &pool.blocks; *link != nullptr;) {
    ParticleBlock* block = *link;
    const char* low = block->data;
    const char* high = low + size_t{block->count} * size;
    void* takenHead = nullptr;
    void* takenTail = nullptr;
    uint32_t taken = 0;
    void* previous = nullptr;
    for (void* particle = pool.head; particle != nullptr && particle != stop;) {
      void* next = NextOf(particle, size);
      const char* at = static_cast<const char*>(particle);
      if (at >= low && at < high) {
        if (previous != nullptr)
          SetNext(previous, size, next);
        else
          pool.head = next;
        SetNext(particle, size, nullptr);
        if (takenTail != nullptr)
          SetNext(takenTail, size, particle);
        else
          takenHead = particle;
        takenTail = particle;
        ++taken;
      } else {
        previous = particle;
      }
      particle = next;
    }
    if (taken == block->count) {
      *link = block->next;
      --pool.blockCount;
      total += block->dataSize;
      if (!NoFree()) {
        free(block->base);
        free(block);
      }
      continue;
    }
    if (taken > 0) {
      if (stop == nullptr) {
        // The scan ran to the end of the list: previous is its last particle.
        if (previous != nullptr)
          SetNext(previous, size, takenHead);
        else
          pool.head = takenHead;
        stop = takenHead;
      } else {
        SetNext(listTail, size, takenHead);
      }
      listTail = takenTail;
    }
    link = &block->next;
  }
  pool.loose = pool.head;
  return total;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

UseParticlesInit::UseParticlesInit() : use_(true), reason_(nullptr) {
  const char* value = getenv("PARTICLEREPLACEMENT");
  auto isOneOf = [value](const char* const (&words)[4]) {
    for (const char* word : words)
      if (value != nullptr && strcasecmp(value, word) == 0) return true;
    return false;
  };
  static const char* const kOff[] = {"1", "on", "yes", "true"};
  if (isOneOf(kOff)) {
    use_ = false;
    reason_ = "environment";
    return;
  }
#ifdef QIV_ADDRESS_SANITIZER
  // The sanitizer sees into blocks of the C heap only; the allocator's own tests ask for particles.
  static const char* const kAskedFor[] = {"0", "off", "no", "false"};
  if (!isOneOf(kAskedFor)) {
    use_ = false;
    reason_ = "address sanitizer";
  }
#endif
}

void UseParticlesInit::Trace() const {
  bool own = false;
  AcquireCache(&own);
  if (use_) return;
  char text[96];
  snprintf(text, sizeof(text), "Particle Management disabled (%s)", reason_ != nullptr ? reason_ : "");
  TraceLine("UseParticlesInit::Trace", __LINE__, text);
}

const UseParticlesInit& GetParticleSwitch() {
  if (const UseParticlesInit* use = g_switch.Get()) return *use;
  // Only when it could not be allocated or is gone at process end. Trivially destroyed, so it stays
  // readable to the end.
  static const UseParticlesInit lastResort;
  return lastResort;
}

void BuildParticleSwitch() { g_switch.Get(); }
void BuildParticlePools() { g_pools.Get(); }

// The two fast paths stay free of calls other than tail calls, so that they need no stack frame.
void* AllocParticle(size_t size) {
  ParticleCache* cache = t_cache;
  if (__builtin_expect(cache != nullptr && g_pools.State() == LifeAlive, 1)) {
    if (__builtin_expect(size > kMaxParticle, 0)) return malloc(size);
    ParticleCacheClass* record = cache->table[size];
    if (__builtin_expect(record == nullptr, 0)) return malloc(size);
    if (__builtin_expect(record->head == nullptr, 0)) return AllocRefill(cache, record, size);
    return HandOut(PopFromList(record), size);
  }
  return AllocSlow(size);
}

void FreeParticle(size_t size, void* block) {
  ParticleCache* cache = t_cache;
  if (__builtin_expect(cache != nullptr && g_pools.State() == LifeAlive, 1)) {
    ParticleCacheClass* record = size <= kMaxParticle ? cache->table[size] : nullptr;
    if (__builtin_expect(record == nullptr || block == nullptr || NoFree(), 0)) return FreeOther(cache, size, block);
    Poison(block, record->size);
    SetNext(block, record->size, record->head);
    record->head = block;
    const uint32_t count = ++record->count;
    if (__builtin_expect(count == record->markAt || count > record->limit, 0)) AfterPush(cache, record, block);
    return;
  }
  FreeSlow(size, block);
}

void* ResizeLargeParticle(size_t size, void* block, size_t newSize) {
  if (block == nullptr || size <= kMaxParticle || newSize <= kMaxParticle) return nullptr;
  // A text appended to piece by piece grows in many small steps: the block takes a quarter more than
  // asked, and the steps that fit into it cost no call of the C heap. Such a step frees nothing, so it
  // needs none of the checks below (every block above 1,024 bytes is one of the C heap's).
  if (newSize > size && malloc_usable_size(block) >= newSize) return block;
  if (NoFree()) return nullptr;
  // Only where FreeParticle would free the block itself.
  if (GetParticleSwitch().IsOn() && (t_cache == nullptr || g_pools.State() != LifeAlive)) return nullptr;
  if (newSize <= size) return realloc(block, newSize);
  const size_t ahead = newSize + newSize / 4;
  void* moved = ahead > newSize ? realloc(block, ahead) : nullptr;
  return moved != nullptr ? moved : realloc(block, newSize);
}

void* AllocParticleList(size_t size, unsigned linkOffset, unsigned count, void* head) {
  if (count == 0) return head;
  CacheAccess access;
  ParticleCacheClass* record = access.Class(size);
  if (record != nullptr) {
    void* list = head;
    unsigned made = 0;
    for (; made < count && record->head != nullptr; ++made) {
      void* particle = HandOut(PopFromList(record), size);
      SetLinkAt(particle, linkOffset, list);
      list = particle;
    }
    if (made < count) {
      ParticlePool& pool = PoolOf(access.Pools(), record->size);
      EnterCriticalSection(&pool.section);
      for (; made < count; ++made) {
        void* particle = HandOut(TakeFromPoolOrShards(access.Pools(), pool), size);
        SetLinkAt(particle, linkOffset, list);
        list = particle;
      }
      LeaveCriticalSection(&pool.section);
    }
    return list;
  }
  void* list = head;
  for (unsigned made = 0; made < count; ++made) {
    void* node = malloc(size);
    if (node == nullptr) {
      // Nothing of a failed list reaches the caller, so what was made goes back now.
      while (list != head) {
        void* next = LinkAt(list, linkOffset);
        free(list);
        list = next;
      }
      return nullptr;
    }
    SetLinkAt(node, linkOffset, list);
    list = node;
  }
  return list;
}

void* CloneParticleList(size_t size, unsigned linkOffset, void const* source, void* tail) {
  if (source == nullptr) return tail;
  CacheAccess access;
  ParticleCacheClass* record = access.Class(size);
  void* first = nullptr;
  void* last = nullptr;
  if (record != nullptr) {
    const uint32_t particleSize = record->size;
    ParticlePool* pool = nullptr;
    for (const void* node = source; node != nullptr; node = LinkAt(node, linkOffset)) {
      void* copy;
      if (pool == nullptr && record->head != nullptr) {
        copy = PopFromList(record);
      } else {
        if (pool == nullptr) {
          pool = &PoolOf(access.Pools(), particleSize);
          EnterCriticalSection(&pool->section);
        }
        copy = TakeFromPoolOrShards(access.Pools(), *pool);
      }
      // The bytes asked for: what lies beyond them in the class is nobody's.
      memcpy(HandOut(copy, size), node, size);
      if (last != nullptr)
        SetLinkAt(last, linkOffset, copy);
      else
        first = copy;
      last = copy;
    }
    if (pool != nullptr) LeaveCriticalSection(&pool->section);
    SetLinkAt(last, linkOffset, tail);
    return first;
  }
  for (const void* node = source; node != nullptr; node = LinkAt(node, linkOffset)) {
    void* copy = malloc(size);
    if (copy == nullptr) {
      // A partial copy would look like a whole one; give it back and report the failure.
      if (last != nullptr) SetLinkAt(last, linkOffset, nullptr);
      for (void* made = first; made != nullptr;) {
        void* next = LinkAt(made, linkOffset);
        free(made);
        made = next;
      }
      return nullptr;
    }
    memcpy(copy, node, size);
    if (last != nullptr)
      SetLinkAt(last, linkOffset, copy);
    else
      first = copy;
    last = copy;
  }
  SetLinkAt(last, linkOffset, tail);
  return first;
}

void FreeParticleList(size_t size, unsigned linkOffset, void* head) {
  if (head == nullptr || NoFree()) return;
  CacheAccess access;
  if (!access.HasCache()) {
    if (access.Pools() == nullptr && !g_pools.IsDestroyed()) {
      for (void* node = head; node != nullptr;) {
        void* next = LinkAt(node, linkOffset);
        free(node);
        node = next;
      }
    }
    return;
  }
  // A thread without a cache of its own releases nothing.
  if (!access.Own()) return;
  ParticleCacheClass* record = access.Class(size);
  if (record == nullptr) {
    for (void* node = head; node != nullptr;) {
      void* next = LinkAt(node, linkOffset);
      free(node);
      node = next;
    }
    return;
  }
  const uint32_t particleSize = record->size;
  void* last = nullptr;
  uint32_t count = 0;
  for (void* node = head; node != nullptr;) {
    void* next = LinkAt(node, linkOffset);
    Poison(node, particleSize);
    if (linkOffset != 0) SetNext(node, particleSize, next);
    last = node;
    ++count;
    node = next;
  }
  // The marks cannot follow a whole list at once; the list is walked when it gives back.
  record->markAt = 0;
  SetNext(last, particleSize, record->head);
  record->head = head;
  record->count += count;
  if (record->count > record->limit) GiveBack(access.Pools(), access.Cache(), record);
}

bool TestParticle(size_t, void*) {
  bool own = false;
  if (LivePools() != nullptr) AcquireCache(&own);
  return true;
}

bool TestParticleList(size_t, unsigned, void*) {
  bool own = false;
  if (LivePools() != nullptr) AcquireCache(&own);
  return true;
}

bool CheckParticles() {
  if (!GetParticleSwitch().IsOn()) return false;
  ParticlePools* pools = LivePools();
  if (pools == nullptr) return false;
  for (unsigned i = 0; i < kClassCount; ++i) {
    ParticlePool& pool = pools->pools[i];
    char text[80];
    snprintf(text, sizeof(text), "ParticleManager::CheckBlocks: %04u/%04u size %04u", i, kClassCount, pool.size);
    TraceLine("ParticleManager::CheckBlocks", __LINE__, text);
    // Waits for whoever holds the pool.
    EnterCriticalSection(&pool.section);
    LeaveCriticalSection(&pool.section);
  }
  return true;
}

bool FreeParticles() {
  if (!GetParticleSwitch().IsOn()) return false;
  ParticlePools* pools = LivePools();
  if (pools == nullptr) return false;
  ApplySpinCountOption(pools);
  uint64_t total = 0;
  for (unsigned k = 0; k < kClassCount; ++k) {
    ParticlePool& pool = pools->pools[k];
    EnterCriticalSection(&pool.section);
    // Free particles on the shards are free as well: they join the scan.
    DrainShards(pools, k);
    total += FreeBlocksOfPool(pool);
    LeaveCriticalSection(&pool.section);
  }
  char text[80];
  snprintf(text, sizeof(text), "ParticleManager::FreeBlocks: %llu bytes freed", static_cast<unsigned long long>(total));
  TraceLine("ParticleManager::FreeBlocks", __LINE__, text);
  return total > 0;
}

bool IsParticleManagerValid() { return g_pools.IsUsable(); }

void SetNoFree(bool noFree) { g_noFree.store(noFree, std::memory_order_relaxed); }

void* AllocMemory(size_t size) { return malloc(size); }

void FreeMemory(void* block) {
  if (block == nullptr || NoFree()) return;
  free(block);
}

// ---------------------------------------------------------------------------------------------------
// Diagnostics

unsigned ParticleDiagClassOfSize(size_t size) {
  auto* cache = static_cast<ParticleCache*>(g_cacheSlot.PeekOwnRecord());
  if (cache == nullptr || size > kMaxParticle || cache->table[size] == nullptr) return 0;
  return static_cast<unsigned>(cache->table[size] - cache->classes) + 1;
}

bool ParticleDiagHasOwnCache() { return g_cacheSlot.PeekOwnRecord() != nullptr; }

long ParticleDiagThreadListCount(unsigned sizeClass) {
  auto* cache = static_cast<ParticleCache*>(g_cacheSlot.PeekOwnRecord());
  if (cache == nullptr || sizeClass < 1 || sizeClass > kClassCount) return -1;
  return static_cast<long>(cache->classes[sizeClass - 1].count);
}

size_t ParticleDiagPoolFreeCount(unsigned sizeClass) {
  ParticlePools* pools = LivePools();
  if (pools == nullptr || sizeClass < 1 || sizeClass > kClassCount) return 0;
  ParticlePool& pool = pools->pools[sizeClass - 1];
  size_t count = 0;
  EnterCriticalSection(&pool.section);
  for (void* particle = pool.head; particle != nullptr; particle = NextOf(particle, pool.size)) ++count;
  for (ParticleShard& shard : pools->shards[sizeClass - 1]) {
    LockShard(shard);
    const uint32_t runs = shard.runCount.load(std::memory_order_relaxed);
    for (uint32_t r = 0; r < runs; ++r) count += shard.runs[r].count;
    UnlockShard(shard);
  }
  LeaveCriticalSection(&pool.section);
  return count;
}

unsigned ParticleDiagBlockCount(unsigned sizeClass) {
  ParticlePools* pools = LivePools();
  if (pools == nullptr || sizeClass < 1 || sizeClass > kClassCount) return 0;
  ParticlePool& pool = pools->pools[sizeClass - 1];
  EnterCriticalSection(&pool.section);
  unsigned count = pool.blockCount;
  LeaveCriticalSection(&pool.section);
  return count;
}

bool ParticleDiagBlock(unsigned sizeClass, unsigned age, uint32_t* dataBytes, uint32_t* particles) {
  ParticlePools* pools = LivePools();
  if (pools == nullptr || sizeClass < 1 || sizeClass > kClassCount) return false;
  ParticlePool& pool = pools->pools[sizeClass - 1];
  bool found = false;
  EnterCriticalSection(&pool.section);
  if (age < pool.blockCount) {
    ParticleBlock* block = pool.blocks;
    for (unsigned skip = pool.blockCount - 1 - age; skip > 0; --skip) block = block->next;
    *dataBytes = block->dataSize;
    *particles = block->count;
    found = true;
  }
  LeaveCriticalSection(&pool.section);
  return found;
}

unsigned ParticleDiagPoolOf(const void* address) {
  ParticlePools* pools = LivePools();
  if (pools == nullptr) return 0;
  const char* at = static_cast<const char*>(address);
  for (unsigned k = 0; k < kClassCount; ++k) {
    ParticlePool& pool = pools->pools[k];
    unsigned result = 0;
    EnterCriticalSection(&pool.section);
    for (ParticleBlock* block = pool.blocks; block != nullptr; block = block->next) {
      if (at >= block->data && at < block->data + size_t{block->count} * pool.size) {
        result = k + 1;
        break;
      }
    }
    LeaveCriticalSection(&pool.section);
    if (result != 0) return result;
  }
  return 0;
}

DWORD ParticleDiagPoolSpinCount(unsigned sizeClass) {
  ParticlePools* pools = LivePools();
  if (pools == nullptr || sizeClass < 1 || sizeClass > kClassCount) return 0;
  return static_cast<DWORD>(pools->pools[sizeClass - 1].section.SpinCount);
}

}  // namespace QivGuiBase

extern "C" {
void* AllocSimple(size_t size) { return QivGuiBase::AllocMemory(size); }
void FreeSimple(void* block) { QivGuiBase::FreeMemory(block); }
}
