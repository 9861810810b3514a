/*
 * SAX handlers that read the XML parts of document packages and write some of them anew with
 * entries added. The base class supplies reference counting, traces of parser messages and events
 * that do nothing, and the derived classes override the events they need. The reading handlers
 * keep flags and names from one event to the next and leave their findings in their fields. The
 * extending handlers copy each start and end tag into a text as it arrives and insert the missing
 * entries when the root element ends, once everything declared before is known. Elements are told
 * apart by local name and in nearly all cases by namespace URI.
 */
#include "qiv/oss/zip/doccontent/dochandler.h"

#include <strings.h>

#include <cstring>
#include <new>

namespace QivOssZip {

using QivGuiBase::AnsiChar;
using QivGuiBase::EscapeXML;
using QivGuiBase::FmtArgs;
using QivOssXml::IQIVSaxAttributes;

namespace {

constexpr unsigned kTraceCategory = 0x1000;
constexpr char kModule[] = "QIVZIP";
constexpr unsigned kOutputReserve = 4096;

constexpr char kRelationshipsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kContentTypesNs[] = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr char kSignatureType[] = "application/vnd.openxmlformats-package.digital-signature-xmlsignature+xml";
constexpr char kManifestNs[] = "urn:oasis:names:tc:opendocument:xmlns:manifest:1.0";
// The older namespace is recognised when a manifest is read. DocContentTypeExtender knows just the
// newer one, so a manifest in the older namespace passes through it without gaining an entry.
constexpr char kOldManifestNs[] = "http://openoffice.org/2001/manifest";
constexpr char kExtendedNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
constexpr char kCoreNs[] = "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr char kDublinCoreNs[] = "http://purl.org/dc/elements/1.1/";
constexpr char kOfficeNs[] = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr char kOldOfficeNs[] = "http://openoffice.org/2000/office";
constexpr char kMetaNs[] = "urn:oasis:names:tc:opendocument:xmlns:meta:1.0";
constexpr char kOldMetaNs[] = "http://openoffice.org/2000/meta";

// Names of the reader end with a NUL.
bool Is(const AnsiSubStr& text, const char* expected) { return std::strcmp(text, expected) == 0; }

bool IsManifestNs(const AnsiSubStr& uri) { return Is(uri, kManifestNs) || Is(uri, kOldManifestNs); }
bool IsOfficeNs(const AnsiSubStr& uri) { return Is(uri, kOfficeNs) || Is(uri, kOldOfficeNs); }
// Dublin Core counts as well, since ODF keeps elements such as dc:title and dc:creator beside its
// own meta elements.
bool IsMetaNs(const AnsiSubStr& uri) { return Is(uri, kMetaNs) || Is(uri, kOldMetaNs) || Is(uri, kDublinCoreNs); }

// One attribute of the list; false past its end.
struct Attribute {
  // Each Read overwrites these fields, so one object serves a whole loop and a value needed later
  // has to be copied out.
  AnsiStr uri, localName, qName, type, value;
  bool Read(IQIVSaxAttributes* attributes, int index) {
    return attributes != nullptr && SUCCEEDED(attributes->GetAttribute(index, uri, localName, qName, type, value));
  }
};

// A missing list, a failed call and a negative count all give 0, so the loops over the attributes
// need no checks of their own.
int CountOf(IQIVSaxAttributes* attributes) {
  int count = 0;
  if (attributes == nullptr || FAILED(attributes->GetCount(count)) || count < 0) return 0;
  return count;
}

// The qualified name's prefix with its colon; empty without one.
AnsiStr PrefixOf(const AnsiStr& qName) {
  // The colon is included, so the result can be put directly before a local name:
  // "manifest:file-entry" gives "manifest:", and a name without a prefix gives an empty string.
  const char* colon = std::strchr(qName.GetStr(), ':');
  if (colon == nullptr) return AnsiStr();
  return AnsiStr(qName.GetStr(), static_cast<unsigned>(colon - qName.GetStr()) + 1);
}

// "<qName attr="value" ...>" for every attribute the reader handed over, namespace declarations
// included.
void WriteStartTag(QivGuiBase::AnsiStrBuilder& out, const AnsiStr& qName, IQIVSaxAttributes* attributes,
                   void (*seen)(void* context, const Attribute& attribute), void* context) {
  out.Append('<').Append(qName);
  Attribute attribute;
  for (int i = 0, n = CountOf(attributes); i < n; ++i) {
    // An attribute that cannot be read is left out of the copy and is not reported to seen either.
    if (!attribute.Read(attributes, i)) continue;
    // The callback gets the value as the parser delivered it, before escaping, so it can be
    // compared with plain names.
    if (seen != nullptr) seen(context, attribute);
    // The parser has resolved the entities already, so they must be put back: a&b is written as
    // a&amp;b. Copying the value as it is would produce a part that no longer parses.
    out.Append(' ').Append(attribute.qName).Append("=\"").Append(EscapeXML(attribute.value)).Append('"');
  }
  out.Append('>');
}

// The events do not tell an empty element from a start and end tag, so <a/> is copied as <a></a>,
// which means the same in XML.
void WriteEndTag(QivGuiBase::AnsiStrBuilder& out, const AnsiStr& qName) { out.Append("</").Append(qName).Append('>'); }

// The prefix brings its own colon: "manifest:" and "full-path" make the attribute
// manifest:full-path.
void WriteAttribute(QivGuiBase::AnsiStrBuilder& out, const AnsiStr& prefix, const char* name, const AnsiStr& value) {
  out.Append(' ').Append(prefix).Append(name).Append("=\"").Append(EscapeXML(value)).Append('"');
}

// Errors and warnings share the text and differ in the trace function and level: box selects
// TraceMsg, otherwise the text goes to TraceStr.
void TraceProblem(const char* kind, int line, int column, const AnsiStr& message, bool box) {
  const AnsiStr text =
      FmtArgs("DocContentHandler::%s [%s] at %i/%i.", kind, message.GetStr(), line, column);
  if (box)
    QivGuiTrace::TraceMsg(kTraceCategory, 4, kModule, __FILE__, __LINE__, text.GetStr());
  else
    QivGuiTrace::TraceStr(kTraceCategory, 32, kModule, __FILE__, __LINE__, text.GetStr());
}

// The text after the name's last dot; empty without a dot.
AnsiStr ExtensionOf(const AnsiStr& name) {
  // For "/customXml/_rels/item1.xml.rels" this gives "rels". The dot is left out, as it is in the
  // Extension attribute of a Default.
  const char* dot = std::strrchr(name.GetStr(), '.');
  return dot != nullptr ? AnsiStr(dot + 1) : AnsiStr();
}

}  // namespace

// ---- DocContentHandler ----

DocContentHandler::~DocContentHandler() = default;

HRESULT DocContentHandler::QueryInterface(REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == QivOssXml::IID_IQIVSaxContentHandler) {
    *out = static_cast<QivOssXml::IQIVSaxContentHandler*>(this);
    // The caller receives a reference of its own and has to release it.
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG DocContentHandler::AddRef() { return ++refCount_; }

ULONG DocContentHandler::Release() {
  // The new count is copied first, because refCount_ no longer exists after the delete. An object
  // that reaches 0 here must have been made with new.
  const uint32_t left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT DocContentHandler::CheckParser(QivOssXml::_XmlLibParser) { return S_OK; }

HRESULT DocContentHandler::SetValueEncoding(QivOssXml::_XmlLibEncoding encoding) {
  // The value is just kept for GetValueEncoding; no handler in this file converts text by it.
  valueEncoding_ = encoding;
  return S_OK;
}

HRESULT DocContentHandler::GetValueEncoding(QivOssXml::_XmlLibEncoding& encoding) {
  encoding = valueEncoding_;
  return S_OK;
}

// The message is traced and S_OK returned, so the handler itself does not ask for the parsing to
// stop. The same holds for the two methods that follow.
HRESULT DocContentHandler::Error(int line, int column, const AnsiStr& message, LONG) {
  TraceProblem("Error", line, column, message, true);
  return S_OK;
}

HRESULT DocContentHandler::FatalError(int line, int column, const AnsiStr& message, LONG) {
  TraceProblem("FatalError", line, column, message, true);
  return S_OK;
}

HRESULT DocContentHandler::IgnorableWarning(int line, int column, const AnsiStr& message, LONG) {
  TraceProblem("IgnorableWarning", line, column, message, false);
  return S_OK;
}

// These defaults accept an event and ignore it, so a derived class overrides just what concerns
// it.
HRESULT DocContentHandler::StartPrefixMapping(const AnsiSubStr&, const AnsiSubStr&) { return S_OK; }
HRESULT DocContentHandler::EndPrefixMapping(const AnsiSubStr&) { return S_OK; }
HRESULT DocContentHandler::StartDocument() { return S_OK; }
HRESULT DocContentHandler::EndDocument() { return S_OK; }
HRESULT DocContentHandler::StartElement(const AnsiSubStr&, const AnsiSubStr&, const AnsiSubStr&, IQIVSaxAttributes*) {
  return S_OK;
}
HRESULT DocContentHandler::EndElement(const AnsiSubStr&, const AnsiSubStr&, const AnsiSubStr&) { return S_OK; }
HRESULT DocContentHandler::Characters(const AnsiSubStr&) { return S_OK; }

// ---- DocRelationCollector ----

HRESULT DocRelationCollector::StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&,
                                           IQIVSaxAttributes* attributes) {
  // Without a target list there is nowhere to put a result, so the whole part is passed over
  // without an error.
  if (targets_ == nullptr || !Is(localName, "Relationship") || !Is(uri, kRelationshipsNs)) return S_OK;
  AnsiStr id, type, target;
  Attribute attribute;
  // XML gives attributes no order, so all of them are read before the relationship is judged.
  for (int i = 0, n = CountOf(attributes); i < n; ++i) {
    if (!attribute.Read(attributes, i)) continue;
    if (Is(attribute.localName, "Id"))
      id = attribute.value;
    else if (Is(attribute.localName, "Type"))
      type = attribute.value;
    else if (Is(attribute.localName, "Target"))
      target = attribute.value;
  }
  DocTarget* made = nullptr;
  // An incomplete relationship and a failed allocation both leave made null. Either way this one
  // relationship is traced and skipped, and the rest of the part is still read.
  if (id.IsValid() && type.IsValid() && target.IsValid()) made = new (std::nothrow) DocTarget(target, type, id);
  if (made == nullptr) {
    const AnsiStr text = FmtArgs("DocRelationCollector::StartElement: ignoring target [%s], type=[%s], id=[%s]",
                                 target.GetStr(), type.GetStr(), id.GetStr());
    QivGuiTrace::TraceStr(kTraceCategory, 1, kModule, __FILE__, __LINE__, text.GetStr());
    return S_OK;
  }
  // Whether the list took the object is seen from its count. If the count has not grown, the
  // object still belongs to this method and has to be deleted, or it would leak.
  const unsigned before = targets_->GetCount();
  targets_->Append(made);
  if (targets_->GetCount() == before) delete made;
  return S_OK;
}

// ---- DocContentTypeScanner ----

HRESULT DocContentTypeScanner::StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&,
                                            IQIVSaxAttributes* attributes) {
  if (!Is(uri, kContentTypesNs)) return S_OK;
  if (Is(localName, "Types")) {
    inTypes_ = true;
  } else if (inTypes_ && Is(localName, "Override")) {
    Attribute attribute;
    // One Override with the signature type is enough to mark the package, and later elements do
    // not take the mark back. Default elements are not considered.
    for (int i = 0, n = CountOf(attributes); i < n; ++i)
      if (attribute.Read(attributes, i) && Is(attribute.localName, "ContentType") &&
          attribute.value.IsEqual(kSignatureType, true))
        signed_ = true;
  }
  return S_OK;
}

HRESULT DocContentTypeScanner::EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&) {
  if (Is(uri, kContentTypesNs) && Is(localName, "Types")) inTypes_ = false;
  return S_OK;
}

