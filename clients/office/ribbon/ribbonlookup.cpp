// Where the ribbon's sites and slot files are: below the ribbon data directory, "tpco" (object
// family, by type identifier) and "tpce" (external family, by position identifier), then one
// directory per site ("after.", "addto.", "items." and the site's name), then one file per slot.
#include <cstring>

#include "clients/office/calls/oxtrace.h"
#include "clients/office/ribbon/customui.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

// The values index the first dimension of typeSources and the local size and source arrays in
// LookupTPCO, so their order decides which file a stored source stands for: 0 open, 1 the tracked
// object, 2 its locked copy, 3 its read-only copy.
enum TypeSlot { kSlotP, kSlotB, kSlotL, kSlotT };
// The same for posSources and LookupTPCE: 0 external, 1 editmode, 2 readonly.
enum PosSlot { kSlotX, kSlotE, kSlotR };

// An object reference names slot files only when it is one plain file name: a separator, a parent
// step or a NUL could take the probe outside the site's directory.
bool IsProbeableReference(const AnsiStr& reference) {
  // An empty reference would otherwise probe a file named just ".json".
  if (reference.GetLen() == 0) return false;
  // strlen stops at the first NUL, so the three characters a, NUL, b give 1 against a length of 3
  // and are refused. Past this check the C string searches below see the whole text.
  if (std::strlen(reference.GetStr()) != reference.GetLen()) return false;
  const char* text = reference.GetStr();
  return std::strchr(text, '/') == nullptr && std::strchr(text, '\\') == nullptr && std::strstr(text, "..") == nullptr;
}

// The slot file's size when it exists (its path then becomes the source), else 0 with the source
// left as it was.
long long ProbeSlot(const QivGuiBase::Directory& site, const AnsiStr& name, AnsiStr& source) {
  const QivGuiBase::File file(site, name + ".json");
  if (!file.ExistsAsFile()) return 0;
  // The source is set even for a file of 0 bytes. Callers therefore go by the size: a later name
  // that exists overwrites the source, and a slot still at 0 is cleared at the end.
  source = file.GetName();
  return file.GetSize();
}

AnsiStr DecimalId(const std::vector<int64_t>& ids, uint32_t index) {
  // The index is not checked here; both callers compare it with ids.size() first.
  return QivGuiBase::FmtArgs("%lld", static_cast<long long>(ids[index]));
}

void AddSiteName(std::vector<AnsiStr>& names, const AnsiStr& name) {
  for (const AnsiStr& known : names)
    if (known == name) return;
  names.push_back(name);
}

}  // namespace

bool CustomUI::HasSite(const std::vector<CustomUISite>& sites, const AnsiStr& siteName) const {
  for (const CustomUISite& site : sites)
    if (site.GetSiteName() == siteName) return true;
  return false;
}

// Site names are collected from both families before any site is made, then each site, new or from
// an earlier call, has its slots probed for t and p. True means at least one slot file with
// content was found. Sites are only added here, never dropped.
bool CustomUI::Lookup(const QivGuiBase::Directory& data, const std::vector<int64_t>& typeIds,
                      const std::vector<int64_t>& posIds, uint32_t t, uint32_t p) {
  if (!data.IsValid()) return false;
  const QivGuiBase::Directory objects(data, AnsiStr("tpco"));
  const QivGuiBase::Directory externals(data, AnsiStr("tpce"));
  std::vector<AnsiStr> after;
  std::vector<AnsiStr> addto;
  std::vector<AnsiStr> items;
  // Both calls fill the same three lists, so a site that has a directory below each family is
  // created once and holds the slots of both.
  LookupControlSites(after, addto, items, objects, typeIds, typeCount, t);
  LookupControlSites(after, addto, items, externals, posIds, posCount, p);
  AddSites(afterSites, after, objects, externals, CustomUISite::kAfter);
  AddSites(addtoSites, addto, objects, externals, CustomUISite::kAddto);
  AddSites(itemsSites, items, objects, externals, CustomUISite::kItems);
  bool found = false;
  // There is no early exit, because each site has to refresh its sources even after one has been
  // found.
  for (std::vector<CustomUISite>* sites : {&afterSites, &addtoSites, &itemsSites})
    for (CustomUISite& site : *sites)
      if (site.Lookup(objects, externals, typeIds, posIds, t, p)) found = true;
  return found;
}

