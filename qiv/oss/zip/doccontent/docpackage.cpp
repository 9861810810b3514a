/*
 * Builds a model of a zipped document package and answers questions about it: its kind, its main
 * part, its properties, and which parts are related. Construction checks the signature, walks the
 * archive once, and sorts the entries into parts (DocNode) and relationship sets (DocRels), which
 * are parsed on the spot. The sets are then linked to their parts, and the kind is worked out from
 * those links and from a few well-known parts. Later lookups use the model alone, while
 * ScanDataStore opens the archive again to stream one part to a handler. The package owns nodes
 * and sets; the stores filled by lookups only borrow them.
 */
#include "qiv/oss/zip/doccontent/docpackage.h"

#include <cstdlib>
#include <new>

#include "qiv/oss/zip/archive/telemetry.h"
#include "qiv/oss/zip/doccontent/docentry_internal.h"

namespace QivOssZip {

using QivGuiBase::MemoryFile;
using QivOssXml::CSaxReader;
using QivOssXml::CXmlDocument;
using QivOssXml::IQIVSaxContentHandler;

namespace {

// Parts up to this size are parsed from memory.
constexpr uint64_t kMemoryLimit = 0x100000;
// Larger parts go through a mapped file up to this size; beyond it nothing is read.
constexpr uint64_t kFileLimit = 0xFFFFFFFFu;
// unzReadCurrentFile takes an unsigned count and answers an int.
constexpr unsigned kReadChunk = 1u << 30;

// Exactly size bytes of the current entry into buffer, the entry's check sum included.
bool ReadCurrentEntry(unzFile source, char* buffer, uint64_t size) {
  if (unzOpenCurrentFile(source) != UNZ_OK) return false;
  uint64_t got = 0;
  while (got < size) {
    const uint64_t left = size - got;
    // The request is capped at 2^30 bytes, so the answer fits an int. An entry of 3 GiB therefore
    // takes at least three rounds.
    const int n = unzReadCurrentFile(source, buffer + got, left < kReadChunk ? static_cast<unsigned>(left) : kReadChunk);
    // Zero means the data ended early and a negative value is an error; both leave got below size,
    // so the result is false.
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  // The check sum is compared when the whole entry was read: a part whose data do not match it is
  // damaged and is not handed on as if it were the part.
  const int closed = unzCloseCurrentFile(source);
  return got == size && closed == UNZ_OK;
}

}  // namespace

int ReadCurrentEntryName(unzFile source, unz_file_info64& info, AnsiStr& name) {
  // Cleared before anything can fail, so a caller never finds the name of an earlier entry here.
  name.Clear();
  info = unz_file_info64{};
  // The first call has no name buffer and only fetches the header fields; the length found there
  // sizes the buffer for the second call.
  int result = unzGetCurrentFileInfo64(source, &info, nullptr, 0, nullptr, 0, nullptr, 0);
  if (result != UNZ_OK) return result;
  // size_filename is a 16-bit field of the archive.
  const unsigned length = static_cast<unsigned>(info.size_filename);
  // One byte more than the name, which leaves minizip room for the terminating zero.
  char* bytes = static_cast<char*>(std::malloc(length + 1));
  if (bytes == nullptr) return UNZ_INTERNALERROR;
  result = unzGetCurrentFileInfo64(source, &info, bytes, length + 1, nullptr, 0, nullptr, 0);
  // The entry's flag tells the decoder whether the bytes are marked as UTF-8.
  if (result == UNZ_OK) name = DecodeEntryName(bytes, length, (info.flag & kUtf8NameFlag) != 0);
  std::free(bytes);
  return result;
}

unzFile OpenForReading(const File& file) {
  if (!file.IsValid()) return nullptr;
  const ZipPath path(file);
  // minizip declares this parameter without const, hence the cast. An opened handle belongs to the
  // caller, who ends it with unzClose; null means the archive could not be opened.
  return unzOpen2_64(path.Get(), const_cast<zlib_filefunc64_def*>(GetZipFileFunctions()));
}

namespace {

// Relationship types are compared as plain text, character for character; nothing is fetched from
// them.
constexpr char kOfficeDocumentType[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr char kCorePropertiesType[] =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
constexpr char kExtendedPropertiesType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
// Media types that a manifest can give for the package as a whole; Identify turns them into the
// document kind.
constexpr char kOdfTextType[] = "application/vnd.oasis.opendocument.text";
constexpr char kSxwType[] = "application/vnd.sun.xml.writer";

template <class T>
void FreeAll(PtrStore<T>& store) {
  // Positions in a store count from 1, so Get(1) is the head of the list. The values are deleted
  // first, while the nodes that lead to them still exist.
  for (auto* node = store.Get(1); node != nullptr; node = node->next) delete node->value;
  store.Clear();
}

// Appends value, or frees it when the store has no room for it; false then.
template <class T>
bool AppendOwned(PtrStore<T>& store, T* value) {
  // The count before and after shows whether Append took the value. Either way the caller has
  // given up ownership and must not use value after false.
  const unsigned before = store.GetCount();
  store.Append(value);
  if (store.GetCount() != before) return true;
  delete value;
  return false;
}

// The first part that node points to by relationships of type.
DocNode* FirstRelated(const DocNode& node, const char* type, const PtrStore<DocNode>& all) {
  PtrStore<DocNode> found;
  node.GetRelated(AnsiStr(type), all, found);
  // The local store only borrows its nodes, so the result outlives it. Callers read null as "no
  // such part".
  return found.GetValue(1);
}

}  // namespace

// Accepts a file that consists of a bare end record and its comment, nothing before or after. The
// comment is handed out only for such a file; for other files the caller's text stays as it was.
bool IsEmptyArchive(const File& file, AnsiStr* comment) {
  // The end record: signature, disk numbers, entry counts, directory size and offset, comment length.
  constexpr unsigned kEndRecord = 22;
  QivGuiBase::DiskFile disk;
  if (!disk.Open(file)) return false;
  const long long size = disk.GetSize();
  unsigned char record[kEndRecord];
  unsigned got = 0;
  // The comment length has 16 bits, so the file can have between 22 and 22 + 65535 = 65557 bytes.
  // The signature must stand at the very start.
  bool empty = size >= kEndRecord && size <= kEndRecord + 0xFFFF && disk.Read(record, kEndRecord, got) &&
               got == kEndRecord && record[0] == 0x50 && record[1] == 0x4B && record[2] == 0x05 && record[3] == 0x06;
  // Bytes 4 to 19 hold the disk numbers, entry counts, directory size and offset, which are all
  // zero when there are no entries.
  for (unsigned i = 4; empty && i < 20; ++i) empty = record[i] == 0;
  // Stored low byte first: the bytes 05 00 mean a comment of 5 characters, and the file must then
  // be exactly 27 bytes long.
  const unsigned length = empty ? static_cast<unsigned>(record[20] | (record[21] << 8)) : 0;
  if (empty) empty = static_cast<long long>(kEndRecord + length) == size;
  if (empty && comment != nullptr) {
    comment->Clear();
    char* bytes = nullptr;
    if (length > 0) {
      AnsiStr text(length, bytes);
      // The reading position is just behind the record, where the comment begins. A short read
      // makes the whole answer false.
      if (bytes != nullptr && disk.Read(bytes, length, got) && got == length) {
        bytes[length] = 0;
        *comment = text;
      } else {
        empty = false;
      }
    }
  }
  disk.Close();
  return empty;
}

// ---- DocRels ----

DocRels::DocRels(DocIdentifier* identifier, void* source, uint64_t size) : identifier_(identifier) {
  Init(source, size);
}

// The targets and the identifier belong to this set; the part it is linked to does not.
DocRels::~DocRels() {
  FreeAll(targets_);
  delete identifier_;
}

void DocRels::Init(void* source, uint64_t size) {
  TelemetryScope event(402, 70, GetText().GetStr());
  // The collector is reference counted: the Release() below gives up the reference held here, so
  // it is not deleted directly. It writes straight into targets_ while the entry is parsed.
  auto* collector = new (std::nothrow) DocRelationCollector(&targets_);
  if (collector == nullptr) return;
  DocPackage::ReadXml(source, size, collector, nullptr);
  collector->Release();
}

void DocRels::Init(const DocIdentifier& source) {
  for (auto* node = targets_.Get(1); node != nullptr; node = node->next) node->value->Init(source);
}

bool DocRels::BelongTo(const DocIdentifier& part) const {
  if (identifier_ == nullptr) return false;
  // The hashes rule out most sets cheaply. Different texts can share a hash, so the full
  // comparison, without regard to case, still decides.
  if (identifier_->GetTextHash() != part.GetRelsHash()) return false;
  return identifier_->GetText().IsEqual(part.GetRels(), true);
}

void DocRels::GetRelated(const AnsiStr& type, PtrStore<DocTarget>& out) const {
  // The type has to match exactly. out receives pointers to targets that remain the property of
  // this set.
  for (auto* node = targets_.Get(1); node != nullptr; node = node->next)
    if (node->value->GetType().IsEqual(type)) out.Append(node->value);
}

AnsiStr DocRels::GetText() const { return identifier_ != nullptr ? identifier_->GetText() : AnsiStr(); }

// ---- DocNode ----

DocNode::~DocNode() { delete identifier_; }

void DocNode::Init(const PtrStore<DocRels>& relationSets) {
  TelemetryScope event(403, 70, GetText().GetStr());
  if (identifier_ == nullptr) return;
  // The first matching set is taken and the search ends there. Its targets can be resolved only
  // now, because they need the folder of the part they belong to.
  for (auto* node = relationSets.Get(1); node != nullptr; node = node->next) {
    if (!node->value->BelongTo(*identifier_)) continue;
    // A borrowed pointer: the set stays in the package's store and is freed there.
    rels_ = node->value;
    rels_->Init(*identifier_);
    return;
  }
}

AnsiStr DocNode::GetText() const { return identifier_ != nullptr ? identifier_->GetText() : AnsiStr(); }

AnsiStr DocNode::GetRels() const { return identifier_ != nullptr ? identifier_->GetRels() : AnsiStr(); }

AnsiStr DocNode::GetRelativeText(const DocNode& from) const {
  if (identifier_ == nullptr || from.identifier_ == nullptr) return AnsiStr();
  return identifier_->GetRelativeText(*from.identifier_);
}

// Works in two steps: the type selects targets, then each resolved target text is looked up among
// the parts without regard to case. A target that matches no part adds nothing to out.
void DocNode::GetRelated(const AnsiStr& type, const PtrStore<DocNode>& all, PtrStore<DocNode>& out) const {
  if (rels_ == nullptr) return;
  PtrStore<DocTarget> targets;
  rels_->GetRelated(type, targets);
  for (auto* target = targets.Get(1); target != nullptr; target = target->next) {
    const AnsiStr resolved = target->value->GetResolved().GetText();
    for (auto* node = all.Get(1); node != nullptr; node = node->next)
      if (node->value->GetText().IsEqual(resolved, true)) out.Append(node->value);
  }
}

// ---- DocPackage: the model ----

DocPackage::DocPackage(const File& file) : file_(file) { Init(); }

DocPackage::~DocPackage() {
  // Nodes hold plain pointers to relationship sets, so they go before the sets they point to.
  FreeAll(nodes_);
  FreeAll(relationSets_);
}

bool DocPackage::IsZIP() const {
  TelemetryScope event(408, 60, file_.GetName().GetStr());
  QivGuiBase::DiskFile disk;
  if (!disk.Open(file_)) return false;
  unsigned char head[4] = {};
  unsigned got = 0;
  const bool read = disk.Read(head, sizeof(head), got) && got == sizeof(head);
  disk.Close();
  // The signature is expected in the first four bytes, so an archive with other data in front is
  // not accepted.
  if (!read || head[0] != 0x50 || head[1] != 0x4B) return false;
  // 50 4B 03 04 starts the header of a first entry; 50 4B 05 06 is the end record, which comes
  // first when there are no entries.
  return (head[2] == 0x03 && head[3] == 0x04) || (head[2] == 0x05 && head[3] == 0x06);
}

void DocPackage::Init() {
  TelemetryScope event(404, 50, file_.GetName().GetStr());
  if (!IsZIP()) return;
  {
    TelemetryScope load(405, 60, file_.GetName().GetStr());
    unzFile zip = OpenForReading(file_);
    // An archive without entries is a package without parts.
    valid_ = zip != nullptr || IsEmptyArchive(file_, nullptr);
    if (!valid_) return;
    if (zip != nullptr && unzGoToFirstFile(zip) == UNZ_OK) {
      do {
        unz_file_info64 info;
        AnsiStr name;
        // An entry whose name cannot be read is left out and the walk goes on. Relationship
        // entries are parsed during this call, while the archive still stands at them.
        if (ReadCurrentEntryName(zip, info, name) == UNZ_OK) Init(name, zip, info.uncompressed_size);
      } while (unzGoToNextFile(zip) == UNZ_OK);
      // The empty name stands for the package itself. Its relationship text is _rels/.rels, so the
      // package-wide relationships are linked to this node like those of an ordinary part.
      Init(AnsiStr(), zip, 0);
    }
    if (zip != nullptr) unzClose(zip);
  }
  {
    TelemetryScope match(406, 60, file_.GetName().GetStr());
    // Waits until the walk is over, because a relationship entry may come before or after the part
    // it describes.
    for (auto* node = nodes_.Get(1); node != nullptr; node = node->next) node->value->Init(relationSets_);
  }
  // Comes after the linking: finding the main part follows the relationships of the root node.
  Identify();
}

// Sorts one entry by its name. source and size matter only for relationship parts; the result is
// null for those as well as on failure, so null alone does not mean an error.
DocNode* DocPackage::Init(const AnsiStr& name, void* source, uint64_t size) {
  auto* identifier = new (std::nothrow) DocIdentifier(name.GetStr());
  if (identifier == nullptr) return nullptr;
  if (identifier->IsRels()) {
    auto* rels = new (std::nothrow) DocRels(identifier, source, size);
    // The identifier passes to the new object only if that object exists; otherwise it has to be
    // freed here.
    if (rels == nullptr) {
      delete identifier;
      return nullptr;
    }
    AppendOwned(relationSets_, rels);
    return nullptr;
  }
  auto* node = new (std::nothrow) DocNode(identifier);
  if (node == nullptr) {
    delete identifier;
    return nullptr;
  }
  return AppendOwned(nodes_, node) ? node : nullptr;
}

void DocPackage::Identify() {
  TelemetryScope event(407, 60, file_.GetName().GetStr());
  // Plain ZIP is the answer that remains when none of the checks below finds a document format.
  kind_ = KindZIP;
  for (auto* node = nodes_.Get(1); node != nullptr; node = node->next) {
    const AnsiStr text = node->value->GetText();
    if (text.IsEqual("META-INF/manifest.xml", true)) {
      // In an ODF manifest the entry "/" stands for the package itself, and its media type names
      // the kind of document.
      auto* scanner = new (std::nothrow) DocManifestScanner(AnsiStr("/"));
      if (scanner == nullptr) continue;
      ScanDataStore(node->value, scanner);
      encrypted_ = scanner->IsEncrypted();
      if (scanner->GetMediaType().IsEqual(AnsiStr(kOdfTextType)))
        kind_ = KindODF;
      else if (scanner->GetMediaType().IsEqual(AnsiStr(kSxwType)))
        kind_ = KindSXW;
      scanner->Release();
    } else if (text.IsEqual("META-INF/documentsignatures.xml", true)) {
      signed_ = true;
    }
  }
  // A kind taken from the manifest is final. Otherwise a main part reachable from the root by
  // relationship is what makes the package OOXML.
  if (kind_ != KindZIP || GetOfficeDocument() == nullptr) return;
  kind_ = KindOOXML;
  for (auto* node = nodes_.Get(1); node != nullptr; node = node->next) {
    if (!node->value->GetText().IsEqual("[Content_Types].xml", true)) continue;
    auto* scanner = new (std::nothrow) DocContentTypeScanner;
    if (scanner == nullptr) continue;
    ScanDataStore(node->value, scanner);
    signed_ = scanner->IsSigned();
    scanner->Release();
  }
}

DocNode* DocPackage::GetOfficeDocument() const {
  TelemetryScope event(416, 70, file_.GetName().GetStr());
  for (auto* node = nodes_.Get(1); node != nullptr; node = node->next) {
    // Only the root node has an empty text; named parts are passed over.
    if (node->value->GetText().IsValid()) continue;
    if (DocNode* found = FirstRelated(*node->value, kOfficeDocumentType, nodes_)) return found;
  }
  return nullptr;
}

void DocPackage::GetRelated(const DocNode* node, const AnsiStr& type, PtrStore<DocNode>& out) const {
  TelemetryScope event(425, 70, file_.GetName().GetStr());
  if (node != nullptr) node->GetRelated(type, nodes_, out);
}

DocNode* DocPackage::GetMetaDataStore() const {
  TelemetryScope event(422, 70, file_.GetName().GetStr());
  for (auto* node = nodes_.Get(1); node != nullptr; node = node->next) {
    const AnsiStr text = node->value->GetText();
    // In OOXML the part is found through a relationship of the root, whatever its name is; in
    // other packages it is looked up under the fixed name meta.xml.
    if (IsOOXML()) {
      if (text.IsInvalid())
        if (DocNode* found = FirstRelated(*node->value, kCorePropertiesType, nodes_)) return found;
    } else if (text.IsEqual("meta.xml", true)) {
      return node->value;
    }
  }
  return nullptr;
}

bool DocPackage::GetProperties(DocProperties& out) const {
  TelemetryScope event(421, 50, file_.GetName().GetStr());
  if (nodes_.IsEmpty()) return false;
  DocNode* extended = nullptr;
  DocNode* core = nullptr;
  for (auto* node = nodes_.Get(1); node != nullptr; node = node->next) {
    if (IsOOXML()) {
      if (node->value->GetText().IsValid()) continue;
      // The first hit for each of the two parts is kept, and the loop ends once both are known.
      if (extended == nullptr) extended = FirstRelated(*node->value, kExtendedPropertiesType, nodes_);
      if (core == nullptr) core = FirstRelated(*node->value, kCorePropertiesType, nodes_);
      if (extended != nullptr && core != nullptr) break;
    } else if (node->value->GetText().IsEqual("meta.xml", true)) {
      // meta.xml is a single source of properties, so it takes the first slot and core stays null.
      extended = node->value;
      break;
    }
  }
  if (extended == nullptr && core == nullptr) return false;
  // One scanner reads both parts, so their properties end up in a single collection.
  auto* scanner = new (std::nothrow) DocExtPropertiesScanner(IsOOXML());
  if (scanner == nullptr) return false;
  if (extended != nullptr) ScanDataStore(extended, scanner);
  if (core != nullptr) ScanDataStore(core, scanner);
  // Cleared only at this point, so every return of false above leaves the caller's properties
  // untouched.
  out.Clear();
  for (auto* property = scanner->GetProperties().GetFirst(); property != nullptr; property = property->next) {
    auto* copy = out.InsertInternal(property->key, false);
    if (copy != nullptr) copy->value.Insert(property->value);
  }
  // The properties belong to the scanner, so it is released after the last one has been copied.
  scanner->Release();
  return true;
}

// Expects the archive to stand at the entry to be read, with size as its uncompressed length. The
// bytes go to a memory buffer or a temporary mapped file; handler and document are each optional
// and are served from the same bytes.
void DocPackage::ReadXml(void* source, uint64_t size, IQIVSaxContentHandler* handler, CXmlDocument* document) {
  TelemetryScope event(401, 70);
  if (source == nullptr) return;
  char* text = nullptr;
  // One byte more for the terminating zero: a part of exactly 1 MiB takes 1048577 bytes. If the
  // allocation fails, a small part takes the route through the file too.
  if (size <= kMemoryLimit) text = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
  File temp;
  MemoryFile mapped;
  if (text == nullptr) {
    if (size > kFileLimit) return;
    temp = File(QivGuiBase::FileTypeUnique, AnsiStr("{package-part}"), AnsiStr("xml"), false);
    if (!temp.IsValid()) return;
    // An empty mapping may have no address, so a missing pointer counts as a failure only when
    // there are bytes to store.
    if (!mapped.Create(temp, size) || (size > 0 && mapped.GetPtr() == nullptr)) {
      mapped.Close();
      temp.Remove(true);
      return;
    }
  }
  char* buffer = text != nullptr ? text : static_cast<char*>(mapped.GetPtr());
  if (ReadCurrentEntry(static_cast<unzFile>(source), buffer, size)) {
    // The reader takes a path in the ANSI code page.
    const AnsiStr path = temp.IsValid() ? AnsiStr(true, CP_ACP, temp.GetName()) : AnsiStr();
    // Parsing from memory relies on this zero to find the end. The mapped file is read by path and
    // needs none.
    if (text != nullptr) text[size] = 0;
    if (handler != nullptr) {
      CSaxReader* reader = nullptr;
      if (SUCCEEDED(CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault, &reader)) &&
          reader != nullptr) {
        // Holds the handler for as long as the reader may call it; the matching Release() follows
        // the parse.
        handler->AddRef();
        reader->SetContentHandler(handler);
        if (text != nullptr)
          reader->Parse(text);
        else
          reader->ParseFile(path.GetStr());
        handler->Release();
        reader->Release();
      }
    }
    if (document != nullptr) {
      if (text != nullptr)
        document->LoadFromStr(text, QivOssXml::XmlLibEncodingUtf8);
      else
        document->Load(path.GetStr(), true);
    }
  }
  // On the file route text is null, and free does nothing with it.
  std::free(text);
  if (temp.IsValid()) {
    // The mapping is closed first, because Windows does not delete a file while it is mapped.
    mapped.Close();
    temp.Remove(true);
  }
}

bool DocPackage::ScanDataStore(const DocNode* node, IUnknown* handler) const {
  TelemetryScope event(419, 50, file_.GetName().GetStr());
  if (node == nullptr || handler == nullptr) return false;
  const AnsiStr wanted = node->GetText();
  // The root node has no entry of its own in the archive, so there is nothing to stream.
  if (wanted.IsInvalid()) return false;
  IQIVSaxContentHandler* content = nullptr;
  // A successful query adds a reference, which the Release() at the end gives back; the caller's
  // own reference is not touched.
  if (FAILED(handler->QueryInterface(QivOssXml::IID_IQIVSaxContentHandler, reinterpret_cast<void**>(&content))) ||
      content == nullptr)
    return false;
  bool found = false;
  // Opens its own handle, so the scan does not depend on the position of any other walk through
  // the archive.
  if (unzFile zip = OpenForReading(file_)) {
    for (int step = unzGoToFirstFile(zip); step == UNZ_OK && !found; step = unzGoToNextFile(zip)) {
      unz_file_info64 info;
      AnsiStr name;
      if (ReadCurrentEntryName(zip, info, name) != UNZ_OK || !name.IsEqual(wanted, true)) continue;
      ReadXml(zip, info.uncompressed_size, content, nullptr);
      // True says that the entry was found. ReadXml returns nothing, so whether the content could
      // be read and parsed has to be seen from the handler.
      found = true;
    }
    unzClose(zip);
  }
  content->Release();
  return found;
}

}  // namespace QivOssZip