// ---- DocManifestScanner ----

HRESULT DocManifestScanner::StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&,
                                         IQIVSaxAttributes* attributes) {
  if (Is(localName, "manifest") && IsManifestNs(uri)) {
    inManifest_ = true;
  } else if (Is(localName, "file-entry") && IsManifestNs(uri)) {
    // An invalid fullPath_ means that the wanted entry has not been found yet; once it is set,
    // further entries are skipped.
    if (inManifest_ && fullPath_.IsInvalid()) {
      Attribute attribute;
      for (int i = 0, n = CountOf(attributes); i < n; ++i) {
        if (!attribute.Read(attributes, i)) continue;
        if (Is(attribute.localName, "full-path"))
          fullPath_ = attribute.value;
        else if (Is(attribute.localName, "media-type"))
          mediaType_ = attribute.value;
      }
      // The first entry of the wanted path is kept; later ones are not looked at.
      if (!fullPath_.IsEqual(wantedPath_)) {
        // Path and type are read before the path is judged, so a mismatch has to clear both. With
        // "/" wanted, an entry for content.xml is read and dropped, and the next one starts from
        // empty fields.
        fullPath_.Clear();
        mediaType_.Clear();
      }
    }
  } else if (Is(localName, "encryption-data") && inManifest_) {
    // Matched by local name alone, anywhere inside the manifest: one encrypted entry marks the
    // whole package.
    encrypted_ = true;
  }
  return S_OK;
}

