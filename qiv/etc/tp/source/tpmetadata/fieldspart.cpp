// The fields part in its two forms, XML and JSON, written from the metadata tree. Both are built in
// one growing buffer; single characters go in directly, without formatting calls.
#include <cstring>

#include "qiv/etc/tp/source/tpmetadata/metadata.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;
using QivGuiBase::AnsiSubStr;

namespace {

using ChildNode = QivGuiBase::LinkedListNode<MetadataNode*>;

constexpr const char kDeclaration[] = "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>\n";

// Masks of the attributes by node type.
constexpr uint32_t kRefMask = MetadataNode::TypeField | MetadataNode::TypeDisplayField;
constexpr uint32_t kValMask = MetadataNode::TypeItem;
constexpr uint32_t kTextMask = MetadataNode::TypeDisplay | MetadataNode::TypeDisplayField | MetadataNode::TypeItem;
constexpr uint32_t kDisplayFieldMask = MetadataNode::TypeDisplayField;
constexpr uint32_t kFieldMask = MetadataNode::TypeField;


// Room for the whole text at once in the common case: 256 bytes per child of the root and 1 KiB.
AnsiStr StartBuffer(unsigned children, const char* head) {
  AnsiStr out;
  const unsigned room = (children + 4) * 256u;
  out.Alloc(room, head);
  return out;
}

}  // namespace

// ---- Escaping ------------------------------------------------------------------------------

namespace {

// The escaped copy of text appended to the builder: the table of the fields part's attributes.
void AppendEscapedXMLEx(AnsiStrBuilder& builder, const AnsiStr& text) {
  const char* q = text.GetStr();
  const char* run = q;
  auto flush = [&](const char* to) {
    if (to > run) builder.Append(AnsiSubStr(run, static_cast<unsigned>(to - run)));
  };
  while (*q != 0) {
    const unsigned char c = static_cast<unsigned char>(*q);
    const char* with = nullptr;
    unsigned skip = 1;
    switch (c) {
      case '\t': with = "&#x9;"; break;
      case '\n': with = "&#xD;&#xA;"; break;
      case '\r':
        with = "&#xD;&#xA;";
        if (q[1] == '\n') skip = 2;
        break;
      case '"': with = "&quot;"; break;
      case '&': with = "&amp;"; break;
      case '\'': with = "&apos;"; break;
      case '<': with = "&lt;"; break;
      case '>': with = "&gt;"; break;
      case 127: with = "&#x7F;"; break;
      default:
        if (c < 32) with = " ";
        break;
    }
    if (with == nullptr) {
      // Multi-byte characters (and stray bytes) are copied as they stand.
      ++q;
      continue;
    }
    flush(q);
    builder.Append(with);
    q += skip;
    run = q;
  }
  flush(q);
}

bool NeedsXMLEx(const AnsiStr& text) {
  for (const char* q = text.GetStr(); *q != 0; ++q) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c < 32 || c == 127 || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>') return true;
  }
  return false;
}

// The JSON literal of text appended to the builder. Text that is not valid UTF-8 has no literal:
// it is written with U+FFFD in place of each byte that begins no character.
void AppendQuotedJSON(AnsiStrBuilder& builder, const AnsiStr& text) {
  if (QivGuiBase::IsValidUTF8(text.GetStr(), text.GetLen()))
    QivGuiBase::QuoteEscapeJSON(text.GetStr(), builder, nullptr, true);
  else
    QivGuiBase::QuoteEscapeJSON(QivGuiBase::EnsureUTF8(text).GetStr(), builder, nullptr, true);
}

void AppendInt(AnsiStrBuilder& builder, int64_t value) {
  char buffer[24];
  builder.Append(QivGuiBase::Hyper2Str(buffer, value));
}

}  // namespace

AnsiStr MetadataNode::EscapeXMLEx(const AnsiStr& text) {
  // The common text needs nothing: hand it back shared.
  if (!NeedsXMLEx(text)) return text;
  AnsiStr out;
  AnsiStrBuilder builder(out);
  AppendEscapedXMLEx(builder, text);
  return builder.GetStr();
}

AnsiStr MetadataNode::QuoteJSON(const AnsiStr& text) {
  AnsiStr out;
  AnsiStrBuilder builder(out);
  AppendQuotedJSON(builder, text);
  return builder.GetStr();
}

// ---- XML writer steps ----------------------------------------------------------------------

void MetadataNode::XmlStart(AnsiStrBuilder& builder, const char* element) const {
  builder.Append("<f:");
  builder.Append(element);
}

void MetadataNode::AddAttr(AnsiStrBuilder& builder, const char* name, const AnsiStr& ready) {
  builder.Append(' ');
  builder.Append(name);
  builder.Append("=\"");
  builder.Append(ready);
  builder.Append('"');
}

