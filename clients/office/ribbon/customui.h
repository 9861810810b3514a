// The ribbon model of one add-in object: the sites (a new tab after an Office tab, an Office tab, a
// contextual tab of a tab set, a context menu) that the configuration files the desktop client
// writes give content, each site's groups per slot, and the controls of a group with the action
// their tag carries.
//
// A site holds seven slots: four of the object family for the type index of the host (P "open", B
// "tracked" or "object", L "locked", T "readonly") and three of the external family for each of up
// to twenty position indexes (X "external", E "editmode", R "readonly"). A slot is set while its
// source names a file; the lookup sets and clears sources, Initialize rebuilds the groups from the
// files, Update refreshes them in place so that the identifiers handed to Office stay valid.
//
// Identifiers: a group is the site-array letter ("x" after, "y" addto, "z" items), the site's
// identifier, "." and the slot letter with the index; a top-level control "b" or "m", the group's
// identifier, "." and its position from 1; a new tab "t", the site identifier, "." type index "."
// position index. Only the host's user-interface thread uses a model.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/office/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {
class CustomXmlStore;
}

namespace OxAddIn {

struct HasModules;
struct SelModules;

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

// Control kinds the model treats itself: menus, and the hooks that are never shown.
inline constexpr int64_t kKindMenu = 21;
inline constexpr int64_t kKindDynamicMenu = 22;
inline constexpr int64_t kKindSendHook = 51;
inline constexpr int64_t kKindModuleHook = 52;

inline constexpr uint32_t kTypeCapacity = 1;
inline constexpr uint32_t kPosCapacity = 20;
inline constexpr uint32_t kTypeSlots = 4;  // P, B, L, T
inline constexpr uint32_t kPosSlots = 3;   // X, E, R

// The member tables of the configuration files: the root, a group, a control (also a control's
// child). The control table's order is the index order of RibbonControlMember.
OXADDIN_API const KroBase::DictionaryMemberDesc* RibbonRootMembers();
OXADDIN_API const KroBase::DictionaryMemberDesc* RibbonGroupMembers();
OXADDIN_API const KroBase::DictionaryMemberDesc* RibbonControlMembers();

class OXADDIN_API RibbonControlTag {
 public:
  void Load(const KroBase::WellknownDic& dic);
  // The five quoted values a control's tag attribute carries (ribbontag.cpp).
  AnsiStr Format(const AnsiStr& symbol) const;
  bool Parse(const AnsiStr& text);
  static AnsiStr GetSymbol(const AnsiStr& text);

  AnsiStr tag;
  QivGuiBase::Array<QivGuiBase::Val> prolog;
  AnsiStr vapp;
  int64_t appmode = 0;
  AnsiStr label;
};

class OXADDIN_API RibbonControl {
 public:
  RibbonControl() = default;
  // A control made from a configuration dictionary (a menu's child).
  explicit RibbonControl(const QivGuiBase::KVMap& dictionary);

  // The kind and object reference, then Update.
  void Initialize(const KroBase::WellknownDic& dic);
  // Everything but the kind and object reference; problems of the dictionary become the screentip
  // "Internal Configuration Error" with the problem texts as supertip.
  void Update(const KroBase::WellknownDic& dic);

  // State kinds 0 visible, 1 enabled, 2 show label, 3 show image; the conditions in ribbontag.cpp.
  bool GetState(int32_t kind, const HasModules& has, const SelModules& sel, QivTP::CustomXmlStore* fields,
                const AnsiStr& catsources, bool problems) const;
  bool IsWellknownConditionSatisfied(int64_t condition, const HasModules& has, const SelModules& sel,
                                     QivTP::CustomXmlStore* fields, const AnsiStr& catsources, bool problems) const;

  AnsiStr wsid;
  int64_t type = 11;
  bool visible = false;
  int64_t visibleif = 0;
  bool enabled = false;
  int64_t enabledif = 0;
  AnsiStr enabledby;
  AnsiStr symbol;
  WideStr label;
  WideStr screentip;
  WideStr supertip;
  QivGuiBase::Array<QivGuiBase::Val> decoration;
  RibbonControlTag tag;
  QivGuiBase::Array<QivGuiBase::Val> controls;
};

class OXADDIN_API RibbonGroup {
 public:
  // The texts, and a new control list from "controls".
  void Initialize(const KroBase::WellknownDic& dic);
  // Title and label, and each existing control from the element at its place (an empty dictionary
  // where the list is shorter); the number of controls stays.
  void Update(const KroBase::WellknownDic& dic);
  // No for a position beyond the controls.
  bool GetControlState(uint32_t position, int32_t kind, const HasModules& has, const SelModules& sel,
                       QivTP::CustomXmlStore* fields, const AnsiStr& catsources, bool problems) const;

