// The fields store of a live Word document: every step is one late-bound call into Word's custom XML
// objects; a failing call leaves its text in the caller's message and in the trace.
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"

#include <cstring>
#include <new>

#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/etc/tp/source/tpxmlstore/storecalls.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/values/val.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;
using QivGuiBase::KVMap;
using QivGuiBase::WideStr;

// The paths compare name() with the prefixed name, so selecting needs no registered prefix. In
// return the document must really use the prefix "f"; the same namespace under another prefix is
// not matched.
const char kRecordsXPath[] = "/*[name()='f:fields']/*[name()='f:record']";
const char kDisplaysXPath[] = "/*[name()='f:fields']/*[name()='f:display']";
// Relative paths, run from one element: they reach its direct children only.
const char kFieldElementsXPath[] = "*[name()='f:field']";
const char kItemElementsXPath[] = "*[name()='f:item']";

namespace {

using namespace StoreCalls;

bool EqualsNoCase(const AnsiStr& value, const char* text) { return strcasecmp(value.GetStr(), text) == 0; }

// Equal texts give -1, never 0, so a tie is reported as the first argument coming first.
int CompareText(CustomXmlNode* a, CustomXmlNode* b) {
  return WideStr::Compare(a->GetText().GetStr(), b->GetText().GetStr()) <= 0 ? -1 : 1;
}

// The list of records needs a comparison with its own element type; the record passes as a node
// here, and its text is the label of the display.
int CompareRecordText(CustomXmlRecord* a, CustomXmlRecord* b) { return CompareText(a, b); }

// Compares instead of subtracting, because the indexes are unsigned and 3 - 7 would wrap to a huge
// number. Index 0, the global record, comes first.
int CompareIndex(CustomXmlRecord* a, CustomXmlRecord* b) { return a->GetIndex() > b->GetIndex() ? 1 : -1; }

}  // namespace

// ---- CustomXmlNode ----

CustomXmlNode::CustomXmlNode(const AnsiStr& parentXPath, IDispatch* element) : xpath_(parentXPath) {
  // xpath_ starts as the parent's path and grows while the attributes are read: a record with inx
  // 7 adds "[@inx=7]" to it. A null element leaves just the parent's path.
  if (element != nullptr) {
    Held items{Select(element, kNodeSelectNodes, AnsiStr(kItemElementsXPath), nullptr)};
    const long itemCount = items.p != nullptr ? Count(items.p, nullptr) : 0;
    // Word's collections count from 1, so the loops over them run up to and including the count.
    for (long i = 1; i <= itemCount; ++i) {
      Held item{Item(items.p, i, nullptr)};
      if (item.p != nullptr) AcceptSubelement(item.p);
    }
    Held attributes{GetObject(element, kNodeAttributes, nullptr)};
    const long attributeCount = attributes.p != nullptr ? Count(attributes.p, nullptr) : 0;
    for (long i = 1; i <= attributeCount; ++i) {
      Held attribute{Item(attributes.p, i, nullptr)};
      if (attribute.p == nullptr) continue;
      AcceptAttribute(Property(attribute.p, kNodeBaseName), Property(attribute.p, kNodeValue));
    }
    // Decided after the loop because attributes can come in any order. Only plain text turns into
    // rich text; a date, drop-down or check box keeps its type despite package="true".
    if (package_ && type_ == TypePlainText) type_ = TypeRichText;
  }
  if (reference_.IsValid() && xpath_.IsValid()) {
    xpath_ += "/*[name()='f:field' and @ref=";
    xpath_ += Literal(AnsiStr(reference_));
    xpath_ += "]/@";
    xpath_ += GetTypedAttributeName();
  }
}

// Names the attribute that holds the value and that a control is bound to. Rich text shares "text"
// with plain text through the default branch.
const char* CustomXmlNode::GetTypedAttributeName() const {
  switch (type_) {
    case TypeDropDown:
      return "item";
    case TypeDate:
      return "date";
    case TypeCheckBox:
      return "bool";
    default:
      return "text";
  }
}

