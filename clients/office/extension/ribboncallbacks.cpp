// What the add-in object answers to Office's ribbon and File-view callbacks. The ribbon model
// answers first for the identifiers it generated; every other identifier is one of the fixed
// controls written here: the field navigation, the field insertion menus and the File view's open
// and save entries, whose targets the top-level context switch keeps current.
#include <cstdlib>
#include <cstring>
#include <string>

#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/office/calls/configreaders.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/modules/modificationcontext.h"
#include "clients/office/ribbon/backstage.h"
#include "clients/office/ribbon/ribbonactions.h"
#include "clients/scope/kt/scope.h"
#include "plat/picture.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace OxAddIn {

namespace {

// The enabled state and text of these five controls derive from the same record index and count,
// so InvalidateFieldNavigation redraws them together.
constexpr const char* kCallbackNavigation[] = {"Bfieldsfirst", "Bfieldsprev", "Lfieldsinx", "Bfieldsnext",
                                               "Bfieldslast"};

bool CallbackIs(const AnsiStr& id, const char* name) { return std::strcmp(id.GetStr(), name) == 0; }

// "i" followed by a decimal number and, with dotted, "." and a second one; nothing after them.
bool CallbackFieldId(const AnsiStr& id, bool dotted, uint32_t& group, uint32_t& field) {
  // With dotted, "i3.12" gives group 3 and field 12 and "i3" fails. Without it, "i3" gives group 3
  // and "i3.12" fails, because the scan stops at the point. The group may already be written when
  // the result is false, so use the numbers only after true.
  const char* p = id.GetStr();
  if (*p++ != 'i') return false;
  auto number = [&p](uint32_t& out) {
    if (*p < '0' || *p > '9') return false;
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      value = value * 10 + static_cast<uint64_t>(*p - '0');
      // Checked after each digit, so the value multiplied next is at most 0xFFFFFFFF and the
      // 64-bit arithmetic cannot overflow.
      if (value > 0xFFFFFFFFu) return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
  };
  if (!number(group)) return false;
  if (dotted) {
    if (*p++ != '.' || !number(field)) return false;
  }
  return *p == '\0';
}

// The user's decimal text as a record number; 0 when it is not one.
uint32_t CallbackRecordNumber(const AnsiStr& text) {
  // "12" gives 12, while an empty text, " 12", "-1", "12a" and "4294967296" give 0. ChangeAction
  // passes the 0 on to FindIndex like any other number.
  const char* p = text.GetStr();
  uint64_t value = 0;
  if (*p < '0' || *p > '9') return 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > 0xFFFFFFFFu) return 0;
  }
  return *p == '\0' ? static_cast<uint32_t>(value) : 0;
}

WideStr CallbackDecimal(uint32_t value) { return WideStr(QivGuiBase::FmtArgs("%u", value).GetStr()); }

// Texts are UTF-8 in the tables and the registry.
WideStr CallbackText(int32_t row, const char* def) { return WideStr(CX::GetText(row, AnsiStr(def)).GetStr()); }

// A picture of the bitmap for the host; an owned bitmap goes with a picture that could not be made.
HRESULT CallbackPicture(HBITMAP bitmap, bool owned, IDispatch** picture) {
  PICTDESC desc{};
  desc.cbSizeofstruct = sizeof(desc);
  desc.picType = PICTYPE_BITMAP;
  desc.bmp.hbitmap = bitmap;
  // With TRUE the picture object destroys the bitmap when it is released, so after success the
  // handle must not be deleted here. A bitmap that is not owned stays with whoever supplied it, on
  // success and on failure.
  const HRESULT hr = OleCreatePictureIndirect(&desc, IID_IDispatch, owned ? TRUE : FALSE,
                                              reinterpret_cast<void**>(picture));
  if (FAILED(hr) && owned && bitmap != nullptr) DeleteObject(bitmap);
  return hr;
}

