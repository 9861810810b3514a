// Field update and retrieval on document packages. An update never writes into the document file
// itself: every change goes to a temporary package (the copy made before a part is created or
// referenced, then the package the store write makes), and only a finished result is moved over the
// document. Every temporary package of a call that ends in failure is removed.
#include "qiv/etc/tp/source/tpdocument/docfields.h"

#include <atomic>
#include <cstring>

#include "qiv/etc/tp/source/tpdocument/legacyfields.h"
#include "qiv/etc/tp/source/tpdocument/textmodules.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/oss/zip/doccontent/docpackage.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::File;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivOssZip::DocNode;
using QivOssZip::DocPackage;

namespace {

constexpr unsigned kCategory = 0x1000;
constexpr const char kCustomPropertiesNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/custom-properties";
constexpr const char kVariantTypesNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";

AnsiStr Format(const char* format, const char* path, const char* tail = "") {
  AnsiStr out;
  QivGuiBase::AnsiStrBuilder builder(out);
  const char* at = strstr(format, "%s");
  builder.Append(QivGuiBase::AnsiSubStr(format, static_cast<unsigned>(at - format))).Append(path).Append(at + 2);
  builder.Append(tail);
  return builder.GetStr();
}

void TraceMeta(const char* format, const File& document) {
  QivGuiTrace::TraceLastError(kCategory, 4, "QIVTP", __FILE__, __LINE__, Format(format, document.GetName().GetStr()).GetStr());
}
void TraceDisabled(const File& document) {
  QivGuiTrace::TraceMsg(kCategory, 4, "QIVTP", __FILE__, __LINE__,
                        Format("|META|processing |%s|is currently disabled|", document.GetName().GetStr()).GetStr());
}
void TraceRetrieve(const char* format, const char* value) {
  QivGuiTrace::TraceStr(kCategory, 1, "QIVTP", __FILE__, __LINE__, Format(format, value).GetStr());
}

bool Usable(const DocPackage& package) {
  const int32_t kind = package.GetKind();
  return package.IsValid() && kind >= DocPackage::KindSXW && kind <= DocPackage::KindOOXML && !package.IsSigned() &&
         !package.IsEncrypted();
}

// The values of one fetched dictionary; a missing key or one of another type reads as empty.
AnsiStr StrOf(const KVMap& map, const char* key) {
  const Val* v = map.GetPtr(AnsiStr(key));
  return v != nullptr && v->GetType() == QivGuiBase::VAL_STR ? v->GetStr() : AnsiStr();
}
int64_t IntOf(const KVMap& map, const char* key) {
  const Val* v = map.GetPtr(AnsiStr(key));
  return v != nullptr && v->GetType() == QivGuiBase::VAL_INT ? v->GetInt() : 0;
}
bool BoolOf(const KVMap& map, const char* key) {
  const Val* v = map.GetPtr(AnsiStr(key));
  return v != nullptr && v->GetType() == QivGuiBase::VAL_BOOL && v->GetBool();
}
KVMap DicOf(const Val& v) { return v.GetType() == QivGuiBase::VAL_DIC ? v.GetDic() : KVMap(); }

void AppendFetched(DocumentNode& tree, const Val& element) {
  const KVMap map = DicOf(element);
  Array<AnsiStr> itemTexts;
  Array<int64_t> itemVals;
  const Val* items = map.GetPtr(AnsiStr("items"));
  if (items != nullptr && items->GetType() == QivGuiBase::VAL_VEC) {
    Array<Val> list = items->GetVec();
    for (unsigned i = 0; i < list.GetCount(); ++i) {
      const KVMap item = DicOf(list.Get(static_cast<int>(i)));
      itemTexts.Append(StrOf(item, "text"));
      itemVals.Append(IntOf(item, "val"));
    }
  }
  tree.AppendField(StrOf(map, "ref"), IntOf(map, "inx"), static_cast<MetadataNode::Kind>(IntOf(map, "kind")),
                   StrOf(map, "text"), StrOf(map, "disp"), StrOf(map, "name"), StrOf(map, "context"), itemTexts,
                   itemVals, BoolOf(map, "package"), BoolOf(map, "multiline"), BoolOf(map, "dateonly"),
                   StrOf(map, "regexp"), BoolOf(map, "edit"));
}

// What one update call has made: the package's own copy (when it works on one) and the result. Every
// file of these that is not the document is removed unless the call hands it over.
class UpdateFiles {
 public:
  UpdateFiles(DocPackage& package, const File& document) : package_(package), document_(document) {}
  ~UpdateFiles() {
    if (!kept_) Drop(result_);
    if (!(kept_ && package_.GetFile() == result_)) Drop(package_.GetFile());
  }
  UpdateFiles(const UpdateFiles&) = delete;
  UpdateFiles& operator=(const UpdateFiles&) = delete;

