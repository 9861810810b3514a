// The desktop client's file-system store of a sync root on the work disk.
//
// FSList: the store's listing of a folder of 10,000 and of 100,000 files (the children's entries with
// their index, times, size and tags) beside `ls -f` (names only, one process) and a
// std::filesystem::directory_iterator loop that reads each entry's metadata (lstat).
// FSRefresh: the overlay refresh of 1,000 items of a tree of 100,000 (100 folders of 1,000 files),
// found by their file index: the first refresh of a store (its path cache filled by one walk of the
// root) and a later one (every path from the cache), beside one `find -inum` run that looks for all
// 1,000 indexes at once.
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a
// fresh temporary one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/kro/base/sync/sycontext.h"
// GCC 12 at -O3 reports an impossible memcpy inside the test engine's inlined string concatenations
// (GCC bug 105329, a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
#include "clients/online/wincx/testing/testengine.h"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include "clients/sync/filesystem/testing/recordingclient.h"

extern char** environ;

namespace {

using QivGuiBase::AnsiStr;

constexpr unsigned kTreeFolders = 100;
constexpr unsigned kTreeFiles = 1000;
constexpr unsigned kRefreshed = 1000;

std::string g_disk;  // the host folder of drive B

uint64_t BenchInode(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

void MakeFiles(const std::string& folder, unsigned count) {
  mkdir(folder.c_str(), 0755);
  for (unsigned i = 0; i < count; ++i) {
    const int fd = open((folder + "/d" + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) {
      (void)!write(fd, "x", 1);
      close(fd);
    }
  }
}

// Runs the program with its output to /dev/null; false unless it ended with 0.
bool RunQuiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The test client without its record of trace lines.
class QuietClient : public TyvoTest::RecordingClient {
 public:
  QuietClient() : RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), nullptr, nullptr) {}
  HRESULT STDMETHODCALLTYPE SHInformation(const AnsiStr&) override { return S_OK; }
};

// A store of a user root on the folder of drive B, over the engine stand-in that the store's tests use.
struct Store {
  QuietClient* client = new QuietClient();
  cxtest::TestEngine* engine = new cxtest::TestEngine(client);
  CX::FSStore* store = new CX::FSStore(engine);

