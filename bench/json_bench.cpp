// Reading and writing JSON of about 1 KB and 10 MB, beside nlohmann-json on the same text: records
// of the kind that native-call replies carry (numbers, short texts with some non-ASCII, flags and
// small nested containers).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "qiv/gui/base/values/json.h"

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

const std::string& Document(int64_t size) {
  static const std::string small = MakeDocument(1024);
  static const std::string large = MakeDocument(10u << 20);
  return size == 0 ? small : large;
}

void SetLabel(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(state.range(0) == 0 ? "1 KB" : "10 MB");
}

void BM_ParseQiv(benchmark::State& state) {
  const std::string& text = Document(state.range(0));
  AnsiStr input(text.c_str());
  for (auto _ : state) {
    Val value;
    AnsiStr error;
    bool ok = QivGuiBase::JSON2Val(input, value, error);
    if (!ok) state.SkipWithError(error.GetStr());
    benchmark::DoNotOptimize(value);
  }
  SetLabel(state, text);
}

void BM_ParseNlohmann(benchmark::State& state) {
  const std::string& text = Document(state.range(0));
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  SetLabel(state, text);
}

void BM_WriteQiv(benchmark::State& state) {
  const std::string& text = Document(state.range(0));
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
  SetLabel(state, text);
}

void BM_WriteNlohmann(benchmark::State& state) {
  const std::string& text = Document(state.range(0));
  nlohmann::json value = nlohmann::json::parse(text);
  size_t bytes = 0;
  for (auto _ : state) {
    // ensure_ascii, as ours always writes non-ASCII as escapes.
    std::string out = value.dump(-1, ' ', true);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["out_bytes"] = static_cast<double>(bytes);
  SetLabel(state, text);
}

BENCHMARK(BM_ParseQiv)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseNlohmann)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteQiv)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteNlohmann)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