  // The package works on a copy of the document before a part is created or referenced, so the
  // document stays as it was until the final move.
  bool EnsureCopy() { return IsCopy(package_.GetFile()) || package_.MakeTemp(); }
  void SetResult(const File& result) {
    if (!(result_ == package_.GetFile())) Drop(result_);
    result_ = result;
  }
  const File& GetResult() const { return result_; }
  bool HasResult() const { return !result_.GetName().IsInvalid(); }
  // Hands the result over: to newFile, or moved over the document.
  bool Finish(bool inPlace, AnsiStr& newFile) {
    if (!HasResult()) return false;
    if (!inPlace) {
      newFile = result_.GetName();
      kept_ = true;
      return true;
    }
    if (!IsCopy(result_)) return true;
    if (!result_.Move(document_, false)) return false;
    kept_ = true;
    return true;
  }

 private:
  bool IsCopy(const File& file) const { return !file.GetName().IsInvalid() && !(file == document_); }
  void Drop(const File& file) {
    if (IsCopy(file)) file.Remove(true);
  }

  DocPackage& package_;
  const File& document_;
  File result_;
  bool kept_ = false;
};

File WriteStore(const DocPackage& package, const DocNode* store, const AnsiStr& xml, bool updateControls) {
  return package.SetDataStore(store, xml, updateControls);
}
std::atomic<DocumentStoreWriter> g_storeWriter{&WriteStore};

}  // namespace

DocumentStoreWriter SetDocumentStoreWriter(DocumentStoreWriter writer) {
  return g_storeWriter.exchange(writer != nullptr ? writer : &WriteStore);
}

void* AppendFieldsRoot(const AnsiStr&, const AnsiStr& localName, void* context) {
  return MetadataNode::AppendFieldsRoot(nullptr, localName, static_cast<MetadataNode*>(context));
}
void* AppendElement(const AnsiStr&, const AnsiStr& localName, void* context) {
  return MetadataNode::AppendElement(nullptr, localName, static_cast<MetadataNode*>(context));
}
void InitAttribute(const AnsiStr&, const AnsiStr& localName, const AnsiStr& value, void* element) {
  if (element != nullptr) static_cast<MetadataNode*>(element)->Init(localName, value);
}
void InitAutoUpdate(const AnsiStr&, const AnsiStr& localName, const AnsiStr& value, void* element) {
  if (element != nullptr && strcmp(localName.GetStr(), "autoupdate") == 0)
    static_cast<MetadataNode*>(element)->Init(localName, value);
}

namespace {
struct ModuleScan {
  const char* domain;
  Array<AnsiStr>* out;
};
}  // namespace

void* AcceptModuleElement(const AnsiStr&, const AnsiStr& localName, void* context) {
  ModuleScan* scan = static_cast<ModuleScan*>(context);
  if (scan == nullptr || scan->out == nullptr) return nullptr;
  if (strcmp(localName.GetStr(), "module") == 0) return scan;
  if (scan->out->GetCount() == 0 && strcmp(localName.GetStr(), "modules") == 0) return scan;
  return nullptr;
}

