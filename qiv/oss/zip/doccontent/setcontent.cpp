/*
 * Reads one entry's content out of a package and builds changed packages by running a handler over
 * the entries in an update pass. SetContentHandler replaces entries by name and adds in Finish
 * those that the package lacked. SetDataStoreHandler swaps the custom XML store's part and, if
 * asked, rewrites the content controls bound to it in the main document, headers and footers,
 * using one parsed copy of the new store for all of them. The DocPackage methods fill a handler,
 * call Update for a new file and, where wanted, put that file in the package's place with Replace.
 */
#include "qiv/oss/zip/doccontent/setcontent.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qiv/gui/base/registry/comreg.h"
#include "qiv/oss/zip/archive/telemetry.h"
#include "qiv/oss/zip/doccontent/binding.h"
#include "qiv/oss/zip/doccontent/docentry_internal.h"
#include "qiv/oss/zip/doccontent/xmlnode_internal.h"

namespace QivOssZip {

using QivOssXml::CXmlDocument;
using QivOssXml::CXmlNode;
using QivOssXml::CXmlNodeList;

namespace {

constexpr char kMainNs[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr char kW14Ns[] = "http://schemas.microsoft.com/office/word/2010/wordml";
constexpr char kCustomXmlPropsType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/customXmlProps";
constexpr unsigned kMaxNameLength = 65536;
// The content's length is cast to unsigned for AnsiStr, so a larger size would be cut off there.
constexpr uint64_t kMaxContent = 0xFFFFFFFFu;
// With 1024 bytes of slack, GetContent lets an entry of 10 compressed bytes claim up to 10 * 1032
// + 1024 = 11344 bytes.
constexpr uint64_t kMaxDeflateRatio = 1032;
// unzReadCurrentFile returns its count as an int with negative values for errors, so one request
// has to stay within the positive range.
constexpr unsigned kReadChunk = 1u << 30;

bool Is(const AnsiStr& text, const char* expected) { return std::strcmp(text.GetStr(), expected) == 0; }

bool IsElement(CXmlNode* node, const char* localName, const char* uri) {
  return IsElementNamed(node, localName, uri);
}

// The checkbox comes from the 2010 namespace, the other kinds from the main one. A control of a
// different kind leaves KindOf's result empty.
bool IsKindElement(CXmlNode* node) {
  return IsElement(node, "text", kMainNs) || IsElement(node, "date", kMainNs) ||
         IsElement(node, "dropDownList", kMainNs) || IsElement(node, "checkbox", kW14Ns);
}

// The nearest w:sdt above the node; false without one.
bool ControlOf(CXmlNode* node, Held<CXmlNode>& control) {
  Held<CXmlNode> walk;
  if (node->GetParent(walk.Out()) != S_OK) return false;
  while (walk) {
    if (IsElement(walk.Get(), "sdt", kMainNs)) {
      control.Take(walk);
      return true;
    }
    Held<CXmlNode> parent;
    if (walk->GetParent(parent.Out()) != S_OK) return false;
    walk.Take(parent);
  }
  return false;
}

// The first of the binding's following siblings that names the control's kind.
void KindOf(CXmlNode* binding, Held<CXmlNode>& kind) {
  Held<CXmlNode> walk;
  if (binding->GetNextSibling(walk.Out()) != S_OK) return;
  while (walk) {
    if (IsKindElement(walk.Get())) {
      kind.Take(walk);
      return;
    }
    Held<CXmlNode> next;
    if (walk->GetNextSibling(next.Out()) != S_OK) return;
    walk.Take(next);
  }
}

// Only the first declaration counts: "xmlns:p='uri'" gives p and uri.
void SplitPrefixMapping(const AnsiStr& mappings, AnsiStr& prefix, AnsiStr& uri) {
  const unsigned equals = mappings.Find('=');
  // Find gives the text's length when there is no "=". All of the text then becomes the prefix,
  // with an empty uri.
  if (equals == mappings.GetLen()) {
    prefix = mappings;
    uri.Clear();
    return;
  }
  prefix = mappings.GetHead(equals);
  if (prefix.GetLen() > 5 && prefix.HasPrefix("xmlns:")) prefix = prefix.GetTail(6);
  uri = mappings.GetTail(equals + 1);
  if (uri.HasPrefix('\'')) uri = uri.GetTail(1);
  if (uri.HasSuffix('\'')) uri = uri.GetHead(uri.GetLen() - 1);
}

// The store's item id as its item-properties part names it.
struct ItemIdScan {
  AnsiStr id;
  bool inItem = false;
  // Returns the scan as the element's own pointer for a wanted element and null for others;
  // Attribute casts its last argument back to the scan.
  static void* Element(const AnsiStr&, const AnsiStr& localName, void* context) {
    auto* scan = static_cast<ItemIdScan*>(context);
    // Set anew for each element, so an itemID attribute on some other element is not taken. Once
    // an id is found no further element qualifies, and the first one stays.
    scan->inItem = Is(localName, "datastoreItem") && scan->id.IsInvalid();
    return scan->inItem ? scan : nullptr;
  }
  static void Attribute(const AnsiStr&, const AnsiStr& localName, const AnsiStr& value, void* element) {
    auto* scan = static_cast<ItemIdScan*>(element);
    if (scan->inItem && scan->id.IsInvalid() && Is(localName, "itemID")) scan->id = value;
  }
};

}  // namespace

bool ParseGuidText(const AnsiStr& text, GUID& guid) {
  // Word writes store ids in braces, ODF without them; nothing may follow the last field.
  const char* at = text.GetStr();
  unsigned length = text.GetLen();
  // 32 digits and 4 dashes make 36 characters, the braces 38. Other lengths are refused with guid
  // untouched.
  if (length == 38 && at[0] == '{' && at[37] == '}') {
    ++at;
    length = 36;
  }
  if (length != 36) return false;
  guid = QivGuiBase::Str2GUID(at);
  if (!(guid == GUID{})) return true;
  // The null GUID is also what a text that does not read gives: only its own text may give it.
  for (unsigned i = 0; i < 36; ++i) {
    // Dashes belong at 8, 13, 18 and 23 and zeros everywhere else, so 36 characters of other text
    // that also read as the null GUID end in false here.
    if (at[i] != (i == 8 || i == 13 || i == 18 || i == 23 ? '-' : '0')) return false;
  }
  return true;
}

// ---- SetContentHandler ----

HRESULT SetContentHandler::ProcessEntry(DocPackage&, void*, void* target, const UnzFileInfo& entry, bool& handled) {
  auto* found = contents_.Find(entry.name);
  if (found == nullptr) return S_FALSE;
  // Copied before the deletion, because found points into the node that Delete removes.
  const AnsiStr content = found->value;
  // What is left in contents_ after the pass are the names that met no entry, which Finish adds.
  // If a package holds the same name twice, only its first entry is replaced.
  contents_.Delete(entry.name);
  handled = true;
  return WriteFile(target, entry.name, entry.comment, &content, nullptr);
}

// Adds the contents that matched no entry, without an entry comment. It stops at the first
// failure, and contents_ is emptied in either case.
HRESULT SetContentHandler::Finish(DocPackage&, void*, void* target, bool& modified) {
  if (contents_.IsEmpty()) return S_FALSE;
  const AnsiStr empty;
  HRESULT hr = S_OK;
  for (auto* node = contents_.GetFirst(); node != nullptr && SUCCEEDED(hr); node = node->next) {
    modified = true;
    hr = WriteFile(target, node->key, empty, &node->value, nullptr);
  }
  contents_.Clear();
  return hr;
}

// ---- SetDataStoreHandler ----

SetDataStoreHandler::SetDataStoreHandler(const AnsiStr& storeName, const AnsiStr& documentName, const AnsiStr& xml,
                                         bool updateControls, const AnsiStr& storeId)
    : storeName_(storeName), documentName_(documentName), xml_(xml), updateControls_(updateControls) {
  // An id that does not parse, such as an empty one, leaves storeIdKnown_ false, and IsOtherStore
  // then excludes no binding.
  storeIdKnown_ = ParseGuidText(storeId, storeId_);
}

SetDataStoreHandler::~SetDataStoreHandler() { ReleaseStoreDocument(); }

// The pointer is cleared, so the destructor may run this again after SetDataStore has called it.
void SetDataStoreHandler::ReleaseStoreDocument() {
  if (storeDocument_ != nullptr) storeDocument_->Release();
  storeDocument_ = nullptr;
}

// True only if both ids can be read and differ. A binding without a readable storeItemID is thus
// treated as belonging to this store. Comparing GUIDs instead of text makes braces irrelevant.
bool SetDataStoreHandler::IsOtherStore(const AnsiStr& storeItemId) const {
  GUID bound{};
  if (!storeIdKnown_ || !ParseGuidText(storeItemId, bound)) return false;
  return std::memcmp(&bound, &storeId_, sizeof(GUID)) != 0;
}

HRESULT SetDataStoreHandler::ProcessEntry(DocPackage&, void* source, void* target, const UnzFileInfo& entry,
                                          bool& handled) {
  // Tested first, so the store's part gets its new XML even when the controls are not to be
  // updated.
  if (entry.name.IsEqual(storeName_, true)) {
    handled = true;
    return WriteFile(target, entry.name, entry.comment, &xml_, nullptr);
  }
  if (!updateControls_) return S_FALSE;
  const unsigned length = entry.name.GetLen();
  // The length test keeps the pointer from going before the start of a short name.
  // "word/header1.xml" passes here and below, while "word/_rels/header1.xml.rels" fails on its
  // ending.
  const bool xmlPart = length >= 4 && std::strcmp(entry.name.GetStr() + length - 4, ".xml") == 0;
  const bool headerOrFooter = xmlPart && (std::strstr(entry.name.GetStr(), "/header") != nullptr ||
                                          std::strstr(entry.name.GetStr(), "/footer") != nullptr);
  if ((documentName_.IsValid() && entry.name.IsEqual(documentName_, true)) || headerOrFooter)
    return ProcessDocument(source, target, entry, handled);
  return S_FALSE;
}

// Puts the new store's values into the bound controls of one part. S_FALSE means that no control
// was written or that the part or the store could not be parsed, and nothing goes to the target
// then. Once a control has changed, a failure to serialise the part is an error.
HRESULT SetDataStoreHandler::ProcessDocument(void* source, void* target, const UnzFileInfo& entry, bool& handled) {
  TelemetryScope event(423, 50);
  handled = false;
  Held<CXmlDocument> document;
  if (FAILED(CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, document.Out())) ||
      !document)
    return S_FALSE;
  DocPackage::ReadXml(source, entry.info.uncompressed_size, nullptr, document.Get());
  Held<CXmlNode> root;
  // A part that ReadXml could not read shows up here as a document without a root.
  if (document->GetDocumentElement(root.Out()) != S_OK || !root) return S_FALSE;
  Held<CXmlNodeList> bindings;
  int count = 0;
  // XPath matches by namespace URI, so "w" works in the query whatever prefix the part itself
  // uses.
  if (FAILED(document->AddNamespace("w", kMainNs)) ||
      FAILED(document->SelectNodes("//w:dataBinding", bindings.Out())) || !bindings ||
      FAILED(bindings->GetCount(count)))
    return S_FALSE;