// Text 102 with the product or suite name. The table writes its place as "%s"; a translation may
// number it. The text is never a format string, so nothing else in it is expanded.
AnsiStr CallbackOpenFrom(const AnsiStr& name) {
  const AnsiStr text = CX::GetText(102, AnsiStr("Open From %s"));
  const std::string whole(text.GetStr(), text.GetLen());
  // The numbered form goes through FillTextCut with the name as its single argument. The plain
  // form is spliced by hand below.
  if (whole.find("%1$s") != std::string::npos) {
    QivGuiBase::Array<AnsiStr> arguments;
    arguments.Append(name);
    return CX::FillTextCut(text, arguments, CX::kFilledTextLimit);
  }
  // Replaces the first "%s" alone: "Open From %s" with the name "X" becomes "Open From X", the 2
  // skipping the two characters of the mark. A text without a mark is returned as it is, without
  // the name.
  const size_t at = whole.find("%s");
  if (at == std::string::npos) return text;
  const std::string filled = whole.substr(0, at) + std::string(name.GetStr(), name.GetLen()) + whole.substr(at + 2);
  return AnsiStr(filled.c_str());
}

constexpr const char* kCallbackBrandingSymbol = "QRNVAPP@1.1001:thirdpartybranding.QRNNATIVECLIENT@1.1001:ricsymbol";

}  // namespace

void InvalidateRibbonOf(OfficeExtension& addIn, const char* reason) { addIn.InvalidateRibbon(reason); }

void InvalidateControlOf(OfficeExtension& addIn, const AnsiStr& id) { addIn.InvalidateControl(id); }

QivGuiBase::WideStr GenerateBackstageOf(OfficeExtension& addIn, uint32_t version, uint32_t typeIndex) {
  return GenerateBackstage(version, typeIndex, addIn.GetObjectTypeCount());
}

void OfficeExtension::InvalidateControl(const AnsiStr& id) {
  // Without a ribbon object there is nothing to redraw and the request is dropped. Unlike
  // InvalidateRibbon, this checks neither a pending redraw nor the module locks.
  IRibbonUI* ribbon = GetRibbonUi();
  if (ribbon == nullptr) return;
  OxTrace(1, QivGuiBase::FmtArgs("| OX |ui >>>>>>>>|invalidate control|%s|", id.GetStr()));
  const WideStr wide(id.GetStr());
  BSTR text = SysAllocString(wide.GetStr());
  ribbon->InvalidateControl(text);
  // The string is only lent to the host for the call, so it is freed here.
  SysFreeString(text);
}

void OfficeExtension::WordModificationProblems(const AnsiStr& message, const AnsiStr& key) {
  // The whole ribbon is redrawn, and only when the update reports true, because GetControlState
  // hands the model whether any problem is listed.
  if (UpdateModificationProblems(message, key, problems_)) InvalidateRibbon("problem update");
}

void OfficeExtension::InvalidateRibbon(const char* reason) {
  IRibbonUI* ribbon = GetRibbonUi();
  if (ribbon == nullptr) return;
  // One full redraw serves all requests made until the host renders. OnRenderUi clears the flag,
  // and until then further requests only leave a trace.
  if (redrawPending_) {
    OxTrace(1, QivGuiBase::FmtArgs("| OX |ui         |pending redraw after %s|", reason));
    return;
  }
  // A request made while modules are locked does not set redrawPending_, so it does not block the
  // next request after the lock is gone.
  if (GetLater().ModuleLockCount(*this) != 0) {
    OxTrace(3, QivGuiBase::FmtArgs("| OX |ui  modules|locked on %s|suppressing ribbon invalidation|", reason));
    return;
  }
  OxTrace(1, QivGuiBase::FmtArgs("| OX |ui >>>>>>>>|invalidate after %s|", reason));
  // Set before the call, so that an OnRenderUi arriving from inside Invalidate can clear it. Set
  // afterwards, it would stay true and hold back later redraws.
  redrawPending_ = true;
  ribbon->Invalidate();
}

void OfficeExtension::InvalidateFieldNavigation() {
  Later& later = GetLater();
  for (const char* id : kCallbackNavigation) later.InvalidateControl(*this, AnsiStr(id));
}

