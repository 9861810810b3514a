// The libcurl back end against the curl command on the same nginx over loopback: 1 KB GETs on one
// kept-alive connection (the back end's pool; curl given many URLs in one run, so it reuses its
// connection too), and one 1 GiB download, its time and each process's peak memory. The back end
// keeps a whole response in memory by design, so its peak holds the body; curl writes to /dev/null.
//
// Measured (Release, a machine under a load of about 50 on 8 cores): the 1 GiB download peaks at
// 1.09 GB beside curl's 11 MB and ran in 16.6 s beside curl's 1.5 s, the time of writing a gigabyte
// into fresh memory (a plain 1 GiB fill took 13.6 s, 6.1 s on transparent huge pages); 1 KB GETs on
// a kept connection ran at about 9800 per second.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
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

// The 1 GiB download, timed: through the back end (a new client each time, the body kept in memory)
// and through the curl command (the body thrown away).
void BM_BackEndDownload1G(benchmark::State& state) {
  const AnsiStr url(Server().Url("/1g").c_str());
  for (auto _ : state) {
    HttpClient client;
    client.Init(HttpClientLibCurlReuse);
    client.Open("GET", url);
    if (client.Send() != S_OK || client.GetStatus() != 200) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(state.iterations() * kLarge);
}
BENCHMARK(BM_BackEndDownload1G)
    ->Name("http_get/1GiB::ours")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_CurlCommandDownload1G(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = httptest::Spawn({"curl", "-s", "--fail", "-o", "/dev/null", Server().Url("/1g")});
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * kLarge);
}
BENCHMARK(BM_CurlCommandDownload1G)
    ->Name("http_get/1GiB::curl")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The same download's peak memory (memory_bytes, which bench/compare compares): each in a fresh
// process, so that nothing of the benchmark's own run counts. This program downloads in a child of
// its own, started with the option below, and the child tells its own high-water mark at the end.
constexpr const char kDownloadOption[] = "--qiv-download=";

long OwnPeakKilobytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

int DownloadInChild(const char* url) {
  HttpClient client;
  client.Init(HttpClientLibCurlReuse);
  client.Open("GET", AnsiStr(url));
  if (client.Send() != S_OK || client.GetStatus() != 200) return 2;
  // The whole body is held.
  if (static_cast<HttpClientBase*>(client.Get())->GetBodySize() != static_cast<unsigned long long>(kLarge)) return 3;
  std::printf("%ld\n", OwnPeakKilobytes());
  return 0;
}

void BM_BackEndDownload1GPeak(benchmark::State& state) {
  const std::string option = kDownloadOption + Server().Url("/1g");
  double bytes = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_t pid = httptest::Spawn({"/proc/self/exe", option}, fds[1]);
    close(fds[1]);
    char text[64] = {};
    ssize_t got = read(fds[0], text, sizeof(text) - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the download in the child failed");
      break;
    }
    bytes = std::atof(text) * 1024.0;
  }
  state.counters["memory_bytes"] = bytes;
}
BENCHMARK(BM_BackEndDownload1GPeak)
    ->Name("http_get_peak/1GiB::ours")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CurlCommandDownload1GPeak(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    pid_t pid = httptest::Spawn({"curl", "-s", "--fail", "-o", "/dev/null", Server().Url("/1g")});
    int status = 0;
    peak = std::max(peak, ChildPeakKilobytes(pid, status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
  state.counters["memory_bytes"] = static_cast<double>(peak) * 1024.0;
}
BENCHMARK(BM_CurlCommandDownload1GPeak)
    ->Name("http_get_peak/1GiB::curl")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], kDownloadOption, sizeof(kDownloadOption) - 1) == 0) {
    return DownloadInChild(argv[1] + sizeof(kDownloadOption) - 1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
