/*
 * Adds XML data stores and references to them to document packages. Each operation hands a handler
 * to Update, which gives a new file, and the model gets its node only after that file has replaced
 * the old one. A handler chooses names in Prepare, extends or replaces existing entries in
 * ProcessEntry and writes what is still lacking in Finish. Its members carry the progress between
 * these steps: a flag that was set, or a name that was filled or cleared, tells Finish what the
 * pass has met, so the order of the steps matters.
 */
#include "qiv/oss/zip/doccontent/datastore.h"

#include <cstring>
#include <new>

#include "qiv/oss/zip/archive/telemetry.h"
#include "qiv/oss/zip/doccontent/docentry_internal.h"

namespace QivOssZip {

using QivGuiBase::EscapeXML;
using QivGuiBase::FmtArgs;

namespace {

constexpr char kDeclaration[] = "<?xml version='1.0' encoding='UTF-8' standalone='no' ?>";
constexpr char kCustomXmlNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/customXml";
constexpr char kRelationshipsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kCustomXmlPropsType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXmlProps";
constexpr char kCustomXmlType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXml";
constexpr char kRelationshipsContentType[] = "application/vnd.openxmlformats-package.relationships+xml";
constexpr char kCustomPropertiesType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/custom-properties";
constexpr char kCustomPropertiesContentType[] = "application/vnd.openxmlformats-officedocument.custom-properties+xml";
constexpr char kContentTypesPart[] = "[Content_Types].xml";
constexpr char kManifestPart[] = "META-INF/manifest.xml";
constexpr char kOdfItem[] = "customXml/item1.xml";
constexpr char kLegacyPart[] = "docProps/custom.xml";
constexpr char kCustomXmlFolder[] = "customXml/";
// Must stay the length of kCustomXmlFolder without its final zero; Prepare both compares and cuts
// by it.
constexpr unsigned kCustomXmlFolderLength = 10;
constexpr unsigned kMaxNumber = 1000;
constexpr unsigned kMaxNameLength = 65536;
// The result of Finish when an entry that had to be extended never came by in the pass.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);  // ERROR_NOT_FOUND

// Compares with regard to case, unlike NodeOf and the search for free names.
bool Is(const AnsiStr& text, const char* expected) { return std::strcmp(text.GetStr(), expected) == 0; }

// Only the value is escaped, since it can come from the caller; name is written as it stands and
// must be a valid attribute name.
void Attribute(QivGuiBase::AnsiStrBuilder& out, const char* name, const AnsiStr& value) {
  out.Append(' ').Append(name).Append("=\"").Append(EscapeXML(value)).Append('"');
}

// The lowest of stem1.xml to stem1000.xml that taken does not hold; empty when all are.
AnsiStr FreeName(const char* stem, const Set<AnsiStr>& taken) {
  for (unsigned i = 1; i <= kMaxNumber; ++i) {
    const AnsiStr name = FmtArgs("%s%u.xml", stem, i);
    // The set holds lower-case names, so the lookup needs one too, while the result keeps the
    // spelling of the stem. With "itemprops1.xml" taken, the stem "itemProps" gives
    // "itemProps2.xml".
    AnsiStr lower(name);
    lower.ToLower();
    if (taken.Find(lower) == nullptr) return name;
  }
  return AnsiStr();
}

Store<AnsiStr>* PairsOf(Store<AnsiStr>& store, std::initializer_list<AnsiStr> texts) {
  for (const AnsiStr& text : texts) store.Append(text);
  return &store;
}

// The model's node of the part when it has one already, else a new node for it.
DocNode* NodeOf(DocPackage& package, const AnsiStr& name) {
  // The list counts from 1. Looking here first keeps a part that was replaced in place from
  // getting a second node; names are compared without regard to case.
  for (auto* node = package.GetNodes().Get(1); node != nullptr; node = node->next)
    if (node->value->GetText().IsEqual(name, true)) return node->value;
  return package.Init(name, nullptr, 0);
}

}  // namespace

// ---- CreateDataStoreHandler ----

AnsiStr CreateDataStoreHandler::PropertiesText(const AnsiStr& id, const AnsiStr& schema) {
  QivGuiBase::AnsiStrBuilder out;
  out.Append(kDeclaration).Append("<ds:datastoreItem");
  Attribute(out, "ds:itemID", id);
  // The prefix is declared after its first use in the same tag, which XML allows, as the order of
  // attributes has no meaning.
  Attribute(out, "xmlns:ds", AnsiStr(kCustomXmlNs));
  out.Append("><ds:schemaRefs><ds:schemaRef");
  Attribute(out, "ds:uri", schema);
  out.Append(" /></ds:schemaRefs></ds:datastoreItem>");
  return out.GetStr();
}

AnsiStr CreateDataStoreHandler::RelationshipsText(const AnsiStr& propsFile) {
  QivGuiBase::AnsiStrBuilder out;
  out.Append(kDeclaration).Append("<Relationships");
  Attribute(out, "xmlns", AnsiStr(kRelationshipsNs));
  out.Append("><Relationship");
  // A fixed id will do, because this is the only relationship in the part.
  Attribute(out, "Id", AnsiStr("rId1"));
  Attribute(out, "Type", AnsiStr(kCustomXmlPropsType));
  // The target is the bare file name: it is resolved against the folder of the item, and the
  // properties part lies in the same folder.
  Attribute(out, "Target", propsFile);
  out.Append(" /></Relationships>");
  return out.GetStr();
}

HRESULT CreateDataStoreHandler::Prepare(DocPackage& package, void* source, void*, bool&) {
  // For the other kinds itemName_ stays empty here, and Finish relies on that to see whether the
  // pass met the item.
  if (!package.IsOOXML()) return S_FALSE;
  document_ = package.GetOfficeDocument();
  if (document_ == nullptr) return E_FAIL;
  // Kept until ProcessEntry has extended this entry and cleared the name; a name still there in
  // Finish means that nothing refers to the item.
  documentRels_ = document_->GetRels();
  unzFile zip = static_cast<unzFile>(source);
  int step = unzGoToFirstFile(zip);
  while (step == UNZ_OK) {
    unz_file_info64 info;
    AnsiStr name;
    const int read = ReadCurrentEntryName(zip, info, name);
    if (read != UNZ_OK) return HrFromUnzResult(read);
    if (info.size_filename >= kMaxNameLength) return E_UNEXPECTED;
    const unsigned length = name.GetLen();
    // The length test comes first, as length - 4 would wrap around for a name shorter than the
    // extension. Entries such as "customXml/_rels/item1.xml.rels" drop out by their ending.
    if (length > 9 && AnsiStr::NCompare(name.GetStr(), kCustomXmlFolder, kCustomXmlFolderLength, true) == 0 &&
        AnsiStr::IsEqual(name.GetStr() + length - 4, ".xml", true)) {
      AnsiStr rest = name.GetTail(kCustomXmlFolderLength);
      rest.ToLower();
      // Properties must be tested before items, since "itemprops" begins with "item" too.
      // "customXml/itemProps2.xml" is collected as "itemprops2.xml" among the properties.
      if (rest.GetLen() > 8 && rest.HasPrefix("itemprops"))
        propsFiles_.InsertInternal(rest, false);
      else if (rest.HasPrefix("item"))
        itemFiles_.InsertInternal(rest, false);
    }
    step = unzGoToNextFile(zip);
  }
  // The end of the list is the only regular way out of the loop; any other code is a read error,
  // and names chosen from half a list could collide.
  if (step != UNZ_END_OF_LIST_OF_FILE) return HrFromUnzResult(step);
  // With item1.xml, item2.xml and itemProps1.xml present, the store becomes item3.xml with
  // itemProps2.xml. The relationships part follows the item's number, as its name is derived from
  // the item's: "customXml/_rels/item3.xml.rels".
  itemFile_ = FreeName("item", itemFiles_);
  propsFile_ = FreeName("itemProps", propsFiles_);
  if (itemFile_.IsInvalid() || propsFile_.IsInvalid()) return E_FAIL;
  itemName_ = AnsiStr(kCustomXmlFolder).Append(itemFile_);
  propsName_ = AnsiStr(kCustomXmlFolder).Append(propsFile_);
  relsFile_ = AnsiStr(itemFile_).Append(".rels");
  relsName_ = AnsiStr("customXml/_rels/").Append(relsFile_);
  return S_OK;
}

HRESULT CreateDataStoreHandler::ProcessEntry(DocPackage& package, void* source, void* target, const UnzFileInfo& entry,
                                             bool& handled) {
  if (!package.IsOOXML()) {
    if (Is(entry.name, kOdfItem)) {
      handled = true;
      // Filling the name also records that the item was replaced in place, so Finish does not
      // write a second one.
      itemName_ = kOdfItem;
      return WriteFile(target, entry.name, entry.comment, &xml_, nullptr);
    }
    if (package.IsODF() && Is(entry.name, kManifestPart)) {
      handled = true;
      Store<AnsiStr> names, types;
      PairsOf(names, {AnsiStr(kOdfItem)});
      PairsOf(types, {AnsiStr(kCustomXmlPropertiesType)});
      return AddContentType(package, source, target, entry, names, types);
    }
    return S_FALSE;
  }
  if (documentRels_.IsValid() && entry.name.IsEqual(documentRels_)) {
    // Clearing the name marks the relationship as made, which Finish requires.
    documentRels_.Clear();
    handled = true;
    // The target is given relative to the main part, because relationship targets are resolved
    // against the part they belong to.
    const AnsiStr relative = DocIdentifier(itemName_.GetStr()).GetRelativeText(*document_->GetIdentifier());
    return AddRelation(source, target, entry, relative, AnsiStr(kCustomXmlType));
  }
  if (Is(entry.name, kContentTypesPart)) {
    handled = true;
    Store<AnsiStr> names, types;
    // Names and types belong together by position, so both lists must keep the same order. Part
    // names in the content types start with a slash, entry names in the archive do not.
    PairsOf(names, {AnsiStr("/").Append(propsName_), AnsiStr("/").Append(relsName_), AnsiStr("/").Append(itemName_)});
    PairsOf(types, {AnsiStr(kCustomXmlPropertiesType), AnsiStr(kRelationshipsContentType), AnsiStr("application/xml")});
    return AddContentType(package, source, target, entry, names, types);
  }
  if (relsName_.IsValid() && entry.name.IsEqual(relsName_)) {
    // What an earlier store left behind is taken over under its own name.
    handled = true;
    const AnsiStr text = RelationshipsText(propsFile_);
    // Cleared so that Finish does not write the same entry again.
    relsName_.Clear();
    return WriteFile(target, entry.name, entry.comment, &text, nullptr);
  }
  return S_FALSE;
}

HRESULT CreateDataStoreHandler::Finish(DocPackage& package, void*, void* target, bool& modified) {
  const AnsiStr empty;
  if (!package.IsOOXML()) {
    if (itemName_.IsValid()) return S_FALSE;
    itemName_ = kOdfItem;
    modified = true;
    return WriteFile(target, itemName_, empty, &xml_, nullptr);
  }
  // Checked before anything is written: without the main part's relationship the new parts would
  // be unreachable.
  if (documentRels_.IsValid()) return kNotFound;
  HRESULT hr = WriteFile(target, itemName_, empty, &xml_, nullptr);
  if (SUCCEEDED(hr)) {
    const AnsiStr properties = PropertiesText(id_, schema_);
    hr = WriteFile(target, propsName_, empty, &properties, nullptr);
  }
  // The name is empty here when the pass has already replaced an entry of that name.
  if (SUCCEEDED(hr) && relsName_.IsValid()) {
    const AnsiStr relationships = RelationshipsText(propsFile_);
    hr = WriteFile(target, relsName_, empty, &relationships, nullptr);
    relsName_.Clear();
  }
  return hr;
}

// ---- CreateLegacyDataStoreHandler ----

HRESULT CreateLegacyDataStoreHandler::ProcessEntry(DocPackage& package, void* source, void* target,
                                                   const UnzFileInfo& entry, bool& handled) {
  if (Is(entry.name, kLegacyPart)) {
    handled = true;
    storeReplaced_ = true;
    return WriteFile(target, entry.name, entry.comment, &xml_, nullptr);
  }
  // This entry holds the relationships of the package itself, so the target below is given from
  // the package root.
  if (Is(entry.name, "_rels/.rels")) {
    handled = true;
    relsExtended_ = true;
    return AddRelation(source, target, entry, AnsiStr(kLegacyPart), AnsiStr(kCustomPropertiesType));
  }
  if (Is(entry.name, kContentTypesPart)) {
    handled = true;
    typesExtended_ = true;
    Store<AnsiStr> names, types;
    PairsOf(names, {AnsiStr("/docProps/custom.xml")});
    PairsOf(types, {AnsiStr(kCustomPropertiesContentType)});
    return AddContentType(package, source, target, entry, names, types);
  }
  return S_FALSE;
}

HRESULT CreateLegacyDataStoreHandler::Finish(DocPackage&, void*, void* target, bool& modified) {
  // A part without a content type or without a relationship is no proper member of the package, so
  // both must have been extended, even where the store itself was replaced.
  if (!typesExtended_ || !relsExtended_) return kNotFound;
  if (storeReplaced_) return S_FALSE;
  modified = true;
  return WriteFile(target, AnsiStr(kLegacyPart), AnsiStr(), &xml_, nullptr);
}

// ---- AddDataStoreReferenceHandler ----

HRESULT AddDataStoreReferenceHandler::ProcessEntry(DocPackage& package, void* source, void* target,
                                                   const UnzFileInfo& entry, bool& handled) {
  // Only the manifest changes; the store's part must be written by another operation.
  if (!Is(entry.name, kManifestPart)) return S_FALSE;
  handled = true;
  Store<AnsiStr> names, types;
  PairsOf(names, {storeName_});
  PairsOf(types, {contentType_});
  return AddContentType(package, source, target, entry, names, types);
}

// ---- DocPackage: the operations ----

DocNode* DocPackage::CreateDataStore(const AnsiStr& id, const AnsiStr& schema, const AnsiStr& xml) {
  TelemetryScope event(414, 50, file_.GetName().GetStr(), id.GetStr(), schema.GetStr(), 3);
  if (kind_ != KindSXW && kind_ != KindODF && kind_ != KindOOXML) return nullptr;
  // The id goes into the properties part, which only this kind gets; the other kinds use neither
  // id nor schema.
  if (kind_ == KindOOXML && id.IsInvalid()) return nullptr;
  CreateDataStoreHandler handler(id, schema, xml);
  const File updated = Update(handler);
  // The model is touched only from here on, so a failed update leaves its nodes as they were.
  if (!updated.IsValid() || !Replace(updated)) return nullptr;
  if (kind_ != KindOOXML) return NodeOf(*this, handler.GetItemName());
  // The model takes the store as the file now has it: the properties part and the item's
  // relationship to it, through which the store's id is found (a write of the store tells the
  // controls bound to it from those bound to other stores by that id).
  NodeOf(*this, handler.GetPropsName());
  DocNode* item = NodeOf(*this, handler.GetItemName());
  if (item != nullptr) ReadRelationships(*item);
  return item;
}

void DocPackage::ReadRelationships(DocNode& node) {
  const AnsiStr name = node.GetRels();
  if (name.IsInvalid() || node.GetIdentifier() == nullptr) return;
  unzFile zip = OpenForReading(file_);
  if (zip == nullptr) return;
  DocRels* fresh = nullptr;
  unz_file_info64 info;
  AnsiStr entryName;
  // The 1 asks for a comparison with regard to case. Locating the entry also makes it the current
  // one, which the next call and the DocRels constructor depend on.
  if (unzLocateFile(zip, name.GetStr(), 1) == UNZ_OK && ReadCurrentEntryName(zip, info, entryName) == UNZ_OK) {
    auto* identifier = new (std::nothrow) DocIdentifier(name.GetStr());
    if (identifier != nullptr) {
      fresh = new (std::nothrow) DocRels(identifier, zip, info.uncompressed_size);
      // The identifier is freed here only when no DocRels was made to take it over.
      if (fresh == nullptr) delete identifier;
    }
  }
  unzClose(zip);
  // Without a readable part the sets known so far stay untouched.
  if (fresh == nullptr) return;
  for (auto* set = relationSets_.Get(1); set != nullptr && fresh != nullptr; set = set->next) {
    if (!set->value->BelongTo(*node.GetIdentifier())) continue;
    // A part of that name left over from an earlier store: no other node belongs to it.
    delete set->value;
    set->value = fresh;
    // The list owns the set now; null ends the loop and keeps the set from being appended below.
    fresh = nullptr;
  }
  if (fresh != nullptr) {
    const unsigned before = relationSets_.GetCount();
    relationSets_.Append(fresh);
    // An unchanged count is the sign that the append failed, so the set still belongs to this
    // method and must be freed here.
    if (relationSets_.GetCount() == before) {
      delete fresh;
      return;
    }
  }
  // Comes last, when the list already holds the new set that the node is to find.
  node.Init(relationSets_);
}

DocNode* DocPackage::CreateLegacyDataStore(const AnsiStr& xml) {
  TelemetryScope event(413, 50, file_.GetName().GetStr());
  if (kind_ != KindOOXML) return nullptr;
  CreateLegacyDataStoreHandler handler(xml);
  const File updated = Update(handler);
  if (!updated.IsValid() || !Replace(updated)) return nullptr;
  // When the package already had this part, its existing node is returned.
  return NodeOf(*this, AnsiStr(kLegacyPart));
}

bool DocPackage::AddDataStoreReference(const DocNode* store) {
  TelemetryScope event(415, 50, file_.GetName().GetStr());
  // The other kinds have no such manifest entry to add, so there is nothing to do and the call
  // counts as done.
  if (kind_ != KindODF) return true;
  if (store == nullptr || store->GetText().IsInvalid()) return false;
  AddDataStoreReferenceHandler handler(store->GetText());
  const File updated = Update(handler);
  return updated.IsValid() && Replace(updated);
}

}  // namespace QivOssZip
