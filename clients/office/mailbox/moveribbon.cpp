// The move box's folder context menu: which Outlook folders offer "Blink" (connect or disconnect)
// and "Bhtml" (show the server object), their labels and picture, and what a click does.
#include <cstdlib>
#include <string>

#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/office/calls/clientcalls.h"
#include "clients/office/calls/configreaders.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/mailbox/mapimove.h"
#include "clients/office/mailbox/moveinvoke.h"
#include "clients/scope/kt/scope.h"
#include "plat/picture.h"
#include "qiv/etc/tp/source/combind/serveruris.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace OxAddIn {

namespace {

constexpr const char* kRibbonSelectionApp = "QOZ.1.1001.1.439303";

AnsiStr RibbonCurrentKey() { return KroBase::GetCurrentCX(KroBase::CurrentDomainExternal, true).GetPath(); }

// The desktop client's key of the box's application: "apps" and the object's key below the box's.
QivGuiBase::Registry RibbonAppKey(const BoxContext& box) {
  QivGuiBase::Registry key(box.context.GetKey());
  key.Append(AnsiStr("apps"));
  key.Append(KroBase::MakeObjectKey(box.configuredApp));
  return key;
}

// The application's live window as the client records it ("window", "handle").
bool RibbonAppWindow(const QivGuiBase::Registry& key) {
  const AnsiStr text = key.Read(AnsiStr("window"), AnsiStr("handle"), AnsiStr(""));
  const char* digits = text.GetStr() != nullptr ? text.GetStr() : "";
  if (*digits == 0 || text.GetLen() > 20) return false;
  for (const char* c = digits; *c != 0; ++c)
    if (*c < '0' || *c > '9') return false;
  const unsigned long long value = std::strtoull(digits, nullptr, 10);
  const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  return window != nullptr && IsWindow(window);
}

bool RibbonSamePath(const AnsiStr& a, const QivGuiBase::Directory& b) {
  return b.IsValid() && AnsiStr::Compare(QivGuiBase::Directory(a).GetName().GetStr(), b.GetName().GetStr(), true) == 0;
}

// The text with a backslash before every double quote and backslash.
AnsiStr RibbonPlainText(const AnsiStr& text) {
  const AnsiStr quoted = QivGuiBase::ExtendedQuote(text);
  if (quoted.GetLen() < 2) return quoted;
  return AnsiStr(quoted.GetStr() + 1, quoted.GetLen() - 2);
}

bool RibbonIs(const AnsiStr& id, const char* name) { return id == name; }

}  // namespace

bool MapiMove::LookupContextKey(const AnsiStr& key, unsigned& index) const {
  index = static_cast<unsigned>(boxes_.size());
  if (key.GetLen() == 0) return false;
  for (size_t i = 0; i < boxes_.size(); ++i)
    if (AnsiStr::Compare(boxes_[i].context.GetKey().GetPath().GetStr(), key.GetStr(), true) == 0) {
      index = static_cast<unsigned>(i);
      return true;
    }
  return false;
}

bool MapiMove::LookupCurrent(unsigned& index) const {
  const AnsiStr key = RibbonCurrentKey();
  if (LookupContextKey(key, index)) return true;
  OxTrace(2, QivGuiBase::FmtArgs("|MOVE|ignoring|%s| (%u active contexts)", key.GetStr(),
                                 static_cast<unsigned>(boxes_.size())));
  return false;
}

bool MapiMove::LookupBoxFolder(const AnsiStr& entry, const AnsiStr& serverEntry, const AnsiStr& store, unsigned& box,
                               unsigned& folder) const {
  for (size_t i = 0; i < boxes_.size(); ++i)
    if (boxes_[i].LookupFolder(entry, serverEntry, store, folder)) {
      box = static_cast<unsigned>(i);
      return true;
    }
  box = 0;
  folder = 0;
  return false;
}

