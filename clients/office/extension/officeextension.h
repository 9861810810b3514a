// The main add-in object of one Office host process: the COM add-in server with the desktop client's
// top-level context at its creation and a hidden notification window, through which the desktop
// client reaches it. Requests arrive as WM_COPYDATA with an "OX-" code and a text of quoted values
// and answer 1 (not taken), 2 (done) or -1 (failed, causes in the trace); notifications are posted
// messages. Everything runs on the host's user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/office/export.h"
#include "clients/office/modules/controllist.h"
#include "clients/office/ribbon/customui.h"
#include "clients/office/ribbon/customuigen.h"
#include "clients/office/ribbon/ribbonimages.h"
#include "clients/office/ribbon/ribbontag.h"
#include "clients/office/ribbon/taskpanes.h"
#include "clients/office/seams/later.h"
#include "qiv/etc/tp/source/tpoevent/extension.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/values/uri.h"

namespace OxAddIn {

class DocumentOperations;
class PdfExports;

class OXADDIN_API OfficeExtension : public QivTP::Office::Extension {
 public:
  // The notifications of the notification window and its selection timer.
  static constexpr UINT kRibbonConfigChanged = 1039;
  static constexpr UINT kUserContextEnded = 1040;
  static constexpr UINT kPicturesDelivered = 1041;
  static constexpr UINT kToplevelSwitched = 1042;
  static constexpr UINT kInitModules = 1050;
  static constexpr UINT kHotSwitchReload = 1043;  // to the hot switch's window
  static constexpr UINT_PTR kSelectionTimer = 161;
  static constexpr uint32_t kSelectionDelay = 200;  // milliseconds after the last selection change

  OfficeExtension(const KroBase::WsContext& toplevel, const QivGuiBase::Directory& ribbonDir,
                  const KroBase::WsContext& external);

