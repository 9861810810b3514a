// The sync road's times beside its peers on the same server: the initial sync of a server tree
// through the desktop client (from the web application's "SyncBoot" until the sync folder holds the
// whole tree) beside `rclone copy` of the same tree from the same WebDAV collection through the same
// loopback adapter, for small files (10,000 of 1 KB) and large ones (20 of 50 MB); and the pickup of
// one local change (a file of the sync folder written anew, until the server holds it) beside
// `curl -T` of the same bytes through the adapter.
//
// The roads are tools/qivroad_syncbench.py (the road of tools/qivroad_sync.py: the adapter before
// nginx with dav and dav-ext serving the workspace store, the client UI process's stand-in, the
// desktop client of this build started as the UI process starts it), run once for the program; each
// measure is one real run, reported as manual time. QIV_SYNC_BENCH_SMALL and QIV_SYNC_BENCH_LARGE
// ("COUNT:BYTES") change the trees.
//
// Measured (the sanitized build under a load of about 12 to 17 on 11 cores, one run each, 300 files of
// 1 KB and 4 of 50 MB: at the engine's former pace the default trees took hours). At first the small
// files took 319 s against 3.7 s for rclone (86 times), the large ones 8.1 s against 0.72 s (11
// times): every download first asked the other clients on the network for its version and waited the
// 5 s of that look-up's answer wait, five files at a time (the five download threads), though a
// version without a content hash (all of the adapter's) can never be answered. Such a version now
// goes to the server at once: 8.6 s against 3.5 s (2.5 times) and 2.05 s against 0.41 s (5 times).
// What remains is the worker's own time per file in this build: taking a download's result (the
// content installed, the entry committed) costs it 35 to 80 ms, one after the other, so that the
// five threads stand idle between their downloads. A local change reaches the server 2.1 s after
// its write against 0.014 s for curl -T, which with the watcher's 2.05 s of silence is 1.02 times.
//
// In the Release build (pinned to four cores, ours and rclone alike) the worker's time per file was
// the file-system store's: it found each download's folder by its index, which here is a walk of
// the volume, and each new file's overlay refresh walked the whole root again, so the time per file
// grew with the tree (1,000 files of 1 KB 13.8 s against 10.9 s for rclone, 3,000 70.6 s against
// 32.0 s). For large files the worker waited on the disk: the entry store's commits waited for it,
// a download's clean point reserved half a megabyte that the volume then discarded, and putting the
// download over its empty place holder made the file system write all of it out first (20 files of
// 50 MB 2.18 s against 0.75 s). The store now keeps where it put or found an item, the log takes
// the commits, the clean point is a plain write and a file moved over another trades places with
// it: 1,000 files 6.7 s against 10.8 s (0.62 times), 3,000 19.7 s against 32.1 s (0.61), the
// default 10,000 86 s against 106 s (0.81); 4 files of 50 MB 0.20 s against 0.23 s, 20 of them 0.68
// to 0.72 s against 0.66 to 0.69 s (1.0 to 1.1 times) when the disk is quiet. Right after the small
// files' road the disk was still busy with its files, and either side could then take twice as long
// (0.75 s against 1.43 s, 1.76 s against 0.67 s in two runs): each measure now starts once the disk
// has written out what came before (the whole program: 85.9 s against 105.9 s, 0.80 s against
// 0.75 s, the pickup 2.11 s against 9 ms). The store adapter also takes a
// download's content time from nginx's answer to it instead of a listing per piece (each 50 MB file
// is 13 ranged requests), a request rclone never made.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

struct Tree {
  long long count;
  long long bytes;
};

Tree TreeFrom(const char* variable, Tree fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  long long count = 0, bytes = 0;
  if (std::sscanf(text, "%lld:%lld", &count, &bytes) != 2 || count <= 0 || bytes < 0) return fallback;
  return {count, bytes};
}

// The measures of the roads: name to seconds; empty (with the reason) when the roads failed.
std::map<std::string, double> g_measures;
std::string g_failure;

void RunRoads(Tree small, Tree large) {
  const std::string build = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
  const std::string command = "python3 '" + std::string(QIV_SOURCE_DIR) + "/tools/qivroad_syncbench.py' '" + build +
                              "' " + std::to_string(small.count) + " " + std::to_string(small.bytes) + " " +
                              std::to_string(large.count) + " " + std::to_string(large.bytes);
  FILE* road = popen(command.c_str(), "r");
  if (road == nullptr) {
    g_failure = "the roads did not start";
    return;
  }
  char line[4096];
  bool done = false;
  while (std::fgets(line, sizeof line, road) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text == "done") {
      done = true;
    } else if (text.rfind("failed ", 0) == 0) {
      g_failure = text;
    } else if (const size_t space = text.rfind(' '); space != std::string::npos) {
      g_measures[text.substr(0, space)] = std::atof(text.c_str() + space + 1);
    }
  }
  pclose(road);
  if (!done && g_failure.empty()) g_failure = "the roads ended early";
}

void Report(benchmark::State& state, const std::string& name, long long bytes) {
  const auto found = g_measures.find(name);
  for (auto _ : state) {
    if (found == g_measures.end()) {
      state.SkipWithError((g_failure.empty() ? "not measured" : g_failure).c_str());
      return;
    }
    state.SetIterationTime(found->second);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Tree small = TreeFrom("QIV_SYNC_BENCH_SMALL", {10000, 1024});
  const Tree large = TreeFrom("QIV_SYNC_BENCH_LARGE", {20, 50LL * 1024 * 1024});
  RunRoads(small, large);
  const struct {
    const char* name;
    long long bytes;
  } measures[] = {
      {"initial/small::ours", small.count * small.bytes}, {"initial/small::rclone", small.count * small.bytes},
      {"initial/large::ours", large.count * large.bytes}, {"initial/large::rclone", large.count * large.bytes},
      {"pickup/change::ours", small.bytes},               {"pickup/change::curl", small.bytes},
  };
  for (const auto& measure : measures) {
    const std::string name = std::string("syncroad_") + measure.name;
    benchmark::RegisterBenchmark(name.c_str(), Report, std::string(measure.name), measure.bytes)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failure.empty() ? 0 : 1;
}