bool MapiMove::IdentifyFolder(AnsiStr& reason, IDispatch* folder, AnsiStr& entry, AnsiStr& serverEntry, AnsiStr& store,
                              AnsiStr& messageClass, AnsiStr& name) {
  reason = AnsiStr();
  entry = serverEntry = store = messageClass = name = AnsiStr();
  if (folder == nullptr) return false;
  AnsiStr ignored, entryError, storeError;
  MoveCalls::GetText(folder, 0x3001, name, ignored);
  MoveCalls::GetText(folder, 0xF01E, entry, entryError);
  MoveCalls::GetText(folder, 0x3108, store, storeError);
  MoveCalls::GetText(folder, 0x3107, messageClass, ignored);
  AnsiStr serverError;
  if (IDispatch* server = GetMoveBoxLater().OpenServerFolder(*this, serverError, folder); server != nullptr) {
    MoveCalls::GetText(server, 0xF01E, serverEntry, ignored);
    server->Release();
  }
  if (entry.GetLen() == 0 && serverEntry.GetLen() == 0) reason = entryError.GetLen() != 0 ? entryError : AnsiStr("no entry id");
  if (store.GetLen() == 0) {
    reason = storeError.GetLen() != 0 ? storeError : AnsiStr("no store id");
  } else {
    if (serverEntry.GetLen() == 0) serverEntry = entry;
    if (entry.GetLen() == 0) entry = serverEntry;
  }
  return entry.GetLen() != 0 && store.GetLen() != 0;
}

bool MapiMove::SelectionSource(const BoxContext& box, AnsiStr& source) const {
  source = AnsiStr();
  const QivGuiBase::Registry key = RibbonAppKey(box);
  if (!RibbonAppWindow(key)) return false;
  source = key.Read(AnsiStr("source"), AnsiStr(""));
  return true;
}

bool MapiMove::LookupUiState(IDispatch* folder, AnsiStr* label) {
  AnsiStr reason, entry, serverEntry, store, messageClass, name;
  if (!IdentifyFolder(reason, folder, entry, serverEntry, store, messageClass, name)) {
    Error(AnsiStr("failed to identify source folder"), reason);
    return false;
  }
  if (!(entry == serverEntry)) {
    OxTrace(2, QivGuiBase::FmtArgs("|MOVE| cached |%s|", entry.GetStr()));
    OxTrace(2, QivGuiBase::FmtArgs("|MOVE| server |%s|", serverEntry.GetStr()));
  }
  const bool mail = AnsiStr::Compare(messageClass.GetStr(), "IPM.Note", true) == 0;
  const bool trash = (trashEntryId_ == entry || trashEntryId_ == serverEntry) && trashStoreId_ == store;
  const char* text = name.GetStr() != nullptr ? name.GetStr() : "";
  const bool marked = std::string(text).rfind("\xE2\x86\x92", 0) == 0 || std::string(text).rfind("\xE2\x97\x8F", 0) == 0;
  if (!mail || trash || marked) {
    Error(AnsiStr("folder does not qualify as source"), !mail ? messageClass : name);
    return false;
  }
  unsigned b = 0, f = 0;
  if (LookupBoxFolder(entry, serverEntry, store, b, f)) {
    const BoxContext& box = boxes_[b];
    AnsiStr source;
    if (SelectionSource(box, source)) {
      if (RibbonSamePath(source, box.folders[f].stateDirectory)) {
        if (label != nullptr) *label = CX::GetTextFormatted(583, box.context.GetLabel(false));
        return true;
      }
    } else if (box.folders[f].IsConnected()) {
      if (label != nullptr) *label = CX::GetTextFormatted(584, box.context.GetLabel(false));
      return true;
    }
  }
  unsigned current = 0;
  if (LookupCurrent(current)) {
    if (label != nullptr) *label = CX::GetTextFormatted(582, boxes_[current].context.GetLabel(false));
    return true;
  }
  OxTrace(2, AnsiStr("|MOVE|current context not configured|"));
  return false;
}

bool MapiMove::LookupWsid(IDispatch* folder, AnsiStr* label, AnsiStr* domainHref, AnsiStr* wsid) {
  AnsiStr reason, entry, serverEntry, store, messageClass, name;
  if (!IdentifyFolder(reason, folder, entry, serverEntry, store, messageClass, name)) return false;
  unsigned b = 0, f = 0;
  if (!LookupBoxFolder(entry, serverEntry, store, b, f) || !boxes_[b].folders[f].IsConnected()) return false;
  if (domainHref != nullptr) *domainHref = boxes_[b].context.GetDomainHref();
  if (wsid != nullptr) *wsid = boxes_[b].folders[f].wsid;
  if (label != nullptr) *label = CX::GetTextFormatted(313, AnsiStr(scope_dispname));
  return true;
}

