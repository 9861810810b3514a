// The host's document events on the add-in object. Everything runs on the host's user-interface
// thread, which is also the notification window's.
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/operations/documentwork.h"
#include "clients/office/operations/pdfexports.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

using QivGuiBase::FmtArgs;

std::vector<int64_t> EventObjectTypes(const OfficeExtension& addIn) {
  std::vector<int64_t> ids;
  for (unsigned i = 0; i < addIn.GetObjectTypeCount(); ++i) ids.push_back(addIn.GetObjectType(i));
  return ids;
}

std::vector<int64_t> EventExternalTypes(const OfficeExtension& addIn) {
  std::vector<int64_t> ids;
  for (unsigned i = 0; i < addIn.GetExternalTypeCount(); ++i) ids.push_back(addIn.GetExternalType(i));
  return ids;
}

// A value of any type other than string reads as empty text, so callers need no type check of
// their own.
AnsiStr EventResultText(const QivGuiBase::KVMap& map, const char* name) {
  const QivGuiBase::Val value = map.Get(AnsiStr(name));
  return value.GetType() == QivGuiBase::VAL_STR ? value.GetStr() : AnsiStr();
}

}  // namespace

void InjectDocumentSwitchOf(OfficeExtension& addIn) { addIn.DocumentSwitch(); }

void OfficeExtension::DocumentSend(IDispatch* item, bool&) {
  OxTrace(1, AnsiStr("| OX |>>>>>>>>>>>|document send|"));
  ProcessSendObjectsEvent(item);
  GetLater().ToplevelContextSwitchPersist(*this);
  OxTrace(1, AnsiStr("| OX |<<<<<<<<<<<|document send|"));
}

// The error text drives the sequence: each stage runs only while it is empty, so the first failure
// skips the rest and reaches the clean-up. The stages are the import directory, the list of linked
// objects, the saved item, the selection of the saved file, the counts and the handlers. The cheap
// exits come first, so a send without handlers or linked objects creates no directory.
void OfficeExtension::ProcessSendObjectsEvent(IDispatch* item) {
  std::vector<RibbonControlTag> handlers;
  customUI_.CollectSites(kKindSendHook, optionsKey_, handlers);
  OxTrace(2, FmtArgs("| OX | send event|processing|handler count %u|", static_cast<unsigned>(handlers.size())));
  if (handlers.empty()) return;
  // Once the active document is fetched, this method holds a reference to it, so both later exits
  // release it.
  IDispatch* active = nullptr;
  if (!GetActiveDocument(&active) || active == nullptr) return;
  DocumentWork& work = GetDocumentWork();
  // Collecting comes first because the next check asks about its result.
  work.CollectLinkedObjects(*this, active);
  if (!work.HasExtractions(*this)) {
    active->Release();
    return;
  }

  AnsiStr error;
  HRESULT hr = S_OK;
  const QivGuiBase::Directory import = KroBase::CreateNatDir(AnsiStr("Import"), &hr, &error);
  QivGuiBase::Directory target;
  if (error.GetLen() == 0) {
    // Each send gets a new directory of its own below Import, so two sends do not mix their lists
    // and saved items.
    target = QivTP::CreateUniqueDirIn(import);
    if (!target.IsValid()) {
      error = import.GetName();
      error += KroBase::Annotate(AnsiStr(" gives no new directory"), KroBase::HrFromSystem());
    }
  }
  if (error.GetLen() == 0) work.ImportExtractions(*this, error, nullptr, target);
  if (error.GetLen() == 0) SaveDocumentPart(item, error, target, false, false, -1);
  if (error.GetLen() == 0) {
    // The saved item is looked for in the subdirectory "classic". Finding nothing there counts as
    // a failure, even though the save itself reported no error.
    const QivGuiBase::Directory classic(target, AnsiStr("classic"));
    QivGuiBase::Store<AnsiStr> names;
    classic.GetContent(names, true, true);
    if (names.GetCount() != 0) {
      // Values are numbered from 1: with a single saved file the count is 1 and index 1 names it.
      // Further files are not looked at.
      const QivGuiBase::File saved(classic, names.GetValue(1));
      const AnsiStr path = saved.GetName();
      if (path.GetLen() != 0)
        ToplevelContextSwitchPossible(customUI_.SelectDocumentFile(EventObjectTypes(*this), EventExternalTypes(*this),
                                                                   path, saved.GetExtension(),
                                                                   GetHostType() == kHostOutlook));
    } else {
      error = classic.GetName();
      error += KroBase::Annotate(AnsiStr(" is empty"), KroBase::HrFromSystem());
    }
  }
  if (error.GetLen() == 0) {
    unsigned items = 0;
    unsigned encrypted = 0;
    unsigned recipients = 0;
    unsigned attachments = 0;
    unsigned bodyFormat = 0;
    GetItemCounts(item, error, items, encrypted, recipients, attachments, bodyFormat);
    // Counting can fail too, and then no handler runs with half-filled numbers.
    if (error.GetLen() == 0) {
      const std::vector<int64_t> typeIds = EventObjectTypes(*this);
      const std::vector<int64_t> posIds = EventExternalTypes(*this);
      // A failing handler does not keep the next ones from running.
      for (const RibbonControlTag& handler : handlers)
        customUI_.RunAction(typeIds, posIds, nullptr, handler.tag, handler.vapp, handler.appmode, AnsiStr(), AnsiStr(),
                            items, encrypted, 0, recipients, attachments, bodyFormat, AnsiStr(), target.GetName());
    }
  }
  if (error.GetLen() != 0) {
    OxTrace(4, FmtArgs("| OX | send event|failed to invoke event handler|%s|", error.GetStr()));
    // Only a failed send removes its directory. After a success it stays, because its path went to
    // the handlers as their last argument. If creating it failed, target is invalid and there is
    // nothing to remove.
    if (target.IsValid() && target.Exists() && !target.Remove(true, true))
      OxTrace(4, FmtArgs("| OX |    objects|failed to remove import target directory|%s|", target.GetName().GetStr()));
  }
  active->Release();
}

