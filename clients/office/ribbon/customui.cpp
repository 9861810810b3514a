/*
 * Turns the JSON slot files of the ribbon configuration into groups and controls and finds them
 * again by the ids the ribbon uses. Each site holds source paths and groups in parallel arrays
 * indexed by slot and by type or position; an empty path marks a slot that is not in use.
 * Initialize builds the groups, and Update later refreshes them in place without changing the
 * number of controls, so ids handed out earlier keep their meaning. The id methods of CustomUI
 * choose the site and pass the rest of the id to CustomUISite.
 */
#include "clients/office/ribbon/customui.h"

#include <cctype>
#include <cstring>

#include "clients/office/calls/oxtrace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/escape.h"

namespace OxAddIn {

namespace {

using KroBase::DictionaryMemberDesc;
using KroBase::MEMBER_ARRAY;
using KroBase::MEMBER_FIRST;
using KroBase::MEMBER_OPTIONAL;
using KroBase::WellknownDic;
using QivGuiBase::Val;

// A list may be absent; ListOf then gives an empty one.
constexpr uint64_t kListMember = MEMBER_ARRAY | MEMBER_OPTIONAL;

// The row with a null name closes the table; the accessors below hand out bare pointers without a
// length.
const DictionaryMemberDesc kRootMembers[] = {{"result", MEMBER_FIRST | MEMBER_OPTIONAL, QivGuiBase::VAL_DIC},
                                             {nullptr, 0, QivGuiBase::VAL_NIL}};

// The enumerators are indexes into kGroupMembers, so both lists must keep the same order; a row
// added to one alone would shift the values read after it.
enum GroupMember { kGroupEnabledContexts, kGroupTitle, kGroupLabel, kGroupBefore, kGroupAfter, kGroupControls };
const DictionaryMemberDesc kGroupMembers[] = {{"enabledcontexts", MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
                                              {"title", 0, QivGuiBase::VAL_STR},
                                              {"label", 0, QivGuiBase::VAL_STR},
                                              {"before", MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
                                              {"after", MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
                                              {"controls", kListMember, QivGuiBase::VAL_DIC},
                                              {nullptr, 0, QivGuiBase::VAL_NIL}};

// Indexes into kControlMembers, in the same order as its rows.
enum ControlMember {
  kControlWsid,
  kControlType,
  kControlVisible,
  kControlVisibleIf,
  kControlEnabled,
  kControlEnabledIf,
  kControlEnabledBy,
  kControlSymbol,
  kControlLabel,
  kControlScreentip,
  kControlSupertip,
  kControlDecoration,
  kControlTag,
  kControlVapp,
  kControlAppMode,
  kControlProlog,
  kControlControls,
};
const DictionaryMemberDesc kControlMembers[] = {{"wsid", MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
                                                {"type", 0, QivGuiBase::VAL_INT},
                                                {"visible", MEMBER_OPTIONAL, QivGuiBase::VAL_BOOL},
                                                {"visibleif", MEMBER_OPTIONAL, QivGuiBase::VAL_INT},
                                                {"enabled", MEMBER_OPTIONAL, QivGuiBase::VAL_BOOL},
                                                {"enabledif", MEMBER_OPTIONAL, QivGuiBase::VAL_INT},
                                                {"enabledby", MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
                                                {"symbol", MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
                                                {"label", MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
                                                {"screentip", MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
                                                {"supertip", MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
                                                {"decoration", kListMember, QivGuiBase::VAL_INT},
                                                {"tag", MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
                                                {"vapp", MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
                                                {"appmode", MEMBER_OPTIONAL, QivGuiBase::VAL_INT},
                                                {"prolog", kListMember, QivGuiBase::VAL_INT},
                                                {"controls", kListMember, QivGuiBase::VAL_DIC},
                                                {nullptr, 0, QivGuiBase::VAL_NIL}};

// The member at a table index, read as the field's type; what is missing or of another type is
// false, 0, empty.
const Val& MemberOf(const WellknownDic& dic, int index) {
  // Static, so that the reference returned for a missing member stays valid after the call.
  static const Val kNone;
  // The cast turns a negative index into a very large one, so a single comparison covers both
  // ends.
  if (static_cast<unsigned>(index) >= dic.values.GetCount()) return kNone;
  return const_cast<WellknownDic&>(dic).values[index];
}
AnsiStr TextOf(const WellknownDic& dic, int index) {
  const Val& v = MemberOf(dic, index);
  return v.GetType() == QivGuiBase::VAL_STR ? v.GetStr() : AnsiStr();
}
int64_t NumberOf(const WellknownDic& dic, int index) {
  const Val& v = MemberOf(dic, index);
  return v.GetType() == QivGuiBase::VAL_INT ? v.GetInt() : 0;
}
bool FlagOf(const WellknownDic& dic, int index) {
  const Val& v = MemberOf(dic, index);
  return v.GetType() == QivGuiBase::VAL_BOOL && v.GetBool();
}
QivGuiBase::Array<Val> ListOf(const WellknownDic& dic, int index) {
  const Val& v = MemberOf(dic, index);
  return v.GetType() == QivGuiBase::VAL_VEC ? v.GetVec() : QivGuiBase::Array<Val>();
}

// The element's dictionary, an empty one for anything else (and beyond the list).
QivGuiBase::KVMap DictionaryAt(QivGuiBase::Array<Val>& list, unsigned index) {
  // An index beyond the list is expected here: RibbonGroup::Update asks for as many elements as it
  // has controls, even when the file now lists fewer.
  if (index >= list.GetCount()) return QivGuiBase::KVMap();
  const Val& v = list[static_cast<int>(index)];
  return v.GetType() == QivGuiBase::VAL_DIC ? v.GetDic() : QivGuiBase::KVMap();
}

// A slot file's group dictionary: its "result" dictionary, else an empty one. A file that is
// missing, unreadable or no JSON gives the empty one too (the dictionary traces the source's error).
QivGuiBase::KVMap ReadSlotFile(const AnsiStr& path) {
  // Braces are needed: with parentheses the line would declare a function named text that takes a
  // parameter named path.
  const KroBase::StrSource text{QivGuiBase::File(path)};
  const KroBase::ValSource json(text);
  const WellknownDic root(json, kRootMembers);
  const Val& result = MemberOf(root, 0);
  return result.GetType() == QivGuiBase::VAL_DIC ? result.GetDic() : QivGuiBase::KVMap();
}

void TraceParse(const AnsiStr& path) { OxTrace(2, QivGuiBase::FmtArgs("| OX |      parse|%s|", path.GetStr())); }

// For the first load of a slot: the controls are rebuilt from the file, their number and types
// included.
void InitializeGroupFrom(RibbonGroup& group, const AnsiStr& path) {
  TraceParse(path);
  const WellknownDic dic(ReadSlotFile(path), kGroupMembers);
  group.Initialize(dic);
}

// For a later reload: the file is read anew, but its values go into the controls that already
// exist.
void UpdateGroupFrom(RibbonGroup& group, const AnsiStr& path) {
  TraceParse(path);
  const WellknownDic dic(ReadSlotFile(path), kGroupMembers);
  group.Update(dic);
}

// Decimal digits right at text (at most 10, reading stops before an eleventh), as an unsigned 32-bit
// number; false when there is none or it does not fit. Identifiers never carry signs, blanks or "0x".
bool ReadIdNumber(const char* text, const char** end, unsigned& value) {
  // The cast matters because isdigit is undefined for negative values, which a plain char above
  // 127 may have.
  if (text == nullptr || !std::isdigit(static_cast<unsigned char>(*text))) return false;
  // Ten digits reach 9999999999, which needs more than 32 bits, so the sum is kept in 64 and
  // checked afterwards.
  uint64_t number = 0;
  int digits = 0;
  while (digits < 10 && std::isdigit(static_cast<unsigned char>(text[digits]))) {
    number = number * 10 + static_cast<unsigned>(text[digits] - '0');
    ++digits;
  }
  // 4294967295 is still accepted and 4294967296 is refused. On refusal neither value nor end is
  // written.
  if (number > 0xFFFFFFFFull) return false;
  value = static_cast<unsigned>(number);
  // Points at the first character not read. For eleven digits that is the last digit, so a caller
  // that expects a dot or the end there refuses the id.
  if (end != nullptr) *end = text + digits;
  return true;
}

// The place of a letter is its slot index in typeSources and typeGroups, and likewise below for
// the position arrays. No letter occurs in both lists, so the letter alone decides the family.
const char kTypeLetters[kTypeSlots] = {'P', 'B', 'L', 'T'};
const char kPosLetters[kPosSlots] = {'X', 'E', 'R'};

int SlotOf(const char* letters, uint32_t count, char letter) {
  for (uint32_t i = 0; i < count; ++i)
    if (letters[i] == letter) return static_cast<int>(i);
  return -1;
}

}  // namespace

const DictionaryMemberDesc* RibbonRootMembers() { return kRootMembers; }
const DictionaryMemberDesc* RibbonGroupMembers() { return kGroupMembers; }
const DictionaryMemberDesc* RibbonControlMembers() { return kControlMembers; }

// ---- controls and groups ----

void RibbonControlTag::Load(const WellknownDic& dic) {
  // Copies the values a command needs, so that CollectSites can hand out tags without the controls
  // they came from.
  tag = TextOf(dic, kControlTag);
  vapp = TextOf(dic, kControlVapp);
  prolog = ListOf(dic, kControlProlog);
  appmode = NumberOf(dic, kControlAppMode);
  label = TextOf(dic, kControlLabel);
}

RibbonControl::RibbonControl(const QivGuiBase::KVMap& dictionary) {
  const WellknownDic dic(dictionary, kControlMembers);
  Initialize(dic);
}

// The wsid and the type are read here and not in Update, so a reload cannot turn a control into
// another kind.
void RibbonControl::Initialize(const WellknownDic& dic) {
  wsid = TextOf(dic, kControlWsid);
  type = NumberOf(dic, kControlType);
  // Comes last because Update decides on visibility by the type set above.
  Update(dic);
}

// Refreshes everything except wsid and type. Missing flags read as false, so a control whose
// dictionary lacks "visible" is hidden, and so is one that has dropped out of the file.
void RibbonControl::Update(const WellknownDic& dic) {
  tag.Load(dic);
  visible = FlagOf(dic, kControlVisible);
  visibleif = NumberOf(dic, kControlVisibleIf);
  enabled = FlagOf(dic, kControlEnabled);
  enabledif = NumberOf(dic, kControlEnabledIf);
  enabledby = TextOf(dic, kControlEnabledBy);
  symbol = TextOf(dic, kControlSymbol);
  label = WideStr(TextOf(dic, kControlLabel));
  screentip = WideStr(TextOf(dic, kControlScreentip));
  supertip = WideStr(TextOf(dic, kControlSupertip));
  decoration = ListOf(dic, kControlDecoration);
  controls = ListOf(dic, kControlControls);
  // Errors found while matching the dictionary against the table are shown to the user: they
  // replace both tips, whatever the file says.
  const unsigned problems = dic.errors.GetCount();
  if (problems != 0) {
    screentip = WideStr(AnsiStr("Internal Configuration Error"));
    AnsiStr all;
    for (unsigned i = 0; i < problems; ++i) {
      // The separator is already an XML character reference for two carriage returns and must not
      // be escaped again, while each message is. Two errors A and B give "A&#xD;&#xD;B".
      if (i != 0) all += "&#xD;&#xD;";
      all += QivGuiBase::EscapeXML(const_cast<WellknownDic&>(dic).errors[static_cast<int>(i)]);
    }
    supertip = WideStr(all);
  }
  // Can only hide, never show. The two hook kinds are not meant to appear, yet CollectSites still
  // finds them, as it does not look at this flag; a menu without entries would have nothing to
  // open.
  if (visible) {
    if (type == kKindSendHook || type == kKindModuleHook) visible = false;
    if ((type == kKindMenu || type == kKindDynamicMenu) && controls.GetCount() == 0) visible = false;
  }
}

// Builds the group from scratch. The two placement names are read here alone, so a reload does not
// move the group.
void RibbonGroup::Initialize(const WellknownDic& dic) {
  title = WideStr(TextOf(dic, kGroupTitle));
  label = WideStr(TextOf(dic, kGroupLabel));
  before = WideStr(QivGuiBase::EscapeXML(TextOf(dic, kGroupBefore)));
  after = WideStr(QivGuiBase::EscapeXML(TextOf(dic, kGroupAfter)));
  controls.clear();
  QivGuiBase::Array<Val> list = ListOf(dic, kGroupControls);
  controls.reserve(list.GetCount());
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    // The element is created even when the list holds something other than a dictionary. It then
    // stays blank and hidden, and the controls after it keep their numbers.
    controls.emplace_back();
    const WellknownDic element(DictionaryAt(list, i), kControlMembers);
    controls.back().Initialize(element);
  }
}

// Keeps the number and order of the controls, since ids carry a control's place in the group. With
// three controls and a file that now lists two, the third is updated from an empty dictionary and
// hidden; a fourth entry in the file is ignored until the next Initialize.
void RibbonGroup::Update(const WellknownDic& dic) {
  title = WideStr(TextOf(dic, kGroupTitle));
  label = WideStr(TextOf(dic, kGroupLabel));
  QivGuiBase::Array<Val> list = ListOf(dic, kGroupControls);
  for (unsigned i = 0; i < controls.size(); ++i) {
    const WellknownDic element(DictionaryAt(list, i), kControlMembers);
    controls[i].Update(element);
  }
}

// ---- sites ----

void CustomUISite::InitWith(const AnsiStr& name, SiteType siteType, uint32_t types, uint32_t positions,
                            const QivGuiBase::Directory& typeDir, const QivGuiBase::Directory& posDir,
                            std::vector<AnsiStr>& tabSets) {
  // Splits a name at "@". For an addto site "TabX@Set@more" gives the id "TabX" and the tab set
  // "Set"; the rest is dropped. "TabX@" has no tab set and stays a plain addto site.
  const char* text = name.GetStr();
  const char* at = std::strchr(text, '@');
  id = at == nullptr ? name : AnsiStr(text, static_cast<unsigned>(at - text));
  type = siteType;
  tabSet = AnsiStr();
  if (id.GetLen() == 0) {
    // A name without an id cannot be added to a tab, so it becomes an after site whatever was
    // asked for.
    type = kAfter;
  } else if (siteType == kAddto && at != nullptr) {
    const char* second = at + 1;
    const char* next = std::strchr(second, '@');
    const AnsiStr piece = next == nullptr ? AnsiStr(second) : AnsiStr(second, static_cast<unsigned>(next - second));
    if (piece.GetLen() != 0) {
      type = kAddtoTabSet;
      tabSet = piece;
      // The list is shared by the sites that are set up with it, so a tab set named by several of
      // them is entered once.
      bool known = false;
      for (const AnsiStr& set : tabSets) known = known || set == piece;
      if (!known) tabSets.push_back(piece);
    }
  }
  typeCount = types;
  posCount = positions;
  typeDirectory = typeDir;
  posDirectory = posDir;
  OxTrace(1, QivGuiBase::FmtArgs("| OX |       site|%s|%s|, %u object contexts, %u external contexts", id.GetStr(),
                                 tabSet.GetStr(), static_cast<unsigned>(typeCount), static_cast<unsigned>(posCount)));
}

// Loads the groups for one type index and one position index. The two are checked separately: an
// index at or past its count skips that family, so a caller can load just the other.
void CustomUISite::Initialize(uint32_t t, uint32_t p) {
  OxTrace(1, QivGuiBase::FmtArgs("| OX |    %02u/%02u [%s][%s]", static_cast<unsigned>(t), static_cast<unsigned>(p),
                                 id.GetStr(), tabSet.GetStr()));
  if (t < typeCount && t < kTypeCapacity) {
    for (uint32_t slot = 0; slot < kTypeSlots; ++slot)
      if (typeSources[slot][t].GetLen() != 0) InitializeGroupFrom(typeGroups[slot][t], typeSources[slot][t]);
  }
  if (p < posCount && p < kPosCapacity) {
    for (uint32_t slot = 0; slot < kPosSlots; ++slot)
      if (posSources[slot][p].GetLen() != 0) InitializeGroupFrom(posGroups[slot][p], posSources[slot][p]);
  }
}

// Reloads the slots for all indexes at once, unlike Initialize. The loops stop at the capacity
// too, because the counts come from outside and the arrays are fixed.
void CustomUISite::Update() {
  for (uint32_t t = 0; t < typeCount && t < kTypeCapacity; ++t)
    for (uint32_t slot = 0; slot < kTypeSlots; ++slot)
      if (typeSources[slot][t].GetLen() != 0) UpdateGroupFrom(typeGroups[slot][t], typeSources[slot][t]);
  for (uint32_t p = 0; p < posCount && p < kPosCapacity; ++p)
    for (uint32_t slot = 0; slot < kPosSlots; ++slot)
      if (posSources[slot][p].GetLen() != 0) UpdateGroupFrom(posGroups[slot][p], posSources[slot][p]);
}

// Reads a slot letter and an index: "P3.2" gives index 3, leaves tail at ".2" and sets both flags,
// as P is the first type slot. "E0" is a position slot and leaves both flags false. The result is
// null when the slot has no source, though index, tail and flags are then filled in.
RibbonGroup* CustomUISite::ParseId(const char* text, const char** tail, uint32_t& index, bool& objectFamily,
                                   bool& openSlot) {
  if (tail != nullptr) *tail = nullptr;
  index = 0;
  objectFamily = false;
  openSlot = false;
  if (text == nullptr || text[0] == 0) return nullptr;
  unsigned n = 0;
  const char* end = nullptr;
  // Reading from text + 1 is within bounds, since the first character was found not to be the
  // terminator.
  if (!ReadIdNumber(text + 1, &end, n)) return nullptr;
  index = n;
  if (tail != nullptr) *tail = end;
  const int typeSlot = SlotOf(kTypeLetters, kTypeSlots, text[0]);
  const int posSlot = SlotOf(kPosLetters, kPosSlots, text[0]);
  if (typeSlot >= 0 && n < typeCount && n < kTypeCapacity) {
    objectFamily = true;
    openSlot = typeSlot == 0;
    // An empty slot is no error and is not traced, in contrast to an unknown letter or an index
    // out of range.
    return typeSources[typeSlot][n].GetLen() != 0 ? &typeGroups[typeSlot][n] : nullptr;
  }
  if (posSlot >= 0 && n < posCount && n < kPosCapacity)
    return posSources[posSlot][n].GetLen() != 0 ? &posGroups[posSlot][n] : nullptr;
  OxTrace(4, QivGuiBase::FmtArgs("| OX | unexpected control id [%s]", text));
  return nullptr;
}

// Goes one step further than ParseId and resolves the control. Ids count controls from 1 and the
// vector from 0, so "P3.2" gives controlIndex 1. In a group of two, ".0" and ".3" are both traced
// and refused.
RibbonGroup* CustomUISite::Locate(const char* text, uint32_t& controlIndex, bool& objectFamily, bool& openSlot) {
  const char* tail = nullptr;
  uint32_t index = 0;
  RibbonGroup* group = ParseId(text, &tail, index, objectFamily, openSlot);
  controlIndex = 0;
  if (group == nullptr) return nullptr;
  unsigned m = 0;
  if (tail != nullptr && tail[0] == '.' && ReadIdNumber(tail + 1, nullptr, m) && m >= 1 && m <= group->controls.size()) {
    controlIndex = m - 1;
    return group;
  }
  OxTrace(4, QivGuiBase::FmtArgs("| OX | invalid control id tail [%s]", tail != nullptr ? tail : ""));
  return nullptr;
}

// Puts back together what InitWith split: id "TabX" with tab set "Set" gives "TabX@Set", and other
// sites use the bare id.
AnsiStr CustomUISite::GetSiteName() const {
  if (type != kAddtoTabSet) return id;
  AnsiStr name(id);
  name += "@";
  name += tabSet;
  return name;
}

AnsiStr CustomUISite::GetDirectoryName() const {
  // Indexed by the site type, so the order has to follow that enumeration. The repeated entry
  // serves the addto sites with and without a tab set.
  static const char* const kPrefixes[] = {"after.", "addto.", "addto.", "items."};
  // A type outside the known range is treated as an after site instead of reading past the table.
  AnsiStr name(kPrefixes[type >= kAfter && type <= kItems ? type : kAfter]);
  name += GetSiteName();
  return name;
}

// ---- the model ----

CustomUI::CustomUI(const KroBase::WsContext& toplevel, const KroBase::WsContext& external)
    : externalContext(external), toplevelContext(toplevel) {}

// Forgets what ties the model to a server object. The file, its entry, the extension and both
// contexts are not touched here.
void CustomUI::ClearDocumentState() {
  viewKey = AnsiStr();
  entryKey = QivGuiBase::Registry();
  url = AnsiStr();
  wsid = AnsiStr();
  lockToken = AnsiStr();
  serverModifiedAt = AnsiStr();
}

void CustomUI::Initialize(uint32_t t, uint32_t p) {
  for (std::vector<CustomUISite>* sites : {&afterSites, &addtoSites, &itemsSites})
    for (CustomUISite& site : *sites) site.Initialize(t, p);
}

void CustomUI::Update() {
  for (std::vector<CustomUISite>* sites : {&afterSites, &addtoSites, &itemsSites})
    for (CustomUISite& site : *sites) site.Update();
}

// Takes an id such as "bxTabInsert.P0.1" apart: b or m, then x, y or z for the list of sites, then
// the site id, a dot and the slot. The control number at the end is not looked at; LocateControl
// does that.
RibbonGroup* CustomUI::ParseControlId(const char* id, uint32_t& index, bool& objectFamily, bool& openSlot) {
  std::vector<CustomUISite>* sites = nullptr;
  if (id != nullptr && (id[0] == 'b' || id[0] == 'm')) {
    if (id[1] == 'x') sites = &afterSites;
    if (id[1] == 'y') sites = &addtoSites;
    if (id[1] == 'z') sites = &itemsSites;
  }
  if (sites == nullptr) {
    // One past the last position index, so code that checks the range before use does not take it
    // for a real one.
    index = posCount;
    objectFamily = false;
    return nullptr;
  }
  const char* rest = id + 2;
  for (CustomUISite& site : *sites) {
    const unsigned length = site.id.GetLen();
    // The dot after the match is required, or the id "TabInsert" would also match "TabInsertX.P0".
    // Reading rest[length] is within bounds because all characters before it matched.
    if (std::strncmp(rest, site.id.GetStr(), length) == 0 && rest[length] == '.')
      return site.ParseId(rest + length + 1, nullptr, index, objectFamily, openSlot);
  }
  return nullptr;
}

RibbonGroup* CustomUI::LocateControl(const char* id, uint32_t& position, bool& objectFamily, bool& openSlot) {
  // The outputs are reset before anything can fail, so they are defined even for an id that
  // matches no site.
  position = 0;
  objectFamily = false;
  openSlot = false;
  std::vector<CustomUISite>* sites = nullptr;
  if (id != nullptr && (id[0] == 'b' || id[0] == 'm')) {
    if (id[1] == 'x') sites = &afterSites;
    if (id[1] == 'y') sites = &addtoSites;
    if (id[1] == 'z') sites = &itemsSites;
  }
  if (sites == nullptr) return nullptr;
  const char* rest = id + 2;
  for (CustomUISite& site : *sites) {
    const unsigned length = site.id.GetLen();
    if (std::strncmp(rest, site.id.GetStr(), length) == 0 && rest[length] == '.')
      return site.Locate(rest + length + 1, position, objectFamily, openSlot);
  }
  return nullptr;
}

// Reads a site id followed by two numbers: "TabInsert.0.2" gives typeIndex 0 and posIndex 2. The
// numbers are not checked against the counts here.
bool CustomUI::ParseTabId(const char* text, uint32_t& site, uint32_t& typeIndex, uint32_t& posIndex) {
  if (text != nullptr) {
    for (uint32_t i = 0; i < afterSites.size(); ++i) {
      const AnsiStr& id = afterSites[i].id;
      if (std::strncmp(text, id.GetStr(), id.GetLen()) != 0 || text[id.GetLen()] != '.') continue;
      const char* end = nullptr;
      unsigned first = 0;
      unsigned second = 0;
      if (!ReadIdNumber(text + id.GetLen() + 1, &end, first) || *end != '.') continue;
      // The second number must end the text, so "TabInsert.0.2x" is refused.
      if (!ReadIdNumber(end + 1, &end, second) || *end != 0) continue;
      site = i;
      typeIndex = first;
      posIndex = second;
      return true;
    }
  }
  // The size of the list marks "not found", and the two indexes keep the caller's values.
  site = static_cast<uint32_t>(afterSites.size());
  return false;
}

// Appends the tags of controls of one kind without clearing the list first. They come in site
// order: after, addto, items, and within a site the type slots before the position slots.
void CustomUI::CollectSites(int64_t kind, const QivGuiBase::Registry& options, std::vector<RibbonControlTag>& tags) {
  auto collect = [&](const RibbonGroup& group) {
    for (const RibbonControl& control : group.controls) {
      if (control.type != kind) continue;
      // A control may name an option that switches it; one that reads as 0 leaves the control out,
      // while a control without such a name is taken as it is.
      if (control.enabledby.GetLen() != 0 && options.Read(AnsiStr(""), control.enabledby, 0ul, false) == 0) continue;
      tags.push_back(control.tag);
    }
  };
  for (std::vector<CustomUISite>* sites : {&afterSites, &addtoSites, &itemsSites}) {
    for (const CustomUISite& site : *sites) {
      for (uint32_t t = 0; t < site.typeCount && t < kTypeCapacity; ++t)
        for (uint32_t slot = 0; slot < kTypeSlots; ++slot)
          if (site.typeSources[slot][t].GetLen() != 0) collect(site.typeGroups[slot][t]);
      for (uint32_t p = 0; p < site.posCount && p < kPosCapacity; ++p)
        for (uint32_t slot = 0; slot < kPosSlots; ++slot)
          if (site.posSources[slot][p].GetLen() != 0) collect(site.posGroups[slot][p]);
    }
  }
}

}  // namespace OxAddIn
