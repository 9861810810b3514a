// The desktop client's user-interface texts: every row read through GetText, which reads the user's
// overrides and the chosen language from the registry at each call, beside the same texts looked up
// in a map filled once, as a client that cached them would. The strings key holds 50 overrides and
// the chosen language, as after the web application's "SetLangStrings".
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a fresh
// temporary one, so that it never touches the user's own hives.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <unordered_map>

#include "clients/kro/base/KroBase.h"
#include "clients/common/texts/uitexts.h"

namespace {

using QivGuiBase::AnsiStr;

void StoreOverrides() {
  const QivGuiBase::Registry key = KroBase::ScopedKeyStrings();
  key.Write(AnsiStr(""), AnsiStr("qozlang"), AnsiStr("de-DE"));
  for (uint32_t row = 0; row < CX::kTextRowCount; row += CX::kTextRowCount / 50)
    key.Write(AnsiStr(""), AnsiStr(CX::GetTextKey(row)), AnsiStr("overridden text"));
}

void GetOurs(benchmark::State& state) {
  StoreOverrides();
  const AnsiStr none;
  for (auto _ : state) {
    for (uint32_t row = 0; row < CX::kTextRowCount; ++row) {
      AnsiStr text = CX::GetText(static_cast<int32_t>(row), none);
      if (text.GetLen() == 0) {
        state.SkipWithError("no text");
        return;
      }
      benchmark::DoNotOptimize(text.GetStr());
    }
  }
  state.SetItemsProcessed(state.iterations() * CX::kTextRowCount);
}

void GetCachedMap(benchmark::State& state) {
  StoreOverrides();
  std::unordered_map<int32_t, std::string> cache;
  for (uint32_t row = 0; row < CX::kTextRowCount; ++row)
    cache.emplace(static_cast<int32_t>(row), CX::GetText(static_cast<int32_t>(row), AnsiStr()).GetStr());
  for (auto _ : state) {
    for (uint32_t row = 0; row < CX::kTextRowCount; ++row) {
      const auto found = cache.find(static_cast<int32_t>(row));
      if (found == cache.end() || found->second.empty()) {
        state.SkipWithError("no text");
        return;
      }
      benchmark::DoNotOptimize(found->second.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * CX::kTextRowCount);
}

}  // namespace

int main(int argc, char** argv) {
  if (getenv("QIVPLAT_HOME") == nullptr) {
    // The libraries read the registry as they load, so the place must be set before the program starts.
    char dir[] = "/tmp/qiv-uitexts-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr || setenv("QIVPLAT_HOME", dir, 1) != 0) return 1;
    execv("/proc/self/exe", argv);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("uitexts_get/758::ours", GetOurs)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("uitexts_get/758::cachedmap", GetCachedMap)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
