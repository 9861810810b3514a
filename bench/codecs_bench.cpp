// Base64 of 1 MiB: encoding into one string and decoding into a caller's buffer, unbroken and in
// 76-character lines.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "qiv/gui/base/values/codecs.h"

namespace {

using QivGuiBase::AnsiStr;

constexpr unsigned kSize = 1u << 20;

const std::vector<unsigned char>& Data() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> bytes(kSize);
    std::mt19937 random(1);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
  }();
  return data;
}

void BM_B64Encode(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    AnsiStr text = QivGuiBase::Binary2B64Str(Data().data(), kSize, 0, width, "\r\n");
    benchmark::DoNotOptimize(text.GetStr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_B64Encode)->Arg(0)->Arg(76);

void BM_B64Decode(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  AnsiStr text = QivGuiBase::Binary2B64Str(Data().data(), kSize, 0, width, "\r\n");
  std::vector<unsigned char> buffer(kSize);
  for (auto _ : state) {
    unsigned length = kSize;
    bool ok = QivGuiBase::B64Str2Binary(text, buffer.data(), length);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_B64Decode)->Arg(0)->Arg(76);

void BM_B16Encode(benchmark::State& state) {
  for (auto _ : state) {
    AnsiStr text = QivGuiBase::Binary2B16Str(Data().data(), kSize);
    benchmark::DoNotOptimize(text.GetStr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_B16Encode);

}  // namespace

BENCHMARK_MAIN();