  for (int i = 0; i < count; ++i) {
    Held<CXmlNode> binding;
    // A binding that cannot be followed is skipped, here and further down, so one odd control does
    // not keep the others from being updated.
    if (FAILED(bindings->GetItem(i, binding.Out())) || !binding) continue;
    AnsiStr xpath, mappings, storeItemId;
    binding->GetAttribute("xpath", xpath);
    binding->GetAttribute("prefixMappings", mappings);
    binding->GetAttribute("storeItemID", storeItemId);
    Held<CXmlNode> control;
    if (!ControlOf(binding.Get(), control)) continue;
    Held<CXmlNode> kind;
    KindOf(binding.Get(), kind);
    Held<CXmlNode> content;
    if (control->GetChildElement("sdtContent", kMainNs, content.Out()) != S_OK || !content) continue;
    // Parsed at the first binding that needs it and then kept for the later bindings and parts of
    // the same pass. A document without usable controls never costs this parse.
    if (storeDocument_ == nullptr) {
      CXmlDocument* store = nullptr;
      if (FAILED(CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &store)) ||
          store == nullptr)
        return S_FALSE;
      Held<CXmlNode> storeRoot;
      if (FAILED(store->LoadFromStr(xml_.GetStr(), QivOssXml::XmlLibEncodingUtf8)) ||
          store->GetDocumentElement(storeRoot.Out()) != S_OK) {
        // store is a plain pointer until it moves to storeDocument_, so the failure path has to
        // release it by hand. storeDocument_ is set only for a store that has a root.
        store->Release();
        handled = false;
        return S_FALSE;
      }
      storeDocument_ = store;
    }
    if (xpath.IsInvalid() || mappings.IsInvalid()) continue;
    // A control bound to the core properties or to another store keeps what it shows.
    if (IsOtherStore(storeItemId)) continue;
    AnsiStr prefix, uri;
    SplitPrefixMapping(mappings, prefix, uri);
    // The store document is shared by all bindings. Without clearing, a prefix declared by one
    // binding would still resolve in the next one's xpath.
    if (FAILED(storeDocument_->ClearNamespaces()) || FAILED(storeDocument_->AddNamespace(prefix.GetStr(), uri.GetStr())))
      continue;
    Held<CXmlNodeList> selected;
    int selectedCount = 0;
    if (FAILED(storeDocument_->SelectNodes(xpath.GetStr(), selected.Out())) || !selected ||
        FAILED(selected->GetCount(selectedCount)))
      continue;
    Held<CXmlNode> value;
    // Only the first node selected counts. An xpath that selects nothing still goes on with an
    // empty value, so the control is rewritten with what FormatBoundValue gives for that.
    if (selectedCount > 0 && (FAILED(selected->GetItem(0, value.Out())) || !value)) value.Reset();
    const AnsiStr text = FormatBoundValue(kind.Get(), value.Get());
    bool multiLine = false;
    if (value) {
      Held<CXmlNode> parent;
      AnsiStr flag;
      // The parent of a root element is the document, not an element, so the kind is tested before
      // an attribute is asked for.
      if (value->GetParent(parent.Out()) == S_OK && parent && parent->GetKind() == QivOssXml::XmlNodeElement &&
          parent->GetAttribute("multiline", flag) == S_OK)
        multiLine = Is(flag, "true");
    }
    // One control written is enough to make the part count as changed; a later one that fails does
    // not take this back.
    if (WriteBoundContent(content.Get(), text, multiLine, "w", kMainNs) == S_OK) handled = true;
  }
  if (!handled) return S_FALSE;

