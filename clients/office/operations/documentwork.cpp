#include "clients/office/operations/documentwork.h"

#include "clients/kro/base/actions/actiontypes.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/operations/treeoperation.h"
#include "clients/office/seams/later.h"

namespace OxAddIn {

namespace {

DocumentWork g_defaultWork;
DocumentWork* g_work = nullptr;

}  // namespace

DocumentWork::~DocumentWork() = default;

bool DocumentWork::TreeOperation(OfficeExtension& addIn, uint32_t code, Values& values, AnsiStr& answer) {
  return TreeOperations::Run(addIn, code, values, answer);
}

void DocumentWork::CollectLinkedObjects(OfficeExtension&, IDispatch*) {
  TraceWaiting("OfficeExtension::CollectLinkedObjects");
}

void DocumentWork::ExtractLegacyModules(OfficeExtension&, IDispatch*, bool, bool) {
  TraceWaiting("OfficeExtension::ExtractLegacyModules");
}

void DocumentWork::ExtractModules(OfficeExtension&, IDispatch*) { TraceWaiting("OfficeExtension::ExtractModules"); }

void DocumentWork::ImportExtractions(OfficeExtension&, AnsiStr&, const KroBase::TextList*,
                                     const QivGuiBase::Directory&) {
  TraceWaiting("OfficeExtension::ImportExtractions");
}

void DocumentWork::LoadControls(OfficeExtension&, IDispatch*) { TraceWaiting("OfficeExtension::LoadControls"); }

void DocumentWork::MarkSelectionModules(OfficeExtension&, IDispatch*) {
  TraceWaiting("OfficeExtension::MarkSelectionModules");
}

void DocumentWork::CollectTopTags(OfficeExtension&, int64_t, bool, KroBase::TextList&) {
  TraceWaiting("ControlList::CollectTopTags");
}

void DocumentWork::IdentifyModuleInstances(OfficeExtension&, AnsiStr&, IDispatch*, const AnsiStr&, const char*,
                                           AnsiStr&, KroBase::TextList&) {
  TraceWaiting("OfficeExtension::IdentifyModuleInstances");
}

bool DocumentWork::ValidateModuleInstances(OfficeExtension&, AnsiStr&, IDispatch*, const AnsiStr&,
                                           const KroBase::TextList&, const char*, AnsiStr&) {
  TraceWaiting("OfficeExtension::ValidateModuleInstances");
  return false;
}

void DocumentWork::MarkModules(OfficeExtension&, const AnsiStr&, const KroBase::TextList&) {
  TraceWaiting("OfficeExtension::MarkModules");
}

void DocumentWork::ExtractSubModules(OfficeExtension&, KroBase::TextList&) {
  TraceWaiting("OfficeExtension::ExtractSubModules");
}

void DocumentWork::ProcessModuleEmbedText(OfficeExtension&, AnsiStr&, IDispatch*, Values&, bool) {
  TraceWaiting("OfficeExtension::ProcessModuleEmbedText");
}

void DocumentWork::ProcessModuleEmbedBinary(OfficeExtension&, AnsiStr&, IDispatch*, Values&, bool) {
  TraceWaiting("OfficeExtension::ProcessModuleEmbedBinary");
}

void DocumentWork::ProcessModuleAssign(OfficeExtension&, AnsiStr&, IDispatch*, Values&, bool, bool, bool) {
  TraceWaiting("OfficeExtension::ProcessModuleAssign");
}

void DocumentWork::AssignModuleProperties(OfficeExtension&, AnsiStr&, IDispatch*, const AnsiStr&, const AnsiStr&,
                                          const AnsiStr&) {
  TraceWaiting("OfficeExtension::AssignModuleProperties");
}

void DocumentWork::DissolveModuleList(OfficeExtension&, AnsiStr&, IDispatch*, const AnsiStr&, const AnsiStr&) {
  TraceWaiting("OfficeExtension::DissolveModuleList");
}

void DocumentWork::RemoveMarkedModules(OfficeExtension&, AnsiStr&, IDispatch*, const AnsiStr&, const AnsiStr&) {
  TraceWaiting("OfficeExtension::RemoveMarkedModules");
}

void DocumentWork::TouchModule(OfficeExtension&, AnsiStr&, IDispatch*, const AnsiStr&, const AnsiStr&) {
  TraceWaiting("OfficeExtension::TouchModule");
}

bool DocumentWork::HasExtractions(OfficeExtension&) {
  TraceWaiting("OfficeExtension::HasExtractions");
  return false;
}

void DocumentWork::CollectObjects(OfficeExtension&, QivGuiBase::Array<AnsiStr>&, QivGuiBase::Array<AnsiStr>&) {
  TraceWaiting("ControlList::CollectObjects");
}

bool DocumentWork::HasControls(OfficeExtension&) {
  TraceWaiting("ControlList::IsEmpty");
  return false;
}

void DocumentWork::PostInitModulesEvent(OfficeExtension&) { TraceWaiting("OfficeExtension::PostInitModulesEvent"); }

DocumentWork& GetDocumentWork() { return g_work != nullptr ? *g_work : g_defaultWork; }

void SetDocumentWork(DocumentWork* work) { g_work = work; }

}  // namespace OxAddIn
