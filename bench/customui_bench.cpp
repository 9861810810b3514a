// The ribbon model's refresh (CustomUI::Update) over 200 slot files as the desktop client writes them
// (a byte-order mark, then {"result": group} with eight controls), beside the same files read and
// parsed with nlohmann-json and the same members taken out of each control.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "clients/office/ribbon/customui.h"

namespace {

using QivGuiBase::AnsiStr;
namespace fs = std::filesystem;

constexpr int kSites = 10;
constexpr int kPositions = 20;  // ten sites of twenty external slots: 200 files

// Writes one group whose eighth control (c == 7) has another type and a single child; the other
// seven have none. The group is left open while controls are appended, and the final "]}}" closes
// the list, the group and the outer object.
std::string SlotText(int site, int position) {
  std::string group = "{\"title\": \"Tab " + std::to_string(site) + "\", \"label\": \"Group " +
                      std::to_string(position) + "\", \"before\": \"GroupClipboard\", \"controls\": [";
  for (int c = 0; c < 8; ++c) {
    if (c != 0) group += ", ";
    group += "{\"wsid\": \"QOZ.1.1001.7." + std::to_string(100 + c) + "\", \"type\": " + (c == 7 ? "21" : "11") +
             ", \"visible\": true, \"visibleif\": 3, \"enabled\": true, \"symbol\": \"pic/" + std::to_string(c) +
             ".png\", \"label\": \"Action " + std::to_string(c) +
             "\", \"screentip\": \"Starts the action\", \"tag\": \"vapp\", \"vapp\": \"QOZ.1.1001.9.1\", "
             "\"appmode\": 2, \"prolog\": [1, 2], \"decoration\": [4]";
    if (c == 7) group += ", \"controls\": [{\"type\": 11, \"label\": \"Child\"}]";
    group += "}";
  }
  return "\xEF\xBB\xBF{\"result\": " + group + "]}}";
}

// Owns the directory: the constructor fills it and the destructor removes it. files is ordered by
// site and then position, and UpdateOurs computes its index from that.
struct SlotTree {
  fs::path root;
  std::vector<std::string> files;
  SlotTree() {
    char pattern[] = "/tmp/qiv-customui-bench-XXXXXX";
    root = mkdtemp(pattern);
    for (int s = 0; s < kSites; ++s)
      for (int p = 0; p < kPositions; ++p) {
        const fs::path file = root / ("slot" + std::to_string(s) + "_" + std::to_string(p) + ".json");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before anyone reads it.
        std::ofstream(file, std::ios::binary) << SlotText(s, p);
        files.push_back(file.string());
      }
  }
  ~SlotTree() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

// Both benchmarks share one tree, written on first use and removed when the program exits
// normally.
const SlotTree& Tree() {
  static const SlotTree tree;
  return tree;
}

// The model is set up once before the loop, so only Update is timed.
void UpdateOurs(benchmark::State& state) {
  OxAddIn::CustomUI ui{KroBase::WsContext(), KroBase::WsContext()};
  ui.typeCount = 0;
  ui.posCount = kPositions;
  std::vector<AnsiStr> sets;
  for (int s = 0; s < kSites; ++s) {
    ui.afterSites.emplace_back();
    // The reference is used within this pass only, since the next emplace_back may move the
    // elements.
    OxAddIn::CustomUISite& site = ui.afterSites.back();
    site.InitWith(AnsiStr(("Site" + std::to_string(s)).c_str()), OxAddIn::CustomUISite::kAfter, 0, kPositions,
                  QivGuiBase::Directory(), QivGuiBase::Directory(), sets);
    // Site 3, position 5 takes files[3 * 20 + 5], that is entry 65, slot3_5.json.
    for (int p = 0; p < kPositions; ++p) site.posSources[0][p] = AnsiStr(Tree().files[s * kPositions + p].c_str());
  }
  // This runs once the sites have their source paths, and before the first Update.
  for (int p = 0; p < kPositions; ++p) ui.Initialize(0, p);
  for (auto _ : state) {
    ui.Update();
    // Reads a label deep in the model, so the first slot must have produced a group with at least
    // one control.
    benchmark::DoNotOptimize(ui.afterSites[0].posGroups[0][0].controls[0].label.GetLen());
  }
}

// What the model keeps of a control, taken out of nlohmann's tree.
struct PeerControl {
  // The strings are copies, because the parsed tree they come from is gone after each file.
  std::string wsid, symbol, label, screentip, tag, vapp;
  int64_t type = 0, visibleif = 0, appmode = 0;
  bool visible = false, enabled = false;
  std::vector<int64_t> prolog, decoration;
  size_t children = 0;
};

void UpdateNlohmann(benchmark::State& state) {
  // The groups outlive the passes, so from the second pass on their strings and vectors can reuse
  // the memory they already hold.
  std::vector<std::vector<PeerControl>> groups(Tree().files.size());
  for (auto _ : state) {
    for (size_t f = 0; f < Tree().files.size(); ++f) {
      std::ifstream in(Tree().files[f], std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Searching backwards from position 0 can match only at the start, so this tests for the
      // prefix without scanning the text.
      if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
      // With false as the last argument a syntax error gives a discarded value and no exception.
      // The lookups below work on const values, which cannot add missing keys, so "result" and
      // "controls" must be present, as SlotText writes them.
      const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
      const nlohmann::json& controls = root["result"]["controls"];
      std::vector<PeerControl>& group = groups[f];
      group.resize(controls.size());
      for (size_t c = 0; c < controls.size(); ++c) {
        const nlohmann::json& j = controls[c];
        PeerControl& out = group[c];
        out.wsid = j.value("wsid", "");
        // The default also fixes the result type: a plain 0 would read the number as int and not
        // as int64_t.
        out.type = j.value("type", int64_t{0});
        out.visible = j.value("visible", false);
        out.visibleif = j.value("visibleif", int64_t{0});
        out.enabled = j.value("enabled", false);
        out.symbol = j.value("symbol", "");
        out.label = j.value("label", "");
        out.screentip = j.value("screentip", "");
        out.tag = j.value("tag", "");
        out.vapp = j.value("vapp", "");
        out.appmode = j.value("appmode", int64_t{0});
        out.prolog = j.value("prolog", std::vector<int64_t>());
        out.decoration = j.value("decoration", std::vector<int64_t>());
        // Only the number of children is kept: 1 for the eighth control and 0 for the others.
        out.children = j.contains("controls") ? j["controls"].size() : 0;
      }
    }
    benchmark::DoNotOptimize(groups[0][0].label.size());
  }
}

}  // namespace

BENCHMARK(UpdateOurs)->Name("customui_update/200files::ours")->Unit(benchmark::kMillisecond);
BENCHMARK(UpdateNlohmann)->Name("customui_update/200files::nlohmann")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
