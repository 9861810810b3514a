// Finding a package's data stores and handing a store's XML element by element to plain callbacks:
// the content handlers behind DocPackage::GetDataStore and the callback form of
// DocPackage::ScanDataStore.
#pragma once

#include "qiv/oss/zip/doccontent/docpackage.h"

namespace QivOssZip {

// Whether an item-properties part names the wanted item id or, in any of its schema references,
// the wanted schema namespace. Names are compared by local name, values byte for byte; of several
// attributes with the same local name the first counts.
class QIVZIP_API DocPropertyStoreLookup : public DocContentHandler {
 public:
  DocPropertyStoreLookup(const AnsiStr& id, const AnsiStr& schema) : id_(id), schema_(schema) {}
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       QivOssXml::IQIVSaxAttributes* attributes) override;

  // Set once a match was seen, never cleared.
  bool IsFound() const { return found_; }

 private:
  AnsiStr id_;
  AnsiStr schema_;
  bool found_ = false;
};

// Delivers a store's elements to the element callback and their attributes and text to the
// attribute callback. One element collects text at a time, not a stack: an element's text is
// delivered only up to the start of its first accepted child.
class QIVZIP_API DocPropertyStoreScanner : public DocContentHandler {
 public:
  DocPropertyStoreScanner(DocStoreElementCallback elementCallback, DocStoreAttributeCallback attributeCallback,
                          void* context)
      : elementCallback_(elementCallback), attributeCallback_(attributeCallback), context_(context) {}
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       QivOssXml::IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override;
  HRESULT Characters(const AnsiSubStr& text) override;

  // Nothing is delivered after this.
  void ClearCallbacks() {
    elementCallback_ = nullptr;
    attributeCallback_ = nullptr;
  }

 private:
  bool IsActive() const { return elementCallback_ != nullptr && attributeCallback_ != nullptr; }

  DocStoreElementCallback elementCallback_;
  DocStoreAttributeCallback attributeCallback_;
  void* context_;
  void* currentElement_ = nullptr;
  AnsiStr text_;
};

}  // namespace QivOssZip