// Writing into the document is for Word alone, and only when a non-empty wsid says that a server
// object is known. The PDF exports are updated in every interactive host.
void OfficeExtension::DocumentSave(IDispatch* document) {
  if (!IsInteractive()) return;
  OxTrace(1, AnsiStr("| OX |>>>>>>>>>>>|document save|"));
  if (GetHostType() == kHostWord && customUI_.wsid.GetLen() != 0) {
    DocumentWork& work = GetDocumentWork();
    xmlStore_.WriteBoundFields(document, QivTP::CustomXmlStore::kPartsDispid);
    // The controls are loaded anew before CollectObjects fills the two lists, and both lists must
    // be filled before WriteModules stores them.
    work.LoadControls(*this, document);
    QivGuiBase::Array<AnsiStr> modules;
    QivGuiBase::Array<AnsiStr> touched;
    work.CollectObjects(*this, modules, touched);
    QivTP::CustomXmlStore::WriteModules(document, QivTP::CustomXmlStore::kPartsDispid, toplevel_.GetDomainHref(),
                                        modules, touched);
    abilitiesStale_ = true;
    GetLater().InvalidateRibbon(*this, "document save");
  }
  PdfExports::UpdateExports(*this, document);
  OxTrace(1, AnsiStr("| OX |<<<<<<<<<<<|document save|"));
}

void OfficeExtension::DocumentClose() {
  if (!IsInteractive()) return;
  OxTrace(1, AnsiStr("| OX |>>>>>>>>>>>|document close|"));
  DisconnectFromDocument();
  // A count of 2 means another document stays open, so the ribbon model and field texts are kept;
  // 1 means the last one goes and they are reset. If the count cannot be had, nothing is reset.
  unsigned count = 0;
  // The count still holds the document that closes.
  if (GetHostType() != kHostOutlook && GetDocumentCount(count) && count <= 1) {
    ToplevelContextSwitchPossible(customUI_.SelectDocumentAddress(EventObjectTypes(*this), EventExternalTypes(*this),
                                                                  AnsiStr(), AnsiStr(), false));
    if (GetHostType() == kHostWord) {
      xmlStore_.CloseFields();
      SetFieldTexts(AnsiStr(), AnsiStr());
    }
    customUI_.Update();
    GetLater().InvalidateRibbon(*this, "document close");
  }
  OxTrace(1, AnsiStr("| OX |<<<<<<<<<<<|document close|"));
  // Set even when other documents stay open. The next render injects a switch unless a real one
  // comes first and clears the flag.
  documentSwitchPending_ = true;
}

