// The add-in object's picture of the Word modules: the control list of the active document, the
// module initialisation deferred to message 1050, the selection processing deferred to timer 161,
// and the document and selection abilities the ribbon's conditions read. Everything runs on the
// host's user-interface thread; deferring keeps Word calls out of Word's own event callbacks.
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

using QivGuiBase::FmtArgs;

// What the ability walk reads of each control: a temporary record under the list's host.
struct AbilityLookup {
  // Both pointers are borrowed from the caller of the walk and must stay valid until it ends.
  const AnsiStr* host;
  HasModules* has;
};

// Adds what one control contributes to the flags, which only ever go from false to true here. The
// result turns false once nothing more can be learned; protectable is left out of that test
// because it is set together with present.
bool LookupModuleAbility(IDispatch* control, IDispatch* shape, void* context) {
  AbilityLookup& lookup = *static_cast<AbilityLookup*>(context);
  HasModules& has = *lookup.has;
  WordContentControl record;
  record.Initialize(*lookup.host, control, shape);
  if (record.IsModule()) {
    const EmbeddedModuleTag& tag = record.tag;
    const bool sound = !tag.hidden && !tag.broken;
    has.protectable = true;
    has.present = true;
    // A sound editable module counts as touchable while unmodified and as untouchable once
    // modified. A broken or hidden one that is editable is only dissolvable.
    if (tag.editable && sound && !tag.modified) has.touchable = true;
    if (tag.editable && sound && tag.modified) has.untouchable = true;
    if (tag.editable) has.dissolvable = true;
  }
  return !(has.touchable && has.present && has.untouchable && has.dissolvable);
}

std::vector<int64_t> ModuleObjectTypes(const OfficeExtension& addIn) {
  std::vector<int64_t> ids;
  for (unsigned i = 0; i < addIn.GetObjectTypeCount(); ++i) ids.push_back(addIn.GetObjectType(i));
  return ids;
}

std::vector<int64_t> ModuleExternalTypes(const OfficeExtension& addIn) {
  std::vector<int64_t> ids;
  for (unsigned i = 0; i < addIn.GetExternalTypeCount(); ++i) ids.push_back(addIn.GetExternalType(i));
  return ids;
}

}  // namespace

// The lock is a flag, not a counter, so the result is 0 or 1.
uint32_t ModuleLockCountOf(OfficeExtension& addIn) { return addIn.GetControlList().locked ? 1 : 0; }

void UpdateModuleAbilitiesOf(OfficeExtension& addIn) { addIn.UpdateModuleAbilities(); }

void UpdateModuleSelectionStateOf(OfficeExtension& addIn) { addIn.UpdateModuleSelectionState(); }

// Returns the pending timer, which may come from an earlier call with another delay, or 0 if none
// could be created.
uint64_t ScheduleSelectionProcessingOf(OfficeExtension& addIn, uint32_t milliseconds) {
  addIn.ScheduleSelectionProcessing(milliseconds);
  return addIn.GetSelectionTimer();
}

void ProcessSelectionTimerOf(OfficeExtension& addIn) { addIn.ProcessSelectionTimer(); }

void ProcessInitModulesEventOf(OfficeExtension& addIn) { addIn.ProcessInitModulesEvent(); }

// Returns the lock state as it is after the change was applied.
bool ControlListChangeOf(OfficeExtension& addIn, IDispatch* control, bool added, bool inUndoRedo) {
  ControlList& list = addIn.GetControlList();
  list.Change(control, added, inUndoRedo);
  return list.locked;
}

