// Compressing and expanding 4 MB of text, binary and periodic data: the library's compressor (with
// the container's parameters, method 1, and with methods 2 and 3) against zlib (gzip's deflate,
// level 6) and libbz2 (bzip2, level 9), all in memory. bytes_out is the compressed size.
//
// Measured (4 MB, Release): method 1 packs text to 19 % (zlib 16 %, bzip2 10 %) in about zlib's
// time, binary records to 72 % (zlib 60 %) in twice zlib's time, periodic data only to 9 % (zlib
// 0.3 %); expanding takes 2.5 to 6 times zlib's time. Method 2 packs text to 12 % in less than
// bzip2's time but expands 1.2 to 3 times slower; method 3 codes single bytes without context (text
// to 52 %).
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qiv/gui/base/files/compress.h"
#include "qiv/gui/base/files/memoryfile.h"

using namespace QivGuiBase;

namespace {

constexpr size_t kBytes = 4u << 20;

// Words are drawn with a fixed seed, so each run compresses the same text. The modulus 20 has to
// match the number of entries in kWords, or the index would run past the array or leave words
// unused.
const std::string& Text() {
  static const std::string text = [] {
    static const char* const kWords[] = {"document ", "server ", "client ", "the ", "of ", "and ", "upload ",
                                         "download ", "workspace ", "lock ", "release ", "folder ", "mail ",
                                         "field ", "value\n", "a ", "to ", "is ", "synchronised ", "office "};
    std::string t;
    std::mt19937 random(1);
    while (t.size() < kBytes) t += kWords[random() % 20];
    // The last word may overshoot the target; cutting it gives the three inputs exactly the same
    // size.
    t.resize(kBytes);
    return t;
  }();
  return text;
}

// Records of little-endian integers, small counters and noise, as binary files hold them.
const std::string& Binary() {
  static const std::string data = [] {
    std::string d;
    std::mt19937 random(2);
    uint32_t counter = 0;
    while (d.size() < kBytes) {
      // Each record takes 16 bytes: a rising counter, a value from 0 to 999, a full random word
      // and a constant. Braced initialisers are evaluated from left to right, so the two random
      // draws keep a fixed order. 4 MiB holds exactly 262144 such records.
      uint32_t fields[4] = {counter++, static_cast<uint32_t>(random() % 1000), static_cast<uint32_t>(random()),
                            0x00010000u};
      d.append(reinterpret_cast<const char*>(fields), sizeof(fields));
    }
    d.resize(kBytes);
    return d;
  }();
  return data;
}

const std::string& Periodic() {
  static const std::string data = [] {
    std::string d(kBytes, '\0');
    const char pattern[] = "<row><cell>0</cell><cell>1</cell></row>\n";
    // The terminating zero is left out of the period, which is 40 bytes long: d[40] is again the
    // '<' of the first tag.
    for (size_t i = 0; i < kBytes; ++i) d[i] = pattern[i % (sizeof(pattern) - 1)];
    return d;
  }();
  return data;
}

const std::string& Input(int kind) { return kind == 0 ? Text() : kind == 1 ? Binary() : Periodic(); }

// Mind the names: here Inflate is the call that compresses and Deflate the one that expands, the
// reverse of zlib's usage. A failure aborts the program, since a partial stream would make the
// figures meaningless.
std::string OursCompress(const std::string& in, unsigned method) {
  MemoryFile out;
  out.Open(File(), MemoryFile::ModeCreateTemporary, 0);
  {
    // The inner scope destroys the writer before the memory file is read below. Keep that order,
    // as a bit writer may still hold bits that have not reached the file.
    BitAccessBuffer writer(out, false);
    if (!Inflate(reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned>(in.size()), writer, method, 12,
                 32))
      abort();
  }
  return std::string(static_cast<const char*>(out.GetPtr()), out.GetUsedSize());
}

// The caller sizes out to the original length, which is passed on as the number of bytes to
// expand. No method is given, so streams of methods 1, 2 and 3 take the same call. Copying the
// stream into the memory file happens on each call and is therefore timed too.
void OursExpand(const std::string& stream, std::string& out) {
  MemoryFile in;
  in.Open(File(), MemoryFile::ModeCreateTemporary, 0);
  in.Init(stream.size(), 0);
  memcpy(in.GetPtr(), stream.data(), stream.size());
  BitAccessBuffer reader(in, true);
  if (!Deflate(reader, reinterpret_cast<unsigned char*>(out.data()), static_cast<unsigned>(out.size()))) abort();
}

std::string ZlibCompress(const std::string& in) {
  // compressBound gives zlib's worst case, so the buffer suffices even for input that does not
  // shrink. size holds the capacity before the call and the compressed length after it.
  uLongf size = compressBound(in.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()), in.size(), 6) !=
      Z_OK)
    abort();
  out.resize(size);
  return out;
}