void OfficeExtension::OnRenderUi() {
  // Cleared before the work below, so that a redraw requested by that work is not taken for one
  // already under way.
  if (redrawPending_) {
    redrawPending_ = false;
    OxTrace(1, AnsiStr("| OX |ui <<<<<<<<|redrawing|"));
  }
  Later& later = GetLater();
  if (documentSwitchPending_) {
    // Cleared before the injection, so that a render reached from within it does not inject the
    // switch a second time.
    documentSwitchPending_ = false;
    OxTrace(3, AnsiStr("| OX |>>>>>>>>>>>|injecting document switch|"));
    later.InjectDocumentSwitch(*this);
    OxTrace(1, AnsiStr("| OX |<<<<<<<<<<<|injected document switch|"));
  }
  if (abilitiesStale_) {
    // Under a lock abilitiesStale_ stays true, so the update is tried again at the next render
    // instead of being lost.
    if (later.ModuleLockCount(*this) != 0) {
      OxTrace(3, AnsiStr("| OX |ui <<<<<<<<|redrawing, modules locked, sniffing postponed|"));
    } else {
      // Cleared first, so that a new stale mark set during the two updates survives to the next
      // render.
      abilitiesStale_ = false;
      later.UpdateModuleAbilities(*this);
      later.UpdateModuleSelectionState(*this);
    }
  }
}

bool OfficeExtension::GetControlState(const AnsiStr& id, QivTP::ComAddIn::RibbonControlState kind) {
  bool state = true;
  // The return value tells whether the model knows the identifier; the answer itself comes back in
  // the last argument. The fixed controls are asked only when the model does not know it.
  if (customUI_.GetControlState(id.GetStr(), kind, hasModules_, selModules_, &xmlStore_, categorySources_,
                                !problems_.empty(), state))
    return state;
  return GetFixedControlState(id, kind);
}

WideStr OfficeExtension::GetControlText(const AnsiStr& id, QivTP::ComAddIn::RibbonControlText kind) {
  WideStr text;
  if (customUI_.GetControlText(id.GetStr(), kind, text)) return text;
  return GetFixedControlText(id, kind);
}

bool OfficeExtension::GetFixedControlState(const AnsiStr& id, QivTP::ComAddIn::RibbonControlState kind) {
  const char first = id.IsInvalid() ? '\0' : id.GetStr()[0];
  // The argument false selects the records that GetIndex moves through; true, as in GetItemCount,
  // selects the field groups.
  const uint32_t count = xmlStore_.GetRecordCount(false);
  const uint32_t index = xmlStore_.GetIndex();
  if (kind == QivTP::ComAddIn::kStateEnabled) {
    if (CallbackIs(id, "Bfieldsprev") || CallbackIs(id, "Bfieldsfirst")) return index != 0 && count != 0;
    if (CallbackIs(id, "Lfieldsinx")) return count != 0;
    // Index 4 of 5 records gives 5 < 5, so the last record offers no next one. With no records it
    // is 1 < 0, also false. Writing the test as index < count - 1 would wrap at a count of 0,
    // since both are unsigned.
    if (CallbackIs(id, "Bfieldsnext") || CallbackIs(id, "Bfieldslast")) return index + 1 < count;
    if (CallbackIs(id, "Bfields")) return !fieldsTarget_.IsInvalid();
    if (CallbackIs(id, "Bopenbrowse")) return !openTarget_.IsInvalid();
    // Saving needs a target and a document name. ChangeAction invalidates this button when the
    // name is edited, so that the host asks again.
    if (CallbackIs(id, "Bsavetobrowse")) return !saveTarget_.IsInvalid() && !customUI_.name.IsEmpty();
    return true;
  }
  // Kinds other than enabled and visible are answered with true for every fixed control.
  if (kind != QivTP::ComAddIn::kStateVisible) return true;
  if (CallbackIs(id, "Xfieldsnavigate")) return count != 0;
  // Fixed identifiers beginning with "d" or "f", "dG" among them, are never visible, and
  // ButtonAction ignores a click on them.
  if (first == 'd' || first == 'f') return false;
  // The outer entry shows when either target exists, while its open and save parts follow their
  // own target. Bsavetobrowse is not listed here, so it counts as visible and only its enabled
  // state depends on the target.
  if (CallbackIs(id, "Moffice")) return !openTarget_.IsInvalid() || !saveTarget_.IsInvalid();
  if (CallbackIs(id, "Topen") || CallbackIs(id, "Bopenbrowse")) return !openTarget_.IsInvalid();
  if (CallbackIs(id, "Tsave")) return !saveTarget_.IsInvalid();
  if (CallbackIs(id, "Sopenerror") || CallbackIs(id, "Ssaveaserror")) return false;
  return true;
}

