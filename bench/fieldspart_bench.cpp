// Writing the fields part of a tree of 10,000 fields (100 records of 100 fields each, with one
// display per ten refs and two choice items per field) as JSON and as XML, beside nlohmann-json
// writing the same data from its own tree (built once, outside the timing, as the metadata tree is).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "qiv/etc/tp/QivTP.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivTP::DocumentNode;
using QivTP::MetadataNode;

constexpr int kRecords = 100;
// Keep this a multiple of 10. Peer makes kFieldsPerRecord / 10 menu groups, so with 105 fields it
// would make 10 groups and leave out the labels of fields 100 to 104, while Fill would put those
// in "Group 10".
constexpr int kFieldsPerRecord = 100;

std::string Ref(int f) { return "field_" + std::to_string(f); }
// The text mixes two-byte UTF-8 characters with &, < and >, so the XML writer meets characters
// that need escaping. Value(2, 37) starts with "Value 2/37".
std::string Value(int r, int f) { return "Value " + std::to_string(r) + "/" + std::to_string(f) + " \xC3\xA9t\xC3\xA9 & <co>"; }

void Fill(DocumentNode& doc) {
  // texts and vals run in parallel: "Open" goes with 0 and "Done" with 1, the same pairs that Peer
  // writes under "enum".
  Array<AnsiStr> texts;
  texts.Append(AnsiStr("Open"));
  texts.Append(AnsiStr("Done"));
  Array<int64_t> vals;
  vals.Append(0);
  vals.Append(1);
  for (int r = 0; r < kRecords; ++r)
    for (int f = 0; f < kFieldsPerRecord; ++f) {
      // The ref depends on f alone, so the same 100 refs come back in each record and only the
      // value differs. Integer division sets the group: field 37 lands in "Group 3".
      const std::string ref = Ref(f), value = Value(r, f), context = "Group " + std::to_string(f / 10);
      doc.AppendField(AnsiStr(ref.c_str()), r, MetadataNode::KindText, AnsiStr(value.c_str()), AnsiStr(value.c_str()),
                      AnsiStr(("Label " + ref).c_str()), AnsiStr(context.c_str()), texts, vals, false, false, false,
                      AnsiStr(), true);
    }
}

// ordered_json keeps keys in the order of insertion, where the plain json type would sort them.
// The data must follow Fill, or the two sides no longer write the same content.
nlohmann::ordered_json Peer() {
  nlohmann::ordered_json root;
  root["xmlns"] = QivTP::kFieldsNamespace;
  root["catsources"] = "";
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (int r = 0; r < kRecords; ++r) {
    nlohmann::ordered_json record;
    // Record 0 carries no "inx" and holds its fields under "global"; records 1 to 99 have their
    // index and use "serial".
    if (r != 0) record["inx"] = r;
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, so
    // each push adds one object with three members.
    for (int f = 0; f < kFieldsPerRecord; ++f)
      fields.push_back({{"ref", Ref(f)}, {"text", Value(r, f)}, {"edit", true}});
    record[r != 0 ? "serial" : "global"] = fields;
    records.push_back(record);
  }
  root["fields"] = records;
  nlohmann::ordered_json menu = nlohmann::ordered_json::array();
  // Labels and choices are written once per ref here, not once per record: group 3 covers fields
  // 30 to 39, matching the f / 10 in Fill.
  for (int g = 0; g < kFieldsPerRecord / 10; ++g) {
    nlohmann::ordered_json displayFields = nlohmann::ordered_json::array();
    for (int f = g * 10; f < g * 10 + 10; ++f)
      displayFields.push_back({{"ref", Ref(f)},
                               {"text", "Label " + Ref(f)},
                               {"enum", {{{"val", 0}, {"text", "Open"}}, {{"val", 1}, {"text", "Done"}}}}});
    menu.push_back({{"text", "Group " + std::to_string(g)}, {"menu", displayFields}});
  }
  root["menu"] = menu;
  return root;
}

void BM_GetJSON(benchmark::State& state) {
  DocumentNode doc;
  Fill(doc);
  size_t bytes = 0;
  for (auto _ : state) {
    AnsiStr json = doc.GetJSON(false);
    bytes = json.GetLen();
    benchmark::DoNotOptimize(json.GetStr());
  }
  // The size comes from the last pass and stands for each pass, since the tree does not change
  // between them.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_GetXML(benchmark::State& state) {
  DocumentNode doc;
  Fill(doc);
  size_t bytes = 0;
  for (auto _ : state) {
    AnsiStr xml = doc.GetXML(true);
    bytes = xml.GetLen();
    benchmark::DoNotOptimize(xml.GetStr());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_NlohmannDump(benchmark::State& state) {
  // Built before the loop, so that only dump is timed.
  const nlohmann::ordered_json root = Peer();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string json = root.dump();
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  // Throughput counts this writer's own output; as the outputs can differ in length, compare the
  // times too.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
}  // namespace

// Both writers beside the one dump of the same data, which is the peer of each.
BENCHMARK(BM_GetJSON)->Name("fields_part/json::ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Name("fields_part/json::nlohmann_dump")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetXML)->Name("fields_part/xml::ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Name("fields_part/xml::nlohmann_dump")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
