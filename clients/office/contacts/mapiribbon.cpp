// The contact sync's part of Outlook's user interface: the group "Gsync" with the dynamic menu
// "Mstate" on the Contacts tab, which lists each context's state, and the folder context menu's button
// "Bhtml", which opens the server object of a synchronised address book in the web client.
#include <cstring>
#include <string>

#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/clientcalls.h"
#include "clients/office/calls/configreaders.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/contacts/mapisync.h"
#include "clients/office/extension/sinkclasses.h"
#include "clients/office/ribbon/customuigen.h"
#include "clients/office/ribbon/ribbonpicture.h"
#include "plat/error.h"
#include "plat/icon.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/escape.h"

namespace OxAddIn {

namespace {

constexpr unsigned kRibbonLastOldVersion = 12;
constexpr int kRibbonBusyPicture = 1621;
constexpr int kRibbonIdlePicture = 1622;
constexpr char kRibbonFolderState[] = "this.folder";

bool RibbonIs(const AnsiStr& id, const char* name) { return std::strcmp(id.GetStr(), name) == 0; }

AnsiStr RibbonNamespace() { return AnsiStr(QivGuiBase::WideStr(kCustomUiNamespace2009)); }

AnsiStr RibbonText(int32_t row) { return CX::GetText(row, AnsiStr()); }

}  // namespace

QivGuiBase::WideStr MapiSync::GetUi(unsigned typeIndex, unsigned posIndex) {
  if (GetHostType() == kHostOutlook && GetHostVersion() > kRibbonLastOldVersion && posIndex < kOutlookRibbons &&
      GetExternalType(posIndex) == 1) {
    std::string text = "<customUI xmlns='";
    text += RibbonNamespace().GetStr();
    text += "' onLoad='OnLoad'  >  <ribbon>    <tabs>     <tab idMso='TabContacts'>";
    text += "<group id='Gsync' insertAfterMso='GroupCommunicate' autoScale='true'  getVisible='GetVisible'  "
            "getImage='GetImage' tag='tag'  getLabel='GetLabel'  >  <dynamicMenu id='Mstate'    "
            "getVisible='GetVisible'    getImage='GetImage' tag='tag'    getLabel='GetLabel'    "
            "getContent='GetContent'  /></group>";
    text += "     </tab>    </tabs>  </ribbon>  <contextMenus>";
    text += "<contextMenu idMso='ContextMenuFolder'>  <button id='Bhtml' insertAfterMso='WebOpenInNewWindow'    "
            "getVisible='GetVisible'    getImage='GetImage' tag='tag'    getLabel='GetLabel'    "
            "onAction='OnAction'  /></contextMenu>";
    text += "  </contextMenus></customUI>";
    return QivGuiBase::WideStr(AnsiStr(text.c_str()));
  }
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|           |no user interface for type %u/%u, version %u|", typeIndex, posIndex,
                                 GetHostVersion()));
  return QivGuiBase::WideStr();
}

QivGuiBase::WideStr MapiSync::GetMenuUi(const AnsiStr& id, IDispatch*) {
  QivGuiBase::WideStr text(AnsiStr("<menu xmlns='") + RibbonNamespace() + "'" + ">");
  text += GenerateMenu(id);
  text += QivGuiBase::WideStr(AnsiStr("</menu>"));
  return text;
}

QivGuiBase::WideStr MapiSync::GenerateMenu(const AnsiStr& id) {
  if (!RibbonIs(id, "Mstate")) return QivGuiBase::WideStr();
  std::string menu;
  for (size_t i = 0; i < contexts_.size(); ++i) {
    const ContactContext& context = contexts_[i];
    if (context.IsDormant()) continue;
    const AnsiStr suffix = QivGuiBase::FmtArgs(".%u.", static_cast<unsigned>(i + 1)) + id;
    AnsiStr text;
    const bool busy = context.HasState(text);
    if (!busy) text = RibbonText(611);
    if (!text.IsValid()) text = RibbonText(610);
    const AnsiStr label = KroBase::WsContext(context.GetHref(), context.GetUser()).GetLabel(true);
    menu += "<menuSeparator id='s";
    menu += suffix.GetStr();
    menu += "' title='";
    menu += QivGuiBase::EscapeXML(label).GetStr();
    menu += "'/><button id='b.";
    menu += busy ? "busy" : "idle";
    menu += suffix.GetStr();
    menu += "' tag='t-";
    menu += QivGuiBase::EscapeXML(QivGuiBase::FmtArgs("%u", static_cast<unsigned>(i))).GetStr();
    menu += "' label='";
    menu += QivGuiBase::EscapeXML(QivGuiBase::EscapeLabel(text)).GetStr();
    menu += "' getImage='GetImage'/>";
  }
  return QivGuiBase::WideStr(AnsiStr(menu.c_str()));
}

