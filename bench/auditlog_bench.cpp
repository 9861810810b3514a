// Merging the CSV audit logs of three key servers, 100 MB each, into one file with one header line:
// the encryption client's download over an in-process transport (which copies each prepared log into
// the answer's file, as the desktop client's transport writes a body) against cp and tail -n +2 >>,
// which do the same copy and append. Real time: the peer works in child processes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/hostpath.h"
#include "qiv/etc/mivdra/cryptcli/cryptclient.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// A lower bound: a log ends with the first line that brings its CSV lines to this size, the header
// not counted.
constexpr size_t kLogBytes = 100u * 1000u * 1000u;
// Must stay at 10 or below, because LocalTransport reads the server's number from a single digit
// of the URL.
constexpr int kKeyServers = 3;

// The process id keeps runs that go on at the same time apart; within one run the same name gives
// the same path.
std::string Scratch(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qiv_auditlog_bench_" + std::to_string(getpid()) + "_" + name;
}

// The log of key server i: a header line, then CSV lines of 60 to 139 bytes.
const std::string& LogPath(int i) {
  // Each log is written on the first call for its index and only looked up afterwards. Both
  // benchmarks call this for every server before their loops, which keeps the writing out of the
  // measured time.
  static std::string paths[kKeyServers];
  if (paths[i].empty()) {
    paths[i] = Scratch("log" + std::to_string(i) + ".csv");
    std::ofstream out(paths[i], std::ios::binary);
    out << "time,user,operation,key,result\r\n";
    size_t written = 0;
    unsigned seed = 977u + static_cast<unsigned>(i);
    std::string line;
    while (written < kLogBytes) {
      // The unsigned arithmetic wraps, and the start value depends only on i, so every run writes
      // the same three logs, each different from the others.
      seed = seed * 1103515245u + 12345u;
      line = "2024-03-05T14:07:09Z,user" + std::to_string(seed % 1000) + ",decryptRequest,";
      const size_t pad = 20 + (seed >> 16) % 80;
      for (size_t k = 0; k < pad; ++k) line.push_back(static_cast<char>('a' + (k + seed) % 26));
      line += ",ok\r\n";
      out << line;
      written += line.size();
    }
  }
  return paths[i];
}

// Falls back to the path as given when GetHostPathA returns 0. The result goes to std::filesystem,
// which needs a path of the host.
std::string HostPathOf(const AnsiStr& path) {
  char buffer[4096] = {};
  return GetHostPathA(path.GetStr(), buffer, sizeof(buffer)) != 0 ? std::string(buffer) : std::string(path.GetStr());
}

// Status answers with a Date, tokens, and the logs in turn as text/csv bodies.
class LocalTransport : public QivMivdra::ICryptClientHttp {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The reference count is a constant because the object lives on the stack of MergeOurs; it has
  // to outlive each client that holds its address.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE SendRequest(const AnsiStr& method, const AnsiStr& url, const KVMap&, const AnsiStr&,
                                        Response& response) override {
    response.status = 200;
    const std::string target(url.GetStr());
    if (method == "GET") {
      response.headerFields.Set(AnsiStr("Date"), Val("Tue, 05 Mar 2024 14:07:09 GMT"));
    } else if (target.find("/authztoken/") != std::string::npos) {
      response.body = "{\"authztoken\": \"t\"}";
    } else {
      response.headerFields.Set(AnsiStr("Content-Type"), Val("text/csv; charset=utf-8"));
      const int server = target[target.size() - 11] - '0';  // ".../ksN/rest/json"
      // Without overwrite_existing the copy would throw if the body file is already there.
      std::filesystem::copy_file(LogPath(server), HostPathOf(response.bodyFile),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return S_OK;
  }
};

// The second using declaration makes the inherited DownloadAuditLog public, so that MergeOurs can
// call it directly.
class BenchClient : public QivMivdra::CryptClient {
 public:
  using CryptClient::CryptClient;
  using CryptClient::DownloadAuditLog;
};

void MergeOurs(benchmark::State& state) {
  for (int i = 0; i < kKeyServers; ++i) LogPath(i);
  LocalTransport transport;
  const std::string output = Scratch("ours.csv");
  QivGuiBase::Array<Val> urls;
  for (int i = 0; i < kKeyServers; ++i) urls.Append(Val(AnsiStr("http://keyservers/ks") + AnsiStr(std::to_string(i).c_str())));
  for (auto _ : state) {
    // Creates or empties the output, so each iteration starts from an empty file whatever the last
    // one left.
    std::ofstream(output, std::ios::trunc).close();
    // A new client per iteration: nothing held in the object carries over, and its setup is part
    // of the measured time.
    BenchClient client(&transport, AnsiStr("http://product"), AnsiStr("u"), AnsiStr("o"));
    client.SetKeyServer(urls);
    if (!client.DownloadAuditLog(AnsiStr("g"), QivGuiBase::File(output.c_str()))) {
      state.SkipWithError(client.GetErrorMessage().GetStr());
      break;
    }
  }
  // Counts the nominal input of 300 MB per iteration, not the exact size of the logs.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kKeyServers * kLogBytes));
  unlink(output.c_str());
}

void MergeTail(benchmark::State& state) {
  for (int i = 0; i < kKeyServers; ++i) LogPath(i);
  const std::string output = Scratch("tail.csv");
  const std::string body = Scratch("body.csv");
  // The first > truncates the output, so running the same command again rebuilds the file instead
  // of growing it. The header comes from log 0 alone; tail -n +2 starts each copy at its second
  // line, and && stops the chain at the first failure.
  std::string command = "head -n 1 " + LogPath(0) + " > " + output;
  for (int i = 0; i < kKeyServers; ++i) {
    command += " && cp " + LogPath(i) + " " + body + " && tail -n +2 " + body + " >> " + output;
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("tail failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kKeyServers * kLogBytes));
  unlink(output.c_str());
  unlink(body.c_str());
}

// The fixed count keeps the library from repeating the 300 MB merge while it looks for a suitable
// number of iterations.
BENCHMARK(MergeOurs)->Name("auditlog/merge3x100MB::ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(MergeTail)->Name("auditlog/merge3x100MB::tail")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both benchmarks read the same logs, so these can go only after the last one has run.
  for (int i = 0; i < kKeyServers; ++i) unlink(LogPath(i).c_str());
  return 0;
}
