// The format engine beside the C library's snprintf, for the shapes of text the suite formats.
// snprintf writes into a stack buffer; the engine also allocates the string it returns, so its
// figures include that allocation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "qiv/gui/base/strings/format.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

// Shared by both sides of the long-text comparison, so neither pays for building it.
const std::string longText(200, 'x');

// The number changes on each pass, so no result can be computed once and reused. The returned
// string is also destroyed inside the loop, which puts its release into the figure.
void EngineInteger(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    AnsiStr s = FmtArgs("%d", ++i);
    benchmark::DoNotOptimize(s.GetStr());
  }
}

void SnprintfInteger(benchmark::State& state) {
  int i = 0;
  char buffer[256];
  for (auto _ : state) {
    snprintf(buffer, sizeof buffer, "%d", ++i);
    // Makes the buffer count as used; otherwise the compiler could drop the formatting, whose
    // return value is ignored.
    benchmark::DoNotOptimize(buffer);
  }
}

// A message with two strings and two numbers.
void EngineMessage(benchmark::State& state) {
  unsigned i = 0;
  for (auto _ : state) {
    // The hexadecimal field is padded with zeros to eight digits: i = 26 gives 0x0000001A.
    AnsiStr s = FmtArgs("Could not open [%s] in %s (0x%08lX) at line %d", "file.docx", "C:\\Temp", i, 42);
    ++i;
    benchmark::DoNotOptimize(s.GetStr());
  }
}

void SnprintfMessage(benchmark::State& state) {
  unsigned i = 0;
  char buffer[256];
  for (auto _ : state) {
    // The engine's format has an l here. For snprintf that would call for an unsigned long, while
    // i is an unsigned int, so the l is left out and the output stays comparable.
    snprintf(buffer, sizeof buffer, "Could not open [%s] in %s (0x%08X) at line %d", "file.docx", "C:\\Temp", i, 42);
    ++i;
    benchmark::DoNotOptimize(buffer);
  }
}

// One string, several integers and their widths.
void EngineMixed(benchmark::State& state) {
  unsigned i = 0;
  for (auto _ : state) {
    AnsiStr s = FmtArgs("Could not open [%s] (0x%08lX/%lu) at line %d", "C:\\Temp\\file.docx", i, i + 1, 42);
    ++i;
    benchmark::DoNotOptimize(s.GetStr());
  }
}

void SnprintfMixed(benchmark::State& state) {
  unsigned i = 0;
  char buffer[256];
  for (auto _ : state) {
    // Both l modifiers of the engine's format are dropped, since i and i + 1 are unsigned int.
    snprintf(buffer, sizeof buffer, "Could not open [%s] (0x%08X/%u) at line %d", "C:\\Temp\\file.docx", i, i + 1, 42);
    ++i;
    benchmark::DoNotOptimize(buffer);
  }
}

void EngineFloat(benchmark::State& state) {
  double value = 3.14159;
  for (auto _ : state) {
    AnsiStr s = FmtArgs("%.3f ms, %g", value, value * 1e6);
    // A small step per pass keeps the digits changing, so the conversion does not see the same
    // value each time.
    value += 0.001;
    benchmark::DoNotOptimize(s.GetStr());
  }
}

void SnprintfFloat(benchmark::State& state) {
  double value = 3.14159;
  char buffer[256];
  for (auto _ : state) {
    // The first pass writes "3.142 ms, 3.14159e+06": %g keeps six significant digits and turns to
    // an exponent once the value reaches a million.
    snprintf(buffer, sizeof buffer, "%.3f ms, %g", value, value * 1e6);
    value += 0.001;
    benchmark::DoNotOptimize(buffer);
  }
}

void EngineNumbered(benchmark::State& state) {
  for (auto _ : state) {
    // The arguments are picked by position, the form translated texts need when a language changes
    // their order.
    AnsiStr s = FmtArgs("The connection to %1$s is not secure (%2$d of %3$d).", "server.example.com", 2, 3);
    benchmark::DoNotOptimize(s.GetStr());
  }
}

void EngineCheckedNumbered(benchmark::State& state) {
  for (auto _ : state) {
    // Same format and values as EngineNumbered, but the braces hand the arguments over as one list
    // instead of one by one.
    AnsiStr s = FmtArgs("The connection to %1$s is not secure (%2$d of %3$d).", {"server.example.com", 2, 3});
    benchmark::DoNotOptimize(s.GetStr());
  }
}

void SnprintfNumbered(benchmark::State& state) {
  char buffer[256];
  for (auto _ : state) {
    // Numbered arguments are a POSIX extension of printf, not part of ISO C, so this needs a C
    // library that has them.
    snprintf(buffer, sizeof buffer, "The connection to %1$s is not secure (%2$d of %3$d).", "server.example.com", 2, 3);
    benchmark::DoNotOptimize(buffer);
  }
}

// A 200-byte text and a padded short one.
void EngineLongText(benchmark::State& state) {
  for (auto _ : state) {
    AnsiStr s = FmtArgs("[%s] [%-10s]", longText.c_str(), "ab");
    benchmark::DoNotOptimize(s.GetStr());
  }
}

void SnprintfLongText(benchmark::State& state) {
  char buffer[512];
  for (auto _ : state) {
    // The result is 215 characters: 202 for the long text in brackets, a space, and 12 for "ab"
    // padded to ten in brackets. It fits the buffer, so snprintf does not truncate.
    snprintf(buffer, sizeof buffer, "[%s] [%-10s]", longText.c_str(), "ab");
    benchmark::DoNotOptimize(buffer);
  }
}

void EngineWideText(benchmark::State& state) {
  for (auto _ : state) {
    // A char16_t path with one letter outside ASCII. It has no snprintf partner because the C
    // library's %ls takes wchar_t, which is a different type.
    AnsiStr s = FmtArgs("%ls", u"C:\\Users\\J\u00fcrgen\\Documents\\Bericht.docx");
    benchmark::DoNotOptimize(s.GetStr());
  }
}

}  // namespace

BENCHMARK(EngineInteger)->Name("format_int::ours");
BENCHMARK(SnprintfInteger)->Name("format_int::snprintf");
BENCHMARK(EngineMessage)->Name("format_message::ours");
BENCHMARK(SnprintfMessage)->Name("format_message::snprintf");
BENCHMARK(EngineLongText)->Name("format_long_text::ours");
BENCHMARK(SnprintfLongText)->Name("format_long_text::snprintf");
BENCHMARK(EngineMixed)->Name("format_mixed::ours");
BENCHMARK(SnprintfMixed)->Name("format_mixed::snprintf");
BENCHMARK(EngineFloat)->Name("format_float::ours");
BENCHMARK(SnprintfFloat)->Name("format_float::snprintf");
BENCHMARK(EngineNumbered)->Name("format_numbered::ours");
BENCHMARK(SnprintfNumbered)->Name("format_numbered::snprintf");
BENCHMARK(EngineCheckedNumbered)->Name("format_checked_numbered::ours");
// SnprintfNumbered is registered a second time under this name, so the braced form has a partner
// of its own to be compared with.
BENCHMARK(SnprintfNumbered)->Name("format_checked_numbered::snprintf");
BENCHMARK(EngineWideText)->Name("format_wide_text::ours");

BENCHMARK_MAIN();
