// The content handlers that do the XML work on a package's structural parts while the XML reader
// streams them: scanners that only collect (relationships, the signature declaration of the content
// types, one entry of an ODF manifest, the document properties) and extenders that rewrite the part
// they read into a new text with additions (content types, one relationship).
//
// Element and attribute local names and namespace URIs are compared byte for byte; attributes are
// read by their local names whatever their namespace. No handler ever stops a parse: what a malformed
// part gave up to the error stays collected. Each handler is made for one parse with one reference,
// which its creator releases after reading the results. Used by one thread; the count is not atomic.
#pragma once

#include <cstdint>

#include "qiv/oss/xmlreader/QivOssXml.h"
#include "qiv/oss/zip/doccontent/docname.h"

namespace QivOssZip {

using QivGuiBase::Map;
using QivGuiBase::PtrStore;
using QivGuiBase::Store;

// Property name to its values in document order, sorted by name in byte order.
using DocProperties = Map<AnsiStr, Store<AnsiStr>>;

// The COM plumbing and the error lines of every handler; all events but the errors are accepted and
// ignored.
class QIVZIP_API DocContentHandler : public QivOssXml::IQIVSaxContentHandler {
 public:
  DocContentHandler() = default;
  virtual ~DocContentHandler();
  DocContentHandler(const DocContentHandler&) = delete;
  DocContentHandler& operator=(const DocContentHandler&) = delete;

  // IID_IUnknown and the content handler's identifier.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override;
  // Destroys the handler with the last reference.
  ULONG Release() override;

  HRESULT CheckParser(QivOssXml::_XmlLibParser kind) override;
  HRESULT SetValueEncoding(QivOssXml::_XmlLibEncoding encoding) override;
  HRESULT GetValueEncoding(QivOssXml::_XmlLibEncoding& encoding) override;
  // "DocContentHandler::Error [message] at line/column." through the trace message call.
  HRESULT Error(int line, int column, const AnsiStr& message, LONG hr) override;
  HRESULT FatalError(int line, int column, const AnsiStr& message, LONG hr) override;
  // The same form as a plain trace line.
  HRESULT IgnorableWarning(int line, int column, const AnsiStr& message, LONG hr) override;
  HRESULT StartPrefixMapping(const AnsiSubStr& prefix, const AnsiSubStr& uri) override;
  HRESULT EndPrefixMapping(const AnsiSubStr& prefix) override;
  HRESULT StartDocument() override;
  HRESULT EndDocument() override;
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       QivOssXml::IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override;
  HRESULT Characters(const AnsiSubStr& text) override;

  uint32_t GetRefCount() const { return refCount_; }

 protected:
  uint32_t refCount_ = 1;
  QivOssXml::_XmlLibEncoding valueEncoding_ = QivOssXml::XmlLibEncodingUtf8;
};

// The relationships of a relationship part, appended to targets as DocTarget objects that the list's
// owner frees. A relationship without "Id", "Type" or "Target" is traced and left out.
class QIVZIP_API DocRelationCollector : public DocContentHandler {
 public:
  explicit DocRelationCollector(PtrStore<DocTarget>* targets) : targets_(targets) {}
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       QivOssXml::IQIVSaxAttributes* attributes) override;

 private:
  PtrStore<DocTarget>* targets_;
};

// Whether "[Content_Types].xml" declares a part of the digital-signature content type by an
// Override (Defaults do not count).
class QIVZIP_API DocContentTypeScanner : public DocContentHandler {
 public:
  DocContentTypeScanner() = default;
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       QivOssXml::IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override;

  bool IsSigned() const { return signed_; }

 private:
  bool inTypes_ = false;
  bool signed_ = false;
};

// The first manifest entry whose full path is the wanted path ("/" is the whole document), and
// whether the manifest holds encryption data.
class QIVZIP_API DocManifestScanner : public DocContentHandler {
 public:
  explicit DocManifestScanner(const AnsiStr& wantedPath) : wantedPath_(wantedPath) {}
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       QivOssXml::IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override;

  bool IsEncrypted() const { return encrypted_; }
  const AnsiStr& GetFullPath() const { return fullPath_; }
  const AnsiStr& GetMediaType() const { return mediaType_; }

 private:
  AnsiStr wantedPath_;
  bool inManifest_ = false;
  bool encrypted_ = false;
  AnsiStr fullPath_;
  AnsiStr mediaType_;
};

// Document properties: the extended and core properties of an Office Open XML package (without the
// dates, which live in another namespace) or the meta part of an ODF package (with the statistics
// and other attributes of its elements). Every piece of text the reader delivers adds one value.
class QIVZIP_API DocExtPropertiesScanner : public DocContentHandler {
 public:
  explicit DocExtPropertiesScanner(bool ooxml) : ooxml_(ooxml) {}
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       QivOssXml::IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override;
  HRESULT Characters(const AnsiSubStr& text) override;

  const DocProperties& GetProperties() const { return properties_; }

 private:
  void Add(const AnsiStr& name, const AnsiStr& value);

  bool ooxml_;
  bool inProperties_ = false;
  AnsiStr current_;
  DocProperties properties_;
};

// Rewrites "[Content_Types].xml" (ooxml) or "META-INF/manifest.xml" so that it declares every
// (name, type) pair of the lists that it does not declare already, letter case aside; in the Office
// Open XML form a Default of the name's extension and the same type declares it too. New entries go
// before the root element's end tag, with the root element's prefix.
class QIVZIP_API DocContentTypeExtender : public DocContentHandler {
 public:
  // The lists are copied and paired by position; a longer list's rest is ignored.
  DocContentTypeExtender(const Store<AnsiStr>& names, const Store<AnsiStr>& types, bool ooxml);
  ~DocContentTypeExtender() override;
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       QivOssXml::IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override;

  // The rewritten part, without the XML declaration; empty when nothing was read.
  const AnsiStr& GetOutput() const { return output_; }
  // Whether the output holds a whole element: a parse that broke off inside the root leaves it open.
  bool IsComplete() const { return started_ && depth_ == 0; }

 private:
  struct Pair {
    AnsiStr name;
    AnsiStr type;
    bool done;
  };

  AnsiStr output_;
  QivGuiBase::AnsiStrBuilder builder_{output_};
  Pair* pairs_ = nullptr;
  unsigned pairCount_ = 0;
  Store<AnsiStr> defaultExtensions_;
  Store<AnsiStr> defaultTypes_;
  const char* rootElement_;
  const char* entryElement_;
  const char* namespaceUri_;
  const char* nameAttribute_;
  const char* typeAttribute_;
  const char* extensionAttribute_;
  const char* defaultElement_;
  bool started_ = false;
  unsigned depth_ = 0;
};

// Rewrites a relationship part with one more relationship of the type and target, under the next
// id: the prefix of the last id read (default "rId") and one more than the highest number.
class QIVZIP_API DocRelationExtender : public DocContentHandler {
 public:
  DocRelationExtender(const AnsiStr& type, const AnsiStr& target);
  HRESULT StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName,
                       QivOssXml::IQIVSaxAttributes* attributes) override;
  HRESULT EndElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr& qName) override;

  const AnsiStr& GetOutput() const { return output_; }
  bool IsComplete() const { return started_ && depth_ == 0; }

 private:
  AnsiStr output_;
  QivGuiBase::AnsiStrBuilder builder_{output_};
  bool started_ = false;
  unsigned depth_ = 0;
  AnsiStr type_;
  AnsiStr target_;
  AnsiStr idPrefix_;
  uint32_t maxId_ = 0;
};

}  // namespace QivOssZip
