// The content controls of a Word document that show the store's fields: found by tag, inserted at
// the selection, brought up to date after opening and re-bound when the current record changes.
#include <cstring>

#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"
#include "qiv/etc/tp/source/tpxmlstore/storecalls.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/localesetup.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;
using QivGuiBase::WideStr;
using namespace StoreCalls;

namespace {

// Word's colours (0x00BBGGRR) of an editable field and of any other.
constexpr long kEditColor = 12155392;
constexpr long kFixedColor = 7171694;
constexpr long kDateStorageDateTime = 2;

// The controls whose tag is the reference; null when they cannot be fetched.
IDispatch* ControlsByTag(IDispatch* document, const WideStr& reference, long& count) {
  count = 0;
  IDispatch* controls = nullptr;
  Invocation call(document, kDocumentSelectContentControlsByTag, nullptr, 1, false, kLocale);
  call.Arg(1, AnsiStr(reference)).Call().Res(&controls);
  if (controls == nullptr) return nullptr;
  Invocation counting(controls, kControlsCount, nullptr, 0, false, kLocale);
  counting.Get(count);
  return controls;
}

// The controls of a node as ControlsByTag fetches them, with a trace line naming the step when
// there are any.
IDispatch* NodeControls(IDispatch* document, const WideStr& reference, const char* step, long& count) {
  IDispatch* controls = ControlsByTag(document, reference, count);
  if (controls != nullptr && count > 0)
    TraceStep(QivGuiBase::FmtArgs("|META|control    |%s|%s|count %ld|", step, AnsiStr(reference).GetStr(),
                                  static_cast<LONG>(count)));
  return controls;
}

IDispatch* ControlAt(IDispatch* controls, long position) {
  IDispatch* control = nullptr;
  Invocation call(controls, kControlsItem, nullptr, 1, false, kLocale);
  call.Arg(1, position).Call().Res(&control);
  return control;
}

void PutText(IDispatch* target, long dispid, const AnsiStr& text) {
  Invocation call(target, dispid, nullptr, 1, false, kLocale);
  call.Put(text);
}
void PutLong(IDispatch* target, long dispid, long value) {
  Invocation call(target, dispid, nullptr, 1, false, kLocale);
  call.Put(value);
}
void PutBool(IDispatch* target, long dispid, bool value) {
  Invocation call(target, dispid, nullptr, 1, false, kLocale);
  call.Put(value);
}

bool Same(const AnsiStr& a, const AnsiStr& b) {
  return a.GetLen() == b.GetLen() && (a.GetLen() == 0 || memcmp(a.GetStr(), b.GetStr(), a.GetLen()) == 0);
}

}  // namespace

// ---- CustomXmlNode: one control ----

long CustomXmlNode::InsertControl(IDispatch* part, IDispatch* document, CustomXmlNode* caption, uint32_t number) {
  if (document == nullptr) return S_FALSE;
  long hr = S_OK;
  Held controls{GetObject(document, kDocumentContentControls, nullptr, &hr)};
  if (controls.p == nullptr) return hr;
  TraceStep(QivGuiBase::FmtArgs("|META|     insert|%ls|", reference_.GetStr()));
  TraceLine(QivGuiBase::FmtArgs("|META|         at|%s|", xpath_.GetStr()));
  IDispatch* control = nullptr;
  Invocation add(controls.p, kControlsAdd, nullptr, 1, false, kLocale);
  add.Arg(1, static_cast<long>(type_)).Call().Res(&control);
  if (control == nullptr) return static_cast<long>(add) < 0 ? static_cast<long>(add) : E_FAIL;
  Held held{control};
  AssignControl(part, control, caption, number);
  return S_FALSE;
}

