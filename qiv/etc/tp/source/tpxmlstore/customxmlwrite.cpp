// Writing the store's parts into a document open in Word: the fields part from a ready text, the
// bound-fields part at saving (with the fields that no control shows taken out), the linked-modules
// parts, and the dirty mark of a field that the user changed.
#include <cstring>

#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"
#include "qiv/etc/tp/source/tpxmlstore/storecalls.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/escape.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;
using QivGuiBase::Array;
using QivGuiBase::Invocation;
using QivGuiBase::KVMap;
using namespace StoreCalls;

namespace {

// parts.Add(text): the new part, or null with the error text in the message.
IDispatch* AddPart(IDispatch* parts, const AnsiStr& text, AnsiStr& message, long& hr) {
  IDispatch* part = nullptr;
  Invocation add(parts, kPartsAdd, nullptr, 1, false, kLocale);
  add.Arg(1, text).Call().Res(&part);
  hr = Outcome(add, &message);
  // A call that succeeds but hands back no part becomes E_FAIL, so callers test only hr: when it
  // is not negative, the returned part is never null.
  if (hr >= 0 && part == nullptr) hr = E_FAIL;
  return part;
}

}  // namespace

// ---- the bound-fields part ----

void CustomXmlNode::AddAttributes(AnsiStrBuilder& builder) const {
  // The value stands between double quotes and is escaped for that. A line break is written as
  // &#10;, because an XML parser reads a raw one inside an attribute as a space. The attribute
  // name follows the kind of value, as in text="one-a" or date="2024-01-02".
  builder.Append(GetTypedAttributeName()).Append("=\"").Append(QivGuiBase::EscapeXML(AnsiStr(text_))).Append('"');
  if (multiline_) builder.Append(" multiline=\"true\"");
  if (package_) builder.Append(" package=\"true\"");
  if (edit_) builder.Append(" edit=\"true\"");
}

// Asks the document, for each node, which content controls carry the node's reference as their
// tag. A node with controls is written as one f:field, and a node with none goes to the unbound
// list. The f:record element is written even when it stays empty.
long CustomXmlRecord::AddBoundFields(AnsiStrBuilder& builder, IDispatch* document, Array<AnsiStr>& unbound) {
  long result = 0;
  builder.Append("<f:record>");
  // GetValue counts from 1 here, so the last index is GetCount() itself. Without a document the
  // loop does not run and the result is 0.
  for (unsigned n = 1; document != nullptr && n <= nodes_.GetCount(); ++n) {
    const CustomXmlNode* node = nodes_.GetValue(n);
    const AnsiStr reference(node->GetReference());
    IDispatch* controls = nullptr;
    Invocation select(document, kDocumentSelectContentControlsByTag, nullptr, 1, false, kLocale);
    select.Arg(1, reference).Call().Res(&controls);
    // No collection means that Word gave no answer, not that there are no controls. The field is
    // then neither written nor listed as unbound, so the caller will not delete it.
    if (controls == nullptr) continue;
    Held held{controls};
    long count = 0;
    Invocation(controls, kControlsCount, nullptr, 0, false, kLocale).Get(count);
    if (count <= 0) {
      unbound.Append(reference);
      continue;
    }
    builder.Append("<f:field ref=\"").Append(QivGuiBase::EscapeXML(reference)).Append('"');
    // Index 0 is left out, while an index of 4 gives inx="4".
    if (node->GetIndex() != 0) builder.Append(QivGuiBase::FmtArgs(" inx=\"%lu\"", static_cast<DWORD>(node->GetIndex())));
    builder.Append(' ');
    node->AddAttributes(builder);
    builder.Append("/>");
    // The result counts controls, not fields: a field shown by two controls adds 2 but is written
    // once.
    result += count;
  }
  builder.Append("</f:record>");
  return result;
}

