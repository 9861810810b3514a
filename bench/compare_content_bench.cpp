// Comparing two equal 1 GiB files: File::IsEqualContent against the cmp program (started for each
// run, as a caller without the library would). The files are written once, before the runs, and
// read from the page cache afterwards, so both sides measure the comparison rather than the disk.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qiv/gui/base/files/file.h"

using namespace QivGuiBase;

namespace {

constexpr size_t kBytes = size_t{1} << 30;

std::string ScratchPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qiv_compare_bench_" + name + "_" + std::to_string(getpid());
}

// Both files, the same bytes, written once.
const std::string& Files() {
  static const std::string pair = [] {
    const std::string a = ScratchPath("a"), b = ScratchPath("b");
    std::string chunk(1 << 20, '\0');
    unsigned seed = 2463534242u;
    for (char& c : chunk) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      c = static_cast<char>(seed);
    }
    for (const std::string& path : {a, b}) {
      FILE* out = fopen(path.c_str(), "wb");
      if (out == nullptr) std::abort();
      for (size_t written = 0; written < kBytes; written += chunk.size()) fwrite(chunk.data(), 1, chunk.size(), out);
      fclose(out);
    }
    atexit([] {
      unlink(ScratchPath("a").c_str());
      unlink(ScratchPath("b").c_str());
    });
    return a;
  }();
  return pair;
}

void CompareOurs(benchmark::State& state) {
  Files();
  const File a((AnsiStr("C:") + ScratchPath("a").c_str())), b((AnsiStr("C:") + ScratchPath("b").c_str()));
  for (auto _ : state) {
    if (!File::IsEqualContent(a, b, -1)) state.SkipWithError("the files differ");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kBytes));
}

void CompareCmp(benchmark::State& state) {
  Files();
  const std::string command = "cmp -s '" + ScratchPath("a") + "' '" + ScratchPath("b") + "'";
  for (auto _ : state) {
    const int status = system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("cmp found a difference");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kBytes));
}

}  // namespace

BENCHMARK(CompareOurs)->Name("is_equal_content/1GiB::ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(CompareCmp)->Name("is_equal_content/1GiB::cmp")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