WideStr OfficeExtension::GetFixedControlText(const AnsiStr& id, QivTP::ComAddIn::RibbonControlText kind) {
  const char first = id.IsInvalid() ? '\0' : id.GetStr()[0];
  const uint32_t version = GetHostVersion();
  // The top-level context counts only when both its domain and its user are set; otherwise the
  // external one is used. The same choice is made for the fallback picture and the decryption
  // question, so keep the three alike.
  const KroBase::WsContext& chosen =
      !customUI_.toplevelContext.GetDomainHref().IsInvalid() && !customUI_.toplevelContext.GetUserId().IsInvalid()
          ? customUI_.toplevelContext
          : customUI_.externalContext;
  auto branding = [&chosen] { return WideStr(RegGetRicLabel(chosen).GetStr()); };
  if (CallbackIs(id, "Lfieldsinx")) {
    if (kind != QivTP::ComAddIn::kTextText) return WideStr();
    // The box shows the record's own number, not its position in the list; ChangeAction turns a
    // typed number back into a position with FindIndex. Without a current record the text is
    // empty.
    const QivTP::CustomXmlRecord* record = xmlStore_.GetRecord(false, xmlStore_.GetIndex());
    return record != nullptr ? CallbackDecimal(record->GetIndex()) : WideStr();
  }
  switch (kind) {
    case QivTP::ComAddIn::kTextLabel:
      if (CallbackIs(id, "Gopen")) return CallbackText(92, "Open a Document");
      if (CallbackIs(id, "Gsaveas")) return CallbackText(95, "Save As");
      if (CallbackIs(id, "Gsaveto")) return CallbackText(98, "Save to");
      if (CallbackIs(id, "Topen") || CallbackIs(id, "Tsave") || CallbackIs(id, "dG")) return branding();
      if (CallbackIs(id, "Esaveasname")) return CallbackText(97, "Name:");
      if (CallbackIs(id, "Bopenbrowse")) {
        // Host versions from 15 up get the browse text, 13 and 14 the text with the product or
        // suite name, and older ones the plain open text.
        if (version >= 15) return CallbackText(94, "Browse for Document");
        if (version >= 13) {
          return WideStr(CallbackOpenFrom(AnsiStr(RegGetSuiteValue() == 2 ? "Civara-Suite" : scope_dispname)).GetStr());
        }
        return CallbackText(92, "Open a Document");
      }
      if (CallbackIs(id, "Bsavetobrowse")) {
        return version >= 13 ? CallbackText(100, "Browse for Folder") : CallbackText(98, "Save to");
      }
      if (CallbackIs(id, "Moffice")) return WideStr(scope_dispname);
      if (first == 'd') return WideStr("<recent document>");
      if (first == 'f') return WideStr("<recent folder>");
      return WideStr();
    case QivTP::ComAddIn::kTextScreentip:
      if (CallbackIs(id, "Gopen")) return CallbackText(93, "Browse to a location and select a document.");
      if (CallbackIs(id, "Gsaveas")) return CallbackText(96, "Give your document a name.");
      if (CallbackIs(id, "Gsaveto")) return CallbackText(99, "Choose a location to save your document.");
      if (CallbackIs(id, "Bopenbrowse")) return CallbackText(94, "Browse for Document");
      if (CallbackIs(id, "Bsavetobrowse")) return CallbackText(100, "Browse for Folder");
      if (CallbackIs(id, "dG")) return WideStr("Recently used documents.");
      return WideStr();
    case QivTP::ComAddIn::kTextSupertip:
      if (CallbackIs(id, "Bopenbrowse")) return CallbackText(93, "Browse to a location and select a document.");
      if (CallbackIs(id, "Bsavetobrowse")) return CallbackText(99, "Choose a location to save your document.");
      return WideStr();
    case QivTP::ComAddIn::kTextTitle:
      return CallbackIs(id, "Moffice") ? branding() : WideStr();
    case QivTP::ComAddIn::kTextText:
      return CallbackIs(id, "Esaveasname") ? customUI_.name : WideStr();
    default:
      return WideStr();
  }
}

