// Core properties and ODF metadata written as text: namespaces declared on the root in the byte
// order of their URIs, fields and attributes in the order added.
#include "qiv/etc/tp/source/tpdocument/predefinedfields.h"

#include <cstring>

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;

namespace {

// Collects metadata fields with their attributes and writes them as one XML document, in the OOXML
// or the ODF form chosen at construction. Callers name namespaces by URI; the prefix is looked up,
// or generated and registered, so that the root declares what the fields use. Calls act on a
// current field: the one started last receives text and attributes, and until there is one,
// attributes go to the root. The collection owns its fields and root attributes, and each field
// owns its attributes.
struct Namespace {
  const char* uri;
  const char* prefix;
};

// The order here does not reach the output, as SetPrefix sorts the entries. GetXML spells the root
// tag with "cp" literally, so that prefix must change in both places.
const Namespace kOoxml[] = {
    {"http://schemas.openxmlformats.org/package/2006/metadata/core-properties", "cp"},
    {"http://purl.org/dc/elements/1.1/", "dc"},
    {"http://purl.org/dc/dcmitype/", "dcmitype"},
    {"http://purl.org/dc/terms/", "dcterms"},
    {"http://www.w3.org/2001/XMLSchema-instance", "xsi"},
};
// "office" is likewise written literally in the tags that GetXML opens and closes.
const Namespace kOdf[] = {
    {"http://purl.org/dc/elements/1.1/", "dc"},
    {"urn:oasis:names:tc:opendocument:xmlns:meta:1.0", "meta"},
    {"urn:oasis:names:tc:opendocument:xmlns:office:1.0", "office"},
    {"http://openoffice.org/2004/office", "ooo"},
    {"http://www.w3.org/2003/g/data-view#", "grddl"},
    {"http://www.w3.org/1999/xlink", "xlink"},
};

// The store counts from 1, unlike the arrays of URIs and prefixes, which count from 0.
void AppendAttributes(AnsiStr& text, const QivGuiBase::PtrStore<SimplePredefinedFieldAttribute>& attributes) {
  for (unsigned n = 1; n <= attributes.GetCount(); ++n) attributes.GetValue(n)->GetXML(text);
}

}  // namespace

// The leading space lets the attribute follow a tag name or another attribute directly. Only the
// value is escaped; prefix and name must already be fit for XML.
void SimplePredefinedFieldAttribute::GetXML(AnsiStr& text) const {
  AnsiStrBuilder builder(text);
  builder.Append(' ').Append(prefix_).Append(':').Append(name_).Append("=\"");
  builder.Append(QivGuiBase::EscapeXML(value_)).Append('"');
}

// The store holds pointers, so the attributes are deleted before it is cleared.
SimplePredefinedField::~SimplePredefinedField() {
  for (unsigned n = 1; n <= attributes_.GetCount(); ++n) delete attributes_.GetValue(n);
  attributes_.Clear();
}

void SimplePredefinedField::SetAttribute(const AnsiStr& prefix, const AnsiStr& name, const AnsiStr& value) {
  auto* attribute = new SimplePredefinedFieldAttribute(prefix, name, value);
  if (attribute == nullptr) return;
  const unsigned before = attributes_.GetCount();
  attributes_.Append(attribute);
  // An unchanged count means that the append failed and nothing else owns the attribute.
  if (attributes_.GetCount() == before) delete attribute;
}

void SimplePredefinedField::GetXML(AnsiStr& text) const {
  {
    // The block ends this builder before the attributes are appended to the same text through
    // builders of their own.
    AnsiStrBuilder builder(text);
    builder.Append('<').Append(prefix_).Append(':').Append(name_);
  }
  AppendAttributes(text, attributes_);
  AnsiStrBuilder builder(text);
  // An empty value still gets a start and an end tag, not a self-closing one.
  builder.Append('>').Append(QivGuiBase::EscapeXML(value_)).Append("</").Append(prefix_).Append(':').Append(name_);
  builder.Append('>');
}

PredefinedFields::PredefinedFields(bool ooxml) : ooxml_(ooxml) {
  const Namespace* table = ooxml ? kOoxml : kOdf;
  const unsigned count = ooxml ? sizeof(kOoxml) / sizeof(kOoxml[0]) : sizeof(kOdf) / sizeof(kOdf[0]);
  // Goes through SetPrefix so that the presets are sorted in the same way as later additions.
  for (unsigned n = 0; n < count; ++n) SetPrefix(AnsiStr(table[n].uri), AnsiStr(table[n].prefix));
}

PredefinedFields::~PredefinedFields() {
  for (unsigned n = 1; n <= rootAttributes_.GetCount(); ++n) delete rootAttributes_.GetValue(n);
  rootAttributes_.Clear();
  for (unsigned n = 1; n <= fields_.GetCount(); ++n) delete fields_.GetValue(n);
  fields_.Clear();
}

// Rebuilds both arrays with the new pair in its place, keeping them parallel: the prefix at index
// n belongs to the URI at index n.
void PredefinedFields::SetPrefix(const AnsiStr& uri, const AnsiStr& prefix) {
  QivGuiBase::Array<AnsiStr> uris;
  QivGuiBase::Array<AnsiStr> prefixes;
  bool placed = false;
  for (unsigned n = 0; n < uris_.GetCount(); ++n) {
    const int order = strcmp(uri.GetStr(), uris_.Get(static_cast<int>(n)).GetStr());
    // A known URI just gets the new prefix; the partly built copies are dropped and the order
    // stays.
    if (order == 0) {
      prefixes_.Get(static_cast<int>(n)) = prefix;
      return;
    }
    // The pair goes before the first larger URI, and the flag keeps it from being inserted again
    // at later ones. ".../dc/dcmitype/" lands before ".../dc/elements/1.1/", since "d" sorts
    // before "e".
    if (order < 0 && !placed) {
      uris.Append(uri);
      prefixes.Append(prefix);
      placed = true;
    }
    uris.Append(uris_.Get(static_cast<int>(n)));
    prefixes.Append(prefixes_.Get(static_cast<int>(n)));
  }
  // Covers an empty list and a URI larger than those present.
  if (!placed) {
    uris.Append(uri);
    prefixes.Append(prefix);
  }
  uris_ = uris;
  prefixes_ = prefixes;
}

