// The desktop client's request engine against a bare libcurl loop and the curl command on the same
// nginx over loopback: warm 1 KB HTTPS GETs on one kept-alive connection. The engine makes a new
// request object per GET, as its callers do, and takes the connection from its pool; the libcurl
// loop reuses one easy handle; curl is given many URLs in one run, so it reuses its connection too.
// All three skip the check of the tests' own certificate chain. Instructions per GET: run
//   valgrind --tool=callgrind --toggle-collect='*GetOnce*' build/bench/httprequest_bench
//     --benchmark_filter=<path>
// and divide the instructions collected by the calls of EngineGetOnce or LibcurlGetOnce.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

httptest::NginxServer& Server() {
  static std::unique_ptr<httptest::NginxServer> server = [] {
    char pattern[] = "/tmp/qiv_httprequest_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    static std::string root = pattern;
    chmod(root.c_str(), 0755);
    httptest::WriteFile(root + "/1k", std::string(1024, 'k'));
    chmod((root + "/1k").c_str(), 0644);
    return std::make_unique<httptest::NginxServer>("location / { root " + root + "; }\n");
  }();
  return *server;
}

// One GET each; kept out of line so that callgrind can count just these (--toggle-collect).
__attribute__((noinline)) bool EngineGetOnce(const QivGuiBase::AnsiStr& url) {
  static const QivGuiBase::AnsiStr get("GET");
  auto* request = new CXHttp::HttpRequestCURL;
  request->SetVerifyPeer(false);
  QivGuiBase::AnsiStr body;
  LONG status = 0;
  const HRESULT result = request->Perform(url, get, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &body,
                                          nullptr, nullptr, &status, nullptr, nullptr, nullptr, nullptr, nullptr, false,
                                          0);
  request->Release();
  return result == S_OK && status == 200 && body.GetLen() == 1024;
}

void BM_EngineGet1K(benchmark::State& state) {
  if (FAILED(CXHttp::HttpRequestInitialize(QivGuiBase::AnsiStr("QivBench/1.0")))) state.SkipWithError("no start");
  const QivGuiBase::AnsiStr url(Server().SecureUrl("/1k").c_str());
  // Warm: the connection and its TLS session exist before the first measured GET.
  if (!EngineGetOnce(url)) state.SkipWithError("request failed");
  for (auto _ : state) {
    if (!EngineGetOnce(url)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineGet1K)->Name("https_get_1k::ours")->Unit(benchmark::kMicrosecond)->UseRealTime();

size_t Count(char*, size_t size, size_t count, void* user) {
  *static_cast<size_t*>(user) += size * count;
  return size * count;
}

__attribute__((noinline)) bool LibcurlGetOnce(CURL* easy, size_t* received) {
  *received = 0;
  long status = 0;
  return curl_easy_perform(easy) == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
         status == 200 && *received == 1024;
}

void BM_LibcurlGet1K(benchmark::State& state) {
  curl_global_init(CURL_GLOBAL_ALL);
  CURL* easy = curl_easy_init();
  const std::string url = Server().SecureUrl("/1k");
  size_t received = 0;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Count);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  if (!LibcurlGetOnce(easy, &received)) state.SkipWithError("request failed");
  for (auto _ : state) {
    if (!LibcurlGetOnce(easy, &received)) state.SkipWithError("request failed");
  }
  curl_easy_cleanup(easy);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibcurlGet1K)->Name("https_get_1k::libcurl")->Unit(benchmark::kMicrosecond)->UseRealTime();

// One curl run of 200 URLs per iteration.
void BM_CurlCommandGet1K(benchmark::State& state) {
  std::vector<std::string> command = {"curl", "-s", "--fail", "-k"};
  for (int i = 0; i < 200; ++i) {
    command.push_back(Server().SecureUrl("/1k"));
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
BENCHMARK(BM_CurlCommandGet1K)->Name("https_get_1k::curl")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