long OfficeExtension::GetControlPict(const AnsiStr& id, IDispatch** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  // A branding symbol from the configuration comes first. If it is not set or its image has no
  // handle, the suite picture of the chosen context is used.
  const AnsiStr symbol = configKey_.Read(AnsiStr::GetEmpty(), AnsiStr(kCallbackBrandingSymbol), AnsiStr());
  if (symbol.IsValid()) {
    HBITMAP branding = images_.GetHandle(symbol);
    // Handles from images_ are passed as not owned, so releasing the picture leaves the bitmap
    // usable for other controls.
    if (branding != nullptr) return CallbackPicture(branding, false, picture);
  }
  const KroBase::WsContext& chosen =
      !customUI_.toplevelContext.GetDomainHref().IsInvalid() && !customUI_.toplevelContext.GetUserId().IsInvalid()
          ? customUI_.toplevelContext
          : customUI_.externalContext;
  HBITMAP suite = RegGetSuitePict(chosen.GetDomainHref());
  if (suite != nullptr) OxTrace(1, QivGuiBase::FmtArgs("| OX |           |%s|image fallback loaded|", id.GetStr()));
  // The suite bitmap is passed as owned, so the picture or the failure path of CallbackPicture
  // disposes of it. It may be null here; CallbackPicture then has nothing to delete.
  return CallbackPicture(suite, true, picture);
}

long OfficeExtension::GetControlPict(const AnsiStr& id, const AnsiStr& tag, IDispatch*, IDispatch** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  const AnsiStr reference = RibbonControlTag::GetSymbol(tag);
  if (reference.IsValid()) {
    HBITMAP own = images_.GetHandle(reference);
    if (own != nullptr) return CallbackPicture(own, false, picture);
    OxTrace(1, QivGuiBase::FmtArgs("| OX |           |%s|placeholder required for image|%s|", reference.GetStr(),
                                   id.GetStr()));
    // The control's own image has no handle yet, so the images are booked and the branding or
    // suite picture stands in for this answer.
    GetLater().BookRibbonImages(*this);
  }
  return GetControlPict(id, picture);
}

HRESULT OfficeExtension::RunFixedAction(const AnsiStr& id, const AnsiStr& target) {
  // The type lists are rebuilt from the current types on each call. The tag, the mode and the
  // counts of items, encrypted items, records and attachments are empty or 0, so a fixed action
  // runs without regard to the selection; only the target varies.
  std::vector<int64_t> typeIds;
  std::vector<int64_t> posIds;
  for (unsigned i = 0; i < GetObjectTypeCount(); ++i) typeIds.push_back(GetObjectType(i));
  for (unsigned i = 0; i < GetExternalTypeCount(); ++i) posIds.push_back(GetExternalType(i));
  return customUI_.RunAction(typeIds, posIds, id.GetStr(), AnsiStr(), target, 0, AnsiStr(), AnsiStr(), 0, 0, 0, 0,
                             0, 0, AnsiStr(), AnsiStr());
}

