// The update handlers that replace the content of named parts and that write a data store back,
// updating the Word content controls bound to it (DocPackage::SetContent, SetContents,
// SetDataStore).
#pragma once

#include "qiv/oss/zip/doccontent/docupdate.h"

namespace QivOssZip {

// Replaces the parts named in the map (names compared byte for byte) and adds, at the end and in
// map order, those the package does not hold. Entries leave the map as they are written.
class QIVZIP_API SetContentHandler : public DocPackageUpdateHandler {
 public:
  SetContentHandler() = default;
  HRESULT ProcessEntry(DocPackage& package, void* source, void* target, const UnzFileInfo& entry,
                       bool& handled) override;
  HRESULT Finish(DocPackage& package, void* source, void* target, bool& modified) override;

  Map<AnsiStr, AnsiStr>& GetContents() { return contents_; }

 private:
  Map<AnsiStr, AnsiStr> contents_;
};

// Writes the store's part anew and, with updateControls, rewrites the main document part and the
// header and footer parts so that every content control bound to the store shows the value its
// XPath selects in the new XML. A binding that names another store (by item id) is left alone.
class QIVZIP_API SetDataStoreHandler : public DocPackageUpdateHandler {
 public:
  // storeId: the written store's item id, empty when unknown.
  SetDataStoreHandler(const AnsiStr& storeName, const AnsiStr& documentName, const AnsiStr& xml, bool updateControls,
                      const AnsiStr& storeId);
  ~SetDataStoreHandler();
  SetDataStoreHandler(const SetDataStoreHandler&) = delete;
  SetDataStoreHandler& operator=(const SetDataStoreHandler&) = delete;

  HRESULT ProcessEntry(DocPackage& package, void* source, void* target, const UnzFileInfo& entry,
                       bool& handled) override;

  // Drops the store's document once the pass is over.
  void ReleaseStoreDocument();

  // Parts of this size and more are serialised through a temporary file.
  static constexpr uint64_t kFileSerialisation = 0x100000;

 private:
  HRESULT ProcessDocument(void* source, void* target, const UnzFileInfo& entry, bool& handled);
  // Whether the binding's store is another than the one written (both ids known and different).
  bool IsOtherStore(const AnsiStr& storeItemId) const;

  AnsiStr storeName_;
  AnsiStr documentName_;
  AnsiStr xml_;
  bool updateControls_;
  QivOssXml::CXmlDocument* storeDocument_ = nullptr;
  bool storeIdKnown_ = false;
  GUID storeId_{};
};

// A GUID text, with or without braces, letter case aside; false for anything else.
QIVZIP_API bool ParseGuidText(const AnsiStr& text, GUID& guid);

}  // namespace QivOssZip
