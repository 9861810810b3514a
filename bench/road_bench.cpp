// The main road's latencies beside curl on the same server: a "DocLoad" for editing until the
// application the desktop client starts has the document open, beside curl's GET of the document;
// and a save by that application until the server holds it, beside curl's PUT of the document; for
// a 1 MB and a 50 MB .docx (a stored part of random bytes makes up the size).
//
// The road is tools/qivroad_bench.py (the road of tools/qivroad.py: the adapter before nginx with
// dav and dav-ext, the client UI process's stand-in, the desktop client of this build started as the
// UI process starts it, the browser extension's stand-in), started once for the program and driven
// line by line; it measures each step and this program reports what it measured (manual time). The
// application is the layer's stand-in, tools/qivapp, registered for .docx: the latency measured is
// the client's, not an application's start.
//
// Every "DocLoad" is a real one (lock, download, entry, the application started), the document closed
// again after it (the client's unlock and the end of its entry, not measured); every save is a write
// of the work file by the application, which the client sees and uploads (a new second after the last
// one, the first a few seconds after the opening, as the client asks of a user's saves).
//
// Each benchmark also reports the road's breakdown of its steps as counters (milliseconds, see
// tools/qivroad_bench.py): for a save until the client sees it, its preparation, the chunks'
// requests, the adapter's and the WebDAV server's shares; for an opening the lock, the download, the
// entry and the application's start and open; for curl the same requests through the same adapter.
//
// Measured (Release, load about 13 on 15 cores, medians of 5): "DocLoad" to the application's open
// 53 ms for 1 MB and 114 ms for 50 MB, against 11 and 108 ms for curl's GET; a save to the end of
// its upload 9.5 ms and 251 ms, against 11 and 254 ms for curl's PUT (the save is seen once it is
// written and closed; 50 MB go up in 4 MiB chunks, their content id worked out beside the copy).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Size {
  const char* name;
  long long bytes;
};
constexpr Size kSizes[] = {{"1MB", 1000LL * 1000}, {"50MB", 50LL * 1000 * 1000}};