  // The old size of the part decides, before the new text exists: large parts are saved to a
  // temporary file and copied from there, so their text is not built as one string.
  if (entry.info.uncompressed_size >= kFileSerialisation) {
    const File temp(QivGuiBase::FileTypeUnique, AnsiStr("{document}"), AnsiStr("xml"), false);
    if (!temp.IsValid()) return E_FAIL;
    const AnsiStr path(true, CP_ACP, temp.GetName());
    HRESULT hr = document->Save(path.GetStr());
    if (SUCCEEDED(hr))
      hr = WriteFile(target, entry.name, entry.comment, nullptr, &temp);
    else
      hr = E_FAIL;
    // Removed only after WriteFile has read it, and on failure as well.
    temp.Remove(true);
    return hr;
  }
  AnsiStr text;
  // Empty text counts as a failure, so a document is not replaced by an empty part.
  if (FAILED(document->GetXml(text)) || text.IsInvalid()) return E_FAIL;
  return WriteFile(target, entry.name, entry.comment, &text, nullptr);
}

// ---- DocPackage: the operations ----

bool DocPackage::GetContent(const AnsiStr& name, AnsiStr& content) const {
  TelemetryScope event(411, 50, file_.GetName().GetStr(), name.GetStr());
  unzFile zip = OpenForReading(file_);
  if (zip == nullptr) return false;
  bool read = false;
  for (int step = unzGoToFirstFile(zip); step == UNZ_OK; step = unzGoToNextFile(zip)) {
    unz_file_info64 info;
    AnsiStr entryName;
    const int result = ReadCurrentEntryName(zip, info, entryName);
    if (result != UNZ_OK) {
      HrFromUnzResult(result);
      break;
    }
    if (info.size_filename >= kMaxNameLength || info.size_file_comment >= kMaxNameLength) break;
    if (!Is(entryName, name.GetStr())) continue;
    content.Clear();
    if (info.uncompressed_size > kMaxContent) break;
    // The size is the entry header's word, allocated whole below: deflate makes at most 1032 bytes
    // of each compressed byte, so a larger claim is a damaged entry, refused before the allocation.
    if (info.uncompressed_size > info.compressed_size * kMaxDeflateRatio + 1024) break;
    const uint64_t size = info.uncompressed_size;
    // An empty entry is a success with empty content and is not opened.
    if (size == 0) {
      read = true;
      break;
    }
    char* buffer = nullptr;
    AnsiStr bytes(static_cast<unsigned>(size), buffer);
    if (buffer == nullptr) break;
    const int opened = unzOpenCurrentFile(zip);
    if (opened != UNZ_OK) {
      HrFromUnzResult(opened);
      break;
    }
    uint64_t got = 0;
    int n = 0;
    // A call may deliver less than asked, so the loop goes on until the declared size is reached.
    // 0 means the data ended early, a negative value is an error.
    while (got < size) {
      const uint64_t left = size - got;
      n = unzReadCurrentFile(zip, buffer + got, left < kReadChunk ? static_cast<unsigned>(left) : kReadChunk);
      if (n <= 0) break;
      got += static_cast<uint64_t>(n);
    }
    // minizip reports a wrong check sum on closing, once all bytes have been read. That is why
    // content is assigned only after this call.
    const int closed = unzCloseCurrentFile(zip);
    if (n < 0) HrFromUnzResult(n);
    if (got == size && closed == UNZ_OK) {
      buffer[size] = 0;
      content = bytes;
      read = true;
    } else if (n >= 0) {
      // A negative n has been passed on above. Data that ended early with a clean close has no
      // error code of its own, so UNZ_ERRNO stands for it.
      HrFromUnzResult(closed != UNZ_OK ? closed : UNZ_ERRNO);
    }
    break;
  }
  unzClose(zip);
  return read;
}

