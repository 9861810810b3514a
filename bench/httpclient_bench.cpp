// The libcurl back end against the curl command on the same nginx over loopback: 1 KB GETs on one
// kept-alive connection (the back end's pool; curl given many URLs in one run, so it reuses its
// connection too), and one 1 GiB download, in MB/s and with the process's peak memory. The back end
// keeps a whole response in memory by design, so its peak holds the body; curl writes to /dev/null.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "qiv/oss/httpclient/QivOssHttpCli.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace QivOssHttpCli;

constexpr long long kLarge = 1024LL * 1024 * 1024;

httptest::NginxServer& Server() {
  static std::unique_ptr<httptest::NginxServer> server = [] {
    char pattern[] = "/tmp/qiv_httpcli_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    static std::string root = pattern;
    chmod(root.c_str(), 0755);
    httptest::WriteFile(root + "/1k", std::string(1024, 'k'));
    // A sparse file: nginx reads zeros from it without the disk holding a gigabyte.
    if (truncate((root + "/1g").c_str(), kLarge) != 0) {
      httptest::WriteFile(root + "/1g", "");
      if (truncate((root + "/1g").c_str(), kLarge) != 0) std::abort();
    }
    chmod((root + "/1g").c_str(), 0644);
    chmod((root + "/1k").c_str(), 0644);
    return std::make_unique<httptest::NginxServer>("location / { root " + root + "; }\n");
  }();
  return *server;
}

long PeakKilobytes(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

// A child's peak memory: its own address space's high-water mark, read while it runs (the rusage of
// a spawned child also counts the parent's pages it started with).
long ChildPeakKilobytes(pid_t pid, int& status) {
  long peak = 0;
  for (;;) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) peak = std::max(peak, std::atol(line.c_str() + 6));
    }
    if (waitpid(pid, &status, WNOHANG) == pid) return peak;
    usleep(5000);
  }
}

void BM_BackEndGet1K(benchmark::State& state) {
  HttpClient client;
  client.Init(HttpClientLibCurlReuse);
  const AnsiStr url(Server().Url("/1k").c_str());
  for (auto _ : state) {
    client.Open("GET", url);
    if (client.Send() != S_OK || client.GetStatus() != 200) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BackEndGet1K)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One curl run of 200 URLs per iteration.
void BM_CurlCommandGet1K(benchmark::State& state) {
  std::vector<std::string> command = {"curl", "-s", "--fail"};
  for (int i = 0; i < 200; ++i) {
    command.push_back(Server().Url("/1k"));
    command.push_back("-o");
    command.push_back("/dev/null");
  }
  for (auto _ : state) {
    pid_t pid = httptest::Spawn(command);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_CurlCommandGet1K)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackEndDownload1G(benchmark::State& state) {
  const AnsiStr url(Server().Url("/1g").c_str());
  for (auto _ : state) {
    HttpClient client;
    client.Init(HttpClientLibCurlReuse);
    client.Open("GET", url);
    if (client.Send() != S_OK || client.GetStatus() != 200) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(state.iterations() * kLarge);
  state.counters["peak_MiB"] = static_cast<double>(PeakKilobytes(RUSAGE_SELF)) / 1024.0;
}
BENCHMARK(BM_BackEndDownload1G)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_CurlCommandDownload1G(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    pid_t pid = httptest::Spawn({"curl", "-s", "--fail", "-o", "/dev/null", Server().Url("/1g")});
    int status = 0;
    peak = std::max(peak, ChildPeakKilobytes(pid, status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * kLarge);
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_CurlCommandDownload1G)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