bool MapiMove::HasFolders(AnsiStr& reason, IDispatch* folder) {
  IDispatch* folders = nullptr;
  if (FAILED(MoveCalls::GetObject(folder, 0x2103, folders, reason))) return false;
  folders->Release();
  return true;
}

bool MapiMove::RunTargetSelection(const BoxFolder& boxFolder, const AnsiStr& domainHref, const AnsiStr& userId,
                                  const AnsiStr& application, const AnsiStr& folderName) {
  using QivTP::UriArgTransfer;
  UriArgTransfer records[] = {
      {UriArgTransfer::Set, AnsiStr("ax"), AnsiStr(kRibbonSelectionApp)},
      {UriArgTransfer::Set, AnsiStr("venv_app"), application},
      {UriArgTransfer::Set, AnsiStr("venv_objname"), folderName},
      {UriArgTransfer::Set, AnsiStr("venv_tpco"), AnsiStr()},
      {UriArgTransfer::Set, AnsiStr("venv_tpce"), AnsiStr("1")},
      {UriArgTransfer::Set, AnsiStr("venv_osc"), AnsiStr("41")},
      {UriArgTransfer::Set, AnsiStr("venv_osu"), AnsiStr("move")},
  };
  const AnsiStr address =
      QivTP::GetBindUri(QivGuiBase::UriReference(domainHref), records, static_cast<uint32_t>(sizeof records / sizeof *records));
  VirtualApplicationArguments more;
  more.texts[1] = boxFolder.stateDirectory.GetName();
  more.texts[2] = AnsiStr("/");
  return SUCCEEDED(LoadVirtualApplication(address, domainHref, userId, more));
}

void MapiMove::ShowRefusal(const BoxContext& box, const AnsiStr& content) const {
  // A box without a user shows only its caption and main text in the event log.
  const AnsiStr plain = RibbonPlainText(content);
  OxTrace(2, QivGuiBase::FmtArgs("|MOVE|        |refused|%s|", plain.GetStr()));
  QivGuiGui::MessBox message(box.context.GetLabel(false), CX::GetText(595, AnsiStr("Objectionable Connection")), plain, static_cast<QivGuiGui::StdMessBox>(0),
                             static_cast<QivGuiGui::StdIcon>(0));
  message.Show();
}

void MapiMove::ClickLink(IDispatch* folder) {
  AnsiStr reason, entry, serverEntry, store, messageClass, name;
  if (!IdentifyFolder(reason, folder, entry, serverEntry, store, messageClass, name)) {
    Error(AnsiStr("failed to identify action context"), reason);
    return;
  }
  unsigned b = 0, f = 0;
  if (LookupBoxFolder(entry, serverEntry, store, b, f)) {
    BoxContext& box = boxes_[b];
    AnsiStr source;
    if (box.folders[f].IsConnected()) {
      const Monitoring::MonTransaction transaction(box.transactionModule, box.context, nullptr);
      GetMoveBoxLater().DropConnection(*this, transaction, box.folders[f], GetStashNodeName(box), true);
      return;
    }
    if (SelectionSource(box, source)) {
      if (RibbonSamePath(source, box.folders[f].stateDirectory)) {
        RunTargetSelection(box.folders[f], box.context.GetDomainHref(), box.context.GetUserId(), box.configuredApp, name);
        return;
      }
    } else {
      box.folders[f].DropServerState();  // the half-made connection goes
    }
  }
  unsigned current = 0;
  if (!LookupCurrent(current)) {
    Error(AnsiStr("failed to lookup"), AnsiStr("current context missing"));
    return;
  }
  BoxContext& box = boxes_[current];
  unsigned position = 0;
  if (!box.LookupFolder(entry, serverEntry, store, position)) {
    AnsiStr trashError;
    bool noParent = false;
    if (IsItemTrashed(trashError, noParent, folder)) {
      const AnsiStr text = CX::GetText(596, AnsiStr("The Folder \"%1$s\" resides in \"%2$s\"."));
      ShowRefusal(box, noParent ? trashError : CX::FillText(text, {name, trashName_}));
      return;
    }
    if (!HasFolders(reason, folder)) {
      ShowRefusal(box, reason);
      return;
    }
    if (!box.Prepare(reason, entry, store, position, name)) {
      Error(AnsiStr("failed to prepare"), reason);
      return;
    }
  }
  BoxFolder& record = box.folders[position];
  AnsiStr source;
  if (SelectionSource(box, source) && !RibbonSamePath(source, record.stateDirectory)) {
    OxTraceFailure(QivGuiBase::FmtArgs("|MOVE|        |source %s ==> %s while move target selection application is active|",
                                 source.GetStr(), record.stateDirectory.GetName().GetStr()));
    RibbonAppKey(box).Write(AnsiStr("source"), record.stateDirectory.GetName());
  }
  RunTargetSelection(record, box.context.GetDomainHref(), box.context.GetUserId(), box.configuredApp, name);
}

