// The customUI generator over ribbon configuration from outside: any bytes read as the slot file of
// every slot of a tab and a context menu, then the document and every control's menu generated, with
// the lines of the bytes as field captions and problem keys. Whatever the configuration says, each
// text libxml2 reads as one well-formed document.
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "clients/office/ribbon/customuigen.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

namespace {

// Built once per process; the process id in the name keeps fuzzers running side by side from
// overwriting each other's slot file.
const std::string& SlotPath() {
  static const std::string path = "/tmp/customuigen_fuzz." + std::to_string(getpid()) + ".json";
  return path;
}

void ErrorsAway(void*, const char*, ...) {}

// Empty text passes without parsing, since a generator may have nothing to say. Otherwise libxml2
// parses the UTF-8 form; without a recover option a malformed text gives a null document.
// XML_PARSE_NONET keeps the parse off the network.
bool WellFormed(const QivGuiBase::WideStr& text) {
  if (text.IsEmpty()) return true;
  const AnsiStr utf8(text);
  xmlDocPtr doc = xmlReadMemory(utf8.GetStr(), static_cast<int>(utf8.GetLen()), "customui.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlFreeDoc(doc);
  return true;
}

// Appends one site and points the first source of each type and position slot at the same file, so
// the input reaches them all. The reference into the vector holds because nothing grows it again
// before the return.
void Site(OxAddIn::CustomUI& ui, std::vector<OxAddIn::CustomUISite>& sites, const char* name,
          OxAddIn::CustomUISite::SiteType type, const std::string& path) {
  std::vector<AnsiStr> sets;
  sites.emplace_back();
  OxAddIn::CustomUISite& site = sites.back();
  site.InitWith(AnsiStr(name), type, 1, 1, QivGuiBase::Directory(), QivGuiBase::Directory(), ui.tabSets);
  for (auto& slot : site.typeSources) slot[0] = AnsiStr(path.c_str());
  for (auto& slot : site.posSources) slot[0] = AnsiStr(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // The comma expression makes the static's initializer install the silent handler once, on the
  // first run that gets here.
  static const bool quiet = (xmlSetGenericErrorFunc(nullptr, &ErrorsAway), true);
  (void)quiet;
  const std::string& path = SlotPath();
  // Mode "wb" truncates, so nothing of an earlier, longer input remains; closing flushes the bytes
  // before the path is given to the sites.
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);

  OxAddIn::CustomUI ui{KroBase::WsContext(), KroBase::WsContext()};
  ui.typeCount = 1;
  ui.posCount = 1;
  // The quotes, ampersand and angle bracket in this name would break the markup if written
  // unescaped.
  Site(ui, ui.afterSites, "Tab<&'\"", OxAddIn::CustomUISite::kAfter, path);
  Site(ui, ui.addtoSites, "TabHome@Set'1", OxAddIn::CustomUISite::kAddto, path);
  Site(ui, ui.itemsSites, "ContextMenuText", OxAddIn::CustomUISite::kItems, path);
  ui.Initialize(0, 0);

  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<OxAddIn::RibbonFieldGroup> fields;
  std::vector<OxAddIn::ModificationProblem> problems;
  for (size_t at = 0; at < text.size() && fields.size() < 64;) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Going through c_str() cuts the line at its first zero byte.
    const AnsiStr line(text.substr(at, end - at).c_str());
    OxAddIn::RibbonFieldGroup group;
    group.caption = line;
    group.fields.emplace_back(line, AnsiStr("name"));
    fields.push_back(group);
    problems.push_back({line, line, line, line, line});
    // Steps over the newline; after the last line this passes the size and ends the loop. "a\n\nb"
    // gives "a", an empty line and "b".
    at = end + 1;
  }
  OxAddIn::CustomUiInputs inputs;
  inputs.version = size > 0 && (data[0] & 1) != 0 ? 12 : 16;
  inputs.typeIds = {11};
  inputs.posIds = {2011};
  inputs.fieldGroups = &fields;
  inputs.problems = &problems;
  inputs.categorySources = AnsiStr("\"s\"");

  OxAddIn::UiText document;
  // One root element encloses the output of both generators.
  document.Ascii("<customUI xmlns='http://schemas.microsoft.com/office/2009/07/customui'>");
  OxAddIn::GenerateRibbon(ui, inputs, 0, 0, document);
  OxAddIn::GenerateContextMenus(ui, inputs, 0, 0, document);
  document.Ascii("</customUI>");
  // A document that reports failure is accepted without being parsed.
  FUZZ_CHECK(document.Failed() || WellFormed(document.ToWide()));

  const OxAddIn::CustomUISite& site = ui.addtoSites[0];
  for (const auto& slot : site.typeGroups)
    for (size_t c = 0; c < slot[0].controls.size() && c < 16; ++c)
      FUZZ_CHECK(WellFormed(OxAddIn::GenerateMenu(slot[0].controls[c], inputs, AnsiStr("myTabHome.P0.1"))));
  std::remove(path.c_str());
  return 0;
}