bool OfficeExtension::ButtonAction(const AnsiStr& id, IDispatch* context) {
  const char first = id.IsInvalid() ? '\0' : id.GetStr()[0];
  if (first == 'd' || first == 'f') return true;
  uint32_t group = 0;
  uint32_t field = 0;
  // "i3.12" inserts field 12 of group 3. No name compared below has this form, so such a click
  // does nothing further.
  if (CallbackFieldId(id, true, group, field)) xmlStore_.Insert(GetApplication(), group, field);
  const uint32_t count = xmlStore_.GetRecordCount(false);
  const uint32_t index = xmlStore_.GetIndex();
  bool moved = false;
  if (CallbackIs(id, "Bfieldsprev")) {
    // The index is unsigned, so stepping back from 0 would wrap to the largest value.
    if (index != 0 && count != 0) {
      xmlStore_.SetIndex(GetApplication(), index - 1);
      moved = true;
    }
  } else if (CallbackIs(id, "Bfieldsfirst")) {
    xmlStore_.SetIndex(GetApplication(), 0);
    moved = true;
  } else if (CallbackIs(id, "Bfieldsnext")) {
    // A ribbon not redrawn yet may still offer it on the last record; there is no record after it.
    if (index + 1 < count) {
      xmlStore_.SetIndex(GetApplication(), index + 1);
      moved = true;
    }
  } else if (CallbackIs(id, "Bfieldslast")) {
    // Keeps count - 1 from wrapping when there are no records.
    if (count != 0) {
      xmlStore_.SetIndex(GetApplication(), count - 1);
      moved = true;
    }
  } else if (CallbackIs(id, "Bopenbrowse")) {
    RunFixedAction(id, openTarget_);
  } else if (CallbackIs(id, "Bsavetobrowse")) {
    RunFixedAction(id, saveTarget_);
  } else if (CallbackIs(id, "Bfields")) {
    RunFixedAction(id, fieldsTarget_);
  } else if (CallbackIs(id, "Bdroptargetpane")) {
    AnsiStr parent;
    // The call fills parent, which is of no use here; RunControlAction is where it is passed on to
    // the action.
    ShowTaskPane(id, context, parent);
  }
  // All five controls are redrawn, since one step can change several: going from record 0 to 1
  // enables the first and previous buttons and changes the number shown.
  if (moved) InvalidateFieldNavigation();
  return true;
}

bool OfficeExtension::ButtonAction(const AnsiStr& id, const AnsiStr& tag, IDispatch* context) {
  const char first = id.IsInvalid() ? '\0' : id.GetStr()[0];
  // Two families of identifiers are told apart by their first letter and use the tag directly: "p"
  // shows a problem and "u" switches the external context. Neither passes through the top-level
  // context calls below.
  if (first == 'p') {
    ShowModificationProblem(tag);
    return true;
  }
  if (first == 'u') {
    SwitchExternalContext(tag);
    return true;
  }
  Later& later = GetLater();
  // The two context calls enclose the action, as BackstageEnter and BackstageLeave enclose the
  // File view. RunControlAction is a method of its own, so its early returns, for a bad tag or a
  // cancelled question, still reach the second call.
  later.ToplevelContextSwitchPossible(*this);
  RunControlAction(id, tag, context);
  later.ToplevelContextSwitchPersist(*this);
  return true;
}

void OfficeExtension::ShowModificationProblem(const AnsiStr& tag) {
  std::vector<AnsiStr> values;
  // The tag is a list of quoted values with the backslash as escape character. The first two go to
  // the message box beside the content, the third begins the content and the rest are details.
  // With fewer than three nothing is shown.
  QivGuiBase::StrValueIterator iterator(tag, '"', '"', '\\');
  while (iterator.ToNext()) values.push_back(iterator.GetStrValue());
  if (values.size() < 3) return;
  AnsiStr content = values[2];
  bool more = false;
  // Details are appended only if at least one of them is valid, which also guarantees that
  // values[3] exists.
  for (size_t i = 3; i < values.size(); ++i) more = more || values[i].IsValid();
  if (more) {
    content += "\n\n";
    content += values[3];  // it carries its own line feeds
    for (size_t i = 4; i < values.size(); ++i) {
      // The fifth value follows the fourth without a break; later ones get one each. "A\n", "B"
      // and "C" become three lines.
      if (i > 4) content += "\n";
      content += values[i];
    }
  }
  // The causes come from the server; quotes and backslashes in them are shown, not read as markup.
  QivGuiGui::MessBox box(values[1], values[0], CX::EscapeContentMarkup(content), QivGuiGui::Ok,
                         QivGuiGui::StdIconWarning);
  box.Show();
}

