// The sync engine's upload path: a 200 MB file uploaded by the resumable upload in 4 MiB chunks (lock,
// chunks, unlock) beside one `curl -T` of the same file, both to Apache's mod_dav on loopback; the
// content digest of the file beside `sha256sum`; the gzip level 9 of 1 MB bodies beside `gzip -9`;
// and 30 MB moved through the bandwidth limiter at 1000 KB/s beside `curl --limit-rate 1000K`
// fetching 30 MB from Apache (curl lets a first burst go unlimited, so a short transfer would show
// no limit). Apache keeps no chunks together, so the upload's last step reports the server's
// missing completion headers; the bytes have all been sent by then.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/testing/apachedav.h"
#include "clients/online/wincx/transfers/transferrate.h"
#include "clients/online/wincx/context/usercontext.h"
#include "qiv/oss/sec/digest/digest.h"
#include "qiv/oss/zip/buffers/buffers.h"

namespace {

using QivGuiBase::AnsiStr;

// Decimal megabytes, unlike the 1 MiB blocks that BigFile() writes, so the size is not a whole
// number of blocks.
constexpr size_t kUploadBytes = 200u * 1000 * 1000;
constexpr size_t kBodyBytes = 1000 * 1000;
// At 1000 KB/s this comes to about 30 s for one pass.
constexpr int64_t kLimitedBytes = 30 * 1000 * 1000;

// The server is built on the first call and shared by every benchmark that needs it, until the
// program exits. Callers ask Running() before they use it, so a machine without Apache gets
// skipped rows instead of failed transfers.
cxtest::ApacheDavServer& Apache() {
  static cxtest::ApacheDavServer server;
  return server;
}

// Builds the file on the first call and afterwards only returns its path. The generator's seed is
// fixed, so each run works on the same bytes, and random content leaves nothing for compression to
// gain. Call it before the timed loop, or the first pass would also pay for writing 200 MB.
const std::string& BigFile() {
  static const std::string path = [] {
    const std::string p = "/tmp/qiv_syncupload_bench.bin";
    std::ofstream out(p, std::ios::binary);
    std::mt19937_64 random(7);
    std::string block(1 << 20, '\0');
    // 190 full blocks make 199,229,440 bytes; the 191st write is cut to the remaining 770,560, so
    // the file is exactly kUploadBytes long.
    for (size_t done = 0; done < kUploadBytes; done += block.size()) {
      // The step of 8 divides the block's 1,048,576 bytes evenly, so the last copy ends at the
      // block's end and not past it.
      for (size_t i = 0; i < block.size(); i += 8) {
        const uint64_t v = random();
        memcpy(&block[i], &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kUploadBytes - done)));
    }
    return p;
  }();
  return path;
}

// A repetitive JSON-like text that compresses well, the same in each run and for both gzip
// benchmarks.
const std::string& Body() {
  static const std::string body = [] {
    std::string b;
    std::mt19937 random(3);
    while (b.size() < kBodyBytes) b += "{\"id\":" + std::to_string(random() % 100000) + ",\"name\":\"entry\"},";
    // The loop stops only after passing the target, so the text is cut to the exact size, usually
    // in the middle of a record.
    b.resize(kBodyBytes);
    return b;
  }();
  return body;
}

// True only when the shell ran the command and it exited with 0. The command line is not quoted
// here, so paths put into it must hold no spaces or shell characters.
bool Run(const std::string& command) { return system(command.c_str()) == 0; }

