// The particle allocator against the C heap: an allocation and its free, for sizes of 8 to 1,024
// bytes, on one thread and on four at once, and with blocks handed from the allocating thread to
// another that frees them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qiv/gui/base/memory/alloc.h"

namespace {

struct Particles {
  static void* Alloc(size_t size) { return QivGuiBase::AllocParticle(size); }
  static void Free(size_t size, void* block) { QivGuiBase::FreeParticle(size, block); }
};

struct Heap {
  static void* Alloc(size_t size) { return malloc(size); }
  static void Free(size_t, void* block) { free(block); }
};

// One allocation and its free right after.
template <class Allocator>
void PairImmediate(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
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
void PairBurst(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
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
void PairHandOver(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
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

void Sizes(benchmark::internal::Benchmark* bench) {
  for (int size : {8, 16, 32, 64, 128, 256, 512, 1024}) bench->Arg(size);
}

}  // namespace

BENCHMARK(PairImmediate<Particles>)->Apply(Sizes)->Threads(1)->Threads(4);
BENCHMARK(PairImmediate<Heap>)->Apply(Sizes)->Threads(1)->Threads(4);
BENCHMARK(PairBurst<Particles>)->Apply(Sizes)->Threads(1)->Threads(4);
BENCHMARK(PairBurst<Heap>)->Apply(Sizes)->Threads(1)->Threads(4);
BENCHMARK(PairHandOver<Particles>)->Apply(Sizes)->Threads(2)->Threads(4)->UseRealTime();
BENCHMARK(PairHandOver<Heap>)->Apply(Sizes)->Threads(2)->Threads(4)->UseRealTime();

BENCHMARK_MAIN();