  WideStr title;
  WideStr label;
  WideStr before;
  WideStr after;
  std::vector<RibbonControl> controls;
};

class OXADDIN_API CustomUISite {
 public:
  enum SiteType : int32_t { kAfter = 0, kAddto = 1, kAddtoTabSet = 2, kItems = 3 };

  // A site from a directory name (after its prefix) and a type (0, 1 or 3); a contextual tab's
  // tab set joins tabSets once.
  void InitWith(const AnsiStr& name, SiteType siteType, uint32_t types, uint32_t positions,
                const QivGuiBase::Directory& typeDir, const QivGuiBase::Directory& posDir,
                std::vector<AnsiStr>& tabSets);
  // The groups of the set slots of one type index and one position index, read anew.
  void Initialize(uint32_t typeIndex, uint32_t posIndex);
  // The groups of every set slot refreshed in place.
  void Update();

  // The group named by the text after the site identifier and its ".": slot letter and index, the
  // tail behind the index. Null when the slot is not set or is not named (traced).
  RibbonGroup* ParseId(const char* text, const char** tail, uint32_t& index, bool& objectFamily, bool& openSlot);
  // The same with the tail "." and a control number from 1 to the group's control count.
  RibbonGroup* Locate(const char* text, uint32_t& controlIndex, bool& objectFamily, bool& openSlot);

  // What the site answers to: the identifier, with "@" and the tab set for a contextual tab.
  AnsiStr GetSiteName() const;
  // The site's directory name below an identifier's directory.
  AnsiStr GetDirectoryName() const;

  // A new tab's label from the titles of its groups in the slots P, L and E; branding when they
  // give nothing.
  WideStr GetTabLabel(uint32_t typeIndex, uint32_t posIndex, const WideStr& branding) const;
  // Whether a group slot used for the two indexes has a file and a control whose visible value is
  // set (conditions are not evaluated).
  bool HasVisibleSlot(uint32_t typeIndex, uint32_t posIndex) const;

  // The initial lookup: every slot probed for the two indexes.
  bool Lookup(const QivGuiBase::Directory& typeDir, const QivGuiBase::Directory& posDir,
              const std::vector<int64_t>& typeIds, const std::vector<int64_t>& posIds, uint32_t typeIndex,
              uint32_t posIndex);
  // The document lookup: only the slots that apply to the current document stay set.
  bool LookupForDocument(const std::vector<int64_t>& typeIds, const std::vector<int64_t>& posIds, bool locked,
                         bool readonly, bool tracked, const AnsiStr& reference, bool external);
  QivGuiBase::Directory GetSiteDirectory(const QivGuiBase::Directory& family, const std::vector<int64_t>& ids,
                                         uint32_t index) const;
  bool LookupTPCO(const std::vector<int64_t>& typeIds, uint32_t typeIndex, bool locked, bool readonly, bool tracked,
                  const AnsiStr& reference);
  bool LookupTPCE(const std::vector<int64_t>& posIds, uint32_t posIndex, bool editmode, bool readonly, bool all,
                  bool external);

  SiteType type = kAfter;
  AnsiStr id;
  AnsiStr tabSet;
  uint32_t typeCount = 0;
  uint32_t posCount = 0;
  QivGuiBase::Directory typeDirectory;
  std::array<std::array<AnsiStr, kTypeCapacity>, kTypeSlots> typeSources;
  std::array<std::array<RibbonGroup, kTypeCapacity>, kTypeSlots> typeGroups;
  QivGuiBase::Directory posDirectory;
  std::array<std::array<AnsiStr, kPosCapacity>, kPosSlots> posSources;
  std::array<std::array<RibbonGroup, kPosCapacity>, kPosSlots> posGroups;
  // The directory name (after its prefix) the site was made from; the lookup knows a site by it.
  AnsiStr origin;
};

class CreatedTaskPanes;

class OXADDIN_API CustomUI {
 public:
  CustomUI(const KroBase::WsContext& toplevel, const KroBase::WsContext& external);

  // A local file as the current document: its active-documents entry, else the desktop client's
  // per-object key of a viewed document, names its server address and context. The chosen context.
  KroBase::WsContext SelectDocumentFile(const std::vector<int64_t>& typeIds, const std::vector<int64_t>& posIds,
                                        const AnsiStr& path, const AnsiStr& ext, bool typeIndependent);
  // An address (or nothing: empty) as the current document; it belongs to no context.
  KroBase::WsContext SelectDocumentAddress(const std::vector<int64_t>& typeIds, const std::vector<int64_t>& posIds,
                                           const AnsiStr& address, const AnsiStr& ext, bool typeIndependent);
  // Whether the document's properties still want updating, and whether it has an entry; the mark
  // that they were updated (with the count of changes for an entry).
  bool NeedsDocPropertiesUpdate(bool& hasEntry) const;
  void MarkDocPropertiesUpdated(int32_t count) const;

