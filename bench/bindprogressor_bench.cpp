// Bodies of 1 MB and 100 MB from nginx over loopback: the binding callback over the layer's URL
// monikers, its memory body switched at the limit to a file as its owners do, beside the curl command
// writing a file (its process start included, which weighs on the small body).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "plat/message.h"
#include "plat/urlmon.h"
#include "qiv/etc/tp/source/combind/bindprogressor.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTP::BindProgressor;

std::string& BenchRoot() {
  static std::string root;
  return root;
}

httptest::NginxServer& BenchServer() {
  static std::unique_ptr<httptest::NginxServer> server = [] {
    char pattern[] = "/tmp/qiv_bindprogressor_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    BenchRoot() = pattern;
    // Registered before the server exists, so it runs after the server has stopped: every run
    // leaves over 100 MB of bodies otherwise.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(BenchRoot(), ignored);
    });
    chmod(BenchRoot().c_str(), 0755);
    for (const long long size : {1000000LL, 100000000LL}) {
      const std::string file = BenchRoot() + "/" + std::to_string(size);
      std::string block(1 << 20, 'q');
      FILE* out = std::fopen(file.c_str(), "wb");
      if (out == nullptr) std::abort();
      for (long long left = size; left > 0; left -= static_cast<long long>(block.size()))
        std::fwrite(block.data(), 1, static_cast<size_t>(left < static_cast<long long>(block.size()) ? left : block.size()), out);
      std::fclose(out);
      chmod(file.c_str(), 0644);
    }
    return std::make_unique<httptest::NginxServer>("location / { root " + BenchRoot() + "; }\n");
  }();
  return *server;
}

// Switches the body to the target file once it passes the limit.
struct ToFileSink : BindProgressor::NotifySink {
  void HandleBindingProblem(BindProgressor*) override {}
  void HandleAuthentication(BindProgressor*, WCHAR**, WCHAR**) override {}
  void ResExceedsLimit(BindProgressor* progressor, unsigned long) override {
    progressor->SwitchResBodyToFile(QivGuiBase::File(AnsiStr(target.c_str())), 0);
  }
  void ResIsFullyDownloaded(BindProgressor*) override {}
  std::string target;
};

// One bind of the URL, the thread's messages dispatched until it stopped; false when it failed.
bool BindOnce(const std::string& url, const std::string& target) {
  ToFileSink sink;
  sink.target = target;
  auto* progressor = new BindProgressor(nullptr, &sink, BindProgressor::kDefaultLimit, nullptr, QivGuiBase::KVMap(),
                                        nullptr, BindProgressor::ReqGet);
  IBindCtx* context = nullptr;
  IMoniker* moniker = nullptr;
  const std::u16string wide(url.begin(), url.end());
  bool ok = SUCCEEDED(CreateAsyncBindCtx(0, progressor, nullptr, &context)) &&
            SUCCEEDED(CreateURLMonikerEx(nullptr, wide.c_str(), &moniker, URL_MK_UNIFORM));
  if (ok) {
    void* object = nullptr;
    ok = SUCCEEDED(moniker->BindToStorage(context, nullptr, IID_IStream, &object));
    if (object) static_cast<IUnknown*>(object)->Release();
  }
  if (moniker) moniker->Release();
  if (context) context->Release();
  MSG msg;
  while (ok && !progressor->IsStopped() && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  ok = ok && progressor->GetStopResult() == S_OK;
  progressor->Release();
  return ok;
}

long long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

void Fetch(benchmark::State& state, long long size, bool ours) {
  std::string path = "/";
  path += std::to_string(size);
  const std::string url = BenchServer().Url(path);
  const std::string target = BenchRoot() + "/copy";
  if (ours && CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) {
    state.SkipWithError("no apartment");
    return;
  }
  for (auto _ : state) {
    bool ok = false;
    if (ours) {
      ok = BindOnce(url, target);
    } else {
      const pid_t pid = httptest::Spawn({"curl", "-s", "--fail", "-o", target, url});
      int status = 0;
      waitpid(pid, &status, 0);
      ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!ok || FileSize(target) != size) {
      state.SkipWithError("the download failed");
      break;
    }
    std::remove(target.c_str());
  }
  if (ours) CoUninitialize();
  state.SetBytesProcessed(state.iterations() * size);
}

template <long long Size, bool Ours>
void BM_Fetch(benchmark::State& state) {
  Fetch(state, Size, Ours);
}
BENCHMARK(BM_Fetch<1000000, true>)->Name("bindprogressor/1MB::ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fetch<1000000, false>)->Name("bindprogressor/1MB::curl_o")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fetch<100000000, true>)
    ->Name("bindprogressor/100MB::ours")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK(BM_Fetch<100000000, false>)
    ->Name("bindprogressor/100MB::curl_o")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