void CustomUI::LookupControlSites(std::vector<AnsiStr>& after, std::vector<AnsiStr>& addto,
                                  std::vector<AnsiStr>& items, const QivGuiBase::Directory& family,
                                  const std::vector<int64_t>& ids, uint32_t count, uint32_t index) {
  // Both bounds are needed: count is what the model uses, ids is what the caller passed. With a
  // count of 0 the family is skipped although ids may hold an entry.
  if (index >= count || index >= ids.size()) return;
  const QivGuiBase::Directory identifier(family, DecimalId(ids, index));
  if (!identifier.Exists()) return;
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> entries;
  if (!identifier.GetContent(entries)) return;
  for (unsigned i = 0; i < entries.GetCount(); ++i) {
    const QivGuiBase::DirectoryEntry::Data& entry = entries[static_cast<int>(i)];
    if (!entry.isDirectory) continue;
    const char* name = entry.name.GetStr();
    const char* dot = std::strchr(name, '.');
    // The split is at the first dot: "after.TabInsert" gives "after" and "TabInsert", "items.a.b"
    // gives "items" and "a.b". Without a dot the whole name is the word and the rest is empty.
    const AnsiStr word = dot == nullptr ? entry.name : AnsiStr(name, static_cast<unsigned>(dot - name));
    if (word.GetLen() == 0) continue;
    const AnsiStr rest(dot == nullptr ? "" : dot + 1);
    std::vector<AnsiStr>* names = nullptr;
    const std::vector<CustomUISite>* sites = nullptr;
    if (word == "after") {
      names = &after;
      sites = &afterSites;
    } else if (word == "addto") {
      names = &addto;
      sites = &addtoSites;
    } else if (word == "items") {
      names = &items;
      sites = &itemsSites;
    } else {
      OxTrace(1, QivGuiBase::FmtArgs("| OX |           |site type ignored|%s|", word.GetStr()));
      continue;
    }
    // A bare "after" or "after." names no site.
    if (rest.GetLen() == 0) continue;
    // A name whose site answers to less than the name (a further "@" part, say) is known by the
    // directory it came from, so a later lookup never adds that site a second time.
    bool known = HasSite(*sites, rest);
    for (const CustomUISite& site : *sites) known = known || site.origin == rest;
    if (!known) AddSiteName(*names, rest);
  }
}

void CustomUI::AddSites(std::vector<CustomUISite>& sites, const std::vector<AnsiStr>& names,
                        const QivGuiBase::Directory& typeDir, const QivGuiBase::Directory& posDir,
                        CustomUISite::SiteType siteType) {
  for (const AnsiStr& name : names) {
    sites.emplace_back();
    sites.back().InitWith(name, siteType, typeCount, posCount, typeDir, posDir, tabSets);
    sites.back().origin = name;
  }
}

bool CustomUISite::Lookup(const QivGuiBase::Directory& typeDir, const QivGuiBase::Directory& posDir,
                          const std::vector<int64_t>& typeIds, const std::vector<int64_t>& posIds, uint32_t t,
                          uint32_t p) {
  // Kept in the site because LookupForDocument takes no directories and works from these two
  // fields.
  typeDirectory = typeDir;
  posDirectory = posDir;
  bool found = false;
  // With all flags on and no reference, each slot is probed under its fixed names only. The names
  // of a particular document come in through LookupForDocument.
  if (typeDirectory.IsValid() && t < typeCount && LookupTPCO(typeIds, t, true, true, true, AnsiStr())) found = true;
  if (posDirectory.IsValid() && p < posCount && LookupTPCE(posIds, p, true, true, true, true)) found = true;
  return found;
}

QivGuiBase::Directory CustomUISite::GetSiteDirectory(const QivGuiBase::Directory& family,
                                                     const std::vector<int64_t>& ids, uint32_t index) const {
  // An index past the identifiers gives a default-constructed Directory, which is why callers test
  // IsValid before Exists.
  if (index >= ids.size()) return QivGuiBase::Directory();
  return QivGuiBase::Directory(QivGuiBase::Directory(family, DecimalId(ids, index)), GetDirectoryName());
}