// XPath 1.0 has no escape inside a string literal, so the delimiter is chosen by what the text
// contains: it's becomes "it's" in double quotes. A text with both kinds, such as a'b"c, becomes
// concat('a',"'",'b"c').
AnsiStr CustomXmlNode::Literal(const AnsiStr& text) {
  const char* s = text.GetStr();
  const bool apostrophe = strchr(s, '\'') != nullptr;
  const bool quote = strchr(s, '"') != nullptr;
  AnsiStr out;
  if (!apostrophe) {
    out += '\'';
    out += text;
    out += '\'';
    return out;
  }
  if (!quote) {
    out += '"';
    out += text;
    out += '"';
    return out;
  }
  // Both kinds: the runs without apostrophes in apostrophes, each apostrophe in double quotes.
  out += "concat(";
  bool first = true;
  const char* run = s;
  // The loop has no end condition because the closing zero must be handled too: it ends the last
  // run, which is written before the break.
  for (const char* p = s;; ++p) {
    if (*p == '\'' || *p == 0) {
      // An empty run is left out, so a leading apostrophe or two in a row add no empty strings.
      if (p > run) {
        if (!first) out += ',';
        out += '\'';
        out += AnsiStr(run, static_cast<unsigned>(p - run));
        out += '\'';
        first = false;
      }
      if (*p == 0) break;
      if (!first) out += ',';
      out += "\"'\"";
      first = false;
      run = p + 1;
    }
  }
  out += ')';
  return out;
}

// Attribute names must match exactly, while "true" is accepted in any case and any other value
// means false. The same method serves records, displays and fields, so "text" is a value in a
// record's field and a label in a display.
void CustomXmlNode::AcceptAttribute(const AnsiStr& name, const AnsiStr& value) {
  const char* n = name.GetStr();
  if (strcmp(n, "ref") == 0) {
    reference_ = WideStr(value);
  } else if (strcmp(n, "inx") == 0) {
    unsigned parsed = 0;
    // White space around it, decimal or "0x" hexadecimal, and nothing else.
    if (QivGuiBase::Str2UInt(value.GetStr(), nullptr, &parsed, false, 10) != 0) parsed = 0;
    index_ = parsed;
    if (index_ != 0 && xpath_.IsValid()) xpath_ += QivGuiBase::FmtArgs("[@inx=%lu]", static_cast<DWORD>(index_));
  } else if (strcmp(n, "multiline") == 0) {
    multiline_ = EqualsNoCase(value, "true");
  } else if (strcmp(n, "package") == 0) {
    package_ = EqualsNoCase(value, "true");
  } else if (strcmp(n, "edit") == 0) {
    edit_ = EqualsNoCase(value, "true");
  } else if (strcmp(n, "dateonly") == 0) {
    dateonly_ = EqualsNoCase(value, "true");
  } else if (strcmp(n, "text") == 0) {
    // A typed attribute wins over "text" in either order: if "text" comes first it is overwritten,
    // if it comes later it is ignored here. Between date, item and bool the last one read decides.
    if (type_ == TypePlainText) text_ = WideStr(value);
  } else if (strcmp(n, "date") == 0) {
    text_ = WideStr(value);
    type_ = TypeDate;
  } else if (strcmp(n, "item") == 0) {
    text_ = WideStr(value);
    type_ = TypeDropDown;
  } else if (strcmp(n, "bool") == 0) {
    text_ = WideStr(value);
    type_ = TypeCheckBox;
  } else if (strcmp(n, "regexp") == 0) {
    regexp_ = WideStr(value);
  } else {
    // An unknown attribute is only traced, so parts with further attributes can still be read.
    TraceMessage(QivGuiBase::FmtArgs("|META|attribute  |name|%s|value|%s|ignored for|%s|", name.GetStr(),
                                     value.GetStr(), xpath_.GetStr()));
  }
}