// Given a document, binds the list to it and collects its controls. Given null, collects again
// from the document already bound, and only if controls were added or removed since. A locked list
// is left as it is, while a missing module workspace empties it.
void OfficeExtension::LoadControls(IDispatch* document) {
  if (controls_.locked) {
    OxTrace(4, AnsiStr("| OX |    modules|suppressing module loading|"));
    return;
  }
  if (!HasModuleWorkspace()) {
    controls_.Clear();
    return;
  }
  if (document != nullptr) {
    if (!controls_.Initialize(QivGuiBase::UriReference(toplevel_.GetDomainHref()), document)) return;
  } else {
    if (!controls_.IsBound() || (controls_.removeCount == 0 && controls_.addedCount == 0)) return;
    controls_.Reset();
  }
  AnsiStr error;
  WalkControls(error, controls_.document, &AppendControlVisitor, &controls_, false);
  if (error.GetLen() != 0) OxTrace(4, AnsiStr("| OX |    modules|failed to collect controls|") + error + "|");
  // Records refer to their enclosing modules by index, so linking has to wait until the walk has
  // appended them. It also runs after a failed walk, for the records collected until then.
  controls_.Link();
  const unsigned records = static_cast<unsigned>(controls_.count);
  const unsigned modules = static_cast<unsigned>(controls_.moduleCount);
  const unsigned top = static_cast<unsigned>(controls_.topModuleCount);
  // With 7 records, 5 modules and 3 top modules, the traces report 5 modules and 2 non modules,
  // then 2 nested and 3 top modules.
  if (records != modules)
    OxTrace(1, FmtArgs("| OX |    modules|module count: %u, non module count: %u|", modules, records - modules));
  else
    OxTrace(1, FmtArgs("| OX |    modules|module count: %u|", modules));
  if (modules != top) OxTrace(1, FmtArgs("| OX |    modules|nested count: %u, top module count: %u|", modules - top, top));
}

// True means only that the message was queued; the handlers run later, in ProcessInitModulesEvent.
bool OfficeExtension::PostInitModulesEvent() {
  if (window_ == nullptr) {
    OxTrace(4, AnsiStr("| OX | init event|no sink|"));
    return false;
  }
  OxTrace(1, AnsiStr("| OX | init event|posting|"));
  if (PostMessageW(window_, kInitModules, 0, 0)) return true;
  OxTrace(4, AnsiStr("| OX | init event|failed to post|"));
  return false;
}

// Collects the module hooks from the ribbon model, makes one new directory under Import, and runs
// each hook with that directory's name as the last argument.
void OfficeExtension::ProcessInitModulesEvent() {
  std::vector<RibbonControlTag> handlers;
  customUI_.CollectSites(kKindModuleHook, optionsKey_, handlers);
  OxTrace(2, FmtArgs("| OX | init event|processing|handler count %u|", static_cast<unsigned>(handlers.size())));
  // Without handlers Word is not asked for its document and no directory is created.
  if (handlers.empty()) return;
  IDispatch* active = nullptr;
  // The document is not handed to the handlers; it is fetched to make sure that there is one, and
  // its reference is held until they have run.
  if (!GetActiveDocument(&active) || active == nullptr) return;
  AnsiStr error;
  HRESULT hr = S_OK;
  const QivGuiBase::Directory import = KroBase::CreateNatDir(AnsiStr("Import"), &hr, &error);
  QivGuiBase::Directory target;
  // The error text carries the state from step to step: while it is empty, the previous step
  // succeeded.
  if (error.GetLen() == 0) {
    target = QivTP::CreateUniqueDirIn(import);
    if (!target.IsValid()) {
      error = import.GetName();
      error += KroBase::Annotate(AnsiStr(" gives no new directory"), KroBase::HrFromSystem());
    }
  }
  if (error.GetLen() == 0) {
    const std::vector<int64_t> typeIds = ModuleObjectTypes(*this);
    const std::vector<int64_t> posIds = ModuleExternalTypes(*this);
    // Every handler runs whatever the one before did; a failing one is only traced, and the
    // directory stays for the actions that use it.
    for (const RibbonControlTag& handler : handlers) {
      const HRESULT ran = customUI_.RunAction(typeIds, posIds, nullptr, handler.tag, handler.vapp, handler.appmode,
                                              AnsiStr(), AnsiStr(), 0, 0, 0, 0, 0, 0, AnsiStr(), target.GetName());
      if (FAILED(ran))
        OxTrace(4, FmtArgs("| OX | init event|failed to invoke event handler|%s|",
                           KroBase::Annotate(handler.tag, static_cast<int32_t>(ran)).GetStr()));
    }
  } else {
    OxTrace(4, FmtArgs("| OX | init event|failed to invoke event handler|%s|", error.GetStr()));
    if (target.IsValid() && target.Exists() && !target.Remove(true, true))
      OxTrace(4, FmtArgs("| OX | init event|failed to remove import target directory|%s|", target.GetName().GetStr()));
  }
  active->Release();
}

