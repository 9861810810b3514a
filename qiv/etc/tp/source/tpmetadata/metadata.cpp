// The metadata tree: building from values, the reader's element and attribute steps, transports and
// sorting. The writers of the fields part are in fieldspart.cpp, the flat Word package in wordml.cpp.
#include "qiv/etc/tp/source/tpmetadata/metadata.h"

#include <cstring>

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

void Trace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

// A 64-bit integer of at most 20 digits; false when the text is not one.
bool ParseHyper(const AnsiStr& text, int64_t& value) {
  value = 0;
  return QivGuiBase::Str2Hyper(text.GetStr(), nullptr, &value, true, 20) == 0;
}

AnsiStr HyperText(int64_t value) {
  char buffer[24];
  return AnsiStr(QivGuiBase::Hyper2Str(buffer, value));
}

int CompareTexts(MetadataNode* a, MetadataNode* b) {
  return AnsiStr::Compare(a->GetText().GetStr(), b->GetText().GetStr());
}

}  // namespace

MetadataNode::MetadataNode(Type type) : type_(type) {}

MetadataNode::MetadataNode(Type type, const char* ref, Kind kind, const AnsiStr& text, const AnsiStr& alternateText,
                           bool package, bool multiline, bool edit)
    : type_(type),
      ref_(ref),
      kind_(kind),
      text_(text),
      alternate_(alternateText),
      package_(package),
      multiline_(multiline),
      edit_(edit && !ContainsControlChar(text)) {}

MetadataNode::~MetadataNode() {
  using Node = QivGuiBase::LinkedListNode<MetadataNode*>;
  for (Node* node = children_.Get(1); node != nullptr; node = node->next) delete node->value;
}

const char* MetadataNode::GetValueName() const {
  switch (kind_) {
    case KindDate: return "date";
    case KindItem: return "item";
    case KindBool: return "bool";
    default: return nullptr;
  }
}

const char* MetadataNode::GetElementName() const {
  switch (type_) {
    case TypeDocument: return "fields";
    case TypeRecord: return "record";
    case TypeDisplay: return "display";
    case TypeItem: return "item";
    default: return "field";
  }
}

// ---- Building ------------------------------------------------------------------------------

MetadataNode* MetadataNode::AppendChild(MetadataNode* node) {
  if (node == nullptr) return nullptr;
  const unsigned before = children_.GetCount();
  children_.Append(node);
  if (children_.GetCount() == before) {
    // No list node could be had: the child would be lost.
    delete node;
    return nullptr;
  }
  return node;
}

MetadataNode* MetadataNode::Append(MetadataNode* node) { return AppendChild(node); }

MetadataNode* MetadataNode::Append(const AnsiStr& elementName) {
  const char* name = elementName.GetStr();
  switch (type_) {
    case TypeDocument:
      if (strcmp(name, "fields") == 0) return this;
      if (strcmp(name, "record") == 0) return AppendChild(new RecordNode());
      if (strcmp(name, "display") == 0) return AppendChild(new DisplayNode());
      break;
    case TypeRecord:
      if (strcmp(name, "field") == 0) return AppendChild(new MetadataNode(TypeField));
      break;
    case TypeDisplay:
      if (strcmp(name, "field") == 0) return AppendChild(new MetadataNode(TypeDisplayField));
      break;
    case TypeDisplayField:
      if (strcmp(name, "item") == 0) return AppendChild(new MetadataNode(TypeItem));
      break;
    default:
      break;
  }
  // Elsewhere the element belongs to the last child, whatever the nesting in the text. Appending
  // leaves the cursor on the last child, so finding it is usually one step.
  QivGuiBase::LinkedListNode<MetadataNode*>* last = children_.Get();
  if (last == nullptr || last->next != nullptr) {
    if (!children_.ToLast()) return nullptr;
    last = children_.Get();
  }
  return last->value->Append(elementName);
}

MetadataNode* MetadataNode::AppendElement(void*, const AnsiStr& elementName, MetadataNode* node) {
  return node != nullptr ? node->Append(elementName) : nullptr;
}

MetadataNode* MetadataNode::AppendFieldsRoot(void*, const AnsiStr& elementName, MetadataNode* node) {
  if (node == nullptr || strcmp(elementName.GetStr(), "fields") != 0) return nullptr;
  return node->Append(elementName);
}

void RecordNode::AppendRecordField(const AnsiStr& ref, int64_t, Kind kind, const AnsiStr& text, const AnsiStr& disp,
                                   bool package, bool multiline, bool edit) {
  AppendChild(new MetadataNode(TypeField, ref.GetStr(), kind, text, disp, package, multiline, edit));
}

DisplayNode::DisplayNode(const char* caption)
    : MetadataNode(TypeDisplay, nullptr, KindNone, AnsiStr(caption), AnsiStr(), false, false, false) {}