void CustomXmlNode::AcceptSubelement(IDispatch* item) {
  AnsiStr val;
  AnsiStr text;
  Held attributes{GetObject(item, kNodeAttributes, nullptr)};
  const long count = attributes.p != nullptr ? Count(attributes.p, nullptr) : 0;
  for (long i = 1; i <= count; ++i) {
    Held attribute{Item(attributes.p, i, nullptr)};
    if (attribute.p == nullptr) continue;
    const AnsiStr name = Property(attribute.p, kNodeBaseName);
    if (strcmp(name.GetStr(), "val") == 0) val = Property(attribute.p, kNodeValue);
    if (strcmp(name.GetStr(), "text") == 0) text = Property(attribute.p, kNodeValue);
  }
  // A choice needs both its value and its text. Skipping half a choice keeps the two arrays
  // equally long, so that one position means the same choice in both.
  if (!val.IsValid() || !text.IsValid()) return;
  choiceDisplays_.Append(text);
  choiceValues_.Append(val);
}

// ---- CustomXmlRecord ----

CustomXmlRecord::~CustomXmlRecord() {
  // The record owns its nodes. GetValue counts from 1, unlike Get of the lists of records further
  // down, which counts from 0.
  for (unsigned n = 1; n <= nodes_.GetCount(); ++n) delete nodes_.GetValue(n);
  nodes_.Clear();
}

// Builds the field's node on this record's path and takes ownership of it. False means that
// nothing was added, either for lack of memory or because the reference is already there.
bool CustomXmlRecord::Enter(IDispatch* fieldElement) {
  auto* node = new (std::nothrow) CustomXmlNode(GetXPath(), fieldElement);
  if (node == nullptr) return false;
  // The first field with a reference wins, also when fields of a later element with the same index
  // are merged into this record.
  if (FindNode(node->GetReference()) != nullptr) {
    delete node;
    return false;
  }
  // Append itself reports no failure, so the count shows whether the node was stored. If it was
  // not, it still belongs to this method and is deleted.
  const unsigned before = nodes_.GetCount();
  nodes_.Append(node);
  if (nodes_.GetCount() == before) {
    delete node;
    return false;
  }
  return true;
}

// A linear search for the exact reference, upper and lower case being different. Lengths are
// compared first, and two empty references count as equal without touching their buffers; so a
// record holds at most one field without a reference.
CustomXmlNode* CustomXmlRecord::FindNode(const WideStr& reference) const {
  for (unsigned n = 1; n <= nodes_.GetCount(); ++n) {
    CustomXmlNode* node = nodes_.GetValue(n);
    const WideStr& own = node->GetReference();
    if (own.GetLen() == reference.GetLen() &&
        (own.GetLen() == 0 || memcmp(own.GetStr(), reference.GetStr(), own.GetLen() * sizeof(char16_t)) == 0))
      return node;
  }
  return nullptr;
}

void CustomXmlRecord::Sort() { nodes_.Sort(&CompareText, true); }

// ---- CustomXmlRecords ----

