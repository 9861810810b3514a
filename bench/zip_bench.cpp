// ZIP archives: packing and unpacking a tree of 10,000 small files and one 1 GiB file, and unpacking
// a tree of 800 small files (where the cost of each file's open shows), with the
// archive library, against zip -r -6, unzip and bsdtar (each started for every run, as a caller
// without the library would), and deleting one entry against zip -d. The sources are written once,
// before the runs, and read from the page cache afterwards.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qiv/oss/zip/QivOssZip.h"

using namespace QivOssZip;

namespace {

// The size has to stay a multiple of the 1 MiB chunk that Sources writes over and over (1,024
// times here), since that loop writes whole chunks and would carry the file past any other size.
constexpr size_t kBigBytes = size_t{1} << 30;
constexpr int kSmallFiles = 10000;
constexpr int kTreeFiles = 800;

// The process id in the path keeps two benchmarks running at once out of each other's files. The
// function only builds the name; Sources creates the directories.
std::string Scratch(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qiv_zip_bench_" + std::to_string(getpid()) + "/" + name;
}

// True only for a normal exit with code 0. A program that is not installed makes the shell exit
// with 127, so its benchmark is reported as an error instead of a very fast run.
bool Run(const std::string& command) {
  const int status = system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The three sources: small/ with 10,000 files of 100 to 2,000 bytes in 100 directories, tree/ with
// 800 such files in 40 directories, and big/ with one 1 GiB file of half-compressible bytes.
void Sources() {
  // The static initializer runs once per process, so every benchmark can call Sources first and
  // only the first call pays for it. That call makes all three sources, even if a filter selects a
  // benchmark that needs one of them.
  static const bool made = [] {
    std::filesystem::create_directories(Scratch("small"));
    std::filesystem::create_directories(Scratch("tree"));
    std::filesystem::create_directories(Scratch("big"));
    // A fixed start value gives the same sizes and contents in every run, which keeps figures from
    // different runs comparable.
    unsigned seed = 2463534242u;
    auto next = [&seed] {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      return seed;
    };
    const auto smallFiles = [&next](const std::string& source, int count, int directories) {
      for (int i = 0; i < count; ++i) {
        // Files go round the directories in turn: with 100 directories, files 7, 107, 207 up to
        // 9907 land in d7, the 100 entries that the delete benchmarks remove.
        const std::string dir = Scratch(source + "/d" + std::to_string(i % directories));
        std::filesystem::create_directories(dir);
        std::string text(100 + next() % 1900, '\0');
        // Sixteen letters carry 4 bits in each 8-bit character, so the text compresses to roughly
        // half.
        for (char& c : text) c = static_cast<char>('a' + next() % 16);
        FILE* out = fopen((dir + "/f" + std::to_string(i) + ".txt").c_str(), "wb");
        if (out == nullptr) std::abort();
        fwrite(text.data(), 1, text.size(), out);
        fclose(out);
      }
    };
    smallFiles("small", kSmallFiles, 100);
    smallFiles("tree", kTreeFiles, 40);
    std::string chunk(1 << 20, '\0');
    // Every other byte is a constant, the rest are random. The chunk repeats only after 1 MiB,
    // beyond deflate's 32 KiB window, so deflate gains nothing from the repetition.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = (i & 1) ? static_cast<char>(next()) : 'x';
    FILE* out = fopen(Scratch("big/big.bin").c_str(), "wb");
    if (out == nullptr) std::abort();
    for (size_t written = 0; written < kBigBytes; written += chunk.size()) fwrite(chunk.data(), 1, chunk.size(), out);
    fclose(out);
    // The parent of any scratch name is this process's own directory, so one call at exit removes
    // sources, archives and output together.
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(Scratch("x")).parent_path(), ignored);
    });
    return true;
  }();
  (void)made;
}

// A name that does not exist is no error for remove_all, so the first pass needs no special case.
// The calls stand inside the timed loops, on our side and the peers' alike.
void Fresh(const std::string& name) {
  std::error_code ignored;
  std::filesystem::remove_all(Scratch(name), ignored);
}

void PackOurs(benchmark::State& state, const char* source) {
  Sources();
  for (auto _ : state) {
    Fresh("ours.zip");
    ZIPArchive archive;
    // The chain stops at the first step that fails. Close belongs to the measured work, and its
    // result decides about success like the others.
    if (archive.Create(File(Scratch("ours.zip").c_str())) != S_OK ||
        archive.Compress(Directory(Scratch(source).c_str())) != S_OK || archive.Close() != S_OK)
      state.SkipWithError("packing failed");
  }
}

void PackZip(benchmark::State& state, const char* source) {
  Sources();
  for (auto _ : state) {
    // zip updates an archive that already exists, so without this the second pass would measure an
    // update instead of a new archive.
    Fresh("zip.zip");
    // The cd takes effect only in the shell that system starts; it makes the entry names relative
    // to the source and leaves the benchmark's own directory alone.
    if (!Run("cd '" + Scratch(source) + "' && zip -q -r -6 '" + Scratch("zip.zip") + "' ."))
      state.SkipWithError("zip failed");
  }
}

