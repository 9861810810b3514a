// The base object of the suite's Office COM add-ins. It answers the three add-in interfaces the
// application asks for, learns which application it runs in (and its version) when it is connected,
// and turns the application's connect and shutdown calls into the two hooks OnEnter and OnLeave.
// The ribbon and backstage callbacks arrive through IDispatch at Exec, which hands each to one of the
// virtual callbacks below with its arguments taken out of the call; derived add-ins override what
// their ribbon uses. Everything runs in the application's apartment; only the count is atomic.
#pragma once

#include <cstdint>

#include "plat/addin.h"
#include "plat/winuser.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/typewithoutinfo.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace QivTP::ComAddIn {

// The application's side of the contract, as the platform layer declares it.
using ::ICustomTaskPaneConsumer;
using ::ICustomTaskPaneFactory;
using ::IDTExtensibility2;
using ::IRibbonControl;
using ::IRibbonExtensibility;
using ::IRibbonUI;
using ext_ConnectMode = ::ext_ConnectMode;
using ext_DisconnectMode = ::ext_DisconnectMode;

enum RibbonControlState : int32_t {
  kStateVisible = 0,
  kStateEnabled = 1,
  kStateShowLabel = 2,
  kStateShowImage = 3,
};

enum RibbonControlText : int32_t {
  kTextText = 0,
  kTextTitle = 1,
  kTextLabel = 2,
  kTextDescription = 3,
  kTextScreentip = 4,
  kTextSupertip = 5,
  kTextKeytip = 6,
};

enum RibbonItemText : int32_t {
  kItemLabel = 0,
  kItemScreentip = 1,
  kItemSupertip = 2,
};

// Visitors of the document walks: true to go on. The three-argument kind is also told the parent.
using Visitor = bool (*)(IDispatch* item, IDispatch* parent, void* context);
using Visitor2 = bool (*)(IDispatch* item, void* context);