// Replaces the entry, or adds it through the handler's Finish if the package has none of that
// name. The package's file is replaced only after the whole new one was written.
bool DocPackage::SetContent(const AnsiStr& name, const AnsiStr& content) {
  TelemetryScope event(412, 50, file_.GetName().GetStr(), name.GetStr());
  SetContentHandler handler;
  if (handler.GetContents().InsertInternal(name, content, false) == nullptr) return false;
  const File updated = Update(handler);
  return updated.IsValid() && Replace(updated);
}

// Makes all changes in one pass. Without replace the result is the new file and the package stays
// as it is; with replace it is the package's own file, or an invalid File if the exchange fails.
File DocPackage::SetContents(const Map<AnsiStr, AnsiStr>& contents, bool replace) {
  long long count = 0;
  for (auto* node = contents.GetFirst(); node != nullptr; node = node->next) ++count;
  TelemetryScope event(424, 50, count, 0);
  SetContentHandler handler;
  for (auto* node = contents.GetFirst(); node != nullptr; node = node->next)
    if (handler.GetContents().InsertInternal(node->key, node->value, false) == nullptr) return File();
  const File updated = Update(handler);
  // An invalid file is returned before Replace can see it.
  if (!updated.IsValid() || !replace) return updated;
  return Replace(updated) ? file_ : File();
}