void DisplayNode::AppendDisplayField(const AnsiStr& ref, Kind, const AnsiStr& name, const AnsiStr&,
                                     const Array<AnsiStr>& itemTexts, const Array<int64_t>& itemVals, bool dateOnly,
                                     const AnsiStr& regexp) {
  if (refs_.InsertInternal(ref, true) == nullptr) return;
  auto* field = new MetadataNode(TypeDisplayField, ref.GetStr(), KindNone, name, AnsiStr(), false, false, false);
  if (field == nullptr) {
    // Without the field the ref is free again for a later attempt.
    refs_.Delete(ref);
    return;
  }
  // Copies share the bodies; they give the non-const element access.
  Array<AnsiStr> textList = itemTexts;
  Array<int64_t> valList = itemVals;
  const unsigned texts = textList.GetCount();
  for (unsigned i = 0; i < valList.GetCount(); ++i) {
    // Items without a text of their own (fewer texts than values) get an empty text.
    auto* item = new MetadataNode(TypeItem, "item", KindNone, i < texts ? textList.Get(i) : AnsiStr(), AnsiStr(),
                                  false, false, false);
    if (item == nullptr) continue;
    item->SetVal(valList.Get(i));
    field->Append(item);
  }
  field->SetDateOnly(dateOnly);
  field->SetRegExp(regexp);
  AppendChild(field);
}

void DocumentNode::AppendField(const AnsiStr& ref, int64_t inx, Kind kind, const AnsiStr& text, const AnsiStr& disp,
                               const AnsiStr& name, const AnsiStr& context, const Array<AnsiStr>& itemTexts,
                               const Array<int64_t>& itemVals, bool package, bool multiline, bool dateOnly,
                               const AnsiStr& regexp, bool edit) {
  AnsiStr cleaned = QivGuiBase::CleanStr(context);
  if (cleaned.IsInvalid()) cleaned = "...";

  RecordNode* record = nullptr;
  if (auto* found = records_.Find(inx)) {
    record = found->value;
  } else if ((record = static_cast<RecordNode*>(AppendChild(new RecordNode(inx)))) != nullptr) {
    if (records_.InsertInternal(inx, record, true) == nullptr) record = nullptr;
  }
  if (record != nullptr) record->AppendRecordField(ref, inx, kind, text, disp, package, multiline, edit);

  DisplayNode* display = nullptr;
  if (auto* found = displays_.Find(cleaned)) {
    display = found->value;
  } else if ((display = static_cast<DisplayNode*>(AppendChild(new DisplayNode(cleaned.GetStr())))) != nullptr) {
    if (displays_.InsertInternal(cleaned, display, true) == nullptr) display = nullptr;
  }
  if (display != nullptr)
    display->AppendDisplayField(ref, kind, name, cleaned, itemTexts, itemVals, dateOnly, regexp);
}

// ---- Reading -------------------------------------------------------------------------------

void MetadataNode::Init(const AnsiStr& name, const AnsiStr& value) {
  const char* n = name.GetStr();
  if (strcmp(n, "ref") == 0) {
    ref_ = value;
  } else if (strcmp(n, "val") == 0) {
    ParseHyper(value, val_);
  } else if (strcmp(n, "text") == 0) {
    // A typed value read before keeps the field's kind and text.
    if (kind_ != KindNone && kind_ != KindText) return;
    text_ = Normalize(value);
    alternate_.Clear();
    kind_ = KindText;
  } else if (strcmp(n, "date") == 0) {
    ::datetime dt{};
    if (QivGuiBase::ISOStr2DateTime(value.GetStr(), dt, nullptr, nullptr, nullptr) == 0) {
      text_ = QivGuiBase::DateTime2ISOStr(dt, nullptr, nullptr);
      alternate_.Clear();
    } else {
      text_.Clear();
      alternate_ = Normalize(QivGuiBase::CleanStr(value));
    }
    kind_ = KindDate;
  } else if (strcmp(n, "item") == 0) {
    int64_t item = 0;
    if (ParseHyper(value, item)) {
      text_ = HyperText(item);
      alternate_.Clear();
    } else {
      text_.Clear();
      alternate_ = Normalize(QivGuiBase::CleanStr(value));
    }
    kind_ = KindItem;
  } else if (strcmp(n, "bool") == 0) {
    AnsiStr v = QivGuiBase::CleanStr(value);
    AnsiStr lower = v;
    lower.ToLower();
    if (strcmp(lower.GetStr(), "true") == 0 || strcmp(lower.GetStr(), "false") == 0) {
      text_ = lower;
      alternate_.Clear();
    } else {
      text_.Clear();
      alternate_ = Normalize(v);
    }
    kind_ = KindBool;
  } else if (strcmp(n, "multiline") == 0) {
    multiline_ = AnsiStr::IsEqual(value.GetStr(), "true", true);
  } else if (strcmp(n, "package") == 0) {
    package_ = AnsiStr::IsEqual(value.GetStr(), "true", true);
  } else if (strcmp(n, "edit") == 0) {
    edit_ = AnsiStr::IsEqual(value.GetStr(), "true", true);
  } else if (strcmp(n, "dateonly") == 0) {
    dateonly_ = AnsiStr::IsEqual(value.GetStr(), "true", true);
  } else if (strcmp(n, "dirty") == 0) {
    dirty_ = AnsiStr::IsEqual(value.GetStr(), "true", true);
  } else if (strcmp(n, "regexp") == 0) {
    regexp_ = value;
  }
}