// Rebuilds column t of typeSources from the files present now. Nothing is carried over from an
// earlier lookup: a slot that is not probed, is missing or is empty ends up cleared.
bool CustomUISite::LookupTPCO(const std::vector<int64_t>& typeIds, uint32_t t, bool locked, bool readonly,
                              bool tracked, const AnsiStr& reference) {
  if (t >= kTypeCapacity) return false;
  long long sizes[kTypeSlots] = {0, 0, 0, 0};
  AnsiStr sources[kTypeSlots];
  // Probing works on copies, and the stored sources are replaced only in the final loop.
  for (uint32_t slot = 0; slot < kTypeSlots; ++slot) sources[slot] = typeSources[slot][t];
  const QivGuiBase::Directory site = GetSiteDirectory(typeDirectory, typeIds, t);
  if (site.IsValid() && site.Exists()) {
    const bool named = IsProbeableReference(reference);
    sizes[kSlotP] = ProbeSlot(site, AnsiStr("open"), sources[kSlotP]);
    if (tracked) {
      // The first file with content wins. For reference "X" the order is X.json, tracked.json,
      // object.json, and a file of 0 bytes falls through to the next name.
      if (named) sizes[kSlotB] = ProbeSlot(site, reference, sources[kSlotB]);
      if (sizes[kSlotB] == 0) sizes[kSlotB] = ProbeSlot(site, AnsiStr("tracked"), sources[kSlotB]);
      if (sizes[kSlotB] == 0) sizes[kSlotB] = ProbeSlot(site, AnsiStr("object"), sources[kSlotB]);
    }
    // The locked and read-only copies are copies of a tracked object: an untracked document keeps
    // only its open slot.
    if (tracked && locked) {
      if (named) sizes[kSlotL] = ProbeSlot(site, reference + ".locked", sources[kSlotL]);
      if (sizes[kSlotL] == 0) sizes[kSlotL] = ProbeSlot(site, AnsiStr("locked"), sources[kSlotL]);
    }
    if (tracked && readonly) {
      if (named) sizes[kSlotT] = ProbeSlot(site, reference + ".readonly", sources[kSlotT]);
      if (sizes[kSlotT] == 0) sizes[kSlotT] = ProbeSlot(site, AnsiStr("readonly"), sources[kSlotT]);
    }
    OxTrace(2, QivGuiBase::FmtArgs("| OX |    %02u/-- [%s][%s] %04lld/%04lld/%04lld/%04lld json bytes in [%s]",
                                   static_cast<unsigned>(t), id.GetStr(), tabSet.GetStr(), sizes[kSlotP],
                                   sizes[kSlotB], sizes[kSlotL], sizes[kSlotT], site.GetName().GetStr()));
  }
  bool found = false;
  for (uint32_t slot = 0; slot < kTypeSlots; ++slot) {
    // This also runs when the site directory does not exist; all sizes are then 0 and all four
    // sources are emptied.
    typeSources[slot][t] = sizes[slot] >= 1 ? sources[slot] : AnsiStr();
    found = found || sizes[slot] >= 1;
  }
  return found;
}

bool CustomUISite::LookupTPCE(const std::vector<int64_t>& posIds, uint32_t p, bool editmode, bool readonly, bool all,
                              bool external) {
  // Must come before the copy below, which already indexes posSources with p.
  if (p >= kPosCapacity) return false;
  long long sizes[kPosSlots] = {0, 0, 0};
  AnsiStr sources[kPosSlots];
  for (uint32_t slot = 0; slot < kPosSlots; ++slot) sources[slot] = posSources[slot][p];
  const QivGuiBase::Directory site = GetSiteDirectory(posDirectory, posIds, p);
  // Without external nothing is probed, so the loop at the end clears all three slots of this
  // position.
  if (external && site.IsValid() && site.Exists()) {
    sizes[kSlotX] = ProbeSlot(site, AnsiStr("external"), sources[kSlotX]);
    // The flag all overrides editmode and readonly, so that Lookup can fill each slot before a
    // document's state is known.
    if (editmode || all) sizes[kSlotE] = ProbeSlot(site, AnsiStr("editmode"), sources[kSlotE]);
    if (readonly || all) sizes[kSlotR] = ProbeSlot(site, AnsiStr("readonly"), sources[kSlotR]);
    OxTrace(2, QivGuiBase::FmtArgs("| OX |    --/%02u [%s][%s] ----/%04lld/%04lld/%04lld json bytes in [%s]",
                                   static_cast<unsigned>(p), id.GetStr(), tabSet.GetStr(), sizes[kSlotX],
                                   sizes[kSlotE], sizes[kSlotR], site.GetName().GetStr()));
  }
  bool found = false;
  for (uint32_t slot = 0; slot < kPosSlots; ++slot) {
    posSources[slot][p] = sizes[slot] >= 1 ? sources[slot] : AnsiStr();
    found = found || sizes[slot] >= 1;
  }
  return found;
}

// Narrows the slots to one document's state, for each type and position the site has. The loops go
// on after a hit, since an index left out would keep the sources of the document before.
bool CustomUISite::LookupForDocument(const std::vector<int64_t>& typeIds, const std::vector<int64_t>& posIds,
                                     bool locked, bool readonly, bool tracked, const AnsiStr& reference,
                                     bool external) {
  bool found = false;
  if (typeDirectory.IsValid())
    for (uint32_t t = 0; t < typeCount && t < kTypeCapacity; ++t)
      if (LookupTPCO(typeIds, t, locked, readonly, tracked, reference)) found = true;
  if (posDirectory.IsValid())
    for (uint32_t p = 0; p < posCount && p < kPosCapacity; ++p)
      if (LookupTPCE(posIds, p, locked, readonly, false, external)) found = true;
  return found;
}

}  // namespace OxAddIn
