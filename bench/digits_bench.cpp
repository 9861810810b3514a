// Multiplication and division of digit texts of 100 and 600 digits: the long multiplication, the
// split multiplication above 255 digits, and the division by machine-integer and by limb divisors.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "qiv/gui/base/values/digits_internal.h"

namespace {

using QivGuiBase::AnsiStr;

AnsiStr RandomDigits(unsigned n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '0');
  for (char& c : s) c = static_cast<char>('0' + rng() % 10);
  s[0] = '7';
  return AnsiStr(s.c_str());
}

void BM_Multiply(benchmark::State& state) {
  unsigned n = static_cast<unsigned>(state.range(0));
  AnsiStr a = RandomDigits(n, 1);
  AnsiStr b = RandomDigits(n, 2);
  for (auto _ : state) {
    AnsiStr p = QivGuiBase::MultiplyDigits(a, b);
    benchmark::DoNotOptimize(p.GetStr());
  }
}
BENCHMARK(BM_Multiply)->Arg(100)->Arg(600);

// A dividend of n digits by a divisor of the given length: 8 and 17 digits use machine integers,
// longer ones nine-digit limbs. The quotient runs to the full budget.
void BM_Divide(benchmark::State& state) {
  unsigned n = static_cast<unsigned>(state.range(0));
  unsigned g = static_cast<unsigned>(state.range(1));
  AnsiStr a = RandomDigits(n, 3);
  AnsiStr b = RandomDigits(g, 4);
  for (auto _ : state) {
    int exponent = 0;
    AnsiStr q = QivGuiBase::DivideDigits(a, b, 0, 0, exponent);
    benchmark::DoNotOptimize(q.GetStr());
  }
}
BENCHMARK(BM_Divide)
    ->Args({100, 8})
    ->Args({100, 17})
    ->Args({100, 100})
    ->Args({600, 8})
    ->Args({600, 17})
    ->Args({600, 600});

}  // namespace

BENCHMARK_MAIN();