void MetadataNode::XmlText(AnsiStrBuilder& builder, const char* name, const AnsiStr& text, bool convert,
                           uint32_t mask) const {
  if ((type_ & mask) == 0) return;
  if (convert && type_ == TypeField && package_) {
    AddAttr(builder, name, QivGuiBase::EscapeXML(Lines2WordXML(text)));
    return;
  }
  builder.Append(' ');
  builder.Append(name);
  builder.Append("=\"");
  AppendEscapedXMLEx(builder, text);
  builder.Append('"');
}

void MetadataNode::XmlInt(AnsiStrBuilder& builder, const char* name, int64_t value, int64_t defaultValue,
                          uint32_t mask) const {
  if ((type_ & mask) == 0 || value == defaultValue) return;
  builder.Append(' ');
  builder.Append(name);
  builder.Append("=\"");
  AppendInt(builder, value);
  builder.Append('"');
}

void MetadataNode::XmlBool(AnsiStrBuilder& builder, const char* name, bool value, bool defaultValue,
                           uint32_t mask) const {
  if ((type_ & mask) == 0 || value == defaultValue) return;
  AddAttr(builder, name, AnsiStr(value ? "true" : "false"));
}

void MetadataNode::XmlSub(AnsiStrBuilder& builder, bool packageTexts, bool displaysOnly) {
  if (children_.IsEmpty()) return;
  builder.Append(">\n");
  for (ChildNode* node = children_.Get(1); node != nullptr; node = node->next)
    node->value->XmlSerialize(builder, packageTexts, displaysOnly);
}

void MetadataNode::XmlEnd(AnsiStrBuilder& builder, const char* element) const {
  if (children_.IsEmpty()) {
    builder.Append("/>\n");
    return;
  }
  builder.Append("</f:");
  builder.Append(element);
  builder.Append(">\n");
}

void MetadataNode::XmlSerialize(AnsiStrBuilder& builder, bool packageTexts, bool displaysOnly) {
  const char* element = GetElementName();
  XmlStart(builder, element);
  XmlText(builder, "ref", ref_, false, kRefMask);
  // The value of an item is written also when it is 0.
  if ((type_ & kValMask) != 0) {
    builder.Append(" val=\"");
    AppendInt(builder, val_);
    builder.Append('"');
  }
  XmlText(builder, "text", text_, false, kTextMask);
  if (regexp_.IsValid()) XmlText(builder, "regexp", regexp_, false, kDisplayFieldMask);
  XmlBool(builder, "dateonly", dateonly_, false, kDisplayFieldMask);
  if (const char* valueName = GetValueName()) XmlText(builder, valueName, text_, false, kFieldMask);
  XmlText(builder, "text", alternate_, true, kFieldMask);
  XmlBool(builder, "package", package_, false, kFieldMask);
  XmlBool(builder, "multiline", multiline_, false, kFieldMask);
  XmlBool(builder, "edit", edit_, false, kFieldMask);
  XmlSub(builder, packageTexts, displaysOnly);
  XmlEnd(builder, element);
}

void RecordNode::XmlSerialize(AnsiStrBuilder& builder, bool packageTexts, bool displaysOnly) {
  if (displaysOnly) return;
  XmlStart(builder, "record");
  XmlInt(builder, "inx", inx_, 0, TypeRecord);
  XmlSub(builder, packageTexts, displaysOnly);
  XmlEnd(builder, "record");
}

void DocumentNode::XmlSerialize(AnsiStrBuilder& builder, bool packageTexts, bool displaysOnly) {
  XmlStart(builder, "fields");
  AddAttr(builder, "xmlns:f", AnsiStr(kFieldsNamespace));
  XmlBool(builder, "autoupdate", autoupdate_, true, TypeDocument);
  XmlText(builder, "catsources", catsources_, false, TypeDocument);
  XmlSub(builder, packageTexts, displaysOnly);
  XmlEnd(builder, "fields");
}

AnsiStr DocumentNode::GetXML(bool packageTexts, bool displaysOnly) {
  AnsiStr out = StartBuffer(children_.GetCount(), kDeclaration);
  AnsiStrBuilder builder(out);
  XmlSerialize(builder, packageTexts, displaysOnly);
  return builder.GetStr();
}

// ---- JSON writer steps ---------------------------------------------------------------------

void MetadataNode::JsonStart(AnsiStrBuilder& builder, uint32_t& count) {
  if (count != 0) builder.Append(",\n");
  builder.Append('{');
  ++count;
}

namespace {

void AppendMemberName(AnsiStrBuilder& builder, uint32_t& members, const char* name) {
  if (members != 0) builder.Append(", ");
  builder.Append('"');
  builder.Append(name);
  builder.Append("\":");
  ++members;
}

}  // namespace