void PackBsdtar(benchmark::State& state, const char* source) {
  Sources();
  for (auto _ : state) {
    Fresh("tar.zip");
    if (!Run("bsdtar --format zip -cf '" + Scratch("tar.zip") + "' -C '" + Scratch(source) + "' ."))
      state.SkipWithError("bsdtar failed");
  }
}

// Unpacking reads the archive zip made of the source, so every side unpacks the same bytes.
std::string PeerArchive(const char* source) {
  const std::string archive = Scratch(std::string(source) + "-peer.zip");
  // Made on the first request for a source and reused by later benchmarks. Callers ask before
  // their timed loop, so building it is not measured.
  if (!std::filesystem::exists(archive)) Run("cd '" + Scratch(source) + "' && zip -q -r -6 '" + archive + "' .");
  return archive;
}

void UnpackOurs(benchmark::State& state, const char* source) {
  Sources();
  const std::string archiveFile = PeerArchive(source);
  for (auto _ : state) {
    Fresh("out");
    ZIPArchive archive;
    if (archive.Open(File(archiveFile.c_str())) != S_OK || archive.Extract(Directory(Scratch("out").c_str())) != S_OK ||
        archive.Close() != S_OK)
      state.SkipWithError("unpacking failed");
  }
}

void UnpackUnzip(benchmark::State& state, const char* source) {
  Sources();
  const std::string archive = PeerArchive(source);
  for (auto _ : state) {
    Fresh("out");
    if (!Run("unzip -q '" + archive + "' -d '" + Scratch("out") + "'")) state.SkipWithError("unzip failed");
  }
}

void UnpackBsdtar(benchmark::State& state, const char* source) {
  Sources();
  const std::string archive = PeerArchive(source);
  for (auto _ : state) {
    Fresh("out");
    // bsdtar changes into the -C directory and needs it to exist, while unzip creates its -d
    // directory itself.
    std::filesystem::create_directories(Scratch("out"));
    if (!Run("bsdtar -xf '" + archive + "' -C '" + Scratch("out") + "'")) state.SkipWithError("bsdtar failed");
  }
}

// Deleting one directory of 100 entries from the 10,000-file archive (a fresh copy each run).
void DeleteOurs(benchmark::State& state) {
  Sources();
  const std::string archive = PeerArchive("small");
  for (auto _ : state) {
    // The deletion changes the archive, so each pass starts from a new copy, and the clock stands
    // still while the copy is made.
    state.PauseTiming();
    std::filesystem::copy_file(archive, Scratch("del.zip"), std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    ZIPArchive zip;
    if (zip.Open(File(Scratch("del.zip").c_str())) != S_OK || zip.Delete(AnsiStr("d7")) != S_OK) state.SkipWithError("delete failed");
    zip.Close();
  }
}

void DeleteZip(benchmark::State& state) {
  Sources();
  const std::string archive = PeerArchive("small");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(archive, Scratch("del.zip"), std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    // The single quotes hand the pattern to zip as it is; zip matches it against entry names, not
    // the shell against files on disk.
    if (!Run("zip -q -d '" + Scratch("del.zip") + "' 'd7/*'")) state.SkipWithError("zip -d failed");
  }
}

}  // namespace

// The argument serves twice: as a bare token for the capture's case name and, as a string, for the
// source directory. Three fixed iterations keep the library from choosing a count of its own.
#define ZIP_BENCH(fn, arg, name) \
  BENCHMARK_CAPTURE(fn, arg, #arg)->Name(name)->Unit(benchmark::kMillisecond)->Iterations(3)

ZIP_BENCH(PackOurs, small, "pack/10000_files::ours");
ZIP_BENCH(PackZip, small, "pack/10000_files::zip -r -6");
ZIP_BENCH(PackBsdtar, small, "pack/10000_files::bsdtar");
ZIP_BENCH(UnpackOurs, small, "unpack/10000_files::ours");
ZIP_BENCH(UnpackUnzip, small, "unpack/10000_files::unzip");
ZIP_BENCH(UnpackBsdtar, small, "unpack/10000_files::bsdtar");
ZIP_BENCH(UnpackOurs, tree, "unpack/800_files::ours");
ZIP_BENCH(UnpackUnzip, tree, "unpack/800_files::unzip");
ZIP_BENCH(PackOurs, big, "pack/1GiB::ours");
ZIP_BENCH(PackZip, big, "pack/1GiB::zip -r -6");
ZIP_BENCH(PackBsdtar, big, "pack/1GiB::bsdtar");
ZIP_BENCH(UnpackOurs, big, "unpack/1GiB::ours");
ZIP_BENCH(UnpackUnzip, big, "unpack/1GiB::unzip");
ZIP_BENCH(UnpackBsdtar, big, "unpack/1GiB::bsdtar");
BENCHMARK(DeleteOurs)->Name("delete/100_of_10000::ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(DeleteZip)->Name("delete/100_of_10000::zip -d")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  // Initialize takes the benchmark flags, such as a filter, out of argv. Nothing is written to
  // disk until a selected benchmark calls Sources.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
