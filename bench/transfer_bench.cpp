// The document transfers' two heavy paths beside their command-line peers: a GET into a file through
// the HTTP operation (request engine, file writer) against `curl -o` from the same nginx, at 1 MB and
// 200 MB, and the content cipher copying a 64 MB file against `openssl enc -aes-256-ctr` (enc has no
// GCM mode; CTR is the same block cipher without the tags).
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a
// fresh temporary one, so that it never touches the user's own hives.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/operationhost.h"
#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/monitoring/api/apm.h"
#include "clients/online/wincx/transfers/contentcipher.h"
#include "clients/online/wincx/transfers/httpoperation.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;

// The directory of all test files. It stays empty until Server() has first run, and a path built
// from it before that would point to the file system's root.
std::string& Root() {
  static std::string root;
  return root;
}

// Repeats one patterned 1 MiB block until the size is reached, cutting the last write if the size
// is no multiple of it. The content is the same in each run.
void MakeFile(const std::string& path, long long size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 11);
  for (long long left = size; left > 0; left -= static_cast<long long>(block.size()))
    out.write(block.data(), static_cast<std::streamsize>(left < static_cast<long long>(block.size()) ? left : block.size()));
  // Sets the mode whatever the umask, so that an nginx worker running as another user can read the
  // file.
  chmod(path.c_str(), 0644);
}

// The first call makes the directory, then the files, then the server whose configuration names
// that directory; this order matters because Root() is read while the configuration is built.
// Later calls only return the server.
httptest::NginxServer& Server() {
  static std::unique_ptr<httptest::NginxServer> server = [] {
    char pattern[] = "/tmp/qiv_transfer_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    Root() = pattern;
    // mkdtemp creates the directory for its owner alone (0700), which would keep a worker under
    // another user out.
    chmod(Root().c_str(), 0755);
    MakeFile(Root() + "/1m", 1LL << 20);
    MakeFile(Root() + "/200m", 200LL << 20);
    MakeFile(Root() + "/64m", 64LL << 20);
    return std::make_unique<httptest::NginxServer>("location / { root " + Root() + "; }\n");
  }();
  return *server;
}

using qivbench::BenchHost;
using qivbench::Host;

// Joins the two halves of one transfer; the operation gets the same object as provider and as
// processor.
class Download final : public CX::IOPair<CX::IOTextReader, CX::IOFileWriter> {};

// One function serves both sizes: the name is the file's path on the server. Calling Server()
// first makes sure that Root() is set when the target path is built.
void DownloadOurs(benchmark::State& state, const char* name) {
  const std::string url = Server().Url(std::string("/") + name);
  BenchHost& host = Host();
  const Monitoring::MonTransaction transaction(host.app, host.GetOperationContext(), nullptr);
  const std::string target = Root() + "/ours.bin";
  for (auto _ : state) {
    // Made anew for each pass. Neither object is deleted directly: the operation is given up
    // through Release() and the pair through Unlink().
    auto* download = new Download();
    download->SetTarget(AnsiStr(target.c_str()));
    auto* operation = new CX::HttpOperation(AnsiStr(url.c_str()), AnsiStr(), false, true, AnsiStr(), download->AsProvider(),
                                            download->AsProcessor(), &host);
    operation->Run(transaction);
    // Read before Release(), after which the operation must not be touched. The failure is acted
    // on only after both objects are given up, so the error path leaves neither behind.
    const bool failed = FAILED(operation->GetStatus());
    operation->Release();
    download->Unlink();
    if (failed) {
      state.SkipWithError("download failed");
      return;
    }
  }
  // Takes the size from the file on disk, so it fits either download: 1,048,576 bytes per pass for
  // 1m.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(QivGuiBase::File(AnsiStr(target.c_str())).GetSize()));
}

void DownloadCurl(benchmark::State& state, const char* name) {
  const std::string command = "curl -s -o " + Root() + "/curl.bin " + Server().Url(std::string("/") + name);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
}

void CipherOurs(benchmark::State& state) {
  // Called for its side effect: it creates the directory and the 64m file. The cipher itself uses
  // no server.
  Server();
  const AnsiStr source((Root() + "/64m").c_str()), target((Root() + "/sealed.bin").c_str());
  for (auto _ : state) {
    // Each pass starts with a fresh stream, so no cipher state carries over from the last copy.
    CX::CipherStream stream;
    bool cipherFailed = false;
    // The copy runs only when the stream could be set up; either failure ends the benchmark.
    if (!CX::InitCipherStream(stream, true, AnsiStr("bench key"), CX::kCipherBlockSize) ||
        !CX::CopyFileCiphered(stream, source, target, cipherFailed)) {
      state.SkipWithError("cipher failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * (64LL << 20));
}

void CipherOpenssl(benchmark::State& state) {
  Server();
  // Key and IV are given as raw hex, 64 digits for 256 bits and 32 digits for 128, so openssl
  // spends no time deriving a key from a password.
  const std::string command = "openssl enc -aes-256-ctr -K 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f "
                              "-iv 000102030405060708090a0b0c0d0e0f -in " + Root() + "/64m -out " + Root() + "/ctr.bin";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("openssl failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * (64LL << 20));
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before Initialize(), which removes the flags it knows from argv; the restarted
  // program needs them all.
  if (std::getenv("QIVPLAT_HOME") == nullptr) {
    char pattern[] = "/tmp/qiv_transfer_bench_home_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    setenv("QIVPLAT_HOME", pattern, 1);
    // Replaces this process, so even code that runs before main sees the new home. The variable is
    // then set, so the restart happens once. execv returns only on failure, hence the error code
    // after it.
    execv("/proc/self/exe", argv);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("transfer_get_file/1MB::ours", DownloadOurs, "1m")->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("transfer_get_file/1MB::curl", DownloadCurl, "1m")->Unit(benchmark::kMillisecond)->UseRealTime();
  // Three fixed passes bound the time of the large file, while for 1 MB the library picks the
  // count. Real time also covers the work curl does in its own process.
  benchmark::RegisterBenchmark("transfer_get_file/200MB::ours", DownloadOurs, "200m")
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("transfer_get_file/200MB::curl", DownloadCurl, "200m")
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("content_cipher/64MB::ours", CipherOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("content_cipher/64MB::openssl", CipherOpenssl)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
