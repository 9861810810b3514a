// The upload document of a monitored application, rendered by APMWebGetData straight from its ring
// into a 64 KiB buffer (documents per second), beside nlohmann-json's dump() of a tree holding the
// same content. The ring is never committed, so every document carries the same records.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/persistence/apmpersist.h"

namespace {

constexpr uint32_t kBuffer = 65536;

struct Fixture {
  uint32_t app = 0;
  std::string document;
  nlohmann::json tree;

  Fixture() {
    app = APMRegisterApplication("Bench Product", "https://dom.example/a/b", "desktop", "CX", 0);
    APMRegisterApplicationValue(app, "os", "Operating system", "Debian 12 \"bookworm\"");
    APMRegisterFilterValue(app, "user", "someone@example");
    const uint32_t module = APMRegisterModule("Bench Module");
    for (uint64_t e = 1; e <= 20; ++e) APMModuleRegisterEvent(module, e, "event name", e % 2 ? "a description" : "");
    const uint64_t context = APMTxCreateContext(0, app, "bench/user");
    for (int i = 0; i < 2000; ++i) APMTxEventStr(context, module, 1 + i % 20, 0, 0, "C:\\Users\\x\\doc \"7\".docx");
    std::string buffer(kBuffer, '\0');
    uint32_t length = kBuffer;
    APMWebGetData(app, buffer.data(), &length);  // the full document goes first
    length = kBuffer;
    APMWebGetData(app, buffer.data(), &length);
    document.assign(buffer.data(), length);
    tree = nlohmann::json::parse(document);
  }
};

Fixture& F() {
  static Fixture fixture;
  return fixture;
}

void BM_ApmWebGetData(benchmark::State& state) {
  Fixture& f = F();
  std::vector<char> buffer(kBuffer);
  for (auto _ : state) {
    uint32_t length = kBuffer;
    benchmark::DoNotOptimize(APMWebGetData(f.app, buffer.data(), &length));
    benchmark::DoNotOptimize(length);
  }
  state.counters["documents"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(f.document.size());
}
BENCHMARK(BM_ApmWebGetData);

void BM_NlohmannDump(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    std::string text = f.tree.dump();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["documents"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NlohmannDump);

}  // namespace

BENCHMARK_MAIN();