  // The top-level context of the current document (known when domain and user are both set) and,
  // unless the user interface does not depend on the document's type, the sites' slots narrowed to
  // it. The chosen context: the top-level one when known, else the external one read anew from the
  // desktop client's current context.
  KroBase::WsContext SetToplevelContext(const std::vector<int64_t>& typeIds, const std::vector<int64_t>& posIds,
                                        const AnsiStr& domain, const AnsiStr& user, bool typeIndependent);
  // The chosen context as the desktop client's "toplevel" one; false when it could not be recorded.
  bool PersistToplevelContext();
  // Domain and user as the "external" context; only then go the task panes, which belong to the
  // external context, and does the model follow. False when it could not be recorded.
  bool PersistExternalContext(const AnsiStr& domain, const AnsiStr& user, CreatedTaskPanes& panes);

  // The document's own state from viewKey to serverModifiedAt.
  void ClearDocumentState();

  void Initialize(uint32_t typeIndex, uint32_t posIndex);
  void Update();

  // The group of a top-level control identifier; null with index posCount for any identifier that
  // is not one.
  RibbonGroup* ParseControlId(const char* id, uint32_t& index, bool& objectFamily, bool& openSlot);
  // The group and position of a top-level control identifier ("b" or "m", the site array's letter,
  // the site, the slot and the control number); null when it does not resolve.
  RibbonGroup* LocateControl(const char* id, uint32_t& position, bool& objectFamily, bool& openSlot);
  // The answers for the identifiers the model generated (beginning with "b", "m", "t", "x", "y" or
  // "z"): false for any other identifier, which is then not the model's. An identifier of the model
  // that resolves to nothing is visible and enabled and is its own text (ribboncallbackmodel.cpp).
  bool GetControlState(const char* id, int32_t kind, const HasModules& has, const SelModules& sel,
                       QivTP::CustomXmlStore* fields, const AnsiStr& catsources, bool problems, bool& state);
  bool GetControlText(const char* id, int32_t kind, WideStr& text);
  // The label of the context that actions run in: the top-level one when known, else the external.
  WideStr GetBrandingLabel() const;

  // A new tab's identifier without its "t": the first after-site whose identifier, "." type index
  // "." position index it is; site is the after-sites' count when none.
  bool ParseTabId(const char* text, uint32_t& site, uint32_t& typeIndex, uint32_t& posIndex);
  // The tags of every configured control of the kind whose "enabledby" value in options (when it
  // names one) is not 0.
  void CollectSites(int64_t kind, const QivGuiBase::Registry& options, std::vector<RibbonControlTag>& tags);

  // New sites from the ribbon data directory and every site's slots for the two indexes; true when
  // any slot file was found.
  bool Lookup(const QivGuiBase::Directory& data, const std::vector<int64_t>& typeIds,
              const std::vector<int64_t>& posIds, uint32_t typeIndex, uint32_t posIndex);
  // The names of sites not yet in the model below one identifier's directory of a family.
  void LookupControlSites(std::vector<AnsiStr>& after, std::vector<AnsiStr>& addto, std::vector<AnsiStr>& items,
                          const QivGuiBase::Directory& family, const std::vector<int64_t>& ids, uint32_t count,
                          uint32_t index);
  void AddSites(std::vector<CustomUISite>& sites, const std::vector<AnsiStr>& names,
                const QivGuiBase::Directory& typeDir, const QivGuiBase::Directory& posDir,
                CustomUISite::SiteType siteType);

  // A control's action as the client UI process's virtual application for the chosen context, its
  // address the server's login binding with the situation as arguments (ribbonactions.cpp). The
  // result of the load; E_UNEXPECTED when no address came about, E_INVALIDARG for an application
  // that is an address of another scheme than http.
  HRESULT RunAction(const std::vector<int64_t>& typeIds, const std::vector<int64_t>& posIds, const char* id,
                    const AnsiStr& tag, const AnsiStr& app, int64_t appmode, const AnsiStr& seltags,
                    const AnsiStr& selobjects, uint32_t selcount, uint32_t selenc, uint32_t seldec, uint32_t reccount,
                    uint32_t attcount, uint32_t bodyformat, const AnsiStr& parent, const AnsiStr& argument);

  WideStr name;
  AnsiStr file;
  AnsiStr extension;
  QivGuiBase::File fileEntry;
  KroBase::WsContext externalContext;
  KroBase::WsContext toplevelContext;
  AnsiStr viewKey;
  QivGuiBase::Registry entryKey;
  AnsiStr url;
  AnsiStr wsid;
  AnsiStr lockToken;
  AnsiStr serverModifiedAt;
  uint32_t typeCount = 0;
  uint32_t posCount = 0;
  std::vector<CustomUISite> afterSites;
  std::vector<CustomUISite> addtoSites;
  std::vector<CustomUISite> itemsSites;
  std::vector<AnsiStr> tabSets;

 private:
  bool HasSite(const std::vector<CustomUISite>& sites, const AnsiStr& siteName) const;
};

}  // namespace OxAddIn