void RecordNode::Init(const AnsiStr& name, const AnsiStr& value) {
  if (strcmp(name.GetStr(), "inx") == 0) ParseHyper(value, inx_);
}

void DocumentNode::Init(const AnsiStr& name, const AnsiStr& value) {
  if (strcmp(name.GetStr(), "autoupdate") == 0) autoupdate_ = AnsiStr::IsEqual(value.GetStr(), "true", true);
}

AnsiStr MetadataNode::Normalize(const AnsiStr& text) {
  const char* p = text.GetStr();
  if (strchr(p, '\r') == nullptr) return text;
  AnsiStr out;
  QivGuiBase::AnsiStrBuilder builder(out);
  const char* run = p;
  while (*p != 0) {
    if (*p != '\r') {
      ++p;
      continue;
    }
    if (p > run) builder.Append(QivGuiBase::AnsiSubStr(run, static_cast<unsigned>(p - run)));
    builder.Append('\n');
    p += p[1] == '\n' ? 2 : 1;
    run = p;
  }
  if (p > run) builder.Append(QivGuiBase::AnsiSubStr(run, static_cast<unsigned>(p - run)));
  return builder.GetStr();
}

bool MetadataNode::ContainsControlChar(const AnsiStr& text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text.GetStr()); *p != 0; ++p)
    if (*p < 32 && *p != '\t' && *p != '\n' && *p != '\r') return true;
  return false;
}

// ---- Transports ----------------------------------------------------------------------------

void MetadataNode::AppendTransport(Array<Val>& transport, int64_t inx, bool includeReadOnly, bool includeUnchanged) {
  if (type_ != TypeField) return;
  if (!(edit_ || includeReadOnly) || !(dirty_ || includeUnchanged) || ref_.IsInvalid()) return;
  if (alternate_.IsValid()) {
    Trace(32, QivGuiBase::FmtArgs("|META|%s: invalid value [%s]", ref_.GetStr(), alternate_.GetStr()));
    return;
  }
  KVMap entry;
  entry.Set("ref", Val(ref_));
  entry.Set("inx", Val(static_cast<long long>(inx)));
  entry.Set("kind", Val(static_cast<int>(kind_)));
  entry.Set("text", Val(text_));
  entry.Set("type", Val(""));
  transport.Append(Val(entry));
}

void MetadataNode::AppendObjectUpdateTransport(Array<Val>& transport, int64_t inx, bool includeUnchanged) {
  AppendTransport(transport, inx, true, includeUnchanged);
}

void MetadataNode::CreateTransport(Array<Val>&) {}
void MetadataNode::CreateObjectUpdateTransport(Array<Val>&, bool) {}

void RecordNode::CreateTransport(Array<Val>& transport) {
  using Node = QivGuiBase::LinkedListNode<MetadataNode*>;
  for (Node* node = children_.Get(1); node != nullptr; node = node->next)
    node->value->AppendTransport(transport, inx_, true, true);
}

void RecordNode::CreateObjectUpdateTransport(Array<Val>& transport, bool includeUnchanged) {
  using Node = QivGuiBase::LinkedListNode<MetadataNode*>;
  for (Node* node = children_.Get(1); node != nullptr; node = node->next)
    node->value->AppendTransport(transport, inx_, false, includeUnchanged);
}

void DocumentNode::CreateTransport(Array<Val>& transport) {
  using Node = QivGuiBase::LinkedListNode<MetadataNode*>;
  for (Node* node = children_.Get(1); node != nullptr; node = node->next) node->value->CreateTransport(transport);
}

void DocumentNode::CreateObjectUpdateTransport(Array<Val>& transport, bool includeUnchanged) {
  using Node = QivGuiBase::LinkedListNode<MetadataNode*>;
  for (Node* node = children_.Get(1); node != nullptr; node = node->next)
    node->value->CreateObjectUpdateTransport(transport, includeUnchanged);
}

// ---- Sorting -------------------------------------------------------------------------------

void MetadataNode::SortChildren() {
  using Node = QivGuiBase::LinkedListNode<MetadataNode*>;
  for (Node* node = children_.Get(1); node != nullptr; node = node->next) node->value->SortChildren();
  if (type_ == TypeDocument || type_ == TypeDisplay) children_.Sort(&CompareTexts, true);
}

}  // namespace QivTP