long CustomXmlNode::AssignControl(IDispatch* part, IDispatch* control, CustomXmlNode* caption, uint32_t number) {
  if (control == nullptr) return S_FALSE;
  PutText(control, kControlTag, AnsiStr(reference_));
  PutLong(control, kControlType, type_);
  PutBool(control, kControlMultiLine, multiline_);
  PutLong(control, kControlColor, edit_ ? kEditColor : kFixedColor);
  UpdateControlCaption(control, caption, number);
  UpdateDateTimeControl(control, caption);
  UpdateDropDownControl(control, caption, nullptr);
  RebindControl(part, control, caption, false);
  return S_FALSE;
}

AnsiStr CustomXmlNode::GetCaption(const CustomXmlNode* caption, uint32_t number) const {
  AnsiStr text;
  if (caption == nullptr) text += '(';
  text += AnsiStr(caption != nullptr ? caption->text_ : text_);
  if (number != 0) text += QivGuiBase::FmtArgs(" [%lu]", static_cast<DWORD>(number));
  if (caption == nullptr) text += ')';
  return text;
}

void CustomXmlNode::UpdateControlCaption(IDispatch* control, CustomXmlNode* caption, uint32_t number) {
  if (control == nullptr) return;
  AnsiStr current;
  Invocation title(control, kControlTitle, nullptr, 0, false, kLocale);
  title.Get(current);
  const AnsiStr wanted = GetCaption(caption, number);
  if (Same(current, wanted)) return;
  Invocation placeholder(control, kControlSetPlaceholderText, nullptr, 3, false, kLocale);
  placeholder.Arg(3, wanted).Call();
  PutText(control, kControlTitle, wanted);
}

void CustomXmlNode::UpdateControlType(IDispatch* control, bool& changed) {
  if (control == nullptr || (type_ != TypeRichText && type_ != TypePlainText)) return;
  const int32_t wanted = package_ ? TypeRichText : TypePlainText;
  long current = 0;
  Invocation get(control, kControlType, nullptr, 0, false, kLocale);
  get.Get(current);
  if (static_cast<long>(get) < 0 || current == wanted) return;
  Invocation put(control, kControlType, nullptr, 1, false, kLocale);
  put.Put(static_cast<long>(wanted));
  if (static_cast<long>(put) < 0) return;
  type_ = wanted;
  changed = true;
}

void CustomXmlNode::UpdateDateTimeControl(IDispatch* control, CustomXmlNode* caption) {
  if (control == nullptr || type_ != TypeDate) return;
  AnsiStr pattern = QivGuiBase::Setup::GetDatePattern(true);
  if (!pattern.IsValid()) pattern = AnsiStr("MM/dd/yyyy");
  const bool dateOnly = caption != nullptr ? caption->dateonly_ : dateonly_;
  if (!dateOnly) {
    AnsiStr time = QivGuiBase::Setup::GetTimePattern();
    if (!time.IsValid()) time = AnsiStr("HH:mm");
    pattern += ' ';
    pattern += time;
  }
  PutLong(control, kControlDateStorageFormat, kDateStorageDateTime);
  PutText(control, kControlDateDisplayFormat, pattern);
}