// out must already have the original length, because zlib takes the size as a limit and fails if
// the data needs more.
void ZlibExpand(const std::string& stream, std::string& out) {
  uLongf size = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
                 stream.size()) != Z_OK)
    abort();
}

std::string BzipCompress(const std::string& in) {
  // libbz2 asks for room of one per cent plus 600 bytes beyond the input: 4194304 bytes give
  // 4194304 + 41943 + 600 = 4236847.
  unsigned size = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
  std::string out(size, '\0');
  // The cast is needed because libbz2 declares its source pointer without const; it does not write
  // through it.
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(in.data()), static_cast<unsigned>(in.size()), 9, 0,
                               0) != BZ_OK)
    abort();
  out.resize(size);
  return out;
}

void BzipExpand(const std::string& stream, std::string& out) {
  unsigned size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffDecompress(out.data(), &size, const_cast<char*>(stream.data()),
                                 static_cast<unsigned>(stream.size()), 0, 0) != BZ_OK)
    abort();
}

// impl: 0 ours (method 1), 1 ours method 2, 2 ours method 3, 3 zlib, 4 bzip2.
std::string CompressWith(int impl, const std::string& in) {
  switch (impl) {
    case 0: return OursCompress(in, 1);
    case 1: return OursCompress(in, 2);
    case 2: return OursCompress(in, 3);
    case 3: return ZlibCompress(in);
    default: return BzipCompress(in);
  }
}

void ExpandWith(int impl, const std::string& stream, std::string& out) {
  if (impl <= 2) OursExpand(stream, out);
  else if (impl == 3) ZlibExpand(stream, out);
  else BzipExpand(stream, out);
}

// The compressor's output buffers are created within the loop and count towards the time. The rate
// refers to the uncompressed bytes, as in BM_Expand.
void BM_Compress(benchmark::State& state, int kind, int impl) {
  const std::string& in = Input(kind);
  size_t outSize = 0;
  for (auto _ : state) {
    const std::string out = CompressWith(impl, in);
    outSize = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["bytes_out"] = static_cast<double>(outSize);
}

void BM_Expand(benchmark::State& state, int kind, int impl) {
  const std::string& in = Input(kind);
  // The stream is made once before the loop, so compression stays out of the expansion time. out
  // is sized here and reused, because the expanders take its size as the length to fill.
  const std::string stream = CompressWith(impl, in);
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    ExpandWith(impl, stream, out);
    benchmark::DoNotOptimize(out.data());
  }
  // The comparison stands after the loop to stay untimed; it sees what the last pass left in out.
  if (out != in) state.SkipWithError("round trip differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

// The order has to follow the numbers Input expects: 0 text, 1 binary, 2 periodic.
const char* const kKinds[] = {"text", "binary", "periodic"};
// The paths of methods 2 and 3 compare them with bzip2, the block-sorting peer.
const struct {
  const char* suffix;
  int impl;
} kImpls[] = {{"::ours", 0}, {"::zlib", 3}, {"::bzip2", 4}};
const struct {
  const char* prefix;
  int impl;
} kOurMethods[] = {{"_method2", 1}, {"_method3", 2}};

// Each pair of kind and operation gets 3 benchmarks from kImpls and 4 from kOurMethods, which
// makes 42 over three kinds and two operations.
int Register() {
  for (int kind = 0; kind < 3; ++kind) {
    for (const char* op : {"compress", "expand"}) {
      const bool compress = op[0] == 'c';
      for (const auto& impl : kImpls) {
        const std::string name = std::string(op) + "_" + kKinds[kind] + "/4MB" + impl.suffix;
        auto* b = compress ? benchmark::RegisterBenchmark(name.c_str(), BM_Compress, kind, impl.impl)
                           : benchmark::RegisterBenchmark(name.c_str(), BM_Expand, kind, impl.impl);
        b->Unit(benchmark::kMillisecond);
      }
      for (const auto& method : kOurMethods) {
        // bzip2 is registered again under the method's own path, so that each path holds both
        // sides, for example compress_method2_text/4MB::ours and compress_method2_text/4MB::bzip2.
        for (const auto& impl : {std::pair<const char*, int>{"::ours", method.impl}, {"::bzip2", 4}}) {
          const std::string name = std::string(op) + method.prefix + "_" + kKinds[kind] + "/4MB" + impl.first;
          auto* b = compress ? benchmark::RegisterBenchmark(name.c_str(), BM_Compress, kind, impl.second)
                             : benchmark::RegisterBenchmark(name.c_str(), BM_Expand, kind, impl.second);
          b->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
  return 0;
}

// This initialiser runs Register before main starts, and BENCHMARK_MAIN then finds the benchmarks
// in place. The value itself carries nothing, but without the line none would be registered.
const int kRegistered = Register();

}  // namespace
BENCHMARK_MAIN();
