// The document upload's heavy paths beside their command-line peers: a 100 MB file sent by the HTTP
// operation as a chunked PUT (the content id, a digest of the whole file, first; then 4 MiB chunks)
// against one `curl -T` of the same file to the same nginx; the file's digests against `sha1sum` and
// `sha256sum`; and a project of 1,000 files packed for its upload (the work folder copied, then
// zipped) against `zip -r`, and opened from its archive against `unzip`.
//
// The operation sends every request as POST with the real method in "X-HTTP-METHOD-OVERRIDE", so
// nginx's front server hands each request on with that method to a WebDAV server of the same nginx;
// curl's PUT takes the same way. The WebDAV server keeps no chunks together (every chunk replaces the
// file); the bytes sent are the same.
//
// Everything is written below QIVPLAT_HOME; without it the program starts itself again with a fresh
// temporary one, so that it never touches the user's own hives.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/operationhost.h"
#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/monitoring/api/apm.h"
#include "clients/base/documents/docentry.h"
#include "clients/online/wincx/opening/projects.h"
#include "clients/online/wincx/opening/uploadprep.h"
#include "clients/online/wincx/transfers/httpoperation.h"
#include "qiv/oss/httpclient/testing/servers.h"
#include "qiv/oss/sec/digest/digest.h"

namespace {

using QivGuiBase::AnsiStr;

constexpr long long kUploadBytes = 100LL * 1000 * 1000;
constexpr int kProjectFiles = 1000;

std::string& Root() {
  static std::string root;
  return root;
}

std::string Scratch(const std::string& name) { return Root() + "/" + name; }

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

void Fresh(const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove_all(Scratch(name), ignored);
}

void MakeFile(const std::string& path, long long size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 11);
  for (long long left = size; left > 0; left -= static_cast<long long>(block.size()))
    out.write(block.data(), static_cast<std::streamsize>(left < static_cast<long long>(block.size()) ? left : block.size()));
  chmod(path.c_str(), 0644);
}

// The project: 1,000 files of 200 to 8,000 bytes in 20 folders of 50.
void MakeProject(const std::string& top) {
  uint32_t seed = 11;
  for (int i = 0; i < kProjectFiles; ++i) {
    const std::string folder = top + "/part" + std::to_string(i / 50);
    std::filesystem::create_directories(folder);
    seed = seed * 1664525u + 1013904223u;
    const size_t size = 200 + seed % 7800;
    std::string text;
    while (text.size() < size) text += "\\section{" + std::to_string(seed ^ text.size()) + "} line of the project text\n";
    text.resize(size);
    std::ofstream(folder + "/file" + std::to_string(i) + ".tex", std::ios::binary) << text;
  }
}

// One nginx: the front server (the tests' own locations) and a WebDAV server behind it.
httptest::NginxServer& Server() {
  static std::unique_ptr<httptest::NginxServer> server = [] {
    char pattern[] = "/tmp/qiv_docupload_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    Root() = pattern;
    chmod(Root().c_str(), 0755);
    std::filesystem::create_directories(Scratch("dav"));
    chmod(Scratch("dav").c_str(), 0777);
    MakeFile(Scratch("100m"), kUploadBytes);
    MakeProject(Scratch("work/[report].zip"));
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Root(), ignored);
    });
    // Held until nginx listens on it, so that no other program's server takes it meanwhile.
    httptest::ReservedPort held;
    const int dav = held.port;
    const std::string front =
        "    client_max_body_size 0;\n"
        "    location / { proxy_method $qiv_method; proxy_pass http://127.0.0.1:" + std::to_string(dav) + ";\n"
        "      proxy_request_buffering off; proxy_http_version 1.1; proxy_set_header Connection \"\"; }\n";
    const std::string servers =
        "  map $http_x_http_method_override $qiv_method { \"\" $request_method; default $http_x_http_method_override; }\n"
        "  server { listen 127.0.0.1:" + std::to_string(dav) + "; client_max_body_size 0; root " + Scratch("dav") + ";\n"
        "    location / { dav_methods PUT DELETE; } }\n";
    return std::make_unique<httptest::NginxServer>(front, servers, std::vector<int>{dav});
  }();
  return *server;
}

using qivbench::BenchHost;
using qivbench::Host;


// The document's upload as the uploader makes it: a file source that may go in chunks.
class Upload final : public CX::IOPair<CX::IOFileReader, CX::IOTextWriter> {
 public:
  bool AllowsChunkedUpload() override { return true; }
};

void UploadOurs(benchmark::State& state) {
  if (!Server().Running()) return state.SkipWithError("nginx does not run");
  const std::string url = Server().Url("/ours.bin");
  BenchHost& host = Host();
  const Monitoring::MonTransaction transaction(host.app, host.GetOperationContext(), nullptr);
  for (auto _ : state) {
    auto* upload = new Upload();
    upload->SetSource(AnsiStr(Scratch("100m").c_str()), AnsiStr(), false);
    auto* operation = new CX::HttpOperation(AnsiStr(url.c_str()), AnsiStr("PUT"), true, true, AnsiStr(),
                                            upload->AsProvider(), upload->AsProcessor(), &host);
    operation->Run(transaction);
    const bool failed = FAILED(operation->GetStatus());
    operation->Release();
    upload->Unlink();
    if (failed) return state.SkipWithError("upload failed");
  }
  // The last chunk is what the server holds.
  if (std::filesystem::file_size(Scratch("dav/ours.bin")) != kUploadBytes % CX::kChunkSize)
    state.SkipWithError("the chunks did not arrive");
  state.SetBytesProcessed(state.iterations() * kUploadBytes);
}