class QIVTP_API Server : public QivGuiBase::TypeWithoutInfo,
                         public IDTExtensibility2,
                         public IRibbonExtensibility,
                         public ICustomTaskPaneConsumer,
                         public QivGuiBase::Reference {
 public:
  using AnsiStr = QivGuiBase::AnsiStr;
  using WideStr = QivGuiBase::WideStr;

  // The Office host an add-in runs in, or that opens a file.
  enum HostType : int32_t {
    kHostNone = 0,  // not connected
    kHostOther = 1,
    kHostOutlook = 2,
    kHostWord = 3,
    kHostExcel = 4,
    kHostPowerPoint = 5,
    kHostVisio = 6,
  };

  // Why a hook is called; see OnConnection and the calls after it.
  enum Transition : int32_t {
    kTransitionStartup = 0,   // connected while the host starts / disconnected as it shuts down
    kTransitionComplete = 1,  // the host's start-up is complete / its shutdown begins
    kTransitionOther = 2,     // connected in any other mode / unloaded by the user or otherwise
  };

  // The ribbons Outlook may ask for: their ids, context numbers and whether they show an item read.
  static constexpr unsigned kOutlookRibbons = 20;
  struct OutlookRibbon {
    const char16_t* id;
    int64_t context;
    uint8_t read;
  };
  static const OutlookRibbon kOutlookRibbonTable[kOutlookRibbons];

  // One reference, held by the creator.
  Server();

  // IUnknown and IDispatch, shared by the three add-in interfaces. IDispatch is the extensibility
  // interface, so the ribbon's callbacks reach Exec through its Invoke; IDispatchEx is not offered.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) override;

  HRESULT Put(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
  HRESULT Get(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
  // The callback dispatcher: the DISPID of a name of GetNames, its arguments in Office's order.
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  // IDTExtensibility2. S_FALSE from the three later calls while no application is held.
  HRESULT STDMETHODCALLTYPE OnConnection(IDispatch* application, ext_ConnectMode mode, IDispatch* addInInst,
                                         SAFEARRAY** custom) override;
  HRESULT STDMETHODCALLTYPE OnDisconnection(ext_DisconnectMode mode, SAFEARRAY** custom) override;
  HRESULT STDMETHODCALLTYPE OnAddInsUpdate(SAFEARRAY** custom) override;
  HRESULT STDMETHODCALLTYPE OnStartupComplete(SAFEARRAY** custom) override;
  HRESULT STDMETHODCALLTYPE OnBeginShutdown(SAFEARRAY** custom) override;
  // IRibbonExtensibility: GetUi(0, position) of the ribbon id (its place in Outlook's table, else 0).
  HRESULT STDMETHODCALLTYPE GetCustomUI(BSTR ribbonId, BSTR* xml) override;
  // ICustomTaskPaneConsumer: the factory replaces the one held; S_FALSE for none.
  HRESULT STDMETHODCALLTYPE CustomTaskPaneFactoryAvailable(ICustomTaskPaneFactory* factory) override;

  // The host that opens a file, by its extension (any case); kHostOther for every other file.
  static HostType HostFromFile(const QivGuiBase::File& file);
  // The dispatch names of the callbacks and of the extensibility calls.
  static const Names* GetNames();

  HostType GetHostType() const { return hostType_; }
  uint32_t GetHostVersion() const { return hostVersion_; }
  uint32_t GetObjectTypeCount() const { return objectTypeCount_; }
  uint32_t GetExternalTypeCount() const { return externalTypeCount_; }
  int64_t GetObjectType(unsigned n) const { return n < objectTypeCount_ ? objectTypes_[n] : 0; }
  int64_t GetExternalType(unsigned n) const { return n < externalTypeCount_ ? externalTypes_[n] : 0; }
  uint8_t GetReadFlag(unsigned n) const { return n < externalTypeCount_ ? readFlags_[n] : 0; }
  IDispatch* GetApplication() const { return application_; }
  IRibbonUI* GetRibbonUi() const { return ribbonUi_; }
  ICustomTaskPaneFactory* GetTaskPaneFactory() const { return factory_; }

  // Legacy fields (custom document properties) from the server's dictionaries, written into the
  // host's document; the number written and added, 0 when the host or format takes none.
  unsigned DocumentWriteLegacyFields(IDispatch* document, const QivGuiBase::Array<QivGuiBase::Val>& values) const;
  // The DOCPROPERTY fields of a Word document brought up to date; the number updated.
  static unsigned DocumentUpdateLegacyFields(IDispatch* document);
  // The references of controls bound to the fields part rewritten through the identity table (and
  // bracketed ones into the related-object form); the number of controls rewritten.
  static unsigned DocumentUpdateIdentities(IDispatch* document, const QivGuiBase::KVMap& identities);

 protected:
  // Released through Release only; the factory, the ribbon UI and the application go in this order.
  ~Server() override;

  // The hooks of the host's calls; what they answer is the call's answer.
  virtual long OnEnter(Transition transition);
  virtual long OnLeave(Transition transition);
  virtual void BackstageEnter();
  virtual void BackstageLeave();
  virtual bool ButtonAction(const AnsiStr& id, IDispatch* context);
  virtual bool ButtonAction(const AnsiStr& id, const AnsiStr& tag, IDispatch* context);
  virtual bool ToggleAction(const AnsiStr& id, const AnsiStr& tag, IDispatch* context, bool pressed);
  virtual void ChangeAction(const AnsiStr& id, const AnsiStr& text);
  virtual void ChooseAction(const AnsiStr& id, const AnsiStr& selectedId, int32_t selectedIndex);
  virtual WideStr GetMenuUi(const AnsiStr& id, IDispatch* context);
  // The customUI text of a ribbon (kind 0) at its position in Outlook's table (else 0).
  virtual WideStr GetUi(unsigned kind, unsigned position);
  // Before every callback that draws (DISPIDs above 200).
  virtual void OnRenderUi();
  virtual unsigned GetItemWidth(const AnsiStr& id);
  virtual unsigned GetItemHeight(const AnsiStr& id);
  virtual unsigned GetItemCount(const AnsiStr& id);
  virtual unsigned GetSelection(const AnsiStr& id);
  virtual WideStr GetSelectionID(const AnsiStr& id);
  virtual WideStr GetItemID(const AnsiStr& id, int32_t index);
  virtual bool GetControlState(const AnsiStr& id, const AnsiStr& tag, IDispatch* context, RibbonControlState state);
  virtual bool GetControlState(const AnsiStr& id, RibbonControlState state);
  virtual bool GetToggleState(const AnsiStr& id, const AnsiStr& tag, IDispatch* context);
  virtual WideStr GetControlText(const AnsiStr& id, const AnsiStr& tag, IDispatch* context, RibbonControlText kind);
  virtual WideStr GetControlText(const AnsiStr& id, RibbonControlText kind);
  virtual WideStr GetItemText(const AnsiStr& id, RibbonItemText kind, int32_t index);
  // Pictures: a new reference through picture; E_POINTER for a null out pointer.
  virtual long GetControlPict(const AnsiStr& id, IDispatch** picture);
  virtual long GetControlPict(const AnsiStr& id, const AnsiStr& tag, IDispatch* context, IDispatch** picture);
  virtual long GetItemPict(const AnsiStr& id, int32_t index, IDispatch** picture);
  virtual long GetPict(const AnsiStr& imageId, IDispatch** picture);
  virtual WideStr GetControlPictID(const AnsiStr& id);

  // Whether the host's application shows itself to a user (true when that cannot be read).
  bool IsInteractive() const;
  // The host's documents. Each pointer handed out carries a reference for the caller. The active
  // document (in Outlook the active window); the count of open documents; beside it the windows (1
  // outside Outlook, Outlook's explorers); a document found again by its file (when it exists) or
  // name, in Outlook an item file opened, a window found by its name ("/handle/") or "." the active one.
  bool GetActiveDocument(IDispatch** document);
  bool GetDocumentCount(unsigned& count);
  bool GetDocumentCounts(unsigned& windows, unsigned& documents);
  bool GetSpecificDocument(IDispatch** document, const QivGuiBase::File& file, const AnsiStr& name);
  // Save in place (the saved flag put down first) or under a path in the format its extension
  // names; mark changed or unchanged; close without saving. The error text gets the reason of a
  // failure; a null document or a host not served does nothing.
  void SaveDocument(IDispatch* document, AnsiStr& error, const AnsiStr& path);
  void TouchDocument(IDispatch* document, AnsiStr& error);
  void UnTouchDocument(IDispatch* document, AnsiStr& error);
  void CloseDocument(IDispatch* document, AnsiStr& error);
  // Word only: the legacy fields of the active document updated and its bracketed field references
  // rewritten; the sum of both counts (0 in other hosts or without a document).
  unsigned UpdateDocProperties();

  // More of the lookup. The active node: Outlook's active inspector (item) or explorer, elsewhere
  // the active document (item) or the application. The file and name of a document with, when an
  // extension is asked for, the extension of its format (Outlook "."; PowerPoint always "pptx");
  // Outlook names a window "/handle/". A window handle through the object's IOleWindow.
  bool GetActiveDocumentNode(IDispatch** node, bool item);
  QivGuiBase::File GetActiveFile(AnsiStr* extension);
  AnsiStr GetActiveName(AnsiStr* extension);
  HWND GetActiveHwnd();
  static HWND GetDocumentHwnd(IDispatch* document);
  QivGuiBase::File GetDocumentFile(IDispatch* document, AnsiStr* extension) const;
  AnsiStr GetDocumentName(IDispatch* document, AnsiStr* extension) const;
  // Outlook only: an item or folder by "entryId" and "storeId", or the default folder of the type;
  // why none was found goes into the error text.
  bool GetSpecificDocumentNode(IDispatch** node, AnsiStr& error, const QivGuiBase::KVMap& keys, bool item,
                               int32_t type);
  // Outlook only (all 0 elsewhere or without a context): what the context holds, counted without
  // writing anything: its items (and the encrypted ones), their recipients, their attachments and
  // the body format; the description adds the name the export gives each kind.
  void GetItemCounts(IDispatch* context, AnsiStr& error, unsigned& items, unsigned& encrypted, unsigned& recipients,
                     unsigned& attachments, unsigned& bodyFormat);
  void GetItemCounts(IDispatch* context, AnsiStr& error, unsigned& items, unsigned& recipients, unsigned& attachments,
                     unsigned& bodyFormat);
  void GetContextDesc(IDispatch* context, AnsiStr& error, unsigned& items, AnsiStr* itemName, unsigned& encrypted,
                      AnsiStr* encryptedName, unsigned& recipients, AnsiStr* recipientName, unsigned& attachments,
                      AnsiStr* attachmentName, unsigned& bodyFormat);

  // The document exported (as PDF) into path, pages or slides from..to, by its application.
  void ExportDocument(IDispatch* document, AnsiStr& error, const AnsiStr& path, unsigned from, unsigned to);
  // Outlook only. A folder (named text, of the type when above 0) or an item (of the type or
  // message class text, the folder's default when empty) made in the parent, its keys handed back;
  // an item or folder deleted.
  void CreateDocumentNode(IDispatch* parent, AnsiStr& error, bool item, const AnsiStr& text, QivGuiBase::KVMap& keys,
                          int32_t type);
  void RemoveDocumentNode(IDispatch* node, AnsiStr& error, bool item);
  // Outlook only: the items of the context (or their recipients or attachments; one by its index
  // from 0, all for a negative one) written into the target: their content, optionally with
  // Outlook's deleted items as the clean-up folder; their property definitions; their property
  // values against the definitions.
  void SaveDocumentPart(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target, bool recipients,
                        bool attachments, int32_t index);
  void SaveDocumentPart(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target, bool recipients,
                        bool attachments, int32_t index, bool cleanup);
  void SavePropertyDefs(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target, bool recipients,
                        bool attachments, int32_t index);
  void SavePropertyVals(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target, bool recipients,
                        bool attachments, int32_t index, const AnsiStr& definitions);
  // Outlook only: an item's properties compared with the wanted ones (the differing current values
  // into result) or changed to them; the contexts's items changed. The count of differences.
  unsigned CompareNodeProperties(IDispatch* item, AnsiStr& error, const QivGuiBase::Directory& target, bool flag,
                                 const QivGuiBase::KVMap& wanted, QivGuiBase::KVMap& result);
  unsigned ModifyNodeProperties(IDispatch* item, AnsiStr& error, const QivGuiBase::Directory& target, bool flag,
                                const QivGuiBase::KVMap& wanted);
  unsigned ModifyProperties(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target, bool recipients,
                            bool attachments, int32_t index, const QivGuiBase::KVMap& wanted);

  // Content into the edited Word document (or the Word editor of an Outlook mail); other hosts do
  // nothing. At the selection (the document's, or the active document's for a null one), collapsed
  // to its end afterwards where no result comes back:
  void EmbedBinary(AnsiStr& error, IDispatch* document, const AnsiStr& content, const AnsiStr& extension,
                   unsigned size);
  void EmbedFormatted(AnsiStr& error, IDispatch* document, const AnsiStr& content, const AnsiStr& extension);
  void EmbedPlain(AnsiStr& error, IDispatch* document, const AnsiStr& text);
  void AttachBinary(AnsiStr& error, IDispatch* document, const QivGuiBase::File& file);
  void EmbedShape(AnsiStr& error, IDispatch* document, const AnsiStr& address, int32_t shapeType, unsigned width,
                  unsigned height);
  // ... with the range of what was inserted (null after a failure, which leaves the text as it was):
  void EmbedBinary(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                   const AnsiStr& extension, unsigned size, bool drop);
  void EmbedFormatted(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                      const AnsiStr& extension, bool drop);
  void EmbedPlain(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& text);
  void SelectionAssignBinary(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                             const AnsiStr& extension, unsigned size);
  void SelectionAssignFormatted(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                                const AnsiStr& extension);
  void SelectionAssignPlain(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& text);
  // ... wrapped in a content control of the type, both locks on, grey or blue.
  void SelectionAssignBinary(AnsiStr& error, IDispatch* document, IDispatch*& control, const AnsiStr& content,
                             const AnsiStr& extension, unsigned size, const AnsiStr& tag, const AnsiStr& placeholder,
                             const AnsiStr& title, int32_t type, bool grey);
  void SelectionAssignFormatted(AnsiStr& error, IDispatch* document, IDispatch*& control, const AnsiStr& content,
                                const AnsiStr& extension, const AnsiStr& tag, const AnsiStr& placeholder,
                                const AnsiStr& title, int32_t type, bool grey);
  void SelectionAssignPlain(AnsiStr& error, IDispatch* document, IDispatch*& control, const AnsiStr& text,
                            const AnsiStr& tag, const AnsiStr& placeholder, const AnsiStr& title, int32_t type,
                            bool grey);
  // Over a given range; with a control either of a colour with the locks given or of a type, grey.
  void RangeAssignBinary(AnsiStr& error, IDispatch* range, const AnsiStr& content, const AnsiStr& extension,
                         unsigned size);
  void RangeAssignFormatted(AnsiStr& error, IDispatch* range, const AnsiStr& content, const AnsiStr& extension);
  void RangeAssignPlain(AnsiStr& error, IDispatch* range, const AnsiStr& text);
  void RangeAssignBinary(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& content,
                         const AnsiStr& extension, unsigned size, const AnsiStr& tag, const AnsiStr& placeholder,
                         const AnsiStr& title, int32_t colour, bool lockControl, bool lockContents);
  void RangeAssignBinary(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& content,
                         const AnsiStr& extension, unsigned size, const AnsiStr& tag, const AnsiStr& placeholder,
                         const AnsiStr& title, int32_t type, bool grey);
  void RangeAssignFormatted(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& content,
                            const AnsiStr& extension, const AnsiStr& tag, const AnsiStr& placeholder,
                            const AnsiStr& title, int32_t colour, bool lockControl, bool lockContents);
  void RangeAssignFormatted(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& content,
                            const AnsiStr& extension, const AnsiStr& tag, const AnsiStr& placeholder,
                            const AnsiStr& title, int32_t type, bool grey);
  void RangeAssignPlain(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& text, const AnsiStr& tag,
                        const AnsiStr& placeholder, const AnsiStr& title, int32_t colour, bool lockControl,
                        bool lockContents);
  void RangeAssignPlain(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& text, const AnsiStr& tag,
                        const AnsiStr& placeholder, const AnsiStr& title, int32_t type, bool grey);
  // The range's content replaced; the forms with a result hand back the range.
  void ReplaceRange(AnsiStr& error, IDispatch* range, IDispatch*& result, const AnsiStr& content,
                    const AnsiStr& extension, unsigned size, bool drop);
  void ReplaceRange(AnsiStr& error, IDispatch* range, IDispatch*& result, const AnsiStr& content,
                    const AnsiStr& extension, bool drop);
  void ReplaceRange(AnsiStr& error, IDispatch* range, IDispatch*& result, const AnsiStr& text);
  void ReplaceRange(AnsiStr& error, IDispatch* range, const AnsiStr& content, const AnsiStr& extension);
  void ReplaceRange(AnsiStr& error, IDispatch* range, const AnsiStr& content, const AnsiStr& extension, unsigned size);
  void ReplaceRange(AnsiStr& error, IDispatch* range, const AnsiStr& text);
  // Word only: one control of the type around the range's paragraphs, both locks on.
  void EmbedControl(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& tag,
                    const AnsiStr& placeholder, const AnsiStr& title, int32_t type, bool grey);
  void EmbedControl(AnsiStr& error, IDispatch* range, const AnsiStr& tag, const AnsiStr& placeholder,
                    const AnsiStr& title, int32_t type, bool grey);
  void EmbedControl(AnsiStr& error, IDispatch* range, const AnsiStr& tag, const AnsiStr& title, int32_t type, bool grey);
  void EmbedControl(AnsiStr& error, IDispatch* range, const AnsiStr& tag, int32_t type, bool grey);
  // Outlook only: the filed attachments of the mail the window edits taken away.
  void RemoveAttachments(AnsiStr& error, IDispatch* window);

  // Word only: the content controls of every story, or of the selection (a caret inside a control
  // visits that control), or of a range.
  void WalkControls(AnsiStr& error, IDispatch* document, Visitor visitor, void* context, bool atSelection);
  void WalkControls(AnsiStr& error, IDispatch* document, Visitor2 visitor, void* context, bool atSelection);
  void WalkControls(IDispatch* range, Visitor visitor, void* context);
  void WalkControls(IDispatch* range, Visitor2 visitor, void* context);
  // Word and Outlook: the links of every story, of the selection or of a range; the document's
  // hyperlinks (in Outlook those of the mail its window edits).
  void WalkLinks(AnsiStr& error, IDispatch* document, Visitor2 visitor, void* context, bool atSelection);
  void WalkLinks(IDispatch* range, Visitor2 visitor, void* context);
  void WalkHyperlinks(IDispatch* document, AnsiStr& error, Visitor2 visitor, void* context);
  // Word only (true elsewhere): the range's content controls unlocked; false with the first one
  // that would not unlock in the error text.
  bool UnprotectRange(AnsiStr& error, IDispatch* range);
  // Word only: a field linking the fragment text (or showing it as a property) at the selection of
  // the document, or of the active one.
  void LinkFragment(AnsiStr& error, IDispatch* document, const AnsiStr& text, bool asProperty);

 private:
  // The Word selection the content requests work on: the one given (another reference), else that
  // of the document or the active document (in Outlook of the mail its window edits).
  bool CheckSelection(AnsiStr& error, IDispatch* document, IDispatch*& selection);
  // The placeholder insertion at the selection behind the two embeddings that return a range.
  void EmbedAtPlaceholder(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                          const AnsiStr& extension, unsigned size, bool drop);
  void SelectionAssignContent(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                              const AnsiStr& extension, unsigned size);
  void SelectionWrapContent(AnsiStr& error, IDispatch* document, IDispatch*& control, const AnsiStr& content,
                            const AnsiStr& extension, unsigned size, const AnsiStr& tag, const AnsiStr& placeholder,
                            const AnsiStr& title, int32_t type, bool grey);
  bool ServesContent() const { return hostType_ == kHostWord || hostType_ == kHostOutlook; }
  void OutlookParts(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target, bool recipients,
                    bool attachments, int32_t index, const char* definition, bool classic, IDispatch* cleanup);
  void CountContext(IDispatch* context, AnsiStr& error, unsigned& items, AnsiStr* itemName, unsigned* encrypted,
                    AnsiStr* encryptedName, unsigned& recipients, AnsiStr* recipientName, unsigned& attachments,
                    AnsiStr* attachmentName, unsigned& bodyFormat);

  HRESULT ExecCallback(DISPID id, DISPPARAMS* params, VARIANT* result);
  HRESULT OnAction(DISPPARAMS* params);
  void ReadVersion();

  IDispatch* application_ = nullptr;
  IRibbonUI* ribbonUi_ = nullptr;
  ICustomTaskPaneFactory* factory_ = nullptr;
  HostType hostType_ = kHostNone;
  uint32_t hostVersion_ = 0;
  uint32_t objectTypeCount_ = 0;
  uint32_t externalTypeCount_ = 0;
  int64_t objectTypes_[1] = {};
  int64_t externalTypes_[kOutlookRibbons] = {};
  uint8_t readFlags_[kOutlookRibbons] = {};
};

}  // namespace QivTP::ComAddIn
