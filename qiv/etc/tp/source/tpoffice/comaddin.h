// The base object of the suite's Office COM add-ins. It answers the three add-in interfaces the
// application asks for, learns which application it runs in (and its version) when it is connected,
// and turns the application's connect and shutdown calls into the two hooks OnEnter and OnLeave.
// The ribbon and backstage callbacks arrive through IDispatch at Exec, which hands each to one of the
// virtual callbacks below with its arguments taken out of the call; derived add-ins override what
// their ribbon uses. Everything runs in the application's apartment; only the count is atomic.
#pragma once

#include <cstdint>

#include "plat/addin.h"
#include "qiv/etc/tp/export.h"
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

 private:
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
