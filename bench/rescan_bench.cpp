// The sync engine's file-system rescan and its root watcher on the work disk.
//
// FSRescan walks a tree of 100,000 files in 100 folders into an empty store, beside `find -printf
// '%i %s %T@\n'` and an nftw loop that asks statx for each item (the metadata alone, no store);
// each is measured in time and in peak memory (the *-peak paths, by their memory_bytes counter: for
// the work in this process the rise of its peak above where it stood, for find the child's peak).
// A burst of 50,000 creates in 10 folders is watched by the root watcher (its changes, overflows and
// the folders it coalesced them into, as counters) beside inotifywait -m -r (the events it printed).
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a
// fresh temporary one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/sync/filesystem/events/rootwatcher.h"
#include "clients/sync/filesystem/rescan/rescan.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/testing/folderstore.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "clients/sync/filesystem/worker/contextworker.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;

constexpr unsigned kFolders = 100;
constexpr unsigned kFiles = 1000;
constexpr unsigned kBurstFolders = 10;
constexpr unsigned kBurst = 50000;

std::string g_home;
std::string g_tree;

// A value of a process's status ("VmHWM:", the peak resident size, "VmRSS:", the current one), in
// bytes.
long StatusBytes(const std::string& process, const char* key) {
  std::ifstream status("/proc/" + process + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key)) * 1024;
  return 0;
}
// In-process work is measured by how far the peak rises above the resident size it started from.
long g_base = 0;
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  g_base = StatusBytes("self", "VmRSS:");
}
long PeakBytes() { return StatusBytes("self", "VmHWM:") - g_base; }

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

// The test client without its record of trace lines, which would weigh more than the walk.
class QuietClient : public TyvoTest::RecordingClient {
 public:
  using RecordingClient::RecordingClient;
  HRESULT STDMETHODCALLTYPE SHInformation(const AnsiStr&) override { return S_OK; }
};

// The file-system store, its listings timed: the walk's own step of reading the folders.
class TimedStore : public TyvoTest::FolderStore {
 public:
  using FolderStore::FolderStore;
  HRESULT STDMETHODCALLTYPE ListFolder(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, Tyvo::SEntry& folder,
                                       Tyvo::EntryList& children, bool& skip) override {
    const auto start = std::chrono::steady_clock::now();
    const HRESULT hr = FolderStore::ListFolder(tx, folderPath, folder, children, skip);
    listed += std::chrono::steady_clock::now() - start;
    return hr;
  }
  std::chrono::steady_clock::duration listed{};
};

// An engine started on the tree, its store empty but for the root row.
struct Engine {
  TimedStore* fs = nullptr;
  TyvoTest::RecordingClient* client = nullptr;
  Tyvo::ISyncSystem* engine = nullptr;
  KroBase::SyncDirContext* context = nullptr;

  Engine(const std::string& root, const std::string& data) {
    const std::string command = "rm -rf '" + data + "'";
    if (system(command.c_str()) != 0) exit(1);
    fs = new TimedStore(root, g_home + "/rescue");
    client = new QuietClient(KroBase::WsContext(), QivGuiBase::Registry(), fs, nullptr);
    Tyvo::ISyncEngine* made = nullptr;
    Tyvo::CreateSyncEngine(&made, client, 0);
    engine = static_cast<Tyvo::ISyncSystem*>(made);
    Tyvo::FsSyncId id;
    TyvoTest::FolderStore::ReadId(root, id);
    Tyvo::IDBStore* store = nullptr;
    Tyvo::NewDBStore(&store, engine, Directory(data.c_str()));
    Tyvo::FSInformation fsRoot;
    fsRoot.FsAssign(3, root.c_str(), id.index, id.createdAt);
    Tyvo::WSInformation wsRoot;
    wsRoot.texts[4] = "W1";
    AnsiStr error;
    if (store->Create(nullptr, error, Directory(data.c_str()), fsRoot, wsRoot) != S_OK) {
      fprintf(stderr, "cannot create the store: %s\n", error.GetStr());
      exit(1);
    }
    store->Release();
    context = new KroBase::SyncDirContext("https://bench.example", "u1", QivGuiBase::Registry());
    context->RootFolder = root.c_str();
    context->DataLocation = Directory(data.c_str());
    context->Tracker = 3;
    context->RootId = id.index;
    uint32_t flags = 0;
    engine->Start(nullptr, error, *context, flags);
  }
  ~Engine() {
    engine->Shutdown(nullptr);
    engine->Release();
    client->Release();
    fs->Release();
    context->GetRegistry().RemoveKey();
    delete context;
  }
};