void CustomXmlNode::UpdateDropDownControl(IDispatch* control, CustomXmlNode* caption, bool* changed) {
  if (control == nullptr || type_ != TypeDropDown) return;
  const CustomXmlNode* source = caption != nullptr ? caption : this;
  QivGuiBase::Array<AnsiStr> displays = source->choiceDisplays_;
  QivGuiBase::Array<AnsiStr> values = source->choiceValues_;
  const unsigned choices = displays.GetCount();
  Held entries{GetObject(control, kControlDropdownListEntries, nullptr)};
  if (entries.p == nullptr) return;
  long count = 0;
  Invocation counting(entries.p, kEntriesCount, nullptr, 0, false, kLocale);
  counting.Get(count);
  const AnsiStr reference(reference_);
  bool rebuild = false;
  if (count != static_cast<long>(choices)) {
    TraceStep(QivGuiBase::FmtArgs("|META|drop down  |update|%s.%u|choice count changed|%ld|>>|%u|", reference.GetStr(),
                                  index_, static_cast<LONG>(count), choices));
    rebuild = true;
  } else {
    for (unsigned i = 0; i < choices && !rebuild; ++i) {
      IDispatch* entry = nullptr;
      Invocation item(entries.p, kEntriesItem, nullptr, 1, false, kLocale);
      item.Arg(1, static_cast<long>(i + 1)).Call().Res(&entry);
      if (entry == nullptr) {
        rebuild = true;
        break;
      }
      Held held{entry};
      AnsiStr text;
      Invocation(entry, kEntryText, nullptr, 0, false, kLocale).Get(text);
      if (!Same(text, displays.Get(static_cast<int>(i)))) {
        TraceStep(QivGuiBase::FmtArgs("|META|drop down  |update|%s.%u|choice display name changed|%s|>>|%s|",
                                      reference.GetStr(), index_, text.GetStr(), displays.Get(static_cast<int>(i)).GetStr()));
        rebuild = true;
        break;
      }
      AnsiStr value;
      Invocation(entry, kEntryValue, nullptr, 0, false, kLocale).Get(value);
      if (!Same(value, values.Get(static_cast<int>(i)))) {
        TraceStep(QivGuiBase::FmtArgs("|META|drop down  |update|%s.%u|choice value changed|%s|>>|%s|", reference.GetStr(),
                                      index_, value.GetStr(), values.Get(static_cast<int>(i)).GetStr()));
        rebuild = true;
      }
    }
  }
  if (!rebuild) return;
  AnsiStr message;
  Invocation clear(entries.p, kEntriesClear, nullptr, 0, false, kLocale);
  clear.Call();
  bool failed = Outcome(clear, &message) < 0;
  for (unsigned i = 0; i < choices && !failed; ++i) {
    Invocation add(entries.p, kEntriesAdd, nullptr, 2, false, kLocale);
    add.Arg(1, displays.Get(static_cast<int>(i))).Arg(2, values.Get(static_cast<int>(i))).Call();
    failed = Outcome(add, &message) < 0;
  }
  if (failed) {
    TraceMessage(QivGuiBase::FmtArgs("|META|drop down  |update|%s.%u|failed to update choices|%s|", reference.GetStr(),
                                     index_, message.GetStr()));
    return;
  }
  if (changed != nullptr) *changed = true;
}

long CustomXmlNode::RebindControl(IDispatch* part, IDispatch* control, CustomXmlNode* caption, bool onlyWhenWrong) {
  if (control == nullptr) return S_FALSE;
  long hr = S_OK;
  Held mapping{GetObject(control, kControlXmlMapping, nullptr, &hr)};
  if (mapping.p == nullptr) return hr;
  if (caption == nullptr) {
    Invocation remove(mapping.p, kMappingDelete, nullptr, 0, false, kLocale);
    remove.Call();
    return static_cast<long>(remove);
  }
  if (onlyWhenWrong) {
    Held mapped{GetObject(mapping.p, kMappingCustomXmlPart, nullptr)};
    if (mapped.p != nullptr) {
      const AnsiStr uri = Property(mapped.p, kPartNamespaceUri);
      if (strcmp(uri.GetStr(), kFieldsNamespace) == 0) return S_FALSE;
      TraceMessage(QivGuiBase::FmtArgs("|META|           |control incorrectly bound to|%s|", uri.GetStr()));
    }
  }
  // A locked parent would refuse the new mapping: it is unlocked for the call only.
  Held parent{GetObject(control, kControlParentContentControl, nullptr)};
  bool unlocked = false;
  if (parent.p != nullptr) {
    bool locked = false;
    Invocation lock(parent.p, kControlLockContents, nullptr, 0, false, kLocale);
    lock.Get(locked);
    if (locked) {
      Invocation open(parent.p, kControlLockContents, nullptr, 1, false, kLocale);
      open.Put(false);
      unlocked = static_cast<long>(open) >= 0;
    }
  }
  AnsiStr prefixes("xmlns:f='");
  prefixes += kFieldsNamespace;
  prefixes += '\'';
  Invocation set(mapping.p, kMappingSetMapping, nullptr, 3, false, kLocale);
  set.Arg(1, xpath_).Arg(2, prefixes);
  if (part != nullptr) set.Arg(3, part);
  set.Call();
  const long result = static_cast<long>(set);
  if (unlocked) PutBool(parent.p, kControlLockContents, true);
  return result;
}

