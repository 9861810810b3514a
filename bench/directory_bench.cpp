// Reading one directory level of 100,000 entries with names, sizes and kinds: the library's listing
// by handle against std::filesystem with a stat per entry and against find(1).
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace {

namespace fs = std::filesystem;
// The benchmark names repeat this number.
constexpr int kEntries = 100000;

// The directory, made once per run and removed at exit; every 50th entry a subdirectory.
const std::string& Level() {
  static const std::string* level = [] {
    char pattern[] = "/tmp/qiv_directory_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    auto* path = new std::string(pattern);
    for (int i = 0; i < kEntries; ++i) {
      const std::string name = *path + "/entry-" + std::to_string(i);
      // Entry 50 is a directory, entry 149 a file of 52 bytes (149 % 97), and entry 97 an empty
      // file.
      if (i % 50 == 0) fs::create_directory(name);
      else std::ofstream(name) << std::string(static_cast<size_t>(i % 97), 'x');
    }
    // atexit takes a plain function, so the lambda captures nothing and asks Level() for the path.
    // The string is never deleted and is still valid then. The error code keeps remove_all from
    // throwing during exit.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Level(), ignored);
    });
    return path;
  }();
  return *level;
}

// C: is the host's root unless QIVPLAT_DRIVES says otherwise.
QivGuiBase::AnsiStr WindowsLevel() {
  // The result looks like C:\tmp\qiv_directory_bench_ab12cd.
  std::string windows = "C:" + Level();
  for (char& c : windows)
    if (c == '/') c = '\\';
  return QivGuiBase::AnsiStr(windows.c_str());
}

void Ours(benchmark::State& state) {
  const QivGuiBase::Directory directory(WindowsLevel());
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> records;
  for (auto _ : state) {
    // The array is reused between iterations, so the exact count also shows that a listing
    // replaces the earlier records and does not append to them.
    if (!directory.GetContent(records) || records.GetCount() != kEntries) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(records.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void StdFilesystem(benchmark::State& state) {
  for (auto _ : state) {
    size_t count = 0;
    unsigned long long bytes = 0;
    for (const auto& entry : fs::directory_iterator(Level())) {
      struct stat st{};
      // lstat does not follow links. Entries that cannot be read are not counted, so the check
      // below catches them.
      if (lstat(entry.path().c_str(), &st) == 0) {
        bytes += S_ISREG(st.st_mode) ? static_cast<unsigned long long>(st.st_size) : 0;
        ++count;
      }
    }
    if (count != kEntries) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void Find(benchmark::State& state) {
  // The depth limits leave out the directory itself and anything inside the subdirectories. The
  // doubled backslash leaves the newline escape to find, which prints one line per entry, so
  // counting lines counts entries.
  const std::string command = "find '" + Level() + "' -mindepth 1 -maxdepth 1 -printf '%f %s\\n'";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      state.SkipWithError("find failed");
      break;
    }
    char line[512];
    size_t count = 0;
    while (fgets(line, sizeof line, pipe) != nullptr) ++count;
    pclose(pipe);
    if (count != kEntries) state.SkipWithError("listing failed");
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

// Runs during static initialization, so the benchmarks are registered before main looks for them.
const bool g_registered = [] {
  benchmark::RegisterBenchmark("directory_content/100000::ours", Ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("directory_content/100000::std_filesystem", StdFilesystem)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("directory_content/100000::find", Find)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
