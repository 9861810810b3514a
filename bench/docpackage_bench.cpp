// Reading package parts: DocPackage::ReadXml with the relationship collector over a relationship
// part of 1 MiB (parsed from memory) and of 50 MiB (through the mapped temporary file), each stored
// in a package, beside `xmllint --stream --noout` on the same part as a plain file (a process of its
// own, started for every run). Ours includes inflating the entry; both report bytes per second.
#include <benchmark/benchmark.h>
#include <minizip/unzip.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qiv/oss/zip/QivOssZip.h"

using namespace QivOssZip;

namespace {

std::string Scratch(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qiv_docpackage_bench_" + std::to_string(getpid()) + "/" + name;
}

bool Run(const std::string& command) {
  const int status = system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A relationship part of at least size bytes as part<size>.xml and, packed by zip, part<size>.zip.
std::string MakePart(size_t size) {
  const std::string base = Scratch("part" + std::to_string(size));
  if (std::filesystem::exists(base + ".zip")) return base;
  std::filesystem::create_directories(std::filesystem::path(base).parent_path());
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (unsigned i = 1; text.size() < size; ++i)
    text += "<Relationship Id=\"rId" + std::to_string(i) +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"media/image" +
            std::to_string(i) + ".png\"/>";
  text += "</Relationships>";
  FILE* out = fopen((base + ".xml").c_str(), "wb");
  if (out == nullptr) std::abort();
  fwrite(text.data(), 1, text.size(), out);
  fclose(out);
  if (!Run("cd " + std::filesystem::path(base).parent_path().string() + " && zip -q -j " + base + ".zip " + base + ".xml"))
    std::abort();
  static const bool cleanup = [] {
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::path(Scratch("x")).parent_path(), ignored);
    });
    return true;
  }();
  (void)cleanup;
  return base;
}

void Ours(benchmark::State& state, size_t size) {
  const std::string base = MakePart(size);
  unzFile zip = unzOpen64((base + ".zip").c_str());
  unz_file_info64 info{};
  if (zip == nullptr || unzGoToFirstFile(zip) != UNZ_OK ||
      unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    state.SkipWithError("cannot open the package");
    return;
  }
  size_t relationships = 0;
  for (auto _ : state) {
    PtrStore<DocTarget> targets;
    auto* collector = new DocRelationCollector(&targets);
    DocPackage::ReadXml(zip, info.uncompressed_size, collector, nullptr);
    collector->Release();
    relationships = targets.GetCount();
    for (auto* n = targets.Get(1); n != nullptr; n = n->next) delete n->value;
  }
  unzClose(zip);
  if (relationships == 0) state.SkipWithError("nothing was read");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * info.uncompressed_size));
}

void Xmllint(benchmark::State& state, size_t size) {
  const std::string base = MakePart(size);
  const std::string command = "xmllint --stream --noout " + base + ".xml";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!Run(command)) {
      state.SkipWithError("xmllint failed (libxml2-utils)");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(base + ".xml")));
}

constexpr size_t kSmall = size_t{1} << 20;
constexpr size_t kLarge = size_t{50} << 20;

}  // namespace

// The small part is just under 1 MiB so that it stays in memory.
BENCHMARK_CAPTURE(Ours, small, kSmall - 200)->Name("readxml_rels/1MB::ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Xmllint, small, kSmall - 200)
    ->Name("readxml_rels/1MB::xmllint")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, large, kLarge)->Name("readxml_rels/50MB::ours")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Xmllint, large, kLarge)
    ->Name("readxml_rels/50MB::xmllint")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