HRESULT DocManifestScanner::EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&) {
  if (Is(localName, "manifest") && IsManifestNs(uri)) inManifest_ = false;
  return S_OK;
}

// ---- DocExtPropertiesScanner ----

void DocExtPropertiesScanner::Add(const AnsiStr& name, const AnsiStr& value) {
  // Values are appended because a parser may deliver one text in several pieces: "Rep" and "ort"
  // become "Report". Elements of the same name therefore share one value as well. If no node can
  // be inserted, the text is dropped.
  auto* node = properties_.Find(name);
  if (node == nullptr) node = properties_.InsertInternal(name, false);
  if (node != nullptr) node->value.Append(value);
}

HRESULT DocExtPropertiesScanner::StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&,
                                              IQIVSaxAttributes* attributes) {
  // Text counts for an element just until the next start or end tag. A child in an unknown
  // namespace leaves current_ empty, so its text is not added to the parent's value.
  current_.Clear();
  if (ooxml_) {
    if (Is(uri, kExtendedNs)) {
      if (Is(localName, "Properties")) inProperties_ = true;
      if (inProperties_) current_ = localName;
    } else if (Is(uri, kCoreNs) || Is(uri, kDublinCoreNs)) {
      // Dublin Core elements are collected inside coreProperties, but only the root in the core
      // namespace can open the collection.
      if (Is(uri, kCoreNs) && Is(localName, "coreProperties")) inProperties_ = true;
      if (inProperties_) current_ = localName;
    }
    return S_OK;
  }
  if (Is(localName, "meta") && IsOfficeNs(uri)) {
    inProperties_ = true;
  } else if (inProperties_ && IsMetaNs(uri)) {
    current_ = localName;
    Attribute attribute;
    // ODF keeps some values in attributes, for example the page count of meta:document-statistic,
    // so these become properties under the attribute's name. Attributes from other namespaces,
    // such as links, are left out.
    for (int i = 0, n = CountOf(attributes); i < n; ++i)
      if (attribute.Read(attributes, i) && IsMetaNs(attribute.uri)) Add(attribute.localName, attribute.value);
  }
  return S_OK;
}

