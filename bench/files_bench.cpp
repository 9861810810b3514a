// Writing and reading a 200 MB text: the buffered stream over a mapped file and the memory-mapped
// file against the C library's fwrite and getline.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qiv/gui/base/files/faststream.h"
#include "qiv/gui/base/files/memoryfile.h"

using namespace QivGuiBase;

namespace {

// Lower bound only: Text() stops at the end of the line that reaches it, so the text can run up to
// 99 bytes over.
constexpr size_t kTextBytes = 200u * 1000u * 1000u;

// Lines of 20 to 99 bytes with line feeds, 200 MB in all.
const std::string& Text() {
  // Built once, by whichever benchmark asks first, and before its timed loop starts.
  static const std::string text = [] {
    std::string t;
    // The last line starts below kTextBytes and adds at most 100 bytes, so 128 spare bytes rule
    // out a reallocation.
    t.reserve(kTextBytes + 128);
    unsigned seed = 12345;
    while (t.size() < kTextBytes) {
      // Unsigned arithmetic wraps, so the fixed seed gives the same text on each run. The first
      // step yields 3554416254: its upper half is 54236, 54236 % 80 is 76, and the first line gets
      // 96 letters starting with 'm'.
      seed = seed * 1103515245u + 12345u;
      const size_t length = 20 + (seed >> 16) % 80;
      for (size_t i = 0; i < length; ++i) t.push_back(static_cast<char>('a' + (i + seed) % 26));
      t.push_back('\n');
    }
    return t;
  }();
  return text;
}

// Lines of the text one by one, as the writers get them.
const std::string& Lines() { return Text(); }

// The name keeps the benchmarks' files apart and the process id keeps simultaneous runs apart.
// Only an unset TMPDIR falls back to /tmp.
std::string ScratchPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qiv_files_bench_" + name + "_" + std::to_string(getpid());
}

void WriteOurs(benchmark::State& state) {
  const std::string path = ScratchPath("fast");
  const std::string& text = Lines();
  for (auto _ : state) {
    FastWriteStream stream{File(path.c_str())};
    size_t at = 0;
    std::string line;
    while (at < text.size()) {
      // The text ends in a line feed, so find succeeds for each position below its size. With
      // npos, end + 1 would wrap to 0 and the loop would start over.
      const size_t end = text.find('\n', at);
      // Write gets a zero-terminated string, hence a copy per line. Reusing the string saves
      // allocations, but the copying still counts in this figure.
      line.assign(text, at, end - at + 1);
      stream.Write(line.c_str());
      at = end + 1;
    }
    // Closing inside the loop puts its cost into the measured time, as fclose does for the C
    // library.
    stream.Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  unlink(path.c_str());
}

void WriteFwrite(benchmark::State& state) {
  const std::string path = ScratchPath("fwrite");
  const std::string& text = Lines();
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "wb");
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      // The line goes out without its line feed and "\r\n" follows, so the file is one byte per
      // line larger than the text. The rate below still counts the text's bytes.
      fwrite(text.data() + at, 1, end - at, f);
      fwrite("\r\n", 1, 2, f);
      at = end + 1;
    }
    fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  unlink(path.c_str());
}

void PutOurs(benchmark::State& state) {
  const std::string path = ScratchPath("put");
  const std::string& text = Lines();
  for (auto _ : state) {
    MemoryFile file;
    file.Create(File(path.c_str()));
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      // Put takes a pointer and a length, so the line, line feed included, needs no temporary
      // string.
      file.Put(text.data() + at, end - at + 1);
      at = end + 1;
    }
    file.Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  unlink(path.c_str());
}

void PutFwrite(benchmark::State& state) {
  const std::string path = ScratchPath("putf");
  const std::string& text = Lines();
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "wb");
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      fwrite(text.data() + at, 1, end - at + 1, f);
      at = end + 1;
    }
    fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  unlink(path.c_str());
}

// Tells main whether the input exists. Asking InputFile() alone would first create the file when a
// filter has left out both readers.
bool g_inputMade = false;

// Both readers share this file. It is written on the first call, outside their timed loops.
const std::string& InputFile() {
  static const std::string path = [] {
    g_inputMade = true;
    const std::string p = ScratchPath("input");
    FILE* f = fopen(p.c_str(), "wb");
    fwrite(Text().data(), 1, Text().size(), f);
    fclose(f);
    return p;
  }();
  return path;
}

void ReadLnOurs(benchmark::State& state) {
  const std::string& path = InputFile();
  // Runs on across iterations and is not reported; it gives the loop a result the compiler must
  // keep.
  size_t lines = 0;
  for (auto _ : state) {
    FastReadStream stream{File(path.c_str())};
    AnsiStr line;
    while (stream.ReadLn(line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

void ReadLnGetline(benchmark::State& state) {
  const std::string& path = InputFile();
  size_t lines = 0;
  for (auto _ : state) {
    FILE* f = fopen(path.c_str(), "rb");
    // A null pointer and zero capacity make getline allocate the buffer and grow it as needed, so
    // one buffer serves the whole file and is freed once after it.
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, f) >= 0) ++lines;
    free(line);
    fclose(f);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text().size()));
}

}  // namespace

// Three fixed iterations per benchmark bound the disk traffic. The part of the name before "::" is
// the same for the two sides of a comparison.
BENCHMARK(WriteOurs)->Name("faststream_write/200MB::ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(WriteFwrite)->Name("faststream_write/200MB::fwrite")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PutOurs)->Name("memoryfile_put/200MB::ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PutFwrite)->Name("memoryfile_put/200MB::fwrite")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadLnOurs)->Name("faststream_readln/200MB::ours")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadLnGetline)->Name("faststream_readln/200MB::getline")->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Has to follow the runs, since the readers open the file by its path.
  if (g_inputMade) unlink(InputFile().c_str());
  return 0;
}
