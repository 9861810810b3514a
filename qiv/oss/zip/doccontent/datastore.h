// The update handlers behind the package's data-store operations (DocPackage::CreateDataStore,
// CreateLegacyDataStore, AddDataStoreReference): the custom XML item with its item-properties and
// relationships parts, the content types and the reference they need, and the legacy custom
// properties part of an Office Open XML package.
#pragma once

#include "qiv/oss/zip/doccontent/docupdate.h"

namespace QivOssZip {

using QivGuiBase::Set;

// The content type of item properties, which ODF manifests also give the item itself.
inline constexpr char kCustomXmlPropertiesType[] = "application/vnd.openxmlformats-officedocument.customXmlProperties+xml";

// Office Open XML: the item "customXml/itemN.xml", its properties "customXml/itemPropsM.xml" and its
// relationships "customXml/_rels/itemN.xml.rels" (N and M the lowest free numbers, chosen apart), the
// three content types and the main part's relationship to the item. ODF and SXW: the one item
// "customXml/item1.xml", listed in an ODF manifest.
class QIVZIP_API CreateDataStoreHandler : public DocPackageUpdateHandler {
 public:
  CreateDataStoreHandler(const AnsiStr& id, const AnsiStr& schema, const AnsiStr& xml)
      : id_(id), schema_(schema), xml_(xml) {}
  HRESULT Prepare(DocPackage& package, void* source, void* target, bool& modified) override;
  HRESULT ProcessEntry(DocPackage& package, void* source, void* target, const UnzFileInfo& entry,
                       bool& handled) override;
  HRESULT Finish(DocPackage& package, void* source, void* target, bool& modified) override;

  // The item's part name once chosen (after the pass for ODF and SXW).
  const AnsiStr& GetItemName() const { return itemName_; }
  const AnsiStr& GetPropsName() const { return propsName_; }

  // The texts of the item's properties and relationships parts, declaration included.
  static AnsiStr PropertiesText(const AnsiStr& id, const AnsiStr& schema);
  static AnsiStr RelationshipsText(const AnsiStr& propsFile);

 private:
  AnsiStr id_;
  AnsiStr schema_;
  AnsiStr xml_;
  DocNode* document_ = nullptr;
  AnsiStr documentRels_;
  // Collected in lower case: part names differ only without regard to case.
  Set<AnsiStr> itemFiles_;
  Set<AnsiStr> propsFiles_;
  AnsiStr itemFile_;
  AnsiStr itemName_;
  AnsiStr propsFile_;
  AnsiStr propsName_;
  AnsiStr relsFile_;
  AnsiStr relsName_;
};

// "docProps/custom.xml" with its content type and the package relationship to it.
class QIVZIP_API CreateLegacyDataStoreHandler : public DocPackageUpdateHandler {
 public:
  explicit CreateLegacyDataStoreHandler(const AnsiStr& xml) : xml_(xml) {}
  HRESULT ProcessEntry(DocPackage& package, void* source, void* target, const UnzFileInfo& entry,
                       bool& handled) override;
  HRESULT Finish(DocPackage& package, void* source, void* target, bool& modified) override;

 private:
  bool storeReplaced_ = false;
  bool relsExtended_ = false;
  bool typesExtended_ = false;
  AnsiStr xml_;
};

// The ODF manifest entry of a store.
class QIVZIP_API AddDataStoreReferenceHandler : public DocPackageUpdateHandler {
 public:
  explicit AddDataStoreReferenceHandler(const AnsiStr& storeName) : storeName_(storeName) {}
  HRESULT ProcessEntry(DocPackage& package, void* source, void* target, const UnzFileInfo& entry,
                       bool& handled) override;

 private:
  AnsiStr storeName_;
  AnsiStr contentType_{kCustomXmlPropertiesType};
};

}  // namespace QivOssZip
