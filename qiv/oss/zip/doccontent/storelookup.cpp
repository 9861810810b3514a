/*
 * Finds the part of a package that serves as a data store and turns a store's XML into plain
 * callback calls. ODF and SXW items are picked from the model by a fixed part name. For Office
 * Open XML, relationships in the model pair items with their properties parts; then the archive is
 * walked and the paired properties parts are parsed by one lookup handler until it reports a
 * match. The scanner handler gets its events through the other ScanDataStore overload, which the
 * callback form calls.
 */
#include "qiv/oss/zip/doccontent/storelookup.h"

#include <cstring>

#include "qiv/oss/zip/archive/telemetry.h"
#include "qiv/oss/zip/doccontent/docentry_internal.h"

namespace QivOssZip {

using QivOssXml::IQIVSaxAttributes;

namespace {

constexpr char kCustomXmlPropsType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXmlProps";
constexpr char kCustomPropertiesType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
constexpr char kOdfItem[] = "customXml/item1.xml";
constexpr char kManifestPart[] = "META-INF/manifest.xml";
constexpr unsigned kMaxNameLength = 65536;

bool Is(const AnsiStr& text, const char* expected) { return std::strcmp(text.GetStr(), expected) == 0; }

// The value of the first attribute with the local name; false when there is none.
bool FirstAttribute(IQIVSaxAttributes* attributes, const char* localName, AnsiStr& value) {
  int count = 0;
  if (attributes == nullptr || FAILED(attributes->GetCount(count))) return false;
  AnsiStr uri, local, qName, type;
  for (int i = 0; i < count; ++i) {
    if (FAILED(attributes->GetAttribute(i, uri, local, qName, type, value))) continue;
    if (Is(local, localName)) return true;
  }
  // The loop leaves the last attribute it read in value, so a caller that gets false must not see
  // it.
  value.Clear();
  return false;
}

// Ties a properties part's name to its item. The item belongs to the model, so deleting a pair
// leaves it alone.
struct PropsPair {
  AnsiStr propsName;
  DocNode* item;
};

}  // namespace

// ---- DocPropertyStoreLookup ----

HRESULT DocPropertyStoreLookup::StartElement(const AnsiSubStr&, const AnsiSubStr& localName, const AnsiSubStr&,
                                             IQIVSaxAttributes* attributes) {
  AnsiStr value;
  if (!found_ && id_.IsValid() && Is(localName, "datastoreItem") && FirstAttribute(attributes, "itemID", value) &&
      Is(value, id_.GetStr()))
    found_ = true;
  // Either criterion is enough: with both given, an item with another id still matches through a
  // schema reference.
  if (!found_ && schema_.IsValid() && Is(localName, "schemaRef") && FirstAttribute(attributes, "uri", value) &&
      Is(value, schema_.GetStr()))
    found_ = true;
  return S_OK;
}

// ---- DocPropertyStoreScanner ----

HRESULT DocPropertyStoreScanner::StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&,
                                              IQIVSaxAttributes* attributes) {
  if (!IsActive()) return S_OK;
  void* element = elementCallback_(uri, localName, context_);
  // An ignored element leaves currentElement_ as it was, so its text joins that of the accepted
  // element around it.
  if (element == nullptr) return S_OK;
  currentElement_ = element;
  // Text gathered for the parent is dropped here, not delivered: in <a>before<b/></a> with both
  // accepted, "before" is lost.
  text_.Clear();
  int count = 0;
  if (attributes == nullptr || FAILED(attributes->GetCount(count))) return S_OK;
  AnsiStr attributeUri, local, qName, type, value;
  for (int i = 0; i < count && IsActive(); ++i) {
    if (FAILED(attributes->GetAttribute(i, attributeUri, local, qName, type, value))) continue;
    // The reader hands namespace declarations over as attributes without a local name; delivered,
    // they would read as the element's text.
    if (Is(qName, "xmlns") || qName.HasPrefix("xmlns:")) continue;
    attributeCallback_(attributeUri, local, value, currentElement_);
  }
  return S_OK;
}

// The end of any element delivers the text, even that of an ignored child: <a>x<b>y</b>z</a> with
// only a accepted gives "xy", and z finds no current element.
HRESULT DocPropertyStoreScanner::EndElement(const AnsiSubStr&, const AnsiSubStr&, const AnsiSubStr&) {
  if (!IsActive()) return S_OK;
  if (currentElement_ != nullptr && text_.IsValid()) {
    const AnsiStr empty;
    attributeCallback_(empty, empty, text_, currentElement_);
  }
  currentElement_ = nullptr;
  text_.Clear();
  return S_OK;
}

HRESULT DocPropertyStoreScanner::Characters(const AnsiSubStr& text) {
  if (IsActive() && currentElement_ != nullptr) text_.Append(text);
  return S_OK;
}