// A URI registered with an empty prefix is treated as unknown and is given a generated one.
AnsiStr PredefinedFields::GetNamespace(const AnsiStr& uri) {
  for (unsigned n = 0; n < uris_.GetCount(); ++n)
    if (strcmp(uri.GetStr(), uris_.Get(static_cast<int>(n)).GetStr()) == 0 && prefixes_.Get(static_cast<int>(n)).IsValid())
      return prefixes_.Get(static_cast<int>(n));
  const AnsiStr prefix = QivGuiBase::FmtArgs("ns%lu", static_cast<DWORD>(generated_++));
  // Registering the prefix makes later lookups return the same one and puts its declaration on the
  // root.
  SetPrefix(uri, prefix);
  return prefix;
}

// The prefix is looked up at this moment, so one that the field should use has to be set
// beforehand.
PredefinedFields& PredefinedFields::StartField(const AnsiStr& uri, const AnsiStr& name) {
  auto* field = new SimplePredefinedField(GetNamespace(uri), name);
  if (field == nullptr) return *this;
  const unsigned before = fields_.GetCount();
  fields_.Append(field);
  if (fields_.GetCount() == before) {
    delete field;
    return *this;
  }
  current_ = field;
  return *this;
}

// Attributes meant for the root must be added before the first field is started; after that they
// go to the current field.
PredefinedFields& PredefinedFields::StartAttribute(const AnsiStr& uri, const AnsiStr& name, const AnsiStr& value) {
  const AnsiStr prefix = GetNamespace(uri);
  if (current_ != nullptr) {
    current_->SetAttribute(prefix, name, value);
    return *this;
  }
  auto* attribute = new SimplePredefinedFieldAttribute(prefix, name, value);
  if (attribute == nullptr) return *this;
  const unsigned before = rootAttributes_.GetCount();
  rootAttributes_.Append(attribute);
  if (rootAttributes_.GetCount() == before) delete attribute;
  return *this;
}

// Text given before any field has been started is dropped.
PredefinedFields& PredefinedFields::SetValue(const AnsiStr& text) {
  if (current_ != nullptr) current_->SetValue(text);
  return *this;
}

// The field remains current, so attributes can be added to it afterwards.
PredefinedFields& PredefinedFields::AddField(const AnsiStr& uri, const AnsiStr& name, const AnsiStr& value) {
  return StartField(uri, name).SetValue(value);
}

// Matches by name alone, whatever the prefix, and removes each field that has it.
PredefinedFields& PredefinedFields::ClearField(const AnsiStr& name) {
  QivGuiBase::Array<SimplePredefinedField*> kept;
  for (unsigned n = 1; n <= fields_.GetCount(); ++n) {
    SimplePredefinedField* field = fields_.GetValue(n);
    if (strcmp(field->GetName().GetStr(), name.GetStr()) != 0) {
      kept.Append(field);
      continue;
    }
    // Keeps later calls from reaching the deleted field. Until another one is started, attributes
    // go to the root again and text is dropped.
    if (field == current_) current_ = nullptr;
    delete field;
  }
  // The store is refilled from the kept pointers, which preserves their order.
  fields_.Clear();
  for (unsigned n = 0; n < kept.GetCount(); ++n) fields_.Append(kept.Get(static_cast<int>(n)));
  return *this;
}

AnsiStr PredefinedFields::GetXML() const {
  AnsiStr text;
  text.Alloc(4096);
  {
    AnsiStrBuilder builder(text);
    builder.Append("<?xml version='1.0' encoding='UTF-8' standalone='no' ?>\n");
    builder.Append(ooxml_ ? "<cp:coreProperties" : "<office:document-meta");
  }
  // These attributes may use prefixes declared only after them, because a namespace declaration
  // holds for the whole start tag.
  AppendAttributes(text, rootAttributes_);
  {
    AnsiStrBuilder builder(text);
    for (unsigned n = 0; n < uris_.GetCount(); ++n) {
      // The casts are there to call Get from a const method; the arrays are only read.
      QivGuiBase::Array<AnsiStr>& uris = const_cast<QivGuiBase::Array<AnsiStr>&>(uris_);
      QivGuiBase::Array<AnsiStr>& prefixes = const_cast<QivGuiBase::Array<AnsiStr>&>(prefixes_);
      builder.Append(" xmlns:").Append(prefixes.Get(static_cast<int>(n))).Append("=\"");
      builder.Append(uris.Get(static_cast<int>(n))).Append('"');
    }
    builder.Append('>');
    // ODF has one more element around the fields, which the closing text below must match.
    if (!ooxml_) builder.Append("<office:meta>");
  }
  for (unsigned n = 1; n <= fields_.GetCount(); ++n)
    fields_.GetValue(n)->GetXML(text);
  AnsiStrBuilder builder(text);
  builder.Append(ooxml_ ? "</cp:coreProperties>" : "</office:meta></office:document-meta>");
  return builder.GetStr();
}

}  // namespace QivTP
