// Base64 and Base16: encoding into one string, decoding into a caller's buffer; decoding of unbroken
// text beside OpenSSL's EVP_DecodeBlock from 64 B to 1 MiB, and of 76-character lines.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "qiv/gui/base/values/codecs.h"

namespace {

using QivGuiBase::AnsiStr;

// The decoders encode the first size bytes of the shared input, so no size passed to them may
// exceed this.
constexpr unsigned kSize = 1u << 20;

// The static is filled on the first call and shared from then on. The fixed seed yields the same
// bytes in each run, which keeps results comparable.
const std::vector<unsigned char>& Data() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> bytes(kSize);
    std::mt19937 random(1);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
  }();
  return data;
}

// A width of 0 leaves the text unbroken. The string is built and freed inside the loop, so its
// allocation is part of the measured time.
void Encode(benchmark::State& state, unsigned width) {
  for (auto _ : state) {
    AnsiStr text = QivGuiBase::Binary2B64Str(Data().data(), kSize, 0, width, "\r\n");
    benchmark::DoNotOptimize(text.GetStr());
  }
  // The rate counts binary bytes, not characters of text, so encoding and decoding figures share
  // one scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void DecodeOurs(benchmark::State& state, unsigned size, unsigned width) {
  AnsiStr text = QivGuiBase::Binary2B64Str(Data().data(), size, 0, width, "\r\n");
  std::vector<unsigned char> buffer(size);
  for (auto _ : state) {
    // length goes in as the buffer's capacity and is compared as the decoded count afterwards, so
    // it is set anew for each pass.
    unsigned length = size;
    bool ok = QivGuiBase::B64Str2Binary(text, buffer.data(), length);
    if (!ok || length != size) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void DecodeOpenSSL(benchmark::State& state, unsigned size) {
  AnsiStr text = QivGuiBase::Binary2B64Str(Data().data(), size);
  // EVP_DecodeBlock writes whole groups, padding included.
  std::vector<unsigned char> buffer(size + 3);
  for (auto _ : state) {
    int n = EVP_DecodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(text.GetStr()),
                            static_cast<int>(text.GetLen()));
    // The count includes the bytes that padding stands for, hence "less than" and not "unequal":
    // 64 bytes become 22 groups of 4 characters, and the call returns 66. A failure returns -1 and
    // is caught by the same test.
    if (n < static_cast<int>(size)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void B16Encode(benchmark::State& state) {
  for (auto _ : state) {
    AnsiStr text = QivGuiBase::Binary2B16Str(Data().data(), kSize);
    benchmark::DoNotOptimize(text.GetStr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void Register() {
  benchmark::RegisterBenchmark("base64_encode/1MiB::ours", [](benchmark::State& s) { Encode(s, 0); });
  benchmark::RegisterBenchmark("base64_encode_lines/1MiB::ours", [](benchmark::State& s) { Encode(s, 76); });
  struct Case {
    const char* label;
    unsigned size;
  };
  for (const Case& c : {Case{"64B", 64}, Case{"1KiB", 1024}, Case{"64KiB", 64 * 1024}, Case{"1MiB", kSize}}) {
    const std::string path = std::string("base64_decode/") + c.label;
    // The lambdas run after this function has returned, so they capture a copy of the size and not
    // the loop's reference.
    const unsigned size = c.size;
    benchmark::RegisterBenchmark((path + "::ours").c_str(), [size](benchmark::State& s) { DecodeOurs(s, size, 0); });
    benchmark::RegisterBenchmark((path + "::openssl").c_str(), [size](benchmark::State& s) { DecodeOpenSSL(s, size); });
  }
  benchmark::RegisterBenchmark("base64_decode_lines/1MiB::ours", [](benchmark::State& s) { DecodeOurs(s, kSize, 76); });
  benchmark::RegisterBenchmark("base16_encode/1MiB::ours", B16Encode);
}

}  // namespace

int main(int argc, char** argv) {
  // Initialize removes the flags it knows from argv; whatever is left is reported below and ends
  // the program.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
