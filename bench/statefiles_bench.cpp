// 10,000 contact state files (the agreed record of a contact: entry id, etag, wsid and hint) written
// as the UTF-8 mark and compact JSON and read back as dictionaries: the value writer and the contact
// sync's state reader, beside nlohmann-json with std::ofstream and std::ifstream. Milliseconds for
// the 10,000 files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clients/kro/base/values/wdic.h"
#include "clients/office/contacts/mapifolder.h"

namespace {

using QivGuiBase::AnsiStr;

// Sizes the folder and the loops of all four benchmarks. The "10000" in the registered names below
// is plain text and has to be changed along with it.
constexpr unsigned kStateBenchFiles = 10000;

// One folder held in two forms: host for the std streams, dir for the client's own file calls.
// names[n] is the file of contact n, so writers and readers must index it alike.
struct StateBenchPlace {
  std::string host;
  QivGuiBase::Directory dir;
  std::vector<std::string> names;
};

// The folder to remove at exit; kept apart from the place, which is gone by then.
std::string& StateBenchRemoved() {
  // Allocated and never deleted, so no static destructor can end it before the exit handler reads
  // it.
  static std::string* removed = new std::string;
  return *removed;
}

// The first caller builds the folder and later calls return the same one. Each benchmark calls
// this before starting its clock, so the setup is not in the reported times.
const StateBenchPlace& StateBenchFolder() {
  static const StateBenchPlace place = [] {
    StateBenchPlace made;
    // mkdtemp replaces the six X in place, so after the call pattern holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "qiv_state_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    made.host = pattern;
    made.dir = QivGuiBase::Directory(AnsiStr(pattern.c_str()));
    // For n = 7 the key is made from "uid-7.vcf" and ".meta" is added to it.
    for (unsigned n = 0; n < kStateBenchFiles; ++n)
      made.names.push_back(std::string(OxAddIn::MakeStateKey(AnsiStr(("uid-" + std::to_string(n) + ".vcf").c_str())).GetStr()) +
                           ".meta");
    // The files are there before any benchmark runs, so a read never depends on which writer ran.
    for (unsigned n = 0; n < kStateBenchFiles; ++n) {
      // The hint is the one entry both readers check, so it is enough here.
      QivGuiBase::KVMap dic;
      dic.Set(AnsiStr("hint"), QivGuiBase::Val(AnsiStr(("uid-" + std::to_string(n)).c_str())));
      AnsiStr error;
      if (!KroBase::ValPersist(error, QivGuiBase::Val(dic), QivGuiBase::File(made.dir, AnsiStr(made.names[n].c_str()))))
        std::abort();
    }
    StateBenchRemoved() = pattern;
    // atexit takes a plain function pointer, so the lambda can capture nothing and gets the path
    // through StateBenchRemoved. The error_code form keeps a failed removal from throwing during
    // exit.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(StateBenchRemoved(), ignored);
    });
    return made;
  }();
  return place;
}

std::string StateBenchText(const char* what, unsigned n) { return std::string(what) + std::to_string(n); }

void StateBenchOursWrite(benchmark::State& state) {
  const StateBenchPlace& place = StateBenchFolder();
  for (auto _ : state) {
    // One iteration is a pass over all the files, and building each dictionary counts towards its
    // time.
    const auto start = std::chrono::steady_clock::now();
    for (unsigned n = 0; n < kStateBenchFiles; ++n) {
      QivGuiBase::KVMap dic;
      dic.Set(AnsiStr("entryId"), QivGuiBase::Val(AnsiStr(StateBenchText("00000000EF", n).c_str())));
      // The value starts with a quote, as in "etag-7 for n = 7, so both writers have to escape a
      // character.
      dic.Set(AnsiStr("etag"), QivGuiBase::Val(AnsiStr(StateBenchText("\"etag-", n).c_str())));
      dic.Set(AnsiStr("wsid"), QivGuiBase::Val(AnsiStr(StateBenchText("ws$", n).c_str())));
      dic.Set(AnsiStr("hint"), QivGuiBase::Val(AnsiStr(StateBenchText("uid-", n).c_str())));
      AnsiStr error;
      if (!KroBase::ValPersist(error, QivGuiBase::Val(dic), QivGuiBase::File(place.dir, AnsiStr(place.names[n].c_str()))))
        state.SkipWithError(error.GetStr());
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void StateBenchPeerWrite(benchmark::State& state) {
  const StateBenchPlace& place = StateBenchFolder();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned n = 0; n < kStateBenchFiles; ++n) {
      nlohmann::json dic = {{"entryId", StateBenchText("00000000EF", n)},
                            {"etag", StateBenchText("\"etag-", n)},
                            {"wsid", StateBenchText("ws$", n)},
                            {"hint", StateBenchText("uid-", n)}};
      // Truncation drops what the setup or an earlier pass left. The stream closes at the end of
      // each turn, so closing is timed too.
      std::ofstream out(place.host + "/" + place.names[n], std::ios::binary | std::ios::trunc);
      out << "\xEF\xBB\xBF" << dic.dump();
      if (!out) state.SkipWithError("write failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void StateBenchOursRead(benchmark::State& state) {
  const StateBenchPlace& place = StateBenchFolder();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned n = 0; n < kStateBenchFiles; ++n) {
      AnsiStr error;
      // A new dictionary for each file, so a hint from the previous one cannot hide a failed read.
      QivGuiBase::KVMap dic;
      if (!OxAddIn::ReadStateDic(error, place.dir, AnsiStr(place.names[n].c_str()), dic, true).GetName().IsValid() ||
          !dic.Has(AnsiStr("hint")))
        state.SkipWithError("read failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void StateBenchPeerRead(benchmark::State& state) {
  const StateBenchPlace& place = StateBenchFolder();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned n = 0; n < kStateBenchFiles; ++n) {
      std::ifstream in(place.host + "/" + place.names[n], std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A text shorter than three bytes, even an empty one, just compares unequal and is parsed
      // from its start.
      const size_t skip = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
      // With exceptions off, malformed or empty text gives a discarded value. That is no object,
      // so the check below reports it.
      const nlohmann::json dic = nlohmann::json::parse(text.begin() + static_cast<std::ptrdiff_t>(skip), text.end(),
                                                       nullptr, false);
      if (!dic.is_object() || !dic.contains("hint")) state.SkipWithError("read failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

}  // namespace

// Manual time makes the library report what SetIterationTime was given.
BENCHMARK(StateBenchOursWrite)->Name("statefiles_write/10000::ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StateBenchPeerWrite)->Name("statefiles_write/10000::nlohmann")->UseManualTime()->Unit(benchmark::kMillisecond);
// Benchmarks run in the order registered unless told otherwise, so in a full run both readers get
// the files the nlohmann writer left, with all four entries.
BENCHMARK(StateBenchOursRead)->Name("statefiles_read/10000::ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(StateBenchPeerRead)->Name("statefiles_read/10000::nlohmann")->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