// For callers that need only the text and the number of controls; the list of unbound references
// is dropped.
long CustomXmlRecord::AddBoundFields(AnsiStrBuilder& builder, IDispatch* document) {
  Array<AnsiStr> unbound;
  return AddBoundFields(builder, document, unbound);
}

// ---- CustomXmlStore: writing parts ----

void CustomXmlStore::WriteFields(AnsiStr& message, IDispatch* document, long partsDispid, const AnsiStr& xml,
                                 KVMap& attributes) {
  // The caller's attributes and the store's old lists go first, so that no early return below
  // leaves values of the former part behind.
  attributes.Clear();
  CloseFields();
  IDispatch* parts = nullptr;
  // The old part is deleted before the new text is tried. A text that Word refuses therefore
  // leaves the document with no fields part at all.
  const long rc = DeleteBySchema(message, document, partsDispid, AnsiStr(kFieldsNamespace), parts);
  if (parts == nullptr) return;
  Held heldParts{parts};
  if (rc < 0) return;
  long hr = S_OK;
  part_ = AddPart(parts, xml, message, hr);
  if (hr < 0) {
    QivGuiBase::Drop(part_);
    TraceMessage(QivGuiBase::FmtArgs("|META|store?     |creating|%s|failed|%s|", kFieldsNamespace, message.GetStr()));
    return;
  }
  TraceLine(QivGuiBase::FmtArgs("|META|      store|created|%s|", kFieldsNamespace));
  if (part_ == nullptr) return;
  // Building both lists lets the store drop its own reference; this one lasts the whole call.
  Held part{part_};
  part.p->AddRef();
  attributes = ReadTopAttributes(part.p);
  // True selects the displays and false the records, here and in GetRecord. A null list counts as
  // zero displays, so nothing is bound.
  CustomXmlRecords* displays = GetList(true);
  const unsigned count = displays != nullptr ? displays->GetCount() : 0;
  for (unsigned n = 0; n < count; ++n) {
    CustomXmlRecord* current = GetRecord(false, index_);
    CustomXmlRecord* global = GetGlobalRecord();
    displays->Get(n)->BindNodeControls(part.p, document, current, global, true);
  }
}

void CustomXmlStore::WriteFields(IDispatch* document, long partsDispid, const AnsiStr& xml, KVMap& attributes) {
  AnsiStr message;
  WriteFields(message, document, partsDispid, xml, attributes);
}