void UploadCurl(benchmark::State& state) {
  if (!Server().Running()) return state.SkipWithError("nginx does not run");
  const std::string command = "curl -sf -o /dev/null -T " + Scratch("100m") + " " + Server().Url("/curl.bin");
  for (auto _ : state)
    if (!Run(command)) return state.SkipWithError("curl failed");
  if (std::filesystem::file_size(Scratch("dav/curl.bin")) != kUploadBytes) state.SkipWithError("curl sent less");
  state.SetBytesProcessed(state.iterations() * kUploadBytes);
}

void DigestOurs(benchmark::State& state, int32_t algorithm, size_t length) {
  Server();
  const AnsiStr path(Scratch("100m").c_str());
  for (auto _ : state) {
    const AnsiStr digest = QivOssSec::CreateFileDigest(path, algorithm, QivOssSec::SecEncodingHex);
    if (digest.GetLen() != length) return state.SkipWithError("no digest");
  }
  state.SetBytesProcessed(state.iterations() * kUploadBytes);
}

void DigestTool(benchmark::State& state, const char* tool) {
  Server();
  const std::string command = std::string(tool) + " " + Scratch("100m") + " >/dev/null";
  for (auto _ : state)
    if (!Run(command)) return state.SkipWithError("the digest tool failed");
  state.SetBytesProcessed(state.iterations() * kUploadBytes);
}

CX::DocEntry ProjectEntry(const std::string& file) {
  CX::DocEntry entry(AnsiStr("edit"), CX::WsidReference(false, AnsiStr("http://127.0.0.1:9/doc/"), AnsiStr("bench")));
  entry.isProject = true;
  entry.projectFile = AnsiStr(".");
  entry.projectFill = AnsiStr("unzip");
  entry.file = AnsiStr(file.c_str());
  return entry;
}

void PackOurs(benchmark::State& state) {
  Server();
  const Monitoring::MonTransaction transaction(0, KroBase::WsContext(), nullptr);
  std::filesystem::create_directories(Scratch("up"));
  for (auto _ : state) {
    Fresh("up/report.zip");
    CX::DocEntry entry = ProjectEntry(Scratch("work/[report].zip"));
    entry.projectSave = AnsiStr("zip");
    AnsiStr message;
    HRESULT result = E_FAIL;
    datetime captured{};
    if (!CX::PrepareUploadProject(entry, transaction, message, result, AnsiStr(Scratch("up/report.zip").c_str()),
                                  QivGuiBase::KVMap(), captured))
      return state.SkipWithError(message.GetStr());
  }
}

void PackZip(benchmark::State& state) {
  Server();
  for (auto _ : state) {
    Fresh("zip.zip");
    if (!Run("cd '" + Scratch("work/[report].zip") + "' && zip -q -r '" + Scratch("zip.zip") + "' ."))
      return state.SkipWithError("zip failed");
  }
}

// Both sides open the archive zip made of the project.
const std::string& ProjectArchive() {
  static const std::string archive = [] {
    Server();
    const std::string made = Scratch("project.zip");
    if (!Run("cd '" + Scratch("work/[report].zip") + "' && zip -q -r '" + made + "' .")) std::abort();
    return made;
  }();
  return archive;
}

// The download is used up by the opening (the folder takes its place): each round gets a fresh copy.
void UnpackOurs(benchmark::State& state) {
  const std::string& archive = ProjectArchive();
  for (auto _ : state) {
    state.PauseTiming();
    Fresh("dl");
    std::filesystem::create_directories(Scratch("dl"));
    std::filesystem::copy_file(archive, Scratch("dl/report.zip"));
    state.ResumeTiming();
    CX::DocEntry entry = ProjectEntry(Scratch("dl/report.zip"));
    AnsiStr message;
    if (FAILED(CX::PrepareOpenProject(entry, message))) return state.SkipWithError(message.GetStr());
  }
}

void UnpackUnzip(benchmark::State& state) {
  const std::string& archive = ProjectArchive();
  for (auto _ : state) {
    state.PauseTiming();
    Fresh("dl");
    std::filesystem::create_directories(Scratch("dl"));
    std::filesystem::copy_file(archive, Scratch("dl/report.zip"));
    state.ResumeTiming();
    if (!Run("unzip -q '" + Scratch("dl/report.zip") + "' -d '" + Scratch("dl/[report].zip") + "'"))
      return state.SkipWithError("unzip failed");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QIVPLAT_HOME") == nullptr) {
    char pattern[] = "/tmp/qiv_docupload_bench_home_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    setenv("QIVPLAT_HOME", pattern, 1);
    execv("/proc/self/exe", argv);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RegisterBenchmark("doc_upload_chunked/100MB::ours", UploadOurs)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("doc_upload_chunked/100MB::curl -T", UploadCurl)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("doc_upload_digest/sha1_100MB::ours", DigestOurs, QivOssSec::SecDigestSha1, size_t{40})
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("doc_upload_digest/sha1_100MB::sha1sum", DigestTool, "sha1sum")
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("doc_upload_digest/sha256_100MB::ours", DigestOurs, QivOssSec::SecDigestSha256, size_t{64})
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("doc_upload_digest/sha256_100MB::sha256sum", DigestTool, "sha256sum")
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("doc_project_pack/1000_files::ours", PackOurs)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
  benchmark::RegisterBenchmark("doc_project_pack/1000_files::zip -r", PackZip)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
  benchmark::RegisterBenchmark("doc_project_unpack/1000_files::ours", UnpackOurs)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
  benchmark::RegisterBenchmark("doc_project_unpack/1000_files::unzip", UnpackUnzip)
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