void OfficeExtension::DocumentSwitch() {
  // Cleared before the visibility check below, so even a switch that goes no further uses up the
  // pending one.
  if (documentSwitchPending_) {
    documentSwitchPending_ = false;
    OxTrace(2, AnsiStr("| OX |           |document switch injection cancelled|"));
  }
  // A hidden host is ignored, except Excel below version 15: a hidden 14 goes on, a hidden 15
  // returns here.
  if (!IsInteractive() && !(GetHostType() == kHostExcel && GetHostVersion() < 15)) return;
  IDispatch* document = nullptr;
  if (!GetActiveDocument(&document)) document = nullptr;
  OxTrace(1, AnsiStr(document != nullptr ? "| OX |>>>>>>>>>>>|document switch|" : "| OX |>>>>>>>>>>>|no active document|"));
  ConnectToDocument();
  Later& later = GetLater();
  later.ToplevelContextSwitchPossible(*this);
  // When a context switch is required, the document is not processed; the switch is traced and
  // then persisted below.
  if (switchPossible_) {
    OxTrace(4, FmtArgs("| OX |    WSCX   |%s|%s|context switch required|", toplevel_.GetDomainHref().GetStr(),
                       toplevel_.GetUserId().GetStr()));
  } else {
    bool hasEntry = false;
    const bool update = customUI_.NeedsDocPropertiesUpdate(hasEntry);
    ProcessDocumentSwitch(document, update, hasEntry);
  }
  later.ToplevelContextSwitchPersist(*this);
  if (document != nullptr) document->Release();
  // The pointer is only compared with null here, since its reference has just been given back.
  OxTrace(1, AnsiStr(document != nullptr ? "| OX |<<<<<<<<<<<|document switch|" : "| OX |<<<<<<<<<<<|no active document|"));
}

// The document is null when the host has no active one. The ribbon is invalidated last, after the
// field texts, properties, controls and model have changed, so a refresh sees the new state.
void OfficeExtension::ProcessDocumentSwitch(IDispatch* document, bool updateProperties, bool hasEntry) {
  const bool word = GetHostType() == kHostWord;
  const bool server = customUI_.wsid.GetLen() != 0;
  if (word) {
    if (server) {
      QivGuiBase::KVMap result;
      xmlStore_.OpenFields(document, QivTP::CustomXmlStore::kPartsDispid, result);
      SetFieldTexts(EventResultText(result, "autoupdate"), EventResultText(result, "catsources"));
    } else {
      xmlStore_.CloseFields();
      SetFieldTexts(AnsiStr(), AnsiStr());
    }
  }
  if ((word || GetHostType() == kHostExcel) && updateProperties) {
    // Without an entry no property is written, yet the update is still marked as done, with 0
    // changes.
    const int32_t changes = hasEntry ? static_cast<int32_t>(UpdateDocProperties()) : 0;
    customUI_.MarkDocPropertiesUpdated(changes);
  }
  if (word) {
    DocumentWork& work = GetDocumentWork();
    work.LoadControls(*this, document);
    // Asked only after LoadControls has run for this document, so the answer does not come from
    // the one before.
    if (updateProperties && server && work.HasControls(*this)) work.PostInitModulesEvent(*this);
  }
  problems_.clear();
  customUI_.Update();
  if (word) abilitiesStale_ = true;
  GetLater().InvalidateRibbon(*this, "document switch");
}

}  // namespace OxAddIn
