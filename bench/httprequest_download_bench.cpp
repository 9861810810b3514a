// A 1 GiB download from nginx over loopback, each run in a fresh process so that its peak memory is
// its own: the request engine writing the body into a file and reading it through 16 KB pull-stream
// reads, beside the curl command writing a file and the HTTP client, which keeps the body in memory.
// Counters: bytes_per_second of the whole run and memory_bytes, the process's high-water mark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/streams/bodystreams.h"
#include "qiv/oss/httpclient/QivOssHttpCli.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;
constexpr long long kLarge = 1024LL * 1024 * 1024;
constexpr const char kChildOption[] = "--qiv-download=";

// Empty until the first call of Server() fills it, so code that builds a path from it must call
// Server() first, as Download does.
std::string& Root() {
  static std::string root;
  return root;
}

// The first call makes the folder and starts nginx; later calls return the same server. Only the
// parent gets here: a child takes its URL from the command line and so starts no second server.
httptest::NginxServer& Server() {
  static std::unique_ptr<httptest::NginxServer> server = [] {
    char pattern[] = "/tmp/qiv_httprequest_download_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    Root() = pattern;
    // mkdtemp makes the folder with mode 0700, which would keep out an nginx worker running as
    // another user.
    chmod(Root().c_str(), 0755);
    // truncate needs an existing file, so an empty one is written first and then stretched to 1
    // GiB; nginx reads zeros from the hole and the disk holds almost nothing.
    httptest::WriteFile(Root() + "/1g", "");
    if (truncate((Root() + "/1g").c_str(), kLarge) != 0) std::abort();
    chmod((Root() + "/1g").c_str(), 0644);
    return std::make_unique<httptest::NginxServer>("location / { root " + Root() + "; }\n");
  }();
  return *server;
}

long OwnPeakKilobytes() {
  std::ifstream in("/proc/self/status");
  // For a line such as "VmHWM:   11234 kB" the 6 skips the label, atol passes over the blanks and
  // stops before "kB", giving 11234. Without such a line the result is 0.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The child: one download of the kind, then its own peak on standard output.
int Child(const std::string& kind, const std::string& url, const std::string& target) {
  // Each kind counts its bytes in its own way, and the total is compared with kLarge at the end.
  // The exit code tells where a run stopped: 2 for the start, 3 for the request, 4 for a read, 5
  // for a wrong size; an unknown kind leaves 0 bytes and so ends with 5.
  long long bytes = 0;
  if (kind == "file" || kind == "pull") {
    if (CXHttp::HttpRequestInitialize(AnsiStr("QivBench/1.0")) != S_OK) return 2;
    auto* request = new CXHttp::HttpRequestCURL;
    request->SetTraceMode(0);
    LONG status = 0;
    if (kind == "file") {
      auto* sink = new CXHttp::HttpRequestFilePushStream(QivGuiBase::File(target.c_str()));
      const HRESULT result = request->Perform(AnsiStr(url.c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, sink, nullptr, &status, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, false, 0);
      // Read before Release, since the sink may be gone after it.
      bytes = static_cast<long long>(sink->GetBytesWritten());
      sink->Release();
      if (result != S_OK || status != 200) return 3;
    } else {
      IStream* stream = nullptr;
      const HRESULT result = request->Perform(AnsiStr(url.c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr, &stream, &status, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, false, 0);
      if (result != S_OK || status != 200 || stream == nullptr) return 3;
      std::vector<char> buffer(16384);
      for (;;) {
        // S_OK with zero bytes is the end of the body, any other result an error. At 16384 bytes a
        // read, 1 GiB takes at least 65536 rounds, and the buffer is reused, so the loop itself
        // keeps nothing of the body.
        ULONG read = 0;
        if (stream->Read(buffer.data(), 16384, &read) != S_OK) return 4;
        if (read == 0) break;
        bytes += read;
      }
      stream->Release();
    }
    request->Release();
  } else if (kind == "client") {
    QivOssHttpCli::HttpClient client;
    client.Init(QivOssHttpCli::HttpClientLibCurlReuse);
    client.Open("GET", AnsiStr(url.c_str()));
    if (client.Send() != S_OK || client.GetStatus() != 200) return 3;
    bytes = static_cast<long long>(static_cast<QivOssHttpCli::HttpClientBase*>(client.Get())->GetBodySize());
  }
  if (bytes != kLarge) return 5;
  // The client and its body are already destroyed here, but VmHWM is a high-water mark and still
  // includes them.
  std::printf("%ld\n", OwnPeakKilobytes());
  return 0;
}

// One run of the kind in a fresh process: its time and the peak memory it reported (curl: from wait4).
void Download(benchmark::State& state, const std::string& kind) {
  // Server() has to run before the next line, because it sets the Root() that the target path is
  // built from.
  const std::string url = Server().Url("/1g");
  const std::string target = Root() + "/copy";
  double peak = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    // Only our own child gets the pipe as its output. For curl nothing is written to it, so read
    // returns 0 and got is not checked.
    const pid_t pid = kind == "curl" ? httptest::Spawn({"curl", "-s", "--fail", "-o", target, url})
                                     : httptest::Spawn({"/proc/self/exe", kChildOption + kind, url, target}, fds[1]);
    // The parent's copy of the write end must go before the read; otherwise a child that dies
    // without printing would leave the read waiting for ever.
    close(fds[1]);
    char text[64] = {};
    // One byte is left out of the read so that the text stays zero-terminated for atof.
    const ssize_t got = read(fds[0], text, sizeof(text) - 1);
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || (kind != "curl" && got <= 0)) {
      state.SkipWithError("the download failed");
      break;
    }
    // Both sources count in kilobytes, hence the 1024. The value is overwritten on each iteration,
    // so the counter shows the last run and not the largest.
    peak = (kind == "curl" ? static_cast<double>(usage.ru_maxrss) : std::atof(text)) * 1024.0;
    std::remove(target.c_str());
  }
  state.SetBytesProcessed(state.iterations() * kLarge);
  state.counters["memory_bytes"] = peak;
}

void BM_EngineToFile(benchmark::State& state) { Download(state, "file"); }
void BM_EnginePull16K(benchmark::State& state) { Download(state, "pull"); }
void BM_CurlCommandToFile(benchmark::State& state) { Download(state, "curl"); }
void BM_HttpClientInMemory(benchmark::State& state) { Download(state, "client"); }
// The iteration count is fixed, so the library does not repeat gigabyte downloads to find one by
// itself.
BENCHMARK(BM_EngineToFile)->Name("download/1GiB::engine_file")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_EnginePull16K)->Name("download/1GiB::engine_pull16k")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CurlCommandToFile)->Name("download/1GiB::curl_o")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_HttpClientInMemory)->Name("download/1GiB::httpclient")->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Checked before the benchmark library sees the arguments, so that a child downloads and does
  // not run the benchmarks again. sizeof counts the closing zero, hence the - 1:
  // "--qiv-download=pull" leaves "pull" as the kind.
  if (argc == 4 && std::strncmp(argv[1], kChildOption, sizeof(kChildOption) - 1) == 0)
    return Child(argv[1] + sizeof(kChildOption) - 1, argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