  static bool RegisterSink();
  static void UnregisterSink();
  void CreateSink();
  void RemoveSink();
  static LRESULT CALLBACK Sink(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  void StartContextServices();
  void StopContextServices();
  void StopSelectionTimer();

  void SelectionChange(IDispatch* selection) override;
  void ControlSetChange(IDispatch* control, bool added, bool inUndoRedo) override;

  // The host's document events (events/documentevents.cpp): an outgoing item handed with its linked
  // server objects to the send handlers of the ribbon configuration (never cancelled), a save that
  // refreshes the Word parts of a server document and the PDF exports, a close that resets the
  // document state with the last document, and a switch that reloads what belongs to the document.
  void DocumentSend(IDispatch* item, bool& cancel) override;
  void DocumentSave(IDispatch* document) override;
  void DocumentClose() override;
  void DocumentSwitch() override;
  void ProcessSendObjectsEvent(IDispatch* item);
  void ProcessDocumentSwitch(IDispatch* document, bool updateProperties, bool hasEntry);
  // The guard of the controls bound to the fields part (events/metadata.cpp): a read-only field
  // keeps its value, an editable one marks the part changed; leaving a control whose text breaks
  // its field's rule is refused with a notice. Both only for a host a user sees.
  void MetadataSave(IDispatch* control, QivGuiBase::WideStr& content) override;
  void MetadataSwitch(IDispatch* control, bool& cancel) override;

  // A null message is no error (true); otherwise it is traced and appended quoted (false).
  static bool NextError(QivGuiBase::AnsiStr& error, const char* message);
  // An empty text is no error (false); otherwise traced with the operation and emptied (true).
  static bool TempError(QivGuiBase::AnsiStr& temp, const char* operation);

  // A custom task pane this add-in made; held until 1040 deletes it or the add-in goes.
  void AddCreatedTaskPane(IDispatch* pane);
  size_t CreatedTaskPaneCount() const { return panes_.Count(); }
  CreatedTaskPanes& GetCreatedTaskPanes() { return panes_; }

  // A click on a user of the context list, its tag holding domain and user as quoted values: they
  // become the external context and the windows that follow it are told (1042). A tag without both
  // does nothing.
  void SwitchExternalContext(const QivGuiBase::AnsiStr& text);
  // The pane of the ribbon context's window shown, made when needed; parent is its control's
  // "parent" text, empty without pane or control.
  void ShowTaskPane(const QivGuiBase::AnsiStr& id, IDispatch* context, QivGuiBase::AnsiStr& parent);

  // The check for the host's active document, for one document (its file, else its name, and
  // extension), and the comparison itself: a document of another complete context makes a switch
  // possible; one of this context or of none takes it back. The open, save and fields targets
  // follow.
  // The host's active document: its local file and extension, else its name (an address) and
  // extension. False without one.
  bool ActiveDocument(QivGuiBase::AnsiStr& file, QivGuiBase::AnsiStr& name, QivGuiBase::AnsiStr& extension);
  void ToplevelContextSwitchPossible();
  void ToplevelContextSwitchPossible(const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& name,
                                     const QivGuiBase::AnsiStr& extension);
  void ToplevelContextSwitchPossible(const KroBase::WsContext& context);
  // A possible switch made: the ribbon's top-level context recorded for the desktop client, then one
  // reload request to this process's hot switch.
  void ToplevelContextSwitchPersist();
  bool IsSwitchPossible() const { return switchPossible_; }
  bool IsReloadRequested() const { return reloadRequested_; }
  const QivGuiBase::AnsiStr& GetOpenTarget() const { return openTarget_; }
  const QivGuiBase::AnsiStr& GetSaveTarget() const { return saveTarget_; }
  const QivGuiBase::AnsiStr& GetFieldsTarget() const { return fieldsTarget_; }

  HWND GetWindow() const { return window_; }
  uint64_t GetSelectionTimer() const { return selectionTimer_; }
  const KroBase::WsContext& GetToplevel() const { return toplevel_; }
  const KroBase::WsContext& GetExternal() const { return external_; }
  const QivGuiBase::Registry& GetConfigKey() const { return configKey_; }
  const QivGuiBase::Registry& GetOptionsKey() const { return optionsKey_; }
  const QivGuiBase::Directory& GetRibbonDir() const { return ribbonDir_; }
  const QivGuiBase::Directory& GetPictureDir() const { return pictureDir_; }
  const KroBase::DomainReference* GetDomainReference() const { return domain_.get(); }
  CustomUI& GetRibbonModel() { return customUI_; }
  bool AbilitiesStale() const { return abilitiesStale_; }
  void SetAbilitiesStale(bool stale) { abilitiesStale_ = stale; }

  // The "autoupdate" and "catsources" texts of the last field write or document switch.
  const QivGuiBase::AnsiStr& GetAutoUpdate() const { return autoUpdate_; }
  const QivGuiBase::AnsiStr& GetCategorySources() const { return categorySources_; }
  void SetFieldTexts(const QivGuiBase::AnsiStr& autoUpdate, const QivGuiBase::AnsiStr& categorySources) {
    autoUpdate_ = autoUpdate;
    categorySources_ = categorySources;
  }
  // The hyperlink filter of the link extraction: the sub-address and object filters and "single".
  void SetLinkFilter(const QivGuiBase::AnsiStr& subAddress, const QivGuiBase::AnsiStr& object, bool single) {
    subAddressFilter_ = subAddress;
    objectFilter_ = object;
    singleLink_ = single;
  }
  const QivGuiBase::AnsiStr& GetSubAddressFilter() const { return subAddressFilter_; }
  const QivGuiBase::AnsiStr& GetObjectFilter() const { return objectFilter_; }
  bool IsSingleLink() const { return singleLink_; }
  QivTP::CustomXmlStore& GetXmlStore() { return xmlStore_; }
  RibbonImages& GetRibbonImages() { return images_; }
  std::vector<ModificationProblem>& GetModificationProblems() { return problems_; }
  // Records the failure text of the operation named key, or clears its problem when the text is
  // empty; the ribbon is redrawn when the list changed.
  void WordModificationProblems(const AnsiStr& message, const AnsiStr& key);

  // The customUI document of one ribbon and the content of a dynamic menu (customuigen.h).
  WideStr GetUi(unsigned typeIndex, unsigned posIndex) override;
  WideStr GetMenuUi(const AnsiStr& id, IDispatch* context) override;
  // What a generation reads of this object besides the model.
  CustomUiInputs MakeUiInputs(std::vector<RibbonFieldGroup>& fields);

  // Office's callbacks of the generated document (ribboncallbacks.cpp). Identifiers the ribbon model
  // does not claim are this object's fixed ones: the field navigation and the File view's entries.
  void BackstageEnter() override;
  void BackstageLeave() override;
  bool ButtonAction(const AnsiStr& id, IDispatch* context) override;
  bool ButtonAction(const AnsiStr& id, const AnsiStr& tag, IDispatch* context) override;
  bool ToggleAction(const AnsiStr& id, const AnsiStr& tag, IDispatch* context, bool pressed) override;
  void ChangeAction(const AnsiStr& id, const AnsiStr& text) override;
  void ChooseAction(const AnsiStr& id, const AnsiStr& selectedId, int32_t selectedIndex) override;
  void OnRenderUi() override;
  unsigned GetItemCount(const AnsiStr& id) override;
  bool GetControlState(const AnsiStr& id, QivTP::ComAddIn::RibbonControlState kind) override;
  bool GetToggleState(const AnsiStr& id, const AnsiStr& tag, IDispatch* context) override;
  WideStr GetControlText(const AnsiStr& id, QivTP::ComAddIn::RibbonControlText kind) override;
  WideStr GetItemText(const AnsiStr& id, QivTP::ComAddIn::RibbonItemText kind, int32_t index) override;
  // The control's own loaded image, else the branding symbol, else the office suite's picture.
  long GetControlPict(const AnsiStr& id, IDispatch** picture) override;
  long GetControlPict(const AnsiStr& id, const AnsiStr& tag, IDispatch* context, IDispatch** picture) override;
  bool GetFixedControlState(const AnsiStr& id, QivTP::ComAddIn::RibbonControlState kind);
  WideStr GetFixedControlText(const AnsiStr& id, QivTP::ComAddIn::RibbonControlText kind);
  // The open, save or fields target as a configured action of the control.
  HRESULT RunFixedAction(const AnsiStr& id, const AnsiStr& target);
  // A configured control's action: the decryption questions its prolog asks, then the action.
  void RunControlAction(const AnsiStr& id, const AnsiStr& tag, IDispatch* context);
  // The box of a problem button: its key, title, text, causes label and causes as quoted values.
  void ShowModificationProblem(const AnsiStr& tag);

  // The Word modules (extension/wordmodules.cpp): the control list of the active document, loaded
  // and marked only while the ribbon's top-level context has a workspace id; the module
  // initialisation posted as 1050; the selection processed by timer 161 after the last change; the
  // document and selection abilities the ribbon's conditions read.
  ControlList& GetControlList() { return controls_; }
  const HasModules& GetHasModules() const { return hasModules_; }
  const SelModules& GetSelModules() const { return selModules_; }
  bool HasModuleWorkspace() const { return customUI_.wsid.GetLen() != 0; }
  void LoadControls(IDispatch* document);
  bool PostInitModulesEvent();
  void ProcessInitModulesEvent();
  void ScheduleSelectionProcessing(uint32_t milliseconds);
  void ProcessSelectionTimer();
  void MarkSelectionModules(IDispatch* document);
  void UpdateModuleSelectionState();
  void UpdateModuleAbilities();

  // Module identification and extraction (extension/moduleextraction.cpp). A module request names a
  // tag and optionally the ids of single instances, joined by ";". Causes go into result as quoted
  // values.
  void IdentifyModuleInstances(AnsiStr& result, const AnsiStr& moduleSpec, const char* operation, AnsiStr& tag,
                               KroBase::TextList& ids);
  // The list form: JSON vectors of module requests and titles; the titles joined up to 99 characters.
  void IdentifyModuleInstances(AnsiStr& result, const AnsiStr& moduleSpecs, const AnsiStr& titles,
                               const char* operation, KroBase::TextList& tags, AnsiStr& joinedTitles,
                               KroBase::TextList& ids);
  bool ValidateModuleInstances(AnsiStr& result, const AnsiStr& tag, const char* operation, AnsiStr& address);
  bool ValidateModuleInstances(AnsiStr& result, const AnsiStr& tag, const AnsiStr& title, const char* operation,
                               AnsiStr& address, bool& unprotected, bool& broken, AnsiStr& prompt, AnsiStr& caption);
  void MarkModules(const KroBase::TextList& addresses, const KroBase::TextList& ids);
  void ExtractModules(IDispatch* document);
  void ExtractSubModules(KroBase::TextList& tags);
  // The content of one assignment or embedding: plain text, formatted data or a file as base64
  // data, with its extension and byte size; the type and scope of an embedding's target.
  struct RangeReplacement {
    bool plain = false;
    bool binary = false;
    AnsiStr data;
    AnsiStr extension;
    AnsiStr type;
    int32_t size = 0;
    int32_t scope = 0;
  };
  // Module content assigned on request (extension/moduleassign.cpp): every chosen instance replaced
  // inside one undo entry, the controls now holding it marked, and the sub-modules the new content
  // brought listed in the request's directory even after a failure. Each instance reports its
  // outcome under the undo-entry name.
  void ProcessModuleAssign(AnsiStr& result, IDispatch* document, QivGuiBase::StrValueIterator& values, bool state,
                           bool plain, bool binary);
  bool CheckRangeReplacement(AnsiStr& result, RangeReplacement& content, AnsiStr& title);
  // The instances' causes are appended to result as well as reported.
  void AssignModule(AnsiStr& result, const AnsiStr& name, IDispatch* document, const AnsiStr& tag, const AnsiStr& prompt,
                    const AnsiStr& caption, bool state, bool unprotected, bool broken, bool allInstances,
                    const RangeReplacement& content);
  void AssignModuleInstance(AnsiStr& causes, const AnsiStr& name, KroBase::TextList& newIds, const AnsiStr& tag, const AnsiStr& prompt,
                            const AnsiStr& caption, bool unprotected, WordContentControl& record,
                            const RangeReplacement& content);
  void AssignModuleState(AnsiStr& causes, const AnsiStr& name, const AnsiStr& tag, const AnsiStr& prompt, const AnsiStr& caption,
                         bool broken, WordContentControl& record);
  bool PrepareModuleContent(AnsiStr& result, WordContentControl& record, int32_t& inlineRoot, IDispatch*& range,
                            IDispatch*& insertion);
  // Names and types of modules by object address; the texts of every module control refreshed.
  void AssignModuleProperties(AnsiStr& result, IDispatch* document, const AnsiStr& objects, const AnsiStr& names,
                              const AnsiStr& types);
  // Content embedded on request (extension/moduleembed.cpp): at the selection as it is, inside a new
  // module control with the insertion point behind it, into the legacy placeholders of the target,
  // or attached as a file that lies in a folder of its own only while it is attached.
  void ProcessModuleEmbedText(AnsiStr& result, IDispatch* document, QivGuiBase::StrValueIterator& values, bool plain);
  void ProcessModuleEmbedBinary(AnsiStr& result, IDispatch* document, QivGuiBase::StrValueIterator& values,
                                bool attach);
  // What both embedding requests share once their values are read and checked.
  void EmbedModuleContent(AnsiStr& result, IDispatch* document, const AnsiStr& title, const AnsiStr& target,
                          const AnsiStr& state, const RangeReplacement& content);
  void AttachBinaryContent(AnsiStr& result, IDispatch* document, const AnsiStr& title,
                           const RangeReplacement& content);
  // The placeholders' causes are appended to causes as well as reported, so that the request's own
  // report, the last, keeps them.
  void AssignLegacyModules(AnsiStr& causes, const AnsiStr& name, IDispatch* document, const AnsiStr& target,
                           const AnsiStr& tag, const AnsiStr& prompt, const AnsiStr& caption,
                           const RangeReplacement& content);
  void AssignLegacyModule(AnsiStr& causes, const AnsiStr& name, IDispatch*& hyperlink,
                          const RangeReplacement& content);
  // The module structure changed on request (extension/moduleremoval.cpp), each request one undo
  // entry whose name keys its problem: instances deleted (alone in their paragraphs with the
  // paragraph marks around them), opened for editing, or dissolved into plain text (hidden and
  // broken ones with their content). The ribbon's abilities are recomputed at the next render.
  void RemoveMarkedModules(AnsiStr& result, IDispatch* document, const AnsiStr& moduleSpec, const AnsiStr& title);
  bool RemoveModule(AnsiStr& result, const char* operation, WordContentControl& record);
  void TouchModule(AnsiStr& result, IDispatch* document, const AnsiStr& moduleSpec, const AnsiStr& title);
  void DissolveModuleList(AnsiStr& result, IDispatch* document, const AnsiStr& moduleSpecs,
                          const AnsiStr& titles);
  // The linked server objects of hyperlinks (operations/linkedobjects.cpp, beside the filter that
  // derives them): legacy placeholders, every server object, one hyperlink's.
  void ExtractLegacyModules(IDispatch* document, bool plain, bool selectionOnly);
  void CollectLinkedObjects(IDispatch* document);
  // The address as the hyperlink holds it; the filter parses it.
  void CollectLinkedObject(const AnsiStr& address, const AnsiStr& subAddress);
  // "[000].wsids.json" in the directory: written whole through a new file, or none is left.
  void ImportExtractions(AnsiStr& result, const KroBase::TextList& list, const QivGuiBase::Directory& directory);
  KroBase::TextList& GetExtractions() { return extractions_; }
  // The hyperlinks that name server objects: the first count entries of the array.
  std::vector<IDispatch*>& GetHyperlinks() { return hyperlinks_; }
  uint32_t GetHyperlinkCount() const { return hyperlinkCount_; }
  void SetHyperlinkCount(uint32_t count) { hyperlinkCount_ = count; }
  void ReleaseHyperlinks();

  // Office redraws what these name when it next asks; nothing is asked before the ribbon loaded.
  // Ribbon invalidations coalesce until the next getter and are dropped while modules are locked.
  void InvalidateControl(const AnsiStr& id);
  void InvalidateRibbon(const char* reason);
  void InvalidateFieldNavigation();
  bool IsRedrawPending() const { return redrawPending_; }
  // Set by a document close; the next getter delivers the switch when Office reported none.
  void SetDocumentSwitchPending(bool pending) { documentSwitchPending_ = pending; }
  bool IsDocumentSwitchPending() const { return documentSwitchPending_; }

 protected:
  ~OfficeExtension() override;

  long OnEnter(Transition transition) override;
  long OnLeave(Transition transition) override;
  unsigned GetSelection(const AnsiStr& id) override;

 private:
  // The document requests and the PDF renditions use the server's document calls.
  friend class DocumentOperations;
  friend class PdfExports;
  friend class TreeOperations;

  LRESULT Copydata(const COPYDATASTRUCT& block);
  void DeleteTaskPanes();

  HWND window_ = nullptr;
  uint64_t selectionTimer_ = 0;
  KroBase::WsContext toplevel_;
  QivGuiBase::Registry configKey_;
  QivGuiBase::Registry optionsKey_;
  QivGuiBase::Directory ribbonDir_;
  KroBase::WsContext external_;
  std::unique_ptr<KroBase::DomainReference> domain_;
  bool imageLoader_ = false;
  QivGuiBase::Directory pictureDir_;
  CreatedTaskPanes panes_;
  bool abilitiesStale_ = false;
  CustomUI customUI_;
  bool switchPossible_ = false;
  bool reloadRequested_ = false;
  QivGuiBase::AnsiStr openTarget_;
  QivGuiBase::AnsiStr saveTarget_;
  QivGuiBase::AnsiStr fieldsTarget_;
  QivGuiBase::AnsiStr autoUpdate_;
  QivGuiBase::AnsiStr categorySources_;
  QivGuiBase::AnsiStr subAddressFilter_;
  QivGuiBase::AnsiStr objectFilter_;
  bool singleLink_ = false;
  QivTP::CustomXmlStore xmlStore_;
  RibbonImages images_;
  std::vector<ModificationProblem> problems_;
  bool redrawPending_ = false;
  bool documentSwitchPending_ = false;
  HasModules hasModules_;
  SelModules selModules_;
  ControlList controls_;
  KroBase::TextList extractions_;
  std::vector<IDispatch*> hyperlinks_;
  uint32_t hyperlinkCount_ = 0;
};

// The visitors of the hyperlink walks (operations/linkedobjects.cpp); the context is the add-in.
OXADDIN_API bool CollectHyperlinkVisitor(IDispatch* hyperlink, void* context);
OXADDIN_API bool CollectWsidVisitor(IDispatch* hyperlink, void* context);

}  // namespace OxAddIn