HRESULT DocExtPropertiesScanner::EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&) {
  if (ooxml_) {
    if ((Is(uri, kExtendedNs) && Is(localName, "Properties")) || (Is(uri, kCoreNs) && Is(localName, "coreProperties")))
      inProperties_ = false;
  } else if (Is(localName, "meta") && IsOfficeNs(uri)) {
    inProperties_ = false;
  }
  current_.Clear();
  return S_OK;
}

HRESULT DocExtPropertiesScanner::Characters(const AnsiSubStr& text) {
  // Text outside the properties element, or after a child has ended, has no name to go under and
  // is ignored.
  if (inProperties_ && current_.IsValid() && text.IsValid()) Add(current_, text);
  return S_OK;
}

// ---- DocContentTypeExtender ----

namespace {

// Part names, extensions and media types are ASCII tokens whose letter case does not count; the
// user's collation would take control characters for nothing and call different names equal.
bool SameToken(const AnsiStr& a, const AnsiStr& b) {
  // The lengths are compared first, so that a name which merely starts with the other one is not
  // taken for equal.
  return a.GetLen() == b.GetLen() && strncasecmp(a.GetStr(), b.GetStr(), a.GetLen()) == 0;
}

}  // namespace

// One class serves both formats by choosing its names here. The manifest has nothing like a
// Default, so those names are empty, and the tests for an empty first character below switch that
// part off.
DocContentTypeExtender::DocContentTypeExtender(const Store<AnsiStr>& names, const Store<AnsiStr>& types, bool ooxml)
    : rootElement_(ooxml ? "Types" : "manifest"),
      entryElement_(ooxml ? "Override" : "file-entry"),
      namespaceUri_(ooxml ? kContentTypesNs : kManifestNs),
      nameAttribute_(ooxml ? "PartName" : "full-path"),
      typeAttribute_(ooxml ? "ContentType" : "media-type"),
      extensionAttribute_(ooxml ? "Extension" : ""),
      defaultElement_(ooxml ? "Default" : "") {
  output_.Alloc(kOutputReserve);
  // Names and types belong together by position. Three names with two types give two pairs, and
  // the surplus name is ignored.
  const unsigned count = names.GetCount() < types.GetCount() ? names.GetCount() : types.GetCount();
  if (count > 0) pairs_ = new (std::nothrow) Pair[count];
  if (pairs_ == nullptr) return;
  auto* name = names.Get(1);
  auto* type = types.Get(1);
  for (unsigned i = 0; i < count; ++i, name = name->next, type = type->next)
    pairs_[i] = Pair{name->value, type->value, false};
  // Set last, when the array exists and is filled, since the loops over pairs_ rely on this count
  // alone.
  pairCount_ = count;
}

