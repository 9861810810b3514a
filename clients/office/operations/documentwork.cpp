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

void DocumentWork::CollectLinkedObjects(OfficeExtension& addIn, IDispatch* document) {
  addIn.CollectLinkedObjects(document);
}

void DocumentWork::ExtractLegacyModules(OfficeExtension& addIn, IDispatch* document, bool plain, bool flag) {
  addIn.ExtractLegacyModules(document, plain, flag);
}

void DocumentWork::ExtractModules(OfficeExtension& addIn, IDispatch* document) { addIn.ExtractModules(document); }

void DocumentWork::ImportExtractions(OfficeExtension& addIn, AnsiStr& answer, const KroBase::TextList* tags,
                                     const QivGuiBase::Directory& directory) {
  addIn.ImportExtractions(answer, tags != nullptr ? *tags : addIn.GetExtractions(), directory);
}

void DocumentWork::LoadControls(OfficeExtension& addIn, IDispatch* document) { addIn.LoadControls(document); }

void DocumentWork::MarkSelectionModules(OfficeExtension& addIn, IDispatch* document) {
  addIn.MarkSelectionModules(document);
}

void DocumentWork::CollectTopTags(OfficeExtension& addIn, int64_t number, bool selection, KroBase::TextList& tags) {
  addIn.GetControlList().CollectTopTags(number, selection, tags);
}

void DocumentWork::IdentifyModuleInstances(OfficeExtension& addIn, AnsiStr& answer, IDispatch*,
                                           const AnsiStr& moduleSpec, const char* operation, AnsiStr& tag,
                                           KroBase::TextList& ids) {
  addIn.IdentifyModuleInstances(answer, moduleSpec, operation, tag, ids);
}

bool DocumentWork::ValidateModuleInstances(OfficeExtension& addIn, AnsiStr& answer, IDispatch*, const AnsiStr& tag,
                                           const KroBase::TextList&, const char* operation, AnsiStr& address) {
  return addIn.ValidateModuleInstances(answer, tag, operation, address);
}

void DocumentWork::MarkModules(OfficeExtension& addIn, const AnsiStr& address, const KroBase::TextList& ids) {
  KroBase::TextList addresses;
  addresses.Append(address);
  addIn.MarkModules(addresses, ids);
}

void DocumentWork::ExtractSubModules(OfficeExtension& addIn, KroBase::TextList& tags) {
  addIn.ExtractSubModules(tags);
}

void DocumentWork::ProcessModuleEmbedText(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                          Values& values, bool plain) {
  addIn.ProcessModuleEmbedText(answer, document, values, plain);
}

void DocumentWork::ProcessModuleEmbedBinary(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                            Values& values, bool attach) {
  addIn.ProcessModuleEmbedBinary(answer, document, values, attach);
}

void DocumentWork::ProcessModuleAssign(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document, Values& values,
                                       bool state, bool plain, bool binary) {
  addIn.ProcessModuleAssign(answer, document, values, state, plain, binary);
}

void DocumentWork::AssignModuleProperties(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                          const AnsiStr& objects, const AnsiStr& names, const AnsiStr& types) {
  addIn.AssignModuleProperties(answer, document, objects, names, types);
}

void DocumentWork::DissolveModuleList(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                      const AnsiStr& moduleSpec, const AnsiStr& title) {
  addIn.DissolveModuleList(answer, document, moduleSpec, title);
}

void DocumentWork::RemoveMarkedModules(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                       const AnsiStr& moduleSpec, const AnsiStr& title) {
  addIn.RemoveMarkedModules(answer, document, moduleSpec, title);
}

void DocumentWork::TouchModule(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                               const AnsiStr& moduleSpec, const AnsiStr& title) {
  addIn.TouchModule(answer, document, moduleSpec, title);
}

bool DocumentWork::HasExtractions(OfficeExtension& addIn) { return addIn.GetExtractions().GetCount() != 0; }

void DocumentWork::CollectObjects(OfficeExtension& addIn, QivGuiBase::Array<AnsiStr>& modules,
                                  QivGuiBase::Array<AnsiStr>& touched) {
  addIn.GetControlList().CollectObjects(modules, touched);
}

bool DocumentWork::HasControls(OfficeExtension& addIn) { return addIn.GetControlList().moduleCount != 0; }

void DocumentWork::PostInitModulesEvent(OfficeExtension& addIn) { addIn.PostInitModulesEvent(); }

DocumentWork& GetDocumentWork() { return g_work != nullptr ? *g_work : g_defaultWork; }

void SetDocumentWork(DocumentWork* work) { g_work = work; }

}  // namespace OxAddIn
