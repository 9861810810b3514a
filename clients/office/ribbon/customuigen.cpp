// The customUI generator: see customuigen.h.
#include "clients/office/ribbon/customuigen.h"

#include <algorithm>
#include <cstring>

#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/ribbon/ribbonimages.h"
#include "clients/office/ribbon/ribbontag.h"
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/escape.h"

namespace OxAddIn {

namespace {

using QivGuiBase::FmtArgs;

// Extra characters asked for on top of a finished piece, for the tags that are wrapped around it.
// Reserve is called with this sum before the opening tag goes out, so a piece that lacks room is
// dropped whole instead of being cut in the middle.
constexpr size_t kWrapperRoom = 127;
// A rough estimate that GenerateTabs multiplies by the number of sites and tab sets: 3 sites and 1
// tab set ask for 4096 characters. If that does not fit, the tabs are left out.
constexpr size_t kRoomPerSite = 1024;
constexpr const char* kBrandingValue = "QRNVAPP@1.1001:thirdpartybranding.QRNNATIVECLIENT@1.1001:ricsymbol";
constexpr const char* kLevelSeparator = " > ";
// A caption comes from the document's fields part: past this many levels the rest of it is one
// label, so no caption can nest menus without end (or exhaust the stack building them).
constexpr uint32_t kMaxFieldLevels = 16;

// Written for version 12 only, see GenerateRibbon.
constexpr const char* kOfficeMenu =
    "<officeMenu>  <menu    id='Moffice'    insertAfterMso='FileSendMenu'    getVisible='GetVisible'    "
    "itemSize='large'    getImage='GetImage'    getLabel='GetLabel'    getTitle='GetTitle'    >    <button      "
    "id='Bopenbrowse'      getEnabled='GetEnabled'      imageMso='FileOpen'      getLabel='GetLabel'      "
    "getDescription='GetSupertip'      getScreentip='GetScreentip'      getSupertip='GetSupertip'      "
    "onAction='OnAction'    />    <button      id='Bsavetobrowse'      getEnabled='GetEnabled'      "
    "imageMso='FileSaveAs'      getLabel='GetLabel'      getDescription='GetSupertip'      "
    "getScreentip='GetScreentip'      getSupertip='GetSupertip'      onAction='OnAction'    />  </menu>"
    "</officeMenu>";

// The ids in here are fixed, so the box may go out only once per site; GenerateTop and its
// navigationDone flag see to that.
constexpr const char* kNavigationBox =
    "<box  id='Xfieldsnavigate'  getVisible='GetVisible'  >  <buttonGroup    id='Bfieldsback'    >    <button      "
    "id='Bfieldsfirst'      getEnabled='GetEnabled'      imageMso='MailMergeGoToFirstRecord'      "
    "onAction='OnAction'    />    <button      id='Bfieldsprev'      getEnabled='GetEnabled'      "
    "imageMso='MailMergeGoToPreviousRecord'      onAction='OnAction'    />  </buttonGroup>  <comboBox    "
    "id='Lfieldsinx'    sizeString='88'    getEnabled='GetEnabled'    getText='GetText'    "
    "getItemCount='GetItemCount'    getItemLabel='GetItemLabel'    onChange='OnChange'  />  <buttonGroup    "
    "id='Bfieldsfore'    >    <button      id='Bfieldsnext'      getEnabled='GetEnabled'      "
    "imageMso='MailMergeGoToNextRecord'      onAction='OnAction'    />    <button      id='Bfieldslast'      "
    "getEnabled='GetEnabled'      imageMso='MailMergeGoToLastRecord'      onAction='OnAction'    />  "
    "</buttonGroup></box>";

// This text closes the element, so every other attribute of a top control has to be written before
// it.
constexpr const char* kControlTail =
    " getVisible='GetVisible' getLabel='GetLabel' getScreentip='GetScreentip' getSupertip='GetSupertip'/>";

void GenTrace(unsigned level, const AnsiStr& text) { OxTrace(level, text); }


// Kinds 33 and 34 are menus only while they are enabled. Disabled ones fall to IsInertKind and
// become plain buttons, so the two functions never both hold for one control.
bool IsMenuKind(const RibbonControl& c) {
  switch (c.type) {
    case 21:
    case 22:
    case 31:
    case 32:
    case 63:
    case 64: return true;
    case 33:
    case 34: return c.enabled;
    default: return false;
  }
}

bool IsLargeKind(int64_t kind) { return kind == 11 || kind == 21 || kind == 31 || kind == 33 || kind == 63; }

// Kinds 33 and 34 without their enabled value, and 35: a disabled button that names no action.
bool IsInertKind(const RibbonControl& c) { return ((c.type == 33 || c.type == 34) && !c.enabled) || c.type == 35; }

// Leaves the start tag open, since GenerateTop goes on with id, tag and the rest. A menu gets no
// children here: Office asks for them later through GetContent, which is why GenerateSub picks its
// elements differently.
const char* TopElementStart(const RibbonControl& c) {
  if (IsMenuKind(c)) return "<dynamicMenu getContent='GetContent'";
  if (IsInertKind(c)) return "<button";
  if (c.type == 41) return "<checkBox getPressed='GetPressed' onAction='OnAction'";
  return "<button onAction='OnAction'";
}

// A check box carries its wsid as the tag; other controls carry their tag formatted with the
// symbol.
AnsiStr ControlTagText(const RibbonControl& c) { return c.type == 41 ? c.wsid : c.tag.Format(c.symbol); }

// The images collector is optional; without one the markup still names GetImage but nothing is
// requested.
void RequestImage(const CustomUiInputs& inputs, const AnsiStr& reference, const AnsiStr& referrer) {
  if (inputs.images != nullptr) inputs.images->AddRequest(reference, WideStr(referrer));
}

// Decoration entries that are not integers are passed over, so a list of mixed values is fine.
bool HasDecoration(const RibbonControl& c, int64_t number) {
  QivGuiBase::Array<QivGuiBase::Val> list = c.decoration;
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    const QivGuiBase::Val& v = list.Get(static_cast<int>(i));
    if (v.GetType() == QivGuiBase::VAL_INT && v.GetInt() == number) return true;
  }
  return false;
}

AnsiStr Decimal(uint64_t value) { return FmtArgs("%llu", static_cast<unsigned long long>(value)); }

// ---- controls ----

void GenerateTop(const RibbonControl& c, const CustomUiInputs& inputs, const AnsiStr& groupId, uint32_t position,
                 bool& navigationDone, UiText& out) {
  // The first letter tells menus from buttons and the position counts from 1: a menu that comes
  // first in group yTabMail.B3 gets the id myTabMail.B3.1. GenerateSub builds its ids the other
  // way round, with the position in front and counted from 0.
  AnsiStr id(IsMenuKind(c) ? "m" : "b");
  id += groupId;
  id += ".";
  id += Decimal(position + 1);
  // Remembered only so that the trace can show the text written from here on.
  const size_t start = out.Length();
  out.Ascii(TopElementStart(c)).Ascii(" id='").Xml(id).Ascii("'");
  GenTrace(2, FmtArgs("| OX |           %ls ...", WideStr(out.Get().c_str() + start).GetStr()));
  out.Ascii(" tag='").Xml(ControlTagText(c)).Ascii("'");
  // The group id begins with the letter from SiteLetter, and z stands for a context menu site.
  // Controls in a context menu get no size attribute.
  const bool contextMenu = groupId.GetLen() != 0 && groupId.GetStr()[0] == 'z';
  if (IsLargeKind(c.type) && !contextMenu) out.Ascii(" size='large'");
  // A control that is disabled in the configuration is fixed as disabled in the markup; the others
  // leave the answer to the GetEnabled callback at run time.
  out.Ascii(c.type == 35 || !c.enabled ? " enabled='false'" : " getEnabled='GetEnabled'");
  // Check boxes get no image. For the others the request is filed under the same id that the
  // element carries, so the image can be matched to its control.
  if (c.type != 41 && c.symbol.GetLen() != 0) {
    out.Ascii(" getImage='GetImage'");
    RequestImage(inputs, c.symbol, id);
  }
  out.Ascii(kControlTail);
  // The navigation box follows the field insertion control as a sibling in the same group. The
  // control itself is already written at this point; when navigationDone is set, only the box is
  // skipped.
  if (c.type == kKindFieldInsertion || c.type == kKindFieldInsertionMenu) {
    if (navigationDone) {
      GenTrace(2, FmtArgs("| OX |           |ignoring field insertion control|%s|", c.wsid.GetStr()));
    } else {
      out.Ascii(kNavigationBox);
      navigationDone = true;
    }
  }
}

// Writes one entry of a menu and, for a menu kind, its children by recursion. Unlike GenerateTop
// it puts label, screentip and supertip into the markup as text, because the whole submenu is
// delivered at once.
void GenerateSub(const RibbonControl& c, const CustomUiInputs& inputs, const AnsiStr& parent, uint32_t position,
                 UiText& out) {
  const bool menu = IsMenuKind(c);
  // The parent id is appended behind the position, so ids stay distinct through the nesting: the
  // second button in menu M0.mX becomes B1.M0.mX.
  AnsiStr id(menu ? "M" : "B");
  id += Decimal(position);
  id += ".";
  id += parent;
  // The first entry gets no separator, as there is nothing above it to separate. The separator
  // reuses the id with its first letter swapped, so B1.M0.mX yields S1.M0.mX.
  if (position != 0 && HasDecoration(c, 11)) out.Ascii("<menuSeparator id='S").Xml(AnsiStr(id.GetStr() + 1)).Ascii("'/>");
  const char* element = menu ? "<menu"
                        : IsInertKind(c) ? "<button"
                        : c.type == 41   ? "<checkBox getPressed='GetPressed' onAction='OnAction'"
                                         : "<button onAction='OnAction'";
  const size_t start = out.Length();
  out.Ascii(element).Ascii(" id='").Xml(id).Ascii("'");
  GenTrace(2, FmtArgs("| OX |     child %ls ...", WideStr(out.Get().c_str() + start).GetStr()));
  out.Ascii(" tag='").Xml(ControlTagText(c)).Ascii("'");
  if (c.type == 35 || !c.enabled) out.Ascii(" enabled='false'");
  if (c.type != 41 && c.symbol.GetLen() != 0) {
    out.Ascii(" getImage='GetImage'");
    RequestImage(inputs, c.symbol, id);
  }
  // An inert button has its text supplied by the GetLabel callback; other entries carry their own
  // label, escaped as a label and then as XML.
  if (IsInertKind(c)) {
    out.Ascii(" getLabel='GetLabel'");
  } else {
    out.Ascii(" label=\"").XmlLabel(AnsiStr(c.label)).Ascii("\"");
  }
  if (!c.screentip.IsEmpty()) out.Ascii(" screentip=\"").Xml(AnsiStr(c.screentip)).Ascii("\"");
  if (!c.supertip.IsEmpty()) out.Ascii(" supertip=\"").Xml(AnsiStr(c.supertip)).Ascii("\"");
  // Only menus have an end tag and children; any other element is closed here, and its controls
  // list is not looked at.
  if (!menu) {
    out.Ascii("/>");
    return;
  }
  out.Ascii(">");
  QivGuiBase::Array<QivGuiBase::Val> children = c.controls;
  for (unsigned i = 0; i < children.GetCount(); ++i) {
    const QivGuiBase::Val& v = children.Get(static_cast<int>(i));
    // A list entry that is not a map is read as an empty map rather than skipped, so the loop
    // index still matches the place in the list and the ids of later entries do not shift.
    const RibbonControl child(v.GetType() == QivGuiBase::VAL_DIC ? v.GetDic() : QivGuiBase::KVMap());
    GenerateSub(child, inputs, id, i, out);
  }
  out.Ascii("</menu>");
}

// ---- groups and sites ----

struct SiteState {
  // The anchors are shared by the groups of one site: a group without an anchor of its own is
  // placed by what an earlier group left here. GenerateGroup keeps at most one of the two filled.
  WideStr before;
  WideStr after;
  // Characters of all groups written so far, tags included; zero tells GenerateSite that the site
  // has nothing to show.
  size_t length = 0;
};

// The first letter of a group id. GenerateTop reads it back to recognise context menus, so z has
// to stay reserved for kItems.
char SiteLetter(CustomUISite::SiteType type) {
  switch (type) {
    case CustomUISite::kAfter: return 'x';
    case CustomUISite::kItems: return 'z';
    default: return 'y';
  }
}

void GenerateGroup(const CustomUISite& site, const RibbonGroup& group, const CustomUiInputs& inputs, char slot,
                   uint32_t index, SiteState& state, bool& navigationDone, UiText& out) {
  // Letter, site id, slot and index: slot B with index 3 of an ordinary site TabMail gives
  // yTabMail.B3.
  AnsiStr groupId(SiteLetter(site.type));
  groupId += site.id;
  groupId += ".";
  groupId += slot;
  groupId += Decimal(index);
  // The controls go to a buffer of their own first, because only afterwards is it known whether
  // the group has any content. A group that outgrows the ceiling fails in this buffer and not in
  // the caller's.
  UiText controls(inputs.ceiling);
  for (uint32_t i = 0; i < group.controls.size(); ++i)
    GenerateTop(group.controls[i], inputs, groupId, i, navigationDone, controls);
  // This exit comes before the anchor handling, so a group without content cannot decide where
  // later groups go.
  if (controls.Empty() || controls.Failed()) return;
  // The first kind of anchor seen in the site wins. With an after anchor A in place, a later
  // before anchor is ignored and both groups use A. With a before anchor A, a later group's before
  // anchor B replaces it from that group on. A later after anchor changes nothing once either is
  // set.
  if (!group.before.IsEmpty()) {
    if (state.after.IsEmpty()) state.before = group.before;
  } else if (!group.after.IsEmpty() && state.before.IsEmpty() && state.after.IsEmpty()) {
    state.after = group.after;
  }
  const bool contextMenu = site.type == CustomUISite::kItems;
  if (!out.Reserve(controls.Length() + kWrapperRoom)) {
    GenTrace(3, FmtArgs("| OX |    group [%s][%s] left out, no room", site.tabSet.GetStr(), site.id.GetStr()));
    return;
  }
  const size_t start = out.Length();
  out.Ascii(contextMenu ? "<menu" : "<group").Ascii(" id='").Xml(groupId);
  out.Ascii("' getLabel='GetLabel' getVisible='GetVisible' getImage='GetImage'");
  // The anchors were escaped when the group was read.
  if (!state.before.IsEmpty()) out.Ascii(" insertBeforeMso='").Wide(state.before).Ascii("'");
  else if (!state.after.IsEmpty()) out.Ascii(" insertAfterMso='").Wide(state.after).Ascii("'");
  // The autoScale attribute is for groups from version 13 on; menus inside a context menu do not
  // get it.
  out.Ascii(inputs.version < 13 || contextMenu ? ">" : " autoScale='true'>");
  GenTrace(2, FmtArgs("| OX |    group [%s][%s] %ls ...", site.tabSet.GetStr(), site.id.GetStr(),
                      WideStr(out.Get().c_str() + start).GetStr()));
  out.Text(controls).Ascii(contextMenu ? "</menu>" : "</group>");
  // Counts the whole element from its opening tag, so that GenerateSite can reserve room for the
  // sum.
  state.length += out.Length() - start;
}

void GenerateSite(const CustomUISite& site, const CustomUiInputs& inputs, uint32_t t, uint32_t p,
                  const AnsiStr& tabSet, const UiFlags& flags, UiText& out) {
  // An empty tabSet picks the sites that belong to no tab set. GenerateTabs relies on this to
  // split plain tabs from contextual ones.
  if (!(site.tabSet == tabSet)) return;
  SiteState state;
  bool navigationDone = false;
  std::vector<UiText> list;
  // Adds one list entry per wanted slot, empty if the slot has no source. A slot that is not
  // shared gets a local flag that is already true, so GenerateTop treats the navigation box as
  // done and leaves it out; the shared slots have one flag between them and write the box at most
  // once.
  auto slot = [&](const RibbonGroup& group, bool set, char letter, uint32_t index, bool shared) {
    UiText text(inputs.ceiling);
    bool done = true;
    if (set) GenerateGroup(site, group, inputs, letter, index, state, shared ? navigationDone : done, text);
    list.push_back(std::move(text));
  };
  // The index must lie within the site's own count and also within the fixed size of the arrays it
  // is used on. The groups by type run before the groups by position, so their anchors take
  // precedence in state.
  if (t < site.typeCount && t < kTypeCapacity) {
    const char letters[kTypeSlots] = {'P', 'B', 'L', 'T'};
    // Matches the letters above one by one: P and B need flags.all, L needs flags.edit and T needs
    // flags.read.
    const bool wanted[kTypeSlots] = {flags.all, flags.all, flags.edit, flags.read};
    for (uint32_t s = 0; s < kTypeSlots; ++s)
      if (wanted[s]) slot(site.typeGroups[s][t], site.typeSources[s][t].GetLen() != 0, letters[s], t, s != 0);
  }
  if (p < site.posCount && p < kPosCapacity) {
    const char letters[kPosSlots] = {'X', 'E', 'R'};
    const bool wanted[kPosSlots] = {flags.all, flags.edit, flags.read};
    for (uint32_t s = 0; s < kPosSlots; ++s)
      if (wanted[s]) slot(site.posGroups[s][p], site.posSources[s][p].GetLen() != 0, letters[s], p, false);
  }
  // Without this an empty tab or context menu element would be written.
  if (state.length == 0) return;
  const bool contextMenu = site.type == CustomUISite::kItems;
  if (!out.Reserve(state.length + kWrapperRoom)) {
    GenTrace(3, FmtArgs("| OX |    %02u/%02u [%s][%s] left out, no room", t, p, site.id.GetStr(), site.tabSet.GetStr()));
    return;
  }
  const size_t start = out.Length();
  out.Ascii(contextMenu ? "<contextMenu " : "<tab ");
  // An after site becomes a new tab behind the built-in one, with type and position in its id:
  // TabMail with t 2 and p 0 gives tTabMail.2.0. Other sites name the built-in element by idMso
  // and extend it.
  if (site.type == CustomUISite::kAfter) {
    out.Ascii("id='t").Xml(site.id).Ascii(".").Number(t).Ascii(".").Number(p);
    out.Ascii("' getLabel='GetLabel' getVisible='GetVisible' insertAfterMso='").Xml(site.id);
  } else {
    out.Ascii("idMso='").Xml(site.id);
  }
  out.Ascii("'>");
  GenTrace(2, FmtArgs("| OX |    %02u/%02u [%s][%s] %ls ... (%u %s here)", t, p, site.id.GetStr(), site.tabSet.GetStr(),
                      WideStr(out.Get().c_str() + start).GetStr(), static_cast<unsigned>(list.size()),
                      list.size() == 1 ? "group goes" : "groups go"));
  // Office puts each group right behind the anchor, so groups after one go in reverse to keep their
  // order.
  if (!state.after.IsEmpty()) std::reverse(list.begin(), list.end());
  for (const UiText& entry : list) out.Text(entry);
  out.Ascii(contextMenu ? "</contextMenu>" : "</tab>");
}

void GenerateSites(const std::vector<CustomUISite>& sites, const CustomUiInputs& inputs, uint32_t t, uint32_t p,
                   const AnsiStr& tabSet, const UiFlags& flags, UiText& out) {
  for (const CustomUISite& site : sites) GenerateSite(site, inputs, t, p, tabSet, flags, out);
}

void GenerateTabs(CustomUI& model, const CustomUiInputs& inputs, uint32_t t, uint32_t p, const UiFlags& flags,
                  UiText& out) {
  const size_t sites = model.afterSites.size() + model.addtoSites.size();
  if (sites == 0 && model.tabSets.empty()) return;
  // Reserve does not mark the text as failed, so leaving out the tabs here still lets the rest of
  // the document be generated.
  if (!out.Reserve((sites + model.tabSets.size()) * kRoomPerSite)) {
    GenTrace(3, AnsiStr("| OX |           |tabs left out, no room|"));
    return;
  }
  // Separate buffers make it possible to write the surrounding tabs element only when at least one
  // site produced something. The new tabs come out ahead of the additions to built-in ones.
  UiText first(inputs.ceiling);
  UiText second(inputs.ceiling);
  GenerateSites(model.afterSites, inputs, t, p, AnsiStr(), flags, first);
  GenerateSites(model.addtoSites, inputs, t, p, AnsiStr(), flags, second);
  if (!first.Empty() || !second.Empty()) out.Ascii("<tabs>").Text(first).Text(second).Ascii("</tabs>");
  UiText collection(inputs.ceiling);
  for (const AnsiStr& tabSet : model.tabSets) {
    // A fresh buffer for each tab set, so a set without content leaves no empty element behind.
    UiText result(inputs.ceiling);
    GenerateSites(model.addtoSites, inputs, t, p, tabSet, flags, result);
    if (result.Empty()) continue;
    collection.Ascii("<tabSet idMso='").Xml(tabSet).Ascii("'>").Text(result).Ascii("</tabSet>");
  }
  if (!collection.Empty()) out.Ascii("<contextualTabs>").Text(collection).Ascii("</contextualTabs>");
}

// ---- the field menu ----

// Where the caption's next level ends: the separator at or after offset, npos when none.
size_t LevelEnd(const AnsiStr& caption, size_t offset) {
  // For the caption "A > B" this finds 1 from offset 0 and nothing from offset 4, where B starts.
  const std::string text(caption.GetStr(), caption.GetLen());
  if (offset > text.size()) return std::string::npos;
  return text.find(kLevelSeparator, offset);
}

bool BeginsWith(const AnsiStr& text, const std::string& prefix) {
  return text.GetLen() >= prefix.size() && std::memcmp(text.GetStr(), prefix.data(), prefix.size()) == 0;
}

// The menus of the entries [begin, end) of groups at the level offset; number is the running
// field-group number, which is an entry's position since every entry ends as one leaf menu.
void FieldMenus(const std::vector<RibbonFieldGroup>& groups, size_t begin, size_t end, size_t offset, uint32_t depth,
                uint32_t& number, bool& leafWritten, UiText& out) {
  const size_t separator = std::strlen(kLevelSeparator);
  size_t at = begin;
  // Each round writes one menu and moves on by at least one entry. For the captions "A > B" and "A
  // > C" the first round writes menu A as i0m0, and the recursion puts B as i0m4 and C as i1m4
  // inside it.
  while (at < end) {
    const RibbonFieldGroup& entry = groups[at];
    const std::string caption(entry.caption.GetStr(), entry.caption.GetLen());
    // At the last permitted level no separator is looked for and no following entries are
    // gathered, so the recursive call below gets an empty range and the nesting ends.
    const bool deepest = depth + 1 >= kMaxFieldLevels;
    const size_t cut = deepest ? std::string::npos : LevelEnd(entry.caption, offset);
    // A separator with nothing behind it does not open a level: "A > " is a leaf labelled A.
    const bool descends = cut != std::string::npos && cut + separator < caption.size();
    const std::string level = offset <= caption.size()
                                  ? caption.substr(offset, cut == std::string::npos ? std::string::npos : cut - offset)
                                  : std::string();
    const uint32_t menuNumber = number;
    AnsiStr menuId("i");
    menuId += Decimal(menuNumber);
    // The offset is part of the id because a branch and the first leaf below it share the same
    // number.
    out.Ascii("<menu id='").Xml(menuId).Ascii("m").Number(offset).Ascii("' label='");
    out.XmlLabel(AnsiStr(level.c_str(), static_cast<unsigned>(level.size()))).Ascii("' imageMso='PropertyInsert'>");
    std::string prefix;
    // A branch takes the prefix up to and including the separator and leaves the number alone,
    // since the entry itself is still to be written as a leaf further down. A leaf uses up its
    // number here, before the entries below it are written.
    if (descends) {
      prefix = caption.substr(0, cut + separator);
    } else {
      prefix = caption + kLevelSeparator;
      ++number;
    }
    // Only directly following entries with the same prefix are gathered. Entries that share a
    // level but are apart in the list end up in separate menus of the same name.
    size_t next = at + 1;
    while (!deepest && next < end && BeginsWith(groups[next].caption, prefix)) ++next;
    // A branch passes its own entry on again, one level deeper. A leaf starts with the entry after
    // it: with "A" followed by "A > B", menu A holds the submenu B first and then A's own fields.
    if (descends) {
      FieldMenus(groups, at, next, cut + separator, depth + 1, number, leafWritten, out);
    } else {
      FieldMenus(groups, at + 1, next, prefix.size(), depth + 1, number, leafWritten, out);
      for (size_t f = 0; f < entry.fields.size(); ++f) {
        // The label falls back to the second text of the pair when the first is empty; a field
        // with neither gets no button.
        const AnsiStr& label = entry.fields[f].first.GetLen() != 0 ? entry.fields[f].first : entry.fields[f].second;
        if (label.GetLen() == 0) continue;
        // The id combines entry and field position, so i0.2 is the third field of the first entry.
        // Skipped fields still count, which keeps the index usable on entry.fields.
        out.Ascii("<button id='").Xml(menuId).Ascii(".").Number(f).Ascii("' label='").XmlLabel(label);
        out.Ascii("' imageMso='FieldInsert' onAction='OnAction'/>");
      }
      leafWritten = true;
    }
    out.Ascii("</menu>");
    at = next;
  }
}

}  // namespace

