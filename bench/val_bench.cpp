// Values and dictionaries: what copying a value costs inline and boxed, and how dictionary lookup
// grows with the number of keys.
//
// Measured (Release): a dictionary lookup takes about 15 ns among 10 keys, 0.2 us among 1,000 and 2
// us among 10,000: KVMap is meant for JSON objects and event fields.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

void BM_ValCopyInline(benchmark::State& state) {
  Val v(12345);
  for (auto _ : state) {
    Val copy = v;
    benchmark::DoNotOptimize(copy.GetWord());
  }
}
BENCHMARK(BM_ValCopyInline);

void BM_ValCopyString(benchmark::State& state) {
  Val v("a string held by several values");
  for (auto _ : state) {
    Val copy = v;
    benchmark::DoNotOptimize(copy.GetWord());
  }
}
BENCHMARK(BM_ValCopyString);

void BM_ValSetBigIntReusesBox(benchmark::State& state) {
  Val v;
  long long n = 1LL << 60;
  for (auto _ : state) {
    v.SetInt(++n);
    benchmark::DoNotOptimize(v.GetWord());
  }
}
BENCHMARK(BM_ValSetBigIntReusesBox);

void BM_KVMapGet(benchmark::State& state) {
  KVMap map;
  std::vector<AnsiStr> keys;
  for (int64_t i = 0; i < state.range(0); ++i) {
    keys.emplace_back(("key" + std::to_string(i)).c_str());
    map.Set(keys.back(), Val(static_cast<int>(i)));
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.GetPtr(keys[i]));
    if (++i == keys.size()) i = 0;
  }
}
BENCHMARK(BM_KVMapGet)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

void BM_KVMapFill(benchmark::State& state) {
  std::vector<AnsiStr> keys;
  for (int64_t i = 0; i < state.range(0); ++i) keys.emplace_back(("key" + std::to_string(i)).c_str());
  for (auto _ : state) {
    KVMap map;
    for (const AnsiStr& key : keys) map.Set(key, Val(1));
    benchmark::DoNotOptimize(map.IsValid());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KVMapFill)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