bool MapiSync::GetControlState(const AnsiStr& id, const AnsiStr&, IDispatch* context,
                               QivTP::ComAddIn::RibbonControlState state) {
  if (state != QivTP::ComAddIn::kStateVisible) return false;
  if (RibbonIs(id, "Gsync") || RibbonIs(id, "Mstate")) return AnyActiveContext();
  if (RibbonIs(id, "Bhtml")) {
    uint32_t index = 0;
    return LookupContextObject(context, index) && !contexts_[index].IsDormant();
  }
  return false;
}

QivGuiBase::WideStr MapiSync::GetControlText(const AnsiStr& id, const AnsiStr&, IDispatch*,
                                             QivTP::ComAddIn::RibbonControlText kind) {
  if (kind == QivTP::ComAddIn::kTextLabel) {
    if (RibbonIs(id, "Gsync")) return QivGuiBase::WideStr(RibbonText(10));
    if (RibbonIs(id, "Mstate")) return QivGuiBase::WideStr(GetStateLabel());
    if (RibbonIs(id, "Bhtml")) return QivGuiBase::WideStr(CX::GetTextFormatted(313, AnsiStr("Zorel")));
  }
  return QivGuiBase::WideStr(id);
}

AnsiStr MapiSync::GetStateLabel() const {
  bool pending = localChangePending_ || syncRequested_;
  for (const ContactContext& context : contexts_) {
    AnsiStr text;
    if (!context.HasState(text)) continue;
    if (text.IsValid()) return RibbonText(11);
    pending = true;
  }
  return pending ? RibbonText(667) + " " : RibbonText(668);
}

long MapiSync::GetControlPict(const AnsiStr& id, const AnsiStr&, IDispatch* context, IDispatch** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  HBITMAP bitmap = nullptr;
  if (id.GetStr()[0] == 'b') {
    const bool busy = std::strlen(id.GetStr()) >= 6 && std::strncmp(id.GetStr(), "b.busy", 6) == 0;
    bitmap = static_cast<HBITMAP>(LoadImageA(ModuleInstance(),
                                             MAKEINTRESOURCEA(busy ? kRibbonBusyPicture : kRibbonIdlePicture),
                                             IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (bitmap == nullptr) bitmap = RegGetSuitePict(AnsiStr());
  } else {
    AnsiStr href;
    uint32_t index = 0;
    if (RibbonIs(id, "Bhtml") ? LookupContextObject(context, index) : LookupCurrentContext(false, index))
      href = contexts_[index].GetHref();
    bitmap = RegGetSuitePict(href);
  }
  if (bitmap == nullptr) return KroBase::HrFromSystem();
  LoadedRibbonImage* image = LoadedRibbonImage::Create(bitmap, true);
  if (image == nullptr) return E_OUTOFMEMORY;  // the owned bitmap went with the failed wrapper
  *picture = image;
  return S_OK;
}

bool MapiSync::ButtonAction(const AnsiStr& id, const AnsiStr&, IDispatch* context) {
  if (!RibbonIs(id, "Bhtml")) return false;
  AnsiStr href, wsid;
  if (LookupContextWsid(context, href, wsid)) ShowWSID(href, wsid, AnsiStr(), {});
  return true;
}

bool MapiSync::LookupContextWsid(IDispatch* folder, AnsiStr& href, AnsiStr& wsid) {
  href = AnsiStr();
  wsid = AnsiStr();
  uint32_t index = 0;
  if (!LookupContextObject(folder, index)) return false;
  AnsiStr entryId, storeId;
  QivGuiBase::Invocation(folder, 0xF01E, "EntryID", 0, true, LOCALE_USER_DEFAULT).Get(entryId);
  QivGuiBase::Invocation(folder, 0x3108, "StoreID", 0, true, LOCALE_USER_DEFAULT).Get(storeId);
  if (!entryId.IsValid() || !storeId.IsValid()) return false;
  for (const MapiFolder& node : contexts_[index].GetFolderTable()) {
    AnsiStr found;
    if (!IsFolderStateFor(node.dc, AnsiStr(kRibbonFolderState), entryId, storeId, found)) continue;
    wsid = found;
    href = contexts_[index].GetHref();
    return true;
  }
  return false;
}

void MapiSync::InvalidateState() {
  IRibbonUI* ribbon = GetRibbonUi();
  if (ribbon == nullptr) return;
  BSTR control = SysAllocString(u"Mstate");
  ribbon->InvalidateControl(control);
  SysFreeString(control);
}

}  // namespace OxAddIn
