/*
 * Gives the add-in one replaceable object to call through: GetLater hands out the installed
 * implementation or the static default. Most of the default's methods only pass their arguments to
 * free functions defined with the parts that do the work, so an override changes what callers get
 * without touching those parts. The ribbon picture calls have no such function; they write a
 * waiting line and report that nothing was done. The installed pointer is neither owned nor
 * locked, so a replacement has to be set before other threads ask for it and must outlive its use.
 */
#include "clients/office/seams/later.h"

#include "qiv/gui/base/diagnostics/trace.h"

namespace OxAddIn {

namespace {

Later g_default;
// Null means the default. Whoever installs an object must set this back to null before destroying
// it.
Later* g_later = nullptr;

}  // namespace

void TraceWaiting(const char* operation) {
  QivGuiBase::AnsiStr line("[OX][WAIT] ");
  line += operation;
  QivGuiTrace::TraceStr(0x1000, 2, "oxQuendrixZorel2364", __FILE__, __LINE__, line.GetStr());
}

Later::~Later() = default;

// The sink goes unused here: the conversion needs only the request text, and its 1 or 0 is
// returned unchanged.
LRESULT Later::ConvertMessageFileToMime(void*, const QivGuiBase::AnsiStr& text) {
  return ConvertMessageFileToMimeOf(text);
}

bool Later::ActiveDocumentOf(OfficeExtension& addIn, QivGuiBase::AnsiStr& file, QivGuiBase::AnsiStr& name,
                             QivGuiBase::AnsiStr& extension) {
  return ActiveDocumentOfAddIn(addIn, file, name, extension);
}

bool Later::DocumentOperation(OfficeExtension& addIn, uint32_t code, const QivGuiBase::AnsiStr& text,
                              QivGuiBase::AnsiStr& answer) {
  return DocumentOperationOf(addIn, code, text, answer);
}

void Later::ToplevelContextSwitchPossible(OfficeExtension& addIn) { CheckToplevelContextOf(addIn); }

void Later::ToplevelContextSwitchPersist(OfficeExtension& addIn) { PersistToplevelContextOf(addIn); }

void Later::InvalidateRibbon(OfficeExtension& addIn, const char* reason) { InvalidateRibbonOf(addIn, reason); }

void Later::InvalidateControl(OfficeExtension& addIn, const QivGuiBase::AnsiStr& id) {
  InvalidateControlOf(addIn, id);
}

uint32_t Later::ModuleLockCount(OfficeExtension& addIn) { return ModuleLockCountOf(addIn); }

void Later::UpdateModuleAbilities(OfficeExtension& addIn) { UpdateModuleAbilitiesOf(addIn); }

void Later::UpdateModuleSelectionState(OfficeExtension& addIn) { UpdateModuleSelectionStateOf(addIn); }

void Later::InjectDocumentSwitch(OfficeExtension& addIn) { InjectDocumentSwitchOf(addIn); }

// An empty list reads as "no picture has arrived", so a caller walking it finds no control to
// refresh.
std::vector<QivGuiBase::AnsiStr> Later::TakeDeliveredPictures(OfficeExtension&) {
  TraceWaiting("RibbonImages::TakeDelivered");
  return {};
}

bool Later::StartImageLoader(OfficeExtension&) {
  TraceWaiting("RibbonImageLoader::Start");
  return false;
}

void Later::StopImageLoader(OfficeExtension&) { TraceWaiting("RibbonImageLoader::Stop"); }

void Later::BookRibbonImages(OfficeExtension&) { TraceWaiting("RibbonImages::Book"); }

QivGuiBase::WideStr Later::GenerateBackstage(OfficeExtension& addIn, uint32_t version, uint32_t typeIndex) {
  return GenerateBackstageOf(addIn, version, typeIndex);
}

uint64_t Later::ScheduleSelectionProcessing(OfficeExtension& addIn, uint32_t milliseconds) {
  return ScheduleSelectionProcessingOf(addIn, milliseconds);
}

void Later::ProcessSelectionTimer(OfficeExtension& addIn) { ProcessSelectionTimerOf(addIn); }

void Later::ProcessInitModulesEvent(OfficeExtension& addIn) { ProcessInitModulesEventOf(addIn); }

bool Later::ControlListChange(OfficeExtension& addIn, IDispatch* control, bool added, bool inUndoRedo) {
  return ControlListChangeOf(addIn, control, added, inUndoRedo);
}

// The pointer is read on each call, so SetLater takes effect at the next GetLater; a reference
// kept from before still leads to the earlier object.
Later& GetLater() { return g_later != nullptr ? *g_later : g_default; }

void SetLater(Later* later) { g_later = later; }

}  // namespace OxAddIn
