// One log line of the desktop client's thread logs: LogThreadLine, which gathers a thread's lines and
// appends them in batches, beside the plain way of writing each line with fwrite and fflush. Both
// write to a file per thread in the same kind of folder, 1 and 8 threads at once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "clients/common/logs/processlog.h"
#include "plat/thread.h"

namespace {

const char kLine[] = "[CX][LOOP] context has received a clipboard update event for the benchmark";

void LogLine(benchmark::State& state) {
  if (state.thread_index() == 0) CXCommon::ProcessLogContext::CreateLog(CXCommon::SyncLog, "SYNC");
  for (auto _ : state) CXCommon::LogThreadLine(CXCommon::SyncLog, kLine);
  CXCommon::FlushThreadLog(CXCommon::SyncLog);
  state.SetItemsProcessed(state.iterations());
}

void FwriteLine(benchmark::State& state) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/qiv_logline_bench";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/thread-" + std::to_string(GetCurrentThreadId()) + ".trc";
  FILE* file = fopen(path.c_str(), "ab");
  if (file == nullptr) {
    state.SkipWithError("cannot open the file");
    return;
  }
  for (auto _ : state) {
    fwrite("|26-03-04 10:00:00.000 ", 1, 23, file);
    fwrite(kLine, 1, sizeof kLine - 1, file);
    fwrite("\r\n", 1, 2, file);
    fflush(file);
  }
  fclose(file);
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(LogLine)->Name("logs/line/1thread::ours")->Threads(1)->UseRealTime();
BENCHMARK(FwriteLine)->Name("logs/line/1thread::fwrite_fflush")->Threads(1)->UseRealTime();
BENCHMARK(LogLine)->Name("logs/line/8threads::ours")->Threads(8)->UseRealTime();
BENCHMARK(FwriteLine)->Name("logs/line/8threads::fwrite_fflush")->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