void HandleModule(const AnsiStr&, const AnsiStr& localName, const AnsiStr& value, void* element) {
  ModuleScan* scan = static_cast<ModuleScan*>(element);
  if (scan == nullptr || scan->out == nullptr) return;
  if (scan->out->GetCount() == 0 && strcmp(localName.GetStr(), "domainhref") == 0) {
    if (strcmp(value.GetStr(), scan->domain) != 0) {
      TraceRetrieve("HandleModule: ignoring domain [%s]", value.GetStr());
      scan->out = nullptr;
    }
    return;
  }
  if (strcmp(localName.GetStr(), "id") == 0) scan->out->Append(value);
}

void* StartLegacyElement(const AnsiStr& uri, const AnsiStr& localName, void* context) {
  LegacyFields* fields = static_cast<LegacyFields*>(context);
  if (fields == nullptr) return nullptr;
  if (strcmp(uri.GetStr(), kCustomPropertiesNs) == 0) {
    if (strcmp(localName.GetStr(), "property") == 0) {
      fields->StartField();
      return fields;
    }
    return strcmp(localName.GetStr(), "Properties") == 0 ? fields : nullptr;
  }
  if (strcmp(uri.GetStr(), kVariantTypesNs) == 0) {
    fields->StartValue(localName);
    return fields;
  }
  return nullptr;
}

void SetLegacyAttribute(const AnsiStr&, const AnsiStr& localName, const AnsiStr& value, void* element) {
  LegacyFields* fields = static_cast<LegacyFields*>(element);
  if (fields == nullptr) return;
  if (localName.IsInvalid())
    fields->SetValue(value);
  else
    fields->SetAttribute(localName, value);
}

bool DocumentUpdateFields(DocumentFetchFields fetch, void* context, const AnsiStr& xml, bool switchOn, bool switchOff,
                          bool process, bool inPlace, const File& document, AnsiStr& newFile, const char* itemId) {
  DocPackage package(document);
  if (!Usable(package)) return false;
  UpdateFiles files(package, document);
  const bool ooxml = package.IsOOXML();
  const AnsiStr schema(kFieldsNamespace);
  DocumentNode tree;
  DocNode* part = package.GetDataStore(AnsiStr(), schema);
  if (part == nullptr) {
    if (files.EnsureCopy()) {
      part = package.CreateDataStore(AnsiStr(itemId != nullptr ? itemId : ""), schema, tree.GetXML(ooxml));
      if (part != nullptr) files.SetResult(package.GetFile());
    }
    if (!files.HasResult()) TraceMeta("|META|creating   |%s|", document);
    if (part == nullptr) return false;
  } else if (!part->IsReferenced()) {
    if (files.EnsureCopy() && package.AddDataStoreReference(part)) files.SetResult(package.GetFile());
    if (!files.HasResult()) {
      TraceMeta("|META|referencing|%s|", document);
      return false;
    }
  }
  if (!package.ScanDataStore(part, AppendFieldsRoot, InitAutoUpdate, &tree)) TraceMeta("|META|scanning   |%s|", document);

  bool changed = false;
  if (switchOn && !tree.IsAutoUpdate()) {
    tree.SetAutoUpdate(true);
    changed = true;
  }
  if (fetch == nullptr) {
    if (!xml.IsInvalid()) {
      if (tree.IsAutoUpdate())
        changed = true;
      else
        TraceDisabled(document);
    }
  } else if (process) {
    if (!tree.IsAutoUpdate()) {
      TraceDisabled(document);
    } else {
      Array<Val> fetched = fetch(context);
      for (unsigned i = 0; i < fetched.GetCount(); ++i) AppendFetched(tree, fetched.Get(static_cast<int>(i)));
      if (fetched.GetCount() != 0) changed = true;
    }
  }
  bool write = changed;
  if (switchOff && tree.IsAutoUpdate()) {
    tree.SetAutoUpdate(false);
    write = true;
  }
  if (write) {
    const DocumentStoreWriter writeStore = g_storeWriter.load();
    const File written = !xml.IsInvalid() ? writeStore(package, part, xml, false)
                                        : writeStore(package, part, tree.GetXML(ooxml), ooxml);
    // A failed write fails the call: what was created on the copy is not handed over alone.
    if (written.GetName().IsInvalid()) {
      files.SetResult(File());
      return false;
    }
    files.SetResult(written);
  }
  return files.Finish(inPlace, newFile);
}

