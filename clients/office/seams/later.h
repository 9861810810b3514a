// What the add-in object and the module hand on to parts of the add-in that are not here yet: the
// hot switch, the task-pane host, the three Outlook add-ins, the document operations, the ribbon's
// pictures and callbacks, the Word control list and the host transitions. The document operations
// and the Word module work now answer with the add-in's own by default. Each call has
// its real call site; until its part exists, the default answers as "nothing done" and traces
// "[OX][WAIT] <operation>". Tests put a recording implementation in its place.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/office/counters/counters.h"
#include "clients/office/export.h"
#include "plat/com.h"
#include "plat/variant.h"
#include "plat/winuser.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn {

class OfficeExtension;

// The hidden window classes of the module, in the order in which they are unregistered.
enum WindowFamily : int32_t {
  kWindowAddIn = 0,
  kWindowHotSwitch = 1,
  kWindowConverter = 2,
  kWindowMove = 3,
  kWindowSync = 4,
  kWindowPane = 5,
  kWindowFamilyCount = 6,
};

class OXADDIN_API Later {
 public:
  virtual ~Later();

  // The mail converter's request: the sink held by the converter's window and the request text. By
  // default the add-in's own conversion.
  virtual LRESULT ConvertMessageFileToMime(void* sink, const QivGuiBase::AnsiStr& text);

  // The host's active document: its local file and extension, else its name (an address) and
  // extension. False when there is none or it cannot be asked.
  virtual bool ActiveDocumentOf(OfficeExtension& addIn, QivGuiBase::AnsiStr& file, QivGuiBase::AnsiStr& name,
                                QivGuiBase::AnsiStr& extension);
  // Request code and text; true when processed, answer empty for success, else the quoted causes.
  // By default the add-in's own document operations.
  virtual bool DocumentOperation(OfficeExtension& addIn, uint32_t code, const QivGuiBase::AnsiStr& text,
                                 QivGuiBase::AnsiStr& answer);
  // By default the add-in object's own check and persist of the top-level context.
  virtual void ToplevelContextSwitchPossible(OfficeExtension& addIn);
  virtual void ToplevelContextSwitchPersist(OfficeExtension& addIn);
  // By default the add-in object's own invalidations.
  virtual void InvalidateRibbon(OfficeExtension& addIn, const char* reason);
  virtual void InvalidateControl(OfficeExtension& addIn, const QivGuiBase::AnsiStr& id);
  // How many module operations run now (1 while the control list is locked); invalidations wait
  // while any does. This and the module calls below are the add-in object's own by default.
  virtual uint32_t ModuleLockCount(OfficeExtension& addIn);
  // The document and selection abilities recomputed before a getter when they were stale.
  virtual void UpdateModuleAbilities(OfficeExtension& addIn);
  virtual void UpdateModuleSelectionState(OfficeExtension& addIn);
  // The document switch a close left pending, delivered to the add-in object's switch handler (by
  // default its own).
  virtual void InjectDocumentSwitch(OfficeExtension& addIn);
  // The control ids whose pictures arrived, taken under the ribbon images' lock.
  virtual std::vector<QivGuiBase::AnsiStr> TakeDeliveredPictures(OfficeExtension& addIn);
  // The ribbon picture loader of the add-in; false when it did not start.
  virtual bool StartImageLoader(OfficeExtension& addIn);
  virtual void StopImageLoader(OfficeExtension& addIn);
  // The requests the ribbon images collected handed to the loader (RibbonImages::Book).
  virtual void BookRibbonImages(OfficeExtension& addIn);
  // The backstage element of the customUI document for the version and the type index; empty for
  // none. By default the generator's.
  virtual QivGuiBase::WideStr GenerateBackstage(OfficeExtension& addIn, uint32_t version, uint32_t typeIndex);
  // Arms timer 161 of the notification window; the timer's identifier, 0 when none.
  virtual uint64_t ScheduleSelectionProcessing(OfficeExtension& addIn, uint32_t milliseconds);
  virtual void ProcessSelectionTimer(OfficeExtension& addIn);
  virtual void ProcessInitModulesEvent(OfficeExtension& addIn);
  // Hands a content-control change to the control list; true when the list is locked (it then
  // suppresses module loading).
  virtual bool ControlListChange(OfficeExtension& addIn, IDispatch* control, bool added, bool inUndoRedo);
};

// The add-in object's own active document, check and persist, defined with the object.
OXADDIN_API bool ActiveDocumentOfAddIn(OfficeExtension& addIn, QivGuiBase::AnsiStr& file, QivGuiBase::AnsiStr& name,
                                       QivGuiBase::AnsiStr& extension);
OXADDIN_API void CheckToplevelContextOf(OfficeExtension& addIn);
OXADDIN_API void PersistToplevelContextOf(OfficeExtension& addIn);
// The add-in object's own invalidations and backstage, defined with its ribbon callbacks.
OXADDIN_API void InvalidateRibbonOf(OfficeExtension& addIn, const char* reason);
OXADDIN_API void InvalidateControlOf(OfficeExtension& addIn, const QivGuiBase::AnsiStr& id);
OXADDIN_API QivGuiBase::WideStr GenerateBackstageOf(OfficeExtension& addIn, uint32_t version, uint32_t typeIndex);
// The add-in object's own document switch, defined with its document events.
OXADDIN_API void InjectDocumentSwitchOf(OfficeExtension& addIn);
// The add-in object's own Word module work, defined with it.
OXADDIN_API uint32_t ModuleLockCountOf(OfficeExtension& addIn);
OXADDIN_API void UpdateModuleAbilitiesOf(OfficeExtension& addIn);
OXADDIN_API void UpdateModuleSelectionStateOf(OfficeExtension& addIn);
OXADDIN_API uint64_t ScheduleSelectionProcessingOf(OfficeExtension& addIn, uint32_t milliseconds);
OXADDIN_API void ProcessSelectionTimerOf(OfficeExtension& addIn);
OXADDIN_API void ProcessInitModulesEventOf(OfficeExtension& addIn);
OXADDIN_API bool ControlListChangeOf(OfficeExtension& addIn, IDispatch* control, bool added, bool inUndoRedo);
// The add-in's own document operations, defined with them.
OXADDIN_API bool DocumentOperationOf(OfficeExtension& addIn, uint32_t code, const QivGuiBase::AnsiStr& text,
                                     QivGuiBase::AnsiStr& answer);

// The add-in's own conversion of a message file to MIME ("source|target": 1 or 0), defined with it.
OXADDIN_API LRESULT ConvertMessageFileToMimeOf(const QivGuiBase::AnsiStr& text);

// The implementation in use; null puts the default back. Not owned.
OXADDIN_API Later& GetLater();
OXADDIN_API void SetLater(Later* later);

// One waiting trace line: "[OX][WAIT] <operation>".
OXADDIN_API void TraceWaiting(const char* operation);

}  // namespace OxAddIn