void OfficeExtension::RunControlAction(const AnsiStr& id, const AnsiStr& text, IDispatch* context) {
  RibbonControlTag tag;
  // A tag that cannot be parsed ends the action before a pane is opened or the context is read.
  if (!tag.Parse(text)) return;
  AnsiStr parent;
  // The pane is opened before the action runs, because RunAction receives the parent filled in
  // here.
  if (tag.appmode == 2) ShowTaskPane(id, context, parent);
  AnsiStr error;
  unsigned items = 0;
  unsigned encrypted = 0;
  unsigned records = 0;
  unsigned attachments = 0;
  unsigned bodyFormat = 0;
  AnsiStr encryptedName;
  // Fills the counts that RunAction needs. Of the names, only that of the encrypted item is
  // requested, for the decryption question; the others are declined with null.
  GetContextDesc(context, error, items, nullptr, encrypted, &encryptedName, records, nullptr, attachments, nullptr,
                 bodyFormat);
  bool decrypt = false;
  if (encrypted != 0) {
    const KroBase::WsContext& chosen =
        !customUI_.toplevelContext.GetDomainHref().IsInvalid() && !customUI_.toplevelContext.GetUserId().IsInvalid()
            ? customUI_.toplevelContext
            : customUI_.externalContext;
    QivGuiBase::Array<QivGuiBase::Val> prolog = tag.prolog;
    for (unsigned i = 0; i < prolog.GetCount(); ++i) {
      const QivGuiBase::Val& entry = prolog.Get(static_cast<int>(i));
      // The type is tested first, so GetInt is called only on integers. Each prolog entry equal to
      // 1 asks the question; other entries are passed over.
      if (entry.GetType() != QivGuiBase::VAL_INT || entry.GetInt() != 1) continue;
      bool cancel = false;
      // Reset for each question, so if several entries ask, the last answer decides.
      decrypt = false;
      AskForDecryption(RegGetRicLabel(chosen), encryptedName, encrypted, tag.label, decrypt, cancel);
      // Cancelling gives up the whole action, whereas declining decryption lets it run on the
      // items as they are.
      if (cancel) return;
    }
  }
  std::vector<int64_t> typeIds;
  std::vector<int64_t> posIds;
  for (unsigned i = 0; i < GetObjectTypeCount(); ++i) typeIds.push_back(GetObjectType(i));
  for (unsigned i = 0; i < GetExternalTypeCount(); ++i) posIds.push_back(GetExternalType(i));
  // With 3 encrypted items, agreeing passes 3 as the number to decrypt and declining passes 0; the
  // count of encrypted items is 3 either way.
  customUI_.RunAction(typeIds, posIds, id.GetStr(), tag.tag, tag.vapp, tag.appmode, AnsiStr(), AnsiStr(), items,
                      encrypted, decrypt ? encrypted : 0, records, attachments, bodyFormat, parent, AnsiStr());
}

bool OfficeExtension::ToggleAction(const AnsiStr&, const AnsiStr& tag, IDispatch*, bool pressed) {
  // The tag is the name under which the option is stored, 1 for pressed and 0 for not.
  // GetToggleState reads it back under the same name, so the two must agree.
  if (!tag.IsInvalid()) optionsKey_.Write(AnsiStr::GetEmpty(), tag, pressed ? 1u : 0u, false);
  return true;
}

bool OfficeExtension::GetToggleState(const AnsiStr&, const AnsiStr& tag, IDispatch*) {
  if (tag.IsInvalid()) return false;
  // An option that was never stored reads as the default 0, so its toggle appears unpressed.
  return optionsKey_.Read(AnsiStr::GetEmpty(), tag, 0u, false) != 0;
}

