// The add-in object never changes its context in place: it notes that the active document belongs
// to another one, lets the ribbon model record that context for the desktop client, and asks the
// hot switch to reconnect it, so that the host makes a new object in the recorded context.
#include "clients/kro/base/context/contextkeys.h"
#include "clients/office/calls/configreaders.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/extension/sinkclasses.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

constexpr int64_t kTargetsContext = 31;

bool SwitchContextComplete(const KroBase::WsContext& context) {
  return context.GetDomainHref().GetLen() != 0 && context.GetUserId().GetLen() != 0;
}

// Only domain and user decide; other differences between two contexts do not count as a switch.
bool SwitchSameContext(const KroBase::WsContext& a, const KroBase::WsContext& b) {
  return AnsiStr::Compare(a.GetDomainHref().GetStr(), b.GetDomainHref().GetStr(), true) == 0 &&
         AnsiStr::Compare(a.GetUserId().GetStr(), b.GetUserId().GetStr(), true) == 0;
}

std::vector<int64_t> SwitchObjectTypes(const OfficeExtension& addIn) {
  std::vector<int64_t> ids;
  for (unsigned i = 0; i < addIn.GetObjectTypeCount(); ++i) ids.push_back(addIn.GetObjectType(i));
  return ids;
}

std::vector<int64_t> SwitchExternalTypes(const OfficeExtension& addIn) {
  std::vector<int64_t> ids;
  for (unsigned i = 0; i < addIn.GetExternalTypeCount(); ++i) ids.push_back(addIn.GetExternalType(i));
  return ids;
}

}  // namespace

bool ActiveDocumentOfAddIn(OfficeExtension& addIn, AnsiStr& file, AnsiStr& name, AnsiStr& extension) {
  return addIn.ActiveDocument(file, name, extension);
}

void CheckToplevelContextOf(OfficeExtension& addIn) { addIn.ToplevelContextSwitchPossible(); }

// On true the caller has either file or name to go by: name is written only when file came back
// empty, so it should be passed in empty. On false none of the three strings has been touched. The
// document reference is released here and never reaches the caller.
bool OfficeExtension::ActiveDocument(AnsiStr& file, AnsiStr& name, AnsiStr& extension) {
  IDispatch* document = nullptr;
  if (!GetActiveDocument(&document) || document == nullptr) return false;
  file = GetDocumentFile(document, &extension).GetName();
  // A document without a local file (a server address, an Outlook window) is known by its name.
  if (file.GetLen() == 0) name = GetDocumentName(document, &extension);
  document->Release();
  return true;
}

void PersistToplevelContextOf(OfficeExtension& addIn) { addIn.ToplevelContextSwitchPersist(); }

// Without an active document the three strings stay empty, and the overload below then selects by
// an empty address.
void OfficeExtension::ToplevelContextSwitchPossible() {
  AnsiStr file;
  AnsiStr name;
  AnsiStr extension;
  // Also without an active document: the ribbon then shows none.
  GetLater().ActiveDocumentOf(*this, file, name, extension);
  ToplevelContextSwitchPossible(file, name, extension);
}

// Lets the ribbon model select the document and name its context, has the overload below compare
// that context with the add-in's own, and then rereads the three configured targets. It only notes
// that a switch is possible; ToplevelContextSwitchPersist acts on it.
void OfficeExtension::ToplevelContextSwitchPossible(const AnsiStr& file, const AnsiStr& name, const AnsiStr& extension) {
  // An extension of just "." stands for an Outlook window; ".docx" or an empty extension does not.
  const bool outlook = extension.GetLen() == 1 && extension.GetStr()[0] == '.';
  const std::vector<int64_t> typeIds = SwitchObjectTypes(*this);
  const std::vector<int64_t> posIds = SwitchExternalTypes(*this);
  const KroBase::WsContext context =
      file.GetLen() != 0 ? customUI_.SelectDocumentFile(typeIds, posIds, file, extension, outlook)
                         : customUI_.SelectDocumentAddress(typeIds, posIds, name, extension, outlook);
  ToplevelContextSwitchPossible(context);

  // The key comes from the add-in's own context, not the document's, so the targets stay those of
  // the loaded add-in even while a switch is noted.
  QivGuiBase::Registry key = KroBase::GetCXRegistry(toplevel_.GetDomainHref(), toplevel_.GetUserId());
  key.Append("config");
  const AnsiStr open = RegGetVappWsid(key, GetConfigSelectionPath(kTargetsContext, AnsiStr("open")));
  // A server document is saved to its own object.
  const AnsiStr save = customUI_.wsid.GetLen() != 0
                           ? AnsiStr()
                           : RegGetVappWsid(key, GetConfigSelectionPath(kTargetsContext, AnsiStr("save")));
  const AnsiStr fields = RegGetVappWsid(key, GetConfigSelectionPath(kTargetsContext, AnsiStr("fields")));
  // This runs for each check of the document, so unchanged targets are neither traced nor assigned
  // again.
  if (open.IsEqual(openTarget_) && save.IsEqual(saveTarget_) && fields.IsEqual(fieldsTarget_)) return;
  OxTrace(1, QivGuiBase::FmtArgs("| OX |       open|%s|>>|%s|", openTarget_.GetStr(), open.GetStr()));
  OxTrace(1, QivGuiBase::FmtArgs("| OX |       save|%s|>>|%s|", saveTarget_.GetStr(), save.GetStr()));
  OxTrace(1, QivGuiBase::FmtArgs("| OX |     fields|%s|>>|%s|", fieldsTarget_.GetStr(), fields.GetStr()));
  openTarget_ = open;
  saveTarget_ = save;
  fieldsTarget_ = fields;
}