// The breakdown of ours, per walk in milliseconds: the folders' listings by the store (list_ms),
// the rest of the folder steps, the comparison with the store's rows and what it records
// (compare_ms), the store's transactions (write_ms) and the state tree's updates (tree_ms).
void RescanOurs(benchmark::State& state, bool peak) {
  long top = 0;
  double list = 0, walk = 0, write = 0, tree = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Engine e(g_tree, g_home + "/rescan-data");
      ResetPeak();
      state.ResumeTiming();
      Tyvo::FSRescan* rescan = new Tyvo::FSRescan(e.engine, g_tree.c_str());
      const HRESULT hr = rescan->RunOnce(nullptr);
      state.PauseTiming();
      const Tyvo::FSRescan::StepTimes& times = rescan->GetStepTimes();
      walk += static_cast<double>(times.walkMicros) / 1000;
      write += static_cast<double>(times.writeMicros) / 1000;
      tree += static_cast<double>(times.treeMicros) / 1000;
      list += std::chrono::duration<double, std::milli>(e.fs->listed).count();
      rescan->Release();
      top = std::max(top, PeakBytes());
      if (FAILED(hr)) state.SkipWithError("the rescan failed");
    }
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["list_ms"] = list / n;
  state.counters["compare_ms"] = (walk - list) / n;
  state.counters["write_ms"] = write / n;
  state.counters["tree_ms"] = tree / n;
  if (peak) state.counters["memory_bytes"] = static_cast<double>(top);
  state.SetItemsProcessed(state.iterations() * kFolders * (kFiles + 1));
}

void RescanFind(benchmark::State& state, bool peak) {
  long top = 0;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execlp("find", "find", g_tree.c_str(), "-printf", "%i %s %T@\\n", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The child's own address space's peak, read while it runs (a rusage would count the pages of
    // this process that the fork shared before the exec).
    int status = 0;
    long peakOfChild = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      std::string name;
      std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
      if (name == "find") peakOfChild = std::max(peakOfChild, StatusBytes(std::to_string(pid), "VmHWM:"));
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    top = std::max(top, peakOfChild);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("find failed");
  }
  if (peak) state.counters["memory_bytes"] = static_cast<double>(top);
  state.SetItemsProcessed(state.iterations() * kFolders * (kFiles + 1));
}

std::atomic<uint64_t> g_seen{0};
int VisitStatx(const char* path, const struct stat*, int, struct FTW*) {
  struct statx stx;
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0)
    g_seen.fetch_add(stx.stx_ino & 1, std::memory_order_relaxed);
  return 0;
}

void RescanNftw(benchmark::State& state, bool peak) {
  long top = 0;
  for (auto _ : state) {
    ResetPeak();
    nftw(g_tree.c_str(), VisitStatx, 64, FTW_PHYS);
    top = std::max(top, PeakBytes());
  }
  benchmark::DoNotOptimize(g_seen.load());
  if (peak) state.counters["memory_bytes"] = static_cast<double>(top);
  state.SetItemsProcessed(state.iterations() * kFolders * (kFiles + 1));
}

// ---- the burst ----

class CountingWatcher : public Tyvo::RootDirectoryWatcher {
 public:
  using RootDirectoryWatcher::RootDirectoryWatcher;
  ~CountingWatcher() override { Exit(); }
  void OnChange(ChangeType type, const AnsiStr& name) override {
    changes.fetch_add(1);
    RootDirectoryWatcher::OnChange(type, name);
  }
  void OnError(ErrorType type) override {
    if (type == ErrorOverflow) overflows.fetch_add(1);
    RootDirectoryWatcher::OnError(type);
  }
  std::atomic<uint64_t> changes{0};
  std::atomic<uint64_t> overflows{0};
};

// Waits until count stops moving for quiet (or reaches target).
template <class Count>
void AwaitQuiet(Count count, uint64_t target) {
  uint64_t last = count();
  auto since = std::chrono::steady_clock::now();
  while (count() < target) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint64_t now = count();
    if (now != last) {
      last = now;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500)) {
      break;
    }
  }
}

std::string FreshBurstRoot(const char* name) {
  static unsigned run = 0;
  const std::string root = g_home + "/" + name + std::to_string(run++);
  mkdir(root.c_str(), 0755);
  for (unsigned f = 0; f < kBurstFolders; ++f) mkdir((root + "/b" + std::to_string(f)).c_str(), 0755);
  return root;
}

