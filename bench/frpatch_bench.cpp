// Patching a 20 MB text of text variables (every other one given new properties and two choices,
// the rest hidden) and table variables, beside a libxml2 DOM round trip of the same text: xmllint
// parsing and saving it (a process of its own), and libxml2's own parse and save in this process.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "qiv/etc/tp/QivTP.h"

// Passed to posix_spawnp so that xmllint runs with this process's environment.
extern char** environ;

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

constexpr size_t kSize = 20u * 1024 * 1024;
// Number of text variables that get values. The text uses twice as many names, so half of them
// find no entry in Values().
constexpr int kTargets = 1000;

// Built once and shared by all three benchmarks, so they work on identical bytes. The size test
// comes before each paragraph, so the text ends slightly above kSize.
const std::string& Text() {
  static const std::string text = [] {
    std::string t = "<?xml version=\"1.0\"?>\n<doc xmlns:w=\"urn:w\">\n";
    for (unsigned i = 0; t.size() < kSize; ++i) {
      // A paragraph comes to less than 400 bytes, so snprintf does not cut one off, which would
      // break the markup.
      char piece[768];
      // Paragraph 1234 gets target f1234, name "Field 234", value "old 1234" and table t34.
      // Targets f0 to f999 have values and f1000 to f1999 have none, so the two kinds alternate in
      // runs of 1000 paragraphs.
      snprintf(piece, sizeof piece,
               "<w:p><w:r><w:t>Paragraph %u with some running text &amp; an entity.</w:t></w:r>"
               "<w:text-variable target-id=\"f%u\" display-name=\"Field %u\" display-value=\"old %u\" "
               "editable=\"true\" type=\"xs:string\"><w:enum value=\"1\" display-value=\"One\"/></w:text-variable>"
               "<w:table-variable target-id=\"t%u\" id=\"i\"><w:r><w:t>cell</w:t></w:r></w:table-variable></w:p>\n",
               i, i % (2 * kTargets), i % kTargets, i, i % 50);
      t += piece;
    }
    t += "</doc>\n";
    return t;
  }();
  return text;
}

// Builds the entries for f0 to f999. The keys must match the target-id attributes that Text()
// writes, or the patch finds nothing to change.
KVMap Values() {
  KVMap values;
  for (int i = 0; i < kTargets; ++i) {
    KVMap properties;
    properties.Set("name", Val(("Field " + std::to_string(i)).c_str()));
    // The <, & and > make the new value one that cannot stand unescaped in XML, so escaping is
    // part of the work.
    properties.Set("disp", Val(("new " + std::to_string(i) + " <&>").c_str()));
    // False for 0, 3, 6 and so on. The text says editable="true" throughout, so a third of the
    // entries differ from it.
    properties.Set("edit", Val(i % 3 != 0));
    Array<Val> items;
    // Two choices per variable, where the text holds a single w:enum element.
    for (int v = 1; v <= 2; ++v) {
      KVMap item;
      item.Set("val", Val(v));
      item.Set("text", Val(v == 1 ? "One" : "Two"));
      items.Append(Val(item));
    }
    properties.Set("items", Val(items));
    // GCC 12 at -O3 reports an overlapping memcpy of impossible sizes inside the inlined
    // std::string insert that this operator+ calls (GCC bug 105651, a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    values.Set(("f" + std::to_string(i)).c_str(), Val(properties));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  }
  return values;
}

// Each iteration measures three things: the full patch, the same patch without trace, and the bare
// tag walk. Only the first counts as the benchmark's own time; the others serve the counters.
void Ours(benchmark::State& state) {
  const std::string& text = Text();
  const KVMap values = Values();
  Array<Val> tables;
  // Only even numbers get an entry, so of the tables t0 to t49 in the text, 25 are named here and
  // 25 are not.
  for (int t = 0; t < 50; t += 2) {
    KVMap entry;
    // The same false positive as in Values() (GCC bug 105651).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    entry.Set("ref", Val(("t" + std::to_string(t)).c_str()));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    // Equals the id attribute that Text() gives its table variables.
    entry.Set("id", Val("i"));
    entry.Set("text", Val("<w:table-variable target-id=\"new\"/>"));
    tables.Append(Val(entry));
  }
  uint32_t changes = 0;
  double patched = 0, untraced = 0, walked = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    {
      // The inner scope ends before the clock is read again, so freeing the output counts too. The
      // second patch is laid out the same way, which keeps their difference down to the trace.
      AnsiStr out;
      QivGuiBase::AnsiStrBuilder builder(out);
      changes = QivTP::FrPatch(text.data(), static_cast<uint32_t>(text.size()), builder, values, tables);
      benchmark::DoNotOptimize(builder.GetStr().GetStr());
    }
    patched += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Stops the benchmark's clock for the two extra measurements, which are timed by hand.
    state.PauseTiming();
    // The same patch with this thread's trace suspended, and the tag walk alone.
    QivGuiTrace::TraceStop();
    auto again = std::chrono::steady_clock::now();
    {
      AnsiStr out;
      QivGuiBase::AnsiStrBuilder builder(out);
      QivTP::FrPatch(text.data(), static_cast<uint32_t>(text.size()), builder, values, tables);
      benchmark::DoNotOptimize(builder.GetStr().GetStr());
    }
    untraced += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - again).count();
    // Must come before the next iteration, whose first patch is meant to run with trace.
    QivGuiTrace::TraceContinue();
    again = std::chrono::steady_clock::now();
    QivGuiBase::TagIterator it(AnsiStr(), text.data(), static_cast<uint32_t>(text.size()), false);
    unsigned tags = 0;
    for (bool more = it.ToNext(); more; more = it.ToNext()) {
      QivGuiBase::TagIterator::Tag tag;
      it.GetTag(tag);
      // Reading each tag and counting the opening ones gives the walk a result that has to be
      // computed.
      tags += tag.opening ? 1 : 0;
    }
    benchmark::DoNotOptimize(tags);
    walked += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - again).count();
    state.ResumeTiming();
  }
  // Per patch in milliseconds: the tag walk, the rest of the patch, and its trace lines (each hidden
  // variable and skipped table instance is said), which the trace's default destinations deliver.
  const double n = static_cast<double>(state.iterations());
  // The parts come from differences. Sums of 300 patched, 240 untraced and 90 walked over 3
  // iterations give walk 30, patch 50 and trace 20, which add up to the full 100 ms.
  state.counters["walk_ms"] = walked / n;
  state.counters["patch_ms"] = (untraced - walked) / n;
  state.counters["trace_ms"] = (patched - untraced) / n;
  state.counters["changes"] = changes;
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