CustomXmlRecords::CustomXmlRecords(IDispatch* part, bool displays) {
  const AnsiStr listXPath(displays ? kDisplaysXPath : kRecordsXPath);
  Held elements{Select(part, kPartSelectNodes, listXPath, nullptr)};
  const long count = elements.p != nullptr ? Count(elements.p, nullptr) : 0;
  for (long i = 1; i <= count; ++i) {
    Held element{Item(elements.p, i, nullptr)};
    if (element.p == nullptr) continue;
    Held fields{Select(element.p, kNodeSelectNodes, AnsiStr(kFieldElementsXPath), nullptr)};
    const long fieldCount = fields.p != nullptr ? Count(fields.p, nullptr) : 0;
    // An element without fields leaves no record, so it takes up no position and its index is not
    // known to the store.
    if (fieldCount == 0) continue;
    auto* record = new (std::nothrow) CustomXmlRecord(listXPath, element.p);
    if (record == nullptr) continue;
    // Records with the same index become one: two elements without inx both have index 0, and the
    // fields of the second join the first. Displays are never merged, as they are told apart by
    // label.
    CustomXmlRecord* target = displays ? nullptr : FindIndex(record->GetIndex());
    if (target != nullptr) {
      // The list is ordered by index at the end, so the merged record needs no new place here.
      delete record;
    } else {
      const unsigned before = records_.GetCount();
      records_.Append(record);
      if (records_.GetCount() == before) {
        delete record;
        continue;
      }
      target = record;
    }
    for (long f = 1; f <= fieldCount; ++f) {
      Held field{Item(fields.p, f, nullptr)};
      if (field.p != nullptr) target->Enter(field.p);
    }
    // Only displays have their fields sorted by label; the fields of a record stay in the order in
    // which they were entered.
    if (displays) target->Sort();
  }
  // Sorting by index puts the global record, index 0, at the front. GetRecordCount, GetRecord and
  // GetGlobalRecord look for it only there.
  if (displays)
    records_.Sort(&CompareRecordText, true);
  else
    records_.Sort(&CompareIndex, true);
}

CustomXmlRecords::~CustomXmlRecords() {
  for (unsigned n = 1; n <= records_.GetCount(); ++n) delete records_.GetValue(n);
  records_.Clear();
}

CustomXmlRecord* CustomXmlRecords::FindIndex(uint32_t index) const {
  for (unsigned n = 1; n <= records_.GetCount(); ++n)
    if (records_.GetValue(n)->GetIndex() == index) return records_.GetValue(n);
  return nullptr;
}

// ---- CustomXmlStore: parts by namespace ----

long CustomXmlStore::LookupBySchema(AnsiStr& message, IDispatch* document, long partsDispid,
                                    const AnsiStr& namespaceUri, IDispatch*& parts, IDispatch*& matches) {
  // The message is cleared first, so that a valid one at the end means a failure in this call. The
  // count 0 alone does not tell a failure from a namespace without parts.
  message = AnsiStr();
  matches = nullptr;
  if (document == nullptr) return 0;
  // A collection passed in is used again, otherwise it is fetched. In both cases it stays with the
  // caller, who must drop it and the matches.
  if (parts == nullptr) parts = GetObject(document, partsDispid, &message);
  long count = 0;
  if (parts != nullptr) {
    matches = Select(parts, kSelectByNamespace, namespaceUri, &message);
    if (matches != nullptr) count = Count(matches, &message);
  }
  if (message.IsValid())
    TraceMessage(QivGuiBase::FmtArgs("|META|store?     |lookup|%s|failed|%s|", namespaceUri.GetStr(), message.GetStr()));
  else
    TraceLine(QivGuiBase::FmtArgs("|META|      store|lookup|%s|count|%ld|", namespaceUri.GetStr(), static_cast<LONG>(count)));
  return count;
}

long CustomXmlStore::LookupStore(AnsiStr& message, IDispatch* document, long partsDispid, const AnsiStr& namespaceUri,
                                 IDispatch*& parts, IDispatch*& part) {
  // S_FALSE remains when no part matches or the lookup fails, and a negative value means the part
  // could not be fetched. Without a match "part" is not written, so callers should pass it in as
  // null.
  long result = S_FALSE;
  IDispatch* matches = nullptr;
  if (LookupBySchema(message, document, partsDispid, namespaceUri, parts, matches) > 0) {
    // If several parts have the namespace, the first one is used.
    part = Item(matches, 1, &message, &result);
    if (result < 0)
      TraceMessage(QivGuiBase::FmtArgs("|META|store      |access|%s|failed|%s|", namespaceUri.GetStr(), message.GetStr()));
    else
      TraceLine(QivGuiBase::FmtArgs("|META|      store|access|%s|", namespaceUri.GetStr()));
  }
  QivGuiBase::Drop(matches);
  return result;
}