void Burst(const std::string& root) {
  for (unsigned f = 0; f < kBurstFolders; ++f) MakeFiles(root + "/b" + std::to_string(f), kBurst / kBurstFolders);
}

void BurstOurs(benchmark::State& state) {
  uint64_t changes = 0, overflows = 0, folders = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string root = FreshBurstRoot("burst-ours");
    Engine e(root, g_home + "/burst-data");
    Tyvo::IContextWorker* made = nullptr;
    Tyvo::ContextWorkerSync::Make(&made, e.engine, root.c_str(), "", 0);
    auto* worker = static_cast<Tyvo::ContextWorkerSync*>(made);
    auto* watcher = new CountingWatcher(root.c_str(), worker, ".idmap.json", "desktop.ini", "pending");
    watcher->Init();
    state.ResumeTiming();
    Burst(root);
    // Each create is a creation and a write of its file.
    AwaitQuiet([&] { return watcher->changes.load(); }, 2ull * kBurst);
    state.PauseTiming();
    changes = watcher->changes.load();
    overflows = watcher->overflows.load();
    delete watcher;
    worker->GetEvents().SetPending(true);
    Tyvo::TextList taken;
    // The recorded folders, taken as the event step would take them (its silence is not waited for).
    while (!worker->GetEvents().TakeDue(taken)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    folders = taken.GetCount();
    worker->Release();
    state.ResumeTiming();
  }
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["overflows"] = static_cast<double>(overflows);
  state.counters["folders"] = static_cast<double>(folders);
  state.SetItemsProcessed(state.iterations() * kBurst);
}

void BurstInotifywait(benchmark::State& state) {
  uint64_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string root = FreshBurstRoot("burst-peer");
    const std::string command =
        "echo $$; exec inotifywait -m -r -e create,modify --format '%w%f' '" + root + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char line[4096];
    pid_t pid = -1;
    if (fgets(line, sizeof line, pipe) != nullptr) pid = static_cast<pid_t>(std::atol(line));
    while (fgets(line, sizeof line, pipe) != nullptr && std::string(line) != "Watches established.\n") {
    }
    std::atomic<uint64_t> count{0};
    std::thread reader([&] {
      while (fgets(line, sizeof line, pipe) != nullptr) count.fetch_add(1);
    });
    state.ResumeTiming();
    Burst(root);
    AwaitQuiet([&] { return count.load(); }, 2ull * kBurst);
    state.PauseTiming();
    events = count.load();
    if (pid > 0) kill(pid, SIGTERM);
    reader.join();
    pclose(pipe);
    state.ResumeTiming();
  }
  state.counters["changes"] = static_cast<double>(events);
  state.SetItemsProcessed(state.iterations() * kBurst);
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = getenv("QIVPLAT_HOME");
  if (home == nullptr || home[0] == 0) {
    char pattern[] = "/tmp/qiv_rescan_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    setenv("QIVPLAT_HOME", pattern, 1);
    execv("/proc/self/exe", argv);
    return 1;
  }
  g_home = home;
  g_tree = g_home + "/tree";
  const std::string command = "rm -rf '" + g_tree + "' '" + g_home + "'/burst-*";
  if (system(command.c_str()) != 0) return 1;
  mkdir(g_tree.c_str(), 0755);
  for (unsigned f = 0; f < kFolders; ++f) MakeFiles(g_tree + "/f" + std::to_string(f), kFiles);

  benchmark::RegisterBenchmark("tyvo/fsrescan/100000::ours", [](benchmark::State& s) { RescanOurs(s, false); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(2);
  benchmark::RegisterBenchmark("tyvo/fsrescan/100000::find", [](benchmark::State& s) { RescanFind(s, false); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("tyvo/fsrescan/100000::nftw-statx", [](benchmark::State& s) { RescanNftw(s, false); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("tyvo/fsrescan-peak/100000::ours", [](benchmark::State& s) { RescanOurs(s, true); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("tyvo/fsrescan-peak/100000::find", [](benchmark::State& s) { RescanFind(s, true); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("tyvo/fsrescan-peak/100000::nftw-statx",
                               [](benchmark::State& s) { RescanNftw(s, true); })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::RegisterBenchmark("tyvo/watchburst/50000::ours", BurstOurs)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark("tyvo/watchburst/50000::inotifywait", BurstInotifywait)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