// The road's program, its commands and answers.
class Road {
 public:
  bool Start() {
    const std::string build = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string();
    const std::string script = std::string(QIV_SOURCE_DIR) + "/tools/qivroad_bench.py";
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      std::string documents[std::size(kSizes)];
      for (size_t i = 0; i < std::size(kSizes); ++i)
        documents[i] = std::string(kSizes[i].name) + "=" + std::to_string(kSizes[i].bytes);
      execlp("python3", "python3", script.c_str(), build.c_str(), documents[0].c_str(), documents[1].c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    commands_ = fdopen(in[1], "w");
    answers_ = fdopen(out[0], "r");
    std::string line;
    running_ = commands_ != nullptr && answers_ != nullptr && Read(line) && line == "ready";
    if (!running_) fprintf(stderr, "road_bench: the road did not stand: %s\n", line.c_str());
    return running_;
  }

  // The answer to COMMAND; false (with the answer in WHY) when it is not EXPECTED followed by the seconds.
  bool Ask(const std::string& command, const char* expected, double& seconds, std::string& why) {
    if (!running_) {
      why = "the road does not stand";
      return false;
    }
    fprintf(commands_, "%s\n", command.c_str());
    fflush(commands_);
    std::string line;
    if (!Read(line)) {
      running_ = false;
      why = "the road ended";
      return false;
    }
    const std::string prefix = std::string(expected) + " ";
    last_ = line;
    if (line.rfind(prefix, 0) != 0 && line != expected) {
      if (line.rfind("failed ", 0) == 0) running_ = false;
      why = command + ": " + line;
      return false;
    }
    seconds = line.size() > prefix.size() ? std::atof(line.c_str() + prefix.size()) : 0.0;
    return true;
  }

  // The road's breakdown of the steps measured since the last one: NAME=MS pairs.
  bool Breakdown(std::vector<std::pair<std::string, double>>& steps, std::string& why) {
    double ignored = 0;
    if (!Ask("breakdown", "breakdown", ignored, why)) return false;
    steps.clear();
    for (size_t at = last_.find(' '); at != std::string::npos;) {
      const size_t end = last_.find(' ', at + 1);
      const std::string pair = last_.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      const size_t equals = pair.find('=');
      if (equals != std::string::npos) steps.emplace_back(pair.substr(0, equals), std::atof(pair.c_str() + equals + 1));
      at = end;
    }
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    if (commands_ != nullptr) {
      fprintf(commands_, "quit\n");
      fclose(commands_);
      commands_ = nullptr;
    }
    if (answers_ != nullptr) {
      std::string line;
      while (Read(line)) {
      }
      fclose(answers_);
      answers_ = nullptr;
    }
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    running_ = false;
  }

 private:
  bool Read(std::string& line) {
    line.clear();
    for (int c; (c = fgetc(answers_)) != EOF;) {
      if (c == '\n') return true;
      line.push_back(static_cast<char>(c));
    }
    return false;
  }

  pid_t pid_ = -1;
  FILE* commands_ = nullptr;
  FILE* answers_ = nullptr;
  bool running_ = false;
  std::string last_;  // the last answer
};

// Started by the first benchmark that runs: a filter that leaves them all out starts no road.
Road* g_road = nullptr;

Road& TheRoad() {
  if (g_road == nullptr) {
    g_road = new Road;
    g_road->Start();
  }
  return *g_road;
}

// A step that failed ends its benchmark and makes the program's status 1: the road's test runs it.
bool g_failed = false;

void Fail(benchmark::State& state, const std::string& why) {
  g_failed = true;
  state.SkipWithError(why.c_str());
}

// The bytes, and the road's breakdown of the iterations as counters (milliseconds per step, the
// median of the iterations; bench/compare prints them beside the table).
void Report(benchmark::State& state, long long bytes) {
  state.SetBytesProcessed(state.iterations() * bytes);
  std::vector<std::pair<std::string, double>> steps;
  std::string why;
  if (!TheRoad().Breakdown(steps, why)) return Fail(state, why);
  for (const auto& [name, ms] : steps) state.counters[name] = ms;
}

// "DocLoad" to the application's open; the document closed again after each.
void DocLoadOurs(benchmark::State& state, Size size) {
  Road& road = TheRoad();
  double seconds = 0, ignored = 0;
  std::string why;
  for (auto _ : state) {
    if (!road.Ask(std::string("docload ") + size.name, "opened", seconds, why)) return Fail(state, why);
    state.SetIterationTime(seconds);
    if (!road.Ask("close", "closed", ignored, why)) return Fail(state, why);
  }
  Report(state, size.bytes);
}

// A save to the end of its upload: one "DocLoad" for the run (not measured), a save per iteration.
void SaveOurs(benchmark::State& state, Size size) {
  Road& road = TheRoad();
  double seconds = 0, ignored = 0;
  std::string why;
  if (!road.Ask(std::string("docload ") + size.name, "opened", ignored, why)) return Fail(state, why);
  // The opening's steps are not this benchmark's.
  if (!road.Ask("forget", "forgot", ignored, why)) return Fail(state, why);
  for (auto _ : state) {
    if (!road.Ask("save", "uploaded", seconds, why)) return Fail(state, why);
    state.SetIterationTime(seconds);
  }
  if (!road.Ask("close", "closed", ignored, why)) return Fail(state, why);
  Report(state, size.bytes);
}

// The peer's side of either step, `curl` on the same server: the command and the answer that ends it
// ("get"/"got" for the download, "put"/"put" for the upload).
void Curl(benchmark::State& state, Size size, const char* command, const char* answer) {
  Road& road = TheRoad();
  double seconds = 0;
  std::string why;
  for (auto _ : state) {
    if (!road.Ask(std::string(command) + " " + size.name, answer, seconds, why)) return Fail(state, why);
    state.SetIterationTime(seconds);
  }
  Report(state, size.bytes);
}

}  // namespace

int main(int argc, char** argv) {
  // The road runs in a private place of its own (home, session, registry); a broken pipe to it is
  // its failure, answered as such.
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Size& size : kSizes) {
    const std::string docload = std::string("road_docload_to_open/") + size.name;
    const std::string save = std::string("road_save_to_uploaded/") + size.name;
    benchmark::RegisterBenchmark((docload + "::ours").c_str(), DocLoadOurs, size)
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
    benchmark::RegisterBenchmark((docload + "::curl").c_str(), Curl, size, "get", "got")
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
    benchmark::RegisterBenchmark((save + "::ours").c_str(), SaveOurs, size)
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
    benchmark::RegisterBenchmark((save + "::curl").c_str(), Curl, size, "put", "put")
        ->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
  }
  benchmark::RunSpecifiedBenchmarks();
  if (g_road != nullptr) g_road->Stop();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