// Replaces the bound-fields part, then deletes the unbound fields from the fields part, in that
// order. The result is the number of controls found and stays so when a later step fails; only
// message tells of the failure. On success xml holds the fields part as it was before the
// deletions.
long CustomXmlStore::RemoveUnboundFields(AnsiStr& message, IDispatch* document, long partsDispid, AnsiStr& xml) {
  message = AnsiStr();
  xml = AnsiStr();
  long count = 0;
  IDispatch* parts = nullptr;
  const long rc = DeleteBySchema(message, document, partsDispid, AnsiStr(kBoundFieldsNamespace), parts);
  if (parts == nullptr) return 0;
  Held heldParts{parts};
  // If the old bound-fields part could not be deleted, both records stay null. The count is then
  // 0, nothing is added, and the test of rc near the end keeps the fields part.
  CustomXmlRecord* global = rc >= 0 ? GetGlobalRecord() : nullptr;
  CustomXmlRecord* current = rc >= 0 ? GetRecord(false, index_) : nullptr;
  Array<AnsiStr> unbound;
  AnsiStr text;
  if (global != nullptr || current != nullptr) {
    AnsiStrBuilder builder(text);
    builder.Append("<f:fields xmlns:f=\"").Append(kBoundFieldsNamespace).Append("\">");
    if (global != nullptr) count += global->AddBoundFields(builder, document, unbound);
    if (current != nullptr) count += current->AddBoundFields(builder, document, unbound);
    // With a count of 0 the text is thrown away, so it may stay without its closing tag.
    if (count > 0) builder.Append("</f:fields>");
  }
  if (count > 0) {
    long hr = S_OK;
    Held added{AddPart(parts, text, message, hr)};
    // Leaving here keeps the fields part whole: no field is deleted unless the new bound-fields
    // part was added.
    if (hr < 0) {
      TraceMessage(QivGuiBase::FmtArgs("|META|store      |create|%s|field count|%ld|failed|%s|", kBoundFieldsNamespace,
                                       static_cast<LONG>(count), message.GetStr()));
      return count;
    }
    TraceLine(QivGuiBase::FmtArgs("|META|      store|create|%s|field count|%ld|", kBoundFieldsNamespace,
                                  static_cast<LONG>(count)));
    IDispatch* part = part_;
    // Held releases one reference at the end, so a part the store still holds needs an extra one.
    // Otherwise the part is looked up by its namespace.
    if (part != nullptr) {
      part->AddRef();
    } else if (LookupStore(message, document, partsDispid, AnsiStr(kFieldsNamespace), parts, part) < 0) {
      QivGuiBase::Drop(part);
      return count;
    }
    if (part == nullptr) return count;
    Held heldPart{part};
    AnsiStr before;
    // The text must be read before the first deletion, as the caller gets it with the unbound
    // fields still in it. If reading fails, nothing is deleted.
    Invocation read(part, kPartXml, nullptr, 0, false, kLocale);
    read.Get(before);
    if (Outcome(read, &message) < 0) return count;
    xml = before;
    for (unsigned u = 0; u < unbound.GetCount(); ++u) {
      // The reference is quoted as an XPath literal: its own text can never widen the selection.
      AnsiStr xpath(kRecordsXPath);
      // The path runs through the f:record elements, so a field is removed from every record, not
      // just the two examined above, while the displays keep theirs.
      xpath += "/*[name()='f:field' and @ref=";
      xpath += CustomXmlNode::Literal(unbound.Get(static_cast<int>(u)));
      xpath += ']';
      Held nodes{Select(part, kPartSelectNodes, xpath, &message)};
      const long n = nodes.p != nullptr ? Count(nodes.p, &message) : 0;
      // Deleting from the last node to the first keeps the lower indexes valid even if a deleted
      // node drops out of the collection.
      for (long k = n; k >= 1; --k) {
        Held node{Item(nodes.p, k, &message)};
        if (node.p != nullptr) Invocation(node.p, kNodeDelete, nullptr, 0, false, kLocale).Call();
      }
      TraceLine(QivGuiBase::FmtArgs("|META|    unbound|%s|count|%ld|", xpath.GetStr(), static_cast<LONG>(n)));
    }
    return count;
  }
  // Only a store that opened this document's fields may take its fields part away: one that never
  // opened them holds no record either, and the server's values in the part would be lost unseen.
  const bool opened = part_ != nullptr || records_ != nullptr || displays_ != nullptr;
  if (rc >= 0 && opened) DeleteBySchema(message, document, partsDispid, AnsiStr(kFieldsNamespace), parts);
  return count;
}

long CustomXmlStore::WriteBoundFields(IDispatch* document, long partsDispid) {
  AnsiStr message;
  AnsiStr xml;
  return RemoveUnboundFields(message, document, partsDispid, xml);
}

// ---- the linked-modules parts ----

long CustomXmlStore::WriteModules(IDispatch* document, long partsDispid, const AnsiStr& domain,
                                  const Array<AnsiStr>& modules, const Array<AnsiStr>& touched) {
  // The linked modules are written first. If that fails, the part with the touched ones is left as
  // it was.
  const long result = WriteStore(document, partsDispid, AnsiStr(kLinkedModulesNamespace), domain, modules);
  if (result < 0) return result;
  return WriteStore(document, partsDispid, AnsiStr(kTouchedLinkedModulesNamespace), domain, touched);
}

