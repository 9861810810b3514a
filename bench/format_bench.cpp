// The format engine against the C library's snprintf, for the shapes of text the suite formats.
// snprintf writes into a stack buffer; the engine also allocates the string it returns, so its
// figures include that allocation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "qiv/gui/base/strings/format.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

const std::string longText(200, 'x');

void BM_EngineInteger(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    AnsiStr s = FmtArgs("%d", ++i);
    benchmark::DoNotOptimize(s.GetStr());
  }
}
BENCHMARK(BM_EngineInteger);

void BM_SnprintfInteger(benchmark::State& state) {
  int i = 0;
  char buffer[256];
  for (auto _ : state) {
    snprintf(buffer, sizeof buffer, "%d", ++i);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_SnprintfInteger);

void BM_EngineMessage(benchmark::State& state) {
  unsigned i = 0;
  for (auto _ : state) {
    AnsiStr s = FmtArgs("Could not open [%s] (0x%08lX/%lu) at line %d", "C:\\Temp\\file.docx", i, i + 1, 42);
    ++i;
    benchmark::DoNotOptimize(s.GetStr());
  }
}
BENCHMARK(BM_EngineMessage);

void BM_SnprintfMessage(benchmark::State& state) {
  unsigned i = 0;
  char buffer[256];
  for (auto _ : state) {
    snprintf(buffer, sizeof buffer, "Could not open [%s] (0x%08X/%u) at line %d", "C:\\Temp\\file.docx", i, i + 1, 42);
    ++i;
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_SnprintfMessage);

void BM_EngineFloat(benchmark::State& state) {
  double value = 3.14159;
  for (auto _ : state) {
    AnsiStr s = FmtArgs("%.3f ms, %g", value, value * 1e6);
    value += 0.001;
    benchmark::DoNotOptimize(s.GetStr());
  }
}
BENCHMARK(BM_EngineFloat);

void BM_SnprintfFloat(benchmark::State& state) {
  double value = 3.14159;
  char buffer[256];
  for (auto _ : state) {
    snprintf(buffer, sizeof buffer, "%.3f ms, %g", value, value * 1e6);
    value += 0.001;
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_SnprintfFloat);

void BM_EngineNumbered(benchmark::State& state) {
  for (auto _ : state) {
    AnsiStr s = FmtArgs("The connection to %1$s is not secure (%2$d of %3$d).", "server.example.com", 2, 3);
    benchmark::DoNotOptimize(s.GetStr());
  }
}
BENCHMARK(BM_EngineNumbered);

void BM_SnprintfNumbered(benchmark::State& state) {
  char buffer[256];
  for (auto _ : state) {
    snprintf(buffer, sizeof buffer, "The connection to %1$s is not secure (%2$d of %3$d).", "server.example.com", 2, 3);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_SnprintfNumbered);

void BM_EngineCheckedNumbered(benchmark::State& state) {
  for (auto _ : state) {
    AnsiStr s = FmtArgs("The connection to %1$s is not secure (%2$d of %3$d).", {"server.example.com", 2, 3});
    benchmark::DoNotOptimize(s.GetStr());
  }
}
BENCHMARK(BM_EngineCheckedNumbered);

void BM_EngineLongText(benchmark::State& state) {
  for (auto _ : state) {
    AnsiStr s = FmtArgs("[%s] [%-10s]", longText.c_str(), "ab");
    benchmark::DoNotOptimize(s.GetStr());
  }
}
BENCHMARK(BM_EngineLongText);

void BM_SnprintfLongText(benchmark::State& state) {
  char buffer[512];
  for (auto _ : state) {
    snprintf(buffer, sizeof buffer, "[%s] [%-10s]", longText.c_str(), "ab");
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_SnprintfLongText);

void BM_EngineWideText(benchmark::State& state) {
  for (auto _ : state) {
    AnsiStr s = FmtArgs("%ls", u"C:\\Users\\J\u00fcrgen\\Documents\\Bericht.docx");
    benchmark::DoNotOptimize(s.GetStr());
  }
}
BENCHMARK(BM_EngineWideText);

}  // namespace

BENCHMARK_MAIN();