// Keeps at most one timer pending, so a burst of selection changes is processed once. A further
// call does not extend the delay: after one with 200 ms, another 150 ms later leaves the timer due
// at 200.
void OfficeExtension::ScheduleSelectionProcessing(uint32_t milliseconds) {
  if (selectionTimer_ != 0) return;
  const UINT_PTR timer = window_ != nullptr ? SetTimer(window_, kSelectionTimer, milliseconds, nullptr) : 0;
  if (timer == 0) {
    OxTrace(4, FmtArgs("| OX |           |sink|%p|unable to create timer|", static_cast<void*>(window_)));
    return;
  }
  selectionTimer_ = timer;
}

void OfficeExtension::ProcessSelectionTimer() {
  // A window timer fires repeatedly until it is killed, so it is stopped before the work starts.
  StopSelectionTimer();
  // The old flags are copied first, so that the ribbon is redrawn only when touchable or removable
  // really changed, not on every cursor movement.
  const SelModules before = selModules_;
  UpdateModuleSelectionState();
  if (before.touchable != selModules_.touchable || before.removable != selModules_.removable)
    GetLater().InvalidateRibbon(*this, "module selection change");
}

// Marks the controls of the selection in the list and then, if needed, moves the mark outwards to
// an enclosing module. The list is collected again only when controls were added or removed;
// otherwise clearing the old marks is enough.
void OfficeExtension::MarkSelectionModules(IDispatch* document) {
  if (controls_.IsBound() && (controls_.removeCount != 0 || controls_.addedCount != 0))
    LoadControls(document);
  else
    controls_.ClearMarks();
  if (!controls_.IsBound()) return;
  AnsiStr error;
  WalkControls(error, controls_.document, &MarkControlVisitor, &controls_, true);
  if (error.GetLen() != 0) OxTrace(4, AnsiStr("| OX |    modules|failed to mark controls|") + error + "|");
  controls_.Link();
  auto traceCounts = [this] {
    OxTrace(1, FmtArgs("| OX |    modules|marked count: %u, top module count: %u marked|",
                       static_cast<unsigned>(controls_.markedCount), static_cast<unsigned>(controls_.topMarkedCount)));
  };
  traceCounts();
  const WordContentControls& records = controls_.records;
  for (int32_t n = 0; n < controls_.count; ++n) {
    const WordContentControl& record = records[static_cast<size_t>(n)];
    // Looks for a marked module that lies inside another module but not inside a marked one, since
    // only there can the mark move outwards.
    if (!(record.marked && record.IsModule() && record.module >= 0 && record.markedModule < 0)) continue;
    int32_t candidate = -1;
    // Climbs from the enclosing module outwards until one is open, remembering the last that was
    // not. If module 5 lies in 3 and 3 in 1, with only 1 open, the candidate is 3. If 3 is open
    // itself, the candidate stays -1 and the marks remain.
    int32_t k = record.module;
    // The chain of a sound list ends within its length; a broken one ends here too.
    for (int32_t steps = 0; k >= 0 && k < controls_.count && steps < controls_.count; ++steps) {
      const WordContentControl& outer = records[static_cast<size_t>(k)];
      if (outer.IsOpen(records)) break;
      OxTrace(1, AnsiStr("| OX |    modules|propagate selection to|") + outer.tag.object + "|");
      candidate = k;
      k = outer.module;
    }
    if (candidate >= 0) {
      // Changing the marks outdates the nesting relations and the marked counts, and
      // UpdateModuleSelectionState reads topMarkedCount next, so they are linked anew.
      controls_.MarkOnly(static_cast<uint32_t>(candidate));
      controls_.LinkNesting();
      traceCounts();
    }
    // Only the first such module is considered, whether or not its mark moved.
    break;
  }
}