// Layer, user context and transaction are set up once, outside the timed loop, so a pass measures
// the upload alone. The early returns come before the context exists or when it could not be made,
// so they have nothing to release.
void Upload_ours(benchmark::State& state) {
  if (!Apache().Running()) return state.SkipWithError("apache2 does not run");
  CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
  CXCommon::HttpInitialize(AnsiStr("QivBench/1.0"));
  const AnsiStr url(Apache().Url("/").c_str());
  const AnsiStr user("benchuser");
  CX::QrnUserContext* cx = CX::QrnUserContext::Create(url, user);
  if (cx == nullptr) return state.SkipWithError("no user context");
  const uint32_t app = APMRegisterApplication("Bench", url.GetStr(), "Bench", "CX", 0);
  const KroBase::WsContext workspace(url, user);
  Monitoring::MonTransaction transaction(app, workspace, nullptr);
  const std::string& file = BigFile();
  for (auto _ : state) {
    // Declared inside the loop so that no pass sees the error, digest or headers of the one
    // before. A status still 0 after the call means no HTTP answer was recorded, and fails the
    // check below.
    AnsiStr error, warning, digest, changed, contentDate("2026-01-01T00:00:00Z");
    QivGuiBase::KVMap headers, responseHeaders;
    LONG status = 0;
    // The call structure holds pointers to these locals, which must therefore outlive the call.
    CX::PutFileCall call{&error, &warning, &transaction, AnsiStr(Apache().Url("/ours.bin").c_str()), &headers,
                         &responseHeaders, &status, AnsiStr("1$bench"), &digest, &changed, &contentDate,
                         AnsiStr(""), AnsiStr(file.c_str()), nullptr, &workspace, AnsiStr(""), AnsiStr(""), nullptr,
                         nullptr};
    cx->HttpPutFile_X(call);
    // WebDAV answers 201 for a new resource and 204 for a replaced one. Each pass writes the same
    // /ours.bin, so both count as success.
    if (status != 201 && status != 204) state.SkipWithError(error.GetStr());
  }
  // Balances Create(), once for all passes.
  cx->Release();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
}
// Wall-clock time is used because much of an upload is waiting, which CPU time would not show. The
// count is fixed at 3 since each pass moves 200 MB.
BENCHMARK(Upload_ours)->Name("upload_200MB::ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Upload_curl(benchmark::State& state) {
  if (!Apache().Running()) return state.SkipWithError("apache2 does not run");
  // With -f curl exits non-zero on an HTTP error, which is how Run() learns of a refused upload.
  // Naming BigFile() here also creates the file before timing starts.
  const std::string command = "curl -sf -o /dev/null -T " + BigFile() + " " + Apache().Url("/peer.bin");
  for (auto _ : state)
    if (!Run(command)) state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
}
BENCHMARK(Upload_curl)->Name("upload_200MB::curl")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Digest_ours(benchmark::State& state) {
  const AnsiStr path(BigFile().c_str());
  for (auto _ : state) {
    const AnsiStr digest = QivOssSec::CreateFileDigest(path, QivOssSec::SecDigestSha256, QivOssSec::SecEncodingHex);
    // SHA-256 gives 32 bytes, hence 64 hex digits; any other length means that no digest was made.
    if (digest.GetLen() != 64) state.SkipWithError("no digest");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
}
BENCHMARK(Digest_ours)->Name("digest_200MB::ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Digest_sha256sum(benchmark::State& state) {
  // Only the exit status matters, so the printed digest is thrown away.
  const std::string command = "sha256sum " + BigFile() + " >/dev/null";
  for (auto _ : state)
    if (!Run(command)) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kUploadBytes));
}
BENCHMARK(Digest_sha256sum)->Name("digest_200MB::sha256sum")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Gzip_ours(benchmark::State& state) {
  const std::string& body = Body();
  // As large as the input, which is enough because this text shrinks well. Incompressible input
  // could come out slightly larger than it went in.
  std::unique_ptr<char[]> out(new char[body.size()]);
  for (auto _ : state) {
    // Set to the buffer's capacity again in each pass, so that whatever the call leaves in it
    // cannot limit the next one.
    unsigned size = static_cast<unsigned>(body.size());
    if (FAILED(QivOssZip::DeflateBuffer2CompressedBufferGZip(body.data(), static_cast<unsigned>(body.size()),
                                                              out.get(), size, 9)))
      state.SkipWithError("no gzip");
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
// A pass is short, so the library chooses the number of iterations itself.
BENCHMARK(Gzip_ours)->Name("gzip9_1MB::ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void Gzip_gzip(benchmark::State& state) {
  const std::string path = "/tmp/qiv_syncupload_body.json";
  // The temporary stream is closed at the end of this statement, so gzip finds the complete file.
  std::ofstream(path, std::ios::binary) << Body();
  const std::string command = "gzip -9 -c " + path + " >/dev/null";
  // Each pass includes starting a shell and gzip and reading the file, which the in-memory
  // counterpart does not have.
  for (auto _ : state)
    if (!Run(command)) state.SkipWithError("gzip failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Body().size()));
}
BENCHMARK(Gzip_gzip)->Name("gzip9_1MB::gzip")->Unit(benchmark::kMillisecond)->UseRealTime();

// A limit source that gives the same rate whatever it is asked for.
struct Fixed : CX::ITransferLimits {
  int64_t ReadTransferLimit(uint8_t) override { return 1000; }
};

// One transfer of 64 KB blocks; the time is what the limiter makes it wait.
void Limiter_ours(benchmark::State& state) {
  // Declared before the rate object, which is given its address, so that it outlives each pass's
  // limiter.
  Fixed limits;
  for (auto _ : state) {
    bool unbuilt = false;
    // A new limiter for each pass, so no earlier samples count towards its rate.
    CX::TransferRate rate(0, unbuilt);
    rate.SetLimitSource(&limits);
    rate.Enter(nullptr, nullptr, nullptr);
    for (int64_t moved = 0; moved < kLimitedBytes;) {
      // 457 full blocks make 29,949,952 bytes and the 458th carries the last 50,048.
      const int64_t block = std::min<int64_t>(65536, kLimitedBytes - moved);
      moved += block;
      // No data is moved: the limiter is only told of the bytes.
      rate.AddSample(block, false, nullptr, nullptr, nullptr, 0, 0);
    }
    rate.Leave();
  }
  state.SetBytesProcessed(state.iterations() * kLimitedBytes);
}
// The pass is nearly all waiting, so only wall-clock time shows the limit, and one pass of about
// half a minute is enough.
BENCHMARK(Limiter_ours)->Name("limit_1000KBs_30MB::ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void Limiter_curl(benchmark::State& state) {
  if (!Apache().Running()) return state.SkipWithError("apache2 does not run");
  const std::string source = "/tmp/qiv_syncupload_limit.bin";
  {
    std::ofstream out(source, std::ios::binary);
    out << std::string(static_cast<size_t>(kLimitedBytes), 'x');
  }
  // Puts the file on the server for the timed downloads. The inner block above has closed the
  // stream by now, so curl reads all of it.
  if (!Run("curl -sf -o /dev/null -T " + source + " " + Apache().Url("/limit.bin")))
    return state.SkipWithError("curl failed");
  // curl's K is 1024 bytes, so the limit is 1,024,000 bytes per second and 30,000,000 bytes take
  // about 29.3 s.
  const std::string command = "curl -sf -o /dev/null --limit-rate 1000K " + Apache().Url("/limit.bin");
  for (auto _ : state)
    if (!Run(command)) state.SkipWithError("curl failed");
  state.SetBytesProcessed(state.iterations() * kLimitedBytes);
}
BENCHMARK(Limiter_curl)->Name("limit_1000KBs_30MB::curl")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// The benchmarks registered themselves before main starts. Server and test files are made only
// when a selected benchmark asks for them, so a filter on gzip9 starts no Apache.
BENCHMARK_MAIN();
