// Reading and writing JSON of about 1 KB and 10 MB, beside nlohmann-json and RapidJSON on the same
// text: records of the kind that native-call replies carry (numbers, short texts with some non-ASCII,
// flags and small nested containers). The memory of the 10 MB tree is what reading it adds to the
// heap bytes in use of a fresh process (counter memory_bytes).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qiv/gui/base/values/json.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Val;

// Generated text feeds three groups of benchmarks: parsing, writing and the heap size of a parsed
// tree. The read and write groups work in this process on two shared documents, and each library
// has one function per group with the same shape. The memory group starts this same program again
// with a special option; main sees the option, measures one tree, prints the number and exits, and
// the parent reads it through a pipe. Benchmarks are registered at run time by main, so the child
// never gets as far as registering any.
std::string MakeDocument(size_t target) {
  std::string text = "{\"status\":\"ok\",\"items\":[";
  // The length is tested before a record is added, so the text passes the target by less than one
  // record plus the closing brackets.
  for (unsigned i = 0; text.size() < target; ++i) {
    char record[512];
    // The name holds one character as a JSON escape and the same one as raw UTF-8 bytes, besides
    // escaped quotes, so a parser meets all three. For i = 5 the record has size 196, ratio 5.05,
    // deleted false and uid 1005, and starts with a comma, which only the first record lacks.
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

// Both texts are built by the first call, whichever size it asks for. Callers therefore fetch the
// text before their timed loop. The references stay valid until the program ends.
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

// Throughput counts the bytes of the source text for writing too, so that libraries whose output
// differs in length are still compared on the same amount of data.
void SetBytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Read --------------------------------------------------------------------------------------------

void ReadQiv(benchmark::State& state, int64_t size) {
  const std::string& text = Document(size);
  AnsiStr input(text.c_str());
  for (auto _ : state) {
    // The value is declared inside the loop, so destroying the tree is part of the measured time.
    // The other two readers do the same.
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
    // The last argument turns exceptions off; a syntax error then gives a discarded value, which
    // the next line tests.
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
    // The length is passed along, so the parser need not look for the end of the text.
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
  // The tree is built once, ahead of the loop, so that only the writing is timed.
  QivGuiBase::JSON2Val(AnsiStr(text.c_str()), value, error);
  size_t bytes = 0;
  for (auto _ : state) {
    AnsiStr out;
    if (!QivGuiBase::Val2JSON(value, out, error, true)) state.SkipWithError(error.GetStr());
    bytes = out.GetLen();
    benchmark::DoNotOptimize(out.GetStr());
  }
  // The size of the last output is reported beside the time, as the libraries may format the same
  // values at different lengths.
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

// The heap bytes in use; every allocator here (ours included) takes its memory from malloc.
double HeapInUse() {
  // glibc counts blocks taken from its arenas and blocks mapped directly from the system
  // separately. Large buffers take the second way, so leaving out either figure would lose part of
  // a tree.
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

bool TreeQiv() {
  // The object is never deleted: the caller takes its second count after this function has
  // returned, and a freed tree would be missing from it. The process ends soon after.
  Val* value = new Val;  // kept alive while the memory is read
  AnsiStr error;
  return QivGuiBase::JSON2Val(LargeInput(), *value, error);
}

bool TreeNlohmann() {
  auto* value = new nlohmann::json(nlohmann::json::parse(Document(k10MB), nullptr, false));
  return !value->is_discarded();
}

bool TreeRapid() {
  const std::string& text = Document(k10MB);
  auto* value = new rapidjson::Document;
  value->Parse<kRapidFlags>(text.c_str(), text.size());
  return !value->HasParseError();
}

constexpr char kTreeOption[] = "--tree-memory=";

// In a process of its own, so that no allocator holds memory from earlier runs: the heap bytes the
// tree adds, printed; the document itself exists before the first count.
int MeasureTree(const char* impl) {
  // This call and the next fill the static texts for all three libraries, including the copy that
  // only one of them reads, so the first count starts from the same state whichever library is
  // measured.
  Document(k10MB);
  LargeInput();
  bool (*read)() = strcmp(impl, "ours") == 0       ? TreeQiv
                   : strcmp(impl, "nlohmann") == 0 ? TreeNlohmann
                   : strcmp(impl, "rapidjson") == 0 ? TreeRapid
                                                    : nullptr;
  // The exit codes differ by cause: 2 for an unknown library name, 1 for a failed parse and 3, set
  // by the parent's code, if the program could not be started again. The parent accepts only 0.
  if (read == nullptr) return 2;
  const double before = HeapInUse();
  if (!read()) return 1;
  printf("%.0f\n", HeapInUse() - before);
  return 0;
}

void TreeMemory(benchmark::State& state, const char* impl) {
  double bytes = 0;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe failed");
      break;
    }
    // The option text is built before the fork, so the child allocates nothing between fork and
    // exec.
    const std::string option = std::string(kTreeOption) + impl;
    const pid_t child = fork();
    if (child == 0) {
      // The pipe takes the place of standard output, so the printf of the new program image ends
      // up in it. Both original descriptors are then superfluous and get closed.
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      char* const args[] = {const_cast<char*>("json_bench"), const_cast<char*>(option.c_str()), nullptr};
      execv("/proc/self/exe", args);
      _exit(3);
    }
    // The parent must give up its own write end before reading. Otherwise a child that dies
    // without printing would never cause an end of file, and the read would block for good.
    close(fds[1]);
    char text[64] = {};
    // One byte of the zeroed buffer is kept back, so the text stays terminated for strtod. After a
    // failed fork nothing is read and the -1 leads into the error branch.
    ssize_t got = child > 0 ? read(fds[0], text, sizeof text - 1) : -1;
    close(fds[0]);
    int status = 1;
    if (child > 0) waitpid(child, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("reading in the child failed");
      break;
    }
    bytes = strtod(text, nullptr);
  }
  state.counters["memory_bytes"] = bytes;
}

void Register() {
  struct Case {
    const char* label;
    int64_t size;
  };
  for (const Case& c : {Case{"1KB", k1KB}, Case{"10MB", k10MB}}) {
    const std::string read = std::string("json_read/") + c.label;
    const std::string write = std::string("json_write/") + c.label;
    // The lambdas run long after this loop, when the case they were made from is gone, so they
    // capture a copy of the size instead of the reference.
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
  // One iteration is enough, since the result is the counter. The time shown beside it covers
  // starting the process and generating its documents as well.
  benchmark::RegisterBenchmark("json_tree_memory/10MB::ours", [](benchmark::State& s) { TreeMemory(s, "ours"); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("json_tree_memory/10MB::nlohmann",
                               [](benchmark::State& s) { TreeMemory(s, "nlohmann"); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("json_tree_memory/10MB::rapidjson", [](benchmark::State& s) { TreeMemory(s, "rapidjson"); })
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  // This test comes before the library sees the arguments, which would otherwise be rejected as
  // unrecognized. The array size includes the terminating zero, hence the minus one:
  // "--tree-memory=ours" matches on 14 characters and passes on "ours".
  if (argc == 2 && strncmp(argv[1], kTreeOption, sizeof kTreeOption - 1) == 0)
    return MeasureTree(argv[1] + sizeof kTreeOption - 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
