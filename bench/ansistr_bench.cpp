// AnsiStr against std::string: appending, searching and comparing.
#include <benchmark/benchmark.h>

#include <string>

#include "qiv/gui/base/strings/ansistr.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;

const char fragment[] = "some text, ";

void BM_AnsiStrAppend(benchmark::State& state) {
  for (auto _ : state) {
    AnsiStr s;
    for (int64_t i = 0; i < state.range(0); ++i) s.Append(fragment);
    benchmark::DoNotOptimize(s.GetStr());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnsiStrAppend)->Arg(16)->Arg(1024)->Arg(65536);

void BM_AnsiStrBuilderAppend(benchmark::State& state) {
  for (auto _ : state) {
    AnsiStrBuilder builder;
    for (int64_t i = 0; i < state.range(0); ++i) builder.Append(fragment);
    AnsiStr s = builder.GetStr();
    benchmark::DoNotOptimize(s.GetStr());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnsiStrBuilderAppend)->Arg(16)->Arg(1024)->Arg(65536);

void BM_StdStringAppend(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < state.range(0); ++i) s.append(fragment);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStringAppend)->Arg(16)->Arg(1024)->Arg(65536);

std::string Haystack(int64_t n) {
  std::string text;
  while (static_cast<int64_t>(text.size()) < n) text += "abcdefghij klmnopqrstuvwxyz ";
  text.resize(static_cast<size_t>(n));
  return text + "needle";
}

void BM_AnsiStrFind(benchmark::State& state) {
  AnsiStr s(Haystack(state.range(0)).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(s.Find("needle"));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnsiStrFind)->Arg(64)->Arg(4096)->Arg(65536);

void BM_StdStringFind(benchmark::State& state) {
  std::string s = Haystack(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(s.find("needle"));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStringFind)->Arg(64)->Arg(4096)->Arg(65536);

void BM_AnsiStrFindChar(benchmark::State& state) {
  AnsiStr s(Haystack(state.range(0)).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(s.Find('!'));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnsiStrFindChar)->Arg(4096);

void BM_StdStringFindChar(benchmark::State& state) {
  std::string s = Haystack(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(s.find('!'));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStringFindChar)->Arg(4096);

// Two equal texts but for the last byte: the comparison reads them whole.
void BM_AnsiStrCompare(benchmark::State& state) {
  std::string text = Haystack(state.range(0));
  AnsiStr a(text.c_str());
  AnsiStr b((text.substr(0, text.size() - 1) + "x").c_str());
  for (auto _ : state) benchmark::DoNotOptimize(AnsiStr::Compare(a, b));
}
BENCHMARK(BM_AnsiStrCompare)->Arg(16)->Arg(256)->Arg(4096);

void BM_AnsiStrCompareIgnoreCase(benchmark::State& state) {
  std::string text = Haystack(state.range(0));
  AnsiStr a(text.c_str());
  AnsiStr b((text.substr(0, text.size() - 1) + "x").c_str());
  for (auto _ : state) benchmark::DoNotOptimize(AnsiStr::Compare(a, b, true));
}
BENCHMARK(BM_AnsiStrCompareIgnoreCase)->Arg(16)->Arg(256)->Arg(4096);

void BM_AnsiStrCompareFast(benchmark::State& state) {
  std::string text = Haystack(state.range(0));
  AnsiStr a(text.c_str());
  AnsiStr b((text.substr(0, text.size() - 1) + "x").c_str());
  for (auto _ : state) benchmark::DoNotOptimize(AnsiStr::CompareFast(a, b));
}
BENCHMARK(BM_AnsiStrCompareFast)->Arg(16)->Arg(256)->Arg(4096);

void BM_AnsiStrEquality(benchmark::State& state) {
  std::string text = Haystack(state.range(0));
  AnsiStr a(text.c_str());
  AnsiStr b((text.substr(0, text.size() - 1) + "x").c_str());
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_AnsiStrEquality)->Arg(16)->Arg(256)->Arg(4096);

void BM_StdStringCompare(benchmark::State& state) {
  std::string a = Haystack(state.range(0));
  std::string b = a.substr(0, a.size() - 1) + "x";
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_StdStringCompare)->Arg(16)->Arg(256)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