long CustomXmlStore::WriteStore(IDispatch* document, long partsDispid, const AnsiStr& namespaceUri,
                                const AnsiStr& domain, const Array<AnsiStr>& ids) {
  AnsiStr message;
  IDispatch* parts = nullptr;
  long result = DeleteBySchema(message, document, partsDispid, namespaceUri, parts);
  Held heldParts{parts};
  // Array gives element access only to a writer, so the constant argument is copied before it is
  // read. An empty list ends the method just below, after the old parts are deleted, which is how
  // a caller removes them.
  Array<AnsiStr> list = ids;
  const unsigned count = list.GetCount();
  if (parts == nullptr || count == 0 || result < 0) return result;
  AnsiStr text;
  {
    AnsiStrBuilder builder(text);
    // The attributes use single quotes, so the escaping has to cover the apostrophe too: m'2&
    // becomes m&apos;2&amp;.
    builder.Append("<m:modules xmlns:m='").Append(QivGuiBase::EscapeXML(namespaceUri)).Append("' domainhref='");
    builder.Append(QivGuiBase::EscapeXML(domain)).Append("'>");
    for (unsigned n = 0; n < count; ++n)
      builder.Append("<m:module id='").Append(QivGuiBase::EscapeXML(list.Get(static_cast<int>(n)))).Append("'/>");
    builder.Append("</m:modules>");
  }
  message = AnsiStr();
  // This overwrites the result of the deletion. An S_FALSE for "nothing to delete" thus becomes
  // S_OK once the part is added.
  Held added{AddPart(parts, text, message, result)};
  if (result < 0)
    TraceMessage(QivGuiBase::FmtArgs("|META|store?     |creating|%s|module count %u|failed|%s|", namespaceUri.GetStr(),
                                     count, message.GetStr()));
  else
    TraceLine(QivGuiBase::FmtArgs("|META|      store|created|%s|module count %u|", namespaceUri.GetStr(), count));
  return result;
}

// ---- the dirty mark ----

long CustomXmlStore::Touch(IDispatch* control) {
  if (control == nullptr) return S_FALSE;
  long hr = S_OK;
  // The way leads from the control to its mapping, to the mapped attribute node, and to the
  // element that owns it. A control without a mapping ends here with the outcome of that call,
  // which may well be success.
  Held mapping{GetObject(control, kControlXmlMapping, nullptr, &hr)};
  if (mapping.p == nullptr) return hr;
  Held node{GetObject(mapping.p, kMappingCustomXmlNode, nullptr, &hr)};
  if (node.p == nullptr) return hr;
  Held element{GetObject(node.p, kNodeParentNode, nullptr, &hr)};
  if (element.p == nullptr) return hr;
  AnsiStr uri;
  Invocation space(element.p, kNodeNamespaceUri, nullptr, 0, false, kLocale);
  space.Get(uri);
  hr = static_cast<long>(space);
  // A control can be mapped to an element of some other part. Such an element is left alone, and
  // the call still counts as successful.
  if (hr < 0 || strcmp(uri.GetStr(), kFieldsNamespace) != 0) return hr;
  IDispatch* attribute = nullptr;
  Invocation select(element.p, kNodeSelectSingleNode, nullptr, 1, false, kLocale);
  select.Arg(1, AnsiStr("@dirty")).Call().Res(&attribute);
  hr = static_cast<long>(select);
  if (hr < 0) return hr;
  Held heldAttribute{attribute};
  if (attribute == nullptr) {
    // Node type 2 makes the new node an attribute, not a child element. The second argument, the
    // namespace, is left unset.
    Invocation append(element.p, kNodeAppendChildNode, nullptr, 4, false, kLocale);
    append.Arg(1, AnsiStr("dirty")).Arg(3, 2L).Arg(4, AnsiStr("true")).Call();
    return static_cast<long>(append);
  }
  // An attribute that exists is overwritten, so dirty="false" becomes dirty="true" and no second
  // attribute is added.
  Invocation put(attribute, kNodeValue, nullptr, 1, false, kLocale);
  put.Put(AnsiStr("true"));
  return static_cast<long>(put);
}

}  // namespace QivTP