// ---- the text ----

bool UiText::Fits(size_t more) {
  // A failure sticks: once one addition did not fit, later and shorter ones are refused too, so no
  // text with a gap in it can pass as complete.
  if (failed_) return false;
  // Testing more against the ceiling first keeps the subtraction from wrapping below zero. With a
  // ceiling of 100, 90 characters and 20 more, 90 exceeds 80 and the addition is refused.
  if (more > ceiling_ || text_.size() > ceiling_ - more) {
    failed_ = true;
    return false;
  }
  return true;
}

// Asks for room without setting failed_, unlike Fits, so a caller can leave out a piece and carry
// on with a valid text.
bool UiText::Reserve(size_t more) {
  if (failed_ || more > ceiling_ || text_.size() > ceiling_ - more) return false;
  // Capacity at least doubles to keep copying rare, but stays within the ceiling: 3000 characters
  // at capacity 3000 plus 500 more, under a ceiling of 5000, give 5000 and not 6000.
  if (text_.capacity() < text_.size() + more)
    text_.reserve(std::min(ceiling_, std::max(text_.size() + more, text_.capacity() * 2)));
  return true;
}

UiText& UiText::Ascii(const char* text) {
  const size_t n = std::strlen(text);
  if (!Fits(n)) return *this;
  // Each byte becomes one character without decoding, so this is for plain ASCII text; document
  // text goes through Utf8 or Xml. The cast to unsigned keeps a high byte from being
  // sign-extended.
  for (size_t i = 0; i < n; ++i) text_.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
  return *this;
}

