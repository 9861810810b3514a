// A document package (an Office Open XML, ODF or older text document, or any ZIP file) as a model
// of its parts and relationships, its kind, and whether it is signed or encrypted; changes are
// written by an update pass into a new temporary package (docupdate.h), custom XML data stores are
// created in it (the data-store operations below).
//
// Part contents are never kept: a part is read from the archive when it is needed and streamed
// through a content handler (dochandler.h). Part names are compared without regard to case,
// relationship types byte for byte. A package is used by one thread at a time and never deletes or
// changes its file except where an operation says so.
#pragma once

#include <cstdint>

#include "qiv/oss/xmlreader/QivOssXml.h"
#include "qiv/oss/zip/doccontent/dochandler.h"

namespace QivOssZip {

using QivGuiBase::File;

class DocRels;
class IDocPackageUpdate;

// The callbacks of a store scan: the element callback answers what stands for an element (null to
// ignore it); the attribute callback gets each attribute of an accepted element and, with an empty
// namespace URI and local name, the element's text.
using DocStoreElementCallback = void* (*)(const AnsiStr& uri, const AnsiStr& localName, void* context);
using DocStoreAttributeCallback = void (*)(const AnsiStr& uri, const AnsiStr& localName, const AnsiStr& value,
                                           void* element);

// One relationship part: its own name and its relationships in document order.
class QIVZIP_API DocRels {
 public:
  // Takes the identifier over and reads the relationship part on which the minizip reading handle
  // source stands (size: its uncompressed size).
  DocRels(DocIdentifier* identifier, void* source, uint64_t size);
  ~DocRels();
  DocRels(const DocRels&) = delete;
  DocRels& operator=(const DocRels&) = delete;

  void Init(void* source, uint64_t size);
  // Resolves every target against the folder of the source part.
  void Init(const DocIdentifier& source);
  // Whether this is the relationship part of part: hashes first, then the texts without case.
  bool BelongTo(const DocIdentifier& part) const;
  // Appends the targets whose type is exactly type.
  void GetRelated(const AnsiStr& type, PtrStore<DocTarget>& out) const;
  AnsiStr GetText() const;
  const PtrStore<DocTarget>& GetTargets() const { return targets_; }

 private:
  DocIdentifier* identifier_;
  PtrStore<DocTarget> targets_;
};

// One part of a package.
class QIVZIP_API DocNode {
 public:
  // Takes the identifier over; referenced, without relationships.
  explicit DocNode(DocIdentifier* identifier) : identifier_(identifier) {}
  ~DocNode();
  DocNode(const DocNode&) = delete;
  DocNode& operator=(const DocNode&) = delete;

  // Attaches the first relationship set that belongs to this part and resolves its targets.
  void Init(const PtrStore<DocRels>& relationSets);
  // The part's name and the name of its relationship part; empty without an identifier.
  AnsiStr GetText() const;
  AnsiStr GetRels() const;
  // The part's name relative to the folder of from; empty when either has no identifier.
  AnsiStr GetRelativeText(const DocNode& from) const;
  // Appends to out the nodes of all that this part's relationships of type point to.
  void GetRelated(const AnsiStr& type, const PtrStore<DocNode>& all, PtrStore<DocNode>& out) const;
  bool IsReferenced() const { return referenced_; }
  void SetReferenced(bool referenced) { referenced_ = referenced; }

  const DocIdentifier* GetIdentifier() const { return identifier_; }
  const DocRels* GetRelationSet() const { return rels_; }

 private:
  DocIdentifier* identifier_;
  DocRels* rels_ = nullptr;
  bool referenced_ = true;
};

class QIVZIP_API DocPackage {
 public:
  enum Kind : int32_t { KindNone = 0, KindSXW = 1, KindODF = 2, KindOOXML = 3, KindZIP = 4 };

  // Keeps the file and reads the model.
  explicit DocPackage(const File& file);
  // Frees the model; deletes no file.
  ~DocPackage();
  DocPackage(const DocPackage&) = delete;
  DocPackage& operator=(const DocPackage&) = delete;

  // Reads the archive and builds the model: a node per part in archive order and the package root
  // last (none for an archive without entries), a relationship set per relationship part, the sets
  // matched to their parts, the kind and the signed and encrypted flags.
  void Init();
  // Adds one part: the node, or null for a relationship part, which becomes a set read at once from
  // the entry on which source stands (null when it cannot be allocated).
  DocNode* Init(const AnsiStr& name, void* source, uint64_t size);

  bool IsValid() const { return valid_; }
  bool IsInvalid() const { return !valid_; }
  int32_t GetKind() const { return kind_; }
  bool IsOOXML() const { return kind_ == KindOOXML; }
  bool IsODF() const { return kind_ == KindODF; }
  bool IsSXW() const { return kind_ == KindSXW; }
  bool IsSigned() const { return signed_; }
  bool IsEncrypted() const { return encrypted_; }
  // The package file (the copy after MakeTemp).
  const File& GetFile() const { return file_; }
  const PtrStore<DocNode>& GetNodes() const { return nodes_; }
  const PtrStore<DocRels>& GetRelationSets() const { return relationSets_; }