bool DocumentUpdateLegacyFields(DocumentFetchFields fetch, void* context, const AnsiStr&, bool switchOn,
                                bool switchOff, bool process, bool inPlace, const File& document,
                                AnsiStr& newFile) {
  DocPackage package(document);
  if (!Usable(package) || !package.IsOOXML()) return false;
  UpdateFiles files(package, document);
  LegacyFields fields;
  DocNode* part = package.GetLegacyDataStore();
  if (part == nullptr) {
    if (files.EnsureCopy()) {
      part = package.CreateLegacyDataStore(fields.GetXML());
      if (part != nullptr) files.SetResult(package.GetFile());
    }
    if (!files.HasResult()) TraceMeta("|META|creating   |%s|", document);
    if (part == nullptr) return false;
  }
  if (!package.ScanDataStore(part, StartLegacyElement, SetLegacyAttribute, &fields)) {
    TraceMeta("|META|scanning   |%s|", document);
    return files.Finish(inPlace, newFile);
  }
  fields.Flush();

  bool changed = false;
  if (switchOn && fields.IsContentParsingOff()) {
    fields.SetContentParsing(true);
    changed = true;
  }
  if (process) {
    if (fields.IsReadOnly()) {
      TraceDisabled(document);
    } else {
      if (fetch == nullptr) return false;
      Array<Val> fetched = fetch(context);
      for (unsigned i = 0; i < fetched.GetCount(); ++i) {
        const KVMap map = DicOf(fetched.Get(static_cast<int>(i)));
        if (fields.Update(StrOf(map, "name"), StrOf(map, "value"))) changed = true;
      }
    }
  }
  bool write = changed;
  if (switchOff && fields.IsContentParsingOn()) {
    fields.SetContentParsing(false);
    write = true;
  }
  if (write) {
    const File written = g_storeWriter.load()(package, part, fields.GetXML(), false);
    if (written.GetName().IsInvalid()) {
      files.SetResult(File());
      return false;
    }
    files.SetResult(written);
  }
  return files.Finish(inPlace, newFile);
}

namespace {

// Opens the package for reading; false (traced when signed or encrypted) when it cannot be read here.
bool OpenForRetrieve(const DocPackage& package, const char* path) {
  const int32_t kind = package.GetKind();
  if (!package.IsValid() || kind < DocPackage::KindSXW || kind > DocPackage::KindOOXML) return false;
  if (package.IsEncrypted() || package.IsSigned()) {
    TraceRetrieve("DocumentRetrieveTransportData[%s]: encrypted or signed", path);
    return false;
  }
  return true;
}

bool ReadTree(const DocPackage& package, const char* ns, DocumentNode& tree) {
  DocNode* part = package.GetDataStore(AnsiStr(), AnsiStr(ns));
  return part != nullptr && package.ScanDataStore(part, AppendElement, InitAttribute, &tree);
}

void ReadBound(const DocPackage& package, Array<Val>& boundFields) {
  DocumentNode tree;
  if (ReadTree(package, kBoundFieldsNamespace, tree) && tree.IsFull()) tree.CreateTransport(boundFields);
}

void ReadModules(const DocPackage& package, const char* ns, const char* domain, Array<AnsiStr>& out) {
  DocNode* part = package.GetDataStore(AnsiStr(), AnsiStr(ns));
  if (part == nullptr) return;
  ModuleScan scan{domain != nullptr ? domain : "", &out};
  package.ScanDataStore(part, AcceptModuleElement, HandleModule, &scan);
}

}  // namespace