void OfficeExtension::ChangeAction(const AnsiStr& id, const AnsiStr& text) {
  if (CallbackIs(id, "Lfieldsinx")) {
    const uint32_t position = xmlStore_.FindIndex(CallbackRecordNumber(text));
    // A position outside the list means that no record has this number, and the current record is
    // kept.
    if (position < xmlStore_.GetRecordCount(false)) xmlStore_.SetIndex(GetApplication(), position);
    // Done even when the number was not found, so that the host asks for the text again and the
    // box returns to the current record's number.
    InvalidateFieldNavigation();
  } else if (CallbackIs(id, "Esaveasname")) {
    customUI_.name = WideStr(text.GetStr());
    GetLater().InvalidateControl(*this, AnsiStr("Bsavetobrowse"));
  }
}

void OfficeExtension::ChooseAction(const AnsiStr& id, const AnsiStr&, int32_t selectedIndex) {
  uint32_t group = 0;
  uint32_t unused = 0;
  // Choosing entry 2 of "i3" inserts field 2 of group 3, as the button "i3.2" does. A negative
  // index is refused before the cast, which would turn it into a huge field number.
  if (selectedIndex >= 0 && CallbackFieldId(id, false, group, unused))
    xmlStore_.Insert(GetApplication(), group, static_cast<uint32_t>(selectedIndex));
}

unsigned OfficeExtension::GetItemCount(const AnsiStr& id) {
  uint32_t group = 0;
  uint32_t unused = 0;
  if (CallbackFieldId(id, false, group, unused)) {
    // For an identifier such as "i3" the items are the fields of group 3, and an unknown group has
    // none. Every other identifier gets the number of records, which is what Lfieldsinx lists.
    const QivTP::CustomXmlRecord* record = xmlStore_.GetRecord(true, group);
    return record != nullptr ? record->GetCount() : 0;
  }
  return xmlStore_.GetRecordCount(false);
}

WideStr OfficeExtension::GetItemText(const AnsiStr& id, QivTP::ComAddIn::RibbonItemText, int32_t index) {
  if (index < 0) return WideStr();
  uint32_t group = 0;
  uint32_t unused = 0;
  if (CallbackFieldId(id, false, group, unused)) {
    const std::vector<RibbonFieldGroup> groups = FieldGroupsOf(&xmlStore_);
    // Group and index come from the host and may be older than the current groups, so both are
    // checked before they are used.
    if (group >= groups.size() || static_cast<size_t>(index) >= groups[group].fields.size()) return WideStr();
    return WideStr(groups[group].fields[static_cast<size_t>(index)].first.GetStr());
  }
  // For other identifiers the entry is the record's own number, the same form that Lfieldsinx
  // shows and ChangeAction accepts.
  const QivTP::CustomXmlRecord* record = xmlStore_.GetRecord(false, static_cast<uint32_t>(index));
  return record != nullptr ? CallbackDecimal(record->GetIndex()) : WideStr();
}

void OfficeExtension::BackstageEnter() {
  OxTrace(1, AnsiStr("| OX |           | >>>> backstage enter >>>>"));
  Later& later = GetLater();
  later.ToplevelContextSwitchPossible(*this);
  // Invalidated after the context switch, so that the host's new questions about the name and the
  // save button are answered from the state the switch left.
  for (const char* id : {"Esaveasname", "Ssaveaserror", "Bsavetobrowse"}) later.InvalidateControl(*this, AnsiStr(id));
  OxTrace(1, AnsiStr("| OX |           | <<<< backstage enter <<<<"));
}

void OfficeExtension::BackstageLeave() {
  OxTrace(1, AnsiStr("| OX |           | >>>> backstage leave >>>>"));
  unsigned nodes = 0;
  unsigned leaves = 0;
  // The counts serve the trace alone; without them the context is still persisted below.
  if (GetDocumentCounts(nodes, leaves))
    OxTrace(1, QivGuiBase::FmtArgs("| OX |           | node/leaf count = %u/%u", nodes, leaves));
  GetLater().ToplevelContextSwitchPersist(*this);
  OxTrace(1, AnsiStr("| OX |           | <<<< backstage leave <<<<"));
}

}  // namespace OxAddIn
