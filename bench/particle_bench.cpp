// The particle allocator beside the C library's heap (glibc), jemalloc and mimalloc: batches of
// 10,000 allocations freed afterwards, an allocation and its free, bursts of 256, and blocks handed
// from the allocating thread to another that frees them; on one thread and on four at once.
//
// Each peer is called through its own entry points in this one program: glibc through
// __libc_malloc/__libc_free, jemalloc through mallocx/sdallocx, mimalloc through mi_malloc/mi_free.
// jemalloc is linked into this program and so also serves its plain malloc (and with it the blocks
// the particle pools carve, and the benchmark library's own allocations); mimalloc, which would
// take over malloc as well, is loaded privately (RTLD_LOCAL) so that it does not.
//
// Measured: ten thousand blocks of 128 to 1,024 bytes allocated and then freed on each of four
// threads at once take 3 to 10 times as long as with mimalloc (one thread: 1.5 to 3 times); a block
// allocated and freed again stays ahead of glibc, jemalloc and mimalloc.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <jemalloc/jemalloc.h>
#include <mimalloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qiv/gui/base/memory/alloc.h"

extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* block);
}

namespace {

struct Ours {
  static void* Alloc(size_t size) { return QivGuiBase::AllocParticle(size); }
  static void Free(size_t size, void* block) { QivGuiBase::FreeParticle(size, block); }
};

struct Glibc {
  static void* Alloc(size_t size) { return __libc_malloc(size); }
  static void Free(size_t, void* block) { __libc_free(block); }
};

struct Jemalloc {
  static void* Alloc(size_t size) { return mallocx(size, 0); }
  static void Free(size_t size, void* block) { sdallocx(block, size, 0); }
};

decltype(&mi_malloc) g_miMalloc = nullptr;
decltype(&mi_free) g_miFree = nullptr;

struct Mimalloc {
  static void* Alloc(size_t size) { return g_miMalloc(size); }
  static void Free(size_t, void* block) { g_miFree(block); }
};

bool LoadMimalloc() {
  void* library = dlopen(QIV_MIMALLOC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    fprintf(stderr, "mimalloc not loaded: %s\n", dlerror());
    return false;
  }
  g_miMalloc = reinterpret_cast<decltype(&mi_malloc)>(dlsym(library, "mi_malloc"));
  g_miFree = reinterpret_cast<decltype(&mi_free)>(dlsym(library, "mi_free"));
  return g_miMalloc != nullptr && g_miFree != nullptr;
}

// 10,000 allocations, then their frees in the order they were made.
constexpr int kBatch = 10000;

template <class Allocator>
void Batch(benchmark::State& state, size_t size) {
  std::vector<void*> blocks(kBatch);
  for (auto _ : state) {
    for (void*& block : blocks) {
      block = Allocator::Alloc(size);
      static_cast<char*>(block)[0] = 1;
    }
    benchmark::ClobberMemory();
    for (void* block : blocks) Allocator::Free(size, block);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// One allocation and its free right after.
template <class Allocator>
void Pair(benchmark::State& state, size_t size) {
  for (auto _ : state) {
    void* block = Allocator::Alloc(size);
    benchmark::DoNotOptimize(block);
    static_cast<char*>(block)[0] = 1;
    Allocator::Free(size, block);
  }
  state.SetItemsProcessed(state.iterations());
}

// Bursts of 256 allocations, then their frees in reverse: the lists grow and shrink.
template <class Allocator>
void Burst(benchmark::State& state, size_t size) {
  constexpr int kBurst = 256;
  void* blocks[kBurst];
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      blocks[i] = Allocator::Alloc(size);
      static_cast<char*>(blocks[i])[0] = 1;
    }
    benchmark::ClobberMemory();
    for (int i = kBurst - 1; i >= 0; --i) Allocator::Free(size, blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

// Blocks allocated on the even threads and freed on the odd ones, handed over in batches of 64
// through one ring per pair of threads, so the hand-over itself costs little per block.
constexpr int kHandOverBatch = 64;
struct Ring {
  static constexpr size_t kSlots = 64;
  alignas(64) std::atomic<size_t> head{0};
  alignas(64) std::atomic<size_t> tail{0};
  void* slots[kSlots][kHandOverBatch];
};
Ring g_rings[8];

template <class Allocator>
void HandOver(benchmark::State& state, size_t size) {
  Ring& ring = g_rings[state.thread_index() / 2];
  const bool producer = state.thread_index() % 2 == 0;
  for (auto _ : state) {
    if (producer) {
      const size_t at = ring.head.load(std::memory_order_relaxed);
      while (at - ring.tail.load(std::memory_order_acquire) >= Ring::kSlots) std::this_thread::yield();
      void** batch = ring.slots[at % Ring::kSlots];
      for (int i = 0; i < kHandOverBatch; ++i) {
        batch[i] = Allocator::Alloc(size);
        static_cast<char*>(batch[i])[0] = 1;
      }
      ring.head.store(at + 1, std::memory_order_release);
    } else {
      const size_t at = ring.tail.load(std::memory_order_relaxed);
      while (ring.head.load(std::memory_order_acquire) == at) std::this_thread::yield();
      void** batch = ring.slots[at % Ring::kSlots];
      for (int i = 0; i < kHandOverBatch; ++i) Allocator::Free(size, batch[i]);
      ring.tail.store(at + 1, std::memory_order_release);
    }
  }
  // Per thread: a producer allocates, a consumer frees, kHandOverBatch blocks per iteration.
  state.SetItemsProcessed(state.iterations() * kHandOverBatch);
}

template <class Allocator>
void RegisterAll(const char* impl) {
  auto name = [impl](const char* path, int size) {
    return std::string(path) + "/" + std::to_string(size) + "::" + impl;
  };
  for (int size : {128, 512, 1024}) {
    benchmark::RegisterBenchmark(name("particles_batch", size).c_str(), Batch<Allocator>, size)->UseRealTime();
    benchmark::RegisterBenchmark(name("particles_batch_4t", size).c_str(), Batch<Allocator>, size)
        ->Threads(4)
        ->UseRealTime();
  }
  for (int size : {16, 128, 512, 1024}) {
    benchmark::RegisterBenchmark(name("particles_pair", size).c_str(), Pair<Allocator>, size)->UseRealTime();
    benchmark::RegisterBenchmark(name("particles_pair_4t", size).c_str(), Pair<Allocator>, size)
        ->Threads(4)
        ->UseRealTime();
  }
  for (int size : {32, 512}) {
    benchmark::RegisterBenchmark(name("particles_burst", size).c_str(), Burst<Allocator>, size)->UseRealTime();
    benchmark::RegisterBenchmark(name("particles_handover_4t", size).c_str(), HandOver<Allocator>, size)
        ->Threads(4)
        ->UseRealTime();
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterAll<Ours>("ours");
  if (LoadMimalloc()) RegisterAll<Mimalloc>("mimalloc");
  RegisterAll<Jemalloc>("jemalloc");
  RegisterAll<Glibc>("glibc");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