// Keeps switchPossible_ in step with the active document. With the add-in in context A, a document
// of B sets the flag, a following one of C leaves it set, and one of A clears it. Traces are
// written only when the flag changes, so repeated checks stay quiet.
void OfficeExtension::ToplevelContextSwitchPossible(const KroBase::WsContext& context) {
  const char* domain = context.GetDomainHref().GetStr();
  const char* user = context.GetUserId().GetStr();
  // Without a domain or a user there is nothing to switch to, so a switch noted earlier is
  // withdrawn.
  if (!SwitchContextComplete(context)) {
    if (switchPossible_)
      OxTraceFailure(QivGuiBase::FmtArgs("| OX | ?? WSCX ??|%s|%s|broken context seen|", domain, user));
    switchPossible_ = false;
    return;
  }
  if (SwitchSameContext(context, toplevel_)) {
    if (switchPossible_) OxTrace(2, QivGuiBase::FmtArgs("| OX |<---WSCX---|%s|%s|unchanged context|", domain, user));
    switchPossible_ = false;
    return;
  }
  // The flag does not say which context was seen; the one to record is left to the ribbon model,
  // so a second foreign document needs no work here.
  if (switchPossible_) return;
  OxTrace(2, QivGuiBase::FmtArgs("| OX |    WSCX   |%s|%s|associated with loaded add-in|", toplevel_.GetDomainHref().GetStr(),
                                 toplevel_.GetUserId().GetStr()));
  OxTrace(2, QivGuiBase::FmtArgs("| OX |----WSCX-->|%s|%s|associated with active document|", domain, user));
  switchPossible_ = true;
}

// Acts on what ToplevelContextSwitchPossible noted, so that check has to run first.
void OfficeExtension::ToplevelContextSwitchPersist() {
  if (!switchPossible_) return;
  // Cleared before the steps that can fail, so one check leads to at most one attempt; the next
  // check sets it again if the document still belongs elsewhere.
  switchPossible_ = false;
  // The context is recorded before the hot switch is looked up, because the object made after the
  // reconnect is to start in it.
  if (!customUI_.PersistToplevelContext()) return;
  const HWND hotSwitch = GetHotSwitchWindow();
  if (hotSwitch == nullptr) {
    OxTraceFailure(AnsiStr("| OX | !! WSCX !!|no hot switch add-in present|"));
    return;
  }
  // One reload request per object is enough: a later switch still records its context above but
  // posts no second message.
  if (reloadRequested_) {
    OxTrace(2, AnsiStr("| OX |<---WSCX---|leaving context pending|"));
    return;
  }
  // Posted, not sent: the hot switch disconnects this object only after the current call returned.
  if (!PostMessageA(hotSwitch, kHotSwitchReload, 0, 0)) {
    QivGuiTrace::TraceLastError(0x1000, 4, kTraceModule, __FILE__, __LINE__, "| OX | !! WSCX !!|failed to post hot reload-request|");
    return;
  }
  // Set only after a successful post, so a missing hot switch or a failed post leaves the next
  // switch free to ask again.
  reloadRequested_ = true;
  OxTrace(2, AnsiStr("| OX |<---WSCX---|leaving context, posted reload-request to hot switch add-in|"));
}

}  // namespace OxAddIn
