// The archive library's other tools beside the standard programs: gzip level 9 of request bodies
// from 10 KB to 50 MB against gzip -9, pigz -9 and our own level 6 (MB/s of input and the ratio as
// counters), and on 1 GiB: extracting a 7z archive against 7z x, a cabinet against cabextract, and
// librsync signatures, deltas and patches against rdiff. Peers are started for every run, as a
// caller without the library would start them; their time is the wall time, so every figure here is.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qiv/oss/zip/QivOssZip.h"

using namespace QivOssZip;

namespace {

// BigSources writes this size in whole 1 MiB chunks, 1,024 of them, so it has to remain a multiple
// of 1 MiB.
constexpr size_t kBigBytes = size_t{1} << 30;

std::string Scratch(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qiv_ziptools_bench_" + std::to_string(getpid()) + "/" + name;
}

// A program that is missing or exits with an error gives false. Benchmarks then report an error,
// while BigSources aborts the process.
bool Run(const std::string& command) {
  const int status = system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One sequence serves the whole process, so the values a benchmark gets depend on what ran before
// it. The seed must not be 0, because a xorshift generator would then return 0 forever.
unsigned g_seed = 2463534242u;
unsigned Next() {
  g_seed ^= g_seed << 13;
  g_seed ^= g_seed >> 17;
  g_seed ^= g_seed << 5;
  return g_seed;
}

// A request body: JSON-like records with repeating keys and varying values.
std::string Body(size_t size) {
  std::string text;
  // The loop passes the wanted size by less than one record, and a record has at most 49 bytes, so
  // the 128 spare bytes spare the string a reallocation.
  text.reserve(size + 128);
  while (text.size() < size) {
    text += "{\"id\":" + std::to_string(Next() % 100000) + ",\"name\":\"Offer " + std::to_string(Next() % 1000) +
            "\",\"state\":\"" + (Next() % 2 ? "open" : "closed") + "\"},";
  }
  // Cuts the last record wherever the size falls. The body then has exactly the size asked for,
  // but is not complete JSON.
  text.resize(size);
  return text;
}

void Put(const std::string& path, const std::string& bytes) {
  FILE* out = fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  fwrite(bytes.data(), 1, bytes.size(), out);
  fclose(out);
}

// 1 GiB of half-compressible bytes in big/old.bin, its changed copy new.bin, a 7z archive and a
// cabinet of it; made once.
void BigSources() {
  // Runs once, at the first benchmark that needs the big files. Both archives are built here, so
  // 7z and gcab must be installed even for a run of the rsync benchmarks alone.
  static const bool made = [] {
    std::filesystem::create_directories(Scratch("big"));
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = (i & 1) ? static_cast<char>(Next()) : 'x';
    FILE* old = fopen(Scratch("big/old.bin").c_str(), "wb");
    FILE* fresh = fopen(Scratch("new.bin").c_str(), "wb");
    if (old == nullptr || fresh == nullptr) std::abort();
    for (size_t written = 0; written < kBigBytes; written += chunk.size()) {
      // The old file gets the chunk before the flip and the new file after it. The flipped bit
      // stays in the chunk, so the blocks that follow are equal again in both files: they differ
      // only in blocks 0, 64, 128 up to 960, one byte in each of 16 places.
      fwrite(chunk.data(), 1, chunk.size(), old);
      // Every 64th MiB differs in one place.
      if ((written >> 20) % 64 == 0) chunk[written % 4096] ^= 1;
      fwrite(chunk.data(), 1, chunk.size(), fresh);
    }
    fclose(old);
    fclose(fresh);
    if (!Run("cd '" + Scratch("big") + "' && 7z a -bd -bso0 -mx=1 '" + Scratch("big.7z") + "' old.bin")) std::abort();
    if (!Run("cd '" + Scratch("big") + "' && gcab -c -z '" + Scratch("big.cab") + "' old.bin")) std::abort();
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(Scratch("x")).parent_path(), ignored);
    });
    return true;
  }();
  (void)made;
}

void Fresh(const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove_all(Scratch(name), ignored);
}

void GzipOurs(benchmark::State& state, unsigned level) {
  const std::string body = Body(static_cast<size_t>(state.range(0)));
  std::vector<char> out(body.size() + 1024);
  unsigned size = 0;
  for (auto _ : state) {
    // The size goes in as the capacity of the buffer and comes back as the compressed length, so
    // it has to be set again before each call; the last length gives the ratio below.
    size = static_cast<unsigned>(out.size());
    if (DeflateBuffer2CompressedBufferGZip(body.data(), static_cast<unsigned>(body.size()), out.data(), size, level) != S_OK)
      state.SkipWithError("deflate failed");
  }
  // Counts input bytes, not compressed ones, so the throughput of different levels and programs
  // can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(body.size());
}