bool MapiMove::ButtonAction(const AnsiStr& id, IDispatch* context) {
  if (RibbonIs(id, "Bhtml")) {
    AnsiStr href, wsid;
    if (LookupWsid(context, nullptr, &href, &wsid)) ShowWSID(href, wsid, AnsiStr(), {});
  } else if (RibbonIs(id, "Blink")) {
    ClickLink(context);
  }
  return true;
}

QivGuiBase::WideStr MapiMove::GetUi(unsigned, unsigned position) {
  if (GetHostType() != kHostOutlook || position >= QivTP::ComAddIn::Server::kOutlookRibbons) return WideStr();
  const int64_t source = GetExternalType(position);
  OxTrace(1, QivGuiBase::FmtArgs("|MOVE|UI|     |source type %u = %lld|", position, static_cast<long long>(source)));
  if (source != 1) return WideStr();
  if (GetHostVersion() <= 12) {
    OxTrace(1, AnsiStr("|MOVE|UI|     |context menu extension requires Outlook 2010 or higher|"));
    return WideStr();
  }
  std::string xml = "<customUI xmlns='http://schemas.microsoft.com/office/2009/07/customui' onLoad='OnLoad'>"
                    "<contextMenus><contextMenu idMso='ContextMenuFolder'>";
  for (const char* id : {"Bhtml", "Blink"})
    xml += std::string("<button id='") + id +
           "' insertAfterMso='DeleteAll' getVisible='GetVisible' getImage='GetImage' getLabel='GetLabel' "
           "onAction='OnAction'/>";
  xml += "</contextMenu></contextMenus></customUI>";
  return WideStr(AnsiStr(xml.c_str()));
}

bool MapiMove::GetControlState(const AnsiStr& id, const AnsiStr&, IDispatch* context,
                               QivTP::ComAddIn::RibbonControlState state) {
  if (state != QivTP::ComAddIn::kStateVisible) return true;
  if (RibbonIs(id, "Bhtml")) return LookupWsid(context, nullptr, nullptr, nullptr);
  if (RibbonIs(id, "Blink")) return LookupUiState(context, nullptr);
  return true;
}

QivGuiBase::WideStr MapiMove::GetControlText(const AnsiStr& id, const AnsiStr&, IDispatch* context,
                                             QivTP::ComAddIn::RibbonControlText kind) {
  if (kind == QivTP::ComAddIn::kTextLabel) {
    AnsiStr label;
    if (RibbonIs(id, "Bhtml")) {
      if (!LookupWsid(context, &label, nullptr, nullptr)) label = AnsiStr();
      return WideStr(label);
    }
    if (RibbonIs(id, "Blink")) {
      if (!LookupUiState(context, &label)) label = AnsiStr();
      return WideStr(label);
    }
  }
  return WideStr(id);
}

long MapiMove::GetControlPict(const AnsiStr& id, IDispatch** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  unsigned current = 0;
  const bool found = LookupContextKey(RibbonCurrentKey(), current);
  const HBITMAP bitmap = RegGetSuitePict(found ? boxes_[current].context.GetDomainHref() : AnsiStr(""));
  if (bitmap != nullptr) OxTrace(1, QivGuiBase::FmtArgs("|MOVE|UI| img |%s| loaded", id.GetStr()));
  PICTDESC description{};
  description.cbSizeofstruct = sizeof description;
  description.picType = PICTYPE_BITMAP;
  description.bmp.hbitmap = bitmap;
  return OleCreatePictureIndirect(&description, IID_IDispatch, TRUE, reinterpret_cast<void**>(picture));
}

}  // namespace OxAddIn