// ---- CustomXmlRecord: the controls of a display ----

void CustomXmlRecord::OpenNodeControls(IDispatch* part, IDispatch* document, CustomXmlRecord* current,
                                       CustomXmlRecord* global) {
  if (document == nullptr) return;
  for (unsigned n = 1; n <= nodes_.GetCount(); ++n) {
    CustomXmlNode* dn = nodes_.GetValue(n);
    long count = 0;
    Held controls{NodeControls(document, dn->GetReference(), "update", count)};
    if (controls.p == nullptr) continue;
    CustomXmlNode* a = global != nullptr ? global->FindNode(dn->GetReference()) : nullptr;
    if (a == nullptr && current != nullptr) a = current->FindNode(dn->GetReference());
    for (long c = 1; c <= count; ++c) {
      Held control{ControlAt(controls.p, c)};
      if (control.p == nullptr) continue;
      bool changed = false;
      if (a == nullptr) {
        dn->UpdateControlCaption(control.p, nullptr, 0);
        dn->UpdateDropDownControl(control.p, nullptr, nullptr);
      } else {
        a->UpdateControlType(control.p, changed);
        a->UpdateControlCaption(control.p, dn, 0);
        a->UpdateDropDownControl(control.p, dn, &changed);
        a->RebindControl(part, control.p, dn, !changed);
      }
    }
  }
}

void CustomXmlRecord::BindNodeControls(IDispatch* part, IDispatch* document, CustomXmlRecord* current,
                                       CustomXmlRecord* global, bool force) {
  if (document == nullptr) return;
  const uint32_t number = current != nullptr ? current->GetIndex() : 0;
  for (unsigned n = 1; n <= nodes_.GetCount(); ++n) {
    CustomXmlNode* dn = nodes_.GetValue(n);
    long count = 0;
    Held controls{NodeControls(document, dn->GetReference(), "rebind", count)};
    if (controls.p == nullptr) continue;
    CustomXmlNode* a = global != nullptr ? global->FindNode(dn->GetReference()) : nullptr;
    if (a != nullptr && !force) continue;
    if (a == nullptr && current != nullptr) a = current->FindNode(dn->GetReference());
    for (long c = 1; c <= count; ++c) {
      Held control{ControlAt(controls.p, c)};
      if (control.p == nullptr) continue;
      if (a != nullptr)
        a->AssignControl(part, control.p, dn, number);
      else
        dn->AssignControl(part, control.p, nullptr, number);
    }
  }
}

long CustomXmlRecord::InsertControl(IDispatch* part, IDispatch* document, CustomXmlRecord* current,
                                    CustomXmlRecord* global, uint32_t fieldPosition) {
  if (fieldPosition == CustomXmlStore::kGlobalRecord) return S_FALSE;
  CustomXmlNode* dn = GetNode(fieldPosition);
  if (dn == nullptr) return S_FALSE;
  CustomXmlNode* g = global != nullptr ? global->FindNode(dn->GetReference()) : nullptr;
  if (g != nullptr) return g->InsertControl(part, document, dn, 0);
  if (current == nullptr) return dn->InsertControl(part, document, nullptr, 0);
  CustomXmlNode* m = current->FindNode(dn->GetReference());
  if (m != nullptr) return m->InsertControl(part, document, dn, current->GetIndex());
  return dn->InsertControl(part, document, nullptr, current->GetIndex());
}

// ---- CustomXmlStore: records and controls ----

uint32_t CustomXmlStore::SetIndex(IDispatch* application, uint32_t position) {
  if (position == index_ || application == nullptr) return index_;
  IDispatch* document = nullptr;
  Invocation active(application, kApplicationActiveDocument, nullptr, 0, true, kLocale);
  active.Get(&document);
  if (document != nullptr) {
    Held held{document};
    SetIndex(application, document, position);
  }
  return index_;
}