  explicit Store(const std::string& relative) {
    engine->SetSignalsStopped(false);
    engine->SetFlagAnswer("IsUntracked", true);
    engine->SetFlagAnswer("IsUserRoot", true);
    Tyvo::FSInformation info;
    info.tracker = 0;
    info.index = BenchInode(g_disk + "/" + relative);
    store->Initialize(AnsiStr(("B:\\" + relative).c_str()), AnsiStr(), info);
  }
  ~Store() {
    store->Release();
    engine->Release();
    client->Release();
  }
};

void ListOurs(benchmark::State& state, const std::string& relative, unsigned count) {
  Store s(relative);
  const AnsiStr path(("B:\\" + relative).c_str());
  for (auto _ : state) {
    Tyvo::SEntry folder;
    folder.fstype = 200;
    folder.fsid = BenchInode(g_disk + "/" + relative);
    Tyvo::EntryList children;
    bool skip = false;
    const HRESULT hr = s.store->ListFolder(nullptr, path, folder, children, skip);
    if (hr != S_OK || children.GetCount() != count) state.SkipWithError("the listing failed");
    benchmark::DoNotOptimize(children.GetCount());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void ListLs(benchmark::State& state, const std::string& relative, unsigned count) {
  for (auto _ : state)
    if (!RunQuiet({"ls", "-f", g_disk + "/" + relative})) state.SkipWithError("ls failed");
  state.SetItemsProcessed(state.iterations() * count);
}

void ListStd(benchmark::State& state, const std::string& relative, unsigned count) {
  for (auto _ : state) {
    unsigned seen = 0;
    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(g_disk + "/" + relative)) {
      struct stat st;
      if (lstat(entry.path().c_str(), &st) == 0) bytes += static_cast<uint64_t>(st.st_size);
      ++seen;
    }
    if (seen != count) state.SkipWithError("the iteration missed entries");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Every 100th file of the tree.
std::vector<uint64_t>& Refreshed() {
  static std::vector<uint64_t> indexes;
  return indexes;
}

void RefreshOurs(benchmark::State& state, bool first) {
  Tyvo::IndexList red;
  for (const uint64_t index : Refreshed()) red.Add(index);
  const Tyvo::IndexList none;
  Store* kept = first ? nullptr : new Store("tree");
  if (kept != nullptr) kept->store->NotifyStates(red, none, none);
  for (auto _ : state) {
    Store* s = kept;
    if (first) {
      state.PauseTiming();
      s = new Store("tree");
      state.ResumeTiming();
    }
    if (s->store->NotifyStates(red, none, none) != S_OK) state.SkipWithError("the refresh failed");
    if (first) {
      state.PauseTiming();
      if (s->store->GetPathCache().GetWalks() != 1) state.SkipWithError("not one walk");
      delete s;
      state.ResumeTiming();
    }
  }
  if (kept != nullptr) {
    if (kept->store->GetPathCache().GetWalks() != 1) state.SkipWithError("walked again");
    delete kept;
  }
  state.SetItemsProcessed(state.iterations() * kRefreshed);
}

void RefreshFind(benchmark::State& state) {
  std::vector<std::string> args = {"find", g_disk + "/tree", "("};
  for (size_t i = 0; i < Refreshed().size(); ++i) {
    if (i != 0) args.push_back("-o");
    args.push_back("-inum");
    args.push_back(std::to_string(Refreshed()[i]));
  }
  args.push_back(")");
  args.push_back("-print");
  for (auto _ : state)
    if (!RunQuiet(args)) state.SkipWithError("find failed");
  state.SetItemsProcessed(state.iterations() * kRefreshed);
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = getenv("QIVPLAT_HOME");
  if (home == nullptr || home[0] == 0) {
    char pattern[] = "/tmp/qiv_fsstore_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    setenv("QIVPLAT_HOME", pattern, 1);
    setenv("QIV_BENCH_OWN_HOME", "1", 1);  // removed again at the end
    execv("/proc/self/exe", argv);
    return 1;
  }
  g_disk = std::string(home) + "/fsstore-disk";
  // Drive B on the folder, before the platform layer reads its drive table.
  const char* before = getenv("QIVPLAT_DRIVES");
  std::string drives = before != nullptr && before[0] != 0 ? std::string(before) + "," : std::string("C=/,");
  setenv("QIVPLAT_DRIVES", (drives + "B=" + g_disk).c_str(), 1);
  std::error_code ignored;
  std::filesystem::remove_all(g_disk, ignored);
  std::filesystem::create_directories(g_disk);
  MakeFiles(g_disk + "/list10000", 10000);
  MakeFiles(g_disk + "/list100000", 100000);
  mkdir((g_disk + "/tree").c_str(), 0755);
  for (unsigned f = 0; f < kTreeFolders; ++f) {
    const std::string folder = g_disk + "/tree/f" + std::to_string(f);
    MakeFiles(folder, kTreeFiles);
    for (unsigned i = 0; i < kTreeFiles; i += kTreeFiles / (kRefreshed / kTreeFolders))
      Refreshed().push_back(BenchInode(folder + "/d" + std::to_string(i) + ".txt"));
  }

  for (const unsigned count : {10000u, 100000u}) {
    const std::string name = "list" + std::to_string(count);
    const std::string path = "wincx/fsstore/list/" + std::to_string(count);
    benchmark::RegisterBenchmark((path + "::ours").c_str(),
                                 [=](benchmark::State& s) { ListOurs(s, name, count); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((path + "::ls-f").c_str(), [=](benchmark::State& s) { ListLs(s, name, count); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark((path + "::std-filesystem").c_str(),
                                 [=](benchmark::State& s) { ListStd(s, name, count); })
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("wincx/fsstore/refresh-first/1000-of-100000::ours",
                               [](benchmark::State& s) { RefreshOurs(s, true); })
      ->Unit(benchmark::kMillisecond)->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("wincx/fsstore/refresh-first/1000-of-100000::find-inum", RefreshFind)
      ->Unit(benchmark::kMillisecond)->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("wincx/fsstore/refresh-again/1000-of-100000::ours",
                               [](benchmark::State& s) { RefreshOurs(s, false); })
      ->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("wincx/fsstore/refresh-again/1000-of-100000::find-inum", RefreshFind)
      ->Unit(benchmark::kMillisecond)->UseRealTime()
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* own = getenv("QIV_BENCH_OWN_HOME");
  if (own != nullptr && own[0] == '1') {
    std::error_code gone;
    std::filesystem::remove_all(home, gone);
  }
  std::filesystem::remove_all(g_disk, ignored);
  return 0;
}
