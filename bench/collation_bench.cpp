// Comparing UTF-8 texts in the user's locale (en-US here) beside ICU's own UTF-8 collation with a
// collator of the same locale: two texts equal but for the last byte, so both are read whole.
#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <string>

#include "qiv/gui/base/strings/ansistr.h"

namespace {

using QivGuiBase::AnsiStr;

// German words with umlauts and ASCII between them, cut to n bytes on a character boundary and
// ended by an ASCII letter, so that the two texts differ in their last byte only.
std::string Text(size_t n, char last) {
  static const char kWords[] = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln, \xC3\x9C" "bersicht 2024; Stra\xC3\x9F" "e ";
  std::string text;
  while (text.size() < n) text += kWords;
  size_t cut = n - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  while (text.size() < n - 1) text += 'x';
  return text + last;
}

void CompareOurs(benchmark::State& state, size_t n) {
  AnsiStr a(Text(n, 'a').c_str());
  AnsiStr b(Text(n, 'b').c_str());
  for (auto _ : state) benchmark::DoNotOptimize(AnsiStr::Compare(a, b));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void CompareIcu(benchmark::State& state, size_t n) {
  const std::string a = Text(n, 'a');
  const std::string b = Text(n, 'b');
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("en_US", &status);
  if (U_FAILURE(status)) {
    state.SkipWithError("no collator");
    return;
  }
  for (auto _ : state) {
    UErrorCode s = U_ZERO_ERROR;
    benchmark::DoNotOptimize(ucol_strcollUTF8(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                              static_cast<int32_t>(b.size()), &s));
  }
  ucol_close(collator);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Register() {
  struct Case {
    const char* label;
    size_t size;
  };
  for (const Case& c : {Case{"22B", 22}, Case{"4KiB", 4096}}) {
    const std::string path = std::string("collate_utf8/") + c.label;
    const size_t size = c.size;
    benchmark::RegisterBenchmark((path + "::ours").c_str(), [size](benchmark::State& s) { CompareOurs(s, size); });
    benchmark::RegisterBenchmark((path + "::icu").c_str(), [size](benchmark::State& s) { CompareIcu(s, size); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