UiText& UiText::Utf8(const AnsiStr& text) {
  const char* p = text.GetStr();
  const unsigned n = text.GetLen();
  bool ascii = true;
  // Pure ASCII needs no conversion, as one byte is one character. Anything else is converted
  // first, so that Fits counts UTF-16 units and not bytes.
  for (unsigned i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(p[i]) < 0x80;
  if (!ascii) return Wide(WideStr(text));
  if (!Fits(n)) return *this;
  for (unsigned i = 0; i < n; ++i) text_.push_back(static_cast<char16_t>(p[i]));
  return *this;
}

UiText& UiText::Wide(const char16_t* text, size_t length) {
  if (!Fits(length)) return *this;
  text_.append(text, length);
  return *this;
}

UiText& UiText::Number(uint64_t value) {
  char digits[24];
  size_t n = 0;
  // The digits come out last one first and are written back in reverse. The loop runs once even
  // for 0, and 24 places are enough because the largest 64-bit value has 20 digits.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (!Fits(n)) return *this;
  while (n != 0) text_.push_back(static_cast<char16_t>(digits[--n]));
  return *this;
}

UiText& UiText::Xml(const AnsiStr& text) { return Utf8(QivGuiBase::EscapeXML(text)); }

// The label escape works on the raw text and the XML escape comes last; the other way round,
// EscapeLabel would meet the entities that EscapeXML had written.
UiText& UiText::XmlLabel(const AnsiStr& text) { return Utf8(QivGuiBase::EscapeXML(QivGuiBase::EscapeLabel(text))); }

// ---- inputs ----

const char16_t* CustomUiNamespace(uint32_t version) {
  return version <= 12 ? kCustomUiNamespace2006 : kCustomUiNamespace2009;
}

std::vector<RibbonFieldGroup> FieldGroupsOf(QivTP::CustomXmlStore* store) {
  std::vector<RibbonFieldGroup> groups;
  if (store == nullptr) return groups;
  const uint32_t count = store->GetRecordCount(true);
  for (uint32_t n = 0; n < count; ++n) {
    const QivTP::CustomXmlRecord* display = store->GetRecord(true, n);
    // Missing records and nodes are skipped, so the positions used in the field menu ids refer to
    // the list built here and not to the record numbers in the store.
    if (display == nullptr) continue;
    RibbonFieldGroup group;
    group.caption = AnsiStr(display->GetText());
    for (unsigned f = 0; f < display->GetCount(); ++f) {
      const QivTP::CustomXmlNode* node = display->GetNode(f);
      if (node == nullptr) continue;
      group.fields.emplace_back(AnsiStr(node->GetText()), AnsiStr(node->GetReference()));
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

UiFlags GenerationFlags(const CustomUiInputs& inputs, uint32_t p) {
  UiFlags flags;
  // Outside Outlook every slot is wanted. In Outlook the position decides: a read window gets the
  // read groups, another window the edit groups, and a read window whose position id is 1 gets
  // both. From position 20 on, neither is switched on.
  if (!inputs.outlook) {
    flags.all = flags.edit = flags.read = true;
  } else if (p < 20) {
    const bool readWindow = p < inputs.readFlags.size() && inputs.readFlags[p] != 0;
    const bool explorer = p < inputs.posIds.size() && inputs.posIds[p] == 1;
    flags.edit = !readWindow || explorer;
    flags.read = readWindow;
  }
  return flags;
}

// ---- the document ----

void GenerateRibbon(CustomUI& model, const CustomUiInputs& inputs, uint32_t t, uint32_t p, UiText& out) {
  const UiFlags flags = GenerationFlags(inputs, p);
  out.Ascii("<ribbon>");
  GenerateTabs(model, inputs, t, p, flags, out);
  if (inputs.version == 12 && t < model.typeCount) out.Ascii(kOfficeMenu);
  out.Ascii("</ribbon>");
}

void GenerateContextMenus(CustomUI& model, const CustomUiInputs& inputs, uint32_t t, uint32_t p, UiText& out) {
  const UiFlags flags = GenerationFlags(inputs, p);
  // Collected apart from out, so that context menus over the ceiling are left out without failing
  // the whole document.
  UiText result(inputs.ceiling);
  GenerateSites(model.itemsSites, inputs, t, p, AnsiStr(), flags, result);
  if (result.Empty() || result.Failed()) return;
  if (!out.Reserve(result.Length() + kWrapperRoom)) {
    GenTrace(3, AnsiStr("| OX |           |context menus left out, no room|"));
    return;
  }
  out.Ascii("<contextMenus>").Text(result).Ascii("</contextMenus>");
}

WideStr GenerateCustomUi(CustomUI& model, const QivGuiBase::Directory& data, const CustomUiInputs& inputs, uint32_t t,
                         uint32_t p) {
  // Lookup has to succeed before Initialize is called for the same pair. An empty result tells the
  // caller that there is no user interface for this type and position.
  if (!model.Lookup(data, inputs.typeIds, inputs.posIds, t, p)) {
    GenTrace(1, FmtArgs("| OX |           |no user interface configuration for type %u/%u|", t, p));
    return WideStr();
  }
  GenTrace(1, FmtArgs("| OX |           |generating user interface for type %u/%u|", t, p));
  model.Initialize(t, p);
  const AnsiStr branding = inputs.configKey.Read(AnsiStr(), AnsiStr(kBrandingValue), AnsiStr());
  if (branding.GetLen() != 0 && inputs.images != nullptr) inputs.images->AddRequest(branding, WideStr(kBrandingValue));
  UiText out(inputs.ceiling);
  out.Ascii("<customUI xmlns='");
  const std::u16string ns(CustomUiNamespace(inputs.version));
  out.Wide(ns.data(), ns.size()).Ascii("' onLoad='OnLoad'>");
  GenerateRibbon(model, inputs, t, p, out);
  // The backstage callback is optional; its text is inserted as it stands, without escaping, so it
  // must already be markup.
  if (inputs.backstage) out.Wide(inputs.backstage(inputs.version, t));
  GenerateContextMenus(model, inputs, t, p, out);
  out.Ascii("</customUI>");
  // One check at the end is enough because a failure sticks. A document that is too long is
  // returned as empty, not cut short.
  if (out.Failed()) {
    GenTrace(4, FmtArgs("| OX |           |user interface for type %u/%u too long|", t, p));
    return WideStr();
  }
  return out.ToWide();
}

// ---- menus ----

WideStr GenerateMenu(const RibbonControl& control, const CustomUiInputs& inputs, const AnsiStr& id) {
  // The answer to GetContent is a document of its own, so the menu element has to repeat the
  // namespace.
  UiText out(inputs.ceiling);
  const std::u16string ns(CustomUiNamespace(inputs.version));
  out.Ascii("<menu xmlns='").Wide(ns.data(), ns.size()).Ascii("'>");
  switch (control.type) {
    case 31:
    case 32: {
      static const std::vector<RibbonFieldGroup> kNone;
      GenerateFieldMenu(inputs.fieldGroups != nullptr ? *inputs.fieldGroups : kNone, inputs.categorySources, out);
      break;
    }
    case 33:
    case 34:
    case 35: GenerateContextList(id, out); break;
    case 63:
    case 64: {
      static const std::vector<ModificationProblem> kNone;
      GenerateProblemMenu(inputs.problems != nullptr ? *inputs.problems : kNone, id, out);
      break;
    }
    default: {
      // Menus of the remaining kinds list the controls from their configuration; the id of the
      // opened menu becomes the parent part of the children's ids.
      QivGuiBase::Array<QivGuiBase::Val> children = control.controls;
      for (unsigned i = 0; i < children.GetCount(); ++i) {
        const QivGuiBase::Val& v = children.Get(static_cast<int>(i));
        const RibbonControl child(v.GetType() == QivGuiBase::VAL_DIC ? v.GetDic() : QivGuiBase::KVMap());
        GenerateSub(child, inputs, id, i, out);
      }
    }
  }
  out.Ascii("</menu>");
  return out.Failed() ? WideStr() : out.ToWide();
}

void GenerateFieldMenu(const std::vector<RibbonFieldGroup>& groups, const AnsiStr& categorySources, UiText& out) {
  uint32_t number = 0;
  bool leafWritten = false;
  // Starts at caption offset 0, depth 0 and number 0, so the menu ids count entries of groups from
  // zero.
  FieldMenus(groups, 0, groups.size(), 0, 0, number, leafWritten, out);
  if (categorySources.GetLen() == 0) return;
  // The separator is written only when there are field menus above it to set apart from the
  // button.
  if (leafWritten) out.Ascii("<menuSeparator id='Sfields'/>");
  out.Ascii("<button id='Bfields' label='").XmlLabel(CX::GetText(585, AnsiStr("Define Fields")));
  out.Ascii("' getEnabled='GetEnabled' onAction='OnAction'/>");
}

void GenerateContextList(const AnsiStr& parent, UiText& out) {
  const QivGuiBase::Registry root(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
  const unsigned domains = root.GetKeyCount();
  uint32_t domainNumber = 0;
  for (unsigned d = 0; d < domains; ++d) {
    const AnsiStr domainKey = root.GetKey(d);
    // Domain keys are recognised by a leading bracket; other keys at this level are ignored, as
    // are domains without an address or a name.
    if (domainKey.GetLen() == 0 || domainKey.GetStr()[0] != '[') continue;
    const AnsiStr href = root.Read(domainKey, AnsiStr("DomainHref"), AnsiStr());
    const AnsiStr name = root.Read(domainKey, AnsiStr("DomainName"), AnsiStr());
    if (href.GetLen() == 0 || name.GetLen() == 0) continue;
    // Counts the accepted domains from 1, including those that turn out to have no usable user, so
    // the numbers in the ids can have gaps.
    ++domainNumber;
    QivGuiBase::Registry domain(root);
    domain.Append(domainKey);
    // Collected first because the separator with the domain's name must come above its users and
    // is wanted only if there are any.
    UiText buttons(out.Ceiling());
    uint32_t userNumber = 0;
    const unsigned users = domain.GetKeyCount();
    for (unsigned u = 0; u < users; ++u) {
      const AnsiStr userKey = domain.GetKey(u);
      const AnsiStr userId = domain.Read(userKey, AnsiStr("UserId"), AnsiStr());
      const AnsiStr userName = domain.Read(userKey, AnsiStr("UserName"), AnsiStr());
      if (userId.GetLen() == 0 || userName.GetLen() == 0) continue;
      ++userNumber;
      // Address and user id are quoted one by one, so the place where one ends and the other
      // begins is still visible in the joined tag.
      AnsiStr tag = QivGuiBase::ExtendedQuote(href);
      tag += QivGuiBase::ExtendedQuote(userId);
      buttons.Ascii("<button id='u-").Number(domainNumber).Ascii("-").Number(userNumber).Ascii(".").Xml(parent);
      buttons.Ascii("' tag='").Xml(tag).Ascii("' label='").XmlLabel(userName).Ascii("' onAction='OnAction'/>");
    }
    if (buttons.Empty()) continue;
    GenTrace(2, FmtArgs("| OX |           %ls", buttons.ToWide().GetStr()));
    out.Ascii("<menuSeparator id='s-").Number(domainNumber).Ascii(".").Xml(parent).Ascii("' title='").Xml(name);
    out.Ascii("'/>").Text(buttons);
  }
}

void GenerateProblemMenu(const std::vector<ModificationProblem>& problems, const AnsiStr& parent, UiText& out) {
  // Marks the problems already written under an earlier one with the same key. Keys appear in the
  // order of their first problem: for keys A, B, A the output is s-0, p-0, p-2, then s-1, p-1.
  std::vector<bool> seen(problems.size(), false);
  for (size_t i = 0; i < problems.size(); ++i) {
    if (seen[i]) continue;
    bool first = true;
    for (size_t j = i; j < problems.size(); ++j) {
      const ModificationProblem& problem = problems[j];
      if (!(problem.key == problems[i].key)) continue;
      seen[j] = true;
      if (first) {
        out.Ascii("<menuSeparator id='s-").Number(j).Ascii(".").Xml(parent).Ascii("' title='").Xml(problem.key);
        out.Ascii("'/>");
        first = false;
      }
      // The ids use the position in problems, while the tag carries the texts themselves. The
      // causes go last and unquoted, so they have to stay at the end of the tag.
      AnsiStr tag = QivGuiBase::ExtendedQuote(problem.key);
      tag += QivGuiBase::ExtendedQuote(problem.title);
      tag += QivGuiBase::ExtendedQuote(problem.text);
      tag += QivGuiBase::ExtendedQuote(problem.causesLabel);
      tag += problem.causes;
      out.Ascii("<button id = 'p-").Number(j).Ascii(".").Xml(parent).Ascii("' tag='").Xml(tag).Ascii("' label='");
      out.XmlLabel(problem.title).Ascii("' screentip='").Xml(problem.title).Ascii("' supertip='").Xml(problem.text);
      out.Ascii("' imageMso='Help' onAction='OnAction'/>");
    }
  }
}

}  // namespace OxAddIn