void GzipTool(benchmark::State& state, const char* command) {
  // The gzip benchmarks do not call BigSources, so the scratch directory may not exist yet when
  // the body is written.
  std::filesystem::create_directories(Scratch(""));
  const std::string body = Body(static_cast<size_t>(state.range(0)));
  Put(Scratch("body"), body);
  for (auto _ : state)
    if (!Run(std::string(command) + " < '" + Scratch("body") + "' > '" + Scratch("body.gz") + "'"))
      state.SkipWithError("the peer failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  // The shell's redirection truncates body.gz in every pass, so the file measured here is the
  // output of the last one.
  state.counters["ratio"] =
      static_cast<double>(std::filesystem::file_size(Scratch("body.gz"))) / static_cast<double>(body.size());
}

void ExtractOurs(benchmark::State& state, const char* archive) {
  BigSources();
  for (auto _ : state) {
    Fresh("out");
    ZIPArchive reader;
    // The same two calls read the 7z archive and the cabinet; only the file name passed in
    // differs.
    if (reader.Open(File(Scratch(archive).c_str())) != S_OK || reader.Extract(Directory(Scratch("out").c_str())) != S_OK)
      state.SkipWithError("extraction failed");
  }
}

void ExtractTool(benchmark::State& state, const char* command) {
  BigSources();
  for (auto _ : state) {
    Fresh("out");
    std::filesystem::create_directories(Scratch("out"));
    // The command runs inside the output directory, which is why the registrations below name the
    // archives as ../big.7z and ../big.cab.
    if (!Run("cd '" + Scratch("out") + "' && " + command)) state.SkipWithError("the peer failed");
  }
}

// The step chooses what is timed: 0 the signature, 1 the delta, 2 the patch. What a step needs
// from earlier ones is made before the loop, so each benchmark also works alone under a filter.
void RsyncOurs(benchmark::State& state, int step) {
  BigSources();
  ContSigDiff diff;
  const File old(Scratch("big/old.bin").c_str()), sig(Scratch("sig").c_str()), delta(Scratch("delta").c_str()),
      patched(Scratch("patched").c_str()), fresh(Scratch("new.bin").c_str());
  if (step > 0 && diff.GetSignature(old, sig) != S_OK) state.SkipWithError("signature failed");
  if (step > 1 && diff.GetDelta(fresh, sig, delta) != S_OK) state.SkipWithError("delta failed");
  for (auto _ : state) {
    HRESULT hr = step == 0 ? diff.GetSignature(old, sig) : step == 1 ? diff.GetDelta(fresh, sig, delta)
                                                                     : diff.Patch(old, delta, patched);
    if (hr != S_OK) state.SkipWithError("librsync failed");
  }
}

void RsyncTool(benchmark::State& state, int step) {
  BigSources();
  const std::string old = Scratch("big/old.bin"), sig = Scratch("rsig"), delta = Scratch("rdelta");
  // The options fix the block length at 2048 bytes and the strong sum at 8 bytes of MD4. For 1 GiB
  // that makes 524,288 blocks with 4 + 8 bytes each, a signature of about 6 MiB. With -f an
  // existing output is overwritten, which later passes and the preparation below rely on.
  const std::string signature = "rdiff -f -b 2048 -S 8 -H md4 -R rollsum signature '" + old + "' '" + sig + "'";
  const std::string makeDelta = "rdiff -f delta '" + sig + "' '" + Scratch("new.bin") + "' '" + delta + "'";
  if (step > 0 && !Run(signature)) state.SkipWithError("rdiff failed");
  if (step > 1 && !Run(makeDelta)) state.SkipWithError("rdiff failed");
  const std::string patch = "rdiff -f patch '" + old + "' '" + delta + "' '" + Scratch("rpatched") + "'";
  for (auto _ : state)
    if (!Run(step == 0 ? signature : step == 1 ? makeDelta : patch)) state.SkipWithError("rdiff failed");
}

}  // namespace

// The sizes are 10,240, 1,048,576 and 52,428,800 bytes. Real time is needed because a peer works
// in a child process, whose CPU time the benchmark's own thread does not show.
#define GZIP_BENCH(fn, arg, name) \
  BENCHMARK_CAPTURE(fn, arg, arg)                                                                          \
      ->Name(name)                                                                                         \
      ->Arg(10 << 10)                                                                                      \
      ->Arg(1 << 20)                                                                                       \
      ->Arg(50 << 20)                                                                                      \
      ->Unit(benchmark::kMillisecond)                                                                      \
      ->UseRealTime()
// One iteration, as each pass handles 1 GiB; wall time again, so that the child processes count.
#define BIG_BENCH(fn, arg, name) \
  BENCHMARK_CAPTURE(fn, arg, arg)->Name(name)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()

GZIP_BENCH(GzipOurs, 9, "gzip9::ours");
GZIP_BENCH(GzipTool, "gzip -9", "gzip9::gzip -9");
GZIP_BENCH(GzipTool, "pigz -9", "gzip9::pigz -9");
// Level 6 stands in the gzip9 group on purpose of comparison: same sizes, same counters, lower
// level.
GZIP_BENCH(GzipOurs, 6, "gzip9::level 6");
BIG_BENCH(ExtractOurs, "big.7z", "extract/7z_1GiB::ours");
BIG_BENCH(ExtractTool, "7z x -bd -bso0 ../big.7z", "extract/7z_1GiB::7z x");
BIG_BENCH(ExtractOurs, "big.cab", "extract/cab_1GiB::ours");
BIG_BENCH(ExtractTool, "cabextract -q ../big.cab", "extract/cab_1GiB::cabextract");
BIG_BENCH(RsyncOurs, 0, "rsync/signature_1GiB::ours");
BIG_BENCH(RsyncTool, 0, "rsync/signature_1GiB::rdiff");
BIG_BENCH(RsyncOurs, 1, "rsync/delta_1GiB::ours");
BIG_BENCH(RsyncTool, 1, "rsync/delta_1GiB::rdiff");
BIG_BENCH(RsyncOurs, 2, "rsync/patch_1GiB::ours");
BIG_BENCH(RsyncTool, 2, "rsync/patch_1GiB::rdiff");

int main(int argc, char** argv) {
  // Flags are taken out of argv before anything runs; the big sources are made only once a
  // selected benchmark asks for them.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