// Returns a new file with the store's XML exchanged and leaves the package's own file in place.
// Without a store node, or with one that names no part, the result is an invalid File.
File DocPackage::SetDataStore(const DocNode* store, const AnsiStr& xml, bool updateControls) const {
  TelemetryScope event(420, 50, file_.GetName().GetStr());
  if (store == nullptr || store->GetText().IsInvalid()) return File();
  const DocNode* document = GetOfficeDocument();
  AnsiStr storeId;
  PtrStore<DocNode> related;
  store->GetRelated(AnsiStr(kCustomXmlPropsType), nodes_, related);
  // A store without an item-properties part leaves storeId empty, and its bindings are then not
  // filtered by id.
  if (related.GetValue(1) != nullptr) {
    ItemIdScan scan;
    ScanDataStore(related.GetValue(1), &ItemIdScan::Element, &ItemIdScan::Attribute, &scan);
    storeId = scan.id;
  }
  // Without a main document the name is empty, and only headers and footers are searched for bound
  // controls.
  SetDataStoreHandler handler(store->GetText(), document != nullptr ? document->GetText() : AnsiStr(), xml,
                              updateControls, storeId);
  // The pass reads the package and writes a new file; the model stays as it is.
  const File updated = const_cast<DocPackage*>(this)->Update(handler);
  handler.ReleaseStoreDocument();
  return updated;
}

}  // namespace QivOssZip
