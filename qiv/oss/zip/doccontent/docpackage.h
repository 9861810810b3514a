// A document package (an Office Open XML, ODF or older text document, or any ZIP file) and its
// parts. Part contents are never kept: a part is read from the archive when it is needed and streamed
// through a content handler (dochandler.h).
#pragma once

#include <cstdint>

#include "qiv/oss/xmlreader/QivOssXml.h"
#include "qiv/oss/zip/doccontent/dochandler.h"

namespace QivOssZip {

using QivGuiBase::File;

// One part of a package.
class QIVZIP_API DocNode {
 public:
  // Takes the identifier over.
  explicit DocNode(DocIdentifier* identifier) : identifier_(identifier) {}
  ~DocNode();
  DocNode(const DocNode&) = delete;
  DocNode& operator=(const DocNode&) = delete;

  // The part's name; empty without an identifier.
  AnsiStr GetText() const;
  const DocIdentifier* GetIdentifier() const { return identifier_; }

 private:
  DocIdentifier* identifier_;
};

class QIVZIP_API DocPackage {
 public:
  explicit DocPackage(const File& file) : file_(file) {}
  ~DocPackage();
  DocPackage(const DocPackage&) = delete;
  DocPackage& operator=(const DocPackage&) = delete;

  // The package file.
  const File& GetFile() const { return file_; }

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

 private:
  File file_;
};

}  // namespace QivOssZip
