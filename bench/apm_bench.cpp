// Event records from 1, 4 and 8 threads into one application's ring, with each call's latency
// (p99 in ns) beside the events per second; the same over the agent built with a std::mutex in
// place of its sleep-and-retry lock (apm_mutex_bench), and spdlog's ring-buffer sink beside both.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/api/apm.h"

namespace {

using Clock = std::chrono::steady_clock;

// One registration serves the whole process: a function-local static is initialized once even when
// 8 threads arrive together, so all of them write into the same ring.
uint32_t Application() {
  static const uint32_t app = APMRegisterApplication("bench", "https://h/", "kind", "BN", 0);
  return app;
}

// Finds the 99th percentile without a full sort, reordering latencies: of 1,000 samples it takes
// index 990. kAvgThreads averages the threads' own p99 values, so with 4 or 8 threads the figure
// is not the percentile of all calls pooled.
void ReportLatencies(benchmark::State& state, std::vector<uint32_t>& latencies) {
  if (latencies.empty()) return;
  size_t index = latencies.size() * 99 / 100;
  std::nth_element(latencies.begin(), latencies.begin() + static_cast<long>(index), latencies.end());
  state.counters["p99_ns"] = benchmark::Counter(latencies[index], benchmark::Counter::kAvgThreads);
  state.counters["events"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ApmTxEventStr(benchmark::State& state) {
  const uint32_t app = Application();
  const uint64_t context = APMTxCreateContext(0, app, "bench.user");
  std::vector<uint32_t> latencies;
  latencies.reserve(1 << 20);
  uint64_t n = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(APMTxEventStr(context, 7, 42, 0, 0, "an event text of ordinary length"));
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    // Stopping at the reserved capacity keeps reallocation out of the loop; in a longer run the
    // p99 comes from the first million or so calls.
    if (latencies.size() < latencies.capacity()) latencies.push_back(static_cast<uint32_t>(took));
    // Keep the ring from filling, so that every call writes its record.
    if (++n % 65536 == 0) {
      // Moving read up to write drops the pending records unread. n is per thread, so each thread
      // does this after every 65,536 calls of its own, within the iteration's time but outside the
      // measured latency.
      Monitoring::ApmAgent::Instance().WithApplication(
          app, [](Monitoring::ApmApplicationRecord& r) { r.ringHeader->read = r.ringHeader->write; });
    }
  }
  APMTxReleaseContext(context);
  ReportLatencies(state, latencies);
}
#ifdef QIV_APM_MUTEX_LOCK
// Real time includes what threads spend asleep waiting for the lock, which CPU time would miss.
BENCHMARK(BM_ApmTxEventStr)->Name("BM_ApmTxEventStr_StdMutex")->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
#else
BENCHMARK(BM_ApmTxEventStr)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// The threads share one static logger; its sink overwrites the oldest of 65,536 messages when
// full, so nothing has to be drained here.
void BM_SpdlogRingbufferSink(benchmark::State& state) {
  static auto logger = [] {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(65536);
    auto made = std::make_shared<spdlog::logger>("bench", sink);
    made->set_pattern("%v");
    return made;
  }();
  std::vector<uint32_t> latencies;
  latencies.reserve(1 << 20);
  for (auto _ : state) {
    auto start = Clock::now();
    logger->info("{},{},{},{},\"{}\"", 7, 42, 0, 0, "an event text of ordinary length");
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    if (latencies.size() < latencies.capacity()) latencies.push_back(static_cast<uint32_t>(took));
  }
  ReportLatencies(state, latencies);
}
BENCHMARK(BM_SpdlogRingbufferSink)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
