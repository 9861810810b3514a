// What the ribbon model answers to Office's getters for the identifiers it generated: top-level
// controls by their own values and conditions, new tabs by the titles of their groups, groups by
// their labels.
#include <strings.h>

#include <cstring>

#include "clients/office/calls/configreaders.h"
#include "clients/office/ribbon/customui.h"

namespace OxAddIn {

namespace {

// The state and text kinds of Office's getters.
constexpr int32_t kModelVisible = 0;
// For a control, a text kind other than these three leaves the text empty. Tabs and groups give
// their label whatever the text kind is.
constexpr int32_t kModelLabel = 2;
constexpr int32_t kModelScreentip = 4;
constexpr int32_t kModelSupertip = 5;

// Context-switch controls show a context's label.
constexpr int64_t kModelKindExternalSwitch = 33;
// The range includes both ends, so 33, 34 and 35 are switches.
constexpr int64_t kModelKindLastSwitch = 35;

// Makes "Docs" and "docs" one title, so that GetTabLabel does not show it twice.
bool ModelSameTitle(const WideStr& a, const WideStr& b) {
  const AnsiStr left(a);
  const AnsiStr right(b);
  return strcasecmp(left.GetStr(), right.GetStr()) == 0;
}

// Both callers have limited the first letter to "bmtxyz" and dealt with b, m and t before they
// ask, so they use the pointer without a check. A new letter in their list needs an array here.
std::vector<CustomUISite>* ModelSitesOf(CustomUI& ui, char letter) {
  if (letter == 'x') return &ui.afterSites;
  if (letter == 'y') return &ui.addtoSites;
  if (letter == 'z') return &ui.itemsSites;
  return nullptr;
}

// The first site of the array whose identifier and "." begin the text; the rest behind them.
CustomUISite* ModelSiteFor(std::vector<CustomUISite>& sites, const char* text, const char** rest) {
  for (CustomUISite& site : sites) {
    const unsigned length = site.id.GetLen();
    // The "." keeps a site "TabHome" from matching "TabHomeX.P0". Reading text[length] is within
    // the text because the comparison has already matched that many characters. The rest points
    // into the caller's text and lives no longer than it.
    if (std::strncmp(text, site.id.GetStr(), length) == 0 && text[length] == '.') {
      *rest = text + length + 1;
      return &site;
    }
  }
  return nullptr;
}

}  // namespace

// One visible control in either family is enough. A slot without a source is unset and does not
// count, whatever its group holds.
bool CustomUISite::HasVisibleSlot(uint32_t typeIndex, uint32_t posIndex) const {
  auto shows = [](const AnsiStr& source, const RibbonGroup& group) {
    if (source.GetLen() == 0) return false;
    for (const RibbonControl& control : group.controls)
      if (control.visible) return true;
    return false;
  };
  // The index must lie below the number in use and below the fixed capacity of the arrays. An
  // index outside skips its family, and the other one still decides.
  if (typeIndex < typeCount && typeIndex < kTypeCapacity)
    for (uint32_t slot = 0; slot < kTypeSlots; ++slot)
      if (shows(typeSources[slot][typeIndex], typeGroups[slot][typeIndex])) return true;
  if (posIndex < posCount && posIndex < kPosCapacity)
    for (uint32_t slot = 0; slot < kPosSlots; ++slot)
      if (shows(posSources[slot][posIndex], posGroups[slot][posIndex])) return true;
  return false;
}

WideStr CustomUISite::GetTabLabel(uint32_t typeIndex, uint32_t posIndex, const WideStr& branding) const {
  WideStr label;
  // Empty titles are dropped and the separator is put between two titles, never at the beginning.
  auto add = [&label](const WideStr& title) {
    if (title.IsEmpty()) return;
    if (!label.IsEmpty()) label += u" / ";
    label += title;
  };
  const bool typed = typeIndex < typeCount && typeIndex < kTypeCapacity;
  WideStr open;
  WideStr locked;
  if (typed) {
    open = typeGroups[0][typeIndex].title;
    locked = typeGroups[2][typeIndex].title;
    add(open);
    // "Docs", "docs" and "Mail" give "Docs / Mail": the second equals the first without case, the
    // third is new.
    if (!ModelSameTitle(locked, open)) add(locked);
  }
  if (posIndex < posCount && posIndex < kPosCapacity) {
    const WideStr& external = posGroups[1][posIndex].title;
    // The position's title is compared with both titles of the type, so it is not repeated if it
    // equals the second one either.
    if (!(typed && (ModelSameTitle(external, open) || ModelSameTitle(external, locked)))) add(external);
  }
  return label.IsEmpty() ? branding : label;
}

WideStr CustomUI::GetBrandingLabel() const {
  // A context with a domain but no user, or the reverse, counts as unknown, and the label comes
  // from the external one.
  const bool toplevelKnown =
      toplevelContext.GetDomainHref().GetLen() != 0 && toplevelContext.GetUserId().GetLen() != 0;
  return WideStr(RegGetRicLabel(toplevelKnown ? toplevelContext : externalContext).GetStr());
}

bool CustomUI::GetControlState(const char* id, int32_t kind, const HasModules& has, const SelModules& sel,
                               QivTP::CustomXmlStore* fields, const AnsiStr& catsources, bool problems,
                               bool& state) {
  // Identifiers that cannot be resolved stay visible and enabled unless a branch below decides
  // otherwise. The return value tells whether the identifier is the model's at all.
  state = true;
  // The test for an empty text is needed, because strchr also finds the terminating zero and would
  // accept it.
  if (id == nullptr || id[0] == 0 || std::strchr("bmtxyz", id[0]) == nullptr) return false;
  if (id[0] == 'b' || id[0] == 'm') {
    uint32_t position = 0;
    bool objectFamily = false;
    bool openSlot = false;
    const RibbonGroup* group = LocateControl(id, position, objectFamily, openSlot);
    if (group != nullptr) state = group->GetControlState(position, kind, has, sel, fields, catsources, problems);
    return true;
  }
  if (kind != kModelVisible) return true;
  if (id[0] == 't') {
    uint32_t site = 0;
    uint32_t typeIndex = 0;
    uint32_t posIndex = 0;
    // A tab that cannot be parsed keeps the true from above; a parsed one is shown by its slots.
    if (ParseTabId(id + 1, site, typeIndex, posIndex)) state = afterSites[site].HasVisibleSlot(typeIndex, posIndex);
    return true;
  }
  std::vector<CustomUISite>* sites = ModelSitesOf(*this, id[0]);
  const char* rest = nullptr;
  CustomUISite* site = ModelSiteFor(*sites, id + 1, &rest);
  // An unknown site leaves the group visible: "yNowhere.P0" is true, whereas "yTabHome.B0" with
  // its unset slot becomes false below.
  if (site == nullptr) return true;
  const char* tail = nullptr;
  uint32_t index = 0;
  bool objectFamily = false;
  bool openSlot = false;
  const RibbonGroup* group = site->ParseId(rest, &tail, index, objectFamily, openSlot);
  state = false;
  // Text behind the index means that this is no group identifier, so "yTabHome.P0.1" is hidden
  // although its slot exists.
  if (group == nullptr || (tail != nullptr && *tail != 0)) return true;
  // Takes the stored values of the controls; the conditions that GetControlState checks for a
  // single control are not consulted here.
  for (const RibbonControl& control : group->controls) state = state || control.visible;
  return true;
}

bool CustomUI::GetControlText(const char* id, int32_t kind, WideStr& text) {
  // Emptied first, so the caller finds no old text even when the identifier is not the model's.
  text = WideStr();
  if (id == nullptr || id[0] == 0 || std::strchr("bmtxyz", id[0]) == nullptr) return false;
  if (id[0] == 'b' || id[0] == 'm') {
    uint32_t position = 0;
    bool objectFamily = false;
    bool openSlot = false;
    const RibbonGroup* group = LocateControl(id, position, objectFamily, openSlot);
    if (group == nullptr) {
      // An unresolved control shows its own identifier. An unknown site of a group, further below,
      // gives an empty text instead.
      text = WideStr(id);
      return true;
    }
    if (position >= group->controls.size()) return true;
    const RibbonControl& control = group->controls[position];
    // A switch replaces its label alone; its screentip and supertip are still the configured ones.
    if (kind == kModelLabel && control.type >= kModelKindExternalSwitch && control.type <= kModelKindLastSwitch) {
      // P and the external slots follow the external context, B, L and T the document's.
      const KroBase::WsContext& context = openSlot || !objectFamily ? externalContext : toplevelContext;
      text = WideStr(context.GetLabel(true).GetStr());
    } else if (kind == kModelLabel) {
      text = control.label;
    } else if (kind == kModelScreentip) {
      text = control.screentip;
    } else if (kind == kModelSupertip) {
      text = control.supertip;
    }
    return true;
  }
  if (id[0] == 't') {
    uint32_t site = 0;
    uint32_t typeIndex = 0;
    uint32_t posIndex = 0;
    text = ParseTabId(id + 1, site, typeIndex, posIndex)
               ? afterSites[site].GetTabLabel(typeIndex, posIndex, GetBrandingLabel())
               : WideStr(id);
    return true;
  }
  std::vector<CustomUISite>* sites = ModelSitesOf(*this, id[0]);
  const char* rest = nullptr;
  CustomUISite* site = ModelSiteFor(*sites, id + 1, &rest);
  if (site == nullptr) return true;
  const char* tail = nullptr;
  uint32_t index = 0;
  bool objectFamily = false;
  bool openSlot = false;
  const RibbonGroup* group = site->ParseId(rest, &tail, index, objectFamily, openSlot);
  if (group == nullptr || (tail != nullptr && *tail != 0)) {
    // Without the letter and the site: "yTabHome.B0" gives "B0", and "yTabHome.P0.1" gives "P0.1".
    text = WideStr(rest);
    return true;
  }
  text = group->label.IsEmpty() ? GetBrandingLabel() : group->label;
  return true;
}

}  // namespace OxAddIn