void DocumentRetrieveTransportData(const char* path, const char* domain, bool force, bool all, bool edit,
                                   Array<Val>& fields, Array<Val>* boundFields, Array<AnsiStr>* modules,
                                   Array<AnsiStr>* touchedModules) {
  if (path == nullptr) return;
  DocPackage package{File(path)};
  if (!OpenForRetrieve(package, path)) return;
  DocumentNode tree;
  if (ReadTree(package, kFieldsNamespace, tree)) {
    if (!force && !tree.IsAutoUpdate()) {
      TraceRetrieve("DocumentRetrieveTransportData[%s]: content parsing disabled", path);
    } else if (tree.IsFull()) {
      if (all && edit)
        tree.CreateTransport(fields);
      else
        tree.CreateObjectUpdateTransport(fields, edit);
      if (boundFields != nullptr) ReadBound(package, *boundFields);
    }
  }
  if (modules != nullptr) ReadModules(package, kLinkedModulesNamespace, domain, *modules);
  if (touchedModules != nullptr) ReadModules(package, kTouchedLinkedModulesNamespace, domain, *touchedModules);
}

void DocumentRetrieveDirtyFields(const char* path, Array<Val>& fields) {
  DocumentRetrieveTransportData(path, "", false, false, false, fields, nullptr, nullptr, nullptr);
}
void DocumentRetrieveEditFields(const char* path, Array<Val>& fields) {
  DocumentRetrieveTransportData(path, "", false, false, true, fields, nullptr, nullptr, nullptr);
}
void DocumentRetrieveEditFields(const char* path, Array<Val>& fields, Array<Val>& boundFields) {
  DocumentRetrieveTransportData(path, "", false, false, true, fields, &boundFields, nullptr, nullptr);
}
void DocumentRetrieveEditFields(const char* path, bool force, Array<Val>& fields, Array<Val>& boundFields) {
  DocumentRetrieveTransportData(path, "", force, false, true, fields, &boundFields, nullptr, nullptr);
}
void DocumentRetrieveFields(const char* path, bool force, bool all, bool edit, Array<Val>& fields,
                            Array<Val>& boundFields) {
  DocumentRetrieveTransportData(path, "", force, all, edit, fields, &boundFields, nullptr, nullptr);
}
void DocumentRetrieveMetadata(const char* path, const char* domain, Array<Val>& fields, Array<AnsiStr>& modules,
                              Array<AnsiStr>& touchedModules) {
  DocumentRetrieveTransportData(path, domain, false, false, false, fields, nullptr, &modules, &touchedModules);
}
void DocumentRetrieveBoundFields(const char* path, Array<Val>& boundFields) {
  if (path == nullptr) return;
  DocPackage package{File(path)};
  if (!OpenForRetrieve(package, path)) return;
  ReadBound(package, boundFields);
}

AnsiStr DocumentLockTextModules(const AnsiStr& path, const AnsiStr& domain, AnsiStr& error) {
  DocPackage package{File(path)};
  const int32_t kind = package.GetKind();
  if (!package.IsValid() || kind < DocPackage::KindSXW || kind > DocPackage::KindOOXML) return AnsiStr();
  if (package.IsEncrypted() || package.IsSigned()) {
    TraceRetrieve("DocumentLockTextModules[%s]: encrypted or signed", path.GetStr());
    return AnsiStr();
  }
  QivGuiBase::Store<AnsiStr> parts;
  DocumentGetLockableParts(package, parts);
  QivGuiBase::Map<AnsiStr, AnsiStr> contents;
  unsigned changedParts = 0;
  for (unsigned i = 1; i <= parts.GetCount(); ++i) {
    const AnsiStr name = parts.GetValue(i);
    AnsiStr text;
    if (!package.GetContent(name, text)) continue;
    bool changed = false;
    AnsiStr locked = DocumentLockTextModulesTentative(text, domain, changed);
    if (!changed) continue;
    contents.InsertInternal(name, locked, false);
    ++changedParts;
  }
  if (changedParts == 0) return AnsiStr();
  const File written = package.SetContents(contents, false);
  if (written.GetName().IsInvalid()) {
    const DWORD code = GetLastError();
    const DWORD hr = static_cast<DWORD>(static_cast<int32_t>(code) > 0 ? (0x80070000u | (code & 0xFFFFu)) : code);
    error = QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(hr));
    return AnsiStr();
  }
  return written.GetName();
}

}  // namespace QivTP