  // The main document part: the target of the package's officeDocument relationship; null without.
  DocNode* GetOfficeDocument() const;
  // Appends the parts that node points to by relationships of type (nothing for a null node).
  void GetRelated(const DocNode* node, const AnsiStr& type, PtrStore<DocNode>& out) const;
  // The core-properties part (Office Open XML) or "meta.xml" (other kinds); null without.
  DocNode* GetMetaDataStore() const;
  // The document properties, replacing out's contents; false when the package has no properties part.
  bool GetProperties(DocProperties& out) const;

  // Reads the entry on which the minizip reading handle source stands (size: its uncompressed size)
  // and feeds it to the handler, to the document, or to both (either may be null). Up to 1 MiB is
  // read into memory; a larger part goes through a mapped temporary file "{package-part}" with the
  // extension "xml", parsed by its path and deleted afterwards; a part above 4 GiB is not read. A part
  // that cannot be read completely (or whose data fail their check sum) is not parsed.
  static void ReadXml(void* source, uint64_t size, QivOssXml::IQIVSaxContentHandler* handler,
                      QivOssXml::CXmlDocument* document);
  // Finds the entry of node's part in the package file (names compared without regard to case) and
  // reads it with handler, which must answer the content handler's interface. True when the part was
  // found and read, even if its parse failed.
  bool ScanDataStore(const DocNode* node, IUnknown* handler) const;

  // Gives the package a writable copy of its file, "{package-temp}" with the extension "zip" in the
  // temporary directory, which the caller removes or moves when done. The model is kept; on failure
  // the package stays on its file.
  bool MakeTemp();

  // Custom XML data stores. They rewrite the package file through an update pass and replace it;
  // after a failure the file is unchanged. CreateDataStore makes the item (with its item-properties
  // and relationships parts and the reference from the main part in an Office Open XML package) and
  // returns its node; CreateLegacyDataStore makes "docProps/custom.xml" of an Office Open XML
  // package; AddDataStoreReference lists a store in an ODF manifest (other kinds: nothing to do).
  DocNode* CreateDataStore(const AnsiStr& id, const AnsiStr& schema, const AnsiStr& xml);
  DocNode* CreateLegacyDataStore(const AnsiStr& xml);
  bool AddDataStoreReference(const DocNode* store);

  // The item part of the data store whose item-properties part names the item id (compared byte
  // for byte) or, among its schema references, the schema; of several, the one whose properties
  // come first in the archive. ODF and SXW packages have one store, "customXml/item1.xml", whatever
  // id and schema say (an ODF item the manifest does not list is marked not referenced). Null
  // without a match, and at once for an Office Open XML lookup by neither id nor schema.
  DocNode* GetDataStore(const AnsiStr& id, const AnsiStr& schema) const;
  // The custom-properties part that the package root points to; null without.
  DocNode* GetLegacyDataStore() const;
  // Reads the store's part and hands its elements, attributes and texts to the callbacks. True when
  // the part was found and read.
  bool ScanDataStore(const DocNode* store, DocStoreElementCallback elementCallback,
                     DocStoreAttributeCallback attributeCallback, void* context) const;

  // Content of parts by exact name (letter case counts). GetContent reads the part's bytes as they
  // are: false with content unchanged when the part is missing, emptied on a read failure.
  bool GetContent(const AnsiStr& name, AnsiStr& content) const;
  // Replaces (or adds, at the end, without content type or relationship) the part and moves the
  // rewritten package over the file; false with the file unchanged on failure.
  bool SetContent(const AnsiStr& name, const AnsiStr& content);
  // The same for every pair of the map. With replace, the package's own file after the rewrite
  // replaced it; without, the rewritten package as a temporary file of the caller's. The empty File
  // when nothing changed or a step failed.
  File SetContents(const Map<AnsiStr, AnsiStr>& contents, bool replace);
  // The package rewritten with xml as the store's part and, with updateControls, the content
  // controls of the main, header and footer parts that are bound to the store showing its new
  // values. A temporary file of the caller's; the empty File on failure. The package file stays.
  File SetDataStore(const DocNode* store, const AnsiStr& xml, bool updateControls) const;

 private:
  friend struct DocPackageAccess;

  bool IsZIP() const;
  void Identify();
  // One update pass: the new package, or the empty File when nothing was changed or a step failed.
  File Update(IDocPackageUpdate& handler);
  // Moves the rewritten package over the file; false (and the rewritten package deleted) on failure.
  bool Replace(const File& updated);
  // Reads node's relationships part from the package file and attaches it to node, in place of a set
  // of that name the model held; nothing when the file has no such part.
  void ReadRelationships(DocNode& node);

  PtrStore<DocNode> nodes_;
  PtrStore<DocRels> relationSets_;
  File file_;
  bool valid_ = false;
  int32_t kind_ = KindNone;
  bool encrypted_ = false;
  bool signed_ = false;
};

}  // namespace QivOssZip
