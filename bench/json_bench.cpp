// Reading and writing JSON of about 1 KB and 10 MB, beside nlohmann-json and RapidJSON on the same
// text: records of the kind that native-call replies carry (numbers, short texts with some non-ASCII,
// flags and small nested containers). The memory of the 10 MB tree is the resident memory a fresh
// process gains by reading it (counter memory_bytes).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qiv/gui/base/include/json.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Val;

std::string MakeDocument(size_t target) {
  std::string text = "{\"status\":\"ok\",\"items\":[";
  for (unsigned i = 0; text.size() < target; ++i) {
    char record[512];
    snprintf(record, sizeof record,
             "%s{\"id\":%u,\"name\":\"Dokument %u \\u00e9t\xC3\xA9 \\\"Entwurf\\\"\",\"size\":%u,"
             "\"ratio\":%u.%02u,\"deleted\":%s,\"path\":\"/Ablage/Projekt %u/Datei.docx\","
             "\"tags\":[\"a\",\"b%u\"],\"owner\":{\"uid\":%u,\"login\":\"user%u\"},\"parent\":null}",
             i == 0 ? "" : ",", i, i, i * 37 + 11, i % 100, i % 97, i % 3 == 0 ? "true" : "false", i % 50, i % 7,
             1000 + i % 13, i % 13);
    text += record;
  }
  text += "]}";
  return text;
}

enum Size : int64_t { k1KB = 0, k10MB = 1 };

const std::string& Document(int64_t size) {
  static const std::string small = MakeDocument(1024);
  static const std::string large = MakeDocument(10u << 20);
  return size == k1KB ? small : large;
}

// The large document as our string, made before any memory is measured.
const AnsiStr& LargeInput() {
  static const AnsiStr input(Document(k10MB).c_str());
  return input;
}

void SetBytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Read --------------------------------------------------------------------------------------------

void ReadQiv(benchmark::State& state, int64_t size) {
  const std::string& text = Document(size);
  AnsiStr input(text.c_str());
  for (auto _ : state) {
    Val value;
    AnsiStr error;
    if (!QivGuiBase::JSON2Val(input, value, error)) state.SkipWithError(error.GetStr());
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text);
}

void ReadNlohmann(benchmark::State& state, int64_t size) {
  const std::string& text = Document(size);
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text);
}

// Like ours and nlohmann-json, RapidJSON is asked to check the UTF-8 of the text.
constexpr unsigned kRapidFlags = rapidjson::kParseValidateEncodingFlag;

void ReadRapid(benchmark::State& state, int64_t size) {
  const std::string& text = Document(size);
  for (auto _ : state) {
    rapidjson::Document value;
    value.Parse<kRapidFlags>(text.c_str(), text.size());
    if (value.HasParseError()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  SetBytes(state, text);
}

// Write -------------------------------------------------------------------------------------------

void WriteQiv(benchmark::State& state, int64_t size) {
  const std::string& text = Document(size);
  Val value;
  AnsiStr error;
  QivGuiBase::JSON2Val(AnsiStr(text.c_str()), value, error);
  size_t bytes = 0;
  for (auto _ : state) {
    AnsiStr out;
    if (!QivGuiBase::Val2JSON(value, out, error, true)) state.SkipWithError(error.GetStr());
    bytes = out.GetLen();
    benchmark::DoNotOptimize(out.GetStr());
  }
  state.counters["out_bytes"] = static_cast<double>(bytes);
  SetBytes(state, text);
}

void WriteNlohmann(benchmark::State& state, int64_t size) {
  const std::string& text = Document(size);
  nlohmann::json value = nlohmann::json::parse(text);
  size_t bytes = 0;
  for (auto _ : state) {
    // ensure_ascii, as ours always writes non-ASCII as escapes.
    std::string out = value.dump(-1, ' ', true);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["out_bytes"] = static_cast<double>(bytes);
  SetBytes(state, text);
}

void WriteRapid(benchmark::State& state, int64_t size) {
  const std::string& text = Document(size);
  rapidjson::Document value;
  value.Parse<kRapidFlags>(text.c_str(), text.size());
  size_t bytes = 0;
  for (auto _ : state) {
    // ASCII output: non-ASCII as escapes, as ours writes it.
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> writer(out);
    value.Accept(writer);
    bytes = out.GetSize();
    benchmark::DoNotOptimize(out.GetString());
  }
  state.counters["out_bytes"] = static_cast<double>(bytes);
  SetBytes(state, text);
}

// Memory ------------------------------------------------------------------------------------------

long ResidentBytes() {
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0, resident = 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

// What reading the document adds to a fresh child process's resident memory while the tree lives.
template <class Read>
void TreeMemory(benchmark::State& state, Read read) {
  const std::string& text = Document(k10MB);
  LargeInput();
  double bytes = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      const long before = ResidentBytes();
      long grown = read(text) ? ResidentBytes() - before : -1;
      if (write(fds[1], &grown, sizeof grown) != sizeof grown) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    long grown = -1;
    if (child < 0 || ::read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    if (grown < 0) {
      state.SkipWithError("reading in the child failed");
      break;
    }
    bytes = static_cast<double>(grown);
  }
  state.counters["memory_bytes"] = bytes;
}

bool TreeQiv(const std::string&) {
  Val* value = new Val;  // kept alive while the memory is read
  AnsiStr error;
  return QivGuiBase::JSON2Val(LargeInput(), *value, error);
}

bool TreeNlohmann(const std::string& text) {
  auto* value = new nlohmann::json(nlohmann::json::parse(text, nullptr, false));
  return !value->is_discarded();
}

bool TreeRapid(const std::string& text) {
  auto* value = new rapidjson::Document;
  value->Parse<kRapidFlags>(text.c_str(), text.size());
  return !value->HasParseError();
}

void Register() {
  struct Case {
    const char* label;
    int64_t size;
  };
  for (const Case& c : {Case{"1KB", k1KB}, Case{"10MB", k10MB}}) {
    const std::string read = std::string("json_read/") + c.label;
    const std::string write = std::string("json_write/") + c.label;
    const int64_t size = c.size;
    benchmark::RegisterBenchmark((read + "::ours").c_str(), [size](benchmark::State& s) { ReadQiv(s, size); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((read + "::nlohmann").c_str(), [size](benchmark::State& s) { ReadNlohmann(s, size); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((read + "::rapidjson").c_str(), [size](benchmark::State& s) { ReadRapid(s, size); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((write + "::ours").c_str(), [size](benchmark::State& s) { WriteQiv(s, size); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((write + "::nlohmann").c_str(), [size](benchmark::State& s) { WriteNlohmann(s, size); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((write + "::rapidjson").c_str(), [size](benchmark::State& s) { WriteRapid(s, size); })
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("json_tree_memory/10MB::ours", [](benchmark::State& s) { TreeMemory(s, TreeQiv); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("json_tree_memory/10MB::nlohmann",
                               [](benchmark::State& s) { TreeMemory(s, TreeNlohmann); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("json_tree_memory/10MB::rapidjson", [](benchmark::State& s) { TreeMemory(s, TreeRapid); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