// ---- DocPackage: the lookups ----

DocNode* DocPackage::GetDataStore(const AnsiStr& id, const AnsiStr& schema) const {
  TelemetryScope event(418, 50, file_.GetName().GetStr(), id.GetStr(), schema.GetStr(), 3);
  if (kind_ == KindODF || kind_ == KindSXW) {
    DocNode* item = nullptr;
    DocNode* manifest = nullptr;
    for (auto* node = nodes_.Get(1); node != nullptr && (item == nullptr || manifest == nullptr); node = node->next) {
      const AnsiStr name = node->value->GetText();
      if (item == nullptr && name.IsEqual(kOdfItem, true))
        item = node->value;
      else if (manifest == nullptr && name.IsEqual(kManifestPart, true))
        manifest = node->value;
    }
    if (item != nullptr && manifest != nullptr && kind_ == KindODF) {
      auto* scanner = new (std::nothrow) DocManifestScanner(item->GetText());
      if (scanner != nullptr) {
        // The mark is cleared only after a successful scan that did not come upon the item's path.
        // The item is returned either way.
        if (ScanDataStore(manifest, scanner) && !Is(scanner->GetFullPath(), item->GetText().GetStr()))
          item->SetReferenced(false);
        scanner->Release();
      }
    }
    return item;
  }
  if (kind_ != KindOOXML) return nullptr;
  if (id.IsInvalid() && schema.IsInvalid()) return nullptr;

  // Each item with its properties part, in the order of the model.
  PtrStore<PropsPair> pairs;
  const AnsiStr propsType(kCustomXmlPropsType);
  for (auto* node = nodes_.Get(1); node != nullptr; node = node->next) {
    PtrStore<DocNode> related;
    node->value->GetRelated(propsType, nodes_, related);
    DocNode* props = related.GetValue(1);
    if (props == nullptr) continue;
    auto* pair = new (std::nothrow) PropsPair{props->GetText(), node->value};
    if (pair == nullptr) continue;
    // The count tells whether the store took the pair; if it did not, nobody else would free it.
    const unsigned before = pairs.GetCount();
    pairs.Append(pair);
    if (pairs.GetCount() == before) delete pair;
  }
  DocNode* result = nullptr;
  if (pairs.GetCount() > 0) {
    auto* lookup = new (std::nothrow) DocPropertyStoreLookup(id, schema);
    unzFile zip = lookup != nullptr ? OpenForReading(file_) : nullptr;
    if (zip != nullptr) {
      for (int step = unzGoToFirstFile(zip); step == UNZ_OK && result == nullptr; step = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        AnsiStr name;
        if (ReadCurrentEntryName(zip, info, name) != UNZ_OK || info.size_filename >= kMaxNameLength) continue;
        PropsPair* match = nullptr;
        for (auto* pair = pairs.Get(1); pair != nullptr && match == nullptr; pair = pair->next)
          if (pair->value->propsName.IsEqual(name, true)) match = pair->value;
        if (match == nullptr) continue;
        // One lookup serves all parts although its found flag is never cleared, because the walk
        // ends at the first match.
        ReadXml(zip, info.uncompressed_size, lookup, nullptr);
        if (lookup->IsFound()) result = match->item;
      }
      unzClose(zip);
    }
    if (lookup != nullptr) lookup->Release();
  }
  for (auto* pair = pairs.Get(1); pair != nullptr; pair = pair->next) delete pair->value;
  return result;
}

DocNode* DocPackage::GetLegacyDataStore() const {
  TelemetryScope event(417, 70, file_.GetName().GetStr());
  const AnsiStr type(kCustomPropertiesType);
  for (auto* node = nodes_.Get(1); node != nullptr; node = node->next) {
    // The root is the node without a valid name. The first such node decides, even when it has no
    // related part.
    if (node->value->GetText().IsValid()) continue;
    PtrStore<DocNode> related;
    node->value->GetRelated(type, nodes_, related);
    return related.GetValue(1);
  }
  return nullptr;
}

bool DocPackage::ScanDataStore(const DocNode* store, DocStoreElementCallback elementCallback,
                               DocStoreAttributeCallback attributeCallback, void* context) const {
  auto* scanner = new (std::nothrow) DocPropertyStoreScanner(elementCallback, attributeCallback, context);
  if (scanner == nullptr) return false;
  // The cast selects the overload that takes a handler; without it the four-argument form would
  // not be left.
  const bool result = ScanDataStore(store, static_cast<IUnknown*>(scanner));
  // Should anything still hold the scanner, it can no longer call into a context that may end with
  // the caller.
  scanner->ClearCallbacks();
  scanner->Release();
  return result;
}

}  // namespace QivOssZip
