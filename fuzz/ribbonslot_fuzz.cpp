// Ribbon configuration from outside: any bytes read as a slot file into a group (initialized, then
// refreshed from the same file), and the same bytes taken as a control, tab and group identifier of
// a model holding that group. A refresh never changes the number of controls; a located control is
// inside its group.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "clients/office/ribbon/customui.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

namespace {

const std::string& SlotPath() {
  static const std::string path = "/tmp/ribbonslot_fuzz." + std::to_string(getpid()) + ".json";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string& path = SlotPath();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);

  OxAddIn::CustomUI ui{KroBase::WsContext(), KroBase::WsContext()};
  ui.typeCount = 1;
  ui.posCount = OxAddIn::kPosCapacity;
  std::vector<AnsiStr> sets;
  ui.afterSites.emplace_back();
  OxAddIn::CustomUISite& site = ui.afterSites[0];
  site.InitWith(AnsiStr("Tab"), OxAddIn::CustomUISite::kAfter, 1, OxAddIn::kPosCapacity, QivGuiBase::Directory(),
                QivGuiBase::Directory(), sets);
  site.typeSources[0][0] = AnsiStr(path.c_str());
  site.posSources[2][19] = AnsiStr(path.c_str());
  ui.Initialize(0, 19);
  const size_t controls = site.typeGroups[0][0].controls.size();
  FUZZ_CHECK(site.posGroups[2][19].controls.size() == controls);
  ui.Update();
  FUZZ_CHECK(site.typeGroups[0][0].controls.size() == controls);

  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string id = text.substr(0, text.find('\0'));
  uint32_t index = 0;
  bool objectFamily = false;
  bool openSlot = false;
  OxAddIn::RibbonGroup* group = ui.ParseControlId(id.c_str(), index, objectFamily, openSlot);
  if (group != nullptr) FUZZ_CHECK(objectFamily ? index < ui.typeCount : index < ui.posCount);
  uint32_t control = 0;
  if (id.size() > 4 && site.Locate(id.c_str() + 4, control, objectFamily, openSlot) != nullptr)
    FUZZ_CHECK(control < controls);
  uint32_t where = 0, typeIndex = 0, posIndex = 0;
  if (!ui.ParseTabId(id.c_str(), where, typeIndex, posIndex)) FUZZ_CHECK(where == ui.afterSites.size());
  std::remove(path.c_str());
  return 0;
}