// Derives the two selection flags from a single marked top module. With none or several marked
// there is no single module to judge, so both fall back to their defaults.
void OfficeExtension::UpdateModuleSelectionState() {
  if (HasModuleWorkspace()) MarkSelectionModules(nullptr);
  if (controls_.topMarkedCount == 1) {
    const WordContentControls& records = controls_.records;
    for (int32_t n = 0; n < controls_.count; ++n) {
      const WordContentControl& record = records[static_cast<size_t>(n)];
      // A marked module without a marked one around it is the top module that the count of 1
      // refers to.
      if (!(record.marked && record.IsModule() && record.markedModule < 0)) continue;
      selModules_.touchable = record.IsPristine(records);
      selModules_.removable = record.IsReachable(records);
      OxTrace(1, FmtArgs("| OX |    modules|single selection|%s|%stouchable, %sremovable|", record.tag.object.GetStr(),
                         selModules_.touchable ? "" : "not ", selModules_.removable ? "" : "not "));
      return;
    }
    OxTrace(4, AnsiStr("| OX |    modules|unique marked top module not found|"));
  }
  selModules_ = SelModules();
}

// Starts from cleared flags, so without a module workspace or an active document no ability
// remains from an earlier document.
void OfficeExtension::UpdateModuleAbilities() {
  hasModules_ = HasModules();
  if (!HasModuleWorkspace()) return;
  IDispatch* document = nullptr;
  if (!GetActiveDocument(&document) || document == nullptr) return;
  // The filter has to be in place before the links are walked. The extractions serve only as a
  // scratch list here: emptied first so that old entries do not count, and emptied again once a
  // single hit has shown legacy mode.
  SetLinkFilter(AnsiStr("*placeholder"), AnsiStr(), true);
  extractions_.Clear();
  AnsiStr error;
  WalkLinks(error, document, &CollectWsidVisitor, this, false);
  TempError(error, "    modules|peek legacy");
  if (extractions_.GetCount() != 0) {
    extractions_.Clear();
    OxTrace(1, AnsiStr("| OX |    modules|legacy mode|"));
    hasModules_.legacy = true;
  }
  const AnsiStr host = QivGuiBase::UnEscapeURL(QivGuiBase::UriReference(toplevel_.GetDomainHref()).Host().Get());
  // The lookup points to the local host text and to the member flags, so the visitor writes its
  // findings straight into hasModules_.
  AbilityLookup lookup{&host, &hasModules_};
  WalkControls(error, document, &LookupModuleAbility, &lookup, false);
  TempError(error, "    modules|lookup abilities");
  if (hasModules_.protectable)
    OxTrace(1, FmtArgs("| OX |    modules|protectable%s%s%s|", hasModules_.touchable ? ", touchable" : "",
                       hasModules_.untouchable ? ", untouchable" : "", hasModules_.dissolvable ? ", dissolvable" : ""));
  document->Release();
}

// Gives back the references held in the list. Entries may be null, and the count is reset with the
// list so that the two agree; a second call finds nothing to release.
void OfficeExtension::ReleaseHyperlinks() {
  for (IDispatch*& link : hyperlinks_)
    if (link != nullptr) link->Release(), link = nullptr;
  hyperlinks_.clear();
  hyperlinkCount_ = 0;
}

}  // namespace OxAddIn