void MetadataNode::AddMember(AnsiStrBuilder& builder, uint32_t& members, const char* name, const AnsiStr& ready) {
  AppendMemberName(builder, members, name);
  builder.Append(ready);
}

void MetadataNode::JsonText(AnsiStrBuilder& builder, uint32_t& members, const char* name, const AnsiStr& text,
                            bool convert, uint32_t mask) const {
  if ((type_ & mask) == 0) return;
  AppendMemberName(builder, members, name);
  AppendQuotedJSON(builder, convert && type_ == TypeField && package_ ? Lines2WordXML(text) : text);
}

void MetadataNode::JsonInt(AnsiStrBuilder& builder, uint32_t& members, const char* name, int64_t value,
                           int64_t defaultValue, uint32_t mask) const {
  if ((type_ & mask) == 0 || value == defaultValue) return;
  AppendMemberName(builder, members, name);
  AppendInt(builder, value);
}

void MetadataNode::JsonBool(AnsiStrBuilder& builder, uint32_t& members, const char* name, bool value,
                            bool defaultValue, uint32_t mask) const {
  if ((type_ & mask) == 0 || value == defaultValue) return;
  AddMember(builder, members, name, AnsiStr(value ? "true" : "false"));
}

void MetadataNode::JsonSub(AnsiStrBuilder& builder, uint32_t& members, Type childType, const char* arrayName,
                           bool displaysOnly) {
  if (children_.IsEmpty()) return;
  AddMember(builder, members, arrayName, AnsiStr("[\n"));
  uint32_t count = 0;
  for (ChildNode* node = children_.Get(1); node != nullptr; node = node->next)
    if (node->value->GetType() == childType) node->value->JsonSerialize(builder, count, displaysOnly);
  builder.Append(']');
}

void MetadataNode::JsonEnd(AnsiStrBuilder& builder) { builder.Append('}'); }

void MetadataNode::JsonSerialize(AnsiStrBuilder& builder, uint32_t& count, bool displaysOnly) {
  JsonStart(builder, count);
  uint32_t members = 0;
  JsonText(builder, members, "ref", ref_, false, displaysOnly ? kDisplayFieldMask : kRefMask);
  if ((type_ & kValMask) != 0) {
    AppendMemberName(builder, members, "val");
    AppendInt(builder, val_);
  }
  JsonText(builder, members, "text", text_, false, kTextMask);
  if (regexp_.IsValid()) JsonText(builder, members, "regexp", regexp_, false, kDisplayFieldMask);
  JsonBool(builder, members, "dateonly", dateonly_, false, kDisplayFieldMask);
  if (const char* valueName = GetValueName()) JsonText(builder, members, valueName, text_, false, kFieldMask);
  JsonText(builder, members, "text", alternate_, true, kFieldMask);
  JsonBool(builder, members, "package", package_, false, kFieldMask);
  JsonBool(builder, members, "multiline", multiline_, false, kFieldMask);
  JsonBool(builder, members, "edit", edit_, false, kFieldMask);
  if (type_ == TypeDisplay) JsonSub(builder, members, TypeDisplayField, "menu", displaysOnly);
  if (type_ == TypeDisplayField) JsonSub(builder, members, TypeItem, "enum", displaysOnly);
  JsonEnd(builder);
}

void RecordNode::JsonSerialize(AnsiStrBuilder& builder, uint32_t& count, bool displaysOnly) {
  if (displaysOnly) return;
  JsonStart(builder, count);
  uint32_t members = 0;
  JsonInt(builder, members, "inx", inx_, 0, TypeRecord);
  JsonSub(builder, members, TypeField, inx_ != 0 ? "serial" : "global", displaysOnly);
  JsonEnd(builder);
}

void DocumentNode::JsonSerialize(AnsiStrBuilder& builder, uint32_t& count, bool displaysOnly) {
  JsonStart(builder, count);
  uint32_t members = 0;
  JsonText(builder, members, "xmlns", AnsiStr(kFieldsNamespace), false, TypeDocument);
  JsonBool(builder, members, "autoupdate", autoupdate_, true, TypeDocument);
  JsonText(builder, members, "catsources", catsources_, false, TypeDocument);
  if (!displaysOnly) JsonSub(builder, members, TypeRecord, "fields", displaysOnly);
  JsonSub(builder, members, TypeDisplay, "menu", displaysOnly);
  JsonEnd(builder);
}

AnsiStr DocumentNode::GetJSON(bool displaysOnly) {
  AnsiStr out = StartBuffer(children_.GetCount(), "");
  AnsiStrBuilder builder(out);
  uint32_t count = 0;
  JsonSerialize(builder, count, displaysOnly);
  return builder.GetStr();
}

}  // namespace QivTP
