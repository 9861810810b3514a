// AnsiStr against std::string and the C library: appending, searching and comparing.
//
// builder_append is AnsiStrBuilder, which grows by the eager rule (doubling), taking the string at
// the end (GetStr, which trims it); str_append is plain AnsiStr::Append, which grows by the normal
// rule (above 8 KiB by 512 bytes at a time, so a long loop of plain appends copies the text over and
// over). The peer of both is std::string::append.
//
// Measured: 16 plain appends of 11 bytes take about 3.5 times as long as std::string::append, 1,024
// about 7 to 8 times; the builder stays within 1.5 times, and 65,536 plain appends stay ahead of
// std::string, since bodies above 1 KiB grow in place where the C heap can.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "qiv/gui/base/strings/ansistr.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;

const char fragment[] = "some text, ";

void StrAppend(benchmark::State& state, int count) {
  for (auto _ : state) {
    AnsiStr s;
    for (int i = 0; i < count; ++i) s.Append(fragment);
    benchmark::DoNotOptimize(s.GetStr());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BuilderAppend(benchmark::State& state, int count) {
  for (auto _ : state) {
    AnsiStrBuilder builder;
    for (int i = 0; i < count; ++i) builder.Append(fragment);
    AnsiStr s = builder.GetStr();
    benchmark::DoNotOptimize(s.GetStr());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void StdStringAppend(benchmark::State& state, int count) {
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < count; ++i) s.append(fragment);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

std::string Haystack(int n) {
  std::string text;
  while (static_cast<int>(text.size()) < n) text += "abcdefghij klmnopqrstuvwxyz ";
  text.resize(static_cast<size_t>(n));
  return text + "needle";
}

void AnsiStrFind(benchmark::State& state, int n) {
  AnsiStr s(Haystack(n).c_str());
  for (auto _ : state) benchmark::DoNotOptimize(s.Find("needle"));
  state.SetBytesProcessed(state.iterations() * n);
}

void StdStringFind(benchmark::State& state, int n) {
  std::string s = Haystack(n);
  for (auto _ : state) benchmark::DoNotOptimize(s.find("needle"));
  state.SetBytesProcessed(state.iterations() * n);
}

// A byte the text does not hold: the search reads it whole.
void AnsiStrFindChar(benchmark::State& state, int n) {
  AnsiStr s(Haystack(n).c_str());
  for (auto _ : state) {
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(s.Find('!'));
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void MemchrFindChar(benchmark::State& state, int n) {
  std::string s = Haystack(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(memchr(s.data(), '!', s.size()));
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void StdStringFindChar(benchmark::State& state, int n) {
  std::string s = Haystack(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(s.find('!'));
  }
  state.SetBytesProcessed(state.iterations() * n);
}

// Two equal texts but for the last byte: the comparison reads them whole.
struct Pair {
  explicit Pair(int n) : text(Haystack(n)), a(text.c_str()), b((text.substr(0, text.size() - 1) + "x").c_str()) {}
  std::string text;
  AnsiStr a;
  AnsiStr b;
};

void AnsiStrCompare(benchmark::State& state, int n) {
  Pair p(n);
  for (auto _ : state) benchmark::DoNotOptimize(AnsiStr::Compare(p.a, p.b));
}

void AnsiStrCompareIgnoreCase(benchmark::State& state, int n) {
  Pair p(n);
  for (auto _ : state) benchmark::DoNotOptimize(AnsiStr::Compare(p.a, p.b, true));
}

void AnsiStrCompareFast(benchmark::State& state, int n) {
  Pair p(n);
  for (auto _ : state) benchmark::DoNotOptimize(AnsiStr::CompareFast(p.a, p.b));
}

void AnsiStrEquality(benchmark::State& state, int n) {
  Pair p(n);
  for (auto _ : state) benchmark::DoNotOptimize(p.a == p.b);
}

void StdStringCompare(benchmark::State& state, int n) {
  std::string a = Haystack(n);
  std::string b = a.substr(0, a.size() - 1) + "x";
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}

void StdStringEquality(benchmark::State& state, int n) {
  std::string a = Haystack(n);
  std::string b = a.substr(0, a.size() - 1) + "x";
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}

// <path>/<n>::<impl>
void Register(const char* path, const char* impl, void (*fn)(benchmark::State&, int), std::initializer_list<int> ns) {
  for (int n : ns) {
    std::string name = std::string(path) + "/" + std::to_string(n) + "::" + impl;
    benchmark::RegisterBenchmark(name.c_str(), fn, n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register("builder_append", "ours", BuilderAppend, {16, 1024, 65536});
  Register("builder_append", "std_string", StdStringAppend, {16, 1024, 65536});
  Register("str_append", "ours", StrAppend, {16, 1024, 65536});
  Register("str_append", "std_string", StdStringAppend, {16, 1024, 65536});
  Register("find_char", "ours", AnsiStrFindChar, {4096});
  Register("find_char", "memchr", MemchrFindChar, {4096});
  Register("find_char", "std_string", StdStringFindChar, {4096});
  Register("find_text", "ours", AnsiStrFind, {64, 4096, 65536});
  Register("find_text", "std_string", StdStringFind, {64, 4096, 65536});
  // Compare follows the locale's collation, which std::string does not know; byte order is
  // CompareFast's, and ignoring case has no std::string form.
  Register("compare", "ours", AnsiStrCompare, {16, 256, 4096});
  Register("compare_ignore_case", "ours", AnsiStrCompareIgnoreCase, {16, 256, 4096});
  Register("compare_bytes", "ours", AnsiStrCompareFast, {16, 256, 4096});
  Register("compare_bytes", "std_string", StdStringCompare, {16, 256, 4096});
  Register("equality", "ours", AnsiStrEquality, {16, 256, 4096});
  Register("equality", "std_string", StdStringEquality, {16, 256, 4096});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