void Libxml2(benchmark::State& state) {
  const std::string& text = Text();
  double parsed = 0, saved = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The size parameter is an int, which 20 MB fits easily. The name only labels the document,
    // and XML_PARSE_NONET forbids network access.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "text.xml", nullptr, XML_PARSE_NONET);
    const auto read = std::chrono::steady_clock::now();
    xmlChar* out = nullptr;
    int length = 0;
    // Allocates the output itself; the caller has to release it with xmlFree.
    xmlDocDumpMemory(doc, &out, &length);
    benchmark::DoNotOptimize(out);
    saved += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - read).count();
    parsed += std::chrono::duration<double, std::milli>(read - start).count();
    // Both releases come after the last clock reading, so they count in the benchmark's time but
    // in neither parse_ms nor save_ms.
    xmlFree(out);
    xmlFreeDoc(doc);
  }
  state.counters["parse_ms"] = parsed / static_cast<double>(state.iterations());
  state.counters["save_ms"] = saved / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}

void Xmllint(benchmark::State& state) {
  // A writable array, because mkstemp replaces the X characters in place with the name it chose.
  char path[] = "/tmp/qiv_frpatch_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, Text().data(), Text().size()) != static_cast<ssize_t>(Text().size())) {
    state.SkipWithError("cannot write the text");
    return;
  }
  close(fd);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // The argument vector takes pointers to non-const char, hence arrays instead of string
    // literals.
    char program[] = "xmllint";
    char output[] = "--output";
    char devnull[] = "/dev/null";
    char* argv[] = {program, output, devnull, path, nullptr};
    pid_t child = 0;
    int status = -1;
    // Success needs three things: the program was found and started, the wait returned this child,
    // and it exited normally with 0.
    if (posix_spawnp(&child, "xmllint", nullptr, nullptr, argv, environ) != 0 || waitpid(child, &status, 0) != child ||
        !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("xmllint failed (libxml2-utils)");
      break;
    }
    // In seconds, as manual timing expects. It covers starting the process, reading the file,
    // parsing, saving and exiting.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  unlink(path);
  state.SetBytesProcessed(static_cast<int64_t>(Text().size()) * state.iterations());
}

}  // namespace

BENCHMARK(Ours)->Name("frpatch/20MB::ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Libxml2)->Name("frpatch/20MB::libxml2_dom_roundtrip")->Unit(benchmark::kMillisecond);
// UseManualTime makes the reported time the one set per iteration; this process's own CPU time
// would miss the child's work.
BENCHMARK(Xmllint)->Name("frpatch/20MB::xmllint_parse_save")->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
