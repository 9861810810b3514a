// What the document operations hand on to other parts of the add-in: the document tree of Outlook,
// the extraction list, the control list and the module operations. Each call answers with the
// add-in's own by default; tests put a recording implementation in its place.
#pragma once

#include <cstdint>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/office/export.h"
#include "plat/variant.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/iterators.h"

namespace OxAddIn {

class OfficeExtension;

class OXADDIN_API DocumentWork {
 public:
  using AnsiStr = QivGuiBase::AnsiStr;
  using Values = QivGuiBase::StrValueIterator;

  virtual ~DocumentWork();

  // Outlook's document-tree requests; true when the request was one of them.
  virtual bool TreeOperation(OfficeExtension& addIn, uint32_t code, Values& values, AnsiStr& answer);
  // The extraction list: linked server objects, legacy modules, the document's modules; written into
  // the directory (tags, else the extraction list itself when tags is null).
  virtual void CollectLinkedObjects(OfficeExtension& addIn, IDispatch* document);
  virtual void ExtractLegacyModules(OfficeExtension& addIn, IDispatch* document, bool plain, bool flag);
  virtual void ExtractModules(OfficeExtension& addIn, IDispatch* document);
  virtual void ImportExtractions(OfficeExtension& addIn, AnsiStr& answer, const KroBase::TextList* tags,
                                 const QivGuiBase::Directory& directory);
  // The control list of the document and its marks.
  virtual void LoadControls(OfficeExtension& addIn, IDispatch* document);
  virtual void MarkSelectionModules(OfficeExtension& addIn, IDispatch* document);
  virtual void CollectTopTags(OfficeExtension& addIn, int64_t number, bool selection, KroBase::TextList& tags);
  // The instances of a module description for an operation: its tag and instance ids; the check
  // that accepts them gives the object's address.
  virtual void IdentifyModuleInstances(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                       const AnsiStr& moduleSpec, const char* operation, AnsiStr& tag,
                                       KroBase::TextList& ids);
  virtual bool ValidateModuleInstances(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                       const AnsiStr& tag, const KroBase::TextList& ids, const char* operation,
                                       AnsiStr& address);
  virtual void MarkModules(OfficeExtension& addIn, const AnsiStr& address, const KroBase::TextList& ids);
  virtual void ExtractSubModules(OfficeExtension& addIn, KroBase::TextList& tags);
  // Module embedding and assignment; they read their own values from the request.
  virtual void ProcessModuleEmbedText(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document, Values& values,
                                      bool plain);
  virtual void ProcessModuleEmbedBinary(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                        Values& values, bool attach);
  virtual void ProcessModuleAssign(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document, Values& values,
                                   bool state, bool plain, bool binary);
  virtual void AssignModuleProperties(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                      const AnsiStr& objects, const AnsiStr& names, const AnsiStr& types);
  // The module removals: a module description and a title each.
  virtual void DissolveModuleList(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                  const AnsiStr& moduleSpec, const AnsiStr& title);
  virtual void RemoveMarkedModules(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                   const AnsiStr& moduleSpec, const AnsiStr& title);
  virtual void TouchModule(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                           const AnsiStr& moduleSpec, const AnsiStr& title);
  // What the document events ask of the extraction list and the control list: whether the list holds
  // anything after a collection; the module object addresses and the touched module addresses of
  // the controls; whether the controls loaded last hold a module; the module initialisation posted.
  virtual bool HasExtractions(OfficeExtension& addIn);
  virtual void CollectObjects(OfficeExtension& addIn, QivGuiBase::Array<AnsiStr>& modules,
                              QivGuiBase::Array<AnsiStr>& touched);
  virtual bool HasControls(OfficeExtension& addIn);
  virtual void PostInitModulesEvent(OfficeExtension& addIn);
};

// The implementation in use; null puts the default back. Not owned.
OXADDIN_API DocumentWork& GetDocumentWork();
OXADDIN_API void SetDocumentWork(DocumentWork* work);

}  // namespace OxAddIn
