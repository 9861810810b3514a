// The text-variable reader: a content handler of the XML reader that collects, from one XML text,
// the text variables the user may edit (with their current values) and the visible table variables
// with their column specifications. FrSniff tells without a parse whether a text holds any.
//
// Element and attribute names are compared by their local names, exactly; namespaces and prefixes
// play no part.
#pragma once

#include <atomic>
#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/xmlreader/sax/saxtypes.h"

namespace QivTP {

class QIVTP_API FrReader : public QivOssXml::IQIVSaxContentHandler {
 public:
  FrReader() = default;
  FrReader(const FrReader&) = delete;
  FrReader& operator=(const FrReader&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  // Destroys the reader when the count reaches 0.
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT CheckParser(QivOssXml::_XmlLibParser kind) override;
  HRESULT SetValueEncoding(QivOssXml::_XmlLibEncoding encoding) override;
  HRESULT GetValueEncoding(QivOssXml::_XmlLibEncoding& encoding) override;
  // Keeps the first message (cleaned of trailing punctuation) with its position; returns hr.
  HRESULT Error(int line, int column, const QivGuiBase::AnsiStr& message, LONG hr) override;
  HRESULT FatalError(int line, int column, const QivGuiBase::AnsiStr& message, LONG hr) override;
  HRESULT IgnorableWarning(int line, int column, const QivGuiBase::AnsiStr& message, LONG hr) override;
  HRESULT StartPrefixMapping(const QivGuiBase::AnsiSubStr& prefix, const QivGuiBase::AnsiSubStr& uri) override;
  HRESULT EndPrefixMapping(const QivGuiBase::AnsiSubStr& prefix) override;
  HRESULT StartDocument() override;
  HRESULT EndDocument() override;
  HRESULT StartElement(const QivGuiBase::AnsiSubStr& uri, const QivGuiBase::AnsiSubStr& localName,
                       const QivGuiBase::AnsiSubStr& qName, QivOssXml::IQIVSaxAttributes* attributes) override;
  // E_UNEXPECTED for an end tag without its start.
  HRESULT EndElement(const QivGuiBase::AnsiSubStr& uri, const QivGuiBase::AnsiSubStr& localName,
                     const QivGuiBase::AnsiSubStr& qName) override;
  HRESULT Characters(const QivGuiBase::AnsiSubStr& text) override;

  // Empty the lists; with a tag, one trace line "|tag|ref|" per entry first.
  void ClearData(const char* tag);
  void ClearTables(const char* tag);

  // "true" or "1"; "false" or "0"; nothing else, no case folding, no white space.
  static bool IsTrue(const QivGuiBase::AnsiStr& text);
  static bool IsFalse(const QivGuiBase::AnsiStr& text);

  // The lists and the first error, read by the caller after the parse. A text-variable entry is
  // {"ref", "kind", "text", "type"}, a table entry {"ref", "id", "name", "cols", "heads"}.
  QivGuiBase::Array<QivGuiBase::Val> texts;
  QivGuiBase::Array<QivGuiBase::Val> tables;
  int32_t errorLine = -1;
  int32_t errorColumn = -1;
  QivGuiBase::AnsiStr errorMessage;

 protected:
  virtual ~FrReader() = default;

 private:
  static int GetAttributeCount(QivOssXml::IQIVSaxAttributes* attributes);
  static void LogRefs(const char* tag, QivGuiBase::Array<QivGuiBase::Val>& list);
  void TakeText(QivOssXml::IQIVSaxAttributes* attributes);
  void TakeTable(QivOssXml::IQIVSaxAttributes* attributes);
  void TakeColspec(QivOssXml::IQIVSaxAttributes* attributes);

  std::atomic<LONG> refs_{1};
  QivOssXml::_XmlLibEncoding encoding_ = QivOssXml::XmlLibEncodingUtf8;
  int32_t level_ = -1;
  QivGuiBase::KVMap table_;
  QivGuiBase::KVMap columns_;
  int32_t tableLevel_ = -1;
  bool headSeen_ = false;
};

// Counts the text and table variables of a text (start tags, also those that close themselves);
// unless all is set it stops once both counts are above 0. Returns their sum.
QIVTP_API uint32_t FrSniff(const char* text, uint32_t size, uint32_t& textCount, uint32_t& tableCount, bool all);

}  // namespace QivTP