long CustomXmlStore::LookupStore(IDispatch* document, long partsDispid, const AnsiStr& namespaceUri, IDispatch*& part) {
  AnsiStr message;
  IDispatch* parts = nullptr;
  const long result = LookupStore(message, document, partsDispid, namespaceUri, parts, part);
  QivGuiBase::Drop(parts);
  return result;
}

long CustomXmlStore::DeleteBySchema(AnsiStr& message, IDispatch* document, long partsDispid,
                                    const AnsiStr& namespaceUri, IDispatch*& parts) {
  long result = S_FALSE;
  IDispatch* matches = nullptr;
  const long n = LookupBySchema(message, document, partsDispid, namespaceUri, parts, matches);
  // Runs from the last to the first, because deleting moves the later parts down: with three
  // parts, removing number 1 would turn number 2 into number 1, and a forward loop would skip it.
  for (long c = n; c >= 1; --c) {
    Held part{Item(matches, c, &message, &result)};
    if (result >= 0) {
      Invocation call(part.p, kPartDelete, nullptr, 0, false, kLocale);
      call.Call();
      result = Outcome(call, &message);
    }
    // The first failure ends the loop. Parts with higher numbers are already gone by then, while
    // this one and the lower ones stay.
    if (result < 0) {
      TraceMessage(QivGuiBase::FmtArgs("|META|store?     |delete|%s|%ld of %ld|failed|%s|", namespaceUri.GetStr(),
                                       static_cast<LONG>(c), static_cast<LONG>(n), message.GetStr()));
      break;
    }
    TraceLine(QivGuiBase::FmtArgs("|META|      store|delete|%s|%ld of %ld|", namespaceUri.GetStr(),
                                  static_cast<LONG>(c), static_cast<LONG>(n)));
  }
  QivGuiBase::Drop(matches);
  return result;
}

// ---- CustomXmlStore: the part's contents ----

KVMap CustomXmlStore::ReadTopAttributes(IDispatch* part) {
  KVMap attributes;
  if (part == nullptr) return attributes;
  Held root{GetObject(part, kPartDocumentElement, nullptr)};
  if (root.p == nullptr) return attributes;
  Held list{GetObject(root.p, kNodeAttributes, nullptr)};
  const long count = list.p != nullptr ? Count(list.p, nullptr) : 0;
  for (long i = 1; i <= count; ++i) {
    Held attribute{Item(list.p, i, nullptr)};
    if (attribute.p == nullptr) continue;
    const AnsiStr name = Property(attribute.p, kNodeBaseName);
    const AnsiStr value = Property(attribute.p, kNodeValue);
    // The base name is the key, without any prefix; an attribute without one cannot be stored.
    if (!name.IsValid()) continue;
    attributes.Set(name, QivGuiBase::Val(value));
    TraceLine(QivGuiBase::FmtArgs("|META|store      |root attribute|%s|value|%s|", name.GetStr(), value.GetStr()));
  }
  return attributes;
}

KVMap CustomXmlStore::ReadTopAttributes() const { return ReadTopAttributes(part_); }

void CustomXmlStore::OpenFields(AnsiStr& message, IDispatch* document, long partsDispid, KVMap& attributes) {
  // Map and old lists are emptied before the lookup, so a failed opening leaves a closed store and
  // no values of the previous part.
  attributes.Clear();
  CloseFields();
  IDispatch* parts = nullptr;
  const long result = LookupStore(message, document, partsDispid, AnsiStr(kFieldsNamespace), parts, part_);
  QivGuiBase::Drop(parts);
  if (result < 0 || part_ == nullptr) return;
  // Building both lists lets the store drop its own reference; this one lasts the whole call.
  Held part{part_};
  // Balances the release that Held makes at the end of the method.
  part.p->AddRef();
  attributes = ReadTopAttributes(part.p);
  CustomXmlRecords* displays = GetList(true);
  const unsigned count = displays != nullptr ? displays->GetCount() : 0;
  for (unsigned n = 0; n < count; ++n) {
    // The first turn builds the records, and with both lists present GetList drops part_; the
    // calls below therefore use part.p. index_ is not reset by opening, so the position chosen
    // earlier stays current.
    CustomXmlRecord* current = GetRecord(false, index_);
    CustomXmlRecord* global = GetGlobalRecord();
    displays->Get(n)->OpenNodeControls(part.p, document, current, global);
  }
}