DocContentTypeExtender::~DocContentTypeExtender() { delete[] pairs_; }

HRESULT DocContentTypeExtender::StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                                             IQIVSaxAttributes* attributes) {
  started_ = true;
  ++depth_;
  // The callback is a plain function pointer and cannot capture anything, so the handler and the
  // places for the results travel together in this structure. WriteStartTag is done with it before
  // it returns.
  struct Entry {
    const DocContentTypeExtender* self;
    AnsiStr name, type, extension;
  } entry{this, {}, {}, {}};
  WriteStartTag(
      builder_, qName, attributes,
      [](void* context, const Attribute& attribute) {
        auto* e = static_cast<Entry*>(context);
        if (Is(attribute.localName, e->self->nameAttribute_))
          e->name = attribute.value;
        else if (Is(attribute.localName, e->self->typeAttribute_))
          e->type = attribute.value;
        else if (*e->self->extensionAttribute_ != 0 && Is(attribute.localName, e->self->extensionAttribute_))
          e->extension = attribute.value;
      },
      &entry);
  // The tag has been copied by now, so foreign elements stay in the part and are merely not
  // evaluated.
  if (!Is(uri, namespaceUri_)) return S_OK;
  if (*defaultElement_ != 0 && Is(localName, defaultElement_)) {
    if (entry.extension.IsValid() && entry.type.IsValid()) {
      // The two lists are read in step later, so an entry goes into both or into neither. They are
      // not used before the root ends, so a Default may also stand after the Overrides.
      defaultExtensions_.Append(entry.extension);
      defaultTypes_.Append(entry.type);
    }
  } else if (Is(localName, entryElement_)) {
    for (unsigned i = 0; i < pairCount_; ++i)
      if (SameToken(pairs_[i].name, entry.name) && SameToken(pairs_[i].type, entry.type)) pairs_[i].done = true;
  }
  return S_OK;
}

HRESULT DocContentTypeExtender::EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) {
  if (depth_ > 0) --depth_;
  if (Is(localName, rootElement_) && Is(uri, namespaceUri_)) {
    // The new elements take over the root's prefix and thereby its namespace: a manifest:manifest
    // root gives manifest:file-entry, a plain Types root gives Override.
    const AnsiStr prefix = PrefixOf(qName);
    for (unsigned i = 0; i < pairCount_; ++i) {
      const Pair& pair = pairs_[i];
      if (pair.done) continue;
      const AnsiStr extension = ExtensionOf(pair.name);
      bool covered = false;
      auto* type = defaultTypes_.Get(1);
      for (auto* e = defaultExtensions_.Get(1); e != nullptr && type != nullptr && !covered;
           e = e->next, type = type->next)
        covered = SameToken(e->value, extension) && SameToken(type->value, pair.type);
      if (covered) continue;
      // Written before the root's own end tag, so the entries become its last children, in the
      // order of the pairs.
      builder_.Append('<').Append(prefix).Append(entryElement_);
      WriteAttribute(builder_, prefix, nameAttribute_, pair.name);
      WriteAttribute(builder_, prefix, typeAttribute_, pair.type);
      builder_.Append(" />");
    }
  }
  WriteEndTag(builder_, qName);
  return S_OK;
}

