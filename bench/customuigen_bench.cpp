// The customUI document of a ribbon model of 30 sites with all seven slots of 30 controls each (6300
// buttons), written by the add-in's generator, beside the same document written with libxml2's
// xmlTextWriter. Before measuring, both outputs are parsed back by libxml2 and must give the same
// tree.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <cstdint>
#include <string>

#include "clients/office/ribbon/customuigen.h"

namespace {

using OxAddIn::CustomUI;
using OxAddIn::CustomUISite;
using OxAddIn::RibbonControl;
using OxAddIn::RibbonGroup;
using QivGuiBase::AnsiStr;

// Both benchmark names spell these sizes as 30x7x30, so a change here has to be carried into them.
constexpr int kSites = 30;
constexpr int kControls = 30;
// The index is the slot. The letter goes into the tags of that slot's group and into the group ids
// that Peer writes, so it must agree with the letter the generator uses or the two trees differ.
const char kTypeLetters[] = {'P', 'B', 'L', 'T'};
const char kPosLetters[] = {'X', 'E', 'R'};

// The tags are distinct across the whole model: site 3, slot 'B', control 7 gives "action-3B7".
RibbonGroup MakeGroup(int site, char slot) {
  RibbonGroup group;
  for (int c = 0; c < kControls; ++c) {
    RibbonControl control;
    // The same number stands in typeIds in Inputs().
    control.type = 11;
    control.enabled = true;
    control.visible = true;
    std::string tag = "action-";
    tag += std::to_string(site);
    tag += slot;
    tag += std::to_string(c);
    control.tag.tag = AnsiStr(tag.c_str());
    control.tag.vapp = AnsiStr("QOZ.1.1001.9.1");
    control.tag.appmode = 2;
    control.tag.label = AnsiStr("Action & more");
    group.controls.push_back(control);
  }
  return group;
}

// Built on the first call, which comes from the comparison before the timed loops, so building the
// model is not measured. The object is never deleted, and both writers read this one instance.
CustomUI& Model() {
  static CustomUI* model = [] {
    auto* ui = new CustomUI(KroBase::WsContext(), KroBase::WsContext());
    // One type and one position, matching the single entries of typeIds and posIds in Inputs().
    // Only index 0 of each slot's arrays is therefore filled.
    ui->typeCount = 1;
    ui->posCount = 1;
    for (int s = 0; s < kSites; ++s) {
      CustomUISite site;
      site.type = CustomUISite::kAddto;
      std::string name = "Tab";
      name += std::to_string(s);
      site.id = AnsiStr(name.c_str());
      site.typeCount = 1;
      site.posCount = 1;
      for (int slot = 0; slot < 4; ++slot) {
        site.typeSources[slot][0] = AnsiStr("slot.json");
        site.typeGroups[slot][0] = MakeGroup(s, kTypeLetters[slot]);
      }
      for (int slot = 0; slot < 3; ++slot) {
        site.posSources[slot][0] = AnsiStr("slot.json");
        site.posGroups[slot][0] = MakeGroup(s, kPosLetters[slot]);
      }
      ui->addtoSites.push_back(site);
    }
    return ui;
  }();
  return *model;
}

OxAddIn::CustomUiInputs Inputs() {
  OxAddIn::CustomUiInputs inputs;
  inputs.version = 16;
  inputs.typeIds = {11};
  inputs.posIds = {2011};
  return inputs;
}

// The root element is written by hand around the generator's output. Its single quotes differ from
// the text writer's double quotes, which does not matter because the comparison works on the
// reparsed trees.
std::u16string Ours() {
  OxAddIn::UiText out;
  out.Ascii("<customUI xmlns='http://schemas.microsoft.com/office/2009/07/customui' onLoad='OnLoad'>");
  OxAddIn::GenerateRibbon(Model(), Inputs(), 0, 0, out);
  out.Ascii("</customUI>");
  return out.Get();
}

// The text writer escapes the value. A literal passed as value becomes a temporary std::string,
// which counts towards Peer's time.
void Attribute(xmlTextWriterPtr w, const char* name, const std::string& value) {
  xmlTextWriterWriteAttribute(w, BAD_CAST name, BAD_CAST value.c_str());
}

// Attributes have to be written in the generator's order: the comparison is made on dumped text,
// and a dump keeps the order in which attributes were read.
std::string Peer() {
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlTextWriterPtr w = xmlNewTextWriterMemory(buffer, 0);
  xmlTextWriterStartElement(w, BAD_CAST "customUI");
  Attribute(w, "xmlns", "http://schemas.microsoft.com/office/2009/07/customui");
  Attribute(w, "onLoad", "OnLoad");
  xmlTextWriterStartElement(w, BAD_CAST "ribbon");
  xmlTextWriterStartElement(w, BAD_CAST "tabs");
  for (const CustomUISite& site : Model().addtoSites) {
    xmlTextWriterStartElement(w, BAD_CAST "tab");
    Attribute(w, "idMso", site.id.GetStr());
    for (int slot = 0; slot < 7; ++slot) {
      // Slots 0 to 3 are the type groups and 4 to 6 the position groups. Slot 5 of site Tab3 reads
      // posGroups[1][0] and gets the id "yTab3.E0".
      const RibbonGroup& group = slot < 4 ? site.typeGroups[slot][0] : site.posGroups[slot - 4][0];
      std::string groupId = "y";
      groupId += site.id.GetStr();
      groupId += '.';
      groupId += slot < 4 ? kTypeLetters[slot] : kPosLetters[slot - 4];
      groupId += '0';
      xmlTextWriterStartElement(w, BAD_CAST "group");
      Attribute(w, "id", groupId);
      Attribute(w, "getLabel", "GetLabel");
      Attribute(w, "getVisible", "GetVisible");
      Attribute(w, "getImage", "GetImage");
      Attribute(w, "autoScale", "true");
      for (size_t c = 0; c < group.controls.size(); ++c) {
        const RibbonControl& control = group.controls[c];
        xmlTextWriterStartElement(w, BAD_CAST "button");
        Attribute(w, "onAction", "OnAction");
        std::string id = "b";
        id += groupId;
        id += '.';
        // Buttons are numbered from one, so the first in that group is "byTab3.E0.1".
        id += std::to_string(c + 1);
        Attribute(w, "id", id);
        Attribute(w, "tag", control.tag.Format(control.symbol).GetStr());
        Attribute(w, "size", "large");
        Attribute(w, "getEnabled", "GetEnabled");
        Attribute(w, "getVisible", "GetVisible");
        Attribute(w, "getLabel", "GetLabel");
        Attribute(w, "getScreentip", "GetScreentip");
        Attribute(w, "getSupertip", "GetSupertip");
        xmlTextWriterEndElement(w);
      }
      xmlTextWriterEndElement(w);
    }
    xmlTextWriterEndElement(w);
  }
  // Closes the elements still open here: tabs, ribbon and customUI.
  xmlTextWriterEndDocument(w);
  // Freeing the writer flushes it but leaves the buffer to the caller, so the text is copied out
  // afterwards and the buffer freed last.
  xmlFreeTextWriter(w);
  std::string text(reinterpret_cast<const char*>(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return text;
}

// The tree libxml2 reads from a text, written out again; empty when it is no document.
std::string Reparsed(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "customui.xml", nullptr, XML_PARSE_NONET);
  if (doc == nullptr) return std::string();
  xmlChar* dumped = nullptr;
  int size = 0;
  // Dumping gives both documents the same quoting and the same XML declaration, so a plain string
  // comparison is enough.
  xmlDocDumpMemory(doc, &dumped, &size);
  std::string out(reinterpret_cast<const char*>(dumped), static_cast<size_t>(size));
  xmlFree(dumped);
  xmlFreeDoc(doc);
  return out;
}

// The comparison runs once, and both benchmarks share its result.
bool SameDocuments() {
  static const bool same = [] {
    const std::u16string ours = Ours();
    // The generator yields UTF-16. Its text has no XML declaration, so libxml2 is given UTF-8, the
    // default encoding.
    const AnsiStr utf8(QivGuiBase::WideStr(ours.data(), static_cast<unsigned>(ours.size())));
    const std::string a = Reparsed(std::string(utf8.GetStr(), utf8.GetLen()));
    // Without the check for empty, two texts that both fail to parse would count as equal.
    return !a.empty() && a == Reparsed(Peer());
  }();
  return same;
}

void BM_GeneratorGetUi(benchmark::State& state) {
  if (!SameDocuments()) {
    state.SkipWithError("the two documents differ");
    return;
  }
  size_t units = 0;
  for (auto _ : state) {
    std::u16string text = Ours();
    units = text.size();
    benchmark::DoNotOptimize(text);
  }
  // These are UTF-16 units, while the other benchmark reports UTF-8 bytes, so the two counters are
  // not directly comparable.
  state.counters["code_units"] = static_cast<double>(units);
}
BENCHMARK(BM_GeneratorGetUi)->Name("customui_generate/30x7x30::ours")->Unit(benchmark::kMillisecond);

void BM_LibXml2TextWriter(benchmark::State& state) {
  if (!SameDocuments()) {
    state.SkipWithError("the two documents differ");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = Peer();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_LibXml2TextWriter)->Name("customui_generate/30x7x30::libxml2_textwriter")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