void CustomXmlStore::OpenFields(IDispatch* document, long partsDispid, KVMap& attributes) {
  AnsiStr message;
  OpenFields(message, document, partsDispid, attributes);
}

// Can be called on a closed store, since deleting null does nothing. The chosen position index_ is
// left as it is.
void CustomXmlStore::CloseFields() {
  delete records_;
  records_ = nullptr;
  delete displays_;
  displays_ = nullptr;
  QivGuiBase::Drop(part_);
}

CustomXmlRecords* CustomXmlStore::GetList(bool displays) {
  // A reference to the member itself, so the list built below is stored in the store and later
  // calls return it at once.
  CustomXmlRecords*& list = displays ? displays_ : records_;
  if (list != nullptr) return list;
  if (part_ == nullptr) return nullptr;
  list = new (std::nothrow) CustomXmlRecords(part_, displays);
  // Once both lists exist the part is no longer needed for building. From then on part_ is null
  // until the next OpenFields.
  if (records_ != nullptr && displays_ != nullptr) QivGuiBase::Drop(part_);
  return list;
}

uint32_t CustomXmlStore::GetRecordCount(bool displays) {
  CustomXmlRecords* list = GetList(displays);
  if (list == nullptr) return 0;
  if (displays) return list->GetCount();
  // The global record is not counted: with the indexes 0, 7 and 9 the answer is 2.
  const bool global = list->GetCount() > 0 && list->Get(0)->GetIndex() == 0;
  return list->GetCount() - (global ? 1 : 0);
}

// For records, n counts the indexed ones only. With the indexes 0, 7 and 9, n = 0 gives record 7
// at list position 1, and the global record is reached through kGlobalRecord alone. Displays have
// no global entry.
CustomXmlRecord* CustomXmlStore::GetRecord(bool displays, uint32_t n) {
  CustomXmlRecords* list = GetList(displays);
  if (list == nullptr) return nullptr;
  if (displays) return n == kGlobalRecord ? nullptr : list->Get(n);
  const bool global = list->GetCount() > 0 && list->Get(0)->GetIndex() == 0;
  if (!global) return n == kGlobalRecord ? nullptr : list->Get(n);
  if (n == kGlobalRecord) return list->Get(0);
  // Taken out before n + 1 is formed, so the marker is never treated as a position.
  if (n == kNoRecord) return nullptr;
  return list->Get(n + 1);
}

CustomXmlRecord* CustomXmlStore::GetGlobalRecord() {
  CustomXmlRecords* list = GetList(false);
  if (list == nullptr || list->GetCount() == 0) return nullptr;
  CustomXmlRecord* first = list->Get(0);
  return first->GetIndex() == 0 ? first : nullptr;
}

// Turns an index into a position as GetRecord counts it. With the indexes 0, 7 and 9, index 9
// gives 1, and an unknown 8 gives 2, one past the last. Being const it does not build the list,
// and answers 0 while there is none.
uint32_t CustomXmlStore::FindIndex(uint32_t index) const {
  if (records_ == nullptr) return 0;
  uint32_t position = 0;
  for (unsigned n = 0; n < records_->GetCount(); ++n) {
    const uint32_t own = records_->Get(n)->GetIndex();
    if (own == 0) continue;
    if (own == index) return position;
    ++position;
  }
  return position;
}

}  // namespace QivTP