// ---- DocRelationExtender ----

DocRelationExtender::DocRelationExtender(const AnsiStr& type, const AnsiStr& target) : type_(type), target_(target) {
  output_.Alloc(kOutputReserve);
}

HRESULT DocRelationExtender::StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                                          IQIVSaxAttributes* attributes) {
  started_ = true;
  ++depth_;
  AnsiStr id;
  WriteStartTag(
      builder_, qName, attributes,
      [](void* context, const Attribute& attribute) {
        if (Is(attribute.localName, "Id")) *static_cast<AnsiStr*>(context) = attribute.value;
      },
      &id);
  if (!Is(localName, "Relationship") || !Is(uri, kRelationshipsNs)) return S_OK;
  // The id as a prefix and a trailing number: digits are held back until a later character shows
  // that they belong to the prefix.
  QivGuiBase::AnsiStrBuilder prefix;
  const char* digitsStart = nullptr;
  const char* p = id.GetStr();
  // For "rId12" the prefix is "rId" and the digits left over are "12". For "a1b2" the 1 is held
  // back, then added to the prefix when b follows, which gives "a1b" and "2".
  while (*p != 0) {
    const char* next = AnsiChar::GetNext(p);
    // Stops if the step does not move forward, which would otherwise repeat for ever.
    if (next == p) break;
    if (AnsiChar(AnsiStr(p, static_cast<unsigned>(next - p))).IsNumeric()) {
      if (digitsStart == nullptr) digitsStart = p;
    } else {
      if (digitsStart != nullptr) prefix.Append(QivGuiBase::AnsiSubStr(digitsStart, static_cast<unsigned>(p - digitsStart)));
      digitsStart = nullptr;
      prefix.Append(QivGuiBase::AnsiSubStr(p, static_cast<unsigned>(next - p)));
    }
    p = next;
  }
  const AnsiStr made = prefix.GetStr();
  // The last prefix that is not empty wins, so the new id looks like its neighbours. An id made of
  // digits alone leaves the earlier prefix in place.
  if (made.IsValid()) idPrefix_ = made;
  if (digitsStart != nullptr) {
    // Digits that are no ASCII digits, or a number past 32 bits, do not convert and count as 0.
    uint64_t value = 0;
    // A value above 32 bits doubles as the sign for failure and ends the loop, so the 64-bit sum
    // cannot overflow: 4294967295 is still accepted, 4294967296 counts as 0.
    for (const char* d = digitsStart; *d != 0 && value <= 0xFFFFFFFFu; ++d)
      value = *d >= '0' && *d <= '9' ? value * 10 + static_cast<uint64_t>(*d - '0') : 0xFFFFFFFFull + 1;
    if (value > 0xFFFFFFFFu) value = 0;
    // The maximum is kept over all ids, whatever their prefix or order. After "a5" and "rId2" the
    // new id is "rId6", which cannot meet an existing one under either prefix.
    if (value > maxId_) maxId_ = static_cast<uint32_t>(value);
  }
  return S_OK;
}

HRESULT DocRelationExtender::EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) {
  if (depth_ > 0) --depth_;
  if (Is(localName, "Relationships") && Is(uri, kRelationshipsNs)) {
    const AnsiStr prefix = PrefixOf(qName);
    // One more than the highest number, counted past 32 bits so that the highest possible number
    // does not wrap round to an id that may be taken.
    const AnsiStr id = AnsiStr(idPrefix_.IsValid() ? idPrefix_ : AnsiStr("rId"))
                           .Append(FmtArgs("%llu", static_cast<unsigned long long>(maxId_) + 1));
    builder_.Append('<').Append(prefix).Append("Relationship");
    WriteAttribute(builder_, prefix, "Id", id);
    WriteAttribute(builder_, prefix, "Type", type_);
    // The target is written as the caller gave it, apart from escaping, so it must already be
    // relative to the part that owns these relationships.
    WriteAttribute(builder_, prefix, "Target", target_);
    builder_.Append(" />");
  }
  WriteEndTag(builder_, qName);
  return S_OK;
}

}  // namespace QivOssZip