uint32_t CustomXmlStore::SetIndex(IDispatch* application, IDispatch* document, uint32_t position) {
  IDispatch* part = part_;
  if (part != nullptr)
    part->AddRef();
  else
    LookupStore(document, kPartsDispid, AnsiStr(kFieldsNamespace), part);
  Held held{part};
  if (displays_ != nullptr && position != index_) {
    CheckSelection(application);
    for (unsigned n = 0; n < displays_->GetCount(); ++n)
      displays_->Get(n)->BindNodeControls(part, document, GetRecord(false, position), GetGlobalRecord(), false);
    index_ = position;
  }
  return index_;
}

void CustomXmlStore::CheckSelection(IDispatch* application) {
  if (application == nullptr) return;
  Held selection{GetObject(application, kApplicationSelection, nullptr)};
  if (selection.p == nullptr) return;
  Held control{GetObject(selection.p, kSelectionParentContentControl, nullptr)};
  if (control.p == nullptr) return;
  Held range{GetObject(control.p, kControlRange, nullptr)};
  if (range.p == nullptr) return;
  Invocation(range.p, kRangeMoveStart, nullptr, 2, false, kLocale).Arg(2, -1L).Call();
  Invocation(range.p, kRangeMoveEnd, nullptr, 2, false, kLocale).Arg(2, 1L).Call();
  Invocation(range.p, kRangeSelect, nullptr, 0, false, kLocale).Call();
}

long CustomXmlStore::Insert(IDispatch* application, uint32_t displayPosition, uint32_t fieldPosition) {
  CustomXmlRecord* display = GetRecord(true, displayPosition);
  if (display == nullptr || application == nullptr) return S_FALSE;
  IDispatch* document = nullptr;
  Invocation active(application, kApplicationActiveDocument, nullptr, 0, true, kLocale);
  active.Get(&document);
  if (document == nullptr) return S_FALSE;
  Held heldDocument{document};
  IDispatch* part = part_;
  if (part != nullptr) {
    part->AddRef();
  } else {
    const long hr = LookupStore(document, kPartsDispid, AnsiStr(kFieldsNamespace), part);
    if (hr < 0) {
      QivGuiBase::Drop(part);
      return hr;
    }
  }
  Held heldPart{part};
  return display->InsertControl(part, document, GetRecord(false, index_), GetGlobalRecord(), fieldPosition);
}

CustomXmlNode* CustomXmlStore::FindBoundNode(bool displays, IDispatch* control) {
  AnsiStr reference;
  if (control != nullptr) {
    Held mapping{GetObject(control, kControlXmlMapping, nullptr)};
    IDispatch* mapped = nullptr;
    if (mapping.p != nullptr) {
      Invocation node(mapping.p, kMappingCustomXmlNode, nullptr, 0, true, kLocale);
      node.Get(&mapped);
    }
    Held heldMapped{mapped};
    Held element{mapped != nullptr ? GetObject(mapped, kNodeParentNode, nullptr) : nullptr};
    IDispatch* attribute = nullptr;
    if (element.p != nullptr) {
      Invocation select(element.p, kNodeSelectSingleNode, nullptr, 1, false, kLocale);
      select.Arg(1, AnsiStr("@ref")).Call().Res(&attribute);
    }
    Held heldAttribute{attribute};
    if (attribute != nullptr) reference = Property(attribute, kNodeValue);
  }
  if (!reference.IsValid()) return nullptr;
  CustomXmlRecords* list = GetList(displays);
  if (list == nullptr) return nullptr;
  const WideStr wanted(reference);
  for (unsigned n = 0; n < list->GetCount(); ++n)
    if (CustomXmlNode* node = list->Get(n)->FindNode(wanted); node != nullptr) return node;
  return nullptr;
}

}  // namespace QivTP
